// EngineCommand: every change of the engine, its rewrite into a selection the journal can
// replay, and the journal rule that decides what is recorded.
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"

#include "engine/model/archive_computer.h"
#include "engine/model/computer.h"
#include "engine/common/hooks.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/backup_run.h"
#include "engine/context.h"
#include "engine/state.h"
#include "engine/model/disk.h"
#include "engine/interface/engine_start.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/operations/info_list.h"
#include "engine/model/local_computer.h"
#include "engine/operations/checkpoint.h"
#include "engine/operations/op_context.h"
#include "engine/operations/operations.h"
#include "engine/interface/value_stack.h"
#include "engine/model/volume.h"

namespace {

// What a dispatched command leaves for the journal rule.
struct outcome {
  uint32_t result = 0;
  uint32_t record_code;
  uint32_t record_value;
  bool never_record = false;  // pushes and pops of modes, pops to the marker
  bool refused = false;       // an operation the engine refused: its step must not stay queued
};


// Commands that change what every replay starts from: the partition information records (checks,
// migration), the computers, the disks' speeds (the work estimates), the volume locks.
bool ChangesReplayBase(uint32_t code) {
  switch (code) {
    case ENGINE_ARCHIVE_SPEED:
    case ENGINE_CHECK:
    case ENGINE_DISK_CHECK:
    case ENGINE_DISK_MIGRATED:
    case ENGINE_OPEN_LOCAL:
    case ENGINE_OPEN_ARCHIVE:
    case ENGINE_CLOSE_COMPUTER:
    case ENGINE_LOCK:
    case ENGINE_DISK_LOCK:
      return true;
    default:
      return false;
  }
}

// Answers with which the engine turns a request down before doing any of its work: the place,
// holder, disk or type asked for cannot take it. Failures of the work itself (a label, a check)
// are not refusals.
bool IsRefusal(uint32_t error) {
  switch (error) {
    case kEngineNoRoom:
    case kEngineNoDisk:
    case kEngineNoHolder:
    case kEngineNoPlace:
    case kEngineTypeRefused:
    case kEngineReadOnlyDisk:
      return true;
    default:
      return false;
  }
}

void SelectHolder(holder* h) {
  engine_state& st = EngineState();
  st.cur_holder = h;
  if (h && h->disk) {
    st.disk = h->disk;
    st.computer = h->disk->computer;
  }
}

void SelectDisk(stddisk* d) {
  engine_state& st = EngineState();
  st.disk = d;
  if (d) st.computer = d->computer;
}

// The id a selection is recorded under: 1 names the open context's own holder on replay.
uint32_t RecordedId(const holder* h) {
  const engine_state& st = EngineState();
  if (!h) return 0;
  if (st.context.open && st.context.own_holder == h) return 1;
  return h->GetId();
}

bool IsArchive(pv_computer* c) { return IsArchiveComputer(c); }

void Resort() { BuildSortedHolders(); }

void CloseComputer() {
  engine_state& st = EngineState();
  engine_settings& set = EngineSettings();
  pv_computer* c = st.computer;
  if (!c) return SetError(kEngineNoComputer);
  sort_settings& sort = SortSettings();
  if (sort.computer == c->id) sort.computer = 0;
  if (st.disk && st.disk->computer == c) {
    if (sort.disk == st.disk->number) sort.disk = 0;
    st.disk = nullptr;
  }
  if (st.cur_holder && st.cur_holder->disk && st.cur_holder->disk->computer == c) st.cur_holder = nullptr;
  if (set.trace_disk && set.trace_disk->computer == c) set.trace_disk = nullptr;
  for (stddisk* d = c->disks_first; d; d = d->next)
    if (sort.disk == d->number) sort.disk = 0;
  delete c;
  st.computer = GetLocalComputer();
  Resort();
}

holder* HolderContaining(stddisk* d, uint32_t sector) {
  for (holder* h = d->holders_first; h; h = h->next)
    if (sector >= h->start && sector < h->End()) return h;
  return nullptr;
}

void NextDiskOf(uint32_t value) {
  engine_state& st = EngineState();
  pv_computer* scope = value ? FindComputerById(SortSettings().computer) : st.computer;
  stddisk* d = nullptr;
  if (scope) {
    d = (st.disk && st.disk->computer == scope) ? st.disk->next : scope->disks_first;
  } else {
    d = NextDisk(st.disk);
  }
  SelectDisk(d);
}

void SetSort(uint32_t code, uint32_t value) {
  sort_settings& sort = SortSettings();
  bool resort = true;
  switch (code) {
    case ENGINE_SORT_ADVANCED: sort.advanced = value != 0; break;
    case ENGINE_SORT_COMPUTER: sort.computer = FindComputerById(value) ? value : 0; break;
    case ENGINE_SORT_DESCENDING: sort.descending = value != 0; break;
    case ENGINE_SORT_DISK: sort.disk = FindDiskByNumber(value) ? value : 0; break;
    case ENGINE_SORT_LETTERS:
      sort.letter_scheme = static_cast<int>(value);
      resort = !sort.by_number && sort.method == 1;
      break;
    case ENGINE_SORT_METHOD: sort.method = static_cast<int>(value); break;
    case ENGINE_SORT_NUMBER: sort.by_number = value != 0; break;
    case ENGINE_SORT_NUMBERS:
      sort.number_scheme = static_cast<int>(value);
      resort = sort.by_number && sort.method == 1;
      break;
    case ENGINE_SORT_SKIPFREE: sort.skip_free = value != 0; break;
    default: break;
  }
  if (resort) Resort();
}

// Code 88: the reader checks its archive and is deleted; a cancel is no failure.
void CheckArchive(uint32_t handle) {
  std::unique_ptr<outside_object> object = TakeObject(handle);
  auto* reader = dynamic_cast<archive_reader*>(object.get());
  if (!reader) return SetError(kEngineNoComputer);
  resizer::Message m = reader->Check(~0u, &EngineCancelFlag(), &CallProgressHook);
  object.reset();
  if (!m || resizer::MessageCode(m) == resizer::kCodeCanceled) return;
  EngineState().last_error = m;
  CallMessageHook(0, 0, ENGINE_CHECK_ARCHIVE, resizer::MessageCode(m), resizer::MessageText(m), 0);
  SetError(kEngineCheckFailed);
}

void BackupDiscard() {
  operation_runner& run = Runner();
  run.close_value = 0;
  run.backup_target = 0;
  ReleaseHandle(run.backup_params);
  run.backup_params = 0;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    d->SetBackupDisk(0);
    for (holder* h = d->holders_first; h; h = h->next) h->SetBackupPart(0);
  }
}

