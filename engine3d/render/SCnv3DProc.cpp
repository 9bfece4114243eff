/*
 * Integer kernels for the z-buffered canvas: index blits, pair interpolation, linear runs, bit
 * scattering, edge-column, span and line steppers, vertex clipping and the channel mix. The
 * templates in the anonymous namespace do the work. The exported functions only fix the pixel
 * size, flat or smooth mode, and the window. Spans, edge columns and lines all step with TStepper
 * under the header's rule. The windowed kernels start mid-walk with Skip or Carries, so each pixel
 * they write gets the value the full walk gives it.
 */
#include "engine3d/render/SCnv3DProc.h"
#include "engine3d/render/SCnv3DStep.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using cnv3d::Carries;
using cnv3d::TStepper;

// The first step after which such a walk has made Count >= 1 carries; past
// Limit when it never does within Limit steps.
inline std::int64_t FirstCarry(std::int64_t Count, std::int64_t R, std::int64_t E0, std::int64_t N,
                               std::int64_t Limit)
{
    // A walk with no remainder never carries, so Limit + 1 reports that the count is never
    // reached.
    if (R <= 0)
        return Limit + 1;
    // Carry k happens on the first step s with s * R >= (k - 1) * N + E0, which is this ceiling.
    // For N = 4, R = 3 and E0 = 2, the first carry comes at step ceil(2 / 3) = 1 and the second at
    // ceil(6 / 3) = 2.
    const std::int64_t need = (Count - 1) * N + E0;
    return (need + R - 1) / R;
}

// Looks up each 16-bit source index in Table and ORs the entry's low Bytes bytes into the pixel,
// so Dst must already hold the background. Three-byte pixels take the bytes low first. Two- and
// four-byte pixels go through memcpy so rows of any alignment can be read and written.
template <int Bytes>
void BlitIndices(const void* Src, void* Dst, const std::uint32_t* Table, std::int32_t Width, std::int32_t Rows,
                 std::ptrdiff_t SrcStride, std::ptrdiff_t DstStride)
{
    if (Width < 1 || Rows < 1)
        return;
    const auto* srcRow = static_cast<const unsigned char*>(Src);
    auto* dstRow = static_cast<unsigned char*>(Dst);
    for (std::int32_t y = 0; y < Rows; ++y) {
        const auto* src = reinterpret_cast<const std::uint16_t*>(srcRow);
        unsigned char* dst = dstRow;
        for (std::int32_t x = 0; x < Width; ++x, dst += Bytes) {
            const std::uint32_t value = Table[src[x]];
            if constexpr (Bytes == 1) {
                dst[0] |= static_cast<unsigned char>(value);
            } else if constexpr (Bytes == 3) {
                dst[0] |= static_cast<unsigned char>(value);
                dst[1] |= static_cast<unsigned char>(value >> 8);
                dst[2] |= static_cast<unsigned char>(value >> 16);
            } else {
                using Pixel = std::conditional_t<Bytes == 2, std::uint16_t, std::uint32_t>;
                Pixel p;
                std::memcpy(&p, dst, Bytes);
                p |= static_cast<Pixel>(value);
                std::memcpy(dst, &p, Bytes);
            }
        }
        srcRow += SrcStride;
        dstRow += DstStride;
    }
}

// Depth and value are written only when Depth is at or nearer than the stored depth, so on a tie
// the later write wins.
inline void Plot(std::int32_t* Z, std::uint16_t* Plane, std::int32_t Depth, std::int32_t Value)
{
    if (Depth <= *Z) {
        *Z = Depth;
        *Plane = static_cast<std::uint16_t>(Value);
    }
}

