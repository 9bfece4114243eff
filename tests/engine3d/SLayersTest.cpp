// The 3D viewer's raster layers: sample type casts, the reader factories, the
// raster layer file reader on files written by numpy (and proved by GDAL), and
// its refusal of malformed files.

#include "DamagedTagChains.h"
#include "FuseFolder.h"
#include "PythonCheck.h"
#include "SceneTestSupport.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/scene/SSurfaces3D.h"
#include "engine3d/scene/SurfaceChannels.h"
#include <format/RDPFile.h>

#include <TempDir.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using testsupport::TempDir;

template <class T>
std::vector<unsigned char> Bytes(T v, int n = sizeof(T))
{
    std::vector<unsigned char> b(n);
    std::memcpy(b.data(), &v, n);
    return b;
}

// A raster layer file built in memory. Layers are laid out as a fresh file
// lays them: record, tag 0 header and payload, tag 1 header and payload, and a
// statistics tag after the pixels.
struct FileImage {
    std::vector<unsigned char> Data;
    // Offsets into Data of each layer's record, tag 0 header, tag 1 header and pixel length field.
    // Tests patch fields relative to these offsets.
    std::vector<std::int64_t> Records, Tag0, Tag1, Pixels;

    // Appends n bytes and returns the offset where they start.
    std::int64_t Put(const void* p, std::size_t n)
    {
        const std::int64_t at = static_cast<std::int64_t>(Data.size());
        Data.insert(Data.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return at;
    }
    // Overwrites sizeof v bytes at offset at. The bytes must already exist in Data.
    template <class T>
    void Patch(std::int64_t at, T v)
    {
        std::memcpy(Data.data() + at, &v, sizeof v);
    }
    std::int32_t Size() const { return static_cast<std::int32_t>(Data.size()); }

    // Writes one layer's tag chain at the end of Data. At offset first, the tag 0 header points to
    // its 24-byte payload at first + 12 and to the next header at first + 36. Tag 1's payload at
    // first + 48 is a length that counts its own 4 bytes, followed by the samples. Tag 1's next is
    // patched to point at a statistics tag, whose next of 0 ends the chain.
    void Tags(std::int32_t W, std::int32_t H, std::int32_t Type, const std::vector<unsigned char>& Samples)
    {
        const std::int32_t first = Size();
        RDPTagHeader h0{kTagLayerHeader, first + 12, first + 36};
        Tag0.push_back(Put(&h0, 12));
        // The first field equals the payload's 24 bytes. Width, height and type follow at Tag0 +
        // 16, + 20 and + 24, the offsets the malformed-file cases patch.
        LayerHeaderTag fields{24, W, H, Type, 0, 1};
        Put(&fields, 24);
        RDPTagHeader h1{kTagPixels, first + 48, 0};
        Tag1.push_back(Put(&h1, 12));
        const std::int32_t length = static_cast<std::int32_t>(Samples.size()) + 4;
        Pixels.push_back(Put(&length, 4));
        Put(Samples.data(), Samples.size());
        Patch(Tag1.back() + 8, Size());
        RDPTagHeader h2{kTagStatistics, Size() + 12, 0};
        Put(&h2, 12);
        std::vector<unsigned char> statistics(1064);
        std::memcpy(statistics.data(), "\x28\x04\0\0", 4);
        Put(statistics.data(), statistics.size());
    }

    // Writes a 12-byte version 3 header, then per layer a 20-byte record whose first tag follows
    // directly at at + 20. Each earlier record's next field (offset 8) is patched to the record
    // after it; the last keeps 0.
    static FileImage Version3(const std::vector<std::tuple<int, int, int, std::vector<unsigned char>>>& Layers)
    {
        FileImage f;
        RDPFileHeader header{{'R', 'D', 'P', 'R'}, 3, 0};
        f.Put(&header, 12);
        for (std::size_t k = 0; k < Layers.size(); ++k) {
            const std::int32_t at = f.Size();
            if (k > 0)
                f.Patch(f.Records.back() + 8, at);
            RDPLayerRecord record{static_cast<std::int32_t>(k), at + 20, 0, 1, 0};
            f.Records.push_back(f.Put(&record, 20));
            const auto& [w, h, type, samples] = Layers[k];
            f.Tags(w, h, type, samples);
        }
        return f;
    }

    void Write(const std::string& Path) const
    {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    }
};

// Bytes 1..n. Read as 16-bit samples, the pairs give for example 1 + 2·256 = 513.
std::vector<unsigned char> Ramp(int n)
{
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i + 1);
    return v;
}

std::unique_ptr<TSRDPFile> OpenFile(const std::string& Path, bool ReadOnly = true)
{
    std::unique_ptr<TSRDPFile> file(TSObject::Create<TSRDPFile>());
    file->Open(Path, 3, 0, ReadOnly);
    return file;
}

TSRDPLayer* LayerOf(TSRDPFile& File, int Index)
{
    return dynamic_cast<TSRDPLayer*>(File.GetLayer(Index));
}

// The row is prefilled with -12345 so that any entry ReadRow leaves untouched shows up. Samples
// are written as doubles with a step of 8 bytes.
std::vector<double> ReadDoubles(TSLayer& Layer, int Row, int Count)
{
    std::vector<double> row(Count, -12345.0);
    Layer.ReadRow(Row, row.data(), Count, 8, stFloat64);
    return row;
}

// Fill shows whether CastSample wrote the destination at all.
template <class D, class S>
D Cast(S Source, std::int32_t DestType, std::int32_t SourceType, D Fill = D{})
{
    D dest = Fill;
    CastSample(&dest, &Source, DestType, SourceType);
    return dest;
}

// Returns the exception text, or "no error", which several tests compare against.
std::string ErrorText(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(SLayers, SampleTypeTables)
{
    const char* names[] = {" Unknow ",
                           " Unsigned Int 8-bit ",
                           " Signed Int 8-bit ",
                           " Unsigned Int 16-bit ",
                           " Signed Int 16-bit ",
                           " Unsigned Int 32-bit ",
                           " Signed Int 32-bit ",
                           " Unsigned Int 64-bit ",
                           " Signed Int 64-bit ",
                           " Float 32-bit ",
                           " Float 64-bit ",
                           " Float 80-bit "};
    const int sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 10};
    for (int t = 0; t < kSampleTypeCount; ++t) {
        EXPECT_STREQ(SampleTypeName(t), names[t]);
        EXPECT_EQ(SampleTypeSize(t), sizes[t]);
    }
    // Type 12 lies past the table: it has no name and size 0, as does -1.
    EXPECT_STREQ(SampleTypeName(12), "");
    EXPECT_EQ(SampleTypeSize(-1), 0);
    // File codes 1 to 16: the layer type of the (component) sample.
    const int layerTypes[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 9, 10, 1, 2, 3, 4, 5, 6, 0};
    for (int code = 0; code <= 17; ++code)
        EXPECT_EQ(SampleTypeOfFileType(code), layerTypes[code]) << code;
}

