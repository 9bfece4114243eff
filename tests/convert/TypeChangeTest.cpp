// The sample-type change without windows: type ranges and lists, Execute's
// checks, the mapping of values, the job on the conversion road, and the results
// against a numpy model.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ActingMeter.h"
#include "Command.h"
#include "FakeMeter.h"
#include "jobs/MeterInfoBase.h"
#include "FileAge.h"
#include "TempDir.h"
#include "format/RDPFile.h"
#include "format/SampleConvert.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "layer/RDPLayerWriter.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/threads/ParallelFor.h"
#include "typechange/TypeChange.h"
#include "typechange/TypeChangeStrings.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Opens the file in binary mode so each byte, including the stored sample bits, comes back
// unaltered for byte-exact comparisons between files.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Dispatch picks the component type C for the sample type, and each double becomes one stored
// component. For a complex type the list holds components, not pixels, so the real and imaginary
// parts sit side by side: {3, 4} is one CSINT16 pixel.
Bytes SamplesOf(int type, const std::vector<double>& components)
{
    Bytes out;
    sample::Dispatch(type, [&](auto k) {
        using C = typename decltype(k)::Component;
        out.resize(components.size() * sizeof(C));
        for (std::size_t i = 0; i < components.size(); ++i)
            sample::Store(out.data() + i * sizeof(C), sample::FromDouble<C>(components[i]));
    });
    return out;
}

// Reads back every whole component of type C as a double. Trailing bytes too few for one more
// component are skipped, so the result has bytes.size() / sizeof(C) entries.
std::vector<double> ComponentsOf(int type, const Bytes& bytes)
{
    std::vector<double> out;
    sample::Dispatch(type, [&](auto k) {
        using C = typename decltype(k)::Component;
        for (std::size_t i = 0; i + sizeof(C) <= bytes.size(); i += sizeof(C))
            out.push_back(double(sample::Load<C>(bytes.data() + i)));
    });
    return out;
}

// A layer file closed with its statistics (minimum and maximum among them).
void MakeLayer(const std::string& path, int type, int width, int height, const Bytes& bytes)
{
    // The byte buffer must hold exactly height rows of RowSize() bytes. Rows are copied one at a
    // time through Rows() rather than in one block.
    CRDPLayer layer;
    ASSERT_NE(layer.CreateLayer(path.c_str(), width, height, type, 7), nullptr) << path;
    const std::size_t row = std::size_t(layer.RowSize());
    ASSERT_EQ(bytes.size(), row * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(layer.Rows()[y], bytes.data() + std::size_t(y) * row, row);
    layer.CloseLayer();
}

// A file that fails to open yields an empty vector, which callers tell apart from real samples.
// The type is written out only when a pointer is given.
Bytes LayerBytes(const std::string& path, int* type = nullptr)
{
    CRDPLayer layer;
    Bytes out;
    if (!layer.OpenLayer(path.c_str(), 0))
        return out;
    if (type)
        *type = layer.Type();
    const std::size_t row = std::size_t(layer.RowSize());
    out.resize(row * std::size_t(layer.Height()));
    for (int y = 0; y < layer.Height(); ++y)
        std::memcpy(out.data() + std::size_t(y) * row, layer.Rows()[y], row);
    return out;
}

// Sorted, so a comparison against an expected list does not depend on the order the directory
// yields its entries.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A job over two files, prepared as the dialog prepares it.
std::unique_ptr<TypeChangeJob> Prepared(const std::string& in, const std::string& out, int type, double newMin,
                                        double newMax, std::string* error)
{
    // The job is returned even when PrepareTypeChange fails. The message lands in *error, and an
    // empty message means the job is ready to run.
    auto job = std::make_unique<TypeChangeJob>();
    job->input = in;
    job->output = out;
    job->newType = type;
    job->newMin = newMin;
    job->newMax = newMax;
    *error = PrepareTypeChange(*job);
    return job;
}

}  // namespace

