#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "FuseFolder.h"
#include "GccFalseWarning.h"
#include "JournalForms.h"
#include "NoThreadToSpare.h"
#include "PidNamespace.h"
#include "platform/errors/Exception.h"
#include "platform/files/FileSteps.h"
#include "platform/files/RenameSet.h"
#include "platform/files/ReplacingFile.h"
#include "ScopedEnvFolder.h"
#include "StateFolderFiles.h"
#include "TempDir.h"
#include "platform/files/LockReach.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/TempRegistry.h"
#include "platform/files/WriterIdentity.h"
#include "platform/files/WriterLock.h"
#include "platform/files/WriterTestHooks.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Journals;
using testsupport::ListText;
using testsupport::Names;
using testsupport::Read;
using testsupport::TurnsFresh;

void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

}  // namespace

// A writer killed in the middle leaves its temporaries; the next start removes
// them, and keeps what a living writer still writes.
TEST(TempRegistry, TemporariesOfAKilledWriterGoAtTheNextStart)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    EXPECT_EQ(plat::TemporariesListPath(), state.Path() + "/Tolvek/temporaries");
    const std::string preview = dir.File("#preview7.rdp");
    const int status = testsupport::RunInChild([&] {
        plat::ReplacingFile out(dir.File("a.rdp"));
        out.Out().Write("half", 4);
        Touch(preview);
        plat::RecordTemporary(preview);
        ::raise(SIGKILL);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(Names(dir.Path()).size(), 2u);

    plat::ReplacingFile mine(dir.File("b.rdp"));
    EXPECT_EQ(plat::RemoveOrphanedTemporaries(), 2);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{fs::path(mine.TempPath()).filename().string()});
    const std::string list = ListText();
    EXPECT_EQ(list.rfind(std::to_string(::getpid()) + " ", 0), 0u) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
    EXPECT_NE(list.find(mine.TempPath()), std::string::npos) << list;
    // A second start finds nothing more to do.
    EXPECT_EQ(plat::RemoveOrphanedTemporaries(), 0);
    mine.Out().Write("whole", 5);
    mine.Commit();
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"b.rdp"});
    EXPECT_EQ(ListText(), "");

    // A discarded temporary is forgotten too.
    {
        plat::ReplacingFile dropped(dir.File("c.rdp"));
        EXPECT_NE(ListText(), "");
    }
    EXPECT_EQ(ListText(), "");
}

// Only regular files of this user that no living writer claims are removed.
TEST(TempRegistry, WhatIsNoLongerTheTemporaryStays)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    const std::string claimed = dir.File("#preview1.rdp"), link = dir.File("#preview2.rdp"),
                      folder = dir.File("#preview3.rdp"), gone = dir.File("#preview4.rdp"), target = dir.File("target");
    for (const std::string& path : {claimed, link, folder, gone})
        Touch(path);
    Touch(target);
    const int status = testsupport::RunInChild([&] {
        for (const std::string& path : {claimed, link, folder, gone})
            plat::RecordTemporary(path);
        return 0;
    });
    ASSERT_TRUE(testsupport::ExitedWith(status, 0));
    plat::RecordTemporary(claimed);  // this living process writes it now
    fs::remove(link);
    fs::create_symlink(target, link);
    fs::remove(folder);
    fs::create_directory(folder);
    fs::remove(gone);

    EXPECT_EQ(plat::RemoveOrphanedTemporaries(), 0);
    EXPECT_TRUE(fs::exists(claimed));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(folder));
    // Only the living writer's entry is left.
    const std::string list = ListText();
    EXPECT_EQ(list.rfind(std::to_string(::getpid()) + " ", 0), 0u) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
    plat::ForgetTemporary(claimed);
    EXPECT_EQ(ListText(), "");
}

namespace {

// Ends the process at the step named in g_killAt.
std::string g_killAt;
void KillAtStep(std::string_view step, int)
{
    if (step == g_killAt)
        ::raise(SIGKILL);
}

bool KilledBySignal(int status)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}


}  // namespace

// A kill while the list is written keeps the entries it held; a kill right after a
// temporary was made leaves it recorded. The next start removes every orphan.
TEST(TempRegistry, AKillAtAnyStepLeavesNoTemporaryUnrecorded)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::ExitedWith(testsupport::RunInChild([&] {
                                            const std::string self = std::to_string(::getpid());
                                            for (const char* name : {"a", "b"}) {
                                                // g++ 12 finds a false overlap in a literal put before a new
                                                // string (its bug 105651).
                                                GCC_FALSE_WARNING_BEGIN("-Wrestrict")
                                                const std::string path = dir.File("." + std::string(name) + ".rdp." + self + ".0.1.part");
                                                GCC_FALSE_WARNING_END
                                                Touch(path);
                                                plat::RecordTemporary(path);
                                            }
                                            return 0;
                                        }),
                                        0));
    ASSERT_EQ(Names(dir.Path()).size(), 2u);
    for (const char* step : {"temporaries-list-write", "temporary-created"}) {
        SCOPED_TRACE(step);
        g_killAt = step;
        const int status = testsupport::RunInChild([&] {
            plat::SetFileStepHook(KillAtStep);
            plat::ReplacingFile out(dir.File("c.rdp"));
            return 0;
        });
        ASSERT_TRUE(KilledBySignal(status)) << status;
    }
    // The two recorded at first, and the one the second kill left.
    EXPECT_EQ(plat::RemoveOrphanedTemporaries(), 3);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(ListText(), "");
}

