/*
 * Implements the abstract scene classes and keeps three global registers of live reflection laws,
 * drawing systems and constructions. Each object joins its register in Initialize and leaves it in
 * its destructor after Finalize, so SCustom3DInitialization must run before objects are made if
 * they are to be listed. Reflection laws count their uses under a mutex so that a delete during a
 * use is carried out by the last EndUse. Each 3D object owns a frame whose transform events it
 * relays as its own update events. Save and Load chain from base to derived, and each level adds
 * its own size to the total.
 */
#include "engine3d/scene/SCustom3D.h"

#include "engine3d/model/SRTDRegistry.h"

#include "platform/resources/StringTable.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>
#include <vector>

namespace {

const plat::StringEntry kStrings[] = {
    {sInvalidObject, "Invalid Object"},
};

// nullptr while the unit is not running; Join and Leave then do nothing, so objects made before
// initialization or after finalization are never listed.
std::atomic<TSObjectsList*> gLaws{nullptr};
std::atomic<TSObjectsList*> gDrawSystems{nullptr};
std::atomic<TSObjectsList*> gConstructions{nullptr};
std::atomic<bool> gStringsRegistered{false};

// The classes of the unit, in registration order.
const TSClass kClasses[] = {
    &TSCustomReflectionLaw::ClassInfo,  &TSCustomDrawSystem3D::ClassInfo,       &TSCustomObject3D::ClassInfo,
    &TSCustomConstruction3D::ClassInfo, &TSCustomProjectionSystem3D::ClassInfo, &TSCustomLightSystem3D::ClassInfo,
    &TSDepositoryCustomConstruction3D::ClassInfo,
};

// Creates a register only when none exists; the compare-exchange means that if two initializations
// race, one list is kept and the loser deletes its own.
void StartList(std::atomic<TSObjectsList*>& List, const char* Name)
{
    if (List.load() != nullptr)
        return;
    auto* list = new TSObjectsList(Name);
    TSObjectsList* expected = nullptr;
    if (!List.compare_exchange_strong(expected, list))
        delete list;
}

// With no register this is a no-op.
void Join(std::atomic<TSObjectsList*>& List, TObject* Object)
{
    if (TSObjectsList* list = List.load())
        list->Add(Object);
}

void Leave(std::atomic<TSObjectsList*>& List, TObject* Object)
{
    if (TSObjectsList* list = List.load())
        list->Remove(Object);
}

// The setter pattern of the scene classes: under the lock, only on a change,
// the new value stored and the reaction run inside a change bracket that
// closes also when the reaction fails.
template <class Reaction>
void ChangeFlag(TSCustomChangeObject& Object, std::atomic<bool>& Flag, bool Value, Reaction&& React)
{
    // The lock is taken before the comparison, so the test and the store cannot interleave with
    // another setter.
    TSObjectLock guard(Object);
    if (Flag.load() == Value)
        return;
    InChange(Object, false, [&] {
        Flag.store(Value);
        // While destroying, the flag is still stored but the reaction is skipped.
        if (!Object.IsDestroying())
            React();
    });
}

}  // namespace

TSObjectsList* GlobalReflectionLawsList()
{
    return gLaws.load();
}

TSObjectsList* GlobalDrawSystemsList()
{
    return gDrawSystems.load();
}

TSObjectsList* GlobalConstructionsList()
{
    return gConstructions.load();
}

void SCustom3DInitialization()
{
    // The exchange registers the texts only once, however often initialization runs; finalization
    // removes them only if this flag was set.
    if (!gStringsRegistered.exchange(true))
        plat::RegisterStrings(kHalcyteModule, kStrings, std::size(kStrings));
    StartList(gLaws, "Global List of SCustomReflectionLaw");
    StartList(gDrawSystems, "Global List of SCustomDrawSystem3D");
    StartList(gConstructions, "Global List of SCustomConstruction3D");
    // Registered from base to derived, in array order.
    for (TSClass c : kClasses)
        RegisterRTDClass(c);
}

