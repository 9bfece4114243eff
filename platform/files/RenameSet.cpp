#include "platform/files/RenameSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>

#include "platform/errors/Exception.h"
#include "platform/files/Fd.h"
#include "platform/files/FileSteps.h"
#include "platform/files/HostId.h"
#include "platform/files/JournalHash.h"
#include "platform/files/RenameJournal.h"
#include "platform/files/SmallFiles.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/WriterIdentity.h"
#include "platform/files/WriterLock.h"

namespace plat {

namespace {

constexpr std::string_view kPrefix = "renames.";
// The mark in a journal's name of a set that failed: it goes back, never forward.
constexpr std::string_view kFailed = ".failed";
// The mark a start adds to a journal's name, and to its set's temporaries, as it takes
// them to settle them (SettleRenameSets): from then on the writer changes nothing.
constexpr std::string_view kTaken = ".taken";
// How many bytes at each end of a new file its check covers.
constexpr std::size_t kEnds = 4096;
constexpr size_t kMaxJournal = size_t(1) << 24;

std::string_view NameOf(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

// The name a start moves a set's temporary to before it judges the targets, out of
// the reach of a writer taken for gone: a late rename of that writer finds nothing to
// act on. It is still the set's temporary to every later start.
std::string TakenName(const std::string& temp)
{
    return temp + std::string(kTaken);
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

// What a name holds now: its file's device and inode, its file system's id, its birth
// and change times (ns; 0 where not given), and its type.
struct Seen {
    FileId id;
    std::uint64_t fsid = 0;
    std::uint64_t birth = 0;
    std::uint64_t changed = 0;
    bool regular = false;
    bool folder = false;
};

// follow: a symbolic link at path is followed (a folder's path).
bool Look(const std::string& path, Seen& seen, bool follow = false)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_CTIME, &sx) != 0)
        return false;
    seen.id = FileId{std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
    seen.birth = (sx.stx_mask & STATX_BTIME) != 0
                     ? std::uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec
                     : 0;
    seen.changed = (sx.stx_mask & STATX_CTIME) != 0
                       ? std::uint64_t(sx.stx_ctime.tv_sec) * 1000000000u + sx.stx_ctime.tv_nsec
                       : 0;
    seen.regular = S_ISREG(sx.stx_mode);
    seen.folder = S_ISDIR(sx.stx_mode);
    seen.fsid = FileSystemId(follow ? path : smallfiles::FolderOf(path));
    return true;
}

// Whether two files are on one file system: by its id where both give one, else by
// device (which changes when a disk comes back on another device).
bool SameSystem(std::uint64_t fsid, std::uint64_t device, std::uint64_t otherFsid, std::uint64_t otherDevice)
{
    return fsid != 0 && otherFsid != 0 ? fsid == otherFsid : device == otherDevice;
}

// What the regular file at path is: its size, modification time (ns) and a check of
// its first and last kEnds bytes (EndsHash; byteWise, when given, receives the
// byte-wise TextHash that journals written before EndsHash hold); id (when given) must
// be its device and inode. False where it cannot be read (or is no regular file).
bool Fingerprint(const std::string& path, std::uint64_t& size, std::uint64_t& mtime, std::uint64_t& ends,
                 const FileId* id = nullptr, std::uint64_t* byteWise = nullptr)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        (id != nullptr && (std::uint64_t(st.st_dev) != id->device || std::uint64_t(st.st_ino) != id->inode)))
        return false;
    size = std::uint64_t(st.st_size);
    mtime = std::uint64_t(st.st_mtim.tv_sec) * 1000000000u + std::uint64_t(st.st_mtim.tv_nsec);
    const std::size_t head = std::size_t(std::min<std::uint64_t>(size, kEnds));
    const std::size_t tail = std::size_t(std::min<std::uint64_t>(size - head, kEnds));
    std::string bytes(head + tail, '\0');
    const auto readAt = [&](char* into, std::size_t n, off_t at) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t r = ::pread(fd.fd, into + done, n - done, at + off_t(done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            done += std::size_t(r);
        }
        return true;
    };
    if (!readAt(bytes.data(), head, 0) || !readAt(bytes.data() + head, tail, off_t(size - tail)))
        return false;
    ends = EndsHash(bytes);
    if (byteWise != nullptr)
        *byteWise = TextHash(bytes);
    return true;
}

