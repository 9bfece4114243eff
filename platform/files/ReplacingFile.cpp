#include "platform/files/ReplacingFile.h"

#include "platform/files/Fd.h"
#include "platform/files/FileSteps.h"
#include "platform/files/MoveAll.h"
#include "platform/files/RenameSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "platform/errors/Exception.h"
#include "platform/files/TempRegistry.h"
#include "platform/files/WriterIdentity.h"

namespace plat {

namespace {

// Follows symbolic links from path to the name that would be written; a dangling
// link leads to the name it points at. 0 or an errno value.
int FollowLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0)
            return errno;
        if (n == 0 || size_t(n) >= buf.size())
            return n == 0 ? ENOENT : ENAMETOOLONG;
        std::string link(buf.data(), size_t(n));
        if (link.front() != '/') {
            const size_t slash = target.rfind('/');
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = std::move(link);
    }
    return ELOOP;
}

// Removes the temporaries named prefix + "<pid>.<n>.<r>.<tag>.part" in folder whose
// writer is gone (a crash, or a kill at a file-size limit). A recorded temporary is
// judged as a start judges it (its writer's lock); one that could not be recorded, by
// its process id, and only when its tag is this host's (a name without a tag was made
// before hosts were recorded, and is taken as this host's).
void RemoveStaleTemps(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const long long self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        long long pid = 0;
        std::string_view head;  // prefix without its last '.'
        std::string_view tag;
        if (!name.starts_with(prefix) || !IsWriterName(name, ".part", pid, &head, &tag) ||
            head.size() + 1 != prefix.size() || pid == self)
            continue;
        // Judged as a start judges it: by its recorded writers, else by its name.
        bool recorded = false;
        const bool gone = RecordedWritersGone(folder + std::string(name), recorded);
        if (recorded ? !gone : StateOfNamedWriter(pid, tag) != WriterState::Gone)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Copies the first n bytes of src to the start of dst; 0 or an errno value.
int CopyPrefix(int src, int dst, std::int64_t n)
{
    off_t in = 0;
    off_t out = 0;
    while (n > 0) {
        const ssize_t r = ::copy_file_range(src, &in, dst, &out, static_cast<size_t>(n), 0);
        if (r > 0) {
            n -= r;
            continue;
        }
        if (r == 0)
            return EIO;  // the file is shorter than it was
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;  // not offered for this pair of files: copy through a buffer
    }
    std::vector<char> buf(n > 0 ? 1 << 20 : 0);
    while (n > 0) {
        const size_t want = size_t(std::min<std::int64_t>(n, std::int64_t(buf.size())));
        const ssize_t r = ::pread(src, buf.data(), want, in);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r < 0 ? errno : EIO;
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = ::pwrite(dst, buf.data() + done, size_t(r - done), out + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : ENOSPC;
            done += w;
        }
        in += r;
        out += r;
        n -= r;
    }
    return 0;
}

// Writes all n bytes at off; 0 or an errno value.
int WriteAllAt(int fd, const unsigned char* p, std::int64_t n, std::int64_t off)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, size_t(std::min<std::int64_t>(n, std::int64_t(1) << 30)), off_t(off));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : ENOSPC;
        p += w;
        off += w;
        n -= w;
    }
    return 0;
}

// Copies n bytes at from of src to to of dst inside the system (no page of a
// mapping of src is touched); how many it copied. Short when such a copy is not
// offered for these files or fails: the caller writes the rest its own way, which
// meets and reports a real fault (a full disk) again.
std::int64_t CopyRange(int src, std::int64_t from, int dst, std::int64_t to, std::int64_t n)
{
    return MoveAll(n, [&](std::int64_t done, std::int64_t left) {
        off_t in = off_t(from + done), out = off_t(to + done);
        return ::copy_file_range(src, &in, dst, &out, size_t(std::min<std::int64_t>(left, 1 << 30)), 0);
    });
}

