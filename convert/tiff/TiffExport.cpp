/*
 * Writes a layer as a classic little-endian, uncompressed TIFF. Settings come from the registry,
 * then the whole header is built in memory: the IFD, an optional colour map and the strip tables.
 * The raster follows through a TiffSink. Colour 2 or 3 writes each sample as stored, tagged with
 * SampleFormat. Other colours scale each sample to one grey byte over the min–max window, or over
 * mean ± 2σ. FileSink appends at a running offset, so the header must be written before the
 * raster.
 */
#include "tiff/TiffExport.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "ConversionJobEnd.h"
#include "ExportRows.h"
#include "ExportStrings.h"
#include "LayerExport.h"
#include "PalitraTag.h"
#include "VarnokApp.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "format/SampleConvert.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "settings/SNRegKey.h"
#include "util/MathHelpers.h"

std::string TiffExportKey()
{
    return GetAppRegKey() + "\\Settings\\Export\\TIFF";
}

TiffExportJob ReadTiffExportSettings()
{
    // Both settings start as "0", so if the key cannot be opened, cut2Sigma is 0 and colour falls
    // through to 1.
    std::string cut = "0";
    std::string color = "0";
    CSNRegKey key;
    if (key.Open(HKEY_CURRENT_USER, TiffExportKey().c_str())) {
        key.GetStringValue(cut, "Cut2Sigma");
        key.GetStringValue(color, "Color");
    }
    TiffExportJob job;
    job.cut2Sigma = cut == "1" ? 1 : 0;
    // Any value but "2" or "3" (including "0" and "1") selects colour 1, the scaled one-byte grey
    // export.
    job.color = color == "2" ? 2 : color == "3" ? 3 : 1;
    return job;
}

// Strips hold at most 64000 bytes each. For example, width 1000 with 2-byte samples gives rowBytes
// 2000 and 32 rows per strip. Height 100 then makes 3 full strips plus one of 4 rows, so
// lastStripBytes is 8000.
TiffStripLayout ComputeTiffStrips(std::uint32_t width, std::uint32_t height, int bytesPerSample)
{
    TiffStripLayout l;
    // A non-positive sample size counts as one byte.
    l.rowBytes = std::uint64_t(width) * std::uint64_t(bytesPerSample > 0 ? bytesPerSample : 1);
    if (l.rowBytes == 0 || height == 0)
        return l;
    // A row longer than 64000 bytes cannot share a strip, so each row is its own strip.
    if (l.rowBytes > 64000) {
        l.rowsPerStrip = 1;
        l.strips = height;
        l.lastStripBytes = l.rowBytes;
        return l;
    }
    l.rowsPerStrip = std::uint32_t(64000 / l.rowBytes);
    l.strips = height / l.rowsPerStrip;
    const std::uint32_t rest = height % l.rowsPerStrip;
    if (rest != 0) {
        ++l.strips;
        l.lastStripBytes = std::uint64_t(rest) * l.rowBytes;
    } else {
        l.lastStripBytes = std::uint64_t(l.rowsPerStrip) * l.rowBytes;
    }
    return l;
}

namespace {

using exportrows::CopyRows;
using exportrows::RowReports;
using exportrows::RowsAreContiguous;
using exportrows::WriteFromRows;

// Least significant byte first, matching the "II" byte order written at the start of the header.
void Put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<unsigned char>(v & 0xff);
    b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

void Put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xffff);
    Put16(b, at + 2, v >> 16);
}

// SampleFormat of the samples a Color 2/3 export writes: 0 for unsigned (no entry),
// 2 signed, 3 float, 5 complex signed, 6 complex float; -1 without a TIFF form.
int SampleFormatOf(int type)
{
    switch (type) {
    case UINT8:
    case UINT16:
    case UINT32:
        return 0;
    case SINT8:
    case SINT16:
    case SINT32:
        return 2;
    case FLOAT32:
    case FLOAT64:
        return 3;
    case CSINT8:
    case CSINT16:
    case CSINT32:
        return 5;
    case CFLOAT32:
    case CFLOAT64:
        return 6;
    default:
        return -1;
    }
}

}  // namespace

