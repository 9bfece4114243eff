#include "ceos/CeosImport.h"

#include <algorithm>
#include <climits>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "BandLoop.h"
#include "Converter.h"
#include "OpenFailure.h"
#include "ceos/CeosLeader.h"
#include "ceos/CeosStrings.h"
#include "conversion/ConversionJob.h"
#include "jobs/MeterInfoBase.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "layer/SampleTally.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "raw/RawImportJobs.h"
#include "util/MathHelpers.h"

namespace {

bool IsRegularFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The end's words for a layer written without the leader's tags; why names the leader.
std::string TagsLeftOut(const std::string& why)
{
    return "The leader file's tags were left out:\n" + why;
}

// Why path is no leader that can be read ("" when it is a regular file).
std::string LeaderProblem(const std::string& path)
{
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    return regular ? std::string()
                   : OpenFailureText(path, error ? error.message() : std::string("it is not a regular file"));
}

// s for every pair of the group's first two bytes.
const std::array<double, 65536>& SirCScale()
{
    static const std::array<double, 65536> table = [] {
        std::array<double, 65536> t{};
        for (int b0 = -128; b0 < 128; ++b0)
            for (int b1 = -128; b1 < 128; ++b1) {
                const double s = std::sqrt(std::ldexp(1.0, b0) * (double(b1) / 254.0 + 1.5));
                t[std::size_t((b0 & 0xff) << 8 | (b1 & 0xff))] = s;
            }
        return t;
    }();
    return table;
}

// Groups of 4 bytes, step bytes apart, into width complex doubles at row (any
// alignment), from j on: b2 x s / 127 and b3 x s / 127, in that order (s / 127
// first rounds differently).
void DecodeSirCRow(const unsigned char* g, std::int64_t step, int j, int width, const double* scale,
                   unsigned char* row)
{
    for (g += j * step; j < width; ++j, g += step) {
        const double s = scale[std::size_t(g[0]) << 8 | g[1]];
        const double pixel[2] = {double(static_cast<signed char>(g[2])) * s / 127.0,
                                 double(static_cast<signed char>(g[3])) * s / 127.0};
        std::memcpy(row + 16 * std::int64_t(j), pixel, 16);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four adjacent groups a step: the scales gathered from the table by their first
// two bytes, the last two widened to doubles, multiplied and divided as
// DecodeSirCRow does (the same operations). Answers how many pixels it did.
__attribute__((target("avx2"))) int DecodeSirCRowAvx2(const unsigned char* g, int width, const double* scale,
                                                      unsigned char* row)
{
    // Index b0 << 8 | b1 as a 32-bit lane; b2 and b3 in a lane's top byte, to be
    // shifted down with their sign.
    const __m128i index = _mm_setr_epi8(1, 0, -128, -128, 5, 4, -128, -128, 9, 8, -128, -128, 13, 12, -128, -128);
    const __m128i real = _mm_setr_epi8(-128, -128, -128, 2, -128, -128, -128, 6, -128, -128, -128, 10, -128, -128,
                                       -128, 14);
    const __m128i imag = _mm_setr_epi8(-128, -128, -128, 3, -128, -128, -128, 7, -128, -128, -128, 11, -128, -128,
                                       -128, 15);
    const __m256d d = _mm256_set1_pd(127.0);
    int j = 0;
    for (; j + 4 <= width; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 4 * std::int64_t(j)));
        // Gathered under a full mask from zeros: g++ 12 takes the unmasked form's
        // undefined source for a value used uninitialised (-Wmaybe-uninitialized).
        const __m256d s = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), scale, _mm_shuffle_epi8(v, index),
                                                   _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
        const __m256d re =
            _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srai_epi32(_mm_shuffle_epi8(v, real), 24)), s), d);
        const __m256d im =
            _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srai_epi32(_mm_shuffle_epi8(v, imag), 24)), s), d);
        const __m256d lo = _mm256_unpacklo_pd(re, im);  // pixels 0 and 2
        const __m256d hi = _mm256_unpackhi_pd(re, im);  // pixels 1 and 3
        double* out = reinterpret_cast<double*>(row + 16 * std::int64_t(j));
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    return j;
}
#endif

std::string OpenFailure(const ConversionJob& job)
{
    if (job.FailureKind() == ConversionJob::Failure::Input)
        return OpenFailureText(job);
    if (job.FailureKind() == ConversionJob::Failure::Output)
        return LoadCeosString(IDS_CEOS_CREATE_FAILED) + "\n" + job.Error();
    return job.Error();
}

