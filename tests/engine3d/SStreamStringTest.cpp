/*
 * Checks the length-prefixed string format: an int32 length followed by the bytes, with strings
 * longer than 65532 bytes cut to that length. Writing to a null stream or buffer only reports the
 * size that would be written. Reading back from a stream or from a bounded buffer must return
 * exactly the bytes that were kept. Lengths outside 0..65532, or data running past the buffer,
 * throw EStreamError and leave the target string as it was.
 */
#include "EngineTestSupport.h"
#include "GccFalseWarning.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Builds a string of n bytes, including zero bytes, so that no read or write can rely on a
// terminator.
std::string Text(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + 1);  // every byte value, no terminator assumed
    return s;
}

}  // namespace

TEST(SStreamString, RoundTripsAndLimit)
{
    // The lengths sit on both sides of the 65532 limit: 65531 and 65532 are kept whole, while
    // 65533 and 70000 are cut to 65532.
    const std::size_t lengths[] = {0, 1, 255, 65531, 65532, 65533, 70000};
    for (std::size_t length : lengths) {
        const std::string s = Text(length);
        // The record is the kept bytes plus the 4-byte length field, so 70000 gives 65532 + 4 =
        // 65536 bytes.
        const std::size_t kept = std::min<std::size_t>(length, 65532);
        const auto expectedBytes = static_cast<std::int32_t>(kept + 4);

        EXPECT_EQ(WriteStreamString(nullptr, s), expectedBytes) << length;
        EXPECT_EQ(StringToBuffer(nullptr, s), expectedBytes) << length;

        MemoryStream stream;
        EXPECT_EQ(WriteStreamString(&stream, s), expectedBytes) << length;
        ASSERT_EQ(stream.Bytes.size(), kept + 4) << length;
        std::int32_t field = 0;
        // The first four bytes hold the kept length, read here as a host-order int32.
        std::memcpy(&field, stream.Bytes.data(), 4);
        EXPECT_EQ(field, static_cast<std::int32_t>(kept)) << length;

        std::vector<unsigned char> buffer(kept + 4);
        EXPECT_EQ(StringToBuffer(buffer.data(), s), expectedBytes) << length;
        // Encoding to memory must give the same bytes as writing to a stream.
        EXPECT_EQ(buffer, stream.Bytes) << length;

        stream.Pos = 0;
        // The target starts non-empty, so the check shows that reading replaces the old text
        // rather than appending to it.
        std::string back = "old";
        EXPECT_EQ(ReadStreamString(&stream, back), expectedBytes) << length;
        EXPECT_EQ(back, s.substr(0, kept)) << length;

        std::string fromBuffer = "old";
        // The whole buffer is given as available, so reading it exactly fills the bound.
        EXPECT_EQ(StringFromBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size()), fromBuffer), expectedBytes);
        EXPECT_EQ(fromBuffer, back) << length;
    }
}

TEST(SStreamString, BadLengthsAreRefused)
{
    // Lengths just above the limit, negative lengths and the int32 extremes must all be refused
    // before any byte is read.
    const std::int32_t lengths[] = {65533, 70000, -1, INT_MIN, INT_MAX};
    for (std::int32_t n : lengths) {
        std::vector<unsigned char> bytes(8, 'x');
        std::memcpy(bytes.data(), &n, 4);
        MemoryStream stream;
        stream.Bytes = bytes;
        std::string s = "kept";
        try {
            ReadStreamString(&stream, s);
            ADD_FAILURE() << "length " << n << " accepted";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Invalid String Size");
        }
        // A refused read leaves the target string as it was.
        EXPECT_EQ(s, "kept");
        EXPECT_THROW(StringFromBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), s), EStreamError) << n;
        EXPECT_EQ(s, "kept");
    }
}

TEST(SStreamString, BufferReadsStayInsideTheBuffer)
{
    // The buffer holds a 4-byte length and ten characters, 14 bytes in all.
    std::vector<unsigned char> buffer(4 + 10);
    StringToBuffer(buffer.data(), "0123456789");
    std::string s = "kept";
    struct Case {
        std::int64_t available;
        bool ok;
    };
    // Reads succeed only when at least 14 bytes are available; a bound larger than the record is
    // fine. At 13 the data is one byte short, at 4 only the length field fits, and 3, 0 and -1
    // cannot hold the length field at all.
    const Case cases[] = {{14, true}, {100, true}, {13, false}, {4, false}, {3, false}, {0, false}, {-1, false}};
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(StringFromBuffer(buffer.data(), c.available, s), 14) << c.available;
            EXPECT_EQ(s, "0123456789");
        } else {
            EXPECT_THROW(StringFromBuffer(buffer.data(), c.available, s), EStreamError) << c.available;
        }
    }
    // A nil source empties the string; it reads nothing.
    EXPECT_EQ(StringFromBuffer(nullptr, 0, s), 0);
    EXPECT_EQ(s, "");
    // g++ 12 finds an overlap where a one-letter literal is copied into a string (its bug 105329).
    GCC_FALSE_WARNING_BEGIN("-Wrestrict")
    s = "x";
    GCC_FALSE_WARNING_END
    EXPECT_EQ(ReadStreamString(nullptr, s), 0);
    EXPECT_EQ(s, "");
}

TEST(SStreamString, CopyStringIsIndependent)
{
    std::string source = Text(100);
    std::string dest;
    // The copy must get its own buffer, so a later change to the source does not show in it.
    CopyString(dest, source);
    EXPECT_EQ(dest, source);
    EXPECT_NE(dest.data(), source.data());
    source[0] = 'z';
    EXPECT_NE(dest[0], 'z');
    // Copying a string onto itself keeps its hundred bytes.
    CopyString(dest, dest);
    EXPECT_EQ(dest.size(), 100u);
}
