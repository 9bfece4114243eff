// The caption bar: its layout, states, presses and hit test without a window
// (a fake answers what the window would), then the bar on forms of the
// offscreen platform, grabbed at key pixels, and the menus of its buttons.

#include "viewer3d/caption/SFlatCaption.h"

#include "platform/dialogs/MessageBox.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a rectangle from left, top, right and bottom in that order, so each expected value reads
// as two corners and not as a position plus a size.
plat::Rect R(int l, int t, int r, int b)
{
    return plat::Rect{l, t, r, b};
}

// A bar whose window is a few fields.
class FakeBar final : public TSFlatCaptionCore {
public:
    // Answer of Hooked(): when false, the tests expect no command posted, no pin applied and no
    // hit.
    bool hooked = true;
    // Answer of WindowShowState(): this decides whether the maximise command posts SC_MAXIMIZE or
    // SC_RESTORE, and whether HitTest finds anything at all.
    int show = fswNormal;
    // Starts at -100,-100, left of and above every rectangle the tests arrange, so every button
    // begins in the free-out state.
    CPoint cursor{-100, -100};
    // When true, CursorCovered() reports the cursor as hidden by something else, and the tests
    // expect it to be in no button even at a button's centre.
    bool covered = false;
    // Value TrackButtonMenu returns; the menu test reads true as a menu closed by a press on its
    // own button.
    bool pressWaits = false;
    // Counts each TrackButtonMenu call, so a test can tell whether a press opened a menu.
    int menus = 0;
    // Every system command the bar posts, in order, so a test compares the whole sequence at once.
    std::vector<int> posted;
    // Every value handed to ApplyPinned, in order, including repeats of the same value.
    std::vector<bool> pinned;

    bool Hooked() const override { return hooked; }
    int WindowShowState() const override { return show; }
    CPoint CursorPos() const override { return cursor; }
    bool CursorCovered() const override { return covered; }
    void PostSysCommand(int Command) override { posted.push_back(Command); }
    void ApplyPinned(bool Value) override { pinned.push_back(Value); }
    // Stands in for a menu that opens and closes at once; its answer decides whether the check
    // button stays fixed after the menu.
    bool TrackButtonMenu(TSFlatCaptionButton&) override
    {
        ++menus;
        return pressWaits;
    }
    // Puts the cursor at the integer centre of the button, for example 188,12 for 178..198 by
    // 2..22, then lets the bar recompute hover as after a real move.
    void MoveTo(const TSFlatCaptionButton& B)
    {
        cursor = CPoint{(B.Rect.left + B.Rect.right) / 2, (B.Rect.top + B.Rect.bottom) / 2};
        UpdateHover();
    }
    // -50,-50 lies outside every button and the text area, because all arranged rectangles start
    // at 2.
    void MoveAway()
    {
        cursor = CPoint{-50, -50};
        UpdateHover();
    }
};

// Makes only the screen-pin button a check button, which is why pressing it toggles Fixed while
// close, maximise, minimise and help do not.
TSFlatCaptionButton* AddStandard(FakeBar& Bar, std::int32_t Position, TSFlatCaptionCommand Command)
{
    TSFlatCaptionButton* b = Bar.Buttons().Add(Position);
    b->SetCommand(Command);
    b->SetCheckButton(Command == fccScreenPin);
    return b;
}

TEST(FlatCaptionLayout, ArrangePlacesButtonsAndTheTextArea)
{
    {  // no visible button: the whole bar less the spacing
        FakeBar bar;
        AddStandard(bar, -500, fccClose)->SetVisible(false);
        bar.Arrange();
        // The default bar is 120 by 24 and the spacing is 2 on each side, giving 2..118 by 2..22
        // when no button takes room.
        EXPECT_EQ(bar.TextArea(), R(2, 2, 118, 22));
    }
    {  // 1, 1, 0 in this order: a selection sort places them third, second, first
        FakeBar bar;
        TSFlatCaptionButton* a = bar.Buttons().Add(1);
        TSFlatCaptionButton* b = bar.Buttons().Add(1);
        TSFlatCaptionButton* c = bar.Buttons().Add(0);
        bar.Arrange();
        // Buttons are 20 square with a 2-pixel gap, so each one starts 22 after the last. The text
        // area starts 2 after the last button's right edge: 66 + 2 = 68.
        EXPECT_EQ(c->Rect, R(2, 2, 22, 22));
        EXPECT_EQ(b->Rect, R(24, 2, 44, 22));
        EXPECT_EQ(a->Rect, R(46, 2, 66, 22));
        EXPECT_EQ(bar.TextArea(), R(68, 2, 118, 22));
    }
    {  // the five defaults from the right edge, an invisible one keeps its place
        FakeBar bar;
        // A 200-wide bar, so the close button ends at 200 - 2 = 198 and starts at 178.
        bar.SetBarSize(200, 24);
        struct Row {
            std::int32_t Position;
            TSFlatCaptionCommand Command;
            plat::Rect Expected;
        } rows[] = {
            {-500, fccClose, R(178, 2, 198, 22)},    {-400, fccMaximize, R(156, 2, 176, 22)},
            {-300, fccMinimize, R(134, 2, 154, 22)}, {-200, fccHelp, R(112, 2, 132, 22)},
            {-100, fccScreenPin, R(90, 2, 110, 22)},
        };
        // Negative positions are laid out from the right edge. More negative positions go further
        // right: -500 is rightmost and each next button lies 22 further left.
        for (const Row& row : rows)
            AddStandard(bar, row.Position, row.Command);
        bar.Arrange();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bar.Buttons().Items(i)->Rect, rows[i].Expected) << i;
        // The text area ends 2 pixels left of the leftmost button, the pin at 90.
        EXPECT_EQ(bar.TextArea(), R(2, 2, 88, 22));
        // Items follow the order of adding, so index 2 is the minimise button.
        bar.Buttons().Items(2)->SetVisible(false);
        bar.Arrange();
        // The hidden button keeps its old rectangle, and help moves into the same 134..154. Only
        // visible buttons take room, so the pin shifts to 112..132 and the text area ends at 110.
        EXPECT_EQ(bar.Buttons().Items(2)->Rect, R(134, 2, 154, 22));
        EXPECT_EQ(bar.Buttons().Items(3)->Rect, R(134, 2, 154, 22));
        EXPECT_EQ(bar.TextArea(), R(2, 2, 110, 22));
    }
}

