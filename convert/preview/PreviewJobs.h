#pragma once
// The jobs of an import's preview: the preview file in the temporaries folder, the
// job that writes it and tells the dialog by a posted message, and the file going
// with the dialog or with the last job still writing it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/WindowHandle.h"
#include "rawdata/ImportParams.h"

class CMeterInfo;
class CMeterInfoBase;

// Posted to the dialog when a preview job ends: wParam 1 when the preview file was
// written, 0 when not; lParam 0.
inline constexpr unsigned WM_PREVIEW_READY = plat::WM_USER + 30;

// What a dialog and its preview job share about the preview file: whichever of the
// two ends last removes it, so it neither outlives the dialog nor goes while a
// job still writes it.
struct PreviewFileShare {
    std::mutex mutex;
    bool dialogGone = false;
    int jobsRunning = 0;
};

struct PreviewJob {
    std::string unused;  // stays empty
    std::string previewFile;
    ImportParams params;
    plat::WindowHandle owner;
    std::shared_ptr<PreviewFileShare> share;  // may be null: nobody to share with
};

// A preview job: its progress window goes when it ends; make writes the preview
// file (1 when written) and the dialog is told by WM_PREVIEW_READY, or, gone
// meanwhile, has left the file to the last of its jobs to remove.
void RunPreview(const PreviewJob& job, CMeterInfo* meter, const std::function<int(CMeterInfoBase*)>& make);
// Preview files are "#preview<n>.rdp" with n from 0 to kPreviewNumbers - 1, and the
// display caches a viewer keeps beside them, "#preview<n>.tmp" and "#preview<n>.tmf".
inline constexpr unsigned kPreviewNumbers = 100000;

// A new preview file in folder (PreviewFolder() when empty), made with its two cache
// files, all empty, by exclusive creates, so that no two dialogs share one; each is
// recorded as a temporary, and all go when the program ends normally. "" with the
// system's error in osError when the folder takes none.
std::string MakePreviewFile(const std::string& folder = {}, int* osError = nullptr);
// The preview file and its display caches.
std::vector<std::string> PreviewFileSet(const std::string& preview);
// Removes the preview file and its display caches and forgets them as temporaries.
void RemovePreviewFiles(const std::string& preview);
// The suite's folder for temporaries (the "TempDir" setting), else the system's;
// without a trailing '/'.
std::string PreviewFolder();
// The system's temporary folder, without a trailing '/'.
std::string TempFolder();
