/*
 * Manages the one Dialog window of a modal dialog: MakeWindow replaces any earlier window,
 * OnOkCancel wires the buttons and keys, EndModal records the answer and closes, and RunModal
 * blocks in exec and returns the recorded answer.
 */
#include "platform/dialogs/ModalDialog.h"

#include "platform/dialogs/Dialog.h"

namespace plat {

ModalDialog::~ModalDialog()
{
    // m_wnd is a QPointer, so it is null once the window has been deleted elsewhere.
    if (m_wnd)
        m_wnd->DestroyWindow();
}

Dialog* ModalDialog::Window() const
{
    return m_wnd;
}

Dialog* ModalDialog::MakeWindow(const DialogTemplate& tmpl, QWidget* owner)
{
    if (m_wnd)
        m_wnd->DestroyWindow();
    m_wnd = new Dialog(tmpl, owner);
    // A run that ends without EndModal answers IDCANCEL.
    m_result = IDCANCEL;
    return m_wnd;
}

void ModalDialog::OnOkCancel(std::function<void()> onOK, std::function<void()> onCancel)
{
    if (!onCancel)
        onCancel = [this] { EndModal(IDCANCEL); };
    m_wnd->OnClicked(IDOK, onOK);
    m_wnd->SetOkHandler(std::move(onOK));
    m_wnd->OnClicked(IDCANCEL, onCancel);
    m_wnd->SetCancelHandler(std::move(onCancel));
}

void ModalDialog::EndModal(int result)
{
    m_result = result;
    m_wnd->done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

int ModalDialog::RunModal()
{
    m_wnd->exec();
    return m_result;
}

}  // namespace plat
