/*
 * Opens finished results one by one, through the opener installed with SetResultOpener when there
 * is one, else each in a new viewer with sigma 2.0.
 */
#include "ResultViewers.h"

#include <atomic>

#include "frame/ViewResult.h"

namespace {

// Atomic, so SetResultOpener on one thread and an open on another never see a torn pointer.
std::atomic<ResultOpener> g_opener{nullptr};

void OpenOne(const std::string& file, int stretchType = 2)
{
    // Loaded once per result, so a swap in the middle of a list applies from the next file on.
    if (const ResultOpener open = g_opener.load()) {
        open(file, stretchType);
        return;
    }
    ViewResultParam param;
    param.fSigma = 2.0f;
    param.nStretchType = stretchType;
    param.strFileName = file;
    ViewerCreate(&param);
}

}  // namespace

void SetResultOpener(ResultOpener opener)
{
    g_opener.store(opener);
}

ResultOpener InstalledResultOpener()
{
    return g_opener.load();
}

void OpenResultInViewer(const std::string& file)
{
    OpenOne(file);
}

void OpenResultsInViewer(const ResultFileList& list)
{
    for (const std::string& file : list.names)
        OpenOne(file, list.stretchType);
}
