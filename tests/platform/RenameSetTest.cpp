// Sets of renames (RenameSet.h) where the journal or the targets are not where they
// should be: no room for the journal, the targets' file system away at a start, a
// kept old file whose name another file took.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FuseFolder.h"
#include "LoopDisk.h"
#include "ReadOnlyFolder.h"
#include "ScopedEnvFolder.h"
#include "StateFolderFiles.h"
#include "TempDir.h"
#include "platform/errors/Exception.h"
#include "platform/files/FileSteps.h"
#include "platform/files/JournalHash.h"
#include "platform/files/RenameSet.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/TempRegistry.h"
#include "platform/files/WriterTestHooks.h"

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

// The first temporary made in the folder at g_stepPath goes at the step, once: as a
// start that took its writer for gone removes it.
bool g_removed = false;

void RemoveTemporaryAtStep(std::string_view step, int)
{
    if (step != g_step || g_removed)
        return;
    for (const auto& entry : fs::directory_iterator(g_stepPath))
        if (entry.path().filename().string().ends_with(".part")) {
            g_removed = ::unlink(entry.path().c_str()) == 0;
            return;
        }
}

}  // namespace

// A writer whose temporary went while it wrote (a start that took it for gone removed
// it) changes nothing and says that another start settled its files, naming the file,
// for a set of two files and for one file alone.
TEST(RenameSet, AWriterWhoseTemporaryWentFailsAsSettledByAnotherStart)
{
    for (const size_t count : {size_t(2), size_t(1)}) {
        SCOPED_TRACE(std::to_string(count) + " files");
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        std::vector<std::string> paths;
        for (size_t i = 0; i < count; ++i)
            paths.push_back(dir.File(std::string(1, char('a' + i)) + ".rdp"));
        WriteOld(paths);
        const std::vector<std::string> names = Names(dir.Path());
        g_step = "temporary-created";
        g_stepPath = dir.Path();
        g_removed = false;
        const plat::FileStepHook before = plat::SetFileStepHook(RemoveTemporaryAtStep);
        const std::string error = testsupport::ReplaceTogether(paths);
        plat::SetFileStepHook(before);
        ASSERT_TRUE(g_removed);
        EXPECT_NE(error.find("settled by another start"), std::string::npos) << error;
        EXPECT_NE(error.find(paths[0]), std::string::npos) << error;
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(Read(paths[i]), "old " + std::to_string(i));
        EXPECT_EQ(Names(dir.Path()), names) << "nothing beside the files";
        EXPECT_EQ(Journals(), std::vector<std::string>{});
    }
}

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

namespace {

// The inode numbers of the set's new files when the folder takes b's name: a's new
// file (renamed already) and b's temporary. Both are freed when the set fails.
std::string g_inodesFile;

void FolderAndInodesAtStep(std::string_view step, int index)
{
    if (step != g_step || index != g_stepIndex)
        return;
    std::ofstream notes(g_inodesFile);
    const std::string folder = fs::path(g_stepPath).parent_path().string();
    for (const std::string& name : Names(folder)) {
        struct stat st {};
        if ((name == "a.rdp" || name.ends_with(".part")) && ::stat((folder + "/" + name).c_str(), &st) == 0)
            notes << st.st_ino << "\n";
    }
    notes.close();
    FolderAtStep(step, index);
}

}  // namespace

