#pragma once
// Small inputs of every format the converters read, kW x kH pixels, the same bytes for
// every program that tests the converters: a layer file, an 8-bit grey TIFF, a bitmap,
// a point file, a raw data file with its description and a CEOS leader. And the
// converters themselves, a row each (Converters()): the one list that both the
// writers' fault cases (tests/faults/WriterFaultsTest.cpp) and the failures told by
// the converters' jobs (tests/convert/ConverterFailuresTest.cpp) take their rows from.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ascii/AsciiJobs.h"
#include "ascii/AsciiText.h"
#include "bmp/BmpImport.h"
#include "ceos/CeosImport.h"
#include "ceos/CeosImportJobs.h"
#include "complex/ComplexOps.h"
#include "jobs/MeterInfoBase.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "raw/RawExport.h"
#include "raw/RawImportJobs.h"
#include "rawdata/ImportParams.h"
#include "tiff/TIFFReader.h"
#include "tiff/TiffExport.h"
#include "tiff/TiffImport.h"
#include "typechange/TypeChange.h"
#include "view/RenderSource.h"
#include "view/SegmentSave.h"
#include "window/BitmapExport.h"

namespace testsupport::inputs {

constexpr int kW = 24, kH = 12;

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// v as n bytes at `at`, little-endian.
inline void Put(std::string& b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = char(v >> (8 * i));
}

inline std::string Pattern(std::size_t n, int seed)
{
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        b[i] = char((i * 7 + std::size_t(seed) * 31 + i / 5) & 0xff);
    return b;
}

// A layer of kW x kH samples of type.
inline std::string MakeLayer(const std::string& path, int type, int seed)
{
    CRDPLayer layer;
    EXPECT_NE(layer.CreateLayer(path.c_str(), kW, kH, type, 7), nullptr) << path;
    std::vector<double> row(kW);
    for (int y = 0; y < kH; ++y) {
        for (int part = 1; part <= (IsComplexType(type) ? 2 : 1); ++part) {
            for (int x = 0; x < kW; ++x)
                row[std::size_t(x)] = double((x * 5 + y * 3 + seed + part) % 90) + 1.0;
            layer.SetLineFromDouble(y, row.data(), unsigned(part));
        }
    }
    layer.CloseLayer();
    return path;
}

// An uncompressed 8-bit grey TIFF in one strip, little-endian.
inline std::string MakeTiff(const std::string& path)
{
    const std::uint32_t pixels = kW * kH, entries = 8, ifd = 8 + pixels;
    std::string b(ifd + 2 + entries * 12 + 4, '\0');
    b[0] = b[1] = 'I';
    Put(b, 2, 42, 2);
    Put(b, 4, ifd, 4);
    b.replace(8, pixels, Pattern(pixels, 3));
    Put(b, ifd, entries, 2);
    const std::uint32_t tags[entries][3] = {{256, 3, kW}, {257, 3, kH}, {258, 3, 8},  {259, 3, 1},
                                            {262, 3, 1},  {273, 4, 8},  {278, 3, kH}, {279, 4, pixels}};
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        Put(b, at, tags[i][0], 2);
        Put(b, at + 2, tags[i][1], 2);
        Put(b, at + 4, 1, 4);
        Put(b, at + 8, tags[i][2], tags[i][1] == 3 ? 2 : 4);
    }
    WriteBytes(path, b);
    return path;
}

// A bottom-up bitmap of bits 8 (grey table) or 24.
inline std::string MakeBmp(const std::string& path, int bits)
{
    const int row = (kW * bits / 8 + 3) / 4 * 4;
    const int table = bits == 8 ? 1024 : 0;
    std::string b(std::size_t(54 + table + row * kH), '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, std::uint32_t(b.size()), 4);
    Put(b, 10, std::uint32_t(54 + table), 4);
    Put(b, 14, 40, 4);
    Put(b, 18, kW, 4);
    Put(b, 22, kH, 4);
    Put(b, 26, 1, 2);
    Put(b, 28, std::uint32_t(bits), 2);
    for (int i = 0; i < table / 4; ++i)
        Put(b, std::size_t(54 + 4 * i), std::uint32_t(i * 0x010101), 4);
    b.replace(std::size_t(54 + table), std::size_t(row * kH), Pattern(std::size_t(row * kH), 5));
    WriteBytes(path, b);
    return path;
}

// A point file of kW x kH points: "x y value" a line.
inline std::string MakePoints(const std::string& path)
{
    std::string text;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x * y % 17) + ".5\n";
    WriteBytes(path, text);
    return path;
}

