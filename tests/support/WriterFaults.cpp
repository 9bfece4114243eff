// The fault cases of WriterFaults.h, for every writer a program instantiates them with.

#include "WriterFaults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "ChildProcess.h"
#include "FuseFolder.h"
#include "LoopDisk.h"
#include "PidNamespace.h"
#include "ReadOnlyFolder.h"
#include "StateFolderFiles.h"
#include "Watchdog.h"
#include "platform/files/FileSteps.h"
#include "platform/files/TempRegistry.h"
#include "platform/files/WriterTestHooks.h"
#include "platform/threads/ParallelFor.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool ReportPoint::Reached()
{
    ++m_reports;
    if (m_fault == Fault::None || m_at <= 0 || m_reports < m_at)
        return false;
    if (m_fault == Fault::Kill)
        ::raise(SIGKILL);
    return true;
}

void PrintTo(const FaultWriter& writer, std::ostream* out)
{
    *out << writer.name;
}

namespace {

// The steps of a clean run, recorded by its hook; and the step a child is killed at.
std::mutex gStepsLock;
std::vector<std::pair<std::string, int>> gSteps;
std::size_t gKillAtStep = 0;

void RecordStep(std::string_view step, int index)
{
    std::lock_guard lock(gStepsLock);
    gSteps.emplace_back(std::string(step), index);
}

void KillAtStep(std::string_view, int)
{
    std::lock_guard lock(gStepsLock);
    if (--gKillAtStep == 0)
        ::raise(SIGKILL);
}

// A start of a program of the suite elsewhere: on another machine (a start that takes
// itself for one), on a machine cloned with the same machine id, or in another
// process-id namespace of this one.
enum class Elsewhere { Machine, SameMachineId, Namespace };
Elsewhere gElsewhere = Elsewhere::Machine;
std::size_t gStartAtStep = 0;
// The exit code of a writer whose start elsewhere failed.
constexpr int kStartFailed = 12;

// Runs that start, in a process of its own, and waits for its end; whether it ran.
bool StartElsewhere(Elsewhere where)
{
    const auto start = [] {
        plat::SetFileStepHook(nullptr);  // the writer's, not this start's
        plat::RemoveOrphanedTemporaries();
        return 0;
    };
    if (where == Elsewhere::Namespace)
        return RunInPidNamespace(start, 0, nullptr) == std::optional<int>(0);
    return ExitedWith(RunInChild([&] {
                          plat::HostId other = plat::ThisHost();
                          std::string& id = where == Elsewhere::Machine ? other.machine : other.boot;
                          id = id == std::string(32, 'e') ? std::string(32, 'f') : std::string(32, 'e');
                          plat::SetHostForTest(&other);
                          return start();
                      }),
                      0);
}

// In a writer: the start elsewhere comes at the step counted down to.
void StartElsewhereAtStep(std::string_view, int)
{
    bool now = false;
    {
        std::lock_guard lock(gStepsLock);
        now = --gStartAtStep == 0;
    }
    if (now && !StartElsewhere(gElsewhere))
        std::_Exit(kStartFailed);
}

// In a child: SIGKILL after microseconds, whatever the process is doing then.
void KillAfter(std::int64_t microseconds)
{
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        std::_Exit(3);
    itimerspec when{};
    when.it_value.tv_sec = time_t(microseconds / 1000000);
    when.it_value.tv_nsec = long(microseconds % 1000000) * 1000 + 1;
    if (::timer_settime(timer, 0, &when, nullptr) != 0)
        std::_Exit(3);
}

// "step <n> of <count>, "<name>" <index>", for a trace.
std::string StepTrace(const std::vector<std::pair<std::string, int>>& steps, std::size_t step)
{
    return "step " + std::to_string(step) + " of " + std::to_string(steps.size()) + ", \"" + steps[step - 1].first +
           "\" " + std::to_string(steps[step - 1].second);
}

// The outputs of a writer whose last output's name a folder takes between its renames,
// and the file that receives the inode numbers of its new files and temporaries then.
std::vector<std::string> gTakenOutputs;
std::string gInodesFile;
int gTakenAt = 0;

void FolderAtLastRename(std::string_view step, int index)
{
    if (step != "commit-rename" || index != gTakenAt)
        return;
    std::ofstream notes(gInodesFile);
    const std::string folder = fs::path(gTakenOutputs.front()).parent_path().string();
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            notes << st.st_ino << "\n";
    }
    notes.close();
    const std::string& taken = gTakenOutputs.back();
    if (::unlink(taken.c_str()) != 0 || ::mkdir(taken.c_str(), 0755) != 0)
        std::_Exit(5);
}

}  // namespace

void WriterFaults::SetUp()
{
    const FaultWriter& w = GetParam();
    m_inputs = w.make(m_dir.Path());
    for (const std::string& in : m_inputs)
        m_inputBytes.push_back(ReadAll(in));
    m_output = m_dir.File("out");
    m_outputs = w.outputs(m_output);
    // The whole new files, and the reports of a clean run.
    ReportPoint clean;
    std::string error;
    ASSERT_TRUE(w.run(m_inputs, m_output, &clean, &error)) << "a clean run: " << error;
    if (w.uncancellable)
        ASSERT_EQ(clean.Reports(), 0) << "a writer that runs to its end at once";
    else
        ASSERT_GE(clean.Reports(), 1) << "a writer that never reports cannot be cancelled";
    m_reports = clean.Reports();
    for (const std::string& out : m_outputs) {
        ASSERT_TRUE(fs::exists(out)) << out;
        m_newBytes.push_back(ReadAll(out));
    }
    if (w.readBack)
        w.readBack(m_outputs);
    m_clean = Listing();
}

void WriterFaults::PutOld()
{
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        ::chmod(m_outputs[i].c_str(), 0644);
        WriteAll(m_outputs[i], "old file " + std::to_string(i) + "\n");
    }
}

void WriterFaults::Check(std::optional<bool> reported, bool temporariesAllowed)
{
    int olds = 0, news = 0;
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        const std::string bytes = ReadAll(m_outputs[i]);
        const bool isOld = bytes == "old file " + std::to_string(i) + "\n";
        const bool isNew = bytes == m_newBytes[i];
        EXPECT_TRUE(isOld || isNew) << m_outputs[i] << " is neither the old file nor the whole new one ("
                                    << bytes.size() << " bytes)";
        olds += isOld;
        news += isNew;
    }
    EXPECT_TRUE(olds == int(m_outputs.size()) || news == int(m_outputs.size()))
        << olds << " old and " << news << " new of " << m_outputs.size() << " outputs";
    if (reported) {
        EXPECT_EQ(*reported, news == int(m_outputs.size())) << "the reported outcome is not the one on disk";
    }
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        EXPECT_EQ(ReadAll(m_inputs[i]), m_inputBytes[i]) << m_inputs[i];
    if (!temporariesAllowed) {
        EXPECT_EQ(Listing(), m_clean);
    }
}

void WriterFaults::CheckError(const std::string& error, const std::string& file, int reason) const
{
    EXPECT_NE(error.find(file), std::string::npos) << "the error names no file: " << error;
    if (reason != 0) {
        EXPECT_NE(error.find(std::strerror(reason)), std::string::npos)
            << "the error does not say \"" << std::strerror(reason) << "\": " << error;
    }
}

