/*
 * Dispatches numeric codes to partition and disk operations, and answers queries about the pending
 * list, file system text and values, and whether a disk's partitions still need a check. Requests
 * and results pass through the shared engine state, whose current disk, current holder, mode flags
 * and error field decide what a code does. The dispatchers report separately whether they knew the
 * code, so a caller can try another one when they did not.
 */
#include "engine/operations/operations.h"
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

namespace {

// Plan mode records the change as a pending operation, disk mode asks the application first and
// keeps the old property when it refuses, and otherwise the value is simply stored.
void UserOperation(uint32_t value) {
  engine_state& st = St();
  if (PlanMode()) {
    uint32_t old_value = st.user_property, new_copy = value, new_value = value, estimate = 0;
    // The hook gets addresses, so it may change the figures: new_copy goes only into the pending
    // record, while new_value becomes the property.
    CallOperationValueHook(static_cast<uint32_t>(CurrentJournalId()), &old_value, &new_copy, &new_value, &estimate);
    holder_snapshot* before = st.disk && st.disk->GetTopTable() ? new holder_snapshot(st.disk->GetTopTable()) : nullptr;
    holder_snapshot* after = st.cur_holder ? new holder_snapshot(st.cur_holder) : nullptr;
    if (pending_operation* p = PlanPendingOperation(ENGINE_USER_PROPERTY, before, after, 0, 0)) {
      p->estimate = estimate;
      p->estimate_unmeasured = 0;  // the application's figure stands
      p->user_before = old_value;
      p->user_after = new_copy;
    }
    // Stored even when no pending operation came back, so a later step sees it as its old value:
    // with 5 stored, planning 7 and then 9 gives old values 5 and 7, if the hook changes nothing.
    st.user_property = new_value;
    return;
  }
  if (DiskMode()) {
    CallStepHook(ENGINE_USER_PROPERTY);
    uint32_t new_value = value;
    if (!CallOperationQueryHook(static_cast<uint32_t>(CurrentJournalId()), st.user_property, &new_value))
      return SetError(kEngineUserRefused);
  }
  st.user_property = value;
}

// The marked backups as pending operations, so the report can list them.
void PlanBackups() {
  engine_state& st = St();
  // Emptied first, so that the list holds only backup steps afterwards.
  FreePendingOperations();
  const uint32_t saved_plan = st.plan_mode;
  // Forced on while the list is built and restored at the end; an early return in between would
  // leave the engine in plan mode.
  st.plan_mode = 1;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    // The snapshot is taken from the top table, so a marked disk without one gets no disk entry,
    // though its marked partitions are still listed.
    if (d->GetBackupDisk() && d->GetTopTable())
      PlanPendingOperation(ENGINE_BACKUP_DISK, new holder_snapshot(d->GetTopTable()), nullptr, 0, 0);
    for (holder* h = d->holders_first; h; h = h->next)
      if (h->GetBackupPart()) PlanPendingOperation(ENGINE_BACKUP_PART, new holder_snapshot(h), nullptr, 0, 0);
  }
  // The closing step is added even when nothing is marked.
  PlanPendingOperation(ENGINE_BACKUP_CLOSE, nullptr, nullptr, 0, 0);
  st.plan_mode = saved_plan;
}

// The label as its kind stores it, up to its first zero character and with one zero character
// after it: NTFS keeps UTF-16 code units, whose high bytes are zero for Latin text, so a zero
// byte ends nothing there.
uint32_t AnswerLabel(const partition_info& info) {
  const size_t room = std::min<size_t>(LabelLengthOfFsKind(info.fs), sizeof info.label);
  if (info.fs == FS_NTFS) {
    std::u16string text;
    // Only whole code units are read: with a room of 5 bytes, the units at 0 and 2 are taken and
    // the last byte is ignored.
    for (size_t i = 0; i + 1 < room; i += 2) {
      const auto unit = static_cast<char16_t>(le16(reinterpret_cast<const uint8_t*>(info.label) + i));
      if (unit == 0) break;
      text += unit;
    }
    return AnswerText(text);
  }
  // The bounded length matters when the label fills its field and has no zero byte.
  return AnswerText(std::string(info.label, strnlen(info.label, room)));
}

// Only beside "Unsupported FS version": the record may keep the list after its error is gone.
std::string RefusedFeatures(const partition_info& info) {
  if (!info.fs_error || resizer::MessageCode(info.fs_error) != resizer::MessageCode(resizer::msg::kUnsupportedVersion)) return std::string();
  return std::string(info.fs_refused, strnlen(info.fs_refused, sizeof info.fs_refused));
}

}  // namespace

