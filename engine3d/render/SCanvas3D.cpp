/*
 * Owns the raster memory of a 3D canvas: a depth buffer, up to three index planes with a color
 * table each, and an edge block for the triangle filler, and keeps each live canvas in one
 * process-wide list. Reallocate is where all buffers get their size; Resize, SetReleased(false)
 * and Assign all reach it, and any allocation failure there puts the canvas in the released state,
 * which holds no memory but remembers its size. ResizeBuffer keeps old pixels across a resize and
 * fills the uncovered ones, Clear resets depth to the far limit and planes to all ones, and
 * PaintTo turns the planes into a caller's pixel rows. Resize, Reallocate, SetReleased, Clear,
 * PaintTo and Assign take the canvas's lock, and nested calls take it again while it is held.
 */
#include "engine3d/render/SCanvas3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3DParts.h"
#include "platform/threads/ParallelFor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

using namespace canvas3d;

namespace {

// ResizeBuffer pads raster allocations with RoundUp to this step and skips realloc while the
// padded size is unchanged.
constexpr std::int64_t kRasterStep = 65536;
constexpr std::int64_t kEdgeStep = 16384;
// Sizes are computed in 64 bits; one block never exceeds what an int32 counts.
constexpr std::int64_t kMaxBlock = INT32_MAX;

// Registry of live canvases; null before SCanvas3DInitialization and after SCanvas3DFinalization,
// and canvases built or destroyed then are simply not listed.
std::atomic<TSObjectsList*> gCanvases{nullptr};
std::atomic<std::uint64_t> gCanvasCounter{0};

// realloc within the library's limits; nullptr frees and answers nullptr.
void* Realloc(void* Old, std::int64_t Size)
{
    // A non-positive size releases the block, matching ResizeBlock's empty case.
    if (Size <= 0) {
        std::free(Old);
        return nullptr;
    }
    // Thrown before realloc, so Old is untouched and still the caller's to free; ResizeBuffer and
    // ResizeBlock free it in their catch blocks.
    if (Size > kMaxBlock)
        throw EOutOfMemory();
    void* block = std::realloc(Old, static_cast<std::size_t>(Size));
    // realloc leaves Old valid on failure, so the caller's catch block still owns it.
    if (block == nullptr)
        throw EOutOfMemory();
    return block;
}

// The counter alone keeps names distinct within a process; pid, kernel thread id and the low 32
// bits of a millisecond tick are for diagnostics.
std::string CanvasName()
{
    const std::uint64_t n = gCanvasCounter.fetch_add(1);
    const auto tick =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return "TSCanvas3D #" + std::to_string(n) + "/ PrID #" + std::to_string(::getpid()) + "/ ThID #" +
           std::to_string(::syscall(SYS_gettid)) + "/ Time #" + std::to_string(static_cast<std::uint32_t>(tick));
}

}  // namespace

TSObjectsList* GlobalCanvasesList()
{
    return gCanvases.load();
}

void SCanvas3DInitialization()
{
    if (gCanvases.load() != nullptr)
        return;
    auto* list = new TSObjectsList("Global List of SCanvas3D");
    // Two racing threads may both build a list; only the one whose compare-exchange succeeds
    // publishes it, and the other deletes its own.
    TSObjectsList* expected = nullptr;
    if (!gCanvases.compare_exchange_strong(expected, list))
        delete list;
}

void SCanvas3DFinalization()
{
    // The pointer is detached before the delete, so later loads see null instead of a list being
    // destroyed.
    delete gCanvases.exchange(nullptr);
}

// ---------------------------------------------------------------------------
// TSCanvas3D

constinit const TSClassInfo TSCanvas3D::ClassInfo{"TSCanvas3D", &TPersistent::ClassInfo, nullptr};

TSCanvas3D::TSCanvas3D() : m_name(CanvasName())
{
    // Every pointer and size starts empty before anything can free or resize it.
    ResetBuffers();
    if (TSObjectsList* list = gCanvases.load())
        list->Add(this);
}

