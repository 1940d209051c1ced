/*
 * Reads and writes FAT32 volumes, where the root directory is an ordinary cluster chain and the
 * reserved area also holds an information sector and backups. Open fills the layout fields that
 * the FAT and directory readers depend on. For a new layout, LayoutForClusterSize picks the
 * cluster count, CalculateParameters puts the root at cluster 0, PrepareSystemArea fills in the
 * loader sectors, and WriteBootSector completes the reserved area and writes it with the FATs.
 * Clusters are counted from 0 in memory and from 2 on disk, so each conversion shifts by 2.
 */
#include "fat/fat32.h"

#include <algorithm>
#include <cstring>

#include "fat/fat_boot.h"
#include "generic/driver/iface.h"
#include "library/endian.h"

namespace resizer {
namespace {

// The FAT32 boot sector.
constexpr size_t kJumpAt = 0, kSectorBytesAt = 11, kClusterAt = 13, kReservedAt = 14, kFatCountAt = 16,
                 kRootEntriesAt = 17, kSectors16At = 19, kMediaAt = 21, kFatSectors16At = 22,
                 kSectorsPerTrackAt = 24, kHeadsAt = 26, kHiddenAt = 28, kSectors32At = 32, kFatSectorsAt = 36,
                 kFlagsAt = 40, kVersionAt = 42, kRootClusterAt = 44, kInfoSectorAt = 48, kBackupAt = 50,
                 kDriveAt = 64, kSignatureAt = 66, kSerialAt = 67, kLabelAt = 71, kTypeAt = 82, kMarkAt = 510;
// The information sector.
constexpr size_t kInfoLeadAt = 0, kInfoStructAt = 484, kInfoFreeAt = 488, kInfoNextAt = 492;
// Stored low byte first, these read "RRaA" and "rrAa" on disk.
constexpr uint32_t kInfoLead = 0x41615252, kInfoStruct = 0x61417272;
constexpr uint32_t kBackupSector = 6;
// The highest cluster number on disk is then 0x0FFFFFEF, which stays clear of the bad mark
// 0x0FFFFFF7 and the end marks above it.
constexpr uint32_t kMaxClusters = 0x0FFFFFEE;
// Applies to new layouts and lies above the FAT16 limit of 65525. Open accepts smaller volumes.
constexpr uint32_t kMinClusters = 65536;
// 127 sectors keep each request below 64 KB.
constexpr uint32_t kPiece = 127;
// Entries take 4 bytes, 128 to a sector, so a piece holds 16256.
constexpr uint32_t kEntriesPerPiece = kPiece * 128;

}  // namespace

FSProcessor* NewFAT32Processor() { return new FAT32Processor; }

void FAT32Processor::Open() {
  if (sector_size != 512) throw InvalidFileSystem();
  AlignedBuffer sector(512, 512);
  const uint8_t* b = sector.data();
  ReadSectors(0, 1, sector.data());
  // A non-zero 16-bit FAT size belongs to FAT12 or FAT16, so such a volume is refused here.
  if ((b[kJumpAt] != 0xE9 && b[kJumpAt] != 0xEB) || b[kMarkAt] != 0x55 || b[kMarkAt + 1] != 0xAA ||
      le16(b + kFatSectors16At) != 0)
    throw InvalidFileSystem();
  // Here the 32-bit count comes first and the 16-bit one is the fallback, the reverse of the order
  // for FAT16.
  const uint32_t total = le32(b + kSectors32At) ? le32(b + kSectors32At) : le16(b + kSectors16At);
  block = b[kClusterAt];
  reserved = le16(b + kReservedAt);
  fat_count = b[kFatCountAt];
  fat_sectors = le32(b + kFatSectorsAt);
  if (block == 0 || block > 128 || (block & (block - 1)) || reserved == 0 || fat_count == 0 || fat_count > 127 ||
      fat_sectors == 0)
    throw InvalidFileSystem();
  const uint64_t data = uint64_t{reserved} + uint64_t{fat_count} * fat_sectors;
  if (data >= total) throw InvalidFileSystem();
  first_data_sector = static_cast<uint32_t>(data);
  const uint32_t clusters = (total - first_data_sector) / block;
  if (clusters < 1 || clusters > kMaxClusters) throw InvalidFileSystem();
  blocks = clusters;
  // A FAT too short for the volume limits the clusters to those it has entries for: 1000 sectors
  // hold 128000 entries, so 127998 clusters.
  if (fat_sectors < GetFATSectors(blocks)) blocks = fat_sectors * 128 - 2;
  const uint32_t root = le32(b + kRootClusterAt);
  // Tested after blocks may have shrunk, so the root's first cluster is sure to have a FAT entry.
  if (root < 2 || root - 2 >= blocks) throw InvalidFileSystem();
  root_cluster = static_cast<int32_t>(root - 2);
  // The low four bits name the active copy. Bit 7 turns mirroring off, which is why it is inverted
  // for fats_mirrored. A copy number beyond the last FAT refuses the volume even when mirroring is
  // on.
  active_fat = b[kFlagsAt] & 0x0F;
  if (active_fat >= fat_count) throw InvalidFileSystem();
  fats_mirrored = (b[kFlagsAt] & 0x80) ? 0 : 1;
  const uint64_t used = uint64_t{first_data_sector} + uint64_t{blocks} * block;
  if (used > sectors) throw ErrorInSuperblock(msg::kInvalidPartitionSize);
  if (le16(b + kVersionAt) != 0) throw ErrorInSuperblock(msg::kUnsupportedVersion);
  fs_size = static_cast<uint32_t>(used);
  cluster_alignment = static_cast<uint32_t>((uint64_t{first_data_sector} + start) % block);
  std::memcpy(serial, b + kSerialAt, 4);
  hidden = le32(b + kHiddenAt);
  loader_kind = DetectBootOS(b + kFat32BootCodeAt, kFat32BootCodeBytes);
  blocks_free = blocks;
}

void FAT32Processor::CalculateParameters(const fs_params& params, FSProcessor* source) {
  FATProcessor::CalculateParameters(params, source);
  root_cluster = 0;
  // The extra sectors are the one root cluster that WriteBootSector writes for a new volume; its
  // closing check compares written with this total.
  progress_total += block;
}

void FAT32Processor::SetInfo(const partition_info& info) {
  FATProcessor::SetInfo(info);
  // The FAT must have an entry for each cluster, and the clusters must end exactly at fs_size.
  if (fat_sectors < GetFATSectors(blocks) || uint64_t{blocks} * block + first_data_sector != fs_size)
    RESIZER_INTERNAL("fat", "fs_fat32", "invalid partition information");
}

// Below 4 KB is too small in any case; below 32 KB it is too small past 2097152 clusters. With 4
// KB clusters that point is reached at 8 GB.
bool FAT32Processor::IsClusterSizeTooSmall() const { return block < 8 || (block < 64 && blocks > 0x200000); }

void FAT32Processor::WriteBackupBootSector(const uint8_t* sector) {
  // With six or fewer reserved sectors, sector 6 would lie in the first FAT, so nothing is
  // written.
  if (reserved > kBackupSector) WriteSectors(kBackupSector, 1, sector);
}

uint32_t FAT32Processor::GetFATSectors(uint32_t clusters) const {
  // Adds the two reserved entries and rounds up to whole sectors of 128: 126 clusters fit in one
  // sector, 127 need two.
  return static_cast<uint32_t>((uint64_t{clusters} + 129) >> 7);
}

// Sets blocks for the current cluster size and returns true just when the count had to be capped
// at kMaxClusters. If the space cannot hold the minimum, blocks is 0 and the result false. A
// minimal layout takes the minimum itself, even if more would fit.
bool FAT32Processor::LayoutForClusterSize(const fs_params& p, FSProcessor* source) {
  const uint64_t clusters = FitClusters(sectors > reserved ? sectors - reserved : 0);
  const uint32_t minimum = std::max(kMinClusters, source ? GetNeededClusters() : 0);
  if (minimum > clusters || minimum > kMaxClusters) {
    blocks = 0;
    return false;
  }
  if (p.minimal) {
    blocks = minimum;
    return false;
  }
  if (clusters > kMaxClusters) {
    blocks = kMaxClusters;
    return true;
  }
  blocks = static_cast<uint32_t>(clusters);
  return false;
}

void FAT32Processor::PrepareSystemArea() {
  FATProcessor::PrepareSystemArea();
  uint8_t* area = system_area->data();
  // Sector 8 repeats sector 2 at the same distance from the backup boot sector at 6. Each copy
  // needs its sector to lie inside the reserved area.
  if (reserved > 2) CopySecondLoaderSector(area + 2 * 512);
  if (reserved > 8) CopySecondLoaderSector(area + 8 * 512);
  if (reserved > 12) CopyNtExtraLoaderSector(area + 12 * 512);
  // A new volume: the root is cluster 0 with its end mark.
  used_clusters.SetRange(root_cluster, root_cluster + 1, true);
  internal_fat.Resize(1, 3);
  internal_fat.Set(0, kEndLink);
  root_internal = 0;
}

// The root is a chain like any other directory, so it goes through the normal queue, without a
// parent.
void FAT32Processor::QueueRootDirectory() { QueueDirectory(root_cluster, kNoParent); }

int32_t FAT32Processor::GetEntryFirstCluster(const uint8_t* entry) const {
  // The number is split over two 16-bit fields: high 1 and low 5 give 0x10005, which is cluster
  // 65539 counted from 0.
  const uint32_t v = uint32_t{le16(entry + fat_entry::kClusterHigh)} << 16 | le16(entry + fat_entry::kClusterLow);
  // A 0 means the root for a directory, as in the ".." of its direct children, and no clusters for
  // a file.
  if (v == 0) return (entry[fat_entry::kAttributes] & fat_entry::kDirectory) ? root_cluster : -1;
  if (v >= 2 && v < uint64_t{blocks} + 2) return static_cast<int32_t>(v - 2);
  return kNoCluster;
}

void FAT32Processor::LoadFATCopy(uint32_t copy) {
  AlignedBuffer piece(size_t{kPiece} * 512, 512);
  const uint64_t first = reserved + uint64_t{copy} * fat_sectors;
  const uint64_t entries = uint64_t{blocks} + 2;
  for (uint64_t e0 = 0, s = 0; e0 < entries; e0 += kEntriesPerPiece, s += kPiece) {
    // fat_sectors - s cannot wrap for a volume from Open, which limits blocks to what the FAT
    // holds.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, fat_sectors - s));
    ReadSectors(first + s, count, piece.data());
    const uint8_t* p = piece.data();
    const uint64_t end = std::min<uint64_t>(entries, e0 + kEntriesPerPiece);
    for (uint64_t e = std::max<uint64_t>(e0, 2); e < end; ++e) {
      // The top four bits of an entry are reserved and not part of the link, so they are masked
      // off before the test for a free cluster.
      const uint32_t v = le32(p + (e - e0) * 4) & 0x0FFFFFFF;
      if (v) RecordFATEntry(static_cast<uint32_t>(e - 2), v);
    }
  }
}

// Sets the bit of each cluster in use within a stretch of FAT; fat points at the entries of sector
// first. Free and bad clusters are left as they were, not cleared.
void FAT32Processor::UpdateBlockBitmap(uint32_t first, uint32_t count, const uint8_t* fat) {
  const uint64_t e0 = uint64_t{first} * 128;
  for (uint64_t i = 0; i < uint64_t{count} * 128; ++i) {
    const uint64_t e = e0 + i;
    if (e < 2 || e >= uint64_t{blocks} + 2) continue;
    const uint32_t v = le32(fat + i * 4) & 0x0FFFFFFF;
    if (v != 0 && v != 0x0FFFFFF7) used_clusters.SetRange(e - 2, e - 1, true);
  }
}

// Rewrites the root in its present clusters, then the label field of the boot sector. The checks
// on the chain come before the first write, so ResizeRequired leaves the volume unchanged when the
// entries need more clusters than the root has.
void FAT32Processor::WriteVolumeLabel() {
  if (root_internal < 0) RESIZER_INTERNAL("fat", "fs_fat32", "no root directory");
  const std::vector<uint32_t> chain = ChainClusters(static_cast<uint32_t>(root_internal));
  if (chain.size() > MaxChainClusters()) throw Error(msg::kNotEnoughMemory);
  if (chain.size() < GetRootClusters(block)) throw ResizeRequired();
  AlignedBuffer root(chain.size() * block * 512, 512);
  ReadClusterList(chain, root.data());
  // The count is in 32-byte entries, 16 to a sector: two clusters of 8 sectors hold 256.
  RewriteRoot(root.data(), static_cast<uint32_t>(chain.size() * block * 16));
  WriteClusterList(chain, root.data());
  AlignedBuffer sector(512, 512);
  ReadSectors(0, 1, sector.data());
  FillLabelField(sector.data(), kLabelAt);
  WriteSectors(0, 1, sector.data());
  // fsck.fat and the kernel compare the backup with sector 0; a label only in one of them
  // would read as a damaged boot sector.
  if (reserved > kBackupSector) {
    ReadSectors(kBackupSector, 1, sector.data());
    // Sector 6 is changed only if it carries the FAT32 type text; otherwise it may hold something
    // else and is left alone.
    if (std::memcmp(sector.data() + kTypeAt, "FAT32   ", 8) == 0) {
      FillLabelField(sector.data(), kLabelAt);
      WriteSectors(kBackupSector, 1, sector.data());
    }
  }
}

// Completes system_area, which PrepareSystemArea must have filled, then writes the reserved
// sectors, the FAT copies and, for a new volume, the root.
void FAT32Processor::WriteBootSector() {
  ReportProgress();
  uint8_t* b = system_area->data();
  uint16_t heads = 0, per_track = 0;
  GetDiskGeometry(&heads, &per_track);
  put_le16(b + kSectorBytesAt, 512);
  b[kClusterAt] = static_cast<uint8_t>(block);
  put_le16(b + kReservedAt, static_cast<uint16_t>(reserved));
  b[kFatCountAt] = fat_count;
  put_le16(b + kRootEntriesAt, 0);
  put_le16(b + kSectors16At, 0);
  b[kMediaAt] = 0xF8;
  put_le16(b + kFatSectors16At, 0);
  put_le16(b + kSectorsPerTrackAt, per_track);
  put_le16(b + kHeadsAt, heads);
  put_le32(b + kHiddenAt, hidden);
  put_le32(b + kSectors32At, fs_size);
  put_le32(b + kFatSectorsAt, fat_sectors);
  // Zero means mirrored FATs, which holds because the loop below writes the same entries to each
  // copy.
  put_le16(b + kFlagsAt, 0);
  put_le16(b + kVersionAt, 0);
  put_le32(b + kRootClusterAt, static_cast<uint32_t>(root_cluster) + 2);
  put_le16(b + kInfoSectorAt, 1);
  // The backup is named as soon as both its sectors (6 and 7) are written; fsck.fat takes a
  // volume of 8 reserved sectors without a named backup as damaged.
  put_le16(b + kBackupAt, reserved > kBackupSector + 1 ? kBackupSector : 0);
  b[kDriveAt] = 0x80;
  b[kDriveAt + 1] = 0;
  b[kSignatureAt] = 0x29;
  std::memcpy(b + kSerialAt, serial, 4);
  if (write_label) FillLabelField(b, kLabelAt);
  std::memcpy(b + kTypeAt, "FAT32   ", 8);
  b[kMarkAt] = 0x55;
  b[kMarkAt + 1] = 0xAA;
  if (reserved > 1) {
    uint8_t* info = b + 512;
    std::memset(info, 0, 512);
    put_le32(info + kInfoLeadAt, kInfoLead);
    put_le32(info + kInfoStructAt, kInfoStruct);
    put_le32(info + kInfoFreeAt, blocks_free);
    put_le32(info + kInfoNextAt, 0);
    info[510] = 0x55;
    info[511] = 0xAA;
  }
  // Copied once the boot and information sectors are complete, so the backups match them byte for
  // byte. Later changes to either would have to come before these lines.
  if (reserved > 6) std::memcpy(b + 6 * 512, b, 512);
  if (reserved > 7) std::memcpy(b + 7 * 512, b + 512, 512);
  WriteSectors(0, reserved, b);

  AlignedBuffer piece(size_t{kPiece} * 512, 512);
  const uint64_t entries = uint64_t{blocks} + 2;
  for (uint32_t copy = 0; copy < fat_count; ++copy) {
    // Each copy needs its own source, since the entries are drawn in sequence from the first one.
    entry_source source(*this);
    uint64_t e = 0;
    for (uint32_t s = 0; s < fat_sectors; s += kPiece) {
      const uint32_t count = std::min(kPiece, fat_sectors - s);
      uint8_t* p = piece.data();
      std::memset(p, 0, size_t{count} * 512);
      // Entries beyond the last cluster keep the zeros from memset.
      for (uint64_t i = 0; i < uint64_t{count} * 128 && e < entries; ++i, ++e) put_le32(p + i * 4, source.Next());
      WriteSectors(reserved + uint64_t{copy} * fat_sectors + s, count, p);
      ReportProgress();
    }
  }
  // Without a source volume nothing else here fills the root, so its single cluster is built and
  // written now.
  if (peer_kind == 0) {
    AlignedBuffer root(size_t{block} * 512, 512);
    std::memset(root.data(), 0, root.size());
    RewriteRoot(root.data(), block * 16);
    WriteSectors(ClusterSector(root_cluster), block, root.data());
  }
  ReportProgress();
  if (written != progress_total)
    RESIZER_INTERNAL("fat", "fs_fat32", "number of copied sectors differs from counted");
}

// Shifts the data area by enlarging the reserved area, where FAT16 grows its root instead. The
// limit is the 16-bit field that stores reserved.
bool FAT32Processor::AddAlignment(uint32_t extra) {
  if (reserved + extra > 0xFFFF) return false;
  reserved += extra;
  return true;
}

void FAT32Processor::LoadBootCode(uint8_t* sector, uint32_t kind) { CopyLoaderTemplate(fat_width::k32, kind, sector); }

}  // namespace resizer
