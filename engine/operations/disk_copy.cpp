#include "engine/operations/partition_steps.h"


#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/common/codes.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/common/hooks.h"
#include "engine/model/archive_computer.h"
#include "engine/operations/backup_run.h"
#include "engine/operations/disk_safety.h"
#include "engine/operations/info_list.h"
#include "engine/common/handles.h"
#include "engine/operations/journal.h"
#include "engine/tables/layout.h"
#include "engine/common/state.h"
#include "library/endian.h"
#include "engine/tables/table.h"
#include "engine/operations/pending.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"
#include "generic/fs.h"

// The runs outside partitions that lie below the used extent: the tables, the boot loader
// space before the first partition and the gaps between partitions. Free space past the last
// partition holds nothing the copy needs.
sector_runs RunsOutsidePartitions(stddisk* d) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  const uint64_t end = UsedExtentEnd(d);
  for (auto [start, length] : ListDiskRanges(d, true)) {
    const uint64_t stop = std::min<uint64_t>(uint64_t{start} + length, end);
    if (start < stop) runs.push_back({start, stop - start});
  }
  for (auto [start, length] : ListDiskRanges(d, false)) {
    // Table sectors inside a gap are in its run already; those of logicals lie outside any
    // partition and, when not inside a listed gap, are added here.
    bool inside = false;
    for (auto [s, l] : runs) inside = inside || (start >= s && uint64_t{start} + length <= s + l);
    if (!inside) runs.push_back({start, length});
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

namespace {

// Sectors outside partitions are copied in runs of up to this many bytes per request.
constexpr uint32_t kCopyRunBytes = 0x100000;


uint64_t RunsLength(const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  uint64_t sum = 0;
  for (auto [start, length] : runs) sum += length;
  return sum;
}

// Copies the runs from one disk to the same sectors of another, many sectors per request.
resizer::Message CopySectorRuns(stddisk* from, stddisk* to, const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  const uint32_t sector = from->sector_size;
  const uint32_t per_request = std::max<uint32_t>(1, kCopyRunBytes / sector);
  resizer::AlignedBuffer buffer(size_t{per_request} * sector, sector);
  const uint64_t total = RunsLength(runs);
  uint64_t done = 0;
  for (auto [start, length] : runs) {
    for (uint64_t copied = 0; copied < length;) {
      if (EngineCancelled()) return resizer::msg::kCanceled;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - copied, per_request));
      if (!from->Io(kOpRead, start + copied, buffer.data(), n, nullptr)) return resizer::msg::kReadError;
      if (!to->Io(kOpWrite, start + copied, buffer.data(), n, nullptr)) return resizer::msg::kWriteError;
      copied += n;
      done += n;
      CallProgressHook(static_cast<uint32_t>(done / 2), static_cast<uint32_t>(total / 2));
    }
  }
  return nullptr;
}

int CopyProgress(uint32_t done, uint32_t total) { return CallProgressHook(done, total); }

// The partition of the copy that takes e: same first sector, not smaller, not yet described.
holder* CopyPartitionFor(stddisk* d, const holder* e, const std::vector<holder*>& taken) {
  for (holder* g : DiskPartitions(d))
    if (g->start == e->start && g->length >= e->length && std::find(taken.begin(), taken.end(), g) == taken.end())
      return g;
  return nullptr;
}

// One source partition onto its place on the copy at commit: the processor copies the file
// system (a raw copy when its record carries an error); answers the new list record.
resizer::Message CopyPartitionData(holder* e, holder* g, partition_info_record** made) {
  holder_info* from = HolderInfoOf(e);
  partition_info_record* source = from ? from->record : nullptr;
  auto* r = new partition_info_record();
  if (source) {
    r->info = source->info;
    std::copy(std::begin(source->letters), std::end(source->letters), std::begin(r->letters));
    std::copy(std::begin(source->numbers), std::end(source->numbers), std::begin(r->numbers));
  }
  r->info.disk = g->disk;
  r->info.sector_size = g->disk->sector_size;
  r->info.begin = g->start;
  r->info.size = g->length;
  r->info.cancel = &EngineCancelFlag();
  r->disk_number = static_cast<int32_t>(g->disk->number);
  resizer::Message m = nullptr;
  if (source) {
    fs_params params;
    params.keep_boot = 1;
    params.progress = &CopyProgress;
    params.fresh = 1;
    params.base = g->IsPrimary() || !g->parent ? 0 : g->start - g->parent->start;
    params.kind = source->info.fs_error ? FS_NONE : source->info.fs;
    uint8_t modified = 0;
    m = r->info.CopyFrom(source->info, params, &modified);
    // A processor that cannot copy its file system and wrote nothing leaves a raw copy: the
    // place and size are the source's, so the copy is exact all the same.
    if (m && !modified && params.kind != FS_NONE && resizer::MessageCode(m) != resizer::kCodeCanceled) {
      params.kind = FS_NONE;
      r->info.fs = FS_NONE;
      m = r->info.CopyFrom(source->info, params, &modified);
    }
    if (!m && params.kind == FS_NONE) {
      partition_info kept = source->info;
      kept.disk = r->info.disk;
      kept.begin = r->info.begin;
      kept.size = r->info.size;
      kept.cancel = r->info.cancel;
      r->info = kept;
    }
  } else {
    // A partition the engine knows nothing of is copied sector for sector.
    m = CopySectorRuns(e->disk, g->disk, {{e->start, e->length}});
  }
  if (m) {
    delete r;
    return m;
  }
  *made = r;
  return nullptr;
}

