/*
 * Reads and writes FAT12 and FAT16 volumes, whose root directory is a fixed run of sectors between
 * the last FAT copy and the first data cluster. Open turns the boot sector into the layout fields
 * that the loading methods then work from. For a new layout, ApplyRootEntries sizes the root,
 * LayoutForClusterSize picks the cluster count, PrepareSystemArea builds the root in memory and
 * WriteBootSector puts everything on disk. The entry width is not stored: Is12() derives it from
 * blocks, so a change to blocks can change how the FAT is read and written. root_buffer_ carries
 * the root directory between these steps.
 */
#include "fat/fat16.h"

#include <algorithm>
#include <cstring>

#include "fat/fat_boot.h"
#include "generic/driver/iface.h"
#include "library/endian.h"

namespace resizer {
namespace {

// The FAT12/16 boot sector.
constexpr size_t kJumpAt = 0, kSectorBytesAt = 11, kClusterAt = 13, kReservedAt = 14, kFatCountAt = 16,
                 kRootEntriesAt = 17, kSectors16At = 19, kMediaAt = 21, kFatSectorsAt = 22, kSectorsPerTrackAt = 24,
                 kHeadsAt = 26, kHiddenAt = 28, kSectors32At = 32, kDriveAt = 36, kSignatureAt = 38, kSerialAt = 39,
                 kLabelAt = 43, kTypeAt = 54, kMarkAt = 510;
// At 16 entries a sector this gives 65520 entries, the most whole sectors whose entry count fits
// the 16-bit boot sector field; 4096 sectors would give 65536 and be stored as 0.
constexpr uint32_t kMaxRootSectors = 4095;
// 126 sectors: a multiple of 3, so no 12-bit entry straddles two pieces.
constexpr uint32_t kPiece = 126;

}  // namespace

// The root has no cluster number here, so root_cluster holds the marker that GetEntryFirstCluster
// also returns for it.
FAT16Processor::FAT16Processor() { root_cluster = kFixedRoot; }

// The object comes from a plain new, so the caller has to delete it.
FSProcessor* NewFAT16Processor() { return new FAT16Processor; }

void FAT16Processor::Open() {
  if (sector_size != 512) throw InvalidFileSystem();
  AlignedBuffer sector(512, 512);
  const uint8_t* b = sector.data();
  ReadSectors(0, 1, sector.data());
  if ((b[kJumpAt] != 0xE9 && b[kJumpAt] != 0xEB) || b[kMarkAt] != 0x55 || b[kMarkAt + 1] != 0xAA)
    throw InvalidFileSystem();
  // The 16-bit sector count wins when it is not zero; the 32-bit field is read otherwise.
  const uint32_t total = le16(b + kSectors16At) ? le16(b + kSectors16At) : le32(b + kSectors32At);
  block = b[kClusterAt];
  reserved = le16(b + kReservedAt);
  fat_count = b[kFatCountAt];
  fat_sectors = le16(b + kFatSectorsAt);
  const uint32_t root_entries = le16(b + kRootEntriesAt);
  // The cluster size must be a power of two up to 128 sectors. Root entries take 32 bytes, 16 to a
  // sector, so a count that is not a multiple of 16 would end the root inside a sector.
  if (block == 0 || block > 128 || (block & (block - 1)) || reserved == 0 || fat_count == 0 || fat_count > 127 ||
      fat_sectors == 0 || root_entries == 0 || root_entries % 16)
    throw InvalidFileSystem();
  root_sectors_ = root_entries / 16;
  const uint64_t data = uint64_t{reserved} + uint64_t{fat_count} * fat_sectors + root_sectors_;
  if (data >= total) throw InvalidFileSystem();
  first_data_sector = static_cast<uint32_t>(data);
  const uint32_t clusters = (total - first_data_sector) / block;
  if (clusters < 1 || clusters >= kFat16Below) throw InvalidFileSystem();
  blocks = clusters;
  // The FAT may be too short for the clusters the sector count promises; blocks is then cut to
  // what it can describe. A sector is 1024 half-bytes and an entry takes 3 or 4 of them, so one
  // FAT12 sector holds 341 entries, or 339 clusters after the two reserved ones. A cut that would
  // take a 16-bit volume below kFat12Below is refused, because Is12() would then read its entries
  // with the wrong width.
  if (fat_sectors < GetFATSectors(blocks)) {
    const uint32_t w = blocks >= kFat12Below ? 4 : 3;
    const uint64_t fits = uint64_t{fat_sectors} * 1024 / w;
    if (fits <= 2 || (fits - 2 < kFat12Below && blocks >= kFat12Below)) throw InvalidFileSystem();
    blocks = static_cast<uint32_t>(fits - 2);
  }
  // Counts whole clusters, so sectors left over after the last cluster do not belong to fs_size.
  const uint64_t used = uint64_t{first_data_sector} + uint64_t{blocks} * block;
  if (used > sectors) throw ErrorInSuperblock(msg::kInvalidPartitionSize);
  fs_size = static_cast<uint32_t>(used);
  cluster_alignment = static_cast<uint32_t>((uint64_t{first_data_sector} + start) % block);
  std::memcpy(serial, b + kSerialAt, 4);
  hidden = le32(b + kHiddenAt);
  loader_kind = DetectBootOS(b + kFat16BootCodeAt, kFat16BootCodeBytes);
  blocks_free = blocks;
}

void FAT16Processor::GetInfo(partition_info& info) {
  FATProcessor::GetInfo(info);
  info.root = root_sectors_;
  // Bit 0 of options reports 12-bit entries.
  if (Is12()) info.options |= 1;
}

void FAT16Processor::SetInfo(const partition_info& info) {
  FATProcessor::SetInfo(info);
  root_sectors_ = info.root;
  // Needs root_sectors_ from the line above, since GetFirstDataSector adds it to the base class's
  // result.
  first_data_sector = GetFirstDataSector();
  if (root_sectors_ > kMaxRootSectors || root_sectors_ < (root_entries_used + 15) / 16 ||
      fat_sectors < GetFATSectors(blocks) || uint64_t{blocks} * block + first_data_sector != fs_size)
    RESIZER_INTERNAL("fat", "fs_fat16", "invalid partition information");
}

// p.root is in sectors. Zero takes 32 sectors (512 entries), or more if the source's entries need
// it. A request that is too small is raised to the need, unless nofit is set, which makes it an
// error. root_asked_ is set just when the request is used unchanged, so a raised or default size
// may still grow in AddAlignment.
void FAT16Processor::ApplyRootEntries(const fs_params& p) {
  if (p.root >= 4096) throw Error(msg::kFormatImpossible);
  // A copy's root must hold the source's entries, the label slot included.
  const uint32_t needed_sectors = peer_kind ? (root_entries_used + 15) / 16 : 0;
  if (needed_sectors >= 4096) throw Error(msg::kResizeImpossible);
  root_asked_ = false;
  if (p.root == 0) {
    root_sectors_ = std::max<uint32_t>(needed_sectors, 32);
  } else if (p.root >= needed_sectors) {
    root_sectors_ = p.root;
    root_asked_ = true;
  } else if (!p.nofit) {
    root_sectors_ = needed_sectors;
  } else {
    throw Error(msg::kResizeImpossible);
  }
}

uint32_t FAT16Processor::GetNeededClusters() const {
  // The fixed root holds the root's entries; they need no clusters here.
  const uint32_t all = FATProcessor::GetNeededClusters(), root = GetRootClusters(block);
  // The comparison keeps the unsigned subtraction from wrapping.
  return all > root ? all - root : 0;
}

uint32_t FAT16Processor::GetFirstDataSector() const { return FATProcessor::GetFirstDataSector() + root_sectors_; }

uint32_t FAT16Processor::GetFATSectors(uint32_t clusters) const {
  // Works in half-bytes, 1024 to a sector, rounded up and with the two reserved entries added.
  // 4084 clusters need 3 * 4086 = 12258 half-bytes, or 12 sectors; 4085 clusters need 4 * 4087 =
  // 16348, or 16 sectors.
  return static_cast<uint32_t>(((clusters >= kFat12Below ? 4ull : 3ull) * (uint64_t{clusters} + 2) + 1023) >> 10);
}

// Sets blocks for the current cluster size. True means the space holds more clusters than a FAT16
// layout may have, so blocks was capped. False means either a fit or, with blocks at 0, that this
// cluster size cannot work.
bool FAT16Processor::LayoutForClusterSize(const fs_params& p, FSProcessor* source) {
  const uint64_t head = uint64_t{reserved} + root_sectors_;
  uint64_t clusters = FitClusters(sectors > head ? sectors - head : 0);
  const uint64_t minimum = std::max<uint32_t>(1, source ? GetNeededClusters() : 1);
  if (minimum > std::min<uint64_t>(clusters, kFat16LayoutMax)) {
    blocks = 0;
    return false;
  }
  if (p.minimal) clusters = minimum;
  // Steps down to 4083, unless the contents need 4084 themselves. This comes after the minimal
  // case, so a minimum of 4084 is caught as well.
  if (clusters == kFat12Disputed) {
    if (minimum >= kFat12Disputed) {
      blocks = 0;
      return false;
    }
    clusters = kFat12Disputed - 1;
  }
  if (clusters > kFat16LayoutMax) {
    blocks = kFat16LayoutMax;
    return true;
  }
  blocks = static_cast<uint32_t>(clusters);
  return false;
}

void FAT16Processor::PrepareSystemArea() {
  FATProcessor::PrepareSystemArea();
  root_buffer_ = std::make_unique<AlignedBuffer>(size_t{root_sectors_} * 512, 512);
  // A first byte of 0 ends a directory, so slots left unfilled read as unused.
  std::memset(root_buffer_->data(), 0, root_buffer_->size());
  RewriteRoot(root_buffer_->data(), root_sectors_ * 16);
}

// Relies on first_data_sector and root_sectors_ being set, as RootStart() is their difference. The
// buffer stays loaded for WriteVolumeLabel and FixedRootEntries.
void FAT16Processor::ReadRoot() {
  root_buffer_ = std::make_unique<AlignedBuffer>(size_t{root_sectors_} * 512, 512);
  ReadSectors(RootStart(), root_sectors_, root_buffer_->data());
}

void FAT16Processor::QueueRootDirectory() {
  ReadRoot();
  ParseDirectory(root_buffer_->data(), root_sectors_ * 16, kFixedRoot, kNoParent);
}

int32_t FAT16Processor::GetEntryFirstCluster(const uint8_t* entry) const {
  const uint32_t v = le16(entry + fat_entry::kClusterLow);
  // A directory entry pointing at the root, such as "..", stores 0, while a file with 0 has no
  // clusters.
  if (v == 0) return (entry[fat_entry::kAttributes] & fat_entry::kDirectory) ? kFixedRoot : -1;
  // Stored numbers start at 2 and internal ones at 0, so a stored 5 becomes 3.
  if (v >= 2 && v < uint64_t{blocks} + 2) return static_cast<int32_t>(v - 2);
  return kNoCluster;
}

void FAT16Processor::LoadFATCopy(uint32_t copy) {
  AlignedBuffer piece(size_t{kPiece} * 512, 512);
  const uint64_t first = reserved + uint64_t{copy} * fat_sectors;
  // 43008 entries for 12 bits, 32256 for 16 bits.
  const uint32_t per_piece = Is12() ? kPiece * 512 * 2 / 3 : kPiece * 256;
  const uint64_t entries = uint64_t{blocks} + 2;
  for (uint64_t e0 = 0, s = 0; e0 < entries; e0 += per_piece, s += kPiece) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, fat_sectors - s));
    ReadSectors(first + s, count, piece.data());
    const uint8_t* p = piece.data();
    const uint64_t end = std::min<uint64_t>(entries, e0 + per_piece);
    for (uint64_t e = std::max<uint64_t>(e0, 2); e < end; ++e) {
      const uint64_t i = e - e0;
      uint32_t v;
      if (Is12()) {
        // Two 12-bit entries share three bytes. Entry 3 starts at byte 4 and, being odd, takes the
        // upper 12 bits of the word there.
        const uint32_t word = le16(p + i * 3 / 2);
        v = (i & 1) ? word >> 4 : word & 0xFFF;
        // Bad and end marks are widened to their 28-bit form, so 0xFF8 becomes 0x0FFFFFF8 and
        // RecordFATEntry gets the same marks for every width.
        if (v >= 0xFF7) v |= 0x0FFFF000;
      } else {
        v = le16(p + i * 2);
        if (v >= 0xFFF7) v += 0x0FFF0000;
      }
      if (v) RecordFATEntry(static_cast<uint32_t>(e - 2), v);
    }
  }
}

