// The conversion road: outputs written beside their targets and committed together
// or not at all, files compared as files, every existing output reported.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FuseFolder.h"
#include "LoopDisk.h"
#include "ScopedEnvFolder.h"
#include "FileAge.h"
#include "TempDir.h"
#include "conversion/ConversionJob.h"
#include "layer/DataTypes.h"
#include "jobs/MeterInfoBase.h"
#include "layer/RDPLayer.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/FileSteps.h"
#include "platform/files/MappedFile.h"
#include "platform/files/TempRegistry.h"
#include "platform/threads/OwnStackThread.h"
#include "platform/threads/ParallelFor.h"

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names of the folder's entries, hidden ones included.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteAll(ConversionJob& job, int output, const std::string& bytes)
{
    job.Output(output).Out().Write(bytes.data(), unsigned(bytes.size()));
}

class ConversionJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Write(m_dir.File("in.raw"), "input bytes");
        Write(m_dir.File("old.rdp"), "old output");
    }
    testsupport::TempDir m_dir;
};

// In a child: a user namespace of its own, whose limit of inotify instances it then
// sets to n; false, with why in text, where the system allows neither.
bool LimitInotifyInstances(int n, std::string& text)
{
    if (::unshare(CLONE_NEWUSER) != 0) {
        text = std::string("no user namespace: ") + std::strerror(errno);
        return false;
    }
    if (std::ofstream limit("/proc/sys/user/max_inotify_instances"); !(limit << n << std::flush)) {
        text = "the inotify limit cannot be set here";
        return false;
    }
    return true;
}

}  // namespace

