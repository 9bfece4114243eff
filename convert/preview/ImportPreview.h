#pragma once
// The subsampled preview an import dialog offers: the rate asked in the preview-rate
// dialog, the preview file in the temporaries folder written by a job, the viewer
// that shows it with a selection frame setting the dialog's window, and the file
// going with the dialog (or with the last job still writing it).

#include <functional>
#include <memory>
#include <string>

#include "platform/windows/WindowHandle.h"
#include "preview/PreviewJobs.h"

namespace plat {
class Dialog;
}  // namespace plat

class PreviewViewer;

class ImportPreview {
public:
    // The window a moved selection frame sets, in the data file's pixels.
    using FrameMoved = std::function<void(int x, int y, int width, int height)>;
    // Fills job.params for a preview at Step() and runs the job; its file, owner and
    // share are set.
    using StartJob = std::function<void(PreviewJob job)>;

    // step: the rate offered first.
    explicit ImportPreview(int step);
    ImportPreview(const ImportPreview&) = delete;
    ImportPreview& operator=(const ImportPreview&) = delete;
    ~ImportPreview();

    // Takes wnd's preview and viewer notices; button is its Preview button, off
    // while a preview is being made.
    void Attach(plat::Dialog* wnd, unsigned button, FrameMoved frameMoved);
    // Asks the rate for a file of width x height samples of pixelSize bytes; at the
    // rate of the preview already made, shows that one, else starts a new one.
    void Offer(int pixelSize, int width, int height, const StartJob& start);
    // The dialog goes: the viewer closes, and the file goes unless a job still
    // writes it (the last job to end removes it then).
    void Close();

    const std::string& File() const { return m_file; }
    int Step() const { return m_step; }
    bool Ready() const { return m_ready != 0; }
    PreviewViewer* Viewer() const { return m_viewer; }

private:
    plat::LResult OnMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void OnReady(int result);
    void OnViewerNotice(plat::WParam wParam, int code);
    bool OpenViewer();
    void EnableButton(bool enable);
    void Box(const std::string& text) const;

    plat::Dialog* m_wnd = nullptr;
    unsigned m_button = 0;
    FrameMoved m_frameMoved;
    PreviewViewer* m_viewer = nullptr;
    plat::WParam m_viewerKey = 0;  // what the current viewer's closed notice carries
    std::string m_file;
    std::shared_ptr<PreviewFileShare> m_share;
    int m_viewerShown = 0;
    int m_ready = 0;
    int m_step;
};
