/*
 * Turns the engine's numbered codes into typed values and back: C sends a code with a value, Q
 * reads one, and Tell sends one and answers with the engine's error. The snapshot and holder reads
 * select a place, copy what the engine answers there and let a kept frame put the caller's
 * selection back. The Select functions work the other way and leave their choice standing for what
 * follows. StepBuilder records one step between the stack mark its constructor pushes and the pop
 * in queue(), which also undoes a refused step. The engine's selection is shared by all of this,
 * so the order of calls matters.
 */
#include "engine/typed/typed_engine.h"

#include <algorithm>
#include <cstring>

#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"

namespace {

using typed_detail::C;
using typed_detail::KeptState;
using typed_detail::KeptValues;
using typed_detail::Q;
using typed_detail::Tell;

// The steps the undo list holds now.
uint32_t UndoableSteps() {
  // Asks for the text of index 0, 1, 2 and so on until none is answered; with three steps the
  // index 3 fails and 3 is the count.
  uint32_t n = 0;
  while (EngineStepText(false, n)) ++n;
  return n;
}

// Cuts only the closing NULs and keeps those inside the text, where CText stops at the first one.
// A handle without bytes gives an empty string.
std::string TextBytes(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  if (!bytes) return std::string();
  while (length > 0 && bytes[length - 1] == 0) --length;
  return std::string(bytes, length);
}

// A text up to its first NUL.
std::string CText(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  // The search is bounded by the answered length, so a text that has no NUL is taken whole and not
  // read past its end.
  return bytes ? std::string(bytes, strnlen(bytes, length)) : std::string();
}

// The current holder's label bytes, zero-filled to the 64 a label may take.
std::string LabelBytes() {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(Q(ENGINE_LABEL), &length));
  std::string out(64, '\0');
  // Replaces as many zeros as it copies, which keeps the result at 64 bytes: a label of 5 bytes
  // leaves 59 zeros behind it, and a longer one than 64 is cut.
  if (bytes) out.replace(0, std::min<size_t>(length, 64), bytes, std::min<size_t>(length, 64));
  return out;
}

