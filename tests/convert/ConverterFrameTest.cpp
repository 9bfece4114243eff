// The converter frame on its own: small converters that stop at each stage, by a
// step's answer, by an exception or by a cancel, and outputs that name an input.
// After each, the folder holds what it held before, byte for byte, nothing beside
// it, and the text is the one the stage gives.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Converter.h"
#include "FakeMeter.h"
#include "TempDir.h"
#include "layer/DataTypes.h"
#include "layer/RDPExcept.h"
#include "layer/RDPLayer.h"
#include "platform/errors/Exception.h"

namespace {

using Snapshot = std::map<std::string, std::string>;

// Every file of folder (hidden ones too) with its bytes.
Snapshot Take(const std::string& folder)
{
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(folder).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The steps a fault can strike.
enum class Step { Nowhere, Prepare, Layers, Write, Finish };

enum class Fault {
    Fails,          // the step answers false with a text
    FailsSilently,  // false, saying nothing
    Cancel,         // a confirmed Abort
    FileFault,      // a file that fails to read, naming itself
    OutOfMemory,
    Foreign,        // an exception of nobody's library
};

constexpr const char* kSaid = "the step said no";

[[noreturn]] void Throw(Fault fault, const std::string& file)
{
    switch (fault) {
    case Fault::Cancel: AfxThrowRDPExcept(RDP_CANCEL);
    case Fault::FileFault: throw new plat::FileException(plat::FileException::endOfFile, 0, file);
    case Fault::OutOfMemory: throw std::bad_alloc();
    default: throw std::runtime_error("foreign");
    }
}

// A folder with an input, an output that exists and one that does not yet.
struct Place {
    testsupport::TempDir dir;
    std::string input = dir.File("in.dat");
    std::string old = dir.File("old.rdp");
    std::string fresh = dir.File("new.rdp");
    Place()
    {
        WriteAll(input, "the source");
        WriteAll(old, "the old output");
    }
};

// Two small layers, one in each output; step at fault strikes with fault, the
// others succeed. Each step answers through failure, as the frame asks.
Converter Small(const Place& place, Step at, Fault fault)
{
    Converter c;
    c.inputs = {{place.input}};
    c.outputs = {place.old, place.fresh};
    const auto strike = [at, fault, file = place.input](Step step, std::string& failure) {
        if (step != at)
            return true;
        if (fault == Fault::Fails || fault == Fault::FailsSilently) {
            failure = fault == Fault::Fails ? kSaid : "";
            return false;
        }
        Throw(fault, file);
    };
    c.prepare = [strike](ConversionJob&, std::string& failure) { return strike(Step::Prepare, failure); };
    c.layers = [strike] {
        std::string failure;
        std::vector<ConverterLayer> layers{{4, 3, UINT8, "no first layer"}, {4, 3, UINT8, "no second layer"}};
        // A layer no file can be made for is how this step fails.
        if (!strike(Step::Layers, failure))
            layers[1].width = 0;
        return layers;
    };
    c.write = [strike](ConversionJob& files, std::string& failure) {
        for (int i = 0; i < files.Outputs(); ++i)
            for (int y = 0; y < 3; ++y)
                std::memset(files.Layer(i).Rows()[y], 10 * i + y, 4);
        return strike(Step::Write, failure);
    };
    c.finish = [strike](ConversionJob&, std::string& failure) { return strike(Step::Finish, failure); };
    return c;
}

struct StageCase {
    const char* name;
    Step step;
    Fault fault;
    ConverterStage stage;
    // The text, where the input's path is "<in>".
    std::string text;
};

std::string Named(std::string text, const std::string& input)
{
    if (const auto at = text.find("<in>"); at != std::string::npos)
        text.replace(at, 4, input);
    return text;
}

const StageCase kStageCases[] = {
    {"PrepareFails", Step::Prepare, Fault::Fails, ConverterStage::Prepare, kSaid},
    {"PrepareFailsSilently", Step::Prepare, Fault::FailsSilently, ConverterStage::Prepare, ""},
    {"PrepareIsCancelled", Step::Prepare, Fault::Cancel, ConverterStage::Thrown, ""},
    {"PrepareReadFails", Step::Prepare, Fault::FileFault, ConverterStage::Thrown, "<in>"},
    {"PrepareRunsOutOfMemory", Step::Prepare, Fault::OutOfMemory, ConverterStage::Thrown, "out of memory"},
    {"PrepareThrowsForeign", Step::Prepare, Fault::Foreign, ConverterStage::Thrown, "Unknown Error"},
    // The second layer fails after the first was made: both outputs go.
    {"LayerCannotBeMade", Step::Layers, Fault::Fails, ConverterStage::Layer, "no second layer"},
    {"LayersAreCancelled", Step::Layers, Fault::Cancel, ConverterStage::Thrown, ""},
    {"LayersReadFails", Step::Layers, Fault::FileFault, ConverterStage::Thrown, "<in>"},
    {"LayersRunOutOfMemory", Step::Layers, Fault::OutOfMemory, ConverterStage::Thrown, "out of memory"},
    {"WriteFails", Step::Write, Fault::Fails, ConverterStage::Write, kSaid},
    {"WriteFailsSilently", Step::Write, Fault::FailsSilently, ConverterStage::Write, ""},
    {"WriteIsCancelled", Step::Write, Fault::Cancel, ConverterStage::Thrown, ""},
    {"WriteReadFails", Step::Write, Fault::FileFault, ConverterStage::Thrown, "<in>"},
    {"WriteRunsOutOfMemory", Step::Write, Fault::OutOfMemory, ConverterStage::Thrown, "out of memory"},
    {"WriteThrowsForeign", Step::Write, Fault::Foreign, ConverterStage::Thrown, "Unknown Error"},
    // After the layers are closed: still nothing is replaced.
    {"FinishFails", Step::Finish, Fault::Fails, ConverterStage::Finish, kSaid},
    {"FinishIsCancelled", Step::Finish, Fault::Cancel, ConverterStage::Thrown, ""},
    {"FinishReadFails", Step::Finish, Fault::FileFault, ConverterStage::Thrown, "<in>"},
    {"FinishThrowsForeign", Step::Finish, Fault::Foreign, ConverterStage::Thrown, "Unknown Error"},
};

class ConverterStages : public ::testing::TestWithParam<StageCase> {};

TEST_P(ConverterStages, AStopLeavesTheFolderAsItWasAndTellsTheStagesText)
{
    const StageCase& c = GetParam();
    Place place;
    const Snapshot before = Take(place.dir.Path());
    std::string error = "stale";
    ConverterStage stage = ConverterStage::Done;
    EXPECT_EQ(RunConverter(Small(place, c.step, c.fault), nullptr, &error, &stage), -1);
    EXPECT_EQ(stage, c.stage);
    if (c.fault == Fault::FileFault)
        EXPECT_NE(error.find(place.input), std::string::npos) << error;
    else
        EXPECT_EQ(error, Named(c.text, place.input));
    EXPECT_EQ(Take(place.dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(EveryStage, ConverterStages, ::testing::ValuesIn(kStageCases),
                         [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

TEST(ConverterFrame, AConverterThatSucceedsReplacesEveryOutputAndLeavesNothingBeside)
{
    Place place;
    Snapshot expected = Take(place.dir.Path());
    std::string error = "stale";
    ConverterStage stage = ConverterStage::Thrown;
    ASSERT_EQ(RunConverter(Small(place, Step::Nowhere, Fault::Cancel), nullptr, &error, &stage), 0);
    EXPECT_EQ(stage, ConverterStage::Done);
    EXPECT_EQ(error, "");
    const Snapshot after = Take(place.dir.Path());
    expected.erase("old.rdp");
    for (const char* name : {"old.rdp", "new.rdp"}) {
        ASSERT_EQ(after.count(name), 1u) << name;
        expected[name] = after.at(name);
    }
    EXPECT_EQ(after, expected);
    for (int i = 0; i < 2; ++i) {
        CRDPLayer layer;
        ASSERT_NE(layer.OpenLayer((i == 0 ? place.old : place.fresh).c_str(), 0), nullptr);
        EXPECT_EQ(layer.Width(), 4);
        EXPECT_EQ(layer.Height(), 3);
        EXPECT_EQ(static_cast<unsigned char*>(layer.Rows()[2])[3], 10 * i + 2);
    }
}

// Throws fault from the write step with the converter's thrown hook given.
struct HookCase {
    const char* name;
    Fault fault;
    std::string (*hook)(const ConversionFailure& failure);
    std::string text;
};

const HookCase kHookCases[] = {
    {"WordsAFailure", Fault::OutOfMemory,
     [](const ConversionFailure& f) { return "Could not convert: " + f.reason; }, "Could not convert: out of memory"},
    {"CannotMakeACancelSpeak", Fault::Cancel, [](const ConversionFailure&) { return std::string("spoken"); }, ""},
    {"SayingNothingLeavesTheFailuresOwnWords", Fault::Foreign,
     [](const ConversionFailure&) { return std::string(); }, "Unknown Error"},
    {"ThrowingItselfLeavesTheFailuresOwnWords", Fault::OutOfMemory,
     [](const ConversionFailure&) -> std::string { throw std::runtime_error("hook"); }, "out of memory"},
};

TEST(ConverterFrame, TheThrownHookWordsAnExceptionButCannotSilenceIt)
{
    for (const HookCase& h : kHookCases) {
        SCOPED_TRACE(h.name);
        Place place;
        const Snapshot before = Take(place.dir.Path());
        Converter c = Small(place, Step::Write, h.fault);
        c.thrown = h.hook;
        std::string error;
        ConverterStage stage = ConverterStage::Done;
        EXPECT_EQ(RunConverter(c, nullptr, &error, &stage), -1);
        EXPECT_EQ(stage, ConverterStage::Thrown);
        EXPECT_EQ(error, h.text);
        EXPECT_EQ(Take(place.dir.Path()), before);
    }
}

// The words of a hook that takes the exception being handled again, where a form
// that does so exists: by the time a hook runs, the frame has freed it.
template <class Head>
concept TakesTheExceptionAgain = requires(const Head& head) { ConversionFailureText(head); };

template <class Head>
std::string TakenAgain(const Head& head)
{
    if constexpr (TakesTheExceptionAgain<Head>)
        return ConversionFailureText(head);
    else
        return {};
}

TEST(ConverterFrame, AThrownHookCannotTakeTheFreedExceptionAgain)
{
    EXPECT_FALSE(TakesTheExceptionAgain<std::string>);
    EXPECT_FALSE(TakesTheExceptionAgain<const char*>);
    Place place;
    const Snapshot before = Take(place.dir.Path());
    Converter c = Small(place, Step::Write, Fault::FileFault);
    c.thrown = [](const ConversionFailure&) { return TakenAgain(std::string("Could not convert")); };
    std::string error;
    ConverterStage stage = ConverterStage::Done;
    EXPECT_EQ(RunConverter(c, nullptr, &error, &stage), -1);
    EXPECT_EQ(stage, ConverterStage::Thrown);
    EXPECT_NE(error.find(place.input), std::string::npos) << error;
    EXPECT_EQ(Take(place.dir.Path()), before);
}

TEST(ConverterFrame, ALayerNoFileCanHoldIsToldWithWhyAndTheLayerFailedHookGetsIt)
{
    const std::string why = "A raster layer file cannot hold a layer wider or higher than 2147483647 samples.";
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked);
        Place place;
        const Snapshot before = Take(place.dir.Path());
        Converter c = Small(place, Step::Nowhere, Fault::Fails);
        c.layers = [] {
            return std::vector<ConverterLayer>{{4, 3, UINT8, "no first layer"},
                                               {4, 1LL + INT_MAX, UINT8, "no second layer"}};
        };
        bool stillThere = false;
        if (hooked)
            c.layerFailed = [&](const ConversionJob& files, int layer, const std::string& reason) {
                // Taken while the output is still there.
                stillThere = files.IsOpen() && files.Outputs() == 2;
                return files.OutputPath(layer) + ": " + reason;
            };
        std::string error;
        ConverterStage stage = ConverterStage::Done;
        EXPECT_EQ(RunConverter(c, nullptr, &error, &stage), -1);
        EXPECT_EQ(stage, ConverterStage::Layer);
        EXPECT_EQ(error, hooked ? place.fresh + ": " + why : "no second layer\n" + why);
        EXPECT_EQ(stillThere, hooked);
        EXPECT_EQ(Take(place.dir.Path()), before);
    }
}

// A cancel at every report of a job, from its first to its last: the folder as it
// was and nothing said, until the job runs out of reports and completes.
TEST(ConverterFrame, ACancelAtAnyReportLeavesTheFolderAsItWasAndSaysNothing)
{
    bool completed = false;
    for (int report = 1; !completed && report < 1000; ++report) {
        SCOPED_TRACE(report);
        Place place;
        const Snapshot before = Take(place.dir.Path());
        testsupport::FakeMeter meter;
        meter.failAt = report;
        Converter c = Small(place, Step::Nowhere, Fault::Fails);
        c.write = [&](ConversionJob& files, std::string&) {
            for (int y = 0; y < 3; ++y) {
                std::memset(files.Layer(1).Rows()[y], y, 4);
                meter.SetPos(y);
            }
            return true;
        };
        std::string error = "stale";
        ConverterStage stage = ConverterStage::Done;
        const int result = RunConverter(c, &meter, &error, &stage);
        completed = result == 0;
        EXPECT_EQ(error, "");
        if (!completed) {
            EXPECT_EQ(stage, ConverterStage::Thrown);
            EXPECT_EQ(Take(place.dir.Path()), before);
        }
    }
    EXPECT_TRUE(completed);
}

// Outputs that name an input, or one another, by any name: refused before anything
// is written, with the file named, whatever the converter's open hook says.
TEST(ConverterFrame, AnOutputThatNamesAnInputIsRefusedByAnyName)
{
    Place place;
    const std::string link = place.dir.File("link.dat"), hard = place.dir.File("hard.dat");
    ASSERT_EQ(::symlink(place.input.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(place.input.c_str(), hard.c_str()), 0);
    const Snapshot before = Take(place.dir.Path());
    const std::string asInput = "The output file is an input of this conversion:\n";
    const std::string twice = "Two outputs of this conversion name one file:\n";
    struct Naming {
        std::vector<std::string> outputs;
        bool openedInput;
        std::string text;
    };
    const Naming namings[] = {
        {{place.old, place.input}, true, asInput + place.input},
        {{place.dir.Path() + "/./in.dat"}, true, asInput + place.dir.Path() + "/./in.dat"},
        {{link}, true, asInput + link},
        {{hard}, true, asInput + hard},
        // A layer bound before the job, only compared.
        {{hard}, false, asInput + hard},
        {{place.fresh, place.dir.Path() + "/../" + std::filesystem::path(place.dir.Path()).filename().string() +
                           "/new.rdp"},
         true, twice},
    };
    for (const Naming& n : namings) {
        SCOPED_TRACE(n.outputs.back());
        Converter c = Small(place, Step::Nowhere, Fault::Fails);
        c.inputs = {{place.input, n.openedInput}};
        c.outputs = n.outputs;
        c.layers = nullptr;
        c.write = nullptr;
        c.openFailed = [](const ConversionJob&) { return std::string("not this"); };
        std::string error;
        ConverterStage stage = ConverterStage::Done;
        EXPECT_EQ(RunConverter(c, nullptr, &error, &stage), -1);
        EXPECT_EQ(stage, ConverterStage::Refused);
        EXPECT_EQ(error.rfind(n.text, 0), 0u) << error;
        EXPECT_EQ(Take(place.dir.Path()), before);
    }
}

// An input that cannot be opened, an output whose temporary cannot be made, and a
// commit that cannot rename: each told by its hook, or without one by the job's
// error, which names the file.
TEST(ConverterFrame, OpenAndCommitFailuresAreToldByTheirHooksOrTheJobsError)
{
    enum class Where { Input, Output, Commit };
    for (const Where where : {Where::Input, Where::Output, Where::Commit})
        for (const bool hooked : {false, true}) {
            SCOPED_TRACE(int(where) * 2 + hooked);
            Place place;
            const Snapshot before = Take(place.dir.Path());
            Converter c = Small(place, Step::Nowhere, Fault::Fails);
            std::string named;
            if (where == Where::Input) {
                named = c.inputs[0].path = place.dir.File("missing.dat");
            } else if (where == Where::Output) {
                named = c.outputs[1] = place.dir.File("no/such/folder.rdp");
            } else {
                // The new output's name is taken by a folder that is not empty:
                // nothing can be renamed over it.
                named = place.fresh;
                c.finish = [&](ConversionJob&, std::string&) {
                    std::filesystem::create_directory(place.fresh);
                    WriteAll(place.fresh + "/inside", "x");
                    return true;
                };
            }
            if (hooked) {
                c.openFailed = [](const ConversionJob& files) { return "open: " + files.FailedPath(); };
                c.commitFailed = [](const ConversionJob& files) { return "commit: " + files.Error(); };
            }
            std::string error;
            ConverterStage stage = ConverterStage::Done;
            EXPECT_EQ(RunConverter(c, nullptr, &error, &stage), -1);
            EXPECT_EQ(stage, where == Where::Commit ? ConverterStage::Commit : ConverterStage::Open);
            if (hooked) {
                EXPECT_EQ(error.rfind(where == Where::Commit ? "commit: " : "open: ", 0), 0u) << error;
            }
            EXPECT_NE(error.find(named), std::string::npos) << error;
            Snapshot after = Take(place.dir.Path());
            after.erase("new.rdp/inside");
            EXPECT_EQ(after, before);
        }
}

// Files opened before the frame runs, a layer made already: a failure discards them
// as RunConverter's own.
TEST(ConverterFrame, RunConverterOnDiscardsFilesOpenedBefore)
{
    Place place;
    const Snapshot before = Take(place.dir.Path());
    ConversionJob files;
    files.AddInput(place.input);
    files.AddOutput(place.old);
    ASSERT_TRUE(files.Open());
    ASSERT_NE(files.CreateLayer(0, 4, 3, UINT8, 7), nullptr);
    Converter c;
    c.write = [](ConversionJob&, std::string& failure) {
        failure = kSaid;
        return false;
    };
    std::string error;
    ConverterStage stage = ConverterStage::Done;
    EXPECT_EQ(RunConverterOn(files, c, nullptr, &error, &stage), -1);
    EXPECT_EQ(stage, ConverterStage::Write);
    EXPECT_EQ(error, kSaid);
    EXPECT_FALSE(files.IsOpen());
    EXPECT_EQ(Take(place.dir.Path()), before);
}

}  // namespace
