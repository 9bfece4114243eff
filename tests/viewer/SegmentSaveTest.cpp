// Saving a rectangle of a raster view as a new raster layer file: the samples of the
// window (checked here and through GDAL), the user tags, the transform history, and
// the failure paths, which leave no file behind.

#include <gtest/gtest.h>

#include <iterator>

#include <fstream>

#include <algorithm>

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/dialogs/Dialog.h"
#include "ChildProcess.h"
#include "SizeLimitBoxes.h"
#include "FakeMeter.h"
#include "FuseFolder.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/errors/Exception.h"
#include "platform/files/FileSteps.h"
#include "PalitraTag.h"
#include "RasterViewTestSupport.h"
#include "SegmentCheck.h"
#include "StateFolderFiles.h"
#include "conversion/ConversionJob.h"
#include "dialogs/InfoFileDialog.h"
#include "format/RDPFileWalker.h"
#include "format/RDPLayerLayout.h"
#include "jobs/MeterDialog.h"
#include "layer/RDPFileTags.h"
#include "layer/Transform.h"
#include "view/RasterView.h"

namespace {

namespace fs = std::filesystem;
using namespace rvtest;

constexpr int kW = 160, kH = 90;
constexpr int kUserTag = 300;
const RECT kRect{10, 20, 110, 70};

// A user tag as the file keeps them: its length, the copy flag, then its bytes.
struct UserTag {
    std::int32_t length = sizeof(UserTag);
    std::int32_t flag = 1;
    char text[16] = "user tag kept";
};

double Value(int x, int y, int part)
{
    return part == 0 ? x * 3.25 - y * 101.0 : y * 0.5 + x;
}

class SegmentSave : public ViewFixture {
protected:
    void TearDown() override
    {
        ViewFixture::TearDown();
        CloseProgressWindows();
    }

    // A source of type with a user tag, a palette and a transform history.
    std::string MakeSource(int type)
    {
        const std::string path = File("source" + std::to_string(type) + ".rdp");
        WriteLayer(path, kW, kH, type, Value);
        const UserTag note;
        EXPECT_EQ(SetTag(path.c_str(), kUserTag, int(sizeof note), &note), 1);
        PalitraTag palette;
        palette.entries[9][1] = 99;
        EXPECT_EQ(SetTag(path.c_str(), kPalitraTagNumber, int(sizeof palette), &palette), 1);
        EXPECT_EQ(SaveSubsetTransform(SPoint{100, 50}, path, path), 1);
        return path;
    }

    void Open(CRasterView& view, const std::string& path)
    {
        ASSERT_EQ(view.OpenLayer(0, m_notify.handle, path.c_str(), 0, 2.0, 1, nullptr, {}), 1);
        ASSERT_TRUE(m_notify.WaitFor(++m_opened));
    }

    static plat::FileDialogResult Chosen(const std::string& path)
    {
        plat::FileDialogResult r;
        r.ok = true;
        r.paths = {path};
        r.filterIndex = 1;
        return r;
    }

