#include "rawdata/ImportParams.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "BandLoop.h"
#include "Converter.h"
#include "FileProblems.h"
#include "OpenFailure.h"
#include "conversion/ConversionJob.h"
#include "files/MemoryMap.h"
#include "files/OrderFile.h"
#include "format/RDPFile.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "layer/SampleTally.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "rawdata/RawStrings.h"
#include "util/MathHelpers.h"

namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<int>::max();
// Longest window row read through a thread's own buffer.
constexpr std::int64_t kStagedRowBytes = std::int64_t(1) << 20;

// ReadToRdp's text for a file it could not make: the file and why (reason, or
// what the file's place tells).
std::string CreateFailedText(const std::string& file, const std::string& reason = {})
{
    return plat::FailureText(RawCreateFailedHead(), file, reason.empty() ? FileCreationProblem(file, 0) : reason);
}

}  // namespace

std::string RawCreateFailedHead()
{
    return LoadRawString(IDS_RAW_CREATE_FAILED);
}

int ImportParams::LayerType() const
{
    if (componentType < UINT8 || componentType > FLOAT64)
        return 0;
    return GetComplexType(componentType, components);
}

bool ImportParams::Readable() const
{
    if (step < 1 || (components != 1 && components != 2) || headerSize < 0 || prefixSize < 0 || recordLength < 0)
        return false;
    // The layer's samples must be exactly the pixels read: a component size that
    // differs from its type's would copy past the layer's rows.
    const int type = LayerType();
    if (type == 0 || componentSize != GetDataTypeSize(componentType) ||
        GetDataTypeSize(type) != components * componentSize)
        return false;
    if (windowX < 0 || windowY < 0 || windowWidth / step < 1 || windowHeight / step < 1)
        return false;
    if (pixelsPerRecord < 0 || (pixelsPerRecord > 0 && std::int64_t(windowX) + windowWidth > pixelsPerRecord))
        return false;
    return true;
}

std::int64_t ImportParams::RowOffset(std::int64_t r) const
{
    const std::int64_t record = std::int64_t(windowY) + r * step;
    return std::int64_t(headerSize) + record * recordLength + prefixSize + std::int64_t(windowX) * pixelSize;
}

int ImportParams::ReadToRdp(const std::string& outputFile, CMeterInfoBase* meter, std::string* error,
                            ReadOutcome* outcome)
{
    ReadOutcome scratch;
    ReadOutcome& out = outcome ? *outcome : scratch;
    out = ReadOutcome();
    if (error)
        error->clear();
    pixelSize = components * componentSize;
    if (!Readable()) {
        out.stage = ConverterStage::Prepare;
        return -1;
    }
    Converter c = Reader(meter, &out);
    c.inputs = {{dataFile}};
    c.outputs = {outputFile};
    c.openFailed = [&](const ConversionJob& job) {
        return job.FailureKind() == ConversionJob::Failure::Output ? CreateFailedText(outputFile)
                                                                   : OpenFailureText(job);
    };
    c.commitFailed = [](const ConversionJob& job) {
        return RawCreateFailedHead() + "\n" + job.Error();
    };
    return RunConverter(c, meter, error, &out.stage);
}

