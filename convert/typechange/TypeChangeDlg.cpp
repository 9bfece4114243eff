/*
 * Builds the "Change data type" dialog from a static control table and drives it. Choosing an
 * input reads the file's value statistics and layer header, then fills the read-only old range,
 * the suggested new range and a list of target types, and enables Execute. Selecting a type
 * recomputes the new range from the source range through GetTypeRange. When the source minimum
 * equals its maximum, the new maximum is locked and mirrors the new minimum. Execute parses both
 * edits, checks the request, confirms the files and hands a TypeChangeJob to the converter
 * launcher; a failed input read resets all source state through ForgetSource.
 */
#include "typechange/TypeChangeDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "ConversionJobEnd.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "dialogs/FileMasks.h"
#include "format/RDPFile.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "typechange/TypeChange.h"
#include "typechange/TypeChangeStrings.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;
using D = CTypeChangeDlg;

// Position, size, initial text and style of every control; the drop-down's text lists eight type
// names one per line, and both old-value edits are read-only.
const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::Static, 6, 4, 120, 9, "Input file", plat::CS_NONE},
    {D::IDC_INPUT, ControlKind::Static, 6, 14, 262, 36, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 6, 54, 120, 9, "Output file", plat::CS_NONE},
    {D::IDC_OUTPUT, ControlKind::Static, 6, 64, 262, 24, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 6, 96, 50, 9, "new type", plat::CS_NONE},
    {D::IDC_NEW_TYPE, ControlKind::DropDownList, 60, 94, 130, 100,
     "8-bit unsigned int\n8-bit signed int\n16-bit unsigned int\n16-bit signed int\n32-bit unsigned int\n"
     "32-bit signed int\n32-bit float\n64-bit float",
     plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 6, 112, 128, 46, "new value", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 12, 126, 20, 9, "min", plat::CS_NONE},
    {D::IDC_NEW_MIN, ControlKind::Edit, 34, 124, 94, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 12, 142, 20, 9, "max", plat::CS_NONE},
    {D::IDC_NEW_MAX, ControlKind::Edit, 34, 140, 94, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 140, 112, 128, 46, "old value", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 146, 126, 20, 9, "min", plat::CS_NONE},
    {D::IDC_OLD_MIN, ControlKind::Edit, 168, 124, 94, 12, "", plat::CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 146, 142, 20, 9, "max", plat::CS_NONE},
    {D::IDC_OLD_MAX, ControlKind::Edit, 168, 140, 94, 12, "", plat::CS_READONLY},
    {D::IDC_EXECUTE, ControlKind::PushButton, 276, 8, 50, 14, "Execute", plat::CS_NONE},
    {D::IDC_CLOSE, ControlKind::PushButton, 276, 26, 50, 14, "Close", plat::CS_NONE},
    {D::IDC_HELP, ControlKind::PushButton, 276, 44, 50, 14, "Help", plat::CS_NONE},
};

// std::size keeps the control count in step with the table above, so adding a row needs no second
// edit.
const plat::DialogTemplate kTemplate = {
    D::IDD, "Change data type", "MS Sans Serif", 8, 332, 164, kControls, std::size(kControls),
};

// A value as an edit bound to a double shows it.
std::string EditText(double value)
{
    char buf[64];
    // "%.15g" drops trailing zeros and switches to exponent form for large values, e.g. 0.1 shows
    // as "0.1" and 1e20 as "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

// An edit's text as a double (C locale, blanks around allowed); false for anything else.
bool ParseDouble(const std::string& text, double* value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // A C-locale object makes '.' the decimal separator whatever the process locale is; if it
    // cannot be made, plain strtod under the current locale is used instead.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    const double v = c ? strtod_l(begin, &end, c) : std::strtod(begin, &end);
    if (c)
        freelocale(c);
    // No digits consumed (e.g. "abc" leaves end at begin) or a value outside double's range both
    // count as failure.
    if (end == begin || errno == ERANGE)
        return false;
    // strtod already skips leading blanks; trailing spaces and tabs are skipped here, so "12 "
    // parses while "12x" fails.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *value = v;
    return true;
}

}  // namespace

const plat::DialogTemplate& CTypeChangeDlg::Template()
{
    return kTemplate;
}

CTypeChangeDlg::CTypeChangeDlg() : ConverterDialog({}, {}) {}

CTypeChangeDlg::~CTypeChangeDlg() = default;

bool CTypeChangeDlg::Create()
{
    // The frame has no parent, and Execute, Close and Help are registered as its buttons.
    return CreateFrame(kTemplate, nullptr, Buttons{IDC_EXECUTE, IDC_CLOSE, IDC_HELP});
}

