// CFrame's mouse protocol, drags and the clamping of every move to the image.

#include <memory>

#include "platform/paint/BufferedWindow.h"
#include "util/DoubleToInt.h"
#include "window/Frame.h"

namespace {

// Edge codes: which sides an edge or corner moves, and its hover cursor.
struct EdgeRow {
    // The code equals the row's position plus one, which FindEdge relies on, so the rows must stay
    // in code order.
    int edge;
    bool left, top, right, bottom;
    int cursor;
};

// Corners on one diagonal share a cursor code: 10 for top-left and bottom-right, 11 for the other
// two. Opposite sides also share one: 8 for top and bottom, 9 for left and right. No row moves two
// opposite sides.
const EdgeRow kEdges[] = {
    {1, true, true, false, false, 10},  // top-left corner
    {2, false, true, true, false, 11},  // top-right corner
    {3, false, false, true, true, 10},  // bottom-right corner
    {4, true, false, false, true, 11},  // bottom-left corner
    {5, false, true, false, false, 8},  // top side
    {6, false, false, true, false, 9},  // right side
    {7, false, false, false, true, 8},  // bottom side
    {8, true, false, false, false, 9},  // left side
};

// Codes outside 1 to 8 give nullptr, 0 (no edge) included; FrameChange and TestStrechFrameOut then
// change nothing.
const EdgeRow* FindEdge(int edge)
{
    return edge >= 1 && edge <= 8 ? &kEdges[edge - 1] : nullptr;
}

// Marker hover and frame-body hover both use it, while edges take their cursor from kEdges.
const int kMoveCursor = 7;

// d cut so that rectangle r moved by it stays inside image.
CSize KeepInside(CSize d, const CRect& r, const CRect& image)
{
    // Each axis tests the low side first, then the high side, so when r is wider than the image
    // the high side wins. Example: r.left 5, image.left 0 and d.cx -8 give 5 - 8 = -3, so d.cx
    // becomes -5 and r.left lands on 0.
    if (r.left + d.cx < image.left)
        d.cx = image.left - r.left;
    if (image.right < r.right + d.cx)
        d.cx = image.right - r.right;
    if (r.top + d.cy < image.top)
        d.cy = image.top - r.top;
    if (image.bottom < r.bottom + d.cy)
        d.cy = image.bottom - r.bottom;
    return d;
}

// One axis of an edge drag by d: the low or high edge moved inward stops 2 pixels
// short of the other; moved outward, d goes to t for the image's test and out is set.
void StretchAxis(bool lowEdge, bool highEdge, int low, int high, int& d, int& t, bool& out)
{
    // Inward means d > 0 for the low edge and d < 0 for the high edge. Example: low 10, high 15
    // and d 6 on the low edge give 16 > 13, so d becomes 3 and low stops at 13. A zero or outward
    // d sets out, with t equal to d.
    if (lowEdge) {
        if (d > 0) {
            if (low + d > high - 2)
                d = high - 2 - low;
        } else {
            t = d;
            out = true;
        }
    }
    if (highEdge) {
        if (d < 0) {
            if (high + d < low + 2)
                d = low + 2 - high;
        } else {
            t = d;
            out = true;
        }
    }
}

}  // namespace

// Returns 1 when the press starts a drag, and CViewRect::OnLButtonDown stops there; 0 leaves the
// press to the cross and the cursor tools.
int CFrame::MouseDown(CPoint pt)
{
    if (!m_bShow)
        return 0;
    // The point is divided by m_dScale and truncated toward zero: with a scale of 2.0, a press at
    // x 7 gives 3.
    const CPoint v{TruncToInt(pt.x / m_dScale), TruncToInt(pt.y / m_dScale)};
    m_ptLast = v;
    m_ptAnchor = CPoint{v.x - m_ptBeg.cx, v.y - m_ptBeg.cy};
    plat::BufferedWindow* view = plat::BufferedWindow::FromHandle(m_pView);
    // m_nHit is what the last hover in MouseMove found: 1 or 2 for a marker, 3 for the frame's
    // inside, 4 for an edge (the edge is stored in m_nEdge). A press therefore acts on the hover
    // state, not on its own point.
    switch (m_nHit) {
    case 1:
    case 2: {
        m_nDrag = m_nHit;
        if (view)
            view->SetCapture();
        // A move that puts the marker onto the pressed image pixel.
        const CPoint m = m_nHit == 1 ? m_pt1 : m_pt2;
        // m_nDrag is already set, so this synthetic move runs as a marker drag. m_ptLast is v at
        // this point, so its difference is measured from the pressed pixel.
        MouseMove(CPoint{TruncToInt((2.0 * v.x - m.x) * m_dScale), TruncToInt((2.0 * v.y - m.y) * m_dScale)});
        // Later moves measure from m_ptAnchor, not from the marker position the synthetic move
        // stored.
        m_ptLast = m_ptAnchor;
        // Only marker drags hide the cursor; CancelDrag shows it again for exactly these codes.
        if (view)
            view->ShowCursor(false);
        return 1;
    }
    case 3:
    case 4:
        // A frame drag measures each move from the anchor, which MoveFrame and FrameChange advance
        // by every clamped step.
        m_ptLast = m_ptAnchor;
        m_nDrag = m_nHit;
        if (view)
            view->SetCapture();
        return 1;
    default:
        return 0;
    }
}

