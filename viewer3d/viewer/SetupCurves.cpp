/*
 * Maps transfer-curve points between curve units and an editor's plot box, finds the point under
 * the mouse, and draws frame, cross hair, cursor labels and curve through a TSCurveCanvas.
 * TSCurveEditorCore holds the layout, last mouse position, hot point index and drag flag.
 * TrackMouse and SetDragging erase what is about to change by drawing it again with its colours
 * set to the background, then change the curve and redraw everything with PaintAll. A saved copy
 * of Layout is restored after each erase pass, so only the cursor position in it changes. Paint
 * alone clears the whole box first.
 */
#include "viewer3d/viewer/SetupCurves.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3D.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Curve units: X runs from 0 to 32768 and Y from 0 to 65535 across the plot box.
constexpr std::int32_t kCurveX = 32768;
constexpr std::int32_t kCurveY = 65535;

}  // namespace

TSCurveLayout ComputeCurveLayout(std::int32_t Width, std::int32_t Height, std::int32_t TextWidth,
                                 std::int32_t TextHeight)
{
    TSCurveLayout l;
    // Each side reserves margin, frame overhang, cross-hair mark and label space; the left side
    // adds the label width plus 2 and the bottom the label height plus 2. With the defaults s is
    // 9, so a 200 x 150 box with 24 x 12 labels gives a plot from (35, 9) to (190, 126).
    const std::int32_t s = l.Margin + l.FrameOverhang + l.MarkLength + l.LabelSpace;
    l.PlotLeft = s + TextWidth + 2;
    l.PlotTop = s;
    l.PlotRight = Width - s - 1;
    l.PlotBottom = Height - s - 1 - (TextHeight + 2);
    return l;
}

TSIntPoint CurveToScreen(const TSCurveLayout& L, TSIntPoint V)
{
    // Out-of-range values are clamped, so such points sit on the plot's edge; Y is flipped because
    // screen Y grows downward, so Y 0 lands on PlotBottom and 65535 on PlotTop.
    const std::int32_t x = std::clamp(V.X, 0, kCurveX);
    const std::int32_t y = std::clamp(V.Y, 0, kCurveY);
    return {L.PlotLeft + IntMulDiv(x, L.PlotRight - L.PlotLeft, kCurveX),
            L.PlotBottom - IntMulDiv(y, L.PlotBottom - L.PlotTop, kCurveY)};
}

TSIntPoint ScreenToCurve(const TSCurveLayout& L, TSIntPoint S)
{
    // No clamping here; the callers test InPlot before converting.
    return {IntMulDiv(S.X - L.PlotLeft, kCurveX, L.PlotRight - L.PlotLeft),
            IntMulDiv(L.PlotBottom - S.Y, kCurveY, L.PlotBottom - L.PlotTop)};
}

bool InPlot(const TSCurveLayout& L, TSIntPoint P)
{
    return P.X >= L.PlotLeft && P.X <= L.PlotRight && P.Y >= L.PlotTop && P.Y <= L.PlotBottom;
}

std::int32_t HitTestCurvePoint(const TSCurveLayout& L, const TSCnv3DIITransformer* Curve, TSIntPoint Mouse)
{
    std::int32_t hot = -1;
    if (Curve == nullptr)
        return hot;
    // A point counts only if both distances are below best, which starts at 4 (so within 3 pixels)
    // and then shrinks to the smaller distance, making later points compete with the closest
    // found; a distance of 0 on either axis ends the search.
    std::int32_t best = 4;
    for (std::int32_t i = 0; i < Curve->Count(); ++i) {
        const TSIntPoint p = CurveToScreen(L, {Curve->GetPointX(i), Curve->GetPointY(i)});
        const std::int32_t dx = std::abs(Mouse.X - p.X);
        const std::int32_t dy = std::abs(Mouse.Y - p.Y);
        if (dx < best && dy < best) {
            hot = i;
            best = std::min(dx, dy);
            if (best < 1)
                break;
        }
    }
    return hot;
}

void TSCurveEditorCore::HitTest()
{
    HotIndex = HitTestCurvePoint(Layout, Curve, LastMouse);
}

void TSCurveEditorCore::DrawMarker(TSIntPoint C, std::int32_t R, bool Diamond, std::int32_t Colour)
{
    if (Canvas == nullptr)
        return;
    // The fifth vertex repeats the first, so four lines close the shape.
    const TSIntPoint diamond[5] = {{C.X - R, C.Y}, {C.X, C.Y - R}, {C.X + R, C.Y}, {C.X, C.Y + R}, {C.X - R, C.Y}};
    const TSIntPoint square[5] = {
        {C.X - R, C.Y - R}, {C.X - R, C.Y + R}, {C.X + R, C.Y + R}, {C.X + R, C.Y - R}, {C.X - R, C.Y - R}};
    const TSIntPoint* p = Diamond ? diamond : square;
    for (int k = 0; k < 4; ++k)
        Canvas->Line(p[k], p[k + 1], Colour);
}

