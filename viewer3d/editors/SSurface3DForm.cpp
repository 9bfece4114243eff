/*
 * Builds and drives the dialog that edits a surface's settings on a working copy, a
 * TSSurface3D_Depository that the form creates itself and owns. Each page's widgets write into the
 * working copy through change handlers that return early while Ignoring() is true, so the Show
 * methods can refill widgets without the handlers writing the values back. Any real edit enables
 * Apply. Apply passes the working copy to the attached depository's StartApply, and JobEnded
 * unlocks the form when that job finishes. Reset copies the depository back into the working copy,
 * and Detach copies the window state into the depository before the form lets go of it.
 */
#include "viewer3d/editors/SSurface3DUn.h"


#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/admin/SFinderLayerUn.h"
#include "viewer3d/admin/SFinderReflectionUn.h"
#include "viewer3d/admin/SThreadFormUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/EditorParts.h"
#include "engine3d/scene/SurfaceChannels.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/SInterface.h"
#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SSurfaces3D.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/threads/GuiThread.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Caption used on every failure box this form raises.
constexpr char kErrorCaption[] = "Halcyte3D";

// Returns the law's own name, or kNoReflectionLaw when there is no law, so a null law still gets a
// readable label.
std::string LawName(TSCustomReflectionLaw* Law)
{
    return Law ? Law->Name() : std::string(kNoReflectionLaw);
}

}  // namespace

// ---------------------------------------------------------------------------
// TSSurface3DForm

namespace {

// Creates a named, fixed-width line edit for a numeric field; the constructor attaches its key
// filter and change handler later.
QLineEdit* NumberEdit(QWidget* Parent, const char* Name)
{
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(Name);
    edit->setFixedWidth(96);
    return edit;
}

}  // namespace

namespace {

// A text longer than its field shows its start; the whole of it is the hint.
void ShowFromStart(QLineEdit* Field, const std::string& Text)
{
    Field->setText(QString::fromStdString(Text));
    // setText leaves the cursor at the end, which would scroll a long path to its tail; moving it
    // to 0 shows the start.
    Field->setCursorPosition(0);
    Field->setToolTip(Field->text());
}

}  // namespace

