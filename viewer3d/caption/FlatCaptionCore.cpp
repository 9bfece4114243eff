/*
 * Handles a flat caption bar apart from its window. Pure functions place a button's text and
 * picture, the background picture and the caption text, and map button states to shared picture
 * indices. TSFlatCaptionCore arranges the buttons, tracks hover and clicks, and runs commands,
 * reaching its window through Hooked, InvalidateBar, CursorPos, PostSysCommand, TrackButtonMenu
 * and ApplyPinned. Mouse input flows from LeftButton or UpdateHover into
 * TSFlatCaptionButton::SetState, back into ButtonStateChanged and then to ExecuteCommand.
 * Callbacks on that path may destroy the core, so each method copies m_alive first and stops once
 * the destructor has cleared the flag.
 */
#include "viewer3d/caption/FlatCaptionCore.h"

#include <algorithm>

// Half-open: the right and bottom edges lie outside, matching rects built as left plus width.
bool RectContains(const plat::Rect& R, CPoint P)
{
    return P.x >= R.left && P.x < R.right && P.y >= R.top && P.y < R.bottom;
}

// ---- pure layout ----

TSFlatCaptionButtonLayout LayoutFlatCaptionButton(const plat::Rect& Button, TSFlatCaptionTextPos TextPos,
                                                  int TextWidth, int PictureWidth, int PictureHeight)
{
    TSFlatCaptionButtonLayout out;
    // free goes negative when the text and picture are wider than the button; the gaps then go
    // negative and the picture is clipped below.
    const int free = Button.Width() - (TextWidth + PictureWidth);
    // Three gaps (before, between, after) when both parts exist, else two around the single part.
    // For example, width 40, text 20 and picture 10 give free 10 and gap 3. With fctLeft the text
    // then starts 3 px in and the picture at 3 + 20 + 3 = 26 px.
    const int gap = (TextWidth > 0 && PictureWidth > 0) ? free / 3 : free / 2;
    const int pictureTop = Button.top + (Button.Height() - PictureHeight) / 2;
    int pictureLeft = 0;
    int textLeft = 0;
    if (TextPos == fctLeft && TextWidth > 0) {
        textLeft = Button.left + gap;
        pictureLeft = textLeft + TextWidth + gap;
    } else {
        pictureLeft = Button.left + gap;
        textLeft = pictureLeft + PictureWidth + gap;
    }
    // The text rect is not clipped to the button.
    out.Text = plat::Rect{textLeft, Button.top, textLeft + TextWidth, Button.bottom};
    if (PictureWidth > 0 && PictureHeight > 0) {
        // The picture is clipped to the button. For example, a 20 px picture in a 16 px button
        // with no text gets gap -2, so it starts 2 px left of the button and is cut at its left
        // edge.
        plat::Rect picture{std::max(pictureLeft, Button.left), std::max(pictureTop, Button.top),
                           std::min(pictureLeft + PictureWidth, Button.right),
                           std::min(pictureTop + PictureHeight, Button.bottom)};
        if (!picture.IsEmpty()) {
            out.Picture = picture;
            // CutLeft and CutTop say how far into the picture its visible part starts; 2 in the
            // example above.
            out.CutLeft = picture.left - pictureLeft;
            out.CutTop = picture.top - pictureTop;
        }
    }
    return out;
}

