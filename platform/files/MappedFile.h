#pragma once
// A MAP_SHARED view of a regular file. A file that replaces another, mapped or
// not, is written through plat::ReplacingFile. A page of a view that cannot be read
// (the file cut short by another program, a read error beneath it) ends no program:
// zeros stand in for it and the failure is thrown with the view's file on the
// normal path (platform/errors/FaultGuard.h). Readers that copy from a view use
// ReadMapped, which reads the file and throws its failure at once.

#include <cstdint>
#include <string>

namespace plat {

// Identity of a file on this machine: two paths name one file when these match.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// Owns one mapped view. Move-only, so the view is unmapped exactly once.
class MappedFile final {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps the first `length` bytes of an existing regular file (0: the whole file).
    // Fails on a missing, empty or non-regular file and when length exceeds the file,
    // and where the view cannot have a descriptor of its own (errno EMFILE).
    // A writable view has the file's space reserved first, so a full disk fails
    // here rather than as SIGBUS on a later write into a sparse file.
    static MappedFile Open(const std::string& path, std::int64_t length, bool writable);

    explicit operator bool() const { return m_view != nullptr; }
    void* Data() const { return m_view; }
    std::int64_t Length() const { return m_length; }
    bool Writable() const { return m_writable; }
    const FileId& Id() const { return m_id; }

    // Unmaps the view; the object is empty afterwards.
    void Reset();

    // Absolute path of name with symbolic links resolved. A name that does not
    // exist yet gets its folder resolved; empty when that folder does not exist.
    static std::string FullPath(const std::string& name);

    // Length of a regular file (symbolic links followed); -1 when it is missing or
    // not a regular file. id receives the file's identity when given.
    static std::int64_t FileLength(const std::string& path, FileId* id = nullptr);

    // Removes path only while it still names the file id, so a file that was
    // since renamed over it survives.
    static bool RemoveIfSame(const std::string& path, const FileId& id);

    // Maps the first length bytes (0: all) of the regular file open at fd; on failure
    // the result is empty and error holds the errno value (as Open fails). path names the file when a
    // read of the view fails (empty: the name the system has for fd).
    static MappedFile MapDescriptor(int fd, std::int64_t length, bool writable, int& error,
                                    const std::string& path = {});

private:

    void* m_view = nullptr;
    std::int64_t m_length = 0;
    bool m_writable = false;
    int m_fd = -1;  // the file, open while the view is, for ReadMapped and WriteMapped
    FileId m_id;
};

// How many reads of this process's views of the file id have failed so far, views
// since unmapped included: a count that only grows. reason, when given, receives
// why the last such read failed ("cut short while it was read" or the system's
// reason) where any did. A reader that must not take the zeros put in place of a
// lost page for the file (FaultGuard.h) compares the count before and after it read.
std::uint64_t FailedViewReads(const FileId& id, std::string* reason = nullptr);

// Maps the pages of bytes at p, inside a writable view, ready for writing in one
// call, so that a writer filling them from several threads takes no page fault
// each. Only a speed-up: where the system cannot, the first writes fault as usual.
void PrefaultForWrite(void* p, std::int64_t bytes);

// The same for reading: the pages of bytes at p, inside a view, mapped in address
// order in one call. Only a speed-up: a page that cannot come in (a file cut short)
// faults as usual when it is read.
void PrefaultForRead(const void* p, std::int64_t bytes);

// Whether the page holding p is in memory (for a file mapping, in the page
// cache): memory written before, where PrefaultForWrite would only cost a walk
// over pages already there.
bool IsInMemory(const void* p);

// Copies bytes from p to to. Where p lies inside a view, the bytes are read from
// its file (pread) instead: the first touch of each page of a view costs a fault,
// under some virtual machines tens of times a copy, while a read of the file
// touches no page of the view; a read of the file that fails throws a
// FileException* naming the view's file and why (ThrowIfViewUnreadable). Elsewhere
// a plain copy.
void ReadMapped(void* to, const void* p, std::int64_t bytes);
// The same for a reader that reads ahead of what it needs: a read of the file that
// fails or ends early is not thrown; answers how many bytes from the first came (all
// of them outside a view). What it needs beyond those it reads with ReadMapped.
std::int64_t ReadMappedAhead(void* to, const void* p, std::int64_t bytes);

// The file beneath bytes [p, p + bytes) when they lie inside one view: the view's
// own descriptor (open while the view is), with offset set to where they start in
// it; -1 elsewhere.
int ViewFileOf(const void* p, std::int64_t bytes, std::int64_t& offset);

// Throws a FileException* naming the view's file where bytes [p, p + bytes) of it
// cannot be read from that file: "cut short while it was read" past its end, else the
// system's reason (a read error). Nothing where they read, or lie in no view. For a
// write from a view that failed with "Bad address": the source's failure, told.
void ThrowIfViewUnreadable(const void* p, std::int64_t bytes);

// Copies bytes from from to p, inside a writable view, through its file (pwrite)
// for the same reason; the view shows them at once (one page cache). Elsewhere,
// or where the file does not take every byte, a plain copy.
void WriteMapped(void* p, const void* from, std::int64_t bytes);

}  // namespace plat
