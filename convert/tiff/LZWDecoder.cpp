#include "tiff/LZWDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

CLZWDecoder::CLZWDecoder() : m_tables(new Tables)
{
    for (int i = 0; i < kTableSize; ++i)
        m_tables->entries[i] = Entry{0, 1, static_cast<unsigned char>(i < 256 ? i : 0), 0};
    for (int i = 0; i < 256 + 8; ++i)
        m_tables->literals[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < kTableSize; ++i)
        m_tables->strings[i] = std::uint64_t(reinterpret_cast<std::uintptr_t>(m_tables->literals + (i & 0xFF))) |
                               std::uint64_t(1) << 48;
}

namespace {

constexpr std::uint64_t kAddressMask = (std::uint64_t(1) << 48) - 1;

// Reads codes from a strip by their bit position. Away from the strip's end a
// code is taken from one load of the eight bytes that hold its first bit.
struct BitReader {
    const unsigned char* data;
    std::uint64_t bits;       // in the strip
    std::uint64_t fastBelow;  // positions whose eight bytes lie in the strip
    std::uint64_t pos = 0;

    BitReader(const unsigned char* d, std::size_t bytes)
        : data(d), bits(std::uint64_t(bytes) * 8), fastBelow(bytes >= 8 ? (std::uint64_t(bytes) - 7) * 8 : 0)
    {
    }

    // The next code of width bits, or -1 when its bits reach past the strip.
    int Read(int width)
    {
        std::uint64_t v;
        if (pos < fastBelow) {
            std::memcpy(&v, data + (pos >> 3), 8);
        } else {
            if (pos + std::uint64_t(width) > bits)
                return -1;
            unsigned char last[8] = {};
            std::memcpy(last, data + (pos >> 3), std::size_t((bits >> 3) - (pos >> 3)));
            std::memcpy(&v, last, 8);
        }
        v = __builtin_bswap64(v);
        const int code = int((v << (pos & 7)) >> (64 - width));
        pos += std::uint64_t(width);
        return code;
    }
};

// The common case of DecodeStrip alone, so that its variables stay in
// registers: known strings or literals after another, codes from the strip's
// fast part, until next reaches nextStop or dst roomy. Answers -1, or any other
// code met, read and left for the caller.
__attribute__((noinline)) int CommonRun(const unsigned char* in, std::uint64_t& posRef, int shift,
                                        std::uint64_t* strings, int& nextRef, int nextStop, unsigned char*& prevRef,
                                        unsigned char*& dstRef, const unsigned char* roomy)
{
    std::uint64_t pos = posRef;
    int next = nextRef;
    unsigned char* prev = prevRef;
    unsigned char* dst = dstRef;
    const std::uint64_t width = std::uint64_t(64 - shift);
    int other = -1;
    do {
        std::uint64_t v;
        std::memcpy(&v, in + (pos >> 3), 8);
        const int code = int((__builtin_bswap64(v) << (pos & 7)) >> shift);
        pos += width;
        if (unsigned(code) >= unsigned(next) || unsigned(code - CLZWDecoder::kClear) <= 1u) {
            other = code;
            break;
        }
        const std::uint64_t e = strings[code];
        strings[next++] = std::uint64_t(reinterpret_cast<std::uintptr_t>(prev)) | std::uint64_t(dst - prev + 1) << 48;
        prev = dst;
        const unsigned char* const at = reinterpret_cast<const unsigned char*>(std::uintptr_t(e & kAddressMask));
        const std::size_t length = std::size_t(e >> 48);
        // Eight bytes a step: the last step may write past the string, never
        // past the output, and what it writes there is written again later.
        // The source ends before dst.
        std::memcpy(&v, at, 8);
        std::memcpy(dst, &v, 8);
        for (std::size_t k = 8; k < length; k += 8)
            std::memcpy(dst + k, at + k, 8);
        dst += length;
    } while (next < nextStop && dst < roomy);
    posRef = pos;
    nextRef = next;
    prevRef = prev;
    dstRef = dst;
    return other;
}

}  // namespace

