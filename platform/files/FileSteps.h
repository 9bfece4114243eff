#pragma once
// Named points between the steps of a file operation that must hold against a kill
// (a set of renames, the list of temporaries). A test sets a hook that stops the
// process or changes the files there; without a hook a point costs one load.

#include <string_view>

namespace plat {

// step names the point, index the file it concerns among several (else 0).
using FileStepHook = void (*)(std::string_view step, int index);
// Installs hook (null: none) for the whole process; answers the previous one.
FileStepHook SetFileStepHook(FileStepHook hook);
// Calls the hook, if one is set.
void FileStep(std::string_view step, int index = 0);

// Points right after a writer found its journal still its own, before the step it
// looked for (named as at FileStep): a test holds the writer there. Not called by
// FileStep's hook, so that the kills at every step walk the steps once.
FileStepHook SetCheckedStepHook(FileStepHook hook);
void CheckedStep(std::string_view step, int index = 0);

}  // namespace plat
