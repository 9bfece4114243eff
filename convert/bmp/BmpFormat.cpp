/*
 * Reads the headers and pixels of Windows bitmaps and turns them into layer rows. CheckBmp
 * validates the headers against the file's length and fills a BmpInfo, and every other function
 * here relies on that BmpInfo to find rows, bit fields and the colour table. ConvertBmpRow picks
 * the layer row for a stored row and hands the bytes to ConvertBmpPixels. That function copies
 * 8-bit indices unchanged, splits 24-bit B, G, R triples into three planes (with byte shuffles
 * where the processor allows), and extracts channels from 16- and 32-bit pixels through their bit
 * fields. FillBmpPalette turns the colour table into the palette.
 */
#include "bmp/BmpFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "PalitraTag.h"
#include "bmp/BmpStrings.h"
#include "util/MathHelpers.h"

namespace {

// B, G, R triples into three planes, from x up to w.
void SplitBgr(const unsigned char* src, unsigned char* r, unsigned char* g, unsigned char* b, int x, int w)
{
    // This is the scalar tail: x starts where the shuffle versions stopped, so only the pixels
    // they left over are done here.
    for (; x < w; ++x) {
        r[x] = src[3 * x + 2];
        g[x] = src[3 * x + 1];
        b[x] = src[3 * x];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// m[c][k]: for channel c (B, G, R), the bytes of piece k (of the three 16-byte
// pieces of 16 pixels) each of 16 lanes takes; -128 takes none.
struct BgrMasks {
    alignas(16) signed char m[3][3][16];
};

// The masks are built once, on first use. For example, red (c = 2) of pixel j = 5 sits at byte 17:
// lane 5 of piece 1 takes byte 1, and the same lane takes -128 in pieces 0 and 2.
const BgrMasks& TheBgrMasks()
{
    static const BgrMasks masks = [] {
        BgrMasks t{};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 16; ++j) {
                    const int at = 3 * j + c;
                    // A mask byte with its high bit set makes the shuffle write zero, so each lane
                    // gets a byte from exactly one piece.
                    t.m[c][k][j] = static_cast<signed char>(at / 16 == k ? at % 16 : -128);
                }
        return t;
    }();
    return masks;
}

// Sixteen pixels a step: each plane's bytes picked from the three 16-byte
// pieces of the 48 by byte shuffles. Answers how many pixels it did.
__attribute__((target("ssse3"))) int SplitBgrSsse3(const unsigned char* src, unsigned char* r, unsigned char* g,
                                                   unsigned char* b, int w)
{
    const BgrMasks& masks = TheBgrMasks();
    __m128i m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            m[c][k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks.m[c][k]));
    unsigned char* const planes[3] = {b, g, r};
    int x = 0;
    // Only whole groups of 16 pixels (48 bytes) are done, so the loads never pass the row's last
    // pixel.
    for (; x + 16 <= w; x += 16) {
        const unsigned char* p = src + 3 * x;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        for (int c = 0; c < 3; ++c) {
            // Each lane is zero in two of the three shuffles, so OR-ing them assembles the
            // channel's 16 bytes.
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, m[c][0]), _mm_shuffle_epi8(a1, m[c][1])),
                                           _mm_shuffle_epi8(a2, m[c][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + x), v);
        }
    }
    return x;
}

// The same shuffles on 32 pixels a step: pixels 0 to 15 in the low lanes,
// 16 to 31 in the high ones.
__attribute__((target("avx2"))) int SplitBgrAvx2(const unsigned char* src, unsigned char* r, unsigned char* g,
                                                 unsigned char* b, int w)
{
    const BgrMasks& masks = TheBgrMasks();
    __m256i m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            m[c][k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks.m[c][k])));
    unsigned char* const planes[3] = {b, g, r};
    int x = 0;
    // The 256-bit shuffle works within each 128-bit half. The pieces of pixels 16 to 31 (from byte
    // 48) therefore go into the high halves, and the same 16-byte masks are broadcast to both
    // halves.
    for (; x + 32 <= w; x += 32) {
        const unsigned char* p = src + 3 * x;
        __m256i a[3];
        for (int k = 0; k < 3; ++k)
            a[k] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48 + 16 * k)), 1);
        for (int c = 0; c < 3; ++c) {
            const __m256i v = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a[0], m[c][0]), _mm256_shuffle_epi8(a[1], m[c][1])),
                _mm256_shuffle_epi8(a[2], m[c][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c] + x), v);
        }
    }
    return x;
}

