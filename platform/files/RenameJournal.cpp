#include "platform/files/RenameJournal.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

#include "platform/files/JournalHash.h"
#include "platform/files/SmallFiles.h"
#include "platform/files/WriterIdentity.h"
#include "platform/files/WriterLock.h"

namespace plat {

namespace {

// Journals written before hosts were recorded, with the writer's host, with its lock
// and the new files' file system ids and birth times, with the new files' pins and
// the targets' folders, and with what the new files are (size, time, ends).
constexpr std::string_view kMagic = "tolvek renames 1";
constexpr std::string_view kMagicHost = "tolvek renames 2";
constexpr std::string_view kMagicLock = "tolvek renames 3";
constexpr std::string_view kMagicPin = "tolvek renames 4";
constexpr std::string_view kMagicSeal = "tolvek renames 5";
constexpr size_t kMaxEntries = 4096;

std::string_view NameOf(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

// Whether path is a name process pid of the host tagged tag (empty: a journal without
// a host) gives its temporaries (suffix) beside target; a name without a tag is one
// made before hosts were recorded.
bool OwnName(const std::string& path, const std::string& target, std::string_view suffix, long long pid,
             std::string_view tag)
{
    long long named = 0;
    std::string_view nameTag;
    return smallfiles::FolderOf(path) == smallfiles::FolderOf(target) &&
           IsWriterName(NameOf(path), suffix, named, nullptr, &nameTag) && named == pid &&
           (nameTag.empty() || nameTag == tag);
}

}  // namespace

std::string JournalChecksum(std::string_view text)
{
    return HexDigits(TextHash(text), 16);
}

std::string FormatRenameJournal(long long pid, unsigned long long start, const HostId& host,
                                const std::vector<RenameEntry>& entries, std::string_view lock)
{
    std::string text;
    const auto field = [&](std::string_view value) {
        text += value;
        text += '\0';
    };
    const bool seals = std::all_of(entries.begin(), entries.end(), [](const RenameEntry& e) { return e.sealed; });
    field(seals ? kMagicSeal : kMagicPin);
    field(std::to_string(pid));
    field(std::to_string(start));
    field(host.Known() ? FormatHost(host) : std::string());
    field(lock);
    field(std::to_string(entries.size()));
    for (const RenameEntry& e : entries) {
        field(e.temp);
        field(e.target);
        field(e.aside);
        field(e.pin);
        field(std::to_string(e.id.device));
        field(std::to_string(e.id.inode));
        field(HexDigits(e.fsid, 16));
        field(std::to_string(e.birth));
        field(e.hadOld ? "1" : "0");
        field(std::to_string(e.folder.device));
        field(std::to_string(e.folder.inode));
        field(HexDigits(e.folderFsid, 16));
        field(std::to_string(e.folderBirth));
        if (seals) {
            field(std::to_string(e.size));
            field(std::to_string(e.mtime));
            field(HexDigits(e.ends, 16));
        }
    }
    field(JournalChecksum(text));
    return text;
}

namespace {

// A journal's fields, read one after another: each read takes the next field and
// answers false where there is none left or it is not of its kind.
class JournalCursor {
public:
    explicit JournalCursor(std::vector<std::string_view> fields) : m_fields(std::move(fields)) {}

    bool Text(std::string& value) { return Next() && (value = std::string(m_field), true); }
    bool Number(unsigned long long& value) { return Next() && smallfiles::Number(m_field, value); }
    bool Number(std::uint64_t& value)
    {
        unsigned long long n = 0;
        return Number(n) && (value = n, true);
    }
    bool Hex(std::uint64_t& value) { return Next() && smallfiles::Hex16(m_field, value); }
    bool Flag(bool& value)
    {
        if (!Next() || (m_field != "0" && m_field != "1"))
            return false;
        value = m_field == "1";
        return true;
    }
    bool Id(FileId& id)
    {
        unsigned long long device = 0, inode = 0;
        if (!Number(device) || !Number(inode))
            return false;
        id = FileId{device, inode};
        return true;
    }
    // The writer's host; empty where emptyIsNone (not known).
    bool Host(HostId& host, bool emptyIsNone)
    {
        return Next() && ((emptyIsNone && m_field.empty()) || ParseHost(m_field, host));
    }
    // The writer's lock; empty: none.
    bool Lock(std::string& lock)
    {
        return Next() && (m_field.empty() || IsLockName(m_field)) && (lock = std::string(m_field), true);
    }
    // The process id, and the count of entries.
    bool Pid(long long& pid)
    {
        unsigned long long n = 0;
        if (!Number(n) || n == 0 || n > INT_MAX)
            return false;
        pid = (long long)n;
        return true;
    }
    bool Count(size_t& count)
    {
        unsigned long long n = 0;
        if (!Number(n) || n == 0 || n > kMaxEntries)
            return false;
        count = size_t(n);
        return true;
    }
    // How many fields are left.
    size_t FieldsLeft() const { return m_fields.size() - m_at; }

private:
    bool Next()
    {
        if (m_at == m_fields.size())
            return false;
        m_field = m_fields[m_at++];
        return true;
    }

