// Applying and flushing the operation context: the model change, the pending operation of a
// replay, and the disk work of the commit through the operation driver.
#include "engine/operations/op_context_apply.h"

#include "engine/common/codes.h"
#include "engine/model/computer.h"
#include "engine/operations/disk_safety.h"
#include "engine/common/context.h"
#include "engine/model/archive_computer.h"
#include "engine/model/disk.h"
#include "library/endian.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/common/hooks.h"
#include "engine/operations/info_list.h"
#include "engine/operations/journal.h"
#include "engine/tables/layout.h"
#include "engine/common/state.h"
#include "engine/operations/op_context.h"
#include "engine/operations/pending.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"

namespace {


int ContextProgress(uint32_t done, uint32_t total) { return CallProgressHook(done, total); }

void RederiveTypes(stddisk* d, bool commit) {
  if (d) UpdateLbaTypes(d->computer, d->IsLba() != 0, d, commit, lba_retype::kRequired);
}

// What the removed entry was, to put it back when the new one cannot be made.
struct old_entry {
  stddisk* disk = nullptr;
  uint32_t start = 0, offset = 0, length = 0;
  bool primary = true;
  uint8_t type = 0;
  int index = 4;
  bool active = false;
  holder_info info;
};

// Tells the application of a failure in the step; a cancel is no failure to report.
void ReportToApplication(resizer::Message m) {
  operation_context& c = OperationContext();
  if (resizer::MessageCode(m) == resizer::kCodeCanceled) return;
  holder* who = c.source ? c.source : c.holder_;
  CallMessageHook(0, who ? who->GetId() : 0, static_cast<int>(c.op_code), resizer::MessageCode(m),
                  resizer::MessageText(m), 0);
}

void ReportApplyFailure(resizer::Message m) {
  St().last_error = m;
  St().error = kEngineApplyFailed;
  ReportToApplication(m);
}

// For a boot-time run: records before the replayed one that pin a postponed operation to the
// place computed now, so that a later run whose context computes other limits stops (error 20).
void RecordConsistencyBlock(bool pin) {
  operation_context& c = OperationContext();
  if (c.full_known && pin) {
    const bool pushed = !ContextOnCurrentHolder();
    if (pushed) {
      AppendJournalRecord(ENGINE_PUSH, ENGINE_STACK_MARK);
      for (uint32_t code : {28u, 32u, 37u}) AppendJournalRecord(ENGINE_PUSH, code);
      AppendJournalRecord(ENGINE_ID, 1);
    }
    AppendJournalRecord(ENGINE_BEGIN, c.full_begin);
    AppendJournalRecord(ENGINE_SIZE, c.full_size);
    if (pushed) AppendJournalRecord(ENGINE_POP, ENGINE_STACK_MARK);
  }
  AppendJournalRecord(ENGINE_CONSISTENCY, 1);
  AppendJournalRecord(ENGINE_IS_CONTEXT_FILLED, c.full_known);
  if (c.full_known) {
    AppendJournalRecord(ENGINE_CONTEXT_OP, c.op_code);
    AppendJournalRecord(ENGINE_FULL_BEGIN, c.full_begin);
    AppendJournalRecord(ENGINE_FULL_SIZE, c.full_size);
  }
  AppendJournalRecord(ENGINE_CONSISTENCY, 0);
}

// What points into the source of a copy and follows its data to the new place: the boot
// manager's recorded location (on the first BIOS disk, naming the source's drive, and on the
// source's own disk) and the boot-time script's trace sector. The source's record carries them
// as its tracked sectors 0 and 1; the processors say where each one landed.
struct carried_pointers {
  stddisk* first = nullptr;
  stddisk* second = nullptr;
};

carried_pointers MarkCarriedSectors(operation_context& c, partition_info_record* source) {
  carried_pointers k;
  holder* from = c.source ? c.source : c.holder_;
  stddisk* disk = from ? from->disk : nullptr;
  const uint32_t begin = source->info.begin, size = source->info.size;
  source->info.tracked[0] = source->info.tracked[1] = 0;
  if (!disk) return k;
  // An archive's recorded location belongs to the machine it was taken on.
  if (!IsArchiveDisk(disk)) {
    const bool clone_elsewhere = c.clone && disk != c.target_disk;
    const auto found = [](stddisk* d) { return d && le32(d->GetBootManagerRecord()) && d->GetBootManagerRecord()[kBootRecordDrive]; };
    if (c.holder_) k.first = FindBootManagerRecord(disk, begin, size, false);
    if (c.holder_ || clone_elsewhere) k.second = FindBootManagerRecord(disk, begin, size, c.holder_ != nullptr);
    if (!found(k.first)) k.first = nullptr;
    if (!found(k.second)) k.second = nullptr;
    if (k.first && k.second && le32(k.first->GetBootManagerRecord()) != le32(k.second->GetBootManagerRecord()))
      k.second = nullptr;
    const stddisk* named = k.first ? k.first : k.second;
    if (named) source->info.tracked[0] = le32(named->GetBootManagerRecord());
  }
  const engine_settings& set = EngineSettings();
  if ((set.trace_disk == disk || c.clone) && set.trace_sector >= begin && uint64_t{set.trace_sector} < uint64_t{begin} + size)
    source->info.tracked[1] = set.trace_sector;
  return k;
}

// After the copy: the trace sector and the boot manager's location name the new place.
void StoreCarriedSectors(operation_context& c, const partition_info_record* result, const carried_pointers& k) {
  engine_settings& set = EngineSettings();
  if (result->info.tracked[1]) {
    set.trace_disk = c.target_disk;
    set.trace_sector = result->info.tracked[1];
  }
  const uint32_t moved_to = result->info.tracked[0];
  if (!moved_to) return;
  if (k.first) StoreBootManagerRecord(k.first, moved_to, c.target_disk->bios_number);
  if (k.second) StoreBootManagerRecord(c.target_disk, moved_to, k.second->GetBootManagerRecord()[kBootRecordDrive]);
}

}  // namespace

