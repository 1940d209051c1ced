// EngineCommand: every change of the engine, its rewrite into a selection the journal can
// replay, and the journal rule that decides what is recorded.
#include "engine/interface/interface.h"
#include "engine/interface/apply_command.h"
#include "engine/operations/journal.h"

#include "engine/model/archive_computer.h"
#include "engine/model/computer.h"
#include "engine/common/hooks.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/backup_run.h"
#include "engine/common/context.h"
#include "engine/common/state.h"
#include "engine/model/disk.h"
#include "engine/interface/engine_start.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/operations/info_list.h"
#include "engine/model/local_computer.h"
#include "engine/tables/layout.h"
#include "engine/operations/checkpoint.h"
#include "engine/operations/op_context.h"
#include "engine/operations/operations.h"
#include "engine/interface/value_stack.h"
#include "engine/model/volume.h"
#include "platform/glacis.h"

#include <algorithm>
#include <vector>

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
    case kEngineNothingChanges:
    case kEngineInUse:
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
    ApplyCommand(ENGINE_INDEX + i, set.stored_values[i]);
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

// The commands, one handler each; a handler reports a failure through SetError.

using command_handler = void (*)(uint32_t code, uint32_t value, outcome& out);

void SelectHolderOrNone(holder* h) {
  if (h) {
    SelectHolder(h);
  } else {
    EngineState().cur_holder = nullptr;
  }
}

// Entry changes of the context's own partition become part of its result.
void ChangeEntry(uint32_t code, uint32_t value, outcome& out) {
  if (FoldIntoContext(code, value)) return;
  RunPartitionOperation(code, value, &out.result);
  out.refused = IsRefusal(EngineState().error);
}

void PartitionOperation(uint32_t code, uint32_t value, outcome& out) {
  RunPartitionOperation(code, value, &out.result);
  out.refused = IsRefusal(EngineState().error);
}

// The label of a format or a create being queued goes with the volume the step makes.
void LabelCommand(uint32_t code, uint32_t value, outcome& out) {
  size_t length = 0;
  const void* bytes = EngineTextBytes(value, &length);
  if (LabelIntoContext(bytes, length)) return;
  PartitionOperation(code, value, out);
}

void OpenContextCommand(uint32_t code, uint32_t, outcome& out) {
  out.record_code = OpenContext(code);
  out.refused = !ContextOpen();
  if (out.record_code == ENGINE_FORMAT) out.record_value = static_cast<uint32_t>(OperationContext().params.kind);
}

void ContextParameter(uint32_t code, uint32_t value, outcome& out) {
  SetContextParameter(code, value);
  // A change on a disk the running system holds: the step leaves the journal.
  out.refused = EngineState().error == kEngineInUse;
}

void ClearFlagsCommand(uint32_t, uint32_t, outcome&) { ClearHolderFlags(); }

void ComputerArchive(uint32_t, uint32_t, outcome&) {
  engine_state& st = EngineState();
  st.computer = NextComputer(st.computer, &IsArchive);
}

void ComputerLocal(uint32_t, uint32_t, outcome&) { EngineState().computer = GetLocalComputer(); }

void FlushCommand(uint32_t, uint32_t, outcome&) { FlushContext(); }

void NextOnDisk(uint32_t, uint32_t, outcome&) {
  engine_state& st = EngineState();
  st.cur_holder = st.cur_holder ? st.cur_holder->next : st.disk->holders_first;
}

void NextFull(uint32_t, uint32_t, outcome&) { SelectHolderOrNone(NextHolder(EngineState().cur_holder, nullptr)); }

void OpenLocal(uint32_t, uint32_t, outcome& out) {
  engine_state& st = EngineState();
  pv_computer* c = GetLocalComputer();
  if (!c) c = OpenLocalComputer(st.start_flags & 0xFF);
  st.computer = c;
  if (!c) SetError(kEngineNoComputer);
  out.record_code = ENGINE_COMPUTER;
  out.record_value = c ? c->id : 0;
}

void BackupDiscardCommand(uint32_t, uint32_t, outcome&) { BackupDiscard(); }

void CloseComputerCommand(uint32_t, uint32_t, outcome&) { CloseComputer(); }

void FlagHolder(uint32_t, uint32_t, outcome&) {
  engine_state& st = EngineState();
  if (!st.cur_holder || !st.cur_holder->disk) return SetError(kEngineNoHolder);
  st.cur_holder->mark = 1;
  st.cur_holder->disk->flag = 1;
}

void FlushResizesCommand(uint32_t, uint32_t, outcome&) { FlushResizes(); }

