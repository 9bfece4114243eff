// The ASCII import and export without windows: the point parser against sscanf,
// the value writers against printf, the statistics, the checks of Execute, the
// jobs on the conversion road, and both directions against numpy and GDAL.

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "FakeMeter.h"
#include "TempDir.h"
#include "ascii/AsciiJobs.h"
#include "ascii/AsciiText.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"

namespace {

// Returns the file's bytes unchanged; binary mode keeps any carriage return a test text holds.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream truncates an existing file, writes the text and closes at the end of the
// statement, so the file is complete before the next call reads it.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a reader over a copy of the text, in the form the line and statistics scanners take.
// Given an offset, a buffer and a byte count, it copies at most that many bytes and returns how
// many it copied. The copy lets the reader outlive the argument.
std::function<std::int64_t(std::int64_t, void*, std::int64_t)> FromString(const std::string& text)
{
    return [text](std::int64_t offset, void* buf, std::int64_t bytes) -> std::int64_t {
        // An offset at or past the end copies nothing and returns 0.
        if (offset >= std::int64_t(text.size()))
            return 0;
        // The last piece is short. For "a\nb" (3 bytes), offset 2 with 4096 asked gives n = 1.
        const std::int64_t n = std::min<std::int64_t>(bytes, std::int64_t(text.size()) - offset);
        std::memcpy(buf, text.data() + offset, std::size_t(n));
        return n;
    };
}

// Compares bit patterns, so 0.0 and -0.0 differ and the parser must keep the sign of a zero as
// sscanf does. Any two NaNs match, whatever their sign or payload.
bool SameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// A layer file of type with the given samples (row by row, components in turn).
template <typename T>
void MakeLayer(const std::string& path, int type, int width, int height, const std::vector<T>& samples)
{
    CRDPLayer layer;
    // ASSERT in a void function returns from it, so a layer that cannot be created stops the test
    // here.
    ASSERT_NE(layer.CreateLayer(path.c_str(), width, height, type, 0), nullptr);
    // Samples per row, components counted. A 1 x 1 CSINT16 layer given {-3, 7} copies 2 samples of
    // 2 bytes. An unsigned char vector holding a wider type copies width times the type's size in
    // bytes.
    const int perRow = int(samples.size()) / height;
    for (int y = 0; y < height; ++y)
        std::memcpy(layer.Rows()[y], samples.data() + std::size_t(y) * perRow, sizeof(T) * std::size_t(perRow));
    // The layer is closed before any job under test opens its file.
    layer.CloseLayer();
}

// Reads a FLOAT32 layer back as row-major samples. A layer that does not open gives an empty
// vector and leaves width and height as the caller set them.
std::vector<float> LayerFloats(const std::string& path, int* width, int* height)
{
    CRDPLayer layer;
    std::vector<float> out;
    if (!layer.OpenLayer(path.c_str(), 0))
        return out;
    *width = layer.Width();
    *height = layer.Height();
    EXPECT_EQ(layer.Type(), FLOAT32);
    out.resize(std::size_t(layer.Width()) * std::size_t(layer.Height()));
    for (int y = 0; y < layer.Height(); ++y)
        std::memcpy(out.data() + std::size_t(y) * layer.Width(), layer.Rows()[y], 4 * std::size_t(layer.Width()));
    return out;
}

}  // namespace

