// Binary rasters written by numpy, imported here and compared sample for sample
// with numpy's and GDAL's own reading of the same bytes (raw_world.py).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "layer/DataTypes.h"
#include "rawdata/ImportParams.h"

namespace {

// The helper script is found in the source tree through SUITE_SOURCE_DIR, a compile-time
// definition, so the test works from any build directory.
const std::string kScript = std::string(SUITE_SOURCE_DIR) + "/tests/convert/raw_world.py";

std::string Python(const std::string& args)
{
    // Standard error is merged into the returned text, so a failing script shows its own error
    // messages in the assertion output.
    return testsupport::CommandOutput("/usr/bin/python3 " + kScript + " " + args + " 2>&1");
}

// A numpy type string ("u1", ">i2", "<f8", ">c8") as component type and byte order;
// numpy's complex types are pairs of floats.
bool ComponentOf(const std::string& dtype, int* type, int* order, int* pairs)
{
    *order = dtype[0] == '>' ? 2 : 1;
    // Only a leading '>' gives order 2; '<' or no prefix gives 1, and the prefix is stripped only
    // when it is '>' or '<'. Example: ">c8" gives kind "c8", order 2, type FLOAT32 and pairs 2.
    const std::string kind = dtype[0] == '>' || dtype[0] == '<' ? dtype.substr(1) : dtype;
    struct Row {
        const char* kind;
        int type;
        int pairs;
    };
    // Any kind not in this table, such as "u4", returns false, and the test then fails at its
    // ASSERT with the dtype printed.
    const Row rows[] = {{"u1", UINT8, 1},  {"i1", SINT8, 1},   {"u2", UINT16, 1},  {"i2", SINT16, 1},
                        {"i4", SINT32, 1}, {"f4", FLOAT32, 1}, {"f8", FLOAT64, 1}, {"c8", FLOAT32, 2}};
    for (const Row& r : rows)
        if (kind == r.kind) {
            *type = r.type;
            *pairs = r.pairs;
            return true;
        }
    return false;
}

}  // namespace

TEST(RawWorld, ImportedPixelsEqualNumpysAndGdalsReading)
{
    testsupport::TempDir dir;
    // Each line from "make" describes one file written into dir by eight fields. Reading stops at
    // the first line whose eight fields do not all parse.
    std::istringstream lines(Python("make " + dir.Path()));
    std::string name, dtype;
    int components = 0, header = 0, prefix = 0, reclen = 0, ppr = 0, records = 0;
    std::vector<std::string> comparisons;
    while (lines >> name >> dtype >> components >> header >> prefix >> reclen >> ppr >> records) {
        SCOPED_TRACE(name);
        int type = 0, order = 0, pairs = 0;
        ASSERT_TRUE(ComponentOf(dtype, &type, &order, &pairs)) << dtype;
        struct Window {
            int x, y, w, h;
        };
        // Each file is imported four times: the whole raster and an inset window, each with step 1
        // and step 3. Example: ppr 40 and records 30 give the window 5,7,31,18, ending 4 pixels
        // from the right and 5 records from the bottom.
        for (const Window& win : {Window{0, 0, ppr, records}, Window{5, 7, ppr - 9, records - 12}})
            for (int step : {1, 3}) {
                ImportParams p;
                p.dataFile = dir.File(name);
                p.headerSize = header;
                p.prefixSize = prefix;
                p.recordLength = reclen;
                p.records = records;
                p.pixelsPerRecord = ppr;
                p.componentType = type;
                // A complex sample counts as two float components, so a one-component "c8" file is
                // imported as 2 FLOAT32 components.
                p.components = components * pairs;
                p.componentSize = GetDataTypeSize(type);
                p.byteOrder = order;
                p.windowX = win.x;
                p.windowY = win.y;
                p.windowWidth = win.w;
                p.windowHeight = win.h;
                p.step = step;
                const std::string out =
                    dir.File(name + "." + std::to_string(win.x) + "." + std::to_string(step) + ".rdp");
                ASSERT_EQ(p.ReadToRdp(out, nullptr, nullptr), 0);
                std::ostringstream c;
                // The line gives the script the layout and window so it can read the same bytes
                // itself; pixelsPerRecord and records are not passed.
                c << name << " " << dtype << " " << components << " " << header << " " << prefix << " " << reclen
                  << " " << win.x << " " << win.y << " " << win.w << " " << win.h << " " << step << " " << out;
                comparisons.push_back(c.str());
            }
    }
    // Fewer than 40 imports means fewer than ten files were listed; the failure message then
    // prints the output of another "make" run.
    ASSERT_GE(comparisons.size(), 40u) << Python("make " + dir.Path());
    {
        std::ofstream list(dir.File("comparisons"));
        for (const std::string& c : comparisons)
            list << c << "\n";
    }
    // Result lines are matched to comparisons by position, so a missing or extra line makes the
    // comparisons from there on fail.
    std::istringstream results(Python("compare " + dir.File("comparisons")));
    std::string line;
    for (const std::string& c : comparisons) {
        std::getline(results, line);
        EXPECT_EQ(line, "same") << c;
    }
}
