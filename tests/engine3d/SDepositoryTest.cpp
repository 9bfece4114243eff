// The parameter store of a construction: records, choices per drawing system,
// the two parameters the project sends, copying, and the file record.

#include "GccFalseWarning.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// 8-byte records; every ApplyRecord noted with the current record and the
// first 4 bytes of its data (-1 without data).
class TTestDepository final : public TSDepositoryCustomConstruction3D {
    S_CLASS(TTestDepository)
public:
    // One entry per ApplyRecord call. WithConstruction and EventsDisabled record whether a
    // construction was set and whether its events were muted during the apply; the diApply tests
    // expect both true.
    struct Applied {
        std::int32_t Record;
        std::int32_t Value;
        bool WithConstruction;
        bool EventsDisabled;
        bool operator==(const Applied&) const = default;
    };
    // Entries in call order. Store clears it after setup, so a test sees only the applies caused
    // by its own steps.
    std::vector<Applied> Log;

    // Each record gets 8 bytes. Only the first 4 hold a value here, but Save still writes all 8
    // per record.
    std::int32_t RecordSize() override { return 8; }
    void ApplyRecord() override
    {
        // -1 marks an apply on a record without data, for example a stored choice past the record
        // count.
        std::int32_t value = -1;
        // memcpy reads the value without assuming any alignment of the record buffer.
        if (const void* data = GetRecordData(CurrentRecord()))
            std::memcpy(&value, data, 4);
        Log.push_back({CurrentRecord(), value, Construction() != nullptr,
                       Construction() != nullptr && Construction()->Events.IsDisabled()});
    }
    // Writes the first 4 bytes of record Index. An index with no data, such as -1, is ignored.
    void Put(std::int32_t Index, std::int32_t Value)
    {
        if (void* data = GetRecordData(Index))
            std::memcpy(data, &Value, 4);
    }
};

// Registers the class name, the parent's class info and a factory that makes TTestDepository
// objects.
constinit const TSClassInfo TTestDepository::ClassInfo{"TTestDepository", &TSDepositoryCustomConstruction3D::ClassInfo,
                                                       &TSNewObject<TTestDepository>};

// A store with Count records, record i holding 100 + i, Current selected, log cleared.
std::unique_ptr<TTestDepository> Store(std::int32_t Count, std::int32_t Current)
{
    auto d = Make<TTestDepository>();
    d->SetRecordCount(Count);
    for (std::int32_t i = 0; i < Count; ++i) {
        // Each record holds 100 + i, so a log entry's Value names the record it came from: record
        // 2 logs 102.
        d->Put(i, 100 + i);
        // g++ 12 finds a false overlap in a literal put before a new string (its bug 105651).
        GCC_FALSE_WARNING_BEGIN("-Wrestrict")
        d->SetRecordName(i, "r" + std::to_string(i));
        GCC_FALSE_WARNING_END
    }
    // Selecting a different record applies it ("select another" expects {2}), so the log is
    // cleared next to hide that setup apply.
    d->SelectRecord(Current);
    d->Log.clear();
    return d;
}

using Applied = TTestDepository::Applied;

// 64-byte records; ApplyRecord reads the whole current record, as a render would.
class TReadingDepository final : public TSDepositoryCustomConstruction3D {
    S_CLASS(TReadingDepository)
public:
    // Both are atomic because ApplyRecord runs on the render thread while the main thread reads
    // Applies after the join. Sum makes each apply actually read every byte of the record.
    std::atomic<std::int64_t> Sum{0};
    std::atomic<std::int32_t> Applies{0};

    // A 64-byte record makes each apply read a span long enough to overlap editor changes.
    std::int32_t RecordSize() override { return 64; }
    void ApplyRecord() override
    {
        // There is no data when no record is current (CurrentRecord -1), and then only Applies
        // counts.
        if (const auto* data = static_cast<const std::uint8_t*>(GetRecordData(CurrentRecord())))
            for (int i = 0; i < 64; ++i)
                Sum += data[i];
        ++Applies;
    }
};

constinit const TSClassInfo TReadingDepository::ClassInfo{
    "TReadingDepository", &TSDepositoryCustomConstruction3D::ClassInfo, &TSNewObject<TReadingDepository>};