// A job that commits replaces the old output and makes the new one; a job that
// stops at any step before its commit leaves every file as it was and no temporary.
TEST_F(ConversionJobTest, OutputsAreCommittedTogetherOrNotAtAll)
{
    const std::string in = m_dir.File("in.raw"), old = m_dir.File("old.rdp"), fresh = m_dir.File("new.rdp");
    const std::vector<std::string> before = Entries(m_dir.Path());
    struct Case {
        const char* what;
        std::function<void(ConversionJob&)> stop;  // ends the job without a commit
    };
    const Case cases[] = {
        {"gone right after Open", [](ConversionJob&) {}},
        {"gone after the first output", [](ConversionJob& j) { WriteAll(j, 0, "new first"); }},
        {"gone with both written",
         [](ConversionJob& j) {
             WriteAll(j, 0, "new first");
             WriteAll(j, 1, "new second");
         }},
        {"discarded (a cancel)",
         [](ConversionJob& j) {
             WriteAll(j, 0, "new first");
             j.Discard();
             EXPECT_FALSE(j.Commit());
         }},
        {"an exception through the job",
         [](ConversionJob& j) {
             try {
                 WriteAll(j, 0, "x");
                 throw 11;
             } catch (int) {
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ConversionJob job;
            job.AddInput(in);
            job.AddOutput(old);
            job.AddOutput(fresh);
            ASSERT_TRUE(job.Open()) << job.Error();
            // The temporaries lie beside their targets while the job runs.
            EXPECT_EQ(Entries(m_dir.Path()).size(), before.size() + 2);
            c.stop(job);
        }
        EXPECT_EQ(Read(old), "old output");
        EXPECT_EQ(Read(in), "input bytes");
        EXPECT_FALSE(Exists(fresh));
        EXPECT_EQ(Entries(m_dir.Path()), before);
    }

    ConversionJob job;
    const int i = job.AddInput(in);
    job.AddOutput(old);
    job.AddOutput(fresh);
    ASSERT_TRUE(job.Open());
    char head[5] = {};
    EXPECT_EQ(job.ReadAt(i, 6, head, 4), 4);
    EXPECT_EQ(std::string(head), "byte");
    WriteAll(job, 0, "new first");
    WriteAll(job, 1, "new second");
    ASSERT_TRUE(job.Commit()) << job.Error();
    EXPECT_EQ(Read(old), "new first");
    EXPECT_EQ(Read(fresh), "new second");
    EXPECT_EQ(Entries(m_dir.Path()), (std::vector<std::string>{"in.raw", "new.rdp", "old.rdp"}));
}

// An output that is an input, by any name, or two outputs naming one file, are
// refused with the file named before anything is written; letter case makes
// another file.
TEST_F(ConversionJobTest, FilesAreComparedAsFiles)
{
    const std::string dir = m_dir.Path(), in = m_dir.File("in.raw");
    std::filesystem::create_directory(m_dir.File("sub"));
    ASSERT_EQ(::symlink(in.c_str(), m_dir.File("link.raw").c_str()), 0);
    ASSERT_EQ(::link(in.c_str(), m_dir.File("hard.raw").c_str()), 0);
    ASSERT_EQ(::symlink("later.rdp", m_dir.File("dangling.rdp").c_str()), 0);
    // Relative names below are relative to the folder.
    struct Cwd {
        std::filesystem::path saved = std::filesystem::current_path();
        ~Cwd() { std::filesystem::current_path(saved); }
    } cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    struct Case {
        const char* what;
        std::vector<std::string> inputs, outputs;
        std::string refusal;  // "" when the job may go
    };
    const std::string isInput = "The output file is an input of this conversion:\n";
    const std::string twice = "Two outputs of this conversion name one file:\n";
    const Case cases[] = {
        {"the same name", {in}, {in}, isInput + in},
        {"./ against the bare name", {"in.raw"}, {"./in.raw"}, isInput + "./in.raw\nin.raw"},
        {"through a folder and ..", {in}, {dir + "/sub/../in.raw"}, isInput + dir + "/sub/../in.raw\n" + in},
        {"a symbolic link", {in}, {m_dir.File("link.raw")}, isInput + m_dir.File("link.raw") + "\n" + in},
        {"a hard link", {m_dir.File("hard.raw")}, {in}, isInput + in + "\n" + m_dir.File("hard.raw")},
        {"the second of two inputs", {m_dir.File("old.rdp"), in}, {"x.rdp", "./in.raw"}, isInput + "./in.raw\n" + in},
        {"two new outputs", {in}, {"a.rdp", dir + "/sub/../a.rdp"}, twice + "a.rdp\n" + dir + "/sub/../a.rdp"},
        {"a new output and a dangling link to it",
         {in},
         {m_dir.File("later.rdp"), m_dir.File("dangling.rdp")},
         twice + m_dir.File("later.rdp") + "\n" + m_dir.File("dangling.rdp")},
        {"two existing outputs", {in}, {"old.rdp", "./old.rdp"}, twice + "old.rdp\n./old.rdp"},
        {"letter case", {in}, {"IN.raw", "In.raw"}, ""},
        {"two inputs that are one file", {in, "link.raw"}, {"out.rdp"}, ""},
    };
    const std::vector<std::string> before = Entries(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionJob job;
        for (const std::string& name : c.inputs)
            job.AddInput(name);
        for (const std::string& name : c.outputs)
            job.AddOutput(name);
        EXPECT_EQ(job.Refusal(), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_TRUE(job.Open()) << job.Error();
            job.Discard();
        } else {
            EXPECT_FALSE(job.Open());
            EXPECT_EQ(job.FailureKind(), ConversionJob::Failure::Refused);
            EXPECT_EQ(job.Error(), c.refusal);
        }
        EXPECT_EQ(Read(in), "input bytes");
        EXPECT_EQ(Read(m_dir.File("old.rdp")), "old output");
        EXPECT_EQ(Entries(dir), before);
    }
}

// Every output that exists is reported for the overwrite question, in order; an
// output that cannot be made fails Open and leaves nothing of the others.
TEST_F(ConversionJobTest, ExistingOutputsAndOutputsThatCannotBeMade)
{
    const std::string in = m_dir.File("in.raw");
    Write(m_dir.File("x_R.rdp"), "red");
    Write(m_dir.File("x_B.rdp"), "blue");
    ConversionJob planes;
    planes.AddInput(in);
    for (const char* name : {"x_R.rdp", "x_G.rdp", "x_B.rdp"})
        planes.AddOutput(m_dir.File(name));
    EXPECT_EQ(planes.ExistingOutputs(), (std::vector<std::string>{m_dir.File("x_R.rdp"), m_dir.File("x_B.rdp")}));

    ASSERT_EQ(::chmod(m_dir.File("x_B.rdp").c_str(), 0444), 0);
    const std::vector<std::string> before = Entries(m_dir.Path());
    struct Case {
        const char* what;
        std::string input, blocked;
        ConversionJob::Failure failure;
    };
    const Case cases[] = {
        {"a missing input", m_dir.File("missing.raw"), m_dir.File("y.rdp"), ConversionJob::Failure::Input},
        {"a folder as input", m_dir.Path(), m_dir.File("y.rdp"), ConversionJob::Failure::Input},
        {"a read-only output", in, m_dir.File("x_B.rdp"), ConversionJob::Failure::Output},
        {"an output in a missing folder", in, m_dir.File("none/y.rdp"), ConversionJob::Failure::Output},
        {"a folder as output", in, m_dir.File("."), ConversionJob::Failure::Output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionJob job;
        job.AddInput(c.input);
        job.AddOutput(m_dir.File("x_R.rdp"));
        job.AddOutput(c.blocked);
        EXPECT_FALSE(job.Open());
        EXPECT_EQ(job.FailureKind(), c.failure);
        EXPECT_FALSE(job.Error().empty());
        EXPECT_EQ(job.FailedPath(), c.failure == ConversionJob::Failure::Input ? c.input : c.blocked);
        EXPECT_EQ(Entries(m_dir.Path()), before);
        EXPECT_EQ(Read(m_dir.File("x_R.rdp")), "red");
    }
}

// A layer is created in an output's temporary; the old file stays whole while the
// layer is written and is replaced by the finished layer at the commit.
TEST_F(ConversionJobTest, LayersAreCreatedInTheTemporary)
{
    const std::string old = m_dir.File("old.rdp");
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        ConversionJob job;
        const int out = job.AddOutput(old);
        ASSERT_TRUE(job.Open());
        {
            CRDPLayer layer;
            void** rows = layer.CreateLayer(job.Output(out), 30, 20, UINT8, 7);
            ASSERT_NE(rows, nullptr);
            EXPECT_EQ(layer.FileName(), plat::MappedFile::FullPath(job.WritePath(out)));
            for (int r = 0; r < 20; ++r)
                std::memset(rows[r], r, 30);
            // A second layer in the same output is refused.
            CRDPLayer second;
            EXPECT_EQ(second.CreateLayer(job.Output(out), 30, 20, UINT8, 7), nullptr);
            EXPECT_EQ(Read(old), "old output");
            if (!commit)
                layer.DestroyLayer();
        }
        if (!commit) {
            job.Discard();
            EXPECT_EQ(Read(old), "old output");
            continue;
        }
        ASSERT_TRUE(job.Commit()) << job.Error();
        CRDPLayer check;
        ASSERT_NE(check.OpenLayer(old.c_str(), 0), nullptr);
        EXPECT_EQ(check.Width(), 30);
        EXPECT_EQ(check.Height(), 20);
        EXPECT_EQ(static_cast<unsigned char*>(check.Rows()[19])[29], 19);
        EXPECT_EQ(check.Max(), 19.0);
    }
    EXPECT_EQ(Entries(m_dir.Path()), (std::vector<std::string>{"in.raw", "old.rdp"}));
}

namespace {

// Counts every report a layer makes to it.
class CountingMeter final : public CMeterInfoBase {
public:
    void SetCaption(const char*) override {}
    void SetText(const char*) override { ++reports; }
    void SetPos(double) override { ++reports; }
    void SetRange(double, double) override { ++reports; }
    void GetRange(double* lo, double* hi) override { *lo = 0, *hi = 1; }
    void GetPos(double* pos) override { *pos = 0; }
    void SetStep(double) override {}
    void StepIt() override { ++reports; }
    std::string GetCaption() override { return {}; }
    std::string GetText() override { return {}; }
    int reports = 0;
};

}  // namespace

// A layer the job holds in an output: closed, it is committed with its statistics;
// still bound when the job is discarded or goes (a failure, a cancel), it is only
// unbound, never finished (no statistics pass reports), and the old file stays.
TEST_F(ConversionJobTest, ALayerTheJobHoldsIsCommittedClosedOrGoesUnfinished)
{
    const std::string old = m_dir.File("old.rdp");
    const std::vector<std::string> before = Entries(m_dir.Path());
    for (const std::string end : {"discard", "gone", "commit"}) {
        SCOPED_TRACE(end);
        CountingMeter meter;
        int reported = 0;
        {
            ConversionJob job;
            const int out = job.AddOutput(old);
            EXPECT_TRUE(job.Layer(out).IsEmpty());
            ASSERT_TRUE(job.Open());
            void** rows = job.CreateLayer(out, 30, 20, UINT8, 7, &meter);
            ASSERT_NE(rows, nullptr);
            EXPECT_EQ(rows, job.Layer(out).Rows());
            for (int r = 0; r < 20; ++r)
                std::memset(rows[r], r, 30);
            reported = meter.reports;
            if (end == "discard") {
                job.Discard();
                EXPECT_TRUE(job.Layer(out).IsEmpty());
            } else if (end == "commit") {
                job.Layer(out).CloseLayer();
                ASSERT_TRUE(job.Commit()) << job.Error();
            }
        }
        if (end == "commit")
            break;
        EXPECT_EQ(meter.reports, reported) << "a layer given up was finished";
        EXPECT_EQ(Read(old), "old output");
        EXPECT_EQ(Entries(m_dir.Path()), before);
    }
    CRDPLayer check;
    ASSERT_NE(check.OpenLayer(old.c_str(), 0), nullptr);
    EXPECT_EQ(check.Max(), 19.0);
}

namespace {

// Three outputs in three folders, the second new unless told: a job that commits
// them, the old contents and the new.
class RenameSet {
public:
    RenameSet(const testsupport::TempDir& dir, bool secondExists) : m_dir(dir)
    {
        for (const char* folder : {"a", "b", "c"})
            std::filesystem::create_directory(dir.File(folder));
        Write(Path(0), "old a");
        if (secondExists)
            Write(Path(1), "old b");
        Write(Path(2), "old c");
    }
    std::string Path(int i) const { return m_dir.File(std::string("abc").substr(std::size_t(i), 1) + "/" + "xyz"[i] + ".rdp"); }
    std::string Folder(int i) const { return m_dir.File(std::string("abc").substr(std::size_t(i), 1)); }
    void Start(ConversionJob& job) const
    {
        for (int i = 0; i < 3; ++i)
            job.AddOutput(Path(i), ConversionJob::OutputKind::Plain);
        ASSERT_TRUE(job.Open()) << job.Error();
        for (int i = 0; i < 3; ++i)
            WriteAll(job, i, "new " + std::string(1, "abc"[i]));
    }
    // Whether the folder holds the target alone (no temporary, nothing set aside).
    bool Clean(int i) const { return Entries(Folder(i)) == std::vector<std::string>{"xyz"[i] + std::string(".rdp")}; }

private:
    const testsupport::TempDir& m_dir;
};

// Files of the user's state folder that note a set of renames under way.
std::vector<std::string> Journals(const std::string& state)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(state + "/Tolvek", error))
        if (e.path().filename().string().rfind("renames.", 0) == 0)
            found.push_back(e.path().filename().string());
    return found;
}

std::string g_stepPath;  // what the step hooks act on
std::string g_step;
int g_stepIndex = 0;

void FolderAtStep(std::string_view step, int index)
{
    if (step == g_step && index == g_stepIndex) {
        std::filesystem::create_directories(g_stepPath + "/inside");
    }
}

void KillAtStep(std::string_view step, int index)
{
    if (step == g_step && index == g_stepIndex)
        ::raise(SIGKILL);
}

}  // namespace