// A return of 0 does not show that the code was unknown; only handled does.
uint32_t PartitionTextAnswer(const partition_info& info, uint32_t code, bool* handled) {
  *handled = true;
  switch (code) {
    case ENGINE_LABEL: return AnswerLabel(info);
    case ENGINE_SERNUM: return AnswerText(info.sernum, sizeof info.sernum);
    case ENGINE_FS_ERROR_TEXT: {
      if (!info.fs_error) return AnswerText(std::string("No error"));
      std::string text = resizer::MessageText(info.fs_error);
      const std::string refused = RefusedFeatures(info);
      if (!refused.empty()) text.append(" (").append(refused).append(")");
      return AnswerText(text);
    }
    case ENGINE_FS_REFUSED_FEATURES: return AnswerText(RefusedFeatures(info));
    default: *handled = false; return 0;
  }
}

// True means that the code was recognised, not that the operation succeeded. Only the disk check
// writes result, so the caller must set it beforehand.
bool RunPartitionOperation(uint32_t code, uint32_t value, uint32_t* result) {
  engine_state& st = St();
  switch (code) {
    case ENGINE_LETTER:
      // The open operation context is flushed before the letter changes; the other holder codes
      // below do not do this here.
      FlushContext();
      HolderOperation(code, value);
      return true;
    case ENGINE_ACTIVE:
    case ENGINE_HIDDEN:
    case ENGINE_TYPE:
    case ENGINE_INDEX:
      HolderOperation(code, value);
      return true;
    case ENGINE_DELETE: DeletePartition(); return true;
    case ENGINE_CHECK: CheckPartition(); return true;
    case ENGINE_DISK_CHECK: *result = CheckDisk(St().disk, true); return true;
    case ENGINE_CLEAR_DISK: ClearDisk(value, false); return true;
    case ENGINE_COPY_DISK: CopyDisk(value); return true;
    case ENGINE_COPY_MBR: CopyMasterBootRecord(value); return true;
    case ENGINE_LABEL: LabelPartition(value); return true;
    case ENGINE_LBA_FLAG: SetLbaMode(value); return true;
    case ENGINE_USER_PROPERTY: UserOperation(value); return true;
    case ENGINE_WIPE: WipePartition(value); return true;
    case ENGINE_OP_MODE:
      if (value) {
        RebuildLayout(1);
        st.op_mode = 1;
      } else {
        st.op_mode = 0;
      }
      return true;
    case ENGINE_OP_NEXT: SelectPendingOperation(value); return true;
    case ENGINE_BACKUP_OP_MODE:
      if (value) {
        PlanBackups();
        Runner().backup_op_mode = 1;
      } else {
        Runner().backup_op_mode = 0;
        // Leaving backup mode also ends the ordinary operation mode, which entering it does not
        // set here.
        st.op_mode = 0;
      }
      return true;
    default: return false;
  }
}

bool QueryOperationState(uint32_t code, uint32_t* value) {
  switch (code) {
    case ENGINE_OP_LEN: *value = PendingOperationCount(); return true;
    case ENGINE_FS_LEN: *value = InfoRecordCount(); return true;
    case ENGINE_OP_CODE:
    case ENGINE_OP_DURATION:
    case ENGINE_OP_STEP:
    case ENGINE_PARAMETER:
      *value = QueryPendingOperation(code);
      return true;
    default: return false;
  }
}

// With the original flag set, the answer comes from the holder's info record, and a missing record
// is an error; otherwise it comes from the holder's own info, and a missing one gives 0 without
// setting an error.
uint32_t QueryHolderFileSystem(holder* h, uint32_t code) {
  holder_info* info = HolderInfoOf(h);
  const partition_info* source = nullptr;
  if (St().original) {
    if (!info || !info->record) return St().error = kEngineNoHolder, 0;
    source = &info->record->info;
  } else {
    if (!info) return 0;
    source = &info->info;
  }
  bool handled = false;
  uint32_t text = PartitionTextAnswer(*source, code, &handled);
  if (handled) return text;
  const engine_settings& set = EngineSettings();
  switch (code) {
    case ENGINE_CAN_MOUNT:
      // FAT16 always counts as mountable, while FAT32 and NTFS depend on the engine settings.
      return source->fs == FS_FAT16 || (source->fs == FS_FAT32 && set.fat32_mountable) ||
                     (source->fs == FS_NTFS && set.ntfs_mountable)
                 ? 1
                 : 0;
    case ENGINE_IS_FS_ARCHIVE: return IsArchiveDisk(h->disk) || info->from_archive ? 1 : 0;
    default: break;
  }
  uint32_t v = 0;
  if (PartitionInfoValue(*source, code, &v)) return v;
  // The error tells an unknown code from a known one whose value is 0.
  St().error = kEngineUnknownCode;
  return 0;
}

// One partition that still needs its check makes the answer 0; a disk without partitions gives 1.
uint32_t QueryDiskChecked(stddisk* d) {
  for (holder* h : DiskPartitions(d))
    if (NeedsItsCheck(h)) return 0;
  return 1;
}
