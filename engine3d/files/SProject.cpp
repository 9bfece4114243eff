/*
 * Saves and loads a project as a single file: a header (magic, version, class path, name, then
 * description, module and class-table blocks), followed by the objects-header block and the
 * objects block, each preceded by its size. Saving first measures every block in a counting run
 * (ComputeLayout). It then writes into a stream opened at exactly that total, checks that each
 * block matches its measured size, and commits only after the operation ends without error.
 * Loading reads the header blocks, rebuilds the module list and the saved class tree, maps saved
 * class ids to registered classes, and reads each object block confined to its declared size.
 * Every project joins a global list, which is used to gather layer files and to find the project
 * that holds an object.
 */
#include "engine3d/files/SProject.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/files/SProjectStream.h"
#include "engine3d/model/GeneralProc.h"
#include "engine3d/model/PlatformCall.h"

#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"
#include "platform/files/ReplacingFile.h"
#include "platform/resources/StringTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using projectfile::kMaxFileSize;
using projectfile::Substitute;
using projectfile::ThrowCutShort;
using projectfile::ThrowFormat;
using projectfile::ThrowLayout;

namespace projectfile {

// The single error for any damaged or inconsistent project file; the string table message carries
// no detail.
[[noreturn]] void ThrowFormat()
{
    throw EStreamError(EngineString(sInvalidProjectFormat));
}

// Adds where the file ended: for a file of 100 bytes the detail reads "was cut short at byte 100".
[[noreturn]] void ThrowCutShort(std::int64_t FileSize)
{
    throw EStreamError(EngineString(sInvalidProjectFormat), "was cut short at byte " + std::to_string(FileSize));
}

[[noreturn]] void ThrowLayout(unsigned Id)
{
    throw EInvalidOperation(EngineString(Id));
}

// Replaces only the first "%s": "Can't Link As \"%s\"" with X gives Can't Link As "X". Text
// without "%s" comes back unchanged.
std::string Substitute(std::string Text, const std::string& Value)
{
    const auto at = Text.find("%s");
    if (at != std::string::npos)
        Text.replace(at, 2, Value);
    return Text;
}

}  // namespace projectfile

