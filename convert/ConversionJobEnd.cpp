/*
 * Finishes a converter job's progress window, words a failure for a job's end, and starts a job
 * whose View opens its outputs. RunConversion passes ViewResults a ResultFileList it owns through
 * a void pointer, and ViewResults takes that ownership back.
 */
#include "ConversionJobEnd.h"

#include <sys/stat.h>

#include <memory>

#include "ResultViewers.h"
#include "jobs/MeterInfo.h"
#include "jobs/Run.h"
#include "platform/dialogs/FailureBox.h"

namespace {

// View on a job's progress window: the one place its result list is its type again.
void ViewResults(void* data)
{
    // Owning the list here frees it when viewing returns, even if opening throws.
    const std::unique_ptr<ResultFileList> list(static_cast<ResultFileList*>(data));
    OpenResultsInViewer(*list);
}

}  // namespace

void EndConversionJob(CMeterInfo* meter, const ConversionEnd& end)
{
    if (meter) {
        if (!end.text.empty())
            meter->SetText(end.text.c_str());
        // A done job with no outputs counts as viewable; each output must stat as a regular file.
        bool viewable = end.done;
        for (const std::string& file : end.outputs) {
            struct stat st {};
            viewable = viewable && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        // Nothing to view: the window closes instead of offering View for files
        // that are not there.
        if (!viewable)
            meter->DeleteOnClose();
        else if (!end.endText.empty())
            meter->SetEndText(end.endText.c_str());
    }
    if (!end.done)
        plat::ShowFailureBox(end.failure, end.caption);
}

std::string ConversionFailureText(const ConversionFailure& failure, const std::string& head,
                                  const std::string& separator)
{
    if (failure.cancel)
        return {};
    if (failure.reason.empty())
        return head.empty() ? std::string("Unknown Error") : head;
    // Example: head "Export failed" and reason "disk full" with the default separator give "Export
    // failed disk full".
    return head.empty() ? failure.reason : head + separator + failure.reason;
}

void RunConversion(const std::string& name, void (*job)(void*, CMeterInfo*), void* data,
                   std::vector<std::string> outputs, int stretchType)
{
    auto results = std::make_unique<ResultFileList>();
    results->names = std::move(outputs);
    results->stretchType = stretchType;
    // After release the list lives only through the pointer handed to Run; ViewResults is what
    // deletes it.
    Run(name, job, data, ViewResults, results.release());
}
