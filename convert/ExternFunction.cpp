/*
 * Opens the conversion dialogs. The import/export dialog is launched by its own Launch with the
 * full (1) or short (0) format list. The complex-file and type-change dialogs report a failed open
 * through one shared message box.
 */
#include "ExternFunction.h"

#include "ImportExportDlg.h"
#include "MirvaneStrings.h"
#include "complex/ComplexDlg.h"
#include "dialogs/FileMasks.h"
#include "platform/dialogs/MessageBox.h"
#include "typechange/TypeChangeDlg.h"

namespace {

// Says so when a launcher's dialog cannot be made.
void CannotShow()
{
    plat::MessageBox(plat::WindowHandle(), LoadMirvaneString(IDS_CANNOT_SHOW_DIALOG), AppName, plat::MB_OK);
}

}  // namespace

void ExternFunction::LaunchImport(QWidget* parent)
{
    CImportExportDlg::Launch(parent, 1);
}

void ExternFunction::LaunchImportShort(QWidget* parent)
{
    CImportExportDlg::Launch(parent, 0);
}

void ExternFunction::LaunchComplex()
{
    if (!OpenComplexDialog())
        CannotShow();
}

void ExternFunction::LaunchTypeChange()
{
    if (!OpenTypeChangeDialog())
        CannotShow();
}