TSFlatCaptionBackground PlaceFlatCaptionBitmap(TSFlatCaptionBitmapPos Pos, int BarWidth, int BarHeight,
                                               int BitmapWidth, int BitmapHeight)
{
    TSFlatCaptionBackground out;
    const plat::Rect whole{0, 0, BarWidth, BarHeight};
    // With no picture, or an empty bar, the whole bar is one fill rect.
    if (Pos == fbmNone || BitmapWidth <= 0 || BitmapHeight <= 0 || whole.IsEmpty()) {
        out.Fill.push_back(whole);
        return out;
    }
    if (Pos == fbmStretch) {
        // Returns no rects; the whole bar is covered by the scaled picture.
        out.Stretch = true;
        return out;
    }
    if (Pos == fbmCopy) {
        // Tiles from the top-left corner; the last column and row are cut at the bar's edge.
        for (int y = 0; y < BarHeight; y += BitmapHeight)
            for (int x = 0; x < BarWidth; x += BitmapWidth)
                out.Copies.push_back({plat::Rect{x, y, std::min(x + BitmapWidth, BarWidth),
                                                 std::min(y + BitmapHeight, BarHeight)},
                                      0, 0});
        return out;
    }
    // For example, fbmCenterBottom is 8, and 8 - 3 = 5 gives column 1 (centre) and row 2 (bottom).
    const int column = (Pos - fbmLeftTop) / 3;  // left, centre, right
    const int row = (Pos - fbmLeftTop) % 3;     // top, middle, bottom
    auto place = [](int Bar, int Bitmap, int Where, int& At, int& Size) {
        // When the bar is not larger than the picture in this direction, the picture starts at 0
        // and is cut to the bar's size.
        if (Bar <= Bitmap) {
            At = 0;
            Size = Bar;
            return;
        }
        const int free = Bar - Bitmap;
        At = Where == 0 ? 0 : Where == 1 ? free / 2 : free;
        Size = Bitmap;
    };
    int x = 0, w = 0, y = 0, h = 0;
    place(BarWidth, BitmapWidth, column, x, w);
    place(BarHeight, BitmapHeight, row, y, h);
    // The fill rects are the strips left and right of the picture at full height, and those above
    // and below it within its column. For example, bar 100x24, picture 40x10 and fbmRightMid give
    // x 60 and y 7, with fills {0,0,60,24}, {60,0,100,7} and {60,17,100,24}; the right strip is
    // empty and skipped.
    for (const plat::Rect& r : {plat::Rect{0, 0, x, BarHeight}, plat::Rect{x + w, 0, BarWidth, BarHeight},
                                plat::Rect{x, 0, x + w, y}, plat::Rect{x, y + h, x + w, BarHeight}})
        if (!r.IsEmpty())
            out.Fill.push_back(r);
    out.Copies.push_back({plat::Rect{x, y, x + w, y + h}, 0, 0});
    return out;
}

plat::Rect FlatCaptionTextBox(const plat::Rect& TextArea, TSFlatCaptionTextPos TextPos, int TextWidth,
                              int TextHeight)
{
    // Insets 3 px on the left and right.
    plat::Rect box{TextArea.left + 3, TextArea.top, TextArea.right - 3, TextArea.bottom};
    // Shorter text is centred vertically; taller text keeps the full height.
    if (TextHeight < box.Height()) {
        box.top += (box.Height() - TextHeight) / 2;
        box.bottom = box.top + TextHeight;
    }
    // Narrower text is aligned by TextPos, and fctLeft stays at the inset. For example, area
    // 0..100 and text 40 give box 3..97; centred this becomes 30..70, and fctRight gives 57..97.
    if (TextWidth < box.Width()) {
        if (TextPos == fctNone)
            box.left += (box.Width() - TextWidth) / 2;
        else if (TextPos == fctRight)
            box.left = box.right - TextWidth;
        box.right = box.left + TextWidth;
    }
    return box;
}

namespace {

// Within a group: Disable, FreeOut, FreeIn, DownOut, DownIn, FixedOut, FixedIn.
constexpr int kGroupPosition[7] = {0, 1, 2, 5, 6, 3, 4};

}  // namespace

int SharedImageIndex(TSFlatCaptionCommand Command, int State)
{
    // Only the five commands fccClose through fccScreenPin have shared pictures, seven per command
    // in kGroupPosition order. For example, fccMaximize with fbsDownIn gives (3 - 2) * 7 + 4 = 11.
    if (Command < fccClose || Command > fccScreenPin || State < 0 || State > 6)
        return -1;
    return (Command - fccClose) * 7 + kGroupPosition[State];
}

