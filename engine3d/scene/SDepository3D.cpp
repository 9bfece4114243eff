/*
 * Keeps a list of named, fixed-size parameter records for one construction, a pair of record
 * choices (special and ordinary) for each drawing system, and default choices for systems without
 * an entry. Record bytes sit in one flat buffer, RecordSize bytes apiece, beside a parallel vector
 * of names. Descendants give the layout and write the chosen record into the construction through
 * ApplyRecord. The store subscribes to the construction's and each listed drawing system's events
 * so it can drop them when they are destroyed. Load leaves only saved identities, which Link later
 * turns back into pointers and subscriptions.
 */
#include "engine3d/scene/SDepository3D.h"

#include <algorithm>

constinit const TSClassInfo TSDepositoryCustomConstruction3D::ClassInfo{
    "TSDepositoryCustomConstruction3D", &TSObject::ClassInfo, &TSNewObject<TSDepositoryCustomConstruction3D>};

// Resets the construction link, the pending saved identity, the current record and both default
// choices to 0 before any record exists.
void TSDepositoryCustomConstruction3D::Initialize()
{
    TSObject::Initialize();
    m_construction = nullptr;
    m_constructionId = 0;
    m_current = 0;
    m_defaultOrdinary = 0;
    m_defaultSpecial = 0;
}

// Records shrink to zero so DoneRecord runs on each, and entries shrink to zero so each drawing
// system is unsubscribed. The construction is detached last, which also unhooks its event handler.
TSDepositoryCustomConstruction3D::~TSDepositoryCustomConstruction3D()
{
    Finalize();
    SetRecordCount(0);
    SetEntryCount(0);
    SetConstruction(nullptr);
}

// The base editor does nothing and reports -1. Process calls it only when TSObject::Process did
// not handle code 4098.
std::int32_t TSDepositoryCustomConstruction3D::Edit(TSParam)
{
    return -1;
}

void TSDepositoryCustomConstruction3D::ConstructionEvent(TObject*, std::int32_t, TSParam) {}
void TSDepositoryCustomConstruction3D::DrawSystemEvent(TObject*, std::int32_t, TSParam) {}

// The base store has zero-byte records and a descendant overrides this. Every size computation in
// this file treats a negative answer as 0.
std::int32_t TSDepositoryCustomConstruction3D::RecordSize()
{
    return 0;
}

// Zero-fills a freshly added record; SetRecordCount calls it once for each new slot.
void TSDepositoryCustomConstruction3D::InitRecord(void* Data)
{
    if (Data != nullptr)
        std::fill_n(static_cast<std::uint8_t*>(Data), RecordSize(), std::uint8_t(0));
}

void TSDepositoryCustomConstruction3D::DoneRecord(void*) {}

// Byte copy of one record. A null pointer or a copy onto itself is skipped, and CopyFrom counts a
// true result as a change.
bool TSDepositoryCustomConstruction3D::CopyRecord(void* Dest, const void* Source)
{
    if (Dest != nullptr && Source != nullptr && Dest != Source)
        std::copy_n(static_cast<const std::uint8_t*>(Source), RecordSize(), static_cast<std::uint8_t*>(Dest));
    return true;
}

// Writes the raw record bytes and reports RecordSize as the byte count Save adds up; ReadRecord
// mirrors this for Load.
std::int32_t TSDepositoryCustomConstruction3D::WriteRecord(TSObjectsStream* Stream, const void* Data)
{
    Stream->Write(Data, RecordSize());
    return RecordSize();
}

std::int32_t TSDepositoryCustomConstruction3D::ReadRecord(TSObjectsStream* Stream, void* Data)
{
    Stream->Read(Data, RecordSize());
    return RecordSize();
}

// Hook for descendants to push the current record into the construction; the base does nothing.
void TSDepositoryCustomConstruction3D::ApplyRecord() {}

// The getters take the same mutex as the writers, so they never read a value in the middle of a
// change.
TSCustomConstruction3D* TSDepositoryCustomConstruction3D::Construction() const
{
    std::lock_guard guard(m_storeLock);
    return m_construction;
}

std::int32_t TSDepositoryCustomConstruction3D::CurrentRecord() const
{
    std::lock_guard guard(m_storeLock);
    return m_current;
}

