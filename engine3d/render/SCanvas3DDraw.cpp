/*
 * Draws points, lines and triangles into the depth buffer and the existing planes. In direct mode
 * each primitive is drawn at once over the whole clip. In tiled mode primitives are queued, and
 * each tile later runs the same ...In routines with the tile as the window. Those routines clip a
 * primitive against the full clip, never the window, and use the window only to choose which rows
 * and columns they write. Triangles first try a templated few-row path; otherwise the outline is
 * cut at the clip's side columns and up to five edges are scanned into per-row edge records.
 * DrawBins spreads the binned tiles over the parallel loop.
 */
#include "engine3d/render/SCanvas3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3DParts.h"
#include "platform/threads/ParallelFor.h"

#include <algorithm>

using namespace canvas3d;

// The drawing of each primitive, at once or in the tiles.

void TSCanvas3D::DrawPointIn(const TSCanvasPoint& P, const Window& W) const
{
    if (P.X < W.Left || P.X > W.Right || P.Y < W.Top || P.Y > W.Bottom)
        return;
    if (P.Z < m_limits.Near || P.Z > m_limits.Far)
        return;
    // Rows lie RowBytes apart, which can exceed 4 * Width because rows are rounded up to 16 bytes.
    auto* z = reinterpret_cast<std::int32_t*>(m_zBuffer.Data + P.Y * m_zBuffer.RowBytes) + P.X;
    // A depth equal to the stored one passes, so of two points at the same depth the later one
    // wins.
    if (P.Z > *z)
        return;
    *z = P.Z;
    for (int k = 0; k < 3; ++k) {
        const TSCanvasBuffer& plane = m_planes[k];
        // Each existing plane takes the point's own value, cut to 16 bits.
        if (plane.Exists)
            reinterpret_cast<std::uint16_t*>(plane.Data + P.Y * plane.RowBytes)[P.X] =
                static_cast<std::uint16_t>(PlaneValue(k, P));
    }
}

void TSCanvas3D::DrawPoint(const TSCanvasPoint& P)
{
    if (m_released)
        return;
    if (P.X < m_clip.Left || P.X > m_clip.Right || P.Y < m_clip.Top || P.Y > m_clip.Bottom)
        return;
    if (P.Z < m_limits.Near || P.Z > m_limits.Far)
        return;
    // In tiled mode the point is queued with its one-pixel box only after the same tests, so
    // rejected points take no queue space.
    if (m_tiled) {
        Enqueue(pkPoint, &P, nullptr, nullptr, P.X, P.Y, P.X, P.Y);
        return;
    }
    DrawPointIn(P, {m_clip.Left, m_clip.Top, m_clip.Right, m_clip.Bottom});
}

