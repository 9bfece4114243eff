#include "platform/files/TempRegistry.h"

#include "platform/files/Fd.h"
#include "platform/files/RenameSet.h"
#include "platform/files/SmallFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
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
    return hex.size() <= 64 && IsHex(hex) ? hex : std::string();
}

std::mutex g_hostLock;
std::optional<HostId> g_hostForTest;

// The list's text (empty where there is none yet); false when it cannot be read.
bool ReadList(const std::string& list, std::string& text)
{
    return ReadWhole(list, text, true);
}

constexpr std::string_view kLockPrefix = "writer.";
constexpr size_t kLockDigits = 16;

// The writer locks of this process, one per state folder (a test may change it), and
// the process that made them: a child of a fork makes its own.
struct WriterLocks {
    std::mutex mutex;
    long long owner = 0;
    std::map<std::string, std::pair<int, std::string>> byFolder;  // descriptor, name
};
WriterLocks& Locks()
{
    static WriterLocks* locks = new WriterLocks;  // used until the process ends
    return *locks;
}

// At the process's normal end: its lock files that nothing recorded names any more.
void RemoveOwnLocks();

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

// This process's lock in folder, made when missing; call it holding the list's lock,
// so that a start never takes a lock file for a dead writer's before it is locked.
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
        const std::string path = folder + "/" + std::string(kLockPrefix) + name;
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
        locks.byFolder.emplace(folder, std::make_pair(fd, name));
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(RemoveOwnLocks); });
        return name;
    }
    return {};
}

