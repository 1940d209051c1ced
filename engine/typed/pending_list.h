#pragma once
// The queued steps as the commit will carry them out, read once as plain values: each engine
// operation of the pending list in queue order, what kind it is, the step it belongs to, its work
// estimate, and the holder it works on as the operation finds it and as it leaves it. The pending
// list's text and the commit window's progress are made of these alone.
//
// The read leaves the caller's selection and modes as they were, and selects no pending operation
// that the caller had not: it runs in the typed layer's frame.
#include <cstdint>
#include <string>
#include <vector>

// What a pending operation does.
enum class PendingKind : uint8_t {
  kOther,       // a kind the list has no name for
  kSetActive,
  kChange,      // a move, resize or conversion of a partition in place
  kCopy,        // a copy of a partition to a place
  kCopyCreate,  // the partition a copy makes
  kCreate,
  kDelete,
  kClearDisk,
  kCopyDisk,
  kCopyFirstSector,  // the first sector of a disk copied to another
  kHidden,
  kLabel,
  kLbaTypes,  // the types of a disk's partitions set or cleared to their LBA forms
  kLetter,
  kType,
  kUserDefined,  // a step of the application's own (its value says which)
  kWipe,
  kTableSlot,  // the partition's entry moved in its table
  kClone,      // a copy of a partition onto an existing one
  kFormat,
  kUndelete,
  kBackupClose,  // the backup run's last operation
  kBackupDisk,
  kBackupPartition,
};

// One side of a pending operation: its holder as the operation finds it (before) or leaves it
// (after), with the facts of the holder's disk. A side the operation has not (a delete has no
// after) is the other one.
struct PendingSide {
  uint32_t disk = 0;        // the engine's disk number
  uint32_t shownDisk = 0;   // the number the person sees
  bool archive = false;     // the disk's computer is an archive, not a machine
  uint32_t sectorSize = 0;
  uint32_t maxHead = 0, sectorsPerTrack = 0;  // the disk's geometry; no sectors per track: none
  bool lba = false;         // the disk's partition types are their LBA forms
  uint32_t begin = 0, size = 0;  // sectors of its disk; type 0 and size 0 where there is no partition
  uint32_t type = 0;        // the partition-table type byte
  bool primary = false;
  uint32_t hidden = 0;      // 0, or how it is hidden (2: for the NT family)
  uint32_t letter = 0;      // the drive letter ('A'..'Z') in the letter scheme in force, else 0
  uint32_t fs = 0;          // the file-system kind
  uint32_t fatWidth = 0;    // 12 or 16 for the FAT12/16 kind, else 0
  std::string label;        // the label's bytes as its file system keeps them (64, zero-filled)
  uint32_t clusterSectors = 0;
  uint32_t fats = 0;         // FAT copies
  uint32_t inodeBytes = 0;   // bytes of the volume per inode (ext2/3)
  uint32_t rootEntries = 0;  // FAT12/16 root directory entries
};

struct PendingOperation {
  PendingKind kind = PendingKind::kOther;
  uint32_t step = 0;        // the queued step it is part of (shared by that step's operations); 0: none
  uint32_t estimate = 0;    // the engine's estimate of its work
  bool restartBefore = false;  // the computer must restart before it runs
  uint32_t parameter = 0;   // the passes of a wipe or a clear
  uint32_t userValue = 0;   // what a user-defined step leaves behind
  PendingSide before, after;  // not read for a user-defined step
};

// The pending list in queue order; with backup, instead the backups marked on the disks and
// partitions, as the run that makes their image carries them out. Empty when nothing is queued.
std::vector<PendingOperation> ReadPendingOperations(bool backup = false);
