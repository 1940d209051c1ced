#pragma once
// The window's typed view of the engine, above the numbered interface (which stays the engine's
// door: the journal and the boot-time script speak it). A snapshot is taken once per refresh and
// read as plain values; a step is built by names (its parameters set, its limits read) and queued
// whole or not at all. The engine's error is a value of the answer, never state to read after.
//
// Every call takes the engine as it finds it and leaves the caller's selection and modes as they
// were: the walks run between a stack mark and its pop.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A value, or the engine's error value (kEngine* of engine/common/codes.h) that stood in its way.
template <class T>
struct EngineResult {
  T value{};
  uint32_t error = 0;
  bool ok() const { return error == 0; }
  static EngineResult failed(uint32_t error) { return EngineResult{T{}, error}; }
};

// A partition as the engine shows it (sectors of its disk).
struct PartitionSnapshot {
  uint32_t id = 0;
  uint32_t begin = 0, size = 0;
  uint32_t type = 0;  // the partition-table type byte
  uint32_t fs = 0;    // the file-system kind
  bool primary = false;
  bool active = false;
  uint32_t letter = 0;  // the drive letter ('A'..'Z') in the letter scheme in force, else 0
};

// An unallocated range of a disk (sectors).
struct FreeAreaSnapshot {
  uint32_t begin = 0, size = 0;
};

// One piece of a disk as the tree lists it, in disk order; the partition tables' own holders
// (an extended partition's frame) are left out, their logical partitions are not.
struct DiskPiece {
  enum Kind : uint8_t { kPartition, kFree, kOther };
  Kind kind = kOther;
  uint32_t id = 0;  // partitions only
  uint32_t begin = 0, size = 0;
  bool primary = false;  // a logical partition lies in the extended one
};

// Where a disk hangs: its interface type (2 and 3 are IDE) and, for IDE, host, bus and target.
struct DiskInterface {
  uint32_t type = 0;
  uint32_t host = 0, bus = 0, target = 0;
};

struct DiskSnapshot {
  uint32_t number = 0;       // the engine's disk number, from 1
  uint32_t shownNumber = 0;  // the number the person sees
  uint32_t sectorSize = 0;
  // The whole disk, also where it is larger than its table can address (may pass 2^32).
  uint64_t sectors = 0;
  bool readWrite = false;  // open for writing
  char unsupported = 0;    // the engine's mark of a disk whose tables it will not write, else 0
  bool moveHeld = false;   // never written: a move on it may have been cut short
  bool archive = false;    // its computer is an archive, not a machine
  bool hasBiosNumber = false;
  uint32_t biosNumber = 0;  // 128 for the first BIOS disk
  DiskInterface iface;
  uint32_t letters = 0;  // bit n: the letter 'A' + n stands on one of its holders
  std::u16string systemName;  // the running system's name of the disk
  std::string model;          // bytes of the system's codepage
  std::vector<DiskPiece> pieces;              // in disk order
  std::vector<PartitionSnapshot> partitions;  // in disk order
  std::vector<FreeAreaSnapshot> freeAreas;    // in disk order
};

struct MachineSnapshot {
  std::vector<DiskSnapshot> disks;  // in the engine's order
  const DiskSnapshot* disk(uint32_t number) const;
  const PartitionSnapshot* partition(uint32_t disk, uint32_t id) const;
};

// The disks of the current computer as they stand in the engine now, pending steps included.
// Fails with kEngineNoComputer when no computer is open.
EngineResult<MachineSnapshot> TakeMachineSnapshot();

// The numbers of the current computer's disks in the engine's order; empty without a computer.
// Like the reads below it keeps the recording mode, so it may run while a step is being built.
std::vector<uint32_t> DiskNumbers();
// One disk as it stands now, pending steps included. Fails with kEngineNoDisk for no such disk.
EngineResult<DiskSnapshot> ReadDisk(uint32_t disk);

// A holder of a disk to read: a partition by its id, any other piece by a sector inside it.
struct HolderPlace {
  uint32_t disk = 0;
  bool partition = false;
  uint32_t id = 0;
  uint32_t begin = 0;
};