void SetBackupParams(uint32_t value) {
  operation_runner& run = Runner();
  ReleaseHandle(run.backup_params);
  run.backup_params = 0;
  if (!value) return;
  run.backup_params = TakeText(value);
}

void FlushResizes() {
  engine_settings& set = EngineSettings();
  set.store_resizes = 0;
  for (uint32_t i = 0; i < 23; ++i) {
    if (!set.stored_flags[i]) continue;
    EngineCommand(ENGINE_INDEX + i, set.stored_values[i]);
    set.stored_flags[i] = 0;
  }
}

// The wide text of a path handed over for one command, or null when the handle holds no
// NUL-terminated wide text. The bytes stay the handle's: the caller releases it afterwards.
const char16_t* PathText(uint32_t handle) {
  size_t length = 0;
  const void* bytes = EngineTextBytes(handle, &length);
  if (!bytes || length < sizeof(char16_t) || length % sizeof(char16_t)) return nullptr;
  const auto* text = static_cast<const char16_t*>(bytes);
  const size_t units = length / sizeof(char16_t);
  for (size_t i = 0; i < units; ++i)
    if (text[i] == 0) return text;
  return nullptr;
}

// The partition whose OS volume holds the path, on the given computer; null when none.
holder* HolderOfPath(pv_computer* computer, uint32_t handle) {
  const char16_t* path = PathText(handle);
  return path ? FindHolderByVolume(computer, path) : nullptr;
}

