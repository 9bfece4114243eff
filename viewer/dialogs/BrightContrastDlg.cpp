#include "dialogs/BrightContrastDlg.h"

#include <QLineEdit>
#include <QSignalBlocker>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogTemplate.h"
#include "dialogs/ToolDialogMath.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;

const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::GroupBox, 7, 4, 60, 46, "Brightness", plat::CS_NONE},
    {CBrightContrastDlg::IDC_BRIGHTNESS, ControlKind::Edit, 14, 22, 46, 13, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, 73, 4, 60, 46, "Contrast", plat::CS_NONE},
    {CBrightContrastDlg::IDC_CONTRAST, ControlKind::Edit, 80, 22, 46, 13, "", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate{202, "Brightness and contrast", "MS Sans Serif", 8, 140, 58,
                                     kControls, std::size(kControls)};

}  // namespace

const plat::DialogTemplate& CBrightContrastDlg::Template()
{
    return kTemplate;
}

void CBrightContrastDlg::Create(QWidget* parent, plat::WindowHandle frame)
{
    plat::Dialog* dlg = MakeWindow(kTemplate, parent, std::move(frame), REQ_ADJUST_CLOSED);
    // The members into the fields before anyone listens, as a data exchange writes them.
    SetText(IDC_BRIGHTNESS, std::to_string(m_nBrightness));
    SetText(IDC_CONTRAST, std::to_string(m_nContrast));
    dlg->OnChanged(IDC_BRIGHTNESS, [this] { OnChange(REQ_BRIGHTNESS); });
    dlg->OnChanged(IDC_CONTRAST, [this] { OnChange(REQ_CONTRAST); });
    m_spinBrightness = NumberField(IDC_BRIGHTNESS, kMinBrightness, kMaxBrightness);
    m_spinContrast = NumberField(IDC_CONTRAST, kMinContrast, kMaxContrast);
    // The arrows' first "0" is a change the frame hears, even before its image window exists.
    OnChange(REQ_BRIGHTNESS);
    OnChange(REQ_CONTRAST);
}

bool CBrightContrastDlg::UpdateData(unsigned changed)
{
    const struct {
        unsigned id;
        int lower, upper;
        int& member;
    } fields[] = {{IDC_BRIGHTNESS, kMinBrightness, kMaxBrightness, m_nBrightness},
                  {IDC_CONTRAST, kMinContrast, kMaxContrast, m_nContrast}};
    bool complete = true;
    for (const auto& f : fields) {
        const RangedField read = ReadRangedField(Text(f.id), f.lower, f.upper);
        if (read.state == RangedField::NotANumber) {
            int unused = 0;
            ReadInt(f.id, unused);  // the framework's box
            return true;
        }
        if (read.state == RangedField::Incomplete) {
            complete = complete && f.id != changed;
            continue;
        }
        f.member = read.value;
        if (read.clamped) {
            // The field shows what is sent; the change it makes is not heard again.
            auto* edit = m_wnd->ControlAs<QLineEdit>(f.id);
            const QSignalBlocker quiet(edit);
            edit->setText(QString::number(read.value));
        }
    }
    return complete;
}

void CBrightContrastDlg::OnChange(int code)
{
    // A field being typed (empty, or only its minus) sends nothing yet.
    if (UpdateData(code == REQ_BRIGHTNESS ? IDC_BRIGHTNESS : IDC_CONTRAST))
        SendToFrame(code, code == REQ_BRIGHTNESS ? m_nBrightness : m_nContrast);
}
