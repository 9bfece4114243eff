// Every job that reads a layer or a display cache while another thread's read of the
// same file fails: the handler puts zeros over the failed page's block of that thread's
// view, and they stand there for every reader of the view until the failure is told.
// No job takes them for the file: each is refused, its old outputs kept, or writes
// what the file holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../viewer/RasterViewTestSupport.h"
#include "ActingMeter.h"
#include "ConverterInputs.h"
#include "FuseFolder.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/MappedFile.h"
#include "pyramid/DisplayPyramid.h"
#include "pyramid/PyramidLevel.h"
#include "view/RGBView.h"
#include "view/RasterView.h"
#include "view/SegmentSave.h"
#include "window/BitmapExport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where this process maps path from its first byte (null: nowhere), as the system lists it.
const unsigned char* MappingOf(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t name = line.find('/');
        if (name == std::string::npos || line.substr(name) != path)
            continue;
        unsigned long long begin = 0, end = 0, offset = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx", &begin, &end, &offset) == 3 && offset == 0)
            return reinterpret_cast<const unsigned char*>(std::uintptr_t(begin));
    }
    return nullptr;
}

// Another thread whose read of a page of a view fails: zeros go over the page's block,
// and the thread holds its guard open until Finish, so that they stand for every reader
// of the view meanwhile, as during a paint that met the failure. Finish answers what
// it was told.
class HeldFailure final {
public:
    explicit HeldFailure(const unsigned char* page) : m_release(m_released.get_future().share())
    {
        m_thread = std::thread([this, page] {
            try {
                plat::CallMappedReadGuarded([&] {
                    const volatile unsigned char* at = page;
                    m_byte = *at;
                    m_zeroed.set_value();
                    m_release.wait_for(120s);
                });
            } catch (plat::Exception* e) {
                m_told = plat::TakeMessage(e);
            }
        });
    }
    ~HeldFailure() { Finish(); }
    HeldFailure(const HeldFailure&) = delete;
    HeldFailure& operator=(const HeldFailure&) = delete;

    bool Zeroed() { return m_zeroedFuture.wait_for(60s) == std::future_status::ready; }

    std::string Finish()
    {
        if (m_thread.joinable()) {
            m_released.set_value();
            m_thread.join();
        }
        return m_told;
    }

private:
    std::promise<void> m_zeroed;
    std::future<void> m_zeroedFuture = m_zeroed.get_future();
    std::promise<void> m_released;
    std::shared_future<void> m_release;
    std::thread m_thread;
    std::string m_told;
    unsigned char m_byte = 0;
};

// A job as the user starts it over files a viewer has bound: the view whose page
// another thread fails, and the job itself, run to out (whether it wrote).
struct BoundJob {
    std::shared_ptr<void> bound;  // the views, kept while the job runs
    std::function<const unsigned char*()> page;
    std::function<bool(const std::string& out, CMeterInfoBase* meter)> run;
    std::function<testsupport::inputs::Files(const std::string& out)> outputs = testsupport::inputs::One;
};

// A kind of job: binds its sources, made in served and read at mounted.
struct JobKind {
    std::string name;
    std::function<BoundJob(const std::string& served, const std::string& mounted)> bind;
};

constexpr int kSide = 512;  // two rows of tiles: a report comes between them
// Bytes of a row of tiles of level 0: its second row starts there.
constexpr std::int64_t kTileRowBytes = std::int64_t(kSide / kPyramidTile) * kPyramidTile * kPyramidTile;

int Sample(int x, int y)
{
    return (x * 3 + y * 7) % 251 + 1;
}

