// What the user is told when a converter's job fails: every converter of the road,
// its job run and ended as the program runs it, with the boxes recorded. A job that
// wrote nothing says so in one box, OK alone, naming the file and the reason; only a
// cancel says nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of memory in use (its runtime has it; its header may be absent).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "ChildProcess.h"
#include "ConverterInputs.h"
#include "FormatTable.h"
#include "FuseFolder.h"
#include "ReadOnlyFolder.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "WriterList.h"
#include "ascii/AsciiJobs.h"
#include "ascii/AsciiText.h"
#include "bmp/BmpImport.h"
#include "ceos/CeosImportJobs.h"
#include "complex/ComplexOps.h"
#include "conversion/ConversionJob.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/errors/Exception.h"
#include "platform/files/FileSteps.h"
#include "platform/threads/ParallelFor.h"
#include "raw/RawExport.h"
#include "raw/RawImportJobs.h"
#include "tiff/TIFFReader.h"
#include "tiff/TiffExport.h"
#include "tiff/TiffImport.h"
#include "typechange/TypeChange.h"

namespace {

namespace fs = std::filesystem;
using testsupport::inputs::Converter;
using testsupport::inputs::Files;
using testsupport::inputs::Job;
using testsupport::inputs::RawParams;
using testsupport::inputs::Worker;
using testsupport::inputs::WriteBytes;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The converters that have a job of the road.
std::vector<Converter> WithJobs()
{
    std::vector<Converter> rows;
    for (const Converter& c : testsupport::inputs::Converters())
        if (c.execute)
            rows.push_back(c);
    return rows;
}

// Every converter runs in the writers' fault cases, and has a job here or says why not.
TEST(ConverterRows, EachFeedsBothTablesOrSaysWhyNot)
{
    for (const Converter& c : testsupport::inputs::Converters()) {
        EXPECT_TRUE(c.run) << c.name << " does not run";
        EXPECT_NE(bool(c.execute), c.noJob != nullptr) << c.name << ": a job, or why none";
    }
}

// What is wrong between the product's writers and the rows standing for them: a
// writer without a row, a row naming no writer of the product, or a row whose job does
// not match its writer's; empty when each stands for the other.
std::vector<std::string> RowRefusals(const std::vector<ProductWriter>& writers, const std::vector<Converter>& rows)
{
    std::vector<std::string> refusals;
    std::map<std::string, bool> product;  // entry -> whether it runs as a job of the road
    for (const ProductWriter& writer : writers)
        product[writer.entry] = writer.job;
    std::set<std::string> rowed;
    for (const Converter& c : rows) {
        if (c.entries.empty())
            refusals.push_back(std::string(c.name) + " names no converter of the product");
        for (const char* entry : c.entries) {
            const auto found = product.find(entry);
            if (found == product.end()) {
                refusals.push_back(std::string(c.name) + ": " + entry + " is no converter of the product");
                continue;
            }
            if (bool(c.execute) != found->second)
                refusals.push_back(std::string(c.name) + ": " + entry + (found->second ? " runs" : " has no") + " job");
            rowed.insert(entry);
        }
    }
    for (const auto& [entry, job] : product)
        if (!rowed.contains(entry))
            refusals.push_back(entry + " has no row in Converters() (tests/support/ConverterInputs.h)");
    return refusals;
}

// The rows are the product's writers, as the product lists them (the format table's
// conversions and the writers it does not list): each has a row and each row stands
// for writers of the product alone.
TEST(ConverterRows, TheTableHoldsEveryConverterOfTheProduct)
{
    ASSERT_FALSE(ProductWriters().empty());
    for (const std::string& refusal : RowRefusals(ProductWriters(), testsupport::inputs::Converters()))
        ADD_FAILURE() << refusal;
}

// A writer the product gains, a row that stands for nothing and a job on the wrong
// side are each told; rows that match are not.
TEST(ConverterRows, AWriterWithoutItsRowOrARowWithoutItsWriterIsTold)
{
    // A row standing for entries, with a job of the road or why it has none.
    const auto row = [](const char* name, std::vector<const char*> entries, bool job) {
        Converter c{};
        c.name = name;
        c.entries = std::move(entries);
        if (job)
            c.execute = [](const Files&, const std::string&) { return Job([] {}); };
        else
            c.noJob = "planted";
        return c;
    };
    struct Case {
        const char* name;
        std::vector<ProductWriter> writers;
        std::vector<Converter> rows;
        const char* told;  // the start of the one refusal; null: none
    } const cases[] = {
        {"matched",
         {{"WriteA", true}, {"WriteB", false}},
         {row("A", {"WriteA"}, true), row("B", {"WriteB"}, false)},
         nullptr},
        {"one row, two entries",
         {{"WriteA", true}, {"WriteC", true}},
         {row("AC", {"WriteA", "WriteC"}, true)},
         nullptr},
        {"a new writer", {{"WriteA", true}, {"WriteNew", false}}, {row("A", {"WriteA"}, true)}, "WriteNew has no row"},
        {"a row of no writer",
         {{"WriteA", true}},
         {row("A", {"WriteA"}, true), row("X", {"WriteX"}, true)},
         "X: WriteX is no converter"},
        {"a row of nothing",
         {{"WriteA", true}},
         {row("A", {"WriteA"}, true), row("E", {}, true)},
         "E names no converter"},
        {"a job the writer has not", {{"WriteB", false}}, {row("B", {"WriteB"}, true)}, "B: WriteB has no job"},
        {"no job for a job", {{"WriteA", true}}, {row("A", {"WriteA"}, false)}, "A: WriteA runs job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> refusals = RowRefusals(c.writers, c.rows);
        if (!c.told) {
            EXPECT_TRUE(refusals.empty()) << refusals.front();
            continue;
        }
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals.front().rfind(c.told, 0), 0u) << refusals.front();
    }
}

struct Box {
    unsigned type = 0;
    std::string text;
};

// The boxes shown, as a child sends them: the type, a unit separator, the text and
// a record separator, box after box.
std::string Encode(const std::vector<plat::MessageBoxCall>& calls)
{
    std::string out;
    for (const plat::MessageBoxCall& call : calls)
        out += std::to_string(call.type) + "\x1f" + call.text + "\x1e";
    return out;
}

std::vector<Box> Decode(const std::string& told)
{
    std::vector<Box> boxes;
    std::size_t at = 0;
    for (std::size_t end; (end = told.find('\x1e', at)) != std::string::npos; at = end + 1) {
        const std::size_t unit = told.find('\x1f', at);
        if (unit == std::string::npos || unit > end)
            break;
        boxes.push_back({unsigned(std::stoul(told.substr(at, unit - at))), told.substr(unit + 1, end - unit - 1)});
    }
    return boxes;
}

// The filter below knows the system calls of x86-64 alone: elsewhere it would let
// every read through.
#if defined(__x86_64__)
constexpr bool kReadFilterKnowsThisProcessor = true;
#else
constexpr bool kReadFilterKnowsThisProcessor = false;
#endif

// From here on every read of descriptor fd fails with EIO, as on a disk that cannot
// read its blocks; for every thread of the process. False where the system takes no
// filter, or the filter does not know this processor.
bool FailReadsOf(int fd)
{
    if constexpr (!kReadFilterKnowsThisProcessor)
        return false;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_preadv, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_readv, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// The descriptor the next file opened gets.
int NextDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

constexpr int kNoFault = 77;

// Whether a line of text begins with a function's name and a colon ("ReadToRdp: "),
// which tells the user nothing: one word of letters with a capital after a small one.
bool HasInternalName(const std::string& text)
{
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = at;
        bool camel = false;
        while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) {
            camel = camel || (end > at && std::isupper(static_cast<unsigned char>(text[end])) &&
                              std::islower(static_cast<unsigned char>(text[end - 1])));
            ++end;
        }
        if (camel && text.compare(end, 2, ": ") == 0)
            return true;
        const std::size_t line = text.find('\n', at);
        if (line == std::string::npos)
            break;
        at = line + 1;
    }
    return false;
}

