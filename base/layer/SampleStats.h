#pragma once
// Kernels of the layer statistics over rows of samples of one kind (see
// SampleConvert.h): extreme values, 256-bin histograms with sums, and the phase
// of complex samples. An operation dispatches on the sample type once and calls
// these per row; their inner loops make no calls, so the compiler vectorises them.
//
// NaN samples (float types) are skipped everywhere: they count nowhere and never
// make a bin index.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "format/SampleConvert.h"
#include "util/MathHelpers.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
#define SAMPLE_STATS_AVX512 1
#endif

namespace sample {

// Scale from a phase to its bin or preview byte: 255 / kPhaseMax.
inline constexpr double kPhaseToBin = 40.58451048843335;

// Phase of re + i im in [0, kPhaseMax]: atan2(im, re), plus kPhaseMax when
// im has its sign bit set. Written branch-free (a rational approximation of atan
// accurate to about one unit in the last place) so that whole rows vectorise.
inline double PhaseOf(double re, double im)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kPiO2 = 1.57079632679489661923;
    constexpr double kPiO4 = 7.85398163397448309616e-1;
    constexpr double kMoreBits = 6.123233995736765886130e-17;
    constexpr double kInf = std::numeric_limits<double>::infinity();

    const double ax = std::fabs(re);
    const double ay = std::fabs(im);
    const bool swap = ay > ax;
    double num = swap ? ax : ay;  // the smaller magnitude
    double den = swap ? ay : ax;
    const bool bothInf = num == kInf;
    num = bothInf ? 1.0 : num;
    den = bothInf ? 1.0 : den;
    // atan(t), t = num / den in [0, 1]; above 0.66 reduce by pi/4.
    const bool upper = num > 0.66 * den;
    const double n2 = upper ? num - den : num;
    double d2 = upper ? num + den : den;
    d2 = d2 == 0.0 ? 1.0 : d2;
    const double x = n2 / d2;
    const double z = x * x;
    const double p =
        (((-8.750608600031904122785e-1 * z - 1.615753718733365076637e1) * z - 7.500855792314704667340e1) * z -
         1.228866684490136173410e2) *
            z -
        6.485021904942025371773e1;
    const double q =
        ((((z + 2.485846490142306297962e1) * z + 1.650270098316988542046e2) * z + 4.328810604912902668951e2) * z +
         4.853903996359136964868e2) *
            z +
        1.945506571482613964425e2;
    // Every arm is computed and then selected: a conditional floating-point
    // operation would keep the loop from vectorising.
    double r = x * (z * p / q) + x;
    const double reduced = kPiO4 + (r + 0.5 * kMoreBits);
    r = upper ? reduced : r;
    const double swapped = (kPiO2 - r) + kMoreBits;
    r = swap ? swapped : r;
    const double left = kPi - r;
    r = std::copysign(1.0, re) < 0.0 ? left : r;
    const double below = kPhaseMax - r;
    return std::copysign(1.0, im) < 0.0 ? below : r;
}

// Value of sample i of a row of kind K for Extremes: the sample in its own type,
// for complex kinds its squared amplitude.
template <class K>
inline auto ExtremeValue(const unsigned char* p, int64_t i)
{
    using C = typename K::Component;
    if constexpr (K::complex)
        return SquaredAmplitude(Load<C>(p + i * K::size), Load<C>(p + i * K::size + sizeof(C)));
    else
        return Load<C>(p + i * K::size);
}

// Smallest and largest values of a row into lo and hi (NaN skipped). Ties keep
// either: the sign of a zero extreme is settled afterwards (Extremes::FirstZero).
template <class K, class Value>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// Wider vectors where the processor has them (see StatsRow).
__attribute__((target_clones("avx2", "default")))
#endif
void ExtremesRow(const unsigned char* p, int64_t n, Value& lo, Value& hi)
{
    // Lanes enough for several vectors at a time, so that each compare waits
    // on its own lane's previous one only.
    constexpr int kLanes = int(128 / sizeof(Value));
    Value l[kLanes], h[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        l[j] = lo;
        h[j] = hi;
    }
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
#pragma omp simd
        for (int j = 0; j < kLanes; ++j) {
            const Value v = ExtremeValue<K>(p, i + j);
            // A NaN compares false both ways and leaves both untouched.
            l[j] = v < l[j] ? v : l[j];
            h[j] = v > h[j] ? v : h[j];
        }
    }
    for (; i < n; ++i) {
        const Value v = ExtremeValue<K>(p, i);
        l[0] = v < l[0] ? v : l[0];
        h[0] = v > h[0] ? v : h[0];
    }
    for (int j = 0; j < kLanes; ++j) {
        lo = l[j] < lo ? l[j] : lo;
        hi = h[j] > hi ? h[j] : hi;
    }
}

