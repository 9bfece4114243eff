#include "platform/files/TempRegistry.h"

#include "platform/files/Fd.h"
#include "platform/files/FileSteps.h"
#include "platform/files/RenameSet.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

// Makes folder and its parents, private where it makes them.
bool MakeFolders(const std::string& folder)
{
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A decimal number of 1 to 19 digits at the start of text, taken off it.
bool TakeNumber(std::string_view& text, unsigned long long& value)
{
    size_t n = 0;
    value = 0;
    while (n < text.size() && n < 20 && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + unsigned(text[n] - '0');
        ++n;
    }
    if (n == 0 || n > 19)
        return false;
    text.remove_prefix(n);
    return true;
}

// Runs edit over the list under an exclusive lock; edit answers whether it changed
// it. The new list is written to a file of its own and renamed over the old one.
template <class Edit>
void EditList(Edit&& edit)
{
    const std::string folder = SuiteStateFolder(true);
    if (folder.empty())
        return;
    const std::string list = folder + "/temporaries";
    Fd lock(::open((list + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0)
        return;
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return;
    }
    std::string text;
    {
        Fd in(::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (in.fd < 0 && errno != ENOENT)
            return;
        char buf[4096];
        for (off_t at = 0; in.fd >= 0;) {
            const ssize_t n = ::pread(in.fd, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;
            if (n == 0)
                break;
            text.append(buf, size_t(n));
            at += n;
        }
    }
    std::vector<TemporaryEntry> entries = ParseTemporaries(text);
    if (!edit(entries))
        return;
    const std::string out = FormatTemporaries(entries);
    const std::string fresh = list + ".new";
    {
        Fd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.fd < 0)
            return;
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fd.fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::unlink(fresh.c_str());
                return;
            }
            done += size_t(n);
        }
    }
    FileStep("temporaries-list-write");
    if (::rename(fresh.c_str(), list.c_str()) != 0)
        ::unlink(fresh.c_str());
}

// The absolute form of path, for a list that any working folder reads.
std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr)
        return {};
    return std::string(cwd.data()) + "/" + path;
}

}  // namespace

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

bool IsWriterName(std::string_view name, std::string_view suffix, long long& pid, std::string_view* head)
{
    if (!name.ends_with(suffix))
        return false;
    name.remove_suffix(suffix.size());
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
    return true;
}

bool IsTemporaryName(std::string_view name, long long pid)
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
    return IsWriterName(name, ".part", named) && named == pid;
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
        if (!TakeNumber(line, start) || line.size() < 2 || line[0] != ' ' || line[1] != '/')
            continue;
        line.remove_prefix(1);
        if (pid == 0 || pid > INT_MAX || line.find('\0') != std::string_view::npos)
            continue;
        entries.push_back(TemporaryEntry{(long long)pid, start, std::string(line)});
    }
    return entries;
}

std::string FormatTemporaries(const std::vector<TemporaryEntry>& entries)
{
    std::string text;
    for (const TemporaryEntry& e : entries)
        text += std::to_string(e.pid) + " " + std::to_string(e.start) + " " + e.path + "\n";
    return text;
}

std::string SuiteStateFolder(bool make)
{
    const std::string state = StateFolder();
    if (state.empty())
        return {};
    const std::string folder = state + "/Tolvek";
    return !make || MakeFolders(folder) ? folder : std::string();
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
    EditList([&](std::vector<TemporaryEntry>& entries) {
        entries.push_back(e);
        return true;
    });
}

void ForgetTemporary(const std::string& path)
{
    const std::string full = Absolute(path);
    if (full.empty())
        return;
    const long long self = ::getpid();
    EditList([&](std::vector<TemporaryEntry>& entries) {
        const size_t before = entries.size();
        std::erase_if(entries, [&](const TemporaryEntry& e) { return e.pid == self && e.path == full; });
        return entries.size() != before;
    });
}

int RemoveOrphanedTemporaries()
{
    int removed = 0;
    EditList([&](std::vector<TemporaryEntry>& entries) {
        // Old files a set of renames kept aside go back before temporaries go.
        SettleRenameSets(SuiteStateFolder());
        std::vector<bool> alive(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            alive[i] = WriterAlive(entries[i].pid, entries[i].start);
        std::vector<TemporaryEntry> kept;
        for (size_t i = 0; i < entries.size(); ++i) {
            const TemporaryEntry& e = entries[i];
            if (alive[i]) {
                kept.push_back(e);
                continue;
            }
            bool claimed = false;
            for (size_t k = 0; k < entries.size(); ++k)
                claimed = claimed || (alive[k] && entries[k].path == e.path);
            const std::string_view name = std::string_view(e.path).substr(e.path.rfind('/') + 1);
            struct stat st {};
            if (!claimed && IsTemporaryName(name, e.pid) && ::lstat(e.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_uid == ::getuid() && ::unlink(e.path.c_str()) == 0)
                ++removed;
        }
        const bool changed = kept.size() != entries.size();
        entries = std::move(kept);
        return changed;
    });
    return removed;
}

}  // namespace plat