std::vector<std::string> WriterFaults::Listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int WriterFaults::RunKilledAtStep(std::size_t step)
{
    return RunKilled([step] {
        gKillAtStep = step;
        plat::SetFileStepHook(&KillAtStep);
    });
}

int WriterFaults::RunKilled(const std::function<void()>& arm, ReportPoint* point)
{
    const int status = RunChild(arm, point).status;
    if (WIFEXITED(status))
        EXPECT_EQ(WEXITSTATUS(status), kReportedWritten) << "a run that was not killed";
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return status;
}

WriterFaults::ChildRun WriterFaults::RunChild(const std::function<void()>& before, ReportPoint* point)
{
    ChildRun run;
    run.status = RunInChildTelling(
        [&](std::string& error) {
            plat::SetParallelThreadLimit(1);
            before();
            return GetParam().run(m_inputs, m_output, point, &error) ? kReportedWritten : kReportedNot;
        },
        run.error, 60);
    return run;
}

TEST_P(WriterFaults, ACancelAtEveryReportKeepsTheOldFilesOrReportsTheNewOnes)
{
    if (GetParam().uncancellable)
        GTEST_SKIP() << "runs to its end at once: nothing cancels it";
    for (int at = 1; at <= m_reports; ++at) {
        SCOPED_TRACE("cancel at report " + std::to_string(at) + " of " + std::to_string(m_reports));
        PutOld();
        ReportPoint point(ReportPoint::Fault::Cancel, at);
        Check(GetParam().run(m_inputs, m_output, &point, nullptr));
    }
}

TEST_P(WriterFaults, AKillAtTheFirstOrARandomReportKeepsTheOldFilesOrTheWholeNewOnes)
{
    if (GetParam().uncancellable)
        GTEST_SKIP() << "reports nothing: killed at its steps and at a random moment instead";
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (const int at : {1, std::uniform_int_distribution<int>(1, m_reports)(rng)}) {
        SCOPED_TRACE("kill at report " + std::to_string(at) + " of " + std::to_string(m_reports) + ", seed " +
                     std::to_string(seed));
        PutOld();
        ReportPoint point(ReportPoint::Fault::Kill, at);
        // With one thread a writer may report less often than the clean run did.
        const int status = RunKilled([] {}, &point);
        Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt, true);
        // The next run replaces the files and takes the killed one's temporaries along.
        ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
        Check(true);
    }
}

std::vector<std::pair<std::string, int>> WriterFaults::StepsOfARun(std::int64_t* microseconds)
{
    PutOld();
    gSteps.clear();
    const plat::FileStepHook before = plat::SetFileStepHook(&RecordStep);
    const auto start = std::chrono::steady_clock::now();
    const bool written = GetParam().run(m_inputs, m_output, nullptr, nullptr);
    if (microseconds != nullptr)
        *microseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    plat::SetFileStepHook(before);
    EXPECT_TRUE(written);
    Check(true);
    return gSteps;
}

TEST_P(WriterFaults, AKillAtEveryStepOrAtARandomMomentIsSettledByTheNextStart)
{
    // The steps of a run that replaces old files, and its time.
    std::int64_t runMicroseconds = 0;
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun(&runMicroseconds);
    ASSERT_FALSE(HasFailure());
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    // Each step, then moments anywhere in a run.
    constexpr std::size_t kMoments = 3;
    for (std::size_t step = 1; step <= steps.size() + kMoments; ++step) {
        const bool atStep = step <= steps.size();
        const std::int64_t moment =
            std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(runMicroseconds, 1))(rng);
        SCOPED_TRACE(atStep ? "kill at " + StepTrace(steps, step)
                            : "kill after " + std::to_string(moment) + " us of a run of " +
                                  std::to_string(runMicroseconds) + " us, seed " + std::to_string(seed));
        PutOld();
        const int status = RunKilled([&] {
            if (atStep) {
                gKillAtStep = step;
                plat::SetFileStepHook(&KillAtStep);
            } else {
                KillAfter(moment);
            }
        });
        // The next start of a program of the suite finishes or undoes what the killed
        // one left, and removes its temporaries.
        plat::RemoveOrphanedTemporaries();
        Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
    }
    // And the writer replaces its files again.
    ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
    Check(true);
}

TEST_P(WriterFaults, AnOutputThatIsAnInputIsRefusedByAnyName)
{
    struct InFolder {
        explicit InFolder(const std::string& folder) : back(fs::current_path()) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(back); }
        fs::path back;
    } inFolder(m_dir.Path());
    for (const std::string& input : m_inputs) {
        const std::string name = fs::path(input).filename().string();
        const std::string symbolic = m_dir.File("symbolic-" + name), hard = m_dir.File("hard-" + name);
        ASSERT_EQ(::symlink(input.c_str(), symbolic.c_str()), 0);
        ASSERT_EQ(::link(input.c_str(), hard.c_str()), 0);
        std::vector<std::string> expected = m_clean;
        for (const std::string& link : {symbolic, hard})
            expected.push_back(fs::path(link).filename().string());
        std::sort(expected.begin(), expected.end());
        for (const std::string& spelling : {input, "./" + name, symbolic, hard}) {
            SCOPED_TRACE(spelling);
            PutOld();
            const std::size_t boxes = m_boxes.Calls().size();
            std::string error;
            EXPECT_FALSE(GetParam().run(m_inputs, spelling, nullptr, &error)) << "an output over its own input";
            for (std::size_t i = 0; i < m_inputs.size(); ++i)
                EXPECT_EQ(ReadAll(m_inputs[i]), m_inputBytes[i]) << m_inputs[i];
            EXPECT_EQ(Listing(), expected) << "nothing made beside the files";
            // A writer that tells its user in a box, or in its error, names the file.
            for (std::size_t b = boxes; b < m_boxes.Calls().size(); ++b)
                EXPECT_NE(m_boxes.Calls()[b].text.find(spelling), std::string::npos) << m_boxes.Calls()[b].text;
            if (!error.empty())
                CheckError(error, spelling);
        }
        fs::remove(symbolic);
        fs::remove(hard);
    }
}

