// links: Varnok
// Minimum/maximum plus statistics with histogram (MaxMinCount + StatsCalc) of
// a layer, pages in memory, per core (pinned, one thread a side) and on all
// cores, medians of three, against:
//  - the real limit: one vectorised read pass over the same pixels (goal on
//    FLOAT32: ours at most 3 times that, per core and on all cores);
//  - `gdalinfo -stats -hist` at its fastest block cache on a raw VRT band over
//    the same file (the amplitude through a `mod` VRT band for the complex
//    layers, CFLOAT32 and CSINT16), written afresh before every run so that no statistics
//    are read back (on FLOAT32, ours at least 19.8 times faster per core, printed
//    for information: a pass bound by memory against one bound by computing moves
//    with the machine's memory speed, so the read pass is the judge).
// MaxMinCount and StatsCalc are also timed alone, to show where the time goes,
// and on FLOAT32 one count a sample, the least a histogram costs, and that after
// a read pass, the least that exact bins, which need the range first, cost.
//
//   build-rel/bin/bench_layer_stats [folder for the 256 MB test files]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchCompare.h"
#include "platform/threads/ParallelFor.h"
#include "layer/DataTypes.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "layer/SampleStats.h"

namespace {

// A one-layer file laid out as a fresh layer, pixels filled with a fixed
// pseudo-random pattern; returns the pixel data's offset.
int64_t WriteLayerFile(const std::string& path, int w, int h, int type)
{
    const int64_t p = int64_t(w) * h * GetDataTypeSize(type);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&](std::initializer_list<int32_t> words) {
        for (int32_t v : words)
            out.write(reinterpret_cast<const char*>(&v), 4);
    };
    out.write("RDPR", 4);
    put({3, 0, 0, 32, 0, 1, 0, 0, 44, 68, 24, w, h, type, 0, 1});
    put({1, 80, int32_t(88 + p), int32_t(p + 4)});
    std::vector<float> row(size_t(p / h / 4));
    std::vector<int16_t> pairs(size_t(p / h / 2));
    uint32_t x = 12345;
    for (int y = 0; y < h; ++y) {
        if (type == CSINT16) {
            // Parts as a radar import gives them: signed, mostly small.
            for (int16_t& v : pairs) {
                x = x * 1664525u + 1013904223u;
                v = int16_t(int32_t(x >> 8) % 3000);
            }
            out.write(reinterpret_cast<const char*>(pairs.data()), std::streamsize(pairs.size() * 2));
            continue;
        }
        for (float& v : row) {
            x = x * 1664525u + 1013904223u;
            v = float(int32_t(x >> 8) % 20000) * 0.05f;
        }
        out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
    }
    put({0, 2, int32_t(100 + p), 0});
    StatisticsTag stats{};
    stats.length = sizeof stats;
    out.write(reinterpret_cast<const char*>(&stats), sizeof stats);
    out.close();
    // On disk before anything is timed: a write-back still running slows
    // whichever pass comes first, several times over.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return 84;
}

void WriteRawVrt(const std::string& vrt, const std::string& raw, int w, int h, int type, int64_t offset)
{
    const int size = GetDataTypeSize(type);
    std::ofstream out(vrt, std::ios::trunc);
    out << "<VRTDataset rasterXSize=\"" << w << "\" rasterYSize=\"" << h << "\">\n"
        << "  <VRTRasterBand dataType=\""
        << (type == CFLOAT32 ? "CFloat32" : type == CSINT16 ? "CInt16" : "Float32")
        << "\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
        << "    <SourceFilename relativeToVRT=\"0\">" << raw << "</SourceFilename>\n"
        << "    <ImageOffset>" << offset << "</ImageOffset>\n"
        << "    <PixelOffset>" << size << "</PixelOffset>\n"
        << "    <LineOffset>" << int64_t(w) * size << "</LineOffset>\n"
        << "    <ByteOrder>LSB</ByteOrder>\n"
        << "  </VRTRasterBand>\n</VRTDataset>\n";
}

// What gdalinfo reads: the samples, or for a complex layer their amplitude (a
// `mod` band over a raw one), as our statistics count them.
void WriteVrt(const std::string& vrt, const std::string& raw, int w, int h, int type, int64_t offset)
{
    if (type != CFLOAT32 && type != CSINT16) {
        WriteRawVrt(vrt, raw, w, h, type, offset);
        return;
    }
    WriteRawVrt(vrt + ".raw.vrt", raw, w, h, type, offset);
    std::ofstream out(vrt, std::ios::trunc);
    out << "<VRTDataset rasterXSize=\"" << w << "\" rasterYSize=\"" << h << "\">\n"
        << "  <VRTRasterBand dataType=\"Float32\" band=\"1\" subClass=\"VRTDerivedRasterBand\">\n"
        << "    <PixelFunctionType>mod</PixelFunctionType>\n"
        << "    <SourceTransferType>" << (type == CSINT16 ? "CInt16" : "CFloat32") << "</SourceTransferType>\n"
        << "    <SimpleSource><SourceFilename relativeToVRT=\"0\">" << vrt << ".raw.vrt</SourceFilename>"
        << "<SourceBand>1</SourceBand></SimpleSource>\n"
        << "  </VRTRasterBand>\n</VRTDataset>\n";
}

