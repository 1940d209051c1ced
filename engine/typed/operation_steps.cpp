/*
 * Turns partition operations into ordered engine commands, and reads back what the engine then
 * shows. The selection, the open operation and the last error live in the engine, so a command
 * acts on what the ones before it selected or opened. The preparing functions lock, open and read
 * the operation for a dialog. The Record functions then hand a body of commands to RecordStep,
 * which names the step, runs the body, flushes and asks for a refusal. Undo and redo work on the
 * steps recorded that way.
 */
#include "engine/typed/operation_steps.h"

#include "engine/common/codes.h"
#include "engine/common/handles.h"
#include "engine/common/types.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"
#include "engine/typed/open_operation.h"

namespace {

using typed_detail::C;
using typed_detail::Q;
using typed_detail::Tell;

// Takes a lock command's answer, nonzero being success. The error is asked for right after a
// failed lock, before another command can replace it; when the engine gives none, kEngineInUse
// stands in, so a failure does not carry error 0.
EngineResult<bool> Locked(uint32_t locked) {
  if (locked) return {true, 0};
  const uint32_t error = Q(ENGINE_ERROR);
  return EngineResult<bool>::failed(error ? error : kEngineInUse);
}

void SetLabel(const LabelBytesFor& label) {
  // The kind is asked at this moment, so a body that changes the file system must do so before it
  // calls SetLabel; otherwise the bytes are made for the old kind.
  std::array<uint8_t, 64> bytes = label(Q(ENGINE_FS));
  C(ENGINE_LABEL, EngineText(bytes.data(), bytes.size()));
}

enum class CloseFirst { kYes, kNo };

// One step of the journal: its name opens it with journaling on, whatever the caller had, the
// body selects and changes, and what the step pushed is put back. The flush that ends it drops a
// step the engine refused on the way, and keeps the refusal for the answer.
template <class Body>
EngineResult<bool> RecordStep(std::u16string_view name, CloseFirst close, Body body) {
  // Ends the operation a dialog left open before the new step gets its name. The new step's values
  // come in as arguments, so nothing is needed from the old operation after this.
  if (close == CloseFirst::kYes) C(ENGINE_FLUSH, 0);
  // The mark goes down before ENGINE_TMP is saved, so the one pop below restores that value and
  // also whatever the body pushed.
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 0);
  C(ENGINE_OP_MARK, EngineStepName(name));
  body();
  C(ENGINE_POP, ENGINE_STACK_MARK);
  C(ENGINE_FLUSH, 0);
  // Asked after the flush, because it is the flush that drops a refused step; 0 means the step
  // stands.
  if (const uint32_t dropped = Q(ENGINE_REFUSED_STEP_ERROR)) return EngineResult<bool>::failed(dropped);
  return {true, 0};
}

// A step that selects the partition and sends one change.
EngineResult<bool> RecordOneChange(std::u16string_view name, CloseFirst close, uint32_t id, uint32_t code,
                                   uint32_t value) {
  // The partition is selected first because the change command carries only a value, not an id.
  // Capturing by reference is enough, since the body runs before RecordStep returns.
  return RecordStep(name, close, [&] {
    C(ENGINE_ID, id);
    C(code, value);
  });
}

}  // namespace

// ---- the selection

SelectionPlace ReadSelectionPlace() {
  SelectionPlace place;
  place.disk = Q(ENGINE_CUR_DISK);
  place.size = Q(ENGINE_SIZE);
  place.begin = Q(ENGINE_BEGIN);
  return place;
}

// ---- preparing an operation

EngineResult<bool> LockSelectedVolume() { return Locked(C(ENGINE_LOCK, 1)); }

EngineResult<bool> LockCurrentDisk() { return Locked(C(ENGINE_DISK_LOCK, 1)); }

// The mount question is put only when the volume has a path.
bool SelectedVolumeIsMountedUsable() { return Q(ENGINE_PATH) && Q(ENGINE_CAN_MOUNT); }

EngineResult<bool> CheckSelectedVolume() {
  return Tell(ENGINE_CHECK, 0);
}