// Extreme values of real samples in their own type, of complex samples as
// squared amplitudes. The values found do not depend on the order in which
// rows are taken; for float kinds, whose -0 and +0 compare equal, the sign of
// a zero extreme does, and FirstZero settles it.
template <class K>
struct Extremes {
    using C = typename K::Component;
    using Value = std::conditional_t<K::complex, double, C>;
    static constexpr bool kFloat = std::is_floating_point_v<Value>;
    // Whether two samples can be equal extremes with different bits (-0, +0).
    static constexpr bool kSignedZero = kFloat && !K::complex;

    Value lo = kFloat ? std::numeric_limits<Value>::infinity() : std::numeric_limits<Value>::max();
    Value hi = kFloat ? -std::numeric_limits<Value>::infinity() : std::numeric_limits<Value>::lowest();

    void Row(const unsigned char* p, int64_t n) { ExtremesRow<K, Value>(p, n, lo, hi); }

    // Takes in the extremes of later rows.
    void Add(const Extremes& later)
    {
        lo = later.lo < lo ? later.lo : lo;
        hi = later.hi > hi ? later.hi : hi;
    }

    // The first zero sample of a row: false when there is none, else true with
    // its value (-0 or +0) in zero. A zero extreme takes the first zero sample
    // in row order, whatever the threads and vector lanes met first.
    static bool FirstZero(const unsigned char* p, int64_t n, Value& zero)
    {
        for (int64_t i = 0; i < n; ++i) {
            const Value v = ExtremeValue<K>(p, i);
            if (v == Value(0)) {
                zero = v;
                return true;
            }
        }
        return false;
    }

    // Minimum and maximum (amplitudes for complex kinds); false when no sample
    // was seen (or only NaNs).
    bool Result(double& mn, double& mx) const
    {
        if (!(lo <= hi))
            return false;
        mn = static_cast<double>(lo);
        mx = static_cast<double>(hi);
        if constexpr (K::complex) {
            mn = std::sqrt(mn);
            mx = std::sqrt(mx);
        }
        return true;
    }
};

// Sum and sum of squares of the values of one row.
struct Sums {
    double sum = 0.0;
    double sum2 = 0.0;
};

// A 256-bin histogram. Aligned to a cache line, so that the tables of threads
// side by side share no line.
struct alignas(64) Histogram {
    static constexpr int kSkip = 256;  // bin of a skipped (NaN) value
    static constexpr int kCopies = 4;  // interleaved copies keep equal values from stalling each other

    uint32_t bins[kCopies][kSkip + 1] = {};

    void Add(const int32_t* bin, int n)
    {
        static_assert(kCopies == 4);
        uint32_t* const b0 = bins[0];
        uint32_t* const b1 = bins[1];
        uint32_t* const b2 = bins[2];
        uint32_t* const b3 = bins[3];
        int k = 0;
        // Unrolled by the copies: no index arithmetic between the increments.
        for (; k + 4 <= n; k += 4) {
            ++b0[bin[k]];
            ++b1[bin[k + 1]];
            ++b2[bin[k + 2]];
            ++b3[bin[k + 3]];
        }
        for (; k < n; ++k)
            ++bins[k & (kCopies - 1)][bin[k]];
    }

    // Add of N samples, unrolled whole, into two copies only: on AMD Zen 5
    // (where the wide rows were tuned) random bins count faster in fewer
    // tables, and two still keep equal neighbours from waiting on each other.
    template <int N>
    void AddGroup(const int32_t* bin)
    {
        static_assert(N % 2 == 0);
        for (int k = 0; k < N; k += 2) {
            ++bins[0][bin[k]];
            ++bins[1][bin[k + 1]];
        }
    }

    // Adds this histogram's counts to out.
    void AddCounts(uint32_t out[256]) const
    {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < kCopies; ++k)
                out[b] += bins[k][b];
    }

    int64_t Counted() const
    {
        int64_t c = 0;
        for (int k = 0; k < kCopies; ++k)
            for (int b = 0; b < 256; ++b)
                c += bins[k][b];
        return c;
    }
};

// The sums of rows 0 to n - 1 added in row order, so that the total does not
// depend on how the rows were shared out among threads.
inline Sums RowOrderTotal(const Sums* rows, int64_t n)
{
    Sums all;
    for (int64_t r = 0; r < n; ++r) {
        all.sum += rows[r].sum;
        all.sum2 += rows[r].sum2;
    }
    return all;
}

