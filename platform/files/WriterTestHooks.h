#pragma once
// Test hooks of WriterIdentity.h: a test starts as another host, as on a file system
// whose locks reach or do not, and has lock files refreshed sooner.

#include "platform/files/WriterIdentity.h"

namespace plat {

// This process takes itself to run on host (null: on its own again).
void SetHostForTest(const HostId* host);

// The state folder's locks are taken to reach (false), or not to (true),
// whatever its file system (null: judged from the file system again).
void SetLocksMayNotReachForTest(const bool* mayNotReach);

// The lock files are refreshed every milliseconds (0: every minute again).
void SetLockRefreshForTest(int milliseconds);

}  // namespace plat
