// links: Mirvane
// Exporting an 8000 x 8000 FLOAT32 layer, file to complete output: the TIFF of
// its own samples against `gdal_translate -of GTiff -co BLOCKYSIZE=2` from a VRT
// raw band over the same samples (goal: 4 times faster) and against `cp` of a file
// of the output's size made durable (goal: within 2 times); the grey TIFF with the two-sigma
// clip against `gdal_translate -ot Byte -scale lo hi 0 255` (goal: 4 times faster);
// the raw export against `cp` and `sync` (within 1.5 times) and `gdal_translate -of ENVI`
// (4 times faster). Our exports make their output durable before it replaces an
// old file, so every reference's output is synced too; the plain copy left in
// the page cache is printed beside. Per core (both sides pinned to one core) and
// on all cores, medians of three; GDAL at its fastest block cache.
// The floor lines time the least any writer can do: the output's size of new
// pages written from memory into a new file on the same file system and synced,
// by the fastest of a few ways (one thread writing; threads filling a mapping;
// threads writing pieces of their own).
//
//   build-rel/bin/bench_export [folder for the test files, about 1.5 GB] [ours [tiff2|tiff1|raw]]
//
// With "ours" only our exports are timed (or the one named), fastest of five, to
// compare builds and to profile; nothing is judged.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "platform/threads/ParallelFor.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "raw/RawExport.h"
#include "tiff/TiffExport.h"

