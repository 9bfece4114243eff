#include "complex/ComplexOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "BandLoop.h"
#include "ComponentType.h"
#include "Converter.h"
#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "complex/ComplexStrings.h"
#include "conversion/ConversionJob.h"
#include "files/MemoryMap.h"
#include "format/SampleConvert.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "layer/SampleTally.h"
#include "util/MathHelpers.h"
#include "FileProblems.h"
#include "MirvaneStrings.h"
#include "OpenFailure.h"

namespace {

bool SameFile(const std::string& a, const std::string& b)
{
    return !a.empty() && !b.empty() && ConversionKeyOf(a) == ConversionKeyOf(b);
}

// The failure of a job's Open: the road's refusal as it stands, else the output named.
std::string JobOpenFailureText(const ConversionJob& files, const std::string& output)
{
    if (files.FailureKind() == ConversionJob::Failure::Refused)
        return files.Error();
    if (files.FailureKind() == ConversionJob::Failure::Output)
        return WithPath(IDS_CPX_CREATE_FAILED, files.FailedPath().empty() ? output : files.FailedPath());
    return OpenFailureText(files);
}

void StartProgress(CMeterInfoBase* meter, int height)
{
    if (!meter)
        return;
    meter->SetText(LoadComplexString(IDS_CPX_CONVERTING).c_str());
    meter->SetRange(0.0, double(height));
    meter->SetPos(0.0);
}

// Rows of a layer, contiguous in its file, rowBytes each.
struct LayerRows {
    void** rows = nullptr;
    std::int64_t rowBytes = 0;
};

// An output of a row loop: its rows, the file behind them and the tally of its
// statistics (or none).
struct OutputRows {
    LayerRows layer;
    plat::ReplacingFile* file = nullptr;
    SampleTally* tally = nullptr;
};

// Runs rowKernel(r, in, out) for every row through the band loop (BandLoop.h):
// in[i] and out[o] point at row r of source i and output o. Progress is the count
// of finished leading rows; the files start writing those rows to disk meanwhile.
template <class Kernel>
void ForEachRow(int height, const std::vector<LayerRows>& ins, const std::vector<OutputRows>& outs,
                CMeterInfoBase* meter, Kernel rowKernel)
{
    std::int64_t rowBytes = 0;
    std::vector<BandInput> sources;
    std::vector<BandOutput> targets;
    for (const LayerRows& in : ins) {
        rowBytes += in.rowBytes;
        sources.push_back({in.rowBytes, in.rows, {}});
    }
    for (const OutputRows& out : outs) {
        rowBytes += out.layer.rowBytes;
        targets.push_back({out.layer.rows, out.layer.rowBytes, out.tally, out.file});
    }
    rowBytes = std::max<std::int64_t>(rowBytes, 1);
    const std::int64_t band = std::max<std::int64_t>(1, kConverterBandBytes / rowBytes);
    const BandPlan plan{.rows = height,
                        .bandRows = band,
                        .grain = std::max(band, (std::int64_t(1) << 20) / rowBytes),
                        .threads = plat::ParallelThreadsFor(std::int64_t(height) * rowBytes)};
    RunBandLoop(plan, sources, targets, rowKernel, MeterProgress(meter));
}

// A tally of the statistics of a new layer written by a row loop, when its
// type can be tallied.
std::unique_ptr<SampleTally> TallyFor(const CRDPLayer& layer)
{
    const int type = layer.Type(), width = layer.Width();
    if (!SampleTally::Supports(type, width) && !SampleTally::SupportsTwoPasses(type, width))
        return nullptr;
    const int threads = plat::ParallelThreads();
    return std::make_unique<SampleTally>(type, width, layer.Height(), std::max(threads, 1));
}

// Hands a layer the tally of its rows, read back first where it takes two passes,
// so that closing it need not read the new view.
void TakeTally(CRDPLayer& layer, SampleTally* tally)
{
    if (!tally)
        return;
    if (tally->TwoPasses())
        tally->ReadBack(layer.Rows(), layer.Min(), layer.Max());
    layer.TakeTally(*tally);
}

// The row kernels below are built for AVX-512, for AVX2 and for the baseline, and
// the processor picks one at load. The build contracts nothing into FMA
// (-ffp-contract=off) and every operation rounds as the baseline's does: all give
// the same bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define CPX_ROW_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define CPX_ROW_KERNEL
#endif

// The phase of n complex samples, as Arg gives it: the library's atan2(im, re), plus
// kPhaseMax when im is negative or a negative zero (never for unsigned parts).
template <class C>
CPX_ROW_KERNEL void PhaseRow(const unsigned char* in, unsigned char* out, std::int64_t n)
{
    constexpr std::int64_t sz = sizeof(C);
    for (std::int64_t i = 0; i < n; ++i) {
        const double re = double(sample::Load<C>(in + 2 * i * sz));
        const double im = double(sample::Load<C>(in + (2 * i + 1) * sz));
        sample::Store(out + i * std::int64_t(sizeof(double)),
                      std::atan2(im, re) + (std::signbit(im) ? kPhaseMax : 0.0));
    }
}

// The amplitudes of n complex samples in their component type, saturating.
template <class C>
CPX_ROW_KERNEL void AmplitudeRow(const unsigned char* in, unsigned char* out, std::int64_t n)
{
    constexpr std::int64_t sz = sizeof(C);
    for (std::int64_t i = 0; i < n; ++i) {
        const C re = sample::Load<C>(in + 2 * i * sz);
        const C im = sample::Load<C>(in + (2 * i + 1) * sz);
        sample::Store(out + i * sz, sample::SaturateFromDouble<C>(sample::Amplitude(re, im)));
    }
}

// Part (0 real, 1 imaginary) of n complex samples.
template <class C>
CPX_ROW_KERNEL void PartRow(const unsigned char* in, int part, unsigned char* out, std::int64_t n)
{
    constexpr std::int64_t sz = sizeof(C);
    in += part * sz;
    for (std::int64_t i = 0; i < n; ++i)
        sample::Store(out + i * sz, sample::Load<C>(in + 2 * i * sz));
}

// n real samples a and b interleaved into n complex ones.
template <class C>
CPX_ROW_KERNEL void InterleaveRow(const unsigned char* a, const unsigned char* b, unsigned char* out, std::int64_t n)
{
    constexpr std::int64_t sz = sizeof(C);
    for (std::int64_t i = 0; i < n; ++i) {
        sample::Store(out + 2 * i * sz, sample::Load<C>(a + i * sz));
        sample::Store(out + (2 * i + 1) * sz, sample::Load<C>(b + i * sz));
    }
}

}  // namespace