// What another program does to the sources while a job runs: once the job has made
// its first temporary, after its sources are bound and opened, before their rows are
// read. Done once.
std::function<void()> g_atFirstTemporary;

void AtFirstTemporary(std::string_view step, int)
{
    if (step == "temporary-created" && g_atFirstTemporary)
        std::exchange(g_atFirstTemporary, nullptr)();
}

class ConverterFailures : public ::testing::TestWithParam<Converter> {
protected:
    void SetUp() override
    {
        m_inputs = GetParam().make(m_dir.Path());
        for (const std::string& in : m_inputs)
            m_inputBytes.push_back(ReadAll(in));
        fs::create_directory(m_outFolder);
        m_output = m_outFolder + "/new.out";
        m_outputs = GetParam().outputs(m_output);
    }

    // Executes the dialog, then runs fault and the job in a child; the boxes shown.
    // nullopt (the test is skipped) where fault answers false: the system makes no
    // such fault.
    std::optional<std::vector<Box>> Run(const std::function<bool()>& fault)
    {
        std::string told;
        const int status = testsupport::RunInChildTelling(
            [&](std::string& text) {
                plat::SetParallelThreadLimit(1);
                plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
                const Job job = GetParam().execute(m_inputs, m_output);
                if (!fault())
                    return kNoFault;
                job();
                text = Encode(boxes.Calls());
                return 0;
            },
            told, 60);
        if (testsupport::ExitedWith(status, kNoFault))
            return std::nullopt;
        EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "the child ended with status " << status;
        return Decode(told);
    }