// Layout: the 8-byte header, then the IFD at offset 8 (count, 12 bytes per entry, 4-byte next
// offset). After it come the 1536-byte colour map, then the byte-count and offset tables (4 bytes
// per strip each), then the rows. With 10 entries and no map, nextDir is 130 and the data starts
// at 134.
TiffHeaderResult BuildTiffExportHeader(int width, int height, int type, int color, const unsigned char* palette,
                                       TiffExportHeader& out)
{
    out = TiffExportHeader{};
    if (width <= 0 || height <= 0 || GetDataTypeSize(type) <= 0)
        return TiffHeaderResult::UnsupportedType;
    // Colour 1 always writes one byte per sample; only colours 2 and 3 keep the type's own sample
    // size.
    const bool own = color == 2 || color == 3;
    int bytes = 1;
    if (own) {
        out.sampleFormat = SampleFormatOf(type);
        if (out.sampleFormat < 0) {
            out = TiffExportHeader{};
            return TiffHeaderResult::UnsupportedType;
        }
        bytes = GetDataTypeSize(type);
    }
    out.bitsPerSample = 8 * bytes;
    // The map depends only on a UINT8 layer with a palette, whatever the colour setting.
    out.colorMap = type == UINT8 && palette != nullptr;
    const TiffStripLayout l = ComputeTiffStrips(std::uint32_t(width), std::uint32_t(height), bytes);
    out.layout = l;

    const int entries = 10 + (out.colorMap ? 1 : 0) + (out.sampleFormat ? 1 : 0);
    const std::uint32_t nextDir = 10 + 12 * std::uint32_t(entries);
    const std::uint32_t mapAt = nextDir + 4;
    const std::uint32_t dataStart = mapAt + (out.colorMap ? 1536 : 0);
    // With one strip, its offset and byte count fit in the IFD entries themselves, so no tables
    // are written.
    const std::uint64_t tables = l.strips > 1 ? 8ull * l.strips : 0;
    const std::uint64_t total = dataStart + tables + l.rowBytes * std::uint64_t(height);
    // Classic TIFF offsets are 32-bit, so a file whose end passes 4 GiB cannot be addressed.
    if (total > 0xffffffffull) {
        out = TiffExportHeader{};
        return TiffHeaderResult::TooLarge;
    }
    const std::uint32_t rowsAt = dataStart + std::uint32_t(tables);

    std::vector<unsigned char>& b = out.bytes;
    // The buffer runs exactly up to the first raster byte, so raster written straight after it
    // lands at rowsAt. Its zero fill also pads short values.
    b.assign(rowsAt, 0);
    b[0] = 'I';
    b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, 8);
    Put16(b, 8, std::uint32_t(entries));
    std::size_t at = 10;
    auto entry = [&](std::uint32_t tag, std::uint32_t ftype, std::uint32_t count, std::uint32_t value) {
        Put16(b, at, tag);
        Put16(b, at + 2, ftype);
        Put32(b, at + 4, count);
        // A single SHORT sits in the first two bytes of the 4-byte value field; the other two stay
        // zero.
        if (ftype == 3 && count == 1)
            Put16(b, at + 8, value);
        else
            Put32(b, at + 8, value);
        at += 12;
    };
    const bool many = l.strips > 1;
    entry(256, 4, 1, std::uint32_t(width));
    entry(257, 4, 1, std::uint32_t(height));
    entry(258, 3, 1, std::uint32_t(out.bitsPerSample));
    entry(259, 3, 1, 1);
    // PhotometricInterpretation 3 is palette colour; 1 is BlackIsZero grey.
    entry(262, 3, 1, out.colorMap ? 3 : 1);
    // With many strips this points at the offsets table, which follows the byte-count table. With
    // one strip it is the raster itself, since rowsAt equals dataStart then.
    entry(273, 4, l.strips, many ? dataStart + 4 * l.strips : dataStart);
    entry(277, 3, 1, 1);
    entry(278, 3, 1, l.rowsPerStrip);
    entry(279, 4, l.strips, many ? dataStart : std::uint32_t(l.lastStripBytes));
    entry(284, 3, 1, 1);
    if (out.colorMap)
        entry(320, 3, 768, mapAt);
    if (out.sampleFormat)
        entry(339, 3, 1, std::uint32_t(out.sampleFormat));
    // A zero next-IFD offset ends the directory chain.
    Put32(b, nextDir, 0);
    if (out.colorMap) {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                Put16(b, mapAt + 2 * (256 * c + i), std::uint32_t(palette[3 * i + c]) * 257u);
    }
    if (many) {
        const std::uint64_t full = std::uint64_t(l.rowsPerStrip) * l.rowBytes;
        for (std::uint32_t i = 0; i < l.strips; ++i) {
            const bool last = i + 1 == l.strips;
            Put32(b, dataStart + 4 * i, std::uint32_t(last ? l.lastStripBytes : full));
            // Strips lie back to back from rowsAt. The 4 GiB check above keeps each offset within
            // 32 bits.
            Put32(b, dataStart + 4 * (l.strips + i), std::uint32_t(rowsAt + i * full));
        }
    }
    return TiffHeaderResult::Built;
}

