/*
 * Implements the caption bar widget. Hook makes the parent form frameless, watches it through an
 * event filter and adds edge grips. Unhook gives back the saved flags and minimum size. Most of
 * the core's requests, such as cursor position, repaint, window commands, pinning and button
 * menus, are answered through Qt and do nothing while unhooked. Each bar joins a file-wide list
 * that one shared one-second timer walks to update hover state. SFlatCaptionInitialization creates
 * that timer and the shared objects, and SFlatCaptionFinalization frees them.
 */
#include "viewer3d/caption/SFlatCaption.h"

#include "platform/paint/BitmapInfo.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QTimer>
#include <QToolTip>
#include <QWhatsThis>
#include <QWindow>

#include <algorithm>

namespace {

// One row of the standard button table: the position handed to Buttons().Add, the command, the
// hint text, and whether the button is a check button.
struct StandardButton {
    std::int32_t Position;
    TSFlatCaptionCommand Command;
    const char* Hint;
    bool Check;
};

// The five buttons every bar creates; only the last row is a check button.
constexpr StandardButton kStandardButtons[] = {
    {-500, fccClose, "Close", false},     {-400, fccMaximize, "Maximize", false}, {-300, fccMinimize, "Minimize", false},
    {-200, fccHelp, "Help", false},       {-100, fccScreenPin, "Keep Halcyte", true},
};

// Every live bar in creation order: the constructor appends, the destructor erases, and HoverTick
// walks it.
std::vector<TSFlatCaption*> gCaptionList;
// Null until SFlatCaptionInitialization runs, and null again after SFlatCaptionFinalization.
QTimer* gHoverTimer = nullptr;

}  // namespace

TSFlatCaption::TSFlatCaption(QWidget* Form) : plat::BufferedWindow(Form)
{
    // Mouse tracking gives move events with no button down, which hover handling needs.
    setObjectName("SFlatCaption1");
    setMouseTracking(true);
    // A change of the image list repaints; a list that goes is forgotten by the link.
    m_imageLink.OnChange = [this] { RepaintBar(); };
    // Both fonts start as the widget's own font until SetCaptionFont or SetButtonFont changes
    // them.
    m_captionFont = font();
    m_buttonFont = font();
    for (const StandardButton& row : kStandardButtons) {
        TSFlatCaptionButton* b = Buttons().Add(row.Position);
        b->SetCommand(row.Command);
        b->SetHint(row.Hint);
        b->SetCheckButton(row.Check);
    }
    gCaptionList.push_back(this);
    // Without a form the bar starts 120 pixels wide; SetBarSize passes the size on to the core
    // before it arranges the buttons.
    setGeometry(0, 0, Form ? Form->width() : 120, kFlatCaptionHeight);
    SetBarSize(width(), height());
    // Hooking comes last so the standard buttons already exist when the bar first arranges; with
    // no parent, Hook returns false and the bar stays unhooked.
    Hook();
}

TSFlatCaption::~TSFlatCaption()
{
    // Erased first so a HoverTick that runs later finds this bar missing and skips it.
    std::erase(gCaptionList, this);
    // The bar dies with its form: nothing of the form's window is given back but the
    // event filter and the grips.
    if (m_form) {
        m_form->removeEventFilter(this);
        m_form = nullptr;
    }
    // The shared alive flag is cleared last; TrackButtonMenu holds its own copy, so it can see
    // that the bar died while its menu was open.
    FreeGrips();
    *m_alive = false;
}

