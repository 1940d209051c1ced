#include "engine/operations/partition_steps.h"


#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/common/codes.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/operations/op_context.h"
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
#include "engine/operations/operations.h"

namespace {

constexpr uint32_t kWipeBufferBytes = 0x40000;


uint32_t DiskNumber(const holder* h) { return h && h->disk ? h->disk->number : 0; }

}  // namespace

void ReportStepFailure(uint32_t disk_number, uint32_t holder_id, uint32_t code, resizer::Message m) {
  St().last_error = m;
  if (resizer::MessageCode(m) == resizer::kCodeCanceled) return;
  CallMessageHook(disk_number, holder_id, static_cast<int>(code), resizer::MessageCode(m), resizer::MessageText(m), 0);
}

// Outside tmp mode the volume is locked before its partition changes. While queueing (model
// and plan mode) the lock only keeps the volume for the queued work, as the journal expects. At
// commit a volume the system refuses to give up stops the step after the lock-failed question:
// nothing is written under a file system that is still mounted, and work postponed to a restart
// is not done now either.
bool LockForChange(holder* h) {
  if (St().tmp || !h || !h->IsPartition()) return true;
  if (!DiskMode()) {
    h->LockVolume(kLockDelete);
    return true;
  }
  if (!h->LockVolume(kLockWork)) return false;
  return !(h->GetLockState() & kLockDeferred);
}

namespace {
bool lock_refused = false;
}  // namespace

bool TakeLockRefusal() {
  const bool refused = lock_refused;
  lock_refused = false;
  return refused;
}

void RefuseLocked(holder* h, uint32_t code) {
  lock_refused = true;
  SetError(kEngineApplyFailed);
  St().last_error = nullptr;
  (void)h;
  (void)code;
}

// The holder's letter chosen again: the wanted letter, else the first free one, nothing for a
// hidden partition or a type the system gives no letter.
void UpdateHolderLetter(holder* h, bool disk_mode) {
  holder_info* info = HolderInfoOf(h);
  pv_computer* c = GetHolderComputer(h);
  vol_handler* v = h->GetVolume();
  if (!info || !c || !v || c->os_letters_slot >= 8) return;
  const uint8_t current = IsDriveLetter(v->GetCachedLetter()) ? v->GetCachedLetter() : 0;
  uint32_t free = c->free_letters | DriveLetterBit(current);
  uint8_t chosen = 0;
  if (IsDriveLetter(info->letter)) {
    if (free & DriveLetterBit(info->letter)) chosen = info->letter;
  } else if (!info->letter_set && h->GetHiddenMode() == kVisible && TypeCarriesLetter(h->GetType())) {
    for (uint8_t l = 'C'; l <= 'Z' && !chosen; ++l)
      if (free & DriveLetterBit(l)) chosen = l;
  }
  c->free_letters = free & ~DriveLetterBit(chosen);
  h->ChangeLetter(chosen, disk_mode);
}

namespace {

void RederiveTypes(stddisk* d, bool commit) {
  if (d) UpdateLbaTypes(d->computer, d->IsLba() != 0, d, commit, lba_retype::kRequired);
}

// A change of one table level. In disk mode a level that could not be written is put back as
// it was in the model, the failure is reported and the step stops: the model must keep showing
// what the disk holds.
bool ChangeEntries(holder* h, uint32_t code, const std::function<void(bool)>& change) {
  table_holder* level = h->parent;
  table_entry saved[4];
  if (level) std::copy(std::begin(level->entries), std::end(level->entries), saved);
  try {
    change(DiskMode());
    return true;
  } catch (const resizer::Error& e) {
    if (level) {
      std::copy(std::begin(saved), std::end(saved), level->entries);
      for (int i = 0; i < 4; ++i)
        if (level->entries[i].target) level->entries[i].target->index = static_cast<uint8_t>(i);
      try {
        AnalyseAfterChange(h->disk, false);
      } catch (const resizer::Error&) {
        // The entries are back and this analysis writes nothing; the change's own failure is reported.
      }
    }
    ReportStepFailure(DiskNumber(h), h->GetId(), code, e.message());
    SetError(kEngineApplyFailed);
    return false;
  }
}

}  // namespace