// A partition's name as the numbering in force gives it, with the facts of its disk the names
// are made of; number 0 when it has none.
struct PartitionNumbering {
  uint32_t number = 0;
  bool hasBiosNumber = false;
  uint32_t biosNumber = 0;
  DiskInterface iface;
};

// What a view shows of one holder. The volume's facts (useful .. fsRefusedFeatures) are read for
// partitions only; the names and the letters of the other schemes only for a holder read by its
// place, on the layout on disk and on the planned one.
struct HolderFacts {
  bool found = false;  // a holder stands at the place; else the facts are the disk's only
  bool partition = false, primary = false;
  uint32_t id = 0;
  uint32_t begin = 0, size = 0;
  uint32_t number = 0;  // its number in the numbering in force, 0 for none
  uint32_t type = 0;    // the partition-table type byte
  uint32_t fs = 0;      // the file-system kind
  uint32_t fatWidth = 0;  // 12 or 16 for the FAT12/16 kind, else 0
  uint32_t sectorSize = 0;
  uint32_t maximum = 0, minimum = 0;  // sectors a resize may give it
  uint32_t letter = 0;  // in the letter scheme in force ('A'..'Z'), else 0
  uint32_t free = 0;    // sectors its file system has free, when freeKnown
  bool active = false, hidden = false, check = false, freeKnown = false, mbr = false;
  bool flagged = false, readWrite = false, canSetLetter = false;
  char unsupported = 0;  // its disk's mark
  bool moveHeld = false;
  std::string inUse;  // why the running system holds it or its disk; empty when free
  uint32_t structErrors = 0;
  // The volume's facts.
  uint64_t useful = 0;  // sectors of data it holds
  std::u16string path;
  std::string label;  // the label's bytes as its file system keeps them (64, zero-filled)
  uint32_t fsError = 0;
  std::string fsErrorText, fsRefusedFeatures;
  // The names, on disk and planned: the BIOS style numbering and the Linux one.
  PartitionNumbering biosOnDisk, biosPlanned, linuxOnDisk, linuxPlanned;
  uint32_t letter2OnDisk = 0, letter2 = 0, letter3OnDisk = 0, letter3 = 0;
};

// The holder at that place as it stands now. Keeps the recording mode (see DiskNumbers).
HolderFacts ReadHolderFacts(const HolderPlace& place);
// The holder the step being built works on, as the step would leave it: begin and size are the
// step's. No names are read.
HolderFacts ReadOpenStepHolderFacts();

// The place the step being built gives its partition, in the room it may take (sectors), read
// without selecting anything: the step belongs to the selection it was opened on.
struct OpenStepPlace {
  bool filled = false;  // the step's values make a whole step
  uint32_t freeBegin = 0, freeSize = 0;
  uint32_t begin = 0, size = 0;
  uint32_t minimum = 0, maximum = 0;  // of the size
  uint32_t fs = 0;                    // the file-system kind
  uint32_t sectorSize = 0;
  bool primary = false;
  std::string label;  // the label's bytes (64, zero-filled)
};
OpenStepPlace ReadOpenStepPlace();

// The engine's selection now: what the window's current item stands for.
struct EngineSelection {
  uint32_t computer = 0, disk = 0;
  bool holder = false;
  uint32_t id = 0;        // the selected holder's id, 0 for none
  bool table = false;     // the selected holder is a partition table's (an extended partition)
  uint32_t holderDisk = 0;  // the disk the holder lies on
  DiskPiece piece;
  uint32_t type = 0;           // the holder's partition-table type byte
  bool diskUnsupported = false;  // the holder's disk is marked unsupported
};
EngineSelection CurrentSelection();
uint32_t CurrentComputer();

