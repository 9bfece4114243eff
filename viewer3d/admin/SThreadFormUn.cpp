/*
 * Shows a frameless, always-on-top progress strip for a job run on a TSThread. The child widgets
 * come from the kComponents table; the strip draws a progress bar inside Bevel1, shows a name and
 * a task text, and has a Break button. Thread events reach RelayThreadEvent, which sends or posts
 * a WM_THREADEVENT message through m_handle. WMThreadEvent then repaints the bar, updates the task
 * text, or closes the window once the thread leaves tsRunning. Forms delete themselves on close,
 * and gForms records live ones, but only after SThreadFormUnInitialization has created it.
 * SThreadFormUnFinalization frees any still open.
 */
#include "viewer3d/admin/SThreadFormUn.h"

#include "engine3d/model/GeneralProc.h"
#include "platform/dialogs/WindowFit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <set>

namespace {

// The strip's components, in pixels of the client area.
enum class Kind {
    Bevel,
    SunkenBevel,
    SpeedButton,
    StaticText
};

// What a component does when the strip widens.
enum class Grow {
    Wider,      // keeps both edges' distances
    RightEdge   // keeps its distance to the right edge
};

// One row per child widget: object name, kind, geometry in the 480-wide layout, text, colour and
// how it follows widening. Place finds each widget again by its Name.
struct Component {
    const char* Name;
    Kind Type;
    int X, Y, W, H;
    const char* Text;
    QRgb Color;  // text colour; 0 for the default
    Grow Growth;
};

// The table's geometry assumes this size; Place shifts or stretches rows by the difference in
// width.
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 75;

// Later rows are created later and so stack above earlier siblings: the outer bevels lie beneath
// everything else.
constexpr Component kComponents[] = {
    {"Bevel2", Kind::Bevel, 0, 0, 480, 75, nullptr, 0, Grow::Wider},
    {"Bevel3", Kind::Bevel, 1, 1, 478, 73, nullptr, 0, Grow::Wider},
    {"Bevel1", Kind::SunkenBevel, 5, 48, 469, 21, nullptr, 0, Grow::Wider},
    {"BreakBtn", Kind::SpeedButton, 432, 6, 41, 17, "Break", 0x800000, Grow::RightEdge},
    {"TaskText", Kind::StaticText, 8, 24, 465, 17, "", 0, Grow::Wider},
    {"NameText", Kind::StaticText, 48, 4, 381, 20, "", 0x0000FF, Grow::Wider},
};

// Pixels a text label has less than the strip.
int LabelMargin(const char* Name)
{
    // Example: NameText is 381 wide, giving 480-381=99; TaskText gives 15; an unknown name gives
    // 480.
    for (const Component& row : kComponents)
        if (std::string_view(row.Name) == Name)
            return kClientWidth - row.W;
    return kClientWidth;
}

// The bar's done part is painted grey and the remainder silver.
constexpr plat::ColorRef kGrey = 0x808080;
constexpr plat::ColorRef kSilver = 0xC0C0C0;

// The live windows, so that the unit's end can free those still open. GUI thread only.
std::set<TSThreadForm*>* gForms = nullptr;

void SetTextColor(QWidget* W, QRgb Color)
{
    // 0 keeps the default palette, so the table cannot ask for pure black.
    if (Color == 0)
        return;
    QPalette palette = W->palette();
    palette.setColor(QPalette::WindowText, QColor(Color));
    palette.setColor(QPalette::ButtonText, QColor(Color));
    W->setPalette(palette);
}

}  // namespace

TSThreadForm::TSThreadForm() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // close() therefore deletes the form, and the destructor removes it from gForms.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kClientWidth, kClientHeight);
    for (const Component& row : kComponents) {
        QWidget* made = nullptr;
        switch (row.Type) {
        case Kind::Bevel:
        case Kind::SunkenBevel: {
            auto* bevel = new QFrame(this);
            bevel->setFrameStyle(QFrame::Panel | (row.Type == Kind::Bevel ? QFrame::Raised : QFrame::Sunken));
            bevel->setLineWidth(1);
            made = bevel;
            break;
        }
        case Kind::SpeedButton:
            m_breakBtn = new QToolButton(this);
            m_breakBtn->setAutoRaise(true);
            m_breakBtn->setText(QString::fromUtf8(row.Text));
            m_breakBtn->setFocusPolicy(Qt::NoFocus);
            QObject::connect(m_breakBtn, &QToolButton::clicked, this, [this] { BreakBtnClick(); });
            made = m_breakBtn;
            break;
        case Kind::StaticText: {
            auto* label = new QLabel(this);
            label->setAlignment(Qt::AlignCenter);
            label->setTextFormat(Qt::PlainText);
            (std::string_view(row.Name) == "NameText" ? m_nameText : m_taskText) = label;
            made = label;
            break;
        }
        }
        made->setObjectName(QString::fromUtf8(row.Name));
        SetTextColor(made, row.Color);
    }
    // Sets every widget's geometry and m_barRect for the base width.
    Place(kClientWidth);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    // The handle exists before the relay is registered, since RelayThreadEvent sends through it.
    m_handle = plat::WindowHandle::Attach(
        this, [this](unsigned Msg, plat::WParam W, plat::LParam L) { return WMThreadEvent(Msg, W, L); });
    m_thread = TSObject::Create<TSThread>();
    m_thread->Events.Add(TSEventHandler::Of<&TSThreadForm::RelayThreadEvent>(this));
    if (gForms)
        gForms->insert(this);
}

