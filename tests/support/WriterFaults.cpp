// The fault cases of WriterFaults.h, for every writer a program instantiates them with:
// the fixture and the steps its families of cases share (WriterFaultSteps.h).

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

// Reads the file as raw bytes; a file that cannot be opened reads as an empty string, since the
// stream yields no characters.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller goes on to read or check the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every call is counted before the fault is looked at, so Reports() gives the total even with no
// fault; m_at of 0 or less means no fault. Example: Cancel at 3 gives false, false, then true on
// the third call and on every later one.
bool ReportPoint::Reached()
{
    ++m_reports;
    if (m_fault == Fault::None || m_at <= 0 || m_reports < m_at)
        return false;
    // SIGKILL cannot be caught, so for a kill the process ends here and the return below is never
    // reached.
    if (m_fault == Fault::Kill)
        ::raise(SIGKILL);
    return true;
}

void PrintTo(const FaultWriter& writer, std::ostream* out)
{
    *out << writer.name;
}

namespace {

// The steps of a clean run, recorded by its hook.
std::vector<std::pair<std::string, int>> gSteps;

// Takes the same lock as the counting hooks, so steps reported from several threads are appended
// one at a time.
void RecordStep(std::string_view step, int index)
{
    std::lock_guard lock(gStepsLock);
    gSteps.emplace_back(std::string(step), index);
}

}  // namespace

std::mutex gStepsLock;
std::size_t gKillAtStep = 0;

// Decrements before it tests, so gKillAtStep = 3 kills at the third step; left at 0, it wraps to
// the largest size_t and no kill comes.
void KillAtStep(std::string_view, int)
{
    std::lock_guard lock(gStepsLock);
    if (--gKillAtStep == 0)
        ::raise(SIGKILL);
}

// step counts from 1 and must lie within steps. Example: for the steps ("temporary-created", 0),
// ("commit-rename", 1) and step 2, this gives: step 2 of 2, "commit-rename" 1.
std::string StepTrace(const std::vector<std::pair<std::string, int>>& steps, std::size_t step)
{
    return "step " + std::to_string(step) + " of " + std::to_string(steps.size()) + ", \"" + steps[step - 1].first +
           "\" " + std::to_string(steps[step - 1].second);
}

std::vector<std::string> gTakenOutputs;
std::string gInodesFile;
int gTakenAt = 0;

// Acts only at the rename whose index is gTakenAt. It first notes the inode numbers of the regular
// files in the first output's folder, then replaces the last output with a folder so that rename
// fails; if that cannot be done, the process exits with 5.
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
    // std::_Exit below runs no destructors, so the list is closed and flushed here; otherwise it
    // could be lost on that path.
    notes.close();
    const std::string& taken = gTakenOutputs.back();
    if (::unlink(taken.c_str()) != 0 || ::mkdir(taken.c_str(), 0755) != 0)
        std::_Exit(5);
}

// Returns the 1-based positions of the steps named "commit-..."; if there are none, the last step;
// if there are no steps, nothing. Example: temporary-created, commit-journal, commit-rename gives
// {2, 3}.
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

// Runs the writer once, cleanly, in this process, and keeps the bytes of the inputs and of the new
// outputs, the report count and the folder's listing, which later checks compare against.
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
    // Cancel cases need at least one report to stop at, while a writer marked uncancellable must
    // give none.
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
    // Taken after the clean run, so the listing includes the outputs and nothing else that a run
    // leaves behind.
    m_clean = Listing();
}

// Each output gets its own text, so Check can tell a swapped or mixed file from the old one; chmod
// first so an output made read-only can be written again.
void WriterFaults::PutOld()
{
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        ::chmod(m_outputs[i].c_str(), 0644);
        WriteAll(m_outputs[i], "old file " + std::to_string(i) + "\n");
    }
}

// Example: with three outputs, two new and one old fails the all-alike check; reported true while
// all are old fails the outcome check.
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
    // A reason of 0 checks only that the error names the file; otherwise the error must also
    // contain strerror's text for that reason.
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
    // Sorted so that comparing two listings does not depend on the order of directory entries.
    std::sort(names.begin(), names.end());
    return names;
}

int WriterFaults::RunKilledAtStep(std::size_t step)
{
    // The lambda runs in the child, so the countdown and the hook are armed only there.
    return RunKilled([step] {
        gKillAtStep = step;
        plat::SetFileStepHook(&KillAtStep);
    });
}

int WriterFaults::RunKilled(const std::function<void()>& arm, ReportPoint* point)
{
    const int status = RunChild(arm, point).status;
    // A child that exits ran past the kill step (the run has fewer steps), so it must report its
    // files written; any other end must be SIGKILL.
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
            // The child's exit code carries the writer's outcome, and the text the writer put in
            // error comes back in run.error.
            return GetParam().run(m_inputs, m_output, point, &error) ? kReportedWritten : kReportedNot;
        },
        run.error, 60);
    return run;
}

std::vector<std::pair<std::string, int>> WriterFaults::StepsOfARun(std::int64_t* microseconds)
{
    PutOld();
    // Cleared so that a second call does not add to the steps of the first; the previous hook is
    // put back after the run.
    gSteps.clear();
    const plat::FileStepHook before = plat::SetFileStepHook(&RecordStep);
    const auto start = std::chrono::steady_clock::now();
    const bool written = GetParam().run(m_inputs, m_output, nullptr, nullptr);
    if (microseconds != nullptr)
        *microseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    plat::SetFileStepHook(before);
    EXPECT_TRUE(written);
    // Confirms the recorded run wrote every output and left nothing in the folder, so its steps
    // describe a whole replacement.
    Check(true);
    return gSteps;
}

}  // namespace testsupport