std::int32_t TSDepositoryCustomConstruction3D::RecordCount() const
{
    std::lock_guard guard(m_storeLock);
    return std::int32_t(m_names.size());
}

std::int32_t TSDepositoryCustomConstruction3D::EntryCount() const
{
    std::lock_guard guard(m_storeLock);
    return std::int32_t(m_entries.size());
}

// Moves the event subscription from the old construction to the new one under the lock, then
// applies the current record outside it unless IsDestroying reports true. Passing the same
// construction again unsubscribes and resubscribes it.
void TSDepositoryCustomConstruction3D::SetConstruction(TSCustomConstruction3D* Value)
{
    {
        std::lock_guard guard(m_storeLock);
        if (m_construction != nullptr)
            m_construction->Events.Remove(OfConstruction());
        m_construction = Value;
        if (Value != nullptr)
            Value->Events.Add(OfConstruction());
    }
    if (!IsDestroying())
        ApplyRecord();
}

// On ecDestroying from the attached construction, unhooks and forgets it so no later call
// dereferences it. Every event, that one included, is then passed on to ConstructionEvent.
void TSDepositoryCustomConstruction3D::ConstructionHandler(TObject* Sender, std::int32_t Code, TSParam Param)
{
    if (IsDestroying())
        return;
    if (Code == ecDestroying) {
        std::lock_guard guard(m_storeLock);
        if (Sender == m_construction) {
            m_construction->Events.Remove(OfConstruction());
            m_construction = nullptr;
        }
    }
    ConstructionEvent(Sender, Code, Param);
}

// Removes every entry of a drawing system being destroyed, walking backwards so the indices still
// to visit stay valid after each deletion. The recursive mutex lets DeleteDrawSystem take the lock
// again.
void TSDepositoryCustomConstruction3D::DrawSystemHandler(TObject* Sender, std::int32_t Code, TSParam Param)
{
    if (IsDestroying())
        return;
    if (Code == ecDestroying) {
        std::lock_guard guard(m_storeLock);
        for (std::int32_t i = EntryCount() - 1; i >= 0; --i)
            if (m_entries[std::size_t(i)].DrawSystem == Sender)
                DeleteDrawSystem(i);
    }
    DrawSystemEvent(Sender, Code, Param);
}

void TSDepositoryCustomConstruction3D::Subscribe(TSCustomDrawSystem3D* DS)
{
    if (DS != nullptr)
        DS->Events.Add(OfDrawSystem());
}

void TSDepositoryCustomConstruction3D::Unsubscribe(TSCustomDrawSystem3D* DS)
{
    if (DS != nullptr)
        DS->Events.Remove(OfDrawSystem());
}

// Address of record Index in the flat buffer, with no range check, so callers check Index first.
// Example: RecordSize 24 and Index 3 give offset 72.
std::uint8_t* TSDepositoryCustomConstruction3D::RecordBytes(std::int32_t Index)
{
    return m_data.data() + std::size_t(Index) * std::size_t(std::max(0, RecordSize()));
}

// Resizes names and data together. Records past N get DoneRecord before the buffer shrinks, and
// new ones get InitRecord after it grows. A negative N counts as 0.
void TSDepositoryCustomConstruction3D::SetRecordCount(std::int32_t N)
{
    N = std::max(N, 0);
    {
        std::lock_guard guard(m_storeLock);
        const std::int32_t count = RecordCount();
        if (N == count)
            return;
        const std::size_t size = std::size_t(std::max(0, RecordSize()));
        for (std::int32_t i = N; i < count; ++i) {
            m_names[std::size_t(i)].clear();
            DoneRecord(RecordBytes(i));
        }
        m_names.resize(std::size_t(N));
        m_data.resize(std::size_t(N) * size);
        for (std::int32_t i = count; i < N; ++i)
            InitRecord(RecordBytes(i));
        // The current record still exists (N is above it, or nothing is selected at -1), so
        // nothing needs reselecting. Otherwise the last remaining record is selected after the
        // lock is released: current 3 with N 2 selects 1, and N 0 selects -1 without applying
        // anything.
        if (N > m_current)
            return;
    }
    SelectRecord(N - 1);
}

