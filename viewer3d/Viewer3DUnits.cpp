/*
 * Starts and stops the viewer's units as one group, layered over the engine units.
 * StartViewer3DUnits starts the engine units, then the table entries in order; StopViewer3DUnits
 * stops the table, then the engine. A lock and a running flag make a second start, or a stop while
 * nothing runs, return without doing anything. Callers must pair each start with a stop, as
 * RunHalcyte3D does on both its normal and throwing paths.
 */
#include "viewer3d/Viewer3DUnits.h"

#include "engine3d/model/SInterfaceMenu.h"
#include "viewer3d/admin/SThreadFormUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/drawing/SDrawing3D.h"
#include "viewer3d/editors/SAmbientLight3DUn.h"
#include "viewer3d/editors/SDiffuseReflectionUn.h"
#include "viewer3d/editors/SEyeSystem3DUn.h"
#include "viewer3d/editors/SPointSpringLight3DUn.h"
#include "viewer3d/editors/SSurface3DUn.h"
#include "viewer3d/navigator/SNavigator3DUn.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/viewer/SViewer3DUn.h"

#include <mutex>

namespace {

// Each unit starts after the units it uses, and ends before them.
constexpr TSUnit kViewer3DUnits[] = {
    {"SInterfaceMenu", &SInterfaceMenuInitialization, &SInterfaceMenuFinalization},
    {"SFlatCaption", &SFlatCaptionInitialization, &SFlatCaptionFinalization},
    {"SThreadFormUn", &SThreadFormUnInitialization, &SThreadFormUnFinalization},
    {"SDrawing3D", &SDrawing3DInitialization, &SDrawing3DFinalization},
    {"SViewer3DUn", &SViewer3DUnInitialization, &SViewer3DUnFinalization},
    {"HcProject3D", &HcProject3DInitialization, &HcProject3DFinalization},
    {"SAmbientLight3DUn", &SAmbientLight3DUnInitialization, &SAmbientLight3DUnFinalization},
    {"SPointSpringLight3DUn", &SPointSpringLight3DUnInitialization, &SPointSpringLight3DUnFinalization},
    {"SEyeSystem3DUn", &SEyeSystem3DUnInitialization, &SEyeSystem3DUnFinalization},
    {"SDiffuseReflectionUn", &SDiffuseReflectionUnInitialization, &SDiffuseReflectionUnFinalization},
    {"SSurface3DUn", &SSurface3DUnInitialization, &SSurface3DUnFinalization},
    {"SNavigator3DUn", &SNavigator3DUnInitialization, &SNavigator3DUnFinalization},
};

// gLock serialises starts and stops. gRunning is set only after every unit has started, so a start
// that throws leaves it false.
std::mutex gLock;
bool gRunning = false;

}  // namespace

// The span views the constant table, which lives for the whole program.
std::span<const TSUnit> Viewer3DUnits()
{
    return kViewer3DUnits;
}

void StartViewer3DUnits()
{
    std::lock_guard guard(gLock);
    if (gRunning)
        return;
    StartEngineUnits();
    try {
        // If a viewer unit throws, the engine units are stopped again before the exception goes
        // on, and gRunning stays false.
        StartUnits(kViewer3DUnits);
    } catch (...) {
        StopEngineUnits();
        throw;
    }
    gRunning = true;
}

void StopViewer3DUnits()
{
    std::lock_guard guard(gLock);
    if (!gRunning)
        return;
    // Stopping runs in the reverse of the start order: viewer units first, then the engine units
    // they sit on.
    StopUnits(kViewer3DUnits);
    StopEngineUnits();
    gRunning = false;
}
