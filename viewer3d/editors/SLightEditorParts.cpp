/*
 * A base for light depositories whose records are flat byte blocks: doubles at the offsets a
 * layout gives, then an Enabled byte. It also holds the modeless editor window they share. The
 * window makes its own working copy of the depository class it is given, shows that copy's records
 * in a record list and edits the current record's values and Enabled flag in place; Apply copies
 * the working copy into the real depository inside one change of its construction, and Reset
 * reloads the copy from it. The window's position, pin, current drawing and record live in State,
 * which Save writes as six 32-bit fields and Link uses to reopen a window that was open when
 * saved.
 */
#include "viewer3d/editors/SLightEditorParts.h"

#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/EditorParts.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cstring>

// ---------------------------------------------------------------------------
// TSLightDepositoryBase

void TSLightDepositoryBase::Initialize()
{
    TSDepositoryCustomConstruction3D::Initialize();
    m_form = nullptr;
    State = TSEditorWindowState{};
}

TSLightDepositoryBase::~TSLightDepositoryBase()
{
    // The window is freed unless this depository is a window's own working copy (see
    // FreeEditorForm).
    Finalize();
    FreeForm();
}

void TSLightDepositoryBase::FreeForm()
{
    FreeEditorForm(this);
}

// memcpy reads the double at a byte offset without needing alignment; e.g. Offset 8 reads bytes
// 8..15 of the record.
double TSLightDepositoryBase::Value(const void* Data, std::int32_t Offset)
{
    double v = 0;
    std::memcpy(&v, static_cast<const std::uint8_t*>(Data) + Offset, sizeof v);
    return v;
}

void TSLightDepositoryBase::SetValue(void* Data, std::int32_t Offset, double V)
{
    std::memcpy(static_cast<std::uint8_t*>(Data) + Offset, &V, sizeof V);
}

// The whole record is zeroed, each field gets its default from NewRecord (parallel to Fields by
// index), and Enabled is set to 1.
void TSLightDepositoryBase::InitRecord(void* Data)
{
    if (Data == nullptr)
        return;
    const TSLightRecordLayout& layout = Layout();
    std::memset(Data, 0, std::size_t(layout.Size));
    for (std::size_t i = 0; i < layout.Fields.size(); ++i)
        SetValue(Data, layout.Fields[i].Offset, layout.NewRecord[i]);
    static_cast<std::uint8_t*>(Data)[layout.EnabledOffset] = 1;
}

// Null, self or equal records copy nothing and answer false. Enabled and each field are compared
// by value (a NaN field counts as different every time), and the whole Size bytes are copied only
// when one of them differs.
bool TSLightDepositoryBase::CopyRecord(void* Dest, const void* Source)
{
    if (Dest == nullptr || Source == nullptr || Dest == Source)
        return false;
    const TSLightRecordLayout& layout = Layout();
    bool differs = static_cast<const std::uint8_t*>(Dest)[layout.EnabledOffset] !=
                   static_cast<const std::uint8_t*>(Source)[layout.EnabledOffset];
    for (const TSLightValueField& f : layout.Fields)
        differs = differs || Value(Dest, f.Offset) != Value(Source, f.Offset);
    if (differs)
        std::memcpy(Dest, Source, std::size_t(layout.Size));
    return differs;
}

// Only the bytes up to and including Enabled are taken; the rest go out as zeros, and Size bytes
// are always written. E.g. Size 32, EnabledOffset 24: 25 bytes copied, 7 zeros.
std::int32_t TSLightDepositoryBase::WriteRecord(TSObjectsStream* Stream, const void* Data)
{
    const TSLightRecordLayout& layout = Layout();
    std::vector<std::uint8_t> bytes(std::size_t(layout.Size), 0);
    std::memcpy(bytes.data(), Data, std::size_t(layout.EnabledOffset) + 1);
    Stream->Write(bytes.data(), layout.Size);
    return layout.Size;
}

std::int32_t TSLightDepositoryBase::ReadRecord(TSObjectsStream* Stream, void* Data)
{
    const TSLightRecordLayout& layout = Layout();
    Stream->Read(Data, layout.Size);
    // The bytes after Enabled mean nothing.
    std::memset(static_cast<std::uint8_t*>(Data) + layout.EnabledOffset + 1, 0,
                std::size_t(layout.Size - layout.EnabledOffset - 1));
    return layout.Size;
}

