#include "platform/files/WriterLock.h"

#include "platform/files/Fd.h"
#include "platform/files/JournalHash.h"
#include "platform/files/LockRefresher.h"
#include "platform/files/SmallFiles.h"
#include "platform/files/SuiteStateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace plat {

namespace {

constexpr size_t kLockDigits = 16;

// This process's refresher, once made (read at its end without the locks' mutex).
std::atomic<LockRefresher*> g_refresher{nullptr};

// Whether an entry or a journal still names a lock at the process's end (SetWriterLockNamed).
std::atomic<bool (*)(const std::string&, const std::string&)> g_stillNamed{nullptr};

// At the process's normal end: the lock files stop being refreshed, and each of this
// process's goes unless something recorded still names it.
void RemoveOwnWriterLocks();

// The writer locks of this process, one per state folder (a test may change it), and
// the process that made them: a child of a fork makes its own.
struct WriterLocks {
    std::mutex mutex;
    long long owner = 0;
    std::map<std::string, std::pair<int, std::string>> byFolder;  // descriptor, name
    // Refreshers made so far: the last may be this process's, the others its parents'
    // (kept, never touched, copies of a fork).
    std::vector<LockRefresher*> refreshers;
};
WriterLocks& Locks()
{
    static WriterLocks* locks = new WriterLocks;  // used until the process ends
    return *locks;
}

// Takes (or tests) a lock on the whole file open at fd: 0, or the errno value.
int TakeLock(int fd, short type)
{
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &l) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The lock this process made in folder, while its file is still there (a lock file
// removed by hand is made again); empty when there is none. Call it holding
// locks.mutex, in the process that made the locks.
std::string RememberedLock(WriterLocks& locks, const std::string& folder)
{
    const auto found = locks.byFolder.find(folder);
    if (found == locks.byFolder.end())
        return {};
    struct stat st {};
    if (::fstat(found->second.first, &st) == 0 && st.st_nlink > 0)
        return found->second.second;
    ::close(found->second.first);
    locks.byFolder.erase(found);
    return {};
}

}  // namespace

std::string MakeWriterLock(const std::string& folder, UnkeptLock* unkept)
{
    WriterLocks& locks = Locks();
    const std::lock_guard guard(locks.mutex);
    if (locks.owner != ::getpid()) {
        // Copies a fork handed down: the parent's locks stay its own.
        for (auto& [path, lock] : locks.byFolder)
            ::close(lock.first);
        locks.byFolder.clear();
        locks.owner = ::getpid();
    }
    const std::string remembered = RememberedLock(locks, folder);
    if (!remembered.empty())
        return remembered;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = HexDigits(rng(), int(kLockDigits));
        const std::string path = folder + "/" + std::string(kWriterLockPrefix) + name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {};
        if (TakeLock(fd, F_WRLCK) != 0) {
            // A file system without locks: writers there are judged by their ids.
            ::close(fd);
            ::unlink(path.c_str());
            return {};
        }
        // The file's own inode number: a copy put in its place (a folder restored or
        // synced) is another file, whose free lock says nothing of this writer.
        struct stat st {};
        const std::string id = ::fstat(fd, &st) == 0 ? std::to_string(st.st_ino) + "\n" : std::string();
        if (!id.empty() && ::pwrite(fd, id.data(), id.size(), 0) != ssize_t(id.size()))
            (void)::ftruncate(fd, 0);  // an empty lock is judged by its writer's ids
        // Its first mark of life, on the file system's clock (a network file system may
        // keep a time of its own making from the exclusive create).
        (void)::futimens(fd, nullptr);
        // Refreshed wherever the folder lies: a machine that reaches it through a mount
        // whose locks stay its own (NFS "nolock", sshfs) sees this lock free, and knows
        // this writer alive by its lock file's time alone. One no thread refreshes would
        // go silent under a living writer: it is not kept.
        if (locks.refreshers.empty() || locks.refreshers.back()->Owner() != locks.owner) {
            locks.refreshers.push_back(new LockRefresher);
            g_refresher.store(locks.refreshers.back());
        }
        if (const int error = locks.refreshers.back()->Add(path); error != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            if (unkept != nullptr)
                *unkept = UnkeptLock{error, path};
            return {};
        }
        locks.byFolder.emplace(folder, std::make_pair(fd, name));
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(RemoveOwnWriterLocks); });
        return name;
    }
    return {};
}

