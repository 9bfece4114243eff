// The TIFF and raw exports: strip layouts and headers as tables, the grey scaling,
// the settings, files read back by tiffinfo, tiffdump, tiffcp, GDAL, ImageMagick,
// numpy and iconv, cancels at every progress report, and the options sheet.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TextsVisible.h"
#include "platform/dialogs/Dialog.h"
#include "ExportOptionsSheet.h"
#include "FakeMeter.h"
#include "GccFalseWarning.h"
#include "ImpExpDispatch.h"
#include "ImportExportDlg.h"
#include "platform/dialogs/MessageBox.h"
#include "PumpUntil.h"
#include "jobs/MeterDialog.h"
#include "PalitraTag.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "TiffFixture.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "platform/threads/ParallelFor.h"
#include "raw/RawExport.h"
#include "settings/SNRegKey.h"
#include "tiff/TiffExport.h"

namespace {

// Why a file that is no layer file cannot be exported.
constexpr char kNotALayer[] = "Not a raster layer file, or its layer records are broken";

using Bytes = std::vector<unsigned char>;

// Reads a 16-bit little-endian value at offset at, low byte first; for example, bytes 2A 00 give
// 42. The caller keeps at + 1 inside b.
std::uint32_t U16(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8;
}
// Joins two 16-bit halves with the low half first, so the four bytes at at..at+3 must lie inside
// b. The header checks use it for TIFF offsets and counts.
std::uint32_t U32(const Bytes& b, std::size_t at)
{
    return U16(b, at) | U16(b, at + 2) << 16;
}

// Reads the whole file into memory. A file that cannot be opened yields no bytes, so comparing it
// with an expected content fails instead of throwing.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream truncates the file and is closed at the end of the statement, so the bytes
// are on disk before the next line runs a tool or export on them.
void WriteFile(const std::string& path, const Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Lists the names in dir without "." and "..", sorted so two listings compare equal whatever order
// readdir returns. A folder that cannot be opened gives an empty list.
std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Tells whether part occurs anywhere in s; the tool-output checks use it.
bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// A layer file of w x h samples of type with values that fit every type, and its
// samples as the layer holds them.
Bytes MakeLayer(const std::string& path, int w, int h, int type, int seed = 0)
{
    // The layer must be created here; a null result only records a failure, and the rows are still
    // written so later checks report their own differences.
    CRDPLayer layer;
    EXPECT_NE(layer.CreateLayer(path.c_str(), w, h, type, 7), nullptr);
    const bool complex = IsComplexType(type) != 0;
    // Complex types are written through their one-part base type. CFLOAT32 and CFLOAT64 map to the
    // float types, and the other complex types map to the integer type ten below.
    const int base = complex ? (type == CFLOAT32 ? FLOAT32 : type == CFLOAT64 ? FLOAT64 : type - 10) : type;
    const bool sign = base == SINT8 || base == SINT16 || base == SINT32 || base == FLOAT32 || base == FLOAT64;
    const bool flt = base == FLOAT32 || base == FLOAT64;
    std::vector<double> row(std::size_t(w), 0.0);
    Bytes samples;
    for (int y = 0; y < h; ++y) {
        // Complex layers get two parts a row, written one after the other. The part * 13 term
        // keeps part 1 and part 2 from holding equal values.
        for (int part = 1; part <= (complex ? 2 : 1); ++part) {
            for (int x = 0; x < w; ++x) {
                // v stays in 0..199. For example, x = 1, y = 0, seed 0 and part 1 give (37 + 13) %
                // 200 = 50. Signed types shift this to -100..99, so the values fit even the 8-bit
                // types, and floats add 0.25 so no float sample is a whole number.
                const int v = (x * 37 + y * 101 + seed + part * 13) % 200;
                row[std::size_t(x)] = (sign ? v - 100 : v) + (flt ? 0.25 : 0.0);
            }
            layer.SetLineFromDouble(y, row.data(), unsigned(part));
        }
        // The row is copied from the layer's own buffer after it is written, so the result is the
        // bytes as stored. These are what a raw or own-sample export must reproduce.
        const auto* p = static_cast<const unsigned char*>(layer.Rows()[y]);
        samples.insert(samples.end(), p, p + layer.RowSize());
    }
    // The layer is closed before any export opens the same file.
    layer.CloseLayer();
    return samples;
}

void SetPalette(const std::string& path, int len = kPalitraTagSize)
{
    // Red rises with the index and blue falls. Entry 128 is then set to 128,0,255, so the
    // colour-map check sees 0,0,255 at entry 0, 128,0,255 at entry 128 and 255,0,0 at entry 255.
    PalitraTag pal;
    for (int i = 0; i < 256; ++i) {
        pal.entries[i][0] = static_cast<unsigned char>(i);
        pal.entries[i][1] = 0;
        pal.entries[i][2] = static_cast<unsigned char>(255 - i);
    }
    pal.entries[128][0] = 128;
    pal.entries[128][2] = 255;
    // len is both the tag length and the recorded length, so a shorter value writes a partial
    // palette tag.
    pal.length = len;
    ASSERT_TRUE(SetTag(path.c_str(), kPalitraTagNumber, len, &pal));
}

std::string Python(const std::string& args)
{
    // Runs the Python helper from the source tree with the given arguments and returns what it
    // prints. Each comparison prints "same" when it agrees.
    return tifftest::Run("/usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) + "/tests/convert/export_world.py " +
                         args);
}

const char* NumpyType(int type)
{
    // Indexed by type number from 1 to 16; slot 0 is empty. A complex type gives the numpy code of
    // one part, and the helper is told separately that the data is complex.
    static const char* names[] = {"",   "u1", "i1", "u2", "i2", "u4", "i4", "f4", "f8",
                                  "f4", "f8", "u1", "i1", "u2", "i2", "u4", "i4"};
    return names[type];
}

void StoreSetting(const std::string& key, const char* name, const char* value)
{
    CSNRegKey k;
    // The key must exist before the value is written, so a missing key is created first.
    ASSERT_TRUE(k.Create(HKEY_CURRENT_USER, key.c_str()));
    k.SetStringValue(value, name);
}

std::string ReadSetting(const std::string& key, const char* name)
{
    CSNRegKey k;
    std::string v = "<none>";
    if (k.Open(HKEY_CURRENT_USER, key.c_str()))
        k.GetStringValue(v, name);
    return v;
}

// Each test gets its own config-folder environment and its own temporary folder, both undone when
// the fixture is destroyed.
class ExportTest : public ::testing::Test {
protected:
    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    testsupport::TempDir m_dir;
};

}  // namespace

TEST(TiffStrips, LayoutTable)
{
    struct Case {
        std::uint32_t width;
        int bytes;
        // The table's rows value is checked against the 64000-byte rule before the layout is, so a
        // wrong table entry is reported as such.
        std::uint32_t rows;  // expected rows per strip
    };
    const Case cases[] = {{1, 1, 64000}, {1000, 1, 64}, {640, 1, 100}, {100, 1, 640}, {3, 16, 1333},
                          {20000, 4, 1},  {16000, 4, 1},   {16001, 4, 1},   {64000, 1, 1}, {64001, 1, 1},
                          {20000, 16, 1}, {4000, 16, 1},   {7, 2, 4571}};
    for (const Case& c : cases) {
        const std::uint64_t b = std::uint64_t(c.width) * std::uint64_t(c.bytes);
        // A strip holds as many whole rows as fit in 64000 bytes, and at least one. For example,
        // 1000 x 1 byte gives 64 rows, and 3 x 16 bytes gives 48-byte rows and 1333 rows.
        const std::uint32_t r = b > 64000 ? 1 : std::uint32_t(64000 / b);
        ASSERT_EQ(r, c.rows) << c.width << " x " << c.bytes;
        // Heights around r: r - 1 fits in one partial strip, r in exactly one, r + 1 spills one
        // row into a second strip, and 3r + 2 makes four strips with 2 rows in the last.
        for (std::uint32_t h : {1u, r > 1 ? r - 1 : 1u, r, r + 1, 3 * r + 2}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(h) + " bytes " + std::to_string(c.bytes));
            const TiffStripLayout l = ComputeTiffStrips(c.width, h, c.bytes);
            EXPECT_EQ(l.rowBytes, b);
            EXPECT_EQ(l.rowsPerStrip, r);
            EXPECT_EQ(l.strips, (h + r - 1) / r);
            // When h divides evenly the last strip is full, so h % r is replaced by r.
            const std::uint32_t lastRows = h % r ? h % r : r;
            EXPECT_EQ(l.lastStripBytes, std::uint64_t(std::min(lastRows, h)) * b);
            // The full strips plus the last one must add up to exactly h rows of bytes, so no row
            // is lost or doubled.
            EXPECT_EQ(std::uint64_t(l.strips - 1) * r * b + l.lastStripBytes, std::uint64_t(h) * b);
        }
    }
}