    // An old file at every output, which a job that fails keeps.
    void PutOldOutputs()
    {
        for (const std::string& out : m_outputs)
            WriteBytes(out, "old " + out);
        m_oldOutputs = true;
    }

    bool Written() const
    {
        bool all = true;
        for (const std::string& out : m_outputs)
            all = all && fs::exists(out);
        return all;
    }

    // Nothing written, nothing left beside (the old outputs as they were), the sources
    // as they were, and one box in the form of every failure (OK alone, the
    // exclamation mark, no internal name of the program) naming one of files and
    // saying reason.
    void ExpectToldOnce(const std::vector<Box>& boxes, const Files& files, const std::string& reason)
    {
        if (!m_oldOutputs) {
            EXPECT_TRUE(fs::is_empty(m_outFolder)) << "a job that failed left files";
        }
        for (const auto& entry : fs::directory_iterator(m_outFolder)) {
            const std::string file = entry.path().string();
            const bool old = m_oldOutputs && std::find(m_outputs.begin(), m_outputs.end(), file) != m_outputs.end();
            EXPECT_TRUE(old) << "a job that failed left " << file;
            if (old) {
                EXPECT_EQ(ReadAll(file), "old " + file);
            }
        }
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            if (fs::exists(m_inputs[i])) {
                EXPECT_EQ(ReadAll(m_inputs[i]), m_inputBytes[i]) << m_inputs[i];
            }
        ASSERT_EQ(boxes.size(), 1u) << "the user is told once";
        const Box& box = boxes[0];
        EXPECT_EQ(box.type, plat::MB_OK | plat::MB_ICONEXCLAMATION) << "OK alone, the exclamation mark: " << box.text;
        EXPECT_FALSE(HasInternalName(box.text)) << "an internal name: " << box.text;
        bool named = false;
        for (const std::string& file : files)
            named = named || box.text.find(file) != std::string::npos;
        EXPECT_TRUE(named) << "the box names no file: " << box.text;
        EXPECT_NE(box.text.find(reason), std::string::npos) << "the box says no reason: " << box.text;
    }

    // The sources made again under a folder served through FUSE, whose reads fail
    // with EIO from the first byte once FailReads is called; m_inputs name them there.
    std::unique_ptr<testsupport::FuseFolder> ServeSources()
    {
        const std::string root = m_dir.File("served");
        fs::create_directory(root);
        const Files served = GetParam().make(root);
        auto fuse = std::make_unique<testsupport::FuseFolder>(
            root, m_dir.File("mount"), testsupport::FuseFolder::Options{.eio = {"*"}, .eioWhen = m_failing});
        m_inputs.clear();
        m_inputBytes.clear();
        for (const std::string& file : served) {
            m_inputs.push_back(fuse->Path() + file.substr(root.size()));
            m_inputBytes.push_back(ReadAll(file));
        }
        return fuse;
    }

