#pragma once
// The owner-drawn caption bar every form of the 3D viewer carries instead of the
// window manager's title bar, and the hook that makes it its form's caption.
//
// Its parts: the buttons and the bar's numbers (FlatCaptionButtons.h), the bar
// without its window (FlatCaptionCore.h), picture strips (FlatCaptionImages.h),
// the menu window (FlatCaptionMenus.h). TSFlatCaption is the widget that answers
// what the core asks; its events are in FlatCaptionInput.cpp, its painting in
// FlatCaptionPaint.cpp.

#include "viewer3d/caption/FlatCaptionButtons.h"
#include "viewer3d/caption/FlatCaptionCore.h"
#include "viewer3d/caption/FlatCaptionImages.h"
#include "viewer3d/caption/FlatCaptionMenus.h"

#include "platform/paint/BufferedWindow.h"
#include "platform/paint/DeviceContext.h"

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWindow;

// The caption bar widget: a child at the top of its form that takes the form's
// window over.
class TSFlatCaption final : public plat::BufferedWindow, public TSFlatCaptionCore {
public:
    // A bar with the five standard buttons, hooked to Form.
    explicit TSFlatCaption(QWidget* Form);
    ~TSFlatCaption() override;

    // The form's window taken over; false when there is none.
    bool Hook();
    void Unhook(bool KeepFrame);
    bool IsHooked() const { return m_form != nullptr; }
    QWidget* HookedWindow() const { return m_form; }
    // Unhooks, changes the form, hooks the new one.
    void SetParentForm(QWidget* Form);
    void SetBorder(TSFlatCaptionBorder Value) override;
    // Screen point.
    int HitTestScreen(const QPoint& Global) const;

    // The standard buttons kept visible, the others hidden.
    void ShowButtons(std::initializer_list<TSFlatCaptionCommand> Commands);
    TSFlatCaptionButton* ButtonOf(TSFlatCaptionCommand Command) const;

    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* Menu) { m_popupMenu = Menu; }
    // Not owned; the bar repaints when the list changes and forgets it when it goes.
    TSImageList* Images() const { return m_imageLink.Sender(); }
    void SetImages(TSImageList* Images);
    // Background picture, copied.
    void SetBitmap(const QImage& Bitmap);
    const QFont& CaptionFont() const { return m_captionFont; }
    // The bar width at which the whole text shows, without an ellipsis.
    int WidthShowingText() const;
    void SetCaptionFont(const QFont& Font);
    const QFont& ButtonFont() const { return m_buttonFont; }
    void SetButtonFont(const QFont& Font);
    // Reading right to left.
    void SetRightToLeft(bool Value);

    // One tick of the shared hover timer, for every hooked bar.
    static void HoverTick();
    // Hands a move of the window to the window system (QWindow::startSystemMove);
    // tests put a window manager of their own here.
    static bool (*StartSystemMove)(QWindow* Window);

    // The widget's own events: resize before the bar re-arranges, the mouse after
    // the bar has handled it (Pos in bar coordinates).
    std::function<void(TSFlatCaption* Sender)> OnResize;
    std::function<void(TSFlatCaption* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Pos)>
        OnMouseDown;
    std::function<void(TSFlatCaption* Sender, Qt::KeyboardModifiers Shift, QPoint Pos)> OnMouseMove;
    std::function<void(TSFlatCaption* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Pos)>
        OnMouseUp;

    bool Hooked() const override { return m_form != nullptr; }
    bool BarVisible() const override { return isVisible(); }
    int WindowShowState() const override;
    CPoint CursorPos() const override;
    bool CursorCovered() const override;
    void InvalidateBar(const plat::Rect& Rect) override;
    void RepaintBar() override;
    void ButtonHint(const std::string& Hint) override;
    void PostSysCommand(int Command) override;
    void ApplyPinned(bool Value) override;
    void UpdateFormStyle() override;
    bool TrackButtonMenu(TSFlatCaptionButton& Button) override;

protected:
    void OnPaint(plat::DeviceContext& Dc) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    class EdgeGrip;
    void PaintBackground(plat::DeviceContext& Dc);
    void PaintButton(plat::DeviceContext& Dc, TSFlatCaptionButton& Button);
    void PaintText(plat::DeviceContext& Dc);
    void DrawFrame(plat::DeviceContext& Dc, const plat::Rect& R, plat::ColorRef First, plat::ColorRef Second);
    // The grips along the form's edges and corners (sizeable border only).
    void MakeGrips(QWidget* Form);
    void FreeGrips();
    void PlaceGrips();
    void ApplyMinimumSize();
    void Align();

    QPointer<QWidget> m_form;
    Qt::WindowFlags m_savedFlags;
    QSize m_savedMinimum;
    int m_hookNesting = 0;
    bool m_canMinimize = false;
    bool m_canMaximize = false;
    bool m_rightToLeft = false;
    QPointer<QMenu> m_popupMenu;
    TSChangeLink m_imageLink;
    std::unique_ptr<plat::DeviceContext> m_bitmap;
    QFont m_captionFont;
    QFont m_buttonFont;
    std::vector<QPointer<EdgeGrip>> m_grips;
    // A drag the window system refused follows the mouse.
    bool m_dragging = false;
    QPoint m_dragOffset;
    // Where the left button went down on the text; the move begins once the
    // mouse has gone the drag distance, so clicks and double clicks stay ours.
    std::optional<QPoint> m_movePress;
    // The position of the mouse event being handled, else the cursor's.
    const QPoint* m_eventGlobal = nullptr;
};

void SFlatCaptionInitialization();
void SFlatCaptionFinalization();
