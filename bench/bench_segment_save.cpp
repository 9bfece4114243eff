// links: Pellion
// The segment save of a raster view (SaveSegmentPlanes, one plane) of a 2048 x 2048
// UINT16 layer, its pages in the page cache, for segments of 16 to 1024 pixels a
// side: the whole job, file to committed output, reading its rows through the
// layer's file against the same job copying them from the layer's view, in turned
// order in the same run. Only a segment whose output's pages are in memory (the
// smallest) copies from the view when told to; a larger one reads through the file
// either way, and its two figures only differ by chance. Goal per core: the read
// adds at most 5 % of the job's time. Medians; the thread count printed.
//
//   build-rel/bin/bench_segment_save [folder for the files]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/threads/ParallelFor.h"
#include "view/SegmentSave.h"

namespace {

constexpr int kSide = 2048;

bool MakeLayer(const std::string& path)
{
    CRDPLayer layer;
    if (!layer.CreateLayer(path.c_str(), kSide, kSide, UINT16, 7))
        return false;
    void** rows = layer.Rows();
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const auto v = static_cast<unsigned short>((x * 37 + y * 11) % 4000);
            std::memcpy(static_cast<unsigned char*>(rows[y]) + 2 * x, &v, 2);
        }
    layer.CloseLayer();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const std::string folder = bench::OwnFolder(parent, "bench_segment_save");
    if (folder.empty()) {
        std::fprintf(stderr, "no folder under %s\n", parent.c_str());
        return 2;
    }
    const std::string source = folder + "/source.rdp", output = folder + "/segment.rdp";
    if (!MakeLayer(source)) {
        std::fprintf(stderr, "cannot make %s\n", source.c_str());
        return 2;
    }
    std::vector<SegmentPlane> planes(1);
    planes[0].output = output;
    planes[0].source = source;
    if (planes[0].layer.OpenLayer(source.c_str(), 0) == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", source.c_str());
        return 2;
    }
    // Every thread of the process on one core, the job's loops on this thread alone.
    const bench::OneCore pin;
    std::printf("segment save of a %d x %d UINT16 layer, per core (core %d), %d thread for the job's loops\n", kSide,
                kSide, bench::PinnedCore(), plat::ParallelThreads());
    bool met = true;
    struct Size {
        int side, jobs;
    };
    for (const Size size : {Size{16, 400}, Size{32, 400}, Size{64, 400}, Size{256, 400}, Size{1024, 200}}) {
        const RECT rect{100, 200, 100 + size.side, 200 + size.side};
        std::vector<double> through, copying;
        bool ok = true;
        const auto job = [&](bool copied) {
            CRDPLayer::SetCopiesFromViewsForBench(copied);
            const double t = bench::Seconds([&] { ok = SaveSegmentPlanes(planes, rect, nullptr) && ok; });
            CRDPLayer::SetCopiesFromViewsForBench(false);
            (copied ? copying : through).push_back(t);
        };
        for (int i = 0; i < size.jobs; ++i) {
            // In turned order.
            job(i % 2 != 0);
            job(i % 2 == 0);
        }
        if (!ok) {
            std::fprintf(stderr, "a segment save failed\n");
            return 2;
        }
        const double read = bench::MedianOf(through), copy = bench::MedianOf(copying);
        const double added = std::max(0.0, read - copy) / read;
        const bool good = added <= 0.05;
        met = met && good;
        std::printf("  %4d x %-4d: job reading its rows through the file %.6f s, copying them from the view "
                    "%.6f s; the read adds %.2f %% of the job (goal <= 5 %%): %s [load %s]\n",
                    size.side, size.side, read, copy, 100 * added, good ? "met" : "MISSED", bench::Load().c_str());
    }
    planes[0].layer.CloseLayer();
    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
