/*
 * Implements the Halcyte 3D project: four object lists (custom objects, constructions, lights,
 * cameras), a table of viewers that pairs each drawing system with a camera and a due flag, and a
 * table that pairs objects with their depositories. AddObject files an object by its kind. Member
 * events arrive through MemberEvent and CustomObjectEvent, which pause, invalidate and resume the
 * render. Invalidate marks viewers due and queues RenderJob on the project's thread, which runs
 * RenderDue, then MakeImage, then ApplyDepositories for each due viewer. PauseRendering counts
 * nested pauses and returns only once the worker has stopped, and the last ResumeRendering queues
 * a new image.
 */
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/model/SInterface.h"
#include "engine3d/model/SRTDRegistry.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/threads/GuiThread.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Initialize sets the description; the unit's start registers the caption, the category and viewer
// names, and looks up the drawing system's class by kDrawingSystemClass.
constexpr char kDescription[] = "Standart Halcyte 3D project";
constexpr char kCaption[] = "Halcyte 3D Project";
constexpr char kViewersCategory[] = "Viewers";
constexpr char kStandardViewer[] = "Standart Viewer 3D";
constexpr char kDrawingSystemClass[] = "TSDrawingSystem3D";

// Storage grows in whole blocks.
constexpr std::size_t kDepositoryBlock = 2048;
// ReserveBlocks rounds each table's capacity up to a multiple of these sizes.
constexpr std::size_t kViewerBlock = 1024;

// How long a pause waits for the render's worker at a time.
constexpr std::int32_t kStopWaitMs = 2000;
// Each Terminate call in a pause or in the destructor waits up to kStopWaitMs and is repeated
// until it succeeds; before that, a pause polls the running worker every kPauseStepMs.
constexpr std::int32_t kPauseStepMs = 5;

// Capacity only grows, and only when N exceeds it. With N 2049 and Block 2048 it reserves (2049 +
// 2047) / 2048 * 2048 = 4096.
template <class T>
void ReserveBlocks(std::vector<T>& Items, std::size_t N, std::size_t Block)
{
    if (N > Items.capacity())
        Items.reserve((N + Block - 1) / Block * Block);
}

// The event as its first sender announced it.
TSEventRecord Unwrap(TObject* Sender, std::int32_t Code, TSParam Param)
{
    // A relayed member event carries the address of the first record in Param, so relays of relays
    // keep the first sender and code. An ecMemberEvent with Param 0 is taken as the event of
    // Sender itself.
    if (Code == ecMemberEvent && Param != 0)
        return *reinterpret_cast<const TSEventRecord*>(Param);
    return {Sender, Code, Param};
}

}  // namespace

// The class's name, its parent class TSProject, and the factory that the registry uses to create
// it.
constinit const TSClassInfo THalcyte3DProject::ClassInfo{"THalcyte3DProject", &TSProject::ClassInfo,
                                                         &TSNewObject<THalcyte3DProject>};

// ---------------------------------------------------------------------------
// Life

void THalcyte3DProject::Initialize()
{
    // The inherited setup runs first. The custom list gets CustomHandler and the three drawn lists
    // get MemberHandler; the destructor and ReplaceList remove the same handlers.
    TSProject::Initialize();
    SetDescription(kDescription);
    m_thread = TSObject::Create<TSThread>(this);
    m_customObjects = TSObject::Create<TSCustomChangeObjectList>();
    m_customObjects->SetName("Custom Objects");
    m_objects = TSObject::Create<TSCustomConstruction3DList>();
    m_objects->SetName("Objects");
    m_lights = TSObject::Create<TSCustomLightSystem3DList>();
    m_lights->SetName("Lights");
    m_cameras = TSObject::Create<TSCustomProjectionSystem3DList>();
    m_cameras->SetName("Cameras");
    m_customObjects->Events.Add(CustomHandler());
    m_objects->Events.Add(MemberHandler());
    m_lights->Events.Add(MemberHandler());
    m_cameras->Events.Add(MemberHandler());
}

// Teardown order: stop the render, drop window and folder state, delete depositories and viewers,
// release the lists in reverse order of creation, then delete the thread object itself.
THalcyte3DProject::~THalcyte3DProject()
{
    // The render draws into what goes below: it leaves first.
    if (m_thread != nullptr)
        while (!m_thread->Terminate(kStopWaitMs)) {
        }
    {
        std::lock_guard windows(m_windowsLock);
        m_windowOrder.clear();
    }
    {
        std::lock_guard folders(m_foldersLock);
        m_currentFolders.reset();
        m_storedFolders.reset();
    }
    // Depositories go before the lists, so none outlives the object it was paired with.
    SetDepositoryCount(0);
    SetViewerCount(0);
    ReplaceList(m_cameras, static_cast<TSCustomProjectionSystem3DList*>(nullptr), MemberHandler());
    ReplaceList(m_lights, static_cast<TSCustomLightSystem3DList*>(nullptr), MemberHandler());
    ReplaceList(m_objects, static_cast<TSCustomConstruction3DList*>(nullptr), MemberHandler());
    ReplaceList(m_customObjects, static_cast<TSCustomChangeObjectList*>(nullptr), CustomHandler());
    delete m_thread;
    m_thread = nullptr;
}

