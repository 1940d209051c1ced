// The test controls of the engine: tests and benchmarks link them (through the test support
// library), programs never do.
#include <mutex>

#include "engine/common/context.h"
#include "engine/common/handle_table.h"
#include "engine/common/handles.h"
#include "engine/common/handles_testing.h"
#include "engine/common/hook_slots.h"
#include "engine/common/hooks_testing.h"
#include "engine/common/hooks.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/value_stack.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/layout_seam.h"
#include "engine/model/volume.h"
#include "engine/operations/checkpoint_store.h"
#include "engine/operations/checkpoint_testing.h"
#include "engine/operations/info_list.h"
#include "engine/operations/journal.h"
#include "engine/operations/op_context.h"
#include "engine/operations/pending.h"
#include "generic/driver/iface.h"
#include "generic/move/safe_move.h"

// Puts the engine's global state back between tests, under the engine lock; the mutex is
// recursive, so a step that takes it again on this thread does not deadlock. The order matters:
// ReleaseHandle gives back the runner's backup_params before ResetHandles, which comes last, and
// BuildSortedHolders runs after the sort settings and the computer globals are reset, so that it
// does not start from the previous session's.
void ResetEngineGlobals() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  // A session starts as a program's start leaves the engine: its parts handed to each other.
  ConnectEngineParts();
  resizer::DropFinishedMoves();
  resizer::ForgetChecked();
  StopBackgroundMeasure();
  ResetJournalGlobals();
  FreePendingOperations();
  FreePartitionInfoList(PartitionInfoList());
  FreeValueStack();
  ReleaseHandle(Runner().backup_params);
  FreeOperationContext();
  ResetContextGlobals();
  // Nothing advanced, skipped or reversed; letter scheme 7, numbering 0, method 3 (as at start).
  SortSettings() = sort_settings{};
  ResetComputerGlobals();
  ResetVolumeCounters();
  BuildSortedHolders();
  ResetHooks();
  ResetDiskGlobals();
  ResetHandles();
}

// Walks the whole handle table and adds each entry to exactly one tally, so the five counts
// together equal the table's size.
handle_counts CountHandles() {
  using handle_table::life;
  handle_counts c{};
  for (auto& [h, e] : handle_table::table) {
    switch (e.kind) {
      case life::answered: ++c.answered; break;
      case life::given: ++c.given; break;
      case life::owned: ++c.owned; break;
      case life::name: ++c.names; break;
      // A kind without a case of its own lands here, so a newly added kind is counted as an object
      // until it gets one.
      default: ++c.objects; break;
    }
  }
  return c;
}

// Stored straight into the slot that the accessor returns by reference, replacing the hook set
// before.
void SetRunnerIdleHookForTesting(RunnerIdleHook hook) { hook_slots::RunnerIdle() = hook; }
void SetRunnerHookForTesting(RunnerHook hook) { hook_slots::Runner() = hook; }

uint32_t CheckpointCount() { return static_cast<uint32_t>(checkpoint_store::checkpoints.size()); }

// Changes the flag alone: checkpoints already in the store stay there, and CheckpointCount goes on
// counting them.
void SetCheckpointsEnabled(bool on) { checkpoint_store::enabled = on; }

// Sets three of the links between engine parts to null, under the same lock as the reset. A test
// that needs them afterwards has to connect the parts again, which ResetEngineGlobals does first
// once it holds the lock.
void DisconnectEngineParts() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  SetLayoutAnalysis(nullptr);
  SetRecordApplier(nullptr);
  SetCommandStateRelease(nullptr);
}
