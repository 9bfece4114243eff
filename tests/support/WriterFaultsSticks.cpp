// The fault cases of WriterFaults.h: sticks' file systems through FUSE.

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
                    if (!KilledAtStepAndStartedOnAnotherDevice(disk, step))
                        return std::string("the disk did not come back on another device");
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

}  // namespace testsupport
