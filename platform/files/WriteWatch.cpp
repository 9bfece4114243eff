#include "platform/files/WriteWatch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace plat {

namespace {

// One watch of the system, shared by every WriteWatch of its inode.
struct Mark {
    int users = 0;
    std::uint64_t writes = 0;  // heard so far
    bool gone = false;         // the system took it away
};

// The process's instance and its marks, under lock.
struct Listener {
    std::mutex lock;
    int fd = -1;
    std::unordered_map<int, Mark> marks;
};

Listener& TheListener()
{
    static Listener listener;
    return listener;
}

std::atomic<bool> g_on{true};

// A forked child shares its parent's instance, and its marks are its parent's: it
// drops both (its parent keeps them) and opens its own when it first watches.
void PrepareFork()
{
    TheListener().lock.lock();
}

void AfterForkParent()
{
    TheListener().lock.unlock();
}

void AfterForkChild()
{
    Listener& l = TheListener();
    if (l.fd >= 0)
        ::close(l.fd);
    l.fd = -1;
    l.marks.clear();
    l.lock.unlock();
}

// Under l.lock: the instance, opened when there is none (again after a refusal: the
// limits may have moved).
int Instance(Listener& l)
{
    if (l.fd < 0) {
        static std::once_flag forks;
        std::call_once(forks, [] { ::pthread_atfork(PrepareFork, AfterForkParent, AfterForkChild); });
        l.fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    }
    return l.fd;
}

// Under l.lock: takes every event queued into the marks.
void Drain(Listener& l)
{
    if (l.fd < 0)
        return;
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(l.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Writes may have been dropped, to any file: each counts as written.
            if (event->mask & IN_Q_OVERFLOW) {
                for (auto& [wd, mark] : l.marks)
                    ++mark.writes;
                continue;
            }
            // A mark dropped by its last user may still have events queued.
            const auto it = l.marks.find(event->wd);
            if (it == l.marks.end())
                continue;
            if (event->mask & IN_MODIFY)
                ++it->second.writes;
            if (event->mask & IN_IGNORED)
                it->second.gone = true;
        }
    }
}

}  // namespace

WriteWatch::WriteWatch(int fd)
{
    if (fd < 0 || !g_on.load(std::memory_order_relaxed))
        return;
    Listener& l = TheListener();
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const std::lock_guard lock(l.lock);
    const int instance = Instance(l);
    if (instance < 0)
        return;
    // IN_CLOSE_WRITE is not heard: an open for writing that writes nothing raises it
    // too (touch does, even touch -a).
    const int wd = ::inotify_add_watch(instance, link.c_str(), IN_MODIFY);
    if (wd < 0)
        return;
    // Writes queued before now were before the watch began; another user's mark that
    // the system took away is replaced by the system's new one.
    Drain(l);
    Mark& mark = l.marks[wd];
    if (mark.gone)
        mark = Mark{};
    ++mark.users;
    m_wd = wd;
    m_heard = mark.writes;
}

WriteWatch::WriteWatch(WriteWatch&& other) noexcept
    : m_wd(std::exchange(other.m_wd, -1)), m_heard(std::exchange(other.m_heard, 0))
{}

WriteWatch& WriteWatch::operator=(WriteWatch&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_wd = std::exchange(other.m_wd, -1);
        m_heard = std::exchange(other.m_heard, 0);
    }
    return *this;
}

WriteWatch::~WriteWatch()
{
    Reset();
}

namespace {

// Whether wd's mark, with the events queued so far counted, passes test.
template <typename Test>
bool AskMark(int wd, Test test)
{
    if (wd < 0)
        return false;
    Listener& l = TheListener();
    const std::lock_guard lock(l.lock);
    Drain(l);
    const auto it = l.marks.find(wd);
    return it != l.marks.end() && test(it->second);
}

}  // namespace

bool WriteWatch::Watching()
{
    return AskMark(m_wd, [](const Mark& mark) { return !mark.gone; });
}

bool WriteWatch::Written()
{
    return AskMark(m_wd, [this](const Mark& mark) { return mark.writes != m_heard; });
}

void WriteWatch::Reset()
{
    if (m_wd < 0)
        return;
    Listener& l = TheListener();
    const std::lock_guard lock(l.lock);
    const auto it = l.marks.find(std::exchange(m_wd, -1));
    if (it == l.marks.end() || --it->second.users > 0)
        return;
    // The system's watch goes with its last user; its events still queued are dropped
    // when read. A new watch of the inode gets a new number.
    if (!it->second.gone && l.fd >= 0)
        ::inotify_rm_watch(l.fd, it->first);
    l.marks.erase(it);
}

void SetWriteWatchesOn(bool on)
{
    g_on.store(on);
}

}  // namespace plat
