// Statistics tallied by a layer's writer against the closing passes over the same rows:
// the stored minimum, maximum, statistics and preview must be the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "FakeMeter.h"
#include "RdpFileBuilder.h"
#include "format/SampleConvert.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "layer/SampleTally.h"
#include "platform/threads/ParallelFor.h"

namespace {

using rdptest::Bytes;

// Samples of one row: a spread over the whole range of the type with its extremes,
// a run of equal values and, for 16 bits, squares near 2^30.
Bytes RowBytes(int type, int width, int row)
{
    const int size = GetDataTypeSize(type);
    const bool isSigned = type == SINT8 || type == SINT16;
    const std::uint32_t top = std::uint32_t(1) << (8 * size - 1);
    const std::uint32_t lowest = isSigned ? top : 0;
    const std::uint32_t highest = isSigned ? top - 1 : 2 * top - 1;
    Bytes b(std::size_t(width) * std::size_t(size));
    for (int x = 0; x < width; ++x) {
        std::uint32_t v = std::uint32_t(x) * 2654435761u + std::uint32_t(row) * 40503u;
        v ^= v >> 13;
        if (x % 17 < 4)
            v = lowest;
        if (x == width - 1 && row == 0)
            v = highest;
        std::memcpy(b.data() + std::size_t(x) * std::size_t(size), &v, std::size_t(size));
    }
    return b;
}

// Values of the rows of kinds tallied in two passes.
enum class Values {
    Bits,      // any bit pattern: NaN, infinities, subnormals for floats
    Spread,    // moderate values with NaN, -0 and +0 among them
    Positive,  // no negative value, zeros of either sign, the first a -0 in row 3
    Negative,  // no positive value, the same zeros
    NaNOnly,   // no sample counts (float kinds)
};

// A component of Spread, Positive or Negative rows.
double Component(Values values, int x, int row, int part)
{
    std::uint32_t v = std::uint32_t(x) * 2654435761u + std::uint32_t(row) * 40503u + std::uint32_t(part) * 977u;
    v ^= v >> 13;
    const double d = double(v % 20000) / 7.0;
    if (values == Values::Spread) {
        if (x % 11 == 3)
            return x % 2 ? 0.0 : -0.0;
        return x % 29 == 7 ? std::numeric_limits<double>::quiet_NaN() : d - 1400.0;
    }
    // The first zero in row order is a -0 (row 3, sample 40) in a later vector lane
    // than the first +0 after it (sample 64); rows 0 to 2 hold none.
    const double sign = values == Values::Negative ? -1.0 : 1.0;
    if (row == 3 && x == 40)
        return -0.0;
    if (x % 11 == 9 && row >= 3 && (row > 3 || x > 40))
        return row == 3 ? 0.0 : x % 2 ? 0.0 : -0.0;
    return sign * (d + 1.0);
}

Bytes TwoPassRowBytes(int type, int width, int row, Values values)
{
    if (values == Values::Bits)
        return RowBytes(UINT16, width * GetDataTypeSize(type) / 2, row);
    Bytes b(std::size_t(width) * std::size_t(GetDataTypeSize(type)));
    const int parts = IsComplexType(type) ? 2 : 1;
    sample::Dispatch(type, [&](auto kind) {
        using C = typename decltype(kind)::Component;
        for (int x = 0; x < width; ++x)
            for (int part = 0; part < parts; ++part) {
                const double d = values == Values::NaNOnly ? std::numeric_limits<double>::quiet_NaN()
                                                           : Component(values, x, row, part);
                sample::Store(b.data() + (std::size_t(x) * parts + std::size_t(part)) * sizeof(C),
                              std::is_floating_point_v<C> ? C(d) : sample::SaturateFromDouble<C>(d));
            }
    });
    return b;
}

// Tags 2, 3 and 4 of the file's layer.
Bytes FinishedTags(const std::string& path)
{
    Bytes stats(sizeof(StatisticsTag)), phases(sizeof(StatisticsTag)), preview(kPreviewLengthComplex);
    GetTag(path.c_str(), kTagStatistics, int(stats.size()), stats.data());
    GetTag(path.c_str(), kTagPhaseStatistics, int(phases.size()), phases.data());
    GetTag(path.c_str(), kTagPreview, int(preview.size()), preview.data());
    stats.insert(stats.end(), phases.begin(), phases.end());
    stats.insert(stats.end(), preview.begin(), preview.end());
    return stats;
}

class SampleTallyTest : public rdptest::FileTest {
protected:
    // Writes the rows, tallies them (in slots by row, each row once unless told)
    // when tally is set, and closes; answers whether the layer took the tally.
    bool Write(const std::string& path, int type, int width, int height, int flags, bool tally, int skipRow = -1,
               int twiceRow = -1, const Values* values = nullptr)
    {
        CRDPLayer layer;
        void** rows = layer.CreateLayer(path.c_str(), width, height, type, flags);
        EXPECT_NE(rows, nullptr);
        if (rows == nullptr)
            return false;
        SampleTally t(type, width, height, std::max(3, plat::ParallelThreads()));
        for (int r = 0; r < height; ++r) {
            const Bytes b = values ? TwoPassRowBytes(type, width, r, *values) : RowBytes(type, width, r);
            std::memcpy(rows[r], b.data(), b.size());
            if (r != skipRow)
                t.AddRow(r % 3, r, rows[r]);
            if (r == twiceRow)
                t.AddRow((r + 1) % 3, r, rows[r]);
        }
        if (t.TwoPasses())
            t.ReadBack(rows, layer.Min(), layer.Max());
        const bool taken = tally && layer.TakeTally(t);
        layer.CloseLayer();
        return taken;
    }
};

}  // namespace

