#pragma once
// Where a process runs, as the writers of the suite's files record it (TempRegistry.h,
// RenameJournal.h): its machine, the machine's boot and its process-id namespace, and
// the short tag of a host that the names of its writers' files carry.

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

// The short tag of host that the names of its writers' files carry: "h" and 8 hex
// digits; empty for a host that is not known.
std::string HostTag(const HostId& host);
// Takes ".<tag>" (HostTag) off the end of name when it ends with one; answers the tag,
// or empty when there is none.
std::string_view TakeHostTag(std::string_view& name);
// Whether a file whose name carries tag (empty: none, a name made before hosts were
// recorded) was made on this host.
bool IsThisHostsTag(std::string_view tag);

}  // namespace plat
