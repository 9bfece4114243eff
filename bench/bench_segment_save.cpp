// links: Pellion
// The segment save of a raster view (SaveSegmentPlanes, one plane) of a 2048 x 2048
// UINT16 layer, its pages in the page cache, for segments of 64, 256 and 1024 pixels
// a side: the whole job, file to committed output, against what reading its samples
// through the layer's file adds to it, measured on the same rows in the same run:
// each row read from the file (plat::ReadMapped, as the job reads it) against the
// same row copied from the layer's mapping (as the job read it before). Goal per
// core: the read adds at most 5 % of the job's time. Medians; the thread count
// printed.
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
#include "platform/files/MappedFile.h"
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

double MedianOf(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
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
    CRDPLayer& layer = planes[0].layer;
    std::printf("segment save of a %d x %d UINT16 layer, per core (core %d), %d threads for the job's loops\n", kSide,
                kSide, bench::PinnedCore(), plat::ParallelThreads());
    bool met = true;
    struct Size {
        int side, jobs;
    };
    for (const Size size : {Size{64, 400}, Size{256, 200}, Size{1024, 40}}) {
        const RECT rect{100, 200, 100 + size.side, 200 + size.side};
        std::vector<double> jobs, reads, copies;
        std::vector<unsigned char> row(std::size_t(size.side) * 2);
        bool ok = true;
        for (int i = 0; i < size.jobs; ++i) {
            jobs.push_back(bench::Seconds([&] { ok = SaveSegmentPlanes(planes, rect, nullptr) && ok; }));
            // The same rows, read through the file and copied from the mapping, in
            // turned order.
            const auto read = [&] {
                for (int y = rect.top; y < rect.bottom; ++y)
                    plat::ReadMapped(row.data(), static_cast<const unsigned char*>(layer.Rows()[y]) + 2 * rect.left,
                                     std::int64_t(row.size()));
            };
            const auto copy = [&] {
                for (int y = rect.top; y < rect.bottom; ++y)
                    std::memcpy(row.data(), static_cast<const unsigned char*>(layer.Rows()[y]) + 2 * rect.left,
                                row.size());
            };
            if (i % 2 == 0) {
                reads.push_back(bench::Seconds(read));
                copies.push_back(bench::Seconds(copy));
            } else {
                copies.push_back(bench::Seconds(copy));
                reads.push_back(bench::Seconds(read));
            }
        }
        if (!ok) {
            std::fprintf(stderr, "a segment save failed\n");
            return 2;
        }
        const double job = MedianOf(jobs), read = MedianOf(reads), copy = MedianOf(copies);
        const double added = std::max(0.0, read - copy) / job;
        const bool good = added <= 0.05;
        met = met && good;
        std::printf("  %4d x %-4d: job %.6f s; its rows read through the file %.6f s, copied from the mapping "
                    "%.6f s; the read adds %.2f %% of the job (goal <= 5 %%): %s [load %s]\n",
                    size.side, size.side, job, read, copy, 100 * added, good ? "met" : "MISSED",
                    bench::Load().c_str());
    }
    planes[0].layer.CloseLayer();
    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
