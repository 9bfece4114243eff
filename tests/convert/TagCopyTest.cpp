// The user tags a new file takes from its source, through every writer that copies
// them (the type change, the complex join and divide, the segment save): every tag
// the source reads arrives, a damaged chain's tags before its break too, and a tag
// the new file cannot take fails the job, told by file and reason, with nothing kept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ActingMeter.h"
#include "ChildProcess.h"
#include "ConverterInputs.h"
#include "FuseFolder.h"
#include "TagBytes.h"
#include "TempDir.h"
#include "complex/ComplexOps.h"
#include "format/RDPFileWalker.h"
#include "jobs/MeterInfoBase.h"
#include "layer/RDPFileTags.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/File.h"
#include "platform/threads/ParallelFor.h"
#include "typechange/TypeChange.h"
#include "view/SegmentSave.h"

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

using testsupport::inputs::kH;
using testsupport::inputs::kW;
using testsupport::inputs::MakeLayer;

// User tags of the first source: 300 large enough that no slack of a new file holds
// it, 301 not to be copied, 302 small. A copy takes 300 and 302.
constexpr std::int32_t kTags[] = {300, 301, 302};
const std::vector<std::int32_t> kCopied = {300, 302};

Bytes UserTag(std::int32_t copyFlag, std::size_t length, int seed)
{
    Bytes p(length);
    for (std::size_t i = 0; i < length; ++i)
        p[i] = static_cast<unsigned char>(i * 13 + std::size_t(seed));
    const std::int32_t len = std::int32_t(length);
    std::memcpy(p.data(), &len, 4);
    std::memcpy(p.data() + 4, &copyFlag, 4);
    return p;
}

// The tags of kTags a file holds, in chain order.
std::vector<std::int32_t> UserTags(const std::string& path)
{
    std::vector<std::int32_t> tags;
    for (const int t : GetNextTags(path.c_str()))
        if (std::find(std::begin(kTags), std::end(kTags), t) != std::end(kTags))
            tags.push_back(t);
    return tags;
}

// Where the chain's last header, whose tags all read, leads instead of ending.
struct Break {
    const char* what;
    // The new link from the first header's offset, the last's and the file's size.
    std::int32_t (*link)(std::int64_t first, std::int64_t last, std::int64_t size);
};

const Break kBreaks[] = {
    {"intact", [](std::int64_t, std::int64_t, std::int64_t) { return 0; }},
    {"back to the first header", [](std::int64_t first, std::int64_t, std::int64_t) { return std::int32_t(first); }},
    {"to itself", [](std::int64_t, std::int64_t last, std::int64_t) { return std::int32_t(last); }},
    {"past the end", [](std::int64_t, std::int64_t, std::int64_t size) { return std::int32_t(size + 100); }},
    {"to a header the end cuts short",
     [](std::int64_t, std::int64_t, std::int64_t size) { return std::int32_t(size - 6); }},
    {"into the file header", [](std::int64_t, std::int64_t, std::int64_t) { return 4; }},
    {"before the file", [](std::int64_t, std::int64_t, std::int64_t) { return -12; }},
};

// Gives the layer file at path the user tags, then breaks its chain after the last.
void TagAndBreak(const std::string& path, const Break& b)
{
    ASSERT_EQ(SetTag(path.c_str(), kTags[0], 20000, UserTag(1, 20000, 1).data()), 1);
    ASSERT_EQ(SetTag(path.c_str(), kTags[1], 40, UserTag(0, 40, 2).data()), 1);
    ASSERT_EQ(SetTag(path.c_str(), kTags[2], 24, UserTag(1, 24, 3).data()), 1);
    std::int64_t first = 0, last = 0, size = 0;
    {
        plat::File f(path.c_str(), plat::File::modeRead);
        RDPFileWalker walk(f);
        const auto head = walk.FirstTagHeader(0);
        const auto tail = walk.LastTagHeader(0);
        ASSERT_TRUE(head && tail);
        first = *head;
        last = tail->offset;
        size = walk.Size();
    }
    const std::int32_t link = b.link(first, last, size);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(last + 8);
    f.write(reinterpret_cast<const char*>(&link), sizeof link);
    ASSERT_TRUE(f.good());
}

