// links: Mirvane
// Decoding an 8000 x 8000 8-bit LZW TIFF of noise in 16-row strips (made by
// `tiffcp -c lzw -r 16`) into a new raster layer made durable, against
// `tiffcp -c none` of the same file and `sync` of its output: per core (both
// pinned to one core; goal: ours at least 1.2 times faster) and on all cores
// (tiffcp has one thread; goal: ours at least 0.5 x cores times faster). The
// dialog-less import (statistics and preview included), which makes its output
// durable before the rename, against the real limit, `cp` of the uncompressed
// TIFF (a file of the new layer's size) and `sync` of the copy (goal on all
// cores: at most 1.5 times); the copy left in the page cache and the import
// against tiffcp are printed beside. Medians of three.
//
//   build-rel/bin/bench_tiff_import [folder for the test files, about 300 MB] [loop]
//
// With "loop" only the decoding loop is timed: every strip of the file, read
// into memory first, decoded into one thread's rows, fastest of ten on the
// pinned core, to compare builds and to profile; nothing is judged.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "platform/errors/Exception.h"
#include "platform/files/ReplacingFile.h"
#include "platform/threads/ParallelFor.h"
#include "files/OrderFile.h"
#include "layer/RDPLayer.h"
#include "tiff/LZWDecoder.h"
#include "tiff/TiffImport.h"