TEST(TypeChangeRanges, SuggestedAndCheckedValues)
{
    struct Case {
        int type;
        double min, max;
        double newMin, newMax;
    };
    // GetTypeRange clamps the source minimum and maximum into the new type's limits, one bound at
    // a time. So UINT8 with 300..400 gives 255..255, and FLOAT32 cuts ±1e39 to ±3.4e38. The type
    // codes 0 and 17, outside the known types, copy the source bounds through unchanged.
    const Case suggested[] = {
        {SINT8, -300, 50, -128, 50},
        {UINT8, -10, 30, 0, 30},
        {UINT8, 300, 400, 255, 255},
        {CSINT16, -40000, 40000, -32768, 32767},
        {UINT32, -1, 5e9, 0, 4294967295.0},
        {FLOAT32, -1e39, 1e39, -3.4e38, 3.4e38},
        {FLOAT64, -1e300, 1e300, -1e300, 1e300},
        {0, -300, 50, -300, 50},
        {17, -300, 50, -300, 50},
    };
    for (const Case& c : suggested) {
        SCOPED_TRACE(c.type);
        // Starting values of 1 and 2 show that both outputs are really written, even where the
        // result equals the input.
        double newMin = 1, newMax = 2;
        GetTypeRange(c.min, c.max, &newMin, &newMax, c.type);
        EXPECT_EQ(newMin, c.newMin);
        EXPECT_EQ(newMax, c.newMax);
    }
    struct Check {
        double value;
        int type;
        int answer;
    };
    // CheckTypeRange answers -1 below the type's range, 0 inside and 1 above, with both limits
    // inclusive. Complex types use their component's limits: CSINT32 accepts 2147483647 and CUINT8
    // accepts 255. The unknown codes 0 and 99 accept any value.
    const Check checks[] = {
        {-2147483648.0, SINT32, 0},  {-2147483649.0, SINT32, -1}, {2147483647.0, CSINT32, 0},
        {2147483648.0, SINT32, 1},   {-1, UINT8, -1},             {255, CUINT8, 0},
        {256, UINT8, 1},             {-128, SINT8, 0},            {65535, UINT16, 0},
        {4294967296.0, UINT32, 1},   {3.5e38, FLOAT32, 1},        {-3.4e38, CFLOAT32, 0},
        {1.7e308, FLOAT64, 0},       {-HUGE_VAL, CFLOAT64, -1},   {1e9, 0, 0},
        {-1e9, 99, 0},
    };
    for (const Check& c : checks)
        EXPECT_EQ(CheckTypeRange(c.value, c.type), c.answer) << c.value << " " << c.type;
}

TEST(TypeChangeRanges, TypeLists)
{
    const std::vector<int> real = {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64};
    const std::vector<int> complexTypes = {CSINT8, CSINT16, CSINT32, CFLOAT32, CFLOAT64};
    // Each real type from UINT8 to FLOAT64 is offered the same eight real targets. A type's index
    // in that list is its code minus one, so the list follows the code order.
    for (int t = UINT8; t <= FLOAT64; ++t) {
        EXPECT_EQ(NewTypeList(t), real);
        EXPECT_EQ(NewTypeIndex(NewTypeList(t), t), t - 1);
    }
    // Each code from CFLOAT32 to CSINT32 is offered only the five signed complex types. Because of
    // that, the unsigned complex codes below have no index and give -1.
    for (int t = CFLOAT32; t <= CSINT32; ++t)
        EXPECT_EQ(NewTypeList(t), complexTypes);
    EXPECT_EQ(NewTypeIndex(complexTypes, CSINT16), 1);
    EXPECT_EQ(NewTypeIndex(complexTypes, CFLOAT64), 4);
    for (const int unsignedComplex : {CUINT8, CUINT16, CUINT32})
        EXPECT_EQ(NewTypeIndex(complexTypes, unsignedComplex), -1);
    // Type code 0 gets no targets at all, while the template names always describe the eight real
    // types.
    EXPECT_TRUE(NewTypeList(0).empty());
    EXPECT_EQ(TemplateTypeNames().size(), 8u);
    EXPECT_EQ(TemplateTypeNames().front(), "8-bit unsigned int");
    EXPECT_EQ(TemplateTypeNames().back(), "64-bit float");
}

TEST(TypeChangeExecute, Refusals)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("in.rdp"), out = dir.File("out.rdp");
    std::ofstream(in) << "x";
    // The link gives a third name for the input file, so the equal-name check is exercised through
    // a symlink as well as through a "/./" path.
    ASSERT_EQ(::symlink(in.c_str(), dir.File("link.rdp").c_str()), 0);
    struct Case {
        const char* what;
        TypeChangeRequest request;
        unsigned id;
        const char* text;
    };
    // Each request holds input, output, new type, new min and new max, followed by the source's
    // minimum and maximum. Equal new values are refused for a varied source (-1..1) but accepted
    // for a constant one (4..4). A name differing only in letter case counts as another file.
    const Case cases[] = {
        {"min below", {in, out, SINT32, -2147483649.0, 0, -1, 1}, IDS_TC_MIN_BELOW,
         "New min value less than \n possible value for this range"},
        {"min above", {in, out, UINT8, 256, 300, -1, 1}, IDS_TC_MIN_ABOVE,
         "New min value more than \n possible value for this range"},
        {"max below", {in, out, UINT8, 0, -1, -1, 1}, IDS_TC_MAX_BELOW,
         "New max value less than \n possible value for this range"},
        {"max above", {in, out, SINT8, 0, 128, -1, 1}, IDS_TC_MAX_ABOVE,
         "New max value more than \n possible value for this range"},
        {"same name", {in, in, UINT8, 0, 255, -1, 1}, IDS_TC_NAMES_EQUAL, "Input and Output names must not be equal"},
        {"same file another way", {in, dir.Path() + "/./in.rdp", UINT8, 0, 255, -1, 1}, IDS_TC_NAMES_EQUAL,
         "Input and Output names must not be equal"},
        {"a link to the input", {in, dir.File("link.rdp"), UINT8, 0, 255, -1, 1}, IDS_TC_NAMES_EQUAL,
         "Input and Output names must not be equal"},
        {"min over max", {in, out, UINT8, 10, 5, -1, 1}, IDS_TC_MIN_EXCEEDS_MAX, "Min cannot exceed Max"},
        {"equal new values of a varied source", {in, out, UINT8, 5, 5, -1, 1}, IDS_TC_INVALID_MIN_MAX,
         "Invalid values of Min and Max"},
        {"equal new values of a constant source", {in, out, UINT8, 8, 8, 4, 4}, 0, ""},
        {"SINT32 lowest", {in, out, SINT32, -2147483648.0, 0, -1, 1}, 0, ""},
        {"letter case differs", {in, dir.File("IN.rdp"), UINT8, 0, 255, -1, 1}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An id of 0 means the request passes. A nonzero id names the message, whose text must
        // match exactly, including the "\n " line break.
        const unsigned id = CheckTypeChangeExecute(c.request);
        EXPECT_EQ(id, c.id);
        if (id) {
            EXPECT_EQ(LoadTypeChangeString(id), c.text);
        }
    }
}

