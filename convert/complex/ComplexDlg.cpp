/*
 * Runs a dialog for joining two real layer files into one complex file, or for dividing a complex
 * file into two component files. The dialog is built from a static control template. OnInitDialog
 * binds three file controls to static placeholders, selects Divide with Amplitude and Phase, and
 * then wires the click handlers. OnJoin and OnDivide switch m_action and swap which file controls
 * open files to read and which name files to write. EnableByChecks lets the write boxes gate the
 * component fields, but only while dividing. OnExecute turns the controls into a ComplexRequest,
 * has CheckComplexExecute validate it, confirms the files and launches the join or divide worker
 * with the resulting job.
 */
#include "complex/ComplexDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <iterator>

#include "ConversionJobEnd.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "complex/ComplexStrings.h"
#include "dialogs/FileMasks.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;
using D = CComplexDlg;

// Each entry gives the control's id, kind, x, y, width, height, text and style. The two CS_GROUP
// entries head the Action and the Components radio pairs. The empty texts of IDC_LABEL1 and
// IDC_LABEL2 are filled in by OnInterpretation.
const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::GroupBox, 6, 4, 134, 38, "Action", plat::CS_NONE},
    {D::IDC_JOIN, ControlKind::RadioButton, 12, 15, 124, 10, "Join two files into one", plat::CS_GROUP},
    {D::IDC_DIVIDE, ControlKind::RadioButton, 12, 28, 124, 10, "Divide complex file", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 146, 4, 134, 38, "Components", plat::CS_NONE},
    {D::IDC_AMP_PHASE, ControlKind::RadioButton, 152, 15, 124, 10, "Amplitude and Phase", plat::CS_GROUP},
    {D::IDC_RE_IM, ControlKind::RadioButton, 152, 28, 124, 10, "Real and Imaginary", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 20, 48, 120, 9, "Complex file", plat::CS_NONE},
    {D::IDC_COMPLEX, ControlKind::Static, 20, 58, 260, 36, "Complex", plat::CS_NONE},
    {D::IDC_LABEL1, ControlKind::Static, 20, 98, 120, 9, "", plat::CS_NONE},
    {D::IDC_WRITE1, ControlKind::CheckBox, 6, 112, 10, 10, "", plat::CS_NONE},
    {D::IDC_SOURCE1, ControlKind::Static, 20, 108, 260, 36, "Source 1", plat::CS_NONE},
    {D::IDC_LABEL2, ControlKind::Static, 20, 148, 120, 9, "", plat::CS_NONE},
    {D::IDC_WRITE2, ControlKind::CheckBox, 6, 162, 10, 10, "", plat::CS_NONE},
    {D::IDC_SOURCE2, ControlKind::Static, 20, 158, 260, 36, "Source 2", plat::CS_NONE},
    {D::IDC_EXECUTE, ControlKind::PushButton, 288, 8, 50, 14, "Execute", plat::CS_NONE},
    {D::IDC_CLOSE, ControlKind::PushButton, 288, 26, 50, 14, "Close", plat::CS_NONE},
    {D::IDC_HELP, ControlKind::PushButton, 288, 44, 50, 14, "Help", plat::CS_NONE},
};

// The control count comes from std::size, so a row added to kControls needs no change here.
const plat::DialogTemplate kTemplate = {
    D::IDD, "Operations with complex files", "MS Sans Serif", 8, 344, 200, kControls, std::size(kControls),
};

}  // namespace

const plat::DialogTemplate& CComplexDlg::Template()
{
    return kTemplate;
}

CComplexDlg::CComplexDlg() : ConverterDialog({}, {}) {}

CComplexDlg::~CComplexDlg() = default;

bool CComplexDlg::Create()
{
    // The frame has no parent and gets Execute, Close and Help as its buttons.
    return CreateFrame(kTemplate, nullptr, Buttons{IDC_EXECUTE, IDC_CLOSE, IDC_HELP});
}

// A control that ControlAs cannot return as a button reads as unchecked, not as a crash.
bool CComplexDlg::Checked(unsigned id) const
{
    const auto* button = m_wnd->ControlAs<QAbstractButton>(id);
    return button && button->isChecked();
}

void CComplexDlg::OnInitDialog()
{
    // Each file control is subclassed onto its static placeholder before its Create call. The
    // complex control is created with 1 and the two components with 0.
    m_component2.SubclassDlgItem(IDC_SOURCE2, m_wnd);
    m_component2.Create(0, nullptr, nullptr);
    m_component1.SubclassDlgItem(IDC_SOURCE1, m_wnd);
    m_component1.Create(0, nullptr, nullptr);
    m_complex.SubclassDlgItem(IDC_COMPLEX, m_wnd);
    m_complex.Create(1, nullptr, nullptr);
    for (CInFileCtrl* ctrl : {&m_component1, &m_component2, &m_complex})
        ctrl->SetFileFilter(DefaultLayerFilter().c_str());

    // The click handlers are only attached further down, so setChecked fires none of them. This is
    // why OnInterpretation and OnDivide are called directly here.
    m_wnd->ControlAs<QRadioButton>(IDC_AMP_PHASE)->setChecked(true);
    OnInterpretation(0);
    m_wnd->ControlAs<QRadioButton>(IDC_DIVIDE)->setChecked(true);
    // Both write boxes are checked before OnDivide, so its EnableByChecks call enables both
    // component fields.
    m_wnd->ControlAs<QCheckBox>(IDC_WRITE1)->setChecked(true);
    m_wnd->ControlAs<QCheckBox>(IDC_WRITE2)->setChecked(true);
    OnDivide();

    m_wnd->Control(IDC_JOIN)->setToolTip(QString::fromStdString(LoadComplexString(IDS_CPX_JOIN_TITLE)));
    m_wnd->Control(IDC_DIVIDE)->setToolTip(QString::fromStdString(LoadComplexString(IDS_CPX_DIVIDE_TITLE)));

    m_wnd->OnClicked(IDC_JOIN, [this] { OnJoin(); });
    m_wnd->OnClicked(IDC_DIVIDE, [this] { OnDivide(); });
    m_wnd->OnClicked(IDC_AMP_PHASE, [this] { OnInterpretation(0); });
    m_wnd->OnClicked(IDC_RE_IM, [this] { OnInterpretation(1); });
    m_wnd->OnClicked(IDC_WRITE1, [this] { EnableByChecks(); });
    m_wnd->OnClicked(IDC_WRITE2, [this] { EnableByChecks(); });
}