TEST_F(SampleTallyTest, TalliedStatisticsEqualTheClosingPasses)
{
    struct Case {
        int type, width, height, flags;
    };
    const Case cases[] = {
        {UINT8, 37, 11, 7},   {SINT8, 37, 11, 7},   {UINT16, 301, 40, 7}, {SINT16, 301, 40, 7},
        {SINT16, 1, 1, 7},    {UINT8, 250, 3, 5},   {SINT16, 64, 9, 4},   {UINT16, 64, 9, 1},
        {SINT8, 5, 400, 3},
        // 8-bit rows past the 4096-sample blocks of their sums, with a remainder.
        {UINT8, 8200, 3, 7},  {SINT8, 4111, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.width << "x" << c.height << " flags "
                                        << c.flags);
        const std::string tallied = dir.File("tallied.rdp"), closed = dir.File("closed.rdp");
        EXPECT_TRUE(Write(tallied, c.type, c.width, c.height, c.flags, true));
        Write(closed, c.type, c.width, c.height, c.flags, false);
        EXPECT_EQ(FinishedTags(tallied), FinishedTags(closed));
    }
}

// Every other kind in two passes, on one thread, three and all: extremes with
// zeros of either sign and NaN, ranges found or (NaN only) kept as stored.
TEST_F(SampleTallyTest, TwoPassesEqualTheClosingPasses)
{
    struct Case {
        int type, width, height, flags;
        Values values;
    };
    const Case cases[] = {
        {FLOAT32, 301, 40, 7, Values::Spread},   {FLOAT32, 301, 40, 7, Values::Positive},
        {FLOAT32, 301, 40, 7, Values::Negative}, {FLOAT32, 64, 9, 7, Values::Bits},
        {FLOAT32, 20, 5, 7, Values::NaNOnly},    {FLOAT64, 1000, 70, 7, Values::Spread},
        {FLOAT64, 70, 12, 5, Values::Negative},  {FLOAT64, 40, 6, 7, Values::Bits},
        {CFLOAT32, 1500, 90, 7, Values::Spread}, {CFLOAT32, 77, 8, 6, Values::Positive},
        {CFLOAT32, 16, 4, 7, Values::NaNOnly},   {CFLOAT64, 130, 11, 7, Values::Spread},
        {CSINT16, 640, 30, 7, Values::Spread},   {CUINT8, 37, 11, 7, Values::Spread},
        {CSINT32, 50, 10, 7, Values::Bits},      {UINT32, 301, 40, 7, Values::Bits},
        {SINT32, 301, 40, 7, Values::Spread},    {CUINT16, 9, 3, 4, Values::Positive},
        {CSINT8, 1, 1, 7, Values::Spread},
    };
    for (const int threads : {1, 3, 0}) {
        plat::SetParallelThreadLimit(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.width << "x" << c.height << " flags "
                                            << c.flags << " values " << int(c.values) << " threads " << threads);
            ASSERT_TRUE(SampleTally::SupportsTwoPasses(c.type, c.width));
            const std::string tallied = dir.File("tallied.rdp"), closed = dir.File("closed.rdp");
            EXPECT_TRUE(Write(tallied, c.type, c.width, c.height, c.flags, true, -1, -1, &c.values));
            Write(closed, c.type, c.width, c.height, c.flags, false, -1, -1, &c.values);
            EXPECT_EQ(FinishedTags(tallied), FinishedTags(closed));
        }
    }
    plat::SetParallelThreadLimit(0);
}

