/*
 * Reads the table chains of a computer into the model and copies whole table trees between the
 * current and the baseline slot of each disk. Holder lists follow from the trees, so each exchange
 * is followed by an analysis, and the snapshot of the free areas comes last.
 */
#include "engine/model/archive_computer.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/local_computer.h"
#include "engine/tables/layout.h"

bool ScanComputer(pv_computer* computer) {
  bool ok = AnalyseLayout(computer, nullptr, kLayoutReadOnly);
  if (computer->status == 0) computer->EnumerateVolumes();
  // The baseline is taken before the first pass with the collapse bit, so it keeps the tree as the
  // read-only pass left it.
  for (stddisk* d = computer->disks_first; d; d = d->next)
    if (d->opened) CaptureBaselineTree(d);
  // The read-only pass skips the overlap marking, so the flags tested below come from this one.
  AnalyseLayout(computer, nullptr, kLayoutAnalyse);
  // Tables whose entries share sectors are shown but never written (the same holds for primary
  // entries, which the reader checks itself); what a disk is survives every revert.
  bool marked = false;
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    if (!d->opened || IsUnsupportedDisk(d)) continue;
    for (holder* h = d->holders_first; h; h = h->next) {
      if (!(h->flags & kHolderOverlaps) || !(h->IsPartition() || h->IsTable())) continue;
      const uint8_t type = h->IsPartition() ? h->GetType() : 0;
      // A table, or a partition of type 0xBB, is recorded as 0x05. SaveState must follow, because
      // RevertLayout calls RestoreState.
      d->SetUnsupportedType(type == 0 || type == 0xBB ? 0x05 : type);
      d->SaveState();
      marked = true;
      break;
    }
  }
  // The creation flags were set before these disks were marked; a new analysis withdraws them.
  if (marked) AnalyseLayout(computer, nullptr, kLayoutAnalyse);
  SnapshotFreeAreas();
  return ok;
}

void RebaseLayout() {
  for (pv_computer* c = NextComputer(nullptr, nullptr); c; c = NextComputer(c, nullptr)) {
    for (stddisk* d = c->disks_first; d; d = d->next) {
      table_holder** current = d->GetTableTreeSlot();
      table_holder** baseline = d->GetBaselineTreeSlot();
      if (!d->opened || !current || !baseline || !*current || !*baseline) continue;
      d->ClearHolders();
      FreeTree(*baseline);
      *baseline = CloneTree(*current, d);
    }
    AnalyseLayout(c, nullptr, kLayoutAnalyse);
  }
  SnapshotFreeAreas();
}

void RevertLayout() {
  for (pv_computer* c = NextComputer(nullptr, nullptr); c; c = NextComputer(c, nullptr)) {
    for (stddisk* d = c->disks_first; d; d = d->next) {
      d->RestoreState();
      table_holder** current = d->GetTableTreeSlot();
      table_holder** baseline = d->GetBaselineTreeSlot();
      // A disk lacking either tree keeps its current one, though its saved state is already
      // restored.
      if (!current || !baseline || !*current || !*baseline) continue;
      d->FreeTableTree();
      *current = CloneTree(*baseline, d);
    }
    AnalyseLayout(c, nullptr, kLayoutAnalyse);
  }
  SnapshotFreeAreas();
}

archive_computer* OpenArchiveComputer(std::unique_ptr<archive_reader> reader) {
  if (!reader) return nullptr;
  auto* c = new archive_computer(std::move(reader));
  ScanComputer(c);
  // The reader has moved into c, so the caller does not get it back with the null.
  if (!c->disks_first) {
    delete c;
    return nullptr;
  }
  return c;
}

local_computer* OpenLocalComputer(uint32_t flags) {
  // An existing computer is returned as it is, and flags is ignored.
  if (GetLocalComputer()) return GetLocalComputer();
  auto* c = new local_computer(flags);
  // A library that refused to start (a status) leaves the computer without disks to read.
  if (c->status == 0) ScanComputer(c);
  return c;
}
