#pragma once
// Whether the locks of a folder reach every machine that shares it (WriterIdentity.h
// judges writers by it), told from its file system and its mount.

#include <string>
#include <string_view>

namespace plat {

// Whether the locks of folder may not reach every machine that shares it, so that a
// free lock proves nothing about a writer of another boot: a FUSE file system (sshfs,
// bindfs and the like lock on this machine alone), 9p and other shared ones whose locks
// stay on one machine, a mount that keeps its locks to itself (NFS "nolock" or
// "local_lock=posix" or "all", CIFS "nobrl", GFS2 and OCFS2 "localflocks", OCFS2
// without a cluster stack that keeps them cluster-wide), and a type not known. NFS,
// SMB (CIFS), GFS2 and OCFS2 on its cluster stack keep their locks for every machine.
// The second form judges a file system by its type (statfs), its type's name and its
// mount's options (mountinfo).
bool LocksMayNotReach(const std::string& folder);
bool LocksMayNotReach(long long type, std::string_view typeName, std::string_view options);
// One line of /proc/self/mountinfo: its mount point (unescaped), its type's name and
// its mount's and super block's options, one list; false for a line that is none.
struct MountLine {
    std::string point;
    std::string type;
    std::string options;
};
bool ParseMountLine(std::string_view line, MountLine& mount);

}  // namespace plat