TEST(TiffExportHeader, LayoutsTable)
{
    struct Case {
        const char* what;
        int width, height, type, color;
        bool palette;
        // entries is the directory's entry count and dataStart is where the strip tables or the
        // pixel data begin. sampleFormat 0 means the header must carry no SampleFormat entry.
        std::uint32_t entries, dataStart, strips, bits, photometric, sampleFormat;
    };
    const Case cases[] = {
        {"1000x1000 grey", 1000, 1000, UINT8, 1, false, 10, 134, 16, 8, 1, 0},
        {"100x640 inline", 100, 640, UINT8, 1, false, 10, 134, 1, 8, 1, 0},
        {"float one row a strip", 20000, 3, FLOAT32, 2, false, 11, 146, 3, 32, 1, 3},
        {"palette", 1000, 1000, UINT8, 1, true, 11, 1682, 16, 8, 3, 0},
        {"palette own samples", 10, 10, UINT8, 2, true, 11, 1682, 1, 8, 3, 0},
        {"unsigned own", 10, 10, UINT16, 3, false, 10, 134, 1, 16, 1, 0},
        {"signed own", 10, 10, SINT16, 2, false, 11, 146, 1, 16, 1, 2},
        {"complex int", 10, 10, CSINT16, 2, false, 11, 146, 1, 32, 1, 5},
        {"complex float", 10, 10, CFLOAT64, 3, false, 11, 146, 1, 128, 1, 6},
        {"grey of float", 10, 10, FLOAT64, 1, false, 10, 134, 1, 8, 1, 0},
        {"palette ignored on float", 10, 10, FLOAT32, 1, true, 10, 134, 1, 8, 1, 0},
    };
    // Red rises with the index, green is 0 and blue is 255. Entry 128 then gives the widened
    // values checked below.
    unsigned char palette[768];
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<unsigned char>(i);
        palette[3 * i + 1] = 0;
        palette[3 * i + 2] = 255;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffExportHeader h;
        ASSERT_EQ(BuildTiffExportHeader(c.width, c.height, c.type, c.color, c.palette ? palette : nullptr, h),
                  TiffHeaderResult::Built);
        const Bytes& b = h.bytes;
        // 'I' marks little-endian byte order, 42 is the TIFF magic number, and the first directory
        // starts at offset 8.
        EXPECT_EQ(b[0], 'I');
        EXPECT_EQ(U16(b, 2), 42u);
        EXPECT_EQ(U32(b, 4), 8u);
        // Entries are 12 bytes each from offset 10, and the 4-byte next-directory offset after
        // them must be 0, meaning a single image.
        ASSERT_EQ(U16(b, 8), c.entries);
        EXPECT_EQ(U32(b, 10 + 12 * c.entries), 0u);
        // The first ten tags must be, in ascending order: width, length, bits per sample,
        // compression, photometric interpretation, strip offsets, samples per pixel, rows per
        // strip, strip byte counts and planar configuration.
        const std::uint32_t tags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 284};
        for (std::uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(U16(b, 10 + 12 * i), tags[i]);
        // An entry's value field starts 8 bytes into it. Entry i is at 10 + 12i, so 34 is bits per
        // sample, 58 photometric, 70 strip offsets, 94 rows per strip and 106 byte counts.
        EXPECT_EQ(U32(b, 10 + 8), std::uint32_t(c.width));
        EXPECT_EQ(U16(b, 34 + 8), c.bits);
        EXPECT_EQ(U16(b, 58 + 8), c.photometric);
        const std::uint32_t n = h.layout.strips;
        EXPECT_EQ(n, c.strips);
        EXPECT_EQ(U32(b, 70 + 4), n);
        // With several strips, the byte-count table sits at dataStart and the offset table follows
        // it, and the pixels start after both. For 1000 x 1000 grey this gives 134, 198 and 262.
        // The header then ends where the first strip begins.
        if (n > 1) {
            EXPECT_EQ(U32(b, 106 + 8), c.dataStart);
            EXPECT_EQ(U32(b, 70 + 8), c.dataStart + 4 * n);
            EXPECT_EQ(b.size(), c.dataStart + 8 * n);
            EXPECT_EQ(U32(b, c.dataStart + 4 * n), c.dataStart + 8 * n);
        } else {
            // A single strip's offset and byte count fit in the entries themselves, so the header
            // ends at dataStart.
            EXPECT_EQ(U32(b, 70 + 8), c.dataStart);
            EXPECT_EQ(U32(b, 106 + 8), h.layout.lastStripBytes);
            EXPECT_EQ(b.size(), c.dataStart);
        }
        // Extra entries follow the ten fixed ones at 10 + 12 * 10 = 130. With 11 entries the
        // header block ends at 146, which is where the colour map goes.
        std::size_t at = 130;
        if (h.colorMap) {
            EXPECT_EQ(U16(b, at), 320u);
            EXPECT_EQ(U32(b, at + 4), 768u);
            EXPECT_EQ(U32(b, at + 8), 146u);
            // An 8-bit level is widened by 257, so 128 becomes 32896 and 255 becomes 65535. The
            // map stores all 256 reds, then the greens 512 bytes on, then the blues 1024 bytes on;
            // 768 shorts bring the data start to 1682.
            EXPECT_EQ(U16(b, 146 + 2 * 128), 32896u);        // red 128
            EXPECT_EQ(U16(b, 146 + 512 + 2 * 128), 0u);      // green 0
            EXPECT_EQ(U16(b, 146 + 1024 + 2 * 128), 65535u); // blue 255
            at += 12;
        }
        if (c.sampleFormat) {
            // Tag 339 is SampleFormat: 2 is signed integer, 3 float, 5 complex integer and 6
            // complex float. Unsigned and grey outputs leave it out.
            EXPECT_EQ(U16(b, at), 339u);
            EXPECT_EQ(U16(b, at + 8), c.sampleFormat);
        }
    }
    // The Part's own example: 16 strips, tables at 134 and 198, rows from 262.
    TiffExportHeader h;
    ASSERT_EQ(BuildTiffExportHeader(1000, 1000, UINT8, 1, nullptr, h), TiffHeaderResult::Built);
    EXPECT_EQ(U32(h.bytes, 134), 64000u);
    EXPECT_EQ(U32(h.bytes, 134 + 60), 40000u);
    EXPECT_EQ(U32(h.bytes, 198), 262u);
    EXPECT_EQ(U32(h.bytes, 198 + 4), 262u + 64000u);
    EXPECT_EQ(U16(h.bytes, 94 + 8), 64u);

    // No TIFF form: unsigned complex own samples, bad sizes, and files past 4 GiB,
    // which the refusal's text names as such.
    struct Refusal {
        int width, height, type, color;
        TiffHeaderResult result;
        const char* text;
    };
    // Both too-large cases must produce this text, with the output path inserted after the first
    // sentence.
    const char* const tooLarge = "Unable to create the output file /x/out.tif\n"
                                 "A classic TIFF file cannot hold more than 4 GiB, and this image needs more.";
    // 30000 x 17896 FLOAT64 needs 536880000 samples times 8 bytes = 4295040000 bytes, more than 4
    // GiB, when samples are kept. As grey levels the same layer needs one byte a sample and is
    // built. At 17895 rows the samples and a 143306-byte header still fit.
    const Refusal refusals[] = {
        {4, 4, CUINT8, 2, TiffHeaderResult::UnsupportedType, "Unsupported data type (Complex Unsigned Integer, 2x8 bit.)"},
        {4, 4, CUINT16, 2, TiffHeaderResult::UnsupportedType, "Unsupported data type (Complex Unsigned Integer, 2x16 bit.)"},
        {4, 4, CUINT32, 2, TiffHeaderResult::UnsupportedType, "Unsupported data type (Complex Unsigned Integer, 2x32 bit.)"},
        {4, 4, CUINT16, 1, TiffHeaderResult::Built, ""},
        {0, 4, UINT8, 1, TiffHeaderResult::UnsupportedType, "Unsupported data type (Unsigned Integer, 8 bit.)"},
        {70000, 70000, UINT8, 1, TiffHeaderResult::TooLarge, tooLarge},
        {1000, 4294430, UINT8, 1, TiffHeaderResult::Built, ""},  // 4 GiB less 353 bytes
        {1000, 4294431, UINT8, 1, TiffHeaderResult::TooLarge, tooLarge},
        {30000, 17895, FLOAT64, 2, TiffHeaderResult::Built, ""},
        {30000, 17896, FLOAT64, 2, TiffHeaderResult::TooLarge, tooLarge},
        {30000, 17896, FLOAT64, 1, TiffHeaderResult::Built, ""},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " type " + std::to_string(r.type));
        // h still holds the header built above, so each refusal also shows that a failed build
        // leaves the bytes empty.
        const TiffHeaderResult result = BuildTiffExportHeader(r.width, r.height, r.type, r.color, nullptr, h);
        EXPECT_EQ(result, r.result);
        if (result == TiffHeaderResult::Built)
            continue;
        EXPECT_TRUE(h.bytes.empty());
        EXPECT_EQ(TiffHeaderRefusalText(result, r.type, "/x/out.tif"), r.text);
    }
}