// The selected disk's facts and pieces; the walk leaves the holder selection moved.
DiskSnapshot ReadSelectedDisk(uint32_t number) {
  DiskSnapshot disk;
  disk.number = number;
  disk.shownNumber = Q(ENGINE_DISK_NUM);
  disk.readWrite = Q(ENGINE_DISK_IS_READ_WRITE) != 0;
  disk.unsupported = static_cast<char>(Q(ENGINE_DISK_UNSUP));
  disk.moveHeld = Q(ENGINE_DISK_MOVE_HOLD) != 0;
  disk.sectorSize = Q(ENGINE_SECTOR_SIZE);
  // Takes the larger of what the tables address and the 64-bit count. With ENGINE_DISK_SIZE1 at
  // 0xFFFFFFFF the first is 4294967296; a high word of 1 and a low word of 16 make 4294967312,
  // which wins. Widening before the addition and the shift keeps both from overflowing 32 bits.
  disk.sectors = std::max(uint64_t{Q(ENGINE_DISK_SIZE1)} + 1,
                          uint64_t{Q(ENGINE_DISK_SECTORS_HIGH)} << 32 | Q(ENGINE_DISK_SECTORS));
  disk.iface.type = Q(ENGINE_DISK_IFACE_TYPE);
  if (disk.iface.type != 0) {
    disk.iface.host = Q(ENGINE_DISK_IFACE_HOST);
    disk.iface.bus = Q(ENGINE_DISK_IFACE_BUS);
    disk.iface.target = Q(ENGINE_DISK_IFACE_TARGET);
  }
  disk.hasBiosNumber = Q(ENGINE_DISK_HAS_BIOS_NUM) != 0;
  disk.biosNumber = disk.hasBiosNumber ? Q(ENGINE_DISK_BIOS_NUM) : 0;
  disk.archive = Q(ENGINE_COMPUTER_ARCHIVE) != 0;
  disk.systemName = AnsweredText16(Q(ENGINE_DISK_SYSNAME));
  disk.model = TextBytes(Q(ENGINE_DISK_MODEL));
  // The walk starts from no holder and ends when the step to the next one leaves none selected.
  C(ENGINE_HOLDER, 0);
  for (C(ENGINE_NEXT_DISK, 0); Q(ENGINE_HOLDER); C(ENGINE_NEXT_DISK, 0)) {
    const uint32_t letter = Q(ENGINE_LETTER);
    // Done before the tables are skipped, so a letter on a table's holder is counted too. The
    // letter 'C' sets bit 2, the value 4.
    if (letter >= 'A' && letter <= 'Z') disk.letters |= 1u << (letter - 'A');
    if (Q(ENGINE_IS_TABLE)) continue;
    DiskPiece piece;
    piece.begin = Q(ENGINE_BEGIN);
    piece.size = Q(ENGINE_SIZE);
    if (Q(ENGINE_IS_PARTITION)) {
      PartitionSnapshot p;
      p.id = piece.id = Q(ENGINE_ID);
      p.begin = piece.begin;
      p.size = piece.size;
      p.type = Q(ENGINE_TYPE);
      p.fs = Q(ENGINE_FS);
      p.primary = piece.primary = Q(ENGINE_PRIMARY) != 0;
      p.active = Q(ENGINE_ACTIVE) != 0;
      p.letter = letter >= 'A' && letter <= 'Z' ? letter : 0;
      piece.kind = DiskPiece::kPartition;
      disk.partitions.push_back(p);
    } else if (Q(ENGINE_IS_FREE)) {
      piece.kind = DiskPiece::kFree;
      disk.freeAreas.push_back({piece.begin, piece.size});
    }
    // Every holder that is not a table lands here; one that is neither a partition nor free stays
    // kOther with id 0. The lists partitions and freeAreas repeat their part of the pieces in the
    // same order.
    disk.pieces.push_back(piece);
  }
  return disk;
}

// Selects the disk within the caller's frame; false when the engine has no such disk.
bool SelectDiskHere(uint32_t number) {
  C(ENGINE_CUR_DISK, number);
  // The number is read back to learn whether the engine took it. 0 needs its own test, since
  // reading back 0 would look like a match.
  if (number == 0 || Q(ENGINE_CUR_DISK) != number) return false;
  C(ENGINE_SORT_DISK, number);
  return true;
}

// The current holder's name in the numbering in force, with its disk's facts.
PartitionNumbering ReadNumbering(bool linuxStyle) {
  PartitionNumbering out;
  out.number = Q(ENGINE_NUMBER);
  // An unnumbered holder gives the default value, number 0. In the Linux style 0xFFFF counts as
  // unnumbered as well. Returning ahead of the push leaves nothing to pop.
  if (out.number == 0 || (linuxStyle && out.number == 0xFFFF)) return PartitionNumbering{};
  C(ENGINE_PUSH, ENGINE_CUR_DISK);
  // The disk's facts are answered for the current disk, which need not be the one the holder lies
  // on.
  C(ENGINE_CUR_DISK, Q(ENGINE_DISK));
  if (linuxStyle) {
    out.iface.type = Q(ENGINE_DISK_IFACE_TYPE);
    if (out.iface.type == 2 || out.iface.type == 3) {
      out.iface.host = Q(ENGINE_DISK_IFACE_HOST);
      out.iface.bus = Q(ENGINE_DISK_IFACE_BUS);
      out.iface.target = Q(ENGINE_DISK_IFACE_TARGET);
    }
  } else {
    out.hasBiosNumber = Q(ENGINE_DISK_HAS_BIOS_NUM) != 0;
    if (out.hasBiosNumber) out.biosNumber = Q(ENGINE_DISK_BIOS_NUM);
  }
  C(ENGINE_POP, ENGINE_CUR_DISK);
  return out;
}

