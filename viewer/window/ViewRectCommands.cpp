// What the image window answers and does for its frame and the tool dialogs: queries
// on the active layer, display commands, the cross-hair and the selection frame, the
// context menu, saving the framed selection and the bitmap export job.

#include <QContextMenuEvent>
#include <QMenu>
#include <algorithm>
#include <memory>

#include "platform/dialogs/FailureBox.h"
#include "platform/windows/CommandBars.h"
#include "platform/dialogs/FileDialog.h"
#include "FileProblems.h"
#include "PellionModule.h"
#include "ViewerStrings.h"
#include "bars/ViewerBars.h"
#include "dialogs/FileMasks.h"
#include "jobs/MeterInfo.h"
#include "jobs/ThreadList.h"
#include "util/DoubleToInt.h"
#include "view/RenderSource.h"
#include "view/VirtualView.h"
#include "window/BitmapExport.h"
#include "window/ViewRect.h"
#include "window/ViewerMessages.h"

namespace {

// Save dialog flags: OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_SHAREAWARE | OFN_NOREADONLYRETURN.
constexpr unsigned kBitmapDialogFlags = 0xC006;
const char kBitmapFilter[] = "Windows bitmap files (*.bmp)|*.bmp|All Files (*.*)|*.*||";

// Cursor resources of the tool codes 1 to 5.
constexpr unsigned kToolCursors[] = {282, 249, 241, 269, 268};

}  // namespace

// ---- queries ------------------------------------------------------------------

int CViewRect::ImageWidth(int) const
{
    // The channel argument is ignored. Without an active layer, the stored image size answers
    // instead.
    const CVirtualView* v = GetActiveView();
    return v ? v->GetWidth() : m_sizeImage.cx;
}

int CViewRect::ImageHeight(int) const
{
    const CVirtualView* v = GetActiveView();
    return v ? v->GetHeight() : m_sizeImage.cy;
}

// Without an active layer each statistic answers 0.0; otherwise the channel is passed to the view
// unchanged.
double CViewRect::Min(int channel)
{
    CVirtualView* v = GetActiveView();
    return v ? v->Min(channel) : 0.0;
}

double CViewRect::Max(int channel)
{
    CVirtualView* v = GetActiveView();
    return v ? v->Max(channel) : 0.0;
}

double CViewRect::Mean(int channel)
{
    CVirtualView* v = GetActiveView();
    return v ? v->Mean(channel) : 0.0;
}

double CViewRect::StDev(int channel)
{
    CVirtualView* v = GetActiveView();
    return v ? v->StDev(channel) : 0.0;
}

std::string CViewRect::GetStringSizePixel(int channel)
{
    CVirtualView* v = GetActiveView();
    return v ? v->GetStringSizePixel(channel) : std::string();
}

std::string CViewRect::GetStringTypeData(int channel)
{
    CVirtualView* v = GetActiveView();
    return v ? v->GetStringTypeData(channel) : std::string();
}

// Channel 1 belongs to a single-band layer only, the others to a three-channel one.
std::string CViewRect::GetFileName(int channel)
{
    // The test passes when channel 1 meets colour mode 1, or another channel meets any other mode.
    // For example, channel 4 on a mode-1 layer answers empty, and so does channel 1 on a
    // three-channel layer.
    CVirtualView* v = GetActiveView();
    if (v == nullptr || (channel == 1) != (v->GetColorMode() == 1))
        return {};
    return v->GetFileName(channel);
}

std::uint32_t* CViewRect::GetHistAddr(int channel)
{
    CVirtualView* v = GetActiveView();
    // The same channel and mode rule as GetFileName applies; a mismatch answers nullptr.
    if (v == nullptr || (channel == 1) != (v->GetColorMode() == 1))
        return nullptr;
    return v->GetHistAddr(channel);
}

int CViewRect::GetColorMode() const
{
    const CVirtualView* v = GetActiveView();
    return v ? v->GetColorMode() : 0;
}

std::string CViewRect::GetValueString(int x, int y)
{
    CVirtualView* v = GetActiveView();
    return v ? v->GetValueString(x, y) : std::string();
}

void CViewRect::GetPalitra(PalitraTag* out)
{
    if (CVirtualView* v = GetActiveView())
        v->GetPalitra(out);
}

// m_dScale is the number of image pixels per client pixel. Example: scale 2, image x 400,
// horizontal scroll 50 gives 400/2 - 50 = 150.
CPoint CViewRect::ImageToScreen(CPoint image) const
{
    return CPoint{TruncToInt(image.x / m_dScale) - GetScrollInfo(plat::SB_HORZ).nPos,
                  TruncToInt(image.y / m_dScale) - GetScrollInfo(plat::SB_VERT).nPos};
}

