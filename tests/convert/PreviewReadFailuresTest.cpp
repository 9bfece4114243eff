// A preview whose data file cannot be read (a disk that fails its reads, from the
// first byte or from the middle): one box naming the file and the system's reason,
// and no preview file left.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "ConverterInputs.h"
#include "FuseFolder.h"
#include "TempDir.h"
#include "ceos/CeosImportJobs.h"
#include "platform/dialogs/MessageBox.h"
#include "preview/PreviewJobs.h"
#include "raw/RawImportJobs.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::inputs;

// Four preview jobs read through a FUSE mount that fails reads with EIO; each one must show
// exactly one box and leave no preview file behind.
TEST(PreviewReadFailures, ADataFileWhoseReadsFailIsToldOnceWithItsNameAndWhy)
{
    testsupport::TempDir dir;
    const std::string served = dir.File("served");
    fs::create_directory(served);
    // The raw preview reads 16-bit samples, the SIR-C preview 4 bytes a pixel.
    const std::size_t rawBytes = std::size_t(kW) * kH * 2, sirBytes = std::size_t(kW) * kH * 4;
    MakeRaw(served + "/raw0.dat", UINT16, 1, 3);
    MakeRaw(served + "/rawmid.dat", UINT16, 1, 3);
    MakeRaw(served + "/sir0.dat", UINT8, 4, 5);
    MakeRaw(served + "/sirmid.dat", UINT8, 4, 5);
    // Two files fail from their first byte, while the two with a suffix are given half their
    // sample bytes, kW*kH for raw and 2*kW*kH for SIR-C, so those reads fail midway through the
    // data.
    testsupport::FuseFolder fuse(served, dir.File("mount"),
                                 {.eio = {"raw0.dat", "sir0.dat", "rawmid.dat:" + std::to_string(rawBytes / 2),
                                          "sirmid.dat:" + std::to_string(sirBytes / 2)}});
    // Without FUSE the mount cannot be made, so the test skips instead of failing.
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    // All cases share this preview path, so each case's final check also sees anything an earlier
    // case left there.
    const std::string preview = dir.File("#preview0.rdp");
    // Jobs are given the mounted path, not the served one, so every read goes through the failing
    // mount.
    const auto raw = [&](const std::string& name) {
        return Worker(PreviewWorker, PreviewJob{{}, preview, RawParams(fuse.Path() + "/" + name, UINT16, 1), {}, nullptr});
    };
    const auto sirC = [&](const std::string& name) {
        return Worker(SirCPreviewWorker,
                      SirCPreviewJob{PreviewJob{{}, preview, RawParams(fuse.Path() + "/" + name, UINT8, 4), {}, nullptr}, 4});
    };
    const struct {
        std::string file;
        Job run;
    } cases[] = {
        {"raw0.dat", raw("raw0.dat")},
        {"rawmid.dat", raw("rawmid.dat")},
        {"sir0.dat", sirC("sir0.dat")},
        {"sirmid.dat", sirC("sirmid.dat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = fuse.Path() + "/" + c.file;
        // A new answerer for each case, so Calls holds only this case's boxes, each answered OK.
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        c.run();
        ASSERT_EQ(boxes.Calls().size(), 1u) << "the user is told once";
        const std::string text = boxes.Calls()[0].text;
        EXPECT_NE(text.find(file), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(EIO)), std::string::npos) << text;
        // Only the low four bits of the type are compared, so icon and other flags do not matter;
        // the button set must be OK alone.
        EXPECT_EQ(boxes.Calls()[0].type & 0xF, plat::MB_OK);
        for (const std::string& made : PreviewFileSet(preview))
            EXPECT_FALSE(fs::exists(made)) << made;
    }
}

}  // namespace