void TSCurveEditorCore::DrawFrame()
{
    if (Canvas == nullptr)
        return;
    const TSCurveLayout& l = Layout;
    const std::int32_t c = l.FrameColor;
    Canvas->Line({l.PlotLeft - l.FrameOverhang, l.PlotTop}, {l.PlotRight + l.FrameOverhang, l.PlotTop}, c);
    Canvas->Line({l.PlotLeft - l.FrameOverhang, l.PlotBottom}, {l.PlotRight + l.FrameOverhang, l.PlotBottom}, c);
    Canvas->Line({l.PlotLeft, l.PlotTop - l.FrameOverhang}, {l.PlotLeft, l.PlotBottom + l.FrameOverhang}, c);
    Canvas->Line({l.PlotRight, l.PlotTop - l.FrameOverhang}, {l.PlotRight, l.PlotBottom + l.FrameOverhang}, c);
    if (l.TickLength <= 0)
        return;
    // Nine ticks per side at each tenth of the plot.
    for (std::int32_t k = 1; k <= 9; ++k) {
        const std::int32_t x = l.PlotLeft + IntMulDiv(l.PlotRight - l.PlotLeft, k, 10);
        Canvas->Line({x, l.PlotTop - l.TickLength}, {x, l.PlotTop}, c);
        Canvas->Line({x, l.PlotBottom + l.TickLength}, {x, l.PlotBottom}, c);
        const std::int32_t y = l.PlotTop + IntMulDiv(l.PlotBottom - l.PlotTop, k, 10);
        Canvas->Line({l.PlotLeft - l.TickLength, y}, {l.PlotLeft, y}, c);
        Canvas->Line({l.PlotRight + l.TickLength, y}, {l.PlotRight, y}, c);
    }
}

void TSCurveEditorCore::DrawCrossHair()
{
    const TSCurveLayout& l = Layout;
    if (Canvas == nullptr || !InPlot(l, {l.CursorX, l.CursorY}))
        return;
    const std::int32_t c = l.CrossColor;
    const std::int32_t x = l.CursorX, y = l.CursorY;
    if (l.MarkLength > 0) {
        // Marks sit outside the ticks on all four sides, in the cursor's row and column.
        Canvas->Line({x, l.PlotTop - l.TickLength - l.MarkLength - 1}, {x, l.PlotTop - l.TickLength}, c);
        Canvas->Line({x, l.PlotBottom + l.TickLength + l.MarkLength + 1}, {x, l.PlotBottom + l.TickLength}, c);
        Canvas->Line({l.PlotLeft - l.TickLength - l.MarkLength - 1, y}, {l.PlotLeft - l.TickLength, y}, c);
        Canvas->Line({l.PlotRight + l.TickLength + l.MarkLength + 1, y}, {l.PlotRight + l.TickLength, y}, c);
    }
    // The cross hair leaves CrossGap pixels clear around the cursor and stops short of the frame.
    Canvas->Line({x, l.PlotTop + 2}, {x, y - l.CrossGap + 1}, c);
    Canvas->Line({x, y + l.CrossGap}, {x, l.PlotBottom - 1}, c);
    Canvas->Line({l.PlotLeft + 2, y}, {x - l.CrossGap + 1, y}, c);
    Canvas->Line({x + l.CrossGap, y}, {l.PlotRight - 1, y}, c);
}

void TSCurveEditorCore::DrawCursorLabels()
{
    const TSCurveLayout& l = Layout;
    if (Canvas == nullptr || !InPlot(l, {l.CursorX, l.CursorY}))
        return;
    // Cursor position in thousandths of the plot, 0 at the left and bottom; a cursor in the middle
    // gives 500.
    const std::int32_t px = IntMulDiv(l.CursorX - l.PlotLeft, 1000, l.PlotRight - l.PlotLeft);
    const std::int32_t py = IntMulDiv(l.PlotBottom - l.CursorY, 1000, l.PlotBottom - l.PlotTop);
    const TSIntPoint size = Canvas->TextSize();
    const std::int32_t w = size.X, h = size.Y;
    const auto label = [&](std::int32_t Left, std::int32_t Top, std::int32_t Value) {
        const std::int32_t right = Left + w, bottom = Top + h;
        Canvas->Text(Left, Top, right, bottom, std::to_string(Value), l.LabelTextColor);
        const std::int32_t f = l.LabelFrameColor;
        Canvas->Line({Left - 1, Top - 1}, {right + 1, Top - 1}, f);
        Canvas->Line({right + 1, Top - 1}, {right + 1, bottom + 1}, f);
        Canvas->Line({right + 1, bottom + 1}, {Left - 1, bottom + 1}, f);
        Canvas->Line({Left - 1, bottom + 1}, {Left - 1, Top - 1}, f);
    };
    // Each label shifts by the same thousandths of its own size plus 2, so at 0 and 1000 it lies
    // on opposite sides of the cursor line.
    label(l.Margin + 1, l.CursorY - h - 1 + IntMulDiv(py, h + 2, 1000), py);
    const std::int32_t bottom = Canvas->Height() - l.Margin - 2;
    label(l.CursorX - IntMulDiv(px, w + 2, 1000) + 1, bottom - h, px);
}

