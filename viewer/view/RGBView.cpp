/*
 * Shows three single-band raster files as the red, green and blue channels of one 24-bit picture.
 * OpenImage hands the file names to a background job, which prepares one CRasterView per channel
 * inside an RGBViewShared block. The view, the job and any render source all hold that block, and
 * its busy, ready and closed flags decide when the channels may be used. When the job ends it
 * posts to the GUI thread, which, unless the view has closed, takes the picture's size and
 * notifies the window with kReady or kFailed. Painting and rendering extract each channel into its
 * own byte of every pixel and then apply the per-channel levels.
 */
#include "view/RGBView.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "platform/paint/BitmapInfo.h"
#include "platform/paint/DeviceContext.h"
#include "platform/errors/Exception.h"
#include "FileProblems.h"
#include "platform/threads/GuiThread.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/threads/ParallelFor.h"
#include "ViewerStrings.h"
#include "dialogs/RGBChannelsDlg.h"
#include "jobs/MeterInfo.h"
#include "jobs/ThreadList.h"
#include "layer/RDPFileTags.h"
#include "layer/Transform.h"
#include "util/DoubleToInt.h"
#include "view/RGBViewMath.h"
#include "view/RenderSource.h"
#include "view/SegmentSave.h"
#include "window/ViewerMessages.h"

namespace {

// Sent as the LParam of WM_VIEWER_NOTIFY when a preparation ends.
constexpr int kReady = 2;
constexpr int kFailed = 3;

// Index 0..2 of channel 3..5 (red, green, blue); -1 for any other.
int ChannelIndex(int channel)
{
    // Channel 3 gives 0, 4 gives 1 and 5 gives 2; a value such as 2 or 6 gives -1.
    return channel >= 3 && channel <= 5 ? channel - 3 : -1;
}

// A channel's own answer for its band, or none without that channel.
template <class T, class Ask>
T AnswerOf(CRasterView* view, T none, Ask ask)
{
    // none is returned when view is null, so a channel that is not available answers -1.0, an
    // empty string or a null pointer.
    return view ? ask(*view) : none;
}

}  // namespace

// Everything one preparation needs, owned by the job.
struct CRGBView::PrepareJob {
    // Keeps the block alive for the job even after the view is destroyed.
    std::shared_ptr<RGBViewShared> shared;
    CRGBView* view = nullptr;  // touched on the GUI thread only, and only while it is open
    std::string files[3];
    CMeterInfoBase* meter = nullptr;
    plat::WindowHandle status;
    plat::WindowHandle notify;
    int index = 0;
};

CRGBView::CRGBView()
{
    m_nKind = 1;
    m_nColorMode = 2;
}

CRGBView::~CRGBView()
{
    // The block outlives the view while a job or render source still holds it; this flag tells the
    // job's posted callback not to touch this view.
    m_pShared->m_bClosed.store(true);
}

int CRGBView::OpenImage(int index, plat::WindowHandle notifyWnd, const char* red, const char* green, const char* blue,
                        CMeterInfoBase* meter, plat::WindowHandle statusWnd)
{
    // The channels belong to a running job until it ends.
    if (IsBusy())
        return 0;
    m_pNotifyWnd = notifyWnd;
    m_nIndex = index;
    m_strFile[0] = red ? red : "";
    m_strFile[1] = green ? green : "";
    m_strFile[2] = blue ? blue : "";
    m_strLayerName = RGBLayerName(m_strFile[0], m_strFile[1], m_strFile[2]);

    auto job = std::make_unique<PrepareJob>();
    job->shared = m_pShared;
    job->view = this;
    for (int c = 0; c < 3; ++c)
        job->files[c] = m_strFile[c];
    job->meter = meter;
    job->status = statusWnd;
    job->notify = notifyWnd;
    job->index = index;
    // Busy is set before the thread starts because the job clears it when it ends; if it were set
    // afterwards, a quick job could clear it first and leave it set for good.
    m_pShared->m_bBusy.store(1);
    if (!GlobalThreadList().RunThread("Open Image", &CRGBView::PrepareJobEntry, job.get(), 1)) {
        // The job was not started, so busy is cleared again and the unique_ptr frees the job.
        m_pShared->m_bBusy.store(0);
        return 0;
    }
    // From here on the thread owns the job, and PrepareJobEntry takes it back into a unique_ptr.
    job.release();
    return 1;
}