// Every line goes to both parsers. sscanf with three %f is the reference for how many numbers are
// read, their values and where reading stops. The lines cover hex floats, inf and nan spellings,
// values out of float range, a trailing e without digits, commas and junk after digits.
TEST(AsciiText, PointParserReadsWhatScanfReads)
{
    const char* lines[] = {
        "1 1 5.0", "  -1.5e3\t2 x", "inf -INF nan", "0x1p3 0X.8p1 1", "1e 2 3", "100ergs 2 3", "1,5 2 3", "",
        "abc 1 2", "1 2", "+.5 -0.0 1e-7", "3.4e39 -1e-50 7", "\r1\v2\f3\r", "nan(123) 4 5", "1.5.5 6 7",
        "-", "1e-46 1e+38 .", "340282356779733661637539395458142568448 0 0", "1 2 3 4 5", "3. .5 -.25",
        "0.1 0.2 0.3", "16777217 1.00000006 3.4028235e38", "1e-45 1.4e-45 7e-46", "-0 -0.0e0 0e99999",
        "12345678901234567890123 1.17549435e-38 1.1754942e-38", "1\t\t2\n", "  7", "1 2 3e", "1 2 3e+",
        "1.5x 2 3", "- 1 2", "--1 2 3", "1e5 2e-5 3.14159265358979323846264338327950288419716939937510",
        "16777219 33554435 -16777217", "999999999999999999 -999999999999999999 123456789012345678",
        "1000000000000000000 9223372036854775807 18446744073709551617", "007 -0 00", "12a 1 2",
        "2147483647 4294967295 9007199254740993",

    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Both sides start from 9, so a slot neither parser assigns stays 9 on both. "1 2" leaves
        // the third slot at 9, and a parser that wrote it would differ.
        float ours[3] = {9.0f, 9.0f, 9.0f}, theirs[3] = {9.0f, 9.0f, 9.0f};
        const int n = ParseAsciiPoint(line, ours);
        const int m = std::sscanf(line, "%f%f%f", &theirs[0], &theirs[1], &theirs[2]);
        // sscanf returns EOF, a negative count, when the input ends before any conversion, as for
        // ""; ParseAsciiPoint must give 0 there.
        EXPECT_EQ(n, m < 0 ? 0 : m);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(SameFloat(ours[i], theirs[i])) << i << ": " << ours[i] << " " << theirs[i];
    }
}

// ForEachTextLine hands over each line without its line feed, together with the offset where the
// line ends. A carriage return stays part of its line, a last line needs no line feed, and an
// empty text gives no line at all.
TEST(AsciiText, LinesAcrossBlocksAndWithoutLineFeed)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // 3 << 20 = 3145728 characters. The case expects only the first 1 << 20 = 1048576 back as the
    // line, with no line from the remaining characters and the next line intact. A line of exactly
    // 1 << 20 characters comes through whole.
    const std::string longLine(3u << 20, '7');
    const std::vector<Case> cases = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"x\r\n", {"x\r"}},
        {std::string(1 << 20, 'q') + "\nz\n", {std::string(1 << 20, 'q'), "z"}},
        {longLine + "\n1 2 3\n", {std::string(1 << 20, '7'), "1 2 3"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        std::vector<std::int64_t> ends;
        ForEachTextLine(FromString(c.text), [&](const char* text, std::int64_t end) {
            got.emplace_back(text);
            ends.push_back(end);
            return true;
        });
        EXPECT_EQ(got, c.lines);
        // The last line's end offset is the full length of the text, whether or not it ends in a
        // line feed: 3 for "a\nb". The empty text has no line to check.
        if (!ends.empty()) {
            EXPECT_EQ(ends.back(), std::int64_t(c.text.size()));
        }
    }
}

// ScanAsciiStatistics reports whether the text held any line, and fills the minimum and maximum of
// each of the three numbers on a line.
TEST(AsciiText, StatisticsOfTheThreeColumns)
{
    struct Case {
        const char* name;
        std::string text;
        bool lines;
        AsciiStatistics want;
    };
    // Seeds that an empty text must leave alone; the last case expects exactly these back, with
    // false.
    AsciiStatistics before;
    before.minimum[0] = 42.0f;
    before.maximum[2] = -42.0f;
    // In "negative" the last line has no line feed and still counts: its -8 and 0 set the minima
    // of Y and Z.
    const std::vector<Case> cases = {
        {"two points", "1 1 5.0\n3 2 7.5\n", true, {{1, 1, 5}, {3, 2, 7.5f}}},
        // A header line counts as a point at 0, 0, 0.
        {"header", "x y z\n2 3 4\n", true, {{0, 0, 0}, {2, 3, 4}}},
        // A missing number keeps the line before's.
        {"short line", "1 2 3\n5 6\n", true, {{1, 2, 3}, {5, 6, 3}}},
        {"negative", "-4 2 1\n1 -8 0", true, {{-4, -8, 0}, {1, 2, 1}}},
        {"empty file", "", false, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsciiStatistics stats = before;
        EXPECT_EQ(ScanAsciiStatistics(FromString(c.text), &stats), c.lines);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(stats.minimum[i], c.want.minimum[i]) << i;
            EXPECT_EQ(stats.maximum[i], c.want.maximum[i]) << i;
        }
    }
}