TEST(TiffExportScale, GreyLevels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double low = 0, high = 0;
    // Mean 100, deviation 10, range 50..200: the window is 80..120.
    TiffScaleWindow(50, 200, 100, 10, true, &low, &high);
    // With cut, the window is mean ± 2 deviations: 100 ± 20 gives 80..120, inside the 50..200
    // range.
    EXPECT_EQ(low, 80);
    EXPECT_EQ(high, 120);
    TiffScaleWindow(90, 110, 100, 10, true, &low, &high);
    // The same window clipped to a narrower range 90..110 stays 90..110.
    EXPECT_EQ(low, 90);
    EXPECT_EQ(high, 110);
    TiffScaleWindow(50, 200, 100, 10, false, &low, &high);
    // Without cut, the window is the whole range.
    EXPECT_EQ(low, 50);
    EXPECT_EQ(high, 200);

    struct Case {
        double v, low, high;
        bool cut;
        int want;
    };
    // Inside the window a value maps to (v - low) / (high - low) x 255, rounded half to even. 100
    // in 80..120 gives 127.5, which becomes 128; 1.5 and 2.5 both give 2. Values outside clamp to
    // 0 or 255, and NaN gives 0. A zero-width window gives 0 except for a value above it when cut.
    const Case cases[] = {
        {79.9, 80, 120, true, 0},    {120.1, 80, 120, true, 255}, {100, 80, 120, true, 128},
        {80, 80, 120, true, 0},      {120, 80, 120, true, 255},   {nan, 80, 120, true, 0},
        {0.5, 0, 255, false, 0},     {1.5, 0, 255, false, 2},     {2.5, 0, 255, false, 2},
        {300, 0, 255, false, 255},   {-40, 0, 255, false, 0},     {nan, 0, 255, false, 0},
        {7, 7, 7, false, 0},         {7, 7, 7, true, 0},          {8, 7, 7, true, 255},
        {1e308, -1e308, 1e308, false, 255},
    };
    for (const Case& c : cases) {
        unsigned char out = 99;
        // out starts at 99 so a call that writes nothing shows up as a wrong level.
        ScaleRowToBytes(&c.v, &out, 1, c.low, c.high, c.cut);
        EXPECT_EQ(int(out), c.want) << c.v << " in " << c.low << ".." << c.high << (c.cut ? " cut" : "");
    }
}

// Every UINT8 window and value, and a sample of windows and values of the other
// types (cut or not, rows long enough for the vector kernel), against numpy's
// (v - low) / (high - low) x 255 rounded half to even.
TEST_F(ExportTest, GreyLevelsAsNumpyComputesThem)
{
    // Every integer window low < high inside 0..255, with every integer value in it, concatenated
    // in order. The helper recomputes the same sequence and compares it byte for byte.
    Bytes all;
    std::vector<double> values;
    for (int low = 0; low < 256; ++low)
        for (int high = low + 1; high < 256; ++high) {
            values.clear();
            for (int v = low; v <= high; ++v)
                values.push_back(v);
            const std::size_t at = all.size();
            all.resize(at + values.size());
            ScaleRowToBytes(values.data(), all.data() + at, std::int64_t(values.size()), low, high, false);
        }
    const std::string grey8 = m_dir.File("grey8");
    WriteFile(grey8, all);
    EXPECT_EQ(Python("grey8 " + grey8), "same\n");

    // Values of each type: integers of its range, or floats of a few magnitudes.
    std::mt19937_64 rng(5);
    // The integer types draw over their whole range. The 32-bit types are shifted right by a
    // random 0..31 bits so small magnitudes appear too. Floats are a signed fraction of about
    // -1..1 scaled by 2 to the -20..19 (FLOAT32) or -40..39 (FLOAT64).
    const auto valueOf = [&](int type) -> double {
        switch (type) {
        case SINT16: return double(std::int16_t(rng()));
        case UINT16: return double(std::uint16_t(rng()));
        case SINT32: return double(std::int32_t(rng() >> (rng() % 32)));
        case UINT32: return double(std::uint32_t(rng() >> (rng() % 32)));
        case FLOAT32: return double(float(std::ldexp(double(std::int64_t(rng())) / 9.2e18, int(rng() % 40) - 20)));
        default: return std::ldexp(double(std::int64_t(rng())) / 9.2e18, int(rng() % 80) - 40);
        }
    };
    std::vector<double> records;
    constexpr int kRow = 37;
    for (int type : {SINT16, UINT16, SINT32, UINT32, FLOAT32, FLOAT64}) {
        // 1500 random windows per type. A window with equal ends is skipped, and reversed ends are
        // swapped so low < high.
        for (int window = 0; window < 1500; ++window) {
            double low = valueOf(type), high = valueOf(type);
            if (low == high)
                continue;
            if (low > high)
                std::swap(low, high);
            const bool cut = window % 3 == 0;
            if (cut) {
                // A two-deviation window lies anywhere, its ends no samples.
                const double span = high - low;
                // Cut windows are narrowed to ends that are no sample values. With 0..100, low
                // moves to 12.50001 and high to about 75.0000003.
                low += span * 0.125 + span * 1e-7;
                high -= span * 0.25 - span * 3e-9;
            }
            values.clear();
            for (int i = 0; i < kRow; ++i) {
                double v = valueOf(type);
                // Mostly inside the window; there every value of a type would be.
                if (i % 4 != 0 || !cut)
                    v = type == FLOAT64 ? low + (high - low) * double(rng() % 1024) / 1023.0
                                        : std::clamp(std::round(low + (high - low) * double(rng() % 1024) / 1023.0),
                                                     std::ceil(low), std::floor(high));
                if (type == FLOAT32)
                    v = double(float(v));
                // An uncut window is the full range, so every value must lie within it. One pushed
                // out, by FLOAT32 rounding for instance, is replaced by low.
                if (!cut && !(v >= low && v <= high))
                    v = low;
                values.push_back(v);
            }
            // Halfway values of integer windows of even width: a tie when 255 / 2 is hit.
            if (type != FLOAT32 && type != FLOAT64 && std::fmod(high - low, 2.0) == 0.0)
                values[1] = low + (high - low) / 2;
            unsigned char row[kRow];
            ScaleRowToBytes(values.data(), row, kRow, low, high, cut);
            for (int i = 0; i < kRow; ++i)
                records.insert(records.end(), {values[std::size_t(i)], low, high, cut ? 1.0 : 0.0, double(row[i])});
        }
    }
    const std::string scaled = m_dir.File("scaled");
    std::ofstream(scaled, std::ios::binary)
        .write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size() * sizeof(double)));
    EXPECT_EQ(Python("scaled " + scaled), "same\n");
}

