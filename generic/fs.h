#pragma once
// The base of every file-system processor: the partition's place, the counters every file
// system reports, and bounded, aligned, cancellable sector and block-run I/O over the disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "library/bitmap.h"
#include "library/errors.h"
#include "generic/partition_info.h"

class simpledisk;

namespace resizer {

// Sector boundaries a processor hands out with its used-block bitmap for snapshot reading.
using snapshot_boundaries = std::vector<uint64_t>;

// The sectors a file system still reads, as it stood when asked: every sector before `first`
// (absolute: boot, reserved and metadata areas), each block of `block` sectors from there whose
// bit in `used` is set, and every sector past the bitmap's blocks. Not known: every sector.
struct sectors_in_use {
  bool known = false;
  uint64_t first = 0;
  uint32_t block = 1;
  bitmap used;
};

// A disk that reads a volume through a point-in-time snapshot. Processors that can say which
// blocks are in use start it with their bitmap so that only those blocks are preserved.
class snapshot_source {
 public:
  virtual ~snapshot_source() = default;
  virtual void Start(uint64_t base, uint32_t bits, const uint8_t* bitmap) = 0;
  // The sector the snapshot reads at, or -1.
  virtual int64_t GetReadPosition() = 0;
  virtual uint64_t SectorCount() const = 0;
};

// The backup runner's view of a backup: it is told around every piece read from the source.
class backup_reader {
 public:
  virtual ~backup_reader() = default;
  virtual void Begin(uint64_t sector, uint32_t count) = 0;
  virtual void End() = 0;
};

// Told before each write a processor makes, with the absolute sectors it is about to write; a
// throw stops the write. The operation driver sets one where what a write replaces must be kept.
class write_guard {
 public:
  virtual ~write_guard() = default;
  virtual void BeforeWrite(uint64_t sector, uint32_t count) = 0;
  // Writes about to come, each (first sector, count): a guard that keeps what they overwrite
  // may keep it all at once, with one flush where each write alone would cost one.
  virtual void BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs) {
    for (const auto& [sector, count] : runs) BeforeWrite(sector, count);
  }
};

// A buffer whose start is aligned as sector I/O requires.
class AlignedBuffer {
 public:
  AlignedBuffer(size_t size, size_t alignment);
  uint8_t* data() const { return aligned_; }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> raw_;
  uint8_t* aligned_ = nullptr;
  size_t size_ = 0;
};

// The processor contract. The operation driver (generic/driver/iface.cpp) makes a processor through the
// factory, gives it its place with SetPartition, then calls the virtuals below in one of these
// orders: Open [Check] [SnapshotCheck] [GetInfo] [SetLabel] [GetSnapshotBitmap] [Backup]
// [UpdateBootSector], or SetInfo in place of Open, or, for a new file system, CalculateParameters
// then Format or CopyFrom, then GetInfo. Every failure is thrown as a resizer::Error. A virtual
// writes to the disk only where its comment says so, and only through WriteSectors/WriteBlocks.
// fsnone/fs_swap.cpp (Linux swap) and fsnone/fs_none.cpp (raw sectors) are the worked examples.
//
// What every processor can rely on when it copies, and what it must give:
// - Copies between places that overlap on one disk (a move over its own old place) never reach
//   CopyFrom as such. The operation driver moves the source's fs_size sectors to the
//   destination's start itself, with pieces no larger than the distance moved, each flushed and
//   recorded in the move's progress record before the next; then it calls CopyFrom with the
//   source re-placed at the destination's start, so the processor works in one place. A crash
//   or a failing disk during the move is finished or taken back by the driver (at once, or at
//   the next engine start), never by the processor. What CopyFrom then writes over the moved
//   sectors (a grow's new metadata) is kept first by the driver's guard, so a take-back before a
//   table names the new place still restores the file system as it was. A destination whose
//   layout is the source's exactly (KeepsLayoutOf) gets no CopyFrom: the driver calls the moved
//   source's UpdateBootSector instead.
// - An overlapping move to a place smaller than the source's fs_size is done in three passes, so
//   no processor ever shrinks in a place no table names yet: the driver first shrinks the file
//   system in its old place to the destination's size (a processor of the source's kind, placed
//   at the source's start with the smaller size, CalculateParameters then CopyFrom: the in-place
//   resize, with that processor's own safety while it works), flushes, and opens the result; then
//   it moves the now smaller file system as above, and the destination's CopyFrom works in the new
//   place. A kill after the shrink and before the move leaves a whole file system, smaller than its
//   partition, in the old place; a move taken back returns it there, and the caller is told that
//   sectors were written.
// - A copy onto the source's own place (same start: a resize or a change of kind where the file
//   system stands) reaches CopyFrom as such, with the driver's guard set unless the processor
//   says RewritesInPlaceSafely: each sector of the old file system is kept the first time a write
//   replaces it, and a copy cut short is taken back, at once or at the next start.
// - A processor that can lay a file system out at another start over its own old place, keeping
//   part of it where it lies, says so with RelocatesOverOwnPlace, and is then called directly with
//   the source where it stands (no move, no shrink first). The driver's guard keeps every sector of
//   the old file system the copy overwrites, under a progress record that stays until a table
//   names the new start: a kill before that is taken back to the old file system, a kill after it
//   finds the new one whole. Without a record on file (a disk without an identity) the driver
//   moves the sectors as above.
// - A processor whose CopyFrom does not read the source (it lays out a new file system) says so
//   with CopyReadsSource, and is then called directly.
// - A failing transfer throws; the driver takes back a finished move when CopyFrom fails after it.
class FSProcessor {
 public:
  FSProcessor();
  virtual ~FSProcessor();
  FSProcessor(const FSProcessor&) = delete;
  FSProcessor& operator=(const FSProcessor&) = delete;

