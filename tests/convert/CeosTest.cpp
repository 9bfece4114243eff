// The CEOS import's pure parts: fixed fields, the descriptor, the leader name, the
// leader walk, the tag payloads, the time texts, the field table and its text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "ceos/CeosDescriptor.h"
#include "ceos/CeosFields.h"
#include "ceos/CeosImport.h"
#include "ceos/CeosLeader.h"
#include "ceos/CeosStrings.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "platform/threads/ParallelFor.h"

namespace {

// Grows the buffer with blanks only when the text would run past its end, then copies the text's
// bytes without a terminator. Bytes already there are overwritten, and NUL bytes inside a sized
// std::string are copied like any other byte.
void PutText(Bytes& b, std::size_t offset, const std::string& text)
{
    if (b.size() < offset + text.size())
        b.resize(offset + text.size(), ' ');
    std::memcpy(b.data() + offset, text.data(), text.size());
}

// Writes v as four bytes, most significant first, so 720 becomes 00 00 02 D0. Nothing grows the
// buffer here, so the caller must already have at least offset + 4 bytes.
void PutBig32(Bytes& b, std::size_t offset, std::int32_t v)
{
    const std::uint32_t u = std::uint32_t(v);
    const unsigned char bytes[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                                    static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    std::memcpy(b.data() + offset, bytes, 4);
}

// A leader record of a type code and length, blank-filled after its header; a
// length beyond 64 KiB only claims it.
Bytes LeaderRecord(int type, std::int32_t length, int sequence = 1)
{
    // The clamp keeps the buffer between the 12 header bytes written below and 64 KiB, while the
    // length word at byte 8 still states the caller's value. LeaderRecord(10, -100) is therefore a
    // 12-byte record that claims -100 bytes.
    Bytes b(std::size_t(std::clamp(length, 12, 1 << 16)), ' ');
    PutBig32(b, 0, sequence);
    // Bytes 4, 6 and 7 hold fixed values; only byte 5 varies, and it is the type code that
    // WalkLeaderRecords reports and FindLeaderRecord matches.
    b[4] = 18;
    b[5] = static_cast<unsigned char>(type);
    b[6] = 18;
    b[7] = 20;
    PutBig32(b, 8, length);
    return b;
}

// Concatenates in order, so each part starts at the sum of the earlier sizes: with records of 720
// and 100 bytes, the third starts at 820.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Reads four bytes in host order rather than big-endian; the tests compare these words with plain
// values, such as a payload's own size at offset 0. memcpy also avoids a misaligned read.
std::int32_t Int(const Bytes& b, std::size_t offset)
{
    std::int32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Reads a host-order double through memcpy, so any offset works. Payload values start at offset 8,
// after the two leading int words.
double Real(const Bytes& b, std::size_t offset)
{
    double v;
    std::memcpy(&v, b.data() + offset, 8);
    return v;
}

// The defaults make a descriptor DescribeCeosFile accepts: 10 records of 28 bytes (a 12-byte
// prefix plus 8 pixels of 2 bytes), a maximum of 32767, and a header length of 720. Brace lists in
// the cases fill the fields in declaration order: records, recordLength, group, pixels, maxValue,
// length.
struct DescriptorFields {
    int records = 10, recordLength = 12 + 8 * 2, group = 2, pixels = 8, maxValue = 32767;
    std::int32_t length = 720;
};

// Puts the header length big-endian at byte 8 and right-aligned decimals at 180, 186, 224, 248 and
// 440, each cut to its width. The final resize trims anything past size: with size 447, the
// maximum field at 440..447 loses its last byte.
Bytes Descriptor(const DescriptorFields& f, std::size_t size = 720)
{
    Bytes b(size, ' ');
    PutBig32(b, 8, f.length);
    auto field = [&](std::size_t offset, int width, int value) {
        char text[32];
        std::snprintf(text, sizeof text, "%*d", width, value);
        PutText(b, offset, std::string(text).substr(0, std::size_t(width)));
    };
    field(180, 6, f.records);
    field(186, 6, f.recordLength);
    field(224, 8, f.group);
    field(248, 8, f.pixels);
    field(440, 8, f.maxValue);
    b.resize(size);
    return b;
}

}  // namespace

// ParseFixedInt looks at no more than width characters. It skips leading blanks and tabs, takes
// one sign, stops at the first non-digit (a NUL included), saturates to the int32 range and gives
// 0 when there are no digits. For example, "123456" with width 3 reads only "123".
TEST(CeosFixedFields, IntegersAreTheLongestDecimalPrefixOfTheCutField)
{
    struct Case {
        const char* text;
        int width;
        int want;
    } cases[] = {
        {"   720", 6, 720},      {"720   ", 6, 720},  {"  -12x", 6, -12}, {"+15", 3, 15},   {"123456", 3, 123},
        {"      ", 6, 0},        {"abc", 3, 0},       {"", 0, 0},         {"12\0" "34", 5, 12},
        {"99999999999", 11, 2147483647},             {"-99999999999", 12, -2147483647 - 1},
        {"\t 7", 3, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFixedInt(c.text, c.width), c.want) << '"' << c.text << "\" width " << c.width;
}

// A D exponent reads like E, a comma ends the number, and an exponent without digits is dropped.
// Overflow gives HUGE_VAL. With width 3, "12.75" is seen as "12." and yields 12.
TEST(CeosFixedFields, RealsAreReadInTheCLocaleAndStopAtTheFirstStrangeCharacter)
{
    struct Case {
        const char* text;
        int width;
        double want;
    } cases[] = {
        {"   12.5000000000", 16, 12.5}, {"  -1.5000000E-03", 16, -1.5e-3}, {"1.0D+02", 7, 100.0},
        {"3.25,7", 6, 3.25},           {"1.5E", 4, 1.5},                   {".5", 2, 0.5},
        {"5.", 2, 5.0},                {".", 1, 0.0},                      {"1e999", 5, HUGE_VAL},
        {"12.75", 3, 12.0},            {"", 0, 0.0},                       {"-", 1, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFixedReal(c.text, c.width), c.want) << '"' << c.text << "\" width " << c.width;
}

TEST(CeosDescriptor, SampleTypesFollowTheMaximumValue)
{
    // Only these four maxima name a sample type; any other value, 1023 and 0 among them, gives 0.
    // The refusal cases show a 0 type being rejected unless the file is compressed SIR-C.
    EXPECT_EQ(CeosSampleType(255), UINT8);
    EXPECT_EQ(CeosSampleType(127), SINT8);
    EXPECT_EQ(CeosSampleType(65535), UINT16);
    EXPECT_EQ(CeosSampleType(32767), SINT16);
    EXPECT_EQ(CeosSampleType(1023), 0);
    EXPECT_EQ(CeosSampleType(0), 0);
}

// RADARSAT gets header 16252 and prefix 192 even though its descriptor's length word is 0, while
// ERS and SIR-C take the header from that word (720) with a 12-byte prefix. The SIR-C record
// length is the descriptor's value plus 12 (880 becomes 892). Components are group bytes over
// sample size: 2 bytes of UINT8 gives 2, which is complex.
TEST(CeosDescriptor, EachMissionGetsItsReaderParameters)
{
    struct Case {
        const char* name;
        CeosMission mission;
        DescriptorFields fields;
        int header, prefix, recordLength, type, components, kind;
        bool compressed;
    } cases[] = {
        {"RADARSAT complex UINT8", CeosMission::Radarsat, {10, 192 + 16, 2, 8, 255, 0}, 16252, 192, 208, UINT8, 2, 1,
         false},
        {"RADARSAT UINT8", CeosMission::Radarsat, {10, 192 + 8, 1, 8, 255, 0}, 16252, 192, 200, UINT8, 1, 1, false},
        {"ERS header from its descriptor", CeosMission::Ers, {10, 12 + 32, 4, 8, 32767, 720}, 720, 12, 44, SINT16, 2,
         2, false},
        {"SIR-C record length plus 12", CeosMission::SirC, {10, 880, 2, 400, 255, 720}, 720, 12, 892, UINT8, 2, 3,
         false},
        {"SIR-C compressed", CeosMission::SirC, {10, 4 * 8, 4, 8, 0, 720}, 720, 12, 44, 0, 1, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes d = Descriptor(c.fields);
        CeosFileInfo info;
        // The leader path is derived from the data path, which needs no file on disk; the
        // expectation below is lea_01.001 beside dat_01.001.
        ASSERT_EQ(DescribeCeosFile(d.data(), std::int64_t(d.size()), c.mission, "/d/dat_01.001", &info), 0u);
        EXPECT_EQ(info.params.headerSize, c.header);
        EXPECT_EQ(info.params.prefixSize, c.prefix);
        EXPECT_EQ(info.params.recordLength, c.recordLength);
        EXPECT_EQ(info.params.records, c.fields.records);
        EXPECT_EQ(info.params.pixelsPerRecord, c.fields.pixels);
        EXPECT_EQ(info.params.pixelSize, c.fields.group);
        EXPECT_EQ(info.params.byteOrder, 2);
        EXPECT_EQ(info.params.leaderFlag, 1);
        EXPECT_EQ(info.params.productKind, c.kind);
        EXPECT_EQ(info.params.step, 1);
        EXPECT_EQ(info.params.leaderFile, "/d/lea_01.001");
        EXPECT_EQ(info.compressed, c.compressed);
        EXPECT_EQ(info.groupBytes, c.fields.group);
        // A compressed SIR-C file has no sample type of its own (maximum 0), so only its shared
        // parameters are checked.
        if (!c.compressed) {
            EXPECT_EQ(info.params.componentType, c.type);
            EXPECT_EQ(info.params.components, c.components);
            EXPECT_EQ(info.complex, c.components == 2);
        }
    }
}

// Each refusal must return its code (unsupported or invalid) and a reason containing the given
// fragment. For example, 8 pixels of 2 bytes after a 12-byte prefix need 28 bytes, so a 27-byte
// record is invalid, and a 100-byte RADARSAT record cannot hold its 192-byte prefix.
TEST(CeosDescriptor, UnusableDescriptorsAreRefusedWithTheirReason)
{
    struct Case {
        const char* name;
        CeosMission mission;
        DescriptorFields fields;
        std::size_t size;
        unsigned want;
        const char* reasonHas;  // what the reason must say
    } cases[] = {
        {"maximum 1023", CeosMission::Ers, {10, 28, 2, 8, 1023, 720}, 720, IDS_CEOS_UNSUPPORTED, "is 1023"},
        {"three bytes a group", CeosMission::Ers, {10, 36, 3, 8, 255, 720}, 720, IDS_CEOS_UNSUPPORTED, "of 3 bytes"},
        {"compressed ERS", CeosMission::Ers, {10, 44, 4, 8, 0, 720}, 720, IDS_CEOS_UNSUPPORTED, "mission chosen"},
        {"compressed SIR-C of 8 bytes", CeosMission::SirC, {10, 64, 8, 8, 0, 720}, 720, IDS_CEOS_UNSUPPORTED,
         "pixels of 8 bytes (byte 224) are not its groups of 4 bytes"},
        {"compressed SIR-C of no bytes", CeosMission::SirC, {10, 64, 0, 8, 0, 720}, 720, IDS_CEOS_UNSUPPORTED,
         "pixels of 0 bytes"},
        {"descriptor too short", CeosMission::Ers, {}, 447, IDS_CEOS_INVALID, "cut short at byte 447"},
        {"header length 0", CeosMission::Ers, {10, 28, 2, 8, 32767, 0}, 720, IDS_CEOS_INVALID, "as 0 bytes"},
        {"header length negative", CeosMission::SirC, {10, 28, 2, 8, 32767, -5}, 720, IDS_CEOS_INVALID, "as -5"},
        {"no records", CeosMission::Ers, {0, 28, 2, 8, 32767, 720}, 720, IDS_CEOS_INVALID, "0 records"},
        {"no pixels", CeosMission::Ers, {10, 28, 2, -3, 32767, 720}, 720, IDS_CEOS_INVALID, "-3 pixels"},
        {"record shorter than its pixels", CeosMission::Ers, {10, 27, 2, 8, 32767, 720}, 720, IDS_CEOS_INVALID,
         "records of 27 bytes"},
        {"RADARSAT record without room for its prefix", CeosMission::Radarsat, {10, 100, 1, 8, 255, 0}, 720,
         IDS_CEOS_INVALID, "prefix of 192 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes d = Descriptor(c.fields, c.size);
        CeosFileInfo info;
        std::string reason;
        EXPECT_EQ(DescribeCeosFile(d.data(), std::int64_t(d.size()), c.mission, "/d/x", &info, &reason), c.want);
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    }
}

// The file name becomes lea_01 plus only the last extension of the data file. Dots in folder names
// are ignored ("/a.b/dat_01" has none), and a name starting with a dot counts wholly as its
// extension.
TEST(CeosLeaderName, LeaderLiesBesideTheDataFileWithItsExtension)
{
    struct Case {
        const char* data;
        const char* leader;
    } cases[] = {
        {"/scenes/dat_01.001", "/scenes/lea_01.001"},
        {"/a.b/dat_01", "/a.b/lea_01"},
        {"dat_01.001", "lea_01.001"},
        {"/x/y/scene.tar.gz", "/x/y/lea_01.gz"},
        {"/x/.hidden", "/x/lea_01.hidden"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeaderNameFor(c.data), c.leader) << c.data;
}

// GetLeaderFileName prefers the exact derived name if it exists, then a folder entry that matches
// it ignoring case, and otherwise returns the derived name.
TEST(CeosLeaderName, AFolderEntryDifferingOnlyInCaseIsTaken)
{
    testsupport::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file exists before the
    // lookup.
    std::ofstream(dir.File("LEA_01.001")) << "x";
    EXPECT_EQ(GetLeaderFileName(dir.File("dat_01.001")), dir.File("LEA_01.001"));
    // The exact name wins when it is there.
    std::ofstream(dir.File("lea_01.001")) << "x";
    EXPECT_EQ(GetLeaderFileName(dir.File("dat_01.001")), dir.File("lea_01.001"));
    // None at all: the derived name.
    EXPECT_EQ(GetLeaderFileName(dir.File("dat_01.002")), dir.File("lea_01.002"));
}

TEST(CeosLeaderWalk, RecordsAreCountedWhileTheirLengthsFit)
{
    // The three records total 720 + 100 + 50 = 870 bytes. The third starts at 720 + 100 = 820,
    // which LeaderRecordOffset must report, and FindLeaderRecord gives the index of the first
    // record of a type, or -1 if none.
    const Bytes a = LeaderRecord(192, 720), b = LeaderRecord(10, 100), c = LeaderRecord(30, 50);
    const Bytes whole = Join({a, b, c});
    std::vector<LeaderRecordHeader> h = WalkLeaderRecords(whole);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[1].type, 10);
    EXPECT_EQ(FindLeaderRecord(h.data(), 3, 30), 2);
    EXPECT_EQ(FindLeaderRecord(h.data(), 3, 20), -1);
    EXPECT_EQ(LeaderRecordOffset(h.data(), 2), 820);

    // The walk keeps only the records before the first one whose length is zero, negative, shorter
    // than the 12-byte header, or longer than what remains. Cutting 1 byte leaves 2 records;
    // keeping 726 bytes leaves only 6 of the second header, so 1 record.
    struct Case {
        const char* name;
        Bytes leader;
        std::size_t want;
    } hostile[] = {
        {"length 0 ends the walk", Join({a, LeaderRecord(10, 0), b}), 1},
        {"negative length", Join({a, LeaderRecord(10, -100), b}), 1},
        {"length below the header", Join({a, LeaderRecord(10, 11), b}), 1},
        {"huge length", Join({a, LeaderRecord(10, 0x7fffffff)}), 1},
        {"record cut short", Bytes(whole.begin(), whole.end() - 1), 2},
        {"header cut short", Bytes(whole.begin(), whole.begin() + 726), 1},
        {"empty", Bytes(), 0},
    };
    for (const Case& c : hostile)
        EXPECT_EQ(WalkLeaderRecords(c.leader).size(), c.want) << c.name;
}

TEST(CeosTimes, DayNumbersAndSecondsOfTheThreeLayouts)
{
    struct Case {
        const char* name;
        void (*parse)(std::string_view, TagTime*);
        std::string text;
        std::int32_t day;
        double seconds;
    } cases[] = {
        {"day of year", ParseDayOfYearTime, "1997-032-12:00:00.000", 729070, 43200.0},
        {"compact", ParseCompactTime, "  19970201120000000", 729070, 43200.0},
        {"compact milliseconds", ParseCompactTime, "19970201120001250", 729070, 43201.25},
        {"date with month name", ParseDateTime, "01-FEB-1997 12:00:00.000", 729070, 43200.0},
        {"date with month digits", ParseDateTime, "01-002-1997 12:00:00.000", 729070, 43200.0},
        {"leap year after February", ParseDateTime, "01-MAR-1996 00:00:01.500", 365 * 1995 + 498 + 59 + 1, 1.5},
        {"December", ParseDateTime, "31-DEC-1997 23:59:59.000", 365 * 1996 + 499 + 364, 86399.0},
        {"no digits", ParseDayOfYearTime, "", 365 * -1 + 0 - 1, 0.0},
        {"short text", ParseCompactTime, "1997", 365 * 1996 + 499 - 1, 0.0},
    };
    for (const Case& c : cases) {
        TagTime t;
        c.parse(c.text, &t);
        EXPECT_EQ(t.day, c.day) << c.name;
        EXPECT_EQ(t.seconds, c.seconds) << c.name;
    }
    // A month of 0 or 1 adds no month lengths; months past 12 add a year at most.
    EXPECT_EQ(DayNumber(2001, 0, 1), DayNumber(2001, 1, 1));
    EXPECT_EQ(DayNumber(2001, 13, 1), DayNumber(2002, 1, 1));
}

// The product text sits in the 16 blanked bytes from offset 48 of the first record. It maps to
// platform, sensor and image codes, all 0 for an empty text. Every payload is 20 bytes, starting
// with its size and a 1.
TEST(CeosTags, ProductTypeCodesFromTheLeaderText)
{
    struct Case {
        const char* text;
        ProductType want;
    } cases[] = {
        {"RSAT-1-SAR-SGF", {1, 1, 6}}, {"ERS2 SAR SLC", {3, 1, 2}}, {"ERS1 SAR RAW", {2, 1, 1}},
        {"JERS-1 SAR MGD", {4, 1, 4}}, {"XSAR SSC", {5, 1, 3}},     {"SIR-C SGX", {0, 0, 7}},
        {"", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes leader = LeaderRecord(192, 720);
        std::memset(leader.data() + 48, ' ', 16);
        std::memcpy(leader.data() + 48, c.text, std::strlen(c.text));
        const ProductType t = ReadProductType(leader);
        EXPECT_EQ(t.platform, c.want.platform) << c.text;
        EXPECT_EQ(t.sensor, c.want.sensor) << c.text;
        EXPECT_EQ(t.image, c.want.image) << c.text;
        const Bytes p = ProductTypePayload(t);
        ASSERT_EQ(p.size(), 20u);
        EXPECT_EQ(Int(p, 0), 20);
        EXPECT_EQ(Int(p, 4), 1);
    }
    // A leader shorter than the text reads what is there.
    const Bytes tiny = {'x'};
    EXPECT_EQ(ReadProductType(tiny).platform, 0);
}

// The corners are stored top-left, top-right, bottom-left, bottom-right: lat 10 at the top down to
// 0, lon 20 to 30. A window the size of the image must give exactly the scene payload.
TEST(CeosTags, WindowCornersAreInterpolatedBetweenTheScenes)
{
    SceneCorners s;
    const double lat[4] = {10.0, 10.0, 0.0, 0.0}, lon[4] = {20.0, 30.0, 20.0, 30.0};
    std::memcpy(s.lat, lat, sizeof lat);
    std::memcpy(s.lon, lon, sizeof lon);
    ImportParams p;
    p.records = 100;
    p.pixelsPerRecord = 50;
    p.windowWidth = 50;
    p.windowHeight = 100;
    EXPECT_EQ(WindowCornersPayload(s, p), SceneCornersPayload(s));
    // Window x 10..30 of 50 and y 25..75 of 100 give fractions 0.2 and 0.6 across and 0.25 and
    // 0.75 down. So latitudes are 10 - 2.5 = 7.5 and 2.5, longitudes 22 and 26, stored as lat/lon
    // pairs after 8 header bytes (72 in all).
    p.windowX = 10;
    p.windowY = 25;
    p.windowWidth = 20;
    p.windowHeight = 50;
    const Bytes w = WindowCornersPayload(s, p);
    ASSERT_EQ(w.size(), 72u);
    const double want[8] = {7.5, 22.0, 7.5, 26.0, 2.5, 22.0, 2.5, 26.0};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(Real(w, 8 + 8 * std::size_t(i)), want[i]) << i;
}

TEST(CeosTags, MapProjectionCornersOnlyWhenTheRecordHoldsThem)
{
    // The map projection record holds eight 16-byte numbers from 1072 to exactly 1200. A record of
    // 1199 bytes cannot hold the last one, so no corners are returned.
    Bytes mpr = LeaderRecord(20, 1200);
    const char* values[8] = {"1", "2", "3", "4", "5", "6", "7", "8"};
    for (int i = 0; i < 8; ++i)
        PutText(mpr, 1072 + 16 * std::size_t(i), std::string(15, ' ') + values[i]);
    const Bytes leader = Join({LeaderRecord(192, 720), mpr});
    const std::optional<SceneCorners> c = ErsSceneCorners(leader);
    ASSERT_TRUE(c);
    // Corners 1, 2, 3, 4 are FL, FR, LR, LL.
    EXPECT_EQ(c->lat[0], 1.0);
    EXPECT_EQ(c->lon[1], 4.0);
    EXPECT_EQ(c->lat[2], 7.0);
    EXPECT_EQ(c->lon[3], 6.0);
    Bytes shortRecord = LeaderRecord(20, 1199);
    EXPECT_FALSE(ErsSceneCorners(Join({LeaderRecord(192, 720), shortRecord})));
}

TEST(CeosTags, OrbitPayloadsKeepToTheirRecords)
{
    // Builds a type-30 record with a 4-character point count at 140, INERTIAL at 204, and
    // 22-character values from 386, written only while they fit in length. Six values per point
    // make 132 bytes a point, and the first value is 1000.
    auto positions = [](const std::string& count, std::int32_t length) {
        Bytes pos = LeaderRecord(30, length);
        PutText(pos, 140, count);
        PutText(pos, 204, "INERTIAL");
        for (int i = 0; i < 6 * 6 && 386 + 22 * (i + 1) <= length; ++i)
            PutText(pos, 386 + 22 * std::size_t(i), std::string(18, ' ') + std::to_string(1000 + i));
        pos.resize(std::size_t(length));
        return pos;
    };
    // Vectors are 8 header bytes plus 48 (six doubles) for each point that fits: 5 points give
    // 248. A count of 9999 in a record with room for 2 points (100 spare bytes are not a third)
    // gives 104. A negative count, or a record ending before 386, gives the 8-byte header with 0
    // points.
    struct Case {
        const char* name;
        Bytes leader;
        std::size_t vectorsSize;  // 0: none
        std::int32_t points;
    } cases[] = {
        {"five points", Join({LeaderRecord(192, 720), positions("   5", 386 + 5 * 132)}), 248, 5},
        {"negative count", Join({LeaderRecord(192, 720), positions("  -3", 386 + 5 * 132)}), 8, 0},
        {"count beyond the record", Join({LeaderRecord(192, 720), positions("9999", 386 + 2 * 132 + 100)}), 104, 2},
        {"record without its points", Join({LeaderRecord(192, 720), positions("   5", 300)}), 8, 0},
        {"record without its count", Join({LeaderRecord(192, 720), positions("   5", 142)}), 0, 0},
        {"no record", LeaderRecord(192, 720), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrbitPayloads p = BuildOrbitPayloads(c.leader, false);
        // The common parameters are always 264 bytes. With no summary record, the words at 68 and
        // 72 are -1; the word at 200 holds the points taken, and the one at 236 is 1 once vectors
        // exist.
        ASSERT_EQ(p.commonParams.size(), 264u);
        EXPECT_EQ(Int(p.commonParams, 0), 264);
        EXPECT_EQ(Int(p.commonParams, 4), 1);
        EXPECT_EQ(Int(p.commonParams, 68), -1);
        EXPECT_EQ(Int(p.commonParams, 72), -1);
        EXPECT_EQ(Int(p.commonParams, 200), c.points);
        if (c.vectorsSize == 0) {
            EXPECT_FALSE(p.stateVectors);
            continue;
        }
        ASSERT_TRUE(p.stateVectors);
        EXPECT_EQ(p.stateVectors->size(), c.vectorsSize);
        EXPECT_EQ(Int(*p.stateVectors, 0), std::int32_t(c.vectorsSize));
        EXPECT_EQ(Int(p.commonParams, 236), 1);
        if (c.points > 0) {
            // The second double of the first point is the second value written, 1001.
            EXPECT_EQ(Real(*p.stateVectors, 8 + 8), 1001.0);
        }
    }
}

TEST(CeosTags, SummaryFieldsPastTheRecordKeepTheirStartValues)
{
    // A summary record that ends inside the scene centre pixel number.
    Bytes dss = LeaderRecord(10, 336);
    PutText(dss, 324, "      18");
    PutText(dss, 332, "    ");
    dss.resize(336);
    const OrbitPayloads p = BuildOrbitPayloads(Join({LeaderRecord(192, 720), dss}), true);
    EXPECT_EQ(Int(p.commonParams, 68), 18);
    EXPECT_EQ(Int(p.commonParams, 72), -1);
    EXPECT_EQ(Real(p.commonParams, 248), 0.0);
    EXPECT_EQ(Int(p.commonParams, 8), 0);
}

TEST(CeosTags, LeaderWindowAndTransformPayloads)
{
    // The leader payload is the leader's bytes after an 8-byte size and 1 header, so 40 bytes
    // become 48.
    const Bytes leader = LeaderRecord(192, 40);
    const std::optional<Bytes> whole = LeaderPayload(leader);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 48u);
    EXPECT_EQ(Int(*whole, 0), 48);
    EXPECT_EQ(Int(*whole, 4), 1);
    EXPECT_TRUE(std::equal(leader.begin(), leader.end(), whole->begin() + 8));
    ImportParams p;
    p.pixelsPerRecord = 300;
    p.records = 200;
    p.windowX = 7;
    p.windowY = 9;
    // The window payload is six ints: its size 24, then 1, the image width and height, and the
    // window's x and y.
    const Bytes w = WindowPayload(p);
    const std::int32_t want[6] = {24, 1, 300, 200, 7, 9};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Int(w, 4 * std::size_t(i)), want[i]);
    // The transform is the identity matrix with translation (-x, -y), stored as six doubles after
    // an 8-byte header, so 56 bytes.
    const Bytes t = TransformPayload(p);
    ASSERT_EQ(t.size(), 56u);
    const double m[6] = {1, 0, 0, 1, -7, -9};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Real(t, 8 + 8 * std::size_t(i)), m[i]);
}

// EXPECT_DOUBLE_EQ allows a few ulps here; the import tests below require identical bits.
TEST(CeosSirC, CompressedGroupsDecodeToComplexDoubles)
{
    struct Case {
        signed char g[4];
        double re, im;
    } cases[] = {
        {{2, -127, 127, 0}, 2.0, 0.0},
        {{0, 0, 0, 0}, 0.0, 0.0},
        {{4, 127, -127, 127}, -4.0 * std::sqrt(2.0), 4.0 * std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        double re = 0, im = 0;
        DecodeSirCPixel(c.g, &re, &im);
        EXPECT_DOUBLE_EQ(re, c.re);
        EXPECT_DOUBLE_EQ(im, c.im);
    }
}

// Every pair of leading bytes with sixteen random pairs of last bytes each (and the
// extremes), imported as a window of records and read back against Python's
// decoding bit for bit.
TEST(CeosSirC, ImportedGroupsAsPythonDecodesThem)
{
    testsupport::TempDir dir;
    // 4096 pixels by 256 records make 1048576 groups, so each of the 65536 leading-byte pairs
    // appears in 16 consecutive groups. The pair is k >> 4, split into k >> 12 and its low byte.
    constexpr int kPixels = 4096, kRecords = 65536 * 16 / kPixels;
    Bytes groups(std::size_t(4) * kPixels * kRecords);
    // A fixed seed makes the last two bytes the same on every run, so a mismatch repeats.
    std::mt19937 rng(3);
    for (std::size_t k = 0; k < groups.size() / 4; ++k) {
        unsigned char* g = groups.data() + 4 * k;
        g[0] = static_cast<unsigned char>(k >> 12);
        g[1] = static_cast<unsigned char>(k >> 4);
        const std::uint32_t r = rng();
        // The first group of each pair takes 0x80 and 0x7f as its last bytes, the byte extremes.
        const bool extreme = k % 16 == 0;
        g[2] = extreme ? 0x80 : static_cast<unsigned char>(r);
        g[3] = extreme ? 0x7f : static_cast<unsigned char>(r >> 8);
    }
    const std::string data = dir.File("groups.dat"), out = dir.File("groups.rdp");
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(groups.data()), std::streamsize(groups.size()));
    ImportParams p;
    p.dataFile = data;
    p.recordLength = 4 * kPixels;
    p.pixelsPerRecord = kPixels;
    p.records = kRecords;
    p.windowWidth = kPixels;
    p.windowHeight = kRecords;
    p.step = 1;
    // The whole file is imported as one window at step 1; a result of 1 is success. The script's
    // output, errors included through 2>&1, must be exactly "same".
    ASSERT_EQ(SirCImportToRdp(p, out, 4, nullptr).result, 1);
    EXPECT_EQ(testsupport::CommandOutput("/usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) +
                                         "/tests/convert/ceos_world.py sirc " + data + " " + out + " 2>&1"),
              "same\n");
}

// Every pair of leading bytes (each scale of the table) in windows of widths
// around the decoder's four-pixel steps: each pixel is DecodeSirCPixel's to the
// bit, the stored extremes, statistics and preview are those the layer's own
// closing passes make from its rows, and one thread writes the same file as many.
TEST(CeosSirC, ImportedWindowsHoldEveryGroupDecodedAndTheClosingStatistics)
{
    testsupport::TempDir dir;
    // 1031 by 72 is 74232 groups, more than 65536, so the first two bytes (k >> 8 and k) take
    // every value in the full window. Records are 12 + 4124 = 4136 bytes after a 100-byte header,
    // and the header and prefixes stay zero.
    const int pixels = 1031, records = 72, header = 100, prefix = 12;
    const std::int64_t recordLength = prefix + 4 * pixels;
    Bytes file(std::size_t(header + records * recordLength), 0);
    std::uint32_t h = 2463534242u;
    for (int r = 0; r < records; ++r)
        for (int x = 0; x < pixels; ++x) {
            const std::int64_t k = std::int64_t(r) * pixels + x;
            unsigned char* g = file.data() + header + r * recordLength + prefix + 4 * x;
            // Three shift-xor steps update h for each group; its two low bytes become the group's
            // last two bytes.
            h ^= h << 13;
            h ^= h >> 17;
            h ^= h << 5;
            g[0] = static_cast<unsigned char>(k >> 8);
            g[1] = static_cast<unsigned char>(k);
            g[2] = static_cast<unsigned char>(h);
            g[3] = static_cast<unsigned char>(h >> 8);
        }
    const std::string data = dir.File("sirc.dat");
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    struct Case {
        int x, y, w, h, step;
    } cases[] = {
        {0, 0, pixels, records, 1},  // every pair of leading bytes; more than one thread
        {3, 1, 1025, 70, 1}, {1, 0, 1026, 71, 1}, {0, 2, 1027, 64, 1}, {5, 5, 3, 2, 1},
        {0, 0, pixels, records, 2},  {2, 1, 1001, 60, 3},
    };
    const std::string out = dir.File("out.rdp"), one = dir.File("one.rdp"), ref = dir.File("ref.rdp");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " step " << c.step);
        ImportParams p;
        p.dataFile = data;
        p.headerSize = header;
        p.prefixSize = prefix;
        p.recordLength = int(recordLength);
        p.pixelsPerRecord = pixels;
        p.records = records;
        p.windowX = c.x;
        p.windowY = c.y;
        p.windowWidth = c.w;
        p.windowHeight = c.h;
        p.step = c.step;
        ASSERT_EQ(SirCImportToRdp(p, out, 4, nullptr).result, 1);
        // The limit is set back to 0 before the result is asserted, so a failed import still
        // leaves later cases unrestricted.
        plat::SetParallelThreadLimit(1);
        const int alone = SirCImportToRdp(p, one, 4, nullptr).result;
        plat::SetParallelThreadLimit(0);
        ASSERT_EQ(alone, 1);
        {
            // Compares the two outputs byte for byte through stream iterators.
            std::ifstream a(out, std::ios::binary), b(one, std::ios::binary);
            EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}))
                << "one thread wrote another file";
        }
        CRDPLayer imported;
        ASSERT_NE(imported.OpenLayer(out.c_str(), 0), nullptr);
        ASSERT_EQ(imported.Type(), CFLOAT64);
        const int w = c.w / c.step, rows = c.h / c.step;
        ASSERT_EQ(imported.Width(), w);
        ASSERT_EQ(imported.Height(), rows);
        int wrong = 0;
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < w; ++j) {
                // Output pixel j of row r comes from record y + r*step and pixel x + j*step. Each
                // CFLOAT64 pixel is 16 bytes, so it is compared by memcmp with DecodeSirCPixel's
                // result; only the first three mismatches are reported.
                const unsigned char* g = file.data() + header + (c.y + std::int64_t(r) * c.step) * recordLength +
                                         prefix + 4 * (c.x + std::int64_t(j) * c.step);
                double want[2];
                DecodeSirCPixel(reinterpret_cast<const signed char*>(g), &want[0], &want[1]);
                if (std::memcmp(static_cast<const unsigned char*>(imported.Rows()[r]) + 16 * j, want, 16) != 0 &&
                    ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << j << " of row " << r;
            }
        EXPECT_EQ(wrong, 0);
        {
            // Copies the imported pixels into a new layer of the same size and closes it, so its
            // own closing passes write statistics and preview. The block ends before the tags are
            // read.
            CRDPLayer closed;
            ASSERT_NE(closed.CreateLayer(ref.c_str(), w, rows, CFLOAT64, 7), nullptr);
            std::memcpy(closed.Pixels(), imported.Pixels(), std::size_t(imported.TotalSize()));
            closed.CloseLayer();
        }
        imported.CloseLayer();
        // Both the sizes GetTag returns and the buffers, large enough for any of the three tags,
        // must match.
        for (int tag : {kTagStatistics, kTagPhaseStatistics, kTagPreview}) {
            Bytes a(2 * kPreviewLengthReal), b(a.size());
            EXPECT_EQ(GetTag(out.c_str(), tag, int(a.size()), a.data()), GetTag(ref.c_str(), tag, int(b.size()), b.data()));
            EXPECT_EQ(a, b) << "tag " << tag;
        }
    }
}

