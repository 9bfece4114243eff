#pragma once
// The About box: the program's picture, version and rights, a notice and the maker's
// e-mail address as a link.

#include "platform/dialogs/ModalDialog.h"
#include "platform/windows/WindowHandle.h"

namespace plat {
class Dialog;
struct DialogTemplate;
}  // namespace plat
class CHyperLink;

class CAboutDlg final : public plat::ModalDialog {
public:
    enum : unsigned {
        IDD = 100,
        IDC_PICTURE = 1000,
        IDC_EMAIL = 1017,
    };

    CAboutDlg() = default;

    // Builds the window, hidden; what DoModal shows.
    void Create();
    // Runs the box until OK; plat::IDOK.
    int DoModal();

    CHyperLink* Link() const { return m_link; }
    static const plat::DialogTemplate& Template();

private:
    CHyperLink* m_link = nullptr;
};