namespace {

// Registered under the engine module at initialization and removed at finalization; each id must
// match the ones passed to EngineString.
const plat::StringEntry kStrings[] = {
    {sInvalidProjectFormat, "Invalid Halcyte Project file format"},
    {sCantLoadObject, "Can't Load Object "},
    {sCantLinkAs, "Can't Link As \"%s\""},
    {sInvalidControlSum, "Invalid control sum"},
    {sLayoutExceeded, "Project data differ from their measured size"},
    {sProjectTooLarge, "Project too large for its file"},
    {sNestedTooDeep, "Objects nested too deep"},
    {sNoLayout, "Project file layout not computed"},
    {sStartingSave, "Starting Save Project ..."},
    {sSavePreparation, "Save Project Preparation ..."},
    {sSaveHeader, "Save Project Header ..."},
    {sSaveObjectsHeader, "Save Project Objects Header ..."},
    {sSaveObjects, "Save Project Objects ..."},
    {sFinishingSave, "Finishing Save Project ..."},
    {sStartingLoad, "Starting Load Project ..."},
    {sLoadHeader, "Load Project Header ..."},
    {sLoadObjectsHeader, "Load Project Objects Header ..."},
    {sLoadObjects, "Load Project Objects ..."},
    {sFinishingLoad, "Finishing Load Project ..."},
};

constexpr char kProjectClassName[] = "TSProject";
// Checked both when measuring (ComputeLayout then gives -1) and when parsing (ParseModules raises
// a format error), so no save writes more modules than a load accepts.
constexpr std::int32_t kMaxModules = 4095;
// A class table node: child count, class id, object count, name length.
constexpr std::int32_t kClassNodeSize = 16;
// Class hierarchies are shallow; a deeper table is damage, and refusing it
// keeps the recursive walks over the tree bounded.
constexpr int kMaxClassDepth = 256;

// Null before SProjectInitialization and after SProjectFinalization; every user tests for null
// before touching the list.
std::atomic<TSObjectsList*> gProjects{nullptr};

// Used only by CreateProjectFromFile, for files that lack the magic at their start.
[[noreturn]] void ThrowNotAProject()
{
    throw EStreamError(EngineString(sInvalidProjectFormat), "is not a Halcyte project file");
}

// A null thread means the caller reports no progress, as with SaveToFileName and LoadFromFileName.
void Report(TSThread* Thread, unsigned Id)
{
    if (Thread != nullptr)
        Thread->SetMessage(EngineString(Id));
}

// Strings are stored clipped to MaxStreamString, so this clipped length is what both measuring and
// writing count.
std::int32_t StreamLength(const std::string& S)
{
    return static_cast<std::int32_t>(std::min<std::size_t>(S.size(), MaxStreamString));
}

// A little-endian writer into a growing byte block.
class BlockWriter {
public:
    // Reserve grows the vector and returns its new tail. That pointer is valid only until the next
    // Reserve, because resize may reallocate.
    explicit BlockWriter(std::vector<unsigned char>& Out) : m_out(Out) {}
    unsigned char* Reserve(std::size_t Count)
    {
        const std::size_t at = m_out.size();
        m_out.resize(at + Count);
        return m_out.data() + at;
    }
    void Bytes(const void* Data, std::size_t Count)
    {
        if (Count > 0)
            std::memcpy(Reserve(Count), Data, Count);
    }
    void Int(std::int32_t Value) { Bytes(&Value, 4); }
    // Reserves the clipped length plus four bytes and lets StringToBuffer fill them, matching the
    // 4 + StreamLength counted in ComputeLayout.
    void String(const std::string& S) { StringToBuffer(Reserve(static_cast<std::size_t>(StreamLength(S)) + 4), S); }

private:
    std::vector<unsigned char>& m_out;
};

// A reader of a byte block that refuses, as a damaged file, anything that
// would go past its end.
class BlockReader {
public:
    // Reads Data from At up to End, both checked by the caller.
    BlockReader(const unsigned char* Data, std::int64_t At, std::int64_t End) : m_data(Data), m_at(At), m_end(End) {}
    std::int64_t Left() const { return m_end - m_at; }
    std::int64_t At() const { return m_at; }
    std::int32_t Int()
    {
        std::int32_t value = 0;
        std::memcpy(&value, Take(4), 4);
        return value;
    }
    // A negative count, or one beyond the end, raises a format error before the position moves.
    // With At 10 and End 12, Take(4) throws and Take(2) returns the byte at 10.
    const unsigned char* Take(std::int64_t Count)
    {
        if (Count < 0 || Count > Left())
            ThrowFormat();
        const unsigned char* at = m_data + m_at;
        m_at += Count;
        return at;
    }
    // StringFromBuffer sees only the bytes left, and the position advances by the count it reports
    // consumed.
    std::string String()
    {
        std::string s;
        m_at += StringFromBuffer(m_data + m_at, Left(), s);
        return s;
    }

private:
    const unsigned char* m_data;
    std::int64_t m_at;
    std::int64_t m_end;
};

// A child that is not a data branch yields nullptr; every walk below skips such children.
TSDataBranch* DataChild(const TSBranch* Node, std::int32_t Index)
{
    return dynamic_cast<TSDataBranch*>(Node->GetChild(Index));
}

// Each node costs 16 bytes plus its name. For example, a root "TSObject" (8 characters) with a
// single child "TSProject" (9 characters) measures 16+8+16+9 = 49.
std::int64_t ClassTableSize(const TSDataBranch* Node)
{
    std::int64_t size = kClassNodeSize + static_cast<std::int64_t>(Node->Name().size());
    for (std::int32_t i = 0; i < Node->Count(); ++i)
        if (const TSDataBranch* child = DataChild(Node, i))
            size += ClassTableSize(child);
    return size;
}

// The child count written in a node must equal the children the writer recurses into, so both skip
// non-data children the same way.
std::int32_t DataChildCount(const TSBranch* Node)
{
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < Node->Count(); ++i)
        if (DataChild(Node, i) != nullptr)
            ++n;
    return n;
}

// Size of a module record after its R field; modules carry no version data here,
// as Linux keeps no version resource in a file.
std::int64_t ModuleRecordSize(const std::string& Name)
{
    // A length word and the name, then the version-size word, which is 0 here. A name of 4
    // characters gives 12. ComputeLayout adds 4 more for the record's own length word.
    return 4 + StreamLength(Name) + 4;
}

std::string ParamsText(const TSThreadParams* Params)
{
    // Params holds raw bytes; the name is copied whole, then cut at the first NUL.
    std::string text(reinterpret_cast<const char*>(Params->Data()), static_cast<std::size_t>(Params->Size()));
    // A name handed over with its terminator ends there.
    if (const auto zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    return text;
}

// An empty full path is taken as a missing file and raises ENOENT under the name as the caller
// gave it.
std::string FullPathOf(const std::string& Name)
{
    std::string full = plat::MappedFile::FullPath(Name);
    if (full.empty())
        RaiseOSError(ENOENT, Name);
    return full;
}

// Runs Call; a system error names the file as the user named it, not the file a
// link leads to.
template <class Call>
void NamedAsGiven(Call&& Run, const std::string& Name)
{
    // Re-raises with the same error code and reason, changing only the file name.
    try {
        Run();
    } catch (const EOSError& e) {
        RaiseOSError(e.ErrorCode, Name, e.Reason);
    }
}

// Runs Body within Operation begun on Project. The operation ends whatever
// happened within it; an error of Body or of the end is kept in Failure, the
// first one winning. An error of the beginning passes on.
template <class Body>
void RunOperation(TSProject& Project, std::int32_t Operation, std::exception_ptr& Failure, Body&& Run)
{
    // Beginning outside the try means that a failed begin passes on at once and no end is sent.
    // Once begun, the end is sent even when Body failed.
    Project.Process(ocBeginOperation, Operation);
    try {
        Run();
    } catch (...) {
        Failure = std::current_exception();
    }
    try {
        Project.Process(ocEndOperation, Operation);
    } catch (...) {
        if (!Failure)
            Failure = std::current_exception();
    }
}

}  // namespace