// CheckAsciiImport returns an empty message and fills the job when the roles and statistics make a
// grid; otherwise it returns the refusing message. roles[k] is the role of text column k (0 X, 1
// Y, 2 Z, -1 none), and the job's column fields give each role's text column.
TEST(AsciiText, ExecuteChecks)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int roles[3];
        AsciiStatistics stats;
        std::string message;
        int minX = 0, minY = 0, maxX = 0, maxY = 0, colX = 0, colY = 0, colZ = 0;  // unread where a message is due
    };
    const AsciiStatistics good{{1, 1, 5}, {3, 2, 7.5f}};
    // In "Z X Y", roles {2, 0, 1} make column 1 X and column 2 Y. So minX 0 and maxX 4 come from
    // column 1, and minY 1 and maxY 2 come from column 2. Column 0's 0.5 is never judged as an X.
    const std::vector<Case> cases = {
        {"X Y Z", {0, 1, 2}, good, "", 1, 1, 3, 2, 0, 1, 2},
        {"Y X Z", {1, 0, 2}, good, "", 1, 1, 2, 3, 1, 0, 2},
        {"Z X Y", {2, 0, 1}, {{0.5f, 0, 1}, {9, 4, 2}}, "", 0, 1, 4, 2, 1, 2, 0},
        {"X X Z", {0, 0, 2}, good, "It is neccesary to select different columns"},
        {"two empty", {-1, -1, 2}, good, "It is neccesary to select different columns"},
        {"X Y empty", {0, 1, -1}, good, "Unable convert"},
        {"min X 2", {0, 1, 2}, {{2, 1, 0}, {3, 2, 0}}, "Invalid MinX"},
        {"min X negative", {0, 1, 2}, {{-0.5f, 1, 0}, {3, 2, 0}}, "Invalid MinX"},
        {"min Y 1.5", {0, 1, 2}, {{1, 1.5f, 0}, {3, 2, 0}}, "Invalid MinY"},
        {"min X NaN", {0, 1, 2}, {{nan, 1, 0}, {3, 2, 0}}, "Invalid MinX"},
        {"min Y NaN", {0, 1, 2}, {{1, nan, 0}, {3, 2, 0}}, "Invalid MinY"},
        {"max X below", {0, 1, 2}, {{1, 1, 0}, {0.5f, 2, 0}}, "Invalid MaxX"},
        {"max X inf", {0, 1, 2}, {{1, 1, 0}, {inf, 2, 0}}, "Invalid MaxX"},
        {"max X 2^31", {0, 1, 2}, {{1, 1, 0}, {2147483648.0f, 2, 0}}, "Invalid MaxX"},
        {"max Y NaN", {0, 1, 2}, {{1, 1, 0}, {3, nan, 0}}, "Invalid MaxY"},
        {"max Y 1e30", {0, 1, 2}, {{1, 1, 0}, {3, 1e30f, 0}}, "Invalid MaxY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsciiImportJob job;
        // Judged by the cases, a minimum X or Y of 0 or 1 passes, while 2, -0.5, 1.5 and NaN are
        // refused. A maximum below the minimum, infinite, NaN, 2^31 or 1e30 is refused too.
        EXPECT_EQ(CheckAsciiImport(c.roles, c.stats, &job), c.message);
        if (!c.message.empty())
            continue;
        EXPECT_EQ(job.minX, c.minX);
        EXPECT_EQ(job.minY, c.minY);
        EXPECT_EQ(job.maxX, c.maxX);
        EXPECT_EQ(job.maxY, c.maxY);
        EXPECT_EQ(job.columnX, c.colX);
        EXPECT_EQ(job.columnY, c.colY);
        EXPECT_EQ(job.columnZ, c.colZ);
    }
}

