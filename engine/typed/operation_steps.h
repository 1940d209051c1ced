#pragma once
// The life of one partition operation in the window, by names: a preparation selects what the
// person pointed at, locks its volume or disk and opens the operation for the dialog; the dialog
// starts from what was read then; on OK the open operation is closed and the operation recorded as
// one step of the pending list; undo and redo move over those steps.
//
// The calls send the engine exactly the commands the window has always sent, in the same order:
// the journal records them and replays them, so a step recorded here reads as it always did.
// Unlike the snapshots of typed_engine.h they do move the selection: that is what a preparation is
// for. A step that the engine refuses leaves the pending list as it was, and its error is the
// answer.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/typed/typed_engine.h"

// ---- the selection

// The selection is made by typed_engine.h's SelectPartition, MakeDiskCurrent and SelectAreaAround.

// Where the selection lies: its disk and its sectors.
struct SelectionPlace {
  uint32_t disk = 0;
  uint32_t begin = 0, size = 0;
  // The sector in the middle of it, which still lies in what replaces it after a step moves.
  uint32_t middle() const { return begin + size / 2; }
};
SelectionPlace ReadSelectionPlace();

// ---- preparing an operation

// Locks the selected volume against other programs; fails with the engine's error (or
// kEngineInUse) when the volume stays in use. Takes as long as the system needs to let go.
EngineResult<bool> LockSelectedVolume();
// Locks the current disk as a whole, the same way.
EngineResult<bool> LockCurrentDisk();
// Whether the selected volume is mounted where this system can work on it as it is.
bool SelectedVolumeIsMountedUsable();
// Checks the selected volume's file system (what the engine finds is kept with it).
EngineResult<bool> CheckSelectedVolume();
// Opens the operation that changes the selected partition in place, move or resize.
EngineResult<bool> OpenChange();
// Whether an operation is open, and whether its parameters make a whole step: OpenOperation's
// isOpen() and isFilled() (engine/typed/open_operation.h).

// What the selection and its open operation show when the dialog starts: the dialog asks later
// whether the person changed a value.
struct OperationStart {
  uint32_t id = 0;
  uint32_t disk = 0;
  uint32_t primary = 0;
  uint32_t begin = 0, size = 0;  // the full place while an operation is open
  uint32_t rootEntries = 0;
  uint32_t fs = 0;
  bool defaultBlock = false;  // no block size asked for: the file system's own
  uint32_t block = 0;
  uint32_t letter = 0;
  uint32_t inodeBytes = 0;
  uint32_t type = 0;
};
OperationStart ReadOperationStart();
// The whole place the open operation gives its partition now (disk and sectors).
SelectionPlace ReadOperationPlace();

// The values a dialog may change (the label, a text, is compared by the window).
enum class StartedValue { kId, kLetter, kType, kDisk, kBegin, kBlock, kFs, kInodeBytes, kPrimary, kRootEntries, kSize, kDefaultBlock };
// Whether that value now differs from what the dialog started from (its field of OperationStart;
// kDefaultBlock 1 for true).
bool StartedValueChanged(StartedValue value, uint32_t started);

// Drops the open operation's file system when its volume's check found errors or the program does
// not offer its kind: the operation then moves the partition as raw sectors.
void DropUnofferedFileSystem(const std::function<bool(uint32_t kind)>& offered);
// Fills an open operation that has no parameter yet from its volume's own file system; answers
// the engine's error (kEngineVolumeErrors when a check finds errors only now).
EngineResult<bool> FillFromOwnFileSystem();
// Opens a format of the selected partition: its own file system's kind, or the one its type
// byte names when the engine reads none. The format kind it had is kept as the operation's user
// data for the dialog.
void OpenFormat();
// Opens a create at that place of the disk and gives it the first file-system kind it takes,
// from `preferred` on through `kinds` in turn; when none fits a logical partition there, tries a
// primary one from `primaryFirst` on. Answers whether the create is filled; it stays open for the
// dialog either way.
bool OpenCreate(uint32_t disk, uint32_t begin, std::span<const int32_t> kinds, int32_t preferred, int32_t primaryFirst,
                const std::function<bool(uint32_t kind)>& offered);