// Each edge row fills pixels XL..XR. Pixel 0 takes ZL and the left value, then n = XR - XL steps
// carry depth (and the value, when smooth) to ZR and the right value. With ZL = 0, ZR = 10 and n =
// 3, E0 is 2 and the depths are 0, 3, 7, 10. Rows with XR < XL are empty.
template <bool Smooth>
void FillSpans(std::int32_t ValueSlot, std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows,
               std::int32_t* ZRow, std::uint16_t* PlaneRow, const TSEdgeRow* Edges)
{
    auto* zRow = reinterpret_cast<unsigned char*>(ZRow);
    auto* planeRow = reinterpret_cast<unsigned char*>(PlaneRow);
    for (std::int32_t y = 0; y < Rows; ++y, zRow += ZStride, planeRow += PlaneStride) {
        const TSEdgeRow& e = Edges[y];
        const std::int32_t x0 = e.XL;
        const std::int32_t x1 = e.XR;
        if (x1 < x0)
            continue;
        // The three value pairs follow V1L two ints apart, so slot 0, 1 or 2 picks V1, V2 or V3
        // left and right.
        const std::int32_t* values = &e.V1L + 2 * ValueSlot;
        std::int32_t* z = reinterpret_cast<std::int32_t*>(zRow) + x0;
        std::uint16_t* plane = reinterpret_cast<std::uint16_t*>(planeRow) + x0;
        const std::int32_t n = x1 - x0;
        Plot(z, plane, e.ZL, values[0]);
        if (n == 0)
            continue;
        const std::int32_t e0 = (n + 1) / 2;
        TStepper depth;
        depth.Start(e.ZL, e.ZR, n, e0);
        if constexpr (Smooth) {
            TStepper value;
            value.Start(values[0], values[1], n, e0);
            for (std::int32_t i = 1; i <= n; ++i) {
                depth.Next();
                value.Next();
                Plot(z + i, plane + i, depth.Value(), value.Value());
            }
        } else {
            const std::int32_t v = values[0];
            for (std::int32_t i = 1; i <= n; ++i) {
                depth.Next();
                Plot(z + i, plane + i, depth.Value(), v);
            }
        }
    }
}

// One depth test serves up to three planes in a single pass. Count above 3 is cut to 3, and below
// 1 nothing happens. Plane pointers are rebuilt for each row from y * PlaneStrides[k], since each
// plane has its own stride.
template <bool Smooth>
void FillSpansPlanes(const std::int32_t* Slots, std::int32_t Count, std::ptrdiff_t ZStride,
                     const std::ptrdiff_t* PlaneStrides, std::int32_t Rows, std::int32_t* ZRow,
                     std::uint16_t* const* PlaneRows, const TSEdgeRow* Edges)
{
    if (Count < 1)
        return;
    Count = std::min(Count, 3);
    auto* zRow = reinterpret_cast<unsigned char*>(ZRow);
    unsigned char* planeRows[3] = {};
    for (std::int32_t k = 0; k < Count; ++k)
        planeRows[k] = reinterpret_cast<unsigned char*>(PlaneRows[k]);
    for (std::int32_t y = 0; y < Rows; ++y, zRow += ZStride) {
        const TSEdgeRow& e = Edges[y];
        const std::int32_t x0 = e.XL;
        const std::int32_t x1 = e.XR;
        if (x1 < x0)
            continue;
        std::uint16_t* plane[3] = {};
        const std::int32_t* values[3] = {};
        for (std::int32_t k = 0; k < Count; ++k) {
            plane[k] = reinterpret_cast<std::uint16_t*>(planeRows[k] + y * PlaneStrides[k]) + x0;
            values[k] = &e.V1L + 2 * Slots[k];
        }
        std::int32_t* z = reinterpret_cast<std::int32_t*>(zRow) + x0;
        const std::int32_t n = x1 - x0;
        if (e.ZL <= *z) {
            *z = e.ZL;
            for (std::int32_t k = 0; k < Count; ++k)
                plane[k][0] = static_cast<std::uint16_t>(values[k][0]);
        }
        if (n == 0)
            continue;
        const std::int32_t e0 = (n + 1) / 2;
        TStepper depth;
        depth.Start(e.ZL, e.ZR, n, e0);
        if constexpr (Smooth) {
            TStepper value[3];
            for (std::int32_t k = 0; k < Count; ++k)
                value[k].Start(values[k][0], values[k][1], n, e0);
            // Every value stepper advances on every pixel, whether the pixel is written or not, so
            // it stays in step with the depth walk.
            for (std::int32_t i = 1; i <= n; ++i) {
                depth.Next();
                for (std::int32_t k = 0; k < Count; ++k)
                    value[k].Next();
                if (depth.Value() <= z[i]) {
                    z[i] = depth.Value();
                    for (std::int32_t k = 0; k < Count; ++k)
                        plane[k][i] = static_cast<std::uint16_t>(value[k].Value());
                }
            }
        } else {
            for (std::int32_t i = 1; i <= n; ++i) {
                depth.Next();
                if (depth.Value() <= z[i]) {
                    z[i] = depth.Value();
                    for (std::int32_t k = 0; k < Count; ++k)
                        plane[k][i] = static_cast<std::uint16_t>(values[k][0]);
                }
            }
        }
    }
}

