/*
 * Paints the caption bar in three layers: the background, then each button, then the caption text.
 * For each layer, an OnDrawElement handler may clear the default-draw flag and paint that layer
 * itself. The background is filled, stretched or copied in pieces as PlaceFlatCaptionBitmap lays
 * it out. Each button takes its picture from its own image index, the linked image list or the
 * shared standard strips, then draws its text and frame by state. DrawFrame draws the two-tone
 * one-pixel edge used by all three layers.
 */
#include "viewer3d/caption/SFlatCaption.h"

// First colours the left and top edges and Second the right and bottom ones, so light then shade
// looks raised and shade then light sunken. The far edges sit at right - 1 and bottom - 1 because
// R's right and bottom lie just outside it. For R {0, 0, 10, 5} the first pen runs (0,4) to (0,0)
// to (9,0), and the second runs from there to (9,4) and back to (0,4).
void TSFlatCaption::DrawFrame(plat::DeviceContext& Dc, const plat::Rect& R, plat::ColorRef First,
                              plat::ColorRef Second)
{
    Dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, First});
    Dc.MoveTo(R.left, R.bottom - 1);
    Dc.LineTo(R.left, R.top);
    Dc.LineTo(R.right - 1, R.top);
    Dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, Second});
    Dc.LineTo(R.right - 1, R.bottom - 1);
    Dc.LineTo(R.left, R.bottom - 1);
}

void TSFlatCaption::OnPaint(plat::DeviceContext& Dc)
{
    if (!m_form || !isVisible())
        return;
    // Each element is offered to the handler with defaultDraw set to true. The default painting
    // runs unless the handler set it to false; with no handler set, every element is painted.
    const auto element = [&](TSFlatCaptionElement Kind, TSFlatCaptionButton* Button) {
        bool defaultDraw = true;
        if (OnDrawElement)
            OnDrawElement(this, Kind, Button, defaultDraw);
        return defaultDraw;
    };
    // The background goes first so the buttons and the text are painted over it.
    if (element(TSFlatCaptionElement::Bar, nullptr))
        PaintBackground(Dc);
    for (int i = 0; i < Buttons().Count(); ++i) {
        TSFlatCaptionButton* b = Buttons().Items(i);
        if (element(TSFlatCaptionElement::Button, b))
            PaintButton(Dc, *b);
    }
    if (element(TSFlatCaptionElement::Text, nullptr))
        PaintText(Dc);
}

void TSFlatCaption::PaintBackground(plat::DeviceContext& Dc)
{
    const int w = BarWidth(), h = BarHeight();
    const plat::ColorRef brush = Colors().Color(Active() ? fclActive : fclInactive);
    // Without a bitmap both sizes are 0 and fbmNone is passed, so the placement asks only for
    // filled rectangles.
    const int bw = m_bitmap ? m_bitmap->Image().width() : 0;
    const int bh = m_bitmap ? m_bitmap->Image().height() : 0;
    const TSFlatCaptionBackground place = PlaceFlatCaptionBitmap(m_bitmap ? BitmapPos() : fbmNone, w, h, bw, bh);
    // The fill rectangles are the parts of the bar that the picture leaves uncovered; Stretch
    // scales the whole bitmap over the whole bar, and each copy puts a piece of it at its own
    // size.
    for (const plat::Rect& r : place.Fill)
        Dc.FillRect(r, brush);
    if (place.Stretch)
        Dc.StretchBlt(0, 0, w, h, *m_bitmap, 0, 0, bw, bh);
    for (const TSFlatCaptionBlit& copy : place.Copies)
        Dc.BitBlt(copy.Dest.left, copy.Dest.top, copy.Dest.Width(), copy.Dest.Height(), *m_bitmap, copy.SourceX,
                  copy.SourceY);
    const plat::ColorRef shade = Colors().Color(fclShade), light = Colors().Color(fclLight);
    // The bevel is drawn after the picture so the picture cannot cover it.
    if (Bevel() == fbvRaised)
        DrawFrame(Dc, plat::Rect{0, 0, w, h}, light, shade);
    else if (Bevel() == fbvLowered)
        DrawFrame(Dc, plat::Rect{0, 0, w, h}, shade, light);
}

