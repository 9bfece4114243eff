/*
 * Builds the cursor position tool window from a fixed template and wires its Skip to pixel button.
 * The arrows exist only once Create has run, so SetPixelLimits changes nothing before it. The skip
 * handler copies the typed X and Y into the members before it sends its request to the frame.
 */
#include "dialogs/CursorPosDlg.h"

#include <QLineEdit>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogTemplate.h"
#include "platform/dialogs/SpinButton.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;

const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::Static, 7, 9, 20, 8, "X:", plat::CS_NONE},
    {IDC_CURSOR_X, ControlKind::Edit, 30, 7, 58, 13, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 7, 27, 20, 8, "Y:", plat::CS_NONE},
    {IDC_CURSOR_Y, ControlKind::Edit, 30, 25, 58, 13, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 7, 45, 22, 8, "Value", plat::CS_NONE},
    {IDC_CURSOR_VALUE, ControlKind::Edit, 30, 43, 58, 13, "", plat::CS_READONLY},
    {IDC_SKIP_TO_PIXEL, ControlKind::PushButton, 18, 66, 60, 14, "Skip to pixel", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate{205, "Cursor position", "MS Sans Serif", 8, 96, 90, kControls,
                                     std::size(kControls)};

}  // namespace

const plat::DialogTemplate& CCursorPosDlg::Template()
{
    return kTemplate;
}

void CCursorPosDlg::Create(QWidget* parent, plat::WindowHandle frame)
{
    plat::Dialog* dlg = MakeWindow(kTemplate, parent, std::move(frame), REQ_CURSOR_CLOSED);
    // The edit pointers are kept for the frame's writes; the value field is read-only in the
    // template.
    m_editValue = dlg->ControlAs<QLineEdit>(IDC_CURSOR_VALUE);
    m_editX = dlg->ControlAs<QLineEdit>(IDC_CURSOR_X);
    m_editY = dlg->ControlAs<QLineEdit>(IDC_CURSOR_Y);
    SetText(IDC_CURSOR_X, std::to_string(m_nX));
    SetText(IDC_CURSOR_Y, std::to_string(m_nY));
    // Both arrows start at 0 .. kMaxPixel until SetPixelLimits narrows them to the image.
    m_spinX = NumberField(IDC_CURSOR_X, 0, kMaxPixel);
    m_spinY = NumberField(IDC_CURSOR_Y, 0, kMaxPixel);
    dlg->OnClicked(IDC_SKIP_TO_PIXEL, [this] { OnSkipToPixel(); });
}

void CCursorPosDlg::SetPixelLimits(int maxX, int maxY)
{
    // Before Create the arrows are null, and the limits are dropped.
    if (m_spinX)
        m_spinX->SetRange(0, maxX);
    if (m_spinY)
        m_spinY->SetRange(0, maxY);
}

void CCursorPosDlg::OnSkipToPixel()
{
    // The fields into the members, X first, up to one without a number.
    if (ReadInt(IDC_CURSOR_X, m_nX))
        ReadInt(IDC_CURSOR_Y, m_nY);
    // Sent even when a field held no number and the framework's box was shown; its argument is 0.
    SendToFrame(REQ_SKIP_TO_PIXEL, 0);
}