// The facts of the current holder that every read gives.
void ReadHolderHere(HolderFacts& f) {
  f.number = Q(ENGINE_CURRENT);
  f.type = Q(ENGINE_TYPE);
  f.fs = Q(ENGINE_FS);
  f.fatWidth = Q(ENGINE_FAT_TYPE);
  f.sectorSize = Q(ENGINE_SECTOR_SIZE);
  f.maximum = Q(ENGINE_MAXIMUM);
  f.minimum = Q(ENGINE_MINIMUM);
  f.letter = Q(ENGINE_LETTER);
  f.free = Q(ENGINE_FREE);
  f.found = Q(ENGINE_HOLDER) != 0;
  f.active = Q(ENGINE_ACTIVE) != 0;
  f.hidden = Q(ENGINE_HIDDEN) != 0;
  // Relies on f.found, set a few lines above, so the order of these reads matters.
  f.check = Q(ENGINE_CHECK) != 0 && f.found;
  f.freeKnown = Q(ENGINE_IS_FREE_KNOWN) != 0;
  f.mbr = Q(ENGINE_IS_MBR) != 0;
  f.flagged = Q(ENGINE_FLAG) != 0 || Q(ENGINE_USER_DATA) != 0;
  f.readWrite = Q(ENGINE_DISK_IS_READ_WRITE) != 0;
  f.canSetLetter = Q(ENGINE_CAN_SET_LETTER) != 0;
}

// Reads the facts of the volume on the selected holder. The two error texts are asked for only
// when there is an error and otherwise stay empty.
void ReadVolumeHere(HolderFacts& f) {
  f.useful = (uint64_t{Q(ENGINE_USEFUL_HIGH)} << 32) | Q(ENGINE_USEFUL);
  f.path = AnsweredText16(Q(ENGINE_PATH));
  f.primary = Q(ENGINE_PRIMARY) != 0;
  f.label = LabelBytes();
  f.fsError = Q(ENGINE_FS_ERROR);
  if (f.fsError) {
    f.fsErrorText = CText(Q(ENGINE_FS_ERROR_TEXT));
    f.fsRefusedFeatures = CText(Q(ENGINE_FS_REFUSED_FEATURES));
  }
}

// Uses f.found, so ReadHolderHere has to run on the same facts first, as it does in both callers.
void ReadDiskMarksHere(HolderFacts& f) {
  f.unsupported = static_cast<char>(Q(ENGINE_DISK_UNSUP));
  f.moveHeld = Q(ENGINE_DISK_MOVE_HOLD) != 0;
  f.inUse = f.found ? TextBytes(Q(ENGINE_IN_USE)) : std::string();
  f.structErrors = f.found ? Q(ENGINE_STRUCT_ERRS) : 0;
}

// A partition is found by its id alone and place.disk is not used. For any other piece the disk
// must be made current first, because the sector is looked up on the current disk.
void SelectPlace(const HolderPlace& place) {
  if (place.partition) {
    C(ENGINE_ID, place.id);
    return;
  }
  C(ENGINE_CUR_DISK, place.disk);
  C(ENGINE_FIND_INTERIOR, place.begin);
}

}  // namespace

// The pointer leads into this snapshot's own vector: it is good only while the snapshot lives and
// its disks are not changed.
const DiskSnapshot* MachineSnapshot::disk(uint32_t number) const {
  for (const DiskSnapshot& d : disks)
    if (d.number == number) return &d;
  return nullptr;
}

const PartitionSnapshot* MachineSnapshot::partition(uint32_t number, uint32_t id) const {
  const DiskSnapshot* d = disk(number);
  if (!d) return nullptr;
  for (const PartitionSnapshot& p : d->partitions)
    if (p.id == id) return &p;
  return nullptr;
}

