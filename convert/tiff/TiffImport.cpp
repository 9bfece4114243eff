/*
 * Turns a window of a TIFF into one raster layer file, or into three UINT8 plane files when 3-byte
 * pixels are split, through the shared Converter. CheckTiffImport reads the directory and tags
 * first and yields the pixel size. TIFFToRdp then picks the layer type and lets the Converter
 * create the layers. ReadTiffPixels fills them through the input descriptor the job opened, and a
 * finish step adds a palette tag for 8-bit palette images before the outputs are committed.
 * ProbeTIFFFile and ImportTIFFFile are entries that need no dialog.
 */
#include "tiff/TiffImport.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Converter.h"
#include "MirvaneStrings.h"
#include "OpenFailure.h"
#include "PalitraTag.h"
#include "conversion/ConversionJob.h"
#include "files/OrderFile.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "layer/SampleTally.h"
#include "platform/threads/ParallelFor.h"
#include "tiff/TiffStrings.h"

// Three names only when splitting is asked and pixels are 3 bytes; otherwise separate is ignored
// and one file is written.
std::vector<std::string> TiffOutputNames(const TiffImportJob& job)
{
    if (job.separate && job.bytesPerPixel == 3)
        return SeparatePlaneNames(job.outputFile);
    return {job.outputFile};
}

// The id's text, then the reason after a newline; an empty reason adds no line.
std::string TiffRefusalText(int id, const std::string& reason)
{
    std::string text = LoadTiffString(unsigned(id));
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}

namespace {

// The text a failure of the TIFF input shows; "" for a cancel, which ends silently.
// A failure of a file names it and says why; any other names the input.
std::string FailureText(const ConversionFailure& failure, const std::string& input)
{
    // A cancel gives "", which ends the job silently.
    if (failure.cancel)
        return {};
    // A failure tied to a file already carries its full text; any other names the input, with
    // IDS_TIFF_INVALID for a bad format and IDS_TIFF_UNKNOWN_ERROR otherwise.
    if (!failure.file.empty())
        return failure.reason;
    return TiffRefusalText(failure.cause == RDP_BAD_FORMAT ? IDS_TIFF_INVALID : IDS_TIFF_UNKNOWN_ERROR,
                           failure.reason.empty() ? input : input + "\n" + failure.reason);
}

void WritePaletteTag(const TiffImportJob& job, CMeterInfoBase* meter, PalitraTag& palette)
{
    const CTIFFReader& tiff = job.reader;
    const std::vector<std::uint16_t>& map = tiff.ColorMap();
    // A map of more than 256 entries fills only the palette's 256.
    const std::uint32_t n = tiff.ColorMapEntries();
    // The colour map holds three planes of n entries (red, green, blue), so green sits at n + i
    // and blue at 2n + i. Shifting by 8 keeps the high byte of each 16-bit value, so 0xFF00 gives
    // 0xFF.
    const std::uint32_t used = std::min<std::uint32_t>(n, 256);
    if (meter) {
        meter->SetText(LoadTiffString(IDS_TIFF_WRITING_PALETTE).c_str());
        meter->SetRange(0.0, 256.0);
    }
    for (std::uint32_t i = 0; i < used; ++i) {
        palette.entries[i][0] = static_cast<unsigned char>(map[i] >> 8);
        palette.entries[i][1] = static_cast<unsigned char>(map[n + i] >> 8);
        palette.entries[i][2] = static_cast<unsigned char>(map[2 * n + i] >> 8);
        if (meter)
            meter->SetPos(double(i));
    }
}

}  // namespace

int CheckTiffImport(CTIFFReader& reader, int* bytesPerPixel)
{
    *bytesPerPixel = 0;
    // The directory read must return 0 and tag interpretation 1. A read error the reader reports
    // means the file could not be read; any other failure means bad tags.
    if (reader.ReadDirectory() != 0 || reader.InterpretTags() != 1)
        return reader.ReadError() != 0 ? IDS_TIFF_OPEN_FAILED : IDS_TIFF_INVALID;
    // Returns 0 with *bytesPerPixel set, or the refusal id when the pixels cannot be imported.
    return reader.CheckInput(bytesPerPixel);
}

std::string TiffCheckText(int id, const CTIFFReader& reader)
{
    // An unreadable file is worded as every converter words it; any other refusal gives the id's
    // text, the file name and why.
    if (id == IDS_TIFF_OPEN_FAILED)
        return OpenFailureText(reader.FileName(), reader.Refusal());
    const std::string& why = reader.Refusal();
    return TiffRefusalText(id, why.empty() ? reader.FileName() : reader.FileName() + "\n" + why);
}

bool TiffWindowFits(long long x, long long y, long long w, long long h, long long width, long long height)
{
    // The right and bottom edges may touch the image's: x 10, w 20 and width 30 fit, while width
    // 29 does not.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= width && y + h <= height;
}

