#pragma once
// Runs a piece of a test where a folder is a small disk of its own, as a child process
// with a mount namespace of its own: the disk is an image file on a loop device,
// mounted over the folder with copies of what the folder held. The piece can take the
// disk away and mount it again, on the same loop device or on another one (a disk
// plugged in again: its device number changes; ext4's file system id stays). The disk
// is ext4, made with options of mkfs.ext4 (such as "-I 128": inodes too small for birth
// times), or a stick's file system through FUSE: exFAT (exfatprogs, exfat-fuse: no hard
// links, no birth times) or NTFS (ntfs-3g: no birth times), both with a file system id
// of 0 and new device numbers at each mount. Needs root, the loop devices and the
// file system's tools; where any is missing the caller skips.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ReadOnlyFolder.h"

namespace testsupport {

enum class DiskKind { Ext4, Exfat, Ntfs };

inline const char* DiskKindName(DiskKind kind)
{
    return kind == DiskKind::Ext4 ? "ext4" : kind == DiskKind::Exfat ? "exFAT" : "NTFS";
}

class LoopDisk final {
public:
    explicit LoopDisk(std::string folder, std::string mkfsOptions = {}, DiskKind kind = DiskKind::Ext4)
        : m_folder(std::move(folder)), m_image(m_folder + ".img"), m_mkfsOptions(std::move(mkfsOptions)), m_kind(kind)
    {
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    ~LoopDisk()
    {
        Away();
        Detach();
        ::unlink(m_image.c_str());
    }

    // In the child's own mount namespace: the image made, attached and mounted over
    // the folder, with the folder's files copied onto it.
    bool Prepare()
    {
        if (::access(kLosetup, X_OK) != 0 || ::access(Mkfs(), X_OK) != 0 ||
            (m_kind != DiskKind::Ext4 && (::access(MountProgram(), X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)) ||
            !readonly_detail::EnterMountNamespace())
            return false;
        FILE* image = std::fopen(m_image.c_str(), "w");
        if (image == nullptr)
            return false;
        const bool sized = ::ftruncate(::fileno(image), 16 << 20) == 0;
        const std::string options = m_kind == DiskKind::Ext4 ? " -q -F " : m_kind == DiskKind::Ntfs ? " -q -F -Q " : " ";
        if (std::fclose(image) != 0 || !sized ||
            std::system((std::string(Mkfs()) + options + m_mkfsOptions + " '" + m_image + "' >/dev/null 2>&1").c_str()) != 0)
            return false;
        const std::string staging = m_folder + ".mnt";
        std::error_code error;
        std::filesystem::create_directory(staging, error);
        if (!Attach() || !MountAt(staging))
            return false;
        std::filesystem::remove(staging + "/lost+found", error);
        bool copied = true;
        if (m_kind == DiskKind::Ext4) {
            std::filesystem::copy(m_folder, staging,
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                                  error);
            copied = !error;
        } else {
            // The bytes of the folder's files alone: a stick's file system keeps no owners
            // or permissions to copy.
            for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
                if (!entry.is_regular_file())
                    continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::ofstream out(staging + "/" + entry.path().filename().string(), std::ios::binary);
                std::error_code sizeError;
                if (entry.file_size(sizeError) > 0)
                    out << in.rdbuf();  // an empty file inserts nothing, which counts as a failure
                copied = copied && in && out.flush() && !sizeError;
            }
            copied = copied && !error;
        }
        UnmountAt(staging);
        std::filesystem::remove(staging, error);
        return copied && Back();
    }

    // The disk taken off the folder (the folder stays, empty), and put back.
    bool Away()
    {
        if (!m_mounted)
            return true;
        m_mounted = !UnmountAt(m_folder);
        return !m_mounted;
    }
    bool Back()
    {
        m_mounted = m_mounted || MountAt(m_folder);
        return m_mounted;
    }
    DiskKind Kind() const { return m_kind; }
    // Away, then back on another loop device.
    bool BackOnAnotherDevice()
    {
        if (!Away())
            return false;
        const std::string old = m_device;
        if (!Attach())
            return false;
        RunLosetup("-d '" + old + "'");
        return old != m_device && Back();
    }

private:
    static constexpr const char* kLosetup = "/usr/sbin/losetup";

    const char* Mkfs() const
    {
        return m_kind == DiskKind::Ext4 ? "/usr/sbin/mkfs.ext4"
               : m_kind == DiskKind::Exfat ? "/usr/sbin/mkfs.exfat"
                                           : "/usr/sbin/mkntfs";
    }
    const char* MountProgram() const
    {
        return m_kind == DiskKind::Exfat ? "/usr/sbin/mount.exfat-fuse" : "/usr/bin/ntfs-3g";
    }
    // The processes that hold the loop device open (a FUSE server).
    std::vector<pid_t> Holders() const
    {
        std::vector<pid_t> holders;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr)
            return holders;
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = pid_t(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::error_code error;
            const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
            for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
                std::error_code readError;
                if (std::filesystem::read_symlink(fd.path(), readError).string() == m_device) {
                    holders.push_back(pid);
                    break;
                }
            }
        }
        ::closedir(proc);
        return holders;
    }
    bool MountAt(const std::string& where)
    {
        if (m_kind == DiskKind::Ext4)
            return ::mount(m_device.c_str(), where.c_str(), "ext4", 0, nullptr) == 0;
        // The server of the last mount may still be letting the device go: tried again
        // for a moment.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // libfuse 2 mounts over a folder that holds files only when told to.
            const std::string options = m_kind == DiskKind::Exfat ? " -o nonempty" : "";
            if (std::system((std::string(MountProgram()) + options + " '" + m_device + "' '" + where + "' >/dev/null 2>&1")
                                .c_str()) ==
                0)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Whether process pid still runs (an ended one not yet reaped does not).
    static bool Runs(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return false;
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
    }
    // Unmounted; a FUSE server that does not end at once is waited for a moment, then
    // killed, so that none stays behind the test.
    bool UnmountAt(const std::string& where)
    {
        const std::vector<pid_t> servers = m_kind == DiskKind::Ext4 ? std::vector<pid_t>() : Holders();
        const bool done = ::umount(where.c_str()) == 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const pid_t server : servers) {
            while (Runs(server) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(server, SIGKILL);
        }
        return done;
    }

    // The first line losetup prints for args.
    static std::string RunLosetup(const std::string& args)
    {
        FILE* out = ::popen((std::string(kLosetup) + " " + args + " 2>/dev/null").c_str(), "r");
        if (out == nullptr)
            return {};
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        ::pclose(out);
        std::string text = read ? line : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    // The image on a free loop device (another than one it is on already).
    bool Attach()
    {
        m_device = RunLosetup("--find --show '" + m_image + "'");
        return m_device.rfind("/dev/loop", 0) == 0;
    }
    void Detach()
    {
        if (!m_device.empty())
            RunLosetup("-d '" + m_device + "'");
        m_device.clear();
    }

    std::string m_folder;
    std::string m_image;
    std::string m_mkfsOptions;
    DiskKind m_kind = DiskKind::Ext4;
    std::string m_device;
    bool m_mounted = false;
};

// Whether the file system of folder gives birth times (ext4 made with "-I 128" does not).
inline bool GivesBirthTimes(const std::string& folder)
{
    struct statx sx {};
    return ::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0;
}

// Runs body in a child where folder is a loop disk (above, made with mkfsOptions) and
// answers the text body answered; null where the disk cannot be made here (the caller
// skips).
inline std::optional<std::string> OnLoopDisk(const std::string& folder, const std::function<std::string(LoopDisk&)>& body,
                                             unsigned seconds = 240, const std::string& mkfsOptions = {},
                                             DiskKind kind = DiskKind::Ext4)
{
    std::optional<LoopDisk> disk;
    return readonly_detail::OnPreparedMounts(
        [&] {
            disk.emplace(folder, mkfsOptions, kind);
            if (disk->Prepare())
                return true;
            disk.reset();
            return false;
        },
        [&] {
            const std::string text = body(*disk);
            disk.reset();
            return text;
        },
        seconds);
}

}  // namespace testsupport
