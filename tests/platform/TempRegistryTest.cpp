#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ChildProcess.h"
#include "platform/files/FileSteps.h"
#include "platform/files/ReplacingFile.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "platform/files/TempRegistry.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ListText()
{
    std::ifstream in(plat::TemporariesListPath());
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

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

// The process id of a child that has ended.
long long DeadProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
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
    const long long dead = DeadProcessId();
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
