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
}

// An entry's string is copied from where it lies. A string already written ends
// before the output's end, so up to eight bytes of it are read in one load before
// they are stored. The one string that overlaps its own source (a code used in
// the step that makes it) is copied forward byte by byte, reading the bytes it
// has just written, as it should. The first byte of the previous string is read
// back from the output rather than kept, which leaves a register for the loop.
std::int64_t CLZWDecoder::DecodeStrip(const unsigned char* data, std::size_t bytes, unsigned char* out,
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