// AppendAsciiValue must write each sample as printf does: %f for both float widths and %d or %u
// for the integers. No delimiter follows a real value. The doubles take in zeros of both signs,
// values rounding at the sixth decimal, both extremes, and infinities and NaNs of both signs.
TEST(AsciiText, ValuesAsPrintfWritesThem)
{
    const double doubles[] = {0.0, -0.0, 1.5, 1e-7, -1e-7, 5e-7, 0.0000005, 123456789.123456789, 1e300, -1e308,
                              std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                              2.5, 0.125, 1.0000005, 999999.9999995};
    // Room for %f of the largest double, which prints 309 digits before the point.
    char want[512];
    for (double d : doubles) {
        std::string got;
        AppendAsciiValue(got, FLOAT64, reinterpret_cast<const unsigned char*>(&d), " ");
        std::snprintf(want, sizeof want, "%f", d);
        EXPECT_EQ(got, want);
        // The same value narrowed to float goes through the FLOAT32 path. Widening it back to
        // double is what a float argument to %f gets anyway.
        const float f = float(d);
        got.clear();
        AppendAsciiValue(got, FLOAT32, reinterpret_cast<const unsigned char*>(&f), " ");
        std::snprintf(want, sizeof want, "%f", double(f));
        EXPECT_EQ(got, want);
    }
    const std::int32_t ints[] = {0, 1, -1, 127, -128, 255, 32767, -32768, 65535, 2147483647, -2147483647 - 1};
    for (std::int32_t v : ints) {
        std::string got;
        AppendAsciiValue(got, SINT32, reinterpret_cast<const unsigned char*>(&v), " ");
        std::snprintf(want, sizeof want, "%d", v);
        EXPECT_EQ(got, want);
        // Each int is also narrowed to the smaller types by plain conversion. So 255 is -1 as
        // SINT8 and 255 as UINT8, 65535 is -1 as SINT16, and -1 is 4294967295 as UINT32.
        const std::uint32_t u = std::uint32_t(v);
        got.clear();
        AppendAsciiValue(got, UINT32, reinterpret_cast<const unsigned char*>(&u), " ");
        std::snprintf(want, sizeof want, "%u", u);
        EXPECT_EQ(got, want);
        const std::int16_t s16 = std::int16_t(v);
        got.clear();
        AppendAsciiValue(got, SINT16, reinterpret_cast<const unsigned char*>(&s16), " ");
        std::snprintf(want, sizeof want, "%d", int(s16));
        EXPECT_EQ(got, want);
        const std::int8_t s8 = std::int8_t(v);
        const std::uint8_t u8 = std::uint8_t(v);
        got.clear();
        AppendAsciiValue(got, SINT8, reinterpret_cast<const unsigned char*>(&s8), " ");
        std::snprintf(want, sizeof want, "%d", int(s8));
        EXPECT_EQ(got, want);
        got.clear();
        AppendAsciiValue(got, UINT8, reinterpret_cast<const unsigned char*>(&u8), " ");
        std::snprintf(want, sizeof want, "%u", unsigned(u8));
        EXPECT_EQ(got, want);
    }
    // Complex samples: real part, delimiter, imaginary part.
    const std::int16_t c16[2] = {-3, 7};
    std::string got;
    AppendAsciiValue(got, CSINT16, reinterpret_cast<const unsigned char*>(c16), ",");
    EXPECT_EQ(got, "-3,7");
    const float cf[2] = {1.5f, -0.25f};
    got.clear();
    AppendAsciiValue(got, CFLOAT32, reinterpret_cast<const unsigned char*>(cf), "\t");
    EXPECT_EQ(got, "1.500000\t-0.250000");
}