TSCanvas3D::~TSCanvas3D()
{
    if (TSObjectsList* list = gCanvases.load())
        list->Remove(this);
    std::lock_guard guard(m_lock);
    FreeAll();
}

// Freed pointers are forgotten right away, so a second FreeAll or a later Reallocate starts from
// null.
void TSCanvas3D::FreeAll()
{
    std::free(m_zBuffer.Data);
    for (auto& plane : m_planes)
        std::free(plane.Data);
    std::free(m_edges.Data);
    for (auto& table : m_colorTables)
        std::free(table.Data);
    ResetBuffers();
}

// Forgets pointers without freeing them, so it is only used on a fresh canvas or after FreeAll.
// Plane Exists flags are kept, so the set of planes survives a release; the edge block and color
// tables are reset whole.
void TSCanvas3D::ResetBuffers()
{
    auto forget = [](TSCanvasBuffer& B) {
        B.Data = nullptr;
        B.AllocSize = 0;
        B.Width = 0;
        B.Height = 0;
        B.RowBytes = 0;
    };
    forget(m_zBuffer);
    for (auto& plane : m_planes)
        forget(plane);
    m_edges = {};
    for (auto& table : m_colorTables)
        table = {};
}

// Releasing drops queued work before freeing; leaving the released state rebuilds every buffer at
// the remembered m_width by m_height through Reallocate.
void TSCanvas3D::SetReleased(bool Release)
{
    std::lock_guard guard(m_lock);
    if (Release == m_released)
        return;
    if (Release) {
        DropQueue();
        FreeAll();
        m_released = true;
        return;
    }
    m_released = false;
    // Makes sure Reallocate sees empty buffers and allocates fresh ones.
    ResetBuffers();
    Reallocate(m_width, m_height);
}

void TSCanvas3D::Resize(std::int32_t Width, std::int32_t Height)
{
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    std::lock_guard guard(m_lock);
    // An unchanged size keeps the buffers and their pixels.
    if (Width == m_width && Height == m_height)
        return;
    Reallocate(Width, Height);
}

void TSCanvas3D::Reallocate(std::int32_t Width, std::int32_t Height)
{
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    std::lock_guard guard(m_lock);
    // A released canvas only records the size; SetReleased(false) calls back here with m_released
    // already false, so the recursion stops after one level.
    if (m_released) {
        m_width = Width;
        m_height = Height;
        SetReleased(false);
        return;
    }
    // Queued work is dropped before any buffer moves.
    DropQueue();
    try {
        ResizeBuffer(m_zBuffer, Width, Height, static_cast<std::uint32_t>(m_limits.Far));
        // One edge row per canvas row plus one spare, padded with RoundUp to kEdgeStep.
        ResizeBlock(m_edges, RoundUp((std::int64_t(Height) + 1) * std::int64_t(sizeof(TSEdgeRow)), kEdgeStep));
        // Rows the triangle filler has not written since hold columns inside
        // every canvas, never stale ones of a larger size.
        std::memset(m_edges.Data, 0, static_cast<std::size_t>(m_edges.Size));
        // A canvas always keeps at least plane 0.
        if (!m_planes[0].Exists && !m_planes[1].Exists && !m_planes[2].Exists)
            m_planes[0].Exists = true;
        for (int k = 0; k < 3; ++k) {
            if (!m_planes[k].Exists)
                continue;
            ResizeBuffer(m_planes[k], Width, Height, 0xFFFFFFFFu);
            // A table is built only when missing or of the wrong size, so a custom table survives
            // a resize; BuildColorTable numbers planes from 1.
            if (m_colorTables[k].Size != kColorTableBytes)
                BuildColorTable(k + 1, nullptr);
        }
    } catch (...) {
        // A failure frees everything rather than leaving buffers of mixed sizes; m_width and
        // m_height keep the old size for a later SetReleased(false).
        SetReleased(true);
        throw;
    }
    m_width = Width;
    m_height = Height;
    // Limits clamped to the canvas; at width 0, Right becomes -1 and the clip is empty.
    m_clip.Left = std::max(0, m_limits.XMin);
    m_clip.Top = std::max(0, m_limits.YMin);
    m_clip.Right = std::min(m_width - 1, m_limits.XMax);
    m_clip.Bottom = std::min(m_height - 1, m_limits.YMax);
    if (m_tiled)
        PlanTiles();
}