// A null Source is ignored; the base data comes from any source, but State only from a source of
// exactly this class.
void TSLightDepositoryBase::Assign(TPersistent* Source)
{
    if (Source == nullptr)
        return;
    TSDepositoryCustomConstruction3D::Assign(Source);
    auto* other = dynamic_cast<TSLightDepositoryBase*>(Source);
    if (other != nullptr && other->ClassType() == ClassType())
        State = other->State;
}

// A construction this depository does not Accept is replaced by null before the base class stores
// it.
void TSLightDepositoryBase::SetConstruction(TSCustomConstruction3D* Value)
{
    if (Value != nullptr && !Accepts(Value))
        Value = nullptr;
    TSDepositoryCustomConstruction3D::SetConstruction(Value);
    // An open window's record list follows the new construction; a working copy's Form is the
    // window it belongs to, so it is skipped.
    if (m_form != nullptr && m_form->WorkingCopy() != this)
        m_form->Component()->SetConstruction(Value);
}

// NewForm makes the window; SetUpEditorForm ties it to this depository, copies the records (and,
// being the same class, State) into its working copy, sets the caption and restores the window
// state.
void TSLightDepositoryBase::CreateForm(bool Visible)
{
    m_form = NewForm();
    SetUpEditorForm(m_form, this, Visible);
}

// -1 unless Param is this depository's construction; otherwise the window is brought up, or made
// and shown.
std::int32_t TSLightDepositoryBase::Edit(TSParam Param)
{
    return EditInEditorForm(this, Param, [this] { CreateForm(true); });
}

void TSLightDepositoryBase::ConstructionEvent(TObject*, std::int32_t Code, TSParam)
{
    FollowConstructionCaption(this, Code);
}

void TSLightDepositoryBase::DrawSystemEvent(TObject*, std::int32_t Code, TSParam)
{
    RefreshEditorRecords(this, Code);
}

// Nothing happens without a construction or a source. Inside one change of the construction,
// Source's data is copied, code 4100 is sent to the construction's listeners and Source's window
// state is taken over.
void TSLightDepositoryBase::ApplySettings(TSLightDepositoryBase* Source)
{
    TSCustomConstruction3D* construction = Construction();
    if (construction == nullptr || Source == nullptr)
        return;
    InChange(*construction, true, [&] {
        CopyFrom(Source);
        construction->Events.Notify(construction, 4100, 0);
        State = Source->State;
    });
}

// The base data goes first; KeepEditorFormState refreshes position and stacking order from a live
// window, then 6 fields of 4 bytes (24) follow in the order Load reads them.
std::int32_t TSLightDepositoryBase::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    const std::int32_t bytes = TSDepositoryCustomConstruction3D::Save(Stream);
    KeepEditorFormState(this);
    const std::int32_t fields[6] = {State.Left, State.Top, State.Pinned ? 1 : 0, State.CurrentDrawing,
                                    State.CurrentRecord, State.WindowOrder};
    Stream->Write(fields, sizeof fields);
    return bytes + 24;
}

std::int32_t TSLightDepositoryBase::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Any open window is freed before the records are replaced; Pinned is read back as 0 or 1.
    FreeForm();
    const std::int32_t bytes = TSDepositoryCustomConstruction3D::Load(Stream);
    std::int32_t fields[6] = {};
    Stream->Read(fields, sizeof fields);
    State.Left = fields[0];
    State.Top = fields[1];
    State.Pinned = fields[2] != 0 ? 1 : 0;
    State.CurrentDrawing = fields[3];
    State.CurrentRecord = fields[4];
    State.WindowOrder = fields[5];
    return bytes + 24;
}

std::int32_t TSLightDepositoryBase::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // The base link runs first so that Construction is resolved before ReopenEditorForm checks it;
    // the reopened window starts hidden and the project shows it.
    const std::int32_t result = TSDepositoryCustomConstruction3D::Link(Stream);
    ReopenEditorForm(this, Stream, [this] { CreateForm(false); });
    return result;
}

// ---------------------------------------------------------------------------
// TSLightEditorForm

