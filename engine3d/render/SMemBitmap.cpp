/*
 * Keeps a bitmap as a 40-byte header plus colour table or masks in m_info, and its pixels in an
 * anonymous private mapping whose size is rounded up to 512 KB. SetSize, SetPixelFormat and the
 * palette setters take the object lock and wrap the rebuild in InChange. CreateSection rebuilds
 * the header and points m_bits at the mapping, all under the canvas lock. That lock is recursive,
 * so the nested FreeSection and SetMappingSize calls can take it again. SaveToFile writes the file
 * header, info block and pixels through a replacing file, with a saving and a saved event around
 * the write.
 */
#include "engine3d/render/SMemBitmap.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/PlatformCall.h"

#include "platform/errors/Exception.h"
#include "platform/files/ReplacingFile.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Mapping sizes are multiples of this (512 KB): a request of 100000 bytes maps 524288. Resizes
// that stay inside one step leave the mapping alone.
constexpr std::int64_t kMappingStep = 0x80000;

// One row per format, indexed by the format number: bits per pixel, compression and, for bitfield
// formats, the red, green and blue masks.
struct TFormatRow {
    std::uint16_t Bits;
    std::uint32_t Compression;
    std::uint32_t Masks[3];
};

const TFormatRow kFormats[kPixelFormatCount] = {
    {0, kBiRgb, {0, 0, 0}},
    {8, kBiRgb, {0, 0, 0}},
    {16, kBiRgb, {0, 0, 0}},
    {16, kBiBitfields, {0xF800, 0x07E0, 0x001F}},
    {24, kBiRgb, {0, 0, 0}},
    {32, kBiBitfields, {0xFF0000, 0xFF00, 0xFF}},
    {32, kBiBitfields, {0xFFE00000, 0x1FFC00, 0x3FF}},
};

// Accepts 0 .. kPixelFormatCount - 1 only.
bool ValidFormat(TSPixelFormat Format)
{
    return Format >= 0 && Format < kPixelFormatCount;
}

// Bytes of the info block that a saved file carries.
std::size_t SavedInfoBytes(TSPixelFormat Format)
{
    // Format 1 carries its 256-quad colour table. Bitfield formats carry three masks plus one more
    // value. The rest carry one zero value. Format 5 gives 56 bytes, so its pixels start at offset
    // 70.
    if (Format == 1)
        return 40 + 256 * 4;
    if (kFormats[Format].Compression == kBiBitfields)
        return 40 + 16;
    return 40 + 4;
}

// Copies Value's bytes in the machine's byte order. memcpy keeps it independent of the byte
// buffer's alignment.
template <class T>
void Put(std::uint8_t*& At, T Value)
{
    std::memcpy(At, &Value, sizeof Value);
    At += sizeof Value;
}

}  // namespace

std::int32_t PixelFormatBits(TSPixelFormat Format)
{
    return ValidFormat(Format) ? kFormats[Format].Bits : 0;
}

TSPixelFormat PixelFormatOfDepth(std::int32_t BitsPerPixel)
{
    // Depth 15 maps to format 2, which is stored with 16 bits per pixel.
    switch (BitsPerPixel) {
    case 8:
        return 1;
    case 15:
        return 2;
    case 16:
        return 3;
    case 24:
        return 4;
    case 32:
        return 5;
    default:
        return 0;
    }
}

void PaletteToRGBQuads(const TSPalette* Palette, std::int32_t Start, std::int32_t Count, std::uint8_t* Dest)
{
    TSPalette scratch;
    // An out-of-range Start writes nothing. Otherwise Count is cut so Start + Count stays within
    // 256: Start 250, Count 10 writes 6 quads. The fourth byte of each quad is never written.
    if (Start < 0 || Start >= 256)
        Count = 0;
    Count = std::clamp(Count, 0, 256 - std::max(Start, 0));
    if (Palette != nullptr)
        scratch = *Palette;
    for (std::int32_t i = 0; i < Count; ++i) {
        const TSPaletteEntry& e = Palette != nullptr ? scratch.Entries[Start + i] : TSPaletteEntry{};
        Dest[4 * i] = e.Blue;
        Dest[4 * i + 1] = e.Green;
        Dest[4 * i + 2] = e.Red;
    }
}

constinit const TSClassInfo TSMemoryBitmap::ClassInfo{"TSMemoryBitmap", &TSCustomChangeObject::ClassInfo,
                                                      &TSNewObject<TSMemoryBitmap>};

void TSMemoryBitmap::Initialize()
{
    TSCustomChangeObject::Initialize();
}

