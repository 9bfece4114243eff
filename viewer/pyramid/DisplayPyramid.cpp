#include "pyramid/DisplayPyramid.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <type_traits>
#include <vector>

#include "files/MemoryMap.h"
#include "files/TempFiles.h"
#include "format/SampleConvert.h"
#include "jobs/MeterInfoBase.h"
#include "layer/DataTypes.h"
#include "layer/SampleStats.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "pyramid/PyramidFault.h"
#include "pyramid/PyramidLevel.h"
#include "util/MathHelpers.h"

namespace {

constexpr int kTile = kPyramidTile;
constexpr double kPhaseToDisplay = 40.58451048843335;  // 255 / 6.28318530717958

// Display value of a real or amplitude value already scaled to 0..255, or of a
// phase already multiplied out. The clamp comes first, in double, so that NaN
// and values far outside the range never reach an int conversion; inside the
// range the magic constant rounds half to even under round-to-nearest.
inline unsigned char ToDisplay(double x)
{
    x = x > 0.0 ? x : 0.0;
    x = x < 255.0 ? x : 255.0;
    return static_cast<unsigned char>(static_cast<int>((x + 6755399441055744.0) - 6755399441055744.0));
}

// ToDisplay((v - lo) * scale) of four values: the same operations in the same
// order (max and min return their second operand for NaN, as the clamp does),
// so every value is the scalar one.
__attribute__((target("avx2"))) inline __m128i FourToDisplay(const double* p, __m256d lo, __m256d scale)
{
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    __m256d x = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(p), lo), scale);
    x = _mm256_min_pd(_mm256_max_pd(x, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(x, magic), magic));
}

// Display values of the first values of v, sixteen at a time; answers how many.
__attribute__((target("avx2"))) int ScaleValuesAvx2(const double* v, unsigned char* dst, int n, double lo,
                                                    double scale)
{
    const __m256d l = _mm256_set1_pd(lo), s = _mm256_set1_pd(scale);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_packs_epi32(FourToDisplay(v + i, l, s), FourToDisplay(v + i + 4, l, s));
        const __m128i b = _mm_packs_epi32(FourToDisplay(v + i + 8, l, s), FourToDisplay(v + i + 12, l, s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
    return i;
}

// Display values of n values; one at a time where there is no AVX2, and for the
// last few.
void ScaleValues(const double* v, unsigned char* dst, int n, double lo, double scale)
{
    int i = HasAvx2() ? ScaleValuesAvx2(v, dst, n, lo, scale) : 0;
    for (; i < n; ++i)
        dst[i] = ToDisplay((v[i] - lo) * scale);
}

// Display values are counted into four partial tables, in turn
// (sample::CountBytesInFour).
using Parts = uint32_t[4][256];

// Adds the 65536 counts of value pairs (first | second << 8) to both values'
// bins of histogram.
void AddPairs(const uint32_t* pairs, uint32_t* histogram)
{
    uint32_t first[256] = {};
    for (int b = 0; b < 256; ++b) {
        const uint32_t* row = pairs + size_t(b) * 256;
        uint32_t second = 0;
        for (int a = 0; a < 256; ++a) {
            first[a] += row[a];
            second += row[a];
        }
        histogram[b] += second;
    }
    for (int a = 0; a < 256; ++a)
        histogram[a] += first[a];
}

// GCC 12 takes the intrinsics' undefined vectors for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// How a conversion counts the values of the row behind it: not at all, into
// the four tables, or two at a time into a table of pairs.
enum class Count { kNone, kParts, kPairs };

// Display values of the first FLOAT32 samples at src, sixteen at a time, in
// the operations and order of FourToDisplay; answers how many. As many values
// at behind are counted in the same loop: the conversion keeps the vector units
// busy and the counting the loads and stores, so each runs in the other's
// shadow. Pairs (first | second << 8) take half the increments. behind must be
// values stored a while before (another row), not the ones just made: those
// would still be in flight.
template <Count kCount>
__attribute__((target("avx512f"))) int FloatsToDisplayAvx512(const unsigned char* src, unsigned char* dst, int n,
                                                             double lo, double scale, const unsigned char* behind,
                                                             Parts& part, uint32_t* pairs)
{
    const __m512d l = _mm512_set1_pd(lo), s = _mm512_set1_pd(scale);
    const __m512d top = _mm512_set1_pd(255.0);
    // Rounding to nearest, ties to even, is what the magic constant gives in 0..255.
    const auto eight = [&](__m256 f) __attribute__((target("avx512f"))) {
        __m512d x = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(f), l), s);
        x = _mm512_min_pd(_mm512_max_pd(x, _mm512_setzero_pd()), top);
        return _mm512_cvt_roundpd_epi32(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 f = _mm512_loadu_ps(src + size_t(i) * 4);
        const __m256i a = eight(_mm512_castps512_ps256(f));
        const __m256i b = eight(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(f), 1)));
        // Every value is 0..255 here: the narrowing keeps it.
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm512_cvtepi32_epi8(both));
        if constexpr (kCount == Count::kPairs) {
            const unsigned char* p = behind + i;
            for (int k = 0; k < 16; k += 2)
                ++pairs[p[k] | p[k + 1] << 8];
        } else if constexpr (kCount == Count::kParts) {
            sample::CountBytesInFour(behind + i, 16, part);
        }
    }
    return i;
}
#pragma GCC diagnostic pop