// Every kind of temporary the suite makes has a name the start recognises; other
// names are never removed, whatever the list says.
TEST(TempRegistry, OnlyNamesOfTemporariesAreRemoved)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    {
        plat::ReplacingFile data(dir.File("x.rdp"));
        plat::ReplacingFile cache(dir.File("x.tmp"), plat::ReplacingFile::Regenerable);
        EXPECT_TRUE(plat::IsTemporaryName(fs::path(data.TempPath()).filename().string(), ::getpid()));
        EXPECT_TRUE(plat::IsTemporaryName(fs::path(cache.TempPath()).filename().string(), ::getpid()));
        EXPECT_FALSE(plat::IsTemporaryName(fs::path(data.TempPath()).filename().string(), ::getpid() + 1));
    }
    const long long dead = testsupport::DeadProcessId();
    const std::string pid = std::to_string(dead);
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".scene.rdp." + pid + ".0.123.part", true},
        {".scene.tmp." + pid + ".4.5.part", true},
        {".##TEMP3##.rdp." + pid + ".1.1.part", true},
        {"#preview42.rdp", true},
        {"#preview0.rdp", true},
        {"#preview42.tmp", true},
        {"#preview42.tmf", true},
        {"#preview42.txt", false},
        {"#preview.tmp", false},
        {"scene.rdp", false},
        {"thesis.txt", false},
        {".scene.rdp." + pid + ".0.123.part.bak", false},
        {".scene.rdp." + std::to_string(dead + 1) + ".0.1.part", false},  // another writer's
        {".scene.rdp." + pid + ".x.1.part", false},
        {"." + pid + ".0.1.part", false},
        {"#preview.rdp", false},
        {"#preview4x.rdp", false},
        {"#preview4.rdp.txt", false},
        {"preview4.rdp", false},
    };
    std::string list;
    for (const Case& c : cases) {
        Touch(dir.File(c.name));
        list += pid + " 0 " + dir.File(c.name) + "\n";
        EXPECT_EQ(plat::IsTemporaryName(c.name, dead), c.removed) << c.name;
    }
    // A damaged list: its entries name files that are no temporaries.
    fs::create_directories(fs::path(plat::TemporariesListPath()).parent_path());
    std::ofstream(plat::TemporariesListPath()) << list << "garbage\n" << pid << " 0 relative/#preview1.rdp\n";
    int kept = 0;
    for (const Case& c : cases)
        kept += c.removed ? 0 : 1;
    EXPECT_EQ(plat::RemoveOrphanedTemporaries(), int(std::size(cases)) - kept);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir.File(c.name)), !c.removed) << c.name;
    EXPECT_EQ(ListText(), "");
}

// A writer that has ended but is not yet reaped no longer claims its files.
TEST(TempRegistry, AnEndedWriterNotYetReapedIsGone)
{
    EXPECT_TRUE(plat::WriterAlive(::getpid(), plat::ProcessStartTime(::getpid())));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::_Exit(0);
    // Wait until the child shows as ended, without reaping it.
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(plat::WriterAlive(child, 0));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(plat::WriterAlive(child, 0));
}

namespace {

// A writer stops at the step g_pauseAt (index g_pauseIndex), says so on g_ready and
// goes on when told on g_go; or it is killed there when g_pauseKills is set.
std::string g_pauseAt;
int g_pauseIndex = 0;
bool g_pauseKills = false;
int g_ready = -1, g_go = -1;

void PauseAtStep(std::string_view step, int index)
{
    if (step != g_pauseAt || index != g_pauseIndex)
        return;
    if (g_pauseKills)
        ::raise(SIGKILL);
    char c = 1;
    if (::write(g_ready, &c, 1) != 1 || ::read(g_go, &c, 1) != 1)
        std::_Exit(4);
}

// Replaces each of paths with "new <its index>", all together, stopping at the
// step; 0 when every one was replaced.
int ReplaceFiles(const std::vector<std::string>& paths)
{
    plat::SetFileStepHook(PauseAtStep);
    return testsupport::ReplaceTogether(paths).empty() ? 0 : 1;
}

// Whether a byte comes on fd within a minute (a writer that ended says nothing).
bool Told(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, 60000) == 1 && ::read(fd, &c, 1) == 1;
}

void WriteOld(const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < paths.size(); ++i)
        std::ofstream(paths[i], std::ios::binary) << "old " << i;
}

// A writer in a child that stops (or is killed, with kills) at step, index; with
// inNamespace, in a process-id namespace of its own, with an id no process of the
// test's namespace has. ready says when it stopped; a byte on go lets it go on.
struct PausedWriter {
    pid_t pid = -1;
    int ready = -1;
    int go = -1;
};
PausedWriter StartWriter(const char* step, int index, bool kills, bool inNamespace, const std::function<int()>& body)
{
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return {};
    g_pauseAt = step;
    g_pauseIndex = index;
    g_pauseKills = kills;
    g_ready = ready[1];
    g_go = go[0];
    const long long dead = testsupport::DeadProcessId();
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::alarm(120);
        std::_Exit(inNamespace ? testsupport::RunInPidNamespace(body, pid_t(dead), nullptr).value_or(77) : body());
    }
    ::close(ready[1]);
    ::close(go[0]);
    return {writer, ready[0], go[1]};
}

}  // namespace

// A process id says nothing in another process-id namespace (a container, or another
// machine sharing the home folder): a start there leaves a living writer's temporary
// and its half-done set of renames alone, whichever side the writer is on. The writer
// inside has an id no process of the test's namespace has.
TEST(TempRegistry, AStartInAnotherPidNamespaceLeavesALivingWritersFilesAlone)
{
    std::string why;
    if (!testsupport::RunInPidNamespace([] { return 0; }, 0, &why))
        GTEST_SKIP() << why;
    struct Case {
        const char* what;
        bool writerInside;  // else the start is inside
        size_t outputs;
        const char* step;
        int index;
    };
    const Case cases[] = {
        {"a writer in a namespace with its temporary made", true, 1, "temporary-created", 0},
        {"a writer in a namespace between its renames", true, 2, "commit-rename", 1},
        {"a start in a namespace while a temporary is written", false, 1, "temporary-created", 0},
        {"a start in a namespace between a writer's renames", false, 2, "commit-rename", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        paths.resize(c.outputs);
        WriteOld(paths);
        const PausedWriter paused =
            StartWriter(c.step, c.index, false, c.writerInside, [&] { return ReplaceFiles(paths); });
        ASSERT_GE(paused.pid, 0);
        const pid_t writer = paused.pid;
        const bool stopped = Told(paused.ready);
        EXPECT_TRUE(stopped) << "the writer did not reach " << c.step;
        if (stopped) {
            if (c.writerInside) {
                EXPECT_EQ(plat::RemoveOrphanedTemporaries(), 0);
            } else {
                EXPECT_EQ(testsupport::RunInPidNamespace([] { return plat::RemoveOrphanedTemporaries(); }, 0, nullptr),
                          std::optional<int>(0));
            }
        }
        const char c1 = 1;
        EXPECT_EQ(::write(paused.go, &c1, 1), 1);
        ::close(paused.go);
        ::close(paused.ready);
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "the writer failed: wait status " << status;
        std::vector<std::string> names;
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(Read(paths[i]), "new " + std::to_string(i)) << paths[i];
            names.push_back(fs::path(paths[i]).filename().string());
        }
        EXPECT_EQ(Names(dir.Path()), names);
        EXPECT_EQ(ListText(), "");
        EXPECT_EQ(Journals(), std::vector<std::string>{});
    }
}