TSMemoryBitmap::~TSMemoryBitmap()
{
    Finalize();
    {
        // The change lock comes first everywhere else: never take it under the canvas.
        std::lock_guard guard(m_canvas);
        FreeSection();
    }
    // Unmaps the buffer and drops the palette. Any exception is swallowed here.
    try {
        SetMappingSize(0);
        SetPalette(nullptr);
    } catch (...) {
    }
}

std::int32_t TSMemoryBitmap::GetDimension(std::int32_t Which) const
{
    if (Which == 0)
        return Header().Width;
    if (Which == 1)
        return Header().Height;
    return 0;
}

std::int64_t TSMemoryBitmap::GetRowBytes() const
{
    // Format 0 has 0 bits, so its rows are 0 bytes. Example: 24-bit, width 5 gives 15 bytes,
    // padded to 16.
    const std::int64_t bytes = std::int64_t(Header().BitCount / 8) * Header().Width;
    return (bytes + 3) / 4 * 4;
}

std::int64_t TSMemoryBitmap::GetImageSize() const
{
    return GetRowBytes() * Header().Height;
}

void TSMemoryBitmap::FreeSection()
{
    std::lock_guard guard(m_canvas);
    // Only the pointer is cleared. The mapping stays for the next CreateSection to reuse.
    m_bits = nullptr;
}

void TSMemoryBitmap::SetMappingSize(std::int64_t Bytes)
{
    const std::int64_t size = Bytes > 0 ? (Bytes + kMappingStep - 1) / kMappingStep * kMappingStep : 0;
    // An unchanged rounded size keeps the mapping and its old contents. A new anonymous mapping
    // starts zero-filled.
    if (size == m_mappingSize)
        return;
    std::lock_guard guard(m_canvas);
    if (m_mapping != nullptr)
        ::munmap(m_mapping, static_cast<std::size_t>(m_mappingSize));
    m_mapping = nullptr;
    m_mappingSize = 0;
    // The old mapping is already gone. If mmap then fails, the bitmap has no mapping and
    // RaiseOSError throws.
    if (size <= 0)
        return;
    void* mapping =
        ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        RaiseOSError(errno, "pixel buffer");
    m_mapping = mapping;
    m_mappingSize = size;
}

void TSMemoryBitmap::CreateSection(std::int32_t Width, std::int32_t Height, TSPixelFormat Format)
{
    // Invalid arguments change nothing, not even the pixels.
    if (Width < 0 || Height < 0 || !ValidFormat(Format))
        return;
    std::lock_guard guard(m_canvas);
    FreeSection();
    // Clears the header and colour area, so stale masks or colours never survive a format change.
    m_info.fill(0);
    m_pixelFormat = Format;
    TSBitmapInfoHeader& h = MutableHeader();
    h.Size = 40;
    h.Width = Width;
    h.Height = Height;
    h.Planes = 1;
    h.BitCount = kFormats[Format].Bits;
    h.Compression = kFormats[Format].Compression;
    // Format 0 or an empty size leaves m_bits null, while the mapping keeps its previous size.
    if (Format < 1 || Width == 0 || Height == 0)
        return;
    // Format 1 fills its table from the palette, black without one. Bitfield formats copy their
    // three masks.
    if (Format == 1)
        PaletteToRGBQuads(m_palette.get(), 0, 256, m_info.data() + 40);
    else if (h.Compression == kBiBitfields)
        std::copy(std::begin(kFormats[Format].Masks), std::end(kFormats[Format].Masks), ColorArea());
    const std::int64_t size = GetImageSize();
    // Thrown after FreeSection with the new header already set, so the bitmap keeps its size and
    // format but has no pixels.
    if (size > INT32_MAX)
        throw EOutOfMemory();
    SetMappingSize(size);
    m_bits = m_mapping;
}

void TSMemoryBitmap::SetSize(std::int32_t Width, std::int32_t Height)
{
    TSObjectLock guard(*this);
    // Same size: no change is announced and the pixels are kept.
    if (Width == Header().Width && Height == Header().Height)
        return;
    InChange(*this, false, [&] { CreateSection(Width, Height, m_pixelFormat); });
}

void TSMemoryBitmap::SetPixelFormat(TSPixelFormat Format)
{
    if (!ValidFormat(Format))
        return;
    TSObjectLock guard(*this);
    if (Format == m_pixelFormat)
        return;
    InChange(*this, false, [&] { CreateSection(Header().Width, Header().Height, Format); });
}

void TSMemoryBitmap::SetPalette(std::unique_ptr<TSPalette> Palette)
{
    TSObjectLock guard(*this);
    if (Palette == nullptr && m_palette == nullptr)
        return;
    auto change = [&] {
        m_palette = std::move(Palette);
        // The header's colour table is the pixels' own; other formats keep their masks.
        if (m_palette != nullptr && m_pixelFormat == 1) {
            std::lock_guard paint(m_canvas);
            PaletteToRGBQuads(m_palette.get(), 0, 256, m_info.data() + 40);
        }
    };
    // Only in format 1 does the palette alter the picture's colour table, so only then is the
    // change announced.
    if (m_pixelFormat == 1)
        InChange(*this, false, change);
    else
        change();
}