// FillSpans inside columns Left..Right: the steppers skip to the window.
template <bool Smooth>
void FillSpansIn(std::int32_t ValueSlot, std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows,
                 std::int32_t* ZRow, std::uint16_t* PlaneRow, const TSEdgeRow* Edges, std::int32_t Left,
                 std::int32_t Right)
{
    auto* zRow = reinterpret_cast<unsigned char*>(ZRow);
    auto* planeRow = reinterpret_cast<unsigned char*>(PlaneRow);
    for (std::int32_t y = 0; y < Rows; ++y, zRow += ZStride, planeRow += PlaneStride) {
        const TSEdgeRow& e = Edges[y];
        const std::int32_t x0 = e.XL;
        const std::int32_t x1 = e.XR;
        if (x1 < x0)
            continue;
        // Steps first .. last of the span lie inside the window.
        const std::int64_t first = std::max<std::int64_t>(0, std::int64_t(Left) - x0);
        // Taken in 64 bits so windows reaching INT32_MIN or INT32_MAX cannot overflow. With XL =
        // 5, XR = 20, Left = 10 and Right = 15, steps 5..10 are drawn.
        const std::int64_t last = std::min<std::int64_t>(std::int64_t(x1) - x0, std::int64_t(Right) - x0);
        if (first > last)
            continue;
        const std::int32_t* values = &e.V1L + 2 * ValueSlot;
        std::int32_t* z = reinterpret_cast<std::int32_t*>(zRow) + x0;
        std::uint16_t* plane = reinterpret_cast<std::uint16_t*>(planeRow) + x0;
        const std::int32_t n = x1 - x0;
        // Pixel 0 is the start of the walk and needs no step, so it is plotted only when the
        // window includes it.
        if (first == 0)
            Plot(z, plane, e.ZL, values[0]);
        if (n == 0 || last == 0)
            continue;
        const std::int32_t e0 = (n + 1) / 2;
        // Skip advances from - 1 steps, so the first Next in the loop gives step from's value; in
        // the example above, Skip(4) then Next gives step 5.
        const std::int32_t from = std::int32_t(std::max<std::int64_t>(first, 1));
        const std::int32_t to = std::int32_t(last);
        TStepper depth;
        depth.Start(e.ZL, e.ZR, n, e0);
        depth.Skip(from - 1);
        if constexpr (Smooth) {
            TStepper value;
            value.Start(values[0], values[1], n, e0);
            value.Skip(from - 1);
            for (std::int32_t i = from; i <= to; ++i) {
                depth.Next();
                value.Next();
                Plot(z + i, plane + i, depth.Value(), value.Value());
            }
        } else {
            const std::int32_t v = values[0];
            for (std::int32_t i = from; i <= to; ++i) {
                depth.Next();
                Plot(z + i, plane + i, depth.Value(), v);
            }
        }
    }
}

