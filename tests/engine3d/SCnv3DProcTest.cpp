/*
 * Exercises the rasterizer kernels declared in SCnv3DProc.h and SCnv3DStep.h with small
 * table-driven cases whose expected outputs can be worked by hand. Each case starts from buffers
 * filled with marker values (depth 1000 or INT32_MAX, value 0xFFFF, padding 0xAA), so any cell a
 * kernel writes, or wrongly leaves alone, shows up in the comparison. Across the span and line
 * cases, a new depth equal to or below the stored one wins. The last tests check kernel variants
 * against a reference: the multi-plane span kernels against one plane at a time, and the windowed
 * kernels against the whole walk cut to the window.
 */
#include "engine3d/render/SCnv3DProc.h"
#include "engine3d/render/SCnv3DStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A small depth buffer and plane, rows of Width cells, for the span and line kernels.
struct Raster {
    static constexpr int Width = 6;
    static constexpr int Rows = 5;
    // Stored depths start at 1000; the span and line cases rely on a new depth of at most 1000
    // passing and 1001 failing.
    std::int32_t Z[Rows][Width];
    // Setting every byte to 0xFF makes each cell 0xFFFF, which Written reads as untouched, so a
    // kernel that stores 0xFFFF would not be seen there.
    std::uint16_t V[Rows][Width];

    Raster()
    {
        for (auto& row : Z)
            for (auto& z : row)
                z = 1000;
        std::memset(V, 0xFF, sizeof V);
    }
    // These are byte strides, which is what the kernels take: 24 for the int32 depths and 12 for
    // the uint16 values of a 6-cell row.
    std::ptrdiff_t ZStride() const { return sizeof Z[0]; }
    std::ptrdiff_t VStride() const { return sizeof V[0]; }
    // Written cells as "x,y=value" in row order.
    std::vector<std::string> Written() const
    {
        std::vector<std::string> out;
        for (int y = 0; y < Rows; ++y)
            for (int x = 0; x < Width; ++x)
                if (V[y][x] != 0xFFFF)
                    out.push_back(std::to_string(x) + "," + std::to_string(y) + "=" + std::to_string(V[y][x]));
        return out;
    }
};

// Only the first of the three value pairs is set and the other two pairs are zero; the slot-2 case
// in Spans shows the kernels reading those later pairs from the last four fields.
TSEdgeRow Row(std::int32_t XL, std::int32_t XR, std::int32_t ZL, std::int32_t ZR, std::int32_t VL, std::int32_t VR)
{
    return {XL, XR, ZL, ZR, VL, VR, 0, 0, 0, 0};
}

}  // namespace

TEST(SCnv3DProc, BlitsOrTableValuesCutToThePixel)
{
    const std::uint16_t src[2][3] = {{0, 1, 2}, {2, 1, 0}};
    // The table has a full 65536 entries so any 16-bit index is in range; src uses only entries 0,
    // 1 and 2.
    std::vector<std::uint32_t> table(65536, 0);
    table[0] = 0x11223344;
    table[1] = 0x01020304;
    table[2] = 0x80808080;
    struct Case {
        int bytes;
        void (*blit)(const void*, void*, const std::uint32_t*, std::int32_t, std::int32_t, std::ptrdiff_t,
                     std::ptrdiff_t);
        std::vector<std::uint8_t> row0;  // first destination row, with its padding
    };
    // Each kernel takes the low bytes of the table entry, least significant first: entry
    // 0x11223344 becomes 44, then 44 33, up to 44 33 22 11 for the 4-byte kernel. The trailing
    // 0xAA padding must survive in every case.
    const Case cases[] = {
        {1, &BlitIndices8, {0x44, 0x04, 0x80, 0xAA}},
        {2, &BlitIndices16, {0x44, 0x33, 0x04, 0x03, 0x80, 0x80, 0xAA}},
        {3, &BlitIndices24, {0x44, 0x33, 0x22, 0x04, 0x03, 0x02, 0x80, 0x80, 0x80, 0xAA}},
        {4, &BlitIndices32, {0x44, 0x33, 0x22, 0x11, 0x04, 0x03, 0x02, 0x01, 0x80, 0x80, 0x80, 0x80, 0xAA}},
    };
    for (const Case& c : cases) {
        // One byte past each 3-pixel row, so a write beyond the width would alter the 0xAA marker
        // in row 0.
        const std::ptrdiff_t stride = 3 * c.bytes + 1;
        std::vector<std::uint8_t> dst(2 * stride, 0);
        dst[3 * c.bytes] = 0xAA;  // padding after the first row
        // After the table come width 3, rows 2, then the source and destination strides in bytes;
        // the destination starts at zero, so the OR equals a plain copy here.
        c.blit(src, dst.data(), table.data(), 3, 2, sizeof src[0], stride);
        EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + stride), c.row0) << c.bytes;
        // OR-ed, never overwritten: a second blit of the same table changes nothing.
        const auto once = dst;
        c.blit(src, dst.data(), table.data(), 3, 2, sizeof src[0], stride);
        EXPECT_EQ(dst, once) << c.bytes;
        // Width 0 or no rows: nothing.
        std::vector<std::uint8_t> untouched(2 * stride, 0x5A);
        c.blit(src, untouched.data(), table.data(), 0, 2, sizeof src[0], stride);
        c.blit(src, untouched.data(), table.data(), 3, 0, sizeof src[0], stride);
        EXPECT_EQ(untouched, std::vector<std::uint8_t>(2 * stride, 0x5A)) << c.bytes;
    }
}