void TSMemoryBitmap::CopyPalette(const TSPalette* Palette)
{
    if (Palette == nullptr) {
        SetPalette(nullptr);
        return;
    }
    // The bitmap's own palette is left as is. Otherwise all 256 entries are taken from a copy.
    if (Palette == m_palette.get())
        return;
    const TSPalette copy = *Palette;
    SetPaletteEntries(0, 256, copy.Entries.data());
}

void TSMemoryBitmap::SetPaletteEntries(std::int32_t Start, std::int32_t Count, const TSPaletteEntry* Entries)
{
    if (Start < 0 || Start >= 256)
        return;
    // Count 0 or null Entries still creates a black palette and refreshes the format-1 table.
    Count = std::clamp(Count, 0, 256 - Start);
    TSObjectLock guard(*this);
    auto change = [&] {
        std::lock_guard paint(m_canvas);
        // A new palette starts from the system palette, black here.
        if (m_palette == nullptr)
            m_palette = std::make_unique<TSPalette>();
        if (Count > 0 && Entries != nullptr)
            std::copy(Entries, Entries + Count, m_palette->Entries.begin() + Start);
        if (m_pixelFormat == 1)
            PaletteToRGBQuads(m_palette.get(), 0, 256, m_info.data() + 40);
    };
    if (m_pixelFormat == 1)
        InChange(*this, false, change);
    else
        change();
}

void TSMemoryBitmap::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TSMemoryBitmap*>(Source);
    // Only another TSMemoryBitmap is taken. Assigning a bitmap to itself does nothing.
    if (source == nullptr || source == this)
        return;
    InChange(*this, true, [&] {
        TSObjectLock sourceGuard(*source);
        CopyPalette(source->Palette());
        // Gives this bitmap the source's header, so both image sizes match for the copy below.
        CreateSection(source->GetDimension(0), source->GetDimension(1), source->PixelFormat());
        // std::scoped_lock takes both canvas locks without deadlocking against a copy in the other
        // direction.
        std::scoped_lock paint(m_canvas, source->m_canvas);
        // A source without pixels (its buffer was refused) leaves these as they are.
        if (m_bits != nullptr && source->m_bits != nullptr)
            std::memcpy(m_bits, source->m_bits, static_cast<std::size_t>(GetImageSize()));
    });
}

void TSMemoryBitmap::SaveToFile(const std::string& FileName, const std::vector<std::string>& LayerFiles)
{
    TSObjectLock guard(*this);
    // Checked before the file is touched: an existing file stays as it is.
    if (IsChanging())
        throw EInvalidOperation(ObjectErrorText(this, sCantSave, sBusy));
    // Format 0, or a bitmap whose buffer was refused, has nothing to save.
    if (m_pixelFormat < 1 || m_bits == nullptr)
        throw EInvalidOperation(ObjectErrorText(this, sCantSave, sInvalidValue));
    RefuseLayerFileTarget(FileName, LayerFiles);

    // File header: magic, total size, two reserved words, pixel offset. Example: 24-bit 5x2 gives
    // info 44, offset 58, image 32, total 90.
    const std::size_t infoBytes = SavedInfoBytes(m_pixelFormat);
    const std::int64_t imageBytes = GetImageSize();
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + infoBytes);
    std::uint8_t fileHeader[14];
    std::uint8_t* at = fileHeader;
    Put<std::uint16_t>(at, 0x4D42);  // "BM"
    Put<std::uint32_t>(at, static_cast<std::uint32_t>(offset + imageBytes));
    Put<std::uint16_t>(at, 0);
    Put<std::uint16_t>(at, 0);
    Put<std::uint32_t>(at, offset);

    // Saved is sent on failure too, before the exception is rethrown.
    Events.Notify(this, ecBitmapSaving, 0);
    try {
        PlatformCall(
            [&] {
                plat::ReplacingFile out(FileName);
                plat::File& file = out.Out();
                file.Reserve(offset + imageBytes);
                file.Write(fileHeader, sizeof fileHeader);
                file.Write(m_info.data(), static_cast<unsigned>(infoBytes));
                {
                    // The pixels cannot change while they are being written.
                    std::lock_guard paint(m_canvas);
                    file.Write(m_bits, static_cast<unsigned>(imageBytes));
                }
                out.Commit();
            },
            FileName);
    } catch (...) {
        Events.Notify(this, ecBitmapSaved, 0);
        throw;
    }
    Events.Notify(this, ecBitmapSaved, 0);
}