TSThreadForm::~TSThreadForm()
{
    // Erasing here is what lets SThreadFormUnFinalization's loop end.
    if (gForms)
        gForms->erase(this);
    // The handle is closed and the relay removed before the thread is deleted, so no event reaches
    // a form being destroyed.
    m_handle.Close();
    m_thread->Events.Remove(TSEventHandler::Of<&TSThreadForm::RelayThreadEvent>(this));
    delete m_thread;
}

void TSThreadForm::RelayThreadEvent(TObject*, std::int32_t Code, TSParam Param)
{
    // A synchronous run delivers the message before returning; otherwise it is queued for the GUI
    // thread.
    if (m_thread->IsSynchronous())
        m_handle.SendMessage(WM_THREADEVENT, static_cast<plat::WParam>(Code), Param);
    else
        m_handle.PostMessage(WM_THREADEVENT, static_cast<plat::WParam>(Code), Param);
}

plat::LResult TSThreadForm::WMThreadEvent(unsigned Msg, plat::WParam Code, plat::LParam)
{
    if (Msg != WM_THREADEVENT)
        return 0;
    switch (Code) {
    case ecThreadProgress:
        // No event loop turns during a synchronous run: paint now.
        if (m_thread->IsSynchronous())
            repaint(QRect(m_barRect.left, m_barRect.top, m_barRect.Width(), m_barRect.Height()));
        else
            update(QRect(m_barRect.left, m_barRect.top, m_barRect.Width(), m_barRect.Height()));
        break;
    case ecThreadMessage:
        SetTaskText(QString::fromStdString(m_thread->Message()));
        break;
    case ecThreadState:
        // Any state other than tsRunning closes the strip, which WA_DeleteOnClose then frees.
        if (m_thread->State() != tsRunning)
            close();
        break;
    default:
        break;
    }
    return 0;
}

void TSThreadForm::Place(int Width)
{
    // Example: at 600 wide, grown is 120: Bevel1 becomes 589 wide and BreakBtn moves to x 552.
    const int grown = Width - kClientWidth;
    setFixedSize(Width, kClientHeight);
    for (const Component& row : kComponents) {
        auto* w = findChild<QWidget*>(QString::fromUtf8(row.Name), Qt::FindDirectChildrenOnly);
        if (w == nullptr)
            continue;
        const QRect at = row.Growth == Grow::Wider ? QRect(row.X, row.Y, row.W + grown, row.H)
                                                   : QRect(row.X + grown, row.Y, row.W, row.H);
        w->setGeometry(at);
        if (std::string_view(row.Name) == "Bevel1")
            m_barRect = {at.left() + 4, at.top() + 3, at.right() + 1 - 4, at.bottom() + 1 - 3};
    }
}

void TSThreadForm::SetNameText(const QString& Text)
{
    m_name = Text;
    ShowTextsWhole();
}

void TSThreadForm::SetTaskText(const QString& Text)
{
    m_task = Text;
    ShowTextsWhole();
}

void TSThreadForm::ShowTextsWhole()
{
    // Widen (never narrow, so the strip does not jump with each message) for both texts,
    // as far as the screen allows; what still does not fit has its folders shortened.
    const QFontMetrics nameMetrics(m_nameText->font()), taskMetrics(m_taskText->font());
    // Example: a name 500 px wide needs 500+99=599, so the strip widens to 599 if the screen
    // allows.
    const int need = std::max({kClientWidth, nameMetrics.horizontalAdvance(m_name) + LabelMargin("NameText"),
                               taskMetrics.horizontalAdvance(m_task) + LabelMargin("TaskText")});
    const int before = width();
    // Place runs only when WidenWindow actually changed the width.
    if (const int now = plat::WidenWindow(this, need); now != before)
        Place(now);
    // Elided after Place so the labels have their final widths.
    m_nameText->setText(plat::ElidePaths(m_name, nameMetrics, m_nameText->width()));
    m_taskText->setText(plat::ElidePaths(m_task, taskMetrics, m_taskText->width()));
}

