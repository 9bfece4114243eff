#include "platform/files/JournalHash.h"

#include <endian.h>

#include <cstring>

namespace plat {

std::uint64_t TextHash(std::string_view text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// FNV-1a over 64-bit words (little-endian) instead of bytes, each product's high half
// folded into its low one so that every bit of a word reaches the rest; the bytes
// after the last whole word one at a time.
std::uint64_t EndsHash(std::string_view bytes)
{
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t h = 14695981039346656037ull;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        // One load; the word's value is its bytes read as little-endian on any host.
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        word = le64toh(word);
        h = (h ^ word) * kPrime;
        h ^= h >> 32;
    }
    for (; i < bytes.size(); ++i)
        h = (h ^ p[i]) * kPrime;
    return h;
}

std::string HexDigits(std::uint64_t value, int digits)
{
    std::string hex(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        hex[size_t(i)] = "0123456789abcdef"[value & 15];
    return hex;
}

}  // namespace plat
