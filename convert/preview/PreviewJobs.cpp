/*
 * Makes, tracks and removes an import preview's files, and runs the job that writes them.
 * MakePreviewFile claims a numbered name and its two cache names by exclusive creates, and adds
 * the name to a list that is emptied at normal exit. RemovePreviewFiles deletes that set and drops
 * it from the list. RunPreview runs the writer, then, under the shared mutex, counts the job out
 * and either tells the owner window or, if the dialog has gone, leaves removal to the last job.
 */
#include "preview/PreviewJobs.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "jobs/MeterInfo.h"
#include "platform/files/File.h"
#include "platform/files/TempRegistry.h"
#include "view/DisplayCache.h"

void RunPreview(const PreviewJob& job, CMeterInfo* meter, const std::function<int(CMeterInfoBase*)>& make)
{
    if (meter)
        meter->DeleteOnClose();
    const int result = make(meter);
    // A dialog closed meanwhile left its preview file to this job.
    std::unique_lock<std::mutex> lock;
    // Without a share nothing is counted and the owner is always told. The lock is held until
    // return, so dialogGone cannot change under the same mutex between this check and the post or
    // the removal.
    if (job.share) {
        lock = std::unique_lock<std::mutex>(job.share->mutex);
        --job.share->jobsRunning;
        if (job.share->dialogGone) {
            if (job.share->jobsRunning == 0)
                RemovePreviewFiles(job.previewFile);
            return;
        }
    }
    plat::WindowHandle owner = job.owner;
    // Any result other than 1 is reported as 0, meaning not written.
    owner.PostMessage(WM_PREVIEW_READY, result == 1 ? 1 : 0, 0);
}

std::string TempFolder()
{
    std::error_code error;
    std::string folder = std::filesystem::temp_directory_path(error).string();
    if (error || folder.empty())
        folder = "/tmp";
    // Trailing slashes are trimmed but a lone root is kept: "/tmp//" becomes "/tmp", and "/" stays
    // "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string PreviewFolder()
{
    std::string folder = ReadTempDirSetting();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A setting made only of slashes trims to "/" and is kept, since it is not empty.
    return folder.empty() ? TempFolder() : folder;
}

std::vector<std::string> PreviewFileSet(const std::string& preview)
{
    if (preview.empty())
        return {};
    return {preview, CacheNameBeside(preview, 0), CacheNameBeside(preview, 1)};
}

namespace {

// Preview files still there when the program ends normally go with it.
class PreviewFilesAtExit final {
public:
    PreviewFilesAtExit(const PreviewFilesAtExit&) = delete;
    PreviewFilesAtExit& operator=(const PreviewFilesAtExit&) = delete;
    static PreviewFilesAtExit& Get()
    {
        // Built on first use and destroyed at normal exit, when its destructor removes whatever is
        // still listed.
        static PreviewFilesAtExit list;
        return list;
    }
    void Add(const std::string& preview)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files.push_back(preview);
    }
    void Drop(const std::string& preview)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::erase(m_files, preview);
    }

private:
    PreviewFilesAtExit() = default;
    ~PreviewFilesAtExit()
    {
        for (const std::string& preview : m_files)
            for (const std::string& file : PreviewFileSet(preview)) {
                std::remove(file.c_str());
                plat::ForgetTemporary(file);
            }
    }
    std::mutex m_mutex;
    std::vector<std::string> m_files;
};

}  // namespace

std::string MakePreviewFile(const std::string& folder, int* osError)
{
    const std::string dir = folder.empty() ? PreviewFolder() : folder;
    std::random_device seed;
    // Starts at a random number and walks on, wrapping around: from 99999 the next try is 0.
    unsigned n = seed() % kPreviewNumbers;
    int error = 0;
    for (int attempt = 0; attempt < 1000; ++attempt, n = (n + 1) % kPreviewNumbers) {
        // The layer and its two display caches are made together, so that the caches'
        // names are this dialog's too and are recorded before the viewer writes them.
        const std::vector<std::string> names = PreviewFileSet(dir + "/#preview" + std::to_string(n) + ".rdp");
        std::vector<std::string> made;
        for (const std::string& name : names) {
            plat::File file;
            // Recorded before it exists: a kill at any step leaves it for the next start.
            plat::RecordTemporary(name);
            // Create-new fails on an existing name, so a name another dialog holds is never taken.
            // The failed name, recorded just above, is forgotten again.
            if (!file.Open(name.c_str(), plat::File::modeCreateNew | plat::File::modeWrite, &error)) {
                plat::ForgetTemporary(name);
                break;
            }
            made.push_back(name);
        }
        if (made.size() == names.size()) {
            PreviewFilesAtExit::Get().Add(names[0]);
            return names[0];
        }
        for (const std::string& name : made) {
            std::remove(name.c_str());
            plat::ForgetTemporary(name);
        }
        // Only a name clash is worth another number. Any other error, such as a folder that cannot
        // be written, ends the search and is reported through osError.
        if (error != EEXIST)
            break;
    }
    if (osError)
        *osError = error;
    return {};
}

void RemovePreviewFiles(const std::string& preview)
{
    if (preview.empty())
        return;
    for (const std::string& file : PreviewFileSet(preview)) {
        std::remove(file.c_str());
        plat::ForgetTemporary(file);
    }
    PreviewFilesAtExit::Get().Drop(preview);
}