// A writer that copies the user tags of its first source into each of its outputs.
struct Caller {
    const char* name;
    std::function<Files(const std::string& folder)> make;
    std::function<Files(const std::string& output)> outputs;
    // Runs the job reporting to meter (or none); false when it failed, with what the
    // user was told in told.
    std::function<bool(const Files& in, const std::string& output, std::string& told, CMeterInfoBase* meter)> run;
};

const Caller kCallers[] = {
    {"TypeChange", [](const std::string& d) { return Files{MakeLayer(d + "/layer.rdp", FLOAT32, 1)}; },
     [](const std::string& out) { return Files{out}; },
     [](const Files& in, const std::string& out, std::string& told, CMeterInfoBase* meter) {
         TypeChangeJob job;
         job.input = in[0];
         job.output = out;
         job.newType = UINT16;
         job.newMin = 0;
         job.newMax = 1000;
         told = PrepareTypeChange(job);
         return told.empty() && RunTypeChange(job, meter, &told) == 0;
     }},
    {"ComplexJoin",
     [](const std::string& d) {
         return Files{MakeLayer(d + "/real.rdp", FLOAT32, 2), MakeLayer(d + "/imaginary.rdp", FLOAT32, 3)};
     },
     [](const std::string& out) { return Files{out}; },
     [](const Files& in, const std::string& out, std::string& told, CMeterInfoBase* meter) {
         return JoinComplexFiles(ComplexJob{in[0], in[1], out, 1, 1, 1}, meter, &told) == 0;
     }},
    {"ComplexDivide", [](const std::string& d) { return Files{MakeLayer(d + "/complex.rdp", CFLOAT32, 4)}; },
     [](const std::string& out) { return Files{out, out + "2"}; },
     [](const Files& in, const std::string& out, std::string& told, CMeterInfoBase* meter) {
         return DivideComplexFile(ComplexJob{out, out + "2", in[0], 1, 1, 1}, meter, &told) == 0;
     }},
    {"SegmentSave", [](const std::string& d) { return Files{MakeLayer(d + "/layer.rdp", SINT16, 5)}; },
     [](const std::string& out) { return Files{out}; },
     [](const Files& in, const std::string& out, std::string& told, CMeterInfoBase* meter) {
         std::vector<SegmentPlane> planes(1);
         planes[0].output = out;
         planes[0].source = in[0];
         if (planes[0].layer.OpenLayer(in[0].c_str(), 0) == nullptr)
             return false;
         plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
         const bool saved = SaveSegmentPlanes(planes, RECT{2, 1, kW - 3, kH - 1}, meter);
         for (const plat::MessageBoxCall& call : boxes.Calls())
             told += call.text;
         return saved;
     }},
};

std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(TagCopy, EveryTagTheSourceReadsArrivesInEveryOutput)
{
    for (const Caller& caller : kCallers) {
        for (const Break& b : kBreaks) {
            SCOPED_TRACE(std::string(caller.name) + ", the last tag links " + b.what);
            testsupport::TempDir dir;
            const Files in = caller.make(dir.Path());
            TagAndBreak(in[0], b);
            const std::string out = dir.File("out.rdp");
            std::string told;
            ASSERT_TRUE(caller.run(in, out, told, nullptr)) << told;
            for (const std::string& output : caller.outputs(out)) {
                SCOPED_TRACE(output);
                EXPECT_EQ(UserTags(output), kCopied);
                for (const std::int32_t t : kCopied)
                    EXPECT_EQ(testsupport::ReadTagBytes(output, t), testsupport::ReadTagBytes(in[0], t)) << "tag " << t;
            }
        }
    }
}

