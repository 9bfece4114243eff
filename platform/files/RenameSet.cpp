#include "platform/files/RenameSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>

#include "platform/errors/Exception.h"
#include "platform/files/Fd.h"
#include "platform/files/FileSteps.h"
#include "platform/files/TempRegistry.h"

namespace plat {

namespace {

// Journals written before hosts were recorded, with the writer's host, and with its
// lock and the new files' file system ids and birth times.
constexpr std::string_view kMagic = "tolvek renames 1";
constexpr std::string_view kMagicHost = "tolvek renames 2";
constexpr std::string_view kMagicLock = "tolvek renames 3";
constexpr std::string_view kPrefix = "renames.";
constexpr size_t kMaxEntries = 4096;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string_view NameOf(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

bool Stat(const std::string& path, struct stat& st)
{
    return ::lstat(path.c_str(), &st) == 0;
}

// The id of the file system folder is on, as it stays after a remount (on ext4 and
// XFS it comes from the file system's UUID); 0 where it gives none.
std::uint64_t FileSystemId(const std::string& folder)
{
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return 0;
    int halves[2] = {};
    static_assert(sizeof halves == sizeof fs.f_fsid);
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    return std::uint64_t(std::uint32_t(halves[0])) << 32 | std::uint32_t(halves[1]);
}

// What a name holds now: its file's device and inode, its file system's id and its
// birth time (0 where not given).
struct Seen {
    FileId id;
    std::uint64_t fsid = 0;
    std::uint64_t birth = 0;
};

bool Look(const std::string& path, Seen& seen)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME, &sx) != 0)
        return false;
    seen.id = FileId{std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
    seen.birth = (sx.stx_mask & STATX_BTIME) != 0
                     ? std::uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec
                     : 0;
    seen.fsid = FileSystemId(FolderOf(path));
    return true;
}

// Whether the file seen is the new file of e: the same inode on the same file system
// (by its id where both give one, else by device), born at the same time where both
// tell. An inode number alone comes back for the next file made in the folder.
bool IsNewFile(const Seen& seen, const RenameEntry& e)
{
    if ((e.id.device == 0 && e.id.inode == 0) || seen.id.inode != e.id.inode)
        return false;
    const bool sameSystem = e.fsid != 0 && seen.fsid != 0 ? seen.fsid == e.fsid : seen.id.device == e.id.device;
    return sameSystem && (e.birth == 0 || seen.birth == 0 || seen.birth == e.birth);
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return {};
    return std::string(cwd) + "/" + path;
}

// A check of text, as 16 hexadecimal digits.
std::string Checksum(std::string_view text)
{
    return HexDigits(TextHash(text), 16);
}

// A decimal number that is all of text.
bool Number(std::string_view text, unsigned long long& value)
{
    value = 0;
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    return true;
}

// 16 lower-case hexadecimal digits that are all of text.
bool Hex(std::string_view text, std::uint64_t& value)
{
    value = 0;
    if (text.size() != 16)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
        value = value << 4 | std::uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return true;
}

bool Whole(const std::string& path, std::string& text)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0)
        return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() > (std::size_t(1) << 24))
            return false;
        if (n == 0)
            return true;
        text.append(buf, size_t(n));
    }
}

// Writes text as the file path and flushes it; 0 or an errno value.
int WriteWhole(const std::string& path, const std::string& text)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0)
        return errno;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += size_t(n);
    }
    return ::fsync(fd.fd) == 0 ? 0 : errno;
}