// Walks n = max(dx, dy) steps. On each step the column carries with remainder dx and the row with
// remainder dy, both against n from E0. Rows = 3, XL = 0 and XR = 4 give n = 4 and E0 = 2. The
// columns run 0..4 and the rows go 0, 1, 1, 2, 2.
template <bool Smooth>
void StepLine(std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows, std::int32_t* ZRow,
              std::uint16_t* PlaneRow, const TSEdgeRow* Params, const TSLineWindow& W)
{
    if (Rows < 1)
        return;
    const TSEdgeRow& p = *Params;
    const std::int32_t dy = Rows - 1;
    const std::int32_t dx = p.XR >= p.XL ? p.XR - p.XL : p.XL - p.XR;
    const std::int32_t sx = p.XR >= p.XL ? 1 : -1;
    const std::int32_t n = std::max(dx, dy);
    const std::int32_t e0 = (n + 1) / 2;
    const std::int32_t firstRow = std::max(W.FirstRow, 0);
    const std::int32_t lastRow = std::min(W.LastRow, dy);
    if (firstRow > lastRow)
        return;
    // The first step inside the window: rows and columns only grow along
    // the walk (columns shrink when sx < 0).
    std::int64_t start = 0;
    // Rows and columns never go back along the walk. The first step inside the window is therefore
    // the later of the first step reaching FirstRow and the first reaching the near column. In the
    // example, FirstRow = 1 gives ceil(2 / 2) = 1, and Carries places that step at column 1, row
    // 1.
    if (firstRow > 0)
        start = FirstCarry(firstRow, dy, e0, n, n);
    // Columns to cover before the window starts: toward Left when going right, toward Right when
    // going left.
    const std::int64_t before = sx > 0 ? std::int64_t(W.Left) - p.XL : std::int64_t(p.XL) - W.Right;
    if (before > 0)
        start = std::max(start, FirstCarry(before, dx, e0, n, n));
    // A start past the last step means the line never enters the window.
    if (start > n)
        return;
    const std::int64_t xSteps = n == 0 ? 0 : Carries(start, dx, e0, n);
    const std::int64_t ySteps = n == 0 ? 0 : Carries(start, dy, e0, n);
    std::int32_t x = std::int32_t(p.XL + sx * xSteps);
    std::int32_t row = std::int32_t(ySteps);
    auto* zRow = reinterpret_cast<unsigned char*>(ZRow) + ZStride * row;
    auto* planeRow = reinterpret_cast<unsigned char*>(PlaneRow) + PlaneStride * row;
    auto plot = [&](std::int32_t Depth, std::int32_t Value) {
        if (x >= W.Left && x <= W.Right)
            Plot(reinterpret_cast<std::int32_t*>(zRow) + x, reinterpret_cast<std::uint16_t*>(planeRow) + x, Depth,
                 Value);
    };
    // Both coordinates only move one way, so once either has passed the window's far edge nothing
    // later can be drawn.
    auto past = [&] { return row > lastRow || (sx > 0 ? x > W.Right : x < W.Left); };
    if (n == 0) {
        if (!past())
            plot(p.ZL, p.V1L);
        return;
    }
    TStepper depth;
    depth.Start(p.ZL, p.ZR, n, e0);
    depth.Skip(start);
    TStepper value;
    if constexpr (Smooth) {
        value.Start(p.V1L, p.V1R, n, e0);
        value.Skip(start);
    }
    // Each error is rebuilt as it stands after start steps, E0 - start * R + carries * N, so the
    // loop carries on with the full walk. In the example, start = 1 gives ex = 2 and ey = 4.
    std::int32_t ex = std::int32_t(e0 - start * dx + xSteps * n);
    std::int32_t ey = std::int32_t(e0 - start * dy + ySteps * n);
    if (past())
        return;
    plot(depth.Value(), Smooth ? value.Value() : p.V1L);
    for (std::int64_t i = start + 1; i <= n; ++i) {
        depth.Next();
        if constexpr (Smooth)
            value.Next();
        ex -= dx;
        if (ex <= 0) {
            ex += n;
            x += sx;
        }
        ey -= dy;
        if (ey <= 0) {
            ey += n;
            ++row;
            zRow += ZStride;
            planeRow += PlaneStride;
        }
        if (past())
            return;
        plot(depth.Value(), Smooth ? value.Value() : p.V1L);
    }
}

// Rows from 0 to the line's own last row and every column, so the non-window kernels clip nothing.
constexpr TSLineWindow kWholeLine{0, INT32_MAX, INT32_MIN, INT32_MAX};

}  // namespace

void BlitIndices8(const void* Src, void* Dst, const std::uint32_t* Table, std::int32_t Width, std::int32_t Rows,
                  std::ptrdiff_t SrcStride, std::ptrdiff_t DstStride)
{
    BlitIndices<1>(Src, Dst, Table, Width, Rows, SrcStride, DstStride);
}