void NextSorted(uint32_t, uint32_t, outcome&) {
  engine_state& st = EngineState();
  SelectHolderOrNone(st.cur_holder ? st.cur_holder->sort_next : SortedHolders());
}

void PushSort(uint32_t, uint32_t, outcome&) { PushSortSettings(); }

void ComputerById(uint32_t, uint32_t value, outcome&) { EngineState().computer = FindComputerById(value); }

void CurrentByNumber(uint32_t, uint32_t value, outcome& out) {
  engine_state& st = EngineState();
  holder* h = FindHolderByNumber(st.disk, value, 0);
  st.cur_holder = h;
  if (h) {
    out.record_code = ENGINE_ID;
    out.record_value = RecordedId(h);
  }
}

void CurrentDisk(uint32_t, uint32_t value, outcome&) { SelectDisk(FindDiskByNumber(value)); }

void DiskOfComputer(uint32_t, uint32_t value, outcome&) {
  engine_state& st = EngineState();
  if (!st.computer) return SetError(kEngineNoComputer);
  stddisk* d = value ? st.computer->disks_first : nullptr;
  for (uint32_t i = 1; d && i < value; ++i) d = d->next;
  st.disk = d;
}

void DiskData(uint32_t, uint32_t value, outcome&) { EngineState().disk->user_data = value; }

void FindInterior(uint32_t, uint32_t value, outcome&) {
  engine_state& st = EngineState();
  if (!st.tmp) FlushContext();
  st.cur_holder = HolderContaining(st.disk, value);
}

void HolderByHandle(uint32_t, uint32_t value, outcome&) { SelectHolderOrNone(ResolveHolder(value)); }

void HolderById(uint32_t, uint32_t value, outcome&) {
  const engine_state& st = EngineState();
  holder* h = nullptr;
  if (value == 1) {
    h = st.context.open ? st.context.own_holder : nullptr;
  } else {
    h = FindHolderById(value);
  }
  SelectHolderOrNone(h);
}

void OperationMark(uint32_t, uint32_t, outcome&) {}

void OpenArchive(uint32_t, uint32_t value, outcome& out) {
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
  EngineState().computer = c;
  out.record_code = ENGINE_COMPUTER;
  out.record_value = c ? c->id : 0;
}

void HolderByPath(uint32_t, uint32_t value, outcome& out) {
  const engine_state& st = EngineState();
  holder* h = st.computer ? HolderOfPath(st.computer, value) : nullptr;
  ReleaseHandle(IsGivenText(value) ? value : 0);
  if (!st.computer) SetError(kEngineNoComputer);
  SelectHolderOrNone(h);
  out.record_code = ENGINE_ID;
  out.record_value = RecordedId(h);
}

void Pop(uint32_t, uint32_t value, outcome& out) {
  uint32_t restored = value;
  PopValue(value, &restored);
  out.never_record = value == ENGINE_STACK_MARK || IsModeCode(restored);
}

void Push(uint32_t, uint32_t value, outcome& out) {
  PushValue(value);
  out.never_record = IsModeCode(value);
}

void TableEntry(uint32_t, uint32_t value, outcome&) {
  engine_state& st = EngineState();
  holder* table = st.cur_holder;
  if (value > 3 || !table || !table->IsTable()) return SetError(kEngineNoHolder);
  st.cur_holder = table->GetEntries()[value].target;
}

void HolderUserData(uint32_t, uint32_t value, outcome&) {
  const engine_state& st = EngineState();
  holder_info* info = st.cur_holder && st.cur_holder->IsPartition() ? HolderInfoOf(st.cur_holder) : nullptr;
  if (!info) return SetError(kEngineNoHolder);
  info->user_data = value;
}

void ArchiveSpeed(uint32_t, uint32_t value, outcome&) {
  const engine_state& st = EngineState();
  if (!IsArchiveComputer(st.computer)) return SetError(kEngineNoComputer);
  if (value)
    for (stddisk* d = st.computer->disks_first; d; d = d->next) d->speed = value;
}

void BackupClose(uint32_t, uint32_t value, outcome&) { Runner().close_value = value; }

void BackupCommit(uint32_t, uint32_t value, outcome&) { RunBackup(value); }

void BackupDisk(uint32_t, uint32_t value, outcome&) { EngineState().disk->SetBackupDisk(value); }

void BackupParams(uint32_t, uint32_t value, outcome&) { SetBackupParams(value); }

void BackupPart(uint32_t, uint32_t value, outcome&) {
  const engine_state& st = EngineState();
  if (!st.cur_holder) return SetError(kEngineNoHolder);
  st.cur_holder->SetBackupPart(value);
}