// Marks clusters in use from a stretch of FAT whose sector number first lies at the start of fat.
// Bits are set but not cleared here. Three FAT12 sectors hold exactly 1024 entries, so first must
// be a multiple of 3, and count too unless the stretch reaches the end of the FAT.
void FAT16Processor::UpdateBlockBitmap(uint32_t first, uint32_t count, const uint8_t* fat) {
  const bool twelve = Is12();
  if (twelve && first % 3) RESIZER_INTERNAL("fat", "fs_fat16", "sector % 3 != 0 in UpdateBlockBitmap");
  if (twelve && count % 3 && first + count < fat_sectors)
    RESIZER_INTERNAL("fat", "fs_fat16", "size % 3 != 0 in UpdateBlockBitmap");
  const uint64_t e0 = twelve ? uint64_t{first} * 512 * 2 / 3 : uint64_t{first} * 256;
  const uint64_t n = twelve ? uint64_t{count} * 512 * 2 / 3 : uint64_t{count} * 256;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = e0 + i;
    // Skips the two reserved entries and the padding behind the last cluster.
    if (e < 2 || e >= uint64_t{blocks} + 2) continue;
    uint32_t v;
    if (twelve) {
      if (i * 3 / 2 + 1 >= uint64_t{count} * 512) break;
      const uint32_t word = le16(fat + i * 3 / 2);
      v = (i & 1) ? word >> 4 : word & 0xFFF;
      // Brings the 12-bit bad mark to the 16-bit one, so the test below leaves bad clusters out
      // for both widths.
      if (v == 0xFF7) v = 0xFFF7;
    } else {
      v = le16(fat + i * 2);
    }
    if (v != 0 && v != 0xFFF7) used_clusters.SetRange(e - 2, e - 1, true);
  }
}

