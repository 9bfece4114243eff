#include "platform/files/WriterIdentity.h"

#include "platform/files/Fd.h"
#include "platform/files/LockReach.h"
#include "platform/files/SmallFiles.h"
#include "platform/files/SuiteStateFolder.h"
#include "platform/files/WriterLock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace plat {

namespace {

// What a writer's recorded host tells of it, seen from this process.
struct HostMatch {
    bool hostKnown = false;    // it recorded its host
    bool thisHost = false;     // that host is this process's
    bool thisBoot = false;     // its machine and boot are this process's (its namespace may be another)
    bool earlierBoot = false;  // its machine id is this machine's, and its boot an earlier one
};

// Where the writer of a lock, with what its host tells, stands (StateOfWriter).
WriterState JudgeWriter(long long pid, unsigned long long start, std::string_view lock, const HostMatch& match)
{
    const auto [hostKnown, thisHost, thisBoot, earlierBoot] = match;
    const auto mayNotReach = [] { return LocksMayNotReach(SuiteStateFolder()); };
    if (!lock.empty()) {
        std::int64_t marked = 0;
        switch (ProbeWriterLock(lock, &marked)) {
        case LockState::Held:
            return hostKnown && !thisHost ? WriterState::Elsewhere : WriterState::Alive;
        case LockState::Free:
            // A process of this very host that still runs is not taken for gone.
            if (thisHost)
                return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
            // One kernel's locks reach every process it runs, whatever its namespace.
            if (thisBoot || !mayNotReach())
                return WriterState::Gone;
            // A lock that may not reach the writer's machine is free here all along: its
            // writer is gone only once its lock file has been silent for long.
            return WriterLockSilent(marked) ? WriterState::Gone : WriterState::Elsewhere;
        case LockState::Unknown:
            break;
        }
    }
    if (!hostKnown) {
        // Written before hosts were recorded: this host's. A writer that had a lock but
        // could not tell its namespace has a process id that means nothing here.
        if (!lock.empty())
            return WriterState::Elsewhere;
        return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
    }
    if (thisHost)
        return WriterAlive(pid, start) ? WriterState::Alive : WriterState::Gone;
    // The machine has started again since: none of its processes then still runs. Where
    // locks may not reach, a machine id says no more than that it may be a clone.
    if (earlierBoot && !mayNotReach())
        return WriterState::Gone;
    return WriterState::Elsewhere;
}

}  // namespace

WriterState StateOfWriter(long long pid, unsigned long long start, const HostId& host, std::string_view lock)
{
    const HostId self = ThisHost();
    const bool thisHost = host.Known() && host == self;
    const bool thisBoot = self.Known() && host.Known() && host.machine == self.machine && host.boot == self.boot;
    const bool earlierBoot =
        self.Known() && host.Known() && !host.machine.empty() && host.machine == self.machine && host.boot != self.boot;
    return JudgeWriter(pid, start, lock,
                       HostMatch{.hostKnown = host.Known(), .thisHost = thisHost, .thisBoot = thisBoot,
                                 .earlierBoot = earlierBoot});
}

WriterState StateOfNamedWriter(long long pid, std::string_view tag, std::string_view lock)
{
    // A tag tells no boot: another host's writer is never taken for one of an earlier boot.
    return JudgeWriter(pid, 0, lock,
                       HostMatch{.hostKnown = !tag.empty(), .thisHost = !tag.empty() && tag == HostTag(ThisHost())});
}

std::string WriterNameTail(std::string_view suffix)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937 rng{std::random_device{}()};
    const std::string tag = HostTag(ThisHost());
    std::string tail = std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
                       std::to_string(rng() & 0xffffff);
    if (!tag.empty())
        tail += "." + tag;
    tail += suffix;
    return tail;
}

namespace {

// The state letter and start time of a process from /proc; false when unreadable.
bool ReadProcessStat(long long pid, char& state, unsigned long long& start)
{
    Fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return false;
    char buf[1024];
    const ssize_t n = ::read(fd.fd, buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    buf[n] = 0;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr)
        return false;
    std::istringstream fields(p + 1);
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return false;
        if (i == 3)
            state = field.empty() ? '?' : field[0];
    }
    start = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

}  // namespace

unsigned long long ProcessStartTime(long long pid)
{
    char state = 0;
    unsigned long long start = 0;
    return ReadProcessStat(pid, state, start) ? start : 0;
}

bool WriterAlive(long long pid, unsigned long long start)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    char state = 0;
    unsigned long long now = 0;
    if (!ReadProcessStat(pid, state, now))
        return true;
    // A process that has ended but is not yet reaped writes nothing more.
    if (state == 'Z' || state == 'X')
        return false;
    // The process id may have been given to another process since.
    return start == 0 || now == start;
}

bool IsWriterName(std::string_view name, std::string_view suffix, long long& pid, std::string_view* head,
                  std::string_view* tag)
{
    if (!name.ends_with(suffix))
        return false;
    name.remove_suffix(suffix.size());
    const std::string_view hostTag = TakeHostTag(name);
    unsigned long long numbers[3] = {};
    for (int i = 2; i >= 0; --i) {
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos)
            return false;
        std::string_view digits = name.substr(dot + 1);
        if (!smallfiles::TakeNumber(digits, numbers[i]) || !digits.empty())
            return false;
        name.remove_suffix(name.size() - dot);
    }
    // What is left is "." and the target's name.
    if (name.size() < 2 || name[0] != '.' || numbers[0] == 0 || numbers[0] > INT_MAX)
        return false;
    pid = (long long)numbers[0];
    if (head)
        *head = name;
    if (tag)
        *tag = hostTag;
    return true;
}

}  // namespace plat