// The value 0 opens a change in place; RecordCopyMove sends the same code with 1 for a move to a
// given place.
EngineResult<bool> OpenChange() {
  return Tell(ENGINE_CONTEXT, 0);
}

OperationStart ReadOperationStart() {
  OperationStart s;
  s.id = Q(ENGINE_ID);
  // With no holder selected, the current disk stands in for the holder's own.
  s.disk = Q(ENGINE_HOLDER) ? Q(ENGINE_DISK) : Q(ENGINE_CUR_DISK);
  s.primary = Q(ENGINE_PRIMARY);
  // Begin and size come from different codes while an operation is open. StartedValueChanged makes
  // the same choice, and the two must agree, or an untouched place would read as changed.
  const bool open = OpenOperation::isOpen();
  s.begin = Q(open ? ENGINE_FULL_BEGIN : ENGINE_BEGIN);
  s.size = Q(open ? ENGINE_FULL_SIZE : ENGINE_SIZE);
  s.rootEntries = Q(ENGINE_ROOT_ENTRIES);
  s.fs = Q(ENGINE_FS);
  s.defaultBlock = Q(ENGINE_DESIRED_BLOCK) == 0;
  s.block = Q(ENGINE_BLOCK);
  s.letter = Q(ENGINE_LETTER);
  s.inodeBytes = Q(ENGINE_INODE_BYTES);
  s.type = Q(ENGINE_TYPE);
  return s;
}

SelectionPlace ReadOperationPlace() {
  SelectionPlace place;
  place.disk = Q(ENGINE_DISK);
  place.begin = Q(ENGINE_FULL_BEGIN);
  place.size = Q(ENGINE_FULL_SIZE);
  return place;
}

bool StartedValueChanged(StartedValue value, uint32_t started) {
  const bool open = OpenOperation::isOpen();
  switch (value) {
    case StartedValue::kId: return Q(ENGINE_ID) != started;
    case StartedValue::kLetter: return Q(ENGINE_LETTER) != started;
    case StartedValue::kType: return Q(ENGINE_TYPE) != started;
    case StartedValue::kDisk: return Q(ENGINE_DISK) != started;
    case StartedValue::kBegin: return Q(open ? ENGINE_FULL_BEGIN : ENGINE_BEGIN) != started;
    case StartedValue::kBlock: return Q(ENGINE_BLOCK) != started;
    case StartedValue::kFs: return Q(ENGINE_FS) != started;
    case StartedValue::kInodeBytes: return Q(ENGINE_INODE_BYTES) != started;
    case StartedValue::kPrimary: return Q(ENGINE_PRIMARY) != started;
    case StartedValue::kRootEntries: return Q(ENGINE_ROOT_ENTRIES) != started;
    case StartedValue::kSize: return Q(open ? ENGINE_FULL_SIZE : ENGINE_SIZE) != started;
    // Both sides are reduced to true or false before comparing: with a desired block of 8 and
    // started 1, false differs from true, so the value has changed.
    case StartedValue::kDefaultBlock: return (Q(ENGINE_DESIRED_BLOCK) == 0) != (started != 0);
  }
  return false;
}

void DropUnofferedFileSystem(const std::function<bool(uint32_t kind)>& offered) {
  // An error in the file system settles it alone, and offered() is then not asked.
  if (Q(ENGINE_FS_ERROR) != 0 || !offered(Q(ENGINE_FS))) C(ENGINE_FS, 0);
}

EngineResult<bool> FillFromOwnFileSystem() {
  // Sends back the kind just read: it is the setting that fills the operation, not a different
  // value.
  return Tell(ENGINE_FS, Q(ENGINE_FS));
}

void OpenFormat() {
  uint32_t kind = Q(ENGINE_FS);
  // Used only when the engine reads no file system; the cast keeps the low eight bits, the width
  // of a type byte.
  if (kind == 0) kind = static_cast<uint32_t>(FsKindOfPartitionType(static_cast<uint8_t>(Q(ENGINE_TYPE))));
  // Must come before the next command, which overwrites ENGINE_FORMAT with the new kind.
  C(ENGINE_USER_DATA, Q(ENGINE_FORMAT));
  C(ENGINE_FORMAT, kind);
  C(ENGINE_CONTEXT, 0);
}

