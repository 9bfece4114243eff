#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TiffFixture.h"
#include "tiff/LZWDecoder.h"

using tifftest::BitWriter;
using tifftest::Bytes;
using tifftest::LzwEncode;

namespace {

// Decodes data into need bytes; answers the bytes or, on damage, sets why.
Bytes Decode(const Bytes& data, std::size_t need, std::string* why = nullptr, std::int64_t* got = nullptr)
{
    CLZWDecoder decoder;
    Bytes out(need);
    std::string reason;
    const std::int64_t n = decoder.DecodeStrip(data.data(), data.size(), out.data(), need, &reason);
    if (why)
        *why = reason;
    if (got)
        *got = n;
    out.resize(n < 0 ? 0 : std::size_t(n));
    return out;
}

// The plain decoder the fast one is held against: each entry is where its string
// lies in the output and its length.
class PlainLZWDecoder {
public:
    static constexpr int kClear = CLZWDecoder::kClear;
    static constexpr int kEnd = CLZWDecoder::kEnd;
    static constexpr int kFirstFree = CLZWDecoder::kFirstFree;
    static constexpr int kTableSize = CLZWDecoder::kTableSize;

    int NextFree() const { return m_next; }

    // As CLZWDecoder::DecodeStrip.
    std::int64_t DecodeStripPlain(const unsigned char* data, std::size_t bytes, unsigned char* out,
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
        std::vector<std::uint32_t> at(kTableSize, 0);
        std::vector<std::size_t> lengths(kTableSize, 1);
        unsigned char* dst = out;
        unsigned char* const stop = out + need;
        // The previous string, which ends at dst; null after a Clear.
        unsigned char* prev = nullptr;
        int next = kFirstFree;
        int widenAt = 511;
        auto add = [&] {
            if (next < kTableSize) {
                at[std::size_t(next)] = std::uint32_t(prev - out);
                lengths[std::size_t(next)] = std::size_t(dst - prev + 1);
                if (++next == widenAt) {
                    reader.Widen();
                    widenAt = widenAt < 2047 ? 2 * widenAt + 1 : kTableSize + 1;
                }
            }
        };
        // Byte k of the string of code, read where it lies: a literal's bytes
        // continue as the literal table's (byte i is i).
        auto source = [&](int code, std::size_t k) {
            return code < 256 ? static_cast<unsigned char>(code + int(k)) : out[at[std::size_t(code)] + k];
        };
        // The string of code at dst, up to need. A string already written goes in
        // steps of eight bytes where they fit before stop, as the fast decoder
        // copies it: the bytes past the string are written again later, or stay
        // past the answer.
        auto copy = [&](int code, bool written) {
            const std::size_t length = lengths[std::size_t(code)];
            const std::size_t steps = (length + 7) & ~std::size_t(7);
            if (written && steps <= std::size_t(stop - dst)) {
                for (std::size_t k = 0; k < steps; k += 8) {
                    unsigned char step[8];
                    for (std::size_t j = 0; j < 8; ++j)
                        step[j] = source(code, k + j);
                    std::copy(step, step + 8, dst + k);
                }
                prev = dst;
                dst += length;
                return;
            }
            const std::size_t n = std::min(length, std::size_t(stop - dst));
            for (std::size_t k = 0; k < n; ++k)
                dst[k] = source(code, k);
            prev = dst;
            dst += n;
        };
        while (dst < stop) {
            const int code = reader.ReadCode();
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
            // A known string, or the previous one and its own first byte.
            if (code > next || (code == next && next >= kTableSize))
                return m_next = next, damage("an LZW code lies above the next free code");
            const bool written = code < next;
            add();
            copy(code, written);
        }
        m_next = next;
        return std::int64_t(dst - out);
    }

private:
    int m_next = kFirstFree;
};

Bytes Runs()
{
    // Long runs of equal bytes grow table strings to hundreds of bytes.
    Bytes data;
    for (int run = 0; run < 40; ++run)
        data.insert(data.end(), std::size_t(300 + run * 97), static_cast<unsigned char>(run * 7));
    return data;
}

Bytes Ramp(std::size_t n)
{
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>((i * 31 + i / 7) & 0xFF);
    return data;
}

}  // namespace

