/*
 * Runs the modeless Export ASCII dialog. It is built from the fixed control table below and shows
 * the current layout and delimiter when it opens. On Execute it reads both back from the radio
 * buttons, refuses an empty delimiter, confirms the files and hands an AsciiExportJob to
 * AsciiExportWorker. LaunchAsciiExport is the entry the format table calls; it makes the dialog
 * and reports whether it could be shown.
 */
#include "ascii/AsciiExportDlg.h"

#include <QRadioButton>

#include <iterator>

#include "ascii/AsciiJobs.h"
#include "ascii/AsciiStrings.h"
#include "jobs/Run.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/MessageBox.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;
using D = CAsciiExportDlg;

// The two radio sets, layout and delimiter, each begin at an entry marked CS_GROUP.
const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::GroupBox, 6, 4, 120, 40, "Output File Format", plat::CS_NONE},
    {D::IDC_COLUMNS, ControlKind::RadioButton, 12, 16, 110, 10, "Three columns ( X Y Z)", plat::CS_GROUP},
    {D::IDC_MATRIX, ControlKind::RadioButton, 12, 29, 110, 10, "2-D Matrix", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 6, 48, 120, 68, "Symbol-delimiter", plat::CS_NONE},
    {D::IDC_SPACE, ControlKind::RadioButton, 12, 60, 60, 10, "Space", plat::CS_GROUP},
    {D::IDC_TAB, ControlKind::RadioButton, 12, 73, 60, 10, "Tab", plat::CS_NONE},
    {D::IDC_COMMA, ControlKind::RadioButton, 12, 86, 60, 10, "Comma", plat::CS_NONE},
    {D::IDC_OTHER, ControlKind::RadioButton, 12, 99, 50, 10, "Other...", plat::CS_NONE},
    {D::IDC_OTHER_TEXT, ControlKind::Edit, 64, 98, 40, 12, "", plat::CS_NONE},
    {D::IDC_EXECUTE, ControlKind::PushButton, 134, 8, 50, 14, "Execute", plat::CS_NONE},
    {D::IDC_CLOSE, ControlKind::PushButton, 134, 26, 50, 14, "Close", plat::CS_NONE},
    {D::IDC_HELP, ControlKind::PushButton, 134, 44, 50, 14, "Help", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate = {
    D::IDD, "Export ASCII", "MS Sans Serif", 8, 190, 122, kControls, std::size(kControls),
};

}  // namespace

const plat::DialogTemplate& CAsciiExportDlg::Template()
{
    return kTemplate;
}

CAsciiExportDlg::CAsciiExportDlg(std::string input, std::string output)
    : ConverterDialog(std::move(input), std::move(output))
{}

CAsciiExportDlg::~CAsciiExportDlg() = default;

bool CAsciiExportDlg::Create()
{
    // The Help button is there but does nothing.
    return CreateFrame(kTemplate, nullptr, Buttons{IDC_EXECUTE, IDC_CLOSE, 0});
}

void CAsciiExportDlg::OnInitDialog()
{
    // Any layout but 2 shows as three columns.
    m_wnd->ControlAs<QRadioButton>(m_layout == 2 ? IDC_MATRIX : IDC_COLUMNS)->setChecked(true);
    // A delimiter other than space, tab or comma selects Other and is written into its edit, so
    // ";" shows there.
    unsigned delimiter = IDC_OTHER;
    if (m_delimiter == " ")
        delimiter = IDC_SPACE;
    else if (m_delimiter == "\t")
        delimiter = IDC_TAB;
    else if (m_delimiter == ",")
        delimiter = IDC_COMMA;
    else
        m_wnd->SetControlText(IDC_OTHER_TEXT, m_delimiter);
    m_wnd->ControlAs<QRadioButton>(delimiter)->setChecked(true);
}

void CAsciiExportDlg::OnExecute()
{
    auto checked = [&](unsigned id) { return m_wnd->ControlAs<QRadioButton>(id)->isChecked(); };
    // Matrix gives layout 2; any other choice gives 1, the three-column form.
    m_layout = checked(IDC_MATRIX) ? 2 : 1;
    // Characters, not one-letter literals: g++ 12 takes those for an overlapping copy (-Wrestrict).
    if (checked(IDC_SPACE))
        m_delimiter = ' ';
    else if (checked(IDC_TAB))
        m_delimiter = '\t';
    else if (checked(IDC_COMMA))
        m_delimiter = ',';
    else
        m_delimiter = m_wnd->ControlText(IDC_OTHER_TEXT);
    // Only Other can give an empty delimiter; the dialog stays open and no job starts.
    if (m_delimiter.empty()) {
        plat::MessageBox(m_wnd->Handle(), LoadAsciiString(IDS_ASCII_EMPTY_DELIMITER),
                         LoadAsciiString(IDS_ASCII_EXPORT_TITLE), plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    // The progress title names both files, such as "Export into ASCII: a.rdp -> a.txt" with this
    // table's text.
    const std::string title = LoadAsciiString(IDS_ASCII_EXPORT_TITLE) + ": " + m_input + " -> " + m_output;
    // The import/export dialog asked about the output already.
    if (!ConfirmFiles({m_input}, {m_output}, LoadAsciiString(IDS_ASCII_EXPORT_TITLE), {m_output}))
        return;
    // The job gets its own copies of the names, layout and delimiter, so later changes in the
    // dialog do not reach a running export; the dialog stays open for another run.
    LaunchConverter(title, AsciiExportWorker, std::make_unique<AsciiExportJob>(AsciiExportJob{m_input, m_output, m_layout, m_delimiter}));
}

std::string CAsciiExportDlg::HelpTopic() const
{
    // An empty topic: this dialog has no help page.
    return {};
}

int LaunchAsciiExport(const char* output, const char* input)
{
    // A null name from the caller becomes an empty string.
    auto* dlg = new CAsciiExportDlg(input ? input : "", output ? output : "");
    // Only a failed Create leaves the object with no owner, so it is deleted here; once shown, it
    // lives on after this returns.
    if (!dlg->Create()) {
        delete dlg;
        return 0;
    }
    return 1;
}
