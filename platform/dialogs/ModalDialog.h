#pragma once
// What a modal dialog from a template shares: its window, made anew by each MakeWindow
// and ended with the dialog, the OK and Cancel wiring and the answer of its run.

#include <QPointer>
#include <functional>

#include "platform/dialogs/MessageBox.h"

class QWidget;

namespace plat {

class Dialog;
struct DialogTemplate;

class ModalDialog {
public:
    virtual ~ModalDialog();
    // Owns its window: neither copied nor moved.
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    Dialog* Window() const;

protected:
    ModalDialog() = default;

    // A new window from tmpl under owner, hidden (the last one ended); the answer is
    // IDCANCEL until the run ends otherwise.
    Dialog* MakeWindow(const DialogTemplate& tmpl, QWidget* owner);
    // The OK button and Enter run onOK; the Cancel button and Escape run onCancel, or
    // without one end the run with IDCANCEL.
    void OnOkCancel(std::function<void()> onOK, std::function<void()> onCancel = {});
    // Ends the run answering result (IDOK accepts, anything else rejects).
    void EndModal(int result);
    // Shows the window modal until its run ends; the answer.
    int RunModal();

    QPointer<Dialog> m_wnd;
    int m_result = IDCANCEL;
};

}  // namespace plat
