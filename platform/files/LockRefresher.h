#pragma once
// The thread that keeps this process's lock files fresh (WriterLock.h): their
// modification time tells a start that reaches the state folder through a mount whose
// locks stay its own that their writer is alive.

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/OwnStackThread.h"

namespace plat {

// Keeps the modification time of this process's lock files fresh, one thread while
// there is a lock to refresh: it waits between refreshes, and stops at the process's
// normal end. A child of a fork gets one of its own; its parent's, copied with the
// fork, is never touched there (its thread is not in the child, its mutex may be held).
class LockRefresher final {
public:
    LockRefresher() = default;
    LockRefresher(const LockRefresher&) = delete;
    LockRefresher& operator=(const LockRefresher&) = delete;

    long long Owner() const { return m_owner; }

    // Refreshes the lock file at path from now on: 0, or the errno value why no thread
    // can run (EAGAIN at a thread or pids limit; ECANCELED once the process ends).
    int Add(const std::string& path);

    // At the process's end: the thread stops, waited for a moment only (a refresh on a
    // file system that hangs is left to the end of the process).
    void Stop();

private:
    void Run();

    const long long m_owner = ::getpid();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_paths;
    OwnStackThread m_thread;
    bool m_running = false;
    bool m_started = false;
    bool m_stop = false;
};

}  // namespace plat