// mean = sum / n and standard deviation = sqrt(|sum2 / n - mean^2|); both 0
// when nothing was counted.
inline void MeanStdDev(const Sums& s, int64_t n, double& mean, double& stdDev)
{
    if (n <= 0) {
        mean = stdDev = 0.0;
        return;
    }
    mean = s.sum / double(n);
    stdDev = std::sqrt(std::fabs(s.sum2 / double(n) - mean * mean));
}

// A value already offset and scaled held to 0..255 (NaN gives 0); its truncation
// is the bin. Kept in double so that a vector loop selects in the lanes it computes
// in and converts once.
inline double ClampBinValue(double t)
{
    t = t > 0.0 ? t : 0.0;
    return t < 255.0 ? t : 255.0;
}

// Bin of a value already offset and scaled: truncation toward zero, held to
// 0..255 (NaN gives 0).
inline int32_t ClampBin(double t)
{
    return static_cast<int32_t>(ClampBinValue(t));
}

// Histogram scale over [mn, mx]: 255 / (mx - mn), or 0 (every value in bin 0)
// when the range is empty or not finite.
inline double HistogramScale(double mn, double mx)
{
    const double range = mx - mn;
    if (!(range > 0.0) || !std::isfinite(range))
        return 0.0;
    return 255.0 / range;
}

// Bin of value x: the truncation of (x - mn) x scale, held to 0..255. The quotient
// 255 / range can round so that the maximum itself lands just below 255 (range 200
// gives 254.99...): a value at or above mx takes bin 255, and only such a value
// does. With scale 0 every value takes bin 0.
inline double ValueBinValue(double x, double mn, double mx, double scale)
{
    const double b = ClampBinValue((x - mn) * scale);
    return scale > 0.0 && x >= mx ? 255.0 : b;
}

inline int32_t ValueBin(double x, double mn, double mx, double scale)
{
    return static_cast<int32_t>(ValueBinValue(x, mn, mx, scale));
}

inline constexpr uintptr_t kPrefetchAhead = 4096;

// Asks for the bytes kPrefetchAhead past each line of q's first bytes (a prefetch
// never faults, past the end either; the address is reckoned as a number, never as
// a pointer past the row).
__attribute__((always_inline)) inline void PrefetchAhead(const unsigned char* q, int bytes)
{
    for (int off = 0; off < bytes; off += 64)
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(q) + kPrefetchAhead + uintptr_t(off)));
}

// The bin of a sample x (ok: x is no NaN), kSkip for NaN, without a branch.
template <bool Fast>
__attribute__((always_inline)) inline int32_t SampleBin(double x, bool ok, double mn, double mx, double scale)
{
    if constexpr (Fast) {
        // ValueBinValue with kSkip for NaN. The value is held to [mn, mx]
        // (NaN to mn) before it is scaled, so the scaled value lies in
        // [0, 256) and truncates to its bin as it is; a value at or above mx
        // and a NaN take their bins as maxima of a compare and a mask each.
        double from = x > mn ? x : mn;
        from = from < mx ? from : mx;
        double b = (from - mn) * scale;
        const double atTop = x >= mx ? 255.0 : 0.0;
        const double skip = ok ? 0.0 : double(Histogram::kSkip);
        b = b > atTop ? b : atTop;
        b = b > skip ? b : skip;
        return static_cast<int32_t>(b);
    } else {
        // Computed for every sample (ClampBinValue takes NaN), then selected,
        // so that the loop has no branch; selected as doubles and converted
        // once, so that no lane is repacked before the conversion.
        const double b = ValueBinValue(x, mn, mx, scale);
        return static_cast<int32_t>(ok ? b : double(Histogram::kSkip));
    }
}

// What one sample adds to the sums of a block: its value (a complex sample's
// magnitude) and its phase, each 0 for a NaN.
struct StatsTerms {
    double value;
    double phase;
};

// One sample of a statistics block: its bins written to bin[i] (and phBin[i]),
// its terms handed back to be summed.
template <class K, bool Fast>
__attribute__((always_inline)) inline StatsTerms StatsSample(const unsigned char* q, int i, double mn, double mx,
                                                             double scale, int32_t* bin, int32_t* phBin)
{
    using C = typename K::Component;
    double x;
    double pa = 0.0;
    if constexpr (K::complex) {
        const double re = static_cast<double>(Load<C>(q + i * K::size));
        const double im = static_cast<double>(Load<C>(q + i * K::size + sizeof(C)));
        x = std::sqrt(re * re + im * im);
        const bool ok = x == x;
        const double a = PhaseOf(re, im);
        const double b = ClampBinValue(a * kPhaseToBin);
        pa = ok ? a : 0.0;
        phBin[i] = static_cast<int32_t>(ok ? b : double(Histogram::kSkip));
    } else {
        x = static_cast<double>(Load<C>(q + i * K::size));
    }
    const bool ok = x == x;
    bin[i] = SampleBin<Fast>(x, ok, mn, mx, scale);
    return {ok ? x : 0.0, pa};
}