std::string RememberedWriterLock(const std::string& folder)
{
    WriterLocks& locks = Locks();
    const std::lock_guard guard(locks.mutex);
    return locks.owner == ::getpid() ? RememberedLock(locks, folder) : std::string();
}

std::string UnkeptLock::Reason() const
{
    return "this writer's lock \"" + file + "\" cannot be kept fresh, no thread can start to refresh it: " +
           std::strerror(error);
}

std::string WriterLock(UnkeptLock* unkept)
{
    // Once made, the lock stays this process's until it ends.
    const std::string remembered = RememberedWriterLock(SuiteStateFolder());
    if (!remembered.empty())
        return remembered;
    std::string folder;
    if (MakeSuiteStateFolder(folder) != 0)
        return {};
    Fd listLock(::open((folder + "/" + std::string(kListLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                       0600));
    if (listLock.fd < 0)
        return {};
    while (::flock(listLock.fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return {};
    }
    return MakeWriterLock(folder, unkept);
}

void SetWriterLockNamed(bool (*stillNamed)(const std::string& folder, const std::string& lock))
{
    g_stillNamed.store(stillNamed);
}

namespace {

void RemoveOwnWriterLocks()
{
    // The refresher first: nothing refreshes a lock file that goes.
    if (LockRefresher* refresher = g_refresher.load(); refresher != nullptr && refresher->Owner() == ::getpid())
        refresher->Stop();
    WriterLocks& locks = Locks();
    // Another thread may still be at its lock: the file stays then, for a start.
    const std::unique_lock guard(locks.mutex, std::try_to_lock);
    if (!guard.owns_lock() || locks.owner != ::getpid())
        return;  // a child of a fork that made none of its own
    const auto stillNamed = g_stillNamed.load();
    if (stillNamed == nullptr)
        return;
    for (const auto& [folder, lock] : locks.byFolder)
        if (!stillNamed(folder, lock.second))
            ::unlink((folder + "/" + std::string(kWriterLockPrefix) + lock.second).c_str());
}

}  // namespace

bool IsLockName(std::string_view name)
{
    return name.size() == kLockDigits && smallfiles::IsHex(name);
}

std::string_view TakeLockTag(std::string_view& name)
{
    constexpr size_t kTag = kLockDigits + 1;
    if (name.size() < kTag + 1 || name[name.size() - kTag - 1] != '.' || name[name.size() - kTag] != 'w' ||
        !IsLockName(name.substr(name.size() - kLockDigits)))
        return {};
    const std::string_view lock = name.substr(name.size() - kLockDigits);
    name.remove_suffix(kTag + 1);
    return lock;
}

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

LockState ProbeWriterLock(std::string_view name, std::int64_t* marked)
{
    const std::string folder = SuiteStateFolder();
    if (folder.empty() || !IsLockName(name))
        return LockState::Unknown;
    Fd fd(::open((folder + "/" + std::string(kWriterLockPrefix) + std::string(name)).c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0)
        return LockState::Unknown;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return LockState::Unknown;
    if (marked != nullptr)
        *marked = Nanoseconds(st.st_mtim);
    // Taken for a moment and let go with the descriptor: a writer never locks again.
    const int error = TakeLock(fd.fd, F_RDLCK);
    if (error != 0)
        return error == EAGAIN || error == EACCES ? LockState::Held : LockState::Unknown;
    // Free, if it is the file its writer locked: it names its own inode.
    char id[32];
    const ssize_t n = ::pread(fd.fd, id, sizeof id, 0);
    const std::string own = std::to_string(st.st_ino) + "\n";
    return n == ssize_t(own.size()) && own.compare(0, own.size(), id, size_t(n)) == 0 ? LockState::Free
                                                                                     : LockState::Unknown;
}

namespace {

// The time now on folder's own clock, which writers refresh their lock files by: the
// modification time of a file made there and told "now" (ns); false where none can be
// made.
bool FolderClock(const std::string& folder, std::int64_t& now)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string path = folder + "/clock." + HexDigits(rng(), int(kLockDigits));
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0)
        return false;
    struct stat st {};
    const bool told = ::futimens(fd.fd, nullptr) == 0 && ::fstat(fd.fd, &st) == 0;
    ::unlink(path.c_str());
    now = Nanoseconds(st.st_mtim);
    return told;
}

}  // namespace

bool WriterLockSilent(std::int64_t marked)
{
    std::int64_t now = 0;
    return FolderClock(SuiteStateFolder(), now) && now - marked > kWriterSilenceSeconds * 1000000000;
}

}  // namespace plat
