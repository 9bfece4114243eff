// The fault cases of WriterFaults.h: other hosts, namespaces, disks and later saves.

#include "WriterFaults.h"
#include "WriterFaultSteps.h"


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
#include "NoThreadToSpare.h"
#include "PidNamespace.h"
#include "ReadOnlyFolder.h"
#include "StateFolderFiles.h"
#include "Watchdog.h"
#include "platform/files/FileSteps.h"
#include "platform/files/LockReach.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/TempRegistry.h"
#include "platform/files/WriterLock.h"
#include "platform/files/WriterTestHooks.h"
#include "platform/threads/ParallelFor.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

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
                          id = OtherId(id);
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
    if (!TurnsFresh(lock))
        std::_Exit(kNotRefreshed);
    if (StartThroughFuse() == std::nullopt)
        std::_Exit(kStartFailed);
}

}  // namespace

// Defined here, where the starts elsewhere and their exit codes are.
void WriterFaults::StartsAtEachStepLeaveTheWriter(const std::vector<std::pair<std::string, int>>& steps,
                                                  const std::string& starts, const char* didNotRun,
                                                  const std::function<void(std::size_t step)>& arrange)
{
    for (std::size_t step = 1; step <= steps.size(); ++step) {
        // A start waits for the list while the writer holds it; through a mount, where
        // the list's lock does not reach, a start then is a race of two lists, not of files.
        if (steps[step - 1].first == "temporaries-list-write")
            continue;
        SCOPED_TRACE(starts + " at " + StepTrace(steps, step));
        PutOld();
        const ChildRun run = RunChild([&] { arrange(step); }, nullptr);
        EXPECT_FALSE(ExitedWith(run.status, kStartFailed)) << didNotRun;
        EXPECT_TRUE(ExitedWith(run.status, kReportedWritten))
            << "the writer did not write its files: wait status " << run.status << " " << run.error;
        Check(true);
    }
}

bool WriterFaults::KilledAtStepAndStartedOnAnotherDevice(LoopDisk& disk, std::size_t step)
{
    PutOld();
    const int status = RunKilledAtStep(step);
    if (!disk.BackOnAnotherDevice())
        return false;
    plat::RemoveOrphanedTemporaries();
    Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
    return true;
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
        StartsAtEachStepLeaveTheWriter(steps,
                                       std::string(where == Elsewhere::Machine ? "another machine"
                                                   : where == Elsewhere::SameMachineId
                                                       ? "a machine with the same machine id"
                                                       : "another namespace") +
                                           " starts",
                                       "the start elsewhere did not run", [&](std::size_t step) {
                                           gStartAtStep = step;
                                           gElsewhere = where;
                                           plat::SetFileStepHook(&StartElsewhereAtStep);
                                       });
    }
}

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
    noMachine.boot = sameMachineId.boot = OtherId(here.boot);
    const std::pair<const char*, plat::HostId> starts[] = {
        {"a machine without a machine id", noMachine},
        {"a machine with the same machine id", sameMachineId},
    };
    for (const auto& [what, host] : starts) {
        StartsAtEachStepLeaveTheWriter(steps, std::string(what) + " starts through the mount",
                                       "the start through the mount did not run", [&](std::size_t step) {
                                           gStartAtStep = step;
                                           gFuseHost = host;
                                           plat::SetFileStepHook(&StartThroughFuseAtStep);
                                       });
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
    start.boot = OtherId(here.boot);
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
            if (!KilledAtStepAndStartedOnAnotherDevice(disk, step))
                return std::string("the disk did not come back on another device");
        }
        return std::string(HasFailure() ? "failures above" : "");
    });
    if (!told)
        GTEST_SKIP() << "no loop disk can be made here";
    EXPECT_EQ(*told, "");
}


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
    earlier.boot = OtherId(here.boot);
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
    other.machine = OtherId(here.machine, 'a');
    other.boot = OtherId(here.boot);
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
    other.machine = OtherId(here.machine, 'a');
    other.boot = OtherId(here.boot);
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

