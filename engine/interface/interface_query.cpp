// EngineQuery: one value about the engine state, the current computer, disk or holder, the
// open operation context or the engine's lists. A query never changes the model.
#include <algorithm>

#include "engine/model/archive_computer.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/common/state.h"
#include "engine/operations/op_context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/model/local_computer.h"
#include "engine/operations/info_list.h"
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"
#include "engine/operations/operations.h"
#include "engine/operations/pending.h"
#include "engine/interface/value_stack.h"
#include "engine/model/volume.h"
#include "engine/tables/layout.h"
#include "platform/glacis.h"

namespace {

// Lets a query record its error and answer 0 in one expression. A plain 0 can also be a real
// value, so a caller tells the two apart by reading ENGINE_ERROR next.
uint32_t Fail(uint32_t error) {
  SetError(error);
  return 0;
}

uint32_t Flag(bool b) { return b ? 1 : 0; }

constexpr char kNoErrorText[] = "No error";

// No computer counts as no disks, so ENGINE_DISKS answers 0 then without setting an error.
uint32_t CountDisks(const pv_computer* c) {
  uint32_t n = 0;
  for (stddisk* d = c ? c->disks_first : nullptr; d; d = d->next) ++n;
  return n;
}

// What the disk holds; never less than the sectors the model covers.
uint64_t WholeSectorCount(const stddisk* d) {
  return std::max<uint64_t>(d->whole_sectors, d->SectorCount());
}

// The highest number in use, not a count: disks numbered 1, 2 and 5 give 5 here and 3 from
// CountDisks. Without disks it is 0.
uint32_t LastDiskNumber(const pv_computer* c) {
  uint32_t last = 0;
  for (stddisk* d = c ? c->disks_first : nullptr; d; d = d->next) last = std::max(last, d->number);
  return last;
}

// The selected path named as a disk that is none, or null.
const unusable_disk* SelectedUnusable() {
  const local_computer* c = GetLocalComputer();
  // The selection counts from 1 and 0 selects nothing. With two entries, 2 gives unusable[1] and 3
  // gives null, so a selection beyond the end of the list is never used as an index.
  const uint32_t n = EngineState().unusable;
  return c && n >= 1 && n <= c->unusable.size() ? &c->unusable[n - 1] : nullptr;
}

bool AnyBackupMarked() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    if (d->GetBackupDisk()) return true;
    for (holder* h = d->holders_first; h; h = h->next)
      if (h->GetBackupPart()) return true;
  }
  return false;
}