int CFrame::MouseMove(CPoint pt)
{
    if (!m_bShow)
        return 1;
    const CPoint p = ImagePoint(pt);
    // While a drag runs, the hover block below is skipped, so m_nHit and m_nEdge keep the values
    // the press started from.
    if (m_nDrag) {
        std::unique_ptr<plat::DeviceContext> dc;
        if (plat::BufferedWindow* view = plat::BufferedWindow::FromHandle(m_pView))
            dc = std::make_unique<plat::DeviceContext>(*view);
        else
            dc = std::make_unique<plat::DeviceContext>(0, 0);
        CSize d{p.x - m_ptLast.x, p.y - m_ptLast.y};
        switch (m_nDrag) {
        case 1:
            ClearAll();
            MoveAll(d, 0);
            Paint(dc.get());
            // The next difference is measured from the clamped marker, not the pointer. So once
            // the marker stops at the image edge, a pointer that goes further out and comes back
            // moves it again as soon as it re-enters.
            m_ptLast = m_pt1;
            break;
        case 2:
            ClearAll();
            MovePoint(2, d, 0);
            Paint(dc.get());
            m_ptLast = m_pt2;
            break;
        case 3:
            // d is cut against both this frame's image and m_pOther's, so the paired frame moves
            // by the same d and the two stay in step. The other frame paints with no device
            // context.
            d = TestFrameOut(d);
            if (m_pOther && m_pOther->m_bFrame) {
                m_pOther->ClearAll();
                m_pOther->MoveFrame(d);
                m_pOther->Paint(nullptr);
            }
            ClearAll();
            MoveFrame(d);
            Paint(dc.get());
            m_ptLast = m_ptAnchor;
            break;
        case 4:
            // An edge drag keeps the frame at least 2 pixels across and stops an outward edge at
            // the images' bounds. The other frame gets the same edge change.
            d = TestStrechFrameOut(d, m_nEdge);
            if (m_pOther && m_pOther->m_bFrame) {
                m_pOther->ClearAll();
                m_pOther->FrameChange(d, m_nEdge);
                m_pOther->Paint(nullptr);
            }
            ClearAll();
            FrameChange(d, m_nEdge);
            Paint(dc.get());
            m_ptLast = m_ptAnchor;
            break;
        default:
            break;
        }
        return 0;
    }

    // Hover: the first rule that matches.
    int hit = 0, cursor = m_nOldCursor;
    const int l = MarkerSize();
    // The test is strict on both axes: with l at 4, points up to 3 away count, a 7 by 7 square.
    auto near = [&](CPoint m) { return std::abs(p.x - m.x) < l && std::abs(p.y - m.y) < l; };
    if (m_bPoint1 && near(m_pt1)) {
        hit = 1;
        cursor = kMoveCursor;
    } else if (m_bPoint2 && near(m_pt2)) {
        hit = 2;
        cursor = kMoveCursor;
    } else if (m_bFrame) {
        // 3 and 10 screen pixels are turned into image units, with a floor of 1. At scale 2.0, t3
        // is 1 (1.5 truncated) and t10 is 5; at 0.25 they are 12 and 40.
        const int t3 = TruncToInt(3.0 / m_dScale), t10 = TruncToInt(10.0 / m_dScale);
        const int ta = t3 > 1 ? t3 : 1, tb = t10 > 1 ? t10 : 1;
        const CRect& f = m_rcFrame;
        // The test box is the frame grown by ta on every side. Bands are tried in the order right,
        // left, bottom, top, and within a band a point closer than tb to an end picks the corner.
        // Example: frame x 100 to 200, y 50 to 150, ta 3, tb 10: point (199, 55) falls in the
        // right band and 55 < 60, so the edge is 2.
        if (f.left - ta < p.x && p.x < f.right + ta && f.top - ta < p.y && p.y < f.bottom + ta) {
            int edge = 0;
            if (p.x > f.right - ta)
                edge = p.y < f.top + tb ? 2 : p.y > f.bottom - tb ? 3 : 6;
            else if (p.x < f.left + ta)
                edge = p.y < f.top + tb ? 1 : p.y > f.bottom - tb ? 4 : 8;
            else if (p.y > f.bottom - ta)
                edge = p.x > f.right - tb ? 3 : p.x < f.left + tb ? 4 : 7;
            else if (p.y < f.top + ta)
                edge = p.x > f.right - tb ? 2 : p.x < f.left + tb ? 1 : 5;
            if (edge) {
                hit = 4;
                m_nEdge = edge;
                cursor = FindEdge(edge)->cursor;
            } else {
                // A point inside the box but in no band moves the whole frame.
                hit = 3;
                cursor = kMoveCursor;
            }
        }
    }
    m_nHit = hit;
    // The cursor is sent only when it changes, but m_nCursor is stored either way.
    if (cursor != m_nCursor)
        SendCursor(cursor);
    m_nCursor = cursor;
    return 0;
}

