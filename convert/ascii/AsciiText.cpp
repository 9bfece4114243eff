/*
 * Parses and formats ASCII point and raster text. Lines come from a Reader callback through
 * ForEachTextLine, which splits them across blocks of growing size. ParseAsciiPoint reads up to
 * three numbers per line: fast for plain decimals, and by sscanf in the C locale otherwise.
 * ScanAsciiStatistics keeps each column's minimum and maximum, CheckAsciiImport turns them into
 * grid limits, and FillAsciiGrid writes each point's Z into the layer rows. The Append and Format
 * functions write layer samples back as text without regard to locale.
 */
#include "ascii/AsciiText.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ComponentType.h"
#include "OpenFailure.h"
#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "ascii/AsciiStrings.h"
#include "layer/DataTypes.h"

namespace {

// The C locale for this thread while it lives; the previous one after.
class CLocaleScope {
public:
    // uselocale returns the thread's current locale for the destructor to restore; a zero result
    // means the switch failed, and then nothing is restored.
    CLocaleScope() : m_previous(::uselocale(CLocale())) {}
    ~CLocaleScope()
    {
        if (m_previous != locale_t(0))
            ::uselocale(m_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t CLocale()
    {
        // Made once and shared by every scope; a function-local static is initialised
        // thread-safely in C++.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;
    }
    locale_t m_previous;
};

using Reader = std::function<std::int64_t(std::int64_t, void*, std::int64_t)>;

template <typename T>
T Load(const unsigned char* p)
{
    T v;
    // memcpy reads a sample at any address, with no alignment requirement.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void AppendUnsigned(std::string& out, std::uint32_t v)
{
    // Sixteen bytes hold any 32-bit integer with its sign, which needs at most 11 characters.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendSigned(std::string& out, std::int32_t v)
{
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// "%f": fixed, six decimals, "inf" / "nan" with their sign, as printf writes them.
void AppendFixed(std::string& out, double v)
{
    // The fixed form of a double can need over 300 digits before the point, as for 1e308, plus six
    // decimals; 400 bytes hold them.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    out.append(buf, r.ptr);
}

// One component (real type) at p.
void AppendComponent(std::string& out, int type, const unsigned char* p)
{
    // An unknown type appends nothing, so only the delimiters appear.
    switch (type) {
    case UINT8: AppendUnsigned(out, Load<std::uint8_t>(p)); break;
    case UINT16: AppendUnsigned(out, Load<std::uint16_t>(p)); break;
    case UINT32: AppendUnsigned(out, Load<std::uint32_t>(p)); break;
    case SINT8: AppendSigned(out, Load<std::int8_t>(p)); break;
    case SINT16: AppendSigned(out, Load<std::int16_t>(p)); break;
    case SINT32: AppendSigned(out, Load<std::int32_t>(p)); break;
    case FLOAT32: AppendFixed(out, double(Load<float>(p))); break;
    case FLOAT64: AppendFixed(out, Load<double>(p)); break;
    default: break;
    }
}

}  // namespace

namespace {

bool IsSpace(char c)
{
    // These are the characters C isspace accepts in the C locale, tested here without a locale
    // lookup.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The plain decimal forms ("-12", "3.", ".5", "1.5e-3") followed by white space
// or the end: read as strtof reads them. Anything else (a sign '+', hex, inf,
// nan, a number running into other text, a value out of range) answers -1 and is
// left to sscanf. Otherwise the count read, with v set as sscanf sets it.
int ParsePlainPoint(const char* p, float v[3])
{
    float out[3];
    int n = 0;
    // Each field is read as digits, an optional fraction and an optional exponent, and must end at
    // white space or at the end of the text.
    for (; n < 3; ++n) {
        while (IsSpace(*p))
            ++p;
        // With fewer than three numbers, n stops at the count read, as sscanf's does.
        if (*p == '\0')
            break;
        const char* start = p;
        if (*p == '-')
            ++p;
        const char* digits = p;
        std::uint64_t whole = 0;
        while (IsDigit(*p))
            whole = whole * 10 + std::uint64_t(*p++ - '0');
        bool any = p != digits;
        // A whole number of up to 18 digits is exact in 64 bits, and its
        // conversion rounds to the nearest float as strtof does.
        if (any && p - digits <= 18 && (*p == '\0' || IsSpace(*p))) {
            // "-12" gives -12.0f directly; "12345678901" rounds to the nearest float, as strtof
            // would.
            const float f = float(std::int64_t(whole));
            out[n] = start != digits ? -f : f;
            continue;
        }
        if (*p == '.') {
            ++p;
            const char* frac = p;
            while (IsDigit(*p))
                ++p;
            any = any || p != frac;
        }
        // A lone "-" or "." is no number.
        if (!any)
            return -1;
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            const char* exp = p;
            while (IsDigit(*p))
                ++p;
            // "1e" or "2e+" is refused here.
            if (p == exp)
                return -1;
        }
        if (*p != '\0' && !IsSpace(*p))
            return -1;
        // from_chars reports result_out_of_range for "1e60", which then goes on to sscanf.
        const auto r = std::from_chars(start, p, out[n]);
        if (r.ec != std::errc() || r.ptr != p)
            return -1;
    }
    // v changes only on success, so a line handed on to sscanf starts from the caller's values.
    for (int i = 0; i < n; ++i)
        v[i] = out[i];
    return n;
}

}  // namespace

int ParseAsciiPoint(const char* text, float v[3])
{
    if (const int n = ParsePlainPoint(text, v); n >= 0)
        return n;
    // The C locale keeps '.' as the decimal point, whatever the thread's locale was.
    const CLocaleScope c;
    const int n = std::sscanf(text, "%f%f%f", &v[0], &v[1], &v[2]);
    // EOF from a blank line counts as no number read.
    return n < 0 ? 0 : n;
}

void ForEachTextLine(const Reader& read, const std::function<bool(const char*, std::int64_t)>& line,
                     std::int64_t maxLine)
{
    // Small for a small file, growing to 256 KB for a long one; not zeroed (every
    // byte used is read first). A block is done with before the next read.
    std::size_t block = std::size_t(1) << 12;
    std::unique_ptr<char[]> storage = std::make_unique_for_overwrite<char[]>(block);
    std::string partial;
    bool pending = false;  // a line has begun in an earlier block
    std::int64_t pos = 0;
    auto keep = [&](const char* p, std::int64_t n) {
        // partial holds at most maxLine characters; the rest of a longer line is dropped.
        const std::int64_t room = maxLine - std::int64_t(partial.size());
        if (room > 0)
            partial.append(p, std::size_t(std::min(room, n)));
    };
    bool full = false;  // the last read filled its block
    for (;;) {
        // Each full read quadruples the block: 4 KB, then 16 KB, then 64 KB, up to 256 KB.
        if (full && block < (std::size_t(1) << 18)) {
            block *= 4;
            storage = std::make_unique_for_overwrite<char[]>(block);
        }
        char* const data = storage.get();
        const std::int64_t n = read(pos, data, std::int64_t(block));
        // A read of 0 or less ends the text, whether from an error or not.
        if (n <= 0)
            break;
        full = std::size_t(n) == block;
        char* p = data;
        char* const e = p + n;
        while (p < e) {
            char* nl = static_cast<char*>(std::memchr(p, '\n', std::size_t(e - p)));
            if (!nl) {
                keep(p, e - p);
                pending = true;
                break;
            }
            // end is the file offset just past this newline, so a first line "1 2 3\n" gives 6.
            const std::int64_t end = pos + (nl - data) + 1;
            bool go;
            // The line began in an earlier block: its head is in partial, and its tail lies before
            // nl.
            if (pending) {
                keep(p, nl - p);
                go = line(partial.c_str(), end);
                partial.clear();
                pending = false;
            } else {
                *nl = '\0';
                // A line wholly in this block is passed in place, ended at its newline and cut at
                // maxLine characters.
                if (nl - p > maxLine)
                    p[maxLine] = '\0';
                go = line(p, end);
            }
            // A callback that returns false stops the walk, and no pending tail is delivered.
            if (!go)
                return;
            p = nl + 1;
        }
        pos += n;
    }
    // A last line without a newline is delivered with end equal to the file's length.
    if (pending)
        line(partial.c_str(), pos);
}

bool ScanAsciiStatistics(const Reader& read, AsciiStatistics* stats)
{
    // v persists across lines: a line with fewer than three numbers keeps the previous line's
    // values in the rest, and zeros before the first line.
    float v[3] = {0.0f, 0.0f, 0.0f};
    bool first = true;
    ForEachTextLine(read, [&](const char* text, std::int64_t) {
        ParseAsciiPoint(text, v);
        for (int i = 0; i < 3; ++i) {
            // The first line sets both limits of each column from whatever it held.
            if (first || v[i] < stats->minimum[i])
                stats->minimum[i] = v[i];
            if (first || v[i] > stats->maximum[i])
                stats->maximum[i] = v[i];
        }
        first = false;
        return true;
    });
    // False only when the text had no line at all.
    return !first;
}

bool ScanAsciiStatisticsFile(const std::string& path, AsciiStatistics* stats, std::string* failure)
{
    plat::File in;
    int error = 0;
    if (!in.Open(path.c_str(), plat::File::modeRead, &error)) {
        if (failure)
            *failure = OpenFailureText(path, std::strerror(error));
        return false;
    }
    // The scan works on a copy, so a failed read leaves *stats as it was.
    AsciiStatistics scanned = *stats;
    try {
        ScanAsciiStatistics(
            [&](std::int64_t offset, void* buf, std::int64_t bytes) -> std::int64_t {
                // Each read is capped at 1 GiB to fit the unsigned count.
                return std::int64_t(in.ReadAt(offset, buf, unsigned(std::min<std::int64_t>(bytes, 1 << 30))));
            },
            &scanned);
    } catch (plat::Exception* e) {
        // A read that failed: the text names the file and the system's reason.
        const std::string text = plat::TakeMessage(e);
        if (failure)
            *failure = text;
        return false;
    }
    *stats = scanned;
    return true;
}

std::string CheckAsciiImport(const int roles[3], const AsciiStatistics& stats, AsciiImportJob* job)
{
    if (roles[0] == roles[1] || roles[0] == roles[2] || roles[1] == roles[2])
        return LoadAsciiString(IDS_ASCII_DIFFERENT_COLUMNS);
    // column maps each role to a column of the text: roles {2, 0, 1} put X in column 1, Y in 2 and
    // Z in 0.
    int column[3] = {-1, -1, -1};  // of X, Y and Z
    for (int i = 0; i < 3; ++i)
        if (roles[i] >= 0 && roles[i] < 3)
            column[roles[i]] = i;
    // A list left at -1 leaves its role unmapped.
    if (column[0] < 0 || column[1] < 0 || column[2] < 0)
        return "Unable convert";
    const double minX = stats.minimum[column[0]], maxX = stats.maximum[column[0]];
    const double minY = stats.minimum[column[1]], maxY = stats.maximum[column[1]];
    // NaN fails every comparison: each limit is checked for being a number first.
    if (!std::isfinite(minX) || minX < 0 || minX > 1)
        return "Invalid MinX";
    if (!std::isfinite(minY) || minY < 0 || minY > 1)
        return "Invalid MinY";
    // Limits up to INT32_MAX fit the int32 fields they are truncated into.
    if (!std::isfinite(maxX) || maxX < minX || maxX > 2147483647.0)
        return "Invalid MaxX";
    if (!std::isfinite(maxY) || maxY < minY || maxY > 2147483647.0)
        return "Invalid MaxY";
    // Truncation is toward zero: maxX 10.7 with minX 1 gives X from 1 to 10, a width of 10.
    job->minX = std::int32_t(minX);
    job->minY = std::int32_t(minY);
    job->maxX = std::int32_t(maxX);
    job->maxY = std::int32_t(maxY);
    job->columnX = column[0];
    job->columnY = column[1];
    job->columnZ = column[2];
    return {};
}

bool FillAsciiGrid(const Reader& read, const AsciiImportJob& job, void** rows, int width, int height,
                   const std::function<void(std::int64_t)>& progress)
{
    float v[3] = {0.0f, 0.0f, 0.0f};
    std::int64_t reported = 0;
    bool inside = true;
    ForEachTextLine(read, [&](const char* text, std::int64_t end) {
        ParseAsciiPoint(text, v);
        const double x = v[job.columnX];
        const double y = v[job.columnY];
        // A point whose X or Y is not finite is skipped, and its cell is left as it was.
        if (std::isfinite(x) && std::isfinite(y)) {
            // x 5.9 with minX 1 lands in column 4.
            const double col = std::trunc(x) - job.minX;
            const double row = std::trunc(y) - job.minY;
            inside = col >= 0 && col < width && row >= 0 && row < height;
            // The first point outside the grid stops the walk and makes the result false.
            if (!inside)
                return false;
            const float z = v[job.columnZ];
            // memcpy stores Z at byte offset col × 4 with no alignment requirement on the row.
            std::memcpy(static_cast<unsigned char*>(rows[std::size_t(row)]) + std::size_t(col) * sizeof z, &z,
                        sizeof z);
        }
        // Progress is reported at the first line that ends 64 KiB or more past the last report.
        if (progress && end - reported >= (1 << 16)) {
            reported = end;
            progress(end);
        }
        return true;
    });
    return inside;
}

void AppendAsciiValue(std::string& out, int type, const unsigned char* p, const std::string& delimiter)
{
    // A real type is its own component.
    const int component = IsComplexType(type) ? ComplexComponentType(type) : type;
    AppendComponent(out, component, p);
    if (component != type) {
        out += delimiter;
        AppendComponent(out, component, p + GetDataTypeSize(component));
    }
}

void FormatAsciiColumnsRow(std::string& out, int type, const unsigned char* row, int width, int rowIndex,
                           const std::string& delimiter)
{
    out.clear();
    const int size = GetDataTypeSize(type);
    // Each output line is x, y, value: UINT8 values 7 and 9 in row 3 with a space give "0 3 7\n1 3
    // 9\n".
    for (int x = 0; x < width; ++x) {
        AppendUnsigned(out, std::uint32_t(x));
        out += delimiter;
        AppendUnsigned(out, std::uint32_t(rowIndex));
        out += delimiter;
        AppendAsciiValue(out, type, row + std::size_t(x) * std::size_t(size), delimiter);
        out += '\n';
    }
}

void FormatAsciiMatrixRow(std::string& out, int type, const unsigned char* row, int width,
                          const std::string& delimiter)
{
    out.clear();
    const int size = GetDataTypeSize(type);
    for (int x = 0; x < width; ++x) {
        // A matrix row is the values alone, so the same samples give "7 9\n".
        if (x > 0)
            out += delimiter;
        AppendAsciiValue(out, type, row + std::size_t(x) * std::size_t(size), delimiter);
    }
    out += '\n';
}