// Runs the whole import road. It scans the file's statistics, checks the roles against them, sets
// input and output, then converts to a FLOAT32 layer in which a cell no point hits holds 0.
TEST(AsciiJobs, ImportEdgeCases)
{
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        int roles[3];
        int width, height;
        std::vector<float> cells;
    };
    // Width is maxX - minX + 1 and height maxY - minY + 1, and point (x, y) lands in cell (y -
    // minY) * width + (x - minX). In "X Y Z" the grid spans 1..3 by 1..2, and (3, 2) lands in cell
    // 1 * 3 + 2 = 5. In "later wins", 0.9 0.2 is cut to cell 0 and overwrites the 1 written there
    // first.
    const std::vector<Case> cases = {
        {"X Y Z", "1 1 5.0\n3 2 7.5\n", {0, 1, 2}, 3, 2, {5, 0, 0, 0, 0, 7.5f}},
        {"Y X Z", "1 1 5.0\n3 2 7.5\n", {1, 0, 2}, 2, 3, {5, 0, 0, 0, 0, 7.5f}},
        // The second line lacks Z: it keeps 5 of the line before.
        {"short line", "0 0 5\n1 1\n", {0, 1, 2}, 2, 2, {5, 0, 0, 5}},
        // Later lines win; fractions are cut toward zero.
        {"later wins", "0 0 1\n0.9 0.2 2\n1 1 3\n", {0, 1, 2}, 2, 2, {2, 0, 0, 3}},
        {"Z first", "9 0 0\n8 1 1\n", {2, 0, 1}, 2, 2, {9, 0, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same two paths, so each import must replace the layer of the
        // case before.
        const std::string in = dir.File("points.txt"), out = dir.File("grid.rdp");
        WriteAll(in, c.text);
        AsciiStatistics stats;
        ASSERT_TRUE(ScanAsciiStatisticsFile(in, &stats));
        AsciiImportJob job;
        ASSERT_EQ(CheckAsciiImport(c.roles, stats, &job), "");
        job.input = in;
        job.output = out;
        testsupport::FakeMeter meter;
        std::string error;
        ASSERT_EQ(AsciiImportToRdp(job, &meter, &error), 0) << error;
        int w = 0, h = 0;
        const std::vector<float> cells = LayerFloats(out, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(cells, c.cells);
        ASSERT_FALSE(meter.ranges.empty());
        // Progress counts bytes of the text: the last range the meter saw ends at the file's
        // length.
        EXPECT_EQ(meter.ranges.back().second, double(c.text.size()));
    }
}

TEST(AsciiJobs, ImportSkipsPointsItCannotPlace)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("points.txt"), out = dir.File("grid.rdp");
    // Points that are no numbers have no cell; the scan's grid holds every other one.
    WriteAll(in, "0 0 1\nnan 1 2\n1 nan 3\n-nan 0 4\n1 1 7\n");
    AsciiStatistics stats;
    ASSERT_TRUE(ScanAsciiStatisticsFile(in, &stats));
    const int roles[3] = {0, 1, 2};
    AsciiImportJob job;
    ASSERT_EQ(CheckAsciiImport(roles, stats, &job), "");
    job.input = in;
    job.output = out;
    std::string error;
    // A null meter is allowed; the import runs without progress reports.
    ASSERT_EQ(AsciiImportToRdp(job, nullptr, &error), 0) << error;
    int w = 0, h = 0;
    // Only the first and last points are placed, in cells 0 and 3. The Z values 2, 3 and 4 of the
    // NaN lines are lost, and cells 1 and 2 stay 0.
    EXPECT_EQ(LayerFloats(out, &w, &h), (std::vector<float>{1, 0, 0, 7}));
}

// The grid the dialog's scan made (2 x 2) and a file that has since gained points
// outside it, before, between and after the points inside: the file is not the one
// scanned, and no point of it is dropped. The job is refused with the file and
// "changed while it was read"; the layer it was to replace stays.
TEST(AsciiJobs, APointOutsideTheScannedGridRefusesTheImport)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("points.txt"), out = dir.File("grid.rdp");
    // The output holds text that is no layer; every refused job must leave it as it is.
    WriteAll(out, "old layer");
    // The outside points: x = 5 first, x = -1 between, y = 3e9 last, and x = 2 just past the
    // grid's right edge at 1.
    for (const char* text : {"5 0 4\n0 0 1\n1 1 7\n", "0 0 1\n-1 0 5\n1 1 7\n", "0 0 1\n1 1 7\n0 3e9 6\n",
                             "0 0 1\n2 1 7\n"}) {
        SCOPED_TRACE(text);
        WriteAll(in, text);
        std::string error;
        // The job is built directly, with no scan of the text it then reads.
        EXPECT_EQ(AsciiImportToRdp(AsciiImportJob{in, out, 0, 0, 1, 1, 0, 1, 2}, nullptr, &error), -1);
        EXPECT_EQ(error, "File \"" + in + "\": changed while it was read.");
        EXPECT_EQ(ReadAll(out), "old layer");
    }
}