// Lays out the three pages, connects each widget to its handler, then creates the working copy.
// SetDepository on the record list comes after OnChange and OnCurrentRecordChange are set, so the
// list's first refresh already finds both callbacks.
TSSurface3DForm::TSSurface3DForm() : QWidget(nullptr, Qt::Dialog)
{
    QVBoxLayout* column = CaptionColumn(this, m_caption, {fccClose, fccScreenPin});
    column->setSpacing(4);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName("PageControl1");
    m_pages->setDocumentMode(true);
    column->addWidget(m_pages);

    // General
    auto* general = new QWidget();
    auto* g = new QGridLayout(general);
    auto* dims = new QGroupBox(" Dimention ", general);
    dims->setObjectName("DimentonBox");
    auto* dimsForm = new QFormLayout(dims);
    m_xEdit = NumberEdit(dims, "XEdit");
    m_yEdit = NumberEdit(dims, "YEdit");
    dimsForm->addRow("X Vortex Count", m_xEdit);
    dimsForm->addRow("Y Vortex Count", m_yEdit);
    g->addWidget(dims, 0, 0);
    m_layerList = new QListWidget(general);
    m_layerList->setObjectName("LayerList");
    // One row per channel name; the row number is used directly as State.ChannelIndex.
    for (const char* name : kChannelNames)
        m_layerList->addItem(name);
    m_layerList->setFixedSize(120, 110);
    g->addWidget(m_layerList, 1, 0, 2, 1);
    auto* fill = new QGroupBox(" Fill Type ", general);
    fill->setObjectName("FillBox");
    auto* fillRow = new QHBoxLayout(fill);
    // The button ids 0 and 1 are what FillChanged receives: 1 means "From file", and anything else
    // means linear.
    m_fillBox = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(i == 0 ? "Linear" : "From file", fill);
        m_fillBox->addButton(radio, i);
        fillRow->addWidget(radio);
    }
    g->addWidget(fill, 0, 1);
    auto* channel = new QGridLayout();
    m_maxEdit = NumberEdit(general, "MaxEdit");
    m_minEdit = NumberEdit(general, "MinEdit");
    channel->addWidget(new QLabel("Max", general), 0, 0);
    channel->addWidget(m_maxEdit, 0, 1);
    channel->addWidget(new QLabel("Min", general), 1, 0);
    channel->addWidget(m_minEdit, 1, 1);
    m_fileText = new QLineEdit(general);
    m_fileText->setObjectName("FileText");
    m_fileText->setReadOnly(true);
    m_fileText->setMinimumWidth(220);
    m_fileBtn = new QPushButton("...", general);
    m_fileBtn->setObjectName("FileBtn");
    m_fileBtn->setFixedWidth(28);
    m_layerText = new QLineEdit(general);
    m_layerText->setObjectName("LayerText");
    m_layerText->setReadOnly(true);
    // Room for the description of a large layer of a long sample type.
    m_layerText->setMinimumWidth(
        std::max(220, m_layerText->fontMetrics().horizontalAdvance("Layer 16 - 10000 x 10000 ( Complex Float 64-bit )") +
                          16));
    m_layerBtn = new QPushButton("...", general);
    m_layerBtn->setObjectName("LayerBtn");
    m_layerBtn->setFixedWidth(28);
    channel->addWidget(new QLabel("File", general), 2, 0);
    channel->addWidget(m_fileText, 2, 1);
    channel->addWidget(m_fileBtn, 2, 2);
    channel->addWidget(new QLabel("Layer", general), 3, 0);
    channel->addWidget(m_layerText, 3, 1);
    channel->addWidget(m_layerBtn, 3, 2);
    g->addLayout(channel, 1, 1);
    g->setRowStretch(2, 1);
    m_pages->addTab(general, "General");

    // Drawing
    auto* drawing = new QWidget();
    auto* d = new QHBoxLayout(drawing);
    auto* settings = new QVBoxLayout();
    m_enabledBox = new QCheckBox("Enabled", drawing);
    m_visibleBox = new QCheckBox("Visible", drawing);
    m_smoothBox = new QCheckBox("Smooth", drawing);
    m_enabledBox->setObjectName("EnabledBox");
    m_visibleBox->setObjectName("VisibleBox");
    m_smoothBox->setObjectName("SmoothBox");
    settings->addWidget(m_enabledBox);
    settings->addWidget(m_visibleBox);
    settings->addWidget(m_smoothBox);
    auto* drawForm = new QFormLayout();
    m_lightBox = new QComboBox(drawing);
    m_lightBox->setObjectName("LightBox");
    m_lightBox->addItems({"No light", "Scene light"});
    m_drawBox = new QComboBox(drawing);
    m_drawBox->setObjectName("DrawBox");
    m_drawBox->addItems({"Points", "Lines", "Triangles"});
    m_stepEdit = NumberEdit(drawing, "StepEdit");
    drawForm->addRow("Lighting", m_lightBox);
    drawForm->addRow("Drawing", m_drawBox);
    drawForm->addRow("Step", m_stepEdit);
    settings->addLayout(drawForm);
    settings->addStretch(1);
    d->addLayout(settings);
    // The record list shows the working copy's records, and its current record is the one the
    // Drawing page edits through CurrentRecord().
    m_component = NewRecordList(drawing);
    d->addWidget(m_component, 0, Qt::AlignTop);
    m_pages->addTab(drawing, "Drawing");

    // Additional
    auto* additional = new QWidget();
    auto* a = new QHBoxLayout(additional);
    auto* attenuation = new QGroupBox(" Attenuation ", additional);
    attenuation->setObjectName("AttenuationBox");
    auto* aForm = new QFormLayout(attenuation);
    const char* aNames[3] = {"AEdit1", "AEdit2", "AEdit3"};
    const char* aCaptions[3] = {"Constant", "Linear", "Quadratic"};
    for (int i = 0; i < 3; ++i) {
        m_aEdits[i] = NumberEdit(attenuation, aNames[i]);
        aForm->addRow(aCaptions[i], m_aEdits[i]);
    }
    a->addWidget(attenuation, 0, Qt::AlignTop);
    auto* reflection = new QGroupBox("Reflection", additional);
    reflection->setObjectName("ReflectionBox");
    auto* r = new QGridLayout(reflection);
    m_reflectionEdit = new QLineEdit(reflection);
    m_reflectionEdit->setObjectName("ReflectionEdit");
    m_reflectionMemo = new QPlainTextEdit(reflection);
    m_reflectionMemo->setObjectName("ReflectionMemo");
    m_reflectionMemo->setFixedHeight(60);
    m_changeBtn = new QPushButton("Change", reflection);
    m_propertiesBtn = new QPushButton("Properties", reflection);
    r->addWidget(m_reflectionEdit, 0, 0, 1, 2);
    r->addWidget(m_reflectionMemo, 1, 0, 1, 2);
    r->addWidget(m_changeBtn, 2, 0);
    r->addWidget(m_propertiesBtn, 2, 1);
    a->addWidget(reflection);
    m_pages->addTab(additional, "Additional");

    const TSEditorButtons buttons = AddEditorButtons(column, this);
    m_resetBtn = buttons.Reset;
    m_applyBtn = buttons.Apply;
    m_closeBtn = buttons.Close;

    // X, Y and Step accept integer keys and the other numeric fields accept real keys; every edit
    // then goes through IntegerEdited or RealEdited, which ignore text that does not parse.
    for (QLineEdit* e : {m_xEdit, m_yEdit, m_stepEdit})
        FilterIntegerKeys(e, 7);
    for (QLineEdit* e : {m_maxEdit, m_minEdit, m_aEdits[0], m_aEdits[1], m_aEdits[2]})
        FilterRealKeys(e);
    for (QLineEdit* e : {m_xEdit, m_yEdit, m_stepEdit})
        connect(e, &QLineEdit::textChanged, this, [this, e] { IntegerEdited(e); });
    for (QLineEdit* e : {m_maxEdit, m_minEdit, m_aEdits[0], m_aEdits[1], m_aEdits[2]})
        connect(e, &QLineEdit::textChanged, this, [this, e] { RealEdited(e); });
    // Choosing a channel row stores the new index and redraws the General page for that channel;
    // row -1 (no selection) is ignored.
    connect(m_layerList, &QListWidget::currentRowChanged, this, [this](int Row) {
        if (Ignoring() || Row < 0)
            return;
        m_workingCopy->State.ChannelIndex = Row;
        ShowGeneral();
    });
    connect(m_fillBox, &QButtonGroup::idClicked, this, [this](int Id) { FillChanged(Id); });
    connect(m_enabledBox, &QCheckBox::toggled, this, [this] { CheckChanged(m_enabledBox, 0); });
    connect(m_visibleBox, &QCheckBox::toggled, this, [this] { CheckChanged(m_visibleBox, 1); });
    connect(m_smoothBox, &QCheckBox::toggled, this, [this] { CheckChanged(m_smoothBox, 2); });
    // The combo index maps straight to Lighting: 0 is "No light" and 1 is "Scene light".
    connect(m_lightBox, &QComboBox::currentIndexChanged, this, [this](int Index) {
        if (Ignoring() || Index < 0)
            return;
        if (TSSurfaceRecord* record = CurrentRecord()) {
            record->Lighting = Index;
            Changed();
        }
    });
    // DrawMode is stored one above the combo index, so "Triangles" at index 2 is stored as 3;
    // ShowDrawing subtracts the one again.
    connect(m_drawBox, &QComboBox::currentIndexChanged, this, [this](int Index) {
        if (Ignoring() || Index < 0)
            return;
        if (TSSurfaceRecord* record = CurrentRecord()) {
            record->DrawMode = Index + 1;
            Changed();
        }
    });
    // textEdited fires only on user typing and not on setText, so refreshes never rename the law.
    // With no law the name is not stored, but Apply is still enabled.
    connect(m_reflectionEdit, &QLineEdit::textEdited, this, [this](const QString& Text) {
        if (Ignoring())
            return;
        if (TSCustomReflectionLaw* law = m_workingCopy->ReflectionLaw())
            law->SetName(Text.toStdString());
        Changed();
    });
    connect(m_reflectionMemo, &QPlainTextEdit::textChanged, this, [this] {
        if (!Ignoring())
            Changed();
    });
    connect(m_fileBtn, &QPushButton::clicked, this, [this] { FileBtnClick(); });
    connect(m_layerBtn, &QPushButton::clicked, this, [this] { LayerBtnClick(); });
    connect(m_changeBtn, &QPushButton::clicked, this, [this] { ChangeBtnClick(); });
    connect(m_propertiesBtn, &QPushButton::clicked, this, [this] { PropertiesBtnClick(); });
    connect(m_resetBtn, &QPushButton::clicked, this, [this] { ResetBtnClick(); });
    connect(m_applyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(m_closeBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });

    // The working copy belongs to the form and is freed in its destructor; SetForm links it back
    // to this form.
    m_workingCopy = TSObject::Create<TSSurface3D_Depository>(nullptr);
    m_workingCopy->SetForm(this);
    m_component->OnChange = [this] { Changed(); };
    m_component->OnCurrentRecordChange = [this] { ShowDrawing(); };
    m_component->SetDepository(m_workingCopy);
    adjustSize();  // the caption bar lays its text out at the final width
}

