// Every writer of the suite that has a source file, run through the faults a user's
// machine deals out: a kill at the first report and at a random one, a cancel at
// every report (the last included), the output naming an input (by its path, as
// "./name", through a symbolic link and a hard link), a write-protected target, a
// read-only folder and file system, and a disk that fills around the output's size.
// After each, every file the writer replaces is either the old one byte for byte or
// the whole new one, all of them alike, and what the writer reported is what is on
// disk; the inputs never change.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeMeter.h"
#include "ReadOnlyFolder.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "ascii/AsciiJobs.h"
#include "ascii/AsciiText.h"
#include "bmp/BmpImport.h"
#include "ceos/CeosImport.h"
#include "complex/ComplexOps.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/threads/ParallelFor.h"
#include "raw/ImportParams.h"
#include "raw/RawExport.h"
#include "tiff/TIFFReader.h"
#include "tiff/TiffExport.h"
#include "tiff/TiffImport.h"
#include "typechange/TypeChange.h"
#include "view/RenderSource.h"
#include "view/SegmentSave.h"
#include "window/BitmapExport.h"

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::string>;

constexpr int kW = 24, kH = 12;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Put(std::string& b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = char(v >> (8 * i));
}

std::string Pattern(std::size_t n, int seed)
{
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        b[i] = char((i * 7 + std::size_t(seed) * 31 + i / 5) & 0xff);
    return b;
}

// A layer of kW x kH samples of type.
std::string MakeLayer(const std::string& path, int type, int seed)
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
    // A user tag that travels with the copies (its length, the copy flag, its text).
    struct {
        std::int32_t length = 24, flag = 1;
        char text[16] = "travels along";
    } tag;
    EXPECT_EQ(SetTag(path.c_str(), 300, int(sizeof tag), &tag), 1);
    return path;
}

// An uncompressed 8-bit grey TIFF in one strip, little-endian.
std::string MakeTiff(const std::string& path)
{
    const std::uint32_t pixels = kW * kH, entries = 8, ifd = 8 + pixels;
    std::string b(ifd + 2 + entries * 12 + 4, '\0');
    b[0] = b[1] = 'I';
    Put(b, 2, 42, 2);
    Put(b, 4, ifd, 4);
    b.replace(8, pixels, Pattern(pixels, 3));
    Put(b, ifd, entries, 2);
    const std::uint32_t tags[entries][3] = {{256, 3, kW}, {257, 3, kH},    {258, 3, 8},      {259, 3, 1},
                                            {262, 3, 1},  {273, 4, 8},     {278, 3, kH},     {279, 4, pixels}};
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        Put(b, at, tags[i][0], 2);
        Put(b, at + 2, tags[i][1], 2);
        Put(b, at + 4, 1, 4);
        Put(b, at + 8, tags[i][2], tags[i][1] == 3 ? 2 : 4);
    }
    WriteAll(path, b);
    return path;
}

// A bottom-up bitmap of bits 8 (grey table) or 24.
std::string MakeBmp(const std::string& path, int bits)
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
    WriteAll(path, b);
    return path;
}

ImportParams RawParams(const std::string& data, int type, int components)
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

// A writer of the suite as the faults drive it.
struct Writer {
    const char* name;
    // Makes the inputs in the folder; the files that are compared with the outputs.
    std::function<Files(const std::string& folder)> make;
    // Every file it writes for output, output first.
    std::function<Files(const std::string& output)> outputs;
    // Runs it; whether it reported its files written.
    std::function<bool(const Files& inputs, const std::string& output, CMeterInfoBase* meter)> run;
};

void PrintTo(const Writer& writer, std::ostream* out)
{
    *out << writer.name;
}

Files One(const std::string& output)
{
    return {output};
}

const Writer kWriters[] = {
    {"RawImport", [](const std::string& d) { WriteAll(d + "/in.raw", Pattern(kW * kH * 2, 1)); return Files{d + "/in.raw"}; },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         return RawParams(in[0], UINT16, 1).ReadToRdp(out, meter) == 1;
     }},
    {"CeosImport",
     [](const std::string& d) {
         WriteAll(d + "/scene.dat", Pattern(kW * kH * 4, 2));
         WriteAll(d + "/scene.ldr", Pattern(720, 9));
         return Files{d + "/scene.dat", d + "/scene.ldr"};
     },
     One,
     [](const Files& in, const std::string& out, CMeterInfoBase* meter) {
         ImportParams p = RawParams(in[0], UINT16, 2);
         p.leaderFlag = 1;
         p.leaderFile = in[1];
         return CeosImportToRdp(p, out, meter).result == 1;
     }},
    {"SirCImport", [](const std::string& d) { WriteAll(d + "/sirc.dat", Pattern(kW * kH * 4, 4)); return Files{d + "/sirc.dat"}; },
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
     [](const std::string& d) {
         std::string text;
         for (int y = 0; y < kH; ++y)
             for (int x = 0; x < kW; ++x)
                 text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x * y % 17) + ".5\n";
         WriteAll(d + "/points.txt", text);
         return Files{d + "/points.txt"};
     },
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