// Values answered at once from the state block, the settings, the runner or the lists.
bool StateValue(uint32_t code, uint32_t* v) {
  engine_state& st = EngineState();
  engine_settings& set = EngineSettings();
  operation_runner& run = Runner();
  sort_settings& sort = SortSettings();
  // The return value says whether the code was answered here, apart from the value itself: true
  // with *v at 0, or with an error set, still ends the query. False sends the code on to the
  // computer, disk and holder groups.
  switch (code) {
    case ENGINE_COMPUTER: *v = st.computer ? st.computer->id : 0; return true;
    case ENGINE_BACKUP_COMMIT: *v = Flag(AnyBackupMarked()); return true;
    case ENGINE_BACKUP_OP_MODE: *v = run.backup_op_mode; return true;
    case ENGINE_BACKUP_PARAMS: *v = run.backup_params; return true;
    case ENGINE_BACKUP_SPEED: *v = run.backup_speed; return true;
    case ENGINE_BACKUP_TARGET: *v = run.backup_target; return true;
    case ENGINE_CANCEL_FLAG: *v = EngineCancelFlag().load(); return true;
    case ENGINE_CONSISTENCY: *v = st.consistency; return true;
    case ENGINE_ERROR: *v = st.error; return true;
    case ENGINE_NO_RELOCK: *v = set.no_relock; return true;
    case ENGINE_NO_SYNC: *v = set.no_sync; return true;
    case ENGINE_OP_MODE: *v = st.op_mode; return true;
    case ENGINE_OP_NEXT: *v = Flag(st.op_next != nullptr); return true;
    case ENGINE_OP_PART: *v = st.op_part; return true;
    case ENGINE_ORIGINAL: *v = st.original; return true;
    case ENGINE_SORT_ADVANCED: *v = Flag(sort.advanced); return true;
    case ENGINE_SORT_COMPUTER: *v = sort.computer; return true;
    case ENGINE_SORT_DESCENDING: *v = Flag(sort.descending); return true;
    case ENGINE_SORT_DISK: *v = sort.disk; return true;
    case ENGINE_SORT_LETTERS: *v = static_cast<uint32_t>(sort.letter_scheme); return true;
    case ENGINE_SORT_METHOD: *v = static_cast<uint32_t>(sort.method); return true;
    case ENGINE_SORT_NUMBER: *v = Flag(sort.by_number); return true;
    case ENGINE_SORT_NUMBERS: *v = static_cast<uint32_t>(sort.number_scheme); return true;
    case ENGINE_SORT_SKIPFREE: *v = Flag(sort.skip_free); return true;
    case ENGINE_TMP: *v = st.tmp; return true;
    case ENGINE_TRACE_DISK: *v = DiskHandle(set.trace_disk); return true;
    case ENGINE_TRACE_SECTOR: *v = set.trace_sector; return true;
    case ENGINE_DISKS: *v = CountDisks(st.computer); return true;
    case ENGINE_DISK_LAST: *v = LastDiskNumber(st.computer); return true;
    case ENGINE_UNUSABLE: {
      const unusable_disk* u = SelectedUnusable();
      *v = u ? u->number : 0;
      return true;
    }
    case ENGINE_UNUSABLE_PATH:
    case ENGINE_UNUSABLE_REASON: {
      // Asking for the path or the reason with nothing selected is an error, while ENGINE_UNUSABLE
      // above reports the same state as a plain 0.
      const unusable_disk* u = SelectedUnusable();
      *v = u ? AnswerText(code == ENGINE_UNUSABLE_PATH ? u->path : u->reason) : Fail(kEngineNoDisk);
      return true;
    }
    case ENGINE_HISTORY_LEN: *v = JournalLength(); return true;
    case ENGINE_RESIZER_ERROR: *v = resizer::MessageCode(st.last_error); return true;
    // With no error kept the answer is still a text, the one in kNoErrorText, so the caller gets
    // something to show in both cases.
    case ENGINE_RESIZER_ERROR_TEXT:
      *v = AnswerText(std::string(st.last_error ? resizer::MessageText(st.last_error) : kNoErrorText));
      return true;
    case ENGINE_SORT_SIZE: *v = SortedHolderCount(); return true;
    case ENGINE_STACK_LEN: *v = StackLength(); return true;
    case ENGINE_REFUSED_STEP_ERROR: *v = DroppedStepError(); return true;
    case ENGINE_FS_LEN:
    case ENGINE_OP_CODE:
    case ENGINE_OP_DURATION:
    case ENGINE_OP_STEP:
    case ENGINE_OP_LEN:
    case ENGINE_PARAMETER:
      // QueryOperationState decides whether the code counts as answered; if it returns false, the
      // code goes on to the later groups like one not listed here.
      return QueryOperationState(code, v);
    default:
      return false;
  }
}

// The table in codes.h picks the group and ComputerValue picks the value, so a new computer code
// needs both. One that has only the table entry ends in the default case there as
// kEngineUnknownCode and is not tried as a disk or holder code.
bool IsComputerCode(uint32_t code) {
  return EngineCodeAnswer(code) == EngineAnswer::kComputer;
}

uint32_t ComputerValue(const pv_computer* c, uint32_t code) {
  switch (code) {
    case ENGINE_COMPUTER_ARCHIVE: return Flag(!IsLocalComputer(c));
    case ENGINE_COMPUTER_LOCAL: return Flag(IsLocalComputer(c));
    case ENGINE_CAN_SET_LETTER: return Flag(c->os_letters_slot < 8);
    case ENGINE_COMPUTER_STATUS: return c->status;
    case ENGINE_FREE_LETTERS: return c->free_letters;
    case ENGINE_NEED_REBOOT_AFTER: return c->need_reboot_after;
    case ENGINE_OS_LETTERS: return c->os_letter_scheme;
    default: return Fail(kEngineUnknownCode);
  }
}

bool IsDiskCode(uint32_t code) {
  return EngineCodeAnswer(code) == EngineAnswer::kDisk;
}