// An out-of-range index gives null rather than a pointer past the buffer. The pointer stays valid
// only until the next resize.
void* TSDepositoryCustomConstruction3D::GetRecordData(std::int32_t Index)
{
    std::lock_guard guard(m_storeLock);
    return Index >= 0 && Index < RecordCount() ? RecordBytes(Index) : nullptr;
}

void TSDepositoryCustomConstruction3D::SetRecordName(std::int32_t Index, const std::string& S)
{
    std::lock_guard guard(m_storeLock);
    if (Index >= 0 && Index < RecordCount())
        m_names[std::size_t(Index)] = S;
}

std::string TSDepositoryCustomConstruction3D::GetRecordName(std::int32_t Index) const
{
    std::lock_guard guard(m_storeLock);
    return Index >= 0 && Index < RecordCount() ? m_names[std::size_t(Index)] : std::string();
}

// Any index outside the records becomes -1 (no selection). ApplyRecord runs only when the choice
// changes to a real record, and only after the lock is released.
void TSDepositoryCustomConstruction3D::SelectRecord(std::int32_t Index)
{
    {
        std::lock_guard guard(m_storeLock);
        if (Index < 0 || Index >= RecordCount())
            Index = -1;
        if (Index == m_current)
            return;
        m_current = Index;
    }
    if (Index >= 0)
        ApplyRecord();
}

// Deletes by rotating the record to the end and shrinking by one. A deleted current record is
// marked as the last index, so SetRecordCount's check reselects. Example: 5 records, current 2,
// delete 2: current becomes 4, the rotate moves records 3 and 4 down, and SetRecordCount(4)
// selects and applies record 3, formerly record 4.
void TSDepositoryCustomConstruction3D::DeleteRecord(std::int32_t Index)
{
    std::unique_lock guard(m_storeLock);
    const std::int32_t count = RecordCount();
    if (Index < 0 || Index >= count)
        return;
    if (Index < m_current)
        --m_current;
    else if (Index == m_current)
        m_current = count - 1;
    // Every choice stays on its record: the deleted one's become -1.
    const auto renumber = [Index](std::int32_t& Choice) {
        if (Choice == Index)
            Choice = -1;
        else if (Choice > Index)
            --Choice;
    };
    for (TSDrawSystemEntry& e : m_entries) {
        renumber(e.Special);
        renumber(e.Ordinary);
    }
    renumber(m_defaultOrdinary);
    renumber(m_defaultSpecial);
    // Deleting the last record needs no move.
    if (Index != count - 1) {
        std::rotate(m_names.begin() + Index, m_names.begin() + Index + 1, m_names.end());
        const std::size_t size = std::size_t(std::max(0, RecordSize()));
        std::rotate(m_data.begin() + std::ptrdiff_t(Index * size), m_data.begin() + std::ptrdiff_t((Index + 1) * size),
                    m_data.end());
    }
    // The last place goes with the lock released: the record applied then is
    // applied outside it.
    guard.unlock();
    SetRecordCount(count - 1);
}

// Shrinking unsubscribes each dropped drawing system first. Growing appends entries with null
// drawing systems and choices of 0 from the struct's defaults.
void TSDepositoryCustomConstruction3D::SetEntryCount(std::int32_t N)
{
    std::lock_guard guard(m_storeLock);
    N = std::max(N, 0);
    if (N == EntryCount())
        return;
    for (std::size_t i = std::size_t(N); i < m_entries.size(); ++i) {
        Unsubscribe(m_entries[i].DrawSystem);
        m_entries[i].DrawSystem = nullptr;
    }
    m_entries.resize(std::size_t(N));
}

TSCustomDrawSystem3D* TSDepositoryCustomConstruction3D::GetDrawSystem(std::int32_t Index) const
{
    std::lock_guard guard(m_storeLock);
    return Index >= 0 && Index < EntryCount() ? m_entries[std::size_t(Index)].DrawSystem : nullptr;
}

// Searches from the end, so with duplicates the last match wins. Returns -1 for null or an absent
// system.
std::int32_t TSDepositoryCustomConstruction3D::FindDrawSystem(TSCustomDrawSystem3D* DS) const
{
    if (DS == nullptr)
        return -1;
    std::lock_guard guard(m_storeLock);
    for (std::int32_t i = EntryCount() - 1; i >= 0; --i)
        if (m_entries[std::size_t(i)].DrawSystem == DS)
            return i;
    return -1;
}

