#pragma once
// Where a new top-level frame goes: wholly inside the screen's available area, the
// window manager's frame around it included. Rectangles here have exclusive right and
// bottom edges; the client rectangle is the window without the frame.

#include "platform/paint/Geometry.h"

// The frame's thickness on each side of the client area; zero where the window system
// does not tell it.
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The client rectangle moved, and shrunk where the area is too small for it, so that
// it and its frame lie inside area.
CRect FitOnScreen(const CRect& area, const CRect& client, const FrameMargins& frame);

// The default place of a new frame of the given client size: cascade position `next`,
// its frame `step` pixels right of and below the one before, the first at the area's
// top-left; when that frame would leave the area the cascade starts again at the
// top-left. `next` then counts on. The result is fitted as FitOnScreen fits.
CRect CascadeOnScreen(const CRect& area, CSize client, const FrameMargins& frame, int step, int& next);