// Detach runs first so the depository receives the window state while the working copy still
// exists. The working copy is deleted last, after the record list and the form are unhooked from
// it.
TSSurface3DForm::~TSSurface3DForm()
{
    Detach();
    DetachRecordList(m_component);
    m_workingCopy->SetForm(nullptr);
    delete m_workingCopy;
    m_workingCopy = nullptr;
}

// Releases the attached depository and hands it the window state held in the working copy. A
// second call finds m_depository null and returns. WindowOrder is not copied.
void TSSurface3DForm::Detach()
{
    TSSurface3D_Depository* depository = m_depository;
    if (depository == nullptr)
        return;
    m_depository = nullptr;
    depository->SetForm(nullptr);
    const TSSurfaceWindowState& from = m_workingCopy->State;
    TSSurfaceWindowState& to = depository->State;
    to.Left = from.Left;
    to.Top = from.Top;
    to.Pinned = from.Pinned;
    to.Page = from.Page;
    to.ChannelIndex = from.ChannelIndex;
    to.CurrentDrawing = from.CurrentDrawing;
    to.CurrentRecord = from.CurrentRecord;
}

// True while widgets are being filled under m_updating, before the working copy exists, or while
// the working copy is busy; every handler returns early in these cases.
bool TSSurface3DForm::Ignoring() const
{
    return m_updating != 0 || m_workingCopy == nullptr || m_workingCopy->Busy();
}