EngineResult<MachineSnapshot> TakeMachineSnapshot() {
  EngineResult<MachineSnapshot> out;
  if (!Q(ENGINE_COMPUTER)) return EngineResult<MachineSnapshot>::failed(kEngineNoComputer);
  // The numbers are collected first because the loop below moves the current disk, which is the
  // cursor DiskNumbers walks with. A number that can no longer be selected is left out of the
  // snapshot without an error.
  const std::vector<uint32_t> numbers = DiskNumbers();
  KeptState kept;
  // SelectDiskHere changes this value for each disk, so it is pushed inside the frame that kept
  // closes.
  C(ENGINE_PUSH, ENGINE_SORT_DISK);
  for (uint32_t number : numbers)
    if (SelectDiskHere(number)) out.value.disks.push_back(ReadSelectedDisk(number));
  return out;
}

std::vector<uint32_t> DiskNumbers() {
  std::vector<uint32_t> numbers;
  if (!Q(ENGINE_COMPUTER)) return numbers;
  KeptValues kept{ENGINE_CUR_DISK, ENGINE_SORT_DISK};
  // Starting from disk 0, the step to the next disk gives the first one, and the walk ends when
  // the current disk is 0 again.
  C(ENGINE_CUR_DISK, 0);
  for (C(ENGINE_DISK_NEXT, 0); Q(ENGINE_CUR_DISK); C(ENGINE_DISK_NEXT, 0)) numbers.push_back(Q(ENGINE_CUR_DISK));
  return numbers;
}

EngineResult<DiskSnapshot> ReadDisk(uint32_t disk) {
  KeptValues kept{ENGINE_COMPUTER, ENGINE_CUR_DISK, ENGINE_SORT_DISK, ENGINE_HOLDER};
  // The failed selection has already touched the current disk; kept puts it back on this path too.
  if (!SelectDiskHere(disk)) return EngineResult<DiskSnapshot>::failed(kEngineNoDisk);
  return {ReadSelectedDisk(disk), 0};
}

HolderFacts ReadHolderFacts(const HolderPlace& place) {
  // Besides the selection, this covers the layout, numbering and letter modes that the two lambdas
  // below switch.
  KeptValues kept{ENGINE_COMPUTER, ENGINE_CUR_DISK,     ENGINE_SORT_DISK,   ENGINE_HOLDER,
                  ENGINE_ORIGINAL, ENGINE_SORT_NUMBERS, ENGINE_SORT_LETTERS};
  HolderFacts f;
  SelectPlace(place);
  f.partition = Q(ENGINE_IS_PARTITION) != 0;
  f.id = Q(ENGINE_ID);
  f.begin = Q(ENGINE_BEGIN);
  f.size = Q(ENGINE_SIZE);
  ReadHolderHere(f);
  if (place.partition) ReadVolumeHere(f);
  ReadDiskMarksHere(f);
  // ENGINE_ORIGINAL 1 answers for the layout on disk, 0 for the planned one; the names are read
  // on the holder's disk, then again with the holder selected in the planned layout.
  auto names = [&place](uint32_t numbering, bool linuxStyle, PartitionNumbering& onDisk, PartitionNumbering& planned) {
    C(ENGINE_SORT_NUMBERS, numbering);
    C(ENGINE_ORIGINAL, 1);
    C(ENGINE_CUR_DISK, Q(ENGINE_DISK));
    onDisk = ReadNumbering(linuxStyle);
    C(ENGINE_ORIGINAL, 0);
    SelectPlace(place);
    planned = ReadNumbering(linuxStyle);
  };
  names(2, false, f.biosOnDisk, f.biosPlanned);
  names(0, true, f.linuxOnDisk, f.linuxPlanned);
  // Selects nothing itself: it relies on names() having run before and left the holder selected in
  // the planned layout. Each call also ends with the planned layout in force.
  auto letters = [](uint32_t scheme, uint32_t& onDisk, uint32_t& planned) {
    C(ENGINE_SORT_LETTERS, scheme);
    C(ENGINE_ORIGINAL, 1);
    onDisk = Q(ENGINE_LETTER);
    C(ENGINE_ORIGINAL, 0);
    planned = Q(ENGINE_LETTER);
  };
  letters(2, f.letter2OnDisk, f.letter2);
  letters(3, f.letter3OnDisk, f.letter3);
  return f;
}


