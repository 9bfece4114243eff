/*
 * Implements layer objects and the RDP file keeper behind them. TSRDPFile opens a file and checks
 * its header through a file descriptor. It walks the chain of layer records and tags, creates one
 * TSRDPLayer per plain record and two per complex one, and binds each to its samples' place in a
 * shared mapping. Rows are read with pread in pieces and converted by CastSamples, which holds one
 * loop per pair of types; rows are written into the mapped view when it is writable. Nested
 * BeginUpdate/EndUpdate calls on the layers decide when the file is mapped and released. A
 * registry branch named "Creators" holds factory functions that CreateForFile tries in turn.
 */
#include "engine3d/files/SLayers.h"
#include "engine3d/model/PlatformCall.h"
#include "platform/files/FileKey.h"

#include "format/RDPFile.h"
#include "format/RDPFileWalker.h"
#include "format/SampleConvert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <unordered_set>
#include <utility>

// Float80 relies on long double being the 64-mantissa-bit extended format, whose value fills the
// first 10 bytes.
static_assert(sizeof(long double) >= 10 && LDBL_MANT_DIG == 64, "sample type 11 is the x87 extended float");

namespace {

// ---------------------------------------------------------------------------
// Sample types

struct SampleTypeRow {
    const char* Name;
    std::int32_t Size;
};

// Indexed by sample type code; Size is the bytes of one component, 0 for the unknown type.
const SampleTypeRow kSampleTypes[kSampleTypeCount] = {
    {" Unknow ", 0},
    {" Unsigned Int 8-bit ", 1},
    {" Signed Int 8-bit ", 1},
    {" Unsigned Int 16-bit ", 2},
    {" Signed Int 16-bit ", 2},
    {" Unsigned Int 32-bit ", 4},
    {" Signed Int 32-bit ", 4},
    {" Unsigned Int 64-bit ", 8},
    {" Signed Int 64-bit ", 8},
    {" Float 32-bit ", 4},
    {" Float 64-bit ", 8},
    {" Float 80-bit ", 10},
};

// The 80-bit float is kept in a long double and stored in its first 10 bytes.
struct Float80 {
    long double Value = 0;
};

// Float80 counts as floating point so that CastOne takes the float paths for it.
template <class T>
inline constexpr bool kIsFloat = std::is_floating_point_v<T> || std::is_same_v<T, Float80>;

template <class T>
struct TypeTag {
    using Type = T;
};

// Calls f(TypeTag<C>{}) with the C type of a layer sample type (1 to 11);
// false for any other.
template <class F>
bool DispatchLayerType(std::int32_t Type, F&& f)
{
    // clang-format off
    switch (Type) {
    case stUInt8: f(TypeTag<std::uint8_t>{}); return true;
    case stSInt8: f(TypeTag<std::int8_t>{}); return true;
    case stUInt16: f(TypeTag<std::uint16_t>{}); return true;
    case stSInt16: f(TypeTag<std::int16_t>{}); return true;
    case stUInt32: f(TypeTag<std::uint32_t>{}); return true;
    case stSInt32: f(TypeTag<std::int32_t>{}); return true;
    case stUInt64: f(TypeTag<std::uint64_t>{}); return true;
    case stSInt64: f(TypeTag<std::int64_t>{}); return true;
    case stFloat32: f(TypeTag<float>{}); return true;
    case stFloat64: f(TypeTag<double>{}); return true;
    case stFloat80: f(TypeTag<Float80>{}); return true;
    default: return false;
    }
    // clang-format on
}

// The layer type whose C type is C.
template <class C>
constexpr TSSampleType LayerTypeOf()
{
    // Only the 8-, 16- and 32-bit integers and the 32- and 64-bit floats map to a type; any other
    // component type, 64-bit integers included, gives stUnknown, which BindLayer treats as a layer
    // without samples.
    if constexpr (std::is_same_v<C, std::uint8_t>)
        return stUInt8;
    else if constexpr (std::is_same_v<C, std::int8_t>)
        return stSInt8;
    else if constexpr (std::is_same_v<C, std::uint16_t>)
        return stUInt16;
    else if constexpr (std::is_same_v<C, std::int16_t>)
        return stSInt16;
    else if constexpr (std::is_same_v<C, std::uint32_t>)
        return stUInt32;
    else if constexpr (std::is_same_v<C, std::int32_t>)
        return stSInt32;
    else if constexpr (std::is_same_v<C, float>)
        return stFloat32;
    else if constexpr (std::is_same_v<C, double>)
        return stFloat64;
    else
        return stUnknown;
}

template <class C>
inline auto LoadValue(const unsigned char* p)
{
    if constexpr (std::is_same_v<C, Float80>) {
        long double v = 0;
        // Only 10 bytes are copied into a zeroed long double, so its padding stays zero.
        std::memcpy(&v, p, 10);
        return v;
    } else {
        return sample::Load<C>(p);
    }
}

template <class C, class V>
inline void StoreValue(unsigned char* p, V v)
{
    if constexpr (std::is_same_v<C, Float80>) {
        const long double x = v;
        std::memcpy(p, &x, 10);
    } else {
        sample::Store<C>(p, v);
    }
}

// A finite value beyond the narrower float's range becomes its infinity, as
// the processor's conversion gives; the language leaves it undefined.
template <class D>
inline auto NarrowFloat(long double v)
{
    if constexpr (std::is_same_v<D, Float80>) {
        return v;
    } else {
        // For example, 1e300 into float gives +infinity; NaN fails both tests and converts as NaN.
        constexpr long double top = std::numeric_limits<D>::max();
        if (v > top)
            return std::numeric_limits<D>::infinity();
        if (v < -top)
            return -std::numeric_limits<D>::infinity();
        return static_cast<D>(v);
    }
}

// Nearest 64-bit integer, ties to even; INT64_MIN for NaN, infinities and
// values that do not fit (the processor's "integer indefinite").
inline std::int64_t RoundToInt64(long double v)
{
    // nearbyint rounds in the current mode, to nearest by default; the half-open range [-2^63,
    // 2^63) is what int64 holds, so 1e19 gives INT64_MIN.
    const long double r = std::nearbyint(v);
    if (r >= -9223372036854775808.0L && r < 9223372036854775808.0L)
        return static_cast<std::int64_t>(r);
    return INT64_MIN;
}

template <class D, class S>
inline void CastOne(unsigned char* dst, const unsigned char* src)
{
    // There are three paths: a float source to any type, an integer to a float, and an integer to
    // an integer, each widened first.
    if constexpr (kIsFloat<S>) {
        const long double v = LoadValue<S>(src);
        if constexpr (kIsFloat<D>)
            StoreValue<D>(dst, NarrowFloat<D>(v));
        else
            StoreValue<D>(dst, sample::LowBytes<D>(RoundToInt64(v)));
    } else if constexpr (kIsFloat<D>) {
        // Unsigned 64-bit values convert as unsigned: bit 63 is no sign there.
        using Wide = std::conditional_t<std::is_signed_v<S>, std::int64_t, std::uint64_t>;
        // Signed sources widen through int64 and unsigned ones through uint64, so a uint64 with
        // every bit set becomes about 1.8e19, not -1.
        const Wide v = static_cast<Wide>(LoadValue<S>(src));
        if constexpr (std::is_same_v<D, Float80>)
            StoreValue<D>(dst, static_cast<long double>(v));
        else
            StoreValue<D>(dst, static_cast<D>(v));
    } else {
        // An integer to integer cast widens to int64, then sample::LowBytes gives the value stored
        // as D.
        const auto v = static_cast<std::int64_t>(LoadValue<S>(src));
        StoreValue<D>(dst, sample::LowBytes<D>(v));
    }
}

// n samples from src (every srcStep bytes, as S) to dst (every dstStep bytes,
// as D); one loop compiled per pair of types.
template <class D, class S>
void CastRun(unsigned char* dst, std::int64_t dstStep, const unsigned char* src, std::int64_t srcStep, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i, dst += dstStep, src += srcStep)
        CastOne<D, S>(dst, src);
}

