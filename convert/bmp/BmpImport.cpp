#include "bmp/BmpImport.h"


#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BandLoop.h"
#include "Converter.h"
#include "OpenFailure.h"
#include "PalitraTag.h"
#include "bmp/BmpStrings.h"
#include "conversion/ConversionJob.h"
#include "files/MemoryMap.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "layer/SampleTally.h"
#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "MirvaneStrings.h"

namespace {

// A read-only view of a whole open file, named path: its rows are read through the
// file (ReadStored), and a page of it that cannot be read is told with the file.
class ReadOnlyView {
public:
    ReadOnlyView(int fd, const std::string& path)
    {
        int error = 0;
        m_view = plat::MappedFile::MapDescriptor(fd, 0, false, error, path);
    }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(m_view.Data()); }
    std::int64_t Size() const { return m_view.Length(); }

private:
    plat::MappedFile m_view;
};

// Reads bytes at offset of the bitmap: from its job's input with pread where
// there is one (the first touch of a new mapping's pages costs a fault each),
// else from the mapped file. A file cut short since it was checked fails.
void ReadStored(ConversionJob* files, const unsigned char* file, std::int64_t offset, void* to, std::int64_t bytes)
{
    if (!files) {
        std::memcpy(to, file + offset, std::size_t(bytes));
        return;
    }
    if (files->ReadAt(0, offset, to, bytes) != bytes)
        throw new plat::FileException(plat::FileException::endOfFile, 0, files->InputPath(0));
}

// Rows go through the band loop (BandLoop.h): a band's stored rows are read into
// the thread's buffer, split into the planes' rows, tallied there while they are
// in the cache and written into the layers through their files. The meter gets
// one position a row, in row order.
void ConvertRows(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, CRDPLayer* layers,
                 int planes, ConversionJob* files)
{
    if (meter) {
        meter->SetRange(0.0, double(info.height));
        meter->SetText(LoadBmpString(IDS_BMP_WRITING_RASTER).c_str());
    }
    const int w = info.width, h = info.height;
    const int threads = std::max(1, plat::ParallelThreadsFor(std::int64_t(w) * h * planes));
    std::vector<std::unique_ptr<SampleTally>> tallies;
    if (SampleTally::Supports(UINT8, w))
        for (int c = 0; c < planes; ++c)
            tallies.push_back(std::make_unique<SampleTally>(UINT8, w, h, threads));
    std::vector<BandOutput> outs;
    for (int c = 0; c < planes; ++c)
        outs.push_back({layers[c].Rows(), w, tallies.empty() ? nullptr : tallies[std::size_t(c)].get(),
                        files ? &files->Output(c) : nullptr});
    const std::int64_t band = std::max<std::int64_t>(1, kConverterBandBytes / std::max<std::int64_t>(info.rowBytes, w));
    // File row i is layer row h - 1 - i in a bottom-up file.
    const BandPlan plan{.rows = h, .bandRows = band, .grain = band, .threads = threads, .reversed = !info.topDown};
    std::int64_t reported = 0;
    RunBandLoop(
        plan,
        {{info.rowBytes, nullptr,
          [&](std::int64_t first, std::int64_t n, unsigned char* to) {
              ReadStored(files, file, info.pixelOffset + first * info.rowBytes, to, n * info.rowBytes);
          }}},
        outs,
        [&](std::int64_t, const unsigned char* const* stored, unsigned char* const* out) {
            ConvertBmpPixels(info, stored[0], out);
        },
        [&](std::int64_t done) {
            if (meter)
                for (; reported < done; ++reported)
                    meter->SetPos(double(reported));
        });
    for (std::size_t c = 0; c < tallies.size(); ++c)
        layers[c].TakeTally(*tallies[c]);
}

}  // namespace

std::vector<std::string> BmpOutputNames(const BmpImportJob& job)
{
    if (job.bitCount == 8)
        return {job.output};
    return {job.red, job.green, job.blue};
}

void ImportBmp(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, std::span<CRDPLayer> layers,
               ConversionJob* files)
{
    ConvertRows(info, file, meter, layers.data(), int(layers.size()), files);
}

int BmpToRdp(const BmpImportJob& job, CMeterInfoBase* meter, std::string* error)
{
    const std::vector<std::string> names = BmpOutputNames(job);
    std::unique_ptr<ReadOnlyView> view;
    BmpInfo info;
    Converter c;
    c.inputs = {{job.input}};
    c.outputs = names;
    c.openFailed = [&](const ConversionJob& files) {
        return files.FailureKind() == ConversionJob::Failure::Input
                   ? OpenFailureText(files)
                   : WithPath(IDS_BMP_CREATE_FAILED, files.FailedPath(), "\n");
    };
    c.prepare = [&](ConversionJob& files, std::string& failure) {
        view = std::make_unique<ReadOnlyView>(files.InputFd(0), files.InputPath(0));
        if (!view->Data()) {
            failure = WithPath(IDS_BMP_INVALID, job.input, "\n");
            return false;
        }
        // The checks read the file, not its view, as the dialog does: a read that fails
        // is thrown with the file and why.
        unsigned char head[66] = {};
        const std::int64_t got = files.ReadAt(0, 0, head, std::min<std::int64_t>(view->Size(), sizeof head));
        std::string why;
        if (const int id = CheckBmp(head, got, view->Size(), &info, &why)) {
            failure = WithPath(unsigned(id), job.input, "\n") + "\n" + why;
            return false;
        }
        // The file changed since the dialog looked at it.
        if (info.bitCount != job.bitCount) {
            failure = WithPath(IDS_BMP_INVALID, job.input, "\n") + "\nIt has " + std::to_string(info.bitCount) +
                      " bits per pixel now, not " + std::to_string(job.bitCount) + ".";
            return false;
        }
        return true;
    };
    c.layers = [&] {
        std::vector<ConverterLayer> layers;
        for (const std::string& name : names)
            layers.push_back({info.width, info.height, UINT8, WithPath(IDS_BMP_CREATE_FAILED, name, "\n")});
        return layers;
    };
    c.write = [&](ConversionJob& files, std::string&) {
        // A layer for each output: the palette layer, or the three planes.
        ImportBmp(info, view->Data(), meter, files.Layers(), &files);
        return true;
    };
    c.finish = [&](ConversionJob& files, std::string& failure) {
        if (info.bitCount != 8)
            return true;
        PalitraTag palette;
        std::vector<unsigned char> table(std::size_t(info.tableOffset + 4 * std::min(info.colours, 256)));
        files.ReadAt(0, 0, table.data(), std::int64_t(table.size()));
        FillBmpPalette(info, table.data(), &palette);
        if (SetTag(files.WritePath(0).c_str(), kPalitraTagNumber, kPalitraTagSize, &palette))
            return true;
        failure = UnwrittenTagsText(WithPath(IDS_BMP_CREATE_FAILED, names[0], "\n"), files, 0);
        return false;
    };
    c.commitFailed = [](const ConversionJob& files) { return WithPath(IDS_BMP_CREATE_FAILED, files.Error(), "\n"); };
    return RunConverter(c, meter, error);
}

ConversionEnd BmpImportEnd(BmpImportJob& job, CMeterInfo* meter)
{
    return EntryEnd([&](std::string* failure) { return BmpToRdp(job, meter, failure); }, BmpOutputNames(job),
                    LoadBmpString(IDS_BMP_CAPTION));
}
