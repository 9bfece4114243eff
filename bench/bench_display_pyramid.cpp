// links: Pellion
// Display pyramid, from the layer file to a complete, valid display cache file
// as a user meets it: the layer mapped, a fresh cache file created (space
// reserved, header written), every level and the histogram built into it and
// the header's time written last (a cache is regenerable: nothing waits for
// the disk). Against gdal_translate -ot Byte -scale followed by gdaladdo -r
// average over the same pixels (a raw VRT band over the layer file) at GDAL's
// fastest block cache, each a cold process: at least 10 times faster per core
// (both sides pinned to one core), printed for information (memory-bound work
// against compute-bound work moves with the machine's memory speed). Judged
// against the real limit, a read pass of the layer file (pread, as a process
// that starts from the file must; our build maps the layer afresh each run, so
// a pass over memory the benchmark has already mapped would be warm against
// cold) plus cp of a file of the cache's size (goal: at most 1.5 times, per core
// and on all cores). The limit with a pass over the mapped pixels is printed
// beside it.
//
// Then GetRegion of a 1920 x 1080 window of the built pyramid at reduction 1
// (goal: at most 2 times a cold memcpy of its output) and 1.5 (at most 8 times),
// per core and on all cores. Medians of three throughout.
//
//   build-rel/bin/bench_display_pyramid [folder for the test files, about 350 MB]

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "platform/threads/ParallelFor.h"
#include "files/MemoryMap.h"
#include "files/TempFiles.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "pyramid/DisplayPyramid.h"

namespace {

constexpr int W = 8000, H = 8000;
constexpr double kLo = -1.0, kHi = 3.0;

// A FLOAT32 layer file of a smooth field with speckle.
bool MakeLayer(const std::string& path)
{
    CRDPLayer layer;
    if (layer.CreateLayer(path.c_str(), W, H, FLOAT32, 0) == nullptr)
        return false;
    uint32_t seed = 1;
    for (int y = 0; y < H; ++y) {
        auto* row = static_cast<unsigned char*>(layer.Rows()[y]);
        for (int x = 0; x < W; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float v = float(std::sin(x * 0.001) + std::cos(y * 0.0013) + double(seed >> 8) / double(1 << 24));
            std::memcpy(row + 4 * size_t(x), &v, 4);
        }
    }
    layer.CloseLayer();
    return true;
}

// What the raster view does with a layer that has no valid cache yet.
bool BuildCache(const std::string& layerPath, const std::string& cachePath)
{
    CRDPLayer layer;
    if (layer.OpenLayer(layerPath.c_str(), 0) == nullptr)
        return false;
    struct stat st {};
    stat(layerPath.c_str(), &st);
    CMemoryMap cache;
    auto* base = static_cast<unsigned char*>(cache.Create(cachePath, int(GetDisplayCacheSize(W, H)), 0));
    if (!base)
        return false;
    CTempInfoStruct(2.0, st.st_mtime).Store(base);
    CDisplayPyramid pyramid;
    const int ok = pyramid.Build(base + kDisplayCacheLevelsOffset, layer.Pixels(), W, H, int64_t(W) * 4, FLOAT32, 0,
                                 kLo, kHi, nullptr, base);
    cache.Close();
    layer.CloseLayer();
    return ok == 1;
}

std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = bench::Folder(argc, argv) + "/bench_display_pyramid";
    bench::Require({"gdal_translate", "gdaladdo", "cp", "taskset"});
    bench::Run("rm -rf " + bench::Quote(dir) + " && mkdir -p " + bench::Quote(dir));
    const std::string layerPath = dir + "/layer.rdp", cachePath = dir + "/layer.tmp";
    if (!MakeLayer(layerPath)) {
        std::fprintf(stderr, "cannot create %s\n", layerPath.c_str());
        return 2;
    }
    const std::string vrt = dir + "/layer.vrt";
    std::ofstream(vrt) << "<VRTDataset rasterXSize=\"" << W << "\" rasterYSize=\"" << H << "\">\n"
                       << " <VRTRasterBand dataType=\"Float32\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
                       << "  <SourceFilename relativetoVRT=\"1\">layer.rdp</SourceFilename>\n"
                       << "  <ImageOffset>84</ImageOffset><PixelOffset>4</PixelOffset>"
                       << "<LineOffset>" << W * 4 << "</LineOffset><ByteOrder>LSB</ByteOrder>\n"
                       << " </VRTRasterBand>\n</VRTDataset>\n";