int RestoreImageIndex(int State)
{
    // Returns the position within one group of seven, with the states reordered as in
    // kGroupPosition; for example, fbsFixedOut (3) gives 5.
    return State < 0 || State > 6 ? -1 : kGroupPosition[State];
}

// ---- the bar without its window ----

TSFlatCaptionCore::TSFlatCaptionCore() = default;

// Clears the flag in place, so methods still running that copied m_alive see that the core is
// gone.
TSFlatCaptionCore::~TSFlatCaptionCore()
{
    *m_alive = false;
}

void TSFlatCaptionCore::SetBarSize(int Width, int Height)
{
    if (Width == m_barWidth && Height == m_barHeight)
        return;
    m_barWidth = Width;
    m_barHeight = Height;
    // A new bar size moves the right-aligned buttons and the text area.
    Arrange();
    InvalidateBar(plat::Rect{0, 0, m_barWidth, m_barHeight});
}

void TSFlatCaptionCore::SetText(const std::string& Value)
{
    if (m_text == Value)
        return;
    m_text = Value;
    // Caption text does not move buttons, so a repaint is enough.
    RepaintBar();
}

void TSFlatCaptionCore::SetSpacingX(std::int32_t Value)
{
    if (m_spacingX == Value)
        return;
    m_spacingX = Value;
    // The spacing insets the text area, which only Arrange recomputes.
    Arrange();
    RepaintBar();
}

void TSFlatCaptionCore::SetSpacingY(std::int32_t Value)
{
    if (m_spacingY == Value)
        return;
    m_spacingY = Value;
    Arrange();
    RepaintBar();
}

void TSFlatCaptionCore::SetBitmapPos(TSFlatCaptionBitmapPos Value)
{
    if (m_bitmapPos == Value)
        return;
    m_bitmapPos = Value;
    RepaintBar();
}

void TSFlatCaptionCore::SetTextPos(TSFlatCaptionTextPos Value)
{
    if (m_textPos == Value)
        return;
    m_textPos = Value;
    RepaintBar();
}

void TSFlatCaptionCore::SetBevel(TSFlatCaptionBevel Value)
{
    if (m_bevel == Value)
        return;
    m_bevel = Value;
    RepaintBar();
}

void TSFlatCaptionCore::SetCaptionBevel(TSFlatCaptionBevel Value)
{
    if (m_captionBevel == Value)
        return;
    m_captionBevel = Value;
    RepaintBar();
}

void TSFlatCaptionCore::SetActive(bool Value)
{
    if (m_active == Value)
        return;
    m_active = Value;
    RepaintBar();
}

bool TSFlatCaptionCore::IsPinned() const
{
    for (int i = 0; i < m_buttons.Count(); ++i) {
        const TSFlatCaptionButton* b = m_buttons.Items(i);
        // True if any pin button is fixed.
        if (b->Command() == fccScreenPin && b->Fixed())
            return true;
    }
    return false;
}

void TSFlatCaptionCore::SetPinned(bool Value)
{
    for (int i = 0; i < m_buttons.Count(); ++i)
        if (TSFlatCaptionButton* b = m_buttons.Items(i); b->Command() == fccScreenPin)
            b->SetFixed(Value);
    if (Hooked())
        ApplyPinned(Value);
}

