// The complex join and divide without windows: the row kernels on the edge cases,
// Execute's checks, the jobs on the conversion road (refusals, cancels, tags), and
// every type against a numpy model and GDAL's pixel functions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Command.h"
#include "ComponentType.h"
#include "FakeMeter.h"
#include "TempDir.h"
#include "complex/ComplexOps.h"
#include "format/SampleConvert.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "platform/threads/ParallelFor.h"
#include "util/MathHelpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks existence only, through access with F_OK, which follows symbolic links; the job tests use
// it to prove that an output was never created or was removed again.
bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Reads the whole file as one string, so two files can be compared byte for byte with ==; a file
// that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The samples of a type as bytes, each component from a double by the plain store.
Bytes SamplesOf(int type, const std::vector<double>& components)
{
    // Dispatch picks the component type C of the sample type, so a complex type takes its parts
    // interleaved: for SINT16, {3, 0} gives 4 bytes, and for CSINT16, {3, 4, 0, -1} gives two
    // pixels of 4 bytes each.
    Bytes out;
    sample::Dispatch(type, [&](auto k) {
        using C = typename decltype(k)::Component;
        out.resize(components.size() * sizeof(C));
        for (std::size_t i = 0; i < components.size(); ++i)
            sample::Store(out.data() + i * sizeof(C), sample::FromDouble<C>(components[i]));
    });
    return out;
}

// One component of a sample type at index i of a row, as a double.
double ComponentAt(int type, const void* row, std::size_t i)
{
    double v = 0.0;
    sample::Dispatch(type, [&](auto k) {
        using C = typename decltype(k)::Component;
        // The index i counts components, not pixels, so in a complex row the real part of pixel p
        // is at 2p and its imaginary part at 2p + 1.
        v = double(sample::Load<C>(static_cast<const unsigned char*>(row) + i * sizeof(C)));
    });
    return v;
}

void MakeLayer(const std::string& path, int type, int width, int height, const Bytes& bytes)
{
    CRDPLayer layer;
    // ASSERT_* in a void helper only returns from the helper, so the calling test goes on after a
    // failed creation; the failure is still recorded.
    ASSERT_NE(layer.CreateLayer(path.c_str(), width, height, type, 7), nullptr) << path;
    const std::size_t row = std::size_t(layer.RowSize());
    // The bytes must fill exactly height rows of RowSize; for example, a 4 x 3 UINT8 layer takes
    // 12 bytes and a 4 x 3 CUINT8 layer takes 24.
    ASSERT_EQ(bytes.size(), row * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(layer.Rows()[y], bytes.data() + std::size_t(y) * row, row);
    // The file is only complete once CloseLayer has run, so callers can read it back only after
    // this helper returns.
    layer.CloseLayer();
}

// The whole payload of a one-layer file, and its type and size.
Bytes LayerBytes(const std::string& path, int* type = nullptr, int* width = nullptr, int* height = nullptr)
{
    CRDPLayer layer;
    Bytes out;
    // If the file cannot be opened, the result is empty and the out-parameters keep the values the
    // caller gave them.
    if (!layer.OpenLayer(path.c_str(), 0))
        return out;
    if (type)
        *type = layer.Type();
    if (width)
        *width = layer.Width();
    if (height)
        *height = layer.Height();
    const std::size_t row = std::size_t(layer.RowSize());
    out.resize(row * std::size_t(layer.Height()));
    for (int y = 0; y < layer.Height(); ++y)
        std::memcpy(out.data() + std::size_t(y) * row, layer.Rows()[y], row);
    return out;
}

// Files of a folder whose name does not end in one of the listed names.
std::vector<std::string> Leftovers(const std::string& folder, const std::vector<std::string>& expected)
{
    // Lists one level of the folder, subfolders included, and keeps each name that does not
    // exactly equal a listed one; the job tests expect an empty result, so no temporary or partial
    // file may survive a run.
    std::vector<std::string> extra;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        bool known = false;
        for (const auto& x : expected)
            known = known || name == x;
        if (!known)
            extra.push_back(name);
    }
    return extra;
}

// Random components over the range a type holds (all of it for integers).
std::vector<double> RandomComponents(int componentType, std::size_t n, std::mt19937& rng, bool phases = false)
{
    // Integer types get their full range; every other type, the float ones among them, gets ±1e6.
    double lo = 0, hi = 0;
    switch (componentType) {
    case UINT8: lo = 0, hi = 255; break;
    case SINT8: lo = -128, hi = 127; break;
    case UINT16: lo = 0, hi = 65535; break;
    case SINT16: lo = -32768, hi = 32767; break;
    case UINT32: lo = 0, hi = 4294967295.0; break;
    case SINT32: lo = -2147483648.0, hi = 2147483647.0; break;
    default: lo = -1e6, hi = 1e6; break;
    }
    // For a phase input the range is cut to [-7, 7], about a turn either way; for unsigned types
    // this becomes [0, 7].
    if (phases)
        lo = std::max(lo, -7.0), hi = std::min(hi, 7.0);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<double> v(n);
    for (auto& x : v)
        x = componentType == FLOAT32 || componentType == FLOAT64 ? d(rng) : std::floor(d(rng));
    return v;
}

}  // namespace