bool TSFlatCaption::Hook()
{
    // Hooking twice is a no-op that reports success.
    if (m_form)
        return true;
    QWidget* form = parentWidget();
    // Refused without a parent, or while a Hook or Unhook is already running.
    if (form == nullptr || m_hookNesting > 0)
        return false;
    ++m_hookNesting;
    // Kept so that Unhook can give them back.
    m_savedFlags = form->windowFlags();
    m_savedMinimum = form->minimumSize();
    const bool visible = form->isVisible();
    const QRect client = form->geometry();
    const QRect outer = form->frameGeometry();
    // In Qt, changing window flags hides the widget, which is why its visibility was saved and it
    // is shown again below.
    form->setWindowFlags(m_savedFlags | Qt::FramelessWindowHint);
    // With ClientControl the form keeps its client rectangle; otherwise the frameless window takes
    // the old outer frame's position and size, so it keeps its place on screen.
    if (ClientControl()) {
        form->setGeometry(client);
    } else {
        form->move(outer.topLeft());
        form->resize(outer.size());
    }
    if (visible)
        form->show();
    // m_form is set only after the flags have changed; the event filter starts watching from here.
    m_form = form;
    form->installEventFilter(this);
    UpdateFormStyle();
    --m_hookNesting;
    SetActive(form->isActiveWindow());
    // Grips exist only for a sizeable border; the steps after it fit the bar to the form width,
    // arrange, set the minimum, place the grips and repaint.
    if (Border() == fcbSizeable)
        MakeGrips(form);
    Align();
    Arrange();
    ApplyMinimumSize();
    PlaceGrips();
    Invalidate();
    return true;
}

void TSFlatCaption::Unhook(bool KeepFrame)
{
    if (!m_form || m_hookNesting > 0)
        return;
    ++m_hookNesting;
    QWidget* form = m_form;
    // Cleared first, so the requests that check m_form become no-ops while the frame is being
    // given back.
    m_form = nullptr;
    form->removeEventFilter(this);
    FreeGrips();
    // The saved minimum comes back even with KeepFrame, which leaves the frameless flags in place.
    form->setMinimumSize(m_savedMinimum);
    if (!KeepFrame) {
        const bool visible = form->isVisible();
        const QRect client = form->geometry();
        // The pin is the window's own, not part of what the bar took.
        Qt::WindowFlags flags = m_savedFlags & ~Qt::WindowStaysOnTopHint;
        flags |= form->windowFlags() & Qt::WindowStaysOnTopHint;
        form->setWindowFlags(flags);
        // The client geometry is set again because the flag change may have moved the window.
        form->setGeometry(client);
        if (visible)
            form->show();
    }
    --m_hookNesting;
}

void TSFlatCaption::SetParentForm(QWidget* Form)
{
    // Unhook(false) gives the old form its frame before the bar moves; a null Form leaves the bar
    // unparented and unhooked.
    Unhook(false);
    setParent(Form);
    if (Form != nullptr) {
        show();
        Hook();
    }
}

void TSFlatCaption::SetBorder(TSFlatCaptionBorder Value)
{
    if (Value == Border())
        return;
    // A hooked bar is rehooked so that the grips match the new border.
    TSFlatCaptionCore::SetBorder(Value);
    if (m_form) {
        Unhook(false);
        Hook();
    }
}

void TSFlatCaption::ShowButtons(std::initializer_list<TSFlatCaptionCommand> Commands)
{
    // Visibility follows membership in Commands, so a button whose command is not listed is hidden
    // as well; the form's minimum is then recomputed.
    for (int i = 0; i < Buttons().Count(); ++i) {
        TSFlatCaptionButton* b = Buttons().Items(i);
        b->SetVisible(std::find(Commands.begin(), Commands.end(), b->Command()) != Commands.end());
    }
    ApplyMinimumSize();
}

TSFlatCaptionButton* TSFlatCaption::ButtonOf(TSFlatCaptionCommand Command) const
{
    // The first button with that command, or null when there is none.
    for (int i = 0; i < Buttons().Count(); ++i)
        if (TSFlatCaptionButton* b = Buttons().Items(i); b->Command() == Command)
            return b;
    return nullptr;
}

void TSFlatCaption::SetImages(TSImageList* Images)
{
    // Linking the same list again does nothing and does not repaint.
    if (m_imageLink.Sender() == Images)
        return;
    m_imageLink.SetSender(Images);
    RepaintBar();
}