// Codes 2, 36, 41, 48 and 53 on the current holder.
void HolderOperation(uint32_t code, uint32_t value) {
  holder* h = St().cur_holder;
  if (!h || !h->IsPartition() || !h->parent) return SetError(kEngineNoHolder);
  if (code != ENGINE_LETTER && !IsWritablePartition(h)) return SetError(UnwritableError(h->disk));
  const uint8_t byte = static_cast<uint8_t>(value);
  if (code == ENGINE_TYPE && (IsExtendedPartitionType(byte) || byte == 0)) return SetError(kEngineTypeRefused);
  if (code == ENGINE_INDEX && value > 3) return SetError(kEngineNoHolder);
  if (code != ENGINE_ACTIVE && !LockForChange(h)) return RefuseLocked(h, code);
  holder_snapshot* before = PlanMode() ? new holder_snapshot(h) : nullptr;
  if (DiskMode()) CallStepHook(static_cast<int>(code));
  holder_info* info = HolderInfoOf(h);
  bool ok = true;
  switch (code) {
    case ENGINE_ACTIVE: ok = ChangeEntries(h, code, [&](bool commit) { h->SetActive(commit); }); break;
    case ENGINE_HIDDEN: ok = ChangeEntries(h, code, [&](bool commit) { SetHiddenMode(h, value, commit); }); break;
    case ENGINE_INDEX:
      ok = ChangeEntries(h, code, [&](bool commit) { SetEntryIndex(h, static_cast<int>(value), commit); });
      break;
    case ENGINE_TYPE: ok = ChangeEntries(h, code, [&](bool commit) { SetType(h, byte, commit); }); break;
    case ENGINE_LETTER:
      if (info) {
        info->letter = IsDriveLetter(byte) ? byte : 0;
        info->letter_set = 1;
      }
      break;
    default: break;
  }
  if (!ok) {
    delete before;
    return;
  }
  if (code == ENGINE_HIDDEN || code == ENGINE_TYPE || code == ENGINE_INDEX) {
    ok = ChangeEntries(h, code, [&](bool commit) { RederiveTypes(h->disk, commit); });
    if (!ok) {
      delete before;
      return;
    }
  }
  if (code == ENGINE_HIDDEN || code == ENGINE_TYPE || code == ENGINE_LETTER) {
    if (info && code != ENGINE_LETTER && IsDriveLetter(info->letter)) info->letter_set = 0;
    UpdateHolderLetter(h, DiskMode());
  }
  if (PlanMode()) PlanPendingOperation(static_cast<int32_t>(code), before, new holder_snapshot(h), 0, 0);
}

namespace {

// By id: the holder may be gone, and its address taken by a new one.
bool PartitionListed(stddisk* d, uint32_t id) {
  for (holder* o = d ? d->holders_first : nullptr; o; o = o->next)
    if (o->IsPartition() && o->GetId() == id) return true;
  return false;
}

void DeleteHolder(holder* h, bool internal) {
  const bool disk_mode = DiskMode();
  if (PlanMode() && !internal) PlanPendingOperation(ENGINE_DELETE, new holder_snapshot(h), nullptr, 0, 0);
  if (disk_mode && !internal) CallStepHook(ENGINE_DELETE);
  holder_info* info = HolderInfoOf(h);
  partition_info_record* record = disk_mode && info ? info->record : nullptr;
  vol_handler* v = h->GetVolume();
  const uint8_t letter = v && IsDriveLetter(v->GetCachedLetter()) ? v->GetCachedLetter() : 0;
  pv_computer* computer = GetHolderComputer(h);
  stddisk* d = h->disk;
  const uint32_t id = h->GetId();
  if (St().cur_holder == h) St().cur_holder = nullptr;
  try {
    h->RemoveEntry(disk_mode && !internal, disk_mode, nullptr, internal);
  } catch (const resizer::Error& e) {
    ReportStepFailure(d ? d->number : 0, id, ENGINE_DELETE, e.message());
    SetError(kEngineApplyFailed);
    // A table that could not be written keeps the partition, its record and its letter: the
    // model goes on showing what the disk holds.
    if (PartitionListed(d, id)) return;
  }
  if (record) {
    UnlinkInfoRecord(record);
    delete record;
  }
  if (computer) computer->free_letters |= DriveLetterBit(letter);
  try {
    RederiveTypes(d, disk_mode && !internal);
  } catch (const resizer::Error& e) {
    ReportStepFailure(d ? d->number : 0, 0, ENGINE_DELETE, e.message());
    SetError(kEngineApplyFailed);
  }
}

}  // namespace

void DeletePartition() {
  // An open context may be the partition's own: it is applied before the partition goes.
  FlushContext();
  DeletePartitionHolder(St().cur_holder);
}

wipe_result WipeOrReport(stddisk* d, uint64_t first, uint64_t count, uint32_t passes, uint32_t holder_id,
                         uint32_t code) {
  wipe_result r = WipeSectors(d, first, count, passes);
  if (r == wipe_result::done) return r;
  SetError(kEngineWipeFailed);
  ReportStepFailure(d->number, holder_id, code, r == wipe_result::cancelled ? resizer::msg::kCanceled
                                                                        : resizer::msg::kWriteError);
  return r;
}