// Strings, then the global list, then the class; SProjectFinalization undoes them in reverse
// order.
void SProjectInitialization()
{
    plat::RegisterStrings(kHalcyteModule, kStrings, std::size(kStrings));
    gProjects.store(new TSObjectsList("Global List of SProjects"));
    RegisterRTDClass(&TSProject::ClassInfo);
}

void SProjectFinalization()
{
    UnregisterRTDClass(&TSProject::ClassInfo);
    // The pointer is cleared before the list is deleted, so a later GlobalProjectsList returns
    // null rather than a freed list.
    delete gProjects.exchange(nullptr);
    plat::UnregisterStrings(kStrings);
}

TSObjectsList* GlobalProjectsList()
{
    return gProjects.load();
}

// Gathers the layer files of every project in the global list, appending each project's files in
// list order; with no list the result is empty.
std::vector<std::string> LiveProjectsLayerFiles()
{
    std::vector<std::string> files;
    TSObjectsList* list = gProjects.load();
    if (list == nullptr)
        return files;
    // Held throughout: a project leaves the list before it goes.
    list->Lock();
    // The lock is released on both the normal path and the failing path.
    try {
        for (std::int32_t i = 0, n = list->Count(); i < n; ++i)
            if (auto* project = dynamic_cast<TSProject*>(list->GetItem(i)))
                project->CollectLayerFiles(files);
    } catch (...) {
        list->Unlock();
        throw;
    }
    list->Unlock();
    return files;
}

// ---------------------------------------------------------------------------
// TSProject

constinit const TSClassInfo TSProject::ClassInfo{"TSProject", &TSCustomChangeObject::ClassInfo,
                                                 &TSNewObject<TSProject>};

// Starts with a class tree holding only the TSObject root, with its class info as data, and an
// empty module list. The new project then joins the global list.
void TSProject::Initialize()
{
    TSCustomChangeObject::Initialize();
    m_versionMajor = 1;
    m_versionMinor = 0;
    m_description = "This project is empty";
    m_classTree.reset(TSDataBranch::Create("TSObject", &TSObject::ClassInfo));
    m_moduleList.reset(TSDataBranch::Create("Modules"));
    if (TSObjectsList* projects = GlobalProjectsList())
        projects->Add(this);
}

// Errors while leaving the list are swallowed so destruction can go on.
void TSProject::BeforeDestruction() noexcept
{
    try {
        if (TSObjectsList* projects = GlobalProjectsList())
            projects->Remove(this);
    } catch (...) {
        // Leaving the register must not keep the object alive.
    }
    TSCustomChangeObject::BeforeDestruction();
}

TSProject::~TSProject()
{
    ClearMaps();
}

// Copied under the object lock, so a concurrent SetDescription never hands out a half-assigned
// string.
std::string TSProject::Description() const
{
    Lock();
    std::string text = m_description;
    Unlock();
    return text;
}

void TSProject::SetDescription(const std::string& Text)
{
    Lock();
    m_description = Text;
    Unlock();
}

std::string TSProject::FileName() const
{
    Lock();
    std::string name = m_fileName;
    Unlock();
    return name;
}

// Returns the bytes consumed; Load refuses a count that is negative or larger than the block.
std::int32_t TSProject::ReadDescription(const void* Buffer, std::int32_t Size)
{
    std::string text;
    const std::int32_t bytes = StringFromBuffer(Buffer, Size, text);
    SetDescription(text);
    return bytes;
}

// With a null Buffer it only measures, which is how ComputeLayout and BuildHeader size the block.
std::int32_t TSProject::WriteDescription(void* Buffer)
{
    return StringToBuffer(Buffer, Description());
}

// Here the list is only emptied, so a plain project saves zero modules.
void TSProject::CollectModules(TSDataBranch* ModuleList)
{
    if (ModuleList != nullptr)
        ModuleList->SetCount(0);
}

std::int32_t TSProject::CheckModule(const std::string&, const void*, std::int32_t)
{
    return 0;
}

// These hooks write and read nothing and report 0 bytes, so a plain project's two object blocks
// are empty.
std::int32_t TSProject::WriteObjectsHeader(TSObjectsStream*)
{
    return 0;
}

std::int32_t TSProject::ReadObjectsHeader(TSObjectsStream*)
{
    return 0;
}

std::int32_t TSProject::WriteObjects(TSObjectsStream*)
{
    return 0;
}

std::int32_t TSProject::ReadObjects(TSObjectsStream*)
{
    return 0;
}

// A stream with no project counts as this project's own.
bool TSProject::IsForeignStream(TSObjectsStream* Stream)
{
    TSProject* owner = Stream->GetProject();
    return owner != nullptr && owner != this;
}

// The indices hold positions in the vectors, so each map is cleared together with its index.
void TSProject::ClearMaps()
{
    m_classMap.clear();
    m_classIndex.clear();
    m_objectMap.clear();
    m_objectIndex.clear();
}

