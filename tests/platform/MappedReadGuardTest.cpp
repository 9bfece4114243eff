// A read of a mapped file that fails, told as a failure of that file: a page past
// the end of a file another program cut short, and a page a file system cannot read
// (EIO), on the reading thread and on a helper of the parallel loop.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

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
// that compares the count sees it. A guard maps the pages back before it runs, so a
// guarded reader's own read fails again and is told to it.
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
    // Another thread outside a guard reads the zeros, with no failure of its own.
    EXPECT_EQ(int(*static_cast<const volatile unsigned char*>(bytes + kLength - kPage + 1)), 0);
    std::string reason;
    EXPECT_EQ(plat::FailedViewReads(id, &reason), before + 1);
    EXPECT_EQ(reason, plat::kCutShortReason);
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

// The first byte of each page of a marked file: never 0.
unsigned char Mark(std::int64_t page)
{
    return static_cast<unsigned char>(1 + page % 251);
}

// Writes the file whole (again, the same file): pages of it, each marked.
void WriteMarked(const std::string& path, std::int64_t pages)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, pages * kPage), 0);
    for (std::int64_t p = 0; p < pages; ++p) {
        const unsigned char mark = Mark(p);
        ASSERT_EQ(::pwrite(fd, &mark, 1, p * kPage), 1);
    }
    ::close(fd);
}

// Pages of the view among every stride-th that do not read their mark.
std::int64_t PagesNotRead(const unsigned char* view, std::int64_t pages, std::int64_t stride)
{
    std::int64_t wrong = 0;
    for (std::int64_t p = 0; p < pages; p += stride)
        wrong += *static_cast<const volatile unsigned char*>(view + p * kPage) != Mark(p);
    return wrong;
}

// However many pages of a view are lost, and however scattered: every read of them
// while they fail is told, on any thread and at every pass; none ends the program;
// and once the file reads again every page reads it, for a reader in a guard and
// outside one alike (a job copying the view after a failure another thread was told).
TEST(MappedReadGuard, AnyNumberOfLostPagesReadTheFileOnceItReads)
{
    testsupport::TempDir dir;
    const std::string root = dir.File("root");
    fs::create_directory(root);
    const std::string when = dir.File("reads-fail");
    testsupport::FuseFolder fuse(root, dir.File("mount"), {.eio = {"eio.bin"}, .eioWhen = when});
    const struct {
        const char* name;
        std::int64_t pages;   // of the view
        std::int64_t stride;  // pages between two read
        std::int64_t keep;    // pages a cut leaves; -1: reads fail with EIO
    } cases[] = {
        {"600 pages cut to 64, read through", 600, 1, 64},
        {"1,024 pages failing with EIO", 1024, 1, -1},
        {"40,000 scattered pages of a view cut to nothing", 80000, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool eio = c.keep < 0;
        if (eio && !fuse.Mounted())
            continue;
        const std::string file = eio ? root + "/eio.bin" : dir.File("cut.bin");
        const std::string path = eio ? fuse.Path() + "/eio.bin" : file;
        WriteMarked(file, c.pages);
        plat::MappedFile view = plat::MappedFile::Open(path, 0, false);
        ASSERT_TRUE(view);
        const auto* bytes = static_cast<const unsigned char*>(view.Data());
        if (eio) {
            std::ofstream(when).close();
            ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        } else {
            ASSERT_EQ(::truncate(file.c_str(), c.keep * kPage), 0);
        }
        // Read through on another thread (a paint), then on this one (a job).
        Told paint;
        std::thread([&] { paint = ReadGuarded([&] { PagesNotRead(bytes, c.pages, c.stride); }); }).join();
        const Told job = ReadGuarded([&] { PagesNotRead(bytes, c.pages, c.stride); });
        for (const Told& told : {paint, job}) {
            EXPECT_EQ(told.file, path);
            EXPECT_EQ(told.reason, eio ? std::strerror(EIO) : plat::kCutShortReason);
        }
        if (eio)
            fs::remove(when);
        else
            WriteMarked(file, c.pages);
        EXPECT_EQ(PagesNotRead(bytes, c.pages, 1), 0) << "zeros outlived the failure";
        EXPECT_EQ(plat::CallMappedReadGuarded([&] { return PagesNotRead(bytes, c.pages, 1); }), 0);
        EXPECT_NO_THROW(plat::ThrowPendingPageFault());
    }
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
}

// A read of a view of a file cut short fails, and the file's pages cannot be mapped
// back over the zeros (the count of mappings reached, lowered for the test): the
// block stays under zeros and marked, and each restore that fails counts as a failed
// read of the file with the system's reason. The next restore once the mappings allow
// it maps the file's pages back, and counts nothing.
TEST(MappedReadGuard, ARestoreRefusedAtTheCountOfMappingsTriesAgainLater)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("source.bin");
    WriteMarked(path, 64);
    plat::MappedFile view = plat::MappedFile::Open(path, 0, false);
    ASSERT_TRUE(view);
    const plat::FileId id = view.Id();
    const auto* bytes = static_cast<const volatile unsigned char*>(view.Data());
    ASSERT_EQ(::truncate(path.c_str(), 40 * kPage), 0);
    struct Lift {
        ~Lift() { plat::SetRestoreMapLimitForTest(0); }
    } lift;
    plat::SetRestoreMapLimitForTest(1);
    const std::uint64_t before = plat::FailedViewReads(id);
    // Page 44 lost; page 33, which reads, shares its block.
    Told told;
    std::thread([&] { told = ReadGuarded([&] { (void)int(bytes[44 * kPage]); }); }).join();
    EXPECT_EQ(told.reason, plat::kCutShortReason);
    EXPECT_EQ(int(bytes[33 * kPage]), 0);
    std::string reason;
    const std::uint64_t counted = plat::FailedViewReads(id, &reason);
    EXPECT_GE(counted, before + 2) << "the failed restore not counted";
    EXPECT_EQ(reason, std::strerror(ENOMEM));
    plat::RestorePatchedPages();
    EXPECT_EQ(int(bytes[33 * kPage]), 0);
    EXPECT_EQ(plat::FailedViewReads(id), counted + 1) << "no second try, or it was not counted";
    plat::SetRestoreMapLimitForTest(0);
    plat::RestorePatchedPages();
    EXPECT_EQ(int(bytes[33 * kPage]), Mark(33)) << "the file's pages not mapped back";
    EXPECT_EQ(plat::FailedViewReads(id, &reason), counted + 1);
    EXPECT_EQ(reason, plat::kCutShortReason);
}