// One row of n display values from samples of kind K. Complex kinds give the
// amplitude, or the phase when asPhase is set. n values at behind, if given,
// are counted on the way: into pairs (if given) where the kernel takes them,
// the rest into part.
template <class K>
void DisplayRow(const unsigned char* src, unsigned char* dst, int n, bool asPhase, double lo, double scale,
                const unsigned char* behind, Parts& part, uint32_t* pairs)
{
    using C = typename K::Component;
    constexpr size_t kSize = size_t(K::size);
    if constexpr (std::is_same_v<C, float> && !K::complex) {
        static const bool wide = __builtin_cpu_supports("avx512f");
        if (wide) {
            int done = 0;
            if (!behind)
                done = FloatsToDisplayAvx512<Count::kNone>(src, dst, n, lo, scale, behind, part, pairs);
            else if (pairs)
                done = FloatsToDisplayAvx512<Count::kPairs>(src, dst, n, lo, scale, behind, part, pairs);
            else
                done = FloatsToDisplayAvx512<Count::kParts>(src, dst, n, lo, scale, behind, part, pairs);
            src += size_t(done) * kSize;
            dst += done;
            n -= done;
            if (behind)
                behind += done;
        }
    }
    if (behind)
        sample::CountBytesInFour(behind, n, part);
    if constexpr (!K::complex) {
        // Widened a piece at a time into a block that stays in the cache.
        constexpr int kPiece = 256;
        double v[kPiece];
        for (int at = 0; at < n; at += kPiece) {
            const int m = std::min(kPiece, n - at);
            const unsigned char* p = src + size_t(at) * kSize;
            for (int i = 0; i < m; ++i)
                v[i] = double(sample::Load<C>(p + size_t(i) * kSize));
            ScaleValues(v, dst + at, m, lo, scale);
        }
    } else if (asPhase) {
        // Signed bytes are read as char, which has an Arg of its own.
        using P = std::conditional_t<std::is_same_v<C, int8_t>, char, C>;
        for (int i = 0; i < n; ++i) {
            const P re = sample::Load<P>(src + size_t(i) * kSize);
            const P im = sample::Load<P>(src + size_t(i) * kSize + sizeof(C));
            dst[i] = ToDisplay(Arg(re, im) * kPhaseToDisplay);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const double re = double(sample::Load<C>(src + size_t(i) * kSize));
            const double im = double(sample::Load<C>(src + size_t(i) * kSize + sizeof(C)));
            dst[i] = ToDisplay((Sqrt(re * re + im * im) - lo) * scale);
        }
    }
}