int CFrame::MouseUp(CPoint)
{
    // A drag ends even when the overlay was hidden meanwhile, or the capture and the
    // hidden cursor would outlive it.
    if (m_nDrag)
        CancelDrag();
    // Returns 1 only while the overlay is hidden, as MouseMove does.
    return m_bShow ? 0 : 1;
}

void CFrame::CancelDrag()
{
    // With no drag there is no capture or hidden cursor to undo.
    if (!m_nDrag)
        return;
    if (plat::BufferedWindow* view = plat::BufferedWindow::FromHandle(m_pView)) {
        // Only marker drags hid the cursor in MouseDown.
        if (m_nDrag == 1 || m_nDrag == 2)
            view->ShowCursor(true);
        view->ReleaseCapture();
    }
    m_nDrag = 0;
}

int CFrame::RMouseDown()
{
    // While a drag runs on a shown overlay, the right press is claimed with 1.
    return m_bShow && m_nDrag ? 1 : 0;
}

int CFrame::MoveFrame(CSize d)
{
    // The offsets follow the frame's top-left. The anchor moves by the same d, so the next
    // MouseMove difference holds only new pointer motion.
    m_nOffsetX += d.cx;
    m_nOffsetY += d.cy;
    ShiftCorners(d);
    m_ptAnchor = CPoint{m_ptAnchor.x + d.cx, m_ptAnchor.y + d.cy};
    Notify();
    return 0;
}

int CFrame::FrameChange(CSize d, int edge)
{
    if (const EdgeRow* row = FindEdge(edge)) {
        int left = m_rcFrame.left, top = m_rcFrame.top, right = m_rcFrame.right, bottom = m_rcFrame.bottom;
        // Only moving the left or top side changes the offsets. Example: edge 3 with d (5, -2)
        // moves right by 5 and bottom by -2 and leaves the offsets alone.
        if (row->left) {
            left += d.cx;
            m_nOffsetX += d.cx;
        }
        if (row->right)
            right += d.cx;
        if (row->top) {
            top += d.cy;
            m_nOffsetY += d.cy;
        }
        if (row->bottom)
            bottom += d.cy;
        SetCorners(left, top, right, bottom);
    }
    // This runs even for an unknown edge, whose corners stay as they were.
    m_ptAnchor = CPoint{m_ptAnchor.x + d.cx, m_ptAnchor.y + d.cy};
    Notify();
    return 0;
}

