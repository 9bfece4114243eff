#include "layer/SampleTally.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "format/SampleConvert.h"
#include "layer/DataTypes.h"

namespace {

// Tables filled in turn: equal neighbours, common in real images, then do not
// wait for each other's increment. Four for 8-bit values (4 KB), two for 16-bit
// ones (512 KB already).
int Copies(int values)
{
    return values == 256 ? 4 : 2;
}

// A signed 16-bit square is at most 2^30, an unsigned one below 2^32: a row's sum
// of squares stays exact in a double (at most 2^53) up to these widths, and so
// does every partial sum of it, in whatever order the closing pass adds them.
constexpr int kMaxExactWidthS16 = 1 << 23;
constexpr int kMaxExactWidthU16 = 1 << 21;

template <class C>
using Index = std::make_unsigned_t<C>;

// A row's sums. Every term and every partial sum is an integer below 2^53, so
// they are exact in whatever order they are added: the same doubles as the
// closing pass's.
template <class C>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
sample::Sums RowSums(const unsigned char* p, std::int64_t n)
{
    double s = 0.0;
    double s2 = 0.0;
#pragma omp simd reduction(+ : s, s2)
    for (std::int64_t i = 0; i < n; ++i) {
        const double v = sample::Load<C>(p + i * std::int64_t(sizeof(C)));
        s += v;
        s2 += v * v;
    }
    return {s, s2};
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TALLY_AVX2 1
// RowSums8 with AVX2, sixteen samples a step widened to 16 bits: the sums by
// a multiply-add with ones, the squares by one with themselves, into 32-bit
// lanes that a block of 4096 samples cannot overflow (each lane takes 256
// pairs of squares: below 2^25); the blocks' totals in 64 bits. Exact integers, as
// RowSums8's.
template <class C>
__attribute__((target("avx2"))) sample::Sums RowSums8Avx2(const unsigned char* p, std::int64_t n)
{
    constexpr std::int64_t kBlock = 4096;
    const __m256i ones = _mm256_set1_epi16(1);
    std::int64_t s = 0;
    std::int64_t s2 = 0;
    std::int64_t i = 0;
    for (; i + 16 <= n;) {
        const std::int64_t end = std::min(n & ~std::int64_t(15), i + kBlock);
        __m256i sum = _mm256_setzero_si256();
        __m256i sum2 = _mm256_setzero_si256();
        for (; i < end; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m256i w = std::is_signed_v<C> ? _mm256_cvtepi8_epi16(b) : _mm256_cvtepu8_epi16(b);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(w, ones));
            sum2 = _mm256_add_epi32(sum2, _mm256_madd_epi16(w, w));
        }
        alignas(32) std::int32_t a[8], a2[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), sum);
        _mm256_store_si256(reinterpret_cast<__m256i*>(a2), sum2);
        for (int k = 0; k < 8; ++k) {
            s += a[k];
            s2 += a2[k];
        }
    }
    for (; i < n; ++i) {
        const std::int64_t v = static_cast<C>(p[i]);
        s += v;
        s2 += v * v;
    }
    return {double(s), double(s2)};
}
#endif

// 8-bit rows in integers: a block's sums fit 32 bits (4096 squares of at most
// 2^16 each), and the row's totals are the same exact integers.
template <class C>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
sample::Sums RowSums8(const unsigned char* p, std::int64_t n)
{
    constexpr std::int64_t kBlock = 4096;
    std::int64_t s = 0;
    std::int64_t s2 = 0;
    for (std::int64_t start = 0; start < n; start += kBlock) {
        const std::int64_t m = std::min(kBlock, n - start);
        std::int32_t bs = 0;
        std::int32_t bs2 = 0;
        for (std::int64_t i = 0; i < m; ++i) {
            const std::int32_t v = static_cast<C>(p[start + i]);
            bs += v;
            bs2 += v * v;
        }
        s += bs;
        s2 += bs2;
    }
    return {double(s), double(s2)};
}

template <class C>
void CountRow(const unsigned char* p, std::int64_t n, std::uint32_t* table, int values)
{
    if constexpr (sizeof(C) == 1) {
        // Eight values from one load, into the four tables in turn.
        std::uint32_t* const t[4] = {table, table + 256, table + 512, table + 768};
        std::int64_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            for (int k = 0; k < 8; ++k)
                ++t[k & 3][(v >> (8 * k)) & 0xFF];
        }
        for (; i < n; ++i)
            ++t[0][p[i]];
        return;
    }
    std::uint32_t* const t0 = table;
    std::uint32_t* const t1 = table + values;
    std::int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        ++t0[Index<C>(sample::Load<C>(p + i * std::int64_t(sizeof(C))))];
        ++t1[Index<C>(sample::Load<C>(p + (i + 1) * std::int64_t(sizeof(C))))];
    }
    for (; i < n; ++i)
        ++t0[Index<C>(sample::Load<C>(p + i * std::int64_t(sizeof(C))))];
}

