// The converters' band loop: every loop row's kernel sees its source rows and makes
// its output rows, which land in the layers (reversed for bottom-up order), in bands
// or in place, on one thread or many, with progress ending at the row count.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BandLoop.h"
#include "TempDir.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"

namespace {

unsigned char SourceByte(std::int64_t row, std::int64_t x)
{
    // Cut to a byte: row 40 and x 0 give 280, stored as 24.
    return static_cast<unsigned char>(row * 7 + x * 3);
}

}  // namespace

// Each case runs RunBandLoop over UINT8 layers with its own band size, grain, thread count, row
// order and in-place setting. The kernel writes o + x plus the sum of its source samples into
// output o. With no sources it writes o + x + SourceByte of the loop row instead, so every output
// byte shows which loop row made it.
TEST(BandLoop, EveryRowIsMadeFromItsSourcesIntoItsLayerRow)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        int width, height;
        std::int64_t bandRows, grain;
        int threads;
        bool reversed, inPlace;
        int sources, outputs;
    };
    const Case cases[] = {
        {"one row", 5, 1, 1, 1, 1, false, false, 1, 1},
        {"one column, bands of 3", 1, 40, 3, 3, 4, false, false, 1, 1},
        {"pieces of several bands", 13, 101, 4, 16, 4, false, false, 2, 1},
        {"bottom-up, odd width, three outputs", 7, 33, 5, 5, 3, true, false, 1, 3},
        {"bottom-up, pieces of several bands", 7, 50, 3, 7, 4, true, false, 1, 2},
        {"in place, no sources", 9, 17, 1, 1, 4, false, true, 0, 1},
        {"in place, bottom-up", 9, 17, 1, 2, 4, true, true, 0, 2},
        {"one thread", 11, 29, 2, 6, 1, false, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CRDPLayer> ins(std::size_t(c.sources)), outs(std::size_t(c.outputs));
        std::vector<BandInput> sources;
        for (int s = 0; s < c.sources; ++s) {
            const std::string path = dir.File("in" + std::to_string(s) + ".rdp");
            void** rows = ins[std::size_t(s)].CreateLayer(path.c_str(), c.width, c.height, UINT8, 0);
            ASSERT_NE(rows, nullptr);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    static_cast<unsigned char*>(rows[y])[x] = static_cast<unsigned char>(SourceByte(y, x) + s);
            // The sources are the created layers' rows, already filled through the pointers
            // CreateLayer returned.
            sources.push_back({c.width, rows, {}});
        }
        std::vector<BandOutput> targets;
        for (int o = 0; o < c.outputs; ++o) {
            const std::string path = dir.File("out" + std::to_string(o) + ".rdp");
            void** rows = outs[std::size_t(o)].CreateLayer(path.c_str(), c.width, c.height, UINT8, 0);
            ASSERT_NE(rows, nullptr);
            targets.push_back({rows, c.width, nullptr});
        }
        const BandPlan plan{.rows = c.height,
                            .bandRows = c.bandRows,
                            .grain = c.grain,
                            .threads = c.threads,
                            .reversed = c.reversed,
                            .inPlace = c.inPlace};
        std::int64_t last = 0;
        bool ordered = true;
        RunBandLoop(
            plan, sources, targets,
            [&](std::int64_t i, const unsigned char* const* in, unsigned char* const* out) {
                for (int o = 0; o < c.outputs; ++o)
                    for (int x = 0; x < c.width; ++x) {
                        unsigned sum = unsigned(o + x);
                        for (int s = 0; s < c.sources; ++s)
                            sum += in[s][x];
                        out[o][x] = static_cast<unsigned char>(sum + (c.sources == 0 ? SourceByte(i, x) : 0));
                    }
                // Past the last output the pointer list holds a null entry; with three outputs the
                // kernel does not look there.
                if (c.outputs < 3) {
                    EXPECT_EQ(out[c.outputs], nullptr);
                }
            },
            [&](std::int64_t done) {
                // Progress must never go back, even across threads, and its last report must equal
                // the row count.
                ordered = ordered && done >= last;
                last = done;
            });
        EXPECT_TRUE(ordered);
        EXPECT_EQ(last, c.height);
        int wrong = 0;
        for (int o = 0; o < c.outputs; ++o)
            for (int y = 0; y < c.height; ++y) {
                // Bottom-up runs fill layer rows from the end: with height 33, layer row 0 holds
                // loop row 32.
                const int i = c.reversed ? c.height - 1 - y : y;
                for (int x = 0; x < c.width; ++x) {
                    unsigned want = unsigned(o + x);
                    for (int s = 0; s < c.sources; ++s)
                        want += unsigned(static_cast<unsigned char>(SourceByte(i, x) + s));
                    want += c.sources == 0 ? SourceByte(i, x) : 0;
                    // Mismatches are counted rather than asserted one by one, so a broken case
                    // reports one number, not thousands of failures.
                    wrong += static_cast<unsigned char*>(outs[std::size_t(o)].Rows()[y])[x] !=
                             static_cast<unsigned char>(want);
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}
