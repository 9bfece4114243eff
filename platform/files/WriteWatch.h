#pragma once
// Hears writes to an open file on this machine (inotify IN_MODIFY) for the life of
// the object. Every watch of the process shares one inotify instance, kept open: a
// closed instance costs its closer a kernel grace period. The system gives one watch
// an inode, so watches of one file are counted and the system's goes with the last.
// Any thread may make, ask and drop watches; one object is used by one thread at a time.
//
//   plat::WriteWatch watch(fd);       // before the file is looked at
//   ... read the file ...
//   if (watch.Written()) ...          // a write since the watch began

#include <cstdint>

namespace plat {

class WriteWatch final {
public:
    WriteWatch() = default;
    // Watches the file open at fd, whatever its name names now (the descriptor's own
    // link). Not watching where the system gives no watch (its inotify limits).
    explicit WriteWatch(int fd);
    WriteWatch(WriteWatch&& other) noexcept;
    WriteWatch& operator=(WriteWatch&& other) noexcept;
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;
    ~WriteWatch();

    // Whether the system watches the file: false when it gave no watch, or took it
    // away (the file's file system unmounted), or after Reset.
    bool Watching();
    // Whether a write to the file was heard since the watch began. An overflow of the
    // instance's queue, which may have dropped writes, counts as one.
    bool Written();
    // Stops watching.
    void Reset();

private:
    int m_wd = -1;  // the system's watch descriptor, or -1
    std::uint64_t m_heard = 0;  // the writes to it heard when the watch began
};

// For a benchmark that times a job without its watches: while off, a new WriteWatch
// watches nothing.
void SetWriteWatchesOn(bool on);

}  // namespace plat