void ApplyContextToModel() {
  operation_context& c = OperationContext();
  holder_info* op = c.op;
  const bool disk_mode = St().disk_mode != 0;
  old_entry saved;
  saved.info = *op;
  op->info = c.info;
  op->params = c.params;
  op->bigend = c.bigend;
  op->type = c.type;
  op->letter = c.letter;
  op->letter_set = c.letter_set;
  op->mark = c.mark;

  holder_identity identity;
  identity.letter = c.letter_taken;
  holder* old = c.holder_;
  const bool was_current = St().cur_holder == old;
  bool removed = false;
  if (old && old->IsPartition() && HolderInfoOf(old)) {
    saved.disk = old->disk;
    saved.start = old->start;
    saved.length = old->length;
    saved.primary = old->IsPrimary();
    saved.offset = saved.primary || !old->parent ? old->start : old->start - old->parent->start;
    saved.type = old->GetType();
    saved.index = old->index;
    saved.active = old->IsActive();
    if (*old->GetInfoRecord() == op) *old->GetInfoRecord() = nullptr;
    c.op_attached = 0;
    if (c.edited_holder == old) c.edited_holder = nullptr;
    if (St().cur_holder == old) St().cur_holder = nullptr;
    try {
      // At commit the data already lies at the new place, which may cover the old entry's
      // table sectors (a logical moved back over its own extended boot record): the removal
      // changes only the model, and the tables reach the disk once, as the new entry makes
      // them. A boot-manager record pointing into the old place is cleared on the disk first.
      // A partition that leaves its disk has its entry cleared there at once, as nothing of
      // the new place lies on that disk.
      const bool same_disk = old->disk == c.target_disk;
      if (disk_mode && same_disk) ClearBootManagerRecordFor(old, false);
      old->RemoveEntry(disk_mode && !same_disk, disk_mode, &identity, false);
    } catch (const resizer::Error& e) {
      // The entry could not be cleared on the disk: the partition stays as it is.
      *op = saved.info;
      for (holder* h = saved.disk->holders_first; h; h = h->next)
        if (h->IsPartition() && h->start == saved.start && h->length == saved.length && !HolderInfoOf(h)) {
          *h->GetInfoRecord() = op;
          c.op_attached = 1;
          if (was_current) St().cur_holder = h;
          c.holder_ = h;
        }
      ReportApplyFailure(e.message());
      SyncContextView();
      return;
    }
    removed = true;
    // The holder is gone: nothing may reach it, not even a failure report of the next write.
    c.holder_ = nullptr;
    RederiveTypes(saved.disk, disk_mode);
  }

  stddisk* d = c.target_disk;
  const bool room = d && (c.primary ? d->CanCreatePrimary() : d->CanCreateLogical());
  const uint8_t type =
      c.type ? c.type : PartitionTypeOfRecord(c.info.fs, c.info.fs, c.info.options, c.lba, c.size, c.found_type);
  partition_holder* made = nullptr;
  try {
    if (room)
      made = CreatePartition(c.begin, c.primary ? c.begin : c.gap, c.size, c.primary, d, type, &identity, disk_mode,
                             c.index);
  } catch (const resizer::Error& e) {
    St().last_error = e.message();
  }
  if (!made) {
    // The partition that was removed is put back where it was, so the model never loses it.
    St().error = kEngineNoPlace;
    if (removed && d) {
      // A new entry whose table write failed stays in the model, marked for a later write; it
      // must not reach the disk beside the partition put back over the same sectors.
      for (holder* h = d->holders_first; h; h = h->next) {
        if (!h->IsPartition() || h->start != c.begin || h->length != c.size || HolderInfoOf(h)) continue;
        try {
          h->RemoveEntry(false, false, nullptr, false);
        } catch (const resizer::Error&) {
          // Only the model changes, and the holder is unlinked before the analysis that can throw.
        }
        break;
      }
    }
    if (removed) {
      *op = saved.info;
      try {
        made = CreatePartition(saved.start, saved.offset, saved.length, saved.primary, saved.disk, saved.type,
                               &identity, disk_mode, saved.index);
      } catch (const resizer::Error& e) {
        // The step still answers kEngineNoPlace with the first failure's message; that the
        // partition could not be put back is told beside it, as the model has lost it.
        ReportToApplication(e.message());
      }
      if (made) {
        *made->GetInfoRecord() = op;
        c.op_attached = 1;
        c.holder_ = made;
        if (was_current) St().cur_holder = made;
        if (saved.active) made->SetActive(disk_mode);
      }
    }
    SyncContextView();
    return;
  }
  c.holder_ = made;
  made->SetMark(c.mark);
  if (c.active) made->SetActive(disk_mode);
  if (c.hidden) SetHiddenMode(made, c.hidden, disk_mode);
  op->info.disk = d;
  op->info.begin = made->start;
  op->info.size = made->length;
  *made->GetInfoRecord() = op;
  c.op_attached = 1;
  RederiveTypes(d, disk_mode);
  if (was_current) St().cur_holder = made;
  SyncContextView();
}

