// Projects and their files: the empty project byte for byte, round trips of
// nested objects with references, class matching, the factory, damaged files,
// failed and cancelled saves, read-only files and the jobs of a thread.

#include "EngineTestSupport.h"
#include "GccFalseWarning.h"
#include "ProjectTestItem.h"

#include "engine3d/files/SProject.h"
#include "engine3d/files/SProjectStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Reads 4 bytes fewer than it wrote.
class TTestShortItem final : public TTestItem {
    S_CLASS(TTestShortItem)
public:
    // Calls TSCustomChangeObject::Load directly, skipping TTestItem::Load. The returned total
    // (name bytes, 4 for Value, plus the child record) is what the stream compares with the record
    // size, and that comparison is where the shortfall shows.
    std::int32_t Load(TSObjectsStream* S) override
    {
        const std::int32_t name = TSCustomChangeObject::Load(S);
        S->Read(&Value, 4);
        TSObject* child = nullptr;
        const std::int32_t bytes = S->ReadObject(child, nullptr);
        Child.reset(child);
        return name + 4 + bytes;
    }
};

// Writes more in the real pass than in the counting one.
class TTestGreedyItem final : public TTestItem {
    S_CLASS(TTestGreedyItem)
public:
    // Counts calls to Save. Only the first call sees 0, which is how the counting pass is told
    // apart from the real one.
    int Saves = 0;
    // The extra 64 bytes of 0xEE are both written and counted, so the real record is larger than
    // the size measured beforehand.
    std::int32_t Save(TSObjectsStream* S) override
    {
        std::int32_t n = TTestItem::Save(S);
        if (Saves++ > 0) {
            const Bytes extra(64, 0xEE);
            S->Write(extra.data(), 64);
            n += 64;
        }
        return n;
    }
};

// Fails in the real pass.
class TTestFailingItem final : public TTestItem {
    S_CLASS(TTestFailingItem)
public:
    int Saves = 0;
    // Counts calls to Save. The first call, the counting pass, succeeds; every later one throws.
    std::int32_t Save(TSObjectsStream* S) override
    {
        if (Saves++ > 0)
            throw EInvalidOperation("disk object failed");
        return TTestItem::Save(S);
    }
};

// Registered, but no TTestItem.
class TTestOther final : public TSCustomChangeObject {
    // Serves as the target of a Peer link, so that linking fails with a class mismatch.
    S_CLASS(TTestOther)
};

// Known to the saving run only: never registered.
class TTestUnknown final : public TTestItem {
    // Left out of the registration in SetUp. Its records are therefore skipped on load, and
    // references to its objects come back nil.
    S_CLASS(TTestUnknown)
};

// A project with an objects header, a list of objects and one object that must
// be a data branch.
class TTestProject : public TSProject {
    S_CLASS(TTestProject)
public:
    // Written and read as the objects-header string, so it fills the H block.
    std::string Header = "objects header";
    std::vector<std::unique_ptr<TSObject>> Items;
    std::unique_ptr<TSObject> Tree;
    std::vector<std::string> Modules;
    // Filled by CheckModule with one name:size entry per module met on load.
    std::vector<std::string> Checked;
    // Holds FileName() as seen during WriteObjects.
    std::string SeenFileName;
    // Files the save must refuse to overwrite, passed on through CollectLayerFiles.
    std::vector<std::string> Layers;
    // When set, EndOperation throws after the base end has run.
    bool FailEnd = false;

    void CollectLayerFiles(std::vector<std::string>& Files) override
    {
        Files.insert(Files.end(), Layers.begin(), Layers.end());
    }
    std::int32_t EndOperation(std::int32_t Operation) override
    {
        // The base end runs first, so the throw comes after the project has finished its own end
        // of the operation.
        const std::int32_t answer = TSProject::EndOperation(Operation);
        if (FailEnd)
            throw EInvalidOperation("the end failed");
        return answer;
    }

    std::int32_t WriteObjectsHeader(TSObjectsStream* S) override { return WriteStreamString(S, Header); }
    std::int32_t ReadObjectsHeader(TSObjectsStream* S) override { return ReadStreamString(S, Header); }
    std::int32_t WriteObjects(TSObjectsStream* S) override
    {
        // After a save FileName() reads empty again, so this is the only point where the test can
        // see the name used.
        SeenFileName = FileName();
        // Layout: a 4-byte count, one record per item with nil items included, then the Tree
        // record. The total number of bytes written is returned.
        const auto count = static_cast<std::int32_t>(Items.size());
        S->Write(&count, 4);
        std::int32_t n = 4;
        for (const auto& item : Items)
            n += S->WriteObject(item.get());
        return n + S->WriteObject(Tree.get());
    }
    std::int32_t ReadObjects(TSObjectsStream* S) override
    {
        Items.clear();
        std::int32_t count = 0;
        S->Read(&count, 4);
        // A negative count is refused with EStreamError, a library error, which the corruption
        // tests rely on.
        if (count < 0)
            throw EStreamError("negative count");
        std::int32_t n = 4;
        for (std::int32_t i = 0; i < count; ++i) {
            TSObject* item = nullptr;
            n += S->ReadObject(item, nullptr);
            Items.emplace_back(item);
        }
        TSObject* tree = nullptr;
        // Naming the expected class makes a record of any other class, such as a TTestItem, fail
        // with Can't Load Object.
        n += S->ReadObject(tree, &TSDataBranch::ClassInfo);
        Tree.reset(tree);
        return n;
    }
    std::int32_t Link(TSObjectsStream* S) override
    {
        for (const auto& item : Items)
            if (item)
                item->Process(ocLink, reinterpret_cast<TSParam>(S));
        return static_cast<std::int32_t>(Items.size());
    }
    void CollectModules(TSDataBranch* List) override
    {
        // Base modules come first, then one branch per name in Modules, in order.
        TSProject::CollectModules(List);
        for (const std::string& name : Modules)
            List->AddChild(TSDataBranch::Create(name));
    }
    std::int32_t CheckModule(const std::string& Name, const void*, std::int32_t Size) override
    {
        // Returning 0 accepts the module. The round-trip test sees size 0 for each saved module.
        Checked.push_back(Name + ":" + std::to_string(Size));
        return 0;
    }
};

}  // namespace

