#include "engine3d/render/SCanvas3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3DParts.h"

#include <algorithm>

using namespace canvas3d;

// The raster kernels: the edge rows of a triangle, and whole small triangles.

void TSCanvas3D::ScanEdge(const TSCanvasPoint& From, const TSCanvasPoint& To, int Side, const RowSpan& Rows) const
{
    const TSCanvasPoint* upper = &From;
    const TSCanvasPoint* lower = &To;
    if (To.Y < From.Y)
        std::swap(upper, lower);
    if (upper->Y > Rows.RowMax || lower->Y < Rows.RowMin)
        return;
    // Ends past the rows are cut into copies.
    TSCanvasPoint cutUpper, cutLower;
    if (upper->Y < Rows.RowMin) {
        cutUpper = *upper;
        ClipCanvasPoint(upper, lower, &cutUpper, 1, Rows.RowMin);
        upper = &cutUpper;
    }
    if (lower->Y > Rows.RowMax) {
        cutLower = *lower;
        ClipCanvasPoint(upper, lower, &cutLower, 1, Rows.RowMax);
        lower = &cutLower;
    }
    const TSCanvasPoint& top = *upper;
    const TSCanvasPoint& bottom = *lower;
    // The walk starts where the whole canvas starts it; only rows First..Last
    // are written.
    const std::int32_t first = std::max(top.Y, Rows.First);
    const std::int32_t last = std::min(bottom.Y, Rows.Last);
    if (first > last)
        return;
    const std::int32_t count = bottom.Y - top.Y + 1;
    const std::int32_t skip = first - top.Y;
    const std::int32_t take = last - first + 1;
    auto* row = reinterpret_cast<std::int32_t*>(Rows.Edges + (first - Rows.First));
    if (skip == 0 && count <= 3) {
        // The walks of edges over one to three rows (small triangles): their
        // ends, and between them the end of the stepper's first step, half the
        // distance rounded up.
        auto ends = [&](int Field, std::int32_t V1, std::int32_t V2) {
            row[Field] = V1;
            if (take == 2 && count == 2)
                row[kEdgeRowInts + Field] = V2;
            if (count == 3 && take >= 2) {
                const bool down = V2 < V1;
                const std::uint32_t d = down ? std::uint32_t(V1) - std::uint32_t(V2) : std::uint32_t(V2) - std::uint32_t(V1);
                const std::uint32_t half = (d >> 1) + (d & 1);
                row[kEdgeRowInts + Field] = std::int32_t(down ? std::uint32_t(V1) - half : std::uint32_t(V1) + half);
                if (take == 3)
                    row[2 * kEdgeRowInts + Field] = V2;
            }
        };
        ends(efX + Side, top.X, bottom.X);
        ends(efZ + Side, top.Z, bottom.Z);
        for (int k = 0; k < 3; ++k)
            if (m_planes[k].Exists)
                ends(ValueField(k, Side), (&top.C1)[k], (&bottom.C1)[k]);
        return;
    }
    if (skip == 0 && take == count) {
        StepEdgeColumn(row + efX + Side, count, top.X, bottom.X);
        StepEdgeColumn(row + efZ + Side, count, top.Z, bottom.Z);
        for (int k = 0; k < 3; ++k)
            if (m_planes[k].Exists)
                StepEdgeColumn(row + ValueField(k, Side), count, (&top.C1)[k], (&bottom.C1)[k]);
        return;
    }
    StepEdgeColumnPart(row + efX + Side, count, top.X, bottom.X, skip, take);
    StepEdgeColumnPart(row + efZ + Side, count, top.Z, bottom.Z, skip, take);
    for (int k = 0; k < 3; ++k)
        if (m_planes[k].Exists)
            StepEdgeColumnPart(row + ValueField(k, Side), count, (&top.C1)[k], (&bottom.C1)[k], skip, take);
}