TEST(AsciiJobs, FailureOrCancelLeavesTheOldFiles)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("points.txt"), out = dir.File("old.rdp"), text = dir.File("old.txt");
    WriteAll(in, "0 0 1\n1 1 2\n");
    MakeLayer<std::uint8_t>(dir.File("layer.rdp"), UINT8, 2, 2, {1, 2, 3, 4});
    WriteAll(out, "old layer");
    WriteAll(text, "old text");
    {
        SCOPED_TRACE("import cancelled");
        testsupport::FakeMeter meter;
        // failAt 1 cancels at the meter's first report. The error starts as "x" so the test sees a
        // cancel empty it rather than leave it.
        meter.failAt = 1;
        std::string error = "x";
        EXPECT_EQ(AsciiImportToRdp(AsciiImportJob{in, out, 0, 0, 1, 1, 0, 1, 2}, &meter, &error), -1);
        EXPECT_EQ(error, "");
        EXPECT_EQ(ReadAll(out), "old layer");
    }
    {
        SCOPED_TRACE("grid too large");
        std::string error;
        // Columns 0 to 2147483647 make a width of 2147483648, one past the largest int. The job
        // refuses that before touching the old output.
        EXPECT_EQ(AsciiImportToRdp(AsciiImportJob{in, out, 0, 0, 2147483647, 1, 0, 1, 2}, nullptr, &error), -1);
        EXPECT_EQ(error, "Unable to create the output file " + out +
                             "\nA raster layer file cannot hold a layer wider or higher than 2147483647 samples.");
        EXPECT_EQ(ReadAll(out), "old layer");
    }
    {
        SCOPED_TRACE("import over its input");
        std::string error;
        // "./" makes a second path to the input file. The job must refuse it and leave the points
        // as they were.
        EXPECT_EQ(AsciiImportToRdp(AsciiImportJob{in, dir.Path() + "/./points.txt", 0, 0, 1, 1, 0, 1, 2}, nullptr,
                                   &error),
                  -1);
        EXPECT_NE(error, "");
        EXPECT_EQ(ReadAll(in), "0 0 1\n1 1 2\n");
    }
    // A cancel at any report, the last included, keeps the old text and says so.
    const std::string fresh = dir.File("fresh.txt");
    // A run with no cancel counts the export's reports, so the loop below cancels at each of them
    // in turn, the last included.
    testsupport::FakeMeter clean;
    ASSERT_EQ(AsciiExportToText(AsciiExportJob{dir.File("layer.rdp"), fresh, 1, " "}, &clean, nullptr), 0);
    for (int fail = 1; fail <= clean.Reports(); ++fail) {
        SCOPED_TRACE("export cancelled at report " + std::to_string(fail));
        testsupport::FakeMeter meter;
        meter.failAt = fail;
        std::string error = "x";
        EXPECT_EQ(AsciiExportToText(AsciiExportJob{dir.File("layer.rdp"), text, 1, " "}, &meter, &error), -1);
        EXPECT_EQ(error, "");
        EXPECT_EQ(ReadAll(text), "old text");
    }
    {
        SCOPED_TRACE("export of no layer");
        std::string error;
        // points.txt is text, not a layer, so opening it as the export's input fails with the
        // layer's own message.
        EXPECT_EQ(AsciiExportToText(AsciiExportJob{in, text, 1, " "}, nullptr, &error), -1);
        EXPECT_EQ(error, "Unable to open file " + in + "\nNot a raster layer file, or its layer records are broken");
        EXPECT_EQ(ReadAll(text), "old text");
    }
    {
        SCOPED_TRACE("export into a folder that is not there");
        std::string error;
        const std::string nowhere = dir.File("no/out.txt");
        // The folder "no" is never made, so creating the output fails with the system's text for a
        // missing path.
        EXPECT_EQ(AsciiExportToText(AsciiExportJob{dir.File("layer.rdp"), nowhere, 1, " "}, nullptr, &error), -1);
        EXPECT_EQ(error, "Unable to create the output file " + nowhere + "\nNo such file or directory");
    }
    {
        SCOPED_TRACE("export over its input");
        std::string error;
        // The output names the layer by a second path. After the refusal, the layer must still
        // open as a layer.
        EXPECT_EQ(AsciiExportToText(AsciiExportJob{dir.File("layer.rdp"), dir.Path() + "/./layer.rdp", 1, " "},
                                    nullptr, &error),
                  -1);
        EXPECT_NE(error, "");
        CRDPLayer layer;
        EXPECT_NE(layer.OpenLayer(dir.File("layer.rdp").c_str(), 0), nullptr);
    }
}

