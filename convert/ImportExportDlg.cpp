/*
 * Runs the import/export dialog on top of ConverterDialog. It builds a template of two
 * combo-and-file groups plus buttons, wires its handlers in OnInitDialog, and leaves checking to
 * CheckExecute and running to DispatchConversion. The input selection drives the rest: its code
 * rebuilds the output list, both file filters and default filter indexes, and the output name's
 * extension. Combo positions and file-dialog filter indexes are kept in step, the filter index
 * being position plus one, so picking a file through a filter can move a combo. m_inputPos records
 * the input position the output list was built for.
 */
#include "ImportExportDlg.h"

#include <QComboBox>

#include <algorithm>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "ExportOptionsSheet.h"
#include "ImpExpDispatch.h"
#include "platform/dialogs/MessageBox.h"
#include "MirvaneStrings.h"
#include "dialogs/FileMasks.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;

const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::GroupBox, 7, 5, 232, 70, "Input File", plat::CS_NONE},
    {CImportExportDlg::IDC_INPUT_FORMAT, ControlKind::DropDownList, 13, 17, 220, 120, "", plat::CS_NONE},
    {CImportExportDlg::IDC_INPUT_FILE, ControlKind::Static, 13, 34, 220, 36, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 7, 80, 232, 58, "Output File", plat::CS_NONE},
    {CImportExportDlg::IDC_OUTPUT_FORMAT, ControlKind::DropDownList, 13, 92, 220, 120, "", plat::CS_NONE},
    {CImportExportDlg::IDC_OUTPUT_FILE, ControlKind::Static, 13, 109, 220, 24, "", plat::CS_NONE},
    {CImportExportDlg::IDC_EXECUTE, ControlKind::PushButton, 246, 9, 54, 14, "Execute", plat::CS_NONE},
    {CImportExportDlg::IDC_CLOSE, ControlKind::PushButton, 246, 27, 54, 14, "Close", plat::CS_NONE},
    {CImportExportDlg::IDC_HELP, ControlKind::PushButton, 246, 45, 54, 14, "Help", plat::CS_NONE},
    // Opens the export options, which are not built: disabled until they are.
    {CImportExportDlg::IDC_ADVANCED, ControlKind::PushButton, 246, 124, 54, 14, "Advanced", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate = {
    CImportExportDlg::IDD, "Import / Export", "MS Sans Serif", 8, 307, 145, kControls, std::size(kControls),
};

// Refills a combo with the list's entries, each carrying its format code.
void FillCombo(QComboBox* combo, const FormatList& list)
{
    // Clearing first keeps a rebuilt list free of the previous input's entries. Each item carries
    // its format code as data, although the lookups here go through the FormatList by position.
    combo->clear();
    for (int code : list.codes)
        combo->addItem(QString::fromStdString(FormatEntryText(code)), code);
}

}  // namespace

const plat::DialogTemplate& CImportExportDlg::Template()
{
    return kTemplate;
}

CImportExportDlg::CImportExportDlg() : ConverterDialog({}, {}) {}

CImportExportDlg::~CImportExportDlg() = default;

bool CImportExportDlg::Create(QWidget* parent)
{
    return CreateFrame(kTemplate, parent, Buttons{IDC_EXECUTE, IDC_CLOSE, IDC_HELP});
}

std::string CImportExportDlg::HelpTopic() const
{
    return LoadMirvaneString(IDS_IMPEXP_HELP_TOPIC);
}

