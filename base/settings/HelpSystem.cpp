/*
 * Reads the help file's name from the user's general settings, hands the file to the desktop's
 * handler, and when that fails can say whether the file itself cannot be read.
 */
#include "settings/HelpSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/resources/DesktopOpen.h"
#include "platform/files/ProgramFolder.h"
#include "VarnokApp.h"
#include "settings/SNRegKey.h"

std::string HelpFilePath()
{
    std::string helpFile;
    CSNRegKey key;
    if (key.Open(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()))
        key.GetStringValue(helpFile, "HelpFile");
    if (helpFile.empty())
        helpFile = "Velmora.chm";
    // A name without any slash is looked for beside the program; one with a slash, even a relative
    // one, is used as given.
    if (helpFile.find('/') == std::string::npos)
        helpFile = plat::ProgramFolder() + "/" + helpFile;
    return helpFile;
}

std::string HelpFileProblem(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return "No program opens files of this kind";
}

int CallHelpSystem(QWidget*, const char*)
{
    return plat::OpenWithDesktop(HelpFilePath()) ? 1 : 0;
}