TEST(FlatCaptionLayout, ColoursPicturesAndTheSharedStrip)
{
    TSFlatCaptionColors colors;
    // Indexes 13 and -1 both read 0, so valid colour indexes stop below 13, and SetColor at 13
    // below changes nothing.
    EXPECT_EQ(colors.Color(13), 0u);
    EXPECT_EQ(colors.Color(-1), 0u);
    EXPECT_EQ(colors.Color(fclActive), 0xC0C0C0u);
    // States have their own colours, at fclStateBase plus the state.
    EXPECT_EQ(colors.Color(fclStateBase + fbsFreeIn), 0xFF0000u);
    EXPECT_EQ(colors.Color(fclStateBase + fbsDownOut), 0x000080u);
    colors.SetColor(13, 0x123456);
    EXPECT_EQ(colors.Color(13), 0u);

    TSFlatCaptionButtonImages images;
    // A button picture reads -1 until it is set. Index 7 is past the seven states, so SetImage(7,
    // ...) is ignored.
    EXPECT_EQ(images.Image(7), -1);
    images.SetImage(7, 3);
    EXPECT_EQ(images.Image(7), -1);
    images.SetImage(6, 3);
    EXPECT_EQ(images.Image(6), 3);

    // Group order: Disable, FreeOut, FreeIn, DownOut, DownIn, FixedOut, FixedIn.
    const int close[7] = {0, 1, 2, 5, 6, 3, 4};
    for (int state = 0; state < 7; ++state) {
        EXPECT_EQ(SharedImageIndex(fccClose, state), close[state]);
        // The pin's group starts at 28, four groups of seven after close. Five groups give the 35
        // pictures counted below, and 35 x 16 = 560 pixels of width.
        EXPECT_EQ(SharedImageIndex(fccScreenPin, state), 28 + close[state]);
    }
    // Menu and user buttons have no shared picture, and state 7 is out of range for any command.
    EXPECT_EQ(SharedImageIndex(fccMenu, 1), -1);
    EXPECT_EQ(SharedImageIndex(fccUser, 1), -1);
    EXPECT_EQ(SharedImageIndex(fccHelp, 7), -1);

    const TSImageList& strip = SharedImages();
    EXPECT_EQ(strip.Strip().Image().size(), QSize(560, 16));
    EXPECT_EQ(strip.Count(), 35);
    EXPECT_EQ(strip.Transparent(), 0x808000u);  // teal, blue-green-red
    // The same teal read back from the strip's own first pixel in QRgb's red-green-blue order,
    // with alpha masked off.
    EXPECT_EQ(strip.Strip().Image().pixel(0, 0) & 0xFFFFFF, 0x008080u);
}

TEST(FlatCaptionLayout, ButtonStatesAndPresses)
{
    FakeBar bar;
    TSFlatCaptionButton* close = AddStandard(bar, -500, fccClose);
    TSFlatCaptionButton* pin = AddStandard(bar, -100, fccScreenPin);
    bar.Arrange();
    // The cursor starts at -100,-100, so the freshly arranged button is free-out.
    EXPECT_EQ(close->State(), fbsFreeOut);
    bar.MoveTo(*close);
    EXPECT_EQ(close->State(), fbsFreeIn);

    // Pressed, moved off (DownOut), released off: still closes.
    bar.LeftButton(true);
    EXPECT_EQ(close->State(), fbsDownIn);
    bar.MoveAway();
    EXPECT_EQ(close->State(), fbsDownOut);
    bar.LeftButton(false);
    EXPECT_EQ(bar.posted, std::vector<int>{SC_CLOSE});
    // After the release the cursor is still off the button, so it returns to free-out and not
    // free-in.
    EXPECT_EQ(close->State(), fbsFreeOut);

    // A check button released on it toggles Fixed, released off it keeps it.
    bar.MoveTo(*pin);
    bar.LeftButton(true);
    // Pressed and released on the pin: Fixed toggles on, the state is fixed-in while the cursor
    // stays on it, and ApplyPinned receives true.
    bar.LeftButton(false);
    EXPECT_TRUE(pin->Fixed());
    EXPECT_EQ(pin->State(), fbsFixedIn);
    EXPECT_EQ(bar.pinned, std::vector<bool>{true});
    bar.LeftButton(true);
    bar.MoveAway();
    bar.LeftButton(false);
    EXPECT_TRUE(pin->Fixed());
    // Released off the pin, the pin keeps Fixed, yet ApplyPinned is called again with the same
    // true, so a repeated value is expected and not filtered out.
    EXPECT_EQ(bar.pinned, (std::vector<bool>{true, true}));
    EXPECT_TRUE(bar.IsPinned());

    // A covered cursor is in no button; a disabled button runs nothing.
    bar.covered = true;
    // With covered set, the centre of the close button still counts as outside it, so the state
    // stays free-out.
    bar.MoveTo(*close);
    EXPECT_EQ(close->State(), fbsFreeOut);
    bar.covered = false;
    close->SetEnabled(false);
    bar.MoveTo(*close);
    // A disabled button shows the disable state even with the cursor on it.
    EXPECT_EQ(close->State(), fbsDisable);
    bar.LeftButton(true);
    bar.LeftButton(false);
    // Only the earlier SC_CLOSE is in posted: the disabled button's press and release posted
    // nothing.
    EXPECT_EQ(bar.posted.size(), 1u);

    // The maximise and minimise commands follow the window's state; OnButtonClick may change one.
    FakeBar other;
    TSFlatCaptionButton* max = AddStandard(other, -400, fccMaximize);
    other.Arrange();
    // Worked through with the window's show state: maximise on a normal window posts SC_MAXIMIZE,
    // maximise on a maximised one posts SC_RESTORE, and minimise posts SC_MINIMIZE.
    other.ExecuteCommand(max, fccMaximize);
    other.show = fswMaximized;
    other.ExecuteCommand(max, fccMaximize);
    other.ExecuteCommand(max, fccMinimize);
    other.show = fswNormal;
    // The handler gets the command by reference before it runs, so rewriting it to fccHelp makes a
    // maximise post SC_CONTEXTHELP.
    other.OnButtonClick = [](TSFlatCaptionCore*, TSFlatCaptionButton*, TSFlatCaptionCommand& Command) {
        Command = fccHelp;
    };
    other.ExecuteCommand(max, fccMaximize);
    EXPECT_EQ(other.posted, (std::vector<int>{SC_MAXIMIZE, SC_RESTORE, SC_MINIMIZE, SC_CONTEXTHELP}));
    other.hooked = false;
    // Not hooked, the command is dropped: posted still holds four entries.
    other.ExecuteCommand(max, fccClose);
    EXPECT_EQ(other.posted.size(), 4u);
}