outcome Dispatch(uint32_t code, uint32_t value) {
  engine_state& st = EngineState();
  engine_settings& set = EngineSettings();
  operation_runner& run = Runner();
  outcome out;
  out.record_code = code;
  out.record_value = value;

  // Disk commands need a current disk before anything else.
  switch (code) {
    case ENGINE_NEXT_DISK:
    case ENGINE_DISK_CHECK:
    case ENGINE_CLEAR_DISK:
    case ENGINE_COPY_DISK:
    case ENGINE_COPY_MBR:
    case ENGINE_DISK_DATA:
    case ENGINE_FIND_INTERIOR:
    case ENGINE_LBA_FLAG:
    case ENGINE_BACKUP_DISK:
    case ENGINE_DISK_LOCK:
    case ENGINE_DISK_MIGRATED:
      if (!st.disk) {
        SetError(kEngineNoDisk);
        return out;
      }
      break;
    default:
      break;
  }
  // Entry changes of the context's own partition become part of its result.
  if (FoldIntoContext(code, value)) return out;
  if (RunPartitionOperation(code, value, &out.result)) {
    out.refused = IsRefusal(st.error);
    return out;
  }
  if (code == ENGINE_CONTEXT || code == ENGINE_COPY || code == ENGINE_COPY_CREATE || code == ENGINE_CREATE) {
    out.record_code = OpenContext(code);
    out.refused = !ContextOpen();
    if (out.record_code == ENGINE_FORMAT) out.record_value = static_cast<uint32_t>(OperationContext().params.kind);
    return out;
  }
  if (code >= ENGINE_CLONE && code <= ENGINE_UNDELETE) {
    SetContextParameter(code, value);
    return out;
  }

  switch (code) {
    case ENGINE_CLEAR_FLAGS: ClearHolderFlags(); break;
    case ENGINE_COMPUTER_ARCHIVE: st.computer = NextComputer(st.computer, &IsArchive); break;
    case ENGINE_COMPUTER_LOCAL: st.computer = GetLocalComputer(); break;
    case ENGINE_FLUSH: FlushOpenContext(); break;
    case ENGINE_NEXT_DISK: st.cur_holder = st.cur_holder ? st.cur_holder->next : st.disk->holders_first; break;
    case ENGINE_NEXT_FULL: {
      holder* h = NextHolder(st.cur_holder, nullptr);
      if (h) {
        SelectHolder(h);
      } else {
        st.cur_holder = nullptr;
      }
      break;
    }
    case ENGINE_OPEN_LOCAL: {
      pv_computer* c = GetLocalComputer();
      if (!c) c = OpenLocalComputer(st.start_flags & 0xFF);
      st.computer = c;
      if (!c) SetError(kEngineNoComputer);
      out.record_code = ENGINE_COMPUTER;
      out.record_value = c ? c->id : 0;
      break;
    }
    case ENGINE_BACKUP_DISCARD: BackupDiscard(); break;
    case ENGINE_CLOSE_COMPUTER: CloseComputer(); break;
    case ENGINE_FLAG:
      if (!st.cur_holder || !st.cur_holder->disk) {
        SetError(kEngineNoHolder);
        break;
      }
      st.cur_holder->mark = 1;
      st.cur_holder->disk->flag = 1;
      break;
    case ENGINE_FLUSH_RESIZES: FlushResizes(); break;
    case ENGINE_NEXT_SORT: {
      holder* h = st.cur_holder ? st.cur_holder->sort_next : SortedHolders();
      if (h) {
        SelectHolder(h);
      } else {
        st.cur_holder = nullptr;
      }
      break;
    }
    case ENGINE_PUSH_SORT: PushSortSettings(); break;
    case ENGINE_COMPUTER: st.computer = FindComputerById(value); break;
    case ENGINE_CURRENT: {
      holder* h = FindHolderByNumber(st.disk, value, 0);
      st.cur_holder = h;
      if (h) {
        out.record_code = ENGINE_ID;
        out.record_value = RecordedId(h);
      }
      break;
    }
    case ENGINE_CUR_DISK: SelectDisk(FindDiskByNumber(value)); break;
    case ENGINE_DISK_NUM: {
      if (!st.computer) {
        SetError(kEngineNoComputer);
        break;
      }
      stddisk* d = value ? st.computer->disks_first : nullptr;
      for (uint32_t i = 1; d && i < value; ++i) d = d->next;
      st.disk = d;
      break;
    }
    case ENGINE_DISK_DATA: st.disk->user_data = value; break;
    case ENGINE_FIND_INTERIOR:
      if (!st.tmp) FlushOpenContext();
      st.cur_holder = HolderContaining(st.disk, value);
      break;
    case ENGINE_HOLDER: {
      holder* h = ResolveHolder(value);
      if (h) {
        SelectHolder(h);
      } else {
        st.cur_holder = nullptr;
      }
      break;
    }
    case ENGINE_ID: {
      holder* h = nullptr;
      if (value == 1) {
        h = st.context.open ? st.context.own_holder : nullptr;
      } else {
        h = FindHolderById(value);
      }
      if (h) {
        SelectHolder(h);
      } else {
        st.cur_holder = nullptr;
      }
      break;
    }
    case ENGINE_OP_MARK: break;
    case ENGINE_OPEN_ARCHIVE: {
      std::unique_ptr<outside_object> object = TakeObject(value);
      std::unique_ptr<archive_reader> reader(dynamic_cast<archive_reader*>(object.get()));
      if (reader) object.release();
      pv_computer* c = OpenArchiveComputer(std::move(reader));
      if (c) {
        BuildPartitionInfos(false);
        Resort();
      } else {
        SetError(kEngineNoComputer);
      }
      st.computer = c;
      out.record_code = ENGINE_COMPUTER;
      out.record_value = c ? c->id : 0;
      break;
    }
    case ENGINE_PATH: {
      holder* h = st.computer ? HolderOfPath(st.computer, value) : nullptr;
      ReleaseHandle(IsGivenText(value) ? value : 0);
      if (!st.computer) SetError(kEngineNoComputer);
      if (h) {
        SelectHolder(h);
      } else {
        st.cur_holder = nullptr;
      }
      out.record_code = ENGINE_ID;
      out.record_value = RecordedId(h);
      break;
    }
    case ENGINE_POP: {
      uint32_t restored = value;
      PopValue(value, &restored);
      out.never_record = value == ENGINE_STACK_MARK || IsModeCode(restored);
      break;
    }
    case ENGINE_PUSH:
      PushValue(value);
      out.never_record = IsModeCode(value);
      break;
    case ENGINE_SUP_INDEX: {
      holder* table = st.cur_holder;
      if (value > 3 || !table || !table->IsTable()) {
        SetError(kEngineNoHolder);
        break;
      }
      st.cur_holder = table->GetEntries()[value].target;
      break;
    }
    case ENGINE_USER_DATA: {
      holder_info* info = st.cur_holder && st.cur_holder->IsPartition() ? HolderInfoOf(st.cur_holder) : nullptr;
      if (!info) {
        SetError(kEngineNoHolder);
        break;
      }
      info->user_data = value;
      break;
    }
    case ENGINE_ARCHIVE_SPEED:
      if (!IsArchiveComputer(st.computer)) {
        SetError(kEngineNoComputer);
        break;
      }
      if (value)
        for (stddisk* d = st.computer->disks_first; d; d = d->next) d->speed = value;
      break;
    case ENGINE_BACKUP_CLOSE: run.close_value = value; break;
    case ENGINE_BACKUP_COMMIT: RunBackup(value); break;
    case ENGINE_BACKUP_DISK: st.disk->SetBackupDisk(value); break;
    case ENGINE_BACKUP_PARAMS: SetBackupParams(value); break;
    case ENGINE_BACKUP_PART:
      if (!st.cur_holder) {
        SetError(kEngineNoHolder);
        break;
      }
      st.cur_holder->SetBackupPart(value);
      break;
    case ENGINE_BACKUP_SPEED: run.backup_speed = value; break;
    case ENGINE_BACKUP_TARGET: {
      holder* h = GetLocalComputer() && value ? HolderOfPath(GetLocalComputer(), value) : nullptr;
      ReleaseHandle(IsGivenText(value) ? value : 0);
      if (!GetLocalComputer()) SetError(kEngineNoComputer);
      run.backup_target = h ? h->GetId() : 0;
      break;
    }
    case ENGINE_CHECK_ARCHIVE: CheckArchive(value); break;
    case ENGINE_CONSISTENCY: st.consistency = value != 0; break;
    case ENGINE_DISCARD_REDO:
      if (value || JournalCursor()) {
        DiscardRedo();
        RebuildLayout(1);
      }
      break;
    case ENGINE_DISK_LOCK:
      if (value) {
        out.result = LockDiskVolumes(st.disk, kLockWork, &EngineCancelFlag(), false)
                         ? 1
                         : 0;
      } else {
        UnlockDiskVolumes(st.disk, kLockWork, nullptr);
        out.result = 1;
      }
      break;
    case ENGINE_DISK_MIGRATED:
      st.disk->SetMigrated(value != 0);
      BuildPartitionInfos(false);
      break;
    case ENGINE_LOCK: {
      holder* h = st.cur_holder;
      if (!h) {
        SetError(kEngineNoHolder);
        break;
      }
      if (!value) {
        h->UnlockVolume(kUnlockWorkOrExclusive);
        out.result = 1;
        break;
      }
      // A volume written since its record was checked loses the check before it is locked.
      holder_info* info = HolderInfoOf(h);
      if (info && info->record) NeedsCheck(info->record, h);
      out.result = h->LockVolume(value == 1 ? kLockWork : kLockExclusive) ? 1 : 0;
      break;
    }
    case ENGINE_DISK_NEXT: NextDiskOf(value); break;
    case ENGINE_UNUSABLE: st.unusable = value; break;
    case ENGINE_ERROR: st.error = value; break;
    case ENGINE_NO_RELOCK: set.no_relock = value != 0; break;
    case ENGINE_NO_SYNC: set.no_sync = value != 0; break;
    case ENGINE_OP_PART: st.op_part = value != 0; break;
    case ENGINE_ORIGINAL: st.original = value != 0; break;
    case ENGINE_SORT_ADVANCED:
    case ENGINE_SORT_COMPUTER:
    case ENGINE_SORT_DESCENDING:
    case ENGINE_SORT_DISK:
    case ENGINE_SORT_LETTERS:
    case ENGINE_SORT_METHOD:
    case ENGINE_SORT_NUMBER:
    case ENGINE_SORT_NUMBERS:
    case ENGINE_SORT_SKIPFREE:
      SetSort(code, value);
      break;
    case ENGINE_STORE_RESIZES:
      for (uint8_t& f : set.stored_flags) f = 0;
      set.store_resizes = value != 0;
      break;
    case ENGINE_TMP: st.tmp = value != 0; break;
    case ENGINE_TRACE_DISK: set.trace_disk = ResolveDisk(value); break;
    case ENGINE_TRACE_SECTOR: set.trace_sector = value; break;
    default: SetError(kEngineUnknownCode); break;
  }
  return out;
}