void CRGBView::PrepareJobEntry(void* data)
{
    // The job is deleted when PrepareChannels returns, whatever its outcome.
    std::unique_ptr<PrepareJob> job(static_cast<PrepareJob*>(data));
    PrepareChannels(*job);
}

// Any failure, an exception of a file that is no layer file included, ends in the
// failed notice with busy cleared. Three files of different sizes fail too: they
// may have changed since the dialog compared them.
int CRGBView::PrepareChannels(PrepareJob& job)
{
    RGBViewShared& shared = *job.shared;
    int ok = 0;
    try {
        for (int c = 0; c < 3; ++c) {
            // The old channels are dropped first, so a failure leaves no channel of the previous
            // picture marked ready.
            shared.m_bReady[c] = false;
            shared.m_pChannels[c].reset();
        }
        for (auto& channel : shared.m_pChannels)
            channel = std::make_unique<CRasterView>();
        const std::shared_ptr<CMeterInfoBase> meter =
            MakeJobMeter(std::shared_ptr<const std::atomic<bool>>(job.shared, &shared.m_bClosed), job.meter);
        ok = 1;
        // Channels are prepared in order and the loop stops at the first failure, so the ready
        // flags of all later channels stay false.
        for (int c = 0; c < 3 && ok; ++c) {
            ok = shared.m_pChannels[c]->PrepareFile(job.files[c].c_str(), meter.get(), job.status);
            shared.m_bReady[c] = ok != 0;
        }
        // Green and blue are compared with red, and the first mismatch sets ok to 0.
        for (int c = 1; c < 3 && ok; ++c)
            ok = shared.m_pChannels[c]->GetWidth() == shared.m_pChannels[0]->GetWidth() &&
                 shared.m_pChannels[c]->GetHeight() == shared.m_pChannels[0]->GetHeight();
    } catch (plat::Exception* e) {
        e->Delete();
        ok = 0;
    } catch (...) {
        ok = 0;
    }
    // The size is read here on the job's thread; only the posted callback writes it into the view,
    // on the GUI thread.
    const int width = ok ? shared.m_pChannels[0]->GetWidth() : 0;
    const int height = ok ? shared.m_pChannels[0]->GetHeight() : 0;
    shared.m_failure = {};
    if (!ok) {
        shared.m_failure.reason = "The picture could not be prepared";
        // Names the first channel that is not ready, with that channel's own open-failure reason
        // when it has one and the generic reason otherwise. If green failed, for example, red is
        // ready and green's file is reported.
        bool allReady = true;
        for (int c = 0; c < 3 && allReady; ++c) {
            if (shared.m_bReady[c])
                continue;
            allReady = false;
            shared.m_failure.file = job.files[c];
            if (shared.m_pChannels[c] && !shared.m_pChannels[c]->GetOpenFailure().reason.empty())
                shared.m_failure.reason = shared.m_pChannels[c]->GetOpenFailure().reason;
        }
        if (allReady) {
            // The first channel whose size differs from the red one's.
            for (int c = 2; c >= 1; --c)
                if (shared.m_pChannels[c]->GetWidth() != shared.m_pChannels[0]->GetWidth() ||
                    shared.m_pChannels[c]->GetHeight() != shared.m_pChannels[0]->GetHeight())
                    shared.m_failure.file = job.files[c];
            shared.m_failure.reason = "Its size differs from the red channel's";
        }
    }
    // m_bBusy is cleared before the notice is posted.
    shared.m_bBusy.store(0);
    if (job.notify) {
        std::shared_ptr<RGBViewShared> keep = job.shared;
        plat::PostToGuiThread([keep, view = job.view, notify = job.notify, index = job.index, ok, width, height] {
            // A view that closed in the meantime is never touched, and the captured block keeps
            // the flag readable.
            if (keep->m_bClosed.load())
                return;
            if (ok) {
                // The size is taken only on success, so a failed preparation leaves the view's
                // previous size in place.
                view->m_nWidth = width;
                view->m_nHeight = height;
            }
            notify.SendMessage(WM_VIEWER_NOTIFY, plat::WParam(index), plat::LParam(ok ? kReady : kFailed));
        });
    }
    return ok;
}

FileFailure CRGBView::GetOpenFailure()
{
    // While a job runs it may be rewriting m_failure, so an empty failure is returned then.
    return IsBusy() ? FileFailure{} : m_pShared->m_failure;
}

// ---- answers -----------------------------------------------------------------