// Arrange must rerun after any change to button geometry, visibility or bar size, since Rect and
// the text area are only set here.
void TSFlatCaptionCore::Arrange()
{
    m_textArea = plat::Rect{0, 0, m_barWidth, m_barHeight};
    std::vector<TSFlatCaptionButton*> sorted;
    for (int i = 0; i < m_buttons.Count(); ++i)
        sorted.push_back(m_buttons.Items(i));
    // A selection sort: buttons of equal Position need not keep their list order.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        std::size_t smallest = i;
        for (std::size_t j = i + 1; j < sorted.size(); ++j)
            if (sorted[j]->Position() < sorted[smallest]->Position())
                smallest = j;
        std::swap(sorted[i], sorted[smallest]);
    }
    std::size_t at = 0;
    // Negative positions, most negative first, stack leftward from the right edge. For example, on
    // a 200 px bar with buttons 20 wide and spacing 2, Position -2 gets 178..198 and Position -1
    // gets 156..176.
    for (; at < sorted.size() && sorted[at]->Position() < 0; ++at) {
        TSFlatCaptionButton& b = *sorted[at];
        // Hidden buttons take no room and keep their last Rect.
        if (!b.Visible())
            continue;
        m_textArea.right -= b.Width() + b.Spacing();
        b.Rect = plat::Rect{m_textArea.right, b.Top(), m_textArea.right + b.Width(), b.Top() + b.Height()};
    }
    // The rest stack rightward from the left edge, with the spacing in front. In the same example,
    // Position 0 gets 2..22 and Position 3 gets 24..44.
    for (; at < sorted.size(); ++at) {
        TSFlatCaptionButton& b = *sorted[at];
        if (!b.Visible())
            continue;
        m_textArea.left += b.Width() + b.Spacing();
        b.Rect = plat::Rect{m_textArea.left - b.Width(), b.Top(), m_textArea.left, b.Top() + b.Height()};
    }
    m_textArea.left += m_spacingX;
    m_textArea.right -= m_spacingX;
    m_textArea.top += m_spacingY;
    m_textArea.bottom -= m_spacingY;
    // The rects have moved, so the button under the cursor may have changed.
    UpdateHover();
}

void TSFlatCaptionCore::UpdateHover()
{
    if (!Hooked() || !BarVisible())
        return;
    const int show = WindowShowState();
    if (show == fswHidden || show == fswMinimized)
        return;
    // Starts as covered when something else lies over the cursor, so no button turns hot.
    bool covered = CursorCovered();
    const CPoint at = CursorPos();
    const auto alive = m_alive;
    // Walks from the last button down: a later button wins an overlap, and once any button holds
    // the cursor every earlier button is set out.
    for (int i = m_buttons.Count() - 1; i >= 0 && *alive; --i) {
        TSFlatCaptionButton* b = m_buttons.Items(i);
        if (b == nullptr || !b->Visible())
            continue;
        const bool inside = RectContains(b->Rect, at);
        // Only In changes here, so this never counts as a release. The report to the bar may still
        // run callbacks, hence the alive check in the loop.
        b->SetState(inside && !covered, b->Down(), b->Fixed());
        covered = covered || inside;
    }
    if (!*alive)
        return;
    // The text area is hot only when no button covers the cursor.
    const bool hot = RectContains(m_textArea, at) && !covered;
    if (hot != m_textHot) {
        m_textHot = hot;
        InvalidateBar(m_textArea);
    }
}

void TSFlatCaptionCore::LeftButton(bool Down)
{
    const auto alive = m_alive;
    // Refreshes In first, so the press or release goes to the button under the cursor.
    UpdateHover();
    for (int i = m_buttons.Count() - 1; i >= 0 && *alive; --i) {
        TSFlatCaptionButton* b = m_buttons.Items(i);
        if (b == nullptr || !b->Visible())
            continue;
        if (b->In()) {
            if (Down)
                b->SetState(true, true, b->Fixed());
            else
                b->SetState(true, false, b->Fixed() != (b->CheckButton() && b->Down()));
        } else {
            // Buttons away from the cursor lose In and Down; one that was down counts as a release
            // in SetState.
            b->SetState(false, false, b->Fixed());
        }
    }
}

