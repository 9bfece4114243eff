// Sets of renames (RenameSet.h) where the journal or the targets are not where they
// should be: no room for the journal, the targets' file system away at a start, a
// kept old file whose name another file took.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ReadOnlyFolder.h"
#include "ScopedEnvFolder.h"
#include "StateFolderFiles.h"
#include "TempDir.h"
#include "platform/errors/Exception.h"
#include "platform/files/FileSteps.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/TempRegistry.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Journals;
using testsupport::ListText;
using testsupport::Names;
using testsupport::Read;

void WriteOld(const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < paths.size(); ++i)
        std::ofstream(paths[i], std::ios::binary) << "old " << i;
}

// The step a hook acts at, and the path it acts on.
std::string g_step;
int g_stepIndex = 0;
std::string g_stepPath;

void KillAtStep(std::string_view step, int index)
{
    if (step == g_step && index == g_stepIndex)
        ::raise(SIGKILL);
}

// A folder takes the name of the file at g_stepPath, which was kept aside.
void FolderAtStep(std::string_view step, int index)
{
    if (step == g_step && index == g_stepIndex && ::unlink(g_stepPath.c_str()) == 0)
        ::mkdir(g_stepPath.c_str(), 0755);
}

}  // namespace

// A set of two files is not replaced where its journal cannot be written: without it
// a kill between the renames would leave the set mixed for good. The commit fails
// naming the first file and the reason, the old files stay and the temporaries go.
// One file needs no journal and is replaced all the same.
TEST(RenameSet, WithoutRoomForItsJournalASetIsNotStarted)
{
    enum class Way { StateIsAFile, NoStateFolder, Full, ReadOnly };
    struct Case {
        const char* what;
        Way way;
        std::string reason;
    };
    const Case cases[] = {
        {"the state folder is a file", Way::StateIsAFile, std::strerror(ENOTDIR)},
        {"no state folder at all", Way::NoStateFolder, "no state folder"},
        {"the state folder full", Way::Full, std::strerror(ENOSPC)},
        {"the state folder read-only", Way::ReadOnly, std::strerror(EROFS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        const std::string single = dir.File("c.rdp");
        WriteOld(paths);
        WriteOld({single});
        // The set's error, then the single file's ("" when it was replaced).
        const auto save = [&] { return testsupport::ReplaceTogether(paths) + "|" + testsupport::ReplaceTogether({single}); };
        std::optional<std::string> told;
        if (c.way == Way::Full) {
            told = testsupport::OnFullFolder(state.Path(), "", save);
        } else if (c.way == Way::ReadOnly) {
            told = testsupport::OnReadOnlyFolder(state.Path(), save);
        } else {
            std::string text;
            const int status = testsupport::RunInChildTelling(
                [&](std::string& out) {
                    if (c.way == Way::StateIsAFile) {
                        std::ofstream(state.Path() + "/file") << "x";
                        ::setenv("XDG_STATE_HOME", (state.Path() + "/file").c_str(), 1);
                    } else {
                        ::unsetenv("XDG_STATE_HOME");
                        ::unsetenv("HOME");
                    }
                    out = save();
                    return 0;
                },
                text);
            EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << status;
            told = text;
        }
        if (!told) {
            std::printf("[ SKIPPED  ] %s: the system makes no mount namespace here\n", c.what);
            continue;
        }
        const size_t bar = told->rfind('|');
        ASSERT_NE(bar, std::string::npos) << *told;
        const std::string setError = told->substr(0, bar), singleError = told->substr(bar + 1);
        EXPECT_NE(setError.find(paths[0]), std::string::npos) << setError;
        EXPECT_NE(setError.find(c.reason), std::string::npos) << setError;
        EXPECT_EQ(singleError, "");
        EXPECT_EQ(Read(paths[0]), "old 0");
        EXPECT_EQ(Read(paths[1]), "old 1");
        EXPECT_EQ(Read(single), "new 0");
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp", "c.rdp"}));
    }
}

// A start that finds none of a set's files (their folder missing, or an empty folder
// of another file system in its place, as where a disk is not mounted) has not
// settled it: the journal and the list's entries stay, and a later start, with the
// files back, puts every old file back and leaves nothing beside them.
TEST(RenameSet, ASetWhoseFilesCannotBeReachedWaitsForALaterStart)
{
    struct Case {
        const char* what;
        bool otherFileSystem;
    };
    const Case cases[] = {{"the targets' folder missing", false},
                          {"an empty folder of another file system in its place", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir root;
        const std::string folder = root.File("d"), away = root.File("d.away");
        ASSERT_TRUE(fs::create_directory(folder));
        const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
        WriteOld(paths);
        std::string empty;
        if (c.otherFileSystem) {
            struct stat here {}, shm {};
            empty = "/dev/shm/renameset.XXXXXX";
            if (::stat("/dev/shm", &shm) != 0 || ::stat(root.Path().c_str(), &here) != 0 ||
                shm.st_dev == here.st_dev || ::mkdtemp(empty.data()) == nullptr) {
                std::printf("[ SKIPPED  ] %s: no folder of another file system\n", c.what);
                continue;
            }
        }
        g_step = "commit-rename";
        g_stepIndex = 1;
        const int status = testsupport::RunInChild([&] {
            plat::SetFileStepHook(KillAtStep);
            return testsupport::ReplaceTogether(paths).empty() ? 0 : 1;
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const std::vector<std::string> files = Names(folder), journals = Journals();
        const std::string list = ListText();
        ASSERT_EQ(journals.size(), 1u);
        ASSERT_EQ(Read(paths[0]), "new 0");

        fs::rename(folder, away);
        if (c.otherFileSystem)
            fs::create_directory_symlink(empty, folder);
        plat::RemoveOrphanedTemporaries();
        EXPECT_EQ(Journals(), journals);
        EXPECT_EQ(ListText(), list);
        EXPECT_EQ(Names(away), files);
        if (c.otherFileSystem) {
            EXPECT_TRUE(fs::is_empty(empty));
            fs::remove(folder);
            fs::remove(empty);
        }
        fs::rename(away, folder);

        plat::RemoveOrphanedTemporaries();
        EXPECT_EQ(Read(paths[0]), "old 0");
        EXPECT_EQ(Read(paths[1]), "old 1");
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.rdp", "b.rdp"}));
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        EXPECT_EQ(ListText(), "");
    }
}

// A folder put in the second target's place after its old file was kept aside fails
// the set with "Is a directory", and the error says where the old file is kept. The
// journal stays while the name is taken; once it is free, the next start puts the old
// file back and leaves nothing hidden.
TEST(RenameSet, AnOldFileWhoseNameWasTakenIsNamedAndPutBackLater)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
    WriteOld(paths);
    g_step = "commit-rename";
    g_stepIndex = 1;
    g_stepPath = paths[1];
    std::string error;
    const int status = testsupport::RunInChildTelling(
        [&](std::string& told) {
            plat::SetFileStepHook(FolderAtStep);
            told = testsupport::ReplaceTogether(paths);
            return 0;
        },
        error);
    ASSERT_TRUE(testsupport::ExitedWith(status, 0)) << status;
    EXPECT_NE(error.find(paths[1]), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
    std::vector<std::string> kept;
    for (const std::string& name : Names(dir.Path()))
        if (name.rfind(".b.rdp.", 0) == 0 && name.ends_with(".old"))
            kept.push_back(dir.File(name));
    ASSERT_EQ(kept.size(), 1u) << "the old file is kept aside";
    EXPECT_EQ(Read(kept[0]), "old 1");
    EXPECT_NE(error.find(kept[0]), std::string::npos) << "the error does not say where the old file is: " << error;
    EXPECT_EQ(Read(paths[0]), "old 0");
    EXPECT_TRUE(fs::is_directory(paths[1]));

    // While the folder is there, a start leaves the old file where it is kept.
    const std::vector<std::string> journals = Journals();
    EXPECT_EQ(journals.size(), 1u);
    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Journals(), journals);
    EXPECT_EQ(Read(kept[0]), "old 1");

    fs::remove(paths[1]);
    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Read(paths[0]), "old 0");
    EXPECT_EQ(Read(paths[1]), "old 1");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    EXPECT_EQ(ListText(), "");
}
