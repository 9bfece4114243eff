/*
 * Queues points, lines and triangles for drawing by tiles and flushes them. BeginTiles switches
 * tiling on and has PlanTiles lay a grid over the clip and allocate the queue's arrays. Enqueue
 * copies a primitive's points into the queue and records the tiles its box touches. FlushTiles
 * bins the queue by tile and draws it once the queue is full or its boxes cover enough pixels, and
 * also when EndTiles ends tiling. DropQueue empties the bins and counts between flushes but keeps
 * the arrays.
 */
#include "engine3d/render/SCanvas3D.h"

#include "engine3d/render/SCanvas3DParts.h"
#include "platform/threads/ParallelFor.h"

#include <algorithm>
#include <new>

using namespace canvas3d;

// ---------------------------------------------------------------------------
// Tiles

void TSCanvas3D::SetStopCheck(void (*Check)(void*), void* Data)
{
    m_stopCheck = Check;
    m_stopData = Data;
}

void TSCanvas3D::BeginTiles(int Threads, std::int32_t TileWidth, std::int32_t TileHeight)
{
    std::lock_guard guard(m_lock);
    m_tiled = false;
    DropQueue();
    // With at most one thread and no tile size asked, tiling stays off and no queue is set up.
    if (Threads <= 1 && TileWidth == 0 && TileHeight == 0)
        return;
    if (m_queue == nullptr)
        m_queue = std::make_unique<Queue>();
    m_queue->Threads = std::max(Threads, 1);
    m_queue->AskedWidth = TileWidth;
    m_queue->AskedHeight = TileHeight;
    m_tiled = true;
    PlanTiles();
}

void TSCanvas3D::EndTiles()
{
    if (!m_tiled)
        return;
    FlushTiles();
    m_tiled = false;
}

void TSCanvas3D::DropQueue()
{
    if (m_queue == nullptr)
        return;
    Queue& q = *m_queue;
    for (auto& slice : q.Slices) {
        // Only the bins listed in Used are cleared, so a drop costs the tiles touched rather than
        // the whole grid.
        for (std::int32_t tile : slice.Used)
            slice.Bins[std::size_t(tile)].clear();
        slice.Used.clear();
    }
    for (std::int32_t tile : q.Used)
        q.TileUsed[std::size_t(tile)] = 0;
    q.Used.clear();
    q.Count = 0;
    q.PointCount = 0;
    q.Area = 0;
}

void TSCanvas3D::PlanTiles()
{
    Queue& q = *m_queue;
    DropQueue();
    q.Clip = m_clip;
    // An empty clip gives a width and height of 0, so there are no tiles.
    const std::int32_t width = ClipEmpty() ? 0 : m_clip.Right - m_clip.Left + 1;
    const std::int32_t height = ClipEmpty() ? 0 : m_clip.Bottom - m_clip.Top + 1;
    // A negative size asks for one tile over the whole side, and zero asks for kTileSide. For
    // example, a width of 200 with 0 asked gives tiles 64 wide and (200+63)/64 = 4 columns.
    auto side = [](std::int32_t Asked, std::int32_t Whole) {
        if (Asked < 0)
            return std::max(Whole, 1);
        return Asked == 0 ? kTileSide : Asked;
    };
    q.TileWidth = side(q.AskedWidth, width);
    q.TileHeight = side(q.AskedHeight, height);
    q.TileColumns = (width + q.TileWidth - 1) / q.TileWidth;
    q.TileRows = (height + q.TileHeight - 1) / q.TileHeight;
    try {
        if (q.Items == nullptr)
            q.Items.reset(new Queue::Primitive[kQueueLimit]);
        if (q.Points == nullptr)
            q.Points.reset(new TSCanvasPoint[Queue::PointLimit]);
        q.ColumnTile.resize(std::size_t(width));
        q.RowTile.resize(std::size_t(height));
        for (std::int32_t x = 0; x < width; ++x)
            q.ColumnTile[std::size_t(x)] = x / q.TileWidth;
        for (std::int32_t y = 0; y < height; ++y)
            q.RowTile[std::size_t(y)] = y / q.TileHeight;
        const std::size_t tiles = std::size_t(q.TileColumns) * std::size_t(q.TileRows);
        // Two slices per thread.
        q.Slices.resize(std::size_t(q.Threads) * 2);
        for (auto& slice : q.Slices)
            slice.Bins.resize(tiles);
        q.TileUsed.assign(tiles, 0);
        q.Edges.resize(std::size_t(q.Threads));
        // Each thread slot gets one edge row per row of a tile, capped at the clip's height, plus
        // one.
        for (auto& edges : q.Edges)
            edges.resize(std::size_t(std::min(q.TileHeight, std::max(height, 1))) + 1);
    } catch (const std::bad_alloc&) {
        // If allocation fails, the queue is discarded and tiling is switched off before
        // EOutOfMemory is thrown.
        m_queue.reset();
        m_tiled = false;
        throw EOutOfMemory();
    }
}

void TSCanvas3D::Enqueue(int Kind, const TSCanvasPoint* P1, const TSCanvasPoint* P2, const TSCanvasPoint* P3,
                         std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom)
{
    Queue& q = *m_queue;
    const TSCanvasClip& clip = q.Clip;
    // The box is clamped to the clip and made relative to the clip's top-left corner, which is how
    // ColumnTile and RowTile are indexed.
    Left = std::max(Left, clip.Left) - clip.Left;
    Right = std::min(Right, clip.Right) - clip.Left;
    Top = std::max(Top, clip.Top) - clip.Top;
    Bottom = std::min(Bottom, clip.Bottom) - clip.Top;
    Queue::Primitive& item = q.Items[q.Count++];
    const TSCanvasPoint* given[3] = {P1, P2, P3};
    // A null point stores nothing, so its index is the place where the next stored point goes.
    for (int k = 0; k < 3; ++k) {
        item.P[k] = std::uint32_t(q.PointCount);
        if (given[k] != nullptr)
            q.Points[q.PointCount++] = *given[k];
    }
    item.Left = q.ColumnTile[std::size_t(Left)];
    item.Right = q.ColumnTile[std::size_t(Right)];
    item.Top = q.RowTile[std::size_t(Top)];
    item.Bottom = q.RowTile[std::size_t(Bottom)];
    item.Kind = static_cast<std::uint8_t>(Kind);
    item.Smooth = Smooth;
    // The area counts the pixels of the clamped box: a box 10 wide and 4 high adds 40.
    q.Area += (std::int64_t(Right) - Left + 1) * (std::int64_t(Bottom) - Top + 1);
    if (q.Count >= kQueueLimit || q.Area >= kQueueArea)
        FlushTiles();
}

void TSCanvas3D::FlushTiles()
{
    if (!m_tiled || m_queue == nullptr || m_queue->Count == 0)
        return;
    Queue& q = *m_queue;
    BinAndDraw(
        std::int64_t(q.Count),
        [&q](Queue::Slice& Slice, std::int64_t I) {
            const Queue::Primitive& item = q.Items[std::size_t(I)];
            // Items of kind 0 are never put in any bin.
            if (item.Kind != 0)
                Slice.Add(item.Left, item.Top, item.Right, item.Bottom, q.TileColumns, std::uint32_t(I));
        },
        nullptr, nullptr, 0, false);
}