void TSFlatCaptionCore::ButtonStateChanged(TSFlatCaptionButton& Button, bool Released)
{
    if (Button.In()) {
        // The hint follows whichever button is now under the cursor.
        m_hint = Button.Hint();
        ButtonHint(m_hint);
    }
    // Only the release of a visible, enabled button runs its command.
    if (!Released || !Button.Visible() || !Button.Enabled())
        return;
    const auto alive = m_alive;
    ExecuteCommand(&Button, Button.Command());
    if (!*alive)
        return;
    // After the command, a fixed check button that has a menu shows it. TrackButtonMenu's result
    // decides whether the button stays fixed.
    if (Hooked() && Button.CheckButton() && Button.PopupMenu() != nullptr && Button.Fixed()) {
        const bool pressWaits = TrackButtonMenu(Button);
        if (!*alive)
            return;
        // A press on the button closed the menu: its release un-fixes the button.
        if (!pressWaits) {
            // Written directly to bypass SetState, so no second release is reported.
            Button.m_fixed = false;
            Button.Invalidate();
        }
    }
}

void TSFlatCaptionCore::ExecuteCommand(TSFlatCaptionButton* Button, TSFlatCaptionCommand Command)
{
    if (!Hooked())
        return;
    // OnButtonClick runs before the built-in action and may destroy or unhook the bar; either ends
    // the method.
    if (OnButtonClick) {
        const auto alive = m_alive;
        OnButtonClick(this, Button, Command);
        if (!*alive || !Hooked())
            return;
    }
    switch (Command) {
    case fccClose:
        PostSysCommand(SC_CLOSE);
        break;
    case fccMaximize:
        // Toggles: a maximized window is restored, any other is maximized.
        PostSysCommand(WindowShowState() == fswMaximized ? SC_RESTORE : SC_MAXIMIZE);
        break;
    case fccMinimize:
        PostSysCommand(WindowShowState() == fswMinimized ? SC_RESTORE : SC_MINIMIZE);
        break;
    case fccHelp:
        PostSysCommand(SC_CONTEXTHELP);
        break;
    case fccScreenPin:
        // Pinning follows the button's Fixed, which LeftButton has already flipped before the
        // release is reported.
        if (Button != nullptr)
            SetPinned(Button->Fixed());
        break;
    default:
        break;
    }
}

int TSFlatCaptionCore::HitTest(CPoint Point) const
{
    if (!Hooked() || !BarVisible())
        return kHitNone;
    const int show = WindowShowState();
    if (show == fswHidden || show == fswMinimized)
        return kHitNone;
    if (!RectContains(plat::Rect{0, 0, m_barWidth, m_barHeight}, Point))
        return kHitNone;
    // Same last-first order as UpdateHover, so a click lands on the button shown as hot. For
    // example, a point over Items(2) returns 3.
    for (int i = m_buttons.Count() - 1; i >= 0; --i) {
        const TSFlatCaptionButton* b = m_buttons.Items(i);
        if (b->Visible() && RectContains(b->Rect, Point))
            return i + 1;
    }
    // Margins from the spacing and gaps between buttons count as elsewhere.
    return RectContains(m_textArea, Point) ? kHitText : kHitElsewhere;
}

CSize TSFlatCaptionCore::MinimumSize() const
{
    // Everything except the text area, plus 10 px for text. For example, a 200 px bar with a 150
    // px text area gives width 60.
    return CSize{m_barWidth + 10 - m_textArea.Width(), m_barHeight};
}

bool TSFlatCaptionCore::AllowsMinimize() const
{
    // Only a visible, enabled minimize button allows minimizing. SetVisible, SetEnabled and
    // SetCommand call UpdateFormStyle when this may change.
    for (int i = 0; i < m_buttons.Count(); ++i)
        if (const TSFlatCaptionButton* b = m_buttons.Items(i);
            b->Command() == fccMinimize && b->Visible() && b->Enabled())
            return true;
    return false;
}

bool TSFlatCaptionCore::AllowsMaximize() const
{
    // Only a visible, enabled maximize button allows maximizing, on the same terms as
    // AllowsMinimize.
    for (int i = 0; i < m_buttons.Count(); ++i)
        if (const TSFlatCaptionButton* b = m_buttons.Items(i);
            b->Command() == fccMaximize && b->Visible() && b->Enabled())
            return true;
    return false;
}