// A set of renames that fails at its second leaves every old file and no new one,
// and nothing beside them.
TEST_F(ConversionJobTest, ARenameSetFailingAtItsSecondLeavesEveryOldFile)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    struct Case {
        const char* what;
        bool secondExists;
        std::function<void(const RenameSet&)> before;  // after Open, before Commit
        plat::FileStepHook hook;
        bool secondClean = true;  // else its temporary stays for the next start
    };
    std::vector<Case> cases = {
        {"a folder in the second target's place", true,
         [](const RenameSet& set) {
             std::filesystem::remove(set.Path(1));
             std::filesystem::create_directories(set.Path(1) + "/inside");
         },
         nullptr},
        {"the second target's folder removed", true,
         [](const RenameSet& set) { std::filesystem::remove_all(set.Folder(1)); }, nullptr},
        {"a folder made at the second rename", false,
         [](const RenameSet& set) {
             g_stepPath = set.Path(1);
             g_step = "commit-rename";
             g_stepIndex = 1;
         },
         FolderAtStep},
    };
    if (::geteuid() != 0)
        cases.push_back({"the second target's folder read-only", true,
                         [](const RenameSet& set) { ::chmod(set.Folder(1).c_str(), 0555); }, nullptr, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const RenameSet set(dir, c.secondExists);
        {
            ConversionJob job;
            set.Start(job);
            c.before(set);
            plat::SetFileStepHook(c.hook);
            EXPECT_FALSE(job.Commit());
            plat::SetFileStepHook(nullptr);
            EXPECT_EQ(job.FailureKind(), ConversionJob::Failure::Output);
            EXPECT_EQ(job.FailedPath(), set.Path(1));
            EXPECT_FALSE(job.Error().empty());
        }
        ::chmod(set.Folder(1).c_str(), 0755);
        EXPECT_EQ(Read(set.Path(0)), "old a");
        EXPECT_EQ(Read(set.Path(2)), "old c");
        EXPECT_TRUE(set.Clean(0));
        EXPECT_TRUE(set.Clean(2));
        if (c.secondExists && std::filesystem::exists(set.Folder(1)) && !std::filesystem::is_directory(set.Path(1))) {
            EXPECT_EQ(Read(set.Path(1)), "old b");
            if (c.secondClean) {
                EXPECT_TRUE(set.Clean(1));
            }
        }
        if (std::filesystem::is_directory(set.Path(1))) {
            EXPECT_EQ(Entries(set.Folder(1)), std::vector<std::string>{"y.rdp"});
        }
        EXPECT_EQ(Journals(state.Path()), std::vector<std::string>{});
    }
}

// A process killed anywhere in a set of renames: the next start undoes the set, or
// finishes it once every output replaced its target.
TEST_F(ConversionJobTest, ARenameSetCutByAKillIsUndoneOrFinishedAtTheNextStart)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    struct Case {
        const char* step;
        int index;
        bool finished;
    };
    const Case cases[] = {
        {"commit-aside", 1, false}, {"commit-rename", 0, false}, {"commit-rename", 1, false},
        {"commit-rename", 2, false}, {"commit-renamed", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.index));
        testsupport::TempDir dir;
        const RenameSet set(dir, false);
        g_step = c.step;
        g_stepIndex = c.index;
        const int status = testsupport::RunInChild([&] {
            // The parent's worker threads are not in the child.
            plat::SetParallelThreadLimit(1);
            ConversionJob job;
            set.Start(job);
            plat::SetFileStepHook(KillAtStep);
            return job.Commit() ? 0 : 1;
        });
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            ADD_FAILURE() << "not stopped there: wait status " << status;
            continue;
        }
        plat::RemoveOrphanedTemporaries();
        EXPECT_EQ(Read(set.Path(0)), c.finished ? "new a" : "old a");
        EXPECT_EQ(Exists(set.Path(1)), c.finished);
        if (c.finished) {
            EXPECT_EQ(Read(set.Path(1)), "new b");
        }
        EXPECT_EQ(Read(set.Path(2)), c.finished ? "new c" : "old c");
        EXPECT_TRUE(set.Clean(0));
        EXPECT_TRUE(set.Clean(2));
        EXPECT_EQ(Entries(set.Folder(1)), c.finished ? std::vector<std::string>{"y.rdp"} : std::vector<std::string>{});
        EXPECT_EQ(Journals(state.Path()), std::vector<std::string>{});
    }
}

// How a job reads an input: through its own descriptor, through a view bound before
// it (known by the view's file), or by other means (known by its name alone).
enum class InputWay { Opened, Viewed, Named };