// Each row builds a fresh store with Count records and Current selected, runs one operation, then
// checks the count, the current record and which records ApplyRecord saw, in order.
TEST(Depository, RecordOperationsAsTheyMoveTheCurrentRecord)
{
    struct Row {
        const char* What;
        std::int32_t Count, Current;
        std::function<void(TTestDepository&)> Do;
        std::int32_t ExpectCount, ExpectCurrent;
        std::vector<std::int32_t> ExpectApplied;  // records applied, in order
    } rows[] = {
        {"delete the current record", 3, 1, [](TTestDepository& d) { d.DeleteRecord(1); }, 2, 1, {1}},
        {"delete one below it", 3, 1, [](TTestDepository& d) { d.DeleteRecord(0); }, 2, 0, {}},
        {"delete one above it", 3, 1, [](TTestDepository& d) { d.DeleteRecord(2); }, 2, 1, {}},
        {"delete outside", 3, 1, [](TTestDepository& d) { d.DeleteRecord(3); }, 3, 1, {}},
        {"no records left", 3, 1, [](TTestDepository& d) { d.SetRecordCount(0); }, 0, -1, {}},
        {"shrink below the current", 3, 2, [](TTestDepository& d) { d.SetRecordCount(1); }, 1, 0, {0}},
        {"grow", 1, 0, [](TTestDepository& d) { d.SetRecordCount(4); }, 4, 0, {}},
        {"negative count", 2, 0, [](TTestDepository& d) { d.SetRecordCount(-5); }, 0, -1, {}},
        {"select outside", 3, 1, [](TTestDepository& d) { d.SelectRecord(7); }, 3, -1, {}},
        {"select the same", 3, 1, [](TTestDepository& d) { d.SelectRecord(1); }, 3, 1, {}},
        {"select another", 3, 1, [](TTestDepository& d) { d.SelectRecord(2); }, 3, 2, {2}},
    };
    // The rows pin down these rules. Deleting the current record reapplies the record that moves
    // into its place. Deleting one below shifts the current index down without an apply. Deleting
    // out of range changes nothing. A count of 0 or less leaves -1. Shrinking below the current
    // record selects 0 and applies it. Selecting out of range gives -1 with no apply. Reselecting
    // the same record does nothing.
    for (const Row& row : rows) {
        auto d = Store(row.Count, row.Current);
        row.Do(*d);
        EXPECT_EQ(d->RecordCount(), row.ExpectCount) << row.What;
        EXPECT_EQ(d->CurrentRecord(), row.ExpectCurrent) << row.What;
        std::vector<std::int32_t> applied;
        for (const Applied& a : d->Log)
            applied.push_back(a.Record);
        EXPECT_EQ(applied, row.ExpectApplied) << row.What;
    }
    // The deleted record's place is taken by the ones behind it.
    auto d = Store(3, 1);
    d->DeleteRecord(1);
    EXPECT_EQ(d->GetRecordName(1), "r2");
    // The delete applied index 1, which now holds the old record 2, so the value is 102 and not
    // 101.
    EXPECT_EQ(d->Log.back().Value, 102);
    // A name past the records reads as empty, and a negative index has no data.
    EXPECT_EQ(d->GetRecordName(5), "");
    EXPECT_EQ(d->GetRecordData(-1), nullptr);
}