bool JournalRuleRecords(uint32_t code, const outcome& out) {
  const engine_state& st = EngineState();
  if (IsBookkeepingCode(code) || out.never_record) return false;
  if (st.plan_mode != 0 || st.disk_mode || st.tmp) return false;
  if (st.op_mode || Runner().backup_op_mode) return false;
  return true;
}

uint32_t Record(uint32_t code, uint32_t value) {
  DiscardRedo();
  if (!JournalFirst() && !EngineSettings().no_relock) UnlockAllVolumes(kLockDelete, nullptr);
  return static_cast<uint32_t>(RecordCommand(static_cast<int32_t>(code), value));
}

// The body of a command under the engine lock: what EngineCommand runs, and what the journal
// carries a record out with in a replay or the commit (which hold the lock already).
uint32_t ApplyCommand(uint32_t code, uint32_t value) {
  engine_state& st = EngineState();
  engine_settings& set = EngineSettings();
  st.error = 0;
  // During a commit the flag belongs to the whole commit: a cancel sent between two of its
  // records must still stop it.
  if (!st.disk_mode) EngineCancelFlag().store(0);

  if (st.consistency && code != ENGINE_CONSISTENCY) {
    if (EngineQuery(code) != value) st.error = kEngineInconsistent;
    return 0;
  }
  if (set.store_resizes && code >= ENGINE_INDEX && code <= kEngineStoredResizeLast) {
    set.stored_values[code - ENGINE_INDEX] = value;
    set.stored_flags[code - ENGINE_INDEX] = 1;
  }
  outcome out = Dispatch(code, value);
  const bool live = !st.plan_mode && !st.disk_mode && !JournalReplaying();
  // What a plan replay starts from changed under the journal's checkpoints.
  if (live && ChangesReplayBase(code)) ResetCheckpoints();
  if (JournalRuleRecords(code, out)) {
    // A new step begins: a refused one before it leaves the journal first.
    if (out.record_code == ENGINE_OP_MARK) DropRefusedStep();
    const uint32_t id = Record(out.record_code, out.record_value);
    if (out.refused) RefuseStep(OpenStepMarkId());
    return id;
  }
  if (code == ENGINE_FLUSH && live) DropRefusedStep();
  // Recording stopped: the step being queued has ended.
  if (st.tmp && live) CloseOpenStep();
  // A label text handed over for an unrecorded command is the command's to free.
  if (code == ENGINE_LABEL && IsGivenText(value)) ReleaseHandle(value);
  return out.result;
}

[[maybe_unused]] const bool record_applier_set = (SetRecordApplier(&ApplyCommand), true);

}  // namespace

uint32_t EngineCommand(uint32_t code, uint32_t value) {
  if (code == ENGINE_CANCEL_FLAG) {
    // Set from the GUI thread while a worker holds the engine: nothing but the flag changes.
    EngineCancelFlag().store(value ? 1 : 0);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  return ApplyCommand(code, value);
}