// Who asks whether a file is a set's new file: its writer, right after its renames
// (the new file's inode number comes back only once it is freed), or a later start,
// which knows when the journal was written (ns; 0: not known).
struct Asker {
    bool writer = false;
    std::uint64_t written = 0;
};

// The steps of a file system's modification times where they are whole seconds (ns):
// two seconds where they are even, as FAT keeps them.
std::uint64_t TimeStep(std::uint64_t mtime)
{
    return mtime % 2000000000u == 0 ? 2000000000u : 1000000000u;
}

// What the file seen at path is to e: whether it is its new file. Where its pin
// stands, the pin's inode decides: no later file can get it. Else the same inode on the
// same file system, born at the same time; an inode number alone comes back for the
// next file made in the folder, so without a birth time it proves nothing to a later
// start, except, for a journal written before pins and birth times, a birth before the
// journal's. Else (no hard links, no birth times, inode numbers new at each mount) the
// file as the journal says the new file was: its size, modification time and ends, in
// one of which a later save differs: where a save of the suite would have the new
// file's very time (a file system keeping whole seconds), it moves its own on first
// (KeepApartFromSets).
bool IsNewFile(const std::string& path, const Seen& seen, const RenameEntry& e, const Asker& asker)
{
    Seen pin;
    if (!e.pin.empty() && Look(e.pin, pin) && pin.regular)
        return pin.id == seen.id;
    if ((e.id.device != 0 || e.id.inode != 0) && seen.id.inode == e.id.inode &&
        SameSystem(seen.fsid, seen.id.device, e.fsid, e.id.device)) {
        if (e.birth != 0 && seen.birth == e.birth)
            return true;
        if (e.birth == 0 && (asker.writer || (e.pin.empty() && asker.written != 0 && seen.birth != 0 &&
                                              seen.birth <= asker.written)))
            return true;
    }
    // The journal's check of the ends is either hash: it does not say which wrote it.
    std::uint64_t size = 0, mtime = 0, ends = 0, byteWise = 0;
    return e.sealed && seen.regular && Fingerprint(path, size, mtime, ends, nullptr, &byteWise) && size == e.size &&
           mtime == e.mtime && (ends == e.ends || byteWise == e.ends);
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
        folders.insert(smallfiles::FolderOf(e.target));
    for (const std::string& folder : folders)
        SyncFolder(folder);
}

// Whether each target's folder is there and is the folder the set was written in, or
// one made in its place since: one that holds any of the set's own names beside the
// target (a temporary, a kept old file, a pin: their names carry the writer, the set
// and a random tag) is the set's, whatever its device or inode number now says (a disk
// plugged in again, a FUSE or network file system mounted again); else the folder's
// identity (journals with pins) tells, or, for earlier journals, holding the target.
// A folder missing, or another folder that stood before the journal was written
// (written, ns; an empty mount point where a disk or a bind mount is missing), waits
// for a later start; one made or changed since (the folder removed and made again)
// holds none of the set's files, and nothing of the set is left there.
bool Reachable(const std::vector<RenameEntry>& entries, std::uint64_t written)
{
    for (const RenameEntry& e : entries) {
        Seen folder, any;
        if (!Look(smallfiles::FolderOf(e.target), folder, true) || !folder.folder)
            return false;
        if (Look(e.aside, any) || Look(e.temp, any) || Look(TakenName(e.temp), any) ||
            (!e.pin.empty() && Look(e.pin, any)))
            continue;
        const bool same = e.folder.inode != 0
                              ? folder.id.inode == e.folder.inode &&
                                    SameSystem(folder.fsid, folder.id.device, e.folderFsid, e.folder.device) &&
                                    (e.folderBirth == 0 || folder.birth == 0 || folder.birth == e.folderBirth)
                              : Look(e.target, any);
        const bool since = written != 0 && std::max(folder.birth, folder.changed) > written;
        if (!same && !since)
            return false;
    }
    return true;
}