ComplexCheck CheckComplexExecute(const ComplexRequest& r)
{
    ComplexCheck check;
    const bool join = r.action == 0;
    if (r.complex.empty()) {
        check.reason = LoadComplexString(IDS_CPX_NEED_COMPLEX_NAME);
        return check;
    }
    const bool missingComponent =
        join ? r.component1.empty() || r.component2.empty()
             : (r.write1 && r.component1.empty()) || (r.write2 && r.component2.empty()) || (!r.write1 && !r.write2);
    if (missingComponent) {
        check.reason = LoadComplexString(IDS_CPX_NEED_COMPONENT_NAME);
        return check;
    }
    if ((r.write1 && r.write2 && SameFile(r.component1, r.component2)) || SameFile(r.complex, r.component1) ||
        SameFile(r.complex, r.component2)) {
        check.reason = LoadComplexString(IDS_CPX_NAMES_MATCH);
        return check;
    }
    check.job = std::make_unique<ComplexJob>();
    ComplexJob& job = *check.job;
    job.component1 = r.component1;
    job.component2 = r.component2;
    job.complex = r.complex;
    job.interpretation = r.interpretation;
    job.write1 = r.write1;
    job.write2 = r.write2;
    if (join) {
        check.inputs = {r.component1, r.component2};
        check.outputs = {r.complex};
    } else {
        check.inputs = {r.complex};
        if (r.write1)
            check.outputs.push_back(r.component1);
        if (r.write2)
            check.outputs.push_back(r.component2);
    }
    return check;
}

