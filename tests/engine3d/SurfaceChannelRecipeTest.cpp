// A surface's channel made from its recipe by the engine alone: a linear fill,
// a layer of a file resampled onto the nodes and mapped onto its range, and the
// files it cannot be read from, with the texts, labels and progress the surface
// editor shows.

#include "Command.h"
#include "SceneTestSupport.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/scene/SSurfaces3D.h"
#include "engine3d/scene/SurfaceChannelRecipe.h"
#include "engine3d/scene/SurfaceChannels.h"

#include <TempDir.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// ramp.rdp: one 4 x 2 layer of 32-bit floats 1 .. 8, row after row; cut.rdp:
// the same file ending after its first two samples.
std::string WriteRamp(const std::string& Dir)
{
    return testsupport::CommandOutput(
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" SUITE_SOURCE_DIR "/tests/engine3d'); "
        "import numpy as np; from rdp_layers import write_file; d = '" + Dir + "'; "
        "z = np.arange(1, 9, dtype=np.float32).reshape(2, 4); "
        "at = write_file(d + '/ramp.rdp', [(7, 4, 2, [z])], 3)[0]; "
        "b = open(d + '/ramp.rdp', 'rb').read(); open(d + '/cut.rdp', 'wb').write(b[:at + 8]); print('ok')\" 2>&1");
}

// What a thread was told: its messages in order.
struct Messages {
    TSThread* Thread = nullptr;
    std::vector<std::string> Seen;
    void On(TObject*, std::int32_t Code, TSParam)
    {
        if (Code == ecThreadMessage)
            Seen.push_back(Thread->Message());
    }
};

std::string LayerDescription(const std::string& File, std::int32_t Index)
{
    std::unique_ptr<TSFileLayerKeeper> keeper = OpenLayerKeeper(File);
    std::string text;
    if (keeper && Index < keeper->Count())
        keeper->GetLayer(Index)->GetDescription(text);
    return text;
}

}  // namespace

TEST(SurfaceChannelRecipe, FillsTheChannelOrSaysWhyItsLayerCannotBeRead)
{
    testsupport::TempDir dir;
    ASSERT_EQ(WriteRamp(dir.Path()), "ok\n");
    const std::string ramp = dir.File("ramp.rdp"), cut = dir.File("cut.rdp"), gone = dir.File("gone.rdp");
    const std::string label = LayerDescription(ramp, 0);
    ASSERT_FALSE(label.empty());

    struct Case {
        const char* what;
        std::int32_t x, y, channel;
        TSSurfaceChannel recipe;
        std::vector<float> values;  // row after row; none when the channel is refused
        std::string error;          // the whole text; its detail follows the first line
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"a linear fill", 3, 2, 0, {0, 2.0, 0.0, 0, "", ""}, {0, 1, 2, 0, 1, 2}, "",
         {"Hill : Linear fill ( Layer 0 )"}},
        {"a file channel", 4, 2, 2, {1, 14.0, 0.0, 0, ramp, ""}, {0, 2, 4, 6, 8, 10, 12, 14}, "",
         {"Hill : Translation ( Layer 2 )", "Hill : MinMax correction ( Layer 2 )"}},
        // Column means 3, 4, 5, 6 over cells 4/3 samples wide: 3.25, 4.5, 5.75.
        {"a resample to another grid", 3, 1, 3, {1, 10.0, 0.0, 0, ramp, ""}, {0, 5, 10}, "",
         {"Hill : Translation ( Layer 3 )", "Hill : MinMax correction ( Layer 3 )"}},
        {"a missing file", 4, 2, 2, {1, 1.0, 0.0, 0, gone, ""}, {},
         "Can't read the Z Layer of \"Hill\" from the file \"" + gone + "\":\nThe file does not exist.", {}},
        {"a file cut short", 4, 2, 5, {1, 1.0, 0.0, 0, cut, ""}, {},
         "Can't read the Blue Layer of \"Hill\" from the file \"" + cut +
             "\":\nThe file was cut short while it was read: " + cut,
         {"Hill : Translation ( Layer 5 )"}},
        {"no file chosen", 4, 2, 1, {1, 1.0, 0.0, 0, "", ""}, {},
         "Can't read the Y Layer of \"Hill\" from a file:\nNo file is chosen.", {}},
        {"a layer the file does not hold", 4, 2, 4, {1, 1.0, 0.0, 1, ramp, ""}, {},
         "Can't read the Green Layer of \"Hill\" from the file \"" + ramp +
             "\":\nThe file holds no layer 2, only 1 layer.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto surface = Make<TSSurface3D>();
        surface->SetName("Hill");
        surface->SetGridSize(c.x, c.y);
        const TSNodeChannel nodes = SurfaceChannel(surface.get(), c.channel);
        const std::vector<float> before(std::size_t(c.x) * std::size_t(c.y), -99.0f);
        SetChannelValues(nodes, before);
        auto thread = Make<TSThread>();
        Messages told{thread.get(), {}};
        thread->Events.Add(TSEventHandler::Of<&Messages::On>(&told));
        TSSurfaceChannel recipe = c.recipe;
        recipe.LayerDescription = "the label before";

        std::string error;
        try {
            TranslateSurfaceChannel(surface.get(), c.channel, recipe, thread.get());
        } catch (const EStreamError& e) {
            error = e.what();
            EXPECT_EQ(e.Detail(), error.substr(error.find('\n') + 1));
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(told.Seen, c.messages);
        if (c.values.empty()) {
            EXPECT_EQ(ChannelValues(nodes), before);
            EXPECT_EQ(recipe.LayerDescription, "the label before");
            continue;
        }
        const std::vector<float> got = ChannelValues(nodes);
        ASSERT_EQ(got.size(), c.values.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], c.values[k], 1e-5) << k;
        EXPECT_EQ(thread->Progress(), 1000000);
        EXPECT_EQ(recipe.LayerDescription, c.recipe.FromFile ? label : "the label before");
    }
}

// The recipe without a surface, or for a channel past the six: nothing is filled,
// and a file channel still tells a file it cannot read.
TEST(SurfaceChannelRecipe, NoSurfaceOrNoSuchChannel)
{
    testsupport::TempDir dir;
    ASSERT_EQ(WriteRamp(dir.Path()), "ok\n");
    TSSurfaceChannel fromFile{1, 1.0, 0.0, 0, dir.File("ramp.rdp"), ""};
    TranslateSurfaceChannel(nullptr, 2, fromFile, nullptr);
    EXPECT_EQ(fromFile.LayerDescription, LayerDescription(dir.File("ramp.rdp"), 0));
    TSSurfaceChannel gone{1, 1.0, 0.0, 0, dir.File("gone.rdp"), ""};
    EXPECT_EQ(ErrorOf([&] { TranslateSurfaceChannel(nullptr, 2, gone, nullptr); }),
              "Can't read the Z Layer of \"\" from the file \"" + dir.File("gone.rdp") +
                  "\":\nThe file does not exist.");

    auto surface = Make<TSSurface3D>();
    surface->SetGridSize(2, 2);
    for (std::int32_t channel : {-1, 6}) {
        EXPECT_EQ(ErrorOf([&] { TranslateSurfaceChannel(surface.get(), channel, gone, nullptr); }), "no error");
        TSSurfaceChannel linear;
        TranslateSurfaceChannel(surface.get(), channel, linear, nullptr);
    }
    for (std::int32_t channel = 0; channel < 6; ++channel)
        EXPECT_EQ(ChannelValues(SurfaceChannel(surface.get(), channel)), std::vector<float>(4, 0.0f)) << channel;
}
