// The journals of sets of renames as each of their forms was written, read field by
// field (RenameJournal.h): every form read whole from a written sample, and a sample of
// each damaged in one field refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JournalForms.h"
#include "platform/files/HostId.h"
#include "platform/files/JournalHash.h"
#include "platform/files/RenameJournal.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHost = "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210:4026531836";
constexpr std::string_view kLock = "0123456789abcdef";

// A sample's fields, one a string; and the text made of them again, its check
// (the last field) made anew, so that a damaged field is refused by the form's own
// reading and not by the check.
std::vector<std::string> Fields(std::string_view text)
{
    std::vector<std::string> fields;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        fields.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

std::string Rechecked(std::vector<std::string> fields)
{
    fields.pop_back();
    std::string text;
    for (const std::string& f : fields)
        text += f + '\0';
    return text + plat::HexDigits(plat::TextHash(text), 16) + '\0';
}

plat::RenameEntry Entry(std::string temp, std::string target, std::string aside, plat::FileId id)
{
    plat::RenameEntry e;
    e.temp = std::move(temp);
    e.target = std::move(target);
    e.aside = std::move(aside);
    e.id = id;
    return e;
}

plat::RenameEntry Marked(plat::RenameEntry e, std::uint64_t fsid, std::uint64_t birth)
{
    e.fsid = fsid;
    e.birth = birth;
    return e;
}

plat::RenameEntry Pinned(plat::RenameEntry e, std::string pin, bool hadOld, plat::FileId folder,
                         std::uint64_t folderFsid, std::uint64_t folderBirth)
{
    e.pin = std::move(pin);
    e.hadOld = hadOld;
    e.folder = folder;
    e.folderFsid = folderFsid;
    e.folderBirth = folderBirth;
    return e;
}

plat::RenameEntry Sealed(plat::RenameEntry e, std::uint64_t size, std::uint64_t mtime, std::uint64_t ends)
{
    e.size = size;
    e.mtime = mtime;
    e.ends = ends;
    e.sealed = true;
    return e;
}

struct JournalSample {
    const char* form;
    std::string_view text;  // as the form's writer wrote it
    std::string host;       // FormatHost; empty: not known
    std::string lock;
    std::vector<plat::RenameEntry> entries;
    size_t damagedField;         // which field a damaged sample changes...
    std::string_view damagedTo;  // ...and to what
};

std::vector<JournalSample> Samples()
{
    const plat::FileId a{2049, 131}, b{2049, 132}, folder{2049, 2};
    const std::uint64_t fsid = 0xc0ffee01;
    return {
        {"first: no host", // renames 1
         "tolvek renames 1\0"
         "4242\0"
         "99\0"
         "2\0"
         "/data/.a.rdp.4242.0.101.part\0"
         "/data/a.rdp\0"
         "/data/.a.rdp.4242.1.202.old\0"
         "2049\0"
         "131\0"
         "/data/.b.rdp.4242.2.101.part\0"
         "/data/b.rdp\0"
         "/data/.b.rdp.4242.3.202.old\0"
         "2049\0"
         "132\0"
         "47fa02fb73ae2b92\0"sv,
         "", "",
         {Entry("/data/.a.rdp.4242.0.101.part", "/data/a.rdp", "/data/.a.rdp.4242.1.202.old", a),
          Entry("/data/.b.rdp.4242.2.101.part", "/data/b.rdp", "/data/.b.rdp.4242.3.202.old", b)},
         3, "3"},  // more entries counted than written
        {"second: the writer's host",
         "tolvek renames 2\0"
         "4242\0"
         "99\0"
         "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210:4026531836\0"
         "2\0"
         "/data/.a.rdp.4242.0.101.h94c7536c.part\0"
         "/data/a.rdp\0"
         "/data/.a.rdp.4242.1.202.h94c7536c.old\0"
         "2049\0"
         "131\0"
         "/data/.b.rdp.4242.2.101.h94c7536c.part\0"
         "/data/b.rdp\0"
         "/data/.b.rdp.4242.3.202.h94c7536c.old\0"
         "2049\0"
         "132\0"
         "67876991525deeef\0"sv,
         std::string(kHost), "",
         {Entry("/data/.a.rdp.4242.0.101.h94c7536c.part", "/data/a.rdp", "/data/.a.rdp.4242.1.202.h94c7536c.old", a),
          Entry("/data/.b.rdp.4242.2.101.h94c7536c.part", "/data/b.rdp", "/data/.b.rdp.4242.3.202.h94c7536c.old", b)},
         3, ""},  // a host that is no host's
        {"third: its lock, file system ids and birth times",
         "tolvek renames 3\0"
         "4242\0"
         "99\0"
         "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210:4026531836\0"
         "0123456789abcdef\0"
         "2\0"
         "/data/.a.rdp.4242.0.101.h94c7536c.part\0"
         "/data/a.rdp\0"
         "/data/.a.rdp.4242.1.202.h94c7536c.old\0"
         "2049\0"
         "131\0"
         "00000000c0ffee01\0"
         "1700000000123456789\0"
         "/data/.b.rdp.4242.2.101.h94c7536c.part\0"
         "/data/b.rdp\0"
         "/data/.b.rdp.4242.3.202.h94c7536c.old\0"
         "2049\0"
         "132\0"
         "00000000c0ffee01\0"
         "1700000000223456789\0"
         "aa1769101aa1a845\0"sv,
         std::string(kHost), std::string(kLock),
         {Marked(Entry("/data/.a.rdp.4242.0.101.h94c7536c.part", "/data/a.rdp",
                       "/data/.a.rdp.4242.1.202.h94c7536c.old", a),
                 fsid, 1700000000123456789u),
          Marked(Entry("/data/.b.rdp.4242.2.101.h94c7536c.part", "/data/b.rdp",
                       "/data/.b.rdp.4242.3.202.h94c7536c.old", b),
                 fsid, 1700000000223456789u)},
         11, "c0ffee01"},  // a file system id of fewer than 16 digits
        {"fourth: pins and the targets' folders, a host not known",
         "tolvek renames 4\0"
         "4242\0"
         "99\0"
         "\0"
         "0123456789abcdef\0"
         "2\0"
         "/data/.a.rdp.4242.0.101.part\0"
         "/data/a.rdp\0"
         "/data/.a.rdp.4242.1.202.old\0"
         "/data/.a.rdp.4242.2.303.new\0"
         "2049\0"
         "131\0"
         "00000000c0ffee01\0"
         "1700000000123456789\0"
         "1\0"
         "2049\0"
         "2\0"
         "00000000c0ffee01\0"
         "1690000000000000000\0"
         "/data/.b.rdp.4242.4.101.part\0"
         "/data/b.rdp\0"
         "/data/.b.rdp.4242.5.202.old\0"
         "/data/.b.rdp.4242.6.303.new\0"
         "2049\0"
         "132\0"
         "00000000c0ffee01\0"
         "1700000000223456789\0"
         "0\0"
         "2049\0"
         "2\0"
         "00000000c0ffee01\0"
         "1690000000000000000\0"
         "29784893cd1ee214\0"sv,
         "", std::string(kLock),
         {Pinned(Marked(Entry("/data/.a.rdp.4242.0.101.part", "/data/a.rdp", "/data/.a.rdp.4242.1.202.old", a), fsid,
                        1700000000123456789u),
                 "/data/.a.rdp.4242.2.303.new", true, folder, fsid, 1690000000000000000u),
          Pinned(Marked(Entry("/data/.b.rdp.4242.4.101.part", "/data/b.rdp", "/data/.b.rdp.4242.5.202.old", b), fsid,
                        1700000000223456789u),
                 "/data/.b.rdp.4242.6.303.new", false, folder, fsid, 1690000000000000000u)},
         14, "2"},  // whether the target had an old file, neither 0 nor 1
        {"fifth: what the new files were",
         "tolvek renames 5\0"
         "4242\0"
         "99\0"
         "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210:4026531836\0"
         "0123456789abcdef\0"
         "2\0"
         "/data/.a.rdp.4242.0.101.h94c7536c.part\0"
         "/data/a.rdp\0"
         "/data/.a.rdp.4242.1.202.h94c7536c.old\0"
         "/data/.a.rdp.4242.2.303.h94c7536c.new\0"
         "2049\0"
         "131\0"
         "00000000c0ffee01\0"
         "1700000000123456789\0"
         "1\0"
         "2049\0"
         "2\0"
         "00000000c0ffee01\0"
         "1690000000000000000\0"
         "1048576\0"
         "1700000000999999999\0"
         "0123456789abcdef\0"
         "/data/.b.rdp.4242.4.101.h94c7536c.part\0"
         "/data/b.rdp\0"
         "/data/.b.rdp.4242.5.202.h94c7536c.old\0"
         "/data/.b.rdp.4242.6.303.h94c7536c.new\0"
         "2049\0"
         "132\0"
         "00000000c0ffee01\0"
         "1700000000223456789\0"
         "0\0"
         "2049\0"
         "2\0"
         "00000000c0ffee01\0"
         "1690000000000000000\0"
         "7\0"
         "1700000001000000000\0"
         "fedcba9876543210\0"
         "87719567f55f19bd\0"sv,
         std::string(kHost), std::string(kLock),
         {Sealed(Pinned(Marked(Entry("/data/.a.rdp.4242.0.101.h94c7536c.part", "/data/a.rdp",
                                     "/data/.a.rdp.4242.1.202.h94c7536c.old", a),
                               fsid, 1700000000123456789u),
                        "/data/.a.rdp.4242.2.303.h94c7536c.new", true, folder, fsid, 1690000000000000000u),
                 1048576, 1700000000999999999u, 0x0123456789abcdefu),
          Sealed(Pinned(Marked(Entry("/data/.b.rdp.4242.4.101.h94c7536c.part", "/data/b.rdp",
                                     "/data/.b.rdp.4242.5.202.h94c7536c.old", b),
                               fsid, 1700000000223456789u),
                        "/data/.b.rdp.4242.6.303.h94c7536c.new", false, folder, fsid, 1690000000000000000u),
                 7, 1700000001000000000u, 0xfedcba9876543210u)},
         37, "fedcba987654321"},  // a check of the ends one digit short
    };
}

}  // namespace

