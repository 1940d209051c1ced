#pragma once
// For tests only (production code does not include this; the body is in engine/testing/, which
// programs never link): fills the runner's idle and start slots, which the application never
// sets, so a test can see where the engine calls them. The engine's reset clears them again.
#include "engine/common/hooks.h"

void SetRunnerIdleHookForTesting(RunnerIdleHook hook);
void SetRunnerHookForTesting(RunnerHook hook);
