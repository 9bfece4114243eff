#include "platform/files/TempRegistry.h"

#include "platform/files/Fd.h"
#include "platform/files/RenameSet.h"
#include "platform/files/SmallFiles.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/WriterIdentity.h"
#include "platform/files/WriterLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <vector>

namespace plat {

namespace {

// The list's text (empty where there is none yet); false when it cannot be read.
bool ReadList(const std::string& list, std::string& text)
{
    return smallfiles::ReadWhole(list, text, true);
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
    Fd lock(::open((folder + "/" + std::string(kListLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0600));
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
    smallfiles::ReplaceWhole(list, list + ".new", FormatTemporaries(entries), false, "temporaries-list-write");
}

// Whether the folder of path is there to be looked into: a file missing from a
// folder that is not (a file system not mounted) may come back.
bool FolderReachable(const std::string& path)
{
    struct stat st {};
    return ::stat(smallfiles::FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes the lock files in folder whose writers are gone and that neither an entry
// nor a journal names any more. Call it holding the list's lock: a writer makes its
// lock under it, so none is taken here between its making and its locking.
void RemoveFreeLocks(const std::string& folder, const std::vector<TemporaryEntry>& entries);

}  // namespace

bool IsTemporaryName(std::string_view name, long long pid, const HostId& host)
{
    // A preview layer and its two display caches.
    constexpr std::string_view kPreview = "#preview";
    constexpr size_t kExtension = 4;
    if (name.starts_with(kPreview) && name.size() > kPreview.size() + kExtension) {
        const std::string_view extension = name.substr(name.size() - kExtension);
        std::string_view digits = name.substr(kPreview.size(), name.size() - kPreview.size() - kExtension);
        unsigned long long n = 0;
        return (extension == ".rdp" || extension == ".tmp" || extension == ".tmf") &&
               smallfiles::TakeNumber(digits, n) && digits.empty();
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
        if (!smallfiles::TakeNumber(line, pid) || line.empty() || line[0] != ' ')
            continue;
        line.remove_prefix(1);
        if (!smallfiles::TakeNumber(line, start) || line.size() < 2 || line[0] != ' ')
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
std::string TemporariesListPath()
{
    const std::string folder = SuiteStateFolder();
    return folder.empty() ? std::string() : folder + "/temporaries";
}

void RecordTemporary(const std::string& path)
{
    const std::string full = smallfiles::Absolute(path);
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
    const std::string full = smallfiles::Absolute(path);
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

void SettleSetsNaming(const std::vector<std::string>& targets, const std::vector<std::string>& temps)
{
    std::vector<std::string> full;
    for (const std::string& target : targets)
        full.push_back(smallfiles::Absolute(target));
    // Read without the list's lock first: most saves meet no journal that names them.
    const std::string folder = SuiteStateFolder();
    if (!RenameSetsName(folder, full))
        return;
    EditList([&](std::vector<TemporaryEntry>&) {
        SettleRenameSets(folder, nullptr, &full);
        return false;
    });
    KeepApartFromSets(folder, full, temps);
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
            // Written (".new"), or taken by a start that settles it (".taken").
            for (const std::string_view mark : {".new", ".taken"})
                if (name.ends_with(mark))
                    name.remove_suffix(mark.size());
            named.insert(std::string(TakeLockTag(name)));
        } else if (locks != nullptr && name.starts_with(kWriterLockPrefix) &&
                   IsLockName(name.substr(kWriterLockPrefix.size()))) {
            locks->emplace_back(name.substr(kWriterLockPrefix.size()));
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
            ::unlink((folder + "/" + std::string(kWriterLockPrefix) + lock).c_str());
}
// Whether an entry or a journal of this process still names its lock in folder: a
// start judges them by it. Under the list's lock, as a writer makes its lock; waited
// for a moment only (named, where it cannot be told).
bool StillNamed(const std::string& folder, const std::string& lock)
{
    Fd listLock(::open((folder + "/" + std::string(kListLockName)).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    bool locked = false;
    for (int attempt = 0; listLock.fd >= 0 && attempt < 50 && !locked; ++attempt) {
        locked = ::flock(listLock.fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked)
            ::usleep(10000);
    }
    std::string text;
    if (!locked || !ReadList(folder + "/temporaries", text))
        return true;
    return NamedLocks(folder, ParseTemporaries(text), nullptr).count(lock) != 0;
}

// Wherever this unit is linked, a writer's lock files are judged by the list at its end.
[[maybe_unused]] const bool g_lockNamedSet = (SetWriterLockNamed(StillNamed), true);

}  // namespace

bool RecordedWritersGone(const std::string& path, bool& recorded)
{
    recorded = false;
    const std::string list = TemporariesListPath();
    const std::string full = smallfiles::Absolute(path);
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