// A run is cut at multiples of this in the file, so that no page is written by
// two threads.
constexpr std::int64_t kFillPiece = std::int64_t(2) << 20;
// What a thread makes before each write: small enough to stay in the cache.
constexpr std::int64_t kFillBuffer = std::int64_t(256) << 10;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, Contents contents) : m_path(path), m_contents(contents)
{
    if (path.empty() || path.back() == '/')
        FileException::ThrowOsError(path.empty() ? ENOENT : EISDIR, path);
    int error = FollowLinks(path, m_target);
    if (error != 0)
        FileException::ThrowOsError(error, path);

    struct stat old {};
    if (::stat(m_target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            FileException::ThrowOsError(S_ISDIR(old.st_mode) ? EISDIR : EINVAL, path);
        // Renaming over a file would bypass its protection. A file without any write
        // permission is read-only for the superuser too, as a read-only attribute is.
        if (::access(m_target.c_str(), W_OK) != 0)
            FileException::ThrowOsError(errno, path);
        if (const int refused = WriteProtection(m_target.c_str()))
            FileException::ThrowOsError(refused, path);
        m_exists = true;
    } else if (errno != ENOENT) {
        FileException::ThrowOsError(errno, path);
    }

    const std::string folder = FolderOf(m_target);
    // Cut the name so that the suffix still fits the folder's name limit.
    // Appended, not prefixed: g++ 12 takes "." + string for an overlapping copy (-Wrestrict).
    const std::string prefix = std::string(".").append(m_target, folder.size(), 100) + ".";
    RemoveStaleTemps(folder, prefix);

    error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        m_temp = folder + prefix + WriterNameTail(".part");
        // Recorded before it exists: a kill at any step leaves it for the next start.
        RecordTemporary(m_temp);
        if (m_file.Open(m_temp.c_str(), File::modeReadWrite | File::modeCreateNew, &error))
            error = 0;
        else
            ForgetTemporary(m_temp);
    }
    if (error != 0) {
        m_temp.clear();
        FileException::ThrowOsError(error, path);
    }
    FileStep("temporary-created");
    m_file.SetFilePath(path);
    if (m_exists && ::fchmod(m_file.GetHandle(), old.st_mode & 07777) != 0) {
        error = errno;
        Discard();
        FileException::ThrowOsError(error, path);
    }
}

ReplacingFile::~ReplacingFile()
{
    if (!m_committed)
        Discard();
}