// Returns the tree to the single TSObject root with an object count (tag) of 0.
void TSProject::ResetClassTree()
{
    std::lock_guard guard(TreeLock());
    m_classTree->SetCount(0);
    m_classTree->SetName("TSObject");
    m_classTree->SetData(&TSObject::ClassInfo);
    m_classTree->SetTag(0);
}

// Counts one object of Class. It finds or creates the chain of nodes from TSObject down to Class,
// then adds 1 to the tag of that node and of every ancestor. A class two levels below TSObject
// therefore raises three tags, and the root's tag is the total. Classes outside TSObject are
// ignored.
void TSProject::EnterClass(TSClass Class)
{
    if (Class == nullptr || !Class->InheritsFrom(&TSObject::ClassInfo))
        return;
    std::lock_guard guard(TreeLock());
    // The class's node, made below that of its parent class when missing.
    auto nodeOf = [this](auto& self, TSClass Of) -> TSDataBranch* {
        // Recursion stops at the root; the parent chain of any TSObject descendant ends there.
        if (Of == &TSObject::ClassInfo)
            return m_classTree.get();
        if (TSDataBranch* node = m_classTree->FindByData(Of))
            return node;
        TSDataBranch* parent = self(self, Of->Parent);
        TSDataBranch* node = TSDataBranch::Create(Of->Name, Of);
        parent->AddChild(node);
        return node;
    };
    for (TSBranch* node = nodeOf(nodeOf, Class); node != nullptr; node = node->Parent())
        if (auto* data = dynamic_cast<TSDataBranch*>(node))
            data->SetTag(data->Tag() + 1);
}

// Ids come from BuildHeader's numbering. A class missing from it means the writing run met objects
// that the counting run did not.
std::uint32_t TSProject::SavedClassId(TSClass Class) const
{
    const auto found = m_saveClassIds.find(Class);
    // A class the counting run did not meet: the two runs wrote different objects.
    if (found == m_saveClassIds.end())
        ThrowLayout(sLayoutExceeded);
    return found->second;
}

// Returns the file's total size and fills Layout, or -1 when a writer fails, there are too many
// modules, or the total exceeds kMaxFileSize.
std::int64_t TSProject::ComputeLayout(TSProjectLayout& Layout)
{
    ClearMaps();
    ResetClassTree();
    m_moduleList->SetCount(0);
    // A stream of this project without a thread, used for the counting run of the writers.
    TSProjectStream counter(this, nullptr);
    CollectModules(m_moduleList.get());
    const std::int64_t d = WriteDescription(nullptr);
    const std::int64_t h = WriteObjectsHeader(&counter);
    const std::int64_t o = WriteObjects(&counter);
    if (d < 0 || h < 0 || o < 0)
        return -1;

    // Starts at 4 for the module count word.
    std::int64_t m = 4;
    std::int32_t modules = 0;
    {
        std::lock_guard guard(TreeLock());
        for (std::int32_t i = 0; i < m_moduleList->Count(); ++i)
            if (const TSDataBranch* module = DataChild(m_moduleList.get(), i)) {
                m += 4 + ModuleRecordSize(module->Name());
                ++modules;
            }
    }
    if (modules > kMaxModules)
        return -1;
    // The class table is measured only after the counting writes, so the classes entered during
    // them are counted.
    const std::int64_t t = ClassTableSize(m_classTree.get());

    std::string path;
    ProjectClassPath(ClassType(), path);
    const std::int64_t header = 36 + StreamLength(path) + StreamLength(Name()) + d + m + t;
    // The 8 is the two size words in front of the objects-header and objects blocks.
    const std::int64_t total = header + 8 + h + o;
    if (total > kMaxFileSize)
        return -1;
    Layout = {static_cast<std::int32_t>(header), static_cast<std::int32_t>(d), static_cast<std::int32_t>(m),
              static_cast<std::int32_t>(t),      static_cast<std::int32_t>(h), static_cast<std::int32_t>(o)};
    return total;
}