void TSCanvas3D::DrawLineIn(const TSCanvasPoint& P1, const TSCanvasPoint& P2, bool SmoothLine, const Window& W) const
{
    // The copies carry each plane's value in their C1..C3 fields, which the clipping below
    // interpolates. A flat line gets the average of its ends in every plane, summed unsigned; for
    // example, 10 and 21 give 15.
    TSCanvasPoint a = P1, b = P2;
    for (int k = 0; k < 3; ++k) {
        if (!m_planes[k].Exists)
            continue;
        std::int32_t va = PlaneValue(k, P1), vb = PlaneValue(k, P2);
        if (!SmoothLine)
            va = vb = std::int32_t((std::uint32_t(va) + std::uint32_t(vb)) / 2);
        (&a.C1)[k] = va;
        (&b.C1)[k] = vb;
    }
    TSCanvasPoint* left = &a;
    TSCanvasPoint* right = &b;
    if (b.X < a.X)
        std::swap(left, right);
    // The ends are cut to the clip, not the window, so every tile steps the same clipped line and
    // only chooses which of its pixels to write.
    if (m_clip.Left > left->X)
        ClipCanvasPoint(left, right, left, 0, m_clip.Left);
    if (m_clip.Right < right->X)
        ClipCanvasPoint(left, right, right, 0, m_clip.Right);
    // Top and bottom are chosen again after the column cuts, because those cuts may have moved
    // either end.
    TSCanvasPoint* top = &a;
    TSCanvasPoint* bottom = &b;
    if (b.Y < a.Y)
        std::swap(top, bottom);
    if (top->Y > m_clip.Bottom || bottom->Y < m_clip.Top)
        return;
    if (top->Y < m_clip.Top)
        ClipCanvasPoint(top, bottom, top, 1, m_clip.Top);
    if (bottom->Y > m_clip.Bottom)
        ClipCanvasPoint(top, bottom, bottom, 1, m_clip.Bottom);
    // A line wholly above or below the window has nothing to draw in this tile.
    if (top->Y > W.Bottom || bottom->Y < W.Top)
        return;

    TSEdgeRow params{};
    params.XL = top->X;
    params.XR = bottom->X;
    params.ZL = top->Z;
    params.ZR = bottom->Z;
    const TSLineWindowKernel line = SmoothLine ? &StepLineSmoothIn : &StepLineFlatIn;
    const std::int32_t rows = bottom->Y - top->Y + 1;
    // Window rows are given relative to the line's top row. For a line on rows 10..14 (5 rows) and
    // a window starting at row 12, rows 2 to 4 are written.
    const TSLineWindow window{W.Top - top->Y, W.Bottom - top->Y, W.Left, W.Right};
    auto* zRow = reinterpret_cast<std::int32_t*>(m_zBuffer.Data + top->Y * m_zBuffer.RowBytes);
    for (int k = 0; k < 3; ++k) {
        const TSCanvasBuffer& plane = m_planes[k];
        if (!plane.Exists)
            continue;
        params.V1L = (&top->C1)[k];
        params.V1R = (&bottom->C1)[k];
        line(m_zBuffer.RowBytes, plane.RowBytes, rows, zRow,
             reinterpret_cast<std::uint16_t*>(plane.Data + top->Y * plane.RowBytes), &params, window);
    }
}

void TSCanvas3D::DrawLine(const TSCanvasPoint& P1, const TSCanvasPoint& P2)
{
    if (m_released || ClipEmpty())
        return;
    // Only the nearer end has to lie within Near..Far for the line to be kept.
    const std::int32_t zMin = std::min(P1.Z, P2.Z);
    if (zMin < m_limits.Near || zMin > m_limits.Far)
        return;
    // The bounding box rejects lines that miss the clip. In tiled mode the same box decides which
    // tiles the line is binned to.
    if (std::max(P1.X, P2.X) < m_clip.Left || std::min(P1.X, P2.X) > m_clip.Right ||
        std::max(P1.Y, P2.Y) < m_clip.Top || std::min(P1.Y, P2.Y) > m_clip.Bottom)
        return;
    if (m_tiled) {
        Enqueue(pkLine, &P1, &P2, nullptr, std::min(P1.X, P2.X), std::min(P1.Y, P2.Y), std::max(P1.X, P2.X),
                std::max(P1.Y, P2.Y));
        return;
    }
    DrawLineIn(P1, P2, Smooth != 0, {m_clip.Left, m_clip.Top, m_clip.Right, m_clip.Bottom});
}