// Returns null for an index outside 0..ChannelCount-1, so every caller checks the result before
// touching a channel.
TSSurfaceChannel* TSSurface3DForm::CurrentChannel() const
{
    const std::int32_t i = m_workingCopy->State.ChannelIndex;
    return i >= 0 && i < TSSurface3D_Depository::ChannelCount ? &m_workingCopy->Channels[std::size_t(i)] : nullptr;
}

// Maps the record list's current record to its data in the working copy; the result can be null
// when no record is current, and the Drawing handlers check for that.
TSSurfaceRecord* TSSurface3DForm::CurrentRecord() const
{
    return static_cast<TSSurfaceRecord*>(m_workingCopy->GetRecordData(m_component->CurrentRecord()));
}

// The enabled Apply button is the only mark of unsaved edits. ApplyBtnClick disables it, and
// ResetBtnClick sets it from AnyStale.
void TSSurface3DForm::Changed()
{
    m_applyBtn->setEnabled(true);
}

// Restores the page, pin and record-list selection under m_updating so that no handler fires, then
// fills all pages and places the window. The page is clamped to the three tabs, so a stored 7
// shows page 2.
void TSSurface3DForm::RestoreFormState(bool Visible)
{
    const TSSurfaceWindowState& state = m_workingCopy->State;
    {
        TSFlagScope updating(m_updating);
        m_pages->setCurrentIndex(std::clamp(state.Page, 0, 2));
        m_caption->SetPinned(state.Pinned != 0);
        // The list is refreshed before the drawing and record are selected, so the stored
        // selection refers to the rows just built.
        m_component->RefreshAll();
        m_component->SetCurrentDrawing(state.CurrentDrawing);
        m_component->SetCurrentRecord(state.CurrentRecord);
    }
    ShowAll();
    PlaceWindow(this, state.Left, state.Top, -1, -1, state.Pinned != 0, Visible);
}