namespace {

constexpr std::uint32_t kSide = 8000;

void Put(std::vector<unsigned char>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// An uncompressed one-strip TIFF of noise.
bool WriteNoiseTiff(const std::string& path)
{
    std::vector<unsigned char> pixels(std::size_t(kSide) * kSide);
    std::uint32_t s = 2463534242u;
    for (auto& p : pixels) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        p = static_cast<unsigned char>(s >> 11);
    }
    std::vector<unsigned char> head{'I', 'I', 42, 0};
    const std::uint32_t ifd = 8 + std::uint32_t(pixels.size());
    Put(head, ifd, 4);
    std::vector<unsigned char> dir;
    const std::uint32_t entries[][3] = {{256, 4, kSide}, {257, 4, kSide}, {258, 3, 8},
                                        {259, 3, 1},     {262, 3, 1},     {273, 4, 8},
                                        {277, 3, 1},     {278, 4, kSide}, {279, 4, kSide * kSide}};
    Put(dir, std::size(entries), 2);
    for (const auto& e : entries) {
        Put(dir, e[0], 2);
        Put(dir, e[1], 2);
        Put(dir, 1, 4);
        Put(dir, e[2], 4);
    }
    Put(dir, 0, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    out.write(reinterpret_cast<const char*>(dir.data()), std::streamsize(dir.size()));
    return bool(out);
}

// Decodes the whole image into a new layer without statistics or preview,
// written beside the target and committed durably (file and folder flushed), as
// the import writes its outputs.
bool Decode(const std::string& in, const std::string& out)
{
    CTIFFReader reader(in);
    int bpp = 0;
    if (reader.ReadDirectory() != 0 || reader.InterpretTags() != 1 || reader.CheckInput(&bpp) != 0)
        return false;
    try {
        plat::ReplacingFile target(out);
        CRDPLayer layer;
        if (layer.CreateLayer(target, int(kSide), int(kSide), reader.LayerType(bpp), 0) == nullptr)
            return false;
        COrderFile file;
        if (!file.Open(in.c_str(), plat::File::modeRead))
            return false;
        unsigned char* pixels[1] = {layer.Pixels()};
        plat::ReplacingFile* outputs[1] = {&target};
        reader.ReadStrips(&file, pixels, nullptr, 0, 0, int(kSide), int(kSide), bpp, bpp, nullptr, outputs);
        if (layer.CloseLayer() != 1)
            return false;
        target.Commit();
        return true;
    } catch (plat::Exception* e) {
        e->Delete();
        return false;
    }
}

std::uint32_t Word(const std::vector<unsigned char>& f, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | f.at(at + std::size_t(i));
    return v;
}

// The decoding loop alone: the strips of a little-endian LZW TIFF (as tiffcp
// writes it), read into memory, decoded into one buffer of a strip's rows.
// Prints the fastest of ten on the pinned core and a hash of the decoded bytes.
int TimeLoop(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t width = 0, height = 0, rows = 0, offsets = 0, counts = 0, strips = 0;
    const std::uint32_t ifd = Word(f, 4, 4);
    for (std::uint32_t i = 0, n = Word(f, ifd, 2); i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = Word(f, e, 2), count = Word(f, e + 4, 4);
        const std::uint32_t value = Word(f, e + 8, Word(f, e + 2, 2) == 3 ? 2 : 4);
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
        else if (tag == 278)
            rows = value;
        else if (tag == 273)
            offsets = value, strips = count;
        else if (tag == 279)
            counts = value;
    }
    if (strips < 2 || rows == 0) {
        std::fprintf(stderr, "%s: not a TIFF of several strips\n", path.c_str());
        return 2;
    }
    std::vector<unsigned char> decoded(std::size_t(width) * rows);
    CLZWDecoder decoder;
    std::uint64_t hash = 14695981039346656037ull;
    bool ok = true;
    const auto pass = [&](bool hashed) {
        for (std::uint32_t s = 0; s < strips; ++s) {
            const std::size_t need = std::size_t(width) * std::min(rows, height - s * rows);
            const std::int64_t got = decoder.DecodeStrip(f.data() + Word(f, offsets + 4 * s, 4),
                                                         Word(f, counts + 4 * s, 4), decoded.data(), need, nullptr);
            ok = ok && got == std::int64_t(need);
            for (std::size_t i = 0; hashed && i < need; ++i)
                hash = (hash ^ decoded[i]) * 1099511628211ull;
        }
    };
    pass(true);
    bench::OneCore pin;
    const double t = bench::Best(10, [&] { pass(false); });
    if (!ok) {
        std::fprintf(stderr, "%s: a strip did not decode whole\n", path.c_str());
        return 2;
    }
    std::printf("decoding loop, %u strips: %.4g s on core %d, fastest of ten (FNV-1a of the rows %016llx) [load %s]\n",
                strips, t, bench::PinnedCore(), static_cast<unsigned long long>(hash), bench::Load().c_str());
    return 1;  // nothing judged
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = bench::Folder(argc, argv);
    const bool loopOnly = argc > 2 && std::string(argv[2]) == "loop";
    bench::Require({"tiffcp", "cp", "sync", "taskset"});
    const std::string raw = dir + "/bench_tiff_noise.tif";
    const std::string lzw = dir + "/bench_tiff_noise_lzw.tif";
    const std::string plain = dir + "/bench_tiff_plain.tif";
    const std::string out = dir + "/bench_tiff_out.rdp";
    if (!WriteNoiseTiff(raw)) {
        std::fprintf(stderr, "cannot write %s\n", raw.c_str());
        return 2;
    }
    bench::Run("tiffcp -c lzw -r 16 " + bench::Quote(raw) + " " + bench::Quote(lzw));
    std::printf("8000 x 8000 noise, LZW in 16-row strips: %lld bytes\n",
                static_cast<long long>(std::filesystem::file_size(lzw)));
    if (loopOnly) {
        const int result = TimeLoop(lzw);
        std::filesystem::remove(raw);
        std::filesystem::remove(lzw);
        return result;
    }

    bool ok = true;
    // Each run starts with nothing dirty to write back.
    auto removeOut = [&] {
        std::filesystem::remove(out);
        std::filesystem::remove(plain);
        bench::Run("sync");
    };
    const int threads = plat::ParallelThreads();
    const bench::Timings tiffcp = bench::Tool(
        "sh -c " + bench::Quote("tiffcp -c none " + bench::Quote(lzw) + " " + bench::Quote(plain) + " && sync " +
                                bench::Quote(plain)),
        removeOut);
    const bench::Timings ours = bench::Ours([&] { ok = Decode(lzw, out) && ok; }, removeOut);
    const std::string copied = dir + "/bench_tiff_copy.tif";
    const auto removeCopy = [&] {
        std::filesystem::remove(copied);
        bench::Run("sync");
    };
    // The import flushes its output to disk before the rename, as user data is:
    // the copy is flushed as well.
    const bench::Timings cpSync =
        bench::Tool("sh -c " + bench::Quote("cp " + bench::Quote(raw) + " " + bench::Quote(copied) + " && sync " +
                                            bench::Quote(copied)),
                    removeCopy);
    const bench::Timings cp = bench::Tool("cp " + bench::Quote(raw) + " " + bench::Quote(copied), removeCopy);
    std::string error;
    const bench::Timings import =
        bench::Ours([&] { ok = ImportTIFFFile(lzw, out, nullptr, &error) == 0 && ok; }, removeOut);
    if (!ok) {
        std::fprintf(stderr, "decoding failed %s\n", error.c_str());
        return 2;
    }
    std::printf("  %d cores: the goal on all cores is 0.5 x %d = %g times tiffcp\n", threads, threads, 0.5 * threads);
    bool met = bench::CompareBoth("  LZW decoding into a durable layer against tiffcp and sync", "tiffcp -c none + sync",
                                  tiffcp, 1, "ours", ours, threads, {1.2, false}, {0.5 * threads, false});
    met = bench::CompareBoth("  import with statistics and preview against a durable copy of the layer's size", "ours",
                             import, threads, "cp + sync", cpSync, 1, {}, {1.5, true}) &&
          met;
    bench::CompareBoth("    the same import against a copy left in the page cache", "ours", import, threads, "cp", cp,
                       1, {}, {});
    bench::CompareBoth("    the same import against tiffcp and sync", "tiffcp -c none + sync", tiffcp, 1, "ours",
                       import, threads, {}, {});
    removeOut();
    std::filesystem::remove(raw);
    std::filesystem::remove(copied);
    std::filesystem::remove(lzw);
    return met ? 0 : 1;
}