bool OpenCreate(uint32_t disk, uint32_t begin, std::span<const int32_t> kinds, int32_t preferred, int32_t primaryFirst,
                const std::function<bool(uint32_t kind)>& offered) {
  C(ENGINE_CREATE, 0);
  C(ENGINE_DISK, disk);
  C(ENGINE_BEGIN, begin);
  size_t start = 0;
  // A preferred kind that is not in the list leaves start at 0; if it occurs twice, the later
  // place counts.
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == preferred) start = i;
  auto pass = [&] {
    for (size_t n = 0; n < kinds.size(); ++n) {
      // Wraps round the list: with four kinds and start 2 the order is 2, 3, 0, 1. An empty list
      // never gets here, so there is no division by zero.
      const uint32_t kind = static_cast<uint32_t>(kinds[(start + n) % kinds.size()]);
      if (!offered(kind)) continue;
      C(ENGINE_FS, kind);
      if (OpenOperation::isFilled()) return true;
    }
    return false;
  };
  // Read once the place is set; a create that is already primary gets no second round.
  const bool primary = Q(ENGINE_PRIMARY) != 0;
  if (!pass() && !primary) {
    C(ENGINE_PRIMARY, 1);
    C(ENGINE_FS, static_cast<uint32_t>(primaryFirst));
    pass();
  }
  // Asks the engine again, since the second round's own answer is not kept.
  return OpenOperation::isFilled();
}

void CloseOperation() { C(ENGINE_FLUSH, 0); }

void CloseOperationAndUnlock() {
  // The operation is closed while the volume is still locked; the lock goes last.
  C(ENGINE_FLUSH, 0);
  C(ENGINE_LOCK, 0);
}

// ---- recording a step

EngineResult<bool> RecordCreate(std::u16string_view name, uint32_t disk, uint32_t begin, uint32_t size,
                                uint32_t primary, uint32_t fs, const LabelBytesFor& label) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_CREATE, 0);
    C(ENGINE_DISK, disk);
    C(ENGINE_BEGIN, begin);
    C(ENGINE_SIZE, size);
    C(ENGINE_PRIMARY, primary);
    // The kind precedes the label, whose bytes SetLabel makes for the kind in force.
    C(ENGINE_FS, fs);
    SetLabel(label);
  });
}

EngineResult<bool> RecordDelete(std::u16string_view name, uint32_t id, uint32_t passes) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_ID, id);
    // The wipe needs the partition still there, so it goes before the delete; 0 passes sends no
    // wipe at all.
    if (passes) C(ENGINE_WIPE, passes);
    C(ENGINE_DELETE, 0);
  });
}

EngineResult<bool> RecordFormat(std::u16string_view name, uint32_t id, uint32_t fs, uint32_t block,
                                const LabelBytesFor& label) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_ID, id);
    C(ENGINE_FORMAT, fs);
    // Follows the format kind as in OpenFormat; the label and block size then apply to the new
    // file system.
    C(ENGINE_CONTEXT, 0);
    SetLabel(label);
    C(ENGINE_BLOCK, block);
  });
}

EngineResult<bool> RecordResizeMove(std::u16string_view name, uint32_t id, uint32_t begin, uint32_t size) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    // Both values are sent even when only one of them differs from the present place.
    C(ENGINE_ID, id);
    C(ENGINE_BEGIN, begin);
    C(ENGINE_SIZE, size);
  });
}

EngineResult<bool> RecordCopyMove(std::u16string_view name, uint32_t id, bool move, uint32_t disk, uint32_t begin,
                                  uint32_t size, uint32_t primary) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_ID, id);
    // Up to here the id names the source; the disk, begin, size and primary flag that follow
    // describe the target. Only this command tells a move from a copy.
    C(move ? ENGINE_CONTEXT : ENGINE_COPY, 1);
    C(ENGINE_DISK, disk);
    C(ENGINE_BEGIN, begin);
    C(ENGINE_SIZE, size);
    C(ENGINE_PRIMARY, primary);
  });
}

