/*
 * Turns the form's and the bar's Qt events into calls on the caption core. Eight grip widgets
 * along the form's edges resize it, and a drag on the text area moves it. Presses, moves and
 * releases elsewhere go to LeftButton and UpdateHover. Each handler that may run commands copies
 * m_alive first and returns at once when the bar was freed meanwhile. While the core is called,
 * m_eventGlobal points at the event's screen point, and it is cleared afterwards. A release after
 * a drag skips LeftButton.
 */
#include "viewer3d/caption/SFlatCaption.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>

// ---- the form's edges ----

class TSFlatCaption::EdgeGrip final : public QWidget {
public:
    // Corners get a diagonal cursor; top-left and bottom-right share one because both or neither
    // of the left and top bits are set.
    EdgeGrip(QWidget* Form, Qt::Edges Edges) : QWidget(Form), m_edges(Edges)
    {
        setObjectName("SFlatCaptionGrip");
        const bool horizontal = Edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = Edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical)
            setCursor(((Edges & Qt::LeftEdge) != 0) == ((Edges & Qt::TopEdge) != 0) ? Qt::SizeFDiagCursor
                                                                                      : Qt::SizeBDiagCursor);
        else
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
    Qt::Edges Edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent* Event) override
    {
        if (Event->button() != Qt::LeftButton)
            return;
        QWidget* form = parentWidget();
        QWindow* window = form->windowHandle();
        // The window system's own resize is tried first; only when it refuses does the grip resize
        // the form by hand from the press point and the start geometry.
        if (window != nullptr && window->startSystemResize(m_edges))
            return;
        m_resizing = true;
        m_start = Event->globalPosition().toPoint();
        m_startGeometry = form->geometry();
    }
    void mouseMoveEvent(QMouseEvent* Event) override
    {
        if (!m_resizing)
            return;
        QWidget* form = parentWidget();
        // Each move is measured from the press, not from the last move, so no error builds up over
        // many events.
        const QPoint d = Event->globalPosition().toPoint() - m_start;
        QRect g = m_startGeometry;
        const QSize least = form->minimumSize();
        if (m_edges & Qt::LeftEdge)
            g.setLeft(std::min(g.left() + d.x(), g.right() + 1 - least.width()));
        if (m_edges & Qt::RightEdge)
            g.setRight(std::max(g.right() + d.x(), g.left() + least.width() - 1));
        if (m_edges & Qt::TopEdge)
            g.setTop(std::min(g.top() + d.y(), g.bottom() + 1 - least.height()));
        if (m_edges & Qt::BottomEdge)
            g.setBottom(std::max(g.bottom() + d.y(), g.top() + least.height() - 1));
        form->setGeometry(g);
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_resizing = false; }

private:
    Qt::Edges m_edges;
    bool m_resizing = false;
    QPoint m_start;
    QRect m_startGeometry;
};

namespace {

// Thickness of each grip band in pixels.
constexpr int kGripBand = 4;

}  // namespace

void TSFlatCaption::MakeGrips(QWidget* Form)
{
    // Four sides and four corners; PlaceGrips reads each grip's edges to place it.
    for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                            Qt::Edges(Qt::BottomEdge), Qt::LeftEdge | Qt::TopEdge, Qt::RightEdge | Qt::TopEdge,
                            Qt::LeftEdge | Qt::BottomEdge, Qt::RightEdge | Qt::BottomEdge})
        m_grips.push_back(new EdgeGrip(Form, edges));
}

void TSFlatCaption::FreeGrips()
{
    // A grip the form already deleted reads null through its QPointer, and deleting null does
    // nothing.
    for (const QPointer<EdgeGrip>& grip : m_grips)
        delete grip.data();
    m_grips.clear();
}

void TSFlatCaption::PlaceGrips()
{
    if (!m_form)
        return;
    const int w = m_form->width(), h = m_form->height(), b = kGripBand;
    for (const QPointer<EdgeGrip>& grip : m_grips) {
        if (grip.isNull())
            continue;
        const Qt::Edges e = grip->Edges();
        // Sides span the form between the corner squares: with w 300 the top grip sits at x 4 and
        // is 292 wide, and the right-hand corner grips sit at x 296.
        const int x = (e & Qt::LeftEdge) ? 0 : (e & Qt::RightEdge) ? w - b : b;
        const int y = (e & Qt::TopEdge) ? 0 : (e & Qt::BottomEdge) ? h - b : b;
        const int gw = (e & (Qt::LeftEdge | Qt::RightEdge)) ? b : std::max(0, w - 2 * b);
        const int gh = (e & (Qt::TopEdge | Qt::BottomEdge)) ? b : std::max(0, h - 2 * b);
        grip->setGeometry(x, y, gw, gh);
        grip->show();
        // Raising keeps the grips above the form's other children, so the edge bands still get the
        // mouse.
        grip->raise();
    }
}

// ---- the window's events ----