TEST(FlatCaptionLayout, PinsAndButtonMenus)
{
    FakeBar bar;
    TSFlatCaptionButton* pin = AddStandard(bar, -100, fccScreenPin);
    pin->SetVisible(false);
    // SetPinned works on a hidden pin button: the bar counts as pinned and the window is told
    // true.
    bar.SetPinned(true);
    EXPECT_TRUE(bar.IsPinned());  // hidden, still pinned
    bar.hooked = false;
    // Without a hook, IsPinned still follows SetPinned, but ApplyPinned is not called, so pinned
    // keeps only the first true.
    bar.SetPinned(false);
    EXPECT_FALSE(bar.IsPinned());
    EXPECT_EQ(bar.pinned, std::vector<bool>{true});  // no window when not hooked
    bar.hooked = true;

    QMenu menu;
    // A check button at position 0 with a popup menu: its press opens the menu instead of posting
    // a command.
    TSFlatCaptionButton* check = bar.Buttons().Add(0);
    check->SetCheckButton(true);
    check->SetPopupMenu(&menu);
    bar.Arrange();
    bar.MoveTo(*check);
    bar.LeftButton(true);
    bar.LeftButton(false);
    EXPECT_EQ(bar.menus, 1);
    // TrackButtonMenu returned false, the menu counted as closed elsewhere, so Fixed is cleared
    // once the menu returns.
    EXPECT_FALSE(check->Fixed());  // closed elsewhere: the button comes back up

    // Closed by a press on the button: it stays fixed until that press ends.
    bar.pressWaits = true;
    bar.LeftButton(true);
    bar.LeftButton(false);
    EXPECT_EQ(bar.menus, 2);
    EXPECT_TRUE(check->Fixed());
    // This press ends the one that closed the menu: it opens no second menu, and its release
    // clears Fixed.
    bar.LeftButton(true);
    bar.LeftButton(false);
    EXPECT_EQ(bar.menus, 2);
    EXPECT_FALSE(check->Fixed());
}

TEST(FlatCaptionLayout, HitTestAndMinimumSize)
{
    FakeBar bar;
    bar.SetBarSize(200, 24);
    AddStandard(bar, -500, fccClose);
    AddStandard(bar, -400, fccMaximize);
    // From the layout test at width 200: close spans 178..198 and maximise spans 156..176, each
    // from 2 to 22 in height.
    bar.Arrange();
    struct Row {
        CPoint Point;
        int Show;
        bool Hooked;
        int Expected;
    } rows[] = {
        {{188, 10}, fswNormal, true, 1},       {{160, 10}, fswNormal, true, 2},
        {{50, 10}, fswNormal, true, kHitText}, {{177, 10}, fswNormal, true, kHitElsewhere},
        {{50, 1}, fswNormal, true, kHitElsewhere}, {{50, 30}, fswNormal, true, kHitNone},
        {{-1, 10}, fswNormal, true, kHitNone}, {{188, 10}, fswMinimized, true, kHitNone},
        {{188, 10}, fswHidden, true, kHitNone}, {{188, 10}, fswNormal, false, kHitNone},
        {{188, 10}, fswMaximized, true, 1},
    };
    for (const Row& row : rows) {
        bar.show = row.Show;
        bar.hooked = row.Hooked;
        EXPECT_EQ(bar.HitTest(row.Point), row.Expected) << row.Point.x << "," << row.Point.y;
    }
    bar.show = fswNormal;
    bar.hooked = true;
    // Maximise is allowed only while a maximise button is visible. No minimise button was added,
    // so minimise is not allowed.
    EXPECT_TRUE(bar.AllowsMaximize());
    EXPECT_FALSE(bar.AllowsMinimize());
    bar.Buttons().Items(1)->SetVisible(false);
    bar.Arrange();
    EXPECT_FALSE(bar.AllowsMaximize());
    // Close only: 22 + 2 x 2 + 10.
    EXPECT_EQ(bar.MinimumSize(), (CSize{36, 24}));
}

TEST(FlatCaptionLayout, ButtonPicturesTextBoxesAndBitmaps)
{
    struct ButtonRow {
        plat::Rect Button;
        TSFlatCaptionTextPos TextPos;
        int TextWidth;
        int Picture;
        plat::Rect ExpectedPicture;
        int CutLeft;
        plat::Rect ExpectedText;
    } buttons[] = {
        {R(0, 2, 20, 22), fctNone, 0, 16, R(2, 4, 18, 20), 0, R(20, 2, 20, 22)},
        {R(0, 2, 40, 22), fctLeft, 10, 16, R(18, 4, 34, 20), 0, R(4, 2, 14, 22)},
        {R(0, 2, 40, 22), fctRight, 10, 16, R(4, 4, 20, 20), 0, R(24, 2, 34, 22)},
        {R(0, 0, 10, 16), fctNone, 0, 16, R(0, 0, 10, 16), 3, R(10, 0, 10, 16)},
        {R(0, 2, 40, 22), fctLeft, 10, 0, plat::Rect{}, 0, R(15, 2, 25, 22)},
    };
    for (const ButtonRow& row : buttons) {
        // The same value goes in both picture arguments, so every picture here is square.
        const TSFlatCaptionButtonLayout l =
            LayoutFlatCaptionButton(row.Button, row.TextPos, row.TextWidth, row.Picture, row.Picture);
        // Worked through the rows: a 16 picture in a 20-wide button is centred at 2..18. A text on
        // the left starts at 4 and the picture follows it from 18. A 10-wide button cuts the
        // picture to 0..10 with (16 - 10) / 2 = 3 pixels cut from its left. With no picture, the
        // 10-wide text is centred at 15..25. A button with no text keeps an empty text rectangle
        // at its right edge.
        EXPECT_EQ(l.Picture, row.ExpectedPicture);
        EXPECT_EQ(l.CutLeft, row.CutLeft);
        EXPECT_EQ(l.Text, row.ExpectedText);
    }

    const plat::Rect area = R(10, 2, 110, 22);
    // Area 10..110 by 2..22 and a 50 by 10 text. Left gives 10 + 3 = 13. Centred gives 10 + (100 -
    // 50) / 2 = 35. Right ends at 110 - 3 = 107. Vertically the box sits at 2 + (20 - 10) / 2 = 7.
    EXPECT_EQ(FlatCaptionTextBox(area, fctLeft, 50, 10), R(13, 7, 63, 17));
    EXPECT_EQ(FlatCaptionTextBox(area, fctNone, 50, 10), R(35, 7, 85, 17));
    EXPECT_EQ(FlatCaptionTextBox(area, fctRight, 50, 10), R(57, 7, 107, 17));
    // A text larger than the area is clipped to the area less 3 on each side horizontally, and to
    // the full height.
    EXPECT_EQ(FlatCaptionTextBox(area, fctRight, 200, 30), R(13, 2, 107, 22));

    // Tiles cut at the edges.
    const TSFlatCaptionBackground tiles = PlaceFlatCaptionBitmap(fbmCopy, 50, 24, 20, 16);
    // A 20 by 16 tile over 50 by 24 makes 3 columns by 2 rows. Copies run row by row, so index 2
    // is the first row's last tile, cut to 40..50. Index 5 is also cut in height to 16..24.
    ASSERT_EQ(tiles.Copies.size(), 6u);
    EXPECT_EQ(tiles.Copies[2].Dest, R(40, 0, 50, 16));
    EXPECT_EQ(tiles.Copies[5].Dest, R(40, 16, 50, 24));
    // A larger bitmap shows its top-left part whatever the alignment.
    for (TSFlatCaptionBitmapPos pos : {fbmLeftTop, fbmCenterMid, fbmRightBottom}) {
        const TSFlatCaptionBackground big = PlaceFlatCaptionBitmap(pos, 100, 24, 300, 40);
        ASSERT_EQ(big.Copies.size(), 1u);
        EXPECT_EQ(big.Copies[0].Dest, R(0, 0, 100, 24));
        EXPECT_TRUE(big.Fill.empty());
    }
    const TSFlatCaptionBackground corner = PlaceFlatCaptionBitmap(fbmRightBottom, 100, 24, 20, 10);
    // Bottom-right: 100 - 20 = 80 and 24 - 10 = 14. The fill covers the full-height strip left of
    // the bitmap, then the part above it.
    EXPECT_EQ(corner.Copies[0].Dest, R(80, 14, 100, 24));
    ASSERT_EQ(corner.Fill.size(), 2u);
    EXPECT_EQ(corner.Fill[0], R(0, 0, 80, 24));
    EXPECT_EQ(corner.Fill[1], R(80, 0, 100, 14));
    const TSFlatCaptionBackground centre = PlaceFlatCaptionBitmap(fbmCenterMid, 100, 24, 20, 10);
    // Centred: (100 - 20) / 2 = 40 and (24 - 10) / 2 = 7. The four fill rectangles cover the
    // background around it.
    EXPECT_EQ(centre.Copies[0].Dest, R(40, 7, 60, 17));
    EXPECT_EQ(centre.Fill.size(), 4u);
    // Stretch is a flag for the caller, not copies. With no bitmap, one fill rectangle covers the
    // whole bar.
    EXPECT_TRUE(PlaceFlatCaptionBitmap(fbmStretch, 100, 24, 20, 10).Stretch);
    EXPECT_EQ(PlaceFlatCaptionBitmap(fbmNone, 100, 24, 20, 10).Fill.size(), 1u);

    // The menu opens at the button's left and below its bottom, 70.
    EXPECT_EQ(TPopupExWindow::MenuPlace(100, 50, R(100, 50, 120, 70), CSize{80, 60}, R(0, 0, 800, 600)),
              (CPoint{100, 70}));
    // It would leave the screen below the button: above it.
    EXPECT_EQ(TPopupExWindow::MenuPlace(100, 550, R(100, 550, 120, 570), CSize{80, 60}, R(0, 0, 800, 600)),
              (CPoint{100, 490}));
    // 780 + 80 would pass the screen's 800, so the menu is pulled left to 800 - 80 = 720 and stays
    // below the button.
    EXPECT_EQ(TPopupExWindow::MenuPlace(780, 50, R(780, 50, 800, 70), CSize{80, 60}, R(0, 0, 800, 600)),
              (CPoint{720, 70}));
}