// The least any 256-bin histogram of the samples costs: one count a sample in
// the kernels' own per-thread tables, two taken in turn (as the wide rows count),
// its bin the sample's third byte (the top of its mantissa, spread over the
// table as the bins are), so that nothing is computed. StatsCalc counts
// the same way: one store a sample, whatever its bins and sums cost beside.
uint64_t CountPass(const CRDPLayer& layer, int threads)
{
    std::vector<sample::Histogram> tables(static_cast<size_t>(threads));
    const auto* base = static_cast<const unsigned char*>(layer.Pixels());
    const int64_t n = layer.TotalSize() / 4;
    plat::ParallelFor(n, int64_t(1) << 16, threads, [&](int64_t b, int64_t e, int slot) {
        uint32_t* const t0 = tables[size_t(slot)].bins[0];
        uint32_t* const t1 = tables[size_t(slot)].bins[1];
        int64_t i = b;
        for (; i + 2 <= e; i += 2) {
            ++t0[base[4 * i + 2]];
            ++t1[base[4 * i + 6]];
        }
        for (; i < e; ++i)
            ++t0[base[4 * i + 2]];
    });
    uint64_t sum = 0;
    for (const auto& t : tables)
        sum += uint64_t(t.Counted());
    return sum;
}

bool Run(const std::string& folder, const char* name, int w, int h, int type)
{
    const std::string path = folder + "/bench_layer_stats_" + name + ".rdp";
    const std::string vrt = folder + "/bench_layer_stats_" + name + ".vrt";
    const int64_t offset = WriteLayerFile(path, w, h, type);

    CRDPLayer layer;
    if (layer.OpenLayer(path.c_str(), 1) == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    const int threads = plat::ParallelThreads();
    const auto both = [&] {
        layer.MaxMinCount(nullptr);
        layer.StatsCalc();
    };
    const bench::Timings ours = bench::Ours(both);
    const bench::Timings maxMin = bench::Ours([&] { layer.MaxMinCount(nullptr); });
    const bench::Timings stats = bench::Ours([&] { layer.StatsCalc(); });
    // After ours: a first use of the new mapping is charged to our side, never
    // to the reference.
    const bench::Timings limit = bench::ReadPasses(layer.Pixels(), layer.TotalSize());
    const bool real = type == FLOAT32;
    volatile uint64_t sink = 0;
    const bench::Timings counts =
        real ? bench::Ours([&] { sink = CountPass(layer, plat::ParallelThreads()); }) : bench::Timings{};
    (void)sink;

    // A new description before each run: GDAL keeps what it computed in the VRT.
    const bench::GdalTimings gdal = bench::Gdal("gdalinfo -stats -hist " + bench::Quote(vrt) + " > /dev/null 2>&1",
                                                [&] { WriteVrt(vrt, path, w, h, type, offset); });

    std::printf("%s %d x %d: min/max %.6g %.6g, mean %.6g, sd %.6g\n", name, w, h, layer.Min(), layer.Max(),
                layer.Mean(), layer.StdDev());
    layer.CloseLayer();
    std::filesystem::remove(path);
    std::filesystem::remove(vrt);
    std::filesystem::remove(vrt + ".raw.vrt");

    // The goals are set on FLOAT32; the complex layer is shown beside them (its
    // statistics add a phase histogram, which gdalinfo does not make).
    const bool judged = type == FLOAT32;
    const bool toLimit = bench::CompareBoth("  statistics to the read pass", "ours", ours, threads, "read pass", limit,
                                            threads, {judged ? 3.0 : 0, true}, {judged ? 3.0 : 0, true});
    bench::CompareBoth("    MaxMinCount alone", "MaxMinCount", maxMin, threads, "read pass", limit, threads, {}, {});
    bench::CompareBoth("    StatsCalc alone", "StatsCalc", stats, threads, "read pass", limit, threads, {}, {});
    if (real) {
        bench::CompareBoth("    one count a sample (the floor of a 256-bin histogram)", "counts", counts, threads,
                           "read pass", limit, threads, {}, {});
        // Exact bins need the range first: a read pass, then the counts.
        bench::Timings twoPasses;
        twoPasses.one = limit.one + counts.one;
        twoPasses.all = limit.all + counts.all;
        bench::CompareBoth("    a read pass for the range, then one count a sample (the floor of both)", "floor",
                           twoPasses, threads, "read pass", limit, threads, {}, {});
    }
    bench::CompareBoth("  against gdalinfo", "gdalinfo", gdal.t, threads, "ours", ours, threads,
                       {judged ? 19.8 : 0, false, false}, {});
    return toLimit;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = bench::Folder(argc, argv);
    bench::Require({"gdalinfo", "taskset"});
    bool ok = Run(folder, "float32", 8000, 8000, FLOAT32);
    ok = Run(folder, "cfloat32", 4000, 4000, CFLOAT32) && ok;
    // The amplitude of 16-bit complex samples, as a CEOS import closes with.
    ok = Run(folder, "csint16", 8000, 4000, CSINT16) && ok;
    return ok ? 0 : 1;
}