TEST(TypeChangeMapping, ScaleOffsetAndRows)
{
    struct Map {
        double min, max, newMin, newMax, scale, offset;
    };
    // scale = (newMax - newMin) / (max - min) and offset = newMin - min * scale, so 255 / 40 =
    // 6.375 and 0 + 10 * 6.375 = 63.75. A constant source instead gets scale = newMin / min (8 / 4
    // = 2) and offset 0. A constant 0 gets scale 0 and offset newMin. A range only 1e-8 wide is
    // already treated as constant.
    const Map maps[] = {
        {-10, 30, 0, 255, 6.375, 63.75},
        {4, 4, 8, 8, 2, 0},
        {0, 0, 5, 5, 0, 5},  // a constant 0 becomes the new minimum
        {1, 1 + 1e-8, 3, 3, 3, 0},
    };
    for (const Map& m : maps) {
        const TypeChangeMap map = TypeChangeMapping(m.min, m.max, m.newMin, m.newMax);
        EXPECT_EQ(map.scale, m.scale) << m.min;
        EXPECT_EQ(map.offset, m.offset) << m.min;
    }

    struct Row {
        const char* what;
        int src, dst;
        TypeChangeMap map;
        std::vector<double> in, out;
    };
    // Real values are mapped as value * scale + offset. A fraction is dropped toward zero, so 10
    // gives 127.5 and then 127, and 0 gives 63.75 and then 63. Values beyond the target's range
    // saturate, and NaN becomes 0. Complex samples keep their direction while their magnitude is
    // mapped: (3, 4) has magnitude 5, and 5 * 1 - 10 = -5 gives (-3, -4). A real value enters as a
    // complex sample with an imaginary part of 0. A complex sample enters a real type as its
    // mapped magnitude, 5 * 1 + 1 = 6.
    const Row rows[] = {
        {"FLOAT32 to UINT8", FLOAT32, UINT8, {6.375, 63.75}, {-10, 30, 10, 0}, {0, 255, 127, 63}},
        {"stale statistics saturate", FLOAT32, UINT8, {6.375, 63.75}, {40, -20, NAN}, {255, 0, 0}},
        {"constant source", SINT16, SINT16, {2, 0}, {4, 4}, {8, 8}},
        {"constant 0 source", UINT8, FLOAT32, {0, 5}, {0, 0}, {5, 5}},
        {"CSINT16 keeps the phase", CSINT16, CSINT16, {2, 0}, {3, 4, 0, 0, -3, 4}, {6, 8, 0, 0, -6, 8}},
        {"CSINT16 to CSINT8 saturates", CSINT16, CSINT8, {100, 0}, {3, -4}, {127, -128}},
        {"negative new minimum of a complex type", CUINT8, CSINT8, {1, -10}, {3, 4}, {-3, -4}},
        {"CUINT8 to CFLOAT64", CUINT8, CFLOAT64, {0.5, 1}, {0, 2}, {0, 2}},
        {"real into complex", UINT8, CSINT16, {1, 1}, {7}, {8, 0}},
        {"complex into real", CSINT16, FLOAT64, {1, 1}, {3, 4}, {6}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Bytes in = SamplesOf(r.src, r.in);
        // n counts pixels, not components, and the 0xCC fill makes any output byte the mapping
        // failed to write show up in the comparison.
        const int n = int(in.size()) / GetDataTypeSize(r.src);
        Bytes out(std::size_t(n * GetDataTypeSize(r.dst)), 0xCC);
        // The scratch buffer holds two doubles per pixel, enough for both parts of a complex
        // sample.
        std::vector<double> scratch(std::size_t(2 * n));
        ASSERT_TRUE(MapTypeChangeRow(r.src, in.data(), r.dst, out.data(), n, r.map, scratch.data()));
        EXPECT_EQ(ComponentsOf(r.dst, out), r.out);
    }
    double scratch[2];
    unsigned char buf[16] = {};
    // An unknown source or target type code makes the mapping refuse, returning false before
    // touching either buffer.
    EXPECT_FALSE(MapTypeChangeRow(0, buf, UINT8, buf, 1, {}, scratch));
    EXPECT_FALSE(MapTypeChangeRow(UINT8, buf, 17, buf, 1, {}, scratch));
}

// Whole rows give the bytes the kernel gives one pixel at a time, for every pair of
// types and any row length: the vector loops and their scalar ends agree.
TEST(TypeChangeMapping, RowsEqualPixelByPixel)
{
    // Fixed seeds keep every run identical, so any mismatch can be reproduced.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<double> value(-1000, 1000);
    const TypeChangeMap maps[] = {{6.375, 63.75}, {-0.37, 1e4}, {1e30, -3}, {0, 5}};
    for (int src = UINT8; src <= CSINT32; ++src)
        for (int dst = UINT8; dst <= CSINT32; ++dst)
            for (const int n : {1, 5, 33, 1001}) {
                SCOPED_TRACE(::testing::Message() << src << " to " << dst << ", " << n << " pixels");
                const int srcSize = GetDataTypeSize(src), dstSize = GetDataTypeSize(dst);
                Bytes in(std::size_t(n * srcSize));
                for (auto& c : in)
                    c = static_cast<unsigned char>(byte(rng));
                // Every other float an ordinary number; the rest any bits, NaN and infinities among them.
                sample::Dispatch(src, [&](auto k) {
                    using C = typename decltype(k)::Component;
                    // Only floating components are partly overwritten with ordinary numbers.
                    // Integer sources keep their fully random bytes, which are already valid
                    // values.
                    if constexpr (std::is_floating_point_v<C>)
                        for (std::size_t i = 0; i < in.size() / sizeof(C); i += 2)
                            sample::Store(in.data() + i * sizeof(C), C(value(rng)));
                });
                // The map is chosen from n, src and dst, so the type pairs meet all four maps,
                // including a zero scale and a huge one.
                const TypeChangeMap map = maps[std::size_t(n + src + dst) % std::size(maps)];
                Bytes row(std::size_t(n * dstSize)), one(row.size());
                std::vector<double> scratch(std::size_t(2 * n));
                ASSERT_TRUE(MapTypeChangeRow(src, in.data(), dst, row.data(), n, map, scratch.data()));
                // Each pixel is mapped alone through the same entry point, reusing the scratch
                // buffer, so any difference in the vector path shows up as unequal bytes.
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(MapTypeChangeRow(src, in.data() + i * srcSize, dst, one.data() + i * dstSize, 1, map,
                                                 scratch.data()));
                EXPECT_EQ(row, one);
            }
}

TEST(TypeChangeStatistics, ShortTagIsUnreadable)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("a.rdp");
    MakeLayer(path, FLOAT32, 3, 1, SamplesOf(FLOAT32, {-10, 30, 10}));
    double min = 0, max = 0;
    // Before the patch, the statistics hold exactly the samples' extremes.
    ASSERT_TRUE(ReadTypeChangeStatistics(path, &min, &max));
    EXPECT_EQ(min, -10);
    EXPECT_EQ(max, 30);
    // The statistics record's length word, after the pixels, says 100.
    std::string bytes = ReadAll(path);
    const std::int32_t whole = 1064, shortLength = 100;
    const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&whole), 4), 84 + 12);
    ASSERT_NE(at, std::string::npos);
    // Only the four length bytes change and the file keeps its size, so the refusal comes from the
    // length check alone.
    std::memcpy(bytes.data() + at, &shortLength, 4);
    std::ofstream(path, std::ios::binary) << bytes;
    // A record with the wrong length is reported as unreadable rather than giving numbers, and a
    // missing file is reported the same way.
    EXPECT_FALSE(ReadTypeChangeStatistics(path, &min, &max));
    EXPECT_FALSE(ReadTypeChangeStatistics(dir.File("none.rdp"), &min, &max));
}

