// The named entries of the door beside EngineQuery and EngineCommand: the commit, undo and redo
// by steps, the shown number of a disk a hook names, what became of the moves cut short, and the
// boot-time hand-over's replays.
#include <mutex>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/operations/info_list.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/local_computer.h"
#include "engine/operations/boot_script.h"
#include "engine/operations/journal.h"
#include "generic/move/safe_move.h"

void EngineCommit() { operation_runner::Commit(); }

bool EngineUndoRedo(bool redo, bool all, uint32_t steps) { return UndoRedo(redo, all, steps); }

bool EngineUndoRedoEmpty(bool redo) { return IsUndoRedoEmpty(redo); }

const char16_t* EngineStepText(bool redo, uint32_t n) { return GetStepText(redo, n); }

bool EngineCancelRequested() { return EngineCancelled(); }

uint32_t EngineShownDiskNumber(uint32_t disk_number) {
  stddisk* disk = FindDiskByNumber(disk_number);
  return disk ? disk->ShownNumber() : 0;
}

std::vector<std::string> EngineTakeMoveNotices() { return resizer::TakeMoveNotices(); }

bool EngineMeasureSpeedsInBackground() {
  // The mutex is recursive, so a caller that already holds the engine on its own thread is not
  // turned away here.
  std::unique_lock<std::recursive_mutex> lock(EngineLock(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  MeasureSpeedsInBackground();
  return true;
}

void EngineAtScanTables(const std::function<void()>& work) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  // Dropped first because the closing call redoes everything after the cursor: steps undone
  // earlier would otherwise come back with the queued ones.
  EngineCommand(ENGINE_DISCARD_REDO, 0);
  UndoRedo(false, true, 0);
  work();
  UndoRedo(true, true, 0);
}

uint32_t EngineBootScript(std::string* script) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  local_computer* computer = GetLocalComputer();
  // Leaves before the journal is touched, so the queued steps survive this answer.
  if (!computer) return 2;
  DiscardRedo();
  RebuildLayout(2);
  UndoRedo(false, true, 0);
  RefreshChangedVolumes(computer);
  // Cleared right before the trial replay, so that an error left by the calls above is not taken
  // for its result.
  EngineState().error = 0;
  if (!UndoRedo(true, true, 0) && EngineState().error == kEngineInconsistent) {
    ResetEngineState();
    return 3;
  }
  // The trial replay left the steps applied. They are undone again so that WriteBootScript starts
  // from the model before them, with the steps still in the journal to redo.
  UndoRedo(false, true, 0);
  WriteBootScript(script, computer);
  ResetEngineState();
  return 0;
}
