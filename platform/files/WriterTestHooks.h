#pragma once
// Test hooks of the writers' identity: a test starts as another host (HostId.h), as on a
// file system whose locks reach or do not (LockReach.h), and has lock files refreshed
// sooner (LockRefresher.h).

#include "platform/files/HostId.h"

namespace plat {

// This process takes itself to run on host (null: on its own again).
void SetHostForTest(const HostId* host);

// The state folder's locks are taken to reach (false), or not to (true),
// whatever its file system (null: judged from the file system again).
void SetLocksMayNotReachForTest(const bool* mayNotReach);

// The lock files are refreshed every milliseconds (0: every minute again).
void SetLockRefreshForTest(int milliseconds);

}  // namespace plat