void ApplyContext() {
  operation_context& c = OperationContext();
  engine_state& st = St();
  if (!c.op) return;
  if (st.tmp) {
    ReleaseContextLetterForFlush();
    // Taking a letter for the context began by freeing the holder's own; that is undone.
    holder* h = c.holder_;
    vol_handler* v = h ? h->GetVolume() : nullptr;
    pv_computer* computer = h ? GetHolderComputer(h) : nullptr;
    if (v && computer && computer->os_letters_slot < 8) computer->free_letters ^= DriveLetterBit(v->GetCachedLetter());
  }
  if (!c.changed) {
    delete c.before;
    c.before = nullptr;
    return;
  }
  if (st.tmp) return;
  // The Linux program has no operating-system volumes: the system never grows one in place.
  c.in_place = 0;
  // A result that could not be placed is never applied; at commit that stops the run.
  if (!c.filled) {
    if (st.disk_mode) {
      st.error = kEngineApplyFailed;
      ReportApplyFailure(st.last_error ? st.last_error : resizer::msg::kInvalidPartitionSize);
    } else if (c.deferred_error) {
      st.error = c.deferred_error;
    }
    delete c.before;
    c.before = nullptr;
    return;
  }
  if (c.undelete) c.op_code = ENGINE_UNDELETE;
  if (st.plan_mode) {
    holder* h = c.holder_;
    holder_snapshot* after = new holder_snapshot(h);
    after->info.fs = c.params.kind;
    PlanPendingOperation(static_cast<int32_t>(c.op_code), c.before, after, 0, 0);
    c.before = nullptr;
    if (st.plan_mode == 2) {
      holder* pinned = c.source ? c.source : c.holder_;
      RecordConsistencyBlock(pinned && (pinned->GetLockState() & 0x4));
    }
    return;
  }
  if (!st.disk_mode) return;

  CallStepHook(static_cast<int>(c.op_code));
  auto* r = new partition_info_record();
  if (c.op->record) r->info = c.op->record->info;
  r->info.disk = c.target_disk;
  r->info.sector_size = c.target_disk->sector_size;
  r->info.begin = c.begin;
  r->info.size = c.size;
  r->info.cancel = &EngineCancelFlag();
  r->disk_number = static_cast<int32_t>(c.target_disk->number);
  fs_params params = c.params;
  params.base = c.primary ? 0 : c.begin - c.gap;
  params.progress = &ContextProgress;
  if (!(params.kind == FS_FAT16 && params.block == 0)) params.block128 = 1;
  // An undeleted file system already lies where it goes: it is taken over as it is.
  if (c.undelete) params.kind = FS_NONE;
  resizer::Message m = nullptr;
  // A write the target failed and the user let go (Ignore, Ignore all) leaves the result short of
  // data: no table may name it.
  const uint64_t ignored = c.target_disk->IgnoredWrites();
  partition_info_record* old_record = c.op->record;
  // A copy's source keeps its record; a move or resize replaces it.
  const bool replaces_record = c.holder_ || c.undelete;
  carried_pointers carried;
  if (old_record) {
    carried = MarkCarriedSectors(c, old_record);
    params.fresh = !replaces_record ? 1 : 0;
    std::copy(std::begin(old_record->letters), std::end(old_record->letters), std::begin(r->letters));
    std::copy(std::begin(old_record->numbers), std::end(old_record->numbers), std::begin(r->numbers));
    if (c.holder_) r->write_counter = old_record->write_counter;
    uint8_t modified = 0;
    // A restore from an archive reads its whole source before the first write: a damaged
    // archive stops the step with nothing written.
    const stddisk* from = c.source ? c.source->disk : nullptr;
    m = from && IsArchiveDisk(from) ? CheckArchiveSource(from, c.source->start, c.source->length) : nullptr;
    if (!m) m = r->info.CopyFrom(old_record->info, params, &modified);
    if (!m) {
      if (params.kind == FS_NONE) {
        partition_info kept = old_record->info;
        kept.disk = r->info.disk;
        kept.begin = r->info.begin;
        kept.size = r->info.size;
        kept.cancel = r->info.cancel;
        std::copy(std::begin(r->info.tracked), std::end(r->info.tracked), std::begin(kept.tracked));
        r->info = kept;
      }
    } else if (modified) {
      old_record->info.fs_error = m;
    }
  } else {
    m = r->info.Format(params);
  }
  if (!m && c.target_disk->IgnoredWrites() != ignored) m = resizer::msg::kNotWritten;
  // The step's failure names the partition by what the step did to it: the sectors let go may lie
  // where no partition of the model stands (a move's new place once it failed).
  if (m && resizer::MessageCode(m) == resizer::MessageCode(resizer::msg::kNotWritten))
    c.target_disk->step_partition =
        (c.holder_ ? "in the partition at sector " + std::to_string(c.holder_->start) + ", placed at sector "
                   : std::string("in the partition placed at sector ")) +
        std::to_string(c.begin);
  // The data reaches the medium before any table names it.
  if (!m && !FlushWrittenDisks()) m = resizer::msg::kWriteError;
  if (m) {
    delete r;
    ReportApplyFailure(m);
    return;
  }
  r->info.disk = c.target_disk;
  r->info.begin = c.begin;
  r->info.size = c.size;
  c.info = r->info;
  try {
    ApplyContextToModel();
  } catch (const resizer::Error& e) {
    // A table write that failed part way through the change (re-deriving the types after the
    // old entry left): the step fails; what the disk's tables now name decides where the data
    // stays (the runner reads them back).
    ReportApplyFailure(e.message());
  }
  if (st.error) {
    // The data is written but no table entry could take it: the old record still describes
    // the partition the tables show.
    delete r;
    return;
  }
  if (old_record && replaces_record && old_record != r) {
    UnlinkInfoRecord(old_record);
    delete old_record;
  }
  LinkInfoRecord(PartitionInfoList(), r);
  r->in_use = 1;
  StoreCarriedSectors(c, r, carried);
  c.op->record = r;
  c.op->info = r->info;
}

