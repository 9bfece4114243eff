// ReadToRdp: windows of described binary rasters copied into raster layer files,
// against a reading of the same bytes made here sample by sample.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeMeter.h"
#include "TempDir.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "raw/RawImportJobs.h"
#include "rawdata/ImportParams.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // The file is truncated, so a shorter pattern written over a longer one leaves no old bytes
    // behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file of n bytes, each a function of its offset.
Bytes Pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + (i >> 8) * 17 + 7) & 0xFF);
    return b;
}

ImportParams Describe(const std::string& file, int type, int components, int order, int header, int prefix,
                      int ppr, int padding)
{
    ImportParams p;
    p.dataFile = file;
    p.componentType = type;
    p.components = components;
    p.componentSize = GetDataTypeSize(type);
    p.byteOrder = order;
    p.headerSize = header;
    p.prefixSize = prefix;
    p.pixelsPerRecord = ppr;
    // The record is the prefix, then the pixels, then padding; for example, 12 + 11 × 2 × 2 + 5 =
    // 61 for two SINT16 components. The window and step keep ImportParams' defaults until a test
    // sets them.
    p.recordLength = prefix + ppr * p.componentSize * components + padding;
    return p;
}

// What the layer must hold: each window pixel's components from the file, reversed
// for order 2; components the file lacks (even in part) are 0.
Bytes Expected(const Bytes& file, const ImportParams& p)
{
    const int pixel = p.components * p.componentSize;
    // Output sizes use integer division, so a window 7 wide at step 3 gives 2 columns.
    const int w = p.windowWidth / p.step, h = p.windowHeight / p.step;
    Bytes out;
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t j = 0; j < w; ++j) {
            // Output row r reads record windowY + r × step, and column j reads pixel windowX + j ×
            // step. With header 10, record 12, prefix 4, one byte per pixel and X 1, row 1 column
            // 0 starts at 10 + 12 + 4 + 1 = 27.
            const std::int64_t at = std::int64_t(p.headerSize) + (p.windowY + r * p.step) * p.recordLength +
                                    p.prefixSize + (p.windowX + j * p.step) * std::int64_t(pixel);
            for (int c = 0; c < p.components; ++c) {
                const std::int64_t o = at + c * p.componentSize;
                Bytes comp(std::size_t(p.componentSize), 0);
                // A component is copied only when all of its bytes lie in the file; one cut
                // through the middle stays all zeros.
                if (o + p.componentSize <= std::int64_t(file.size()))
                    std::memcpy(comp.data(), file.data() + o, comp.size());
                // For order 2 each component's bytes are reversed on its own, never the whole
                // pixel.
                if (p.byteOrder == 2)
                    std::reverse(comp.begin(), comp.end());
                out.insert(out.end(), comp.begin(), comp.end());
            }
        }
    return out;
}

Bytes LayerBytes(const std::string& path, int* width, int* height, int* type)
{
    CRDPLayer layer;
    // An unopened layer gives empty bytes, which then fail any comparison with expected data.
    if (layer.OpenLayer(path.c_str(), 0) == nullptr)
        return {};
    *width = layer.Width();
    *height = layer.Height();
    *type = layer.Type();
    const unsigned char* p = layer.Pixels();
    return Bytes(p, p + layer.TotalSize());
}

class RawReadTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
};

}  // namespace

TEST_F(RawReadTest, WindowsOfEveryTypeOrderKindPrefixAndStep)
{
    struct Window {
        int x, y, w, h;
    };
    const int ppr = 11, records = 9, header = 84;
    // The loop relies on the type constants from UINT8 to FLOAT64 being consecutive.
    for (int type = UINT8; type <= FLOAT64; ++type)
        for (int components : {1, 2}) {
            // Types without a complex form (GetComplexType gives 0) are tried only as one
            // component.
            if (components == 2 && GetComplexType(type, 2) == 0)
                continue;
            for (int order : {1, 2})
                for (int prefix : {0, 12})
                    for (const Window& win : {Window{0, 0, ppr, records}, Window{3, 2, 7, 6}})
                        for (int step : {1, 3}) {
                            SCOPED_TRACE(testing::Message() << "type " << type << " components " << components
                                                            << " order " << order << " prefix " << prefix << " window "
                                                            << win.x << "," << win.y << " step " << step);
                            const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
                            ImportParams p = Describe(in, type, components, order, header, prefix, ppr, 5);
                            // The file holds exactly the header and nine records, so no window
                            // here runs short.
                            const Bytes file = Pattern(std::size_t(header + records * p.recordLength));
                            WriteBytes(in, file);
                            p.windowX = win.x;
                            p.windowY = win.y;
                            p.windowWidth = win.w;
                            p.windowHeight = win.h;
                            p.step = step;
                            testsupport::FakeMeter meter;
                            ReadOutcome outcome;
                            // A return of 0 means the layer was written.
                            ASSERT_EQ(p.ReadToRdp(out, &meter, nullptr, &outcome), 0);
                            EXPECT_FALSE(outcome.shortInput);
                            EXPECT_EQ(meter.texts.front(), "Data Conversion...");
                            // The meter's first range is 0 to the number of output rows; for
                            // example, 6 rows at step 3 gives 0 to 2.
                            EXPECT_EQ(meter.ranges.front(), (std::pair<double, double>(0.0, double(win.h / step))));
                            int w = 0, h = 0, t = 0;
                            const Bytes layer = LayerBytes(out, &w, &h, &t);
                            EXPECT_EQ(w, win.w / step);
                            EXPECT_EQ(h, win.h / step);
                            // The layer type is the scalar type for one component and its complex
                            // type for two.
                            EXPECT_EQ(t, GetComplexType(type, components));
                            EXPECT_EQ(layer, Expected(file, p));
                        }
        }
}