// The edge cases of the join, one pixel each: real and imaginary copied; amplitude
// and phase through cos and sin, integer results truncated and saturated.
TEST(ComplexKernels, JoinPixels)
{
    // interpretation 0 takes a and b as amplitude and phase, and 1 takes them as the real and
    // imaginary parts; re and im are the expected parts, and tolerance bounds the error of float
    // results only.
    struct Case {
        const char* what;
        int type;
        int interpretation;
        double a, b;
        double re, im;
        double tolerance;
    };
    // Traced: SINT16 100 at 1 rad gives 100·cos 1 = 54.03 and 100·sin 1 = 84.15, truncated to 54
    // and 84; at 3 rad it gives -98.99 and 14.11, truncated to -98 and 14; in UINT8 the -98.99
    // saturates to 0.
    const Case cases[] = {
        {"float amplitude 2 phase 0", FLOAT32, 0, 2.0, 0.0, 2.0, 0.0, 0.0},
        {"float amplitude 2 phase pi/2", FLOAT32, 0, 2.0, 1.5707963, 0.0, 2.0, 1e-6},
        {"SINT16 100 at 1 rad", SINT16, 0, 100, 1, 54, 84, 0},
        {"SINT16 100 at 3 rad", SINT16, 0, 100, 3, -98, 14, 0},
        {"UINT8 negative real part saturates at 0", UINT8, 0, 100, 3, 0, 14, 0},
        {"SINT8 127 at 0", SINT8, 0, 127, 0, 127, 0, 0},
        {"UINT32 full amplitude", UINT32, 0, 4294967295.0, 0, 4294967295.0, 0, 0},
        {"SINT32 negative full amplitude", SINT32, 0, -2147483648.0, 0, -2147483648.0, 0, 0},
        {"FLOAT64 NaN amplitude stays NaN", FLOAT64, 0, NAN, 0, NAN, NAN, 0},
        {"real and imaginary copied", SINT16, 1, -5, 7, -5, 7, 0},
        {"real and imaginary of UINT32", UINT32, 1, 4294967295.0, 1, 4294967295.0, 1, 0},
        {"real and imaginary of FLOAT64", FLOAT64, 1, 1e300, -1e-300, 1e300, -1e-300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes a = SamplesOf(c.type, {c.a});
        const Bytes b = SamplesOf(c.type, {c.b});
        // The output holds two components per pixel and is filled with 0xCC, so a part the kernel
        // failed to write would show up as a wrong value.
        Bytes out(2 * a.size(), 0xCC);
        ASSERT_TRUE(JoinComplexRow(c.type, c.interpretation, a.data(), b.data(), out.data(), 1));
        // The join writes the complex type made from the component type, so its parts are read
        // back in that type's component.
        const int ct = GetComplexType(c.type, 2);
        const double re = ComponentAt(ct, out.data(), 0);
        const double im = ComponentAt(ct, out.data(), 1);
        // NaN never compares equal, so a NaN expectation is checked with isnan on both parts
        // instead of EXPECT_NEAR.
        if (std::isnan(c.re)) {
            EXPECT_TRUE(std::isnan(re));
            EXPECT_TRUE(std::isnan(im));
            continue;
        }
        EXPECT_NEAR(re, c.re, c.tolerance);
        EXPECT_NEAR(im, c.im, c.tolerance);
    }
    unsigned char scratch[16] = {};
    // The join refuses a complex input type and type 0 by returning false, so callers must check
    // the result.
    EXPECT_FALSE(JoinComplexRow(CFLOAT32, 0, scratch, scratch, scratch, 1));
    EXPECT_FALSE(JoinComplexRow(0, 0, scratch, scratch, scratch, 1));
}

// The edge cases of the divide: the amplitude saturates in the component type (360
// of (255, 255) is 255 in a UINT8 file), the phase is in [0, 2 pi) for signed types.
TEST(ComplexKernels, DividePixels)
{
    struct Case {
        const char* what;
        int type;
        int interpretation;
        double re, im;
        double first, second;
    };
    // Negative phases of signed types are raised by this turn, so for example (0, -1) gives -π/2 +
    // kPhaseMax ≈ 4.712389; unsigned parts never give a negative phase, so for them no turn is
    // added.
    const double kPhaseMax = 6.28318530717958;
    // Traced: the amplitude of (40000, 40000) is 56568.54, truncated to 56568; that of (255, 255)
    // is 360.6, above 255; that of (-128, -128) is 181.02, above 127. All three saturate to the
    // maximum of their component type.
    const Case cases[] = {
        {"CSINT16 amplitude of (3, 4)", CSINT16, 0, 3, 4, 5, std::atan2(4.0, 3.0)},
        {"CSINT16 phase of (0, -1)", CSINT16, 0, 0, -1, 1, -M_PI_2 + kPhaseMax},
        {"CUINT16 amplitude of (40000, 40000)", CUINT16, 0, 40000, 40000, 56568, M_PI_4},
        {"CUINT8 amplitude 360 saturates", CUINT8, 0, 255, 255, 255, M_PI_4},
        {"CSINT8 amplitude 181 saturates", CSINT8, 0, -128, -128, 127, std::atan2(-128.0, -128.0) + kPhaseMax},
        {"CSINT32 amplitude saturates", CSINT32, 0, 2147483647.0, 2147483647.0, 2147483647.0, M_PI_4},
        {"CUINT32 amplitude saturates", CUINT32, 0, 4294967295.0, 4294967295.0, 4294967295.0, M_PI_4},
        {"CUINT8 phase without the turn", CUINT8, 0, 0, 1, 1, M_PI_2},
        {"CFLOAT32 amplitude as a float", CFLOAT32, 0, 1, 1, double(float(std::sqrt(2.0))), M_PI_4},
        {"CFLOAT64 (0, 0)", CFLOAT64, 0, 0, 0, 0, 0},
        {"CSINT16 parts copied", CSINT16, 1, -3, 4, -3, 4},
        {"CFLOAT64 parts copied", CFLOAT64, 1, -1e300, 1e-300, -1e300, 1e-300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes in = SamplesOf(c.type, {c.re, c.im});
        const int component = ComplexComponentType(c.type);
        // Eight bytes is enough for the widest component and for the double that holds the phase.
        Bytes one(8, 0xCC), two(8, 0xCC);
        ASSERT_TRUE(DivideComplexRow(c.type, c.interpretation, in.data(), one.data(), two.data(), 1));
        // The amplitude or real part is compared exactly, since the expected values above are
        // already truncated or rounded to the component type.
        EXPECT_EQ(ComponentAt(component, one.data(), 0), c.first);
        // With interpretation 0 the second output is always a double phase, whatever the component
        // type; with 1 it is the imaginary part in the component type.
        const double second = c.interpretation == 0 ? sample::Load<double>(two.data()) : ComponentAt(component, two.data(), 0);
        EXPECT_NEAR(second, c.second, 1e-12);
        // Either component alone.
        Bytes alone(8, 0xCC);
        // A null first output must still be allowed, and the second output must be the same bytes
        // as when both are written, so the two outputs are computed independently.
        ASSERT_TRUE(DivideComplexRow(c.type, c.interpretation, in.data(), nullptr, alone.data(), 1));
        EXPECT_EQ(alone, two);
    }
    unsigned char scratch[16] = {};
    // The divide refuses a real input type, and ComplexComponentType gives 0 for a type that is
    // not complex.
    EXPECT_FALSE(DivideComplexRow(FLOAT32, 0, scratch, scratch, scratch, 1));
    EXPECT_EQ(ComplexComponentType(CUINT8), UINT8);
    EXPECT_EQ(ComplexComponentType(FLOAT32), 0);
}

// The divide's phase equals Arg's, for every kind of part and for zeros of either
// sign, infinities and NaN.
TEST(ComplexKernels, PhaseMatchesArg)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers signed zeros in each quadrant, tiny and huge parts, parts near overflow, infinities
    // and NaN in each place.
    std::vector<std::pair<double, double>> pairs = {
        {0, 0},     {-0.0, 0},   {0, -0.0},    {-0.0, -0.0}, {1, 0},      {-1, 0},     {1, -0.0},
        {-1, -0.0}, {0, 1},      {0, -1},      {1, 1},       {-1, -1},    {3, -4},     {-3, 4},
        {1e-300, 1}, {1, 1e-300}, {1e300, 1e300}, {1.7e308, 1.7e308}, {inf, 1}, {1, -inf}, {inf, inf},
        {-inf, -inf}, {nan, 1},   {1, nan},     {0.41421356237309503, 1}, {1, 0.41421356237309515},
    };
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(-1, 1);
    std::uniform_int_distribution<int> e(-40, 40);
    // Random pairs scaled by 2^-40 to 2^40, so the parts' magnitudes differ by up to 2^80 in
    // either direction.
    for (int i = 0; i < 20000; ++i)
        pairs.push_back({std::ldexp(d(rng), e(rng)), std::ldexp(d(rng), e(rng))});
    for (const int type : {CFLOAT64, CFLOAT32, CSINT16, CUINT8, CSINT32, CUINT32}) {
        SCOPED_TRACE(type);
        const int component = ComplexComponentType(type);
        std::vector<double> parts;
        for (const auto& [re, im] : pairs) {
            // Integer parts: the values scaled into their range (whole numbers).
            const double k = component == FLOAT32 || component == FLOAT64 ? 1.0 : 100.0;
            parts.push_back(std::isfinite(re) || k == 1.0 ? re * k : 0.0);
            parts.push_back(std::isfinite(im) || k == 1.0 ? im * k : 0.0);
        }
        const Bytes in = SamplesOf(type, parts);
        std::vector<double> phase(pairs.size());
        ASSERT_TRUE(DivideComplexRow(type, 0, in.data(), nullptr, phase.data(), std::int64_t(pairs.size())));
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            double want = 0;
            // The reference Arg is taken from the parts loaded back from the stored bytes, so it
            // sees exactly what the kernel read, whatever the store made of out-of-range values.
            sample::Dispatch(type, [&](auto k) {
                using C = typename decltype(k)::Component;
                want = Arg(sample::Load<C>(in.data() + 2 * i * sizeof(C)),
                           sample::Load<C>(in.data() + (2 * i + 1) * sizeof(C)));
            });
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(phase[i])) << i;
                continue;
            }
            // An exact comparison, so the kernel must produce the same double as Arg; == still
            // treats 0 and -0 as equal.
            ASSERT_EQ(phase[i], want) << i << ": " << parts[2 * i] << ", " << parts[2 * i + 1];
        }
    }
}

