/*
 * Registers TIFF with the format table under the "*.tif" mask, pairing LaunchTiffImport as its
 * import entry and ExportTIFF as its export entry.
 */
#include "tiff/TiffImpExp.h"

#include "tiff/TIFFImportDlg.h"
#include "tiff/TiffExport.h"

constinit const FormatDescriptor kTiffFormat = {
    .code = FORMAT_TIFF,
    .name = "Format TIFF ",
    .mask = "*.tif",
    .toLayer = {"LaunchTiffImport", false, &LaunchTiffImport},
    .fromLayer = {"ExportTIFF", true, &ExportTIFF},
};
