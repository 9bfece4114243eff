// links: Varnok
// A two-file save: two new files written beside their targets and renamed over
// them together (ReplacingFile::CommitAll, all or nothing through a journal),
// against the same two files saved one after the other, each alone (Commit: no
// journal, no check of the files' ends), the real limit of the save. Both sides
// flush the files to disk. Per core (pinned, one thread a side) and on all cores
// (a saver a thread, each on targets of its own), medians of three.
//
// On an exFAT stick through exfat-fuse (a loop image: root, exfatprogs and exfat-fuse),
// whose files' times are whole seconds, the same two-file save as it is and as it was
// when the writer waited past the new files' second before its journal (that wait
// done by the benchmark before the commit, as the writer did it), a save at a time,
// rounds in turned order: the save as it is against the one before, without its wait.
//
// Where valgrind is installed, the instructions each side runs in user space are
// counted too (callgrind, a save at a time, the same on any machine however busy),
// and, on the same bytes as the save reads back, the check of the new files' ends
// a word at a time (EndsHash) against the byte-wise one (TextHash) it replaced.
//
//   build-rel/bin/bench_two_file_save [folder for the test files]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <time.h>

#include "BenchCompare.h"
#include "LoopDisk.h"
#include "platform/files/JournalHash.h"
#include "platform/files/ReplacingFile.h"
#include "platform/threads/ParallelFor.h"

namespace {

// A layer and its header, as a save that keeps a file and its description writes.
constexpr std::int64_t kSizes[2] = {int64_t(1) << 20, int64_t(16) << 10};
constexpr int kSavesPerRun = 20;
constexpr int kCountedSaves = 50;

std::vector<unsigned char> Contents(std::int64_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
}

struct Saver {
    std::string targets[2];
    std::vector<unsigned char> bytes[2];

    explicit Saver(const std::string& folder)
    {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 2; ++i) {
            targets[i] = folder + (i == 0 ? "/layer.rdp" : "/layer.hdr");
            bytes[i] = Contents(kSizes[i], unsigned(17 + i));
            std::ofstream(targets[i], std::ios::binary).write(reinterpret_cast<const char*>(bytes[i].data()),
                                                                std::streamsize(kSizes[i]));
        }
    }

    // Both files at once, all or nothing.
    void Together()
    {
        plat::ReplacingFile a(targets[0]), b(targets[1]);
        a.Out().Write(bytes[0].data(), unsigned(kSizes[0]));
        b.Out().Write(bytes[1].data(), unsigned(kSizes[1]));
        plat::ReplacingFile::CommitAll({&a, &b});
    }

    // Both files at once, after the wait the writer made before its journal until it
    // no longer does: past the second of the new files' time where it is whole
    // seconds (a time far ahead, another clock's, not waited for). waited receives
    // that wait's seconds.
    void TogetherAfterTheWait(double& waited)
    {
        plat::ReplacingFile a(targets[0]), b(targets[1]);
        a.Out().Write(bytes[0].data(), unsigned(kSizes[0]));
        b.Out().Write(bytes[1].data(), unsigned(kSizes[1]));
        const auto ns = [] {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
        };
        const std::uint64_t began = ns();
        std::uint64_t until = 0;
        for (const plat::ReplacingFile* f : {&a, &b}) {
            struct stat st {};
            if (::stat(f->TempPath().c_str(), &st) != 0 || st.st_mtim.tv_nsec != 0)
                continue;
            const std::uint64_t mtime = std::uint64_t(st.st_mtim.tv_sec) * 1000000000u;
            until = std::max(until, mtime + (mtime % 2000000000u == 0 ? 2000000000u : 1000000000u));
        }
        constexpr std::uint64_t kMargin = 20000000;
        for (std::uint64_t now = ns(); until != 0 && now < until + kMargin && until <= now + 3000000000u; now = ns()) {
            const std::uint64_t left = until + kMargin - now;
            const timespec pause{time_t(left / 1000000000u), long(left % 1000000000u)};
            ::nanosleep(&pause, nullptr);
        }
        waited += double(ns() - began) / 1e9;
        plat::ReplacingFile::CommitAll({&a, &b});
    }