namespace {

// The information of a wiped area: an empty raw area at the holder's place.
void PlanEmptyArea(partition_info& info, holder* h) {
  info = partition_info{};
  info.disk = h->disk;
  info.sector_size = h->disk->sector_size;
  info.begin = h->start;
  info.size = h->length;
  info.cancel = &EngineCancelFlag();
  info.PlanFormat(fs_params{});
  info.disk = h->disk;
  info.begin = h->start;
  info.size = h->length;
}

}  // namespace

void WipePartition(uint32_t passes) {
  if (passes == 0) return;
  FlushContext();
  holder* h = St().cur_holder;
  if (!h || !(h->IsPartition() || h->IsFree()) || !h->disk) return SetError(kEngineNoHolder);
  if (h->IsPartition() ? !IsWritablePartition(h) : !IsTableWritable(h->disk)) return SetError(UnwritableError(h->disk));
  if (!LockForChange(h)) return RefuseLocked(h, ENGINE_WIPE);
  if (PlanMode()) PlanPendingOperation(ENGINE_WIPE, new holder_snapshot(h), nullptr, 0, passes);
  holder_info* info = HolderInfoOf(h);
  if (DiskMode()) {
    CallStepHook(ENGINE_WIPE);
    if (WipeOrReport(h->disk, h->start, h->length, passes, h->GetId(), ENGINE_WIPE) != wipe_result::done) return;
    if (info && info->record) PlanEmptyArea(info->record->info, h);
  }
  if (info) {
    PlanEmptyArea(info->info, h);
    info->params = fs_params{};
  }
}

std::vector<holder*> DiskPartitions(stddisk* d) {
  std::vector<holder*> out;
  for (holder* h = d->holders_first; h; h = h->next)
    if (h->IsPartition()) out.push_back(h);
  return out;
}

void ClearDisk(uint32_t passes, bool internal) {
  stddisk* d = St().disk;
  if (!d) return SetError(kEngineNoDisk);
  if (!IsWritableDisk(d)) return SetError(UnwritableError(d));
  // Every volume first: a refusal must leave the model and the disk untouched.
  for (holder* h : DiskPartitions(d))
    if (!LockForChange(h)) return RefuseLocked(h, ENGINE_CLEAR_DISK);
  holder_snapshot* before = PlanMode() && !internal ? new holder_snapshot(d->GetTopTable()) : nullptr;
  FlushContext();
  // The tree as the disk holds it, to put back when the emptied table cannot be written: the
  // model must not lose partitions the disk still has.
  table_holder* saved_tree = DiskMode() && d->GetTopTable() ? CloneTree(d->GetTopTable(), d) : nullptr;
  const uint8_t saved_unsupported = d->GetUnsupportedType();
  for (holder* h : DiskPartitions(d)) DeleteHolder(h, true);
  d->SetUnsupportedType(0);
  if (table_holder* top = d->GetTopTable()) top->Invalidate();
  if (DiskMode()) {
    if (!internal) CallStepHook(ENGINE_CLEAR_DISK);
    try {
      RewriteDiskTables(d);
    } catch (const resizer::Error& e) {
      ReportStepFailure(d->number, 0, ENGINE_CLEAR_DISK, e.message());
      SetError(kEngineApplyFailed);
      if (saved_tree) {
        d->FreeTableTree();
        *d->GetTableTreeSlot() = saved_tree;
        d->SetUnsupportedType(saved_unsupported);
        AnalyseLayout(d->computer, d, 0);
      }
      delete before;
      return;
    }
    FreeTree(saved_tree);
    wipe_result r = WipeOrReport(d, 0, d->SectorCount(), passes, 0, ENGINE_CLEAR_DISK);
    ReadNtSerial(d);
    if (r != wipe_result::done) {
      delete before;
      return;
    }
  }
  if (PlanMode() && !internal) PlanPendingOperation(ENGINE_CLEAR_DISK, before, new holder_snapshot(d->GetTopTable()), d->last_sector, passes);
}