// Closes the open operation without recording anything.
void CloseOperation();
// Closes the open operation and releases the volume lock: the engine as it is between operations.
void CloseOperationAndUnlock();

// ---- recording a step

// A volume label as the person typed it: its bytes depend on the file system that will hold it,
// which the engine knows only while the step is recorded.
using LabelBytesFor = std::function<std::array<uint8_t, 64>(uint32_t fsKind)>;

// Each records one step of the pending list under that name, after closing the operation the
// dialog left open (its values read first); the answer's error is the engine's refusal, and the
// pending list is then as it was.
EngineResult<bool> RecordCreate(std::u16string_view name, uint32_t disk, uint32_t begin, uint32_t size,
                                uint32_t primary, uint32_t fs, const LabelBytesFor& label);
// Deletes the partition; a wipe of passes passes first when passes is not 0.
EngineResult<bool> RecordDelete(std::u16string_view name, uint32_t id, uint32_t passes);
// block 0: the file system's own block size.
EngineResult<bool> RecordFormat(std::u16string_view name, uint32_t id, uint32_t fs, uint32_t block,
                                const LabelBytesFor& label);
EngineResult<bool> RecordResizeMove(std::u16string_view name, uint32_t id, uint32_t begin, uint32_t size);
// A move of the partition, or a copy of it, to that place.
EngineResult<bool> RecordCopyMove(std::u16string_view name, uint32_t id, bool move, uint32_t disk, uint32_t begin,
                                  uint32_t size, uint32_t primary);
EngineResult<bool> RecordLabel(std::u16string_view name, uint32_t id, const LabelBytesFor& label);
// A conversion to another file system (its label carried over) or between primary and logical:
// each only when asked.
EngineResult<bool> RecordConvert(std::u16string_view name, uint32_t id, std::optional<uint32_t> fs,
                                 std::optional<uint32_t> primary, const LabelBytesFor& label);
EngineResult<bool> RecordLetter(std::u16string_view name, uint32_t id, uint32_t letter);
EngineResult<bool> RecordHidden(std::u16string_view name, uint32_t id, bool hidden);
// Makes the partition the active one; no dialog comes before it, so nothing is closed first.
EngineResult<bool> RecordSetActive(std::u16string_view name, uint32_t id);
EngineResult<bool> RecordRootEntries(std::u16string_view name, uint32_t id, uint32_t entries);
EngineResult<bool> RecordInodeBytes(std::u16string_view name, uint32_t id, uint32_t bytes);
EngineResult<bool> RecordPartitionType(std::u16string_view name, uint32_t id, uint32_t type);
// block 0: the file system's own cluster size.
EngineResult<bool> RecordClusterSize(std::u16string_view name, uint32_t id, uint32_t block);
// Wipes what covers that sector of the disk (a free area), passes times.
EngineResult<bool> RecordWipeArea(std::u16string_view name, uint32_t disk, uint32_t sector, uint32_t passes);
EngineResult<bool> RecordClearDisk(std::u16string_view name, uint32_t disk, uint32_t passes);

// ---- moving over the steps

enum class StepDirection { kUndo, kRedo };
// Undoes (or redoes) count steps, at least one; all of them when count is empty. Fails with
// kEngineApplyFailed when the replay stopped early at a step that no longer applies.
EngineResult<bool> MoveOverSteps(StepDirection direction, std::optional<uint32_t> count);
// Whether there is a step to undo (or to redo).
bool HasStep(StepDirection direction);
// The name of the step n before (undo) or after (redo) the cursor, 0 the nearest; none when there
// is no such step.
std::optional<std::u16string> StepName(StepDirection direction, uint32_t n);