// Whether the old file of e is kept aside, not at its name.
bool KeptAside(const RenameEntry& e)
{
    Seen aside, target;
    if (!Look(e.aside, aside) || !aside.regular)
        return false;
    return !Look(e.target, target) || target.id != aside.id;
}

// Removes path; whether it is gone.
bool Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// What is left of an entry once it is settled as far as it can be: nothing, an old
// file that waits for its name (another file took it since), or a file that could not
// be moved or removed (a read-only folder).
enum class Left { Nothing, OldFileWaits, Failed };

// Settles e forward (its new file stays, the old one goes) or back (the old file goes
// back where the new file took its name; a new file without an old one goes). Only the
// set's own names are acted on, and a target only where it is proven the set's new
// file. The pin goes once it proves nothing more.
Left SettleEntry(const RenameEntry& e, bool forward, const Asker& asker)
{
    Seen target, aside, pin;
    const bool hasTarget = Look(e.target, target);
    bool isNew = hasTarget && IsNewFile(e.target, target, e, asker);
    Left left = Left::Nothing;
    // Whether a step was done; one that was not leaves the entry for a later start.
    const auto done = [&](bool ok) {
        if (!ok)
            left = Left::Failed;
        return ok;
    };
    if (Look(e.aside, aside) && aside.regular) {
        if (hasTarget && target.id == aside.id) {
            done(Remove(e.aside));  // a second link of the old file
        } else if (!hasTarget || (isNew && !forward)) {
            if (done(::rename(e.aside.c_str(), e.target.c_str()) == 0))
                isNew = false;  // the old file is back
        } else if (isNew) {
            done(Remove(e.aside));
        } else {
            left = Left::OldFileWaits;  // another file took the name since
        }
    } else if (isNew && !forward && !e.hadOld) {
        isNew = !done(Remove(e.target));  // there was no old file
    }
    if ((!isNew || left == Left::Nothing) && !e.pin.empty() && Look(e.pin, pin) && pin.regular)
        done(Remove(e.pin));
    return left;
}

// Settles every entry one way; the worst that is left.
Left SettleEntries(const std::vector<RenameEntry>& entries, bool forward, const Asker& asker)
{
    Left worst = Left::Nothing;
    for (const RenameEntry& e : entries)
        worst = std::max(worst, SettleEntry(e, forward, asker));
    return worst;
}

// The set's temporary of e, taken or not, where there is one: its path.
bool Temporary(const RenameEntry& e, std::string& path)
{
    Seen temp;
    for (std::string candidate : {TakenName(e.temp), e.temp})
        if (Look(candidate, temp) && temp.regular) {
            path = std::move(candidate);
            return true;
        }
    return false;
}

// Settles a set a writer left: back where it failed or while any of its temporaries
// is there (a rename was still to come), else forward. The temporaries are taken
// first, out of the writer's reach, and go last, unless a file could not be put back
// or removed: a later start then goes the same way (a set that went back and left
// something is marked failed by the caller). What is left; back receives the way it
// went.
Left Settle(const std::vector<RenameEntry>& entries, const Asker& asker, bool failed, bool& back)
{
    for (const RenameEntry& e : entries)
        ::rename(e.temp.c_str(), TakenName(e.temp).c_str());
    std::string temp;
    back = failed || std::any_of(entries.begin(), entries.end(), [&](const RenameEntry& e) { return Temporary(e, temp); });
    Left left = SettleEntries(entries, !back, asker);
    FileStep("settle-temporaries");
    for (const RenameEntry& e : entries)
        if (left != Left::Failed && Temporary(e, temp) && !(Remove(e.temp) && Remove(TakenName(e.temp))))
            left = Left::Failed;
    SyncFolders(entries);
    return left;
}

// A journal's name: "renames.<pid>.<n>", ".failed" for a set that failed, ".<tag>"
// (HostTag) and ".w<lock>" where the writer had a host and a lock to name (none in
// names written before hosts or locks were recorded).
std::string JournalName(long long pid, unsigned long long n, bool failed, std::string_view tag, std::string_view lock)
{
    std::string name = std::string(kPrefix) + std::to_string(pid) + "." + std::to_string(n);
    if (failed)
        name += kFailed;
    // Appended, not prefixed: g++ 12 takes "." + string for an overlapping copy (-Wrestrict).
    if (!tag.empty())
        name.append(".").append(tag);
    if (!lock.empty())
        name.append(".w").append(lock);
    return name;
}