EngineResult<bool> RecordLabel(std::u16string_view name, uint32_t id, const LabelBytesFor& label) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_ID, id);
    SetLabel(label);
  });
}

EngineResult<bool> RecordConvert(std::u16string_view name, uint32_t id, std::optional<uint32_t> fs,
                                 std::optional<uint32_t> primary, const LabelBytesFor& label) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_ID, id);
    // One opening serves both changes. With fs empty and primary 1 the body sends the id, this,
    // then primary 1, and leaves the label alone; with neither asked it only selects.
    if (fs || primary) C(ENGINE_CONTEXT, 0);
    if (fs) {
      C(ENGINE_FS, *fs);
      SetLabel(label);
    }
    if (primary) C(ENGINE_PRIMARY, *primary);
  });
}

EngineResult<bool> RecordLetter(std::u16string_view name, uint32_t id, uint32_t letter) {
  return RecordOneChange(name, CloseFirst::kYes, id, ENGINE_LETTER, letter);
}

EngineResult<bool> RecordHidden(std::u16string_view name, uint32_t id, bool hidden) {
  return RecordOneChange(name, CloseFirst::kYes, id, ENGINE_HIDDEN, hidden ? 1 : 0);
}

EngineResult<bool> RecordSetActive(std::u16string_view name, uint32_t id) {
  return RecordOneChange(name, CloseFirst::kNo, id, ENGINE_ACTIVE, 1);
}

EngineResult<bool> RecordRootEntries(std::u16string_view name, uint32_t id, uint32_t entries) {
  return RecordOneChange(name, CloseFirst::kYes, id, ENGINE_ROOT_ENTRIES, entries);
}

EngineResult<bool> RecordInodeBytes(std::u16string_view name, uint32_t id, uint32_t bytes) {
  return RecordOneChange(name, CloseFirst::kYes, id, ENGINE_INODE_BYTES, bytes);
}

EngineResult<bool> RecordPartitionType(std::u16string_view name, uint32_t id, uint32_t type) {
  return RecordOneChange(name, CloseFirst::kYes, id, ENGINE_TYPE, type);
}

EngineResult<bool> RecordClusterSize(std::u16string_view name, uint32_t id, uint32_t block) {
  return RecordOneChange(name, CloseFirst::kYes, id, ENGINE_BLOCK, block);
}

EngineResult<bool> RecordWipeArea(std::u16string_view name, uint32_t disk, uint32_t sector, uint32_t passes) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_CUR_DISK, disk);
    // A free area is found by a sector inside it, not by an id, so its disk has to be current
    // first.
    C(ENGINE_FIND_INTERIOR, sector);
    C(ENGINE_WIPE, passes);
  });
}

EngineResult<bool> RecordClearDisk(std::u16string_view name, uint32_t disk, uint32_t passes) {
  return RecordStep(name, CloseFirst::kYes, [&] {
    C(ENGINE_CUR_DISK, disk);
    // The passes travel as the clear's own value, 0 included, where RecordDelete sends a separate
    // wipe.
    C(ENGINE_CLEAR_DISK, passes);
  });
}

// ---- moving over the steps

EngineResult<bool> MoveOverSteps(StepDirection direction, std::optional<uint32_t> count) {
  const uint32_t steps = count.value_or(1);
  const bool whole =
      EngineUndoRedo(direction == StepDirection::kRedo, !count.has_value(), steps > 0 ? steps - 1 : 0);
  return whole ? EngineResult<bool>{true, 0} : EngineResult<bool>::failed(kEngineApplyFailed);
}

bool HasStep(StepDirection direction) { return !EngineUndoRedoEmpty(direction == StepDirection::kRedo); }

std::optional<std::u16string> StepName(StepDirection direction, uint32_t n) {
  const char16_t* text = EngineStepText(direction == StepDirection::kRedo, n);
  if (!text) return std::nullopt;
  // Copies the text, so the result does not depend on the engine's buffer.
  return std::u16string(text);
}