bool HasSsse3()
{
    // The CPU query runs once, and its answer is kept for later calls.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}

#endif

// Both readers assemble little-endian fields byte by byte, so the host's byte order and the
// alignment of p do not matter.
std::uint32_t U32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t U16(const unsigned char* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// A channel from a bit field: the field's bits moved down; a field wider than 8
// bits keeps its top 8.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    // For example, mask 0x7C00 gives shift 10 and width 5, so values 0 to 31 are not scaled up. A
    // 10-bit field at bit 20 gets shift 22, keeping its top 8 bits. A zero mask yields 0 for every
    // pixel.
    explicit Field(std::uint32_t m) : mask(m)
    {
        if (!m)
            return;
        while (!(m & 1u)) {
            m >>= 1;
            ++shift;
        }
        int width = 0;
        while (m & 1u) {
            m >>= 1;
            ++width;
        }
        if (width > 8)
            shift += width - 8;
    }
    unsigned char operator()(std::uint32_t p) const { return static_cast<unsigned char>((p & mask) >> shift); }
};

}  // namespace

int CheckBmp(const unsigned char* head, std::int64_t headBytes, std::int64_t fileSize, BmpInfo* info,
             std::string* reason)
{
    *info = BmpInfo();
    // refuse stores the reason when one is asked for and answers the refusal's id.
    const auto refuse = [&](int id, const std::string& why) {
        if (reason)
            *reason = why;
        return id;
    };
    const auto cutShort = [&](const char* inside) {
        return refuse(IDS_BMP_INVALID,
                      "The file is cut short at byte " + std::to_string(fileSize) + ", " + inside + ".");
    };
    // Clamping headBytes stops a buffer longer than the file from being read past the file's end.
    headBytes = std::min(headBytes, fileSize);
    if (headBytes < 2 || head[0] != 'B' || head[1] != 'M')
        return refuse(IDS_BMP_INVALID, "The file does not begin with \"BM\": it is not a bitmap.");
    if (headBytes < 18)
        return cutShort("inside its file header");
    // The file header is 14 bytes, so the information header's size field begins at byte 14.
    const std::uint32_t headerSize = U32(head + 14);
    if (headerSize < 40)
        return refuse(IDS_BMP_UNSUPPORTED,
                      "An information header of " + std::to_string(headerSize) + " bytes is not supported.");
    // Requiring 54 bytes guarantees that the 40-byte base information header is in head before its
    // fields are read.
    if (14 + std::int64_t(headerSize) > fileSize || headBytes < 54)
        return cutShort("inside its information header");
    const unsigned char* h = head + 14;
    // The fields sit at these offsets in the information header: width 4, height 8, bit count 14,
    // compression 16, colours used 32.
    const std::int32_t width = std::int32_t(U32(h + 4));
    const std::int32_t height = std::int32_t(U32(h + 8));
    const int bitCount = U16(h + 14);
    const std::uint32_t compression = U32(h + 16);
    const std::uint32_t used = U32(h + 32);
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return refuse(IDS_BMP_UNSUPPORTED, std::to_string(bitCount) + " bits per pixel are not supported.");
    if (compression == 1 || compression == 2)
        return refuse(IDS_BMP_UNSUPPORTED, std::string("Run-length compression (") +
                                               (compression == 1 ? "RLE8" : "RLE4") + ") is not supported.");
    if (compression != 0 && compression != 3)
        return refuse(IDS_BMP_UNSUPPORTED, "Compression " + std::to_string(compression) + " is not supported.");
    // INT_MIN is refused because negating it for a top-down height would overflow.
    if (width < 1 || height == 0 || height == INT_MIN)
        return refuse(IDS_BMP_INVALID, "A bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                                           " pixels holds no image.");
    info->width = width;
    info->height = height < 0 ? -height : height;
    info->topDown = height < 0;
    info->bitCount = bitCount;
    info->compression = int(compression);
    info->headerSize = headerSize;
    info->pixelOffset = U32(head + 10);
    // Rows are padded to 4 bytes. For example, width 5 at 24 bits gives 15 bytes, and (15 + 3) / 4
    // * 4 = 16.
    info->rowBytes = (std::int64_t(width) * (bitCount / 8) + 3) / 4 * 4;
    info->tableOffset = 14 + std::int64_t(headerSize);
    if (bitCount == 16 || bitCount == 32) {
        if (compression == 3) {
            // After a 40-byte header the three masks follow it; a longer one holds them:
            // either way they start at byte 54.
            const std::int64_t at = 54;
            // A header between 40 and 52 bytes would end partway through the 12 bytes of masks at
            // byte 54.
            if (headerSize > 40 && headerSize < 52)
                return refuse(IDS_BMP_INVALID, "An information header of " + std::to_string(headerSize) +
                                                   " bytes cuts its bit fields in two.");
            // The masks must lie within both the file and the bytes given in head.
            if (at + 12 > fileSize || at + 12 > headBytes)
                return cutShort("inside its bit fields");
            for (int c = 0; c < 3; ++c)
                info->masks[c] = U32(head + at + 4 * c);
        } else if (bitCount == 16) {
            // Without bit fields, 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8 in the
            // low three bytes.
            info->masks[0] = 0x7C00;
            info->masks[1] = 0x03E0;
            info->masks[2] = 0x001F;
        } else {
            info->masks[0] = 0x00FF0000;
            info->masks[1] = 0x0000FF00;
            info->masks[2] = 0x000000FF;
        }
    }
    if (bitCount == 8) {
        // A count of 0, or one above 256, means a full table of 256 entries.
        info->colours = used == 0 || used > 256 ? 256 : int(used);
        if (info->tableOffset + 4 * std::int64_t(info->colours) > fileSize)
            return cutShort("inside its colour table");
    }
    if (info->pixelOffset > fileSize)
        return refuse(IDS_BMP_INVALID, "Its pixels would begin at byte " + std::to_string(info->pixelOffset) +
                                           ", past the end of the file at byte " + std::to_string(fileSize) + ".");
    // Divided rather than multiplied: the rows of a forged header overflow 64 bits.
    if (std::int64_t(info->height) > (fileSize - info->pixelOffset) / info->rowBytes)
        return cutShort(("inside its pixel rows (" + std::to_string(info->height) + " rows of " +
                         std::to_string(info->rowBytes) + " bytes from byte " + std::to_string(info->pixelOffset) + ")")
                            .c_str());
    return 0;
}

std::string BmpKindText(int bitCount)
{
    switch (bitCount) {
    case 8: return "8 bit, 256 Colors";
    case 16: return "16 bit, 65k High Color";
    case 24: return "24 bit, 16M True Color";
    case 32: return "32 bit, 16M True Color";
    default: return "undefined...";
    }
}

void ConvertBmpRow(const BmpInfo& info, const unsigned char* file, int i, void** const planes[3])
{
    // A bottom-up file stores its last row first. For example, with height 4, stored row 0 becomes
    // layer row 3.
    const int y = info.topDown ? i : info.height - 1 - i;
    unsigned char* out[3] = {};
    // An 8-bit bitmap fills only the first plane, so planes[1] and planes[2] are never read for
    // it.
    for (int c = 0; c < (info.bitCount == 8 ? 1 : 3); ++c)
        out[c] = static_cast<unsigned char*>(planes[c][y]);
    ConvertBmpPixels(info, file + info.pixelOffset + std::int64_t(i) * info.rowBytes, out);
}

void ConvertBmpPixels(const BmpInfo& info, const unsigned char* src, unsigned char* const planes[3])
{
    const int w = info.width;
    if (info.bitCount == 8) {
        // The palette indices are copied unchanged, and the colours go into the palette tag
        // instead.
        std::memcpy(planes[0], src, std::size_t(w));
        return;
    }
    unsigned char* r = planes[0];
    unsigned char* g = planes[1];
    unsigned char* b = planes[2];
    if (info.bitCount == 24) {
        int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        // With AVX2, blocks of 32 pixels are done first. The SSSE3 pass then takes at most one
        // more block of 16 from the remainder. For example, w = 50 gives 32, then 16, and SplitBgr
        // does pixels 48 and 49.
        if (HasAvx2())
            x = SplitBgrAvx2(src, r, g, b, w);
        if (HasSsse3())
            x += SplitBgrSsse3(src + 3 * x, r + x, g + x, b + x, w - x);
#endif
        SplitBgr(src, r, g, b, x, w);
        return;
    }
    // The masks are in red, green, blue order, matching planes 0, 1 and 2.
    const Field fr(info.masks[0]), fg(info.masks[1]), fb(info.masks[2]);
    if (info.bitCount == 16) {
        // Each 16-bit pixel is 2 little-endian bytes, and each 32-bit pixel is 4.
        for (int x = 0; x < w; ++x, src += 2) {
            const std::uint32_t p = U16(src);
            r[x] = fr(p);
            g[x] = fg(p);
            b[x] = fb(p);
        }
        return;
    }
    for (int x = 0; x < w; ++x, src += 4) {
        const std::uint32_t p = U32(src);
        r[x] = fr(p);
        g[x] = fg(p);
        b[x] = fb(p);
    }
}

// Resetting the palette first leaves the entries past the table's colours at their defaults.
void FillBmpPalette(const BmpInfo& info, const unsigned char* file, PalitraTag* palette)
{
    *palette = PalitraTag();
    const unsigned char* table = file + info.tableOffset;
    // The k < 256 test keeps the loop within the palette's entries whatever colours holds.
    for (int k = 0; k < info.colours && k < 256; ++k) {
        // Each table entry is stored as blue, green, red, reserved, so the order is reversed into
        // red, green, blue.
        palette->entries[k][0] = table[4 * k + 2];
        palette->entries[k][1] = table[4 * k + 1];
        palette->entries[k][2] = table[4 * k + 0];
    }
}