void CTypeChangeDlg::OnInitDialog()
{
    // Both file controls take over their static placeholders and share the default layer filter.
    m_outputFile.SubclassDlgItem(IDC_OUTPUT, m_wnd);
    m_outputFile.Create(0, nullptr, nullptr);
    m_inputFile.SubclassDlgItem(IDC_INPUT, m_wnd);
    m_inputFile.Create(1, nullptr, nullptr);
    m_outputFile.SetFileFilter(DefaultLayerFilter().c_str());
    m_inputFile.SetFileFilter(DefaultLayerFilter().c_str());
    // The new range starts at zero with no type selected, matching the state ForgetSource
    // restores.
    SetValue(IDC_NEW_MIN, 0.0);
    SetValue(IDC_NEW_MAX, 0.0);
    m_wnd->ControlAs<QComboBox>(IDC_NEW_TYPE)->setCurrentIndex(-1);

    // Pairs of control id and string id for the tooltips; controls not found by id are skipped.
    const std::pair<unsigned, unsigned> tips[] = {
        {IDC_INPUT, IDS_TC_TIP_INPUT}, {IDC_OUTPUT, IDS_TC_TIP_OUTPUT}, {IDC_NEW_TYPE, IDS_TC_TIP_TYPE},
        {IDC_NEW_MIN, IDS_TC_TIP_MIN}, {IDC_NEW_MAX, IDS_TC_TIP_MAX},
    };
    for (const auto& [id, text] : tips)
        if (QWidget* w = m_wnd->Control(id))
            w->setToolTip(QString::fromStdString(LoadTypeChangeString(text)));
    // The file controls' own windows, when present, get the same tips as their placeholders.
    if (QWidget* w = m_inputFile.Window())
        w->setToolTip(QString::fromStdString(LoadTypeChangeString(IDS_TC_TIP_INPUT)));
    if (QWidget* w = m_outputFile.Window())
        w->setToolTip(QString::fromStdString(LoadTypeChangeString(IDS_TC_TIP_OUTPUT)));

    // Three handlers are wired: the type list's selection, edits of the new minimum, and the input
    // control's WM_INFILE_CHOSEN notice, which counts only when wParam is IDC_INPUT; every message
    // returns 0.
    m_wnd->OnSelChange(IDC_NEW_TYPE, [this] { OnTypeSelected(); });
    m_wnd->OnChanged(IDC_NEW_MIN, [this] { OnNewMinChanged(); });
    m_wnd->SetMessageHandler([this](unsigned msg, plat::WParam wp, plat::LParam) {
        if (msg == WM_INFILE_CHOSEN && wp == IDC_INPUT)
            OnInputChosen();
        return plat::LResult(0);
    });
}

void CTypeChangeDlg::SetValue(unsigned id, double value)
{
    // Every new-value edit is written through EditText, so they all share its format.
    m_wnd->SetControlText(id, EditText(value));
}

void CTypeChangeDlg::OnInputChosen()
{
    const std::string path = m_inputFile.GetPathName();
    double min = 0.0, max = 0.0;
    LayerHeaderTag header{};
    // An empty path changes nothing, so a previously chosen source stays in force.
    if (path.empty())
        return;
    // Both the statistics and the layer header tag must be read; if either fails, the dialog is
    // reset before the failure box so no earlier file's values remain.
    if (!ReadTypeChangeStatistics(path, &min, &max) ||
        !GetTag(path.c_str(), kTagLayerHeader, int(sizeof header), &header)) {
        // Nothing of the file before stays to be taken for this one's.
        ForgetSource();
        plat::ShowFailureBox(TypeChangeSourceProblem(path), {}, m_wnd->Handle());
        return;
    }
    // A constant source, e.g. min = max = 5, sets m_equal; the new maximum then becomes read-only
    // and OnNewMinChanged copies the new minimum into it.
    m_equal = min == max ? 1 : 0;
    m_wnd->ControlAs<QLineEdit>(IDC_NEW_MAX)->setReadOnly(m_equal != 0);
    m_min = min;
    m_max = max;
    char text[512];
    // Old values are shown with "%f" (six decimals), unlike the new ones, e.g. 5 shows as
    // "5.000000" old and "5" new.
    std::snprintf(text, sizeof text, "%f", min);
    m_wnd->SetControlText(IDC_OLD_MIN, text);
    std::snprintf(text, sizeof text, "%f", max);
    m_wnd->SetControlText(IDC_OLD_MAX, text);
    SetValue(IDC_NEW_MIN, min);
    SetValue(IDC_NEW_MAX, max);
    m_sourceType = header.type;
    auto* combo = m_wnd->ControlAs<QComboBox>(IDC_NEW_TYPE);
    combo->clear();
    // The combo rows follow m_listTypes in order, so OnTypeSelected can map a row index back to a
    // type code through this vector.
    m_listTypes = NewTypeList(m_sourceType);
    for (const int type : m_listTypes)
        combo->addItem(QString::fromStdString(GetDataTypeName(type, 0)));
    // The source type's row is preselected, and the chosen type starts out as the source type
    // itself.
    combo->setCurrentIndex(NewTypeIndex(m_listTypes, m_sourceType));
    m_newType = m_sourceType;
    m_complex = IsComplexType(m_sourceType);
    // Execute is enabled only once a source has been read.
    m_wnd->Control(IDC_EXECUTE)->setEnabled(true);
}

