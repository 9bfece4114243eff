/*
 * Runs popup menus for the caption and ties click handlers and owner-drawn items to menu actions.
 * A click handler lives in a ClickHolder child of its action, so it is deleted with the action.
 * TrackPopup places and executes a menu, then Dispatch runs the chosen action's handler and shows
 * an error box for exceptions. Owner-drawn items are widget actions whose widget measures and
 * draws through the item and reports a click through PopupWindow().Choose. TrackPopup falls back
 * to that choice when exec returns no action.
 */
#include "viewer3d/caption/FlatCaptionMenus.h"

#include "engine3d/model/SClassLib.h"
#include "platform/dialogs/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidgetAction>

#include <algorithm>

namespace {

constexpr char kErrorCaption[] = "Halcyte3D";

std::unique_ptr<TPopupExWindow> gPopupWindow;

class ClickHolder final : public QObject {
public:
    ClickHolder(QAction* Action, std::function<void()> Click) : QObject(Action), Run(std::move(Click))
    {
        setObjectName("SFlatCaptionClick");
    }
    std::function<void()> Run;
};

}  // namespace

void SetMenuItemClick(QAction* Action, std::function<void()> Click)
{
    if (Action == nullptr)
        return;
    // Replacing deletes the old holder, so an action never holds two handlers; only direct
    // children are searched.
    if (auto* old = Action->findChild<ClickHolder*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    new ClickHolder(Action, std::move(Click));
}

TPopupExWindow& PopupWindow()
{
    // One popup window for the program, made on first use; after ReleasePopupWindow the next call
    // makes a new one.
    if (!gPopupWindow)
        gPopupWindow = std::make_unique<TPopupExWindow>();
    return *gPopupWindow;
}

void ReleasePopupWindow()
{
    gPopupWindow.reset();
}

CPoint TPopupExWindow::MenuPlace(int X, int Y, const plat::Rect& Exclude, CSize MenuSize, const plat::Rect& Screen)
{
    // The menu opens below Exclude at X; Y is not read. It shifts left to fit the right edge and
    // flips above Exclude when it would pass the bottom: with screen bottom 1000, Exclude 950 to
    // 970 and height 100, y becomes 850. Left and top are clamped last, so they win.
    CPoint at{X, Exclude.bottom};
    if (at.x + MenuSize.cx > Screen.right)
        at.x = Screen.right - MenuSize.cx;
    at.x = std::max(at.x, Screen.left);
    if (at.y + MenuSize.cy > Screen.bottom)
        at.y = Exclude.top - MenuSize.cy;
    at.y = std::max(at.y, Screen.top);
    return at;
}

void TPopupExWindow::TrackPopup(QMenu* Menu, int X, int Y, const plat::Rect& Exclude)
{
    if (Menu == nullptr)
        return;
    QPointer<QMenu> menu(Menu);
    // m_tracked lists the menus open now; a nested call adds its own, and each is removed after
    // its exec.
    m_tracked.push_back(Menu);
    m_currentPopup = Menu;
    // A choice or hint left from a previous menu is cleared before this one opens.
    m_chosen = nullptr;
    m_hint.clear();
    const QMetaObject::Connection hovered = QObject::connect(Menu, &QMenu::hovered, Menu, [this](QAction* Action) {
        m_hint = Action ? Action->statusTip().toStdString() : std::string();
    });
    QScreen* screen = QGuiApplication::screenAt(QPoint(X, Y));
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, placement is bounded by a square of 65536 pixels from the origin.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    const QSize size = Menu->sizeHint();
    // availableGeometry's right and bottom are inclusive, hence the + 1 for MenuPlace's exclusive
    // rect.
    const CPoint at = MenuPlace(X, Y, Exclude, CSize{size.width(), size.height()},
                                plat::Rect{area.left(), area.top(), area.right() + 1, area.bottom() + 1});
    // exec blocks in the menu's own loop; the QPointer turns null if the returned action is
    // deleted meanwhile.
    QPointer<QAction> chosen = Menu->exec(QPoint(at.x, at.y));
    std::erase(m_tracked, Menu);
    // The menu may have been deleted during exec; the connection is cut only while it lives.
    if (menu)
        QObject::disconnect(hovered);
    // A choice an owner-drawn item made through Choose is used when exec returned none.
    if (!chosen)
        chosen = m_chosen;
    m_chosen = nullptr;
    if (chosen)
        Dispatch(chosen);
}

void TPopupExWindow::Dispatch(QAction* Action)
{
    if (m_currentPopup.isNull() || Action == nullptr)
        return;
    auto* holder = Action->findChild<ClickHolder*>(QString(), Qt::FindDirectChildrenOnly);
    if (holder == nullptr)
        return;
    // The handler is copied out so it survives if the click deletes the action and its holder.
    const std::function<void()> click = holder->Run;
    try {
        click();
    } catch (const EAbort&) {
        m_currentPopup = nullptr;
    } catch (const std::exception& e) {
        m_currentPopup = nullptr;
        plat::MessageBox({}, e.what(), kErrorCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    } catch (...) {
        m_currentPopup = nullptr;
        plat::MessageBox({}, "Unknown error", kErrorCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    }
}

namespace {

QFont MenuFont()
{
    return QApplication::font("QMenu");
}

class OwnerDrawWidget final : public QWidget {
public:
    OwnerDrawWidget(QWidget* Parent, QAction* Action, TSOwnerDrawMenuItem* Item)
        : QWidget(Parent), m_action(Action), m_item(Item)
    {
        setMouseTracking(true);
        // The item is measured once, on a 1 x 1 surface with the menu font, and the widget keeps
        // that size, never under 1 x 1.
        int w = 0, h = 0;
        plat::DeviceContext dc(1, 1);
        dc.SelectFont(MenuFont());
        m_item->Measure(dc, w, h);
        setFixedSize(std::max(1, w), std::max(1, h));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        plat::DeviceContext dc(this, plat::Rect{0, 0, width(), height()});
        dc.SelectFont(MenuFont());
        // Selection follows the mouse through enter and leave and is painted in the highlight
        // colours.
        const plat::ColorRef back = plat::GetSysColor(m_selected ? plat::COLOR_HIGHLIGHT : plat::COLOR_MENU);
        dc.SetTextColor(plat::GetSysColor(m_selected ? plat::COLOR_HIGHLIGHTTEXT : plat::COLOR_MENUTEXT));
        dc.SelectBrush(plat::Brush{plat::Brush::Solid, back});
        dc.FillRect(plat::Rect{0, 0, width(), height()}, back);
        m_item->Draw(dc, plat::Rect{0, 0, width(), height()}, m_selected);
    }
    void enterEvent(QEnterEvent*) override { Select(true); }
    void leaveEvent(QEvent*) override { Select(false); }
    void mouseReleaseEvent(QMouseEvent* Event) override
    {
        // Only a left release inside the item chooses it, so dragging off it cancels.
        if (Event->button() != Qt::LeftButton || !rect().contains(Event->position().toPoint()))
            return;
        PopupWindow().Choose(m_action);
        // The nearest enclosing menu is closed, which ends its exec in TrackPopup.
        for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
            if (auto* menu = qobject_cast<QMenu*>(w)) {
                menu->close();
                break;
            }
    }

private:
    void Select(bool Value)
    {
        if (m_selected == Value)
            return;
        m_selected = Value;
        update();
    }
    QAction* m_action;
    TSOwnerDrawMenuItem* m_item;
    bool m_selected = false;
};

class OwnerDrawAction final : public QWidgetAction {
public:
    OwnerDrawAction(QObject* Parent, std::unique_ptr<TSOwnerDrawMenuItem> Item)
        : QWidgetAction(Parent), m_item(std::move(Item))
    {}

protected:
    // Every widget a menu makes for this action shares the one item the action owns.
    QWidget* createWidget(QWidget* Parent) override { return new OwnerDrawWidget(Parent, this, m_item.get()); }

private:
    std::unique_ptr<TSOwnerDrawMenuItem> m_item;
};

}  // namespace

QAction* AddOwnerDrawItem(QMenu* Menu, std::unique_ptr<TSOwnerDrawMenuItem> Item)
{
    // The menu owns the action as its parent, and the action owns the item.
    auto* action = new OwnerDrawAction(Menu, std::move(Item));
    Menu->addAction(action);
    return action;
}
