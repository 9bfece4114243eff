#pragma once
// Temporaries that a process of the suite is writing (a replacing file's ".part",
// a preview layer), recorded with the writer's process id and start time in a small
// list under the user's state folder (<state>/Tolvek/temporaries, where <state> is
// XDG_STATE_HOME or ~/.local/state). A temporary is recorded before it is made, and
// the list is replaced whole, never rewritten in place: a writer killed at any step
// leaves no temporary unrecorded. The next start of any program of the suite calls
// RemoveOrphanedTemporaries, which removes the temporaries whose writer is gone.
//
// A temporary is removed only when its name is one the suite gives its temporaries
// (IsTemporaryName), it is a regular file of this user (not a link) and no living
// writer has recorded the same path since. Failures to record or to clean are
// silent: the list only saves disk space.

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Records path, about to be made (or just made) by this process.
void RecordTemporary(const std::string& path);
// The temporary was committed (renamed) or removed: it is no longer recorded.
void ForgetTemporary(const std::string& path);
// Finishes or undoes the sets of renames that writers killed in the middle left
// (RenameSet.h), then removes the recorded temporaries whose writer has ended and
// drops them, and the entries of files that no longer exist or whose name is no
// temporary's, from the list. Answers how many temporaries it removed.
int RemoveOrphanedTemporaries();
// The list's path; empty when the user has no state folder.
std::string TemporariesListPath();
// The suite's folder under the user's state folder, made first when make is set;
// empty when there is none (or it cannot be made).
std::string SuiteStateFolder(bool make = false);

// Whether name (without its folder) is a temporary's that process pid may have made:
// a replacing file's "." + target + "." + pid + ".<n>.<r>.part", or a preview layer's
// "#preview<n>.rdp" and its display caches' "#preview<n>.tmp" and "#preview<n>.tmf".
bool IsTemporaryName(std::string_view name, long long pid);
// Whether name is "." + stem + "." + pid + ".<n>.<r>" + suffix with a stem of at least
// one character; pid receives the process id it names, head (when given) "." + stem.
bool IsWriterName(std::string_view name, std::string_view suffix, long long& pid, std::string_view* head = nullptr);

// Whether the process pid that started at start (clock ticks after boot; 0: not
// known) still runs.
bool WriterAlive(long long pid, unsigned long long start);
// The start of process pid, in clock ticks after boot; 0 when it cannot be read.
unsigned long long ProcessStartTime(long long pid);

// One line of the list: the writer, its start and the temporary's full path.
struct TemporaryEntry {
    long long pid = 0;
    unsigned long long start = 0;
    std::string path;
    bool operator==(const TemporaryEntry&) const = default;
};
// The list's text read line by line: "<pid> <start> <path>", a full path without
// zero bytes; other lines are skipped.
std::vector<TemporaryEntry> ParseTemporaries(std::string_view text);
std::string FormatTemporaries(const std::vector<TemporaryEntry>& entries);

}  // namespace plat