// TTestItem is declared in the shared header, so its class record is defined outside the anonymous
// namespace. Each record gives the class name, the parent's record and a factory.
constinit const TSClassInfo TTestItem::ClassInfo{"TTestItem", &TSCustomChangeObject::ClassInfo,
                                                 &TSNewObject<TTestItem>};

namespace {

// The parent links form the ancestry that class matching walks when a file is loaded.
constinit const TSClassInfo TTestShortItem::ClassInfo{"TTestShortItem", &TTestItem::ClassInfo,
                                                      &TSNewObject<TTestShortItem>};
constinit const TSClassInfo TTestGreedyItem::ClassInfo{"TTestGreedyItem", &TTestItem::ClassInfo,
                                                       &TSNewObject<TTestGreedyItem>};
constinit const TSClassInfo TTestFailingItem::ClassInfo{"TTestFailingItem", &TTestItem::ClassInfo,
                                                        &TSNewObject<TTestFailingItem>};
constinit const TSClassInfo TTestOther::ClassInfo{"TTestOther", &TSCustomChangeObject::ClassInfo,
                                                  &TSNewObject<TTestOther>};
constinit const TSClassInfo TTestUnknown::ClassInfo{"TTestUnknown", &TTestItem::ClassInfo, &TSNewObject<TTestUnknown>};
constinit const TSClassInfo TTestProject::ClassInfo{"TTestProject", &TSProject::ClassInfo, &TSNewObject<TTestProject>};

template <class T>
std::unique_ptr<T> Make()
{
    // Created with a null owner, and the unique_ptr takes ownership of the result.
    return std::unique_ptr<T>(TSObject::Create<T>(nullptr));
}

template <class T>
std::unique_ptr<T> MakeItem(const std::string& Name, std::int32_t Value)
{
    auto item = Make<T>();
    item->SetName(Name);
    item->Value = Value;
    return item;
}

Bytes ReadAll(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& Path, const Bytes& Data)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// Overwrites 4 bytes in native order. At + 4 must not pass the end of Data.
void PutInt(Bytes& Data, std::size_t At, std::int32_t Value)
{
    std::memcpy(Data.data() + At, &Value, 4);
}

std::int32_t GetInt(const Bytes& Data, std::size_t At)
{
    std::int32_t value = 0;
    std::memcpy(&value, Data.data() + At, 4);
    return value;
}

void Append(Bytes& Out, const std::string& Text)
{
    Out.insert(Out.end(), Text.begin(), Text.end());
}

void AppendInt(Bytes& Out, std::int32_t Value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&Value);
    Out.insert(Out.end(), p, p + 4);
}

// Where the size fields of a project file lie, found by walking its frame.
struct FileMap {
    // Each field is the offset of a 4-byte size or count. PathLength is 16: 8 bytes of magic plus
    // the two version ints.
    std::size_t PathLength = 16, NameLength = 0, D = 0, DescriptionLength = 0, M = 0, K = 0, T = 0, RootChildren = 0,
                RootNameLength = 0, H = 0, O = 0;

    // For the 107-byte empty project: the path length 9 at 16 gives NameLength 29, name length 1
    // gives D 34, block 25 gives M 63, block 4 gives T 71, block 24 gives H 99, and H holds 0, so
    // O is 103 and the file ends at 107.
    explicit FileMap(const Bytes& F)
    {
        NameLength = PathLength + 4 + static_cast<std::size_t>(GetInt(F, PathLength));
        D = NameLength + 4 + static_cast<std::size_t>(GetInt(F, NameLength));
        // The description's own string length lies inside its block, right after the block size.
        DescriptionLength = D + 4;
        M = D + 4 + static_cast<std::size_t>(GetInt(F, D));
        K = M + 4;
        T = M + 4 + static_cast<std::size_t>(GetInt(F, M));
        RootChildren = T + 4;
        // The class table opens with the root's child count, identity and object count, so its
        // name length sits 16 bytes after T.
        RootNameLength = T + 16;
        H = T + 4 + static_cast<std::size_t>(GetInt(F, T));
        O = H + 4 + static_cast<std::size_t>(GetInt(F, H));
    }
};

class ProjectFile : public ::testing::Test {
protected:
    // Registers every test class except TTestUnknown before each test, and makes a fresh folder so
    // that Listing sees only this test's files.
    void SetUp() override
    {
        for (TSClass c : {&TSProject::ClassInfo, &TTestProject::ClassInfo, &TTestItem::ClassInfo,
                          &TTestShortItem::ClassInfo, &TTestGreedyItem::ClassInfo, &TTestFailingItem::ClassInfo,
                          &TTestOther::ClassInfo, &TSDataBranch::ClassInfo})
            RegisterRTDClass(c);
        std::string pattern = (fs::temp_directory_path() / "project-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Errors are ignored, so a failed cleanup does not fail the test. ReadOnlyFile restores
        // write permission before this runs, because its destructor ends the test body.
        fs::remove_all(m_dir, ec);
    }

    std::string PathOf(const std::string& Name) const { return m_dir + "/" + Name; }
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // Sorted, so that listings compare equal whatever order the directory returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    // One item holding a small tree, one nil record, and a branch: small, but
    // every kind of field is in it.
    std::unique_ptr<TTestProject> SmallProject()
    {
        auto project = Make<TTestProject>();
        project->SetName("Small");
        auto item = MakeItem<TTestItem>("item", 3);
        auto tree = Make<TSDataBranch>();
        tree->SetName("leaf");
        item->Child = std::move(tree);
        project->Items.push_back(std::move(item));
        project->Items.push_back(nullptr);
        project->Tree.reset(TSDataBranch::Create("tree"));
        return project;
    }

    // Loads the file at Path into a new project of the test class.
    std::unique_ptr<TTestProject> LoadFile(const std::string& Path)
    {
        auto project = Make<TTestProject>();
        project->LoadFromFileName(Path);
        return project;
    }

    std::string m_dir;
};

std::string ErrorOf(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const ELibraryError& e) {
        return e.what();
    }
    // The text returned when nothing is thrown, distinct from any library message.
    return "no error";
}

// The message for a malformed file. Tests compare it either exactly or as a prefix.
const std::string kFormat = "Invalid Halcyte Project file format";

// ---------------------------------------------------------------------------