// Rows made again by a source count as rows read back through the file, each
// asked for once; a meter steps once a row under the close's text and gets its
// own text and range back.
TEST_F(SampleTallyTest, RowsFromASourceCountAsRowsReadBack)
{
    struct Case {
        int type, width, height;
    };
    const Case cases[] = {{CFLOAT64, 130, 11}, {FLOAT32, 301, 40}, {CFLOAT32, 1500, 900}};
    for (const int threads : {1, 0}) {
        plat::SetParallelThreadLimit(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "type " << c.type << " " << c.width << "x" << c.height << " threads " << threads);
            const std::string tallied = dir.File("tallied.rdp"), closed = dir.File("closed.rdp");
            const Values spread = Values::Spread;
            Write(closed, c.type, c.width, c.height, 7, false, -1, -1, &spread);
            CRDPLayer layer;
            void** rows = layer.CreateLayer(tallied.c_str(), c.width, c.height, c.type, 7);
            ASSERT_NE(rows, nullptr);
            SampleTally t(c.type, c.width, c.height, plat::ParallelThreads());
            std::vector<Bytes> made;
            for (int r = 0; r < c.height; ++r) {
                made.push_back(TwoPassRowBytes(c.type, c.width, r, Values::Spread));
                std::memcpy(rows[r], made.back().data(), made.back().size());
                t.AddRow(0, r, made.back().data());
            }
            std::vector<int> asked(std::size_t(c.height), 0);
            testsupport::FakeMeter meter;
            t.ReadBack(rows, layer.Min(), layer.Max(), &meter,
                       [&](std::int64_t first, std::int64_t n, int slot, unsigned char* to) {
                           EXPECT_LT(slot, plat::ParallelThreads());
                           for (std::int64_t k = 0; k < n; ++k) {
                               ++asked[std::size_t(first + k)];
                               std::memcpy(to + k * made[0].size(), made[std::size_t(first + k)].data(),
                                           made[0].size());
                           }
                       });
            EXPECT_TRUE(layer.TakeTally(t));
            layer.CloseLayer();
            EXPECT_EQ(FinishedTags(tallied), FinishedTags(closed));
            EXPECT_EQ(asked, std::vector<int>(std::size_t(c.height), 1));
            EXPECT_EQ(meter.steps, c.height);
            EXPECT_EQ(meter.texts, (std::vector<std::string>{"Calculating statisticses ...", "before"}));
            EXPECT_EQ(meter.ranges, (std::vector<std::pair<double, double>>{{0.0, double(c.height)}, {0.0, 100.0}}));
        }
    }
    plat::SetParallelThreadLimit(0);
}