namespace {

constexpr int kSide = 8000;
constexpr std::int64_t kPiece = std::int64_t(2) << 20;

// New pages from memory into a new file at path, synced; one way of several.
enum class FloorWay { OneWriter, ThreadsMapping, ThreadsWriting };
const char* const kFloorWays[] = {"one thread writing", "threads filling a mapping", "threads writing their pieces"};

void WriteNew(const std::string& path, const unsigned char* data, std::int64_t bytes, FloorWay way, int threads)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::atomic<bool> ok{fd >= 0};
    const std::int64_t pieces = (bytes + kPiece - 1) / kPiece;
    const auto write = [&](std::int64_t k) {
        const std::int64_t at = k * kPiece, n = std::min(kPiece, bytes - at);
        if (::pwrite(fd, data + at, size_t(n), off_t(at)) != n)
            ok = false;
    };
    if (ok && way == FloorWay::OneWriter) {
        for (std::int64_t k = 0; k < pieces; ++k)
            write(k);
    } else if (ok && way == FloorWay::ThreadsWriting) {
        plat::ParallelFor(pieces, 1, threads, [&](std::int64_t k0, std::int64_t k1, int) {
            for (std::int64_t k = k0; k < k1; ++k)
                write(k);
        });
    } else if (ok) {
        // Pages faulted in by the copies themselves: no space reserved, as little as
        // a mapping can do.
        void* v = MAP_FAILED;
        ok = ::ftruncate(fd, off_t(bytes)) == 0 &&
             (v = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) != MAP_FAILED;
        if (ok) {
            auto* to = static_cast<unsigned char*>(v);
            plat::ParallelFor(pieces, 1, threads, [&](std::int64_t k0, std::int64_t k1, int) {
                for (std::int64_t k = k0; k < k1; ++k) {
                    const std::int64_t at = k * kPiece;
                    std::memcpy(to + at, data + at, size_t(std::min(kPiece, bytes - at)));
                }
            });
            ::munmap(v, size_t(bytes));
        }
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

// The floor of writing bytes of new file: per core one thread writing (the
// others add only work there); on all cores the fastest way, named in way.
bench::Timings Floor(const std::string& path, const unsigned char* data, std::int64_t bytes, std::string& way)
{
    const auto remove = [&] { std::filesystem::remove(path); };
    const int threads = plat::ParallelThreads();
    bench::Timings t;
    t.all = 1e30;
    for (FloorWay w : {FloorWay::OneWriter, FloorWay::ThreadsMapping, FloorWay::ThreadsWriting}) {
        const double s = bench::Median(3, [&] { WriteNew(path, data, bytes, w, threads); }, remove);
        if (s < t.all) {
            t.all = s;
            way = kFloorWays[int(w)];
        }
    }
    {
        bench::OneCore pin;
        t.one = bench::Median(3, [&] { WriteNew(path, data, bytes, FloorWay::OneWriter, 1); }, remove);
    }
    remove();
    return t;
}

// Processor time of the process so far, user and system.
double CpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = bench::Folder(argc, argv);
    const bool oursOnly = argc > 2 && std::string(argv[2]) == "ours";
    if (!oursOnly)
        bench::Require({"gdal_translate", "cp", "sync", "taskset"});
    const std::string layerFile = dir + "/bench_export.rdp";
    const std::string samples = dir + "/bench_export_samples.raw";
    const std::string vrt = dir + "/bench_export.vrt";
    const std::string out = dir + "/bench_export_out";
    {
        CRDPLayer layer;
        if (layer.CreateLayer(layerFile.c_str(), kSide, kSide, FLOAT32, 7) == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", layerFile.c_str());
            return 2;
        }
        std::uint32_t s = 2463534242u;
        std::ofstream raw(samples, std::ios::binary);
        for (int y = 0; y < kSide; ++y) {
            auto* row = static_cast<unsigned char*>(layer.Rows()[y]);
            for (int x = 0; x < kSide; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const float v = float(s >> 8) / 65536.0f;
                std::memcpy(row + 4 * x, &v, 4);
            }
            raw.write(reinterpret_cast<const char*>(row), kSide * 4);
        }
        layer.CloseLayer();
    }
    std::ofstream(vrt) << "<VRTDataset rasterXSize=\"" << kSide << "\" rasterYSize=\"" << kSide
                       << "\"><VRTRasterBand dataType=\"Float32\" band=\"1\" subClass=\"VRTRawRasterBand\">"
                       << "<SourceFilename relativetoVRT=\"0\">" << samples << "</SourceFilename>"
                       << "<ImageOffset>0</ImageOffset><PixelOffset>4</PixelOffset><LineOffset>" << kSide * 4
                       << "</LineOffset><ByteOrder>LSB</ByteOrder></VRTRasterBand></VRTDataset>\n";
    CRDPLayer stats;
    stats.OpenLayer(layerFile.c_str(), 0);
    const double lo = std::max(stats.Min(), stats.Mean() - 2 * stats.StdDev());
    const double hi = std::min(stats.Max(), stats.Mean() + 2 * stats.StdDev());
    stats.CloseLayer();

    bool ok = true;
    std::string error;
    auto clean = [&] {
        for (const char* ext : {".tif", ".raw", ".raw.txt", ".hdr", ".aux.xml", ".copy"})
            std::filesystem::remove(out + ext);
    };
    const int threads = plat::ParallelThreads();
    const auto gdal = [&](const std::string& options, const std::string& to) {
        return bench::Gdal("gdal_translate -q " + options + bench::Quote(vrt) + " " + bench::Quote(to) +
                               " && sync " + bench::Quote(to),
                           clean);
    };
    const auto line = [&](const char* what, const bench::Timings& t) {
        std::printf("%s: %.4g s per core, %.4g s on %d threads [load %s]\n", what, t.one, t.all, threads,
                    bench::Load().c_str());
        std::fflush(stdout);
    };
    // Fastest of five when only ours are timed: a figure to compare builds by.
    const std::string only = oursOnly && argc > 3 ? argv[3] : "";
    std::string what;
    const auto ours = [&](const std::function<void()>& fn) {
        if (!oursOnly)
            return bench::Ours(fn, clean);
        bench::Timings t;
        if (!only.empty() && only != what)
            return t;
        t.all = bench::Best(5, fn, clean);
        bench::OneCore pin;
        const double cpu0 = CpuSeconds();
        t.one = bench::Best(5, fn, clean);
        std::printf("  %s per core: %.4g s of processor time a run\n", what.c_str(), (CpuSeconds() - cpu0) / 5);
        return t;
    };
    what = "tiff2";
    const bench::Timings tiff2 =
        ours([&] { ok = RunTiffExport({layerFile, out + ".tif", 0, 2}, nullptr, &error) == 0 && ok; });
    what = "tiff1";
    const bench::Timings tiff1 =
        ours([&] { ok = RunTiffExport({layerFile, out + ".tif", 1, 1}, nullptr, &error) == 0 && ok; });
    what = "raw";
    const bench::Timings raw =
        ours([&] { ok = RunRawExport({layerFile, out + ".raw", 1}, nullptr, &error) == 0 && ok; });
    if (!ok) {
        std::fprintf(stderr, "export failed: %s\n", error.c_str());
        return 2;
    }
    if (oursOnly) {
        line("Color 2 TIFF", tiff2);
        line("Color 1 TIFF, two-sigma clip", tiff1);
        line("RAW", raw);
        clean();
        for (const std::string& f : {layerFile, samples, vrt})
            std::filesystem::remove(f);
        return 1;  // nothing judged
    }
    // The floors: the outputs' sizes of new pages from memory.
    std::int64_t tiff2Bytes = 0, tiff1Bytes = 0, rawBytes = 0;
    {
        clean();
        RunTiffExport({layerFile, out + ".tif", 0, 2}, nullptr, &error);
        tiff2Bytes = std::int64_t(std::filesystem::file_size(out + ".tif"));
        RunTiffExport({layerFile, out + ".tif", 1, 1}, nullptr, &error);
        tiff1Bytes = std::int64_t(std::filesystem::file_size(out + ".tif"));
        RunRawExport({layerFile, out + ".raw", 0}, nullptr, &error);
        rawBytes = std::int64_t(std::filesystem::file_size(out + ".raw"));
        clean();
    }
    std::string wayTiff2, wayTiff1, wayRaw;
    bench::Timings floorTiff2, floorTiff1, floorRaw;
    {
        const std::int64_t most = std::max({tiff2Bytes, tiff1Bytes, rawBytes});
        std::unique_ptr<unsigned char[]> memory(new unsigned char[size_t(most)]);
        for (std::int64_t i = 0; i < most; ++i)
            memory[size_t(i)] = static_cast<unsigned char>(i * 131 + (i >> 12));
        floorTiff2 = Floor(out + ".copy", memory.get(), tiff2Bytes, wayTiff2);
        floorTiff1 = Floor(out + ".copy", memory.get(), tiff1Bytes, wayTiff1);
        floorRaw = Floor(out + ".copy", memory.get(), rawBytes, wayRaw);
    }
    const bench::GdalTimings gdal2 = gdal("-of GTiff -co BLOCKYSIZE=2 ", out + ".tif");
    char scale[128];
    std::snprintf(scale, sizeof scale, "-ot Byte -scale %.17g %.17g 0 255 ", lo, hi);
    const bench::GdalTimings gdal1 = gdal(scale, out + ".tif");
    const bench::GdalTimings envi = gdal("-of ENVI ", out + ".raw");
    const bench::Timings cp = bench::Tool("sh -c " + bench::Quote("cp " + bench::Quote(samples) + " " +
                                                                   bench::Quote(out + ".copy") + " && sync " +
                                                                   bench::Quote(out + ".copy")),
                                          clean);
    const bench::Timings plainCp =
        bench::Tool("cp " + bench::Quote(samples) + " " + bench::Quote(out + ".copy"), clean);
    const bench::Goal faster{4.0, false};
    bool met = true;
    const auto floorLines = [&](const std::string& what, const char* reference, const bench::Timings& ref,
                                const bench::Timings& ours, const bench::Timings& floor, const std::string& way) {
        std::printf("  floor on all cores: %s\n", way.c_str());
        const std::string name = what + " to the floor (new pages from memory)";
        bench::CompareBoth(name, "ours", ours, threads, "floor", floor, threads, {}, {});
        const std::string best = what + ", the most any writer could reach";
        bench::CompareBoth(best, reference, ref, threads, "floor", floor, threads, {}, {});
    };
    met &= bench::CompareBoth("Color 2 TIFF", "gdal_translate", gdal2.t, threads, "ours", tiff2, threads, faster,
                              faster);
    floorLines("Color 2 TIFF", "gdal_translate", gdal2.t, tiff2, floorTiff2, wayTiff2);
    met &= bench::CompareBoth("Color 2 TIFF to the real limit", "ours", tiff2, threads, "cp + sync", cp, 1,
                              {2.0, true}, {2.0, true});
    met &= bench::CompareBoth("Color 1 TIFF, two-sigma clip", "gdal_translate -scale", gdal1.t, threads, "ours", tiff1,
                              threads, faster, faster);
    floorLines("Color 1 TIFF", "gdal_translate -scale", gdal1.t, tiff1, floorTiff1, wayTiff1);
    met &= bench::CompareBoth("RAW to the real limit", "ours", raw, threads, "cp + sync", cp, 1, {1.5, true},
                              {1.5, true});
    bench::CompareBoth("RAW against a copy left in the page cache", "ours", raw, threads, "cp", plainCp, 1, {}, {});
    met &= bench::CompareBoth("RAW", "gdal_translate -of ENVI", envi.t, threads, "ours", raw, threads, faster, faster);
    floorLines("RAW", "gdal_translate -of ENVI", envi.t, raw, floorRaw, wayRaw);
    clean();
    for (const std::string& f : {layerFile, samples, vrt})
        std::filesystem::remove(f);
    return met ? 0 : 1;
}