void TSSurface3DForm::ShowAll()
{
    ShowGeneral();
    ShowDrawing();
    ShowAdditional();
}

void TSSurface3DForm::ShowGeneral()
{
    TSFlagScope updating(m_updating);
    m_xEdit->setText(QString::number(m_workingCopy->XCount));
    m_yEdit->setText(QString::number(m_workingCopy->YCount));
    // Only the list row is clamped. The fields below come from the unclamped index through
    // CurrentChannel, so an out-of-range index returns early and leaves them as they were.
    m_layerList->setCurrentRow(std::clamp(m_workingCopy->State.ChannelIndex, 0, 5));
    const TSSurfaceChannel* c = CurrentChannel();
    if (c == nullptr)
        return;
    // The fill, file and layer fields follow the current channel; the file and layer buttons are
    // active only for "From file" channels.
    m_fillBox->button(c->FromFile != 0 ? 1 : 0)->setChecked(true);
    m_maxEdit->setText(QString::fromStdString(FormatReal(c->Max, 12, 6)));
    m_minEdit->setText(QString::fromStdString(FormatReal(c->Min, 12, 6)));
    ShowFromStart(m_fileText, c->FileName);
    ShowFromStart(m_layerText, c->LayerDescription);
    m_fileBtn->setEnabled(c->FromFile != 0);
    m_layerBtn->setEnabled(c->FromFile != 0);
}

// With no current record, all boxes are cleared, both combos show their first entry and Step shows
// 0.
void TSSurface3DForm::ShowDrawing()
{
    TSFlagScope updating(m_updating);
    const TSSurfaceRecord* record = CurrentRecord();
    m_enabledBox->setChecked(record && record->Enabled != 0);
    m_visibleBox->setChecked(record && record->Visible != 0);
    m_smoothBox->setChecked(record && record->Smooth != 0);
    m_lightBox->setCurrentIndex(record ? std::clamp(record->Lighting, 0, 1) : 0);
    // DrawMode 1..3 maps to combo index 0..2, and out-of-range values are clamped; for example,
    // DrawMode 0 shows "Points".
    m_drawBox->setCurrentIndex(record ? std::clamp(record->DrawMode - 1, 0, 2) : 0);
    m_stepEdit->setText(record ? QString::number(record->GridStep) : QString("0"));
}

void TSSurface3DForm::ShowAdditional()
{
    TSFlagScope updating(m_updating);
    for (int i = 0; i < 3; ++i)
        m_aEdits[i]->setText(QString::fromStdString(FormatReal(m_workingCopy->Attenuation[i], 12, 6)));
    m_reflectionEdit->setText(QString::fromStdString(LawName(m_workingCopy->ReflectionLaw())));
    m_reflectionMemo->setPlainText(QString::fromStdString(m_workingCopy->ReflectionNote));
}