// Calls f with a value of the component type of a tallied type code.
template <class F>
void ForTallied(int type, F&& f)
{
    switch (type) {
    case UINT8: f(std::uint8_t{}); break;
    case SINT8: f(std::int8_t{}); break;
    case UINT16: f(std::uint16_t{}); break;
    case SINT16: f(std::int16_t{}); break;
    default: break;
    }
}

}  // namespace

struct SampleTally::Slot {
    std::unique_ptr<std::uint32_t[]> table;  // Copies(m_values) tables of m_values counts
};

bool SampleTally::Supports(int type, int width)
{
    if (width < 1)
        return false;
    if (type == UINT8 || type == SINT8)
        return true;
    return (type == SINT16 && width <= kMaxExactWidthS16) || (type == UINT16 && width <= kMaxExactWidthU16);
}

SampleTally::SampleTally(int type, int width, int height, int slots)
    : m_type(type), m_width(width), m_height(height)
{
    // A table's counts are 32-bit: no value may be counted 2^32 times.
    m_supported = Supports(type, width) && height >= 1 && slots >= 1 &&
                  std::int64_t(width) * height < (std::int64_t(1) << 32);
    if (!m_supported)
        return;
    m_values = type == UINT8 || type == SINT8 ? 256 : 65536;
    m_slots.resize(std::size_t(slots));
    m_rowSums.resize(std::size_t(height));
    m_rowSeen.resize(std::size_t(height));
}

SampleTally::~SampleTally() = default;

void SampleTally::AddRow(int slot, std::int64_t row, const void* samples)
{
    if (!m_supported || slot < 0 || slot >= int(m_slots.size()) || row < 0 || row >= m_height)
        return;
    std::unique_ptr<Slot>& s = m_slots[std::size_t(slot)];
    if (!s) {
        auto fresh = std::make_unique<Slot>();
        fresh->table = std::make_unique<std::uint32_t[]>(std::size_t(Copies(m_values)) * std::size_t(m_values));
        s = std::move(fresh);
    }
    const auto* p = static_cast<const unsigned char*>(samples);
    ForTallied(m_type, [&](auto component) {
        using C = decltype(component);
        if constexpr (sizeof(C) == 1) {
#if TALLY_AVX2
            static const bool avx2 = __builtin_cpu_supports("avx2");
            m_rowSums[std::size_t(row)] = avx2 ? RowSums8Avx2<C>(p, m_width) : RowSums8<C>(p, m_width);
#else
            m_rowSums[std::size_t(row)] = RowSums8<C>(p, m_width);
#endif
        } else {
            m_rowSums[std::size_t(row)] = RowSums<C>(p, m_width);
        }
        CountRow<C>(p, m_width, s->table.get(), m_values);
    });
    // Distinct rows are distinct bytes: slots never share one.
    std::uint8_t& seen = m_rowSeen[std::size_t(row)];
    seen = seen == 0 ? 1 : 2;
}

bool SampleTally::Finish()
{
    if (m_finished)
        return m_complete;
    m_finished = true;
    if (!m_supported)
        return false;
    m_complete = std::all_of(m_rowSeen.begin(), m_rowSeen.end(), [](std::uint8_t seen) { return seen == 1; });
    m_counts.assign(std::size_t(m_values), 0);
    for (const auto& s : m_slots)
        if (s)
            for (int k = 0; k < Copies(m_values); ++k)
                for (int v = 0; v < m_values; ++v)
                    m_counts[std::size_t(v)] += s->table[std::size_t(k) * std::size_t(m_values) + std::size_t(v)];
    m_slots.clear();
    return m_complete;
}

void SampleTally::Extremes(double& mn, double& mx) const
{
    mn = mx = 0.0;
    bool any = false;
    ForTallied(m_type, [&](auto component) {
        using C = decltype(component);
        for (std::size_t i = 0; i < m_counts.size(); ++i) {
            if (m_counts[i] == 0)
                continue;
            const double v = static_cast<C>(Index<C>(i));
            mn = any ? std::min(mn, v) : v;
            mx = any ? std::max(mx, v) : v;
            any = true;
        }
    });
}

void SampleTally::Histogram(double mn, double mx, std::uint32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0u);
    const double scale = sample::HistogramScale(mn, mx);
    ForTallied(m_type, [&](auto component) {
        using C = decltype(component);
        for (std::size_t i = 0; i < m_counts.size(); ++i)
            if (m_counts[i] != 0) {
                const double v = static_cast<C>(Index<C>(i));
                counts[sample::ValueBin(v, mn, mx, scale)] += std::uint32_t(m_counts[i]);
            }
    });
}

void SampleTally::MeanStdDev(double& mean, double& stdDev) const
{
    std::int64_t n = 0;
    for (std::uint64_t c : m_counts)
        n += std::int64_t(c);
    sample::MeanStdDev(sample::RowOrderTotal(m_rowSums.data(), std::int64_t(m_rowSums.size())), n, mean, stdDev);
}