void TSProject::BuildHeader(std::vector<unsigned char>& Out)
{
    // Requires m_layout, which Save checks. The output must come to exactly HeaderSize bytes.
    const TSProjectLayout& layout = *m_layout;
    BlockWriter out(Out);
    out.Bytes(kProjectMagic, sizeof kProjectMagic);
    out.Int(m_versionMajor);
    out.Int(m_versionMinor);
    std::string path;
    ProjectClassPath(ClassType(), path);
    out.String(path);
    out.String(Name());

    // The description is measured again right before it is written, under the
    // lock that its setter takes, so the block never overruns.
    const std::int32_t d = WriteDescription(nullptr);
    // The description may have changed since measuring; a different size would misplace every
    // later byte.
    if (d != layout.D)
        ThrowLayout(sLayoutExceeded);
    out.Int(d);
    WriteDescription(out.Reserve(static_cast<std::size_t>(d)));

    // Holds the tree lock while the module list and class table are written; the final size check
    // still catches any change since measuring.
    std::lock_guard guard(TreeLock());
    out.Int(layout.M);
    out.Int(DataChildCount(m_moduleList.get()));
    for (std::int32_t i = 0; i < m_moduleList->Count(); ++i)
        if (const TSDataBranch* module = DataChild(m_moduleList.get(), i)) {
            out.Int(static_cast<std::int32_t>(ModuleRecordSize(module->Name())));
            out.String(module->Name());
            out.Int(0);
        }

    // The class table, depth first; each class is numbered by its place in it.
    m_saveClassIds.clear();
    out.Int(layout.T);
    std::uint32_t nextId = 1;
    auto writeNode = [&](auto& self, const TSDataBranch* Node) -> void {
        const std::uint32_t id = nextId++;
        m_saveClassIds.emplace(Node->Data().AsClass(), id);
        const std::string name = Node->Name();
        out.Int(DataChildCount(Node));
        out.Bytes(&id, 4);
        out.Int(Node->Tag());
        out.Int(static_cast<std::int32_t>(name.size()));
        out.Bytes(name.data(), name.size());
        for (std::int32_t i = 0; i < Node->Count(); ++i)
            if (const TSDataBranch* child = DataChild(Node, i))
                self(self, child);
    };
    writeNode(writeNode, m_classTree.get());
    // The finished header must match the measured size exactly.
    if (Out.size() != static_cast<std::size_t>(layout.HeaderSize))
        ThrowLayout(sLayoutExceeded);
}

// Returns the total bytes written; -1 for a null stream or for a stream of another project.
std::int32_t TSProject::Save(TSObjectsStream* Stream)
{
    // A project is the frame of its file, never a record inside another's.
    if (Stream == nullptr || IsForeignStream(Stream))
        return -1;
    if (!m_layout)
        ThrowLayout(sNoLayout);
    // A local copy, so later reads of the layout in this call do not depend on m_layout.
    const TSProjectLayout layout = *m_layout;
    ClearMaps();
    TSThread* thread = Stream->GetThread();

    Report(thread, sSaveHeader);
    std::vector<unsigned char> header;
    // The header is built under the object lock, which is released on both paths.
    Lock();
    try {
        BuildHeader(header);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
    Stream->Write(header.data(), static_cast<std::int32_t>(header.size()));

    // Each block must come out exactly as measured, or the sizes written in
    // front of the blocks would lie.
    auto block = [&](std::int32_t Size, auto Writer) {
        Stream->Write(&Size, 4);
        const std::int32_t start = Stream->GetPosition();
        const std::int32_t written = (this->*Writer)(Stream);
        if (written != Size || Stream->GetPosition() - start != Size)
            ThrowLayout(sLayoutExceeded);
    };
    Report(thread, sSaveObjectsHeader);
    block(layout.H, &TSProject::WriteObjectsHeader);
    Report(thread, sSaveObjects);
    if (thread != nullptr)
        thread->SetRange(0, m_classTree->Tag(), 0);
    block(layout.O, &TSProject::WriteObjects);
    return layout.HeaderSize + 8 + layout.H + layout.O;
}

// Each record is a length word, then a name, a version-size word and the version bytes. The record
// reader is bounded by that length, and the outer reader skips exactly that length whatever the
// record consumed.
void TSProject::ParseModules(const unsigned char* Block, std::int32_t Size)
{
    BlockReader in(Block, 0, Size);
    const std::int32_t count = in.Int();
    if (count < 0 || count > kMaxModules)
        ThrowFormat();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t rest = in.Int();
        if (rest < 0 || rest > in.Left())
            ThrowFormat();
        BlockReader record(Block, in.At(), in.At() + rest);
        const std::int64_t nameStart = record.At();
        const std::string name = record.String();
        const std::int64_t nameBytes = record.At() - nameStart;
        const std::int32_t versionSize = record.Int();
        // The name, the version-size word and the version must all fit within the record length.
        if (versionSize < 0 || rest < nameBytes + versionSize + 4)
            ThrowFormat();
        const unsigned char* version = record.Take(versionSize);
        m_moduleList->AddChild(TSDataBranch::Create(name));
        CheckModule(name, version, versionSize);
        in.Take(rest);
    }
}

// Fills the already emptied tree: each node takes its saved name, the saved id as data and the
// object count as tag. Nesting past kMaxClassDepth is refused.
void TSProject::ParseClassTable(const unsigned char* Block, std::int32_t Size)
{
    BlockReader in(Block, 0, Size);
    std::lock_guard guard(TreeLock());
    auto readNode = [&](auto& self, TSDataBranch* Node, int Depth) -> void {
        if (Depth > kMaxClassDepth)
            ThrowFormat();
        const std::int32_t children = in.Int();
        std::uint32_t id = 0;
        std::memcpy(&id, in.Take(4), 4);
        const std::int32_t objects = in.Int();
        const std::int32_t nameLength = in.Int();
        if (children < 0 || nameLength < 0)
            ThrowFormat();
        const auto* name = reinterpret_cast<const char*>(in.Take(nameLength));
        // Every child needs a node record: a count beyond that is damage, and
        // is refused before any node is made for it.
        if (children > in.Left() / kClassNodeSize)
            ThrowFormat();
        Node->SetName(std::string(name, static_cast<std::size_t>(nameLength)));
        Node->SetData(static_cast<std::int32_t>(id));
        Node->SetTag(objects);
        for (std::int32_t i = 0; i < children; ++i) {
            TSDataBranch* child = TSDataBranch::Create("");
            Node->AddChild(child);
            self(self, child, Depth + 1);
        }
    };
    readNode(readNode, m_classTree.get(), 0);
}

