/*
 * Turns a CEOS leader file into the tag payloads of the imported layer and stores them.
 * WalkLeaderRecords splits the leader into records using their 12-byte headers, and FirstRecord
 * finds the first record of a type. Record then reads fixed-width text fields, but only when the
 * field lies inside that record. Parsers turn those fields into integers, reals and TagTime
 * values, and Payload places them at fixed byte offsets in zero-filled buffers. WriteCeosTags runs
 * the writers in tag order, and once one store fails the later ones are skipped.
 */
#include "ceos/CeosLeader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ceos/CeosDescriptor.h"
#include "ceos/CeosStrings.h"
#include "jobs/MeterInfoBase.h"
#include "layer/RDPFileTags.h"
#include "layer/Transform.h"

namespace {

// Builds a payload field by field, in the file's (host) order.
class Payload {
public:
    // The buffer starts zero-filled, so any field the builders never set reads as zero.
    explicit Payload(std::size_t size) : m_bytes(size, 0) {}
    // Writes in host byte order with no bounds check; callers keep offset + 4 (or + 8 for Real)
    // within the size given to the constructor.
    void Int(std::size_t offset, std::int32_t v) { std::memcpy(m_bytes.data() + offset, &v, 4); }
    void Real(std::size_t offset, double v) { std::memcpy(m_bytes.data() + offset, &v, 8); }
    // A TagTime takes 12 bytes: the int32 day at offset, then the double seconds at offset + 4.
    void Time(std::size_t offset, const TagTime& t)
    {
        Int(offset, t.day);
        Real(offset + 4, t.seconds);
    }
    // Moves the bytes out, so the Payload is not used after this.
    Bytes Take() { return std::move(m_bytes); }

private:
    Bytes m_bytes;
};

// A record of the leader; fields are read only where the record holds them.
class Record {
public:
    Record() = default;
    // Points into the leader without copying, so the leader must outlive the Record; offset and
    // length come from the walked headers, which keeps the record inside the leader.
    Record(ByteSpan leader, std::int64_t offset, std::int64_t length)
        : m_data(reinterpret_cast<const char*>(leader.data()) + offset), m_length(length)
    {
    }
    // A default Record, made when no record of the type exists, tests false and holds no field.
    explicit operator bool() const { return m_data != nullptr; }
    // Checks the field against this record's own length, not the whole leader's, so a short record
    // cannot lend bytes from the next one.
    bool Holds(std::int64_t offset, std::int64_t width) const
    {
        return m_data && offset >= 0 && width >= 0 && offset + width <= m_length;
    }
    std::optional<std::string_view> Field(std::int64_t offset, std::int64_t width) const
    {
        if (!Holds(offset, width))
            return std::nullopt;
        return std::string_view(m_data + offset, std::size_t(width));
    }
    // The characters up to a zero byte, as a text compares them.
    std::string_view Text(std::int64_t offset, std::int64_t width) const
    {
        // A field the record does not hold reads as an empty text, so matches against it find
        // nothing.
        const auto f = Field(offset, width);
        if (!f)
            return {};
        const std::size_t zero = f->find('\0');
        return zero == std::string_view::npos ? *f : f->substr(0, zero);
    }
    std::int64_t Length() const { return m_length; }

private:
    const char* m_data = nullptr;
    std::int64_t m_length = 0;
};

// Example: with record lengths 720 and 1886 ahead of the match at index 2, the record starts at
// byte 2606 of the leader.
Record FirstRecord(ByteSpan leader, const std::vector<LeaderRecordHeader>& headers, int type)
{
    const int index = FindLeaderRecord(headers.data(), int(headers.size()), type);
    if (index < 0)
        return {};
    return Record(leader, LeaderRecordOffset(headers.data(), index), headers[std::size_t(index)].length);
}

bool Contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// The first of the words the text contains gives its code (1 for the first word...).
int FirstMatch(std::string_view text, std::initializer_list<std::string_view> words)
{
    // Codes follow the list order, so an earlier word wins when the text holds several; for
    // {"RSAT-1", "ERS1", "ERS2"} the text "ERS2 SAR" gives 3, and a text with none gives 0.
    int code = 1;
    for (std::string_view w : words) {
        if (Contains(text, w))
            return code;
        ++code;
    }
    return 0;
}

int MonthNumber(std::string_view text)
{
    // An upper-case three-letter name at the start gives 1 to 12 ("MAR" is 3); anything else is
    // read as a number, so "03" also gives 3.
    static const char* const kNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int m = 0; m < 12; ++m)
        if (text.size() >= 3 && text.substr(0, 3) == kNames[m])
            return m + 1;
    return ParseFixedInt(text);
}