void SCustom3DFinalization()
{
    // Reverse order, so derived classes are unregistered before their bases.
    for (auto c = std::rbegin(kClasses); c != std::rend(kClasses); ++c)
        UnregisterRTDClass(*c);
    // Each register is swapped to nullptr before it is deleted, so a later Join or Leave finds no
    // list instead of the freed one.
    delete gConstructions.exchange(nullptr);
    delete gDrawSystems.exchange(nullptr);
    delete gLaws.exchange(nullptr);
    if (gStringsRegistered.exchange(false))
        plat::UnregisterStrings(kStrings);
}

// ---------------------------------------------------------------------------
// TSCustomReflectionLaw

constinit const TSClassInfo TSCustomReflectionLaw::ClassInfo{"TSCustomReflectionLaw", &TSCustomChangeObject::ClassInfo,
                                                             &TSNewObject<TSCustomReflectionLaw>};

void TSCustomReflectionLaw::Initialize()
{
    TSCustomChangeObject::Initialize();
    // Joins only after the base initialization is complete.
    Join(gLaws, this);
}

TSCustomReflectionLaw::~TSCustomReflectionLaw()
{
    Finalize();
    // Leaves after Finalize, so the law stays listed while it finalizes.
    Leave(gLaws, this);
}

bool TSCustomReflectionLaw::BeginUse()
{
    std::lock_guard guard(m_useLock);
    // Refused once a delete has decided the destruction, so no new use can start on a dying law.
    if (m_freed)
        return false;
    ++m_uses;
    return true;
}

void TSCustomReflectionLaw::EndUse()
{
    bool last = false;
    {
        std::lock_guard guard(m_useLock);
        // Only the use that brings the count to zero after a delete is the last one. Example: two
        // uses, then a delete (m_freed set); the first EndUse drops the count to 1, and the second
        // drops it to 0 and destroys. EndDestruction runs outside the lock because it destroys the
        // object, m_useLock included.
        last = --m_uses == 0 && m_freed;
    }
    if (last)
        EndDestruction(this);
}

// BeforeDestruction, then m_freed, then EndUse: if this was the only use, the law is destroyed
// here; otherwise the last remaining use destroys it.
void TSCustomReflectionLaw::EndUseAndFree()
{
    // What a delete does first; announced once, however many deletes come.
    BeforeDestruction();
    {
        std::lock_guard guard(m_useLock);
        m_freed = true;
    }
    EndUse();
}

// Reached from the delete path. It marks the destruction as decided and returns true while uses
// remain, which leaves the actual destruction to the last EndUse.
bool TSCustomReflectionLaw::DestructionDeferred() noexcept
{
    std::lock_guard guard(m_useLock);
    m_freed = true;
    return m_uses > 0;
}

// Every entry of the base law ignores its input.
void TSCustomReflectionLaw::AddAmbient(const TSVector3DSingle&) {}
void TSCustomReflectionLaw::AddAmbient(const TSVector3D&) {}
void TSCustomReflectionLaw::AddRed(const TSVector3DSingle&, float) {}
void TSCustomReflectionLaw::AddRed(const TSVector3D&, double) {}
void TSCustomReflectionLaw::AddGreen(const TSVector3DSingle&, float) {}
void TSCustomReflectionLaw::AddGreen(const TSVector3D&, double) {}
void TSCustomReflectionLaw::AddBlue(const TSVector3DSingle&, float) {}
void TSCustomReflectionLaw::AddBlue(const TSVector3D&, double) {}

// ---------------------------------------------------------------------------
// TSCustomDrawSystem3D

constinit const TSClassInfo TSCustomDrawSystem3D::ClassInfo{"TSCustomDrawSystem3D", &TSCustomChangeObject::ClassInfo,
                                                            &TSNewObject<TSCustomDrawSystem3D>};

void TSCustomDrawSystem3D::Initialize()
{
    TSCustomChangeObject::Initialize();
    m_enabled = true;
    m_drawNesting = 0;
    m_smooth = false;
    Join(gDrawSystems, this);
}