const char* InputWayName(InputWay way)
{
    return way == InputWay::Opened ? "read through the job"
           : way == InputWay::Viewed ? "read through a view bound before the job"
                                     : "known by its name alone";
}

// Input in registered with job the way given; view holds the view it is read through.
void AddInputTheWay(ConversionJob& job, const std::string& in, InputWay way, plat::MappedFile& view)
{
    if (way == InputWay::Viewed) {
        view = plat::MappedFile::Open(in, 0, false);
        ASSERT_TRUE(view) << in;
        job.AddInput(in, view.Data());
    } else {
        job.AddInput(in, way == InputWay::Opened);
    }
}

// The input's bytes rewritten in place with others of the same length, its
// modification and access times then set back to what they were: only the write,
// heard, tells it.
void RewriteWithTimesSetBack(const std::string& in)
{
    struct stat before {};
    ASSERT_EQ(::stat(in.c_str(), &before), 0);
    std::string bytes = Read(in);
    for (char& c : bytes)
        c = char(c ^ 0x20);
    const int fd = ::open(in.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat(in.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
}

// What another program does to an input between Open and Commit. A change of its
// bytes is refused at the commit with the input and "changed while it was read" (a
// shorter file, "cut short"), and the old output stays, however the job reads it: a
// write heard though it moved no time (set back) too. A change of its metadata alone
// (mode, owner, access time, links, names) commits, as does a read: the file read is
// the one the job holds. An input known by its name alone, whose writes nobody hears,
// is refused when its change time moved (a change of its metadata may hide a write
// with its times set back), and when its name names another file or none.
TEST_F(ConversionJobTest, OnlyAChangeOfAnInputsBytesSinceOpenIsRefusedAtTheCommit)
{
    struct Change {
        const char* what;
        std::function<void(const std::string& in, const std::string& folder)> act;
        const char* reason;       // nullptr: the job commits
        const char* namedReason;  // the same for an input known by its name alone
    };
    const auto bytes = [](const std::string& in) { return Read(in); };
    const auto run = [](const std::string& command) {
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    const char* changed = kChangedWhileReadReason;
    const Change changes[] = {
        {"nothing", [](const std::string&, const std::string&) {}, nullptr, nullptr},
        {"read by another program", [&](const std::string& in, const std::string&) { (void)bytes(in); }, nullptr,
         nullptr},
        {"cut to nothing and written again", [&](const std::string& in, const std::string&) { Write(in, bytes(in)); },
         changed, changed},
        {"written over in place",
         [&](const std::string& in, const std::string&) {
             const std::string b = bytes(in);
             std::fstream f(in, std::ios::in | std::ios::out | std::ios::binary);
             f.write(b.data(), std::streamsize(b.size()));
         },
         changed, changed},
        {"written over in place, its times set back",
         [](const std::string& in, const std::string&) { RewriteWithTimesSetBack(in); }, changed, changed},
        {"grown", [](const std::string& in, const std::string&) { std::ofstream(in, std::ios::app) << "more"; },
         changed, changed},
        {"cut short", [](const std::string& in, const std::string&) { std::filesystem::resize_file(in, 3); },
         plat::kCutShortReason, plat::kCutShortReason},
        {"its mode changed and back (chmod 600; chmod 644)",
         [&](const std::string& in, const std::string&) { run("chmod 600 '" + in + "' && chmod 644 '" + in + "'"); },
         nullptr, changed},
        {"its access time set (touch -a)", [&](const std::string& in, const std::string&) { run("touch -a '" + in + "'"); },
         nullptr, changed},
        {"its owner changed",
         [](const std::string& in, const std::string&) {
             // Root gives it away; anyone else gives it to themselves again.
             (void)::chown(in.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), ::geteuid() == 0 ? 65534 : ::getegid());
         },
         nullptr, changed},
        {"a hard link made", [](const std::string& in, const std::string& folder) {
             EXPECT_EQ(::link(in.c_str(), (folder + "/link.raw").c_str()), 0);
         }, nullptr, changed},
        {"renamed away and back",
         [](const std::string& in, const std::string& folder) {
             std::filesystem::rename(in, folder + "/moved.raw");
             std::filesystem::rename(folder + "/moved.raw", in);
         },
         nullptr, changed},
        {"renamed",
         [](const std::string& in, const std::string& folder) { std::filesystem::rename(in, folder + "/moved.raw"); },
         nullptr, changed},
        {"removed", [](const std::string& in, const std::string&) { std::filesystem::remove(in); }, nullptr, changed},
        {"replaced under its name",
         [&](const std::string& in, const std::string& folder) {
             Write(folder + "/new.raw", bytes(in));
             std::filesystem::rename(folder + "/new.raw", in);
         },
         nullptr, changed},
    };
    for (const InputWay way : {InputWay::Opened, InputWay::Viewed, InputWay::Named}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.what) + ", " + InputWayName(way));
            const char* reason = way == InputWay::Named ? c.namedReason : c.reason;
            testsupport::TempDir dir;
            const std::string in = dir.File("in.raw"), out = dir.File("out.rdp");
            Write(in, "input bytes");
            Write(out, "old output");
            testsupport::Age(in);
            ConversionJob job;
            plat::MappedFile view;
            AddInputTheWay(job, in, way, view);
            job.AddOutput(out, ConversionJob::OutputKind::Plain);
            ASSERT_TRUE(job.Open()) << job.Error();
            EXPECT_EQ(job.WritesHeard(0), way != InputWay::Named);
            WriteAll(job, 0, "new output");
            c.act(in, dir.Path());
            if (!reason) {
                EXPECT_TRUE(job.Commit()) << job.Error();
                EXPECT_EQ(Read(out), "new output");
                continue;
            }
            EXPECT_FALSE(job.Commit());
            EXPECT_EQ(job.FailureKind(), ConversionJob::Failure::Input);
            EXPECT_EQ(job.FailedPath(), in);
            EXPECT_EQ(job.Error(), "File \"" + in + "\": " + reason + ".");
            EXPECT_EQ(Read(out), "old output");
        }
    }
}

