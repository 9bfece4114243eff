#include "platform/files/LockReach.h"
#include "platform/files/WriterTestHooks.h"

#include "platform/files/SmallFiles.h"

#include <sys/statfs.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace plat {

namespace {

std::mutex g_reachLock;
std::optional<bool> g_reachForTest;

// The options and type name of the mount that holds path (mountinfo: the last mount
// on the longest mount point above it); false when none is found.
bool MountOf(const std::string& path, std::string& typeName, std::string& options)
{
    std::vector<char> real(PATH_MAX + 1);
    if (::realpath(path.c_str(), real.data()) == nullptr)
        return false;
    const std::string full = real.data();
    std::string text;
    if (!smallfiles::ReadWhole("/proc/self/mountinfo", text, true) || text.empty())
        return false;
    size_t best = 0;
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        MountLine mount;
        if (!ParseMountLine(line, mount))
            continue;
        const std::string& point = mount.point;
        const bool above =
            point == "/" || full == point || (full.rfind(point, 0) == 0 && full[point.size()] == '/');
        if (above && point.size() >= best) {
            best = point.size();
            found = true;
            typeName = mount.type;
            options = mount.options;
        }
    }
    return found;
}

// File systems of one machine: its locks are the only ones.
constexpr long long kLocal[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x794C7630,  // overlay
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x3153464A,  // JFS
    0x52654973,  // ReiserFS
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // ZFS
    0x3434,      // NILFS
    0x482B,      // HFS+
    0x4D44,      // FAT
    0x2011BAB0,  // exFAT
    0x7366746E,  // NTFS
    0x15013346,  // UDF
    0xF15F,      // eCryptfs
};

bool LocalType(long long type)
{
    return std::find(std::begin(kLocal), std::end(kLocal), type & 0xFFFFFFFFll) != std::end(kLocal);
}

}  // namespace

bool ParseMountLine(std::string_view line, MountLine& mount)
{
    // "<id> <parent> <dev> <root> <mount point> <options> [<tags>...] - <type> <source> <options>"
    std::istringstream fields{std::string(line)};
    std::string id, parent, dev, root, point, mountOptions, field;
    if (!(fields >> id >> parent >> dev >> root >> point >> mountOptions))
        return false;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    if (field != "-" || !(fields >> type >> source >> superOptions))
        return false;
    // A space, tab, new line or backslash in a mount point reads "\ooo".
    std::string unescaped;
    for (size_t i = 0; i < point.size(); ++i) {
        if (point[i] == '\\' && i + 3 < point.size()) {
            unescaped += char(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            unescaped += point[i];
        }
    }
    mount = MountLine{unescaped, type, mountOptions + "," + superOptions};
    return true;
}

bool LocksMayNotReach(long long type, std::string_view typeName, std::string_view options)
{
    // A mount whose locks stay on this machine (or cluster node), whatever its type. An
    // OCFS2 mount keeps them cluster-wide only on a cluster stack that shares them, not
    // on its own classic one.
    bool sharedStack = false;
    while (!options.empty()) {
        const size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
        if (option == "nolock" || option == "local_lock=posix" || option == "local_lock=all" || option == "nobrl" ||
            option == "localflocks" || option == "lockproto=lock_nolock")
            return true;
        if (option.starts_with("cluster_stack=") && option != "cluster_stack=o2cb")
            sharedStack = true;
    }
    // Network and cluster file systems whose servers or cluster keep the locks of every
    // machine that mounts them.
    if (typeName == "nfs" || typeName == "nfs4" || typeName == "cifs" || typeName == "smb3" || typeName == "gfs2")
        return false;
    if (typeName == "ocfs2")
        return !sharedStack;
    // FUSE file systems, and shared ones whose locks may stay on one machine, whatever
    // their type number.
    constexpr std::string_view kShared[] = {"9p",        "ceph",   "afs",      "kafs",     "coda",
                                            "ncpfs",     "smbfs",  "glusterfs", "lustre",  "gpfs",
                                            "virtiofs",  "orangefs", "beegfs"};
    if (typeName.starts_with("fuse"))
        return true;
    for (const std::string_view shared : kShared)
        if (typeName == shared)
            return true;
    return !LocalType(type);
}

bool LocksMayNotReach(const std::string& folder)
{
    {
        const std::lock_guard lock(g_reachLock);
        if (g_reachForTest)
            return *g_reachForTest;
    }
    struct statfs st {};
    if (folder.empty() || ::statfs(folder.c_str(), &st) != 0)
        return true;
    std::string typeName, options;
    MountOf(folder, typeName, options);
    return LocksMayNotReach((long long)st.f_type, typeName, options);
}

void SetLocksMayNotReachForTest(const bool* mayNotReach)
{
    const std::lock_guard lock(g_reachLock);
    if (mayNotReach != nullptr)
        g_reachForTest = *mayNotReach;
    else
        g_reachForTest.reset();
}

}  // namespace plat