TEST_F(RawReadTest, SizesOrderAndComplexTypes)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
    // Width 1001 at step 2 gives 500 columns; height 3 at step 2 one row.
    {
        ImportParams p = Describe(in, UINT8, 1, 1, 0, 0, 1001, 0);
        WriteBytes(in, Pattern(1001 * 3));
        p.windowWidth = 1001;
        p.windowHeight = 3;
        p.step = 2;
        ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
        int w = 0, h = 0, t = 0;
        LayerBytes(out, &w, &h, &t);
        EXPECT_EQ(w, 500);
        EXPECT_EQ(h, 1);
    }
    // Motorola: bytes of 8-bit samples stay; FLOAT32 and each complex component turn.
    const unsigned char be[] = {0x3F, 0xC0, 0x00, 0x00, 0xC0, 0x10, 0x00, 0x00};  // 1.5f, -2.25f
    WriteBytes(in, Bytes(std::begin(be), std::end(be)));
    struct Case {
        int type, components, width;
        int layerType;
        Bytes want;
    };
    // These are the host floats that big-endian 1.5 and -2.25 must become once each component is
    // turned.
    float f[2] = {1.5f, -2.25f};
    Bytes floats(8);
    std::memcpy(floats.data(), f, 8);
    // All cases read the same eight bytes. Only components wider than one byte are reversed; a
    // CFLOAT32 pixel turns each of its two 4-byte halves separately, and SINT16 pairs become C0 3F
    // and 10 C0.
    const Case cases[] = {
        {UINT8, 1, 8, UINT8, Bytes(std::begin(be), std::end(be))},
        {SINT8, 2, 4, CSINT8, Bytes(std::begin(be), std::end(be))},
        {FLOAT32, 1, 2, FLOAT32, floats},
        {FLOAT32, 2, 1, CFLOAT32, floats},
        {SINT16, 2, 2, CSINT16, {0xC0, 0x3F, 0x00, 0x00, 0x10, 0xC0, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // Type × 10 + components names the case in a failure message.
        SCOPED_TRACE(c.type * 10 + c.components);
        ImportParams p = Describe(in, c.type, c.components, 2, 0, 0, c.width, 0);
        p.windowWidth = c.width;
        p.windowHeight = 1;
        ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
        int w = 0, h = 0, t = 0;
        EXPECT_EQ(LayerBytes(out, &w, &h, &t), c.want);
        EXPECT_EQ(t, c.layerType);
    }
}

// The data ends inside the window: what arrived is kept, whole components only, the
// rest is 0, and the caller learns of it.
TEST_F(RawReadTest, ShortInputKeepsWhatArrivedAndZeroesTheRest)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
    struct Case {
        int type, components, order, cut;  // cut: bytes of the whole file kept
    };
    const int ppr = 6, records = 5, header = 10;
    const Case cases[] = {
        {UINT8, 1, 1, 30},     {SINT16, 1, 2, 51},  {SINT16, 2, 1, 67}, {FLOAT64, 1, 2, 101},
        {FLOAT32, 2, 2, 7},    {UINT32, 1, 1, 0},   {UINT16, 1, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.components << " cut " << c.cut);
        // Records hold a 4-byte prefix and 2 bytes of padding. For one UINT8 component, a record
        // is 4 + 6 + 2 = 12 bytes after a 10-byte header.
        ImportParams p = Describe(in, c.type, c.components, c.order, header, 4, ppr, 2);
        Bytes file = Pattern(std::size_t(header + records * p.recordLength));
        // Cuts fall inside a record, inside a component (67 splits the second component of a
        // CSINT16 pixel), inside the header (7) or leave the file empty (0).
        file.resize(std::size_t(c.cut));
        WriteBytes(in, file);
        p.windowX = 1;
        // The window starts at column 1 and runs to the record's last pixel.
        p.windowWidth = ppr - 1;
        p.windowHeight = records;
        ReadOutcome outcome;
        ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr, &outcome), 0);
        // Each cut ends inside the window's data, so the outcome must report short input while the
        // call still returns 0.
        EXPECT_TRUE(outcome.shortInput);
        int w = 0, h = 0, t = 0;
        EXPECT_EQ(LayerBytes(out, &w, &h, &t), Expected(file, p));
    }
    // A window ending with the data is whole, though the last record's padding is missing.
    ImportParams p = Describe(in, UINT8, 1, 1, 0, 0, 4, 3);
    // Records are 7 bytes (4 pixels and 3 of padding). The file stops 3 bytes short, after the
    // last pixel byte at offset 10, so all window data is present.
    Bytes file = Pattern(std::size_t(2 * p.recordLength - 3));
    WriteBytes(in, file);
    p.windowWidth = 4;
    p.windowHeight = 2;
    ReadOutcome outcome;
    ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr, &outcome), 0);
    EXPECT_FALSE(outcome.shortInput);
}