// One block of m <= 256 samples of StatsRow: bins into bin (and phBin), sums
// added to the lanes of vs, vs2 (ps, ps2). Fast: see StatsRow.
template <class K, bool Fast>
__attribute__((always_inline)) inline void StatsBlock(const unsigned char* q, int m, double mn, double mx,
                                                      double scale, int32_t* bin, int32_t* phBin, double& vs,
                                                      double& vs2, double& ps, double& ps2)
{
    // The sums may be reassociated (vector lanes); bins and histogram are exact.
    // Both versions keep the same element types, so the lanes and the order in
    // which they are added are the same.
#pragma omp simd reduction(+ : vs, vs2, ps, ps2)
    for (int i = 0; i < m; ++i) {
        const StatsTerms t = StatsSample<K, Fast>(q, i, mn, mx, scale, bin, phBin);
        vs += t.value;
        vs2 += t.value * t.value;
        if constexpr (K::complex) {
            ps += t.phase;
            ps2 += t.phase * t.phase;
        }
    }
}

// Adds each of n bytes to its count in one of four tables, taken in turn, so
// that equal neighbours do not wait for each other; byte loads keep the loop at
// its fewest operations a value.
inline void CountBytesInFour(const unsigned char* p, int64_t n, uint32_t (&counts)[4][256])
{
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i)
        ++counts[0][p[i]];
}

// StatsRow of a long row of bytes: each value counted (CountBytesInFour), the
// tables then added into the bins of their values. The sums are integers
// below 2^53, exact in whatever order they are added: the same doubles as the
// vector lanes give.
template <class K>
__attribute__((always_inline)) inline void ByteStatsRow(const unsigned char* p, int64_t n, double mn, double mx,
                                                        double scale, Histogram& values, Sums& valueSums)
{
    using C = typename K::Component;
    static_assert(sizeof(C) == 1 && !K::complex);
    double s = 0.0, s2 = 0.0;
#pragma omp simd reduction(+ : s, s2)
    for (int64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(Load<C>(p + i));
        s += v;
        s2 += v * v;
    }
    valueSums = {s, s2};
    uint32_t counts[4][256] = {};
    CountBytesInFour(p, n, counts);
    for (int byte = 0; byte < 256; ++byte) {
        const int32_t b = ValueBin(static_cast<double>(static_cast<C>(static_cast<uint8_t>(byte))), mn, mx, scale);
        for (int k = 0; k < 4; ++k)
            values.bins[k][b] += counts[k][byte];
    }
}

// StatsRow in vectors the compiler makes (see StatsRow).
template <class K>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// Wider vectors where the processor has them. Not under ThreadSanitizer: the clones'
// resolver runs at relocation, before the sanitizer's run time is up, and is
// instrumented all the same.
__attribute__((target_clones("avx2", "default")))
#endif
void StatsRowPlain(const unsigned char* p, int64_t n, double mn, double mx, double scale, Histogram& values, Histogram* phases,
              Sums& valueSums, Sums* phaseSums)
{
    constexpr int kBlock = 256;
    int32_t bin[kBlock];
    int32_t phBin[kBlock];
    if constexpr (sizeof(typename K::Component) == 1 && !K::complex) {
        // Long enough for the tables' setup and sweep to pay.
        if (n >= 1024) {
            ByteStatsRow<K>(p, n, mn, mx, scale, values, valueSums);
            return;
        }
    }
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The fast bins need a finite range mn <= mx whose scaled width stays below
    // 256 (as 255 / (mx - mn) does). Integer kinds keep the plain bins: their
    // lane groups are wider (a lane per byte of the vector) and the fast bins'
    // extra terms made them slower.
    const bool fast = std::is_floating_point_v<typename K::Component> && scale > 0.0 && std::fabs(mn) < kInf &&
                      std::fabs(mx) < kInf && mn <= mx && (mx - mn) * scale < 256.0;
    double vs = 0.0, vs2 = 0.0, ps = 0.0, ps2 = 0.0;
    for (int64_t start = 0; start < n; start += kBlock) {
        const int m = int(n - start < kBlock ? n - start : kBlock);
        const unsigned char* q = p + start * K::size;
        // The block's counts are added between its loads and the next block's,
        // long enough for the hardware prefetcher to lose the stream: ask for the
        // bytes 4 KB ahead.
        PrefetchAhead(q, m * K::size);
        if (fast)
            StatsBlock<K, true>(q, m, mn, mx, scale, bin, phBin, vs, vs2, ps, ps2);
        else
            StatsBlock<K, false>(q, m, mn, mx, scale, bin, phBin, vs, vs2, ps, ps2);
        values.Add(bin, m);
        if constexpr (K::complex)
            phases->Add(phBin, m);
    }
    valueSums = {vs, vs2};
    if constexpr (K::complex)
        *phaseSums = {ps, ps2};
}