TEST_F(ProjectFile, EmptyProjectIsExactly107Bytes)
{
    auto project = Make<TSProject>();
    project->SetName("P");
    TSProjectLayout layout;
    // 107 is the 99-byte header before the objects-header block, plus that block's 4-byte size and
    // the objects block's 4-byte size, both 0. D is a 4-byte length plus 21 characters, M is one
    // module count, and T is four ints plus the 8-letter root name.
    EXPECT_EQ(project->ComputeLayout(layout), 107);
    EXPECT_EQ(layout.HeaderSize, 99);
    EXPECT_EQ(layout.D, 25);
    EXPECT_EQ(layout.M, 4);
    EXPECT_EQ(layout.T, 24);
    EXPECT_EQ(layout.H, 0);
    EXPECT_EQ(layout.O, 0);

    const std::string path = PathOf("empty.hcp");
    project->SaveToFileName(path);
    Bytes expected;
    // g++ 12 takes the empty tail that insert moves behind the new bytes, when it
    // grows an empty vector, for a write past the new buffer.
    GCC_FALSE_WARNING_BEGIN("-Wstringop-overflow")
    expected.insert(expected.end(), kProjectMagic, kProjectMagic + 8);
    GCC_FALSE_WARNING_END
    AppendInt(expected, 1);
    AppendInt(expected, 0);
    AppendInt(expected, 9);
    Append(expected, "TSProject");
    AppendInt(expected, 1);
    Append(expected, "P");
    AppendInt(expected, 25);
    AppendInt(expected, 21);
    Append(expected, "This project is empty");
    AppendInt(expected, 4);
    AppendInt(expected, 0);  // no modules
    AppendInt(expected, 24);
    AppendInt(expected, 0);  // the root: no children,
    AppendInt(expected, 1);  // the first identity,
    AppendInt(expected, 0);  // no objects,
    AppendInt(expected, 8);
    Append(expected, "TSObject");
    AppendInt(expected, 0);  // H
    AppendInt(expected, 0);  // O
    ASSERT_EQ(expected.size(), 107u);
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(Listing(), std::vector<std::string>{"empty.hcp"});
    // The project does not keep the file name after a save.
    EXPECT_EQ(project->FileName(), "");

    // The factory reads only the class path and makes a new project of that class.
    // LoadFromFileName then fills it, overwriting the description set just before.
    auto loaded = std::unique_ptr<TSProject>(CreateProjectFromFile(path));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ClassType(), &TSProject::ClassInfo);
    loaded->SetDescription("something else");
    loaded->LoadFromFileName(path);
    EXPECT_EQ(loaded->Name(), "P");
    EXPECT_EQ(loaded->Description(), "This project is empty");
    EXPECT_EQ(loaded->VersionMajor(), 1);
    EXPECT_EQ(loaded->VersionMinor(), 0);
    EXPECT_EQ(loaded->ClassTree()->Name(), "TSObject");
    EXPECT_EQ(loaded->ClassTree()->Count(), 0);
}

TEST_F(ProjectFile, NestedObjectsAndReferencesRoundTrip)
{
    auto project = Make<TTestProject>();
    project->SetName("Scene");
    project->SetDescription("two items and a tree");
    project->Header = "header text";
    project->Modules = {"libfirst.so", "libsecond.so"};

    auto first = MakeItem<TTestItem>("first", 7);
    auto second = MakeItem<TTestItem>("second", 8);
    auto third = MakeItem<TTestItem>("third", 10);
    auto unknownChild = MakeItem<TTestUnknown>("unknown child", 5);
    auto unknownTop = MakeItem<TTestUnknown>("unknown top", 9);
    third->Peer = unknownChild.get();  // links to nil: its class is not known on loading
    auto leaves = std::unique_ptr<TSDataBranch>(TSDataBranch::Create("leaves", 42, true));
    leaves->AddChild(TSDataBranch::Create("a"));
    leaves->AddChild(TSDataBranch::Create("b", 7));
    leaves->GetChild(0)->AddChild(TSDataBranch::Create("a1"));
    leaves->SetTag(-3);
    third->Child = std::move(leaves);
    // first and second point at each other, so linking must resolve a reference to a record that
    // comes later in the file.
    first->Peer = second.get();
    second->Peer = first.get();
    first->Child = std::move(unknownChild);
    second->Child = std::move(third);
    project->Items.push_back(std::move(first));
    project->Items.push_back(nullptr);
    project->Items.push_back(std::move(unknownTop));
    project->Items.push_back(std::move(second));
    project->Tree.reset(TSDataBranch::Create("tree"));
    static_cast<TSDataBranch*>(project->Tree.get())->AddChild(TSDataBranch::Create("branch"));

    const std::string path = PathOf("scene.hcp");
    project->SaveToFileName(path);
    // The name seen during the save is the canonical form of the path.
    EXPECT_EQ(project->SeenFileName, fs::canonical(path).string());
    // The class-usage tree counts the objects of every class with those below it.
    TSDataBranch* tree = project->ClassTree();
    // 11 objects: five TTestItem-derived ones (first, second, third and the two TTestUnknown) and
    // six branches (leaves, a, b, a1, tree, branch). The project itself is not counted.
    EXPECT_EQ(tree->Tag(), 11);
    TSDataBranch* items = tree->FindPath("TSCustomChangeObject/TTestItem", false, '/');
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->Tag(), 5);
    EXPECT_EQ(items->FindChildByName("TTestUnknown", true)->Tag(), 2);
    EXPECT_EQ(tree->FindPath("TSBranch/TSDataBranch", false, '/')->Tag(), 6);

    auto loaded = std::unique_ptr<TSProject>(CreateProjectFromFile(path));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->ClassType(), &TTestProject::ClassInfo);
    auto* copy = static_cast<TTestProject*>(loaded.get());
    copy->LoadFromFileName(path);

    EXPECT_EQ(copy->Name(), "Scene");
    EXPECT_EQ(copy->Description(), "two items and a tree");
    EXPECT_EQ(copy->Header, "header text");
    // CheckModule was called once per saved module, in order, each time with size 0.
    EXPECT_EQ(copy->Checked, (std::vector<std::string>{"libfirst.so:0", "libsecond.so:0"}));
    EXPECT_EQ(copy->ModuleList()->Count(), 2);
    ASSERT_EQ(copy->Items.size(), 4u);
    auto* a = dynamic_cast<TTestItem*>(copy->Items[0].get());
    auto* b = dynamic_cast<TTestItem*>(copy->Items[3].get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(copy->Items[1], nullptr);  // the nil record
    EXPECT_EQ(copy->Items[2], nullptr);  // the unknown class, skipped
    EXPECT_EQ(a->Name(), "first");
    EXPECT_EQ(a->Value, 7);
    EXPECT_EQ(a->Child, nullptr);  // skipped inside its holder's record
    EXPECT_EQ(a->Peer, b);
    EXPECT_EQ(b->Value, 8);
    EXPECT_EQ(b->Peer, a);
    auto* c = dynamic_cast<TTestItem*>(b->Child.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name(), "third");
    EXPECT_EQ(c->Value, 10);
    EXPECT_EQ(c->Peer, nullptr);
    auto* leavesCopy = dynamic_cast<TSDataBranch*>(c->Child.get());
    ASSERT_NE(leavesCopy, nullptr);
    EXPECT_EQ(leavesCopy->Name(), "leaves");
    EXPECT_EQ(leavesCopy->Data(), TSNodeData(42));
    EXPECT_EQ(leavesCopy->Tag(), -3);
    EXPECT_TRUE(leavesCopy->Expanded());
    ASSERT_EQ(leavesCopy->Count(), 2);
    auto* leafA = dynamic_cast<TSDataBranch*>(leavesCopy->GetChild(0));
    ASSERT_NE(leafA, nullptr);
    EXPECT_EQ(leafA->Name(), "a");
    ASSERT_EQ(leafA->Count(), 1);
    EXPECT_EQ(static_cast<TSDataBranch*>(leafA->GetChild(0))->Name(), "a1");
    EXPECT_EQ(static_cast<TSDataBranch*>(leavesCopy->GetChild(1))->Data(), TSNodeData(7));
    auto* treeCopy = dynamic_cast<TSDataBranch*>(copy->Tree.get());
    ASSERT_NE(treeCopy, nullptr);
    EXPECT_EQ(treeCopy->Count(), 1);
    // The saved class table, and a map that knows every registered class of it.
    EXPECT_EQ(copy->ClassTree()->Tag(), 11);
    // The class map begins with the root class.
    EXPECT_EQ(copy->ClassMap().front().Class, &TSObject::ClassInfo);
    EXPECT_EQ(copy->FileName(), "");

    // Saving the loaded copy writes the same objects again.
    const std::string again = PathOf("again.hcp");
    copy->SaveToFileName(again);
    auto third2 = Make<TTestProject>();
    third2->LoadFromFileName(again);
    ASSERT_EQ(third2->Items.size(), 4u);
    // The peer link survives a second save and load, and still points at the fourth item.
    EXPECT_EQ(static_cast<TTestItem*>(third2->Items[0].get())->Peer, third2->Items[3].get());
}