// Random samples of a type: raw bytes (floats of every exponent, infinities and NaN
// among them), with every other float component an ordinary number.
Bytes RandomSamples(int type, int n, std::mt19937& rng)
{
    // Random bytes give every bit pattern for float components, with NaN, infinities, subnormals
    // and every exponent among them; integer components already cover their whole range this way.
    Bytes out(std::size_t(n) * std::size_t(GetDataTypeSize(type)));
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& c : out)
        c = static_cast<unsigned char>(byte(rng));
    std::uniform_real_distribution<double> value(-1000, 1000);
    sample::Dispatch(type, [&](auto k) {
        using C = typename decltype(k)::Component;
        // Only the even-indexed components are overwritten with values in [-1000, 1000), so in
        // complex types each real part is ordinary while the imaginary part keeps random bits.
        if constexpr (std::is_floating_point_v<C>)
            for (std::size_t i = 0; i < out.size() / sizeof(C); i += 2)
                sample::Store(out.data() + i * sizeof(C), C(value(rng)));
    });
    return out;
}

// Whole rows give the bytes the kernels give one pixel at a time, at any row length:
// the vector loops and their scalar ends agree, on infinities and NaN as well.
TEST(ComplexKernels, RowsEqualPixelByPixel)
{
    std::mt19937 rng(21);
    // Walks every type id from UINT8 through CSINT32, so real types go through the join and
    // complex types through the divide.
    for (int type = UINT8; type <= CSINT32; ++type)
        for (const int n : {1, 3, 7, 17, 64, 1001})
            for (const int interpretation : {0, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << "type " << type << ", " << n << " pixels, interpretation " << interpretation);
                const int size = GetDataTypeSize(type);
                const Bytes a = RandomSamples(type, n, rng);
                const Bytes b = RandomSamples(type, n, rng);
                if (IsComplexType(type)) {
                    // size1 is one component; the second output is a component wide with
                    // interpretation 1 and a double (8 bytes) for the phase with interpretation 0.
                    const int size1 = size / 2;
                    const int size2 = interpretation == 1 ? size1 : 8;
                    Bytes row1(std::size_t(n * size1)), row2(std::size_t(n * size2));
                    Bytes one1(row1.size()), one2(row2.size());
                    ASSERT_TRUE(DivideComplexRow(type, interpretation, a.data(), row1.data(), row2.data(), n));
                    // The same row done one pixel per call, with each pointer moved by that
                    // pixel's width.
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(DivideComplexRow(type, interpretation, a.data() + i * size, one1.data() + i * size1,
                                                     one2.data() + i * size2, 1));
                    // Bytes are compared, so even NaN payloads must match between the two paths.
                    EXPECT_EQ(row1, one1);
                    EXPECT_EQ(row2, one2);
                } else {
                    Bytes row(std::size_t(2 * n * size)), one(row.size());
                    ASSERT_TRUE(JoinComplexRow(type, interpretation, a.data(), b.data(), row.data(), n));
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(JoinComplexRow(type, interpretation, a.data() + i * size, b.data() + i * size,
                                                   one.data() + 2 * i * size, 1));
                    EXPECT_EQ(row, one);
                }
            }
}

