/*
 * Implements the exceptions thrown by pointer: the buffer copy behind GetErrorMessage, deletion of
 * the object itself, a file error's message built from the name and either the reason or the errno
 * text, and an errno-to-cause mapping that throws a new FileException. TakeMessage copies out and
 * frees a caught exception in one step.
 */
#include "platform/errors/Exception.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace plat {

bool Exception::CopyMessage(const std::string& text, char* buf, unsigned max)
{
    if (buf == nullptr || max == 0)
        return true;
    size_t n = text.size();
    // max is at least 1 here, so max - 1 cannot wrap; with max 5, "Hello!" is copied as "Hell"
    // plus the terminator.
    if (n > max - 1)
        n = max - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return true;
}

bool Exception::GetErrorMessage(char* buf, unsigned max, unsigned*) const
{
    return CopyMessage(Message(), buf, max);
}

void Exception::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

std::string FileException::Message() const
{
    // A reason wins over the errno text: name "a.txt" with an empty reason and ENOENT gives "File
    // \"a.txt\": " followed by strerror's text and a full stop; with no name and no error the
    // message is "File error.".
    std::string text = m_strFileName.empty() ? std::string("File error") : "File \"" + m_strFileName + "\"";
    if (!m_strReason.empty()) {
        text += ": ";
        text += m_strReason;
    } else if (m_lOsError != 0) {
        text += ": ";
        text += std::strerror(m_lOsError);
    }
    text += '.';
    return text;
}

void FileException::ThrowOsError(int osError, const std::string& fileName, std::string reason)
{
    Cause cause = genericException;
    // clang-format off
    switch (osError) {
    case ENOENT: cause = fileNotFound; break;
    case ENOTDIR:
    case ENAMETOOLONG: cause = badPath; break;
    case EACCES:
    case EPERM:
    case EROFS: cause = accessDenied; break;
    case ENOSPC:
    case EDQUOT: cause = diskFull; break;
    default: break;
    }
    // clang-format on
    auto* e = new FileException(cause, osError, fileName);
    e->m_strReason = std::move(reason);
    // A FIFO, device or socket where a file was asked for: the system's "Invalid
    // argument" would not tell the user why.
    struct stat st {};
    // The file is examined only when nothing else explains the error: no reason given, EINVAL, a
    // file name, and a stat that succeeds on something neither regular nor a directory.
    if (e->m_strReason.empty() && osError == EINVAL && !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        e->m_strReason = "it is not a regular file";
    throw e;
}

std::string TakeMessage(Exception* e)
{
    // The zeroed buffer yields "" for an empty message; longer messages are cut to 1023 characters
    // before the exception is freed.
    char text[1024] = {};
    e->GetErrorMessage(text, sizeof text);
    e->Delete();
    return text;
}

void ThrowMemoryException()
{
    throw new MemoryException();
}

}  // namespace plat
