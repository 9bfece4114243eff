// Every writer of the conversion road that has a source file, run through the fault
// cases of WriterFaults.h: kills, cancels, outputs naming an input, special files,
// read-only places and a disk that fills.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConverterInputs.h"
#include "WriterFaults.h"
#include "ascii/AsciiJobs.h"
#include "ascii/AsciiText.h"
#include "bmp/BmpImport.h"
#include "ceos/CeosImport.h"
#include "complex/ComplexOps.h"
#include "jobs/MeterInfoBase.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "raw/RawExport.h"
#include "rawdata/ImportParams.h"
#include "tiff/TIFFReader.h"
#include "tiff/TiffExport.h"
#include "tiff/TiffImport.h"
#include "typechange/TypeChange.h"
#include "view/RenderSource.h"
#include "view/SegmentSave.h"
#include "window/BitmapExport.h"

namespace {

using testsupport::Files;

namespace inputs = testsupport::inputs;
using inputs::kH;
using inputs::kW;
using inputs::MakeBmp;
using inputs::MakeLeader;
using inputs::MakeRaw;
using inputs::MakeTiff;
using inputs::Put;
using inputs::RawParams;

// A layer of kW x kH samples of type, with a user tag that travels with the copies.
std::string MakeLayer(const std::string& path, int type, int seed)
{
    inputs::MakeLayer(path, type, seed);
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

// A converter as the faults drive it: its progress goes to a meter.
struct Writer {
    const char* name;
    // Makes the inputs in the folder; the files that are compared with the outputs.
    std::function<Files(const std::string& folder)> make;
    // Every file it writes for output, output first.
    std::function<Files(const std::string& output)> outputs;
    // Runs it; whether it reported its files written.
    std::function<bool(const Files& inputs, const std::string& output, CMeterInfoBase* meter)> run;
};

Files One(const std::string& output)
{
    return {output};
}

const Writer kWriters[] = {
    {"RawImport", [](const std::string& d) { return Files{MakeRaw(d + "/in.raw", UINT16, 1, 1)}; },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return RawParams(in[0], UINT16, 1).ReadToRdp(out, meter, nullptr) == 0;
     }},
    {"CeosImport",
     [](const std::string& d) {
         return Files{MakeRaw(d + "/scene.dat", UINT16, 2, 2), MakeLeader(d + "/scene.ldr")};
     },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         ImportParams p = RawParams(in[0], UINT16, 2);
         p.leaderFlag = 1;
         p.leaderFile = in[1];
         return CeosImportToRdp(p, out, meter).result == 1;
     }},
    {"SirCImport", [](const std::string& d) { return Files{MakeRaw(d + "/sirc.dat", UINT8, 4, 4)}; },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return SirCImportToRdp(RawParams(in[0], UINT8, 4), out, 4, meter).result == 1;
     }},
    {"TiffImport", [](const std::string& d) { return Files{MakeTiff(d + "/in.tif")}; }, One,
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
     }},
    {"AsciiImport",
     [](const std::string& d) { return Files{testsupport::inputs::MakePoints(d + "/points.txt")}; },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return AsciiImportToRdp(AsciiImportJob{in[0], out, 0, 0, kW - 1, kH - 1, 0, 1, 2}, meter, nullptr) == 0;
     }},
    {"BmpImport", [](const std::string& d) { return Files{MakeBmp(d + "/grey.bmp", 8)}; }, One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return BmpToRdp(BmpImportJob{in[0], out, out + "_R", out + "_G", out + "_B", 8}, meter, nullptr) == 0;
     }},
    // The red plane is the output named.
    {"BmpImportPlanes", [](const std::string& d) { return Files{MakeBmp(d + "/colour.bmp", 24)}; },
     [](const std::string& out) { return Files{out, out + "_G", out + "_B"}; },
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return BmpToRdp(BmpImportJob{in[0], out, out, out + "_G", out + "_B", 24}, meter, nullptr) == 0;
     }},
    {"AsciiExport", [](const std::string& d) { return Files{MakeLayer(d + "/layer.rdp", SINT16, 1)}; }, One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return AsciiExportToText(AsciiExportJob{in[0], out, 1, " "}, meter, nullptr) == 0;
     }},
    {"TiffExport", [](const std::string& d) { return Files{MakeLayer(d + "/layer.rdp", FLOAT32, 2)}; }, One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return RunTiffExport(TiffExportJob{in[0], out, 0, 1}, meter, nullptr) == 0;
     }},
    {"RawExport", [](const std::string& d) { return Files{MakeLayer(d + "/layer.rdp", UINT16, 3)}; },
     [](const std::string& out) { return RawExportOutputs(out, 1); },
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return RunRawExport(RawExportJob{in[0], out, 1}, meter, nullptr) == 0;
     }},
    {"ComplexJoin",
     [](const std::string& d) {
         return Files{MakeLayer(d + "/amplitude.rdp", FLOAT32, 4), MakeLayer(d + "/phase.rdp", FLOAT32, 5)};
     },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return JoinComplexFiles(ComplexJob{in[0], in[1], out, 1, 1, 1}, meter, nullptr) == 0;
     }},
    {"ComplexDivide", [](const std::string& d) { return Files{MakeLayer(d + "/complex.rdp", CFLOAT32, 6)}; },
     [](const std::string& out) { return Files{out, out + "2"}; },
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return DivideComplexFile(ComplexJob{out, out + "2", in[0], 1, 1, 1}, meter, nullptr) == 0;
     }},
    {"TypeChange", [](const std::string& d) { return Files{MakeLayer(d + "/layer.rdp", FLOAT64, 7)}; }, One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         TypeChangeJob job;
         job.input = in[0];
         job.output = out;
         job.newType = UINT16;
         job.newMin = 0;
         job.newMax = 1000;
         return PrepareTypeChange(job).empty() && RunTypeChange(job, meter, nullptr) == 0;
     }},
    {"SegmentSave",
     [](const std::string& d) {
         return Files{MakeLayer(d + "/red.rdp", UINT8, 8), MakeLayer(d + "/green.rdp", SINT32, 9),
                      MakeLayer(d + "/blue.rdp", FLOAT32, 10)};
     },
     [](const std::string& out) { return Files{out, out + "_G", out + "_B"}; },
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
     }},
    {"BitmapExport", [](const std::string& d) { return Files{MakeLayer(d + "/shown.rdp", UINT8, 11)}; }, One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         GreySource source(in[0]);
         return source.Bound() && WriteBitmapFile(out, source, meter, in) == BitmapWrite::Written;
     }},
};

