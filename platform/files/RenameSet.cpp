#include "platform/files/RenameSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <set>

#include "platform/errors/Exception.h"
#include "platform/files/Fd.h"
#include "platform/files/FileSteps.h"
#include "platform/files/TempRegistry.h"

namespace plat {

namespace {

constexpr std::string_view kMagic = "tolvek renames 1";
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

FileId IdOf(const struct stat& st)
{
    return FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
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
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        hex[size_t(i)] = "0123456789abcdef"[h & 15];
    return hex;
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

bool WriteWhole(const std::string& path, const std::string& text)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0)
        return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return ::fsync(fd.fd) == 0;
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
        struct stat st {};
        if (!Stat(e.target, st) || IdOf(st) != e.id)
            return false;
    }
    return true;
}

// Drops the old files of a set whose new files are all in place.
void Finish(const std::vector<RenameEntry>& entries)
{
    for (const RenameEntry& e : entries) {
        struct stat st {};
        if (Stat(e.aside, st) && IdOf(st) != e.id)
            ::unlink(e.aside.c_str());
    }
}

// Puts every old target back and removes the new files that took a name; with
// removeTemps the new files not renamed go too. True when nothing was left undone.
bool Undo(const std::vector<RenameEntry>& entries, bool removeTemps)
{
    bool whole = true;
    for (const RenameEntry& e : entries) {
        struct stat target {}, aside {};
        const bool hasTarget = Stat(e.target, target);
        const bool isNew = hasTarget && IdOf(target) == e.id;
        if (Stat(e.aside, aside) && IdOf(aside) != e.id) {
            if (hasTarget && IdOf(target) == IdOf(aside))
                whole = ::unlink(e.aside.c_str()) == 0 && whole;  // a second link of the old file
            else if (!hasTarget || isNew)
                whole = ::rename(e.aside.c_str(), e.target.c_str()) == 0 && whole;
            // Else another file took the name since: the old one stays where it was kept.
        } else if (isNew) {
            whole = ::unlink(e.target.c_str()) == 0 && whole;  // there was no old file
        }
        struct stat temp {};
        if (removeTemps && Stat(e.temp, temp) && IdOf(temp) == e.id)
            ::unlink(e.temp.c_str());
    }
    return whole;
}

// Whether path is a name this process (pid) gives its temporaries (suffix) beside target.
bool OwnName(const std::string& path, const std::string& target, std::string_view suffix, long long pid)
{
    long long named = 0;
    return FolderOf(path) == FolderOf(target) && IsWriterName(NameOf(path), suffix, named) && named == pid;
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

std::string FormatRenameJournal(long long pid, unsigned long long start, const std::vector<RenameEntry>& entries)
{
    std::string text;
    const auto field = [&](std::string_view value) {
        text += value;
        text += '\0';
    };
    field(kMagic);
    field(std::to_string(pid));
    field(std::to_string(start));
    field(std::to_string(entries.size()));
    for (const RenameEntry& e : entries) {
        field(e.temp);
        field(e.target);
        field(e.aside);
        field(std::to_string(e.id.device));
        field(std::to_string(e.id.inode));
    }
    field(Checksum(text));
    return text;
}

bool ParseRenameJournal(std::string_view text, long long& pid, unsigned long long& start,
                        std::vector<RenameEntry>& entries)
{
    entries.clear();
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        if (end == std::string_view::npos)
            return false;  // cut short
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    unsigned long long n = 0, count = 0;
    if (fields.size() < 5 || fields[0] != kMagic || !Number(fields[1], n) || n == 0 || n > INT_MAX ||
        !Number(fields[2], start) || !Number(fields[3], count) || count == 0 || count > kMaxEntries ||
        fields.size() != 5 + 5 * count)
        return false;
    if (Checksum(text.substr(0, text.size() - fields.back().size() - 1)) != fields.back())
        return false;
    pid = (long long)n;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view* f = &fields[4 + 5 * i];
        RenameEntry e{std::string(f[0]), std::string(f[1]), std::string(f[2]), {}};
        unsigned long long device = 0, inode = 0;
        if (!Number(f[3], device) || !Number(f[4], inode) || e.target.size() < 2 || e.target[0] != '/' ||
            NameOf(e.target).empty() || !OwnName(e.temp, e.target, ".part", pid) ||
            !OwnName(e.aside, e.target, ".old", pid))
            return false;
        e.id = FileId{device, inode};
        for (const RenameEntry& other : entries)
            if (other.target == e.target)
                return false;
        entries.push_back(std::move(e));
    }
    return true;
}

