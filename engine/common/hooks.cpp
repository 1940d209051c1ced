/*
 * Keeps the application's callbacks in two tables of slots and gives the engine one call function
 * per slot. Each call function forwards its arguments unchanged when the slot is filled and
 * otherwise returns a fixed default, so callers need no null check. Two pairs of counters live
 * beside the tables and are shared by pointer. Nothing here locks, so slots should be filled
 * before work starts on other threads.
 */
#include "engine/common/hooks.h"

#include "engine/common/hook_slots.h"

namespace {

struct Table1 {
  LayoutHook layout = nullptr;
  ProgressHook progress = nullptr;
  RunnerIdleHook runner_idle = nullptr;
  StepHook step = nullptr;
  OperationReleaseHook operation_release = nullptr;
  RunnerHook runner = nullptr;
  OperationQueryHook operation_query = nullptr;
  ScanProgressHook scan_progress = nullptr;
  OperationValueHook operation_value = nullptr;
  MessageHook message = nullptr;
};

struct Table2 {
  RescanHook rescan = nullptr;
  IoErrorHook io_error = nullptr;
  LockFailedHook lock_failed = nullptr;
  WaitHook wait = nullptr;
};

Table1 table1;
Table2 table2;
uint32_t progress_counters[2];
uint32_t wait_counters[2];

}  // namespace

// Writes a setter and getter pair for one slot. The runner's two slots get none and are reached by
// reference through hook_slots instead.
#define TABULON_HOOK_ACCESSORS(Name, Type, table, slot) \
  void Set##Name(Type hook) { table.slot = hook; }      \
  Type Get##Name() { return table.slot; }

TABULON_HOOK_ACCESSORS(ProgressHook, ProgressHook, table1, progress)
TABULON_HOOK_ACCESSORS(StepHook, StepHook, table1, step)
TABULON_HOOK_ACCESSORS(OperationReleaseHook, OperationReleaseHook, table1, operation_release)
TABULON_HOOK_ACCESSORS(OperationQueryHook, OperationQueryHook, table1, operation_query)
TABULON_HOOK_ACCESSORS(ScanProgressHook, ScanProgressHook, table1, scan_progress)
TABULON_HOOK_ACCESSORS(OperationValueHook, OperationValueHook, table1, operation_value)
TABULON_HOOK_ACCESSORS(MessageHook, MessageHook, table1, message)
TABULON_HOOK_ACCESSORS(IoErrorHook, IoErrorHook, table2, io_error)
TABULON_HOOK_ACCESSORS(LockFailedHook, LockFailedHook, table2, lock_failed)
TABULON_HOOK_ACCESSORS(WaitHook, WaitHook, table2, wait)
#undef TABULON_HOOK_ACCESSORS

int CallLayoutHook(int phase, int one) { return table1.layout ? table1.layout(phase, one) : 0; }
int CallProgressHook(uint32_t done, uint32_t total) { return table1.progress ? table1.progress(done, total) : 0; }
RunnerIdleHook& hook_slots::RunnerIdle() { return table1.runner_idle; }
RunnerHook& hook_slots::Runner() { return table1.runner; }

int CallRunnerIdleHook() { return table1.runner_idle ? table1.runner_idle() : 0; }
int CallStepHook(int code) { return table1.step ? table1.step(code) : 0; }
void CallOperationReleaseHook(uint32_t id) {
  if (table1.operation_release) table1.operation_release(id);
}
int CallRunnerHook(void* runner, uint32_t value) { return table1.runner ? table1.runner(runner, value) : 0; }
// Unlike most defaults this one is 1, and new_value is then left unwritten, so the caller must set
// it beforehand.
int CallOperationQueryHook(uint32_t journal_id, uint32_t old_value, uint32_t* new_value) {
  return table1.operation_query ? table1.operation_query(journal_id, old_value, new_value) : 1;
}
int CallScanProgressHook(uint32_t holder_id, int kind, uint32_t done, uint32_t total) {
  return table1.scan_progress ? table1.scan_progress(holder_id, kind, done, total) : 0;
}
void CallOperationValueHook(uint32_t journal_id, uint32_t* old_value, uint32_t* new_copy, uint32_t* new_value,
                            uint32_t* estimate) {
  // Without a hook only the estimate is written, and only if the caller passed one; the other
  // three outputs keep what the caller put there.
  if (table1.operation_value) {
    table1.operation_value(journal_id, old_value, new_copy, new_value, estimate);
  } else if (estimate) {
    *estimate = 0;
  }
}
int CallMessageHook(uint32_t disk_number, uint32_t word, int operation, int error_code, const char* text,
                    uint32_t further) {
  return table1.message ? table1.message(disk_number, word, operation, error_code, text, further) : 0;
}
int CallRescanHook(int flag) { return table2.rescan ? table2.rescan(flag) : 0; }
// With nobody to ask, a disk error aborts rather than returning 0, which is none of the listed
// answers.
int CallIoErrorHook(uint32_t disk_number, int op, uint64_t sector) {
  return table2.io_error ? table2.io_error(disk_number, op, sector) : kIoAbort;
}
// The default gives up, so an unattended run does not retry the lock forever.
int CallLockFailedHook(uint32_t id_word, uint32_t info, void* open_files) {
  return table2.lock_failed ? table2.lock_failed(id_word, info, open_files) : kLockGiveUp;
}
int CallWaitHook(uint32_t word, uint32_t done, uint32_t total) {
  return table2.wait ? table2.wait(word, done, total) : 0;
}

// Both functions return the first of two adjacent values, done at index 0 and total at index 1.
// The arrays are static, so a pointer stays valid across a reset.
uint32_t* GetProgressCounters() { return progress_counters; }
uint32_t* GetWaitCounters() { return wait_counters; }

void ResetHooks() {
  // A fresh table empties every slot at once, including those without a setter, so a slot added
  // later with a null initialiser is covered too.
  table1 = Table1{};
  table2 = Table2{};
  progress_counters[0] = progress_counters[1] = 0;
  wait_counters[0] = wait_counters[1] = 0;
}