// Reads the selection as it stands, with no place to select, so the step being built stays on its
// holder. Begin and size come from the ENGINE_FULL_ codes, where ReadHolderFacts takes
// ENGINE_BEGIN and ENGINE_SIZE.
HolderFacts ReadOpenStepHolderFacts() {
  KeptValues kept{ENGINE_COMPUTER, ENGINE_CUR_DISK,     ENGINE_SORT_DISK,   ENGINE_HOLDER,
                  ENGINE_ORIGINAL, ENGINE_SORT_NUMBERS, ENGINE_SORT_LETTERS};
  HolderFacts f;
  f.partition = Q(ENGINE_IS_PARTITION) != 0;
  f.id = Q(ENGINE_ID);
  ReadHolderHere(f);
  ReadVolumeHere(f);
  f.begin = Q(ENGINE_FULL_BEGIN);
  f.size = Q(ENGINE_FULL_SIZE);
  ReadDiskMarksHere(f);
  return f;
}

OpenStepPlace ReadOpenStepPlace() {
  OpenStepPlace p;
  p.filled = Q(ENGINE_IS_CONTEXT_FILLED) != 0;
  p.freeBegin = Q(ENGINE_FREE_BEGIN);
  p.freeSize = Q(ENGINE_FREE_SIZE);
  p.begin = Q(ENGINE_FULL_BEGIN);
  p.size = Q(ENGINE_FULL_SIZE);
  p.minimum = Q(ENGINE_MINIMUM);
  p.maximum = Q(ENGINE_MAXIMUM);
  p.fs = Q(ENGINE_FS);
  p.sectorSize = Q(ENGINE_SECTOR_SIZE);
  p.primary = Q(ENGINE_PRIMARY) != 0;
  p.label = LabelBytes();
  return p;
}


EngineSelection CurrentSelection() {
  EngineSelection s;
  s.computer = Q(ENGINE_COMPUTER);
  s.disk = Q(ENGINE_CUR_DISK);
  s.holder = Q(ENGINE_HOLDER) != 0;
  s.id = Q(ENGINE_ID);
  // Without a holder the remaining fields keep their defaults, so the piece is kOther with size 0.
  if (!s.holder) return s;
  s.table = Q(ENGINE_IS_TABLE) != 0;
  s.holderDisk = Q(ENGINE_DISK);
  s.piece.begin = Q(ENGINE_BEGIN);
  s.piece.size = Q(ENGINE_SIZE);
  s.type = Q(ENGINE_TYPE);
  if (Q(ENGINE_IS_PARTITION)) {
    s.piece.kind = DiskPiece::kPartition;
    s.piece.primary = Q(ENGINE_PRIMARY) != 0;
    s.piece.id = Q(ENGINE_ID);
  } else if (Q(ENGINE_IS_FREE)) {
    s.piece.kind = DiskPiece::kFree;
  }
  s.diskUnsupported = Q(ENGINE_DISK_UNSUP) != 0;
  return s;
}

uint32_t CurrentComputer() { return Q(ENGINE_COMPUTER); }

namespace {

// Keeps the bytes at their full answered length, zeros included, as a binary serial number may
// well end in a zero byte. The flag answered tells an empty text from none.
VolumeText VolumeTextOf(uint32_t code) {
  VolumeText out;
  out.fs = Q(ENGINE_FS);
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(Q(code), &length));
  out.answered = bytes != nullptr;
  if (bytes) out.bytes.assign(bytes, length);
  return out;
}

}  // namespace

VolumeText SelectedVolumeLabel() { return VolumeTextOf(ENGINE_LABEL); }

VolumeText SelectedVolumeSerial() { return VolumeTextOf(ENGINE_SERNUM); }

uint32_t SelectedFileSystem() { return Q(ENGINE_FS); }

VolumeError SelectedVolumeError() {
  VolumeError out;
  out.code = Q(ENGINE_FS_ERROR);
  if (out.code) out.text = CText(Q(ENGINE_FS_ERROR_TEXT));
  return out;
}