// The selected holder's volume as the engine answers for it now (where a step is being built, as
// the step has it). These read only: nothing is selected.
struct VolumeText {
  uint32_t fs = 0;    // the file-system kind
  std::string bytes;  // as the engine keeps them, up to the length it answers
  bool answered = false;  // the engine answered a text at all
};
// Its label's bytes (a label takes at most 64).
VolumeText SelectedVolumeLabel();
// Its serial number's bytes (16 for ext2/3 and ReiserFS, 8 for NTFS, 4 for FAT).
VolumeText SelectedVolumeSerial();
uint32_t SelectedFileSystem();
// Why the engine changes nothing of the selected volume: the file system's error and its text
// (code 0: none), with the features of a version it refuses (may be empty).
struct VolumeError {
  uint32_t code = 0;
  std::string text;
};
VolumeError SelectedVolumeError();
std::string SelectedVolumeRefusedFeatures();
// The message of the engine's last refusal of a resize, move or copy, with its text.
VolumeError LastRefusal();
// The geometry of the selected holder's disk; all 0 when it has none.
struct DiskGeometry {
  uint32_t sectorsPerTrack = 0, maxHead = 0, maxCylinder = 0;
};
DiskGeometry SelectedHolderDiskGeometry();

// A UTF-16 text the engine answered by handle (a volume's path, a disk's system name), without
// its closing nulls; empty for handle 0 or a handle no longer answered. For a caller that still
// holds a handle from the numbered door.
std::u16string AnsweredText16(uint32_t handle);

// Whether the selected holder is a free area where the engine remembers a deleted partition.
bool SelectionHoldsDeletedPartition();

// Whether the computer must restart (or halt) for the committed steps to take hold.
bool RestartNeededAfterCommit();
// Whether the next finding of the disks scans the machine's own disks too; asked for (or taken
// back) before the disks are found again.
bool MachineScanAsked();
void AskForMachineScan(bool asked);

// The window's selection handed to the engine, which the commands and dialogs then act on.
void SelectComputer(uint32_t computer);
void SelectDisk(uint32_t computer, uint32_t disk);
// A partition (or other holder) by its id, on whatever disk it lies.
EngineResult<bool> SelectPartition(uint32_t id);
// The holder of that disk with the sector inside it.
void SelectDiskPlace(uint32_t computer, uint32_t disk, uint32_t sector);
// The partition table's holder of that disk that begins at that sector (an extended partition).
void SelectTable(uint32_t computer, uint32_t disk, uint32_t begin);
// The disk the engine's commands and its planning act on, 0 for none; made current, the holder
// selection stays as it is.
uint32_t CurrentDisk();
EngineResult<bool> MakeDiskCurrent(uint32_t disk);
// What covers that sector of the current disk (a partition or a free area).
EngineResult<bool> SelectAreaAround(uint32_t sector);

// Whether a partition can be created on any disk of the open computers.
bool CanCreatePartition();
// While a wizard tries and takes back steps, the volumes the pending steps need stay locked
// between them (each replay would otherwise lock them again).
void KeepVolumesLockedBetweenSteps(bool keep);
// Steps taken back leave nothing to redo; the layout is built again where there was.
void DiscardRedoSteps();

// One step of the pending list, built in the order a person gives it: the selection, the operation
// and its parameters. Each set answers the engine's error for that value; the first refused value
// makes queue() take the whole step back and answer that error. A builder that is never queued
// takes its step back when it ends.
class StepBuilder {
 public:
  explicit StepBuilder(std::u16string_view name);
  ~StepBuilder();
  StepBuilder(const StepBuilder&) = delete;
  StepBuilder& operator=(const StepBuilder&) = delete;

  // Selects the partition (or other holder) with that id on that disk.
  EngineResult<bool> select(uint32_t disk, uint32_t id);
  // Opens the operation (ENGINE_CONTEXT, ENGINE_CREATE, ENGINE_COPY ...) on the selection.
  EngineResult<bool> open(uint32_t operation);
  // Sets one parameter of the open operation.
  EngineResult<bool> set(uint32_t code, uint32_t value);
  // A limit or value of the open operation as the engine answers it now (ENGINE_MINIMUM ...).
  EngineResult<uint32_t> read(uint32_t code) const;
  // Queues the step: answers the error of the first refused value, or of the engine's refusal of
  // the step as a whole; the step is then not in the pending list.
  EngineResult<bool> queue();

 private:
  EngineResult<bool> command(uint32_t code, uint32_t value);
  void close();
  bool open_ = false;
  bool queued_ = false;
  uint32_t firstError_ = 0;
  uint32_t stepsBefore_ = 0;
};