// A writer killed between its renames has let go of its lock: on a local file system a
// start settles what it left, whatever ids the two tell (another machine, another
// namespace, a later boot, with or without a machine id, a namespace that cannot be
// read).
TEST(TempRegistry, ADeadWritersFilesAreSettledByAStartOfItsMachine)
{
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    plat::HostId otherMachine = here, otherNamespace = here, laterBoot = here, unread = here;
    otherMachine.machine = testsupport::OtherId(here.machine, 'a');
    otherNamespace.pidNamespace = here.pidNamespace + 1;
    laterBoot.boot = testsupport::OtherId(here.boot, 'c');
    unread.boot.clear();
    unread.pidNamespace = 0;
    plat::HostId noMachine = here, noMachineLater = laterBoot;
    noMachine.machine.clear();
    noMachineLater.machine.clear();
    struct Case {
        const char* what;
        const plat::HostId* writer;  // null: its own
        const plat::HostId* start;
        bool settles;
    };
    const Case cases[] = {
        {"another machine", nullptr, &otherMachine, true},
        {"another namespace of this machine", nullptr, &otherNamespace, true},
        {"this machine after it started again", nullptr, &laterBoot, true},
        {"a machine without a machine id after it started again", &noMachine, &noMachineLater, true},
        {"a start whose namespace cannot be read", nullptr, &unread, true},
        {"this host", nullptr, &here, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        WriteOld(paths);
        // A writer killed between its renames, with a temporary of a third file.
        g_pauseAt = "commit-rename";
        g_pauseIndex = 1;
        g_pauseKills = true;
        const int status = testsupport::RunInChild([&] {
            plat::SetHostForTest(c.writer);
            plat::ReplacingFile other(dir.File("c.rdp"));
            return ReplaceFiles(paths);
        });
        ASSERT_TRUE(KilledBySignal(status)) << status;
        const std::vector<std::string> files = Names(dir.Path()), journals = Journals();
        const std::string list = ListText();
        ASSERT_EQ(journals.size(), 1u);
        ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;

        plat::SetHostForTest(c.start);
        const int removed = plat::RemoveOrphanedTemporaries();
        plat::SetHostForTest(nullptr);
        if (!c.settles) {
            EXPECT_EQ(removed, 0);
            EXPECT_EQ(Names(dir.Path()), files);
            EXPECT_EQ(Journals(), journals);
            EXPECT_EQ(ListText(), list);
            EXPECT_EQ(Read(paths[0]), "new 0");
            EXPECT_EQ(Read(paths[1]), "old 1");
            plat::SetHostForTest(c.writer);
            plat::RemoveOrphanedTemporaries();
            plat::SetHostForTest(nullptr);
        }
        EXPECT_EQ(Read(paths[0]), "old 0");
        EXPECT_EQ(Read(paths[1]), "old 1");
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        EXPECT_EQ(ListText(), "");
    }
}

// A writer holds a lock for as long as it runs, and a start settles nothing of a
// writer whose lock it cannot take, whatever its ids say: machines cloned with one
// machine id, machines without one, a writer whose namespace could not be read (its
// process id means nothing here). A writer in a namespace of its own that was killed
// has let go of its lock, and a start of this machine settles it.
TEST(TempRegistry, AStartJudgesAWriterByTheLockItHolds)
{
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    std::string why;
    const bool namespaces = testsupport::RunInPidNamespace([] { return 0; }, 0, &why).has_value();
    plat::HostId otherMachine = here, sameMachineId = here, noMachine = here, noMachineElsewhere = here;
    otherMachine.machine = testsupport::OtherId(here.machine, 'a');
    sameMachineId.boot = testsupport::OtherId(here.boot, 'c');
    noMachine.machine.clear();
    noMachineElsewhere = sameMachineId;
    noMachineElsewhere.machine.clear();
    const plat::HostId unknown;
    struct Case {
        const char* what;
        bool alive;
        bool inNamespace;            // the writer runs in a process-id namespace of its own
        const plat::HostId* writer;  // null: its own
        const plat::HostId* start;   // null: its own
    };
    const Case cases[] = {
        {"a living writer, a start of another machine", true, false, nullptr, &otherMachine},
        {"a living writer, a start of a machine with the same machine id", true, false, nullptr, &sameMachineId},
        {"a living writer without a machine id, a start of another machine without one", true, false, &noMachine,
         &noMachineElsewhere},
        {"a living writer whose namespace could not be read", true, true, &unknown, nullptr},
        {"a living writer in a namespace of its own", true, true, nullptr, nullptr},
        {"a writer killed in a namespace of its own", false, true, nullptr, nullptr},
        {"a writer killed whose namespace could not be read", false, true, &unknown, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.inNamespace && !namespaces) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.what, why.c_str());
            continue;
        }
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        WriteOld(paths);
        const PausedWriter paused = StartWriter("commit-rename", 1, !c.alive, c.inNamespace, [&] {
            plat::SetHostForTest(c.writer);
            plat::ReplacingFile other(dir.File("c.rdp"));
            return ReplaceFiles(paths);
        });
        ASSERT_GE(paused.pid, 0);
        const pid_t writer = paused.pid;
        if (c.alive) {
            ASSERT_TRUE(Told(paused.ready)) << "the writer did not reach its second rename";
        } else {
            int status = 0;
            ::waitpid(writer, &status, 0);
            ASSERT_TRUE(testsupport::ExitedWith(status, 128 + SIGKILL)) << status;
        }
        const std::vector<std::string> files = Names(dir.Path()), journals = Journals();
        const std::string list = ListText();
        ASSERT_EQ(journals.size(), 1u);
        ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;

        plat::SetHostForTest(c.start);
        plat::RemoveOrphanedTemporaries();
        plat::SetHostForTest(nullptr);
        if (c.alive) {
            EXPECT_EQ(Names(dir.Path()), files);
            EXPECT_EQ(Journals(), journals);
            EXPECT_EQ(ListText(), list);
            const char one = 1;
            EXPECT_EQ(::write(paused.go, &one, 1), 1);
            int status = 0;
            ::waitpid(writer, &status, 0);
            EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "the writer failed: wait status " << status;
            EXPECT_EQ(Read(paths[0]), "new 0");
            EXPECT_EQ(Read(paths[1]), "new 1");
        } else {
            EXPECT_EQ(Read(paths[0]), "old 0");
            EXPECT_EQ(Read(paths[1]), "old 1");
        }
        ::close(paused.go);
        ::close(paused.ready);
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        EXPECT_EQ(ListText(), "");
    }
}