// Characters [from, from + n) of text, as far as it has them.
std::string_view Part(std::string_view text, std::size_t from, std::size_t n)
{
    // A start past the end gives an empty view, and substr trims n to what is left, so short text
    // yields empty or partial parts instead of throwing.
    if (from >= text.size())
        return {};
    return text.substr(from, n);
}

double Seconds(int hours, int minutes, double seconds)
{
    // Example: 13 h 5 min 7.5 s gives 46800 + 300 + 7.5 = 47107.5.
    return double(hours) * 3600.0 + double(minutes) * 60.0 + seconds;
}

void SetIfHeld(const Record& r, std::int64_t offset, int width, Payload& p, std::size_t at, bool integer)
{
    // When the record lacks the field, the payload bytes stay as they were, so preset values such
    // as the -1 defaults survive.
    if (const auto f = r.Field(offset, width)) {
        if (integer)
            p.Int(at, ParseFixedInt(*f));
        else
            p.Real(at, ParseFixedReal(*f));
    }
}

template <typename Parse>
void TimeIfHeld(const Record& r, std::int64_t offset, int width, Payload& p, std::size_t at, Parse parse)
{
    // As SetIfHeld, but the parser fills a TagTime that is written as 12 bytes.
    if (const auto f = r.Field(offset, width)) {
        TagTime t;
        parse(*f, &t);
        p.Time(at, t);
    }
}

bool Store(const std::string& output, int tag, const Bytes& payload)
{
    // Success is taken to be a nonzero return from SetTag.
    return SetTag(output.c_str(), tag, int(payload.size()), payload.data()) != 0;
}

// Bilinear interpolation: down the left and right edges by line y, then across by pixel x.
// Example: corners {10, 12, 20, 22}, 100 lines, 200 pixels, x 100, y 50 give left 15, right 17 and
// a result of 16. lines and pixels must be nonzero.
double Interpolate(const double corner[4], double lines, double pixels, double x, double y)
{
    // corner: FL, FR, LL, LR.
    const double left = corner[0] + (corner[2] - corner[0]) / lines * y;
    const double right = corner[1] + (corner[3] - corner[1]) / lines * y;
    return left + (right - left) / pixels * x;
}