void CImportExportDlg::OnInitDialog()
{
    m_wnd->OnSelChange(IDC_INPUT_FORMAT, [this] { OnInputFormatChanged(); });
    m_wnd->OnSelChange(IDC_OUTPUT_FORMAT, [this] { OnOutputFormatChanged(); });
    m_wnd->OnClicked(IDC_ADVANCED, [this] { ShowExportOptions(m_wnd); });
    // The file controls report a chosen file with WM_INFILE_CHOSEN and their own id in wp. Every
    // message is answered 0.
    m_wnd->SetMessageHandler([this](unsigned msg, plat::WParam wp, plat::LParam) {
        if (msg == WM_INFILE_CHOSEN && wp == IDC_INPUT_FILE)
            OnInputFileChosen();
        else if (msg == WM_INFILE_CHOSEN && wp == IDC_OUTPUT_FILE)
            OnOutputFileChosen();
        return plat::LResult(0);
    });
    m_inputFile.SubclassDlgItem(IDC_INPUT_FILE, m_wnd);
    m_inputFile.Create(1, nullptr, nullptr);
    // The input list is built once per window; only the output list changes later.
    m_inputs = BuildInputList(m_fullList != 0);
    FillCombo(m_wnd->ControlAs<QComboBox>(IDC_INPUT_FORMAT), m_inputs);
    m_inputFile.SetFileFilter(m_inputs.Filter().c_str());
    // Position 0 is selected and recorded, with filter index 1 to match, before the output list is
    // built.
    SelectInput(0);
    m_inputPos = 0;
    m_inputFile.SetDefaultFilter(1);
    m_outputFile.SubclassDlgItem(IDC_OUTPUT_FILE, m_wnd);
    m_outputFile.Create(0, nullptr, nullptr);
    // BuildOutputList reads the current input position, so it has to come after SelectInput.
    BuildOutputList();
    SelectOutput(0);
    m_wnd->ControlAs<QComboBox>(IDC_OUTPUT_FORMAT)->setToolTip(QString::fromUtf8("Выбор типа внешнего файла"));
}

int CImportExportDlg::InputPosition() const
{
    return m_wnd->ControlAs<QComboBox>(IDC_INPUT_FORMAT)->currentIndex();
}

int CImportExportDlg::OutputPosition() const
{
    return m_wnd->ControlAs<QComboBox>(IDC_OUTPUT_FORMAT)->currentIndex();
}

void CImportExportDlg::SelectInput(int pos)
{
    m_wnd->ControlAs<QComboBox>(IDC_INPUT_FORMAT)->setCurrentIndex(pos);
}

// Position 0, or the last one when there are fewer. The save dialog starts at the
// format the combo shows.
void CImportExportDlg::SelectOutput(int pos)
{
    auto* combo = m_wnd->ControlAs<QComboBox>(IDC_OUTPUT_FORMAT);
    // With 3 entries, pos 5 becomes 2. An empty combo gives -1, which clears the selection and
    // sets default filter index 0.
    pos = std::min(pos, combo->count() - 1);
    combo->setCurrentIndex(pos);
    m_outputFile.SetDefaultFilter(pos + 1);
}

void CImportExportDlg::BuildOutputList()
{
    // With no input selected, CodeAt answers -1 and the old output list stays.
    const int inputCode = m_inputs.CodeAt(InputPosition());
    if (inputCode < 0)
        return;
    // The :: reaches the free function from FormatTable.h, which this member's name hides.
    m_outputs = ::BuildOutputList(inputCode, m_fullList != 0);
    FillCombo(m_wnd->ControlAs<QComboBox>(IDC_OUTPUT_FORMAT), m_outputs);
    m_outputFile.SetFileFilter(m_outputs.Filter().c_str());
}

void CImportExportDlg::OnInputFormatChanged()
{
    BuildOutputList();
    SelectOutput(0);
    // Recording the new position stops a later file choice through the same filter from rebuilding
    // the list again.
    m_inputPos = InputPosition();
    m_inputFile.SetDefaultFilter(m_inputPos + 1);
    // This runs after SelectOutput(0), so a named output takes the extension of the new first
    // output format.
    MatchOutputExtension();
}

void CImportExportDlg::OnOutputFormatChanged()
{
    m_outputFile.SetDefaultFilter(OutputPosition() + 1);
    MatchOutputExtension();
}