[[gnu::always_inline]] inline bool TSCanvas3D::DrawSmallTriangle(const TSCanvasPoint& P1, const TSCanvasPoint& P2,
                                                                  const TSCanvasPoint& P3, bool SmoothFill,
                                                                  const Window& W) const
{
    // The order DrawTriangleIn sorts them in, by column.
    const TSCanvasPoint* a = &P1;
    const TSCanvasPoint* b = &P2;
    const TSCanvasPoint* c = &P3;
    if (b->X < a->X)
        std::swap(a, b);
    if (c->X < a->X)
        std::swap(a, c);
    if (b->X > c->X)
        std::swap(b, c);
    const std::int32_t top = std::min({a->Y, b->Y, c->Y});
    const std::int32_t bottom = std::max({a->Y, b->Y, c->Y});
    // Inside the clip, at most kSmallRows rows; cut when the window does not hold it.
    if (a->X < m_clip.Left || c->X > m_clip.Right || top < m_clip.Top || bottom > m_clip.Bottom ||
        bottom - top >= kSmallRows)
        return false;
    // The window is handed to SmallTriangle only when the triangle's box reaches outside it.
    // Otherwise the kernel needs no window tests.
    const Window* cut = a->X < W.Left || c->X > W.Right || top < W.Top || bottom > W.Bottom ? &W : nullptr;
    // Bits 1, 2 and 4 mark the existing planes and bit 8 a smooth fill, choosing one instantiation
    // per combination. With no plane at all the default answers false, and the general path draws
    // the triangle.
    const int planes = (m_planes[0].Exists ? 1 : 0) | (m_planes[1].Exists ? 2 : 0) | (m_planes[2].Exists ? 4 : 0);
    switch (planes | (SmoothFill ? 8 : 0)) {
#define S_SMALL_CASE(N)                                                                                              \
    case N:                                                                                                          \
        SmallTriangle<N, false>(a, b, c, top, bottom, cut);                                                          \
        return true;                                                                                                 \
    case N | 8:                                                                                                      \
        SmallTriangle<N, true>(a, b, c, top, bottom, cut);                                                           \
        return true;
        S_SMALL_CASE(1)
        S_SMALL_CASE(2)
        S_SMALL_CASE(3)
        S_SMALL_CASE(4)
        S_SMALL_CASE(5)
        S_SMALL_CASE(6)
        S_SMALL_CASE(7)
#undef S_SMALL_CASE
    default:
        return false;
    }
}

