#include "layer/SampleTally.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "VarnokModule.h"
#include "format/SampleConvert.h"
#include "jobs/MeterInfoBase.h"
#include "layer/DataTypes.h"
#include "platform/files/MappedFile.h"
#include "platform/resources/StringTable.h"
#include "platform/threads/ParallelFor.h"
#include "util/MathHelpers.h"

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
    std::unique_ptr<std::uint32_t[]> table;  // one pass: Copies(m_values) tables of m_values counts
    // Two passes: the histograms of the rows read back, and their buffer.
    sample::Histogram values;
    sample::Histogram phases;
    std::unique_ptr<unsigned char[]> buffer;
};

namespace {

// Rows read back a band at a time: a band this size stays in the cache from its
// read to its counting.
constexpr std::int64_t kBandBytes = std::int64_t(256) << 10;
constexpr std::uintptr_t kLine = 64;
// The close's meter text while it computes statistics.
constexpr unsigned kStatisticsText = 5049;

}  // namespace

bool SampleTally::Supports(int type, int width)
{
    if (width < 1)
        return false;
    if (type == UINT8 || type == SINT8)
        return true;
    return (type == SINT16 && width <= kMaxExactWidthS16) || (type == UINT16 && width <= kMaxExactWidthU16);
}

bool SampleTally::SupportsTwoPasses(int type, int width)
{
    return width >= 1 && GetDataTypeSize(type) > 0 && !Supports(type, width);
}

SampleTally::SampleTally(int type, int width, int height, int slots)
    : m_type(type), m_width(width), m_height(height)
{
    // A table's or a histogram's counts are 32-bit: no value may be counted 2^32 times.
    m_twoPasses = SupportsTwoPasses(type, width);
    m_supported = (Supports(type, width) || m_twoPasses) && height >= 1 && slots >= 1 &&
                  std::int64_t(width) * height < (std::int64_t(1) << 32);
    if (!m_supported)
        return;
    m_slots.resize(std::size_t(slots));
    m_rowSums.resize(std::size_t(height));
    m_rowSeen.resize(std::size_t(height));
    if (m_twoPasses) {
        m_rowExtremes.resize(std::size_t(height));
        if (IsComplexType(type))
            m_phaseSums.resize(std::size_t(height));
    } else {
        m_values = type == UINT8 || type == SINT8 ? 256 : 65536;
    }
}

SampleTally::~SampleTally() = default;

