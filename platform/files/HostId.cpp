/*
 * Tells which host a process runs on from its machine id, boot id and process-id namespace inode,
 * and turns that into colon-separated text and a short tag for file names. ThisHost reads the ids
 * once per process and the namespace on each call, unless a test has set a host under the mutex.
 * HostTag hashes FormatHost's text, and TakeHostTag strips such a tag off a name for
 * IsThisHostsTag to compare.
 */
#include "platform/files/HostId.h"
#include "platform/files/WriterTestHooks.h"

#include "platform/files/Fd.h"
#include "platform/files/JournalHash.h"
#include "platform/files/SmallFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace plat {

namespace {

// The first line of a small file, without dashes, when it is all lower-case hex.
std::string HexLine(const char* path)
{
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return {};
    char buf[128];
    // One read of at most 128 bytes; a failed read gives n = -1, so the loop adds nothing.
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    std::string hex;
    for (ssize_t i = 0; i < n && buf[i] != '\n'; ++i)
        if (buf[i] != '-')
            hex += buf[i];
    // A line longer than 64 digits, or one that is not hex, counts as no id.
    return hex.size() <= 64 && smallfiles::IsHex(hex) ? hex : std::string();
}

std::mutex g_hostLock;
std::optional<HostId> g_hostForTest;

}  // namespace

HostId ThisHost()
{
    {
        const std::lock_guard lock(g_hostLock);
        if (g_hostForTest)
            return *g_hostForTest;
    }
    // The machine and its boot stay for the process's life; its namespace is read
    // each time, as a child may be in another.
    static const HostId machine = [] {
        HostId h;
        h.machine = HexLine("/etc/machine-id");
        if (h.machine.empty())
            h.machine = HexLine("/var/lib/dbus/machine-id");
        h.boot = HexLine("/proc/sys/kernel/random/boot_id");
        return h;
    }();
    HostId host = machine;
    struct stat st {};
    if (::stat("/proc/self/ns/pid", &st) == 0)
        host.pidNamespace = st.st_ino;
    if (host.pidNamespace == 0)
        host.boot.clear();  // a process id of which namespace cannot be told
    return host;
}

void SetHostForTest(const HostId* host)
{
    const std::lock_guard lock(g_hostLock);
    if (host != nullptr)
        g_hostForTest = *host;
    else
        g_hostForTest.reset();
}

std::string FormatHost(const HostId& host)
{
    return host.machine + ":" + host.boot + ":" + std::to_string(host.pidNamespace);
}

bool ParseHost(std::string_view text, HostId& host)
{
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    // For "ab:cd:5", first is 2 and second is 5, giving machine "ab", boot "cd" and namespace text
    // "5".
    const std::string_view machine = text.substr(0, first), boot = text.substr(first + 1, second - first - 1);
    unsigned long long n = 0;
    // Machine may be empty, but boot and a nonzero namespace are required, as Known() needs them.
    if (machine.size() > 64 || boot.empty() || boot.size() > 64 || !smallfiles::IsHex(machine) ||
        !smallfiles::IsHex(boot) || !smallfiles::Number(text.substr(second + 1), n) || n == 0)
        return false;
    host = HostId{std::string(machine), std::string(boot), n};
    return true;
}

std::string HostTag(const HostId& host)
{
    if (!host.Known())
        return {};
    // Folds the hash's high half into its low one and keeps 8 hex digits, which is 32 bits.
    const std::uint64_t h = TextHash(FormatHost(host));
    // Appended, not prefixed: g++ 12 takes "h" + string for an overlapping copy (-Wrestrict).
    return std::string("h").append(HexDigits(h ^ (h >> 32), 8));
}

std::string_view TakeHostTag(std::string_view& name)
{
    constexpr size_t kTag = 9;
    // Needs ".h" and 8 hex digits at the end: "state.h0123abcd" yields "h0123abcd" and leaves
    // "state".
    if (name.size() < kTag + 1 || name[name.size() - kTag - 1] != '.' || name[name.size() - kTag] != 'h' ||
        !smallfiles::IsHex(name.substr(name.size() - kTag + 1)))
        return {};
    const std::string_view tag = name.substr(name.size() - kTag);
    name.remove_suffix(kTag + 1);
    return tag;
}

bool IsThisHostsTag(std::string_view tag)
{
    return tag.empty() || tag == HostTag(ThisHost());
}

}  // namespace plat
