#pragma once
// The suite's folder under the user's state folder (XDG_STATE_HOME, else
// ~/.local/state): the list of temporaries (TempRegistry.h), the journals of rename
// sets (RenameSet.h) and the writers' lock files (WriterLock.h) live there.

#include <string>

namespace plat {

// The suite's folder under the user's state folder, made first when make is set;
// empty when there is none (or it cannot be made).
std::string SuiteStateFolder(bool make = false);
// The same, made when missing: 0, or the errno value why it cannot be made; folder
// receives its path (empty when the user has no state folder: ENOENT).
int MakeSuiteStateFolder(std::string& folder);

}  // namespace plat