std::string CommitFailure(const ConversionJob& job)
{
    return LoadCeosString(IDS_CEOS_CREATE_FAILED) + "\n" + job.Error();
}

}  // namespace

bool CeosWindowFits(int x, int y, int width, int height, int pixelsPerLine, int records)
{
    return x >= 0 && y >= 0 && width >= 1 && height >= 1 && std::int64_t(x) + width <= pixelsPerLine &&
           std::int64_t(y) + height <= records;
}

void DecodeSirCPixel(const signed char group[4], double* re, double* im)
{
    const double scale = SirCScale()[std::size_t((group[0] & 0xff) << 8 | (group[1] & 0xff))];
    *re = group[2] * scale / 127.0;
    *im = group[3] * scale / 127.0;
}

CeosOutcome CeosImportToRdp(const ImportParams& params, const std::string& output, CMeterInfoBase* meter)
{
    CeosOutcome outcome;
    // The leader is an input of the job like the data file; one that cannot be
    // opened leaves the layer without tags.
    bool withLeader = params.leaderFlag != 0 && IsRegularFile(params.leaderFile);
    if (params.leaderFlag != 0 && !withLeader)
        outcome.tagsLeftOut = TagsLeftOut(LeaderProblem(params.leaderFile));
    for (int attempt = 0; attempt < 2; ++attempt) {
        ImportParams p = params;
        ReadOutcome read;
        Converter c = p.Reader(meter, &read);
        c.inputs = {{params.dataFile}};
        if (withLeader)
            c.inputs.push_back({params.leaderFile});
        c.outputs = {output};
        bool leaderMissing = false;
        c.openFailed = [&](const ConversionJob& job) {
            leaderMissing = withLeader && job.FailureKind() == ConversionJob::Failure::Input &&
                            job.FailedPath() == params.leaderFile;
            return OpenFailure(job);
        };
        // The leader's tags once the layer is closed.
        c.finish = [&, closed = c.finish](ConversionJob& job, std::string& failure) {
            closed(job, failure);
            outcome.shortInput = read.shortInput;
            if (!withLeader)
                return true;
            Bytes leader;
            const std::int64_t length = job.Input(1).GetLength();
            // A leader too large for tag 300 counts as one that cannot be opened.
            if (length < 0 || length > std::int64_t(INT32_MAX) - 8) {
                outcome.tagsLeftOut = TagsLeftOut(params.leaderFile + "\nit is too large for its tag");
                return true;
            }
            leader.resize(std::size_t(length));
            leader.resize(std::size_t(job.ReadAt(1, 0, leader.data(), length)));
            unsigned char first[24], last[24];
            const unsigned char* firstPrefix = nullptr;
            const unsigned char* lastPrefix = nullptr;
            if (p.productKind == 1 && p.prefixSize >= 132 + 24) {
                const std::int64_t lastRecord =
                    std::int64_t(p.headerSize) + std::int64_t(std::max(p.records, 1) - 1) * p.recordLength;
                if (job.ReadAt(0, std::int64_t(p.headerSize) + 132, first, 24) == 24)
                    firstPrefix = first;
                if (job.ReadAt(0, lastRecord + 132, last, 24) == 24)
                    lastPrefix = last;
            }
            if (!WriteCeosTags(p, job.WritePath(0), leader, firstPrefix, lastPrefix, meter)) {
                failure = UnwrittenTagsText(LoadCeosString(IDS_CEOS_CREATE_FAILED) + " " + output, job, 0);
                return false;
            }
            return true;
        };
        c.commitFailed = CommitFailure;
        std::string failure;
        ConverterStage stage = ConverterStage::Done;
        if (RunConverter(c, meter, &failure, &stage) == 0) {
            outcome.result = 1;
            return outcome;
        }
        if (leaderMissing) {
            withLeader = false;
            outcome.tagsLeftOut = TagsLeftOut(failure);
            continue;
        }
        // The window's layer tells its failure as the raw import does.
        if (stage == ConverterStage::Layer)
            plat::ShowFailureBox(failure);
        else
            outcome.error = failure;
        return outcome;
    }
    return outcome;
}

