/*
 * Turns a failed attempt to show a raster layer file, or to make a file, into one sentence for an
 * error box. LayerFileProblem checks the path with stat and opens it. It then walks the layer
 * records, asks the layout map to check layer 0 and reads the head of the statistics tag; the
 * first check that fails gives the text, and an empty string means every check passed.
 * FileCreationProblem looks at the file, then its folder, then the caller's error code, then the
 * folder's file system, and falls back to a general sentence.
 */
#include "FileProblems.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "format/RDPFile.h"
#include "format/RDPFileWalker.h"
#include "format/RDPLayerLayout.h"

namespace {

// The C library's text for an errno value, used for every system reason so that they all read
// alike.
std::string SystemText(int error)
{
    return std::strerror(error);
}

// One row per layout fault: its usual text, and the text used when the map reports that the layer
// reaches past the file's end.
struct FaultText {
    RDPLayoutFault fault;
    const char* text;
    const char* cutShort;  // where a tag or payload runs past the file's end; null: as text
};

// Searched by fault in LayerFileProblem. Its first row also gives the text for a walker that finds
// no layer records and for a fault the table does not list.
constexpr FaultText kFaultTexts[] = {
    {RDPLayoutFault::NoLayer, "Not a raster layer file, or its layer records are broken", nullptr},
    {RDPLayoutFault::NoHeader, "The layer's header is missing or cut short",
     "The file is cut short before the end of the layer's header"},
    {RDPLayoutFault::BadShape, "The layer's size or sample type cannot be used", nullptr},
    {RDPLayoutFault::NoPixels, "The layer's samples are missing or cut short",
     "The file is cut short before the end of the layer's samples"},
    {RDPLayoutFault::NoStatistics, "The layer's statistics are missing",
     "The file is cut short before the end of the layer's statistics"},
    {RDPLayoutFault::BadPreview, "The layer's preview is damaged",
     "The file is cut short before the end of the layer's preview"},
    {RDPLayoutFault::Overlap, "The layer's parts overlap the file's structure", nullptr},
};

// The folder part of a path: "a/b.rdp" gives "a", "/b.rdp" gives "/", and a bare "b.rdp" gives
// ".", so that stat and access look in the current folder.
std::string FolderOf(const std::string& file)
{
    const size_t cut = file.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : file.substr(0, cut);
}

}  // namespace

std::string LayerFileProblem(const std::string& file)
{
    if (file.empty())
        return "No file name was given";
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        return SystemText(errno);
    // A folder is refused with EISDIR's text before any open is tried.
    if (S_ISDIR(st.st_mode))
        return SystemText(EISDIR);
    plat::File f;
    int error = 0;
    // Open may fail without setting an error, and EINVAL's text is used then, so the reason is
    // never empty.
    if (!f.Open(file.c_str(), plat::File::modeRead, &error))
        return SystemText(error != 0 ? error : EINVAL);
    // A read of the file that fails is the reason.
    try {
        RDPFileWalker walk(f);
        if (!walk.Valid())
            return kFaultTexts[0].text;
        RDPLayoutFault why = RDPLayoutFault::NoLayer;
        const RDPLayoutMap map(walk);
        // Only layer 0 is checked. On failure, why holds the fault; it is preset to NoLayer so it
        // has a value even if Check does not set it.
        const auto layout = map.Check(0, &why);
        if (!layout) {
            // The cut-short text is chosen only when the map is not within the file and the row
            // has one: NoPixels then gives the samples cut-short text, while Overlap always gives
            // its plain text.
            for (const FaultText& row : kFaultTexts)
                if (row.fault == why)
                    return !map.WithinFile() && row.cutShort != nullptr ? row.cutShort : row.text;
            return kFaultTexts[0].text;
        }
        StatisticsTag stats{};
        // Only the length and computed fields are read, not the whole tag.
        if (!walk.ReadAt(layout->statistics, &stats, sizeof stats.length + sizeof stats.computed))
            return "The layer's statistics are missing";
        if (stats.computed == 0)
            return "The layer's statistics have not been computed";
        // Empty means the layer looks as if it binds.
        return {};
    } catch (plat::Exception* e) {
        // Only a file exception carries a reason, and its own words win over its OS error code.
        // Any other framework exception, or an empty reason, ends as EIO's text.
        const auto* read = dynamic_cast<plat::FileException*>(e);
        std::string why = read == nullptr              ? std::string()
                          : !read->m_strReason.empty() ? read->m_strReason
                                                       : SystemText(read->m_lOsError);
        // The exception was thrown as a pointer, so it is deleted here, after its text has been
        // copied.
        e->Delete();
        return why.empty() ? SystemText(EIO) : why;
    }
}

std::string FileCreationProblem(const std::string& file, int osError)
{
    if (file.empty())
        return "No file name was given";
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return SystemText(EISDIR);
        // A write-protected file is not replaced, whoever asks; else the system says
        // why it may not be written (a read-only file system among others).
        if (access(file.c_str(), W_OK) != 0)
            return SystemText(errno);
        // Mode bits with no write bit for anyone refuse the file even where access allowed it:
        // mode 0444 gives EACCES's text here.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return SystemText(EACCES);
    }
    // A file that passed these checks, or one that does not exist yet, goes on to its folder.
    const std::string folder = FolderOf(file);
    if (stat(folder.c_str(), &st) != 0)
        return SystemText(errno);
    if (!S_ISDIR(st.st_mode))
        return SystemText(ENOTDIR);
    // Making a file in a folder needs both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return SystemText(errno);
    // The system's own reason, where the caller has it, before any guess from the
    // folder: a disk with some blocks free may still refuse a file (a size limit).
    if (osError != 0)
        return SystemText(osError);
    struct statvfs fs {};
    // A failed statvfs is not a reason in itself; the general sentence follows.
    if (statvfs(folder.c_str(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY)
            return SystemText(EROFS);
        // f_bavail counts the blocks free to unprivileged users, so a disk whose free space is
        // reserved reads as full.
        if (fs.f_bavail == 0)
            return SystemText(ENOSPC);
    }
    return "The file could not be written";
}