// The cut narrows the window to mean ± 2σ but never beyond min and max. For example, min 0, max
// 100, mean 50, σ 10 gives 30..70.
void TiffScaleWindow(double min, double max, double mean, double stdDev, bool cut, double* low, double* high)
{
    *low = min;
    *high = max;
    if (!cut)
        return;
    const double lo = mean - 2.0 * stdDev;
    const double hi = mean + 2.0 * stdDev;
    *low = lo > min ? lo : min;
    *high = hi >= max ? max : hi;
}

namespace {

// The constants of one scaling window.
struct ByteScale {
    double low, high, lo, width, half;
    bool cut, flat;
};

ByteScale MakeByteScale(double low, double high, bool cut)
{
    // A window wider than a double holds is scaled in halves.
    const bool halves = !std::isfinite(high - low);
    const double lo = halves ? low * 0.5 : low;
    const double width = halves ? high * 0.5 - low * 0.5 : high - low;
    // A zero, negative or NaN width marks the window flat. Width becomes 1 only to keep the
    // division harmless; flat bytes become 0 below.
    const bool flat = !(width > 0.0) || !std::isfinite(width);
    return {low, high, lo, flat ? 1.0 : width, halves ? 0.5 : 1.0, cut, flat};
}

// Adding and taking away 2^52 rounds a value in [0, 255] to the nearest
// integer, ties to even, as nearbyint does.
constexpr double kRound = 4503599627370496.0;

// (v - low) / (high - low) x 255 in that order: a product with 255 / (high - low)
// rounds differently.
inline unsigned char ScaleOne(double v, const ByteScale& c)
{
    // Example: window 0..10 and v = 5 give 127.5, which rounds to even, 128.
    double s = (v * c.half - c.lo) / c.width * 255.0;
    // A NaN fails both comparisons, so it leaves the clamps as 0.
    s = s > 255.0 ? 255.0 : s;
    s = s > 0.0 ? s : 0.0;
    const double r = (s + kRound) - kRound;
    const bool top = c.cut && v > c.high;
    const bool zero = c.flat || !(v >= c.low);  // below the window, or not comparable
    // Above-window wins over flat and below-window, so with the cut, values over high are 255 even
    // in a flat window.
    const double b = top ? 255.0 : (zero ? 0.0 : r);
    return static_cast<unsigned char>(static_cast<int>(b));
}

// ScaleOne of four values: the same operations in the same order (min and max
// give their second operand for NaN, as the comparisons above do), so every
// byte is the scalar one.
__attribute__((target("avx2"))) inline __m128i FourScaled(__m256d v, const ByteScale& c)
{
    const __m256d round = _mm256_set1_pd(kRound);
    __m256d s = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(v, _mm256_set1_pd(c.half)), _mm256_set1_pd(c.lo)),
                              _mm256_set1_pd(c.width));
    s = _mm256_mul_pd(s, _mm256_set1_pd(255.0));
    s = _mm256_min_pd(_mm256_set1_pd(255.0), s);
    s = _mm256_max_pd(s, _mm256_setzero_pd());
    __m256d b = _mm256_sub_pd(_mm256_add_pd(s, round), round);
    // _CMP_NGE_UQ is true for v < low or NaN, the same as !(v >= low). A flat window sets every
    // lane.
    const __m256d zero = c.flat ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1))
                                : _mm256_cmp_pd(v, _mm256_set1_pd(c.low), _CMP_NGE_UQ);
    b = _mm256_blendv_pd(b, _mm256_setzero_pd(), zero);
    // Blended after the zero mask, so it wins as in ScaleOne.
    if (c.cut)
        b = _mm256_blendv_pd(b, _mm256_set1_pd(255.0), _mm256_cmp_pd(v, _mm256_set1_pd(c.high), _CMP_GT_OQ));
    // Every lane is already a whole number in [0, 255], so truncation loses nothing.
    return _mm256_cvttpd_epi32(b);
}

