/*
 * Keeps the lock state of a volume handler and decides what happens when the OS refuses a lock.
 * Lock collects flags in lock_flags and calls the OS for the first flag or for an exclusive lock;
 * Unlock removes flags and calls the OS when the last one goes. A postponed lock holds nothing in
 * the OS and is tracked by two counters shared by all handlers. Twins are kept in the same state
 * by SyncTwin.
 */
#include "engine/model/volume.h"

#include "engine/common/hooks.h"

namespace {
// While this is above zero, Lock postpones further refused locks without asking the hook.
uint32_t deferred_count = 0;
uint32_t deferred_stamp = 0;
}  // namespace

uint32_t DeferredCount() { return deferred_count; }
uint32_t DeferredStamp() { return deferred_stamp; }
void ResetDeferredStamp() { deferred_stamp = 0; }
void ResetVolumeCounters() { deferred_count = deferred_stamp = 0; }

// The derived destructor runs first and still sees the twin, so it leaves the shared handle open.
// Clearing the link here lets the survivor close it.
vol_handler::~vol_handler() {
  if (twin) twin->twin = nullptr;
}

void vol_handler::LinkTwin(vol_handler* copy) {
  // A chain of copies keeps one link: the newest copy is the twin.
  if (twin) twin->twin = nullptr;
  twin = copy;
  copy->twin = this;
  SyncTwin();
}

void vol_handler::SyncTwin() {
  if (!twin) return;
  twin->ignore_failure = ignore_failure;
  twin->lock_flags = lock_flags;
  twin->delete_mark = delete_mark;
}

void ResetHandles(vol_handler* handler) {
  if (!handler) return;
  handler->ResetHandle();
  if (handler->twin) handler->twin->ResetHandle();
}

bool vol_handler::Lock(uint32_t flags, uint32_t id, bool quiet) {
  const bool exclusive = flags & kLockExclusive;
  if (exclusive) {
    if (flags != kLockExclusive) return false;
    if (lock_flags & kLockExclusive) return true;
    // A work or delete lock bars an exclusive one, unless it was postponed and so holds nothing in
    // the OS.
    if ((lock_flags & (kLockWork | kLockDelete)) && !(lock_flags & kLockDeferred)) return false;
  }
  if (lock_flags == kLockDeferred && (flags & (kLockWork | kLockDelete))) ++deferred_count;
  if ((lock_flags & kLockDeferred) && (flags & kLockDelete)) ++deferred_stamp;

  // Later plain locks only add flags to the ones held; the OS lock is taken once.
  const bool attempt = IsOpen() && (exclusive || lock_flags == 0);
  bool locked = true;
  bool answer = true;
  if (attempt) {
    lock_flags &= ~uint32_t{kLockWork};
    bool accept = ignore_failure;
    if (flags & kLockDelete) {
      // A delete goes ahead even if the lock is refused: the answer stays true, but no flags are
      // recorded.
      accept = true;
      delete_mark = 1;
      if (flags & kLockWork) flags &= ~uint32_t{kLockDelete};
    }
    uint32_t* wait = GetWaitCounters();
    if (!quiet) {
      // With no total set, this lock counts as a run of one step. With 0 of 3 set, the third lock
      // reaches 3 and ends the run with id 0.
      if (wait[1] == 0) {
        wait[0] = 0;
        wait[1] = 1;
      }
      CallWaitHook(id, wait[0], wait[1]);
    }
    for (;;) {
      if (exclusive ? LockMode3() : LockMode2()) break;
      if (accept) {
        locked = false;
        break;
      }
      if (exclusive) {
        locked = false;
        answer = false;
        break;
      }
      int choice;
      if (deferred_count) {
        choice = kLockPostpone;
      } else {
        std::unique_ptr<uint8_t[]> files = GetOpenedFiles();
        choice = CallLockFailedHook(id, GetInfo(), files.get());
      }
      if (choice == kLockGiveUp) {
        locked = false;
        answer = false;
        break;
      }
      if (choice == kLockIgnore) {
        ignore_failure = 1;
        locked = false;
        break;
      }
      if (choice == kLockPostpone) {
        ++deferred_count;
        // locked stays true, so the flags are recorded with the deferred bit as if the lock had
        // been taken.
        flags |= kLockDeferred;
        break;
      }
      if (choice == kLockRetry) continue;
      if (choice == kLockDismount) {
        // The result is not checked: the next turn tries the lock again, and another refusal asks
        // again.
        Dismount();
        continue;
      }
      locked = false;
      break;
    }
    if (!quiet) {
      if (++wait[0] >= wait[1]) {
        CallWaitHook(0, wait[1], wait[1]);
        wait[0] = wait[1] = 0;
      }
    }
  }
  if (locked) lock_flags |= flags;
  SyncTwin();
  return answer;
}

void vol_handler::Unlock(uint32_t mode) {
  bool exclusive_release = false;
  if (mode & kLockExclusive) {
    if (lock_flags & kLockExclusive) {
      // Releases the exclusive lock alone and leaves other flags in the same request untouched.
      mode = kLockExclusive;
      exclusive_release = true;
    } else {
      mode &= ~uint32_t{kLockExclusive};
    }
  }
  const uint32_t before = lock_flags;
  lock_flags &= ~mode;
  if ((before & kLockDeferred) && !exclusive_release) {
    // Work plus deferred, released with work, leaves deferred alone and lowers the counters. The
    // bit stays, so the next work or delete lock counts up again without trying the OS.
    if ((before & ~uint32_t{kLockDeferred}) && lock_flags == kLockDeferred) {
      if (deferred_count) --deferred_count;
      if (deferred_stamp) --deferred_stamp;
    }
  } else if (IsOpen() && (exclusive_release || (before && !lock_flags))) {
    UnlockOs();
  }
  SyncTwin();
}
