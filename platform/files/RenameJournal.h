#pragma once
// The journal of a set of renames (RenameSet.h): its fields, each ended by a zero byte,
// the first naming the journal's form and the last a check of the text before it.
// Every form ever written is read, each whole or not at all; the writer writes the
// product's form only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/MappedFile.h"
#include "platform/files/HostId.h"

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
    // The pin: a second link of the new file beside the target, held until the set
    // ends (empty in journals written before pins). Made by RenameTogether, with what
    // follows: whether the target had an old file, and the target's folder as it was
    // (device and inode, file system id, birth time; 0 where not given).
    std::string pin{};
    bool hadOld = false;
    FileId folder{};
    std::uint64_t folderFsid = 0;
    std::uint64_t folderBirth = 0;
    // What the new file was when its journal was written, which a later file differs
    // in where neither a pin nor a birth time proves it (no hard links, no birth times,
    // inode numbers new at each mount): its size, modification time (ns) and a check of
    // its first and last bytes. sealed: recorded (not in journals of earlier forms).
    // Set by RenameTogether.
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint64_t ends = 0;
    bool sealed = false;
};

// The journal of a set whose entries are pinned (RenameTogether), with what each new
// file was where every entry is sealed, else without (its new file could not be
// read). lock is the writer's lock (WriterLock.h; empty: none).
std::string FormatRenameJournal(long long pid, unsigned long long start, const HostId& host,
                                const std::vector<RenameEntry>& entries, std::string_view lock = {});
// A journal of any form read whole: false for text that is no whole journal (entries,
// host and lock are then empty). Journals written before hosts or locks were recorded
// read with an empty host and lock.
bool ParseRenameJournal(std::string_view text, long long& pid, unsigned long long& start, HostId& host,
                        std::vector<RenameEntry>& entries, std::string* lock = nullptr);
// The check a journal ends with: of text, as 16 hexadecimal digits.
std::string JournalChecksum(std::string_view text);

}  // namespace plat