// A meter whose process is killed at its n-th report.
class KillingMeter final : public CMeterInfoBase {
public:
    explicit KillingMeter(int n) : m_n(n) {}
    void SetCaption(const char*) override {}
    void SetText(const char*) override {}
    void SetPos(double) override
    {
        if (++m_reports >= m_n)
            ::raise(SIGKILL);
    }
    void SetRange(double, double) override {}
    void GetRange(double* lo, double* hi) override { *lo = 0, *hi = 1; }
    void GetPos(double* pos) override { *pos = 0; }
    void SetStep(double) override {}
    void StepIt() override { SetPos(0); }
    std::string GetCaption() override { return {}; }
    std::string GetText() override { return {}; }

private:
    int m_n;
    int m_reports = 0;
};

// Exit codes of a child that ran a writer.
constexpr int kReportedWritten = 10, kReportedNot = 11;

class WriterFaults : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override
    {
        const Writer& w = GetParam();
        m_inputs = w.make(m_dir.Path());
        for (const std::string& in : m_inputs)
            m_inputBytes.push_back(ReadAll(in));
        m_output = m_dir.File("out");
        m_outputs = w.outputs(m_output);
        // The whole new files, and the reports of a clean run.
        testsupport::FakeMeter clean;
        ASSERT_TRUE(w.run(m_inputs, m_output, &clean)) << "a clean run";
        ASSERT_GE(clean.Reports(), 1) << "a writer that never reports cannot be cancelled";
        m_reports = clean.Reports();
        for (const std::string& out : m_outputs) {
            ASSERT_TRUE(fs::exists(out)) << out;
            m_newBytes.push_back(ReadAll(out));
        }
        m_clean = Listing();
    }

    // Every output as an old file of its own.
    void PutOld()
    {
        for (std::size_t i = 0; i < m_outputs.size(); ++i) {
            ::chmod(m_outputs[i].c_str(), 0644);
            WriteAll(m_outputs[i], "old file " + std::to_string(i) + "\n");
        }
    }

    // The outputs are all old or all whole new, as reported (none: killed), the
    // inputs unchanged, and no temporary is left (unless a killed writer left it).
    void Check(std::optional<bool> reported, bool temporariesAllowed = false)
    {
        int olds = 0, news = 0;
        for (std::size_t i = 0; i < m_outputs.size(); ++i) {
            const std::string bytes = ReadAll(m_outputs[i]);
            const bool isOld = bytes == "old file " + std::to_string(i) + "\n";
            const bool isNew = bytes == m_newBytes[i];
            EXPECT_TRUE(isOld || isNew) << m_outputs[i] << " is neither the old file nor the whole new one ("
                                        << bytes.size() << " bytes)";
            olds += isOld;
            news += isNew;
        }
        EXPECT_TRUE(olds == int(m_outputs.size()) || news == int(m_outputs.size()))
            << olds << " old and " << news << " new of " << m_outputs.size() << " outputs";
        if (reported)
            EXPECT_EQ(*reported, news == int(m_outputs.size())) << "the reported outcome is not the one on disk";
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            EXPECT_EQ(ReadAll(m_inputs[i]), m_inputBytes[i]) << m_inputs[i];
        if (!temporariesAllowed)
            EXPECT_EQ(Listing(), m_clean);
    }

    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the writer in a child (a kill or a file size limit stays there); the exit
    // code says what it reported.
    int RunChild(const std::function<void()>& before, CMeterInfoBase* meter)
    {
        return testsupport::RunInChild(
            [&] {
                plat::SetParallelThreadLimit(1);
                before();
                return GetParam().run(m_inputs, m_output, meter) ? kReportedWritten : kReportedNot;
            },
            60);
    }

    ScopedEnvFolder m_state{"XDG_STATE_HOME"};
    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    plat::ScopedMessageBoxAnswerer m_boxes{plat::IDOK};
    testsupport::TempDir m_dir;
    Files m_inputs;
    std::vector<std::string> m_inputBytes;
    std::string m_output;
    Files m_outputs;
    std::vector<std::string> m_newBytes;
    std::vector<std::string> m_clean;
    int m_reports = 0;
};

TEST_P(WriterFaults, ACancelAtEveryReportKeepsTheOldFilesOrReportsTheNewOnes)
{
    for (int at = 1; at <= m_reports; ++at) {
        SCOPED_TRACE("cancel at report " + std::to_string(at) + " of " + std::to_string(m_reports));
        PutOld();
        testsupport::FakeMeter meter;
        meter.failAt = at;
        Check(GetParam().run(m_inputs, m_output, &meter));
    }
}