bool JoinComplexRow(int type, int interpretation, const void* a, const void* b, void* out, std::int64_t n)
{
    if (IsComplexType(type))
        return false;
    return sample::Dispatch(type, [&](auto k) {
        using K = decltype(k);
        using C = typename K::Component;
        if constexpr (!K::complex) {
            constexpr std::int64_t sz = sizeof(C);
            const auto* pa = static_cast<const unsigned char*>(a);
            const auto* pb = static_cast<const unsigned char*>(b);
            auto* po = static_cast<unsigned char*>(out);
            if (interpretation == 1) {
                InterleaveRow<C>(pa, pb, po, n);
            } else {
                for (std::int64_t i = 0; i < n; ++i) {
                    const double amplitude = double(sample::Load<C>(pa + i * sz));
                    const double phase = double(sample::Load<C>(pb + i * sz));
                    sample::Store(po + 2 * i * sz, sample::SaturateFromDouble<C>(amplitude * std::cos(phase)));
                    sample::Store(po + (2 * i + 1) * sz, sample::SaturateFromDouble<C>(amplitude * std::sin(phase)));
                }
            }
        }
    });
}

bool DivideComplexRow(int complexType, int interpretation, const void* in, void* out1, void* out2, std::int64_t n)
{
    if (!IsComplexType(complexType))
        return false;
    return sample::Dispatch(complexType, [&](auto k) {
        using K = decltype(k);
        using C = typename K::Component;
        if constexpr (K::complex) {
            const auto* pi = static_cast<const unsigned char*>(in);
            auto* p1 = static_cast<unsigned char*>(out1);
            auto* p2 = static_cast<unsigned char*>(out2);
            if (interpretation == 1) {
                if (p1)
                    PartRow<C>(pi, 0, p1, n);
                if (p2)
                    PartRow<C>(pi, 1, p2, n);
                return;
            }
            if (p1)
                AmplitudeRow<C>(pi, p1, n);
            if (p2)
                PhaseRow<C>(pi, p2, n);
        }
    });
}

int JoinComplexFiles(const ComplexJob& job, CMeterInfoBase* meter, std::string* error)
{
    std::string scratch;
    std::string& text = error ? *error : scratch;
    text.clear();
    CRDPLayer a, b;
    if (!BindSourceLayer(a, job.component1, text) || !BindSourceLayer(b, job.component2, text))
        return -1;
    if (a.Width() != b.Width() || a.Height() != b.Height())
        text = LoadComplexString(IDS_CPX_SIZES_DIFFER);
    else if (IsComplexType(a.Type()) || IsComplexType(b.Type()))
        text = LoadComplexString(IDS_CPX_COMPONENT_COMPLEX);
    else if (a.Type() != b.Type())
        text = LoadComplexString(IDS_CPX_TYPES_DIFFER);
    if (!text.empty())
        return -1;

    const int type = a.Type();
    const int width = a.Width();
    const int height = a.Height();
    // Both inputs are bound already: the job knows them by their views' files.
    Converter c;
    c.inputs = {{job.component1, false, &a}, {job.component2, false, &b}};
    c.outputs = {job.complex};
    c.openFailed = [&](const ConversionJob& files) { return JobOpenFailureText(files, job.complex); };
    c.layers = [&] {
        return std::vector<ConverterLayer>{
            {width, height, GetComplexType(type, 2), WithPath(IDS_CPX_CREATE_FAILED, job.complex)}};
    };
    c.write = [&](ConversionJob& files, std::string&) {
        CRDPLayer& layer = files.Layer(0);
        StartProgress(meter, height);
        const std::unique_ptr<SampleTally> tally = TallyFor(layer);
        ForEachRow(height, {{a.Rows(), a.RowSize()}, {b.Rows(), b.RowSize()}},
                   {{{layer.Rows(), layer.RowSize()}, &files.Output(0), tally.get()}}, meter,
                   [&](std::int64_t, const unsigned char* const* in, unsigned char* const* row) {
            JoinComplexRow(type, job.interpretation, in[0], in[1], row[0], width);
        });
        TakeTally(layer, tally.get());
        return true;
    };
    c.finish = [&](ConversionJob& files, std::string& failure) {
        // The tags come from the file the rows came from; a file that cannot take
        // them (a full disk) is not kept.
        const bool copied = CopyTagWhole(files.WritePath(0).c_str(), a, job.component1);
        a.CloseLayer();
        b.CloseLayer();
        if (copied)
            return true;
        failure = UnwrittenTagsText(WithPath(IDS_CPX_CREATE_FAILED, job.complex), files, 0);
        return false;
    };
    c.commitFailed = [&](const ConversionJob& files) {
        return WithPath(IDS_CPX_CREATE_FAILED, job.complex) + "\n" + files.Error();
    };
    return RunConverter(c, meter, error);
}

