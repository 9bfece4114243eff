#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "FuseFolder.h"
#include "PidNamespace.h"
#include "platform/errors/Exception.h"
#include "platform/files/FileSteps.h"
#include "platform/files/RenameSet.h"
#include "platform/files/ReplacingFile.h"
#include "ScopedEnvFolder.h"
#include "StateFolderFiles.h"
#include "TempDir.h"
#include "platform/files/TempRegistry.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Journals;
using testsupport::ListText;
using testsupport::Names;
using testsupport::Read;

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
                                                const std::string path = dir.File("." + std::string(name) + ".rdp." + self + ".0.1.part");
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
    otherMachine.machine = here.machine == std::string(32, 'a') ? std::string(32, 'b') : std::string(32, 'a');
    otherNamespace.pidNamespace = here.pidNamespace + 1;
    laterBoot.boot = here.boot == std::string(32, 'c') ? std::string(32, 'd') : std::string(32, 'c');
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
    otherMachine.machine = here.machine == std::string(32, 'a') ? std::string(32, 'b') : std::string(32, 'a');
    sameMachineId.boot = here.boot == std::string(32, 'c') ? std::string(32, 'd') : std::string(32, 'c');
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
    const std::string journal = plat::FormatRenameJournal(std::stoll(dead), 0, {}, entries);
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
    const std::string journal = plat::FormatRenameJournal(12, 34, host, set);
    ASSERT_TRUE(plat::ParseRenameJournal(journal, pid, start, back, read));
    EXPECT_EQ(pid, 12);
    EXPECT_EQ(start, 34u);
    EXPECT_EQ(back, host);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].aside, set[1].aside);
    // Names of another host's writer are none of this journal's.
    std::vector<plat::RenameEntry> foreign = set;
    foreign[0].temp = "/d/.a.rdp.12.0.1.h00000000.part";
    EXPECT_FALSE(plat::ParseRenameJournal(plat::FormatRenameJournal(12, 34, host, foreign), pid, start, back, read));
}

// Which file systems' locks may not reach every machine that shares them: network and
// FUSE ones, mounts whose locks stay on one machine, and types not known.
TEST(TempRegistry, LocksMayNotReachOnNetworkAndFuseFileSystems)
{
    struct Case {
        long long type;
        const char* name;
        const char* options;
        bool mayNotReach;
    };
    const Case cases[] = {
        {0xEF53, "ext4", "rw,relatime,rw,errors=remount-ro", false},
        {0x58465342, "xfs", "rw,attr2,inode64", false},
        {0x9123683E, "btrfs", "rw,subvol=/home", false},
        {0x01021994, "tmpfs", "rw,nosuid,size=1g", false},
        {0x794C7630, "overlay", "rw,lowerdir=/l,upperdir=/u,workdir=/w", false},
        {0x6969, "nfs", "rw,vers=3,hard,proto=tcp", true},
        {0x6969, "nfs", "rw,vers=3,nolock", true},
        {0xEF53, "ext4", "rw,nolock", true},
        {0x6969, "nfs4", "rw,vers=4.2,local_lock=all", true},
        {0x65735546, "fuse.sshfs", "rw,user_id=1000", true},
        {0x65735546, "fuseblk", "rw", true},
        {0xFF534D42, "cifs", "rw,vers=3.0,nobrl", true},
        {0x01021997, "9p", "rw,trans=virtio", true},
        {0x00C36400, "ceph", "rw,name=admin", true},
        {0x12345678, "", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::LocksMayNotReach(c.type, c.name, c.options), c.mayNotReach) << c.name << " " << c.options;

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
// the state folder. On a local file system a start settles a dead writer's set
// whatever its ids; through a FUSE mount (the writer's lock, taken on the folder
// itself, is not seen there, as another machine's lock is not on a network file
// system without working locks) it leaves a living writer's set unless the ids show
// this very host. A lock file removed or replaced leaves the ids to judge, and a
// writer of another boot counts as gone only on a local file system. A journal that
// cannot be read, or is still written, is judged by the same rule.
TEST(TempRegistry, AFreeLockIsProofOnlyWhereLocksReach)
{
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    plat::HostId otherMachine = here, noMachine = here, sameIdOtherBoot = here;
    otherMachine.machine = here.machine == std::string(32, 'a') ? std::string(32, 'b') : std::string(32, 'a');
    noMachine.machine.clear();
    noMachine.boot = sameIdOtherBoot.boot = here.boot == std::string(32, 'c') ? std::string(32, 'd') : std::string(32, 'c');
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

// Processes that end normally after what body did in folder dir.
struct EndCase {
    const char* what;
    void (*body)(const std::string& dir);
    size_t locksLeft;
};
const EndCase kEndCases[] = {
    {"a save", [](const std::string& dir) { SaveOne(dir + "/a.rdp"); }, 0},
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
