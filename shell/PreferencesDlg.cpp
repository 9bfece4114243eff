/*
 * Shows a preferences dialog, built from the static template below, that loads the temp folder,
 * help file and work folder from the current user's general-settings key into three edits and
 * stores them back on OK. The members m_tempDir, m_helpFile and m_workDir are the state everything
 * shares. ToEdits and FromEdits copy them to and from the controls, and each Browse handler sets
 * one member and then rewrites all three edits. Create must run before any handler, because it
 * makes m_wnd and wires the buttons.
 */
#include "PreferencesDlg.h"

#include <QFileDialog>

#include <unistd.h>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "QuorvexStrings.h"
#include "platform/resources/StringTable.h"
#include "VarnokApp.h"
#include "settings/SNRegKey.h"

namespace {

using plat::ControlKind;

// Coordinates are in the template's own units. The three rows of group box, edit and Browse button
// repeat 37 units apart (5, 42, 79), with OK and Cancel below them at 121.
const plat::ControlTemplate kControls[] = {
    {plat::IDC_STATIC, ControlKind::GroupBox, 7, 5, 236, 34, "Temp Directory", plat::CS_NONE},
    {CPreferencesDlg::IDC_TEMP_DIR, ControlKind::Edit, 14, 20, 168, 13, "", plat::CS_NONE},
    {CPreferencesDlg::IDC_BROWSE_TEMP, ControlKind::PushButton, 188, 19, 48, 14, "Browse", plat::CS_NONE},
    {plat::IDC_STATIC, ControlKind::GroupBox, 7, 42, 236, 34, "Work Directory", plat::CS_NONE},
    {CPreferencesDlg::IDC_WORK_DIR, ControlKind::Edit, 14, 57, 168, 13, "", plat::CS_NONE},
    {CPreferencesDlg::IDC_BROWSE_WORK, ControlKind::PushButton, 188, 56, 48, 14, "Browse", plat::CS_NONE},
    {plat::IDC_STATIC, ControlKind::GroupBox, 7, 79, 236, 34, "Help File Location", plat::CS_NONE},
    {CPreferencesDlg::IDC_HELP_FILE, ControlKind::Edit, 14, 94, 168, 13, "", plat::CS_NONE},
    {CPreferencesDlg::IDC_BROWSE_HELP, ControlKind::PushButton, 188, 93, 48, 14, "Browse", plat::CS_NONE},
    {plat::IDOK, ControlKind::PushButton, 69, 121, 50, 14, "OK", plat::CS_NONE},
    {plat::IDCANCEL, ControlKind::PushButton, 131, 121, 50, 14, "Cancel", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate = {
    CPreferencesDlg::IDD, "Preferences", "MS Sans Serif", 8, 250, 142, kControls, std::size(kControls),
};

std::string Text(unsigned id)
{
    return plat::LoadString(id, kQuorvexModule);
}

}  // namespace

bool CFolderPicker::Browse()
{
    plat::FileDialogRequest request;
    request.kind = "Folder";
    request.title = m_title.empty() ? "Open" : m_title;
    request.folder = m_initialFolder;  // empty: the current folder
    const plat::FileDialogResult result = plat::FileDialog(
        plat::WindowHandle(), request, [](const plat::WindowHandle& owner, const plat::FileDialogRequest& r) {
            plat::FileDialogResult chosen;
            const QString folder = QFileDialog::getExistingDirectory(
                owner.Widget(), QString::fromStdString(r.title), QString::fromStdString(plat::StartFolder(r.folder)),
                QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            if (!folder.isEmpty()) {
                chosen.ok = true;
                chosen.paths.push_back(folder.toStdString());
            }
            return chosen;
        });
    if (!result.ok || result.Path().empty())
        return false;
    m_path = result.Path();
    return true;
}

// "/tmp/" becomes "/tmp", and "/" stays as it is because a lone slash is never stripped. Only one
// slash goes, so "/tmp//" gives "/tmp/".
std::string ChosenFolder(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

const plat::DialogTemplate& CPreferencesDlg::Template()
{
    return kTemplate;
}

// The window must exist before handlers attach to m_wnd, and OnInitDialog runs last so that
// ToEdits writes into controls that already exist.
void CPreferencesDlg::Create()
{
    MakeWindow(kTemplate, m_parent.Widget());
    OnOkCancel([this] { OnOK(); });
    m_wnd->OnClicked(IDC_BROWSE_TEMP, [this] { OnBrowseTempDir(); });
    m_wnd->OnClicked(IDC_BROWSE_WORK, [this] { OnBrowseWorkDir(); });
    m_wnd->OnClicked(IDC_BROWSE_HELP, [this] { OnBrowseHelpFile(); });
    OnInitDialog();
}

int CPreferencesDlg::DoModal()
{
    Create();
    return RunModal();
}

void CPreferencesDlg::ToEdits()
{
    m_wnd->SetControlText(IDC_TEMP_DIR, m_tempDir);
    m_wnd->SetControlText(IDC_HELP_FILE, m_helpFile);
    m_wnd->SetControlText(IDC_WORK_DIR, m_workDir);
}

void CPreferencesDlg::FromEdits()
{
    m_tempDir = m_wnd->ControlText(IDC_TEMP_DIR);
    m_helpFile = m_wnd->ControlText(IDC_HELP_FILE);
    m_workDir = m_wnd->ControlText(IDC_WORK_DIR);
}

void CPreferencesDlg::OnInitDialog()
{
    // When the key cannot be opened, the members and edits keep their current values, which are
    // empty for a new dialog.
    CSNRegKey key;
    if (!key.Open(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()))
        return;
    key.GetStringValue(m_tempDir, "TempDir");
    key.GetStringValue(m_helpFile, "HelpFile");
    key.GetStringValue(m_workDir, "WorkDir");
    key.Close();
    ToEdits();
}

void CPreferencesDlg::OnOK()
{
    // Reading the edits first means typed text, not only browsed choices, is what gets stored and
    // what is passed to chdir.
    FromEdits();
    CSNRegKey key;
    // A key that cannot be made loses the writes; the dialog closes all the same.
    if (key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str())) {
        key.SetStringValue(m_tempDir.c_str(), "TempDir");
        key.SetStringValue(m_helpFile.c_str(), "HelpFile");
        key.SetStringValue(m_workDir.c_str(), "WorkDir");
        key.Close();
    }
    // Programs started from here on begin in the work folder.
    if (::chdir(m_workDir.c_str()) != 0) {
        // A folder that is not there leaves the current one.
    }
    EndModal(plat::IDOK);
}

void CPreferencesDlg::OnBrowseTempDir()
{
    CFolderPicker picker(Text(IDS_SELECT_TEMP_FOLDER));
    if (!picker.Browse())
        return;
    m_tempDir = ChosenFolder(picker.Path());
    ToEdits();
}

void CPreferencesDlg::OnBrowseWorkDir()
{
    CFolderPicker picker(Text(IDS_SELECT_WORK_FOLDER));
    if (!picker.Browse())
        return;
    m_workDir = ChosenFolder(picker.Path());
    ToEdits();
}

void CPreferencesDlg::OnBrowseHelpFile()
{
    plat::FileDialogRequest request;
    // The filter is a description and a pattern separated by '|' and ended by '||', so only .chm
    // files are listed.
    request.filter = Text(IDS_HELP_FILES) + " *.chm|*.chm||";
    request.flags = plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT | plat::OFN_SHAREAWARE;
    const plat::FileDialogResult result = plat::FileDialog(m_wnd->Handle(), request);
    // m_helpFile changes only when the dialog reports ok. ToEdits runs either way and, as in the
    // folder handlers, replaces unsaved typing in all three edits with the member values.
    if (result.ok)
        m_helpFile = result.Path();
    ToEdits();
}
