/*
 * Reads the descriptor record at the start of a CEOS data file and turns it into reader
 * parameters. ReadCeosDescriptor takes one big-endian length and five fixed-width decimal fields
 * through ParseFixedInt. DescribeCeosFile checks them against the chosen mission, picks the sample
 * type with CeosSampleType and fills ImportParams. It names the leader file through
 * GetLeaderFileName, which builds the name with LeaderNameFor and falls back to a case-insensitive
 * folder search. The parsers do not depend on the current locale.
 */
#include "ceos/CeosDescriptor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ceos/CeosStrings.h"
#include "layer/DataTypes.h"

namespace {

bool IsBlank(char c)
{
    // These are the six C-locale whitespace characters, tested directly so the current locale
    // cannot change what is skipped.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The field up to its width or its first zero byte, without leading blanks.
std::string_view Trimmed(const char* field, int width)
{
    // A null field or a width of 0 or less yields an empty view, which both parsers read as 0.
    // Trailing blanks stay, but the parsers stop at the first non-digit anyway: "  42  " with
    // width 6 gives "42  " and so 42.
    if (!field || width <= 0)
        return {};
    int n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    int start = 0;
    while (start < n && IsBlank(field[start]))
        ++start;
    return std::string_view(field + start, std::size_t(n - start));
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

int ParseFixedInt(const char* field, int width)
{
    const std::string_view text = Trimmed(field, width);
    std::size_t i = 0;
    bool negative = false;
    // One optional sign is allowed, then digits only; "12AB" reads as 12 and "-" alone as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value within long long range. "-2147483648" passes
        // INT_MAX at its last digit and returns INT_MIN, and every longer run saturates the same
        // way.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return int(negative ? -value : value);
}

double ParseFixedReal(const char* field, int width)
{
    const std::string_view text = Trimmed(field, width);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The sign is left out of number because from_chars does not accept a leading '+'; it is
    // applied at the end.
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i, ++digits;
    }
    // A field with no digit on either side of the point, such as "." or "E5", reads as 0.0.
    if (digits == 0)
        return 0.0;
    std::size_t end = i;
    // An exponent counts only when digits follow it.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        // "1.5E" and "1.5E+" keep end before the letter, so both read as 1.5.
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            end = j;
        }
    }
    std::string number(text.substr(start, end - start));
    // D exponents become 'e' for from_chars: "-1.5D+03" becomes "1.5e+03", which is read as 1500
    // and returned as -1500.
    for (char& c : number)
        if (c == 'd' || c == 'D')
            c = 'e';
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // When the result is out of range, an exponent with no minus sign gives HUGE_VAL and every
    // other case gives 0.0, before the sign is applied.
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond double: from_chars leaves the value; read the mantissa's size instead.
        value = number.find_first_of("eE") != std::string::npos && number.find("e-") == std::string::npos &&
                        number.find("E-") == std::string::npos
                    ? HUGE_VAL
                    : 0.0;
    }
    return negative ? -value : value;
}

int CeosSampleType(int maxValue)
{
    // Only these four maxima name a type; 0, which DescribeCeosFile takes as compressed SIR-C
    // data, falls to the default with every other value.
    switch (maxValue) {
    case 255:
        return UINT8;
    case 127:
        return SINT8;
    case 65535:
        return UINT16;
    case 32767:
        return SINT16;
    default:
        return 0;
    }
}

bool ReadCeosDescriptor(const unsigned char* bytes, std::int64_t size, CeosDescriptor* out)
{
    // The size check covers every field up to kCeosMaxValueOffset + 8, so the fixed offsets below
    // stay inside the buffer.
    if (!bytes || size < kCeosDescriptorBytes)
        return false;
    const char* text = reinterpret_cast<const char*>(bytes);
    // The length is the only binary field; the other five are ASCII digits.
    out->descriptorLength = BigEndian32(bytes + kCeosDescriptorLengthOffset);
    out->records = ParseFixedInt(text + kCeosRecordsOffset, 6);
    out->recordLength = ParseFixedInt(text + kCeosRecordLengthOffset, 6);
    out->groupBytes = ParseFixedInt(text + kCeosGroupBytesOffset, 8);
    out->pixelsPerLine = ParseFixedInt(text + kCeosPixelsOffset, 8);
    out->maxValue = ParseFixedInt(text + kCeosMaxValueOffset, 8);
    return true;
}