// A set that failed keeps its journal while an old file waits for its name. The
// user's next saves in the same folder, which the file system gives the inode numbers
// the set's files had (saved again until it does), are never taken for the set's own:
// the next start neither puts an old file back over them nor removes them, in any
// order of the saves. The old b stays, at its name or where the error said, until a
// save of b itself takes its name: that save settles the set first, and nothing of
// the set is left.
TEST(RenameSet, ALaterSaveAfterAFailedSetIsNeverTakenForTheSetsOwn)
{
    struct Case {
        const char* what;
        std::vector<std::vector<int>> saves;  // the files saved, one save after the other
    };
    const Case cases[] = {
        {"b saved again", {{1}}},
        {"a saved again", {{0}}},
        {"a, then b", {{0}, {1}}},
        {"b, then a", {{1}, {0}}},
        {"both together", {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir, notes;
        const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
        WriteOld(paths);
        g_step = "commit-rename";
        g_stepIndex = 1;
        g_stepPath = paths[1];
        g_inodesFile = notes.File("inodes");
        std::string error;
        const int status = testsupport::RunInChildTelling(
            [&](std::string& told) {
                plat::SetFileStepHook(FolderAndInodesAtStep);
                told = testsupport::ReplaceTogether(paths);
                return 0;
            },
            error);
        ASSERT_TRUE(testsupport::ExitedWith(status, 0)) << status;
        ASSERT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
        std::set<ino_t> freed;
        {
            std::ifstream in(g_inodesFile);
            for (ino_t ino = 0; in >> ino;)
                freed.insert(ino);
        }
        ASSERT_EQ(freed.size(), 2u);
        ASSERT_EQ(Journals().size(), 1u);
        fs::remove(paths[1]);

        // Saved again until a saved file has one of the freed numbers.
        std::map<int, std::string> saved;
        bool reused = false;
        for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
            for (const std::vector<int>& save : c.saves) {
                std::vector<std::string> files;
                for (const int i : save)
                    files.push_back(paths[size_t(i)]);
                ASSERT_EQ(testsupport::ReplaceTogether(files), "");
                for (size_t k = 0; k < save.size(); ++k) {
                    saved[save[k]] = "new " + std::to_string(k);
                    struct stat st {};
                    reused = reused || (::stat(files[k].c_str(), &st) == 0 && freed.count(st.st_ino) != 0);
                }
            }
        }
        if (!reused)
            std::printf("[   NOTE   ] %s: the file system gave no freed inode number again\n", c.what);

        plat::RemoveOrphanedTemporaries();
        std::vector<std::string> contents;
        for (const std::string& name : Names(dir.Path()))
            contents.push_back(Read(dir.File(name)));
        for (int i = 0; i < 2; ++i) {
            const auto found = saved.find(i);
            // A file not saved again is its old one, put back once its name was free.
            EXPECT_EQ(Read(paths[size_t(i)]), found != saved.end() ? found->second : "old " + std::to_string(i))
                << paths[size_t(i)];
        }
        // The old b is kept, at its name or where the error said, until b is saved.
        if (saved.count(1) == 0) {
            EXPECT_NE(std::find(contents.begin(), contents.end(), "old 1"), contents.end());
        } else {
            EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.rdp", "b.rdp"}));
            EXPECT_EQ(Journals(), std::vector<std::string>{});
        }
    }
}

namespace {

// In a child: a writer of the two files killed between its renames; "" when it was.
std::string KillBetweenRenames(const std::vector<std::string>& paths)
{
    g_step = "commit-rename";
    g_stepIndex = 1;
    const int status = testsupport::RunInChild([&] {
        plat::SetFileStepHook(KillAtStep);
        return testsupport::ReplaceTogether(paths).empty() ? 0 : 1;
    });
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the writer was not killed: " + std::to_string(status);
}

// What differs from a settled set of paths: each the old file, nothing beside them,
// no journal.
std::string Unsettled(const std::string& folder, const std::vector<std::string>& paths)
{
    std::string problems;
    for (size_t i = 0; i < paths.size(); ++i)
        if (Read(paths[i]) != "old " + std::to_string(i))
            problems += paths[i] + " holds \"" + Read(paths[i]) + "\"; ";
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : Names(folder))
        if (!std::binary_search(names.begin(), names.end(), name) && name != "lost+found")
            problems += "left beside them: " + name + "; ";
    if (!Journals().empty())
        problems += "the journal stays; ";
    return problems;
}

}  // namespace