  // The kind this processor handles, the same for its whole life.
  virtual fs_kind GetFsKind() const = 0;
  // Reads the file system at the place given; writes nothing. Must set fs_size (at most
  // sectors), block, blocks, blocks_free, blocks_bad, and whatever of files, dirs, useful, label
  // and serial the file system keeps. Throws InvalidFileSystem when the signature does not match
  // (detection then tries the next kind), ErrorInSuperblock when it matches but is unusable.
  virtual void Open() = 0;
  // After Open: checks the structures, counts what it tolerates in warnings, may correct the
  // counters Open set; writes only when fix is set. known is the record of an earlier check of
  // the same kind (work it already did may be skipped), or null. quick skips the slow parts.
  virtual void Check(bool quick, bool fix, const partition_info* known) = 0;
  // After Open: a digest of the on-disk bytes that a check's findings rest on, read afresh, so
  // that a volume whose digest is unchanged still holds what an earlier check found. Never 0
  // for a volume that has one; the base has none and answers 0 (every such volume is taken as
  // its record says, as before).
  virtual uint64_t StateFingerprint() { return 0; }
  // After Open on a snapshot disk: checks that the volume as the snapshot shows it is usable.
  // Writes nothing. The base answers "Unable to create volume snapshot".
  virtual void SnapshotCheck();
  // Lays out a new file system in the place given, from params and, for a copy, the opened
  // source (null for a format); the disk may be null (the layout of a plan). Must set fs_size
  // (at most sectors), block, blocks, blocks_free and blocks_bad; writes nothing. Throws
  // "Format impossible" or "Resize impossible" when the result cannot be made to fit.
  virtual void CalculateParameters(const fs_params& params, FSProcessor* source) = 0;
  // After CalculateParameters: writes the source's file system into this place as laid out,
  // reading only through source->ReadSectors/ReadBlocks. A source that overlaps this place
  // starts where it starts (it never moved, or the driver moved it there, above), so the copy
  // works in one place. Sets progress_total and reports through ReportProgress.
  virtual void CopyFrom(FSProcessor* source) = 0;
  // Whether CopyFrom reads the source at all; false for a processor that lays out a new file
  // system instead (swap), which the driver then calls without moving anything first.
  virtual bool CopyReadsSource() const { return true; }
  // Whether CopyFrom over the source's own place (same start) leaves, killed at any write, a
  // file system that reads whole by itself. Where it does not, the driver keeps every sector the
  // copy overwrites and takes the copy back, at once or at the next start, when it is cut short;
  // a processor that keeps sectors itself does so only while the driver's guard is unset.
  virtual bool RewritesInPlaceSafely() const { return false; }
  // After CalculateParameters with a source: whether the layout is the source's exactly, every
  // area where the source has it, so that a move needs no more than the sectors moved and the
  // boot fields that name the place (UpdateBootSector). The base: no.
  virtual bool KeepsLayoutOf(const FSProcessor& source) const { return false; }
  // After Open and a full Check: a copy of the sectors the file system reads as it stands now,
  // which the driver's guard keeps alone (what lies in free blocks is no loss on a take-back).
  // Taken before CopyFrom, which may change the maps it comes from. The base: not known.
  virtual sectors_in_use SectorsInUse() const { return sectors_in_use(); }
  // After CalculateParameters with a checked source that overlaps this place on its disk at another
  // start: whether CopyFrom lays the source out here directly, over its own old place, keeping
  // part of it where it lies, so that the driver need not move every sector first. Writes
  // nothing. When it does, *use receives the sectors the source reads as it stands, which the
  // driver's guard keeps before CopyFrom overwrites them. The base: no.
  virtual bool RelocatesOverOwnPlace(FSProcessor& source, sectors_in_use* use) { return false; }
  // After CalculateParameters: writes a new, empty file system. Sets progress_total and reports.
  virtual void Format() = 0;
  // After Open or SetInfo: writes every sector the file system uses into target (a raw
  // processor on the backup disk, same relative sector numbers), telling reader (may be null)
  // around every piece read. Sets target->progress_total and reports through the target.
  virtual void Backup(FSProcessor* target, backup_reader* reader) = 0;
  // After Open or SetInfo, when the partition has moved: rewrites the boot sector's fields that
  // depend on the place (hidden sectors from params.base, geometry), unless params.keep_boot.
  // The base does nothing: a file system without such fields needs nothing.
  virtual void UpdateBootSector(const fs_params& params);
  // Fills info from the processor. An override calls the base first and adds its own fields.
  virtual void GetInfo(partition_info& info);
  // After an Open that threw ErrorInSuperblock: fills info as GetInfo would with what the
  // superblock plainly says (size, blocks, i-nodes, label, serial), so that the volume can be
  // shown as it is; nothing here makes it changeable. The base fills nothing.
  virtual void DescribeRefused(partition_info& info) { (void)info; }
  // In place of Open: takes a record as it stands, without reading the disk, and leaves the
  // processor as Open would have. The base takes the counters and rejects inconsistent ones.
  virtual void SetInfo(const partition_info& info);
  // After Open or SetInfo: writes params.label and sets label. Throws ResizeRequired when the
  // label does not fit where the file system keeps it (the driver then copies the file system
  // onto its own place with the label). The base answers "Unable to set volume label".
  virtual void SetLabel(const fs_params& params);
  // After Open: sizes used to blocks, sets a bit for every block in use, fills boundaries where
  // the file system has them, and starts the snapshot through StartSnapshot or
  // StartSnapshotRange. The base throws an internal error (no snapshot for this file system).
  virtual void GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used);

  // Services of the base, not to be overridden.
  void SetPartition(simpledisk* disk, uint32_t sector_size, uint32_t start, uint32_t sectors, cancel_flag* cancel,
                    fs_progress progress, const uint32_t* tracked);
  // Sector numbers are relative to the partition's start and bounded by fs_size and the partition.
  void ReadSectors(uint64_t sector, uint32_t count, void* buffer);
  // A backup's read: the reader (when given) is told before it and after it, also when it fails.
  void ReadSectorsForBackup(backup_reader* reader, uint64_t sector, uint32_t count, void* buffer);
  // A backup's batch of listed blocks: read as ReadBlocks does, the reader told around each run
  // of consecutive blocks as by ReadSectorsForBackup, then written to the same sectors of target
  // and its progress reported. The buffer holds count blocks. Block 0 lies at sector block_zero
  // (FAT counts its clusters from its data area).
  void CopyBlocksForBackup(FSProcessor* target, backup_reader* reader, const uint32_t* list, uint32_t count,
                           void* buffer, uint64_t block_zero = 0);
  void WriteSectors(uint64_t sector, uint32_t count, const void* buffer);
  // A write of zeros (kOpZero): the guard and the bounds as for WriteSectors, no buffer; a run of
  // blocks the medium can clear itself costs no transfer of its bytes.
  void ZeroSectors(uint64_t sector, uint32_t count);
  void ZeroBlocks(const uint32_t* blocks, uint32_t count);
  // The buffer holds the listed blocks in list order; consecutive numbers move in one transfer.
  void ReadBlocks(const uint32_t* blocks, uint32_t count, void* buffer);
  // The run of blocks from first on (1 to count) that are alike: all known to read as zeros
  // without a read (*zeros set: a hole of a sparse image), or to be read. A range the bounds of
  // a read would refuse is never told as zeros: its read names the fault.
  uint32_t BlockRun(uint32_t first, uint32_t count, bool* zeros) const;
  void WriteBlocks(const uint32_t* blocks, uint32_t count, const void* buffer);
  void ReportProgress();
  // Tells the driver's guard (when set) of writes about to come, each (first sector of this
  // processor, count), so that it keeps what they overwrite at once.
  void BeforeWrites(const std::vector<std::pair<uint64_t, uint32_t>>& runs);
  // The disk's heads and sectors per track, through the disk interface.
  void GetDiskGeometry(uint16_t* heads, uint16_t* sectors_per_track) const;
  void ForceBlockSize(const FSProcessor* other);
  // While source and destination overlap a move must not stop half-way.
  void DisableCancel();
  bool Intersects(const FSProcessor& other) const;
  // Starts the snapshot watching the blocks set in used (each of sectors_per_bit sectors).
  void StartSnapshot(uint64_t first, uint32_t sectors_per_bit, const bitmap& used);
  void StartSnapshotRange(uint64_t first, uint32_t count, uint32_t total);
  int64_t GetSnapshotReadInfo();
  static uint32_t CurrentTime();

  // The place: set by SetPartition (the driver; SetInfo takes sector_size from the record when
  // no disk was given); a processor reads them and changes none.
  simpledisk* disk = nullptr;
  uint32_t sector_size = 0;
  uint32_t start = 0;
  uint32_t sectors = 1;
  cancel_flag* cancel_given = nullptr;
  const cancel_flag* cancel;
  // Set by the driver only, for as long as it needs it; a processor never sets it.
  write_guard* guard = nullptr;
  fs_progress progress;
  // Sectors the engine follows (the first is the boot sector): given by SetPartition; a copy
  // carries them to where they land, or 0 when they do not move along.
  uint32_t tracked[4] = {};

  // The file system: set by Open, CalculateParameters or SetInfo (and Check may correct them);
  // GetInfo hands them on. Sizes are in sectors, counts in blocks of block sectors.
  uint32_t fs_size = 1;
  uint32_t block = 1;
  uint32_t blocks = 0;
  uint32_t blocks_free = 0;
  uint32_t blocks_bad = 0;
  uint32_t files = 0;
  uint32_t dirs = 1;
  uint64_t useful = 0;
  uint32_t warnings = 0;
  char label[64] = {};
  uint8_t serial[16] = {};

  // Progress: progress_total is set by the processor before a long write; written is counted
  // by the base on every write.
  uint32_t progress_total = 0;
  uint32_t written = 0;

 private:
  void Transfer(int op, uint64_t sector, uint32_t count, void* buffer);
  template <typename Move>
  void ForEachRun(const uint32_t* blocks, uint32_t count, uint8_t* buffer, Move move);
  void KeepRunsOf(const uint32_t* blocks, uint32_t count);
};

// Writes pieces of a copy to the destination and reports progress after each one.
class SectorWriter {
 public:
  SectorWriter(const uint8_t* buffer, FSProcessor* destination) : buffer_(buffer), destination_(destination) {}
  // Writes count destination sectors from the start of the buffer at sector first.
  void Write(uint64_t first, uint32_t count);

 private:
  const uint8_t* buffer_;
  FSProcessor* destination_;
};

}  // namespace resizer
