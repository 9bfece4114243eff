/*
 * Drives the bar controls with synthetic mouse and key events and checks their states, painted
 * pixels and the messages they send up. A Recorder stands in for the parent window, so tool
 * buttons and arrows can be tested alone while their hover, scroll and command messages are
 * logged. ShellBarsTest builds the whole dialog with its menu and tool frames. Drive acts on
 * popups from inside whatever event loop they run, since a popup may hold control until it closes.
 * Many checks pump the loop because commands and repeats arrive through it rather than at once.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <chrono>
#include <memory>
#include <tuple>
#include <vector>

#include "BarMessages.h"
#include "BarPage.h"
#include "FlatButton.h"
#include "platform/windows/MainWindow.h"
#include "MenuBarButton.h"
#include "platform/dialogs/MessageBox.h"
#include "PumpUntil.h"
#include "QuorvexArt.h"
#include "QuorvexDlg.h"
#include "QuorvexStrings.h"
#include "ScopedEnvFolder.h"
#include "platform/paint/SysColors.h"

using namespace std::chrono_literals;
using testsupport::PumpUntil;

namespace {

// Sends a mouse event straight to w. For a press, the pressed button is added to the held buttons,
// as a real press reports it. A release leaves it out.
void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons held = Qt::NoButton)
{
    const QPointF global = w->mapToGlobal(QPointF(local));
    QMouseEvent e(type, QPointF(local), global, button,
                  held | (type == QEvent::MouseButtonPress ? button : Qt::NoButton), Qt::NoModifier);
    // sendEvent delivers synchronously, so the widget's state can be checked on the next line.
    QApplication::sendEvent(w, &e);
}

// Returns the system colour as 0xRRGGBB, with qRgb's opaque alpha masked off, to compare against
// grabbed pixels masked the same way.
QRgb Sys(int index)
{
    const plat::ColorRef c = plat::GetSysColor(index);
    return qRgb(plat::GetRValue(c), plat::GetGValue(c), plat::GetBValue(c)) & 0xFFFFFF;
}

// Whether some pixel of the rectangle is coloured (not grey).
bool Coloured(const QImage& image, const QRect& r)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A pixel is grey when its three channels are equal.
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                return true;
        }
    return false;
}

// A window that records the private messages sent or posted to it.
struct Recorder {
    QWidget widget;
    // Attached in the constructor; the handler captures this, so messages land in this object's
    // log.
    plat::WindowHandle handle;
    std::vector<std::tuple<unsigned, plat::WParam, plat::LParam>> messages;

    Recorder()
    {
        handle = plat::WindowHandle::Attach(&widget, [this](unsigned msg, plat::WParam w, plat::LParam l) {
            messages.emplace_back(msg, w, l);
            return plat::LResult(0);
        });
    }
    // Counts messages with this id. The default all-ones w matches any wparam, e.g.
    // Count(WM_BAR_HOVER) counts every hover, while Count(WM_BAR_HOVER, p) counts only those for
    // p.
    int Count(unsigned msg, plat::WParam w = ~plat::WParam(0)) const
    {
        int n = 0;
        for (const auto& [m, wp, lp] : messages)
            n += m == msg && (w == ~plat::WParam(0) || wp == w);
        return n;
    }
};

}  // namespace

TEST(BarControlsTest, TheToolStripsAreThreeImagesOnTheMaskColour)
{
    for (const char* name : {"IDB_BITMAP_TOOL_FILES", "IDB_BITMAP_TOOL_FILES_GRAY"}) {
        SCOPED_TRACE(name);
        const QImage strip = QuorvexBitmap(name);
        // 96 x 32: three 32-pixel pictures side by side.
        ASSERT_EQ(strip.size(), QSize(96, 32));
        const QPoint inside[3] = {{10, 10}, {16, 10}, {6, 10}};  // a point of each picture
        for (int i = 0; i < 3; ++i) {
            // The top-left pixel of each picture, at x 0, 32 and 64, is the mask colour, while a
            // point within it is not.
            EXPECT_EQ(strip.pixel(32 * i, 0) & 0xFFFFFF, kToolMaskColor);
            EXPECT_NE(strip.pixel(32 * i + inside[i].x(), inside[i].y()) & 0xFFFFFF, kToolMaskColor);
        }
    }
    // A name with no bitmap behind it gives a null image.
    EXPECT_TRUE(QuorvexBitmap("IDB_BITMAP_TOOL_MAIN").isNull());
}

TEST(BarControlsTest, AToolButtonRisesSinksAndSendsItsIdOnlyWhenReleasedOverIt)
{
    Recorder up;
    QWidget host;
    host.resize(300, 80);
    QFont font;
    font.setPixelSize(11);
    const QFont* fontRef = &font;
    auto* page = new CBarPage(&host, &fontRef, -11);
    page->SetParentHandle(up.handle);
    // Answers the strip's total width: three buttons of 74 make 222.
    ASSERT_EQ(page->BuildToolButtons("IDB_BITMAP_TOOL_FILES", "IDB_BITMAP_TOOL_FILES_GRAY",
                                     {"View", "3D Viewer", "Import Export"},
                                     {ID_FILES_VIEW, ID_FILES_3DVIEWER, ID_FILES_IMPORTEXPORT}, 74, 65),
              222);
    page->setGeometry(2, 2, 222, 65);
    host.show();
    CFlatButton* view = page->ToolButtons()[0];
    // Buttons are laid side by side at x 0, 74 and 148.
    EXPECT_EQ(view->geometry(), QRect(0, 0, 74, 65));
    EXPECT_EQ(page->ToolButtons()[2]->geometry(), QRect(148, 0, 74, 65));
    // The icon is centred: (74 - 32) / 2 = 21, and 3 pixels from the top.
    const QRect icon(21, 3, 32, 32);

    // Flat: no edge, the grey icon.
    EXPECT_EQ(view->State(), kBarFlat);
    QImage image = view->grab().toImage();
    // The top-left pixel shows the face colour, so no edge is drawn.
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, Sys(plat::COLOR_BTNFACE));
    EXPECT_FALSE(Coloured(image, icon));

    // The mouse over it: raised, the colour icon, one hover report up the chain.
    SendMouse(view, QEvent::MouseMove, {37, 30});
    // A second move over the same button must not add a hover report.
    SendMouse(view, QEvent::MouseMove, {38, 31});
    EXPECT_EQ(view->State(), kBarRaised);
    image = view->grab().toImage();
    // Raised means highlight at the top-left corner and shadow at the bottom-right, at 73, 64.
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, Sys(plat::COLOR_3DHILIGHT));
    EXPECT_EQ(image.pixel(73, 64) & 0xFFFFFF, Sys(plat::COLOR_3DSHADOW));
    EXPECT_TRUE(Coloured(image, icon));
    EXPECT_EQ(up.Count(WM_BAR_HOVER), 1);
    EXPECT_EQ(up.Count(WM_BAR_HOVER, CBarWindow::AsParam(view)), 1);

    // Pressed: sunken, icon and caption 2 pixels down and right.
    SendMouse(view, QEvent::MouseButtonPress, {38, 31}, Qt::LeftButton);
    EXPECT_EQ(view->State(), kBarPressed);
    image = view->grab().toImage();
    // Sunken reverses the edge colours of the raised state.
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, Sys(plat::COLOR_3DSHADOW));
    EXPECT_EQ(image.pixel(73, 64) & 0xFFFFFF, Sys(plat::COLOR_3DHILIGHT));
    SendMouse(view, QEvent::MouseButtonRelease, {38, 31}, Qt::LeftButton);
    EXPECT_EQ(view->State(), kBarRaised);
    // The command comes through the event loop, so the test pumps until it is counted.
    ASSERT_TRUE(PumpUntil([&] { return up.Count(plat::WM_COMMAND) == 1; }, 60s));
    EXPECT_EQ(up.Count(plat::WM_COMMAND, ID_FILES_VIEW), 1);

    // Pressed, dragged off and released outside: no command; flat after the next move.
    SendMouse(view, QEvent::MouseButtonPress, {38, 31}, Qt::LeftButton);
    // Moving to x 120, beyond the 74-pixel button, with the button held flattens it.
    SendMouse(view, QEvent::MouseMove, {120, 31}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view->State(), kBarFlat);
    SendMouse(view, QEvent::MouseButtonRelease, {120, 31}, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, {121, 31});
    // Pumps 100 ms with a predicate that never holds, giving any late command time to arrive.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(up.Count(plat::WM_COMMAND), 1);
    EXPECT_EQ(view->State(), kBarFlat);

    // Told that the mouse left, it reports the next hover again.
    EXPECT_EQ(up.Count(WM_BAR_HOVER, CBarWindow::AsParam(view)), 1);
    // The leave message resets the report, so the next move counts as a new hover.
    view->Handle().SendMessage(WM_BAR_LEAVE);
    SendMouse(view, QEvent::MouseMove, {37, 30});
    EXPECT_EQ(up.Count(WM_BAR_HOVER, CBarWindow::AsParam(view)), 2);
    // Another button taking the mouse: the page tells the first one it left.
    SendMouse(page->ToolButtons()[1], QEvent::MouseMove, {10, 10});
    EXPECT_EQ(view->State(), kBarFlat);
    EXPECT_EQ(page->ToolButtons()[1]->State(), kBarRaised);
}

TEST(BarControlsTest, AHeldArrowRepeatsAndAddsTenOnRelease)
{
    Recorder up;
    QWidget host;
    auto* arrow = new CArrowButton(&host);
    arrow->SetParentHandle(up.handle);
    // A 10 x 19 arrow pointing right, sending IDC_TOOL_RIGHT as its wparam.
    ASSERT_TRUE(arrow->Create(">", CRect(0, 0, 10, 19), IDC_TOOL_RIGHT, 1));
    host.show();
    // The black triangle.
    const QImage image = arrow->grab().toImage();
    // At this size the right triangle spans x 4 to 6 on row 9 and only x 4 on row 7. So (6, 9) and
    // (4, 7) are black and (5, 7) is not.
    EXPECT_EQ(image.pixel(6, 9) & 0xFFFFFF, 0u);
    EXPECT_EQ(image.pixel(4, 7) & 0xFFFFFF, 0u);
    EXPECT_NE(image.pixel(5, 7) & 0xFFFFFF, 0u);

    SendMouse(arrow, QEvent::MouseButtonPress, {5, 9}, Qt::LeftButton);
    // Holding starts a repeat timer; each tick sends one step.
    ASSERT_TRUE(PumpUntil([&] { return up.Count(WM_BAR_SCROLL) >= 3; }, 60s));
    SendMouse(arrow, QEvent::MouseButtonRelease, {5, 9}, Qt::LeftButton);
    PumpUntil([] { return false; }, 50ms);
    std::vector<plat::LParam> steps;
    for (const auto& [msg, w, l] : up.messages)
        if (msg == WM_BAR_SCROLL) {
            EXPECT_EQ(w, IDC_TOOL_RIGHT);
            steps.push_back(l);
        }
    // At least three steps while held, plus one on release.
    ASSERT_GE(steps.size(), 4u);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
        EXPECT_EQ(steps[i], plat::LParam(i + 1));
    EXPECT_EQ(steps.back(), 10);

    // Released outside: no last step, and the timer has stopped.
    up.messages.clear();
    SendMouse(arrow, QEvent::MouseButtonPress, {5, 9}, Qt::LeftButton);
    // Dragged to x 40, off the 10-pixel arrow, before any tick can run.
    SendMouse(arrow, QEvent::MouseMove, {40, 9}, Qt::NoButton, Qt::LeftButton);
    SendMouse(arrow, QEvent::MouseButtonRelease, {40, 9}, Qt::LeftButton);
    PumpUntil([] { return false; }, 60ms);
    // No step came for the press or the release outside, and none within 60 ms, so the timer
    // stopped.
    EXPECT_EQ(up.Count(WM_BAR_SCROLL, IDC_TOOL_RIGHT), 0);
}

namespace {

// Each test gets a fresh dialog, registered as the main window and shown. Popups are handled by
// timers made with Drive.
class ShellBarsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dlg = std::make_unique<CQuorvexDlg>();
        // The dialog's handle is registered before OnInitDialog runs; TearDown clears it only
        // after the dialog is destroyed.
        plat::SetMainWindow(m_dlg->Handle());
        m_dlg->OnInitDialog();
        m_dlg->show();
        // Handles the events queued by show before a test reads geometry.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        m_dlg.reset();
        plat::SetMainWindow({});
    }
    CMenuBarButton* MenuButton(int i) const { return m_dlg->MenuPage()->MenuButtons()[i]; }
    // Null when no popup is active or the active one is not a QMenu.
    static QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    static QStringList Items(QMenu* menu)
    {
        QStringList items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                items << a->text();
        return items;
    }
    // Runs step every 10 ms from inside whatever loop runs, until it answers true; closes
    // any popup left open after limit, so no test waits for ever. Stops when the answer
    // goes.
    [[nodiscard]] static std::unique_ptr<QTimer> Drive(std::function<bool()> step,
                                                       std::chrono::milliseconds limit = 10s)
    {
        // The returned pointer owns the timer: dropping it destroys the timer and ends the
        // driving, hence nodiscard.
        auto timer = std::make_unique<QTimer>();
        QTimer* t = timer.get();
        const auto end = std::chrono::steady_clock::now() + limit;
        QObject::connect(t, &QTimer::timeout, [t, step, end] {
            // Measured before step runs, so a late tick still calls step once more.
            const bool late = std::chrono::steady_clock::now() > end;
            if (step() || late) {
                if (late)
                    if (QMenu* menu = OpenPopup())
                        menu->hide();
                t->stop();
            }
        });
        t->start(10);
        return timer;
    }

    // Declared before m_dlg, so it is constructed before the dialog and destroyed after it.
    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    std::unique_ptr<CQuorvexDlg> m_dlg;
};

}  // namespace

TEST_F(ShellBarsTest, TheBarsAreBuiltFromTheMenuTables)
{
    QStringList captions;
    for (CMenuBarButton* b : m_dlg->MenuPage()->MenuButtons()) {
        captions << QString::fromStdString(b->Caption());
        const QFontMetrics metrics(m_dlg->MenuPage()->MenuButtons()[0]->font());
        EXPECT_EQ(b->CaptionRect().left, 4);
        // The width is the caption rectangle's width plus 8. Since the caption starts at 4, 17
        // pixels of caption end at 21 and give 21 - 4 + 8 = 25.
        EXPECT_EQ(b->width(), b->CaptionRect().right - 4 + 8);
    }
    EXPECT_EQ(captions, QStringList({"File", "Preferences", "?"}));
    std::vector<std::string> texts;
    for (CFlatButton* b : m_dlg->ToolButtons()) {
        texts.push_back(b->Caption());
        // Every tool button takes the layout's button size.
        EXPECT_EQ(b->width(), m_dlg->Layout().buttonWidth);
        EXPECT_EQ(b->height(), m_dlg->Layout().buttonHeight);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"View", "3D Viewer", "Import Export"}));
    // Frames: the menu bar's at the top, the tool bar's overlapping it by the margin.
    EXPECT_EQ(m_dlg->MenuFrame()->geometry(), QRect(0, 0, m_dlg->width(), m_dlg->Layout().menuFrame.height));
    EXPECT_EQ(m_dlg->ToolFrame()->y(), m_dlg->Layout().toolFrame.top);
    EXPECT_EQ(m_dlg->ToolFrame()->width(), m_dlg->width());
    // The window fits its bars: no arrows.
    EXPECT_FALSE(m_dlg->ToolFrame()->RightArrow()->isVisible());
    EXPECT_FALSE(m_dlg->MenuFrame()->LeftArrow()->isVisible());
    // The etched border: two pixels on every side.
    const QImage frame = m_dlg->ToolFrame()->grab().toImage();
    // On the left the shadow is outside and the highlight inside; the right side reverses them.
    EXPECT_EQ(frame.pixel(0, 10) & 0xFFFFFF, Sys(plat::COLOR_3DSHADOW));
    EXPECT_EQ(frame.pixel(1, 10) & 0xFFFFFF, Sys(plat::COLOR_3DHILIGHT));
    EXPECT_EQ(frame.pixel(frame.width() - 1, 10) & 0xFFFFFF, Sys(plat::COLOR_3DHILIGHT));
    EXPECT_EQ(frame.pixel(frame.width() - 2, 10) & 0xFFFFFF, Sys(plat::COLOR_3DSHADOW));
}

TEST_F(ShellBarsTest, ACommandFromAToolButtonReachesTheMainWindowThroughTheChain)
{
    // Answers every message box with OK and records the calls.
    plat::ScopedMessageBoxAnswerer ok(plat::IDOK);
    // With no such folder the 3D viewer cannot be loaded, so a message box reports it.
    m_dlg->SetProgramFolder("/nonexistent");
    CFlatButton* button = m_dlg->ToolButtons()[1];  // 3D Viewer
    SendMouse(button, QEvent::MouseButtonPress, {30, 30}, Qt::LeftButton);
    SendMouse(button, QEvent::MouseButtonRelease, {30, 30}, Qt::LeftButton);
    // The command passes through the chain via the event loop before the box appears.
    ASSERT_TRUE(PumpUntil([&] { return !ok.Calls().empty(); }, 60s));
    EXPECT_EQ(ok.Calls()[0].text, "Unable load 3D Viwer");
}

TEST_F(ShellBarsTest, TheWatchdogFlattensAButtonTheMouseLeftQuickly)
{
    CFlatButton* button = m_dlg->ToolButtons()[0];
    const QPoint centre = button->mapToGlobal(QPoint(37, 30));
    QCursor::setPos(centre);
    // Where setPos has no effect, the cursor could never be seen leaving.
    if (QCursor::pos() != centre)
        GTEST_SKIP() << "this platform does not move the cursor";
    SendMouse(button, QEvent::MouseMove, {37, 30});
    ASSERT_EQ(button->State(), kBarRaised);
    // Gone without a move over the bars.
    QCursor::setPos(m_dlg->mapToGlobal(QPoint(m_dlg->width() + 300, 600)));
    ASSERT_TRUE(PumpUntil([&] { return button->State() == kBarFlat; }, 60s));
}

TEST_F(ShellBarsTest, MenuPopupsOpenBelowSlideAndClose)
{
    CMenuBarButton* file = MenuButton(0);
    CMenuBarButton* prefs = MenuButton(1);
    QStringList seen;
    QPoint fileMenuAt;
    int phase = 0;
    // Phase 0 records the File popup and slides to Preferences. Phase 1 waits for the popup
    // showing Common, records it and closes it with Escape.
    auto driver = Drive([&] {
        QMenu* menu = OpenPopup();
        if (phase == 0 && menu && menu->isVisible()) {
            seen << Items(menu).join(',');
            fileMenuAt = menu->pos();
            EXPECT_EQ(file->Flags().state, kBarPressed);
            // Slide onto "Preferences".
            const QPoint over = prefs->mapToGlobal(QPoint(prefs->width() / 2, prefs->height() / 2));
            // The move goes to the open menu, which holds the mouse, at the Preferences button's
            // centre.
            QMouseEvent move(QEvent::MouseMove, QPointF(menu->mapFromGlobal(over)), QPointF(over), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(menu, &move);
            phase = 1;
        } else if (phase == 1 && menu && menu->isVisible() && Items(menu) == QStringList({"Common"})) {
            seen << Items(menu).join(',');
            EXPECT_EQ(prefs->Flags().state, kBarPressed);
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(menu, &esc);
            phase = 2;
            return true;
        }
        return false;
    });
    SendMouse(file, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    // Done only once the popup has closed and the menu button has stopped tracking.
    ASSERT_TRUE(PumpUntil([&] { return phase == 2 && !OpenPopup() && !CMenuBarButton::Tracking(); }, 10s));
    EXPECT_EQ(seen,
              QStringList({"Open,3D Viewer,Import / Export,Complex Files...,Change Data Type...,Exit", "Common"}));
    // The popup opens at the File button's bottom-left corner.
    EXPECT_EQ(fileMenuAt, file->mapToGlobal(QPoint(0, file->height())));
    EXPECT_EQ(prefs->Flags().menuOpen, 0);
    EXPECT_NE(prefs->Flags().state, kBarPressed);
    EXPECT_EQ(file->Flags().menuOpen, 0);
}

TEST_F(ShellBarsTest, AClickOnTheOpenPopupsButtonClosesItForGood)
{
    CMenuBarButton* file = MenuButton(0);
    int opened = 0;
    auto driver = Drive([&] {
        QMenu* menu = OpenPopup();
        if (!menu || !menu->isVisible())
            return false;
        ++opened;
        const QPoint over = file->mapToGlobal(QPoint(5, 5));
        // A press on the File button, delivered to the popup, closes it.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(menu->mapFromGlobal(over)), QPointF(over), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &press);
        return true;
    });
    SendMouse(file, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    // Pumps 300 ms, so a wrong reopening would show up as a second opening.
    PumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(OpenPopup(), nullptr);
    EXPECT_EQ(file->Flags().menuOpen, 0);
    EXPECT_EQ(file->Flags().closedByClick, 0);  // used by the press that closed it

    // The next click opens it again.
    bool again = false;
    auto reopen = Drive([&] {
        QMenu* menu = OpenPopup();
        if (!menu || !menu->isVisible())
            return false;
        again = true;
        menu->hide();
        return true;
    });
    SendMouse(file, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    SendMouse(file, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    // Checked straight after the press returns: the popup's loop ran the driver before the press
    // handler came back.
    EXPECT_TRUE(again);
}

TEST_F(ShellBarsTest, ExitFromTheFilePopupEndsTheWindow)
{
    CMenuBarButton* file = MenuButton(0);
    auto driver = Drive([&] {
        QMenu* menu = OpenPopup();
        if (!menu || !menu->isVisible())
            return false;
        for (QAction* a : menu->actions())
            if (a->text() == "Exit")
                menu->setActiveAction(a);
        // Return on the active Exit action triggers it.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
        return true;
    });
    SendMouse(file, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !m_dlg->isVisible(); }, 10s));
    // Exit closes the dialog as accepted.
    EXPECT_EQ(m_dlg->result(), int(QDialog::Accepted));
}

TEST_F(ShellBarsTest, ANarrowWindowShowsTheRightArrowAndHoldingItScrolls)
{
    m_dlg->resize(120, m_dlg->height());
    QApplication::processEvents();
    CBarFrame* frame = m_dlg->ToolFrame();
    ASSERT_EQ(frame->width(), 120);
    EXPECT_TRUE(frame->RightArrow()->isVisible());
    EXPECT_FALSE(frame->LeftArrow()->isVisible());
    // The right arrow sits inside the 2-pixel margin: x 120 - 2 - 10 = 108, 10 wide, as tall as
    // the frame less both margins.
    EXPECT_EQ(frame->RightArrow()->geometry(), QRect(120 - 2 - 10, 2, 10, frame->height() - 4));
    // The page is clipped short of the arrow.
    const QRegion mask = frame->Page()->mask();
    // The clip stops short of the arrow: 120 - 4 - 10 = 106 wide.
    EXPECT_EQ(mask.boundingRect(), QRect(0, 0, 120 - 4 - 10, frame->height() - 4));

    CArrowButton* right = frame->RightArrow();
    SendMouse(right, QEvent::MouseButtonPress, {5, 10}, Qt::LeftButton);
    // Scrolling ends when the page's right end reaches the margin, which hides the right arrow.
    ASSERT_TRUE(PumpUntil([&] { return frame->Scroll().rightHidden; }, 10s));
    SendMouse(right, QEvent::MouseButtonRelease, {5, 10}, Qt::LeftButton);
    PumpUntil([] { return false; }, 50ms);
    // The right edge is at 118, 2 pixels in from the frame's width of 120.
    EXPECT_EQ(frame->Page()->x() + frame->Page()->width(), 120 - 2);
    EXPECT_TRUE(frame->LeftArrow()->isVisible());
    EXPECT_FALSE(frame->RightArrow()->isVisible());

    // Back with the left arrow until the page sits at the margin again.
    CArrowButton* left = frame->LeftArrow();
    SendMouse(left, QEvent::MouseButtonPress, {5, 10}, Qt::LeftButton);
    // Holding the left arrow brings the page back to x 2, where the left arrow hides.
    ASSERT_TRUE(PumpUntil([&] { return frame->Scroll().leftHidden; }, 10s));
    SendMouse(left, QEvent::MouseButtonRelease, {5, 10}, Qt::LeftButton);
    EXPECT_EQ(frame->Page()->x(), 2);

    // Wide again: no arrows.
    m_dlg->resize(m_dlg->Layout().windowWidth + 50, m_dlg->height());
    QApplication::processEvents();
    EXPECT_FALSE(frame->RightArrow()->isVisible());
    EXPECT_FALSE(frame->LeftArrow()->isVisible());
}