uint32_t DiskValue(stddisk* d, uint32_t code) {
  switch (code) {
    case ENGINE_DISK_CHECK: return QueryDiskChecked(d);
    case ENGINE_DISK_NUM: return d->ShownNumber();
    case ENGINE_DISK_DATA: return d->user_data;
    case ENGINE_LBA_FLAG: return Flag(d->IsLba());
    case ENGINE_BACKUP_DISK: return d->GetBackupDisk();
    // The disk counts as locked once no unlocked volume is left on it; a single unlocked one is
    // enough to answer 0.
    case ENGINE_DISK_LOCK: return Flag(CountUnlockedVolumes(d) == 0);
    case ENGINE_DISK_MIGRATED: return Flag(d->IsMigrated());
    case ENGINE_DISK_BIOS_EDD: return d->GetBiosEddRecord();
    // The record is a block of bytes, so its length of 33 is passed along instead of relying on a
    // terminator. A disk without the record answers handle 0 and sets no error.
    case ENGINE_DISK_BIOS_EXT: {
      const uint8_t* record = d->GetBiosExtRecord();
      return record ? AnswerText(record, 33) : 0;
    }
    case ENGINE_DISK_BIOS_HDD: return d->GetBiosHdd();
    case ENGINE_DISK_BIOS_NUM: return d->bios_number;
    case ENGINE_DISK_COUNTER_READ: return d->reads;
    case ENGINE_DISK_COUNTER_WRITE: return d->writes;
    case ENGINE_DISK_FLAG: return d->flag;
    case ENGINE_DISK_HAS_BIOS_NUM: return d->has_bios_number;
    case ENGINE_DISK_IFACE_TYPE: return d->iface_type;
    case ENGINE_DISK_IFACE_HOST: return d->iface_host;
    case ENGINE_DISK_IFACE_BUS: return d->iface_bus;
    case ENGINE_DISK_IFACE_TARGET: return d->iface_target;
    case ENGINE_DISK_IS_BIOS_EXT: return Flag(d->IsBiosExt());
    case ENGINE_DISK_IS_COPIED: return Flag(d->IsCopied());
    case ENGINE_DISK_IS_MBR_EXT: return Flag(d->IsMbrExt());
    case ENGINE_DISK_IS_READ_WRITE: return d->read_write;
    // An empty hold answers 0 instead of a handle to an empty text, so a caller can test the word
    // itself to learn whether the disk is held.
    case ENGINE_DISK_MOVE_HOLD: return d->record_hold.empty() ? 0 : AnswerText(d->record_hold);
    case ENGINE_DISK_MODEL: return AnswerText(d->model);
    case ENGINE_DISK_MSDOS_SIZE1: return d->GetMsdosSize();
    case ENGINE_DISK_NT_SERIAL: return d->GetNtSerial();
    case ENGINE_DISK_OBJECT: return DiskHandle(d);
    case ENGINE_DISK_SIZE1: return d->last_sector;
    // The count is 64 bits wide and crosses the interface as two words. For 5,000,000,000 sectors
    // this one answers 705,032,704 and the high word 1, and 1 * 2^32 + 705,032,704 gives the count
    // back.
    case ENGINE_DISK_SECTORS: return static_cast<uint32_t>(WholeSectorCount(d));
    case ENGINE_DISK_SECTORS_HIGH: return static_cast<uint32_t>(WholeSectorCount(d) >> 32);
    // Capped before the cast, which would otherwise keep just the low 32 bits: a speed of
    // 0x100000000 would read as 0, and answers 0xFFFFFFFF instead.
    case ENGINE_DISK_SPEED: return static_cast<uint32_t>(std::min<uint64_t>(MeasuredDiskSpeed(d), 0xFFFFFFFFu));
    case ENGINE_DISK_SYSNAME: return AnswerText(d->system_name);
    case ENGINE_DISK_UNSUP: return d->GetUnsupportedType();
    case ENGINE_LINUX_IDE: {
      const uint8_t* identify = d->GetIdentify();
      return identify ? AnswerText(identify, stddisk::kIdentifyBlockBytes) : 0;
    }
    case ENGINE_MAX_CYL: return d->max_cylinder;
    case ENGINE_MAX_CYL_PTS: return MaxCylForTable(d);
    case ENGINE_MAX_HEAD: return d->max_head;
    case ENGINE_MAX_SECT: return d->sectors_per_track;
    case ENGINE_SECTOR_SIZE: return d->sector_size;
    default: return Fail(kEngineUnknownCode);
  }
}