// FLOAT32 -10..30 to UINT8 0..255: the file, its statistics and the tags that may be copied.
TEST(TypeChangeJobs, ConvertsCopiesTagsAndCommits)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("in.rdp"), out = dir.File("out.rdp");
    MakeLayer(in, FLOAT32, 4, 1, SamplesOf(FLOAT32, {-10, 30, 10, 0}));
    // Both tags have the same id-free layout of three ints. After the job, tag 20 is present in
    // the output with its third value, and tag 21 is absent.
    const int copied[3] = {12, 1, 7};
    const int kept[3] = {12, 0, 9};
    ASSERT_TRUE(SetTag(in.c_str(), 20, 12, copied));
    ASSERT_TRUE(SetTag(in.c_str(), 21, 12, kept));
    std::ofstream(out) << "old";
    std::string error;
    auto job = Prepared(in, out, UINT8, 0, 255, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(ReadAll(out), "old");  // nothing replaced before the job ends
    testsupport::FakeMeter meter;
    // A zero return means success. The first progress range the meter receives is 0..1.
    ASSERT_EQ(RunTypeChange(*job, &meter, &error), 0) << error;
    EXPECT_EQ(meter.ranges.front(), (std::pair<double, double>(0.0, 1.0)));
    int type = 0;
    // The rows hold -10, 30, 10 and 0 in that order, so the mapping gives 0, 255, 127 and 63, as
    // in the row table above.
    EXPECT_EQ(ComponentsOf(UINT8, LayerBytes(out, &type)), (std::vector<double>{0, 255, 127, 63}));
    EXPECT_EQ(type, UINT8);
    double min = -1, max = -1;
    ASSERT_TRUE(ReadTypeChangeStatistics(out, &min, &max));
    // The output's statistics are recomputed from the mapped samples, not copied from the source.
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 255);
    int tag[3] = {};
    EXPECT_TRUE(GetTag(out.c_str(), 20, 12, tag));
    EXPECT_EQ(tag[2], 7);
    EXPECT_EQ(GetSizeTag(out.c_str(), 21), 0);
}

