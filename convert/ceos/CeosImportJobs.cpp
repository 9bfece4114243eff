#include "ceos/CeosImportJobs.h"

#include <cstdio>
#include <memory>

#include "ceos/CeosImport.h"
#include "jobs/MeterInfo.h"
#include "jobs/Run.h"
#include "platform/dialogs/FailureBox.h"

namespace {

ConversionEnd CeosEnd(const CeosOutcome& outcome, const std::string& output)
{
    ReadOutcome read;
    read.shortInput = outcome.shortInput;
    ConversionEnd end = ImportEnd(outcome.result, read, output, outcome.error);
    // Written without the leader's tags: the end says so, and why, in place of a plain
    // "Operation completed !".
    if (end.done && !outcome.tagsLeftOut.empty())
        end.endText = (end.endText.empty() ? CompletedJobText() : end.endText) + "\n" +
                      outcome.tagsLeftOut;
    return end;
}

}  // namespace

ConversionEnd CeosImportEnd(ImportJob& job, CMeterInfo* meter)
{
    return CeosEnd(CeosImportToRdp(job.params, job.outputFile, meter), job.outputFile);
}

ConversionEnd SirCImportEnd(SirCJob& job, CMeterInfo* meter)
{
    return CeosEnd(SirCImportToRdp(job.params, job.outputFile, job.groupBytes, meter), job.outputFile);
}

void SirCPreview(SirCPreviewJob& job, CMeterInfo* meter)
{
    RunPreview(job.preview, meter, [&](CMeterInfoBase* m) {
        const CeosOutcome outcome = SirCImportToRdp(job.preview.params, job.preview.previewFile, job.groupBytes, m);
        // Told as the raw preview tells it; a cancel says nothing.
        plat::ShowFailureBox(outcome.error);
        return outcome.result;
    });
}
