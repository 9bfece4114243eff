/*
 * Implements flat bar buttons that stay flat until hovered, rise under the mouse, sink while
 * pressed and report a click to their parent's handle. Qt mouse events feed OnMouseMove and
 * OnLButtonDown/Up, which set the state and repaint. WM_BAR_LEAVE from the holder flattens the
 * button and re-arms the hover report. CArrowButton adds a 10 ms timer that, while the button is
 * held, asks m_repeat for scroll steps and posts them as WM_BAR_SCROLL.
 */
#include "FlatButton.h"

#include <QMouseEvent>

#include "BarMessages.h"
#include "platform/paint/PaintExtras.h"
#include "platform/paint/SysColors.h"

CFlatButton::CFlatButton(QWidget* parent) : CBarWindow(parent) {}

bool CFlatButton::Create(const std::string& caption, const CRect& rect, unsigned id)
{
    m_id = id;
    m_caption = caption;
    // The button is placed in parent coordinates and shown at once; this always returns true.
    setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    show();
    return true;
}

int CFlatButton::CreateWithIcons(const std::string& caption, const CRect& rect, unsigned id, const QImage& hot,
                                 const QImage& normal, const QFont* const* font, int fontHeight)
{
    // Images and font height are stored before Create so that the layout computed afterwards can
    // size itself from the hot image.
    m_hot = hot;
    m_normal = normal;
    m_font = font;
    m_fontHeight = fontHeight;
    CFlatButton::Create(caption, rect, id);
    m_layout =
        ComputeFlatButtonLayout(m_layoutMode, rect.Width(), rect.Height(), m_hot.width(), m_hot.height(), m_fontHeight);
    return 1;
}

void CFlatButton::SetState(int state)
{
    // Repaints only on a real change, so repeated moves within one state cost nothing.
    if (state == m_state)
        return;
    m_state = state;
    Invalidate();
}

void CFlatButton::OnPaint(plat::DeviceContext& dc)
{
    // m_font points at a font pointer; if the outer pointer is null, painting selects no font.
    const plat::ColorRef face = PaintFace(dc, m_font ? *m_font : nullptr, plat::COLOR_WINDOWTEXT);
    switch (m_state) {
    case kBarRaised:
        plat::DrawImage(dc, m_layout.iconX, 3, m_hot, face);
        plat::DrawTextBroken(dc, m_caption, m_layout.caption, m_layout.format);
        break;
    case kBarPressed:
        // A pressed button shifts its image 2 pixels right and down and uses the pressed caption
        // rect.
        plat::DrawImage(dc, m_layout.iconX + 2, 5, m_hot, face);
        plat::DrawTextBroken(dc, m_caption, m_layout.pressedCaption, m_layout.format);
        break;
    default:
        plat::DrawImage(dc, m_layout.iconX, 3, m_normal, face);
        plat::DrawTextBroken(dc, m_caption, m_layout.caption, m_layout.format);
        break;
    }
    // The edge is painted last, so it lies over the image and the caption.
    PaintEdge(dc, m_state);
}

plat::LResult CFlatButton::OnMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam)
{
    if (msg == WM_BAR_LEAVE) {
        // Re-arms the hover report for the next mouse move.
        m_left = 1;
        SetState(kBarFlat);
        return 0;
    }
    return CBarWindow::OnMessage(msg, wParam, lParam);
}

void CFlatButton::OnMouseMove(int x, int y)
{
    // The first move after a leave tells the parent, which then flattens whichever control it had
    // as hovered before.
    if (m_left) {
        ParentHandle().SendMessage(WM_BAR_HOVER, AsParam(this));
        m_left = 0;
    }
    // Moves still arrive while the button is held and the mouse is outside, because Qt grabs the
    // mouse on press. The button then goes flat and m_inside clears, so a release out there posts
    // no command.
    if (rect().contains(x, y)) {
        SetState(m_pressed ? kBarPressed : kBarRaised);
        m_inside = 1;
    } else {
        SetState(kBarFlat);
        m_inside = 0;
    }
}

void CFlatButton::OnLButtonDown()
{
    m_pressed = 1;
    m_state = kBarPressed;
    Invalidate();
}

void CFlatButton::OnLButtonUp()
{
    if (!m_pressed)
        return;
    m_pressed = 0;
    m_state = kBarRaised;
    Invalidate();
    // This is posted rather than sent, with m_id as wParam. For ids below 65536 the high word is
    // 0, which a CBarHolder parent forwards as a button command.
    if (m_inside)
        ParentHandle().PostMessage(plat::WM_COMMAND, m_id, 0);
}

void CFlatButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    OnMouseMove(at.x(), at.y());
}

void CFlatButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The press lies on the button.
        m_inside = 1;
        OnLButtonDown();
    }
}

void CFlatButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp();
}

CArrowButton::CArrowButton(QWidget* parent) : CFlatButton(parent)
{
    // While the button is held, OnTimer runs every 10 ms; whether a tick posts anything is up to
    // m_repeat.
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

bool CArrowButton::Create(const std::string& caption, const CRect& rect, unsigned id, int direction)
{
    if (!CFlatButton::Create(caption, rect, id))
        return false;
    m_direction = direction;
    // The triangle is computed once, from the button size and the direction.
    m_triangle = ComputeArrowTriangle(rect.Width(), rect.Height(), direction);
    return true;
}

void CArrowButton::OnPaint(plat::DeviceContext& dc)
{
    CFlatButton::OnPaint(dc);
    // Each span is one pixel row from x0 to x1 inclusive, hence the +1 on the right and bottom
    // edges.
    for (const PixelSpan& span : TriangleSpans(m_triangle))
        dc.FillRect(plat::Rect{span.x0, span.y, span.x1 + 1, span.y + 1}, 0);
}

void CArrowButton::OnLButtonDown()
{
    m_pressed = 1;
    m_state = kBarPressed;
    // m_repeat learns of the press before the timer starts ticking.
    m_repeat.Press();
    m_timer.start();
    Invalidate();
}

void CArrowButton::OnLButtonUp()
{
    if (!m_pressed)
        return;
    m_pressed = 0;
    m_state = kBarRaised;
    // A released arrow has nothing more to repeat, wherever it was let go.
    m_timer.stop();
    Invalidate();
    // Release may yield one last step for a release inside the button; an empty result posts
    // nothing.
    if (const std::optional<int> step = CArrowRepeat::Release(m_inside))
        ParentHandle().PostMessage(WM_BAR_SCROLL, m_id, *step);
}

void CArrowButton::OnTimer()
{
    // Tick is given whether the button is still held and the mouse still inside; an empty result
    // skips this tick.
    if (const std::optional<int> step = m_repeat.Tick(m_pressed, m_inside))
        ParentHandle().PostMessage(WM_BAR_SCROLL, m_id, *step);
}
