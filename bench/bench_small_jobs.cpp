// links: Mirvane
// Small jobs with and without the watch of their source: 500 raw exports of a 64 x 64
// FLOAT32 layer, and 500 type changes of it to UINT8, each file to committed output
// (made durable), timed with the job's write watch (plat::WriteWatch) and with watches
// off, in pairs of jobs (one with, one without, the order turned each pair, so that
// the machine's load falls on both alike), per core (pinned) and on all threads; the
// median job of each side, the mean beside. Goal: a job with its watch within 5 % of
// its time without. The limit
// printed beside: what a job's watch costs alone (a watch added and dropped on the
// process's instance), against what a job paid when it opened and closed an inotify
// instance of its own.
//
//   build-rel/bin/bench_small_jobs [folder for the files]

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/files/WriteWatch.h"
#include "platform/threads/ParallelFor.h"
#include "raw/RawExport.h"
#include "typechange/TypeChange.h"

namespace {

constexpr int kSide = 64;
constexpr int kJobs = 500;

bool MakeLayer(const std::string& path)
{
    CRDPLayer layer;
    if (!layer.CreateLayer(path.c_str(), kSide, kSide, FLOAT32, 7))
        return false;
    void** rows = layer.Rows();
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const float v = float((x * 37 + y * 11) % 1000) - 500.0f;
            std::memcpy(static_cast<unsigned char*>(rows[y]) + 4 * x, &v, 4);
        }
    layer.CloseLayer();
    return true;
}

// Seconds a job of kJobs jobs with watches on and kJobs with them off: the median job
// and the mean.
struct Pair {
    double on = 0, off = 0;
    double onMean = 0, offMean = 0;
};

Pair TimeBoth(const std::function<void()>& job)
{
    std::vector<double> on, off;
    for (int i = 0; i < kJobs; ++i) {
        for (const bool watched : {i % 2 == 0, i % 2 != 0}) {
            plat::SetWriteWatchesOn(watched);
            (watched ? on : off).push_back(bench::Seconds(job));
        }
    }
    plat::SetWriteWatchesOn(true);
    const auto median = [](std::vector<double>& t) {
        std::sort(t.begin(), t.end());
        return (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    };
    const auto mean = [](const std::vector<double>& t) {
        double sum = 0;
        for (const double v : t)
            sum += v;
        return sum / double(t.size());
    };
    return {median(on), median(off), mean(on), mean(off)};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const std::string folder = bench::OwnFolder(parent, "bench_small_jobs");
    if (folder.empty()) {
        std::fprintf(stderr, "no folder under %s\n", parent.c_str());
        return 2;
    }
    const std::string layerFile = folder + "/small.rdp", rawOut = folder + "/small.raw", typeOut = folder + "/small8.rdp";
    if (!MakeLayer(layerFile)) {
        std::fprintf(stderr, "cannot make %s\n", layerFile.c_str());
        return 2;
    }
    bool ok = true;
    std::string error;
    const auto raw = [&] { ok = RunRawExport({layerFile, rawOut, 0}, nullptr, &error) == 0 && ok; };
    const auto change = [&] {
        TypeChangeJob job;
        job.input = layerFile;
        job.output = typeOut;
        job.newType = UINT8;
        job.newMin = 0;
        job.newMax = 255;
        const std::string failure = PrepareTypeChange(job);
        ok = failure.empty() && RunTypeChange(job, nullptr, &error) == 0 && ok;
        if (!failure.empty())
            error = failure;
    };
    // The limit: a job's watch alone, and an instance of a job's own opened and closed.
    const int fd = ::open(layerFile.c_str(), O_RDONLY | O_CLOEXEC);
    const double watchAlone = bench::MedianOfBest(5, [&] {
        for (int i = 0; i < kJobs; ++i)
            plat::WriteWatch watch(fd);
    }) / kJobs;
    const double ownInstance = bench::MedianOfBest(5, [&] {
        for (int i = 0; i < kJobs; ++i) {
            const int instance = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            ::inotify_add_watch(instance, link.c_str(), IN_MODIFY);
            ::close(instance);
        }
    }) / kJobs;
    ::close(fd);
    const int threads = plat::ParallelThreads();
    struct Line {
        const char* what;
        std::function<void()> job;
    };
    const Line lines[] = {{"raw export of a 64 x 64 FLOAT32 layer", raw}, {"type change of it to UINT8", change}};
    bool met = true;
    for (const Line& l : lines) {
        const Pair all = TimeBoth(l.job);
        Pair one;
        {
            bench::OneCore pin;
            one = TimeBoth(l.job);
        }
        const auto print = [&](const char* where, const Pair& p) {
            const double ratio = p.on / p.off;
            met = met && ratio <= 1.05;
            std::printf("%s, %s: %.4g ms a job with its watch, %.4g ms without: %.3f times (goal 1.05); means %.4g and "
                        "%.4g ms [load %s]\n",
                        l.what, where, p.on * 1e3, p.off * 1e3, ratio, p.onMean * 1e3, p.offMean * 1e3,
                        bench::Load().c_str());
        };
        print("per core", one);
        const std::string allThreads = "on " + std::to_string(threads) + " threads";
        print(allThreads.c_str(), all);
        std::fflush(stdout);
    }
    std::printf("limit: a job's watch alone %.4g ms (added and dropped on the process's instance); an inotify "
                "instance of a job's own, opened, watching and closed, %.4g ms\n",
                watchAlone * 1e3, ownInstance * 1e3);
    if (!ok) {
        std::fprintf(stderr, "a job failed: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", met ? "goal met" : "goal missed");
    return met ? 0 : 1;
}