// A read of a view of an input that failed on another thread (a paint) and was told
// there, over more pages than any fixed count: once the file reads again, a job that
// copies the same view, opened after, commits the file whole, never the zeros.
TEST_F(ConversionJobTest, AJobAfterAFailureToldElsewhereCopiesTheViewWhole)
{
    const std::string root = m_dir.File("root"), failing = m_dir.File("failing");
    std::filesystem::create_directory(root);
    testsupport::FuseFolder fuse(root, m_dir.File("mount"), {.eio = {"*.raw"}, .eioWhen = failing});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    constexpr std::size_t kPages = 600, kPage = 4096;
    std::string bytes(kPages * kPage, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + (i / kPage + i) % 26);
    Write(root + "/pages.raw", bytes);
    const std::string in = fuse.Path() + "/pages.raw", out = m_dir.File("copy.raw");
    plat::MappedFile view = plat::MappedFile::Open(in, 0, false);
    ASSERT_TRUE(view);
    const auto* data = static_cast<const char*>(view.Data());
    Write(failing, "");
    std::string told;
    std::thread([&] {
        try {
            plat::CallMappedReadGuarded([&] {
                int sum = 0;
                for (std::size_t p = 0; p < kPages; ++p)
                    sum += static_cast<const volatile char*>(data)[p * kPage];
                return sum;
            });
        } catch (plat::Exception* e) {
            told = plat::TakeMessage(e);
        }
    }).join();
    EXPECT_NE(told.find(std::strerror(EIO)), std::string::npos) << told;
    std::filesystem::remove(failing);
    ConversionJob job;
    job.AddInput(in, false);
    const int output = job.AddOutput(out, ConversionJob::OutputKind::Plain);
    ASSERT_TRUE(job.Open()) << job.Error();
    std::string copy(bytes.size(), '\0');
    plat::CallMappedReadGuarded([&] { std::memcpy(copy.data(), data, copy.size()); });
    WriteAll(job, output, copy);
    ASSERT_TRUE(job.Commit()) << job.Error();
    const std::string written = Read(out);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < kPages && written.size() == bytes.size(); ++p)
        wrong += written.compare(p * kPage, kPage, bytes, p * kPage, kPage) != 0;
    EXPECT_EQ(written.size(), bytes.size());
    EXPECT_EQ(wrong, 0u) << "pages of zeros committed";
}

// A mapped read of an input that fails on another thread of the process (a view of
// the same file shows it too) leaves zeros where the job may have read it: the job
// is refused at the commit with the input and the read's failure, read through the
// job or bound before it, and the old output stays.
TEST_F(ConversionJobTest, AnInputWhoseMappedReadFailedElsewhereIsRefusedAtTheCommit)
{
    const std::string root = m_dir.File("root"), failing = m_dir.File("failing");
    std::filesystem::create_directory(root);
    testsupport::FuseFolder fuse(root, m_dir.File("mount"), {.eio = {"*.raw:65536"}, .eioWhen = failing});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "read through the job" : "bound before the job");
        const std::string name = opened ? "opened.raw" : "bound.raw";
        Write(root + "/" + name, std::string(256 * 1024, 'r'));
        const std::string in = fuse.Path() + "/" + name, out = m_dir.File("old.rdp");
        ConversionJob job;
        job.AddInput(in, opened);
        job.AddOutput(out, ConversionJob::OutputKind::Plain);
        ASSERT_TRUE(job.Open()) << job.Error();
        WriteAll(job, 0, "new output");
        Write(failing, "");
        std::string told;
        std::thread([&] {
            plat::MappedFile view = plat::MappedFile::Open(in, 0, false);
            ASSERT_TRUE(view);
            try {
                plat::CallMappedReadGuarded([&] { return int(static_cast<const unsigned char*>(view.Data())[200000]); });
            } catch (plat::Exception* e) {
                told = plat::TakeMessage(e);
            }
        }).join();
        std::filesystem::remove(failing);
        EXPECT_NE(told.find(std::strerror(EIO)), std::string::npos) << told;
        EXPECT_FALSE(job.Commit());
        EXPECT_EQ(job.FailureKind(), ConversionJob::Failure::Input);
        EXPECT_EQ(job.FailedPath(), in);
        EXPECT_EQ(job.Error(), "File \"" + in + "\": " + std::strerror(EIO) + ".");
        EXPECT_EQ(Read(out), "old output");
    }
}

// A view of an input, a read of which failed and was told (a paint), or not told yet
// (zeros stand in), before the view's file was renamed away or replaced under its name
// by a rename (a save by another program), and only then the job opened: the job knows
// the input by the view's file, so that its own read of the view failing again (a disk
// or network failing with EIO, a file cut short) is refused at the commit with the
// input and the reason, and the old output stays. The view's file under its new name
// is the input; the file now under its old name is not.
TEST_F(ConversionJobTest, AnInputReadThroughAViewIsKnownByTheViewsFile)
{
    const std::string root = m_dir.File("root"), failing = m_dir.File("failing");
    std::filesystem::create_directory(root);
    testsupport::FuseFolder fuse(root, m_dir.File("mount"), {.eio = {"*.rdp:65536"}, .eioWhen = failing});
    struct Failure {
        const char* what;
        bool fuse;  // on the FUSE passthrough, whose reads fail with EIO
        std::string reason;
    };
    const Failure failures[] = {
        {"reads failing with EIO", true, std::strerror(EIO)},
        {"cut short", false, plat::kCutShortReason},
    };
    const auto bytes = std::string(256 * 1024, 'r');
    for (const Failure& failure : failures) {
        if (failure.fuse && !fuse.Mounted()) {
            std::printf("skipped: %s: no FUSE file system here: %s\n", failure.what, fuse.Why().c_str());
            continue;
        }
        for (const bool told : {true, false}) {
            for (const bool replaced : {false, true}) {
                SCOPED_TRACE(std::string(failure.what) + (told ? ", told" : ", not told") +
                             (replaced ? ", replaced under its name" : ", renamed away"));
                // Written where the mount's pages are not kept: its reads reach the server.
                const std::string folder = failure.fuse ? fuse.Path() : m_dir.Path();
                const std::string store = failure.fuse ? root : m_dir.Path();
                const std::string in = folder + "/layer.rdp", moved = folder + "/moved.rdp";
                const std::string out = m_dir.File("old.rdp");
                Write(store + "/layer.rdp", bytes);
                plat::MappedFile view = plat::MappedFile::Open(in, 0, false);
                ASSERT_TRUE(view);
                const auto* page = static_cast<const unsigned char*>(view.Data()) + 200000;
                // Where the page cannot be read.
                const auto fail = [&] {
                    if (failure.fuse)
                        Write(failing, "");
                    else
                        std::filesystem::resize_file(in, 65536);
                };
                // A read of the page on a thread of its own, told there or not.
                const auto read = [&](bool tell) {
                    std::string text;
                    std::thread([&] {
                        if (!tell) {
                            text = std::to_string(*page);
                            return;
                        }
                        try {
                            plat::CallMappedReadGuarded([&] { return int(*page); });
                        } catch (plat::Exception* e) {
                            text = plat::TakeMessage(e);
                        }
                    }).join();
                    return text;
                };
                fail();
                const std::string first = read(told);
                if (told) {
                    EXPECT_NE(first.find(failure.reason), std::string::npos) << first;
                } else {
                    EXPECT_EQ(first, "0");
                }
                std::filesystem::rename(in, moved);
                if (replaced) {
                    Write(store + "/new.rdp", bytes);
                    std::filesystem::rename(folder + "/new.rdp", in);
                }
                {
                    ConversionJob job;
                    job.AddInput(in, view.Data());
                    job.AddOutput(moved, ConversionJob::OutputKind::Plain);
                    EXPECT_EQ(job.Refusal(), "The output file is an input of this conversion:\n" + moved + "\n" + in);
                }
                Write(out, "old output");
                ConversionJob job;
                job.AddInput(in, view.Data());
                job.AddOutput(out, ConversionJob::OutputKind::Plain);
                ASSERT_TRUE(job.Open()) << job.Error();
                WriteAll(job, 0, "new output");
                // The job's reader, whose failure goes nowhere but to the job.
                const std::string again = read(true);
                EXPECT_NE(again.find(failure.reason), std::string::npos) << again;
                EXPECT_FALSE(job.Commit());
                EXPECT_EQ(job.FailureKind(), ConversionJob::Failure::Input);
                EXPECT_EQ(job.FailedPath(), in);
                EXPECT_EQ(job.Error(), "File \"" + in + "\": " + failure.reason + ".");
                EXPECT_EQ(Read(out), "old output");
                if (failure.fuse)
                    std::filesystem::remove(failing);
                view.Reset();
                std::filesystem::remove(moved);
                std::filesystem::remove(in);
            }
        }
    }
}