// The new files may grow only as far as they do without the tags (a file size
// limit): the job fails, says which file and why, and leaves no output.
TEST(TagCopy, ATagTheOutputCannotTakeFailsTheJobAndIsTold)
{
    for (const Caller& caller : kCallers) {
        // How large the outputs grow from a source without user tags.
        std::int64_t limit = 0;
        {
            testsupport::TempDir dir;
            const Files in = caller.make(dir.Path());
            std::string told;
            ASSERT_TRUE(caller.run(in, dir.File("plain.rdp"), told, nullptr)) << told;
            for (const std::string& output : caller.outputs(dir.File("plain.rdp")))
                limit = std::max<std::int64_t>(limit, std::int64_t(fs::file_size(output)));
        }
        for (const Break& b : kBreaks) {
            SCOPED_TRACE(std::string(caller.name) + ", the last tag links " + b.what);
            testsupport::TempDir dir;
            const std::string plainFolder = dir.File("plain");
            fs::create_directory(plainFolder);
            const Files plain = caller.make(plainFolder);
            const Files in = caller.make(dir.Path());
            TagAndBreak(in[0], b);
            const std::set<std::string> before = FolderNames(dir.Path());
            const std::string out = dir.File("out.rdp");
            std::string told;
            const int status = testsupport::RunInChildTelling(
                [&](std::string& text) {
                    // The pool's threads stay with the parent.
                    plat::SetParallelThreadLimit(1);
                    const rlimit size{rlim_t(limit), rlim_t(limit)};
                    if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
                        return 3;
                    // Without the tags the same job fits.
                    if (!caller.run(plain, plainFolder + "/out.rdp", text, nullptr))
                        return 4;
                    text.clear();
                    return caller.run(in, out, text, nullptr) ? 1 : 0;
                },
                told, 60);
            ASSERT_TRUE(testsupport::ExitedWith(status, 0)) << "wait status " << status << ": " << told;
            EXPECT_NE(told.find(caller.outputs(out)[0]), std::string::npos) << told;
            EXPECT_NE(told.find("File too large"), std::string::npos) << told;
            EXPECT_EQ(FolderNames(dir.Path()), before);
        }
    }
}

// The source on a file system whose reads fail with EIO (a disk or a network going
// away) once its rows are read: inside the payload of the tag its chain ends with, or
// in its chain. Every writer fails and says the source and the reason; the old outputs
// stay as they were, with nothing beside them.
TEST(TagCopy, ATagOfTheSourceThatFailsToReadFailsTheJobAndIsTold)
{
    constexpr std::size_t kLarge = 600000;  // the last tag's payload, far past its header
    for (const Caller& caller : kCallers) {
        for (const bool inPayload : {true, false}) {
            SCOPED_TRACE(std::string(caller.name) + (inPayload ? ", reads failing in a payload" : ", in the chain"));
            testsupport::TempDir dir;
            const std::string root = dir.File("served"), failing = dir.File("reads-fail");
            fs::create_directory(root);
            const Files made = caller.make(root);
            ASSERT_EQ(SetTag(made[0].c_str(), kTags[0], 24, UserTag(1, 24, 1).data()), 1);
            ASSERT_EQ(SetTag(made[0].c_str(), kTags[2], int(kLarge), UserTag(1, kLarge, 3).data()), 1);
            std::int64_t header = 0, payload = 0;
            {
                plat::File f(made[0].c_str(), plat::File::modeRead);
                RDPFileWalker walk(f);
                const auto last = walk.LastTagHeader(0);
                ASSERT_TRUE(last && last->fields.tag == kTags[2]);
                header = last->offset;
                payload = last->fields.payload;
            }
            const std::int64_t from = inPayload ? payload + std::int64_t(kLarge) * 2 / 3 : header / 4096 * 4096;
            const std::string glob = fs::path(made[0]).filename().string() + ":" + std::to_string(from);
            testsupport::FuseFolder fuse(root, dir.File("mount"), {.eio = {glob}, .eioWhen = failing});
            if (!fuse.Mounted())
                GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
            Files in;
            for (const std::string& file : made)
                in.push_back(fuse.Path() + file.substr(root.size()));
            const std::string out = dir.File("out.rdp");
            for (const std::string& output : caller.outputs(out))
                std::ofstream(output) << "old";
            const std::set<std::string> before = FolderNames(dir.Path());
            // Once the writer closes its new layer: every row of the source is read by
            // then, and none of its tags yet.
            testsupport::ActingMeter meter(
                [](const testsupport::ActingMeter::Report& r) { return r.text.starts_with("Calculating"); }, [&] {
                std::ofstream(failing).close();
                // An open drops what the kernel keeps of the file's pages: the tags are
                // read from the failing file system.
                ::close(::open(in[0].c_str(), O_RDONLY | O_CLOEXEC));
            });
            std::string told;
            EXPECT_FALSE(caller.run(in, out, told, &meter));
            EXPECT_TRUE(meter.Acted()) << "the writer closed no layer";
            fs::remove(failing);
            EXPECT_NE(told.find("File \"" + in[0] + "\": " + std::strerror(EIO)), std::string::npos) << told;
            for (const std::string& output : caller.outputs(out)) {
                std::ifstream f(output);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "old") << output;
            }
            EXPECT_EQ(FolderNames(dir.Path()), before);
        }
    }
}
