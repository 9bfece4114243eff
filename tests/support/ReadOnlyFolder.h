#pragma once
// Runs a piece of a test where a folder is a read-only file system, or a full one: in
// a child process with a mount namespace of its own, in which the folder is bound onto
// itself read-only, or is a small file system filled up. Nothing changes for any other
// process, and no root is needed where the system lets a user make namespaces.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

namespace readonly_detail {

inline bool WriteText(const char* path, const std::string& text)
{
    FILE* f = std::fopen(path, "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// In the child: a mount namespace of its own, its mounts private.
inline bool EnterMountNamespace()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a mount namespace of the process's own: folder mounted read-only from now on, as
// a file system is remounted after an error. Files open for writing stay so.
inline bool BindReadOnly(const std::string& folder)
{
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    // The flags the mount beneath carries stay (a namespace may not drop them).
    struct statvfs fs {};
    unsigned long keep = 0;
    if (::statvfs(folder.c_str(), &fs) == 0) {
        keep |= (fs.f_flag & ST_NOSUID) ? MS_NOSUID : 0;
        keep |= (fs.f_flag & ST_NODEV) ? MS_NODEV : 0;
        keep |= (fs.f_flag & ST_NOEXEC) ? MS_NOEXEC : 0;
    }
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) == 0;
}

// In the child: a namespace where folder is mounted read-only.
inline bool MakeReadOnly(const std::string& folder)
{
    return EnterMountNamespace() && BindReadOnly(folder);
}

// In the child: a namespace where folder is a small file system with no room left,
// holding an empty folder named made (when given).
inline bool MakeFull(const std::string& folder, const std::string& made)
{
    if (!EnterMountNamespace() || ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        return false;
    if (!made.empty() && ::mkdir((folder + "/" + made).c_str(), 0700) != 0)
        return false;
    const int fd = ::open((folder + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// Runs body in a child whose mounts prepare changed and answers the text it answered
// (its exit status must be 0); null where prepare fails (the system makes no such
// namespace: the caller skips). An alarm ends a child that hangs.
inline std::optional<std::string> OnPreparedMounts(const std::function<bool()>& prepare,
                                                   const std::function<std::string()>& body, unsigned seconds)
{
    constexpr int kNoNamespace = 77;
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        if (!prepare())
            std::_Exit(kNoNamespace);
        std::string text;
        try {
            text = body();
        } catch (...) {
            std::_Exit(2);
        }
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                std::_Exit(3);
            p += n;
            left -= std::size_t(n);
        }
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            text.append(buf, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status) + ": " + text;
    return text;
}

}  // namespace readonly_detail

// Runs body in a child that sees folder read-only and answers the text it answered
// (its exit status must be 0); null where the system makes no such namespace (the
// caller skips). An alarm ends a child that hangs.
inline std::optional<std::string> OnReadOnlyFolder(const std::string& folder, const std::function<std::string()>& body,
                                                   unsigned seconds = 60)
{
    return readonly_detail::OnPreparedMounts([&] { return readonly_detail::MakeReadOnly(folder); }, body, seconds);
}

// The same where folder is a file system with no room left, holding only an empty
// folder named made (when given).
inline std::optional<std::string> OnFullFolder(const std::string& folder, const std::string& made,
                                               const std::function<std::string()>& body, unsigned seconds = 60)
{
    return readonly_detail::OnPreparedMounts([&] { return readonly_detail::MakeFull(folder, made); }, body, seconds);
}

}  // namespace testsupport
