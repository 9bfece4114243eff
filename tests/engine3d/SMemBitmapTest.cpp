/*
 * Tests the in-memory bitmap: pixel formats 0 to 6, row padding, a pixel buffer sized in
 * half-megabyte steps, palettes, assignment, saving as a BMP file and conversion to a QImage. The
 * helpers at the top build a bitmap of a given format and size, fill its buffer and palette from a
 * seeded generator, and read saved bytes back at fixed offsets. PixelChannels decodes one stored
 * pixel into channel bit counts and values. That one decoding is what both the external file check
 * and the screen-image check compare against. Saves are probed through SaveError, which turns a
 * library error into its message text.
 */
#include "Command.h"
#include "EngineTestSupport.h"
#include "TempDir.h"

#include "engine3d/render/SMemBitmap.h"
#include "engine3d/render/SMemBitmapView.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Hands the created object to a unique_ptr, so each test owns and frees its bitmap.
std::unique_ptr<TSMemoryBitmap> Bitmap(TSPixelFormat Format, std::int32_t W, std::int32_t H)
{
    std::unique_ptr<TSMemoryBitmap> b(TSObject::Create<TSMemoryBitmap>());
    b->SetPixelFormat(Format);
    b->SetSize(W, H);
    return b;
}

std::vector<std::uint8_t> ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    // Reads the whole file. A missing file gives an empty vector, because the two stream iterators
    // compare equal at once.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& Path, const std::string& Text)
{
    std::ofstream(Path, std::ios::binary) << Text;
}

// Reads a T at Offset in native byte order. memcpy avoids unaligned access, and BMP fields are
// little-endian, so they match on a little-endian host.
template <class T>
T At(const std::vector<std::uint8_t>& Bytes, std::size_t Offset)
{
    T v{};
    std::memcpy(&v, Bytes.data() + Offset, sizeof v);
    return v;
}

// Only ELibraryError is turned into text. Any other exception leaves the test.
std::string SaveError(TSMemoryBitmap& B, const std::string& Path)
{
    try {
        B.SaveToFile(Path);
    } catch (const ELibraryError& e) {
        return e.what();
    }
    return "saved";
}

// Channel bit counts and the channel values of the pixel at (X, Y), Y from the top.
struct Channels {
    int Bits[3];
    std::uint16_t Value[3];
};

Channels PixelChannels(const TSMemoryBitmap& B, int X, int Y)
{
    // Rows are stored bottom-up, as the positive height in the saved header implies, so row Y from
    // the top lies at (height - 1 - Y) * row bytes. For a 5x3 bitmap, Y = 0 reads stored row 2.
    const auto* row = static_cast<const std::uint8_t*>(B.Bits()) + (B.GetDimension(1) - 1 - Y) * B.GetRowBytes();
    std::uint32_t p = 0;
    // Copies only the pixel's own bytes into a zeroed word, so a 24-bit pixel leaves the top byte
    // 0. The shifts below rely on the little-endian order this gives.
    std::memcpy(&p, row + X * PixelFormatBits(B.PixelFormat()) / 8, PixelFormatBits(B.PixelFormat()) / 8);
    switch (B.PixelFormat()) {
    case 1: {
        // Format 1 stores a palette index. The colour table follows the 40-byte info header, with
        // four bytes per entry in blue, green, red order.
        const std::uint8_t* quad = B.Info() + 40 + 4 * (p & 0xFF);
        return {{8, 8, 8}, {quad[2], quad[1], quad[0]}};
    }
    case 2:
        return {{5, 5, 5}, {std::uint16_t((p >> 10) & 31), std::uint16_t((p >> 5) & 31), std::uint16_t(p & 31)}};
    case 3:
        return {{5, 6, 5}, {std::uint16_t((p >> 11) & 31), std::uint16_t((p >> 5) & 63), std::uint16_t(p & 31)}};
    case 4:
    case 5:
        return {{8, 8, 8}, {std::uint16_t((p >> 16) & 255), std::uint16_t((p >> 8) & 255), std::uint16_t(p & 255)}};
    default:
        // Format 6 packs red in the top 11 bits, green in the next 11 and blue in the low 10,
        // matching the masks the saved file carries.
        return {{11, 11, 10}, {std::uint16_t(p >> 21), std::uint16_t((p >> 10) & 2047), std::uint16_t(p & 1023)}};
    }
}

