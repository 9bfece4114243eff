#pragma once
// Opening the suite's help.

#include <string>

class QWidget;

// Opens the help file named by the "HelpFile" setting ("Velmora.chm" when it is
// missing or empty) with the desktop's handler; a name without a folder is looked
// for beside the program. The desktop's handlers take no topic, so topic (a page
// inside the help file, or null) is not passed on. 1 when the handler started, else 0.
int CallHelpSystem(QWidget* wnd, const char* topic);

// The help file CallHelpSystem opens, with its folder.
std::string HelpFilePath();
// Why file could not be opened as help: the system's reason when it cannot be read,
// else that no program opens it.
std::string HelpFileProblem(const std::string& file);
