/*
 * Finds, names, reads and removes the cache files kept beside a source file or in the user's
 * TempDir folder. Each cache starts with a header of kTempInfoSize bytes, read by ReadTempInfo.
 * Its first 12 bytes are packed by Store and unpacked by Load as an 8-byte flag and the low 32
 * bits of a time, least significant byte first. FindTMPFile accepts a cache only when that time
 * matches the source's modification time and, when a length is given, the cache has that size. It
 * tries the file beside the source before the TempDir folder, whose cache name TempDirCacheName
 * derives from a hash of the source's full path.
 */
#include "files/TempFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/JournalHash.h"
#include "platform/files/MappedFile.h"
#include "platform/files/TempRegistry.h"
#include "platform/threads/SharedCounter.h"
#include "VarnokApp.h"
#include "files/FileNames.h"
#include "settings/SNRegKey.h"

namespace {

std::string CurrentFolder()
{
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // Falls back to "." when the working folder cannot be read, so names built on it stay
    // relative.
    return ec ? std::string(".") : cwd.string();
}

std::string FullPath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    // On failure the path comes back as given rather than empty.
    return ec ? path : full.lexically_normal().string();
}

// Reads the header; false when the file is not a regular file or is too short.
bool ReadTempInfo(const std::string& path, CTempInfoStruct& info)
{
    // O_NONBLOCK keeps open from waiting on a FIFO; fstat then turns away anything that is not a
    // regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    unsigned char buf[kTempInfoSize];
    size_t got = 0;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // pread may return fewer bytes than asked, so the loop resumes at got and retries EINTR; a 0
    // (end of file) or an error means the header is incomplete.
    while (ok && got < sizeof buf) {
        const ssize_t r = pread(fd, buf + got, sizeof buf - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            ok = false;
        else
            got += static_cast<size_t>(r);
    }
    close(fd);
    if (ok)
        info = CTempInfoStruct::Load(buf);
    return ok;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The header holds only the low 32 bits of a time.
std::int32_t Time32(std::time_t t)
{
    // The cast goes through uint64 and uint32, so the value is cut to its low 32 bits for any
    // time, negative ones included.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t)));
}

// A candidate serves the source when it is another file of the expected length
// (any when negative) whose header carries the source's modification time.
bool IsValidCache(const std::string& candidate, const struct stat& source, std::int64_t length)
{
    struct stat st {};
    // A candidate that is the source itself, as when the source's own extension is the cache's,
    // never counts as its cache.
    if (stat(candidate.c_str(), &st) != 0 || SameFile(st, source))
        return false;
    if (length >= 0 && std::int64_t(st.st_size) != length)
        return false;
    CTempInfoStruct info;
    // Only the low 32 bits are compared, as that is all the header stores.
    return ReadTempInfo(candidate, info) && Time32(info.m_time) == Time32(source.st_mtim.tv_sec);
}

}  // namespace

void CTempInfoStruct::Store(unsigned char* dst) const
{
    // The double's bit pattern is written least significant byte first whatever the host order;
    // Load rebuilds it the same way.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &m_flag, sizeof bits);
    for (int i = 0; i < 8; ++i)
        dst[i] = static_cast<unsigned char>(bits >> (8 * i));
    const auto t = static_cast<std::uint32_t>(Time32(m_time));
    for (int i = 0; i < 4; ++i)
        dst[8 + i] = static_cast<unsigned char>(t >> (8 * i));
}

CTempInfoStruct CTempInfoStruct::Load(const unsigned char* src)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | src[i];
    double flag = 0;
    std::memcpy(&flag, &bits, sizeof flag);
    std::uint32_t t = 0;
    for (int i = 3; i >= 0; --i)
        t = (t << 8) | src[8 + i];
    return CTempInfoStruct(flag, static_cast<std::int32_t>(t));
}