// A raw data file of kW x kH pixels of components of type, as RawParams describes it.
inline std::string MakeRaw(const std::string& path, int type, int components, int seed)
{
    WriteBytes(path, Pattern(std::size_t(kW) * kH * std::size_t(GetDataTypeSize(type)) * std::size_t(components), seed));
    return path;
}

// A CEOS leader file of one record.
inline std::string MakeLeader(const std::string& path)
{
    WriteBytes(path, Pattern(720, 9));
    return path;
}

// The description of a raw file of kW x kH pixels of components of type.
inline ImportParams RawParams(const std::string& data, int type, int components)
{
    ImportParams p;
    p.dataFile = data;
    p.componentType = type;
    p.components = components;
    p.componentSize = GetDataTypeSize(type);
    p.pixelsPerRecord = kW;
    p.recordLength = kW * p.componentSize * components;
    p.records = kH;
    p.windowWidth = kW;
    p.windowHeight = kH;
    return p;
}

// A layer of kW x kH samples of type, with a user tag that travels with the copies.
inline std::string MakeTaggedLayer(const std::string& path, int type, int seed)
{
    MakeLayer(path, type, seed);
    // Its length, the copy flag, its text.
    struct {
        std::int32_t length = 24, flag = 1;
        char text[16] = "travels along";
    } tag;
    EXPECT_EQ(SetTag(path.c_str(), 300, int(sizeof tag), &tag), 1);
    return path;
}

// The picture of a UINT8 layer in grey, a row a report, as a view's source paints.
class GreySource final : public CRenderSource {
public:
    explicit GreySource(const std::string& path) { m_bound = m_layer.OpenLayer(path.c_str(), 0) != nullptr; }
    bool Bound() const { return m_bound; }
    int GetWidth() const override { return kW; }
    int GetHeight() const override { return kH; }
    void RenderRGB(int, int, int width, int height, int rowBytes, int bottomUp, double, int, unsigned char* out,
                   std::size_t, CMeterInfoBase* meter) const override
    {
        if (meter)
            meter->SetRange(0, height);
        for (int y = 0; y < height; ++y) {
            const auto* from = static_cast<const unsigned char*>(m_layer.Rows()[bottomUp ? height - 1 - y : y]);
            for (int x = 0; x < width; ++x)
                std::memset(out + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x) * 3, from[x], 3);
            if (meter)
                meter->SetPos(y);
        }
    }

private:
    mutable CRDPLayer m_layer;
    bool m_bound = false;
};

using Files = std::vector<std::string>;
// A converter's job as its dialog's Execute leaves it, to run later.
using Job = std::function<void()>;

// A converter of the suite: a row of every table of converters. A new converter gets
// its row here, and with it its place in each table; one that has no place in a table
// says why in its row.
struct Converter {
    const char* name;
    // What the product calls it by: the entries of ProductWriters() (convert/WriterList.h)
    // it serves, the format table's (FormatConversion::entryName) or, for one the table
    // does not list, the function that runs it. ConverterRows.TheTableHoldsEveryConverterOfTheProduct
    // holds the rows to that list.
    std::vector<const char*> entries;
    // Makes its sources in the folder, the one the user named first: the files the
    // outputs must never replace.
    std::function<Files(const std::string& folder)> make;
    // Every file it writes for output, output first.
    std::function<Files(const std::string& output)> outputs;
    // Runs it to its end, its progress going to meter (null: nowhere); whether it
    // reported its files written. The writers' fault cases drive it.
    std::function<bool(const Files& in, const std::string& output, CMeterInfoBase* meter)> run;
    // Its dialog's Execute: what it reads and binds before the job, and the job as the
    // job list runs it and ends it. The failures its job tells are driven through it.
    std::function<Job(const Files& in, const std::string& output)> execute;
    // Where execute is null: why it has no job that tells its failures.
    const char* noJob = nullptr;
    // Reads its source through the job's descriptor while it writes.
    bool readsThroughTheJob = false;
};

