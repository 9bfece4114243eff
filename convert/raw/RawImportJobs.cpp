#include "raw/RawImportJobs.h"

#include "jobs/MeterInfo.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "rawdata/RawStrings.h"

std::string ImportEndText(int result, const ReadOutcome& outcome)
{
    if (result != 1)
        return LoadRawString(IDS_RAW_IMPORTING_BREAK);
    return LoadRawString(outcome.shortInput ? IDS_RAW_INPUT_SHORT : IDS_RAW_IMPORT_SUCCESSFUL);
}

ConversionEnd ImportEnd(int result, const ReadOutcome& outcome, const std::string& output, std::string failure)
{
    // Nothing imported: the progress window closes instead of ending as a completed
    // operation with a View button for a file that is not there. The end of the job
    // would cover the short-input warning with "Operation completed !".
    ConversionEnd end;
    end.done = result == 1;
    end.text = ImportEndText(result, outcome);
    if (end.done && outcome.shortInput)
        end.endText = end.text;
    end.outputs = {output};
    end.failure = std::move(failure);
    return end;
}

namespace {

// ReadToRdp of params into output, its failure told in a box. 0, or -1.
int ReadAndTell(ImportParams& params, const std::string& output, CMeterInfoBase* meter, ReadOutcome* outcome)
{
    std::string failure;
    const int result = params.ReadToRdp(output, meter, &failure, outcome);
    if (result != 0)
        plat::ShowFailureBox(failure);
    return result;
}

}  // namespace

ConversionEnd RawImportEnd(ImportJob& job, CMeterInfo* meter)
{
    ReadOutcome outcome;
    const int result = ReadAndTell(job.params, job.outputFile, meter, &outcome);
    return ImportEnd(result == 0 ? 1 : 0, outcome, job.outputFile);
}

void RawPreview(PreviewJob& job, CMeterInfo* meter)
{
    RunPreview(job, meter, [&](CMeterInfoBase* m) {
        ImportParams params = job.params;
        ReadOutcome outcome;
        return ReadAndTell(params, job.previewFile, m, &outcome) == 0 ? 1 : 0;
    });
}
