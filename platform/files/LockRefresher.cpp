#include "platform/files/LockRefresher.h"
#include "platform/files/WriterTestHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace plat {

namespace {

std::atomic<int> g_refreshMilliseconds{0};  // 0: every minute

}  // namespace

int LockRefresher::Add(const std::string& path)
{
    std::unique_lock guard(m_mutex);
    if (m_stop)
        return ECANCELED;
    m_paths.push_back(path);
    if (m_running)
        return 0;
    if (m_thread.Joinable()) {
        // A thread that ended once its locks were gone: no other thread starts or
        // joins one while m_running is false and this one holds the mutex.
        m_thread.Join();
    }
    m_started = false;
    const int error = m_thread.Start(
        [](void* self) -> void* {
            static_cast<LockRefresher*>(self)->Run();
            return nullptr;
        },
        this);
    if (error != 0) {
        m_paths.pop_back();
        return error;
    }
    m_running = true;
    // Waited for until it waits itself: a fork of this process (a child the suite
    // starts) then never copies its start half done, with a lock of its own held.
    m_changed.wait(guard, [this] { return m_started; });
    return 0;
}

void LockRefresher::Stop()
{
    std::unique_lock guard(m_mutex);
    m_stop = true;
    m_changed.notify_all();
    m_changed.wait_for(guard, std::chrono::seconds(2), [this] { return !m_running; });
    // Once stopped, no other thread starts or joins it.
    const bool ended = !m_running;
    guard.unlock();
    if (m_thread.Joinable()) {
        if (ended)
            m_thread.Join();
        else
            m_thread.Detach();
    }
}

void LockRefresher::Run()
{
    std::unique_lock guard(m_mutex);
    m_started = true;
    m_changed.notify_all();
    while (!m_stop && !m_paths.empty()) {
        const int ms = g_refreshMilliseconds.load();
        m_changed.wait_for(guard, std::chrono::milliseconds(ms > 0 ? ms : 60000), [this] { return m_stop; });
        if (m_stop)
            break;
        const std::vector<std::string> paths = m_paths;
        guard.unlock();
        std::vector<std::string> gone;
        for (const std::string& path : paths) {
            // The file system's own clock: the time it takes when told "now".
            if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                gone.push_back(path);  // the lock file went (removed by hand, a new one made)
        }
        guard.lock();
        std::erase_if(m_paths, [&](const std::string& p) {
            return std::find(gone.begin(), gone.end(), p) != gone.end();
        });
    }
    m_running = false;
    m_changed.notify_all();
}

void SetLockRefreshForTest(int milliseconds)
{
    g_refreshMilliseconds.store(milliseconds);
}

}  // namespace plat
