#pragma once
// The loop of a transfer the kernel may make in parts: step(done, left) moves up
// to left bytes after the done already moved and answers how many (below 0 with
// errno set on failure). Repeats after EINTR, stops at the first refusal or at
// the end; answers how many bytes moved.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>

namespace plat {

template <class Step>
std::int64_t MoveAll(std::int64_t bytes, Step step)
{
    std::int64_t done = 0;
    while (done < bytes) {
        const ssize_t n = step(done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace plat
