#include "engine3d/render/SCanvas3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3DParts.h"

#include <algorithm>
#include <array>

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
                row[kEdgeRowInts + Field] = cnv3d::Halfway(V1, V2);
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

namespace {

constexpr int PlaneCount(int Planes)
{
    return (Planes & 1) + ((Planes >> 1) & 1) + ((Planes >> 2) & 1);
}

// The planes of the mask Planes, in order.
template <int Planes>
constexpr std::array<int, PlaneCount(Planes)> PlaneSlots()
{
    std::array<int, PlaneCount(Planes)> s{};
    for (int k = 0, at = 0; k < 3; ++k)
        if ((Planes >> k) & 1)
            s[std::size_t(at++)] = k;
    return s;
}

// The int32 fields of a point an edge walks: X, depth and, smooth, the values
// of the planes of Planes.
template <int Planes, bool SmoothFill>
constexpr std::array<int, 2 + (SmoothFill ? PlaneCount(Planes) : 0)> WalkedFields()
{
    std::array<int, 2 + (SmoothFill ? PlaneCount(Planes) : 0)> f{0, 2};
    const auto slots = PlaneSlots<Planes>();
    for (std::size_t k = 2; k < f.size(); ++k)
        f[k] = 3 + slots[k - 2];
    return f;
}

}  // namespace