// (a[2i] + a[2i + 1] + b[2i] + b[2i + 1]) >> 2 of the first pairs of two rows,
// thirty-two at a time; answers how many.
__attribute__((target("avx2"))) int AveragePairsAvx2(const unsigned char* a, const unsigned char* b, unsigned char* o,
                                                     int pairs)
{
    const __m256i ones = _mm256_set1_epi8(1);
    const auto sums = [&](int at) __attribute__((target("avx2"))) {
        const __m256i top = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at)), ones);
        const __m256i bottom = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at)), ones);
        return _mm256_srli_epi16(_mm256_add_epi16(top, bottom), 2);
    };
    int i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i packed = _mm256_packus_epi16(sums(2 * i), sums(2 * i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

// 2 x 2 average of a child of w x h pixels at src into a quadrant whose rows
// are stride bytes apart.
void ReduceChild(const unsigned char* src, int w, int h, unsigned char* out, int stride)
{
    const bool avx2 = HasAvx2();
    const int pairsAcross = w / 2, pairsDown = h / 2;
    for (int j = 0; j < pairsDown; ++j) {
        const unsigned char* a = src + size_t(2 * j) * w;
        const unsigned char* b = a + w;
        unsigned char* o = out + size_t(j) * stride;
        for (int i = avx2 ? AveragePairsAvx2(a, b, o, pairsAcross) : 0; i < pairsAcross; ++i)
            o[i] = static_cast<unsigned char>((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1]) >> 2);
        if (w & 1)
            o[pairsAcross] = static_cast<unsigned char>((a[w - 1] + b[w - 1]) >> 1);
    }
    if (h & 1) {
        const unsigned char* a = src + size_t(h - 1) * w;
        unsigned char* o = out + size_t(pairsDown) * stride;
        for (int i = 0; i < pairsAcross; ++i)
            o[i] = static_cast<unsigned char>((a[2 * i] + a[2 * i + 1]) >> 1);
        if (w & 1)
            o[pairsAcross] = a[w - 1];
    }
}

// A build reads its input into and makes each tile row in buffers that every
// thread keeps (ThreadBuffer 0 and 1; a table of pairs follows the levels in 1).
// Not taken under the fault guard (they may be allocated).
constexpr int64_t kChunkBytes = 256 * 1024;  // samples read at a time, and any two tiles
constexpr int kGroupTiles = 32;              // tiles of a tile row written at a time
constexpr int64_t kPairs = 65536;            // pairs of values a thread counts
constexpr int kMaxBandLevels = 6;            // levels made from one band: kGroupTiles >> 5 is one tile

// Runs work(band, slot) for every band on the parallel loop, and then(band) on
// the calling thread for each band once it and all before it are done, in band
// order. slot (below threads) tells apart the bands running at one time. An exception of then (the meter's cancel)
// leaves with no band running.
template <class Work, class Then>
void RunBands(int bands, int threads, Work&& work, Then&& then)
{
    int64_t reported = 0;
    plat::ParallelFor(
        bands, 1, threads,
        [&](int64_t first, int64_t end, int slot) {
            for (int64_t b = first; b < end; ++b)
                work(int(b), slot);
        },
        [&](int64_t done) {
            for (; reported < done; ++reported)
                then(int(reported));
        });
}

}  // namespace

int PyramidLevelCount(int width, int height)
{
    if (width < 1 || height < 1)
        return 0;
    const int m = std::max(width, height);
    if (m < 257)
        return 1;
    return 1 + Round(std::log((double(m) + 255) / 256.0) / std::log(2.0));
}

int64_t GetViewerTempSize(int width, int height)
{
    const int levels = PyramidLevelCount(width, height);
    int64_t total = 0;
    for (int k = 0; k < levels; ++k) {
        const int64_t s = int64_t(1) << k;
        total += ((width + s - 1) / s) * ((height + s - 1) / s);
    }
    return total;
}

int64_t GetDisplayCacheSize(int width, int height)
{
    const int64_t levels = GetViewerTempSize(width, height);
    return levels ? kDisplayCacheLevelsOffset + levels : 0;
}

// ---- PyramidTile ---------------------------------------------------------

void PyramidTile::Set(unsigned char* tileData, int tileStep, int left, int top, int right, int bottom)
{
    x0 = left;
    y0 = top;
    x1 = right;
    y1 = bottom;
    step = tileStep;
    width = int((int64_t(x1) - x0 + step) / step);
    height = int((int64_t(y1) - y0 + step) / step);
    size = width * height;
    data = tileData;
}