TEST(SCnv3DProc, InterpolatePairs)
{
    const TSIntPair rising[] = {{0, 0}, {10, 100}};
    const TSIntPair falling[] = {{0, 100}, {3, 0}};
    const TSIntPair many[] = {{0, 0}, {10, 10}, {20, 50}, {30, 50}, {40, 0}};
    struct Case {
        const TSIntPair* pairs;
        std::int32_t count;
        std::int32_t x;
        std::int32_t y;
    };
    // The expected values match y1 + (y2 - y1) * (x - x1) / (x2 - x1) with the division truncated
    // toward zero: on falling, x = 2 gives 100 + (-200 / 3 = -66) = 34, and on many, x = 35 gives
    // 50 + (-250 / 10) = 25. Outside the pairs the nearest end holds (x = -5 gives 0, x = 20 gives
    // 100), and counts 0 and 1 expect 0.
    const Case cases[] = {
        {rising, 1, 5, 0},    {rising, 0, 5, 0},   {rising, 2, -5, 0},  {rising, 2, 3, 30}, {rising, 2, 10, 100},
        {rising, 2, 20, 100}, {falling, 2, 1, 67}, {falling, 2, 2, 34}, {many, 5, 20, 50},  {many, 5, 15, 30},
        {many, 5, 35, 25},    {many, 5, 39, 5},    {many, 5, 10, 10},   {many, 5, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterpolatePairs(c.x, c.pairs, c.count), c.y) << c.x << " of " << c.count;
}

TEST(SCnv3DProc, FillLinearRun)
{
    struct Case {
        std::int32_t x1, y1, x2, y2;
        std::vector<std::int32_t> expected;  // entries 0..6; -1 untouched
    };
    // Entries x1 through x2 are written in either order, rounded to nearest with halves up: from
    // (0,0) to (4,10) gives 2.5 -> 3 and 7.5 -> 8. When x1 equals x2, the single entry is the
    // floor of the two values' mean: 8 from 7 and 10, and -4 from -3 and -4.
    const Case cases[] = {
        {5, 7, 5, 10, {-1, -1, -1, -1, -1, 8, -1}},   {0, 0, 1, 65535, {0, 65535, -1, -1, -1, -1, -1}},
        {4, 10, 0, 0, {0, 3, 5, 8, 10, -1, -1}},      {1, 10, 6, 0, {-1, 10, 8, 6, 4, 2, 0}},
        {2, -3, 2, -4, {-1, -1, -4, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> arr(7, -1);
        FillLinearRun(arr.data(), c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(arr, c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

TEST(SCnv3DProc, ScatterChannelBits)
{
    // Source bits 0 to 15 index the masks; for each set bit, its mask is ORed into the
    // destination, which keeps its earlier bits. So 0x8101 sets bits 0, 8 and 15, giving 0x100 |
    // 0x1 | 0x80000001 = 0x80000101.
    TSBitMasks masks = {};
    masks[0] = 0x100;
    masks[8] = 0x1;
    masks[15] = 0x80000001;
    const std::uint32_t src[] = {0x0001, 0x0100, 0x8101, 0xFFFF0000};
    std::uint32_t dst[] = {0x10, 0, 0, 7};
    ScatterChannelBits(src, dst, masks, 4);
    EXPECT_EQ(dst[0], 0x110u);
    EXPECT_EQ(dst[1], 0x1u);
    EXPECT_EQ(dst[2], 0x80000101u);
    EXPECT_EQ(dst[3], 7u);  // bits 16..31 of the source are ignored
    ScatterChannelBits(src, dst, masks, 0);
    EXPECT_EQ(dst[0], 0x110u);
}

TEST(SCnv3DProc, StepEdgeColumnWalksToTheLastRow)
{
    struct Case {
        std::int32_t count, v1, v2;
        std::vector<std::int32_t> expected;  // X field of 4 rows; 99 untouched
    };
    // Each walk writes count values from v1 to v2, rounded to nearest: count 4 from 0 to 10 steps
    // by 10/3, giving 3.33 -> 3 and 6.67 -> 7, and count 3 from 0 to 3 gives 1.5 -> 2. Count 1
    // writes v1 alone, and count 0 writes nothing.
    const Case cases[] = {
        {0, 5, 9, {99, 99, 99, 99}}, {1, 5, 9, {5, 99, 99, 99}}, {3, 0, 3, {0, 2, 3, 99}},
        {4, 7, 7, {7, 7, 7, 7}},     {4, 3, 0, {3, 2, 1, 0}},    {2, -1, 100, {-1, 100, 99, 99}},
        {4, 0, 10, {0, 3, 7, 10}},   {3, 10, 0, {10, 5, 0, 99}},
    };
    for (const Case& c : cases) {
        TSEdgeRow rows[4];
        for (auto& r : rows)
            r = Row(99, 99, 99, 99, 99, 99);
        // Passing the address of XL in the first row makes the walk land on XL of each following
        // row; XR staying at 99 shows the neighbouring field is untouched.
        StepEdgeColumn(&rows[0].XL, c.count, c.v1, c.v2);
        std::vector<std::int32_t> got;
        for (const auto& r : rows) {
            got.push_back(r.XL);
            EXPECT_EQ(r.XR, 99);
        }
        EXPECT_EQ(got, c.expected) << c.count << ": " << c.v1 << ".." << c.v2;
    }
    // Any walk ends on its last value, across the whole int32 range too.
    const std::int32_t ends[][2] = {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {-7, 1000003}, {12, 11}};
    for (const auto& e : ends)
        for (std::int32_t count : {2, 3, 7, 64, 1000}) {
            std::vector<TSEdgeRow> rows(count);
            // ZR sits at a different offset in the row than XL, so this also checks the walk
            // through another field of the same rows.
            StepEdgeColumn(&rows[0].ZR, count, e[0], e[1]);
            EXPECT_EQ(rows.front().ZR, e[0]);
            EXPECT_EQ(rows.back().ZR, e[1]) << count;
        }
}

TEST(SCnv3DProc, StepDivisionByReciprocal)
{
    // Every divisor the reciprocal table serves and a few beyond it, against
    // dividends at the ends of the range, around multiples and at random.
    std::mt19937 rng(7);
    // For each divisor 1 to 79, the fixed dividends cover 0, the values around n, the 31- and
    // 32-bit limits, the largest multiple of n (0xFFFFFFFF / n * n) and the value just below it.
    // That last pair is where the quotient changes by one.
    for (std::uint32_t n = 1; n < 80; ++n) {
        std::vector<std::uint32_t> dividends = {0, 1, n - 1, n, n + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                                0xFFFFFFFFu - n, 0xFFFFFFFFu / n * n, 0xFFFFFFFFu / n * n - 1};
        for (int i = 0; i < 2000; ++i)
            dividends.push_back(rng());
        for (std::uint32_t d : dividends) {
            std::uint32_t q = 0, r = 0;
            cnv3d::DivideSteps(d, n, q, r);
            // ASSERT rather than EXPECT stops the test at the first wrong pair instead of
            // reporting up to 2011 failures per divisor.
            ASSERT_EQ(q, d / n) << d << " / " << n;
            ASSERT_EQ(r, d % n) << d << " % " << n;
        }
    }
}

TEST(SCnv3DProc, ClipCanvasPoint)
{
    // Fields are X, Y, Z, C1, C2, C3. Clipping at X = 5 lands halfway from a to b, so each field
    // takes its midpoint: Y 10, Z 150, C1 15, C2 1000 and C3 0.
    const TSCanvasPoint a{0, 0, 100, 0, 1000, -50};
    const TSCanvasPoint b{10, 20, 200, 30, 1000, 50};
    TSCanvasPoint out{};
    // Axis 0 clips on X; axis 1, used below, clips on Y.
    ClipCanvasPoint(&a, &b, &out, 0, 5);
    EXPECT_EQ(out.X, 5);
    EXPECT_EQ(out.Y, 10);
    EXPECT_EQ(out.Z, 150);
    EXPECT_EQ(out.C1, 15);
    EXPECT_EQ(out.C2, 1000);
    EXPECT_EQ(out.C3, 0);
    // Along Y; Out may be an input (every field is read before it is written).
    TSCanvasPoint alias = b;
    // Y runs from 0 to 20 and the cut is at 5, a quarter of the way, so Z is 100 + 100 * 5 / 20 =
    // 125.
    ClipCanvasPoint(&a, &alias, &alias, 1, 5);
    EXPECT_EQ(alias.X, 2);  // 10 * 5 / 20, truncated
    EXPECT_EQ(alias.Y, 5);
    EXPECT_EQ(alias.Z, 125);
    // Both ends on the clip column: only X changes.
    const TSCanvasPoint c{4, 1, 2, 3, 4, 5};
    TSCanvasPoint same = c;
    // The clip value 9 lies beyond both ends, yet X is set to it while every other field keeps c's
    // value.
    ClipCanvasPoint(&c, &c, &same, 0, 9);
    EXPECT_EQ(same.X, 9);
    EXPECT_EQ(same.Y, 1);
    EXPECT_EQ(same.C3, 5);
    // Far vertices: the products do not overflow.
    const TSCanvasPoint far1{-0x40000000, -0x40000000, 1, 0, 0, 0};
    // X spans 2^31 from far1 to far2, which does not fit in int32, and Z's difference of 2^30
    // times a distance of 2^30 needs 64 bits. Clipping at X = 0, the midpoint, gives Z = 1 + 2^29
    // = 0x20000001 and C1 = 16384.
    const TSCanvasPoint far2{0x40000000, 0x40000000, 0x40000001, 32768, 0, 0};
    ClipCanvasPoint(&far1, &far2, &out, 0, 0);
    EXPECT_EQ(out.Y, 0);
    EXPECT_EQ(out.Z, 0x20000001);
    EXPECT_EQ(out.C1, 16384);
    // Truncation toward zero on a falling field.
    const TSCanvasPoint d{0, 0, 0, 0, 0, 0};
    const TSCanvasPoint e{3, -10, 0, 0, 0, 0};
    // Y goes from 0 to -10 while X goes from 0 to 3; at X = 1 the exact -3.33 truncates to -3, not
    // -4.
    ClipCanvasPoint(&d, &e, &out, 0, 1);
    EXPECT_EQ(out.Y, -3);
}

TEST(SCnv3DProc, MixChannelsWrapsIn32Bits)
{
    struct Case {
        std::int32_t k[3];
        TSCanvasPoint p;
        std::int32_t expected;
    };
    // Weights are fixed point, with 0x100000 = 2^20 standing for one. The products are summed
    // modulo 2^32, read as int32, then scaled down by 2^20, so 0x80000 * 100 + 0x80000 * 300 = 200
    // * 2^20 gives 200.
    const Case cases[] = {
        {{0x100000, 0, 0}, {0, 0, 0, 2047, 5, 5}, 2047},
        {{0x100000, 0, 0}, {0, 0, 0, 0, 5, 5}, 0},
        {{0x80000, 0x80000, 0}, {0, 0, 0, 100, 300, 9}, 200},
        {{0x100000, 0, 0}, {0, 0, 0, 2048, 0, 0}, -2048},            // 2^31 reads as negative
        {{0x100000, 0x100000, 0}, {0, 0, 0, 2048, 2048, 0}, 0},      // 2^32 wraps to 0
        {{0x100000, 0x100000, 0x100000}, {0, 0, 0, 4096, 1, 1}, 2},  // 2^32 + 2^21 wraps to 2^21
        {{-0x100000, 0, 0}, {0, 0, 0, 3, 0, 0}, -3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MixChannels(c.k, &c.p), c.expected) << c.p.C1;
}

TEST(SCnv3DProc, CopyPointTwice)
{
    TSCanvasPoint a{}, b{};
    const TSCanvasPoint s{1, 2, 3, 4, 5, 6};
    // memcmp compares the whole object, so both copies must match the source byte for byte.
    CopyPointTwice(&a, &b, &s);
    EXPECT_EQ(std::memcmp(&a, &s, sizeof s), 0);
    EXPECT_EQ(std::memcmp(&b, &s, sizeof s), 0);
}

TEST(SCnv3DProc, Spans)
{
    // Each case draws into a fresh Raster from row 0, one edge row per raster row. Smooth cases
    // step value and depth from the left end to the right end; flat cases write the left value at
    // every pixel.
    struct Case {
        const char* name;
        bool smooth;
        std::vector<TSEdgeRow> rows;
        std::vector<std::string> written;
    };
    // A row with XL past XR draws nothing but still advances, so the third edge lands on raster
    // row 2. In the depth case, depth steps 0, 400, 800, 1200, so columns 0 to 2 pass and column 3
    // onward fails. 0x12345 keeps 0x2345 = 9029.
    const Case cases[] = {
        {"right of left draws nothing", true, {Row(3, 2, 5, 5, 7, 7)}, {}},
        {"one pixel takes the left values", true, {Row(2, 2, 5, 9, 7, 8)}, {"2,0=7"}},
        {"smooth steps", true, {Row(0, 4, 5, 5, 0, 4)}, {"0,0=0", "1,0=1", "2,0=2", "3,0=3", "4,0=4"}},
        {"flat keeps the left value", false, {Row(1, 3, 5, 5, 9, 40)}, {"1,0=9", "2,0=9", "3,0=9"}},
        {"rows advance",
         false,
         {Row(0, 0, 5, 5, 1, 1), Row(5, 3, 5, 5, 2, 2), Row(1, 2, 5, 5, 3, 3)},
         {"0,0=1", "1,2=3", "2,2=3"}},
        // Depth 2000 at the right end lies behind the stored 1000 from column 3 on (depth 1000 ties and wins).
        {"depth test", true, {Row(0, 5, 0, 2000, 10, 15)}, {"0,0=10", "1,0=11", "2,0=12"}},
        {"value keeps its low 16 bits", false, {Row(0, 0, 5, 5, 0x12345, 0)}, {"0,0=9029"}},
    };
    for (const Case& c : cases) {
        Raster r;
        (c.smooth ? &FillSpansSmooth : &FillSpansFlat)(0, r.ZStride(), r.VStride(), std::int32_t(c.rows.size()),
                                                       &r.Z[0][0], &r.V[0][0], c.rows.data());
        EXPECT_EQ(r.Written(), c.written) << c.name;
    }
    // The value slot picks plane 2's or 3's pair of values.
    Raster r;
    // After XL, XR, ZL and ZR come the three value pairs; slot 2 selects the third, so 3 and 30
    // are written and the first pair's 1 is ignored.
    TSEdgeRow row{0, 1, 5, 5, 1, 1, 2, 2, 3, 30};
    FillSpansSmooth(2, r.ZStride(), r.VStride(), 1, &r.Z[0][0], &r.V[0][0], &row);
    EXPECT_EQ(r.Written(), (std::vector<std::string>{"0,0=3", "1,0=30"}));
    // The smooth kernel stores the span's depth as well: column 1 now holds 5 instead of 1000.
    EXPECT_EQ(r.Z[0][1], 5);
}

// The kernels of several planes write what the one-plane kernel writes run
// for each plane in turn: over spans that overlap stored depths, tie them,
// lie behind them, run backwards and reach the 16-bit value limits.
TEST(SCnv3DProc, SpansOfSeveralPlanesMatchOnePlaneAtATime)
{
    // Stored depths of 85 to 115 against span depths of 80 to 120 make passes, ties and failures
    // all common. About one row in six is empty (XR = XL - 1), and about one value in four lies
    // outside 0..65535.
    constexpr int kWidth = 40, kRows = 24;
    std::mt19937 random(60);
    auto pick = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(random); };
    // Each plan lists the value slots to draw, one per plane in order, so plane k receives slot
    // slots[k].
    const std::vector<std::int32_t> plans[] = {{0}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
    for (bool smooth : {false, true})
        for (const std::vector<std::int32_t>& slots : plans)
            for (int round = 0; round < 20; ++round) {
                std::vector<TSEdgeRow> edges(kRows);
                for (TSEdgeRow& e : edges) {
                    e.XL = pick(0, kWidth - 1);
                    e.XR = pick(0, 5) == 0 ? e.XL - 1 : pick(e.XL, kWidth - 1);
                    e.ZL = pick(90, 110);
                    e.ZR = pick(0, 3) == 0 ? e.ZL : pick(80, 120);
                    for (std::int32_t* v = &e.V1L; v <= &e.V3R; ++v)
                        *v = pick(0, 3) == 0 ? pick(-70000, 140000) : pick(0, 65535);
                }
                std::vector<std::int32_t> zStart(kWidth * kRows);
                for (std::int32_t& z : zStart)
                    z = pick(85, 115);
                std::vector<std::int32_t> zOne = zStart, zAll = zStart;
                std::vector<std::uint16_t> one(3 * kWidth * kRows, 0xABCD), all = one;
                // The reference draws plane by plane, sharing zOne. Once the first plane stores
                // its depths, the later planes meet equal depths at the same pixels, and because
                // ties win they pass exactly where the first did.
                for (std::size_t k = 0; k < slots.size(); ++k)
                    (smooth ? &FillSpansSmooth : &FillSpansFlat)(slots[k], kWidth * 4, kWidth * 2, kRows, zOne.data(),
                                                                 one.data() + k * kWidth * kRows, edges.data());
                // All planes live in one vector, kWidth * kRows cells apart, matching the
                // reference's one.data() + k * kWidth * kRows.
                std::uint16_t* rows[3] = {all.data(), all.data() + kWidth * kRows, all.data() + 2 * kWidth * kRows};
                const std::ptrdiff_t strides[3] = {kWidth * 2, kWidth * 2, kWidth * 2};
                (smooth ? &FillSpansSmoothPlanes : &FillSpansFlatPlanes)(slots.data(), std::int32_t(slots.size()),
                                                                         kWidth * 4, strides, kRows, zAll.data(), rows,
                                                                         edges.data());
                // zAll must equal zOne, so the planes kernel must store the same depths the
                // repeated single-plane calls leave.
                ASSERT_EQ(zAll, zOne) << "smooth " << smooth << ", planes " << slots.size() << ", round " << round;
                ASSERT_EQ(all, one) << "smooth " << smooth << ", planes " << slots.size() << ", round " << round;
            }
}

TEST(SCnv3DProc, DepthTiesGoToTheLaterPrimitive)
{
    Raster r;
    // first writes columns 0..2 at depth 500; second ties at 500 over columns 1..3 and replaces
    // them with 2; behind, at 501, loses everywhere.
    const TSEdgeRow first = Row(0, 2, 500, 500, 1, 1);
    const TSEdgeRow second = Row(1, 3, 500, 500, 2, 2);
    const TSEdgeRow behind = Row(0, 3, 501, 501, 3, 3);
    FillSpansFlat(0, r.ZStride(), r.VStride(), 1, &r.Z[0][0], &r.V[0][0], &first);
    FillSpansFlat(0, r.ZStride(), r.VStride(), 1, &r.Z[0][0], &r.V[0][0], &second);
    FillSpansFlat(0, r.ZStride(), r.VStride(), 1, &r.Z[0][0], &r.V[0][0], &behind);
    EXPECT_EQ(r.Written(), (std::vector<std::string>{"0,0=1", "1,0=2", "2,0=2", "3,0=2"}));
}

TEST(SCnv3DProc, Lines)
{
    struct Case {
        const char* name;
        bool smooth;
        std::int32_t rows;
        TSEdgeRow params;
        std::vector<std::string> written;
    };
    // XL is the start column on row 0 and XR the end column on the last row. A shallow line splits
    // its columns among rows (0..5 over 2 rows gives 0-2, then 3-5); a steep one repeats columns
    // (0..2 over 5 rows gives 0, 1, 1, 2, 2). Flat cases keep the start value, even leftward.
    const Case cases[] = {
        {"horizontal", true, 1, Row(0, 3, 5, 5, 0, 3), {"0,0=0", "1,0=1", "2,0=2", "3,0=3"}},
        {"horizontal leftward", false, 1, Row(3, 0, 5, 5, 7, 0), {"0,0=7", "1,0=7", "2,0=7", "3,0=7"}},
        {"vertical", true, 4, Row(2, 2, 5, 5, 10, 13), {"2,0=10", "2,1=11", "2,2=12", "2,3=13"}},
        {"diagonal", true, 4, Row(0, 3, 5, 5, 0, 3), {"0,0=0", "1,1=1", "2,2=2", "3,3=3"}},
        {"diagonal leftward", false, 4, Row(3, 0, 5, 5, 4, 0), {"3,0=4", "2,1=4", "1,2=4", "0,3=4"}},
        {"steep", true, 5, Row(0, 2, 5, 5, 0, 4), {"0,0=0", "1,1=1", "1,2=2", "2,3=3", "2,4=4"}},
        {"shallow", true, 2, Row(0, 5, 5, 5, 0, 5), {"0,0=0", "1,0=1", "2,0=2", "3,1=3", "4,1=4", "5,1=5"}},
        {"single pixel", true, 1, Row(4, 4, 5, 9, 6, 7), {"4,0=6"}},
        {"no rows", true, 0, Row(0, 3, 5, 5, 0, 3), {}},
        {"behind", true, 1, Row(0, 3, 1001, 1001, 0, 3), {}},
    };
    for (const Case& c : cases) {
        Raster r;
        (c.smooth ? &StepLineSmooth : &StepLineFlat)(r.ZStride(), r.VStride(), c.rows, &r.Z[0][0], &r.V[0][0],
                                                     &c.params);
        EXPECT_EQ(r.Written(), c.written) << c.name;
    }
}

// The windowed kernels give each pixel they write what the whole walk gives
// it, also for walks across the whole int32 range and long spans.
TEST(SCnv3DProc, WindowedWalksMatchTheWholeWalk)
{
    // The pairs include equal ends, reversed walks and both full-range directions, where v2 - v1
    // overflows int32.
    const std::int32_t ends[][2] = {{0, 0},       {5, 5},       {-7, 300},         {300, -7},
                                    {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {123456789, -987654321}};
    for (const auto& e : ends)
        for (std::int32_t count : {1, 2, 3, 7, 64, 1000}) {
            std::vector<TSEdgeRow> whole(std::size_t(count), TSEdgeRow{});
            StepEdgeColumn(&whole[0].ZL, count, e[0], e[1]);
            for (std::int32_t first : {0, 1, count / 3, count - 1})
                for (std::int32_t take : {1, 5, count}) {
                    std::vector<TSEdgeRow> part(std::size_t(count), TSEdgeRow{});
                    // The window starts at row first and covers take rows, cut off at count. Its
                    // values are written from the passed pointer onward, so part[i] is compared
                    // with whole[first + i].
                    StepEdgeColumnPart(&part[0].ZL, count, e[0], e[1], first, take);
                    for (std::int32_t i = 0; i < std::min(take, count - first); ++i)
                        ASSERT_EQ(part[std::size_t(i)].ZL, whole[std::size_t(first + i)].ZL)
                            << e[0] << ".." << e[1] << " count " << count << " first " << first << " at " << i;
                }
        }

    // Spans: one row 1000 wide, cut into windows.
    constexpr int kSpan = 1000;
    // Left = INT32_MIN selects the unwindowed kernel as the reference; otherwise Left..Right is
    // the window. Depths start at INT32_MAX, so every pixel of these spans passes and the full
    // walk shows.
    auto span = [&](bool Smooth, std::int32_t Left, std::int32_t Right, std::vector<std::int32_t>& Z,
                    std::vector<std::uint16_t>& V, const TSEdgeRow& Edge) {
        Z.assign(kSpan, INT32_MAX);
        V.assign(kSpan, 0xFFFF);
        if (Left == INT32_MIN)
            (Smooth ? &FillSpansSmooth : &FillSpansFlat)(0, 0, 0, 1, Z.data(), V.data(), &Edge);
        else
            (Smooth ? &FillSpansSmoothIn : &FillSpansFlatIn)(0, 0, 0, 1, Z.data(), V.data(), &Edge, Left, Right);
    };
    // The first edge walks depth over nearly the whole int32 range and the value over 0..65535;
    // the second runs both depth and value backwards; the third is a single pixel.
    const TSEdgeRow edges[] = {{0, kSpan - 1, INT32_MIN + 1, INT32_MAX - 1, 0, 65535, 0, 0, 0, 0},
                               {3, 997, 500, -400, 40000, 7, 0, 0, 0, 0},
                               {10, 10, 5, 5, 9, 9, 0, 0, 0, 0}};
    for (const TSEdgeRow& edge : edges)
        for (bool smooth : {false, true}) {
            std::vector<std::int32_t> zw, zp;
            std::vector<std::uint16_t> vw, vp;
            span(smooth, INT32_MIN, INT32_MAX, zw, vw, edge);
            // The windows cover the start of the row, an adjoining block, a single column, and a
            // window running past the 1000-cell row. Cells outside the window must keep their
            // fill.
            for (const auto& w : {std::pair{0, 63}, std::pair{64, 127}, std::pair{10, 10}, std::pair{900, 2000}}) {
                span(smooth, w.first, w.second, zp, vp, edge);
                for (int x = 0; x < kSpan; ++x) {
                    const bool inside = x >= w.first && x <= w.second;
                    ASSERT_EQ(zp[std::size_t(x)], inside ? zw[std::size_t(x)] : INT32_MAX) << x;
                    ASSERT_EQ(vp[std::size_t(x)], inside ? vw[std::size_t(x)] : 0xFFFF) << x;
                }
            }
        }

    // Lines: steep, flat and diagonal, both directions, in windows of rows and columns.
    constexpr int kSide = 90;
    // Each entry gives start column, end column and last row index, so l[2] + 1 rows are drawn;
    // {3, 60, 0} is a single horizontal row.
    const std::int32_t lines[][3] = {{5, 80, 89}, {80, 5, 89}, {0, 89, 20}, {89, 0, 20}, {40, 40, 89}, {3, 60, 0}};
    for (const auto& l : lines)
        for (bool smooth : {false, true}) {
            auto draw = [&](const TSLineWindow* W, std::vector<std::int32_t>& Z, std::vector<std::uint16_t>& V) {
                Z.assign(kSide * kSide, INT32_MAX);
                V.assign(kSide * kSide, 0xFFFF);
                const TSEdgeRow p{l[0], l[1], -1000, 1000000, 3, 60000, 0, 0, 0, 0};
                const std::ptrdiff_t zs = kSide * 4, vs = kSide * 2;
                if (W == nullptr)
                    (smooth ? &StepLineSmooth : &StepLineFlat)(zs, vs, l[2] + 1, Z.data(), V.data(), &p);
                else
                    (smooth ? &StepLineSmoothIn : &StepLineFlatIn)(zs, vs, l[2] + 1, Z.data(), V.data(), &p, *W);
            };
            std::vector<std::int32_t> zw, zp;
            std::vector<std::uint16_t> vw, vp;
            draw(nullptr, zw, vw);
            // Each window is four bounds, read below as FirstRow, LastRow, Left and Right. They
            // include the full square, bands of rows or of columns, a band one cell wide, and
            // small blocks.
            const TSLineWindow windows[] = {{0, 89, 0, 89}, {7, 30, 0, 89}, {0, 89, 20, 41}, {13, 13, 0, 89},
                                            {40, 89, 50, 60}, {5, 9, 60, 89}};
            for (const TSLineWindow& w : windows) {
                draw(&w, zp, vp);
                for (int y = 0; y < kSide; ++y)
                    for (int x = 0; x < kSide; ++x) {
                        // A pixel outside the window must keep its INT32_MAX depth and 0xFFFF
                        // value. A pixel inside must get exactly what the whole walk gave it, or
                        // keep its fill where the line does not pass.
                        const bool inside = y >= w.FirstRow && y <= w.LastRow && x >= w.Left && x <= w.Right;
                        const std::size_t at = std::size_t(y) * kSide + std::size_t(x);
                        ASSERT_EQ(zp[at], inside ? zw[at] : INT32_MAX) << x << "," << y;
                        ASSERT_EQ(vp[at], inside ? vw[at] : 0xFFFF) << x << "," << y;
                    }
            }
        }
}
