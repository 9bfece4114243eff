/*
 * Small files read and written whole, their paths, and the numbers in their text. Number parsing
 * is strict: fixed-width lower-case hex, and decimal runs of at most 19 digits. ReadWhole reads a
 * regular file up to a size limit and refuses anything else. ReplaceWhole writes a private side
 * file and renames it over the target, so a reader sees either the old text or the new, never a
 * mix.
 */
#include "platform/files/SmallFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/files/Fd.h"
#include "platform/files/FileSteps.h"

namespace plat::smallfiles {

std::string Absolute(const std::string& path)
{
    // An absolute path comes back as it is, without touching the working folder.
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return {};
    return std::string(cwd) + "/" + path;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // For "a/b" this gives "a", for "/x" it gives "/", and for "x" it gives ".".
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool Hex16(std::string_view text, std::uint64_t& value)
{
    value = 0;
    if (text.size() != 16 || !IsHex(text))
        return false;
    for (const char c : text)
        value = value << 4 | std::uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
    return true;
}

bool TakeNumber(std::string_view& text, unsigned long long& value)
{
    size_t n = 0;
    value = 0;
    // Scanning stops at 20 digits, so a run that long is refused below as a whole rather than read
    // in part; 19 digits always fit in unsigned long long.
    while (n < text.size() && n < 20 && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + unsigned(text[n] - '0');
        ++n;
    }
    if (n == 0 || n > 19)
        return false;
    text.remove_prefix(n);
    return true;
}

bool Number(std::string_view text, unsigned long long& value)
{
    std::string_view rest = text;
    // A lone "0" passes, but "007" is refused for its leading zero.
    return TakeNumber(rest, value) && rest.empty() && (text.size() == 1 || text[0] != '0');
}

bool ReadWhole(const std::string& path, std::string& text, bool missingIsEmpty, std::size_t limit)
{
    // Without waiting for a writer where a FIFO stands at path; anything but a regular
    // file is not read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0)
        return missingIsEmpty && errno == ENOENT;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buf[4096];
    for (std::size_t got = 0;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        got += size_t(n);
        // On refusal, text keeps the chunks already appended, without the one that crossed the
        // limit.
        if (got > limit)
            return false;
        text.append(buf, size_t(n));
    }
}

int ReplaceWhole(const std::string& path, const std::string& fresh, std::string_view text, bool sync,
                 std::string_view step)
{
    int error = 0;
    {
        Fd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.fd < 0)
            return errno;  // nothing made: whatever stands at fresh is not ours to remove
        for (size_t done = 0; done < text.size() && error == 0;) {
            const ssize_t n = ::write(fd.fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : ENOSPC;
            else
                done += size_t(n);
        }
        if (error == 0 && sync && ::fsync(fd.fd) != 0)
            error = errno;
    }
    // The block above closes the descriptor before the step and the rename.
    if (error == 0 && !step.empty())
        FileStep(step);
    if (error == 0 && ::rename(fresh.c_str(), path.c_str()) != 0)
        error = errno;
    // Any failure after fresh was opened removes it, so no partial file is left behind.
    if (error != 0)
        ::unlink(fresh.c_str());
    return error;
}

}  // namespace plat::smallfiles
