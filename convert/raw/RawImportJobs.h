#pragma once
// The raw import's two jobs for Run: the import into the user's file and the
// preview into the dialog's temporary file (preview/PreviewJobs.h).

#include <string>

#include "Converter.h"
#include "preview/PreviewJobs.h"
#include "rawdata/ImportParams.h"

class CMeterInfo;
class CMeterInfoBase;

struct ImportJob {
    ImportParams params;
    std::string outputFile;
};

// The progress text an import ends with: "Import successful.", the short-input
// notice, or "Importing break".
std::string ImportEndText(int result, const ReadOutcome& outcome);

// The end of an import into output: result 1 written (the window's text says
// whether the data file was short), else failure told in a box ("" says nothing).
ConversionEnd ImportEnd(int result, const ReadOutcome& outcome, const std::string& output,
                        std::string failure = {});
ConversionEnd RawImportEnd(ImportJob& job, CMeterInfo* meter);
inline constexpr auto RawImportWorker = ConverterWorker<ImportJob, RawImportEnd>;

// The raw import's preview: ReadToRdp of the job's description into its file.
void RawPreview(PreviewJob& job, CMeterInfo* meter);
inline constexpr auto PreviewWorker = ConverterWorker<PreviewJob, RawPreview>;
