/*
 * Applies a working copy's settings to a surface depository and runs that work on a worker thread
 * behind a progress window. StartApply, on the GUI thread, marks both depositories busy, records
 * the job in the shared ApplyState and launches ApplyJob. ApplyJob calls ApplySettings, then
 * clears the state, wakes StopApply's waiters and posts ApplyEnded back to the GUI thread.
 * ApplySettings puts the channels and nodes back when it fails part way. SameLaw tells whether two
 * reflection laws differ by saving each into an in-memory LawRecord and comparing the bytes.
 */
#include "viewer3d/editors/SSurface3DUn.h"


#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/admin/SFinderLayerUn.h"
#include "viewer3d/admin/SFinderReflectionUn.h"
#include "viewer3d/admin/SThreadFormUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/EditorParts.h"
#include "engine3d/scene/SurfaceChannelRecipe.h"
#include "engine3d/scene/SurfaceChannels.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/ProjectCommands.h"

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

constexpr char kErrorCaption[] = "Halcyte3D";

// A law's record as a save writes it, kept in memory.
class LawRecord final : public TSObjectsStream {
public:
    // Grows to the furthest position written; a gap left by seeking past the end is zero-filled by
    // the resize.
    std::string Bytes;

    // A negative position is clamped to 0, so a later Write never lands before the start of Bytes.
    void SetPosition(std::int32_t Position) override { m_position = std::max(Position, 0); }
    std::int32_t GetPosition() override { return m_position; }
    // Overwrites at the position and extends as needed: with size 4, position 2 and Count 5, Bytes
    // grows to 7, bytes 2..6 are written and the position becomes 7.
    void Write(const void* Buffer, std::int32_t Count) override
    {
        if (Count <= 0)
            return;
        if (std::size_t(m_position) + std::size_t(Count) > Bytes.size())
            Bytes.resize(std::size_t(m_position) + std::size_t(Count));
        std::memcpy(Bytes.data() + m_position, Buffer, std::size_t(Count));
        m_position += Count;
    }

private:
    std::int32_t m_position = 0;
};

// Whether a save writes the two laws alike.
bool SameLaw(TSCustomReflectionLaw* A, TSCustomReflectionLaw* B)
{
    // Two missing laws count as alike; one missing and one present do not.
    if (A == nullptr || B == nullptr)
        return A == B;
    if (A->ClassType() != B->ClassType())
        return false;
    // Every field a save writes takes part in the byte-for-byte comparison, including fields no
    // editor shows.
    LawRecord a, b;
    A->Save(&a);
    B->Save(&b);
    return a.Bytes == b.Bytes;
}

}  // namespace

void TSSurface3D_Depository::TranslateLayer(TSThread* Thread, std::int32_t Channel)
{
    if (Channel < 0 || Channel >= ChannelCount)
        return;
    TranslateSurfaceChannel(Surface(), Channel, Channels[std::size_t(Channel)], Thread);
}

std::string TSSurface3D_Depository::RefreshLayerText(std::int32_t Channel)
{
    if (Channel < 0 || Channel >= ChannelCount)
        return {};
    TSSurfaceChannel& c = Channels[std::size_t(Channel)];
    // A linear channel has no file, so its description is left as it is and no error is answered.
    if (c.FromFile == 0)
        return {};
    try {
        std::unique_ptr<TSFileLayerKeeper> keeper = OpenLayerKeeper(c.FileName);
        // A file that yields no keeper without throwing names no layer and answers no error text.
        if (!keeper) {
            c.LayerDescription = kNoLayer;
            return {};
        }
        // Keeps the index within the file's layers: with 3 layers an index of 5 becomes 2; with 0
        // layers the upper bound max(0, -1) is 0.
        c.LayerIndex = std::clamp(c.LayerIndex, 0, std::max(0, keeper->Count() - 1));
        TSLayer* layer = keeper->Count() > 0 ? keeper->GetLayer(c.LayerIndex) : nullptr;
        if (layer != nullptr)
            layer->GetDescription(c.LayerDescription);
        else
            c.LayerDescription = kNoLayer;
    } catch (const std::exception& e) {
        c.LayerDescription = kNoLayer;
        return e.what();
    }
    return {};
}

