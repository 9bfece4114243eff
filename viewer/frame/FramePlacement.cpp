/*
 * Works out where a new top-level frame's client rectangle goes. FitOnScreen caps the client size
 * so that it and its frame fit the area, and plat::FrameInside picks the position. CascadeOnScreen
 * steps a caller-owned counter diagonally and then passes its rectangle through FitOnScreen.
 */
#include "frame/FramePlacement.h"

#include <algorithm>

#include <QMargins>
#include <QPoint>
#include <QRect>

#include "platform/dialogs/WindowFit.h"

CRect FitOnScreen(const CRect& area, const CRect& client, const FrameMargins& frame)
{
    // Each cap is at least 1, even when the frame is wider than the area; with an area 1920 wide,
    // a frame of 8 + 8 and a client 2000 wide, w is 1904.
    const int w = std::clamp(client.Width(), 1, std::max(area.Width() - frame.left - frame.right, 1));
    const int h = std::clamp(client.Height(), 1, std::max(area.Height() - frame.top - frame.bottom, 1));
    const QPoint at = plat::FrameInside(QRect(area.left, area.top, area.Width(), area.Height()),
                                        QRect(client.left, client.top, w, h),
                                        QMargins(frame.left, frame.top, frame.right, frame.bottom));
    return CRect(at.x(), at.y(), at.x() + w, at.y() + h);
}

CRect CascadeOnScreen(const CRect& area, CSize client, const FrameMargins& frame, int step, int& next)
{
    const int outerW = frame.left + client.cx + frame.right;
    const int outerH = frame.top + client.cy + frame.bottom;
    // The offset is computed in long long, so a large next times step cannot overflow, and a
    // negative next never fits.
    const auto fits = [&](int n) {
        const long long off = (long long)n * step;
        return n >= 0 && area.left + off + outerW <= area.right && area.top + off + outerH <= area.bottom;
    };
    // Position 0 may not fit either, when the frame is larger than the area; FitOnScreen below
    // then shrinks it.
    if (!fits(next))
        next = 0;
    const int off = next * step;
    ++next;
    const CRect at(area.left + off + frame.left, area.top + off + frame.top, area.left + off + frame.left + client.cx,
                   area.top + off + frame.top + client.cy);
    return FitOnScreen(area, at, frame);
}