void CopyMasterBootRecord(uint32_t source_number) {
  stddisk* d = St().disk;
  if (!d) return SetError(kEngineNoDisk);
  if (!IsWritableDisk(d)) return SetError(UnwritableError(d));
  stddisk* src = FindDiskByNumber(source_number);
  if (!src || !src->IsCopied() || src->sector_size != d->sector_size) return SetError(kEngineNoSourceDisk);
  FlushContext();
  if (DiskMode()) {
    CallStepHook(ENGINE_COPY_MBR);
    std::vector<uint8_t> from(src->sector_size);
    // A source that cannot be read is a failed step: nothing is written, and the caller learns it.
    if (!src->Io(kOpRead, 0, from.data(), 1, nullptr)) {
      ReportStepFailure(src->number, 0, ENGINE_COPY_MBR, resizer::msg::kReadError);
      SetError(kEngineApplyFailed);
    } else {
      d->MakeInvisible();
      // A source whose record carries the boot manager's location keeps the target's own record.
      if (!WriteBootCode(from.data(), d, src->IsMbrExt())) {
        ReportStepFailure(d->number, 0, ENGINE_COPY_MBR, resizer::msg::kWriteError);
        SetError(kEngineApplyFailed);
      }
    }
    ReadNtSerial(d);
  }
  if (PlanMode()) {
    holder* first = nullptr;
    for (holder* h = src->holders_first; h && !first; h = h->next)
      if (h->IsPartition()) first = h;
    holder temporary(0, 1);
    temporary.disk = src;
    PlanPendingOperation(ENGINE_COPY_MBR, new holder_snapshot(first ? first : &temporary),
                         new holder_snapshot(d->GetTopTable()), 0, 0);
  }
}

void SetLbaMode(uint32_t on) {
  stddisk* d = St().disk;
  if (!d) return SetError(kEngineNoDisk);
  if (!IsWritableDisk(d)) return SetError(UnwritableError(d));
  holder_snapshot* before = PlanMode() ? new holder_snapshot(d->GetTopTable()) : nullptr;
  if (DiskMode()) CallStepHook(ENGINE_LBA_FLAG);
  const uint8_t saved = d->IsLba();
  d->SetLba(on ? 1 : 0);
  try {
    UpdateLbaTypes(d->computer, on != 0, d, DiskMode());
  } catch (const resizer::Error& e) {
    d->SetLba(saved);
    ReportStepFailure(d->number, 0, ENGINE_LBA_FLAG, e.message());
    SetError(kEngineApplyFailed);
    delete before;
    return;
  }
  if (PlanMode()) PlanPendingOperation(ENGINE_LBA_FLAG, before, new holder_snapshot(d->GetTopTable()), 0, 0);
}

void LabelPartition(uint32_t text) {
  holder* h = St().cur_holder;
  if (!h || !h->IsPartition()) return SetError(kEngineNoHolder);
  if (!IsWritablePartition(h)) return SetError(UnwritableError(h->disk));
  holder_info* info = HolderInfoOf(h);
  if (!info || LabelLengthOfFsKind(info->info.fs) == 0) return SetError(kEngineLabelFailed);
  // A FAT label with a character FAT forbids is refused when it is queued, not only when written.
  {
    size_t given = 0;
    const void* label = EngineTextBytes(text, &given);
    if (!IsLabelFitForKind(info->info.fs, label, given)) return SetError(kEngineLabelFailed);
  }
  St().last_error = nullptr;
  if (!LockForChange(h)) return RefuseLocked(h, ENGINE_LABEL);
  holder_snapshot* before = PlanMode() ? new holder_snapshot(h) : nullptr;
  size_t length = 0;
  const void* bytes = EngineTextBytes(text, &length);
  std::memset(info->params.label, 0, sizeof info->params.label);
  if (bytes) std::memcpy(info->params.label, bytes, std::min(length, sizeof info->params.label));
  info->params.has_label = 1;
  if (DiskMode()) {
    CallStepHook(ENGINE_LABEL);
    if (!info->record) {
      delete before;
      return SetError(kEngineLabelFailed);
    }
    // No volume here is labelled by the system: the engine writes the label itself.
    fs_params params = info->params;
    params.progress = GetProgressHook();
    uint8_t modified = 0;
    CallProgressHook(0, 1);
    resizer::Message m = info->record->info.SetLabel(params, &modified);
    CallProgressHook(1, 1);
    if (m) {
      ReportStepFailure(DiskNumber(h), h->GetId(), ENGINE_LABEL, m);
      SetError(kEngineLabelFailed);
      delete before;
      return;
    }
    std::memcpy(info->record->info.label, params.label, sizeof params.label);
  }
  std::memcpy(info->info.label, info->params.label, sizeof info->info.label);
  if (PlanMode()) PlanPendingOperation(ENGINE_LABEL, before, new holder_snapshot(h), 0, 0);
}

namespace {

// The information object follows its record after a check, with a pending label laid on top.
void RefreshFromRecord(holder_info* info) {
  CopyRecordToHolderInfo(info, info->record->info);
  if (info->params.has_label) std::memcpy(info->info.label, info->params.label, sizeof info->info.label);
}

}  // namespace