// An entry's string is copied from where it lies: the literal table, or the
// output, where a string already written ends before the output's end. Up to
// eight bytes of it are read in one load before they are stored. The one string
// that overlaps its own source (a code used in the step that makes it) is
// copied forward byte by byte, reading the bytes it has just written, as it
// should.
std::int64_t CLZWDecoder::DecodeStrip(const unsigned char* data, std::size_t bytes, unsigned char* out,
                                      std::size_t need, std::string* why)
{
    if (need > std::size_t(UINT32_MAX))
        need = std::size_t(UINT32_MAX);
    Tables* const tables = m_tables.get();
    // Entries hold 48-bit addresses.
    if (((reinterpret_cast<std::uintptr_t>(out) + need) | reinterpret_cast<std::uintptr_t>(tables)) >> 48)
        return DecodeStripPlain(data, bytes, out, need, why);
    auto damage = [&](const char* text) -> std::int64_t {
        if (why)
            *why = text;
        return -1;
    };
    BitReader reader(data, bytes);
    std::uint64_t* const strings = tables->strings;
    unsigned char* dst = out;
    unsigned char* const stop = out + need;
    // Before here any string, eight bytes more, fits the output.
    constexpr std::size_t kLongest = kTableSize + 8;
    unsigned char* const roomy = need > kLongest ? stop - kLongest : out;
    int width = 9;
    int next = kFirstFree;
    int widenAt = 511;  // entries 510, 1022 and 2046 make the codes a bit wider
    // The previous string, which ends at dst; null after a Clear, when the next
    // code must be a literal.
    unsigned char* prev = nullptr;
    // The previous string followed by the first byte of the string after it
    // (written at dst): a full table takes no more until the next Clear.
    auto add = [&] {
        if (next < kTableSize) {
            strings[next] = std::uint64_t(reinterpret_cast<std::uintptr_t>(prev)) |
                            std::uint64_t(dst - prev + 1) << 48;
            if (++next == widenAt) {
                ++width;
                widenAt = widenAt < 2047 ? 2 * widenAt + 1 : kTableSize + 1;
            }
        }
    };
    while (dst < stop) {
        int code;
        // The common case in a loop of its own, with no test that it cannot
        // need: a known string or literal after another, away from the ends of
        // the strip and output, with room in the table before the codes widen.
        const int roomAt = std::min(widenAt, int(kTableSize));
        // Each code adds one entry and takes at most 12 bits: this many codes
        // stay in the table and in the strip's fast part.
        if (prev != nullptr && dst < roomy && reader.pos + 12 <= reader.fastBelow && next < roomAt) {
            const unsigned char* const in = reader.data;
            std::uint64_t pos = reader.pos;
            const int shift = 64 - width;
            bool other = false;
            do {
                const int nextStop =
                    next + int(std::min<std::uint64_t>(std::uint64_t(roomAt - next), (reader.fastBelow - pos) / 12));
                code = CommonRun(in, pos, shift, strings, next, nextStop, prev, dst, roomy);
                other = code >= 0;
            } while (!other && dst < roomy && next < roomAt && pos + 12 <= reader.fastBelow);
            reader.pos = pos;
            if (next == widenAt) {
                ++width;
                widenAt = widenAt < 2047 ? 2 * widenAt + 1 : kTableSize + 1;
            }
            if (!other)
                continue;
        } else {
            code = reader.Read(width);
        }
        if (unsigned(code) < unsigned(next) && unsigned(code - kClear) > 1u && prev != nullptr) {
            // A known string or literal after another.
            const std::uint64_t e = strings[code];
            add();
            prev = dst;
            const unsigned char* const at = reinterpret_cast<const unsigned char*>(std::uintptr_t(e & kAddressMask));
            const std::size_t length = std::size_t(e >> 48);
            if (dst < roomy) {
                // Eight bytes a step: the last step may write past the string,
                // never past the output, and what it writes there is written
                // again later. The source ends before dst.
                std::uint64_t v;
                std::memcpy(&v, at, 8);
                std::memcpy(dst, &v, 8);
                for (std::size_t k = 8; k < length; k += 8)
                    std::memcpy(dst + k, at + k, 8);
                dst += length;
            } else {
                const std::size_t n = std::min(length, std::size_t(stop - dst));
                std::memcpy(dst, at, n);
                dst += n;
            }
            continue;
        }
        if (code < 0)
            return m_next = next, damage("the LZW codes run past the end of the strip");
        if (code == kEnd)
            break;
        if (code == kClear) {
            next = kFirstFree;
            widenAt = 511;
            width = 9;
            prev = nullptr;
            continue;
        }
        if (prev == nullptr) {
            if (code > 255)
                return m_next = next, damage("an LZW string does not begin with a literal code");
            prev = dst;
            *dst++ = static_cast<unsigned char>(code);
            continue;
        }
        // The previous string and its own first byte, made in this step: copied
        // forward byte by byte, and only up to need.
        if (code != next || next >= kTableSize)
            return m_next = next, damage("an LZW code lies above the next free code");
        add();
        const std::uint64_t e = strings[code];
        const unsigned char* const at = reinterpret_cast<const unsigned char*>(std::uintptr_t(e & kAddressMask));
        const std::size_t n = std::min<std::size_t>(std::size_t(e >> 48), std::size_t(stop - dst));
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = at[k];
        prev = dst;
        dst += n;
    }
    m_next = next;
    return std::int64_t(dst - out);
}

