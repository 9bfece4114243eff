/*
 * Finds the suite's state folder, taken from XDG_STATE_HOME or else from HOME, and accepts only
 * absolute values. It can also create that folder and any missing parents as private folders.
 * SuiteStateFolder(true) hands the work to MakeSuiteStateFolder.
 */
#include "platform/files/SuiteStateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace plat {

namespace {

std::string StateFolder()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, and HOME is used instead.
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.local/state";
}

// Makes folder and its parents, private where it makes them; 0 or an errno value.
int MakeFolders(const std::string& folder)
{
    // For "/a/b" this makes "/a" and then "/a/b"; starting at 1 skips the empty prefix before the
    // root.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        // EEXIST is accepted even when a file stands there, so the stat below checks the final
        // result.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string SuiteStateFolder(bool make)
{
    std::string folder;
    if (make)
        return MakeSuiteStateFolder(folder) == 0 ? folder : std::string();
    const std::string state = StateFolder();
    return state.empty() ? std::string() : state + "/Tolvek";
}

int MakeSuiteStateFolder(std::string& folder)
{
    const std::string state = StateFolder();
    folder = state.empty() ? std::string() : state + "/Tolvek";
    // ENOENT means there is no state folder to make at all.
    return folder.empty() ? ENOENT : MakeFolders(folder);
}

}  // namespace plat
