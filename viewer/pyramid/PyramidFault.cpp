#include "pyramid/PyramidFault.h"

#include <optional>

#include "GuardedCall.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"

namespace {

thread_local int t_passReadFailures = 0;

}  // namespace

PyramidReadFailuresPass::PyramidReadFailuresPass()
{
    ++t_passReadFailures;
}

PyramidReadFailuresPass::~PyramidReadFailuresPass()
{
    --t_passReadFailures;
}

int GuardPyramidCall(const std::function<int()>& fn)
{
    if (t_passReadFailures == 0)
        return GuardedViewerCall("Error !", fn, true);
    // A failed read of a mapped file leaves the guard below as a fault that names its
    // file; it goes on to the caller once the guard is left. Anything else is told.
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
    if (failedFile)
        throw failedFile;
    if (failedRead)
        plat::ThrowFileFault(*failedRead);
    return result;
}