// The statistics, extremes and preview stored with an import are the bytes the
// layer's own closing passes make from its rows, whether the reader gathered them
// all while reading, only the extremes, or left them to the close.
TEST_F(RawReadTest, StoredStatisticsEqualTheClosingPasses)
{
    struct Case {
        int type, components, order, ppr, records;
        int x, y, w, h, step;
        int cut;  // bytes of the file kept, -1 all
        bool loud;  // 16-bit samples near the extremes: the sum of squares passes 2^53
        // FLOAT32 samples of one sign with both zeros, whose sign the stored extreme
        // takes from the first zero in row order: 1 all >= 0, -0 first; 2 all <= 0,
        // +0 first.
        int zeros = 0;
    };
    // Cases vary in type, component count, byte order, window, step and cut, so stored statistics
    // are compared across the different ways the reader gathers them, as the comments mark.
    const Case cases[] = {
        {SINT16, 1, 2, 1200, 700, 0, 0, 1200, 700, 1, -1, false},  // more than one thread
        {UINT16, 1, 1, 50, 30, 3, 2, 40, 25, 1, -1, false},
        {UINT8, 1, 1, 33, 20, 0, 0, 33, 20, 3, -1, false},
        {SINT8, 1, 2, 33, 20, 1, 1, 30, 18, 1, -1, false},
        {SINT16, 1, 2, 60, 40, 0, 0, 60, 40, 1, 2500, false},  // short: zeros
        {UINT8, 1, 1, 60, 40, 0, 0, 60, 40, 4, 1000, false},
        {SINT16, 1, 1, 4000, 2400, 0, 0, 4000, 2400, 1, -1, true},
        {FLOAT32, 1, 2, 40, 30, 0, 0, 40, 30, 1, -1, false},  // left to the close
        {SINT16, 2, 1, 40, 30, 0, 0, 40, 30, 2, -1, false},
        {SINT16, 1, 2, 600000, 3, 0, 0, 600000, 3, 1, -1, false},  // rows past a thread's buffer
        {UINT8, 1, 1, 1100000, 3, 5, 0, 1099990, 3, 1, 2000000, false},
        // Extremes found while reading, the rest at the close; more than one thread.
        {SINT16, 2, 2, 700, 500, 0, 0, 700, 500, 1, -1, false},
        {SINT16, 2, 1, 700, 500, 3, 2, 690, 490, 2, -1, false},
        {FLOAT64, 1, 2, 400, 400, 0, 0, 400, 400, 1, -1, false},
        {SINT32, 1, 2, 600, 500, 1, 0, 599, 500, 1, -1, false},
        {UINT32, 1, 1, 60, 40, 0, 0, 60, 40, 1, 1500, false},
        {FLOAT32, 2, 2, 500, 300, 0, 0, 500, 300, 1, -1, false},
        {FLOAT32, 1, 1, 700, 400, 0, 0, 700, 400, 1, -1, false, 1},
        {FLOAT32, 1, 1, 700, 400, 0, 0, 700, 400, 1, -1, false, 2},
        {FLOAT32, 1, 1, 70, 20, 0, 0, 70, 20, 2, -1, false, 1},
    };
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp"), ref = m_dir.File("ref.rdp");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << "/" << c.components << " " << c.ppr << "x"
                                        << c.records << " step " << c.step << " cut " << c.cut);
        // A 16-byte header and a 4-byte prefix with no padding, so a record is 4 + ppr × pixel
        // bytes.
        ImportParams p = Describe(in, c.type, c.components, c.order, 16, 4, c.ppr, 0);
        Bytes file = Pattern(std::size_t(16 + std::int64_t(c.records) * p.recordLength));
        if (c.loud)
            for (std::int64_t k = 0; k < std::int64_t(c.ppr) * c.records; ++k) {
                // Random magnitudes of 31744 to 32767, so that rounding while adding
                // the rows' sums shows in the deviation.
                std::uint64_t z = std::uint64_t(k) * 0x9E3779B97F4A7C15u;
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
                z ^= z >> 31;
                // The scrambled k yields a magnitude of 31744 plus its low 10 bits, which lies in
                // 31744 to 32767.
                const int magnitude = 31744 + int(z & 1023);
                // Bit 10 of the scrambled value picks the sign. The cast stores the negative value
                // in two's complement.
                const auto v = static_cast<std::uint16_t>((z >> 10) & 1 ? -magnitude : magnitude);
                // Header 16, then the row's record, prefix 4, then 2 bytes per column. For ppr
                // 4000, k = 4001 is row 1 column 1, at 16 + 8004 + 4 + 2 = 8026.
                const std::int64_t at = 16 + k / c.ppr * p.recordLength + 4 + k % c.ppr * 2;
                // The low byte is written first; these cases use order 1.
                file[std::size_t(at)] = static_cast<unsigned char>(v);
                file[std::size_t(at + 1)] = static_cast<unsigned char>(v >> 8);
            }
        if (c.zeros) {
            // zeros 1 makes every other sample positive and zeros 2 negative, so the zero is the
            // minimum or maximum respectively.
            const float sign = c.zeros == 1 ? 1.0f : -1.0f;
            auto put = [&](std::int64_t row, std::int64_t x, float v) {
                std::memcpy(file.data() + 16 + row * p.recordLength + 4 + x * 4, &v, 4);
            };
            // Every sample gets a magnitude of at least 0.5, so the only zeros are the four placed
            // below.
            for (std::int64_t r = 0; r < c.records; ++r)
                for (std::int64_t x = 0; x < c.ppr; ++x)
                    put(r, x, sign * (0.5f + float((r * 37 + x * 11) % 1000)));
            // The first zero in row order has the sign the extreme is stored with; a
            // row's vector lanes meet the next one first.
            put(2, 31, -sign * 0.0f);
            put(2, 32, sign * 0.0f);
            // Later zeros of either sign must not change the stored extreme's sign.
            put(c.records - 3, 1, sign * 0.0f);
            put(c.records - 1, c.ppr - 1, -sign * 0.0f);
        }
        // A cut makes the file end before the window's data, which also zeroes part of the layer.
        if (c.cut >= 0)
            file.resize(std::size_t(c.cut));
        WriteBytes(in, file);
        p.windowX = c.x;
        p.windowY = c.y;
        p.windowWidth = c.w;
        p.windowHeight = c.h;
        p.step = c.step;
        ReadOutcome outcome;
        ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr, &outcome), 0);
        // The outcome reports short input exactly when the file was cut.
        EXPECT_EQ(outcome.shortInput, c.cut >= 0);
        int w = 0, h = 0, t = 0;
        if (!c.loud) {
            EXPECT_EQ(LayerBytes(out, &w, &h, &t), Expected(file, p));
        }
        {
            // The reference layer gets the same size, type and pixels as the import. Its own
            // CloseLayer then computes the tags that the import must have stored.
            CRDPLayer imported;
            ASSERT_NE(imported.OpenLayer(out.c_str(), 0), nullptr);
            CRDPLayer closed;
            ASSERT_NE(closed.CreateLayer(ref.c_str(), imported.Width(), imported.Height(), imported.Type(), 7), nullptr);
            std::memcpy(closed.Pixels(), imported.Pixels(), std::size_t(imported.TotalSize()));
            closed.CloseLayer();
        }
        // Each tag is compared by its return value and its raw bytes, with the buffer zeroed
        // beforehand so unused space matches.
        for (int tag : {kTagStatistics, kTagPhaseStatistics, kTagPreview}) {
            Bytes a(2 * kPreviewLengthReal), b(a.size());
            EXPECT_EQ(GetTag(out.c_str(), tag, int(a.size()), a.data()), GetTag(ref.c_str(), tag, int(b.size()), b.data()));
            EXPECT_EQ(a, b) << "tag " << tag;
        }
        // At step 2 the odd column 31 is skipped, so the first zero read differs; the sign check
        // runs only at step 1.
        if (c.zeros && c.step == 1) {
            CRDPLayer imported;
            ASSERT_NE(imported.OpenLayer(out.c_str(), 0), nullptr);
            // With all samples of one sign, the extreme that reaches zero is the minimum for zeros
            // 1 and the maximum for zeros 2.
            const double extreme = c.zeros == 1 ? imported.Min() : imported.Max();
            EXPECT_EQ(extreme, 0.0);
            EXPECT_EQ(std::signbit(extreme), c.zeros == 1);
        }
    }
}