// CastRun dispatched on both types. A source type of 0 or below reads zeros.
void CastSamples(unsigned char* dst, std::int64_t dstStep, std::int32_t dstType, const unsigned char* src,
                 std::int64_t srcStep, std::int32_t srcType, std::int32_t n)
{
    // A source type above stFloat80 leaves the destination untouched.
    if (srcType > stFloat80)
        return;
    static const std::int64_t zero = 0;
    // For a type of 0 or below, one static zero read with step 0 as SInt64 fills every destination
    // sample with 0.
    if (srcType <= 0) {
        src = reinterpret_cast<const unsigned char*>(&zero);
        srcStep = 0;
        srcType = stSInt64;
    }
    // A destination type outside 1 to 11 makes the dispatch return false, and nothing is written.
    DispatchLayerType(dstType, [&](auto d) {
        DispatchLayerType(srcType, [&](auto s) {
            CastRun<typename decltype(d)::Type, typename decltype(s)::Type>(dst, dstStep, src, srcStep, n);
        });
    });
}

std::string LowerAscii(std::string S)
{
    for (char& c : S)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return S;
}

// Absolute, with "." and ".." resolved by name; symbolic links are kept.
std::string FullPathName(const std::string& Name)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(Name, error);
    // When no absolute path can be made, the name is returned unchanged.
    if (error)
        return Name;
    return full.lexically_normal().string();
}

[[noreturn]] void ThrowOSError(int Code, const std::string& Path)
{
    throw EOSError(Code, std::string(std::strerror(Code)) + ": " + Path);
}

// Bytes of a row read from the file at a time.
constexpr std::size_t kRowPiece = 32768;

std::string CutShortText(const std::string& Path)
{
    return "The file was cut short while it was read: " + Path;
}