// Row 0 never moves, so the top-left overlap of old content stays in place; other rows shift
// between the old and new pitch, and uncovered pixels get Fill.
void TSCanvas3D::ResizeBuffer(TSCanvasBuffer& Buffer, std::int32_t Width, std::int32_t Height, std::uint32_t Fill)
{
    if (m_released)
        return;
    const std::int64_t rowBytes = RoundUp(std::int64_t(Buffer.ElementSize) * Width, 16);
    // Same shape means nothing to do, and the contents stay.
    if (Height == Buffer.Height && rowBytes == Buffer.RowBytes)
        return;
    const std::int64_t allocSize = RoundUp(std::int64_t(Height) * rowBytes, kRasterStep);
    const std::int64_t oldRowBytes = Buffer.RowBytes;
    // No memory means no old rows to keep.
    const std::int64_t keptRows = Buffer.Data != nullptr ? std::min<std::int64_t>(Buffer.Height, Height) : 0;
    const std::int64_t keptBytes = std::min(oldRowBytes, rowBytes);
    try {
        if (allocSize == 0) {
            Realloc(Buffer.Data, 0);
            Buffer.Data = nullptr;
        } else {
            if (allocSize > kMaxBlock)
                throw EOutOfMemory();
            // Narrower rows are packed before realloc can cut the tail; walking upward is safe
            // because each destination lies below its source and rows above it were already moved.
            if (rowBytes < oldRowBytes)
                for (std::int64_t r = 1; r < keptRows; ++r)
                    std::memmove(Buffer.Data + r * rowBytes, Buffer.Data + r * oldRowBytes, keptBytes);
            if (Buffer.Data == nullptr || allocSize != Buffer.AllocSize)
                Buffer.Data = static_cast<unsigned char*>(Realloc(Buffer.Data, allocSize));
            // Wider rows spread out after the block grows, last row first so no move overwrites a
            // row not yet moved. Example: pitch 16 to 32 with 3 kept rows moves row 2 from offset
            // 32 to 64, then row 1 from 16 to 32.
            if (rowBytes > oldRowBytes)
                for (std::int64_t r = keptRows - 1; r >= 1; --r)
                    std::memmove(Buffer.Data + r * rowBytes, Buffer.Data + r * oldRowBytes, keptBytes);
            // The new right-hand part of each kept row, which also covers the old padding.
            if (rowBytes > keptBytes && keptRows > 0)
                FillPattern2D(Buffer.Data + keptBytes, rowBytes - keptBytes, keptRows, rowBytes, Fill);
            if (Height > keptRows)
                FillPattern2D(Buffer.Data + keptRows * rowBytes, rowBytes, Height - keptRows, rowBytes, Fill);
        }
    } catch (...) {
        // The buffer is left with no memory while Width, Height and RowBytes keep old values;
        // Reallocate's catch then releases the whole canvas.
        std::free(Buffer.Data);
        Buffer.Data = nullptr;
        Buffer.AllocSize = 0;
        throw;
    }
    Buffer.AllocSize = allocSize;
    Buffer.Width = Width;
    Buffer.Height = Height;
    Buffer.RowBytes = rowBytes;
}

