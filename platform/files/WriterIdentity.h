#pragma once
// Who writes a file of the suite: the writer's host (machine, boot, process-id
// namespace), its lock in the suite's state folder and whether such locks reach every
// machine that shares the folder, and how a writer, known by its ids or by the names
// of its files, is judged alive, gone or elsewhere (StateOfWriter). The list of
// temporaries (TempRegistry.h) and the journals of rename sets (RenameSet.h) record
// writers so, and ask this.

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Where a process runs: its machine (machine id), the machine's boot (boot id) and
// its process-id namespace (the namespace's inode). All empty: not known, as in
// entries written before hosts were recorded, which are taken as this host's.
struct HostId {
    std::string machine;                  // lower-case hex; empty where the machine has none
    std::string boot;                     // lower-case hex
    unsigned long long pidNamespace = 0;  // 0: not known
    bool Known() const { return !boot.empty() && pidNamespace != 0; }
    bool operator==(const HostId&) const = default;
};
// The host of this process (a test may give it another, WriterTestHooks.h).
HostId ThisHost();
// "<machine>:<boot>:<namespace>", and its reading (strict: what it reads formats back
// to the same text).
std::string FormatHost(const HostId& host);
bool ParseHost(std::string_view text, HostId& host);
// A check of text (64-bit FNV-1a), and the low digits of a value as hexadecimal.
std::uint64_t TextHash(std::string_view text);
// The check a rename set keeps of a new file's ends: the same kind of check, eight
// bytes at a time (a different value from TextHash's).
std::uint64_t EndsHash(std::string_view bytes);
std::string HexDigits(std::uint64_t value, int digits);

// The short tag of host that the names of its writers' files carry: "h" and 8 hex
// digits; empty for a host that is not known.
std::string HostTag(const HostId& host);

// How the lock name of the state folder stands: held (its writer, or a process it
// started, still runs), free (its writer is gone, or its lock does not reach here), or
// not known (no such lock: a name that is not a lock's, a lock file removed or
// replaced by another file, or a file system without locks).
enum class LockState { Held, Free, Unknown };
LockState ProbeWriterLock(std::string_view name);
// Whether name is a lock's name (16 lower-case hex digits).
bool IsLockName(std::string_view name);

// Whether the locks of folder may not reach every machine that shares it, so that a
// free lock proves nothing about a writer of another boot: a FUSE file system (sshfs,
// bindfs and the like lock on this machine alone), 9p and other shared ones whose locks
// stay on one machine, a mount that keeps its locks to itself (NFS "nolock" or
// "local_lock=posix" or "all", CIFS "nobrl", GFS2 and OCFS2 "localflocks", OCFS2
// without a cluster stack that keeps them cluster-wide), and a type not known. NFS,
// SMB (CIFS), GFS2 and OCFS2 on its cluster stack keep their locks for every machine.
// The second form judges a file system by its type (statfs), its type's name and its
// mount's options (mountinfo).
bool LocksMayNotReach(const std::string& folder);
bool LocksMayNotReach(long long type, std::string_view typeName, std::string_view options);
// Whether a file system of this type (statfs f_type) is one machine's alone (ext4,
// XFS, btrfs, tmpfs and the like): its locks, and the writes to its files, are this
// kernel's only. FUSE, NFS, SMB, 9p and any type not known are not.
bool OneMachineFileSystem(long long type);
// One line of /proc/self/mountinfo: its mount point (unescaped), its type's name and
// its mount's and super block's options, one list; false for a line that is none.
struct MountLine {
    std::string point;
    std::string type;
    std::string options;
};
bool ParseMountLine(std::string_view line, MountLine& mount);

// A writer whose lock may not reach another machine shows it is alive by its lock
// file's modification time: wherever the state folder lies (a machine that holds it on
// its own disk may share it with others through mounts whose locks stay theirs), a
// thread refreshes it every minute while the process has a lock there, and ends with
// the process. A start takes a writer whose
// lock is free and not refreshed for longer than this for gone, judged by the folder's
// own clock (a file it makes there), far longer than any set of renames takes.
constexpr long long kWriterSilenceSeconds = 15 * 60;