int CFrame::MovePoint(int n, CSize d, int bAbsolute)
{
    // Marker 1 carries the frame with it; any other n moves marker 2 alone.
    if (n == 1)
        return MoveAll(d, bAbsolute);
    // An absolute d is a target position, turned into a difference first.
    if (bAbsolute)
        d = CSize{d.cx - m_pt2.x, d.cy - m_pt2.y};
    // A zero-size rectangle at the marker keeps the marker itself within m_rcImage.
    d = KeepInside(d, CRect(m_pt2.x, m_pt2.y, m_pt2.x, m_pt2.y), m_rcImage);
    m_pt2 = CPoint{m_pt2.x + d.cx, m_pt2.y + d.cy};
    Notify();
    return 1;
}

int CFrame::MoveAll(CSize d, int bAbsolute)
{
    if (bAbsolute)
        d = CSize{d.cx - m_pt1.x, d.cy - m_pt1.y};
    // The clamp keeps m_rcSum, read after SumRectCount, inside the image. Marker 1 and the corners
    // therefore move by one d and stop together when m_rcSum touches an edge.
    SumRectCount();
    d = KeepInside(d, m_rcSum, m_rcImage);
    m_pt1 = CPoint{m_pt1.x + d.cx, m_pt1.y + d.cy};
    ShiftCorners(d);
    Notify();
    return 1;
}

CSize CFrame::TestFrameOutOnce(CSize d) const
{
    // All four from the unchanged move.
    const int top = m_rcFrame.top + d.cy - m_rcImage.top;
    const int bottom = m_rcImage.bottom - (m_rcFrame.bottom + d.cy);
    const int left = m_rcFrame.left + d.cx - m_rcImage.left;
    const int right = m_rcImage.right - (m_rcFrame.right + d.cx);
    // All four slacks come from the unclamped d, so a frame taller than the image gets both the
    // top and the bottom correction. Example: frame.top 5, image.top 0 and d.cy -8 give top -3, so
    // d.cy becomes -5.
    if (top < 0)
        d.cy -= top;
    if (bottom < 0)
        d.cy += bottom;
    if (left < 0)
        d.cx -= left;
    if (right < 0)
        d.cx += right;
    return d;
}

CSize CFrame::TestFrameOut(CSize d) const
{
    d = TestFrameOutOnce(d);
    // The other frame tests the already-cut d, so the result fits both.
    if (m_pOther)
        d = m_pOther->TestFrameOutOnce(d);
    return d;
}

CSize CFrame::TestStrechFrameOut(CSize d, int edge) const
{
    const EdgeRow* row = FindEdge(edge);
    if (!row)
        return d;
    const CRect& f = m_rcFrame;
    CSize t;
    bool outX = false, outY = false;
    // Each axis is split: inward parts are cut against the opposite side, and outward parts go to
    // t.
    StretchAxis(row->left, row->right, f.left, f.right, d.cx, t.cx, outX);
    StretchAxis(row->top, row->bottom, f.top, f.bottom, d.cy, t.cy, outY);
    if (t.cx != 0 || t.cy != 0) {
        // The outward parts are tested as a move of the whole frame. Only the moving side can
        // leave the image that way, so the cut is that side's own limit. It is copied back only on
        // the axes marked out.
        t = TestFrameOut(t);
        if (outX)
            d.cx = t.cx;
        if (outY)
            d.cy = t.cy;
    }
    return d;
}

int CFrame::SetMaxFrame()
{
    // d1 drags the top-left corner onto the image's top-left, cut by both images.
    const CSize d1 = TestStrechFrameOut(CSize{m_rcImage.left - m_rcFrame.left, m_rcImage.top - m_rcFrame.top}, 1);
    // The whole image extent is asked as an outward move of the bottom-right corner, and
    // TestFrameOut cuts it to at most the remaining room. Edge 1 leaves right and bottom alone, so
    // computing d2 before FrameChange(d1, 1) gives the same result.
    const CSize d2 = TestStrechFrameOut(CSize{m_rcImage.right, m_rcImage.bottom}, 3);
    ClearAll();
    FrameChange(d1, 1);
    FrameChange(d2, 3);
    Paint(nullptr);
    // The other frame takes the same two changes, so two frames that started on one rectangle end
    // on one rectangle.
    if (m_pOther) {
        m_pOther->ClearAll();
        m_pOther->FrameChange(d1, 1);
        m_pOther->FrameChange(d2, 3);
        m_pOther->Paint(nullptr);
    }
    Notify();
    return 1;
}