TEST(SLayers, CastSampleRoundsWrapsAndKeepsWidths)
{
    EXPECT_EQ(Cast<std::int16_t>(2.5, stSInt16, stFloat64), 2);  // ties to even
    EXPECT_EQ(Cast<std::int16_t>(3.5, stSInt16, stFloat64), 4);
    EXPECT_EQ(Cast<std::int16_t>(-2.5f, stSInt16, stFloat32), -2);
    // 300 mod 256 = 44.
    EXPECT_EQ(Cast<std::uint8_t>(300.0, stUInt8, stFloat64), 44);  // wrapped, not clamped
    EXPECT_EQ(Cast<float>(std::uint16_t(65535), stFloat32, stUInt16), 65535.0f);
    // The byte 0xFF read as signed 8-bit is -1.
    EXPECT_EQ(Cast<float>(std::uint8_t(0xFF), stFloat32, stSInt8), -1.0f);
    EXPECT_EQ(Cast<std::uint8_t>(std::int32_t(-1), stUInt8, stSInt32), 0xFF);
    // The same bits 0xFFFFFFFF are zero-extended as unsigned (4294967295) and sign-extended as
    // signed (-1).
    EXPECT_EQ(Cast<std::int64_t>(std::uint32_t(0xFFFFFFFF), stSInt64, stUInt32), 0xFFFFFFFFll);
    EXPECT_EQ(Cast<std::int64_t>(std::uint32_t(0xFFFFFFFF), stSInt64, stSInt32), -1);
    // Bit 63 of an unsigned 64-bit sample is no sign.
    EXPECT_EQ(Cast<double>(std::uint64_t(1) << 63, stFloat64, stUInt64), 9223372036854775808.0);
    EXPECT_EQ(Cast<double>(std::int64_t(-5), stFloat64, stSInt64), -5.0);

    // Values without a 64-bit integer give INT64_MIN, whose low bytes are 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 9223372036854775808.0 is 2^63, one past INT64_MAX.
    for (double v : {nan, inf, -inf, 1e19, -1e19, 9223372036854775808.0}) {
        EXPECT_EQ(Cast<std::int64_t>(v, stSInt64, stFloat64), INT64_MIN) << v;
        // The 16-bit destination takes the low bytes of INT64_MIN, which are 0, so the fill value
        // 7 is overwritten.
        EXPECT_EQ(Cast<std::int16_t>(v, stSInt16, stFloat64, std::int16_t(7)), 0) << v;
    }
    // -2^63 fits exactly, so the result is the same bits but by value.
    EXPECT_EQ(Cast<std::int64_t>(-9223372036854775808.0, stSInt64, stFloat64), INT64_MIN);
    // A double beyond the float range becomes its infinity.
    EXPECT_EQ(Cast<float>(1e300, stFloat32, stFloat64), std::numeric_limits<float>::infinity());

    // The 80-bit float: ten bytes, nothing written past them.
    unsigned char wide[16];
    std::memset(wide, 0xAB, sizeof wide);
    const double third = 1.0 / 3.0;
    // Converts into a 16-byte buffer so that bytes 10..15 can show any write past the 80-bit
    // value.
    CastSample(wide, &third, stFloat80, stFloat64);
    for (int k = 10; k < 16; ++k)
        EXPECT_EQ(wide[k], 0xAB);
    EXPECT_EQ(Cast<double>(*reinterpret_cast<long double*>(wide), stFloat64, stFloat80), third);
    long double back = 0;
    // back is zeroed first, so only the 10 value bytes come from the buffer.
    std::memcpy(&back, wide, 10);
    EXPECT_EQ(static_cast<double>(back), third);

    // Unknown destinations write nothing; unknown sources below 1 read 0,
    // above 11 do nothing.
    EXPECT_EQ(Cast<std::int32_t>(5.0, 0, stFloat64, 77), 77);
    EXPECT_EQ(Cast<std::int32_t>(5.0, 12, stFloat64, 77), 77);
    EXPECT_EQ(Cast<std::int32_t>(5.0, stSInt32, 0, 77), 0);
    EXPECT_EQ(Cast<std::int32_t>(5.0, stSInt32, -3, 77), 0);
    EXPECT_EQ(Cast<std::int32_t>(5.0, stSInt32, 12, 77), 77);
}

TEST(SLayers, CreatorsAnswerByExtensionNewestFirst)
{
    // The creator list must already hold the RDP creator before any name is looked up.
    ASSERT_NE(FindRegistryPath(LayerCreatorsKey(), "Creators"), nullptr);
    // The extension matches in any case and with or without a folder. The keeper comes back
    // closed.
    for (const char* name : {"/x/a.rdp", "/x/A.RDP", "b.Rdp"}) {
        std::unique_ptr<TSFileLayerKeeper> keeper(CreateForFile(nullptr, name));
        EXPECT_NE(dynamic_cast<TSRDPFile*>(keeper.get()), nullptr) << name;
        EXPECT_TRUE(keeper && keeper->Closed());
    }
    // Only a final ".rdp" extension matches: a bare "rdp", a ".bak" suffix and an empty name give
    // no keeper.
    for (const char* name : {"/x/a.tif", "/x/rdp", "/x/a.rdp.bak", ""})
        EXPECT_EQ(CreateForFile(nullptr, name), nullptr) << name;

    // Static so that the capture-free lambda, which must convert to TSLayerCreator, can still
    // record the context it was given.
    static void* seen = nullptr;
    const TSLayerCreator mine = [](void* Context, const std::string&) -> TSFileLayerKeeper* {
        seen = Context;
        return TSObject::Create<TSFileLayerKeeper>();
    };
    // The new creator accepts any name and makes a plain keeper. It is asked before the RDP
    // creator, so "a.rdp" gets a plain keeper and the context pointer is passed through.
    RegisterLayerCreator(mine);
    int context = 0;
    std::unique_ptr<TSFileLayerKeeper> keeper(CreateForFile(&context, "a.rdp"));
    EXPECT_EQ(seen, &context);
    EXPECT_EQ(keeper->ClassType(), &TSFileLayerKeeper::ClassInfo);  // the newest creator is asked first
    // Once it is removed, the RDP creator answers again.
    UnregisterLayerCreator(mine);
    keeper.reset(CreateForFile(nullptr, "a.rdp"));
    EXPECT_EQ(keeper->ClassType(), &TSRDPFile::ClassInfo);
}