void FillRandom(TSMemoryBitmap& B, std::mt19937& Random)
{
    // Covers the whole image size, row padding included, so the saved pixel bytes can be compared
    // with Bits() in one memcmp.
    auto* bits = static_cast<std::uint8_t*>(B.Bits());
    for (std::int64_t i = 0; i < B.GetImageSize(); ++i)
        bits[i] = std::uint8_t(Random());
}

std::vector<TSPaletteEntry> RandomPalette(std::mt19937& Random)
{
    // Always 256 entries with the fourth field 0. The fields run red, green, blue, as the
    // PaletteEntries test reads them.
    std::vector<TSPaletteEntry> p(256);
    for (auto& e : p)
        e = {std::uint8_t(Random()), std::uint8_t(Random()), std::uint8_t(Random()), 0};
    return p;
}

}  // namespace

TEST(SMemBitmap, NewBitmapHasNoPixels)
{
    // Format 0 has no pixel storage at any size. The out-of-range formats 7 and -1 are ignored and
    // leave format 0. A zero size frees the buffer, and a negative width gives no size at all, so
    // the height then reads 0 as well.
    auto b = Bitmap(0, 0, 0);
    EXPECT_EQ(b->PixelFormat(), 0);
    EXPECT_EQ(b->Bits(), nullptr);
    EXPECT_EQ(b->Palette(), nullptr);
    EXPECT_EQ(b->GetDimension(0), 0);
    EXPECT_EQ(b->GetDimension(2), 0);
    b->SetSize(10, 10);
    EXPECT_EQ(b->Bits(), nullptr);  // format 0 has no pixels
    EXPECT_EQ(b->GetDimension(1), 10);
    b->SetPixelFormat(7);
    b->SetPixelFormat(-1);
    EXPECT_EQ(b->PixelFormat(), 0);
    b->SetPixelFormat(4);
    EXPECT_NE(b->Bits(), nullptr);
    b->SetSize(0, 0);
    EXPECT_EQ(b->Bits(), nullptr);
    b->SetSize(-1, 5);
    EXPECT_EQ(b->GetDimension(1), 0);
}

TEST(SMemBitmap, LayoutsAndSavedFiles)
{
    testsupport::TempDir dir;
    struct Case {
        TSPixelFormat format;
        std::int32_t w, h;
        std::int64_t rowBytes, mapping;
        std::size_t offset;
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
    };
    // Rows are padded to a multiple of 4 bytes: 100 pixels of 24 bits take 300 bytes, 3 of 8 bits
    // take 3 rounded up to 4, and 5 of 16 bits take 10 rounded up to 12. Pixel data starts after
    // the 14-byte file header and the 40-byte info header. Format 1 adds a 1024-byte colour table
    // (offset 1078), and the bit-field formats with compression 3 add four 32-bit masks (offset
    // 70). The 1000x200 case holds 800000 bytes, which is above 0x80000, so it maps 0x100000.
    const Case cases[] = {
        {4, 100, 10, 300, 0x80000, 58, 0, {}},
        {1, 3, 3, 4, 0x80000, 1078, 0, {}},
        {2, 5, 2, 12, 0x80000, 58, 0, {}},
        {3, 3, 1, 8, 0x80000, 70, 3, {0xF800, 0x07E0, 0x001F, 0}},
        {5, 1000, 200, 4000, 0x100000, 70, 3, {0xFF0000, 0xFF00, 0xFF, 0}},
        {6, 2, 2, 8, 0x80000, 70, 3, {0xFFE00000, 0x1FFC00, 0x3FF, 0}},
    };
    // A fixed seed keeps the random pixels and palettes the same on every run.
    std::mt19937 random(3);
    for (const Case& c : cases) {
        auto b = Bitmap(c.format, c.w, c.h);
        const auto palette = RandomPalette(random);
        // A palette is set for every format, but the file size check shows that only format 1
        // writes a colour table.
        b->SetPaletteEntries(0, 256, palette.data());
        FillRandom(*b, random);
        EXPECT_EQ(b->GetRowBytes(), c.rowBytes) << c.format;
        EXPECT_EQ(b->GetImageSize(), c.rowBytes * c.h) << c.format;
        EXPECT_EQ(b->MappingSize(), c.mapping) << c.format;
        const std::string path = dir.File("f" + std::to_string(c.format) + ".bmp");
        b->SaveToFile(path);
        const auto file = ReadFile(path);
        ASSERT_EQ(file.size(), c.offset + std::size_t(c.rowBytes * c.h)) << c.format;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // These are the standard BMP header fields: file size at 2, pixel offset at 10, info size
        // at 14, width and height at 18 and 22, bit count at 28 and compression at 30.
        EXPECT_EQ(At<std::uint32_t>(file, 2), file.size());
        EXPECT_EQ(At<std::uint32_t>(file, 10), c.offset);
        EXPECT_EQ(At<std::uint32_t>(file, 14), 40u);
        EXPECT_EQ(At<std::int32_t>(file, 18), c.w);
        EXPECT_EQ(At<std::int32_t>(file, 22), c.h);
        EXPECT_EQ(At<std::uint16_t>(file, 28), PixelFormatBits(c.format));
        EXPECT_EQ(At<std::uint32_t>(file, 30), c.compression);
        for (std::size_t i = 0; i < c.masks.size(); ++i)
            EXPECT_EQ(At<std::uint32_t>(file, 54 + 4 * i), c.masks[i]) << c.format;
        if (c.format == 1)
            for (int i = 0; i < 256; ++i) {
                EXPECT_EQ(file[54 + 4 * i], palette[i].Blue);
                EXPECT_EQ(file[54 + 4 * i + 2], palette[i].Red);
            }
        // The pixel bytes are written exactly as held in memory, padding and bottom-up order
        // included.
        EXPECT_EQ(std::memcmp(file.data() + c.offset, b->Bits(), std::size_t(b->GetImageSize())), 0) << c.format;
    }
}

