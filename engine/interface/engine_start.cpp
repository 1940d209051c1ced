#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"

#include "engine/model/computer.h"
#include "engine/context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/interface/hooks.h"
#include "engine/operations/info_list.h"
#include "engine/operations/pending.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"
#include "engine/model/local_computer.h"
#include "engine/operations/op_context.h"
#include "engine/tables/types.h"
#include "engine/interface/value_stack.h"
#include "engine/model/volume.h"
#include "engine/operations/disk_safety.h"
#include "engine/model/glacis_disk.h"
#include "generic/iface.h"
#include "generic/safe_move.h"

namespace {

// Every partition of a disk's table tree, in table order.
template <typename Fn>
void WalkPartitions(table_holder* table, Fn&& fn, int depth = 0) {
  if (!table || depth > 256) return;
  for (table_entry& e : table->entries) {
    holder* target = e.target;
    if (!target) continue;
    if (target->IsTable()) {
      WalkPartitions(static_cast<table_holder*>(target), fn, depth + 1);
    } else if (target->IsPartition()) {
      fn(target);
    }
  }
}

template <typename Fn>
void ForEveryPartition(Fn&& fn) {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) WalkPartitions(d->GetTopTable(), fn);
}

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

// Back to the tables read at the scan, with the letters and the id counter of that moment.
void RevertToScan() {
  RevertLayout();
  RestoreFreeLetters();
  RestoreOperationIdCounter();
  RestoreUserProperty();
  BuildPartitionInfos(false);
}


void RegisterFileSystems() {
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
  FreeQueuedWork();
  UnlockAllVolumes(3, nullptr);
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
  UnlockAllVolumes(7, nullptr);
  SetFlushMode(0, 0, false);
  EngineState().tmp = EngineSettings().default_tmp;
}

void RelockVolumes() {
  ForEveryPartition([](holder* h) {
    if (h->GetLockState() == 0) return;
    h->LockVolume(1);
    h->UnlockVolume(2);
  });
}

void ReleaseRelockedVolumes() {
  ForEveryPartition([](holder* h) {
    if (h->GetLockState() & 1) h->UnlockVolume(5);
  });
}

void FlushOpenContext() { FlushContext(); }

void ResetEngineGlobals() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  resizer::DropFinishedMoves();
  ResetJournalGlobals();
  FreePendingOperations();
  FreePartitionInfoList(PartitionInfoList());
  FreeValueStack();
  ResetContextGlobals();
  SetSortDefaults();
  ResetComputerGlobals();
  ResetVolumeCounters();
  BuildSortedHolders();
  ResetHooks();
  ResetDiskGlobals();
  ResetHandles();
}