void TSFlatCaption::SetBitmap(const QImage& Bitmap)
{
    // A null image leaves the bar with no background picture.
    m_bitmap.reset();
    if (!Bitmap.isNull()) {
        // Converted to 24-bit BGR; the negative height below marks the rows as top-down.
        const QImage bgr = Bitmap.convertToFormat(QImage::Format_BGR888);
        m_bitmap = std::make_unique<plat::DeviceContext>(bgr.width(), bgr.height());
        plat::BitmapInfo info;
        info.width = bgr.width();
        info.height = -bgr.height();
        info.bitCount = 24;
        // Rows of a 24-bit picture are padded to 4 bytes, as QImage pads them.
        m_bitmap->SetDIBitsToDevice(0, 0, bgr.width(), bgr.height(), 0, 0, bgr.constBits(),
                                    std::size_t(bgr.sizeInBytes()), info);
    }
    RepaintBar();
}

int TSFlatCaption::WidthShowingText() const
{
    // The text box keeps 3 pixels clear on each side of the text area.
    const int text = QFontMetrics(m_captionFont).horizontalAdvance(QString::fromStdString(Text()));
    // Everything outside the text area plus the text plus 6: a bar 300 wide with a 200-pixel text
    // area and a 150-pixel text gives 300 - 200 + 6 + 150 = 256.
    return BarWidth() - TextArea().Width() + 6 + text;
}

void TSFlatCaption::SetCaptionFont(const QFont& Font)
{
    m_captionFont = Font;
    RepaintBar();
}

void TSFlatCaption::SetButtonFont(const QFont& Font)
{
    m_buttonFont = Font;
    RepaintBar();
}

void TSFlatCaption::SetRightToLeft(bool Value)
{
    if (m_rightToLeft == Value)
        return;
    m_rightToLeft = Value;
    RepaintBar();
}

void TSFlatCaption::HoverTick()
{
    // A copy is walked, newest bar first, so bars made or destroyed during UpdateHover cannot
    // disturb the loop; each one is rechecked against the live list before use.
    const std::vector<TSFlatCaption*> bars = gCaptionList;
    for (auto it = bars.rbegin(); it != bars.rend(); ++it)
        if (std::find(gCaptionList.begin(), gCaptionList.end(), *it) != gCaptionList.end() && (*it)->IsHooked())
            (*it)->UpdateHover();
}

int TSFlatCaption::WindowShowState() const
{
    // No form, or a hidden one, counts as hidden before minimised or maximised are tested.
    if (!m_form || m_form->isHidden())
        return fswHidden;
    if (m_form->isMinimized())
        return fswMinimized;
    if (m_form->isMaximized())
        return fswMaximized;
    return fswNormal;
}

CPoint TSFlatCaption::CursorPos() const
{
    // While a mouse event is being handled, its own position is used rather than a cursor that may
    // have moved since.
    const QPoint local = mapFromGlobal(m_eventGlobal ? *m_eventGlobal : QCursor::pos());
    return CPoint{local.x(), local.y()};
}

bool TSFlatCaption::CursorCovered() const
{
    // With no form the cursor counts as covered; otherwise it is covered when the top-level window
    // under it is not the form's window.
    if (!m_form)
        return true;
    return QApplication::topLevelAt(m_eventGlobal ? *m_eventGlobal : QCursor::pos()) != m_form->window();
}

void TSFlatCaption::InvalidateBar(const plat::Rect& Rect)
{
    if (m_form)
        InvalidateRect(Rect);
}

void TSFlatCaption::RepaintBar()
{
    if (!m_form)
        return;
    Invalidate();
    UpdateWindow();
}

void TSFlatCaption::ButtonHint(const std::string& Hint)
{
    // Any tip on screen is hidden before the widget's tooltip becomes the new hint.
    QToolTip::hideText();
    setToolTip(QString::fromStdString(Hint));
}

void TSFlatCaption::PostSysCommand(int Command)
{
    if (!m_form)
        return;
    // The command is queued so it runs after the current event returns; the QPointer skips it if
    // the form is gone by then, and unknown commands do nothing.
    QPointer<QWidget> form = m_form;
    QMetaObject::invokeMethod(
        form,
        [form, Command] {
            if (!form)
                return;
            switch (Command) {
            case SC_CLOSE:
                form->close();
                break;
            case SC_MAXIMIZE:
                form->showMaximized();
                break;
            case SC_MINIMIZE:
                form->showMinimized();
                break;
            case SC_RESTORE:
                form->showNormal();
                break;
            case SC_CONTEXTHELP:
                QWhatsThis::enterWhatsThisMode();
                break;
            default:
                break;
            }
        },
        Qt::QueuedConnection);
}

