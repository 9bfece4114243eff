#pragma once
// The steps of a writer's run that the families of fault cases share (WriterFaults.cpp
// holds them; WriterFaultsKills.cpp, WriterFaultsPlaces.cpp, WriterFaultsHosts.cpp and
// WriterFaultsSticks.cpp the cases).

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// The step a child is killed at, counted down under gStepsLock by the hooks.
extern std::mutex gStepsLock;
extern std::size_t gKillAtStep;
void KillAtStep(std::string_view, int);

// "step <n> of <count>, "<name>" <index>", for a trace.
std::string StepTrace(const std::vector<std::pair<std::string, int>>& steps, std::size_t step);

// The outputs of a writer whose last output's name a folder takes between its renames,
// and the file that receives the inode numbers of its new files and temporaries then.
extern std::vector<std::string> gTakenOutputs;
extern std::string gInodesFile;
extern int gTakenAt;
void FolderAtLastRename(std::string_view step, int index);

// The steps of a set's renames in a run ("commit-..."), counted from 1; for a writer
// of one file, which commits without a set, its last step.
std::vector<std::size_t> StepsOfTheSet(const std::vector<std::pair<std::string, int>>& steps);

}  // namespace testsupport
