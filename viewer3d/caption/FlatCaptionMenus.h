#pragma once
// The menu window that tracks the menus of the caption bar and its check
// buttons, the entries' clicks, and owner-drawn menu entries.

#include "platform/paint/DeviceContext.h"

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;

// The menu window: tracks the menus of check buttons and of the bar, and runs the
// chosen entry's click.
class TPopupExWindow final {
public:
    TPopupExWindow() = default;
    TPopupExWindow(const TPopupExWindow&) = delete;
    TPopupExWindow& operator=(const TPopupExWindow&) = delete;

    // Shows Menu at (X, Y) (screen) outside Exclude: below it, or above it when the
    // menu would leave the screen there. Returns when the menu has closed and the
    // chosen entry has run.
    void TrackPopup(QMenu* Menu, int X, int Y, const plat::Rect& Exclude);
    // Where TrackPopup puts a menu of the given size on a screen area.
    static CPoint MenuPlace(int X, int Y, const plat::Rect& Exclude, CSize MenuSize, const plat::Rect& Screen);
    // Runs an entry's click; an exception goes to the error box (an abort stays silent).
    void Dispatch(QAction* Action);
    QMenu* CurrentPopup() const { return m_currentPopup; }
    // The hint of the entry under the mouse; empty when it has none.
    const std::string& Hint() const { return m_hint; }
    // The entry an owner-drawn item chose.
    void Choose(QAction* Action) { m_chosen = Action; }

private:
    std::vector<QMenu*> m_tracked;
    QPointer<QMenu> m_currentPopup;
    QPointer<QAction> m_chosen;
    std::string m_hint;
};
TPopupExWindow& PopupWindow();
// Frees the menu window (the unit's end); the next use makes it again.
void ReleasePopupWindow();

// An entry's click, run by the popup window (exceptions reach the error box).
void SetMenuItemClick(QAction* Action, std::function<void()> Click);

// A menu entry that measures and draws itself through a device context, in the menu
// font and the menu or highlight colours.
class TSOwnerDrawMenuItem {
public:
    virtual ~TSOwnerDrawMenuItem() = default;
    virtual void Measure(plat::DeviceContext& Dc, int& Width, int& Height) = 0;
    virtual void Draw(plat::DeviceContext& Dc, const plat::Rect& Rect, bool Selected) = 0;
};
// An action for Menu whose entry Item draws (Item owned by the action).
QAction* AddOwnerDrawItem(QMenu* Menu, std::unique_ptr<TSOwnerDrawMenuItem> Item);