// A set's disk that comes back on another loop device has another device number and
// the same file system: the next start knows the set's files and settles it. A bind
// mount that is away at a start leaves an empty folder of the same file system: the
// start finds none of the set's files there and leaves the set for a later start,
// which settles it once the mount is back.
TEST(RenameSet, ASetWhoseDiskComesBackIsSettled)
{
    enum class Way { AnotherDevice, BindAway };
    for (const Way way : {Way::AnotherDevice, Way::BindAway}) {
        const char* what = way == Way::AnotherDevice ? "the disk back on another loop device" : "a bind mount away";
        SCOPED_TRACE(what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir root;
        const std::string folder = root.File("d"), source = root.File("src");
        fs::create_directory(folder);
        fs::create_directory(source);
        const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
        std::optional<std::string> told;
        if (way == Way::AnotherDevice) {
            told = testsupport::OnLoopDisk(folder, [&](testsupport::LoopDisk& disk) {
                WriteOld(paths);
                std::string problems = KillBetweenRenames(paths);
                if (Read(paths[0]) != "new 0")
                    problems += "the first file was not replaced; ";
                if (!disk.BackOnAnotherDevice())
                    return std::string("the disk did not come back on another device");
                plat::RemoveOrphanedTemporaries();
                return problems + Unsettled(folder, paths);
            });
        } else {
            told = testsupport::readonly_detail::OnPreparedMounts(
                [&] {
                    return testsupport::readonly_detail::EnterMountNamespace() &&
                           ::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
                },
                [&] {
                    WriteOld(paths);
                    std::string problems = KillBetweenRenames(paths);
                    ::umount(folder.c_str());
                    plat::RemoveOrphanedTemporaries();
                    if (Journals().size() != 1)
                        problems += "a start without the mount settled the set as if nothing were there; ";
                    if (::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
                        return std::string("the bind mount did not come back");
                    plat::RemoveOrphanedTemporaries();
                    return problems + Unsettled(folder, paths);
                },
                120);
        }
        if (!told) {
            std::printf("[ SKIPPED  ] %s: the system makes no such mount here\n", what);
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

namespace {

// Replaces each of paths with "later <its name>", all together, as the user's next
// save; "" when it did, else the error's text.
std::string SaveLater(const std::vector<std::string>& paths)
{
    return testsupport::ReplaceTogether(
        paths, [&](size_t i) { return "later " + fs::path(paths[i]).filename().string(); });
}

// The state folder a hook fills up, and the steps a hook kills at.
std::string g_fillFolder;
std::string g_killStep;

// Notes in g_inodesFile the inode number of each target's new file in folder, as
// "<target> <inode>" lines: its temporary's while it has one, else the target's.
void NoteNewFiles(const std::string& folder, const std::vector<std::string>& targets)
{
    std::ofstream notes(g_inodesFile);
    const std::vector<std::string> names = Names(folder);
    for (const std::string& target : targets) {
        std::string file = target;
        for (const std::string& name : names)
            if (name.rfind("." + target + ".", 0) == 0 && name.ends_with(".part"))
                file = name;
        struct stat st {};
        if (::stat((folder + "/" + file).c_str(), &st) == 0)
            notes << target << " " << st.st_ino << "\n";
    }
}

// At g_step: the new files' inode numbers noted and a folder in the second target's
// place, with the state folder filled (g_fillFolder) or a kill later (g_killStep).
void FailAtStep(std::string_view step, int index)
{
    if (step == g_killStep)
        ::raise(SIGKILL);
    if (step != g_step || index != g_stepIndex)
        return;
    NoteNewFiles(fs::path(g_stepPath).parent_path().string(), {"a.rdp", "b.rdp"});
    FolderAtStep(step, index);
    if (!g_fillFolder.empty()) {
        std::ofstream filler(g_fillFolder + "/.filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }
}

}  // namespace

// On a file system without birth times (ext4 with 128-byte inodes) an inode number is
// all that tells a file, and the next file made in the folder takes a freed one back.
// A set's journal stays after a kill halfway whose files the user then removed by hand,
// after a failure whose journal could not be rewritten (the state folder full), and
// after a kill between putting the old files back and the journal's rewrite. The
// user's next save in the folder, saved again until it has an inode number the set's
// new files had, is kept whole by the next start; the first save of b settled the set
// (its kept old file back at its name before the save took it), and nothing of the
// set is left.
TEST(RenameSet, ALaterSaveIsKeptOnAFileSystemWithoutBirthTimes)
{
    enum class Way { KilledAndRemovedByHand, StateFolderFull, KilledAfterUndo };
    struct Case {
        const char* what;
        Way way;
    };
    const Case cases[] = {
        {"a save killed halfway, every file of it removed by hand", Way::KilledAndRemovedByHand},
        {"a set failed while the state folder was full", Way::StateFolderFull},
        {"a kill after the old files went back", Way::KilledAfterUndo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir root, notes;
        const std::string folder = root.File("d");
        fs::create_directory(folder);
        const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
        g_step = "commit-rename";
        g_stepIndex = 1;
        g_stepPath = paths[1];
        g_inodesFile = notes.File("inodes");
        g_fillFolder = c.way == Way::StateFolderFull ? state.Path() : "";
        g_killStep = c.way == Way::KilledAfterUndo ? "commit-undone" : "";
        const std::optional<std::string> told = testsupport::OnLoopDisk(
            folder,
            [&](testsupport::LoopDisk&) -> std::string {
                if (testsupport::GivesBirthTimes(folder))
                    return "the file system gives birth times";
                if (c.way == Way::StateFolderFull &&
                    ::mount("tmpfs", state.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
                    return "no small state folder";
                WriteOld(paths);
                std::string problems;
                std::string error;
                const int status = testsupport::RunInChildTelling(
                    [&](std::string& out) {
                        if (c.way == Way::KilledAndRemovedByHand)
                            plat::SetFileStepHook(KillAtStep);
                        else
                            plat::SetFileStepHook(FailAtStep);
                        out = testsupport::ReplaceTogether(paths);
                        return 0;
                    },
                    error);
                const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                if (killed != (c.way != Way::StateFolderFull))
                    return "the writer ended with status " + std::to_string(status) + ": " + error;
                if (Journals().size() != 1)
                    return "no journal was left";
                if (c.way == Way::KilledAndRemovedByHand) {
                    // The user removes every file of the save, hidden ones included.
                    NoteNewFiles(folder, {"a.rdp", "b.rdp"});
                    for (const std::string& name : Names(folder))
                        fs::remove(folder + "/" + name);
                } else {
                    fs::remove(paths[1]);
                    fs::remove(state.Path() + "/.filler");
                }
                std::map<std::string, ino_t> made;
                {
                    std::ifstream in(g_inodesFile);
                    std::string target;
                    for (ino_t ino = 0; in >> target >> ino;)
                        made[target] = ino;
                }
                if (made.size() != paths.size())
                    return "the set's inode numbers were not noted";

                // Each file saved again, one after the other, until some of them, not
                // all, have the number the set's new file for them had.
                bool reused = false;
                for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
                    size_t matches = 0;
                    for (const std::string& path : paths) {
                        const std::string later = SaveLater({path});
                        if (!later.empty())
                            return "the later save failed: " + later;
                    }
                    for (const std::string& path : paths) {
                        struct stat st {};
                        matches += ::stat(path.c_str(), &st) == 0 && made[fs::path(path).filename().string()] == st.st_ino;
                    }
                    reused = matches > 0 && matches < paths.size();
                }
                if (!reused)
                    std::printf("[   NOTE   ] %s: the file system gave no freed inode number again\n", c.what);
                std::fflush(stdout);

                plat::RemoveOrphanedTemporaries();
                for (const std::string& path : paths)
                    if (Read(path) != "later " + fs::path(path).filename().string())
                        problems += path + " holds \"" + Read(path) + "\"; ";
                std::vector<std::string> beside;
                for (const std::string& name : Names(folder)) {
                    if (name == "a.rdp" || name == "b.rdp")
                        continue;
                    beside.push_back(name);
                }
                for (const std::string& name : beside)
                    problems += "left beside them: " + name + "; ";
                if (!Journals().empty())
                    problems += "the journal stays; ";
                return problems;
            },
            240, "-I 128");
        g_fillFolder.clear();
        g_killStep.clear();
        if (!told) {
            std::printf("[ SKIPPED  ] %s: no loop disk can be made here\n", c.what);
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

// A folder turned read-only after the first step of a replacement (as ext4 does after
// an error) keeps the writer from removing what it made and putting the old file back.
// Once the folder is writable again, the next start leaves nothing behind and every
// old file as it was, for one file and for a set.
TEST(RenameSet, WhatAReadOnlyFolderKeptIsRemovedOnceItIsWritable)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        const char* step;
        int index;
    };
    const Case cases[] = {
        {"one file, read-only once its temporary is made", {"c.rdp"}, "temporary-created", 0},
        {"a set, read-only after its first rename", {"a.rdp", "b.rdp"}, "commit-rename", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir dir;
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(dir.File(name));
        g_step = c.step;
        g_stepIndex = c.index;
        g_stepPath = dir.Path();
        const std::optional<std::string> told = testsupport::readonly_detail::OnPreparedMounts(
            [] { return testsupport::readonly_detail::EnterMountNamespace(); },
            [&]() -> std::string {
                WriteOld(paths);
                std::string error;
                const int status = testsupport::RunInChildTelling(
                    [&](std::string& out) {
                        plat::SetFileStepHook([](std::string_view step, int index) {
                            if (step == g_step && index == g_stepIndex &&
                                !testsupport::readonly_detail::BindReadOnly(g_stepPath))
                                std::_Exit(4);
                        });
                        out = testsupport::ReplaceTogether(paths);
                        return 0;
                    },
                    error);
                if (!testsupport::ExitedWith(status, 0))
                    return "the writer ended with status " + std::to_string(status);
                std::string problems;
                if (error.find(std::strerror(EROFS)) == std::string::npos ||
                    error.find(paths.back()) == std::string::npos)
                    problems += "the error does not name the file and the reason: " + error + "; ";
                if (::umount(dir.Path().c_str()) != 0)
                    return "the folder did not become writable again";
                plat::RemoveOrphanedTemporaries();
                return problems + Unsettled(dir.Path(), paths) +
                       (ListText().empty() ? "" : "the list keeps \"" + ListText() + "\"");
            },
            60);
        if (!told) {
            std::printf("[ SKIPPED  ] %s: the system makes no mount namespace here\n", c.what);
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

namespace {

// In a child: a writer of paths (text(i) each, by default "new <i>") killed at step
// (index); "" when it was.
std::string KillAt(const std::vector<std::string>& paths, const char* step, int index,
                   const std::function<std::string(size_t)>& text = {})
{
    g_step = step;
    g_stepIndex = index;
    const int status = testsupport::RunInChild([&] {
        plat::SetFileStepHook(KillAtStep);
        return testsupport::ReplaceTogether(paths, text).empty() ? 0 : 1;
    });
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the writer was not killed: " + std::to_string(status);
}

// What differs from a set of paths settled forward: each the new file, nothing beside
// them, no journal.
std::string NotFinished(const std::string& folder, const std::vector<std::string>& paths)
{
    std::string problems;
    for (size_t i = 0; i < paths.size(); ++i)
        if (Read(paths[i]) != "new " + std::to_string(i))
            problems += paths[i] + " holds \"" + Read(paths[i]) + "\"; ";
    for (const std::string& name : Names(folder))
        if (name.front() == '.')
            problems += "left beside them: " + name + "; ";
    if (!Journals().empty())
        problems += "the journal stays; ";
    return problems;
}

}  // namespace

// Sticks' file systems and FUSE ones give no hard links (no pins), no birth times, a
// file system id of 0 and new device or inode numbers at each mount. A set killed
// after its first rename, or after both, is settled at the next start all the same:
// what the journal says of the new files proves them, and a folder that holds the
// set's own names is its folder. On the same mount, and after the disk came back on
// another loop device (a FUSE folder mounted again with new inode numbers).
TEST(RenameSet, ASetOnADiskWithoutLinksOrBirthTimesIsSettled)
{
    enum class Disk { FuseWithoutLinks, Exfat, Ntfs };
    struct Kill {
        const char* step;
        int index;
        bool forward;
    };
    const Kill kills[] = {{"commit-rename", 1, false}, {"commit-renamed", 0, true}};
    for (const Disk disk : {Disk::FuseWithoutLinks, Disk::Exfat, Disk::Ntfs}) {
        const std::string kind = disk == Disk::FuseWithoutLinks ? "a FUSE folder without links"
                                 : disk == Disk::Exfat          ? "exFAT"
                                                                : "NTFS";
        SCOPED_TRACE(kind);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir root;
        const std::string folder = root.File("d");
        fs::create_directory(folder);
        const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
        // Each kill on the same mount, then with the disk mounted again; what differs
        // from the set settled.
        const auto walk = [&](const std::function<std::string()>& mountAgain) {
            std::string problems;
            for (const Kill& kill : kills) {
                for (const bool again : {false, true}) {
                    const std::string what = std::string("killed at ") + kill.step + " " + std::to_string(kill.index) +
                                             (again ? ", mounted again: " : ", the same mount: ");
                    WriteOld(paths);
                    std::string found = KillAt(paths, kill.step, kill.index);
                    if (again)
                        found += mountAgain();
                    plat::RemoveOrphanedTemporaries();
                    found += kill.forward ? NotFinished(folder, paths) : Unsettled(folder, paths);
                    if (!found.empty())
                        problems += what + found;
                    for (const std::string& name : Names(folder))
                        if (name.front() == '.')
                            fs::remove(folder + "/" + name);
                    for (const std::string& journal : Journals())
                        fs::remove(plat::SuiteStateFolder() + "/" + journal);
                }
            }
            return problems;
        };
        std::optional<std::string> told;
        if (disk == Disk::FuseWithoutLinks) {
            std::optional<testsupport::FuseFolder> fuse;
            fuse.emplace(root.File("store"), folder, testsupport::FuseFolder::Options{{}, {}, true, 0});
            if (!fuse->Mounted()) {
                std::printf("[ SKIPPED  ] %s: %s\n", kind.c_str(), fuse->Why().c_str());
                continue;
            }
            long offset = 0;
            told = walk([&] {
                fuse.reset();
                offset += 1000;
                fuse.emplace(root.File("store"), folder, testsupport::FuseFolder::Options{{}, {}, true, offset});
                return fuse->Mounted() ? std::string() : "not mounted again: " + fuse->Why() + "; ";
            });
        } else {
            told = testsupport::OnLoopDisk(
                folder,
                [&](testsupport::LoopDisk& loop) {
                    return walk([&] {
                        return loop.BackOnAnotherDevice() ? std::string()
                                                          : std::string("the disk did not come back; ");
                    });
                },
                120, "", disk == Disk::Exfat ? testsupport::DiskKind::Exfat : testsupport::DiskKind::Ntfs);
        }
        if (!told) {
            std::printf("[ SKIPPED  ] %s: no such disk can be mounted here\n", kind.c_str());
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

// A set of two folders fails at its second rename (its temporary gone) while the first
// folder has turned read-only: the old file there cannot go back, and the error says
// where it is kept. Every later start puts it back, never removes it: while the folder
// is read-only it stays where the error said, and once the folder is writable the old
// files are back and nothing is left beside them.
TEST(RenameSet, AFailedSetIsSettledBackAtEveryLaterStart)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir root;
    const std::string first = root.File("one"), second = root.File("two");
    fs::create_directory(first);
    fs::create_directory(second);
    const std::vector<std::string> paths = {first + "/a.rdp", second + "/b.rdp"};
    g_stepPath = first;
    const std::optional<std::string> told = testsupport::readonly_detail::OnPreparedMounts(
        [] { return testsupport::readonly_detail::EnterMountNamespace(); },
        [&]() -> std::string {
            WriteOld(paths);
            std::string error;
            const int status = testsupport::RunInChildTelling(
                [&](std::string& out) {
                    plat::SetFileStepHook([](std::string_view step, int index) {
                        if (step != "commit-rename" || index != 1)
                            return;
                        const std::string two = fs::path(g_stepPath).parent_path().string() + "/two";
                        for (const std::string& name : Names(two))
                            if (name.ends_with(".part"))
                                fs::remove(two + "/" + name);
                        if (!testsupport::readonly_detail::BindReadOnly(g_stepPath))
                            std::_Exit(4);
                    });
                    out = testsupport::ReplaceTogether(paths);
                    return 0;
                },
                error);
            if (!testsupport::ExitedWith(status, 0))
                return "the writer ended with status " + std::to_string(status);
            std::string kept;
            for (const std::string& name : Names(first))
                if (name.ends_with(".old"))
                    kept = first + "/" + name;
            if (kept.empty() || error.find(kept) == std::string::npos)
                return "the error does not say where the old file is kept: " + error;
            std::string problems;
            for (int start = 0; start < 2; ++start) {
                plat::RemoveOrphanedTemporaries();
                if (Read(kept) != "old 0")
                    problems += "a start with the folder read-only did not keep " + kept + "; ";
                if (Journals().size() != 1)
                    problems += "the journal went while the old file waits; ";
            }
            if (::umount(first.c_str()) != 0)
                return "the folder did not become writable again";
            plat::RemoveOrphanedTemporaries();
            if (Read(paths[0]) != "old 0" || Read(paths[1]) != "old 1")
                problems += "not put back: a holds \"" + Read(paths[0]) + "\", b \"" + Read(paths[1]) + "\"; ";
            for (const std::string& folder : {first, second})
                for (const std::string& name : Names(folder))
                    if (name.front() == '.')
                        problems += "left beside them: " + name + "; ";
            if (!Journals().empty())
                problems += "the journal stays; ";
            return problems;
        },
        60);
    if (!told)
        GTEST_SKIP() << "the system makes no mount namespace here";
    EXPECT_EQ(*told, "");
}

// A journal renamed into place was whole once: where it is damaged since (a byte of a
// path changed), a start keeps it and every file of its set, and once it reads again,
// the next start settles the set.
TEST(RenameSet, ADamagedJournalKeepsItsFiles)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    const std::vector<std::string> paths = {dir.File("a.rdp"), dir.File("b.rdp")};
    WriteOld(paths);
    ASSERT_EQ(KillAt(paths, "commit-rename", 1), "");
    const std::vector<std::string> journals = Journals(), files = Names(dir.Path());
    ASSERT_EQ(journals.size(), 1u);
    const std::string journal = plat::SuiteStateFolder() + "/" + journals[0], text = Read(journal);
    const size_t at = text.find("/a.rdp" + std::string(1, '\0'));
    ASSERT_NE(at, std::string::npos);
    std::string damaged = text;
    damaged[at + 5] = 'q';
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << damaged;

    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Names(dir.Path()), files) << "a file of the set went";
    EXPECT_EQ(Journals(), journals);
    EXPECT_EQ(Read(journal), damaged);

    std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Unsettled(dir.Path(), paths), "");
}

// A FIFO among the journals, or as the list of temporaries, never holds a start up,
// and stays as it is.
TEST(RenameSet, AFifoInTheStateFolderHoldsNoStartUp)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    std::string folder;
    ASSERT_EQ(plat::MakeSuiteStateFolder(folder), 0);
    const std::string fifo = folder + "/renames." + std::to_string(testsupport::DeadProcessId()) + ".0";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = [] {
        return testsupport::RunInChild([] {
            plat::RemoveOrphanedTemporaries();
            return 0;
        });
    };
    EXPECT_TRUE(testsupport::ExitedWith(start(), 0)) << "a start with a FIFO among the journals";
    struct stat st {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO went";
    fs::remove(fifo);

    const std::string list = plat::TemporariesListPath();
    fs::remove(list);
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    EXPECT_TRUE(testsupport::ExitedWith(start(), 0)) << "a start with a FIFO as the list";
    EXPECT_TRUE(::lstat(list.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO went";
    fs::remove(list);
}

// A killed set whose folder the user removed and made again (on tmpfs, whose inode
// numbers never come back) has nothing left anywhere the start looks: its journal goes,
// and the files saved into the new folder stay.
TEST(RenameSet, ASetWhoseFolderWasMadeAgainLeavesNoJournal)
{
    struct stat shm {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode))
        GTEST_SKIP() << "no /dev/shm here";
    ScopedEnvFolder state("XDG_STATE_HOME");
    std::string root = "/dev/shm/renameset.XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    const std::string folder = root + "/d";
    fs::create_directory(folder);
    const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
    WriteOld(paths);
    EXPECT_EQ(KillAt(paths, "commit-rename", 1), "");
    EXPECT_EQ(Journals().size(), 1u);
    fs::remove_all(folder);
    ::usleep(20000);
    fs::create_directory(folder);
    std::ofstream(paths[0], std::ios::binary) << "made again";
    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    EXPECT_EQ(Read(paths[0]), "made again");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"a.rdp"});
    fs::remove_all(root);
}

// Without hard links a later save is told from a set's new file by what the journal
// says of that file. The user saves the first file again after a kill between the
// renames: the save settles the set first (the old files back), then takes its name;
// the next start keeps that save and finds nothing of the set left.
TEST(RenameSet, ALaterSaveWithoutLinksIsNeverTakenForTheSetsOwn)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir root;
    const std::string folder = root.File("d");
    testsupport::FuseFolder fuse(root.File("store"), folder, testsupport::FuseFolder::Options{{}, {}, true, 0});
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
    WriteOld(paths);
    ASSERT_EQ(KillAt(paths, "commit-rename", 1), "");
    ASSERT_EQ(SaveLater({paths[0]}), "");
    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Read(paths[0]), "later a.rdp");
    EXPECT_EQ(Read(paths[1]), "old 1");
    std::vector<std::string> beside;
    for (const std::string& name : Names(folder))
        if (name.front() == '.')
            beside.push_back(name);
    EXPECT_EQ(beside, std::vector<std::string>{}) << "the save settled the set before it took the name";
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

namespace {

// Text of n bytes: head, then fill, then tail's end, so that two texts of one size with
// the same head and tail differ only in the middle.
std::string Bulk(const std::string& head, char fill, size_t n)
{
    std::string text = head + std::string(n - head.size() - 8, fill);
    return text + "the end.";
}

}  // namespace

// A set killed after its first rename; then a program already running saves the first
// file again through the suite's own save: byte for byte the set's new file, or the
// same size and the same first and last 4 KiB with another middle, each with the set's
// new file's very time (a file system that keeps times to the second, within the same
// second), and the same save a second on. The save is never undone: it settles the set
// first (back: the second file's old one stays), and the next start finds nothing left.
// On a FUSE folder without links, and on exFAT and NTFS sticks through FUSE.
TEST(RenameSet, ALaterSaveIsNeverUndoneWhateverItsTime)
{
    enum class Later { Identical, SameEnds, ASecondOn };
    struct Case {
        const char* what;
        Later later;
    };
    const Case cases[] = {{"identical, in the same second", Later::Identical},
                          {"the same size and ends, another middle, in the same second", Later::SameEnds},
                          {"identical, a second on", Later::ASecondOn}};
    constexpr size_t kSize = 3 * 4096 + 100;
    const auto setText = [](size_t i) { return Bulk("new " + std::to_string(i) + " ", 'n', kSize); };
    for (const testsupport::DiskKind disk : {testsupport::DiskKind::Exfat, testsupport::DiskKind::Ntfs}) {
        const std::string kind = testsupport::DiskKindName(disk);
        SCOPED_TRACE(kind);
        ScopedEnvFolder state("XDG_STATE_HOME");
        testsupport::TempDir root;
        const std::string folder = root.File("d");
        fs::create_directory(folder);
        const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
        const auto walk = [&] {
            std::string problems;
            for (const Case& c : cases) {
                WriteOld(paths);
                std::string found = KillAt(paths, "commit-rename", 1, setText);
                if (Read(paths[0]) != setText(0))
                    found += "the first file was not renamed; ";
                struct stat set {};
                ::stat(paths[0].c_str(), &set);
                const std::string later =
                    c.later == Later::SameEnds ? Bulk("new 0 ", 'n', 4200) + std::string(kSize - 4200 - 4096, 'm') +
                                                     setText(0).substr(kSize - 4096)
                                               : setText(0);
                if (later.size() != kSize)
                    found += "the later save is not of the set's size; ";
                try {
                    plat::ReplacingFile save(paths[0]);
                    save.Out().Write(later.data(), unsigned(later.size()));
                    timespec times[2] = {set.st_mtim, set.st_mtim};
                    times[1].tv_sec += c.later == Later::ASecondOn ? 1 : 0;
                    if (::utimensat(AT_FDCWD, save.TempPath().c_str(), times, 0) != 0)
                        found += "the later save's time was not set; ";
                    save.Commit();
                } catch (plat::Exception* e) {
                    e->Delete();
                    found += "the later save failed; ";
                }
                plat::RemoveOrphanedTemporaries();
                if (Read(paths[0]) != later)
                    found += "the later save is gone (" + std::to_string(Read(paths[0]).size()) + " bytes there); ";
                if (Read(paths[1]) != "old 1")
                    found += "the second file is not its old one; ";
                for (const std::string& name : Names(folder))
                    if (name.front() == '.')
                        found += "left beside them: " + name + "; ";
                if (!Journals().empty())
                    found += "the set's journal stays; ";
                if (!found.empty())
                    problems += std::string(c.what) + ": " + found;
                for (const std::string& name : Names(folder))
                    if (name.front() == '.')
                        fs::remove(folder + "/" + name);
                for (const std::string& journal : Journals())
                    fs::remove(plat::SuiteStateFolder() + "/" + journal);
            }
            return problems;
        };
        const std::optional<std::string> told =
            testsupport::OnLoopDisk(folder, [&](testsupport::LoopDisk&) { return walk(); }, 120, "", disk);
        if (!told) {
            std::printf("[ SKIPPED  ] %s: no such disk can be mounted here\n", kind.c_str());
            continue;
        }
        EXPECT_EQ(*told, "");
    }
}

// A set of another machine's writer killed after its first rename on an exFAT stick,
// whose times are whole seconds; its lock free but fresh on a state folder whose locks
// may not reach, so that writer is elsewhere. A save of the suite then writes the
// first file again, byte for byte the set's new file, with that file's very time: it
// leaves the set and takes the name, moving its own time on. Once the writer is taken
// for gone, the next start never takes that save for the set's new file.
TEST(RenameSet, ALaterSaveOverASetOfAWriterElsewhereIsNeverTakenForTheSetsOwn)
{
    const plat::HostId here = plat::ThisHost();
    if (!here.Known())
        GTEST_SKIP() << "this process cannot tell its host";
    plat::HostId other = here;
    other.machine = testsupport::OtherId(here.machine, 'a');
    other.boot = testsupport::OtherId(here.boot);
    constexpr size_t kSize = 3 * 4096 + 100;
    const auto setText = [](size_t i) { return Bulk("new " + std::to_string(i) + " ", 'n', kSize); };
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir root;
    const std::string folder = root.File("d");
    fs::create_directory(folder);
    const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
    const std::optional<std::string> told = testsupport::OnLoopDisk(
        folder,
        [&](testsupport::LoopDisk&) {
            std::string found;
            WriteOld(paths);
            g_step = "commit-rename";
            g_stepIndex = 1;
            const int status = testsupport::RunInChild([&] {
                plat::SetHostForTest(&other);
                plat::SetFileStepHook(KillAtStep);
                return testsupport::ReplaceTogether(paths, setText).empty() ? 0 : 1;
            });
            if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
                found += "the writer was not killed; ";
            struct stat set {};
            if (Read(paths[0]) != setText(0) || ::stat(paths[0].c_str(), &set) != 0)
                found += "the first file was not renamed; ";
            const bool mayNotReach = true;
            plat::SetLocksMayNotReachForTest(&mayNotReach);
            try {
                plat::ReplacingFile save(paths[0]);
                save.Out().Write(setText(0).data(), unsigned(kSize));
                const timespec times[2] = {set.st_mtim, set.st_mtim};
                if (::utimensat(AT_FDCWD, save.TempPath().c_str(), times, 0) != 0)
                    found += "the later save's time was not set; ";
                save.Commit();
            } catch (plat::Exception* e) {
                found += "the later save failed: " + plat::TakeMessage(e) + "; ";
            }
            if (Journals().size() != 1)
                found += "the later save settled the set of a writer elsewhere; ";
            plat::SetLocksMayNotReachForTest(nullptr);
            plat::RemoveOrphanedTemporaries();
            if (Read(paths[0]) != setText(0))
                found += "the later save is gone (\"" + Read(paths[0]).substr(0, 20) + "\" there); ";
            if (Read(paths[1]) != "old 1")
                found += "the second file is not its old one; ";
            return found;
        },
        120, "", testsupport::DiskKind::Exfat);
    if (!told)
        GTEST_SKIP() << "no exFAT stick can be mounted here";
    EXPECT_EQ(*told, "");
}

// A journal written before the check of the new files' ends went a word at a time
// holds the byte-wise check (TextHash) of the same bytes, and does not say so. A set
// killed between its renames without links, its journal rewritten so, is settled back
// by the next start all the same: the first file proves itself by either check.
TEST(RenameSet, AJournalWithTheEarlierCheckOfTheEndsIsSettled)
{
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir root;
    const std::string folder = root.File("d");
    testsupport::FuseFolder fuse(root.File("store"), folder, testsupport::FuseFolder::Options{{}, {}, true, 0});
    if (!fuse.Mounted())
        GTEST_SKIP() << fuse.Why();
    const std::vector<std::string> paths = {folder + "/a.rdp", folder + "/b.rdp"};
    const auto text = [](size_t i) { return Bulk("new " + std::to_string(i) + " ", 'n', 100); };
    WriteOld(paths);
    ASSERT_EQ(KillAt(paths, "commit-rename", 1, text), "");
    ASSERT_EQ(Journals().size(), 1u);
    const std::string journal = plat::SuiteStateFolder() + "/" + Journals()[0];
    long long pid = 0;
    unsigned long long start = 0;
    plat::HostId host;
    std::string lock;
    std::vector<plat::RenameEntry> entries;
    ASSERT_TRUE(plat::ParseRenameJournal(Read(journal), pid, start, host, entries, &lock));
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(entries[i].sealed);
        const std::uint64_t byteWise = plat::TextHash(text(i));
        ASSERT_NE(entries[i].ends, byteWise) << "the journal's check is the byte-wise one already";
        entries[i].ends = byteWise;
    }
    std::ofstream(journal, std::ios::binary | std::ios::trunc)
        << plat::FormatRenameJournal(pid, start, host, entries, lock);
    plat::RemoveOrphanedTemporaries();
    EXPECT_EQ(Unsettled(folder, paths), "");
}