TSLightEditorForm::TSLightEditorForm(TSClass DepositoryClass, const TSLightRecordLayout& Layout)
    : QWidget(nullptr, Qt::Dialog), m_layout(Layout)
{
    // The caption bar carries the close and screen-pin buttons.
    QVBoxLayout* column = CaptionColumn(this, m_caption, {fccClose, fccScreenPin});
    column->setSpacing(4);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(4, 0, 4, 0);
    m_component = NewRecordList(this);
    body->addWidget(m_component, 0, Qt::AlignTop);

    auto* values = new QVBoxLayout();
    QFormLayout* form = nullptr;
    const char* group = "";
    // Consecutive fields with the same Group (compared as strings, null matching null) share one
    // form layout; a change of group starts a new one, in a QGroupBox for a named group or bare
    // for null. Since form starts null, the first field always starts one. E.g. groups A, A, null,
    // A give three sections: box A, a bare layout, box A again.
    for (const TSLightValueField& f : Layout.Fields) {
        const bool sameGroup = (f.Group == nullptr && group == nullptr) ||
                               (f.Group != nullptr && group != nullptr && std::strcmp(f.Group, group) == 0);
        if (form == nullptr || !sameGroup) {
            group = f.Group;
            form = new QFormLayout();
            form->setContentsMargins(4, 2, 4, 2);
            if (f.Group != nullptr) {
                auto* box = new QGroupBox(QString::fromUtf8(f.Group), this);
                box->setLayout(form);
                values->addWidget(box);
            } else {
                values->addLayout(form);
            }
        }
        auto* edit = new QLineEdit(this);
        edit->setObjectName(f.EditName);
        edit->setFixedWidth(96);
        FilterRealKeys(edit);
        form->addRow(QString::fromUtf8(f.Caption), edit);
        // The index captured for each edit equals its field's index in Layout.Fields, so every
        // edit writes only its own field.
        const std::size_t index = m_edits.size();
        m_edits.push_back(edit);
        connect(edit, &QLineEdit::textChanged, this, [this, index] { ValueEditChange(index); });
    }
    m_enabledBox = new QCheckBox("Enabled", this);
    m_enabledBox->setObjectName("EnabledBox");
    values->addWidget(m_enabledBox);
    values->addStretch(1);
    body->addLayout(values);
    column->addLayout(body);

    const TSEditorButtons buttons = AddEditorButtons(column, this);
    m_resetBtn = buttons.Reset;
    m_applyBtn = buttons.Apply;
    m_closeBtn = buttons.Close;

    connect(m_enabledBox, &QCheckBox::toggled, this, [this] { EnabledBoxClick(); });
    connect(m_resetBtn, &QPushButton::clicked, this, [this] { ResetBtnClick(); });
    connect(m_applyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(m_closeBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });

    // The window owns a working copy of the class it was given, whose Form is this window; the
    // record list shows that copy, never the real depository.
    m_workingCopy = dynamic_cast<TSLightDepositoryBase*>(TSObject::Create(DepositoryClass, nullptr));
    m_workingCopy->SetForm(this);
    m_component->OnChange = [this] { SDepositoryComponent1Change(); };
    m_component->OnCurrentRecordChange = [this] { SDepositoryComponent1CurrentRecordChange(); };
    m_component->SetDepository(m_workingCopy);
    adjustSize();  // the caption bar lays its text out at the final width
}

// The state goes back to the depository first, then the record list is untied, and the copy's
// window is cleared before the copy is freed.
TSLightEditorForm::~TSLightEditorForm()
{
    Detach();
    DetachRecordList(m_component);
    m_workingCopy->SetForm(nullptr);
    delete m_workingCopy;
    m_workingCopy = nullptr;
}

// Unties the real depository and copies the working copy's state back, all but WindowOrder; a
// second call finds no depository and does nothing.
void TSLightEditorForm::Detach()
{
    TSLightDepositoryBase* depository = m_depository;
    if (depository == nullptr)
        return;
    m_depository = nullptr;
    depository->SetForm(nullptr);
    TSEditorWindowState& to = depository->State;
    const TSEditorWindowState& from = m_workingCopy->State;
    to.Left = from.Left;
    to.Top = from.Top;
    to.Pinned = from.Pinned;
    to.CurrentDrawing = from.CurrentDrawing;
    to.CurrentRecord = from.CurrentRecord;
}