// The triangle as DrawTriangleIn draws it when nothing cuts it and it spans
// at most kSmallRows rows: the same edges (their walks as ScanEdge makes
// them: ends and halfway without the stepper), then the spans of Planes (a
// mask of the existing planes) as FillSpansFlat/SmoothPlanes fill them; with
// Cut, only the pixels inside that window, each with the value the whole span
// gives it. A row's side is a point: a vertex, or the walk of an edge at that
// row, so an edge's row costs one pointer where it ends on a vertex. The
// edges of a triangle that the clip does not cut give every row both sides,
// so no side is read that was not set.
template <int Planes, bool SmoothFill>
void TSCanvas3D::SmallTriangle(const TSCanvasPoint* A, const TSCanvasPoint* B, const TSCanvasPoint* C,
                               std::int32_t Top, std::int32_t Bottom, const Window* Cut) const
{
    constexpr int count = PlaneCount(Planes);
    constexpr std::array<int, count> slots = PlaneSlots<Planes>();
    constexpr std::array<int, 2 + (SmoothFill ? count : 0)> walked = WalkedFields<Planes, SmoothFill>();

    // The vertices with the planes' values: smooth and unmixed, they are the
    // points themselves.
    TSCanvasPoint own[3];
    if (!SmoothFill || m_mix[0].Enabled || m_mix[1].Enabled || m_mix[2].Enabled) {
        own[0] = *A;
        own[1] = *B;
        own[2] = *C;
        for (int k = 0; k < 3; ++k) {
            if (!((Planes >> k) & 1))
                continue;
            std::int32_t a = PlaneValue(k, *A), b = PlaneValue(k, *B), c = PlaneValue(k, *C);
            if (!SmoothFill)
                a = b = c = std::int32_t(std::uint32_t(a) + std::uint32_t(b) + std::uint32_t(c)) / 3;
            (&own[0].C1)[k] = a;
            (&own[1].C1)[k] = b;
            (&own[2].C1)[k] = c;
        }
        A = &own[0];
        B = &own[1];
        C = &own[2];
    }
    const TSCanvasPoint& v1 = *A;
    const TSCanvasPoint& v2 = *B;
    const TSCanvasPoint& v3 = *C;
    // Left and right of each row, as the fields of a point (X, Y, Z, C1, C2,
    // C3); an edge's inner rows in its own, left uninitialised.
    using Fields = std::int32_t[6];
    const std::int32_t* sides[kSmallRows][2];
    Fields inner[3][kSmallRows];
    auto fieldsOf = [](const TSCanvasPoint& P) { return reinterpret_cast<const std::int32_t*>(&P); };
    auto scan = [&](const TSCanvasPoint& From, const TSCanvasPoint& To, int Side, Fields* Rows)
        __attribute__((always_inline)) {
            const bool up = To.Y < From.Y;
            const std::int32_t* upper = fieldsOf(up ? To : From);
            const std::int32_t* lower = fieldsOf(up ? From : To);
            const std::int32_t n = lower[1] - upper[1];
            const std::int32_t** at = &sides[upper[1] - Top][Side];
            at[0] = upper;
            if (n == 2) {
                for (int w : walked)
                    Rows[0][w] = cnv3d::Halfway(upper[w], lower[w]);
                at[2] = Rows[0];
            } else if (n > 2) {
                cnv3d::TStepper walk[walked.size()];
                for (std::size_t k = 0; k < walked.size(); ++k)
                    walk[k].Start(upper[walked[k]], lower[walked[k]], n, (n + 1) / 2);
                for (std::int32_t i = 1; i < n; ++i) {
                    for (std::size_t k = 0; k < walked.size(); ++k) {
                        walk[k].Next();
                        Rows[i - 1][walked[k]] = walk[k].Value();
                    }
                    at[2 * i] = Rows[i - 1];
                }
            }
            at[2 * n] = lower;
        };
    // The planes are as wide as the canvas: their rows are equally long.
    const std::ptrdiff_t stride = m_planes[slots[0]].RowBytes / 2;
    std::uint16_t* planeRows[count];
    for (int k = 0; k < count; ++k)
        planeRows[k] = reinterpret_cast<std::uint16_t*>(m_planes[slots[std::size_t(k)]].Data) + Top * stride;
    auto* zRow = m_zBuffer.Data + Top * m_zBuffer.RowBytes;
    // Row Y of the triangle.
    auto fill = [&](std::int32_t Y) __attribute__((always_inline)) {
            const std::int32_t* left = sides[Y][0];
            const std::int32_t* right = sides[Y][1];
            const std::int32_t x0 = left[0];
            const std::int32_t x1 = right[0];
            if (x1 < x0)
                return;
            std::int32_t first[count];
            std::int32_t last[count];
            for (int k = 0; k < count; ++k) {
                // Flat, every vertex holds the triangle's values: the spans take
                // them from the triangle.
                first[k] = SmoothFill ? left[3 + slots[std::size_t(k)]] : (&v1.C1)[slots[std::size_t(k)]];
                last[k] = SmoothFill ? right[3 + slots[std::size_t(k)]] : first[k];
            }
            std::int32_t* z = reinterpret_cast<std::int32_t*>(zRow + Y * m_zBuffer.RowBytes) + x0;
            // Pixel i of the span in plane k: planeRows[k][at + i].
            const std::ptrdiff_t at = Y * stride + x0;
            const std::int32_t n = x1 - x0;
            if (Cut != nullptr && (x0 < Cut->Left || x1 > Cut->Right)) {
                // The whole span walked, pixels lo..hi of it written.
                const std::int32_t lo = std::max(x0, Cut->Left) - x0;
                const std::int32_t hi = std::min(x1, Cut->Right) - x0;
                if (lo > hi)
                    return;
                if (lo == 0 && left[2] <= *z) {
                    *z = left[2];
                    for (int k = 0; k < count; ++k)
                        planeRows[k][at + 0] = static_cast<std::uint16_t>(first[k]);
                }
                if (n == 0)
                    return;
                const std::int32_t e0 = (n + 1) / 2;
                cnv3d::TStepper depth;
                depth.Start(left[2], right[2], n, e0);
                [[maybe_unused]] cnv3d::TStepper value[count];
                if constexpr (SmoothFill)
                    for (int k = 0; k < count; ++k)
                        value[k].Start(first[k], last[k], n, e0);
                for (std::int32_t i = 1; i <= hi; ++i) {
                    depth.Next();
                    if constexpr (SmoothFill)
                        for (int k = 0; k < count; ++k)
                            value[k].Next();
                    if (i >= lo && depth.Value() <= z[i]) {
                        z[i] = depth.Value();
                        for (int k = 0; k < count; ++k)
                            planeRows[k][at + i] =
                                static_cast<std::uint16_t>(SmoothFill ? value[k].Value() : first[k]);
                    }
                }
                return;
            }
            if (left[2] <= *z) {
                *z = left[2];
                for (int k = 0; k < count; ++k)
                    planeRows[k][at + 0] = static_cast<std::uint16_t>(first[k]);
            }
            if (n <= 2) {
                // The stepper's walks of one and two steps: halfway, and the far
                // end. A span of one pixel has no far end; the test of its
                // length joins the depth test, the two a single branch.
                if (n == 2) {
                    const std::int32_t depth = cnv3d::Halfway(left[2], right[2]);
                    if (depth <= z[1]) {
                        z[1] = depth;
                        for (int k = 0; k < count; ++k)
                            planeRows[k][at + 1] = static_cast<std::uint16_t>(
                                SmoothFill ? cnv3d::Halfway(first[k], last[k]) : first[k]);
                    }
                }
                if ((n != 0) & (right[2] <= z[n])) {
                    z[n] = right[2];
                    for (int k = 0; k < count; ++k)
                        planeRows[k][at + n] = static_cast<std::uint16_t>(last[k]);
                }
                return;
            }
            const std::int32_t e0 = (n + 1) / 2;
            cnv3d::TStepper depth;
            depth.Start(left[2], right[2], n, e0);
            if constexpr (SmoothFill) {
                cnv3d::TStepper value[count];
                for (int k = 0; k < count; ++k)
                    value[k].Start(first[k], last[k], n, e0);
                for (std::int32_t i = 1; i <= n; ++i) {
                    depth.Next();
                    for (int k = 0; k < count; ++k)
                        value[k].Next();
                    if (depth.Value() <= z[i]) {
                        z[i] = depth.Value();
                        for (int k = 0; k < count; ++k)
                            planeRows[k][at + i] = static_cast<std::uint16_t>(value[k].Value());
                    }
                }
            } else {
                for (std::int32_t i = 1; i <= n; ++i) {
                    depth.Next();
                    if (depth.Value() <= z[i]) {
                        z[i] = depth.Value();
                        for (int k = 0; k < count; ++k)
                            planeRows[k][at + i] = static_cast<std::uint16_t>(first[k]);
                    }
                }
            }
    };

    if (Top == Bottom) {
        sides[0][0] = fieldsOf(v1);
        sides[0][1] = fieldsOf(v3);
        if (Cut == nullptr) {
            fill(0);
            return;
        }
    } else if (Bottom == Top + 1) {
        // Two rows: the edges from the vertex alone on its row end on the
        // two of the other, the one first in column order on the left.
        const bool with2 = v1.Y == v2.Y, with3 = v1.Y == v3.Y;
        const std::int32_t* alone = fieldsOf(with2 ? v3 : with3 ? v2 : v1);
        const std::int32_t* left = fieldsOf(with2 || with3 ? v1 : v2);
        const std::int32_t* right = fieldsOf(with2 ? v2 : v3);
        sides[alone[1] - Top][0] = sides[alone[1] - Top][1] = alone;
        sides[left[1] - Top][0] = left;
        sides[left[1] - Top][1] = right;
        if (Cut == nullptr) {
            fill(0);
            fill(1);
            return;
        }
    } else if (Bottom == Top + 2) {
        // Three rows: the middle one halfway along the edges that cross it.
        auto halfway = [&](Fields& Out, const std::int32_t* Upper, const std::int32_t* Lower)
            __attribute__((always_inline)) {
                for (int w : walked)
                    Out[w] = cnv3d::Halfway(Upper[w], Lower[w]);
                return static_cast<const std::int32_t*>(Out);
            };
        const bool with2 = v1.Y == v2.Y, with3 = v1.Y == v3.Y;
        if (with2 || with3 || v2.Y == v3.Y) {
            // Two vertices on one row, in column order, and one alone.
            const std::int32_t* alone = fieldsOf(with2 ? v3 : with3 ? v2 : v1);
            const std::int32_t* left = fieldsOf(with2 || with3 ? v1 : v2);
            const std::int32_t* right = fieldsOf(with2 ? v2 : v3);
            const bool fromAlone = alone[1] == Top;
            sides[alone[1] - Top][0] = sides[alone[1] - Top][1] = alone;
            sides[left[1] - Top][0] = left;
            sides[left[1] - Top][1] = right;
            sides[1][0] = fromAlone ? halfway(inner[0][0], alone, left) : halfway(inner[0][0], left, alone);
            sides[1][1] = fromAlone ? halfway(inner[1][0], alone, right) : halfway(inner[1][0], right, alone);
        } else {
            // One vertex a row: the middle one on one side, halfway along
            // the edge from the top to the bottom on the other.
            const std::int32_t* top = fieldsOf(v1.Y == Top ? v1 : v2.Y == Top ? v2 : v3);
            const std::int32_t* bottom = fieldsOf(v1.Y == Bottom ? v1 : v2.Y == Bottom ? v2 : v3);
            int middleSide;
            const TSCanvasPoint* middle;
            if (v1.Y == Top + 1) {
                middle = &v1;
                middleSide = 0;
            } else if (v3.Y == Top + 1) {
                middle = &v3;
                middleSide = 1;
            } else {
                middle = &v2;
                // The long edge V1-V3 lies on the right when the chain lies
                // below it going down, as DrawTriangleIn decides.
                const bool below = (std::int64_t(v3.Y) - v1.Y) * (std::int64_t(v2.X) - v1.X) <=
                                   (std::int64_t(v2.Y) - v1.Y) * (std::int64_t(v3.X) - v1.X);
                middleSide = ((v1.Y > v3.Y) != below) ? 0 : 1;
            }
            sides[0][0] = sides[0][1] = top;
            sides[2][0] = sides[2][1] = bottom;
            sides[1][middleSide] = fieldsOf(*middle);
            sides[1][1 - middleSide] = halfway(inner[0][0], top, bottom);
        }
        if (Cut == nullptr) {
            fill(0);
            fill(1);
            fill(2);
            return;
        }
    } else {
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
        if (v1.Y != v3.Y)
            scan(v1, v3, ((v1.Y > v3.Y) != f) ? 1 : 0, inner[0]);
        if (v1.Y != v2.Y)
            scan(v1, v2, ((v2.Y > v1.Y) != f) ? 1 : 0, inner[1]);
        if (v2.Y != v3.Y)
            scan(v2, v3, ((v3.Y > v2.Y) != f) ? 1 : 0, inner[2]);
    }

    const std::int32_t yFrom = Cut != nullptr ? std::max(0, Cut->Top - Top) : 0;
    const std::int32_t yTo = (Cut != nullptr ? std::min(Bottom, Cut->Bottom) : Bottom) - Top;
    for (std::int32_t y = yFrom; y <= yTo; ++y)
        fill(y);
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