// ---- on forms of the offscreen platform ----


// Mouse input sent straight to a widget, at a point in its coordinates.
void Mouse(QWidget* W, QEvent::Type Type, Qt::MouseButton Button, QPoint At, Qt::MouseButtons Held)
{
    // The global point comes from mapToGlobal, so it agrees with the local one. sendEvent delivers
    // it at once, so the widget has handled it when this returns.
    QMouseEvent event(Type, QPointF(At), QPointF(W->mapToGlobal(At)), Button, Held, Qt::NoModifier);
    QCoreApplication::sendEvent(W, &event);
}
void Press(QWidget* W, QPoint At, Qt::MouseButton Button = Qt::LeftButton)
{
    // The held buttons include the pressed one, as during a real press. A release holds none.
    Mouse(W, QEvent::MouseButtonPress, Button, At, Button);
}
void Move(QWidget* W, QPoint At, Qt::MouseButtons Held = Qt::LeftButton)
{
    Mouse(W, QEvent::MouseMove, Qt::NoButton, At, Held);
}
void Release(QWidget* W, QPoint At, Qt::MouseButton Button = Qt::LeftButton)
{
    Mouse(W, QEvent::MouseButtonRelease, Button, At, Qt::NoButton);
}
void Click(QWidget* W, QPoint At, Qt::MouseButton Button = Qt::LeftButton)
{
    Press(W, At, Button);
    Release(W, At, Button);
}
// Qt's order for a double click: press, release, then a double-click event in place of the second
// press, then its release.
void DoubleClick(QWidget* W, QPoint At)
{
    Click(W, At);
    Mouse(W, QEvent::MouseButtonDblClick, Qt::LeftButton, At, Qt::LeftButton);
    Release(W, At);
}

// Colours without alpha, to compare with Pixel's masked values.
constexpr QRgb kSilver = 0xC0C0C0, kGray = 0x808080, kWhite = 0xFFFFFF, kBlack = 0, kBlue = 0x0000FF;

QRgb Pixel(const QImage& Image, int X, int Y)
{
    // Drops the alpha byte, so grabbed pixels compare with plain RGB constants.
    return Image.pixel(X, Y) & 0xFFFFFF;
}

// QRect's right() and bottom() are inclusive, hence the <= in both loops.
int CountColour(const QImage& Image, const QRect& Area, QRgb Colour)
{
    int n = 0;
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x)
            n += Pixel(Image, x, y) == Colour;
    return n;
}

struct Form {
    // A QPointer, so a test that deletes the window (as a menu entry does) leaves it null instead
    // of dangling.
    QPointer<QWidget> Window = new QWidget(nullptr, Qt::Tool);
    TSFlatCaption* Bar = nullptr;
    explicit Form(QSize Size = QSize(200, 150))
    {
        Window->resize(Size);
        Window->move(100, 100);
        Bar = new TSFlatCaption(Window);
        Window->show();
        // Lets the show and the bar's first layout run before the test looks at geometry.
        QCoreApplication::processEvents();
    }
    // Deleting a null pointer does nothing, so this is fine after the window is already gone.
    ~Form() { delete Window.data(); }
    QImage Shot() const
    {
        // Brings the bar up to date before the grab, so the image shows the current states and
        // text.
        Bar->UpdateWindow();
        return Window->grab().toImage();
    }
    QPoint Global(int X, int Y) const { return Bar->mapToGlobal(QPoint(X, Y)); }
    QPoint Centre(TSFlatCaptionCommand Command) const
    {
        const plat::Rect r = Bar->ButtonOf(Command)->Rect;
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void ClickButton(TSFlatCaptionCommand Command)
    {
        // The real cursor is moved too, so any hover check that reads the cursor agrees with where
        // the click lands.
        QCursor::setPos(Global(Centre(Command).x(), Centre(Command).y()));
        Click(Bar, Centre(Command));
        QCoreApplication::processEvents();
    }
};

class FlatCaptionForm : public ::testing::Test {
protected:
    // Answers each message box with OK during the test and keeps its calls, so a test can read
    // what a box would have said.
    plat::ScopedMessageBoxAnswerer boxes{plat::IDOK};
};

TEST_F(FlatCaptionForm, TakesTheWindowOverAndPaints)
{
    Form f;
    EXPECT_TRUE(f.Bar->IsHooked());
    // Hooking removes the system frame but keeps the Tool window type.
    EXPECT_TRUE(f.Window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.Window->windowType(), Qt::Tool);
    EXPECT_TRUE(f.Window->isVisible());
    // The bar is 24 high along the top of the window, as wide as the window.
    EXPECT_EQ(f.Bar->geometry(), QRect(0, 0, 200, 24));
    f.Bar->SetText("A caption");
    f.Window->resize(260, 150);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Bar->width(), 260);