int DivideComplexFile(const ComplexJob& job, CMeterInfoBase* meter, std::string* error)
{
    CRDPLayer source;
    if (std::string failure; !BindSourceLayer(source, job.complex, failure)) {
        if (error)
            *error = failure;
        return -1;
    }
    if (!IsComplexType(source.Type())) {
        if (error)
            *error = LoadComplexString(IDS_CPX_NOT_COMPLEX);
        return -1;
    }
    const int componentType = ComplexComponentType(source.Type());
    const int types[2] = {componentType, job.interpretation == 1 ? componentType : int(FLOAT64)};
    const std::string* names[2] = {&job.component1, &job.component2};
    const bool write[2] = {job.write1 != 0, job.write2 != 0};
    const int width = source.Width();
    const int height = source.Height();
    // The components written, in order: each is an output of the one job, so that
    // one that cannot be made takes the other with it.
    std::vector<int> parts;
    for (int i = 0; i < 2; ++i)
        if (write[i])
            parts.push_back(i);

    Converter c;
    c.inputs = {{job.complex, false, &source}};
    for (const int i : parts)
        c.outputs.push_back(*names[i]);
    c.openFailed = [&](const ConversionJob& files) { return JobOpenFailureText(files, job.complex); };
    c.layers = [&] {
        std::vector<ConverterLayer> layers;
        for (const int i : parts)
            layers.push_back({width, height, types[i], WithPath(IDS_CPX_CREATE_FAILED, *names[i])});
        return layers;
    };
    c.write = [&](ConversionJob& files, std::string&) {
        StartProgress(meter, height);
        std::vector<std::unique_ptr<SampleTally>> tallies;
        std::vector<OutputRows> outs;
        for (std::size_t o = 0; o < parts.size(); ++o) {
            CRDPLayer& layer = files.Layer(int(o));
            tallies.push_back(TallyFor(layer));
            outs.push_back({{layer.Rows(), layer.RowSize()}, &files.Output(int(o)), tallies.back().get()});
        }
        ForEachRow(height, {{source.Rows(), source.RowSize()}}, outs, meter,
                   [&](std::int64_t, const unsigned char* const* in, unsigned char* const* row) {
            // The outputs written come first in row.
            DivideComplexRow(source.Type(), job.interpretation, in[0], write[0] ? row[0] : nullptr,
                             write[1] ? row[write[0] ? 1 : 0] : nullptr, width);
        });
        for (std::size_t o = 0; o < parts.size(); ++o)
            TakeTally(files.Layer(int(o)), tallies[o].get());
        return true;
    };
    c.finish = [&](ConversionJob& files, std::string& failure) {
        for (std::size_t o = 0; o < parts.size(); ++o)
            if (!CopyTagWhole(files.WritePath(int(o)).c_str(), source, job.complex)) {
                failure = UnwrittenTagsText(WithPath(IDS_CPX_CREATE_FAILED, *names[parts[o]]), files, int(o));
                return false;
            }
        source.CloseLayer();
        return true;
    };
    c.commitFailed = [](const ConversionJob& files) {
        return LoadComplexString(IDS_CPX_CREATE_FAILED) + "\n" + files.Error();
    };
    return RunConverter(c, meter, error);
}

ConversionEnd JoinComplexEnd(ComplexJob& job, CMeterInfo* meter)
{
    return EntryEnd([&](std::string* failure) { return JoinComplexFiles(job, meter, failure); }, {job.complex});
}

ConversionEnd DivideComplexEnd(ComplexJob& job, CMeterInfo* meter)
{
    std::vector<std::string> outputs;
    if (job.write1)
        outputs.push_back(job.component1);
    if (job.write2)
        outputs.push_back(job.component2);
    return EntryEnd([&](std::string* failure) { return DivideComplexFile(job, meter, failure); }, std::move(outputs));
}