// The descriptors of the process, from lowest to highest.
std::vector<int> OpenDescriptors()
{
    std::vector<int> open;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                open.push_back(std::atoi(e->d_name));
        ::closedir(d);
    }
    std::sort(open.begin(), open.end());
    return open;
}

// A view whose file cannot have a descriptor of its own (the process at its limit of
// descriptors) is refused with the reason, never handed out where a read of it that
// fails would end the program; with descriptors free again the file maps.
TEST(MappedReadGuard, AViewThatCannotHaveItsOwnDescriptorIsRefused)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("source.bin");
    MakeFile(path, kLength);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct {
        const char* name;
        int freeLeft;  // descriptors left free: the open takes one, the view none
        bool byDescriptor;
    } cases[] = {{"MappedFile::Open", 1, false}, {"MappedFile::MapDescriptor", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> filler;
        struct Restore {
            std::vector<int>& filler;
            const struct rlimit& limit;
            ~Restore()
            {
                for (int f : filler)
                    ::close(f);
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        } restore{filler, limit};
        struct rlimit low = limit;
        low.rlim_cur = rlim_t(OpenDescriptors().back() + 32);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int f; (f = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(f);
        ASSERT_EQ(errno, EMFILE);
        for (int i = 0; i < c.freeLeft; ++i) {
            ::close(filler.back());
            filler.pop_back();
        }
        int error = 0;
        plat::MappedFile view;
        if (c.byDescriptor) {
            view = plat::MappedFile::MapDescriptor(fd, 0, false, error, path);
        } else {
            errno = 0;
            view = plat::MappedFile::Open(path, 0, false);
            error = errno;
        }
        EXPECT_FALSE(view) << "a view the handler does not know";
        EXPECT_EQ(error, EMFILE);
    }
    plat::MappedFile view = plat::MappedFile::Open(path, 0, false);
    ASSERT_TRUE(view);
    ASSERT_EQ(::truncate(path.c_str(), kPage), 0);
    const Told told = ReadGuarded([&] { (void)int(static_cast<const volatile unsigned char*>(view.Data())[2 * kPage]); });
    EXPECT_EQ(told.file, path);
    ::close(fd);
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
