// Arbitrary bytes as what a start of the suite reads from the user's state folder.
// An even first byte: the list of temporaries. Its entries are absolute paths without
// zero bytes of writers with a process id (and a host and a lock, or none as in lists
// written before they were recorded), written back and read again to the same
// entries. Then
// the entries, moved into a scratch folder beside files of the user, are cleaned up as
// a start does: nothing is removed but files with a temporary's name of a writer that
// is gone, the entries and files of writers elsewhere stay, and the list keeps only
// entries that it read. An odd first byte: the journal of a set of renames (with its
// writer's host and lock, the new files' marks and pins and the targets' folders, or
// without, as written before),
// which is read only whole: what is read writes back to the very same bytes, and a
// journal with one byte changed is refused.
//
// With FUZZ_SEEDS set to a folder, the first run writes a few inputs there.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/files/HostId.h"
#include "platform/files/RenameSet.h"
#include "platform/files/TempRegistry.h"
#include "platform/files/WriterIdentity.h"
#include "platform/files/WriterLock.h"
#include "tests/support/JournalForms.h"

namespace {

const std::string& Scratch()
{
    static const std::string dir = fuzzsupport::ScratchName("fuzz_temporaries");
    return dir;
}

// Files that are no temporaries, beside the ones the list names.
const char* const kUserFiles[] = {"thesis.txt", "scene.rdp", ".scene.rdp.1.0.1.part.bak", "#preview.rdp",
                                  ".x.rdp.1.0.1.old"};

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteSeeds(const std::string& dir)
{
    const std::string me = std::to_string(::getpid());
    const plat::HostId here = plat::ThisHost();
    const plat::HostId elsewhere{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210", 4026531836};
    const std::string tag = plat::HostTag(here), otherTag = plat::HostTag(elsewhere);
    std::vector<std::string> seeds = {
        std::string(1, '\0') + me + " 0 /home/user/.scene.rdp." + me + ".0.7.part\n1 5 /tmp/#preview12.rdp\n3 0 /tmp/#preview12.tmf\n",
        std::string(1, '\0') + "999999 123 /data/.x.tmp.999999.3.4.part\ngarbage\n42 0 relative\n7 7 /a\n",
        std::string(1, '\0') + "999999 5 " + plat::FormatHost(here) + " /data/.x.tmp.999999.3.4." + tag + ".part\n" +
            "999999 5 " + plat::FormatHost(elsewhere) + " /data/.x.tmp.999999.3.5." + otherTag + ".part\n" +
            "12 0 :1:2 /tmp/#preview1.rdp\n13 0 x:y:1 /a\n",
        std::string(1, '\0') + "999999 5 " + plat::FormatHost(here) + " w0123456789abcdef /data/.x.tmp.999999.3.4." +
            tag + ".part\n14 0 wfedcba9876543210 /tmp/#preview2.rdp\n15 0 wXYZ /b\n",
    };
    const std::vector<plat::RenameEntry> entries = {
        {"/data/.a.rdp.4242.0.1.part", "/data/a.rdp", "/data/.a.rdp.4242.1.2.old", {2049, 77}},
        {"/data/b/.a.rdp.txt.4242.2.3.part", "/data/b/a.rdp.txt", "/data/b/.a.rdp.txt.4242.3.4.old", {2049, 78}},
    };
    seeds.push_back(std::string(1, '\1') + journalforms::FormatAnyForm(4242, 99, {}, entries));
    std::vector<plat::RenameEntry> tagged = entries;
    for (plat::RenameEntry& e : tagged) {
        e.temp.insert(e.temp.size() - 5, "." + otherTag);
        e.aside.insert(e.aside.size() - 4, "." + otherTag);
    }
    seeds.push_back(std::string(1, '\1') + journalforms::FormatAnyForm(4242, 99, elsewhere, tagged));
    std::vector<plat::RenameEntry> marked = tagged;
    marked[0].fsid = 0x1234abcd5678ef01ull;
    marked[0].birth = 1797149518123456789ull;
    marked[1].id = {};
    seeds.push_back(std::string(1, '\1') + journalforms::FormatAnyForm(4242, 99, elsewhere, marked, "0123456789abcdef"));
    seeds.push_back(std::string(1, '\1') + journalforms::FormatAnyForm(4242, 99, {}, entries, "00000000ffffffff"));
    std::vector<plat::RenameEntry> pinned = marked;
    for (plat::RenameEntry& e : pinned)
        e.pin = e.aside.substr(0, e.aside.size() - 3) + "new";
    pinned[0].hadOld = true;
    pinned[0].folder = {2049, 12};
    pinned[0].folderFsid = 0x1234abcd5678ef01ull;
    pinned[0].folderBirth = 1797149518000000001ull;
    seeds.push_back(std::string(1, '\1') + journalforms::FormatAnyForm(4242, 99, elsewhere, pinned, "0123456789abcdef"));
    seeds.push_back(std::string(1, '\1') + journalforms::FormatAnyForm(4242, 99, elsewhere, pinned));
    int n = 0;
    for (const std::string& seed : seeds)
        fuzzsupport::WriteFile(dir + "/state" + std::to_string(n++), seed.data(), seed.size());
}

void FuzzList(std::string_view text)
{
    fuzzsupport::g_step = "list";
    const std::vector<plat::TemporaryEntry> entries = plat::ParseTemporaries(text);
    std::size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    FUZZ_CHECK(entries.size() <= lines + 1);
    for (const plat::TemporaryEntry& e : entries) {
        FUZZ_CHECK(e.pid > 0 && e.pid <= INT_MAX);
        FUZZ_CHECK(!e.path.empty() && e.path[0] == '/');
        FUZZ_CHECK(e.path.find('\n') == std::string::npos && e.path.find('\0') == std::string::npos);
        plat::HostId host;
        FUZZ_CHECK(!e.host.Known() || (plat::ParseHost(plat::FormatHost(e.host), host) && host == e.host));
        FUZZ_CHECK(e.lock.empty() || plat::IsLockName(e.lock));
    }
    FUZZ_CHECK(plat::ParseTemporaries(plat::FormatTemporaries(entries)) == entries);

    fuzzsupport::g_step = "cleanup";
    // The entries' names in a scratch folder, each made as a file, beside the user's.
    const std::string folder = Scratch() + "/files";
    const std::string state = Scratch() + "/state";
    std::vector<plat::TemporaryEntry> moved;
    for (const plat::TemporaryEntry& e : entries) {
        const std::string name = e.path.substr(e.path.rfind('/') + 1);
        if (name.empty() || name == "." || name == ".." || name.size() > 200 || moved.size() >= 16)
            continue;
        moved.push_back({e.pid, e.start, folder + "/" + name, e.host, e.lock});
    }
    ::mkdir(folder.c_str(), 0700);
    for (const char* name : kUserFiles)
        fuzzsupport::WriteFile(folder + "/" + name, "u", 1);
    for (const plat::TemporaryEntry& e : moved)
        fuzzsupport::WriteFile(e.path, "t", 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string list = plat::TemporariesListPath();
    ::mkdir(state.c_str(), 0700);
    ::mkdir(list.substr(0, list.rfind('/')).c_str(), 0700);
    const std::string written = plat::FormatTemporaries(moved);
    fuzzsupport::WriteFile(list, written.data(), written.size());

    std::vector<plat::WriterState> states;
    for (const plat::TemporaryEntry& e : moved)
        states.push_back(plat::StateOfWriter(e.pid, e.start, e.host, e.lock));
    const int removed = plat::RemoveOrphanedTemporaries();
    for (const char* name : kUserFiles)
        FUZZ_CHECK(Exists(folder + "/" + std::string(name)));
    const std::vector<std::uint8_t> after = fuzzsupport::ReadFile(list);
    const std::vector<plat::TemporaryEntry> left =
        plat::ParseTemporaries(std::string_view(reinterpret_cast<const char*>(after.data()), after.size()));
    // A writer elsewhere keeps its entry and its file.
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (states[i] != plat::WriterState::Elsewhere)
            continue;
        FUZZ_CHECK(Exists(moved[i].path));
        bool listed = false;
        for (const plat::TemporaryEntry& e : left)
            listed = listed || e == moved[i];
        FUZZ_CHECK(listed);
    }
    int gone = 0;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const plat::TemporaryEntry& e = moved[i];
        bool seen = false;
        for (std::size_t k = 0; k < i; ++k)
            seen = seen || moved[k].path == e.path;
        if (seen || Exists(e.path))
            continue;
        ++gone;
        bool named = false;
        for (std::size_t k = 0; k < moved.size(); ++k) {
            const plat::TemporaryEntry& o = moved[k];
            named = named || (o.path == e.path && states[k] == plat::WriterState::Gone &&
                              plat::IsTemporaryName(e.path.substr(e.path.rfind('/') + 1), o.pid, o.host));
        }
        FUZZ_CHECK(named);
    }
    FUZZ_CHECK(removed == gone);
    for (const plat::TemporaryEntry& e : left) {
        bool read = false;
        for (const plat::TemporaryEntry& o : moved)
            read = read || o == e;
        FUZZ_CHECK(read);
    }
    for (const plat::TemporaryEntry& e : moved)
        ::unlink(e.path.c_str());
    for (const char* name : kUserFiles)
        ::unlink((folder + "/" + name).c_str());
}

void FuzzJournal(std::string_view text, fuzzsupport::Dice& dice)
{
    fuzzsupport::g_step = "journal";
    long long pid = 0;
    unsigned long long start = 0;
    plat::HostId host;
    std::string lock;
    std::vector<plat::RenameEntry> entries;
    if (!plat::ParseRenameJournal(text, pid, start, host, entries, &lock))
        return;
    FUZZ_CHECK(lock.empty() || plat::IsLockName(lock));
    FUZZ_CHECK(pid > 0 && !entries.empty());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const plat::RenameEntry& e = entries[i];
        FUZZ_CHECK(e.target[0] == '/');
        const std::string folder = e.target.substr(0, e.target.rfind('/') + 1);
        FUZZ_CHECK(e.temp.compare(0, folder.size(), folder) == 0 && e.aside.compare(0, folder.size(), folder) == 0);
        FUZZ_CHECK(plat::IsTemporaryName(e.temp.substr(folder.size()), pid, host));
        for (std::size_t k = 0; k < i; ++k)
            FUZZ_CHECK(entries[k].target != e.target);
    }
    FUZZ_CHECK(journalforms::FormatAnyForm(pid, start, host, entries, lock) == text);

    fuzzsupport::g_step = "damaged journal";
    std::string damaged(text);
    damaged[dice.Next(uint32_t(damaged.size()))] ^= char(1 + dice.Next(255));
    long long p = 0;
    unsigned long long s = 0;
    plat::HostId h;
    std::vector<plat::RenameEntry> e;
    FUZZ_CHECK(!plat::ParseRenameJournal(damaged, p, s, h, e));
    FUZZ_CHECK(!plat::ParseRenameJournal(text.substr(0, text.size() - 1), p, s, h, e));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("FUZZ_SEEDS"))
        WriteSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    fuzzsupport::Dice dice(data, size);
    // An exact copy, so that a read past the text is a read past this block.
    const std::vector<char> bytes(data + 1, data + size);
    const std::string_view text(bytes.data(), bytes.size());
    if (data[0] % 2 == 0)
        FuzzList(text);
    else
        FuzzJournal(text, dice);
    return 0;
}