// Whether a link failed for want of hard links on the file system.
bool NoLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// Pins the new file of e with a second link until the set ends; where the file system
// has no hard links, nothing (its birth time alone proves it then). 0 or an errno value.
int Pin(const RenameEntry& e)
{
    if (::link(e.temp.c_str(), e.pin.c_str()) == 0)
        return 0;
    return NoLinks(errno) ? 0 : errno;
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
    if (!NoLinks(errno))
        return errno;
    return ::rename(e.target.c_str(), e.aside.c_str()) == 0 ? 0 : errno;
}

// The writer's side of a set (RenameTogether), a step at a time. A start that takes
// the writer for gone takes its journal first (TakeJournal), so before each step the
// writer looks for its journal, and looks again once the step is taken: a step taken
// after such a start began is undone where it can be, and nothing follows.
class SetWriter final {
public:
    SetWriter(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync, int* failed)
        : m_entries(entries), m_names(names), m_sync(sync), m_failed(failed)
    {
    }

    void Run()
    {
        Describe();
        TemporariesThere();
        WriteJournal();
        PinEach();
        if (Going())
            SetAsideEach();
        if (Going() && m_sync)
            SyncFolders(m_entries);
        if (Going())
            RenameEach();
        if (Going())
            CleanUp();
        else if (m_error != 0 && !m_settled)
            GoBack();
        Finish();
    }

private:
    bool Going() const { return m_error == 0 && !m_settled; }

    // Each entry's names and what its new file and its target's folder are.
    void Describe()
    {
        int error = 0;
        errno = 0;
        for (RenameEntry& e : m_entries) {
            e.temp = smallfiles::Absolute(e.temp);
            e.target = smallfiles::Absolute(e.target);
            if (error == 0 && (e.temp.empty() || e.target.empty()))
                error = errno != 0 ? errno : ENOENT;
            const std::string folder = smallfiles::FolderOf(e.target);
            const std::string stem =
                (folder == "/" ? "" : folder) + "/." + std::string(NameOf(e.target).substr(0, 100)) + ".";
            e.aside = stem + WriterNameTail(".old");
            e.pin = stem + WriterNameTail(".new");
            Seen seen, there;
            if (!e.temp.empty() && Look(e.temp, seen) && seen.id == e.id) {
                e.fsid = seen.fsid;
                e.birth = seen.birth;
                // Complete and flushed: its size, time and ends stay as they are now.
                e.sealed = Fingerprint(e.temp, e.size, e.mtime, e.ends, &e.id);
            }
            e.hadOld = !e.target.empty() && Look(e.target, there);
            if (!e.target.empty() && Look(folder, there, true)) {
                e.folder = there.id;
                e.folderFsid = there.fsid;
                e.folderBirth = there.birth;
            }
        }
        if (error != 0)
            Throw(error, 0);  // no working folder to resolve a name in
    }