// A drawing system already listed is not added twice; its existing index is returned. A new one is
// appended and subscribed to, with its choices starting at 0.
std::int32_t TSDepositoryCustomConstruction3D::AddDrawSystem(TSCustomDrawSystem3D* DS)
{
    if (DS == nullptr)
        return -1;
    std::lock_guard guard(m_storeLock);
    if (const std::int32_t at = FindDrawSystem(DS); at >= 0)
        return at;
    SetEntryCount(EntryCount() + 1);
    m_entries.back().DrawSystem = DS;
    Subscribe(DS);
    return EntryCount() - 1;
}

// Rotates the entry to the end so SetEntryCount's trim unsubscribes that drawing system; the order
// of the rest is kept.
void TSDepositoryCustomConstruction3D::DeleteDrawSystem(std::int32_t Index)
{
    std::lock_guard guard(m_storeLock);
    if (Index < 0 || Index >= EntryCount())
        return;
    std::rotate(m_entries.begin() + Index, m_entries.begin() + Index + 1, m_entries.end());
    SetEntryCount(EntryCount() - 1);
}

// A record past the end is stored as -1. An index outside the entries sets the default choice
// instead, which is how systems without an entry are configured.
void TSDepositoryCustomConstruction3D::SetDrawSystemRecord(std::int32_t Index, bool Special, std::int32_t Record)
{
    std::lock_guard guard(m_storeLock);
    if (Record >= RecordCount())
        Record = -1;
    if (Index >= 0 && Index < EntryCount())
        (Special ? m_entries[std::size_t(Index)].Special : m_entries[std::size_t(Index)].Ordinary) = Record;
    else
        (Special ? m_defaultSpecial : m_defaultOrdinary) = Record;
}

// An unknown index, such as -1 from FindDrawSystem, answers the default choice.
std::int32_t TSDepositoryCustomConstruction3D::GetDrawSystemRecord(std::int32_t Index, bool Special) const
{
    std::lock_guard guard(m_storeLock);
    if (Index >= 0 && Index < EntryCount())
        return Special ? m_entries[std::size_t(Index)].Special : m_entries[std::size_t(Index)].Ordinary;
    return Special ? m_defaultSpecial : m_defaultOrdinary;
}

// Copies entries, defaults, current choice, names and record bytes from Source, and reports
// whether anything differed. Entries are replaced wholesale only when a field differs, which
// avoids needless resubscription. The record count is adjusted between two locked phases because
// SetRecordCount may apply a record.
bool TSDepositoryCustomConstruction3D::CopyFrom(TSDepositoryCustomConstruction3D* Source)
{
    if (Source == nullptr || Source == this)
        return false;
    bool changed = false;
    std::int32_t current = 0;
    std::int32_t records = 0;
    {
        // std::scoped_lock takes both mutexes with deadlock avoidance, so two stores copying each
        // other at once cannot block each other forever.
        std::scoped_lock guard(m_storeLock, Source->m_storeLock);
        bool entriesDiffer = Source->EntryCount() != EntryCount();
        for (std::int32_t i = 0; !entriesDiffer && i < EntryCount(); ++i) {
            const TSDrawSystemEntry& a = m_entries[std::size_t(i)];
            const TSDrawSystemEntry& b = Source->m_entries[std::size_t(i)];
            entriesDiffer = a.DrawSystem != b.DrawSystem || a.Special != b.Special || a.Ordinary != b.Ordinary;
        }
        if (entriesDiffer) {
            // Emptying first unsubscribes the old drawing systems before the copied list is
            // subscribed.
            SetEntryCount(0);
            m_entries = Source->m_entries;
            for (TSDrawSystemEntry& e : m_entries)
                Subscribe(e.DrawSystem);
            changed = true;
        } else {
            changed = m_defaultOrdinary != Source->m_defaultOrdinary || m_defaultSpecial != Source->m_defaultSpecial ||
                      m_current != Source->m_current;
        }
        m_defaultOrdinary = Source->m_defaultOrdinary;
        m_defaultSpecial = Source->m_defaultSpecial;
        m_current = current = Source->m_current;
        records = Source->RecordCount();
    }
    // Resized without the lock: a record it applies is applied outside it.
    if (RecordCount() != records) {
        SetRecordCount(records);
        changed = true;
    }
    // SetRecordCount may have reselected and moved m_current, so Source's current choice is put
    // back here.
    std::scoped_lock guard(m_storeLock, Source->m_storeLock);
    m_current = current;
    const std::int32_t common = std::min(RecordCount(), Source->RecordCount());
    for (std::int32_t i = 0; i < common; ++i) {
        if (m_names[std::size_t(i)] != Source->m_names[std::size_t(i)]) {
            m_names[std::size_t(i)] = Source->m_names[std::size_t(i)];
            changed = true;
        }
        if (CopyRecord(RecordBytes(i), Source->RecordBytes(i)))
            changed = true;
    }
    return changed;
}

