#include "platform/files/WriterIdentity.h"
#include "platform/files/WriterTestHooks.h"

#include "platform/files/Fd.h"
#include "platform/files/SmallFiles.h"

#include <endian.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace plat {

namespace {

std::string StateFolder()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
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
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The first line of a small file, without dashes, when it is all lower-case hex.
std::string HexLine(const char* path)
{
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return {};
    char buf[128];
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    std::string hex;
    for (ssize_t i = 0; i < n && buf[i] != '\n'; ++i)
        if (buf[i] != '-')
            hex += buf[i];
    return hex.size() <= 64 && smallfiles::IsHex(hex) ? hex : std::string();
}

std::mutex g_hostLock;
std::optional<HostId> g_hostForTest;

constexpr size_t kLockDigits = 16;

std::mutex g_reachLock;
std::optional<bool> g_reachForTest;
std::atomic<int> g_refreshMilliseconds{0};  // 0: every minute

// A thread on a stack of its own mapping. A child of a fork that starts one never gets
// the id of a thread its parent ran (the fork copied it without its thread, and the
// C library gives its stack out again): ThreadSanitizer knows threads by that id.
class OwnStackThread final {
public:
    OwnStackThread() = default;
    OwnStackThread(const OwnStackThread&) = delete;
    OwnStackThread& operator=(const OwnStackThread&) = delete;
    ~OwnStackThread() = default;  // joined or detached first; a stack left runs to the end

    bool Joinable() const { return m_stack != nullptr; }

    // Runs body(arg) on the thread; false when it cannot start.
    bool Start(void* (*body)(void*), void* arg)
    {
        constexpr size_t kStack = size_t(1) << 20;
        void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED)
            return false;
        pthread_attr_t attr;
        bool started = ::pthread_attr_init(&attr) == 0;
        started = started && ::pthread_attr_setstack(&attr, stack, kStack) == 0 &&
                  ::pthread_create(&m_id, &attr, body, arg) == 0;
        ::pthread_attr_destroy(&attr);
        if (!started) {
            ::munmap(stack, kStack);
            return false;
        }
        m_stack = stack;
        m_size = kStack;
        return true;
    }
    void Join()
    {
        ::pthread_join(m_id, nullptr);
        ::munmap(m_stack, m_size);
        m_stack = nullptr;
    }
    // Its stack stays mapped until the process ends.
    void Detach()
    {
        ::pthread_detach(m_id);
        m_stack = nullptr;
    }

private:
    pthread_t m_id{};
    void* m_stack = nullptr;
    size_t m_size = 0;
};

// Keeps the modification time of this process's lock files fresh, one thread while
// there is a lock to refresh: it waits between refreshes, and stops at the process's
// normal end. A child of a fork gets one of its own; its parent's, copied with the
// fork, is never touched there (its thread is not in the child, its mutex may be held).
class LockRefresher final {
public:
    LockRefresher() = default;
    LockRefresher(const LockRefresher&) = delete;
    LockRefresher& operator=(const LockRefresher&) = delete;

    long long Owner() const { return m_owner; }

    // Refreshes the lock file at path from now on; false when no thread can run.
    bool Add(const std::string& path)
    {
        std::unique_lock guard(m_mutex);
        if (m_stop)
            return false;
        m_paths.push_back(path);
        if (m_running)
            return true;
        if (m_thread.Joinable()) {
            // A thread that ended once its locks were gone: no other thread starts or
            // joins one while m_running is false and this one holds the mutex.
            m_thread.Join();
        }
        m_started = false;
        if (!m_thread.Start(
                [](void* self) -> void* {
                    static_cast<LockRefresher*>(self)->Run();
                    return nullptr;
                },
                this)) {
            m_paths.pop_back();
            return false;
        }
        m_running = true;
        // Waited for until it waits itself: a fork of this process (a child the suite
        // starts) then never copies its start half done, with a lock of its own held.
        m_changed.wait(guard, [this] { return m_started; });
        return true;
    }

