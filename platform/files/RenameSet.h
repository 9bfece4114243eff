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
// that save. A start that takes the writer for gone takes its journal and moves its
// temporaries out of its reach before it judges the set; the writer looks for its
// journal before and after each step, undoes a step taken after that start began
// where it can, changes nothing more and tells what that start left.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/MappedFile.h"
#include "platform/files/RenameJournal.h"
#include "platform/files/WriterIdentity.h"

namespace plat {

// Renames each entry's temp over its target, all or none. sync: the folders are
// synced, so that the renames reach the disk in their order. Throws FileException*
// with the OS error and names[i] of the entry that failed; every target is then as
// it was (where an old file cannot be put back, the error says where it is kept), the
// temporaries that were not renamed stay for their owners to remove, and *failed
// (when given) receives the entry's index. A journal that cannot be written fails the
// set before any rename, as the first entry's, with the journal's path and reason; so
// does a writer lock that no thread can keep fresh (UnkeptLock, WriterLock.h).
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
// Before temps[i] takes the name of targets[i] (full paths): where a journal in folder
// still names that target (its set not settled: its writer alive, elsewhere, or a set
// that waits) and says its new file has temps[i]'s very time (a file system keeping
// whole seconds), temps[i]'s time is moved on past that second (waiting for the clock,
// at most two seconds), so that no later start takes this save for that set's file.
void KeepApartFromSets(const std::string& folder, const std::vector<std::string>& targets,
                       const std::vector<std::string>& temps);

}  // namespace plat
