/*
 * Checks how the volume base class takes, postpones, refuses and releases locks, using a fake OS
 * volume in place of a real one. A test scripts two things: how many lock attempts the fake fails,
 * and the answers the lock-failed hook gives. It then calls Lock or Unlock and compares the flags,
 * the fake's counters, the number of questions and the deferred count. Hooks, answers and counters
 * are global, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/common/hooks.h"
#include "engine/model/volume.h"

namespace {

// An OS volume whose lock fails a set number of times.
class FakeVolume : public vol_handler {
 public:
  // A negative count fails every attempt, zero fails none. A volume that is not open starts with
  // the delete bit already in its flags.
  explicit FakeVolume(bool open, int failures = 0) : vol_handler(open ? 0u : uint32_t{kLockDelete}), open_(open), failures_(failures) {}
  vol_handler* Clone() override {
    // The copy gets the default of no failures, so it locks even where the original would not. The
    // caller owns it and deletes it.
    auto* copy = new FakeVolume(open_);
    LinkTwin(copy);
    return copy;
  }
  bool IsOpen() const override { return open_; }
  uint32_t GetVolumeNumber() const override { return 1; }
  uint8_t GetLetter() const override { return 'D'; }
  void SetCachedLetter(uint8_t) override {}
  uint32_t GetInfo() override { return 1; }
  void Close() override { open_ = false; }
  bool CreateVolume(partition_holder*) override { return true; }
  bool DeleteVolume() override { return true; }
  bool ExtendVolume(uint64_t) override { return true; }
  uint64_t GetStatistics() override { return 0; }
  bool LockMode1() override { return Attempt(); }
  bool LockMode2() override { return Attempt(); }
  bool LockMode3() override { return Attempt(); }
  bool SetLetter() override { return true; }
  bool Dismount() override {
    ++dismounts;
    return true;
  }
  bool UnlockOs() override {
    ++os_unlocks;
    return true;
  }
  void ResetHandle() override { open_ = false; }

  int attempts = 0, dismounts = 0, os_unlocks = 0;

 private:
  // The three lock modes share this one budget: with a count of 1 the first attempt fails and the
  // next succeeds, whichever mode makes it.
  bool Attempt() {
    ++attempts;
    if (failures_ < 0) return false;
    if (failures_ > 0) {
      --failures_;
      return false;
    }
    return true;
  }
  bool open_;
  int failures_;
};

std::vector<int> answers;
int questions = 0;
// Hands out the scripted answers in order. An unscripted question is still counted and gets the
// give-up answer.
int LockAnswer(uint32_t, uint32_t, void*) {
  ++questions;
  if (answers.empty()) return kLockGiveUp;
  int a = answers.front();
  answers.erase(answers.begin());
  return a;
}

class VolumeLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHooks();
    ResetVolumeCounters();
    // Set after ResetHooks, so that the reset cannot drop it.
    SetLockFailedHook(&LockAnswer);
    answers.clear();
    questions = 0;
  }
  void TearDown() override {
    ResetHooks();
    ResetVolumeCounters();
  }
};

TEST_F(VolumeLock, AnswersToAFailedLock) {
  struct Case {
    const char* name;
    bool open;
    int failures;  // -1: always
    std::vector<int> answers;
    bool result;
    // Ignoring returns true yet leaves no bit set, so the result alone does not show that a lock
    // is held.
    uint32_t flags_after;
    int questions;
    int dismounts;
    uint32_t deferred;
  } cases[] = {
      {"no OS volume", false, -1, {}, true, kLockDelete | kLockWork, 0, 0, 0},
      {"locks at once", true, 0, {}, true, kLockWork, 0, 0, 0},
      {"cancel", true, -1, {kLockGiveUp}, false, 0, 1, 0, 0},
      {"ignore", true, -1, {kLockIgnore}, true, 0, 1, 0, 0},
      {"postpone", true, -1, {kLockPostpone}, true, kLockDeferred | kLockWork, 1, 0, 1},
      {"retry", true, 1, {kLockRetry}, true, kLockWork, 1, 0, 0},
      {"dismount and retry", true, 1, {kLockDismount}, true, kLockWork, 1, 1, 0},
      {"other answer", true, -1, {7}, true, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A postponement settles later failures without a question, so the postpone case must not
    // carry over into the retry cases after it.
    ResetVolumeCounters();
    answers = c.answers;
    questions = 0;
    FakeVolume v(c.open, c.failures);
    EXPECT_EQ(v.Lock(kLockWork, 221, false), c.result);
    EXPECT_EQ(v.lock_flags, c.flags_after);
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(v.dismounts, c.dismounts);
    EXPECT_EQ(DeferredCount(), c.deferred);
  }
}

TEST_F(VolumeLock, IgnoredVolumeFailsSilentlyAfterwards) {
  FakeVolume v(true, -1);
  answers = {kLockIgnore};
  EXPECT_TRUE(v.Lock(kLockWork, 1, true));
  EXPECT_TRUE(v.ignore_failure);
  // No answer is left in the script, so a second question would give up and make this false.
  EXPECT_TRUE(v.Lock(kLockWork, 1, true));
  EXPECT_EQ(questions, 1);
}

TEST_F(VolumeLock, OncePostponedLaterFailuresArePostponedWithoutAQuestion) {
  FakeVolume first(true, -1), second(true, -1);
  answers = {kLockPostpone};
  EXPECT_TRUE(first.Lock(kLockWork, 1, true));
  EXPECT_TRUE(second.Lock(kLockWork, 2, true));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(DeferredCount(), 2u);
  EXPECT_TRUE(second.lock_flags & kLockDeferred);
  // Releasing the work bit of a deferred volume leaves the OS alone and lowers the count.
  second.Unlock(kLockWork);
  EXPECT_EQ(second.lock_flags, kLockDeferred);
  EXPECT_EQ(second.os_unlocks, 0);
  EXPECT_EQ(DeferredCount(), 1u);
}

TEST_F(VolumeLock, ExclusiveRequests) {
  FakeVolume v(true);
  EXPECT_TRUE(v.Lock(kLockWork, 1, true));
  // Both refusals below must come before the OS is tried, so the attempt count stays put.
  int attempts = v.attempts;
  EXPECT_FALSE(v.Lock(kLockExclusive, 1, true));  // held for work
  EXPECT_FALSE(v.Lock(kLockExclusive | kLockWork, 1, true));
  EXPECT_EQ(v.attempts, attempts);
  v.Unlock(kLockWork);
  EXPECT_EQ(v.os_unlocks, 1);
  EXPECT_TRUE(v.Lock(kLockExclusive, 1, true));
  EXPECT_TRUE(v.Lock(kLockExclusive, 1, true));  // already held
  // Exclusive was requested twice, but one Unlock clears it: holds are bits, not counts. Naming
  // the work bit, which is not held, does no harm.
  v.Unlock(kLockExclusive | kLockWork);
  EXPECT_EQ(v.lock_flags, 0u);
  EXPECT_EQ(v.os_unlocks, 2);
  FakeVolume failing(true, -1);
  EXPECT_FALSE(failing.Lock(kLockExclusive, 1, true));
  EXPECT_EQ(questions, 0);
}

TEST_F(VolumeLock, TwinsKeepTheirStateEqual) {
  FakeVolume v(true);
  vol_handler* copy = v.Clone();
  EXPECT_TRUE(v.Lock(kLockWork, 1, true));
  EXPECT_EQ(copy->lock_flags, kLockWork);
  copy->Unlock(kLockWork);
  EXPECT_EQ(v.lock_flags, 0u);
  delete copy;
  EXPECT_EQ(v.twin, nullptr);
}

uint32_t waits[3];
int wait_calls = 0;
int WaitHook(uint32_t word, uint32_t done, uint32_t total) {
  ++wait_calls;
  waits[0] = word;
  waits[1] = done;
  waits[2] = total;
  return 0;
}

TEST_F(VolumeLock, WaitProgressReportsTheEnd) {
  SetWaitHook(&WaitHook);
  FakeVolume v(true);
  EXPECT_TRUE(v.Lock(kLockWork, 77, false));
  EXPECT_EQ(wait_calls, 2);
  // Each call overwrites the last, so these are the values of the second, closing call: 1 of 1
  // done, with word 0.
  EXPECT_EQ(waits[0], 0u);
  EXPECT_EQ(waits[1], 1u);
  EXPECT_EQ(waits[2], 1u);
  EXPECT_EQ(GetWaitCounters()[1], 0u);
}

}  // namespace