// Runs edit over the list under an exclusive lock; edit answers whether it changed
// it. The new list is written to a file of its own and renamed over the old one.
// With lockName, this process's writer lock is made first, and lockName receives its
// name.
template <class Edit>
void EditList(Edit&& edit, std::string* lockName = nullptr)
{
    std::string folder;
    if (MakeSuiteStateFolder(folder) != 0)
        return;
    const std::string list = folder + "/temporaries";
    Fd lock(::open((list + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0)
        return;
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return;
    }
    if (lockName != nullptr)
        *lockName = MakeWriterLock(folder);
    std::string text;
    if (!ReadList(list, text))
        return;
    std::vector<TemporaryEntry> entries = ParseTemporaries(text);
    if (!edit(entries))
        return;
    ReplaceWhole(list, list + ".new", FormatTemporaries(entries), false, "temporaries-list-write");
}

// Whether the folder of path is there to be looked into: a file missing from a
// folder that is not (a file system not mounted) may come back.
bool FolderReachable(const std::string& path)
{
    struct stat st {};
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes the lock files in folder whose writers are gone and that neither an entry
// nor a journal names any more. Call it holding the list's lock: a writer makes its
// lock under it, so none is taken here between its making and its locking.
void RemoveFreeLocks(const std::string& folder, const std::vector<TemporaryEntry>& entries);

}  // namespace

std::uint64_t TextHash(std::string_view text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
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
    if (machine.size() > 64 || boot.empty() || boot.size() > 64 || !IsHex(machine) || !IsHex(boot) ||
        !Number(text.substr(second + 1), n) || n == 0)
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
        !IsHex(name.substr(name.size() - kTag + 1)))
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
    return name.size() == kLockDigits && IsHex(name);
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

std::string WriterLock()
{
    // Once made, the lock stays this process's until it ends.
    const std::string folder = SuiteStateFolder();
    {
        WriterLocks& locks = Locks();
        const std::lock_guard guard(locks.mutex);
        const std::string remembered = locks.owner == ::getpid() ? RememberedLock(locks, folder) : std::string();
        if (!remembered.empty())
            return remembered;
    }
    std::string name;
    EditList([](std::vector<TemporaryEntry>&) { return false; }, &name);
    return name;
}

LockState ProbeWriterLock(std::string_view name)
{
    const std::string folder = SuiteStateFolder();
    if (folder.empty() || !IsLockName(name))
        return LockState::Unknown;
    Fd fd(::open((folder + "/" + std::string(kLockPrefix) + std::string(name)).c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0)
        return LockState::Unknown;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return LockState::Unknown;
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

std::mutex g_reachLock;
std::optional<bool> g_reachForTest;

// The options and type name of the mount that holds path (mountinfo: the last mount
// on the longest mount point above it); false when none is found.
bool MountOf(const std::string& path, std::string& typeName, std::string& options)
{
    std::vector<char> real(PATH_MAX + 1);
    if (::realpath(path.c_str(), real.data()) == nullptr)
        return false;
    const std::string full = real.data();
    std::string text;
    if (!ReadList("/proc/self/mountinfo", text) || text.empty())
        return false;
    size_t best = 0;
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "<id> <parent> <dev> <root> <mount point> <options> [<tags>...] - <type> <source> <options>"
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, mountOptions, field;
        if (!(fields >> id >> parent >> dev >> root >> point >> mountOptions))
            continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source, superOptions;
        if (field != "-" || !(fields >> type >> source >> superOptions))
            continue;
        std::string unescaped;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += char(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        const bool above = unescaped == "/" || full == unescaped ||
                           (full.rfind(unescaped, 0) == 0 && full[unescaped.size()] == '/');
        if (above && unescaped.size() >= best) {
            best = unescaped.size();
            found = true;
            typeName = type;
            options = mountOptions + "," + superOptions;
        }
    }
    return found;
}

// Where the writer of a lock, with what its ids tell, stands (StateOfWriter).
// hostKnown: it recorded its host; thisHost: that host is this process's;
// earlierBoot: its machine id is this machine's, and its boot an earlier one.
WriterState Judge(long long pid, unsigned long long start, std::string_view lock, bool hostKnown, bool thisHost,
                  bool earlierBoot)
{
    const auto mayNotReach = [] { return LocksMayNotReach(SuiteStateFolder()); };
    if (!lock.empty()) {
        switch (ProbeWriterLock(lock)) {
        case LockState::Held:
            return hostKnown && !thisHost ? WriterState::Elsewhere : WriterState::Alive;
        case LockState::Free:
            // A process of this very host that still runs is not taken for gone.
            if (thisHost)
                return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
            // A lock that may not reach the writer's machine is free there all along.
            return mayNotReach() ? WriterState::Elsewhere : WriterState::Gone;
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

}  // namespace

bool LocksMayNotReach(long long type, std::string_view typeName, std::string_view options)
{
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
    // Names of network, cluster and FUSE file systems, whatever their type number.
    constexpr std::string_view kShared[] = {"nfs",  "nfs4", "cifs",      "smb3",   "smbfs", "9p",    "ceph",
                                            "afs",  "kafs", "coda",      "ncpfs",  "glusterfs", "lustre",
                                            "gpfs", "ocfs2", "gfs2",     "virtiofs", "orangefs", "beegfs"};
    if (typeName.starts_with("fuse"))
        return true;
    for (const std::string_view shared : kShared)
        if (typeName == shared)
            return true;
    // A mount whose locks stay on this machine.
    while (!options.empty()) {
        const size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
        if (option == "nolock" || option == "local_lock=posix" || option == "local_lock=all" || option == "nobrl")
            return true;
    }
    return std::find(std::begin(kLocal), std::end(kLocal), type & 0xFFFFFFFFll) == std::end(kLocal);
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

WriterState StateOfWriter(long long pid, unsigned long long start, const HostId& host, std::string_view lock)
{
    const HostId self = ThisHost();
    const bool thisHost = host.Known() && host == self;
    const bool earlierBoot =
        self.Known() && host.Known() && !host.machine.empty() && host.machine == self.machine && host.boot != self.boot;
    return Judge(pid, start, lock, host.Known(), thisHost, earlierBoot);
}

WriterState StateOfNamedWriter(long long pid, std::string_view tag, std::string_view lock)
{
    // A tag tells no boot: another host's writer is never taken for one of an earlier boot.
    return Judge(pid, 0, lock, !tag.empty(), !tag.empty() && tag == HostTag(ThisHost()), false);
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
        if (!TakeNumber(digits, numbers[i]) || !digits.empty())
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

bool IsTemporaryName(std::string_view name, long long pid, const HostId& host)
{
    // A preview layer and its two display caches.
    constexpr std::string_view kPreview = "#preview";
    constexpr size_t kExtension = 4;
    if (name.starts_with(kPreview) && name.size() > kPreview.size() + kExtension) {
        const std::string_view extension = name.substr(name.size() - kExtension);
        std::string_view digits = name.substr(kPreview.size(), name.size() - kPreview.size() - kExtension);
        unsigned long long n = 0;
        return (extension == ".rdp" || extension == ".tmp" || extension == ".tmf") && TakeNumber(digits, n) &&
               digits.empty();
    }
    long long named = 0;
    std::string_view tag;
    return IsWriterName(name, ".part", named, nullptr, &tag) && named == pid &&
           (tag.empty() || tag == HostTag(host.Known() ? host : ThisHost()));
}

std::vector<TemporaryEntry> ParseTemporaries(std::string_view text)
{
    std::vector<TemporaryEntry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        unsigned long long pid = 0, start = 0;
        if (!TakeNumber(line, pid) || line.empty() || line[0] != ' ')
            continue;
        line.remove_prefix(1);
        if (!TakeNumber(line, start) || line.size() < 2 || line[0] != ' ')
            continue;
        line.remove_prefix(1);
        HostId host;
        if (line[0] != '/' && line[0] != 'w') {
            // The writer's host.
            const size_t space = line.find(' ');
            if (space == std::string_view::npos || !ParseHost(line.substr(0, space), host))
                continue;
            line.remove_prefix(space + 1);
        }
        std::string_view lock;
        if (!line.empty() && line[0] == 'w') {
            // The writer's lock.
            const size_t space = line.find(' ');
            if (space == std::string_view::npos || !IsLockName(line.substr(1, space - 1)))
                continue;
            lock = line.substr(1, space - 1);
            line.remove_prefix(space + 1);
        }
        if (line.empty() || line[0] != '/' || pid == 0 || pid > INT_MAX || line.find('\0') != std::string_view::npos)
            continue;
        entries.push_back(TemporaryEntry{(long long)pid, start, std::string(line), std::move(host), std::string(lock)});
    }
    return entries;
}

std::string FormatTemporaries(const std::vector<TemporaryEntry>& entries)
{
    std::string text;
    for (const TemporaryEntry& e : entries)
        text += std::to_string(e.pid) + " " + std::to_string(e.start) + " " +
                (e.host.Known() ? FormatHost(e.host) + " " : std::string()) +
                (IsLockName(e.lock) ? "w" + e.lock + " " : std::string()) + e.path + "\n";
    return text;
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

std::string TemporariesListPath()
{
    const std::string folder = SuiteStateFolder();
    return folder.empty() ? std::string() : folder + "/temporaries";
}

void RecordTemporary(const std::string& path)
{
    const std::string full = Absolute(path);
    if (full.empty() || full.find('\n') != std::string::npos || full.find('\0') != std::string::npos)
        return;
    TemporaryEntry e;
    e.pid = ::getpid();
    e.start = ProcessStartTime(e.pid);
    e.path = full;
    e.host = ThisHost();
    EditList(
        [&](std::vector<TemporaryEntry>& entries) {
            entries.push_back(e);
            return true;
        },
        &e.lock);
}

void ForgetTemporary(const std::string& path)
{
    const std::string full = Absolute(path);
    if (full.empty())
        return;
    const long long self = ::getpid();
    const HostId host = ThisHost();
    EditList([&](std::vector<TemporaryEntry>& entries) {
        const size_t before = entries.size();
        std::erase_if(entries, [&](const TemporaryEntry& e) {
            return e.pid == self && e.path == full && (e.host == host || !e.host.Known());
        });
        return entries.size() != before;
    });
}

int RemoveOrphanedTemporaries()
{
    int removed = 0;
    EditList([&](std::vector<TemporaryEntry>& entries) {
        // Old files a set of renames kept aside go back before temporaries go; the
        // temporaries of a set left for a later start stay with it.
        std::vector<std::string> pending;
        SettleRenameSets(SuiteStateFolder(), &pending);
        const std::set<std::string> keep(pending.begin(), pending.end());
        std::vector<WriterState> state(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            state[i] = StateOfWriter(entries[i].pid, entries[i].start, entries[i].host, entries[i].lock);
        std::vector<TemporaryEntry> kept;
        for (size_t i = 0; i < entries.size(); ++i) {
            const TemporaryEntry& e = entries[i];
            if (state[i] != WriterState::Gone || keep.count(e.path) != 0) {
                kept.push_back(e);
                continue;
            }
            bool claimed = false;
            for (size_t k = 0; k < entries.size(); ++k)
                claimed = claimed || (state[k] != WriterState::Gone && entries[k].path == e.path);
            const std::string_view name = std::string_view(e.path).substr(e.path.rfind('/') + 1);
            struct stat st {};
            if (::lstat(e.path.c_str(), &st) != 0) {
                // Not there: gone for good only where its folder can be looked into.
                if (errno != ENOENT || !FolderReachable(e.path))
                    kept.push_back(e);
                continue;
            }
            if (!claimed && IsTemporaryName(name, e.pid, e.host) && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                ::unlink(e.path.c_str()) == 0)
                ++removed;
        }
        const bool changed = kept.size() != entries.size();
        entries = std::move(kept);
        RemoveFreeLocks(SuiteStateFolder(), entries);
        return changed;
    });
    return removed;
}

namespace {

// The locks that entries or a journal in folder name; locks (when given) receives
// the names of the lock files in folder.
std::set<std::string> NamedLocks(const std::string& folder, const std::vector<TemporaryEntry>& entries,
                                 std::vector<std::string>* locks)
{
    std::set<std::string> named;
    for (const TemporaryEntry& e : entries)
        named.insert(e.lock);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return named;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.starts_with("renames.")) {
            if (name.ends_with(".new"))
                name.remove_suffix(4);
            named.insert(std::string(TakeLockTag(name)));
        } else if (locks != nullptr && name.starts_with(kLockPrefix) && IsLockName(name.substr(kLockPrefix.size()))) {
            locks->emplace_back(name.substr(kLockPrefix.size()));
        }
    }
    ::closedir(dir);
    return named;
}

void RemoveFreeLocks(const std::string& folder, const std::vector<TemporaryEntry>& entries)
{
    if (folder.empty())
        return;
    std::vector<std::string> locks;
    const std::set<std::string> named = NamedLocks(folder, entries, &locks);
    for (const std::string& lock : locks)
        if (named.count(lock) == 0 && ProbeWriterLock(lock) == LockState::Free)
            ::unlink((folder + "/" + std::string(kLockPrefix) + lock).c_str());
}

void RemoveOwnLocks()
{
    WriterLocks& locks = Locks();
    // Another thread may still be at its lock: the file stays then, for a start.
    const std::unique_lock guard(locks.mutex, std::try_to_lock);
    if (!guard.owns_lock() || locks.owner != ::getpid())
        return;  // a child of a fork that made none of its own
    for (const auto& [folder, lock] : locks.byFolder) {
        // Under the list's lock, as a writer makes its lock; waited for a moment only.
        Fd listLock(::open((folder + "/temporaries.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        bool locked = false;
        for (int attempt = 0; listLock.fd >= 0 && attempt < 50 && !locked; ++attempt) {
            locked = ::flock(listLock.fd, LOCK_EX | LOCK_NB) == 0;
            if (!locked)
                ::usleep(10000);
        }
        std::string text;
        if (!locked || !ReadList(folder + "/temporaries", text))
            continue;
        // An entry or a journal of this process still names it: a start judges them by it.
        if (NamedLocks(folder, ParseTemporaries(text), nullptr).count(lock.second) == 0)
            ::unlink((folder + "/" + std::string(kLockPrefix) + lock.second).c_str());
    }
}

}  // namespace

bool RecordedWritersGone(const std::string& path, bool& recorded)
{
    recorded = false;
    const std::string list = TemporariesListPath();
    const std::string full = Absolute(path);
    std::string text;
    if (list.empty() || full.empty() || !ReadList(list, text))
        return false;
    bool gone = true;
    for (const TemporaryEntry& e : ParseTemporaries(text)) {
        if (e.path != full)
            continue;
        recorded = true;
        gone = gone && StateOfWriter(e.pid, e.start, e.host, e.lock) == WriterState::Gone;
    }
    return recorded && gone;
}

}  // namespace plat
