/*
 * Shows a message box on the GUI thread, from any thread, and returns the chosen button as an ID
 * code, or returns what an installed answerer decides without showing anything. MessageBox runs
 * its work through CallOnGuiThread, builds a MessageBoxCall that records whether the owner window
 * still exists, and asks the global hook before falling back to ShowReal. ShowReal maps the low
 * nibble of the type to buttons and the next nibble to an icon. The Box subclass refits its width
 * to the title after each show and each layout pass. ScopedMessageBoxAnswerer installs a recording
 * answerer for its lifetime.
 */
#include "platform/dialogs/MessageBox.h"

#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QWidget>

#include "platform/dialogs/WindowFit.h"
#include "platform/threads/GuiThread.h"
#include "platform/resources/Hook.h"

namespace plat {

namespace {

Hook<MessageBoxAnswerer> g_answerer;

// A box that, each time it has sized itself to its text, widens for its title as every
// window does (ShowTitleWhole); its text takes the room, so it may need fewer lines.
class Box final : public QMessageBox {
public:
    Box(QWidget* owner, const std::string& title) : QMessageBox(owner), m_title(QString::fromStdString(title))
    {
        setWindowTitle(m_title);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        FitTitle();
    }
    bool event(QEvent* event) override
    {
        const bool done = QMessageBox::event(event);
        // A hidden box is not fitted here, because showEvent fits it when it appears.
        if (event->type() == QEvent::LayoutRequest && isVisible())
            FitTitle();
        return done;
    }

private:
    void FitTitle()
    {
        const int before = width();
        ShowTitleWhole(this, m_title);
        // Text that wraps trades height for width, so after widening the height is recomputed for
        // the new width and the text can take fewer lines.
        if (width() != before && layout() != nullptr && layout()->hasHeightForWidth())
            setFixedHeight(layout()->totalHeightForWidth(width()));
    }

    QString m_title;
};

int ShowReal(QWidget* owner, const MessageBoxCall& call)
{
    Box box(owner, call.caption);
    box.setText(QString::fromStdString(call.text));
    // clang-format off
    switch (call.type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    // clang-format on
    if (call.type & MB_SYSTEMMODAL)
        box.setWindowModality(Qt::ApplicationModal);
    if (call.type & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // clang-format off
    switch (call.type & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // clang-format on
    // clang-format off
    switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Any other outcome, such as Cancel or a close without a button, counts as cancelling, except
    // in a plain OK box, which can only answer IDOK.
    default: return (call.type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
    // clang-format on
}

}  // namespace

int MessageBox(const WindowHandle& owner, const std::string& text, const std::string& caption, unsigned type)
{
    int answer = IDCANCEL;
    CallOnGuiThread([&] {
        // Resolved on the GUI thread; a null widget means the owner is gone, so the call records
        // owned as false and the real box is shown without an owner.
        QWidget* window = owner.Widget();
        MessageBoxCall call{text, caption, type, window != nullptr};
        // Held as a local copy, so the call goes to this answerer even if another thread installs
        // a different one meanwhile.
        const MessageBoxAnswerer answerer = g_answerer.Get();
        answer = answerer ? answerer(call) : ShowReal(window, call);
    });
    return answer;
}

MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer answerer)
{
    return g_answerer.Set(std::move(answerer));
}

ScopedMessageBoxAnswerer::ScopedMessageBoxAnswerer(int answer, MessageBoxAnswerer decide)
{
    // The lambda captures this, so the object must outlive every call; the destructor restores the
    // previous answerer before the members go away. Every call is recorded, and decide, when set,
    // replaces the fixed answer.
    m_previous = SetMessageBoxAnswerer([this, answer, decide](const MessageBoxCall& call) {
        {
            // The answerer runs on the GUI thread while Calls may be read from another thread.
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
        }
        return decide ? decide(call) : answer;
    });
}

ScopedMessageBoxAnswerer::~ScopedMessageBoxAnswerer()
{
    SetMessageBoxAnswerer(std::move(m_previous));
}

std::vector<MessageBoxCall> ScopedMessageBoxAnswerer::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

}  // namespace plat