TEST_P(WriterFaults, AFolderAFifoOrADeviceGivenAsTheFileIsRefusedAndStays)
{
    // A writer that opened a FIFO would wait for a reader for ever.
    Watchdog watchdog("a writer given a folder, a FIFO or a device", std::chrono::seconds(60));
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        mode_t type;
        int reason;
    };
    TempDir elsewhere;
    const Case cases[] = {
        // The error names the file as given, not where the link leads.
        {"a link to a FIFO elsewhere",
         [&](const std::string& p) {
             ASSERT_EQ(::mkfifo(elsewhere.File("pipe").c_str(), 0644), 0);
             ASSERT_EQ(::symlink(elsewhere.File("pipe").c_str(), p.c_str()), 0);
         },
         S_IFIFO, 0},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, S_IFDIR, EISDIR},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, S_IFIFO, 0},
        // A null device of its own where the system lets this user make one: a writer
        // that went wrong could replace it, never the system's.
        {"a null device",
         [](const std::string& p) {
             if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0);
             }
         },
         S_IFCHR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutOld();
        fs::remove(m_output);
        c.make(m_output);
        std::string error;
        EXPECT_FALSE(GetParam().run(m_inputs, m_output, nullptr, &error));
        struct stat st {};
        ASSERT_EQ(::stat(m_output.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << "it is no longer " << c.what;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_TRUE(fs::is_empty(m_output));
        }
        if (!error.empty())
            CheckError(error, m_output, c.reason);
        // The other outputs are old or new as the named one is: it is neither.
        for (std::size_t i = 1; i < m_outputs.size(); ++i)
            EXPECT_EQ(ReadAll(m_outputs[i]), "old file " + std::to_string(i) + "\n") << m_outputs[i];
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            EXPECT_EQ(ReadAll(m_inputs[i]), m_inputBytes[i]) << m_inputs[i];
        EXPECT_EQ(Listing(), m_clean) << "nothing made beside the files";
        fs::remove(m_output);
    }
    // Named as it is, where the writer writes that one file only and this user could
    // not replace it anyway.
    if (m_outputs.size() == 1 && ::access("/dev", W_OK) != 0) {
        std::string error;
        EXPECT_FALSE(GetParam().run(m_inputs, "/dev/null", nullptr, &error));
        struct stat st {};
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
        if (!error.empty())
            CheckError(error, "/dev/null");
    }
    ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
    Check(true);
}

TEST_P(WriterFaults, AWriteProtectedTargetOrReadOnlyFolderKeepsTheOldFiles)
{
    {
        SCOPED_TRACE("the last output write-protected");
        PutOld();
        ASSERT_EQ(::chmod(m_outputs.back().c_str(), 0444), 0);
        std::string error;
        EXPECT_FALSE(GetParam().run(m_inputs, m_output, nullptr, &error));
        ::chmod(m_outputs.back().c_str(), 0644);
        Check(false);
        if (!error.empty())
            CheckError(error, m_outputs.back(), EACCES);
    }
    {
        // The superuser writes into it all the same: then the files are whole.
        SCOPED_TRACE("a folder without write permission");
        PutOld();
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0555), 0);
        std::string error;
        const bool reported = GetParam().run(m_inputs, m_output, nullptr, &error);
        ::chmod(m_dir.Path().c_str(), 0755);
        Check(reported);
        if (!reported && !error.empty())
            CheckError(error, m_output, EACCES);
    }
    {
        SCOPED_TRACE("a read-only file system");
        PutOld();
        const std::optional<std::string> reported = OnReadOnlyFolder(m_dir.Path(), [&] {
            plat::SetParallelThreadLimit(1);
            std::string error;
            return GetParam().run(m_inputs, m_output, nullptr, &error) ? std::string("written")
                                                                        : "not written: " + error;
        });
        if (!reported)
            GTEST_SKIP() << "the system makes no mount namespace here";
        EXPECT_EQ(reported->substr(0, 13), "not written: ") << *reported;
        Check(false);
        if (reported->size() > 13)
            CheckError(reported->substr(13), m_output, EROFS);
    }
}

TEST_P(WriterFaults, AFullDiskKeepsTheOldFilesOrWritesTheWholeNewOnes)
{
    std::int64_t largest = 0;
    for (const std::string& bytes : m_newBytes)
        largest = std::max<std::int64_t>(largest, std::int64_t(bytes.size()));
    for (const std::int64_t limit : {std::int64_t(0), largest / 2, largest - 1, largest, largest + 1, largest * 4}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes, the largest output " +
                     std::to_string(largest));
        PutOld();
        const ChildRun run = RunChild(
            [limit] {
                const rlimit size{rlim_t(limit), rlim_t(limit)};
                ::setrlimit(RLIMIT_FSIZE, &size);
            },
            nullptr);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        ASSERT_TRUE(WEXITSTATUS(run.status) == kReportedWritten || WEXITSTATUS(run.status) == kReportedNot)
            << run.status;
        Check(WEXITSTATUS(run.status) == kReportedWritten);
        if (limit < largest) {
            EXPECT_EQ(WEXITSTATUS(run.status), kReportedNot) << "a file larger than the disk takes";
        }
        if (WEXITSTATUS(run.status) == kReportedNot && !run.error.empty()) {
            const bool namesOne = std::any_of(m_outputs.begin(), m_outputs.end(), [&](const std::string& out) {
                return run.error.find(out) != std::string::npos;
            });
            EXPECT_TRUE(namesOne) << "the error names no output: " << run.error;
            CheckError(run.error, "", EFBIG);
        }
    }
}

TEST_P(WriterFaults, AStartOfAnotherHostOrNamespaceWhileAWriterIsBusyLeavesItsFiles)
{
    // The state folder is shared by every machine that mounts the same home, and by
    // containers given it: a start there, at any step of the replacement, must leave a
    // living writer's temporaries and its half-done renames alone.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    std::vector<Elsewhere> places = {Elsewhere::Machine, Elsewhere::SameMachineId};
    std::string why;
    if (RunInPidNamespace([] { return 0; }, 0, &why))
        places.push_back(Elsewhere::Namespace);
    else
        std::printf("[ SKIPPED  ] a start in another process-id namespace: %s\n", why.c_str());
    for (const Elsewhere where : places) {
        for (std::size_t step = 1; step <= steps.size(); ++step) {
            // A start waits for the list while the writer holds it.
            if (steps[step - 1].first == "temporaries-list-write")
                continue;
            SCOPED_TRACE(std::string(where == Elsewhere::Machine         ? "another machine"
                                     : where == Elsewhere::SameMachineId ? "a machine with the same machine id"
                                                                         : "another namespace") +
                         " starts at " + StepTrace(steps, step));
            PutOld();
            const ChildRun run = RunChild(
                [&] {
                    gStartAtStep = step;
                    gElsewhere = where;
                    plat::SetFileStepHook(&StartElsewhereAtStep);
                },
                nullptr);
            EXPECT_FALSE(ExitedWith(run.status, kStartFailed)) << "the start elsewhere did not run";
            EXPECT_TRUE(ExitedWith(run.status, kReportedWritten))
                << "the writer did not write its files: wait status " << run.status << " " << run.error;
            Check(true);
        }
    }
}

namespace {

// A start of another machine that sees the state folder through a FUSE mount (gFuseState),
// where the writer's lock, taken on the folder itself, shows free: as on a network
// home whose locks do not reach other machines. gFuseHost is the start's host.
std::string gFuseState;
plat::HostId gFuseHost;

void StartThroughFuseAtStep(std::string_view, int)
{
    bool now = false;
    {
        std::lock_guard lock(gStepsLock);
        now = --gStartAtStep == 0;
    }
    if (now && !ExitedWith(RunInChild([] {
                               plat::SetFileStepHook(nullptr);
                               ::setenv("XDG_STATE_HOME", gFuseState.c_str(), 1);
                               plat::SetHostForTest(&gFuseHost);
                               plat::RemoveOrphanedTemporaries();
                               return 0;
                           }),
                           0))
        std::_Exit(kStartFailed);
}

}  // namespace