// Walks the saved tree and the registered class tree together, matching children by name. A saved
// class with no registered twin is left out, together with its whole subtree. The map ties each
// saved id to a registered class.
void TSProject::BuildClassMap()
{
    m_classMap.clear();
    m_classIndex.clear();
    std::lock_guard guard(TreeLock());
    TSDataBranch* registered = FindRTDClassNode(&TSObject::ClassInfo);
    if (registered == nullptr)
        return;
    auto match = [this](auto& self, const TSDataBranch* Saved, const TSDataBranch* Registered) -> void {
        const auto id = static_cast<std::uint32_t>(Saved->Data().Value);
        TSClass cls = Registered->Data().AsClass();
        // Identity 0 stands for a nil object and never names a class.
        if (id != 0 && cls != nullptr) {
            m_classMap.push_back({id, cls, Saved->Name()});
            // When an id repeats, the index keeps its first entry.
            m_classIndex.try_emplace(id, m_classMap.size() - 1);
        }
        for (std::int32_t i = 0; i < Saved->Count(); ++i)
            if (const TSDataBranch* child = DataChild(Saved, i))
                if (const TSDataBranch* twin = Registered->FindChildByName(child->Name(), false))
                    self(self, child, twin);
    };
    match(match, m_classTree.get(), registered);
}

const TSClassMapEntry* TSProject::FindClassEntry(std::uint32_t SavedId) const
{
    const auto found = m_classIndex.find(SavedId);
    return found == m_classIndex.end() ? nullptr : &m_classMap[found->second];
}

TSObject* TSProject::FindMappedObject(std::uint32_t SavedId) const
{
    const auto found = m_objectIndex.find(SavedId);
    return found == m_objectIndex.end() ? nullptr : m_objectMap[found->second].Object;
}

// Id 0 is never mapped. A repeated id is still appended, but lookups find its first entry.
void TSProject::AddMappedObject(std::uint32_t SavedId, TSObject* Object)
{
    if (SavedId == 0)
        return;
    m_objectMap.push_back({SavedId, Object});
    m_objectIndex.try_emplace(SavedId, m_objectMap.size() - 1);
}

// Drops entries from the end. An index entry is erased only when it points at the slot being
// removed, so an earlier owner of the same id stays findable.
void TSProject::TruncateObjectMap(std::size_t Count)
{
    while (m_objectMap.size() > Count) {
        const auto found = m_objectIndex.find(m_objectMap.back().SavedId);
        if (found != m_objectIndex.end() && found->second == m_objectMap.size() - 1)
            m_objectIndex.erase(found);
        m_objectMap.pop_back();
    }
}

// Keeps the entries but clears the pointer, so the id then resolves to nullptr.
void TSProject::ForgetMappedObject(const TSObject* Object)
{
    for (TSObjectMapEntry& entry : m_objectMap)
        if (entry.Object == Object)
            entry.Object = nullptr;
}

std::string TSProject::ControlSumText(const TObject* Object) const
{
    std::string path;
    ProjectClassPath(ClassType(), path);
    // Parts are separated by "\n\r": class path, project name, object caption, then the message.
    return path + "\n\r" + Name() + "\n\r" + ObjectCaption(Object) + "\n\r" + EngineString(sInvalidControlSum);
}