// A named output takes the extension of the format it is now written in.
void CImportExportDlg::MatchOutputExtension()
{
    const int outputCode = m_outputs.CodeAt(OutputPosition());
    // There is nothing to rename while no output is named or no output format is selected.
    if (outputCode < 0 || !m_outputFile.DataReady())
        return;
    const std::string path = m_outputFile.GetPathName();
    const std::string renamed = WithFormatExtension(path, outputCode);
    // The path is written back only when it changed, so a fitting extension or a "*.*" format
    // leaves the control untouched.
    if (renamed != path)
        m_outputFile.SetPathName(renamed.c_str());
}

void CImportExportDlg::OnInputFileChosen()
{
    // Filter indexes count from 1, so filter 2 means position 1. An index outside the list makes
    // CodeAt answer -1 and leaves the combos alone.
    const int pos = m_inputFile.GetSelectedFilter() - 1;
    if (m_inputs.CodeAt(pos) >= 0) {
        SelectInput(pos);
        // The output list is rebuilt only when the filter names another input than the one it was
        // built for. Otherwise the current output choice is kept.
        if (pos != m_inputPos) {
            BuildOutputList();
            SelectOutput(0);
            m_inputPos = pos;
        }
    }
    // Every chosen input proposes an output name. For example, "scene.dat" with the "*.rdp" output
    // gives "scene.rdp".
    const int outputCode = m_outputs.CodeAt(OutputPosition());
    if (outputCode >= 0)
        m_outputFile.SetFileName(DeriveOutputName(m_inputFile.GetFileName(), outputCode).c_str());
}

void CImportExportDlg::OnOutputFileChosen()
{
    // The save dialog's filter picks the output format; only the combo's selection is set here.
    const int pos = m_outputFile.GetSelectedFilter() - 1;
    if (m_outputs.CodeAt(pos) >= 0)
        m_wnd->ControlAs<QComboBox>(IDC_OUTPUT_FORMAT)->setCurrentIndex(pos);
}

void CImportExportDlg::OnExecute()
{
    ExecuteRequest request;
    // A path is read only from a control holding data, and is also stored in m_input or m_output.
    request.inputChosen = m_inputFile.DataReady() != 0;
    request.outputNamed = m_outputFile.DataReady() != 0;
    request.inputCode = m_inputs.CodeAt(InputPosition());
    request.outputCode = m_outputs.CodeAt(OutputPosition());
    if (request.inputChosen)
        request.inputPath = m_input = m_inputFile.GetPathName();
    if (request.outputNamed)
        request.outputPath = m_output = m_outputFile.GetPathName();
    const ExecuteVerdict verdict = CheckExecute(request);
    const std::string caption = LoadMirvaneString(IDS_CONVERSION_CAPTION);
    // A refusal shows its text and stops before any question is asked.
    if (verdict.Refused()) {
        plat::ShowFailureBox(verdict.message, caption, m_wnd->Handle());
        return;
    }
    // Each existing output gets its own question. Any answer but Yes cancels the whole conversion
    // before anything runs.
    for (const std::string& question : verdict.replaceQuestions)
        if (plat::MessageBox(m_wnd->Handle(), question, caption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return;
    // Runs with the verdict's copies of the codes and paths, the ones that were checked.
    DispatchConversion(verdict.inputCode, verdict.outputCode, verdict.inputPath, verdict.outputPath);
}

void CImportExportDlg::Launch(QWidget* parent, int fullList)
{
    // Allocated with new because the dialog deletes itself when its window closes. Only a failed
    // Create leaves the deletion to this function.
    auto* dlg = new CImportExportDlg;
    dlg->SetFullList(fullList);
    if (!dlg->Create(parent)) {
        delete dlg;
        plat::MessageBox(plat::WindowHandle(), LoadMirvaneString(IDS_CANNOT_SHOW_DIALOG), AppName, plat::MB_OK);
    }
}