// Files of every type written by numpy, proved by GDAL, read here.
TEST(SLayers, ReadsWhatNumpyWroteAndGdalReads)
{
    TempDir dir;
    // The script writes one file per code and version (16 × 2 = 32) and prints "ok 32". Each
    // name.f64 holds the expected samples as doubles, layer by layer and row by row.
    const std::string text = RunPythonCheck("rdp_layers.py", dir.Path());
    ASSERT_EQ(text, "ok 32\n");

    for (int code = 1; code <= 16; ++code)
        for (const bool v2 : {false, true}) {
            const std::string name = "t" + std::to_string(code) + (v2 ? "_v2" : "") + ".rdp";
            SCOPED_TRACE(name);
            std::ifstream in(dir.File(name) + ".f64", std::ios::binary);
            std::vector<double> expected(std::filesystem::file_size(dir.File(name) + ".f64") / 8);
            in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 8));

            std::unique_ptr<TSFileLayerKeeper> keeper(CreateForFile(nullptr, dir.File(name)));
            ASSERT_NE(keeper, nullptr);
            keeper->Open(dir.File(name), 3, 0, true);
            ASSERT_FALSE(keeper->Closed());
            ASSERT_FALSE(keeper->IsFormatRefused());
            // Codes 9 and above give the first record two layers, the real and image parts.
            const bool complexFirst = code >= 9;
            // Files without _v2 carry a second record that adds two 4 × 2 layers.
            const int parts = (complexFirst ? 2 : 1) + (v2 ? 0 : 2);
            ASSERT_EQ(keeper->Count(), parts);

            // next walks through the expected doubles across all layers, one row at a time.
            std::size_t next = 0;
            for (int k = 0; k < keeper->Count(); ++k) {
                TSLayer* layer = keeper->GetLayer(k);
                const bool first = k < (complexFirst ? 2 : 1);
                EXPECT_EQ(layer->Width(), first ? 5 : 4);
                EXPECT_EQ(layer->Height(), first ? 3 : 2);
                EXPECT_EQ(layer->SampleType(), SampleTypeOfFileType(code));
                layer->BeginUpdate();
                for (int row = 0; row < layer->Height(); ++row) {
                    // More than a row asked: a row given.
                    std::vector<double> got = ReadDoubles(*layer, row, layer->Width() + 3);
                    for (int i = 0; i < layer->Width(); ++i)
                        EXPECT_EQ(got[i], expected[next + i]) << "layer " << k << " row " << row << " col " << i;
                    // Asking for Width + 3 values still writes only Width of them, so the entry
                    // just past the row keeps its fill.
                    EXPECT_EQ(got[layer->Width()], -12345.0);
                    // As the surface editor reads: 32-bit floats, step 4.
                    std::vector<float> floats(layer->Width());
                    layer->ReadRow(row, floats.data(), layer->Width(), 4, stFloat32);
                    for (int i = 0; i < layer->Width(); ++i)
                        EXPECT_EQ(floats[i], static_cast<float>(expected[next + i]));
                    next += layer->Width();
                }
            }
            EXPECT_EQ(next, expected.size());
        }
}

TEST(SLayers, ComplexSecondLayerTreeAndDescriptions)
{
    TempDir dir;
    // Sixteen floats k + 0.5 form 4 × 2 samples of two components each (real, image), 64 bytes in
    // all.
    std::vector<unsigned char> floats(4 * 2 * 8);
    for (int k = 0; k < 16; ++k) {
        const float v = static_cast<float>(k) + 0.5f;
        std::memcpy(floats.data() + 4 * k, &v, 4);
    }
    // Record 1 is 3 × 2 of code 3 (UInt16, so Ramp(12) gives 6 samples). Record 2 is 4 × 2 of code
    // 9 (Float32, two components).
    FileImage::Version3({{3, 2, 3, Ramp(12)}, {4, 2, 9, floats}}).Write(dir.File("two.rdp"));
    auto file = OpenFile(dir.File("two.rdp"));
    // Three layers: one for record 1, and Real and Image for record 2.
    ASSERT_EQ(file->Count(), 3);
    EXPECT_EQ(file->LayerRecordCount(), 2);
    EXPECT_EQ(file->FileName(), dir.File("two.rdp"));
    EXPECT_FALSE(file->IsMapped());  // Open releases the mapping at once

    // A two-component record becomes a branch without data of its own, with a Real child and an
    // Image child.
    std::unique_ptr<TSDataBranch> tree(file->BuildTree());
    EXPECT_EQ(tree->Name(), "two.rdp");
    ASSERT_EQ(tree->Count(), 2);
    auto* first = dynamic_cast<TSDataBranch*>(tree->GetChild(0));
    auto* second = dynamic_cast<TSDataBranch*>(tree->GetChild(1));
    EXPECT_EQ(first->Name(), "Layer 1");
    EXPECT_EQ(first->Data().As<TSLayer>(), file->GetLayer(0));
    EXPECT_EQ(first->Count(), 0);
    EXPECT_EQ(second->Name(), "Layer 2");
    EXPECT_TRUE(second->Data().IsNil());
    ASSERT_EQ(second->Count(), 2);
    auto* real = dynamic_cast<TSDataBranch*>(second->GetChild(0));
    auto* image = dynamic_cast<TSDataBranch*>(second->GetChild(1));
    EXPECT_EQ(real->Name(), "Real");
    EXPECT_EQ(real->Data().As<TSLayer>(), file->GetLayer(1));
    EXPECT_EQ(image->Name(), "Image");
    EXPECT_EQ(image->Data().As<TSLayer>(), file->GetLayer(2));

    TSRDPLayer* re = LayerOf(*file, 1);
    TSRDPLayer* im = LayerOf(*file, 2);
    re->BeginUpdate();
    im->BeginUpdate();
    EXPECT_EQ(re->SampleType(), stFloat32);
    // Real and image parts interleave 4 + 4 bytes, so each step is 8, a row is 4 × 8 = 32 bytes,
    // and Image starts 4 bytes after Real.
    EXPECT_EQ(re->SampleStep(), 8);
    EXPECT_EQ(im->SampleStep(), 8);
    EXPECT_EQ(re->RowStep(), 32);
    EXPECT_EQ(im->Data() - re->Data(), 4);
    EXPECT_EQ(im->Component(), 1);
    EXPECT_EQ(im->LayerIndex(), 1);
    // Row 1's real parts are floats 8, 10, 12 and 14, each + 0.5.
    EXPECT_EQ(ReadDoubles(*re, 1, 4), (std::vector<double>{8.5, 10.5, 12.5, 14.5}));
    // Row 0's image parts are floats 1, 3, 5 and 7, each + 0.5.
    EXPECT_EQ(ReadDoubles(*im, 0, 4), (std::vector<double>{1.5, 3.5, 5.5, 7.5}));
    // Column 1 of row 1 is one row step plus one sample step from the start; column 4 is past the
    // width, so null.
    EXPECT_EQ(im->SampleAddress(1, 1), im->Data() + 32 + 8);
    EXPECT_EQ(im->SampleAddress(4, 0), nullptr);

    std::string s;
    im->GetDescription(s);
    // The description is the name, the size and the type name in parentheses; the type names carry
    // their own spaces.
    EXPECT_EQ(s, "Layer 2.Image - 4 x 2 ( Float 32-bit )");
    LayerOf(*file, 0)->GetDescription(s);
    EXPECT_EQ(s, "Layer 1 - 3 x 2 ( Unsigned Int 16-bit )");

    std::unique_ptr<TSLayer> plain(TSObject::Create<TSLayer>());
    plain->SetName("Plain");
    plain->SetFormat(stFloat80, 7, 9);
    plain->GetDescription(s);
    EXPECT_EQ(s, "Plain - 7 x 9 ( Float 80-bit )");
    plain->SetFormat(12, 7, 9);
    plain->GetDescription(s);
    // An unknown type leaves out the parenthesised part.
    EXPECT_EQ(s, "Plain - 7 x 9");
}