// Exports of small layers whose grey levels fall on halves and round to even, read
// back by GDAL against numpy's rule over the layer's samples.
TEST_F(ExportTest, GreyTiffsAsNumpyComputesThem)
{
    struct Case {
        const char* name;
        int type, w, h;
        std::vector<double> values;  // repeated to fill the layer
    };
    std::vector<double> wide;
    // 2048 values of about ±1e4 with a small integer offset, so float layers get a wide, uneven
    // spread.
    for (int i = 0; i < 2048; ++i)
        wide.push_back(std::sin(i * 0.731) * 1e4 + i % 7);
    const Case cases[] = {
        {"u8 0 25 50", UINT8, 3, 1, {0, 25, 50}},
        {"u8 0..100", UINT8, 101, 3, {0, 50, 100, 1, 99, 75, 25}},
        {"s16 -100..100", SINT16, 41, 5, {-100, 0, 100, -50, 50, 1, -1}},
        {"u16 0..510", UINT16, 64, 9, {0, 255, 510, 1, 2, 3, 509}},
        {"f32 wide", FLOAT32, 97, 31, wide},
        {"f64 wide", FLOAT64, 203, 11, wide},
    };
    std::string args, want;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = "grey" + std::to_string(index++);
        const std::string in = m_dir.File(stem + ".rdp"), out = m_dir.File(stem + ".tif");
        Bytes samples;
        {
            CRDPLayer layer;
            ASSERT_NE(layer.CreateLayer(in.c_str(), c.w, c.h, c.type, 7), nullptr);
            std::vector<double> row(std::size_t(c.w));
            for (int y = 0; y < c.h; ++y) {
                for (int x = 0; x < c.w; ++x)
                    row[std::size_t(x)] = c.values[std::size_t(y * c.w + x) % c.values.size()];
                layer.SetLineFromDouble(y, row.data(), 1);
                const auto* p = static_cast<const unsigned char*>(layer.Rows()[y]);
                samples.insert(samples.end(), p, p + layer.RowSize());
            }
            layer.CloseLayer();
        }
        std::string error;
        // Job fields are input, output, cut and colour mode; cut 0 and colour 1 give grey levels
        // over the whole range.
        ASSERT_EQ(RunTiffExport(TiffExportJob{in, out, 0, 1}, nullptr, &error), 0) << error;
        const std::string expect = m_dir.File(stem + ".samples");
        WriteFile(expect, samples);
        // All cases go to one helper call, each as a TIFF, its samples file, numpy type, width and
        // height. The helper prints one "same" line per case in order.
        args += " " + out + " " + expect + " " + NumpyType(c.type) + " " + std::to_string(c.w) + " " +
                std::to_string(c.h);
        want += "same\n";
    }
    EXPECT_EQ(Python("greytiff" + args), want);
}

TEST_F(ExportTest, RowsScaleAsEachValueAlone)
{
    // Rows of every length up to a few vectors, over values on and off the window's
    // edges, NaN and infinities: each byte is the one its value gives alone.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // NaN, infinities, signed zeros, window ends and values just past them, halves, and extreme
    // magnitudes.
    const double specials[] = {nan, inf, -inf, 0.0, -0.0, 80, 120, 79.999999, 120.000001, 100, 1e308, -1e308,
                               0.5, 1.5, 2.5, 254.5, 255.5, 7, 8, 6.9, 1e-300};
    struct Window {
        double low, high;
    };
    // Along with ordinary windows: zero width, infinite or huge ends, reversed ends and a
    // denormal-sized window. Each must scale a row exactly as it scales one value.
    const Window windows[] = {{80, 120}, {0, 255}, {7, 7}, {-1e308, 1e308}, {-inf, inf}, {120, 80}, {0, 1e-300}};
    std::vector<double> values;
    // 211 values, every third one special and the rest spread from -300 upward.
    for (int i = 0; i < 211; ++i)
        values.push_back(i % 3 == 0 ? specials[std::size_t(i) % std::size(specials)] : (i * 7.31) - 300.0);
    for (const Window& w : windows) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::to_string(w.low) + ".." + std::to_string(w.high) + (cut ? " cut" : ""));
            // Lengths on and beside 16 and 64, plus the full 211, make rows shorter than, equal to
            // and longer than a block, with every kind of tail.
            for (std::size_t n : {std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17), std::size_t(64),
                                  values.size()}) {
                // The extra byte, set to 77, must survive, so no length writes past n.
                std::vector<unsigned char> row(n + 1, 77);
                // The last n values are used, so rows of different lengths start at different
                // values.
                ScaleRowToBytes(values.data() + (values.size() - n), row.data(), std::int64_t(n), w.low, w.high, cut);
                for (std::size_t i = 0; i < n; ++i) {
                    unsigned char one = 99;
                    ScaleRowToBytes(&values[values.size() - n + i], &one, 1, w.low, w.high, cut);
                    ASSERT_EQ(int(row[i]), int(one)) << values[values.size() - n + i] << " at " << i << " of " << n;
                }
                EXPECT_EQ(row[n], 77);
            }
        }
    }
}