TSCustomDrawSystem3D::~TSCustomDrawSystem3D()
{
    Finalize();
    Leave(gDrawSystems, this);
}

void TSCustomDrawSystem3D::BeginDraw(std::int32_t Param)
{
    // Only the call that raises the nesting from 0 to 1 announces. The counter rises even while
    // destroying, so the matching EndDraw still balances it.
    if (++m_drawNesting == 1 && !IsDestroying())
        DoBeginDraw(Param);
}

void TSCustomDrawSystem3D::EndDraw(std::int32_t Param)
{
    std::int32_t nesting = m_drawNesting.load();
    // Decrements only while the count is above zero, so an unmatched EndDraw leaves it at 0.
    // nesting keeps the value from before the decrement, so 1 means the outermost bracket just
    // closed. Example: 2 becomes 1 with no event; 1 becomes 0 and DoEndDraw runs.
    while (nesting > 0 && !m_drawNesting.compare_exchange_weak(nesting, nesting - 1)) {
    }
    if (nesting == 1 && !IsDestroying())
        DoEndDraw(Param);
}

void TSCustomDrawSystem3D::SetEnabled(bool Value)
{
    ChangeFlag(*this, m_enabled, Value, [this] { EnabledChanged(); });
}

void TSCustomDrawSystem3D::DoBeginDraw(std::int32_t Param)
{
    Events.Notify(this, ecBeginDraw, Param);
}

void TSCustomDrawSystem3D::DoEndDraw(std::int32_t Param)
{
    Events.Notify(this, ecEndDraw, Param);
}

void TSCustomDrawSystem3D::EnabledChanged() {}

void TSCustomDrawSystem3D::SetSmooth(bool Value)
{
    // A plain store: no lock, no change bracket, no event.
    m_smooth = Value;
}

void TSCustomDrawSystem3D::Clear() {}
void TSCustomDrawSystem3D::DrawPoint(const TSVertex3DSingle&) {}
void TSCustomDrawSystem3D::DrawPoint(const TSVertex3D&) {}
void TSCustomDrawSystem3D::DrawLine(const TSVertex3DSingle&, const TSVertex3DSingle&) {}
void TSCustomDrawSystem3D::DrawLine(const TSVertex3D&, const TSVertex3D&) {}
void TSCustomDrawSystem3D::DrawTriangle(const TSVertex3DSingle&, const TSVertex3DSingle&, const TSVertex3DSingle&) {}
void TSCustomDrawSystem3D::DrawTriangle(const TSVertex3D&, const TSVertex3D&, const TSVertex3D&) {}
void TSCustomDrawSystem3D::DrawTriangles(const TSVertex3DSingle* const* Vertices, std::int64_t Count)
{
    // Vertices must hold 3 * Count pointers.
    for (std::int64_t i = 0; i < Count; ++i)
        DrawTriangle(*Vertices[3 * i], *Vertices[3 * i + 1], *Vertices[3 * i + 2]);
}
void TSCustomDrawSystem3D::DrawIndexedTriangles(const TSVertex3DSingle* const* Vertices, std::int64_t,
                                                const std::uint32_t* Indices, std::int64_t Count)
{
    // A count of zero or below draws nothing and allocates nothing.
    if (Count <= 0)
        return;
    // As the vertex list DrawTriangles takes, for a system that draws those.
    std::vector<const TSVertex3DSingle*> corners;
    try {
        corners.resize(std::size_t(Count) * 3);
    } catch (const std::bad_alloc&) {
        // Allocation failure is reported as the library's EOutOfMemory rather than std::bad_alloc.
        throw EOutOfMemory();
    }
    for (std::size_t k = 0; k < corners.size(); ++k)
        corners[k] = Vertices[Indices[k]];
    DrawTriangles(corners.data(), Count);
}
void TSCustomDrawSystem3D::DrawQuad(const TSVertex3DSingle&, const TSVertex3DSingle&, const TSVertex3DSingle&,
                                    const TSVertex3DSingle&)
{}
void TSCustomDrawSystem3D::DrawQuad(const TSVertex3D&, const TSVertex3D&, const TSVertex3D&, const TSVertex3D&) {}