void CheckPartition() {
  holder* h = St().cur_holder;
  holder_info* info = HolderInfoOf(h);
  if (!info) return SetError(kEngineNoHolder);
  if (!info->record) return;
  bool changed = false;
  resizer::Message m = info->record->Check(h, &changed, false);
  if (changed) RefreshFromRecord(info);
  St().last_error = m;
  if (m) SetError(kEngineCheckFailed);
}

// An archive's partitions are checked by its reader (code 88), never by the disk check.
bool NeedsItsCheck(holder* h) {
  holder_info* info = HolderInfoOf(h);
  return info && info->record && !IsArchiveDisk(h->disk) && NeedsCheck(info->record, h);
}

uint32_t CheckDisk(stddisk* d, bool stop_on_cancel) {
  uint32_t* counters = GetProgressCounters();
  counters[0] = 0;
  counters[1] = 0;
  for (holder* h : DiskPartitions(d))
    if (NeedsItsCheck(h)) ++counters[1];
  bool stopped = false;
  for (holder* h : IsArchiveDisk(d) ? std::vector<holder*>{} : DiskPartitions(d)) {
    if (stop_on_cancel && EngineCancelled()) {
      stopped = true;
      break;
    }
    holder_info* info = HolderInfoOf(h);
    if (!info || !info->record) continue;
    bool changed = false;
    info->record->Check(h, &changed, true);
    if (changed) RefreshFromRecord(info);
  }
  if (counters[1]) CallScanProgressHook(0, 0, counters[1], counters[1]);
  counters[0] = counters[1] = 0;
  return stopped ? 0 : 1;
}

// The last sector + 1 a disk's layout uses: its partitions, its table levels, the first track
// that holds the master boot record, and every entry of the master boot record as it stands on
// the disk (the copy takes that sector as it is; an entry past the end of the copy would name
// sectors it does not have).
uint64_t UsedExtentEnd(stddisk* d) {
  table_holder* top = d->GetTopTable();
  uint64_t end = top ? d->sectors_per_track : 0;
  for (holder* h = d->holders_first; h; h = h->next)
    if (h->IsPartition() || (h->IsTable() && h->parent)) end = std::max(end, h->End());
  if (top)
    for (const table_entry& e : top->entries)
      if (e.target) end = std::max(end, uint64_t{e.relative_start()} + e.sector_count());
  std::vector<uint8_t> sector(std::max<uint32_t>(d->sector_size, mbr::kSectorBytes));
  if (top && d->Io(kOpRead, 0, sector.data(), 1, nullptr) && mbr::HasSignature(sector.data()))
    for (int i = 0; i < 4; ++i) {
      const uint8_t* entry = mbr::Entry(sector.data(), i);
      if (entry[mbr::kEntryType] == 0) continue;
      end = std::max(end, uint64_t{le32(entry + 8)} + le32(entry + 12));
    }
  return end;
}

wipe_result WipeSectors(stddisk* disk, uint64_t first, uint64_t count, uint32_t passes) {
  if (count == 0 || passes == 0) return wipe_result::done;
  const uint32_t sector = disk->sector_size;
  const uint32_t per_write = std::max<uint32_t>(1, kWipeBufferBytes / sector);
  resizer::AlignedBuffer buffer(size_t{per_write} * sector, sector);
  uint8_t fill = (passes & 1) ? 0x00 : 0xFF;
  const uint64_t total_units = count / 2;
  for (uint32_t pass = 0; pass < passes; ++pass, fill = static_cast<uint8_t>(~fill)) {
    std::memset(buffer.data(), fill, buffer.size());
    for (uint64_t written = 0; written < count;) {
      if (EngineCancelled()) return wipe_result::cancelled;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - written, per_write));
      if (!disk->Io(kOpWrite, first + written, buffer.data(), n, nullptr)) return wipe_result::failed;
      written += n;
      const uint64_t done = (uint64_t{pass} * count + written) / passes / 2;
      CallProgressHook(static_cast<uint32_t>(done), static_cast<uint32_t>(total_units));
    }
  }
  return wipe_result::done;
}

void DeletePartitionHolder(holder* h) {
  if (!h || !h->IsPartition()) return SetError(kEngineNoHolder);
  // A partition whose entry runs past the disk may go; one the running system holds may not.
  if (!IsTableWritable(h->disk) || !HeldInside(h).empty()) return SetError(UnwritableError(h->disk));
  if (!LockForChange(h)) return RefuseLocked(h, ENGINE_DELETE);
  DeleteHolder(h, false);
}
