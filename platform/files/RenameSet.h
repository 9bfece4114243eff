#pragma once
// Renames that happen together or not at all: new files, complete and flushed, each
// over its target. Before the first rename a small journal in the user's state
// folder names the writer, its host, every file of the set, what each new file is
// (size, modification time, a check of its first and last bytes) and each target's
// folder; where the journal cannot be written, nothing is renamed. Each new file gets
// a second, hidden link (".name.pid.n.r.tag.new", its pin) and each old target is kept
// under a second name (".name.pid.n.r.tag.old", a hard link, or the target itself
// moved where the file system has no links) until every rename is done: while a pin
// stands, no later file can get its inode number, so a target with the pin's inode is
// the set's new file, and no other is ever taken for it; without pins, a later file
// differs from what the journal says of the new one. A failure puts every old file
// back; what it could not put back stays named by the journal, marked as failed
// ("renames.<pid>.<n>.failed..."), and is put back at a later start, never settled
// forward. A process killed in the middle leaves the journal, and the next start of a
// program of the suite on the same host (RemoveOrphanedTemporaries) finishes the set
// when its renames were all done, else puts the old files back. Whatever could not be
// removed or put back (another file took an old file's name, the folder read-only)
// stays named by the journal for a later start; a set whose folder is missing or
// replaced (a file system not mounted) waits for one. A folder that holds one of the
// set's own names is its folder, whatever its device or inode number now says. A
// writer about to write over a set's target settles the set first where its writer
// is gone (SettleSetsNaming, TempRegistry.h), so that no later start settles it over
// that save; a writer whose journal a start removed (it took the writer for gone)
// changes nothing more and tells what that start left.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/MappedFile.h"
#include "platform/files/WriterIdentity.h"

namespace plat {

struct RenameEntry {
    std::string temp;    // the new file
    std::string target;  // the name it takes (links already followed)
    std::string aside;   // where the old target is kept meanwhile; made by RenameTogether
    FileId id;           // the new file's device and inode; 0, 0: none (a set that failed)
    // What tells the new file from a later one that gets its inode number, and its file
    // system after a remount (device numbers change): the file system's id (statfs)
    // and the file's birth time in nanoseconds (statx); 0 where not given. Set by
    // RenameTogether.
    std::uint64_t fsid = 0;
    std::uint64_t birth = 0;
    // The pin: a second link of the new file beside the target, held until the set
    // ends (empty in journals written before pins). Made by RenameTogether, with what
    // follows: whether the target had an old file, and the target's folder as it was
    // (device and inode, file system id, birth time; 0 where not given).
    std::string pin{};
    bool hadOld = false;
    FileId folder{};
    std::uint64_t folderFsid = 0;
    std::uint64_t folderBirth = 0;
    // What the new file was when its journal was written, which a later file differs
    // in where neither a pin nor a birth time proves it (no hard links, no birth times,
    // inode numbers new at each mount): its size, modification time (ns) and a check of
    // its first and last bytes. sealed: recorded (not in journals of earlier forms).
    // Set by RenameTogether.
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint64_t ends = 0;
    bool sealed = false;
};

// Renames each entry's temp over its target, all or none. sync: the folders are
// synced, so that the renames reach the disk in their order. Throws FileException*
// with the OS error and names[i] of the entry that failed; every target is then as
// it was (where an old file cannot be put back, the error says where it is kept), the
// temporaries that were not renamed stay for their owners to remove, and *failed
// (when given) receives the entry's index. A journal that cannot be written fails the
// set before any rename, as the first entry's, with the journal's path and reason.
void RenameTogether(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync,
                    int* failed = nullptr);

// Finishes or undoes the sets of this host's processes that ended in the middle of
// one, found in folder (the state folder of the suite). Call it holding the list's
// lock. pending (when given) receives the temporaries of the sets it leaves.
// targets (when given): only the sets that name any of them (full paths), which a
// writer about to write over them settles first (SettleSetsNaming, TempRegistry.h).
void SettleRenameSets(const std::string& folder, std::vector<std::string>* pending = nullptr,
                      const std::vector<std::string>* targets = nullptr);
// Whether a journal in folder names any of targets (full paths) as a target.
bool RenameSetsName(const std::string& folder, const std::vector<std::string>& targets);

// The journal of a set, and its reading: false for text that is no whole journal
// (entries, host and lock are then empty).
// lock is the writer's lock (WriterLock; empty: none). A journal without a lock and
// without file system ids or birth times is written as journals were before those
// were recorded, and one whose writer's host is not known, as before hosts were; such
// journals read with an empty lock and host. Entries with pins are written in the
// fourth form, which carries the pins and the targets' folders, and where every entry
// is sealed as well, in the newest, which adds what the new files were.
std::string FormatRenameJournal(long long pid, unsigned long long start, const HostId& host,
                                const std::vector<RenameEntry>& entries, std::string_view lock = {});
bool ParseRenameJournal(std::string_view text, long long& pid, unsigned long long& start, HostId& host,
                        std::vector<RenameEntry>& entries, std::string* lock = nullptr);

}  // namespace plat