void CTypeChangeDlg::ForgetSource()
{
    // Every source field goes back to zero and the list is emptied, so Execute cannot use a stale
    // type or range.
    m_equal = 0;
    m_min = m_max = 0.0;
    m_sourceType = 0;
    m_newType = 0;
    m_complex = 0;
    m_listTypes.clear();
    m_wnd->ControlAs<QLineEdit>(IDC_NEW_MAX)->setReadOnly(false);
    m_wnd->SetControlText(IDC_OLD_MIN, "");
    m_wnd->SetControlText(IDC_OLD_MAX, "");
    auto* combo = m_wnd->ControlAs<QComboBox>(IDC_NEW_TYPE);
    combo->clear();
    // Without a source the list holds the template names, and m_listTypes stays empty.
    for (const std::string& name : TemplateTypeNames())
        combo->addItem(QString::fromStdString(name));
    combo->setCurrentIndex(-1);
    SetValue(IDC_NEW_MIN, 0.0);
    SetValue(IDC_NEW_MAX, 0.0);
    m_wnd->Control(IDC_EXECUTE)->setEnabled(false);
}

void CTypeChangeDlg::OnTypeSelected()
{
    const int index = m_wnd->ControlAs<QComboBox>(IDC_NEW_TYPE)->currentIndex();
    // No selection disables Execute and zeroes the suggested range.
    if (index < 0) {
        m_wnd->Control(IDC_EXECUTE)->setEnabled(false);
        SetValue(IDC_NEW_MIN, 0.0);
        SetValue(IDC_NEW_MAX, 0.0);
        return;
    }
    m_wnd->Control(IDC_EXECUTE)->setEnabled(true);
    // Before an input is chosen the list holds the real types in code order.
    m_newType = index < int(m_listTypes.size()) ? m_listTypes[std::size_t(index)] : index + 1;
    double newMin = 0.0, newMax = 0.0;
    // The suggested new range comes from the source range and the chosen type; both are zero
    // before any source is read.
    GetTypeRange(m_min, m_max, &newMin, &newMax, m_newType);
    SetValue(IDC_NEW_MIN, newMin);
    SetValue(IDC_NEW_MAX, newMax);
}

void CTypeChangeDlg::OnNewMinChanged()
{
    // Only a constant source mirrors the minimum, keeping the new range constant too.
    if (m_equal)
        m_wnd->SetControlText(IDC_NEW_MAX, m_wnd->ControlText(IDC_NEW_MIN));
}

void CTypeChangeDlg::OnExecute()
{
    TypeChangeRequest request;
    // Both edits must parse; otherwise an exclamation box is shown and nothing else happens.
    if (!ParseDouble(m_wnd->ControlText(IDC_NEW_MIN), &request.newMin) ||
        !ParseDouble(m_wnd->ControlText(IDC_NEW_MAX), &request.newMax)) {
        plat::MessageBox(m_wnd->Handle(), "Please enter a number.", "", plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    request.input = m_inputFile.GetPathName();
    request.output = m_outputFile.GetPathName();
    request.newType = m_newType;
    request.sourceMin = m_min;
    request.sourceMax = m_max;
    // A nonzero result is the string id of the reason message, and the job does not start.
    if (const unsigned id = CheckTypeChangeExecute(request)) {
        plat::MessageBox(m_wnd->Handle(), LoadTypeChangeString(id), "", plat::MB_OK);
        return;
    }
    const std::string title = LoadTypeChangeString(IDS_TC_TITLE);
    // The user can decline here, e.g. to avoid overwriting the output.
    if (!ConfirmFiles({request.input}, {request.output}, title))
        return;
    auto job = std::make_unique<TypeChangeJob>();
    job->input = request.input;
    job->output = request.output;
    job->newType = request.newType;
    job->newMin = request.newMin;
    job->newMax = request.newMax;
    // The job carries m_equal, so a constant source is converted as one.
    job->equal = m_equal;
    // When preparation fails, the function returns without launching anything.
    if (!PrepareTypeChangeOrTell(*job, m_wnd->Handle()))
        return;
    // Ownership of the job moves to the launcher, with the output path listed.
    LaunchConverter(title, TypeChangeWorker, std::move(job), {request.output}, 2);
}

std::string CTypeChangeDlg::HelpTopic() const
{
    return LoadTypeChangeString(IDS_TC_HELP_TOPIC);
}

CTypeChangeDlg* OpenTypeChangeDialog()
{
    // The destructor is private, so this friend is the only code outside the class that can delete
    // the dialog, and it does so only when Create fails.
    auto* dlg = new CTypeChangeDlg;
    if (!dlg->Create()) {
        delete dlg;
        return nullptr;
    }
    return dlg;
}
