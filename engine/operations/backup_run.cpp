// The backup run: the disks marked with code 81 and the partitions marked with code 84 go to the
// writer object, the target partition first, then the rest of its disk, then the other disks.
#include "engine/operations/backup_run.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/common/context.h"
#include "engine/common/codes.h"
#include "engine/common/hooks.h"
#include "engine/common/handles.h"
#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/model/volume.h"
#include "engine/operations/info_list.h"
#include "engine/operations/partition_steps.h"
#include "engine/common/state.h"
#include "engine/tables/layout.h"
#include "library/endian.h"

namespace {

void DescribeDisk(stddisk* d, uint8_t* out) {
  namespace dd = disk_descriptor;
  std::memset(out, 0, dd::kBytes);
  put_le32(out + dd::kPosition, d->GetDiskIndex());
  put_le32(out + dd::kLastSector, d->last_sector);
  out[dd::kSectorsPerTrack] = d->sectors_per_track;
  out[dd::kMaxHead] = d->max_head;
  put_le32(out + dd::kMaxCylinder, d->max_cylinder);
  put_le32(out + dd::kSectorSize, d->sector_size);
  out[dd::kHasBios] = d->has_bios_number;
  out[dd::kBios] = d->bios_number;
  put_le32(out + dd::kInterfaceType, d->iface_type);
  put_le32(out + dd::kInterfaceHost, d->iface_host);
  put_le32(out + dd::kInterfaceBus, d->iface_bus);
  put_le32(out + dd::kInterfaceTarget, d->iface_target);
  std::memcpy(out + dd::kModel, d->model.data(), std::min(d->model.size(), dd::kModelBytes - 1));
  put_le32(out + dd::kCopied, d->GetBackupDisk() ? 1 : 0);
}

void DescribePartition(holder* h, uint8_t* out) {
  namespace pd = part_descriptor;
  std::memset(out, 0, pd::kBytes);
  out[pd::kPrimary] = h->IsPrimary() ? 1 : 0;
  out[pd::kActive] = h->IsActive() ? 1 : 0;
  put_le32(out + pd::kHidden, h->GetHiddenMode());
  out[pd::kType] = h->GetType();
  for (int i = 0; i < kLetterSchemes; ++i) out[pd::kLetters + i] = h->GetLetter(i);
  for (int i = 0; i < kNumberSchemes; ++i) put_le32(out + pd::kNumbers + 4 * i, h->GetNumber(i));
}

std::vector<holder*> Partitions(stddisk* d) {
  std::vector<holder*> out;
  for (holder* h = d->holders_first; h; h = h->next)
    if (h->IsPartition()) out.push_back(h);
  return out;
}

bool DiskMarked(stddisk* d) {
  if (d->GetBackupDisk()) return true;
  for (holder* h : Partitions(d))
    if (h->GetBackupPart()) return true;
  return false;
}

// The marked disks in run order: the target's disk first.
std::vector<stddisk*> DisksInOrder(holder* target) {
  std::vector<stddisk*> out;
  if (target && target->disk && DiskMarked(target->disk)) out.push_back(target->disk);
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (DiskMarked(d) && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
  return out;
}

// The partitions of a disk that go to the archive, the target first.
std::vector<holder*> PartitionsInOrder(stddisk* d, holder* target) {
  std::vector<holder*> out;
  for (holder* h : Partitions(d))
    if (d->GetBackupDisk() || h->GetBackupPart()) out.push_back(h);
  auto it = std::find(out.begin(), out.end(), target);
  if (it != out.end()) std::rotate(out.begin(), it, it + 1);
  return out;
}

// The sectors of a disk's table levels, in runs.
sector_runs TableRuns(stddisk* d) {
  sector_runs runs;
  for (auto [start, length] : ListDiskRanges(d, false)) runs.push_back({start, length});
  std::sort(runs.begin(), runs.end());
  return runs;
}

// The disk and partition a failure of the run concerns (0 for none): the partition being checked
// or handed over, the disk being handed over, nothing for the writer's finish.
struct failed_piece {
  uint32_t disk = 0;
  uint32_t holder = 0;
};

// Between one check or one piece handed to the writer and the next, the run has a moment with
// nothing of its own to do: the runner's idle slot gets it (a backup of several disks runs for
// minutes, and nothing else of the engine turns in that time).
resizer::Message CheckMarked(const std::vector<stddisk*>& disks, holder* target, failed_piece* at) {
  for (stddisk* d : disks)
    for (holder* h : PartitionsInOrder(d, target)) {
      holder_info* info = HolderInfoOf(h);
      if (!info || !info->record) continue;
      *at = {d->number, h->GetId()};
      bool changed = false;
      if (resizer::Message m = info->record->Check(h, &changed, true)) return m;
      if (EngineCancelled()) return resizer::msg::kCanceled;
      // A file system recognised but unreadable when its information was built is not checked
      // again: it fails the run as a failed check does, before the writer is handed anything. An
      // area with no file system recognised goes as plain sectors.
      if (resizer::Message kept = info->record->KeptFailure()) return kept;
      CallRunnerIdleHook();
    }
  return nullptr;
}

resizer::Message BackUp(backup_writer* writer, holder* target, failed_piece* at) {
  const std::vector<stddisk*> disks = DisksInOrder(target);
  // Marked file systems are checked first: a damaged one is not worth an archive. The checks
  // count as one scan, which is closed however they end: a scan left open would carry its
  // count into the next check of the engine.
  uint32_t* counters = GetProgressCounters();
  counters[0] = 0;
  counters[1] = 0;
  for (stddisk* d : disks)
    for (holder* h : PartitionsInOrder(d, target)) {
      holder_info* info = HolderInfoOf(h);
      if (info && info->record && NeedsCheck(info->record, h)) ++counters[1];
    }
  resizer::Message checked = CheckMarked(disks, target, at);
  if (counters[1]) CallScanProgressHook(0, 0, counters[1], counters[1]);
  counters[0] = counters[1] = 0;
  if (checked) return checked;
  uint8_t descriptor[disk_descriptor::kBytes];
  for (stddisk* d : disks) {
    CallStepHook(ENGINE_BACKUP_DISK);
    *at = {d->number, 0};
    DescribeDisk(d, descriptor);
    if (resizer::Message m = writer->AddDisk(descriptor, d, d->GetBackupDisk() ? RunsOutsidePartitions(d) : TableRuns(d)))
      return m;
    CallRunnerIdleHook();
    for (holder* h : PartitionsInOrder(d, target)) {
      CallStepHook(ENGINE_BACKUP_PART);
      *at = {d->number, h->GetId()};
      DescribePartition(h, descriptor);
      const bool in_use = (h->GetLockState() & kLockDeferred) != 0;
      if (resizer::Message m = writer->AddPartition(descriptor, d, h->start, h->length, in_use)) return m;
      CallRunnerIdleHook();
    }
  }
  CallStepHook(ENGINE_BACKUP_CLOSE);
  *at = {};
  return writer->Finish();
}

}  // namespace

void RunBackup(uint32_t writer_handle) {
  std::unique_ptr<outside_object> object = TakeObject(writer_handle);
  auto* writer = dynamic_cast<backup_writer*>(object.get());
  if (!writer) return SetError(kEngineNoWriter);
  CallRunnerHook(&Runner(), Runner().backup_target);
  holder* target = Runner().backup_target ? FindHolderById(Runner().backup_target) : nullptr;
  std::vector<holder*> locked;
  for (stddisk* d : DisksInOrder(target))
    for (holder* h : PartitionsInOrder(d, target)) locked.push_back(h);
  // The marked volumes are locked as one series that the wait slot sees start and end, also
  // where no volume asks the system for a lock (the volume lock itself then says nothing; where
  // every volume does, the last one has closed the series already).
  if (!locked.empty()) {
    uint32_t* wait = GetWaitCounters();
    const uint32_t total = static_cast<uint32_t>(locked.size());
    wait[0] = 0;
    wait[1] = total;
    CallWaitHook(Runner().backup_target, 0, total);
    for (holder* h : locked) h->LockVolume(kLockWork | kLockDelete);
    if (wait[1]) CallWaitHook(0, total, total);
    wait[0] = wait[1] = 0;
  }
  failed_piece at;
  resizer::Message m = BackUp(writer, target, &at);
  object.reset();
  for (holder* h : locked) h->UnlockVolume(kLockWork);
  if (m) {
    ReportStepFailure(at.disk, at.holder, ENGINE_BACKUP_COMMIT, m);
    SetError(kEngineBackupFailed);
  }
}