template <class List>
void THalcyte3DProject::ReplaceList(List*& Field, List* Fresh, TSEventHandler Handler)
{
    // Fresh gets the handler before old loses it. The handler is removed from old before Clear, so
    // the members it drops raise no events here. With Fresh nullptr the field ends up null and the
    // old list is destroyed.
    List* old = std::exchange(Field, Fresh);
    if (Fresh != nullptr)
        Fresh->Events.Add(Handler);
    if (old == nullptr)
        return;
    old->Events.Remove(Handler);
    try {
        old->Clear();
    } catch (...) {
        // The list goes anyway.
    }
    delete old;
}

// Loading replaces the lists too (HcProject3DFile.cpp).
template void THalcyte3DProject::ReplaceList(TSCustomChangeObjectList*&, TSCustomChangeObjectList*, TSEventHandler);
template void THalcyte3DProject::ReplaceList(TSCustomConstruction3DList*&, TSCustomConstruction3DList*, TSEventHandler);
template void THalcyte3DProject::ReplaceList(TSCustomLightSystem3DList*&, TSCustomLightSystem3DList*, TSEventHandler);
template void THalcyte3DProject::ReplaceList(TSCustomProjectionSystem3DList*&, TSCustomProjectionSystem3DList*,
                                             TSEventHandler);

// Always four entries in this order; after the destructor they are null.
std::vector<TSCustomChangeObject*> THalcyte3DProject::Lists() const
{
    return {m_customObjects, m_objects, m_lights, m_cameras};
}

// ---------------------------------------------------------------------------
// Settings

bool THalcyte3DProject::IsStopAtOnce(bool Mode) const
{
    // Bit 1 is the setting for Mode true and bit 2 the setting for Mode false. A value of 3 stops
    // at once in both modes.
    return (m_stopAtOnce.load() & (Mode ? 1 : 2)) != 0;
}

void THalcyte3DProject::SetMode(std::uint8_t Mode)
{
    // Atomic, so the render thread reads it in ApplyDepositories while PauseRendering reads it on
    // other threads.
    m_renderMode = Mode;
}

void THalcyte3DProject::SetStopAtOnce(bool Mode, bool On)
{
    // fetch_or and fetch_and change only this mode's bit, so setting one mode never clears the
    // other.
    const std::int32_t bit = Mode ? 1 : 2;
    if (On)
        m_stopAtOnce.fetch_or(bit);
    else
        m_stopAtOnce.fetch_and(~bit);
}

void THalcyte3DProject::SetPauseWait(bool Mode, std::int32_t Ms)
{
    // Index 1 holds Mode true and index 0 holds Mode false; PauseRendering reads the value through
    // PauseWait when the mode does not stop at once.
    m_pauseWait[Mode ? 1 : 0] = Ms;
}

bool THalcyte3DProject::IsDirty() const
{
    // Taken under the viewers lock because Invalidate and RenderDue write m_dirty under it.
    std::lock_guard viewers(m_viewersLock);
    return m_dirty;
}

// ---------------------------------------------------------------------------
// Filing objects

bool THalcyte3DProject::Holds(TSCustomChangeObject* List, TObject* Object)
{
    // A positive ocFindHolder answer means Object is somewhere in List's tree. With a null List or
    // Object the short circuit skips Process.
    TSHolderQuery query{Object, nullptr};
    return List != nullptr && Object != nullptr && List->Process(ocFindHolder, reinterpret_cast<TSParam>(&query)) > 0;
}

void THalcyte3DProject::AddObject(TObject* Parent, TObject* Object)
{
    // Null objects, the project itself, objects that are not change objects and the project's own
    // four lists are ignored, as is any call during destruction.
    if (IsDestroying() || Object == nullptr || Object == this)
        return;
    auto* object = dynamic_cast<TSCustomChangeObject*>(Object);
    if (object == nullptr)
        return;
    for (TSCustomChangeObject* list : Lists())
        if (object == list)
            return;
    // Not the project's own lock: filing takes the lists' locks, and a list
    // announces its changes (which pause the render) holding its lock.
    std::lock_guard guard(m_fileLock);
    // The first kind that matches decides. Drawing systems become viewers, and the other kinds are
    // filed under their family list.
    if (auto* drawSystem = dynamic_cast<TSCustomDrawSystem3D*>(object)) {
        // A drawing system that is already a viewer is left alone, so a second AddObject adds no
        // second entry or depository.
        if (ViewerIndex(drawSystem) < 0) {
            AddViewer(drawSystem);
            CreateDepository(drawSystem);
        }
    } else if (dynamic_cast<TSCustomLightSystem3D*>(object) != nullptr) {
        FileInList(m_lights, &TSCustomLightSystem3DList::ClassInfo, Parent, object);
    } else if (dynamic_cast<TSCustomProjectionSystem3D*>(object) != nullptr) {
        FileInList(m_cameras, &TSCustomConstruction3DList::ClassInfo, Parent, object);
    } else if (dynamic_cast<TSCustomConstruction3D*>(object) != nullptr) {
        FileInList(m_objects, &TSCustomConstruction3DList::ClassInfo, Parent, object);
    } else {
        FileInList(m_customObjects, &TSCustomChangeObjectList::ClassInfo, Parent, object);
    }
}

