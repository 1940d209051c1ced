#pragma once
// The disk as the file-system processors see it: sector transfers and a geometry. The engine's
// disks and the snapshot disk implement it; the processors never see more of a disk than this.
#include <cstdint>
#include <string>

// Sector operations of Io and PlatformIo.
// kOpFlush returns once every write before it is on the medium; its failure is a write error.
// kOpZero is a write after which the sectors read back as zeros; it takes no buffer. The medium
// clears them itself where it can (a sparse image, a device that zeroes ranges), so a large
// clear costs little; a PlatformIo that cannot answers false and the disk writes zeros instead.
enum DiskOp : int { kOpRead = 2, kOpWrite = 3, kOpInvalidate = 5, kOpFlush = 6, kOpZero = 7 };

class simpledisk {
 public:
  // What the layers above keep of the disk goes with it (ForgetDisksAsTheyGo): a disk made later
  // at the same address is another disk.
  virtual ~simpledisk();
  // Moves count sectors at sector; *done receives how many were transferred (skipped
  // sectors included). False only when the transfer was abandoned.
  virtual bool Io(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) = 0;
  // Everything written so far reaches the medium; false is a write error.
  bool Flush() { return Io(kOpFlush, 0, nullptr, 0, nullptr); }
  // The run of sectors from sector on (at least 1, at most count) that are alike: all known to
  // read as zeros without being read (*zeros set: a hole of a sparse image), or not known so
  // (they must be read). A disk that cannot tell answers count, not known.
  virtual uint64_t SectorRun(uint64_t sector, uint64_t count, bool* zeros) {
    (void)sector;
    *zeros = false;
    return count;
  }
  // What names this disk across runs of the program (empty when nothing does): the key of the
  // progress record of a move on it.
  virtual std::string Identity() const { return {}; }
  // The disk's size in sectors as the medium answers it now (0 when not known): part of the proof
  // that a move record belongs to the disk.
  virtual uint64_t MediumSectors() const { return 0; }
  // How many sector writes the disk failed and the user chose to go past (Ignore, Ignore all)
  // since the disk was made: what those sectors should hold is not on them. It only grows, so a
  // writer that compares it before and after its writes knows whether every one of them landed.
  virtual uint64_t IgnoredWrites() const { return 0; }
  // Heads and sectors per track for the boot sectors a processor writes. A disk without a
  // modelled geometry (a snapshot) answers the geometry every snapshot has: 16 heads, 63 sectors.
  virtual void GetDiskGeometry(uint16_t* heads, uint16_t* sectors_per_track) const {
    *heads = kSnapshotHeads;
    *sectors_per_track = kSnapshotSectorsPerTrack;
  }

  static constexpr uint16_t kSnapshotHeads = 16;
  static constexpr uint16_t kSnapshotSectorsPerTrack = 63;

  uint32_t sector_size = 512;
};

// A layer above that keeps something per disk (the finished moves, the checks kept for a copy)
// names here, once, when it first keeps something, what forgets a disk: each disk calls it as it
// goes. So this layer, which every disk stands on, calls nothing above it. At most
// kDiskForgetters are named; naming one again does nothing.
using disk_forgetter = void (*)(const simpledisk* disk);
inline constexpr int kDiskForgetters = 4;
void ForgetDisksAsTheyGo(disk_forgetter forget);
