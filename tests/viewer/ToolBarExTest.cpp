/*
 * Checks a flat toolbar built from a toolbar resource by drawing it in a shown main window and
 * comparing grabbed pixels with system colours and with the resource's image strip. The fixture
 * loads IDR_VIEWER_TOOLBAR into a CToolBarEx, docks it at the top, waits until the window is
 * exposed and keeps the strip, so ImageAt can test where a button's 16 x 15 picture sits. Tests
 * hover, disable and check buttons. They install a custom-draw callback to watch or skip drawing
 * stages, and they drive OnUpdateCmdUI to see which buttons repaint.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <chrono>
#include <map>

#include "platform/windows/BarResources.h"
#include "PumpUntil.h"
#include "platform/paint/SysColors.h"
#include "bars/ToolBarEx.h"
#include "bars/ViewerBars.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PumpUntil;

QColor Sys(int index)
{
    // The system colour is split into channels, so it compares directly with QColors made from
    // grabbed pixels.
    const plat::ColorRef c = plat::GetSysColor(index);
    return QColor(int(plat::GetRValue(c)), int(plat::GetGValue(c)), int(plat::GetBValue(c)));
}

class FlatToolBar : public testing::Test {
protected:
    void SetUp() override
    {
        bar = new CToolBarEx(&owner);
        ASSERT_TRUE(bar->LoadToolBar(IDR_VIEWER_TOOLBAR, {}));
        owner.addToolBar(Qt::TopToolBarArea, bar);
        owner.resize(500, 200);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        strip =
            plat::ToolBarStrip(*plat::FindToolBar(IDR_VIEWER_TOOLBAR)).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    int Index(unsigned id) const
    {
        // A linear search by command id; it answers -1 when no button has that id.
        for (int i = 0; i < bar->ButtonCount(); ++i)
            if (bar->ButtonId(i) == id)
                return i;
        return -1;
    }
    QImage Grab() const { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QColor At(const QImage& image, QPoint p) const { return QColor(image.pixel(p)); }
    // Whether button index's image lies shift pixels right and down of its unpressed place.
    bool ImageAt(const QImage& image, int index, int shift) const
    {
        const QRect r = bar->ButtonRect(index);
        // The picture is centred in the button; in a 23 x 21 button both offsets are 3, so it
        // starts 3 pixels in, and 5 with a shift of 2.
        const int x0 = r.left() + (r.width() - 16) / 2 + shift, y0 = r.top() + (r.height() - 15) / 2 + shift;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 16; ++x) {
                // The strip is read as consecutive 16-pixel-wide pictures, one per button index.
                const QRgb want = strip.pixel(index * 16 + x, y);
                // Strip pixels that are not fully opaque are skipped, so only the picture's solid
                // pixels must match.
                if (qAlpha(want) == 255 && image.pixel(x0 + x, y0 + y) != (want | 0xFF000000u))
                    return false;
            }
        return true;
    }
    // A point in the main window well below the bar, so the bar gets a leave.
    void MoveOff() { QTest::mouseMove(&owner, QPoint(250, 150)); }

    QMainWindow owner;
    CToolBarEx* bar = nullptr;
    QImage strip;
    // The colours are read once per fixture and shared by every assertion.
    const QColor face = Sys(plat::COLOR_3DFACE), light = Sys(plat::COLOR_3DHILIGHT), dark = Sys(plat::COLOR_3DSHADOW);
};

TEST_F(FlatToolBar, ButtonsFromTheResource)
{
    ASSERT_EQ(bar->ButtonCount(), 14);
    EXPECT_EQ(bar->ButtonId(0), unsigned(ID_BUTTON_LOAD));
    EXPECT_EQ(bar->ButtonId(13), unsigned(ID_BUTTON_ADJUST));
    EXPECT_EQ(bar->ButtonRect(0).size(), QSize(23, 21));
    EXPECT_EQ(bar->ButtonAction(4)->toolTip(), "Zoom in");
    EXPECT_FALSE(bar->isMovable());
    EXPECT_FALSE(bar->isFloatable());
    // The first button starts at least 10 pixels in.
    EXPECT_GE(bar->ButtonRect(0).left(), 10);  // room for the double gripper
    const QImage image = Grab();
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(ImageAt(image, i, 0)) << i;
    // An unknown resource id makes LoadToolBar fail, even on a bar without a parent.
    EXPECT_FALSE(CToolBarEx(nullptr).LoadToolBar(4711, {}));
}

TEST_F(FlatToolBar, HoverFramesEnabledButtonsOnlyAndLeavingClearsIt)
{
    const int centre = Index(ID_BUTTON_ARROW), close = Index(ID_BUTTON_CLOSE);
    bar->ButtonAction(close)->setEnabled(false);
    QApplication::processEvents();

    QTest::mouseMove(bar, bar->ButtonRect(centre).center());
    EXPECT_EQ(bar->HotButton(), centre);
    QImage image = Grab();
    const QRect r = bar->ButtonRect(centre);
    EXPECT_EQ(At(image, r.topLeft()), light);
    EXPECT_EQ(At(image, r.bottomRight()), dark);

    // A disabled button: no frame, not hot, not repainted, and embossed instead of its picture.
    MoveOff();
    QApplication::processEvents();
    std::map<unsigned, int> painted;
    // Returning CDRF_NOTIFYITEMDRAW keeps item stages coming, so each button's prepaint is
    // counted.
    bar->SetCustomDraw([&](const CToolBarCustomDraw& cd) -> unsigned {
        if (cd.drawStage == CDDS_ITEMPREPAINT)
            ++painted[cd.itemSpec];
        return CDRF_NOTIFYITEMDRAW;
    });
    QTest::mouseMove(bar, bar->ButtonRect(close).center());
    EXPECT_EQ(bar->HotButton(), -1);
    QApplication::processEvents();
    EXPECT_EQ(painted.count(ID_BUTTON_CLOSE), 0u);
    image = Grab();
    const QRect d = bar->ButtonRect(close);
    EXPECT_EQ(At(image, d.topLeft()), face);
    EXPECT_EQ(At(image, d.bottomRight() - QPoint(0, 0)), face);
    EXPECT_EQ(At(image, r.topLeft()), face);  // the old frame is gone
    EXPECT_FALSE(ImageAt(image, close, 0));
    int embossed = 0;
    // Counts dark pixels that have a light pixel diagonally below and to the right, the pair that
    // embossing draws.
    for (int y = d.top(); y < d.bottom(); ++y)
        for (int x = d.left(); x < d.right(); ++x)
            embossed += At(image, {x, y}) == dark && At(image, {x + 1, y + 1}) == light;
    EXPECT_GT(embossed, 5);

    QTest::mouseMove(bar, bar->ButtonRect(centre).center());
    ASSERT_EQ(bar->HotButton(), centre);
    MoveOff();
    // Leaving clears both the hot index and the drawn frame.
    EXPECT_TRUE(PumpUntil([&] { return bar->HotButton() == -1 && At(Grab(), r.topLeft()) == face; }, 60s));
}

TEST_F(FlatToolBar, CheckedButtonAwayFromAndUnderTheMouse)
{
    const int zoom = Index(ID_BUTTON_PLUS);
    plat::CheckCommand(bar, ID_BUTTON_PLUS, true);
    const QRect r = bar->ButtonRect(zoom);
    QColor lightFill = Sys(plat::COLOR_3DLIGHT);
    // When COLOR_3DLIGHT equals the face, the checked fill uses the highlight colour instead, so
    // it still differs from the face.
    if (lightFill == face)
        lightFill = light;

    MoveOff();
    QImage image = Grab();
    EXPECT_EQ(At(image, r.topLeft()), dark);  // sunken
    EXPECT_EQ(At(image, r.bottomRight()), light);
    EXPECT_EQ(At(image, r.topLeft() + QPoint(1, 1)), face);  // the face frame inside
    EXPECT_EQ(At(image, r.topLeft() + QPoint(2, 2)), lightFill);
    // Away from the mouse, a checked button is sunken, filled and shows its picture shifted by 2.
    EXPECT_TRUE(ImageAt(image, zoom, 2));

    QTest::mouseMove(bar, r.center());
    image = Grab();
    EXPECT_EQ(At(image, r.topLeft()), dark);
    EXPECT_EQ(At(image, r.topLeft() + QPoint(1, 1)), face);
    EXPECT_EQ(At(image, r.topLeft() + QPoint(2, 2)), face);
    // Under the mouse the inner fill becomes the face and the picture shifts by only 1.
    EXPECT_TRUE(ImageAt(image, zoom, 1));
}

TEST_F(FlatToolBar, OwnerCanSkipAButtonAndIsToldEveryStage)
{
    std::map<unsigned, int> stages;
    std::map<unsigned, unsigned> states;
    int skips = 0;
    bar->SetCustomDraw([&](const CToolBarCustomDraw& cd) -> unsigned {
        ++stages[cd.drawStage];
        EXPECT_EQ(cd.owner, &owner);
        // The bar-wide prepaint asks for item stages and a postpaint.
        if (cd.drawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        if (cd.drawStage == CDDS_ITEMPREPAINT) {
            states[cd.itemSpec] = cd.itemState;
            EXPECT_EQ(cd.rc, bar->ButtonRect(Index(cd.itemSpec)));
            skips += cd.itemSpec == ID_BUTTON_MINUS;
            // Returning CDRF_SKIPDEFAULT makes the bar draw nothing for the minus button; every
            // other button asks for its own postpaint.
            return cd.itemSpec == ID_BUTTON_MINUS ? CDRF_SKIPDEFAULT : CDRF_NOTIFYPOSTPAINT;
        }
        return CDRF_DODEFAULT;
    });
    bar->ButtonAction(Index(ID_BUTTON_HIST))->setEnabled(false);
    plat::CheckCommand(bar, ID_BUTTON_MARK, true);
    const QImage image = Grab();

    EXPECT_FALSE(ImageAt(image, Index(ID_BUTTON_MINUS), 0));
    const QRect skipped = bar->ButtonRect(Index(ID_BUTTON_MINUS));
    // Every pixel of the skipped button must be the plain face colour.
    for (int y = skipped.top(); y <= skipped.bottom(); ++y)
        for (int x = skipped.left(); x <= skipped.right(); ++x)
            ASSERT_EQ(At(image, {x, y}), face) << x << "," << y;
    EXPECT_TRUE(ImageAt(image, Index(ID_BUTTON_PLUS), 0));
    EXPECT_TRUE(ImageAt(image, Index(ID_BUTTON_ADJUST), 0));

    EXPECT_EQ(states[ID_BUTTON_HIST], unsigned(CDIS_DISABLED));
    EXPECT_EQ(states[ID_BUTTON_MARK], unsigned(CDIS_CHECKED));
    EXPECT_EQ(states[ID_BUTTON_LOAD], 0u);
    EXPECT_GE(stages[CDDS_PREPAINT], 1);
    EXPECT_EQ(stages[CDDS_POSTPAINT], stages[CDDS_PREPAINT]);
    EXPECT_GE(skips, 1);
    EXPECT_EQ(stages[CDDS_ITEMPOSTPAINT], stages[CDDS_ITEMPREPAINT] - skips);  // all but the skipped
}

TEST_F(FlatToolBar, UpdateRepaintsOnlyChangedButtons)
{
    std::map<unsigned, int> painted;
    bar->SetCustomDraw([&](const CToolBarCustomDraw& cd) -> unsigned {
        if (cd.drawStage == CDDS_ITEMPREPAINT)
            ++painted[cd.itemSpec];
        return CDRF_NOTIFYITEMDRAW;
    });
    bar->update();
    // The first full paint is awaited and the counts cleared, so only repaints caused by the
    // update calls below are counted.
    ASSERT_TRUE(PumpUntil([&] { return !painted.empty(); }, 60s));
    QApplication::processEvents();
    painted.clear();

    const auto same = [](plat::CmdUI&) {};
    // A handler that changes nothing must cause no repaint.
    bar->OnUpdateCmdUI(same);
    QApplication::processEvents();
    EXPECT_TRUE(painted.empty());

    bar->OnUpdateCmdUI([](plat::CmdUI& ui) {
        if (ui.id == ID_BUTTON_HIST)
            ui.enabled = false;
    });
    ASSERT_TRUE(PumpUntil([&] { return !painted.empty(); }, 60s));
    QApplication::processEvents();
    // Disabling one button repaints that button alone.
    EXPECT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted.count(ID_BUTTON_HIST), 1u);
    EXPECT_FALSE(bar->ButtonAction(Index(ID_BUTTON_HIST))->isEnabled());
}

}  // namespace