TEST_F(ExportTest, LargeExportsAreTheSameOnOneThreadAndOnAll)
{
    // Outputs of several pieces: grey levels of FLOAT32 (read directly), SINT16 and
    // FLOAT64 samples (rows wider than the block the samples are read in) equal
    // the rule of each value alone; every output is the same on one thread and on all.
    struct Case {
        const char* name;
        int type, color, cut;
        bool raw;
        // The default of 2111 x 1703 makes several strips and pieces. The wide-row cases make rows
        // wider than 64000 bytes, so each strip holds one row.
        int w = 2111, h = 1703;
    };
    const Case cases[] = {{"f32 grey", FLOAT32, 1, 0, false},
                          {"f32 grey cut", FLOAT32, 1, 1, false},
                          {"s16 grey cut", SINT16, 1, 1, false},
                          {"f32 own", FLOAT32, 2, 0, false},
                          {"f64 raw", FLOAT64, 0, 0, true},
                          {"f64 grey wide rows", FLOAT64, 1, 1, false, 19001, 211},
                          {"f32 grey wide rows", FLOAT32, 1, 0, false, 40003, 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int kW = c.w, kH = c.h;
        const std::string in = m_dir.File("large.rdp");
        {
            CRDPLayer layer;
            ASSERT_NE(layer.CreateLayer(in.c_str(), kW, kH, c.type, 7), nullptr);
            std::vector<double> row(kW);
            const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x)
                    row[std::size_t(x)] = std::sin(x * 0.37 + y * 1.3) * 900.0 + (x ^ y) % 50;
                // Every 97th row of a FLOAT32 layer gets a NaN or an infinity in one column, in
                // turn. The statistics and the scaling must handle them the same way on every
                // thread count.
                if (c.type == FLOAT32 && y % 97 == 0)
                    row[std::size_t(y % kW)] = odd[y % 3];
                layer.SetLineFromDouble(y, row.data(), 1);
            }
            layer.CloseLayer();
        }
        const std::string out = m_dir.File("large.out");
        const auto run = [&] {
            std::string error;
            EXPECT_EQ(c.raw ? RunRawExport(RawExportJob{in, out, 0}, nullptr, &error)
                            : RunTiffExport(TiffExportJob{in, out, c.cut, c.color}, nullptr, &error),
                      0)
                << error;
            return ReadFile(out);
        };
        const Bytes all = run();
        // The second run is limited to one thread; 0 lifts the limit again so later runs use all
        // threads.
        plat::SetParallelThreadLimit(1);
        const Bytes one = run();
        plat::SetParallelThreadLimit(0);
        ASSERT_EQ(all.size(), one.size());
        EXPECT_TRUE(all == one);
        // Only grey outputs are checked value by value; the other cases are checked only for
        // equality between the runs.
        if (c.color != 1)
            continue;
        CRDPLayer layer;
        ASSERT_NE(layer.OpenLayer(in.c_str(), 0), nullptr);
        double low = 0, high = 0;
        // The window is rebuilt from the layer's own statistics, as the export's grey scaling uses
        // them, so each byte can be recomputed alone.
        TiffScaleWindow(layer.Min(), layer.Max(), layer.Mean(), layer.StdDev(), c.cut != 0, &low, &high);
        // Grey rows are kW bytes, so a strip holds 64000 / kW rows, at least one. For 2111 x 1703
        // that is 30 rows and 57 strips, making the file 2111 x 1703 + 134 + 8 x 57 bytes.
        const std::size_t rowsPerStrip = std::max<std::size_t>(1, 64000 / std::size_t(kW));
        ASSERT_EQ(all.size(), std::size_t(kW) * kH + 134 + 8 * ((std::size_t(kH) + rowsPerStrip - 1) / rowsPerStrip));
        // The pixels are the last kW x kH bytes, after the header and the two strip tables.
        const std::size_t data = all.size() - std::size_t(kW) * kH;
        std::vector<double> values(kW);
        for (int y = 0; y < kH; ++y) {
            layer.GetDoubleLine(y, values.data(), 1);
            for (int x = 0; x < kW; ++x) {
                unsigned char want = 0;
                ScaleRowToBytes(&values[std::size_t(x)], &want, 1, low, high, c.cut != 0);
                ASSERT_EQ(int(all[data + std::size_t(y) * kW + std::size_t(x)]), int(want)) << x << ", " << y;
            }
        }
    }
}

TEST_F(ExportTest, SettingsAsTheExportsReadThem)
{
    // Without stored values, the TIFF export reads grey scale (colour 1) without cut, and the raw
    // export writes the info file.
    TiffExportJob job = ReadTiffExportSettings();
    EXPECT_EQ(job.color, 1);
    EXPECT_EQ(job.cut2Sigma, 0);
    EXPECT_EQ(ReadRawSaveInfo(), 1);
    struct Case {
        const char *color, *cut;
        int wantColor, wantCut;
    };
    // A colour outside the accepted ones ("7") or an empty one reads as 1. A cut value other than
    // "1", such as "yes", reads as 0.
    const Case cases[] = {{"7", "1", 1, 1}, {"2", "0", 2, 0}, {"3", "yes", 3, 0}, {"", "1", 1, 1}};
    for (const Case& c : cases) {
        StoreSetting(TiffExportKey(), "Color", c.color);
        StoreSetting(TiffExportKey(), "Cut2Sigma", c.cut);
        job = ReadTiffExportSettings();
        EXPECT_EQ(job.color, c.wantColor) << c.color;
        EXPECT_EQ(job.cut2Sigma, c.wantCut) << c.cut;
    }
    // Only "0" turns the info file off; any other text, even a word, reads as 1.
    for (auto [value, want] : {std::pair{"0", 0}, {"1", 1}, {"word", 1}}) {
        StoreSetting(RawExportKey(), "Save Info", value);
        EXPECT_EQ(ReadRawSaveInfo(), want) << value;
    }
}

TEST_F(ExportTest, TiffFilesReadByOutsideTools)
{
    struct Case {
        const char* name;
        int w, h, type, color;
        // For the own-sample cases, the expected bytes are the layer's samples and the helper must
        // report this GDAL type.
        const char* gdalType;  // null: grey levels compared by their own rule
    };
    const Case cases[] = {
        {"u8", 300, 500, UINT8, 2, "Byte"},       {"u16", 70, 1000, UINT16, 2, "UInt16"},
        {"s16", 50, 40, SINT16, 2, "Int16"},      {"u32", 17, 9, UINT32, 3, "UInt32"},
        {"s32", 17, 9, SINT32, 2, "Int32"},       {"f32", 20000, 3, FLOAT32, 2, "Float32"},
        {"f64", 33, 7, FLOAT64, 2, "Float64"},    {"ci16", 21, 13, CSINT16, 2, "CInt16"},
        {"cf32", 21, 13, CFLOAT32, 2, "CFloat32"}, {"cf64", 5, 5, CFLOAT64, 2, "CFloat64"},
        {"grey", 1000, 1000, UINT16, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = m_dir.File(std::string(c.name) + ".rdp");
        const std::string out = m_dir.File(std::string(c.name) + ".tif");
        const Bytes samples = MakeLayer(in, c.w, c.h, c.type);
        TiffExportJob job{in, out, 0, c.color};
        std::string error;
        testsupport::FakeMeter meter;
        // A progress meter is passed so its text can be checked after the run.
        ASSERT_EQ(RunTiffExport(job, &meter, &error), 0) << error;
        EXPECT_EQ(meter.text, "Writing raster...");
        // tiffinfo -D reads every strip; any warning or error in its output fails the case.
        const std::string info = tifftest::Run("tiffinfo -D " + out);
        EXPECT_FALSE(Has(info, "Warning") || Has(info, "Error") || Has(info, "error")) << info;
        // tiffcp prints nothing when it can read and rewrite the file. The copy is then removed so
        // it does not stay in the folder.
        const std::string copy = tifftest::Run("tiffcp " + out + " " + out + ".copy.tif");
        EXPECT_TRUE(copy.empty()) << copy;
        std::remove((out + ".copy.tif").c_str());
        std::string expect = m_dir.File(std::string(c.name) + ".expect");
        int w = c.w;
        if (c.gdalType) {
            WriteFile(expect, samples);
            const std::string seen = Python(std::string("tiff ") + out + " " + expect + " " + NumpyType(c.type) +
                                            " " + std::to_string(w) + " " + std::to_string(c.h) +
                                            (IsComplexType(c.type) ? " complex" : ""));
            EXPECT_EQ(seen, std::string("same ") + c.gdalType + "\n");
        } else {
            // Grey levels of 0..199 stored in UINT16: (v - 0) / 199 x 255, half to even.
            Bytes grey;
            for (std::size_t i = 0; i < samples.size(); i += 2) {
                // UINT16 samples are stored low byte first.
                const double v = samples[i] | samples[i + 1] << 8;
                grey.push_back(static_cast<unsigned char>(std::nearbyint(v / 199.0 * 255.0)));
            }
            WriteFile(expect, grey);
            EXPECT_EQ(Python("tiff " + out + " " + expect + " u1 " + std::to_string(w) + " " + std::to_string(c.h)),
                      "same Byte\n");
            // An independent reader must see a 1000 x 1000 image of 8 bits.
            const std::string im = tifftest::Run("identify -format '%w %h %z' " + out);
            EXPECT_EQ(im, "1000 1000 8") << im;
            const std::string dump = tifftest::Run("tiffdump " + out);
            // For 1000 x 1000 grey: 16 strips, the first at 262 and the next 64000 bytes later,
            // with 64 rows each.
            EXPECT_TRUE(Has(dump, "StripOffsets (273) LONG (4) 16<262 64262")) << dump;
            EXPECT_TRUE(Has(dump, "RowsPerStrip (278) SHORT (3) 1<64>")) << dump;
        }
    }
}

TEST_F(ExportTest, PaletteLayerTiffCarriesItsColourMap)
{
    const std::string in = m_dir.File("pal.rdp"), out = m_dir.File("pal.tif");
    const Bytes samples = MakeLayer(in, 64, 30, UINT8);
    SetPalette(in);
    std::string error;
    // Both own samples and grey levels carry the map: 11 entries, pixels from 1682 and one byte a
    // sample.
    for (int color : {2, 1}) {
        SCOPED_TRACE(color);
        ASSERT_EQ(RunTiffExport(TiffExportJob{in, out, 0, color}, nullptr, &error), 0) << error;
        const Bytes b = ReadFile(out);
        ASSERT_EQ(U16(b, 8), 11u);
        EXPECT_EQ(U32(b, 70 + 8), 1682u);
        ASSERT_EQ(b.size(), 1682u + samples.size());
        if (color == 2)
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), b.begin() + 1682));
        else  // scaled bytes beside the map: 0..199 spread over 0..255
            EXPECT_EQ(b[1682 + 0], static_cast<unsigned char>(std::nearbyint(samples[0] / 199.0 * 255.0)));
        // The helper reads entries 0, 128 and 255 from the written map, as set by SetPalette.
        EXPECT_EQ(Python("cmap " + out), "0,0,255 128,0,255 255,0,0\n");
        EXPECT_EQ(tifftest::Run("identify -format '%w %h' " + out), "64 30");
        const std::string dump = tifftest::Run("tiffdump " + out);
        EXPECT_TRUE(Has(dump, "Colormap (320) SHORT (3) 768<")) << dump;
    }
    // A palette tag shorter than a whole palette counts as absent.
    const std::string shortIn = m_dir.File("short.rdp");
    MakeLayer(shortIn, 8, 8, UINT8);
    SetPalette(shortIn, 200);
    ASSERT_EQ(RunTiffExport(TiffExportJob{shortIn, out, 0, 1}, nullptr, &error), 0) << error;
    EXPECT_EQ(U16(ReadFile(out), 8), 10u);
}