// Descriptions that would read before the data, past the record, or give an empty
// layer make nothing, say nothing and answer 0.
TEST_F(RawReadTest, RefusedDescriptionsMakeNothing)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
    WriteBytes(in, Pattern(4096));
    const ImportParams good = [&] {
        // This description succeeds, as the last call confirms: SINT16, 44-byte records and a 20 ×
        // 10 window inside the 4096-byte file.
        ImportParams p = Describe(in, SINT16, 1, 1, 16, 4, 20, 0);
        p.windowWidth = 20;
        p.windowHeight = 10;
        return p;
    }();
    struct Case {
        const char* name;
        void (*spoil)(ImportParams&);
    };
    // Each case spoils one field. Height 40 keeps step 21 within the height, so only the width
    // check can refuse it; X 1 pushes the 20-wide window one pixel past the record.
    const Case cases[] = {
        {"step 0", [](ImportParams& p) { p.step = 0; }},
        {"step -3", [](ImportParams& p) { p.step = -3; }},
        {"step above the width", [](ImportParams& p) { p.step = 21; p.windowHeight = 40; }},
        {"step above the height", [](ImportParams& p) { p.step = 11; }},
        {"negative header", [](ImportParams& p) { p.headerSize = -1; }},
        {"negative prefix", [](ImportParams& p) { p.prefixSize = -4; }},
        {"negative record length", [](ImportParams& p) { p.recordLength = -40; }},
        {"negative X", [](ImportParams& p) { p.windowX = -1; }},
        {"negative Y", [](ImportParams& p) { p.windowY = -1; }},
        {"zero width", [](ImportParams& p) { p.windowWidth = 0; }},
        {"negative height", [](ImportParams& p) { p.windowHeight = -10; }},
        {"X + width past the record", [](ImportParams& p) { p.windowX = 1; }},
        {"three components", [](ImportParams& p) { p.components = 3; }},
        {"no component type", [](ImportParams& p) { p.componentType = 0; }},
        {"component size not the type's", [](ImportParams& p) { p.componentSize = 4; }},
    };
    // Any message box is answered OK and recorded, so the empty list at the end shows that no
    // refusal showed one.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportParams p = good;
        c.spoil(p);
        testsupport::FakeMeter meter;
        // The error starts as "stale", so the empty string afterwards shows that the call cleared
        // it.
        std::string error = "stale";
        EXPECT_EQ(p.ReadToRdp(out, &meter, &error), -1);
        EXPECT_EQ(error, "");
        EXPECT_FALSE(Exists(out));
        EXPECT_TRUE(meter.ranges.empty());
        // The output is removed in case a case wrongly created it, so the next case's existence
        // check is its own.
        std::remove(out.c_str());
    }
    EXPECT_TRUE(boxes.Calls().empty());
    ImportParams p = good;
    // A missing data file also fails with -1 and leaves no output.
    p.dataFile = m_dir.File("missing.raw");
    EXPECT_EQ(p.ReadToRdp(out, nullptr, nullptr), -1);
    EXPECT_FALSE(Exists(out));
    p = good;
    ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
}