    // At the process's end: the thread stops, waited for a moment only (a refresh on a
    // file system that hangs is left to the end of the process).
    void Stop()
    {
        std::unique_lock guard(m_mutex);
        m_stop = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, std::chrono::seconds(2), [this] { return !m_running; });
        // Once stopped, no other thread starts or joins it.
        const bool ended = !m_running;
        guard.unlock();
        if (m_thread.Joinable()) {
            if (ended)
                m_thread.Join();
            else
                m_thread.Detach();
        }
    }

private:
    void Run()
    {
        std::unique_lock guard(m_mutex);
        m_started = true;
        m_changed.notify_all();
        while (!m_stop && !m_paths.empty()) {
            const int ms = g_refreshMilliseconds.load();
            m_changed.wait_for(guard, std::chrono::milliseconds(ms > 0 ? ms : 60000), [this] { return m_stop; });
            if (m_stop)
                break;
            const std::vector<std::string> paths = m_paths;
            guard.unlock();
            std::vector<std::string> gone;
            for (const std::string& path : paths) {
                // The file system's own clock: the time it takes when told "now".
                if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                    gone.push_back(path);  // the lock file went (removed by hand, a new one made)
            }
            guard.lock();
            std::erase_if(m_paths, [&](const std::string& p) {
                return std::find(gone.begin(), gone.end(), p) != gone.end();
            });
        }
        m_running = false;
        m_changed.notify_all();
    }

    const long long m_owner = ::getpid();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_paths;
    OwnStackThread m_thread;
    bool m_running = false;
    bool m_started = false;
    bool m_stop = false;
};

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

std::string MakeWriterLock(const std::string& folder)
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
        locks.byFolder.emplace(folder, std::make_pair(fd, name));
        // Refreshed wherever the folder lies: a machine that reaches it through a mount
        // whose locks stay its own (NFS "nolock", sshfs) sees this lock free, and knows
        // this writer alive by its lock file's time alone.
        if (locks.refreshers.empty() || locks.refreshers.back()->Owner() != locks.owner) {
            locks.refreshers.push_back(new LockRefresher);
            g_refresher.store(locks.refreshers.back());
        }
        locks.refreshers.back()->Add(path);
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

std::string WriterLock()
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
    return MakeWriterLock(folder);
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

std::uint64_t TextHash(std::string_view text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// FNV-1a over 64-bit words (little-endian) instead of bytes, each product's high half
// folded into its low one so that every bit of a word reaches the rest; the bytes
// after the last whole word one at a time.
std::uint64_t EndsHash(std::string_view bytes)
{
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t h = 14695981039346656037ull;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        // One load; the word's value is its bytes read as little-endian on any host.
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        word = le64toh(word);
        h = (h ^ word) * kPrime;
        h ^= h >> 32;
    }
    for (; i < bytes.size(); ++i)
        h = (h ^ p[i]) * kPrime;
    return h;
}

