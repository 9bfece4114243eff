#pragma once
// A thread on a stack of its own mapping (the lock files' refresher runs on one,
// LockRefresher.h).

#include <pthread.h>

#include <cstddef>

namespace plat {

// A thread on a stack of its own mapping. A child of a fork that starts one never gets
// the id of a thread its parent ran (the fork copied it without its thread, and the
// C library gives its stack out again): ThreadSanitizer knows threads by that id.
class OwnStackThread final {
public:
    OwnStackThread() = default;
    OwnStackThread(const OwnStackThread&) = delete;
    OwnStackThread& operator=(const OwnStackThread&) = delete;
    ~OwnStackThread() = default;  // joined or detached first; a stack left runs to the end

    bool Joinable() const { return m_stack != nullptr; }

    // Runs body(arg) on the thread: 0, or the errno value why it cannot start (EAGAIN
    // for a process at its thread or pids limit).
    int Start(void* (*body)(void*), void* arg);
    void Join();
    // Its stack stays mapped until the process ends.
    void Detach();

private:
    pthread_t m_id{};
    void* m_stack = nullptr;
    size_t m_size = 0;
};

}  // namespace plat
