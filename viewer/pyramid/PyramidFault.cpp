#include "pyramid/PyramidFault.h"

#include <cstring>
#include <optional>
#include <string>

#include "FileProblems.h"
#include "GuardedCall.h"
#include "ViewerStrings.h"
#include "dialogs/FileMasks.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"

namespace {

thread_local int t_passReadFailures = 0;
thread_local bool t_passForView = true;

}  // namespace

PyramidReadFailuresPass::PyramidReadFailuresPass(bool forView) : m_outerForView(t_passForView)
{
    ++t_passReadFailures;
    t_passForView = forView;
}

PyramidReadFailuresPass::~PyramidReadFailuresPass()
{
    --t_passReadFailures;
    t_passForView = m_outerForView;
}

bool PyramidReadsThroughFile()
{
    return t_passReadFailures > 0 && !t_passForView;
}

int GuardPyramidCall(const std::function<int()>& fn, std::atomic<bool>* told)
{
    // A failed read of a mapped file leaves the guard below as a fault that names its
    // file, or as a read that threw; anything else is told by the guard.
    std::optional<plat::HardwareFault> failedRead;
    plat::FileException* failedFile = nullptr;
    const int result = GuardedViewerCall(
        "Error !",
        [&] {
            try {
                return plat::CallFaultGuarded(fn);
            } catch (const plat::HardwareFault& fault) {
                if (fault.file.empty())
                    throw;
                failedRead = fault;
            } catch (plat::FileException* e) {
                failedFile = e;
            }
            return 0;
        },
        true);
    // A job tells its own failure, whatever the view told: the view has not told it.
    const bool forView = t_passReadFailures == 0 || t_passForView;
    if (!failedRead && !failedFile) {
        // Read again: a failure after this one is new, and told.
        if (told != nullptr && forView)
            told->store(false);
        return result;
    }
    const bool toldBefore = told != nullptr && forView && told->exchange(true);
    if (t_passReadFailures > 0) {
        if (toldBefore) {
            if (failedFile)
                failedFile->Delete();
            throw PyramidReadFailureTold{};
        }
        if (failedFile)
            throw failedFile;
        plat::ThrowFileFault(*failedRead);
    }
    FileFailure failure;
    if (failedFile) {
        failure.file = failedFile->m_strFileName;
        failure.reason =
            !failedFile->m_strReason.empty() ? failedFile->m_strReason : std::strerror(failedFile->m_lOsError);
        failedFile->Delete();
    } else {
        failure = {failedRead->file, failedRead->reason};
    }
    // In the form of every file that could not be read.
    if (!toldBefore)
        plat::ShowFailureBox(plat::FailureText(LoadViewerString(IDS_ERROR_OPENING_FILE), failure.file, failure.reason), AppName);
    return 0;
}
