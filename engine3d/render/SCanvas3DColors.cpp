/*
 * Keeps the channel planes and their 65536-entry colour tables, which turn a plane's 16-bit index
 * into output pixel bits. Enabling a plane allocates it and fills its table with the default ramp.
 * SetChannelCurves instead fills the table from up to three evaluated transfer curves, each placed
 * by a 32-entry bit layout. Entry 65535 holds the background pixel: the default table and
 * SetChannelCurves write it, and SetBackgroundPixel patches it in every full table. Changes happen
 * under the canvas lock, a recursive mutex, so BuildColorTable can be entered with it already
 * held.
 */
#include "engine3d/render/SCanvas3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3DParts.h"

#include <algorithm>
#include <new>
#include <vector>

using namespace canvas3d;

// The channels' planes and their colour tables.

bool TSCanvas3D::GetChannelEnabled(std::int32_t Channel) const
{
    return Channel >= 1 && Channel <= 3 && m_planes[Channel - 1].Exists;
}

void TSCanvas3D::SetChannelEnabled(std::int32_t Channel, bool Enabled)
{
    // A channel outside 1..3 is ignored before the lock is taken. A released canvas only keeps the
    // request out, leaving Exists unchanged.
    if (Channel < 1 || Channel > 3)
        return;
    std::lock_guard guard(m_lock);
    TSCanvasBuffer& plane = m_planes[Channel - 1];
    if (plane.Exists == Enabled || m_released)
        return;
    if (!Enabled) {
        ResizeBuffer(plane, 0, 0, 0);
        ResizeBlock(m_colorTables[Channel - 1], 0);
        plane.Exists = false;
        return;
    }
    try {
        // Exists is set before the build because BuildColorTable skips planes that do not exist.
        // The fill of 0 is why a new plane holds index 0 until the next Clear.
        plane.Exists = true;
        ResizeBuffer(plane, m_width, m_height, 0);
        BuildColorTable(Channel, nullptr);
    } catch (...) {
        // If allocation throws, the plane is marked absent again and the exception is passed on.
        plane.Exists = false;
        throw;
    }
}

std::uint32_t* TSCanvas3D::GetColorTable(std::int32_t Channel) const
{
    if (Channel < 1 || Channel > 3)
        return nullptr;
    return static_cast<std::uint32_t*>(m_colorTables[Channel - 1].Data);
}

// Index 65535 gives the background. Indices 1..32768 give the ramp (Index - 1) >> 8, so 1 gives 0,
// 257 gives 1 and 32768 gives 127. Every other index, including 0, gives 0.
std::uint32_t TSCanvas3D::DefaultColor(const TSCanvas3D& Canvas, std::int32_t Index)
{
    if (Index == kBackgroundIndex)
        return Canvas.m_background;
    if (Index >= 1 && Index <= 32768)
        return static_cast<std::uint32_t>(Index - 1) >> 8;
    return 0;
}

void TSCanvas3D::BuildColorTable(std::int32_t Channel, std::uint32_t (*Fn)(const TSCanvas3D&, std::int32_t))
{
    // The lock is recursive, so SetChannelEnabled can call this while it already holds the lock.
    std::lock_guard guard(m_lock);
    if (Channel < 1 || Channel > 3 || m_released || !m_planes[Channel - 1].Exists)
        return;
    TSCanvasBlock& table = m_colorTables[Channel - 1];
    ResizeBlock(table, kColorTableBytes);
    if (Fn == nullptr)
        Fn = &DefaultColor;
    auto* entries = static_cast<std::uint32_t*>(table.Data);
    for (std::int32_t i = 0; i < kColorTableEntries; ++i)
        entries[i] = Fn(*this, i);
}

void TSCanvas3D::SetBackgroundPixel(std::uint32_t Value)
{
    std::lock_guard guard(m_lock);
    // The value is stored even on a released canvas, so tables built later take it. Only tables of
    // full size are patched.
    if (Value == m_background)
        return;
    m_background = Value;
    if (m_released)
        return;
    for (auto& table : m_colorTables)
        if (table.Size == kColorTableBytes)
            static_cast<std::uint32_t*>(table.Data)[kBackgroundIndex] = Value;
}

