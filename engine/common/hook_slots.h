#pragma once
// The slots the application has no setter for, shared by hooks.cpp and the test controls
// (engine/testing/), which fill one to see where the engine calls it. Nothing else includes this.
#include "engine/common/hooks.h"

namespace hook_slots {

RunnerIdleHook& RunnerIdle();
RunnerHook& Runner();

}  // namespace hook_slots