// A source rewritten in place within the second of the write before it, on a stick's
// exFAT through exfat-fuse (times to the second, the change time the modification
// time): its length and times are as the job saw them, and the write, heard, refuses
// the job with the source and "changed while it was read". Tried until a rewrite falls
// within that second (one that does not is refused too).
TEST_F(ConversionJobTest, ARewriteWithinTheSameSecondOnExfatIsRefused)
{
    const std::string folder = m_dir.File("stick"), out = m_dir.File("old.rdp");
    std::filesystem::create_directory(folder);
    const std::optional<std::string> told = testsupport::OnLoopDisk(
        folder,
        [&](testsupport::LoopDisk&) -> std::string {
            // The parent's worker threads are not in the child.
            plat::SetParallelThreadLimit(1);
            const std::string in = folder + "/in.raw";
            std::string problems;
            for (int attempt = 0; attempt < 100; ++attempt) {
                Write(in, std::string(4096, 'a'));
                struct stat before {}, after {};
                ::stat(in.c_str(), &before);
                ConversionJob job;
                job.AddInput(in);
                job.AddOutput(out, ConversionJob::OutputKind::Plain);
                if (!job.Open())
                    return "not opened: " + job.Error();
                WriteAll(job, 0, "new output");
                const int fd = ::open(in.c_str(), O_WRONLY | O_CLOEXEC);
                const std::string other(4096, 'b');
                if (fd < 0 || ::pwrite(fd, other.data(), other.size(), 0) != ssize_t(other.size()))
                    return "not written again";
                ::close(fd);
                ::stat(in.c_str(), &after);
                if (job.Commit() || job.Error() != "File \"" + in + "\": " + kChangedWhileReadReason + ".")
                    problems += "attempt " + std::to_string(attempt) + ": committed or told \"" + job.Error() + "\"; ";
                if (Read(out) != "old output")
                    problems += "the old output replaced; ";
                if (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                    after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec &&
                    after.st_size == before.st_size)
                    return problems;
            }
            return problems + "no rewrite fell within the second of the write before it";
        },
        120, "", testsupport::DiskKind::Exfat);
    if (!told) {
        std::printf("skipped: no exFAT disk can be mounted here (root, loop devices, exfatprogs, exfat-fuse)\n");
        return;
    }
    EXPECT_EQ(*told, "");
}

// A process at the inotify limits (a user namespace of its own whose
// max_inotify_instances is 0): the job hears no write, and the stat comparison alone
// serves, its change time included: a write that moves the source's length or
// modification time, or only its change time (its modification time set back), is
// refused with the source and "changed while it was read", and so is a change of its
// metadata, which may hide such a write. A read commits.
TEST_F(ConversionJobTest, AtTheInotifyLimitsTheStatComparisonAloneServes)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("old.rdp");
    struct Case {
        const char* what;
        void (*act)(const std::string& in);
        bool refused;
    };
    const Case cases[] = {
        {"read", [](const std::string& path) { (void)Read(path); }, false},
        {"its mode changed", [](const std::string& path) { ::chmod(path.c_str(), 0600); }, true},
        {"a hard link made", [](const std::string& path) { (void)::link(path.c_str(), (path + ".link").c_str()); }, true},
        {"written over in place, its times set back", [](const std::string& path) { RewriteWithTimesSetBack(path); },
         true},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }, true},
        {"written over in place",
         [](const std::string& path) { std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "INPUT"; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(in, "input bytes");
        Write(out, "old output");
        std::filesystem::remove(in + ".link");
        testsupport::Age(in);
        std::string told;
        const int status = testsupport::RunInChildTelling(
            [&](std::string& text) {
                plat::SetParallelThreadLimit(1);
                if (!LimitInotifyInstances(0, text))
                    return 77;
                ConversionJob job;
                job.AddInput(in);
                job.AddOutput(out, ConversionJob::OutputKind::Plain);
                if (!job.Open()) {
                    text = "not opened: " + job.Error();
                    return 1;
                }
                if (job.WritesHeard(0)) {
                    text = "writes heard past the limit";
                    return 1;
                }
                WriteAll(job, 0, "new output");
                c.act(in);
                const bool committed = job.Commit();
                text = job.Error();
                return committed ? 0 : 3;
            },
            told, 60);
        if (testsupport::ExitedWith(status, 77)) {
            std::printf("skipped: %s\n", told.c_str());
            return;
        }
        if (!c.refused) {
            EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << status << " " << told;
            EXPECT_EQ(Read(out), "new output");
            continue;
        }
        EXPECT_TRUE(testsupport::ExitedWith(status, 3)) << status << " " << told;
        EXPECT_EQ(told, "File \"" + in + "\": " + kChangedWhileReadReason + ".");
        EXPECT_EQ(Read(out), "old output");
    }
}

namespace {

// Bytes of pages pages whose every byte is set (no zeros), each page its own.
std::string PageBytes(std::size_t pages, std::size_t page)
{
    std::string bytes(pages * page, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + (i / page + i) % 26);
    return bytes;
}

}  // namespace

