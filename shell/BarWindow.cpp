/*
 * Gives bar windows a private message handle and the painting they share, and lets a holder track
 * which of its controls the mouse is over. A control reports WM_BAR_HOVER, with itself as wParam,
 * to ParentHandle(). CBarHolder then sends WM_BAR_LEAVE to the control it had before, passes the
 * report further up and remembers the new control. Button commands with notification code 0 travel
 * up the same way.
 */
#include "BarWindow.h"

#include <QCursor>
#include <QMouseEvent>

#include "BarGeometry.h"
#include "BarMessages.h"
#include "platform/paint/PaintExtras.h"
#include "platform/paint/SysColors.h"

CBarWindow::CBarWindow(QWidget* parent) : plat::BufferedWindow(parent)
{
    // The lambda calls OnMessage virtually, so messages handled later reach the most derived
    // override.
    m_handle = plat::WindowHandle::Attach(this, [this](unsigned msg, plat::WParam wParam, plat::LParam lParam) {
        return OnMessage(msg, wParam, lParam);
    });
}

CBarWindow::~CBarWindow()
{
    m_handle.Close();
}

plat::WindowHandle CBarWindow::ParentHandle() const
{
    // A handle set explicitly wins; with no parent, or a parent that is not a bar window, the null
    // handle comes back.
    if (m_parentHandle)
        return m_parentHandle;
    return HandleOf(parentWidget());
}

plat::WindowHandle CBarWindow::HandleOf(QWidget* window)
{
    if (auto* bar = dynamic_cast<CBarWindow*>(window))
        return bar->Handle();
    return {};
}

plat::LResult CBarWindow::OnMessage(unsigned, plat::WParam, plat::LParam)
{
    return 0;
}

plat::LResult CBarHolder::OnMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam)
{
    switch (msg) {
    case WM_BAR_HOVER: {
        auto* control = reinterpret_cast<QWidget*>(wParam);
        // Only a different control is told to leave, so a repeated report from the same control
        // sends nothing.
        if (m_hovered && m_hovered != control)
            HandleOf(m_hovered).SendMessage(WM_BAR_LEAVE);
        ParentHandle().SendMessage(WM_BAR_HOVER, wParam);
        m_hovered = control;
        return 0;
    }
    case WM_BAR_LEAVE:
        // Re-arms the report: the next mouse move over the holder tells its own parent about the
        // holder again.
        m_left = 1;
        if (m_hovered)
            HandleOf(m_hovered).SendMessage(WM_BAR_LEAVE);
        m_hovered = nullptr;
        return 0;
    case plat::WM_COMMAND:
        // A button's command (notification code 0) goes on up.
        if ((wParam >> 16) == 0) {
            ParentHandle().SendMessage(plat::WM_COMMAND, wParam, lParam);
            return 1;
        }
        return 0;
    default:
        return CBarWindow::OnMessage(msg, wParam, lParam);
    }
}

void CBarHolder::mouseMoveEvent(QMouseEvent* event)
{
    if (m_left) {
        ParentHandle().SendMessage(WM_BAR_HOVER, AsParam(this));
        m_left = 0;
    }
    // The cursor is read globally and mapped into the hovered control because the event's position
    // is in the holder's coordinates. As a QPointer, a deleted control reads as null here.
    if (m_hovered && !m_hovered->rect().contains(m_hovered->mapFromGlobal(QCursor::pos()))) {
        HandleOf(m_hovered).SendMessage(WM_BAR_LEAVE);
        m_hovered = nullptr;
    }
    CBarWindow::mouseMoveEvent(event);
}

plat::ColorRef CBarWindow::PaintFace(plat::DeviceContext& dc, const QFont* font, int textColor)
{
    const plat::ColorRef face = plat::GetSysColor(plat::COLOR_BTNFACE);
    dc.FillRect(ClientRect(), face);
    if (font)
        dc.SelectFont(*font);
    dc.SetBkColor(face);
    dc.SetBkMode(plat::TRANSPARENT);
    dc.SetTextColor(plat::GetSysColor(textColor));
    // The face colour is returned so callers can use it as the background when drawing images.
    return face;
}

void CBarWindow::PaintEdge(plat::DeviceContext& dc, int state)
{
    const plat::ColorRef face = plat::GetSysColor(plat::COLOR_BTNFACE);
    const plat::ColorRef light = plat::GetSysColor(plat::COLOR_3DHILIGHT);
    const plat::ColorRef shadow = plat::GetSysColor(plat::COLOR_3DSHADOW);
    // kBarRaised draws light then shadow, and kBarPressed swaps them. Any other state draws both
    // in the face colour, so no edge shows.
    switch (state) {
    case kBarRaised:
        plat::Draw3dRect(dc, ClientRect(), light, shadow);
        break;
    case kBarPressed:
        plat::Draw3dRect(dc, ClientRect(), shadow, light);
        break;
    default:
        plat::Draw3dRect(dc, ClientRect(), face, face);
        break;
    }
}