void SyncFolder(const std::string& folder)
{
    // A folder that cannot be synced (some file systems) still holds its names.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

void SyncFolders(const std::vector<RenameEntry>& entries)
{
    std::set<std::string> folders;
    for (const RenameEntry& e : entries)
        folders.insert(FolderOf(e.target));
    for (const std::string& folder : folders)
        SyncFolder(folder);
}

// Whether every new file has taken its target's name.
bool AllInPlace(const std::vector<RenameEntry>& entries)
{
    for (const RenameEntry& e : entries) {
        Seen seen;
        if (!Look(e.target, seen) || !IsNewFile(seen, e))
            return false;
    }
    return true;
}

// Whether every step of the set can be judged: each target's folder is there and
// holds one of the step's files. A writer leaves one of them at every step, so a
// step of which none is found is on a file system not mounted (a folder where a disk
// or a bind mount is missing), and waits for a later start.
bool Reachable(const std::vector<RenameEntry>& entries)
{
    for (const RenameEntry& e : entries) {
        struct stat folder {}, st {};
        if (::stat(FolderOf(e.target).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            return false;
        if (!Stat(e.target, st) && !Stat(e.aside, st) && !Stat(e.temp, st))
            return false;
    }
    return true;
}

// Whether the old file of e is kept aside, not at its name.
bool KeptAside(const RenameEntry& e)
{
    Seen aside, target;
    if (!Look(e.aside, aside) || IsNewFile(aside, e))
        return false;
    return !Look(e.target, target) || target.id != aside.id;
}

// Drops the old files of a set whose new files are all in place.
void Finish(const std::vector<RenameEntry>& entries)
{
    for (const RenameEntry& e : entries) {
        Seen seen;
        if (Look(e.aside, seen) && !IsNewFile(seen, e))
            ::unlink(e.aside.c_str());
    }
}

// Puts every old target back and removes the new files that took a name; with
// removeTemps the new files not renamed go too. True when nothing was left undone:
// an old file whose name another file took since stays where it was kept, and the
// set is not done.
bool Undo(const std::vector<RenameEntry>& entries, bool removeTemps)
{
    bool whole = true;
    for (const RenameEntry& e : entries) {
        Seen target, aside;
        const bool hasTarget = Look(e.target, target);
        const bool isNew = hasTarget && IsNewFile(target, e);
        if (Look(e.aside, aside) && !IsNewFile(aside, e)) {
            if (hasTarget && target.id == aside.id)
                whole = ::unlink(e.aside.c_str()) == 0 && whole;  // a second link of the old file
            else if (!hasTarget || isNew)
                whole = ::rename(e.aside.c_str(), e.target.c_str()) == 0 && whole;
            else
                whole = false;  // another file took the name since: the old one waits
        } else if (isNew) {
            whole = ::unlink(e.target.c_str()) == 0 && whole;  // there was no old file
        }
        Seen temp;
        if (removeTemps && Look(e.temp, temp) && IsNewFile(temp, e))
            ::unlink(e.temp.c_str());
    }
    return whole;
}

// Whether path is a name process pid of the host tagged tag (empty: a journal without
// a host) gives its temporaries (suffix) beside target; a name without a tag is one
// made before hosts were recorded.
bool OwnName(const std::string& path, const std::string& target, std::string_view suffix, long long pid,
             std::string_view tag)
{
    long long named = 0;
    std::string_view nameTag;
    return FolderOf(path) == FolderOf(target) && IsWriterName(NameOf(path), suffix, named, nullptr, &nameTag) &&
           named == pid && (nameTag.empty() || nameTag == tag);
}

// Keeps the old target until the set is done: a second link, or, where the file
// system has none, the target itself moved.
int SetAside(const RenameEntry& e)
{
    struct stat st {};
    if (!Stat(e.target, st))
        return errno == ENOENT ? 0 : errno;  // nothing to keep
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (::link(e.target.c_str(), e.aside.c_str()) == 0)
        return 0;
    const int error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS)
        return error;
    return ::rename(e.target.c_str(), e.aside.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string FormatRenameJournal(long long pid, unsigned long long start, const HostId& host,
                                const std::vector<RenameEntry>& entries, std::string_view lock)
{
    std::string text;
    const auto field = [&](std::string_view value) {
        text += value;
        text += '\0';
    };
    const bool marks = !lock.empty() || std::any_of(entries.begin(), entries.end(), [](const RenameEntry& e) {
        return e.fsid != 0 || e.birth != 0;
    });
    field(marks ? kMagicLock : host.Known() ? kMagicHost : kMagic);
    field(std::to_string(pid));
    field(std::to_string(start));
    if (marks)
        field(host.Known() ? FormatHost(host) : std::string());
    else if (host.Known())
        field(FormatHost(host));
    if (marks)
        field(lock);
    field(std::to_string(entries.size()));
    for (const RenameEntry& e : entries) {
        field(e.temp);
        field(e.target);
        field(e.aside);
        field(std::to_string(e.id.device));
        field(std::to_string(e.id.inode));
        if (marks) {
            field(HexDigits(e.fsid, 16));
            field(std::to_string(e.birth));
        }
    }
    field(Checksum(text));
    return text;
}

bool ParseRenameJournal(std::string_view text, long long& pid, unsigned long long& start, HostId& host,
                        std::vector<RenameEntry>& entries, std::string* lock)
{
    entries.clear();
    host = {};
    if (lock != nullptr)
        lock->clear();
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        if (end == std::string_view::npos)
            return false;  // cut short
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The head: magic, pid, start, the writer's host (from the second form on; empty
    // in the third where not known), its lock (the third) and the count. An entry:
    // temporary, target, kept name, device, inode, and in the third the file system id
    // and the birth time.
    const bool marks = !fields.empty() && fields[0] == kMagicLock;
    const size_t head = marks ? 6 : !fields.empty() && fields[0] == kMagicHost ? 5 : 4;
    const size_t each = marks ? 7 : 5;
    unsigned long long n = 0, count = 0;
    if (fields.size() < head + 1 || (fields[0] != kMagic && fields[0] != kMagicHost && !marks) ||
        !Number(fields[1], n) || n == 0 || n > INT_MAX || !Number(fields[2], start) ||
        (head == 5 && !ParseHost(fields[3], host)) ||
        (marks && !fields[3].empty() && !ParseHost(fields[3], host)) ||
        (marks && !fields[4].empty() && !IsLockName(fields[4])) || !Number(fields[head - 1], count) || count == 0 ||
        count > kMaxEntries || fields.size() != head + 1 + each * count)
        return false;
    if (Checksum(text.substr(0, text.size() - fields.back().size() - 1)) != fields.back())
        return false;
    pid = (long long)n;
    const std::string tag = HostTag(host);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view* f = &fields[head + each * i];
        RenameEntry e{std::string(f[0]), std::string(f[1]), std::string(f[2]), {}};
        unsigned long long device = 0, inode = 0;
        unsigned long long birth = 0;
        if (marks && (!Hex(f[5], e.fsid) || !Number(f[6], birth)))
            return false;
        e.birth = birth;
        if (!Number(f[3], device) || !Number(f[4], inode) || e.target.size() < 2 || e.target[0] != '/' ||
            NameOf(e.target).empty() || !OwnName(e.temp, e.target, ".part", pid, tag) ||
            !OwnName(e.aside, e.target, ".old", pid, tag))
            return false;
        e.id = FileId{device, inode};
        for (const RenameEntry& other : entries)
            if (other.target == e.target)
                return false;
        entries.push_back(std::move(e));
    }
    // The third form is written only with a lock or marks.
    if (marks && fields[4].empty() &&
        std::all_of(entries.begin(), entries.end(), [](const RenameEntry& e) { return e.fsid == 0 && e.birth == 0; }))
        return false;
    if (lock != nullptr && marks)
        *lock = std::string(fields[4]);
    return true;
}

void RenameTogether(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync, int* failed)
{
    static std::atomic<unsigned> counter{0};
    const long long pid = ::getpid();
    const HostId host = ThisHost();
    int error = 0;
    errno = 0;
    for (RenameEntry& e : entries) {
        e.temp = Absolute(e.temp);
        e.target = Absolute(e.target);
        if (error == 0 && (e.temp.empty() || e.target.empty()))
            error = errno != 0 ? errno : ENOENT;
        const std::string folder = FolderOf(e.target);
        e.aside = (folder == "/" ? "" : folder) + "/." + std::string(NameOf(e.target).substr(0, 100)) + "." +
                  WriterNameTail(".old");
        Seen seen;
        if (!e.temp.empty() && Look(e.temp, seen) && seen.id == e.id) {
            e.fsid = seen.fsid;
            e.birth = seen.birth;
        }
    }
    if (error != 0) {
        if (failed != nullptr)
            *failed = 0;
        FileException::ThrowOsError(error, names.at(0));  // no working folder to resolve a name in
    }
    // The journal, whole before it takes its name. Without it a kill between the
    // renames would leave the set mixed for good: nothing is renamed then.
    std::string state;
    error = MakeSuiteStateFolder(state);
    std::string where = state, journal;
    const unsigned long long start = ProcessStartTime(pid);
    // The lock a start must be able to take before it acts on the set.
    const std::string lock = error == 0 ? WriterLock() : std::string();
    if (error == 0) {
        const std::string tag = HostTag(host);
        journal = state + "/" + std::string(kPrefix) + std::to_string(pid) + "." + std::to_string(counter++) +
                  (tag.empty() ? "" : "." + tag) + (lock.empty() ? "" : ".w" + lock);
        where = journal + ".new";
        error = WriteWhole(where, FormatRenameJournal(pid, start, host, entries, lock));
        if (error == 0 && ::rename(where.c_str(), journal.c_str()) != 0)
            error = errno;
        if (error != 0)
            ::unlink(where.c_str());
        else
            SyncFolder(state);
    }
    if (error != 0) {
        if (failed != nullptr)
            *failed = 0;
        FileException::ThrowOsError(error, names.at(0),
                        where.empty() ? "there is no state folder (XDG_STATE_HOME or HOME) for the journal of its "
                                        "replacement"
                                      : "the journal of its replacement cannot be written to \"" + where +
                                            "\": " + std::strerror(error));
    }

    size_t at = 0;
    for (size_t i = 0; i < entries.size() && error == 0; ++i) {
        FileStep("commit-aside", int(i));
        if ((error = SetAside(entries[i])) != 0)
            at = i;
    }
    if (error == 0 && sync)
        SyncFolders(entries);
    for (size_t i = 0; i < entries.size() && error == 0; ++i) {
        FileStep("commit-rename", int(i));
        if (::rename(entries[i].temp.c_str(), entries[i].target.c_str()) != 0) {
            error = errno;
            at = i;
        }
    }
    std::string reason;
    if (error == 0) {
        FileStep("commit-renamed");
        if (sync)
            SyncFolders(entries);
        Finish(entries);
    } else {
        bool whole = Undo(entries, false);
        if (sync)
            SyncFolders(entries);
        // What could not be put back is left to the next start, and the user is told
        // where it is. The journal keeps only that: the temporaries go with their
        // owners now, and a later file given a freed inode number must not pass for
        // one of the set's.
        if (!whole) {
            std::vector<RenameEntry> left;
            for (const RenameEntry& e : entries) {
                Seen target;
                if (KeptAside(e)) {
                    left.push_back(RenameEntry{e.temp, e.target, e.aside, {}});
                } else if (Look(e.target, target) && IsNewFile(target, e)) {
                    left.push_back(e);
                }
            }
            const std::string fresh = journal + ".new";
            if (left.empty()) {
                whole = true;
            } else if (WriteWhole(fresh, FormatRenameJournal(pid, start, host, left, lock)) == 0 &&
                       ::rename(fresh.c_str(), journal.c_str()) == 0) {
                SyncFolder(state);
            } else {
                ::unlink(fresh.c_str());
            }
            if (!whole)
                journal.clear();
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!KeptAside(entries[i]))
                continue;
            reason += reason.empty() ? std::string(std::strerror(error)) : std::string();
            reason += i == at ? "; its old file is kept as \"" + entries[i].aside + "\""
                              : "; the old file of \"" + names.at(i) + "\" is kept as \"" + entries[i].aside + "\"";
        }
    }
    if (!journal.empty())
        ::unlink(journal.c_str());
    if (failed != nullptr)
        *failed = error != 0 ? int(at) : -1;
    if (error != 0 && !reason.empty())
        FileException::ThrowOsError(error, names.at(at), reason);
    if (error != 0)
        FileException::ThrowOsError(error, names.at(at));
}

void SettleRenameSets(const std::string& folder, std::vector<std::string>* pending)
{
    if (folder.empty())
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(kPrefix))
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        // "renames.<pid>.<n>.<tag>" (without the tag where it was written before hosts
        // were recorded), or with ".new" while it is written.
        std::string_view rest = std::string_view(name).substr(kPrefix.size());
        const bool fresh = rest.ends_with(".new");
        if (fresh)
            rest.remove_suffix(4);
        const std::string_view named = TakeLockTag(rest);
        const std::string_view tag = TakeHostTag(rest);
        const size_t dot = rest.find('.');
        unsigned long long pid = 0, n = 0;
        if (dot == std::string_view::npos || !Number(rest.substr(0, dot), pid) || !Number(rest.substr(dot + 1), n) ||
            pid == 0 || pid > INT_MAX)
            continue;
        const std::string path = folder + "/" + name;
        std::string text;
        long long writer = 0;
        unsigned long long start = 0;
        HostId host;
        std::string lock;
        std::vector<RenameEntry> entries;
        const bool read = !fresh && Whole(path, text) &&
                          ParseRenameJournal(text, writer, start, host, entries, &lock) && writer == (long long)pid;
        // A journal that cannot be read (or is still written) is of the writer its name
        // says, judged by the same rule.
        const WriterState state =
            read ? StateOfWriter(writer, start, host, lock) : StateOfNamedWriter((long long)pid, tag, named);
        bool settled = state == WriterState::Gone;
        if (settled && read) {
            // Nothing found is not settled: a set whose files cannot be reached waits.
            if (!Reachable(entries)) {
                settled = false;
            } else {
                settled = AllInPlace(entries) ? (Finish(entries), true) : Undo(entries, true);
                SyncFolders(entries);
            }
        }
        if (settled) {
            // Settled, or no journal that can be acted on: nothing was renamed under a
            // journal that was never whole.
            ::unlink(path.c_str());
        } else if (pending != nullptr) {
            for (const RenameEntry& e : entries)
                pending->push_back(e.temp);
        }
    }
}

}  // namespace plat
