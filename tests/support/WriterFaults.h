#pragma once
// The fault cases every writer of the suite runs through, for the programs that
// drive writers (WriterFaults.cpp holds the cases; each program lists its writers
// and instantiates the suite "WriterFaults" with them):
// a kill at the first report, at a random one, at every step of the file's
// replacement and at a random moment; a cancel at every report, the last included;
// the output naming an input (by its path, as "./name", through a symbolic link and
// a hard link); a folder, a FIFO or /dev/null given as the file; a write-protected
// target, a read-only folder and file system; a disk that fills around the output's
// size; a start of a program of the suite on another host, on a machine with the same
// machine id or in another process-id namespace (sharing the state folder) at every
// step of the replacement; a kill at every step of a writer in a process-id namespace
// of its own, and of one on a machine without a machine id whose next start comes
// after a boot; the targets' folder missing at the next start after a kill; the disk
// back with another device number after a kill; no room for the journal of the
// renames; a later save in the same folder after a failed set; a later save on a file
// system without birth times after a kill, and after the killed writer's files were
// removed by hand; the folder read-only in the middle of a set, then writable
// again; an exFAT and an NTFS stick through FUSE on a loop image, killed at the set's
// steps and settled on the same mount and once back on another loop device, and its
// files removed by hand and saved again; a set failing as its folder turns
// read-only, put back once writable, its kept old files kept until then; and a state
// folder on a FUSE file system, where a writer of an earlier boot killed at every step
// that leaves files is settled once they are aged, a sandboxed writer (a process-id
// namespace of its own) killed there is settled at once, a living writer of another
// machine whose files were aged but whose lock it refreshes is left (whether its
// machine takes the folder for unreached or for its own disk), and a writer of another
// machine held up at each step of its set while a start there settles it changes
// nothing more and reports what that start left, as does one held between its look
// at its journal and each step it looked for (the step landing as that start is about
// to remove the set's temporaries), on ext4, exFAT and NTFS, and one whose temporary
// that start removed while it wrote; a writer of another machine that can start no
// thread (its lock file cannot be kept fresh) saves one file and changes nothing of
// several, with a start there at its first step with files to lose. After
// each, every file the writer replaces is either the old one byte for byte or the
// whole new one, all of them alike, what the writer reported is what is on disk, an
// error it gives names the file and the reason, the inputs never change, and nothing
// is left beside the files (after a kill: once the next start of a program of the
// suite has cleaned up).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "platform/dialogs/MessageBox.h"

namespace testsupport {

using Files = std::vector<std::string>;

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

// Where a writer reports its progress, and what happens there: nothing (the reports
// are counted), a cancel from report `at` on, or a kill of the process at report `at`.
class ReportPoint final {
public:
    enum class Fault { None, Cancel, Kill };

    ReportPoint() = default;
    ReportPoint(Fault fault, int at) : m_fault(fault), m_at(at) {}

    // Counts a report; true when the writer must stop here as cancelled. A kill never
    // returns.
    bool Reached();
    int Reports() const { return m_reports; }

private:
    Fault m_fault = Fault::None;
    int m_at = 0;
    int m_reports = 0;
};

// A writer of the suite as the faults drive it.
struct FaultWriter {
    const char* name;
    // Makes the inputs in the folder: the files the outputs must never replace.
    std::function<Files(const std::string& folder)> make;
    // Every file it writes for output, output first.
    std::function<Files(const std::string& output)> outputs;
    // Runs it with its reports going to point (null: nowhere); whether it reported its
    // files written. error (null: not asked) receives the text of the error it gives,
    // for writers whose errors come back as a text.
    std::function<bool(const Files& inputs, const std::string& output, ReportPoint* point, std::string* error)> run;
    // A writer that runs to its end at once: it reports nothing, and nobody cancels it.
    bool uncancellable = false;
    // Reads the whole new outputs back as their readers do (null: nothing to add to the
    // byte comparison); adds a failure when they do not read.
    std::function<void(const Files& outputs)> readBack;
};

void PrintTo(const FaultWriter& writer, std::ostream* out);

class LoopDisk;

class WriterFaults : public ::testing::TestWithParam<FaultWriter> {
protected:
    void SetUp() override;

    // Every output as an old file of its own.
    void PutOld();
    // The outputs are all old or all whole new, as reported (none: killed), the inputs
    // unchanged, and no temporary is left (unless a killed writer left it).
    void Check(std::optional<bool> reported, bool temporariesAllowed = false);
    // An error the writer gave names the file and, when given, the reason.
    void CheckError(const std::string& error, const std::string& file, int reason = 0) const;
    std::vector<std::string> Listing() const;
    // The steps of the files' replacement in a run over old files (FileSteps.h), each
    // with its index; microseconds (when given) receives the run's time.
    std::vector<std::pair<std::string, int>> StepsOfARun(std::int64_t* microseconds = nullptr);
    // Runs the writer in a child (a kill, a file size limit or a mount stays there),
    // after before; the child's wait status, and the error the writer gave.
    struct ChildRun {
        int status = -1;
        std::string error;
    };
    ChildRun RunChild(const std::function<void()>& before, ReportPoint* point);
    // Runs the writer in a child that arm (or point) sets to be killed; the child is
    // killed or reports its files written. Its wait status.
    int RunKilled(const std::function<void()>& arm, ReportPoint* point = nullptr);
    // The same, killed at the step-th step of the files' replacement (counted from 1).
    int RunKilledAtStep(std::size_t step);
    // Over old outputs, the writer killed at step, its disk then plugged in again on
    // another device before the next start, and the files checked; false (nothing
    // checked) when the disk did not come back on another device.
    bool KilledAtStepAndStartedOnAnotherDevice(LoopDisk& disk, std::size_t step);
    // Over old outputs, the writer run once for each step of steps, arrange(step)
    // setting up in the child the start that starts tells ("another machine starts")
    // at that step;
    // the writer must write its files and keep them. A start that did not run fails
    // with didNotRun.
    void StartsAtEachStepLeaveTheWriter(const std::vector<std::pair<std::string, int>>& steps,
                                        const std::string& starts, const char* didNotRun,
                                        const std::function<void(std::size_t step)>& arrange);

    ScopedEnvFolder m_state{"XDG_STATE_HOME"};
    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    plat::ScopedMessageBoxAnswerer m_boxes{plat::IDOK};
    TempDir m_dir;
    Files m_inputs;
    std::vector<std::string> m_inputBytes;
    std::string m_output;
    Files m_outputs;
    std::vector<std::string> m_newBytes;
    std::vector<std::string> m_clean;
    int m_reports = 0;
};

// Exit codes of a child that ran a writer.
constexpr int kReportedWritten = 10, kReportedNot = 11;

}  // namespace testsupport
