// The canvas's private parts shared by its source files: the windows and
// row spans the raster kernels work in, the tile queue and their limits.
#pragma once

#include "engine3d/render/SCanvas3D.h"
#include "engine3d/render/SCnv3DStep.h"
#include "platform/threads/ParallelFor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace canvas3d {

constexpr std::int64_t RoundUp(std::int64_t Value, std::int64_t Step)
{
    return (Value + Step - 1) / Step * Step;
}

constexpr std::int64_t kColorTableBytes = std::int64_t(kColorTableEntries) * 4;

// Value fields of plane k (0-based) on one side (0 left, 1 right) of an edge row.
constexpr int ValueField(int Plane, int Side)
{
    return efValue + 2 * Plane + Side;
}

enum : std::uint8_t { pkPoint = 1, pkLine = 2, pkTriangle = 3 };

// A flush is due at this many queued primitives, or when their boxes cover
// this many pixels, so that a flush stays short.
constexpr std::size_t kQueueLimit = std::size_t(1) << 18;
constexpr std::int64_t kQueueArea = std::int64_t(1) << 24;
constexpr std::int32_t kTileSide = 64;
// A triangle list in tiles is binned and drawn this many triangles at a time.
constexpr std::int64_t kListPiece = std::int64_t(kQueueLimit);
// The most rows of a triangle drawn by the small-triangle routine.
constexpr std::int32_t kSmallRows = 16;

}  // namespace canvas3d

// A window of the canvas, inside the clip: inclusive columns and rows.
struct TSCanvas3D::Window {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

// The rows of one triangle: RowMin..RowMax as the whole canvas scans it,
// First..Last those written now, Edges the edge row of row First.
struct TSCanvas3D::RowSpan {
    std::int32_t RowMin = 0;
    std::int32_t RowMax = 0;
    std::int32_t First = 0;
    std::int32_t Last = 0;
    TSEdgeRow* Edges = nullptr;
};

struct TSCanvas3D::Queue {
    // Primitives name their points in Points.
    static constexpr std::size_t PointLimit = 3 * canvas3d::kQueueLimit;
    struct Primitive {
        std::uint32_t P[3];
        std::int32_t Left, Top, Right, Bottom;  // tiles touched, in tile columns and rows
        std::uint8_t Kind;
        std::uint8_t Smooth;
    };
    // The queue is binned in slices, each by one thread; a tile draws the
    // slices' lists in order, so its primitives keep the order they came in.
    struct Slice {
        std::vector<std::vector<std::uint32_t>> Bins;  // per tile
        std::vector<std::int32_t> Used;                // tiles with primitives
        // Puts primitive Index in the bins of tile columns Left..Right and
        // rows Top..Bottom of a grid Columns tiles wide.
        void Add(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom, std::int32_t Columns,
                 std::uint32_t Index)
        {
            for (std::int32_t r = Top; r <= Bottom; ++r)
                for (std::int32_t c = Left; c <= Right; ++c) {
                    const std::int32_t tile = r * Columns + c;
                    auto& bin = Bins[std::size_t(tile)];
                    if (bin.empty())
                        Used.push_back(tile);
                    bin.push_back(Index);
                }
        }
    };
    std::unique_ptr<Primitive[]> Items;  // kQueueLimit places
    std::size_t Count = 0;
    std::unique_ptr<TSCanvasPoint[]> Points;  // PointLimit places
    std::size_t PointCount = 0;
    std::vector<Slice> Slices;
    std::vector<std::uint8_t> TileUsed;            // per tile, during a flush
    std::vector<std::int32_t> Used;                // tiles with primitives
    std::vector<std::int32_t> ColumnTile;          // per column of the clip
    std::vector<std::int32_t> RowTile;             // per row of the clip
    std::vector<std::vector<TSEdgeRow>> Edges;     // per thread slot
    TSCanvasClip Clip;
    std::int32_t AskedWidth = 0;
    std::int32_t AskedHeight = 0;
    std::int32_t TileWidth = 0;
    std::int32_t TileHeight = 0;
    std::int32_t TileColumns = 0;
    std::int32_t TileRows = 0;
    int Threads = 1;
    std::int64_t Area = 0;
};

template <class BinOne>
void TSCanvas3D::BinAndDraw(std::int64_t Count, const BinOne& Bin, const TSCanvasPoint* Points,
                            const std::uint32_t* Indices, std::int64_t First, bool SmoothList)
{
    Queue& q = *m_queue;
    const std::int64_t slices = std::min<std::int64_t>(std::int64_t(q.Slices.size()), (Count + 4095) / 4096);
    auto stop = [&](std::int64_t) {
        if (m_stopCheck != nullptr)
            m_stopCheck(m_stopData);
    };
    try {
        plat::ParallelFor(
            slices, 1, q.Threads,
            [&](std::int64_t Begin, std::int64_t End, int) {
                for (std::int64_t s = Begin; s < End; ++s) {
                    Queue::Slice& slice = q.Slices[std::size_t(s)];
                    const std::int64_t from = Count * s / slices, to = Count * (s + 1) / slices;
                    for (std::int64_t i = from; i < to; ++i)
                        Bin(slice, i);
                }
            },
            stop);
        DrawBins(slices, Points, Indices, First, SmoothList);
    } catch (...) {
        DropQueue();
        throw;
    }
    DropQueue();
}

[[gnu::always_inline]] inline std::int32_t TSCanvas3D::PlaneValue(std::int32_t Plane, const TSCanvasPoint& P) const
{
    const TSChannelMix& mix = m_mix[Plane];
    if (mix.Enabled) {
        const std::int32_t row[3] = {mix.K1, mix.K2, mix.K3};
        return MixChannels(row, &P);
    }
    return (&P.C1)[Plane];
}
