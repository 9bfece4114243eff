#pragma once
// Sets a file's modification and change times ten minutes back, as of a file that was
// not written just now, so that a write a test makes later moves them.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

inline void Age(const std::string& path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace testsupport