// Each form reads whole from a sample as its writer wrote it, every field in its place,
// and its writer writes the same text again from what was read (the product's writer
// too, for its forms).
TEST(RenameJournal, EveryFormReadsFromAWrittenSample)
{
    for (const JournalSample& s : Samples()) {
        SCOPED_TRACE(s.form);
        long long pid = 0;
        unsigned long long start = 0;
        plat::HostId host;
        std::vector<plat::RenameEntry> entries;
        std::string lock = "stale";
        ASSERT_TRUE(plat::ParseRenameJournal(s.text, pid, start, host, entries, &lock));
        EXPECT_EQ(pid, 4242);
        EXPECT_EQ(start, 99u);
        EXPECT_EQ(host.Known() ? plat::FormatHost(host) : std::string(), s.host);
        EXPECT_EQ(lock, s.lock);
        ASSERT_EQ(entries.size(), s.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const plat::RenameEntry &got = entries[i], &want = s.entries[i];
            SCOPED_TRACE(want.target);
            EXPECT_EQ(got.temp, want.temp);
            EXPECT_EQ(got.target, want.target);
            EXPECT_EQ(got.aside, want.aside);
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.fsid, want.fsid);
            EXPECT_EQ(got.birth, want.birth);
            EXPECT_EQ(got.pin, want.pin);
            EXPECT_EQ(got.hadOld, want.hadOld);
            EXPECT_EQ(got.folder, want.folder);
            EXPECT_EQ(got.folderFsid, want.folderFsid);
            EXPECT_EQ(got.folderBirth, want.folderBirth);
            EXPECT_EQ(got.size, want.size);
            EXPECT_EQ(got.mtime, want.mtime);
            EXPECT_EQ(got.ends, want.ends);
            EXPECT_EQ(got.sealed, want.sealed);
        }
        EXPECT_EQ(journalforms::FormatAnyForm(pid, start, host, entries, lock), s.text);
        // The product's writer, for the forms it writes.
        if (s.text.starts_with("tolvek renames 4"sv) || s.text.starts_with("tolvek renames 5"sv)) {
            EXPECT_EQ(plat::FormatRenameJournal(pid, start, host, entries, lock), s.text);
        }
    }
}

