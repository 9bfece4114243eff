#pragma once
// What the tests of temporaries and rename sets look at: a folder's names, a file's
// bytes, the list of temporaries and the journals in the user's state folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/TempRegistry.h"

namespace testsupport {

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

}  // namespace testsupport