[[gnu::always_inline]] inline void TSCanvas3D::DrawTriangleIn(const TSCanvasPoint& P1, const TSCanvasPoint& P2, const TSCanvasPoint& P3,
                                bool SmoothFill, const Window& W, TSEdgeRow* Edges) const
{
    // A small triangle wholly inside the clip is finished here. Any other triangle goes through
    // the outline scan below.
    if (DrawSmallTriangle(P1, P2, P3, SmoothFill, W))
        return;
    TSCanvasPoint v1 = P1, v2 = P2, v3 = P3;
    // After sorting, v1.X <= v2.X <= v3.X, so V1-V3 is the edge spanning all of the triangle's
    // columns.
    if (v2.X < v1.X)
        std::swap(v1, v2);
    if (v3.X < v1.X)
        std::swap(v1, v3);
    if (v2.X > v3.X)
        std::swap(v2, v3);
    // A triangle wholly left or right of the clip draws nothing.
    if (v3.X < m_clip.Left || v1.X > m_clip.Right)
        return;

    for (int k = 0; k < 3; ++k) {
        if (!m_planes[k].Exists)
            continue;
        std::int32_t a = PlaneValue(k, v1), b = PlaneValue(k, v2), c = PlaneValue(k, v3);
        // A flat triangle gets the average of its three vertices in every plane, summed unsigned;
        // for example, 3, 4 and 8 give 5.
        if (!SmoothFill)
            a = b = c = std::int32_t(std::uint32_t(a) + std::uint32_t(b) + std::uint32_t(c)) / 3;
        (&v1.C1)[k] = a;
        (&v2.C1)[k] = b;
        (&v3.C1)[k] = c;
    }

    // The outline: LE and RE on the long edge V1-V3, LC, MC, RC on the chain;
    // copies only where the clip's sides cut it.
    TSCanvasPoint cut[5];
    const bool cutting = m_clip.Left > v1.X || m_clip.Right < v3.X;
    if (cutting) {
        TSCanvasPoint &le = cut[0], &lc = cut[1], &mc = cut[2], &re = cut[3], &rc = cut[4];
        le = lc = v1;
        mc = v2;
        re = rc = v3;
        // A left cut moves LE along V1-V3 to the clip's left column. LC is cut on V1-V2, or on
        // V2-V3 when V2 itself lies left of the clip; in that case the chain starts at LC, and MC
        // is moved to it.
        if (m_clip.Left > v1.X) {
            ClipCanvasPoint(&v1, &v3, &le, 0, m_clip.Left);
            if (v2.X >= m_clip.Left) {
                ClipCanvasPoint(&v1, &v2, &lc, 0, m_clip.Left);
            } else {
                ClipCanvasPoint(&v2, &v3, &lc, 0, m_clip.Left);
                mc = lc;
            }
        }
        // The right cut works on the already cut long edge and chain, so a triangle cut on both
        // sides still has one outline of up to five points.
        if (m_clip.Right < v3.X) {
            ClipCanvasPoint(&le, &re, &re, 0, m_clip.Right);
            if (m_clip.Right >= mc.X) {
                ClipCanvasPoint(&mc, &rc, &rc, 0, m_clip.Right);
            } else {
                ClipCanvasPoint(&lc, &mc, &rc, 0, m_clip.Right);
                mc = rc;
            }
        }
    }
    const TSCanvasPoint& le = cutting ? cut[0] : v1;
    const TSCanvasPoint& lc = cutting ? cut[1] : v1;
    const TSCanvasPoint& mc = cutting ? cut[2] : v2;
    const TSCanvasPoint& re = cutting ? cut[3] : v3;
    const TSCanvasPoint& rc = cutting ? cut[4] : v3;

    std::int32_t rowMin = std::min({mc.Y, le.Y, lc.Y, re.Y, rc.Y});
    std::int32_t rowMax = std::max({mc.Y, le.Y, lc.Y, re.Y, rc.Y});

    // 1 when the chain lies below the long edge (rows grow downward).
    bool f;
    // The chain is below the long edge when the middle point is on the lowest row, or when an end
    // of the chain lies lower than the long edge's end in the same column. The reverse tests put
    // it above. Otherwise the cross product decides, true when V2 lies on or below the line V1-V3.
    if (mc.Y == rowMax || le.Y < lc.Y || re.Y < rc.Y) {
        f = true;
    } else if (mc.Y == rowMin || le.Y > lc.Y || re.Y > rc.Y) {
        f = false;
    } else {
        // Wide products: vertices far outside the canvas overflow 32 bits.
        const __int128 lhs = __int128(std::int64_t(v3.Y) - v1.Y) * (std::int64_t(v2.X) - v1.X);
        const __int128 rhs = __int128(std::int64_t(v2.Y) - v1.Y) * (std::int64_t(v3.X) - v1.X);
        f = lhs <= rhs;
    }

    // Rows are cut to the clip for the outline (RowMin..RowMax) and to the window for the rows
    // filled (First..Last). A window that misses the triangle's rows ends the call here.
    if (rowMin > m_clip.Bottom || rowMax < m_clip.Top)
        return;
    RowSpan rows;
    rows.RowMin = std::max(rowMin, m_clip.Top);
    rows.RowMax = std::min(rowMax, m_clip.Bottom);
    rows.First = std::max(rows.RowMin, W.Top);
    rows.Last = std::min(rows.RowMax, W.Bottom);
    rows.Edges = Edges;
    if (rows.First > rows.Last)
        return;

    // The side edges are scanned when they have height. They are always scanned for a triangle on
    // one row, so that row gets both a left and a right end.
    const bool flat = le.Y == re.Y && lc.Y == mc.Y && mc.Y == rc.Y;
    if (flat || le.Y != lc.Y)
        ScanEdge(le, lc, 0, rows);
    if (flat || re.Y != rc.Y)
        ScanEdge(re, rc, 1, rows);
    // Each remaining edge gives the left (0) or right (1) end of its rows, chosen from its
    // direction and f. With the chain above (f false), an edge rising from LC to MC is the left
    // side and one falling from MC to RC is the right. Horizontal edges are skipped.
    if (le.Y != re.Y)
        ScanEdge(le, re, ((le.Y > re.Y) != f) ? 1 : 0, rows);
    if (lc.Y != mc.Y)
        ScanEdge(lc, mc, ((mc.Y > lc.Y) != f) ? 1 : 0, rows);
    if (mc.Y != rc.Y)
        ScanEdge(mc, rc, ((rc.Y > mc.Y) != f) ? 1 : 0, rows);

    const std::int32_t count = rows.Last - rows.First + 1;
    auto* zRow = reinterpret_cast<std::int32_t*>(m_zBuffer.Data + rows.First * m_zBuffer.RowBytes);
    // Spans stay inside the outline's columns; a window holding them needs no cut.
    const bool inside = W.Left <= std::min(le.X, lc.X) && W.Right >= std::max(re.X, rc.X);
    // When the whole outline lies inside the window's columns, all existing planes are filled in
    // one pass, listed by slot. Otherwise each plane is filled on its own, cut to the window's
    // columns.
    if (inside) {
        std::int32_t slots[3];
        std::ptrdiff_t strides[3];
        std::uint16_t* planeRows[3];
        std::int32_t planes = 0;
        for (int k = 0; k < 3; ++k) {
            const TSCanvasBuffer& plane = m_planes[k];
            if (!plane.Exists)
                continue;
            slots[planes] = k;
            strides[planes] = plane.RowBytes;
            planeRows[planes++] = reinterpret_cast<std::uint16_t*>(plane.Data + rows.First * plane.RowBytes);
        }
        (SmoothFill ? &FillSpansSmoothPlanes : &FillSpansFlatPlanes)(slots, planes, m_zBuffer.RowBytes, strides, count,
                                                                     zRow, planeRows, Edges);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const TSCanvasBuffer& plane = m_planes[k];
        if (!plane.Exists)
            continue;
        auto* planeRow = reinterpret_cast<std::uint16_t*>(plane.Data + rows.First * plane.RowBytes);
        (SmoothFill ? &FillSpansSmoothIn : &FillSpansFlatIn)(k, m_zBuffer.RowBytes, plane.RowBytes, count, zRow,
                                                             planeRow, Edges, W.Left, W.Right);
    }
}