std::string HexDigits(std::uint64_t value, int digits)
{
    std::string hex(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        hex[size_t(i)] = "0123456789abcdef"[value & 15];
    return hex;
}

HostId ThisHost()
{
    {
        const std::lock_guard lock(g_hostLock);
        if (g_hostForTest)
            return *g_hostForTest;
    }
    // The machine and its boot stay for the process's life; its namespace is read
    // each time, as a child may be in another.
    static const HostId machine = [] {
        HostId h;
        h.machine = HexLine("/etc/machine-id");
        if (h.machine.empty())
            h.machine = HexLine("/var/lib/dbus/machine-id");
        h.boot = HexLine("/proc/sys/kernel/random/boot_id");
        return h;
    }();
    HostId host = machine;
    struct stat st {};
    if (::stat("/proc/self/ns/pid", &st) == 0)
        host.pidNamespace = st.st_ino;
    if (host.pidNamespace == 0)
        host.boot.clear();  // a process id of which namespace cannot be told
    return host;
}

void SetHostForTest(const HostId* host)
{
    const std::lock_guard lock(g_hostLock);
    if (host != nullptr)
        g_hostForTest = *host;
    else
        g_hostForTest.reset();
}

std::string FormatHost(const HostId& host)
{
    return host.machine + ":" + host.boot + ":" + std::to_string(host.pidNamespace);
}

bool ParseHost(std::string_view text, HostId& host)
{
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::string_view machine = text.substr(0, first), boot = text.substr(first + 1, second - first - 1);
    unsigned long long n = 0;
    if (machine.size() > 64 || boot.empty() || boot.size() > 64 || !smallfiles::IsHex(machine) ||
        !smallfiles::IsHex(boot) || !smallfiles::Number(text.substr(second + 1), n) || n == 0)
        return false;
    host = HostId{std::string(machine), std::string(boot), n};
    return true;
}

std::string HostTag(const HostId& host)
{
    if (!host.Known())
        return {};
    const std::uint64_t h = TextHash(FormatHost(host));
    // Appended, not prefixed: g++ 12 takes "h" + string for an overlapping copy (-Wrestrict).
    return std::string("h").append(HexDigits(h ^ (h >> 32), 8));
}

std::string_view TakeHostTag(std::string_view& name)
{
    constexpr size_t kTag = 9;
    if (name.size() < kTag + 1 || name[name.size() - kTag - 1] != '.' || name[name.size() - kTag] != 'h' ||
        !smallfiles::IsHex(name.substr(name.size() - kTag + 1)))
        return {};
    const std::string_view tag = name.substr(name.size() - kTag);
    name.remove_suffix(kTag + 1);
    return tag;
}

bool IsThisHostsTag(std::string_view tag)
{
    return tag.empty() || tag == HostTag(ThisHost());
}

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

// ProbeWriterLock; marked (when given) receives the lock file's modification time
// (ns), read through a descriptor of its own (a network file system checks a file's
// attributes again at its open).
LockState ProbeLock(std::string_view name, std::int64_t* marked = nullptr)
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

// Whether a lock file last refreshed at marked (ns) has been silent for longer than the
// lock file of a living writer ever is.
bool Silent(std::int64_t marked)
{
    std::int64_t now = 0;
    return FolderClock(SuiteStateFolder(), now) && now - marked > kWriterSilenceSeconds * 1000000000;
}

}  // namespace

LockState ProbeWriterLock(std::string_view name)
{
    return ProbeLock(name);
}

namespace {

// The options and type name of the mount that holds path (mountinfo: the last mount
// on the longest mount point above it); false when none is found.
bool MountOf(const std::string& path, std::string& typeName, std::string& options)
{
    std::vector<char> real(PATH_MAX + 1);
    if (::realpath(path.c_str(), real.data()) == nullptr)
        return false;
    const std::string full = real.data();
    std::string text;
    if (!smallfiles::ReadWhole("/proc/self/mountinfo", text, true) || text.empty())
        return false;
    size_t best = 0;
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        MountLine mount;
        if (!ParseMountLine(line, mount))
            continue;
        const std::string& point = mount.point;
        const bool above =
            point == "/" || full == point || (full.rfind(point, 0) == 0 && full[point.size()] == '/');
        if (above && point.size() >= best) {
            best = point.size();
            found = true;
            typeName = mount.type;
            options = mount.options;
        }
    }
    return found;
}

// What a writer's recorded host tells of it, seen from this process.
struct HostMatch {
    bool hostKnown = false;    // it recorded its host
    bool thisHost = false;     // that host is this process's
    bool thisBoot = false;     // its machine and boot are this process's (its namespace may be another)
    bool earlierBoot = false;  // its machine id is this machine's, and its boot an earlier one
};

