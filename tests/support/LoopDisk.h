#pragma once
// Runs a piece of a test where a folder is a small ext4 disk of its own, as a child
// process with a mount namespace of its own: the disk is an image file on a loop
// device, mounted over the folder with copies of what the folder held. The piece can
// take the disk away and mount it again, on the same loop device or on another one (a
// disk plugged in again: its device number changes, its file system's id stays). The
// file system can be made with options of mkfs.ext4 (such as "-I 128": inodes too small
// for birth times). Needs root, the loop devices and e2fsprogs; where any is missing
// the caller skips.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "ReadOnlyFolder.h"

namespace testsupport {

class LoopDisk final {
public:
    explicit LoopDisk(std::string folder, std::string mkfsOptions = {})
        : m_folder(std::move(folder)), m_image(m_folder + ".img"), m_mkfsOptions(std::move(mkfsOptions))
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
        if (::access(kLosetup, X_OK) != 0 || ::access(kMkfs, X_OK) != 0 || !readonly_detail::EnterMountNamespace())
            return false;
        FILE* image = std::fopen(m_image.c_str(), "w");
        if (image == nullptr)
            return false;
        const bool sized = ::ftruncate(::fileno(image), 16 << 20) == 0;
        if (std::fclose(image) != 0 || !sized ||
            std::system((std::string(kMkfs) + " -q -F " + m_mkfsOptions + " '" + m_image + "' >/dev/null 2>&1").c_str()) != 0)
            return false;
        const std::string staging = m_folder + ".mnt";
        std::error_code error;
        std::filesystem::create_directory(staging, error);
        if (!Attach() || ::mount(m_device.c_str(), staging.c_str(), "ext4", 0, nullptr) != 0)
            return false;
        std::filesystem::remove(staging + "/lost+found", error);
        std::filesystem::copy(m_folder, staging,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                              error);
        const bool copied = !error;
        ::umount(staging.c_str());
        std::filesystem::remove(staging, error);
        return copied && Back();
    }

    // The disk taken off the folder (the folder stays, empty), and put back.
    bool Away()
    {
        if (!m_mounted)
            return true;
        m_mounted = ::umount(m_folder.c_str()) != 0;
        return !m_mounted;
    }
    bool Back()
    {
        m_mounted = m_mounted || ::mount(m_device.c_str(), m_folder.c_str(), "ext4", 0, nullptr) == 0;
        return m_mounted;
    }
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
    static constexpr const char* kMkfs = "/usr/sbin/mkfs.ext4";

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
                                             unsigned seconds = 240, const std::string& mkfsOptions = {})
{
    std::optional<LoopDisk> disk;
    return readonly_detail::OnPreparedMounts(
        [&] {
            disk.emplace(folder, mkfsOptions);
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