template <class T>
__attribute__((target("avx2"))) inline __m256d FourValues(const T* p)
{
    if constexpr (std::is_same_v<T, float>)
        return _mm256_cvtps_pd(_mm_loadu_ps(p));
    else
        return _mm256_loadu_pd(p);
}

// The bytes of the first values of v, sixteen at a time; answers how many.
template <class T>
__attribute__((target("avx2"))) std::int64_t ScaleAvx2(const T* v, unsigned char* bytes, std::int64_t n,
                                                       const ByteScale& c)
{
    std::int64_t i = 0;
    // Only whole groups of 16 are done here; the caller finishes the remainder with ScaleOne.
    for (; i + 16 <= n; i += 16) {
        // The next page is asked for well before it is needed: the samples come
        // from a mapping of small pages, where the hardware stops at each edge.
        _mm_prefetch(reinterpret_cast<const char*>(v + i) + 4096, _MM_HINT_T0);
        // The signed then unsigned saturating packs leave values in [0, 255] unchanged and narrow
        // them to bytes.
        const __m128i a = _mm_packs_epi32(FourScaled(FourValues(v + i), c), FourScaled(FourValues(v + i + 4), c));
        const __m128i b =
            _mm_packs_epi32(FourScaled(FourValues(v + i + 8), c), FourScaled(FourValues(v + i + 12), c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(a, b));
    }
    return i;
}

// ScaleRowToBytes of n FLOAT32 samples, read where they lie (aligned or not).
void ScaleFloatsToBytes(const unsigned char* samples, unsigned char* bytes, std::int64_t n, double low, double high,
                        bool cut)
{
    const ByteScale c = MakeByteScale(low, high, cut);
    std::int64_t i = 0;
    // Unaligned samples take the scalar loop for the whole row; memcpy reads each float where it
    // lies.
    if (HasAvx2() && reinterpret_cast<std::uintptr_t>(samples) % alignof(float) == 0)
        i = ScaleAvx2(reinterpret_cast<const float*>(samples), bytes, n, c);
    for (; i < n; ++i) {
        float f;
        std::memcpy(&f, samples + 4 * i, 4);
        bytes[i] = ScaleOne(double(f), c);
    }
}

}  // namespace

// Values are scaled by AVX2 when available; the tail, or everything without AVX2, goes through
// ScaleOne, which gives the same bytes.
void ScaleRowToBytes(const double* values, unsigned char* bytes, std::int64_t n, double low, double high, bool cut)
{
    const ByteScale c = MakeByteScale(low, high, cut);
    std::int64_t i = HasAvx2() ? ScaleAvx2(values, bytes, n, c) : 0;
    for (; i < n; ++i)
        bytes[i] = ScaleOne(values[i], c);
}

namespace {

// The palette's 768 colour bytes when the layer carries a whole palette tag.
bool ReadPalette(CRDPLayer& layer, PalitraTag& palette)
{
    // The struct is reset before the read, so a short or missing tag reports false.
    palette = PalitraTag{};
    palette.length = 0;
    if (layer.GetTag(kPalitraTagNumber, kPalitraTagSize, &palette) == nullptr)
        return false;
    return palette.length >= kPalitraTagSize;
}

std::string TextOf(unsigned id, const std::string& reason)
{
    std::string text = LoadExportString(id);
    if (!reason.empty())
        text += " " + reason;
    return text;
}

}  // namespace

std::string TiffHeaderRefusalText(TiffHeaderResult result, int type, const std::string& outputFile)
{
    // Too large names the output file; any other refusal names the data type in parentheses.
    if (result == TiffHeaderResult::TooLarge)
        return TextOf(IDS_EXP_CREATE_FAILED,
                      outputFile + "\nA classic TIFF file cannot hold more than 4 GiB, and this image needs more.");
    // Appended, not prefixed: g++ 12 takes "(" + string for an overlapping copy (-Wrestrict).
    return TextOf(IDS_EXP_UNSUPPORTED, std::string("(").append(GetDataTypeName(type, 0)) + ")");
}