void TSCurveEditorCore::DrawCurve()
{
    if (Canvas == nullptr || Curve == nullptr || Curve->Count() == 0)
        return;
    const TSCurveLayout& l = Layout;
    const std::int32_t n = Curve->Count();
    const auto at = [&](std::int32_t i) { return CurveToScreen(l, {Curve->GetPointX(i), Curve->GetPointY(i)}); };
    for (std::int32_t i = 1; i < n; ++i) {
        // While dragging, the two segments touching the hot point use DragLineColor.
        const bool hot = Dragging && (i - 1 == HotIndex || i == HotIndex);
        Canvas->Line(at(i - 1), at(i), hot ? l.DragLineColor : l.CurveColor);
    }
    // End points are squares and inner points diamonds; the dragged point is always a square of
    // DragRadius.
    for (std::int32_t i = 0; i < n; ++i) {
        const bool end = i == 0 || i == n - 1;
        if (i != HotIndex)
            DrawMarker(at(i), l.PointRadius, !end, l.PointColor);
        else if (Dragging)
            DrawMarker(at(i), l.DragRadius, false, l.DragColor);
        else
            DrawMarker(at(i), l.HotRadius, !end, l.HotColor);
    }
}

void TSCurveEditorCore::PaintAll()
{
    DrawFrame();
    DrawCrossHair();
    DrawCursorLabels();
    DrawCurve();
}

void TSCurveEditorCore::Paint()
{
    if (Canvas == nullptr)
        return;
    Canvas->Fill(Layout.Background);
    PaintAll();
}

void TSCurveEditorCore::TrackMouse(TSIntPoint P)
{
    // An unchanged position returns at once, so repeated events do not flicker.
    if (P == LastMouse)
        return;
    LastMouse = P;
    const std::int32_t old = HotIndex;
    HitTest();
    if (Curve == nullptr || Canvas == nullptr)
        return;
    const TSCurveLayout kept = Layout;
    std::int32_t fresh = HotIndex;
    // The erase pass uses the old hot index so the markers drawn before are the ones painted over.
    HotIndex = old;
    const std::int32_t bg = Layout.Background;
    Layout.CrossColor = Layout.LabelTextColor = Layout.LabelFrameColor = bg;
    Layout.PointColor = Layout.HotColor = Layout.DragLineColor = Layout.DragColor = bg;
    // During a drag the point moves, so its lines are erased too.
    if (Dragging)
        Layout.CurveColor = bg;
    DrawCrossHair();
    DrawCursorLabels();
    if (Dragging || fresh != old)
        DrawCurve();
    if (Dragging) {
        TSIntPoint q = P;
        // The first and last points are held on the left and right edges; only their Y follows the
        // mouse, clamped to the plot.
        const bool first = old == 0;
        const bool last = old >= 0 && old == Curve->Count() - 1;
        if (first || last) {
            q.X = first ? kept.PlotLeft : kept.PlotRight;
            q.Y = std::clamp(q.Y, kept.PlotTop, kept.PlotBottom);
        }
        // Leaving the plot while dragging deletes the dragged point; fresh takes the index
        // MovePoint or AddPoint returns.
        if (InPlot(kept, q)) {
            const TSIntPoint v = ScreenToCurve(kept, q);
            fresh = old != -1 ? Curve->MovePoint(old, v.X, v.Y) : Curve->AddPoint(v.X, v.Y);
        } else {
            if (old != -1)
                Curve->DeletePoint(old);
            fresh = -1;
        }
    }
    // Restores the real colours, then records the cursor so the cross hair and labels follow it.
    Layout = kept;
    Layout.CursorX = LastMouse.X;
    Layout.CursorY = LastMouse.Y;
    HotIndex = fresh;
    PaintAll();
}

void TSCurveEditorCore::SetDragging(bool V)
{
    if (V == Dragging)
        return;
    // Without a curve or canvas no drag can start, and OnApply is not run.
    if (Curve == nullptr || Canvas == nullptr) {
        Dragging = false;
        return;
    }
    const TSCurveLayout kept = Layout;
    const std::int32_t bg = Layout.Background;
    if (V && HotIndex == -1) {
        // A press on empty space adds a point there and drags it.
        if (!InPlot(kept, LastMouse))
            return;
        Layout.CurveColor = Layout.PointColor = Layout.HotColor = Layout.DragLineColor = Layout.DragColor = bg;
        DrawCurve();
        const TSIntPoint v = ScreenToCurve(kept, LastMouse);
        HotIndex = Curve->AddPoint(v.X, v.Y);
        Dragging = true;
    } else {
        // Only the markers change colour here, so only they are erased.
        Layout.PointColor = Layout.HotColor = Layout.DragColor = bg;
        DrawCurve();
        Dragging = V;
    }
    Layout = kept;
    PaintAll();
    // Runs only when a drag ends, after the final repaint.
    if (!V && OnApply)
        OnApply();
}