void TSFlatCaption::PaintButton(plat::DeviceContext& Dc, TSFlatCaptionButton& Button)
{
    if (!Button.Visible())
        return;
    const int state = Button.State();
    const TSImageList* list = nullptr;
    // An index of -1 means the button has no picture of its own for this state.
    int index = Button.Images().Image(state);
    // Only commands from fccClose to fccScreenPin fall back to the shared strips, so this test
    // depends on the order of the command values.
    if (index == -1 && Button.Command() >= fccClose && Button.Command() <= fccScreenPin) {
        // On a maximised window the maximise button restores: it shows so.
        const bool restores = Button.Command() == fccMaximize && WindowShowState() == fswMaximized;
        list = restores ? &RestoreImages() : &SharedImages();
        index = restores ? RestoreImageIndex(state) : SharedImageIndex(Button.Command(), state);
    } else if (index >= 0) {
        // An index of 0 or more is drawn from the bar's linked image list; if no list is linked,
        // this leaves the list null.
        list = m_imageLink.Sender();
    }
    // An index past the list's end drops the picture, so the button shows only its text.
    if (list != nullptr && index >= list->Count())
        list = nullptr;
    const bool hasText = !Button.Text().empty() && Button.TextPos() != fctNone;
    const unsigned rtl = m_rightToLeft ? unsigned(plat::DT_RTLREADING) : 0u;
    Dc.SelectFont(m_buttonFont);
    int textWidth = 0;
    if (hasText) {
        plat::Rect measured{0, 0, 0, 0};
        // DT_CALCRECT only measures the text; two pixels are added to the measured width before
        // the layout uses it.
        Dc.DrawText(Button.Text(), measured, plat::DT_SINGLELINE | plat::DT_CALCRECT | rtl);
        textWidth = measured.Width() + 2;
    }
    // With no text, fctNone and a width of 0 let the picture take the whole button; with no list,
    // a 0 x 0 picture leaves the room to the text.
    const TSFlatCaptionButtonLayout layout =
        LayoutFlatCaptionButton(Button.Rect, hasText ? Button.TextPos() : fctNone, textWidth,
                                list ? list->Width() : 0, list ? list->Height() : 0);
    // An empty picture rectangle, such as on a button too small for it, skips the picture; the cut
    // offsets pass on whatever part of the strip the layout trimmed.
    if (list != nullptr && !layout.Picture.IsEmpty())
        list->Draw(Dc, layout.Picture, index, layout.CutLeft, layout.CutTop);
    if (hasText) {
        Dc.SetBkMode(plat::TRANSPARENT);
        const unsigned flags = plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE | rtl;
        const auto pass = [&](int D, plat::ColorRef Colour) {
            const plat::Rect box{layout.Text.left + D, layout.Text.top + D, layout.Text.right + D,
                                 layout.Text.bottom + D};
            // A box that the layout or the one-pixel shift left empty is skipped, not drawn.
            if (box.IsEmpty())
                return;
            Dc.SetTextColor(Colour);
            Dc.DrawText(Button.Text(), box, flags);
        };
        // The state's text colour is found by offsetting the state from fclStateBase.
        const plat::ColorRef colour = Colors().Color(state + fclStateBase);
        // The second pass of two lies one pixel left and up of the first: in place.
        switch (state) {
        // A disabled button's light copy, one pixel down and right, under the state colour gives
        // etched text; fbsFreeIn uses a shade copy instead; fixed and pressed states draw once,
        // shifted down and right, so the text looks pushed in.
        case fbsDisable:
            pass(1, Colors().Color(fclLight));
            pass(0, colour);
            break;
        case fbsFreeIn:
            pass(1, Colors().Color(fclShade));
            pass(0, colour);
            break;
        case fbsFixedOut:
        case fbsFixedIn:
        case fbsDownIn:
            pass(1, colour);
            break;
        default:
            pass(0, colour);
            break;
        }
    }
    // Only flat, enabled buttons get a frame: raised when fbsFreeIn, sunken when fixed or pressed,
    // and none in the other states.
    if (Button.Flat() && Button.Enabled()) {
        const plat::ColorRef shade = Colors().Color(fclShade), light = Colors().Color(fclLight);
        if (state == fbsFreeIn)
            DrawFrame(Dc, Button.Rect, light, shade);
        else if (state == fbsFixedOut || state == fbsFixedIn || state == fbsDownIn)
            DrawFrame(Dc, Button.Rect, shade, light);
    }
}

void TSFlatCaption::PaintText(plat::DeviceContext& Dc)
{
    Dc.SetBkMode(plat::TRANSPARENT);
    Dc.SelectFont(m_captionFont);
    unsigned flags = plat::DT_SINGLELINE | plat::DT_END_ELLIPSIS | (m_rightToLeft ? unsigned(plat::DT_RTLREADING) : 0u);
    plat::Rect measured{0, 0, 0, 0};
    // Measured on one line with the flags used to draw it, so the box matches what is drawn.
    Dc.DrawText(Text(), measured, flags | plat::DT_CALCRECT);
    // FlatCaptionTextBox places the measured size inside TextArea according to TextPos.
    const plat::Rect box = FlatCaptionTextBox(TextArea(), TextPos(), measured.Width(), measured.Height());
    // A text that fits is never cut: its whole-pixel measure may fall a
    // fraction of a pixel short of what the ellipsis is judged by.
    if (measured.Width() <= TextArea().Width() - 6)
        flags &= ~unsigned(plat::DT_END_ELLIPSIS);
    const auto pass = [&](int D, plat::ColorRef Colour) {
        const plat::Rect moved{box.left + D, box.top + D, box.right + D, box.bottom + D};
        if (moved.IsEmpty())
            return;
        Dc.SetTextColor(Colour);
        Dc.DrawText(Text(), moved, flags);
    };
    // Hot text has a shade copy one pixel down and right, then the fbsFreeIn state colour in
    // place; otherwise it is drawn once, in the active or inactive text colour.
    if (TextHot()) {
        pass(1, Colors().Color(fclShade));
        pass(0, Colors().Color(fclStateBase + fbsFreeIn));
    } else {
        pass(0, Colors().Color(Active() ? fclTextActive : fclTextInactive));
    }
    const plat::ColorRef shade = Colors().Color(fclShade), light = Colors().Color(fclLight);
    // The text area's bevel is drawn last, over any text that reaches its edge.
    if (CaptionBevel() == fbvRaised)
        DrawFrame(Dc, TextArea(), light, shade);
    else if (CaptionBevel() == fbvLowered)
        DrawFrame(Dc, TextArea(), shade, light);
}