    NoticeWindow m_notify;
    size_t m_opened = 0;
};

TEST_F(SegmentSave, EachTypeSavesItsWindowTagsAndShiftedHistory)
{
    const struct {
        int type;
        const char* gdalType;
    } cases[] = {{FLOAT32, "Float32"}, {SINT16, "Int16"}, {CFLOAT32, "CFloat32"}};
    for (const auto& c : cases) {
        const std::string source = MakeSource(c.type);
        const std::string out = File("segment" + std::to_string(c.type) + ".rdp");
        CRasterView view;
        Open(view, source);
        plat::ScopedFileDialogAnswerer answer(Chosen(out));
        view.SaveSegment(&kRect);
        ASSERT_TRUE(WaitForNoJobs());
        // The job ran behind its own progress window.
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<plat::Dialog*>(w); dlg && dlg->Handle().IsWindow())
                windows += dlg->windowTitle() == "Saving segment ...";
        EXPECT_GE(windows, 1);

        const auto calls = answer.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].save);
        EXPECT_EQ(calls[0].defaultExt, "rdp");
        EXPECT_EQ(calls[0].flags, 0xC006u);
        EXPECT_EQ(calls[0].kind, kInfoFileDialogKind);
        EXPECT_NE(calls[0].filter.find(" Files (*.rdp)|*.rdp|All Files (*.*)|*.*||"), std::string::npos);

        // 100 x 50 of the source's type from column 10, row 20.
        CRDPLayer segment;
        ASSERT_NE(segment.OpenLayer(out.c_str(), 0), nullptr) << c.type;
        EXPECT_EQ(segment.Width(), 100);
        EXPECT_EQ(segment.Height(), 50);
        EXPECT_EQ(segment.Type(), c.type);
        EXPECT_EQ(segment.StatsReady(), 1);
        CRDPLayer whole;
        ASSERT_NE(whole.OpenLayer(source.c_str(), 0), nullptr);
        const int sampleSize = whole.SampleSize();
        for (int y = 0; y < 50; ++y)
            ASSERT_EQ(std::memcmp(segment.Rows()[y],
                                  static_cast<unsigned char*>(whole.Rows()[20 + y]) + 10 * sampleSize,
                                  size_t(100) * sampleSize),
                      0)
                << "type " << c.type << " row " << y;
        segment.CloseLayer();
        whole.CloseLayer();

        UserTag note;
        std::memset(note.text, 0, sizeof note.text);
        EXPECT_GT(GetTag(out.c_str(), kUserTag, int(sizeof note), &note), 0);
        EXPECT_STREQ(note.text, "user tag kept");
        PalitraTag palette;
        EXPECT_GT(GetTag(out.c_str(), kPalitraTagNumber, int(sizeof palette), &palette), 0);
        EXPECT_EQ(palette.entries[9][1], 99);
        TransformTag history;
        ASSERT_GT(GetTag(out.c_str(), kTransformTagNumber, int(sizeof history), &history), 0);
        EXPECT_EQ(history.matrix.e, -110.0);
        EXPECT_EQ(history.matrix.f, -70.0);

        // GDAL reads the same window out of both files.
        const std::string cmd = SegmentCheckCommand(c.gdalType, source, kW, kH, out, 100, 50, 10, 20);
        EXPECT_EQ(CommandOutput(cmd), "OK\n") << cmd;
    }
}