// This is the inverse of ImageToScreen: (150 + 50) * 2 = 400. The round trip loses the remainder,
// so image x 401 maps to 150 and back to 400.
CPoint CViewRect::ScreenToImage(CPoint client) const
{
    return CPoint{TruncToInt((client.x + GetScrollInfo(plat::SB_HORZ).nPos) * m_dScale),
                  TruncToInt((client.y + GetScrollInfo(plat::SB_VERT).nPos) * m_dScale)};
}

// ---- commands -----------------------------------------------------------------

void CViewRect::SetBrightness(int value, int mode)
{
    // Each display change on the active layer is followed by RedrawNow. Without an active layer
    // nothing changes.
    if (CVirtualView* v = GetActiveView()) {
        v->SetBrightness(value, mode);
        RedrawNow();
    }
}

void CViewRect::SetContrast(int value)
{
    if (CVirtualView* v = GetActiveView()) {
        v->SetContrast(value);
        RedrawNow();
    }
}

void CViewRect::Equalize()
{
    if (CVirtualView* v = GetActiveView()) {
        v->EqualizeHistogram();
        RedrawNow();
    }
}

void CViewRect::SetPalitra(PalitraTag* in)
{
    if (CVirtualView* v = GetActiveView()) {
        v->SetPalitra(in);
        RedrawNow();
    }
}

void CViewRect::ShowProfile(int along, int position)
{
    if (CVirtualView* v = GetActiveView())
        v->ShowProfile(along, position);
}

void CViewRect::ShowCross(int show)
{
    if (GetActiveView())
        m_Cross.Show(show != 0);
}

// x and y are image pixels. CenterOn must run first, because ImageToScreen reads the scroll
// positions that centring has just set.
void CViewRect::MoveCross(int x, int y)
{
    if (!GetActiveView())
        return;
    CenterOn(TruncToInt(x / m_dScale), TruncToInt(y / m_dScale));
    const CPoint at = ImageToScreen(CPoint{x, y});
    m_Cross.SetPosition(at.x, at.y);
    RedrawNow();
}

void CViewRect::ShowFrame(int show)
{
    if (!GetActiveView())
        return;
    if (show)
        m_Frame.SetFrame(CRect(-1, -1, -1, -1));
    else
        m_Frame.ClearFrame();
}

// The frame holds its last row and column; the segment save counts right and bottom
// as the first ones outside.
void CViewRect::SaveSelection()
{
    // Worked example: a frame from 10,20 to 49,59 is saved as 10,20 to 50,60, a 40 by 40 segment.
    // Nothing is saved while the frame is hidden.
    CVirtualView* v = GetActiveView();
    if (v == nullptr || !m_Frame.IsFrameShown())
        return;
    const CRect f = m_Frame.GetFrame();
    const RECT r{f.left, f.top, f.right + 1, f.bottom + 1};
    v->SaveSegment(&r);
}

// The cross centre is in client pixels; it goes to the frame in image pixels, x in WParam and y in
// LParam.
void CViewRect::OnCrossMoved()
{
    const CPoint at = ScreenToImage(m_Cross.GetCentre());
    m_hFrame.SendMessage(WM_VIEWER_POINTER, plat::WParam(at.x), plat::LParam(at.y));
}

void CViewRect::PaintOverlays(plat::DeviceContext& dc)
{
    // The cross is painted first, so the frame's lines lie on top where the two meet.
    m_Cross.Paint(dc);
    m_Frame.Paint(&dc);
}

// ---- mouse and menu -----------------------------------------------------------

void CViewRect::OnLButtonUp(CPoint point)
{
    // The cross drag ends before the frame sees the release.
    m_bCrossDrag = 0;
    m_Frame.MouseUp(point);
}

void CViewRect::OnCaptureLost()
{
    m_Frame.CancelDrag();
}

void CViewRect::OnSetCursor()
{
    // A code already shown is skipped. Codes 1 to 5 take their table entry (code 3 uses index 2)
    // and are passed to the frame; codes 7 to 11 go straight through. Any other code changes
    // nothing but is still recorded as shown.
    if (m_nCursor == m_nCursorShown)
        return;
    if (m_nCursor >= 1 && m_nCursor <= 5) {
        SetCursorResource(kToolCursors[m_nCursor - 1], kPellionModule);
        m_Frame.SetOldCursor(m_nCursor);
    } else if (m_nCursor >= 7 && m_nCursor <= 11) {
        SetCursorCode(m_nCursor);
    }
    m_nCursorShown = m_nCursor;
}

