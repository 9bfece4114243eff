/*
 * Tests the per-sample helpers in sample: truncating and saturating stores from double,
 * ConvertSample through Dispatch, row loads and stores as doubles, and PhaseOf. It also tests the
 * statistics in SampleStats: Extremes, StatsRow, Histogram, Sums, ValueBin and MeanStdDev. The
 * statistics tests read stored samples back as doubles, taking the amplitude for complex types,
 * and work out the expected extremes, bins and sums directly from them. When SAMPLE_STATS_AVX512
 * is set, the wide kernels are compared bit for bit with a model of their summation order and with
 * the plain row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "format/SampleConvert.h"
#include "layer/DataTypes.h"
#include "layer/SampleStats.h"
#include "util/MathHelpers.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Truncation keeps the low bytes, so values wrap rather than clamp. For example, -32769 as int64
// has low 16 bits 0x7FFF, which gives 32767 in int16 and 255 in uint8.
TEST(SampleConvert, TruncationTowardZeroKeepsTheLowBytes)
{
    struct Case {
        double v;
        int64_t trunc;
        uint8_t u8;
        int16_t s16;
    };
    // NaN, infinities and anything at or beyond 2^63 truncate to 0. -2^63 keeps INT64_MIN, whose
    // low bytes are all zero.
    const Case cases[] = {
        {300.7, 300, 44, 300},
        {-1.5, -1, 255, -1},
        {2.9, 2, 2, 2},
        {-0.9, 0, 0, 0},
        {65537.0, 65537, 1, 1},
        {-32769.0, -32769, 255, 32767},
        {kNaN, 0, 0, 0},
        {kInf, 0, 0, 0},
        {-kInf, 0, 0, 0},
        {9223372036854775808.0, 0, 0, 0},
        {-9223372036854775808.0, INT64_MIN, 0, 0},
        {1e300, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(sample::TruncToInt64(c.v), c.trunc);
        EXPECT_EQ(sample::FromDouble<uint8_t>(c.v), c.u8);
        EXPECT_EQ(sample::FromDouble<int16_t>(c.v), c.s16);
    }
    EXPECT_EQ(sample::FromDouble<float>(0.1), 0.1f);
    EXPECT_EQ(sample::FromDouble<uint32_t>(4294967295.0), 4294967295u);
}

// Saturating stores: truncated toward zero and clamped to the component's range,
// NaN giving 0; floats as the plain store.
TEST(SampleConvert, SaturateFromDoubleClampsIntegers)
{
    // These local constants hide the namespace ones of the same name.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        uint8_t u8;
        int8_t s8;
        int16_t s16;
        uint16_t u16;
        uint32_t u32;
        int32_t s32;
    };
    // Each column clamps on its own. For example, 56568.54 clamps to 32767 in int16 but fits
    // uint16 as 56568.
    const Case cases[] = {
        {0.0, 0, 0, 0, 0, 0, 0},
        {360.6, 255, 127, 360, 360, 360, 360},
        {254.9, 254, 127, 254, 254, 254, 254},
        {-0.9, 0, 0, 0, 0, 0, 0},
        {-1.5, 0, -1, -1, 0, 0, -1},
        {-200.0, 0, -128, -200, 0, 0, -200},
        {56568.54, 255, 127, 32767, 56568, 56568, 56568},
        {70000.0, 255, 127, 32767, 65535, 70000, 70000},
        {-40000.0, 0, -128, -32768, 0, 0, -40000},
        {4294967296.0, 255, 127, 32767, 65535, 4294967295u, 2147483647},
        {-2147483649.0, 0, -128, -32768, 0, 0, INT32_MIN},
        {kNaN, 0, 0, 0, 0, 0, 0},
        {kInf, 255, 127, 32767, 65535, 4294967295u, 2147483647},
        {-kInf, 0, -128, -32768, 0, 0, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(sample::SaturateFromDouble<uint8_t>(c.v), c.u8);
        EXPECT_EQ(sample::SaturateFromDouble<int8_t>(c.v), c.s8);
        EXPECT_EQ(sample::SaturateFromDouble<int16_t>(c.v), c.s16);
        EXPECT_EQ(sample::SaturateFromDouble<uint16_t>(c.v), c.u16);
        EXPECT_EQ(sample::SaturateFromDouble<uint32_t>(c.v), c.u32);
        EXPECT_EQ(sample::SaturateFromDouble<int32_t>(c.v), c.s32);
    }
    // Float destinations are not clamped: -1e300 stays -1e300 in a double.
    EXPECT_EQ(sample::SaturateFromDouble<float>(0.1), 0.1f);
    EXPECT_EQ(sample::SaturateFromDouble<double>(-1e300), -1e300);
}

// One sample of every pair of interest, converted by the shared rules.
template <int S, int D>
std::vector<unsigned char> Convert(const void* src)
{
    // 16 bytes hold the widest type, a pair of doubles, and the 0xCC fill marks bytes that were
    // not written. ConvertSample takes the destination kind first and the source kind second.
    std::vector<unsigned char> out(16, 0xCC);
    sample::Dispatch(S, [&](auto s) {
        sample::Dispatch(D, [&](auto d) { sample::ConvertSample<decltype(d), decltype(s)>(src, out.data()); });
    });
    return out;
}

template <class T>
T At(const std::vector<unsigned char>& b, int index = 0)
{
    // Reads the index-th T from the buffer, so index 1 of a complex sample is its imaginary part.
    return sample::Load<T>(b.data() + index * sizeof(T));
}

TEST(SampleConvert, ConversionRulesBetweenTypes)
{
    // The template arguments are type codes, source then destination. For example, <2, 1> is SINT8
    // to UINT8, and -1 becomes 255.
    const int8_t sm1 = -1;
    EXPECT_EQ(At<uint8_t>(Convert<2, 1>(&sm1)), 255);
    const uint16_t u300 = 300;
    EXPECT_EQ(At<uint8_t>(Convert<3, 1>(&u300)), 44);
    const uint8_t u200 = 200;
    EXPECT_EQ(At<int16_t>(Convert<1, 4>(&u200)), 200);
    EXPECT_EQ(At<uint32_t>(Convert<2, 5>(&sm1)), 0xFFFFFFFFu);
    const uint32_t big = 4294967295u;
    EXPECT_EQ(At<double>(Convert<5, 8>(&big)), 4294967295.0);
    // 4294967295 to SINT16 keeps the low 16 bits, all ones, so the result is -1.
    EXPECT_EQ(At<int16_t>(Convert<5, 4>(&big)), -1);
    const uint32_t four = 4000000000u;
    // 4000000000 is exact as a float, so the conversion must not round it.
    EXPECT_EQ(At<float>(Convert<5, 7>(&four)), 4.0e9f);
    const float f = 300.7f;
    EXPECT_EQ(At<uint8_t>(Convert<7, 1>(&f)), 44);
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(At<int32_t>(Convert<7, 6>(&nanF)), 0);

    // CSINT16 (3, -4) gives amplitude 5 when it goes to a real type, and keeps both parts when it
    // goes to CFLOAT32.
    const int16_t c16[2] = {3, -4};
    EXPECT_EQ(At<uint8_t>(Convert<14, 1>(c16)), 5);
    EXPECT_EQ(At<float>(Convert<14, 9>(c16), 0), 3.0f);
    EXPECT_EQ(At<float>(Convert<14, 9>(c16), 1), -4.0f);
    EXPECT_EQ(At<float>(Convert<14, 7>(c16)), 5.0f);
    const float cf[2] = {1.9f, -1.9f};
    EXPECT_EQ(At<int8_t>(Convert<9, 12>(cf), 0), 1);
    EXPECT_EQ(At<int8_t>(Convert<9, 12>(cf), 1), -1);
    const double d = 2.5;
    EXPECT_EQ(At<double>(Convert<8, 10>(&d), 0), 2.5);
    EXPECT_EQ(At<double>(Convert<8, 10>(&d), 1), 0.0);
    // memcmp is used because -0.0 == 0.0; only the bytes show that the sign bit of the real part
    // survived.
    const float fbits = -0.0f;
    const auto out = Convert<7, 9>(&fbits);
    EXPECT_EQ(std::memcmp(out.data(), &fbits, 4), 0);
    EXPECT_EQ(At<float>(out, 1), 0.0f);
}

// The last argument of the row calls picks the component: 1 is the real part and 2 the imaginary
// part, while 0 and 3 are refused for complex types.
TEST(SampleConvert, StoreAndRowsPerType)
{
    struct Case {
        int type;
        double value;
        double readBack;  // the stored sample read as a double (real part)
    };
    // Row stores truncate and wrap rather than saturate. For example, 1e10 in SINT32 keeps 1e10 -
    // 2 x 2^32 = 1410065408, and 70000 in CUINT16 keeps 70000 - 65536 = 4464.
    const Case cases[] = {
        {1, 2.9, 2},
        {1, -1.0, 255},
        {2, -1.5, -1},
        {3, 65536.0 + 7, 7},
        {4, -2.7, -2},
        {5, -1.0, 4294967295.0},
        {6, 1e10, 1410065408},
        {7, 0.1, double(0.1f)},
        {8, 0.1, 0.1},
        {9, -3.25, -3.25},
        {10, 1e300, 1e300},
        {11, 257.9, 1},
        {12, -128.5, -128},
        {13, 70000, 4464},
        {14, -1.5, -1},
        {15, 3.99, 3},
        {16, -2147483649.0, 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Three samples of up to 16 bytes each. The 0xAB fill lets the test see which bytes a row
        // write touched.
        unsigned char row[3 * 16];
        std::memset(row, 0xAB, sizeof row);
        const double in[3] = {c.value, c.value, c.value};
        ASSERT_TRUE(sample::RowFromDouble(c.type, in, row, 3, 1));
        double out[3] = {};
        ASSERT_TRUE(sample::RowToDouble(c.type, row, out, 3, 1));
        for (double v : out)
            EXPECT_EQ(v, c.readBack);
        unsigned char one[16];
        ASSERT_TRUE(sample::StoreDouble(c.type, c.value, one));
        double first = 0;
        ASSERT_TRUE(sample::RowToDouble(c.type, one, &first, 1, 1));
        EXPECT_EQ(first, c.readBack);
        // Codes 9 and up are complex, with each part half the sample size.
        if (c.type >= 9) {
            // The row write left the imaginary parts alone; StoreDouble zeroes them.
            const int half = GetDataTypeSize(c.type) / 2;
            for (int i = 0; i < 3; ++i)
                for (int b = 0; b < half; ++b)
                    EXPECT_EQ(row[i * 2 * half + half + b], 0xAB);
            ASSERT_TRUE(sample::RowToDouble(c.type, one, &first, 1, 2));
            EXPECT_EQ(first, 0.0);
            EXPECT_FALSE(sample::RowToDouble(c.type, row, out, 3, 3));
            EXPECT_FALSE(sample::RowFromDouble(c.type, in, row, 3, 0));
            // type - 8 maps each complex code to a real code, where StoreComplex must fail.
            EXPECT_FALSE(sample::StoreComplex(c.type - 8, {1, 1}, one));
        }
    }
    // Codes 0 and 17 are refused before any pointer is used, so null buffers are passed.
    EXPECT_FALSE(sample::RowToDouble(0, nullptr, nullptr, 0, 1));
    EXPECT_FALSE(sample::StoreDouble(17, 1.0, nullptr));
}

TEST(SampleConvert, PhaseMatchesAtan2WithTheSignRule)
{
    // Where atan2 gives a result with its sign bit set, -0.0 included, PhaseOf adds kPhaseMax. For
    // example, (1, -0.0) gives atan2 = -0.0, so the phase is kPhaseMax. Non-negative results are
    // kept as they are.
    const struct {
        double re, im, expected;
    } cases[] = {
        {1, 0, 0.0},
        {1, -0.0, kPhaseMax},
        {-1, -0.0, std::atan2(-0.0, -1.0) + kPhaseMax},
        {-1, 0, std::atan2(0.0, -1.0)},
        {0, 0, 0.0},
        {-0.0, 0, std::atan2(0.0, -0.0)},
        {0, -1, std::atan2(-1.0, 0.0) + kPhaseMax},
        {kInf, kInf, std::atan2(kInf, kInf)},
        {-kInf, -kInf, std::atan2(-kInf, -kInf) + kPhaseMax},
        {3, kInf, std::atan2(kInf, 3.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.re << ", " << c.im);
        EXPECT_NEAR(sample::PhaseOf(c.re, c.im), c.expected, 1e-15);
    }
    // A fixed seed makes the run repeatable. The 200000 random pairs have magnitudes spread over
    // 2^-30 to 2^30, checked against Arg within 2e-15.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::uniform_int_distribution<int> e(-30, 30);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        const double re = std::ldexp(u(rng), e(rng));
        const double im = std::ldexp(u(rng), e(rng));
        worst = std::max(worst, std::fabs(sample::PhaseOf(re, im) - Arg(re, im)));
    }
    EXPECT_LE(worst, 2e-15);
}

// Extremes and histograms per kind on small rows, against a direct computation.
TEST(SampleStats, ExtremesAndHistogramsPerType)
{
    for (int type = 1; type <= 16; ++type) {
        SCOPED_TRACE(type);
        const bool complex = type >= 9;
        // Some values don't fit every type. For example, 200 in SINT8 wraps, so the expectations
        // are taken from the values read back, not from these literals.
        std::vector<double> re = {3, 200, 7, 100, 0};
        std::vector<double> im = {4, -1, 0, 2, 0};
        unsigned char row[5 * 16];
        ASSERT_TRUE(sample::RowFromDouble(type, re.data(), row, 5, 1));
        if (complex) {
            ASSERT_TRUE(sample::RowFromDouble(type, im.data(), row, 5, 2));
        }
        std::vector<double> v(5);
        // For complex types, v becomes the amplitude built from the read-back real and imaginary
        // parts.
        sample::RowToDouble(type, row, v.data(), 5, 1);
        if (complex) {
            std::vector<double> w(5);
            sample::RowToDouble(type, row, w.data(), 5, 2);
            for (int i = 0; i < 5; ++i)
                v[size_t(i)] = std::sqrt(v[size_t(i)] * v[size_t(i)] + w[size_t(i)] * w[size_t(i)]);
        }
        const double mn = *std::min_element(v.begin(), v.end());
        const double mx = *std::max_element(v.begin(), v.end());
        // Dispatch turns the runtime code into a kind type K, so the templated statistics run for
        // every type.
        sample::Dispatch(type, [&](auto k) {
            using K = decltype(k);
            sample::Extremes<K> ex;
            ex.Row(row, 5);
            double a = 0, b = 0;
            ASSERT_TRUE(ex.Result(a, b));
            EXPECT_DOUBLE_EQ(a, mn);
            EXPECT_DOUBLE_EQ(b, mx);

            sample::Histogram values, phases;
            sample::Sums sums, phaseSums;
            // StatsRow fills the value histogram and sums, plus the phase histogram and sums when
            // their pointers are given, using the range a to b found above.
            sample::StatsRow<K>(row, 5, a, b, sample::HistogramScale(a, b), values, &phases, sums, &phaseSums);
            uint32_t counts[256] = {};
            values.AddCounts(counts);
            uint32_t expected[256] = {};
            // The maximum falls into the top bin; the rest truncate (x - mn) x 255 / range.
            for (double x : v)
                ++expected[x == mx ? 255 : int((x - mn) * (255.0 / (mx - mn)))];
            for (int bin = 0; bin < 256; ++bin)
                EXPECT_EQ(counts[bin], expected[bin]) << bin;
            double mean = 0, sd = 0;
            // The mean comes from the sums and the count of samples the histogram took.
            sample::MeanStdDev(sums, values.Counted(), mean, sd);
            double s = 0;
            for (double x : v)
                s += x;
            EXPECT_NEAR(mean, s / 5, 1e-9);
            // Only complex kinds add to the phase histogram; real kinds leave it empty.
            EXPECT_EQ(phases.Counted(), complex ? 5 : 0);
        });
    }
}

TEST(SampleStats, NaNIsSkippedAndBinsStayInRange)
{
    const float row[] = {NAN, 1.0f, NAN, 3.0f, INFINITY, -INFINITY};
    // Extremes over the first four samples skips both NaNs and gives 1 to 3. Over the first sample
    // alone it sees only NaN and has no result.
    sample::Extremes<sample::Kind<float, false>> ex;
    ex.Row(reinterpret_cast<const unsigned char*>(row), 4);
    double mn = 0, mx = 0;
    ASSERT_TRUE(ex.Result(mn, mx));
    EXPECT_EQ(mn, 1.0);
    EXPECT_EQ(mx, 3.0);

    sample::Extremes<sample::Kind<float, false>> none;
    none.Row(reinterpret_cast<const unsigned char*>(row), 1);
    EXPECT_FALSE(none.Result(mn, mx));

    // A stale range (samples outside it), an empty range and an infinite one.
    const struct {
        double mn, mx;
    } ranges[] = {{2, 2}, {10, 20}, {-kInf, 5}, {0, kInf}, {5, 1}, {kNaN, kNaN}};
    // Whatever the range, the four non-NaN samples are counted. The entries at index 256 of bins
    // rows 0 and 2 hold two of them between them.
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.mn);
        sample::Histogram h;
        sample::Sums sums;
        sample::StatsRow<sample::Kind<float, false>>(reinterpret_cast<const unsigned char*>(row), 6, r.mn, r.mx,
                                                     sample::HistogramScale(r.mn, r.mx), h, nullptr, sums, nullptr);
        EXPECT_EQ(h.Counted(), 4);
        EXPECT_EQ(h.bins[0][256] + h.bins[2][256], 2u);
    }
    // When the range is a single value, that value is counted in bin 0 and still added to the
    // sums.
    sample::Histogram equal;
    sample::Sums sums;
    sample::StatsRow<sample::Kind<float, false>>(reinterpret_cast<const unsigned char*>(row + 1), 1, 1.0, 1.0,
                                                 sample::HistogramScale(1.0, 1.0), equal, nullptr, sums, nullptr);
    EXPECT_EQ(sums.sum, 1.0);
    uint32_t counts[256] = {};
    equal.AddCounts(counts);
    EXPECT_EQ(counts[0], 1u);
}

// Rows of every kind and of widths around the vector and block sizes, floats with
// NaN, infinities, signed zeros and subnormals, over ranges that take the kernel's
// plain and fast bins: every sample in the bin ValueBin gives it (NaN nowhere),
// and the sums the same doubles whatever the range.
TEST(SampleStats, RowBinsMatchValueBinAndSumsIgnoreTheRange)
{
    // The fixed seed makes the run repeatable. The widths sit on either side of 8, 16, 32, 256,
    // 512 and 1024.
    std::mt19937 rng(5);
    const int64_t widths[] = {1, 3, 7, 8, 9, 15, 17, 31, 33, 255, 256, 257, 513, 1001, 1024, 2049};
    for (int type = 1; type <= 16; ++type) {
        SCOPED_TRACE(type);
        sample::Dispatch(type, [&](auto k) {
            using K = decltype(k);
            using C = typename K::Component;
            for (int64_t n : widths) {
                SCOPED_TRACE(n);
                std::vector<unsigned char> row(size_t(n) * K::size);
                for (size_t at = 0; at < row.size(); at += sizeof(C)) {
                    C c;
                    if constexpr (std::is_floating_point_v<C>) {
                        const C special[] = {C(kNaN), C(kInf), C(-kInf), C(-0.0), C(0.0),
                                             std::numeric_limits<C>::denorm_min(), std::numeric_limits<C>::max()};
                        // On average one component in 16 is a special value; the rest are uniform
                        // in -500 to 500.
                        c = rng() % 16 == 0 ? special[rng() % 7]
                                            : C(std::uniform_real_distribution<double>(-500, 500)(rng));
                    } else {
                        c = static_cast<C>(rng());
                    }
                    sample::Store(row.data() + at, c);
                }
                std::vector<double> v(static_cast<size_t>(n));
                for (int64_t i = 0; i < n; ++i) {
                    const unsigned char* s = row.data() + i * K::size;
                    v[size_t(i)] = K::complex ? std::sqrt(sample::SquaredAmplitude(sample::Load<C>(s),
                                                                                    sample::Load<C>(s + sizeof(C))))
                                              : double(sample::Load<C>(s));
                }
                sample::Extremes<K> ex;
                ex.Row(row.data(), n);
                double lo = 0, hi = 0;
                // A row of only NaNs has no extremes, so the range falls back to 0 to 0.
                if (!ex.Result(lo, hi))
                    lo = hi = 0;
                // q is a quarter of the span. The range lo + q to hi - q leaves samples on both
                // sides outside the range.
                const double q = (hi - lo) / 4;
                // The ranges are the exact range, a narrowed one, an empty one, a reversed one, a
                // huge one, a subnormal one, one with an infinite end, and NaN.
                const double ranges[][2] = {{lo, hi},      {lo + q, hi - q}, {lo, lo},     {hi, lo},
                                            {-1e300, 1e300}, {0.0, 1e-310},  {-kInf, 5.0}, {kNaN, kNaN}};
                sample::Sums first, firstPhase;
                for (size_t r = 0; r < std::size(ranges); ++r) {
                    SCOPED_TRACE(r);
                    const double mn = ranges[r][0], mx = ranges[r][1];
                    const double scale = sample::HistogramScale(mn, mx);
                    sample::Histogram values, phases;
                    sample::Sums sums, phaseSums;
                    sample::StatsRow<K>(row.data(), n, mn, mx, scale, values, &phases, sums, &phaseSums);
                    uint32_t counts[256] = {}, expected[256] = {};
                    values.AddCounts(counts);
                    for (double x : v)
                        if (x == x)
                            ++expected[sample::ValueBin(x, mn, mx, scale)];
                    for (int bin = 0; bin < 256; ++bin)
                        ASSERT_EQ(counts[bin], expected[bin]) << "bin " << bin;
                    if (r == 0) {
                        first = sums;
                        firstPhase = phaseSums;
                    }
                    // Sums must not depend on the range. memcmp compares the bits, so NaN or
                    // infinite sums are checked too.
                    EXPECT_EQ(std::memcmp(&sums, &first, sizeof sums), 0);
                    if (K::complex) {
                        EXPECT_EQ(std::memcmp(&phaseSums, &firstPhase, sizeof sums), 0);
                    }
                }
                // The reference sum is accumulated in long double with NaN counted as 0. It is
                // compared only where both sums are finite, with a relative tolerance of 1e-9.
                long double s = 0;
                for (double x : v)
                    s += x == x ? x : 0.0;
                if (std::isfinite(double(s)) && std::isfinite(first.sum)) {
                    EXPECT_NEAR(first.sum, double(s), 1e-9 * std::max(1.0, std::fabs(double(s))));
                }
            }
        });
    }
}

#if SAMPLE_STATS_AVX512
// The order in which the rows add their sums: in each block of up to 256
// samples, sample i into lane i % lanes of lanes started at 0, the block's last
// m % lanes samples into lane 0 one after another, and the lanes then to the
// row's sums in lane order. NaN counts as 0.
sample::Sums LaneOrderSums(const std::vector<double>& v, int lanes)
{
    sample::Sums all;
    for (size_t start = 0; start < v.size(); start += 256) {
        const size_t m = std::min<size_t>(256, v.size() - start);
        // With 20 samples and 8 lanes, whole is 16. Samples 0 to 15 go to lanes i % 8, and samples
        // 16 to 19 are added to lane 0 one after another.
        const size_t whole = m / size_t(lanes) * size_t(lanes);
        std::vector<double> l(size_t(lanes), 0.0), l2(size_t(lanes), 0.0);
        for (size_t i = 0; i < m; ++i) {
            // NaN adds 0 to both the sum and the sum of squares.
            const double x = v[start + i] == v[start + i] ? v[start + i] : 0.0;
            const size_t lane = i < whole ? i % size_t(lanes) : 0;
            l[lane] += x;
            l2[lane] += x * x;
        }
        // Lanes are folded into the row's sums in lane order after each block, so rounding follows
        // that order.
        for (int j = 0; j < lanes; ++j) {
            all.sum += l[size_t(j)];
            all.sum2 += l2[size_t(j)];
        }
    }
    return all;
}

// The wide rows (FLOAT32, CFLOAT32, CSINT16) against a model of their order
// and of the bins (ValueBin, and the phase's ClampBin); where the plain row is
// built as the product builds it (not under sanitizers, which vectorise it
// otherwise), bit for bit against the plain row too. Every width up to a few
// blocks (each vector and lane remainder), samples with NaN, infinities,
// signed zeros, subnormals and values outside the range.
TEST(SampleStats, WideRowsEqualTheirModelAndPlainRows)
{
    // The check is made at run time, so a build with the wide code still skips on a CPU without
    // it.
    if (!sample::HasWideStats())
        GTEST_SKIP() << "no AVX-512";
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kPlainAsShipped = false;
#else
    constexpr bool kPlainAsShipped = true;
#endif
    std::mt19937 rng(11);
    std::vector<int64_t> widths;
    // Every width from 1 to 530 covers each lane and block remainder; a few larger widths cross
    // several 256-sample blocks.
    for (int64_t n = 1; n <= 530; ++n)
        widths.push_back(n);
    for (int64_t n : {767, 768, 769, 1023, 4097, 8000})
        widths.push_back(n);
    const float special[] = {float(kNaN), -float(kNaN), float(kInf), -float(kInf), 0.0f, -0.0f,
                             std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                             -3.0f, 1000.0f};
    const double ranges[][2] = {{0, 999.95}, {0, 1000}, {-5, 5}, {100, 200}, {-1e300, 1e300}, {-3.0e38, 3.0e38}, {-0.0, 7}};
    // Integer samples take the plain bins over any range, empty and infinite ones too.
    const double intRanges[][2] = {{0, 46341}, {-5, 5}, {100, 200}, {3, 3}, {0, kInf}, {-kInf, 5}, {kNaN, kNaN}};
    const auto check = [&](auto kind) {
        using K = decltype(kind);
        using C = typename K::Component;
        SCOPED_TRACE(K::complex ? "complex" : "real");
        SCOPED_TRACE(sizeof(C));
        // The model uses 16 lanes for 2-byte components and 8 for floats.
        const int lanes = sizeof(C) == 2 ? 16 : 8;
        for (int64_t n : widths) {
            SCOPED_TRACE(n);
            std::vector<C> row(static_cast<size_t>(n) * (K::complex ? 2 : 1));
            for (C& c : row) {
                if constexpr (std::is_floating_point_v<C>) {
                    // Non-special samples are multiples of 0.05 from -250 to 749.95. Many of them
                    // fall outside the ranges below.
                    c = rng() % 6 == 0 ? special[rng() % std::size(special)] : float(int(rng() % 20000) - 5000) * 0.05f;
                } else {
                    const C ends[] = {std::numeric_limits<C>::min(), std::numeric_limits<C>::max(), 0};
                    // About one in six integer components is the type's minimum, maximum or 0.
                    c = rng() % 6 == 0 ? ends[rng() % 3] : static_cast<C>(rng());
                }
            }
            std::vector<double> value(static_cast<size_t>(n)), phase(static_cast<size_t>(n));
            for (size_t i = 0; i < value.size(); ++i) {
                if constexpr (K::complex) {
                    const double re = double(row[2 * i]), im = double(row[2 * i + 1]);
                    value[i] = std::sqrt(re * re + im * im);
                    // A NaN amplitude gives a NaN phase, so the phase model counts it as 0 and
                    // gives it no bin, the same as the value.
                    phase[i] = value[i] == value[i] ? sample::PhaseOf(re, im) : kNaN;
                } else {
                    value[i] = double(row[i]);
                }
            }
            const sample::Sums valueModel = LaneOrderSums(value, lanes);
            const sample::Sums phaseModel = K::complex ? LaneOrderSums(phase, lanes) : sample::Sums{};
            const auto* p = reinterpret_cast<const unsigned char*>(row.data());
            // Picks the float or the integer ranges at compile time and binds a reference to that
            // array.
            const auto& rangesOfKind = [&]() -> const auto& {
                if constexpr (std::is_floating_point_v<C>)
                    return ranges;
                else
                    return intRanges;
            }();
            for (const auto& r : rangesOfKind) {
                SCOPED_TRACE(r[0]);
                const double scale = sample::HistogramScale(r[0], r[1]);
                // Ranges that WideStatsRow turns down for this kind are not run through the wide
                // row.
                if (!sample::WideStatsRow<K>(r[0], r[1], scale))
                    continue;
                sample::Histogram wide[2];
                sample::Sums wideSums[2];
                sample::StatsRowWide<K>(p, n, r[0], r[1], scale, wide[0], &wide[1], wideSums[0], &wideSums[1]);
                uint32_t counts[2][256] = {}, expected[2][256] = {};
                wide[0].AddCounts(counts[0]);
                wide[1].AddCounts(counts[1]);
                for (size_t i = 0; i < value.size(); ++i)
                    if (value[i] == value[i]) {
                        ++expected[0][sample::ValueBin(value[i], r[0], r[1], scale)];
                        if (K::complex)
                            ++expected[1][sample::ClampBin(phase[i] * sample::kPhaseToBin)];
                    }
                ASSERT_EQ(std::memcmp(counts, expected, sizeof counts), 0);
                // Sums must match the lane-order model bit for bit, not just be close.
                ASSERT_EQ(std::memcmp(&wideSums[0], &valueModel, sizeof valueModel), 0)
                    << wideSums[0].sum << " " << valueModel.sum << " " << wideSums[0].sum2 << " " << valueModel.sum2;
                ASSERT_EQ(std::memcmp(&wideSums[1], &phaseModel, sizeof phaseModel), 0);
                if (!kPlainAsShipped)
                    continue;
                sample::Histogram plain[2];
                sample::Sums plainSums[2];
                // Under the same range, the plain row must give the same counts, totals and sum
                // bits as the wide row.
                sample::StatsRowPlain<K>(p, n, r[0], r[1], scale, plain[0], &plain[1], plainSums[0], &plainSums[1]);
                for (int h = 0; h < 2; ++h) {
                    uint32_t a[256] = {};
                    plain[h].AddCounts(a);
                    ASSERT_EQ(std::memcmp(a, counts[h], sizeof a), 0) << h;
                    ASSERT_EQ(plain[h].Counted(), wide[h].Counted()) << h;
                    ASSERT_EQ(std::memcmp(&plainSums[h], &wideSums[h], sizeof plainSums[h]), 0) << h;
                }
            }
        }
    };
    // These three kinds are the ones with wide rows.
    check(sample::Kind<float, false>{});
    check(sample::Kind<float, true>{});
    check(sample::Kind<int16_t, true>{});
}
#endif

// The maximum always lands in bin 255, even where 255 / range rounds down.
TEST(SampleStats, MaximumFallsIntoTheTopBin)
{
    const struct {
        double mn, mx;
    } ranges[] = {{0, 200}, {0, 255}, {0, 3}, {-7, 93}, {0.1, 0.7}, {1e-300, 3e-300}, {-1e30, 1e30}, {0, 1e-310}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.mx);
        const float row[2] = {float(r.mn), float(r.mx)};
        const double mn = double(row[0]), mx = double(row[1]);
        // Some ranges don't survive the conversion to float. 1e-300 to 3e-300 and 0 to 1e-310 both
        // collapse to 0 to 0, so they are skipped.
        if (!(mx > mn))
            continue;  // not representable as float: nothing to test
        sample::Histogram h;
        sample::Sums sums;
        sample::StatsRow<sample::Kind<float, false>>(reinterpret_cast<const unsigned char*>(row), 2, mn, mx,
                                                     sample::HistogramScale(mn, mx), h, nullptr, sums, nullptr);
        uint32_t counts[256] = {};
        h.AddCounts(counts);
        EXPECT_EQ(counts[0], 1u);
        EXPECT_EQ(counts[255], 1u);
    }
    // Values just below the maximum stay below the top bin.
    const double scale = sample::HistogramScale(0.0, 200.0);
    // 199 x (255 / 200) = 253.725, which truncates to 253.
    EXPECT_EQ(sample::ValueBin(199.0, 0.0, 200.0, scale), 253);
}

// Every value below the maximum takes the truncation of (v - mn) x (255 / range)
// with the quotient as it rounds (21 of 105 is bin 50, not 51), for every pair of
// byte values.
TEST(SampleStats, ValuesBelowTheMaximumKeepTheTruncatedBin)
{
    for (int mx = 1; mx < 256; ++mx) {
        // Each row holds every byte value from 0 to mx once, over the range 0 to mx.
        std::vector<unsigned char> row(size_t(mx) + 1);
        for (int v = 0; v <= mx; ++v)
            row[size_t(v)] = static_cast<unsigned char>(v);
        sample::Histogram h;
        sample::Sums sums;
        const double scale = sample::HistogramScale(0.0, mx);
        sample::StatsRow<sample::Kind<uint8_t, false>>(row.data(), mx + 1, 0.0, mx, scale, h, nullptr, sums, nullptr);
        uint32_t counts[256] = {};
        h.AddCounts(counts);
        uint32_t expected[256] = {};
        for (int v = 0; v < mx; ++v)
            ++expected[int(v * (255.0 / mx))];
        // The value mx itself always counts in bin 255.
        ++expected[255];
        for (int bin = 0; bin < 256; ++bin)
            ASSERT_EQ(counts[bin], expected[bin]) << "maximum " << mx << ", bin " << bin;
    }
}

}  // namespace
