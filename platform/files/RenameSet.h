#pragma once
// Renames that happen together or not at all: new files, complete and flushed, each
// over its target. Before the first rename a small journal in the user's state
// folder names every file of the set; each old target is kept under a second name
// (".name.pid.n.r.old", a hard link, or the target itself moved where the file system
// has no links) until every rename is done. A failure puts every old file back; a
// process killed in the middle leaves the journal, and the next start of a program of
// the suite (RemoveOrphanedTemporaries) finishes the set when every new file is in
// place, else puts the old files back.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/MappedFile.h"

namespace plat {

struct RenameEntry {
    std::string temp;    // the new file
    std::string target;  // the name it takes (links already followed)
    std::string aside;   // where the old target is kept meanwhile; made by RenameTogether
    FileId id;           // the new file's device and inode
};

// Renames each entry's temp over its target, all or none. sync: the folders are
// synced, so that the renames reach the disk in their order. Throws FileException*
// with the OS error and names[i] of the entry that failed; every target is then as
// it was, the temporaries that were not renamed stay for their owners to remove, and
// *failed (when given) receives the entry's index.
void RenameTogether(std::vector<RenameEntry>& entries, const std::vector<std::string>& names, bool sync,
                    int* failed = nullptr);

// Finishes or undoes the sets of processes that ended in the middle of one, found in
// folder (the state folder of the suite). Call it holding the list's lock.
void SettleRenameSets(const std::string& folder);

// The journal of a set, and its reading: false for text that is no whole journal.
std::string FormatRenameJournal(long long pid, unsigned long long start, const std::vector<RenameEntry>& entries);
bool ParseRenameJournal(std::string_view text, long long& pid, unsigned long long& start,
                        std::vector<RenameEntry>& entries);

}  // namespace plat
