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
#include <iterator>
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
// How many bytes at each end of a new file its check covers.
constexpr std::size_t kEnds = 4096;
constexpr size_t kMaxJournal = size_t(1) << 24;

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
// replacing (when given): the targets the asker is about to write its own files over,
// where whatever stands now goes all the same.
struct Asker {
    bool writer = false;
    std::uint64_t written = 0;
    const std::vector<std::string>* replacing = nullptr;
};

// The steps of a file system's modification times where they are whole seconds (ns):
// two seconds where they are even, as FAT keeps them.
std::uint64_t TimeStep(std::uint64_t mtime)
{
    return mtime % 2000000000u == 0 ? 2000000000u : 1000000000u;
}

// Whether a file system that keeps times in whole steps may give a later save the new
// file's time mtime: the journal (written, ns) was not written a whole step after it.
bool SameStep(std::uint64_t mtime, std::uint64_t written)
{
    return mtime % 1000000000u == 0 && (written == 0 || written < mtime + TimeStep(mtime));
}

// What a file at a set's target is: not its new file, its new file, or a file that
// cannot be told from it (a later save of the same size, ends and time, on a file
// system that keeps times in whole seconds).
enum class Proof { Other, New, Unsure };

// What the file seen at path is to e. Where its pin stands, the pin's inode decides:
// no later file can get it. Else the same inode on the same file system, born at the
// same time; an inode number alone comes back for the next file made in the folder,
// so without a birth time it proves nothing to a later start, except, for a journal
// written before pins and birth times, a birth before the journal's. Else (no hard
// links, no birth times, inode numbers new at each mount) the file as the journal says
// the new file was: its size, modification time and ends, in one of which a later
// save differs, unless the file system keeps whole seconds and the journal was written
// within the same step: a start cannot tell them apart then, and only one about to
// write over the target takes the file for the set's.
Proof IsNewFile(const std::string& path, const Seen& seen, const RenameEntry& e, const Asker& asker)
{
    Seen pin;
    if (!e.pin.empty() && Look(e.pin, pin) && pin.regular)
        return pin.id == seen.id ? Proof::New : Proof::Other;
    if ((e.id.device != 0 || e.id.inode != 0) && seen.id.inode == e.id.inode &&
        SameSystem(seen.fsid, seen.id.device, e.fsid, e.id.device)) {
        if (e.birth != 0 && seen.birth == e.birth)
            return Proof::New;
        if (e.birth == 0 && (asker.writer || (e.pin.empty() && asker.written != 0 && seen.birth != 0 &&
                                              seen.birth <= asker.written)))
            return Proof::New;
    }
    // The journal's check of the ends is either hash: it does not say which wrote it.
    std::uint64_t size = 0, mtime = 0, ends = 0, byteWise = 0;
    if (!e.sealed || !seen.regular || !Fingerprint(path, size, mtime, ends, nullptr, &byteWise) || size != e.size ||
        mtime != e.mtime || (ends != e.ends && byteWise != e.ends))
        return Proof::Other;
    const bool replaced = asker.replacing != nullptr && std::find(asker.replacing->begin(), asker.replacing->end(),
                                                                  e.target) != asker.replacing->end();
    return asker.writer || replaced || !SameStep(e.mtime, asker.written) ? Proof::New : Proof::Unsure;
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
        if (Look(e.aside, any) || Look(e.temp, any) || (!e.pin.empty() && Look(e.pin, any)))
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
    const Proof proof = hasTarget ? IsNewFile(e.target, target, e, asker) : Proof::Other;
    // Going forward a later save stays as the new file would; going back, a file that
    // cannot be told from a later save waits for one, which settles the set first.
    if (proof == Proof::Unsure && !forward)
        return Left::OldFileWaits;
    bool isNew = proof != Proof::Other;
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

// Settles a set a writer left: back where it failed or while any of its temporaries
// is there (a rename was still to come), else forward. The temporaries go last, unless
// a file could not be put back or removed: a later start then goes the same way (a
// set that went back and left something is marked failed by the caller). What is left;
// back receives the way it went.
Left Settle(const std::vector<RenameEntry>& entries, const Asker& asker, bool failed, bool& back)
{
    const auto temporary = [](const RenameEntry& e) {
        Seen temp;
        return Look(e.temp, temp) && temp.regular;
    };
    back = failed || std::any_of(entries.begin(), entries.end(), temporary);
    Left left = SettleEntries(entries, !back, asker);
    for (const RenameEntry& e : entries)
        if (left != Left::Failed && temporary(e) && !Remove(e.temp))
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

// Waits, where a new file of entries has its time in whole seconds and no birth time
// on a file system that may lack hard links (a stick), until that time's step has
// passed: a journal written then tells every later save by its time (SameStep). A time
// ahead by more than a few seconds (another machine's clock) is not waited for.
void WaitPastTimeStep(const std::vector<RenameEntry>& entries)
{
    // File systems with hard links: their pins prove the new files.
    constexpr long long kLinked[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0xF2F52010};
    std::uint64_t until = 0;
    for (const RenameEntry& e : entries) {
        struct statfs fs {};
        if (!e.sealed || e.birth != 0 || e.mtime % 1000000000u != 0 ||
            (::statfs(smallfiles::FolderOf(e.target).c_str(), &fs) == 0 &&
             std::find(std::begin(kLinked), std::end(kLinked), (long long)fs.f_type & 0xFFFFFFFFll) !=
                 std::end(kLinked)))
            continue;
        until = std::max(until, e.mtime + TimeStep(e.mtime));
    }
    // The state folder's clock takes the time a tick late.
    constexpr std::uint64_t kMargin = 20000000;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t ns = std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
        if (until == 0 || ns >= until + kMargin || until > ns + 3000000000u)
            return;
        const std::uint64_t left = until + kMargin - ns;
        const timespec pause{time_t(left / 1000000000u), long(left % 1000000000u)};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

void RenameTogether(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync, int* failed)
{
    static std::atomic<unsigned> counter{0};
    const long long pid = ::getpid();
    const HostId host = ThisHost();
    int error = 0;
    errno = 0;
    for (RenameEntry& e : entries) {
        e.temp = smallfiles::Absolute(e.temp);
        e.target = smallfiles::Absolute(e.target);
        if (error == 0 && (e.temp.empty() || e.target.empty()))
            error = errno != 0 ? errno : ENOENT;
        const std::string folder = smallfiles::FolderOf(e.target);
        const std::string stem = (folder == "/" ? "" : folder) + "/." + std::string(NameOf(e.target).substr(0, 100)) + ".";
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
    if (error != 0) {
        if (failed != nullptr)
            *failed = 0;
        FileException::ThrowOsError(error, names.at(0));  // no working folder to resolve a name in
    }
    WaitPastTimeStep(entries);
    // The journal, whole before it takes its name. Without it a kill between the
    // renames would leave the set mixed for good: nothing is renamed then.
    std::string state;
    error = MakeSuiteStateFolder(state);
    std::string where = state, journal;
    const unsigned long long start = ProcessStartTime(pid);
    // The lock a start must be able to take before it acts on the set. One that no
    // thread keeps fresh would let a start take this writer for gone: nothing is
    // renamed then.
    UnkeptLock unkept;
    const std::string lock = error == 0 ? WriterLock(&unkept) : std::string();
    if (unkept.error != 0) {
        if (failed != nullptr)
            *failed = 0;
        FileException::ThrowOsError(unkept.error, names.at(0), unkept.Reason());
    }
    const std::string tag = HostTag(host);
    const unsigned n = counter++;
    if (error == 0) {
        journal = state + "/" + JournalName(pid, n, false, tag, lock);
        where = journal + ".new";
        error = smallfiles::ReplaceWhole(journal, where, FormatRenameJournal(pid, start, host, entries, lock), true);
        if (error == 0)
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

    // A start that took this writer for gone (held up, silent for longer than a start
    // waits) settles its set and removes the journal: from then on the set changes
    // nothing more, at any step, and tells what that start left.
    const auto settledByAStart = [&] {
        struct stat st {};
        return ::lstat(journal.c_str(), &st) != 0 && errno == ENOENT;
    };
    bool settled = false;
    size_t at = 0;
    const auto go = [&](size_t i) {
        if (error != 0 || settled)
            return false;
        if ((settled = settledByAStart()))
            at = i;
        return !settled;
    };
    // Each new file pinned, so that no later file can pass for it while the journal
    // names it.
    for (size_t i = 0; i < entries.size() && go(i); ++i) {
        if ((error = Pin(entries[i])) != 0)
            at = i;
    }
    for (size_t i = 0; i < entries.size() && error == 0 && !settled; ++i) {
        FileStep("commit-aside", int(i));
        if (go(i) && (error = SetAside(entries[i])) != 0)
            at = i;
    }
    if (error == 0 && !settled && sync)
        SyncFolders(entries);
    for (size_t i = 0; i < entries.size() && error == 0 && !settled; ++i) {
        FileStep("commit-rename", int(i));
        if (go(i) && ::rename(entries[i].temp.c_str(), entries[i].target.c_str()) != 0) {
            error = errno;
            at = i;
        }
    }
    std::string reason;
    bool whole = true;
    const Asker writer{true};
    if (error == 0 && !settled) {
        FileStep("commit-renamed");
        if (sync)
            SyncFolders(entries);
        if (go(0))
            whole = SettleEntries(entries, true, writer) == Left::Nothing;
    } else if (error != 0 && !(settled = settledByAStart())) {
        // Marked failed before anything goes back: a later start then puts the old
        // files back, even once the temporaries are gone, and never removes one.
        const std::string marked = state + "/" + JournalName(pid, n, true, tag, lock);
        if (::rename(journal.c_str(), marked.c_str()) == 0) {
            journal = marked;
            SyncFolder(state);
        } else if (settledByAStart()) {
            settled = true;  // a start settled the set meanwhile: its work stays
        }
        if (!settled) {
            // The temporaries that were not renamed stay for their owners to remove.
            whole = SettleEntries(entries, false, writer) == Left::Nothing;
            if (sync)
                SyncFolders(entries);
            FileStep("commit-undone");
            for (size_t i = 0; i < entries.size(); ++i) {
                if (!KeptAside(entries[i]))
                    continue;
                reason += reason.empty() ? std::string(std::strerror(error)) : std::string();
                reason += i == at ? "; its old file is kept as \"" + entries[i].aside + "\""
                                  : "; the old file of \"" + names.at(i) + "\" is kept as \"" + entries[i].aside + "\"";
            }
        }
    }
    // What could not be done (an old file whose name another file took, a file in a
    // folder turned read-only) is left to a later start, which the journal tells where
    // to look; its pins, or what it says of the new files, prove them, so a later save
    // is never taken for one.
    if (whole && !settled)
        ::unlink(journal.c_str());
    if (settled) {
        // The set is that start's: what it left is told as it is, and a set it
        // finished is this save done.
        std::string told;
        bool allNew = true;
        for (size_t i = 0; i < entries.size(); ++i) {
            Seen seen;
            const bool isNew = Look(entries[i].target, seen) && seen.id == entries[i].id;
            allNew = allNew && isNew;
            told += "; \"" + names.at(i) + "\" " + (isNew ? "holds its new file" : "does not hold its new file");
        }
        if (allNew) {
            if (failed != nullptr)
                *failed = -1;
            return;
        }
        if (failed != nullptr)
            *failed = int(at);
        FileException::ThrowOsError(ECANCELED, names.at(at),
                                    "settled by another start, which took this writer for gone (its journal \"" +
                                        journal + "\" was removed); nothing more was changed" + told);
    }
    if (failed != nullptr)
        *failed = error != 0 ? int(at) : -1;
    if (error != 0 && !reason.empty())
        FileException::ThrowOsError(error, names.at(at), reason);
    if (error != 0)
        FileException::ThrowOsError(error, names.at(at));
}

namespace {

// Whether a journal's entries name any of targets.
bool NamesAny(const std::vector<RenameEntry>& entries, const std::vector<std::string>& targets)
{
    return std::any_of(entries.begin(), entries.end(), [&](const RenameEntry& e) {
        return std::find(targets.begin(), targets.end(), e.target) != targets.end();
    });
}

}  // namespace

bool RenameSetsName(const std::string& folder, const std::vector<std::string>& targets)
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
            ParseRenameJournal(text, pid, start, host, entries) && NamesAny(entries, targets))
            return true;
    }
    return false;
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
        // while it is written.
        std::string_view rest = std::string_view(name).substr(kPrefix.size());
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
        const std::string path = folder + "/" + name;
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
            const Asker asker{false,
                              std::uint64_t(journal.st_mtim.tv_sec) * 1000000000u +
                                  std::uint64_t(journal.st_mtim.tv_nsec),
                              targets};
            bool back = false;
            const bool reachable = Reachable(entries, asker.written);
            settled = reachable && Settle(entries, asker, failed, back) == Left::Nothing;
            if (reachable && !settled && back && !failed) {
                // Gone back part of the way: every later start goes back too.
                const std::string marked =
                    folder + "/" + JournalName((long long)pid, n, true, tag, named);
                if (::rename(path.c_str(), marked.c_str()) == 0)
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
