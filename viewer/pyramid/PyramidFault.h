#pragma once
// Fault guard of the display pyramid's attach and region extraction.

#include <atomic>
#include <functional>

// Runs fn and returns its result. The meter's cancel leaves as the cancel
// exception; any other exception is reported under the caption "Error !" and
// gives 0. A page of a mapped file that failed to read is told as every file that
// could not be read is ("Error opening file !", the file and why); where told is
// given, a failure is told once, by the first call that meets it (a display cache
// gone bad is told once, not at every paint), and told is set; a later call that
// reads with no failure clears it, so that the next failure is told again.
int GuardPyramidCall(const std::function<int()>& fn, std::atomic<bool>* told = nullptr);

// While one lives on a thread, a page of a mapped file that failed to read inside
// GuardPyramidCall there is thrown on to the caller as a plat::FileException* naming
// the file and why, instead of told in a box. A job's (forView false: the bitmap
// export) reads the pyramid through its file (PyramidReadsThroughFile), fails with
// its own read's failure and tells it; it leaves told as it is, so that the view
// still says, once, why it cannot show its picture. A caller that tells it for the
// view (a profile) sets told; where told was set already, the failure was told:
// PyramidReadFailureTold is thrown instead, and the caller ends without telling it
// again. Scopes nest; the innermost decides.
class PyramidReadFailuresPass final {
public:
    explicit PyramidReadFailuresPass(bool forView = true);
    ~PyramidReadFailuresPass();
    PyramidReadFailuresPass(const PyramidReadFailuresPass&) = delete;
    PyramidReadFailuresPass& operator=(const PyramidReadFailuresPass&) = delete;

private:
    bool m_outerForView;
};

struct PyramidReadFailureTold {};

// Whether the innermost PyramidReadFailuresPass of this thread is a job's: its
// regions read the pyramid's levels through their file, never their mapping.
bool PyramidReadsThroughFile();
