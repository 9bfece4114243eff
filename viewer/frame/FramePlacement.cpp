#include "frame/FramePlacement.h"

#include <algorithm>

namespace {

// The frame's outer extent on one axis placed inside [lo, hi): its start and client length.
void FitAxis(int lo, int hi, int before, int after, int& start, int& length)
{
    const int room = std::max(hi - lo - before - after, 1);
    length = std::clamp(length, 1, room);
    const int outer = before + length + after;
    start = std::clamp(start - before, lo, std::max(lo, hi - outer)) + before;
}

}  // namespace

CRect FitOnScreen(const CRect& area, const CRect& client, const FrameMargins& frame)
{
    int x = client.left, y = client.top, w = client.Width(), h = client.Height();
    FitAxis(area.left, area.right, frame.left, frame.right, x, w);
    FitAxis(area.top, area.bottom, frame.top, frame.bottom, y, h);
    return CRect(x, y, x + w, y + h);
}

CRect CascadeOnScreen(const CRect& area, CSize client, const FrameMargins& frame, int step, int& next)
{
    const int outerW = frame.left + client.cx + frame.right;
    const int outerH = frame.top + client.cy + frame.bottom;
    const auto fits = [&](int n) {
        const long long off = (long long)n * step;
        return n >= 0 && area.left + off + outerW <= area.right && area.top + off + outerH <= area.bottom;
    };
    if (!fits(next))
        next = 0;
    const int off = next * step;
    ++next;
    const CRect at(area.left + off + frame.left, area.top + off + frame.top, area.left + off + frame.left + client.cx,
                   area.top + off + frame.top + client.cy);
    return FitOnScreen(area, at, frame);
}