TEST(SMemBitmap, PixelBufferGrowsInHalfMegabyteSteps)
{
    // 256 pixels of 4 bytes times 512 rows is 524288 bytes, exactly 0x80000.
    auto b = Bitmap(5, 256, 512);  // exactly 0x80000 bytes
    EXPECT_EQ(b->MappingSize(), 0x80000);
    void* bits = b->Bits();
    std::memset(bits, 0x5A, 16);
    // 250 x 500 x 4 = 500000 bytes still fits the current step, so the buffer stays in place.
    b->SetSize(250, 500);
    EXPECT_EQ(b->MappingSize(), 0x80000);
    EXPECT_EQ(b->Bits(), bits);  // the same buffer
    // 257 x 512 x 4 = 526336 bytes is over 0x80000, so the mapping grows to the next step,
    // 0x100000.
    b->SetSize(257, 512);
    EXPECT_EQ(b->MappingSize(), 0x100000);
    // Format 1 at 257x512 needs 260 x 512 = 133120 bytes, so the mapping shrinks back to the
    // smallest step.
    b->SetPixelFormat(1);
    EXPECT_EQ(b->MappingSize(), 0x80000);
    // Beyond 2^31 - 1 bytes: refused, no pixels, format and size kept.
    EXPECT_THROW(b->SetSize(50000, 50000), EOutOfMemory);
    EXPECT_EQ(b->Bits(), nullptr);
    EXPECT_EQ(b->GetDimension(0), 50000);
    // The refused size leaves no change open, so the later SetSize allocates again.
    EXPECT_FALSE(b->IsChanging());
    b->SetSize(10, 10);
    EXPECT_NE(b->Bits(), nullptr);
}

