// The converters whose job is a view window's (no job of the conversion road, so not
// in the failures table of ConverterFailuresTest.cpp), each run on sources that cannot
// be read from their first byte: the program goes on, the failure names a source and
// the system's reason, and nothing is written. The one box the window tells is the
// viewer's tests' (UnreadableLayerTest.cpp, SegmentSaveTest.cpp).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ConverterInputs.h"
#include "FuseFolder.h"
#include "TempDir.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/errors/Exception.h"

namespace {

namespace fs = std::filesystem;
using testsupport::inputs::Converter;
using testsupport::inputs::Files;

std::vector<Converter> Jobless()
{
    std::vector<Converter> rows;
    for (const Converter& c : testsupport::inputs::Converters())
        if (!c.execute)
            rows.push_back(c);
    return rows;
}

class JoblessConverterFailures : public ::testing::TestWithParam<Converter> {};

TEST_P(JoblessConverterFailures, ASourceUnreadableFromItsFirstByteFailsWithItsNameAndWhy)
{
    testsupport::TempDir dir;
    const std::string root = dir.File("served"), outFolder = dir.File("out");
    fs::create_directory(root);
    fs::create_directory(outFolder);
    const Files made = GetParam().make(root);
    testsupport::FuseFolder fuse(root, dir.File("mount"), {.eio = {"*"}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    Files inputs;
    for (const std::string& file : made)
        inputs.push_back(fuse.Path() + file.substr(root.size()));
    const std::string output = outFolder + "/new.out";
    // In a child: a read that ended the program would end only it.
    std::string told;
    const int status = testsupport::RunInChildTelling(
        [&](std::string& text) {
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            try {
                text = GetParam().run(inputs, output, nullptr) ? "written" : "failed";
            } catch (plat::Exception* e) {
                text = plat::TakeMessage(e);
            }
            return 0;
        },
        told, 60);
    ASSERT_TRUE(testsupport::ExitedWith(status, 0)) << "the child ended with status " << status;
    EXPECT_NE(told, "written");
    if (told != "failed") {
        bool named = false;
        for (const std::string& file : inputs)
            named = named || told.find(file) != std::string::npos;
        EXPECT_TRUE(named) << "the failure names no source: " << told;
        EXPECT_NE(told.find(std::strerror(EIO)), std::string::npos) << "the failure says no reason: " << told;
    }
    EXPECT_TRUE(fs::is_empty(outFolder)) << "a run that failed left files";
}

INSTANTIATE_TEST_SUITE_P(EveryJoblessConverter, JoblessConverterFailures, ::testing::ValuesIn(Jobless()),
                         [](const ::testing::TestParamInfo<Converter>& info) { return std::string(info.param.name); });

}  // namespace