// An entry's string is copied from where it lies. A string already written ends
// before the output's end, so up to eight bytes of it are read in one load before
// they are stored. The one string that overlaps its own source (a code used in
// the step that makes it) is copied forward byte by byte, reading the bytes it
// has just written, as it should. The first byte of the previous string is read
// back from the output rather than kept, which leaves a register for the loop.
std::int64_t CLZWDecoder::DecodeStripPlain(const unsigned char* data, std::size_t bytes, unsigned char* out,
                                           std::size_t need, std::string* why)
{
    auto damage = [&](const char* text) -> std::int64_t {
        if (why)
            *why = text;
        return -1;
    };
    // Entries hold 32-bit output positions.
    if (need > std::size_t(UINT32_MAX))
        need = std::size_t(UINT32_MAX);
    LZWCodeReader reader(data, bytes);
    reader.Seek(0, 0, 9);
    Tables* const tables = m_tables.get();
    unsigned char* dst = out;
    unsigned char* const stop = out + need;
    // Before here any string, eight bytes more, fits the output.
    constexpr std::size_t kLongest = kTableSize + 8;
    unsigned char* const roomy = need > kLongest ? stop - kLongest : out;
    // The previous string, which ends at dst; null after a Clear, when the next
    // code must be a literal.
    unsigned char* prev = nullptr;
    int next = kFirstFree;
    int widenAt = 511;  // entries 510, 1022 and 2046 make the codes a bit wider
    // The previous string followed by first: a full table takes no more until
    // the next Clear.
    auto add = [&] {
        if (next < kTableSize) {
            // One store: the fields as Entry lays them out on a little-endian machine.
            const std::uint64_t entry = std::uint64_t(std::uint32_t(prev - out)) |
                                        std::uint64_t(std::uint16_t(dst - prev + 1)) << 32 |
                                        std::uint64_t(*prev) << 48;
            std::memcpy(&tables->entries[next], &entry, sizeof entry);
            if (++next == widenAt) {
                reader.Widen();
                widenAt = widenAt < 2047 ? 2 * widenAt + 1 : kTableSize + 1;
            }
        }
    };
    while (dst < stop) {
        const int code = reader.ReadCode();
        if (unsigned(code) < unsigned(next) && unsigned(code - kClear) > 1u && prev != nullptr) {
            // A known string or literal after another: the common case.
            add();
            prev = dst;
            const Entry e = tables->entries[code];
            const unsigned char* const at = code < 256 ? tables->literals + code : out + e.at;
            const std::size_t length = e.length;
            if (dst < roomy) {
                // Eight bytes a step: the last step may write past the string,
                // never past the output, and what it writes there is written
                // again later. The source ends before dst.
                std::uint64_t v;
                std::memcpy(&v, at, 8);
                std::memcpy(dst, &v, 8);
                for (std::size_t k = 8; k < length; k += 8)
                    std::memcpy(dst + k, at + k, 8);
                dst += length;
            } else {
                const std::size_t n = std::min(length, std::size_t(stop - dst));
                std::memcpy(dst, at, n);
                dst += n;
            }
            continue;
        }
        if (code < 0)
            return m_next = next, damage("the LZW codes run past the end of the strip");
        if (code == kEnd)
            break;
        if (code == kClear) {
            next = kFirstFree;
            widenAt = 511;
            reader.SetWidth(9);
            prev = nullptr;
            continue;
        }
        if (prev == nullptr) {
            if (code > 255)
                return m_next = next, damage("an LZW string does not begin with a literal code");
            prev = dst;
            *dst++ = static_cast<unsigned char>(code);
            continue;
        }
        // The previous string and its own first byte, made in this step: copied
        // forward byte by byte, and only up to need.
        if (code != next || next >= kTableSize)
            return m_next = next, damage("an LZW code lies above the next free code");
        add();
        const Entry e = tables->entries[code];
        const std::size_t n = std::min<std::size_t>(e.length, std::size_t(stop - dst));
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = out[e.at + k];
        prev = dst;
        dst += n;
    }
    m_next = next;
    return std::int64_t(dst - out);
}