TEST(SMemBitmap, PaletteEntries)
{
    auto b = Bitmap(1, 4, 4);
    std::vector<TSPaletteEntry> entries(20, TSPaletteEntry{10, 20, 30, 0});
    // Entries 250 to 269 are asked for, but only 250 to 255 exist. Those six are written, and the
    // request stops at the end of the table.
    b->SetPaletteEntries(250, 20, entries.data());
    ASSERT_NE(b->Palette(), nullptr);
    EXPECT_EQ(b->Palette()->Entries[249].Red, 0);
    EXPECT_EQ(b->Palette()->Entries[250].Red, 10);
    EXPECT_EQ(b->Palette()->Entries[255].Blue, 30);
    EXPECT_EQ(b->Info()[40 + 4 * 255], 30);  // format 1: the colour table follows
    EXPECT_EQ(b->Info()[40 + 4 * 255 + 2], 10);
    const std::vector<TSPaletteEntry> other(4, TSPaletteEntry{1, 2, 3, 0});
    // Starts of 256 and -1 lie outside the table and change nothing, as entries 0 and 255 show
    // afterwards.
    b->SetPaletteEntries(256, 4, other.data());
    b->SetPaletteEntries(-1, 4, other.data());
    EXPECT_EQ(b->Palette()->Entries[0].Red, 0);
    EXPECT_EQ(b->Palette()->Entries[255].Red, 10);

    // Format 5: the palette changes, the masks stay.
    testsupport::TempDir dir;
    auto c = Bitmap(5, 3, 2);
    // Format 5 still keeps a palette, but the saved file carries its three colour masks at 54, 58
    // and 62, not palette entries.
    c->SetPaletteEntries(0, 4, other.data());
    EXPECT_EQ(c->Palette()->Entries[3].Green, 2);
    c->SaveToFile(dir.File("c.bmp"));
    const auto file = ReadFile(dir.File("c.bmp"));
    EXPECT_EQ(At<std::uint32_t>(file, 54), 0xFF0000u);
    EXPECT_EQ(At<std::uint32_t>(file, 58), 0xFF00u);
    EXPECT_EQ(At<std::uint32_t>(file, 62), 0xFFu);

    // A null source removes the palette. A later copy takes the other bitmap's full table.
    c->CopyPalette(nullptr);
    EXPECT_EQ(c->Palette(), nullptr);
    c->CopyPalette(b->Palette());
    EXPECT_EQ(c->Palette()->Entries[252].Green, 20);
}

TEST(SMemBitmap, AssignCopiesFormatSizePaletteAndPixels)
{
    std::mt19937 random(5);
    auto source = Bitmap(1, 7, 3);
    const auto palette = RandomPalette(random);
    source->SetPaletteEntries(0, 256, palette.data());
    FillRandom(*source, random);
    auto b = Bitmap(5, 100, 100);
    // The log records each event code with its parameter. The first and last entries show that
    // Assign runs inside one change.
    EventLog log;
    b->Events.Add(log.Handler());
    b->Assign(source.get());
    EXPECT_EQ(b->PixelFormat(), 1);
    EXPECT_EQ(b->GetDimension(0), 7);
    EXPECT_EQ(b->GetDimension(1), 3);
    ASSERT_NE(b->Palette(), nullptr);
    // Palette, the whole info block with its colour table, and the image bytes must all equal the
    // source's.
    EXPECT_EQ(std::memcmp(b->Palette(), source->Palette(), sizeof(TSPalette)), 0);
    EXPECT_EQ(std::memcmp(b->Info(), source->Info(), kBitmapInfoBytes), 0);
    EXPECT_EQ(std::memcmp(b->Bits(), source->Bits(), std::size_t(source->GetImageSize())), 0);
    EXPECT_EQ(log.Codes().front().first, ecBeginChange);
    EXPECT_EQ(log.Codes().back().first, ecEndChange);
    // Anything but another bitmap is ignored.
    b->Assign(nullptr);
    // Assigning a bitmap to itself changes nothing, and the earlier copy's width stays 7.
    b->Assign(b.get());
    EXPECT_EQ(b->GetDimension(0), 7);
    b->Events.Remove(log.Handler());
}

TEST(SMemBitmap, RefusedSaveLeavesTheFileAlone)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("old.bmp");
    struct Case {
        const char* name;
        TSPixelFormat format;
        std::int32_t w, h;
        bool changing;
        const char* reason;
    };
    const Case cases[] = {
        {"format 0", 0, 5, 5, false, "Can't save : Invalid Value"},
        {"no size", 4, 0, 0, false, "Can't save : Invalid Value"},
        {"changing", 4, 5, 5, true, "Can't save : Busy"},
    };
    for (const Case& c : cases) {
        // The target is rewritten before each case, so a refused save can be seen to leave it
        // untouched.
        WriteFile(path, "old contents");
        auto b = Bitmap(c.format, c.w, c.h);
        // An open change makes the bitmap busy. It is closed after the checks, so the bitmap is
        // destroyed outside a change.
        if (c.changing)
            b->BeginChange();
        const std::string error = SaveError(*b, path);
        // The message must hold both the reason and the class name.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find("TSMemoryBitmap"), std::string::npos) << error;
        const auto file = ReadFile(path);
        EXPECT_EQ(std::string(file.begin(), file.end()), "old contents") << c.name;
        if (c.changing)
            b->EndChange();
    }
    // A target that may not be replaced, and a folder that does not exist, raise the OS error.
    auto b = Bitmap(4, 3, 3);
    ::chmod(path.c_str(), 0444);
    // A target with no write permission fails with an error whose text holds the path.
    EXPECT_NE(SaveError(*b, path).find(path), std::string::npos);
    // The missing folder is reported with the same path text that was passed.
    EXPECT_NE(SaveError(*b, dir.File("none/x.bmp")).find("none/x.bmp"), std::string::npos);
    const auto file = ReadFile(path);
    EXPECT_EQ(std::string(file.begin(), file.end()), "old contents");
}