// Returns 0, or 0 at once for a null stream and -1 for a stream of another project. A stream that
// is not a TSProjectStream is read with sizes bounded only by kMaxFileSize.
std::int32_t TSProject::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return 0;
    if (IsForeignStream(Stream))
        return -1;
    auto* stream = dynamic_cast<TSProjectStream*>(Stream);
    TSThread* thread = Stream->GetThread();
    Report(thread, sLoadHeader);
    ClearMaps();
    {
        std::lock_guard guard(TreeLock());
        m_classTree->SetCount(0);
        m_moduleList->SetCount(0);
    }
    // Bytes that a size read from the file may claim.
    auto remaining = [stream] { return stream ? stream->Remaining() : kMaxFileSize; };
    // A size beyond the remaining bytes is first passed to RefuseBeyond as the end it claims, then
    // refused as a format error, as is any negative size.
    auto readSize = [&] {
        std::int32_t size = 0;
        Stream->Read(&size, 4);
        if (size >= 0 && size > remaining() && stream != nullptr)
            stream->RefuseBeyond(stream->GetPosition() + std::int64_t(size));
        if (size < 0 || size > remaining())
            ThrowFormat();
        return size;
    };
    auto readBlock = [&](std::vector<unsigned char>& Out) {
        Out.resize(static_cast<std::size_t>(readSize()));
        if (!Out.empty())
            Stream->Read(Out.data(), static_cast<std::int32_t>(Out.size()));
        return static_cast<std::int32_t>(Out.size());
    };
    // Blocks H and O are read from the stream, confined to the block; the next
    // one starts where the block ends, whatever its reader consumed.
    auto readObjectsBlock = [&](auto Reader) {
        const std::int32_t size = readSize();
        const std::int32_t start = Stream->GetPosition();
        std::optional<TSProjectStream::Block> block;
        if (stream != nullptr)
            block.emplace(*stream, size);
        const std::int32_t read = (this->*Reader)(Stream);
        if (read > size)
            ThrowFormat();
        Stream->SetPosition(start + size);
    };

    try {
        char magic[sizeof kProjectMagic];
        Stream->Read(magic, sizeof magic);
        if (std::memcmp(magic, kProjectMagic, sizeof magic) != 0)
            ThrowFormat();
        std::int32_t version[2] = {};
        Stream->Read(version, sizeof version);
        Lock();
        m_versionMajor = version[0];
        m_versionMinor = version[1];
        Unlock();
        std::string path;
        std::string name;
        ReadStreamString(Stream, path);
        ReadStreamString(Stream, name);
        SetName(name);

        std::vector<unsigned char> buffer;
        std::int32_t size = readBlock(buffer);
        // The description reader must stay within its own block.
        const std::int32_t used = ReadDescription(buffer.data(), size);
        if (used < 0 || used > size)
            ThrowFormat();
        size = readBlock(buffer);
        ParseModules(buffer.data(), size);
        size = readBlock(buffer);
        ParseClassTable(buffer.data(), size);

        Report(thread, sLoadObjectsHeader);
        readObjectsBlock(&TSProject::ReadObjectsHeader);

        Report(thread, sLoadObjects);
        if (thread != nullptr)
            thread->SetRange(0, m_classTree->Tag(), 0);
        // Built after the class table is parsed, and before the objects that look up their saved
        // class ids.
        BuildClassMap();
        readObjectsBlock(&TSProject::ReadObjects);
    } catch (...) {
        // Objects read so far may be gone with the failed load; none may be
        // found through the map any more.
        TruncateObjectMap(0);
        throw;
    }
    return 0;
}

void TSProject::CollectLayerFiles(std::vector<std::string>&) {}

// Wraps the name as thread parameters and saves with no thread for progress reporting.
void TSProject::SaveToFileName(const std::string& FileName)
{
    TSThreadParams params;
    params.SetData(FileName.data(), static_cast<std::int32_t>(FileName.size()));
    SaveToFile(nullptr, &params);
}

void TSProject::LoadFromFileName(const std::string& FileName)
{
    TSThreadParams params;
    params.SetData(FileName.data(), static_cast<std::int32_t>(FileName.size()));
    LoadFromFile(nullptr, &params);
}

