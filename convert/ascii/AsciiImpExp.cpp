/*
 * Describes ASCII data to the format table: its code, name, "*.txt" mask and both dialog
 * launchers.
 */
#include "ascii/AsciiImpExp.h"

#include "ascii/AsciiExportDlg.h"
#include "ascii/AsciiImportDlg.h"

constinit const FormatDescriptor kAsciiFormat = {
    .code = FORMAT_ASCII,
    .name = "ASCII data",
    .mask = "*.txt",
    .toLayer = {"LaunchAsciiImport", true, &LaunchAsciiImport},
    .fromLayer = {"LaunchAsciiExport", true, &LaunchAsciiExport},
};