// A view of a 64-page source cut to 40 pages (another program): another thread reads
// its lost page 40, which puts zeros over its block (pages 32 to 47, the good pages 32
// to 39 among them), at moments swept over the job's Open, while the job copies pages
// 32 to 39 from the view's memory under its guard, as a converter reading a bound
// layer does. Wherever the read falls, the job commits the file's bytes or is refused
// with the source and "cut short": never zeros.
TEST_F(ConversionJobTest, AFailedReadAtAnyMomentOfOpenNeverCommitsZeros)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::string in = m_dir.File("cut.raw"), out = m_dir.File("copy.raw");
    const std::string bytes = PageBytes(64, page), kept = bytes.substr(32 * page, 8 * page);
    Write(in, bytes);
    plat::MappedFile view = plat::MappedFile::Open(in, 0, false);
    ASSERT_TRUE(view);
    const auto* data = static_cast<const char*>(view.Data());
    std::filesystem::resize_file(in, 40 * page);
    using Clock = std::chrono::steady_clock;
    // The reader: at each round's moment, one read of the lost page, told to nobody.
    std::atomic<std::int64_t> at{-1};  // the moment of the next read (steady clock, ns); -1: none
    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        for (int done = 0; !stop.load();) {
            const std::int64_t when = at.exchange(-1);
            if (when < 0) {
                if (reads.load() == done)
                    std::this_thread::yield();
                continue;
            }
            while (Clock::now().time_since_epoch().count() < when) {
            }
            (void)static_cast<const volatile char*>(data)[40 * page];
            reads.store(++done);
        }
    });
    // One job; the time its Open took.
    struct Round {
        bool committed = false;
        std::string error;
        std::int64_t open = 0;
    };
    const auto round = [&](std::int64_t delay, bool read) {
        ConversionJob job;
        job.AddInput(in, view.Data());
        job.AddOutput(out, ConversionJob::OutputKind::Plain);
        std::string copy(kept.size(), '\0');
        const int before = reads.load();
        const std::int64_t start = Clock::now().time_since_epoch().count();
        if (read)
            at.store(start + delay);
        bool opened = false;
        std::int64_t open = 0;
        plat::CallMappedReadGuarded([&] {
            opened = job.Open();
            open = Clock::now().time_since_epoch().count() - start;
            if (opened)
                std::memcpy(copy.data(), data + 32 * page, copy.size());
        });
        EXPECT_TRUE(opened) << job.Error();
        if (opened)
            WriteAll(job, 0, copy);
        const bool committed = opened && job.Commit();
        while (read && reads.load() == before)
            std::this_thread::yield();
        return Round{committed, job.Error(), open};
    };
    // The guard's start and Open, without the reader, set the moments swept.
    std::vector<std::int64_t> times;
    for (int i = 0; i < 21; ++i)
        times.push_back(round(0, false).open);
    std::sort(times.begin(), times.end());
    const std::int64_t span = times[times.size() / 2];
    constexpr int kRounds = 500;
    int zeros = 0, refused = 0;
    for (int r = 0; r < kRounds; ++r) {
        const auto [committed, error, open] = round(span * r / kRounds, true);
        if (!committed) {
            ++refused;
            EXPECT_EQ(error, "File \"" + in + "\": " + plat::kCutShortReason + ".") << "round " << r;
        } else if (Read(out) != kept) {
            ++zeros;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(zeros, 0) << "rounds that committed zeros, of " << kRounds << " (" << refused << " refused)";
}

// A failed read of a view of a source (FUSE, EIO), told on another thread, whose
// file's pages then cannot be mapped back over the zeros (the count of mappings
// reached, lowered for the test): the zeros stay marked, so every job of the file
// meanwhile, reading it through its own descriptor or through the view, is refused
// with the source and the system's reason, whatever it copied of the view. A later
// restore, once the mappings allow it, puts the file's pages back: the view reads the
// file again and the job commits it.
TEST_F(ConversionJobTest, ARestoreRefusedAtTheCountOfMappingsRefusesEveryJobOfTheFileUntilItComes)
{
    const std::string root = m_dir.File("root"), failing = m_dir.File("failing");
    std::filesystem::create_directory(root);
    testsupport::FuseFolder fuse(root, m_dir.File("mount"), {.eio = {"*.raw"}, .eioWhen = failing});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::string bytes = PageBytes(64, page);
    Write(root + "/pages.raw", bytes);
    const std::string in = fuse.Path() + "/pages.raw", out = m_dir.File("old.rdp");
    plat::MappedFile view = plat::MappedFile::Open(in, 0, false);
    ASSERT_TRUE(view);
    const auto* data = static_cast<const char*>(view.Data());
    struct Lift {
        ~Lift() { plat::SetRestoreMapLimitForTest(0); }
    } lift;
    plat::SetRestoreMapLimitForTest(1);
    Write(failing, "");
    std::string told;
    std::thread([&] {
        try {
            plat::CallMappedReadGuarded([&] { return int(static_cast<const volatile char*>(data)[40 * page]); });
        } catch (plat::Exception* e) {
            told = plat::TakeMessage(e);
        }
    }).join();
    EXPECT_NE(told.find(std::strerror(EIO)), std::string::npos) << told;
    std::filesystem::remove(failing);
    // The job copies the view's memory, as a converter reading a bound layer does.
    const auto job = [&](bool throughView) {
        Write(out, "old output");
        ConversionJob j;
        if (throughView)
            j.AddInput(in, view.Data());
        else
            j.AddInput(in);
        j.AddOutput(out, ConversionJob::OutputKind::Plain);
        if (!j.Open())
            return "not opened: " + j.Error();
        std::string copy(bytes.size(), '\0');
        plat::CallMappedReadGuarded([&] { std::memcpy(copy.data(), data, copy.size()); });
        WriteAll(j, 0, copy);
        return j.Commit() ? std::string() : j.Error();
    };
    for (const bool throughView : {false, true}) {
        SCOPED_TRACE(throughView ? "read through the view" : "read through the job");
        EXPECT_EQ(job(throughView), "File \"" + in + "\": " + std::strerror(ENOMEM) + ".");
        EXPECT_EQ(Read(out), "old output");
    }
    plat::SetRestoreMapLimitForTest(0);
    for (const bool throughView : {false, true}) {
        SCOPED_TRACE(throughView ? "read through the view, restored" : "read through the job, restored");
        EXPECT_EQ(job(throughView), "");
        EXPECT_TRUE(Read(out) == bytes) << "zeros committed";
    }
}

// A view bound before the job while the process is at its limit of descriptors
// (RLIMIT_NOFILE lowered, in a child), so that the job can keep no descriptor of the
// view's file, and the file then renamed away and the limit raised again: the job
// fails at Open with the source and the system's reason, never falling back to the
// name, which names another file or none by then.
TEST_F(ConversionJobTest, AViewsFileTheJobCouldNotKeepFailsItsOpen)
{
    const std::string in = m_dir.File("layer.rdp"), moved = m_dir.File("moved.rdp"), out = m_dir.File("old.rdp");
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced under its name" : "renamed away");
        Write(in, std::string(64 * 1024, 'r'));
        plat::MappedFile view = plat::MappedFile::Open(in, 0, false);
        ASSERT_TRUE(view);
        std::string told;
        const int status = testsupport::RunInChildTelling(
            [&](std::string& text) {
                plat::SetParallelThreadLimit(1);
                rlimit was {};
                if (::getrlimit(RLIMIT_NOFILE, &was) != 0)
                    return 4;
                rlimit low = was;
                low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 1024);
                if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
                    return 4;
                // Every descriptor below the limit taken.
                std::vector<int> taken;
                for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
                    taken.push_back(fd);
                ConversionJob job;
                job.AddInput(in, view.Data());
                job.AddOutput(out, ConversionJob::OutputKind::Plain);
                for (const int fd : taken)
                    ::close(fd);
                ::setrlimit(RLIMIT_NOFILE, &was);
                std::filesystem::rename(in, moved);
                if (replaced)
                    Write(in, std::string(64 * 1024, 'n'));
                if (job.Open()) {
                    text = "opened";
                    return 1;
                }
                text = job.Error();
                return job.FailureKind() == ConversionJob::Failure::Input && job.FailedPath() == in ? 0 : 3;
            },
            told, 60);
        EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << status << " " << told;
        EXPECT_EQ(told, "File \"" + in + "\": " + std::strerror(EMFILE) + ".");
        EXPECT_EQ(Read(out), "old output");
        view.Reset();
        std::filesystem::remove(moved);
        std::filesystem::remove(in);
    }
}

