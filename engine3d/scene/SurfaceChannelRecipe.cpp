/*
 * Carries out one TSSurfaceChannel recipe on one channel of a surface. A linear recipe goes
 * straight to LinearFillChannel. A "From file" recipe opens its layer through OpenChannelLayer and
 * holds it between BeginUpdate and EndUpdate while ResampleLayerChannel and then MinMaxChannel
 * write the channel; afterwards it copies the layer's description into the recipe. The helpers in
 * the anonymous namespace set the thread's message and progress range before each pass and give
 * the pass a per-row callback that steps the thread. Each helper accepts a null thread, and the
 * pass helpers skip a null or empty surface.
 */
#include "engine3d/scene/SurfaceChannelRecipe.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/SClassLib.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/scene/SSurfaces3D.h"
#include "engine3d/scene/SurfaceChannels.h"

#include <exception>
#include <iterator>
#include <memory>

namespace {

std::string NameOf(TSSurface3D* Surface)
{
    // A null surface gives an empty name, so progress and error texts can still be built when the
    // surface is absent.
    return Surface ? Surface->Name() : std::string();
}

// Rows is the number of RowDone calls the coming pass makes, so the thread's range ends exactly
// when the pass does.
void Progress(TSThread* Thread, TSSurface3D* Surface, const std::string& What, std::int32_t Channel,
              std::int32_t Rows)
{
    if (Thread == nullptr)
        return;
    Thread->SetMessage(NameOf(Surface) + " : " + What + " ( Layer " + std::to_string(Channel) + " )");
    Thread->SetRange(0, Rows, 0);
}

TSRowDone StepOf(TSThread* Thread)
{
    // Captures the thread pointer by value; the callback may outlive this frame while a pass runs,
    // and it does nothing for a null thread.
    return [Thread] {
        if (Thread)
            Thread->Step(1);
    };
}

bool HasNodes(TSSurface3D* Surface)
{
    return Surface != nullptr && !Surface->IsEmpty();
}

void LinearFill(TSSurface3D* Surface, std::int32_t Channel, const TSSurfaceChannel& Recipe, TSThread* Thread)
{
    if (!HasNodes(Surface))
        return;
    Progress(Thread, Surface, "Linear fill", Channel, Surface->Height());
    LinearFillChannel(SurfaceChannel(Surface, Channel), Recipe.Min, Recipe.Max, StepOf(Thread));
}

void Resample(TSSurface3D* Surface, std::int32_t Channel, TSLayer* Layer, TSThread* Thread)
{
    // Layer is never null here, since OpenChannelLayer either returns a layer or throws.
    if (!HasNodes(Surface) || Layer->Width() < 1 || Layer->Height() < 1)
        return;
    // Only the range is reset, to one step per node row; the message set under "Translation"
    // stays.
    if (Thread)
        Thread->SetRange(0, Surface->Height(), 0);
    ResampleLayerChannel(Surface, Channel, Layer, StepOf(Thread));
}

void MinMaxCorrection(TSSurface3D* Surface, std::int32_t Channel, const TSSurfaceChannel& Recipe, TSThread* Thread)
{
    if (!HasNodes(Surface))
        return;
    // Twice the height because MinMaxChannel steps once per row in each of its two passes: the
    // range scan and the rewrite.
    Progress(Thread, Surface, "MinMax correction", Channel, 2 * Surface->Height());
    MinMaxChannel(SurfaceChannel(Surface, Channel), Recipe.Min, Recipe.Max, StepOf(Thread));
}

}  // namespace

std::string ChannelUnreadableText(const std::string& SurfaceName, std::int32_t Channel, const std::string& FileName,
                                  const std::string& Reason)
{
    // Example: Channel 2, surface "Hill", empty FileName gives "Can't read the Z Layer of \"Hill\"
    // from a file:" followed by a line with the reason. Channel 7 falls back to the word
    // "channel".
    const bool known = Channel >= 0 && Channel < std::int32_t(std::size(kChannelNames));
    const char* channel = known ? kChannelNames[Channel] : "channel";
    return std::string("Can't read the ") + channel + " of \"" + SurfaceName + "\" " +
           (FileName.empty() ? std::string("from a file") : "from the file \"" + FileName + "\"") + ":\n" + Reason;
}

void TranslateSurfaceChannel(TSSurface3D* Surface, std::int32_t Channel, TSSurfaceChannel& Recipe, TSThread* Thread)
{
    // Channels outside 0 to 5 are ignored silently, so the recipe and the surface stay unchanged.
    if (Channel < 0 || Channel >= std::int32_t(std::size(kChannelNames)))
        return;
    if (Recipe.FromFile == 0) {
        LinearFill(Surface, Channel, Recipe, Thread);
        return;
    }
    // A "From file" channel comes from its layer or not at all.
    const auto unreadable = [&](const std::string& Reason) {
        return EStreamError(ChannelUnreadableText(NameOf(Surface), Channel, Recipe.FileName, Reason), Reason);
    };
    // keeper owns the reader the layer was taken from and stays alive until this function returns,
    // after the last EndUpdate.
    std::unique_ptr<TSFileLayerKeeper> keeper;
    TSLayer* layer = nullptr;
    try {
        layer = OpenChannelLayer(Recipe.FileName, Recipe.LayerIndex, keeper);
        layer->BeginUpdate();
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        throw unreadable(e.what());
    }
    std::string description;
    try {
        // The surface may be null here, in which case the range is 0 and the two passes below
        // return without touching anything.
        Progress(Thread, Surface, "Translation", Channel, Surface ? Surface->Height() : 0);
        Resample(Surface, Channel, layer, Thread);
        MinMaxCorrection(Surface, Channel, Recipe, Thread);
        layer->GetDescription(description);
    } catch (const EAbort&) {
        // EndUpdate runs on every exit path once BeginUpdate has succeeded, including a stop in
        // the middle of a pass.
        layer->EndUpdate();
        throw;
    } catch (const std::exception& e) {
        layer->EndUpdate();
        throw unreadable(e.what());
    }
    // The description is written only after both passes and EndUpdate succeed; on any throw Recipe
    // keeps its old description.
    layer->EndUpdate();
    // The channel's label tells the layer it was read from.
    Recipe.LayerDescription = description;
}