void BlitIndices16(const void* Src, void* Dst, const std::uint32_t* Table, std::int32_t Width, std::int32_t Rows,
                   std::ptrdiff_t SrcStride, std::ptrdiff_t DstStride)
{
    BlitIndices<2>(Src, Dst, Table, Width, Rows, SrcStride, DstStride);
}

void BlitIndices24(const void* Src, void* Dst, const std::uint32_t* Table, std::int32_t Width, std::int32_t Rows,
                   std::ptrdiff_t SrcStride, std::ptrdiff_t DstStride)
{
    BlitIndices<3>(Src, Dst, Table, Width, Rows, SrcStride, DstStride);
}

void BlitIndices32(const void* Src, void* Dst, const std::uint32_t* Table, std::int32_t Width, std::int32_t Rows,
                   std::ptrdiff_t SrcStride, std::ptrdiff_t DstStride)
{
    BlitIndices<4>(Src, Dst, Table, Width, Rows, SrcStride, DstStride);
}

// Pairs (0, 100) and (10, 0) at X = 3 give 100 + 3 * -100 / 10 = 70; the 64-bit division truncates
// toward zero.
std::int32_t InterpolatePairs(std::int32_t X, const TSIntPair* Pairs, std::int32_t Count)
{
    if (Count <= 1)
        return 0;
    if (X <= Pairs[0].X)
        return Pairs[0].Y;
    if (X >= Pairs[Count - 1].X)
        return Pairs[Count - 1].Y;
    // lo.X < X < hi.X holds throughout, whatever the order of the pairs.
    std::int32_t lo = 0;
    std::int32_t hi = Count - 1;
    while (hi - lo > 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (Pairs[mid].X == X)
            return Pairs[mid].Y;
        if (Pairs[mid].X < X)
            lo = mid;
        else
            hi = mid;
    }
    const TSIntPair& a = Pairs[lo];
    const TSIntPair& b = Pairs[hi];
    const std::int64_t dy = std::int64_t(b.Y) - a.Y;
    const std::int64_t num = std::int64_t(X) - a.X;
    const std::int64_t den = std::int64_t(b.X) - a.X;
    return std::int32_t(std::int64_t(a.Y) + num * dy / den);
}

// The ends are ordered left to right, so Arr must hold max(X1, X2) + 1 entries. Equal ends write
// one entry, (Y1 + Y2) >> 1 taken in wrapping 32-bit arithmetic.
void FillLinearRun(std::int32_t* Arr, std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2)
{
    if (X1 == X2) {
        Arr[X1] = std::int32_t(std::uint32_t(Y1) + std::uint32_t(Y2)) >> 1;
        return;
    }
    if (X2 < X1) {
        std::swap(X1, X2);
        std::swap(Y1, Y2);
    }
    const std::int64_t n = std::int64_t(X2) - X1;
    const bool down = Y2 < Y1;
    // The difference and the running value stay unsigned so a run across the whole int32 range
    // wraps. Falling runs step by the negation of q and carry by -1.
    const std::uint32_t d = down ? std::uint32_t(Y1) - std::uint32_t(Y2) : std::uint32_t(Y2) - std::uint32_t(Y1);
    const std::uint32_t q = std::uint32_t(d / std::uint64_t(n));
    const std::int64_t r = std::int64_t(d % std::uint64_t(n));
    const std::uint32_t step = down ? 0u - q : q;
    const std::uint32_t unit = down ? 0xFFFFFFFFu : 1u;
    std::uint32_t v = std::uint32_t(Y1);
    // From 0 to 10 over X 0..4: q = 2, r = 2 and e starts at 2, so the entries are 0, 3, 5, 8, 10.
    // The last entry is set to Y2 directly rather than taken from the walk.
    std::int64_t e = n / 2;
    std::int32_t* out = Arr + X1;
    for (std::int64_t i = 0; i < n; ++i) {
        out[i] = std::int32_t(v);
        v += step;
        e -= r;
        if (e <= 0) {
            v += unit;
            e += n;
        }
    }
    out[n] = Y2;
}

// Only bits 0..15 of each source value count, and the result is ORed, so Dst keeps the bits it
// held before.
void ScatterChannelBits(const std::uint32_t* Src, std::uint32_t* Dst, const std::uint32_t* Masks, std::int32_t Count)
{
    for (std::int32_t i = 0; i < Count; ++i) {
        const std::uint32_t s = Src[i];
        std::uint32_t acc = 0;
        for (int b = 0; b < 16; ++b)
            if ((s >> b) & 1u)
                acc |= Masks[b];
        Dst[i] |= acc;
    }
}