// Execute's checks: each refusal with its reason; names compared as files.
TEST(ComplexExecute, RefusalsAndJobs)
{
    testsupport::TempDir dir;
    const std::string a = dir.File("a.rdp"), b = dir.File("b.rdp"), c = dir.File("c.rdp");
    // Only a and c exist on disk; b never exists, since the checks compare names and do not open
    // files.
    std::ofstream(a) << "x";
    std::ofstream(c) << "x";
    // link.rdp is a symbolic link to a, so it names the same file under another name.
    ASSERT_EQ(::symlink(a.c_str(), dir.File("link.rdp").c_str()), 0);
    // This path reaches a only through sub, which exists from the next line on, before any check
    // runs.
    const std::string relativeA = dir.Path() + "/./sub/../a.rdp";
    std::filesystem::create_directory(dir.File("sub"));

    const std::string needComplex = "It is neccesary to input complex file name";
    const std::string needComponent = "It is neccesary to input component file name";
    const std::string match = "File names shouldn't match";
    struct Case {
        const char* what;
        ComplexRequest request;
        std::string reason;
    };
    // The request holds the mode (0 join, 1 divide), the interpretation, component names #1 and
    // #2, the complex name, and the write flags for #1 and #2; the join needs both component names
    // even with the flags off.
    const Case cases[] = {
        {"no complex name", {0, 0, a, b, "", 1, 1}, needComplex},
        {"join without component #2", {0, 0, a, "", c, 1, 1}, needComponent},
        {"join without component #1, checks off", {0, 0, "", b, c, 0, 0}, needComponent},
        {"divide, write #1 without a name", {1, 0, "", b, c, 1, 1}, needComponent},
        {"divide, write #2 without a name", {1, 1, a, "", c, 1, 1}, needComponent},
        {"divide, both writes off", {1, 0, a, b, c, 0, 0}, needComponent},
        {"divide into one file twice", {1, 0, a, a, c, 1, 1}, match},
        {"divide into a file and its link", {1, 0, a, dir.File("link.rdp"), c, 1, 1}, match},
        {"complex named as component #1", {0, 0, a, b, a, 1, 1}, match},
        {"complex named as component #2 another way", {1, 0, b, relativeA, a, 1, 1}, match},
        {"complex a link of component #1", {0, 1, a, b, dir.File("link.rdp"), 1, 1}, match},
        {"letter case differs", {1, 0, dir.File("A.rdp"), b, a, 1, 1}, ""},
        {"divide, equal names with one write", {1, 0, a, a, c, 0, 1}, ""},
        {"join", {0, 1, a, b, c, 1, 1}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ComplexCheck check = CheckComplexExecute(k.request);
        EXPECT_EQ(check.reason, k.reason);
        // A job is made exactly when there is no reason to refuse.
        EXPECT_EQ(check.job == nullptr, !k.reason.empty());
    }

    // A join reads both components and writes the complex file; the divide below reverses the two
    // lists.
    const ComplexCheck join = CheckComplexExecute({0, 1, a, b, c, 0, 0});
    ASSERT_TRUE(join.job);
    EXPECT_EQ(join.job->interpretation, 1);
    EXPECT_EQ(join.inputs, (std::vector<std::string>{a, b}));
    EXPECT_EQ(join.outputs, (std::vector<std::string>{c}));
    const ComplexCheck both = CheckComplexExecute({1, 0, a, b, c, 1, 1});
    EXPECT_EQ(both.inputs, (std::vector<std::string>{c}));
    EXPECT_EQ(both.outputs, (std::vector<std::string>{a, b}));
    // Write #2 alone: View opens that one file.
    const ComplexCheck second = CheckComplexExecute({1, 0, "", b, c, 0, 1});
    ASSERT_TRUE(second.job);
    EXPECT_EQ(second.outputs, (std::vector<std::string>{b}));
}

// The jobs' refusals, each with its text and nothing written.
TEST(ComplexJobs, Refusals)
{
    testsupport::TempDir dir;
    const std::string u8 = dir.File("u8.rdp"), u16 = dir.File("u16.rdp"), wide = dir.File("wide.rdp");
    const std::string cpx = dir.File("cpx.rdp"), out = dir.File("out.rdp");
    // Every input is 4 x 3 apart from wide, which is 5 x 3; the CUINT8 file needs 24 bytes, two
    // per pixel.
    MakeLayer(u8, UINT8, 4, 3, Bytes(12, 1));
    MakeLayer(dir.File("u8b.rdp"), UINT8, 4, 3, Bytes(12, 2));
    MakeLayer(u16, UINT16, 4, 3, Bytes(24, 1));
    MakeLayer(wide, UINT8, 5, 3, Bytes(15, 1));
    MakeLayer(cpx, CUINT8, 4, 3, Bytes(24, 1));
    struct Case {
        const char* what;
        bool join;
        ComplexJob job;
        std::string text;
    };
    // A job holds component names #1 and #2, the complex name, the interpretation and the two
    // write flags; "*" marks a refusal whose text only needs to name one of the files involved.
    const Case cases[] = {
        {"join of UINT8 and UINT16", true, {u8, u16, out, 0, 1, 1}, "Data type of components should be equal"},
        {"join of different sizes", true, {u8, wide, out, 1, 1, 1}, "Size of input files should be equal"},
        {"join of a complex component", true, {cpx, u8, out, 1, 1, 1}, "Components of complex files must not be complex"},
        {"join of a missing file", true, {dir.File("none.rdp"), u8, out, 1, 1, 1},
         "Unable to open file " + dir.File("none.rdp") + "\nNo such file or directory"},
        {"join over its own input", true, {u8, dir.File("u8b.rdp"), dir.Path() + "/./u8.rdp", 1, 1, 1}, "*"},
        {"divide of a real file", false, {out, dir.File("two.rdp"), u8, 0, 1, 1},
         "The file being divided should be Complex"},
        {"divide of a missing file", false, {out, dir.File("two.rdp"), dir.File("none.rdp"), 0, 1, 1},
         "Unable to open file " + dir.File("none.rdp") + "\nNo such file or directory"},
        {"divide into one file twice", false, {dir.File("two.rdp"), dir.Path() + "/./two.rdp", cpx, 0, 1, 1}, "*"},
        {"divide into its own input", false, {dir.Path() + "/sub/../cpx.rdp", dir.File("two.rdp"), cpx, 0, 1, 1},
         "*"},
    };
    // sub must exist for the path sub/../cpx.rdp to reach cpx.rdp.
    std::filesystem::create_directory(dir.File("sub"));
    // A snapshot of the inputs, to prove that no refusal touched them.
    const std::string before = ReadAll(u8) + ReadAll(cpx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // A refusal gives -1 and fills the error text; a null meter is allowed.
        const int rc = c.join ? JoinComplexFiles(c.job, nullptr, &error) : DivideComplexFile(c.job, nullptr, &error);
        EXPECT_EQ(rc, -1);
        if (c.text == "*")
            EXPECT_TRUE(error.find("cpx.rdp") != std::string::npos || error.find("u8.rdp") != std::string::npos ||
                        error.find("two.rdp") != std::string::npos)
                << error;
        else
            EXPECT_EQ(error, c.text);
        // Neither output name may exist after any refusal, not even as an empty file.
        EXPECT_FALSE(Exists(out));
        EXPECT_FALSE(Exists(dir.File("two.rdp")));
    }
    EXPECT_EQ(ReadAll(u8) + ReadAll(cpx), before);
    // No temporary files may be left behind; sub appears in the list because the folder listing
    // includes subfolders.
    EXPECT_EQ(Leftovers(dir.Path(), {"u8.rdp", "u8b.rdp", "u16.rdp", "wide.rdp", "cpx.rdp", "sub"}),
              std::vector<std::string>{});
}

// Join of two FLOAT32 files 100 x 50 as amplitude and phase, with the tags of
// component #1 that may be copied.
TEST(ComplexJobs, JoinWritesTheComplexFileAndCopiesTags)
{
    testsupport::TempDir dir;
    const int w = 100, h = 50;
    std::vector<double> amp(std::size_t(w * h), 2.0), ph(std::size_t(w * h), 0.0);
    // Pixel 0 is (2, 0) and pixel 1 is amplitude 2 at about π/2, so components 2 and 3 hold about
    // (0, 2).
    ph[1] = 1.5707963;
    const std::string a = dir.File("amp.rdp"), b = dir.File("ph.rdp"), c = dir.File("c.rdp");
    MakeLayer(a, FLOAT32, w, h, SamplesOf(FLOAT32, amp));
    MakeLayer(b, FLOAT32, w, h, SamplesOf(FLOAT32, ph));
    // Tag 20 carries a set copy flag and tag 21 a clear one, so only tag 20 should reach the
    // complex file.
    const int copied[3] = {12, 1, 7};   // length, copy flag, value
    const int kept[3] = {12, 0, 9};
    ASSERT_TRUE(SetTag(a.c_str(), 20, 12, copied));
    ASSERT_TRUE(SetTag(a.c_str(), 21, 12, kept));

    testsupport::FakeMeter meter;
    std::string error;
    // Interpretation 0, so the inputs are used as amplitude and phase.
    ASSERT_EQ(JoinComplexFiles({a, b, c, 0, 1, 1}, &meter, &error), 0) << error;
    EXPECT_EQ(meter.texts.front(), "Convertinig...");
    ASSERT_FALSE(meter.ranges.empty());
    // The first range set is the row count, 0 to h.
    EXPECT_EQ(meter.ranges.front(), (std::pair<double, double>(0.0, double(h))));

    int type = 0, width = 0, height = 0;
    const Bytes got = LayerBytes(c, &type, &width, &height);
    EXPECT_EQ(type, CFLOAT32);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    // CFLOAT32 pixels are 8 bytes, two floats each.
    ASSERT_EQ(got.size(), std::size_t(w * h * 8));
    EXPECT_EQ(ComponentAt(FLOAT32, got.data(), 0), 2.0);
    EXPECT_EQ(ComponentAt(FLOAT32, got.data(), 1), 0.0);
    EXPECT_NEAR(ComponentAt(FLOAT32, got.data(), 2), 0.0, 1e-6);
    EXPECT_NEAR(ComponentAt(FLOAT32, got.data(), 3), 2.0, 1e-6);
    int tag[3] = {};
    EXPECT_TRUE(GetTag(c.c_str(), 20, 12, tag));
    EXPECT_EQ(tag[2], 7);
    // A size of 0 shows that tag 21 is absent from the output.
    EXPECT_EQ(GetSizeTag(c.c_str(), 21), 0);
    CRDPLayer layer;
    ASSERT_TRUE(layer.OpenLayer(c.c_str(), 0));
    EXPECT_NEAR(layer.Max(), 2.0, 1e-6);  // closed with its statistics
}

// Divide with only write #2 writes and names one file; both writes give both, with
// the complex file's tags.
TEST(ComplexJobs, DivideWritesTheChosenComponents)
{
    testsupport::TempDir dir;
    const std::string cpx = dir.File("c.rdp"), one = dir.File("one.rdp"), two = dir.File("two.rdp");
    // Two CSINT16 pixels, (3, 4) and (0, -1).
    MakeLayer(cpx, CSINT16, 2, 1, SamplesOf(CSINT16, {3, 4, 0, -1}));
    const int tag[3] = {12, 1, 5};
    ASSERT_TRUE(SetTag(cpx.c_str(), 30, 12, tag));

    std::string error;
    // Interpretation 0 with only write #2, so the only output is the FLOAT64 phase file and name
    // #1 is not created.
    ASSERT_EQ(DivideComplexFile({one, two, cpx, 0, 0, 1}, nullptr, &error), 0) << error;
    EXPECT_FALSE(Exists(one));
    int type = 0;
    Bytes phase = LayerBytes(two, &type);
    EXPECT_EQ(type, FLOAT64);
    ASSERT_EQ(phase.size(), 16u);
    // Pixel 1's phase is atan2(-1, 0) = -π/2, raised by a turn to 3π/2 ≈ 4.71238898.
    EXPECT_NEAR(sample::Load<double>(phase.data() + 8), 4.71238898, 1e-8);

    // Interpretation 1 with both writes, so two.rdp is replaced by the imaginary parts in SINT16
    // and one.rdp holds the real parts.
    ASSERT_EQ(DivideComplexFile({one, two, cpx, 1, 1, 1}, nullptr, &error), 0) << error;
    const Bytes re = LayerBytes(one, &type);
    EXPECT_EQ(type, SINT16);
    EXPECT_EQ(re, SamplesOf(SINT16, {3, 0}));
    EXPECT_EQ(LayerBytes(two, &type), SamplesOf(SINT16, {4, -1}));
    EXPECT_EQ(type, SINT16);
    int got[3] = {};
    // Both outputs receive the complex file's tag 30.
    EXPECT_TRUE(GetTag(one.c_str(), 30, 12, got));
    EXPECT_TRUE(GetTag(two.c_str(), 30, 12, got));
}

// When component #2 cannot be made, component #1 is not left behind either, and an
// old component #1 stays as it was.
TEST(ComplexJobs, DivideFailingSecondComponentLeavesNothing)
{
    testsupport::TempDir dir;
    const std::string cpx = dir.File("c.rdp"), one = dir.File("one.rdp");
    MakeLayer(cpx, CUINT8, 3, 2, Bytes(12, 9));
    // The folder missing does not exist, so component #2 cannot be created.
    const std::string unwritable = dir.File("missing/two.rdp");
    std::string error;
    EXPECT_EQ(DivideComplexFile({one, unwritable, cpx, 0, 1, 1}, nullptr, &error), -1);
    EXPECT_NE(error.find("two.rdp"), std::string::npos) << error;
    EXPECT_FALSE(Exists(one));
    // A component #1 that exists before the run must keep its content after the failed run.
    std::ofstream(one) << "old";
    EXPECT_EQ(DivideComplexFile({one, unwritable, cpx, 0, 1, 1}, nullptr, &error), -1);
    EXPECT_EQ(ReadAll(one), "old");
    EXPECT_EQ(Leftovers(dir.Path(), {"c.rdp", "one.rdp"}), std::vector<std::string>{});
}

// A cancel at any progress report removes every output; old files stay as they were.
TEST(ComplexJobs, CancelAtAnyReportLeavesOldFiles)
{
    testsupport::TempDir dir;
    // Width and height are chosen so the rows are split among several threads and the job makes
    // many progress reports.
    const int w = 4500, h = 20;  // over a megabyte: the rows go to several threads
    std::mt19937 rng(7);
    const std::string a = dir.File("a.rdp"), b = dir.File("b.rdp"), c = dir.File("c.rdp");
    const std::string one = dir.File("one.rdp"), two = dir.File("two.rdp");
    MakeLayer(a, FLOAT32, w, h, SamplesOf(FLOAT32, RandomComponents(FLOAT32, std::size_t(w * h), rng)));
    MakeLayer(b, FLOAT32, w, h, SamplesOf(FLOAT32, RandomComponents(FLOAT32, std::size_t(w * h), rng)));
    // The divide reads a complex file of its own.
    const std::string cpx = dir.File("cpx.rdp");
    // The divide's input is made by a join, with a null meter and a null error both allowed.
    ASSERT_EQ(JoinComplexFiles({a, b, cpx, 1, 1, 1}, nullptr, nullptr), 0);
    for (const bool join : {true, false}) {
        SCOPED_TRACE(join ? "join" : "divide");
        // Each pass starts from old outputs with known content, so any overwrite or removal shows.
        for (const auto& name : {c, one, two})
            std::ofstream(name) << "old " << name;
        bool finished = false;
        // Each run cancels at a later report than the one before, until a run finishes with no
        // cancel; the cap of 10000 only bounds the loop.
        for (int failAt = 1; !finished && failAt < 10000; ++failAt) {
            testsupport::FakeMeter meter;
            meter.failAt = failAt;
            std::string error;
            const int rc = join ? JoinComplexFiles({a, b, c, 0, 1, 1}, &meter, &error)
                                : DivideComplexFile({one, two, cpx, 0, 1, 1}, &meter, &error);
            if (rc == 0) {
                finished = true;
                break;
            }
            // A cancel must leave the error text empty, unlike a refusal.
            EXPECT_EQ(error, "") << failAt;
            for (const auto& name : {c, one, two})
                ASSERT_TRUE(ReadAll(name) == "old " + name) << failAt << " " << name;
            ASSERT_EQ(Leftovers(dir.Path(), {"a.rdp", "b.rdp", "c.rdp", "one.rdp", "two.rdp", "cpx.rdp"}),
                      std::vector<std::string>{})
                << failAt;
        }
        // Some run must reach the end, or the cap was too low to cover every report.
        EXPECT_TRUE(finished);
    }
}

// The results do not depend on how many threads the rows go to.
TEST(ComplexJobs, SameBytesOnOneThreadAndOnAll)
{
    testsupport::TempDir dir;
    const int w = 500, h = 600;
    std::mt19937 rng(3);
    const std::string cpx = dir.File("c.rdp");
    MakeLayer(cpx, CSINT16, w, h, SamplesOf(CSINT16, RandomComponents(SINT16, std::size_t(2 * w * h), rng)));
    std::vector<Bytes> results[2];
    for (const int limit : {1, 0}) {
        // The limit is 1 and then 0; 0 is the value restored at the end for later tests and stands
        // for all threads.
        plat::SetParallelThreadLimit(limit);
        const std::string one = dir.File("one" + std::to_string(limit)), two = dir.File("two" + std::to_string(limit));
        const std::string joined = dir.File("j" + std::to_string(limit));
        EXPECT_EQ(DivideComplexFile({one, two, cpx, 0, 1, 1}, nullptr, nullptr), 0);
        // The join takes the new component file as both its inputs, with interpretation 0, so it
        // also runs on data the divide produced.
        EXPECT_EQ(JoinComplexFiles({one, one, joined, 0, 1, 1}, nullptr, nullptr), 0);
        results[limit == 1 ? 0 : 1] = {LayerBytes(one), LayerBytes(two), LayerBytes(joined)};
    }
    // Restores the limit so the later tests are not left on one thread.
    plat::SetParallelThreadLimit(0);
    ASSERT_EQ(results[0].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(results[0][std::size_t(i)].empty());
        // Compared with == so that a failure does not print megabytes of bytes.
        EXPECT_TRUE(results[0][std::size_t(i)] == results[1][std::size_t(i)]) << i;
    }
}

// The files of the jobs, byte for byte (samples, statistics, previews, tags),
// against the row kernels written straight into a layer's view and closed by
// the layer's own passes, the road the jobs took before they wrote through the
// files and tallied their statistics: on one thread, three and all, with NaN,
// infinities and zeros of either sign among float inputs.
TEST(ComplexJobs, FilesEqualTheRowKernelsClosedByTheLayer)
{
    testsupport::TempDir dir;
    const int w = 1500, h = 120;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::mt19937 rng(5);
    // Components of a type; float ones with special values, some rows without
    // negative values whose first zero is a -0.
    const auto components = [&](int type, std::size_t count, bool phases) {
        std::vector<double> v = RandomComponents(type, count, rng, phases);
        if (type == FLOAT32 || type == FLOAT64)
            for (std::size_t i = 0; i < count; ++i) {
                // Each row holds count / h components, whether count is n for real layers or 2n
                // for complex ones.
                const std::size_t row = i / (count / std::size_t(h));
                // Every 97th component is NaN, every 131st is infinity or -0 by parity, and every
                // 89th is 0.
                if (i % 97 == 5)
                    v[i] = std::numeric_limits<double>::quiet_NaN();
                else if (i % 131 == 7)
                    v[i] = i % 2 ? std::numeric_limits<double>::infinity() : -0.0;
                else if (i % 89 == 3)
                    v[i] = 0.0;
                // In rows 0 to 39 every value that is not NaN becomes positive (|v| + 1, so -0
                // becomes 1), except the 89th-slot zeros; in row 20 the odd ones of those zeros
                // become -0. For example, i = 3 in row 0 stays 0.0.
                if (row < 40 && !std::isnan(v[i]))
                    v[i] = i % 89 == 3 ? (row == 20 && i % 2 ? -0.0 : 0.0) : std::fabs(v[i]) + 1.0;
            }
        return v;
    };
    // The file the rows of run make, closed by the layer.
    const auto reference = [&](const std::string& path, int type, const std::string& tagsOf, auto run) {
        CRDPLayer layer;
        ASSERT_NE(layer.CreateLayer(path.c_str(), w, h, type, 7), nullptr);
        for (int y = 0; y < h; ++y)
            run(y, layer.Rows()[y]);
        layer.CloseLayer();
        CopyTag(path.c_str(), tagsOf.c_str());
    };
    // Thread limits of one, three and all; 0 is the value restored at the end.
    for (const int threads : {1, 3, 0}) {
        plat::SetParallelThreadLimit(threads);
        // Joins: component type and interpretation.
        for (const auto& [type, interp] : {std::pair{FLOAT32, 1}, {FLOAT32, 0}, {FLOAT64, 1}, {SINT16, 0},
                                           {UINT8, 1}, {SINT32, 1}}) {
            SCOPED_TRACE(testing::Message() << "join " << type << " " << interp << " threads " << threads);
            const std::string a = dir.File("a"), b = dir.File("b"), out = dir.File("c"), ref = dir.File("ref");
            MakeLayer(a, type, w, h, SamplesOf(type, components(type, n, false)));
            // Phase inputs use the [-7, 7] range when interpretation 0 reads b as the phase.
            MakeLayer(b, type, w, h, SamplesOf(type, components(type, n, interp == 0)));
            std::string error;
            ASSERT_EQ(JoinComplexFiles({a, b, out, interp, 1, 1}, nullptr, &error), 0) << error;
            CRDPLayer la, lb;
            ASSERT_TRUE(la.OpenLayer(a.c_str(), 0) && lb.OpenLayer(b.c_str(), 0));
            reference(ref, GetComplexType(type, 2), a, [&](int y, void* row) {
                JoinComplexRow(type, interp, la.Rows()[y], lb.Rows()[y], row, w);
            });
            // Whole files are compared, so the statistics, previews and tags must match the
            // reference as well as the samples.
            EXPECT_TRUE(ReadAll(out) == ReadAll(ref));
        }
        // Divides: complex type, interpretation and the components written.
        struct Divide {
            int type, interp;
            bool write1, write2;
        };
        for (const Divide& d : {Divide{CFLOAT32, 0, true, true}, Divide{CFLOAT32, 1, true, true},
                                Divide{CFLOAT64, 0, false, true}, Divide{CSINT16, 0, true, true},
                                Divide{CUINT8, 1, true, false}, Divide{CSINT32, 1, false, true}}) {
            SCOPED_TRACE(testing::Message() << "divide " << d.type << " " << d.interp << " threads " << threads);
            const int component = ComplexComponentType(d.type);
            const std::string cpx = dir.File("cpx"), one = dir.File("one"), two = dir.File("two");
            const std::string ref1 = dir.File("ref1"), ref2 = dir.File("ref2");
            // The outputs are removed first, so the Exists checks below only reflect this run's
            // write flags.
            for (const std::string& f : {one, two})
                std::filesystem::remove(f);
            // Interleaved components in the component type give the same bytes as complex samples,
            // 2n components for n pixels.
            MakeLayer(cpx, d.type, w, h, SamplesOf(component, components(component, 2 * n, false)));
            std::string error;
            ASSERT_EQ(DivideComplexFile({one, two, cpx, d.interp, d.write1, d.write2}, nullptr, &error), 0) << error;
            CRDPLayer source;
            ASSERT_TRUE(source.OpenLayer(cpx.c_str(), 0));
            if (d.write1) {
                reference(ref1, component, cpx, [&](int y, void* row) {
                    DivideComplexRow(d.type, d.interp, source.Rows()[y], row, nullptr, w);
                });
                EXPECT_TRUE(ReadAll(one) == ReadAll(ref1));
            }
            if (d.write2) {
                // The reference for output #2 is FLOAT64 for a phase and the component type for
                // imaginary parts.
                reference(ref2, d.interp == 1 ? component : int(FLOAT64), cpx, [&](int y, void* row) {
                    DivideComplexRow(d.type, d.interp, source.Rows()[y], nullptr, row, w);
                });
                EXPECT_TRUE(ReadAll(two) == ReadAll(ref2));
            }
            EXPECT_EQ(Exists(one), d.write1);
            EXPECT_EQ(Exists(two), d.write2);
        }
    }
    plat::SetParallelThreadLimit(0);
}

// The phase files of a million random CFLOAT64 samples of every magnitude, and of
// CSINT16 samples with every pair of parts in -255..255 and a grid over the whole
// range, against Python's math.atan2 bit for bit.
TEST(ComplexWorld, DividePhaseIsPythonsAtan2)
{
    testsupport::TempDir dir;
    std::mt19937 rng(21);
    std::ostringstream manifest;
    constexpr int w = 1024;
    const auto divide = [&](int type, std::vector<double> parts) {
        // Rows are rounded up; for the CSINT16 case there are 511·511 + 256·256 = 326657 pixels,
        // which gives h = 320 and pads the last row with 1023 zero pixels.
        const int h = int((parts.size() / 2 + w - 1) / w);
        parts.resize(std::size_t(2 * w * h), 0.0);
        const std::string t = std::to_string(type);
        const std::string cpx = dir.File("in" + t), phase = dir.File("phase" + t);
        MakeLayer(cpx, type, w, h, SamplesOf(type, parts));
        std::string error;
        // Only write #2, so the only output is the phase file and name #1 can be empty.
        ASSERT_EQ(DivideComplexFile({"", phase, cpx, 0, 0, 1}, nullptr, &error), 0) << error;
        // Each manifest line gives the mode, type, interpretation, size, input and the two
        // outputs, with "-" for an output that was not written.
        manifest << "divide " << type << " 0 " << w << ' ' << h << ' ' << cpx << " - " << phase << '\n';
    };
    std::vector<double> parts;
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> exponent(-60, 60);
    for (int i = 0; i < 2 * w * w; ++i)
        parts.push_back(i % 4 < 2 ? std::ldexp(unit(rng), exponent(rng)) : unit(rng) * 1000.0);
    divide(CFLOAT64, parts);
    parts.clear();
    for (int re = -255; re <= 255; ++re)
        for (int im = -255; im <= 255; ++im)
            parts.insert(parts.end(), {double(re), double(im)});
    // Both loops take 256 steps of 257, from -32768 to 32767 and from 32767 to -32768, so this
    // grid reaches both ends of the SINT16 range.
    for (int re = -32768; re <= 32767; re += 257)
        for (int im = 32767; im >= -32768; im -= 257)
            parts.insert(parts.end(), {double(re), double(im)});
    divide(CSINT16, parts);
    const std::string list = dir.File("manifest.txt");
    std::ofstream(list) << manifest.str();
    const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/convert/complex_world.py";
    // 2>&1 puts any error text of the script into the output, so it shows in the failure message.
    EXPECT_EQ(testsupport::CommandOutput("/usr/bin/python3 " + script + " check " + list + " 2>&1"), "ok\n");
}

// Every real type and both interpretations against the numpy model; FLOAT32 and
// FLOAT64 against GDAL's complex, mod and phase pixel functions.
TEST(ComplexWorld, NumpyModelAndGdalPixelFunctions)
{
    testsupport::TempDir dir;
    const int w = 37, h = 23;
    const std::size_t n = std::size_t(w * h);
    std::mt19937 rng(11);
    std::ostringstream manifest;
    // Walks every real type id from UINT8 through FLOAT64.
    for (int type = UINT8; type <= FLOAT64; ++type) {
        const std::string t = std::to_string(type);
        const std::string a = dir.File("a" + t), b = dir.File("b" + t), b2 = dir.File("p" + t);
        MakeLayer(a, type, w, h, SamplesOf(type, RandomComponents(type, n, rng)));
        MakeLayer(b, type, w, h, SamplesOf(type, RandomComponents(type, n, rng)));
        // A third input in the phase range, used as component #2 when interpretation 0 reads it as
        // the phase.
        MakeLayer(b2, type, w, h, SamplesOf(type, RandomComponents(type, n, rng, true)));
        for (const int interp : {0, 1}) {
            const std::string i = std::to_string(interp);
            const std::string out = dir.File("c" + t + "_" + i);
            std::string error;
            ASSERT_EQ(JoinComplexFiles({a, interp == 0 ? b2 : b, out, interp, 1, 1}, nullptr, &error), 0) << error;
            manifest << "join " << type << ' ' << interp << ' ' << w << ' ' << h << ' ' << a << ' '
                     << (interp == 0 ? b2 : b) << ' ' << out << '\n';
            // Divide a complex file of random parts over the whole range.
            const int ct = GetComplexType(type, 2);
            const std::string cpx = dir.File("x" + t + "_" + i);
            // The complex input gets random parts over the whole range of its component type, 2n
            // parts for n pixels.
            MakeLayer(cpx, ct, w, h, SamplesOf(ct, RandomComponents(type, 2 * n, rng)));
            const std::string one = dir.File("one" + t + "_" + i), two = dir.File("two" + t + "_" + i);
            ASSERT_EQ(DivideComplexFile({one, two, cpx, interp, 1, 1}, nullptr, &error), 0) << error;
            // The divide lines name both outputs, since both write flags are set in this test.
            manifest << "divide " << ct << ' ' << interp << ' ' << w << ' ' << h << ' ' << cpx << ' ' << one << ' '
                     << two << '\n';
        }
    }
    const std::string list = dir.File("manifest.txt");
    std::ofstream(list) << manifest.str();
    const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/convert/complex_world.py";
    // The script checks every line of the manifest and must print exactly "ok".
    EXPECT_EQ(testsupport::CommandOutput("/usr/bin/python3 " + script + " check " + list + " 2>&1"), "ok\n");
}
