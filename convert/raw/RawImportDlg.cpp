/*
 * A modeless dialog in which the user describes a binary raster file and the window to cut from
 * it. RawImportFields (m_fields) is the model. UpdateData copies controls into it, and ShowData
 * and SetInt copy it back. m_showing makes the edit handlers ignore change notices caused by the
 * dialog's own writes. Editing the point or record counts copies them into the window size.
 * Changing the data kind, component or record header size resets the record length to its minimum.
 * Every change refreshes the new-size label. Preview launches a subsampled read whose frame moves
 * write the window fields back. Execute validates the fields and launches an import while the
 * dialog stays open.
 */
#include "raw/RawImportDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>

#include "ConversionJobEnd.h"
#include "EditNumbers.h"
#include "FileSize.h"
#include "ResultViewers.h"
#include "jobs/Run.h"
#include "layer/DataTypes.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "raw/RawImportJobs.h"
#include "rawdata/RawStrings.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;
using D = CRawImportDlg;

// Each control's id links it to FieldOf and to the handlers. CS_GROUP on INTEL starts the radio
// group, which makes INTEL and MOTOROLA exclusive.
const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::Static, 8, 10, 108, 9, "Quantity of Horizontal points", plat::CS_NONE},
    {D::IDC_PPR, ControlKind::Edit, 118, 8, 56, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 26, 108, 9, "Quantity of Vertical points", plat::CS_NONE},
    {D::IDC_RECORDS, ControlKind::Edit, 118, 24, 56, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 42, 108, 9, "File Header Size", plat::CS_NONE},
    {D::IDC_HEADER, ControlKind::Edit, 118, 40, 56, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 58, 108, 9, "Record Header Size", plat::CS_NONE},
    {D::IDC_PREFIX, ControlKind::Edit, 118, 56, 56, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 74, 108, 9, "Record Length", plat::CS_NONE},
    {D::IDC_RECORD_LENGTH, ControlKind::Edit, 118, 72, 56, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 90, 60, 9, "Data Type", plat::CS_NONE},
    {D::IDC_DATA_KIND, ControlKind::DropDownList, 70, 88, 104, 40, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 106, 60, 9, "Component Type", plat::CS_NONE},
    {D::IDC_COMPONENT, ControlKind::DropDownList, 70, 104, 104, 90, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 184, 4, 112, 46, "Frame Position", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 192, 18, 40, 9, "Delta X", plat::CS_NONE},
    {D::IDC_DELTA_X, ControlKind::Edit, 234, 16, 54, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 192, 34, 40, 9, "Delta Y", plat::CS_NONE},
    {D::IDC_DELTA_Y, ControlKind::Edit, 234, 32, 54, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 184, 54, 112, 46, "Frame Size", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 192, 68, 40, 9, "Width", plat::CS_NONE},
    {D::IDC_WIN_WIDTH, ControlKind::Edit, 234, 66, 54, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 192, 84, 40, 9, "Height", plat::CS_NONE},
    {D::IDC_WIN_HEIGHT, ControlKind::Edit, 234, 82, 54, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 184, 104, 112, 30, "Data Format", plat::CS_NONE},
    {D::IDC_INTEL, ControlKind::RadioButton, 192, 117, 44, 10, "INTEL", plat::CS_GROUP},
    {D::IDC_MOTOROLA, ControlKind::RadioButton, 238, 117, 54, 10, "MOTOROLA", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 124, 60, 9, "New File Size", plat::CS_NONE},
    {D::IDC_NEW_SIZE, ControlKind::Static, 70, 123, 104, 11, "", plat::CS_SUNKEN},
    {D::IDC_PREVIEW, ControlKind::PushButton, 8, 144, 54, 14, "Preview", plat::CS_NONE},
    {D::IDC_EXECUTE, ControlKind::PushButton, 126, 144, 54, 14, "Execute", plat::CS_NONE},
    {D::IDC_CLOSE, ControlKind::PushButton, 184, 144, 54, 14, "Close", plat::CS_NONE},
    {D::IDC_HELP, ControlKind::PushButton, 242, 144, 54, 14, "Help", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate = {
    D::IDD, "Binary File Information", "MS Sans Serif", 8, 304, 166, kControls, std::size(kControls),
};

// The index in this list is m_fields.dataKind: 0 is Scalar and 1 is Complex.
const char* const kDataKinds[] = {"Scalar", "Complex"};

// UpdateData and ShowData walk these nine edits in this order. Each one needs a case in FieldOf,
// because the result is dereferenced without a check.
const unsigned kIntFields[] = {D::IDC_PPR,     D::IDC_RECORDS, D::IDC_HEADER,    D::IDC_PREFIX,    D::IDC_RECORD_LENGTH,
                               D::IDC_DELTA_X, D::IDC_DELTA_Y, D::IDC_WIN_WIDTH, D::IDC_WIN_HEIGHT};

// Maps an edit's id to the member it holds; any other id gives nullptr.
int* FieldOf(RawImportFields& f, unsigned id)
{
    switch (id) {
    case D::IDC_PPR:
        return &f.pixelsPerRecord;
    case D::IDC_RECORDS:
        return &f.records;
    case D::IDC_HEADER:
        return &f.headerSize;
    case D::IDC_PREFIX:
        return &f.prefixSize;
    case D::IDC_RECORD_LENGTH:
        return &f.recordLength;
    case D::IDC_DELTA_X:
        return &f.windowX;
    case D::IDC_DELTA_Y:
        return &f.windowY;
    case D::IDC_WIN_WIDTH:
        return &f.windowWidth;
    case D::IDC_WIN_HEIGHT:
        return &f.windowHeight;
    default:
        return nullptr;
    }
}

// Limits a 64-bit length to 0..INT_MAX for an int field. For example, a minimum of 3,000,000,000
// becomes 2147483647, and a negative value becomes 0.
int ClampToInt(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

const plat::DialogTemplate& CRawImportDlg::Template()
{
    return kTemplate;
}

CRawImportDlg::CRawImportDlg(std::string input, std::string output)
    : ConverterDialog(std::move(input), std::move(output)), m_preview(20)
{}

CRawImportDlg::~CRawImportDlg() = default;

bool CRawImportDlg::Create()
{
    return CreateFrame(kTemplate, nullptr, Buttons{IDC_EXECUTE, IDC_CLOSE, IDC_HELP});
}

// The record header size and the component both lead to a new record length. The window width and
// height only refresh the size label. The fields are reset to their defaults, and the component
// list is filled for the default kind before ShowData selects componentPos in it.
void CRawImportDlg::OnInitDialog()
{
    m_wnd->OnClicked(IDC_PREVIEW, [this] { OnPreview(); });
    m_wnd->OnSelChange(IDC_DATA_KIND, [this] { OnDataKindChange(); });
    m_wnd->OnSelChange(IDC_COMPONENT, [this] { OnRecordShapeChange(); });
    m_wnd->OnChanged(IDC_PREFIX, [this] { OnRecordShapeChange(); });
    m_wnd->OnChanged(IDC_PPR, [this] { OnPixelsPerRecordChange(); });
    m_wnd->OnChanged(IDC_RECORDS, [this] { OnRecordsChange(); });
    m_wnd->OnChanged(IDC_WIN_WIDTH, [this] { RefreshNewSize(); });
    m_wnd->OnChanged(IDC_WIN_HEIGHT, [this] { RefreshNewSize(); });
    m_preview.Attach(m_wnd, IDC_PREVIEW, [this](int x, int y, int w, int h) { OnFrameMoved(x, y, w, h); });
    auto* kinds = m_wnd->ControlAs<QComboBox>(IDC_DATA_KIND);
    kinds->clear();
    for (const char* kind : kDataKinds)
        kinds->addItem(QString::fromUtf8(kind));
    m_fields = RawImportFields();
    FillComponentList();
    ShowData();
}

// The list's contents depend on dataKind, so it is rebuilt whenever the kind changes.
void CRawImportDlg::FillComponentList()
{
    auto* list = m_wnd->ControlAs<QComboBox>(IDC_COMPONENT);
    list->clear();
    for (int i = 0; i < ComponentListSize(m_fields.dataKind); ++i)
        list->addItem(QString::fromStdString(GetDataTypeName(ComponentTypeAt(m_fields.dataKind, i), 0)));
}

void CRawImportDlg::Box(const std::string& text) const
{
    plat::ShowFailureBox(text, {}, m_wnd->Handle());
}

// Without report, an unparsable field is skipped and keeps its last value in m_fields. With
// report, the first bad field in kIntFields order is shown and focused, and neither the later
// fields nor the combos are read. currentIndex is -1 when nothing is selected: dataKind is raised
// to 0 in that case, but componentPos keeps -1.
bool CRawImportDlg::UpdateData(bool report)
{
    for (unsigned id : kIntFields) {
        int value = 0;
        if (!ParseIntField(m_wnd->ControlText(id), &value)) {
            if (!report)
                continue;
            Box(IntegerRefusal(kTemplate, id, m_wnd->ControlText(id)));
            m_wnd->Control(id)->setFocus();
            return false;
        }
        *FieldOf(m_fields, id) = value;
    }
    m_fields.dataKind = std::max(0, m_wnd->ControlAs<QComboBox>(IDC_DATA_KIND)->currentIndex());
    m_fields.componentPos = m_wnd->ControlAs<QComboBox>(IDC_COMPONENT)->currentIndex();
    m_fields.byteOrder = m_wnd->ControlAs<QRadioButton>(IDC_MOTOROLA)->isChecked() ? 1 : 0;
    return true;
}

// m_showing is set around the write so the edit's change notice returns early in the handlers. The
// saved value is restored, so a call made while ShowData is already running keeps the flag set.
void CRawImportDlg::SetInt(unsigned id, int value)
{
    const bool showing = m_showing;
    m_showing = true;
    m_wnd->SetControlText(id, std::to_string(value));
    m_showing = showing;
}

// The edits are written through SetInt so no handler reacts to them. The size label is computed
// from m_fields directly.
void CRawImportDlg::ShowData()
{
    for (unsigned id : kIntFields)
        SetInt(id, *FieldOf(m_fields, id));
    m_wnd->ControlAs<QComboBox>(IDC_DATA_KIND)->setCurrentIndex(m_fields.dataKind);
    m_wnd->ControlAs<QComboBox>(IDC_COMPONENT)->setCurrentIndex(m_fields.componentPos);
    m_wnd->ControlAs<QRadioButton>(m_fields.byteOrder == 0 ? IDC_INTEL : IDC_MOTOROLA)->setChecked(true);
    m_wnd->SetControlText(IDC_NEW_SIZE, FormatFileSize(m_fields.NewFileSize()));
}

void CRawImportDlg::RefreshNewSize()
{
    if (m_showing)
        return;
    UpdateData(false);
    m_wnd->SetControlText(IDC_NEW_SIZE, FormatFileSize(m_fields.NewFileSize()));
}

// The record length follows the record's shape; the user may enlarge it afterwards.
void CRawImportDlg::OnRecordShapeChange()
{
    if (m_showing)
        return;
    UpdateData(false);
    // The record length edit has no change handler, so a larger value typed there lasts until the
    // record's shape changes again.
    m_fields.recordLength = ClampToInt(m_fields.MinimumRecordLength());
    SetInt(IDC_RECORD_LENGTH, m_fields.recordLength);
    m_wnd->SetControlText(IDC_NEW_SIZE, FormatFileSize(m_fields.NewFileSize()));
}

// This handler does not check m_showing. The old kind is kept so that the component position can
// be carried from the old kind's list into the new one before the list is refilled. If the kind is
// unchanged, only the record length is recomputed.
void CRawImportDlg::OnDataKindChange()
{
    const int oldKind = m_fields.dataKind;
    UpdateData(false);
    if (m_fields.dataKind != oldKind) {
        const int pos = m_wnd->ControlAs<QComboBox>(IDC_COMPONENT)->currentIndex();
        m_fields.componentPos = RemapComponentPosition(oldKind, pos);
        FillComponentList();
        m_wnd->ControlAs<QComboBox>(IDC_COMPONENT)->setCurrentIndex(m_fields.componentPos);
    }
    OnRecordShapeChange();
}

// The window width follows the points per record. SetInt keeps the width edit's own handler from
// running, and the record length and size label are then refreshed through OnRecordShapeChange.
void CRawImportDlg::OnPixelsPerRecordChange()
{
    if (m_showing)
        return;
    UpdateData(false);
    m_fields.windowWidth = m_fields.pixelsPerRecord;
    SetInt(IDC_WIN_WIDTH, m_fields.windowWidth);
    OnRecordShapeChange();
}

// The window height follows the record count; the record length does not change here.
void CRawImportDlg::OnRecordsChange()
{
    if (m_showing)
        return;
    UpdateData(false);
    m_fields.windowHeight = m_fields.records;
    SetInt(IDC_WIN_HEIGHT, m_fields.windowHeight);
    m_wnd->SetControlText(IDC_NEW_SIZE, FormatFileSize(m_fields.NewFileSize()));
}

void CRawImportDlg::OnExecute()
{
    if (!UpdateData(true))
        return;
    // A nonzero id from CheckExecute is a refusal message, and nothing is launched.
    if (const unsigned id = m_fields.CheckExecute()) {
        Box(LoadRawString(id));
        return;
    }
    // The import/export dialog asked about replacing the output before it launched this one.
    if (!ConfirmFiles({m_input}, {m_output}, "", {m_output}))
        return;
    auto job = std::make_unique<ImportJob>();
    job->params = m_fields.Params(m_input);
    job->outputFile = m_output;
    // The dialog stays open afterwards, so further imports can be started with changed fields.
    LaunchConverter("Импортирование", RawImportWorker, std::move(job), {m_output}, 2);
}

void CRawImportDlg::OnPreview()
{
    if (!UpdateData(true))
        return;
    // These parameters at the preview's current step only supply the pixel size for Offer.
    const ImportParams whole = m_fields.PreviewParams(m_input, m_preview.Step());
    m_preview.Offer(whole.pixelSize, m_fields.pixelsPerRecord, m_fields.records, [this](PreviewJob job) {
        // The parameters are rebuilt when the callback runs, so fields edited after Offer are the
        // ones used.
        job.params = m_fields.PreviewParams(m_input, m_preview.Step());
        LaunchConverter("RAW to RDP: Preview", PreviewWorker, std::make_unique<PreviewJob>(std::move(job)));
    });
}

// Fields that do not parse keep their last values. ShowData then rewrites the edits under
// m_showing, so the point and record handlers do not overwrite the new width and height.
void CRawImportDlg::OnFrameMoved(int x, int y, int width, int height)
{
    UpdateData(false);
    m_fields.windowX = x;
    m_fields.windowY = y;
    m_fields.windowWidth = width;
    m_fields.windowHeight = height;
    ShowData();
}

std::string CRawImportDlg::HelpTopic() const
{
    return LoadRawString(IDS_RAW_HELP_TOPIC);
}

void CRawImportDlg::OnClose()
{
    // The preview is closed while the object is still alive, before the base class handles the
    // close, after which the dialog deletes itself.
    m_preview.Close();
    ConverterDialog::OnClose();
}

// Null paths become "". On success the dialog owns itself and the call answers 1; otherwise it
// answers 0.
int LaunchRawImport(const char* input, const char* output)
{
    auto* dlg = new CRawImportDlg(input ? input : "", output ? output : "");
    if (!dlg->Create())
        return 0;
    return 1;
}