TEST_F(SegmentSave, AFailedCreationTellsTheUserAndACancelledDialogDoesNothing)
{
    const std::string source = MakeSource(FLOAT32);
    CRasterView view;
    Open(view, source);
    {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        plat::ScopedFileDialogAnswerer answer(Chosen(File("no/such/folder/segment.rdp")));
        view.SaveSegment(&kRect);
        ASSERT_TRUE(WaitForNoJobs());
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text,
                  "Error creating file !\n" + File("no/such/folder/segment.rdp") + "\nNo such file or directory");
        EXPECT_EQ(boxes.Calls()[0].caption, "");
        EXPECT_EQ(boxes.Calls()[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        EXPECT_FALSE(boxes.Calls()[0].owned);
    }
    {
        plat::ScopedFileDialogAnswerer answer{plat::FileDialogResult{}};
        view.SaveSegment(&kRect);
        EXPECT_EQ(answer.Calls().size(), 1u);
        EXPECT_EQ(GlobalThreadList().GetCount(), 0);
    }
    // Only the source and its display cache are there.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(File("")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2);
}

// A segment whose file the system refuses past a size (a file size limit, in a child
// process of its own) is told with the system's reason, not a guess from the folder.
TEST_F(SegmentSave, AFileSizeLimitIsToldWithTheSystemsReason)
{
    const std::string source = MakeSource(FLOAT32);
    CRasterView view;
    Open(view, source);
    const std::string out = File("limited.rdp");
    std::string told;
    const int status = testsupport::BoxesUnderFileSizeLimit(
        [&] { CRasterView::SaveSegmentJob(new RasterSegmentParams{out, source, kRect, *view.GetLayer()}, nullptr); },
        told);
    ASSERT_TRUE(testsupport::ExitedWith(status, 0)) << status;
    EXPECT_EQ(told, "Error creating file !\n" + out + "\n" + std::strerror(EFBIG) + "\x1e");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(SegmentSave, ACancelledCopyLeavesNoFileAndNoMessage)
{
    const std::string source = MakeSource(SINT16);
    CRasterView view;
    Open(view, source);
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    for (auto fault : {testsupport::FakeMeter::Fault::Cancel, testsupport::FakeMeter::Fault::Memory}) {
        const std::string out = File("cancelled.rdp");
        testsupport::FakeMeter meter;
        meter.failAt = 2;
        meter.fault = fault;
        CRasterView::SaveSegmentJob(new RasterSegmentParams{out, source, kRect, *view.GetLayer()}, &meter);
        EXPECT_GE(meter.Reports(), 2);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_TRUE(boxes.Calls().empty());
}

// What another program does to the source the step hook names once the save has made
// its temporary, before the rows are copied; done once.
std::function<void()> g_atFirstTemporary;

void AtFirstTemporary(std::string_view step, int)
{
    if (step == "temporary-created" && g_atFirstTemporary)
        std::exchange(g_atFirstTemporary, nullptr)();
}

// A source that fails while its rows are copied: cut short by another program before
// the save or while it runs, written over while it runs, or on a
// file system whose reads fail with EIO (a disk or a network going away). One box names the segment's file, the source and the reason,
// OK alone; neither the output nor a temporary is left.
TEST_F(SegmentSave, ASourceThatFailsDuringTheCopyLeavesNothingAndSaysSo)
{
    const std::string served = File("served"), failing = File("reads-fail");
    fs::create_directory(served);
    // The display caches go to TempDir: a folder stands where one would go beside the
    // served file (this file system takes no writes through a mapping).
    fs::create_directory(served + "/source.tmp");
    fs::create_directory(File("caches"));
    SetTempDir(File("caches"));
    fs::rename(MakeSource(SINT16), served + "/source.rdp");
    testsupport::FuseFolder fuse(served, File("mount"), {.eio = {"source.rdp"}, .eioWhen = failing});
    const std::string local = MakeSource(SINT16);
    struct Case {
        const char* name;
        std::string source;
        std::function<void(const std::string& source)> before;  // before the save
        std::function<void(const std::string& source)> during;  // once its temporary is made
        std::string reason;
    };
    const auto cut = [](const std::string& source) { fs::resize_file(source, 64); };
    // Its times a while ago, as of a file not written just now.
    const auto age = [](const std::string& source) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 600;
        times[1] = times[0];
        EXPECT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    };
    // Its own bytes again, as cp writes over a file (cut to nothing, the same length
    // again, the same inode), or in place without ever being shorter.
    const auto copyOver = [](const std::string& source) {
        const std::vector<unsigned char> bytes = ReadAll(source);
        std::ofstream(source, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    const auto writeOver = [](const std::string& source) {
        const std::vector<unsigned char> bytes = ReadAll(source);
        const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        ::close(fd);
    };
    const auto failReads = [&](const std::string& source) {
        std::ofstream(failing).close();
        // An open drops what the kernel keeps of the file's pages, mapped or not.
        ::close(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    };
    const std::string changed = kChangedWhileReadReason;
    const Case cases[] = {
        {"cut short before the save", local, cut, nullptr, plat::kCutShortReason},
        {"cut short while it runs", local, nullptr, cut, plat::kCutShortReason},
        {"written again as cp writes while it runs", local, age, copyOver, changed},
        {"written over in place while it runs", local, age, writeOver, changed},
        {"reads failing while it runs", fuse.Path() + "/source.rdp", nullptr, failReads, std::strerror(EIO)},
        {"reads failing from the first byte before the save", fuse.Path() + "/source.rdp", failReads, nullptr,
         std::strerror(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.source.rfind(fuse.Path(), 0) == 0 && !fuse.Mounted()) {
            std::printf("skipped: no FUSE file system here: %s\n", fuse.Why().c_str());
            continue;
        }
        const std::vector<unsigned char> bytes = ReadAll(c.source);
        auto view = std::make_unique<CRasterView>();
        Open(*view, c.source);
        const std::vector<std::string> before = testsupport::Names(File(""));
        if (c.before)
            c.before(c.source);
        if (c.during) {
            g_atFirstTemporary = [&] { c.during(c.source); };
            plat::SetFileStepHook(AtFirstTemporary);
        }
        const std::string out = File("failed.rdp");
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        CRasterView::SaveSegmentJob(new RasterSegmentParams{out, c.source, kRect, *view->GetLayer()}, nullptr);
        plat::SetFileStepHook(nullptr);
        g_atFirstTemporary = nullptr;
        fs::remove(failing);
        const std::vector<plat::MessageBoxCall> calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        const std::string& text = calls[0].text;
        EXPECT_EQ(calls[0].type & 0xF, plat::MB_OK) << text;
        EXPECT_NE(text.find(out), std::string::npos) << text;
        EXPECT_NE(text.find("File \"" + c.source + "\": " + c.reason), std::string::npos) << text;
        EXPECT_EQ(testsupport::Names(File("")), before);
        view.reset();
        std::ofstream(c.source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        std::streamsize(bytes.size()));
    }
}

// A source whose names alone change while its rows are copied (removed, renamed, a
// hard link made): the rows and tags come from the file the view bound, which no
// byte of changed, and the segment is saved as from the untouched source, no box.
TEST_F(SegmentSave, ASourceRemovedOrRenamedWhileItIsSavedIsSavedFromTheFileRead)
{
    const auto rows = [](const std::string& path) {
        CRDPLayer layer;
        std::vector<unsigned char> out;
        if (!layer.OpenLayer(path.c_str(), 0))
            return out;
        const std::size_t row = std::size_t(layer.RowSize());
        for (int y = 0; y < layer.Height(); ++y)
            out.insert(out.end(), static_cast<unsigned char*>(layer.Rows()[y]),
                       static_cast<unsigned char*>(layer.Rows()[y]) + row);
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& source)> during;
    };
    const Case cases[] = {
        {"removed", [](const std::string& source) { fs::remove(source); }},
        {"renamed", [](const std::string& source) { fs::rename(source, source + ".moved"); }},
        {"a hard link made", [](const std::string& source) {
             EXPECT_EQ(::link(source.c_str(), (source + ".link").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MakeSource(SINT16);
        auto view = std::make_unique<CRasterView>();
        Open(*view, source);
        const std::string whole = File("whole.rdp"), out = File("saved.rdp");
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        CRasterView::SaveSegmentJob(new RasterSegmentParams{whole, source, kRect, *view->GetLayer()}, nullptr);
        g_atFirstTemporary = [&] { c.during(source); };
        plat::SetFileStepHook(AtFirstTemporary);
        CRasterView::SaveSegmentJob(new RasterSegmentParams{out, source, kRect, *view->GetLayer()}, nullptr);
        plat::SetFileStepHook(nullptr);
        EXPECT_EQ(g_atFirstTemporary, nullptr);
        g_atFirstTemporary = nullptr;
        EXPECT_TRUE(boxes.Calls().empty()) << boxes.Calls().front().text;
        const std::vector<unsigned char> want = rows(whole);
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(rows(out) == want);
        view.reset();
        for (const std::string& left : {whole, out, source, source + ".moved", source + ".link"})
            fs::remove(left);
    }
}

// A save over an existing file that is cancelled or fails keeps that file byte for
// byte; a save over its own source, by any name, is refused and keeps the source.
TEST_F(SegmentSave, OldFilesAndTheSourceAreKept)
{
    const std::string source = MakeSource(SINT16);
    CRasterView view;
    Open(view, source);
    const std::string old = File("old.rdp");
    std::ofstream(old, std::ios::binary) << "old segment";
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto entries = [&] { return testsupport::Names(File("")); };
    const std::string sourceBytes = bytes(source);
    const std::vector<std::string> before = entries();
    {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        for (auto fault : {testsupport::FakeMeter::Fault::Cancel, testsupport::FakeMeter::Fault::Memory})
            for (int at : {1, 2, 30}) {
                testsupport::FakeMeter meter;
                meter.failAt = at;
                meter.fault = fault;
                CRasterView::SaveSegmentJob(new RasterSegmentParams{old, source, kRect, *view.GetLayer()}, &meter);
                EXPECT_EQ(bytes(old), "old segment") << at;
                EXPECT_EQ(entries(), before) << at;
            }
        EXPECT_TRUE(boxes.Calls().empty());
    }
    for (const std::string& out : {source, File("./") + fs::path(source).filename().string()}) {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        CRasterView::SaveSegmentJob(new RasterSegmentParams{out, source, kRect, *view.GetLayer()}, nullptr);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text.rfind("The output file is an input of this conversion:\n" + out, 0), 0u)
            << boxes.Calls()[0].text;
        EXPECT_EQ(bytes(source), sourceBytes);
        EXPECT_EQ(entries(), before);
    }
    // Whole, the save replaces the old file.
    CRasterView::SaveSegmentJob(new RasterSegmentParams{old, source, kRect, *view.GetLayer()}, nullptr);
    CRDPLayer segment;
    ASSERT_NE(segment.OpenLayer(old.c_str(), 0), nullptr);
    EXPECT_EQ(segment.Width(), 100);
    EXPECT_EQ(entries(), before);
}

TEST_F(SegmentSave, ClosingTheViewerDuringTheSaveStillCompletesIt)
{
    const std::string source = MakeSource(CFLOAT32);
    const std::string out = File("late.rdp");
    auto view = std::make_unique<CRasterView>();
    Open(*view, source);
    // The job holds at its first report while the view goes.
    HoldingMeter meter;
    auto* params = new RasterSegmentParams{out, source, kRect, *view->GetLayer()};
    std::thread job([&] { CRasterView::SaveSegmentJob(params, &meter); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return meter.entered.load(); }, std::chrono::seconds(30)));
    view.reset();
    meter.released = true;
    job.join();

    CRDPLayer segment;
    ASSERT_NE(segment.OpenLayer(out.c_str(), 0), nullptr);
    ASSERT_EQ(segment.Width(), 100);
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 100; x += 9) {
            float re, im;
            const auto* at = static_cast<unsigned char*>(segment.Rows()[y]) + size_t(x) * 8;
            std::memcpy(&re, at, 4);
            std::memcpy(&im, at + 4, 4);
            ASSERT_EQ(re, float(Value(10 + x, 20 + y, 0))) << x << "," << y;
            ASSERT_EQ(im, float(Value(10 + x, 20 + y, 1)));
        }
}

TEST_F(SegmentSave, ABufferLayerIsNotSaved)
{
    std::vector<float> pixels(size_t(16) * 8, 1.5f);
    std::vector<unsigned char> block(size_t(GetViewerTempSize(16, 8)) + kDisplayHistogramSize);
    CRasterView view;
    ASSERT_EQ(view.OpenBuffer(0, m_notify.handle, "buffer", pixels.data(), 16, 8, FLOAT32,
                              block.data() + kDisplayHistogramSize, nullptr, 0.0, 2.0, nullptr, {}),
              1);
    ASSERT_TRUE(m_notify.WaitFor(1));
    plat::ScopedFileDialogAnswerer answer(Chosen(File("buffer.rdp")));
    view.SaveSegment(&kRect);
    EXPECT_TRUE(answer.Calls().empty());
    EXPECT_FALSE(fs::exists(File("buffer.rdp")));
}

}  // namespace