TEST_P(WriterFaults, AStartOfAnotherMachineWhoseLocksDoNotReachTheWriterLeavesItsFiles)
{
    // A state folder on a network or FUSE file system shows another machine's held
    // lock as free: a start there, at any step of the replacement, must leave a living
    // writer's files alone unless its ids show the writer's own host.
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    TempDir mounts;
    FuseFolder fuse(m_state.Path(), mounts.File("state"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    gFuseState = fuse.Path();
    plat::HostId noMachine = here, sameMachineId = here;
    noMachine.machine.clear();
    noMachine.boot = sameMachineId.boot = here.boot == std::string(32, 'e') ? std::string(32, 'f') : std::string(32, 'e');
    const std::pair<const char*, plat::HostId> starts[] = {
        {"a machine without a machine id", noMachine},
        {"a machine with the same machine id", sameMachineId},
    };
    for (const auto& [what, host] : starts) {
        for (std::size_t step = 1; step <= steps.size(); ++step) {
            // The list's lock does not reach through the mount either: a start there
            // while the writer replaces the list is a race of two lists, not of files.
            if (steps[step - 1].first == "temporaries-list-write")
                continue;
            SCOPED_TRACE(std::string(what) + " starts through the mount at " + StepTrace(steps, step));
            PutOld();
            const ChildRun run = RunChild(
                [&] {
                    gStartAtStep = step;
                    gFuseHost = host;
                    plat::SetFileStepHook(&StartThroughFuseAtStep);
                },
                nullptr);
            EXPECT_FALSE(ExitedWith(run.status, kStartFailed)) << "the start through the mount did not run";
            EXPECT_TRUE(ExitedWith(run.status, kReportedWritten))
                << "the writer did not write its files: wait status " << run.status << " " << run.error;
            Check(true);
        }
    }
}

TEST_P(WriterFaults, TheTargetsFolderMissingAtTheNextStartIsSettledByALaterOne)
{
    // A kill at each step; the next start finds the files' folder gone (its disk not
    // mounted) and must leave what it cannot see for a start that finds it back.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    const std::string away = m_dir.Path() + ".away";
    for (std::size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("kill at " + StepTrace(steps, step));
        PutOld();
        const int status = RunKilledAtStep(step);
        fs::rename(m_dir.Path(), away);
        plat::RemoveOrphanedTemporaries();
        fs::rename(away, m_dir.Path());
        plat::RemoveOrphanedTemporaries();
        Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST_P(WriterFaults, NoRoomForTheJournalFailsASetCleanlyAndLeavesOneFileAlone)
{
    // Without a journal a kill between the renames would leave a set mixed for good:
    // a writer of several files fails before any rename, naming a file and the reason,
    // with the old files kept and no temporary left. One file needs no journal and is
    // saved all the same.
    const bool several = m_outputs.size() > 1;
    struct Case {
        const char* what;
        bool full;  // else the state folder cannot be made
        int reason;
    };
    for (const Case& c : {Case{"the state folder cannot be made", false, ENOTDIR},
                          Case{"the state folder full", true, ENOSPC}}) {
        SCOPED_TRACE(c.what);
        PutOld();
        const auto run = [&] {
            plat::SetParallelThreadLimit(1);
            std::string error;
            return GetParam().run(m_inputs, m_output, nullptr, &error) ? std::string("written")
                                                                        : "not written: " + error;
        };
        std::optional<std::string> told;
        if (c.full) {
            told = OnFullFolder(m_state.Path(), "", run);
            if (!told) {
                std::printf("[ SKIPPED  ] %s: the system makes no mount namespace here\n", c.what);
                continue;
            }
        } else {
            const std::string file = m_state.Path() + "/file";
            WriteAll(file, "not a folder");
            const ChildRun child = RunChild([&] { ::setenv("XDG_STATE_HOME", file.c_str(), 1); }, nullptr);
            fs::remove(file);
            ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
            told = WEXITSTATUS(child.status) == kReportedWritten ? "written" : "not written: " + child.error;
        }
        const bool written = *told == "written";
        EXPECT_EQ(written, !several) << *told;
        Check(written);
        if (!written && told->rfind("not written: ", 0) == 0 && told->size() > 13) {
            const std::string error = told->substr(13);
            const bool namesOne = std::any_of(m_outputs.begin(), m_outputs.end(), [&](const std::string& out) {
                return error.find(out) != std::string::npos;
            });
            EXPECT_TRUE(namesOne) << "the error names no output: " << error;
            CheckError(error, "", c.reason);
        }
    }
}

}  // namespace testsupport

namespace testsupport {

TEST_P(WriterFaults, AWriterKilledWhoseIdsSayNothingIsSettledByTheNextStart)
{
    // A writer in a process-id namespace of its own (a sandboxed instance), and one of
    // a machine without a machine id whose next start comes after a boot: their ids
    // tell a start nothing, their free lock tells it they are gone. Killed at each step,
    // what they left is settled by the next start.
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    enum class Way { OwnNamespace, NoMachineIdLaterBoot };
    std::vector<Way> ways = {Way::NoMachineIdLaterBoot};
    std::string why;
    if (RunInPidNamespace([] { return 0; }, 0, &why))
        ways.push_back(Way::OwnNamespace);
    else
        std::printf("[ SKIPPED  ] a writer in a process-id namespace of its own: %s\n", why.c_str());
    plat::HostId writer = here, start = here;
    writer.machine.clear();
    start.machine.clear();
    start.boot = here.boot == std::string(32, 'e') ? std::string(32, 'f') : std::string(32, 'e');
    for (const Way way : ways) {
        for (std::size_t step = 1; step <= steps.size(); ++step) {
            SCOPED_TRACE(std::string(way == Way::OwnNamespace ? "a namespace of its own" : "no machine id, a later boot") +
                         ", kill at " + StepTrace(steps, step));
            PutOld();
            bool written = false;
            if (way == Way::OwnNamespace) {
                const std::optional<int> code = RunInPidNamespace(
                    [&] {
                        plat::SetParallelThreadLimit(1);
                        gKillAtStep = step;
                        plat::SetFileStepHook(&KillAtStep);
                        return GetParam().run(m_inputs, m_output, nullptr, nullptr) ? kReportedWritten : kReportedNot;
                    },
                    DeadProcessId(), nullptr);
                ASSERT_TRUE(code == 128 + SIGKILL || code == kReportedWritten) << code.value_or(-1);
                written = code == kReportedWritten;
            } else {
                const int status = RunKilled([&] {
                    plat::SetHostForTest(&writer);
                    gKillAtStep = step;
                    plat::SetFileStepHook(&KillAtStep);
                });
                written = WIFEXITED(status);
                plat::SetHostForTest(&start);
            }
            plat::RemoveOrphanedTemporaries();
            plat::SetHostForTest(nullptr);
            Check(written ? std::optional<bool>(true) : std::nullopt);
        }
    }
}

TEST_P(WriterFaults, ALaterSaveInTheSameFolderAfterAFailedSetIsKept)
{
    // A folder takes the last output's name between the renames: the set fails, the
    // old files stay (one kept aside, as the error says), and its journal waits. The
    // user removes the folder and saves again in the same folder, until the file
    // system gives a new file an inode number the failed set's files had. The next
    // start keeps every file of that save; the first save settled the failed set before
    // it took the names (the kept old file back at its name, then replaced by the
    // save), so nothing of the set is left.
    if (m_outputs.size() < 2) {
        std::printf("[   NOTE   ] %s writes one file: one rename, no set and no journal to keep\n", GetParam().name);
        return;
    }
    TempDir notes;
    gTakenOutputs = m_outputs;
    gTakenAt = int(m_outputs.size()) - 1;
    gInodesFile = notes.File("inodes");
    PutOld();
    const ChildRun failed = RunChild([] { plat::SetFileStepHook(&FolderAtLastRename); }, nullptr);
    ASSERT_TRUE(ExitedWith(failed.status, kReportedNot)) << failed.status << " " << failed.error;
    if (!failed.error.empty())
        CheckError(failed.error, m_outputs.back(), EISDIR);
    std::set<ino_t> freed;
    {
        std::ifstream in(gInodesFile);
        for (ino_t ino = 0; in >> ino;)
            freed.insert(ino);
    }
    ASSERT_FALSE(freed.empty());
    fs::remove(m_outputs.back());
    const std::vector<std::string> kept = [&] {
        std::vector<std::string> names;
        for (const std::string& name : Listing())
            if (name.ends_with(".old"))
                names.push_back(name);
        return names;
    }();
    EXPECT_EQ(kept.size(), 1u) << "the old file kept aside";

    bool reused = false;
    for (int attempt = 0; attempt < 30 && !reused; ++attempt) {
        ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
        for (const std::string& out : m_outputs) {
            struct stat st {};
            reused = reused || (::stat(out.c_str(), &st) == 0 && freed.count(st.st_ino) != 0);
        }
    }
    if (!reused)
        std::printf("[   NOTE   ] the file system gave no freed inode number again\n");
    plat::RemoveOrphanedTemporaries();
    Check(true);
    EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
}

TEST_P(WriterFaults, TheDiskBackWithAnotherDeviceNumberIsSettledByTheNextStart)
{
    // The outputs' disk, taken away after a kill at each step and plugged in again,
    // comes back with another device number: the next start knows the writer's files
    // by their file system and settles them.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    const std::optional<std::string> told = OnLoopDisk(m_dir.Path(), [&](LoopDisk& disk) {
        for (std::size_t step = 1; step <= steps.size(); ++step) {
            SCOPED_TRACE("kill at " + StepTrace(steps, step));
            PutOld();
            const int status = RunKilledAtStep(step);
            if (!disk.BackOnAnotherDevice())
                return std::string("the disk did not come back on another device");
            plat::RemoveOrphanedTemporaries();
            Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
        }
        return std::string(HasFailure() ? "failures above" : "");
    });
    if (!told)
        GTEST_SKIP() << "no loop disk can be made here";
    EXPECT_EQ(*told, "");
}

}  // namespace testsupport

namespace testsupport {

namespace {

// The steps of a set's renames in a run ("commit-..."), counted from 1; for a writer
// of one file, which commits without a set, its last step.
std::vector<std::size_t> StepsOfTheSet(const std::vector<std::pair<std::string, int>>& steps)
{
    std::vector<std::size_t> picked;
    for (std::size_t step = 1; step <= steps.size(); ++step)
        if (steps[step - 1].first.rfind("commit-", 0) == 0)
            picked.push_back(step);
    if (picked.empty() && !steps.empty())
        picked.push_back(steps.size());
    return picked;
}

// The inode numbers of the regular files in folder.
std::set<ino_t> InodesIn(const std::string& folder)
{
    std::set<ino_t> inodes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            inodes.insert(st.st_ino);
    }
    return inodes;
}

// The inode number of the new file of each output a writer killed in folder left:
// its temporary's while it has one, else the output's own (0: none).
std::vector<ino_t> NewFilesOf(const std::string& folder, const Files& outputs)
{
    std::vector<ino_t> inodes;
    for (const std::string& out : outputs) {
        const std::string head = "." + fs::path(out).filename().string() + ".";
        std::string file = out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(head, 0) == 0 && name.size() > head.size() &&
                std::isdigit(static_cast<unsigned char>(name[head.size()])) && name.ends_with(".part"))
                file = entry.path().string();
        }
        struct stat st {};
        inodes.push_back(::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0);
    }
    return inodes;
}