void TSCanvas3D::SetBackgroundChannels(std::uint32_t C1, std::uint32_t C2, std::uint32_t C3,
                                       const TSBitLayoutEntry* Layout)
{
    const std::uint32_t channels[3] = {C1, C2, C3};
    std::uint32_t value = 0;
    // Bit i of the pixel copies bit (Bit & 31) of the channel named by Layout[i]. For example,
    // Layout[0] = {1, 15} with C1 = 0x8000 sets bit 0. Layout must hold kBitLayoutSize entries.
    for (int i = 0; i < kBitLayoutSize; ++i) {
        const std::int32_t c = Layout[i].Channel;
        if (c >= 1 && c <= 3 && ((channels[c - 1] >> (Layout[i].Bit & 31)) & 1u))
            value |= 1u << i;
    }
    SetBackgroundPixel(value);
}

namespace {

constexpr std::int32_t kCurveEntries = 32769;

// The curve's values at 0..32768 into Values; false when it contributes nothing.
bool EvaluateCurve(const TSCnv3DIITransformer* Curve, std::int32_t* Values)
{
    if (Curve == nullptr)
        return false;
    const TSHeldLock<TSCnv3DIITransformer> held(*Curve);
    const std::int32_t count = Curve->Count();
    if (count < 1)
        return false;
    const TSIntPair* p = Curve->Points();
    const TSIntPair first = p[0];
    const TSIntPair last = p[count - 1];
    // A single point, or a curve starting at or past 32768, is flat at the first Y. A curve ending
    // at or before 0 is flat at the last Y.
    if (count == 1 || first.X >= 32768) {
        std::fill(Values, Values + kCurveEntries, first.Y);
        return true;
    }
    if (last.X <= 0) {
        std::fill(Values, Values + kCurveEntries, last.Y);
        return true;
    }
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        std::int32_t x0 = p[i].X, y0 = p[i].Y;
        std::int32_t x1 = p[i + 1].X, y1 = p[i + 1].Y;
        // Segments wholly outside 0..32768 or out of X order are skipped. Ends past the range are
        // moved to its border, taking the curve's own value there.
        if (x1 < 0 || x0 > 32768 || x0 > x1)
            continue;
        if (x0 < 0) {
            x0 = 0;
            y0 = Curve->Evaluate(0);
        }
        if (x1 > 32768) {
            x1 = 32768;
            y1 = Curve->Evaluate(32768);
        }
        FillLinearRun(Values, x0, y0, x1, y1);
    }
    // Columns before the first point take its Y, and columns after the last point take the last Y.
    std::fill(Values, Values + std::clamp<std::int32_t>(first.X, 0, kCurveEntries), first.Y);
    if (last.X < 32768)
        std::fill(Values + last.X + 1, Values + kCurveEntries, last.Y);
    return true;
}

}  // namespace

void TSCanvas3D::SetChannelCurves(std::int32_t Channel, const TSCnv3DIITransformer* Curve1,
                                  const TSCnv3DIITransformer* Curve2, const TSCnv3DIITransformer* Curve3,
                                  const TSBitLayoutEntry* Layout)
{
    // masks[c][b] collects the output bits that take bit b of channel c + 1. Only bits 0..15
    // count, as curve outputs are 16-bit. The masks are built before the channel is checked.
    std::uint32_t masks[3][16] = {};
    for (int i = 0; i < kBitLayoutSize; ++i) {
        const std::int32_t c = Layout[i].Channel;
        const std::int32_t b = Layout[i].Bit;
        if (c >= 1 && c <= 3 && b >= 0 && b <= 15)
            masks[c - 1][b] |= 1u << i;
    }
    if (Channel < 1 || Channel > 3)
        return;
    std::lock_guard guard(m_lock);
    if (m_released || !m_planes[Channel - 1].Exists)
        return;
    std::vector<std::int32_t> values;
    try {
        values.resize(kCurveEntries);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    ResizeBlock(m_colorTables[Channel - 1], kColorTableBytes);
    auto* table = static_cast<std::uint32_t*>(m_colorTables[Channel - 1].Data);
    // The table is zeroed, then each curve's values are spread into it through its own channel's
    // masks. Entry 65535 is set to the background last, so no curve overrides it.
    std::fill(table, table + kColorTableEntries, 0u);
    const TSCnv3DIITransformer* curves[3] = {Curve1, Curve2, Curve3};
    for (int k = 0; k < 3; ++k)
        if (EvaluateCurve(curves[k], values.data()))
            ScatterChannelBits(reinterpret_cast<const std::uint32_t*>(values.data()), table, masks[k], kCurveEntries);
    table[kBackgroundIndex] = m_background;
}