inline Files One(const std::string& output)
{
    return {output};
}

// A job record handed to its worker, which runs it and ends it as the job list does
// (no progress window: the end tells its failure in a box).
template <class Record>
Job Worker(void (*worker)(Record*, CMeterInfo*), Record record)
{
    return [worker, record] { worker(new Record(record), nullptr); };
}

// Every converter, a row each.
inline const std::vector<Converter>& Converters()
{
    static const std::vector<Converter> rows = {
        {.name = "RawImport",
         .entries = {"LaunchRawImport"},
         .make = [](const std::string& d) { return Files{MakeRaw(d + "/in.raw", UINT16, 1, 1)}; },
         .outputs = One,
         .run = [](const Files& in, const std::string& out,
                   CMeterInfoBase* meter) { return RawParams(in[0], UINT16, 1).ReadToRdp(out, meter, nullptr) == 0; },
         .execute = [](const Files& in,
                       const std::string& out) { return Worker(RawImportWorker, ImportJob{RawParams(in[0], UINT16, 1), out}); },
         .readsThroughTheJob = true},
        {.name = "CeosImport",
         .entries = {"LaunchCeosRadarsatImport", "LaunchCeosErsImport", "LaunchCeosSirCImport"},
         .make = [](const std::string& d) { return Files{MakeRaw(d + "/scene.dat", UINT16, 2, 2), MakeLeader(d + "/scene.ldr")}; },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 ImportParams p = RawParams(in[0], UINT16, 2);
                 p.leaderFlag = 1;
                 p.leaderFile = in[1];
                 return CeosImportToRdp(p, out, meter).result == 1;
             },
         .execute =
             [](const Files& in, const std::string& out) {
                 ImportParams p = RawParams(in[0], UINT16, 2);
                 p.leaderFlag = 1;
                 p.leaderFile = in[1];
                 return Worker(CeosImportWorker, ImportJob{p, out});
             },
         .readsThroughTheJob = true},
        {.name = "SirCImport",
         .entries = {"LaunchCeosSirCImport"},
         .make = [](const std::string& d) { return Files{MakeRaw(d + "/sirc.dat", UINT8, 4, 4)}; },
         .outputs = One,
         .run = [](const Files& in, const std::string& out,
                   CMeterInfoBase* meter) { return SirCImportToRdp(RawParams(in[0], UINT8, 4), out, 4, meter).result == 1; },
         .execute = [](const Files& in,
                       const std::string& out) { return Worker(SirCImportWorker, SirCJob{RawParams(in[0], UINT8, 4), out, 1, 4}); },
         .readsThroughTheJob = true},
        {.name = "TiffImport",
         .entries = {"LaunchTiffImport"},
         .make = [](const std::string& d) { return Files{MakeTiff(d + "/in.tif")}; },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 CTIFFReader reader(in[0]);
                 int bpp = 0;
                 if (reader.ReadDirectory() != 0 || reader.InterpretTags() != 1 || reader.CheckInput(&bpp) != 0)
                     return false;
                 TiffImportJob job(in[0], out, reader);
                 job.bytesPerPixel = job.outBytesPerPixel = bpp;
                 job.width = kW;
                 job.height = kH;
                 return TIFFToRdp(job, meter, nullptr) == 0;
             },
         .execute = [](const Files& in, const std::string& out) -> Job {
             CTIFFReader reader(in[0]);
             int bpp = 0;
             if (CheckTiffImport(reader, &bpp) != 0)
                 return [] { ADD_FAILURE() << "the TIFF does not read"; };
             TiffImportJob job(in[0], out, reader);
             job.bytesPerPixel = job.outBytesPerPixel = bpp;
             job.width = kW;
             job.height = kH;
             return Worker(TiffImportWorker, job);
         },
         .readsThroughTheJob = true},
        {.name = "AsciiImport",
         .entries = {"LaunchAsciiImport"},
         .make = [](const std::string& d) { return Files{MakePoints(d + "/points.txt")}; },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 return AsciiImportToRdp(AsciiImportJob{in[0], out, 0, 0, kW - 1, kH - 1, 0, 1, 2}, meter, nullptr) == 0;
             },
         .execute =
             [](const Files& in, const std::string& out) {
                 return Worker(AsciiImportWorker, AsciiImportJob{in[0], out, 0, 0, kW - 1, kH - 1, 0, 1, 2});
             },
         .readsThroughTheJob = true},
        {.name = "BmpImport",
         .entries = {"LaunchBmpImport"},
         .make = [](const std::string& d) { return Files{MakeBmp(d + "/grey.bmp", 8)}; },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 return BmpToRdp(BmpImportJob{in[0], out, out + "_R", out + "_G", out + "_B", 8}, meter, nullptr) == 0;
             },
         .execute =
             [](const Files& in, const std::string& out) {
                 return Worker(BmpImportWorker, BmpImportJob{in[0], out, out + "_R", out + "_G", out + "_B", 8});
             },
         .readsThroughTheJob = true},
        // The red plane is the output named.
        {.name = "BmpImportPlanes",
         .entries = {"LaunchBmpImport"},
         .make = [](const std::string& d) { return Files{MakeBmp(d + "/colour.bmp", 24)}; },
         .outputs = [](const std::string& out) { return Files{out, out + "_G", out + "_B"}; },
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 return BmpToRdp(BmpImportJob{in[0], out, out, out + "_G", out + "_B", 24}, meter, nullptr) == 0;
             },
         .execute =
             [](const Files& in, const std::string& out) {
                 return Worker(BmpImportWorker, BmpImportJob{in[0], out, out, out + "_G", out + "_B", 24});
             },
         .readsThroughTheJob = true},
        {.name = "AsciiExport",
         .entries = {"LaunchAsciiExport"},
         .make = [](const std::string& d) { return Files{MakeTaggedLayer(d + "/layer.rdp", SINT16, 1)}; },
         .outputs = One,
         .run = [](const Files& in, const std::string& out,
                   CMeterInfoBase* meter) { return AsciiExportToText(AsciiExportJob{in[0], out, 1, " "}, meter, nullptr) == 0; },
         .execute = [](const Files& in,
                       const std::string& out) { return Worker(AsciiExportWorker, AsciiExportJob{in[0], out, 1, " "}); }},
        {.name = "TiffExport",
         .entries = {"ExportTIFF"},
         .make = [](const std::string& d) { return Files{MakeTaggedLayer(d + "/layer.rdp", FLOAT32, 2)}; },
         .outputs = One,
         .run = [](const Files& in, const std::string& out,
                   CMeterInfoBase* meter) { return RunTiffExport(TiffExportJob{in[0], out, 0, 1}, meter, nullptr) == 0; },
         .execute = [](const Files& in,
                       const std::string& out) { return Worker(TiffExportWorker, TiffExportJob{in[0], out, 0, 1}); }},
        {.name = "RawExport",
         .entries = {"ExportRaw"},
         .make = [](const std::string& d) { return Files{MakeTaggedLayer(d + "/layer.rdp", UINT16, 3)}; },
         .outputs = [](const std::string& out) { return RawExportOutputs(out, 1); },
         .run = [](const Files& in, const std::string& out,
                   CMeterInfoBase* meter) { return RunRawExport(RawExportJob{in[0], out, 1}, meter, nullptr) == 0; },
         .execute = [](const Files& in,
                       const std::string& out) { return Worker(RawExportWorker, RawExportJob{in[0], out, 1}); }},
        {.name = "ComplexJoin",
         .entries = {"JoinComplexFiles"},
         .make =
             [](const std::string& d) {
                 return Files{MakeTaggedLayer(d + "/amplitude.rdp", FLOAT32, 4), MakeTaggedLayer(d + "/phase.rdp", FLOAT32, 5)};
             },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 return JoinComplexFiles(ComplexJob{in[0], in[1], out, 1, 1, 1}, meter, nullptr) == 0;
             },
         .execute = [](const Files& in,
                       const std::string& out) { return Worker(JoinComplexWorker, ComplexJob{in[0], in[1], out, 1, 1, 1}); }},
        {.name = "ComplexDivide",
         .entries = {"DivideComplexFile"},
         .make = [](const std::string& d) { return Files{MakeTaggedLayer(d + "/complex.rdp", CFLOAT32, 6)}; },
         .outputs = [](const std::string& out) { return Files{out, out + "2"}; },
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 return DivideComplexFile(ComplexJob{out, out + "2", in[0], 1, 1, 1}, meter, nullptr) == 0;
             },
         .execute =
             [](const Files& in, const std::string& out) {
                 return Worker(DivideComplexWorker, ComplexJob{out, out + "2", in[0], 1, 1, 1});
             }},
        // Its Execute binds the source and tells a failure there.
        {.name = "TypeChange",
         .entries = {"RunTypeChange"},
         .make = [](const std::string& d) { return Files{MakeTaggedLayer(d + "/layer.rdp", FLOAT64, 7)}; },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 TypeChangeJob job;
                 job.input = in[0];
                 job.output = out;
                 job.newType = UINT16;
                 job.newMin = 0;
                 job.newMax = 1000;
                 return PrepareTypeChange(job).empty() && RunTypeChange(job, meter, nullptr) == 0;
             },
         .execute = [](const Files& in, const std::string& out) -> Job {
             return [in, out] {
                 auto job = std::make_unique<TypeChangeJob>();
                 job->input = in[0];
                 job->output = out;
                 job->newType = UINT16;
                 job->newMin = 0;
                 job->newMax = 1000;
                 if (PrepareTypeChangeOrTell(*job))
                     TypeChangeWorker(job.release(), nullptr);
             };
         }},
        {.name = "SegmentSave",
         .entries = {"SaveSegmentPlanes"},
         .make =
             [](const std::string& d) {
                 return Files{MakeTaggedLayer(d + "/red.rdp", UINT8, 8), MakeTaggedLayer(d + "/green.rdp", SINT32, 9),
                              MakeTaggedLayer(d + "/blue.rdp", FLOAT32, 10)};
             },
         .outputs = [](const std::string& out) { return Files{out, out + "_G", out + "_B"}; },
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 const Files names = {out, out + "_G", out + "_B"};
                 std::vector<SegmentPlane> planes(3);
                 for (std::size_t c = 0; c < 3; ++c) {
                     planes[c].output = names[c];
                     planes[c].source = in[c];
                     if (planes[c].layer.OpenLayer(in[c].c_str(), 0) == nullptr)
                         return false;
                 }
                 return SaveSegmentPlanes(planes, RECT{2, 1, kW - 3, kH - 1}, meter);
             },
         .execute = nullptr,
         .noJob = "its job is a view window's (RasterView, RGBView), run on the layers the window has bound: none of the conversion road"},
        {.name = "BitmapExport",
         .entries = {"WriteBitmapFile"},
         .make = [](const std::string& d) { return Files{MakeTaggedLayer(d + "/shown.rdp", UINT8, 11)}; },
         .outputs = One,
         .run =
             [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
                 GreySource source(in[0]);
                 return source.Bound() && WriteBitmapFile(out, source, meter, in) == BitmapWrite::Written;
             },
         .execute = nullptr,
         .noJob = "its job is a view window's, run on the picture the window shows: none of the conversion road"},
    };
    return rows;
}

inline void PrintTo(const Converter& c, std::ostream* out)
{
    *out << c.name;
}

}  // namespace testsupport::inputs