// byteOrder 2 reads big-endian; any other value reads host order.
std::int32_t ReadInt32(const unsigned char* p, int byteOrder)
{
    if (byteOrder == 2)
        return BigEndian32(p);
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

std::vector<LeaderRecordHeader> WalkLeaderRecords(ByteSpan leader)
{
    std::vector<LeaderRecordHeader> headers;
    const std::int64_t size = std::int64_t(leader.size());
    std::int64_t pos = 0;
    // Positions are int64 so that pos + length cannot overflow. Example: a 3000-byte leader with
    // records of 720 and 1886 bytes and then a stated length of 600 at 2606 yields two headers,
    // because 2606 + 600 runs past 3000.
    while (pos + 12 <= size) {
        const unsigned char* h = leader.data() + pos;
        const std::int32_t length = BigEndian32(h + 8);
        if (length < 12 || pos + length > size)
            break;
        LeaderRecordHeader header;
        header.sequence = BigEndian32(h);
        header.subtype1 = h[4];
        header.type = h[5];
        header.subtype2 = h[6];
        header.subtype3 = h[7];
        header.length = length;
        headers.push_back(header);
        pos += length;
    }
    return headers;
}

int FindLeaderRecord(const LeaderRecordHeader* headers, int count, int type)
{
    for (int i = 0; i < count; ++i)
        if (headers[i].type == type)
            return i;
    return -1;
}

std::int64_t LeaderRecordOffset(const LeaderRecordHeader* headers, int index)
{
    // Records lie back to back, so summing the earlier lengths reproduces the walk's position;
    // this costs one pass over index headers.
    std::int64_t offset = 0;
    for (int i = 0; i < index; ++i)
        offset += headers[i].length;
    return offset;
}

std::int32_t DayNumberOfYear(int year, int dayOfYear)
{
    // Counts 365 days per earlier year plus one for every fourth (y / 4). Example: year 2001, day
    // 1 gives 730000 + 500 + 0 = 730500, clamped into int32.
    const std::int64_t y = std::int64_t(year) - 1;
    const std::int64_t days = 365 * y + y / 4 + std::int64_t(dayOfYear) - 1;
    return std::int32_t(std::clamp<std::int64_t>(days, INT32_MIN, INT32_MAX));
}

std::int32_t DayNumber(int year, int month, int day)
{
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t before = 0;
    // The loop stops at December, so a month above 12 adds only a full year's days. A leap day is
    // added after February when year % 4 is 0. Example: 2000-03-01 gives 31 + 28 + 1 + 1 = 61,
    // passed on as day 61 of 2000.
    for (int m = 1; m < month && m <= 12; ++m)
        before += kMonthDays[m - 1];
    if (year % 4 == 0 && month > 2)
        ++before;
    return DayNumberOfYear(year, int(std::clamp<std::int64_t>(before + day, INT_MIN, INT_MAX)));
}

void ParseDayOfYearTime(std::string_view text, TagTime* out)
{
    // Fixed positions: "2001-123-13:05:07.500" gives year 2001, day 123, 13 h, 05 min and 07.500
    // s; the separators are skipped, not checked.
    const int year = ParseFixedInt(Part(text, 0, 4));
    const int dayOfYear = ParseFixedInt(Part(text, 5, 3));
    const int hours = ParseFixedInt(Part(text, 9, 2));
    const int minutes = ParseFixedInt(Part(text, 12, 2));
    const double seconds = ParseFixedReal(Part(text, 15, 6));
    out->day = DayNumberOfYear(year, dayOfYear);
    out->seconds = Seconds(hours, minutes, seconds);
}

void ParseCompactTime(std::string_view text, TagTime* out)
{
    // Leading blanks are dropped first; a text that is all blanks becomes empty, and every part
    // then parses from nothing.
    const std::size_t start = text.find_first_not_of(' ');
    text = start == std::string_view::npos ? std::string_view() : text.substr(start);
    const int year = ParseFixedInt(Part(text, 0, 4));
    const int month = ParseFixedInt(Part(text, 4, 2));
    const int day = ParseFixedInt(Part(text, 6, 2));
    const int hours = ParseFixedInt(Part(text, 8, 2));
    const int minutes = ParseFixedInt(Part(text, 10, 2));
    // The five seconds digits become "ss.ttt", so "…07500" reads as 7.5 s.
    const std::string seconds = std::string(Part(text, 12, 2)) + "." + std::string(Part(text, 14, 3));
    out->day = DayNumber(year, month, day);
    out->seconds = Seconds(hours, minutes, ParseFixedReal(seconds));
}

void ParseDateTime(std::string_view text, TagTime* out)
{
    // "03-MAY-2001 13:05:07.500" gives day 3, month 5, year 2001 and 47107.5 seconds.
    const int day = ParseFixedInt(Part(text, 0, 2));
    const int month = MonthNumber(Part(text, 3, 3));
    const int year = ParseFixedInt(Part(text, 7, 4));
    const int hours = ParseFixedInt(Part(text, 12, 2));
    const int minutes = ParseFixedInt(Part(text, 15, 2));
    const double seconds = ParseFixedReal(Part(text, 18, 6));
    out->day = DayNumber(year, month, day);
    out->seconds = Seconds(hours, minutes, seconds);
}

ProductType ReadProductType(ByteSpan leader)
{
    std::string_view text;
    // A leader of 48 bytes or fewer leaves the text empty, so all three codes are 0.
    if (leader.size() > 48) {
        text = std::string_view(reinterpret_cast<const char*>(leader.data()) + 48,
                                std::min<std::size_t>(16, leader.size() - 48));
        text = text.substr(0, text.find('\0'));
    }
    ProductType type;
    // Codes follow the list order: RSAT-1 is 1, ERS1 2, ERS2 3, JERS 4, XSAR 5; image codes run
    // from RAW 1 to SGX 7.
    type.platform = FirstMatch(text, {"RSAT-1", "ERS1", "ERS2", "JERS", "XSAR"});
    // Any "SAR" in the text sets sensor 1, including the one inside "XSAR".
    type.sensor = Contains(text, "SAR") ? 1 : 0;
    type.image = FirstMatch(text, {"RAW", "SLC", "SSC", "MGD", "SGC", "SGF", "SGX"});
    return type;
}

Bytes ProductTypePayload(const ProductType& type)
{
    Payload p(kProductTypeTagSize);
    // Layout: length, copy flag, then platform, sensor and image as int32 at 8, 12 and 16.
    p.Int(0, kProductTypeTagSize);
    p.Int(4, 1);
    p.Int(8, type.platform);
    p.Int(12, type.sensor);
    p.Int(16, type.image);
    return p.Take();
}

Bytes WindowCornersPayload(const SceneCorners& scene, const ImportParams& params)
{
    // Clamping to 1 keeps Interpolate from dividing by zero when the record counts are unset.
    const double lines = std::max(params.records, 1);
    const double pixels = std::max(params.pixelsPerRecord, 1);
    const double x0 = params.windowX, y0 = params.windowY;
    const double x1 = x0 + params.windowWidth, y1 = y0 + params.windowHeight;
    // The window's corners in FL, FR, LL, LR order match the order of scene.lat and scene.lon; x1
    // and y1 lie one past the window's last pixel and line.
    const double xs[4] = {x0, x1, x0, x1};
    const double ys[4] = {y0, y0, y1, y1};
    Payload p(kGeoCornersTagSize);
    p.Int(0, kGeoCornersTagSize);
    p.Int(4, 1);
    for (int c = 0; c < 4; ++c) {
        // Each corner takes 16 bytes, latitude then longitude, so four corners after the 8-byte
        // header fill 72 bytes.
        p.Real(8 + 16 * std::size_t(c), Interpolate(scene.lat, lines, pixels, xs[c], ys[c]));
        p.Real(16 + 16 * std::size_t(c), Interpolate(scene.lon, lines, pixels, xs[c], ys[c]));
    }
    return p.Take();
}

Bytes SceneCornersPayload(const SceneCorners& scene)
{
    Payload p(kGeoCornersTagSize);
    p.Int(0, kGeoCornersTagSize);
    p.Int(4, 1);
    for (int c = 0; c < 4; ++c) {
        p.Real(8 + 16 * std::size_t(c), scene.lat[c]);
        p.Real(16 + 16 * std::size_t(c), scene.lon[c]);
    }
    return p.Take();
}

std::optional<SceneCorners> ErsSceneCorners(ByteSpan leader)
{
    const Record map = FirstRecord(leader, WalkLeaderRecords(leader), kMapProjection);
    // Eight 16-character reals from offset 1072; because this check passes, each Field below is
    // present.
    if (!map.Holds(1072, 8 * 16))
        return std::nullopt;
    double v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = ParseFixedReal(*map.Field(1072 + 16 * i, 16));
    // Corners 1 to 4 run FL, FR, LR, LL.
    SceneCorners s;
    // Source corners 1 to 4 fill the FL, FR, LR and LL slots, so FL, FR, LL, LR come from source
    // corners 1, 2, 4, 3.
    const int order[4] = {0, 1, 3, 2};
    for (int c = 0; c < 4; ++c) {
        s.lat[c] = v[2 * order[c]];
        s.lon[c] = v[2 * order[c] + 1];
    }
    return s;
}

SceneCorners RadarsatSceneCorners(const unsigned char* first, const unsigned char* last, int byteOrder)
{
    SceneCorners s;
    const unsigned char* records[2] = {first, last};
    for (int r = 0; r < 2; ++r) {
        // Millionths of a degree become degrees: 45123456 gives 45.123456. Values 0 and 3 of a
        // record give its first pixel, 2 and 5 its last; the first record fills FL and FR, the
        // last fills LL and LR.
        auto value = [&](int i) { return ReadInt32(records[r] + 4 * i, byteOrder) / 1e6; };
        s.lat[2 * r] = value(0);
        s.lon[2 * r] = value(3);
        s.lat[2 * r + 1] = value(2);
        s.lon[2 * r + 1] = value(5);
    }
    return s;
}

OrbitPayloads BuildOrbitPayloads(ByteSpan leader, bool ersPlatform)
{
    const std::vector<LeaderRecordHeader> headers = WalkLeaderRecords(leader);
    Payload p(kCommonParamsTagSize);
    p.Int(0, kCommonParamsTagSize);
    p.Int(4, 1);
    // The integers at 68 and 72 start at -1, so a summary record without those fields leaves -1
    // rather than 0.
    p.Int(68, -1);
    p.Int(72, -1);
    if (const Record dss = FirstRecord(leader, headers, kDataSetSummary)) {
        TimeIfHeld(dss, 68, 32, p, 20, ParseCompactTime);
        // ERS data sets hold this real at offset 1766 of the summary record, others at 726.
        SetIfHeld(dss, ersPlatform ? 1766 : 726, 16, p, 44, false);
        SetIfHeld(dss, 710, 16, p, 52, false);
        SetIfHeld(dss, 500, 16, p, 60, false);
        SetIfHeld(dss, 324, 8, p, 68, true);
        SetIfHeld(dss, 332, 8, p, 72, true);
        // INCREASE gives 1, DECREASE 2, anything else 0.
        auto direction = [](std::string_view t) { return FirstMatch(t, {"INCREASE", "DECREASE"}); };
        if (dss.Holds(1526, 8))
            p.Int(128, direction(dss.Text(1526, 8)));
        if (dss.Holds(1534, 8))
            p.Int(132, direction(dss.Text(1534, 8)));
        SetIfHeld(dss, 444, 8, p, 184, true);
        SetIfHeld(dss, 1686, 16, p, 248, false);
        SetIfHeld(dss, 1702, 16, p, 256, false);
        if (ersPlatform) {
            TimeIfHeld(dss, 1814, 24, p, 8, ParseDateTime);
            TimeIfHeld(dss, 1862, 24, p, 32, ParseDateTime);
        }
    }
    // This record is read after the summary, so its start and end times overwrite any the ERS
    // summary put at 8 and 32.
    if (const Record pp = FirstRecord(leader, headers, kProcessingParameters)) {
        TimeIfHeld(pp, 191, 21, p, 8, ParseDayOfYearTime);
        TimeIfHeld(pp, 212, 21, p, 32, ParseDayOfYearTime);
        for (int i = 0; i < 6; ++i)
            SetIfHeld(pp, 4907 + 16 * i, 16, p, 76 + 8 * std::size_t(i), false);
        if (pp.Holds(543, 9))
            p.Int(124, FirstMatch(pp.Text(543, 9), {"NORMAL", "ANTARCTIC"}));
        SetIfHeld(pp, 2724, 16, p, 136, false);
        for (int i = 0; i < 4; ++i)
            SetIfHeld(pp, 2740 + 16 * i, 16, p, 144 + 8 * std::size_t(i), false);
        SetIfHeld(pp, 959, 16, p, 176, false);
    }
    OrbitPayloads result;
    if (const Record pos = FirstRecord(leader, headers, kPlatformPosition)) {
        // Each point is six 22-character reals, starting at offset 386 of the record.
        constexpr int kFirstPoint = 386, kPointChars = 6 * 22;
        int points = 0;
        if (const auto f = pos.Field(140, 4)) {
            // The stated count is clamped to the whole points the record holds, so every Field
            // read in the loop below lies inside it. Example: a 2366-byte record holds (2366 -
            // 386) / 132 = 15 points, so a stated 20 becomes 15.
            const std::int64_t held = std::max<std::int64_t>(0, (pos.Length() - kFirstPoint) / kPointChars);
            points = int(std::clamp<std::int64_t>(ParseFixedInt(*f), 0, held));
            p.Int(200, points);
        }
        SetIfHeld(pos, 144, 4, p, 204, true);
        SetIfHeld(pos, 148, 4, p, 208, true);
        SetIfHeld(pos, 152, 4, p, 212, true);
        SetIfHeld(pos, 156, 4, p, 216, true);
        SetIfHeld(pos, 160, 22, p, 220, false);
        SetIfHeld(pos, 182, 22, p, 228, false);
        if (pos.Holds(204, 64)) {
            const std::string_view t = pos.Text(204, 64);
            // Reference frame: 1 for inertial, 2 for an Earth-fixed or rotating frame, 0 for any
            // other text.
            p.Int(236, Contains(t, "INERTIAL") ? 1
                       : Contains(t, "Earth Centered Rotating") || Contains(t, "EARTH FIXED REFERENCE SYSTEM")
                           ? 2
                           : 0);
        }
        SetIfHeld(pos, 268, 22, p, 240, false);
        // Tag 306 is built only when the count field exists; a count of 0 still gives an 8-byte
        // payload with the header alone.
        if (pos.Holds(140, 4)) {
            Payload v(8 + 48 * std::size_t(points));
            v.Int(0, 8 + 48 * points);
            v.Int(4, 1);
            for (int i = 0; i < points; ++i)
                for (int j = 0; j < 6; ++j)
                    v.Real(8 + 48 * std::size_t(i) + 8 * std::size_t(j),
                           ParseFixedReal(*pos.Field(kFirstPoint + kPointChars * i + 22 * j, 22)));
            result.stateVectors = v.Take();
        }
    }
    result.commonParams = p.Take();
    return result;
}

std::optional<Bytes> LeaderPayload(ByteSpan leader)
{
    // The total of leader + 8 must fit the int32 length field, or no payload is made.
    if (leader.size() > std::size_t(INT32_MAX) - 8)
        return std::nullopt;
    Bytes bytes(leader.size() + 8);
    const std::int32_t length = std::int32_t(leader.size() + 8), flag = 1;
    std::memcpy(bytes.data(), &length, 4);
    std::memcpy(bytes.data() + 4, &flag, 4);
    // Skips the copy for an empty leader, whose data pointer may be null.
    if (!leader.empty())
        std::memcpy(bytes.data() + 8, leader.data(), leader.size());
    return bytes;
}

Bytes WindowPayload(const ImportParams& params)
{
    Payload p(kWindowTagSize);
    p.Int(0, kWindowTagSize);
    p.Int(4, 1);
    // Layout: length, flag, then pixels per record, records, window x and window y as int32.
    p.Int(8, params.pixelsPerRecord);
    p.Int(12, params.records);
    p.Int(16, params.windowX);
    p.Int(20, params.windowY);
    return p.Take();
}

Bytes TransformPayload(const ImportParams& params)
{
    const SPoint origin{double(params.windowX), double(params.windowY)};
    TransformMatrix m;
    // The matrix comes from the window origin; its six coefficients follow the header as doubles a
    // to f.
    SubsetTransform(&origin, &m);
    Payload p(kTransformTagSize);
    p.Int(0, kTransformTagSize);
    p.Int(4, 1);
    const double values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i)
        p.Real(8 + 8 * std::size_t(i), values[i]);
    return p.Take();
}