std::string SelectedVolumeRefusedFeatures() { return CText(Q(ENGINE_FS_REFUSED_FEATURES)); }

VolumeError LastRefusal() {
  VolumeError out;
  out.code = Q(ENGINE_RESIZER_ERROR);
  out.text = CText(Q(ENGINE_RESIZER_ERROR_TEXT));
  return out;
}

// Makes the holder's disk current just for the three reads, then kept gives the caller's disk
// back.
DiskGeometry SelectedHolderDiskGeometry() {
  KeptValues kept{ENGINE_CUR_DISK};
  C(ENGINE_CUR_DISK, Q(ENGINE_DISK));
  DiskGeometry g;
  g.sectorsPerTrack = Q(ENGINE_MAX_SECT);
  g.maxHead = Q(ENGINE_MAX_HEAD);
  g.maxCylinder = Q(ENGINE_MAX_CYL);
  return g;
}

std::u16string AnsweredText16(uint32_t handle) {
  size_t length = 0;
  const auto* units = static_cast<const char16_t*>(EngineTextBytes(handle, &length));
  if (!units) return std::u16string();
  // The engine answers the length in bytes; 8 bytes are 4 units, and an odd last byte is dropped.
  length /= 2;
  while (length > 0 && units[length - 1] == 0) --length;
  return std::u16string(units, length);
}

bool SelectionHoldsDeletedPartition() { return Q(ENGINE_UNDELETE) != 0; }

bool RestartNeededAfterCommit() { return Q(ENGINE_NEED_REBOOT_AFTER) != 0; }

bool MachineScanAsked() { return Q(ENGINE_SCAN_MACHINE_DISKS) != 0; }

void AskForMachineScan(bool asked) { C(ENGINE_SCAN_MACHINE_DISKS, asked ? 1 : 0); }

// Disk and holder are cleared after the computer is set, so nothing selected on the computer
// before stays in force.
void SelectComputer(uint32_t computer) {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, 0);
  C(ENGINE_HOLDER, 0);
}

void SelectDisk(uint32_t computer, uint32_t disk) {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_HOLDER, 0);
}

EngineResult<bool> SelectPartition(uint32_t id) { return Tell(ENGINE_ID, id); }

uint32_t CurrentDisk() { return Q(ENGINE_CUR_DISK); }
EngineResult<bool> MakeDiskCurrent(uint32_t disk) { return Tell(ENGINE_CUR_DISK, disk); }
EngineResult<bool> SelectAreaAround(uint32_t sector) { return Tell(ENGINE_FIND_INTERIOR, sector); }

bool CanCreatePartition() { return Q(ENGINE_CAN_CREATE) != 0; }
void KeepVolumesLockedBetweenSteps(bool keep) { C(ENGINE_NO_RELOCK, keep ? 1 : 0); }
void DiscardRedoSteps() { C(ENGINE_DISCARD_REDO, 0); }

// The sector comes last because it is looked up on the disk made current just before.
void SelectDiskPlace(uint32_t computer, uint32_t disk, uint32_t sector) {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_FIND_INTERIOR, sector);
}

void SelectTable(uint32_t computer, uint32_t disk, uint32_t begin) {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_SORT_DISK, disk);
  C(ENGINE_HOLDER, 0);
  // Steps once before testing, since no holder is selected at the start. When no holder begins at
  // that sector, the walk runs out and leaves none selected.
  do C(ENGINE_NEXT_DISK, 0);
  while (Q(ENGINE_HOLDER) && Q(ENGINE_BEGIN) != begin);
}

StepBuilder::StepBuilder(std::u16string_view name) {
  C(ENGINE_FLUSH, 0);
  // Counted after the flush, so a step still open before this one is already in the list. queue()
  // undoes only when the count has grown: with 3 steps before and 3 after a refusal, the caller's
  // third step stays.
  stepsBefore_ = UndoableSteps();
  // The mark goes below the saved ENGINE_TMP, so the single pop of the mark in queue() gives that
  // value back too.
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 0);
  C(ENGINE_OP_MARK, EngineStepName(name));
  open_ = true;
}