namespace {


// m_written is the running file offset. Fill and WriteFrom hand it to the ReplacingFile as their
// start, while Write appends through the plain file and then lets WriteBehind flush up to it.
class FileSink final : public TiffSink {
public:
    explicit FileSink(plat::ReplacingFile& f) : m_target(f), m_file(f.Out()) {}
    void Fill(std::int64_t length, int threads, Filler fill, Progress progress) override
    {
        m_target.Fill(m_written, length, threads, fill, progress);
        m_written += length;
    }
    void WriteFrom(const void* data, std::int64_t length, int threads, Progress progress) override
    {
        m_target.WriteFrom(m_written, data, length, threads, progress);
        m_written += length;
    }
    void Write(const void* data, std::size_t n) override
    {
        const auto* p = static_cast<const unsigned char*>(data);
        while (n > 0) {
            // Large writes go in pieces of at most 2^30 bytes so each count fits the unsigned
            // length passed on.
            const unsigned part = unsigned(std::min<std::size_t>(n, 1u << 30));
            m_file.Write(p, part);
            p += part;
            n -= part;
            m_written += part;
        }
        m_target.WriteBehind(m_written);
    }

private:
    plat::ReplacingFile& m_target;
    plat::File& m_file;
    std::int64_t m_written = 0;
};

}  // namespace

// The threads count is ignored and one buffer of at most 256 KiB is reused. For 600 KiB, the
// pieces are 256, 256 and 88 KiB, with progress given as the end of each.
void TiffSink::Fill(std::int64_t length, int threads, Filler fill, Progress progress)
{
    (void)threads;
    constexpr std::int64_t kPiece = std::int64_t(256) << 10;
    std::vector<unsigned char> buf(std::size_t(std::min(length, kPiece)));
    for (std::int64_t b = 0; b < length; b += kPiece) {
        const std::int64_t e = std::min(length, b + kPiece);
        fill(b, e, buf.data());
        Write(buf.data(), std::size_t(e - b));
        progress(e);
    }
}

void TiffSink::WriteFrom(const void* data, std::int64_t length, int threads, Progress progress)
{
    Fill(
        length, threads,
        [&](std::int64_t b, std::int64_t e, unsigned char* to) {
            // The source is a mapping, so it is read with ReadMapped rather than a plain copy.
            plat::ReadMapped(to, static_cast<const unsigned char*>(data) + b, e - b);
        },
        progress);
}