// Where a tally cannot stand for the rows, the layer refuses it and its close
// computes as ever.
TEST_F(SampleTallyTest, TallyThatCannotStandForTheRowsIsRefused)
{
    const std::string refused = dir.File("refused.rdp"), closed = dir.File("closed.rdp");
    Write(closed, SINT16, 40, 6, 7, false);
    EXPECT_FALSE(Write(refused, SINT16, 40, 6, 7, true, 2));
    EXPECT_EQ(FinishedTags(refused), FinishedTags(closed));
    EXPECT_FALSE(Write(refused, SINT16, 40, 6, 7, true, -1, 4));
    EXPECT_EQ(FinishedTags(refused), FinishedTags(closed));

    // The same for two passes: a row missing, one counted twice, a histogram over
    // another range than the stored one (no minimum and maximum wanted).
    const Values spread = Values::Spread;
    for (const int flags : {7, 1}) {
        Write(closed, FLOAT32, 40, 6, flags, false, -1, -1, &spread);
        if (flags == 7) {
            EXPECT_FALSE(Write(refused, FLOAT32, 40, 6, flags, true, 2, -1, &spread));
            EXPECT_EQ(FinishedTags(refused), FinishedTags(closed));
            EXPECT_FALSE(Write(refused, FLOAT32, 40, 6, flags, true, -1, 4, &spread));
        } else {
            EXPECT_FALSE(Write(refused, FLOAT32, 40, 6, flags, true, -1, -1, &spread));
        }
        EXPECT_EQ(FinishedTags(refused), FinishedTags(closed));
    }

    // Another shape or type.
    CRDPLayer layer;
    ASSERT_NE(layer.CreateLayer(refused.c_str(), 4, 2, UINT8, 7), nullptr);
    SampleTally wider(UINT8, 5, 2, 1), other(SINT8, 4, 2, 1);
    const unsigned char row[5] = {1, 2, 3, 4, 5};
    for (int r = 0; r < 2; ++r) {
        wider.AddRow(0, r, row);
        other.AddRow(0, r, row);
    }
    EXPECT_FALSE(layer.TakeTally(wider));
    EXPECT_FALSE(layer.TakeTally(other));
    layer.CloseLayer();

    // Only 8- and 16-bit integers are tallied in one pass, 16 bits up to a width
    // whose row sums stay exact; the rest take two.
    EXPECT_TRUE(SampleTally::Supports(SINT16, 1 << 23));
    EXPECT_FALSE(SampleTally::Supports(SINT16, (1 << 23) + 1));
    // Unsigned squares reach 2^32.
    EXPECT_TRUE(SampleTally::Supports(UINT16, 1 << 21));
    EXPECT_FALSE(SampleTally::Supports(UINT16, (1 << 21) + 1));
    EXPECT_TRUE(SampleTally::Supports(UINT8, 1 << 30));
    for (int type : {int(UINT32), int(SINT32), int(FLOAT32), int(FLOAT64), int(CSINT16), int(CUINT8), 0})
        EXPECT_FALSE(SampleTally::Supports(type, 16)) << type;
    for (int type : {int(UINT32), int(SINT32), int(FLOAT32), int(FLOAT64), int(CSINT16), int(CUINT8)})
        EXPECT_TRUE(SampleTally::SupportsTwoPasses(type, 16)) << type;
    EXPECT_TRUE(SampleTally::SupportsTwoPasses(UINT16, (1 << 21) + 1));
    for (int type : {int(UINT8), int(SINT16), 0, 17})
        EXPECT_FALSE(SampleTally::SupportsTwoPasses(type, 16)) << type;
    EXPECT_FALSE(SampleTally::SupportsTwoPasses(FLOAT32, 0));
}