// Only a store with the same RecordSize is copied. A store with another size is ignored without
// error, and other types go to TSObject::Assign.
void TSDepositoryCustomConstruction3D::Assign(TPersistent* Source)
{
    if (Source == nullptr)
        return;
    if (auto* other = dynamic_cast<TSDepositoryCustomConstruction3D*>(Source)) {
        if (other->RecordSize() == RecordSize())
            CopyFrom(other);
        return;
    }
    TSObject::Assign(Source);
}

// Layout: five ints (construction identity, current, ordinary default, special default, record
// count), then each record's name string and bytes, then the entry count and a 12-byte row per
// entry. Example: 2 records of 16 bytes with 8-byte names and 3 entries give 20 + 2*(8+16) + 4 +
// 36 = 108.
std::int32_t TSDepositoryCustomConstruction3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::lock_guard guard(m_storeLock);
    const std::int32_t head[5] = {std::int32_t(Stream->ObjectIdentity(m_construction)), m_current,
                                  m_defaultOrdinary, m_defaultSpecial, RecordCount()};
    Stream->Write(head, sizeof(head));
    std::int32_t bytes = sizeof(head);
    for (std::int32_t i = 0; i < RecordCount(); ++i) {
        bytes += WriteStreamString(Stream, m_names[std::size_t(i)]);
        bytes += WriteRecord(Stream, RecordBytes(i));
    }
    const std::int32_t entries = EntryCount();
    Stream->Write(&entries, 4);
    for (const TSDrawSystemEntry& e : m_entries) {
        const std::int32_t row[3] = {std::int32_t(Stream->ObjectIdentity(e.DrawSystem)), e.Special, e.Ordinary};
        Stream->Write(row, sizeof(row));
    }
    return bytes + 4 + 12 * entries;
}

// Clears the construction link, entries and records, then reads Save's layout. Pointers are not
// restored here: the identities wait in m_constructionId and in each entry's DrawSystemId until
// Link.
std::int32_t TSDepositoryCustomConstruction3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::lock_guard guard(m_storeLock);
    if (m_construction != nullptr)
        m_construction->Events.Remove(OfConstruction());
    m_construction = nullptr;
    SetEntryCount(0);
    SetRecordCount(0);
    const auto invalid = [this] { return EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue)); };
    std::int32_t head[5] = {};
    Stream->Read(head, sizeof(head));
    m_constructionId = std::uint32_t(head[0]);
    m_current = head[1];
    m_defaultOrdinary = head[2];
    m_defaultSpecial = head[3];
    const std::int32_t n = head[4];
    // A count the bytes left cannot hold is refused before anything is allocated.
    const std::int64_t stride = 4 + std::int64_t(std::max(0, RecordSize()));
    // Each record is counted as at least 4 bytes plus RecordSize, and a negative Remaining skips
    // the check. Example: RecordSize 16 with 100 bytes left gives a stride of 20, so at most 5
    // records are accepted.
    if (n < 0 || (Stream->Remaining() >= 0 && n > Stream->Remaining() / stride))
        throw invalid();
    SetRecordCount(n);
    std::int32_t bytes = sizeof(head);
    for (std::int32_t i = 0; i < n; ++i) {
        bytes += ReadStreamString(Stream, m_names[std::size_t(i)]);
        bytes += ReadRecord(Stream, RecordBytes(i));
    }
    std::int32_t m = 0;
    Stream->Read(&m, 4);
    // The same guard applies to entries, at 12 bytes each.
    if (m < 0 || (Stream->Remaining() >= 0 && m > Stream->Remaining() / 12))
        throw invalid();
    SetEntryCount(m);
    for (TSDrawSystemEntry& e : m_entries) {
        std::int32_t row[3] = {};
        Stream->Read(row, sizeof(row));
        e.DrawSystem = nullptr;
        e.DrawSystemId = std::uint32_t(row[0]);
        e.Special = row[1];
        e.Ordinary = row[2];
    }
    return bytes + 4 + 12 * m;
}