// Where the writer of a lock, with what its host tells, stands (StateOfWriter).
WriterState JudgeWriter(long long pid, unsigned long long start, std::string_view lock, const HostMatch& match)
{
    const auto [hostKnown, thisHost, thisBoot, earlierBoot] = match;
    const auto mayNotReach = [] { return LocksMayNotReach(SuiteStateFolder()); };
    if (!lock.empty()) {
        std::int64_t marked = 0;
        switch (ProbeLock(lock, &marked)) {
        case LockState::Held:
            return hostKnown && !thisHost ? WriterState::Elsewhere : WriterState::Alive;
        case LockState::Free:
            // A process of this very host that still runs is not taken for gone.
            if (thisHost)
                return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
            // One kernel's locks reach every process it runs, whatever its namespace.
            if (thisBoot || !mayNotReach())
                return WriterState::Gone;
            // A lock that may not reach the writer's machine is free here all along: its
            // writer is gone only once its lock file has been silent for long.
            return Silent(marked) ? WriterState::Gone : WriterState::Elsewhere;
        case LockState::Unknown:
            break;
        }
    }
    if (!hostKnown) {
        // Written before hosts were recorded: this host's. A writer that had a lock but
        // could not tell its namespace has a process id that means nothing here.
        if (!lock.empty())
            return WriterState::Elsewhere;
        return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
    }
    if (thisHost)
        return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
    // The machine has started again since: none of its processes then still runs. Where
    // locks may not reach, a machine id says no more than that it may be a clone.
    if (earlierBoot && !mayNotReach())
        return WriterState::Gone;
    return WriterState::Elsewhere;
}

// File systems of one machine: its locks are the only ones.
constexpr long long kLocal[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x794C7630,  // overlay
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x3153464A,  // JFS
    0x52654973,  // ReiserFS
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // ZFS
    0x3434,      // NILFS
    0x482B,      // HFS+
    0x4D44,      // FAT
    0x2011BAB0,  // exFAT
    0x7366746E,  // NTFS
    0x15013346,  // UDF
    0xF15F,      // eCryptfs
};

}  // namespace

bool ParseMountLine(std::string_view line, MountLine& mount)
{
    // "<id> <parent> <dev> <root> <mount point> <options> [<tags>...] - <type> <source> <options>"
    std::istringstream fields{std::string(line)};
    std::string id, parent, dev, root, point, mountOptions, field;
    if (!(fields >> id >> parent >> dev >> root >> point >> mountOptions))
        return false;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    if (field != "-" || !(fields >> type >> source >> superOptions))
        return false;
    // A space, tab, new line or backslash in a mount point reads "\ooo".
    std::string unescaped;
    for (size_t i = 0; i < point.size(); ++i) {
        if (point[i] == '\\' && i + 3 < point.size()) {
            unescaped += char(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            unescaped += point[i];
        }
    }
    mount = MountLine{unescaped, type, mountOptions + "," + superOptions};
    return true;
}

bool OneMachineFileSystem(long long type)
{
    return std::find(std::begin(kLocal), std::end(kLocal), type & 0xFFFFFFFFll) != std::end(kLocal);
}

bool LocksMayNotReach(long long type, std::string_view typeName, std::string_view options)
{
    // A mount whose locks stay on this machine (or cluster node), whatever its type. An
    // OCFS2 mount keeps them cluster-wide only on a cluster stack that shares them, not
    // on its own classic one.
    bool sharedStack = false;
    while (!options.empty()) {
        const size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
        if (option == "nolock" || option == "local_lock=posix" || option == "local_lock=all" || option == "nobrl" ||
            option == "localflocks" || option == "lockproto=lock_nolock")
            return true;
        if (option.starts_with("cluster_stack=") && option != "cluster_stack=o2cb")
            sharedStack = true;
    }
    // Network and cluster file systems whose servers or cluster keep the locks of every
    // machine that mounts them.
    if (typeName == "nfs" || typeName == "nfs4" || typeName == "cifs" || typeName == "smb3" || typeName == "gfs2")
        return false;
    if (typeName == "ocfs2")
        return !sharedStack;
    // FUSE file systems, and shared ones whose locks may stay on one machine, whatever
    // their type number.
    constexpr std::string_view kShared[] = {"9p",        "ceph",   "afs",      "kafs",     "coda",
                                            "ncpfs",     "smbfs",  "glusterfs", "lustre",  "gpfs",
                                            "virtiofs",  "orangefs", "beegfs"};
    if (typeName.starts_with("fuse"))
        return true;
    for (const std::string_view shared : kShared)
        if (typeName == shared)
            return true;
    return !OneMachineFileSystem(type);
}

bool LocksMayNotReach(const std::string& folder)
{
    {
        const std::lock_guard lock(g_reachLock);
        if (g_reachForTest)
            return *g_reachForTest;
    }
    struct statfs st {};
    if (folder.empty() || ::statfs(folder.c_str(), &st) != 0)
        return true;
    std::string typeName, options;
    MountOf(folder, typeName, options);
    return LocksMayNotReach((long long)st.f_type, typeName, options);
}

void SetLocksMayNotReachForTest(const bool* mayNotReach)
{
    const std::lock_guard lock(g_reachLock);
    if (mayNotReach != nullptr)
        g_reachForTest = *mayNotReach;
    else
        g_reachForTest.reset();
}

void SetLockRefreshForTest(int milliseconds)
{
    g_refreshMilliseconds.store(milliseconds);
}

WriterState StateOfWriter(long long pid, unsigned long long start, const HostId& host, std::string_view lock)
{
    const HostId self = ThisHost();
    const bool thisHost = host.Known() && host == self;
    const bool thisBoot = self.Known() && host.Known() && host.machine == self.machine && host.boot == self.boot;
    const bool earlierBoot =
        self.Known() && host.Known() && !host.machine.empty() && host.machine == self.machine && host.boot != self.boot;
    return JudgeWriter(pid, start, lock,
                       HostMatch{.hostKnown = host.Known(), .thisHost = thisHost, .thisBoot = thisBoot,
                                 .earlierBoot = earlierBoot});
}

WriterState StateOfNamedWriter(long long pid, std::string_view tag, std::string_view lock)
{
    // A tag tells no boot: another host's writer is never taken for one of an earlier boot.
    return JudgeWriter(pid, 0, lock,
                       HostMatch{.hostKnown = !tag.empty(), .thisHost = !tag.empty() && tag == HostTag(ThisHost())});
}

std::string WriterNameTail(std::string_view suffix)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937 rng{std::random_device{}()};
    const std::string tag = HostTag(ThisHost());
    std::string tail = std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
                       std::to_string(rng() & 0xffffff);
    if (!tag.empty())
        tail += "." + tag;
    tail += suffix;
    return tail;
}

