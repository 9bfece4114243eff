/*
 * Implements the model's base machinery: engine texts and object captions, TSObject's dispatch of
 * numbered requests through Process, an event list that is copied on every change, change-counted
 * named objects, object lists that count how often each item is held, branch trees guarded by one
 * process-wide recursive lock, and length-prefixed strings. SGeneralInitialization has to run
 * before the lists that should appear in the global register are made, and SGeneralFinalization
 * frees that register. Branches own their children: emptying or shrinking a branch deletes the
 * occupants, and a child's destructor takes it out of its parent's slots.
 */
#include "engine3d/model/SGeneral.h"

#include "engine3d/model/GeneralProc.h"
#include "platform/resources/StringTable.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

// Stream integers are little-endian and written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

// The texts behind the engine's string ids, registered at the unit's start and read through
// EngineString; ObjectCaption fills the %p and %s of the first entry itself.
const plat::StringEntry kStrings[] = {
    {sObjectCaption, "Object [%p] ( Type - %s )"},
    {sCantSave, "Can't save"},
    {sCantLoad, "Can't load"},
    {sBusy, "Busy"},
    {sInvalidValue, "Invalid Value"},
    {sInvalidStringSize, "Invalid String Size"},
    {sListFull, "List is full"},
};

// Process-wide source of default names; objects are created on several threads.
std::atomic<std::uint64_t> gNameCounter{0};

// The register of all object lists. It is nullptr before SGeneralInitialization and after
// SGeneralFinalization, so a TSObjectsList made outside that span stays unregistered.
std::atomic<TSObjectsList*> gObjectsLists{nullptr};