TEST(SLayers, MappingFollowsUpdatesAndClosing)
{
    TempDir dir;
    FileImage::Version3({{4, 2, 1, Ramp(8)}}).Write(dir.File("a.rdp"));
    auto file = OpenFile(dir.File("a.rdp"));
    TSRDPLayer* layer = LayerOf(*file, 0);
    ASSERT_NE(layer, nullptr);
    // Before BeginUpdate the file is not mapped, so the layer has no data and a read leaves the
    // row as it was.
    EXPECT_EQ(layer->Data(), nullptr);  // not mapped: nothing to read
    EXPECT_EQ(ReadDoubles(*layer, 0, 1)[0], -12345.0);

    layer->BeginUpdate();
    EXPECT_TRUE(file->IsMapped());
    EXPECT_TRUE(layer->IsUpdating());
    // The samples are UInt8 bytes 1..8, so row 1 holds 5..8. Rows 2 and -1 are outside and stay
    // untouched.
    EXPECT_EQ(ReadDoubles(*layer, 1, 4), (std::vector<double>{5, 6, 7, 8}));
    EXPECT_EQ(ReadDoubles(*layer, 2, 4)[0], -12345.0);  // outside the rows
    EXPECT_EQ(ReadDoubles(*layer, -1, 4)[0], -12345.0);
    layer->EndUpdate();
    // The mapping is gone and with it the layer's data: a row read does nothing.
    EXPECT_FALSE(file->IsMapped());
    EXPECT_EQ(layer->Data(), nullptr);
    EXPECT_EQ(ReadDoubles(*layer, 1, 4)[0], -12345.0);

    // Opening the open name again changes nothing; the layers stay.
    file->Open(dir.File("a.rdp"), 3, 0, true);
    EXPECT_EQ(file->GetLayer(0), layer);
    // A file that is not there leaves the keeper as it is.
    file->Open(dir.File("missing.rdp"), 3, 0, true);
    EXPECT_EQ(file->FileName(), dir.File("a.rdp"));

    // Close(false) leaves the keeper open. Close(true) closes it, clears its layers, name and
    // tree, and raises events.
    EventLog events;
    file->Events.Add(events.Handler());
    file->Close(false);
    EXPECT_FALSE(file->Closed());
    file->Close(true);
    EXPECT_TRUE(file->Closed());
    EXPECT_EQ(file->Count(), 0);
    EXPECT_EQ(file->FileName(), "");
    EXPECT_EQ(file->Tree()->Count(), 0);
    EXPECT_EQ(file->Tree()->Name(), "");
    EXPECT_FALSE(events.Codes().empty());
    const std::size_t seen = events.Codes().size();
    file->Close(true);  // already closed
    EXPECT_EQ(events.Codes().size(), seen);
    file->Events.Remove(events.Handler());

    // A relative name is kept as an absolute, normalised path.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::create_directory(dir.File("sub"));
    std::filesystem::current_path(dir.Path());
    auto relative = OpenFile("./sub/../a.rdp");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(relative->FileName(), dir.File("a.rdp"));
    EXPECT_EQ(relative->Count(), 1);
}

// The file is read again at every mapping: a layer whose update maps a file
// that now holds fewer layers survives, bound to nothing.
TEST(SLayers, FileChangedOnDiskBetweenMappings)
{
    TempDir dir;
    // Two records: a 2 × 1 UInt8 layer and a 1 × 1 Float32 pair, giving 3 layers.
    FileImage::Version3({{2, 1, 1, Ramp(2)}, {1, 1, 9, std::vector<unsigned char>(8)}}).Write(dir.File("c.rdp"));
    auto file = OpenFile(dir.File("c.rdp"));
    ASSERT_EQ(file->Count(), 3);
    TSLayer* first = file->GetLayer(0);
    TSLayer* image = file->GetLayer(2);

    FileImage::Version3({{3, 1, 3, Ramp(6)}}).Write(dir.File("new.rdp"));
    // The rename replaces c.rdp, so the next mapping reads the new one-record file.
    std::filesystem::rename(dir.File("new.rdp"), dir.File("c.rdp"));
    // Mapping rereads the file. The image layer keeps its slot at index 2 but has no record now:
    // width 0, no data.
    image->BeginUpdate();
    EXPECT_EQ(file->GetLayer(2), image);
    EXPECT_EQ(file->LayerRecordCount(), 1);
    EXPECT_EQ(image->Width(), 0);
    EXPECT_EQ(dynamic_cast<TSRDPLayer*>(image)->Data(), nullptr);
    EXPECT_EQ(ReadDoubles(*image, 0, 1)[0], -12345.0);
    EXPECT_EQ(file->Tree()->Count(), 1);
    // The first layer is now the new file's.
    EXPECT_EQ(file->GetLayer(0), first);
    EXPECT_EQ(first->SampleType(), stUInt16);
    // The new 3 × 1 UInt16 layer reads Ramp(6) as 1 + 2·256 = 513, 3 + 4·256 = 1027 and 5 + 6·256
    // = 1541.
    EXPECT_EQ(ReadDoubles(*first, 0, 3), (std::vector<double>{513, 1027, 1541}));
    image->EndUpdate();
}