TEST(AsciiJobs, ExportEdgeCases)
{
    testsupport::TempDir dir;
    MakeLayer<std::uint8_t>(dir.File("u8.rdp"), UINT8, 2, 2, {1, 2, 3, 4});
    MakeLayer<std::int16_t>(dir.File("c16.rdp"), CSINT16, 1, 1, {-3, 7});
    MakeLayer<float>(dir.File("f32.rdp"), FLOAT32, 2, 1, {1.5f, -0.0f});
    MakeLayer<std::uint16_t>(dir.File("col.rdp"), UINT16, 1, 3, {7, 8, 65535});
    struct Case {
        const char* name;
        std::string layer;
        int layout;
        std::string delimiter;
        std::string text;
    };
    // Layout 1 writes one line per sample as x, y and the value, with complex values as real then
    // imaginary part. Layout 2 writes one line per layer row. The delimiter may be empty or
    // several characters long, goes between fields and never ends a line.
    const std::vector<Case> cases = {
        {"columns", "u8.rdp", 1, " ", "0 0 1\n1 0 2\n0 1 3\n1 1 4\n"},
        {"matrix", "u8.rdp", 2, " ", "1 2\n3 4\n"},
        {"complex columns", "c16.rdp", 1, ",", "0,0,-3,7\n"},
        {"complex matrix", "c16.rdp", 2, ",", "-3,7\n"},
        {"float", "f32.rdp", 2, "\t", "1.500000\t-0.000000\n"},
        {"one column", "col.rdp", 2, ";", "7\n8\n65535\n"},
        {"no delimiter", "u8.rdp", 2, "", "12\n34\n"},
        {"long delimiter", "u8.rdp", 1, " | ", "0 | 0 | 1\n1 | 0 | 2\n0 | 1 | 3\n1 | 1 | 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("out.txt");
        // Each output starts longer than any expected text, so a writer that did not truncate
        // would leave a tail behind.
        WriteAll(out, "an older and longer text that must go entirely");
        testsupport::FakeMeter meter;
        std::string error;
        ASSERT_EQ(AsciiExportToText(AsciiExportJob{dir.File(c.layer), out, c.layout, c.delimiter}, &meter, &error), 0)
            << error;
        EXPECT_EQ(ReadAll(out), c.text);
        EXPECT_EQ(meter.text, "Writing raster...");
    }
}

// Makes a 5 x 3 layer for each type code from 1 to 16 and exports it in both layouts with space,
// tab and comma. A manifest lists all of them for ascii_world.py, which must answer "ok".
TEST(AsciiWorld, ExportReadByNumpyAndEqualToGdalXyz)
{
    testsupport::TempDir dir;
    const int w = 5, h = 3;
    std::string manifest;
    const char* delimiters[][2] = {{" ", "space"}, {"\t", "tab"}, {",", "comma"}};
    for (int type = 1; type <= 16; ++type) {
        const int size = GetDataTypeSize(type);
        std::vector<unsigned char> bytes(std::size_t(w * h * size));
        // Extremes and plain values of each type, negative ones included.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 37 + 11 + (i % 3 == 0 ? 0x80 : 0));
        // Float samples made from arbitrary bytes could be NaN or need more digits than %f keeps.
        // So the float types get multiples of 0.375 from -2.625 up, which %f prints exactly. For
        // complex types, both parts are filled this way.
        if (type == FLOAT32 || type == CFLOAT32)
            for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
                const float v = (float(i) - 7.0f) * 0.375f;
                std::memcpy(&bytes[i * 4], &v, 4);
            }
        // Multiples of 1234.0625 have at most four decimals, so %f prints them exactly too: i = 0
        // gives -8638.4375.
        if (type == FLOAT64 || type == CFLOAT64)
            for (std::size_t i = 0; i < bytes.size() / 8; ++i) {
                const double v = (double(i) - 7.0) * 1234.0625;
                std::memcpy(&bytes[i * 8], &v, 8);
            }
        const std::string name = "t" + std::to_string(type);
        MakeLayer<unsigned char>(dir.File(name + ".rdp"), type, w, h, bytes);
        // The raw bytes go beside the layer, so the script compares against the very samples the
        // layer was made from.
        WriteAll(dir.File(name + ".raw"), std::string(bytes.begin(), bytes.end()));
        for (int d = 0; d < 3; ++d) {
            const std::string cols = dir.File(name + "_" + std::to_string(d) + "_cols.txt");
            const std::string mat = dir.File(name + "_" + std::to_string(d) + "_mat.txt");
            std::string error;
            ASSERT_EQ(AsciiExportToText(AsciiExportJob{dir.File(name + ".rdp"), cols, 1, delimiters[d][0]}, nullptr,
                                        &error),
                      0)
                << error;
            ASSERT_EQ(AsciiExportToText(AsciiExportJob{dir.File(name + ".rdp"), mat, 2, delimiters[d][0]}, nullptr,
                                        &error),
                      0)
                << error;
            // One line per type and delimiter: type, width, height, delimiter name, raw file,
            // columns text and matrix text.
            manifest += std::to_string(type) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                        delimiters[d][1] + " " + dir.File(name + ".raw") + " " + cols + " " + mat + "\n";
        }
    }
    WriteAll(dir.File("manifest"), manifest);
    const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/convert/ascii_world.py";
    // The whole output of the script must be exactly "ok" and a line feed.
    EXPECT_EQ(testsupport::CommandOutput("/usr/bin/python3 " + script + " check " + dir.File("manifest")), "ok\n");
}