    // A temporary that is gone was removed by a start that took this writer for gone
    // (held up while it wrote): nothing is changed, and that is what the error says.
    void TemporariesThere()
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            struct stat st {};
            if (::lstat(m_entries[i].temp.c_str(), &st) != 0 && errno == ENOENT)
                Throw(ECANCELED, i,
                      "settled by another start, which took this writer for gone (its temporary \"" +
                          m_entries[i].temp + "\" was removed); nothing was changed" + Told());
        }
    }

    // The journal, whole before it takes its name. Without it a kill between the
    // renames would leave the set mixed for good: nothing is renamed then.
    void WriteJournal()
    {
        std::string state;
        int error = MakeSuiteStateFolder(state);
        std::string where = state;
        const unsigned long long start = ProcessStartTime(m_pid);
        // The lock a start must be able to take before it acts on the set. One that no
        // thread keeps fresh would let a start take this writer for gone: nothing is
        // renamed then.
        UnkeptLock unkept;
        const std::string lock = error == 0 ? WriterLock(&unkept) : std::string();
        if (unkept.error != 0)
            Throw(unkept.error, 0, unkept.Reason());
        const std::string tag = HostTag(m_host);
        const unsigned n = s_counter++;
        if (error == 0) {
            m_journal = state + "/" + JournalName(m_pid, n, false, tag, lock);
            m_marked = state + "/" + JournalName(m_pid, n, true, tag, lock);
            m_state = state;
            where = m_journal + ".new";
            error = smallfiles::ReplaceWhole(m_journal, where,
                                             FormatRenameJournal(m_pid, start, m_host, m_entries, lock), true);
            if (error == 0)
                SyncFolder(state);
        }
        if (error != 0)
            Throw(error, 0,
                  where.empty() ? "there is no state folder (XDG_STATE_HOME or HOME) for the journal of its "
                                  "replacement"
                                : "the journal of its replacement cannot be written to \"" + where +
                                      "\": " + std::strerror(error));
    }

    // Whether the journal is still this writer's: a start that took the writer for
    // gone has taken it.
    bool Own() const
    {
        struct stat st {};
        return ::lstat(m_journal.c_str(), &st) == 0 || errno != ENOENT;
    }

    // Before step i: whether it may be taken (else a start settled the set).
    bool MayTake(std::string_view step, size_t i)
    {
        if (!Own())
            return Settled(i);
        CheckedStep(step, int(i));
        return true;
    }

    // After step i: whether a start took the journal meanwhile (the step is then undone
    // where it can be).
    bool StartTook(size_t i)
    {
        CheckedStep("step-taken", int(i));
        if (Own())
            return false;
        Settled(i);
        return true;
    }

    bool Settled(size_t i)
    {
        m_settled = true;
        m_at = i;
        return false;
    }

    // Each new file pinned, so that no later file can pass for it while the journal
    // names it.
    void PinEach()
    {
        for (size_t i = 0; i < m_entries.size() && MayTake("commit-pin", i); ++i) {
            const int error = Pin(m_entries[i]);
            if (StartTook(i)) {
                if (error == 0)
                    Remove(m_entries[i].pin);
                return;
            }
            if (error != 0)
                return Failed(error, i);
        }
    }

    // Each old target kept under its second name.
    void SetAsideEach()
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            FileStep("commit-aside", int(i));
            if (!MayTake("commit-aside", i))
                return;
            const int error = SetAside(m_entries[i]);
            if (StartTook(i)) {
                if (error == 0)
                    PutAsideBack(m_entries[i]);
                return;
            }
            if (error != 0)
                return Failed(error, i);
        }
    }

    // An old file moved aside goes back to its name where the name is still empty; a
    // second link of it goes.
    static void PutAsideBack(const RenameEntry& e)
    {
        Seen aside, target;
        if (!Look(e.aside, aside) || !aside.regular)
            return;
        if (!Look(e.target, target))
            ::rename(e.aside.c_str(), e.target.c_str());
        else if (target.id == aside.id)
            Remove(e.aside);
    }

    // Each temporary renamed over its target. A start that takes the temporaries before
    // it judges the targets leaves a late rename nothing to act on.
    void RenameEach()
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            FileStep("commit-rename", int(i));
            if (!MayTake("commit-rename", i))
                return;
            const RenameEntry& e = m_entries[i];
            const bool renamed = ::rename(e.temp.c_str(), e.target.c_str()) == 0;
            const int error = renamed ? 0 : errno;
            if (StartTook(i)) {
                // A temporary still to be renamed turns that start back: the old file
                // goes back, as that start puts it back. After the last one it finishes.
                if (renamed && i + 1 < m_entries.size())
                    PutOldFileBack(e);
                return;
            }
            if (!renamed)
                return Failed(error, i);
        }
    }

    // The old file of e back over the new one renamed over it, where it is still kept.
    static void PutOldFileBack(const RenameEntry& e)
    {
        Seen target, aside;
        if (Look(e.target, target) && target.id == e.id && Look(e.aside, aside) && aside.regular &&
            aside.id != target.id)
            ::rename(e.aside.c_str(), e.target.c_str());
    }

    // Every rename done: the kept old files and the pins go, then the journal.
    void CleanUp()
    {
        FileStep("commit-renamed");
        if (m_sync)
            SyncFolders(m_entries);
        if (!MayTake("commit-renamed", 0))
            return;
        // What cannot be removed (a file in a folder turned read-only) is left to a later
        // start, which the journal tells where to look.
        const bool whole = SettleEntries(m_entries, true, Asker{true}) == Left::Nothing;
        CheckedStep("step-taken", 0);
        // A start that took the journal meanwhile went forward too (no temporary was
        // left): what it left is told.
        if (whole ? ::unlink(m_journal.c_str()) != 0 && errno == ENOENT : !Own())
            Settled(0);
    }

    // A failed step: marked failed before anything goes back, so that a later start
    // puts the old files back, even once the temporaries are gone, and never removes
    // one. A start that took the journal meanwhile keeps its work.
    void GoBack()
    {
        if (::rename(m_journal.c_str(), m_marked.c_str()) == 0) {
            m_journal = m_marked;
            SyncFolder(m_state);
        } else if (!Own()) {
            Settled(m_at);
            return;
        }
        // The temporaries that were not renamed stay for their owners to remove.
        const bool whole = SettleEntries(m_entries, false, Asker{true}) == Left::Nothing;
        if (m_sync)
            SyncFolders(m_entries);
        FileStep("commit-undone");
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (!KeptAside(m_entries[i]))
                continue;
            m_reason += m_reason.empty() ? std::string(std::strerror(m_error)) : std::string();
            m_reason += i == m_at ? "; its old file is kept as \"" + m_entries[i].aside + "\""
                                  : "; the old file of \"" + m_names.at(i) + "\" is kept as \"" +
                                        m_entries[i].aside + "\"";
        }
        // What could not be put back (an old file whose name another file took) stays
        // named by the journal for a later start; its pins, or what it says of the new
        // files, prove them, so a later save is never taken for one.
        if (whole)
            ::unlink(m_journal.c_str());
    }

    void Failed(int error, size_t i)
    {
        m_error = error;
        m_at = i;
    }

    // The end: done, or the error of the step that failed, or what a start that took
    // this writer for gone left. A set that start finished is this save done.
    void Finish()
    {
        if (m_settled) {
            if (AllNew()) {
                if (m_failed != nullptr)
                    *m_failed = -1;
                return;
            }
            Throw(ECANCELED, m_at,
                  "settled by another start, which took this writer for gone (its journal \"" + m_journal +
                      "\" was removed); nothing more was changed" + Told());
        }
        struct stat st {};
        if (m_error == ENOENT && ::lstat(m_entries[m_at].temp.c_str(), &st) != 0 && errno == ENOENT)
            Throw(ECANCELED, m_at,
                  "settled by another start, which took this writer for gone (its temporary \"" +
                      m_entries[m_at].temp + "\" was removed); nothing more was changed" + Told());
        if (m_error != 0)
            Throw(m_error, m_at, m_reason);
        if (m_failed != nullptr)
            *m_failed = -1;
    }

    bool HoldsNewFile(const RenameEntry& e) const
    {
        Seen seen;
        return Look(e.target, seen) && seen.id == e.id;
    }

    bool AllNew() const
    {
        return std::all_of(m_entries.begin(), m_entries.end(), [&](const RenameEntry& e) { return HoldsNewFile(e); });
    }

    // Each file's state, as the error tells it.
    std::string Told() const
    {
        std::string told;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const RenameEntry& e = m_entries[i];
            Seen seen, aside;
            told += "; \"" + m_names.at(i) + "\" ";
            told += HoldsNewFile(e)         ? "holds its new file"
                    : !Look(e.target, seen) ? "is missing"
                                            : "does not hold its new file";
            if (Look(e.aside, aside) && aside.regular && !(Look(e.target, seen) && seen.id == aside.id))
                told += ", its old file is kept as \"" + e.aside + "\"";
        }
        return told;
    }

    [[noreturn]] void Throw(int error, size_t at, const std::string& reason = {})
    {
        if (m_failed != nullptr)
            *m_failed = int(at);
        FileException::ThrowOsError(error, m_names.at(at), reason);
    }

    static inline std::atomic<unsigned> s_counter{0};

    std::vector<RenameEntry>& m_entries;
    const std::vector<std::string>& m_names;
    const bool m_sync;
    int* const m_failed;
    const long long m_pid = ::getpid();
    const HostId m_host = ThisHost();
    std::string m_state;
    std::string m_journal;
    std::string m_marked;
    std::string m_reason;
    int m_error = 0;
    size_t m_at = 0;
    bool m_settled = false;
};

}  // namespace