// Another program cuts the file short while a layer is mapped: the rows that
// are gone end in an error naming the file, those still there read as before.
TEST(SLayers, FileCutShortUnderAReaderGivesAnError)
{
    TempDir dir;
    const int W = 4096, H = 8;
    std::vector<unsigned char> samples(std::size_t(W) * H);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<unsigned char>(i / W + 1);
    FileImage image = FileImage::Version3({{W, H, 1, samples}});
    const std::string path = dir.File("cut.rdp");
    image.Write(path);
    auto file = OpenFile(path);
    TSLayer* layer = file->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    layer->BeginUpdate();
    EXPECT_EQ(ReadDoubles(*layer, 7, 1)[0], 8.0);
    // Keeps the pixel length field and two full rows. Row 0 still reads 1, and row 7 is gone.
    ASSERT_EQ(::truncate(path.c_str(), image.Pixels[0] + 4 + 2 * W), 0);
    EXPECT_EQ(ReadDoubles(*layer, 0, 1)[0], 1.0);
    // A second round shows that the error is raised on every read, not just the first.
    for (int round = 0; round < 2; ++round) {
        const std::string why = ErrorText([&] { ReadDoubles(*layer, 7, W); });
        EXPECT_NE(why.find("cut short"), std::string::npos) << why;
        EXPECT_NE(why.find("cut.rdp"), std::string::npos) << why;
    }
    layer->EndUpdate();
}

// A file cut short before it was opened keeps the layer's shape from its
// header; reading the rows then ends in the same error, never in nothing.
TEST(SLayers, FileCutShortBeforeOpeningGivesAnErrorForEveryRow)
{
    TempDir dir;
    const int W = 64, H = 8;
    std::vector<unsigned char> samples(std::size_t(W) * H, 7);
    FileImage image = FileImage::Version3({{W, H, 1, samples}});
    const std::string path = dir.File("short.rdp");
    image.Write(path);
    // The pixel payload is cut to two rows before the file is opened.
    ASSERT_EQ(::truncate(path.c_str(), image.Pixels[0] + 4 + 2 * W), 0);
    auto file = OpenFile(path);
    TSLayer* layer = file->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->Width(), W);
    EXPECT_EQ(layer->Height(), H);
    layer->BeginUpdate();
    // Row 0 lies within the bytes kept, yet both rows must raise the error.
    for (int row : {0, H - 1}) {
        const std::string why = ErrorText([&] { ReadDoubles(*layer, row, W); });
        EXPECT_NE(why.find("cut short"), std::string::npos) << why;
        EXPECT_NE(why.find("short.rdp"), std::string::npos) << why;
    }
    layer->EndUpdate();
}

// A file on a disk whose reads fail (a FUSE file system answering EIO) is
// read through the file, never through its mapping: the failure comes back
// as an error naming the file with the system's reason, and the program goes
// on. Reads that fail from byte 0 fail the opening; reads that fail in the
// middle fail the rows beyond, or the opening when the layout lies there.
TEST(SLayers, ReadsThatFailAreToldWithTheFileAndTheSystemsReason)
{
    TempDir dir;
    const int W = 4096, H = 256;  // 1 MiB of samples
    std::vector<unsigned char> samples(std::size_t(W) * H);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<unsigned char>(i / W + 1);
    const std::string root = dir.File("root");
    std::filesystem::create_directories(root);
    FileImage::Version3({{W, H, 1, samples}}).Write(root + "/zero.rdp");
    FileImage::Version3({{W, H, 1, samples}}).Write(root + "/rows.rdp");
    FileImage::Version3({{W, H, 1, samples}, {4, 4, 1, Ramp(16)}}).Write(root + "/layout.rdp");
    // Each entry names a file and an offset. 524288 falls inside the 1 MiB of samples: rows.rdp's
    // layout lies before it, while layout.rdp's second record comes after the samples.
    testsupport::FuseFolder fuse(root, dir.File("mount"),
                                 {.eio = {"zero.rdp:0", "rows.rdp:524288", "layout.rdp:524288"}, .eioWhen = {}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();

    struct Case {
        const char* Name;
        bool OpenFails;
    };
    for (const Case& c : {Case{"zero.rdp", true}, Case{"rows.rdp", false}, Case{"layout.rdp", true}}) {
        SCOPED_TRACE(c.Name);
        const std::string path = fuse.Path() + "/" + c.Name;
        std::unique_ptr<TSRDPFile> file(TSObject::Create<TSRDPFile>());
        const std::string opened = ErrorText([&] { file->Open(path, 3, 0, true); });
        if (c.OpenFails) {
            EXPECT_NE(opened.find("Input/output error"), std::string::npos) << opened;
            EXPECT_NE(opened.find(path), std::string::npos) << opened;
            // A read error must not be reported as a short file.
            EXPECT_EQ(opened.find("cut short"), std::string::npos) << opened;
            EXPECT_TRUE(file->Closed());
            EXPECT_EQ(file->Count(), 0);
            EXPECT_FALSE(file->IsMapped());
            continue;
        }
        ASSERT_EQ(opened, "no error");
        TSLayer* layer = file->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        ASSERT_EQ(layer->Height(), H);
        layer->BeginUpdate();
        // Row 0 lies before the failing offset and reads normally. The last row lies beyond it.
        EXPECT_EQ(ReadDoubles(*layer, 0, 1)[0], 1.0);
        for (int round = 0; round < 2; ++round) {
            const std::string why = ErrorText([&] { ReadDoubles(*layer, H - 1, W); });
            EXPECT_NE(why.find("Input/output error"), std::string::npos) << why;
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_EQ(why.find("cut short"), std::string::npos) << why;
        }
        layer->EndUpdate();
        EXPECT_FALSE(file->IsMapped());
    }

    // Failures hold nothing of the files: no descriptor, no mapping.
    const auto held = [&fuse] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string().starts_with(fuse.Path()))
                ++n;
        }
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            n += line.find(fuse.Path()) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(held(), 0u);
    // 200 failing opens and reads, so that anything held per failure would show in the count.
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<TSRDPFile> zero(TSObject::Create<TSRDPFile>());
        EXPECT_NE(ErrorText([&] { zero->Open(fuse.Path() + "/zero.rdp", 3, 0, true); }), "no error");
        std::unique_ptr<TSRDPFile> rows(TSObject::Create<TSRDPFile>());
        rows->Open(fuse.Path() + "/rows.rdp", 3, 0, true);
        TSLayer* layer = rows->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        layer->BeginUpdate();
        EXPECT_NE(ErrorText([&] { ReadDoubles(*layer, H - 1, W); }), "no error");
        layer->EndUpdate();
    }
    EXPECT_EQ(held(), 0u);
}