// Each drawing system gets an entry with two record choices, one per Special flag. Index -1
// addresses the default choices.
TEST(Depository, ChoicesPerDrawingSystem)
{
    auto d = Store(3, 0);
    auto a = Make<TSCustomDrawSystem3D>();
    auto b = Make<TSCustomDrawSystem3D>();
    // A null system is refused with -1. Adding a system already present returns its existing index
    // (0 again), so the count stays 2.
    EXPECT_EQ(d->AddDrawSystem(nullptr), -1);
    EXPECT_EQ(d->AddDrawSystem(a.get()), 0);
    EXPECT_EQ(d->AddDrawSystem(b.get()), 1);
    EXPECT_EQ(d->AddDrawSystem(a.get()), 0);
    EXPECT_EQ(d->EntryCount(), 2);
    EXPECT_EQ(d->GetDrawSystem(-1), nullptr);
    EXPECT_EQ(d->GetDrawSystem(2), nullptr);
    EXPECT_EQ(d->GetDrawSystemRecord(0, false), 0);  // new entries choose record 0

    d->SetDrawSystemRecord(0, true, 2);
    d->SetDrawSystemRecord(1, false, 3);   // = the count: none
    d->SetDrawSystemRecord(-1, false, 1);  // the default
    d->SetDrawSystemRecord(-1, true, -7);  // negative stored as given
    EXPECT_EQ(d->GetDrawSystemRecord(0, true), 2);
    // The choice 3 equals the record count, so it reads back as -1.
    EXPECT_EQ(d->GetDrawSystemRecord(1, false), -1);
    EXPECT_EQ(d->GetDrawSystemRecord(-1, false), 1);
    // Entry 9 does not exist, so the default choice for that flag (-7) is returned.
    EXPECT_EQ(d->GetDrawSystemRecord(9, true), -7);

    // Deleting a record keeps every choice on its record.
    d->SetDrawSystemRecord(1, false, 1);
    d->SetDrawSystemRecord(1, true, 0);
    // Deleting record 0 moves each choice above it down by one (2 becomes 1, 1 becomes 0). A
    // choice on record 0 becomes -1. The negative default -7 is left alone, and the default 1
    // becomes 0.
    d->DeleteRecord(0);
    EXPECT_EQ(d->GetDrawSystemRecord(0, true), 1);   // was 2
    EXPECT_EQ(d->GetDrawSystemRecord(1, false), 0);  // was 1
    EXPECT_EQ(d->GetDrawSystemRecord(1, true), -1);  // was the deleted one
    EXPECT_EQ(d->GetDrawSystemRecord(-1, false), 0);
    EXPECT_EQ(d->GetDrawSystemRecord(-1, true), -7);

    // A destroyed drawing system loses its entry.
    a.reset();
    // With a's entry gone, b's entry slides to index 0.
    EXPECT_EQ(d->EntryCount(), 1);
    EXPECT_EQ(d->GetDrawSystem(0), b.get());
    d->DeleteDrawSystem(0);
    EXPECT_EQ(d->EntryCount(), 0);
    b.reset();  // no longer heard: nothing to remove
}