int WriteTIFFFile(CRDPLayer* layer, TiffSink& out, CMeterInfoBase* meter, std::string* error,
                  const TiffExportJob& job)
{
    std::string scratch;
    // With no error string, messages go to a local and are dropped; the result is still -1 on
    // refusal.
    std::string& text = error ? *error : scratch;
    text.clear();
    if (meter) {
        // A short 0–50 range with steps of 10 covers preparing and the header; the raster then
        // reports against the row count.
        meter->SetRange(0, 50);
        meter->SetStep(10);
        meter->SetPos(0);
        meter->SetText((LoadExportString(IDS_EXP_PREPARING) + "...").c_str());
    }
    const int type = layer->Type();
    PalitraTag palette;
    const bool hasPalette = type == UINT8 && ReadPalette(*layer, palette);
    TiffExportHeader header;
    const TiffHeaderResult built = BuildTiffExportHeader(layer->Width(), layer->Height(), type, job.color,
                                                         hasPalette ? &palette.entries[0][0] : nullptr, header);
    if (built != TiffHeaderResult::Built) {
        text = TiffHeaderRefusalText(built, type, job.outputFile);
        return -1;
    }
    if (meter) {
        meter->StepIt();
        meter->SetText((LoadExportString(IDS_EXP_WRITING_PARAMS) + "...").c_str());
    }
    // The header goes first; the sink's offset then places the raster at rowsAt.
    out.Write(header.bytes.data(), header.bytes.size());
    if (meter) {
        meter->StepIt();
        meter->SetRange(0, layer->Height());
        meter->SetPos(0);
        meter->SetText((LoadExportString(IDS_EXP_WRITING_RASTER) + "...").c_str());
    }
    const int width = layer->Width();
    const int height = layer->Height();
    void* const* rows = layer->Rows();
    if (job.color == 2 || job.color == 3) {
        const std::int64_t rowBytes = std::int64_t(header.layout.rowBytes);
        const std::int64_t total = rowBytes * height;
        RowReports progress(meter, rowBytes, height);
        // Rows laid end to end in one block are written from it directly and in parallel.
        // Scattered rows are copied piece by piece into the sink's buffer.
        if (RowsAreContiguous(rows, height, rowBytes))
            WriteFromRows(rows[0], total, [&] { out.WriteFrom(rows[0], total, plat::ParallelThreadsFor(total), progress); });
        else
            out.Fill(
                total, 1,
                [&](std::int64_t b, std::int64_t e, unsigned char* to) { CopyRows(rows, rowBytes, b, e, to); },
                progress);
    } else {
        double low = 0, high = 0;
        TiffScaleWindow(layer->Min(), layer->Max(), layer->Mean(), layer->StdDev(), job.cut2Sigma != 0, &low,
                        &high);
        const bool cut = job.cut2Sigma != 0;
        const std::int64_t total = std::int64_t(width) * height;
        RowReports progress(meter, width, height);
        // Bytes [b, e) of the grey rows laid end to end. The samples are read
        // through the layer's file a block at a time into memory of the thread's
        // own that stays in the cache (no page of the layer's view is touched),
        // then widened into values (FLOAT32 samples scaled directly).
        const int sampleBytes = GetDataTypeSize(type);
        out.Fill(
            total, plat::ParallelThreadsFor(total * 4),
            [&](std::int64_t b, std::int64_t e, unsigned char* to) {
                // The 512 doubles (4 KiB) and the 64 KiB sample buffer live on each thread's
                // stack.
                constexpr std::int64_t kBlock = 512;
                constexpr std::int64_t kRead = std::int64_t(64) << 10;
                alignas(64) unsigned char samples[kRead];
                double values[kBlock];
                const std::int64_t most = kRead / sampleBytes;
                while (b < e) {
                    // With one output byte per pixel, the byte index is the pixel index. For
                    // example, width 1000, b 1500, e 5000 gives y 1, x 500 and n 500, stopping at
                    // the row's end.
                    const int y = int(b / width);
                    const std::int64_t x = b % width;
                    const std::int64_t n = std::min({e - b, width - x, most});
                    plat::ReadMapped(samples, static_cast<const unsigned char*>(rows[y]) + x * sampleBytes,
                                     n * sampleBytes);
                    if (type == FLOAT32) {
                        // FLOAT32 skips the widening to doubles and is scaled straight from the
                        // sample buffer.
                        ScaleFloatsToBytes(samples, to, n, low, high, cut);
                    } else {
                        for (std::int64_t i = 0; i < n; i += kBlock) {
                            const std::int64_t m = std::min(kBlock, n - i);
                            sample::RowToDouble(type, samples + i * sampleBytes, values, m, 1);
                            ScaleRowToBytes(values, to + i, m, low, high, cut);
                        }
                    }
                    to += n;
                    b += n;
                }
            },
            progress);
    }
    if (meter)
        meter->SetPos(0);
    return 0;
}

int RunTiffExport(const TiffExportJob& job, CMeterInfoBase* meter, std::string* error)
{
    const auto write = [&](CRDPLayer& layer, ConversionJob& files, std::string& failure) {
        FileSink sink(files.Output(0));
        // Output 0 is the TIFF file; success is a return of 0 from the writer.
        return WriteTIFFFile(&layer, sink, meter, &failure, job) == 0;
    };
    return RunLayerExport(job.inputFile, job.outputFile, {job.outputFile}, meter, meter, write, error);
}

ConversionEnd TiffExportEnd(TiffExportJob& job, CMeterInfo* meter)
{
    // Nothing written: the window closes rather than reporting completion.
    return EntryEnd([&](std::string* failure) { return RunTiffExport(job, meter, failure); }, {},
                    LoadExportString(IDS_EXP_TIFF_TITLE));
}

int ExportTIFF(const char* output, const char* input)
{
    // Registry settings come first; a null input or output path becomes an empty string.
    auto job = std::make_unique<TiffExportJob>(ReadTiffExportSettings());
    job->inputFile = input ? input : "";
    job->outputFile = output ? output : "";
    char title[8192];
    // snprintf cuts the title at the buffer's size rather than overflowing it.
    std::snprintf(title, sizeof title, ": %s->%s", job->inputFile.c_str(), job->outputFile.c_str());
    // An export offers nothing to view: no View.
    LaunchConverter(LoadExportString(IDS_EXP_TIFF_TITLE) + title, TiffExportWorker, std::move(job));
    return 0;
}
