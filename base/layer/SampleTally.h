#pragma once
// The statistics of a new layer gathered by its writer while each row it writes is
// still in the cache, so that closing the layer need not read every row twice more
// (CRDPLayer::TakeTally). 8- and 16-bit integer samples are tallied in one pass,
// every value counted in a table of its own, where a row's sums are exact in a
// double. Every other kind takes two: AddRow finds the extremes, then ReadBack
// reads the written rows once more, through the file, for the histograms and sums.
// Either way minimum, maximum, histograms, means and deviations (of the phase too,
// for complex kinds) equal, bit for bit, what the closing passes compute from the
// same rows.

#include <cstdint>
#include <memory>
#include <vector>

#include "layer/SampleStats.h"
#include "platform/threads/ParallelFor.h"

class CMeterInfoBase;

class SampleTally final {
public:
    // Whether rows of this sample type code and width can be tallied in one pass.
    static bool Supports(int type, int width);
    // Whether they can in two (every other sample type).
    static bool SupportsTwoPasses(int type, int width);

    // For a layer of height rows written by up to slots threads at once (the slots
    // of plat::ParallelFor). Supports or SupportsTwoPasses must hold; otherwise no
    // row is taken and the tally never completes.
    SampleTally(int type, int width, int height, int slots);
    // Holds a table per slot: moved, never copied.
    SampleTally(SampleTally&&) = default;
    SampleTally& operator=(SampleTally&&) = default;
    SampleTally(const SampleTally&) = delete;
    SampleTally& operator=(const SampleTally&) = delete;
    ~SampleTally();

    // Counts row (width samples, unaligned) as written by the thread in slot. Rows
    // may come in any order and from any slot, each row once; a row counted again
    // spoils the tally. May throw std::bad_alloc (a slot's first row).
    void AddRow(int slot, std::int64_t row, const void* samples);

    // Fills to with rows [first, first + n) as written, one after another, for the
    // thread in slot (below the tally's slots).
    using RowSource = plat::FunctionRef<void(std::int64_t first, std::int64_t n, int slot, unsigned char* to)>;

    // The second pass of a tally of two passes, once every row went through
    // AddRow: reads the rows back as written (rows[y], Width() samples each,
    // through plat::ReadMapped, so that the pages of a new view are not touched)
    // on the parallel loop and counts them over the range the closing statistics
    // take: the extremes found, or where no sample counted (NaN only) the layer's
    // stored range storedMn, storedMx. With a meter, a step a row under the
    // close's text, its text and range put back after (its calls may throw).
    // Does nothing when a row is missing. May throw std::bad_alloc.
    void ReadBack(void* const* rows, double storedMn, double storedMx, CMeterInfoBase* meter = nullptr);
    // The same with the rows made again by source rather than read back; rows
    // still tell where each row lies in the view (which rows are one block, and
    // each row's offset within a cache line).
    void ReadBack(void* const* rows, double storedMn, double storedMx, CMeterInfoBase* meter, RowSource source);

    // Merges the slots' counts once all rows are in; true when every row was
    // counted exactly once (and read back, for two passes), the only state in
    // which the results below hold.
    bool Finish();

    int Type() const { return m_type; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool TwoPasses() const { return m_twoPasses; }

    // Smallest and largest sample (amplitude, for complex kinds); false when no
    // sample counted (NaN only).
    bool Extremes(double& mn, double& mx) const;
    // Whether Histogram may be asked for the range [mn, mx]: always for one pass,
    // for two only the range that ReadBack counted over.
    bool CountedOver(double mn, double mx) const;
    // The 256-bin histogram over [mn, mx] (sample::ValueBin).
    void Histogram(double mn, double mx, std::uint32_t counts[256]) const;
    // Mean and standard deviation from the rows' sums added in row order.
    void MeanStdDev(double& mean, double& stdDev) const;
    // The phase histogram of a complex kind with its mean and deviation; false
    // for real kinds.
    bool Phases(std::uint32_t counts[256], double& mean, double& stdDev) const;

private:
    struct Slot;
    // Extremes of one row of a two-pass tally, and its first zero sample.
    struct RowExtremes {
        double lo = 0.0;
        double hi = 0.0;
        double zero = 0.0;
        bool hasZero = false;
    };

    bool m_twoPasses = false;
    bool m_readBack = false;
    double m_rangeMn = 0.0;  // the range ReadBack counted over
    double m_rangeMx = 0.0;
    std::vector<RowExtremes> m_rowExtremes;
    std::vector<sample::Sums> m_phaseSums;
    std::vector<std::uint32_t> m_valueBins;  // merged histograms of ReadBack
    std::vector<std::uint32_t> m_phaseBins;
    std::int64_t m_valueCount = 0;
    std::int64_t m_phaseCount = 0;

    int m_type = 0;
    int m_width = 0;
    int m_height = 0;
    int m_values = 0;  // entries of a table: 256 or 65536
    bool m_supported = false;
    bool m_finished = false;
    bool m_complete = false;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::vector<sample::Sums> m_rowSums;
    std::vector<std::uint8_t> m_rowSeen;
    std::vector<std::uint64_t> m_counts;  // merged, by value index
};
