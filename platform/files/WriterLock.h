#pragma once
// The lock a writer of the suite's files holds in the suite's state folder for as long
// as it runs, the file that carries it and keeps its time fresh (LockRefresher.h), and
// how a start probes such a lock (WriterIdentity.h judges writers by it).

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// How the lock name of the state folder stands: held (its writer, or a process it
// started, still runs), free (its writer is gone, or its lock does not reach here), or
// not known (no such lock: a name that is not a lock's, a lock file removed or
// replaced by another file, or a file system without locks). marked (when given)
// receives the lock file's modification time (ns), read through a descriptor of its
// own (a network file system checks a file's attributes again at its open).
enum class LockState { Held, Free, Unknown };
LockState ProbeWriterLock(std::string_view name, std::int64_t* marked = nullptr);
// Whether name is a lock's name (16 lower-case hex digits).
bool IsLockName(std::string_view name);
// Takes ".w<lock>" off the end of name when it ends with one (a journal's name);
// answers the lock's name, or empty when there is none.
std::string_view TakeLockTag(std::string_view& name);

// A writer whose lock may not reach another machine shows it is alive by its lock
// file's modification time: wherever the state folder lies (a machine that holds it on
// its own disk may share it with others through mounts whose locks stay theirs), a
// thread refreshes it every minute while the process has a lock there, and ends with
// the process. A start takes a writer whose
// lock is free and not refreshed for longer than this for gone, judged by the folder's
// own clock (a file it makes there), far longer than any set of renames takes.
constexpr long long kWriterSilenceSeconds = 15 * 60;
// Whether a lock file last refreshed at marked (ns, ProbeWriterLock) has been silent
// for longer than the lock file of a living writer ever is.
bool WriterLockSilent(std::int64_t marked);

// The lock files' names in the state folder: this prefix and the lock's name.
constexpr std::string_view kWriterLockPrefix = "writer.";
// The file in the state folder whose lock guards the temporaries list (TempRegistry.h)
// and the making of writer locks.
constexpr std::string_view kListLockName = "temporaries.lock";
// A lock file made but not kept: no thread can start to keep it fresh (a process at its
// thread or pids limit), so a start that reaches the state folder through a mount whose
// locks stay its own would take its writer for gone while it works. Its writer keeps
// no lock then: a temporary is recorded without one (judged by its writer's ids), and
// a set of renames, which a start settles by its writer's lock, fails before it changes
// anything (RenameSet.h). error: why, an errno value (0: the lock was kept, or none
// could be made); file: the lock file, removed again.
struct UnkeptLock {
    int error = 0;
    std::string file;
    // What a failure says of it, the file and the reason.
    std::string Reason() const;
};

// The lock a writer holds for as long as it runs, once it has recorded a temporary or
// written a journal: an open-file-description lock on "writer.<name>" in the suite's
// state folder, which goes with the process (on a network file system, when the server
// drops the dead client's lease). Its name is 16 hex digits, drawn at random: nothing a
// start reads from ids. The file holds its own inode number, so that a copy put in
// its place is not taken for it. Once made, the name is remembered for the process's
// life; the file goes when the process ends normally and nothing recorded names it any
// more. Empty where no lock can be made (no state folder, a file system without locks),
// and where no thread can keep its file fresh (UnkeptLock).
std::string WriterLock(UnkeptLock* unkept = nullptr);
// This process's lock in folder (the suite's state folder), made when missing: empty
// where none can be made or kept (unkept, when given, tells why it was not kept). Call
// it holding the list's lock (kListLockName), so that a start never takes a lock file
// for a dead writer's before it is locked.
std::string MakeWriterLock(const std::string& folder, UnkeptLock* unkept = nullptr);
// The lock this process made in folder, while its file is still there; empty when
// there is none (or it was made by the process this one was forked from).
std::string RememberedWriterLock(const std::string& folder);
// Sets what tells, at the process's normal end, whether an entry or a journal still
// names its lock in folder (the temporaries list sets it). Then the lock files stop
// being refreshed, and each of this process's goes unless stillNamed(folder, lock);
// with none set, they stay for a start to remove.
void SetWriterLockNamed(bool (*stillNamed)(const std::string& folder, const std::string& lock));

}  // namespace plat