// The list is refreshed before the drawing and record are selected, so the saved indices can refer
// to what it now shows.
void TSLightEditorForm::RestoreFormState(bool Visible)
{
    const TSEditorWindowState& state = m_workingCopy->State;
    m_caption->SetPinned(state.Pinned != 0);
    m_component->RefreshAll();
    m_component->SetCurrentDrawing(state.CurrentDrawing);
    m_component->SetCurrentRecord(state.CurrentRecord);
    PlaceWindow(this, state.Left, state.Top, -1, -1, state.Pinned != 0, Visible);
}

// Position, pin and selection go into the working copy's State, then Detach hands them to the
// depository; the window is freed later, and its destructor's Detach then does nothing.
void TSLightEditorForm::closeEvent(QCloseEvent* Event)
{
    TSEditorWindowState& state = m_workingCopy->State;
    state.Left = x();
    state.Top = y();
    state.Pinned = m_caption->IsPinned() ? 1 : 0;
    state.CurrentDrawing = m_component->CurrentDrawing();
    state.CurrentRecord = m_component->CurrentRecord();
    Detach();
    Event->accept();
    deleteLater();
}

void TSLightEditorForm::SDepositoryComponent1CurrentRecordChange()
{
    // m_updating is raised while the edits and box are filled, so their change signals neither
    // write back into the record nor enable Apply; with no current record the edits are emptied
    // and the box unchecked.
    TSFlagScope updating(m_updating);
    void* record = m_workingCopy->GetRecordData(m_component->CurrentRecord());
    for (std::size_t i = 0; i < m_edits.size(); ++i)
        m_edits[i]->setText(record ? QString::fromStdString(FormatReal(
                                         TSLightDepositoryBase::Value(record, m_layout.Fields[i].Offset), 12, 6))
                                   : QString());
    m_enabledBox->setChecked(record != nullptr && static_cast<std::uint8_t*>(record)[m_layout.EnabledOffset] != 0);
}

// Any change the record list reports makes Apply available.
void TSLightEditorForm::SDepositoryComponent1Change()
{
    m_applyBtn->setEnabled(true);
}

// The parsed value goes only into the working copy's current record; text that does not parse
// leaves the record as it was.
void TSLightEditorForm::ValueEditChange(std::size_t Index)
{
    if (m_updating || Index >= m_edits.size())
        return;
    void* record = m_workingCopy->GetRecordData(m_component->CurrentRecord());
    if (record == nullptr)
        return;
    double v = 0;
    if (!TryParseReal(m_edits[Index]->text().toStdString(), v))
        return;
    TSLightDepositoryBase::SetValue(record, m_layout.Fields[Index].Offset, v);
    m_applyBtn->setEnabled(true);
}

// Apply is enabled only when the record's Enabled flag actually changes.
void TSLightEditorForm::EnabledBoxClick()
{
    if (m_updating)
        return;
    auto* record = static_cast<std::uint8_t*>(m_workingCopy->GetRecordData(m_component->CurrentRecord()));
    if (record == nullptr)
        return;
    const std::uint8_t checked = m_enabledBox->isChecked() ? 1 : 0;
    if ((record[m_layout.EnabledOffset] != 0) != (checked != 0)) {
        record[m_layout.EnabledOffset] = checked;
        m_applyBtn->setEnabled(true);
    }
}

// Without a real depository nothing is copied, but Apply is still disabled.
void TSLightEditorForm::ApplyBtnClick()
{
    if (m_depository != nullptr)
        m_depository->ApplySettings(m_workingCopy);
    m_applyBtn->setEnabled(false);
}

// The working copy is taken again from the real depository, dropping unapplied edits, and the list
// is reloaded.
void TSLightEditorForm::ResetBtnClick()
{
    if (m_depository == nullptr)
        return;
    m_workingCopy->Assign(m_depository);
    m_component->RefreshAll();
    m_applyBtn->setEnabled(false);
}

void TSLightEditorForm::CloseBtnClick()
{
    // close() goes through closeEvent, which saves the window state and frees the window.
    close();
}