void TSFlatCaption::ApplyPinned(bool Value)
{
    if (!m_form)
        return;
    const bool onTop = (m_form->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    // Changing the hint recreates the window: only when it changes.
    if (onTop == Value)
        return;
    // Visibility and geometry are saved and restored because setting the flag hides the window and
    // may move it.
    const bool visible = m_form->isVisible();
    const QRect geometry = m_form->geometry();
    m_form->setWindowFlag(Qt::WindowStaysOnTopHint, Value);
    m_form->setGeometry(geometry);
    if (visible)
        m_form->show();
}

void TSFlatCaption::UpdateFormStyle()
{
    if (!m_form)
        return;
    // The core reads these two flags; they are refreshed here from the form.
    m_canMinimize = AllowsMinimize();
    m_canMaximize = AllowsMaximize();
}

bool TSFlatCaption::TrackButtonMenu(TSFlatCaptionButton& Button)
{
    const plat::Rect r = Button.Rect;
    // The menu opens at the button's top-left corner, in screen coordinates, with the button
    // rectangle excluded, so the menu lies below or above the button.
    const QPoint topLeft = mapToGlobal(QPoint(r.left, r.top));
    const QPoint bottomRight = mapToGlobal(QPoint(r.right, r.bottom));
    // Copied before the menu runs, because a chosen entry may destroy this bar.
    const auto alive = m_alive;
    PopupWindow().TrackPopup(Button.PopupMenu(), topLeft.x(), topLeft.y(),
                             plat::Rect{topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y()});
    // If the bar died while the menu was open, no member is touched.
    if (!*alive)
        return false;
    // The press that closed the menu is replayed to the bar: it then un-fixes the
    // button on its release.
    const QPoint at = mapFromGlobal(QCursor::pos());
    // True only when the left button is still down over this button.
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) && RectContains(Button.Rect, CPoint{at.x(), at.y()});
}

int TSFlatCaption::HitTestScreen(const QPoint& Global) const
{
    const QPoint local = mapFromGlobal(Global);
    return HitTest(CPoint{local.x(), local.y()});
}

void TSFlatCaption::Align()
{
    // The bar is moved only when it is out of place or its width differs from the form's.
    if (m_form && (geometry().topLeft() != QPoint(0, 0) || width() != m_form->width()))
        setGeometry(0, 0, m_form->width(), BarHeight());
}

void TSFlatCaption::ApplyMinimumSize()
{
    if (!m_form)
        return;
    // The largest of the saved minimum, the layout's minimum and the bar's minimum, taken per
    // side: 100 x 50, 200 x 40 and 150 x 80 give 200 x 80.
    QSize least = m_savedMinimum;
    if (QLayout* layout = m_form->layout())
        least = least.expandedTo(layout->totalMinimumSize());
    const CSize bar = MinimumSize();
    least = least.expandedTo(QSize(bar.cx, bar.cy));
    // Set only when it changes, so the form is not touched for nothing.
    if (m_form->minimumSize() != least)
        m_form->setMinimumSize(least);
}

// ---- the unit ----

void SFlatCaptionInitialization()
{
    // Creates the menu window and the shared images up front.
    PopupWindow();
    SharedImages();
    // Only one timer is ever made, and only once a QCoreApplication exists; it has no parent and
    // finalization deletes it.
    if (gHoverTimer == nullptr && QCoreApplication::instance() != nullptr) {
        gHoverTimer = new QTimer();
        gHoverTimer->setInterval(1000);
        QObject::connect(gHoverTimer, &QTimer::timeout, [] { TSFlatCaption::HoverTick(); });
        gHoverTimer->start();
    }
}

void SFlatCaptionFinalization()
{
    // The timer goes first so no tick can run against the shared objects freed after it.
    delete std::exchange(gHoverTimer, nullptr);
    ReleaseSharedImages();
    ReleasePopupWindow();
}