// Join reads both components and writes the complex file. Open mode 1 goes to the files read and 0
// to the file written, and OnDivide swaps these. The components are cleared because in divide mode
// they held output names.
void CComplexDlg::OnJoin()
{
    m_action = 0;
    for (CInFileCtrl* ctrl : {&m_component1, &m_component2}) {
        ctrl->EnableWindow(1);
        ctrl->SetOpenMode(1);
        ctrl->ClearAll();
    }
    m_wnd->Control(IDC_LABEL1)->setEnabled(true);
    m_wnd->Control(IDC_LABEL2)->setEnabled(true);
    // A join always needs both components, as CheckComplexExecute requires, so the write boxes are
    // disabled.
    m_wnd->Control(IDC_WRITE1)->setEnabled(false);
    m_wnd->Control(IDC_WRITE2)->setEnabled(false);
    m_complex.SetOpenMode(0);
}

void CComplexDlg::OnDivide()
{
    // The join's sources are no names to write the parts to.
    if (m_action == 0) {
        m_component1.ClearAll();
        m_component2.ClearAll();
    }
    // m_action is set before EnableByChecks runs below, so its divide-only guard passes.
    m_action = 1;
    // The complex name was a file to write while joining. It is cleared now that it must name an
    // existing file to read.
    m_complex.ClearAll();
    m_complex.SetOpenMode(1);
    m_wnd->Control(IDC_WRITE1)->setEnabled(true);
    m_wnd->Control(IDC_WRITE2)->setEnabled(true);
    m_component1.SetOpenMode(0);
    m_component2.SetOpenMode(0);
    EnableByChecks();
}

// In join mode this returns at once, so the component fields stay enabled whatever the boxes show.
// While dividing, for example, Write1 checked and Write2 unchecked leave Source 1 and its label
// enabled and disable Source 2 and its label.
void CComplexDlg::EnableByChecks()
{
    if (m_action != 1)
        return;
    const bool one = Checked(IDC_WRITE1), two = Checked(IDC_WRITE2);
    m_component1.EnableWindow(one);
    m_wnd->Control(IDC_LABEL1)->setEnabled(one);
    m_component2.EnableWindow(two);
    m_wnd->Control(IDC_LABEL2)->setEnabled(two);
}

// 0 labels the fields Amplitude and Phase, and any other value labels them Real and Imaginary. The
// value is kept for Request.
void CComplexDlg::OnInterpretation(int interpretation)
{
    m_interpretation = interpretation;
    m_label1 = LoadComplexString(interpretation == 0 ? IDS_CPX_AMPLITUDE : IDS_CPX_REAL);
    m_label2 = LoadComplexString(interpretation == 0 ? IDS_CPX_PHASE : IDS_CPX_IMAGINARY);
    m_wnd->SetControlText(IDC_LABEL1, m_label1);
    m_wnd->SetControlText(IDC_LABEL2, m_label2);
}

// The write flags are read from the boxes even in join mode, where they are disabled but stay
// checked.
ComplexRequest CComplexDlg::Request() const
{
    ComplexRequest r;
    r.action = m_action;
    r.interpretation = m_interpretation;
    r.component1 = m_component1.GetPathName();
    r.component2 = m_component2.GetPathName();
    r.complex = m_complex.GetPathName();
    r.write1 = Checked(IDC_WRITE1) ? 1 : 0;
    r.write2 = Checked(IDC_WRITE2) ? 1 : 0;
    return r;
}

void CComplexDlg::OnExecute()
{
    // Validation comes first. A refusal shows "unable:" with its reason and launches nothing.
    ComplexCheck check = CheckComplexExecute(Request());
    const std::string caption = LoadComplexString(IDS_CPX_CAPTION);
    if (!check.job) {
        plat::ShowFailureBox(plat::FailureText(LoadComplexString(IDS_CPX_UNABLE) + ":", {}, check.reason), caption,
                             m_wnd->Handle());
        return;
    }
    // The user can still decline here, after seeing the files to be read and written.
    if (!ConfirmFiles(check.inputs, check.outputs, caption))
        return;
    // m_action 0 means join, and anything else means divide. The same choice picks both the title
    // and the worker, and the job is moved into the launch.
    const bool join = m_action == 0;
    LaunchConverter(LoadComplexString(join ? IDS_CPX_JOIN_TITLE : IDS_CPX_DIVIDE_TITLE),
                    join ? JoinComplexWorker : DivideComplexWorker, std::move(check.job), check.outputs, 2);
}

std::string CComplexDlg::HelpTopic() const
{
    return LoadComplexString(IDS_CPX_HELP_TOPIC);
}

CComplexDlg* OpenComplexDialog()
{
    // If the frame cannot be created, the dialog is deleted and the caller gets null.
    auto* dlg = new CComplexDlg;
    if (!dlg->Create()) {
        delete dlg;
        return nullptr;
    }
    return dlg;
}