void THalcyte3DProject::FileInList(TSCustomChangeObject* Family, TSClass ListClass, TObject* Parent,
                                   TSCustomChangeObject* Object)
{
    // An object the family already holds is not added again.
    if (Holds(Family, Object))
        return;
    TSCustomChangeObject* target = Family;
    auto* parent = dynamic_cast<TSCustomChangeObject*>(Parent);
    // Parent becomes the target only if it is a list of ListClass inside the same family;
    // otherwise the object goes to the family's root list.
    if (parent != nullptr && parent->InheritsFrom(ListClass) && Holds(Family, parent))
        target = parent;
    // Custom objects are not drawn: a change of the project brackets them
    // instead of a pause.
    const bool custom = Family == m_customObjects;
    if (custom)
        BeginChange(false, 0);
    else
        PauseRendering();
    try {
        if (auto* list = dynamic_cast<TSCustomChangeObjectList*>(target))
            list->Add(Object);
        else if (auto* list = dynamic_cast<TSCustomLightSystem3DList*>(target))
            list->Add(Object);
        else if (auto* list = dynamic_cast<TSCustomConstruction3DList*>(target))
            list->Add(Object);
        // The depository is made inside the bracket. On a throw the bracket or pause is closed and
        // the error goes on to the caller.
        CreateDepository(Object);
    } catch (...) {
        custom ? EndChange(false, 0) : ResumeRendering();
        throw;
    }
    custom ? EndChange(false, 0) : ResumeRendering();
}

// ---------------------------------------------------------------------------
// Depositories

TSObject* THalcyte3DProject::FindDepository(TObject* Object) const
{
    // A linear search by object. CreateDepository calls it while holding m_depositoryLock, so that
    // lock is taken twice on the same thread.
    if (Object == nullptr)
        return nullptr;
    std::lock_guard guard(m_depositoryLock);
    for (const TSDepositoryPair& pair : m_depositories)
        if (pair.Object == Object)
            return pair.Depository;
    return nullptr;
}

TSObject* THalcyte3DProject::CreateDepository(TObject* Object)
{
    if (Object == nullptr)
        return nullptr;
    std::lock_guard guard(m_depositoryLock);
    if (TSObject* existing = FindDepository(Object))
        return existing;
    // An object whose class has no depository class, or only one outside TSObject, gets none, and
    // the call returns nullptr.
    TSClass depositoryClass = FindDepositoryClass(Object->ClassType());
    if (depositoryClass == nullptr || !depositoryClass->InheritsFrom(&TSObject::ClassInfo))
        return nullptr;
    std::unique_ptr<TSObject> depository(TSObject::Create(depositoryClass));
    if (!depository)
        return nullptr;
    // The record holds the address of edited, so the depository can write back into it.
    TObject* edited = Object;  // by reference: a depository may answer nil
    TSParameterRecord record{dpSetObject, &edited};
    depository->Process(ocSetParameter, reinterpret_cast<TSParam>(&record));
    // The unique_ptr deletes the depository if reserving or pushing throws; ownership passes to
    // the table only once it is stored. A Object that is no TSObject is stored as null, and
    // ApplyDepositories skips that pair.
    ReserveBlocks(m_depositories, m_depositories.size() + 1, kDepositoryBlock);
    m_depositories.push_back({depository.get(), dynamic_cast<TSObject*>(Object), 0});
    return depository.release();
}

void THalcyte3DProject::RemoveDepository(TObject* Object)
{
    if (Object == nullptr)
        return;
    // Only the first pair for Object is removed. It leaves the table under the lock and is deleted
    // outside it, while the render is still paused.
    TSObject* depository = nullptr;
    // The render may be applying it: it stops before the depository goes.
    PauseRendering();
    {
        std::lock_guard guard(m_depositoryLock);
        const auto at = std::find_if(m_depositories.begin(), m_depositories.end(),
                                     [Object](const TSDepositoryPair& Pair) { return Pair.Object == Object; });
        if (at != m_depositories.end()) {
            depository = at->Depository;
            m_depositories.erase(at);
        }
    }
    delete depository;
    ResumeRendering();
}

std::int32_t THalcyte3DProject::DepositoryCount() const
{
    std::lock_guard guard(m_depositoryLock);
    return static_cast<std::int32_t>(m_depositories.size());
}

// An index out of range gives an empty pair rather than throwing.
TSDepositoryPair THalcyte3DProject::GetDepositoryPair(std::int32_t Index) const
{
    std::lock_guard guard(m_depositoryLock);
    if (Index < 0 || Index >= static_cast<std::int32_t>(m_depositories.size()))
        return {};
    return m_depositories[static_cast<std::size_t>(Index)];
}

// Shrinking deletes the dropped depositories after the lock is released. For 5 entries and N 2,
// entries 2, 3 and 4 are deleted. Growing appends empty pairs, which ApplyDepositories skips.
void THalcyte3DProject::SetDepositoryCount(std::int32_t N)
{
    N = std::max(N, 0);
    std::vector<TSObject*> going;
    {
        std::lock_guard guard(m_depositoryLock);
        for (std::size_t i = static_cast<std::size_t>(N); i < m_depositories.size(); ++i)
            going.push_back(m_depositories[i].Depository);
        ReserveBlocks(m_depositories, static_cast<std::size_t>(N), kDepositoryBlock);
        m_depositories.resize(static_cast<std::size_t>(N));
    }
    for (TSObject* depository : going)
        delete depository;
}

