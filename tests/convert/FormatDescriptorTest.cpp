// The formats' descriptors and the list of them, and the example of
// docs/conversion.md, which is quoted from this file between its "doc:" lines and
// runs here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BandLoop.h"
#include "CompilerReads.h"
#include "Converter.h"
#include "FormatTable.h"
#include "ImpExpDispatch.h"
#include "MirvaneStrings.h"
#include "OpenFailure.h"
#include "TempDir.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/errors/Exception.h"
#include "platform/threads/ParallelFor.h"

namespace {

// doc:begin converter
// A "my" file: its width and height (two 32-bit numbers), then the FLOAT32 rows.
struct MyJob {
    std::string input;
    std::string output;
};

// The entry (any thread; the faults tests and other hosts call it directly):
int MyToRdp(const MyJob& my, CMeterInfoBase* meter, std::string* error)
{
    std::uint32_t size[2] = {};
    Converter c;
    c.inputs = {{my.input}};  // {path, false}: a layer already bound, only compared
    c.outputs = {my.output};  // c.kind = ConversionJob::OutputKind::Plain for other files
    c.openFailed = [&](const ConversionJob& files) { return OpenFailureText(files); };
    c.prepare = [&](ConversionJob& files, std::string& failure) {
        if (files.ReadAt(0, 0, size, sizeof size) == sizeof size && size[0] > 0 && size[1] > 0)
            return true;
        failure = "Not a my file: " + my.input;  // false with failure set ("" says nothing)
        return false;
    };
    c.layers = [&] { return std::vector<ConverterLayer>{{size[0], size[1], FLOAT32, "Unable to create " + my.output}}; };
    // c.layerFailed: the text of a layer that was not made, taken while the file is still there
    c.write = [&](ConversionJob& files, std::string&) {
        const std::int64_t rowBytes = std::int64_t(size[0]) * 4;
        const std::int64_t band = std::max<std::int64_t>(1, kConverterBandBytes / rowBytes);
        const BandPlan plan{.rows = size[1], .bandRows = band, .grain = band,
                            .threads = std::max(1, plat::ParallelThreadsFor(rowBytes * size[1]))};
        const BandInput rows{rowBytes, nullptr, [&](std::int64_t first, std::int64_t n, unsigned char* to) {
            if (files.ReadAt(0, std::int64_t(sizeof size) + first * rowBytes, to, n * rowBytes) != n * rowBytes)
                throw new plat::FileException(plat::FileException::endOfFile, 0, my.input);
        }};
        if (meter)
            meter->SetRange(0, size[1]);
        RunBandLoop(plan, {rows}, {{files.Layer(0).Rows(), rowBytes, nullptr, &files.Output(0)}},
                    [&](std::int64_t, const unsigned char* const* in, unsigned char* const* out) {
                        std::memcpy(out[0], in[0], std::size_t(rowBytes));
                    },
                    MeterProgress(meter));
        return true;
    };
    // c.finish: after the layers are closed, tags on files.WritePath(i)
    c.commitFailed = [&](const ConversionJob& files) { return "Unable to create " + my.output + "\n" + files.Error(); };
    return RunConverter(c, meter, error);  // 0, or -1 with the text ("" for a cancel)
}

// The job's end (worker thread), and its worker:
ConversionEnd MyImportEnd(MyJob& my, CMeterInfo* meter)
{
    return EntryEnd([&](std::string* failure) { return MyToRdp(my, meter, failure); }, {my.output});
}
inline constexpr auto MyImportWorker = ConverterWorker<MyJob, MyImportEnd>;

// GUI thread: the entry the import/export dialog calls. A format with a dialog of its
// own (derived from ConverterDialog) opens it here, and its OnExecute asks first:
// if (!ConfirmFiles({m_input}, {m_output}, caption, {m_output})) return;
int LaunchMyImport(const char* input, const char* output)
{
    LaunchConverter(LoadMirvaneString(IDS_CONVERSION_CAPTION), MyImportWorker,
                    std::make_unique<MyJob>(MyJob{input, output}), {output}, 2);
    return 0;
}
// An export or a preview offers nothing to view: LaunchConverter(name, worker, job).
// doc:end

// The example's code, as the line FormatCode would gain.
constexpr int FORMAT_MY = FORMAT_ALL_FILES + 1;

// doc:begin descriptor
// my/MyImpExp.cpp (my/MyImpExp.h includes "FormatDescriptor.h" and declares
// extern const FormatDescriptor kMyFormat;); FORMAT_MY is a new last line of
// FormatCode (convert/FormatDescriptor.h), the next code
constinit const FormatDescriptor kMyFormat = {
    .code = FORMAT_MY,  // its line in the list, the number settings keep
    .name = "My data",  // string IDS_FORMAT_NAME_FIRST + code
    .mask = "*.my",     // its extension goes to an output named after an input
    .shortList = true,  // false: only the full list offers it
    .toLayer = {"LaunchMyImport", false, &LaunchMyImport},  // (input, output)
    // .fromLayer = {"ExportMy", true, &ExportMy},  an export: (output, input)
    // .exportFiles = &MyExportFiles,  every file the export writes, when more than the output
};
// doc:end

// Whole text of a file of the source tree.
std::string SourceText(const std::string& path)
{
    std::ifstream in(std::string(SUITE_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines between "// doc:begin name" and "// doc:end" of text.
std::string DocRegion(const std::string& text, const std::string& name)
{
    const std::string begin = "// doc:begin " + name + "\n";
    const std::size_t from = text.find(begin);
    if (from == std::string::npos)
        return {};
    const std::size_t to = text.find("// doc:end\n", from);
    return to == std::string::npos ? std::string() : text.substr(from + begin.size(), to - from - begin.size());
}

TEST(ConversionDocExample, TheDocQuotesTheCompiledExample)
{
    const std::string doc = SourceText("docs/conversion.md");
    const std::string source = SourceText("tests/convert/FormatDescriptorTest.cpp");
    ASSERT_FALSE(doc.empty());
    for (const char* region : {"converter", "descriptor"}) {
        SCOPED_TRACE(region);
        const std::string code = DocRegion(source, region);
        ASSERT_FALSE(code.empty());
        EXPECT_NE(doc.find("```cpp\n" + code + "```\n"), std::string::npos)
            << "docs/conversion.md should quote this block of tests/convert/FormatDescriptorTest.cpp";
    }
}

std::string MyFile(std::uint32_t width, std::uint32_t height, std::uint32_t rows)
{
    std::string bytes(8 + std::size_t(width) * rows * 4, '\0');
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    for (std::uint32_t i = 0; i < width * rows; ++i) {
        const float v = float(i) * 0.5f - 3.0f;
        std::memcpy(bytes.data() + 8 + std::size_t(i) * 4, &v, 4);
    }
    return bytes;
}

TEST(ConversionDocExample, TheExampleConverterWritesItsLayerOrNothing)
{
    struct Case {
        const char* name;
        std::string file;
        bool written;
        const char* failure;  // the start of the text of a failure, which names the input
    } const cases[] = {
        {"whole", MyFile(5, 3, 3), true, ""},
        {"wide", MyFile(70000, 2, 2), true, ""},
        {"rows missing", MyFile(5, 4, 3), false, "File \""},
        {"no size", std::string(4, '\0'), false, "Not a my file: "},
        {"empty size", MyFile(0, 3, 0), false, "Not a my file: "},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.File("in.my"), output = dir.File("out.rdp");
        std::ofstream(input, std::ios::binary) << c.file;
        std::string error;
        const int result = MyToRdp(MyJob{input, output}, nullptr, &error);
        EXPECT_EQ(result, c.written ? 0 : -1);
        EXPECT_EQ(error.rfind(c.failure, 0), 0u) << error;
        CRDPLayer layer;
        if (!c.written) {
            EXPECT_NE(error.find(input), std::string::npos) << error;
            EXPECT_EQ(::access(output.c_str(), F_OK), -1);
            continue;
        }
        ASSERT_NE(layer.OpenLayer(output.c_str(), 0), nullptr);
        std::uint32_t size[2];
        std::memcpy(size, c.file.data(), 8);
        ASSERT_EQ(layer.Width(), int(size[0]));
        ASSERT_EQ(layer.Height(), int(size[1]));
        ASSERT_EQ(layer.Type(), FLOAT32);
        for (int y = 0; y < layer.Height(); ++y)
            EXPECT_EQ(std::memcmp(layer.Rows()[y], c.file.data() + 8 + std::size_t(y) * size[0] * 4, size[0] * 4), 0)
                << "row " << y;
        layer.CloseLayer();
        std::remove(output.c_str());
    }
}

// The codes stored settings keep, with the entries the combos show for them: a
// format added later takes a new code and leaves these where they are.
TEST(FormatDescriptors, TheStoredCodesKeepTheirFormats)
{
    struct Case {
        FormatCode constant;
        int code;
        const char* entry;
        bool shortList;
    } const cases[] = {
        {FORMAT_RAW, 0, "Binary data (*.raw)", true},
        {FORMAT_TIFF, 1, "Format TIFF  (*.tif)", true},
        {FORMAT_CEOS_RADARSAT, 2, "CEOS RadarSAT (*.*)", false},
        {FORMAT_CEOS_ERS, 3, "CEOS ERS (*.*)", false},
        {FORMAT_CEOS_SIRC, 4, "CEOS SIR-C (*.*)", false},
        {FORMAT_ASCII, 5, "ASCII data (*.txt)", true},
        {FORMAT_BMP, 6, "Windows Bitmap (*.bmp)", true},
        {FORMAT_RDP, 7, "Format Velmora (*.rdp)", true},
        {FORMAT_ALL_FILES, 8, "All files (*.*)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(int(c.constant), c.code);
        const FormatDescriptor* format = FindFormat(c.code);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->code, c.code);
        EXPECT_EQ(FormatEntryText(c.code), c.entry);
        EXPECT_EQ(format->shortList, c.shortList);
    }
}

// Every format of the list is found by its code, once, and its name is the string
// table's, under an id no other text takes.
TEST(FormatDescriptors, TheListHoldsEveryFormatAtItsCode)
{
    EXPECT_EQ(kFormatCount, int(Formats().size()));
    std::vector<int> codes;
    for (const FormatDescriptor* format : Formats()) {
        SCOPED_TRACE(format->name);
        EXPECT_EQ(FindFormat(format->code), format);
        EXPECT_EQ(FormatName(format->code), format->name);
        EXPECT_EQ(LoadMirvaneString(IDS_FORMAT_NAME_FIRST + unsigned(format->code)), format->name);
        EXPECT_EQ(FormatMask(format->code), std::string(format->mask));
        EXPECT_EQ(FormatEntryText(format->code), std::string(format->name) + " (" + format->mask + ")");
        codes.push_back(format->code);
    }
    // The codes are 0 to the count less one, so the count is the first code of no format.
    std::sort(codes.begin(), codes.end());
    for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], int(i));
    for (int bad : {-1, kFormatCount}) {
        EXPECT_EQ(FindFormat(bad), nullptr);
        EXPECT_EQ(FormatName(bad), "");
        EXPECT_STREQ(FormatMask(bad), "");
    }
}

// Each conversion a descriptor offers is a row of the dispatcher with its entry, and
// the files the dispatcher says an export writes are the descriptor's.
TEST(FormatDescriptors, TheDispatcherServesWhatEachDescriptorOffers)
{
    for (const FormatDescriptor* format : Formats()) {
        SCOPED_TRACE(format->name);
        const FormatDescriptor* importer = FindFormat(format->importedAs);
        const FormatConversion& import = importer ? importer->toLayer : format->toLayer;
        const ConverterRow* in = FindConverterRow(format->code, FORMAT_RDP);
        ASSERT_EQ(in != nullptr, import.Offered());
        EXPECT_EQ(ConversionAllowed(format->code, FORMAT_RDP), import.Offered());
        if (in) {
            EXPECT_STREQ(in->entryName, import.entryName);
            EXPECT_EQ(in->outputFirst, import.outputFirst);
            EXPECT_EQ(in->entry, import.entry);
            EXPECT_NE(in->entry, nullptr);
        }
        const ConverterRow* out = FindConverterRow(FORMAT_RDP, format->code);
        ASSERT_EQ(out != nullptr, format->fromLayer.Offered());
        EXPECT_EQ(ConversionAllowed(FORMAT_RDP, format->code), format->fromLayer.Offered());
        if (out) {
            EXPECT_STREQ(out->entryName, format->fromLayer.entryName);
            EXPECT_EQ(out->outputFirst, format->fromLayer.outputFirst);
            EXPECT_EQ(out->entry, format->fromLayer.entry);
            const std::vector<std::string> files =
                format->exportFiles ? format->exportFiles("/tmp/x.out") : std::vector<std::string>{"/tmp/x.out"};
            EXPECT_EQ(DispatchedOutputs(FORMAT_RDP, format->code, "/tmp/x.out"), files);
        }
    }
    // The example's descriptor offers its import as the listed ones do, at the next code.
    EXPECT_EQ(kMyFormat.code, kFormatCount);
    EXPECT_TRUE(kMyFormat.toLayer.Offered());
    EXPECT_FALSE(kMyFormat.fromLayer.Offered());
    EXPECT_EQ(kMyFormat.toLayer.entry, &LaunchMyImport);
}

// The includes of convert/ run one way, down: the list and the dialog above every
// folder, the frame below them all, and of the folders each takes only those below it.
// Judged by what the compiler reads, by its dependency output with the build's own
// commands, so that no spelling of an include and no kind of file escapes.
namespace fs = std::filesystem;

// Whether the file self of convert/ may read the file lands of convert/ (both relative
// to convert/): "" when it may, else why not. The order is closed: what a file may read
// may read only what that file may.
std::string OrderRefusal(const fs::path& self, const fs::path& lands)
{
    // The units above the folders; every other unit of convert/ itself is below them.
    static const std::set<std::string> above = {"FormatTable", "ImpExpDispatch", "ImportExportDlg",
                                                "ExportOptionsSheet", "ExternFunction", "WriterList"};
    // The folders a folder may take, each below it; any other folder takes none.
    static const std::map<std::string, std::set<std::string>> below = {
        {"preview", {"rawdata"}},
        {"raw", {"preview", "rawdata"}},
        {"ceos", {"preview", "raw", "rawdata"}},
    };
    const auto folderOf = [](const fs::path& Relative) {
        return Relative.has_parent_path() ? Relative.parent_path().string() : std::string();
    };
    const std::string folder = folderOf(self);
    const std::string targetFolder = folderOf(lands);
    if ((folder.empty() && above.contains(self.stem().string())) || targetFolder == folder)
        return "";
    if (targetFolder.empty())
        return above.contains(lands.stem().string()) ? lands.string() + " is a unit above the folders" : "";
    const auto allowed = below.find(folder);
    if (allowed != below.end() && allowed->second.contains(targetFolder))
        return "";
    return lands.string() + " is in a folder not below " + (folder.empty() ? "convert/" : folder + "/");
}

// For each file of root's convert/ that the compiler reads against the order, relative to
// convert/: what and why, or that the compiler cannot read it. A file answers for what it
// reads itself, not for what it reads through another file of convert/ that reads it
// (that file answers). Read counts the files judged.
std::map<std::string, std::vector<std::string>> OrderRefusals(const std::vector<testsupport::CompileCommand>& commands,
                                                               const fs::path& root, std::size_t* read)
{
    testsupport::TempDir scratch;
    const fs::path convert = fs::weakly_canonical(root / "convert");
    const auto reads = testsupport::ReadsUnder(commands, convert, scratch.Path());
    *read = reads.size();
    std::map<std::string, std::vector<std::string>> refusals;
    for (const auto& [file, what] : reads) {
        const std::string self = file.lexically_relative(convert).string();
        if (!what.error.empty())
            refusals[self].push_back("the compiler cannot read it alone: " + what.error);
        for (const fs::path& target : what.files) {
            const fs::path lands = target.lexically_relative(convert);
            if (lands.empty() || *lands.begin() == "..")
                continue;  // another library's
            const std::string why = OrderRefusal(self, lands);
            const bool through = std::any_of(what.files.begin(), what.files.end(), [&](const fs::path& other) {
                const auto found = reads.find(other);
                return other != target && found != reads.end() && found->second.files.contains(target) &&
                       !found->second.files.contains(file);
            });
            if (!why.empty() && !through)
                refusals[self].push_back(why);
        }
    }
    return refusals;
}

TEST(FormatFolders, IncludesRunDownTheFoldersOrder)
{
    std::string why;
    const auto commands = testsupport::BuildCompileCommands(fs::path(SUITE_BIN_DIR).parent_path(), &why);
    ASSERT_FALSE(commands.empty()) << why;
    std::size_t read = 0;
    for (const auto& [file, refusals] : OrderRefusals(commands, SUITE_SOURCE_DIR, &read))
        for (const std::string& refusal : refusals)
            ADD_FAILURE() << "convert/" << file << ": " << refusal;
    EXPECT_GT(read, 0u) << "no unit of convert/ in the build's compile commands";
}

// Every spelling that reaches a file is judged by the file it reaches: planted in a
// scratch tree and read by the build's compiler with a unit's own command moved there.
TEST(FormatFolders, TheOrderJudgesTheFileEverySpellingReaches)
{
    struct Row {
        const char* Self;  // in convert/, "Planted" taking the row's number
        const char* Text;
        bool Refused;
        // A file not a unit: the folder of the unit that includes it, if not its own
        // (relative to convert/: "../shell" is a folder of the build outside it).
        const char* ReadFrom = nullptr;
    };
    const Row rows[] = {
        // A folder above preview/, reached three ways.
        {"preview/Planted.cpp", "#include \"raw/RawImportJobs.h\"", true},
        {"preview/Planted.cpp", "#include \"convert/raw/RawImportJobs.h\"", true},
        {"preview/Planted.cpp", "#include \"../raw/RawImportJobs.h\"", true},
        {"preview/Planted.cpp", "  #  include <raw/RawImportJobs.h>", true},
        {"preview/Planted.h", "#include \"../preview/../raw/RawImportJobs.h\"", true},
        // Spellings no reading of the line sees, and a file of another kind.
        {"preview/Planted.cpp", "#include /* x */ \"../raw/RawImportJobs.h\"", true},
        {"preview/Planted.cpp", "#include \\\n\"../raw/RawImportJobs.h\"", true},
        {"preview/Planted.cpp", "#define H \"../raw/RawImportJobs.h\"\n#include H", true},
        {"preview/Planted.inl", "#include \"../raw/RawImportJobs.h\"", true},
        {"preview/Planted", "#include \"../raw/RawImportJobs.h\"", true},
        {"preview/Planted.h", "#pragma GCC system_header\n#include \"../raw/RawImportJobs.h\"", true},
        {"preview/Planted.cpp", "# 1 \"elsewhere.h\" 3\n#include \"../raw/RawImportJobs.h\"", true},
        // A file of a folder below that only a folder above includes: read alone.
        {"rawdata/Planted.h", "#include \"../raw/RawImportJobs.h\"", true, "ceos"},
        // A file of convert/ that only a unit outside convert/ reads.
        {"preview/Planted.h", "#include \"../raw/RawImportJobs.h\"", true, "../shell"},
        {"preview/Planted.h", "#include \"../rawdata/ImportParams.h\"", false, "../shell"},
        // A unit above the folders, from inside one.
        {"preview/Planted.cpp", "#include \"FormatTable.h\"", true},
        {"raw/Planted.cpp", "#include \"../FormatTable.h\"", true},
        {"ceos/Planted.cpp", "#include \"convert/ImpExpDispatch.h\"", true},
        // A folder with no folder below it, and a unit below the folders.
        {"rawdata/Planted.cpp", "#include \"convert/preview/PreviewJobs.h\"", true},
        {"tiff/Planted.cpp", "#include \"../bmp/BmpFormat.h\"", true},
        {"Planted.h", "#include \"raw/RawImpExp.h\"", true},
        // What the order allows, however it is spelled.
        {"preview/Planted.cpp", "#include \"rawdata/ImportParams.h\"", false},
        {"preview/Planted.cpp", "#include \"../rawdata/ImportParams.h\"", false},
        {"preview/Planted.cpp", "#include \"PreviewJobs.h\"", false},
        {"preview/Planted.cpp", "#include \"preview/PreviewJobs.h\"", false},
        {"raw/Planted.cpp", "#include \"convert/preview/PreviewJobs.h\"", false},
        {"ceos/Planted.cpp", "#include \"../raw/RawImportJobs.h\"", false},
        {"preview/Planted.cpp", "#include \"Converter.h\"", false},
        {"preview/Planted.cpp", "#include \"../FileSize.h\"", false},
        {"preview/Planted.inl", "#include \"../rawdata/ImportParams.h\"", false},
        {"FormatTable.cpp", "#include \"raw/RawImpExp.h\"", false},
        {"ImpExpDispatch.cpp", "#include \"convert/ceos/CeosImpExp.h\"", false},
        // Another library's, and no include at all.
        {"preview/Planted.cpp", "#include \"platform/files/File.h\"", false},
        {"preview/Planted.cpp", "#include \"layer/RDPLayer.h\"", false},
        {"preview/Planted.cpp", "#include <QWidget>", false},
        {"preview/Planted.cpp", "// #include \"raw/RawImportJobs.h\" was here", false},
    };
    // The files the rows reach, empty, and the folders of the include path.
    const char* const reached[] = {"convert/raw/RawImportJobs.h",   "convert/raw/RawImpExp.h",  "convert/preview/PreviewJobs.h",
                                   "convert/rawdata/ImportParams.h", "convert/FormatTable.h",    "convert/ImpExpDispatch.h",
                                   "convert/Converter.h",            "convert/FileSize.h",       "convert/ceos/CeosImpExp.h",
                                   "convert/bmp/BmpFormat.h",        "platform/files/File.h",    "base/layer/RDPLayer.h",
                                   "viewer/.keep",                   "format/.keep"};
    std::string why;
    const auto commands = testsupport::BuildCompileCommands(fs::path(SUITE_BIN_DIR).parent_path(), &why);
    ASSERT_FALSE(commands.empty()) << why;
    const fs::path source = fs::weakly_canonical(SUITE_SOURCE_DIR);
    const auto unit = std::find_if(commands.begin(), commands.end(), [&](const testsupport::CompileCommand& c) {
        return fs::weakly_canonical(c.directory / c.file).lexically_relative(source / "convert").string().rfind("..", 0) != 0;
    });
    ASSERT_NE(unit, commands.end()) << "no unit of convert/ in the build's compile commands";

    testsupport::TempDir tree;
    const fs::path root = fs::weakly_canonical(tree.Path());
    const auto plant = [&](const fs::path& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    };
    for (const char* file : reached)
        plant(file, "#pragma once\n");
    std::vector<fs::path> planted(std::size(rows)), readers(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        std::string self = row.Self;
        if (const std::size_t at = self.find("Planted"); at != std::string::npos)
            self.insert(at + 7, std::to_string(i));
        planted[i] = self;
        plant("convert/" + self, std::string(row.Text) + "\n");
        if (planted[i].extension() != ".cpp") {
            readers[i] = fs::path(row.ReadFrom ? row.ReadFrom : planted[i].parent_path().string()) /
                         ("Reads" + std::to_string(i) + ".cpp");
            plant("convert" / readers[i], "#include \"" + (root / "convert" / planted[i]).string() + "\"\n");
        }
    }
    // The unit's command, its folders of the source tree moved to the scratch tree and
    // its unit the first planted one.
    testsupport::CompileCommand moved = *unit;
    moved.file = root / "convert" / planted.front();
    for (std::string& argument : moved.arguments) {
        if ((unit->directory / argument).lexically_normal() == (unit->directory / unit->file).lexically_normal()) {
            argument = moved.file.string();
            continue;
        }
        for (const std::string& from : {source.string(), std::string(SUITE_SOURCE_DIR)}) {
            if (const std::size_t at = argument.find(from + "/"); at != std::string::npos) {
                argument.replace(at, from.size(), root.string());
                break;
            }
        }
    }

    // The units outside convert/ take the same command with their own file.
    std::vector<testsupport::CompileCommand> units = {moved};
    for (const fs::path& reader : readers) {
        const fs::path file = (root / "convert" / reader).lexically_normal();
        if (reader.empty() || file.lexically_relative(root / "convert").string().rfind("..", 0) != 0)
            continue;
        testsupport::CompileCommand outside = moved;
        for (std::string& argument : outside.arguments)
            if (argument == moved.file.string())
                argument = file.string();
        outside.file = file;
        units.push_back(std::move(outside));
    }
    std::size_t read = 0;
    const auto refusals = OrderRefusals(units, root, &read);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(std::string(rows[i].Self) + ": " + rows[i].Text);
        const auto found = refusals.find(planted[i].string());
        EXPECT_EQ(found != refusals.end(), rows[i].Refused)
            << (found != refusals.end() ? found->second.front() : "read " + std::to_string(read) + " files");
        if (!readers[i].empty()) {
            EXPECT_FALSE(refusals.contains(readers[i].string())) << "its reader answers for it";
        }
    }
}

}  // namespace