bool WriteProductTypeTag(const ImportParams&, const std::string& output, ByteSpan leader)
{
    return Store(output, kProductTypeTag, ProductTypePayload(ReadProductType(leader)));
}

bool WriteErsGeoTags(const ImportParams& params, const std::string& output, ByteSpan leader)
{
    const std::optional<SceneCorners> scene = ErsSceneCorners(leader);
    // A leader without the map projection corners writes nothing and counts as success. Tag 302 is
    // skipped when 301 fails.
    if (!scene)
        return true;
    return Store(output, kWindowGeoTag, WindowCornersPayload(*scene, params)) &&
           Store(output, kSceneGeoTag, SceneCornersPayload(*scene));
}

bool WriteRadarsatGeoTags(const ImportParams& params, const std::string& output, const unsigned char* firstPrefix,
                          const unsigned char* lastPrefix, CMeterInfoBase* meter)
{
    // The meter text is set before the null check, so it shows even when no tags follow.
    if (meter)
        meter->SetText((LoadCeosString(IDS_CEOS_GEO_PARAMS) + "...").c_str());
    if (!firstPrefix || !lastPrefix)
        return true;
    const SceneCorners scene = RadarsatSceneCorners(firstPrefix, lastPrefix, params.byteOrder);
    return Store(output, kWindowGeoTag, WindowCornersPayload(scene, params)) &&
           Store(output, kSceneGeoTag, SceneCornersPayload(scene));
}