    // The same files, each replaced alone.
    void OneByOne()
    {
        for (int i = 0; i < 2; ++i) {
            plat::ReplacingFile f(targets[i]);
            f.Out().Write(bytes[i].data(), unsigned(kSizes[i]));
            f.Commit();
        }
    }
};

// What the save reads back of its new files: each one's first and last 4 KiB.
std::string Ends(const Saver& s)
{
    std::string ends;
    for (const auto& b : s.bytes) {
        ends.append(reinterpret_cast<const char*>(b.data()), 4096);
        ends.append(reinterpret_cast<const char*>(b.data() + b.size() - 4096), 4096);
    }
    return ends;
}

volatile std::uint64_t g_sink = 0;

// The only code callgrind counts in a child (--toggle-collect): n of one kind of work.
__attribute__((noinline)) void CountedWork(const std::string& kind, Saver& s, int n)
{
    if (kind == "together") {
        for (int i = 0; i < n; ++i)
            s.Together();
    } else if (kind == "alone") {
        for (int i = 0; i < n; ++i)
            s.OneByOne();
    } else {
        const std::string ends = Ends(s);
        for (int i = 0; i < n; ++i)
            g_sink = kind == "words" ? plat::EndsHash(ends) : plat::TextHash(ends);
    }
}

int Child(const std::string& kind, const std::string& folder)
{
    Saver s(folder);
    // A first save of each kind untimed: the state folder and its journal folder
    // are made, the targets' folder is read once.
    s.Together();
    s.OneByOne();
    CountedWork(kind, s, kCountedSaves);
    return 0;
}

// Instructions a unit of kind in user space, counted by callgrind; 0 where it
// cannot count.
double Instructions(const char* self, const std::string& kind, const std::string& folder)
{
    const std::string out = folder + "/callgrind." + kind;
    const std::string cmd = "valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*CountedWork*' "
                            "--callgrind-out-file=" + bench::Quote(out) + " " + bench::Quote(self) + " --count " +
                            kind + " " + bench::Quote(folder + "/count." + kind) + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return 0;
    std::ifstream in(out);
    std::string line;
    double total = 0;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    std::filesystem::remove(out);
    return total / kCountedSaves;
}

