#pragma once
// The partition-table layer: reading every table chain into each disk's table tree, the layout
// analysis that rebuilds the holder lists, and writing changed table levels.
#include <cstdint>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "engine/common/state.h"
#include "engine/model/layout_seam.h"

class archive_computer;
class archive_reader;
class local_computer;
class pv_computer;
class stddisk;
class holder;
class table_holder;
class partition_holder;
struct holder_identity;

// The walk and analysis modes (LayoutMode) are the model's, which asks for the analysis too.

// The unsupported-disk types this reader gives (the overlay types come from the disk model).
inline constexpr uint8_t kUnsupportedGpt = 0xEE;
// A chain that loops, leaves the disk or its extended partition: the link's own type is kept.
bool IsReaderUnsupportedType(uint8_t type);
// A disk that is shown but never written: an overlay, a dynamic disk, GPT or a broken chain.
bool IsUnsupportedDisk(const stddisk* disk);
// Opened for writing and not a disk that is shown but never written (an overlay, a dynamic disk,
// GPT, a broken chain).
bool IsWritableDisk(const stddisk* disk);
// Whether the disk's table may change: the same as IsWritableDisk, except that partitions the
// running system holds are allowed (their entries never change; the kernel takes the others one
// by one), while the disk held as a whole is not.
bool IsTableWritable(const stddisk* disk);
// Why the running system holds the partition or one inside it (an extended partition around a
// held logical), as the volume says; empty when it holds none.
std::string HeldInside(const holder* h);
// On a disk whose table may change, held by nothing of the running system, and its entry does
// not end past the disk's end.
bool IsWritablePartition(const holder* h);
// The error a step refused by the ones above sets: in use when the running system holds something
// on the disk, read-only otherwise.
uint32_t UnwritableError(const stddisk* disk);

// Runs the analysis for every opened disk of computer; the write bit applies only to disk and
// the collapse bit is dropped for the other disks when disk is given. Answers false when a table
// sector could not be read (the disk is still modelled). A table level that had to be written
// and could not be throws resizer::Error (Write error) once the model is rebuilt; its changed
// mark stays.
bool AnalyseLayout(pv_computer* computer, stddisk* disk, uint32_t mode);
// The tables of every opened disk read into the model, the baseline trees kept; disks whose
// entries share sectors are marked never to be written. False as AnalyseLayout.
bool ScanComputer(pv_computer* computer);
// The current trees become the baseline (after a commit) / the baseline trees become current
// again (a revert), each followed by the analysis of every computer.
void RebaseLayout();
void RevertLayout();
// Code 43: an archive computer over the reader with its tables read; null when the reader gives
// no usable disk.
archive_computer* OpenArchiveComputer(std::unique_ptr<archive_reader> reader);
// The local computer with its tables read, made at the first call (flags: the open flags).
local_computer* OpenLocalComputer(uint32_t flags);
// Short form: mode 2 when write, or-ed with 1 when collapse is exactly 1.
bool AnalyseLayoutFor(pv_computer* computer, bool write, stddisk* disk, int collapse);
// The analysis every entry change ends with: writing this disk's changed levels when commit.
void AnalyseAfterChange(stddisk* disk, bool commit);

// Marks the master boot record level changed and writes the disk's tables.
void RewriteDiskTables(stddisk* disk);

// A new partition in the model (and on disk with commit); null when no entry can take it.
partition_holder* CreatePartition(uint32_t start, uint32_t offset, uint32_t length, bool primary, stddisk* disk,
                                  uint8_t type, holder_identity* identity, bool commit, int index_hint);

// Entry changes that end with the analysis.
void SetType(holder* h, uint8_t type, bool commit);
void SetHiddenMode(holder* h, uint32_t mode, bool commit);
void SetEntryIndex(holder* h, int index, bool commit);

// Boot-manager location. The 8 bytes: u32 sector, BIOS drive, two kept bytes, replace-boot-code.
inline constexpr int kBootRecordDrive = 4;
inline constexpr int kBootRecordReplaceCode = 7;
// The disk whose recorded location points into [start, start + length), or null.
stddisk* FindBootManagerRecord(stddisk* disk, uint32_t start, uint32_t length, bool own_disk);
void ClearBootManagerRecord(stddisk* record_disk, bool no_write);
// Points the disk's recorded location at sector on BIOS drive (the two kept bytes stay) and
// writes the disk's tables.
void StoreBootManagerRecord(stddisk* record_disk, uint32_t sector, uint8_t drive);
void ClearBootManagerRecordFor(holder* partition, bool no_write);
bool HasBootManagerRecord(const holder* partition);

// Ranges of a disk as (start, length): with unpartitioned the parts no partition covers, else the
// sectors holding tables.
std::vector<std::pair<uint32_t, uint32_t>> ListDiskRanges(stddisk* disk, bool unpartitioned);
uint64_t SumRangeLengths(stddisk* disk, bool unpartitioned);

// Which entry types UpdateLbaTypes may change.
enum class lba_retype {
  kAll,       // the disk's LBA mode was switched: every FAT and extended entry takes its CHS form
  kRequired,  // after a step: an entry keeps its type unless its size or place no longer fits it
};

// Switches partition types between their CHS and LBA forms; with use_lba, lettered partitions
// past the reach of CHS take the LBA form either way.
void UpdateLbaTypes(pv_computer* computer, bool use_lba, stddisk* disk, bool commit,
                    lba_retype which = lba_retype::kAll);
// The FAT type byte for a partition of h's size (FAT12 when its record says so).
uint8_t FatTypeForSize(const holder* h);