MappedFile& ReplacingFile::Map(std::int64_t length, bool keep)
{
    if (!m_file.IsOpen() || m_view || length <= 0)
        FileException::ThrowOsError(EINVAL, m_path);
    m_file.Reserve(length);
    if (keep && m_exists) {
        Fd old(::open(m_target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        int error = 0;
        if (old.fd < 0 || ::fstat(old.fd, &st) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode))
            error = EINVAL;
        else
            error = CopyPrefix(old.fd, m_file.GetHandle(), std::min<std::int64_t>(st.st_size, length));
        if (error != 0)
            FileException::ThrowOsError(error, m_path);
    }
    int error = 0;
    // A page of the view that fails names the file the caller named, not the temporary.
    m_view = MappedFile::MapDescriptor(m_file.GetHandle(), length, true, error, m_path);
    if (!m_view)
        FileException::ThrowOsError(error, m_path);
    return m_view;
}

void ReplacingFile::Fill(std::int64_t at, std::int64_t length, int threads, Filler fill, FillProgress progress)
{
    FillRun(at, length, threads, {}, &fill, &progress);
}

void ReplacingFile::Fill(std::int64_t at, std::int64_t length, int threads, Filler fill)
{
    FillRun(at, length, threads, {}, &fill, nullptr);
}

void ReplacingFile::WriteFrom(std::int64_t at, const void* data, std::int64_t length, int threads,
                              FillProgress progress)
{
    WriteRun(at, data, length, threads, &progress);
}

void ReplacingFile::WriteFrom(std::int64_t at, const void* data, std::int64_t length, int threads)
{
    WriteRun(at, data, length, threads, nullptr);
}

void ReplacingFile::WriteRun(std::int64_t at, const void* data, std::int64_t length, int threads,
                             const FillProgress* progress)
{
    const auto* p = static_cast<const unsigned char*>(data);
    Source source{p};
    // Bytes of a view are copied from its file, as a copy of the file would be.
    source.fd = p != nullptr ? ViewFileOf(p, length, source.offset) : -1;
    FillRun(at, length, 1, source, nullptr, progress, source.fd < 0 && MapInSource(p, length, threads));
}

bool ReplacingFile::MapInSource(const void* data, std::int64_t length, int threads)
{
    if (threads <= 1 || length < 2 * kFillPiece)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    plat::ParallelFor((length + kFillPiece - 1) / kFillPiece, 1, threads, [&](std::int64_t k0, std::int64_t k1, int) {
        const std::int64_t b = k0 * kFillPiece, e = std::min(length, k1 * kFillPiece);
        PrefaultForRead(p + b, e - b);
    });
    return true;
}

void ReplacingFile::FillRun(std::int64_t at, std::int64_t length, int threads, const Source& source, const Filler* fill,
                            const FillProgress* progress, bool sourceMapped)
{
    const unsigned char* const data = source.data;
    if (!m_file.IsOpen() || at < 0 || length < 0 || (data == nullptr && fill == nullptr && length > 0))
        FileException::ThrowOsError(EINVAL, m_path);
    const int fd = m_file.GetHandle();
    const std::int64_t end = at + length;
    const std::int64_t start = at - at % kFillPiece;
    const std::int64_t pieces = (end - start + kFillPiece - 1) / kFillPiece;
    const auto pieceBegin = [&](std::int64_t k) { return std::max(at, start + k * kFillPiece) - at; };
    const auto pieceEnd = [&](std::int64_t k) { return std::min(end, start + (k + 1) * kFillPiece) - at; };
    threads = int(std::clamp<std::int64_t>(threads, 1, std::clamp<std::int64_t>(pieces, 1, 256)));
    std::vector<std::vector<unsigned char>> buffers(static_cast<std::size_t>(threads));
    std::atomic<bool> copying{true};
    // Writes bytes [b, e) of the run, through the slot's buffer when they are to be made.
    const auto write = [&](std::int64_t b, std::int64_t e, int slot) {
        int error = 0;
        if (data != nullptr && source.fd >= 0 && copying.load(std::memory_order_relaxed)) {
            const std::int64_t copied = CopyRange(source.fd, source.offset + b, fd, at + b, e - b);
            if (copied < e - b)
                copying = false;  // the rest of the run goes the plain way
            b += copied;
        }
        if (data != nullptr && b < e) {
            // Mapped in a piece at a time, unless the threads did it before: one call
            // maps a piece's pages for less than the faults the copy would take.
            if (!sourceMapped)
                PrefaultForRead(data + b, e - b);
            error = WriteAllAt(fd, data + b, e - b, at + b);
        } else if (data == nullptr) {
            std::vector<unsigned char>& buf = buffers[std::size_t(slot)];
            buf.resize(std::size_t(std::min(kFillBuffer, length)));
            for (std::int64_t s = b; s < e && error == 0; s += kFillBuffer) {
                const std::int64_t t = std::min(e, s + kFillBuffer);
                (*fill)(s, t, buf.data());
                error = WriteAllAt(fd, buf.data(), t - s, at + s);
            }
        }
        if (error != 0)
            FileException::ThrowOsError(error, m_path);
    };
    const auto done = [&](std::int64_t leading) {
        const std::int64_t bytes = leading >= pieces ? length : std::max<std::int64_t>(0, pieceBegin(leading));
        WriteBehind(at + bytes);
        if (progress != nullptr)
            (*progress)(bytes);
    };
    if (pieces == 0)
        done(0);  // nothing to write: finished at once
    if (threads <= 1) {
        for (std::int64_t k = 0; k < pieces; ++k) {
            write(pieceBegin(k), pieceEnd(k), 0);
            done(k + 1);
        }
    } else {
        plat::ParallelFor(
            pieces, 1, threads,
            [&](std::int64_t k0, std::int64_t k1, int slot) {
                for (std::int64_t k = k0; k < k1; ++k)
                    write(pieceBegin(k), pieceEnd(k), slot);
            },
            done);
    }
    m_file.Seek(end, File::begin);
}

FileId ReplacingFile::Seal()
{
    if (m_temp.empty())
        FileException::ThrowOsError(EINVAL, m_path);  // discarded
    if (m_contents == UserData) {
        if (m_view && ::msync(m_view.Data(), size_t(m_view.Length()), MS_SYNC) != 0)
            FileException::ThrowOsError(errno, m_path);
        if (::fsync(m_file.GetHandle()) != 0)
            FileException::ThrowOsError(errno, m_path);
    }
    struct stat st {};
    if (::fstat(m_file.GetHandle(), &st) != 0)
        FileException::ThrowOsError(errno, m_path);
    m_file.Close();
    return FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

void ReplacingFile::Commit()
{
    if (m_committed)
        return;
    Seal();
    SettleSetsNaming({m_target}, {m_temp});
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        struct stat st {};
        // Its temporary removed by a start that took this writer for gone (held up while
        // it wrote): nothing changed.
        if (error == ENOENT && ::lstat(m_temp.c_str(), &st) != 0 && errno == ENOENT)
            FileException::ThrowOsError(ECANCELED, m_path,
                                        "settled by another start, which took this writer for gone (its temporary \"" +
                                            m_temp + "\" was removed); nothing was changed");
        FileException::ThrowOsError(error, m_path);
    }
    m_committed = true;
    ForgetTemporary(m_temp);
    if (m_contents == UserData) {
        // The rename itself reaches the disk with its folder; a folder that cannot
        // be synced (some file systems) still holds the complete file.
        const std::string folder = FolderOf(m_target);
        Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0)
            ::fsync(dir.fd);
    }
}

void ReplacingFile::CommitAll(const std::vector<ReplacingFile*>& files, int* failed)
{
    std::vector<int> index;
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i]->m_committed)
            index.push_back(int(i));
    if (failed != nullptr)
        *failed = -1;
    if (index.size() == 1) {
        // One rename is all or nothing by itself.
        if (failed != nullptr)
            *failed = index[0];
        files[size_t(index[0])]->Commit();
        if (failed != nullptr)
            *failed = -1;
        return;
    }
    std::vector<RenameEntry> entries;
    std::vector<std::string> names;
    bool sync = false;
    for (const int i : index) {
        ReplacingFile& f = *files[size_t(i)];
        if (failed != nullptr)
            *failed = i;
        entries.push_back(RenameEntry{f.m_temp, f.m_target, {}, f.Seal()});
        names.push_back(f.m_path);
        sync = sync || f.m_contents == UserData;
    }
    std::vector<std::string> targets, temps;
    for (const RenameEntry& e : entries) {
        targets.push_back(e.target);
        temps.push_back(e.temp);
    }
    SettleSetsNaming(targets, temps);
    int at = -1;
    try {
        RenameTogether(entries, names, sync, &at);
    } catch (...) {
        if (failed != nullptr)
            *failed = at < 0 ? -1 : index[size_t(at)];
        throw;
    }
    if (failed != nullptr)
        *failed = -1;
    for (const int i : index) {
        files[size_t(i)]->m_committed = true;
        ForgetTemporary(files[size_t(i)]->m_temp);
    }
}

void ReplacingFile::Discard()
{
    m_view.Reset();
    try {
        m_file.Close();
    } catch (Exception* e) {
        e->Delete();
    }
    // A temporary that cannot be removed now (its folder turned read-only) stays
    // recorded, so that a later start removes it.
    if (!m_temp.empty() && !m_committed && (::unlink(m_temp.c_str()) == 0 || errno == ENOENT))
        ForgetTemporary(m_temp);
    m_temp.clear();
}

void ReplacingFile::Flush()
{
    if (m_committed || m_temp.empty() || m_contents != UserData)
        return;
    if (m_view && ::msync(m_view.Data(), size_t(m_view.Length()), MS_SYNC) != 0)
        FileException::ThrowOsError(errno, m_path);
    if (::fsync(m_file.GetHandle()) != 0)
        FileException::ThrowOsError(errno, m_path);
}

void ReplacingFile::WriteBehind(std::int64_t end)
{
    constexpr std::int64_t kStep = std::int64_t(8) << 20;
    if (m_committed || m_temp.empty() || m_contents != UserData || !m_file.IsOpen() || end - m_writtenBehind < kStep)
        return;
    // Errors surface at the flush, which the write-back leaves for it to see.
    ::sync_file_range(m_file.GetHandle(), m_writtenBehind, end - m_writtenBehind, SYNC_FILE_RANGE_WRITE);
    m_writtenBehind = end;
}

}  // namespace plat