TEST(SMemBitmap, ASaveOverALayerFileItShowsIsRefusedByAnyName)
{
    testsupport::TempDir dir;
    const std::string layer = dir.File("shown.rdp");
    std::ofstream(layer, std::ios::binary) << "layer bytes";
    // Three names reach one file: the path itself, a symbolic link and a hard link. The relative
    // spelling below works only because the working directory is moved into the folder.
    ASSERT_EQ(::symlink(layer.c_str(), dir.File("symbolic.rdp").c_str()), 0);
    ASSERT_EQ(::link(layer.c_str(), dir.File("hard.rdp").c_str()), 0);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    auto b = Bitmap(4, 3, 3);
    for (const std::string& spelling :
         {layer, std::string("./shown.rdp"), dir.File("symbolic.rdp"), dir.File("hard.rdp")}) {
        SCOPED_TRACE(spelling);
        std::string error = "saved";
        try {
            // The second argument lists files the save must not overwrite. other.rdp is listed
            // even though it does not exist.
            b->SaveToFile(spelling, {dir.File("other.rdp"), layer});
        } catch (const EInvalidOperation& e) {
            error = e.what();
        }
        // The refusal names the spelling that was passed, whichever form it took.
        EXPECT_NE(error.find(spelling), std::string::npos) << error;
        const auto file = ReadFile(layer);
        EXPECT_EQ(std::string(file.begin(), file.end()), "layer bytes");
        // Only shown, symbolic and hard exist, so a count of 3 shows that no temporary or partial
        // file was left.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            ++entries;
        EXPECT_EQ(entries, 3u) << "nothing made beside the files";
    }
    // Another name beside it is written.
    EXPECT_NO_THROW(b->SaveToFile("./picture.bmp", {layer}));
    // Restores the working directory, so that later tests resolve relative paths as before.
    std::filesystem::current_path(back);
    EXPECT_TRUE(std::filesystem::exists(dir.File("picture.bmp")));
}

TEST(SMemBitmap, SaveAnnouncesItsStartAndEnd)
{
    testsupport::TempDir dir;
    auto b = Bitmap(4, 2, 2);
    EventLog log;
    b->Events.Add(log.Handler());
    b->SaveToFile(dir.File("a.bmp"));
    // A failed write announces its end as well.
    EXPECT_THROW(b->SaveToFile(dir.File("none/a.bmp")), EOSError);
    using Codes = std::vector<std::pair<std::int32_t, TSParam>>;
    // Each save, the failed one included, logs the same two codes in order with parameter 0, so
    // two saves give four entries.
    EXPECT_EQ(log.Codes(), (Codes{{4096, 0}, {4097, 0}, {4096, 0}, {4097, 0}}));
    b->Events.Remove(log.Handler());
}