CRasterView* CRGBView::GetChannel(int channel) const
{
    const int c = ChannelIndex(channel);
    // Returns null for a number outside 3..5, while a job owns the channels, or for a channel
    // whose file failed to prepare.
    if (c < 0 || IsBusy() || !m_pShared->m_bReady[c])
        return nullptr;
    return m_pShared->m_pChannels[c].get();
}

bool CRGBView::Channels(CRasterView* (&out)[3]) const
{
    // On false, out may already hold some channels; every caller here stops when it gets false.
    for (int c = 0; c < 3; ++c)
        if ((out[c] = GetChannel(3 + c)) == nullptr)
            return false;
    return true;
}

int CRGBView::GetLevel(int channel) const
{
    const int c = ChannelIndex(channel);
    return c < 0 ? -1 : m_nLevel[c];
}

void CRGBView::SetBrightness(int value, int channel)
{
    // A value outside 0..255 is clamped (300 becomes 255). An unknown channel changes no level but
    // still invalidates the region.
    if (const int c = ChannelIndex(channel); c >= 0)
        m_nLevel[c] = std::clamp(value, 0, 255);
    m_bRegionValid = 0;
}

std::uint32_t* CRGBView::GetHistAddr(int channel)
{
    return AnswerOf(GetChannel(channel), static_cast<std::uint32_t*>(nullptr),
                    [](CRasterView& v) { return v.GetHistAddr(1); });
}

double CRGBView::GetRangeMin(int channel)
{
    return AnswerOf(GetChannel(channel), -1.0, [](CRasterView& v) { return v.GetRangeMin(1); });
}

double CRGBView::GetRangeMax(int channel)
{
    return AnswerOf(GetChannel(channel), -1.0, [](CRasterView& v) { return v.GetRangeMax(1); });
}

std::string CRGBView::GetFileName(int channel)
{
    return AnswerOf(GetChannel(channel), std::string(), [](CRasterView& v) { return v.GetFileName(1); });
}

double CRGBView::Min(int channel)
{
    return AnswerOf(GetChannel(channel), -1.0, [](CRasterView& v) { return v.Min(1); });
}

double CRGBView::Max(int channel)
{
    return AnswerOf(GetChannel(channel), -1.0, [](CRasterView& v) { return v.Max(1); });
}

double CRGBView::Mean(int channel)
{
    return AnswerOf(GetChannel(channel), -1.0, [](CRasterView& v) { return v.Mean(1); });
}

double CRGBView::StDev(int channel)
{
    return AnswerOf(GetChannel(channel), -1.0, [](CRasterView& v) { return v.StDev(1); });
}

std::string CRGBView::GetStringSizePixel(int channel)
{
    return AnswerOf(GetChannel(channel), std::string(), [](CRasterView& v) { return v.GetStringSizePixel(1); });
}

std::string CRGBView::GetStringTypeData(int channel)
{
    return AnswerOf(GetChannel(channel), std::string(), [](CRasterView& v) { return v.GetStringTypeData(1); });
}

std::string CRGBView::GetValueString(int x, int y)
{
    CRasterView* channels[3];
    if (!Channels(channels))
        return {};
    return RGBValueString(channels[0]->GetValueString(x, y), channels[1]->GetValueString(x, y),
                          channels[2]->GetValueString(x, y));
}

// ---- painting ----------------------------------------------------------------

void CRGBView::ApplyLevels(unsigned char* buffer, int rowBytes, int width, int height) const
{
    ::ApplyLevels(buffer, rowBytes, width, height, m_nLevel[2], m_nLevel[1], m_nLevel[0]);
}

// Reduced or 1:1 top-down regions come out the same in bands of rows, so the three
// channels are extracted band by band on the parallel loop, the three of a band on
// one thread (a channel's bytes are spread with the pixels' other bytes read and
// written back). A magnification (its
// replication is phased from the region's first row), a bottom-up region and a
// metered one are extracted whole, channel after channel.
void CRGBView::ExtractPlanes(CRasterView* const (&channels)[3], unsigned char* buffer, int rowBytes, int x, int y,
                             int width, int height, double reduction, int fit, int bottomUp, CMeterInfoBase* meter)
{
    // Band height of the parallel path; a region of at most 64 rows is extracted whole.
    constexpr int kBand = 64;
    if (reduction < 1.0 || bottomUp || meter != nullptr || height <= kBand) {
        for (int c = 0; c < 3; ++c)
            channels[c]->GetRegion(buffer + RGBPlaneOffset(3 + c), rowBytes, x, y, width, height, reduction, fit, 3,
                                   bottomUp, meter);
        return;
    }
    // Bands round up: a height of 200 gives 4 bands starting at rows 0, 64, 128 and 192, the last
    // of them 8 rows high.
    const std::int64_t bands = (height + kBand - 1) / kBand;
    const int threads = plat::ParallelThreadsFor(std::int64_t(rowBytes) * height);
    plat::ParallelFor(bands, 1, threads, [&](std::int64_t first, std::int64_t end, int) {
        for (std::int64_t band = first; band < end; ++band) {
            const int top = int(band) * kBand;
            for (int c = 0; c < 3; ++c)
                channels[c]->GetRegion(buffer + std::int64_t(top) * rowBytes + RGBPlaneOffset(3 + c), rowBytes, x,
                                       y + top, width, std::min(kBand, height - top), reduction, fit, 3, 0, nullptr);
        }
    });
}

