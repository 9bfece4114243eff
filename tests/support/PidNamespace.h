#pragma once
// Runs a piece of a test as a process of a process-id namespace of its own, as a
// program in a container, or on another machine that shares the user's home, runs:
// the test's process ids mean nothing there, and its own mean nothing to the test.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

namespace pidns_detail {

// The exit code of a process whose child ended with status.
inline int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 2;
}

inline int WaitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

}  // namespace pidns_detail

// Runs body in a new process-id namespace, in a process whose id there is pid where
// the system lets the namespace's first process choose it (0: any), never as that
// first process (which no signal from inside ends). Answers body's exit code (128 + n
// for a signal n that ended it); null where the system makes no such namespace, with
// the system's reason in why. An alarm ends a child that hangs.
inline std::optional<int> RunInPidNamespace(const std::function<int()>& body, pid_t pid, std::string* why,
                                            unsigned seconds = 60)
{
    constexpr int kNoNamespace = 77;
    int fds[2];
    if (::pipe(fds) != 0) {
        if (why)
            *why = std::strerror(errno);
        return std::nullopt;
    }
    const pid_t outer = ::fork();
    if (outer < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (why)
            *why = std::strerror(errno);
        return std::nullopt;
    }
    if (outer == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        if (::unshare(CLONE_NEWPID) != 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(fds[1], &error, sizeof error);
            std::_Exit(kNoNamespace);
        }
        ::close(fds[1]);
        const pid_t first = ::fork();
        if (first < 0)
            std::_Exit(3);
        if (first == 0) {
            // The namespace's first process: the next id it gives is the one asked.
            if (pid > 1) {
                const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    const std::string last = std::to_string(pid - 1);
                    [[maybe_unused]] const ssize_t n = ::write(fd, last.data(), last.size());
                    ::close(fd);
                }
            }
            const pid_t child = ::fork();
            if (child < 0)
                std::_Exit(3);
            if (child == 0) {
                int code = 2;
                try {
                    code = body();
                } catch (...) {
                }
                std::_Exit(code);
            }
            std::_Exit(pidns_detail::ExitCodeOf(pidns_detail::WaitFor(child)));
        }
        std::_Exit(pidns_detail::ExitCodeOf(pidns_detail::WaitFor(first)));
    }
    ::close(fds[1]);
    int error = 0;
    const bool refused = ::read(fds[0], &error, sizeof error) == ssize_t(sizeof error);
    ::close(fds[0]);
    const int status = pidns_detail::WaitFor(outer);
    if (refused) {
        if (why)
            *why = std::string("no process-id namespace: ") + std::strerror(error);
        return std::nullopt;
    }
    return pidns_detail::ExitCodeOf(status);
}

}  // namespace testsupport
