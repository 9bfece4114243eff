#include "typechange/TypeChange.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "BandLoop.h"
#include "Converter.h"
#include "FileProblems.h"
#include "files/MemoryMap.h"
#include "format/RDPFile.h"
#include "format/SampleConvert.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPFileTags.h"
#include "layer/SampleTally.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "typechange/TypeChangeStrings.h"
#include "MirvaneStrings.h"
#include "OpenFailure.h"

namespace {

struct Range {
    int type;
    int complexType;
    double lower;
    double upper;
};

const Range kRanges[] = {
    {UINT8, CUINT8, 0.0, 255.0},
    {SINT8, CSINT8, -128.0, 127.0},
    {UINT16, CUINT16, 0.0, 65535.0},
    {SINT16, CSINT16, -32768.0, 32767.0},
    {UINT32, CUINT32, 0.0, 4294967295.0},
    {SINT32, CSINT32, -2147483648.0, 2147483647.0},
    {FLOAT32, CFLOAT32, -3.4e38, 3.4e38},
    {FLOAT64, CFLOAT64, -1.7e308, 1.7e308},
};

// Below this difference of minimum and maximum a source counts as one value.
constexpr double kConstantSpan = 1e-7;

// The row kernel below is built for AVX-512, for AVX2 and for the baseline, and the
// processor picks one at load. The build contracts nothing into FMA
// (-ffp-contract=off) and every operation rounds as the baseline's does: all give
// the same bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TC_ROW_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TC_ROW_KERNEL
#endif

// n real samples of component type S mapped into the real part of n samples of
// kind D (stride D::size), stored saturating, in one pass.
template <class D, class S>
TC_ROW_KERNEL void MapRealRow(const unsigned char* src, unsigned char* dst, std::int64_t n, double offset, double scale)
{
    using DC = typename D::Component;
    for (std::int64_t i = 0; i < n; ++i)
        sample::Store(dst + i * D::size,
                      sample::SaturateFromDouble<DC>(
                          offset + double(sample::Load<S>(src + i * std::int64_t(sizeof(S)))) * scale));
}

// n doubles stored saturating into part (1 real, 2 imaginary) of a row of type.
void StoreRow(int type, const double* values, void* dst, std::int64_t n, unsigned part, TypeChangeMap map)
{
    sample::Dispatch(type, [&](auto k) {
        using K = decltype(k);
        using C = typename K::Component;
        auto* d = static_cast<unsigned char*>(dst) + (part == 2 ? sizeof(C) : 0);
        for (std::int64_t i = 0; i < n; ++i)
            sample::Store(d + i * K::size, sample::SaturateFromDouble<C>(map.offset + values[i] * map.scale));
    });
}

void ZeroImaginary(int type, void* dst, std::int64_t n)
{
    sample::Dispatch(type, [&](auto k) {
        using K = decltype(k);
        using C = typename K::Component;
        if constexpr (K::complex) {
            auto* d = static_cast<unsigned char*>(dst) + sizeof(C);
            for (std::int64_t i = 0; i < n; ++i)
                sample::Store(d + i * K::size, C(0));
        }
    });
}

// The text of a new file that could not be made, and why.
std::string CreateFailedText(const std::string& output, const std::string& reason)
{
    return plat::FailureText(WithPath(IDS_TC_CREATE_FAILED, output), {}, reason);
}

}  // namespace

bool TypeRange(int type, double* lower, double* upper)
{
    for (const Range& r : kRanges)
        if (r.type == type || r.complexType == type) {
            *lower = r.lower;
            *upper = r.upper;
            return true;
        }
    return false;
}

void GetTypeRange(double min, double max, double* newMin, double* newMax, int type)
{
    *newMin = min;
    *newMax = max;
    double lower = 0.0, upper = 0.0;
    if (!TypeRange(type, &lower, &upper))
        return;
    if (min < lower || min > upper)
        *newMin = min < lower ? lower : upper;
    if (max < lower || max > upper)
        *newMax = max > upper ? upper : lower;
}

int CheckTypeRange(double value, int type)
{
    double lower = 0.0, upper = 0.0;
    if (!TypeRange(type, &lower, &upper))
        return 0;
    if (value < lower)
        return -1;
    if (value > upper)
        return 1;
    return 0;
}

std::vector<int> NewTypeList(int sourceType)
{
    if (sourceType >= UINT8 && sourceType <= FLOAT64)
        return {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64};
    if (IsComplexType(sourceType))
        return {CSINT8, CSINT16, CSINT32, CFLOAT32, CFLOAT64};
    return {};
}