TEST_F(ProjectFile, NilRecordIsTwelveZeroBytes)
{
    auto project = Make<TTestProject>();
    project->Header.clear();
    project->Items.push_back(nullptr);
    const std::string path = PathOf("nil.hcp");
    project->SaveToFileName(path);
    const Bytes file = ReadAll(path);
    const FileMap map(file);
    // The objects block holds the 4-byte item count, a nil item record and a nil Tree record of 12
    // bytes each: 28 bytes in all.
    ASSERT_EQ(GetInt(file, map.O), 4 + 12 + 12);
    const Bytes objects(file.begin() + static_cast<std::ptrdiff_t>(map.O) + 4, file.end());
    Bytes expected(28, 0);
    // Only the low byte of the count, 1, is non-zero.
    expected[0] = 1;
    EXPECT_EQ(objects, expected);

    auto loaded = LoadFile(path);
    ASSERT_EQ(loaded->Items.size(), 1u);
    EXPECT_EQ(loaded->Items[0], nullptr);
    // A nil Tree record loads as null even though a TSDataBranch was expected.
    EXPECT_EQ(loaded->Tree, nullptr);

    // A stream with no file: identity 0 finds nothing, and writing a nil object puts out exactly
    // 12 bytes and moves the position by 12.
    TSProjectStream stream(loaded.get(), nullptr);
    EXPECT_EQ(stream.FindObject(0, nullptr), nullptr);
    EXPECT_EQ(stream.WriteObject(nullptr), 12);
    EXPECT_EQ(stream.GetPosition(), 12);
}

TEST_F(ProjectFile, ClassesAreMatchedByNameIgnoringCase)
{
    auto project = SmallProject();
    const std::string path = PathOf("case.hcp");
    project->SaveToFileName(path);
    Bytes file = ReadAll(path);
    const FileMap map(file);
    // Each call starts from the original bytes, so renames do not build on each other. The search
    // starts at the class table, so the class path at the start is left alone. Replacements keep
    // the same length, so no size field changes.
    auto rename = [&](const std::string& From, const std::string& To) {
        Bytes changed = file;
        const auto at =
            std::search(changed.begin() + static_cast<std::ptrdiff_t>(map.T), changed.end(), From.begin(), From.end());
        EXPECT_NE(at, changed.end()) << From;
        std::copy(To.begin(), To.end(), at);
        WriteAll(path, changed);
    };

    rename("TTestItem", "ttestITEM");
    auto loaded = LoadFile(path);
    ASSERT_EQ(loaded->Items.size(), 2u);
    EXPECT_NE(dynamic_cast<TTestItem*>(loaded->Items[0].get()), nullptr);

    // A class is known only when each ancestor below TSObject matches too.
    rename("TSCustomChangeObject", "TSCustomChangeObjecX");
    // With an ancestor renamed, the item's class is unknown and its record loads as nil. The tree,
    // whose ancestry does not pass through that class, still loads.
    loaded = LoadFile(path);
    ASSERT_EQ(loaded->Items.size(), 2u);
    EXPECT_EQ(loaded->Items[0], nullptr);
    ASSERT_NE(loaded->Tree, nullptr);
}