void CRGBView::SetScale(double reduction)
{
    // While a job runs, the channels belong to it, so their scale is left alone; the region is
    // invalidated either way.
    if (!IsBusy())
        for (auto& channel : m_pShared->m_pChannels)
            if (channel)
                channel->SetScale(reduction);
    m_bRegionValid = 0;
}

void CRGBView::PaintDirect(plat::DeviceContext* dc, int x, int y, int dstX, int dstY, int width, int height,
                           double reduction, int fit, void* bits, std::size_t bitsBytes, plat::BitmapInfo* info)
{
    if (!m_bShown || IsBusy())
        return;
    // The region is invalidated before any check, so an early return still leaves it marked stale.
    m_bRegionValid = 0;
    CRasterView* channels[3];
    if (!Channels(channels) || dc == nullptr || bits == nullptr || info == nullptr || width <= 0 || height <= 0 ||
        !(reduction > 0.0) || !std::isfinite(reduction))
        return;
    const std::int64_t rowBytes = RGBRowBytes(width);
    // The extraction takes int row widths, so rows longer than INT_MAX bytes are refused, as is
    // any extraction that RGBExtractionFits rejects for this buffer and image size.
    if (rowBytes > INT_MAX ||
        !RGBExtractionFits(rowBytes, width, height, reduction, fit, m_nWidth, m_nHeight, bitsBytes))
        return;
    auto* buffer = static_cast<unsigned char*>(bits);
    info->bitCount = 24;
    ExtractPlanes(channels, buffer, int(rowBytes), x, y, width, height, reduction, fit, 0, nullptr);
    // The negative height marks the rows as stored top-down, which is the order the extraction
    // used (bottomUp 0).
    info->width = int(rowBytes / 3);
    info->height = -height;
    ApplyLevels(buffer, int(rowBytes), width, height);
    dc->SetDIBitsToDevice(dstX, dstY, width, height, 0, 0, bits, std::size_t(rowBytes) * std::size_t(height), *info);
}

void CRGBView::PaintScaled(plat::DeviceContext* dc, int x, int y, int width, int height, double reduction, int fit,
                           void* bits, std::size_t bitsBytes, plat::BitmapInfo* info)
{
    CRasterView* channels[3];
    if (!m_bShown || IsBusy() || !Channels(channels))
        return;
    if (dc == nullptr || bits == nullptr || info == nullptr || width <= 0 || height <= 0 || !(reduction > 0.0) ||
        !std::isfinite(reduction))
        return;
    info->bitCount = 24;
    // The three channels are extracted and levelled whole, then drawn.
    const auto extract = [&](unsigned char* buffer, int rowBytes, int rx, int ry, int rw, int rh, double r, int f,
                             plat::RowsReady ready) {
        ExtractPlanes(channels, buffer, rowBytes, rx, ry, rw, rh, r, f, 0, nullptr);
        ApplyLevels(buffer, rowBytes, rw, rh);
        // The whole region is ready at once and is reported in one call with 0 and rh, after the
        // levels are applied.
        ready(0, rh);
    };
    // PaintPixels passes 3 bytes per pixel and RGBRowBytes as the row size, together with extract.
    PaintZoomed(dc, x, y, width, height, reduction, fit, bits, bitsBytes, *info, PaintPixels{3, &RGBRowBytes, extract});
}

// The channels' block and the levels of the moment the source was taken.
class CRGBView::Render final : public CRenderSource {
public:
    Render(std::shared_ptr<RGBViewShared> shared, const int (&levels)[3], int width, int height)
        : m_pShared(std::move(shared)), m_nLevel{levels[0], levels[1], levels[2]}, m_nWidth(width), m_nHeight(height)
    {}