std::vector<std::string> TemplateTypeNames()
{
    return {"8-bit unsigned int", "8-bit signed int", "16-bit unsigned int", "16-bit signed int",
            "32-bit unsigned int", "32-bit signed int", "32-bit float",       "64-bit float"};
}

int NewTypeIndex(const std::vector<int>& list, int type)
{
    const auto it = std::find(list.begin(), list.end(), type);
    return it == list.end() ? -1 : int(it - list.begin());
}

bool ReadTypeChangeStatistics(const std::string& path, double* min, double* max)
{
    StatisticsTag stats{};
    if (GetSizeTag(path.c_str(), kTagStatistics) < int(sizeof stats) ||
        !GetTag(path.c_str(), kTagStatistics, int(sizeof stats), &stats) || stats.length < int(sizeof stats))
        return false;
    *min = stats.minimum;
    *max = stats.maximum;
    return true;
}

std::string TypeChangeSourceProblem(const std::string& path)
{
    std::string reason = LayerFileProblem(path);
    if (reason.empty())
        reason = "The layer's statistics are missing";
    return OpenFailureText(path, reason);
}

unsigned CheckTypeChangeExecute(const TypeChangeRequest& r)
{
    if (const int c = CheckTypeRange(r.newMin, r.newType))
        return c < 0 ? IDS_TC_MIN_BELOW : IDS_TC_MIN_ABOVE;
    if (const int c = CheckTypeRange(r.newMax, r.newType))
        return c < 0 ? IDS_TC_MAX_BELOW : IDS_TC_MAX_ABOVE;
    if (r.input == r.output || (!r.input.empty() && !r.output.empty() &&
                                ConversionKeyOf(r.input) == ConversionKeyOf(r.output)))
        return IDS_TC_NAMES_EQUAL;
    if (r.newMin > r.newMax)
        return IDS_TC_MIN_EXCEEDS_MAX;
    if (r.newMin == r.newMax && r.sourceMin != r.sourceMax)
        return IDS_TC_INVALID_MIN_MAX;
    return 0;
}

TypeChangeMap TypeChangeMapping(double min, double max, double newMin, double newMax)
{
    TypeChangeMap map;
    if (std::fabs(max - min) >= kConstantSpan) {
        map.scale = (newMax - newMin) / (max - min);
        map.offset = newMin - min * map.scale;
    } else if (min != 0.0) {
        map.scale = newMin / min;
        map.offset = 0.0;
    } else {
        // Every value of the source is 0: it becomes the new minimum.
        map.scale = 0.0;
        map.offset = newMin;
    }
    return map;
}