TEST(SLayers, WritesOnlyThroughAWritableMapping)
{
    TempDir dir;
    // Code 4 is Signed Int 16, so Ramp(6) gives 3 samples: 513, 1027 and 1541.
    FileImage image = FileImage::Version3({{3, 1, 4, Ramp(6)}});
    image.Write(dir.File("w.rdp"));
    const std::int16_t values[3] = {-7, 300, 12};
    {
        auto reader = OpenFile(dir.File("w.rdp"), true);
        TSLayer* layer = reader->GetLayer(0);
        layer->BeginUpdate();
        // The layer is read only, so the write changes nothing and the old values read back.
        layer->WriteRow(0, values, 3, 2, stSInt16);
        EXPECT_EQ(ReadDoubles(*layer, 0, 3), (std::vector<double>{513, 1027, 1541}));
    }
    auto writer = OpenFile(dir.File("w.rdp"), false);
    EXPECT_FALSE(writer->ReadOnly());
    TSLayer* layer = writer->GetLayer(0);
    layer->BeginUpdate();
    // Through the writable mapping the values reach the layer and the file, whose samples start at
    // Pixels[0] + 4.
    layer->WriteRow(0, values, 3, 2, stSInt16);
    EXPECT_EQ(ReadDoubles(*layer, 0, 3), (std::vector<double>{-7, 300, 12}));
    std::ifstream in(dir.File("w.rdp"), std::ios::binary);
    std::vector<unsigned char> disk((std::istreambuf_iterator<char>(in)), {});
    std::int16_t stored[3];
    std::memcpy(stored, disk.data() + image.Pixels[0] + 4, 6);
    EXPECT_EQ(stored[1], 300);
}