void SampleTally::AddRow(int slot, std::int64_t row, const void* samples)
{
    if (!m_supported || slot < 0 || slot >= int(m_slots.size()) || row < 0 || row >= m_height)
        return;
    const auto* p = static_cast<const unsigned char*>(samples);
    if (m_twoPasses) {
        // A row after the read-back spoils the tally.
        if (!m_readBack)
            sample::Dispatch(m_type, [&](auto kind) {
                using E = sample::Extremes<decltype(kind)>;
                E e;
                e.Row(p, m_width);
                RowExtremes& x = m_rowExtremes[std::size_t(row)];
                x.lo = static_cast<double>(e.lo);
                x.hi = static_cast<double>(e.hi);
                if constexpr (E::kSignedZero) {
                    // Only a row whose extreme is a zero can give a zero extreme its sign.
                    typename E::Value zero{};
                    if ((e.lo == 0 || e.hi == 0) && E::FirstZero(p, m_width, zero)) {
                        x.hasZero = true;
                        x.zero = static_cast<double>(zero);
                    }
                }
            });
        std::uint8_t& seen = m_rowSeen[std::size_t(row)];
        seen = seen == 0 && !m_readBack ? 1 : 2;
        return;
    }
    std::unique_ptr<Slot>& s = m_slots[std::size_t(slot)];
    if (!s) {
        auto fresh = std::make_unique<Slot>();
        fresh->table = std::make_unique<std::uint32_t[]>(std::size_t(Copies(m_values)) * std::size_t(m_values));
        s = std::move(fresh);
    }
    ForTallied(m_type, [&](auto component) {
        using C = decltype(component);
        if constexpr (sizeof(C) == 1) {
#if TALLY_AVX2
            m_rowSums[std::size_t(row)] = HasAvx2() ? RowSums8Avx2<C>(p, m_width) : RowSums8<C>(p, m_width);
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

void SampleTally::ReadBack(void* const* rows, double storedMn, double storedMx, CMeterInfoBase* meter)
{
    const std::int64_t rowBytes = std::int64_t(m_width) * GetDataTypeSize(m_type);
    ReadBack(rows, storedMn, storedMx, meter, [&](std::int64_t first, std::int64_t n, int, unsigned char* to) {
        plat::ReadMapped(to, rows[first], n * rowBytes);
    });
}

void SampleTally::ReadBack(void* const* rows, double storedMn, double storedMx, CMeterInfoBase* meter, RowSource source)
{
    if (!m_supported || !m_twoPasses || m_readBack || m_finished || rows == nullptr ||
        !std::all_of(m_rowSeen.begin(), m_rowSeen.end(), [](std::uint8_t seen) { return seen == 1; }))
        return;
    double mn = 0.0, mx = 0.0;
    if (!Extremes(mn, mx)) {
        mn = storedMn;
        mx = storedMx;
    }
    const double scale = sample::HistogramScale(mn, mx);
    const bool complex = IsComplexType(m_type) != 0;
    const std::int64_t rowBytes = std::int64_t(m_width) * GetDataTypeSize(m_type);
    const std::int64_t bandRows = std::max<std::int64_t>(1, kBandBytes / rowBytes);
    const std::int64_t grain = std::max(bandRows, (std::int64_t(1) << 20) / rowBytes);
    const int threads = std::min(int(m_slots.size()), plat::ParallelThreadsFor(rowBytes * m_height));
    std::string oldText;
    double oldLo = 0.0, oldHi = 0.0;
    if (meter) {
        oldText = meter->GetText();
        meter->GetRange(&oldLo, &oldHi);
        meter->SetText(plat::LoadString(kStatisticsText, kVarnokModule).c_str());
        meter->SetRange(0.0, double(m_height));
    }
    std::int64_t stepped = 0;
    sample::Dispatch(m_type, [&](auto kind) {
        using K = decltype(kind);
        plat::ParallelFor(
            m_height, grain, threads,
            [&](std::int64_t begin, std::int64_t end, int slot) {
                std::unique_ptr<Slot>& s = m_slots[std::size_t(slot)];
                if (!s)
                    s = std::make_unique<Slot>();
                if (!s->buffer)
                    s->buffer =
                        std::make_unique_for_overwrite<unsigned char[]>(std::size_t(bandRows * rowBytes + 2 * kLine));
                // The buffer's first line boundary.
                const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s->buffer.get());
                unsigned char* const line = s->buffer.get() + (kLine - at % kLine) % kLine;
                const auto count = [&](const unsigned char* p, std::int64_t row) {
                    sample::StatsRow<K>(p, m_width, mn, mx, scale, s->values, complex ? &s->phases : nullptr,
                                        m_rowSums[std::size_t(row)],
                                        complex ? &m_phaseSums[std::size_t(row)] : nullptr);
                };
                for (std::int64_t b = begin; b < end; b += bandRows) {
                    const std::int64_t e = std::min(end, b + bandRows);
                    const auto* first = static_cast<const unsigned char*>(rows[b]);
                    const bool contiguous =
                        static_cast<const unsigned char*>(rows[e - 1]) == first + (e - 1 - b) * rowBytes;
                    // Each row sits at its offset within a cache line in the view, so that a
                    // loop that aligns itself takes the same lanes and adds in the same order.
                    for (std::int64_t r = b; r < e; r += contiguous ? e - b : 1) {
                        const std::int64_t n = contiguous ? e - b : 1;
                        unsigned char* to = line + reinterpret_cast<std::uintptr_t>(rows[r]) % kLine;
                        source(r, n, slot, to);
                        for (std::int64_t k = 0; k < n; ++k)
                            count(to + k * rowBytes, r + k);
                    }
                }
            },
            [&](std::int64_t done) {
                // A step a row, as the close's.
                for (; stepped < done; ++stepped)
                    if (meter)
                        meter->StepIt();
            });
    });
    if (meter) {
        meter->SetText(oldText.c_str());
        meter->SetRange(oldLo, oldHi);
    }
    m_rangeMn = mn;
    m_rangeMx = mx;
    m_readBack = true;
}

bool SampleTally::Finish()
{
    if (m_finished)
        return m_complete;
    m_finished = true;
    if (!m_supported)
        return false;
    m_complete = std::all_of(m_rowSeen.begin(), m_rowSeen.end(), [](std::uint8_t seen) { return seen == 1; });
    if (m_twoPasses) {
        m_complete = m_complete && m_readBack;
        m_valueBins.assign(256, 0);
        m_phaseBins.assign(256, 0);
        for (const auto& s : m_slots)
            if (s) {
                s->values.AddCounts(m_valueBins.data());
                s->phases.AddCounts(m_phaseBins.data());
                m_valueCount += s->values.Counted();
                m_phaseCount += s->phases.Counted();
            }
        m_slots.clear();
        return m_complete;
    }
    m_counts.assign(std::size_t(m_values), 0);
    for (const auto& s : m_slots)
        if (s)
            for (int k = 0; k < Copies(m_values); ++k)
                for (int v = 0; v < m_values; ++v)
                    m_counts[std::size_t(v)] += s->table[std::size_t(k) * std::size_t(m_values) + std::size_t(v)];
    m_slots.clear();
    return m_complete;
}

bool SampleTally::Extremes(double& mn, double& mx) const
{
    mn = mx = 0.0;
    bool any = false;
    if (m_twoPasses) {
        sample::Dispatch(m_type, [&](auto kind) {
            using E = sample::Extremes<decltype(kind)>;
            using Value = typename E::Value;
            // As the closing pass combines its pieces: in row order.
            E all;
            for (const RowExtremes& x : m_rowExtremes) {
                E e;
                e.lo = static_cast<Value>(x.lo);
                e.hi = static_cast<Value>(x.hi);
                all.Add(e);
            }
            if constexpr (E::kSignedZero) {
                // A zero extreme takes the first zero sample in row order: every row
                // that holds a zero then has it as an extreme and knows its first.
                const auto first = std::find_if(m_rowExtremes.begin(), m_rowExtremes.end(),
                                                [](const RowExtremes& x) { return x.hasZero; });
                if (first != m_rowExtremes.end()) {
                    if (all.lo == 0)
                        all.lo = static_cast<Value>(first->zero);
                    if (all.hi == 0)
                        all.hi = static_cast<Value>(first->zero);
                }
            }
            any = all.Result(mn, mx);
        });
        return any;
    }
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
    return any;
}

bool SampleTally::CountedOver(double mn, double mx) const
{
    if (!m_twoPasses)
        return true;
    return m_readBack && std::memcmp(&mn, &m_rangeMn, sizeof mn) == 0 && std::memcmp(&mx, &m_rangeMx, sizeof mx) == 0;
}

void SampleTally::Histogram(double mn, double mx, std::uint32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0u);
    if (m_twoPasses) {
        if (m_valueBins.size() == 256)
            std::copy(m_valueBins.begin(), m_valueBins.end(), counts);
        return;
    }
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
    std::int64_t n = m_valueCount;
    for (std::uint64_t c : m_counts)
        n += std::int64_t(c);
    sample::MeanStdDev(sample::RowOrderTotal(m_rowSums.data(), std::int64_t(m_rowSums.size())), n, mean, stdDev);
}

bool SampleTally::Phases(std::uint32_t counts[256], double& mean, double& stdDev) const
{
    std::fill(counts, counts + 256, 0u);
    mean = stdDev = 0.0;
    if (!m_twoPasses || !IsComplexType(m_type) || m_phaseBins.size() != 256)
        return false;
    std::copy(m_phaseBins.begin(), m_phaseBins.end(), counts);
    sample::MeanStdDev(sample::RowOrderTotal(m_phaseSums.data(), std::int64_t(m_phaseSums.size())), m_phaseCount,
                       mean, stdDev);
    return true;
}
