/*
 * Checks the small integer and memory helpers: two- and three-way min and max, a multiply-divide
 * that throws EIntDivision, byte-pattern fills in one and two dimensions, an overlapping block
 * move, and the index move and exchange of a vector. Each test builds its expected values
 * separately, with plain arithmetic or a copy through a temporary, and compares them with what the
 * helper produced.
 */
#include "engine3d/model/GeneralProc.h"
#include "engine3d/model/SClassLib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

TEST(GeneralProc, MinMax)
{
    EXPECT_EQ(IntMin(3, -2), -2);
    EXPECT_EQ(IntMax(3, -2), 3);
    EXPECT_EQ(IntMin3(5, INT_MIN, 0), INT_MIN);
    EXPECT_EQ(IntMax3(5, INT_MAX, 0), INT_MAX);
    EXPECT_EQ(IntMin3(1, 2, -3), -3);
    EXPECT_EQ(IntMax3(-1, -2, -3), -1);
}

TEST(GeneralProc, IntMulDiv)
{
    struct Case {
        std::int32_t x, y, z, expected;
    };
    // Quotients go toward zero: 3 * 10 / 4 is 30 / 4 = 7.5, expected as 7, and -30 / 4 as -7
    // rather than -8.
    const Case cases[] = {
        {3, 10, 4, 7},
        {-3, 10, 4, -7},
        {3, -10, -4, 7},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // the product needs 64 bits
        {INT_MIN, 2, 4, INT_MIN / 2},
        {0, 5, -1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntMulDiv(c.x, c.y, c.z), c.expected) << c.x << "*" << c.y << "/" << c.z;

    EXPECT_THROW(IntMulDiv(1, 1, 0), EIntDivision);
    // 2 * INT_MAX / 1 does not fit 32 bits, so an out-of-range quotient throws the same exception
    // as a zero divisor.
    EXPECT_THROW(IntMulDiv(INT_MAX, 2, 1), EIntDivision);
    // INT_MIN * -1 is 2^31, one past INT_MAX.
    EXPECT_THROW(IntMulDiv(INT_MIN, -1, 1), EIntDivision);
}

TEST(GeneralProc, FillPattern32FillsExactlyCountBytes)
{
    const std::uint8_t pattern[4] = {0x11, 0x22, 0x33, 0x44};
    std::uint32_t value;
    // Copying the bytes into the value keeps its memory order equal to pattern on any byte order.
    std::memcpy(&value, pattern, 4);
    // Counts from -1 to 9 cover negative, zero and partial last words; the start at offset 2 is
    // unaligned, and the 0xEE bytes on both sides must survive.
    for (int count = -1; count <= 9; ++count) {
        std::vector<std::uint8_t> buf(16, 0xEE);
        FillPattern32(buf.data() + 2, count, value);
        for (int i = 0; i < 16; ++i) {
            const int at = i - 2;
            // The pattern restarts every 4 bytes: a count of 7 expects 11 22 33 44 11 22 33.
            const std::uint8_t expected = (at >= 0 && at < count) ? pattern[at % 4] : 0xEE;
            EXPECT_EQ(buf[i], expected) << "count " << count << " byte " << i;
        }
    }
}

TEST(GeneralProc, FillPattern2DRowsAndStride)
{
    std::vector<std::uint8_t> buf(4 * 8, 0);
    // Three rows of 5 bytes at an 8-byte stride: the fifth byte restarts the pattern, bytes 5..7
    // of each row and the whole fourth row stay 0.
    FillPattern2D(buf.data(), 5, 3, 8, 0x04030201u);
    const std::uint8_t row[8] = {1, 2, 3, 4, 1, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(buf[r * 8 + i], r < 3 ? row[i] : 0) << r << "," << i;

    // Bottom-up: a negative stride walks upward from the last row.
    std::vector<std::uint8_t> up(3 * 4, 0);
    // Starting at the last 4-byte row with stride -4 fills offsets 8 and 4 with 2 bytes each,
    // leaving row 0 untouched.
    FillPattern2D(up.data() + 8, 2, 2, -4, 0x0000BBAAu);
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0xAA, 0xBB, 0, 0};
    EXPECT_EQ(up, expected);

    std::vector<std::uint8_t> untouched(8, 7);
    FillPattern2D(untouched.data(), 0, 2, 4, 0);
    FillPattern2D(untouched.data(), 4, 0, 4, 0);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 7));
}

TEST(GeneralProc, MoveBlockMatchesCopyThroughTemporary)
{
    struct Case {
        int dest, source, count;
    };
    const Case cases[] = {
        {0, 5, 20},  // downward overlap
        {5, 0, 20},  // upward overlap: destination inside the source
        {1, 0, 31}, {0, 1, 31}, {3, 7, 13}, {7, 3, 13}, {0, 16, 16}, {4, 4, 10}, {2, 9, 0}, {2, 9, -3},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf(40);
        std::iota(buf.begin(), buf.end(), 1);
        std::vector<std::uint8_t> expected = buf;
        // A count of zero or below expects no change at all.
        if (c.count > 0) {
            std::vector<std::uint8_t> tmp(buf.begin() + c.source, buf.begin() + c.source + c.count);
            std::copy(tmp.begin(), tmp.end(), expected.begin() + c.dest);
        }
        MoveBlock(buf.data() + c.dest, buf.data() + c.source, c.count);
        EXPECT_EQ(buf, expected) << c.dest << " <- " << c.source << " x" << c.count;
    }
}

// The child and list moves of the tree, the frames and the object lists.
TEST(GeneralProc, MoveItemAndExchangeItemsChangeOnlyTwoDifferentIndices)
{
    struct Case {
        int from, to;
        std::vector<int> moved, exchanged;  // empty: nothing changes
    };
    // MoveItem takes the item out and reinserts it at the target index; ExchangeItems swaps the
    // two. Equal or out-of-range indices return false and leave the vector as it was.
    const Case cases[] = {
        {0, 4, {1, 2, 3, 4, 0}, {4, 1, 2, 3, 0}},
        {4, 0, {4, 0, 1, 2, 3}, {4, 1, 2, 3, 0}},
        {1, 3, {0, 2, 3, 1, 4}, {0, 3, 2, 1, 4}},
        {3, 1, {0, 3, 1, 2, 4}, {0, 3, 2, 1, 4}},
        {2, 2, {}, {}},
        {-1, 2, {}, {}},
        {2, 5, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> start = {0, 1, 2, 3, 4};
        std::vector<int> moved = start, exchanged = start;
        EXPECT_EQ(MoveItem(moved, c.from, c.to), !c.moved.empty()) << c.from << " " << c.to;
        EXPECT_EQ(ExchangeItems(exchanged, c.from, c.to), !c.exchanged.empty()) << c.from << " " << c.to;
        EXPECT_EQ(moved, c.moved.empty() ? start : c.moved) << c.from << " " << c.to;
        EXPECT_EQ(exchanged, c.exchanged.empty() ? start : c.exchanged) << c.from << " " << c.to;
    }
}
