#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileSteps.h"
#include "platform/files/SmallFiles.h"
#include "TempDir.h"
#include "Watchdog.h"

namespace {

struct NumberCase {
    std::string_view text;
    bool takes;                  // TakeNumber
    std::string_view rest;       // what TakeNumber leaves
    bool whole;                  // Number
    unsigned long long value;    // where either reads it
};

constexpr NumberCase kNumbers[] = {
    {"0", true, "", true, 0},
    {"7", true, "", true, 7},
    {"123 rest", true, " rest", false, 123},
    {"007", true, "", false, 7},  // leading zeros: a name's digits, not a journal's
    {"1234567890123456789", true, "", true, 1234567890123456789ull},
    {"12345678901234567890", false, "12345678901234567890", false, 0},  // 20 digits
    {"", false, "", false, 0},
    {"-1", false, "-1", false, 0},
    {" 1", false, " 1", false, 0},
    {"1x", true, "x", false, 1},
};

struct HexCase {
    std::string_view text;
    bool isHex;
    bool hex16;
    std::uint64_t value;
};

constexpr HexCase kHex[] = {
    {"", true, false, 0},
    {"0123456789abcdef", true, true, 0x0123456789abcdefull},
    {"ffffffffffffffff", true, true, ~std::uint64_t(0)},
    {"0123456789ABCDEF", false, false, 0},  // upper case is not written
    {"0123456789abcde", true, false, 0},    // 15 digits
    {"0123456789abcdef0", true, false, 0},  // 17 digits
    {"0123456789abcdeg", false, false, 0},
};

std::string Content(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(plat::smallfiles::ReadWhole(path, text)) << path;
    return text;
}

std::string g_atStep;  // what the target held at the step
std::string g_fresh;   // and the fresh file

void LookAtStep(std::string_view step, int)
{
    if (step != "small-files-test")
        return;
    std::string target, fresh;
    plat::smallfiles::ReadWhole(g_atStep, target, true);
    plat::smallfiles::ReadWhole(g_fresh, fresh, true);
    g_atStep = target;
    g_fresh = fresh;
}

}  // namespace

TEST(SmallFiles, NumbersAndHexReadAsTheirTablesSay)
{
    for (const NumberCase& c : kNumbers) {
        std::string_view text = c.text;
        unsigned long long value = 99;
        const bool took = plat::smallfiles::TakeNumber(text, value);
        EXPECT_EQ(took, c.takes) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
        if (took) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        value = 99;
        EXPECT_EQ(plat::smallfiles::Number(c.text, value), c.whole) << c.text;
        if (c.whole) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    for (const HexCase& c : kHex) {
        EXPECT_EQ(plat::smallfiles::IsHex(c.text), c.isHex) << c.text;
        std::uint64_t value = 99;
        EXPECT_EQ(plat::smallfiles::Hex16(c.text, value), c.hex16) << c.text;
        if (c.hex16) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(SmallFiles, PathsAreMadeAbsoluteAndTheirFoldersTold)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(plat::smallfiles::Absolute("/a/b"), "/a/b");
    EXPECT_EQ(plat::smallfiles::Absolute("b"), std::string(cwd) + "/b");
    EXPECT_EQ(plat::smallfiles::FolderOf("/a/b"), "/a");
    EXPECT_EQ(plat::smallfiles::FolderOf("/b"), "/");
    EXPECT_EQ(plat::smallfiles::FolderOf("b"), ".");
}

// Written whole under a name of its own, renamed into place after the step, and read
// back as written, a null byte and a line end included.
TEST(SmallFiles, AFileWrittenWholeReadsBackWhole)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("list"), fresh = dir.File("list.new");
    std::ofstream(path) << "old";
    const std::string text = std::string("first\n") + '\0' + std::string(10000, 'x') + "\n";
    for (const bool sync : {false, true}) {
        g_atStep = path;
        g_fresh = fresh;
        const plat::FileStepHook before = plat::SetFileStepHook(LookAtStep);
        EXPECT_EQ(plat::smallfiles::ReplaceWhole(path, fresh, text, sync, "small-files-test"), 0);
        plat::SetFileStepHook(before);
        // The target as it was until the rename (the first round put text there).
        EXPECT_EQ(g_atStep, sync ? text : "old");
        EXPECT_EQ(g_fresh, text);
        EXPECT_EQ(Content(path), text);
        EXPECT_FALSE(std::ifstream(fresh).good());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::string more = "kept ";
    ASSERT_TRUE(plat::smallfiles::ReadWhole(path, more));
    EXPECT_EQ(more, "kept " + text);  // appended to what text held
}

// A file read whole: one over the limit, one that is missing or a symbolic link is
// refused; a missing one reads empty where that is asked.
TEST(SmallFiles, AWholeReadRefusesWhatItMayNotTake)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("journal");
    std::ofstream(path) << std::string(5000, 'j');
    std::string text;
    EXPECT_TRUE(plat::smallfiles::ReadWhole(path, text, false, 5000));
    EXPECT_EQ(text.size(), 5000u);
    text.clear();
    EXPECT_FALSE(plat::smallfiles::ReadWhole(path, text, false, 4999));

    text = "";
    EXPECT_FALSE(plat::smallfiles::ReadWhole(dir.File("missing"), text));
    EXPECT_TRUE(plat::smallfiles::ReadWhole(dir.File("missing"), text, true));
    EXPECT_EQ(text, "");

    ASSERT_EQ(::symlink(path.c_str(), dir.File("link").c_str()), 0);
    EXPECT_FALSE(plat::smallfiles::ReadWhole(dir.File("link"), text, true));
}

// Anything but a regular file is refused at once: a FIFO without a writer (which an
// open for reading would wait on for good) and a folder.
TEST(SmallFiles, AWholeReadRefusesAFifoOrAFolderAtOnce)
{
    testsupport::Watchdog watchdog("a whole read of a FIFO", std::chrono::seconds(20));
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        std::string text;
        EXPECT_FALSE(plat::smallfiles::ReadWhole(dir.File(name), text, true));
        EXPECT_EQ(text, "");
    }
}

// A write that cannot be put in place leaves the target as it was and no file of its
// own; a symbolic link at the fresh name is neither followed nor removed.
TEST(SmallFiles, AFailedReplaceLeavesTheTargetAndNoFile)
{
    testsupport::TempDir dir;
    const std::string folder = dir.File("folder"), fresh = dir.File("folder.new");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/inside") << "x";
    EXPECT_NE(plat::smallfiles::ReplaceWhole(folder, fresh, "text", true), 0);
    EXPECT_TRUE(std::ifstream(folder + "/inside").good());
    EXPECT_FALSE(std::ifstream(fresh).good());

    const std::string path = dir.File("list"), other = dir.File("other");
    std::ofstream(path) << "old";
    std::ofstream(other) << "other";
    ASSERT_EQ(::symlink(other.c_str(), (path + ".new").c_str()), 0);
    EXPECT_EQ(plat::smallfiles::ReplaceWhole(path, path + ".new", "text", false), ELOOP);
    EXPECT_EQ(Content(path), "old");
    EXPECT_EQ(Content(other), "other");
    struct stat st {};
    EXPECT_EQ(::lstat((path + ".new").c_str(), &st), 0);
}