    bool ok = true;
    const auto removeCache = [&] { std::remove(cachePath.c_str()); };
    const auto ours = [&] {
        if (!BuildCache(layerPath, cachePath)) {
            std::fprintf(stderr, "build failed\n");
            std::exit(2);
        }
    };
    ours();  // the layer's pages in the page cache, as for GDAL's runs
    if (FindTMPFile(layerPath, 0, GetDisplayCacheSize(W, H)) != cachePath) {
        std::fprintf(stderr, "the cache built is not valid\n");
        return 2;
    }
    // The cache's bytes on one thread are those on all.
    {
        const std::string other = dir + "/other.tmp";
        const std::vector<char> built = FileBytes(cachePath);
        plat::SetParallelThreadLimit(1);
        const bool same = BuildCache(layerPath, other) && FileBytes(other) == built;
        plat::SetParallelThreadLimit(0);
        std::remove(other.c_str());
        if (!same) {
            std::fprintf(stderr, "the cache built on one thread differs from the one built on all\n");
            return 2;
        }
        // FNV-1a of the histogram and levels: the header holds the layer's time.
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = kDisplayCacheHeaderSize; i < built.size(); ++i)
            hash = (hash ^ uint64_t(static_cast<unsigned char>(built[i]))) * 1099511628211ull;
        std::printf("cache file of %zu bytes, FNV-1a of its histogram and levels %016llx, the same on one thread and "
                    "on all\n",
                    built.size(), static_cast<unsigned long long>(hash));
    }
    const int threads = plat::ParallelThreads();
    const bench::Timings ours3 = bench::Ours(ours, removeCache);
    // Where the time goes: the build alone into a cache whose pages are in place.
    bench::Timings warm, mappedPass;
    {
        ours();
        CRDPLayer layer;
        CMemoryMap cache;
        auto* base = static_cast<unsigned char*>(cache.Open(cachePath, 0, 1));
        if (layer.OpenLayer(layerPath.c_str(), 0) == nullptr || !base)
            return 2;
        CDisplayPyramid pyramid;
        const auto build = [&] {
            pyramid.Build(base + kDisplayCacheLevelsOffset, layer.Pixels(), W, H, int64_t(W) * 4, FLOAT32, 0, kLo, kHi,
                          nullptr);
        };
        build();
        mappedPass = bench::ReadPasses(layer.Pixels(), layer.TotalSize());
        warm = bench::Ours(build);
    }

    // Writing a new file of the cache's size, as cp does.
    const std::string filler = dir + "/filler.bin", copied = dir + "/copied.bin";
    {
        std::vector<char> bytes(size_t(GetDisplayCacheSize(W, H)), 1);
        std::ofstream(filler, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const bench::Timings cp = bench::Tool("cp " + bench::Quote(filler) + " " + bench::Quote(copied),
                                          [&] { std::remove(copied.c_str()); });
    const bench::Timings readPass = bench::FileReadPasses(layerPath);
    if (readPass.one <= 0) {
        std::fprintf(stderr, "cannot read %s\n", layerPath.c_str());
        return 2;
    }
    const bench::Timings limit{readPass.one + cp.one, readPass.all + cp.all};
    const bench::Timings mappedLimit{mappedPass.one + cp.one, mappedPass.all + cp.all};

    std::string levels;
    for (int k = 1; k < PyramidLevelCount(W, H); ++k)
        levels.append(" ").append(std::to_string(1 << k));
    const std::string tif = dir + "/layer.tif";
    char scale[128];
    std::snprintf(scale, sizeof scale, "-scale %.17g %.17g 0 255", kLo, kHi);
    const bench::GdalTimings gdal =
        bench::Gdal("gdal_translate -q -ot Byte " + std::string(scale) + " " + bench::Quote(vrt) + " " +
                        bench::Quote(tif) + " && gdaladdo -q -r average " + bench::Quote(tif) + levels,
                    [&] { std::remove(tif.c_str()); });

    std::printf("display pyramid %d x %d FLOAT32, layer file to a valid cache file (read pass of the layer file %.4f s "
                "per core, %.4f s on all; cp of the cache's size %.4f s, %.4f s):\n",
                W, H, readPass.one, readPass.all, cp.one, cp.all);
    bench::CompareBoth("  against GDAL", "GDAL", gdal.t, threads, "ours", ours3, threads, {10.0, false, false}, {});
    ok = bench::CompareBoth("  to the real limit, a read pass of the layer plus cp of the cache's size", "ours", ours3,
                            threads, "limit", limit, threads, {1.5, true}, {1.5, true}) &&
         ok;
    bench::CompareBoth("    the limit with a pass over pixels the benchmark has mapped already", "ours", ours3, threads,
                       "limit", mappedLimit, threads, {}, {});
    bench::CompareBoth("    build alone, cache pages in place", "build", warm, threads, "ours", ours3, threads, {}, {});

    // Regions of a 1920 x 1080 window of the cache just built.
    CMemoryMap cache;
    auto* base = static_cast<unsigned char*>(cache.Open(cachePath, 0, 0));
    CDisplayPyramid pyramid;
    if (!base ||
        pyramid.Attach(base + kDisplayCacheLevelsOffset, W, H, cache.Length() - kDisplayCacheLevelsOffset) != 1) {
        std::fprintf(stderr, "cannot attach the cache\n");
        return 2;
    }
    const int RW = 1920, RH = 1080;
    std::vector<unsigned char> dest(size_t(RW) * RH);
    // Each call timed alone, the fastest of reps a run.
    const int reps = 100;
    const bench::Timings copy = bench::ColdCopy(int64_t(RW) * RH).Both(reps);
    int i = 0;
    const bench::Timings region1 = bench::OursShort(
        reps, [&] { pyramid.GetRegion(dest.data(), RW, 1037 + i++ % 200, 511, RW, RH, 1.0, 0, 1, 0, nullptr); });
    const bench::Timings region15 = bench::OursShort(
        reps, [&] { pyramid.GetRegion(dest.data(), RW, 333 + i++ % 200, 211, RW, RH, 1.5, 0, 1, 0, nullptr); });
    ok = bench::CompareBoth("GetRegion 1920 x 1080 at 1.0 to a cold memcpy of its output", "GetRegion", region1,
                            threads, "memcpy", copy, threads, {2.0, true}, {2.0, true}) &&
         ok;
    ok = bench::CompareBoth("GetRegion 1920 x 1080 at 1.5 to a cold memcpy of its output", "GetRegion", region15,
                            threads, "memcpy", copy, threads, {8.0, true}, {8.0, true}) &&
         ok;
    pyramid.Free();
    cache.Close();
    bench::Run("rm -rf " + bench::Quote(dir));
    return ok ? 0 : 1;
}
