// The fault cases of WriterFaults.h: outputs, places and full disks.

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

namespace {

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

}  // namespace testsupport