// A cancel at any report, reading or finishing, leaves no output and no message.
TEST_F(RawReadTest, AbortRemovesTheOutputSilently)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
    // Two big-endian FLOAT32 components make a pixel 8 bytes wide, over 1200 records of 300
    // pixels.
    ImportParams p = Describe(in, FLOAT32, 2, 2, 0, 0, 300, 0);
    WriteBytes(in, Pattern(std::size_t(p.recordLength) * 1200));
    p.windowWidth = 300;
    p.windowHeight = 1200;
    testsupport::FakeMeter whole;
    ASSERT_EQ(p.ReadToRdp(out, &whole, nullptr), 0);
    // Reports while reading (their count varies with the threads), then a row each
    // for the statistics and 200 for the preview while finishing (the extremes are
    // found while reading).
    ASSERT_GE(whole.Reports(), 1400);
    std::remove(out.c_str());
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    // Cancels land on the first reports and further on, all within the 1400 reports that every
    // full run makes.
    for (int at : {1, 2, 3, 700, 1300, 1390}) {
        SCOPED_TRACE(at);
        testsupport::FakeMeter meter;
        meter.failAt = at;
        std::string error = "stale";
        EXPECT_EQ(p.ReadToRdp(out, &meter, &error), -1);
        EXPECT_EQ(error, "");
        EXPECT_FALSE(Exists(out));
    }
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(RawReadTest, UnwritableFolderSaysSo)
{
    const std::string in = m_dir.File("in.raw");
    ImportParams p = Describe(in, UINT8, 1, 1, 0, 0, 8, 0);
    WriteBytes(in, Pattern(64));
    p.windowWidth = 8;
    p.windowHeight = 8;
    // The first output's folder does not exist. The second's "folder" is the data file, a regular
    // file.
    const std::pair<std::string, std::string> outputs[] = {{m_dir.File("missing/out.rdp"), "No such file or directory"},
                                                           {m_dir.File("in.raw/out.rdp"), "Not a directory"}};
    for (const auto& [out, reason] : outputs) {
        SCOPED_TRACE(out);
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        std::string error;
        ReadOutcome outcome;
        EXPECT_EQ(p.ReadToRdp(out, nullptr, &error, &outcome), -1);
        // ReadToRdp shows no box; the reason comes back in error.
        EXPECT_TRUE(boxes.Calls().empty());
        // Told by its caller.
        plat::ShowFailureBox(error);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        // The first line, then the file and why, in the box of every converter's failure.
        EXPECT_EQ(boxes.Calls()[0].text, "Unable to create the output file\n" + out + "\n" + reason);
        // The failure box has only an OK button and an exclamation icon.
        EXPECT_EQ(boxes.Calls()[0].type, unsigned(plat::MB_OK | plat::MB_ICONEXCLAMATION));
        EXPECT_FALSE(Exists(out));
    }
}