unsigned DescribeCeosFile(const unsigned char* bytes, std::int64_t size, CeosMission mission,
                          const std::string& dataFile, CeosFileInfo* out, std::string* reason)
{
    // refuse stores the reason only when the caller asked for it and returns the id, so each check
    // ends in one statement.
    const auto refuse = [&](unsigned id, const std::string& why) {
        if (reason)
            *reason = why;
        return id;
    };
    const auto n = [](long long v) { return std::to_string(v); };
    CeosDescriptor d;
    if (!ReadCeosDescriptor(bytes, size, &d))
        return refuse(IDS_CEOS_INVALID, "The file is cut short at byte " + n(std::max<std::int64_t>(size, 0)) +
                                            ": a CEOS data file's descriptor record holds " + n(kCeosDescriptorBytes) +
                                            " bytes at least.");
    CeosFileInfo info;
    ImportParams& p = info.params;
    p.dataFile = dataFile;
    // Radarsat takes fixed header and prefix sizes and ignores the stored length. ERS and SIR-C
    // take the header size from the descriptor's own length, which must be positive, and a prefix
    // of 12 bytes.
    if (mission == CeosMission::Radarsat) {
        p.headerSize = 16252;
        p.prefixSize = 192;
    } else {
        if (d.descriptorLength <= 0)
            return refuse(IDS_CEOS_INVALID,
                          "The descriptor record gives its own length as " + n(d.descriptorLength) + " bytes.");
        p.headerSize = d.descriptorLength;
        p.prefixSize = 12;
    }
    // Sample type and components.
    info.groupBytes = d.groupBytes;
    const std::string maxText = "The maximum sample value at byte " + n(kCeosMaxValueOffset) + " is " + n(d.maxValue);
    // A maximum of 0 is accepted only for SIR-C with 4-byte groups, and then no component type,
    // size or count is set.
    if (d.maxValue == 0) {
        if (mission != CeosMission::SirC)
            return refuse(IDS_CEOS_UNSUPPORTED, maxText +
                                                    ", as only compressed SIR-C data of 4 bytes per pixel has it: "
                                                    "this is no data file of the mission chosen.");
        if (d.groupBytes != 4)
            return refuse(IDS_CEOS_UNSUPPORTED, maxText + ", which marks compressed SIR-C data, but its pixels of " +
                                                    n(d.groupBytes) + " bytes (byte " + n(kCeosGroupBytesOffset) +
                                                    ") are not its groups of 4 bytes.");
        info.compressed = true;
    } else {
        info.sampleType = CeosSampleType(d.maxValue);
        if (info.sampleType == 0)
            return refuse(IDS_CEOS_UNSUPPORTED, maxText + "; the import knows 255, 127, 65535 and 32767.");
        const int componentSize = GetDataTypeSize(info.sampleType);
        // With a component size c, a group of c bytes gives one real component and 2c gives a
        // complex pair; any other group size is refused.
        if (d.groupBytes != componentSize && d.groupBytes != 2 * componentSize)
            return refuse(IDS_CEOS_UNSUPPORTED, "Pixels of " + n(d.groupBytes) + " bytes (byte " +
                                                    n(kCeosGroupBytesOffset) + ") hold no real or complex samples of " +
                                                    n(componentSize) + " bytes.");
        info.complex = d.groupBytes == 2 * componentSize;
        p.componentType = info.sampleType;
        p.componentSize = componentSize;
        p.components = info.complex ? 2 : 1;
    }
    long long recordLength = d.recordLength;
    // SIR-C records get 12 bytes beyond the stored length; the sum is a long long, so it cannot
    // overflow before the INT_MAX test.
    if (mission == CeosMission::SirC)
        recordLength += 12;
    // The product pixelsPerLine * groupBytes is taken in 64 bits. For example, an ERS file with
    // its prefix of 12 and 1000 pixels of 4 bytes needs records of at least 4012 bytes.
    if (d.records < 1 || d.pixelsPerLine < 1 || recordLength > INT_MAX ||
        recordLength < p.prefixSize + std::int64_t(d.pixelsPerLine) * d.groupBytes)
        return refuse(IDS_CEOS_INVALID, n(d.records) + " records of " + n(recordLength) + " bytes cannot hold " +
                                            n(d.pixelsPerLine) + " pixels of " + n(d.groupBytes) +
                                            " bytes after a prefix of " + n(p.prefixSize) + " bytes.");
    p.recordLength = int(recordLength);
    p.records = d.records;
    p.pixelsPerRecord = d.pixelsPerLine;
    p.pixelSize = d.groupBytes;
    p.byteOrder = 2;
    p.leaderFlag = 1;
    // productKind carries the mission's enum value, 1 to 3.
    p.productKind = int(mission);
    p.leaderFile = GetLeaderFileName(dataFile);
    p.step = 1;
    *out = std::move(info);
    return 0;
}

std::string LeaderNameFor(const std::string& dataFile)
{
    // The dot is searched for in the whole path but used only when it lies inside the file name:
    // "/d/dat_01.001" gives "/d/lea_01.001", "/a.b/dat" gives "/a.b/lea_01", and "dat" gives
    // "lea_01".
    const std::size_t slash = dataFile.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = dataFile.rfind('.');
    const std::string extension = dot == std::string::npos || dot < nameStart ? std::string() : dataFile.substr(dot);
    return dataFile.substr(0, nameStart) + "lea_01" + extension;
}

std::string GetLeaderFileName(const std::string& dataFile)
{
    const std::string name = LeaderNameFor(dataFile);
    // The error_code overloads keep filesystem failures from throwing; a failed exists check
    // counts as not found, and the folder search follows.
    std::error_code error;
    if (std::filesystem::exists(name, error))
        return name;
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string leaf = name.substr(folder.size());
    // A name without a folder is searched for in the current directory, and the entry returned
    // keeps the empty folder prefix.
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
                                           error);
    if (error)
        return name;
    // The first entry that matches without regard to case wins; an error opening or advancing the
    // iterator ends the search with the computed name.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        const std::string entry = it->path().filename().string();
        if (EqualNoCase(entry, leaf))
            return folder + entry;
    }
    return name;
}
