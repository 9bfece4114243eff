// Where new viewer frames go: the cascade of frames without a placement and the fit of
// a given placement, each frame with its window-manager frame inside the screen's
// available area; then real viewers on the test screen.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <string>
#include <vector>

#include "GccFalseWarning.h"
#include "RasterViewTestSupport.h"
#include "frame/FramePlacement.h"
#include "frame/FrameViewer.h"
#include "platform/dialogs/MessageBox.h"

namespace {

// Grows a client rectangle by the window-manager margins on every side to get the frame's full
// extent, e.g. client (10,22)-(650,502) with left 1, top 22, right 1, bottom 4 becomes
// (9,0)-(651,506).
CRect Outer(const CRect& client, const FrameMargins& m)
{
    return CRect(client.left - m.left, client.top - m.top, client.right + m.right, client.bottom + m.bottom);
}

// Edges may lie on the area's edges; an empty rectangle never counts as inside, so a frame
// squeezed to nothing fails the check.
bool Inside(const CRect& r, const CRect& area)
{
    return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom &&
           !r.IsEmpty();
}

// Formats a rectangle as (left,top)-(right,bottom) for the failure messages.
std::string Str(const CRect& r)
{
    // g++ 12 finds a false overlap in a literal put before a new string (its bug 105651).
    GCC_FALSE_WARNING_BEGIN("-Wrestrict")
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
    GCC_FALSE_WARNING_END
}

// Each case places count frames in turn and checks every outer frame lies in the area; e.g. "800 x
// 600": outer 642 x 506 with step 22 fits at offsets 0, 22, 44, 66, 88 (bottom 594), but 110 would
// reach 616 > 600, so the sixth frame wraps to the top-left.
TEST(FramePlacement, CascadeStaysOnTheScreenAndWrapsToTheTopLeft)
{
    // step is the offset between cascaded frames; count is chosen so each case runs past the
    // area's end at least once and so exercises the wrap.
    const struct {
        const char* what;
        CRect area;
        CSize client;
        FrameMargins frame;
        int step;
        // With an empty FrameMargins the frame is taken as having no border, so the client
        // rectangle itself must lie inside the area.
        int count;
    } cases[] = {
        {"1600 x 1000, framed", CRect(0, 0, 1600, 1000), {640, 480}, {1, 22, 1, 4}, 22, 40},
        {"1600 x 1000, frame unknown", CRect(0, 0, 1600, 1000), {640, 480}, {}, 24, 40},
        {"panel at the top", CRect(0, 30, 1920, 1080), {640, 480}, {4, 26, 4, 4}, 26, 40},
        {"second screen", CRect(1600, 0, 2880, 1024), {640, 480}, {1, 22, 1, 4}, 22, 40},
        {"800 x 600", CRect(0, 0, 800, 600), {640, 480}, {1, 22, 1, 4}, 22, 12},
        {"smaller than the window", CRect(0, 0, 600, 400), {640, 480}, {1, 22, 1, 4}, 22, 5},
        {"just the window", CRect(0, 0, 642, 506), {640, 480}, {1, 22, 1, 4}, 22, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // next carries the cascade position from one CascadeOnScreen call to the next; starting it
        // at 0 puts the first frame at the area's top-left.
        int next = 0;
        CRect previous;
        for (int i = 0; i < c.count; ++i) {
            const CRect client = CascadeOnScreen(c.area, c.client, c.frame, c.step, next);
            const CRect outer = Outer(client, c.frame);
            EXPECT_TRUE(Inside(outer, c.area)) << i << ": " << Str(outer);
            // The client keeps its asked size only when client plus margins fits the area;
            // otherwise only the inside check applies, so "smaller than the window" passes only if
            // the placement shrinks the frame.
            const bool fits = c.client.cx + c.frame.left + c.frame.right <= c.area.Width() &&
                              c.client.cy + c.frame.top + c.frame.bottom <= c.area.Height();
            if (fits) {
                EXPECT_EQ(client.Width(), c.client.cx) << i;
                EXPECT_EQ(client.Height(), c.client.cy) << i;
            }
            // In "just the window" the outer frame equals the area, so no step ever fits and every
            // frame lands here.
            const bool topLeft = outer.left == c.area.left && outer.top == c.area.top;
            if (i == 0) {
                EXPECT_TRUE(topLeft) << Str(outer);
            } else {
                // One step on while it fits; back at the top-left only when it would not.
                const CRect stepped(previous.left + c.step, previous.top + c.step, previous.right + c.step,
                                    previous.bottom + c.step);
                if (Inside(stepped, c.area)) {
                    EXPECT_EQ(outer, stepped) << i << ": " << Str(outer);
                } else {
                    EXPECT_TRUE(topLeft) << i << ": " << Str(outer);
                }
            }
            // Keeps the outer frame, not the client, so the next step is measured on what the
            // screen sees.
            previous = outer;
        }
    }
}

// The wanted rectangles follow from pushing the outer frame inside 1600 x 1000 with left 1, top
// 22, right 1, bottom 4, e.g. "below the screen": client bottom 1015 + 4 exceeds 1000, so it moves
// up 19 to 996 and right 1600 + 1 moves left 1 to 1599.
TEST(FramePlacement, GivenPlacementsAreFittedOntoTheScreen)
{
    const CRect area(0, 0, 1600, 1000);
    const FrameMargins frame{1, 22, 1, 4};
    const struct {
        const char* what;
        CRect client;
        CRect want;
    } cases[] = {
        {"inside: kept", CRect(100, 100, 740, 580), CRect(100, 100, 740, 580)},
        {"the filed case: below the screen", CRect(960, 535, 1600, 1015), CRect(959, 516, 1599, 996)},
        {"title above the screen", CRect(10, 5, 650, 485), CRect(10, 22, 650, 502)},
        {"left of the screen", CRect(-300, 100, 340, 580), CRect(1, 100, 641, 580)},
        {"right of the screen", CRect(1500, 100, 2140, 580), CRect(959, 100, 1599, 580)},
        {"down to the screen's bottom", CRect(200, 600, 900, 1000), CRect(200, 596, 900, 996)},
        {"taller than the screen", CRect(0, 0, 640, 2000), CRect(1, 22, 641, 996)},
        {"wider than the screen", CRect(-50, 40, 1750, 520), CRect(1, 40, 1599, 520)},
    };
    for (const auto& c : cases) {
        // Beyond the exact rectangle, each result is also checked to lie with its frame inside the
        // area.
        const CRect got = FitOnScreen(area, c.client, frame);
        EXPECT_EQ(got, c.want) << c.what << ": " << Str(got);
        EXPECT_TRUE(Inside(Outer(got, frame), area)) << c.what;
    }
}

// Real viewers on the test screen: each new frame lies inside the available area,
// with or without a placement of its own.
TEST(FramePlacement, NewViewersOpenWhollyOnTheScreen)
{
    // Answers every message box with OK so no box can block the run.
    plat::ScopedMessageBoxAnswerer boxes{plat::IDOK};
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // availableGeometry excludes panels and docks, so the check is against the area a window may
    // use.
    const QRect free = screen->availableGeometry();
    // A 640 x 480 placement starting 200 left of and 100 above the available area's bottom-right
    // corner, so most of it lies beyond the screen.
    const RECT offScreen{free.right() - 200, free.bottom() - 100, free.right() + 440, free.bottom() + 380};
    const struct {
        const char* what;
        const RECT* placement;
        int count;
    } cases[] = {
        {"no placement, cascaded past the screen's end", nullptr, 2 + free.height() / 20},
        {"a placement partly off the screen", &offScreen, 1},
    };
    // QPointer becomes null if a viewer deletes itself, so the cleanup below skips it.
    std::vector<QPointer<CFrameViewer>> viewers;
    for (const auto& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            auto* v = new CFrameViewer();
            // Create returns 1 on success; an empty file name opens an empty viewer.
            ASSERT_EQ(v->Create({}, i, 0, 2.0, 1, "", c.placement), 1);
            viewers.emplace_back(v);
            // Lets the window manager apply the geometry before frameGeometry is read.
            QCoreApplication::processEvents();
            EXPECT_TRUE(free.contains(v->frameGeometry()))
                << c.what << " " << i << ": " << v->frameGeometry().x() << "," << v->frameGeometry().y() << " "
                << v->frameGeometry().width() << "x" << v->frameGeometry().height();
        }
    }
    for (QPointer<CFrameViewer>& v : viewers)
        if (v)
            v->DestroyWindow();
    // DestroyWindow defers the deletion; posting the deferred deletes ends the viewers before the
    // test returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace
