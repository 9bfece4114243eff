#include "platform/files/MappedFile.h"

#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/Fd.h"
#include "platform/files/File.h"
#include "platform/files/MoveAll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plat {

namespace {

FileId IdOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether every page of the file open at fd has its space already. Only told on
// tmpfs, whose block count is exactly its pages: there a file just reserved would
// otherwise be reserved again, a walk over every page. Elsewhere the count holds
// metadata too, and reserving again is cheap.
bool WhollyAllocated(int fd, const struct stat& st)
{
    struct statfs fs {};
    return std::int64_t(st.st_blocks) * 512 >= std::int64_t(st.st_size) && ::fstatfs(fd, &fs) == 0 &&
           fs.f_type == TMPFS_MAGIC;
}

// Every view of this process by its first byte: its length and its file.
struct ViewEntry {
    std::uintptr_t end = 0;
    int fd = -1;
    bool writable = false;
    std::string path;  // as it was opened; empty for a view of a descriptor
    int slot = -1;     // its slot among the views whose lost pages are patched over
    FileId id;
};

// A view unmapped after a read of it failed, and why, for a fault told after the view
// went (the last few).
struct GoneView {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::string file;
    std::string reason;
};

std::shared_mutex& ViewsLock()
{
    static std::shared_mutex lock;
    return lock;
}

std::map<std::uintptr_t, ViewEntry>& Views()
{
    static std::map<std::uintptr_t, ViewEntry> views;
    return views;
}

// Under ViewsLock.
std::vector<GoneView>& GoneViews()
{
    static std::vector<GoneView> gone;
    return gone;
}

// The failed reads of views now unmapped, by file, and why the last one failed.
struct GoneFaults {
    FileId id;
    std::uint64_t count = 0;
    std::string reason;
};

// Under ViewsLock.
std::vector<GoneFaults>& GoneFaultsByFile()
{
    static std::vector<GoneFaults> gone;
    return gone;
}

// The file and its offset of bytes [p, p + bytes), when they lie inside one view
// (writable when asked); fd -1 otherwise.
int FileOf(const void* p, std::int64_t bytes, bool writable, off_t& offset)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    std::shared_lock lock(ViewsLock());
    const auto& views = Views();
    auto it = views.upper_bound(begin);
    if (it == views.begin())
        return -1;
    --it;
    if (begin + std::uintptr_t(bytes) > it->second.end || (writable && !it->second.writable))
        return -1;
    offset = off_t(begin - it->first);
    return it->second.fd;
}

// The name of the file open at fd, as the system knows it.
std::string NameOfDescriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[PATH_MAX];
    const ssize_t n = ::readlink(link, name, sizeof name - 1);
    return n > 0 ? std::string(name, std::size_t(n)) : std::string();
}

// Why bytes from offset on of the file open at fd did not read: the file is now no
// longer than offset, or its read failed (error, a disk or network error).
std::string ReadFailureReason(int fd, std::uintmax_t offset, int error)
{
    struct stat st {};
    const bool cut = ::fstat(fd, &st) == 0 && std::uintmax_t(st.st_size) <= offset;
    return cut ? std::string(kCutShortReason) : std::strerror(error != 0 ? error : EIO);
}

std::string ViewFileName(const ViewEntry& view)
{
    return view.path.empty() ? NameOfDescriptor(view.fd) : view.path;
}

// The view's file beneath a page that could not be read, and why.
bool TellPageFault(const void* address, std::string& file, std::string& reason)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::shared_lock lock(ViewsLock());
    const auto& views = Views();
    auto it = views.upper_bound(at);
    if (it != views.begin() && at < std::prev(it)->second.end) {
        --it;
        file = ViewFileName(it->second);
        reason = ReadFailureReason(it->second.fd, at - it->first, EIO);
        return true;
    }
    for (const GoneView& gone : GoneViews()) {
        if (gone.begin <= at && at < gone.end) {
            file = gone.file;
            reason = gone.reason;
            return true;
        }
    }
    return false;
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_view(std::exchange(other.m_view, nullptr)),
      m_length(std::exchange(other.m_length, 0)),
      m_writable(std::exchange(other.m_writable, false)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_id(std::exchange(other.m_id, {}))
{}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_view = std::exchange(other.m_view, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_writable = std::exchange(other.m_writable, false);
        m_fd = std::exchange(other.m_fd, -1);
        m_id = std::exchange(other.m_id, {});
    }
    return *this;
}

MappedFile::~MappedFile()
{
    Reset();
}

void MappedFile::Reset()
{
    if (m_view != nullptr) {
        {
            std::unique_lock lock(ViewsLock());
            const auto it = Views().find(reinterpret_cast<std::uintptr_t>(m_view));
            if (it != Views().end()) {
                // Its handler and restorers are gone first; whatever failed is counted.
                const std::uint64_t faults = RemovePatchableView(it->second.slot);
                // A failed read of it may be told after it goes.
                if (faults != 0) {
                    std::vector<GoneView>& gone = GoneViews();
                    if (gone.size() >= 16)
                        gone.erase(gone.begin());
                    // Cut short when the file no longer fills the view.
                    gone.push_back({it->first, it->second.end, ViewFileName(it->second),
                                    ReadFailureReason(it->second.fd, it->second.end - it->first - 1, EIO)});
                    std::vector<GoneFaults>& byFile = GoneFaultsByFile();
                    auto same = std::find_if(byFile.begin(), byFile.end(),
                                             [&](const GoneFaults& g) { return g.id == it->second.id; });
                    if (same == byFile.end())
                        same = byFile.insert(byFile.end(), GoneFaults{it->second.id, 0, {}});
                    same->count += faults;
                    same->reason = gone.back().reason;
                }
                Views().erase(it);
            }
        }
        ::munmap(m_view, static_cast<size_t>(m_length));
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_view = nullptr;
    m_length = 0;
    m_writable = false;
    m_id = {};
}

MappedFile MappedFile::Open(const std::string& path, std::int64_t length, bool writable)
{
    if (length < 0)
        return {};
    if (writable) {
        if (const int refused = WriteProtection(path.c_str())) {
            errno = refused;
            return {};
        }
    }
    // O_NONBLOCK: opening a FIFO must not hang; it is refused below as not regular.
    Fd fd(::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.fd < 0)
        return {};
    int error = 0;
    MappedFile result = MapDescriptor(fd.fd, length, writable, error, path);
    errno = error;
    return result;
}

MappedFile MappedFile::MapDescriptor(int fd, std::int64_t length, bool writable, int& error,
                                     const std::string& path)
{
    MappedFile result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return result;
    }
    error = EINVAL;
    if (length < 0 || !S_ISREG(st.st_mode))
        return result;
    if (length == 0)
        length = st.st_size;
    if (length == 0 || length > st.st_size)
        return result;
    // Reserved first: a full disk fails here, never as SIGBUS on a later write
    // into a sparse file.
    if (writable && !WhollyAllocated(fd, st) && (error = ::posix_fallocate(fd, 0, length)) != 0)
        return result;
    void* view =
        ::mmap(nullptr, static_cast<size_t>(length), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        error = errno;
        return result;
    }
    // The view keeps a descriptor of its own for reads and writes past it, and for
    // its pages back where zeros stood in for lost ones. A view the handler does not
    // know would end the program at a failed read: refused instead.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int slot = -1;
    if (own >= 0) {
        // A read of the view that fails is patched over and told with its file
        // (FaultGuard.h); the handlers are there before the first read.
        InstallFaultHandlers(nullptr);
        SetPageFaultTeller(TellPageFault);
        slot = AddPatchableView(view, std::size_t(length), writable, own);
    }
    if (slot < 0) {
        error = errno;
        if (own >= 0)
            ::close(own);
        ::munmap(view, static_cast<size_t>(length));
        return result;
    }
    {
        std::unique_lock lock(ViewsLock());
        Views()[reinterpret_cast<std::uintptr_t>(view)] = {reinterpret_cast<std::uintptr_t>(view) + std::uintptr_t(length),
                                                           own, writable, path, slot, IdOf(st)};
    }
    error = 0;
    result.m_fd = own;
    result.m_view = view;
    result.m_length = length;
    result.m_writable = writable;
    result.m_id = IdOf(st);
    return result;
}

std::uint64_t FailedViewReads(const FileId& id, std::string* reason)
{
    std::shared_lock lock(ViewsLock());
    std::uint64_t count = 0;
    for (const GoneFaults& gone : GoneFaultsByFile())
        if (gone.id == id) {
            count += gone.count;
            if (reason != nullptr)
                *reason = gone.reason;
        }
    for (const auto& [begin, view] : Views()) {
        if (!(view.id == id))
            continue;
        const std::uint64_t faults = ViewFaults(view.slot);
        count += faults;
        if (faults != 0 && reason != nullptr) {
            const auto at = reinterpret_cast<std::uintptr_t>(ViewFaultAddress(view.slot));
            // Zeros that stay where the file's pages could not be mapped back.
            const int unrestored = ViewRestoreError(view.slot);
            *reason = unrestored != 0 ? std::strerror(unrestored)
                                      : ReadFailureReason(view.fd, at >= begin ? at - begin : 0, EIO);
        }
    }
    return count;
}

std::string MappedFile::FullPath(const std::string& name)
{
    if (name.empty())
        return {};
    // Into a buffer of our own: an allocated result costs a page-sized block each time.
    char real[PATH_MAX];
    if (::realpath(name.c_str(), real) != nullptr)
        return real;
    size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return {};
    if (::realpath(folder.c_str(), real) == nullptr)
        return {};
    std::string full(real);
    if (full != "/")
        full += '/';
    return full + base;
}