    // The cursor is far off the screen, so no button is hot.
    QCursor::setPos(QPoint(5000, 5000));
    f.Bar->UpdateHover();
    QImage shot = f.Shot();
    EXPECT_EQ(Pixel(shot, 150, 12), kSilver);
    EXPECT_EQ(Pixel(shot, 0, 12), kGray);     // lowered bevel: shade at the left
    EXPECT_EQ(Pixel(shot, 150, 23), kWhite);  // light at the bottom
    // The close button's cross, black while the mouse is elsewhere.
    const plat::Rect close = f.Bar->ButtonOf(fccClose)->Rect;
    // The picture sits 2 in from the button's corner, as the layout rows above give for a 16
    // picture in a 20 button.
    const QRect picture(close.left + 2, close.top + 2, 16, 16);
    EXPECT_GT(CountColour(shot, picture, kBlack), 10);
    EXPECT_EQ(CountColour(shot, picture, kBlue), 0);

    // Hovered: blue; a tick after the cursor left: black again.
    QCursor::setPos(f.Global(f.Centre(fccClose).x(), f.Centre(fccClose).y()));
    Move(f.Bar, f.Centre(fccClose), Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Bar->ButtonOf(fccClose)->State(), fbsFreeIn);
    shot = f.Shot();
    EXPECT_GT(CountColour(shot, picture, kBlue), 10);
    EXPECT_EQ(f.Bar->toolTip(), "Close");
    QCursor::setPos(QPoint(5000, 5000));
    // Nothing moved over the bar, so the tick is what notices that the cursor left and brings the
    // button back to free-out.
    TSFlatCaption::HoverTick();
    shot = f.Shot();
    EXPECT_EQ(CountColour(shot, picture, kBlue), 0);

    // Active text black, inactive grey.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(f.Window, &deactivate);
    const plat::Rect area = f.Bar->TextArea();
    // A strip inside the text area, inset by 1, 80 wide: enough to hold the start of the caption.
    const QRect text(area.left + 1, area.top + 1, 80, area.Height() - 2);
    shot = f.Shot();
    EXPECT_EQ(CountColour(shot, text, kBlack), 0);
    EXPECT_GT(CountColour(shot, text, kGray), 5);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(f.Window, &activate);
    EXPECT_TRUE(f.Bar->Active());
    shot = f.Shot();
    EXPECT_GT(CountColour(shot, text, kBlack), 5);

    // A long text ends at the text area, cut.
    f.Bar->SetText(std::string(200, 'W'));
    shot = f.Shot();
    // A 2-wide column starting at the text area's right, rows 3..20, has no black: the long text
    // is clipped there.
    EXPECT_EQ(CountColour(shot, QRect(area.right, 3, 2, 18), kBlack), 0);
}

// At the width it names, the bar shows its whole text: the same pixels as in a wider bar,
// with the mouse on the text or elsewhere.
TEST_F(FlatCaptionForm, AtWidthShowingTextTheTextShowsWhole)
{
    for (const char* text : {"TSDrawingSystem3D 25", "A caption", "Eye of the northern camera : Properties"})
        for (bool hot : {false, true}) {
            SCOPED_TRACE(std::string(text) + (hot ? ", hot" : ""));
            Form f;
            // Maximise and close only, so the text area's width depends on those two buttons.
            f.Bar->ShowButtons({fccMaximize, fccClose});
            f.Bar->SetText(text);
            // Resizes to Width, hovers the text or not, and copies only the text's advance plus 4
            // from inside the frame. Equal images then mean equal text pixels.
            const auto shot = [&](int Width) {
                f.Window->resize(Width, 150);
                QCoreApplication::processEvents();
                const plat::Rect area = f.Bar->TextArea();
                QCursor::setPos(hot ? f.Global(area.left + 5, 12) : QPoint(5000, 5000));
                f.Bar->UpdateHover();
                const int text = QFontMetrics(f.Bar->CaptionFont()).horizontalAdvance(f.Bar->Text().c_str());
                // Inside the frame the text area has while hot.
                return f.Shot().copy(area.left + 1, area.top + 1, text + 4, area.Height() - 2);
            };
            const int width = f.Bar->WidthShowingText();
            const QImage whole = shot(width + 60);
            // At exactly WidthShowingText the text must draw as in a bar 60 wider: nothing elided
            // or cut.
            EXPECT_TRUE(shot(width) == whole);
        }
}

TEST_F(FlatCaptionForm, DragsResizesAndKeepsItsMinimum)
{
    Form f;
    f.Bar->ShowButtons({fccClose});
    const QPoint before = f.Window->pos();
    Press(f.Bar, QPoint(60, 12));
    Move(f.Bar, QPoint(90, 32));
    Release(f.Bar, QPoint(90, 32));
    // A drag on the text by 30,20 moves the window by the same amount.
    EXPECT_EQ(f.Window->pos(), before + QPoint(30, 20));

    // The window's minimum comes from the bar: 36 wide with close only, and the bar's 24 of
    // height.
    EXPECT_GE(f.Window->minimumWidth(), 36);
    EXPECT_GE(f.Window->minimumHeight(), 24);
    // The right edge band of a sizeable form resizes it; not below the minimum.
    QWidget* grip = f.Window->childAt(198, 80);
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->objectName(), "SFlatCaptionGrip");
    Press(grip, QPoint(1, 10));
    Move(grip, QPoint(41, 10));
    Release(grip, QPoint(41, 10));
    // Pressed at local 1 and moved to 41 on the grip: the width grows by 40, to 240.
    EXPECT_EQ(f.Window->width(), 240);
    Press(grip, QPoint(1, 10));
    Move(grip, QPoint(-500, 10));
    Release(grip, QPoint(-500, 10));
    // A drag far to the left stops at the 36 minimum. Then close spans 14..34 and the text area
    // 2..12, which is 10 wide.
    EXPECT_EQ(f.Window->width(), 36);
    EXPECT_EQ(f.Bar->TextArea().Width(), 10);

    // A dialog border has no band; the change keeps the window shown and in place.
    f.Window->resize(200, 150);
    const QRect geometry = f.Window->geometry();
    f.Bar->SetBorder(fcbDialog);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.Bar->IsHooked());
    EXPECT_TRUE(f.Window->isVisible());
    EXPECT_TRUE(f.Window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.Window->geometry(), geometry);
    QWidget* none = f.Window->childAt(198, 80);
    EXPECT_TRUE(none == nullptr || none->objectName() != "SFlatCaptionGrip");
}