void TSSurface3D_Depository::ApplySettings(TSThread* Thread, TSSurface3D_Depository* Source)
{
    TSSurface3D* surface = Surface();
    // Applying a depository to itself, or with no surface, does nothing.
    if (surface == nullptr || Source == nullptr || Source == this)
        return;
    // A failed or broken-off Apply closes its change as undone when everything
    // was put back, and so does one that changed nothing a save writes: the
    // project then counts no change.
    bool undone = false;
    // Every path below reaches exactly one EndChange: the outer catch on failure, the last line on
    // success.
    surface->BeginChange(true, 0);
    try {
        const std::int32_t oldXCount = XCount, oldYCount = YCount;
        XCount = Source->XCount;
        YCount = Source->YCount;
        // Computed after the new counts are set and before any channel is copied, so the plan
        // compares the old recipes with Source's.
        std::array<bool, 6> same{};
        for (std::int32_t i = 0; i < ChannelCount; ++i)
            same[std::size_t(i)] = SameChannel(i, Source);
        const TSSurfaceApplyPlan plan =
            PlanSurfaceApply(surface->Width(), surface->Height(), XCount, YCount, same, m_stale);
        // What a failed or broken-off Apply puts back: the surface keeps the
        // data it had, and this depository the settings that made them.
        const std::int32_t oldWidth = surface->Width(), oldHeight = surface->Height();
        const std::array<TSSurfaceChannel, ChannelCount> oldChannels = Channels;
        const std::array<bool, ChannelCount> oldStale = m_stale;
        // Only due channels are saved, because only they are rewritten below.
        std::array<std::vector<float>, ChannelCount> oldValues;
        for (std::size_t i = 0; i < oldValues.size(); ++i)
            if (plan.Due[i])
                oldValues[i] = ChannelValues(SurfaceChannel(surface, std::int32_t(i)));
        // The grid size goes back before the values, so the saved values match the grid they came
        // from.
        const auto putBack = [&] {
            Channels = oldChannels;
            XCount = oldXCount;
            YCount = oldYCount;
            if (plan.Dimensions)
                surface->SetGridSize(oldWidth, oldHeight);
            for (std::size_t i = 0; i < oldValues.size(); ++i)
                if (plan.Due[i])
                    SetChannelValues(SurfaceChannel(surface, std::int32_t(i)), oldValues[i]);
            // The nodes hold again what the settings put back made of them.
            m_stale = oldStale;
        };
        // Past the channels, what changes is not put back.
        bool channelsOnly = true;
        // BeginUpdate is paired with EndUpdate on both the failure path and the success path, and
        // only when the nodes change.
        if (plan.Changed)
            surface->BeginUpdate();
        try {
            if (plan.Dimensions) {
                if (Thread)
                    Thread->SetMessage(surface->Name() + " : Change dimentions...");
                surface->SetGridSize(XCount, YCount);
            }
            // Every due channel counts as unfinished until it is computed, so
            // that an Apply broken off computes it again.
            for (std::size_t i = 0; i < 6; ++i)
                if (plan.Due[i]) {
                    // All due channels are copied and marked stale before any is computed: if
                    // computing channel 2 throws, channels 3 to 5 are stale too, unless putBack
                    // restores the old marks.
                    CopyChannelFrom(std::int32_t(i), Source);
                    m_stale[i] = true;
                }
            for (std::int32_t i = 0; i < ChannelCount; ++i)
                if (plan.Due[std::size_t(i)]) {
                    TranslateLayer(Thread, i);
                    // Cleared only after TranslateLayer returns, so a throw leaves this channel
                    // marked stale.
                    m_stale[std::size_t(i)] = false;
                }
            // From here on a failure keeps the law, attenuation and records already changed, and
            // the change is not closed as undone.
            channelsOnly = false;
            if (Thread)
                Thread->SetMessage(surface->Name() + " : Set Additional Settings...");
            // Both comparisons run before anything is overwritten, because they decide at the end
            // whether the change counts as undone.
            const bool sameLaw = SameLaw(m_law, Source->m_law);
            const bool sameRest = ReflectionNote == Source->ReflectionNote &&
                                  std::equal(std::begin(Attenuation), std::end(Attenuation),
                                             std::begin(Source->Attenuation));
            ReflectionNote = Source->ReflectionNote;
            if (!sameLaw) {
                // The depository keeps its own clone; SetReflectionLaw frees the old law, and the
                // surface is handed the new pointer.
                SetReflectionLaw(Source->m_law ? dynamic_cast<TSCustomReflectionLaw*>(Source->m_law->Clone(nullptr))
                                               : nullptr);
                surface->SetReflectionLaw(m_law);
            }
            std::copy(std::begin(Source->Attenuation), std::end(Source->Attenuation), std::begin(Attenuation));
            surface->SetAttenuation(Attenuation[0], Attenuation[1], Attenuation[2]);
            // Its answer, together with plan.Changed, decides whether the surface's listeners get
            // event 4100 and whether the change can count as undone.
            const bool records = CopyFrom(Source);
            if (records || plan.Changed)
                surface->Events.Notify(surface, 4100, 0);
            // Where the editor's window stands is no setting.
            State = Source->State;
            // Undone only when nothing a save writes has changed: records, nodes, law, note and
            // attenuation.
            undone = !records && !plan.Changed && sameLaw && sameRest;
        } catch (...) {
            // Nested so that a putBack that throws still reaches EndUpdate and the original
            // exception is rethrown.
            try {
                putBack();
                // Counts as undone only when the failure came while only the channels had changed.
                undone = channelsOnly;
            } catch (...) {
                // What could not be put back stays marked stale.
            }
            if (plan.Changed)
                surface->EndUpdate();
            throw;
        }
        if (plan.Changed)
            surface->EndUpdate();
    } catch (...) {
        surface->EndChange(true, undone ? kChangeUndone : 0);
        throw;
    }
    surface->EndChange(true, undone ? kChangeUndone : 0);
}

