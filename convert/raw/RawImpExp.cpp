#include "raw/RawImpExp.h"

#include "raw/RawExport.h"
#include "raw/RawImportDlg.h"

namespace {

// The rows, and the info file beside them when "Save Info" is set.
std::vector<std::string> RawExportFiles(const std::string& output)
{
    return RawExportOutputs(output, ReadRawSaveInfo());
}

}  // namespace

constinit const FormatDescriptor kRawFormat = {
    .code = FORMAT_RAW,
    .name = "Binary data",
    .mask = "*.raw",
    .toLayer = {"LaunchRawImport", false, &LaunchRawImport},
    .fromLayer = {"ExportRaw", true, &ExportRaw},
    .exportFiles = &RawExportFiles,
};

// A file of any name is described to the raw import.
constinit const FormatDescriptor kAnyFileFormat = {
    .code = FORMAT_ALL_FILES,
    .name = "All files",
    .mask = "*.*",
    .listedLast = true,
    .importedAs = FORMAT_RAW,
};
