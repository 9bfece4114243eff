// links: Pellion
// The bitmap export ("Save as .BMP" of the image window) of an 8192 x 4096 UINT8
// layer shown in a raster view whose display cache is valid, its pages in the page
// cache: WriteBitmapFile, whose picture is read through the cache's file, against the
// same export drawing from the cache's mapping as a paint does (the export before it
// read through the file): the same bytes in, the same file out (their hashes
// printed). Goal per core: what reading through the file adds, at most 5 % of the
// export's time. It is timed on the picture alone (RenderRGB of the whole layer into
// memory, the only step that reads the cache), both ways; the whole exports, whose
// outputs go to the disk and vary more on a busy machine, are printed beside for
// information (goal 1.05). The real limit beside it: one read pass of the cache file
// (pread, 256 KB pieces). Per core (every thread pinned to one core, loops on one
// thread) and on all cores, the sides in turns (nine runs each, the pictures 27), the
// fastest of each kept.
//
//   build-rel/bin/bench_bitmap_export [folder for the test files, about 250 MB]

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "conversion/ConversionJob.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/errors/FaultGuard.h"
#include "platform/threads/ParallelFor.h"
#include "platform/windows/WindowHandle.h"
#include "pyramid/PyramidFault.h"
#include "view/RasterView.h"
#include "view/RenderSource.h"
#include "window/BitmapExport.h"
#include "window/ViewerMessages.h"

namespace {

constexpr int kW = 8192, kH = 4096;
constexpr int kRounds = 9;

bool MakeLayer(const std::string& path)
{
    CRDPLayer layer;
    if (layer.CreateLayer(path.c_str(), kW, kH, UINT8, 5) == nullptr)
        return false;
    std::uint32_t seed = 1;
    for (int y = 0; y < kH; ++y) {
        auto* row = static_cast<unsigned char*>(layer.Rows()[y]);
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<unsigned char>((x / 7 + y / 5 + (seed >> 29)) & 0xFF);
        }
    }
    return layer.CloseLayer() == 1;
}

// The export as it was before it read through the cache's file: the same job (the
// layer shown an input compared, not opened), output and picture, the picture read
// from the cache's mapping (a view's pass, as a paint's).
bool WriteFromMapping(const std::string& path, const CRenderSource& source, const std::string& layer)
{
    const int width = source.GetWidth(), height = source.GetHeight();
    const auto size = BitmapSizeFor(width, height);
    ConversionJob job;
    job.AddInput(layer, false);
    const int out = job.AddOutput(path, ConversionJob::OutputKind::Plain);
    if (!size || !job.Open())
        return false;
    auto* bytes = static_cast<unsigned char*>(job.Output(out).Map(size->fileSize, false).Data());
    WriteBitmapHeaders(bytes, width, height, std::uint32_t(size->fileSize));
    plat::CallMappedReadGuarded([&] {
        const PyramidReadFailuresPass pass(true);
        source.RenderRGB(0, 0, width, height, int(size->rowBytes), 1, 1.0, 0, bytes + kBitmapHeadersSize,
                         std::size_t(size->fileSize - kBitmapHeadersSize), nullptr);
    });
    return job.Commit();
}

