/*
 * Runs the ASCII import and export on a Converter. Each job sets its input and output, the texts
 * shown when a file cannot be opened or committed, and a write step that RunConverter calls with
 * the opened files. The import fills one FLOAT32 layer from the text's points, within the grid
 * limits the dialog's check set. The export binds the source layer first and writes its rows as
 * text, as three columns or as a matrix, in large blocks.
 */
#include "ascii/AsciiJobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Converter.h"
#include "FileProblems.h"
#include "ascii/AsciiStrings.h"
#include "conversion/ConversionJob.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPLayer.h"
#include "MirvaneStrings.h"
#include "OpenFailure.h"
#include "platform/files/MappedFile.h"

namespace {

// The text of an output that could not be made, with the system's reason.
std::string CreateFailedText(const std::string& output, const std::string& reason)
{
    // The output is named once, with the system's reason on its own line after it.
    return WithPath(IDS_ASCII_CREATE_FAILED, output) + "\n" + reason;
}

}  // namespace

int AsciiImportToRdp(const AsciiImportJob& job, CMeterInfoBase* meter, std::string* error)
{
    Converter c;
    c.inputs = {{job.input}};
    c.outputs = {job.output};
    // An input that fails names the text file and its reason; any other open failure is treated as
    // a failure to create the output.
    c.openFailed = [&](const ConversionJob& files) {
        return files.FailureKind() == ConversionJob::Failure::Input
                   ? OpenFailureText(files)
                   : CreateFailedText(job.output, FileCreationProblem(job.output, 0));
    };
    // Limits are inclusive and widened to 64 bits: minX 0 and maxX 2147483647 give width
    // 2147483648 without overflow.
    const long long width = (long long)job.maxX - job.minX + 1;
    const long long height = (long long)job.maxY - job.minY + 1;
    c.layers = [&] {
        // One FLOAT32 layer of the grid's size; the text is what gets reported if it cannot be
        // made.
        return std::vector<ConverterLayer>{{width, height, FLOAT32, WithPath(IDS_ASCII_CREATE_FAILED, job.output)}};
    };
    c.write = [&](ConversionJob& files, std::string& failure) {
        struct stat st {};
        // The meter runs over the input's bytes; its range is 0 when fstat fails.
        const double length = ::fstat(files.InputFd(0), &st) == 0 ? double(st.st_size) : 0.0;
        if (meter) {
            meter->SetRange(0.0, length);
            meter->SetStep(1.0);
        }
        // A point outside the grid the dialog's scan made: the file is not the one scanned.
        if (!FillAsciiGrid(
                [&](std::int64_t offset, void* buf, std::int64_t bytes) { return files.ReadAt(0, offset, buf, bytes); },
                job, files.Layer(0).Rows(), int(width), int(height), [&](std::int64_t end) {
                    // Called at most once per 64 KiB of text, with the offset just past the line.
                    if (meter)
                        meter->SetPos(double(end));
                })) {
            // The input is reported as changed since its scan.
            failure = ChangedText(job.input);
            return false;
        }
        // Set to full at the end, since the last report may fall up to 64 KiB short.
        if (meter)
            meter->SetPos(length);
        return true;
    };
    // A failed commit names the output and gives the job's own error text.
    c.commitFailed = [&](const ConversionJob& files) { return CreateFailedText(job.output, files.Error()); };
    return RunConverter(c, meter, error);
}

ConversionEnd AsciiImportEnd(AsciiImportJob& job, CMeterInfo* meter)
{
    // The output is the one file View opens.
    return EntryEnd([&](std::string* failure) { return AsciiImportToRdp(job, meter, failure); }, {job.output});
}

namespace {

// Rows of text are gathered into blocks of about this size before they are written.
constexpr std::size_t kWriteBlock = 1 << 20;

template <typename Format>
void WriteRows(CRDPLayer& layer, plat::File& out, CMeterInfoBase* meter, Format format)
{
    std::string block, row;
    // Each row is read through the layer's file, never its view, whose failed page
    // stands as zeros for every reader.
    std::vector<unsigned char> samples(std::size_t(std::max<std::int64_t>(layer.RowSize(), 0)));
    for (int y = 0; y < layer.Height(); ++y) {
        // Reads exactly one row's bytes into samples before format turns them into text.
        plat::ReadMapped(samples.data(), layer.Rows()[y], std::int64_t(samples.size()));
        format(row, samples.data(), y);
        block += row;
        // Text is written in blocks of at least 1 MiB; with 300 KB rows, every fourth row flushes.
        if (block.size() >= kWriteBlock) {
            out.Write(block.data(), unsigned(block.size()));
            block.clear();
        }
        if (meter)
            meter->SetPos(double(y));
    }
    // The tail, under one block in size, is written after the last row.
    if (!block.empty())
        out.Write(block.data(), unsigned(block.size()));
}

}  // namespace

void WriteAsciiColumns(const AsciiExportJob& job, CRDPLayer& layer, plat::File& out, CMeterInfoBase* meter)
{
    WriteRows(layer, out, meter, [&](std::string& row, const unsigned char* p, int y) {
        FormatAsciiColumnsRow(row, layer.Type(), p, layer.Width(), y, job.delimiter);
    });
}

void WriteAsciiMatrix(const AsciiExportJob& job, CRDPLayer& layer, plat::File& out, CMeterInfoBase* meter)
{
    WriteRows(layer, out, meter, [&](std::string& row, const unsigned char* p, int) {
        FormatAsciiMatrixRow(row, layer.Type(), p, layer.Width(), job.delimiter);
    });
}

int AsciiExportToText(const AsciiExportJob& job, CMeterInfoBase* meter, std::string* error)
{
    // The layer is bound first; the job knows it by its view's file.
    CRDPLayer layer(meter);
    // A layer that cannot be bound ends the job before anything is opened, returning -1 with the
    // bind's own failure text.
    if (std::string failure; !BindSourceLayer(layer, job.input, failure)) {
        if (error)
            *error = failure;
        return -1;
    }
    Converter c;
    c.inputs = {{job.input, false, &layer}};
    c.outputs = {job.output};
    c.kind = ConversionJob::OutputKind::Plain;
    // Here any open failure is reported against the output.
    c.openFailed = [&](const ConversionJob&) { return CreateFailedText(job.output, FileCreationProblem(job.output, 0)); };
    c.write = [&](ConversionJob& files, std::string&) {
        if (meter) {
            meter->SetRange(0.0, double(layer.Height()));
            meter->SetPos(0.0);
            meter->SetText((LoadAsciiString(IDS_ASCII_WRITING_RASTER) + "...").c_str());
        }
        // Layout 2 writes a matrix; any other value writes the three columns.
        if (job.layout == 2)
            WriteAsciiMatrix(job, layer, files.Output(0).Out(), meter);
        else
            WriteAsciiColumns(job, layer, files.Output(0).Out(), meter);
        // The meter goes back to 0 after the last row.
        if (meter)
            meter->SetPos(0.0);
        layer.CloseLayer();
        return true;
    };
    c.commitFailed = [&](const ConversionJob& files) { return CreateFailedText(job.output, files.Error()); };
    return RunConverter(c, meter, error);
}

ConversionEnd AsciiExportEnd(AsciiExportJob& job, CMeterInfo* meter)
{
    // No result files are passed, unlike the import's end.
    return EntryEnd([&](std::string* failure) { return AsciiExportToText(job, meter, failure); });
}