// Writes the parsed integer into X count, Y count or the current record's grid step, chosen by the
// edit that sent it. Text that does not parse, such as a field emptied while typing, leaves the
// value and Apply untouched.
void TSSurface3DForm::IntegerEdited(QLineEdit* Edit)
{
    if (Ignoring())
        return;
    std::int32_t v = 0;
    if (!TryParseInteger(Edit->text().toStdString(), v))
        return;
    if (Edit == m_xEdit)
        m_workingCopy->XCount = v;
    else if (Edit == m_yEdit)
        m_workingCopy->YCount = v;
    else if (TSSurfaceRecord* record = CurrentRecord())
        record->GridStep = v;
    else
        return;
    Changed();
}

// Max and Min go to the current channel and are dropped when there is none; the three attenuation
// edits map to indexes 0, 1 and 2.
void TSSurface3DForm::RealEdited(QLineEdit* Edit)
{
    if (Ignoring())
        return;
    double v = 0;
    if (!TryParseReal(Edit->text().toStdString(), v))
        return;
    TSSurfaceChannel* c = CurrentChannel();
    if (Edit == m_maxEdit && c)
        c->Max = v;
    else if (Edit == m_minEdit && c)
        c->Min = v;
    else if (Edit == m_aEdits[0] || Edit == m_aEdits[1] || Edit == m_aEdits[2])
        m_workingCopy->Attenuation[Edit == m_aEdits[0] ? 0 : Edit == m_aEdits[1] ? 1 : 2] = v;
    else
        return;
    Changed();
}

// Id 1 switches the channel to "From file" and any other id makes it linear; the file and layer
// buttons follow at once.
void TSSurface3DForm::FillChanged(int Id)
{
    if (Ignoring())
        return;
    TSSurfaceChannel* c = CurrentChannel();
    if (c == nullptr)
        return;
    c->FromFile = Id == 1 ? 1 : 0;
    m_fileBtn->setEnabled(c->FromFile != 0);
    m_layerBtn->setEnabled(c->FromFile != 0);
    Changed();
}

// Treats the current record as raw bytes and sets the byte at Offset to 1 or 0; the connections
// pass 0, 1 and 2 for the Enabled, Visible and Smooth boxes. Apply is enabled only when that byte
// actually changes.
void TSSurface3DForm::CheckChanged(QCheckBox* Box, std::size_t Offset)
{
    if (Ignoring())
        return;
    auto* record = reinterpret_cast<std::uint8_t*>(CurrentRecord());
    if (record == nullptr)
        return;
    const bool checked = Box->isChecked();
    if ((record[Offset] != 0) != checked) {
        record[Offset] = checked ? 1 : 0;
        Changed();
    }
}

// Lets the user choose an .rdp file for the current channel, stores it as an absolute, normalized
// path and reads its layer description at once. A cancelled dialog or an empty path changes
// nothing.
void TSSurface3DForm::FileBtnClick()
{
    TSSurfaceChannel* c = CurrentChannel();
    if (Ignoring() || c == nullptr)
        return;
    plat::FileDialogRequest request;
    request.filter = "RDP files|*.rdp|All files|*.*";
    request.fileName = c->FileName;
    request.flags = plat::OFN_FILEMUSTEXIST | plat::OFN_PATHMUSTEXIST;
    const plat::FileDialogResult result = plat::FileDialog(plat::WindowHandle::Of(this), request);
    if (!result.ok || result.Path().empty())
        return;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(result.Path(), ec);
    // When the absolute path cannot be formed, the path is kept as the dialog returned it.
    c->FileName = ec ? result.Path() : full.lexically_normal().string();
    // A new file starts again at layer 1 instead of keeping the previous file's index.
    c->LayerIndex = 1;
    // An empty string means the layer text was read; otherwise it holds the reason, which is shown
    // after the fields are updated.
    const std::string failure = m_workingCopy->RefreshLayerText(m_workingCopy->State.ChannelIndex);
    {
        TSFlagScope updating(m_updating);
        ShowFromStart(m_fileText, c->FileName);
        ShowFromStart(m_layerText, c->LayerDescription);
    }
    Changed();
    // The choice stays; the file could not be read now, and why is told.
    if (!failure.empty())
        TellUnreadable(*c, failure);
}