#if SAMPLE_STATS_AVX512
// GCC 12 takes the intrinsics' undefined vectors for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Whether the processor runs StatsRowWide.
inline bool HasWideStats()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return has;
}

#define SAMPLE_WIDE __attribute__((target("avx512f,avx512dq"), always_inline)) inline

// PhaseOf of eight samples: the same operations in the same order.
SAMPLE_WIDE __m512d PhaseOfWide(__m512d re, __m512d im)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kPiO2 = 1.57079632679489661923;
    constexpr double kPiO4 = 7.85398163397448309616e-1;
    constexpr double kMoreBits = 6.123233995736765886130e-17;
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d ax = _mm512_abs_pd(re);
    const __m512d ay = _mm512_abs_pd(im);
    const __mmask8 swap = _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ);
    __m512d num = _mm512_mask_mov_pd(ay, swap, ax);
    __m512d den = _mm512_mask_mov_pd(ax, swap, ay);
    const __mmask8 bothInf = _mm512_cmp_pd_mask(num, _mm512_set1_pd(std::numeric_limits<double>::infinity()), _CMP_EQ_OQ);
    num = _mm512_mask_mov_pd(num, bothInf, one);
    den = _mm512_mask_mov_pd(den, bothInf, one);
    const __mmask8 upper = _mm512_cmp_pd_mask(num, _mm512_mul_pd(_mm512_set1_pd(0.66), den), _CMP_GT_OQ);
    const __m512d n2 = _mm512_mask_mov_pd(num, upper, _mm512_sub_pd(num, den));
    __m512d d2 = _mm512_mask_mov_pd(den, upper, _mm512_add_pd(num, den));
    d2 = _mm512_mask_mov_pd(d2, _mm512_cmp_pd_mask(d2, _mm512_setzero_pd(), _CMP_EQ_OQ), one);
    const __m512d x = _mm512_div_pd(n2, d2);
    const __m512d z = _mm512_mul_pd(x, x);
    __m512d pp = _mm512_mul_pd(_mm512_set1_pd(-8.750608600031904122785e-1), z);
    pp = _mm512_mul_pd(_mm512_sub_pd(pp, _mm512_set1_pd(1.615753718733365076637e1)), z);
    pp = _mm512_mul_pd(_mm512_sub_pd(pp, _mm512_set1_pd(7.500855792314704667340e1)), z);
    pp = _mm512_mul_pd(_mm512_sub_pd(pp, _mm512_set1_pd(1.228866684490136173410e2)), z);
    pp = _mm512_sub_pd(pp, _mm512_set1_pd(6.485021904942025371773e1));
    __m512d qq = _mm512_mul_pd(_mm512_add_pd(z, _mm512_set1_pd(2.485846490142306297962e1)), z);
    qq = _mm512_mul_pd(_mm512_add_pd(qq, _mm512_set1_pd(1.650270098316988542046e2)), z);
    qq = _mm512_mul_pd(_mm512_add_pd(qq, _mm512_set1_pd(4.328810604912902668951e2)), z);
    qq = _mm512_mul_pd(_mm512_add_pd(qq, _mm512_set1_pd(4.853903996359136964868e2)), z);
    qq = _mm512_add_pd(qq, _mm512_set1_pd(1.945506571482613964425e2));
    __m512d r = _mm512_add_pd(_mm512_mul_pd(x, _mm512_div_pd(_mm512_mul_pd(z, pp), qq)), x);
    const __m512d reduced = _mm512_add_pd(_mm512_set1_pd(kPiO4), _mm512_add_pd(r, _mm512_set1_pd(0.5 * kMoreBits)));
    r = _mm512_mask_mov_pd(r, upper, reduced);
    r = _mm512_mask_mov_pd(r, swap, _mm512_add_pd(_mm512_sub_pd(_mm512_set1_pd(kPiO2), r), _mm512_set1_pd(kMoreBits)));
    const __m512i sign = _mm512_set1_epi64(int64_t(1) << 63);
    const __mmask8 reNegative = _mm512_test_epi64_mask(_mm512_castpd_si512(re), sign);
    r = _mm512_mask_mov_pd(r, reNegative, _mm512_sub_pd(_mm512_set1_pd(kPi), r));
    const __mmask8 imNegative = _mm512_test_epi64_mask(_mm512_castpd_si512(im), sign);
    return _mm512_mask_mov_pd(r, imNegative, _mm512_sub_pd(_mm512_set1_pd(kPhaseMax), r));
}