void PyramidTile::ScaleRowsToDisplay(const PyramidTile* tiles, int count, int row, int rows, unsigned char* out,
                                     const unsigned char* src, ptrdiff_t stride, uint32_t* histogram, uint32_t* pairs,
                                     int type, int phase, double lo, double hi)
{
    if (count < 1 || rows < 1)
        return;
    const double scale = hi == lo ? 0.0 : 255.0 / (hi - lo);
    const bool asPhase = (phase & 1) != 0;
    Parts part = {};
    bool counted = false;

    const int savedMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // Row by row across the tiles, so the samples are read in address order.
    // Each row of a tile is counted while the one below it is made (it is still
    // in the cache then), the tiles' last row at the end.
    sample::Dispatch(type, [&](auto kind) {
        using K = decltype(kind);
        counted = histogram && !(K::complex && asPhase);
        const auto at = [&](const PyramidTile& t, int y) { return out + (t.data - tiles[0].data) + size_t(y) * t.width; };
        for (int y = row; y < row + rows; ++y, src += stride) {
            const bool behind = counted && y > 0;
            for (int c = 0; c < count; ++c) {
                const PyramidTile& t = tiles[c];
                unsigned char* dest = at(t, y);
                DisplayRow<K>(src + int64_t(t.x0 - tiles[0].x0) * K::size, dest, t.width, asPhase, lo, scale,
                              behind ? dest - t.width : nullptr, part, pairs);
            }
        }
        if (counted && row + rows == tiles[0].height)
            for (int c = 0; c < count; ++c)
                sample::CountBytesInFour(at(tiles[c], tiles[c].height - 1), tiles[c].width, part);
    });
    std::fesetround(savedMode);
    if (counted)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 4; ++k)
                histogram[v] += part[k][v];
}

// ---- PyramidLevel: building ----------------------------------------------

void PyramidLevel::Layout(unsigned char* data, int w, int h, int s)
{
    fullWidth = w;
    fullHeight = h;
    step = s;
    width = int((int64_t(w) + s - 1) / s);
    height = int((int64_t(h) + s - 1) / s);
    tilesAcross = (width + kTile - 1) / kTile;
    tilesDown = (height + kTile - 1) / kTile;
    tiles = std::make_unique<PyramidTile[]>(size_t(tilesAcross) * tilesDown);
    mapped = std::make_unique<std::atomic<unsigned char>[]>(size_t(tilesAcross) * tilesDown);
    const int64_t span = int64_t(kTile) * s;  // level-0 pixels a full tile covers
    unsigned char* p = data;
    for (int r = 0; r < tilesDown; ++r) {
        const int64_t top = span * r;
        const int64_t bottom = r == tilesDown - 1 ? h - 1 : top + span - 1;
        PyramidTile* row = &tiles[size_t(r) * tilesAcross];
        // A re-opened layer lays out every tile of every level: the full ones, all
        // but the last of a row, are copies of the first with their corners moved.
        for (int c = 0; c < tilesAcross; ++c) {
            const int64_t left = span * c;
            const int64_t right = c == tilesAcross - 1 ? w - 1 : left + span - 1;
            PyramidTile& t = row[c];
            if (c == 0 || c == tilesAcross - 1) {
                t.Set(p, s, int(left), int(top), int(right), int(bottom));
            } else {
                t = row[0];
                t.x0 = int(left);
                t.x1 = int(right);
                t.data = p;
            }
            p += t.size;
        }
    }
}