void TSCanvas3D::ResizeBlock(TSCanvasBlock& Block, std::int64_t Size)
{
    if (Size <= 0) {
        std::free(Block.Data);
        Block = {};
        return;
    }
    // Same size keeps the block and its contents; a failure below leaves the block empty.
    if (Block.Data != nullptr && Size == Block.Size)
        return;
    try {
        Block.Data = Realloc(Block.Data, Size);
    } catch (...) {
        std::free(Block.Data);
        Block = {};
        throw;
    }
    Block.Size = Size;
}

void TSCanvas3D::Clear()
{
    std::lock_guard guard(m_lock);
    if (m_released)
        return;
    // Without depth memory there are no rows here, and the planes are cleared wholly by the loop
    // after the parallel pass.
    const std::int64_t rows = m_zBuffer.Data != nullptr ? m_zBuffer.Height : 0;
    // The byte total only picks how many threads ParallelFor uses.
    std::int64_t bytes = m_zBuffer.RowBytes * rows;
    for (const auto& plane : m_planes)
        if (plane.Exists && plane.Data != nullptr)
            bytes += plane.RowBytes * plane.Height;
    const auto far = static_cast<std::uint32_t>(m_limits.Far);
    plat::ParallelFor(rows, 64, plat::ParallelThreadsFor(bytes), [&](std::int64_t Begin, std::int64_t End, int) {
        FillPattern2D(m_zBuffer.Data + Begin * m_zBuffer.RowBytes, m_zBuffer.RowBytes, End - Begin,
                      m_zBuffer.RowBytes, far);
        for (auto& plane : m_planes)
            if (plane.Exists && plane.Data != nullptr && Begin < plane.Height)
                std::memset(plane.Data + Begin * plane.RowBytes, 0xFF,
                            static_cast<std::size_t>(plane.RowBytes *
                                                     (std::min<std::int64_t>(End, plane.Height) - Begin)));
    });
    // Plane rows below the depth buffer's height are not reached by the parallel pass.
    for (auto& plane : m_planes)
        if (plane.Exists && plane.Data != nullptr && plane.Height > rows)
            std::memset(plane.Data + rows * plane.RowBytes, 0xFF,
                        static_cast<std::size_t>(plane.RowBytes * (plane.Height - rows)));
}

void TSCanvas3D::PaintTo(const TSPaintTarget* Target, std::int32_t SrcX, std::int32_t SrcY, std::int32_t DstX,
                         std::int32_t DstY, std::int32_t Width, std::int32_t Height)
{
    if (Target == nullptr)
        return;
    std::lock_guard guard(m_lock);
    // Origins left of or above 0 move in; the size shrinks by as much.
    std::int64_t w = Width, h = Height;
    std::int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY;
    // Example: SrcX -5, DstX 10, Width 100 gives m = -5, so w = 95, sx = 0, dx = 15; both origins
    // move together and stay aligned.
    if (const std::int64_t m = std::min(sx, dx); m < 0) {
        w += m;
        sx -= m;
        dx -= m;
    }
    if (const std::int64_t m = std::min(sy, dy); m < 0) {
        h += m;
        sy -= m;
        dy -= m;
    }
    // Then the width is cut to what remains of the target and the canvas past the moved origins.
    w = std::min({w, std::int64_t(Target->Width) - dx, std::int64_t(m_width) - sx});
    h = std::min({h, std::int64_t(Target->Height) - dy, std::int64_t(m_height) - sy});
    const std::int32_t bpp = Target->BytesPerPixel;
    // A target whose rows cannot hold its width takes nothing.
    if (w <= 0 || h <= 0 || Target->Bits == nullptr || bpp < 1 || bpp > 4 ||
        Target->RowBytes < std::int64_t(Target->Width) * bpp)
        return;
    auto* dst = static_cast<unsigned char*>(Target->Bits) + dy * Target->RowBytes + dx * bpp;
    // Indexed by bytes per pixel minus one; the check above keeps bpp in 1 to 4.
    static constexpr void (*kBlits[4])(const void*, void*, const std::uint32_t*, std::int32_t, std::int32_t,
                                       std::ptrdiff_t, std::ptrdiff_t) = {&BlitIndices8, &BlitIndices16, &BlitIndices24,
                                                                          &BlitIndices32};
    // A released canvas still clears the rectangle to zero.
    const bool released = m_released;
    // Per pixel: bpp bytes written plus two bytes read from each of three planes.
    const std::int64_t bytes = w * h * (bpp + 6);
    // Row blocks: each cleared and painted while it is in the cache.
    plat::ParallelFor(h, 32, plat::ParallelThreadsFor(bytes), [&](std::int64_t Begin, std::int64_t End, int) {
        unsigned char* out = dst + Begin * Target->RowBytes;
        FillPattern2D(out, w * bpp, End - Begin, Target->RowBytes, 0);
        if (released)
            return;
        // Planes are drawn in order 0, 1, 2 over the zeroed rows; one without memory or table is
        // skipped.
        for (int k = 0; k < 3; ++k) {
            const TSCanvasBuffer& plane = m_planes[k];
            const auto* table = static_cast<const std::uint32_t*>(m_colorTables[k].Data);
            if (!plane.Exists || plane.Data == nullptr || table == nullptr)
                continue;
            const unsigned char* src = plane.Data + (sy + Begin) * plane.RowBytes + sx * 2;
            kBlits[bpp - 1](src, out, table, std::int32_t(w), std::int32_t(End - Begin), plane.RowBytes,
                            Target->RowBytes);
        }
    });
}

