#pragma once
// The start of Halcyte3D.

#include <functional>

class TSAdministrator;

// What runs once the administrator is shown, before the event loop (none in
// the program itself; a program that drives Halcyte3D as a user would).
using THalcyte3DStarted = std::function<void(TSAdministrator&)>;

// With the application object in place: starts the units, shows the project
// administrator as the main form, runs the event loop until that form closes,
// frees it and ends the units. Answers the loop's exit code.
int RunHalcyte3D(const THalcyte3DStarted& Started = {});

// The whole program: the application object, then RunHalcyte3D. The command
// line is not read.
int Halcyte3DMain(int argc, char** argv, const THalcyte3DStarted& Started = {});