// The fast bins of StatsBlock for eight values x, NaN lanes at kSkip.
SAMPLE_WIDE __m256i FastBinsWide(__m512d x, __m512d mn, __m512d mx, __m512d scale)
{
    // max gives its second operand on a tie or a NaN: x below mn is held to
    // mn, a NaN stays NaN. StatsBlock's hold to mx matters only to values at
    // or above mx, which take 255 here whatever they scale to; below mx the
    // scaled value lies in [0, 256) and truncates to its bin.
    __m512d b = _mm512_mul_pd(_mm512_sub_pd(_mm512_max_pd(mn, x), mn), scale);
    b = _mm512_mask_mov_pd(b, _mm512_cmp_pd_mask(x, mx, _CMP_GE_OQ), _mm512_set1_pd(255.0));
    // A NaN truncates to 0x80000000, which the unsigned minimum takes to kSkip.
    return _mm256_min_epu32(_mm512_cvttpd_epi32(b), _mm256_set1_epi32(Histogram::kSkip));
}

// The plain bins of StatsBlock (ValueBinValue) for eight values x, NaN lanes
// (not ok) at kSkip.
SAMPLE_WIDE __m256i PlainBinsWide(__m512d x, __mmask8 ok, __m512d mn, __m512d mx, __m512d scale, bool positive)
{
    // ClampBinValue: max and min give their second operand on a tie or a NaN.
    __m512d b = _mm512_mul_pd(_mm512_sub_pd(x, mn), scale);
    b = _mm512_min_pd(_mm512_max_pd(b, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    if (positive)
        b = _mm512_mask_mov_pd(b, _mm512_cmp_pd_mask(x, mx, _CMP_GE_OQ), _mm512_set1_pd(255.0));
    b = _mm512_mask_mov_pd(b, _knot_mask8(ok), _mm512_set1_pd(double(Histogram::kSkip)));
    return _mm512_cvttpd_epi32(b);
}

// Real and imaginary parts of eight complex samples of kind K at q as doubles.
template <class K>
SAMPLE_WIDE void LoadComplexWide(const unsigned char* q, __m512d& re, __m512d& im)
{
    using C = typename K::Component;
    if constexpr (std::is_same_v<C, float>) {
        const __m512i evenOdd = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        const __m512 f = _mm512_permutexvar_ps(evenOdd, _mm512_loadu_ps(q));
        re = _mm512_cvtps_pd(_mm512_castps512_ps256(f));
        im = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(f), 1)));
    } else {
        static_assert(std::is_same_v<C, int16_t>);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        re = _mm512_cvtepi32_pd(_mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16));
        im = _mm512_cvtepi32_pd(_mm256_srai_epi32(w, 16));
    }
}

// One group of StatsRowWide: the 8 x kVectors samples from g on at q, their bins
// into bin[k] (and phBin[k]), eight a vector, their values into the lanes.
template <class K, bool kFast, int kVectors>
SAMPLE_WIDE void StatsGroupWide(const unsigned char* q, int g, __m256i* bin, __m256i* phBin, __m512d* lane,
                                __m512d* lane2, __m512d* phLane, __m512d* phLane2, __m512d vmn, __m512d vmx,
                                __m512d vscale, bool positive)
{
    using C = typename K::Component;
    for (int k = 0; k < kVectors; ++k) {
        const int i = g + 8 * k;
        __m512d x;
        __mmask8 ok;
        if constexpr (K::complex) {
            __m512d re, im;
            LoadComplexWide<K>(q + i * K::size, re, im);
            x = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(re, re), _mm512_mul_pd(im, im)));
            ok = _mm512_cmp_pd_mask(x, x, _CMP_EQ_OQ);
            const __m512d a = PhaseOfWide(re, im);
            const __m512d t =
                _mm512_min_pd(_mm512_max_pd(_mm512_mul_pd(a, _mm512_set1_pd(kPhaseToBin)), _mm512_setzero_pd()),
                              _mm512_set1_pd(255.0));
            phLane[k] = _mm512_mask_add_pd(phLane[k], ok, phLane[k], a);
            phLane2[k] = _mm512_mask_add_pd(phLane2[k], ok, phLane2[k], _mm512_mul_pd(a, a));
            const __m512d pb = _mm512_mask_mov_pd(t, _knot_mask8(ok), _mm512_set1_pd(double(Histogram::kSkip)));
            phBin[k] = _mm512_cvttpd_epi32(pb);
        } else {
            static_assert(std::is_same_v<C, float>);
            x = _mm512_cvtps_pd(_mm256_loadu_ps(reinterpret_cast<const float*>(q + i * K::size)));
            ok = _mm512_cmp_pd_mask(x, x, _CMP_EQ_OQ);
        }
        // A skipped lane is left as it is rather than given + 0: the same bits,
        // as a lane started at +0 never holds -0.
        lane[k] = _mm512_mask_add_pd(lane[k], ok, lane[k], x);
        lane2[k] = _mm512_mask_add_pd(lane2[k], ok, lane2[k], _mm512_mul_pd(x, x));
        bin[k] = kFast ? FastBinsWide(x, vmn, vmx, vscale) : PlainBinsWide(x, ok, vmn, vmx, vscale, positive);
    }
}