// During the save the project's file name is the full path; it is cleared afterwards on every
// path. The steps run in order: refuse a target that is one of the project's layer files, measure,
// open a stream of exactly that size, write, check, and commit after the operation ends.
void TSProject::SaveToFile(TSThread* Thread, TSThreadParams* Params)
{
    if (Params == nullptr)
        return;
    Report(Thread, sStartingSave);
    const std::string named = ParamsText(Params);
    const std::string path = FullPathOf(named);
    Lock();
    m_fileName = path;
    Unlock();
    auto stream = std::make_unique<TSProjectStream>(this, Thread);
    std::exception_ptr failure;
    try {
        RunOperation(*this, ocSave, failure, [&] {
            std::vector<std::string> layers;
            CollectLayerFiles(layers);
            RefuseLayerFileTarget(named, layers);
            Report(Thread, sSavePreparation);
            TSProjectLayout layout;
            const std::int64_t total = ComputeLayout(layout);
            if (total < 0)
                throw EInvalidOperation("");
            m_layout = layout;
            auto size = static_cast<std::int32_t>(total);
            NamedAsGiven([&] { stream->Open(path, pmCreate, size); }, named);
            const std::int32_t written = Process(ocSave, reinterpret_cast<TSParam>(stream.get()));
            if (written != size || stream->GetPosition() != size)
                ThrowLayout(sLayoutExceeded);
            Report(Thread, sFinishingSave);
        });
        // Renamed over the target only once the operation has ended well: nothing
        // after the rename can turn the save into a failure.
        if (!failure)
            NamedAsGiven([&] { stream->Commit(); }, named);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on every path, whether the save succeeded or failed.
    m_layout.reset();
    Lock();
    m_fileName.clear();
    Unlock();
    // Unmaps, and removes the temporary file of a save that did not complete.
    stream.reset();
    if (failure)
        std::rethrow_exception(failure);
}

// The file is opened before the operation begins, so an open failure sends neither begin nor end.
// Loading the objects precedes linking them.
void TSProject::LoadFromFile(TSThread* Thread, TSThreadParams* Params)
{
    if (Params == nullptr)
        return;
    Report(Thread, sStartingLoad);
    const std::string path = FullPathOf(ParamsText(Params));
    Lock();
    m_fileName = path;
    Unlock();
    auto stream = std::make_unique<TSProjectStream>(this, Thread);
    std::exception_ptr failure;
    try {
        std::int32_t size = 0;
        stream->Open(path, pmOpen, size);
        RunOperation(*this, ocLoad, failure, [&] {
            const auto param = reinterpret_cast<TSParam>(stream.get());
            Process(ocLoad, param);
            Process(ocLink, param);
            Report(Thread, sFinishingLoad);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    stream.reset();
    Lock();
    m_fileName.clear();
    Unlock();
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Project classes and the factory

void ProjectClassPath(TSClass Class, std::string& Path)
{
    // Builds a dotted path from TSProject downward: class B derived from A derived from TSProject
    // gives "TSProject.A.B". A class not derived from TSProject gives an empty path.
    if (Class == nullptr || !Class->InheritsFrom(&TSProject::ClassInfo)) {
        Path.clear();
        return;
    }
    if (Class == &TSProject::ClassInfo) {
        Path = kProjectClassName;
        return;
    }
    ProjectClassPath(Class->Parent, Path);
    Path += '.';
    Path += Class->Name;
}

// The prefix is compared regardless of case. The walk stops at the first unknown name and returns
// the deepest class found: "TSProject.A.Zed", with A registered and Zed not, gives A. "TSProjectX"
// and "TSProject." both give nullptr.
TSClass ResolveProjectClass(const std::string& Path)
{
    constexpr std::size_t prefix = sizeof kProjectClassName - 1;
    if (Path.size() < prefix || !SameText(std::string_view(Path).substr(0, prefix), kProjectClassName))
        return nullptr;
    if (Path.size() == prefix)
        return &TSProject::ClassInfo;
    if (Path[prefix] != '.' || Path.size() == prefix + 1)
        return nullptr;
    TSClass found = &TSProject::ClassInfo;
    std::lock_guard guard(TreeLock());
    const TSDataBranch* node = FindRTDClassNode(found);
    std::string_view rest = std::string_view(Path).substr(prefix + 1);
    while (node != nullptr) {
        const std::size_t dot = rest.find('.');
        const TSDataBranch* child = node->FindChildByName(std::string(rest.substr(0, dot)), false);
        TSClass cls = child ? child->Data().AsClass() : nullptr;
        if (cls == nullptr)
            break;
        found = cls;
        node = child;
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    return found;
}

// Reads only the magic, the version and the class path; the stream closes at the end of its scope,
// before the project is created. The caller owns the returned project.
TSProject* CreateProjectFromFile(const std::string& FileName, bool ExactClass)
{
    std::string path;
    {
        TSProjectStream stream(nullptr, nullptr);
        std::int32_t size = 0;
        const std::string full = FullPathOf(FileName);
        struct stat st {};
        // An empty file, or one too short for the magic, is no project at all.
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < std::int64_t(sizeof kProjectMagic))
            ThrowNotAProject();
        stream.Open(full, pmOpen, size);
        char magic[sizeof kProjectMagic];
        stream.Read(magic, sizeof magic);
        if (std::memcmp(magic, kProjectMagic, sizeof magic) != 0)
            ThrowNotAProject();
        std::int32_t version[2];
        stream.Read(version, sizeof version);
        ReadStreamString(&stream, path);
    }
    TSClass cls = ResolveProjectClass(path);
    if (cls == nullptr || !cls->InheritsFrom(&TSProject::ClassInfo))
        ThrowFormat();
    if (ExactClass) {
        std::string resolved;
        ProjectClassPath(cls, resolved);
        // With path "TSProject.A.Zed" resolved to "TSProject.A", the remainder is "Zed", and the
        // error names it.
        if (!SameText(resolved, path)) {
            // The first name of the path that is not known here.
            const std::string rest = path.substr(std::min(path.size(), resolved.size() + 1));
            throw EStreamError(EngineString(sInvalidProjectFormat),
                               "holds a project of unknown class \"" + rest.substr(0, rest.find('.')) + "\"");
        }
    }
    // Ownership is released only once the object is confirmed to be a TSProject; otherwise it is
    // deleted as the format error unwinds.
    std::unique_ptr<TSObject> made(TSObject::Create(cls, nullptr));
    auto* project = dynamic_cast<TSProject*>(made.get());
    if (project == nullptr)
        ThrowFormat();
    made.release();
    return project;
}

// Asks each listed project in turn through ocFindHolder; the first that answers above zero is
// returned, and nullptr when none does.
TSProject* FindProjectOfObject(TSObject* Object)
{
    TSObjectsList* projects = GlobalProjectsList();
    if (Object == nullptr || projects == nullptr)
        return nullptr;
    for (std::int32_t i = 0; i < projects->Count(); ++i) {
        auto* project = dynamic_cast<TSProject*>(projects->GetItem(i));
        if (project == nullptr)
            continue;
        TSHolderQuery query{Object, nullptr};
        if (project->Process(ocFindHolder, reinterpret_cast<TSParam>(&query)) > 0)
            return project;
    }
    return nullptr;
}
