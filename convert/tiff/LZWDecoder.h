#pragma once
// TIFF LZW decoding: codes stored most significant bit first, 9 to 12 bits wide,
// the width growing one code early; 256 is Clear, 257 End of information.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reads codes from one strip's bytes through a 64-bit buffer whose unread bits
// lie at its top; away from the strip's end it is topped up with one load of
// eight bytes for several codes. A code that would reach past the strip is refused.
class LZWCodeReader final {
public:
    // data must stay valid; nothing past bytes is read.
    LZWCodeReader(const unsigned char* data, std::size_t bytes) : m_data(data), m_p(data), m_end(data + bytes) {}

    void Seek(std::size_t bytePos, int bit, int width)
    {
        m_p = m_data + std::min<std::size_t>(bytePos, std::size_t(m_end - m_data));
        m_buf = 0;
        m_have = 0;
        m_width = width;
        m_ahead = 0;
        if (bit > 0 && m_p < m_end) {
            m_buf = std::uint64_t(*m_p++) << (56 + bit);
            m_have = 8 - bit;
        }
    }
    // The next code, or -1 when its bits reach past the strip.
    int ReadCode()
    {
        // A top-up leaves at least 56 bits away from the strip's end: four codes
        // of at most 12. Topping up every fourth code costs less than a branch
        // that guesses when the bits run short.
        if (--m_ahead < 0) {
            Refill();
            m_ahead = 3;
        }
        if (m_have < m_width)
            return -1;
        const int code = int(m_buf >> (64 - m_width));
        m_buf <<= m_width;
        m_have -= m_width;
        return code;
    }
    void SetWidth(int width) { m_width = width; }
    void Widen() { ++m_width; }
    int Width() const { return m_width; }

private:
    void Refill()
    {
        if (m_end - m_p >= 8) {
            // The bits below the unread ones are zero or the same bits again.
            std::uint64_t next = 0;
            for (int i = 0; i < 8; ++i)
                next = next << 8 | m_p[i];
            m_buf |= next >> m_have;
            m_p += (63 - m_have) >> 3;
            m_have |= 56;
        } else {
            while (m_have <= 56 && m_p < m_end) {
                m_buf |= std::uint64_t(*m_p++) << (56 - m_have);
                m_have += 8;
            }
        }
    }

    const unsigned char* m_data;
    const unsigned char* m_p;
    const unsigned char* m_end;
    std::uint64_t m_buf = 0;  // the top m_have bits are unread
    int m_have = 0;
    int m_width = 9;
    int m_ahead = 0;  // codes left before the next top-up
};

// The string table. Every string past the literals has been written to the
// strip's output before (its prefix's string, then the first byte of the code
// that followed), so an entry is where it lies there and its length.
class CLZWDecoder final {
public:
    static constexpr int kClear = 256;
    static constexpr int kEnd = 257;
    static constexpr int kFirstFree = 258;
    static constexpr int kTableSize = 4096;
    // DecodeStrip's length of Clear and End: longer than any string.
    static constexpr std::uint16_t kNotAString = 0xFFFF;

    // Allocates the table (std::bad_alloc when it cannot).
    CLZWDecoder();
    // Holds its table alone: moved, never copied.
    CLZWDecoder(const CLZWDecoder&) = delete;
    CLZWDecoder& operator=(const CLZWDecoder&) = delete;
    CLZWDecoder(CLZWDecoder&&) = default;
    CLZWDecoder& operator=(CLZWDecoder&&) = default;

    void Reset() { m_next = kFirstFree; }
    bool IsKnown(int code) const { return code < m_next; }
    int NextFree() const { return m_next; }

    // Decodes one strip into out, which takes need bytes: the strip starts as after
    // a Clear and ends at End of information or once need bytes are there.
    // Answers the bytes written, or -1 with why for damage: a code above the next
    // free code, a first code that is not a literal, or codes past the strip.
    std::int64_t DecodeStrip(const unsigned char* data, std::size_t bytes, unsigned char* out, std::size_t need,
                             std::string* why);

private:
    // One block, so that one register reaches all.
    struct Tables {
        // DecodeStrip's entries: where the string lies (the literal table or the
        // output) and its length.
        const unsigned char* at[kTableSize];
        std::uint16_t length[kTableSize];
        // Byte i at i, and eight more: a literal is read as eight bytes from
        // here, so that every code is copied the same way.
        unsigned char literals[256 + 8];
    };

    std::unique_ptr<Tables> m_tables;
    int m_next = kFirstFree;
};