// Rows are kEdgeRowInts ints apart, so Dest moves down one field of consecutive edge rows. Count
// rows take Count - 1 steps and end on V2. One row, or equal ends, fill V1 without stepping.
void StepEdgeColumn(std::int32_t* Dest, std::int32_t Count, std::int32_t V1, std::int32_t V2)
{
    if (Count < 1)
        return;
    if (Count == 1 || V1 == V2) {
        for (std::int32_t i = 0; i < Count; ++i)
            Dest[std::ptrdiff_t(i) * kEdgeRowInts] = V1;
        return;
    }
    const std::int32_t n = Count - 1;
    TStepper s;
    s.Start(V1, V2, n, (n + 1) / 2);
    Dest[0] = V1;
    for (std::int32_t i = 1; i <= n; ++i) {
        s.Next();
        Dest[std::ptrdiff_t(i) * kEdgeRowInts] = s.Value();
    }
}

// Take is cut to the rows left after First. Row First goes to Dest[0]: at First = 0 it is V1,
// otherwise Skip(First - 1) and one Next land on it. Count = 5, First = 2 and Take = 10 write rows
// 2, 3 and 4.
void StepEdgeColumnPart(std::int32_t* Dest, std::int32_t Count, std::int32_t V1, std::int32_t V2, std::int32_t First,
                        std::int32_t Take)
{
    Take = std::min(Take, Count - First);
    if (First < 0 || Take < 1)
        return;
    if (Count == 1 || V1 == V2) {
        for (std::int32_t i = 0; i < Take; ++i)
            Dest[std::ptrdiff_t(i) * kEdgeRowInts] = V1;
        return;
    }
    const std::int32_t n = Count - 1;
    TStepper s;
    s.Start(V1, V2, n, (n + 1) / 2);
    std::int32_t i = 0;
    if (First == 0) {
        Dest[0] = V1;
        i = 1;
    } else {
        s.Skip(First - 1);
    }
    for (; i < Take; ++i) {
        s.Next();
        Dest[std::ptrdiff_t(i) * kEdgeRowInts] = s.Value();
    }
}

// d and t are read before Out is written, and each field reads A and B before writing its own
// slot, so Out may alias either point. With A.X = 0, B.X = 10, Bound = 4 and Z running from 100 to
// 200, Z becomes 140.
void ClipCanvasPoint(const TSCanvasPoint* A, const TSCanvasPoint* B, TSCanvasPoint* Out, std::int32_t Axis,
                     std::int32_t Bound)
{
    // Fields in the order X, Y, Z, C1, C2, C3; the clipping axis is `at`.
    const std::int32_t* a = &A->X;
    const std::int32_t* b = &B->X;
    std::int32_t* out = &Out->X;
    const int at = Axis == 0 ? 0 : 1;
    const std::int64_t d = std::int64_t(b[at]) - a[at];
    const std::int64_t t = std::int64_t(Bound) - a[at];
    out[at] = Bound;
    if (d == 0)
        return;
    for (int f = 0; f < 6; ++f) {
        if (f == at)
            continue;
        const std::int32_t af = a[f];
        const std::int32_t bf = b[f];
        // The product of two 33-bit differences needs more than 64 bits.
        const __int128 step = static_cast<__int128>(std::int64_t(bf) - af) * t / d;
        // The sum is taken in unsigned 32 bits so a result outside int32 wraps.
        out[f] = std::int32_t(std::uint32_t(af) + std::uint32_t(static_cast<std::uint64_t>(step)));
    }
}

// Products and sum are unsigned so they wrap without signed overflow; Row {1 << 20, 0, 0} with C1
// = 7 gives 7.
std::int32_t MixChannels(const std::int32_t* Row, const TSCanvasPoint* P)
{
    const std::uint32_t sum = std::uint32_t(Row[0]) * std::uint32_t(P->C1) +
                              std::uint32_t(Row[1]) * std::uint32_t(P->C2) +
                              std::uint32_t(Row[2]) * std::uint32_t(P->C3);
    return std::int32_t(sum) >> 20;
}