TEST_F(FlatCaptionForm, UnhookGivesTheWindowBackAndTheBarMayGoFirst)
{
    Form f;
    f.Window->setMinimumSize(50, 40);
    // After unhooking, the frame returns but the window type and visibility stay.
    f.Bar->Unhook(false);
    EXPECT_FALSE(f.Bar->IsHooked());
    EXPECT_FALSE(f.Window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.Window->windowType(), Qt::Tool);
    EXPECT_TRUE(f.Window->isVisible());
    EXPECT_EQ(f.Window->childAt(198, 80), nullptr);  // no grips left
    // Hook can be done again after Unhook and reports success.
    ASSERT_TRUE(f.Bar->Hook());
    EXPECT_TRUE(f.Window->windowFlags() & Qt::FramelessWindowHint);
    delete f.Bar;  // the form goes on without it
    f.Window->resize(220, 160);
    QCoreApplication::processEvents();
    // The static tick runs after the bar is gone and must not reach it.
    TSFlatCaption::HoverTick();
    // The bar's grip went with it: nothing sits at the new right edge.
    EXPECT_EQ(f.Window->childAt(218, 80), nullptr);
}

// A window manager as X11's: a move it is handed takes the pointer until the
// button goes up, and the program sees neither that release nor, then, a
// double click.
struct MovingWindowManager {
    // Counts calls to the replaced StartSystemMove. The expectations below need it to stay 0.
    static inline int Moves = 0;
    // Set when a system move took the pointer. The next simulated release is then swallowed, as
    // under such a manager.
    static inline bool Grabbed = false;
    // The hook in place before the test, restored by the destructor so later tests get it back.
    bool (*Saved)(QWindow*) = TSFlatCaption::StartSystemMove;
    MovingWindowManager()
    {
        Moves = 0;
        Grabbed = false;
        // The lambda captures nothing, so it converts to the plain function pointer; that is why
        // its state lives in static members.
        TSFlatCaption::StartSystemMove = [](QWindow*) {
            ++Moves;
            Grabbed = true;
            return true;
        };
    }
    ~MovingWindowManager() { TSFlatCaption::StartSystemMove = Saved; }
    // A click of the user, the mouse trembling by a pixel; whether the program saw its release.
    static bool UserClick(QWidget* W, QPoint At, bool Second)
    {
        Press(W, At);
        if (Second)
            Mouse(W, QEvent::MouseButtonDblClick, Qt::LeftButton, At, Qt::LeftButton);
        Move(W, At + QPoint(1, 0));
        // Reads and clears the grab, so each click starts ungrabbed.
        if (std::exchange(Grabbed, false))
            return false;
        Release(W, At + QPoint(1, 0));
        return true;
    }
    static void UserDoubleClick(QWidget* W, QPoint At)
    {
        // The second click carries a double-click event only if the first click's release was
        // seen, as with a real manager.
        const bool seen = UserClick(W, At, false);
        UserClick(W, At, seen);
        QCoreApplication::processEvents();
    }
};

TEST_F(FlatCaptionForm, ADoubleClickOnTheTextMaximisesAndRestoresUnderAMovingWindowManager)
{
    MovingWindowManager manager;
    Form f;
    f.Bar->ShowButtons({fccClose, fccMaximize});
    MovingWindowManager::UserDoubleClick(f.Bar, QPoint(40, 12));
    EXPECT_TRUE(f.Window->isMaximized());
    MovingWindowManager::UserDoubleClick(f.Bar, QPoint(40, 12));
    EXPECT_FALSE(f.Window->isMaximized());
    // Both double clicks worked and the 1-pixel tremble never started a system move.
    EXPECT_EQ(MovingWindowManager::Moves, 0);
    // A drag past the drag distance moves the window with the pointer; where
    // the program places its windows, the window manager is not asked.
    const QPoint before = f.Window->pos();
    const QPoint at = f.Global(40, 12);
    // Past the drag distance in x, so the drag starts.
    const QPoint moved = at + QPoint(20 + QApplication::startDragDistance(), 4);
    Press(f.Bar, QPoint(40, 12));
    Move(f.Bar, f.Bar->mapFromGlobal(at + QPoint(QApplication::startDragDistance() + 5, 2)));
    Move(f.Bar, f.Bar->mapFromGlobal(moved));
    Release(f.Bar, f.Bar->mapFromGlobal(moved));
    // The window moved exactly as far as the pointer did, from the press point.
    EXPECT_EQ(f.Window->pos(), before + (moved - at));
    EXPECT_EQ(MovingWindowManager::Moves, 0);
}

// Past the drag distance the window keeps the offset to the pointer it had at
// the press, from the first move on: it does not slip behind by the distance.
TEST_F(FlatCaptionForm, ADragKeepsTheWindowsOffsetToThePointerFromThePress)
{
    MovingWindowManager manager;
    Form f;
    f.Bar->ShowButtons({fccClose});
    const int d = QApplication::startDragDistance();
    // Each drag is past the drag distance on at least one axis, in different directions.
    const QPoint drags[] = {{d + 5, 2}, {-d - 3, -4}, {0, d + 1}, {2 * d, 3 * d}};
    const QPoint press(40, 12);
    for (const QPoint& drag : drags) {
        SCOPED_TRACE(QString("%1,%2").arg(drag.x()).arg(drag.y()).toStdString());
        // Back to the same place each round, so the earlier rounds do not shift this one's
        // numbers.
        f.Window->move(300, 300);
        QCoreApplication::processEvents();
        const QPoint before = f.Window->pos();
        const QPoint pressAt = f.Global(press.x(), press.y());
        Press(f.Bar, press);
        // Each move's place as the window stood when it was made.
        for (const QPoint& step : {drag, drag + QPoint(3, -2), 2 * drag}) {
            const QPoint pointer = pressAt + step;
            Move(f.Bar, f.Bar->mapFromGlobal(pointer));
            // Already at the first move past the distance, the window is off its start by the
            // pointer's whole offset from the press.
            EXPECT_EQ(f.Window->pos(), before + step);
        }
        Release(f.Bar, f.Bar->mapFromGlobal(pressAt + 2 * drag));
        EXPECT_EQ(f.Window->pos(), before + 2 * drag);
    }
    EXPECT_EQ(MovingWindowManager::Moves, 0);
}

TEST_F(FlatCaptionForm, ButtonsMaximiseMinimiseCloseAndPin)
{
    Form f;
    f.Bar->ShowButtons({fccClose, fccMaximize, fccMinimize, fccScreenPin});
    f.ClickButton(fccMaximize);
    EXPECT_TRUE(f.Window->isMaximized());
    f.ClickButton(fccMaximize);
    EXPECT_FALSE(f.Window->isMaximized());
    // A double click on the text maximises only where a maximise button allows it.
    DoubleClick(f.Bar, QPoint(40, 12));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.Window->isMaximized());
    f.Window->showNormal();
    QCoreApplication::processEvents();

    f.ClickButton(fccScreenPin);
    EXPECT_TRUE(f.Bar->IsPinned());
    // Pinning sets stay-on-top but keeps the window frameless and shown.
    EXPECT_TRUE(f.Window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f.Window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(f.Window->isVisible());
    f.ClickButton(fccScreenPin);
    EXPECT_FALSE(f.Bar->IsPinned());
    EXPECT_FALSE(f.Window->windowFlags() & Qt::WindowStaysOnTopHint);

    f.ClickButton(fccMinimize);
    EXPECT_TRUE(f.Window->isMinimized());
    // A minimised window hits nothing on screen, as HitTest gave kHitNone for fswMinimized.
    EXPECT_EQ(f.Bar->HitTestScreen(f.Global(40, 12)), kHitNone);
    f.Window->showNormal();
    QCoreApplication::processEvents();

    f.Bar->ShowButtons({fccClose});
    // Without a visible maximise button, the double click leaves the window normal.
    DoubleClick(f.Bar, QPoint(40, 12));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.Window->isMaximized());

    f.ClickButton(fccClose);
    EXPECT_FALSE(f.Window->isVisible());
}