// What Execute or the job tells before any row is written; nothing is left behind.
TEST(TypeChangeJobs, FailuresBeforeTheRows)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("in.rdp");
    MakeLayer(in, UINT8, 2, 1, Bytes{1, 2});
    std::string error;
    // Preparation opens the source, so a missing input fails there, and the system's error text
    // follows the path on a second line.
    Prepared(dir.File("none.rdp"), dir.File("o.rdp"), UINT8, 0, 1, &error);
    EXPECT_EQ(error, "Unable to open file " + dir.File("none.rdp") + "\nNo such file or directory");
    Prepared(in, "", UINT8, 0, 1, &error);
    EXPECT_EQ(error, "Unable to create the output file \nNo file name was given");
    // The output is made by the job.
    const auto run = [&](const std::string& out) {
        std::string told;
        auto job = Prepared(in, out, UINT8, 0, 1, &told);
        EXPECT_EQ(told, "");
        EXPECT_EQ(RunTypeChange(*job, nullptr, &told), -1);
        EXPECT_TRUE(job->source.IsEmpty()) << "the source stays bound";
        return told;
    };
    EXPECT_EQ(run(dir.File("no/o.rdp")),
              "Unable to create the output file " + dir.File("no/o.rdp") + "\nNo such file or directory");
    // Over its own input, named another way: refused before anything is written.
    const std::string before = ReadAll(in);
    // This name passes preparation because it is spelled differently from the input, but the job
    // still sees it as the same file and refuses it. The input keeps every byte, and no temporary
    // file is left in the folder.
    error = run(dir.Path() + "/./in.rdp");
    EXPECT_NE(error.find("in.rdp"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(in), before);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"in.rdp"});
}

// A result no layer file can hold (8 bits to FLOAT64 of 2^28 samples needs more than
// 2 GiB) is told by the job as every converter tells it, before anything is written.
TEST(TypeChangeJobs, AResultNoLayerFileCanHoldIsToldAsByEveryConverter)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("in.rdp"), out = dir.File("out.rdp");
    // The source's samples are reserved, never written.
    const std::optional<rdpwrite::LayerShape> shape = rdpwrite::MakeShape(16384, 16384, UINT8, true);
    ASSERT_TRUE(shape);
    ASSERT_TRUE(rdpwrite::WriteFreshFile(in.c_str(), *shape));
    std::string error;
    auto job = Prepared(in, out, FLOAT64, 0, 1, &error);
    ASSERT_EQ(error, "");
    // Message boxes are answered with IDOK and recorded instead of being shown.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    // The worker takes ownership of the released job and reports its failure through a message
    // box.
    TypeChangeWorker(job.release(), nullptr);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "Unable to create the output file " + out +
                                         "\nA raster layer file cannot hold more than 2 GiB, and this layer needs more.");
    // Only the low four bits of the box type are compared, so the remaining flags may vary.
    EXPECT_EQ(boxes.Calls()[0].type & 0xF, plat::MB_OK);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"in.rdp"});
}

