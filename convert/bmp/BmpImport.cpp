#include "bmp/BmpImport.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BandLoop.h"
#include "ConversionJobEnd.h"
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

// A read-only view of a whole open file.
class ReadOnlyView {
public:
    explicit ReadOnlyView(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            return;
        void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return;
        m_data = static_cast<const unsigned char*>(p);
        m_size = st.st_size;
    }
    ~ReadOnlyView()
    {
        if (m_data)
            ::munmap(const_cast<unsigned char*>(m_data), std::size_t(m_size));
    }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;
    const unsigned char* Data() const { return m_data; }
    std::int64_t Size() const { return m_size; }

private:
    const unsigned char* m_data = nullptr;
    std::int64_t m_size = 0;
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

void ImportBmp8(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, CRDPLayer* layers,
                ConversionJob* files)
{
    ConvertRows(info, file, meter, layers, 1, files);
}

void ImportBmp16(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, CRDPLayer* layers,
                ConversionJob* files)
{
    ConvertRows(info, file, meter, layers, 3, files);
}

void ImportBmp24(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, CRDPLayer* layers,
                ConversionJob* files)
{
    ConvertRows(info, file, meter, layers, 3, files);
}

void ImportBmp32(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, CRDPLayer* layers,
                ConversionJob* files)
{
    ConvertRows(info, file, meter, layers, 3, files);
}

int BmpToRdp(const BmpImportJob& job, CMeterInfoBase* meter, std::string* error)
{
    std::string scratch;
    std::string& text = error ? *error : scratch;
    text.clear();
    const std::vector<std::string> names = BmpOutputNames(job);
    ConversionJob files;
    const int in = files.AddInput(job.input);
    for (const std::string& name : names)
        files.AddOutput(name);
    if (!files.Open()) {
        if (files.FailureKind() == ConversionJob::Failure::Refused)
            text = files.Error();
        else if (files.FailureKind() == ConversionJob::Failure::Input)
            text = LoadBmpString(IDS_BMP_OPEN_FAILED) + job.input;
        else
            text = WithPath(IDS_BMP_CREATE_FAILED, files.FailedPath(), "\n");
        return -1;
    }
    const ReadOnlyView view(files.InputFd(in));
    BmpInfo info;
    if (!view.Data()) {
        text = WithPath(IDS_BMP_INVALID, job.input, "\n");
        return -1;
    }
    std::string why;
    if (const int id = CheckBmp(view.Data(), view.Size(), view.Size(), &info, &why)) {
        text = WithPath(unsigned(id), job.input, "\n") + "\n" + why;
        return -1;
    }
    // The file changed since the dialog looked at it.
    if (info.bitCount != job.bitCount) {
        text = WithPath(IDS_BMP_INVALID, job.input, "\n") + "\nIt has " + std::to_string(info.bitCount) +
               " bits per pixel now, not " + std::to_string(job.bitCount) + ".";
        return -1;
    }
    // The layers are the job's: given up, they go with its temporaries.
    auto fail = [&](std::string why) {
        text = std::move(why);
        return -1;
    };
    try {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!files.CreateLayer(int(i), info.width, info.height, UINT8, 7, meter))
                return fail(WithPath(IDS_BMP_CREATE_FAILED, names[i], "\n"));
        CRDPLayer* const layers = &files.Layer(0);
        switch (info.bitCount) {
        case 8: ImportBmp8(info, view.Data(), meter, layers, &files); break;
        case 16: ImportBmp16(info, view.Data(), meter, layers, &files); break;
        case 24: ImportBmp24(info, view.Data(), meter, layers, &files); break;
        default: ImportBmp32(info, view.Data(), meter, layers, &files); break;
        }
        for (std::size_t i = 0; i < names.size(); ++i)
            layers[i].CloseLayer();
        if (info.bitCount == 8) {
            PalitraTag palette;
            FillBmpPalette(info, view.Data(), &palette);
            if (!SetTag(files.WritePath(0).c_str(), kPalitraTagNumber, kPalitraTagSize, &palette))
                return fail(WithPath(IDS_BMP_CREATE_FAILED, names[0], "\n"));
        }
        if (!files.Commit())
            return fail(WithPath(IDS_BMP_CREATE_FAILED, files.Error(), "\n"));
        return 0;
    } catch (...) {
        return fail(ConversionFailureText());
    }
}

void BmpImportWorker(void* data, CMeterInfo* meter)
{
    const std::unique_ptr<BmpImportJob> job(static_cast<BmpImportJob*>(data));
    ConversionEnd end;
    end.done = BmpToRdp(*job, meter, &end.failure) == 0;
    end.outputs = BmpOutputNames(*job);
    end.caption = LoadBmpString(IDS_BMP_CAPTION);
    EndConversionJob(meter, end);
}