// The maximise button shows the frame on a normal window and the restore
// picture (two frames) on a maximised one, in every state of the button.
TEST_F(FlatCaptionForm, TheMaximiseButtonShowsTheRestorePictureOnAMaximisedWindow)
{
    for (int state = 0; state < 7; ++state) {
        // The restore pictures use the same slot per state as close's group, so both map the seven
        // states alike.
        EXPECT_EQ(RestoreImageIndex(state), SharedImageIndex(fccClose, state));
        // In each state the restore picture differs from the maximise picture, so the check below
        // tells them apart.
        EXPECT_NE(RestoreImages().Strip().Image().copy(16 * RestoreImageIndex(state), 0, 16, 16),
                  SharedImages().Strip().Image().copy(16 * SharedImageIndex(fccMaximize, state), 0, 16, 16));
    }
    // State 7 is outside the seven states.
    EXPECT_EQ(RestoreImageIndex(7), -1);

    Form f;
    f.Bar->ShowButtons({fccClose, fccMaximize});
    QCursor::setPos(QPoint(5000, 5000));
    for (bool maximised : {false, true, false}) {
        SCOPED_TRACE(maximised ? "maximised" : "normal");
        if (maximised)
            f.Window->showMaximized();
        else
            f.Window->showNormal();
        QCoreApplication::processEvents();
        ASSERT_EQ(f.Window->isMaximized(), maximised);
        f.Bar->UpdateHover();
        TSFlatCaptionButton* button = f.Bar->ButtonOf(fccMaximize);
        const int state = button->State();
        const TSImageList& list = maximised ? RestoreImages() : SharedImages();
        const int index = maximised ? RestoreImageIndex(state) : SharedImageIndex(fccMaximize, state);
        const QImage strip = list.Strip().Image();
        // The strip's first pixel is taken as its transparent key. Pixels of that colour are
        // skipped, as the bar does not draw them.
        const QRgb key = Pixel(strip, 0, 0);
        // The picture's place in the button, from the same layout as the bar uses, with no text.
        const plat::Rect at = LayoutFlatCaptionButton(button->Rect, fctNone, 0, 16, 16).Picture;
        const QImage shot = f.Shot();
        int drawn = 0, wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QRgb want = Pixel(strip, 16 * index + x, y);
                if (want == key)
                    continue;
                ++drawn;
                wrong += Pixel(shot, at.left + x, at.top + y) != want;
            }
        // At least 20 opaque pixels are compared, so a blank picture cannot pass, and none of them
        // may differ.
        EXPECT_GT(drawn, 20);
        EXPECT_EQ(wrong, 0);
    }
}

// Chooses entry Index of the menu that opens next, from inside its loop; if
// that menu is still open after two seconds, it is closed.
void ChooseInNextMenu(int Index, QPoint* Shown = nullptr)
{
    // Both timers share one pointer. If the menu is deleted, the second timer sees null and closes
    // nothing.
    auto seen = std::make_shared<QPointer<QMenu>>();
    // A zero timer fires once control is back in an event loop, which is the menu's own while it
    // is shown.
    QTimer::singleShot(0, [Index, Shown, seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        *seen = menu;
        if (Shown)
            *Shown = menu->pos();
        // value() gives null for an index out of range, so no entry is made active then.
        menu->setActiveAction(menu->actions().value(Index));
        // Return on the menu triggers its active action.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
    });
    QTimer::singleShot(2000, [seen] {
        if (!seen->isNull() && (*seen)->isVisible())
            (*seen)->close();
    });
}

TEST_F(FlatCaptionForm, CheckButtonMenus)
{
    Form f;
    // Parented to the window, so it is deleted along with the window.
    QMenu* menu = new QMenu(f.Window);
    int first = 0, second = 0;
    QAction* a = menu->addAction("First");
    QAction* b = menu->addAction("Throws");
    QAction* c = menu->addAction("Frees the form");
    a->setStatusTip("The first entry");
    SetMenuItemClick(a, [&] { ++first; });
    SetMenuItemClick(b, [&] {
        ++second;
        // The test expects the bar to catch this and show the text in a message box, answered by
        // the fixture.
        throw std::runtime_error("boom");
    });
    // Deletes the window, and with it the bar and the menu, from inside the menu's action.
    SetMenuItemClick(c, [&] { delete f.Window.data(); });
    TSFlatCaptionButton* button = f.Bar->Buttons().Add(0);
    button->SetCheckButton(true);
    button->SetPopupMenu(menu);
    button->SetHint("Menu");
    const plat::Rect r = button->Rect;
    const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    auto press = [&] {
        QCursor::setPos(f.Global(centre.x(), centre.y()));
        Click(f.Bar, centre);
        QCoreApplication::processEvents();
    };

    QPoint shown;
    ChooseInNextMenu(0, &shown);
    press();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(shown, f.Global(r.left, r.bottom));  // below the button
    EXPECT_FALSE(button->Fixed());
    // Chosen and closed: the button is up and, with the cursor still on it, free-in.
    EXPECT_EQ(button->State(), fbsFreeIn);

    ChooseInNextMenu(1);
    press();
    EXPECT_EQ(second, 1);
    // Exactly one box, for the single throwing entry.
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "boom");
    ChooseInNextMenu(0);
    press();
    EXPECT_EQ(first, 2);
    // After a throwing entry, the menu still works and the button still comes back up.
    EXPECT_FALSE(button->Fixed());

    // An entry that frees the form (and the bar and its menu).
    ChooseInNextMenu(2);
    press();
    // The window is gone and the press returned without touching the freed bar.
    EXPECT_TRUE(f.Window.isNull());
}

