/*
 * Keeps two process-wide hooks, one for file steps and one for checked steps, each swapped
 * atomically and called only when set.
 */
#include "platform/files/FileSteps.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<FileStepHook> g_hook{nullptr};
std::atomic<FileStepHook> g_checkedHook{nullptr};
}  // namespace

FileStepHook SetFileStepHook(FileStepHook hook)
{
    return g_hook.exchange(hook);
}

void FileStep(std::string_view step, int index)
{
    // The acquire load sees a hook set by another thread's exchange before it is called.
    if (const FileStepHook hook = g_hook.load(std::memory_order_acquire))
        hook(step, index);
}

FileStepHook SetCheckedStepHook(FileStepHook hook)
{
    return g_checkedHook.exchange(hook);
}

void CheckedStep(std::string_view step, int index)
{
    if (const FileStepHook hook = g_checkedHook.load(std::memory_order_acquire))
        hook(step, index);
}

}  // namespace plat