std::string GetNotExistFileName(const char* dir)
{
    // A null or empty dir means the current folder; one trailing slash is dropped so the name gets
    // a single separator.
    std::string folder = dir == nullptr || *dir == '\0' ? CurrentFolder() : std::string(dir);
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    for (;;) {
        const std::string candidate =
            folder + "/##TEMP" + std::to_string(plat::NextSharedCount("Varnok.tempnames")) + "##.rdp";
        // O_EXCL makes creation the test for a free name, and the empty file stays in place to
        // reserve the name for the caller.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return candidate;
        }
        // A taken name or an interrupted open moves on to the next counter value; any other error
        // returns the name without having created it.
        if (errno != EEXIST && errno != EINTR)
            return candidate;
    }
}

CTempInfoStruct GetTMPInfo(const std::string& cacheFile)
{
    // A flag of 2.0 with time 0 is what comes back whenever no header can be read.
    CTempInfoStruct info(2.0, 0);
    if (!ReadTempInfo(cacheFile, info))
        return CTempInfoStruct(2.0, 0);
    return info;
}

float GetTMPFlag(const std::string& source)
{
    return static_cast<float>(GetTMPInfo(GetFileNameWOExt(source) + ".tmp").m_flag);
}

std::string FindTMPFile(const std::string& source, int tmf, std::int64_t length)
{
    // tmf picks between the two cache kinds; a negative length accepts any size.
    const char* ext = tmf != 0 ? ".tmf" : ".tmp";
    struct stat st {};
    if (source.empty() || stat(source.c_str(), &st) != 0)
        return {};

    const std::string base = GetFileNameWOExt(source);
    const std::string beside = base + ext;
    if (IsValidCache(beside, st, length))
        return FullPath(beside);

    // The settings are read only when the cache beside the source will not do.
    std::string tempDir;
    {
        CSNRegKey key;
        if (key.Open(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()))
            key.GetStringValue(tempDir, "TempDir");
    }
    if (!tempDir.empty()) {
        const std::string inTemp = TempDirCacheName(tempDir, source, ext);
        if (IsValidCache(inTemp, st, length))
            return FullPath(inTemp);
    }
    return {};
}

std::string TempDirCacheName(const std::string& tempDir, const std::string& source, const char* ext)
{
    std::string full = plat::MappedFile::FullPath(source);
    if (full.empty())
        full = FullPath(source);
    // The same name in every process and every run.
    const std::uint64_t hash = plat::TextHash(full);
    // The high half of the hash is folded into the low half before the 8 hex digits are taken, so
    // both halves affect the name.
    const std::string digits = plat::HexDigits(hash ^ (hash >> 32), 8);
    const std::string base = GetFileNameWOExt(source);
    const size_t slash = base.rfind('/');
    std::string folder = tempDir;
    // A trailing slash is dropped unless the folder is the root alone.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + (slash == std::string::npos ? base : base.substr(slash + 1)) + "-" + digits + ext;
}

bool TMPFlagMatches(double stored, double k)
{
    // Equal within 0.0001, so 1.00005 matches 1.0 and 1.0002 does not.
    return std::fabs(stored - k) <= 0.0001;
}

int DeleteTMPFiles(int which, const std::string& file)
{
    if (file.empty())
        return 0;
    struct stat source {};
    const bool exists = stat(file.c_str(), &source) == 0;
    const std::string base = GetFileNameWOExt(exists ? FullPath(file) : file);
    int deleted = 0;
    for (const auto& [ext, wanted] :
         {std::pair{".tmp", which == 0 || which == 1}, std::pair{".tmf", which == 0 || which == 2}}) {
        if (!wanted)
            continue;
        const std::string cache = base + ext;
        struct stat st {};
        // A cache name that is the file itself is skipped, so a file is never deleted as its own
        // cache.
        if (exists && stat(cache.c_str(), &st) == 0 && SameFile(st, source))
            continue;
        if (unlink(cache.c_str()) == 0)
            deleted = 1;
    }
    // Returns 1 when at least one cache was unlinked, else 0.
    return deleted;
}