void CViewRect::OnContextMenu(CPoint screen)
{
    // No menu appears while no layer is loaded or while the frame takes the right button.
    if (GetCount() == 0 || m_Frame.RMouseDown())
        return;
    const plat::MenuResource* menu = plat::FindMenu(IDR_VIEWRECT_MENU, kPellionModule);
    if (menu == nullptr)
        return;
    // The choice goes to the frame after the menu has closed: its handler may close
    // this window.
    unsigned chosen = 0;
    QMenu popup;
    // The callback only records the chosen id. If the menu cannot be built, no menu appears.
    if (!plat::BuildPopupMenu(&popup, *menu, 0, [&chosen](unsigned id) { chosen = id; }))
        return;
    // The save-selection entry is enabled only while the frame is shown.
    plat::EnableCommand(&popup, ID_VR_CM_SAVE_SELECTION, m_Frame.IsShown());
    popup.exec(QPoint(screen.x, screen.y));
    if (chosen != 0)
        m_hFrame.SendMessage(plat::WM_COMMAND, chosen, 0);
}

void CViewRect::contextMenuEvent(QContextMenuEvent* event)
{
    // OnContextMenu expects screen coordinates, so the global position is used.
    OnContextMenu(CPoint{event->globalPos().x(), event->globalPos().y()});
}

// ---- bitmap export ------------------------------------------------------------

void CViewRect::SaveAsBitmap()
{
    // Nothing happens without an active layer, on a cancelled dialog or an empty path, or when the
    // view has no render source.
    CVirtualView* v = GetActiveView();
    if (v == nullptr)
        return;
    plat::FileDialogRequest request;
    request.save = true;
    request.filter = kBitmapFilter;
    request.defaultExt = "bmp";
    request.flags = kBitmapDialogFlags;
    const plat::FileDialogResult chosen = plat::FileDialog(m_hWnd, request);
    if (!chosen.ok || chosen.Path().empty())
        return;
    std::shared_ptr<CRenderSource> source = v->GetRenderSource();
    if (!source)
        return;
    // The files shown (a raster layer's, or the channels of a colour view) are the
    // export's sources: the picture never goes over one of them.
    std::vector<std::string> sources;
    // Each channel from 1 to 5 is asked for its file. Empty names and repeats are dropped, and
    // first-seen order is kept.
    for (int channel = 1; channel <= 5; ++channel)
        if (std::string file = v->GetFileName(channel);
            !file.empty() && std::find(sources.begin(), sources.end(), file) == sources.end())
            sources.push_back(std::move(file));
    auto params = std::make_unique<BitmapJobParams>(
        BitmapJobParams{m_hWnd, chosen.Path(), std::move(source), std::move(sources)});
    auto entry = [](void* data, CMeterInfo* meter) { SaveBitmapJob(static_cast<BitmapJobParams*>(data), meter); };
    // The block is released only when the job has started, since the job then frees it. A refused
    // start frees it here when params goes out of scope.
    if (GlobalThreadList().RunThread(v->GetLayerName(), entry, params.get(), nullptr, nullptr, 1))
        params.release();
}

void CViewRect::SaveBitmapJob(BitmapJobParams* params, CMeterInfoBase* meter)
{
    // Ownership is taken at once, so every return frees the block. A null block or a missing
    // source does nothing.
    std::unique_ptr<BitmapJobParams> own(params);
    if (!own || !own->m_pSource)
        return;
    std::string reason;
    const BitmapWrite result = WriteBitmapFile(own->m_strPath, *own->m_pSource, meter, own->m_Sources, &reason);
    // The window goes whatever the outcome: a file that could not be made is no
    // completed operation.
    if (auto* info = dynamic_cast<CMeterInfo*>(meter))
        info->DeleteOnClose();
    // Refused shows the writer's reason alone. NotCreated, or Abandoned with a reason, shows the
    // creation error with the path and the reason, using FileCreationProblem when there is no
    // reason. Any other result shows nothing.
    if (result == BitmapWrite::Refused)
        plat::ShowFailureBox(reason, AppName, own->m_hWnd);
    else if (result == BitmapWrite::NotCreated || (result == BitmapWrite::Abandoned && !reason.empty()))
        plat::ShowFailureBox(plat::FailureText(LoadViewerString(IDS_ERROR_CREATING_FILE), own->m_strPath,
                                    reason.empty() ? FileCreationProblem(own->m_strPath, 0) : reason),
                       AppName, own->m_hWnd);
}