// A meter whose reports go to a report point: a cancel there is a confirmed Abort.
class PointMeter final : public CMeterInfoBase {
public:
    explicit PointMeter(testsupport::ReportPoint& point) : m_point(point) {}
    void SetCaption(const char*) override {}
    void SetText(const char*) override {}
    void SetPos(double pos) override
    {
        Report();
        m_pos = pos;
    }
    void SetRange(double lo, double hi) override
    {
        m_lo = lo;
        m_hi = hi;
    }
    void GetRange(double* lo, double* hi) override
    {
        *lo = m_lo;
        *hi = m_hi;
    }
    void GetPos(double* pos) override { *pos = m_pos; }
    void SetStep(double step) override { m_step = step; }
    void StepIt() override
    {
        Report();
        m_pos += m_step;
    }
    std::string GetCaption() override { return {}; }
    std::string GetText() override { return {}; }

private:
    void Report()
    {
        if (m_point.Reached())
            AfxThrowRDPExcept(RDP_CANCEL);
    }

    testsupport::ReportPoint& m_point;
    double m_lo = 0, m_hi = 100, m_pos = 0, m_step = 1;
};

std::vector<testsupport::FaultWriter> FaultWriters()
{
    std::vector<testsupport::FaultWriter> writers;
    for (const Writer& w : kWriters) {
        auto run = w.run;
        writers.push_back({w.name, w.make, w.outputs,
                           [run](const Files& in, const std::string& out, testsupport::ReportPoint* point,
                                 std::string*) {
                               if (point == nullptr)
                                   return run(in, out, nullptr);
                               PointMeter meter(*point);
                               return run(in, out, &meter);
                           },
                           false,
                           {}});
    }
    return writers;
}

}  // namespace

namespace testsupport {

INSTANTIATE_TEST_SUITE_P(EveryWriter, WriterFaults, ::testing::ValuesIn(FaultWriters()),
                         [](const ::testing::TestParamInfo<FaultWriter>& info) { return std::string(info.param.name); });

}  // namespace testsupport
