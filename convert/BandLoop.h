#pragma once
// The one band loop of the converters that make new layers (raw and CEOS imports,
// SIR-C, bitmap import, complex join and divide, type change). The rows go to the
// threads in pieces; a thread reads a band of its sources' rows into a buffer it
// keeps (ThreadBuffer 3), makes the outputs' rows of the band with a row kernel in
// a second kept buffer (ThreadBuffer 2), counts their statistics while they are in
// the cache and writes them into the new layers through their files: the first
// touch of a fresh mapping's page, or of fresh memory, is not paid (several
// microseconds under some virtual machines). Progress and a cancel stay on the
// calling thread (plat::ParallelFor).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "files/MemoryMap.h"
#include "jobs/MeterInfoBase.h"
#include "layer/SampleTally.h"
#include "platform/files/MappedFile.h"
#include "platform/files/ReplacingFile.h"
#include "platform/threads/ParallelFor.h"

// Rows of every source and output of a band stay in the cache together.
inline constexpr std::int64_t kConverterBandBytes = std::int64_t(256) << 10;

// A source of the loop: rows of a layer, read through its file, or rows another
// way (read fills rows [first, first + n) at to, rowBytes each; any thread).
struct BandInput {
    std::int64_t rowBytes = 0;
    void* const* rows = nullptr;
    std::function<void(std::int64_t first, std::int64_t n, unsigned char* to)> read;
};

// An output of the loop: the new layer's rows, the tally of its statistics (or
// none) and the job's output the layer is in (or none): its finished leading rows
// start on their way to the disk while the loop runs.
struct BandOutput {
    void* const* rows = nullptr;
    std::int64_t rowBytes = 0;
    SampleTally* tally = nullptr;
    plat::ReplacingFile* file = nullptr;
};

struct BandPlan {
    std::int64_t rows = 0;      // rows of the loop
    std::int64_t bandRows = 1;  // rows of a band in the buffers
    std::int64_t grain = 1;     // rows a thread takes at a time: one band or more
    int threads = 1;
    // Output row of loop row i: rows - 1 - i (a bottom-up bitmap); a band's output
    // rows are still one block.
    bool reversed = false;
    // Rows too long for a cache: the kernel makes each in the layer's own rows (their
    // pages mapped in one call first), without sources or bands.
    bool inPlace = false;
};

// The progress of a loop on a meter (or none): the count of finished leading rows.
inline auto MeterProgress(CMeterInfoBase* meter)
{
    return [meter](std::int64_t done) {
        if (meter)
            meter->SetPos(double(done));
    };
}

namespace bandloop {

constexpr std::int64_t kLine = 64;
// The outputs' band starts this far into its buffer, so that it does not sit at the
// same offsets in its pages as the sources' band.
constexpr std::int64_t kSkew = 17 * kLine;

inline std::int64_t LineUp(std::int64_t bytes)
{
    return (bytes + kLine - 1) / kLine * kLine;
}

// Copies n rows of rowBytes from a buffer into layer rows from first on, through
// the layer's file: one call where the rows are one block, as a layer's are.
inline void WriteRows(void* const* rows, std::int64_t first, std::int64_t n, std::int64_t rowBytes,
                      const unsigned char* from)
{
    auto* to = static_cast<unsigned char*>(rows[first]);
    if (static_cast<unsigned char*>(rows[first + n - 1]) == to + (n - 1) * rowBytes)
        plat::WriteMapped(to, from, n * rowBytes);
    else
        for (std::int64_t k = 0; k < n; ++k)
            plat::WriteMapped(rows[first + k], from + k * rowBytes, rowBytes);
}

}  // namespace bandloop

