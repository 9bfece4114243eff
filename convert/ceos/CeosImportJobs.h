#pragma once
// The CEOS import's jobs for Run: the import through the raw import core with the
// leader's tags, the compressed SIR-C decoder, and the decoder's preview.

#include <string>

#include "raw/RawImportJobs.h"

class CMeterInfo;

struct SirCJob {
    ImportParams params;
    std::string outputFile;
    int compressed = 0;
    int groupBytes = 0;
};

// A preview of compressed SIR-C data: the decoder at the preview's step.
struct SirCPreviewJob {
    PreviewJob preview;
    int groupBytes = 4;
};

ConversionEnd CeosImportEnd(ImportJob& job, CMeterInfo* meter);
ConversionEnd SirCImportEnd(SirCJob& job, CMeterInfo* meter);
void SirCPreview(SirCPreviewJob& job, CMeterInfo* meter);
inline constexpr auto CeosImportWorker = ConverterWorker<ImportJob, CeosImportEnd>;
inline constexpr auto SirCImportWorker = ConverterWorker<SirCJob, SirCImportEnd>;
inline constexpr auto SirCPreviewWorker = ConverterWorker<SirCPreviewJob, SirCPreview>;
