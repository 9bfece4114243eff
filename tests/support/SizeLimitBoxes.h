#pragma once
// A save run in a child process under a file size limit, and the boxes it showed.

#include <sys/resource.h>

#include <functional>
#include <string>

#include "ChildProcess.h"
#include "platform/dialogs/MessageBox.h"

namespace testsupport {

// Runs save in a child whose files may not grow past limit bytes, answering every
// box with OK; told receives the boxes' texts, each ended by "\x1e". Answers the
// child's status (ExitedWith(status, 0) when it ran).
inline int BoxesUnderFileSizeLimit(const std::function<void()>& save, std::string& told, rlim_t limit = 4096)
{
    return RunInChildTelling(
        [&](std::string& text) {
            const rlimit size{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
                return 3;
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            save();
            for (const plat::MessageBoxCall& call : boxes.Calls())
                text += call.text + "\x1e";
            return 0;
        },
        told, 60);
}

}  // namespace testsupport