// A cancel at any progress report leaves the old file and no temporary.
TEST(TypeChangeJobs, CancelAtAnyReportLeavesTheOldFile)
{
    testsupport::TempDir dir;
    const std::string in = dir.File("in.rdp"), out = dir.File("out.rdp");
    // With 60000 samples of eight bytes each, the source spans enough rows to be split across
    // threads.
    const int w = 3000, h = 20;  // the rows go to several threads
    std::vector<double> values(std::size_t(w * h));
    // The values cycle through 977 steps, so the source has a real range and the job does not take
    // the constant-source path.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = double(i % 977) - 300.5;
    MakeLayer(in, FLOAT64, w, h, SamplesOf(FLOAT64, values));
    std::ofstream(out) << "old";
    bool finished = false;
    // Each pass cancels at a later report. The loop ends on the first pass that completes, which
    // shows every earlier report was tried as a cancel point.
    for (int failAt = 1; !finished && failAt < 10000; ++failAt) {
        std::string error;
        auto job = Prepared(in, out, SINT16, -1000, 1000, &error);
        ASSERT_EQ(error, "");
        testsupport::FakeMeter meter;
        meter.failAt = failAt;
        if (RunTypeChange(*job, &meter, &error) == 0) {
            finished = true;
            break;
        }
        // A cancel returns nonzero with no message, unlike the failures above.
        EXPECT_EQ(error, "") << failAt;
        // The job is destroyed before the files are checked, so any cleanup done on destruction
        // has already happened.
        job.reset();
        ASSERT_EQ(ReadAll(out), "old") << failAt;
        ASSERT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.rdp", "out.rdp"})) << failAt;
    }
    EXPECT_TRUE(finished);
    EXPECT_NE(ReadAll(out), "old");
}