// The triangle as DrawTriangleIn draws it when nothing cuts it and it spans
// at most kSmallRows rows: the same edge rows, written as ScanEdge writes
// whole edges (from their ends over one to three rows, else by the
// stepper), then the spans of Planes (a mask of the
// existing planes) as FillSpansFlat/SmoothPlanes fill them; with Cut, only
// the pixels inside that window, each with the value the whole span gives it.
// The rows are the routine's own: the edges of a triangle that the clip does
// not cut give every row both sides, so no row is read that it did not write.
template <int Planes, bool SmoothFill>
void TSCanvas3D::SmallTriangle(const TSCanvasPoint* A, const TSCanvasPoint* B, const TSCanvasPoint* C,
                               std::int32_t Top, std::int32_t Bottom, const Window* Cut) const
{
    TSCanvasPoint v1 = *A, v2 = *B, v3 = *C;
    for (int k = 0; k < 3; ++k) {
        if (!((Planes >> k) & 1))
            continue;
        std::int32_t a = PlaneValue(k, *A), b = PlaneValue(k, *B), c = PlaneValue(k, *C);
        if (!SmoothFill)
            a = b = c = std::int32_t(std::uint32_t(a) + std::uint32_t(b) + std::uint32_t(c)) / 3;
        (&v1.C1)[k] = a;
        (&v2.C1)[k] = b;
        (&v3.C1)[k] = c;
    }
    // 1 when the chain V1-V2-V3 lies below the long edge V1-V3; the points
    // lie on the canvas, so the products fit 64 bits.
    bool f;
    if (v2.Y == Bottom)
        f = true;
    else if (v2.Y == Top)
        f = false;
    else
        f = (std::int64_t(v3.Y) - v1.Y) * (std::int64_t(v2.X) - v1.X) <=
            (std::int64_t(v2.Y) - v1.Y) * (std::int64_t(v3.X) - v1.X);

    TSEdgeRow edges[kSmallRows];
    auto* rows = reinterpret_cast<std::int32_t*>(edges);
    auto scan = [&](const TSCanvasPoint& From, const TSCanvasPoint& To, int Side) __attribute__((always_inline)) {
        const TSCanvasPoint* upper = &From;
        const TSCanvasPoint* lower = &To;
        if (To.Y < From.Y)
            std::swap(upper, lower);
        const std::int32_t count = lower->Y - upper->Y + 1;
        std::int32_t* row = rows + std::ptrdiff_t(upper->Y - Top) * kEdgeRowInts;
        auto ends = [&](int Field, std::int32_t V1, std::int32_t V2) __attribute__((always_inline)) {
            row[Field] = V1;
            if (count > 3) {
                if (V1 == V2) {
                    for (std::int32_t i = 1; i < count; ++i)
                        row[i * kEdgeRowInts + Field] = V1;
                    return;
                }
                const std::int32_t n = count - 1;
                cnv3d::TStepper walk;
                walk.Start(V1, V2, n, (n + 1) / 2);
                for (std::int32_t i = 1; i <= n; ++i) {
                    walk.Next();
                    row[i * kEdgeRowInts + Field] = walk.Value();
                }
            } else if (count == 2) {
                row[kEdgeRowInts + Field] = V2;
            } else if (count == 3) {
                const bool down = V2 < V1;
                const std::uint32_t d =
                    down ? std::uint32_t(V1) - std::uint32_t(V2) : std::uint32_t(V2) - std::uint32_t(V1);
                const std::uint32_t half = (d >> 1) + (d & 1);
                row[kEdgeRowInts + Field] = std::int32_t(down ? std::uint32_t(V1) - half : std::uint32_t(V1) + half);
                row[2 * kEdgeRowInts + Field] = V2;
            }
        };
        ends(efX + Side, upper->X, lower->X);
        ends(efZ + Side, upper->Z, lower->Z);
        // Flat, every vertex holds the triangle's values: the spans take them
        // from the triangle.
        if constexpr (SmoothFill)
            for (int k = 0; k < 3; ++k)
                if ((Planes >> k) & 1)
                    ends(ValueField(k, Side), (&upper->C1)[k], (&lower->C1)[k]);
    };
    if (v1.Y == v2.Y && v2.Y == v3.Y) {
        scan(v1, v1, 0);
        scan(v3, v3, 1);
    }
    if (v1.Y != v3.Y)
        scan(v1, v3, ((v1.Y > v3.Y) != f) ? 1 : 0);
    if (v1.Y != v2.Y)
        scan(v1, v2, ((v2.Y > v1.Y) != f) ? 1 : 0);
    if (v2.Y != v3.Y)
        scan(v2, v3, ((v3.Y > v2.Y) != f) ? 1 : 0);

    constexpr int count = (Planes & 1) + ((Planes >> 1) & 1) + ((Planes >> 2) & 1);
    int slots[count];
    std::uint16_t* planeRows[count];
    std::ptrdiff_t strides[count];
    for (int k = 0, at = 0; k < 3; ++k)
        if ((Planes >> k) & 1) {
            slots[at] = k;
            strides[at] = m_planes[k].RowBytes;
            planeRows[at++] = reinterpret_cast<std::uint16_t*>(m_planes[k].Data + Top * m_planes[k].RowBytes);
        }
    const std::int32_t yFrom = Cut != nullptr ? std::max(0, Cut->Top - Top) : 0;
    const std::int32_t yTo = (Cut != nullptr ? std::min(Bottom, Cut->Bottom) : Bottom) - Top;
    auto* zRow = reinterpret_cast<unsigned char*>(m_zBuffer.Data + (Top + yFrom) * m_zBuffer.RowBytes);
    for (std::int32_t y = yFrom; y <= yTo; ++y, zRow += m_zBuffer.RowBytes) {
        const TSEdgeRow& e = edges[y];
        const std::int32_t x0 = e.XL;
        const std::int32_t x1 = e.XR;
        if (x1 < x0)
            continue;
        std::uint16_t* plane[count];
        std::int32_t first[count];
        for (int k = 0; k < count; ++k) {
            plane[k] = reinterpret_cast<std::uint16_t*>(reinterpret_cast<unsigned char*>(planeRows[k]) +
                                                        y * strides[k]) + x0;
            first[k] = SmoothFill ? (&e.V1L)[2 * slots[k]] : (&v1.C1)[slots[k]];
        }
        std::int32_t* z = reinterpret_cast<std::int32_t*>(zRow) + x0;
        const std::int32_t n = x1 - x0;
        if (Cut != nullptr && (x0 < Cut->Left || x1 > Cut->Right)) {
            // The whole span walked, pixels lo..hi of it written.
            const std::int32_t lo = std::max(x0, Cut->Left) - x0;
            const std::int32_t hi = std::min(x1, Cut->Right) - x0;
            if (lo > hi)
                continue;
            if (lo == 0 && e.ZL <= *z) {
                *z = e.ZL;
                for (int k = 0; k < count; ++k)
                    plane[k][0] = static_cast<std::uint16_t>(first[k]);
            }
            if (n == 0)
                continue;
            const std::int32_t e0 = (n + 1) / 2;
            cnv3d::TStepper depth;
            depth.Start(e.ZL, e.ZR, n, e0);
            [[maybe_unused]] cnv3d::TStepper value[count];
            if constexpr (SmoothFill)
                for (int k = 0; k < count; ++k)
                    value[k].Start(first[k], (&e.V1L)[2 * slots[k] + 1], n, e0);
            for (std::int32_t i = 1; i <= hi; ++i) {
                depth.Next();
                if constexpr (SmoothFill)
                    for (int k = 0; k < count; ++k)
                        value[k].Next();
                if (i >= lo && depth.Value() <= z[i]) {
                    z[i] = depth.Value();
                    for (int k = 0; k < count; ++k)
                        plane[k][i] = static_cast<std::uint16_t>(SmoothFill ? value[k].Value() : first[k]);
                }
            }
            continue;
        }
        if (e.ZL <= *z) {
            *z = e.ZL;
            for (int k = 0; k < count; ++k)
                plane[k][0] = static_cast<std::uint16_t>(first[k]);
        }
        if (n == 0)
            continue;
        if (n <= 2) {
            // The stepper's walks of one and two steps: the far end, and before
            // it half the distance rounded up.
            auto halfway = [](std::int32_t V1, std::int32_t V2) {
                const bool down = V2 < V1;
                const std::uint32_t d =
                    down ? std::uint32_t(V1) - std::uint32_t(V2) : std::uint32_t(V2) - std::uint32_t(V1);
                const std::uint32_t half = (d >> 1) + (d & 1);
                return std::int32_t(down ? std::uint32_t(V1) - half : std::uint32_t(V1) + half);
            };
            if (n == 2) {
                const std::int32_t depth = halfway(e.ZL, e.ZR);
                if (depth <= z[1]) {
                    z[1] = depth;
                    for (int k = 0; k < count; ++k)
                        plane[k][1] = static_cast<std::uint16_t>(
                            SmoothFill ? halfway(first[k], (&e.V1L)[2 * slots[k] + 1]) : first[k]);
                }
            }
            if (e.ZR <= z[n]) {
                z[n] = e.ZR;
                for (int k = 0; k < count; ++k)
                    plane[k][n] = static_cast<std::uint16_t>(SmoothFill ? (&e.V1L)[2 * slots[k] + 1] : first[k]);
            }
            continue;
        }
        const std::int32_t e0 = (n + 1) / 2;
        cnv3d::TStepper depth;
        depth.Start(e.ZL, e.ZR, n, e0);
        if constexpr (SmoothFill) {
            cnv3d::TStepper value[count];
            for (int k = 0; k < count; ++k)
                value[k].Start(first[k], (&e.V1L)[2 * slots[k] + 1], n, e0);
            for (std::int32_t i = 1; i <= n; ++i) {
                depth.Next();
                for (int k = 0; k < count; ++k)
                    value[k].Next();
                if (depth.Value() <= z[i]) {
                    z[i] = depth.Value();
                    for (int k = 0; k < count; ++k)
                        plane[k][i] = static_cast<std::uint16_t>(value[k].Value());
                }
            }
        } else {
            for (std::int32_t i = 1; i <= n; ++i) {
                depth.Next();
                if (depth.Value() <= z[i]) {
                    z[i] = depth.Value();
                    for (int k = 0; k < count; ++k)
                        plane[k][i] = static_cast<std::uint16_t>(first[k]);
                }
            }
        }
    }
}

// The plane masks and fills DrawSmallTriangle draws with.
#define S_SMALL_TRIANGLE(N)                                                                                          \
    template void TSCanvas3D::SmallTriangle<N, false>(const TSCanvasPoint*, const TSCanvasPoint*,                   \
                                                      const TSCanvasPoint*, std::int32_t, std::int32_t,             \
                                                      const Window*) const;                                         \
    template void TSCanvas3D::SmallTriangle<N, true>(const TSCanvasPoint*, const TSCanvasPoint*,                    \
                                                     const TSCanvasPoint*, std::int32_t, std::int32_t,              \
                                                     const Window*) const;
S_SMALL_TRIANGLE(1)
S_SMALL_TRIANGLE(2)
S_SMALL_TRIANGLE(3)
S_SMALL_TRIANGLE(4)
S_SMALL_TRIANGLE(5)
S_SMALL_TRIANGLE(6)
S_SMALL_TRIANGLE(7)
#undef S_SMALL_TRIANGLE
