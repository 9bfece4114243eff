/*
 * Starts named jobs on the process-wide job list at priority code 1, which runs them at the
 * process's own nice value. It also supplies the default end text and stops every job, freeing
 * mappings only when all have ended.
 */
#include "jobs/Run.h"

#include "VarnokModule.h"
#include "files/MemoryMap.h"
#include "jobs/ThreadList.h"
#include "platform/resources/StringTable.h"

void Run(std::string name, void (*job)(void*, CMeterInfo*), void* data, void (*done)(void*), void* doneData)
{
    GlobalThreadList().RunThread(std::move(name), job, data, done, doneData, 1);
}

void Run(std::string name, void (*job)(void*, CMeterInfo*), void* data)
{
    GlobalThreadList().RunThread(std::move(name), job, data, nullptr, nullptr, 1);
}

void Run(std::string name, void (*job)(void*), void* data)
{
    // This overload creates no meter, so no progress window opens and there is no done function to
    // offer through View.
    GlobalThreadList().RunThread(std::move(name), job, data, 1);
}

std::string CompletedJobText()
{
    return plat::LoadString(5050, kVarnokModule);
}

void TerminateAllThreads()
{
    // A job still running past the wait may be using a mapping: those stay until exit.
    if (GlobalThreadList().TerminateAll())
        DeleteAllMapping();
}