std::int32_t TSCustomDrawSystem3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t name = TSCustomChangeObject::Save(Stream);
    // Bit 0 Enabled, bit 1 Smooth. Example: enabled and not smooth writes 1; both set writes 3.
    return name + Stream->WriteInt32((Enabled() ? 1 : 0) | (Smooth() ? 2 : 0));
}

std::int32_t TSCustomDrawSystem3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t name = TSCustomChangeObject::Load(Stream);
    const std::int32_t flags = Stream->ReadInt32();
    m_enabled = (flags & 1) != 0;
    m_smooth = (flags & 2) != 0;
    // The name's size plus the four bytes of the flags word.
    return name + 4;
}

// ---------------------------------------------------------------------------
// TSCustomObject3D

constinit const TSClassInfo TSCustomObject3D::ClassInfo{"TSCustomObject3D", &TSCustomChangeObject::ClassInfo,
                                                        &TSNewObject<TSCustomObject3D>};

void TSCustomObject3D::Initialize()
{
    TSCustomChangeObject::Initialize();
    // Every object starts with a fresh frame; ReplaceFrame names it and subscribes to its events.
    ReplaceFrame(TSObject::Create<TSBasis3D>(this));
}

TSCustomObject3D::~TSCustomObject3D()
{
    Finalize();
    // Unsubscribes from the frame and frees it after Finalize.
    ReplaceFrame(nullptr);
}

TSBasis3D* TSCustomObject3D::Frame() const
{
    return m_frame.load();
}

void TSCustomObject3D::ReplaceFrame(TSBasis3D* Frame)
{
    // The pointer is swapped before the old frame is deleted, so any event the old frame sends
    // while dying fails FrameEvent's sender check.
    TSBasis3D* old = m_frame.exchange(Frame);
    if (old != nullptr) {
        old->Events.Remove(FrameHandler());
        delete old;
    }
    if (Frame != nullptr) {
        // The name is set before subscribing, so the object never hears the frame's own renaming.
        Frame->SetName(Name());
        Frame->Events.Add(FrameHandler());
    }
}

void TSCustomObject3D::FrameEvent(TObject* Sender, std::int32_t EventCode, TSParam)
{
    // Only the current frame's events are relayed; events from a stale frame are dropped.
    if (IsDestroying() || Sender == nullptr || Sender != m_frame.load())
        return;
    switch (EventCode) {
    case ecBeginTransform:
        DoUpdateBegin();
        break;
    case ecEndTransform:
        DoUpdateEnd();
        break;
    case ecInvalidate:
        Invalidate(reinterpret_cast<TSParam>(this));
        break;
    default:
        break;
    }
}

void TSCustomObject3D::Changed()
{
    // The frame is renamed before the base announces the change, which keeps the frame's name
    // equal to the object's.
    if (TSBasis3D* frame = Frame())
        frame->SetName(Name());
    TSCustomChangeObject::Changed();
}

void TSCustomObject3D::DoUpdateBegin()
{
    Events.Notify(this, ecUpdateBegin, 0);
}

void TSCustomObject3D::DoUpdateEnd()
{
    Events.Notify(this, ecUpdateEnd, 0);
}

void TSCustomObject3D::Invalidate(TSParam Param)
{
    Events.Notify(this, ecInvalidate, Param);
}

void TSCustomObject3D::GetLowerBound(TSVector3D& B)
{
    // The default bounds are a cube of side 2 centred on the frame's origin.
    B = {-1, -1, -1};
}

void TSCustomObject3D::GetUpperBound(TSVector3D& B)
{
    B = {1, 1, 1};
}