// Lines of the list and journals written before hosts were recorded are this host's:
// what a writer that was killed then left is settled as before.
TEST(TempRegistry, EntriesAndJournalsWithoutAHostAreThisHosts)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    const std::string dead = std::to_string(testsupport::DeadProcessId());
    const std::string a = dir.File("a.rdp"), b = dir.File("b.rdp"), preview = dir.File("#preview3.rdp");
    // Killed after its first rename: a is new, both old files are kept aside, the
    // second new file waits as its temporary.
    const std::string tempA = dir.File(".a.rdp." + dead + ".0.1.part"), tempB = dir.File(".b.rdp." + dead + ".1.2.part");
    const std::string asideA = dir.File(".a.rdp." + dead + ".2.3.old"), asideB = dir.File(".b.rdp." + dead + ".3.4.old");
    std::ofstream(asideA, std::ios::binary) << "old 0";
    std::ofstream(a, std::ios::binary) << "new 0";
    std::ofstream(b, std::ios::binary) << "old 1";
    ASSERT_EQ(::link(b.c_str(), asideB.c_str()), 0);
    std::ofstream(tempB, std::ios::binary) << "new 1";
    Touch(preview);
    const auto idOf = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return plat::FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    };
    const std::vector<plat::RenameEntry> entries = {{tempA, a, asideA, idOf(a)}, {tempB, b, asideB, idOf(tempB)}};
    const std::string journal = journalforms::FormatAnyForm(std::stoll(dead), 0, {}, entries);
    ASSERT_EQ(journal.rfind("tolvek renames 1", 0), 0u);
    fs::create_directories(plat::SuiteStateFolder());
    std::ofstream(plat::SuiteStateFolder() + "/renames." + dead + ".0", std::ios::binary) << journal;
    std::ofstream(plat::TemporariesListPath(), std::ios::binary)
        << dead << " 0 " << tempA << "\n" << dead << " 0 " << tempB << "\n" << dead << " 0 " << preview << "\n";
    const std::vector<plat::TemporaryEntry> read = plat::ParseTemporaries(ListText());
    ASSERT_EQ(read.size(), 3u);
    EXPECT_FALSE(read[0].host.Known());
    EXPECT_EQ(plat::FormatTemporaries(read), ListText());

    EXPECT_EQ(plat::RemoveOrphanedTemporaries(), 1);
    EXPECT_EQ(Read(a), "old 0");
    EXPECT_EQ(Read(b), "old 1");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    EXPECT_EQ(ListText(), "");
}

// The host of an entry and of a journal is written and read back as it was; a line
// or journal of a host that is not known is written as before hosts were recorded.
TEST(TempRegistry, HostsAreWrittenAndReadBack)
{
    const plat::HostId here = plat::ThisHost();
    const plat::HostId host{"0123456789abcdef0123456789abcdef", "fedcba98765432100123456789abcdef", 4026531836};
    plat::HostId back;
    EXPECT_TRUE(plat::ParseHost(plat::FormatHost(host), back));
    EXPECT_EQ(back, host);
    EXPECT_TRUE(plat::ParseHost(":ab:1", back));  // a machine without a machine id
    for (const char* bad : {"", "::", "a:b", "A:b:1", "a::1", "a:b:0", "a:b:01", "a:b:1:", "a:b:x", "a b:c:1"})
        EXPECT_FALSE(plat::ParseHost(bad, back)) << bad;
    EXPECT_EQ(plat::HostTag(host).size(), 9u);
    EXPECT_NE(plat::HostTag(host), plat::HostTag(plat::HostId{host.machine, host.boot, host.pidNamespace + 1}));
    EXPECT_EQ(plat::HostTag({}), "");

    const std::vector<plat::TemporaryEntry> entries = {
        {12, 34, "/data/.a.rdp.12.0.1." + plat::HostTag(host) + ".part", host, {}},
        {13, 0, "/data/with space/#preview1.rdp", {}, {}},
        {14, 5, "/x", here, {}},
    };
    const std::string text = plat::FormatTemporaries(entries);
    EXPECT_NE(text.find("12 34 " + plat::FormatHost(host) + " /data/"), std::string::npos) << text;
    EXPECT_NE(text.find("\n13 0 /data/with space/#preview1.rdp\n"), std::string::npos) << text;
    EXPECT_EQ(plat::ParseTemporaries(text), entries);

    long long pid = 0;
    unsigned long long start = 0;
    std::vector<plat::RenameEntry> read;
    const std::string tag = plat::HostTag(host);
    const std::vector<plat::RenameEntry> set = {
        {"/d/.a.rdp.12.0.1." + tag + ".part", "/d/a.rdp", "/d/.a.rdp.12.1.2." + tag + ".old", {1, 2}},
        {"/d/.b.rdp.12.2.3." + tag + ".part", "/d/b.rdp", "/d/.b.rdp.12.3.4." + tag + ".old", {1, 3}},
    };
    const std::string journal = journalforms::FormatAnyForm(12, 34, host, set);
    ASSERT_TRUE(plat::ParseRenameJournal(journal, pid, start, back, read));
    EXPECT_EQ(pid, 12);
    EXPECT_EQ(start, 34u);
    EXPECT_EQ(back, host);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].aside, set[1].aside);
    // Names of another host's writer are none of this journal's.
    std::vector<plat::RenameEntry> foreign = set;
    foreign[0].temp = "/d/.a.rdp.12.0.1.h00000000.part";
    EXPECT_FALSE(plat::ParseRenameJournal(journalforms::FormatAnyForm(12, 34, host, foreign), pid, start, back, read));
}