TEST_F(ExportTest, RawFilesAndInfoReadByNumpyAndIconv)
{
    // Every type from 1 to 16, each with its own seed so the files differ.
    for (int type = 1; type <= 16; ++type) {
        SCOPED_TRACE(type);
        // g++ 12 finds a false overlap in a literal put before a new string (its bug 105651).
        GCC_FALSE_WARNING_BEGIN("-Wrestrict")
        const std::string in = m_dir.File("t" + std::to_string(type) + ".rdp");
        const std::string out = m_dir.File("t" + std::to_string(type) + ".raw");
        GCC_FALSE_WARNING_END
        const Bytes samples = MakeLayer(in, 10, 3, type, type);
        std::string error;
        // Only type 9 asks for the info file, so the files of all the other types show that none
        // is made without asking.
        ASSERT_EQ(RunRawExport(RawExportJob{in, out, type == 9}, nullptr, &error), 0) << error;
        // A raw file is just the samples: 10 x 3 of them times the type's size.
        EXPECT_EQ(ReadFile(out).size(), std::size_t(30 * GetDataTypeSize(type)));
        WriteFile(out + ".expect", samples);
        EXPECT_EQ(Python(std::string("raw ") + out + " " + out + ".expect " + NumpyType(type)), "same\n");
        // The info file exists exactly when it was asked for.
        EXPECT_EQ(::access(RawInfoName(out).c_str(), F_OK) == 0, type == 9);
    }
    // CFLOAT32 of width 10: 80 bytes a row; the info file in code page 1251.
    const std::string cf = m_dir.File("t9.raw");
    EXPECT_EQ(ReadFile(cf).size(), 240u);
    // The info file is converted back to UTF-8 and must match the text the export builds. This
    // shows it was written in code page 1251.
    const std::string text = tifftest::Run("iconv -f cp1251 -t utf-8 " + RawInfoName(cf));
    EXPECT_EQ(text, RawInfoText(m_dir.File("t9.rdp"), cf, 10, 3, CFLOAT32));
    EXPECT_TRUE(Has(text, "Файл сгенерирован программой Tolvek VELMORA (TM)\n")) << text;
    EXPECT_TRUE(Has(text, "Ширина: 10\nВысота: 3\nТип данных: " + GetDataTypeName(CFLOAT32, 0) + "\n")) << text;
}

TEST(RawInfo, TextAndCodePage)
{
    // A "%" in a path stays as written, so the paths are not treated as a format.
    const std::string text = RawInfoText("/d/100%s.rdp", "/d/out.raw", 3, 2, SINT16);
    EXPECT_EQ(text, "Файл сгенерирован программой Tolvek VELMORA (TM)\n"
                    "Преобразован файл /d/100%s.rdp из формата RDP\n"
                    "В файл /d/out.raw в формат RAW\n"
                    "Ширина: 3\nВысота: 2\nТип данных: " +
                        GetDataTypeName(SINT16, 0) + "\n");
    struct Case {
        const char* in;
        std::string want;
    };
    // Characters in code page 1251 become their one-byte codes. Characters outside it, and bytes
    // that start no UTF-8 character, each become one "?".
    const Case cases[] = {
        {"abc", "abc"},
        {"Ширина", "\xd8\xe8\xf0\xe8\xed\xe0"},
        {"a\xe2\x82\xac" "b", "a\x88" "b"},        // euro sign is in the code page
        {"x\xe4\xb8\xad" "y", "x?y"},               // a CJK character is not
        {"\xf0\x9f\x98\x80!", "?!"},                // nor is an emoji
        {"bad\xff" "z", "bad?z"},                   // a byte that starts no character
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToCodePage1251(c.in), c.want) << c.in;
}

TEST_F(ExportTest, ThreeByTwoSignedIsTwelveBytes)
{
    // The input name holds "%" and a space; both must appear in the info file as they are.
    const std::string in = m_dir.File("100% s16.rdp"), out = m_dir.File("s16.raw");
    MakeLayer(in, 3, 2, SINT16);
    std::string error;
    ASSERT_EQ(RunRawExport(RawExportJob{in, out, 1}, nullptr, &error), 0) << error;
    // 3 x 2 samples of 2 bytes each make 12 bytes.
    EXPECT_EQ(ReadFile(out).size(), 12u);
    const Bytes info = ReadFile(RawInfoName(out));
    const std::string infoText(info.begin(), info.end());
    // The info file holds the code-page bytes of the text, with no other conversion.
    EXPECT_EQ(infoText, ToCodePage1251(RawInfoText(in, out, 3, 2, SINT16)));
    EXPECT_TRUE(Has(infoText, "100% s16.rdp")) << infoText;
}