void TSThreadForm::paintEvent(QPaintEvent*)
{
    const std::int32_t progress = std::clamp(m_thread->Progress(), 0, kProgressFull);
    const plat::Rect& bar = m_barRect;
    // Progress 0 gives x = left, and kProgressFull gives x = right: at 480 wide, 9 and 470.
    const std::int32_t x = bar.left + IntMulDiv(bar.right - bar.left, progress, kProgressFull);
    plat::DeviceContext dc(this, plat::Rect{0, 0, width(), height()});
    dc.FillRect({bar.left, bar.top, x, bar.bottom}, kGrey);
    dc.FillRect({x, bar.top, bar.right, bar.bottom}, kSilver);
    dc.SetBkMode(plat::TRANSPARENT);
    dc.SetTextColor(0);
    dc.DrawText(std::to_string(progress / 10000) + "%", bar, plat::DT_CENTER | plat::DT_VCENTER);
    m_paintedProgress = progress;
}

void TSThreadForm::mousePressEvent(QMouseEvent* Event)
{
    // Break takes its own presses; the strip moves from any other point.
    if (Event->button() != Qt::LeftButton)
        return;
    // The window system moves the strip when it can; otherwise a manual drag follows the mouse.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    // The offset keeps the grabbed point under the cursor.
    m_dragOffset = Event->globalPosition().toPoint() - pos();
}

void TSThreadForm::mouseMoveEvent(QMouseEvent* Event)
{
    if (m_dragging)
        move(Event->globalPosition().toPoint() - m_dragOffset);
}

void TSThreadForm::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

void TSThreadForm::closeEvent(QCloseEvent* Event)
{
    // The window goes: nothing more reaches it, and the event loop frees it.
    m_handle.Close();
    Event->accept();
}

void TSThreadForm::BreakBtnClick()
{
    // Only a request: the strip closes when the thread reports a state other than tsRunning.
    m_thread->RequestTerminate();
}

namespace {

TSThreadForm* PrepareForm(const std::string& Caption, TSEventHandler Handler)
{
    auto* form = new TSThreadForm;
    // A null Code means no caller handler.
    if (Handler.Code != nullptr)
        form->Thread()->Events.Add(Handler);
    form->Thread()->SetMessage("");
    form->show();
    form->SetNameText(QString::fromStdString(Caption));
    return form;
}

}  // namespace

TSThreadForm* RunInThreadForm(const std::string& Caption, std::unique_ptr<TSThreadParams> Params, bool StartSuspended,
                              TSEventHandler Handler, TSThreadJob Job)
{
    TSThreadForm* form = PrepareForm(Caption, Handler);
    if (StartSuspended)
        form->Thread()->Suspend();
    // A refused job never ends, so its window would stay for good.
    if (!form->Thread()->QueueJob(false, std::move(Params), Job))
        form->close();
    // If close() ran, the returned form is freed once the event loop turns.
    return form;
}

TSThreadForm* RunSynchronouslyInForm(const std::string& Caption, std::unique_ptr<TSThreadParams> Params,
                                     TSEventHandler Handler, TSThreadJob Job)
{
    TSThreadForm* form = PrepareForm(Caption, Handler);
    // Drawn before the job takes the thread: the window system's events (no input)
    // until the new window is exposed, for a second at most, then its first paint.
    const QDeadlineTimer exposed(1000);
    const auto isExposed = [form] { return form->windowHandle() && form->windowHandle()->isExposed(); };
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    while (!isExposed() && !exposed.hasExpired()) {
        // A short sleep between polls so the wait does not spin.
        QThread::msleep(2);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // repaint paints at once, whereas update would wait for an event loop the job keeps from
    // turning.
    form->repaint();
    if (!form->Thread()->RunSynchronously(std::move(Params), Job))
        form->close();
    // The run has ended: the caller's handler hears nothing more, not even
    // the end of the form, which may come after the caller's own.
    if (Handler.Code != nullptr)
        form->Thread()->Events.Remove(Handler);
    return form;
}

void SThreadFormUnInitialization()
{
    // A repeated call keeps the existing set.
    if (gForms == nullptr)
        gForms = new std::set<TSThreadForm*>;
}

void SThreadFormUnFinalization()
{
    std::set<TSThreadForm*>* forms = gForms;
    if (forms == nullptr)
        return;
    // Each delete erases its form from the set through the destructor, so the loop ends.
    while (!forms->empty())
        delete *forms->begin();
    // Forms made after this point are no longer tracked.
    gForms = nullptr;
    delete forms;
}