TEST(AsciiWorld, ImportOfNumpyAndGdalText)
{
    testsupport::TempDir dir;
    const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/convert/ascii_world.py";
    // The make step writes point texts and grid.raw into the folder and prints the texts' names;
    // grid.raw holds the 7 x 5 FLOAT32 grid every text must import to.
    std::istringstream names(testsupport::CommandOutput("/usr/bin/python3 " + script + " make " + dir.Path()));
    const std::string raw = ReadAll(dir.File("grid.raw"));
    // 7 x 5 samples of 4 bytes make 140.
    ASSERT_EQ(raw.size(), 7u * 5u * 4u);
    std::vector<float> want(7 * 5);
    std::memcpy(want.data(), raw.data(), raw.size());
    std::string name;
    int files = 0;
    while (names >> name) {
        SCOPED_TRACE(name);
        ++files;
        AsciiStatistics stats;
        ASSERT_TRUE(ScanAsciiStatisticsFile(dir.File(name), &stats));
        AsciiImportJob job;
        const int roles[3] = {0, 1, 2};
        // Columns X, Y, Z in text order, as each text is laid out.
        ASSERT_EQ(CheckAsciiImport(roles, stats, &job), "");
        job.input = dir.File(name);
        job.output = dir.File(name + ".rdp");
        std::string error;
        ASSERT_EQ(AsciiImportToRdp(job, nullptr, &error), 0) << error;
        int w = 0, h = 0;
        EXPECT_EQ(LayerFloats(job.output, &w, &h), want);
        EXPECT_EQ(w, 7);
        EXPECT_EQ(h, 5);
    }
    // Exactly two texts are expected, so a make step that printed no names cannot pass by testing
    // nothing.
    EXPECT_EQ(files, 2);
}