TEST_F(ExportTest, FailuresAndCancelsLeaveOldFilesAsTheyWere)
{
    // A small layer written row by row, and a large one written in several chunks.
    const std::string in = m_dir.File("in.rdp"), large = m_dir.File("large.rdp");
    // The grey cases export the small layer, and the other cases the large one, which is written
    // in several chunks.
    MakeLayer(in, 300, 60, FLOAT32);
    MakeLayer(large, 1100, 1000, FLOAT32);
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        bool tiff;
        int color;
        int saveInfo;
    };
    for (const Case& c : {Case{"tiff grey", true, 1, 0}, Case{"tiff own", true, 2, 0}, Case{"raw", false, 0, 0},
                          Case{"raw+info", false, 0, 1}}) {
        SCOPED_TRACE(c.what);
        const std::string out = m_dir.File(std::string("out_") + c.what);
        // The output and its info name both start as "old", so any partial write or replacement
        // shows up.
        WriteFile(out, old);
        WriteFile(RawInfoName(out), old);
        auto run = [&](CMeterInfoBase* meter, std::string* error) {
            const std::string& source = c.color == 1 ? in : large;
            return c.tiff ? RunTiffExport(TiffExportJob{source, out, 1, c.color}, meter, error)
                          : RunRawExport(RawExportJob{source, out, c.saveInfo}, meter, error);
        };
        testsupport::FakeMeter full;
        std::string error;
        // Taken before any run, so files the runs leave behind, such as the info file or temporary
        // files, change the listing.
        const std::vector<std::string> before = Listing(m_dir.Path());
        // A dry count of the reports of a whole run, on a copy that is then put back.
        ASSERT_EQ(run(&full, &error), 0) << error;
        const int reports = full.Reports();
        ASSERT_GT(reports, 2);
        // Cancelling at each report in turn must return -1 with no message and leave both old
        // files and the folder listing exactly as they were.
        for (int k = 1; k <= reports; ++k) {
            WriteFile(out, old);
            WriteFile(RawInfoName(out), old);
            testsupport::FakeMeter meter;
            meter.failAt = k;
            EXPECT_EQ(run(&meter, &error), -1) << k;
            EXPECT_EQ(error, "") << k;
            EXPECT_EQ(ReadFile(out), old) << k;
            EXPECT_EQ(ReadFile(RawInfoName(out)), old) << k;
            EXPECT_EQ(Listing(m_dir.Path()), before) << k;
        }
        // Another fault than a cancel says so.
        testsupport::FakeMeter broken;
        broken.failAt = reports - 1;
        broken.fault = testsupport::FakeMeter::Fault::BadAlloc;
        EXPECT_EQ(run(&broken, &error), -1);
        EXPECT_TRUE(Has(error, "Unknown Error")) << error;
        EXPECT_EQ(ReadFile(out), old);
    }
    // An input that is no layer file, an output that is the input, an output in no folder.
    std::string error;
    WriteFile(m_dir.File("junk.rdp"), old);
    // A one-byte file is no layer: both exports refuse it with the same two-line message.
    EXPECT_EQ(RunTiffExport(TiffExportJob{m_dir.File("junk.rdp"), m_dir.File("j.tif"), 0, 1}, nullptr, &error), -1);
    EXPECT_EQ(error, "Unable to open file " + m_dir.File("junk.rdp") + "\n" + kNotALayer);
    EXPECT_EQ(RunRawExport(RawExportJob{m_dir.File("junk.rdp"), m_dir.File("j.raw"), 1}, nullptr, &error), -1);
    EXPECT_EQ(error, "Unable to open file " + m_dir.File("junk.rdp") + "\n" + kNotALayer);
    const Bytes inBytes = ReadFile(in);
    // "/./" names the input by a different string; the export must still refuse it and name the
    // file.
    EXPECT_EQ(RunRawExport(RawExportJob{in, m_dir.Path() + "/./in.rdp", 0}, nullptr, &error), -1);
    EXPECT_TRUE(Has(error, "in.rdp")) << error;
    // An output equal to the input fails and leaves the input's bytes untouched.
    EXPECT_EQ(RunTiffExport(TiffExportJob{in, in, 0, 2}, nullptr, &error), -1);
    EXPECT_EQ(ReadFile(in), inBytes);
    EXPECT_EQ(RunTiffExport(TiffExportJob{in, m_dir.File("no/such.tif"), 0, 2}, nullptr, &error), -1);
    EXPECT_TRUE(Has(error, "Unable to create the output file")) << error;
    // Only the first sorted name is checked for a leftover ".part" file.
    EXPECT_FALSE(Has(Listing(m_dir.Path())[0], ".part"));
    // Complex unsigned samples have no TIFF form: refused before anything is written.
    MakeLayer(m_dir.File("cu.rdp"), 4, 4, CUINT16);
    // The refusal comes before any output, so no cu.tif exists afterwards.
    EXPECT_EQ(RunTiffExport(TiffExportJob{m_dir.File("cu.rdp"), m_dir.File("cu.tif"), 0, 2}, nullptr, &error), -1);
    EXPECT_TRUE(Has(error, "Unsupported data type")) << error;
    EXPECT_NE(::access(m_dir.File("cu.tif").c_str(), F_OK), 0);
}

TEST_F(ExportTest, ZeroWidthRangeWritesZero)
{
    const std::string in = m_dir.File("flat.rdp"), out = m_dir.File("flat.tif");
    {
        CRDPLayer layer;
        ASSERT_NE(layer.CreateLayer(in.c_str(), 5, 4, FLOAT32, 7), nullptr);
        // Every sample is 3.5, so the minimum equals the maximum and the window has zero width,
        // whether or not it is cut.
        layer.SetValue(3.5, nullptr);
        layer.CloseLayer();
    }
    std::string error;
    for (int cut : {0, 1}) {
        ASSERT_EQ(RunTiffExport(TiffExportJob{in, out, cut, 1}, nullptr, &error), 0) << error;
        const Bytes b = ReadFile(out);
        // 5 x 4 grey bytes after the 134-byte header, all 0 in both runs.
        ASSERT_EQ(b.size(), 134u + 20u);
        EXPECT_TRUE(std::all_of(b.begin() + 134, b.end(), [](unsigned char v) { return v == 0; })) << cut;
    }
}

namespace {

// Runs the sheet modally; steps run inside its loop, the last one closes it.
int RunSheet(CImpExpPropSheet& sheet, std::function<void()> steps)
{
    // The zero-delay timer fires once DoModal's loop is running. If the steps leave the sheet open
    // it is rejected, so DoModal always returns.
    QTimer::singleShot(0, sheet.Window(), [&sheet, steps] {
        steps();
        if (sheet.Window()->isVisible())
            sheet.Window()->reject();
    });
    // The tests read 1 after OK and 2 after a cancel.
    return sheet.DoModal();
}

QAbstractButton* Button(CExportPage& page, unsigned id)
{
    // A page whose window has not been made yet gives null.
    return page.Window() ? page.Window()->ControlAs<QAbstractButton>(id) : nullptr;
}

}  // namespace

