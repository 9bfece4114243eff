// The raw import dialog's arithmetic: component lists, Execute's checks, the derived
// sizes, the preview frame's window and the preview rate.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "layer/DataTypes.h"
#include "rawdata/RawImportForm.h"
#include "rawdata/RawStrings.h"

TEST(RawImportForm, ComponentListsAndRemapping)
{
    // Kind 0 (scalar) lists all eight component types in this order, and kind 1 (complex) lists
    // only the five signed and floating types, so position i means a different type in each list.
    const std::vector<int> scalar = {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64};
    const std::vector<int> complex = {SINT8, SINT16, SINT32, FLOAT32, FLOAT64};
    ASSERT_EQ(ComponentListSize(0), int(scalar.size()));
    ASSERT_EQ(ComponentListSize(1), int(complex.size()));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ComponentTypeAt(0, i), scalar[std::size_t(i)]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ComponentTypeAt(1, i), complex[std::size_t(i)]);
    // A position past either end of a list gives type 0 rather than failing; kind 1 at -1 shows
    // that negative positions behave the same way.
    EXPECT_EQ(ComponentTypeAt(0, 8), 0);
    EXPECT_EQ(ComponentTypeAt(1, -1), 0);

    // Each scalar position maps to the complex position of the same size. An unsigned type maps to
    // its signed partner: UINT8 (0) and SINT8 (1) both go to complex 0 (SINT8), and FLOAT64 (7)
    // goes to 4.
    const int toComplex[] = {0, 0, 1, 1, 2, 2, 3, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(RemapComponentPosition(0, i), toComplex[i]) << i;
    // Going back, each complex position maps to the scalar position of the identical type: SINT8
    // to 1, SINT16 to 3, SINT32 to 5, FLOAT32 to 6, FLOAT64 to 7.
    const int toScalar[] = {1, 3, 5, 6, 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(RemapComponentPosition(1, i), toScalar[i]) << i;
    // A position outside the source list remaps to -1, not to a clamped position.
    EXPECT_EQ(RemapComponentPosition(0, -1), -1);
    EXPECT_EQ(RemapComponentPosition(1, 5), -1);
    // Scalar FLOAT32 to complex and back stays FLOAT32.
    const int there = RemapComponentPosition(0, 6);
    // Scalar position 6 (FLOAT32) maps to complex position 3, and 3 maps back to scalar 6; both
    // name FLOAT32.
    EXPECT_EQ(ComponentTypeAt(1, there), FLOAT32);
    EXPECT_EQ(ComponentTypeAt(0, RemapComponentPosition(1, there)), FLOAT32);
}

TEST(RawImportForm, DerivedSizes)
{
    // Each field left unset keeps its default; only the fields named here drive the derived values
    // checked below.
    RawImportFields f;
    f.pixelsPerRecord = 1000;
    f.dataKind = 1;
    f.componentPos = 1;  // SINT16 components
    f.prefixSize = 12;
    // Prefix plus pixels times components times component size: 12 + 1000 × 2 × 2 = 4012.
    EXPECT_EQ(f.MinimumRecordLength(), 4012);
    EXPECT_EQ(f.LayerType(), CSINT16);
    f.windowWidth = 1000;
    f.windowHeight = 600;
    // Window area times pixel size: 1000 × 600 × 4 bytes (two SINT16 components) = 2,400,000.
    EXPECT_EQ(f.NewFileSize(), 2400000u);
    f.dataKind = 0;
    f.componentPos = 7;  // FLOAT64
    f.windowWidth = 65536;
    f.windowHeight = 65536;
    // 65536 × 65536 × 8 = 2^35 does not fit in 32 bits, so the size is computed in a wider type.
    EXPECT_EQ(f.NewFileSize(), 34359738368u);
    // With no component type, the layer type is 0 and the file size is 0, even though the window
    // is large.
    f.componentPos = -1;
    EXPECT_EQ(f.LayerType(), 0);
    EXPECT_EQ(f.NewFileSize(), 0u);
}

TEST(RawImportForm, ADataKindOutOfRangeHasOneComponentAndNoType)
{
    // Both int extremes are included, so the kind check must not depend on arithmetic that could
    // overflow.
    for (int kind : {2, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(kind);
        RawImportFields f;
        f.dataKind = kind;
        f.componentPos = 1;
        f.pixelsPerRecord = 3;
        f.prefixSize = 7;
        f.recordLength = 7;
        f.records = 2;
        f.windowWidth = 3;
        f.windowHeight = 2;
        EXPECT_EQ(f.Components(), 1);
        EXPECT_EQ(f.ComponentType(), 0);
        EXPECT_EQ(f.LayerType(), 0);
        // With component size 0, the minimum record length reduces to the prefix alone.
        EXPECT_EQ(f.MinimumRecordLength(), 7);
        EXPECT_EQ(f.NewFileSize(), 0u);
        // Without a component type the checks pass, but the reader makes nothing of it.
        EXPECT_EQ(f.CheckExecute(), 0u);
        ImportParams p = f.Params("data.raw");
        // The pixel size is recomputed here from the zero component size, so Readable sees the
        // same empty pixel that the form produced.
        p.pixelSize = p.components * p.componentSize;
        EXPECT_FALSE(p.Readable());
    }
}

TEST(RawImportForm, ExecuteChecksInOrder)
{
    // This is a valid description: 100 SINT16 pixels need 12 + 200 = 212 bytes per record, exactly
    // the record length given, and the window covers all 100 × 50 pixels.
    RawImportFields good;
    good.pixelsPerRecord = 100;
    good.records = 50;
    good.componentPos = 3;  // SINT16
    good.recordLength = 212;
    good.prefixSize = 12;
    good.windowWidth = 100;
    good.windowHeight = 50;
    struct Case {
        const char* name;
        void (*set)(RawImportFields&);
        unsigned id;
    };
    // Each case changes the good fields, and the expected id is the first check that fails. When
    // two checks could fail, the case shows which one comes first; for example, X at the record
    // end reports X outside before too wide, and a negative width passes the need-width check but
    // fails as too wide.
    const Case cases[] = {
        {"whole image", [](RawImportFields&) {}, 0},
        {"no image width", [](RawImportFields& f) { f.pixelsPerRecord = 0; }, IDS_RAW_NEED_IMAGE_WIDTH},
        {"no window width", [](RawImportFields& f) { f.windowWidth = 0; }, IDS_RAW_NEED_WINDOW_WIDTH},
        {"no window height", [](RawImportFields& f) { f.windowHeight = 0; }, IDS_RAW_NEED_WINDOW_HEIGHT},
        {"record one byte short", [](RawImportFields& f) { f.recordLength = 211; }, IDS_RAW_BAD_RECORD_LENGTH},
        {"longer record", [](RawImportFields& f) { f.recordLength = 4000; }, 0},
        {"negative record length", [](RawImportFields& f) { f.recordLength = -1; }, IDS_RAW_BAD_RECORD_LENGTH},
        {"negative prefix", [](RawImportFields& f) { f.prefixSize = -12; }, IDS_RAW_BAD_RECORD_LENGTH},
        {"window wider than the record", [](RawImportFields& f) { f.windowWidth = 101; }, IDS_RAW_WINDOW_TOO_WIDE},
        {"X at the record end", [](RawImportFields& f) { f.windowX = 100; f.windowWidth = 1; },
         IDS_RAW_WINDOW_X_OUTSIDE},
        {"negative X", [](RawImportFields& f) { f.windowX = -1; f.windowWidth = 1; }, IDS_RAW_WINDOW_X_OUTSIDE},
        {"X 10 with the whole width", [](RawImportFields& f) { f.windowX = 10; }, IDS_RAW_WINDOW_TOO_WIDE},
        {"X + width at the end", [](RawImportFields& f) { f.windowX = 10; f.windowWidth = 90; }, 0},
        {"negative width", [](RawImportFields& f) { f.windowWidth = -5; }, IDS_RAW_WINDOW_TOO_WIDE},
        {"Y + height past the records", [](RawImportFields& f) { f.windowY = 1; }, IDS_RAW_WINDOW_TOO_HIGH},
        {"Y + height at the end", [](RawImportFields& f) { f.windowY = 10; f.windowHeight = 40; }, 0},
        {"negative Y", [](RawImportFields& f) { f.windowY = -1; f.windowHeight = 1; }, IDS_RAW_WINDOW_TOO_HIGH},
        {"huge sums do not wrap",
         [](RawImportFields& f) {
             // With UINT8 components and no prefix, the minimum record length is exactly INT_MAX,
             // so the record check passes. Only X + width = INT_MAX + 1 exceeds the record, and
             // this must be caught rather than wrap to a negative value.
             f.pixelsPerRecord = std::numeric_limits<int>::max();
             f.recordLength = std::numeric_limits<int>::max();
             f.componentPos = 0;
             f.prefixSize = 0;
             f.windowX = std::numeric_limits<int>::max() - 1;
             f.windowWidth = 2;
         },
         IDS_RAW_WINDOW_TOO_WIDE},
        {"no records", [](RawImportFields& f) { f.records = 0; }, IDS_RAW_WINDOW_TOO_HIGH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawImportFields f = good;
        c.set(f);
        // A result of 0 means every check passed; otherwise the result is the string id of the
        // first failure.
        EXPECT_EQ(f.CheckExecute(), c.id);
    }
    EXPECT_EQ(LoadRawString(IDS_RAW_WINDOW_TOO_HIGH), "Invalid height of window being cut: \nexceeding overall file height");
}

TEST(RawImportForm, ParamsOfImportAndPreview)
{
    RawImportFields f;
    f.pixelsPerRecord = 1000;
    f.records = 600;
    f.headerSize = 1024;
    f.prefixSize = 12;
    f.recordLength = 4100;
    f.dataKind = 1;
    f.componentPos = 3;  // FLOAT32 components
    f.byteOrder = 1;
    f.windowX = 10;
    f.windowY = 20;
    f.windowWidth = 300;
    f.windowHeight = 400;
    // The import parameters copy the form's sizes and window. The pixel size is components ×
    // component size = 2 × 4 = 8.
    const ImportParams p = f.Params("in.raw");
    EXPECT_EQ(p.dataFile, "in.raw");
    EXPECT_EQ(p.headerSize, 1024);
    EXPECT_EQ(p.prefixSize, 12);
    EXPECT_EQ(p.recordLength, 4100);
    EXPECT_EQ(p.layers, 1);
    EXPECT_EQ(p.pixelsPerRecord, 1000);
    EXPECT_EQ(p.components, 2);
    EXPECT_EQ(p.componentSize, 4);
    EXPECT_EQ(p.pixelSize, 8);
    EXPECT_EQ(p.componentType, FLOAT32);
    // The form's byte order 1 becomes 2 in the parameters.
    EXPECT_EQ(p.byteOrder, 2);
    EXPECT_EQ(p.LayerType(), CFLOAT32);
    EXPECT_EQ(p.windowX, 10);
    EXPECT_EQ(p.windowY, 20);
    EXPECT_EQ(p.windowWidth, 300);
    EXPECT_EQ(p.windowHeight, 400);
    EXPECT_EQ(p.step, 1);
    // The preview always reads the whole image, 1000 × 600 starting at 0,0, with the given step;
    // the form's window is ignored.
    const ImportParams q = f.PreviewParams("in.raw", 20);
    EXPECT_EQ(q.windowX, 0);
    EXPECT_EQ(q.windowY, 0);
    EXPECT_EQ(q.windowWidth, 1000);
    EXPECT_EQ(q.windowHeight, 600);
    EXPECT_EQ(q.records, 600);
    EXPECT_EQ(q.step, 20);
}

TEST(RawImportForm, FrameToWindowCountsBothEdges)
{
    // Left 10, top 5, 20 x 15 preview pixels at step 20.
    const DataWindow w = FrameToWindow(PreviewFrame{10, 5, 29, 19}, 20);
    // The frame's left and top are scaled by the step: 10 × 20 = 200 and 5 × 20 = 100.
    EXPECT_EQ(w.x, 200);
    EXPECT_EQ(w.y, 100);
    // Right and bottom are inclusive, so the width is (29 − 10 + 1) × 20 = 400 and the height is
    // (19 − 5 + 1) × 20 = 300.
    EXPECT_EQ(w.width, 400);
    EXPECT_EQ(w.height, 300);
    // A frame over the whole 50 x 30 preview of a 1000 x 600 image is the whole image.
    const DataWindow all = FrameToWindow(PreviewFrame{0, 0, 49, 29}, 20);
    EXPECT_EQ(all.width, 1000);
    EXPECT_EQ(all.height, 600);
    // A frame whose corners are the same pixel still counts that pixel, giving 1 × 1 and not 0 ×
    // 0.
    const DataWindow one = FrameToWindow(PreviewFrame{3, 4, 3, 4}, 1);
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
}

TEST(RawImportForm, PreviewRate)
{
    // In these cases, Half is the third value halved and rounded down (600 to 300, 3 to 1, 4 to
    // 2).
    const PreviewRate image{2, 1000, 600};
    EXPECT_EQ(image.Half(), 300);
    EXPECT_EQ(image.NewWidth(20), 50);
    EXPECT_EQ(image.NewHeight(20), 30);
    // 2 × 1000 × 600 = 1,200,000 bytes before subsampling. At rate 20 the image is 50 × 30, so 2 ×
    // 50 × 30 = 3000.
    EXPECT_EQ(image.InitialSize(), 1200000u);
    EXPECT_EQ(image.NewSize(20), 3000u);
    struct Case {
        long long rate;
        bool valid;
    };
    // Rates from 1 to 600 pass. Zero, negative values, 601 and a rate far beyond int all fail.
    for (const Case& c : {Case{0, false}, Case{-3, false}, Case{1, true}, Case{300, true}, Case{600, true},
                          Case{601, false}, Case{1LL << 40, false}})
        EXPECT_EQ(image.Valid(c.rate), c.valid) << c.rate;
    EXPECT_EQ((PreviewRate{1, 1000, 3}).Half(), 1);
    EXPECT_EQ((PreviewRate{1, 1000, 4}).Half(), 2);

    struct Text {
        const char* text;
        long long value;
    };
    // Surrounding spaces are accepted and a minus sign is read, but empty text, trailing letters
    // and a value too large all give 0.
    for (const Text& t : {Text{"12", 12}, Text{" 7 ", 7}, Text{"", 0}, Text{"abc", 0}, Text{"12abc", 0},
                          Text{"-4", -4}, Text{"99999999999999999999999", 0}})
        EXPECT_EQ(ReadDecimal(t.text), t.value) << t.text;
}
