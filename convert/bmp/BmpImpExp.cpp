#include "bmp/BmpImpExp.h"

#include "bmp/BmpImportDlg.h"

// The bitmap format's entry: its code, name, file mask and import into layers.
constinit const FormatDescriptor kBmpFormat = {
    .code = FORMAT_BMP,
    .name = "Windows Bitmap",
    .mask = "*.bmp",
    .toLayer = {"LaunchBmpImport", false, &LaunchBmpImport},
};