    // From here on every read of a served source fails.
    void FailReads()
    {
        WriteBytes(m_failing, "");
        // An open drops what the kernel keeps of the files' pages, mapped or not:
        // every later read goes to the failing file system.
        for (const std::string& in : m_inputs)
            ::close(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    }

    ScopedEnvFolder m_state{"XDG_STATE_HOME"};
    testsupport::TempDir m_dir;
    std::string m_outFolder = m_dir.File("out");
    Files m_inputs;
    std::vector<std::string> m_inputBytes;
    std::string m_output;
    Files m_outputs;
    bool m_oldOutputs = false;
    std::string m_failing = m_dir.File("reads-fail");
};

// A source removed between the dialog's Execute and the job, or one that fails to
// read while the job reads it: the source named once, the system's reason below it.
TEST_P(ConverterFailures, ASourceThatCannotBeReadIsToldWithItsNameAndWhy)
{
    {
        SCOPED_TRACE("the source removed before the job");
        const std::optional<std::vector<Box>> boxes = Run([&] { return fs::remove(m_inputs[0]); });
        ASSERT_TRUE(boxes);
        ExpectToldOnce(*boxes, {m_inputs[0]}, std::strerror(ENOENT));
        if (!boxes->empty()) {
            EXPECT_EQ(boxes->front().text, "Unable to open file " + m_inputs[0] + "\n" + std::strerror(ENOENT));
        }
        WriteBytes(m_inputs[0], m_inputBytes[0]);
    }
    if (!GetParam().readsThroughTheJob)
        return;
    SCOPED_TRACE("every read of the source failing");
    if (!kReadFilterKnowsThisProcessor)
        GTEST_SKIP() << "the read-failure filter knows the system calls of x86-64 only";
    // The job opens its sources before anything else, the one named first.
    const std::optional<std::vector<Box>> boxes = Run([] { return FailReadsOf(NextDescriptor()); });
    if (!boxes)
        GTEST_SKIP() << "the system takes no system call filter here";
    ExpectToldOnce(*boxes, {m_inputs[0]}, std::strerror(EIO));
}

// A source that another program cuts short while the job reads it, mapped or read:
// the source named once with "cut short while it was read", every old output as it
// was, no temporary left.
TEST_P(ConverterFailures, ASourceCutShortDuringTheJobIsToldWithItsNameAndWhy)
{
    PutOldOutputs();
    const std::optional<std::vector<Box>> boxes = Run([&] {
        g_atFirstTemporary = [&] { EXPECT_EQ(::truncate(m_inputs[0].c_str(), 64), 0); };
        plat::SetFileStepHook(AtFirstTemporary);
        return true;
    });
    ASSERT_TRUE(boxes);
    EXPECT_LT(fs::file_size(m_inputs[0]), m_inputBytes[0].size()) << "the source was not cut short";
    WriteBytes(m_inputs[0], m_inputBytes[0]);
    ExpectToldOnce(*boxes, {m_inputs[0]}, plat::kCutShortReason);
}

// The file's modification and change times a while ago, as of a file not written
// just now.
void Age(const std::string& path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 600;
    times[1] = times[0];
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A source that another program writes while the job reads it, its bytes the same or
// not: cut to nothing and written again as cp writes over a file (the same length, the
// same inode), or written over in place without ever being shorter. Every converter
// comes to one check at its commit: the source named once with "changed while it was
// read", every old output as it was, no temporary left.
TEST_P(ConverterFailures, ASourceWrittenDuringTheJobIsToldWithItsNameAndWhy)
{
    struct Way {
        const char* what;
        void (*write)(const std::string& path, const std::string& bytes);
    };
    const Way ways[] = {
        {"cut to nothing and written again", [](const std::string& path, const std::string& bytes) { WriteBytes(path, bytes); }},
        {"written over in place",
         [](const std::string& path, const std::string& bytes) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())) << path;
             ::close(fd);
         }},
    };
    PutOldOutputs();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        Age(m_inputs[0]);
        const std::optional<std::vector<Box>> boxes = Run([&] {
            g_atFirstTemporary = [&] { way.write(m_inputs[0], m_inputBytes[0]); };
            plat::SetFileStepHook(AtFirstTemporary);
            return true;
        });
        ASSERT_TRUE(boxes);
        ExpectToldOnce(*boxes, {m_inputs[0]}, kChangedWhileReadReason);
    }
}

// Sources on a file system whose reads fail with EIO (a disk or a network going away)
// while the job runs: a mapped source faults, a read one fails. A source named once
// with the system's reason, every old output as it was, no temporary left.
TEST_P(ConverterFailures, ASourceOnAFileSystemThatFailsItsReadsIsToldWithItsNameAndWhy)
{
    const std::unique_ptr<testsupport::FuseFolder> fuse = ServeSources();
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    PutOldOutputs();
    const std::optional<std::vector<Box>> boxes = Run([&] {
        g_atFirstTemporary = [&] { FailReads(); };
        plat::SetFileStepHook(AtFirstTemporary);
        return true;
    });
    fs::remove(m_failing);
    ASSERT_TRUE(boxes);
    ExpectToldOnce(*boxes, m_inputs, std::strerror(EIO));
}