TEST_F(ProjectFile, ObjectErrorsNameTheirClasses)
{
    struct Case {
        const char* what;
        std::function<void(TTestProject&)> arrange;
        std::string error;
    };
    // Each case writes a file without error that then fails on load. The fragment to find gives
    // the project class path, the project name, or the class that failed.
    const Case cases[] = {
        {
            "a load that reads 4 bytes fewer",
            [](TTestProject& p) { p.Items.push_back(MakeItem<TTestShortItem>("short", 1)); },
            "TSProject.TTestProject\n\rShort\n\rObject [",
        },
        {"a record of the wrong class", [](TTestProject& p) { p.Tree = MakeItem<TTestItem>("not a branch", 1); },
         "Can't Load Object \n\r \"TTestItem\" As \"TSDataBranch\""},
        {"a reference to an object of the wrong class",
         [](TTestProject& p) {
             auto other = Make<TTestOther>();
             auto item = MakeItem<TTestItem>("linked", 1);
             item->Peer = other.get();
             p.Items.push_back(std::move(other));
             p.Items.push_back(std::move(item));
         },
         "( Type - TTestOther )\n\rCan't Link As \"TTestItem\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = Make<TTestProject>();
        project->SetName("Short");
        c.arrange(*project);
        const std::string path = PathOf("errors.hcp");
        project->SaveToFileName(path);
        // The loaded project is dropped; only the error text matters.
        const std::string error = ErrorOf([&] { LoadFile(path); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The control-sum text ends with the class and the reason.
    auto project = Make<TTestProject>();
    project->Items.push_back(MakeItem<TTestShortItem>("short", 1));
    project->SaveToFileName(PathOf("short.hcp"));
    const std::string error = ErrorOf([&] { LoadFile(PathOf("short.hcp")); });
    EXPECT_NE(error.find("( Type - TTestShortItem )\n\rInvalid control sum"), std::string::npos) << error;
}

TEST_F(ProjectFile, EveryTruncationFailsCleanly)
{
    const std::string path = PathOf("small.hcp");
    SmallProject()->SaveToFileName(path);
    const Bytes file = ReadAll(path);
    ASSERT_GT(file.size(), 107u);
    // The intact file loads, so each failure below comes from the cut alone.
    ASSERT_NO_THROW(LoadFile(path));
    const std::string cut = PathOf("cut.hcp");
    // Every prefix, from empty up to one byte short, must raise EStreamError.
    for (std::size_t size = 0; size < file.size(); ++size) {
        SCOPED_TRACE(size);
        WriteAll(cut, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_THROW(LoadFile(cut), EStreamError);
        // The factory reads only as far as the class path, so it is checked only on prefixes that
        // end before the name-length field.
        if (size < FileMap(file).NameLength) {
            EXPECT_THROW(std::unique_ptr<TSProject>(CreateProjectFromFile(cut)), EStreamError);
        }
    }
}

TEST_F(ProjectFile, CorruptedSizesAndCountsAreRefused)
{
    const std::string path = PathOf("small.hcp");
    {
        auto project = SmallProject();
        // A module is saved so that the module count and record fields exist to corrupt.
        project->Modules = {"libmodule.so"};
        project->SaveToFileName(path);
    }
    const Bytes file = ReadAll(path);
    const FileMap map(file);
    // The first record's size field: past the objects block size and the item count, then 8 bytes
    // of class and identity.
    const std::size_t firstRecordSize = map.O + 4 + 4 + 8;

    struct Case {
        const char* field;
        std::size_t at;
        std::int32_t value;
        std::string error;
    };
    const std::string badString = "Invalid String Size";
    // One value goes into one field, and the error must start with the given text. String lengths
    // out of range give Invalid String Size; every other inconsistency, such as a module count of
    // 2 with one module saved, gives the format message.
    const Case cases[] = {
        {"class path length", map.PathLength, -1, badString},
        {"class path length", map.PathLength, 1 << 20, badString},
        {"name length", map.NameLength, 60000, kFormat},
        {"description block", map.D, -1, kFormat},
        {"description block", map.D, 0x7FFFFFFF, kFormat},
        {"description longer than its block", map.DescriptionLength, 1000, badString},
        {"module block", map.M, -1, kFormat},
        {"module block", map.M, 3, kFormat},
        {"module count", map.K, 4096, kFormat},
        {"module count", map.K, -1, kFormat},
        {"module count", map.K, 2, kFormat},
        {"module record size", map.K + 4, -1, kFormat},
        {"module record size", map.K + 4, 3, badString},
        {"module record size", map.K + 4, 100000, kFormat},
        {"class table", map.T, -1, kFormat},
        {"class table", map.T, 8, kFormat},
        {"class child count", map.RootChildren, -1, kFormat},
        {"class child count", map.RootChildren, 0x7FFFFFFF, kFormat},
        {"class name length", map.RootNameLength, -1, kFormat},
        {"class name length", map.RootNameLength, 0x7FFFFFFF, kFormat},
        {"objects header block", map.H, -1, kFormat},
        {"objects header block", map.H, 0x7FFFFFFF, kFormat},
        {"objects header block", map.H, 0, kFormat},
        {"objects block", map.O, -1, kFormat},
        {"objects block", map.O, 8, kFormat},
        {"object count", map.O + 4, 0x7FFFFFFF, kFormat},
        {"object record size", firstRecordSize, -1, kFormat},
        {"object record size", firstRecordSize, 0x7FFFFFF0, kFormat},
        {"object record size", firstRecordSize, 4, kFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        Bytes bad = file;
        PutInt(bad, c.at, c.value);
        WriteAll(PathOf("bad.hcp"), bad);
        EXPECT_EQ(ErrorOf([&] { LoadFile(PathOf("bad.hcp")); }).substr(0, c.error.size()), c.error);
    }

    // Any int32 anywhere replaced by a hostile value loads or fails with an error
    // of the library, and nothing else.
    for (std::size_t at = 0; at + 4 <= file.size(); ++at)
        for (const std::int32_t value : {-1, 0, 0x7FFFFFFF, static_cast<std::int32_t>(file.size())}) {
            Bytes bad = file;
            PutInt(bad, at, value);
            WriteAll(PathOf("bad.hcp"), bad);
            try {
                // Loading may succeed. Only an exception that is not an ELibraryError counts as a
                // failure.
                LoadFile(PathOf("bad.hcp"));
            } catch (const ELibraryError&) {
            } catch (...) {
                ADD_FAILURE() << "offset " << at << " value " << value;
            }
        }
}

TEST_F(ProjectFile, NestingIsBoundedBothWays)
{
    // Builds a straight line of Depth branches, each the only child of the one before.
    auto chain = [](int Depth) {
        std::unique_ptr<TSDataBranch> top(TSDataBranch::Create("0"));
        TSDataBranch* last = top.get();
        for (int i = 1; i < Depth; ++i) {
            TSDataBranch* next = TSDataBranch::Create(std::to_string(i));
            last->AddChild(next);
            last = next;
        }
        return top;
    };
    const std::string path = PathOf("deep.hcp");
    auto project = Make<TTestProject>();
    // A chain exactly MaxNesting deep saves and loads. One level more is refused at save time with
    // this exact text.
    project->Tree = chain(TSProjectStream::MaxNesting);
    project->SaveToFileName(path);
    EXPECT_NE(LoadFile(path)->Tree, nullptr);
    project->Tree = chain(TSProjectStream::MaxNesting + 1);
    EXPECT_EQ(ErrorOf([&] { project->SaveToFileName(path); }), "Objects nested too deep");

    // A file nested deeper than any save writes is refused, not followed down.
    Bytes file = ReadAll(path);
    const FileMap map(file);
    const std::string name = "TSDataBranch";
    const auto at =
        std::search(file.begin() + static_cast<std::ptrdiff_t>(map.T), file.end(), name.begin(), name.end());
    ASSERT_NE(at, file.end());
    // The int32 twelve bytes before the class name in the table is used as the class reference of
    // every crafted record.
    const std::int32_t branchClass = GetInt(file, static_cast<std::size_t>(at - file.begin()) - 12);
    // Each record holds the next: all headers first, then all tails.
    auto records = [&](int Depth) {
        std::vector<std::int32_t> sizes(static_cast<std::size_t>(Depth));
        std::int32_t inner = 0;
        for (int level = Depth - 1; level >= 0; --level) {
            // A size excludes the record's own 12-byte class, identity and size header. It covers
            // the child count (4), the child's header and size if there is a child, the name
            // length (4) and 12 bytes of data. The innermost record is 4 + 4 + 12 = 20; one level
            // up is 4 + 12 + 20 + 4 + 12 = 52.
            sizes[static_cast<std::size_t>(level)] = 4 + (inner ? 12 + inner : 0) + 4 + 12;
            inner = sizes[static_cast<std::size_t>(level)];
        }
        Bytes out;
        for (int level = 0; level < Depth; ++level) {
            AppendInt(out, branchClass);
            // Identities 1, 2, 3 and so on keep every record distinct.
            AppendInt(out, level + 1);
            AppendInt(out, sizes[static_cast<std::size_t>(level)]);
            AppendInt(out, level + 1 < Depth ? 1 : 0);
        }
        for (int level = 0; level < Depth; ++level) {
            AppendInt(out, 0);               // name
            out.resize(out.size() + 12, 0);  // data, tag, expanded
        }
        return out;
    };
    // 20000 is far past the limit and must be refused with the format error rather than followed.
    for (const int depth : {TSProjectStream::MaxNesting, TSProjectStream::MaxNesting + 1, 20000}) {
        SCOPED_TRACE(depth);
        Bytes objects;
        AppendInt(objects, 0);  // no items
        const Bytes tree = records(depth);
        objects.insert(objects.end(), tree.begin(), tree.end());
        // Keeps the file up to the objects block, then writes the new block size and its contents.
        Bytes crafted(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(map.O));
        AppendInt(crafted, static_cast<std::int32_t>(objects.size()));
        crafted.insert(crafted.end(), objects.begin(), objects.end());
        WriteAll(path, crafted);
        if (depth == TSProjectStream::MaxNesting)
            EXPECT_NE(LoadFile(path)->Tree, nullptr);
        else
            EXPECT_EQ(ErrorOf([&] { LoadFile(path); }), kFormat);
    }
}

TEST_F(ProjectFile, WrongMagicIsRefused)
{
    const std::string path = PathOf("magic.hcp");
    Make<TSProject>()->SaveToFileName(path);
    const Bytes file = ReadAll(path);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        Bytes bad = file;
        // Flipping 0x20 changes one magic byte at a time. Both the full load and the factory must
        // give exactly the format message.
        bad[i] ^= 0x20;
        WriteAll(path, bad);
        EXPECT_EQ(ErrorOf([&] { LoadFile(path); }), kFormat);
        EXPECT_EQ(ErrorOf([&] { delete CreateProjectFromFile(path); }), kFormat);
    }
}

TEST_F(ProjectFile, FactoryResolvesTheClassPath)
{
    // A missing file gives the OS error text at the start of the message.
    EXPECT_EQ(ErrorOf([&] { delete CreateProjectFromFile(PathOf("missing.hcp")); }).find("No such file"), 0u);
    const std::string path = PathOf("class.hcp");
    Make<TSProject>()->SaveToFileName(path);
    const Bytes file = ReadAll(path);
    // Paths are dotted chains from TSProject, compared without case. A path resolves to its
    // deepest registered project class, so an unknown last part is ignored, while an unknown
    // middle part stops at the class before it. A path that does not start with exactly TSProject,
    // or that ends in a dot, is refused.
    const struct {
        const char* path;
        TSClass expected;  // nullptr: refused
    } cases[] = {
        {"TSProject", &TSProject::ClassInfo},
        {"tsproject", &TSProject::ClassInfo},
        {"TSProject.TTestProject", &TTestProject::ClassInfo},
        {"TSPROJECT.ttestproject", &TTestProject::ClassInfo},
        {"TSProject.TTestProject.TNotRegistered", &TTestProject::ClassInfo},
        {"TSProject.TNotRegistered.TTestProject", &TSProject::ClassInfo},
        {"TSProjectX", nullptr},
        {"TSProject.", nullptr},
        {"TSProjec", nullptr},
        {"XSProject", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ResolveProjectClass(c.path), c.expected);
        const std::string text = c.path;
        // Rebuilds the file with the new path: the 16 bytes before it, its length and text, then
        // everything after the original 4-byte length and the 9 letters of TSProject.
        Bytes changed(file.begin(), file.begin() + 16);
        AppendInt(changed, static_cast<std::int32_t>(text.size()));
        Append(changed, text);
        changed.insert(changed.end(), file.begin() + 16 + 4 + 9, file.end());
        WriteAll(path, changed);
        if (c.expected == nullptr) {
            EXPECT_EQ(ErrorOf([&] { delete CreateProjectFromFile(path); }), kFormat);
        } else {
            std::unique_ptr<TSProject> made(CreateProjectFromFile(path));
            EXPECT_EQ(made->ClassType(), c.expected);
            // A new project's name starts with its class name, which shows that nothing was loaded
            // into it.
            EXPECT_EQ(made->Name().find(c.expected->Name), 0u);  // new, nothing loaded
        }
    }
    // Only classes below TSProject are looked for.
    EXPECT_EQ(ResolveProjectClass("TSProject.TTestItem"), &TSProject::ClassInfo);

    std::string text;
    ProjectClassPath(&TTestProject::ClassInfo, text);
    EXPECT_EQ(text, "TSProject.TTestProject");
    // The text is overwritten with an empty path for a class outside the project hierarchy.
    ProjectClassPath(&TTestItem::ClassInfo, text);
    EXPECT_EQ(text, "");
}

TEST_F(ProjectFile, FailedSaveLeavesTheOldFile)
{
    const std::string path = PathOf("keep.hcp");
    SmallProject()->SaveToFileName(path);
    const Bytes before = ReadAll(path);

    struct Case {
        const char* what;
        std::function<void(TTestProject&)> arrange;
    };
    const Case cases[] = {
        {"an object that writes more than it measured",
         [](TTestProject& p) { p.Items.push_back(MakeItem<TTestGreedyItem>("greedy", 1)); }},
        {"an object whose save fails",
         [](TTestProject& p) { p.Items.push_back(MakeItem<TTestFailingItem>("failing", 1)); }},
        {"a project inside the project", [](TTestProject& p) { p.Items.push_back(Make<TTestProject>()); }},
        {"an object busy in a change",
         [](TTestProject& p) {
             auto item = MakeItem<TTestItem>("busy", 1);
             item->BeginChange();
             p.Items.push_back(std::move(item));
         }},
        {"an end of the operation that fails", [](TTestProject& p) { p.FailEnd = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = Make<TTestProject>();
        c.arrange(*project);
        // Each failure keeps the old file byte for byte, leaves nothing beside it, sets no file
        // name and clears the saving flag.
        EXPECT_THROW(project->SaveToFileName(path), ELibraryError);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(Listing(), std::vector<std::string>{"keep.hcp"});
        EXPECT_EQ(project->FileName(), "");
        EXPECT_EQ(project->Flags() & ofSaving, 0u);
        // Nothing at all is left where no file was.
        auto another = Make<TTestProject>();
        c.arrange(*another);
        // With no old file, a failed save creates nothing at the new path.
        EXPECT_THROW(another->SaveToFileName(PathOf("new.hcp")), ELibraryError);
        EXPECT_EQ(Listing(), std::vector<std::string>{"keep.hcp"});
    }
    // A missing folder gives the OS error.
    EXPECT_THROW(Make<TSProject>()->SaveToFileName(PathOf("no/such/folder.hcp")), EOSError);
}

TEST_F(ProjectFile, ASaveOverALayerFileIsRefusedByAnyName)
{
    const std::string layer = PathOf("layer.rdp");
    std::ofstream(layer, std::ios::binary) << "layer bytes";
    ASSERT_EQ(::symlink(layer.c_str(), PathOf("symbolic.rdp").c_str()), 0);
    ASSERT_EQ(::link(layer.c_str(), PathOf("hard.rdp").c_str()), 0);
    // Taken before any save, so each refused save can be shown to add nothing.
    const std::vector<std::string> listing = Listing();
    const fs::path back = fs::current_path();
    fs::current_path(m_dir);
    for (const std::string& spelling : {layer, std::string("./layer.rdp"), PathOf("symbolic.rdp"), PathOf("hard.rdp")}) {
        SCOPED_TRACE(spelling);
        auto project = SmallProject();
        project->Layers = {layer};
        const std::string error = ErrorOf([&] { project->SaveToFileName(spelling); });
        // The message names the spelling that was passed, whichever form reached the layer file.
        EXPECT_NE(error.find(spelling), std::string::npos) << error;
        EXPECT_EQ(ReadAll(layer), (Bytes{'l', 'a', 'y', 'e', 'r', ' ', 'b', 'y', 't', 'e', 's'}));
        EXPECT_EQ(Listing(), listing);
        EXPECT_EQ(project->Flags() & ofSaving, 0u);
    }
    // Another file beside it is written.
    auto project = SmallProject();
    project->Layers = {layer};
    // A save whose target is not the layer file goes through, even with the layer listed.
    EXPECT_NO_THROW(project->SaveToFileName("./other.hcp"));
    fs::current_path(back);
    EXPECT_TRUE(fs::exists(PathOf("other.hcp")));
}

// Makes a file unwritable even for the superuser when the file system allows.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& Path) : m_path(Path)
    {
        ::chmod(Path.c_str(), 0444);
        // chmod comes first. The immutable flag needs more privilege, and m_immutable records
        // whether it was set.
        m_immutable = SetFlag(true);
    }
    ~ReadOnlyFile()
    {
        // Only a flag this object set is cleared. Write permission is restored so the fixture's
        // cleanup can delete the file.
        if (m_immutable)
            SetFlag(false);
        ::chmod(m_path.c_str(), 0644);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    // Whether writing is refused to this process: a file without any write
    // permission is replaced by no one, the superuser included.
    bool Effective() const
    {
        struct stat st {};
        // True when this process cannot write the file, or when the mode has no write bit at all.
        return ::access(m_path.c_str(), W_OK) != 0 || (::stat(m_path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0);
    }

private:
    bool SetFlag(bool On)
    {
        // Returns false if the file cannot be opened or either ioctl fails.
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Only the immutable bit changes, so any other attributes of the file are kept.
        flags = On ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::string m_path;
    bool m_immutable = false;
};

TEST_F(ProjectFile, ReadOnlyProjectLoadsAndIsNotReplaced)
{
    const std::string path = PathOf("readonly.hcp");
    SmallProject()->SaveToFileName(path);
    const Bytes before = ReadAll(path);
    ReadOnlyFile readOnly(path);
    // The test is skipped when neither step keeps this user from writing.
    if (!readOnly.Effective())
        GTEST_SKIP() << "no way to make a file read-only for this user here";

    auto loaded = LoadFile(path);
    ASSERT_EQ(loaded->Items.size(), 2u);
    EXPECT_NE(loaded->Items[0], nullptr);

    // Saving over the file fails with the OS error, and no temporary file is left beside it.
    EXPECT_THROW(loaded->SaveToFileName(path), EOSError);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(Listing(), std::vector<std::string>{"readonly.hcp"});

    // The view of a loading stream is never written.
    TSProjectStream stream(loaded.get(), nullptr);
    std::int32_t size = 0;
    // pmOpen reports the whole file size, which matches the saved bytes.
    stream.Open(path, pmOpen, size);
    EXPECT_EQ(size, static_cast<std::int32_t>(before.size()));
    const std::int32_t value = 0;
    EXPECT_THROW(stream.Write(&value, 4), EInvalidOperation);
}

TEST_F(ProjectFile, SaveThroughALinkReplacesItsTargetAndKeepsItsMode)
{
    ASSERT_EQ(::mkdir(PathOf("data").c_str(), 0755), 0);
    const std::string real = PathOf("data/real.hcp");
    SmallProject()->SaveToFileName(real);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // The link target is relative, resolved from the folder the link is in.
    ASSERT_EQ(::symlink("data/real.hcp", PathOf("link.hcp").c_str()), 0);
    auto project = SmallProject();
    project->SetName("Renamed");
    project->SaveToFileName(PathOf("link.hcp"));

    struct stat st {};
    ASSERT_EQ(::lstat(PathOf("link.hcp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The save replaced the target's contents but kept its 0640 mode, and the link is still a
    // link.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(LoadFile(PathOf("link.hcp"))->Name(), "Renamed");
    // No extra file in either folder: data holds only real.hcp.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"data", "link.hcp"}));
    EXPECT_EQ(fs::directory_iterator(PathOf("data"))->path().filename(), "real.hcp");
}

TEST_F(ProjectFile, SaveAndLoadRunAsJobsInPlace)
{
    // Collects each thread message and asks the thread to stop when a message equals cancelAt,
    // which starts empty.
    struct Messages {
        TSThread* thread = nullptr;
        std::vector<std::string> seen;
        std::string cancelAt;
        void On(TObject*, std::int32_t Code, TSParam)
        {
            if (Code != ecThreadMessage)
                return;
            seen.push_back(thread->Message());
            if (seen.back() == cancelAt)
                thread->RequestTerminate();
        }
    };
    auto thread = Make<TSThread>();
    Messages messages;
    messages.thread = thread.get();
    thread->Events.Add(TSEventHandler::Of<&Messages::On>(&messages));
    // Wraps the path text as the job's parameter data.
    auto params = [](const std::string& Text) {
        auto p = std::make_unique<TSThreadParams>();
        p->SetData(Text.data(), static_cast<std::int32_t>(Text.size()));
        return p;
    };

    auto project = SmallProject();
    const std::string path = PathOf("job.hcp");
    // The job runs in place and returns true on success. The messages give the stages of a save,
    // in order.
    ASSERT_TRUE(thread->RunSynchronously(params(path), TSThreadJob::Of<&TSProject::SaveToFile>(project.get())));
    EXPECT_EQ(thread->State(), tsDone);
    EXPECT_EQ(messages.seen, (std::vector<std::string>{"Starting Save Project ...", "Save Project Preparation ...",
                                                       "Save Project Header ...", "Save Project Objects Header ...",
                                                       "Save Project Objects ...", "Finishing Save Project ..."}));
    const Bytes saved = ReadAll(path);

    auto copy = Make<TTestProject>();
    messages.seen.clear();
    ASSERT_TRUE(thread->RunSynchronously(params(path), TSThreadJob::Of<&TSProject::LoadFromFile>(copy.get())));
    EXPECT_EQ(thread->State(), tsDone);
    EXPECT_EQ(messages.seen, (std::vector<std::string>{"Starting Load Project ...", "Load Project Header ...",
                                                       "Load Project Objects Header ...", "Load Project Objects ...",
                                                       "Finishing Load Project ..."}));
    EXPECT_EQ(copy->Items.size(), 2u);
    EXPECT_GT(thread->Progress(), 0);

    // Cancelled half-way, a save leaves the file as it was.
    project->Items.push_back(MakeItem<TTestItem>("more", 2));
    messages.cancelAt = "Save Project Objects ...";
    // The stop request arrives at the objects stage, and the state becomes tsAborted.
    thread->RunSynchronously(params(path), TSThreadJob::Of<&TSProject::SaveToFile>(project.get()));
    EXPECT_EQ(thread->State(), tsAborted);
    EXPECT_EQ(ReadAll(path), saved);
    EXPECT_EQ(Listing(), std::vector<std::string>{"job.hcp"});

    // A failing load is reported through the state.
    messages.cancelAt.clear();
    // Loading a missing file ends in tsFailed; the error is not thrown to the caller.
    thread->RunSynchronously(params(PathOf("missing.hcp")), TSThreadJob::Of<&TSProject::LoadFromFile>(copy.get()));
    EXPECT_EQ(thread->State(), tsFailed);
    // thread was declared before messages and is destroyed after it, so the handler is removed to
    // stop it pointing at a gone object.
    thread->Events.Remove(TSEventHandler::Of<&Messages::On>(&messages));
}

TEST_F(ProjectFile, ProjectsAreListedAndFindTheirObjects)
{
    TSObjectsList* list = GlobalProjectsList();
    ASSERT_NE(list, nullptr);
    auto project = Make<TSProject>();
    // Creating a project adds it to the global list, and destroying it removes it. raw is kept
    // only to look the project up after reset.
    EXPECT_GE(list->IndexOf(project.get()), 0);
    auto item = Make<TTestItem>();
    // A plain project holds nothing.
    EXPECT_EQ(FindProjectOfObject(item.get()), nullptr);
    EXPECT_EQ(FindProjectOfObject(nullptr), nullptr);
    TSProject* raw = project.get();
    project.reset();
    EXPECT_EQ(list->IndexOf(raw), -1);
}

}  // namespace