CeosOutcome SirCImportToRdp(const ImportParams& params, const std::string& output, int groupBytes,
                            CMeterInfoBase* meter)
{
    CeosOutcome outcome;
    const int step = params.step;
    if (groupBytes != 4 || step < 1 || params.windowX < 0 || params.windowY < 0 || params.headerSize < 0 ||
        params.prefixSize < 0 || params.recordLength < 0 || params.windowWidth / step < 1 ||
        params.windowHeight / step < 1)
        return outcome;
    const int width = params.windowWidth / step;
    const int height = params.windowHeight / step;
    const std::int64_t readBytes = std::int64_t(params.windowWidth) * 4;
    const std::array<double, 65536>& scale = SirCScale();
    std::atomic<bool> shortInput{false};
    Converter c;
    c.inputs = {{params.dataFile}};
    c.outputs = {output};
    c.openFailed = OpenFailure;
    c.prepare = [&](ConversionJob&, std::string&) {
        if (meter) {
            meter->SetRange(0.0, double(height));
            meter->SetPos(0.0);
            meter->SetText((LoadCeosString(IDS_CEOS_UNCOMPRESSING) + "...").c_str());
        }
        return true;
    };
    // Minimum and maximum are found here while each row is in the cache, the
    // statistics from the rows decoded again before the close, which then has
    // only the preview to make.
    c.layers = [&] {
        return std::vector<ConverterLayer>{
            {width, height, CFLOAT64, LoadCeosString(IDS_CEOS_CREATE_FAILED) + " " + output}};
    };
    c.write = [&](ConversionJob& job, std::string&) {
        CRDPLayer& layer = job.Layer(0);
        void** rows = layer.Rows();
        const int threads = std::max(1, plat::ParallelThreadsFor(std::int64_t(height) * width * 16));
        const std::int64_t rowBytes = std::int64_t(width) * 16;
        SampleTally tally(CFLOAT64, width, height, threads);
        // Reads the windows of the records of layer rows [first, first + n) into to.
        const auto read = [&](std::int64_t first, std::int64_t n, unsigned char* to) {
            for (std::int64_t r = first; r < first + n; ++r, to += readBytes) {
                const std::int64_t record = std::int64_t(params.windowY) + r * step;
                const std::int64_t offset = std::int64_t(params.headerSize) + record * params.recordLength +
                                            params.prefixSize + std::int64_t(params.windowX) * 4;
                const std::int64_t got = job.ReadAt(0, offset, to, readBytes);
                if (got < readBytes) {
                    shortInput = true;
                    std::memset(to + std::max<std::int64_t>(got, 0), 0,
                                std::size_t(readBytes - std::max<std::int64_t>(got, 0)));
                }
            }
        };
        // Decodes a record's window into a layer row.
        const auto decode = [&](const unsigned char* record, unsigned char* row) {
            int j = 0;
#if defined(__x86_64__) && defined(__GNUC__)
            if (step == 1 && HasAvx2())
                j = DecodeSirCRowAvx2(record, width, scale.data(), row);
#endif
            DecodeSirCRow(record, std::int64_t(step) * 4, j, width, scale.data(), row);
        };
        // Bands of rows small enough to stay in the cache: decoded and their
        // extremes found there, then written into the layer through its file.
        const std::int64_t band = std::max<std::int64_t>(1, kConverterBandBytes / rowBytes);
        const BandPlan plan{.rows = height, .bandRows = band, .grain = band, .threads = threads};
        RunBandLoop(
            plan, {{readBytes, nullptr, read}}, {{rows, rowBytes, &tally, &job.Output(0)}},
            [&](std::int64_t, const unsigned char* const* record, unsigned char* const* row) {
                decode(record[0], row[0]);
            },
            MeterProgress(meter));
        // The statistics decode the groups again: a quarter of the bytes of
        // reading the layer back.
        tally.ReadBack(rows, layer.Min(), layer.Max(), meter,
                       [&](std::int64_t first, std::int64_t n, int, unsigned char* to) {
                           unsigned char* const records = ThreadBuffer(3, n * readBytes);
                           read(first, n, records);
                           for (std::int64_t k = 0; k < n; ++k)
                               decode(records + k * readBytes, to + k * rowBytes);
                       });
        layer.TakeTally(tally);
        return true;
    };
    c.commitFailed = CommitFailure;
    if (RunConverter(c, meter, &outcome.error) != 0)
        return outcome;
    outcome.shortInput = shortInput;
    outcome.result = 1;
    return outcome;
}
