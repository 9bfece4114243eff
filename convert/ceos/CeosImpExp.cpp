#include "ceos/CeosImpExp.h"

// CeosInfoDlg.h holds a QPointer to a dialog: its class must be complete.
#include "platform/dialogs/Dialog.h"
#include "ceos/CeosImportDlg.h"

namespace {

// CEOS files have no extension of their own; only the full list offers them.
constexpr FormatDescriptor CeosKind(int code, const char* name, FormatConversion import)
{
    return {.code = code, .name = name, .mask = "*.*", .shortList = false, .toLayer = import};
}

}  // namespace

constinit const FormatDescriptor kCeosRadarsatFormat =
    CeosKind(FORMAT_CEOS_RADARSAT, "CEOS RadarSAT", {"LaunchCeosRadarsatImport", false, &LaunchCeosRadarsatImport});
constinit const FormatDescriptor kCeosErsFormat =
    CeosKind(FORMAT_CEOS_ERS, "CEOS ERS", {"LaunchCeosErsImport", false, &LaunchCeosErsImport});
constinit const FormatDescriptor kCeosSirCFormat =
    CeosKind(FORMAT_CEOS_SIRC, "CEOS SIR-C", {"LaunchCeosSirCImport", false, &LaunchCeosSirCImport});
