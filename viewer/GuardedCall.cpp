/*
 * Runs a callback under the platform's fault guard and turns anything that escapes it into a
 * system-modal box without owner. Both public calls share one worker. They differ only in whether
 * the cancel exception may pass through and whether an exception's own text is shown.
 */
#include "GuardedCall.h"

#include <exception>
#include <string>

#include "platform/errors/FaultGuard.h"
#include "platform/dialogs/MessageBox.h"
#include "jobs/ExceptionCodeName.h"
#include "layer/RDPExcept.h"

namespace {

std::optional<int> Guarded(const char* caption, const std::function<int()>& fn, bool passCancel, bool ownText)
{
    std::string text;
    try {
        return plat::CallFaultGuarded(fn);
    } catch (plat::Exception* e) {
        std::string msg;
        // GetError is asked only when passCancel is set. A cancel is rethrown as the same pointer,
        // undeleted, for the caller to handle.
        if (passCancel && GetError(e, msg) == RDP_CANCEL)
            throw;
        if (ownText) {
            char buf[512] = {};
            if (e->GetErrorMessage(buf, sizeof buf))
                text = buf;
        }
        e->Delete();
    } catch (const plat::HardwareFault& fault) {
        // A page of a mapped file that could not be read is told by its file and why.
        if (!fault.file.empty())
            text = fault.file + "\n" + fault.reason;
        else if (const char* name = ExceptionCodeName(fault.code))
            text = name;
    } catch (const std::exception& e) {
        if (ownText)
            text = e.what();
    }
    // Reached after every caught case, so the box is shown even when text stays empty.
    plat::MessageBox(plat::WindowHandle(), text, caption, plat::MB_OK | plat::MB_SYSTEMMODAL);
    return std::nullopt;
}

}  // namespace

int GuardedViewerCall(const char* caption, const std::function<int()>& fn, bool passCancel)
{
    return Guarded(caption, fn, passCancel, false).value_or(0);
}

std::optional<int> GuardedViewerCallWithText(const char* caption, const std::function<int()>& fn)
{
    return Guarded(caption, fn, false, true);
}