// Codes that describe the file system of a partition (its partition_info).
bool IsFileSystemCode(uint32_t code) {
  return EngineCodeAnswer(code) == EngineAnswer::kFileSystem;
}

// GetInfoRecord gives the address of the holder's slot for the object. Both are tested, since a
// holder may have no slot or a slot that is still empty.
bool HasInfoObject(holder* h) {
  holder_info** info = h->GetInfoRecord();
  return info && *info;
}

// A file-system value of the current holder. A holder without an information object (a free
// area, a table) has no file system and answers 0.
uint32_t FileSystemValue(holder* h, uint32_t code) {
  const engine_state& st = EngineState();
  // This 0 leaves the error clear, so having no file system does not look like a failed query.
  // With original set the test is skipped and QueryHolderFileSystem decides alone.
  if (!st.original && !HasInfoObject(h)) return 0;
  return QueryHolderFileSystem(h, code);
}

// Codes answered from the current holder (0 with error 7 without one).
bool IsHolderCode(uint32_t code) {
  const EngineAnswer answer = EngineCodeAnswer(code);
  return answer == EngineAnswer::kHolder || answer == EngineAnswer::kFileSystem;
}

// Sources are tried from the most specific to the most general: the open operation context, values
// that need no holder, fields of the holder and its information object, the record read from the
// disk when original is set, and last the model as it stands now. An earlier source hides the
// later ones, so moving a case between the switches can change its answer during an operation or
// with original set.
uint32_t QueryHolder(uint32_t code) {
  engine_state& st = EngineState();
  const sort_settings& sort = SortSettings();
  // Codes 2 to 231 pass, and the two named ones pass whatever their number. A further holder code
  // above 231 has to be named here as well, or it is refused before any case sees it.
  if (code < 2 || (code > 231 && code != ENGINE_IN_USE && code != ENGINE_FS_REFUSED_FEATURES)) return Fail(kEngineUnknownCode);
  holder* h = st.cur_holder;
  uint32_t from_context = 0;
  // The bool, not the value, tells whether the context answered, so a 0 from the context is final
  // and the holder is not asked.
  if (QueryContext(code, &from_context)) return from_context;
  switch (code) {
    // The test of h matters when no holder is selected: a null own_holder would otherwise compare
    // equal and report a context holder that does not exist.
    case ENGINE_IS_CONTEXT: return Flag(st.context.open && h && st.context.own_holder == h);
    case ENGINE_CURRENT: {
      // Numbers from kNoNumber upward stand for no number and are turned into 0. The number is
      // taken in scheme 0 whatever the sort settings say, unlike ENGINE_NUMBER below.
      uint32_t n = h ? h->GetNumber(0) : 0;
      return n < kNoNumber ? n : 0;
    }
    case ENGINE_CUR_DISK: return st.disk ? st.disk->number : 0;
    case ENGINE_HOLDER: return HolderHandle(h);
    case ENGINE_USER_PROPERTY: return st.user_property;
    case ENGINE_CAN_CREATE: return Flag(CanCreateOnAnyComputer());
    case ENGINE_NEED_REBOOT_BEFORE: return DeferredCount();
    default:
      break;
  }
  // Tested before the holder, so that an unknown code is reported as unknown even when no holder
  // is selected.
  if (!IsHolderCode(code)) return Fail(kEngineUnknownCode);
  if (!h) return Fail(kEngineNoHolder);
  // Stays null for a free area or a table, so the cases that read it answer kEngineNoHolder for
  // these although a holder is selected.
  holder_info* info = h->IsPartition() ? HolderInfoOf(h) : nullptr;
  switch (code) {
    // Fields of the partition's information object; no open context can speak for it yet.
    case ENGINE_BIGEND: return info ? info->bigend : Fail(kEngineNoHolder);
    case ENGINE_BLOCK128: return info ? info->params.block128 : Fail(kEngineNoHolder);
    case ENGINE_NOFIT: return info ? info->params.nofit : Fail(kEngineNoHolder);
    case ENGINE_USER_DATA: return info ? info->user_data : Fail(kEngineNoHolder);
    case ENGINE_ADV_BOOT: return info ? info->boot_record : Fail(kEngineNoHolder);
    // Without a context: a partition with nothing read from the disk yet gets its contents by a format.
    case ENGINE_FORMAT: return info ? Flag(!info->record) : Fail(kEngineNoHolder);
    // A logical partition answers 0 with no error, and a free area or a table answers 0 with
    // kEngineNoHolder, so the two cases can be told apart.
    case ENGINE_PRIMARY:
      if (!h->IsPartition()) return Fail(kEngineNoHolder);
      return Flag(h->IsPrimary());
    case ENGINE_ACTIVE: return Flag(h->IsActive());
    case ENGINE_FLAG: return h->mark;
    case ENGINE_HIDDEN: return Flag(h->GetHiddenMode() != 0);
    case ENGINE_ID: return h->GetId();
    case ENGINE_TYPE: return h->GetType();
    case ENGINE_INDEX: return h->index;
    case ENGINE_BACKUP_PART: return h->GetBackupPart();
    case ENGINE_LOCK: return h->GetLockState();
    case ENGINE_STRUCT_ERRS: return h->flags;
    case ENGINE_IS_CREATABLE: return Flag(CanCreatePrimaryHere(h) || CanCreateLogicalHere(h));
    case ENGINE_IS_CREATABLE_LOG: return Flag(CanCreateLogicalHere(h));
    case ENGINE_IS_CREATABLE_PRI: return Flag(CanCreatePrimaryHere(h));
    case ENGINE_IS_FREE: return Flag(h->IsFree());
    // Only the table at the top of the disk qualifies; another table on the same disk answers 0.
    // The disk is tested first because it is followed to find that table.
    case ENGINE_IS_MBR: return Flag(h->IsTable() && h->disk && h == h->disk->GetTopTable());
    case ENGINE_IS_PARTITION: return Flag(h->IsPartition());
    case ENGINE_IS_TABLE: return Flag(h->IsTable());
    // Three answers: 0 without a volume, 1 for a volume without an OS handle, 2 for one with it. A
    // caller that tests for nonzero learns only that there is a volume.
    case ENGINE_IS_VOLUME: {
      vol_handler* v = h->GetVolume();
      return v ? (v->HasOsHandle() ? 2 : 1) : 0;
    }
    case ENGINE_OS_UNLOCKED: {
      vol_handler* v = h->GetVolume();
      if (!v || !v->HasOsHandle()) return 0;
      uint32_t flags = v->GetLockState();
      // Unlocked means that bit 4 is set or that bits 1 and 2 are both clear: state 0 answers 1,
      // state 1 answers 0, and state 5 answers 1 because bit 4 outweighs bit 1.
      return Flag((flags & 4) || !(flags & 3));
    }
    default:
      break;
  }
  // Values that come from the holder itself unless original asks for the information record
  // read from the disk.
  if (st.original) {
    // With original set, a holder without a record fails for the codes listed below instead of
    // falling back to the current value, which the caller could not tell from the original one.
    // Codes not listed leave the switch and are answered further down as usual.
    const partition_info_record* record = info ? info->record : nullptr;
    // Keeps the index inside the record's arrays: a scheme below 0 or not below count becomes 0,
    // so letter scheme 7 reads entry 7 and 8 reads entry 0.
    const auto scheme = [](int s, int count) { return static_cast<size_t>(s >= 0 && s < count ? s : 0); };
    switch (code) {
      case ENGINE_LETTER: return record ? record->letters[scheme(sort.letter_scheme, 8)] : Fail(kEngineNoHolder);
      case ENGINE_DISK: return record ? static_cast<uint32_t>(record->disk_number) : Fail(kEngineNoHolder);
      case ENGINE_LETTER_FLAGS:
        return record ? record->letter_flags[scheme(sort.letter_scheme, 8)] : Fail(kEngineNoHolder);
      case ENGINE_NUMBER: return record ? record->numbers[scheme(sort.number_scheme, 3)] : Fail(kEngineNoHolder);
      case ENGINE_BEGIN: return record ? record->info.begin : Fail(kEngineNoHolder);
      case ENGINE_SIZE: return record ? record->info.size : Fail(kEngineNoHolder);
      default: break;
    }
  }
  switch (code) {
    case ENGINE_LETTER: return h->GetLetter(sort.letter_scheme);
    case ENGINE_DISK: return h->disk ? h->disk->number : 0;
    case ENGINE_LETTER_FLAGS: return h->GetLetterFlags(sort.letter_scheme);
    case ENGINE_NUMBER: return h->GetNumber(sort.number_scheme);
    case ENGINE_BEGIN: return h->start;
    case ENGINE_SIZE: return h->length;
    default: break;
  }
  if (IsFileSystemCode(code)) return FileSystemValue(h, code);
  vol_handler* volume = h->GetVolume();
  switch (code) {
    case ENGINE_PATH: {
      const char16_t* name = volume ? volume->GetVolumeName() : nullptr;
      return name ? AnswerText(std::u16string(name)) : 0;
    }
    case ENGINE_IN_USE: {
      // The reason closest to the holder wins: its own volume, then something held inside it, then
      // the disk as a whole. If none of them is in use the answer is 0 without an error.
      if (volume && !volume->in_use.empty()) return AnswerText(volume->in_use);
      // An extended partition around a held logical is held with it; the others of a disk with a
      // held partition are free unless the disk is held as a whole.
      const std::string inside = HeldInside(h);
      if (!inside.empty()) return AnswerText(inside);
      return h->disk && !h->disk->whole_in_use.empty() ? AnswerText(h->disk->whole_in_use) : 0;
    }
    // This and the next case are the low and high words of one 64-bit counter, split like the
    // sector count of a disk.
    case ENGINE_VOL_WRITE_COUNTER: return volume ? static_cast<uint32_t>(volume->GetStatistics()) : 0;
    case ENGINE_VOL_WRITE_COUNTER_HIGH: return volume ? static_cast<uint32_t>(volume->GetStatistics() >> 32) : 0;
    // Locked for work and not deferred, and never locked for the deletion of its OS volume: the
    // redo part can go without a volume the steps there had deleted coming back.
    case ENGINE_DISCARD_REDO: {
      // No volume means no lock to rely on, so the answer is 0.
      if (!volume) return 0;
      const uint32_t flags = volume->GetLockState();
      // Once kLockDeferred is known to be clear, the second test only asks for some other lock
      // bit: state 0 answers 0, a locked volume answers 1, and delete_mark turns that 1 back into
      // 0.
      return Flag(!(flags & kLockDeferred) && (flags & ~kLockDeferred) && !volume->delete_mark);
    }
    // A free area that is exactly a partition the disk's tables held when last read or committed.
    case ENGINE_UNDELETE: return Flag(h->IsFree() && RemembersPartitionAt(h->disk, h->start, h->length));
    case ENGINE_ARCHIVE_INDEX: {
      uint32_t item = 0;
      return ArchiveItemOf(h, &item) ? item : 0;
    }
    default: break;
  }
  // Reached by a code that the table gives to the holder but that has no case above.
  return Fail(kEngineUnknownCode);
}

}  // namespace

