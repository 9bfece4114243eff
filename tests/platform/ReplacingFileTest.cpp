#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PidNamespace.h"
#include "ScopedEnvFolder.h"
#include "StateFolderFiles.h"
#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "platform/files/MappedFile.h"
#include "platform/files/FileSteps.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/TempRegistry.h"
#include "TempDir.h"

namespace {

class ReplacingFileTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return m_dir.File(name); }
    static std::string Get(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int EntryCount() const { return int(Entries().size()); }
    // Runs a write into path that a cancel or a failure (std::runtime_error)
    // stops: the old file ("old") is still there and entries are left in the folder.
    template <typename F>
    void ExpectStoppedKeepingOld(const std::string& path, int entries, F&& write)
    {
        bool thrown = false;
        try {
            write();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(Get(path), "old");
        EXPECT_EQ(EntryCount(), entries);
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t ModeOf(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The OS error of the FileException that call throws (its file name to name);
    // 0 when it throws nothing.
    template <typename F>
    static int OsErrorOf(F&& call, std::string* name = nullptr, std::string* message = nullptr)
    {
        try {
            call();
        } catch (plat::Exception* e) {
            auto* file = dynamic_cast<plat::FileException*>(e);
            const int code = file ? file->m_lOsError : -1;
            if (file && name)
                *name = file->m_strFileName;
            if (message) {
                char text[512] = {};
                e->GetErrorMessage(text, sizeof text);
                *message = text;
            }
            e->Delete();
            return code;
        }
        return 0;
    }

    testsupport::TempDir m_dir;
};

TEST_F(ReplacingFileTest, CommitReplacesWhileTheOldFileStaysMapped)
{
    const std::string path = Path("a.rdp");
    std::ofstream(path, std::ios::binary) << "old contents";
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* view = ::mmap(nullptr, 12, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);

    {
        plat::ReplacingFile out(path);
        out.Out().Write("new", 3);
        EXPECT_EQ(Get(path), "old contents");
        out.Commit();
    }
    EXPECT_EQ(Get(path), "new");
    // The mapper still reads its own file, not a truncated one.
    EXPECT_EQ(std::memcmp(view, "old contents", 12), 0);
    EXPECT_EQ(EntryCount(), 1);
    ::munmap(view, 12);
    ::close(fd);
}

TEST_F(ReplacingFileTest, WithoutCommitNothingChangesAndNothingIsLeft)
{
    const std::string path = Path("b.rdp");
    {
        plat::ReplacingFile out(path);
        out.Out().Write("x", 1);
        EXPECT_EQ(EntryCount(), 1);
    }
    EXPECT_EQ(EntryCount(), 0);

    std::ofstream(path, std::ios::binary) << "kept";
    {
        plat::ReplacingFile out(path);
    }
    EXPECT_EQ(Get(path), "kept");
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(ReplacingFileTest, NameAtTheFolderLimitIsReplaced)
{
    // The temporary name beside it must still fit the 255-byte name limit.
    const std::string path = Path(std::string(255, 'n').c_str());
    std::ofstream(path, std::ios::binary) << "old";
    {
        plat::ReplacingFile out(path);
        out.Out().Write("new", 3);
        out.Commit();
    }
    EXPECT_EQ(Get(path), "new");
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(ReplacingFileTest, MissingFolderThrows)
{
    try {
        plat::ReplacingFile out(Path("no/such/folder.rdp"));
        ADD_FAILURE() << "no exception";
    } catch (plat::Exception* e) {
        EXPECT_NE(dynamic_cast<plat::FileException*>(e), nullptr);
        e->Delete();
    }
}

TEST_F(ReplacingFileTest, CreateNewRefusesAnExistingNameAndReserveAddsZeros)
{
    const std::string path = Path("c");
    std::ofstream(path, std::ios::binary) << "ab";
    plat::File f;
    int error = 0;
    EXPECT_FALSE(f.Open(path.c_str(), plat::File::modeReadWrite | plat::File::modeCreateNew, &error));
    EXPECT_EQ(error, EEXIST);

    ASSERT_TRUE(f.Open(path.c_str(), plat::File::modeReadWrite));
    f.Reserve(6);
    EXPECT_EQ(f.GetLength(), 6);
    f.Reserve(3);  // never shrinks
    EXPECT_EQ(f.GetLength(), 6);
    f.Close();
    EXPECT_EQ(Get(path), std::string("ab\0\0\0\0", 6));
}

TEST_F(ReplacingFileTest, RefusedTargetsStayAsTheyWere)
{
    const std::string readOnly = Path("locked.rdp");
    std::ofstream(readOnly, std::ios::binary) << "locked";
    ::chmod(readOnly.c_str(), 0444);
    const std::string folder = Path("folder");
    ::mkdir(folder.c_str(), 0755);
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    // A file without write permission is read-only for the superuser too.
    const struct {
        std::string path;
        int error;
        const char* reason;
    } cases[] = {{readOnly, EACCES, "Permission denied"},
                 {folder, EISDIR, "Is a directory"},
                 {fifo, EINVAL, "it is not a regular file"},
                 {folder + "/", EISDIR, "Is a directory"},
                 {"", ENOENT, "No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string name, message;
        EXPECT_EQ(OsErrorOf([&] { plat::ReplacingFile out(c.path); }, &name, &message), c.error);
        EXPECT_EQ(name, c.path);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
    }
    EXPECT_EQ(Get(readOnly), "locked");
    EXPECT_EQ(ModeOf(readOnly), 0444u);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "folder", "locked.rdp"}));
}

TEST_F(ReplacingFileTest, PermissionsAreKeptAndNewFilesTakeTheUmask)
{
    for (mode_t mode : {0600u, 0640u, 0755u, 0604u}) {
        SCOPED_TRACE(mode);
        const std::string path = Path("kept.rdp");
        std::ofstream(path, std::ios::binary) << "old";
        ::chmod(path.c_str(), mode);
        plat::ReplacingFile out(path);
        out.Out().Write("new", 3);
        out.Commit();
        EXPECT_EQ(Get(path), "new");
        EXPECT_EQ(ModeOf(path), mode);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    {
        plat::ReplacingFile out(Path("fresh.rdp"));
        out.Commit();
    }
    EXPECT_EQ(ModeOf(Path("fresh.rdp")), 0666u & ~mask);
}

TEST_F(ReplacingFileTest, SymbolicLinksKeepPointingAtTheReplacedFile)
{
    ::mkdir(Path("data").c_str(), 0755);
    const std::string real = Path("data/real.rdp");
    std::ofstream(real, std::ios::binary) << "old";
    ::chmod(real.c_str(), 0640);
    // A relative link, a link to that link, and a link whose file does not exist yet.
    ASSERT_EQ(::symlink("data/real.rdp", Path("link.rdp").c_str()), 0);
    ASSERT_EQ(::symlink("link.rdp", Path("link2.rdp").c_str()), 0);
    ASSERT_EQ(::symlink("data/later.rdp", Path("dangling.rdp").c_str()), 0);
    ASSERT_EQ(::symlink("loop.rdp", Path("loop.rdp").c_str()), 0);

    for (const char* link : {"link.rdp", "link2.rdp"}) {
        SCOPED_TRACE(link);
        plat::ReplacingFile out(Path(link));
        EXPECT_EQ(out.Target(), real);
        out.Out().Write(link, unsigned(std::strlen(link)));
        out.Commit();
        EXPECT_EQ(Get(real), link);
        EXPECT_EQ(ModeOf(real), 0640u);
    }
    {
        plat::ReplacingFile out(Path("dangling.rdp"));
        out.Out().Write("later", 5);
        out.Commit();
    }
    EXPECT_EQ(Get(Path("data/later.rdp")), "later");
    for (const char* link : {"link.rdp", "link2.rdp", "dangling.rdp", "loop.rdp"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(Path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(OsErrorOf([&] { plat::ReplacingFile out(Path("loop.rdp")); }), ELOOP);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling.rdp", "data", "link.rdp", "link2.rdp", "loop.rdp"}));
}

TEST_F(ReplacingFileTest, MappedReplaceCopiesWhatItKeepsAndCommitsThroughTheView)
{
    const std::string path = Path("mapped.rdp");
    std::ofstream(path, std::ios::binary) << "abcdef";
    plat::MappedFile view;
    {
        plat::ReplacingFile out(path, plat::ReplacingFile::Regenerable);
        plat::MappedFile& map = out.Map(10, true);
        ASSERT_TRUE(map);
        EXPECT_EQ(std::string(static_cast<const char*>(map.Data()), 10), std::string("abcdef\0\0\0\0", 10));
        static_cast<char*>(map.Data())[9] = 'z';
        EXPECT_EQ(Get(path), "abcdef");
        out.Commit();
        view = out.TakeView();
    }
    EXPECT_EQ(Get(path), std::string("abcdef\0\0\0z", 10));
    // The view now maps the file at its final name.
    static_cast<char*>(view.Data())[0] = 'A';
    EXPECT_EQ(Get(path)[0], 'A');
    EXPECT_EQ(EntryCount(), 1);

    // Shorter than the old file: only its first bytes are kept.
    plat::ReplacingFile out(path);
    EXPECT_EQ(std::string(static_cast<const char*>(out.Map(3, true).Data()), 3), "Abc");
    EXPECT_EQ(OsErrorOf([&] { out.Map(3, true); }), EINVAL);  // mapped already
    out.Commit();
    EXPECT_EQ(Get(path), "Abc");
}

TEST_F(ReplacingFileTest, FailureOrCancelLeavesTheOldFileAndNoTemporary)
{
    const std::string path = Path("keep.rdp");
    std::ofstream(path, std::ios::binary) << "keep";

    // Cancelled after writing through the view: Discard, and a commit after it fails.
    {
        plat::ReplacingFile out(path);
        std::memset(out.Map(100, false).Data(), 'x', 100);
        out.Discard();
        EXPECT_EQ(EntryCount(), 1);
        EXPECT_EQ(OsErrorOf([&] { out.Commit(); }), EINVAL);
    }
    EXPECT_EQ(OsErrorOf([&] { plat::ReplacingFile(path).Map(0, false); }), EINVAL);

    // The rename fails: a folder took the target's name meanwhile.
    const std::string taken = Path("taken.rdp");
    {
        plat::ReplacingFile out(taken);
        out.Map(8, false);
        ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((taken + "/inside").c_str(), 0755), 0);
        std::string name;
        EXPECT_NE(OsErrorOf([&] { out.Commit(); }, &name), 0);
        EXPECT_EQ(name, taken);
    }
    EXPECT_TRUE(std::filesystem::is_directory(taken + "/inside"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"keep.rdp", "taken.rdp"}));
    EXPECT_EQ(Get(path), "keep");
}

// The byte a filled run holds at index i of the run.
unsigned char RunByte(std::int64_t i)
{
    return static_cast<unsigned char>(i * 131 + (i >> 11) + 7);
}

TEST_F(ReplacingFileTest, FilledRunsHoldEveryByteOnAnyThreadCount)
{
    constexpr std::int64_t kMiB = std::int64_t(1) << 20;
    struct Case {
        std::int64_t at, length;
        int threads;
    };
    // Runs that start on and off the page and piece edges, end inside a piece or on
    // its edge, and span none, one or several piece edges.
    const Case cases[] = {
        {0, 0, 4},           {0, 1, 1},          {5, 4096, 8},          {4096 * 3 + 7, 2 * kMiB + 3, 2},
        {0, 4 * kMiB, 8},    {262, 5 * kMiB + 123, 8}, {2 * kMiB - 1, 3 * kMiB, 3}, {262, 5 * kMiB + 123, 1},
        {100, 9 * kMiB + 1, 64},
    };
    std::vector<unsigned char> run(size_t(9 * kMiB + 2));
    for (size_t i = 0; i < run.size(); ++i)
        run[i] = RunByte(std::int64_t(i));
    const std::string path = Path("run.bin");
    for (const Case& c : cases) {
        for (bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::to_string(c.at) + " + " + std::to_string(c.length) + " on " +
                         std::to_string(c.threads) + (fromMemory ? ", from memory" : ", made"));
            std::ofstream(path, std::ios::binary) << "old";
            std::vector<std::int64_t> reports;
            bool elsewhere = false;
            const auto caller = std::this_thread::get_id();
            const auto progress = [&](std::int64_t done) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                reports.push_back(done);
            };
            {
                plat::ReplacingFile out(path);
                const std::string head(size_t(c.at), 'h');
                out.Out().Write(head.data(), unsigned(head.size()));
                if (fromMemory)
                    out.WriteFrom(c.at, run.data(), c.length, c.threads, progress);
                else
                    out.Fill(
                        c.at, c.length, c.threads,
                        [&](std::int64_t b, std::int64_t e, unsigned char* to) {
                            ASSERT_TRUE(b >= 0 && b < e && e <= c.length);
                            for (std::int64_t i = b; i < e; ++i)
                                to[i - b] = RunByte(i);
                        },
                        progress);
                // The position follows the run.
                out.Out().Write("end", 3);
                out.Commit();
            }
            const std::string got = Get(path);
            ASSERT_EQ(std::int64_t(got.size()), c.at + c.length + 3);
            EXPECT_EQ(got.substr(0, size_t(c.at)), std::string(size_t(c.at), 'h'));
            EXPECT_EQ(0, std::memcmp(got.data() + c.at, run.data(), size_t(c.length)));
            EXPECT_EQ(got.substr(size_t(c.at + c.length)), "end");
            EXPECT_FALSE(elsewhere);
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), c.length);
            EXPECT_EQ(EntryCount(), 1);
        }
    }
}

TEST_F(ReplacingFileTest, FillStoppedByACancelOrAFailureLeavesTheOldFile)
{
    constexpr std::int64_t kLength = std::int64_t(7) << 20;
    const std::string path = Path("kept.bin");
    std::ofstream(path, std::ios::binary) << "old";
    struct Case {
        const char* what;
        int threads;
        bool inProgress;  // else the filler fails
        int at;           // the call (or the piece's first byte in MiB) that throws
    };
    const Case cases[] = {{"cancel, one thread", 1, true, 2},     {"cancel, threads", 4, true, 1},
                          {"cancel at the end", 4, true, 100},   {"failure, one thread", 1, false, 3},
                          {"failure on a helper", 4, false, 5},  {"failure on the first", 8, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        ExpectStoppedKeepingOld(path, 1, [&] {
            plat::ReplacingFile out(path);
            out.Fill(
                17, kLength, c.threads,
                [&](std::int64_t b, std::int64_t e, unsigned char* to) {
                    if (!c.inProgress && b <= (std::int64_t(c.at) << 20) && (std::int64_t(c.at) << 20) < e)
                        throw std::runtime_error("fill");
                    std::memset(to, 'n', size_t(e - b));
                },
                [&](std::int64_t done) {
                    if (c.inProgress && (++calls == c.at || done == kLength))
                        throw std::runtime_error("cancel");
                });
            out.Commit();
        });
    }
}

TEST_F(ReplacingFileTest, WritesFromAViewCopyItsFileAndReportAsFromMemory)
{
    // A run inside a view is copied from the view's file: the same bytes, and the
    // same progress reports, as the run written from plain memory. Views start on
    // and off pages and piece edges; one lies in a file of another file system (a
    // memory file), where the system offers no copy and the plain way is taken.
    constexpr std::int64_t kMiB = std::int64_t(1) << 20;
    constexpr std::int64_t kSource = 11 * kMiB + 321;
    std::vector<unsigned char> bytes(static_cast<size_t>(kSource));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = RunByte(std::int64_t(i) * 3 + 1);
    const std::string sourcePath = Path("source.bin");
    {
        plat::File f(sourcePath.c_str(), plat::File::modeReadWrite | plat::File::modeCreate);
        f.Write(bytes.data(), unsigned(bytes.size()));
    }
    const int memory = ::memfd_create("source", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(::pwrite(memory, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    plat::MappedFile inFolder = plat::MappedFile::Open(sourcePath, 0, false);
    plat::MappedFile writable = plat::MappedFile::Open(sourcePath, 0, true);
    plat::MappedFile inMemoryFile = plat::MappedFile::Open("/proc/self/fd/" + std::to_string(memory), 0, false);
    ::close(memory);
    ASSERT_TRUE(inFolder && writable && inMemoryFile);
    enum Where {
        Folder,
        Writable,
        MemoryFile
    };
    const plat::MappedFile* views[] = {&inFolder, &writable, &inMemoryFile};
    struct Case {
        Where where;
        std::int64_t from, at, length;
        int threads;
    };
    const Case cases[] = {
        {Folder, 0, 0, kSource, 1},
        {Folder, 0, 0, kSource, 8},
        {Folder, 4096, 0, 1, 1},
        {Folder, 1, 7, 4096, 2},
        {Folder, 4095, 2 * kMiB - 3, 5 * kMiB + 9, 4},
        {Folder, kSource - 100, 3, 100, 1},
        {Folder, 333, 262, 9 * kMiB + 1, 1},
        {Folder, 0, 0, 0, 4},
        {Writable, 8191, 100, 3 * kMiB, 2},
        {MemoryFile, 0, 0, kSource, 1},
        {MemoryFile, 17, 5, 4 * kMiB, 4},
    };
    const std::string path = Path("copy.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.where)) + ": " + std::to_string(c.from) + " to " + std::to_string(c.at) +
                     " + " + std::to_string(c.length) + " on " + std::to_string(c.threads));
        std::vector<std::int64_t> reports[2];
        for (bool fromView : {false, true}) {
            std::ofstream(path, std::ios::binary) << "old";
            const auto* data =
                fromView ? static_cast<const unsigned char*>(views[c.where]->Data()) + c.from : bytes.data() + c.from;
            const auto caller = std::this_thread::get_id();
            bool elsewhere = false;
            {
                plat::ReplacingFile out(path);
                const std::string head(size_t(c.at), 'h');
                out.Out().Write(head.data(), unsigned(head.size()));
                out.WriteFrom(c.at, data, c.length, c.threads, [&](std::int64_t done) {
                    elsewhere = elsewhere || std::this_thread::get_id() != caller;
                    reports[fromView].push_back(done);
                });
                out.Out().Write("end", 3);
                out.Commit();
            }
            const std::string got = Get(path);
            ASSERT_EQ(std::int64_t(got.size()), c.at + c.length + 3);
            EXPECT_EQ(got.substr(0, size_t(c.at)), std::string(size_t(c.at), 'h'));
            EXPECT_EQ(0, std::memcmp(got.data() + c.at, bytes.data() + c.from, size_t(c.length)));
            EXPECT_EQ(got.substr(size_t(c.at + c.length)), "end");
            EXPECT_FALSE(elsewhere);
            EXPECT_EQ(EntryCount(), 2);  // the source and the output
        }
        EXPECT_EQ(reports[1], reports[0]);
        ASSERT_FALSE(reports[1].empty());
        EXPECT_EQ(reports[1].back(), c.length);
    }

    // A cancel from the progress, early, mid-way or at the last report, leaves the
    // old file and no temporary.
    for (int cancelAt : {1, 3, 0}) {
        SCOPED_TRACE(cancelAt);
        std::ofstream(path, std::ios::binary) << "old";
        int calls = 0;
        ExpectStoppedKeepingOld(path, 2, [&] {
            plat::ReplacingFile out(path);
            out.WriteFrom(0, inFolder.Data(), kSource, 2, [&](std::int64_t done) {
                if (++calls == cancelAt || (cancelAt == 0 && done == kSource))
                    throw std::runtime_error("cancel");
            });
            out.Commit();
        });
    }
    // The views read as the file still does.
    EXPECT_EQ(0, std::memcmp(inFolder.Data(), bytes.data(), bytes.size()));
}

TEST_F(ReplacingFileTest, FileSizeLimitFailsTheWriteInsteadOfEndingTheProgram)
{
    // The test program, like every program, ignores SIGXFSZ from its start: the write
    // past the limit throws, and the temporary is removed on the way out.
    const std::string path = Path("big.rdp");
    std::ofstream(path, std::ios::binary) << "old";
    const std::vector<char> block(std::size_t(4) << 20, 'b');
    enum Way { Written, Mapped, FilledOnOneThread, FilledOnFour };
    for (Way way : {Written, Mapped, FilledOnOneThread, FilledOnFour}) {
        SCOPED_TRACE(int(way));
        const int status = testsupport::RunInChild([&] {
            const rlimit limit{16 * 1024, 16 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 3;
            int error = OsErrorOf([&] {
                plat::ReplacingFile out(path);
                if (way == Mapped)
                    out.Map(std::int64_t(block.size()), false);
                else if (way == Written)
                    out.Out().Write(block.data(), unsigned(block.size()));
                else
                    out.Fill(0, std::int64_t(block.size()), way == FilledOnFour ? 4 : 1,
                             [&](std::int64_t b, std::int64_t e, unsigned char* to) {
                                 std::memcpy(to, block.data() + b, std::size_t(e - b));
                             });
                out.Commit();
            });
            return error == EFBIG ? 0 : 1;
        });
        EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "wait status " << status;
        EXPECT_EQ(Get(path), "old");
        EXPECT_EQ(EntryCount(), 1);
    }
}

TEST_F(ReplacingFileTest, TemporariesOfDeadProcessesGoWithTheNextReplace)
{
    // A list of temporaries of its own: the shared one, which other programs may have
    // made longer than the child's file-size limit, would end the child as it records.
    ScopedEnvFolder state("XDG_STATE_HOME");
    const std::string path = Path("a.rdp");
    std::ofstream(path, std::ios::binary) << "old";
    std::ofstream(Path("b.rdp"), std::ios::binary) << "other";
    // A writer that a file-size limit ends (the signal at its default) leaves its
    // temporary behind.
    const int status = testsupport::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        plat::ReplacingFile out(path);
        const std::vector<char> block(8192, 'x');
        out.Out().Write(block.data(), unsigned(block.size()));
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "wait status " << status;
    ASSERT_EQ(EntryCount(), 3);
    // A writer of this process at work, one of another file, and names that only
    // look alike stay.
    const std::string live = ".a.rdp." + std::to_string(::getpid()) + ".77.1.part";
    const std::vector<std::string> others = {live, ".b.rdp.999999999.0.1.part", ".a.rdp.999999999.x.1.part",
                                             ".a.rdp.999999999.0.1.part.bak"};
    for (const auto& name : others)
        std::ofstream(Path(name.c_str())) << "";

    {
        plat::ReplacingFile out(path);
        out.Out().Write("new", 3);
        out.Commit();
    }
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"a.rdp", "b.rdp"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Get(path), "new");
}

// A temporary of the same target whose writer runs on another machine or in another
// process-id namespace stays, though its process id is no living process here: its
// name carries its host's tag. Names without a tag, made before hosts were recorded,
// are this host's.
TEST_F(ReplacingFileTest, TemporariesOfAnotherHostStayBesideTheTarget)
{
    const std::string path = Path("a.rdp");
    std::ofstream(path, std::ios::binary) << "old";
    const pid_t dead = testsupport::DeadProcessId();
    const std::string pid = std::to_string(dead);
    const std::string here = plat::HostTag(plat::ThisHost());
    plat::HostId elsewhere = plat::ThisHost();
    elsewhere.pidNamespace += 1;
    const std::string other = plat::HostTag(elsewhere);
    ASSERT_NE(here, other);
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".a.rdp." + pid + ".0.1." + here + ".part", true},
        {".a.rdp." + pid + ".0.2.part", true},
        {".a.rdp." + pid + ".0.3." + other + ".part", false},
        {".a.rdp.1.0.4." + here + ".part", false},  // a living writer
        {".a.rdp." + pid + ".0.5.h1234.part", false},
    };
    for (const Case& c : cases)
        std::ofstream(Path(c.name.c_str())) << "t";
    {
        plat::ReplacingFile out(path);
        out.Out().Write("new", 3);
        out.Commit();
    }
    std::vector<std::string> expected = {"a.rdp"};
    for (const Case& c : cases)
        if (!c.removed)
            expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
}

namespace {

int g_ready = -1, g_go = -1;

// Says on g_ready that the temporary is made and waits for g_go.
void PauseWhenMade(std::string_view step, int)
{
    char c = 1;
    if (step == "temporary-created" && (::write(g_ready, &c, 1) != 1 || ::read(g_go, &c, 1) != 1))
        std::_Exit(4);
}

}  // namespace

// A writer in another process-id namespace, whose process id there is no process of
// this one, keeps its temporary when this process replaces the same target meanwhile;
// both commits succeed, the later one last.
TEST_F(ReplacingFileTest, AWriterInAnotherPidNamespaceKeepsItsTemporary)
{
    std::string why;
    if (!testsupport::RunInPidNamespace([] { return 0; }, 0, &why))
        GTEST_SKIP() << why;
    const std::string path = Path("a.rdp");
    std::ofstream(path, std::ios::binary) << "old";
    const pid_t dead = testsupport::DeadProcessId();
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    g_ready = ready[1];
    g_go = go[0];
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::alarm(120);
        std::_Exit(testsupport::RunInPidNamespace(
                       [&] {
                           plat::SetFileStepHook(PauseWhenMade);
                           const int error = OsErrorOf([&] {
                               plat::ReplacingFile out(path);
                               out.Out().Write("inside", 6);
                               out.Commit();
                           });
                           return error == 0 ? 0 : 1;
                       },
                       dead, nullptr)
                       .value_or(77));
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    const bool made = ::read(ready[0], &c, 1) == 1;
    EXPECT_TRUE(made) << "the writer inside made no temporary";
    if (made) {
        plat::ReplacingFile out(path);
        out.Out().Write("here", 4);
        out.Commit();
        EXPECT_EQ(Get(path), "here");
    }
    EXPECT_EQ(::write(go[1], &c, 1), 1);
    ::close(go[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "the writer inside failed: wait status " << status;
    EXPECT_EQ(Get(path), "inside");
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(ReplacingFileTest, WritersThroughAMappingHaveTheirBlocksReservedFirst)
{
    // Reserved blocks: a full disk fails the call, never a later write through the
    // view with SIGBUS.
    constexpr std::int64_t kLength = 1 << 20;
    const auto allocated = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_blocks) * 512 : -1;
    };
    {
        plat::ReplacingFile out(Path("new.rdp"));
        out.Map(kLength, false);
        EXPECT_GE(allocated(out.TempPath()), kLength);
    }
    // A sparse file mapped for writing.
    const std::string sparse = Path("sparse.rdp");
    {
        plat::File f(sparse.c_str(), plat::File::modeReadWrite | plat::File::modeCreate);
        f.SetLength(kLength);
    }
    ASSERT_LT(allocated(sparse), kLength);
    plat::MappedFile view = plat::MappedFile::Open(sparse, 0, true);
    ASSERT_TRUE(view);
    EXPECT_GE(allocated(sparse), kLength);
}

// On tmpfs a file whose pages are all there is mapped without reserving it again;
// any hole still gets its page first, and what was written stays.
TEST(MappedFileTmpfs, WritableViewsReserveHolesAndKeepWhatWasWritten)
{
    struct statfs fs {};
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::string folder = "/dev/shm/rdptest.XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    constexpr std::int64_t kPage = 4096;
    struct Case {
        const char* name;
        std::int64_t length;
        std::vector<std::int64_t> writtenPages;  // the rest are holes
    };
    const Case cases[] = {
        {"every page written", 8 * kPage, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a hole in the middle", 8 * kPage, {0, 1, 2, 5, 6, 7}},
        {"a hole at the end", 8 * kPage + 100, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"only holes", 3 * kPage, {}},
        {"one byte", 1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/file";
        std::vector<unsigned char> expected(size_t(c.length), 0);
        {
            plat::File f(path.c_str(), plat::File::modeReadWrite | plat::File::modeCreate);
            f.SetLength(c.length);
            for (std::int64_t page : c.writtenPages) {
                const std::int64_t n = std::min(kPage, c.length - page * kPage);
                std::vector<unsigned char> bytes(size_t(n), static_cast<unsigned char>(page + 1));
                f.Seek(page * kPage, plat::File::begin);
                f.Write(bytes.data(), unsigned(n));
                std::copy(bytes.begin(), bytes.end(), expected.begin() + page * kPage);
            }
        }
        plat::MappedFile view = plat::MappedFile::Open(path, 0, true);
        ASSERT_TRUE(view);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_GE(std::int64_t(st.st_blocks) * 512, c.length);
        ASSERT_EQ(view.Length(), c.length);
        EXPECT_EQ(0, std::memcmp(view.Data(), expected.data(), expected.size()));
        view.Reset();
        std::remove(path.c_str());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

// Prefaulting is only a speed-up: over pages that exist it changes nothing, and over
// a view whose file was cut short it neither fails nor faults.
TEST(MappedFilePrefault, ChangesNoBytesAndToleratesAFileCutShort)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("cut.bin");
    constexpr std::int64_t kLength = 16 * 4096;
    std::vector<unsigned char> bytes(static_cast<size_t>(kLength));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    {
        plat::File f(path.c_str(), plat::File::modeReadWrite | plat::File::modeCreate);
        f.Write(bytes.data(), unsigned(bytes.size()));
    }
    plat::MappedFile view = plat::MappedFile::Open(path, 0, true);
    ASSERT_TRUE(view);
    auto* p = static_cast<unsigned char*>(view.Data());
    plat::PrefaultForRead(p + 1, kLength - 2);
    plat::PrefaultForWrite(p + 4095, 2);
    plat::PrefaultForRead(nullptr, kLength);
    plat::PrefaultForWrite(p, 0);
    EXPECT_EQ(0, std::memcmp(p, bytes.data(), bytes.size()));
    EXPECT_TRUE(plat::IsInMemory(p + kLength - 1));

    // Half the file gone: prefaulting the whole view returns; the half left reads.
    ASSERT_EQ(::truncate(path.c_str(), kLength / 2), 0);
    plat::PrefaultForRead(p, kLength);
    plat::PrefaultForWrite(p, kLength);
    EXPECT_EQ(0, std::memcmp(p, bytes.data(), size_t(kLength / 2)));
}

// Copies in and out of views go through the file where they can and give the same
// bytes as plain copies: inside a view, at its edges, across two views of one
// file, in plain memory, and after the view is gone.
TEST(MappedFileCopies, ReadAndWriteThroughTheFileOrPlainMemory)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("copies.bin");
    constexpr std::int64_t kLength = 5 * 4096 + 123;
    std::vector<unsigned char> bytes(static_cast<size_t>(kLength));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 13 + 1);
    {
        plat::File f(path.c_str(), plat::File::modeReadWrite | plat::File::modeCreate);
        f.Write(bytes.data(), unsigned(bytes.size()));
    }
    plat::MappedFile view = plat::MappedFile::Open(path, 0, true);
    plat::MappedFile reader = plat::MappedFile::Open(path, 0, false);
    ASSERT_TRUE(view && reader);
    auto* p = static_cast<unsigned char*>(view.Data());
    const auto* r = static_cast<const unsigned char*>(reader.Data());

    struct Case {
        std::int64_t at, length;
    } cases[] = {{0, kLength}, {0, 1}, {kLength - 1, 1}, {4095, 2}, {100, 3 * 4096}, {kLength - 200, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::vector<unsigned char> got(size_t(c.length), 0);
        plat::ReadMapped(got.data(), r + c.at, c.length);
        EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + c.at, size_t(c.length)));

        std::vector<unsigned char> next(size_t(c.length));
        for (size_t i = 0; i < next.size(); ++i)
            next[i] = static_cast<unsigned char>(bytes[size_t(c.at) + i] ^ 0x5a);
        plat::WriteMapped(p + c.at, next.data(), c.length);
        std::memcpy(bytes.data() + c.at, next.data(), next.size());
        // Both views and the file itself show the new bytes.
        EXPECT_EQ(0, std::memcmp(p, bytes.data(), size_t(kLength)));
        EXPECT_EQ(0, std::memcmp(r, bytes.data(), size_t(kLength)));
    }
    // Plain memory: plain copies; nothing for no bytes.
    std::vector<unsigned char> plain(64, 7), out(64, 0);
    plat::ReadMapped(out.data(), plain.data(), 64);
    EXPECT_EQ(out, plain);
    plat::WriteMapped(out.data(), bytes.data(), 64);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data(), 64));
    plat::ReadMapped(out.data(), plain.data(), 0);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data(), 64));

    view.Reset();
    reader.Reset();
    {
        plat::File f(path.c_str(), plat::File::modeRead);
        std::vector<unsigned char> onDisk(bytes.size());
        ASSERT_EQ(f.Read(onDisk.data(), unsigned(onDisk.size())), unsigned(onDisk.size()));
        EXPECT_EQ(onDisk, bytes);
    }
}