bool MapTypeChangeRow(int srcType, const void* src, int dstType, void* dst, std::int64_t n, TypeChangeMap map,
                      double* scratch)
{
    if (GetDataTypeSize(srcType) == 0 || GetDataTypeSize(dstType) == 0)
        return false;
    double* re = scratch;
    double* im = scratch + n;
    if (!IsComplexType(srcType)) {
        sample::Dispatch(dstType, [&](auto d) {
            sample::Dispatch(srcType, [&](auto s) {
                if constexpr (!decltype(s)::complex)
                    MapRealRow<decltype(d), typename decltype(s)::Component>(static_cast<const unsigned char*>(src),
                                                                             static_cast<unsigned char*>(dst), n,
                                                                             map.offset, map.scale);
            });
        });
        if (IsComplexType(dstType))
            ZeroImaginary(dstType, dst, n);
        return true;
    }
    sample::RowToDouble(srcType, src, re, n, 1);
    sample::RowToDouble(srcType, src, im, n, 2);
    if (!IsComplexType(dstType)) {
        for (std::int64_t i = 0; i < n; ++i)
            re[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        StoreRow(dstType, re, dst, n, 1, map);
        return true;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const double m = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        const double factor = m >= kConstantSpan ? (map.offset + m * map.scale) / m : 0.0;
        re[i] *= factor;
        im[i] *= factor;
    }
    // The factor is applied already: the parts are stored as they are.
    const TypeChangeMap identity;
    StoreRow(dstType, re, dst, n, 1, identity);
    StoreRow(dstType, im, dst, n, 2, identity);
    return true;
}

std::string PrepareTypeChange(TypeChangeJob& job)
{
    if (std::string failure; !BindSourceLayer(job.source, job.input, failure))
        return failure;
    if (job.output.empty()) {
        job.source.CloseLayer();
        return CreateFailedText(job.output, FileCreationProblem(job.output, 0));
    }
    return {};
}

bool PrepareTypeChangeOrTell(TypeChangeJob& job, const plat::WindowHandle& owner)
{
    const std::string failure = PrepareTypeChange(job);
    plat::ShowFailureBox(failure, {}, owner);
    return failure.empty();
}

int RunTypeChange(TypeChangeJob& job, CMeterInfoBase* meter, std::string* error)
{
    if (job.source.IsEmpty()) {
        if (error)
            *error = WithPath(IDS_TC_CREATE_FAILED, job.output);
        return -1;
    }
    // The source is bound (PrepareTypeChange): the job knows it by its view's file.
    Converter c;
    c.inputs = {{job.input, false, &job.source}};
    c.outputs = {job.output};
    c.openFailed = [&](const ConversionJob&) { return CreateFailedText(job.output, FileCreationProblem(job.output, 0)); };
    c.layers = [&] {
        return std::vector<ConverterLayer>{
            {job.source.Width(), job.source.Height(), job.newType, WithPath(IDS_TC_CREATE_FAILED, job.output)}};
    };
    c.layerFailed = [&](const ConversionJob&, int, const std::string& reason) {
        return CreateFailedText(job.output, reason.empty() ? FileCreationProblem(job.output, 0) : reason);
    };
    c.write = [&](ConversionJob& files, std::string&) {
        CRDPLayer& destination = files.Layer(0);
        const TypeChangeMap map = TypeChangeMapping(job.source.Min(), job.source.Max(), job.newMin, job.newMax);
        const int width = destination.Width();
        const int height = destination.Height();
        const int srcType = job.source.Type();
        const int dstType = destination.Type();
        if (meter) {
            meter->SetRange(0.0, double(height));
            meter->SetPos(0.0);
        }
        void** in = job.source.Rows();
        void** out = destination.Rows();
        const std::int64_t inBytes = job.source.RowSize();
        const std::int64_t outBytes = destination.RowSize();
        const int threads = plat::ParallelThreadsFor(std::int64_t(height) * (inBytes + outBytes));
        // The new file's statistics are gathered while each row is in the cache.
        std::optional<SampleTally> tally;
        if (SampleTally::Supports(dstType, width) || SampleTally::SupportsTwoPasses(dstType, width))
            tally.emplace(dstType, width, height, std::max(threads, 1));
        // Bands of rows, source and new, through the band loop (BandLoop.h); each
        // row's scratch beside them in the thread's cache.
        const std::int64_t scratchBytes = 16 * std::int64_t(width);
        const std::int64_t band = std::max<std::int64_t>(1, kConverterBandBytes / (inBytes + outBytes + 1));
        const std::int64_t piece =
            (std::int64_t(1) << 20) / std::max<std::int64_t>(1, inBytes + outBytes + scratchBytes);
        const BandPlan plan{.rows = height, .bandRows = band, .grain = std::max(band, piece), .threads = threads};
        RunBandLoop(
            plan, {{inBytes, in, {}}}, {{out, outBytes, tally ? &*tally : nullptr, &files.Output(0)}},
            [&](std::int64_t, const unsigned char* const* source, unsigned char* const* row) {
                // The thread's kept scratch (a leaf's slot): the first touch of new
                // memory costs too.
                auto* const scratch = reinterpret_cast<double*>(ThreadBuffer(1, scratchBytes));
                MapTypeChangeRow(srcType, source[0], dstType, row[0], width, map, scratch);
            },
            MeterProgress(meter));
        if (tally) {
            // Where the statistics take a second pass, it reads the new rows back
            // through the file: closing the layer need not read its view.
            if (tally->TwoPasses())
                tally->ReadBack(out, destination.Min(), destination.Max());
            destination.TakeTally(*tally);
        }
        return true;
    };
    c.finish = [&](ConversionJob& files, std::string& failure) {
        // The tags come from the file the rows came from; a read of it that fails
        // fails the job, and a file that cannot take its tags (a full disk) is not kept.
        const bool copied = CopyTagWhole(files.WritePath(0).c_str(), job.source, job.input);
        job.source.CloseLayer();
        if (copied)
            return true;
        failure = UnwrittenTagsText(WithPath(IDS_TC_CREATE_FAILED, job.output), files, 0);
        return false;
    };
    c.commitFailed = [&](const ConversionJob& files) {
        return WithPath(IDS_TC_CREATE_FAILED, job.output) + "\n" + files.Error();
    };
    const int result = RunConverter(c, meter, error);
    // The source goes with the job, however it ended; the new layer went with its output.
    if (!job.source.IsEmpty())
        job.source.CloseLayer();
    return result;
}

ConversionEnd TypeChangeEnd(TypeChangeJob& job, CMeterInfo* meter)
{
    return EntryEnd([&](std::string* failure) { return RunTypeChange(job, meter, failure); }, {job.output});
}
