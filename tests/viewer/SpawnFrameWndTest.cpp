/*
 * Drives a frame window that owner-draws its menu bar, using real Qt mouse and key input and pixel
 * grabs of the bar. The fixture registers a small menu resource, loads it into a TestFrame, then
 * shows and activates the window. Each test then checks the frame's hot rectangle, the colours at
 * title corners, which popups are visible and which command ids reached OnCommand. TearDown closes
 * any popup still open before unregistering the resource, so a failed test cannot leave a menu
 * loop running into the next one. Waits go through PumpUntil because popup visibility and repaints
 * settle only after events are processed.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <vector>

#include "platform/windows/BarResources.h"
#include "ModalDriver.h"
#include "PumpUntil.h"
#include "bars/SpawnFrameWnd.h"
#include "bars/ViewerBars.h"

namespace {

using namespace std::chrono_literals;
using plat::MF_POPUP;
using testsupport::PumpUntil;

// The first number is the nesting level: each level-0 popup row starts a title, and the level-1
// rows after it are its items. The row with null text becomes a separator and still counts as an
// action, so "&Again" is action 4 of the File popup. Alpha and Again share the letter a, and Open
// and Another share o, which the letter tests rely on.
const plat::MenuEntry kRows[] = {
    {0, 0, "&File", MF_POPUP}, {1, ID_MENU_OPEN, "&Open"},
    {1, 9101, "&Alpha"},       {1, 0, nullptr},
    {1, 9102, "An&other"},     {1, 9103, "&Again"},
    {0, 0, "&Zoom", MF_POPUP}, {1, ID_MENU_ZOOM_IN, "Zoom &in"},
    {0, 0, "&Help", MF_POPUP}, {1, ID_MENU_HELP, "Help inquiry"},
};
// SetUp passes this id to LoadMenu. The row count is taken from the array, so adding rows needs no
// other change.
const plat::MenuResource kMenu{9950, kRows, std::size(kRows)};

class TestFrame final : public CSpawnFrameWnd {
public:
    std::vector<unsigned> commands;

protected:
    // Records ids in arrival order instead of acting on them, so tests can compare the exact
    // sequence that ran.
    void OnCommand(unsigned id) override { commands.push_back(id); }
};

class SpawnFrame : public testing::Test {
protected:
    void SetUp() override
    {
        // Registered before LoadMenu asks for id 9950.
        plat::RegisterMenu("TestSpawnFrame", kMenu);
        // The images are loaded first; the context menu test expects an item's image to equal the
        // painter's FindImage for its command.
        frame.MenuPainter().LoadToolbarImages(IDR_MENU_IMAGES);
        ASSERT_TRUE(frame.LoadMenu(9950));
        frame.resize(400, 200);
        frame.show();
        // The frame must be the active window for Alt+letter presses to reach it.
        QApplication::setActiveWindow(&frame);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        bar = frame.menuBar();
    }
    void TearDown() override
    {
        // A popup left open by a failed assertion would otherwise keep the frame in its menu loop.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        plat::UnregisterMenu(kMenu);
    }

    QAction* Title(int i) const { return bar->actions()[i]; }
    QRect TitleRect(int i) const { return bar->actionGeometry(Title(i)); }
    // Converted so each pixel compares as an opaque colour against the painter's colours.
    QImage GrabBar() const { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Top-left and bottom-right corners of a title's rectangle in the grabbed bar.
    std::pair<QColor, QColor> Corners(const QImage& image, int i) const
    {
        const QRect r = TitleRect(i);
        // QRect's bottomRight is inclusive, so both sampled pixels lie on the title's own frame.
        return {QColor(image.pixel(r.topLeft())), QColor(image.pixel(r.bottomRight()))};
    }
    QMenu* Popup(int i) const { return Title(i)->menu(); }

    TestFrame frame;
    QMenuBar* bar = nullptr;
};

TEST_F(SpawnFrame, HoveredTitlesAreFramedOneAtATime)
{
    const CBitmapMenu& painter = frame.MenuPainter();
    const std::pair raised{painter.LightColor(), painter.DarkColor()};
    const std::pair flat{painter.MenuColor(), painter.MenuColor()};
    // Only the first three titles exist: File, Zoom and Help.
    for (int hovered = 0; hovered < 3; ++hovered) {
        QTest::mouseMove(bar, TitleRect(hovered).center());
        EXPECT_EQ(frame.HotRect(), TitleRect(hovered));
        const QImage image = GrabBar();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Corners(image, i), i == hovered ? raised : flat) << hovered << " " << i;
    }

    // Off the bar: the frame goes on the leave itself; no timer is needed.
    QTest::mouseMove(frame.centralWidget() ? frame.centralWidget() : static_cast<QWidget*>(&frame), QPoint(200, 150));
    // Both the cleared rectangle and the repainted pixels must hold, so the check pumps until the
    // repaint lands.
    const auto wiped = [&] { return frame.HotRect().isEmpty() && Corners(GrabBar(), 2) == flat; };
    EXPECT_TRUE(PumpUntil(wiped, 60s));
}

TEST_F(SpawnFrame, OpeningAMenuWipesTheFrameAndSinksItsTitle)
{
    const CBitmapMenu& painter = frame.MenuPainter();
    QTest::mouseMove(bar, TitleRect(1).center());
    ASSERT_FALSE(frame.HotRect().isEmpty());

    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, TitleRect(1).center());
    ASSERT_TRUE(PumpUntil([&] { return Popup(1)->isVisible(); }, 60s));
    EXPECT_TRUE(frame.InMenuLoop());
    EXPECT_TRUE(frame.HotRect().isEmpty());
    QTest::mouseMove(bar, TitleRect(0).center() + QPoint(1, 0));
    EXPECT_TRUE(frame.HotRect().isEmpty());  // no frame while a menu is open
    const QImage image = GrabBar();
    // The index is looked up, not assumed to be 1, because moving onto title 0 while a menu is
    // open may switch the open menu.
    const int open = bar->actions().indexOf(bar->activeAction());
    ASSERT_GE(open, 0);
    // Sunken means the colours are reversed from the hover frame: dark top-left, light
    // bottom-right.
    EXPECT_EQ(Corners(image, open), std::pair(painter.DarkColor(), painter.LightColor()));

    Popup(open)->close();
    EXPECT_TRUE(PumpUntil([&] { return !frame.InMenuLoop(); }, 60s));
}

TEST_F(SpawnFrame, TitleNotOwnerDrawnGetsNoFrame)
{
    QAction* late = bar->addMenu(QStringLiteral("&Late"))->menuAction();
    // Lets the bar lay out the new action before its geometry is read.
    QApplication::processEvents();
    QTest::mouseMove(bar, bar->actionGeometry(late).center());
    EXPECT_TRUE(frame.HotRect().isEmpty());
    QTest::mouseMove(bar, TitleRect(0).center());
    EXPECT_EQ(frame.HotRect(), TitleRect(0));
}

TEST_F(SpawnFrame, AltLetterOpensItsMenu)
{
    // Z is the marked letter of "&Zoom", the title at index 1.
    QTest::keyClick(&frame, Qt::Key_Z, Qt::AltModifier);
    EXPECT_TRUE(PumpUntil([&] { return Popup(1)->isVisible(); }, 60s));
    EXPECT_FALSE(Popup(0)->isVisible());
}

TEST_F(SpawnFrame, LettersInAnOpenMenu)
{
    struct Case {
        Qt::Key key;
        std::vector<unsigned> ran;  // empty: the menu stays open
    } cases[] = {
        {Qt::Key_Q, {}},      // no item and no title is marked q
        {Qt::Key_A, {9103}},  // "&Alpha" and "&Again": the lower one
        {Qt::Key_T, {}},      // "An&other" marks o, not t
        {Qt::Key_O, {9102}},  // "&Open" and "An&other"
        {Qt::Key_Z, {}},      // a title's letter does not run an item
    };
    for (const Case& c : cases) {
        frame.commands.clear();
        // Opened directly at the title's bottom-left, in global coordinates, without clicking the
        // bar.
        Popup(0)->popup(bar->mapToGlobal(TitleRect(0).bottomLeft()));
        ASSERT_TRUE(PumpUntil([&] { return Popup(0)->isVisible(); }, 60s));
        QTest::keyClick(Popup(0), c.key);
        QApplication::processEvents();
        EXPECT_EQ(frame.commands, c.ran) << c.key;
        // A command that runs closes the menu; a letter that runs nothing leaves it open.
        EXPECT_EQ(Popup(0)->isVisible(), c.ran.empty()) << c.key;
        Popup(0)->close();
        ASSERT_TRUE(PumpUntil([&] { return !Popup(0)->isVisible(); }, 60s));
    }
}

TEST_F(SpawnFrame, MenusAskTheUpdateHandlerWhenTheyOpen)
{
    std::vector<unsigned> asked;
    frame.SetUpdateHandler([&](plat::CmdUI& ui) {
        asked.push_back(ui.id);
        ui.enabled = ui.id != 9103;
    });
    Popup(0)->popup(bar->mapToGlobal(TitleRect(0).bottomLeft()));
    ASSERT_TRUE(PumpUntil([&] { return Popup(0)->isVisible(); }, 60s));
    // The handler is asked once for each item, bottom row first, and never for the separator.
    EXPECT_EQ(asked, (std::vector<unsigned>{9103, 9102, 9101, ID_MENU_OPEN}));
    EXPECT_FALSE(Popup(0)->actions()[4]->isEnabled());

    // The letter picks "&Again", the lower item, which is disabled: nothing runs, the
    // menu stays.
    frame.commands.clear();
    QTest::keyClick(Popup(0), Qt::Key_A);
    QApplication::processEvents();
    EXPECT_TRUE(frame.commands.empty());
    EXPECT_TRUE(Popup(0)->isVisible());
}

TEST_F(SpawnFrame, ContextMenuAnswersTheCommandChosenByLetter)
{
    QMenu context;
    // Builds the context menu from the resource's second popup, Zoom, whose only item is marked i.
    plat::BuildPopupMenu(&context, kMenu, 1, [&](unsigned id) { frame.commands.push_back(id); });
    EXPECT_EQ(testsupport::RunModal([&] { return context.isVisible(); },
                                    {testsupport::Once([&] { QTest::keyClick(&context, Qt::Key_I); })},
                                    [&] { return frame.TrackPopupMenu(&context, frame.mapToGlobal(QPoint(50, 80))); }),
              unsigned(ID_MENU_ZOOM_IN));
    EXPECT_EQ(frame.commands, std::vector<unsigned>{ID_MENU_ZOOM_IN});
    // A non-null item shows that TrackPopupMenu handed the menu to the frame's painter.
    ASSERT_NE(CBitmapMenu::ItemOf(context.actions()[0]), nullptr);  // drawn by the frame's painter
    EXPECT_EQ(CBitmapMenu::ItemOf(context.actions()[0])->image, frame.MenuPainter().FindImage(ID_MENU_ZOOM_IN));
}

}  // namespace