bool TSSurface3D_Depository::ApplyRunning() const
{
    std::lock_guard guard(m_apply->Lock);
    return m_apply->Running;
}

bool TSSurface3D_Depository::StartApply(TSSurface3D_Depository* Source)
{
    // Refused while either depository is busy or the surface is missing; no state is touched yet.
    if (Source == nullptr || Busy() || Source->Busy() || Surface() == nullptr)
        return false;
    {
        std::lock_guard guard(m_apply->Lock);
        // Running is set under the lock before the job exists, so StopApply waits even before the
        // worker has recorded its Thread.
        if (m_apply->Running)
            return false;
        m_apply->Running = true;
        m_apply->Thread = nullptr;
        m_apply->Source = Source;
    }
    SetBusy(true);
    Source->SetBusy(true);
    auto params = std::make_unique<TSThreadParams>();
    TSSurface3D_Depository* source = Source;
    // The bytes of the pointer value are stored, and ApplyJob reads back exactly that many.
    params->SetData(&source, sizeof source);
    TSThreadForm* form = nullptr;
    try {
        form = RunInThreadForm("Apply changes ...", std::move(params), false, {},
                               TSThreadJob::Of<&TSSurface3D_Depository::ApplyJob>(this));
    } catch (...) {
        // A throw from RunInThreadForm is treated like a refusal.
        form = nullptr;
    }
    // Undoes what was set above: Running goes false, StopApply's waiters are woken and both busy
    // flags are cleared.
    if (form == nullptr) {
        {
            std::lock_guard guard(m_apply->Lock);
            m_apply->Running = false;
        }
        m_apply->Ended.notify_all();
        SetBusy(false);
        Source->SetBusy(false);
        return false;
    }
    return true;
}

void TSSurface3D_Depository::ApplyJob(TSThread* Thread, TSThreadParams* Params)
{
    TSSurface3D_Depository* source = nullptr;
    // Missing or short data leaves source null, and the job then only reports its end.
    if (Params == nullptr || Params->GetData(&source, sizeof source) != std::int32_t(sizeof source))
        source = nullptr;
    // The job keeps the state alive until it ends; the posted callback holds only a weak pointer.
    std::shared_ptr<ApplyState> state = m_apply;
    const auto finish = [&state, Thread](std::string Error, bool Aborted) {
        // The end reaches the GUI thread; the depository may be gone by then.
        std::weak_ptr<ApplyState> weak = state;
        plat::PostToGuiThread(
            [weak, Error, Aborted] {
                // If the depository and its state are already gone, the end is dropped.
                if (std::shared_ptr<ApplyState> s = weak.lock()) {
                    TSSurface3D_Depository* owner = nullptr;
                    {
                        std::lock_guard guard(s->Lock);
                        // Owner is read under the lock; a null owner drops the end.
                        owner = s->Owner;
                    }
                    if (owner != nullptr)
                        owner->ApplyEnded(Error, Aborted);
                }
            });
        {
            std::lock_guard guard(state->Lock);
            // Cleared after the post, then the waiters are woken, so StopApply returns only once
            // the job's state is finished.
            state->Running = false;
            state->Thread = nullptr;
            state->Source = nullptr;
        }
        state->Ended.notify_all();
        (void)Thread;
    };
    if (source == nullptr) {
        finish({}, false);
        return;
    }
    {
        std::lock_guard guard(state->Lock);
        state->Thread = Thread;
    }
    try {
        ApplySettings(Thread, source);
    } catch (const EAbort&) {
        finish({}, true);
        throw;
    } catch (const std::exception& e) {
        finish(e.what(), false);
        throw;
    }
    finish({}, false);
}

void TSSurface3D_Depository::StopApply()
{
    std::shared_ptr<ApplyState> state = m_apply;
    if (!state)
        return;
    std::unique_lock lock(state->Lock);
    // Running is checked again after each wake; termination is requested again every 20 ms because
    // Thread stays null until ApplyJob records it.
    while (state->Running) {
        if (state->Thread != nullptr)
            state->Thread->RequestTerminate();
        // The worker may not have taken the job yet: ask again until it ends.
        state->Ended.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void TSSurface3D_Depository::ApplyEnded(const std::string& Error, bool Aborted)
{
    // Clears only this depository's flag; a separate working copy is cleared through the form.
    SetBusy(false);
    // When the form edits a separate working copy, the form unlocks itself and reports the end;
    // otherwise an error is shown in a box, and only while an application exists.
    if (m_form != nullptr && m_form->WorkingCopy() != this) {
        m_form->WorkingCopy()->SetBusy(false);
        m_form->JobEnded(Error, Aborted);
    } else if (!Error.empty() && QApplication::instance() != nullptr) {
        plat::ShowFailureBox(Error, kErrorCaption);
    }
}