// Replaces only the first occurrence of token; a text without the token is left unchanged.
void ReplaceFirst(std::string& text, const char* token, const std::string& value)
{
    const auto at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, std::strlen(token), value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and end of the unit: the texts and the register of object lists live
// between them.

void SGeneralInitialization()
{
    plat::RegisterStrings(kHalcyteModule, kStrings, std::size(kStrings));
    // Makes sure the tree lock exists from the unit's start on.
    TreeLock();
    // The register is stored only after its constructor has run, so that constructor finds no
    // register yet and the register does not list itself.
    gObjectsLists.store(new TSObjectsList("Global List of SObjectsList"));
}

void SGeneralFinalization()
{
    // The pointer is cleared before the delete, so the register's destructor and any list
    // destroyed later find no register to leave.
    delete gObjectsLists.exchange(nullptr);
    plat::UnregisterStrings(kStrings);
}

// ---------------------------------------------------------------------------
// Texts

std::string EngineString(unsigned Id)
{
    return plat::LoadString(Id, kHalcyteModule);
}

std::string ObjectCaption(const TObject* Object)
{
    char address[2 * sizeof(void*) + 1];
    // The address is written as upper-case hex, padded with zeros to two digits per byte: 16
    // digits with 8-byte pointers, which the buffer holds exactly with its terminating zero.
    std::snprintf(address, sizeof address, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(Object));
    // The loaded text is filled by token replacement rather than used as a printf format, so its
    // %p and %s may stand anywhere or be absent.
    std::string text = EngineString(sObjectCaption);
    ReplaceFirst(text, "%p", address);
    ReplaceFirst(text, "%s", Object ? Object->ClassName() : "nil");
    return text;
}

std::string ObjectErrorText(const TObject* Object, unsigned ActionId, unsigned ReasonId)
{
    // For example: the caption, then "\n\r", then "Can't save : Busy" for sCantSave and sBusy.
    return ObjectCaption(Object) + "\n\r" + EngineString(ActionId) + " : " + EngineString(ReasonId);
}

// ---------------------------------------------------------------------------
// TSObject

constinit const TSClassInfo TSObject::ClassInfo{"TSObject", &TPersistent::ClassInfo, &TSNewObject<TSObject>};

TSObject::~TSObject()
{
    // Finalize runs here and also in BeforeDestruction, so every Finalize has to bear being called
    // twice.
    Finalize();
}

TSObject* TSObject::Create(TSClass Class, TObject* Owner)
{
    if (Class == nullptr || Class->Factory == nullptr)
        return nullptr;
    return Class->Factory(Owner);
}

void TSObject::Construct(TObject* Owner)
{
    // The store replaces every flag, so the object starts with ofConstructing alone while
    // Initialize runs; that flag is cleared only when Initialize returns normally.
    m_flags.store(ofConstructing);
    m_owner = Owner;
    Initialize();
    ClearFlags(ofConstructing);
}

void TSObject::BeforeDestruction() noexcept
{
    try {
        Finalize();
    } catch (...) {
        // Nothing may leave a destruction; the object goes anyway.
    }
}

void TSObject::Finalize()
{
    SetFlags(ofDestroying);
}

std::int32_t TSObject::BeginOperation(std::int32_t)
{
    // Every default handler answers -1, which Process passes on and the branch code counts as
    // nothing done.
    return -1;
}

std::int32_t TSObject::EndOperation(std::int32_t)
{
    return -1;
}

std::int32_t TSObject::Save(TSObjectsStream*)
{
    return -1;
}

std::int32_t TSObject::Load(TSObjectsStream*)
{
    return -1;
}

std::int32_t TSObject::Link(TSObjectsStream*)
{
    return -1;
}

std::int32_t TSObject::FindHolder(TSHolderQuery*, TObject**)
{
    return -1;
}

std::int32_t TSObject::SetParameter(std::int32_t, void*)
{
    return -1;
}

std::int32_t TSObject::GetParameter(std::int32_t, void*)
{
    return -1;
}

TSObject* TSObject::Clone(TObject* Owner)
{
    // The copy is of this object's most derived class, and unique_ptr frees it if Assign throws.
    // Create answers nullptr for a class without a factory, and Clone then does too.
    std::unique_ptr<TSObject> copy(Create(ClassType(), Owner));
    if (copy)
        copy->Assign(this);
    return copy.release();
}

std::int32_t TSObject::Process(std::int32_t Code, TSParam Param)
{
    switch (Code) {
    case ocBeginOperation:
        // The saving and loading flags are set before BeginOperation runs, so the object's own
        // handler already sees them.
        if (Param == ocSave)
            SetFlags(ofSaving);
        else if (Param == ocLoad)
            SetFlags(ofLoading);
        return BeginOperation(static_cast<std::int32_t>(Param));
    case ocEndOperation: {
        // The operation is over even when its end fails.
        struct ClearOnExit {
            TSObject* self;
            TSParam op;
            ~ClearOnExit()
            {
                if (op == ocSave)
                    self->ClearFlags(ofSaving);
                else if (op == ocLoad)
                    self->ClearFlags(ofLoading);
            }
        } clear{this, Param};
        return EndOperation(static_cast<std::int32_t>(Param));
    }
    case ocSave:
        // For stream requests, Param carries the stream's address.
        return Save(reinterpret_cast<TSObjectsStream*>(Param));
    case ocLoad:
        return Load(reinterpret_cast<TSObjectsStream*>(Param));
    case ocLink:
        return Link(reinterpret_cast<TSObjectsStream*>(Param));
    case ocFindHolder: {
        auto* query = reinterpret_cast<TSHolderQuery*>(Param);
        // The holder found is written into the query's own Holder field; a nullptr query is not
        // handled.
        return query ? FindHolder(query, &query->Holder) : -1;
    }
    case ocSetParameter:
    case ocGetParameter: {
        auto* record = reinterpret_cast<TSParameterRecord*>(Param);
        if (record == nullptr)
            return -1;
        return Code == ocSetParameter ? SetParameter(record->Id, record->Data) : GetParameter(record->Id, record->Data);
    }
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// TSObjectsStream

constinit const TSClassInfo TSObjectsStream::ClassInfo{"TSObjectsStream", &TObject::ClassInfo, nullptr};

// ---------------------------------------------------------------------------
// TSEventManager

constinit const TSClassInfo TSEventManager::ClassInfo{"TSEventManager", &TObject::ClassInfo, nullptr};

void TSEventManager::Add(TSEventHandler Handler)
{
    // Handlers without code are ignored by Add, Remove and IndexOf alike.
    if (Handler.Code == nullptr)
        return;
    std::lock_guard guard(m_lock);
    // The handler list is never changed in place: each change builds a new vector and swaps the
    // shared pointer, so a Notify walking an older snapshot is unaffected. m_handlers must
    // therefore always point to a list.
    auto next = std::make_shared<Handlers>(*m_handlers);
    next->push_back(Handler);
    m_handlers = std::move(next);
}

void TSEventManager::Remove(TSEventHandler Handler)
{
    if (Handler.Code == nullptr)
        return;
    std::lock_guard guard(m_lock);
    // Only the first equal entry is taken out, so a handler added twice stays in the list once.
    const auto at = std::find(m_handlers->begin(), m_handlers->end(), Handler);
    if (at == m_handlers->end())
        return;
    auto next = std::make_shared<Handlers>();
    next->reserve(m_handlers->size() - 1);
    next->insert(next->end(), m_handlers->begin(), at);
    next->insert(next->end(), at + 1, m_handlers->end());
    m_handlers = std::move(next);
}

std::int32_t TSEventManager::IndexOf(TSEventHandler Handler) const
{
    if (Handler.Code == nullptr)
        return -1;
    std::lock_guard guard(m_lock);
    const auto at = std::find(m_handlers->begin(), m_handlers->end(), Handler);
    return at == m_handlers->end() ? -1 : static_cast<std::int32_t>(at - m_handlers->begin());
}

std::int32_t TSEventManager::Count() const
{
    std::lock_guard guard(m_lock);
    return static_cast<std::int32_t>(m_handlers->size());
}

void TSEventManager::Notify(TObject* Sender, std::int32_t EventCode, TSParam Param)
{
    if (m_disabled)
        return;
    std::shared_ptr<const Handlers> snapshot;
    {
        std::lock_guard guard(m_lock);
        // Only the pointer is copied under the lock, and the handlers run without it, so they may
        // add or remove handlers. A handler added during this event is first called at the next
        // one.
        snapshot = m_handlers;
    }
    for (const TSEventHandler& handler : *snapshot) {
        // A handler removed while the event goes round (its subscriber may be
        // gone) is not called any more.
        {
            std::lock_guard guard(m_lock);
            // When the list is still the snapshot, nothing has been removed and the search is
            // skipped.
            if (m_handlers != snapshot &&
                std::find(m_handlers->begin(), m_handlers->end(), handler) == m_handlers->end())
                continue;
        }
        try {
            handler.Code(handler.Data, Sender, EventCode, Param);
        } catch (...) {
            // A failing subscriber must not keep the others from hearing the event.
        }
    }
}

// ---------------------------------------------------------------------------
// TSCustomChangeObject

constinit const TSClassInfo TSCustomChangeObject::ClassInfo{"TSCustomChangeObject", &TSObject::ClassInfo,
                                                            &TSNewObject<TSCustomChangeObject>};

TSCustomChangeObject::~TSCustomChangeObject()
{
    Finalize();
}

void TSCustomChangeObject::Initialize()
{
    TSObject::Initialize();
    // The counter is shared by all classes, so the numbers are unique across them. For example,
    // after two earlier named objects, a new TSCustomChangeObject is named "TSCustomChangeObject
    // 3".
    const std::uint64_t number = gNameCounter.fetch_add(1) + 1;
    m_name = std::string(ClassName()) + " " + std::to_string(number);
    m_changeCount = 0;
}

void TSCustomChangeObject::Finalize()
{
    // The event depends on SetFlags' result, because Finalize is reached both from
    // BeforeDestruction and from the destructors.
    if (SetFlags(ofDestroying))
        Events.Notify(this, ecDestroying, 0);
}

void TSCustomChangeObject::BeginChange(bool KeepLocked, std::int32_t Param)
{
    std::lock_guard guard(m_lock);
    // Only the outermost BeginChange announces the change, and not while the object is being
    // destroyed; nested calls only count.
    if (++m_changeCount == 1 && !IsDestroying())
        DoBeginChange(Param);
    // KeepLocked takes m_lock once more, so it stays held after the guard lets go, until an
    // EndChange with WasLocked set. This needs a lock that the same thread can take again.
    if (KeepLocked)
        m_lock.lock();
}

void TSCustomChangeObject::EndChange(bool WasLocked, std::int32_t Param)
{
    std::lock_guard guard(m_lock);
    // Drops the extra hold taken by BeginChange. The guard still holds m_lock, so DoEndChange runs
    // under it.
    if (WasLocked)
        m_lock.unlock();
    // An EndChange without a matching BeginChange leaves the count at zero and announces nothing.
    if (m_changeCount > 0 && --m_changeCount == 0 && !IsDestroying())
        DoEndChange(Param);
}

std::string TSCustomChangeObject::Name() const
{
    std::lock_guard guard(m_lock);
    return m_name;
}

void TSCustomChangeObject::SetName(const std::string& S)
{
    std::lock_guard guard(m_lock);
    // Setting the same name again changes nothing and raises no event.
    if (S == m_name)
        return;
    InChange(*this, false, [&] {
        m_name = S;
        if (!IsDestroying())
            Changed();
    });
}

void TSCustomChangeObject::DoBeginChange(std::int32_t Param)
{
    Events.Notify(this, ecBeginChange, Param);
}

void TSCustomChangeObject::DoEndChange(std::int32_t Param)
{
    Events.Notify(this, ecEndChange, Param);
}

void TSCustomChangeObject::Changed()
{
    Events.Notify(this, ecChanged, 0);
}

std::int32_t TSCustomChangeObject::Save(TSObjectsStream* Stream)
{
    std::lock_guard guard(m_lock);
    // The error text is the object's caption followed by "Can't save : Busy".
    if (IsChanging())
        throw EInvalidOperation(ObjectErrorText(this, sCantSave, sBusy));
    // The result is the number of bytes written: the name's length plus 4.
    return WriteStreamString(Stream, m_name);
}

std::int32_t TSCustomChangeObject::Load(TSObjectsStream* Stream)
{
    std::lock_guard guard(m_lock);
    return ReadStreamString(Stream, m_name);
}

// ---------------------------------------------------------------------------
// TSObjectsList

constinit const TSClassInfo TSObjectsList::ClassInfo{"TSObjectsList", &TObject::ClassInfo, nullptr};

TSObjectsList* GlobalObjectsLists()
{
    return gObjectsLists.load();
}

TSObjectsList::TSObjectsList(std::string Name) : m_name(std::move(Name))
{
    // The list registers itself with the register of lists, which raises ecItemAdded there.
    if (TSObjectsList* lists = GlobalObjectsLists())
        lists->Add(this);
}

TSObjectsList::~TSObjectsList()
{
    // Subscribers hear ecDestroying while the items are still in place.
    Events.Notify(this, ecDestroying, 0);
    {
        std::lock_guard guard(m_lock);
        m_items.clear();
        m_listed.clear();
    }
    TSObjectsList* lists = GlobalObjectsLists();
    // The register never removes itself from itself.
    if (lists != nullptr && lists != this)
        lists->Remove(this);
}

// m_listed counts, for each item, how many slots hold it; the entry goes when the last of those
// slots lets go. An item that is not counted is ignored.
void TSObjectsList::Forget(TObject* Item)
{
    if (Item == nullptr)
        return;
    const auto at = m_listed.find(Item);
    if (at != m_listed.end() && --at->second <= 0)
        m_listed.erase(at);
}

void TSObjectsList::SetCount(std::int32_t N)
{
    // A count outside 0..MaxCount is ignored without an error.
    if (N < 0 || N > MaxCount)
        return;
    std::lock_guard guard(m_lock);
    // The slots being cut off lose their counts first.
    for (std::size_t i = static_cast<std::size_t>(N); i < m_items.size(); ++i)
        Forget(m_items[i]);
    try {
        m_items.resize(static_cast<std::size_t>(N), nullptr);
    } catch (...) {
        m_items = {};
        m_listed.clear();
        throw;
    }
}

void TSObjectsList::SetItem(std::int32_t Index, TObject* Item)
{
    std::lock_guard guard(m_lock);
    if (Index < 0 || static_cast<std::size_t>(Index) >= m_items.size())
        return;
    TObject*& place = m_items[static_cast<std::size_t>(Index)];
    // Counting the new item before forgetting the old one keeps an item that is put back into its
    // own slot listed: its count goes 1, 2, 1 instead of reaching zero and being erased.
    if (Item != nullptr)
        ++m_listed[Item];
    Forget(place);
    place = Item;
}

void TSObjectsList::Add(TObject* Item)
{
    if (Item == nullptr)
        return;
    {
        std::lock_guard guard(m_lock);
        // An item that is already held is not added a second time; the event below is raised
        // either way.
        if (!m_listed.contains(Item)) {
            const auto count = static_cast<std::int32_t>(m_items.size());
            // A full list keeps every item it has rather than overwrite one.
            if (count >= MaxCount)
                throw EInvalidOperation(m_name + ": " + EngineString(sListFull));
            // The new last slot is grown empty and then filled through SetItem, which keeps the
            // counts in m_listed.
            SetCount(count + 1);
            SetItem(count, Item);
        }
    }
    Events.Notify(this, ecItemAdded, reinterpret_cast<TSParam>(Item));
}

void TSObjectsList::Remove(TObject* Item)
{
    if (Item == nullptr)
        return;
    {
        std::lock_guard guard(m_lock);
        // IndexOf gives the last slot that holds Item; only that slot is removed, and its count
        // drops by one.
        const std::int32_t at = IndexOf(Item);
        if (at >= 0) {
            Forget(Item);
            const auto last = static_cast<std::int32_t>(m_items.size()) - 1;
            // Later items shift down one place. The freed last slot is emptied before SetCount
            // drops it, so Forget sees nullptr there.
            std::copy(m_items.begin() + at + 1, m_items.end(), m_items.begin() + at);
            m_items.back() = nullptr;
            SetCount(last);
        }
    }
    Events.Notify(this, ecItemRemoved, reinterpret_cast<TSParam>(Item));
}

std::int32_t TSObjectsList::IndexOf(TObject* Item) const
{
    if (Item == nullptr)
        return -1;
    std::lock_guard guard(m_lock);
    // Searched from the end, so an item held in several slots answers its last one.
    for (auto i = static_cast<std::int32_t>(m_items.size()) - 1; i >= 0; --i)
        if (m_items[static_cast<std::size_t>(i)] == Item)
            return i;
    return -1;
}

std::int32_t TSObjectsList::Count() const
{
    std::lock_guard guard(m_lock);
    return static_cast<std::int32_t>(m_items.size());
}

TObject* TSObjectsList::GetItem(std::int32_t Index) const
{
    std::lock_guard guard(m_lock);
    if (Index < 0 || static_cast<std::size_t>(Index) >= m_items.size())
        return nullptr;
    return m_items[static_cast<std::size_t>(Index)];
}

// ---------------------------------------------------------------------------
// TSBranch

constinit const TSClassInfo TSBranch::ClassInfo{"TSBranch", &TSObject::ClassInfo, &TSNewObject<TSBranch>};

std::recursive_mutex& TreeLock()
{
    // Never destroyed: trees held by other units' statics may still be freed
    // after this unit has ended.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

TSBranch::~TSBranch()
{
    Finalize();
    std::lock_guard guard(TreeLock());
    // With m_clearing set, children that leave during SetCount(0) only empty their slots, and
    // nothing new can attach here.
    m_clearing = true;
    SetParent(nullptr);
    // Frees every child, because a branch owns what it holds.
    SetCount(0);
}

void TSBranch::Lock()
{
    TreeLock().lock();
}

void TSBranch::Unlock()
{
    TreeLock().unlock();
}

void TSBranch::Initialize()
{
    TSObject::Initialize();
    m_parent = nullptr;
    m_children.clear();
    m_clearing = false;
}

TSBranch* TSBranch::Parent() const
{
    std::lock_guard guard(TreeLock());
    return m_parent;
}

std::int32_t TSBranch::Count() const
{
    std::lock_guard guard(TreeLock());
    return static_cast<std::int32_t>(m_children.size());
}

TSBranch* TSBranch::GetChild(std::int32_t Index) const
{
    std::lock_guard guard(TreeLock());
    if (Index < 0 || static_cast<std::size_t>(Index) >= m_children.size())
        return nullptr;
    return m_children[static_cast<std::size_t>(Index)];
}

std::int32_t TSBranch::IndexInParent() const
{
    std::lock_guard guard(TreeLock());
    if (m_parent == nullptr)
        return -1;
    const auto& slots = m_parent->m_children;
    // Searched from the end; -1 when the parent holds this branch in no slot.
    for (auto i = static_cast<std::int32_t>(slots.size()) - 1; i >= 0; --i)
        if (slots[static_cast<std::size_t>(i)] == this)
            return i;
    return -1;
}

bool TSBranch::IsDescendantOf(const TSBranch* Node) const
{
    if (Node == nullptr)
        return false;
    std::lock_guard guard(TreeLock());
    // The walk starts at the parent, so a branch is not its own descendant.
    for (const TSBranch* p = m_parent; p != nullptr; p = p->m_parent)
        if (p == Node)
            return true;
    return false;
}

std::int32_t TSBranch::TotalCount() const
{
    std::lock_guard guard(TreeLock());
    // Counts slots at every depth, empty ones included: two slots, one of them holding a branch
    // with three slots, give 5.
    auto total = static_cast<std::int32_t>(m_children.size());
    for (const TSBranch* child : m_children)
        if (child != nullptr)
            total += child->TotalCount();
    return total;
}

void TSBranch::FreeChild(std::int32_t Index)
{
    TSBranch* child = m_children[static_cast<std::size_t>(Index)];
    if (child == nullptr)
        return;
    // While clearing, the leaving child only empties its slot.
    const bool wasClearing = m_clearing;
    m_clearing = true;
    // The child's destructor calls SetParent(nullptr), finds this parent clearing and only empties
    // the slot, so the indices of a running SetCount loop stay valid.
    delete child;
    m_clearing = wasClearing;
    m_children[static_cast<std::size_t>(Index)] = nullptr;
}

void TSBranch::SetParent(TSBranch* NewParent)
{
    std::lock_guard guard(TreeLock());
    // Setting the current parent again, nullptr included, does nothing, so the branch keeps its
    // slot.
    if (NewParent == m_parent || NewParent == this)
        return;
    if (TSBranch* old = m_parent) {
        const std::int32_t slot = IndexInParent();
        if (slot >= 0) {
            // A clearing parent keeps its number of slots, so loops over those slots stay in step;
            // otherwise the slot is taken out and later siblings move up one place.
            if (old->m_clearing)
                old->m_children[static_cast<std::size_t>(slot)] = nullptr;
            else
                old->m_children.erase(old->m_children.begin() + slot);
        }
    }
    m_parent = nullptr;
    // A clearing parent, or one below this branch, is refused. The branch then ends with no parent
    // at all, having already left the old one: making a grandchild the parent of its grandparent
    // leaves the grandparent detached.
    if (NewParent != nullptr && !NewParent->m_clearing && !NewParent->IsDescendantOf(this)) {
        NewParent->m_children.push_back(this);
        m_parent = NewParent;
    }
}

void TSBranch::SetCount(std::int32_t N)
{
    std::lock_guard guard(TreeLock());
    if (N < 0)
        N = 0;
    // FreeChild empties slots but keeps their number, so the loop bound stays fixed until the
    // resize.
    for (auto i = N; i < static_cast<std::int32_t>(m_children.size()); ++i)
        FreeChild(i);
    m_children.resize(static_cast<std::size_t>(N), nullptr);
}

void TSBranch::SetChild(std::int32_t Index, TSBranch* Child)
{
    std::lock_guard guard(TreeLock());
    if (Index < 0 || Index >= static_cast<std::int32_t>(m_children.size()) || Child == this)
        return;
    if (m_children[static_cast<std::size_t>(Index)] == Child)
        return;
    if (Child != nullptr) {
        if (IsDescendantOf(Child))
            return;
        // A child that is already here is moved to Index, shifting the others, and the slot's
        // occupant is not freed.
        if (Child->m_parent == this) {
            Move(Child->IndexInParent(), Index);
            return;
        }
        // Child leaves its parent before the slot's occupant is freed: that
        // parent may lie inside the subtree being freed.
        Child->SetParent(nullptr);
    }
    FreeChild(Index);
    if (Child != nullptr) {
        m_children[static_cast<std::size_t>(Index)] = Child;
        Child->m_parent = this;
    }
}

void TSBranch::AddChild(TSBranch* Child)
{
    if (Child != nullptr)
        Child->SetParent(this);
}

void TSBranch::InsertChild(std::int32_t Index, TSBranch* Child)
{
    std::lock_guard guard(TreeLock());
    if (Child != nullptr) {
        Child->SetParent(this);
        // The child is appended and then moved; with an Index out of range the Move fails, and the
        // child stays last.
        Child->SetIndex(Index);
    } else {
        // A nullptr inserts an empty slot at Index in the same way.
        SetCount(Count() + 1);
        Move(Count() - 1, Index);
    }
}

void TSBranch::SetIndex(std::int32_t NewIndex)
{
    std::lock_guard guard(TreeLock());
    // A branch without a parent has no index to change.
    if (m_parent != nullptr)
        m_parent->Move(IndexInParent(), NewIndex);
}

void TSBranch::Exchange(std::int32_t I, std::int32_t J)
{
    std::lock_guard guard(TreeLock());
    // Invalid or equal indices leave the slots as they are.
    ExchangeItems(m_children, I, J);
}

void TSBranch::Move(std::int32_t From, std::int32_t To)
{
    std::lock_guard guard(TreeLock());
    MoveItem(m_children, From, To);
}

void TSBranch::AssignTree(TSBranch* Source)
{
    if (Source == nullptr || Source == this)
        return;
    std::lock_guard guard(TreeLock());
    TSBranch* oldParent = nullptr;
    std::int32_t oldSlot = -1;
    std::unique_ptr<TSBranch> detachedSource;
    if (IsDescendantOf(Source)) {
        // Copying an ancestor: step out of its tree so that the copy does not
        // contain this branch, and come back afterwards.
        oldParent = m_parent;
        oldSlot = IndexInParent();
        SetParent(nullptr);
    } else if (Source->IsDescendantOf(this)) {
        // A descendant Source is taken out first, or the SetCount(0) below would free it before it
        // is copied; detachedSource frees it once the copy is made.
        Source->SetParent(nullptr);
        detachedSource.reset(Source);
    }
    // Declared after detachedSource, so it is destroyed first: this branch returns to its old slot
    // before the detached source is freed, when an error is thrown as well.
    struct Reattach {
        TSBranch* self;
        TSBranch* parent;
        std::int32_t slot;
        ~Reattach()
        {
            if (parent != nullptr)
                parent->InsertChild(slot, self);
        }
    } reattach{this, oldParent, oldSlot};

    // Emptying first frees every current child; the new slots then mirror those of Source, empty
    // ones included.
    SetCount(0);
    const std::int32_t n = Source->Count();
    SetCount(n);
    for (std::int32_t i = 0; i < n; ++i) {
        TSBranch* original = Source->m_children[static_cast<std::size_t>(i)];
        if (original == nullptr)
            continue;
        // Clone copies through Assign, so a branch child brings its whole subtree along. A child
        // that cannot be cloned leaves its slot empty. The copies are made with this branch's
        // Owner.
        auto* copy = static_cast<TSBranch*>(original->Clone(Owner()));
        if (copy == nullptr)
            continue;
        m_children[static_cast<std::size_t>(i)] = copy;
        copy->m_parent = this;
    }
}

void TSBranch::Assign(TPersistent* Source)
{
    // A branch source copies only the tree. Other sources go to the default in TPersistent, which
    // asks the source to do the copy.
    if (auto* branch = dynamic_cast<TSBranch*>(Source))
        AssignTree(branch);
    else
        TSObject::Assign(Source);
}

namespace {

// The children present now, copied under the tree lock so that they can be
// called without it.
std::vector<TSBranch*> PresentChildren(const std::vector<TSBranch*>& Children)
{
    std::lock_guard guard(TreeLock());
    std::vector<TSBranch*> present;
    for (TSBranch* child : Children)
        if (child != nullptr)
            present.push_back(child);
    return present;
}

}  // namespace

std::int32_t TSBranch::SpreadOperation(std::int32_t Code, std::int32_t Operation)
{
    // Only save and load operations are spread to the children; anything else is not handled.
    if (Operation != ocSave && Operation != ocLoad)
        return -1;
    const std::vector<TSBranch*> children = PresentChildren(m_children);
    // The children are called without the tree lock, which their own locks
    // must never be taken under.
    std::int32_t reached = 1;
    for (TSBranch* child : children)
        reached += std::max(0, child->Process(Code, Operation));
    return reached;
}

std::int32_t TSBranch::BeginOperation(std::int32_t Operation)
{
    return SpreadOperation(ocBeginOperation, Operation);
}

std::int32_t TSBranch::EndOperation(std::int32_t Operation)
{
    return SpreadOperation(ocEndOperation, Operation);
}

std::int32_t TSBranch::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Only present children are written, so empty slots are not saved, and a reloaded branch has
    // its children packed together.
    const std::vector<TSBranch*> children = PresentChildren(m_children);
    const auto count = static_cast<std::int32_t>(children.size());
    // The count goes out as 4 bytes in memory order, which the static_assert above fixes as
    // little-endian.
    Stream->Write(&count, 4);
    std::int32_t written = 4;
    for (TSBranch* child : children)
        written += Stream->WriteObject(child);
    return written;
}

std::int32_t TSBranch::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Existing children are freed before reading, even when the reading then fails.
    SetCount(0);
    std::int32_t count = 0;
    Stream->Read(&count, 4);
    if (count < 0)
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue));
    std::int32_t read = 4;
    for (std::int32_t i = 0; i < count; ++i) {
        TSObject* object = nullptr;
        // ReadObject is given the record of TSBranch as the class expected; any object read that
        // is not a branch is deleted rather than attached.
        const std::int32_t bytes = Stream->ReadObject(object, &TSBranch::ClassInfo);
        read += bytes;
        if (auto* child = dynamic_cast<TSBranch*>(object))
            AddChild(child);
        else
            delete object;
        // A stream that yields nothing would only spin through a damaged count.
        if (bytes <= 0)
            break;
    }
    return read;
}