constexpr const char* kBirthTimes = "the loop disk gives birth times";

// In a writer: the folder gFolderReadOnly turns read-only at the step counted down to.
std::string gFolderReadOnly;
constexpr int kNoMountNamespace = 13;

void ReadOnlyAtStep(std::string_view, int)
{
    bool now = false;
    {
        std::lock_guard lock(gStepsLock);
        now = --gKillAtStep == 0;
    }
    if (now && !readonly_detail::BindReadOnly(gFolderReadOnly))
        std::_Exit(kNoMountNamespace);
}

}  // namespace

TEST_P(WriterFaults, AFileSystemWithoutBirthTimesKeepsALaterSave)
{
    // On ext4 with 128-byte inodes a file is told by its inode number alone, which the
    // next file made in the folder takes back. A kill at each step of the set; the user
    // saves again, until an output has an inode number the killed writer's files had;
    // the next start keeps that save whole. Only old files kept aside (their names
    // taken by the save) may stay beside it.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    const std::optional<std::string> told = OnLoopDisk(
        m_dir.Path(),
        [&](LoopDisk&) {
            if (GivesBirthTimes(m_dir.Path()))
                return std::string(kBirthTimes);
            plat::SetParallelThreadLimit(1);  // the pool's threads stay behind in the parent
            for (const std::size_t step : StepsOfTheSet(steps)) {
                SCOPED_TRACE("kill at " + StepTrace(steps, step));
                PutOld();
                RunKilledAtStep(step);
                const std::set<ino_t> noted = InodesIn(m_dir.Path());
                bool reused = false;
                for (int attempt = 0; attempt < 4 && !reused; ++attempt) {
                    EXPECT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr)) << "the later save";
                    for (const std::string& out : m_outputs) {
                        struct stat st {};
                        reused = reused || (::stat(out.c_str(), &st) == 0 && noted.count(st.st_ino) != 0);
                    }
                }
                plat::RemoveOrphanedTemporaries();
                Check(true, true);
                for (const std::string& name : Listing()) {
                    if (std::binary_search(m_clean.begin(), m_clean.end(), name))
                        continue;
                    const std::string bytes = ReadAll(m_dir.File(name));
                    bool old = false;
                    for (std::size_t i = 0; i < m_outputs.size(); ++i)
                        old = old || bytes == "old file " + std::to_string(i) + "\n";
                    EXPECT_TRUE(name.ends_with(".old") && old) << "left beside the outputs: " << name;
                    fs::remove(m_dir.File(name));
                }
            }
            return std::string(HasFailure() ? "failures above" : "");
        },
        400, "-I 128");
    if (!told)
        GTEST_SKIP() << "no loop disk can be made here";
    if (*told == kBirthTimes)
        GTEST_SKIP() << "mkfs.ext4 -I 128 made a file system with birth times";
    EXPECT_EQ(*told, "");
}