    std::vector<std::string_view> m_fields;
    size_t m_at = 0;
    std::string_view m_field;
};

// What a journal says, as its form's reader reads it.
struct Journal {
    long long pid = 0;
    unsigned long long start = 0;
    HostId host;
    std::string lock;
    std::vector<RenameEntry> entries;
};

// The entries of the first two forms: temporary, target, kept name, device, inode.
bool ReadFirstEntries(JournalCursor& c, Journal& j, size_t count)
{
    j.entries.resize(count);
    for (RenameEntry& e : j.entries)
        if (!c.Text(e.temp) || !c.Text(e.target) || !c.Text(e.aside) || !c.Id(e.id))
            return false;
    return true;
}

// "tolvek renames 1": pid, start, count; each entry: temporary, target, kept name,
// device, inode.
bool ReadFirstForm(JournalCursor& c, Journal& j)
{
    size_t count = 0;
    if (!c.Pid(j.pid) || !c.Number(j.start) || !c.Count(count))
        return false;
    return ReadFirstEntries(c, j, count);
}

// "tolvek renames 2": as the first, with the writer's host after start.
bool ReadHostForm(JournalCursor& c, Journal& j)
{
    size_t count = 0;
    if (!c.Pid(j.pid) || !c.Number(j.start) || !c.Host(j.host, false) || !c.Count(count))
        return false;
    return ReadFirstEntries(c, j, count);
}

// The head of the third and later forms: pid, start, host (empty: not known), lock
// (empty: none), and the count of entries, which it makes.
bool ReadLockedHead(JournalCursor& c, Journal& j)
{
    size_t count = 0;
    if (!c.Pid(j.pid) || !c.Number(j.start) || !c.Host(j.host, true) || !c.Lock(j.lock) || !c.Count(count))
        return false;
    j.entries.resize(count);
    return true;
}

// "tolvek renames 3": the locked head; each entry: temporary, target, kept name,
// device, inode, file system id, birth.
bool ReadLockForm(JournalCursor& c, Journal& j)
{
    if (!ReadLockedHead(c, j))
        return false;
    for (RenameEntry& e : j.entries)
        if (!c.Text(e.temp) || !c.Text(e.target) || !c.Text(e.aside) || !c.Id(e.id) || !c.Hex(e.fsid) ||
            !c.Number(e.birth))
            return false;
    // Written only with a lock or marks.
    return !j.lock.empty() || std::any_of(j.entries.begin(), j.entries.end(),
                                          [](const RenameEntry& e) { return e.fsid != 0 || e.birth != 0; });
}

// The fields of an entry with a pin, in the fourth and fifth forms: temporary, target,
// kept name, pin, device, inode, file system id, birth, whether the target had an old
// file, and the target's folder: device, inode, file system id, birth.
bool ReadPinnedEntry(JournalCursor& c, RenameEntry& e)
{
    return c.Text(e.temp) && c.Text(e.target) && c.Text(e.aside) && c.Text(e.pin) && !e.pin.empty() && c.Id(e.id) &&
           c.Hex(e.fsid) && c.Number(e.birth) && c.Flag(e.hadOld) && c.Id(e.folder) && c.Hex(e.folderFsid) &&
           c.Number(e.folderBirth);
}

// "tolvek renames 4": the head of the third; each entry pinned.
bool ReadPinForm(JournalCursor& c, Journal& j)
{
    if (!ReadLockedHead(c, j))
        return false;
    for (RenameEntry& e : j.entries)
        if (!ReadPinnedEntry(c, e))
            return false;
    return true;
}

// "tolvek renames 5": the fourth, each entry followed by what its new file was: size,
// modification time, check of its ends.
bool ReadSealForm(JournalCursor& c, Journal& j)
{
    if (!ReadLockedHead(c, j))
        return false;
    for (RenameEntry& e : j.entries) {
        if (!ReadPinnedEntry(c, e) || !c.Number(e.size) || !c.Number(e.mtime) || !c.Hex(e.ends))
            return false;
        e.sealed = true;
    }
    return true;
}

// Whether every entry names the writer's own files beside an absolute target, each
// target once.
bool OwnEntries(const Journal& j)
{
    const std::string tag = HostTag(j.host);
    std::set<std::string> targets;
    for (const RenameEntry& e : j.entries)
        if (e.target.size() < 2 || e.target[0] != '/' || NameOf(e.target).empty() ||
            !OwnName(e.temp, e.target, ".part", j.pid, tag) || !OwnName(e.aside, e.target, ".old", j.pid, tag) ||
            (!e.pin.empty() && !OwnName(e.pin, e.target, ".new", j.pid, tag)) || !targets.insert(e.target).second)
            return false;
    return true;
}

}  // namespace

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
    // The last field checks the text before it.
    if (fields.size() < 2 || JournalChecksum(text.substr(0, text.size() - fields.back().size() - 1)) != fields.back())
        return false;
    const std::string_view magic = fields.front();
    JournalCursor cursor(std::vector<std::string_view>(fields.begin() + 1, fields.end()));
    Journal j;
    const bool read = magic == kMagic       ? ReadFirstForm(cursor, j)
                      : magic == kMagicHost ? ReadHostForm(cursor, j)
                      : magic == kMagicLock ? ReadLockForm(cursor, j)
                      : magic == kMagicPin  ? ReadPinForm(cursor, j)
                      : magic == kMagicSeal ? ReadSealForm(cursor, j)
                                            : false;
    if (!read || cursor.FieldsLeft() != 1 || !OwnEntries(j))
        return false;
    pid = j.pid;
    start = j.start;
    host = std::move(j.host);
    entries = std::move(j.entries);
    if (lock != nullptr)
        *lock = std::move(j.lock);
    return true;
}

}  // namespace plat