void TSCanvas3D::DrawTriangle(const TSCanvasPoint& P1, const TSCanvasPoint& P2, const TSCanvasPoint& P3)
{
    if (m_released || ClipEmpty())
        return;
    const std::int32_t zMin = std::min({P1.Z, P2.Z, P3.Z});
    // As in DrawLine, only the nearest vertex must lie within Near..Far.
    if (zMin < m_limits.Near || zMin > m_limits.Far)
        return;
    const std::int32_t top = std::min({P1.Y, P2.Y, P3.Y});
    const std::int32_t bottom = std::max({P1.Y, P2.Y, P3.Y});
    if (bottom < m_clip.Top || top > m_clip.Bottom)
        return;
    // The column test is needed here only for the queue. When drawing at once, DrawTriangleIn
    // rejects such triangles itself.
    if (m_tiled) {
        const std::int32_t left = std::min({P1.X, P2.X, P3.X});
        const std::int32_t right = std::max({P1.X, P2.X, P3.X});
        if (right < m_clip.Left || left > m_clip.Right)
            return;
        Enqueue(pkTriangle, &P1, &P2, &P3, left, top, right, bottom);
        return;
    }
    DrawTriangleIn(P1, P2, P3, Smooth != 0, {m_clip.Left, m_clip.Top, m_clip.Right, m_clip.Bottom}, EdgeRows());
}