// A window whose layer no layer file can hold is refused with that reason, before
// anything is read or written.
TEST_F(RawReadTest, ALayerTooLargeForALayerFileSaysSo)
{
    const std::string in = m_dir.File("in.raw");
    const std::string out = m_dir.File("out.rdp");
    WriteBytes(in, Pattern(64));
    // 50000 × 50000 one-byte pixels is 2.5 × 10^9 bytes, over 2 GiB. The data file holds only 64
    // bytes, so refusing before reading is the only way to get this reason.
    ImportParams p = Describe(in, UINT8, 1, 1, 0, 0, 50000, 0);
    p.windowWidth = 50000;
    p.windowHeight = 50000;
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    std::string error;
    ReadOutcome outcome;
    EXPECT_EQ(p.ReadToRdp(out, nullptr, &error, &outcome), -1);
    EXPECT_TRUE(boxes.Calls().empty());
    plat::ShowFailureBox(error);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "Unable to create the output file\n" + out +
                                         "\nA raster layer file cannot hold more than 2 GiB, and this layer needs more.");
    EXPECT_FALSE(Exists(out));
}

// Records past 4 GiB of a sparse 5 GiB file, by a window and by a subsampling step.
TEST_F(RawReadTest, RecordsPastFourGigabytes)
{
    const std::string in = m_dir.File("big.raw"), out = m_dir.File("out.rdp");
    // Order 2 is big-endian, matching the bytes written below.
    ImportParams p = Describe(in, SINT16, 1, 2, 1024, 12, 1000, 0);  // records of 2012 bytes
    const std::int64_t size = std::int64_t(5) << 30;
    // The number of whole records after the header in 5 GiB is 2,668,343.
    const int records = int((size - 1024) / p.recordLength);
    // The record starts at 1024 + 2,200,000 × 2012 = 4,426,401,024 bytes.
    const int k0 = 2200000;  // its record starts past 2^32
    ASSERT_GT(std::int64_t(1024) + std::int64_t(k0) * p.recordLength, std::int64_t(1) << 32);
    const int fd = ::open(in.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate makes a sparse 5 GiB file whose unwritten bytes read as zero.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (int k = k0; k < k0 + 3; ++k) {
        Bytes rec(std::size_t(p.recordLength - 12));
        for (int j = 0; j < 1000; ++j) {
            // Record k0 holds j − 1000, k0 + 1 holds j, and k0 + 2 holds 1000 + j. Each value is
            // stored high byte first.
            const int v = (k - k0 + 1) * 1000 + j - 2000;
            rec[std::size_t(2 * j)] = static_cast<unsigned char>(std::uint16_t(v) >> 8);
            rec[std::size_t(2 * j + 1)] = static_cast<unsigned char>(v & 0xFF);
        }
        const std::int64_t at = 1024 + std::int64_t(k) * p.recordLength + 12;
        ASSERT_EQ(::pwrite(fd, rec.data(), rec.size(), at), ssize_t(rec.size()));
    }
    ::close(fd);

    // The layer holds host-order int16 samples after the byte turn.
    auto value = [](const Bytes& layer, std::size_t i) {
        std::int16_t v;
        std::memcpy(&v, layer.data() + 2 * i, 2);
        return int(v);
    };
    // A window over the three written records.
    p.records = records;
    p.windowX = 100;
    // Rows 1 to 3 of the window are the three written records; rows 0 and 4 are sparse zeros.
    p.windowY = k0 - 1;
    p.windowWidth = 500;
    p.windowHeight = 5;
    ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
    int w = 0, h = 0, t = 0;
    Bytes layer = LayerBytes(out, &w, &h, &t);
    ASSERT_EQ(layer.size(), std::size_t(500 * 5 * 2));
    for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 500; j += 99) {
            // Row r is record k0 − 1 + r, and column j is pixel 100 + j, so a value is r × 1000 +
            // 100 + j − 2000.
            const int want = r >= 1 && r <= 3 ? r * 1000 + 100 + j - 2000 : 0;
            EXPECT_EQ(value(layer, std::size_t(r * 500 + j)), want) << r << "," << j;
        }
    // The whole file at step 1000: row k0 / 1000 is record k0.
    p.windowX = 0;
    p.windowY = 0;
    p.windowWidth = 1000;
    p.windowHeight = records;
    // At step 1000 the 1000-pixel record gives one column, and row r reads record r × 1000 at
    // pixel 0.
    p.step = 1000;
    ReadOutcome outcome;
    ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr, &outcome), 0);
    EXPECT_FALSE(outcome.shortInput);
    layer = LayerBytes(out, &w, &h, &t);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, records / 1000);
    for (int r = 0; r < h; ++r)
        EXPECT_EQ(value(layer, std::size_t(r)), r == k0 / 1000 ? -1000 : 0) << r;
}