// A source on a FUSE file system changed from below it, as another machine changes a
// shared folder: no event reaches the job, and writes to it are not taken as heard.
// Written over in place with its modification time set back, its length and times but
// the change time are as the job saw them: the job, reading it through its own
// descriptor or through a view bound before it, is refused with the source and
// "changed while it was read", as it is for a change of its mode, which may hide such
// a write; a read from below commits. (On a local disk, with a watch, a change of
// metadata alone commits: OnlyAChangeOfAnInputsBytesSinceOpenIsRefusedAtTheCommit.)
TEST_F(ConversionJobTest, AWriteFromBelowAFuseMountWithItsTimeSetBackIsRefused)
{
    const std::string root = m_dir.File("root");
    std::filesystem::create_directory(root);
    testsupport::FuseFolder fuse(root, m_dir.File("mount"));
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    struct Change {
        const char* what;
        void (*act)(const std::string& below);
        bool refused;
    };
    const Change changes[] = {
        {"nothing", [](const std::string&) {}, false},
        {"read from below", [](const std::string& below) { (void)Read(below); }, false},
        {"written over in place from below, its times set back",
         [](const std::string& below) { RewriteWithTimesSetBack(below); }, true},
        {"its mode changed from below", [](const std::string& below) { ::chmod(below.c_str(), 0600); }, true},
    };
    for (const InputWay way : {InputWay::Opened, InputWay::Viewed}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.what) + ", " + InputWayName(way));
            const std::string below = root + "/in.raw", in = fuse.Path() + "/in.raw", out = m_dir.File("old.rdp");
            Write(below, "input bytes");
            Write(out, "old output");
            testsupport::Age(below);
            ConversionJob job;
            plat::MappedFile view;
            AddInputTheWay(job, in, way, view);
            job.AddOutput(out, ConversionJob::OutputKind::Plain);
            ASSERT_TRUE(job.Open()) << job.Error();
            EXPECT_FALSE(job.WritesHeard(0));
            WriteAll(job, 0, "new output");
            c.act(below);
            if (!c.refused) {
                EXPECT_TRUE(job.Commit()) << job.Error();
                EXPECT_EQ(Read(out), "new output");
                continue;
            }
            EXPECT_FALSE(job.Commit());
            EXPECT_EQ(job.FailedPath(), in);
            EXPECT_EQ(job.Error(), "File \"" + in + "\": " + kChangedWhileReadReason + ".");
            EXPECT_EQ(Read(out), "old output");
        }
    }
}

// At a limit of one inotify instance (a user namespace of its own, in a child), jobs
// at once on one source and on another all hear writes: the process's one instance
// serves every job, each watch of a file counted. A change of the source's mode
// commits the first job, whose end leaves the second's watch in place; a write with
// its times set back, heard, refuses the second with the source and "changed while it
// was read"; the job of the other file, which nothing wrote, commits.
TEST_F(ConversionJobTest, JobsAtOnceShareTheProcesssWatchesOfTheirFiles)
{
    const std::string in = m_dir.File("in.raw"), other = m_dir.File("other.raw");
    const std::string outs[] = {m_dir.File("a.rdp"), m_dir.File("b.rdp"), m_dir.File("c.rdp")};
    Write(in, "input bytes");
    Write(other, "other bytes");
    testsupport::Age(in);
    testsupport::Age(other);
    for (const std::string& out : outs)
        Write(out, "old output");
    std::string told;
    const int status = testsupport::RunInChildTelling(
        [&](std::string& text) {
            plat::SetParallelThreadLimit(1);
            if (!LimitInotifyInstances(1, text))
                return 77;
            ConversionJob jobs[3];
            const std::string sources[] = {in, in, other};
            for (int j = 0; j < 3; ++j) {
                jobs[j].AddInput(sources[j]);
                jobs[j].AddOutput(outs[j], ConversionJob::OutputKind::Plain);
            }
            // Opened and committed on threads of their own, as jobs run; on stacks of
            // their own mapping, since this child of a fork must not reuse an id of a
            // thread its parent ran.
            const auto onThread = [](const std::function<void()>& fn) {
                plat::OwnStackThread thread;
                std::function<void()> body = fn;
                if (thread.Start(
                        [](void* f) -> void* {
                            (*static_cast<std::function<void()>*>(f))();
                            return nullptr;
                        },
                        &body) != 0)
                    std::_Exit(3);
                thread.Join();
            };
            for (int j = 0; j < 3; ++j)
                onThread([&, j] {
                    if (!jobs[j].Open())
                        text += "job " + std::to_string(j) + " not opened: " + jobs[j].Error() + "; ";
                    else if (!jobs[j].WritesHeard(0))
                        text += "job " + std::to_string(j) + " hears no write; ";
                    else
                        WriteAll(jobs[j], 0, "new output");
                });
            if (!text.empty())
                return 1;
            ::chmod(in.c_str(), 0600);
            onThread([&] {
                if (!jobs[0].Commit())
                    text += "job 0 not committed: " + jobs[0].Error() + "; ";
            });
            RewriteWithTimesSetBack(in);
            onThread([&] {
                if (jobs[1].Commit())
                    text += "job 1 committed; ";
                else if (jobs[1].Error() != "File \"" + in + "\": " + kChangedWhileReadReason + ".")
                    text += "job 1 told \"" + jobs[1].Error() + "\"; ";
                if (!jobs[2].Commit())
                    text += "job 2 not committed: " + jobs[2].Error() + "; ";
            });
            return text.empty() ? 0 : 1;
        },
        told, 60);
    if (testsupport::ExitedWith(status, 77)) {
        std::printf("skipped: %s\n", told.c_str());
        return;
    }
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << status << " " << told;
    EXPECT_EQ(Read(outs[0]), "new output");
    EXPECT_EQ(Read(outs[1]), "old output");
    EXPECT_EQ(Read(outs[2]), "new output");
}