void BackupSpeed(uint32_t, uint32_t value, outcome&) { Runner().backup_speed = value; }

void BackupTarget(uint32_t, uint32_t value, outcome&) {
  holder* h = GetLocalComputer() && value ? HolderOfPath(GetLocalComputer(), value) : nullptr;
  ReleaseHandle(IsGivenText(value) ? value : 0);
  if (!GetLocalComputer()) SetError(kEngineNoComputer);
  Runner().backup_target = h ? h->GetId() : 0;
}

void CheckArchiveCommand(uint32_t, uint32_t value, outcome&) { CheckArchive(value); }

void Consistency(uint32_t, uint32_t value, outcome&) { EngineState().consistency = value != 0; }

void DiscardRedoCommand(uint32_t, uint32_t value, outcome&) {
  if (value || JournalCursor()) {
    DiscardRedo();
    RebuildLayout(1);
  }
}

void DiskLock(uint32_t, uint32_t value, outcome& out) {
  const engine_state& st = EngineState();
  if (value) {
    out.result = LockDiskVolumes(st.disk, kLockWork, &EngineCancelFlag(), false)
                     ? 1
                     : 0;
  } else {
    UnlockDiskVolumes(st.disk, kLockWork, nullptr);
    out.result = 1;
  }
}

void DiskMigrated(uint32_t, uint32_t value, outcome&) {
  EngineState().disk->SetMigrated(value != 0);
  BuildPartitionInfos(false);
}

// The disk library keeps the machine's disk scan; 1 once it has the answer.
uint32_t AskMachineScan(uint32_t value) { return gsAskMachineScan(value ? 1 : 0) == kGsOk ? 1 : 0; }

// A pop of the stack restores it through here.
void ScanMachineDisks(uint32_t, uint32_t value, outcome& out) { out.result = AskMachineScan(value); }

void LockHolder(uint32_t, uint32_t value, outcome& out) {
  holder* h = EngineState().cur_holder;
  if (!h) return SetError(kEngineNoHolder);
  if (!value) {
    h->UnlockVolume(kUnlockWorkOrExclusive);
    out.result = 1;
    return;
  }
  // A volume written since its record was checked loses the check before it is locked.
  holder_info* info = HolderInfoOf(h);
  if (info && info->record) NeedsCheck(info->record, h);
  out.result = h->LockVolume(value == 1 ? kLockWork : kLockExclusive) ? 1 : 0;
}

void DiskNext(uint32_t, uint32_t value, outcome&) { NextDiskOf(value); }

void Unusable(uint32_t, uint32_t value, outcome&) { EngineState().unusable = value; }

void ErrorCommand(uint32_t, uint32_t value, outcome&) { EngineState().error = value; }

void NoRelock(uint32_t, uint32_t value, outcome&) { EngineSettings().no_relock = value != 0; }

void NoSync(uint32_t, uint32_t value, outcome&) { EngineSettings().no_sync = value != 0; }

void OperationPart(uint32_t, uint32_t value, outcome&) { EngineState().op_part = value != 0; }

void Original(uint32_t, uint32_t value, outcome&) { EngineState().original = value != 0; }

void Sort(uint32_t code, uint32_t value, outcome&) { SetSort(code, value); }

void StoreResizes(uint32_t, uint32_t value, outcome&) {
  engine_settings& set = EngineSettings();
  for (uint8_t& f : set.stored_flags) f = 0;
  set.store_resizes = value != 0;
}

void Tmp(uint32_t, uint32_t value, outcome&) { EngineState().tmp = value != 0; }

void TraceDisk(uint32_t, uint32_t value, outcome&) { EngineSettings().trace_disk = ResolveDisk(value); }

void TraceSector(uint32_t, uint32_t value, outcome&) { EngineSettings().trace_sector = value; }

struct command {
  uint32_t code;
  bool needs_disk;  // refused with kEngineNoDisk, before anything else, when no disk is current
  command_handler run;
};