void RenameTogether(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync, int* failed)
{
    SetWriter(entries, names, sync, failed).Run();
}

namespace {

// Whether a journal's entries name any of targets.
bool NamesAny(const std::vector<RenameEntry>& entries, const std::vector<std::string>& targets)
{
    return std::any_of(entries.begin(), entries.end(), [&](const RenameEntry& e) {
        return std::find(targets.begin(), targets.end(), e.target) != targets.end();
    });
}

// Calls found with the entries of each journal in folder that reads whole (one still
// written, ".new", is not read), until it answers true; whether it did.
bool AnyJournal(const std::string& folder, const std::function<bool(const std::vector<RenameEntry>&)>& found)
{
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(kPrefix) && !name.ends_with(".new"))
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        std::string text;
        long long pid = 0;
        unsigned long long start = 0;
        HostId host;
        std::vector<RenameEntry> entries;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            smallfiles::ReadWhole(path, text, false, kMaxJournal) &&
            ParseRenameJournal(text, pid, start, host, entries) && found(entries))
            return true;
    }
    return false;
}

// Moves the time of temp, the file that is to take e's target, on past the step of
// e's new file's time where it is that very time (whole seconds): waits for the clock
// to pass it (a time more than a few seconds ahead, another machine's clock, is not
// waited for), then gives temp the time of now, or else the step's end.
void MoveApart(const std::string& temp, const RenameEntry& e)
{
    struct stat st {};
    const auto mtime = [&] {
        return ::stat(temp.c_str(), &st) == 0
                   ? std::uint64_t(st.st_mtim.tv_sec) * 1000000000u + std::uint64_t(st.st_mtim.tv_nsec)
                   : 0;
    };
    if (!e.sealed || e.mtime % 1000000000u != 0 || mtime() != e.mtime)
        return;
    const std::uint64_t until = e.mtime + TimeStep(e.mtime);
    // The file system's clock takes the time a tick late.
    constexpr std::uint64_t kMargin = 20000000;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t ns = std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
        if (ns >= until + kMargin || until > ns + 3000000000u)
            break;
        const std::uint64_t left = until + kMargin - ns;
        const timespec pause{time_t(left / 1000000000u), long(left % 1000000000u)};
        ::nanosleep(&pause, nullptr);
    }
    // Both times given: exfat-fuse leaves a file's times as they were where one is
    // UTIME_OMIT or UTIME_NOW.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {st.st_atim, now};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    if (mtime() == e.mtime) {
        times[1] = timespec{time_t(until / 1000000000u), 0};
        ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    }
}

}  // namespace