// Which file systems' locks may not reach every machine that shares them, told from
// their mountinfo lines: FUSE ones, shared ones whose locks stay on one machine, mounts
// that keep their locks on one machine or cluster node, and types not known. NFS and
// SMB mounts with working locks and cluster file systems that keep locks cluster-wide
// reach.
TEST(TempRegistry, LocksMayNotReachOnFuseFileSystemsAndMountsThatKeepThemOnOneMachine)
{
    struct Case {
        long long type;
        const char* line;
        bool mayNotReach;
    };
    const Case cases[] = {
        {0xEF53, "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro", false},
        {0x58465342, "30 29 8:2 / /data rw,relatime shared:2 - xfs /dev/sda2 rw,attr2,inode64,noquota", false},
        {0x9123683E, "31 29 0:30 /@home /home rw,relatime - btrfs /dev/sda3 rw,subvol=/@home", false},
        {0x01021994, "32 29 0:31 / /tmp rw,nosuid,nodev shared:3 - tmpfs tmpfs rw,size=1g", false},
        {0x794C7630, "33 1 0:32 / / rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w", false},
        {0xEF53, "34 29 8:1 / /x rw - ext4 /dev/sda1 rw,nolock", true},
        // NFS: its server keeps the locks, unless the mount keeps them here.
        {0x6969,
         "40 29 0:40 / /home rw,relatime shared:20 - nfs4 srv:/home rw,vers=4.2,rsize=1048576,wsize=1048576,"
         "namlen=255,hard,proto=tcp,timeo=600,retrans=2,sec=sys,clientaddr=10.0.0.2,local_lock=none,addr=10.0.0.1",
         false},
        {0x6969,
         "41 29 0:41 / /lab rw,relatime - nfs srv:/lab rw,vers=3,rsize=65536,wsize=65536,namlen=255,hard,proto=tcp,"
         "timeo=600,retrans=2,sec=sys,mountaddr=10.0.0.1,mountvers=3,mountport=20048,mountproto=udp,"
         "local_lock=none,addr=10.0.0.1",
         false},
        {0x6969, "42 29 0:42 / /lab rw,relatime - nfs srv:/lab rw,vers=3,hard,proto=tcp,local_lock=flock,addr=10.0.0.1",
         false},
        {0x6969,
         "43 29 0:43 / /lab rw,relatime - nfs srv:/lab rw,vers=3,hard,nolock,proto=tcp,local_lock=all,addr=10.0.0.1",
         true},
        {0x6969, "44 29 0:44 / /lab rw,relatime - nfs4 srv:/lab rw,vers=4.1,hard,proto=tcp,local_lock=posix", true},
        {0x6969, "45 29 0:45 / /lab rw,relatime - nfs4 srv:/lab rw,vers=4.2,hard,proto=tcp,local_lock=all", true},
        // SMB: the server keeps byte-range locks, unless "nobrl" keeps them here.
        {0xFF534D42,
         "50 29 0:50 / /mnt/share rw,relatime - cifs //srv/share rw,vers=3.1.1,cache=strict,username=u,uid=1000,"
         "forceuid,gid=1000,forcegid,addr=10.0.0.1,file_mode=0755,dir_mode=0755,soft,nounix,serverino,mapposix,"
         "rsize=4194304,wsize=4194304,bsize=1048576,echo_interval=60,actimeo=1,closetimeo=1",
         false},
        {0xFE534D42, "51 29 0:51 / /mnt/share rw,relatime - smb3 //srv/share rw,vers=3.0,cache=strict,soft", false},
        {0xFF534D42, "52 29 0:52 / /mnt/share rw,relatime - cifs //srv/share rw,vers=3.0,cache=strict,nobrl,soft",
         true},
        // Cluster file systems: GFS2 keeps locks cluster-wide unless they are local to a
        // node ("localflocks", implied by "lock_nolock"); OCFS2 only on a cluster stack
        // that shares them, not on its classic one.
        {0x01161970, "60 29 253:3 / /cluster rw,relatime - gfs2 /dev/mapper/vg-gfs rw,seclabel", false},
        {0x01161970, "61 29 253:3 / /cluster rw,relatime - gfs2 /dev/mapper/vg-gfs rw,localflocks", true},
        {0x01161970, "62 29 253:3 / /cluster rw,relatime - gfs2 /dev/sdb rw,lockproto=lock_nolock,localflocks", true},
        {0x7461636F,
         "63 29 8:17 / /cluster rw,relatime - ocfs2 /dev/sdb1 rw,_netdev,heartbeat=none,nointr,data=ordered,"
         "errors=remount-ro,atime_quantum=60,cluster_stack=pcmk,coherency=full,user_xattr,acl",
         false},
        {0x7461636F,
         "64 29 8:17 / /cluster rw,relatime - ocfs2 /dev/sdb1 rw,_netdev,heartbeat=local,nointr,data=ordered,"
         "errors=remount-ro,atime_quantum=60,coherency=full,user_xattr,acl",
         true},
        {0x7461636F, "65 29 8:17 / /cluster rw,relatime - ocfs2 /dev/sdb1 rw,heartbeat=global,cluster_stack=o2cb", true},
        {0x7461636F, "66 29 8:17 / /cluster rw,relatime - ocfs2 /dev/sdb1 rw,cluster_stack=pcmk,localflocks", true},
        // FUSE, 9p and the like lock on this machine alone; a type not known may too.
        {0x65735546, "70 29 0:70 / /home/u/remote rw,nosuid,nodev - fuse.sshfs u@srv:/ rw,user_id=1000,group_id=1000",
         true},
        {0x65735546,
         "71 29 0:71 / /home/u rw,nosuid,nodev,relatime - fuse /srv/homes/u rw,user_id=0,group_id=0,"
         "default_permissions,allow_other",
         true},
        {0x65735546, "72 29 8:33 / /media/stick rw,nosuid,nodev - fuseblk /dev/sdc1 rw,user_id=0,group_id=0", true},
        {0x01021997, "73 29 0:73 / /mnt/host rw,relatime - 9p hostshare rw,sync,dirsync,access=client,trans=virtio",
         true},
        {0x00C36400, "74 29 0:74 / /mnt/ceph rw,relatime - ceph 10.0.0.1:/ rw,name=admin", true},
        {0x6A656A63, "75 29 0:75 / /mnt/vm rw,relatime - virtiofs myfs rw", true},
        {0x12345678, "76 29 0:76 / /mnt/odd rw - oddfs none rw", true},
    };
    for (const Case& c : cases) {
        plat::MountLine mount;
        ASSERT_TRUE(plat::ParseMountLine(c.line, mount)) << c.line;
        EXPECT_EQ(plat::LocksMayNotReach(c.type, mount.type, mount.options), c.mayNotReach) << c.line;
    }
    // A type not known by its name is judged by its number alone, options and all.
    EXPECT_TRUE(plat::LocksMayNotReach(0x6969, "", ""));
    EXPECT_FALSE(plat::LocksMayNotReach(0xEF53, "", ""));
    // The line's parts: optional fields before "-", a mount point with a space written
    // "\040", the mount's options before the super block's.
    plat::MountLine mount;
    ASSERT_TRUE(plat::ParseMountLine(
        "80 29 0:80 / /mnt/with\\040space rw,noexec shared:5 master:2 - nfs4 srv:/x rw,vers=4.2,local_lock=none",
        mount));
    EXPECT_EQ(mount.point, "/mnt/with space");
    EXPECT_EQ(mount.type, "nfs4");
    EXPECT_EQ(mount.options, "rw,noexec,rw,vers=4.2,local_lock=none");
    for (const char* bad : {"", "80 29 0:80 / /mnt rw", "80 29 0:80 / /mnt rw shared:5 nfs4 srv:/x rw",
                            "80 29 0:80 / /mnt rw - nfs4"})
        EXPECT_FALSE(plat::ParseMountLine(bad, mount)) << bad;

    testsupport::TempDir dir;
    EXPECT_FALSE(plat::LocksMayNotReach(dir.Path())) << "the temporary folder is on a local file system";
    testsupport::FuseFolder fuse(dir.File("root"), dir.File("mnt"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    EXPECT_TRUE(plat::LocksMayNotReach(fuse.Path()));
    const bool reach = false;
    plat::SetLocksMayNotReachForTest(&reach);
    EXPECT_FALSE(plat::LocksMayNotReach(fuse.Path()));
    plat::SetLocksMayNotReachForTest(nullptr);
}

namespace {

// A variable set for the object's life, and put back.
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { ::setenv(m_name, m_old.c_str(), 1); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
};

}  // namespace

// A free lock proves its writer gone only where locks reach every machine that shares
// the state folder, and for a writer of this boot in any namespace. On a local file
// system a start settles a dead writer's set whatever its ids; through a FUSE mount (the
// writer's lock, taken on the folder itself, is not seen there, as another machine's
// lock is not on a network file system without working locks) it leaves a living
// writer's set unless the ids show this very host, and settles a dead writer of
// another boot once its lock file has been silent for long: a living writer refreshes
// it. A lock file removed or replaced leaves the ids to judge, and a writer of another
// boot counts as gone only on a local file system. A journal that cannot be read, or is
// still written, is judged by the same rule.
TEST(TempRegistry, AFreeLockIsProofOnlyWhereLocksReach)
{
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    plat::HostId otherMachine = here, noMachine = here, sameIdOtherBoot = here, otherNamespace = here;
    otherMachine.machine = testsupport::OtherId(here.machine, 'a');
    noMachine.machine.clear();
    noMachine.boot = sameIdOtherBoot.boot = testsupport::OtherId(here.boot, 'c');
    otherNamespace.pidNamespace = here.pidNamespace + 1;
    plat::HostId otherMachineAndBoot = otherMachine;
    otherMachineAndBoot.boot = sameIdOtherBoot.boot;
    constexpr long long kDays = 2 * 24 * 3600, kMinutes = 5 * 60;
    static_assert(kMinutes < plat::kWriterSilenceSeconds && kDays > plat::kWriterSilenceSeconds);
    enum class LockFile { Kept, Removed, Replaced };
    enum class Journal { Read, Unread, Writing };
    struct Case {
        const char* what;
        bool throughFuse;            // the start sees the state folder through a FUSE mount
        bool alive;                  // else killed between its renames
        const plat::HostId* writer;  // null: this host
        LockFile lockFile;
        Journal journal;
        bool settles;
        bool save = false;  // the start is a save of the second file, not a start of a program
        long long silent = 0;    // its lock file's time put back by so many seconds
        bool refreshes = false;  // the writer refreshes its lock file, as where locks may not reach
    };
    const Case cases[] = {
        {"local, a dead writer of another machine", false, false, &otherMachine, LockFile::Kept, Journal::Read, true},
        {"local, a dead writer without a machine id", false, false, &noMachine, LockFile::Kept, Journal::Read, true},
        {"local, a living writer holding its lock", false, true, &noMachine, LockFile::Kept, Journal::Read, false},
        {"FUSE, a living writer without a machine id", true, true, &noMachine, LockFile::Kept, Journal::Read, false},
        {"FUSE, a living writer of another machine", true, true, &otherMachine, LockFile::Kept, Journal::Read, false},
        {"FUSE, a living writer of the same machine id, another boot", true, true, &sameIdOtherBoot, LockFile::Kept,
         Journal::Read, false},
        {"FUSE, a living writer of this host", true, true, nullptr, LockFile::Kept, Journal::Read, false},
        {"FUSE, a dead writer of this host", true, false, nullptr, LockFile::Kept, Journal::Read, true},
        {"local, a living writer whose lock file was replaced", false, true, &noMachine, LockFile::Replaced,
         Journal::Read, false},
        {"local, a living writer of another machine whose lock file was removed", false, true, &otherMachine,
         LockFile::Removed, Journal::Read, false},
        {"local, a dead writer of another boot whose lock file was removed", false, false, &sameIdOtherBoot,
         LockFile::Removed, Journal::Read, true},
        {"FUSE, a living writer of another boot whose lock file was removed", true, true, &sameIdOtherBoot,
         LockFile::Removed, Journal::Read, false},
        {"FUSE, a living writer whose journal cannot be read", true, true, &noMachine, LockFile::Kept,
         Journal::Unread, false},
        {"FUSE, a living writer whose journal is still written", true, true, &noMachine, LockFile::Kept,
         Journal::Writing, false},
        {"FUSE, a save of the same file while a writer without a machine id lives", true, true, &noMachine,
         LockFile::Kept, Journal::Read, false, true},
        {"FUSE, a dead writer of this boot in another namespace", true, false, &otherNamespace, LockFile::Kept,
         Journal::Read, true},
        {"FUSE, a dead writer of an earlier boot, its lock silent for days", true, false, &sameIdOtherBoot,
         LockFile::Kept, Journal::Read, true, false, kDays},
        {"FUSE, a dead writer of another machine, its lock silent for days", true, false, &otherMachineAndBoot,
         LockFile::Kept, Journal::Read, true, false, kDays},
        {"FUSE, a dead writer of an earlier boot, its lock silent for minutes", true, false, &sameIdOtherBoot,
         LockFile::Kept, Journal::Read, false, false, kMinutes},
        {"FUSE, a living writer of another machine, its lock made days ago and refreshed", true, true,
         &otherMachineAndBoot, LockFile::Kept, Journal::Read, false, false, kDays, true},
    };
    testsupport::TempDir states;
    testsupport::FuseFolder fuse(states.File("root"), states.File("mnt"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.throughFuse && !fuse.Mounted()) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.what, fuse.Why().c_str());
            continue;
        }
        const std::string name = "case" + std::to_string(n++);
        ScopedEnv state("XDG_STATE_HOME", fuse.Root() + "/" + name);
        testsupport::TempDir dir;
        const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        WriteOld(paths);
        const PausedWriter paused = StartWriter("commit-rename", 1, !c.alive, false, [&] {
            plat::SetHostForTest(c.writer);
            if (c.refreshes) {
                const bool mayNotReach = true;
                plat::SetLocksMayNotReachForTest(&mayNotReach);
                plat::SetLockRefreshForTest(20);
            }
            plat::ReplacingFile other(dir.File("c.rdp"));
            return ReplaceFiles(paths);
        });
        ASSERT_GE(paused.pid, 0);
        if (c.alive) {
            ASSERT_TRUE(Told(paused.ready)) << "the writer did not reach its second rename";
        } else {
            int status = 0;
            ::waitpid(paused.pid, &status, 0);
            ASSERT_TRUE(KilledBySignal(status)) << status;
        }
        const std::string folder = plat::SuiteStateFolder();
        std::vector<std::string> journals = Journals();
        ASSERT_EQ(journals.size(), 1u);
        const std::string journal = folder + "/" + journals[0], text = Read(journal);
        std::string lock;
        for (const std::string& file : Names(folder))
            lock = file.rfind("writer.", 0) == 0 ? folder + "/" + file : lock;
        ASSERT_FALSE(lock.empty());
        if (c.lockFile == LockFile::Removed) {
            fs::remove(lock);
        } else if (c.lockFile == LockFile::Replaced) {
            fs::copy_file(lock, lock + ".copy");
            fs::rename(lock + ".copy", lock);
        }
        if (c.silent != 0) {
            const timespec then{std::time(nullptr) - c.silent, 0}, times[2] = {then, then};
            ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        if (c.refreshes) {
            // Refreshed on the file system's clock, as a living writer does.
            ASSERT_TRUE(TurnsFresh(lock)) << "the living writer did not refresh its lock file";
        }
        if (c.journal == Journal::Unread)
            std::ofstream(journal, std::ios::binary) << "tolvek renames";
        else if (c.journal == Journal::Writing)
            fs::rename(journal, journal + ".new");
        journals = Journals();
        const std::vector<std::string> files = Names(dir.Path());
        const std::string list = ListText();

        {
            ScopedEnv start("XDG_STATE_HOME", c.throughFuse ? fuse.Path() + "/" + name : fuse.Root() + "/" + name);
            if (c.save)
                plat::ReplacingFile again(paths[1]);
            else
                plat::RemoveOrphanedTemporaries();
        }
        if (c.settles) {
            EXPECT_EQ(Read(paths[0]), "old 0");
            EXPECT_EQ(Read(paths[1]), "old 1");
            EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
            EXPECT_EQ(Journals(), std::vector<std::string>{});
            EXPECT_EQ(ListText(), "");
        } else {
            EXPECT_EQ(Names(dir.Path()), files);
            EXPECT_EQ(Journals(), journals);
            EXPECT_EQ(ListText(), list);
        }
        if (c.journal == Journal::Writing && fs::exists(journal + ".new"))
            fs::rename(journal + ".new", journal);
        if (c.journal == Journal::Unread && fs::exists(journal))
            std::ofstream(journal, std::ios::binary) << text;
        if (c.alive) {
            const char one = 1;
            EXPECT_EQ(::write(paused.go, &one, 1), 1);
            int status = 0;
            ::waitpid(paused.pid, &status, 0);
            EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "the writer failed: wait status " << status;
            EXPECT_EQ(Read(paths[0]), "new 0");
            EXPECT_EQ(Read(paths[1]), "new 1");
            EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
            EXPECT_EQ(Journals(), std::vector<std::string>{});
            EXPECT_EQ(ListText(), "");
        }
        ::close(paused.go);
        ::close(paused.ready);
    }
}

// A writer held up (suspended, stopped) for longer than a start waits for a silent
// writer of another boot is taken for gone, and its set settled: back before its
// renames, forward after them. When it goes on, it changes nothing more; where the
// start put the old files back it fails and says that another start settled its set,
// where the start finished it, its files are written and it says so.
TEST(TempRegistry, AWriterHeldUpUntilAStartSettledItsSetFailsAndSaysSo)
{
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    plat::HostId earlierBoot = here;
    earlierBoot.boot = testsupport::OtherId(here.boot, 'c');
    testsupport::TempDir states;
    testsupport::FuseFolder fuse(states.File("root"), states.File("mnt"));
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    struct Case {
        const char* step;
        int index;
        const char* left;  // what each file holds after: "old" or "new"
    };
    constexpr int kSaysSettled = 2;
    const Case cases[] = {{"commit-rename", 0, "old"}, {"commit-renamed", 0, "new"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("held up at ") + c.step);
        const std::string name = "held" + std::to_string(n++);
        ScopedEnv state("XDG_STATE_HOME", fuse.Root() + "/" + name);
        testsupport::TempDir dir;
        const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        WriteOld(paths);
        const PausedWriter paused = StartWriter(c.step, c.index, false, false, [&] {
            plat::SetHostForTest(&earlierBoot);
            plat::SetFileStepHook(PauseAtStep);
            const std::string error = testsupport::ReplaceTogether(paths);
            return error.empty() ? 0 : error.find("settled by another start") != std::string::npos ? kSaysSettled : 1;
        });
        ASSERT_GE(paused.pid, 0);
        ASSERT_TRUE(Told(paused.ready)) << "the writer did not reach the step";
        // Its lock file silent for days, as seen from this machine's next boot.
        const std::string folder = plat::SuiteStateFolder();
        for (const std::string& file : Names(folder)) {
            const timespec then{std::time(nullptr) - 2 * 24 * 3600, 0}, times[2] = {then, then};
            if (file.rfind("writer.", 0) == 0) {
                ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + file).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
            }
        }
        {
            ScopedEnv start("XDG_STATE_HOME", fuse.Path() + "/" + name);
            plat::RemoveOrphanedTemporaries();
        }
        EXPECT_EQ(Journals(), std::vector<std::string>{}) << "the set was not settled";
        const char one = 1;
        EXPECT_EQ(::write(paused.go, &one, 1), 1);
        int status = 0;
        ::waitpid(paused.pid, &status, 0);
        EXPECT_TRUE(testsupport::ExitedWith(status, std::string(c.left) == "new" ? 0 : kSaysSettled))
            << "wait status " << status;
        EXPECT_EQ(Read(paths[0]), std::string(c.left) + " 0");
        EXPECT_EQ(Read(paths[1]), std::string(c.left) + " 1");
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        ::close(paused.go);
        ::close(paused.ready);
    }
}