bool WriteOrbitTags(const ImportParams&, const std::string& output, ByteSpan leader, CMeterInfoBase* meter)
{
    // A leader of 11 bytes or fewer writes no orbit tags and counts as success.
    if (leader.size() <= 11)
        return true;
    if (meter)
        meter->SetText(LoadCeosString(IDS_CEOS_ORBIT_PARAMS).c_str());
    const ProductType type = ReadProductType(leader);
    // Platform codes 2 and 3 are ERS1 and ERS2 in ReadProductType's list.
    const OrbitPayloads payloads = BuildOrbitPayloads(leader, type.platform == 2 || type.platform == 3);
    bool ok = true;
    if (payloads.stateVectors)
        ok = Store(output, kStateVectorsTag, *payloads.stateVectors);
    // Tag 305 is written even when 306 failed; the result is false if either failed.
    return Store(output, kCommonParamsTag, payloads.commonParams) && ok;
}

bool WriteCeosTags(const ImportParams& params, const std::string& output, ByteSpan leader,
                   const unsigned char* firstPrefix, const unsigned char* lastPrefix, CMeterInfoBase* meter)
{
    const std::optional<Bytes> whole = LeaderPayload(leader);
    if (!whole)
        return true;  // a leader too large for its tag counts as none
    // Each step runs only while every earlier store succeeded. Kind 1 takes its corners from the
    // data-record prefixes, kind 2 from the map projection record, and any other kind stops after
    // tag 307.
    bool ok = Store(output, kLeaderTag, *whole);
    ok = ok && Store(output, kWindowTag, WindowPayload(params));
    ok = ok && Store(output, kTransformTagNumber, TransformPayload(params));
    ok = ok && WriteProductTypeTag(params, output, leader);
    if (params.productKind == 1) {
        ok = ok && WriteRadarsatGeoTags(params, output, firstPrefix, lastPrefix, meter);
        ok = ok && WriteOrbitTags(params, output, leader, meter);
    } else if (params.productKind == 2) {
        ok = ok && WriteErsGeoTags(params, output, leader);
        ok = ok && WriteOrbitTags(params, output, leader, meter);
    }
    return ok;
}