std::int32_t TSBranch::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    const std::vector<TSBranch*> children = PresentChildren(m_children);
    std::int32_t linked = 0;
    for (TSBranch* child : children)
        linked += std::max(0, child->Link(Stream));
    // -1 when no child linked anything, which includes a branch without children.
    return linked == 0 ? -1 : linked;
}

// ---------------------------------------------------------------------------
// Stream strings

namespace {

std::int32_t StreamLength(const std::string& S)
{
    // Longer strings are cut to MaxStreamString bytes, and the prefix gives the cut length.
    return static_cast<std::int32_t>(std::min<std::size_t>(S.size(), MaxStreamString));
}

bool ValidLength(std::int32_t N)
{
    return N >= 0 && N <= MaxStreamString;
}

}  // namespace

std::int32_t WriteStreamString(TSObjectsStream* Stream, const std::string& S)
{
    const std::int32_t n = StreamLength(S);
    if (Stream != nullptr) {
        Stream->Write(&n, 4);
        if (n > 0)
            Stream->Write(S.data(), n);
    }
    // A nullptr stream writes nothing but still answers the size, for example 7 for "abc".
    return n + 4;
}

std::int32_t ReadStreamString(TSObjectsStream* Stream, std::string& S)
{
    if (Stream == nullptr) {
        S.clear();
        return 0;
    }
    std::int32_t n = 0;
    Stream->Read(&n, 4);
    // The length is checked before the buffer is allocated, so a damaged prefix cannot ask for a
    // huge string.
    if (!ValidLength(n))
        throw EStreamError(EngineString(sInvalidStringSize));
    std::string text(static_cast<std::size_t>(n), '\0');
    if (n > 0)
        Stream->Read(text.data(), n);
    // S changes only once the whole text has been read.
    S = std::move(text);
    return n + 4;
}