// The table is copied under the lock and released before any depository is called. Removals pause
// the render first, so the copied pointers stay alive for the run.
void THalcyte3DProject::ApplyDepositories(TSCustomDrawSystem3D* DrawSystem, TSThread* Thread)
{
    std::vector<TSDepositoryPair> pairs;
    LockForRender(m_depositoryLock, Thread);
    pairs = m_depositories;
    m_depositoryLock.unlock();
    TSApplyRecord apply{DrawSystem, m_renderMode.load()};
    for (const TSDepositoryPair& pair : pairs) {
        if (pair.Depository == nullptr || pair.Object == nullptr)
            continue;
        // The depository changes its object under the object's lock, which a
        // thread pausing the render may hold.
        auto* object = dynamic_cast<TSCustomChangeObject*>(pair.Object);
        // held takes over the lock that LockForRender acquired and releases it after the
        // depository has run. An object that is not a change object is applied without a lock.
        TSObjectLock held;
        if (object != nullptr) {
            TSLockable lock{*object};
            LockForRender(lock, Thread);
            held.Adopt(*object);
        }
        // Each depository receives the drawing system and the render mode of this run.
        // CheckTerminated after each lets a pause stop the render between depositories.
        TSParameterRecord record{dpApplyRecord, &apply};
        pair.Depository->Process(ocSetParameter, reinterpret_cast<TSParam>(&record));
        if (Thread != nullptr)
            Thread->CheckTerminated();
    }
}

// ---------------------------------------------------------------------------
// Viewers

std::int32_t THalcyte3DProject::AddViewer(TSCustomDrawSystem3D* DrawSystem)
{
    // Runs under the project's own lock. A drawing system already present returns its index; a new
    // one gets an entry with no camera and clear flags, at the end of the table.
    if (DrawSystem == nullptr)
        return -1;
    TSObjectLock guard(*this);
    if (const std::int32_t index = ViewerIndex(DrawSystem); index >= 0)
        return index;
    BeginChange(false, 0);
    std::int32_t index = -1;
    try {
        {
            std::lock_guard viewers(m_viewersLock);
            ReserveBlocks(m_viewers, m_viewers.size() + 1, kViewerBlock);
            m_viewers.push_back({DrawSystem, nullptr, 0, 0});
            index = static_cast<std::int32_t>(m_viewers.size()) - 1;
        }
        DrawSystem->Events.Add(MemberHandler());
        Events.Notify(this, ecViewersChanged, reinterpret_cast<TSParam>(this));
    } catch (...) {
        EndChange(false, 0);
        throw;
    }
    EndChange(false, 0);
    return index;
}

void THalcyte3DProject::RemoveViewer(std::int32_t Index)
{
    // Ignored during destruction, when SetViewerCount(0) clears the table.
    if (IsDestroying())
        return;
    // The render may be drawing into it.
    PauseRendering();
    TSCustomDrawSystem3D* drawSystem = nullptr;
    bool removed = false;
    {
        std::lock_guard viewers(m_viewersLock);
        if (Index >= 0 && Index < static_cast<std::int32_t>(m_viewers.size())) {
            drawSystem = m_viewers[static_cast<std::size_t>(Index)].DrawSystem;
            m_viewers.erase(m_viewers.begin() + Index);
            removed = true;
        }
    }
    // A drawing system that is itself being destroyed, reached here from ObjectDestroyed, is not
    // deleted again. Listeners hear ecViewersChanged only if an entry was removed.
    if (drawSystem != nullptr && !drawSystem->IsDestroying()) {
        drawSystem->Events.Remove(MemberHandler());
        delete drawSystem;
    }
    if (removed)
        Events.Notify(this, ecViewersChanged, reinterpret_cast<TSParam>(this));
    ResumeRendering();
}

void THalcyte3DProject::SetViewerCount(std::int32_t N)
{
    // Works like SetDepositoryCount. Each dropped drawing system loses the handler, but one
    // already being destroyed is not deleted.
    N = std::max(N, 0);
    std::vector<TSCustomDrawSystem3D*> going;
    {
        std::lock_guard viewers(m_viewersLock);
        for (std::size_t i = static_cast<std::size_t>(N); i < m_viewers.size(); ++i)
            going.push_back(m_viewers[i].DrawSystem);
        ReserveBlocks(m_viewers, static_cast<std::size_t>(N), kViewerBlock);
        m_viewers.resize(static_cast<std::size_t>(N));
    }
    for (TSCustomDrawSystem3D* drawSystem : going)
        if (drawSystem != nullptr) {
            drawSystem->Events.Remove(MemberHandler());
            if (!drawSystem->IsDestroying())
                delete drawSystem;
        }
}