TEST_F(ExportTest, OptionsSheetReadsStoresAndCancels)
{
    // No key: the TIFF page shows grey scale without cut; the RAW page is not shown yet.
    {
        CImpExpPropSheet sheet("Advanced Options", nullptr, 0);
        // The sheet has two tabs, TIFF first and RAW second.
        EXPECT_EQ(sheet.Tabs()->count(), 2);
        EXPECT_EQ(sheet.Tabs()->tabText(0).toStdString(), "TIFF");
        EXPECT_EQ(sheet.Tabs()->tabText(1).toStdString(), "RAW");
        CTIFFSheet& tiff = sheet.TiffPage();
        EXPECT_TRUE(Button(tiff, CTIFFSheet::IDC_GRAY_SCALE)->isChecked());
        EXPECT_FALSE(Button(tiff, CTIFFSheet::IDC_CUT_2_SIGMA)->isChecked());
        EXPECT_FALSE(Button(tiff, CTIFFSheet::IDC_BY_BYTES)->isEnabled());
        // The RAW page is built only when its tab is first shown.
        EXPECT_FALSE(sheet.RawPage().Shown());
        // OK with only the TIFF page shown stores only its values.
        const int answer = RunSheet(sheet, [&] {
            Button(tiff, CTIFFSheet::IDC_ONE_SAMPLE)->click();
            Button(tiff, CTIFFSheet::IDC_CUT_2_SIGMA)->click();
            // F1 must not close the sheet; the next line checks it is still visible.
            QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
            QApplication::sendEvent(sheet.Window(), &f1);
            EXPECT_TRUE(sheet.Window()->isVisible());
            // ONE_SAMPLE stores colour "2" and the click turns cut on. The RAW page was never
            // shown, so its value stays unstored.
            sheet.OnOK();
        });
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(ReadSetting(TiffExportKey(), "Color"), "2");
        EXPECT_EQ(ReadSetting(TiffExportKey(), "Cut2Sigma"), "1");
        EXPECT_EQ(ReadSetting(RawExportKey(), "Save Info"), "<none>");
    }
    // Stored values shown; Cancel stores nothing, whatever was changed.
    StoreSetting(RawExportKey(), "Save Info", "0");
    StoreSetting(TiffExportKey(), "Color", "7");
    {
        CImpExpPropSheet sheet("Advanced Options", nullptr, 0);
        // An unknown stored colour shows as grey scale.
        EXPECT_TRUE(Button(sheet.TiffPage(), CTIFFSheet::IDC_GRAY_SCALE)->isChecked());
        EXPECT_TRUE(Button(sheet.TiffPage(), CTIFFSheet::IDC_CUT_2_SIGMA)->isChecked());
        const int answer = RunSheet(sheet, [&] {
            sheet.Tabs()->setCurrentIndex(1);
            EXPECT_TRUE(sheet.RawPage().Shown());
            EXPECT_FALSE(Button(sheet.RawPage(), CRawSheet::IDC_SAVE_INFO)->isChecked());
            Button(sheet.RawPage(), CRawSheet::IDC_SAVE_INFO)->click();
            Button(sheet.TiffPage(), CTIFFSheet::IDC_CUT_2_SIGMA)->click();
            // Cancel after changing both pages: the stored values are unchanged afterwards.
            sheet.Window()->reject();
        });
        EXPECT_EQ(answer, 2);
        EXPECT_EQ(ReadSetting(RawExportKey(), "Save Info"), "0");
        EXPECT_EQ(ReadSetting(TiffExportKey(), "Color"), "7");
        EXPECT_EQ(ReadSetting(TiffExportKey(), "Cut2Sigma"), "1");
    }
    // OK with both pages shown stores both.
    {
        CImpExpPropSheet sheet("Advanced Options", nullptr, 0);
        // Save Info goes from 0 to 1 and cut from 1 to 0. The colour shown as grey is stored as
        // "1", replacing the "7".
        RunSheet(sheet, [&] {
            sheet.Tabs()->setCurrentIndex(1);
            Button(sheet.RawPage(), CRawSheet::IDC_SAVE_INFO)->click();
            Button(sheet.TiffPage(), CTIFFSheet::IDC_CUT_2_SIGMA)->click();
            // Screenshots of both pages are saved only when this variable names a folder.
            const char* shots = std::getenv("SUITE_SHOT_DIR");
            if (shots)
                sheet.Window()->grab().save(QString::fromStdString(std::string(shots) + "/export_sheet_raw.png"));
            sheet.Tabs()->setCurrentIndex(0);
            if (shots)
                sheet.Window()->grab().save(QString::fromStdString(std::string(shots) + "/export_sheet_tiff.png"));
            sheet.OnOK();
        });
        EXPECT_EQ(ReadSetting(RawExportKey(), "Save Info"), "1");
        EXPECT_EQ(ReadSetting(TiffExportKey(), "Color"), "1");
        EXPECT_EQ(ReadSetting(TiffExportKey(), "Cut2Sigma"), "0");
    }
}

namespace {

plat::Dialog* MeterWindow(const std::string& title)
{
    // Returns the first visible dialog whose title shows title, or null while none does.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible() && testsupport::TitleShows(d->windowTitle(), title))
            return d;
    }
    return nullptr;
}

}  // namespace

TEST_F(ExportTest, ExportsRunAsJobsFromTheDispatcher)
{
    using namespace std::chrono_literals;
    // Message boxes are answered with OK at once and recorded, so the tests can check what was
    // shown.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const std::string in = m_dir.File("in.rdp");
    const Bytes samples = MakeLayer(in, 40, 30, SINT16);
    // Own samples, so the TIFF ends with the layer's bytes just as the raw file does.
    StoreSetting(TiffExportKey(), "Color", "2");
    struct Case {
        int code;
        const char* ext;
        const char* title;
    };
    // Code 1 runs the TIFF export and 0 the raw one. The two titles differ in the spacing around
    // the arrow.
    for (const Case& c : {Case{1, ".tif", "Export into TIFF: %s->%s"}, Case{0, ".raw", "Export into RAW: %s -> %s"}}) {
        SCOPED_TRACE(c.ext);
        const std::string out = m_dir.File(std::string("out") + c.ext);
        ASSERT_TRUE(DispatchConversion(7, c.code, in, out));
        char title[1024];
        std::snprintf(title, sizeof title, c.title, in.c_str(), out.c_str());
        plat::Dialog* meter = nullptr;
        // The OK button of the progress window becomes visible when the job ends; the wait gives
        // up after 20 seconds.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                meter = MeterWindow(title);
                return meter && meter->Control(CMeterDialog::IDC_OK) &&
                       meter->Control(CMeterDialog::IDC_OK)->isVisible();
            },
            20s));
        EXPECT_FALSE(meter->Control(CMeterDialog::IDC_VIEW)->isVisible());
        qobject_cast<QAbstractButton*>(meter->Control(CMeterDialog::IDC_OK))->click();
        const Bytes b = ReadFile(out);
        ASSERT_GE(b.size(), samples.size());
        // Both outputs end with the layer's samples: the raw file is nothing else, and the TIFF
        // puts its header first.
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), b.end() - std::ptrdiff_t(samples.size())));
        EXPECT_TRUE(boxes.Calls().empty());
    }
    // Save Info was never stored here and reads as 1, so the raw export writes the info file.
    EXPECT_EQ(::access(RawInfoName(m_dir.File("out.raw")).c_str(), F_OK), 0);

    // A failure: the message names the file, the progress window goes, nothing is written.
    const std::string junk = m_dir.File("junk.rdp");
    WriteFile(junk, {'x'});
    for (const Case& c : {Case{1, ".tif", "Export into TIFF"}, Case{0, ".raw", "Export into RAW"}}) {
        const std::size_t before = boxes.Calls().size();
        ASSERT_TRUE(DispatchConversion(7, c.code, junk, m_dir.File(std::string("j") + c.ext)));
        // The job fails in the background, so the test waits for its message box.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return boxes.Calls().size() > before; }, 20s));
        EXPECT_EQ(boxes.Calls().back().text, "Unable to open file " + junk + "\n" + kNotALayer);
        EXPECT_EQ(boxes.Calls().back().caption, c.title);
        // Lets the progress window close before the output is checked.
        testsupport::PumpUntil([&] { return false; }, 100ms);
        EXPECT_EQ(::access(m_dir.File(std::string("j") + c.ext).c_str(), F_OK), -1);
    }
}

TEST_F(ExportTest, AdvancedOpensTheSheet)
{
    using namespace std::chrono_literals;
    auto* dlg = new CImportExportDlg;
    ASSERT_TRUE(dlg->Create(nullptr));
    plat::Dialog* wnd = nullptr;
    // Finds the dialog's window as the visible top-level dialog that has an Advanced button.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<plat::Dialog*>(w); d && d->isVisible() && d->Control(CImportExportDlg::IDC_ADVANCED))
            wnd = d;
    ASSERT_NE(wnd, nullptr);
    std::string seen;
    // click() blocks while the sheet runs modally. This timer fires inside that loop, records the
    // title and rejects the sheet, so seen is set once click() returns.
    QTimer::singleShot(0, [&] {
        if (auto* sheet = dynamic_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = sheet->windowTitle().toStdString();
            sheet->reject();
        }
    });
    qobject_cast<QAbstractButton*>(wnd->Control(CImportExportDlg::IDC_ADVANCED))->click();
    EXPECT_EQ(seen, "Advanced Options");
    qobject_cast<QAbstractButton*>(wnd->Control(CImportExportDlg::IDC_CLOSE))->click();
    // Pumps events briefly so the closing dialog finishes.
    testsupport::PumpUntil([] { return false; }, 50ms);
}