// Shows a failure box with the surface's name (empty without a depository or surface), the current
// channel index, the file and the reason.
void TSSurface3DForm::TellUnreadable(const TSSurfaceChannel& Channel, const std::string& Reason)
{
    TSSurface3D* surface = m_depository != nullptr ? m_depository->Surface() : nullptr;
    plat::ShowFailureBox(ChannelUnreadableText(surface != nullptr ? surface->Name() : std::string(),
                                               m_workingCopy->State.ChannelIndex, Channel.FileName, Reason),
                         kErrorCaption, plat::WindowHandle::Of(this));
}

// Lets the user pick a layer in the channel's file. The index goes in and out of the finder and is
// stored only when the finder returns true. An exception from the finder is reported and leaves
// the channel unchanged.
void TSSurface3DForm::LayerBtnClick()
{
    TSSurfaceChannel* c = CurrentChannel();
    if (Ignoring() || c == nullptr)
        return;
    std::int32_t index = c->LayerIndex;
    try {
        if (!TSLayerFinderForm::Execute(c->FileName, index))
            return;
    } catch (const std::exception& e) {
        TellUnreadable(*c, e.what());
        return;
    }
    c->LayerIndex = index;
    // A read failure is reported, but the chosen index is kept and the layer field shows whatever
    // description RefreshLayerText left.
    if (const std::string failure = m_workingCopy->RefreshLayerText(m_workingCopy->State.ChannelIndex);
        !failure.empty())
        TellUnreadable(*c, failure);
    {
        TSFlagScope updating(m_updating);
        ShowFromStart(m_layerText, c->LayerDescription);
    }
    Changed();
}

// Lets the user pick a reflection-law class, starting from the current law's class; cls is passed
// in and out. A null class, a creation that throws, or an object that is not a reflection law all
// leave the working copy with no law, and SetReflectionLaw deletes the old one.
void TSSurface3DForm::ChangeBtnClick()
{
    if (Ignoring())
        return;
    TSCustomReflectionLaw* old = m_workingCopy->ReflectionLaw();
    TSClass cls = old ? old->ClassType() : nullptr;
    if (!TSFinderReflectionForm::Execute(&TSSimpleDiffuseReflection::ClassInfo, cls))
        return;
    TSCustomReflectionLaw* law = nullptr;
    if (cls != nullptr) {
        try {
            law = dynamic_cast<TSCustomReflectionLaw*>(TSObject::Create(cls, nullptr));
        } catch (const std::exception&) {
            law = nullptr;
        }
    }
    m_workingCopy->SetReflectionLaw(law);
    {
        TSFlagScope updating(m_updating);
        m_reflectionEdit->setText(QString::fromStdString(LawName(law)));
    }
    Changed();
}

// Hooked only while the law's property command runs; code 4100 marks the form changed and every
// other code is ignored.
void TSSurface3DForm::LawEvent(TObject*, std::int32_t Code, TSParam)
{
    if (Code == 4100)
        Changed();
}

// Runs the law's own open command with LawEvent attached to its events, so edits made there enable
// Apply. The handler is removed on both the normal path and the exception path, and the exception
// is passed on.
void TSSurface3DForm::PropertiesBtnClick()
{
    TSCustomReflectionLaw* law = m_workingCopy->ReflectionLaw();
    if (Ignoring() || law == nullptr)
        return;
    const TSEventHandler handler = TSEventHandler::Of<&TSSurface3DForm::LawEvent>(this);
    law->Events.Add(handler);
    TSCommandRecord record;
    record.Object = law;
    record.Command = icOpen;
    try {
        DispatchInterfaceCommand(law->ClassType(), record);
    } catch (...) {
        law->Events.Remove(handler);
        throw;
    }
    law->Events.Remove(handler);
}