std::int32_t THalcyte3DProject::ViewerIndex(const TObject* DrawSystem) const
{
    if (DrawSystem == nullptr)
        return -1;
    std::lock_guard viewers(m_viewersLock);
    // The search runs from the end, so a duplicated entry would report its last index.
    for (std::size_t i = m_viewers.size(); i-- > 0;)
        if (m_viewers[i].DrawSystem == DrawSystem)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t THalcyte3DProject::ViewerCount() const
{
    std::lock_guard viewers(m_viewersLock);
    return static_cast<std::int32_t>(m_viewers.size());
}

TSViewerEntry THalcyte3DProject::GetViewerEntry(std::int32_t Index) const
{
    std::lock_guard viewers(m_viewersLock);
    if (Index < 0 || Index >= static_cast<std::int32_t>(m_viewers.size()))
        return {};
    return m_viewers[static_cast<std::size_t>(Index)];
}

TSCustomDrawSystem3D* THalcyte3DProject::GetViewer(std::int32_t Index) const
{
    return GetViewerEntry(Index).DrawSystem;
}

TSCustomProjectionSystem3D* THalcyte3DProject::GetCamera(const TObject* DrawSystem) const
{
    const std::int32_t index = ViewerIndex(DrawSystem);
    // The index and the entry come from two separate locks. An index gone in between gives an
    // empty entry, and so a null camera.
    return index < 0 ? nullptr : GetViewerEntry(index).Camera;
}

void THalcyte3DProject::SetCamera(TSCustomDrawSystem3D* DrawSystem, TObject* Camera)
{
    // A camera the camera list does not hold, or one of another kind, becomes nullptr, which
    // detaches the viewer's camera. Only the last matching entry changes, and only a real change
    // invalidates that viewer.
    BeginChange(true, 0);
    try {
        auto* camera = Holds(m_cameras, Camera) ? dynamic_cast<TSCustomProjectionSystem3D*>(Camera) : nullptr;
        bool changed = false;
        {
            std::lock_guard viewers(m_viewersLock);
            for (std::size_t i = m_viewers.size(); i-- > 0;)
                if (m_viewers[i].DrawSystem == DrawSystem && DrawSystem != nullptr) {
                    changed = m_viewers[i].Camera != camera;
                    m_viewers[i].Camera = camera;
                    break;
                }
        }
        if (changed)
            Invalidate(DrawSystem);
    } catch (...) {
        EndChange(true, 0);
        throw;
    }
    EndChange(true, 0);
}

// ---------------------------------------------------------------------------
// Events

void THalcyte3DProject::MemberEvent(TObject* Sender, std::int32_t Code, TSParam Param)
{
    // Events that reach this handler from the drawn lists and drawing systems go back out to the
    // project's listeners as ecRelayedEvent.
    if (IsDestroying() || Sender == nullptr)
        return;
    // The code is taken from the first sender, so an update bracket opened deep in a list still
    // pauses the render.
    TSEventRecord record = Unwrap(Sender, Code, Param);
    // What the render itself causes (a depository applying its record) is
    // part of the picture being made, not a change to draw again.
    if (!InRenderThread()) {
        switch (record.Code) {
        case ecDestroying:
            // ObjectDestroyed drops the object's depository, its viewer entry, or its use as a
            // camera.
            ObjectDestroyed(record.Sender);
            break;
        case ecUpdateBegin:
        // Each begin must be matched by an end, since PauseRendering and ResumeRendering keep a
        // count.
        case ecBeginChange:
            PauseRendering();
            break;
        case ecUpdateEnd:
            // A moved object is drawn again where it went: a camera in its
            // viewers, anything else in all of them.
            Invalidate(record.Sender);
            ResumeRendering();
            break;
        case ecEndChange:
            ResumeRendering();
            break;
        case ecInvalidate:
            Invalidate(reinterpret_cast<TObject*>(record.Param));
            break;
        default:
            break;
        }
    }
    // The relay happens even from the render thread, where only the handling above is skipped.
    Events.Notify(this, ecRelayedEvent, reinterpret_cast<TSParam>(&record));
}

void THalcyte3DProject::CustomObjectEvent(TObject* Sender, std::int32_t Code, TSParam Param)
{
    if (IsDestroying() || Sender == nullptr)
        return;
    TSEventRecord record = Unwrap(Sender, Code, Param);
    // Of custom objects, only the destruction matters to the project: their depository goes inside
    // a change bracket.
    if (record.Code == ecDestroying) {
        BeginChange(true, 0);
        try {
            RemoveDepository(record.Sender);
        } catch (...) {
            EndChange(true, 0);
            throw;
        }
        EndChange(true, 0);
    }
    Events.Notify(this, ecRelayedEvent, reinterpret_cast<TSParam>(&record));
}

// The change bracket opens before the pause and closes after it on both the normal path and the
// throwing path.
void THalcyte3DProject::ObjectDestroyed(TObject* Object)
{
    BeginChange(true, 0);
    // Nothing may draw what goes now.
    PauseRendering();
    try {
        RemoveDepository(Object);
        // A viewer's own drawing system is removed with its entry. Otherwise each viewer using the
        // object as camera loses that camera and is redrawn, and MakeImage then only begins and
        // ends its draw.
        if (const std::int32_t index = ViewerIndex(Object); index >= 0) {
            RemoveViewer(index);
        } else {
            std::vector<TSCustomDrawSystem3D*> lost;
            {
                std::lock_guard viewers(m_viewersLock);
                for (TSViewerEntry& entry : m_viewers)
                    if (entry.Camera != nullptr && entry.Camera == Object) {
                        entry.Camera = nullptr;
                        lost.push_back(entry.DrawSystem);
                    }
            }
            for (TSCustomDrawSystem3D* drawSystem : lost)
                Invalidate(drawSystem);
        }
    } catch (...) {
        ResumeRendering();
        EndChange(true, 0);
        throw;
    }
    ResumeRendering();
    EndChange(true, 0);
}

// ---------------------------------------------------------------------------
// Rendering

bool THalcyte3DProject::InRenderThread() const
{
    // RenderJob sets the id for the length of a run; outside a run it holds the default id, which
    // matches no thread.
    return m_renderThread.load() == std::this_thread::get_id();
}

void THalcyte3DProject::DoPauseBegin()
{
    Events.Notify(this, ecPauseBegin, 0);
}

void THalcyte3DProject::DoPauseEnd()
{
    Events.Notify(this, ecPauseEnd, 0);
}

// Every call sets the dirty mark and bumps the counter that RenderDue compares. Object nullptr, or
// one that matches no viewer, such as a light, sets m_redrawAll.
void THalcyte3DProject::Invalidate(TObject* Object)
{
    {
        std::lock_guard viewers(m_viewersLock);
        m_dirty = true;
        ++m_invalidations;
        bool matched = false;
        // Every viewer of a drawing system or camera, not only the first.
        if (Object != nullptr)
            for (TSViewerEntry& entry : m_viewers)
                if (entry.DrawSystem == Object || (entry.Camera != nullptr && entry.Camera == Object)) {
                    entry.Flags |= 1;
                    matched = true;
                }
        if (!matched)
            m_redrawAll = true;
    }
    // While changing or paused, nothing is queued here; DoEndChange or the last ResumeRendering
    // queues the image later.
    if (!IsChanging() && !IsPaused())
        QueueMakeImage();
}

void THalcyte3DProject::QueueMakeImage()
{
    // Nothing is queued while the project is clean, so a run that found nothing to draw is not
    // repeated.
    if (IsDestroying() || IsChanging() || IsPaused() || m_thread == nullptr || !IsDirty())
        return;
    // From inside the render the new one follows it; from anywhere else it
    // replaces the running one.
    m_thread->QueueJob(!InRenderThread(), std::unique_ptr<TSThreadParams>(),
                       TSThreadJob::Of<&THalcyte3DProject::RenderJob>(this));
}

// Mark clears the render thread's id on every exit, including the return inside the catch.
void THalcyte3DProject::RenderJob(TSThread* Thread, TSThreadParams*)
{
    struct Mark {
        std::atomic<std::thread::id>& Id;
        ~Mark() { Id = std::thread::id(); }
    } mark{m_renderThread};
    m_renderThread = std::this_thread::get_id();
    try {
        RenderDue(Thread);
    } catch (const EAbort&) {
        // A stopped render leaves the viewers due for the next one.
        if (!IsDestroying())
            Events.Notify(this, ecRenderFailed, 1);
    } catch (...) {
        // So does a failed one, and the user hears of it.
        if (IsDestroying())
            return;
        Events.Notify(this, ecRenderFailed, 1);
        std::string why = "unknown error";
        // Rethrowing inside the handler recovers the message of a standard exception; any other
        // error keeps the default text.
        try {
            throw;
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        ReportRenderFailure(why);
    }
}

// The exchange lets only the first of several failures post a box. The flag is cleared on the GUI
// thread once the box call returns.
void ReportRenderFailure(const std::string& Why)
{
    // One box at a time: the next render may fail the same way at once.
    static std::atomic<bool> showing{false};
    if (showing.exchange(true))
        return;
    plat::PostToGuiThread([Why] {
        plat::ShowFailureBox("The picture could not be drawn:\n" + Why, "Halcyte3D");
        showing = false;
    });
}

// RenderDue snapshots the counter before drawing. If started was 7 and an Invalidate during
// drawing made it 8, the dirty mark stays set for the render that Invalidate queued. A throwing
// MakeImage clears nothing.
void THalcyte3DProject::RenderDue(TSThread* Thread)
{
    std::uint64_t started = 0;
    {
        std::lock_guard viewers(m_viewersLock);
        started = m_invalidations;
    }
    MakeImage(Thread);
    std::lock_guard viewers(m_viewersLock);
    // A change marked after the start is drawn by the render it queued.
    if (m_invalidations == started) {
        m_redrawAll = false;
        m_dirty = false;
    }
}

// Each viewer's due flag is taken and cleared in one pass under the lock. A viewer is drawn if it
// was flagged or if m_redrawAll is set.
void THalcyte3DProject::MakeImage(TSThread* Thread)
{
    struct Job {
        TSCustomDrawSystem3D* DrawSystem;
        TSCustomProjectionSystem3D* Camera;
        bool Draw;
    };
    std::vector<Job> jobs;
    {
        std::lock_guard viewers(m_viewersLock);
        for (TSViewerEntry& entry : m_viewers) {
            jobs.push_back({entry.DrawSystem, entry.Camera, (entry.Flags & 1) != 0 || m_redrawAll});
            entry.Flags &= ~1;
        }
    }
    std::size_t at = 0;
    try {
        for (; at < jobs.size(); ++at) {
            const Job& job = jobs[at];
            // Skipped jobs include viewers that are not due, missing, being destroyed or disabled.
            // These are not marked due again on a later throw unless they were due.
            if (!job.Draw || job.DrawSystem == nullptr || job.DrawSystem->IsDestroying() || !job.DrawSystem->Enabled())
                continue;
            if (Thread != nullptr) {
                // The name sits behind the drawing system's lock, which a
                // thread pausing this render may hold.
                TSLockable lock{*job.DrawSystem};
                LockForRender(lock, Thread);
                // The guard adopts the lock that LockForRender acquired, so it is released when
                // this block ends.
                std::lock_guard held(lock, std::adopt_lock);
                Thread->SetMessage("Make Image : " + job.DrawSystem->Name());
            }
            ApplyDepositories(job.DrawSystem, Thread);
            job.DrawSystem->BeginDraw(0);
            try {
                // A viewer with no camera is only begun and ended, which leaves its drawing system
                // with an empty picture. Objects are drawn first, then cameras, then lights.
                if (job.Camera != nullptr) {
                    TSRenderContext context{job.Camera, m_lights, m_objects, job.DrawSystem, Thread};
                    m_objects->Draw(context);
                    m_cameras->Draw(context);
                    m_lights->Draw(context);
                }
            } catch (...) {
                job.DrawSystem->EndDraw(0);
                throw;
            }
            job.DrawSystem->EndDraw(0);
        }
        // Every job has been tried here, so a termination caught after this point marks nothing
        // due again.
        at = jobs.size();
        if (Thread != nullptr)
            Thread->CheckTerminated();
    } catch (...) {
        // What was not drawn stays due.
        std::lock_guard viewers(m_viewersLock);
        // Jobs from the failing one onward stay due. With 3 viewers and a failure in the second
        // (at 1), viewers 1 and 2 are flagged and viewer 0 is not.
        for (std::size_t i = at; i < jobs.size(); ++i)
            if (jobs[i].Draw)
                for (TSViewerEntry& entry : m_viewers)
                    if (entry.DrawSystem == jobs[i].DrawSystem)
                        entry.Flags |= 1;
        throw;
    }
}

void THalcyte3DProject::PauseRendering()
{
    if (IsDestroying())
        return;
    // A lock of its own, never the project's: objects announce their changes
    // holding their own locks, and the project's lock is held while it calls
    // them.
    std::lock_guard guard(m_pauseLock);
    // Only the first of nested pauses tells listeners that the pause began.
    if (++m_pauseCount == 1)
        DoPauseBegin();
    // The render's own changes cannot wait for the render.
    if (InRenderThread() || m_thread == nullptr)
        return;
    // Unless this mode stops at once, the running image gets PauseWait milliseconds to finish,
    // polled in 5 ms steps. A wait of 12 sleeps at most three times (12, 7, 2, then -3).
    const bool mode = m_renderMode.load() != 0;
    std::int32_t wait = IsStopAtOnce(mode) ? 0 : PauseWait(mode);
    while (wait > 0 && m_thread->State() == tsRunning) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
        wait -= kPauseStepMs;
    }
    // No change may run under a drawing render: return only once it has left.
    while (!m_thread->Terminate(kStopWaitMs)) {
    }
}

// Resumes are ignored during destruction, and the destructor stops the render itself.
void THalcyte3DProject::ResumeRendering()
{
    if (IsDestroying())
        return;
    std::lock_guard guard(m_pauseLock);
    std::int32_t count = m_pauseCount.load();
    // The count never drops below zero. count keeps the value before the decrement, so an
    // unmatched resume at 0 does nothing.
    while (count > 0 && !m_pauseCount.compare_exchange_weak(count, count - 1)) {
    }
    // Only the step from 1 to 0 ends the pause and queues the image, unless a change bracket is
    // still open.
    if (count != 1)
        return;
    DoPauseEnd();
    if (!IsChanging())
        QueueMakeImage();
}

// Closing the last change bracket, when no pause is open, queues the image that Invalidate
// deferred.
void THalcyte3DProject::DoEndChange(std::int32_t Param)
{
    TSProject::DoEndChange(Param);
    if (!IsChanging() && !IsPaused())
        QueueMakeImage();
}

// ---------------------------------------------------------------------------
// Questions of the administrator

std::int32_t THalcyte3DProject::FindHolder(TSHolderQuery* Query, TObject** Holder)
{
    // The project holds its own lists and its viewers directly. Anything else is asked of each
    // list, which reports the holder in the query.
    if (Query == nullptr || Query->Object == nullptr)
        return 0;
    for (TSCustomChangeObject* list : Lists())
        if (Query->Object == list) {
            if (Holder != nullptr)
                *Holder = this;
            return 1;
        }
    if (ViewerIndex(Query->Object) >= 0) {
        if (Holder != nullptr)
            *Holder = this;
        return 1;
    }
    for (TSCustomChangeObject* list : Lists())
        if (list != nullptr && list->Process(ocFindHolder, reinterpret_cast<TSParam>(Query)) > 0) {
            if (Holder != nullptr)
                *Holder = Query->Holder;
            return 1;
        }
    return 0;
}

std::int32_t THalcyte3DProject::Process(std::int32_t Code, TSParam Param)
{
    // A non-negative answer from TSProject wins; only codes it refuses reach the cases below.
    const std::int32_t inherited = TSProject::Process(Code, Param);
    if (inherited >= 0)
        return inherited;
    switch (Code) {
    // The class must be a change object. If AddObject declines the new object and no holder is
    // found for it, the unique_ptr deletes it and -1 is returned.
    case pcCreateObject: {
        auto* request = reinterpret_cast<TSCreateObjectRecord*>(Param);
        if (request == nullptr || request->Class == nullptr ||
            !request->Class->InheritsFrom(&TSCustomChangeObject::ClassInfo))
            return -1;
        std::unique_ptr<TSObject> made(TSObject::Create(request->Class));
        if (!made)
            return -1;
        AddObject(request->Parent, made.get());
        TSHolderQuery query{made.get(), nullptr};
        // An object the project did not take is not left without owner.
        if (FindHolder(&query, &query.Holder) <= 0)
            return -1;
        request->Created = made.release();
        return 0;
    }
    // Returns 0 for the project's own four lists and -1 for anything else.
    case pcCanDelete: {
        auto* object = reinterpret_cast<TObject*>(Param);
        for (TSCustomChangeObject* list : Lists())
            if (object != nullptr && object == list)
                return 0;
        return -1;
    }
    // The editor opens through the interface handler for the object's class, with the object's
    // depository, or nullptr when it has none.
    case pcOpenEditor: {
        auto* object = reinterpret_cast<TObject*>(Param);
        if (object == nullptr || object == this)
            return -1;
        TSCommandRecord record;
        record.Project = this;
        record.Object = object;
        record.Depository = FindDepository(object);
        record.Command = icOpen;
        DispatchInterfaceCommand(object->ClassType(), record);
        return 0;
    }
    // The slot goes in holding an object and comes out holding its depository, or nullptr when it
    // has none.
    case pcFindDepository: {
        auto* slot = reinterpret_cast<TSObject**>(Param);
        if (slot == nullptr)
            return -1;
        *slot = FindDepository(*slot);
        return 0;
    }
    default:
        return -1;
    }
}

// Each depository appends its own layer file names to Files through diLayerFiles.
void THalcyte3DProject::CollectLayerFiles(std::vector<std::string>& Files)
{
    for (std::int32_t i = 0, n = DepositoryCount(); i < n; ++i)
        if (TSObject* depository = GetDepositoryPair(i).Depository) {
            TSParameterRecord record{diLayerFiles, &Files};
            depository->Process(ocGetParameter, reinterpret_cast<TSParam>(&record));
        }
}

// The tree puts a Viewers branch with each drawing system and a Scene branch with the objects,
// lights and cameras lists under the project, then the custom objects list. Each child is filled
// by its class's interface handler.
void THalcyte3DProject::BuildTree(TSDataBranch* Branch)
{
    if (Branch == nullptr)
        return;
    // Objects' locks come before the tree lock: none is held across the calls.
    auto describe = [this](TSDataBranch* Parent, TObject* Object, const std::string& Name) {
        TSDataBranch* child = TSDataBranch::Create(Name, Object, false);
        Parent->AddChild(child);
        TSCommandRecord record;
        record.Project = this;
        record.Object = Object;
        record.Command = icDescribe;
        record.Param = reinterpret_cast<TSParam>(child);
        DispatchInterfaceCommand(Object->ClassType(), record);
    };
    Branch->SetName(Name());
    Branch->SetData(this);
    Branch->SetCount(0);
    Branch->SetExpanded(true);
    TSDataBranch* viewers = TSDataBranch::Create(kViewersCategory, {}, true);
    Branch->AddChild(viewers);
    for (std::int32_t i = 0, n = ViewerCount(); i < n; ++i)
        if (TSCustomDrawSystem3D* drawSystem = GetViewer(i))
            describe(viewers, drawSystem, drawSystem->Name());
    TSDataBranch* scene = TSDataBranch::Create("Scene", {}, true);
    Branch->AddChild(scene);
    for (TSCustomChangeObject* list :
         {static_cast<TSCustomChangeObject*>(m_objects), static_cast<TSCustomChangeObject*>(m_lights),
          static_cast<TSCustomChangeObject*>(m_cameras)})
        describe(scene, list, list->Name());
    describe(Branch, m_customObjects, m_customObjects->Name());
}

// Handles only icDescribe for a project object; anything else gives -1.
std::int32_t HalcyteProjectCommand(TSCommandRecord* Record)
{
    if (Record == nullptr || Record->Command != icDescribe || Record->Object == nullptr)
        return -1;
    auto* project = dynamic_cast<THalcyte3DProject*>(Record->Object);
    if (project == nullptr)
        return -1;
    project->BuildTree(reinterpret_cast<TSDataBranch*>(Record->Param));
    return 0;
}

// ---------------------------------------------------------------------------
// The unit

void HcProject3DInitialization()
{
    // The project's class, its describe handler and its caption are registered first. The viewer
    // entry is added only if the drawing system's class is already registered.
    RegisterRTDClass(&THalcyte3DProject::ClassInfo);
    RegisterInterfaceHandler(&THalcyte3DProject::ClassInfo, &HalcyteProjectCommand);
    SetInterfaceCaption(&THalcyte3DProject::ClassInfo, kCaption);
    // Offered only once the drawing system's unit has registered its class.
    if (TSClass viewer = FindRTDClass(kDrawingSystemClass)) {
        std::lock_guard guard(TreeLock());
        GetInterfaceEntry(&THalcyte3DProject::ClassInfo, ikCategories, true)
            ->ForceChild(kViewersCategory, true)
            ->ForceChild(kStandardViewer, true)
            ->SetData(viewer);
    }
    StartWindowStackWatch();
}

void HcProject3DFinalization()
{
    // The window stack watch stops first, then the handler and the class registered at start are
    // removed.
    StopWindowStackWatch();
    UnregisterInterfaceHandler(&THalcyte3DProject::ClassInfo, &HalcyteProjectCommand);
    UnregisterRTDClass(&THalcyte3DProject::ClassInfo);
}
