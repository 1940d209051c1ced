/*
 * Checks what the hook calls answer while nothing is installed, and that installed hooks take over
 * until the saved pointer or null is put back.
 */
#include <gtest/gtest.h>

#include "engine/common/hooks.h"

namespace {

int Answer7(uint32_t, int, uint64_t) { return 7; }
int Refuse(uint32_t, uint32_t, uint32_t*) { return 0; }

TEST(Hooks, DefaultsGettersAndRestoring) {
  ResetHooks();
  EXPECT_EQ(GetIoErrorHook(), nullptr);
  EXPECT_EQ(GetLockFailedHook(), nullptr);
  EXPECT_EQ(CallIoErrorHook(1, 2, 3), kIoAbort);
  EXPECT_EQ(CallLockFailedHook(0, 0, nullptr), kLockGiveUp);
  EXPECT_EQ(CallOperationQueryHook(1, 2, nullptr), 1);
  // Starting from 55 shows that the call without a hook writes 0 to the estimate and does not just
  // leave it alone.
  uint32_t estimate = 55;
  CallOperationValueHook(1, nullptr, nullptr, nullptr, &estimate);
  EXPECT_EQ(estimate, 0u);
  EXPECT_EQ(CallStepHook(234), 0);

  IoErrorHook saved = GetIoErrorHook();
  SetIoErrorHook(&Answer7);
  SetOperationQueryHook(&Refuse);
  EXPECT_EQ(CallIoErrorHook(1, 2, 3), 7);
  EXPECT_EQ(CallOperationQueryHook(1, 2, nullptr), 0);
  SetIoErrorHook(saved);
  SetOperationQueryHook(nullptr);
  EXPECT_EQ(CallIoErrorHook(1, 2, 3), kIoAbort);
  EXPECT_EQ(CallOperationQueryHook(1, 2, nullptr), 1);
}

}  // namespace
