#pragma once
// Fault guard of the display pyramid's attach and region extraction.

#include <functional>

// Runs fn and returns its result. The meter's cancel leaves as the cancel
// exception; any other exception is reported under the caption "Error !" and
// gives 0.
int GuardPyramidCall(const std::function<int()>& fn);

// While one lives on a thread, a page of a mapped file that failed to read inside
// GuardPyramidCall there is thrown on to the caller as a plat::FileException* naming
// the file and why, instead of told in a box: a job that writes what it extracts (the
// bitmap export) fails with it and tells it once. Scopes nest.
class PyramidReadFailuresPass final {
public:
    PyramidReadFailuresPass();
    ~PyramidReadFailuresPass();
    PyramidReadFailuresPass(const PyramidReadFailuresPass&) = delete;
    PyramidReadFailuresPass& operator=(const PyramidReadFailuresPass&) = delete;
};