// n bytes at Offset of the file open at Fd: the count that arrived, fewer only
// where the file ends, or -1 with Error set when a read failed.
std::int64_t ReadWhole(int Fd, std::int64_t Offset, void* Buffer, std::size_t N, int& Error)
{
    auto* p = static_cast<unsigned char*>(Buffer);
    std::size_t done = 0;
    // The loop repeats until N bytes arrive: EINTR retries, and a return of 0 means end of file
    // and yields a short count.
    while (done < N) {
        const ssize_t got = ::pread(Fd, p + done, N - done, off_t(Offset + std::int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // An errno of 0 after a failure becomes EIO, so the caller always gets a code.
            Error = errno != 0 ? errno : EIO;
            return -1;
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return std::int64_t(done);
}

// The error of a read that needed the file up to End and did not get it:
// "cut short" when the file now ends before End, else the system's reason.
[[noreturn]] void ThrowUnreadable(int Fd, const std::string& Path, std::int64_t End, int Error)
{
    struct stat st {};
    // Error 0 means the read ended at end of file, so it is always "cut short"; with a real error,
    // fstat still reports "cut short" when the file is now shorter than End.
    if (Error == 0 || (::fstat(Fd, &st) == 0 && st.st_size < End))
        throw EOSError(EIO, CutShortText(Path));
    ThrowOSError(Error, Path);
}

// Each registered creator gets the next number as its child's name, so names never repeat.
std::atomic<std::uint64_t> gCreatorCounter{0};

TSDataBranch* CreatorsBranch()
{
    TSDataBranch* root = FindRegistryRoot(LayerCreatorsKey());
    return root ? root->FindChildByName("Creators", true) : nullptr;
}

// Registered in this order at start and unregistered in reverse at the end.
const TSClass kClasses[] = {
    &TSLayer::ClassInfo,    &TSLayerKeeper::ClassInfo, &TSFileLayerKeeper::ClassInfo,
    &TSRDPLayer::ClassInfo, &TSRDPFile::ClassInfo,
};

}  // namespace

const char* SampleTypeName(std::int32_t Type)
{
    // Out-of-range codes give an empty name rather than reading past the table.
    return Type >= 0 && Type < kSampleTypeCount ? kSampleTypes[Type].Name : "";
}

std::int32_t SampleTypeSize(std::int32_t Type)
{
    return Type >= 0 && Type < kSampleTypeCount ? kSampleTypes[Type].Size : 0;
}

TSSampleType SampleTypeOfFileType(std::int32_t FileType)
{
    TSSampleType type = stUnknown;
    // type is assigned only when Dispatch knows FileType, so an unknown file type gives stUnknown.
    sample::Dispatch(FileType, [&](auto kind) { type = LayerTypeOf<typename decltype(kind)::Component>(); });
    return type;
}

void CastSample(void* Dest, const void* Source, std::int32_t DestType, std::int32_t SourceType)
{
    // A single sample, so both steps are 0.
    CastSamples(static_cast<unsigned char*>(Dest), 0, DestType, static_cast<const unsigned char*>(Source), 0,
                SourceType, 1);
}

// ---------------------------------------------------------------------------
// TSLayer

constinit const TSClassInfo TSLayer::ClassInfo{"TSLayer", &TSCustomChangeObject::ClassInfo, &TSNewObject<TSLayer>};

void TSLayer::Initialize()
{
    TSCustomChangeObject::Initialize();
    // A new layer has type 0 and no size, and no update is in progress.
    StoreFormat(0, 0, 0);
    m_updateNesting = 0;
}

void TSLayer::StoreFormat(std::int32_t Type, std::int32_t Width, std::int32_t Height)
{
    m_sampleType = Type;
    m_width = Width;
    m_height = Height;
}

void TSLayer::DoBeginUpdate() {}

void TSLayer::DoEndUpdate() {}

void TSLayer::SetFormat(std::int32_t Type, std::int32_t Width, std::int32_t Height)
{
    TSObjectLock guard(*this);
    StoreFormat(Type, Width, Height);
}

void* TSLayer::SampleAddress(std::int32_t, std::int32_t)
{
    return nullptr;
}

void TSLayer::GetDescription(std::string& S)
{
    S = Name() + " - " + std::to_string(Width()) + " x " + std::to_string(Height());
    // The type name is appended for any code from 0 to count - 1, so type 0 shows its own name.
    if (SampleType() >= 0 && SampleType() < kSampleTypeCount)
        S += std::string(" (") + SampleTypeName(SampleType()) + ")";
}

// Base layers hold no samples: reads leave the buffer as it is and writes are dropped.
void TSLayer::ReadRow(std::int32_t, void*, std::int32_t, std::int32_t, std::int32_t) {}

void TSLayer::WriteRow(std::int32_t, const void*, std::int32_t, std::int32_t, std::int32_t) {}

// The layer's lock is not held around DoBeginUpdate and DoEndUpdate: a file
// binds its layers under its own lock, so the file's lock always comes first.
void TSLayer::BeginUpdate()
{
    // Only the first caller (0 to 1) calls DoBeginUpdate; if that throws, the count goes back so
    // the layer is not left marked as updating.
    if (m_updateNesting.fetch_add(1) != 0)
        return;
    try {
        DoBeginUpdate();
    } catch (...) {
        --m_updateNesting;
        throw;
    }
}

void TSLayer::EndUpdate()
{
    std::int32_t nesting = m_updateNesting.load();
    // The compare-exchange loop decrements only while the count is positive, so an unmatched
    // EndUpdate at 0 does nothing; nesting keeps the value from before the decrement.
    while (nesting > 0 && !m_updateNesting.compare_exchange_weak(nesting, nesting - 1)) {
    }
    // Only the change from 1 to 0 calls DoEndUpdate.
    if (nesting == 1)
        DoEndUpdate();
}

bool TSLayer::IsUpdating() const
{
    return m_updateNesting.load() > 0;
}

// ---------------------------------------------------------------------------
// TSLayerKeeper

constinit const TSClassInfo TSLayerKeeper::ClassInfo{"TSLayerKeeper", &TSCustomChangeObject::ClassInfo,
                                                     &TSNewObject<TSLayerKeeper>};

void TSLayerKeeper::SetCount(std::int32_t N)
{
    m_count = N;
}

TSLayer* TSLayerKeeper::GetLayer(std::int32_t)
{
    // A base keeper has no layers, so BuildTree gives a bare root.
    return nullptr;
}

TSDataBranch* TSLayerKeeper::BuildTree()
{
    // The unique_ptr frees a half-built tree if a child fails to be made; release hands ownership
    // to the caller.
    std::unique_ptr<TSDataBranch> tree(TSDataBranch::Create(Name(), this));
    for (std::int32_t i = 0; i < Count(); ++i)
        if (TSLayer* layer = GetLayer(i))
            tree->AddChild(TSDataBranch::Create(layer->Name(), layer));
    return tree.release();
}

// ---------------------------------------------------------------------------
// TSFileLayerKeeper and the factories

constinit const TSClassInfo TSFileLayerKeeper::ClassInfo{"TSFileLayerKeeper", &TSLayerKeeper::ClassInfo,
                                                         &TSNewObject<TSFileLayerKeeper>};

void TSFileLayerKeeper::Initialize()
{
    TSLayerKeeper::Initialize();
    // A keeper starts closed until Open succeeds.
    m_closed = true;
}

std::string TSFileLayerKeeper::FileName() const
{
    TSObjectLock guard(*this);
    return m_fileName;
}

void TSFileLayerKeeper::StoreFileName(const std::string& S)
{
    TSObjectLock guard(*this);
    m_fileName = S;
}

void TSFileLayerKeeper::SetFileName(const std::string& S)
{
    StoreFileName(S);
}

void TSFileLayerKeeper::Close(bool Value)
{
    m_closed = Value;
}

void TSFileLayerKeeper::Open(const std::string&, std::uint32_t, std::uint32_t, bool) {}

bool TSFileLayerKeeper::IsFormatRefused()
{
    // A base keeper reports the format refused whenever it is not closed.
    return !m_closed;
}

TSRegistryKey LayerCreatorsKey()
{
    // The class info's address is unique to this class, so it serves as the registry key.
    return reinterpret_cast<TSRegistryKey>(&TSFileLayerKeeper::ClassInfo);
}

void RegisterLayerCreator(TSLayerCreator Creator)
{
    std::lock_guard guard(TreeLock());
    TSDataBranch* creators = CreatorsBranch();
    // A null creator or a missing "Creators" branch is ignored.
    if (creators == nullptr || Creator == nullptr)
        return;
    const std::uint64_t number = ++gCreatorCounter;
    creators->AddChild(TSDataBranch::Create(std::to_string(number), reinterpret_cast<void*>(Creator), false));
}

void UnregisterLayerCreator(TSLayerCreator Creator)
{
    std::lock_guard guard(TreeLock());
    TSDataBranch* creators = CreatorsBranch();
    if (creators == nullptr || Creator == nullptr)
        return;
    // Only the first child holding this creator is deleted.
    if (TSDataBranch* node = creators->FindChildByData(reinterpret_cast<void*>(Creator)))
        delete node;
}

TSFileLayerKeeper* CreateForFile(void* Context, const std::string& FileName)
{
    // The routines are taken under the tree lock and called without it.
    std::vector<TSLayerCreator> creators;
    {
        std::lock_guard guard(TreeLock());
        TSDataBranch* branch = CreatorsBranch();
        if (branch == nullptr)
            return nullptr;
        // Children are walked from last to first, so the creator registered last is tried first;
        // children with no data are skipped.
        for (std::int32_t i = branch->Count(); i-- > 0;)
            if (auto* child = dynamic_cast<TSDataBranch*>(branch->GetChild(i)); child && !child->Data().IsNil())
                creators.push_back(reinterpret_cast<TSLayerCreator>(child->Data().As<void>()));
    }
    // The first creator that returns a keeper wins; the others are not called.
    for (TSLayerCreator creator : creators)
        if (TSFileLayerKeeper* keeper = creator(Context, FileName))
            return keeper;
    return nullptr;
}

TSFileLayerKeeper* CreateRDPFileKeeper(void*, const std::string& FileName)
{
    // The extension comparison ignores case, so "A.RDP" is accepted; the keeper comes back
    // unopened.
    if (LowerAscii(std::filesystem::path(FileName).extension().string()) != ".rdp")
        return nullptr;
    return TSObject::Create<TSRDPFile>(nullptr);
}

// ---------------------------------------------------------------------------
// TSRDPLayer

constinit const TSClassInfo TSRDPLayer::ClassInfo{"TSRDPLayer", &TSLayer::ClassInfo, &TSNewObject<TSRDPLayer>};

TSRDPLayer::~TSRDPLayer()
{
    // The file is told to drop its pointer to this layer.
    if (m_file != nullptr)
        m_file->Forget(this);
}

void TSRDPLayer::Initialize()
{
    TSLayer::Initialize();
    SetName("Layer");
    m_fileType = 0;
    m_layerIndex = 0;
    m_component = 0;
    m_data = nullptr;
    m_sampleStep = 0;
    m_rowStep = 0;
}

void TSRDPLayer::DoBeginUpdate()
{
    // Starting an update maps the file if its header is not yet accepted or the file is closed.
    if (m_file != nullptr)
        m_file->EnsureMapped();
}

void TSRDPLayer::DoEndUpdate()
{
    // Ending an update releases the file unless another of its layers is still updating.
    if (m_file != nullptr)
        m_file->ReleaseIfIdle();
}

// An RDP layer's format comes only from its file, so outside calls are ignored.
void TSRDPLayer::SetFormat(std::int32_t, std::int32_t, std::int32_t) {}

void* TSRDPLayer::SampleAddress(std::int32_t X, std::int32_t Y)
{
    if (m_data == nullptr || X < 0 || X >= Width() || Y < 0 || Y >= Height())
        return nullptr;
    // m_rowStep is 64-bit, so the row offset does not overflow for large layers.
    return m_data + Y * m_rowStep + std::int64_t(X) * m_sampleStep;
}

void TSRDPLayer::GetDescription(std::string& S)
{
    std::string path;
    if (m_file != nullptr && m_file->Tree() != nullptr) {
        std::lock_guard guard(TreeLock());
        // The description is prefixed by the layer's path in the file tree, with '.' between
        // names; the root itself gives no path.
        if (TSDataBranch* node = m_file->Tree()->FindByData(this); node && node != m_file->Tree())
            node->GetPath(m_file->Tree(), '.', path);
    }
    TSLayer::GetDescription(S);
    if (!path.empty())
        S = path + S.substr(Name().size());
}

std::int32_t TSRDPLayer::RowSamples(std::int32_t Row, std::int32_t Count) const
{
    if (m_data == nullptr || Width() < 1 || Height() < 1 || Row < 0 || Row >= Height())
        return 0;
    // The count is clamped to [0, Width], and any bad row or an unbound layer gives 0.
    return std::clamp(Count, 0, Width());
}

void TSRDPLayer::ReadRow(std::int32_t Row, void* Buffer, std::int32_t Count, std::int32_t Step, std::int32_t BufferType)
{
    const std::int32_t n = RowSamples(Row, Count);
    // An unbound layer that BindLayer flagged throws only for a real request: 1 means the file
    // ends before the samples, 2 means the stored length is too small for the shape.
    if (m_data == nullptr && m_missingSamples != 0 && Buffer != nullptr && Count > 0 && Row >= 0 && Row < Height()) {
        const std::string path = m_file != nullptr ? m_file->FileName() : Name();
        throw EOSError(EIO, m_missingSamples == 1 ? CutShortText(path)
                                                  : "The samples of a layer do not fit in the file: " + path);
    }
    if (n == 0 || Buffer == nullptr || m_file == nullptr)
        return;
    // The samples come through the file, a piece at a time, never through the
    // view: a page the system cannot read fails the read, not the program.
    const int fd = m_file->m_reader.GetHandle();
    const std::int32_t size = SampleTypeSize(SampleType());
    // Samples per piece, at least 1, e.g. 8192 for Float32 with step 4, or 2048 for complex
    // Float64 with step 16.
    const std::int32_t perPiece = std::max<std::int32_t>(1, std::int32_t(kRowPiece / m_sampleStep));
    alignas(16) unsigned char piece[kRowPiece];
    auto* out = static_cast<unsigned char*>(Buffer);
    // m_dataOffset already includes the component's offset, so Real and Image read the same file
    // rows from different starting points.
    std::int64_t at = m_dataOffset + Row * m_rowStep;
    for (std::int32_t done = 0; done < n;) {
        const std::int32_t k = std::min(perPiece, n - done);
        // The last sample needs only its own size, not a full step, e.g. a complex Float32
        // component with step 8, size 4 and k = 3 needs 2 * 8 + 4 = 20 bytes.
        const std::size_t bytes = std::size_t(k - 1) * std::size_t(m_sampleStep) + std::size_t(size);
        int error = 0;
        if (ReadWhole(fd, at, piece, bytes, error) != std::int64_t(bytes))
            ThrowUnreadable(fd, m_file->FileName(), at + std::int64_t(bytes), error);
        // Each piece is converted into the caller's type at the caller's step, then both cursors
        // advance by k samples.
        CastSamples(out, Step, BufferType, piece, m_sampleStep, SampleType(), k);
        out += std::int64_t(k) * Step;
        at += std::int64_t(k) * m_sampleStep;
        done += k;
    }
}

void TSRDPLayer::WriteRow(std::int32_t Row, const void* Buffer, std::int32_t Count, std::int32_t Step,
                          std::int32_t BufferType)
{
    const std::int32_t n = RowSamples(Row, Count);
    // A read-only view would fault on the first store.
    if (n == 0 || Buffer == nullptr || m_file == nullptr || !m_file->m_map.Writable())
        return;
    // Samples go straight into the mapped view, converted from BufferType; RowSamples has already
    // returned 0 when m_data is null.
    CastSamples(m_data + Row * m_rowStep, m_sampleStep, SampleType(), static_cast<const unsigned char*>(Buffer), Step,
                BufferType, n);
}

// ---------------------------------------------------------------------------
// TSRDPFile

constinit const TSClassInfo TSRDPFile::ClassInfo{"TSRDPFile", &TSFileLayerKeeper::ClassInfo, &TSNewObject<TSRDPFile>};

void TSRDPFile::Initialize()
{
    TSFileLayerKeeper::Initialize();
    // Files open read-only unless Open says otherwise; the tree root's data is the file itself.
    m_readOnly = true;
    m_tree = TSDataBranch::Create("", this, true);
}

TSRDPFile::~TSRDPFile()
{
    Finalize();
    Close(true);
    // Layers never opened by a file still die with it.
    SetCount(0);
    delete m_tree;
    m_tree = nullptr;
}

void TSRDPFile::Forget(TSRDPLayer* Layer)
{
    // Each layer's destructor calls this, so the file never keeps a pointer to a layer that is
    // gone.
    TSObjectLock guard(*this);
    for (TSRDPLayer*& entry : m_layers)
        if (entry == Layer)
            entry = nullptr;
}

void TSRDPFile::SetCount(std::int32_t N)
{
    // A negative count becomes 0, and an unchanged count returns before any change notice.
    N = std::max(N, 0);
    TSObjectLock guard(*this);
    if (N == Count())
        return;
    InChange(*this, false, [&] {
        for (std::size_t i = N; i < m_layers.size(); ++i)
            if (TSRDPLayer* layer = std::exchange(m_layers[i], nullptr)) {
                // A layer is detached before it is deleted, so its destructor does not call Forget
                // while the vector is being changed.
                layer->m_file = nullptr;
                delete layer;
            }
        // Capacity is rounded up to a multiple of 16, e.g. 17 becomes 32.
        m_layers.reserve((static_cast<std::size_t>(N) + 15) / 16 * 16);
        m_layers.resize(static_cast<std::size_t>(N), nullptr);
        StoreCount(N);
        // Empty slots get new layers, then every layer points back at this file.
        for (TSRDPLayer*& layer : m_layers)
            if (layer == nullptr)
                layer = TSObject::Create<TSRDPLayer>(this);
        for (TSRDPLayer* layer : m_layers)
            layer->m_file = this;
    });
}

TSLayer* TSRDPFile::GetLayer(std::int32_t Index)
{
    TSObjectLock guard(*this);
    return Index >= 0 && Index < static_cast<std::int32_t>(m_layers.size()) ? m_layers[Index] : nullptr;
}

TSDataBranch* TSRDPFile::BuildTree()
{
    // The caller owns the copy; it is taken under the tree lock so ScanLayers cannot rebuild the
    // tree midway.
    TSDataBranch* copy = TSDataBranch::Create("");
    std::lock_guard guard(TreeLock());
    copy->Assign(m_tree);
    return copy;
}

// The file name is set only by Open, through StoreFileName.
void TSRDPFile::SetFileName(const std::string&) {}

bool TSRDPFile::IsFormatRefused()
{
    return m_formatRefused;
}

void TSRDPFile::Close(bool Value)
{
    // Close(false) does nothing, and closing a closed file returns early.
    if (!Value)
        return;
    TSObjectLock guard(*this);
    if (Closed())
        return;
    InChange(*this, false, [&] {
        StoreClosed(true);
        StoreFileName("");
        m_formatRefused = false;
        m_recordCount = 0;
        // The view goes before the layers, so no layer is left pointing into released memory.
        Unmap();
        SetCount(0);
        std::lock_guard tree(TreeLock());
        m_tree->SetCount(0);
        m_tree->SetName("");
    });
}

void TSRDPFile::Open(const std::string& FileName, std::uint32_t ShareMode, std::uint32_t Flags, bool ReadOnly)
{
    // A file whose length cannot be found is ignored without error.
    if (plat::MappedFile::FileLength(FileName) < 0)
        return;
    const std::string full = FullPathName(FileName);
    TSObjectLock guard(*this);
    // Opening the same full path again does nothing.
    if (full == TSFileLayerKeeper::FileName())
        return;
    Close(true);
    StoreFileName(full);
    m_shareMode = ShareMode;
    m_flags = Flags;
    m_readOnly = ReadOnly;
    BeginChange(false, 0);
    try {
        // Mapping reads the header and scans the layers; the view is then released, and updates
        // map it again through EnsureMapped.
        Map();
        Unmap();
    } catch (...) {
        // A keeper that failed to open stays closed, without layers.
        Unmap();
        StoreClosed(true);
        m_formatRefused = false;
        m_recordCount = 0;
        SetCount(0);
        // EndChange runs on failure as well, so every BeginChange is matched.
        EndChange(false, 0);
        throw;
    }
    EndChange(false, 0);
}

void TSRDPFile::Map()
{
    TSObjectLock guard(*this);
    const std::string path = TSFileLayerKeeper::FileName();
    std::int64_t size = plat::MappedFile::FileLength(path);
    // A file already open with its header accepted is not mapped again.
    if (size < 0 || (HeaderAccepted() && !Closed()))
        return;
    Unmap();
    if (size >= MaxFileSize)
        throw EStreamError("File \"" + path + "\" is very large");
    // The mapping is made from the descriptor the reads go through, so both
    // are of one file.
    int error = 0;
    if (!m_reader.Open(path.c_str(), m_readOnly ? plat::File::modeRead : plat::File::modeReadWrite, &error))
        ThrowOSError(error != 0 ? error : EIO, path);
    m_reader.SetFilePath(path);
    try {
        PlatformCall([&] { size = m_reader.GetLength(); }, path);
        if (size >= MaxFileSize)
            throw EStreamError("File \"" + path + "\" is very large");
        if (size > 0) {
            // An empty file gets no mapping, and m_size stays 0.
            m_map = plat::MappedFile::MapDescriptor(m_reader.GetHandle(), size, !m_readOnly, error, path);
            if (!m_map)
                ThrowOSError(error != 0 ? error : EIO, path);
        }
        m_size = size;
        StoreClosed(false);
        // The format counts as refused until the magic and version match.
        m_formatRefused = true;
        RDPFileHeader header{};
        if (m_size >= static_cast<std::int64_t>(sizeof header)) {
            unsigned got = 0;
            PlatformCall([&] { got = m_reader.ReadAt(0, &header, sizeof header); }, path);
            // Only versions 2 and 3 are accepted; a header shorter than its struct is refused too.
            if (got == sizeof header && std::memcmp(header.magic, kRDPMagic, sizeof kRDPMagic) == 0 &&
                (header.version == kRDPVersion2 || header.version == kRDPVersion3)) {
                m_formatRefused = false;
                ScanLayers();
            }
        }
    } catch (...) {
        // A file that cannot be read stays unmapped, its header not taken.
        m_formatRefused = false;
        // The header flag is cleared before the view is released, so a failed map leaves no
        // accepted header.
        Unmap();
        throw;
    }
}

void TSRDPFile::Unmap()
{
    TSObjectLock guard(*this);
    // Rows read from now on find no data instead of a released view.
    for (TSRDPLayer* layer : m_layers)
        if (layer != nullptr)
            layer->m_data = nullptr;
    m_map.Reset();
    m_reader.Close();
    m_size = 0;
}

void TSRDPFile::EnsureMapped()
{
    TSObjectLock guard(*this);
    if (!(HeaderAccepted() && !Closed()))
        Map();
}

void TSRDPFile::ReleaseIfIdle()
{
    TSObjectLock guard(*this);
    if (!m_map && !m_reader.IsOpen())
        return;
    // Any layer still inside an update keeps the mapping alive.
    for (TSRDPLayer* layer : m_layers)
        if (layer != nullptr && layer->IsUpdating())
            return;
    Unmap();
}

std::int64_t TSRDPFile::LayerRecordOffset(RDPFileWalker& Walk, std::int32_t Layer)
{
    if (!HeaderAccepted() || Layer < 0)
        return -1;
    std::int32_t version = 0;
    // The version word sits at offset 4 of the header.
    if (!Walk.ReadAt(4, &version, sizeof version))
        return -1;
    std::int64_t at = sizeof(RDPFileHeader);
    if (version == kRDPVersion2) {
        RDPTagHeader first{};
        // A version 2 file has one layer whose tags start right after the header.
        return Layer == 0 && Walk.ReadHeader(at, first) ? at : -1;
    }
    if (version != kRDPVersion3)
        return -1;
    RDPLayerRecord record{};
    // In version 3, the chain's next links are followed Layer times; each link must point inside
    // the file (1 to m_size - 1).
    for (std::int32_t k = 0;; ++k) {
        if (!Walk.ReadAt(at, &record, sizeof record))
            return -1;
        if (k == Layer)
            break;
        if (record.next < 1 || record.next >= m_size)
            return -1;
        at = record.next;
    }
    RDPTagHeader first{};
    // The record's first tag must lie inside the file and have a readable header.
    if (!Walk.TagLinkInside(record.firstTag) || !Walk.ReadHeader(record.firstTag, first))
        return -1;
    return record.firstTag;
}

std::int64_t TSRDPFile::FindTagOffset(RDPFileWalker& Walk, std::int32_t Layer, std::int32_t Tag)
{
    const std::int64_t first = LayerRecordOffset(Walk, Layer);
    if (first < 0)
        return -1;
    std::optional<RDPTagHeader> found;
    std::int32_t links = 0;
    // The callback returns whether to go on, so the walk stops at the first match or after
    // MaxLinks links.
    Walk.WalkTagChain(first, [&](const RDPFileWalker::Header& h) {
        if (h.fields.tag == Tag)
            found = h.fields;
        return !found && links++ < MaxLinks;
    });
    if (!found)
        return -1;
    const RDPTagHeader& header = *found;
    std::int32_t length = 0;
    // The payload offset must be inside the file with a readable 4-byte length; the offset of that
    // length word is returned.
    if (header.payload < 1 || header.payload >= m_size || !Walk.ReadAt(header.payload, &length, sizeof length))
        return -1;
    return header.payload;
}

const unsigned char* TSRDPFile::MappedAt(const std::function<std::int64_t(RDPFileWalker&)>& Offset,
                                          std::int64_t Bytes)
{
    TSObjectLock guard(*this);
    if (!HeaderAccepted())
        return nullptr;
    std::int64_t at = -1;
    PlatformCall(
        [&] {
            RDPFileWalker walk(m_reader);
            // Offsets come through the reader, then are checked against the mapped size before the
            // view is used.
            at = Offset(walk);
        },
        TSFileLayerKeeper::FileName());
    // The file may have grown since it was mapped: only the view is shown.
    if (at < 0 || at + Bytes > m_size)
        return nullptr;
    return static_cast<const unsigned char*>(m_map.Data()) + at;
}

const unsigned char* TSRDPFile::LayerRecordAddress(std::int32_t Layer)
{
    // The record address is good for one tag header's worth of bytes.
    return MappedAt([&](RDPFileWalker& Walk) { return LayerRecordOffset(Walk, Layer); },
                    std::int64_t(sizeof(RDPTagHeader)));
}

const unsigned char* TSRDPFile::FindTag(std::int32_t Layer, std::int32_t Tag)
{
    // Four bytes: the tag's length word.
    return MappedAt([&](RDPFileWalker& Walk) { return FindTagOffset(Walk, Layer, Tag); }, 4);
}

std::int32_t TSRDPFile::CountRecords(RDPFileWalker& Walk)
{
    std::int32_t version = 0;
    if (!Walk.ReadAt(4, &version, sizeof version))
        return 0;
    // Version 2 always has one record.
    if (version == kRDPVersion2)
        return 1;
    std::unordered_set<std::int64_t> seen;
    std::int64_t at = sizeof(RDPFileHeader);
    std::int32_t count = 0;
    RDPLayerRecord record{};
    // A chain that comes back to a record it passed ends there.
    while (count < MaxLinks && seen.insert(at).second && Walk.ReadAt(at, &record, sizeof record)) {
        ++count;
        if (record.next < 1 || record.next >= m_size)
            break;
        at = record.next;
    }
    return count;
}

void TSRDPFile::ScanLayers()
{
    if (!HeaderAccepted())
        return;
    // Every byte of the layout is read from the file, never from the view.
    std::optional<RDPFileWalker> walker;
    PlatformCall([&] { walker.emplace(m_reader); }, TSFileLayerKeeper::FileName());
    RDPFileWalker& walk = *walker;
    std::int32_t records = 0;
    std::vector<bool> complex;
    std::int32_t layers = 0;
    PlatformCall(
        [&] {
            records = CountRecords(walk);
            complex.assign(static_cast<std::size_t>(records), false);
            for (std::int32_t k = 0; k < records; ++k) {
                LayerHeaderTag fields{};
                if (const std::int64_t tag0 = FindTagOffset(walk, k, kTagLayerHeader);
                    tag0 >= 0 && tag0 + 16 <= m_size && walk.ReadAt(tag0, &fields, 16))
                    sample::Dispatch(fields.type, [&](auto kind) { complex[k] = decltype(kind)::complex; });
                // A complex record counts as two layers, Real and Image.
                layers += complex[k] ? 2 : 1;
            }
        },
        TSFileLayerKeeper::FileName());
    m_recordCount = records;
    // A file changed on disk may hold fewer layers now; a layer inside an
    // update (the one whose update maps the file, among others) must outlive
    // the scan, so it stays, bound to no record.
    std::int32_t keep = layers;
    for (std::int32_t k = layers; k < static_cast<std::int32_t>(m_layers.size()); ++k)
        if (m_layers[k] != nullptr && m_layers[k]->IsUpdating())
            keep = k + 1;
    SetCount(keep);
    std::int32_t next = 0;
    // Layers are assigned record by record, e.g. records [plain, complex] give layers 0:(0,0),
    // 1:(1,0) and 2:(1,1).
    for (std::int32_t k = 0; k < m_recordCount; ++k)
        for (std::int32_t part = 0; part < (complex[k] ? 2 : 1); ++part, ++next) {
            m_layers[next]->m_layerIndex = k;
            m_layers[next]->m_component = part;
        }
    for (; next < keep; ++next) {
        // Kept extra layers get an index past the counted records.
        m_layers[next]->m_layerIndex = m_recordCount;
        m_layers[next]->m_component = 0;
    }
    // Every layer is rebound, the kept extras included.
    for (TSRDPLayer* layer : m_layers)
        BindLayer(*layer, walk);

    std::lock_guard guard(TreeLock());
    // The tree is rebuilt with one "Layer k+1" node per record; a plain record's node holds its
    // layer, and a complex one gets "Real" and "Image" children.
    m_tree->SetCount(0);
    m_tree->SetName(std::filesystem::path(TSFileLayerKeeper::FileName()).filename().string());
    for (std::int32_t k = 0; k < m_recordCount; ++k)
        m_tree->AddChild(TSDataBranch::Create("Layer " + std::to_string(k + 1)));
    for (TSRDPLayer* layer : m_layers) {
        if (layer->m_layerIndex >= m_recordCount)
            continue;
        auto* record = static_cast<TSDataBranch*>(m_tree->GetChild(layer->m_layerIndex));
        if (!complex[layer->m_layerIndex])
            record->SetData(layer);
        else
            record->AddChild(TSDataBranch::Create(layer->m_component == 0 ? "Real" : "Image", layer));
    }
}

void TSRDPFile::BindLayer(TSRDPLayer& Layer, RDPFileWalker& Walk)
{
    // What the file says is read first: a read that fails leaves the layer
    // as it was, outside its change.
    bool header = false;
    LayerHeaderTag fields{};
    std::int64_t pixels = -1;
    std::int32_t stored = 0;
    PlatformCall(
        [&] {
            const std::int64_t tag0 = FindTagOffset(Walk, Layer.m_layerIndex, kTagLayerHeader);
            // The layer header tag is taken from 16 bytes that lie fully inside the file.
            header = tag0 >= 0 && tag0 + 16 <= m_size && Walk.ReadAt(tag0, &fields, 16);
            if (!header)
                return;
            pixels = FindTagOffset(Walk, Layer.m_layerIndex, kTagPixels);
            // An unreadable length word counts as no sample tag.
            if (pixels >= 0 && !Walk.ReadAt(pixels, &stored, sizeof stored))
                pixels = -1;
        },
        TSFileLayerKeeper::FileName());
    // Inside its change the layer is first emptied, so a missing header leaves a layer with no
    // format or data.
    InChange(Layer, true, [&] {
        Layer.m_data = nullptr;
        Layer.m_dataOffset = 0;
        Layer.m_fileType = 0;
        Layer.StoreFormat(0, 0, 0);
        Layer.m_sampleStep = 0;
        Layer.m_rowStep = 0;
        Layer.m_missingSamples = 0;
        if (!header)
            return;
        auto* view = static_cast<unsigned char*>(m_map.Data());
        int components = 1;
        sample::Dispatch(fields.type, [&](auto kind) { components = decltype(kind)::complex ? 2 : 1; });
        const TSSampleType type = SampleTypeOfFileType(fields.type);
        Layer.m_fileType = fields.type;
        Layer.StoreFormat(type, fields.width, fields.height);
        // The step covers every component, e.g. complex Float32 gives 8 bytes, and a width of 100
        // gives a row step of 800.
        Layer.m_sampleStep = SampleTypeSize(type) * components;
        Layer.m_rowStep = std::int64_t(Layer.m_sampleStep) * fields.width;
        if (pixels < 0 || type == stUnknown || fields.width < 0 || fields.height < 0)
            return;
        // The samples start right after the tag's 4-byte length word.
        const std::int64_t first = pixels + 4;
        // Both the stored length and the layer's shape must fit the samples;
        // width x height fits 64 bits, the product with the step is compared
        // by division so that it cannot overflow.
        const std::int64_t samples = std::int64_t(fields.width) * fields.height;
        // e.g. stored 404 with step 4 holds (404 - 4) / 4 = 100 samples, enough for 10 x 10.
        const bool fits = stored >= 4 && samples <= (stored - 4) / Layer.m_sampleStep;
        // The run must end strictly before the end of the mapped size.
        if (first + stored < m_size && fits) {
            // The Image component starts one component size after Real.
            Layer.m_dataOffset = first + std::int64_t(Layer.m_component) * SampleTypeSize(type);
            Layer.m_data = view + Layer.m_dataOffset;
        } else if (samples > 0) {
            // 1 when the run passes the end of the file or the shape needs more bytes than remain,
            // 2 when only the stored length is too small; ReadRow turns these into its messages.
            Layer.m_missingSamples =
                first + stored >= m_size || samples > (m_size - first) / Layer.m_sampleStep ? 1 : 2;
        }
    });
}

// ---------------------------------------------------------------------------
// Unit start and end

void RefuseLayerFileTarget(const std::string& Target, const std::vector<std::string>& LayerFiles)
{
    // The target is refused when it is the same file as any of the project's layer files.
    const int at = plat::SameFileIndex(Target, LayerFiles);
    if (at < 0)
        return;
    const std::string& layer = LayerFiles[std::size_t(at)];
    std::string text = "Can't save over a layer file of the project:\n" + Target;
    // A second line names the layer file when it was found under a different name.
    if (layer != Target)
        text += "\n" + layer;
    throw EInvalidOperation(text);
}

void SLayersInitialization()
{
    for (TSClass cls : kClasses)
        RegisterRTDClass(cls);
    std::lock_guard guard(TreeLock());
    // The "Creators" branch is made only if missing, before the RDP factory is registered into it.
    if (TSDataBranch* root = GetRegistryRoot(LayerCreatorsKey()); root && !root->FindChildByName("Creators", true))
        root->AddChild(TSDataBranch::Create("Creators"));
    RegisterLayerCreator(&CreateRDPFileKeeper);
}

void SLayersFinalization()
{
    // Teardown runs in reverse order: the factory, then the key, then the classes from last to
    // first.
    UnregisterLayerCreator(&CreateRDPFileKeeper);
    RemoveRegistryKey(LayerCreatorsKey());
    for (auto cls = std::rbegin(kClasses); cls != std::rend(kClasses); ++cls)
        UnregisterRTDClass(*cls);
}