// Every format with odd widths, read back by an independent header parser
// and by ImageMagick, pixel by pixel.
TEST(SMemBitmap, FilesReadBackByImageMagick)
{
    testsupport::TempDir dir;
    std::mt19937 random(11);
    const std::pair<int, int> sizes[] = {{7, 5}, {1, 3}, {13, 2}};
    for (TSPixelFormat format = 1; format <= 6; ++format)
        for (const auto& [w, h] : sizes) {
            auto b = Bitmap(format, w, h);
            const auto palette = RandomPalette(random);
            b->SetPaletteEntries(0, 256, palette.data());
            FillRandom(*b, random);
            // Format and width differ across all cases, so every file name is distinct.
            const std::string name = "f" + std::to_string(format) + "_" + std::to_string(w);
            const std::string path = dir.File(name + ".bmp");
            b->SaveToFile(path);
            // The expected file holds width and height, then the three channel bit counts taken
            // once from the first pixel, then three uint16 values per pixel, rows from the top and
            // pixels left to right.
            std::vector<std::int32_t> header = {w, h};
            std::vector<std::uint16_t> values;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Channels c = PixelChannels(*b, x, y);
                    if (values.empty())
                        header.insert(header.end(), std::begin(c.Bits), std::end(c.Bits));
                    values.insert(values.end(), std::begin(c.Value), std::end(c.Value));
                }
            {
                std::ofstream out(dir.File(name + ".expected"), std::ios::binary);
                out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size() * 4));
                out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 2));
            }
            // The script gets the saved file, the expected file and the format. stderr is merged
            // into the output, so any complaint shows in the failure message.
            const std::string cmd = "/usr/bin/python3 " SUITE_SOURCE_DIR "/tests/engine3d/bmp_check.py '" + path +
                                    "' '" + dir.File(name + ".expected") + "' " + std::to_string(format) + " 2>&1";
            const testsupport::CommandResult run = testsupport::RunCommand(cmd);
            EXPECT_EQ(run.status, 0) << name << ": " << run.output;
            // Success means exit status 0 and exactly the text ok.
            EXPECT_EQ(run.output, "ok\n") << name;
        }
}

TEST(SMemBitmap, ImageForTheScreen)
{
    std::mt19937 random(13);
    // Indexed by pixel format. Index 0 is never reached in the loop, and formats 5 and 6 both map
    // to RGB32.
    const QImage::Format formats[] = {QImage::Format_Invalid, QImage::Format_Indexed8, QImage::Format_RGB555,
                                      QImage::Format_RGB16,   QImage::Format_BGR888,   QImage::Format_RGB32,
                                      QImage::Format_RGB32};
    for (TSPixelFormat format = 1; format <= 6; ++format) {
        auto b = Bitmap(format, 5, 3);
        const auto palette = RandomPalette(random);
        b->SetPaletteEntries(0, 256, palette.data());
        FillRandom(*b, random);
        const QImage image = MemoryBitmapImage(*b);
        ASSERT_EQ(image.format(), formats[format]) << format;
        ASSERT_EQ(image.size(), QSize(5, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const Channels c = PixelChannels(*b, x, y);
                const QRgb q = image.pixel(x, y);
                const int got[3] = {qRed(q), qGreen(q), qBlue(q)};
                for (int k = 0; k < 3; ++k) {
                    // The top bits of each channel, as many as both carry.
                    const int bits = std::min(8, c.Bits[k]);
                    // Format 2 has 5 bits per channel, so the 8-bit value shifted right by 3 must
                    // equal the stored value. Format 6 red has 11 bits, so the 8-bit value must
                    // equal the stored value shifted right by 3.
                    EXPECT_EQ(got[k] >> (8 - bits), c.Value[k] >> (c.Bits[k] - bits))
                        << "format " << format << " at " << x << "," << y << " channel " << k;
                }
            }
    }
    // Format 0, or a zero width, gives a null image.
    EXPECT_TRUE(MemoryBitmapImage(*Bitmap(0, 5, 5)).isNull());
    EXPECT_TRUE(MemoryBitmapImage(*Bitmap(4, 0, 5)).isNull());
}

TEST(SMemBitmap, ScreenPixelFormat)
{
    // Depths 8, 15, 16, 24 and 32 map to formats 1 to 5. Any other depth, such as 4, 1 or 30,
    // gives format 0.
    const std::pair<int, TSPixelFormat> depths[] = {{8, 1},  {15, 2}, {16, 3}, {24, 4},
                                                    {32, 5}, {4, 0},  {1, 0},  {30, 0}};
    for (const auto& [depth, format] : depths)
        EXPECT_EQ(PixelFormatOfDepth(depth), format) << depth;
    // Starting both at -1 shows that GetScreenPixelFormat writes both outputs.
    std::int32_t w = -1, h = -1;
    const TSPixelFormat format = GetScreenPixelFormat(w, h);
    // Needs a primary screen, which QGuiApplication provides only while an application object
    // exists.
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(format, PixelFormatOfDepth(screen->depth()));
    EXPECT_EQ(w, screen->size().width());
    EXPECT_EQ(h, screen->size().height());
}