std::int32_t TSCustomObject3D::BeginOperation(std::int32_t Operation)
{
    if (Operation != ocSave && Operation != ocLoad)
        return -1;
    TSBasis3D* frame = Frame();
    // A negative frame result counts as 0. Example: a frame answering -1 gives 1; a frame
    // answering 2 gives 3.
    return 1 + std::max(0, frame ? frame->Process(ocBeginOperation, Operation) : 0);
}

std::int32_t TSCustomObject3D::EndOperation(std::int32_t Operation)
{
    if (Operation != ocSave && Operation != ocLoad)
        return -1;
    TSBasis3D* frame = Frame();
    return 1 + std::max(0, frame ? frame->Process(ocEndOperation, Operation) : 0);
}

std::int32_t TSCustomObject3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t name = TSCustomChangeObject::Save(Stream);
    return name + Stream->WriteObject(Frame());
}

std::int32_t TSCustomObject3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t name = TSCustomChangeObject::Load(Stream);
    TSObject* object = nullptr;
    // The frame record is read with TSBasis3D as the expected class.
    const std::int32_t record = Stream->ReadObject(object, &TSBasis3D::ClassInfo);
    auto* frame = dynamic_cast<TSBasis3D*>(object);
    // Anything that is not a frame is freed and an error raised before ReplaceFrame runs, so the
    // old frame stays. The name read above remains loaded.
    if (frame == nullptr) {
        delete object;
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidObject));
    }
    ReplaceFrame(frame);
    return name + record;
}

std::int32_t TSCustomObject3D::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSBasis3D* frame = Frame();
    // Linking is the frame's alone; without a frame it answers -1.
    return frame ? frame->Process(ocLink, reinterpret_cast<TSParam>(Stream)) : -1;
}

// ---------------------------------------------------------------------------
// TSCustomConstruction3D

constinit const TSClassInfo TSCustomConstruction3D::ClassInfo{"TSCustomConstruction3D", &TSCustomObject3D::ClassInfo,
                                                              &TSNewObject<TSCustomConstruction3D>};

void TSCustomConstruction3D::Initialize()
{
    TSCustomObject3D::Initialize();
    m_enabled = true;
    m_visible = true;
    Join(gConstructions, this);
}

TSCustomConstruction3D::~TSCustomConstruction3D()
{
    Finalize();
    Leave(gConstructions, this);
}

void TSCustomConstruction3D::SetEnabled(bool Value)
{
    // A change of Enabled always redraws; a change of Visible redraws only while enabled.
    ChangeFlag(*this, m_enabled, Value, [this] { Refresh(); });
}

void TSCustomConstruction3D::SetVisible(bool Value)
{
    ChangeFlag(*this, m_visible, Value, [this] { RefreshIfEnabled(); });
}

void TSCustomConstruction3D::Refresh()
{
    Invalidate(0);
}

void TSCustomConstruction3D::RefreshIfEnabled()
{
    if (Enabled())
        Invalidate(0);
}

void TSCustomConstruction3D::TestOcclusion(TSOcclusionQuerySingle&) {}
void TSCustomConstruction3D::TestOcclusion(TSOcclusionQuery&) {}

void TSCustomConstruction3D::Draw(TSRenderContext& Context)
{
    // Without a camera there is nowhere to project to.
    if (!Enabled() || !Visible() || Context.Camera == nullptr)
        return;
    TSBasis3D* frame = Frame();
    if (frame == nullptr)
        return;
    TSVector3DSingle origin;
    frame->GetOriginSingle(origin);
    TSVector3DSingle projected;
    Context.Camera->ProjectWorldPoint(origin, projected);
    // Depth is the projected Z, and the colour is full white.
    const TSVertex3DSingle vertex{projected.X, projected.Y, projected.Z, 1, 1, 1};
    // The origin is projected even when no drawing system is given, but nothing is drawn.
    if (Context.DrawSystem != nullptr)
        Context.DrawSystem->DrawPoint(vertex);
}

TSCustomConstruction3D* TSCustomConstruction3D::CreateDerived(TObject*)
{
    return nullptr;
}