// Turns saved identities back into objects and subscribes to them; an identity the stream cannot
// resolve leaves a null pointer. Returns the entry count plus one for the construction.
std::int32_t TSDepositoryCustomConstruction3D::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::lock_guard guard(m_storeLock);
    auto* construction = dynamic_cast<TSCustomConstruction3D*>(
        Stream->FindObject(m_constructionId, &TSCustomConstruction3D::ClassInfo));
    m_constructionId = 0;
    if (construction != nullptr) {
        m_construction = construction;
        construction->Events.Add(OfConstruction());
    }
    for (TSDrawSystemEntry& e : m_entries) {
        e.DrawSystem = dynamic_cast<TSCustomDrawSystem3D*>(
            Stream->FindObject(e.DrawSystemId, &TSCustomDrawSystem3D::ClassInfo));
        e.DrawSystemId = 0;
        Subscribe(e.DrawSystem);
    }
    return EntryCount() + 1;
}

// For diConstruction, Data points to a TObject* slot; an object that is not a construction is
// written back as null and detaches the store. For diApply, the record chosen for one drawing
// system and mode is applied. Other ids answer -1.
std::int32_t TSDepositoryCustomConstruction3D::SetParameter(std::int32_t Id, void* Data)
{
    if (Id == diConstruction) {
        auto** slot = static_cast<TObject**>(Data);
        TObject* object = slot ? *slot : nullptr;
        if (object != static_cast<TObject*>(Construction())) {
            auto* construction = dynamic_cast<TSCustomConstruction3D*>(object);
            if (construction == nullptr && slot != nullptr)
                *slot = nullptr;
            SetConstruction(construction);
        }
        return 0;
    }
    if (Id == diApply) {
        const auto* apply = static_cast<const TSDepositoryApply*>(Data);
        // Held across ApplyRecord: the editor's changes wait, and the record
        // the editor shows is current again afterwards.
        std::lock_guard guard(m_storeLock);
        if (apply == nullptr || m_construction == nullptr)
            return 0;
        // The construction's events stay disabled during the apply. Restore's destructor puts them
        // back even if ApplyRecord throws, and KeepCurrent, destroyed first, restores m_current
        // the same way.
        TSEventManager& events = m_construction->Events;
        const bool wasDisabled = events.IsDisabled();
        events.SetDisabled(true);
        struct Restore {
            TSEventManager& Events;
            bool Was;
            ~Restore() { Events.SetDisabled(Was); }
        } restore{events, wasDisabled};
        struct KeepCurrent {
            std::int32_t& Current;
            std::int32_t Was;
            ~KeepCurrent() { Current = Was; }
        } keep{m_current, m_current};
        // Unchecked: a choice past the records makes ApplyRecord find no data.
        m_current = GetDrawSystemRecord(FindDrawSystem(apply->DrawSystem), apply->Special != 0);
        ApplyRecord();
        return 0;
    }
    return -1;
}

// Only diConstruction with a non-null slot is answered.
std::int32_t TSDepositoryCustomConstruction3D::GetParameter(std::int32_t Id, void* Data)
{
    if (Id == diConstruction && Data != nullptr) {
        *static_cast<TObject**>(Data) = Construction();
        return 0;
    }
    return -1;
}

// Code 4098 reaches Edit only when TSObject::Process returned a negative result; the base result
// is returned either way.
std::int32_t TSDepositoryCustomConstruction3D::Process(std::int32_t Code, TSParam Param)
{
    const std::int32_t result = TSObject::Process(Code, Param);
    if (result < 0 && Code == 4098)
        Edit(Param);
    return result;
}