namespace {

// The state letter and start time of a process from /proc; false when unreadable.
bool ReadProcessStat(long long pid, char& state, unsigned long long& start)
{
    Fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return false;
    char buf[1024];
    const ssize_t n = ::read(fd.fd, buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    buf[n] = 0;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr)
        return false;
    std::istringstream fields(p + 1);
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return false;
        if (i == 3)
            state = field.empty() ? '?' : field[0];
    }
    start = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

}  // namespace

unsigned long long ProcessStartTime(long long pid)
{
    char state = 0;
    unsigned long long start = 0;
    return ReadProcessStat(pid, state, start) ? start : 0;
}

bool WriterAlive(long long pid, unsigned long long start)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    char state = 0;
    unsigned long long now = 0;
    if (!ReadProcessStat(pid, state, now))
        return true;
    // A process that has ended but is not yet reaped writes nothing more.
    if (state == 'Z' || state == 'X')
        return false;
    // The process id may have been given to another process since.
    return start == 0 || now == start;
}

bool IsWriterName(std::string_view name, std::string_view suffix, long long& pid, std::string_view* head,
                  std::string_view* tag)
{
    if (!name.ends_with(suffix))
        return false;
    name.remove_suffix(suffix.size());
    const std::string_view hostTag = TakeHostTag(name);
    unsigned long long numbers[3] = {};
    for (int i = 2; i >= 0; --i) {
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos)
            return false;
        std::string_view digits = name.substr(dot + 1);
        if (!smallfiles::TakeNumber(digits, numbers[i]) || !digits.empty())
            return false;
        name.remove_suffix(name.size() - dot);
    }
    // What is left is "." and the target's name.
    if (name.size() < 2 || name[0] != '.' || numbers[0] == 0 || numbers[0] > INT_MAX)
        return false;
    pid = (long long)numbers[0];
    if (head)
        *head = name;
    if (tag)
        *tag = hostTag;
    return true;
}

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
    return folder.empty() ? ENOENT : MakeFolders(folder);
}

}  // namespace plat
