// A read of a mapped file that fails, told as a failure of that file: a page past
// the end of a file another program cut short, and a page a file system cannot read
// (EIO), on the reading thread and on a helper of the parallel loop.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "FuseFolder.h"
#include "TempDir.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPage = 4096;
constexpr std::int64_t kLength = 64 * kPage;

void MakeFile(const std::string& path, std::int64_t length)
{
    std::ofstream(path, std::ios::binary) << std::string(std::size_t(length), 'r');
}

struct Told {
    std::string file;
    std::string reason;
    int osError = 0;
};

// What read throws from inside the guard, as the guard's caller catches it.
Told ReadGuarded(const std::function<void()>& read)
{
    Told told;
    try {
        plat::CallMappedReadGuarded(read);
        ADD_FAILURE() << "the read did not fail";
    } catch (plat::Exception* e) {
        auto* file = dynamic_cast<plat::FileException*>(e);
        EXPECT_NE(file, nullptr) << "not a failure of a file";
        if (file) {
            told.file = file->m_strFileName;
            told.reason = file->m_strReason;
            told.osError = file->m_lOsError;
        }
        e->Delete();
    } catch (const plat::HardwareFault& fault) {
        ADD_FAILURE() << "a fault of no file: " << std::hex << fault.code;
    }
    return told;
}

// Ways a reader meets the lost page: a plain load, ReadMapped (through the file, then
// the view), and a load on whichever thread of the parallel loop reads it.
struct Reader {
    const char* name;
    std::function<void(const unsigned char* view, std::int64_t at)> read;
};

const Reader kReaders[] = {
    {"a load on the reading thread",
     [](const unsigned char* view, std::int64_t at) {
         volatile unsigned char byte = view[at];
         (void)byte;
     }},
    {"ReadMapped",
     [](const unsigned char* view, std::int64_t at) {
         unsigned char to[2 * kPage];
         plat::ReadMapped(to, view + at - kPage, sizeof to);
     }},
    {"a load on a helper of the parallel loop",
     [](const unsigned char* view, std::int64_t at) {
         std::atomic<int> sum{0};
         plat::ParallelFor(64, 1, 4, [&](std::int64_t first, std::int64_t end, int) {
             for (std::int64_t i = first; i < end; ++i)
                 sum += view[i == 63 ? at : i * kPage % at];
         });
     }},
};

TEST(MappedReadGuard, APageOfAFileCutShortIsToldWithTheFileAndWhy)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("source.bin");
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        MakeFile(path, kLength);
        plat::MappedFile view = plat::MappedFile::Open(path, 0, false);
        ASSERT_TRUE(view);
        const auto* bytes = static_cast<const unsigned char*>(view.Data());
        ASSERT_EQ(::truncate(path.c_str(), kLength / 2), 0);
        const Told told = ReadGuarded([&] { reader.read(bytes, kLength - kPage); });
        EXPECT_EQ(told.file, path);
        EXPECT_EQ(told.reason, plat::kCutShortReason);
        // The bytes still there read as before.
        EXPECT_EQ(plat::CallMappedReadGuarded([&] { return int(bytes[kLength / 2 - 1]); }), 'r');
    }
}

TEST(MappedReadGuard, APageTheFileSystemCannotReadIsToldWithTheFileAndWhy)
{
    testsupport::TempDir dir;
    const std::string root = dir.File("root");
    fs::create_directory(root);
    MakeFile(root + "/source.bin", 4 * 128 * 1024);
    // Reads reaching byte 256 KiB fail: the first pages read, the later do not.
    testsupport::FuseFolder fuse(root, dir.File("mount"), {.eio = {"source.bin:262144"}, .eioWhen = {}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    const std::string path = fuse.Path() + "/source.bin";
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        plat::MappedFile view = plat::MappedFile::Open(path, 0, false);
        ASSERT_TRUE(view);
        const auto* bytes = static_cast<const unsigned char*>(view.Data());
        EXPECT_EQ(plat::CallMappedReadGuarded([&] { return int(bytes[0]); }), 'r');
        const Told told = ReadGuarded([&] { reader.read(bytes, 3 * 128 * 1024 + kPage); });
        EXPECT_EQ(told.file, path);
        EXPECT_EQ(told.osError, EIO);
        EXPECT_EQ(told.reason, std::strerror(EIO));
    }
}

// Zeros stand in for a lost page for every thread until the failure is told. Only the
// thread whose read failed is told; the failure is counted for the file, so a reader
// that compares the count sees it, and once the pages are mapped back its own read
// fails again and is told to it.
TEST(MappedReadGuard, ALostPageOtherThreadsReadAsZerosIsCountedForItsFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("source.bin");
    MakeFile(path, kLength);
    plat::MappedFile view = plat::MappedFile::Open(path, 0, false);
    ASSERT_TRUE(view);
    const plat::FileId id = view.Id();
    const auto* bytes = static_cast<const unsigned char*>(view.Data());
    const std::uint64_t before = plat::FailedViewReads(id);
    ASSERT_EQ(::truncate(path.c_str(), kLength / 2), 0);
    std::atomic<int> step{0};
    Told first;
    std::thread reader([&] {
        first = ReadGuarded([&] {
            volatile unsigned char byte = bytes[kLength - kPage];
            (void)byte;
            step = 1;
            while (step.load() != 2)
                std::this_thread::yield();
        });
    });
    while (step.load() != 1)
        std::this_thread::yield();
    // Another thread reads the zeros, with no failure of its own.
    EXPECT_EQ(plat::CallMappedReadGuarded([&] { return int(bytes[kLength - kPage + 1]); }), 0);
    std::string reason;
    EXPECT_EQ(plat::FailedViewReads(id, &reason), before + 1);
    EXPECT_EQ(reason, plat::kCutShortReason);
    plat::RestorePatchedPages();
    const Told second = ReadGuarded([&] { (void)int(*static_cast<const volatile unsigned char*>(bytes + kLength - 1)); });
    EXPECT_EQ(second.file, path);
    EXPECT_EQ(second.reason, plat::kCutShortReason);
    step = 2;
    reader.join();
    EXPECT_EQ(first.file, path);
    EXPECT_EQ(first.reason, plat::kCutShortReason);
    // The count stays with the file after its view goes.
    const std::uint64_t counted = plat::FailedViewReads(id);
    EXPECT_GE(counted, before + 2);
    view.Reset();
    EXPECT_EQ(plat::FailedViewReads(id, &reason), counted);
    EXPECT_EQ(reason, plat::kCutShortReason);
}

// A lost page of a mapping that is no view of a file of the suite is a bug's: it
// ends the program, guarded or not, and is never told as a file's failure.
[[noreturn]] void ReadLostPageOfNoView()
{
    testsupport::TempDir dir;
    const std::string path = dir.File("plain.bin");
    MakeFile(path, kLength);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    void* raw = ::mmap(nullptr, std::size_t(kLength), PROT_READ, MAP_SHARED, fd, 0);
    if (fd < 0 || raw == MAP_FAILED || ::ftruncate(fd, kPage) != 0)
        std::exit(3);
    const auto* bytes = static_cast<const unsigned char*>(raw);
    try {
        std::exit(plat::CallMappedReadGuarded([&] { return int(bytes[kLength - 1]); }));
    } catch (...) {
        std::exit(4);
    }
}

TEST(MappedReadGuardDeathTest, AFaultOfNoFileEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ReadLostPageOfNoView(), "Fatal fault: signal 07");
}

}  // namespace