TEST_P(WriterFaults, AKillAtTheFirstOrARandomReportKeepsTheOldFilesOrTheWholeNewOnes)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (const int at : {1, std::uniform_int_distribution<int>(1, m_reports)(rng)}) {
        SCOPED_TRACE("kill at report " + std::to_string(at) + " of " + std::to_string(m_reports) + ", seed " +
                     std::to_string(seed));
        PutOld();
        KillingMeter meter(at);
        const int status = RunChild([] {}, &meter);
        // With one thread a writer may report less often than the clean run did.
        if (WIFEXITED(status))
            EXPECT_EQ(WEXITSTATUS(status), kReportedWritten) << "a run that was not killed";
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        Check(WIFEXITED(status) ? std::optional<bool>(true) : std::nullopt, true);
        // The next run replaces the files and takes the killed one's temporaries along.
        ASSERT_TRUE(GetParam().run(m_inputs, m_output, nullptr));
        Check(true);
    }
}

TEST_P(WriterFaults, AnOutputThatIsAnInputIsRefusedByAnyName)
{
    struct InFolder {
        explicit InFolder(const std::string& folder) : back(fs::current_path()) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(back); }
        fs::path back;
    } inFolder(m_dir.Path());
    for (const std::string& input : m_inputs) {
        const std::string name = fs::path(input).filename().string();
        const std::string symbolic = m_dir.File("symbolic-" + name), hard = m_dir.File("hard-" + name);
        ASSERT_EQ(::symlink(input.c_str(), symbolic.c_str()), 0);
        ASSERT_EQ(::link(input.c_str(), hard.c_str()), 0);
        std::vector<std::string> expected = m_clean;
        for (const std::string& link : {symbolic, hard})
            expected.push_back(fs::path(link).filename().string());
        std::sort(expected.begin(), expected.end());
        for (const std::string& spelling : {input, "./" + name, symbolic, hard}) {
            SCOPED_TRACE(spelling);
            PutOld();
            const std::size_t boxes = m_boxes.Calls().size();
            EXPECT_FALSE(GetParam().run(m_inputs, spelling, nullptr)) << "an output over its own input";
            for (std::size_t i = 0; i < m_inputs.size(); ++i)
                EXPECT_EQ(ReadAll(m_inputs[i]), m_inputBytes[i]) << m_inputs[i];
            EXPECT_EQ(Listing(), expected) << "nothing made beside the files";
            // A writer that tells its user in a box names the file.
            for (std::size_t b = boxes; b < m_boxes.Calls().size(); ++b)
                EXPECT_NE(m_boxes.Calls()[b].text.find(spelling), std::string::npos) << m_boxes.Calls()[b].text;
        }
        fs::remove(symbolic);
        fs::remove(hard);
    }
}

TEST_P(WriterFaults, AWriteProtectedTargetOrReadOnlyFolderKeepsTheOldFiles)
{
    {
        SCOPED_TRACE("the last output write-protected");
        PutOld();
        ASSERT_EQ(::chmod(m_outputs.back().c_str(), 0444), 0);
        EXPECT_FALSE(GetParam().run(m_inputs, m_output, nullptr));
        ::chmod(m_outputs.back().c_str(), 0644);
        Check(false);
    }
    {
        // The superuser writes into it all the same: then the files are whole.
        SCOPED_TRACE("a folder without write permission");
        PutOld();
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0555), 0);
        const bool reported = GetParam().run(m_inputs, m_output, nullptr);
        ::chmod(m_dir.Path().c_str(), 0755);
        Check(reported);
    }
    {
        SCOPED_TRACE("a read-only file system");
        PutOld();
        const std::optional<std::string> reported = testsupport::OnReadOnlyFolder(m_dir.Path(), [&] {
            plat::SetParallelThreadLimit(1);
            return std::string(GetParam().run(m_inputs, m_output, nullptr) ? "written" : "not written");
        });
        if (!reported)
            GTEST_SKIP() << "the system makes no mount namespace here";
        EXPECT_EQ(*reported, "not written");
        Check(false);
    }
}

TEST_P(WriterFaults, AFullDiskKeepsTheOldFilesOrWritesTheWholeNewOnes)
{
    std::int64_t largest = 0;
    for (const std::string& bytes : m_newBytes)
        largest = std::max<std::int64_t>(largest, std::int64_t(bytes.size()));
    for (const std::int64_t limit : {std::int64_t(0), largest / 2, largest - 1, largest, largest + 1, largest * 4}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes, the largest output " +
                     std::to_string(largest));
        PutOld();
        const int status = RunChild(
            [limit] {
                const rlimit size{rlim_t(limit), rlim_t(limit)};
                ::setrlimit(RLIMIT_FSIZE, &size);
            },
            nullptr);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_TRUE(WEXITSTATUS(status) == kReportedWritten || WEXITSTATUS(status) == kReportedNot) << status;
        Check(WEXITSTATUS(status) == kReportedWritten);
        if (limit < largest)
            EXPECT_EQ(WEXITSTATUS(status), kReportedNot) << "a file larger than the disk takes";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, WriterFaults, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

}  // namespace