// Groups are tried in a fixed order: engine state, computer, disk, then the pending operation or
// the holder. A computer or disk code with nothing selected fails at once and is not passed on.
uint32_t EngineQuery(uint32_t code) {
  // Asked by the window's menu while a worker may hold the engine; the disk library keeps it.
  if (code == ENGINE_SCAN_MACHINE_DISKS) {
    // Answered before the lock is taken, so it does not wait for a worker. It also leaves the
    // error value alone, since that belongs to the state the lock protects.
    uint32_t asked = 0;
    gsGetMachineScan(&asked);
    return asked;
  }
  // Recursive, so that work run by EngineAtScanTables, which already holds the lock on this
  // thread, can still query.
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  engine_state& st = EngineState();
  // Has to come before the groups below, because they set the error themselves through Fail.
  if (code != ENGINE_ERROR) st.error = 0;
  uint32_t v = 0;
  if (StateValue(code, &v)) return v;
  if (IsComputerCode(code)) return st.computer ? ComputerValue(st.computer, code) : Fail(kEngineNoComputer);
  if (IsDiskCode(code)) return st.disk ? DiskValue(st.disk, code) : Fail(kEngineNoDisk);
  // While an operation or a backup mode is on, the codes left over here are answered from the
  // pending operation and the current holder is not asked. State, computer and disk codes were
  // answered above and do not depend on this.
  if (st.op_mode || Runner().backup_op_mode) return QueryPendingOperation(code);
  return QueryHolder(code);
}
