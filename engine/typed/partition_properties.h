#pragma once
// What the property pages show of one partition and of one disk, read from the engine once per page
// as plain values, and the file-system check that gathers the figures only a check knows. Every
// read leaves the caller's selection and modes as they were; the engine's error is a value.
#include <cstdint>
#include <string>

#include "engine/typed/typed_engine.h"

// The file-system facts of one partition. Sizes in sectors of its disk unless named in bytes; a
// figure the engine does not have for the kind reads 0.
struct PartitionProperties {
  uint32_t sectorSize = 0;      // bytes per sector of the partition's disk
  uint32_t fileSystemSize = 0;  // sectors the file system spans
  // Whether a check has gathered the figures that need one; while not, checkError tells a check
  // that failed (the figures are unavailable) from one still to come (they are being calculated).
  bool checked = false;
  uint32_t checkError = 0;
  std::string checkErrorText;  // the engine's own words on that failure, when it gave some

  uint32_t bootSectors = 0;  // the reserved area before the file system's own structures
  uint32_t fatSectors = 0, fatCount = 0;
  uint32_t rootEntries = 0, rootEntriesUsed = 0;  // FAT16's fixed root folder
  uint32_t journalSectors = 0;                    // ext3's journal, NTFS's log file
  // ext2/ext3 options.
  bool sparseSuperblocks = false, fileTypesInFolders = false, largeFiles = false;

  uint32_t blockSectors = 0;  // a cluster or block
  uint32_t blocks = 0, blocksBad = 0;
  bool freeKnown = false;
  uint32_t blocksFree = 0;  // meaningful only when freeKnown

  uint32_t inodeBytes = 0;  // one i-node (or NTFS file record)
  uint32_t inodes = 0, inodesFree = 0;
  uint32_t bytesPerInode = 0;  // the space ext2 plans per i-node

  // Counts a check gathered.
  uint32_t files = 0, folders = 0, hardLinks = 0, symbolicLinks = 0, blockDevices = 0, characterDevices = 0,
           sockets = 0, fifos = 0;

  // Faults of the partition's place in its table (kStructure* bits).
  uint32_t structureErrors = 0;
};

// The bits of PartitionProperties::structureErrors.
enum : uint32_t {
  kStructureOverlapping = 0x1,
  kStructureReadError = 0x2,
  kStructureNoSignature = 0x4,
  kStructureWriteError = 0x8,
};

// The facts of the partition with that id on that disk. Fails with kEngineNoComputer without a
// computer, kEngineNoDisk or kEngineNoHolder when the disk or the partition is not there.
EngineResult<PartitionProperties> ReadPartitionProperties(uint32_t disk, uint32_t id);

// A disk's geometry and the interface it hangs on.
struct DiskProperties {
  uint32_t sectorSize = 0;
  uint32_t sectorsPerTrack = 0;
  uint64_t heads = 0;      // counted from 1
  uint64_t cylinders = 0;  // counted from 1
  uint32_t interfaceType = 0;  // 0 unknown, 2 and 3 the IDE kinds, others addressed by host/bus/target
  uint32_t interfaceHost = 0, interfaceBus = 0, interfaceTarget = 0;
};

// Fails with kEngineNoComputer or kEngineNoDisk.
EngineResult<DiskProperties> ReadDiskProperties(uint32_t disk);

// Checks the file system of the partition with that id on that disk, the partition locked while
// it runs: answers whether the figures are now gathered. A check may run on a worker thread while
// the caller waits; CancelEngineWork() from another thread cuts it short.
EngineResult<bool> CheckFileSystem(uint32_t disk, uint32_t id);

// Asks the engine's running work (a check, the pending steps being applied) to stop at its next
// safe point; ClearEngineCancel() takes the request back once that work is over.
void CancelEngineWork();
void ClearEngineCancel();