int PyramidLevel::BuildBands(PyramidLevel* level, int count, const void* samples, ptrdiff_t rowBytes, int type,
                             int phase, double lo, double hi, CMeterInfoBase* meter)
{
    const PyramidLevel& base = level[0];
    unsigned char* histogramBytes = base.tiles[0].data - kDisplayHistogramSize;
    const uint32_t zeros[256] = {};
    plat::WriteMapped(histogramBytes, zeros, kDisplayHistogramSize);

    // Each slot counts into its own table; they are summed at the end.
    const int threads = plat::ParallelThreadsFor(base.ByteSize());
    std::vector<uint32_t> counts(size_t(threads) * 256, 0);
    const auto* source = static_cast<const unsigned char*>(samples);
    const int sampleSize = GetDataTypeSize(type);
    // A type without a conversion leaves level 0 as it is.
    const bool known = sampleSize > 0 && sample::Dispatch(type, [](auto) {});

    // Work goes in units of a band of 2^(levels - 1) tile rows by a strip of
    // kGroupTiles tiles: level j's part of a unit is a strip of kGroupTiles >> j
    // tiles, and every tile of it has its children in the unit. Bands as tall
    // as leave two units a thread; the levels over the last one are made after.
    const int strips = (base.tilesAcross + kGroupTiles - 1) / kGroupTiles;
    int levels = std::min(count, kMaxBandLevels);
    const auto bandsOf = [&](int n) { return (base.tilesDown + (1 << (n - 1)) - 1) >> (n - 1); };
    while (levels > 1 && threads > 1 && int64_t(bandsOf(levels)) * strips < 2 * threads)
        --levels;
    const int bandRows = 1 << (levels - 1);
    int64_t offsets[kMaxBandLevels + 1] = {};
    for (int j = 0; j < levels; ++j)
        offsets[j + 1] = offsets[j] + int64_t(kGroupTiles >> j) * kTile * kTile;

    // Tiles of tile row q of level j in strip s, and how many.
    const auto stripOf = [&](int j, int q, int s) {
        return &level[j].tiles[size_t(q) * level[j].tilesAcross + size_t(s) * (kGroupTiles >> j)];
    };
    const auto widthOf = [&](int j, int s) {
        return std::min(kGroupTiles >> j, level[j].tilesAcross - s * (kGroupTiles >> j));
    };
    const auto bytesOf = [](const PyramidTile* t, int n) { return int64_t(t[n - 1].data - t[0].data) + t[n - 1].size; };

    // FLOAT32 values are counted in pairs, in a table each unit clears and adds
    // up: worth it from a full strip of tiles up.
    const bool pairUnits = type == FLOAT32 && __builtin_cpu_supports("avx512f") &&
                           int64_t(bandRows) * std::min(kGroupTiles, base.tilesAcross) >= kGroupTiles;
    auto work = [&](int unit, int slot) {
        const int band = unit / strips, strip = unit % strips;
        unsigned char* in = ThreadBuffer(0, kChunkBytes);
        const int64_t pairBytes = pairUnits ? kPairs * int64_t(sizeof(uint32_t)) : 0;
        unsigned char* buffer = ThreadBuffer(1, offsets[levels] + pairBytes);
        uint32_t* pairs = nullptr;
        if (pairUnits) {
            pairs = reinterpret_cast<uint32_t*>(buffer + offsets[levels]);  // the levels end on a tile
            std::fill_n(pairs, kPairs, 0u);
        }
        const int half = kTile / 2;
        for (int r = band * bandRows; r < std::min((band + 1) * bandRows, base.tilesDown); ++r) {
            // Tile row r of level 0.
            const PyramidTile* group = stripOf(0, r, strip);
            const int n = widthOf(0, strip);
            if (known) {
                const int64_t y0 = group[0].y0, rows = group[0].height, x0 = group[0].x0;
                const int64_t colBytes = (int64_t(group[n - 1].x1) + 1 - x0) * sampleSize;
                const int64_t chunk = std::clamp<int64_t>(kChunkBytes / colBytes, 1, rows);
                // The samples are a mapped file that another program may cut short: a band
                // that reads lost pages ends in a HardwareFault on whichever thread reads
                // it. The guarded part allocates nothing, so abandoning it loses nothing.
                plat::CallFaultGuarded([&] {
                    for (int64_t y = 0; y < rows; y += chunk) {
                        const int64_t m = std::min(chunk, rows - y);
                        const unsigned char* first = source + (y0 + y) * rowBytes + x0 * sampleSize;
                        // Rows that lie one after another are read in one call.
                        if (rowBytes == colBytes)
                            plat::ReadMapped(in, first, m * colBytes);
                        else
                            for (int64_t i = 0; i < m; ++i)
                                plat::ReadMapped(in + i * colBytes, first + i * rowBytes, colBytes);
                        PyramidTile::ScaleRowsToDisplay(group, n, int(y), int(m), buffer, in, colBytes,
                                                        &counts[size_t(slot) * 256], pairs, type, phase, lo, hi);
                    }
                });
            } else {
                plat::ReadMapped(buffer, group[0].data, bytesOf(group, n));
            }
            // Written, then averaged into its half of the row above, which goes on
            // up once both halves (or the last row's only one) are in.
            for (int j = 0, q = r;; ++j, q /= 2) {
                const PyramidTile* t = stripOf(j, q, strip);
                const int tn = widthOf(j, strip);
                if (j > 0 || known)
                    plat::WriteMapped(t[0].data, buffer + offsets[j], bytesOf(t, tn));
                if (j + 1 == levels)
                    break;
                const PyramidTile* parents = stripOf(j + 1, q / 2, strip);
                const int down = q & 1;
                for (int c = 0; c < widthOf(j + 1, strip); ++c) {
                    const PyramidTile& parent = parents[c];
                    unsigned char* dest =
                        buffer + offsets[j + 1] + (parent.data - parents[0].data) + size_t(down) * half * parent.width;
                    const PyramidTile& a = t[2 * c];
                    ReduceChild(buffer + offsets[j] + (a.data - t[0].data), a.width, a.height, dest, parent.width);
                    if (2 * c + 1 < tn) {
                        const PyramidTile& b = t[2 * c + 1];
                        ReduceChild(buffer + offsets[j] + (b.data - t[0].data), b.width, b.height, dest + half,
                                    parent.width);
                    }
                }
                if (!down && q + 1 < level[j].tilesDown)
                    break;
            }
        }
        if (pairs)
            AddPairs(pairs, &counts[size_t(slot) * 256]);
    };
    auto then = [&](int unit) {
        if (!meter)
            return;
        const int band = unit / strips, strip = unit % strips;
        for (int j = 0; j < levels; ++j) {
            const int rows = bandRows >> j, first = band * rows;
            const int tiles = (std::min(first + rows, level[j].tilesDown) - first) * widthOf(j, strip);
            for (int i = 0; i < tiles; ++i)
                meter->StepIt();
        }
    };
    RunBands(bandsOf(levels) * strips, threads, work, then);

    uint32_t histogram[256] = {};
    for (size_t slot = 0; slot < counts.size() / 256; ++slot)
        for (int v = 0; v < 256; ++v)
            histogram[v] += counts[slot * 256 + v];
    plat::WriteMapped(histogramBytes, histogram, sizeof histogram);
    return levels;
}

