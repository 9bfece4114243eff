#pragma once
// Whether two names lead to one file, as a writer compares its outputs with the
// files it reads: an existing file by its device and inode (symbolic links
// followed, so any spelling and any hard link match), a file that does not exist
// yet by its resolved full path.

#include <string>
#include <vector>

#include "platform/files/MappedFile.h"

namespace plat {

struct FileKey {
    bool exists = false;
    FileId id;
    std::string path;  // resolved; for an existing file too
    bool operator==(const FileKey& other) const;
};
FileKey FileKeyOf(const std::string& path);

// The first of files that names the same file as path; -1 when none does.
int SameFileIndex(const std::string& path, const std::vector<std::string>& files);

}  // namespace plat
