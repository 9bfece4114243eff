#pragma once
// What the tests of temporaries and rename sets look at and do: a folder's names, a
// file's bytes, the list of temporaries and the journals in the user's state folder; a
// set of files replaced together; the process id of a process that has ended.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors/Exception.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/TempRegistry.h"

namespace testsupport {

// An id of 32 hex digits (a machine's or a boot's) that is not id, for another host:
// fill's, or the next digit's where id is fill's.
inline std::string OtherId(const std::string& id, char fill = 'e')
{
    const std::string same(32, fill);
    return id == same ? std::string(32, char(fill + 1)) : same;
}

// Whether path's modification time comes within a minute of now on the file system's
// clock, as a living writer keeps its lock file, waiting up to a minute for it.
inline bool TurnsFresh(const std::string& path)
{
    for (int wait = 0; wait < 3000; ++wait) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_mtime > std::time(nullptr) - 60)
            return true;
        ::usleep(20000);
    }
    return false;
}

// The names in folder, sorted.
inline std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of path; empty when it cannot be read.
inline std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The text of the list of temporaries.
inline std::string ListText()
{
    return Read(plat::TemporariesListPath());
}

// The journals of sets of renames in the state folder, sorted.
inline std::vector<std::string> Journals()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(plat::SuiteStateFolder(), error))
        if (entry.path().filename().string().rfind("renames.", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces each of paths with text(its index), by default "new <its index>", all
// together; "" when it did, else the error's text.
inline std::string ReplaceTogether(const std::vector<std::string>& paths,
                                   const std::function<std::string(size_t)>& text = {})
{
    try {
        std::vector<std::unique_ptr<plat::ReplacingFile>> files;
        std::vector<plat::ReplacingFile*> all;
        for (size_t i = 0; i < paths.size(); ++i) {
            files.push_back(std::make_unique<plat::ReplacingFile>(paths[i]));
            const std::string bytes = text ? text(i) : "new " + std::to_string(i);
            files.back()->Out().Write(bytes.data(), unsigned(bytes.size()));
            all.push_back(files.back().get());
        }
        plat::ReplacingFile::CommitAll(all);
    } catch (plat::Exception* e) {
        char text[2048] = {};
        e->GetErrorMessage(text, sizeof text);
        e->Delete();
        return text;
    }
    return {};
}

// The process id of a child that has ended (and was reaped).
inline pid_t DeadProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace testsupport