bool TSFlatCaption::eventFilter(QObject* Watched, QEvent* Event)
{
    // Only the form's events are acted on, and every event still goes on to the base filter.
    if (Watched == m_form) {
        switch (Event->type()) {
        case QEvent::Resize:
            // A resize of the form also moves the grips to its new edges.
            Align();
            PlaceGrips();
            break;
        case QEvent::Show:
            PlaceGrips();
            break;
        case QEvent::WindowActivate:
            SetActive(true);
            break;
        case QEvent::WindowDeactivate:
            SetActive(false);
            break;
        case QEvent::WindowStateChange:
            // The maximise button's picture follows the window's state.
            if (TSFlatCaptionButton* maximise = ButtonOf(fccMaximize))
                InvalidateBar(maximise->Rect);
            break;
        default:
            break;
        }
    }
    return plat::BufferedWindow::eventFilter(Watched, Event);
}

void TSFlatCaption::resizeEvent(QResizeEvent* Event)
{
    plat::BufferedWindow::resizeEvent(Event);
    // OnResize may free the bar; the copied shared flag outlives it, and the bar size and minimum
    // size are updated only while the bar lives.
    const auto alive = m_alive;
    if (OnResize)
        OnResize(this);
    if (!*alive)
        return;
    SetBarSize(width(), height());
    ApplyMinimumSize();
}

void TSFlatCaption::mousePressEvent(QMouseEvent* Event)
{
    const QPoint global = Event->globalPosition().toPoint();
    const auto alive = m_alive;
    // The core reads the cursor through this pointer during the call; it points at a local, so it
    // is cleared before the handler returns.
    m_eventGlobal = &global;
    const int hit = HitTestScreen(global);
    if (Event->button() == Qt::LeftButton) {
        // A left press on the text only records where it began; the core never sees it, and
        // mouseMoveEvent decides whether it becomes a move.
        if (hit == kHitText)
            m_movePress = global;
        else {
            LeftButton(true);
        }
    } else if (Event->button() == Qt::RightButton && hit == kHitText && m_popupMenu) {
        // The exclude rectangle is the press point itself, so MenuPlace opens the menu right at
        // the pointer, or above it near the screen's bottom.
        PopupWindow().TrackPopup(m_popupMenu, global.x(), global.y(),
                                 plat::Rect{global.x(), global.y(), global.x(), global.y()});
    }
    if (!*alive)
        return;
    m_eventGlobal = nullptr;
    if (OnMouseDown)
        OnMouseDown(this, Event->button(), Event->modifiers(), Event->position().toPoint());
}

void TSFlatCaption::mouseMoveEvent(QMouseEvent* Event)
{
    const QPoint global = Event->globalPosition().toPoint();
    // A stored press is dropped once the left button is no longer held.
    if (m_movePress && !(Event->buttons() & Qt::LeftButton))
        m_movePress.reset();
    // The drag distance keeps a plain click on the text from moving the window.
    if (m_movePress && (global - *m_movePress).manhattanLength() >= QApplication::startDragDistance()) {
        const QPoint pressed = *std::exchange(m_movePress, std::nullopt);
        if (m_form) {
            // The offset from the frame's top-left to the press point keeps that point of the
            // window under the pointer during a manual move.
            m_dragOffset = pressed - m_form->frameGeometry().topLeft();
            // Where the program places its windows (X11) the window follows the
            // pointer itself: a move handed over there starts from the last
            // event's place, the window behind the pointer by the drag
            // distance. A window system that places no window itself
            // (Wayland) takes the move.
            QWindow* window = m_form->windowHandle();
            const bool placesWindows = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
            // A manual drag follows unless the window system accepted the move.
            m_dragging = placesWindows || window == nullptr || !StartSystemMove(window);
        }
    }
    if (m_dragging && m_form && (Event->buttons() & Qt::LeftButton))
        m_form->move(global - m_dragOffset);
    const auto alive = m_alive;
    m_eventGlobal = &global;
    UpdateHover();
    if (!*alive)
        return;
    m_eventGlobal = nullptr;
    if (OnMouseMove)
        OnMouseMove(this, Event->modifiers(), Event->position().toPoint());
}

void TSFlatCaption::mouseReleaseEvent(QMouseEvent* Event)
{
    const auto alive = m_alive;
    if (Event->button() == Qt::LeftButton) {
        m_movePress.reset();
        if (m_dragging) {
            m_dragging = false;
        } else {
            const QPoint global = Event->globalPosition().toPoint();
            m_eventGlobal = &global;
            LeftButton(false);
            if (!*alive)
                return;
            m_eventGlobal = nullptr;
        }
    }
    if (OnMouseUp)
        OnMouseUp(this, Event->button(), Event->modifiers(), Event->position().toPoint());
}

// Kept as a replaceable function pointer, so the system move call can be swapped.
bool (*TSFlatCaption::StartSystemMove)(QWindow* Window) = [](QWindow* Window) { return Window->startSystemMove(); };

void TSFlatCaption::mouseDoubleClickEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton)
        return;
    const QPoint global = Event->globalPosition().toPoint();
    // A double click on the text switches between maximised and restored, but only when maximising
    // is allowed.
    if (HitTestScreen(global) == kHitText) {
        if (m_canMaximize)
            PostSysCommand(WindowShowState() == fswMaximized ? SC_RESTORE : SC_MAXIMIZE);
        return;
    }
    // The second press of a double click on a button is a press like the first.
    mousePressEvent(Event);
}

void TSFlatCaption::leaveEvent(QEvent* Event)
{
    plat::BufferedWindow::leaveEvent(Event);
    // Hover is recomputed once the pointer has left the bar.
    UpdateHover();
}
