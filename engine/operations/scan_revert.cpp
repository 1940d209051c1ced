// Back to the tables read at the scan, where every replay and the commit start, and the
// relocking of the volumes around a replay.
#include "engine/operations/scan_revert.h"
#include "engine/tables/layout.h"

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/volume.h"
#include "engine/operations/info_list.h"
#include "engine/operations/pending.h"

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

}  // namespace

// Back to the tables read at the scan, with the letters and the id counter of that moment.
void RevertToScan() {
  RevertLayout();
  RestoreFreeLetters();
  RestoreOperationIdCounter();
  RestoreUserProperty();
  BuildPartitionInfos(false);
}

void RelockVolumes() {
  ForEveryPartition([](holder* h) {
    if (h->GetLockState() == 0) return;
    h->LockVolume(kLockWork);
    h->UnlockVolume(kLockDelete);
  });
}

void ReleaseRelockedVolumes() {
  ForEveryPartition([](holder* h) {
    if (h->GetLockState() & kLockWork) h->UnlockVolume(kUnlockWorkAndDeferred);
  });
}
