#pragma once
// A child process that can start no thread and no process, as one at its thread or pids
// limit: placed in a pids cgroup of its own (cgroup v2, or v1's pids hierarchy) whose
// limit is what it runs, or, for a user other than root (whom RLIMIT_NPROC does not
// hold), kept under an RLIMIT_NPROC of none. The object is made in the test's process;
// the child calls Enter(), and Leave() where it must start a process again.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace testsupport {

class NoThreadToSpare final {
public:
    NoThreadToSpare()
    {
        if (::geteuid() != 0) {
            m_ready = ::getrlimit(RLIMIT_NPROC, &m_limit) == 0;
            if (!m_ready)
                m_why = "RLIMIT_NPROC cannot be read";
            return;
        }
        // cgroup v2 where it is the only hierarchy or beside v1; v1's pids hierarchy.
        for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified", "/sys/fs/cgroup/pids"}) {
            const std::string group = std::string(root) + "/suite-no-thread-" + std::to_string(::getpid());
            if (::mkdir(group.c_str(), 0755) != 0)
                continue;
            struct stat st {};
            if (::stat((group + "/pids.max").c_str(), &st) == 0) {
                m_group = group;
                m_ready = true;
                return;
            }
            ::rmdir(group.c_str());  // a hierarchy without the pids controller
        }
        m_why = "no pids cgroup can be made under /sys/fs/cgroup, and RLIMIT_NPROC does not hold root";
    }
    ~NoThreadToSpare()
    {
        // A child that ended may still be counted there for a moment.
        for (int attempt = 0; !m_group.empty() && attempt < 200; ++attempt) {
            if (::rmdir(m_group.c_str()) == 0 || errno != EBUSY)
                break;
            ::usleep(10000);
        }
    }
    NoThreadToSpare(const NoThreadToSpare&) = delete;
    NoThreadToSpare& operator=(const NoThreadToSpare&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }

    // In the child: from now on it starts no thread or process (they fail with EAGAIN);
    // false where it could not be held so.
    bool Enter() const
    {
        if (m_group.empty()) {
            const rlimit none{0, m_limit.rlim_max};
            return ::setrlimit(RLIMIT_NPROC, &none) == 0;
        }
        std::string running;
        return Put("cgroup.procs", std::to_string(::getpid())) &&
               std::getline(std::ifstream(m_group + "/pids.current"), running) && Put("pids.max", running);
    }
    // In the child: it may start threads and processes again.
    bool Leave() const
    {
        if (m_group.empty())
            return ::setrlimit(RLIMIT_NPROC, &m_limit) == 0;
        return Put("pids.max", "max");
    }

private:
    bool Put(const char* name, const std::string& value) const
    {
        std::ofstream file(m_group + "/" + name);
        file << value << "\n";
        file.flush();
        return bool(file);
    }

    std::string m_group;  // empty: RLIMIT_NPROC
    rlimit m_limit{};
    bool m_ready = false;
    std::string m_why;
};

}  // namespace testsupport