constexpr command kCommands[] = {
    {ENGINE_ACTIVE, false, ChangeEntry},
    {ENGINE_CLEAR_FLAGS, false, ClearFlagsCommand},
    {ENGINE_COMPUTER_ARCHIVE, false, ComputerArchive},
    {ENGINE_COMPUTER_LOCAL, false, ComputerLocal},
    {ENGINE_CONTEXT, false, OpenContextCommand},
    {ENGINE_COPY, false, OpenContextCommand},
    {ENGINE_COPY_CREATE, false, OpenContextCommand},
    {ENGINE_CREATE, false, OpenContextCommand},
    {ENGINE_DELETE, false, PartitionOperation},
    {ENGINE_FLUSH, false, FlushCommand},
    {ENGINE_NEXT_DISK, true, NextOnDisk},
    {ENGINE_NEXT_FULL, false, NextFull},
    {ENGINE_OPEN_LOCAL, false, OpenLocal},
    {ENGINE_BACKUP_DISCARD, false, BackupDiscardCommand},
    {ENGINE_CHECK, false, PartitionOperation},
    {ENGINE_CLOSE_COMPUTER, false, CloseComputerCommand},
    {ENGINE_DISK_CHECK, true, PartitionOperation},
    {ENGINE_FLAG, false, FlagHolder},
    {ENGINE_FLUSH_RESIZES, false, FlushResizesCommand},
    {ENGINE_NEXT_SORT, false, NextSorted},
    {ENGINE_PUSH_SORT, false, PushSort},
    {ENGINE_CLEAR_DISK, true, PartitionOperation},
    {ENGINE_COMPUTER, false, ComputerById},
    {ENGINE_COPY_DISK, true, PartitionOperation},
    {ENGINE_COPY_MBR, true, PartitionOperation},
    {ENGINE_CURRENT, false, CurrentByNumber},
    {ENGINE_CUR_DISK, false, CurrentDisk},
    {ENGINE_DISK_NUM, false, DiskOfComputer},
    {ENGINE_DISK_DATA, true, DiskData},
    {ENGINE_FIND_INTERIOR, true, FindInterior},
    {ENGINE_HIDDEN, false, ChangeEntry},
    {ENGINE_HOLDER, false, HolderByHandle},
    {ENGINE_ID, false, HolderById},
    {ENGINE_LABEL, false, LabelCommand},
    {ENGINE_LBA_FLAG, true, PartitionOperation},
    {ENGINE_LETTER, false, PartitionOperation},
    {ENGINE_OP_MARK, false, OperationMark},
    {ENGINE_OPEN_ARCHIVE, false, OpenArchive},
    {ENGINE_PATH, false, HolderByPath},
    {ENGINE_POP, false, Pop},
    {ENGINE_PUSH, false, Push},
    {ENGINE_SUP_INDEX, false, TableEntry},
    {ENGINE_TYPE, false, ChangeEntry},
    {ENGINE_USER_DATA, false, HolderUserData},
    {ENGINE_USER_PROPERTY, false, PartitionOperation},
    {ENGINE_WIPE, false, PartitionOperation},
    {ENGINE_INDEX, false, ChangeEntry},
    // The context's parameters, ENGINE_CLONE up to ENGINE_UNDELETE.
    {ENGINE_CLONE, false, ContextParameter},
    {ENGINE_FORMAT, false, ContextParameter},
    {ENGINE_DISK, false, ContextParameter},
    {ENGINE_TARGET, false, ContextParameter},
    {ENGINE_BEGIN, false, ContextParameter},
    {ENGINE_BIGEND, false, ContextParameter},
    {ENGINE_BLOCK, false, ContextParameter},
    {ENGINE_BLOCK128, false, ContextParameter},
    {ENGINE_BOOT, false, ContextParameter},
    {ENGINE_FATS, false, ContextParameter},
    {ENGINE_FS, false, ContextParameter},
    {ENGINE_INODE_BYTES, false, ContextParameter},
    {ENGINE_NOFIT, false, ContextParameter},
    {ENGINE_OPT_EXT2_FILETYPE, false, ContextParameter},
    {ENGINE_OPT_EXT2_LARGE_FILE, false, ContextParameter},
    {ENGINE_OPT_EXT2_SPARSE_SUPER, false, ContextParameter},
    {ENGINE_PRIMARY, false, ContextParameter},
    {ENGINE_ROOT_ENTRIES, false, ContextParameter},
    {ENGINE_SIZE, false, ContextParameter},
    {ENGINE_UNDELETE, false, ContextParameter},
    {ENGINE_ARCHIVE_SPEED, false, ArchiveSpeed},
    {ENGINE_BACKUP_CLOSE, false, BackupClose},
    {ENGINE_BACKUP_COMMIT, false, BackupCommit},
    {ENGINE_BACKUP_DISK, true, BackupDisk},
    {ENGINE_BACKUP_OP_MODE, false, PartitionOperation},
    {ENGINE_BACKUP_PARAMS, false, BackupParams},
    {ENGINE_BACKUP_PART, false, BackupPart},
    {ENGINE_BACKUP_SPEED, false, BackupSpeed},
    {ENGINE_BACKUP_TARGET, false, BackupTarget},
    {ENGINE_CHECK_ARCHIVE, false, CheckArchiveCommand},
    {ENGINE_CONSISTENCY, false, Consistency},
    {ENGINE_DISCARD_REDO, false, DiscardRedoCommand},
    {ENGINE_DISK_LOCK, true, DiskLock},
    {ENGINE_DISK_MIGRATED, true, DiskMigrated},
    {ENGINE_DISK_NEXT, false, DiskNext},
    {ENGINE_ERROR, false, ErrorCommand},
    {ENGINE_LOCK, false, LockHolder},
    {ENGINE_NO_RELOCK, false, NoRelock},
    {ENGINE_NO_SYNC, false, NoSync},
    {ENGINE_OP_MODE, false, PartitionOperation},
    {ENGINE_OP_NEXT, false, PartitionOperation},
    {ENGINE_OP_PART, false, OperationPart},
    {ENGINE_ORIGINAL, false, Original},
    {ENGINE_SCAN_MACHINE_DISKS, false, ScanMachineDisks},
    {ENGINE_SORT_ADVANCED, false, Sort},
    {ENGINE_SORT_COMPUTER, false, Sort},
    {ENGINE_SORT_DESCENDING, false, Sort},
    {ENGINE_SORT_DISK, false, Sort},
    {ENGINE_SORT_LETTERS, false, Sort},
    {ENGINE_SORT_METHOD, false, Sort},
    {ENGINE_SORT_NUMBER, false, Sort},
    {ENGINE_SORT_NUMBERS, false, Sort},
    {ENGINE_SORT_SKIPFREE, false, Sort},
    {ENGINE_STORE_RESIZES, false, StoreResizes},
    {ENGINE_TMP, false, Tmp},
    {ENGINE_TRACE_DISK, false, TraceDisk},
    {ENGINE_TRACE_SECTOR, false, TraceSector},
    {ENGINE_UNUSABLE, false, Unusable},
};