namespace {

// A writer of another machine held between its check of its journal and the step it
// checked for, while a start of this machine (gFuseHost) through the FUSE mount
// (gFuseState), where its lock shows free, takes it for gone and settles its set: the
// start runs until it is about to remove the set's temporaries, then the writer takes
// its step, then the start ends. gHeldAt counts down the checked points.
std::size_t gHeldAt = 0;
pid_t gStart = -1;
// The start's ends of two pipes (it tells it is about to remove the temporaries, and
// hears the writer's step taken) and the writer's.
int gStartReached = -1, gStartHears = -1, gWriterTells = -1;

void StartWaitsForTheWritersStep(std::string_view step, int)
{
    if (step != "settle-temporaries")
        return;
    char c = 1;
    if (::write(gStartReached, &c, 1) != 1)
        std::_Exit(3);
    ssize_t n = 0;
    while ((n = ::read(gStartHears, &c, 1)) < 0 && errno == EINTR) {
    }
}

void WriterHeldInItsStep(std::string_view step, int)
{
    if (step == "step-taken") {
        if (gStart <= 0)
            return;
        char c = 1;
        const bool told = ::write(gWriterTells, &c, 1) == 1;
        int status = 0;
        while (::waitpid(gStart, &status, 0) < 0 && errno == EINTR) {
        }
        gStart = -1;
        if (!told || !ExitedWith(status, 0))
            std::_Exit(kStartFailed);
        return;
    }
    {
        std::lock_guard lock(gStepsLock);
        if (--gHeldAt != 0)
            return;
    }
    if (Journals().empty())
        std::_Exit(kStartFailed);
    AgeFiles(plat::SuiteStateFolder(), kDaysAgo);
    int reached[2], hears[2];
    if (::pipe(reached) != 0 || ::pipe(hears) != 0)
        std::_Exit(kStartFailed);
    gStart = ::fork();
    if (gStart == 0) {
        ::alarm(60);
        ::close(reached[0]);
        ::close(hears[1]);
        gStartReached = reached[1];
        gStartHears = hears[0];
        plat::SetCheckedStepHook(nullptr);
        plat::SetFileStepHook(&StartWaitsForTheWritersStep);
        ::setenv("XDG_STATE_HOME", gFuseState.c_str(), 1);
        plat::SetHostForTest(&gFuseHost);
        plat::SetLocksMayNotReachForTest(nullptr);
        plat::RemoveOrphanedTemporaries();
        std::_Exit(Journals().empty() ? 0 : 1);
    }
    ::close(reached[1]);
    ::close(hears[0]);
    gWriterTells = hears[1];
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(reached[0], &c, 1)) < 0 && errno == EINTR) {
    }
    ::close(reached[0]);
    if (gStart < 0 || n != 1)
        std::_Exit(kStartFailed);  // the start ended without settling the set
}

// In a writer of another machine, at the step counted down to: its files aged by days,
// and a start of this machine through the FUSE mount, which takes it for gone.
void StartThroughFuseAtAgedStep(std::string_view, int)
{
    {
        std::lock_guard lock(gStepsLock);
        if (--gStartAtStep != 0)
            return;
    }
    AgeFiles(plat::SuiteStateFolder(), kDaysAgo);
    if (StartThroughFuse() == std::nullopt)
        std::_Exit(kStartFailed);
}

// The points of a run over old files where the writer found its journal its own, before
// each step of its set (counted from 1).
std::vector<std::pair<std::string, int>> gChecked;

void RecordChecked(std::string_view step, int index)
{
    if (step != "step-taken")
        gChecked.emplace_back(std::string(step), index);
}

}  // namespace

