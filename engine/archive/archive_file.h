#pragma once
// The image archive file: what a backup run writes and an archive computer reads.
//
// One file, three parts (the README's "Image archives" section is the user's description):
//   - a 128-byte preamble of ASCII text: "TABULON-ARCHIVE 1 manifest=<16 hex> length=<8 hex>
//     crc32=<8 hex>", padded with spaces and ended by a newline: where the manifest starts,
//     how long it is and the CRC-32 of its bytes;
//   - the data: raw sectors, each extent starting on a 4096-byte boundary; blocks of zeros are
//     left as holes, so the file is sparse where the disk was empty;
//   - the manifest at the end, text lines of space-separated key=value words:
//       disk item=N last_sector= sector_size= sectors_per_track= max_head= max_cylinder=
//            bios= has_bios= interface=T,H,B,G copied=0|1 model=<hex of the text>
//       part item=N disk=<disk item> begin= size= type= active= primary= hidden=
//       extent item=N sector= count= offset= crc32=<one 8-hex CRC per MiB of the extent>
//     Items are numbered from 0 in the order of their lines. A disk item's extents hold the
//     sectors outside its partitions; a part item's extents lie inside the partition.
//
// The reader trusts nothing it reads: every number is parsed strictly and checked against the
// file's size and the item it belongs to before it is used, and every chunk of data is checked
// against its CRC the first time it is read. A bad file gives "Image corrupted" (or
// "Unsupported image version"), never a read outside what was checked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "generic/cancel.h"
#include "library/errors.h"

namespace archive {

inline constexpr uint32_t kVersion = 1;
inline constexpr uint64_t kPreambleBytes = 128;
inline constexpr uint64_t kAlign = 4096;
inline constexpr uint64_t kChunkBytes = 1 << 20;
// A manifest longer than this is refused before it is read.
inline constexpr uint64_t kManifestLimit = 64ull << 20;

enum ItemKind : uint32_t { kItemDisk = 2, kItemPartition = 3 };

struct disk_fields {
  uint32_t last_sector = 0;
  uint32_t sector_size = 512;
  uint32_t sectors_per_track = 63;
  uint32_t max_head = 254;
  uint32_t max_cylinder = 0;
  uint32_t bios = 0;
  uint32_t has_bios = 0;
  uint32_t interface[4] = {};  // type, host, bus, target
  uint32_t copied = 0;         // every sector the disk uses is in the archive
  std::string model;
};

struct part_fields {
  uint32_t disk = 0;  // item index of its disk
  uint32_t begin = 0;
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t active = 0;
  uint32_t primary = 0;
  uint32_t hidden = 0;
};

struct extent {
  uint32_t item = 0;
  uint64_t sector = 0;  // absolute sector of the item's disk
  uint64_t count = 0;
  uint64_t offset = 0;  // byte offset of its data in the file
  std::vector<uint32_t> crcs;
};

struct item {
  ItemKind kind = kItemDisk;
  disk_fields disk;
  part_fields part;
};

// Reads (sector, count) of the source into buf; false on a read error.
using sector_source = std::function<bool(uint64_t sector, uint32_t count, void* buf)>;
using progress_fn = std::function<void(uint64_t done, uint64_t total)>;

class reader {
 public:
  // Opens and checks the file's structure (not yet its data); null with *error set when it
  // cannot be used.
  static std::unique_ptr<reader> Open(const std::string& path, resizer::Message* error);
  ~reader();

  const std::vector<item>& Items() const { return items_; }
  // The disk item a sector range of the disk is read from: every extent of the disk item and
  // of its partitions. Sectors no extent holds read as zeros on a copied disk and fail on any
  // other. A chunk whose CRC does not match fails the read.
  bool ReadDisk(uint32_t disk_item, uint64_t sector, uint32_t count, void* buf);
  // Every chunk of the item's extents (all items when item is past the end) read and checked;
  // a disk item includes its partitions.
  resizer::Message Verify(uint32_t item_index, cancel_flag* cancel, const progress_fn& progress);

 private:
  reader() = default;
  resizer::Message Parse(const std::string& manifest, uint64_t data_end);
  bool Belongs(const extent& e, uint32_t disk_item) const;
  bool VerifyChunk(size_t extent_index, uint64_t chunk);

  int fd_ = -1;
  std::vector<item> items_;
  std::vector<extent> extents_;
  std::vector<std::vector<uint8_t>> verified_;  // per extent, per chunk: 0 unknown, 1 good, 2 bad
};

class writer {
 public:
  static std::unique_ptr<writer> Create(const std::string& path, resizer::Message* error);
  ~writer();

  uint32_t AddDisk(const disk_fields& d);
  uint32_t AddPartition(const part_fields& p);
  // Copies count sectors from the source into the archive as one extent of the item.
  resizer::Message AddExtent(uint32_t item_index, uint64_t sector, uint64_t count, uint32_t sector_size,
                             const sector_source& source, cancel_flag* cancel, const progress_fn& progress);
  // Writes the manifest and the preamble; the file is complete only after this.
  resizer::Message Finish();

 private:
  writer() = default;
  int fd_ = -1;
  uint64_t end_ = kAlign;
  std::vector<item> items_;
  std::vector<extent> extents_;
};

// The manifest text of items and extents, as the writer stores it.
std::string FormatManifest(const std::vector<item>& items, const std::vector<extent>& extents);

}  // namespace archive