namespace {

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before lists are compared.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// An output that is the data file, by any name, is refused before anything is
// written: the data file stays byte for byte and nothing else appears.
TEST_F(RawReadTest, AnOutputThatIsTheInputIsRefused)
{
    const std::string in = m_dir.File("x.rdp");
    const Bytes data = Pattern(64 * 32);
    WriteBytes(in, data);
    ASSERT_EQ(::symlink(in.c_str(), m_dir.File("link.rdp").c_str()), 0);
    ImportParams p = Describe(in, UINT8, 1, 1, 0, 0, 64, 0);
    p.windowWidth = 64;
    p.windowHeight = 32;
    const std::vector<std::string> before = FolderEntries(m_dir.Path());
    // The same file is reached by its own path, by a path through "/./" and by a symbolic link.
    for (const std::string& out : {in, m_dir.Path() + "/./x.rdp", m_dir.File("link.rdp")}) {
        SCOPED_TRACE(out);
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        testsupport::FakeMeter meter;
        std::string error;
        ReadOutcome outcome;
        EXPECT_EQ(p.ReadToRdp(out, &meter, &error, &outcome), -1);
        EXPECT_EQ(outcome.stage, ConverterStage::Refused);
        plat::ShowFailureBox(error);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].type, unsigned(plat::MB_OK | plat::MB_ICONEXCLAMATION));
        // rfind at 0 checks only that the box text begins with this line and the output's name.
        EXPECT_EQ(boxes.Calls()[0].text.rfind("The output file is an input of this conversion:\n" + out, 0), 0u)
            << boxes.Calls()[0].text;
        EXPECT_TRUE(meter.ranges.empty());
        std::ifstream back(in, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), data);
        // An unchanged folder listing shows that no temporary was left behind.
        EXPECT_EQ(FolderEntries(m_dir.Path()), before);
    }
}