std::int32_t TSCustomConstruction3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t base = TSCustomObject3D::Save(Stream);
    // Bit 0 Enabled, bit 1 Visible, written after the object's name and frame.
    return base + Stream->WriteInt32((Enabled() ? 1 : 0) | (Visible() ? 2 : 0));
}

std::int32_t TSCustomConstruction3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t base = TSCustomObject3D::Load(Stream);
    const std::int32_t flags = Stream->ReadInt32();
    m_enabled = (flags & 1) != 0;
    m_visible = (flags & 2) != 0;
    return base + 4;
}

// ---------------------------------------------------------------------------
// TSCustomProjectionSystem3D

constinit const TSClassInfo TSCustomProjectionSystem3D::ClassInfo{
    "TSCustomProjectionSystem3D", &TSCustomConstruction3D::ClassInfo, &TSNewObject<TSCustomProjectionSystem3D>};

void TSCustomProjectionSystem3D::Initialize()
{
    TSCustomConstruction3D::Initialize();
    // Stored without a change bracket, so hiding a camera at initialization raises no event.
    StoreVisible(false);
}

void TSCustomProjectionSystem3D::ProjectPoint(const TSVector3DSingle& Local, TSVector3DSingle& Projected)
{
    // The identity: a local point is its own projection.
    Projected = Local;
}

void TSCustomProjectionSystem3D::ProjectPoint(const TSVector3D& Local, TSVector3D& Projected)
{
    Projected = Local;
}

void TSCustomProjectionSystem3D::ViewVector(const TSVector3DSingle& World, TSVector3DSingle& V)
{
    TSVector3DSingle origin;
    // Without a frame, origin keeps its default value.
    if (TSBasis3D* frame = Frame())
        frame->GetOriginSingle(origin);
    V = {World.X - origin.X, World.Y - origin.Y, World.Z - origin.Z};
}

void TSCustomProjectionSystem3D::ViewVector(const TSVector3D& World, TSVector3D& V)
{
    TSVector3D origin;
    if (TSBasis3D* frame = Frame())
        frame->GetOrigin(origin);
    SubVector3D(World, origin, V);
}

void TSCustomProjectionSystem3D::ProjectWorldPoint(const TSVector3DSingle& World, TSVector3DSingle& Projected)
{
    TSVector3DSingle local = World;
    // Without a frame, the world point is taken as already local.
    if (TSBasis3D* frame = Frame())
        frame->PointFromWorldSingle(World, local);
    ProjectPoint(local, Projected);
}

// ---------------------------------------------------------------------------
// TSCustomLightSystem3D

constinit const TSClassInfo TSCustomLightSystem3D::ClassInfo{
    "TSCustomLightSystem3D", &TSCustomConstruction3D::ClassInfo, &TSNewObject<TSCustomLightSystem3D>};

void TSCustomLightSystem3D::Initialize()
{
    TSCustomConstruction3D::Initialize();
    // Lights, like cameras, are hidden by default and do not cast shadows.
    StoreVisible(false);
    m_castsShadows = false;
}

void TSCustomLightSystem3D::RefreshLighting()
{
    // Redraws only while enabled, the same rule as RefreshIfEnabled.
    if (Enabled())
        Invalidate(0);
}

void TSCustomLightSystem3D::LightVertex(TSLightingRequestSingle&) {}
void TSCustomLightSystem3D::LightVertex(TSLightingRequest&) {}

std::int32_t TSCustomLightSystem3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t base = TSCustomConstruction3D::Save(Stream);
    return base + Stream->WriteInt32(CastsShadows() ? 1 : 0);
}

std::int32_t TSCustomLightSystem3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    const std::int32_t base = TSCustomConstruction3D::Load(Stream);
    // Only the low byte carries the flag.
    m_castsShadows = (Stream->ReadInt32() & 0xFF) != 0;
    // The base's size plus the four bytes of the flag word.
    return base + 4;
}