// The copy's partition takes the source's information (and, at commit, the new record); its
// letter is the source's when that is free on the copy's computer, else the first free one.
void DescribeCopiedPartition(holder* e, holder* g, partition_info_record* record) {
  auto* info = new holder_info;
  if (holder_info* from = HolderInfoOf(e)) *info = *from;
  info->record = record;
  info->params = fs_params{};
  if (record) CopyRecordToHolderInfo(info, record->info);
  info->info.disk = g->disk;
  info->info.sector_size = g->disk->sector_size;
  info->info.begin = g->start;
  info->info.size = g->length;
  info->from_archive = 0;
  vol_handler* v = e->GetVolume();
  const uint8_t letter = v && IsDriveLetter(v->GetCachedLetter()) ? v->GetCachedLetter() : 0;
  pv_computer* c = GetHolderComputer(g);
  info->letter = c && (c->free_letters & DriveLetterBit(letter)) ? letter : 0;
  info->letter_set = 0;
  *g->GetInfoRecord() = info;
  UpdateHolderLetter(g, DiskMode());
  info->letter_set = 1;
}

void ReportCopyDiskFailure(stddisk* d, stddisk* src, uint32_t holder_id, resizer::Message m) {
  St().last_error = m;
  ClearDisk(0, true);
  if (resizer::MessageCode(m) == resizer::kCodeCanceled) return;
  CallMessageHook(src->number, holder_id, ENGINE_COPY_DISK, resizer::MessageCode(m), resizer::MessageText(m), 0);
  SetError(kEngineApplyFailed);
  (void)d;
}

}  // namespace

// Code 29: the current disk becomes a copy of the source disk. The partitions go through their
// processors, the sectors outside them in large runs; the tables come last, so that no table on
// the copy names a partition whose data is not there yet.
void CopyDisk(uint32_t source_number) {
  stddisk* d = St().disk;
  if (!d) return SetError(kEngineNoDisk);
  if (!IsWritableDisk(d)) return SetError(UnwritableError(d));
  stddisk* src = FindDiskByNumber(source_number);
  if (!src || src == d || !src->IsCopied() || src->sector_size != d->sector_size) return SetError(kEngineNoSourceDisk);
  // A disk the running system holds a part of is read live: what it has mounted changes under the copy.
  if (!src->in_use.empty()) return SetError(kEngineInUse);
  // A copy that cannot hold everything the source uses is refused before anything changes.
  if (UsedExtentEnd(src) > uint64_t{d->last_sector} + 1) return SetError(kEngineNoSourceDisk);
  for (holder* e : DiskPartitions(src))
    if (!LockForChange(e)) return RefuseLocked(e, ENGINE_COPY_DISK);
  for (holder* g : DiskPartitions(d))
    if (!LockForChange(g)) return RefuseLocked(g, ENGINE_COPY_DISK);
  // A damaged archive is found before the target is cleared: a restore from it writes nothing.
  if (DiskMode() && IsArchiveDisk(src))
    if (resizer::Message m = CheckArchiveSource(src, 0, 0)) {
      St().last_error = m;
      if (resizer::MessageCode(m) == resizer::kCodeCanceled) return;
      CallMessageHook(src->number, 0, ENGINE_COPY_DISK, resizer::MessageCode(m), resizer::MessageText(m), 0);
      return SetError(kEngineApplyFailed);
    }
  ClearDisk(0, true);
  if (St().error) return;
  d->FreeTableTree();
  *d->GetTableTreeSlot() = CloneTree(src->GetTopTable(), d);
  AnalyseLayout(d->computer, d, 0);
  CheckDisk(src, false);

  std::vector<holder*> taken;
  for (holder* e : DiskPartitions(src)) {
    if (DiskMode() && EngineCancelled()) break;
    holder* g = CopyPartitionFor(d, e, taken);
    if (!g) continue;
    taken.push_back(g);
    partition_info_record* record = nullptr;
    if (DiskMode()) {
      CallStepHook(ENGINE_CLONE);
      if (resizer::Message m = CopyPartitionData(e, g, &record)) return ReportCopyDiskFailure(d, src, e->GetId(), m);
      LinkInfoRecord(PartitionInfoList(), record);
      record->in_use = 1;
    }
    DescribeCopiedPartition(e, g, record);
    if (PlanMode()) PlanPendingOperation(ENGINE_CLONE, new holder_snapshot(e), new holder_snapshot(g), 0, 0);
  }
  const std::vector<std::pair<uint64_t, uint64_t>> runs = RunsOutsidePartitions(src);
  if (PlanMode()) {
    holder* first = src->holders_first;
    holder temporary(0, 1);
    temporary.disk = src;
    PlanPendingOperation(ENGINE_COPY_DISK, new holder_snapshot(first ? first : &temporary),
                         new holder_snapshot(d->GetTopTable()), static_cast<uint32_t>(RunsLength(runs)), 0);
  }
  if (!DiskMode()) return;
  if (EngineCancelled()) return ReportCopyDiskFailure(d, src, 0, resizer::msg::kCanceled);
  CallStepHook(ENGINE_COPY_DISK);
  resizer::Message m = CopySectorRuns(src, d, runs);
  // The data reaches the medium before the tables that name it are trusted.
  if (!m && !FlushWrittenDisks()) m = resizer::msg::kWriteError;
  if (m) return ReportCopyDiskFailure(d, src, 0, m);
  ReadNtSerial(d);
}