TEST(LZWDecoder, DecodesWhatAnEncoderWrote)
{
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::size_t> clearAt;
    };
    const std::vector<Case> cases = {
        {"one byte", {42}, {}},
        {"long runs", Runs(), {}},
        // Noise fills the table: 9- to 12-bit codes, and the encoder's Clear when full.
        {"noise past a full table", tifftest::Noise(20000, 3), {}},
        {"ramp", Ramp(9000), {}},
        {"clear in the middle", tifftest::Noise(5000, 9), {700, 2500}},
        {"clear at the start of a run", Runs(), {1, 4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = LzwEncode(c.data, c.clearAt);
        std::string why;
        EXPECT_EQ(Decode(coded, c.data.size(), &why), c.data) << why;
        // Asked for fewer bytes, it stops there, writing nothing past them.
        const std::size_t part = c.data.size() / 2 + 1;
        EXPECT_EQ(Decode(coded, part), Bytes(c.data.begin(), c.data.begin() + std::ptrdiff_t(part)));
    }
}

// Entries 510, 1022 and 2046 switch the codes that follow to 10, 11 and 12 bits;
// a Clear goes back to 9 bits and entry 258.
TEST(LZWDecoder, CodeWidthGrowsAtTheThreeBoundariesAndClearResetsIt)
{
    for (int entries : {510, 1022, 2046}) {
        SCOPED_TRACE(entries);
        // Literal codes each add one entry: after the literal that adds entry
        // `entries`, codes are a bit wider.
        BitWriter w;
        int width = 9, next = 258;
        Bytes expect;
        w.Put(256, 9);
        for (int i = 0; next <= entries; ++i) {
            const int c = i & 0xFF;
            w.Put(c, width);
            expect.push_back(static_cast<unsigned char>(c));
            if (i > 0)
                ++next;
            if (next == 511 || next == 1023 || next == 2047)
                ++width;
        }
        ASSERT_EQ(width, entries == 510 ? 10 : entries == 1022 ? 11 : 12);
        w.Put(77, width);
        expect.push_back(77);
        w.Put(256, width);  // Clear at the wide width...
        w.Put(5, 9);        // ...and 9 bits again
        w.Put(258, 9);      // the first new entry after the Clear: 5 followed by 5
        expect.insert(expect.end(), {5, 5, 5});
        w.Put(257, 9);
        std::string why;
        EXPECT_EQ(Decode(w.Take(), expect.size() + 10, &why), expect) << why;
    }
}

TEST(LZWDecoder, DamageIsRefused)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> codes;  // code, width
        const char* why;
    };
    const std::vector<Case> cases = {
        {"code above the next free code", {{256, 9}, {65, 9}, {300, 9}}, "above the next free code"},
        {"first code not a literal", {{256, 9}, {258, 9}}, "literal"},
        {"first code after a Clear not a literal", {{256, 9}, {65, 9}, {256, 9}, {259, 9}}, "literal"},
        {"strip ends without End", {{256, 9}, {65, 9}, {66, 9}}, "past the end"},
        {"first code not a literal without Clear", {{300, 9}}, "literal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (auto [code, width] : c.codes)
            w.Put(code, width);
        std::string why;
        std::int64_t got = 0;
        Decode(w.Take(), 100, &why, &got);
        EXPECT_EQ(got, -1);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // An empty strip has no code at all.
    std::string why;
    std::int64_t got = 0;
    Decode({}, 1, &why, &got);
    EXPECT_EQ(got, -1);
}

TEST(LZWDecoder, StripWithoutClearStartsAsAfterOneAndEndEndsEarly)
{
    BitWriter w;
    w.Put(65, 9);
    w.Put(66, 9);
    w.Put(258, 9);  // "AB"
    w.Put(257, 9);
    w.Put(67, 9);  // after End: never read
    std::int64_t got = 0;
    EXPECT_EQ(Decode(w.Take(), 10, nullptr, &got), (Bytes{65, 66, 65, 66}));
    EXPECT_EQ(got, 4);
}

// Codes are taken four at a time: a Clear or an End at each place among four
// codes, in a run of literals and in a run of long strings, ends the run there.
TEST(LZWDecoder, ClearAndEndAtEveryPlaceAmongFourCodes)
{
    const Bytes sources[] = {tifftest::Noise(3000, 4), Runs()};
    for (const Bytes& source : sources)
        for (std::size_t at = 1200; at < 1208; ++at) {
            SCOPED_TRACE(at);
            std::string why;
            EXPECT_EQ(Decode(LzwEncode(source, {at}), source.size(), &why), source) << why;
            const Bytes part(source.begin(), source.begin() + std::ptrdiff_t(at));
            EXPECT_EQ(Decode(LzwEncode(part), source.size(), &why), part) << why;
        }
}

// Without a Clear the table stops at 4096 entries; codes go on at 12 bits.
TEST(LZWDecoder, FullTableTakesNoMoreEntries)
{
    BitWriter w;
    int width = 9, next = 258;
    Bytes expect;
    w.Put(256, 9);
    for (int i = 0; i < 4200; ++i) {
        const int c = (i * 13) & 0xFF;
        w.Put(c, width);
        expect.push_back(static_cast<unsigned char>(c));
        if (i > 0 && next < 4096)
            ++next;
        if (next == 511 || next == 1023 || next == 2047)
            width = next == 511 ? 10 : next == 1023 ? 11 : 12;
    }
    ASSERT_EQ(next, 4096);
    w.Put(4095, 12);  // the last entry: what came before the 3838th literal and it
    w.Put(257, 12);
    std::string why;
    const Bytes out = Decode(w.Take(), expect.size() + 2, &why);
    ASSERT_EQ(out.size(), expect.size() + 2) << why;
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
}

// The fast decoder against the plain one on whole and damaged strips: the same
// answer, reason, bytes (past the answer too) and next free code, for streams of
// short strings (noise), long ones (runs) and every code width, cut short, with
// bits flipped and bytes replaced, into outputs of every size around the string
// lengths.
TEST(LZWDecoder, FastDecoderEqualsThePlainOne)
{
    const Bytes sources[] = {tifftest::Noise(30000, 5), Runs(), Ramp(12000), Bytes(5000, 9)};
    std::mt19937 rng(3);
    CLZWDecoder fast;
    PlainLZWDecoder plain;
    for (const Bytes& source : sources) {
        const Bytes coded = LzwEncode(source, {source.size() / 3});
        for (int variant = 0; variant < 300; ++variant) {
            SCOPED_TRACE(variant);
            Bytes data = coded;
            switch (variant % 4) {
            case 0:
                break;
            case 1:
                data.resize(rng() % data.size());
                break;
            case 2:
                data[rng() % data.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
                break;
            default:
                for (int k = 0; k < 4; ++k)
                    data[rng() % data.size()] = static_cast<unsigned char>(rng());
                break;
            }
            const std::size_t need = variant % 3 == 0 ? source.size() : rng() % (source.size() + 20);
            Bytes a(need + 16, 0xAB), b(need + 16, 0xAB);
            std::string whyA, whyB;
            const std::int64_t gotA = fast.DecodeStrip(data.data(), data.size(), a.data(), need, &whyA);
            const std::int64_t gotB = plain.DecodeStripPlain(data.data(), data.size(), b.data(), need, &whyB);
            ASSERT_EQ(gotA, gotB);
            ASSERT_EQ(whyA, whyB);
            ASSERT_EQ(fast.NextFree(), plain.NextFree());
            ASSERT_TRUE(a == b);
        }
    }
}