void TSCanvas3D::DrawTriangles(const TSCanvasPoint* Points, const std::uint32_t* Indices, std::int64_t Count)
{
    if (m_released || ClipEmpty() || Count <= 0)
        return;
    auto vertex = [Points, Indices](std::int64_t K) -> const TSCanvasPoint& {
        return Indices != nullptr ? Points[Indices[K]] : Points[K];
    };
    // When drawing at once, the list shares one whole-clip window and the canvas edge rows. Column
    // rejection is left to DrawTriangleIn.
    if (!m_tiled) {
        // DrawTriangle's tests, those that hold for the whole list made once.
        const Window whole{m_clip.Left, m_clip.Top, m_clip.Right, m_clip.Bottom};
        TSEdgeRow* edges = EdgeRows();
        const bool smooth = Smooth != 0;
        for (std::int64_t i = 0; i < Count; ++i) {
            const TSCanvasPoint& a = vertex(3 * i);
            const TSCanvasPoint& b = vertex(3 * i + 1);
            const TSCanvasPoint& c = vertex(3 * i + 2);
            const std::int32_t zMin = std::min({a.Z, b.Z, c.Z});
            if (zMin < m_limits.Near || zMin > m_limits.Far)
                continue;
            if (std::max({a.Y, b.Y, c.Y}) < m_clip.Top || std::min({a.Y, b.Y, c.Y}) > m_clip.Bottom)
                continue;
            DrawTriangleIn(a, b, c, smooth, whole, edges);
        }
        return;
    }
    // What came before is drawn first; then the list, a piece at a time,
    // binned and drawn from where it lies, without a copy in the queue.
    FlushTiles();
    Queue& q = *m_queue;
    const TSCanvasClip& clip = q.Clip;
    // The depth limits are copied, and the clip is taken from the queue because the tiles were
    // laid out for that clip.
    const TSCanvasLimits limits = m_limits;
    const bool smooth = Smooth != 0;
    for (std::int64_t done = 0; done < Count;) {
        // Pieces of at most kListPiece triangles are binned and drawn in turn. The bins hold
        // indices relative to the piece, and DrawBins adds done, passed as First, back on.
        const std::int64_t n = std::min<std::int64_t>(Count - done, kListPiece);
        BinAndDraw(
            n,
            [&](Queue::Slice& Slice, std::int64_t I) {
                const std::int64_t at = 3 * (done + I);
                const TSCanvasPoint& a = vertex(at);
                const TSCanvasPoint& b = vertex(at + 1);
                const TSCanvasPoint& c = vertex(at + 2);
                const std::int32_t zMin = std::min({a.Z, b.Z, c.Z});
                if (zMin < limits.Near || zMin > limits.Far)
                    return;
                std::int32_t top = std::min({a.Y, b.Y, c.Y}), bottom = std::max({a.Y, b.Y, c.Y});
                std::int32_t left = std::min({a.X, b.X, c.X}), right = std::max({a.X, b.X, c.X});
                if (bottom < clip.Top || top > clip.Bottom || right < clip.Left || left > clip.Right)
                    return;
                // The box, cut to the clip, becomes a range of tile columns and rows through the
                // queue's lookup tables. The tables are indexed by the pixel offset from the
                // clip's left or top edge.
                const std::int32_t c0 = q.ColumnTile[std::size_t(std::max(left, clip.Left) - clip.Left)];
                const std::int32_t c1 = q.ColumnTile[std::size_t(std::min(right, clip.Right) - clip.Left)];
                const std::int32_t r0 = q.RowTile[std::size_t(std::max(top, clip.Top) - clip.Top)];
                const std::int32_t r1 = q.RowTile[std::size_t(std::min(bottom, clip.Bottom) - clip.Top)];
                Slice.Add(c0, r0, c1, r1, q.TileColumns, std::uint32_t(I));
            },
            Points, Indices, done, smooth);
        done += n;
    }
}