Converter ImportParams::Reader(CMeterInfoBase* meter, ReadOutcome* outcome)
{
    // Whether the data file ended before the window did.
    const auto shortInput = std::make_shared<std::atomic<bool>>(false);
    Converter c;
    c.prepare = [this, meter](ConversionJob&, std::string&) {
        // 1. The pixel size follows from the components.
        pixelSize = components * componentSize;
        if (!Readable())
            return false;
        // 5.
        if (meter) {
            meter->SetRange(0.0, double(windowHeight / step));
            meter->SetPos(0.0);
            meter->SetText((LoadRawString(IDS_RAW_DATA_CONVERSION) + "...").c_str());
        }
        return true;
    };
    // 7.
    c.layers = [this] {
        return std::vector<ConverterLayer>{{windowWidth / step, windowHeight / step, LayerType(), {}}};
    };
    c.layerFailed = [](const ConversionJob& job, int i, const std::string& reason) {
        return CreateFailedText(job.OutputPath(i), reason);
    };
    c.write = [this, meter, shortInput](ConversionJob& job, std::string&) {
        // 4. Every step-th pixel and record of the window.
        const int width = windowWidth / step;
        const int height = windowHeight / step;
        const std::int64_t readBytes = std::int64_t(windowWidth) * pixelSize;
        CRDPLayer& layer = job.Layer(0);
        // The statistics are gathered while each row is in the cache, so the close
        // does not read the whole layer twice more: all of them where the tally
        // takes the samples in one pass, else the extremes, the rest from the rows
        // read back through the file.
        const int threads = plat::ParallelThreadsFor(std::int64_t(height) * readBytes);
        SampleTally tally(LayerType(), width, height, std::max(threads, 1));
        // 8. Rows go through the band loop (BandLoop.h): read (a record's window,
        // every step-th pixel kept), reversed and tallied in a thread's buffer, a
        // band is written into the layer through its file. Every thread reads the
        // job's descriptor.
        const bool direct = step == 1 && readBytes > kStagedRowBytes;
        const std::int64_t rowBytes = std::int64_t(width) * pixelSize;
        const std::int64_t grain =
            direct ? 1 : std::max<std::int64_t>(1, kConverterBandBytes / std::max<std::int64_t>(readBytes, 1));
        void** rows = layer.Rows();
        // Reads layer row r's record window into buf: its bytes reversed where
        // asked, the bytes the file lacks 0.
        const auto readRow = [&](std::int64_t r, unsigned char* buf) {
            const std::int64_t got = job.ReadAt(0, RowOffset(r), buf, readBytes);
            // Only whole components that arrived count; the rest is 0.
            const std::int64_t kept = got - got % componentSize;
            if (kept < readBytes) {
                *shortInput = true;
                std::memset(buf + kept, 0, std::size_t(readBytes - kept));
            }
            if (byteOrder == COrderFile::kReverseOrder && componentSize > 1)
                for (std::int64_t done = 0; done < kept;) {
                    const std::int64_t n = std::min(kept - done, kMaxInt / 8 * componentSize);
                    SwapBytesArray(buf + done, componentSize, int(n / componentSize));
                    done += n;
                }
        };
        // A row too long for a cache is read straight into the layer.
        const BandPlan plan{.rows = height, .bandRows = grain, .grain = grain, .threads = threads, .inPlace = direct};
        // Every step-th pixel of a record's window, read a band at a time.
        std::vector<BandInput> ins;
        if (step > 1 && !direct)
            ins.push_back({readBytes, nullptr, [&](std::int64_t first, std::int64_t n, unsigned char* to) {
                               for (std::int64_t k = 0; k < n; ++k)
                                   readRow(first + k, to + k * readBytes);
                           }});
        RunBandLoop(
            plan, ins, {{rows, rowBytes, &tally, &job.Output(0)}},
            [&](std::int64_t r, const unsigned char* const* in, unsigned char* const* out) {
                if (ins.empty()) {
                    readRow(r, out[0]);
                    return;
                }
                for (std::int64_t j = 0; j < width; ++j)
                    std::memcpy(out[0] + j * pixelSize, in[0] + j * step * pixelSize, std::size_t(pixelSize));
            },
            MeterProgress(meter));
        tally.ReadBack(rows, layer.Min(), layer.Max(), meter);
        // 9. Statistics, minimum and maximum and the preview when the road closes the layer.
        layer.TakeTally(tally);
        return true;
    };
    c.finish = [outcome, shortInput](ConversionJob&, std::string&) {
        if (outcome)
            outcome->shortInput = *shortInput;
        return true;
    };
    return c;
}
