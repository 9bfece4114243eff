#pragma once
// A FUSE file system (passthrough_fs.py beside this file) that shows a folder at a
// mount point for the object's life: every call goes to the folder's files, locks
// stay the mount's own (as on a network file system whose locks reach no other
// machine), and reads of chosen files can fail with EIO. Mounted in the test's own
// mount namespace and unmounted at the end; the server ends with the test process.
// Needs /dev/fuse, python3-fusepy and libfuse2; where the mount cannot be made,
// Mounted() is false and Why() says why (the caller skips).
//
//     testsupport::FuseFolder fuse(root, mountPoint, {.eio = {"*.rdp:65536"}});
//     if (!fuse.Mounted()) GTEST_SKIP() << fuse.Why();
//
// Options::eio: "GLOB[:N]" each; reads of the files whose path under root (or name)
// matches GLOB fail once they reach byte N (0: every read). Options::eioWhen: they
// fail only while that file (outside the mount) exists. Options::noLinks: link()
// fails (EPERM), as on a stick's file system. Options::inodeOffset: added to every
// inode number, so that a mount with another offset shows new numbers. The mount gives
// no birth times and a file system id of 0, and a new device number each time.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <filesystem>
#include <thread>
#include <vector>

namespace testsupport {

// FuseFolder::Options; outside the class, so that its initializers can make the
// constructor's default argument.
struct FuseFolderOptions {
    std::vector<std::string> eio = {};
    std::string eioWhen = {};
    bool noLinks = false;
    long inodeOffset = 0;
};

class FuseFolder final {
public:
    using Options = FuseFolderOptions;
    static constexpr long kFuseMagic = 0x65735546;

    // Mounts root at mountPoint (both made when missing); waits at most seconds for it.
    FuseFolder(std::string root, std::string mountPoint, const Options& options = {}, int seconds = 15)
        : m_root(std::move(root)), m_path(std::move(mountPoint)), m_log(m_path + ".log")
    {
        std::error_code error;
        std::filesystem::create_directories(m_root, error);
        std::filesystem::create_directories(m_path, error);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "/dev/fuse cannot be opened here";
            return;
        }
        const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/support/passthrough_fs.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, m_root, m_path};
        for (const std::string& eio : options.eio)
            args.insert(args.end(), {"--eio", eio});
        if (!options.eioWhen.empty())
            args.insert(args.end(), {"--eio-when", options.eioWhen});
        if (options.noLinks)
            args.push_back("--no-links");
        if (options.inodeOffset != 0)
            args.insert(args.end(), {"--inode-offset", std::to_string(options.inodeOffset)});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_server = ::fork();
        if (m_server == 0) {
            // The server goes with the test, whichever way it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(126);
            const int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (m_server < 0) {
            m_why = "cannot start the FUSE server";
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            struct statfs st {};
            if (::statfs(m_path.c_str(), &st) == 0 && long(st.f_type) == kFuseMagic) {
                m_mounted = true;
                return;
            }
            int status = 0;
            if (::waitpid(m_server, &status, WNOHANG) == m_server) {
                m_server = -1;
                m_why = "the FUSE server ended (exit status " + std::to_string(status) + "): " + Log();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_why = "the FUSE mount did not come within " + std::to_string(seconds) + " s: " + Log();
    }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;
    ~FuseFolder()
    {
        if (m_server > 0 && ::umount2(m_path.c_str(), MNT_DETACH) != 0 && m_mounted)
            std::system(("/usr/bin/fusermount -u -z '" + m_path + "' >/dev/null 2>&1").c_str());
        if (m_server > 0) {
            // The server ends once unmounted; a bounded wait, then a kill.
            int status = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(m_server, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= until) {
                    ::kill(m_server, SIGKILL);
                    ::waitpid(m_server, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ::unlink(m_log.c_str());
    }

    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    const std::string& Root() const { return m_root; }

private:
    std::string Log() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_root;
    std::string m_path;
    std::string m_log;
    std::string m_why;
    pid_t m_server = -1;
    bool m_mounted = false;
};

}  // namespace testsupport
