#pragma once
// Journals of sets of renames in every form the suite has written (RenameJournal.h),
// as their writers wrote them: the first without the writer's host, the second with
// it, the third with its lock and the new files' file system ids and birth times, the
// fourth with the new files' pins and the targets' folders, the fifth with what each
// new file was. The form follows from what entries and lock hold, as it did.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/HostId.h"
#include "platform/files/JournalHash.h"
#include "platform/files/RenameJournal.h"

namespace journalforms {

inline std::string FormatAnyForm(long long pid, unsigned long long start, const plat::HostId& host,
                                 const std::vector<plat::RenameEntry>& entries, std::string_view lock = {})
{
    std::string text;
    const auto field = [&](std::string_view value) {
        text += value;
        text += '\0';
    };
    const bool pins = !entries.empty() && std::all_of(entries.begin(), entries.end(),
                                                      [](const plat::RenameEntry& e) { return !e.pin.empty(); });
    const bool seals =
        pins && std::all_of(entries.begin(), entries.end(), [](const plat::RenameEntry& e) { return e.sealed; });
    const bool marks = pins || !lock.empty() ||
                       std::any_of(entries.begin(), entries.end(),
                                   [](const plat::RenameEntry& e) { return e.fsid != 0 || e.birth != 0; });
    field(seals          ? "tolvek renames 5"
          : pins         ? "tolvek renames 4"
          : marks        ? "tolvek renames 3"
          : host.Known() ? "tolvek renames 2"
                         : "tolvek renames 1");
    field(std::to_string(pid));
    field(std::to_string(start));
    if (marks)
        field(host.Known() ? plat::FormatHost(host) : std::string());
    else if (host.Known())
        field(plat::FormatHost(host));
    if (marks)
        field(lock);
    field(std::to_string(entries.size()));
    for (const plat::RenameEntry& e : entries) {
        field(e.temp);
        field(e.target);
        field(e.aside);
        if (pins)
            field(e.pin);
        field(std::to_string(e.id.device));
        field(std::to_string(e.id.inode));
        if (marks) {
            field(plat::HexDigits(e.fsid, 16));
            field(std::to_string(e.birth));
        }
        if (pins) {
            field(e.hadOld ? "1" : "0");
            field(std::to_string(e.folder.device));
            field(std::to_string(e.folder.inode));
            field(plat::HexDigits(e.folderFsid, 16));
            field(std::to_string(e.folderBirth));
        }
        if (seals) {
            field(std::to_string(e.size));
            field(std::to_string(e.mtime));
            field(plat::HexDigits(e.ends, 16));
        }
    }
    field(plat::JournalChecksum(text));
    return text;
}

}  // namespace journalforms