TEST_P(WriterFaults, TheSetsFilesRemovedByHandAndTheFolderSavedIntoAgain)
{
    // A kill at each step of the set; the user removes every file of it by hand, hidden
    // ones included, and saves again into the same folder until an output has an inode
    // number the killed writer's files had. The next start keeps the save and leaves
    // nothing beside it. Where it can be made, on a file system without birth times.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    const auto walk = [&] {
        for (const std::size_t step : StepsOfTheSet(steps)) {
            SCOPED_TRACE("kill at " + StepTrace(steps, step));
            PutOld();
            RunKilledAtStep(step);
            const std::vector<ino_t> made = NewFilesOf(m_dir.Path(), m_outputs);
            for (const std::string& name : Listing())
                if (std::find(m_inputs.begin(), m_inputs.end(), m_dir.File(name)) == m_inputs.end())
                    fs::remove(m_dir.File(name));
            // Saved again until some outputs, not all, have the number the killed
            // writer's new file for them had.
            bool reused = false;
            for (int attempt = 0; attempt < 8 && !reused; ++attempt) {
                EXPECT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr)) << "the later save";
                std::size_t matches = 0;
                for (std::size_t i = 0; i < m_outputs.size(); ++i) {
                    struct stat st {};
                    matches += ::stat(m_outputs[i].c_str(), &st) == 0 && st.st_ino == made[i];
                }
                reused = matches > 0 && matches < m_outputs.size();
            }
            plat::RemoveOrphanedTemporaries();
            Check(true);
            EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
        }
        return std::string(HasFailure() ? "failures above" : "");
    };
    std::optional<std::string> told = OnLoopDisk(
        m_dir.Path(),
        [&](LoopDisk&) {
            if (GivesBirthTimes(m_dir.Path()))
                return std::string(kBirthTimes);
            plat::SetParallelThreadLimit(1);  // the pool's threads stay behind in the parent
            return walk();
        },
        400, "-I 128");
    if (!told || *told == kBirthTimes) {
        std::printf("[   NOTE   ] %s: no file system without birth times here; the folder as it is\n",
                    GetParam().name);
        told = walk();
    }
    EXPECT_EQ(*told, "");
}

TEST_P(WriterFaults, AFolderReadOnlyInTheMiddleOfASetLeavesNothingOnceWritable)
{
    // The outputs' folder turns read-only in the middle of the replacement (as ext4
    // remounts itself after an error): after the first rename of a set, or once the
    // temporary of a single file is made. The writer fails naming the reason; once the
    // folder is writable again, the next start leaves the old files and nothing beside.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    std::size_t at = 0;
    for (std::size_t step = 1; step <= steps.size(); ++step) {
        if (steps[step - 1] == std::pair<std::string, int>("commit-rename", 1))
            at = step;
        if (at == 0 && steps[step - 1].first == "temporary-created")
            at = step;
    }
    ASSERT_NE(at, 0u) << "no step to turn the folder read-only at";
    SCOPED_TRACE("read-only at " + StepTrace(steps, at));
    PutOld();
    gFolderReadOnly = m_dir.Path();
    const ChildRun run = RunChild(
        [at] {
            if (!readonly_detail::EnterMountNamespace())
                std::_Exit(kNoMountNamespace);
            gKillAtStep = at;
            plat::SetFileStepHook(&ReadOnlyAtStep);
        },
        nullptr);
    if (ExitedWith(run.status, kNoMountNamespace))
        GTEST_SKIP() << "the system makes no mount namespace here";
    EXPECT_TRUE(ExitedWith(run.status, kReportedNot)) << "wait status " << run.status << " " << run.error;
    if (!run.error.empty()) {
        const bool namesOne = std::any_of(m_outputs.begin(), m_outputs.end(), [&](const std::string& out) {
            return run.error.find(out) != std::string::npos;
        });
        EXPECT_TRUE(namesOne) << "the error names no output: " << run.error;
        CheckError(run.error, "", EROFS);
    }
    plat::RemoveOrphanedTemporaries();
    Check(false);
}

}  // namespace testsupport

