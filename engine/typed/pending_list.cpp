/*
 * Walks the engine's queue of pending operations and copies each into plain values.
 * ReadPendingOperations sets up the frame and the mode, steps through the queue, and has KindOf
 * translate the code and ReadSide read the holder before and after. Reading a side switches the
 * engine's operation side and current disk, so the walk has to stay inside the frame that keeps
 * the caller's state.
 */
#include "engine/typed/pending_list.h"

#include <utility>

#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"
#include "generic/fs_kind.h"

namespace {

using typed_detail::C;
using typed_detail::KeptState;
using typed_detail::LabelBytes;
using typed_detail::PlanMode;
using typed_detail::Q;

PendingKind KindOf(uint32_t code) {
  switch (code) {
    case ENGINE_ACTIVE: return PendingKind::kSetActive;
    case ENGINE_CONTEXT: return PendingKind::kChange;
    case ENGINE_COPY: return PendingKind::kCopy;
    case ENGINE_COPY_CREATE: return PendingKind::kCopyCreate;
    case ENGINE_CREATE: return PendingKind::kCreate;
    case ENGINE_DELETE: return PendingKind::kDelete;
    case ENGINE_CLEAR_DISK: return PendingKind::kClearDisk;
    case ENGINE_COPY_DISK: return PendingKind::kCopyDisk;
    case ENGINE_COPY_MBR: return PendingKind::kCopyFirstSector;
    case ENGINE_HIDDEN: return PendingKind::kHidden;
    case ENGINE_LABEL: return PendingKind::kLabel;
    case ENGINE_LBA_FLAG: return PendingKind::kLbaTypes;
    case ENGINE_LETTER: return PendingKind::kLetter;
    case ENGINE_TYPE: return PendingKind::kType;
    case ENGINE_USER_PROPERTY: return PendingKind::kUserDefined;
    case ENGINE_WIPE: return PendingKind::kWipe;
    case ENGINE_INDEX: return PendingKind::kTableSlot;
    case ENGINE_CLONE: return PendingKind::kClone;
    case ENGINE_FORMAT: return PendingKind::kFormat;
    case ENGINE_UNDELETE: return PendingKind::kUndelete;
    case ENGINE_BACKUP_CLOSE: return PendingKind::kBackupClose;
    case ENGINE_BACKUP_DISK: return PendingKind::kBackupDisk;
    case ENGINE_BACKUP_PART: return PendingKind::kBackupPartition;
    // A code without a case still yields an entry, so the walk drops no operation.
    default: return PendingKind::kOther;
  }
}

// One side of the selected pending operation. Its holder's questions are answered from the side's
// record; its disk's from the disk the side lies on, which is made current on the way.
PendingSide ReadSide(bool after) {
  // Chooses the side that the queries below answer for, so it has to come first.
  C(ENGINE_OP_PART, after ? 1 : 0);
  PendingSide s;
  s.disk = Q(ENGINE_DISK);
  // The two sides may lie on different disks, as in a copy, so the disk is made current anew for
  // each side before its geometry is asked.
  C(ENGINE_CUR_DISK, s.disk);
  s.archive = Q(ENGINE_COMPUTER_ARCHIVE) != 0;
  s.fs = Q(ENGINE_FS);
  // Asked of the FAT12/16 kind only: for another the engine answers an error.
  s.fatWidth = s.fs == FS_FAT16 ? Q(ENGINE_FAT_TYPE) : 0;
  s.primary = Q(ENGINE_PRIMARY) != 0;
  s.maxHead = Q(ENGINE_MAX_HEAD);
  s.sectorsPerTrack = Q(ENGINE_MAX_SECT);
  s.sectorSize = Q(ENGINE_SECTOR_SIZE);
  s.lba = Q(ENGINE_LBA_FLAG) != 0;
  s.begin = Q(ENGINE_BEGIN);
  s.size = Q(ENGINE_SIZE);
  s.hidden = Q(ENGINE_HIDDEN);
  s.type = Q(ENGINE_TYPE);
  s.shownDisk = Q(ENGINE_DISK_NUM);
  s.letter = Q(ENGINE_LETTER);
  s.label = LabelBytes();
  s.clusterSectors = Q(ENGINE_BLOCK);
  s.fats = Q(ENGINE_FATS);
  s.inodeBytes = Q(ENGINE_INODE_BYTES);
  s.rootEntries = Q(ENGINE_ROOT_ENTRIES);
  return s;
}

}  // namespace

std::vector<PendingOperation> ReadPendingOperations(bool backup) {
  KeptState kept;
  // ReadSide overwrites this value, so it is pushed once the frame is open.
  C(ENGINE_PUSH, ENGINE_OP_PART);
  // Declared after kept, so it is destroyed first and the mode ends before the frame does.
  PlanMode mode(backup ? ENGINE_BACKUP_OP_MODE : ENGINE_OP_MODE);
  std::vector<PendingOperation> out;
  // The value 0 goes to the first operation and 1 to the next; an answer other than 1 ends the
  // walk, at once when the queue is empty.
  for (C(ENGINE_OP_NEXT, 0); Q(ENGINE_OP_NEXT) == 1; C(ENGINE_OP_NEXT, 1)) {
    PendingOperation op;
    op.step = Q(ENGINE_OP_STEP);
    op.kind = KindOf(Q(ENGINE_OP_CODE));
    op.estimate = Q(ENGINE_OP_DURATION);
    op.restartBefore = Q(ENGINE_NEED_REBOOT_BEFORE) != 0;
    op.parameter = Q(ENGINE_PARAMETER);
    // A user-defined step keeps both sides at their defaults.
    if (op.kind != PendingKind::kUserDefined) {
      op.before = ReadSide(false);
      op.after = ReadSide(true);
    }
    // Set here again because a user-defined step has skipped ReadSide; its value is read from the
    // after side.
    C(ENGINE_OP_PART, 1);
    op.userValue = Q(ENGINE_USER_PROPERTY);
    out.push_back(std::move(op));
  }
  return out;
}
