/*
 * Previews an import dialog's file. It asks for a sampling step, starts a job that writes a
 * temporary preview file, and opens a viewer on that file once the job reports back. Attach must
 * come first, since it routes the dialog's messages to OnMessage. There, WM_PREVIEW_READY carries
 * the job's result, and WM_VIEWER_NOTIFY carries the viewer's closing, readiness, failure and
 * frame moves. A PreviewFileShare, shared with each job under its mutex, counts running jobs and
 * records that the dialog has gone. Close removes the preview file only when no job is running,
 * and otherwise leaves the removal to the job's end.
 */
#include "preview/ImportPreview.h"

#include <QWidget>

#include <algorithm>
#include <limits>
#include <utility>

#include "ConversionJobEnd.h"
#include "FileProblems.h"
#include "jobs/Run.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "preview/PreviewParamDlg.h"
#include "preview/PreviewViewer.h"
#include "rawdata/RawStrings.h"

namespace {

// The preview viewer shows this dialog's file only, with a frame that stays up.
constexpr int kPreviewLockedCommands = VIEWER_CMD_OPEN | VIEWER_CMD_CLOSE | VIEWER_CMD_FRAME;

// Keeps a 64-bit window value within int, for example -5 becomes 0 and 3000000000 becomes
// 2147483647.
int ClampToInt(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

ImportPreview::ImportPreview(int step) : m_share(std::make_shared<PreviewFileShare>()), m_step(step) {}

ImportPreview::~ImportPreview() = default;

// Every other method uses m_wnd, so this call has to come first.
void ImportPreview::Attach(plat::Dialog* wnd, unsigned button, FrameMoved frameMoved)
{
    m_wnd = wnd;
    m_button = button;
    m_frameMoved = std::move(frameMoved);
    m_wnd->SetMessageHandler([this](unsigned msg, plat::WParam wp, plat::LParam lp) { return OnMessage(msg, wp, lp); });
}

void ImportPreview::Box(const std::string& text) const
{
    plat::ShowFailureBox(text, {}, m_wnd->Handle());
}

void ImportPreview::EnableButton(bool enable)
{
    m_wnd->Control(m_button)->setEnabled(enable);
}

void ImportPreview::Offer(int pixelSize, int width, int height, const StartJob& start)
{
    CPreviewParamDlg rate(m_wnd->Handle());
    rate.m_pixelSize = pixelSize;
    rate.m_width = width;
    rate.m_height = height;
    rate.m_step = m_step;
    // A cancelled rate dialog leaves the preview, the step and the button as they were.
    if (rate.DoModal() != plat::IDOK)
        return;
    // A new step makes the finished preview stale, so a new job runs.
    if (rate.m_step != m_step)
        m_ready = 0;
    // The same rate shows the preview already made.
    if (m_ready) {
        if (m_viewerShown && m_viewer)
            m_viewer->Activate();
        else if (!OpenViewer())
            Box(LoadRawString(IDS_RAW_CANNOT_OPEN_VIEWER));
        return;
    }
    m_step = rate.m_step;
    m_viewerShown = 0;
    int osError = 0;
    // The preview file is made once and reused by later offers. It is only made again after a
    // failed attempt left m_file empty.
    if (m_file.empty())
        m_file = MakePreviewFile({}, &osError);
    if (m_file.empty()) {
        const std::string folder = PreviewFolder();
        plat::ShowFailureBox(plat::FailureText(RawCreateFailedHead(), folder,
                                           FileCreationProblem(folder + "/#preview.rdp", osError)),
                              {}, m_wnd->Handle());
        return;
    }
    // The button stays disabled until OnReady or a viewer notice enables it again.
    EnableButton(false);
    PreviewJob job;
    job.previewFile = m_file;
    job.owner = m_wnd->Handle();
    job.share = m_share;
    {
        // The count is raised before the job starts, so a Close in the meantime leaves the file
        // for the job to remove.
        const std::lock_guard<std::mutex> lock(m_share->mutex);
        ++m_share->jobsRunning;
    }
    start(std::move(job));
}

plat::LResult ImportPreview::OnMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam)
{
    if (msg == WM_PREVIEW_READY)
        OnReady(int(wParam));
    else if (msg == WM_VIEWER_NOTIFY)
        OnViewerNotice(wParam, int(lParam));
    return 0;
}

void ImportPreview::OnReady(int result)
{
    m_viewerShown = 0;
    // On a result of 1 the button stays disabled until the viewer reports ready or failed. Every
    // other result enables it at once.
    if (result == 1) {
        m_ready = 1;
        if (!OpenViewer()) {
            Box(LoadRawString(IDS_RAW_CANNOT_OPEN_VIEWER));
            EnableButton(true);
        }
        return;
    }
    m_ready = 0;
    EnableButton(true);
}

bool ImportPreview::OpenViewer()
{
    // A viewer of an earlier preview shows other samples at another step: its frame
    // would set a wrong window.
    if (m_viewer) {
        // m_viewer is cleared before DestroyWindow, so a notice arriving during the destroy finds
        // no viewer.
        PreviewViewer* old = m_viewer;
        m_viewer = nullptr;
        old->DestroyWindow();
    }
    PreviewViewerRequest request;
    request.host = m_wnd->Handle();
    request.file = m_file;
    m_viewer = OpenPreviewViewer(request);
    if (!m_viewer)
        return false;
    // The key is kept so that VIEWER_CLOSED from an older viewer is not taken for this one's.
    m_viewerKey = m_viewer->ClosedKey();
    m_viewer->EnableMenuItems(0, kPreviewLockedCommands);
    return true;
}

void ImportPreview::OnViewerNotice(plat::WParam wParam, int code)
{
    switch (code) {
    case VIEWER_CLOSED:
        // Only the current viewer's going counts.
        if (m_viewer && wParam == m_viewerKey) {
            m_viewerShown = 0;
            m_viewer = nullptr;
        }
        break;
    case VIEWER_READY:
        m_viewerShown = 1;
        EnableButton(true);
        if (m_viewer) {
            // The viewer's ready state has enabled them again.
            m_viewer->EnableMenuItems(0, kPreviewLockedCommands);
            m_viewer->ShowDefaultFrame(m_wnd->Handle());
        }
        break;
    case VIEWER_FAILED:
        if (m_viewer) {
            PreviewViewer* failed = m_viewer;
            m_viewer = nullptr;
            failed->DestroyWindow();
        }
        m_viewerShown = 0;
        EnableButton(true);
        break;
    case VIEWER_FRAME_MOVED: {
        if (!m_viewer)
            break;
        // The frame's edges are inclusive: its last column and row are in the window.
        const DataWindow w = FrameToWindow(m_viewer->Frame(), m_step);
        m_frameMoved(ClampToInt(w.x), ClampToInt(w.y), ClampToInt(w.width), ClampToInt(w.height));
        break;
    }
    default:
        break;
    }
}

void ImportPreview::Close()
{
    // The viewer pointer is cleared before the destroy, as in OpenViewer.
    if (m_viewer) {
        PreviewViewer* viewer = m_viewer;
        m_viewer = nullptr;
        viewer->DestroyWindow();
    }
    // A preview job still running removes the file when it ends.
    if (!m_file.empty()) {
        const std::lock_guard<std::mutex> lock(m_share->mutex);
        // Setting dialogGone and testing the count under one lock ensures that either Close or the
        // last job removes the file.
        m_share->dialogGone = true;
        if (m_share->jobsRunning == 0)
            RemovePreviewFiles(m_file);
    }
}
