#pragma once
// Temporaries that a process of the suite is writing (a replacing file's ".part",
// a preview layer), recorded with the writer's process id, start time and host in a
// small list under the user's state folder (<state>/Tolvek/temporaries, where <state>
// is XDG_STATE_HOME or ~/.local/state). A temporary is recorded before it is made, and
// the list is replaced whole, never rewritten in place: a writer killed at any step
// leaves no temporary unrecorded. The next start of any program of the suite calls
// RemoveOrphanedTemporaries, which removes the temporaries whose writer is gone.
//
// The state folder may be shared by several machines (a home folder over the
// network) and by processes of other process-id namespaces (containers): a process id
// says nothing outside its host. Every entry and journal carries its writer's host
// (HostId) and its lock; a start settles those whose writer it proves gone (StateOfWriter)
// and leaves every other entry and its files alone.
//
// A temporary is removed only when its name is one the suite gives its temporaries
// (IsTemporaryName), it is a regular file of this user (not a link) and no living
// writer has recorded the same path since. Failures to record or to clean are
// silent: the list only saves disk space.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/HostId.h"

namespace plat {

// Records path, about to be made (or just made) by this process.
void RecordTemporary(const std::string& path);
// The temporary was committed (renamed) or removed: it is no longer recorded.
void ForgetTemporary(const std::string& path);
// Finishes or undoes the sets of renames that writers of this host killed in the
// middle left (RenameSet.h), then removes the recorded temporaries whose writer has
// ended and drops them, and the entries of files that no longer exist or whose name
// is no temporary's, from the list. Entries of writers elsewhere stay as they are, and
// so do those whose folder cannot be reached (a file system not mounted) and those of
// a set of renames left for a later start. Answers how many temporaries it removed.
int RemoveOrphanedTemporaries();
// Before this process writes its files over targets: the sets of renames that name
// any of them and whose writers are gone are settled first (a database's hot
// journal), so that none of them is settled later over this save, whatever the
// files' times; sets of living writers, or of writers elsewhere, are left alone, and
// a temps[i] (the file that takes targets[i]'s name) with the very time such a set's
// journal gives its new file there gets a later one (KeepApartFromSets, RenameSet.h).
void SettleSetsNaming(const std::vector<std::string>& targets, const std::vector<std::string>& temps = {});
// The list's path; empty when the user has no state folder.
std::string TemporariesListPath();

// Whether name (without its folder) is a temporary's that process pid of host (not
// known: this one) may have made: a replacing file's "." + target + "." + pid +
// ".<n>.<r>.<tag>.part" (or, as files made before hosts were recorded, without the
// tag), or a preview layer's "#preview<n>.rdp" and its display caches'
// "#preview<n>.tmp" and "#preview<n>.tmf".
bool IsTemporaryName(std::string_view name, long long pid, const HostId& host = {});

// Whether every entry of the list that names path is of a writer that is gone;
// recorded receives whether any does.
bool RecordedWritersGone(const std::string& path, bool& recorded);

// One line of the list: the writer, its start, the temporary's full path, the
// writer's host and its lock (WriterLock, WriterLock.h; empty: none).
struct TemporaryEntry {
    long long pid = 0;
    unsigned long long start = 0;
    std::string path;
    HostId host;
    std::string lock;
    bool operator==(const TemporaryEntry&) const = default;
};
// The list's text read line by line: "<pid> <start> [<host> ][w<lock> ]<path>"
// (FormatHost; no host for a host not known, as written before hosts were recorded;
// no lock as written before locks were taken), a full path without zero bytes; other
// lines are skipped.
std::vector<TemporaryEntry> ParseTemporaries(std::string_view text);
std::string FormatTemporaries(const std::vector<TemporaryEntry>& entries);

}  // namespace plat