TEST(SLayers, VersionTwoAndRefusedHeaders)
{
    TempDir dir;
    FileImage v2 = FileImage::Version3({{2, 2, 3, Ramp(8)}});
    // Version 2: no layer record, the tag chain starts at 12.
    FileImage two;
    RDPFileHeader header{{'R', 'D', 'P', 'R'}, 2, 0};
    two.Put(&header, 12);
    two.Tags(2, 2, 3, Ramp(8));
    two.Write(dir.File("v2.rdp"));
    auto file = OpenFile(dir.File("v2.rdp"));
    ASSERT_EQ(file->Count(), 1);
    EXPECT_EQ(file->LayerRecordCount(), 1);
    file->GetLayer(0)->BeginUpdate();
    // The chain starts at 12 and the samples at 12 + 36 + 12 + 4 = 64, so the difference is -52.
    EXPECT_EQ(file->LayerRecordAddress(0) - LayerOf(*file, 0)->Data(), 12 - (12 + 36 + 12 + 4));
    EXPECT_EQ(file->LayerRecordAddress(1), nullptr);
    // Row 1's byte pairs 5, 6 and 7, 8 read as 1541 and 2055.
    EXPECT_EQ(ReadDoubles(*file->GetLayer(0), 1, 2), (std::vector<double>{1541, 2055}));

    struct Refused {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Refused refused[] = {
        {"empty", {}},
        {"eleven bytes", {'R', 'D', 'P', 'R', 3, 0, 0, 0, 0, 0, 0}},
        {"wrong magic", {'R', 'D', 'P', 'X', 3, 0, 0, 0, 0, 0, 0, 0}},
        {"version 4", {'R', 'D', 'P', 'R', 4, 0, 0, 0, 0, 0, 0, 0}},
        {"version 1", {'R', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        std::ofstream(dir.File("r.rdp"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
        auto f = OpenFile(dir.File("r.rdp"));
        // A refused header leaves the keeper open but without layers.
        EXPECT_FALSE(f->Closed());
        EXPECT_TRUE(f->IsFormatRefused());
        EXPECT_EQ(f->Count(), 0);
        EXPECT_EQ(f->LayerRecordAddress(0), nullptr);
    }
    // Twelve bytes of a good header: accepted, one record too short to read.
    std::ofstream(dir.File("h.rdp"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(v2.Data.data()), 12);
    // A 12-byte version 3 header with no record after it is accepted but gives no layers.
    auto h = OpenFile(dir.File("h.rdp"));
    EXPECT_FALSE(h->IsFormatRefused());
    EXPECT_EQ(h->Count(), 0);
}

TEST(SLayers, SizeLimitAsSparseFiles)
{
    TempDir dir;
    const std::string path = dir.File("big.rdp");
    FileImage image = FileImage::Version3({{2, 1, 1, Ramp(2)}});
    image.Write(path);
    // truncate extends the small file to just under the limit without writing the bytes; the
    // samples stay at the start.
    ASSERT_EQ(::truncate(path.c_str(), TSRDPFile::MaxFileSize - 1), 0);
    auto mapped = OpenFile(path);
    EXPECT_FALSE(mapped->Closed());
    ASSERT_EQ(mapped->Count(), 1);
    mapped->GetLayer(0)->BeginUpdate();
    EXPECT_EQ(mapped->FileSize(), TSRDPFile::MaxFileSize - 1);
    EXPECT_EQ(ReadDoubles(*mapped->GetLayer(0), 0, 2), (std::vector<double>{1, 2}));

    ASSERT_EQ(::truncate(path.c_str(), TSRDPFile::MaxFileSize), 0);
    std::unique_ptr<TSRDPFile> file(TSObject::Create<TSRDPFile>());
    // A file of exactly MaxFileSize is refused with this message.
    EXPECT_EQ(ErrorText([&] { file->Open(path, 3, 0, true); }), "File \"" + path + "\" is very large");
    // The keeper stays closed without layers but keeps the name, so the same
    // name opens nothing again.
    EXPECT_TRUE(file->Closed());
    EXPECT_EQ(file->Count(), 0);
    EXPECT_FALSE(file->IsMapped());
    EXPECT_EQ(file->FileName(), path);
    EXPECT_EQ(ErrorText([&] { file->Open(path, 3, 0, true); }), "no error");

    // A file that cannot be opened raises the system's error.
    image.Write(dir.File("locked.rdp"));
    ::chmod(dir.File("locked.rdp").c_str(), 0);
    // Where the file can still be read after chmod 0, no open error can be expected, so the check
    // is skipped.
    if (::access(dir.File("locked.rdp").c_str(), R_OK) != 0) {
        std::unique_ptr<TSRDPFile> locked(TSObject::Create<TSRDPFile>());
        try {
            locked->Open(dir.File("locked.rdp"), 3, 0, true);
            ADD_FAILURE() << "no error";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode, EACCES);
        }
        EXPECT_TRUE(locked->Closed());
    }
}

// Malformed files: the layer keeps what can be read, and reads nothing else.
TEST(SLayers, MalformedFilesAreReadNoFurtherThanTheyHold)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(FileImage&)> spoil;
        int layers;  // layer objects
        int width;   // of layer 0
        bool data;   // layer 0 has data
    };
    // Patched fields: Tag0 + 16, + 20 and + 24 are width, height and type. Pixels is the stored
    // length. Tag0 + 4 and Tag1 + 4 are payload offsets, and Tag0 + 8 is tag 0's next. Records + 4
    // is the first tag and Records + 8 the next record.
    const Case cases[] = {
        {"intact", [](FileImage&) {}, 1, 4, true},
        {"short pixel payload", [](FileImage& f) { f.Patch<std::int32_t>(f.Pixels[0], 4 * 2 + 3); }, 1, 4, false},
        {"huge width and height",
         [](FileImage& f) {
             f.Patch<std::int32_t>(f.Tag0[0] + 16, INT32_MAX);
             f.Patch<std::int32_t>(f.Tag0[0] + 20, INT32_MAX);
         },
         1, INT32_MAX, false},
        {"negative height", [](FileImage& f) { f.Patch<std::int32_t>(f.Tag0[0] + 20, -1); }, 1, 4, false},
        {"negative width and height",
         [](FileImage& f) {
             f.Patch<std::int32_t>(f.Tag0[0] + 16, -4);
             f.Patch<std::int32_t>(f.Tag0[0] + 20, -2);
         },
         1, -4, false},
        {"negative stored length", [](FileImage& f) { f.Patch<std::int32_t>(f.Pixels[0], -100); }, 1, 4, false},
        {"unknown type", [](FileImage& f) { f.Patch<std::int32_t>(f.Tag0[0] + 24, 17); }, 1, 4, false},
        {"pixel payload last", [](FileImage& f) { f.Data.resize(f.Pixels[0] + 12); }, 1, 4, false},
        {"pixel header across the end", [](FileImage& f) { f.Patch<std::int32_t>(f.Tag0[0] + 8, f.Size() - 6); }, 1, 4,
         false},
        {"pixel payload outside", [](FileImage& f) { f.Patch<std::int32_t>(f.Tag1[0] + 4, f.Size() + 100); }, 1, 4,
         false},
        {"pixel payload's length across the end",
         [](FileImage& f) { f.Patch<std::int32_t>(f.Tag1[0] + 4, f.Size() - 2); }, 1, 4, false},
        {"first tag across the end", [](FileImage& f) { f.Patch<std::int32_t>(f.Records[0] + 4, f.Size() - 8); }, 1, 0,
         false},
        {"layer header across the end", [](FileImage& f) { f.Patch<std::int32_t>(f.Tag0[0] + 4, f.Size() - 10); }, 1, 0,
         false},
        {"looping tag chain",
         [](FileImage& f) {
             f.Patch<std::int32_t>(f.Tag0[0], 99);
             f.Patch<std::int32_t>(f.Tag0[0] + 8, static_cast<std::int32_t>(f.Tag0[0]));
         },
         1, 0, false},
        {"record across the end", [](FileImage& f) { f.Data.resize(30); }, 0, 0, false},
        {"looping record chain", [](FileImage& f) { f.Patch<std::int32_t>(f.Records[0] + 8, 12); }, 1, 4, true},
        {"record chain leaving the file", [](FileImage& f) { f.Patch<std::int32_t>(f.Records[0] + 8, 1 << 30); }, 1, 4,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileImage f = FileImage::Version3({{4, 2, 1, Ramp(8)}});
        c.spoil(f);
        f.Write(dir.File("m.rdp"));
        auto file = OpenFile(dir.File("m.rdp"));
        ASSERT_EQ(file->Count(), c.layers);
        if (c.layers == 0)
            continue;
        TSRDPLayer* layer = LayerOf(*file, 0);
        layer->BeginUpdate();
        EXPECT_EQ(layer->Width(), c.width);
        EXPECT_EQ(layer->Data() != nullptr, c.data);
        if (!c.data) {
            // Nothing is read from outside what the file holds: the row stays
            // as it was, or a layer with a shape but no samples refuses it
            // naming the file.
            std::vector<double> row;
            const std::string why = ErrorText([&] { row = ReadDoubles(*layer, 0, 4); });
            if (why == "no error") {
                EXPECT_EQ(row[0], -12345.0);
            } else {
                EXPECT_NE(why.find("m.rdp"), std::string::npos) << why;
            }
        }
    }

    // Two records that point at each other count twice, not forever.
    FileImage two = FileImage::Version3({{4, 2, 1, Ramp(8)}, {2, 1, 1, Ramp(2)}});
    // Record 2's next points back at record 1 at 12.
    two.Patch<std::int32_t>(two.Records[1] + 8, 12);
    two.Write(dir.File("loop.rdp"));
    EXPECT_EQ(OpenFile(dir.File("loop.rdp"))->LayerRecordCount(), 2);
}

// A tag is found after at most 10000 links along its chain.
TEST(SLayers, TagChainIsFollowedForTenThousandLinks)
{
    TempDir dir;
    for (const int links : {TSRDPFile::MaxLinks, TSRDPFile::MaxLinks + 1}) {
        SCOPED_TRACE(links);
        FileImage f;
        RDPFileHeader header{{'R', 'D', 'P', 'R'}, 3, 0};
        // The record's first tag is at 32, right after the 20-byte record. Each "other" header
        // points to the one after it, and the last points to tag 0's header.
        f.Put(&header, 12);
        RDPLayerRecord record{0, 32, 0, 1, 0};
        f.Put(&record, 20);
        // links headers of another tag, then tag 0's header.
        for (int k = 0; k < links; ++k) {
            RDPTagHeader other{99, 0, f.Size() + 12};
            f.Put(&other, 12);
        }
        RDPTagHeader h0{0, f.Size() + 12, 0};
        f.Put(&h0, 12);
        LayerHeaderTag fields{24, 6, 5, 1, 0, 1};
        f.Put(&fields, 24);
        f.Write(dir.File("chain.rdp"));
        auto file = OpenFile(dir.File("chain.rdp"));
        ASSERT_EQ(file->Count(), 1);
        file->GetLayer(0)->BeginUpdate();
        // Tag 0 found within MaxLinks links gives width 6. One more link and it is not found, so
        // width 0.
        EXPECT_EQ(file->GetLayer(0)->Width(), links == TSRDPFile::MaxLinks ? 6 : 0);
    }
}

// Damaged tag chains: the reader finds the tags every reader of the format finds
// (tests/base/TagChainWalkTest.cpp), and a layer has data only when its tags 0 and
// 1 are among them.
TEST(SLayers, DamagedTagChainsGiveTheTagsEveryReaderFinds)
{
    TempDir dir;
    for (const chaintest::DamagedChain& c : chaintest::DamagedChains()) {
        SCOPED_TRACE(c.What);
        chaintest::ChainFile f = chaintest::ChainFile::Layers({2});
        c.Damage(f);
        FileImage image;
        image.Data = f.Bytes;
        image.Write(dir.File("chain.rdp"));
        auto file = OpenFile(dir.File("chain.rdp"));
        ASSERT_EQ(file->Count(), 1);
        TSRDPLayer* layer = LayerOf(*file, 0);
        layer->BeginUpdate();
        for (std::int32_t tag : chaintest::ChainFile::kTags)
            EXPECT_EQ(file->FindTag(0, tag) != nullptr, chaintest::Holds(c.Found, tag)) << tag;
        const bool data = chaintest::Holds(c.Found, 0) && chaintest::Holds(c.Found, 1);
        EXPECT_EQ(layer->Data() != nullptr, data);
        if (data) {
            EXPECT_EQ(ReadDoubles(*layer, 0, 2), (std::vector<double>{7, 7}));
        }
        layer->EndUpdate();
    }
}

// Layer N is the N+1th record along the chain, whatever number the record carries
// (as the base library finds it: tests/base/TagChainWalkTest.cpp).
TEST(SLayers, LayersAreFoundByTheirPlaceAlongTheRecords)
{
    TempDir dir;
    const chaintest::ChainFile f = chaintest::RecordsNumberedOutOfOrder();
    FileImage image;
    image.Data = f.Bytes;
    image.Write(dir.File("order.rdp"));
    auto file = OpenFile(dir.File("order.rdp"));
    ASSERT_EQ(file->Count(), 2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(file->GetLayer(k)->Width(), 2 + k);
        file->GetLayer(k)->BeginUpdate();
        // The expected difference comes from the chain file itself: the record's offset minus the
        // offset where its samples start.
        EXPECT_EQ(file->LayerRecordAddress(k) - LayerOf(*file, k)->Data(),
                  f.Headers[std::size_t(k)][0] - (f.Get32(f.TagHeader(k, kTagPixels) + 4) + 4));
        file->GetLayer(k)->EndUpdate();
    }
}

// The engine makes a surface's channel from a layer file by itself: the layer
// opened, resampled onto the nodes and its range mapped; a file that cannot give
// the layer is refused with the reason.
TEST(SLayers, ASurfaceChannelIsMadeFromALayerFile)
{
    TempDir dir;
    FileImage::Version3({{4, 2, 1, Ramp(8)}}).Write(dir.File("ramp.rdp"));
    auto surface = Make<TSSurface3D>();
    surface->SetGridSize(2, 2);

    std::unique_ptr<TSFileLayerKeeper> keeper;
    // The keeper takes ownership of the opened file. The layer is the one at index 0.
    TSLayer* layer = OpenChannelLayer(dir.File("ramp.rdp"), 0, keeper);
    ASSERT_NE(layer, nullptr);
    int rows = 0;
    layer->BeginUpdate();
    // Resamples the 4 × 2 layer onto the 2 × 2 grid's channel 2, calling the callback once per
    // node row.
    ResampleLayerChannel(surface.get(), 2, layer, [&] { ++rows; });
    layer->EndUpdate();
    EXPECT_EQ(rows, 2);
    // Each node the mean of a 2 x 1 cell: (1+2)/2, (3+4)/2 over (5+6)/2, (7+8)/2.
    const float means[2][2] = {{1.5f, 3.5f}, {5.5f, 7.5f}};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            EXPECT_FLOAT_EQ(surface->Node(i, j).Position.Z, means[j][i]) << i << "," << j;
    // Maps the channel's range 1.5..7.5 onto 0..12: the minimum gives 0 and the maximum 12.
    MinMaxChannel(SurfaceChannel(surface.get(), 2), 0, 12, {});
    EXPECT_FLOAT_EQ(surface->Node(0, 0).Position.Z, 0.0f);
    EXPECT_FLOAT_EQ(surface->Node(1, 1).Position.Z, 12.0f);

    struct Case {
        std::string file;
        int index;
        const char* reason;
    };
    // Each failure must raise exactly its reason text. Index 1 asks for a second layer in a
    // one-layer file.
    const Case cases[] = {
        {"", 0, "No file is chosen."},
        {dir.File("missing.rdp"), 0, "The file does not exist."},
        {dir.Path(), 0, "It is a folder, not a file."},
        {dir.File("ramp.rdp"), 1, "The file holds no layer 2, only 1 layer."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText([&] { OpenChannelLayer(c.file, c.index, keeper); }), c.reason) << c.file;
}