void FAT16Processor::WriteVolumeLabel() {
  // Thrown before the first write, so the volume is still unchanged. root_buffer_ must already be
  // loaded.
  if (root_sectors_ < (uint64_t{root_entries_used} + 15) / 16) throw ResizeRequired();
  RewriteRoot(root_buffer_->data(), root_sectors_ * 16);
  WriteSectors(RootStart(), root_sectors_, root_buffer_->data());
  AlignedBuffer sector(512, 512);
  ReadSectors(0, 1, sector.data());
  FillLabelField(sector.data(), kLabelAt);
  WriteSectors(0, 1, sector.data());
}

// Writes the reserved sectors, the FAT copies and then the root, in disk order. PrepareSystemArea
// must have run, as system_area and root_buffer_ are used as they stand.
void FAT16Processor::WriteBootSector() {
  ReportProgress();
  uint8_t* b = system_area->data();
  uint16_t heads = 0, per_track = 0;
  GetDiskGeometry(&heads, &per_track);
  const uint32_t used = fs_size;
  put_le16(b + kSectorBytesAt, 512);
  b[kClusterAt] = static_cast<uint8_t>(block);
  put_le16(b + kReservedAt, static_cast<uint16_t>(reserved));
  b[kFatCountAt] = fat_count;
  put_le16(b + kRootEntriesAt, static_cast<uint16_t>(root_sectors_ * 16));
  // A total above 65535 is stored as 0 here, which sends readers to the 32-bit field.
  put_le16(b + kSectors16At, used <= 0xFFFF ? static_cast<uint16_t>(used) : 0);
  b[kMediaAt] = 0xF8;
  put_le16(b + kFatSectorsAt, static_cast<uint16_t>(fat_sectors));
  put_le16(b + kSectorsPerTrackAt, per_track);
  put_le16(b + kHeadsAt, heads);
  put_le32(b + kHiddenAt, hidden);
  put_le32(b + kSectors32At, used);
  b[kDriveAt] = 0x80;
  b[kDriveAt + 1] = 0;
  b[kSignatureAt] = 0x29;
  std::memcpy(b + kSerialAt, serial, 4);
  if (write_label) FillLabelField(b, kLabelAt);
  std::memcpy(b + kTypeAt, Is12() ? "FAT12   " : "FAT16   ", 8);
  b[kMarkAt] = 0x55;
  b[kMarkAt + 1] = 0xAA;
  WriteSectors(0, reserved, b);

  const bool twelve = Is12();
  AlignedBuffer piece(size_t{kPiece} * 512, 512);
  for (uint32_t copy = 0; copy < fat_count; ++copy) {
    // A fresh source for each copy starts again at entry 0, so the copies come out alike.
    entry_source source(*this);
    const uint64_t entries = uint64_t{blocks} + 2;
    uint64_t e = 0;
    for (uint32_t s = 0; s < fat_sectors; s += kPiece) {
      const uint32_t count = std::min(kPiece, fat_sectors - s);
      uint8_t* p = piece.data();
      std::memset(p, 0, size_t{count} * 512);
      const uint64_t per_piece = twelve ? uint64_t{count} * 1024 / 3 : uint64_t{count} * 256;
      for (uint64_t i = 0; i < per_piece && e < entries; ++i, ++e) {
        const uint32_t v = source.Next();
        if (twelve) {
          const uint32_t value = v & 0xFFF;
          uint8_t* at = p + i * 3 / 2;
          // Each entry keeps the half-byte of its neighbour. 0x123 followed by 0x456 gives the
          // bytes 23 61 45: the even entry writes 23 01, then the odd one turns 01 into 61 and
          // adds 45.
          if (i & 1) {
            at[0] = static_cast<uint8_t>((at[0] & 0x0F) | (value << 4));
            at[1] = static_cast<uint8_t>(value >> 4);
          } else {
            at[0] = static_cast<uint8_t>(value);
            at[1] = static_cast<uint8_t>((at[1] & 0xF0) | (value >> 8));
          }
        } else {
          put_le16(p + i * 2, static_cast<uint16_t>(v));
        }
      }
      WriteSectors(reserved + uint64_t{copy} * fat_sectors + s, count, p);
    }
    ReportProgress();
  }
  WriteSectors(RootStart(), root_sectors_, root_buffer_->data());
  ReportProgress();
  // progress_total was counted beforehand; a difference means the plan and the writes disagree.
  if (written != progress_total)
    RESIZER_INTERNAL("fat", "fs_fat16", "number of copied sectors differs from counted");
}

// Moves the data area by enlarging the root. first_data_sector is not updated here.
bool FAT16Processor::AddAlignment(uint32_t extra) {
  if (root_asked_ || root_sectors_ + extra > kMaxRootSectors) return false;
  root_sectors_ += extra;
  return true;
}

// Gives null and a count of 0 while no root is loaded. The pointer goes stale once ReadRoot or
// PrepareSystemArea replaces the buffer.
uint8_t* FAT16Processor::FixedRootEntries(uint32_t* count) {
  *count = root_buffer_ ? root_sectors_ * 16 : 0;
  return root_buffer_ ? root_buffer_->data() : nullptr;
}

// FAT12 and FAT16 share the k16 template.
void FAT16Processor::LoadBootCode(uint8_t* sector, uint32_t kind) { CopyLoaderTemplate(fat_width::k16, kind, sector); }

}  // namespace resizer
