#pragma once
// Renames that happen together or not at all: new files, complete and flushed, each
// over its target. Before the first rename a small journal in the user's state
// folder names the writer, its host and every file of the set; where the journal
// cannot be written, nothing is renamed. Each old target is kept under a second name
// (".name.pid.n.r.tag.old", a hard link, or the target itself moved where the file
// system has no links) until every rename is done. A failure puts every old file
// back; a process killed in the middle leaves the journal, and the next start of a
// program of the suite on the same host (RemoveOrphanedTemporaries) finishes the set
// when every new file is in place, else puts the old files back. A set whose old file
// cannot be put back (another file took its name), or whose files cannot be reached
// (their file system not mounted), keeps its journal for a later start.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/MappedFile.h"
#include "platform/files/TempRegistry.h"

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
void SettleRenameSets(const std::string& folder, std::vector<std::string>* pending = nullptr);

// The journal of a set, and its reading: false for text that is no whole journal.
// lock is the writer's lock (WriterLock; empty: none). A journal without a lock and
// without file system ids or birth times is written as journals were before those
// were recorded, and one whose writer's host is not known, as before hosts were; such
// journals read with an empty lock and host.
std::string FormatRenameJournal(long long pid, unsigned long long start, const HostId& host,
                                const std::vector<RenameEntry>& entries, std::string_view lock = {});
bool ParseRenameJournal(std::string_view text, long long& pid, unsigned long long& start, HostId& host,
                        std::vector<RenameEntry>& entries, std::string* lock = nullptr);

}  // namespace plat
