#pragma once
// Ends the test program when a stretch of a test runs past its limit, so that a
// hang fails the run instead of stopping it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

// Armed from construction to destruction. Past the limit it names What on
// stderr and ends the process with exit code 1: the threads that hang cannot be
// unwound, and the test program must not wait for them.
class Watchdog final {
public:
    Watchdog(std::string What, std::chrono::seconds Limit)
        : m_what(std::move(What)), m_thread([this, Limit] { Watch(Limit); })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch(std::chrono::seconds Limit)
    {
        std::unique_lock lock(m_lock);
        if (m_done.wait_for(lock, Limit, [this] { return m_finished; }))
            return;
        std::fprintf(stderr, "FAILED: %s did not end within %lld s (a hang); the test program ends here\n",
                     m_what.c_str(), static_cast<long long>(Limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }

    const std::string m_what;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace testsupport