void RenameTogether(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync, int* failed)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937 rng{std::random_device{}()};
    const long long pid = ::getpid();
    bool absolute = true;
    for (RenameEntry& e : entries) {
        e.temp = Absolute(e.temp);
        e.target = Absolute(e.target);
        absolute = absolute && !e.temp.empty() && !e.target.empty();
        const std::string folder = FolderOf(e.target);
        e.aside = (folder == "/" ? "" : folder) + "/." + std::string(NameOf(e.target).substr(0, 100)) + "." +
                  std::to_string(pid) + "." + std::to_string(counter++) + "." + std::to_string(rng() & 0xffffff) +
                  ".old";
    }
    // The journal, whole before it takes its name; without a state folder the set is
    // still undone on a failure, but not after a kill.
    std::string journal;
    const std::string state = SuiteStateFolder(true);
    if (absolute && !state.empty()) {
        journal = state + "/" + std::string(kPrefix) + std::to_string(pid) + "." + std::to_string(counter++);
        const std::string fresh = journal + ".new";
        if (WriteWhole(fresh, FormatRenameJournal(pid, ProcessStartTime(pid), entries)) &&
            ::rename(fresh.c_str(), journal.c_str()) == 0) {
            SyncFolder(state);
        } else {
            ::unlink(fresh.c_str());
            journal.clear();
        }
    }

    int error = 0;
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
    if (error == 0) {
        FileStep("commit-renamed");
        if (sync)
            SyncFolders(entries);
        Finish(entries);
    } else {
        const bool whole = Undo(entries, false);
        if (sync)
            SyncFolders(entries);
        // What could not be put back is left to the next start.
        if (!whole)
            journal.clear();
    }
    if (!journal.empty())
        ::unlink(journal.c_str());
    if (failed != nullptr)
        *failed = error != 0 ? int(at) : -1;
    if (error != 0)
        FileException::ThrowOsError(error, names.at(at));
}

void SettleRenameSets(const std::string& folder)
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
        // "renames.<pid>.<n>", or with ".new" while it is written.
        std::string_view rest = std::string_view(name).substr(kPrefix.size());
        const bool fresh = rest.ends_with(".new");
        if (fresh)
            rest.remove_suffix(4);
        const size_t dot = rest.find('.');
        unsigned long long pid = 0, n = 0;
        if (dot == std::string_view::npos || !Number(rest.substr(0, dot), pid) || !Number(rest.substr(dot + 1), n) ||
            pid == 0 || pid > INT_MAX)
            continue;
        const std::string path = folder + "/" + name;
        std::string text;
        long long writer = 0;
        unsigned long long start = 0;
        std::vector<RenameEntry> entries;
        const bool read = !fresh && Whole(path, text) && ParseRenameJournal(text, writer, start, entries) &&
                          writer == (long long)pid;
        if (WriterAlive((long long)pid, read ? start : 0))
            continue;
        if (read) {
            const bool whole = AllInPlace(entries) ? (Finish(entries), true) : Undo(entries, true);
            SyncFolders(entries);
            if (!whole)
                continue;  // tried again at the next start
        }
        // Settled, or no journal that can be acted on: nothing was renamed under a
        // journal that was never whole.
        ::unlink(path.c_str());
    }
}

}  // namespace plat
