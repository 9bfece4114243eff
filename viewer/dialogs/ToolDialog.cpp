/*
 * Gives each modeless tool dialog a window built from a template, hidden until Show, plus a way to
 * send requests to the frame. MakeWindow must run first. Until then m_wnd is null, so Show,
 * IsShown, Text, SetText and the destructor do nothing or answer empty, while NumberField
 * dereferences the window. Requests leave through SendToFrame as WM_VIEWER_DLGCMD with the request
 * code in wParam. The close box uses the same route through an event filter, and the frame decides
 * what happens to the window.
 */
#include "dialogs/ToolDialog.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QObject>
#include <QRegularExpressionValidator>
#include <functional>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogTemplate.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/SpinButton.h"
#include "dialogs/FileMasks.h"
#include "dialogs/ToolDialogMath.h"
#include "window/ViewerMessages.h"

namespace {

// The caption's close box, told apart from Escape, which reaches the dialog's cancel.
class CloseBoxFilter final : public QObject {
public:
    CloseBoxFilter(QObject* parent, std::function<void()> closed) : QObject(parent), m_closed(std::move(closed)) {}

protected:
    // Only a Close event aimed at the filter's parent dialog fires the callback. Returning false
    // lets every event continue, so the filter only watches and never stops a close.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == parent() && m_closed) {
            // The call runs on a copy, so the callable stays intact even if m_closed is replaced
            // while it runs.
            std::function<void()> closed = m_closed;
            closed();
        }
        return false;
    }

private:
    std::function<void()> m_closed;
};

}  // namespace

// A window exists only if MakeWindow ran, so only then is it destroyed.
CToolDialog::~CToolDialog()
{
    if (m_wnd)
        m_wnd->DestroyWindow();
}

plat::Dialog* CToolDialog::MakeWindow(const plat::DialogTemplate& tmpl, QWidget* parent, plat::WindowHandle frame,
                                      int closeCode)
{
    // The handle is stored before the filter is made, so the close callback can reach the frame.
    m_hFrame = std::move(frame);
    m_wnd = new plat::Dialog(tmpl, parent);
    // A tool window: it floats over its frame without taking the task bar.
    m_wnd->setWindowFlag(Qt::Tool, true);
    m_wnd->SetOkHandler([] {});
    m_wnd->SetCancelHandler([] {});
    if (closeCode != 0) {
        // The dialog closes nothing itself: the frame hides it when it hears.
        auto* filter = new CloseBoxFilter(m_wnd, [this, closeCode] { SendToFrame(closeCode, 0); });
        m_wnd->installEventFilter(filter);
    }
    return m_wnd;
}

plat::LResult CToolDialog::SendToFrame(int code, plat::LParam value) const
{
    // The code goes in wParam and the value in lParam. The answer is whatever the frame's handler
    // returns.
    return m_hFrame.SendMessage(WM_VIEWER_DLGCMD, plat::WParam(code), value);
}

plat::SpinButton* CToolDialog::NumberField(unsigned id, int lower, int upper)
{
    auto* edit = m_wnd->ControlAs<QLineEdit>(id);
    // The validator accepts partial text, so an empty field or a lone minus passes while typing.
    // With lower -10, "-7" and "-" are accepted; with lower 0, no minus can be typed.
    const QString digits = lower < 0 ? "-?[0-9]*" : "[0-9]*";
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(digits), edit));
    auto* spin = new plat::SpinButton(edit);
    spin->SetRange(lower, upper);
    spin->SetPos(0);
    return spin;
}

bool CToolDialog::ReadInt(unsigned id, int& value) const
{
    // "  42 " gives 42. An empty field, "4x" or a number beyond the int range brings up the
    // warning and leaves value untouched.
    const std::optional<int> read = ParseDialogInt(Text(id));
    if (!read) {
        // With no window, the box is owned by an empty handle.
        plat::MessageBox(m_wnd ? m_wnd->Handle() : plat::WindowHandle(), kEnterIntegerText, AppName,
                         plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    value = *read;
    return true;
}

void CToolDialog::Show(bool show)
{
    if (m_wnd)
        m_wnd->setVisible(show);
}

bool CToolDialog::IsShown() const
{
    return m_wnd && m_wnd->isVisible();
}

std::string CToolDialog::Text(unsigned id) const
{
    return m_wnd ? m_wnd->ControlText(id) : std::string();
}

void CToolDialog::SetText(unsigned id, const std::string& text)
{
    if (m_wnd)
        m_wnd->SetControlText(id, text);
}