std::int32_t StringToBuffer(void* Buffer, const std::string& S)
{
    // Buffer must have room for n + 4 bytes; a nullptr Buffer only answers that size.
    const std::int32_t n = StreamLength(S);
    if (Buffer != nullptr) {
        auto* out = static_cast<unsigned char*>(Buffer);
        std::memcpy(out, &n, 4);
        std::memcpy(out + 4, S.data(), static_cast<std::size_t>(n));
    }
    return n + 4;
}

std::int32_t StringFromBuffer(const void* Buffer, std::int64_t Available, std::string& S)
{
    if (Buffer == nullptr) {
        S.clear();
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(Buffer);
    std::int32_t n = -1;
    // With fewer than 4 bytes available, n stays -1 and fails the check.
    if (Available >= 4)
        std::memcpy(&n, in, 4);
    // The text must fit in what is left after the prefix: Available 6 with n = 3 leaves 2 bytes,
    // so this throws.
    if (!ValidLength(n) || n > Available - 4)
        throw EStreamError(EngineString(sInvalidStringSize));
    S.assign(reinterpret_cast<const char*>(in + 4), static_cast<std::size_t>(n));
    return n + 4;
}

void CopyString(std::string& Dest, const std::string& Source)
{
    // Copying a string onto itself does nothing.
    if (&Dest != &Source)
        Dest.assign(Source.data(), Source.size());
}
