// A main for a fuzz target built without libFuzzer: each file of the folders named on
// the command line goes once to the target's entry, then simple mutations of them (bits
// and bytes set, ranges cut, copied or added, the end cut off) until a count or a time
// is reached. A target that cannot start, or an input it fails on, ends the program
// through the target's check or the sanitizer; the input is kept in the working folder
// as <program>.crash first.
//
//   <target> [-mutations=N] [-seconds=S] FOLDER|FILE...
//
// A file named on the command line is a seed of its own (a kept input replays so).
//
// The target's scratch files and its list of temporaries go to a folder of the run's
// own (TMPDIR and XDG_STATE_HOME point there), removed at the end. A folder may be
// empty until the target's initialisation writes its seeds; it must hold a file then.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

namespace fs = std::filesystem;

// The input running now, and where it is kept when the run dies of it.
const uint8_t* g_input = nullptr;
size_t g_inputSize = 0;
char g_crashPath[4096];

void KeepInput()
{
    static bool kept = false;
    if (kept || g_input == nullptr)
        return;
    kept = true;
    const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        for (size_t done = 0; done < g_inputSize;) {
            const ssize_t n = ::write(fd, g_input + done, g_inputSize - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
    }
    static const char kText[] = "fuzz smoke: the failing input is kept in ";
    [[maybe_unused]] ssize_t ignored = ::write(2, kText, sizeof kText - 1);
    ignored = ::write(2, g_crashPath, std::strlen(g_crashPath));
    ignored = ::write(2, "\n", 1);
}

void OnAbort(int signal)
{
    KeepInput();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The same choices on every run, so that a failure comes back.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint64_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

void Mutate(std::vector<uint8_t>& d, Random& r, size_t maxSize)
{
    static const uint32_t kWords[] = {0, 1, 0xFF, 0x7F, 0x80, 0xFFFF, 0x8000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (size_t steps = 1 + r.Below(4); steps > 0; --steps) {
        const size_t n = d.size();
        switch (r.Below(8)) {
        case 0:
            if (n)
                d[r.Below(n)] ^= uint8_t(1u << r.Below(8));
            break;
        case 1:
            if (n)
                d[r.Below(n)] = uint8_t(r.Next());
            break;
        case 2:
            if (n) {
                const uint32_t w = kWords[r.Below(std::size(kWords))];
                const size_t at = r.Below(n);
                for (size_t k = 0; k < 4 && at + k < n; ++k)
                    d[at + k] = uint8_t(w >> (8 * k));
            }
            break;
        case 3:
            if (n) {
                const size_t at = r.Below(n);
                d.erase(d.begin() + long(at), d.begin() + long(std::min(n, at + 1 + r.Below(16))));
            }
            break;
        case 4:
            if (n < maxSize) {
                const size_t at = r.Below(n + 1);
                std::vector<uint8_t> bytes(1 + r.Below(std::min<size_t>(16, maxSize - n)));
                for (uint8_t& b : bytes)
                    b = uint8_t(r.Next());
                d.insert(d.begin() + long(at), bytes.begin(), bytes.end());
            }
            break;
        case 5:
            if (n > 1) {
                const size_t from = r.Below(n), to = r.Below(n);
                const size_t len = std::min({n - from, n - to, 1 + r.Below(64)});
                std::memmove(d.data() + to, d.data() + from, len);
            }
            break;
        case 6:
            d.resize(r.Below(n + 1));
            break;
        default:
            if (n) {
                const size_t at = r.Below(n);
                const size_t len = std::min(n - at, 1 + r.Below(8));
                std::fill_n(d.begin() + long(at), len, r.Below(2) ? uint8_t(0) : uint8_t(0xFF));
            }
            break;
        }
    }
}

// Runs one input from a block of exactly its size, so that a read past its end is
// a read past the block.
void Run(const std::vector<uint8_t>& input)
{
    const std::unique_ptr<uint8_t[]> block(new uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), block.get());
    g_input = block.get();
    g_inputSize = input.size();
    LLVMFuzzerTestOneInput(block.get(), input.size());
    g_input = nullptr;
}

std::vector<uint8_t> ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    long mutations = 3000;
    double seconds = 15.0;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-mutations=", 0) == 0)
            mutations = std::atol(arg.c_str() + 11);
        else if (arg.rfind("-seconds=", 0) == 0)
            seconds = std::atof(arg.c_str() + 9);
        else
            folders.push_back(fs::absolute(arg));
    }
    if (folders.empty()) {
        std::fprintf(stderr, "usage: %s [-mutations=N] [-seconds=S] FOLDER|FILE...\n", argv[0]);
        return 2;
    }

    std::snprintf(g_crashPath, sizeof g_crashPath, "%s/%s.crash", fs::current_path().c_str(),
                  fs::path(argv[0]).filename().c_str());
    ::signal(SIGABRT, OnAbort);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(KeepInput);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_smoke_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("fuzz smoke: scratch folder");
        return 2;
    }
    const fs::path scratch = pattern;
    fs::create_directory(scratch / "state");
    ::setenv("TMPDIR", scratch.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);

    for (const fs::path& folder : folders)
        if (!fs::exists(folder))
            fs::create_directories(folder);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::vector<uint8_t>> seeds;
    size_t largest = 0;
    for (const fs::path& folder : folders) {
        std::vector<fs::path> files;
        if (fs::is_regular_file(folder))
            files.push_back(folder);
        else
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        if (files.empty()) {
            std::fprintf(stderr, "fuzz smoke: no seeds in %s\n", folder.c_str());
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            seeds.push_back(ReadWhole(file));
            largest = std::max(largest, seeds.back().size());
        }
    }

    const auto start = std::chrono::steady_clock::now();
    for (const auto& seed : seeds)
        Run(seed);
    Random random;
    long done = 0;
    std::vector<uint8_t> input;
    for (; done < mutations; ++done) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
            break;
        input = seeds[random.Below(seeds.size())];
        Mutate(input, random, largest + 64);
        Run(input);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz smoke: %zu seeds and %ld mutations in %.1f s\n", seeds.size(), done, took);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