// A cancel or a failure at any report of an import over an existing file leaves
// that file byte for byte and no temporary beside it; only the cancel says nothing.
TEST_F(RawReadTest, CancelOrFailureOverAnExistingFileKeepsIt)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
    ImportParams p = Describe(in, SINT16, 1, 2, 0, 0, 200, 0);
    WriteBytes(in, Pattern(std::size_t(p.recordLength) * 900));
    p.windowWidth = 200;
    p.windowHeight = 900;
    testsupport::FakeMeter whole;
    ASSERT_EQ(p.ReadToRdp(out, &whole, nullptr), 0);
    // The count of a full run's reports sets where later faults are injected.
    const int reports = whole.Reports();
    ASSERT_GE(reports, 100);
    const Bytes old = Pattern(777);
    // The old output is not a layer at all, so byte equality afterwards shows that it was left
    // untouched.
    WriteBytes(out, old);
    const std::vector<std::string> before = FolderEntries(m_dir.Path());
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    using Fault = testsupport::FakeMeter::Fault;
    // Each fault is injected at the first, second, middle and 90% report.
    for (const Fault fault : {Fault::Cancel, Fault::Memory, Fault::BadAlloc, Fault::Foreign})
        for (int at : {1, 2, reports / 2, reports * 9 / 10}) {
            SCOPED_TRACE(testing::Message() << int(fault) << " at " << at);
            const std::size_t shown = boxes.Calls().size();
            testsupport::FakeMeter meter;
            meter.failAt = at;
            meter.fault = fault;
            std::string error;
            ReadOutcome outcome;
            EXPECT_EQ(p.ReadToRdp(out, &meter, &error, &outcome), -1);
            plat::ShowFailureBox(error);
            std::ifstream back(out, std::ios::binary);
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), old);
            EXPECT_EQ(FolderEntries(m_dir.Path()), before);
            if (fault == Fault::Cancel) {
                EXPECT_EQ(boxes.Calls().size(), shown);
            } else {
                ASSERT_EQ(boxes.Calls().size(), shown + 1);
                EXPECT_NE(boxes.Calls().back().text, "");
                // Only the button bits of the box type are checked.
                EXPECT_EQ(boxes.Calls().back().type & 0xF, plat::MB_OK);
            }
        }
    // Whole, the import replaces the file.
    ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
    int w = 0, h = 0, t = 0;
    // 200 × 900 SINT16 pixels make 360,000 layer bytes.
    EXPECT_EQ(LayerBytes(out, &w, &h, &t).size(), std::size_t(200 * 900 * 2));
    EXPECT_EQ(FolderEntries(m_dir.Path()), before);
}

namespace {

// A meter whose process is killed at its n-th position report.
class KillingMeter final : public CMeterInfoBase {
public:
    explicit KillingMeter(int n) : m_n(n) {}
    void SetCaption(const char*) override {}
    void SetText(const char*) override {}
    void SetPos(double) override
    {
        // SIGKILL cannot be caught, so the process ends at the n-th report with no cleanup.
        if (++m_reports == m_n)
            ::raise(SIGKILL);
    }
    void SetRange(double, double) override {}
    void GetRange(double* lo, double* hi) override { *lo = 0, *hi = 1; }
    void GetPos(double* pos) override { *pos = 0; }
    void SetStep(double) override {}
    // StepIt counts as a report through SetPos.
    void StepIt() override { SetPos(0); }
    std::string GetCaption() override { return {}; }
    std::string GetText() override { return {}; }

private:
    int m_n;
    int m_reports = 0;
};

}  // namespace

// An import killed half-way leaves the old file whole under its name; its
// temporary goes when the same file is written next.
TEST_F(RawReadTest, AKilledImportLeavesTheOldFile)
{
    const std::string in = m_dir.File("in.raw"), out = m_dir.File("out.rdp");
    ImportParams p = Describe(in, UINT8, 1, 1, 0, 0, 300, 0);
    WriteBytes(in, Pattern(300 * 400));
    p.windowWidth = 300;
    p.windowHeight = 400;
    const Bytes old = Pattern(555);
    WriteBytes(out, old);
    // The import runs in a child process, and the returned value is inspected as that child's wait
    // status.
    const int status = testsupport::RunInChild([&] { return p.ReadToRdp(out, new KillingMeter(100), nullptr); });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    std::ifstream back(out, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), old);
    // The three entries are in.raw, out.rdp and the killed writer's temporary.
    EXPECT_EQ(FolderEntries(m_dir.Path()).size(), 3u) << "the killed writer's temporary";
    ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
    // After a full import into the same output, only the data file and the new layer remain.
    EXPECT_EQ(FolderEntries(m_dir.Path()), (std::vector<std::string>{"in.raw", "out.rdp"}));
}