void FlushContext() {
  operation_context& c = OperationContext();
  // A recorded step whose result could not be placed is refused: it leaves the journal, and the
  // model it changed on the way is rebuilt without it, so nothing of it reaches a commit.
  const engine_state& st = St();
  const int32_t refused_step = c.op && c.changed && !c.filled && !st.plan_mode && !st.disk_mode && !JournalReplaying()
                                   ? c.recorded_step
                                   : 0;
  // Why it could not be placed, read before the context goes.
  const uint32_t refusal = refused_step ? (c.placement_error ? c.placement_error : kEngineNoContext) : 0;
  ApplyContext();
  if (c.op && c.changed && c.full_known && c.target_disk) {
    stddisk* d = c.target_disk;
    const uint64_t last = uint64_t{c.full_begin} + c.full_size - 1;
    for (holder* a = d->free_snapshot_first; a; a = a->next) {
      if (a->start > c.full_begin || last >= a->End()) continue;
      holder_list list = FreeSnapshotList(d);
      holder* after = a->prev;
      UnlinkHolder(list, a);
      for (holder* f = d->holders_first; f; f = f->next) {
        if (!f->IsFree() || f->IsTable() || f->IsPartition()) continue;
        if (f->start < a->start || f->End() > a->End()) continue;
        auto* piece = new holder(f->start, f->length);
        piece->disk = d;
        InsertHolderAfter(list, after, piece);
        after = piece;
      }
      delete a;
      break;
    }
  }
  if (c.op && !c.op_attached) delete c.op;
  c.op = nullptr;
  c.op_attached = 0;
  delete c.before;
  c.before = nullptr;
  // Excluded holders are taken back whatever the mode is now: tmp may have been switched off
  // while the context was open.
  if (c.edited_holder) c.edited_holder->SetExcluded(false);
  if (c.target) c.target->SetExcluded(false);
  c.edited_holder = nullptr;
  c.target = nullptr;
  c.holder_ = nullptr;
  c.source = nullptr;
  c.recorded_step = 0;
  SyncContextView();
  if (refused_step) RefuseStep(refused_step, refusal);
}