TEST_P(WriterFaults, AStateFolderOnFuseWhoseStartSettlesAWriterInTheMiddleOfAStepLeavesNoMixedSet)
{
    // A writer of another machine, its lock silent for days, held between its check of
    // its journal and each step of its set (a pin, a kept name, a rename, the clean-up),
    // while a start of this machine through a FUSE mount of the state folder takes it
    // for gone and settles the set: the held step lands just before that start removes
    // the set's temporaries. And one held at the step where each temporary was made,
    // whose temporary that start removes. On ext4, and on exFAT and NTFS sticks through
    // FUSE. The files are all old or all new, nothing is left beside them, and the
    // writer reports them written only where they all are, else that another start
    // settled them.
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    PutOld();
    gChecked.clear();
    const plat::FileStepHook before = plat::SetCheckedStepHook(&RecordChecked);
    EXPECT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
    plat::SetCheckedStepHook(before);
    const std::vector<std::pair<std::string, int>> checked = gChecked;
    TempDir mounts;
    FuseFolder fuse(m_state.Path(), mounts.File("state"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    gFuseState = fuse.Path();
    gFuseHost = here;
    plat::HostId other = here;
    other.machine = OtherId(here.machine, 'a');
    other.boot = OtherId(here.boot);
    const auto heldWriter = [&](const std::function<void()>& arrange) {
        return RunChild(
            [&] {
                plat::SetHostForTest(&other);
                arrange();
            },
            nullptr);
    };
    const auto expectSettled = [&](const ChildRun& run) {
        EXPECT_FALSE(ExitedWith(run.status, kStartFailed)) << "the start through the mount did not settle the set";
        const bool written = ExitedWith(run.status, kReportedWritten);
        EXPECT_TRUE(written || ExitedWith(run.status, kReportedNot)) << "wait status " << run.status;
        if (!written && !run.error.empty()) {
            EXPECT_NE(run.error.find("settled by another start"), std::string::npos) << run.error;
        }
        Check(written);
        EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
    };
    for (const DiskKind kind : {DiskKind::Ext4, DiskKind::Exfat, DiskKind::Ntfs}) {
        SCOPED_TRACE(DiskKindName(kind));
        const std::optional<std::string> told = OnLoopDisk(
            m_dir.Path(),
            [&](LoopDisk&) {
                plat::SetParallelThreadLimit(1);  // the pool's threads stay behind in the parent
                for (std::size_t point = 1; point <= checked.size(); ++point) {
                    SCOPED_TRACE("held after its check before \"" + checked[point - 1].first + "\" " +
                                 std::to_string(checked[point - 1].second));
                    PutOld();
                    expectSettled(heldWriter([&] {
                        gHeldAt = point;
                        plat::SetCheckedStepHook(&WriterHeldInItsStep);
                    }));
                }
                for (std::size_t step = 1; step <= steps.size(); ++step) {
                    if (steps[step - 1].first != "temporary-created")
                        continue;
                    SCOPED_TRACE("its temporary removed at " + StepTrace(steps, step));
                    PutOld();
                    expectSettled(heldWriter([&] {
                        gStartAtStep = step;
                        plat::SetFileStepHook(&StartThroughFuseAtAgedStep);
                    }));
                }
                return std::string(HasFailure() ? "failures above" : "");
            },
            900, "", kind);
        if (!told) {
            std::printf("[ SKIPPED  ] %s: no %s disk can be mounted here\n", GetParam().name, DiskKindName(kind));
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

namespace {

// A writer that can start no thread (gNoThread holds it so), let go for a moment at the
// step counted down to: its files in its state folder are aged by days, the lock it
// keeps (if any) must turn fresh again, and a start of this machine (gFuseHost) runs
// through the FUSE mount (gFuseState), where that lock shows free. Then it is held
// again.
const NoThreadToSpare* gNoThread = nullptr;

void UnthreadedWriterStartsThroughFuseAtStep(std::string_view, int)
{
    bool now = false;
    {
        std::lock_guard lock(gStepsLock);
        now = --gStartAtStep == 0;
    }
    if (!now)
        return;
    if (!gNoThread->Leave())
        std::_Exit(kStartFailed);
    const std::string folder = plat::SuiteStateFolder();
    const std::string lock = plat::RememberedWriterLock(folder);
    AgeFiles(folder, kDaysAgo);
    if (!lock.empty() && !TurnsFresh(folder + "/writer." + lock))
        std::_Exit(kNotRefreshed);
    if (StartThroughFuse() == std::nullopt || !gNoThread->Enter())
        std::_Exit(kStartFailed);
}

}  // namespace

TEST_P(WriterFaults, AStateFolderOnFuseAndAWriterWithNoThreadToSpareChangeNothingUnderIt)
{
    // A writer of another machine at its thread or pids limit cannot start the thread
    // that keeps its lock file fresh, and a start through a FUSE mount of the state
    // folder, where its lock shows free, would take it for gone once that file is
    // silent. At its first step with files to lose, its files are aged by days and such
    // a start runs. It keeps no lock it cannot keep fresh: it saves where a start judges
    // it by its ids alone (one file), else it fails before it changes anything and says
    // so, naming its lock file and the reason.
    const NoThreadToSpare noThread;
    if (!noThread.Ready())
        GTEST_SKIP() << noThread.Why();
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun();
    ASSERT_FALSE(HasFailure());
    std::size_t step = 1;
    while (step < steps.size() && !HasFilesToLose(steps[step - 1].first))
        ++step;
    TempDir mounts;
    FuseFolder fuse(m_state.Path(), mounts.File("state"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    gFuseState = fuse.Path();
    gFuseHost = here;
    gNoThread = &noThread;
    plat::HostId other = here;
    other.machine = OtherId(here.machine, 'a');
    other.boot = OtherId(here.boot);
    SCOPED_TRACE("the start at " + StepTrace(steps, step));
    PutOld();
    // What it tells: its error, and the boxes it shows.
    std::string told;
    const int status = RunInChildTelling(
        [&](std::string& text) {
            plat::SetParallelThreadLimit(1);
            plat::SetHostForTest(&other);
            plat::SetLockRefreshForTest(20);
            gStartAtStep = step;
            plat::SetFileStepHook(&UnthreadedWriterStartsThroughFuseAtStep);
            if (!noThread.Enter())
                return kStartFailed;
            const bool written = GetParam().run(m_inputs, m_output, nullptr, &text);
            for (const plat::MessageBoxCall& box : m_boxes.Calls())
                text += "\n" + box.text;
            return written ? kReportedWritten : kReportedNot;
        },
        told, 120);
    EXPECT_FALSE(ExitedWith(status, kNotRefreshed)) << "the writer kept a lock it did not refresh";
    EXPECT_FALSE(ExitedWith(status, kStartFailed)) << "the writer could not be held, or the start did not run";
    const bool written = ExitedWith(status, kReportedWritten);
    EXPECT_TRUE(written || ExitedWith(status, kReportedNot)) << "wait status " << status;
    // A writer that tells its user in a box, or in its error, names the lock and why.
    if (ExitedWith(status, kReportedNot) && !told.empty())
        CheckError(told, m_state.Path() + "/Tolvek/writer.", EAGAIN);
    Check(written);
    EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set's journal stays";
}

}  // namespace testsupport
