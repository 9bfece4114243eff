/*
 * Checks the format table and its dispatch against the descriptors: the input and output combo
 * lists, their file-dialog filters, derived output names and extensions, the file size text, the
 * converter rows and the order they pass paths in, the checks made before a conversion starts, and
 * the module's start-up. ListOrder, ListedCodes and OfferedOutputs rebuild from the descriptors
 * alone what each list should hold, and the tests compare the built lists with them. The dispatch
 * tests swap a recording entry into a row through SetConverterEntry and put the old entry back,
 * and share g_calls. The ExecuteChecks fixture gives each test a temporary folder that already
 * holds an input and an existing output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FileSize.h"
#include "FormatTable.h"
#include "ImpExpDispatch.h"
#include "MirvaneApp.h"
#include "MirvaneStrings.h"
#include "platform/resources/Splash.h"
#include "platform/resources/StringTable.h"
#include "TempDir.h"
#include "raw/RawExport.h"
#include "raw/RawImportDlg.h"
#include "ScopedEnvFolder.h"
#include "settings/SNRegKey.h"

namespace {

// The formats in the combos' order: by code, those listed last after the rest.
std::vector<const FormatDescriptor*> ListOrder()
{
    // The span is copied because stable_partition reorders in place; being stable, it keeps code
    // order inside each group, so with codes 0, 1, 2 and only 1 listed last the order is 0, 2, 1.
    std::vector<const FormatDescriptor*> formats(Formats().begin(), Formats().end());
    std::stable_partition(formats.begin(), formats.end(), [](const FormatDescriptor* f) { return !f->listedLast; });
    return formats;
}

// The codes of the list in its order, those the short list leaves out skipped.
std::vector<int> ListedCodes(bool fullList)
{
    std::vector<int> codes;
    for (const FormatDescriptor* format : ListOrder())
        if (fullList || format->shortList)
            codes.push_back(format->code);
    return codes;
}

// The outputs the descriptors offer for input, in the list's order: the layer file
// for a format that is imported, the exports for the layer file.
std::vector<int> OfferedOutputs(int input)
{
    // Dereferenced unchecked, so callers pass only codes from 0 to kFormatCount - 1, as every test
    // here does.
    const FormatDescriptor& from = *FindFormat(input);
    std::vector<int> codes;
    for (const FormatDescriptor* format : ListOrder()) {
        // The layer file as input is offered every format that has an export; any other input is
        // offered only the layer file, and only when it imports itself or its importedAs names a
        // listed format.
        const bool offered = input == FORMAT_RDP
                                 ? format->fromLayer.Offered()
                                 : format->code == FORMAT_RDP &&
                                       (from.toLayer.Offered() || FindFormat(from.importedAs) != nullptr);
        if (offered)
            codes.push_back(format->code);
    }
    return codes;
}

TEST(FormatTable, InputListsShortAndFull)
{
    // The short list drops the formats whose shortList is false; the full list keeps every format,
    // in the same order.
    const FormatList shortList = BuildInputList(false);
    EXPECT_EQ(shortList.codes, ListedCodes(false));
    const FormatList full = BuildInputList(true);
    EXPECT_EQ(full.codes, ListedCodes(true));
    // "All files" closes both lists, whatever codes later formats take.
    EXPECT_EQ(shortList.codes.back(), FORMAT_ALL_FILES);
    EXPECT_EQ(full.codes.back(), FORMAT_ALL_FILES);
    // The CEOS kinds are in the full list alone.
    for (int code : {FORMAT_CEOS_RADARSAT, FORMAT_CEOS_ERS, FORMAT_CEOS_SIRC}) {
        EXPECT_EQ(shortList.PositionOf(code), -1) << code;
        EXPECT_GE(full.PositionOf(code), 0) << code;
    }

    for (const FormatList* list : {&shortList, &full}) {
        // Each code absent from a list must be one HiddenInShortList reports, and each present one
        // must map back from its position to itself.
        for (int code = 0; code < kFormatCount; ++code) {
            const int pos = list->PositionOf(code);
            if (pos < 0)
                EXPECT_TRUE(HiddenInShortList(code)) << code;
            else
                EXPECT_EQ(list->CodeAt(pos), code);
        }
        // Positions outside the list, on either side, give -1 rather than a code.
        EXPECT_EQ(list->CodeAt(-1), -1);
        EXPECT_EQ(list->CodeAt(int(list->codes.size())), -1);
        EXPECT_EQ(list->PositionOf(kFormatCount), -1);
    }
}

TEST(FormatTable, OutputsPerInput)
{
    // Of the stored formats, the layer file exports to raw, TIFF and ASCII, and every
    // other one imports to it.
    std::vector<int> exports = OfferedOutputs(FORMAT_RDP);
    // Codes past "All files" are dropped so that a format added later with an export leaves this
    // expectation unchanged.
    std::erase_if(exports, [](int code) { return code > FORMAT_ALL_FILES; });
    EXPECT_EQ(exports, (std::vector<int>{FORMAT_RAW, FORMAT_TIFF, FORMAT_ASCII}));
    for (int input = 0; input <= FORMAT_ALL_FILES; ++input)
        if (input != FORMAT_RDP) {
            EXPECT_EQ(OfferedOutputs(input), std::vector<int>{FORMAT_RDP}) << "input " << input;
        }
    for (bool fullList : {false, true}) {
        for (int input = 0; input < kFormatCount; ++input) {
            // Both the short and the full output lists must equal the descriptors' offer, and
            // ConversionAllowed must agree with membership for every pair.
            const FormatList outputs = BuildOutputList(input, fullList);
            EXPECT_EQ(outputs.codes, OfferedOutputs(input)) << "input " << input;
            for (int k = 0; k < kFormatCount; ++k) {
                EXPECT_EQ(ConversionAllowed(input, k), outputs.PositionOf(k) >= 0);
                if (outputs.PositionOf(k) >= 0) {
                    EXPECT_EQ(outputs.CodeAt(outputs.PositionOf(k)), k);
                }
            }
        }
    }
    // The codes just outside the range, -1 and kFormatCount, build an empty list and allow no
    // conversion either way.
    for (int bad : {-1, kFormatCount}) {
        EXPECT_TRUE(BuildOutputList(bad, true).codes.empty());
        EXPECT_EQ(BuildOutputList(bad, true).PositionOf(FORMAT_RDP), -1);
        EXPECT_FALSE(ConversionAllowed(bad, FORMAT_RDP));
        EXPECT_FALSE(ConversionAllowed(FORMAT_RDP, bad));
    }
}

TEST(FormatTable, FilterIndexIsPositionPlusOne)
{
    // A filter is "entry|mask|" for each entry and one closing "|", so a single entry ends in
    // "||".
    EXPECT_EQ(BuildOutputList(FORMAT_TIFF, false).Filter(), "Format Velmora (*.rdp)|*.rdp||");
    const std::string exports = BuildOutputList(FORMAT_RDP, false).Filter();
    for (const char* pair : {"Binary data (*.raw)|*.raw|", "Format TIFF  (*.tif)|*.tif|", "ASCII data (*.txt)|*.txt|"})
        EXPECT_NE(exports.find(pair), std::string::npos) << pair;

    // The n-th pair of the filter (index n, from 1) names the entry at position n - 1.
    for (const FormatList& list : {BuildInputList(false), BuildInputList(true), BuildOutputList(FORMAT_RDP, false)}) {
        const std::string filter = list.Filter();
        // The walk keeps at on the start of each pair: the first '|' ends the entry, the next ends
        // the mask, and at moves past it; after the last pair only the closing "|" may remain.
        size_t at = 0;
        for (size_t pos = 0; pos < list.codes.size(); ++pos) {
            const size_t bar = filter.find('|', at);
            ASSERT_NE(bar, std::string::npos);
            EXPECT_EQ(filter.substr(at, bar - at), FormatEntryText(list.codes[pos]));
            const size_t next = filter.find('|', bar + 1);
            EXPECT_EQ(filter.substr(bar + 1, next - bar - 1), FormatMask(list.codes[pos]));
            at = next + 1;
        }
        EXPECT_EQ(filter.substr(at), "|");
    }
}

TEST(FormatTable, OutputNameTakesTheOutputExtension)
{
    // The extension is the part after the last dot that is not the name's first character, so
    // ".profile" keeps its dot and gains ".rdp", and "scene." loses its empty one.
    struct Case {
        const char* input;
        int output;
        const char* expected;
    } const cases[] = {
        {"scene.raw", FORMAT_RDP, "scene.rdp"},
        {"scene.rdp", FORMAT_TIFF, "scene.tif"},
        {"scene.rdp", FORMAT_ASCII, "scene.txt"},
        {"scene.rdp", FORMAT_RAW, "scene.raw"},
        {"a.b.c.tif", FORMAT_RDP, "a.b.c.rdp"},
        {"scene", FORMAT_RDP, "scene.rdp"},      // no extension: the whole name stays
        {".profile", FORMAT_RDP, ".profile.rdp"},  // never just an extension
        {"scene.", FORMAT_RDP, "scene.rdp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeriveOutputName(c.input, c.output), c.expected) << c.input;
}

TEST(ImpExpTables, WithFormatExtensionReplacesTheFileNamesOwn)
{
    struct Case {
        const char* path;
        int output;
        const char* expected;
    } const cases[] = {
        {"/data/points.raw", FORMAT_ASCII, "/data/points.txt"},
        {"/data/radar.txt", FORMAT_TIFF, "/data/radar.tif"},
        {"/data/radar.tif", FORMAT_RAW, "/data/radar.raw"},
        {"/data/scans.v2/radar", FORMAT_TIFF, "/data/scans.v2/radar.tif"},
        {"/data/radar.tif", FORMAT_RDP, "/data/radar.rdp"},
        {"/data/radar.tif", FORMAT_ALL_FILES, "/data/radar.tif"},
        {"/data/radar.tif", FORMAT_CEOS_ERS, "/data/radar.tif"},
    };
    // The last two cases keep the path because those formats' mask is *.*, which gives no
    // extension to put on.
    for (const Case& c : cases)
        EXPECT_EQ(WithFormatExtension(c.path, c.output), c.expected) << c.path;
}

TEST(FormatFileSize, LargestFittingUnitWithOneDecimal)
{
    struct Case {
        std::uint64_t bytes;
        const char* expected;
    } const cases[] = {
        {0, "0 byte"},
        {1023, "1023 byte"},
        {1024, "1.0 Kb"},
        {1536, "1.5 Kb"},
        {1048575, "1024.0 Kb"},
        {1048576, "1.0 Mb"},
        {1073741824, "1.0 Gb"},
        {3221225472u, "3.0 Gb"},
        {5ull << 30, "5.0 Gb"},       // past 32 bits: no wrap
        {1ull << 40, "1024.0 Gb"},
    };
    // The unit is picked on the bytes before rounding: 1048575 is below 1048576, so it stays in Kb
    // and 1048575 / 1024 = 1023.999 prints as 1024.0 Kb; Gb is the largest unit, so 1 << 40 prints
    // as 1024.0 Gb.
    for (const Case& c : cases)
        EXPECT_EQ(FormatFileSize(c.bytes), c.expected) << c.bytes;
}

// Records every call of a stand-in converter entry.
std::vector<std::pair<std::string, std::string>> g_calls;
// Returns 1 as a started conversion; g_calls is shared by both dispatch tests, which clear it
// before they look at it.
int Record(const char* first, const char* second)
{
    g_calls.push_back({first, second});
    return 1;
}

TEST(ConverterDispatch, EachRowPassesThePathsInItsEntrysOrder)
{
    struct Case {
        int input;
        int output;
        const char* entry;
        bool outputFirst;
    } const rows[] = {
        {7, 0, "ExportRaw", true},
        {7, 1, "ExportTIFF", true},
        {7, 5, "LaunchAsciiExport", true},
        {0, 7, "LaunchRawImport", false},
        {8, 7, "LaunchRawImport", false},  // "All files" goes like "Binary data"
        {1, 7, "LaunchTiffImport", false},
        {2, 7, "LaunchCeosRadarsatImport", false},
        {3, 7, "LaunchCeosErsImport", false},
        {4, 7, "LaunchCeosSirCImport", false},
        {5, 7, "LaunchAsciiImport", true},
        {6, 7, "LaunchBmpImport", false},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.entry);
        const ConverterRow* row = FindConverterRow(c.input, c.output);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->entryName, c.entry);

        // SetConverterEntry returns the entry it replaced; it is restored before the ASSERT below,
        // so a failing row cannot leave Record in the table for later rows or tests.
        const ConverterEntry before = SetConverterEntry(c.input, c.output, &Record);
        g_calls.clear();
        EXPECT_TRUE(DispatchConversion(c.input, c.output, "in.x", "out.y"));
        SetConverterEntry(c.input, c.output, before);
        ASSERT_EQ(g_calls.size(), 1u);
        // A row marked outputFirst takes the output path first; e.g. the ASCII import gets
        // ("out.y", "in.x").
        const std::pair<std::string, std::string> expected =
            c.outputFirst ? std::pair<std::string, std::string>{"out.y", "in.x"}
                          : std::pair<std::string, std::string>{"in.x", "out.y"};
        EXPECT_EQ(g_calls[0], expected);
    }
    // "All files" and "Binary data" share one row object, not two rows that happen to match.
    EXPECT_EQ(FindConverterRow(0, 7), FindConverterRow(8, 7));
}

TEST(ConverterDispatch, PairsWithoutAnEntryDoNothing)
{
    // Clearing here lets the final check prove that neither the refused pairs nor the emptied row
    // ever reached Record.
    g_calls.clear();
    // Not an offered conversion: no row at all.
    for (std::pair<int, int> pair :
         {std::pair{0, 1}, {7, 7}, {7, 2}, {7, 8}, {-1, 7}, {kFormatCount, 7}, {7, kFormatCount}, {7, -1}}) {
        // With no row, SetConverterEntry installs nothing and returns null, and DispatchConversion
        // reports that nothing started.
        EXPECT_EQ(FindConverterRow(pair.first, pair.second), nullptr);
        EXPECT_EQ(SetConverterEntry(pair.first, pair.second, &Record), nullptr);
        EXPECT_FALSE(DispatchConversion(pair.first, pair.second, "in", "out"));
    }
    // A row whose converter is not built stays empty and starts nothing.
    ASSERT_NE(FindConverterRow(3, 7), nullptr);
    // An empty entry stands for a converter not built: the row stays findable, but dispatch
    // returns false; the old entry is put back afterwards.
    const ConverterEntry ers = SetConverterEntry(3, 7, nullptr);
    EXPECT_EQ(FindConverterRow(3, 7)->entry, nullptr);
    EXPECT_FALSE(DispatchConversion(3, 7, "in", "out"));
    SetConverterEntry(3, 7, ers);
    EXPECT_TRUE(g_calls.empty());
    // The three CEOS imports are built.
    for (int code : {2, 3, 4})
        EXPECT_NE(FindConverterRow(code, 7)->entry, nullptr) << code;
    // The TIFF and raw imports are, the raw one for "All files" too.
    EXPECT_NE(FindConverterRow(1, 7)->entry, nullptr);
    EXPECT_EQ(FindConverterRow(0, 7)->entry, &LaunchRawImport);
    EXPECT_EQ(FindConverterRow(8, 7)->entry, &LaunchRawImport);
}

class ExecuteChecks : public ::testing::Test {
protected:
    // scene.raw gives the requests an existing input, and old.rdp gives an existing output that
    // must be asked about.
    void SetUp() override
    {
        std::ofstream(m_dir.File("scene.raw")) << "x";
        std::ofstream(m_dir.File("old.rdp")) << "x";
    }
    ExecuteRequest Request(const std::string& input, const std::string& output) const
    {
        // A request that passes every check, raw to layer file; each case below breaks one part of
        // it.
        ExecuteRequest r;
        r.inputChosen = r.outputNamed = true;
        r.inputCode = FORMAT_RAW;
        r.outputCode = FORMAT_RDP;
        r.inputPath = input;
        r.outputPath = output;
        return r;
    }
    testsupport::TempDir m_dir;
};

TEST_F(ExecuteChecks, RefusalsCarryTheirMessage)
{
    const std::string in = m_dir.File("scene.raw"), out = m_dir.File("scene.rdp");
    struct Case {
        const char* what;
        ExecuteRequest request;
        unsigned id;
        std::string message;
    };
    ExecuteRequest noInput = Request(in, out);
    noInput.inputChosen = false;
    ExecuteRequest noOutput = Request(in, out);
    noOutput.outputNamed = false;
    const std::string missing = m_dir.File("missing.raw");
    // A folder is refused like a missing input, and both messages end with the path as given; a
    // refusal always leaves inputCode at -1, so nothing is dispatched.
    const Case cases[] = {
        {"no input", noInput, IDS_SELECT_INPUT, "You should select an input file"},
        {"no output", noOutput, IDS_SELECT_OUTPUT, "You should select an output file"},
        {"empty input path", Request("", out), IDS_NAMES_EMPTY, "File names are Empty"},
        {"empty output path", Request(in, ""), IDS_NAMES_EMPTY, "File names are Empty"},
        {"missing input", Request(missing, out), IDS_INPUT_NOT_FOUND,
         "Unable to found the input file\n" + missing},
        {"folder as input", Request(m_dir.Path(), out), IDS_INPUT_NOT_FOUND,
         "Unable to found the input file\n" + m_dir.Path()},
    };
    for (const Case& c : cases) {
        const ExecuteVerdict v = CheckExecute(c.request);
        EXPECT_TRUE(v.Refused()) << c.what;
        EXPECT_EQ(v.refusalId, c.id) << c.what;
        EXPECT_EQ(v.message, c.message) << c.what;
        EXPECT_EQ(v.inputCode, -1) << c.what;  // nothing to dispatch
    }
}

TEST_F(ExecuteChecks, GoodRequestGivesThePairAndAsksBeforeReplacing)
{
    const std::string in = m_dir.File("scene.raw");
    // scene.rdp does not exist yet, so nothing needs asking about.
    ExecuteVerdict v = CheckExecute(Request(in, m_dir.File("scene.rdp")));
    EXPECT_FALSE(v.Refused());
    EXPECT_TRUE(v.replaceQuestions.empty());
    EXPECT_EQ(v.inputCode, FORMAT_RAW);
    EXPECT_EQ(v.outputCode, FORMAT_RDP);
    EXPECT_EQ(v.inputPath, in);
    EXPECT_EQ(v.outputPath, m_dir.File("scene.rdp"));

    const std::string old = m_dir.File("old.rdp");
    v = CheckExecute(Request(in, old));
    EXPECT_FALSE(v.Refused());
    EXPECT_EQ(v.replaceQuestions, std::vector<std::string>{"File with name " + old + " already exists.\nReplace it?"});
    EXPECT_EQ(v.outputPath, old);
}

// The raw export writes "<output>.txt" beside its rows when "Save Info" is set (the
// default): an existing info file is asked about even where the output is new.
TEST_F(ExecuteChecks, EveryFileTheRawExportReplacesIsAskedAbout)
{
    // With the settings folder scoped here, the first case finds no stored "Save Info", which must
    // act like "1".
    ScopedEnvFolder config{"XDG_CONFIG_HOME"};
    const std::string in = m_dir.File("layer.rdp"), fresh = m_dir.File("fresh.raw"), old = m_dir.File("old.raw");
    // fresh.raw itself is absent but its info file exists, while old.raw has both files.
    for (const std::string& name : {in, fresh + ".txt", old, old + ".txt"})
        std::ofstream(name) << "x";
    auto question = [](const std::string& path) { return "File with name " + path + " already exists.\nReplace it?"; };
    struct Case {
        const char* saveInfo;  // null: no setting stored
        std::string output;
        std::vector<std::string> questions;
    } cases[] = {
        {nullptr, fresh, {question(fresh + ".txt")}},
        {"1", old, {question(old), question(old + ".txt")}},
        {"0", fresh, {}},
        {"0", old, {question(old)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.saveInfo ? c.saveInfo : "none") + " " + c.output);
        // Settings persist from one case to the next, so the unset case has to run first, before
        // any write.
        if (c.saveInfo) {
            CSNRegKey key;
            ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, RawExportKey().c_str()));
            key.SetStringValue(c.saveInfo, "Save Info");
        }
        ExecuteRequest r = Request(in, c.output);
        r.inputCode = FORMAT_RDP;
        r.outputCode = FORMAT_RAW;
        const ExecuteVerdict v = CheckExecute(r);
        EXPECT_FALSE(v.Refused()) << v.message;
        EXPECT_EQ(v.replaceQuestions, c.questions);
    }
    // An info file that is the input is refused like the output itself.
    {
        CSNRegKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, RawExportKey().c_str()));
        key.SetStringValue("1", "Save Info");
    }
    // The output x would write its info file x.txt, which is the input here; the file is created
    // before CheckExecute looks at it.
    ExecuteRequest r = Request(m_dir.File("x.txt"), m_dir.File("x"));
    std::ofstream(m_dir.File("x.txt")) << "x";
    r.inputCode = FORMAT_RDP;
    r.outputCode = FORMAT_RAW;
    EXPECT_EQ(CheckExecute(r).message, "The output file is an input of this conversion:\n" + m_dir.File("x.txt"));
}

// The raw import from x.rdp to x.rdp, by any name, is refused before any converter
// starts: it would read the input while replacing it.
TEST_F(ExecuteChecks, AnOutputThatIsTheInputIsRefused)
{
    const std::string in = m_dir.File("x.rdp");
    std::ofstream(in) << "layer";
    ASSERT_EQ(::symlink(in.c_str(), m_dir.File("link.rdp").c_str()), 0);
    // The same file by its plain path, through "./" and through a symlink is refused each time, so
    // the comparison is made on the file reached, not on the spelling.
    for (const std::string& out : {in, m_dir.Path() + "/./x.rdp", m_dir.File("link.rdp")}) {
        SCOPED_TRACE(out);
        ExecuteRequest r = Request(in, out);
        // "All files" goes through the raw import's row, which writes a layer file.
        r.inputCode = FORMAT_ALL_FILES;
        const ExecuteVerdict v = CheckExecute(r);
        EXPECT_TRUE(v.Refused());
        // The message starts with the output as the user spelled it, not with the path it resolves
        // to.
        EXPECT_EQ(v.message.rfind("The output file is an input of this conversion:\n" + out, 0), 0u) << v.message;
        EXPECT_TRUE(v.replaceQuestions.empty());
        EXPECT_EQ(v.inputCode, -1);
    }
    // Letter case makes another file.
    EXPECT_FALSE(CheckExecute(Request(in, m_dir.File("X.rdp"))).Refused());
}

TEST(MirvaneStartUp, AnnouncesItselfAndItsTextsJoinTheChain)
{
    std::vector<std::pair<unsigned long, std::string>> seen;
    // The listener captures seen by reference, so it is cleared right after the call, before seen
    // goes out of scope.
    plat::SetSplashListener([&](unsigned long code, const std::string& text, QWidget*) {
        seen.push_back({code, text});
    });
    // Attaching must return 1 and announce itself exactly once, with code 1.
    EXPECT_EQ(MirvaneProcessAttach(), 1);
    plat::SetSplashListener({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 1u);
    EXPECT_EQ(seen[0].second, "Mirvane Module Initializing...");

    // The host program's own text comes first.
    EXPECT_EQ(LoadMirvaneString(IDS_CONVERSION_CAPTION), "File Conversion");
    // While host is alive, its text for the caption id comes before the module's own; the module's
    // format names stay reachable through plat::LoadString.
    static const plat::StringEntry kHost[] = {{IDS_CONVERSION_CAPTION, "Conversion"}};
    plat::StringTableRegistration host("TestHost", kHost, true);
    EXPECT_EQ(LoadMirvaneString(IDS_CONVERSION_CAPTION), "Conversion");
    EXPECT_EQ(plat::LoadString(IDS_FORMAT_NAME_FIRST + 7), "Format Velmora");
}

}  // namespace