// The source's bytes changed by another program while its rows are read, at a known
// row: cut to nothing and written again as cp writes over a file (the same length, the
// same inode), written over in place without ever being shorter, or so with its times
// set back after (only the write, heard, tells it). The job is refused with the source
// and "changed while it was read", and the old output stays byte for byte, with
// nothing beside it.
TEST(TypeChangeJobs, ASourceChangedWhileItIsReadIsRefusedAndTheOldFileStays)
{
    const int w = 256, h = 1024;  // 1 MiB: the rows are read in several bands
    // The two sources have different values at equal sizes, so a replacement can be seen only
    // through its content.
    std::vector<double> first(std::size_t(w) * h), second(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = double(i % 1013);
        second[i] = double(i % 977) + 5000.0;
    }
    struct Case {
        const char* what;
        std::function<void(const std::string& source, const std::string& other)> act;
    };
    const auto bytesOf = [](const std::string& path) { return ReadAll(path); };
    const Case cases[] = {
        {"cut to nothing and written again",
         [&](const std::string& source, const std::string& other) {
             const std::string bytes = bytesOf(other);
             std::ofstream(source, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
         }},
        {"written over in place",
         [&](const std::string& source, const std::string& other) {
             const std::string bytes = bytesOf(other);
             // Writing in place through pwrite at offset 0 keeps the file's length throughout, so
             // at no moment is it shorter than before.
             const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             ::close(fd);
         }},
        {"written over in place, its times set back",
         [&](const std::string& source, const std::string& other) {
             const std::string bytes = bytesOf(other);
             struct stat before {};
             ASSERT_EQ(::stat(source.c_str(), &before), 0);
             const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             // Access and modification times are restored from before the write, so neither time
             // shows the change.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        // The second file sits in its own subfolder under the same name, so the folder listing
        // checked afterwards stays unaffected by it.
        const std::string in = dir.File("in.rdp"), other = dir.File("other/in.rdp"), out = dir.File("out.rdp");
        std::filesystem::create_directory(dir.File("other"));
        MakeLayer(in, FLOAT32, w, h, SamplesOf(FLOAT32, first));
        MakeLayer(other, FLOAT32, w, h, SamplesOf(FLOAT32, second));
        // Equal sizes ensure a size check alone cannot reveal the change.
        ASSERT_EQ(std::filesystem::file_size(in), std::filesystem::file_size(other));
        testsupport::Age(in);
        std::ofstream(out) << "old";
        const std::vector<std::string> names = FolderNames(dir.Path());
        std::string error;
        auto job = Prepared(in, out, FLOAT64, 0, 1, &error);
        ASSERT_EQ(error, "");
        // Once the job reports a position past the first rows and before the last.
        testsupport::ActingMeter meter([](const testsupport::ActingMeter::Report& r) { return r.pos > r.lo && r.pos < r.hi; },
                                       [&] { c.act(in, other); });
        // On one thread the rows are reported band by band, the first bands before the last.
        plat::SetParallelThreadLimit(1);
        EXPECT_EQ(RunTypeChange(*job, &meter, &error), -1);
        plat::SetParallelThreadLimit(0);
        EXPECT_TRUE(meter.Acted()) << "the job reported no row between the first and the last";
        // The message names the changed source by its full path.
        EXPECT_NE(error.find("File \"" + in + "\": changed while it was read"), std::string::npos) << error;
        job.reset();
        // The old output stays, and the folder holds the same names as before the job, so no
        // temporary file remains.
        EXPECT_EQ(ReadAll(out), "old");
        EXPECT_EQ(FolderNames(dir.Path()), names);
    }
}

// A change of the source's metadata alone while its rows are read, at a known row
// (its mode changed and back, its access time set, a hard link made, renamed away
// and back, renamed, removed, replaced under its name by a rename): no byte of the
// file read changed, and the job commits the file the source's rows make.
TEST(TypeChangeJobs, ASourceWhoseMetadataAloneChangesWhileItIsReadCommits)
{
    const int w = 256, h = 1024;  // 1 MiB: the rows are read in several bands
    std::vector<double> first(std::size_t(w) * h);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = double(i % 1013);
    // Each action runs through the shell and must exit with 0.
    const auto run = [](const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; };
    struct Case {
        const char* what;
        std::function<void(const std::string& source)> act;
    };
    const Case cases[] = {
        {"chmod 600; chmod 644", [&](const std::string& source) { run("chmod 600 '" + source + "' && chmod 644 '" + source + "'"); }},
        {"touch -a", [&](const std::string& source) { run("touch -a '" + source + "'"); }},
        {"a hard link made", [&](const std::string& source) { run("ln '" + source + "' '" + source + ".link'"); }},
        {"renamed away and back",
         [&](const std::string& source) { run("mv '" + source + "' '" + source + ".moved' && mv '" + source + ".moved' '" + source + "'"); }},
        {"renamed", [&](const std::string& source) { run("mv '" + source + "' '" + source + ".moved'"); }},
        {"removed", [&](const std::string& source) { run("rm '" + source + "'"); }},
        {"replaced under its name",
         [&](const std::string& source) { run("cp '" + source + "' '" + source + ".new' && mv '" + source + ".new' '" + source + "'"); }},
    };
    testsupport::TempDir dir;
    // The model is converted untouched first, and its samples are the bytes each disturbed run
    // must reproduce.
    const std::string model = dir.File("model.rdp"), modelOut = dir.File("model-out.rdp");
    MakeLayer(model, FLOAT32, w, h, SamplesOf(FLOAT32, first));
    std::string error;
    auto untouched = Prepared(model, modelOut, FLOAT64, 0, 1, &error);
    ASSERT_EQ(RunTypeChange(*untouched, nullptr, &error), 0) << error;
    untouched.reset();
    const Bytes want = LayerBytes(modelOut);
    ASSERT_FALSE(want.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.File("in.rdp"), out = dir.File("out.rdp");
        // The input is removed and made again for each case, since earlier cases rename or remove
        // it.
        std::filesystem::remove(in);
        MakeLayer(in, FLOAT32, w, h, SamplesOf(FLOAT32, first));
        testsupport::Age(in);
        std::ofstream(out) << "old";
        auto job = Prepared(in, out, FLOAT64, 0, 1, &error);
        ASSERT_EQ(error, "");
        testsupport::ActingMeter meter([](const testsupport::ActingMeter::Report& r) { return r.pos > r.lo && r.pos < r.hi; },
                                       [&] { c.act(in); });
        plat::SetParallelThreadLimit(1);
        // Unlike content changes, metadata-only changes let the job finish and return 0.
        EXPECT_EQ(RunTypeChange(*job, &meter, &error), 0) << error;
        plat::SetParallelThreadLimit(0);
        EXPECT_TRUE(meter.Acted()) << "the job reported no row between the first and the last";
        job.reset();
        EXPECT_TRUE(LayerBytes(out) == want);
        // Files that some cases leave beside the input are cleared before the next case.
        for (const char* left : {".link", ".moved", ".new"})
            std::filesystem::remove(in + left);
    }
}

// The new files, byte for byte (samples, statistics, previews, tags), against the
// mapped rows written straight into a layer's view and closed by the layer's own
// passes, the road the job took before it wrote through the file and tallied its
// statistics: on one thread, three and all, NaN, infinities and zeros of either
// sign among float sources.
TEST(TypeChangeJobs, FilesEqualTheMappedRowsClosedByTheLayer)
{
    testsupport::TempDir dir;
    const int w = 1300, h = 110;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> spread(-5000.0, 5000.0);
    struct Case {
        int from, to;
        double newMin, newMax;
    };
    const Case cases[] = {
        {FLOAT32, UINT8, 0, 255},        {FLOAT32, FLOAT64, -1, 1},       {FLOAT32, FLOAT32, 0, 10},
        {FLOAT64, SINT16, -1000, 1000},  {SINT16, FLOAT32, -2.5, 7.5},    {UINT8, SINT32, -100000, 100000},
        {CFLOAT32, CSINT16, 0, 30000},   {CSINT16, CFLOAT32, 0, 1},       {CFLOAT64, CFLOAT64, 2, 3},
        {SINT32, UINT16, 0, 65535},
    };
    // A limit of 0 is used for "all threads", and it is restored once the loop ends.
    for (const int threads : {1, 3, 0}) {
        plat::SetParallelThreadLimit(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " threads " << threads);
            const std::string in = dir.File("in.rdp"), out = dir.File("out.rdp"), ref = dir.File("ref.rdp");
            // A complex source needs two values per pixel.
            const int parts = IsComplexType(c.from) ? 2 : 1;
            std::vector<double> values(std::size_t(w) * std::size_t(h) * std::size_t(parts));
            const bool isFloat = c.from == FLOAT32 || c.from == FLOAT64 || c.from == CFLOAT32 || c.from == CFLOAT64;
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Whole numbers fit every integer source type exactly. Within float sources, odd
                // indices meeting the first rule become NaN and even ones -0.0. Those meeting the
                // second rule become infinity when divisible by 3, and 0.0 otherwise.
                values[i] = std::floor(spread(rng));
                if (isFloat && i % 113 == 9)
                    values[i] = i % 2 ? std::numeric_limits<double>::quiet_NaN() : -0.0;
                else if (isFloat && i % 157 == 4)
                    values[i] = i % 3 ? 0.0 : std::numeric_limits<double>::infinity();
            }
            MakeLayer(in, c.from, w, h, SamplesOf(c.from, values));
            std::string error;
            auto job = Prepared(in, out, c.to, c.newMin, c.newMax, &error);
            ASSERT_EQ(error, "");
            ASSERT_EQ(RunTypeChange(*job, nullptr, &error), 0) << error;
            job.reset();

            CRDPLayer source, layer;
            ASSERT_TRUE(source.OpenLayer(in.c_str(), 0));
            ASSERT_NE(layer.CreateLayer(ref.c_str(), w, h, c.to, 7), nullptr);
            // The reference mapping uses the source's stored minimum and maximum, which are the
            // statistics the job reads.
            const TypeChangeMap map = TypeChangeMapping(source.Min(), source.Max(), c.newMin, c.newMax);
            std::vector<double> scratch(2 * std::size_t(w));
            // Each row is mapped straight into the reference layer's own row buffer, and closing
            // the layer then writes its statistics and previews.
            for (int y = 0; y < h; ++y)
                MapTypeChangeRow(c.from, source.Rows()[y], c.to, layer.Rows()[y], w, map, scratch.data());
            layer.CloseLayer();
            // The tags are copied between the two files before the whole files are compared byte
            // for byte.
            CopyTag(ref.c_str(), in.c_str());
            EXPECT_TRUE(ReadAll(out) == ReadAll(ref));
        }
    }
    plat::SetParallelThreadLimit(0);
}

// Real and complex sources into several types against the numpy model.
TEST(TypeChangeWorld, NumpyModel)
{
    testsupport::TempDir dir;
    const int w = 29, h = 17;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-5000, 5000);
    struct Pair {
        int src, dst;
        double newMin, newMax;
    };
    const Pair pairs[] = {
        {FLOAT32, UINT8, 0, 255},      {FLOAT64, SINT16, -32768, 32767}, {SINT32, FLOAT32, -1, 1},
        {SINT16, UINT32, 10, 4e9},     {UINT16, SINT8, -128, 127},       {CSINT16, CSINT8, 0, 127},
        {CFLOAT32, CSINT32, -5, 1e6},  {CSINT32, CFLOAT64, 0, 1},        {CUINT8, CUINT8, 10, 200},
    };
    std::ostringstream manifest;
    // Seventeen significant digits let each double in the manifest be read back exactly.
    manifest.precision(17);
    int k = 0;
    for (const Pair& p : pairs) {
        const std::string in = dir.File("in" + std::to_string(k)), out = dir.File("out" + std::to_string(k));
        ++k;
        std::vector<double> values(std::size_t(w * h * (IsComplexType(p.src) ? 2 : 1)));
        for (auto& v : values)
            v = std::floor(d(rng));
        MakeLayer(in, p.src, w, h, SamplesOf(p.src, values));
        std::string error;
        auto job = Prepared(in, out, p.dst, p.newMin, p.newMax, &error);
        ASSERT_EQ(error, "");
        // After preparation, the job's source already holds its statistics, so the map recorded
        // here is the one the job applies.
        const TypeChangeMap map = TypeChangeMapping(job->source.Min(), job->source.Max(), p.newMin, p.newMax);
        ASSERT_EQ(RunTypeChange(*job, nullptr, &error), 0) << error;
        // Each manifest line gives the source and target types, the size, the map and the two
        // files for the script to check.
        manifest << "typechange " << p.src << ' ' << p.dst << ' ' << w << ' ' << h << ' ' << map.scale << ' '
                 << map.offset << ' ' << in << ' ' << out << '\n';
    }
    const std::string list = dir.File("manifest.txt");
    std::ofstream(list) << manifest.str();
    const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/convert/complex_world.py";
    // The script must print only "ok". Its error output is merged in, so any failure message fails
    // the comparison.
    EXPECT_EQ(testsupport::CommandOutput("/usr/bin/python3 " + script + " check " + list + " 2>&1"), "ok\n");
}
