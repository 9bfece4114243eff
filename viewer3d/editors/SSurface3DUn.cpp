/*
 * Holds a surface's editable settings in TSSurface3D_Depository and pushes them onto the surface.
 * Two plain helpers decide which channels an Apply must recompute and whether a grid size fits. A
 * depository owns its reflection law and its editor form, and the form edits a second depository
 * as its working copy, which Assign and the Apply job reconcile with the first. Save and Load
 * handle the fields in one fixed order. Link runs after loading: it resolves channel files through
 * the project and rebuilds the surface, and it marks channels it cannot read as stale so the
 * editor keeps Apply enabled.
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

// ---------------------------------------------------------------------------
// Plain decisions

TSSurfaceApplyPlan PlanSurfaceApply(std::int32_t GridWidth, std::int32_t GridHeight, std::int32_t XCount,
                                    std::int32_t YCount, const std::array<bool, 6>& Same,
                                    const std::array<bool, 6>& Stale)
{
    // A channel is due when the grid size changes, when its settings differ (Same false) or when
    // it is stale. For example, with grid 10 x 10, counts 10 x 10, only Same[2] false and nothing
    // stale, only channel 2 is due, Changed is true and Dimensions is false.
    TSSurfaceApplyPlan plan;
    plan.Dimensions = XCount != GridWidth || YCount != GridHeight;
    plan.Changed = plan.Dimensions;
    for (std::size_t i = 0; i < 6; ++i) {
        plan.Due[i] = plan.Dimensions || !Same[i] || Stale[i];
        plan.Changed = plan.Changed || plan.Due[i];
    }
    return plan;
}

// Pads each count up to a multiple of 16 and checks that rows times row bytes stays within
// TSSurface3D::MaxArraySize, dividing rather than multiplying so the product cannot overflow. For
// example, 100 x 50 pads to 112 x 64 and fits when 64 <= MaxArraySize / (112 *
// sizeof(TSSurfaceNode)). A zero X count always fits, and negative counts never do.
bool SurfaceGridFits(std::int32_t XCount, std::int32_t YCount)
{
    if (XCount < 0 || YCount < 0)
        return false;
    const auto padded = [](std::int64_t N) { return (N + 15) / 16 * 16; };
    const std::int64_t stride = padded(XCount) * std::int64_t(sizeof(TSSurfaceNode));
    const std::int64_t rows = padded(YCount);
    return stride == 0 || rows <= TSSurface3D::MaxArraySize / stride;
}

// ---------------------------------------------------------------------------
// TSSurface3D_Depository

constinit const TSClassInfo TSSurface3D_Depository::ClassInfo{
    "TSSurface3D_Depository", &TSDepositoryCustomConstruction3D::ClassInfo, &TSNewObject<TSSurface3D_Depository>};

// Resets to an empty grid, default channels and attenuation 1, 0, 0. A fresh ApplyState is made
// here with this object as its owner.
void TSSurface3D_Depository::Initialize()
{
    TSDepositoryCustomConstruction3D::Initialize();
    XCount = 0;
    YCount = 0;
    Channels = {};
    ReflectionNote.clear();
    Attenuation[0] = 1.0;
    Attenuation[1] = 0.0;
    Attenuation[2] = 0.0;
    State = TSSurfaceWindowState{};
    m_law = nullptr;
    m_form = nullptr;
    m_busy = false;
    m_stale = {};
    m_apply = std::make_shared<ApplyState>();
    m_apply->Owner = this;
}

// Stops any running Apply before clearing the owner under the lock, so whoever still holds the
// shared ApplyState finds no owner instead of a freed one. The form and the law are released after
// that.
TSSurface3D_Depository::~TSSurface3D_Depository()
{
    Finalize();
    // A running Apply stops and ends before anything it uses goes.
    StopApply();
    {
        std::lock_guard guard(m_apply->Lock);
        m_apply->Owner = nullptr;
    }
    FreeForm();
    delete std::exchange(m_law, nullptr);
}

// True while any channel that Link could not read has not yet been recomputed.
bool TSSurface3D_Depository::AnyStale() const
{
    return std::find(m_stale.begin(), m_stale.end(), true) != m_stale.end();
}

TSSurface3D* TSSurface3D_Depository::Surface() const
{
    return dynamic_cast<TSSurface3D*>(Construction());
}

// Takes ownership of Law and deletes the previous law; passing the current law again does nothing,
// so that law is not freed while still in use.
void TSSurface3D_Depository::SetReflectionLaw(TSCustomReflectionLaw* Law)
{
    if (Law == m_law)
        return;
    delete std::exchange(m_law, Law);
}

void TSSurface3D_Depository::FreeForm()
{
    FreeEditorForm(this);
}

// Fills a new record buffer with a default-constructed TSSurfaceRecord.
void TSSurface3D_Depository::InitRecord(void* Data)
{
    if (Data != nullptr) {
        const TSSurfaceRecord fresh;
        std::memcpy(Data, &fresh, sizeof fresh);
    }
}

// Copies only the first 16 bytes and returns true only when they differed, so copying onto itself
// or onto identical data reports no change.
bool TSSurface3D_Depository::CopyRecord(void* Dest, const void* Source)
{
    if (Dest == nullptr || Source == nullptr || Dest == Source)
        return false;
    if (std::memcmp(Dest, Source, 16) == 0)
        return false;
    std::memcpy(Dest, Source, 16);
    return true;
}

// Copies the current record out of its buffer and hands its draw settings to the surface.
void TSSurface3D_Depository::ApplyRecord()
{
    TSSurface3D* surface = Surface();
    const void* data = surface ? GetRecordData(CurrentRecord()) : nullptr;
    if (data == nullptr)
        return;  // no record: the surface keeps its settings
    TSSurfaceRecord record;
    std::memcpy(&record, data, sizeof record);
    TSSurfaceDrawSettings settings;
    settings.Enabled = record.Enabled != 0;
    settings.Visible = record.Visible != 0;
    settings.Smooth = record.Smooth != 0;
    settings.Lighting = record.Lighting;
    settings.DrawMode = record.DrawMode;
    settings.GridStep = record.GridStep;
    surface->ApplyDrawSettings(&settings);
}

// Anything that is not a TSSurface3D is treated as no construction, and a change of construction
// stops a running Apply first. The form's record list follows only when this depository is not the
// form's own working copy.
void TSSurface3D_Depository::SetConstruction(TSCustomConstruction3D* Value)
{
    if (Value != nullptr && dynamic_cast<TSSurface3D*>(Value) == nullptr)
        Value = nullptr;
    if (Value != Construction())
        StopApply();
    TSDepositoryCustomConstruction3D::SetConstruction(Value);
    if (m_form != nullptr && m_form->WorkingCopy() != this)
        m_form->Component()->SetConstruction(Value);
}

// Copies every setting from another surface depository, State included, and clones the law so that
// each depository owns its own. Other depository types get only the base-class fields.
void TSSurface3D_Depository::Assign(TPersistent* Source)
{
    if (Source == nullptr)
        return;
    TSDepositoryCustomConstruction3D::Assign(Source);
    auto* other = dynamic_cast<TSSurface3D_Depository*>(Source);
    if (other == nullptr || other == this)
        return;
    XCount = other->XCount;
    YCount = other->YCount;
    Channels = other->Channels;
    ReflectionNote = other->ReflectionNote;
    SetReflectionLaw(other->m_law ? dynamic_cast<TSCustomReflectionLaw*>(other->m_law->Clone(nullptr)) : nullptr);
    std::copy(std::begin(other->Attenuation), std::end(other->Attenuation), std::begin(Attenuation));
    State = other->State;
}

// Two channels match when fill type, Max and Min are equal, and for "From file" channels also file
// name and layer index; a linear channel's file fields are ignored.
bool TSSurface3D_Depository::SameChannel(std::int32_t I, const TSSurface3D_Depository* Other) const
{
    if (Other == nullptr || I < 0 || I >= ChannelCount)
        return false;
    const TSSurfaceChannel& a = Channels[std::size_t(I)];
    const TSSurfaceChannel& b = Other->Channels[std::size_t(I)];
    if (a.FromFile != b.FromFile || a.Max != b.Max || a.Min != b.Min)
        return false;
    return a.FromFile == 0 || (a.FileName == b.FileName && a.LayerIndex == b.LayerIndex);
}

void TSSurface3D_Depository::CopyChannelFrom(std::int32_t I, const TSSurface3D_Depository* Source)
{
    Channels[std::size_t(I)] = Source->Channels[std::size_t(I)];
}

// For diLayerFiles, appends the file name of every "From file" channel to the caller's vector;
// other ids go to the base class, and a null vector returns -1.
std::int32_t TSSurface3D_Depository::GetParameter(std::int32_t Id, void* Data)
{
    if (Id != diLayerFiles)
        return TSDepositoryCustomConstruction3D::GetParameter(Id, Data);
    auto* files = static_cast<std::vector<std::string>*>(Data);
    if (files == nullptr)
        return -1;
    // A running Apply copies its source's channels into these on its worker:
    // the source's are read then, which nobody changes meanwhile.
    std::lock_guard guard(m_apply->Lock);
    const TSSurface3D_Depository* from = m_apply->Running && m_apply->Source ? m_apply->Source : this;
    for (const TSSurfaceChannel& c : from->Channels)
        if (c.FromFile != 0 && !c.FileName.empty())
            files->push_back(c.FileName);
    return 0;
}

// Creates the form shown or hidden; Apply starts enabled while any channel still needs computing.
void TSSurface3D_Depository::CreateForm(bool Visible)
{
    m_form = new TSSurface3DForm();
    SetUpEditorForm(m_form, this, Visible);
    // Channels a load or an Apply left unread are still to be computed.
    m_form->ApplyBtn()->setEnabled(AnyStale());
}

std::int32_t TSSurface3D_Depository::Edit(TSParam Param)
{
    return EditInEditorForm(this, Param, [this] { CreateForm(true); });
}

// Destruction of the construction stops the Apply running on it; every other code only updates the
// caption.
void TSSurface3D_Depository::ConstructionEvent(TObject* Sender, std::int32_t Code, TSParam)
{
    if (Code == ecDestroying && Sender != nullptr) {
        // The surface goes: a running Apply on it ends first.
        StopApply();
        return;
    }
    FollowConstructionCaption(this, Code);
}

void TSSurface3D_Depository::DrawSystemEvent(TObject*, std::int32_t Code, TSParam)
{
    RefreshEditorRecords(this, Code);
}

// Writes the grid counts; then, per channel, the fill flag, Max, Min, layer index and file name;
// then the note, the law, the attenuation and eight window-state ints. Load reads the same order.
// Raw writes are counted by hand: 16 bytes per channel, 24 for attenuation and 32 for the state.
std::int32_t TSSurface3D_Depository::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    if (Busy())
        throw EInvalidOperation(ObjectErrorText(this, sCantSave, sBusy));
    std::int32_t bytes = TSDepositoryCustomConstruction3D::Save(Stream);
    bytes += Stream->WriteInt32(XCount);
    bytes += Stream->WriteInt32(YCount);
    for (const TSSurfaceChannel& c : Channels) {
        bytes += Stream->WriteInt32(c.FromFile != 0 ? 1 : 0);
        Stream->Write(&c.Max, 8);
        Stream->Write(&c.Min, 8);
        bytes += 16;
        bytes += Stream->WriteInt32(c.LayerIndex);
        bytes += WriteStreamString(Stream, c.FileName);
    }
    bytes += WriteStreamString(Stream, ReflectionNote);
    bytes += Stream->WriteObject(m_law);
    Stream->Write(Attenuation, 24);
    bytes += 24;
    KeepEditorFormState(this);
    const std::int32_t fields[8] = {State.Left,         State.Top,           State.Pinned ? 1 : 0,
                                    State.Page,         State.ChannelIndex,  State.CurrentDrawing,
                                    State.CurrentRecord, State.WindowOrder};
    Stream->Write(fields, sizeof fields);
    return bytes + 32;
}

// Reads in Save's order and throws on a negative count, a grid that does not fit or a negative
// layer index. Any open form is freed first. Layer descriptions and stale flags are cleared, since
// Link reads the files again.
std::int32_t TSSurface3D_Depository::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    if (Busy())
        throw EInvalidOperation(ObjectErrorText(this, sCantLoad, sBusy));
    const auto invalid = [this] { return EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue)); };
    FreeForm();
    std::int32_t bytes = TSDepositoryCustomConstruction3D::Load(Stream);
    XCount = Stream->ReadInt32();
    YCount = Stream->ReadInt32();
    bytes += 8;
    if (XCount < 0 || YCount < 0 || !SurfaceGridFits(XCount, YCount))
        throw invalid();
    for (TSSurfaceChannel& c : Channels) {
        c.FromFile = Stream->ReadInt32() != 0 ? 1 : 0;
        Stream->Read(&c.Max, 8);
        Stream->Read(&c.Min, 8);
        c.LayerIndex = Stream->ReadInt32();
        bytes += 24 + ReadStreamString(Stream, c.FileName);
        c.LayerDescription.clear();
        if (c.LayerIndex < 0)
            throw invalid();
    }
    bytes += ReadStreamString(Stream, ReflectionNote);
    SetReflectionLaw(nullptr);
    TSObject* law = nullptr;
    // A loaded object that is not a reflection law is deleted, and the depository keeps no law.
    bytes += Stream->ReadObject(law, &TSSimpleDiffuseReflection::ClassInfo);
    auto* reflection = dynamic_cast<TSCustomReflectionLaw*>(law);
    if (reflection == nullptr)
        delete law;
    SetReflectionLaw(reflection);
    Stream->Read(Attenuation, 24);
    std::int32_t fields[8] = {};
    Stream->Read(fields, sizeof fields);
    State = {fields[0], fields[1], fields[2] != 0 ? 1 : 0, fields[3], fields[4], fields[5], fields[6], fields[7]};
    m_stale = {};
    return bytes + 24 + 32;
}

// Links the law, relocates each "From file" channel's file through the project, clamps its layer
// index into the file's range (index 5 in a three-layer file becomes 2) and reads the description.
// It then resizes the surface and translates every channel with surface events disabled.
std::int32_t TSSurface3D_Depository::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::int32_t result = std::max(0, TSDepositoryCustomConstruction3D::Link(Stream));
    if (m_law != nullptr)
        result += std::max(0, m_law->Link(Stream));
    auto* project = dynamic_cast<THalcyte3DProject*>(Stream->GetProject());
    if (project == nullptr)
        return result;
    for (TSSurfaceChannel& c : Channels) {
        if (c.FromFile == 0) {
            c.FileName.clear();
            c.LayerDescription = kNoLayer;
            continue;
        }
        // A "From file" channel keeps its file, found or not: the translation
        // below tells what keeps it from being read.
        c.LayerDescription = kNoLayer;
        try {
            if (!c.FileName.empty() && project->RelocateFile(c.FileName, 0)) {
                if (std::unique_ptr<TSFileLayerKeeper> keeper = OpenLayerKeeper(c.FileName); keeper && keeper->Count() > 0) {
                    c.LayerIndex = std::clamp(c.LayerIndex, 0, keeper->Count() - 1);
                    if (TSLayer* layer = keeper->GetLayer(c.LayerIndex))
                        layer->GetDescription(c.LayerDescription);
                }
            }
        } catch (const std::exception&) {
            c.LayerDescription = kNoLayer;
        }
    }
    if (TSSurface3D* surface = Surface()) {
        TSThread* thread = Stream->GetThread();
        if (thread != nullptr)
            thread->SetMessage(surface->Name() + " : Change dimentions...");
        TSEventManager& events = surface->Events;
        // The surface's earlier event state is restored on both paths, so events that were already
        // disabled stay disabled.
        const bool wasDisabled = events.IsDisabled();
        events.SetDisabled(true);
        surface->BeginUpdate();
        std::string unreadable;
        try {
            surface->SetGridSize(XCount, YCount);
            for (std::int32_t i = 0; i < ChannelCount; ++i) {
                try {
                    TranslateLayer(thread, i);
                } catch (const EAbort&) {
                    throw;
                } catch (const std::exception& e) {
                    m_stale[std::size_t(i)] = true;
                    unreadable += std::string(e.what()) + "\n\n";
                }
            }
            // Drawn without a channel it cannot read, the surface would show
            // what its files do not hold: it keeps no nodes until an Apply
            // reads them.
            if (!unreadable.empty())
                surface->SetGridSize(0, 0);
            surface->SetReflectionLaw(m_law);
            surface->SetAttenuation(Attenuation[0], Attenuation[1], Attenuation[2]);
        } catch (...) {
            surface->EndUpdate();
            events.SetDisabled(wasDisabled);
            throw;
        }
        surface->EndUpdate();
        events.SetDisabled(wasDisabled);
        if (!unreadable.empty())
            project->NoteLoadProblem(unreadable + "The surface \"" + surface->Name() +
                                     "\" is not drawn until its layers are read again (\"Apply\" in its editor).");
    }
    // After a load the editor form is reopened hidden.
    ReopenEditorForm(this, Stream, [this] { CreateForm(false); });
    return result;
}

void SSurface3DUnInitialization()
{
    // Registers the class for streaming and as the depository for TSSurface3D; finalization undoes
    // this in reverse order.
    RegisterRTDClass(&TSSurface3D_Depository::ClassInfo);
    RegisterDepositoryClass(&TSSurface3D_Depository::ClassInfo, &TSSurface3D::ClassInfo);
}

void SSurface3DUnFinalization()
{
    UnregisterDepositoryClass(&TSSurface3D_Depository::ClassInfo, &TSSurface3D::ClassInfo);
    UnregisterRTDClass(&TSSurface3D_Depository::ClassInfo);
}