std::int64_t MappedFile::FileLength(const std::string& path, FileId* id)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    if (id != nullptr)
        *id = IdOf(st);
    return st.st_size;
}

bool MappedFile::RemoveIfSame(const std::string& path, const FileId& id)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !(IdOf(st) == id))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool IsInMemory(const void* p)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    unsigned char resident = 0;
    return p != nullptr && ::mincore(reinterpret_cast<void*>(begin), std::size_t(page), &resident) == 0 &&
           (resident & 1) != 0;
}

namespace {

// madvise over the pages that hold bytes at p; failures are ignored.
void Populate(const void* p, std::int64_t bytes, int advice)
{
    if (p == nullptr || bytes <= 0)
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + std::uintptr_t(bytes);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

int ViewFileOf(const void* p, std::int64_t bytes, std::int64_t& offset)
{
    off_t at = 0;
    const int fd = bytes > 0 ? FileOf(p, bytes, false, at) : -1;
    if (fd >= 0)
        offset = std::int64_t(at);
    return fd;
}

namespace {

// Moves bytes through fd from offset on with io (pread or pwrite) until done or
// refused; answers how many it moved.
template <class Io>
std::int64_t ThroughFile(int fd, off_t offset, std::int64_t bytes, Io io)
{
    if (fd < 0)
        return 0;
    return MoveAll(
        bytes, [&](std::int64_t done, std::int64_t left) { return io(fd, done, size_t(left), offset + off_t(done)); });
}

}  // namespace

std::int64_t ReadMappedAhead(void* to, const void* p, std::int64_t bytes)
{
    if (bytes <= 0)
        return 0;
    off_t offset = 0;
    const int fd = FileOf(p, bytes, false, offset);
    auto* out = static_cast<char*>(to);
    if (fd < 0) {
        std::memcpy(out, p, size_t(bytes));
        return bytes;
    }
    return ThroughFile(fd, offset, bytes, [out](int f, std::int64_t at, size_t n, off_t o) {
        return ::pread(f, out + at, n, o);
    });
}

void ReadMapped(void* to, const void* p, std::int64_t bytes)
{
    if (bytes <= 0)
        return;
    auto* out = static_cast<char*>(to);
    const std::int64_t done = ReadMappedAhead(to, p, bytes);
    // A read that fails is thrown with the file and why, never taken from the view.
    if (done < bytes)
        ThrowIfViewUnreadable(static_cast<const char*>(p) + done, bytes - done);
    // Read again, the bytes came: whatever failed before has passed.
    if (done < bytes)
        std::memcpy(out + done, static_cast<const char*>(p) + done, size_t(bytes - done));
}

void ThrowIfViewUnreadable(const void* p, std::int64_t bytes)
{
    if (bytes <= 0)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    int fd = -1;
    off_t offset = 0;
    std::string path;
    {
        std::shared_lock lock(ViewsLock());
        const auto& views = Views();
        auto it = views.upper_bound(begin);
        if (it == views.begin())
            return;
        --it;
        if (begin + std::uintptr_t(bytes) > it->second.end)
            return;
        // A descriptor of its own: the view may go while the file is read.
        fd = ::fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
        offset = off_t(begin - it->first);
        path = it->second.path.empty() ? NameOfDescriptor(it->second.fd) : it->second.path;
    }
    if (fd < 0)
        return;
    const Fd own(fd);
    std::vector<char> buffer(std::size_t(std::min<std::int64_t>(bytes, std::int64_t(1) << 20)));
    int error = 0;
    const std::int64_t done = MoveAll(bytes, [&](std::int64_t at, std::int64_t left) {
        const ssize_t n = ::pread(fd, buffer.data(), std::min(std::size_t(left), buffer.size()), offset + off_t(at));
        error = n < 0 && errno != EINTR ? errno : 0;
        return n;
    });
    if (done < bytes)
        FileException::ThrowOsError(error != 0 ? error : EIO, path, error != 0 ? std::strerror(error) : kCutShortReason);
}

void WriteMapped(void* p, const void* from, std::int64_t bytes)
{
    if (bytes <= 0)
        return;
    off_t offset = 0;
    const int fd = FileOf(p, bytes, true, offset);
    const auto* in = static_cast<const char*>(from);
    const std::int64_t done = ThroughFile(fd, offset, bytes, [in](int f, std::int64_t at, size_t n, off_t o) {
        return ::pwrite(f, in + at, n, o);
    });
    if (done < bytes)
        std::memcpy(static_cast<char*>(p) + done, in + done, size_t(bytes - done));
}

void PrefaultForWrite(void* p, std::int64_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    Populate(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void PrefaultForRead(const void* p, std::int64_t bytes)
{
#ifdef MADV_POPULATE_READ
    Populate(p, bytes, MADV_POPULATE_READ);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace plat