// Where a writer (pid, start, host, lock) stands, seen from this process: still
// running, gone, or elsewhere (another host, which this process cannot judge). A held
// lock is a living writer. A free lock proves the writer gone where locks reach every
// machine that shares the state folder (LocksMayNotReach), and on every file system for
// a writer of this boot (machine and boot id), whatever its process-id namespace: one
// kernel's locks reach all its processes. A writer of this very host (namespace too)
// whose process still runs is alive all the same. Elsewhere a free lock proves a writer
// of another boot gone only once its lock file is silent (kWriterSilenceSeconds).
// A writer without a lock to probe (written before locks were taken, where none could
// be made, a lock file removed or replaced, locks failing) is judged by its ids: alive
// or gone on its own host, gone after its machine booted again where locks reach,
// else elsewhere; one that recorded a lock but not its host cannot be judged then.
enum class WriterState { Alive, Gone, Elsewhere };
WriterState StateOfWriter(long long pid, unsigned long long start, const HostId& host, std::string_view lock = {});
// The same for a writer known only by the names of its files: its process id, the
// tag of its host (HostTag; empty: a name made before hosts were recorded) and its
// lock (empty: none).
WriterState StateOfNamedWriter(long long pid, std::string_view tag, std::string_view lock = {});

// The end of the name of a file this process writes beside a target (a temporary,
// a kept old file): "<pid>.<n>.<r>.<tag>" + suffix, unique in the process.
std::string WriterNameTail(std::string_view suffix);

// The suite's folder under the user's state folder, made first when make is set;
// empty when there is none (or it cannot be made).
std::string SuiteStateFolder(bool make = false);
// The same, made when missing: 0, or the errno value why it cannot be made; folder
// receives its path (empty when the user has no state folder: ENOENT).
int MakeSuiteStateFolder(std::string& folder);

// Whether name is "." + stem + "." + pid + ".<n>.<r>" + suffix, or the same with
// ".<tag>" before the suffix, with a stem of at least one character; pid receives the
// process id it names, head (when given) "." + stem, tag (when given) the host's tag
// (empty in a name without one).
bool IsWriterName(std::string_view name, std::string_view suffix, long long& pid, std::string_view* head = nullptr,
                  std::string_view* tag = nullptr);

// Takes ".<tag>" (HostTag) off the end of name when it ends with one; answers the tag,
// or empty when there is none.
std::string_view TakeHostTag(std::string_view& name);
// Takes ".w<lock>" off the end of name when it ends with one (a journal's name);
// answers the lock's name, or empty when there is none.
std::string_view TakeLockTag(std::string_view& name);
// Whether a file whose name carries tag (empty: none, a name made before hosts were
// recorded) was made on this host.
bool IsThisHostsTag(std::string_view tag);

// Whether the process pid that started at start (clock ticks after boot; 0: not
// known) still runs.
bool WriterAlive(long long pid, unsigned long long start);
// The start of process pid, in clock ticks after boot; 0 when it cannot be read.
unsigned long long ProcessStartTime(long long pid);

// The lock files' names in the state folder: this prefix and the lock's name.
constexpr std::string_view kWriterLockPrefix = "writer.";
// The file in the state folder whose lock guards the temporaries list (TempRegistry.h)
// and the making of writer locks.
constexpr std::string_view kListLockName = "temporaries.lock";
// The lock a writer holds for as long as it runs, once it has recorded a temporary or
// written a journal: an open-file-description lock on "writer.<name>" in the suite's
// state folder, which goes with the process (on a network file system, when the server
// drops the dead client's lease). Its name is 16 hex digits, drawn at random: nothing a
// start reads from ids. The file holds its own inode number, so that a copy put in
// its place is not taken for it. Once made, the name is remembered for the process's
// life; the file goes when the process ends normally and nothing recorded names it any
// more. Empty where no lock can be made (no state folder, a file system without locks).
std::string WriterLock();
// This process's lock in folder (the suite's state folder), made when missing: empty
// where none can be made. Call it holding the list's lock (kListLockName), so that a
// start never takes a lock file for a dead writer's before it is locked.
std::string MakeWriterLock(const std::string& folder);
// The lock this process made in folder, while its file is still there; empty when
// there is none (or it was made by the process this one was forked from).
std::string RememberedWriterLock(const std::string& folder);
// Sets what tells, at the process's normal end, whether an entry or a journal still
// names its lock in folder (the temporaries list sets it). Then the lock files stop
// being refreshed, and each of this process's goes unless stillNamed(folder, lock);
// with none set, they stay for a start to remove.
void SetWriterLockNamed(bool (*stillNamed)(const std::string& folder, const std::string& lock));

}  // namespace plat