// Runs kernel(i, in, out) for every loop row i: in[s] is the row of source s, out[o]
// that of output o (the layer's own rows in place; null past the outputs), to be
// made by the kernel; then counts each output row and writes the band.
// progress(done) runs on the caller with the count of leading loop rows finished,
// after the outputs' files were told of them.
template <class Kernel, class Progress>
void RunBandLoop(const BandPlan& plan, const std::vector<BandInput>& ins, const std::vector<BandOutput>& outs,
                 Kernel kernel, Progress progress)
{
    const std::size_t sources = ins.size(), targets = outs.size();
    std::vector<std::int64_t> inAt(sources), outAt(targets);
    std::int64_t inBytes = 0, outBytes = bandloop::kSkew;
    for (std::size_t s = 0; s < sources; ++s) {
        inAt[s] = inBytes;
        inBytes += bandloop::LineUp(plan.bandRows * ins[s].rowBytes);
    }
    for (std::size_t o = 0; o < targets; ++o) {
        outAt[o] = outBytes;
        outBytes += bandloop::LineUp(plan.bandRows * outs[o].rowBytes);
    }
    const std::int64_t last = plan.rows - 1;
    plat::ParallelFor(
        plan.rows, plan.grain, plan.threads,
        [&](std::int64_t begin, std::int64_t end, int slot) {
            // Rows of the sources and outputs; entries past them (three at least) are null.
            std::vector<const unsigned char*> in(std::max<std::size_t>(sources, 3));
            std::vector<unsigned char*> out(std::max<std::size_t>(targets, 3));
            if (plan.inPlace) {
                for (std::size_t o = 0; o < targets; ++o) {
                    const std::int64_t first = plan.reversed ? last - (end - 1) : begin;
                    plat::PrefaultForWrite(outs[o].rows[first], (end - begin) * outs[o].rowBytes);
                }
                for (std::int64_t i = begin; i < end; ++i) {
                    const std::int64_t y = plan.reversed ? last - i : i;
                    for (std::size_t o = 0; o < targets; ++o)
                        out[o] = static_cast<unsigned char*>(outs[o].rows[y]);
                    kernel(i, in.data(), out.data());
                    for (std::size_t o = 0; o < targets; ++o)
                        if (outs[o].tally)
                            outs[o].tally->AddRow(slot, y, out[o]);
                }
                return;
            }
            // The thread's kept buffers.
            unsigned char* const source = inBytes > 0 ? ThreadBuffer(3, inBytes) : nullptr;
            unsigned char* const target = ThreadBuffer(2, outBytes);
            for (std::int64_t b = begin; b < end; b += plan.bandRows) {
                const std::int64_t n = std::min(end - b, plan.bandRows);
                for (std::size_t s = 0; s < sources; ++s) {
                    if (ins[s].read)
                        ins[s].read(b, n, source + inAt[s]);
                    else
                        plat::ReadMapped(source + inAt[s], ins[s].rows[b], n * ins[s].rowBytes);
                }
                // Output rows [first, first + n) of the band, one block.
                const std::int64_t first = plan.reversed ? last - (b + n - 1) : b;
                for (std::int64_t i = b; i < b + n; ++i) {
                    const std::int64_t y = plan.reversed ? last - i : i;
                    for (std::size_t s = 0; s < sources; ++s)
                        in[s] = source + inAt[s] + (i - b) * ins[s].rowBytes;
                    for (std::size_t o = 0; o < targets; ++o)
                        out[o] = target + outAt[o] + (y - first) * outs[o].rowBytes;
                    kernel(i, in.data(), out.data());
                    for (std::size_t o = 0; o < targets; ++o)
                        if (outs[o].tally)
                            outs[o].tally->AddRow(slot, y, out[o]);
                }
                for (std::size_t o = 0; o < targets; ++o)
                    bandloop::WriteRows(outs[o].rows, first, n, outs[o].rowBytes, target + outAt[o]);
            }
        },
        [&](std::int64_t done) {
            // Bottom-up rows finish from the files' ends: nothing leads.
            if (!plan.reversed)
                for (const BandOutput& o : outs)
                    if (o.file)
                        o.file->WriteBehind(done * o.rowBytes);
            progress(done);
        });
}
