#pragma once
// How one channel of a surface is made, and the making: a linear fill, or a
// layer of a raster file opened, resampled onto the nodes and its range mapped
// onto [Min, Max]. Free of windows; the surface editor keeps its channels so.

#include <cstdint>
#include <string>

class TSSurface3D;
class TSThread;

// The six channels by name, as texts and the editor tell them.
inline constexpr const char* kChannelNames[6] = {"X Layer",   "Y Layer",     "Z Layer",
                                                 "Red Layer", "Green Layer", "Blue Layer"};

// "Can't read the <channel> of "<surface>" from the file "<path>":" and the
// reason on the next line: how every failure to read a channel's file is told.
std::string ChannelUnreadableText(const std::string& SurfaceName, std::int32_t Channel, const std::string& FileName,
                                  const std::string& Reason);

// How one channel is filled.
struct TSSurfaceChannel {
    std::uint8_t FromFile = 0;  // 0 "Linear", 1 "From file"
    double Max = 1.0;
    double Min = 0.0;
    std::int32_t LayerIndex = 0;
    std::string FileName;
    std::string LayerDescription;  // shown only; not stored
};

// Fills channel Channel (0 to 5) of Surface as Recipe says, with progress and
// stop requests through Thread; Surface and Thread may be nil. A channel read
// from its layer takes that layer's description into Recipe. A "From file"
// channel whose layer cannot be read raises EStreamError naming the channel,
// the surface and the file, with the reason as its detail, and Recipe keeps
// its description (rows already resampled stay: a caller that must keep the
// channel saves its values first). EAbort passes on.
void TranslateSurfaceChannel(TSSurface3D* Surface, std::int32_t Channel, TSSurfaceChannel& Recipe, TSThread* Thread);
