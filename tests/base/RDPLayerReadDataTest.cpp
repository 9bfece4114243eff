/*
 * Checks CRDPLayer::ReadData, which copies a window of one layer's samples into this layer,
 * converting between sample types row by row. Layers come from CreateTempLayer, or from OpenLayer
 * for a read-only file, and are filled through Rows() or Pixels(). After the copy they are
 * compared byte for byte with an image rebuilt from sample::GetRowConverter. The cases cover
 * windows cut to both layers, refusals that must leave the destination untouched, all type pairs,
 * complex samples, progress reports through a FakeMeter and their cancelling, parallel and
 * buffered copies on one and all threads, and moves within one layer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeMeter.h"
#include "RdpFileBuilder.h"
#include "format/RowConvert.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPLayer.h"
#include "platform/threads/ParallelFor.h"

namespace {

using rdptest::Bytes;
using rdptest::CauseOf;

using testsupport::FakeMeter;

// A temporary UINT8 layer whose sample at (x, y) is 1 + x + 16 y.
void Numbered(CRDPLayer& layer, int w, int h)
{
    // Samples start at 1, so in the small layers used here none is 0 and a zeroed destination
    // shows which bytes a copy reached; the cast keeps only the low 8 bits in taller layers.
    ASSERT_NE(layer.CreateTempLayer(w, h, UINT8), nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            static_cast<unsigned char*>(layer.Rows()[y])[x] = static_cast<unsigned char>(1 + x + 16 * y);
}

// Reads one sample of a UINT8 layer; use it only on layers of that type.
int At(const CRDPLayer& layer, int x, int y)
{
    return static_cast<const unsigned char*>(layer.Rows()[y])[x];
}

TEST(RDPLayerReadData, WindowsAreCutToBothLayers)
{
    struct Case {
        const char* what;
        int srcW, srcH, dstW, dstH;
        CPoint src, dst;
        CSize size;
        int cols, rows;  // the window copied: dst (dst.x + i, dst.y + j) = src (src.x + i, src.y + j)
    };
    // A width of -1 asks for the whole destination whatever the height, while widths of 0 and -3
    // copy nothing. E.g. "past both": 5 x 5 layers, source start (3, 3), destination start (1, 1),
    // size 9, so the source leaves 2 columns and rows, the destination 4, and 2 x 2 are copied.
    // INT_MAX starts and sizes must be cut, not wrapped.
    const Case kCases[] = {
        {"inside both", 8, 6, 8, 6, {1, 2}, {3, 1}, {4, 3}, 4, 3},
        {"whole destination from (2, 1)", 8, 6, 5, 4, {2, 1}, {0, 0}, {-1, 99}, 5, 4},
        {"whole destination cut at the source's edges", 8, 6, 5, 4, {5, 3}, {0, 0}, {-1, 0}, 3, 3},
        {"three columns past the destination's right edge", 10, 4, 6, 4, {0, 0}, {3, 0}, {6, 2}, 3, 2},
        {"past the destination's bottom", 4, 10, 4, 5, {0, 2}, {0, 3}, {4, 6}, 4, 2},
        {"past both", 5, 5, 5, 5, {3, 3}, {1, 1}, {9, 9}, 2, 2},
        {"source start beyond its width", 5, 5, 5, 5, {5, 0}, {0, 0}, {2, 2}, 0, 0},
        {"destination start beyond its height", 5, 5, 5, 5, {0, 0}, {0, 5}, {2, 2}, 0, 0},
        {"empty size", 5, 5, 5, 5, {0, 0}, {0, 0}, {0, 3}, 0, 0},
        {"negative size", 5, 5, 5, 5, {0, 0}, {0, 0}, {-3, 3}, 0, 0},
        {"huge size and start do not overflow", 5, 5, 5, 5, {INT_MAX, 0}, {0, 0}, {INT_MAX, INT_MAX}, 0, 0},
        {"huge size from the origin", 5, 5, 4, 3, {1, 1}, {0, 0}, {INT_MAX, INT_MAX}, 4, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CRDPLayer src, dst;
        Numbered(src, c.srcW, c.srcH);
        ASSERT_NE(dst.CreateTempLayer(c.dstW, c.dstH, UINT8), nullptr);
        // Zeroed so that bytes outside the window can be checked as untouched.
        std::memset(dst.Pixels(), 0, size_t(dst.TotalSize()));
        // ReadData returns 1 even when the window cut to both layers is empty.
        EXPECT_EQ(dst.ReadData(&src, c.src, c.dst, c.size), 1);
        for (int y = 0; y < c.dstH; ++y)
            for (int x = 0; x < c.dstW; ++x) {
                const int i = x - c.dst.x, j = y - c.dst.y;
                const bool inside = i >= 0 && j >= 0 && i < c.cols && j < c.rows;
                EXPECT_EQ(At(dst, x, y), inside ? At(src, c.src.x + i, c.src.y + j) : 0) << x << "," << y;
            }
    }
}

TEST(RDPLayerReadData, RefusalsTouchNothing)
{
    CRDPLayer src, dst, unbound;
    Numbered(src, 4, 4);
    ASSERT_NE(dst.CreateTempLayer(4, 4, UINT8), nullptr);
    std::memset(dst.Pixels(), 0, 16);
    // dst starts zeroed, and this is the image it must still hold after every refusal.
    const Bytes zero(16, 0);
    struct Case {
        const char* what;
        CPoint src, dst;
    };
    const Case kNegative[] = {{"source x", {-1, 0}, {0, 0}},
                              {"source y", {0, -1}, {0, 0}},
                              {"destination x", {0, 0}, {-2, 0}},
                              {"destination y", {0, 0}, {0, -1}}};
    for (const auto& c : kNegative) {
        SCOPED_TRACE(c.what);
        // Each negative start throws RDP_NEGATIVE_COORD before any destination byte is written.
        EXPECT_EQ(CauseOf([&] { dst.ReadData(&src, c.src, c.dst, {2, 2}); }), RDP_NEGATIVE_COORD);
        EXPECT_EQ(std::memcmp(dst.Pixels(), zero.data(), 16), 0);
    }
    // A source never bound, a null source and an unbound destination all throw RDP_EMPTY_LAYER.
    EXPECT_EQ(CauseOf([&] { dst.ReadData(&unbound, {0, 0}, {0, 0}, {2, 2}); }), RDP_EMPTY_LAYER);
    EXPECT_EQ(CauseOf([&] { dst.ReadData(nullptr, {0, 0}, {0, 0}, {2, 2}); }), RDP_EMPTY_LAYER);
    EXPECT_EQ(CauseOf([&] { unbound.ReadData(&src, {0, 0}, {0, 0}, {2, 2}); }), RDP_EMPTY_LAYER);
    EXPECT_EQ(std::memcmp(dst.Pixels(), zero.data(), 16), 0);

    // A destination bound read-only is refused rather than written through.
    rdptest::TempDir dir;
    const std::string path = dir.File("ro.rdp");
    rdptest::RdpFileBuilder::Fresh(4, 4, UINT8).Save(path);
    CRDPLayer readOnly;
    // Mode 0 binds the file for reading only.
    ASSERT_NE(readOnly.OpenLayer(path.c_str(), 0), nullptr);
    ASSERT_FALSE(readOnly.IsWritable());
    // Writing into it throws RDP_MEMORY, and the file keeps exactly the bytes the builder saved.
    EXPECT_EQ(CauseOf([&] { readOnly.ReadData(&src, {0, 0}, {0, 0}, {2, 2}); }), RDP_MEMORY);
    EXPECT_EQ(rdptest::Load(path), rdptest::RdpFileBuilder::Fresh(4, 4, UINT8).bytes);
}

TEST(RDPLayerReadData, EveryTypePairConvertsEachRowOfTheWindow)
{
    // Rows of different widths and sample sizes: every pair must take its rows at
    // the right strides; the rules themselves are checked with the row converters.
    for (int s = 1; s <= 16; ++s)
        for (int d = 1; d <= 16; ++d) {
            SCOPED_TRACE(testing::Message() << GetDataTypeName(s, 1) << " to " << GetDataTypeName(d, 1));
            CRDPLayer src, dst;
            // Source 7 x 5 and destination 6 x 4, so row lengths differ in samples and, across
            // type pairs, in bytes.
            ASSERT_NE(src.CreateTempLayer(7, 5, s), nullptr);
            ASSERT_NE(dst.CreateTempLayer(6, 4, d), nullptr);
            // Every byte varies, so a wrong stride or start offset shows up in the comparison.
            for (std::int64_t i = 0; i < src.TotalSize(); ++i)
                src.Pixels()[i] = static_cast<unsigned char>(i * 37 + 11);
            // 0xEE marks destination bytes the window must not reach.
            std::memset(dst.Pixels(), 0xEE, size_t(dst.TotalSize()));
            // The 9 x 9 window is cut to 5 columns (6 - 1 and 7 - 2) and 2 rows (4 - 2), which the
            // expected rows below rebuild.
            ASSERT_EQ(dst.ReadData(&src, {2, 1}, {1, 2}, {9, 9}), 1);

            const int ss = src.SampleSize(), ds = dst.SampleSize();
            Bytes want(size_t(dst.TotalSize()), 0xEE);
            // The expected image comes from the same row converter over raw row addresses, so only
            // the window and the strides are under test here.
            const auto convert = sample::GetRowConverter(s, d);
            for (int j = 0; j < 2; ++j)  // rows 1, 2 of the source land on rows 2, 3
                convert(src.Pixels() + (1 + j) * src.RowSize() + 2 * ss, want.data() + (2 + j) * dst.RowSize() + 1 * ds,
                        5);
            EXPECT_EQ(Bytes(dst.Pixels(), dst.Pixels() + dst.TotalSize()), want);
        }
}

TEST(RDPLayerReadData, ComplexSamplesThroughLayers)
{
    CRDPLayer src, dst;
    ASSERT_NE(src.CreateTempLayer(2, 1, CSINT16), nullptr);
    // Two CSINT16 samples, (3, -4) and (0, 0), stored as real and imaginary pairs.
    const std::int16_t samples[4] = {3, -4, 0, 0};
    std::memcpy(src.Pixels(), samples, sizeof samples);
    ASSERT_NE(dst.CreateTempLayer(2, 1, UINT8), nullptr);
    dst.ReadData(&src, {0, 0}, {0, 0}, {-1, 0});
    // Into a real type a complex sample becomes its magnitude: sqrt(9 + 16) = 5.
    EXPECT_EQ(At(dst, 0, 0), 5);
    CRDPLayer f;
    ASSERT_NE(f.CreateTempLayer(2, 1, CFLOAT32), nullptr);
    f.ReadData(&src, {0, 0}, {0, 0}, {-1, 0});
    float out[4];
    std::memcpy(out, f.Pixels(), sizeof out);
    // Between complex types both parts carry over.
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], -4.0f);
}

TEST(RDPLayerReadData, ProgressCoversTheSourceRowsAndIsRestored)
{
    CRDPLayer src, dst;
    Numbered(src, 4, 30);
    FakeMeter meter;
    CRDPLayer target(&meter);
    ASSERT_NE(target.CreateTempLayer(4, 30, UINT8), nullptr);
    // Ten source rows, 10 to 19, into rows 0 to 9 of the destination.
    ASSERT_EQ(target.ReadData(&src, {0, 10}, {0, 0}, {4, 10}), 1);
    ASSERT_EQ(meter.ranges.size(), 2u);
    // The first range is set in source row numbers; the second range call puts the meter back
    // afterwards.
    EXPECT_EQ(meter.ranges[0], (std::pair<double, double>{10, 19}));
    // The last position is the restoring one; those before it are one per source row.
    const std::vector<double> reported(meter.positions.begin(), meter.positions.end() - 1);
    std::vector<double> want;
    for (int r = 10; r <= 19; ++r)
        want.push_back(r);
    EXPECT_EQ(reported, want);
    // The meter's range and position end where they were before the copy.
    EXPECT_EQ(meter.lo, 0);
    EXPECT_EQ(meter.hi, 100);
    EXPECT_EQ(meter.pos, 40);

    // One row: the range is left alone.
    FakeMeter one;
    target.SetMeterInfo(&one);
    // A one-row copy sets no range of its own; its single report is the source row, 7.
    ASSERT_EQ(target.ReadData(&src, {0, 7}, {0, 0}, {4, 1}), 1);
    EXPECT_EQ(one.ranges.size(), 1u);  // only the restoring
    EXPECT_EQ(one.positions.front(), 7);
}

// A copy large enough for the parallel loop gives every row as a row by row
// copy does, reports only growing positions on the caller's thread and ends on
// the last source row.
TEST(RDPLayerReadData, LargeCopiesIntoAnotherLayerRunInParallelAndStayExact)
{
    const int W = 1500, H = 1200;
    CRDPLayer src;
    ASSERT_NE(src.CreateTempLayer(W, H, UINT16), nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Values stay below 65536 (at most 1499 x 7 + 1199 x 13 = 26080), so the float
            // expected is exact.
            const uint16_t v = uint16_t(x * 7 + y * 13);
            std::memcpy(static_cast<unsigned char*>(src.Rows()[y]) + 2 * x, &v, 2);
        }
    FakeMeter meter;
    CRDPLayer dst(&meter);
    ASSERT_NE(dst.CreateTempLayer(W - 100, H - 5, FLOAT32), nullptr);
    // Whole destination (-1): 1400 columns from x 100 and 1195 rows from y 5 use the source up to
    // its edges.
    ASSERT_EQ(dst.ReadData(&src, {100, 5}, {0, 0}, {-1, 0}), 1);
    for (int y = 0; y < H - 5; ++y)
        for (int x = 0; x < W - 100; ++x) {
            float v;
            std::memcpy(&v, static_cast<unsigned char*>(dst.Rows()[y]) + 4 * x, 4);
            // ASSERT stops at the first wrong sample instead of reporting up to 1.67 million.
            ASSERT_EQ(v, float(uint16_t((x + 100) * 7 + (y + 5) * 13))) << x << ", " << y;
        }
    ASSERT_GE(meter.positions.size(), 2u);
    const std::vector<double> reported(meter.positions.begin(), meter.positions.end() - 1);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    // The last report names source row 1199, the last one copied.
    EXPECT_EQ(reported.back(), H - 1);
    EXPECT_EQ(meter.pos, 40);  // restored
}

// Into a fresh layer (pages not yet in memory) the rows go through the layer's
// file from buffers: windows within wider layers on either side, rows wider than
// the buffers, many short rows taken together, one type and two. Every row is the row converter's,
// every byte outside the window stays zero. On one thread and on all, whose
// pieces differ.
TEST(RDPLayerReadData, WindowsIntoAFreshLayerAreExactAndStayInside)
{
    // Per case: both types and sizes, the source start, the destination start and the window's
    // width and height, a width of -1 taking the whole destination. E.g. the CFLOAT64 case copies
    // 8 rows of 20000 samples, 320000 bytes each, to (700, 2) of a 21000 x 12 layer.
    struct Case {
        int srcType, dstType;
        int srcW, srcH, dstW, dstH;
        int srcX, srcY, dstX, dstY, w, h;
    } cases[] = {
        {UINT16, FLOAT32, 1500, 900, 1500, 900, 0, 0, 0, 0, -1, 0},
        {UINT16, FLOAT32, 1500, 900, 1700, 950, 0, 0, 150, 20, -1, 0},
        {SINT16, FLOAT64, 1600, 700, 1000, 800, 300, 50, 0, 0, 1000, 600},
        {CFLOAT64, CFLOAT64, 20000, 9, 21000, 12, 0, 1, 700, 2, 20000, 8},
        {CFLOAT32, FLOAT32, 20000, 9, 20000, 9, 0, 0, 0, 0, -1, 0},
        {UINT8, FLOAT64, 100, 3000, 120, 3000, 0, 0, 10, 0, 100, 3000},
        // One type: the file read straight into what is written, in windows and whole rows.
        {UINT16, UINT16, 2048, 600, 1024, 600, 100, 50, 0, 0, 1024, 500},
        {FLOAT32, FLOAT32, 800, 700, 800, 700, 0, 0, 0, 0, -1, 0},
    };
    // Puts the default limit back on leaving each case, even when an ASSERT returns early from the
    // test.
    struct ThreadLimit {
        explicit ThreadLimit(int threads) { plat::SetParallelThreadLimit(threads); }
        ~ThreadLimit() { plat::SetParallelThreadLimit(0); }
    };
    // A limit of 1 runs on one thread, 0 on all.
    for (const int threads : {1, 0})
        for (const Case& c : cases) {
            const ThreadLimit limit(threads);
            SCOPED_TRACE(testing::Message() << GetDataTypeName(c.srcType, 1) << " to " << GetDataTypeName(c.dstType, 1)
                                            << ", " << c.srcW << " x " << c.srcH << " to " << c.dstW << " x " << c.dstH
                                            << " on " << (threads ? "one thread" : "all threads"));
            CRDPLayer src, dst;
            ASSERT_NE(src.CreateTempLayer(c.srcW, c.srcH, c.srcType), nullptr);
            // The high byte of a multiplied index, so samples differ from their neighbours in
            // every byte.
            for (std::int64_t i = 0; i < src.TotalSize(); ++i)
                src.Pixels()[i] = static_cast<unsigned char>((std::uint32_t(i) * 2654435761u) >> 24);
            // The destination is not written before ReadData, so bytes it leaves out must read as
            // zero.
            ASSERT_NE(dst.CreateTempLayer(c.dstW, c.dstH, c.dstType), nullptr);
            ASSERT_EQ(dst.ReadData(&src, {c.srcX, c.srcY}, {c.dstX, c.dstY}, {c.w, c.h}), 1);

            // A whole copy (-1) asks for the destination's size; both are cut at the layers' edges.
            const int w = std::min({c.w == -1 ? c.dstW : c.w, c.dstW - c.dstX, c.srcW - c.srcX});
            const int h = std::min({c.w == -1 ? c.dstH : c.h, c.dstH - c.dstY, c.srcH - c.srcY});
            const int ss = src.SampleSize(), ds = dst.SampleSize();
            Bytes want(size_t(dst.TotalSize()), 0);
            const auto convert = sample::GetRowConverter(c.srcType, c.dstType);
            for (int j = 0; j < h; ++j)
                convert(src.Pixels() + (c.srcY + j) * src.RowSize() + std::int64_t(c.srcX) * ss,
                        want.data() + (c.dstY + j) * dst.RowSize() + std::int64_t(c.dstX) * ds, w);
            const Bytes got(dst.Pixels(), dst.Pixels() + dst.TotalSize());
            ASSERT_EQ(got.size(), want.size());
            // On failure the first differing byte is named instead of dumping megabytes.
            EXPECT_TRUE(got == want) << "first difference at byte "
                                     << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
        }
}

TEST(RDPLayerReadData, CancellingStopsAfterTheRowsCopiedSoFar)
{
    CRDPLayer src;
    Numbered(src, 3, 6);
    FakeMeter meter;
    meter.failAt = 3;  // the third report throws
    CRDPLayer dst(&meter);
    ASSERT_NE(dst.CreateTempLayer(3, 6, UINT8), nullptr);
    std::memset(dst.Pixels(), 0, 18);
    // The third report, for row 2, comes after that row is copied, so rows 0 to 2 land and rows 3
    // to 5 stay zero.
    EXPECT_EQ(CauseOf([&] { dst.ReadData(&src, {0, 0}, {0, 0}, {-1, 0}); }), RDP_CANCEL);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(At(dst, 1, y), y < 3 ? At(src, 1, y) : 0) << y;
    EXPECT_EQ(meter.lo, 0);  // not restored after a cancel
    EXPECT_EQ(meter.hi, 5);
}

TEST(RDPLayerReadData, AWindowMovedWithinItsOwnLayerIsCopiedWhole)
{
    struct Case {
        CPoint src, dst;
    };
    // Moves by one or two samples in several directions, each overlapping the window it reads
    // from.
    const Case kCases[] = {{{0, 0}, {1, 1}}, {{1, 1}, {0, 0}}, {{0, 0}, {2, 0}},
                           {{2, 0}, {0, 0}}, {{0, 0}, {0, 1}}, {{1, 0}, {0, 2}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.src.x << "," << c.src.y << " to " << c.dst.x << "," << c.dst.y);
        CRDPLayer layer, copy;
        Numbered(layer, 6, 5);
        // An unmoved twin holds the values each moved sample must match, as if the whole window
        // were read before any of it was written.
        Numbered(copy, 6, 5);
        ASSERT_EQ(layer.ReadData(&layer, c.src, c.dst, {4, 3}), 1);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(At(layer, c.dst.x + i, c.dst.y + j), At(copy, c.src.x + i, c.src.y + j)) << i << "," << j;
    }
}

}  // namespace