// A sample damaged in one field of its form's own is refused, its check made anew; so is
// one whose check no longer fits, and one cut short. Nothing half read is handed out.
TEST(RenameJournal, EveryFormRefusesADamagedSample)
{
    for (const JournalSample& s : Samples()) {
        SCOPED_TRACE(s.form);
        std::vector<std::string> fields = Fields(s.text);
        ASSERT_LT(s.damagedField, fields.size() - 1);
        ASSERT_EQ(Rechecked(fields), s.text);
        fields[s.damagedField] = std::string(s.damagedTo);
        std::string flipped(s.text);
        flipped[flipped.size() / 2] ^= 1;
        const std::string damaged[] = {Rechecked(fields), flipped, std::string(s.text.substr(0, s.text.size() - 1))};
        for (const std::string& text : damaged) {
            long long pid = 0;
            unsigned long long start = 0;
            plat::HostId host;
            std::vector<plat::RenameEntry> entries;
            std::string lock;
            EXPECT_FALSE(plat::ParseRenameJournal(text, pid, start, host, entries, &lock));
            EXPECT_TRUE(entries.empty());
            EXPECT_FALSE(host.Known());
            EXPECT_TRUE(lock.empty());
        }
    }
}

// The check of a new file's ends: FNV-1a over the bytes taken eight at a time as a
// little-endian word, the rest one at a time, whatever the host and wherever the
// bytes start. Journals already written hold its values, so they must never change.
TEST(RenameJournal, TheCheckOfTheEndsKeepsItsValue)
{
    EXPECT_EQ(plat::EndsHash("the ends of a new file: 41 bytes in all.!"), 0x4d2381bf3afea2ecull);
    const auto byHand = [](std::string_view bytes) {
        std::uint64_t h = 14695981039346656037ull;
        size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word = 0;
            for (size_t b = 8; b-- > 0;)
                word = word << 8 | static_cast<unsigned char>(bytes[i + b]);
            h = (h ^ word) * 1099511628211ull;
            h ^= h >> 32;
        }
        for (; i < bytes.size(); ++i)
            h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        return h;
    };
    std::string bytes(16384 + 16, '\0');
    std::uint32_t x = 7;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    for (const size_t length : {0, 1, 7, 8, 9, 15, 16, 4096, 8197, 16384})
        for (const size_t from : {0, 1, 3, 8})
            EXPECT_EQ(plat::EndsHash(std::string_view(bytes).substr(from, length)),
                      byHand(std::string_view(bytes).substr(from, length)))
                << length << " bytes from " << from;
}
