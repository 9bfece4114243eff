// The fault cases of WriterFaults.h: kills and cancels.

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

// In a child: SIGKILL after microseconds, whatever the process is doing then.
void KillAfter(std::int64_t microseconds)
{
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        std::_Exit(3);
    itimerspec when{};
    when.it_value.tv_sec = time_t(microseconds / 1000000);
    when.it_value.tv_nsec = long(microseconds % 1000000) * 1000 + 1;
    if (::timer_settime(timer, 0, &when, nullptr) != 0)
        std::_Exit(3);
}

}  // namespace

TEST_P(WriterFaults, ACancelAtEveryReportKeepsTheOldFilesOrReportsTheNewOnes)
{
    if (GetParam().uncancellable)
        GTEST_SKIP() << "runs to its end at once: nothing cancels it";
    for (int at = 1; at <= m_reports; ++at) {
        SCOPED_TRACE("cancel at report " + std::to_string(at) + " of " + std::to_string(m_reports));
        PutOld();
        ReportPoint point(ReportPoint::Fault::Cancel, at);
        Check(GetParam().run(m_inputs, m_output, &point, nullptr));
    }
}

TEST_P(WriterFaults, AKillAtTheFirstOrARandomReportKeepsTheOldFilesOrTheWholeNewOnes)
{
    if (GetParam().uncancellable)
        GTEST_SKIP() << "reports nothing: killed at its steps and at a random moment instead";
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (const int at : {1, std::uniform_int_distribution<int>(1, m_reports)(rng)}) {
        SCOPED_TRACE("kill at report " + std::to_string(at) + " of " + std::to_string(m_reports) + ", seed " +
                     std::to_string(seed));
        PutOld();
        ReportPoint point(ReportPoint::Fault::Kill, at);
        // With one thread a writer may report less often than the clean run did.
        const int status = RunKilled([] {}, &point);
        Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt, true);
        // The next run replaces the files and takes the killed one's temporaries along.
        ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
        Check(true);
    }
}

TEST_P(WriterFaults, AKillAtEveryStepOrAtARandomMomentIsSettledByTheNextStart)
{
    // The steps of a run that replaces old files, and its time.
    std::int64_t runMicroseconds = 0;
    const std::vector<std::pair<std::string, int>> steps = StepsOfARun(&runMicroseconds);
    ASSERT_FALSE(HasFailure());
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    // Each step, then moments anywhere in a run.
    constexpr std::size_t kMoments = 3;
    for (std::size_t step = 1; step <= steps.size() + kMoments; ++step) {
        const bool atStep = step <= steps.size();
        const std::int64_t moment =
            std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(runMicroseconds, 1))(rng);
        SCOPED_TRACE(atStep ? "kill at " + StepTrace(steps, step)
                            : "kill after " + std::to_string(moment) + " us of a run of " +
                                  std::to_string(runMicroseconds) + " us, seed " + std::to_string(seed));
        PutOld();
        const int status = RunKilled([&] {
            if (atStep) {
                gKillAtStep = step;
                plat::SetFileStepHook(&KillAtStep);
            } else {
                KillAfter(moment);
            }
        });
        // The next start of a program of the suite finishes or undoes what the killed
        // one left, and removes its temporaries.
        plat::RemoveOrphanedTemporaries();
        Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt);
    }
    // And the writer replaces its files again.
    ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr, nullptr));
    Check(true);
}

}  // namespace testsupport