namespace {

// The writer locks in the state folder.
size_t LockFiles()
{
    size_t n = 0;
    for (const std::string& name : Names(plat::SuiteStateFolder()))
        n += name.rfind("writer.", 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

namespace {

void SaveOne(const std::string& path)
{
    plat::ReplacingFile out(path);
    out.Out().Write("new", 3);
    out.Commit();
}

// Ends a child of a fork normally; false when the lock files are not as expected after.
bool ForkedChildEnds(bool saves, const std::string& dir)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (saves)
            SaveOne(dir + "/b.rdp");
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The parent's lock is still there, and the child's went with it.
    return LockFiles() == 1;
}

// Whether this process's lock file, its time put back by days, is refreshed.
bool LockRefreshed()
{
    std::string lock;
    for (const std::string& name : Names(plat::SuiteStateFolder()))
        lock = name.rfind("writer.", 0) == 0 ? plat::SuiteStateFolder() + "/" + name : lock;
    const timespec then{std::time(nullptr) - 2 * 24 * 3600, 0}, times[2] = {then, then};
    return !lock.empty() && ::utimensat(AT_FDCWD, lock.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
           TurnsFresh(lock);
}

// Processes that end normally after what body did in folder dir.
struct EndCase {
    const char* what;
    void (*body)(const std::string& dir);
    size_t locksLeft;
};
const EndCase kEndCases[] = {
    {"a save", [](const std::string& dir) { SaveOne(dir + "/a.rdp"); }, 0},
    // Its lock's refresher stops at the end.
    {"a save whose lock file is refreshed, as where locks may not reach",
     [](const std::string& dir) {
         const bool mayNotReach = true;
         plat::SetLocksMayNotReachForTest(&mayNotReach);
         plat::SetLockRefreshForTest(10);
         SaveOne(dir + "/a.rdp");
         EXPECT_TRUE(LockRefreshed());
     },
     0},
    {"two saves in two folders",
     [](const std::string& dir) {
         SaveOne(dir + "/a.rdp");
         fs::create_directory(dir + "/sub");
         SaveOne(dir + "/sub/b.rdp");
     },
     0},
    {"a temporary still recorded",
     [](const std::string& dir) {
         Touch(dir + "/#preview1.rdp");
         plat::RecordTemporary(dir + "/#preview1.rdp");
     },
     1},
    {"a save killed after it",
     [](const std::string& dir) {
         SaveOne(dir + "/a.rdp");
         ::raise(SIGKILL);
     },
     1},
    {"a child of a fork that ends after its parent saved",
     [](const std::string& dir) {
         SaveOne(dir + "/a.rdp");
         EXPECT_TRUE(ForkedChildEnds(false, dir));
     },
     0},
    {"a child of a fork that saves too",
     [](const std::string& dir) {
         SaveOne(dir + "/a.rdp");
         EXPECT_TRUE(ForkedChildEnds(true, dir));
     },
     0},
};

}  // namespace

// One case of the test below, as a process of its own that it starts (this program,
// run again): a child of a fork of the test program ends with the program's objects.
TEST(TempRegistryEnd, ACaseRunAsAProcessOfItsOwn)
{
    const char* which = std::getenv("SUITE_END_CASE");
    const char* dir = std::getenv("SUITE_END_DIR");
    if (which == nullptr || dir == nullptr)
        GTEST_SKIP() << "run only by TempRegistry.AWritersLockFileGoesWhenItEndsNormally";
    kEndCases[std::atoi(which)].body(dir);
}

// A process removes its lock file when it ends normally, unless something it recorded
// still names the lock; a kill leaves it for the next start, and the end of a child
// of a fork takes none of its parent's.
TEST(TempRegistry, AWritersLockFileGoesWhenItEndsNormally)
{
    for (size_t i = 0; i < std::size(kEndCases); ++i) {
        const EndCase& c = kEndCases[i];
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(60);  // kept through the exec
            ::setenv("SUITE_END_CASE", std::to_string(i).c_str(), 1);
            ::setenv("SUITE_END_DIR", dir.Path().c_str(), 1);
            ::execl("/proc/self/exe", "test_platform", "--gtest_filter=TempRegistryEnd.*", nullptr);
            std::_Exit(127);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(c.locksLeft == 1 && KilledBySignal(status) ? true : testsupport::ExitedWith(status, 0)) << status;
        EXPECT_EQ(LockFiles(), c.locksLeft);
        plat::RemoveOrphanedTemporaries();
        EXPECT_EQ(LockFiles(), 0u);
    }
}

// Once made, a writer's lock is answered without the list: a set of renames does not
// take the list's lock and read the list again.
TEST(TempRegistry, AWriterLockIsRememberedOnceMade)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    const std::string lock = plat::WriterLock();
    ASSERT_FALSE(lock.empty());
    // The list's lock cannot be taken any more, nor the list read.
    const std::string listLock = plat::TemporariesListPath() + ".lock";
    fs::remove(listLock);
    fs::create_directory(listLock);
    fs::create_directory(plat::TemporariesListPath());
    EXPECT_EQ(plat::WriterLock(), lock);
    testsupport::TempDir dir;
    const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
    WriteOld(paths);
    EXPECT_EQ(testsupport::ReplaceTogether(paths), "");
    EXPECT_EQ(Read(paths[1]), "new 1");
    fs::remove(listLock);
    fs::remove(plat::TemporariesListPath());
}

// A writer that can start no thread (a process at its thread or pids limit) cannot keep
// a lock file fresh, and a start that reaches the state folder through a mount whose
// locks stay its own would take it for gone once the file is silent: it keeps no lock.
// One file is saved all the same (a start judges its temporary by its ids); a set,
// which a start would settle by its lock, fails before it changes anything, naming the
// first file, the lock file and the reason.
TEST(TempRegistry, AWriterWithNoThreadToSpareKeepsNoLockAndChangesNoSet)
{
    const testsupport::NoThreadToSpare noThread;
    if (!noThread.Ready())
        GTEST_SKIP() << noThread.Why();
    ScopedEnvFolder state("XDG_STATE_HOME");
    const struct {
        const char* what;
        std::vector<std::string> names;
        bool saved;
    } cases[] = {
        {"one file", {"one.rdp"}, true},
        {"a set of two", {"a.rdp", "b.rdp"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(dir.File(name));
        WriteOld(paths);
        std::string error;
        const int status = testsupport::RunInChildTelling(
            [&](std::string& told) {
                if (!noThread.Enter())
                    return 3;
                told = testsupport::ReplaceTogether(paths);
                return told.empty() ? 0 : 1;
            },
            error);
        ASSERT_FALSE(testsupport::ExitedWith(status, 3)) << "the child could not be kept from starting threads";
        EXPECT_TRUE(testsupport::ExitedWith(status, c.saved ? 0 : 1)) << "wait status " << status << ": " << error;
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(Read(paths[i]), (c.saved ? "new " : "old ") + std::to_string(i)) << paths[i];
        EXPECT_EQ(Names(dir.Path()), c.names) << "left beside the files";
        EXPECT_EQ(LockFiles(), 0u) << "a lock no thread keeps fresh was kept";
        if (!c.saved) {
            EXPECT_NE(error.find("\"" + paths[0] + "\""), std::string::npos) << error;
            EXPECT_NE(error.find("\"" + plat::SuiteStateFolder() + "/writer."), std::string::npos) << error;
            EXPECT_NE(error.find(std::strerror(EAGAIN)), std::string::npos) << error;
            EXPECT_EQ(Journals(), std::vector<std::string>{});
        }
    }
}
