// Arbitrary bytes as a bitmap: the header check, then every row converted into
// planes of images up to a few megapixels and the palette read. An accepted file
// holds every byte the conversion reads.
//
// With FUZZ_SEEDS set to a folder, the first run writes bitmaps of each kind there.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PalitraTag.h"
#include "bmp/BmpFormat.h"

namespace {

void Put(std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back((unsigned char)(value >> (8 * k)));
}

// A bitmap of width x height at bitCount bits (masks for compression 3), rows
// bottom-up unless topDown, every pixel byte from its place.
std::vector<unsigned char> Bitmap(int width, int height, int bitCount, bool topDown, bool masks)
{
    const int colours = bitCount == 8 ? 16 : 0;
    const std::uint32_t rowBytes = std::uint32_t((width * bitCount + 31) / 32 * 4);
    const std::uint32_t offset = 14 + 40 + (masks ? 12 : 0) + 4 * colours;
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    Put(out, offset + rowBytes * std::uint32_t(height), 4);
    Put(out, 0, 4);
    Put(out, offset, 4);
    Put(out, 40, 4);
    Put(out, std::uint32_t(width), 4);
    Put(out, std::uint32_t(topDown ? -height : height), 4);
    Put(out, 1, 2);
    Put(out, std::uint32_t(bitCount), 2);
    Put(out, masks ? 3 : 0, 4);
    Put(out, rowBytes * std::uint32_t(height), 4);
    Put(out, 2835, 4);
    Put(out, 2835, 4);
    Put(out, std::uint32_t(colours), 4);
    Put(out, 0, 4);
    if (masks) {
        const bool wide = bitCount == 32;
        Put(out, wide ? 0xFF0000 : 0xF800, 4);
        Put(out, wide ? 0xFF00 : 0x7E0, 4);
        Put(out, wide ? 0xFF : 0x1F, 4);
    }
    for (int i = 0; i < colours; ++i)
        Put(out, std::uint32_t(i * 0x100F01), 4);
    for (std::uint32_t i = 0; i < rowBytes * std::uint32_t(height); ++i)
        out.push_back((unsigned char)(i * 37 + 11));
    return out;
}

void WriteSeeds(const std::string& dir)
{
    const std::vector<unsigned char> seeds[] = {Bitmap(5, 3, 8, false, false), Bitmap(4, 2, 24, false, false),
                                                Bitmap(3, 4, 24, true, false), Bitmap(3, 2, 32, false, true),
                                                Bitmap(6, 2, 16, true, true), Bitmap(2, 2, 32, false, false)};
    int n = 0;
    for (const auto& seed : seeds)
        fuzzsupport::WriteFile(dir + "/bitmap" + std::to_string(n++) + ".bmp", seed.data(), seed.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("FUZZ_SEEDS"))
        WriteSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BmpInfo info;
    if (CheckBmp(data, std::int64_t(size), std::int64_t(size), &info) != 0)
        return 0;
    if (info.width < 1 || info.height < 1 || info.pixelOffset + std::int64_t(info.height) * info.rowBytes >
                                                    std::int64_t(size))
        abort();
    if (std::int64_t(info.width) * info.height > (std::int64_t(4) << 20))
        return 0;
    // An exact copy, so that a read past the file is a read past this block.
    const std::vector<unsigned char> file(data, data + size);
    const std::size_t plane = std::size_t(info.width) * std::size_t(info.height);
    std::vector<unsigned char> pixels(3 * plane);
    std::vector<void*> rows(3 * std::size_t(info.height));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < info.height; ++y)
            rows[std::size_t(c * info.height + y)] = pixels.data() + c * plane + std::size_t(y) * info.width;
    void** const planes[3] = {rows.data(), rows.data() + info.height, rows.data() + 2 * info.height};
    for (int i = 0; i < info.height; ++i)
        ConvertBmpRow(info, file.data(), i, planes);
    if (info.bitCount == 8) {
        PalitraTag palette;
        FillBmpPalette(info, file.data(), &palette);
    }
    return 0;
}
