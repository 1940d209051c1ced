#pragma once
// The base of every file-system processor: the partition's place, the counters every file
// system reports, and bounded, aligned, cancellable sector and block-run I/O over the disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/errors.h"
#include "generic/partition_info.h"

class bitmap;
class simpledisk;

namespace resizer {

// Sector boundaries a processor hands out with its used-block bitmap for snapshot reading.
using snapshot_boundaries = std::vector<uint64_t>;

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

class FSProcessor {
 public:
  FSProcessor();
  virtual ~FSProcessor();
  FSProcessor(const FSProcessor&) = delete;
  FSProcessor& operator=(const FSProcessor&) = delete;

  virtual fs_kind GetFsKind() const = 0;
  // Throws InvalidFileSystem when the signature does not match, ErrorInSuperblock when it
  // matches but the file system is unusable.
  virtual void Open() = 0;
  virtual void Check(bool quick, bool fix, const partition_info* known) = 0;
  virtual void SnapshotCheck();
  virtual void CalculateParameters(const fs_params& params, FSProcessor* source) = 0;
  virtual void CopyFrom(FSProcessor* source) = 0;
  virtual void Format() = 0;
  virtual void Backup(FSProcessor* target, backup_reader* reader) = 0;
  virtual void UpdateBootSector(const fs_params& params);
  virtual void GetInfo(partition_info& info);
  virtual void SetInfo(const partition_info& info);
  virtual void SetLabel(const fs_params& params);
  virtual void GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used);

  void SetPartition(simpledisk* disk, uint32_t sector_size, uint32_t start, uint32_t sectors, cancel_flag* cancel,
                    fs_progress progress, const uint32_t* tracked);
  // Sector numbers are relative to the partition's start and bounded by fs_size and the partition.
  void ReadSectors(uint64_t sector, uint32_t count, void* buffer);
  void WriteSectors(uint64_t sector, uint32_t count, const void* buffer);
  // The buffer holds the listed blocks in list order; consecutive numbers move in one transfer.
  void ReadBlocks(const uint32_t* blocks, uint32_t count, void* buffer);
  void WriteBlocks(const uint32_t* blocks, uint32_t count, const void* buffer);
  void ReportProgress();
  void GetDiskGeometry(uint16_t* heads, uint16_t* sectors_per_track) const;
  void ForceBlockSize(const FSProcessor* other);
  // While source and destination overlap a move must not stop half-way.
  void DisableCancel();
  bool Intersects(const FSProcessor& other) const;
  void StartSnapshot(uint64_t first, uint32_t count, const bitmap& used);
  void StartSnapshotRange(uint64_t first, uint32_t count, uint32_t total);
  int64_t GetSnapshotReadInfo();
  static uint32_t CurrentTime();

  simpledisk* disk = nullptr;
  uint32_t sector_size = 0;
  uint32_t start = 0;
  uint32_t sectors = 1;
  uint32_t fs_size = 1;
  uint32_t blocks_free = 0;
  uint32_t blocks_bad = 0;
  uint32_t block = 1;
  uint32_t blocks = 0;
  uint32_t warnings = 0;
  uint32_t progress_total = 0;
  uint32_t written = 0;
  char label[64] = {};
  uint8_t serial[16] = {};
  uint32_t files = 0;
  uint32_t dirs = 1;
  uint64_t useful = 0;
  uint32_t tracked[4] = {};
  cancel_flag* cancel_given = nullptr;
  const cancel_flag* cancel;
  fs_progress progress;

 private:
  void Transfer(int op, uint64_t sector, uint32_t count, void* buffer);
  template <typename Move>
  void ForEachRun(const uint32_t* blocks, uint32_t count, uint8_t* buffer, Move move);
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