// Against a 100 by 50 image, x and y must not be negative, width and height must be positive, and
// x + w ≤ 100, y + h ≤ 50. So (99, 49, 1, 1) fits, and (100, 0, 1, 1) or (0, 0, 0, 5) does not.
TEST(CeosWindow, WindowMustLieInsideTheImage)
{
    struct Case {
        int x, y, w, h;
        bool fits;
    } cases[] = {
        {0, 0, 100, 50, true}, {0, 0, 101, 50, false}, {1, 0, 100, 50, false}, {99, 49, 1, 1, true},
        {0, 1, 100, 50, false}, {0, 0, 0, 5, false},   {0, 0, 5, 0, false},    {-1, 0, 5, 5, false},
        {100, 0, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CeosWindowFits(c.x, c.y, c.w, c.h, 100, 50), c.fits) << c.x << ' ' << c.y << ' ' << c.w << ' ' << c.h;
}

TEST(CeosFieldTable, NinetyNineLabelsAndFormatsInTheirBytes)
{
    // The labels are checked as the table spells them, including entry 17.
    EXPECT_EQ(CeosFieldResource().size(), 2638u);
    const std::vector<CeosFieldEntry> e = ParseCeosFieldTable(CeosFieldResource());
    ASSERT_EQ(e.size(), 99u);
    EXPECT_EQ(e[0].label, "Scene identifier");
    EXPECT_EQ(e[12].label, "Ellipsoid parameters");
    EXPECT_EQ(e[12].repeat, 3);
    EXPECT_EQ(e[12].letter, 'E');
    EXPECT_EQ(e[12].width, 16);
    EXPECT_EQ(e[13].letter, '$');
    EXPECT_EQ(e[17].label, "Scene lenght, km");
    EXPECT_EQ(e[98].label, "Range compression designator");
    // The fields run from offset 20 to 1734 of the record.
    int end = 20;
    for (const CeosFieldEntry& f : e)
        end += f.repeat * f.width;
    EXPECT_EQ(end, 1734);
}

TEST(CeosInfoText, EachFieldALineWithItsCharactersAsStored)
{
    // Field 0 is 16 bytes at 20, the designator starts at 36, the ellipsoid's three 16-byte values
    // start at 244, and the centre line number is at 324. That field's NUL ends its shown value at
    // "12".
    Bytes dss = LeaderRecord(10, 1734);
    PutText(dss, 20, "SCENE-1234567890");
    PutText(dss, 244, "1.0E+00         2.0E+00         3.0E+00         ");
    PutText(dss, 324, std::string("12\0" "45678", 7));
    PutText(dss, 36, "\xc0\xc1");  // code page 1251
    const std::string text = CeosInfoText(Join({LeaderRecord(192, 720), dss}));
    std::vector<std::string> lines;
    // Every line must end in CRLF, the last included, or the split fails. The 99 table entries
    // give 88 lines here.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 88u);
    // Each value keeps its stored width and is followed by two blanks, so the three 16-byte
    // ellipsoid values each show 9 trailing blanks plus 2.
    EXPECT_EQ(lines[0], "Scene identifier : SCENE-1234567890  ");
    EXPECT_EQ(lines[12], "Ellipsoid parameters : 1.0E+00           2.0E+00           3.0E+00           ");
    EXPECT_EQ(lines[14], "Scene centre line number : 12  ");
    // The two high bytes become the two characters in the expected text, followed by the remaining
    // 30 blanks of the 32-byte field and the two trailing blanks.
    EXPECT_EQ(lines[1], "Scene designator : АБ" + std::string(30, ' ') + "  ");
}

TEST(CeosInfoText, UnreadableLeadersGiveTheTwoLineMessage)
{
    const std::string message = CeosInfoUnreadableText();
    EXPECT_NE(message.find("\r\n"), std::string::npos);
    // A file that cannot be opened gives the same message as leaders of 5 bytes, of a 0- or
    // 11-byte first record, or of a record claiming more bytes than remain.
    EXPECT_EQ(FillText("/nonexistent/lea_01.001"), message);
    EXPECT_EQ(CeosInfoText(LeaderRecord(192, 11)), message);
    EXPECT_EQ(CeosInfoText(LeaderRecord(192, 0)), message);
    EXPECT_EQ(CeosInfoText(Bytes(5, 0)), message);
    Bytes pastEnd = LeaderRecord(192, 720);
    pastEnd.resize(100);
    EXPECT_EQ(CeosInfoText(pastEnd), message);
    // A summary record cut short: the fields past the end show empty.
    Bytes cut = Join({LeaderRecord(192, 720), LeaderRecord(10, 1734)});
    cut.resize(720 + 30);
    const std::string text = CeosInfoText(cut);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "Scene identifier : " + std::string(10, ' ') + "  ");
    EXPECT_NE(text.find("Scene designator :   \r\n"), std::string::npos);
}

TEST(CeosInfoText, FillTextReadsTheLeaderFile)
{
    testsupport::TempDir dir;
    Bytes dss = LeaderRecord(10, 1734);
    PutText(dss, 20, "FROM-A-FILE");
    const Bytes leader = Join({LeaderRecord(192, 720), dss});
    std::ofstream(dir.File("lea_01"), std::ios::binary).write(reinterpret_cast<const char*>(leader.data()),
                                                             std::streamsize(leader.size()));
    // FillText must yield exactly the text of the same bytes, and the first line starts at
    // position 0.
    EXPECT_EQ(FillText(dir.File("lea_01")), CeosInfoText(leader));
    EXPECT_EQ(FillText(dir.File("lea_01")).find("Scene identifier : FROM-A-FILE"), 0u);
}