// Sources unreadable from their first byte once the dialog's Execute is done: a layer
// bound by the job, whose header is read through a mapping, faults as it is bound.
// A source named once with the system's reason, nothing written.
TEST_P(ConverterFailures, ASourceUnreadableFromItsFirstByteIsToldWithItsNameAndWhy)
{
    const std::unique_ptr<testsupport::FuseFolder> fuse = ServeSources();
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    const std::optional<std::vector<Box>> boxes = Run([&] {
        FailReads();
        return true;
    });
    fs::remove(m_failing);
    ASSERT_TRUE(boxes);
    ExpectToldOnce(*boxes, m_inputs, std::strerror(EIO));
}

// Outputs on a file system whose reads fail (a disk going bad under the new files): a
// page of an output's view that cannot be read is told by the output as the user named
// it, never by the hidden temporary the job writes. The exports, which write their
// files through no view, finish.
TEST_P(ConverterFailures, AnOutputWhoseViewFailsIsToldByTheNameTheUserGave)
{
    testsupport::FuseFolder fuse(m_dir.File("outputs"), m_outFolder, {.eio = {"*.part"}, .eioWhen = {}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    const std::optional<std::vector<Box>> boxes = Run([] { return true; });
    ASSERT_TRUE(boxes);
    if (boxes->empty()) {
        EXPECT_TRUE(Written());
        return;
    }
    ExpectToldOnce(*boxes, m_outputs, std::strerror(EIO));
    EXPECT_EQ(boxes->front().text.find(".part"), std::string::npos) << boxes->front().text;
}

// What the process holds: memory in use (the allocator's count, which a sanitizer's
// quarantine of freed blocks does not swell), resident memory, descriptors, mappings
// of files under a folder, threads.
struct Held {
    std::int64_t memory = 0;
    std::int64_t resident = 0;
    int descriptors = 0;
    int mappings = 0;
    int threads = 0;
};

int Entries(const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

Held HeldNow(const std::string& under)
{
    Held held;
#if defined(__SANITIZE_ADDRESS__)
    held.memory = std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
    held.memory = std::int64_t(mallinfo2().uordblks);
#endif
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    statm >> pages >> held.resident;
    held.resident *= ::sysconf(_SC_PAGESIZE);
    held.descriptors = Entries("/proc/self/fd");
    held.threads = Entries("/proc/self/task");
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        held.mappings += line.find(under) != std::string::npos;
    return held;
}

// Jobs whose sources fail under them, many in one process, then a good one: the
// process holds afterwards what it held before (nothing of a failed job stays: no
// mapping or descriptor of a source, no buffer, no thread), and the file system of
// the sources unmounts at once.
TEST_P(ConverterFailures, FailedJobsLeaveNothingHeld)
{
    constexpr int kJobs = 200;
    // Bounds far below what a job that keeps its buffers would hold.
    constexpr std::int64_t kMemoryBound = 2 << 20;
    [[maybe_unused]] constexpr std::int64_t kResidentBound = 16 << 20;
    const std::unique_ptr<testsupport::FuseFolder> fuse = ServeSources();
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    std::string told;
    const int status = testsupport::RunInChildTelling(
        [&](std::string& text) {
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            const auto failedJob = [&] {
                const Job job = GetParam().execute(m_inputs, m_output);
                g_atFirstTemporary = [&] { FailReads(); };
                plat::SetFileStepHook(AtFirstTemporary);
                job();
                plat::SetFileStepHook(nullptr);
                g_atFirstTemporary = nullptr;
                fs::remove(m_failing);
            };
            // The first jobs, and a good one, start the pools and caches that stay.
            for (int i = 0; i < 3; ++i)
                failedJob();
            GetParam().execute(m_inputs, m_output)();
            for (const std::string& out : m_outputs)
                fs::remove(out);
            const std::size_t toldBefore = boxes.Calls().size();
            const Held before = HeldNow(fuse->Path());
            for (int i = 0; i < kJobs; ++i)
                failedJob();
            const std::size_t failures = boxes.Calls().size() - toldBefore;
            GetParam().execute(m_inputs, m_output)();
            const Held after = HeldNow(fuse->Path());
            std::ostringstream out;
            if (failures != std::size_t(kJobs))
                out << failures << " boxes for " << kJobs << " failed jobs\n";
            if (boxes.Calls().size() != toldBefore + failures)
                out << "the good job told: " << boxes.Calls().back().text << "\n";
            if (!Written())
                out << "the good job wrote nothing\n";
            if (after.memory - before.memory > kMemoryBound)
                out << "memory in use grew by " << after.memory - before.memory << " bytes\n";
#if !defined(__SANITIZE_ADDRESS__)
            if (after.resident - before.resident > kResidentBound)
                out << "resident memory grew by " << after.resident - before.resident << " bytes\n";
#endif
            if (after.descriptors != before.descriptors)
                out << "descriptors " << before.descriptors << " -> " << after.descriptors << "\n";
            if (after.mappings != 0)
                out << after.mappings << " mappings of the sources stay\n";
            if (after.threads > before.threads)
                out << "threads " << before.threads << " -> " << after.threads << "\n";
            if (::umount2(fuse->Path().c_str(), 0) != 0)
                out << "the sources' file system does not unmount: " << std::strerror(errno) << "\n";
            text = out.str();
            return 0;
        },
        told, 600);
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "the child ended with status " << status;
    EXPECT_EQ(told, "");
}

// A file system that has no room: outputs limited below their size by the process's
// file size limit, and a file system filled up where the system makes a mount
// namespace. Whatever stops the job, the user learns which file and why.
TEST_P(ConverterFailures, AFullFileSystemIsToldWithTheFileAndWhy)
{
    std::int64_t largest = 0;
    {
        const std::optional<std::vector<Box>> boxes = Run([] { return true; });
        ASSERT_TRUE(boxes);
        EXPECT_TRUE(boxes->empty()) << boxes->front().text;
        ASSERT_TRUE(Written());
        for (const std::string& out : m_outputs) {
            largest = std::max<std::int64_t>(largest, std::int64_t(fs::file_size(out)));
            fs::remove(out);
        }
    }
    for (const std::int64_t limit : {std::int64_t(0), largest / 4, largest / 2, largest - 1}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes, the largest output " +
                     std::to_string(largest));
        const std::optional<std::vector<Box>> boxes = Run([limit] {
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            return ::setrlimit(RLIMIT_FSIZE, &size) == 0;
        });
        ASSERT_TRUE(boxes);
        ExpectToldOnce(*boxes, m_outputs, std::strerror(EFBIG));
    }
    SCOPED_TRACE("a file system with no room");
    const std::optional<std::string> told =
        testsupport::OnFullFolder(m_outFolder, {}, [&] {
            plat::SetParallelThreadLimit(1);
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            GetParam().execute(m_inputs, m_output)();
            std::string listing;
            for (const auto& entry : fs::directory_iterator(m_outFolder))
                if (entry.path().filename() != ".filler")
                    listing += entry.path().filename().string() + " ";
            return listing + "\x1d" + Encode(boxes.Calls());
        });
    if (!told)
        GTEST_SKIP() << "the system makes no mount namespace here";
    const std::size_t split = told->find('\x1d');
    ASSERT_NE(split, std::string::npos) << *told;
    EXPECT_EQ(told->substr(0, split), "") << "a job that failed left files";
    ExpectToldOnce(Decode(told->substr(split + 1)), m_outputs, std::strerror(ENOSPC));
}

// A preview whose data file is gone says so, as the import does.
TEST(PreviewFailures, APreviewWhoseSourceIsGoneSaysSo)
{
    testsupport::TempDir dir;
    const std::string gone = dir.File("gone.dat");
    const std::string preview = dir.File("#preview0.rdp");
    struct Case {
        const char* name;
        Job run;
    };
    const Case cases[] = {
        {"raw", Worker(PreviewWorker, PreviewJob{{}, preview, RawParams(gone, UINT16, 1), {}, nullptr})},
        {"SIR-C", Worker(SirCPreviewWorker,
                         SirCPreviewJob{PreviewJob{{}, preview, RawParams(gone, UINT8, 4), {}, nullptr}, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        c.run();
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, "Unable to open file " + gone + "\n" + std::strerror(ENOENT));
        EXPECT_EQ(boxes.Calls()[0].type & 0xF, plat::MB_OK);
        EXPECT_FALSE(fs::exists(preview));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryConverter, ConverterFailures, ::testing::ValuesIn(WithJobs()),
                         [](const ::testing::TestParamInfo<Converter>& info) { return std::string(info.param.name); });

}  // namespace