TEST_F(FlatCaptionForm, BarMenuOnTheTextAndOwnerDrawnEntries)
{
    Form f;
    QMenu menu;
    struct Swatch final : TSOwnerDrawMenuItem {
        int* Drawn;
        explicit Swatch(int* D) : Drawn(D) {}
        void Measure(plat::DeviceContext&, int& W, int& H) override
        {
            // The entry asks for 60 by 18. The search below finds its widget by that minimum size.
            W = 60;
            H = 18;
        }
        void Draw(plat::DeviceContext& Dc, const plat::Rect& Rect, bool) override
        {
            ++*Drawn;
            // Each draw counts, so the test can tell that the entry was really painted.
            Dc.DrawText("Swatch", Rect, plat::DT_SINGLELINE | plat::DT_VCENTER);
        }
    };
    int drawn = 0, chosen = 0;
    QAction* plain = menu.addAction("Plain");
    SetMenuItemClick(plain, [&] { ++chosen; });
    QAction* swatch = AddOwnerDrawItem(&menu, std::make_unique<Swatch>(&drawn));
    SetMenuItemClick(swatch, [&] { chosen += 10; });
    // The bar's own menu opens on a right click on the text.
    f.Bar->SetPopupMenu(&menu);
    ChooseInNextMenu(0);
    Click(f.Bar, QPoint(40, 12), Qt::RightButton);
    EXPECT_EQ(chosen, 1);

    QPointer<QMenu> seen;
    // Runs inside the open menu. It finds the owner-drawn entry's widget by its 60 by 18 minimum
    // and grabs it so Draw runs. Then it clicks it.
    QTimer::singleShot(0, [&] {
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (open == nullptr)
            return;
        seen = open;
        QWidget* item = nullptr;
        for (QWidget* w : open->findChildren<QWidget*>())
            if (w->minimumSize() == QSize(60, 18))
                item = w;
        if (item == nullptr)
            return;
        item->grab();
        Click(item, QPoint(5, 5));
    });
    // With the menu as context, the timer is dropped if the menu goes first. It closes a menu
    // still open after two seconds.
    QTimer::singleShot(2000, &menu, [&seen] {
        if (seen && seen->isVisible())
            seen->close();
    });
    Click(f.Bar, QPoint(40, 12), Qt::RightButton);
    // 1 from the plain entry before, plus 10 from the swatch.
    EXPECT_EQ(chosen, 11);
    EXPECT_GT(drawn, 0);
}

}  // namespace

TEST_F(FlatCaptionForm, ImageListChangesRepaintAndAListThatGoesIsForgotten)
{
    Form f;
    f.Bar->ShowButtons({fccClose});
    // A user button at -300, left of close, with picture 0 for all seven states, so it draws the
    // list's only picture whatever its state.
    TSFlatCaptionButton* user = f.Bar->Buttons().Add(-300);
    user->SetCommand(fccUser);
    for (int state = 0; state < 7; ++state)
        user->Images().SetImage(state, 0);
    int paints = 0;
    // Counts only paints of the user button, so other elements do not disturb the counts.
    f.Bar->OnDrawElement = [&](TSFlatCaptionCore*, TSFlatCaptionElement Element, TSFlatCaptionButton* Button, bool&) {
        if (Element == TSFlatCaptionElement::Button && Button != nullptr && Button->Command() == fccUser)
            ++paints;
    };
    auto red = std::make_unique<TSImageList>(16, 16, 1);
    // 0x0000FF here is red in blue-green-red order. The grab below counts 0xFF0000 in QRgb's
    // order.
    red->Strip().FillRect(plat::Rect{0, 0, 16, 16}, 0x0000FF);
    TSImageList other(16, 16, 1);
    f.Bar->SetImages(red.get());
    EXPECT_EQ(f.Bar->Images(), red.get());
    const plat::Rect r = user->Rect;
    const QRect picture(r.left + 2, r.top + 2, 16, 16);
    // More than 100 of the 256 picture pixels are red.
    EXPECT_GT(CountColour(f.Shot(), picture, 0xFF0000), 100);

    // A change of the list repaints the bar at once.
    paints = 0;
    // Green reads the same in either byte order.
    red->Strip().FillRect(plat::Rect{0, 0, 16, 16}, 0x00FF00);
    red->Changed();
    EXPECT_GT(paints, 0);
    // Grabbed without UpdateWindow: the repaint already happened on Changed.
    EXPECT_GT(CountColour(f.Window->grab().toImage(), picture, 0x00FF00), 100);

    // Another list: the first one's changes no longer reach the bar.
    f.Bar->SetImages(&other);
    paints = 0;
    red->Changed();
    EXPECT_EQ(paints, 0);
    // A change of the transparent colour also counts as a change and repaints.
    other.SetTransparent(0x123456);
    EXPECT_GT(paints, 0);

    // A list that goes is forgotten, and the bar paints without it.
    f.Bar->SetImages(red.get());
    paints = 0;
    // Destroying the list clears the bar's pointer to it, so Images reads null.
    red.reset();
    EXPECT_EQ(f.Bar->Images(), nullptr);
    f.Shot();
    EXPECT_GT(paints, 0);
    // The bar may go before its list.
    f.Bar->SetImages(&other);
    // The bar goes first. The list's later change must not reach it.
    delete f.Bar;
    other.Changed();
}

TEST_F(FlatCaptionForm, ResizeAndMouseEventsOfTheBar)
{
    Form f;
    f.Bar->ShowButtons({fccClose});
    std::vector<std::string> seen;
    f.Bar->OnResize = [&](TSFlatCaption* Sender) {
        // Before the bar re-arranges: the text area still has the old width.
        seen.push_back("resize " + std::to_string(Sender->width()) + " text " +
                       std::to_string(Sender->TextArea().right));
    };
    f.Bar->OnMouseDown = [&](TSFlatCaption* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, QPoint Pos) {
        // After the bar's own handling: the close button is already down.
        seen.push_back("down " + std::to_string(int(Button)) + " " + std::to_string(Pos.x()) + " close " +
                       std::to_string(Sender->ButtonOf(fccClose)->Down()));
    };
    f.Bar->OnMouseMove = [&](TSFlatCaption*, Qt::KeyboardModifiers, QPoint Pos) {
        seen.push_back("move " + std::to_string(Pos.x()));
    };
    f.Bar->OnMouseUp = [&](TSFlatCaption* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, QPoint Pos) {
        seen.push_back("up " + std::to_string(int(Button)) + " " + std::to_string(Pos.x()) + " close " +
                       std::to_string(Sender->ButtonOf(fccClose)->Down()));
    };
    const int oldRight = f.Bar->TextArea().right;
    f.Window->resize(260, 150);
    QCoreApplication::processEvents();
    ASSERT_FALSE(seen.empty());
    // The last resize report has the new width 260 and the old text right.
    EXPECT_EQ(seen.back(), "resize 260 text " + std::to_string(oldRight));
    EXPECT_GT(f.Bar->TextArea().right, oldRight);

    seen.clear();
    const QPoint close = f.Centre(fccClose);
    QCursor::setPos(f.Global(close.x(), close.y()));
    // Left press on close, then a 1-pixel move with it still held.
    Press(f.Bar, close);
    Move(f.Bar, close + QPoint(1, 0));
    // A right press and release on the text: no menu, both reported.
    Release(f.Bar, QPoint(5000, 5000), Qt::RightButton);
    EXPECT_EQ(seen, (std::vector<std::string>{"down 1 " + std::to_string(close.x()) + " close 1",
                                              "move " + std::to_string(close.x() + 1), "up 2 5000 close 1"}));
    // Releasing elsewhere lets the button go without a command.
    seen.clear();
    QCursor::setPos(QPoint(5000, 5000));
    // The left release with the cursor away lets close up (0) without closing the window.
    Release(f.Bar, QPoint(5, 5));
    EXPECT_EQ(seen, (std::vector<std::string>{"up 1 5 close 0"}));
    EXPECT_TRUE(f.Window->isVisible());
}