int PyramidLevel::BuildReduced(const PyramidLevel& previous, CMeterInfoBase* meter)
{
    auto work = [&](int r, int) {
        unsigned char* in = ThreadBuffer(0, std::max<int64_t>(kChunkBytes, 2 * kTile * kTile));
        unsigned char* out = ThreadBuffer(1, int64_t(kGroupTiles) * kTile * kTile);
        const int half = kTile / 2;
        for (int c0 = 0; c0 < tilesAcross; c0 += kGroupTiles) {
            const PyramidTile* group = &tiles[size_t(r) * tilesAcross + c0];
            const int count = std::min(kGroupTiles, tilesAcross - c0);
            for (int c = 0; c < count; ++c) {
                const PyramidTile& t = group[c];
                unsigned char* dest = out + (t.data - group[0].data);
                // The two children above and then the two below, each pair one read.
                for (int down = 0; down < 2; ++down) {
                    const int childRow = 2 * r + down, left = 2 * (c0 + c);
                    if (childRow >= previous.tilesDown)
                        break;
                    const PyramidTile& a = previous.Tile(childRow, left);
                    const bool hasRight = left + 1 < previous.tilesAcross;
                    const PyramidTile* b = hasRight ? &previous.Tile(childRow, left + 1) : nullptr;
                    plat::ReadMapped(in, a.data, a.size + (b ? b->size : 0));
                    unsigned char* quadrant = dest + size_t(down) * half * t.width;
                    ReduceChild(in, a.width, a.height, quadrant, t.width);
                    if (b)
                        ReduceChild(in + a.size, b->width, b->height, quadrant + half, t.width);
                }
            }
            const PyramidTile& last = group[count - 1];
            plat::WriteMapped(group[0].data, out, int64_t(last.data - group[0].data) + last.size);
        }
    };
    auto then = [&](int) {
        if (meter)
            for (int c = 0; c < tilesAcross; ++c)
                meter->StepIt();
    };
    RunBands(tilesDown, plat::ParallelThreadsFor(previous.ByteSize()), work, then);
    return 1;
}