void TSCanvas3D::Assign(TPersistent* Source)
{
    if (Source == nullptr) {
        SetReleased(true);
        return;
    }
    // A source that is not a canvas goes to the base class.
    if (!Source->InheritsFrom(&TSCanvas3D::ClassInfo)) {
        TPersistent::Assign(Source);
        return;
    }
    auto* source = static_cast<TSCanvas3D*>(Source);
    // Released first, a canvas would copy nothing from itself.
    if (source == this)
        return;
    // scoped_lock takes both locks without deadlock even when two canvases assign to each other at
    // once.
    std::scoped_lock guard(m_lock, source->m_lock);
    SetReleased(true);
    // A released source leaves this canvas released.
    if (source->m_released)
        return;
    for (int k = 0; k < 3; ++k) {
        m_planes[k].Exists = source->m_planes[k].Exists;
        m_mix[k] = source->m_mix[k];
    }
    m_width = source->m_width;
    m_height = source->m_height;
    m_clip = source->m_clip;
    m_limits = source->m_limits;
    Smooth = source->Smooth;
    m_background = source->m_background;
    // Rebuilds buffers at the source's size; Reallocate also recomputes m_clip from the copied
    // limits.
    SetReleased(false);
    // Copies the smaller size, and nothing when either side has no memory.
    auto copy = [](void* Dest, std::int64_t DestSize, const void* Src, std::int64_t SrcSize) {
        if (Dest != nullptr && Src != nullptr)
            std::memcpy(Dest, Src, static_cast<std::size_t>(std::min(DestSize, SrcSize)));
    };
    copy(m_zBuffer.Data, m_zBuffer.AllocSize, source->m_zBuffer.Data, source->m_zBuffer.AllocSize);
    // Only planes present on both sides are copied, and the source's tables replace the defaults
    // Reallocate built; the edge block is not copied.
    for (int k = 0; k < 3; ++k) {
        if (!m_planes[k].Exists || !source->m_planes[k].Exists)
            continue;
        copy(m_planes[k].Data, m_planes[k].AllocSize, source->m_planes[k].Data, source->m_planes[k].AllocSize);
        copy(m_colorTables[k].Data, m_colorTables[k].Size, source->m_colorTables[k].Data,
             source->m_colorTables[k].Size);
    }
}