bool RenameSetsName(const std::string& folder, const std::vector<std::string>& targets)
{
    return AnyJournal(folder, [&](const std::vector<RenameEntry>& entries) { return NamesAny(entries, targets); });
}

void KeepApartFromSets(const std::string& folder, const std::vector<std::string>& targets,
                       const std::vector<std::string>& temps)
{
    AnyJournal(folder, [&](const std::vector<RenameEntry>& entries) {
        for (const RenameEntry& e : entries)
            for (size_t i = 0; i < targets.size() && i < temps.size(); ++i)
                if (e.target == targets[i])
                    MoveApart(temps[i], e);
        return false;
    });
}

void SettleRenameSets(const std::string& folder, std::vector<std::string>* pending,
                      const std::vector<std::string>* targets)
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
        // "renames.<pid>.<n>.failed.<tag>.w<lock>", without ".failed" for a set that did
        // not fail, without the tag or ".w<lock>" where the writer had no host or lock to
        // name (and where it wrote before hosts or locks were recorded), with ".new"
        // while it is written, and ".taken" once a start took it to settle it.
        std::string_view rest = std::string_view(name).substr(kPrefix.size());
        const bool taken = rest.ends_with(kTaken);
        if (taken)
            rest.remove_suffix(kTaken.size());
        const bool fresh = rest.ends_with(".new");
        if (fresh)
            rest.remove_suffix(4);
        const std::string_view named = TakeLockTag(rest);
        const std::string_view tag = TakeHostTag(rest);
        const bool failed = rest.ends_with(kFailed);
        if (failed)
            rest.remove_suffix(kFailed.size());
        const size_t dot = rest.find('.');
        unsigned long long pid = 0, n = 0;
        if (dot == std::string_view::npos || !smallfiles::Number(rest.substr(0, dot), pid) ||
            !smallfiles::Number(rest.substr(dot + 1), n) || pid == 0 || pid > INT_MAX)
            continue;
        std::string path = folder + "/" + name;
        // Anything but a regular file (a FIFO, a folder) is no journal of the suite's.
        struct stat journal {};
        if (::lstat(path.c_str(), &journal) != 0 || !S_ISREG(journal.st_mode))
            continue;
        std::string text;
        long long writer = 0;
        unsigned long long start = 0;
        HostId host;
        std::string lock;
        std::vector<RenameEntry> entries;
        const bool whole = !fresh && smallfiles::ReadWhole(path, text, false, kMaxJournal);
        const bool read = whole && ParseRenameJournal(text, writer, start, host, entries, &lock) &&
                          writer == (long long)pid;
        // A writer about to write targets settles only the sets that name them.
        if (targets != nullptr && (!read || !NamesAny(entries, *targets)))
            continue;
        // A journal that cannot be read (or is still written) is of the writer its name
        // says, judged by the same rule.
        const WriterState state =
            read ? StateOfWriter(writer, start, host, lock) : StateOfNamedWriter((long long)pid, tag, named);
        if (state != WriterState::Gone) {
            if (pending != nullptr)
                for (const RenameEntry& e : entries)
                    pending->push_back(e.temp);
            continue;
        }
        if (!read && !fresh) {
            // Renamed into place, so whole once, and damaged since: it stays, and so do
            // the temporaries it names, for whoever can read it.
            if (pending != nullptr) {
                for (size_t at = 0; at < text.size();) {
                    size_t end = text.find('\0', at);
                    end = end == std::string::npos ? text.size() : end;
                    const std::string field = text.substr(at, end - at);
                    long long owner = 0;
                    if (!field.empty() && field[0] == '/' &&
                        IsWriterName(NameOf(field), ".part", owner) && owner == (long long)pid)
                        pending->push_back(field);
                    at = end + 1;
                }
            }
            continue;
        }
        bool settled = true;
        if (read) {
            // A set whose folders are away waits; else it is settled as far as it can
            // be, or, where none of its files is left, its journal goes alone.
            const Asker asker{false, std::uint64_t(journal.st_mtim.tv_sec) * 1000000000u +
                                         std::uint64_t(journal.st_mtim.tv_nsec)};
            settled = false;
            if (Reachable(entries, asker.written)) {
                // Taken first: from then on its writer, were it alive after all, changes
                // nothing more (it looks for its journal around each step). Where another
                // start took it first, that start settles it.
                const std::string took = taken ? path : path + std::string(kTaken);
                if (!taken && ::rename(path.c_str(), took.c_str()) != 0) {
                    // Settled by that start, or a state folder that cannot be changed:
                    // the temporaries stay with the set.
                    if (pending != nullptr)
                        for (const RenameEntry& e : entries)
                            pending->push_back(e.temp);
                    continue;
                }
                bool back = false;
                settled = Settle(entries, asker, failed, back) == Left::Nothing;
                // Left for a later start under its name again, marked failed where it went
                // back part of the way: every later start goes back too.
                const std::string kept = folder + "/" + JournalName((long long)pid, n, failed || back, tag, named);
                if (settled || ::rename(took.c_str(), kept.c_str()) != 0)
                    path = took;
                else
                    SyncFolder(folder);
            }
        }
        if (settled) {
            // Settled, or a journal still written: nothing was renamed under a journal
            // that was never whole.
            ::unlink(path.c_str());
        } else if (pending != nullptr) {
            for (const RenameEntry& e : entries)
                pending->push_back(e.temp);
        }
    }
}

}  // namespace plat