std::vector<JobKind> Kinds()
{
    std::vector<JobKind> kinds;
    // The picture of a raster view, from its display cache beside the layer; the view's
    // page of the cache's second row of tiles fails, once the first is drawn.
    kinds.push_back({"bitmap export of a raster view", [](const std::string& served, const std::string& mounted) {
                         rvtest::WriteLayer(served + "/shown.rdp", kSide, kSide, UINT8,
                                            [](int x, int y, int) { return double(Sample(x, y)); });
                         const std::string layer = mounted + "/shown.rdp";
                         auto notify = std::make_shared<rvtest::NoticeWindow>();
                         auto view = std::make_shared<CRasterView>();
                         EXPECT_EQ(view->OpenLayer(0, notify->handle, layer.c_str(), 0, 2.0, 1, nullptr, {}), 1);
                         EXPECT_TRUE(notify->WaitFor(1));
                         EXPECT_TRUE(rvtest::WaitForNoJobs());
                         BoundJob job;
                         job.bound = std::make_shared<std::pair<decltype(notify), decltype(view)>>(notify, view);
                         job.page = [view] {
                             const unsigned char* cache = MappingOf(view->GetCacheName());
                             return cache ? cache + kDisplayCacheLevelsOffset + kTileRowBytes + kTileRowBytes / 4 : nullptr;
                         };
                         job.run = [view, layer](const std::string& out, CMeterInfoBase* meter) {
                             std::string error;
                             const BitmapWrite result = WriteBitmapFile(out, *view->GetRenderSource(), meter, {layer}, &error);
                             if (result != BitmapWrite::Written) {
                                 EXPECT_NE(error.find(view->GetCacheName()), std::string::npos) << error;
                                 EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
                             }
                             return result == BitmapWrite::Written;
                         };
                         return job;
                     }});
    // The picture of a colour view, its channels extracted one after another; the
    // first channel's view of its cache fails, as above.
    kinds.push_back({"bitmap export of a colour view", [](const std::string& served, const std::string& mounted) {
                         std::vector<std::string> channels;
                         for (const char* name : {"red.rdp", "green.rdp", "blue.rdp"}) {
                             const int shift = int(channels.size()) * 40;
                             rvtest::WriteLayer(served + "/" + name, kSide, kSide, UINT8,
                                                [shift](int x, int y, int) { return double(Sample(x + shift, y)); });
                             channels.push_back(mounted + "/" + name);
                         }
                         auto notify = std::make_shared<rvtest::NoticeWindow>();
                         auto view = std::make_shared<CRGBView>();
                         EXPECT_EQ(view->OpenImage(0, notify->handle, channels[0].c_str(), channels[1].c_str(),
                                                   channels[2].c_str(), nullptr, {}),
                                   1);
                         EXPECT_TRUE(notify->WaitFor(1));
                         EXPECT_TRUE(rvtest::WaitForNoJobs());
                         BoundJob job;
                         job.bound = std::make_shared<std::pair<decltype(notify), decltype(view)>>(notify, view);
                         job.page = [view] {
                             const CRasterView* first = view->GetChannel(3);
                             const unsigned char* cache = first ? MappingOf(first->GetCacheName()) : nullptr;
                             return cache ? cache + kDisplayCacheLevelsOffset + kTileRowBytes + kTileRowBytes / 4 : nullptr;
                         };
                         job.run = [view, channels](const std::string& out, CMeterInfoBase* meter) {
                             std::string error;
                             const BitmapWrite result = WriteBitmapFile(out, *view->GetRenderSource(), meter, channels, &error);
                             if (result != BitmapWrite::Written) {
                                 EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
                             }
                             return result == BitmapWrite::Written;
                         };
                         return job;
                     }});
    // A segment of a view's layer; the view's page of the layer's last rows fails.
    kinds.push_back({"segment save of a view's layer", [](const std::string& served, const std::string& mounted) {
                         rvtest::WriteLayer(served + "/cut.rdp", kSide, kSide, UINT8,
                                            [](int x, int y, int) { return double(Sample(x, y)); });
                         const std::string layer = mounted + "/cut.rdp";
                         auto source = std::make_shared<CRDPLayer>();
                         EXPECT_NE(source->OpenLayer(layer.c_str(), 0), nullptr);
                         BoundJob job;
                         job.bound = source;
                         job.page = [source] {
                             return source->Rows() ? static_cast<const unsigned char*>(source->Rows()[kSide * 3 / 4])
                                                   : nullptr;
                         };
                         job.run = [source, layer](const std::string& out, CMeterInfoBase* meter) {
                             std::vector<SegmentPlane> planes(1);
                             planes[0].output = out;
                             planes[0].source = layer;
                             if (planes[0].layer.OpenLayer(layer.c_str(), 0) == nullptr)
                                 return false;
                             return SaveSegmentPlanes(planes, RECT{0, 0, kSide, kSide}, meter);
                         };
                         return job;
                     }});
    // Every converter over its sources, a view of its first source failing. The viewer's
    // writers have rows of their own above, over the views that show them.
    for (const testsupport::inputs::Converter& c : testsupport::inputs::Converters()) {
        if (c.execute == nullptr)
            continue;
        kinds.push_back({c.name, [c](const std::string& served, const std::string& mounted) {
                             testsupport::inputs::Files in = c.make(served);
                             for (std::string& file : in)
                                 file = mounted + file.substr(served.size());
                             auto view = std::make_shared<plat::MappedFile>(plat::MappedFile::Open(in[0], 0, false));
                             EXPECT_TRUE(*view) << in[0];
                             BoundJob job;
                             job.bound = view;
                             job.page = [view] { return static_cast<const unsigned char*>(view->Data()); };
                             job.run = [c, in](const std::string& out, CMeterInfoBase* meter) {
                                 return c.run(in, out, meter);
                             };
                             job.outputs = c.outputs;
                             return job;
                         }});
    }
    return kinds;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class JobsOverAFailedView : public rvtest::ViewFixture {
protected:
    // From here on every read of the mount fails; what the kernel keeps of the files
    // of folder goes.
    void FailReads(const std::string& folder)
    {
        std::ofstream(m_failing).close();
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                ::close(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
    }

    plat::ScopedMessageBoxAnswerer m_boxes{plat::IDOK};
    std::string m_served = File("served");
    std::string m_failing = File("reads-fail");
};

// Another thread's read of a view of a source or of a display cache fails while the
// job reads (between two of its reports), the zeros it left standing until the job
// ends: with the reads healed at once, and with the reads failing on.
TEST_F(JobsOverAFailedView, EachIsRefusedOrWritesWhatTheFileHolds)
{
    fs::create_directories(m_served);
    testsupport::FuseFolder fuse(m_served, File("mount"), {.eio = {"*"}, .eioWhen = m_failing});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    int round = 0;
    for (const JobKind& kind : Kinds()) {
        for (const bool healed : {true, false}) {
            SCOPED_TRACE(kind.name + (healed ? ", the reads healed at once" : ", the reads failing on"));
            const std::string name = "job" + std::to_string(round++);
            const std::string served = m_served + "/" + name, mounted = fuse.Path() + "/" + name;
            fs::create_directories(served);
            fs::create_directories(File("out/" + name));
            BoundJob job = kind.bind(served, mounted);
            ASSERT_FALSE(HasFatalFailure());
            // What the file holds: the job run while every read succeeds.
            const std::string out = File("out/" + name + "/written");
            ASSERT_TRUE(job.run(out, nullptr)) << "the job fails with nothing failing";
            const testsupport::inputs::Files outputs = job.outputs(out);
            std::vector<std::string> expected;
            for (const std::string& file : outputs) {
                expected.push_back(ReadBytes(file));
                testsupport::inputs::WriteBytes(file, "the old output");
            }
            const std::size_t boxes = m_boxes.Calls().size();

            std::unique_ptr<HeldFailure> failure;
            testsupport::ActingMeter meter([](const testsupport::ActingMeter::Report&) { return true; }, [&] {
                FailReads(mounted);
                const unsigned char* page = job.page();
                ASSERT_NE(page, nullptr);
                failure = std::make_unique<HeldFailure>(page);
                ASSERT_TRUE(failure->Zeroed());
                if (healed)
                    fs::remove(m_failing);
            });
            const bool written = job.run(out, &meter);
            fs::remove(m_failing);
            ASSERT_TRUE(meter.Acted()) << "the job made no report while it read";
            ASSERT_NE(failure, nullptr);
            const std::string told = failure->Finish();
            EXPECT_NE(told.find(std::strerror(EIO)), std::string::npos) << "the other thread's read did not fail: " << told;
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                const std::string bytes = ReadBytes(outputs[i]);
                if (written)
                    EXPECT_TRUE(bytes == expected[i]) << outputs[i] << " is not what the file holds";
                else
                    EXPECT_EQ(bytes, "the old output") << outputs[i] << " of a refused job";
            }
            // A refusal the job tells names the file and the reason.
            const std::vector<plat::MessageBoxCall> calls = m_boxes.Calls();
            for (std::size_t i = boxes; i < calls.size(); ++i)
                EXPECT_NE(calls[i].text.find(std::strerror(EIO)), std::string::npos) << calls[i].text;
        }
    }
}

}  // namespace