namespace testsupport {

namespace {

// The steps a stick's cases kill at: the first, and each of the set's (for a writer of
// one file, its last): where a set is mixed, or its old files are kept aside.
std::vector<std::size_t> SampledSteps(const std::vector<std::pair<std::string, int>>& steps)
{
    std::vector<std::size_t> picked = StepsOfTheSet(steps);
    if (!steps.empty() && std::find(picked.begin(), picked.end(), std::size_t(1)) == picked.end())
        picked.insert(picked.begin(), 1);
    return picked;
}

// The step of a set between its renames (its second rename), else its last step.
std::size_t MiddleOfTheSet(const std::vector<std::pair<std::string, int>>& steps)
{
    for (std::size_t step = 1; step <= steps.size(); ++step)
        if (steps[step - 1] == std::pair<std::string, int>("commit-rename", 1))
            return step;
    return steps.size();
}

constexpr long long kDaysAgo = 2 * 24 * 3600;
static_assert(kDaysAgo > plat::kWriterSilenceSeconds);

// Whether a writer stopped at step has files a start could wrongly remove or settle:
// a temporary just made, or a set's.
bool HasFilesToLose(const std::string& step)
{
    return step == "temporary-created" || step.rfind("commit-", 0) == 0;
}

// Puts the times of every file in folder back by seconds: a writer that stopped then.
void AgeFiles(const std::string& folder, long long seconds)
{
    const timespec then{std::time(nullptr) - seconds, 0}, times[2] = {then, then};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// XDG_STATE_HOME at path for the object's life.
class StateAt final {
public:
    explicit StateAt(const std::string& path) : m_old(std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "")
    {
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateAt() { ::setenv("XDG_STATE_HOME", m_old.c_str(), 1); }
    StateAt(const StateAt&) = delete;
    StateAt& operator=(const StateAt&) = delete;

private:
    std::string m_old;
};

// In a living writer of another machine: at the step counted down to, its files in
// its state folder are aged by days (it has run that long), its lock's refresher
// marks it alive again, and a start of this machine (gFuseHost) runs through the FUSE
// mount (gFuseState), where its lock shows free.
constexpr int kNotRefreshed = 14;

// A start of this machine (gFuseHost) through the FUSE mount (gFuseState), the
// mount's locks judged by its file system, in a process of its own: whether it left
// journals in the state folder, or nothing where it did not run.
std::optional<bool> StartThroughFuse()
{
    const int status = RunInChild([] {
        plat::SetFileStepHook(nullptr);
        ::setenv("XDG_STATE_HOME", gFuseState.c_str(), 1);
        plat::SetHostForTest(&gFuseHost);
        plat::SetLocksMayNotReachForTest(nullptr);
        plat::RemoveOrphanedTemporaries();
        return Journals().empty() ? 0 : 1;
    });
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? std::optional<bool>(WEXITSTATUS(status) == 1)
                                                          : std::nullopt;
}

void AgedWriterStartsThroughFuseAtStep(std::string_view, int)
{
    bool now = false;
    {
        std::lock_guard lock(gStepsLock);
        now = --gStartAtStep == 0;
    }
    if (!now)
        return;
    const std::string folder = plat::SuiteStateFolder();
    const std::string lock = folder + "/writer." + plat::WriterLock();
    AgeFiles(folder, kDaysAgo);
    bool fresh = false;
    for (int wait = 0; wait < 500 && !fresh; ++wait) {
        struct stat st {};
        fresh = ::stat(lock.c_str(), &st) == 0 && st.st_mtime > std::time(nullptr) - 60;
        if (!fresh)
            ::usleep(20000);
    }
    if (!fresh)
        std::_Exit(kNotRefreshed);
    if (StartThroughFuse() == std::nullopt)
        std::_Exit(kStartFailed);
}

}  // namespace

TEST_P(WriterFaults, AStickThroughFuseSettlesEveryKilledSet)
{
    // The outputs' folder is an exFAT or an NTFS stick, mounted through FUSE from an
    // image on a loop device: no birth times, a file system id of 0, new device numbers
    // at each mount, and on exFAT no hard links (no pins) and new inode numbers. A kill
    // at the first step and at each step of the set is settled by the next start on the
    // same mount; a kill between the renames and after them, by the next start once the
    // stick is back on another loop device; and a kill between the renames whose files
    // the user then removed by hand leaves the next save whole and no journal. Steps
    // before the set are the ones the other kill cases walk; here they are sampled.
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    const std::size_t middle = MiddleOfTheSet(steps);
    for (const DiskKind kind : {DiskKind::Exfat, DiskKind::Ntfs}) {
        SCOPED_TRACE(DiskKindName(kind));
        const std::optional<std::string> told = OnLoopDisk(
            m_dir.Path(),
            [&](LoopDisk& disk) {
                plat::SetParallelThreadLimit(1);  // the pool's threads stay behind in the parent
                for (const std::size_t step : SampledSteps(steps)) {
                    SCOPED_TRACE("the same mount, kill at " + StepTrace(steps, step));
                    PutOld();
                    const int status = RunKilledAtStep(step);
                    plat::RemoveOrphanedTemporaries();
                    Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
                    EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
                }
                for (const std::size_t step : {middle, steps.size()}) {
                    SCOPED_TRACE("back on another loop device, kill at " + StepTrace(steps, step));
                    PutOld();
                    const int status = RunKilledAtStep(step);
                    if (!disk.BackOnAnotherDevice())
                        return std::string("the disk did not come back on another device");
                    plat::RemoveOrphanedTemporaries();
                    Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
                    EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
                }
                {
                    SCOPED_TRACE("removed by hand, kill at " + StepTrace(steps, middle));
                    PutOld();
                    RunKilledAtStep(middle);
                    for (const std::string& name : Listing())
                        if (std::find(m_inputs.begin(), m_inputs.end(), m_dir.File(name)) == m_inputs.end())
                            fs::remove(m_dir.File(name));
                    EXPECT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr)) << "the later save";
                    plat::RemoveOrphanedTemporaries();
                    Check(true);
                    EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
                }
                return std::string(HasFailure() ? "failures above" : "");
            },
            400, "", kind);
        if (!told) {
            std::printf("[ SKIPPED  ] %s: no %s stick can be mounted through FUSE here\n", GetParam().name,
                        DiskKindName(kind));
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

namespace {

// In a writer: at the set's last rename (gTakenAt), the last output's temporary goes
// and the folder gFolderReadOnly turns read-only, so that the set fails with none of
// its temporaries left and its first old files not put back.
void LastTemporaryGoneAndReadOnly(std::string_view step, int index)
{
    if (step != "commit-rename" || index != gTakenAt)
        return;
    const std::string head = "." + fs::path(gTakenOutputs.back()).filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(gFolderReadOnly)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(head, 0) == 0 && name.size() > head.size() &&
            std::isdigit(static_cast<unsigned char>(name[head.size()])) && name.ends_with(".part"))
            fs::remove(entry.path());
    }
    if (!readonly_detail::BindReadOnly(gFolderReadOnly))
        std::_Exit(kNoMountNamespace);
}

}  // namespace

TEST_P(WriterFaults, AFailedSetWhoseFolderTurnedReadOnlyGoesBackOnceWritable)
{
    // At the set's last rename its temporary is gone and the folder turns read-only (as
    // ext4 remounts itself after an error): the set fails, its renamed outputs cannot
    // get their old files back, and no temporary is left. Starts while the folder is
    // read-only keep every old file kept aside; the first start once it is writable puts
    // them all back and leaves nothing beside them.
    if (m_outputs.size() < 2) {
        std::printf("[   NOTE   ] %s writes one file: one rename, no set to go back\n", GetParam().name);
        return;
    }
    gTakenOutputs = m_outputs;
    gTakenAt = int(m_outputs.size()) - 1;
    gFolderReadOnly = m_dir.Path();
    const std::optional<std::string> told = readonly_detail::OnPreparedMounts(
        [] { return readonly_detail::EnterMountNamespace(); },
        [&] {
            PutOld();
            const ChildRun run = RunChild([] { plat::SetFileStepHook(&LastTemporaryGoneAndReadOnly); }, nullptr);
            if (ExitedWith(run.status, kNoMountNamespace))
                return std::string("no read-only bind mount");
            EXPECT_TRUE(ExitedWith(run.status, kReportedNot)) << "wait status " << run.status << " " << run.error;
            std::map<std::string, std::string> kept;
            for (const std::string& name : Listing())
                if (name.ends_with(".old"))
                    kept[name] = ReadAll(m_dir.File(name));
            EXPECT_EQ(kept.size(), m_outputs.size()) << "every output's old file kept aside";
            for (int start = 0; start < 2; ++start) {
                plat::RemoveOrphanedTemporaries();
                for (const auto& [name, bytes] : kept)
                    EXPECT_EQ(ReadAll(m_dir.File(name)), bytes) << "a start while read-only did not keep " << name;
            }
            if (::umount(m_dir.Path().c_str()) != 0)
                return std::string("the folder did not become writable again");
            plat::RemoveOrphanedTemporaries();
            Check(false);
            EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
            return std::string(HasFailure() ? "failures above" : "");
        },
        120);
    if (!told || *told == "no read-only bind mount")
        GTEST_SKIP() << "the system makes no mount namespace here";
    EXPECT_EQ(*told, "");
}

TEST_P(WriterFaults, AStateFolderOnFuseSettlesAWriterKilledInASandboxOrBeforeABoot)
{
    // The state folder on a FUSE file system (bindfs and the like), whose locks may not
    // reach other machines. A writer in a process-id namespace of its own (a sandboxed
    // instance) killed at each step where it has files is settled by the next start: one
    // kernel's locks reach all its processes. A writer of this machine's earlier boot (a crash, then a
    // boot) killed at each step is left while its files are fresh (it may be a clone's,
    // alive), and settled once they have been silent for days.
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    TempDir mounts;
    FuseFolder fuse(m_state.Path(), mounts.File("state"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    const StateAt state(fuse.Path());
    ASSERT_TRUE(plat::LocksMayNotReach(fuse.Path()));
    enum class Way { EarlierBoot, Sandbox };
    std::vector<Way> ways = {Way::EarlierBoot};
    std::string why;
    if (RunInPidNamespace([] { return 0; }, 0, &why))
        ways.push_back(Way::Sandbox);
    else
        std::printf("[ SKIPPED  ] a writer in a process-id namespace of its own: %s\n", why.c_str());
    plat::HostId earlier = here;
    earlier.boot = here.boot == std::string(32, 'e') ? std::string(32, 'f') : std::string(32, 'e');
    for (const Way way : ways) {
        for (std::size_t step = 1; step <= steps.size(); ++step) {
            // Where it has files to lose: a temporary, a set's files.
            if (!HasFilesToLose(steps[step - 1].first))
                continue;
            SCOPED_TRACE(std::string(way == Way::Sandbox ? "a sandboxed writer" : "a writer of an earlier boot") +
                         " killed at " + StepTrace(steps, step));
            PutOld();
            bool written = false;
            if (way == Way::Sandbox) {
                const std::optional<int> code = RunInPidNamespace(
                    [&] {
                        plat::SetParallelThreadLimit(1);
                        gKillAtStep = step;
                        plat::SetFileStepHook(&KillAtStep);
                        return GetParam().run(m_inputs, m_output, nullptr, nullptr) ? kReportedWritten : kReportedNot;
                    },
                    DeadProcessId(), nullptr);
                ASSERT_TRUE(code == 128 + SIGKILL || code == kReportedWritten) << code.value_or(-1);
                written = code == kReportedWritten;
            } else {
                written = WIFEXITED(RunKilled([&] {
                    plat::SetHostForTest(&earlier);
                    gKillAtStep = step;
                    plat::SetFileStepHook(&KillAtStep);
                }));
                // Its lock free, its files fresh: it may be a clone's writer, alive.
                const std::vector<std::string> files = Listing(), journals = Journals();
                plat::RemoveOrphanedTemporaries();
                EXPECT_EQ(Listing(), files) << "a writer of another boot, not silent, was settled";
                EXPECT_EQ(Journals(), journals);
                AgeFiles(plat::SuiteStateFolder(), kDaysAgo);
            }
            plat::RemoveOrphanedTemporaries();
            Check(written ? std::optional<bool>(true) : std::nullopt);
            EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
        }
    }
}

TEST_P(WriterFaults, AStateFolderOnFuseLeavesALivingWriterOfAnotherMachine)
{
    // A writer of another machine (its machine and boot ids another's) that has run for
    // days: it locks on the state folder itself, a start of this machine sees the folder
    // through a FUSE mount, where that lock shows free. Its lock file, aged by days, is
    // refreshed by its writer, so a start at each step of its set leaves its files, and it
    // writes them.
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    TempDir mounts;
    FuseFolder fuse(m_state.Path(), mounts.File("state"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    gFuseState = fuse.Path();
    gFuseHost = here;
    plat::HostId other = here;
    other.machine = here.machine == std::string(32, 'a') ? std::string(32, 'b') : std::string(32, 'a');
    other.boot = here.boot == std::string(32, 'e') ? std::string(32, 'f') : std::string(32, 'e');
    // Its machine sees the folder as on a network file system, or as on its own disk
    // (the folder is that machine's, and the start reaches it through a mount whose
    // locks stay local, as NFS with "nolock" or sshfs do).
    for (const bool ownDisk : {false, true}) {
        for (std::size_t step = 1; step <= steps.size(); ++step) {
            // Where it holds a lock and has files to lose; the list's lock does not reach
            // through the mount, so not while it writes the list.
            if (!HasFilesToLose(steps[step - 1].first))
                continue;
            SCOPED_TRACE(std::string(ownDisk ? "the folder on the writer's own disk" : "the folder unreached") +
                         ", a start through the mount at " + StepTrace(steps, step));
            PutOld();
            const ChildRun run = RunChild(
                [&] {
                    plat::SetHostForTest(&other);
                    const bool mayNotReach = true;
                    if (!ownDisk)
                        plat::SetLocksMayNotReachForTest(&mayNotReach);
                    plat::SetLockRefreshForTest(20);
                    gStartAtStep = step;
                    plat::SetFileStepHook(&AgedWriterStartsThroughFuseAtStep);
                },
                nullptr);
            EXPECT_FALSE(ExitedWith(run.status, kNotRefreshed)) << "the writer did not refresh its lock file";
            EXPECT_FALSE(ExitedWith(run.status, kStartFailed)) << "the start through the mount did not run";
            EXPECT_TRUE(ExitedWith(run.status, kReportedWritten))
                << "the writer did not write its files: wait status " << run.status << " " << run.error;
            Check(true);
        }
    }
}

namespace {

// In a writer of another machine held up at the step counted down to (stopped, or
// slow, for longer than a start waits): its files in its state folder are aged by
// days, and a start of this machine (gFuseHost) through the FUSE mount (gFuseState),
// where its lock shows free, takes it for gone and settles its set. Then it goes on.
void SilentWriterSettledThroughFuseAtStep(std::string_view, int)
{
    bool now = false;
    {
        std::lock_guard lock(gStepsLock);
        now = --gStartAtStep == 0;
    }
    if (!now)
        return;
    const std::vector<std::string> journals = Journals();
    AgeFiles(plat::SuiteStateFolder(), kDaysAgo);
    if (journals.empty() || StartThroughFuse() != std::optional<bool>(false))
        std::_Exit(kStartFailed);
}

}  // namespace

TEST_P(WriterFaults, AStateFolderOnFuseWhoseStartSettlesAHeldWriterLeavesItThere)
{
    // A writer of another machine, its lock silent for days, held up at each step of
    // its set; a start of this machine through a FUSE mount of the state folder, where
    // its lock shows free, takes it for gone and settles its set. The writer, going on,
    // changes nothing more: the files are all old or all new, nothing is left beside
    // them, and it reports them written only where they all are, else that another
    // start settled them.
    if (m_outputs.size() < 2) {
        std::printf("[   NOTE   ] %s writes one file: one rename, no set to settle\n", GetParam().name);
        return;
    }
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    TempDir mounts;
    FuseFolder fuse(m_state.Path(), mounts.File("state"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    gFuseState = fuse.Path();
    gFuseHost = here;
    plat::HostId other = here;
    other.machine = here.machine == std::string(32, 'a') ? std::string(32, 'b') : std::string(32, 'a');
    other.boot = here.boot == std::string(32, 'e') ? std::string(32, 'f') : std::string(32, 'e');
    for (const std::size_t step : StepsOfTheSet(steps)) {
        SCOPED_TRACE("held up at " + StepTrace(steps, step));
        PutOld();
        const ChildRun run = RunChild(
            [&] {
                plat::SetHostForTest(&other);
                gStartAtStep = step;
                plat::SetFileStepHook(&SilentWriterSettledThroughFuseAtStep);
            },
            nullptr);
        EXPECT_FALSE(ExitedWith(run.status, kStartFailed)) << "the start through the mount did not settle the set";
        const bool written = ExitedWith(run.status, kReportedWritten);
        EXPECT_TRUE(written || ExitedWith(run.status, kReportedNot)) << "wait status " << run.status;
        if (!written && !run.error.empty()) {
            EXPECT_NE(run.error.find("settled by another start"), std::string::npos) << run.error;
        }
        Check(written);
        EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
    }
}

}  // namespace testsupport
