// Arbitrary bytes as a point file: the statistics scan, the checks of Execute, and
// the fill of grids up to 64K cells. Every accepted grid holds its points.
//
// With FUZZ_SEEDS set to a folder, the first run writes a few point files there.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ascii/AsciiText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const std::string seeds[] = {
        "0 0 1.5\n1 0 2.5\n0 1 -3\n1 1 4e2\n",
        "10\t20\t0.25\r\n12\t21\t0.5\r\n11 20 7\n",
        "# heading\n-2 -3 1\n2 3 2\n\n0 0\n5 5 5 extra\n",
        "1.0e0,2.0e0,3\n3 2 1",
    };
    if (const char* dir = std::getenv("FUZZ_SEEDS")) {
        int n = 0;
        for (const std::string& seed : seeds)
            fuzzsupport::WriteFile(std::string(dir) + "/points" + std::to_string(n++) + ".txt", seed.data(),
                                   seed.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto read = [&](std::int64_t offset, void* buf, std::int64_t bytes) -> std::int64_t {
        if (offset < 0 || std::uint64_t(offset) >= size)
            return 0;
        const std::int64_t n = std::min<std::int64_t>(bytes, std::int64_t(size) - offset);
        std::memcpy(buf, data + offset, std::size_t(n));
        return n;
    };
    AsciiStatistics stats;
    ScanAsciiStatistics(read, &stats);
    const int roles[3] = {0, 1, 2};
    AsciiImportJob job;
    if (!CheckAsciiImport(roles, stats, &job).empty())
        return 0;
    const std::int64_t width = std::int64_t(job.maxX) - job.minX + 1;
    const std::int64_t height = std::int64_t(job.maxY) - job.minY + 1;
    if (width < 1 || height < 1)
        abort();
    if (width * height > (std::int64_t(1) << 16))
        return 0;
    std::vector<float> cells(std::size_t(width * height), -1234.5f);
    std::vector<void*> rows(static_cast<std::size_t>(height));
    for (std::int64_t y = 0; y < height; ++y)
        rows[std::size_t(y)] = cells.data() + y * width;
    // The grid of the statistics holds every point of the same lines.
    if (!FillAsciiGrid(read, job, rows.data(), int(width), int(height), nullptr))
        abort();
    return 0;
}
