#include "platform/files/FileKey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

namespace plat {

namespace {

// The name a path finally leads to through symbolic links (a dangling link: the
// name it points at), as a replacing output follows them.
std::string FollowLinks(const std::string& path)
{
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0 || std::size_t(n) >= buf.size())
            return target;
        std::string link(buf.data(), std::size_t(n));
        if (link.front() != '/') {
            const std::size_t slash = target.rfind('/');
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = std::move(link);
    }
    return target;
}

}  // namespace

bool FileKey::operator==(const FileKey& other) const
{
    if (exists != other.exists)
        return false;
    return exists ? id == other.id : path == other.path;
}

FileKey FileKeyOf(const std::string& path)
{
    FileKey key;
    const std::string target = FollowLinks(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        key.exists = true;
        key.id = FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    }
    key.path = MappedFile::FullPath(target);
    if (key.path.empty()) {
        // Its folder does not exist either: the name as it would be resolved.
        std::error_code error;
        key.path = std::filesystem::absolute(target, error).lexically_normal().string();
        if (error)
            key.path = target;
    }
    return key;
}

int SameFileIndex(const std::string& path, const std::vector<std::string>& files)
{
    if (files.empty())
        return -1;
    const FileKey key = FileKeyOf(path);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (FileKeyOf(files[i]) == key)
            return int(i);
    return -1;
}

}  // namespace plat
