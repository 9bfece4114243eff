// CEOS products made with Python's struct from their layouts, imported here: the
// pixels against numpy's and GDAL's reading of the data file, the tags byte for
// byte against a Python model of the leader (ceos_world.py).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "FakeMeter.h"
#include "TempDir.h"
#include "ceos/CeosDescriptor.h"
#include "ceos/CeosImport.h"
#include "layer/RDPFileTags.h"

namespace {

// The Python model's path is built from SUITE_SOURCE_DIR, so the script is read from the source
// tree whichever directory the test runs in.
const std::string kScript = std::string(SUITE_SOURCE_DIR) + "/tests/convert/ceos_world.py";

std::string Python(const std::string& args)
{
    // The 2>&1 folds the script's error output into the returned text, so a Python failure appears
    // inside the failed expectation instead of being lost.
    return testsupport::CommandOutput("/usr/bin/python3 " + kScript + " " + args + " 2>&1");
}

std::vector<unsigned char> ReadAll(const std::string& path)
{
    // Reads the whole file as raw bytes, headers included, for DescribeCeosFile and for
    // before-and-after comparisons.
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

CeosMission MissionOf(const std::string& name)
{
    // Only "radarsat" and "ers" are matched by name; "sirc" and any other name fall through to
    // SirC.
    if (name == "radarsat")
        return CeosMission::Radarsat;
    return name == "ers" ? CeosMission::Ers : CeosMission::SirC;
}

std::string Hex(const std::vector<unsigned char>& bytes)
{
    // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5", and a byte below
    // 16, such as 0x07, keeps its leading zero as "07".
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The tags of the file in their order, as "TAG HEX" lines.
std::string TagLines(const std::string& file)
{
    std::string lines;
    // GetNextNoReservedTag is given the previous tag each time, starting from 0, and the loop ends
    // on the first result of 0 or below.
    for (int tag = GetNextNoReservedTag(file.c_str(), 0); tag > 0; tag = GetNextNoReservedTag(file.c_str(), tag)) {
        const int size = GetSizeTag(file.c_str(), tag);
        // A negative size is clamped to 0, so a tag whose size cannot be read gives an empty
        // payload and a line of just "TAG ".
        std::vector<unsigned char> payload(std::size_t(std::max(size, 0)));
        GetTag(file.c_str(), tag, size, payload.data());
        lines += std::to_string(tag) + " " + Hex(payload) + "\n";
    }
    return lines;
}

}  // namespace

TEST(CeosWorld, EachMissionImportsPixelsAndTagsAsTheOutsideToolsAndModelSay)
{
    testsupport::TempDir dir;
    // The model's "make" writes one product per mission into the temporary directory and prints
    // one line for each: mission, data path, leader path, record count and pixels per record.
    std::istringstream lines(Python("make " + dir.Path()));
    std::string mission, data, leader;
    int records = 0, pixels = 0, seen = 0;
    // Reading stops at the first line that does not parse, so the count checked at the end shows
    // whether every product line was read.
    while (lines >> mission >> data >> leader >> records >> pixels) {
        SCOPED_TRACE(mission);
        ++seen;
        const std::vector<unsigned char> head = ReadAll(data);
        CeosFileInfo info;
        // The head handed over is the whole data file, not just its first record.
        ASSERT_EQ(DescribeCeosFile(head.data(), std::int64_t(head.size()), MissionOf(mission), data, &info), 0u);
        EXPECT_EQ(info.params.leaderFile, leader);
        EXPECT_EQ(info.params.records, records);
        EXPECT_EQ(info.params.pixelsPerRecord, pixels);
        struct Window {
            int x, y, w, h;
        };
        // There are two windows: the whole image, and one moved 3 columns and 5 rows in and made 7
        // narrower and 9 shorter. For 100×50 that is 93×41 at (3,5), which stops 4 pixels short of
        // the right edge and 4 rows short of the bottom.
        for (const Window& win : {Window{0, 0, pixels, records}, Window{3, 5, pixels - 7, records - 9}}) {
            ImportParams p = info.params;
            p.windowX = win.x;
            p.windowY = win.y;
            p.windowWidth = win.w;
            p.windowHeight = win.h;
            // The file name carries the window's x, 0 or 3, so the two windows write to different
            // files.
            const std::string out = dir.File(mission + "_" + std::to_string(win.x) + ".rdp");
            testsupport::FakeMeter meter;
            const CeosOutcome outcome =
                info.compressed ? SirCImportToRdp(p, out, info.groupBytes, &meter) : CeosImportToRdp(p, out, &meter);
            ASSERT_EQ(outcome.result, 1) << outcome.error;
            EXPECT_FALSE(outcome.shortInput);
            const std::string args = mission + " " + data + " " + out + " " + std::to_string(win.x) + " " +
                                     std::to_string(win.y) + " " + std::to_string(win.w) + " " + std::to_string(win.h);
            // The model's "pixels" command compares the window in the output with its own reading
            // of the data file and prints "same" only when they agree.
            EXPECT_EQ(Python("pixels " + args), "same\n");
            if (info.compressed) {
                // Compressed products must come out with no tags at all.
                EXPECT_EQ(TagLines(out), "");
                continue;
            }
            // The window is passed to the model as well, so tags that depend on the window are
            // checked byte for byte.
            const std::string want = Python("tags " + mission + " " + leader + " " + data + " " +
                                            std::to_string(win.x) + " " + std::to_string(win.y) + " " +
                                            std::to_string(win.w) + " " + std::to_string(win.h));
            EXPECT_EQ(TagLines(out), want);
        }
    }
    EXPECT_EQ(seen, 4);
}

TEST(CeosWorld, ImportsLeaveNoFileBehindWhenTheyFail)
{
    testsupport::TempDir dir;
    std::istringstream lines(Python("make " + dir.Path()));
    std::string mission, data, leader;
    int records = 0, pixels = 0;
    while (lines >> mission >> data >> leader >> records >> pixels) {
        SCOPED_TRACE(mission);
        const std::vector<unsigned char> head = ReadAll(data);
        CeosFileInfo info;
        ASSERT_EQ(DescribeCeosFile(head.data(), std::int64_t(head.size()), MissionOf(mission), data, &info), 0u);
        ImportParams p = info.params;
        // The window keeps the origin found by DescribeCeosFile and covers the full image.
        p.windowWidth = pixels;
        p.windowHeight = records;
        const std::string out = dir.File(mission + ".rdp");
        {
            // The output is filled with "old" first, so a failed import must leave those bytes in
            // place rather than a partial file.
            std::ofstream(out) << "old";
        }
        // Cancelled at the second report: the old file stays as it was.
        testsupport::FakeMeter meter;
        meter.failAt = 2;
        const CeosOutcome cancelled =
            info.compressed ? SirCImportToRdp(p, out, info.groupBytes, &meter) : CeosImportToRdp(p, out, &meter);
        EXPECT_EQ(cancelled.result, 0);
        std::ifstream in(out);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "old");
        std::size_t entries = 0;
        // Only two entries may remain in the mission's directory, so a temporary file left beside
        // them would show up as a third.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path() + "/" + mission))
            ++entries;
        EXPECT_EQ(entries, 2u) << "a temporary was left";
        // The data file cut inside its window: the missing samples read 0.
        const std::string cut = dir.File(mission + "_cut.dat");
        std::filesystem::copy_file(data, cut);
        // Cutting 10 bytes makes the last record end inside the full-image window.
        std::filesystem::resize_file(cut, head.size() - 10);
        p.dataFile = cut;
        // The runs on the cut and missing files use leaderFlag 0; the refusal check below turns it
        // back to 1.
        p.leaderFlag = 0;
        const CeosOutcome shortOne = info.compressed ? SirCImportToRdp(p, dir.File(mission + "_cut.rdp"), 4, nullptr)
                                                     : CeosImportToRdp(p, dir.File(mission + "_cut.rdp"), nullptr);
        EXPECT_EQ(shortOne.result, 1);
        // A short read still counts as success (result 1); shortInput is the only sign of it.
        EXPECT_TRUE(shortOne.shortInput);
        // The data file gone before the job: the file and why.
        p.dataFile = dir.File(mission + "_gone.dat");
        const CeosOutcome gone = info.compressed ? SirCImportToRdp(p, dir.File(mission + "_gone.rdp"), 4, nullptr)
                                                 : CeosImportToRdp(p, dir.File(mission + "_gone.rdp"), nullptr);
        EXPECT_EQ(gone.result, 0);
        // The error gives the fixed phrase and the path, then the system's reason on a second
        // line.
        EXPECT_EQ(gone.error, "Unable to open file " + p.dataFile + "\nNo such file or directory");
        // The output may not be the leader.
        p.dataFile = data;
        p.leaderFlag = 1;
        const std::vector<unsigned char> leaderBefore = ReadAll(leader);
        // The output is the leader itself. The leader's bytes are compared before and after, so
        // the refusal has to come before anything is written.
        const CeosOutcome refused = CeosImportToRdp(p, leader, nullptr);
        EXPECT_EQ(refused.result, 0);
        EXPECT_NE(refused.error.find(leader), std::string::npos) << refused.error;
        EXPECT_EQ(ReadAll(leader), leaderBefore);
    }
}

TEST(CeosWorld, TagsThatTheFilesCannotHoldAreLeftOut)
{
    testsupport::TempDir dir;
    std::istringstream lines(Python("make " + dir.Path()));
    std::string mission, data, leader;
    int records = 0, pixels = 0;
    // The map is keyed by mission name, so its size of 4 shows four distinct missions, not just
    // four lines.
    std::map<std::string, std::pair<std::string, std::string>> products;
    while (lines >> mission >> data >> leader >> records >> pixels)
        products[mission] = {data, leader};
    ASSERT_EQ(products.size(), 4u);
    auto tagsOf = [](const std::string& file) {
        std::vector<int> tags;
        for (int t = GetNextNoReservedTag(file.c_str(), 0); t > 0; t = GetNextNoReservedTag(file.c_str(), t))
            tags.push_back(t);
        return tags;
    };
    // The end's note of tags left out by the last import.
    std::string leftOut;
    // The head always comes from the mission's own data file, while the import reads dataFile,
    // which may be a cut copy. The leader is always the model's, and every mission goes through
    // CeosImportToRdp.
    auto import = [&](const std::string& which, const std::string& dataFile, const std::string& out) {
        const std::vector<unsigned char> head = ReadAll(products[which].first);
        CeosFileInfo info;
        EXPECT_EQ(DescribeCeosFile(head.data(), std::int64_t(head.size()), MissionOf(which), dataFile, &info), 0u);
        ImportParams p = info.params;
        p.leaderFile = products[which].second;
        p.windowWidth = pixels;
        p.windowHeight = records;
        const CeosOutcome outcome = CeosImportToRdp(p, out, nullptr);
        EXPECT_EQ(outcome.result, 1) << outcome.error;
        // Each import overwrites leftOut, so every check reads the note of the import just before
        // it.
        leftOut = outcome.tagsLeftOut;
        return tagsOf(out);
    };
    // A RADARSAT data file that ends inside its last record's prefix, before the
    // corners: no corners from the records.
    const std::string cut = dir.File("radarsat/cut.001");
    std::filesystem::copy_file(products["radarsat"].first, cut);
    // A RADARSAT record is a 192-byte prefix plus 2 bytes per pixel: 100 pixels gives 392 bytes.
    const std::uintmax_t recordLength = 192 + 2 * std::uintmax_t(pixels);
    // Removing a whole record and adding 140 bytes back keeps the last record's first 140 bytes:
    // with 392-byte records, size − 392 + 140.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - recordLength + 140);
    EXPECT_EQ(import("radarsat", cut, dir.File("cut.rdp")), (std::vector<int>{300, 303, 308, 307, 306, 305}));
    EXPECT_EQ(leftOut, "");
    EXPECT_EQ(import("radarsat", products["radarsat"].first, dir.File("whole.rdp")),
              (std::vector<int>{300, 303, 308, 307, 301, 302, 306, 305}));
    EXPECT_EQ(leftOut, "");
    // A leader too large for tag 300's length (a sparse file) counts as none; the end
    // says so.
    std::filesystem::resize_file(products["ers"].second, std::uintmax_t(1) << 31);
    EXPECT_EQ(import("ers", products["ers"].first, dir.File("huge.rdp")), std::vector<int>{});
    EXPECT_EQ(leftOut, "The leader file's tags were left out:\n" + products["ers"].second +
                           "\nit is too large for its tag");
    // No leader at all: no tags, the import itself succeeds, and the end says why.
    std::filesystem::remove(products["sirc"].second);
    EXPECT_EQ(import("sirc", products["sirc"].first, dir.File("none.rdp")), std::vector<int>{});
    EXPECT_EQ(leftOut, "The leader file's tags were left out:\nUnable to open file " + products["sirc"].second +
                           "\nNo such file or directory");
}