StepBuilder::~StepBuilder() {
  if (queued_ || !open_) return;
  // Never queued: what was recorded goes again.
  firstError_ = firstError_ ? firstError_ : kEngineUserRefused;
  // With firstError_ set, queue() cannot succeed: it closes the frame, flushes and undoes what
  // reached the list. An error noted earlier is kept as the reason.
  queue();
}

// The builder's changes to the step go through here. Only the first error is remembered: if one
// value is refused with 5 and a later one with 7, each caller sees its own error and queue()
// answers 5.
EngineResult<bool> StepBuilder::command(uint32_t code, uint32_t value) {
  if (!open_) return EngineResult<bool>::failed(kEngineNoContext);
  const EngineResult<bool> answer = Tell(code, value);
  if (!answer.ok() && !firstError_) firstError_ = answer.error;
  return answer;
}

EngineResult<bool> StepBuilder::select(uint32_t disk, uint32_t id) {
  if (EngineResult<bool> r = command(ENGINE_CUR_DISK, disk); !r.ok()) return r;
  EngineResult<bool> r = command(ENGINE_ID, id);
  // The engine may accept the command and still hold another id, so it is read back. command() saw
  // no error in that case, which is why firstError_ is set here.
  if (r.ok() && Q(ENGINE_ID) != id) {
    if (!firstError_) firstError_ = kEngineNoHolder;
    return EngineResult<bool>::failed(kEngineNoHolder);
  }
  return r;
}

EngineResult<bool> StepBuilder::open(uint32_t operation) { return command(operation, 0); }

EngineResult<bool> StepBuilder::set(uint32_t code, uint32_t value) { return command(code, value); }

// The error is asked for straight after the value it belongs to. A failed read is answered to the
// caller but not noted in firstError_, so it does not make queue() refuse the step.
EngineResult<uint32_t> StepBuilder::read(uint32_t code) const {
  if (!open_) return EngineResult<uint32_t>::failed(kEngineNoContext);
  const uint32_t value = Q(code);
  if (const uint32_t error = Q(ENGINE_ERROR)) return EngineResult<uint32_t>::failed(error);
  return {value, 0};
}

EngineResult<bool> StepBuilder::queue() {
  // A second call changes nothing and answers kEngineOk with the value false.
  if (!open_) return EngineResult<bool>::failed(queued_ ? kEngineOk : kEngineNoContext);
  open_ = false;
  queued_ = true;
  // Whether the operation's parameters make a whole step, read before the frame closes.
  const bool filled = Q(ENGINE_CONTEXT_OP) == 0 || Q(ENGINE_IS_CONTEXT_FILLED) != 0;
  // Read now, because the pop and the flush below bring their own answers to ENGINE_ERROR.
  const uint32_t filledError = filled ? 0 : Q(ENGINE_ERROR);
  C(ENGINE_POP, ENGINE_STACK_MARK);
  C(ENGINE_FLUSH, 0);
  // The flush's own answer, or the reason of a step the engine dropped.
  const uint32_t flushed = Q(ENGINE_ERROR);
  const uint32_t dropped = Q(ENGINE_REFUSED_STEP_ERROR);
  // The earliest cause wins: a refused value, then the reason for a dropped step, then the flush.
  // With no refused value, dropped 9 and flushed 4, the answer is 9.
  uint32_t error = firstError_ ? firstError_ : dropped ? dropped : flushed;
  // An incomplete step counts only when nothing else failed, and kEngineNoContext stands in when
  // the engine gave no reason, so such a step is never reported as queued.
  if (!error && !filled) error = filledError ? filledError : kEngineNoContext;
  if (!error) return {true, 0};
  // Refused: the step goes again whole, if it stands in the list at all.
  if (UndoableSteps() > stepsBefore_) EngineUndoRedo(false, false, 0);
  return EngineResult<bool>::failed(error);
}
