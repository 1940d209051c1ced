#include "engine/interface/engine_start.h"
#include "engine/interface/apply_command.h"
#include "engine/model/layout_seam.h"
#include "engine/operations/scan_revert.h"

#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/common/hooks.h"
#include "engine/operations/info_list.h"
#include "engine/operations/pending.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"
#include "engine/model/local_computer.h"
#include "engine/tables/layout.h"
#include "engine/operations/op_context.h"
#include "engine/common/types.h"
#include "engine/interface/value_stack.h"
#include "engine/model/volume.h"
#include "engine/operations/disk_safety.h"
#include "engine/model/glacis_disk.h"
#include "generic/driver/iface.h"
#include "generic/move/safe_move.h"

namespace {

void FreeQueuedWork() {
  FreeJournal();
  FreePendingOperations();
  FreeValueStack();
  MarkLayoutStale();
}

void SetSortDefaults() {
  // Nothing advanced, skipped or reversed; letter scheme 7, numbering 0, method 3.
  SortSettings() = sort_settings{};
}

}  // namespace



void ConnectEngineParts() {
  SetLayoutAnalysis(&AnalyseLayout);
  SetRecordApplier(&ApplyCommand);
  SetCommandStateRelease(&FreeValueStack);
}

void RegisterFileSystems() {
  ConnectEngineParts();
  resizer::RegisterFileSystems();
  // Volumes on image files are checked through the raw-disk library's snapshots.
  resizer::SetSnapshotDiskMaker(&resizer::MakeSnapshotDisk);
  SetFileSystemsRegistered(true);
  EngineSettings().file_systems_registered = 1;
}

void EngineInit(uint32_t flags) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  EngineShutdown();
  SetSortDefaults();
  // The Linux program: letters keep the default scheme; FAT32 mounts, NTFS does not.
  engine_settings& settings = EngineSettings();
  settings.fat32_mountable = 1;
  settings.ntfs_mountable = 0;
  resizer::RegisterNoFSProcessor();
  if (!(flags & kInitNoLocalComputer)) OpenLocalComputer(flags & 0xFF);
  // Before anything else reads or writes a disk with an unfinished move on it.
  ResumeInterruptedMoves();
  RememberDiskShapes();
  SaveFreeLetters();
  SaveOperationIdCounter();
  SaveUserProperty();
  settings.default_tmp = (flags & kInitTmpOff) ? 0 : 1;
  engine_state& st = EngineState();
  st.tmp = settings.default_tmp;
  BuildPartitionInfos(true);
  SetFlushMode(0, 0, false);
  st.start_flags = flags;
}

void EngineShutdown() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  // The disks go: a move still waiting for its table keeps only its record, for the next start.
  resizer::DropFinishedMoves();
  resizer::ForgetChecked();
  StopBackgroundMeasure();
  FreeQueuedWork();
  UnlockAllVolumes(kUnlockWorkAndDelete, nullptr);
  RestoreOperationIdCounter();
  FreePartitionInfoList(PartitionInfoList());
  engine_state& st = EngineState();
  st.disk = nullptr;
  st.cur_holder = nullptr;
  st.computer = nullptr;
  FreeOperationContext();
  EngineSettings().trace_disk = nullptr;
  DeleteComputers(nullptr);
  BuildSortedHolders();  // the sort order pointed into the deleted holders
}

void ResetEngineState() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  FreeQueuedWork();
  RevertToScan();
  UnlockAllVolumes(kUnlockAllButExclusive, nullptr);
  SetFlushMode(0, 0, false);
  EngineState().tmp = EngineSettings().default_tmp;
}
