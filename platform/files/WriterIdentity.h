#pragma once
// Who writes a file of the suite and whether it still does: how a writer, known by its
// ids (HostId.h) and its lock (WriterLock.h), or by the names of its files, is judged
// alive, gone or elsewhere (StateOfWriter), and the names its files take. The list of
// temporaries (TempRegistry.h) and the journals of rename sets (RenameSet.h) record
// writers so, and ask this.

#include <string>
#include <string_view>

#include "platform/files/HostId.h"

namespace plat {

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

// Whether name is "." + stem + "." + pid + ".<n>.<r>" + suffix, or the same with
// ".<tag>" before the suffix, with a stem of at least one character; pid receives the
// process id it names, head (when given) "." + stem, tag (when given) the host's tag
// (empty in a name without one).
bool IsWriterName(std::string_view name, std::string_view suffix, long long& pid, std::string_view* head = nullptr,
                  std::string_view* tag = nullptr);

// Whether the process pid that started at start (clock ticks after boot; 0: not
// known) still runs.
bool WriterAlive(long long pid, unsigned long long start);
// The start of process pid, in clock ticks after boot; 0 when it cannot be read.
unsigned long long ProcessStartTime(long long pid);

}  // namespace plat
