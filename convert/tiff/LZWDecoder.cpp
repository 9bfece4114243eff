#include "tiff/LZWDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

CLZWDecoder::CLZWDecoder() : m_tables(new Tables)
{
    for (int i = 0; i < int(sizeof m_tables->literals); ++i)
        m_tables->literals[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < kTableSize; ++i) {
        m_tables->at[i] = m_tables->literals + (i & 0xFF);
        m_tables->length[i] = i == kClear || i == kEnd ? kNotAString : 1;
    }
}

namespace {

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

// Whether a string copied in steps of eight bytes fits before stop.
inline bool StepsFit(std::size_t length, const unsigned char* dst, const unsigned char* stop)
{
    return ((length + 7) & ~std::size_t(7)) <= std::size_t(stop - dst);
}

// A string copied in steps of eight bytes, in order: the last step may write
// past the string, never past stop (StepsFit), and what it writes there is
// written again later. The string ends before dst.
inline void CopyInSteps(unsigned char* dst, const unsigned char* from, std::size_t length)
{
    for (std::size_t k = 0; k < length; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, from + k, 8);
        std::memcpy(dst + k, &w, 8);
    }
}

// The same out of line, so that the common loop keeps its registers.
__attribute__((noinline)) void CopyLongInSteps(unsigned char* dst, const unsigned char* from, std::size_t length)
{
    CopyInSteps(dst, from, length);
}

// Where DecodeStrip's loops stand.
struct RunState {
    std::uint64_t pos;  // of the next code in the strip, in bits
    std::size_t next;   // the next free code
    unsigned char* prev;
    unsigned char* dst;
};

// The common case of DecodeStrip alone, for codes of Width bits, so that its
// variables stay in registers and every shift is by a constant: known strings
// or literals after another, four codes from one load of the strip's fast part,
// while four codes stay below nextStop, four strings of up to eight bytes fit
// before stop and pos lies before posStop. A longer string is taken where it
// fits with three short ones after it. Clear and End have entries longer than
// any string, so that the test for a long string finds them too. Answers -1, or
// any other code met, read and left for the caller.
template <int Width>
__attribute__((noinline)) int CommonRun(const unsigned char* in, std::uint64_t posStop, const unsigned char** at,
                                        std::uint16_t* lengths, std::size_t nextStop, const unsigned char* stop,
                                        RunState& state)
{
    constexpr std::uint64_t kMask = (std::uint64_t(1) << Width) - 1;
    static_assert(4 * Width + 7 <= 64);
    std::uint64_t pos = state.pos;
    std::size_t next = state.next;
    unsigned char* prev = state.prev;
    unsigned char* dst = state.dst;
    // Room for four strings of eight bytes.
    const unsigned char* const roomy = stop - 32;
    // Groups of four codes that start in the fast part and stay in the table.
    std::size_t groups = std::min<std::uint64_t>((nextStop - next) / 4, (posStop - pos + 4 * Width - 1) / (4 * Width));
    int other = -1;
    for (; groups > 0 && dst < roomy; --groups) {
        std::uint64_t v;
        std::memcpy(&v, in + (pos >> 3), 8);
        v = __builtin_bswap64(v) << (pos & 7);
        // One code: true when it is left for the caller.
        const auto step = [&](int i) __attribute__((always_inline)) {
            const std::size_t code = std::size_t((v >> (64 - Width * (i + 1))) & kMask);
            if (code >= next) [[unlikely]] {
                other = int(code);
                pos += std::uint64_t(Width * (i + 1));
                return true;
            }
            const unsigned char* const from = at[code];
            const std::size_t length = lengths[code];
            if (length <= 8) [[likely]] {
                std::uint64_t w;
                std::memcpy(&w, from, 8);
                std::memcpy(dst, &w, 8);
            } else {
                if (length == CLZWDecoder::kNotAString || length + 32 > std::size_t(stop - dst)) {
                    other = int(code);
                    pos += std::uint64_t(Width * (i + 1));
                    return true;
                }
                CopyLongInSteps(dst, from, length);
            }
            at[next] = prev;
            lengths[next] = std::uint16_t(dst - prev + 1);
            ++next;
            prev = dst;
            dst += length;
            return false;
        };
        if (step(0) || step(1) || step(2) || step(3))
            break;
        pos += std::uint64_t(4 * Width);
    }
    state = {pos, next, prev, dst};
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
    auto damage = [&](const char* text) -> std::int64_t {
        if (why)
            *why = text;
        return -1;
    };
    if (need > std::size_t(UINT32_MAX))
        need = std::size_t(UINT32_MAX);
    Tables* const tables = m_tables.get();
    const unsigned char** const at = tables->at;
    std::uint16_t* const lengths = tables->length;
    BitReader reader(data, bytes);
    unsigned char* dst = out;
    unsigned char* const stop = out + need;
    // Before here four strings of eight bytes fit the output.
    unsigned char* const roomy = need > 32 ? stop - 32 : out;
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
            at[next] = prev;
            lengths[next] = std::uint16_t(dst - prev + 1);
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
        if (prev != nullptr && dst < roomy && reader.pos < reader.fastBelow && next + 4 <= roomAt) {
            RunState state{reader.pos, std::size_t(next), prev, dst};
            const auto run = [&](auto width) {
                return CommonRun<decltype(width)::value>(reader.data, reader.fastBelow, at, lengths,
                                                         std::size_t(roomAt), stop, state);
            };
            code = width == 9    ? run(std::integral_constant<int, 9>())
                   : width == 10 ? run(std::integral_constant<int, 10>())
                   : width == 11 ? run(std::integral_constant<int, 11>())
                                 : run(std::integral_constant<int, 12>());
            reader.pos = state.pos;
            next = int(state.next);
            prev = state.prev;
            dst = state.dst;
            if (next == widenAt) {
                ++width;
                widenAt = widenAt < 2047 ? 2 * widenAt + 1 : kTableSize + 1;
            }
            if (code < 0)
                continue;
        } else {
            code = reader.Read(width);
        }
        if (unsigned(code) < unsigned(next) && unsigned(code - kClear) > 1u && prev != nullptr) {
            // A known string or literal after another.
            const unsigned char* const from = at[code];
            const std::size_t length = lengths[code];
            add();
            prev = dst;
            if (StepsFit(length, dst, stop)) {
                CopyInSteps(dst, from, length);
                dst += length;
            } else {
                const std::size_t n = std::min(length, std::size_t(stop - dst));
                std::memcpy(dst, from, n);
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
        const unsigned char* const from = at[code];
        const std::size_t n = std::min<std::size_t>(lengths[code], std::size_t(stop - dst));
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = from[k];
        prev = dst;
        dst += n;
    }
    m_next = next;
    return std::int64_t(dst - out);
}