// Stores two vectors of eight bins, lo then hi, at bin (64-byte aligned).
SAMPLE_WIDE void StoreBinPairWide(int32_t* bin, __m256i lo, __m256i hi)
{
    _mm512_store_si512(bin, _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1));
}

// Whether StatsRowWide takes rows of kind K: FLOAT32 and CFLOAT32 over a fast
// range (see StatsRowPlain), CSINT16 over any.
template <class K>
inline bool WideStatsRow(double mn, double mx, double scale)
{
    using C = typename K::Component;
    if constexpr (std::is_same_v<C, float>) {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        return scale > 0.0 && std::fabs(mn) < kInf && std::fabs(mx) < kInf && mn <= mx && (mx - mn) * scale < 256.0;
    } else {
        return std::is_same_v<C, int16_t> && K::complex;
    }
}

// StatsRowPlain of the rows WideStatsRow takes, eight samples to a vector. The
// sums are added exactly as the plain row's AVX2 version adds them: in each
// block of up to 256 samples, sample i goes into lane i % L of L lanes started
// at 0 (L = 8 for float components, 16 for 16-bit ones: the vector lanes of
// that version), the block's last m % L samples into lane 0 one after another,
// and the lanes are then added to the row's sums in lane order. Bins and
// phases are the plain row's, the same operations on the same doubles.
template <class K>
__attribute__((target("avx512f,avx512dq"))) void StatsRowWide(const unsigned char* p, int64_t n, double mn, double mx,
                                                             double scale, Histogram& values, Histogram* phases,
                                                             Sums& valueSums, Sums* phaseSums)
{
    using C = typename K::Component;
    constexpr bool kFast = std::is_floating_point_v<C>;
    constexpr int kVectors = sizeof(C) == 2 ? 2 : 1;  // eight lanes each
    constexpr int kLanes = 8 * kVectors;
    constexpr int kBlock = 256;
    // Two blocks' bins: those of the block before are counted while this one's
    // are computed, so that the counting's loads and stores run beside the
    // vector work.
    alignas(64) int32_t bins[2][kBlock];
    alignas(64) int32_t phBins[2][kBlock];
    int pending = 0;  // bins of the block before still to count
    const __m512d vmn = _mm512_set1_pd(mn);
    const __m512d vmx = _mm512_set1_pd(mx);
    const __m512d vscale = _mm512_set1_pd(scale);
    const bool positive = scale > 0.0;
    double vs = 0.0, vs2 = 0.0, ps = 0.0, ps2 = 0.0;
    for (int64_t start = 0; start < n; start += kBlock) {
        const int m = int(n - start < kBlock ? n - start : kBlock);
        const unsigned char* q = p + start * K::size;
        PrefetchAhead(q, m * K::size);
        __m512d lane[kVectors], lane2[kVectors], phLane[kVectors], phLane2[kVectors];
        for (int k = 0; k < kVectors; ++k)
            lane[k] = lane2[k] = phLane[k] = phLane2[k] = _mm512_setzero_pd();
        const int whole = m & ~(kLanes - 1);
        const int32_t* const before = bins[(start / kBlock + 1) & 1];
        const int32_t* const phBefore = phBins[(start / kBlock + 1) & 1];
        int32_t* const bin = bins[(start / kBlock) & 1];
        int32_t* const phBin = phBins[(start / kBlock) & 1];
        if (pending == kBlock && whole == kBlock) {
            // A whole block after a whole block, as nearly every one is: whole
            // groups of the block before counted beside this one's, two vectors
            // of bins (one group of 16-bit samples, two of floats) computed and
            // stored at a time, since the counting's stores leave few to spare.
            constexpr int kGroups = 2 / kVectors;
            for (int g = 0; g < kBlock; g += kGroups * kLanes) {
                values.AddGroup<kGroups * kLanes>(before + g);
                if constexpr (K::complex)
                    phases->AddGroup<kGroups * kLanes>(phBefore + g);
                __m256i b[2], pb[2];
                for (int h = 0; h < kGroups; ++h)
                    StatsGroupWide<K, kFast, kVectors>(q, g + h * kLanes, b + h * kVectors, pb + h * kVectors, lane,
                                                       lane2, phLane, phLane2, vmn, vmx, vscale, positive);
                StoreBinPairWide(bin + g, b[0], b[1]);
                if constexpr (K::complex)
                    StoreBinPairWide(phBin + g, pb[0], pb[1]);
            }
        } else {
            for (int g = 0; g < whole; g += kLanes) {
                if (g < pending) {
                    const int c = pending - g < kLanes ? pending - g : kLanes;
                    values.Add(before + g, c);
                    if constexpr (K::complex)
                        phases->Add(phBefore + g, c);
                }
                __m256i b[kVectors], pb[kVectors];
                StatsGroupWide<K, kFast, kVectors>(q, g, b, pb, lane, lane2, phLane, phLane2, vmn, vmx, vscale,
                                                   positive);
                for (int k = 0; k < kVectors; ++k) {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(bin + g + 8 * k), b[k]);
                    if constexpr (K::complex)
                        _mm256_store_si256(reinterpret_cast<__m256i*>(phBin + g + 8 * k), pb[k]);
                }
            }
        }
        alignas(64) double l[kLanes], l2[kLanes], pl[kLanes], pl2[kLanes];
        for (int k = 0; k < kVectors; ++k) {
            _mm512_store_pd(l + 8 * k, lane[k]);
            _mm512_store_pd(l2 + 8 * k, lane2[k]);
            _mm512_store_pd(pl + 8 * k, phLane[k]);
            _mm512_store_pd(pl2 + 8 * k, phLane2[k]);
        }
        for (int i = whole; i < m; ++i) {
            const StatsTerms t = StatsSample<K, kFast>(q, i, mn, mx, scale, bin, phBin);
            l[0] += t.value;
            l2[0] += t.value * t.value;
            if constexpr (K::complex) {
                pl[0] += t.phase;
                pl2[0] += t.phase * t.phase;
            }
        }
        for (int j = 0; j < kLanes; ++j) {
            vs += l[j];
            vs2 += l2[j];
            if constexpr (K::complex) {
                ps += pl[j];
                ps2 += pl2[j];
            }
        }
        if (whole < pending) {
            values.Add(before + whole, pending - whole);
            if constexpr (K::complex)
                phases->Add(phBefore + whole, pending - whole);
        }
        pending = m;
    }
    const int32_t* const last = bins[((n - 1) / kBlock) & 1];
    values.Add(last, pending);
    if constexpr (K::complex)
        phases->Add(phBins[((n - 1) / kBlock) & 1], pending);
    valueSums = {vs, vs2};
    if constexpr (K::complex)
        *phaseSums = {ps, ps2};
}
#undef SAMPLE_WIDE
#pragma GCC diagnostic pop
#endif

// Adds a row of n samples of kind K to the value histogram (ValueBin over mn, mx
// with scale, for complex kinds of the amplitude) and, for complex kinds, to the
// phase histogram; gives the row's sums (skipped samples count nowhere).
template <class K>
inline void StatsRow(const unsigned char* p, int64_t n, double mn, double mx, double scale, Histogram& values,
                     Histogram* phases, Sums& valueSums, Sums* phaseSums)
{
    // Sanitizer builds vectorise the plain row otherwise, adding its sums in
    // another order: there every row takes it, so that within one build the
    // sums do not depend on the range.
#if SAMPLE_STATS_AVX512 && !defined(__SANITIZE_ADDRESS__)
    if constexpr (std::is_same_v<typename K::Component, float> ||
                  (std::is_same_v<typename K::Component, int16_t> && K::complex)) {
        if (WideStatsRow<K>(mn, mx, scale) && HasWideStats()) {
            StatsRowWide<K>(p, n, mn, mx, scale, values, phases, valueSums, phaseSums);
            return;
        }
    }
#endif
    StatsRowPlain<K>(p, n, mn, mx, scale, values, phases, valueSums, phaseSums);
}

}  // namespace sample