// Returns while either depository is busy and refuses a grid that SurfaceGridFits rejects.
// Otherwise it disables Apply and locks the record list until JobEnded; if StartApply declines,
// both are restored at once.
void TSSurface3DForm::ApplyBtnClick()
{
    if (m_depository == nullptr || m_depository->Busy() || m_workingCopy->Busy())
        return;
    if (!SurfaceGridFits(m_workingCopy->XCount, m_workingCopy->YCount)) {
        plat::ShowFailureBox("A grid of " + std::to_string(m_workingCopy->XCount) + " x " +
                                 std::to_string(m_workingCopy->YCount) + " nodes is too large for a surface.",
                             kErrorCaption, plat::WindowHandle::Of(this));
        return;
    }
    m_applyBtn->setEnabled(false);
    m_component->SetLocked(true);
    if (!m_depository->StartApply(m_workingCopy)) {
        m_component->SetLocked(false);
        m_applyBtn->setEnabled(true);
    }
}

// Runs when an Apply job ends. On an error or an abort, Apply is enabled again for a retry. On
// success, the working copy takes the layer descriptions the job read. Any error is then shown,
// and a form hidden during the job is closed.
void TSSurface3DForm::JobEnded(const std::string& Error, bool Aborted)
{
    m_component->SetLocked(false);
    if (!Error.empty() || Aborted)
        m_applyBtn->setEnabled(true);
    else if (m_depository != nullptr) {
        // The labels follow the layers the Apply read.
        for (std::int32_t i = 0; i < TSSurface3D_Depository::ChannelCount; ++i)
            if (m_workingCopy->SameChannel(i, m_depository))
                m_workingCopy->Channels[std::size_t(i)].LayerDescription =
                    m_depository->Channels[std::size_t(i)].LayerDescription;
        if (const TSSurfaceChannel* c = CurrentChannel()) {
            TSFlagScope updating(m_updating);
            ShowFromStart(m_layerText, c->LayerDescription);
        }
    }
    if (!Error.empty())
        plat::ShowFailureBox(Error, kErrorCaption, plat::WindowHandle::Of(this));
    if (!isVisible())
        CloseForGood();  // closed while the job ran
}

// Replaces all edits with the depository's settings but keeps the page and channel in use, because
// Assign also copies State.
void TSSurface3DForm::ResetBtnClick()
{
    if (m_depository == nullptr || m_depository->Busy() || m_workingCopy->Busy())
        return;
    const std::int32_t page = m_workingCopy->State.Page;
    const std::int32_t channel = m_workingCopy->State.ChannelIndex;
    m_workingCopy->Assign(m_depository);
    m_workingCopy->State.Page = page;
    m_workingCopy->State.ChannelIndex = channel;
    {
        TSFlagScope updating(m_updating);
        m_component->RefreshAll();
    }
    ShowAll();
    // Channels a load or an Apply left unread are still to be computed.
    m_applyBtn->setEnabled(m_depository->AnyStale());
}

// Closing goes through close() so that closeEvent decides whether the form can go now.
void TSSurface3DForm::CloseBtnClick()
{
    close();
}

// While an Apply runs, the close is refused and the form only hides; JobEnded later finds it
// hidden and calls CloseForGood.
void TSSurface3DForm::closeEvent(QCloseEvent* Event)
{
    if (m_depository != nullptr && m_depository->Busy()) {
        Event->ignore();
        hide();  // the Apply job closes the window when it ends
        return;
    }
    Event->accept();
    CloseForGood();
}

// Stores position, pin, selection and page in the working copy, and Detach then copies them to the
// depository. deleteLater frees the form only after control returns to the event loop, so callers
// further up the stack can still use it.
void TSSurface3DForm::CloseForGood()
{
    TSSurfaceWindowState& state = m_workingCopy->State;
    state.Left = x();
    state.Top = y();
    state.Pinned = m_caption->IsPinned() ? 1 : 0;
    state.CurrentDrawing = m_component->CurrentDrawing();
    state.CurrentRecord = m_component->CurrentRecord();
    state.Page = m_pages->currentIndex();
    Detach();
    hide();
    deleteLater();
}