void ReadTiffPixels(COrderFile* file, std::span<CRDPLayer> layers, CMeterInfoBase* meter, const TiffImportJob& job,
                    plat::ReplacingFile* const* outputs)
{
    // Slots beyond the layers given stay null.
    unsigned char* pixels[3] = {};
    for (std::size_t i = 0; i < layers.size(); ++i)
        pixels[i] = layers[i].Pixels();
    // The statistics are gathered while each row is in the cache, so that closing
    // the layers need not read them twice more.
    std::unique_ptr<SampleTally> tallies[3];
    SampleTally* tallied[3] = {};
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (SampleTally::Supports(layers[i].Type(), layers[i].Width())) {
            tallies[i] = std::make_unique<SampleTally>(layers[i].Type(), layers[i].Width(), layers[i].Height(),
                                                       plat::ParallelThreads());
            tallied[i] = tallies[i].get();
        }
    // ReadStrips is called on a copy of the job's reader.
    const CTIFFReader reader = job.reader;
    reader.ReadStrips(file, pixels, meter, job.x, job.y, job.width, job.height, job.bytesPerPixel,
                      job.outBytesPerPixel, tallied, outputs);
    // The tallies go to their layers only after every strip is read.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (tallies[i])
            layers[i].TakeTally(*tallies[i]);
}

int TIFFToRdp(const TiffImportJob& job, CMeterInfoBase* meter, std::string* error)
{
    const std::vector<std::string> names = TiffOutputNames(job);
    // Three names mean split planes, each UINT8; otherwise the reader picks the type from the
    // output pixel size, and 0 means none fits.
    const int type = names.size() == 3 ? int(UINT8) : job.reader.LayerType(job.outBytesPerPixel);
    if (type == 0) {
        if (error)
            *error = LoadTiffString(IDS_TIFF_UNSUPPORTED);
        return -1;
    }
    // The outputs are written beside their targets and replace them only when all
    // are complete; without the commit the job discards them when it goes.
    Converter c;
    c.inputs = {{job.inputFile}};
    c.outputs = names;
    // Input failures get the common open text; output failures get the create-failed text with the
    // job's error.
    c.openFailed = [](const ConversionJob& files) {
        return files.FailureKind() == ConversionJob::Failure::Input
                   ? OpenFailureText(files)
                   : TiffRefusalText(IDS_TIFF_CREATE_FAILED, files.Error());
    };
    c.layers = [&] {
        std::vector<ConverterLayer> layers;
        // One layer per output name, each the size of the window and of the same type.
        for (const std::string& name : names)
            layers.push_back({job.width, job.height, type, WithPath(IDS_TIFF_CREATE_FAILED, name)});
        return layers;
    };
    c.write = [&](ConversionJob& files, std::string&) {
        // The strips are read through the descriptor the job opened.
        plat::ReplacingFile* outputs[3] = {};
        for (std::size_t i = 0; i < names.size(); ++i)
            outputs[i] = &files.Output(int(i));
        ReadTiffPixels(&files.Input(0), files.Layers(), meter, job, outputs);
        return true;
    };
    c.finish = [&](ConversionJob& files, std::string& failure) {
        const CTIFFReader& tiff = job.reader;
        // Only a palette image (photometric 3) with one 8-bit sample gets a palette tag; any other
        // finishes with nothing more.
        if (tiff.Photometric() != 3 || tiff.SamplesPerPixel() != 1 || tiff.BitsPerSample()[0] != 8)
            return true;
        PalitraTag palette;
        WritePaletteTag(job, meter, palette);
        // The tag goes into the file being written, before commit; if it cannot be set, the job
        // fails and the output is not kept.
        if (SetTag(files.WritePath(0).c_str(), kPalitraTagNumber, kPalitraTagSize, &palette))
            return true;
        failure = UnwrittenTagsText(WithPath(IDS_TIFF_CREATE_FAILED, names[0]), files, 0);
        return false;
    };
    c.commitFailed = [](const ConversionJob& files) { return TiffRefusalText(IDS_TIFF_CREATE_FAILED, files.Error()); };
    c.thrown = [&](const ConversionFailure& failure) { return FailureText(failure, job.inputFile); };
    return RunConverter(c, meter, error);
}

ConversionEnd TiffImportEnd(TiffImportJob& job, CMeterInfo* meter)
{
    // Nothing imported: the progress window closes rather than offering View.
    return EntryEnd([&](std::string* failure) { return TIFFToRdp(job, meter, failure); }, TiffOutputNames(job),
                    LoadTiffString(IDS_TIFF_CAPTION));
}

int ProbeTIFFFile(const std::string& file, ExternFileInfo* info)
{
    CTIFFReader reader(file);
    // Only the directory and tags are checked here, not whether the pixels can be imported, as
    // CheckTiffImport does.
    if (reader.ReadDirectory() != 0 || reader.InterpretTags() != 1)
        return 0;
    if (info) {
        info->width = int(reader.Width());
        info->height = int(reader.Height());
        info->formatName = "TIFF";
        info->description.clear();
    }
    return 1;
}

int ImportTIFFFile(const std::string& input, const std::string& output, CMeterInfoBase* meter, std::string* error)
{
    CTIFFReader reader(input);
    int bytesPerPixel = 0;
    // A nonzero id is a refusal, and its text is set before any output is made.
    if (const int id = CheckTiffImport(reader, &bytesPerPixel)) {
        if (error)
            *error = TiffCheckText(id, reader);
        return -1;
    }
    TiffImportJob job(input, output, reader);
    job.bytesPerPixel = bytesPerPixel;
    // 3-byte pixels widen to 4-byte layer samples; other sizes are kept, and the window is the
    // whole image from 0, 0.
    job.outBytesPerPixel = bytesPerPixel == 3 ? 4 : bytesPerPixel;
    job.width = int(reader.Width());
    job.height = int(reader.Height());
    return TIFFToRdp(job, meter, error);
}