    int GetWidth() const override { return m_nWidth; }
    int GetHeight() const override { return m_nHeight; }

    void RenderRGB(int x, int y, int width, int height, int rowBytes, int bottomUp, double reduction, int wholeImage,
                   unsigned char* out, std::size_t outBytes, CMeterInfoBase* meter) const override
    {
        // Reads the block's flags directly rather than through the view, since the view may be
        // gone by the time a render runs.
        if (m_pShared->m_bBusy.load() || out == nullptr || width <= 0 || height <= 0)
            return;
        CRasterView* channels[3];
        for (int c = 0; c < 3; ++c)
            if (!m_pShared->m_bReady[c] || (channels[c] = m_pShared->m_pChannels[c].get()) == nullptr)
                return;
        if (!RGBExtractionFits(rowBytes, width, height, reduction, wholeImage, m_nWidth, m_nHeight, outBytes))
            return;
        // For a magnified whole-image render, the levels are applied over the image's own width
        // and height instead of the requested ones.
        const bool whole = reduction < 1.0 && wholeImage;
        const int w = whole ? m_nWidth : width, h = whole ? m_nHeight : height;
        if (meter)
            meter->SetRange(0, 3.0 * height);
        ExtractPlanes(channels, out, rowBytes, x, y, width, height, reduction, wholeImage, bottomUp, meter);
        ::ApplyLevels(out, rowBytes, w, h, m_nLevel[2], m_nLevel[1], m_nLevel[0]);
    }

private:
    std::shared_ptr<RGBViewShared> m_pShared;
    int m_nLevel[3];  // red, green, blue
    int m_nWidth;
    int m_nHeight;
};

std::shared_ptr<CRenderSource> CRGBView::GetRenderSource()
{
    // The levels and size are copied now, so a later SetBrightness does not change a render source
    // already handed out.
    return std::make_shared<Render>(m_pShared, m_nLevel, m_nWidth, m_nHeight);
}

void CRGBView::RenderRGB(int x, int y, int width, int height, int rowBytes, int bottomUp, double reduction,
                         int wholeImage, unsigned char* out, std::size_t outBytes, CMeterInfoBase* meter)
{
    // Goes through a fresh source, so the view renders exactly as a source taken now would.
    GetRenderSource()->RenderRGB(x, y, width, height, rowBytes, bottomUp, reduction, wholeImage, out, outBytes, meter);
}

// ---- segments ----------------------------------------------------------------

void CRGBView::SaveSegment(const RECT* rect)
{
    CRasterView* channels[3];
    // The dialog is not shown unless all three channels are available.
    if (rect == nullptr || !Channels(channels))
        return;
    CRGBChannelsDlg dialog(m_pNotifyWnd, 0);
    if (dialog.DoModal() != plat::IDOK)
        return;
    auto params = std::make_unique<SegmentParams>();
    params->m_strOutput[0] = dialog.GetRedFileName();
    params->m_strOutput[1] = dialog.GetGreenFileName();
    params->m_strOutput[2] = dialog.GetBlueFileName();
    for (int c = 0; c < 3; ++c) {
        params->m_strSource[c] = channels[c]->GetFileName(1);
        // The source names and layers are copied into params, so the job does not read the
        // channels.
        params->m_Source[c] = *channels[c]->GetLayer();
    }
    params->m_Rect = *rect;
    // On success the thread owns params; on failure the unique_ptr frees them.
    if (GlobalThreadList().RunThread(LoadViewerString(IDS_SAVING_SEGMENT), &CRGBView::SaveSegmentEntry, params.get(),
                                     nullptr, nullptr, 1))
        params.release();
}

void CRGBView::SaveSegmentEntry(void* data, CMeterInfo* meter)
{
    SaveSegmentJob(static_cast<SegmentParams*>(data), meter);
}

void CRGBView::SaveSegmentJob(SegmentParams* params, CMeterInfoBase* meter)
{
    // Takes ownership, so params are freed when the job ends; a null pointer ends the job at once.
    std::unique_ptr<SegmentParams> own(params);
    if (!own)
        return;
    // One plane per channel, in red, green, blue order, each with its output file, source file and
    // layer.
    std::vector<SegmentPlane> planes(3);
    for (int c = 0; c < 3; ++c) {
        planes[std::size_t(c)].output = own->m_strOutput[c];
        planes[std::size_t(c)].source = own->m_strSource[c];
        planes[std::size_t(c)].layer = own->m_Source[c];
    }
    SaveSegmentPlanes(planes, own->m_Rect, meter);
}