// The two-file save on an exFAT stick through exfat-fuse, mounted over folder: as it
// is, and as it was with the wait before its journal, kRounds rounds of kStickSaves
// saves of each in turned order; each figure the median of the rounds' times a save.
void StickSaves(const std::string& folder)
{
    constexpr int kRounds = 3, kStickSaves = 10;
    std::filesystem::create_directories(folder);
    const std::optional<std::string> told = testsupport::OnLoopDisk(
        folder,
        [&](testsupport::LoopDisk&) {
            Saver s(folder);
            double waited = 0;
            s.Together();
            s.TogetherAfterTheWait(waited);
            std::vector<double> now, then, waits;
            for (int round = 0; round < kRounds; ++round) {
                const auto timeNow = [&] {
                    now.push_back(bench::Seconds([&] {
                                      for (int i = 0; i < kStickSaves; ++i)
                                          s.Together();
                                  }) /
                                  kStickSaves);
                };
                const auto timeThen = [&] {
                    waited = 0;
                    then.push_back(bench::Seconds([&] {
                                       for (int i = 0; i < kStickSaves; ++i)
                                           s.TogetherAfterTheWait(waited);
                                   }) /
                                   kStickSaves);
                    waits.push_back(waited / kStickSaves);
                };
                if (round % 2 == 0) {
                    timeNow();
                    timeThen();
                } else {
                    timeThen();
                    timeNow();
                }
            }
            const double n = bench::MedianOf(now), t = bench::MedianOf(then), w = bench::MedianOf(waits);
            std::vector<double> bare;
            for (size_t i = 0; i < then.size(); ++i)
                bare.push_back(then[i] - waits[i]);
            const double b = bench::MedianOf(bare);
            char text[1024];
            std::snprintf(text, sizeof text,
                          "on an exFAT stick through exfat-fuse (a loop image), one saver, %d rounds of %d saves "
                          "each in turned order, medians a save:\n"
                          "  as it is %.1f ms; with the wait before the journal %.1f ms, of which the wait %.1f ms;\n"
                          "  as it is / the save before the wait (%.1f ms) = %.2f (goal: at most 1.25)\n",
                          kRounds, kStickSaves, n * 1e3, t * 1e3, w * 1e3, b * 1e3, b > 0 ? n / b : 0.0);
            return std::string(text);
        },
        600, "", testsupport::DiskKind::Exfat);
    if (told)
        std::printf("%s", told->c_str());
    else
        std::printf("  exFAT: no stick can be mounted here (root, loop devices, exfatprogs and exfat-fuse)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--count")
        return Child(argv[2], argv[3]);
    const std::string folder = bench::OwnFolder(bench::Folder(argc, argv), "bench_two_file_save");
    if (folder.empty()) {
        std::perror("bench_two_file_save: no folder of its own");
        return 1;
    }
    // The journals go to a state folder of the benchmark's own.
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    const int threads = plat::ParallelThreads();
    std::vector<Saver> savers;
    for (int t = 0; t < threads; ++t)
        savers.emplace_back(folder + "/saver" + std::to_string(t));

    // kSavesPerRun saves by each of the first n savers, one a thread.
    const auto saves = [&](void (Saver::*save)(), int n) {
        plat::ParallelFor(n, 1, n, [&](int64_t b, int64_t e, int) {
            for (int64_t t = b; t < e; ++t)
                for (int i = 0; i < kSavesPerRun; ++i)
                    (savers[size_t(t)].*save)();
        });
    };
    // Per core, one saver; on all cores, one a thread: the figure is a save's time.
    const auto perSave = [&](void (Saver::*save)()) {
        (savers[0].*save)();
        bench::Timings t;
        t.all = bench::Median(3, [&] { saves(save, threads); }) / kSavesPerRun;
        bench::OneCore pin;
        t.one = bench::Median(3, [&] { saves(save, 1); }) / kSavesPerRun;
        return t;
    };
    const bench::Timings together = perSave(&Saver::Together);
    const bench::Timings alone = perSave(&Saver::OneByOne);
    std::printf("two files, %lld and %lld bytes, flushed; times a save (all cores: %d savers at once)\n",
                static_cast<long long>(kSizes[0]), static_cast<long long>(kSizes[1]), threads);
    bench::CompareBoth("  saved together to saved one by one", "together", together, threads, "one by one", alone,
                       threads, {}, {});

    StickSaves(folder + "/stick");

    if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
        std::printf("  instructions: valgrind is not installed\n");
    } else {
        const double t = Instructions(argv[0], "together", folder);
        const double a = Instructions(argv[0], "alone", folder);
        const double w = Instructions(argv[0], "words", folder);
        const double b = Instructions(argv[0], "bytes", folder);
        std::printf("  instructions a save (callgrind, user space): together %.0f, one by one %.0f, "
                    "together / one by one = %.2f\n",
                    t, a, a > 0 ? t / a : 0.0);
        std::printf("  instructions of the check of the new files' ends (%d bytes): a word at a time %.0f, "
                    "a byte at a time %.0f; byte-wise / word-wise = %.2f; the byte-wise check would add %.0f "
                    "(%.1f %% of the save)\n",
                    4 * 4096, w, b, w > 0 ? b / w : 0.0, b - w, t > 0 ? 100.0 * (b - w) / t : 0.0);
    }
    return 0;
}