// ---- CDisplayPyramid -----------------------------------------------------

CDisplayPyramid::CDisplayPyramid() = default;

CDisplayPyramid::~CDisplayPyramid()
{
    Free();
}

void CDisplayPyramid::Free()
{
    m_pLevels.reset();
    m_bReadFailureTold.store(false);
    m_nLargerSide = 0;
    m_nWidth = 0;
    m_nHeight = 0;
    m_pData = nullptr;
    m_nTotalSize = 0;
    m_nLevelCount = 0;
}

void CDisplayPyramid::Prepare(unsigned char* levels, int width, int height)
{
    try {
        m_nWidth = width;
        m_nHeight = height;
        m_nLargerSide = std::max(width, height);
        m_pData = levels;
        m_nLevelCount = PyramidLevelCount(width, height);
        m_pLevels = std::make_unique<PyramidLevel[]>(size_t(m_nLevelCount));
    } catch (const std::bad_alloc&) {
        Free();
        plat::ThrowMemoryException();
    }
}

int CDisplayPyramid::Build(unsigned char* levels, const void* samples, int width, int height, ptrdiff_t rowBytes,
                           int type, int phase, double lo, double hi, CMeterInfoBase* meter, unsigned char* cacheHeader)
{
    Free();
    const int sampleSize = GetDataTypeSize(type);
    if (!levels || width < 1 || height < 1 || (sampleSize && (!samples || rowBytes < int64_t(width) * sampleSize)))
        return 0;
    if (cacheHeader && cacheHeader + kDisplayCacheLevelsOffset != levels)
        return 0;

    // The cache is invalid (time 0) until its time is back, after everything
    // else is written. A cache can be built again, so nothing waits for the
    // disk: the page cache that every mapper shares holds the order.
    CTempInfoStruct header;
    if (cacheHeader) {
        header = CTempInfoStruct::Load(cacheHeader);
        CTempInfoStruct(header.m_flag, 0).Store(cacheHeader);
    }
    try {
        Prepare(levels, width, height);
        if (meter) {
            int64_t tiles = 0;
            for (int k = 0; k < m_nLevelCount; ++k) {
                const int64_t s = int64_t(1) << k;
                tiles += ((width + s - 1) / s + kTile - 1) / kTile * (((height + s - 1) / s + kTile - 1) / kTile);
            }
            meter->SetRange(0, double(tiles));
        }
        int64_t offset = 0;
        for (int k = 0; k < m_nLevelCount; ++k) {
            m_pLevels[k].Layout(levels + offset, width, height, 1 << k);
            offset += m_pLevels[k].ByteSize();
        }
        const int made =
            PyramidLevel::BuildBands(m_pLevels.get(), m_nLevelCount, samples, rowBytes, type, phase, lo, hi, meter);
        for (int k = made; k < m_nLevelCount; ++k)
            m_pLevels[k].BuildReduced(m_pLevels[k - 1], meter);
        m_nTotalSize = offset;
        if (cacheHeader)
            header.Store(cacheHeader);
    } catch (const std::bad_alloc&) {
        Free();
        plat::ThrowMemoryException();
    } catch (...) {
        Free();
        throw;
    }
    return 1;
}

int CDisplayPyramid::Attach(unsigned char* levels, int width, int height, int64_t length)
{
    Free();
    // A block cut short (a cache file truncated after it was validated, say)
    // would let regions read past the mapping.
    if (!levels || width < 1 || height < 1 || length < GetViewerTempSize(width, height))
        return 0;
    return GuardPyramidCall([&] {
        Prepare(levels, width, height);
        int64_t offset = 0;
        for (int k = 0; k < m_nLevelCount; ++k) {
            m_pLevels[k].Layout(levels + offset, width, height, 1 << k);
            offset += m_pLevels[k].ByteSize();
        }
        m_nTotalSize = offset;
        return 1;
    });
}

const PyramidLevel& CDisplayPyramid::Level(int k) const
{
    return m_pLevels[size_t(k)];
}

int CDisplayPyramid::ChooseLevel(double reduction) const
{
    int level = 0;
    double step = 1.0;
    while (step <= reduction && level < m_nLevelCount) {
        step *= 2;
        ++level;
    }
    return std::max(level - 1, 0);
}
