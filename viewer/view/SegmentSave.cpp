#include "view/SegmentSave.h"

#include <climits>
#include <cstdint>

#include "platform/dialogs/FailureBox.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/File.h"
#include "FileProblems.h"
#include "ViewerStrings.h"
#include "conversion/ConversionJob.h"
#include "layer/RDPFileTags.h"
#include "layer/Transform.h"

namespace {

// The box names the file and the reason; without one of its own, the system's.
void TellCreationFailed(const std::string& file, std::string reason = {})
{
    if (reason.empty())
        reason = FileCreationProblem(file, 0);
    plat::ShowFailureBox(plat::FailureText(LoadViewerString(IDS_ERROR_CREATING_FILE), file, reason));
}

}  // namespace

bool SaveSegmentPlanes(std::vector<SegmentPlane>& planes, const RECT& rect, CMeterInfoBase* meter)
{
    const std::int64_t width = std::int64_t(rect.right) - rect.left, height = std::int64_t(rect.bottom) - rect.top;
    if (planes.empty())
        return false;
    // A source that fails to read under its mapping is told with its file.
    plat::InstallFaultHandlers(nullptr);
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
        TellCreationFailed(planes.front().output, "The selected segment is empty or too large.");
        return false;
    }
    ConversionJob job;
    for (const SegmentPlane& plane : planes)
        if (!plane.source.empty())
            job.AddInput(plane.source, plane.layer);
    for (const SegmentPlane& plane : planes)
        job.AddOutput(plane.output);
    if (!job.Open()) {
        if (job.FailureKind() == ConversionJob::Failure::Refused)
            plat::ShowFailureBox(job.Error());
        else
            TellCreationFailed(job.FailedPath().empty() ? planes.front().output : job.FailedPath());
        return false;
    }
    std::vector<CRDPLayer> segments(planes.size(), CRDPLayer(meter));
    try {
        for (std::size_t c = 0; c < planes.size(); ++c) {
            SegmentPlane& plane = planes[c];
            if (segments[c].CreateLayer(job.Output(int(c)), int(width), int(height), plane.layer.Type(), 7) ==
                nullptr) {
                for (CRDPLayer& segment : segments)
                    segment.DestroyLayer();
                TellCreationFailed(plane.output,
                                   job.LayerProblem(int(c), width, height, plane.layer.Type()));
                return false;
            }
            segments[c].ReadData(&plane.layer, CPoint{rect.left, rect.top}, CPoint{0, 0},
                                 CSize{int(width), int(height)});
            segments[c].CloseLayer();
            const std::string written = job.WritePath(int(c));
            // The tags and the history come from the file the rows came from (a read
            // of it that fails is thrown); a segment that cannot take them (a full
            // disk) is no segment.
            bool unwritten = false;
            if (!plane.source.empty() && !plane.layer.IsTemp()) {
                plat::File source;
                OpenBoundFile(plane.layer, plane.source, source);
                unwritten = !CopyTagWhole(written.c_str(), source);
                SaveSubsetTransform(SPoint{double(rect.left), double(rect.top)}, source, written, &unwritten);
            }
            if (unwritten) {
                const int cut = job.CutShortInput();
                TellCreationFailed(plane.output, cut >= 0 ? CutShortText(job.InputPath(cut)) : job.TagProblem(int(c)));
                return false;
            }
        }
        // A page of a source that could not be read, wherever it was read.
        plat::ThrowPendingPageFault();
    } catch (plat::Exception* e) {
        // A source that failed to read is told; a cancel, or memory, ends the copy
        // silently. Nothing is kept.
        for (CRDPLayer& segment : segments)
            segment.DestroyLayer();
        if (dynamic_cast<plat::FileException*>(e))
            TellCreationFailed(planes.front().output, plat::TakeMessage(e));
        else
            e->Delete();
        return false;
    } catch (const plat::HardwareFault& fault) {
        // A source whose mapped page could not be read (cut short, a read error).
        for (CRDPLayer& segment : segments)
            segment.DestroyLayer();
        if (fault.file.empty())
            throw;
        try {
            plat::ThrowFileFault(fault);
        } catch (plat::Exception* e) {
            TellCreationFailed(planes.front().output, plat::TakeMessage(e));
        }
        return false;
    }
    if (!job.Commit()) {
        // A source cut short meanwhile is told with the segment's file.
        const bool source = job.FailureKind() == ConversionJob::Failure::Input;
        TellCreationFailed(source || job.FailedPath().empty() ? planes.front().output : job.FailedPath(), job.Error());
        return false;
    }
    return true;
}