TEST(Depository, ParametersTheProjectSends)
{
    auto d = Store(3, 0);
    auto construction = Make<TSCustomConstruction3D>();
    auto ds = Make<TSCustomDrawSystem3D>();
    auto other = Make<TSCustomDrawSystem3D>();

    // 4096 with something that is no construction: nil, also for the caller.
    TObject* object = other.get();
    // SetParameter still returns 0, but it writes nullptr back through the caller's pointer and
    // leaves no construction stored.
    EXPECT_EQ(d->SetParameter(diConstruction, &object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(d->Construction(), nullptr);
    object = construction.get();
    EXPECT_EQ(d->SetParameter(diConstruction, &object), 0);
    EXPECT_EQ(d->Construction(), construction.get());
    TObject* read = nullptr;
    EXPECT_EQ(d->GetParameter(diConstruction, &read), 0);
    EXPECT_EQ(read, construction.get());
    // An unknown parameter id gives -1 for both get and set.
    EXPECT_EQ(d->GetParameter(5, &read), -1);
    EXPECT_EQ(d->SetParameter(5, nullptr), -1);

    d->AddDrawSystem(ds.get());
    d->SetDrawSystemRecord(0, false, 2);
    d->SetDrawSystemRecord(0, true, 1);
    d->SetDrawSystemRecord(-1, false, 0);
    d->Log.clear();
    EventLog log;
    construction->Events.Add(log.Handler());
    // The apply request names a drawing system and a Special flag. Entry 0 with false chooses 2,
    // and with true chooses 1. An unknown system uses the default false choice, 0. So the log is
    // 2, 1, 0.
    TSDepositoryApply apply{ds.get(), 0};
    d->SetParameter(diApply, &apply);
    apply.Special = 1;
    d->SetParameter(diApply, &apply);
    apply.DrawSystem = other.get();  // no entry: the default
    apply.Special = 0;
    d->SetParameter(diApply, &apply);
    EXPECT_EQ(d->Log, (std::vector<Applied>{{2, 102, true, true}, {1, 101, true, true}, {0, 100, true, true}}));
    // Events are muted only for the length of each apply: afterwards they are enabled again and
    // the handler received nothing.
    EXPECT_FALSE(construction->Events.IsDisabled());
    EXPECT_TRUE(log.Entries.empty());
    // A stored choice past the records is applied as it stands: no data.
    d->SetRecordCount(2);
    d->Log.clear();
    apply.DrawSystem = ds.get();
    // ds's false choice is still 2, but only 2 records remain. Record 2 becomes current for the
    // apply and has no data, so Value is -1.
    d->SetParameter(diApply, &apply);
    EXPECT_EQ(d->Log, (std::vector<Applied>{{2, -1, true, true}}));

    // The construction destroyed: forgotten, 4097 does nothing.
    construction.reset();
    // Destroying the construction clears the store's pointer. With no construction, diApply
    // applies nothing.
    EXPECT_EQ(d->Construction(), nullptr);
    d->Log.clear();
    d->SetParameter(diApply, &apply);
    EXPECT_TRUE(d->Log.empty());
}

TEST(Depository, CopyAndAssign)
{
    auto a = Store(2, 0);
    auto b = Store(2, 0);
    // b starts with the same two records as a.
    EXPECT_TRUE(b->CopyFrom(a.get()));  // CopyRecord answers changed
    auto ds = Make<TSCustomDrawSystem3D>();
    a->AddDrawSystem(ds.get());
    a->SetRecordCount(3);
    a->Put(2, 7);
    a->SetRecordName(2, "third");
    b->Log.clear();
    // CopyFrom takes the record count, names, data and entries but applies nothing, so b's log
    // stays empty.
    EXPECT_TRUE(b->CopyFrom(a.get()));
    EXPECT_TRUE(b->Log.empty());
    EXPECT_EQ(b->RecordCount(), 3);
    EXPECT_EQ(b->GetRecordName(2), "third");
    EXPECT_EQ(b->GetDrawSystem(0), ds.get());
    ds.reset();  // b hears it too
    EXPECT_EQ(b->EntryCount(), 0);

    // A store whose records are 16 bytes, unlike the 8 of TTestDepository.
    struct Wide final : public TSDepositoryCustomConstruction3D {
        std::int32_t RecordSize() override { return 16; }
    };
    Wide wide;
    wide.SetRecordCount(5);
    // Assigning from a store with another record size, or from null, leaves b's 3 records
    // untouched.
    b->Assign(&wide);
    EXPECT_EQ(b->RecordCount(), 3);
    b->Assign(nullptr);
    EXPECT_EQ(b->RecordCount(), 3);
}

TEST(Depository, SaveLoadAndLink)
{
    auto d = Store(2, 1);
    auto construction = Make<TSCustomConstruction3D>();
    auto ds = Make<TSCustomDrawSystem3D>();
    TObject* object = construction.get();
    d->SetParameter(diConstruction, &object);
    d->AddDrawSystem(ds.get());
    d->SetDrawSystemRecord(0, true, 1);
    d->SetDrawSystemRecord(-1, false, 0);
    d->SetRecordName(0, "first");
    d->SetRecordName(1, "second");

    MemoryStream stream;
    // Worked: "first" is 5 bytes and "second" 6, so 24 + 17 + 18 + 12 = 71.
    const std::int32_t bytes = d->Save(&stream);
    // 24 + (4 + name + 8) per record + 12 per entry.
    EXPECT_EQ(bytes, 24 + (4 + 5 + 8) + (4 + 6 + 8) + 12);
    EXPECT_EQ(std::size_t(bytes), stream.Bytes.size());

    auto loaded = Make<TTestDepository>();
    stream.Pos = 0;
    EXPECT_EQ(loaded->Load(&stream), bytes);
    EXPECT_EQ(loaded->Construction(), nullptr);  // not a number posing as an object
    EXPECT_EQ(loaded->RecordCount(), 2);
    EXPECT_EQ(loaded->CurrentRecord(), 1);
    EXPECT_EQ(loaded->GetRecordName(1), "second");
    EXPECT_EQ(loaded->EntryCount(), 1);
    EXPECT_EQ(loaded->GetDrawSystem(0), nullptr);
    // Any apply that happens while loading runs without a construction.
    for (const Applied& a : loaded->Log)
        EXPECT_FALSE(a.WithConstruction);
    // Ids maps each object to the id it was saved as. Found maps that id back to a live object, so
    // Link can resolve both references and answers 2.
    stream.Found[stream.Ids[construction.get()]] = construction.get();
    stream.Found[stream.Ids[ds.get()]] = ds.get();
    EXPECT_EQ(loaded->Link(&stream), 2);
    EXPECT_EQ(loaded->Construction(), construction.get());
    EXPECT_EQ(loaded->GetDrawSystem(0), ds.get());
    EXPECT_EQ(loaded->GetDrawSystemRecord(0, true), 1);
    // The linked system now notifies the loaded store too, so its entry goes away.
    ds.reset();
    EXPECT_EQ(loaded->EntryCount(), 0);
    construction.reset();
    EXPECT_EQ(loaded->Construction(), nullptr);

    // Counts the bytes left cannot hold, or negative ones, are refused.
    struct Bad {
        std::size_t At;
        std::int32_t Value;
    } bads[] = {{16, -1}, {16, 1000000}, {16, 0x7FFFFFFF}};
    for (const Bad& bad : bads) {
        MemoryStream broken;
        broken.Bytes = stream.Bytes;
        std::memcpy(broken.Bytes.data() + bad.At, &bad.Value, 4);
        broken.Pos = 0;
        auto target = Make<TTestDepository>();
        EXPECT_NE(ErrorOf([&] { target->Load(&broken); }).find("Can't load : Invalid Value"), std::string::npos)
            << bad.Value;
    }
    // The entry count sits just before the single 12-byte entry: 71 - 12 - 4 = 55. The values -1,
    // 2 and 1 << 30 are each refused.
    const std::size_t entriesAt = std::size_t(bytes) - 12 - 4;
    for (std::int32_t value : {-1, 2, 1 << 30}) {
        MemoryStream broken;
        broken.Bytes = stream.Bytes;
        std::memcpy(broken.Bytes.data() + entriesAt, &value, 4);
        broken.Pos = 0;
        auto target = Make<TTestDepository>();
        EXPECT_NE(ErrorOf([&] { target->Load(&broken); }).find("Can't load : Invalid Value"), std::string::npos)
            << value;
    }
}

}  // namespace

// The project's render applies choices (4097) on its thread while an editor changes
// records, names, entries and the current record: nothing is read half changed, and
// the record the editor selected stays current.
TEST(Depository, RenderAppliesWhileTheEditorChangesTheStore)
{
    auto d = Make<TReadingDepository>();
    auto construction = Make<TSCustomConstruction3D>();
    auto ds = Make<TSCustomDrawSystem3D>();
    TObject* object = construction.get();
    d->SetParameter(diConstruction, &object);
    std::atomic<bool> stop{false};
    // The render thread applies continuously, flipping Special on every pass, until stop is set.
    std::thread render([&] {
        for (std::uint8_t special = 0; !stop.load(); special ^= 1) {
            TSDepositoryApply apply{ds.get(), special};
            d->SetParameter(diApply, &apply);
        }
    });
    // The editor cycles the count through 1..7, name lengths through 0..49 and choices through
    // 0..4, while the render thread keeps applying.
    for (int i = 0; i < 3000; ++i) {
        d->SetRecordCount(1 + i % 7);
        d->SetRecordName(0, std::string(std::size_t(i % 50), 'x'));
        const std::int32_t entry = d->AddDrawSystem(ds.get());
        d->SetDrawSystemRecord(entry, i % 2 == 0, i % 5);
        // SelectRecord(i % 3) succeeds only when that index is below the count. The assert shows
        // that no concurrent apply moves the current record.
        const std::int32_t chosen = i % 3 < d->RecordCount() ? i % 3 : -1;
        d->SelectRecord(i % 3);
        ASSERT_EQ(d->CurrentRecord(), chosen) << i;
        // Every 10th entry is removed. The next pass adds ds back with AddDrawSystem.
        if (i % 10 == 0)
            d->DeleteDrawSystem(entry);
        if (i % 4 == 0)
            d->DeleteRecord(0);
    }
    stop = true;
    render.join();
    EXPECT_GT(d->Applies.load(), 0);
    // Sends diConstruction with a null pointer once the render thread has joined.
    d->SetParameter(diConstruction, nullptr);
}