// The row of a code, null for a code no command has; looked up once per command, so indexed.
const command* FindCommand(uint32_t code) {
  static const std::vector<const command*> by_code = [] {
    uint32_t last = 0;
    for (const command& c : kCommands) last = std::max(last, c.code);
    std::vector<const command*> index(last + 1, nullptr);
    for (const command& c : kCommands) index[c.code] = &c;
    return index;
  }();
  return code < by_code.size() ? by_code[code] : nullptr;
}

outcome Dispatch(uint32_t code, uint32_t value) {
  outcome out;
  out.record_code = code;
  out.record_value = value;
  const command* c = FindCommand(code);
  if (!c) {
    SetError(kEngineUnknownCode);
    return out;
  }
  if (c->needs_disk && !EngineState().disk) {
    SetError(kEngineNoDisk);
    return out;
  }
  c->run(code, value, out);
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

}  // namespace

// The body of a command under the engine lock: what EngineCommand runs, and what the journal
// carries a record out with in a replay or the commit (which hold the lock already).
uint32_t ApplyCommand(uint32_t code, uint32_t value) {
  if (code == ENGINE_CANCEL_FLAG) {
    // Set from the GUI thread while a worker holds the engine: nothing but the flag changes.
    EngineCancelFlag().store(value ? 1 : 0);
    return 0;
  }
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
  // A change the model could not finish for want of the parts' hand-over at start is not queued
  // half done: its step is refused as one the engine turned down.
  if (st.error == kEngineNotConnected) out.refused = true;
  const bool live = !st.plan_mode && !st.disk_mode && !JournalReplaying();
  // What a plan replay starts from changed under the journal's checkpoints.
  if (live && ChangesReplayBase(code)) ResetCheckpoints();
  if (JournalRuleRecords(code, out)) {
    // A new step begins: a refused one before it leaves the journal first.
    if (out.record_code == ENGINE_OP_MARK) {
      DropRefusedStep();
      ForgetDroppedStep();
    }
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

uint32_t EngineCommand(uint32_t code, uint32_t value) {
  // The cancel flag is set without the lock: a worker may hold it.
  if (code == ENGINE_CANCEL_FLAG) return ApplyCommand(code, value);
  // So is the machine's disk scan, which the disk library keeps: the window asks for it before the
  // engine starts, and nothing of the engine's own changes.
  if (code == ENGINE_SCAN_MACHINE_DISKS) return AskMachineScan(value);
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  return ApplyCommand(code, value);
}