std::uint64_t FileHash(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::uint64_t h = 14695981039346656037ull;
    if (!f)
        return 0;
    unsigned char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ buf[i]) * 1099511628211ull;
    std::fclose(f);
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string dir = bench::Folder(argc, argv) + "/bench_bitmap_export";
    QApplication app(argc, argv);
    bench::Run("rm -rf " + bench::Quote(dir) + " && mkdir -p " + bench::Quote(dir));
    const int threads = plat::ParallelThreads();
    const std::string path = dir + "/shown.rdp", picture = dir + "/picture.bmp", before = dir + "/before.bmp";
    if (!MakeLayer(path)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 2;
    }

    QWidget window;
    int code = 0;
    const plat::WindowHandle handle = plat::WindowHandle::Attach(&window, [&](unsigned msg, plat::WParam, plat::LParam l) {
        if (msg == WM_VIEWER_NOTIFY)
            code = int(l);
        return plat::LResult(0);
    });
    CRasterView view;
    if (view.OpenLayer(0, handle, path.c_str(), 0, 2.0, 2, nullptr, {}) != 1) {
        std::fprintf(stderr, "open failed: %s\n", path.c_str());
        return 2;
    }
    while (code == 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    if (code != 2) {
        std::fprintf(stderr, "not ready: %s\n", path.c_str());
        return 2;
    }
    const std::shared_ptr<CRenderSource> source = view.GetRenderSource();

    const auto throughFile = [&] {
        if (WriteBitmapFile(picture, *source, nullptr, {path}) != BitmapWrite::Written) {
            std::fprintf(stderr, "the export failed: %s\n", picture.c_str());
            std::exit(2);
        }
    };
    const auto fromMapping = [&] {
        if (!WriteFromMapping(before, *source, path)) {
            std::fprintf(stderr, "the export from the mapping failed: %s\n", before.c_str());
            std::exit(2);
        }
    };
    // Once each untimed: the cache's pages in the page cache and mapped, the outputs there.
    throughFile();
    fromMapping();
    const std::uint64_t hashFile = FileHash(picture), hashMapping = FileHash(before);
    std::printf("bitmap export of %d x %d UINT8 (%lld bytes), %d threads: through the file %016llx, from the mapping "
                "%016llx%s\n",
                kW, kH, static_cast<long long>(BitmapSizeFor(kW, kH)->fileSize), threads,
                static_cast<unsigned long long>(hashFile), static_cast<unsigned long long>(hashMapping),
                hashFile == hashMapping ? "" : " DIFFER");
    if (hashFile != hashMapping)
        return 1;

    // The picture alone, the step that reads the cache, into memory of the benchmark's.
    const auto size = *BitmapSizeFor(kW, kH);
    std::vector<unsigned char> pixels(std::size_t(size.fileSize - kBitmapHeadersSize));
    const auto picturePass = [&](bool job) {
        plat::CallMappedReadGuarded([&] {
            const PyramidReadFailuresPass pass(!job);
            source->RenderRGB(0, 0, kW, kH, int(size.rowBytes), 1, 1.0, 0, pixels.data(), pixels.size(), nullptr);
        });
    };
    const auto pictureThroughFile = [&] { picturePass(true); };
    const auto pictureFromMapping = [&] { picturePass(false); };

    // Two sides in turns, each the fastest of its runs: on a busy machine the other
    // work falls on both alike and the fastest run is the least disturbed.
    const auto turns = [](int rounds, const std::function<void()>& a, const std::function<void()>& b, double& aSeconds,
                          double& bSeconds) {
        aSeconds = bSeconds = 1e30;
        for (int round = 0; round < rounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                if ((round + side) % 2 == 0)
                    aSeconds = std::min(aSeconds, bench::Seconds(a));
                else
                    bSeconds = std::min(bSeconds, bench::Seconds(b));
            }
        }
    };
    bench::Timings file, mapping, pictureFile, pictureMapping;
    turns(kRounds, throughFile, fromMapping, file.all, mapping.all);
    turns(3 * kRounds, pictureThroughFile, pictureFromMapping, pictureFile.all, pictureMapping.all);
    {
        bench::OneCore pin;
        turns(kRounds, throughFile, fromMapping, file.one, mapping.one);
        turns(3 * kRounds, pictureThroughFile, pictureFromMapping, pictureFile.one, pictureMapping.one);
    }
    const bench::Timings pass = bench::FileReadPasses(view.GetCacheName());

    bench::CompareBoth("  through the file against from the mapping", "through the file", file, threads,
                       "from the mapping", mapping, threads, {1.05, true, false}, {1.05, true, false});
    bench::CompareBoth("  the picture alone, through the file against from the mapping", "through the file",
                       pictureFile, threads, "from the mapping", pictureMapping, threads, {}, {});
    // What reading through the file adds to an export, against the whole export: the
    // picture's difference is the same work but for the reads, and less disturbed
    // than the difference of two whole exports, whose outputs go to the disk.
    const bench::Timings added{pictureFile.one - pictureMapping.one, pictureFile.all - pictureMapping.all};
    const bool ok = bench::CompareBoth("  added by reading through the file against the export from the mapping",
                                       "added", added, threads, "export", mapping, threads, {0.05, true},
                                       {0.05, true, false});
    bench::CompareBoth("  through the file against one read pass of the cache", "through the file", file, threads,
                       "read pass", pass, threads, {}, {});
    std::remove(picture.c_str());
    std::remove(before.c_str());
    return ok ? 0 : 1;
}