void TSCanvas3D::DrawBins(std::int64_t Slices, const TSCanvasPoint* Points, const std::uint32_t* Indices,
                          std::int64_t First, bool SmoothList)
{
    Queue& q = *m_queue;
    const TSCanvasClip& clip = q.Clip;
    const std::int64_t slices = Slices;
    auto stop = [&](std::int64_t) {
        if (m_stopCheck != nullptr)
            m_stopCheck(m_stopData);
    };
    auto vertex = [Points, Indices](std::int64_t K) -> const TSCanvasPoint& {
        return Indices != nullptr ? Points[Indices[K]] : Points[K];
    };
    // Every tile touched in any drawn slice is listed once in Used; TileUsed marks tiles already
    // listed.
    for (std::int64_t s = 0; s < slices; ++s)
        for (std::int32_t tile : q.Slices[std::size_t(s)].Used)
            if (!q.TileUsed[std::size_t(tile)]) {
                q.TileUsed[std::size_t(tile)] = 1;
                q.Used.push_back(tile);
            }
    // Tiles in row order: neighbours of one primitive start close together.
    std::sort(q.Used.begin(), q.Used.end());
    // Each entry of Used, and so each tile, falls in one Begin..End range. Tile windows do not
    // overlap, so the workers write disjoint pixels. The stop check is handed to the loop as its
    // between-tiles callback.
    plat::ParallelFor(
        std::int64_t(q.Used.size()), 1, q.Threads,
        [&](std::int64_t Begin, std::int64_t End, int Slot) {
            // Slot picks the worker's own edge rows, because DrawTriangleIn writes its outline
            // into them.
            TSEdgeRow* edges = q.Edges[std::size_t(Slot)].data();
            for (std::int64_t t = Begin; t < End; ++t) {
                const std::int32_t tile = q.Used[std::size_t(t)];
                // Tiles are numbered row by row. With 3 tile columns and 64 by 32 tiles, tile 7 is
                // column 1, row 2, covering x 64..127 and y 64..95 from the clip's corner, cut at
                // the clip's right and bottom.
                const std::int32_t column = tile % q.TileColumns, row = tile / q.TileColumns;
                Window w;
                w.Left = clip.Left + column * q.TileWidth;
                w.Top = clip.Top + row * q.TileHeight;
                w.Right = std::min(clip.Right, w.Left + q.TileWidth - 1);
                w.Bottom = std::min(clip.Bottom, w.Top + q.TileHeight - 1);
                // Slices are walked in order, and each bin in its own order, so a tile's
                // primitives are drawn in the order they came.
                if (Points != nullptr) {
                    for (std::int64_t s = 0; s < slices; ++s)
                        for (std::uint32_t index : q.Slices[std::size_t(s)].Bins[std::size_t(tile)]) {
                            const std::int64_t at = 3 * (First + index);
                            DrawTriangleIn(vertex(at), vertex(at + 1), vertex(at + 2), SmoothList, w, edges);
                        }
                    continue;
                }
                for (std::int64_t s = 0; s < slices; ++s)
                    for (std::uint32_t index : q.Slices[std::size_t(s)].Bins[std::size_t(tile)]) {
                        // A queued primitive names its vertices by index into the queue's points
                        // and keeps the Smooth it was queued with. Any kind other than point or
                        // line is drawn as a triangle.
                        const Queue::Primitive& item = q.Items[index];
                        const TSCanvasPoint* p = q.Points.get();
                        switch (item.Kind) {
                        case pkPoint:
                            DrawPointIn(p[item.P[0]], w);
                            break;
                        case pkLine:
                            DrawLineIn(p[item.P[0]], p[item.P[1]], item.Smooth != 0, w);
                            break;
                        default:
                            DrawTriangleIn(p[item.P[0]], p[item.P[1]], p[item.P[2]], item.Smooth != 0, w, edges);
                            break;
                        }
                    }
            }
        },
        stop);
}