// S is copied to a local first, so it may alias D1 without D1's write changing what D2 receives.
void CopyPointTwice(TSCanvasPoint* D1, TSCanvasPoint* D2, const TSCanvasPoint* S)
{
    const TSCanvasPoint s = *S;
    *D1 = s;
    *D2 = s;
}

// The flat span kernels write the slot's left value across each span; the smooth ones step it.
void FillSpansFlat(std::int32_t ValueSlot, std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows,
                   std::int32_t* ZRow, std::uint16_t* PlaneRow, const TSEdgeRow* Edges)
{
    FillSpans<false>(ValueSlot, ZStride, PlaneStride, Rows, ZRow, PlaneRow, Edges);
}

void FillSpansSmooth(std::int32_t ValueSlot, std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows,
                     std::int32_t* ZRow, std::uint16_t* PlaneRow, const TSEdgeRow* Edges)
{
    FillSpans<true>(ValueSlot, ZStride, PlaneStride, Rows, ZRow, PlaneRow, Edges);
}

void FillSpansFlatPlanes(const std::int32_t* Slots, std::int32_t Count, std::ptrdiff_t ZStride,
                         const std::ptrdiff_t* PlaneStrides, std::int32_t Rows, std::int32_t* ZRow,
                         std::uint16_t* const* PlaneRows, const TSEdgeRow* Edges)
{
    FillSpansPlanes<false>(Slots, Count, ZStride, PlaneStrides, Rows, ZRow, PlaneRows, Edges);
}

void FillSpansSmoothPlanes(const std::int32_t* Slots, std::int32_t Count, std::ptrdiff_t ZStride,
                           const std::ptrdiff_t* PlaneStrides, std::int32_t Rows, std::int32_t* ZRow,
                           std::uint16_t* const* PlaneRows, const TSEdgeRow* Edges)
{
    FillSpansPlanes<true>(Slots, Count, ZStride, PlaneStrides, Rows, ZRow, PlaneRows, Edges);
}

void FillSpansFlatIn(std::int32_t ValueSlot, std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows,
                     std::int32_t* ZRow, std::uint16_t* PlaneRow, const TSEdgeRow* Edges, std::int32_t Left,
                     std::int32_t Right)
{
    FillSpansIn<false>(ValueSlot, ZStride, PlaneStride, Rows, ZRow, PlaneRow, Edges, Left, Right);
}

void FillSpansSmoothIn(std::int32_t ValueSlot, std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows,
                       std::int32_t* ZRow, std::uint16_t* PlaneRow, const TSEdgeRow* Edges, std::int32_t Left,
                       std::int32_t Right)
{
    FillSpansIn<true>(ValueSlot, ZStride, PlaneStride, Rows, ZRow, PlaneRow, Edges, Left, Right);
}

// The whole-line kernels run the windowed walk with kWholeLine, so only the line's own rows bound
// them.
void StepLineFlat(std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows, std::int32_t* ZRow,
                  std::uint16_t* PlaneRow, const TSEdgeRow* Params)
{
    StepLine<false>(ZStride, PlaneStride, Rows, ZRow, PlaneRow, Params, kWholeLine);
}

void StepLineSmooth(std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows, std::int32_t* ZRow,
                    std::uint16_t* PlaneRow, const TSEdgeRow* Params)
{
    StepLine<true>(ZStride, PlaneStride, Rows, ZRow, PlaneRow, Params, kWholeLine);
}

void StepLineFlatIn(std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows, std::int32_t* ZRow,
                    std::uint16_t* PlaneRow, const TSEdgeRow* Params, const TSLineWindow& Window)
{
    StepLine<false>(ZStride, PlaneStride, Rows, ZRow, PlaneRow, Params, Window);
}

void StepLineSmoothIn(std::ptrdiff_t ZStride, std::ptrdiff_t PlaneStride, std::int32_t Rows, std::int32_t* ZRow,
                      std::uint16_t* PlaneRow, const TSEdgeRow* Params, const TSLineWindow& Window)
{
    StepLine<true>(ZStride, PlaneStride, Rows, ZRow, PlaneRow, Params, Window);
}
