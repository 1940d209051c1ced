/*
 * Gives FAT volumes of different entry widths their common numbering, chain, label, formatting,
 * boot-sector and backup operations. Used clusters are ranked in ascending order; a cluster's rank
 * is its internal number, and internal_fat stores links between these numbers instead of between
 * disk clusters. used_clusters, numbering, used_count and internal_fat therefore describe one
 * state and must agree before chains are followed or entries are regenerated. Steps that depend on
 * the entry width or root layout go through virtual calls. Sector positions come from reserved,
 * fat_sectors, fat_count and first_data_sector, which must be set before volume data is read or
 * written.
 */
#include "fat/fat_base.h"

#include <algorithm>
#include <cstring>

#include "fat/fat_boot.h"
#include "generic/fat_label.h"
#include "library/endian.h"

namespace resizer {
namespace {

constexpr uint32_t kSectorBytes = 512;
// UpdateBootSector copies the active FAT over the others in pieces of this many sectors.
constexpr uint32_t kFatCopyPiece = 8192;
// The boot-sector fields the in-place update rewrites.
constexpr size_t kSectorsPerTrackAt = 24, kHeadsAt = 26, kHiddenAt = 28;
// Bytes of partition_info's private area: the needed clusters, then the active FAT.
constexpr size_t kPrivateActiveFat = sizeof(uint32_t) * 8;

}  // namespace

[[noreturn]] void RefuseFormat() { throw InvalidFileSystem(); }

// A maximum of -3 stands for count itself. The page length is the square root of a quarter of the
// bytes one packed array would need, which balances the page table against the size of a page.
// Earlier contents are dropped.
void compact_array::Resize(uint32_t count, int64_t maximum) {
  pages_.clear();
  count_ = count;
  maximum_ = static_cast<uint32_t>(maximum == -3 ? count : maximum);
  if (count == 0) return;
  const uint64_t whole = uint64_t{PackedArrayBytes(count, maximum_ + 2)};
  page_ = IntegerSqrt(whole / 4);
  // A root of 0 would divide by zero below, and pages of one element save nothing, so small arrays
  // use a single page.
  if (page_ < 2) page_ = count;
  // Rounds up: 10 elements in pages of 4 need 3 pages. The pages stay empty until Set first stores
  // something in them.
  pages_.resize((uint64_t{count} + page_ - 1) / page_);
}

// Values are stored with 3 added, so a zero in a page and a page never allocated both read as -3.
int64_t compact_array::Get(uint32_t i) const {
  if (count_ == 0) RESIZER_INTERNAL("fat", "fs_fat", "attempt to get element from empty compact array");
  if (i >= count_) RESIZER_INTERNAL("fat", "fs_fat", "invalid compact array index to get");
  const packed_array& page = pages_[i / page_];
  if (page.Count() == 0) return -3;
  return int64_t{page.Get(i % page_)} - 3;
}

void compact_array::Set(uint32_t i, int64_t v) {
  if (count_ == 0) RESIZER_INTERNAL("fat", "fs_fat", "attempt to set element in empty compact array");
  if (i >= count_) RESIZER_INTERNAL("fat", "fs_fat", "invalid compact array index to set");
  packed_array& page = pages_[i / page_];
  if (page.Count() == 0) {
    // Storing the default in an absent page would change nothing that Get returns, so no memory is
    // spent on it.
    if (v == -3) return;
    page.Resize(page_, maximum_ + 3);
  }
  page.Set(i % page_, static_cast<uint32_t>(v + 3));
}

FATProcessor::FATProcessor() {
  std::memset(label, ' ', 11);
  std::memset(serial + 4, 0, sizeof serial - 4);
}

FATProcessor::~FATProcessor() = default;

uint32_t FATProcessor::GetRootClusters(uint32_t cs) const {
  // A 512-byte sector holds 16 entries of 32 bytes. With 100 entries and 4 sectors per cluster,
  // (100 + 63) / 64 gives 2 clusters; no entries give 0.
  return static_cast<uint32_t>((uint64_t{root_entries_used} + 16ull * cs - 1) / (16ull * cs));
}

uint32_t FATProcessor::GetNeededClusters() const { return needed[BitLength(block)]; }

// Counts just the reserved sectors and the FAT copies: 32 reserved and two FATs of 1000 sectors
// give 2032. A layout with a fixed root directory has to add its sectors in an override.
uint32_t FATProcessor::GetFirstDataSector() const { return reserved + uint32_t{fat_count} * fat_sectors; }

void FATProcessor::CopyLabelFromEntry(const uint8_t* name) {
  std::memset(label, 0, sizeof label);
  for (int i = 0; i < 11; ++i) label[i] = name[i] ? static_cast<char>(name[i]) : ' ';
  // A first byte of 0xE5 marks a deleted entry, so a label keeping it would vanish once written
  // back to a directory.
  if (name[0] == fat_entry::kDeleted) label[0] = 'x';
}

bool FATProcessor::LabelBlank() const {
  for (int i = 0; i < 11; ++i)
    if (label[i] != ' ') return false;
  return true;
}

void FATProcessor::FillLabelField(uint8_t* sector, size_t at) const {
  // A boot sector without a label says so in the words of the standard; fsck.fat refuses a
  // blank field.
  std::memcpy(sector + at, LabelBlank() ? "NO NAME    " : label, 11);
}

// Inverse of InternalOf for used clusters. If clusters 0, 3 and 4 are used, their internal numbers
// are 0, 1 and 2, so number 1 gives cluster 3.
int32_t FATProcessor::ClusterOf(uint32_t internal) const {
  int64_t c = numbering->FindNthSet(0, internal);
  if (c < 0) RESIZER_INTERNAL("fat", "fs_fat", "invalid internal cluster value");
  return static_cast<int32_t>(c);
}

uint32_t FATProcessor::InternalOf(uint32_t cluster) const {
  // Counts the used clusters before this one. For a free cluster the result is the number of the
  // next used cluster, so callers must know that the cluster is in use.
  return static_cast<uint32_t>(numbering->CountRange(0, cluster));
}

std::vector<uint32_t> FATProcessor::ChainInternal(uint32_t n) const {
  std::vector<uint32_t> chain;
  for (;;) {
    // A chain without repeats cannot hold more than used_count clusters, so reaching that length
    // with a link still to follow proves a cycle.
    if (chain.size() >= used_count) RESIZER_INTERNAL("fat", "fs_fat", "cycle in internal FAT");
    chain.push_back(n);
    const uint32_t link = internal_fat.Get(n);
    // The values below kLinkBase are markers, not successors, and each ends the chain. A link of 5
    // leads to internal number 2.
    if (link < kLinkBase) break;
    n = link - kLinkBase;
  }
  return chain;
}

std::vector<uint32_t> FATProcessor::ChainClusters(uint32_t n) const { return ClustersOf(ChainInternal(n)); }

std::vector<uint32_t> FATProcessor::ClustersOf(const std::vector<uint32_t>& internal) const {
  std::vector<uint32_t> chain(internal.size());
  // Consecutive internal numbers are consecutive used clusters; one select per run, then
  // steps to the next set bit.
  int64_t at = -1;
  for (size_t k = 0; k < internal.size(); ++k) {
    // The test of at also protects the first round, where there is no element k - 1. For 4, 5, 6,
    // 9 only 4 and 9 need a select.
    if (at >= 0 && internal[k] == internal[k - 1] + 1)
      at = NextUsedCluster(static_cast<uint64_t>(at) + 1);
    else
      at = ClusterOf(internal[k]);
    if (at < 0) RESIZER_INTERNAL("fat", "fs_fat", "invalid internal cluster value");
    chain[k] = static_cast<uint32_t>(at);
  }
  return chain;
}

int64_t FATProcessor::NextUsedCluster(uint64_t cluster) const {
  // Searches used_clusters and not numbering, so the two must still hold the same bits for the
  // result to match ClusterOf.
  return used_clusters.FindNthSet(cluster, 0, used_clusters.Size());
}

template <typename Move>
static void ForEachClusterRun(const std::vector<uint32_t>& clusters, uint32_t cs, Move move) {
  size_t first = 0;
  while (first < clusters.size()) {
    size_t length = 1;
    while (first + length < clusters.size() && clusters[first + length] == clusters[first + length - 1] + 1) ++length;
    // The buffer offset follows the position in the list, not on disk. Clusters 5, 6, 7, 20 at 8
    // sectors each give 24 sectors at offset 0, then 8 sectors at offset 12288.
    move(clusters[first], static_cast<uint32_t>(length * cs), first * cs * kSectorBytes);
    first += length;
  }
}

// The buffer must hold the whole list, clusters.size() times the cluster size in bytes.
void FATProcessor::ReadClusterList(const std::vector<uint32_t>& clusters, uint8_t* buffer) {
  ForEachClusterRun(clusters, block, [&](uint32_t cluster, uint32_t count, size_t offset) {
    ReadSectors(ClusterSector(cluster), count, buffer + offset);
  });
}

void FATProcessor::WriteClusterList(const std::vector<uint32_t>& clusters, const uint8_t* buffer) {
  ForEachClusterRun(clusters, block, [&](uint32_t cluster, uint32_t count, size_t offset) {
    WriteSectors(ClusterSector(cluster), count, buffer + offset);
  });
}

void FATProcessor::RewriteRoot(uint8_t* entries, uint32_t count) const {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + size_t{i} * fat_entry::kBytes;
    if (e[0] == fat_entry::kEnd) break;
    const uint8_t attributes = e[fat_entry::kAttributes];
    if (e[0] == fat_entry::kDeleted) continue;
    // Long-name entries carry attribute 0x0F, which includes the label bit, so they must be
    // excluded here or long names would be lost.
    if ((attributes & fat_entry::kLabel) && attributes != fat_entry::kLongName) continue;
    // Entries only move towards the front, so an entry not yet examined is never overwritten.
    if (kept != i) std::memmove(entries + size_t{kept} * fat_entry::kBytes, e, fat_entry::kBytes);
    ++kept;
  }
  // Zeroing the tail supplies the end mark and clears the slot that the label entry takes next.
  // Anything that lay behind the old end mark is discarded.
  std::memset(entries + size_t{kept} * fat_entry::kBytes, 0, size_t{count - kept} * fat_entry::kBytes);
  if (!LabelBlank()) {
    // A directory in which all slots are kept has no free one for the label; the caller must
    // provide an extra slot.
    if (kept >= count) RESIZER_INTERNAL("fat", "fs_fat", "no room for the label entry");
    uint8_t* e = entries + size_t{kept} * fat_entry::kBytes;
    std::memcpy(e, label, 11);
    e[fat_entry::kAttributes] = fat_entry::kLabel;
  }
}

// SetInfo reads back the same fields from the same private bytes, so a change to the layout here
// must be made there too.
void FATProcessor::GetInfo(partition_info& info) {
  FSProcessor::GetInfo(info);
  info.boot = reserved;
  info.fat = fat_sectors;
  info.fats = fat_count;
  info.root_used = root_entries_used;
  std::memcpy(info.private_area, needed, sizeof needed);
  info.private_area[kPrivateActiveFat] = active_fat;
}

void FATProcessor::SetInfo(const partition_info& info) {
  FSProcessor::SetInfo(info);
  if (sector_size != kSectorBytes) RESIZER_INTERNAL("fat", "fs_fat", "invalid sector size");
  // Accepts the powers of two from 1 to 128. For 24, 24 & 23 is 16, not zero, so it is refused.
  if (block == 0 || block > 128 || (block & (block - 1))) RESIZER_INTERNAL("fat", "fs_fat", "invalid cluster size");
  if (info.boot == 0 || info.fats == 0 || info.fats > 127)
    RESIZER_INTERNAL("fat", "fs_fat", "invalid partition information");
  reserved = info.boot;
  fat_sectors = info.fat;
  fat_count = static_cast<uint8_t>(info.fats);
  root_entries_used = info.root_used;
  std::memcpy(needed, info.private_area, sizeof needed);
  active_fat = info.private_area[kPrivateActiveFat];
  // The index is multiplied by fat_sectors to find the active FAT, so it has to name an existing
  // copy.
  if (active_fat >= fat_count) RESIZER_INTERNAL("fat", "fs_fat", "invalid partition information");
  // Comes last because it is computed from the reserved, FAT size and FAT count fields restored
  // above.
  first_data_sector = GetFirstDataSector();
}

void FATProcessor::SetLabel(const fs_params& params) {
  if (!params.has_label) return;
  uint8_t name[11];
  std::memcpy(name, params.label, 11);
  // Whatever path brought it, a label FAT forbids never reaches the volume.
  if (!IsValidFatLabel(name)) throw Error(msg::kUnableToSetLabel);
  // The volume is checked without fixing before the label is replaced; a forbidden label has
  // already thrown by now, with nothing read.
  Check(true, false, nullptr);
  CopyLabelFromEntry(name);
  DisableCancel();
  WriteVolumeLabel();
}

// Needs blocks and reserved from the layout. It builds the reserved area in memory only, zeroed
// first so that bytes the boot code does not fill are defined.
void FATProcessor::PrepareSystemArea() {
  used_clusters.Resize(blocks);
  system_area = std::make_unique<AlignedBuffer>(size_t{reserved} * kSectorBytes, kSectorBytes);
  std::memset(system_area->data(), 0, system_area->size());
  if (loader_kind != kLoaderNone)
    LoadBootCode(system_area->data(), loader_kind);
  else
    CopyDefaultBootTemplate(system_area->data());
}

void FATProcessor::Format() {
  PrepareSystemArea();
  numbering = std::make_unique<counted_bitmap>();
  // The numbering is a count over used_clusters, so it is built after PrepareSystemArea, whose
  // overrides may change that map, and before the boot sector is written.
  numbering->Build(used_clusters);
  used_count = static_cast<uint32_t>(used_clusters.CountRange(0, blocks));
  WriteBootSector();
}

// Each call yields the next entry, and rank_ advances with each used cluster passed. Entries must
// therefore be taken from 0 upwards without gaps, or links would be read for the wrong cluster.
uint32_t FATProcessor::entry_source::Next() {
  const uint64_t e = entry_++;
  if (e == 0) return 0x0FFFFFF8;
  if (e == 1) return 0x0FFFFFFF;
  const uint64_t c = e - 2;
  // Entries beyond the last cluster read as free, which fills the rest of the final FAT sector
  // with zeros.
  if (c >= fat_.blocks || !fat_.used_clusters.Test(c)) return 0;
  const uint32_t n = rank_++;
  const uint32_t link = fat_.internal_fat.Count() ? fat_.internal_fat.Get(n) : kNoLink;
  // A used cluster with no recorded link gets the same bad-cluster mark as one recorded as bad.
  if (link <= kBadLink) return 0x0FFFFFF7;
  if (link == kEndLink) return 0x0FFFFFFF;
  // Most links go to the next internal number, the next used cluster after this one.
  const int64_t next = link - kLinkBase == n + 1 ? fat_.NextUsedCluster(c + 1) : fat_.ClusterOf(link - kLinkBase);
  if (next < 0 || static_cast<uint64_t>(next) >= fat_.blocks)
    RESIZER_INTERNAL("fat", "fs_fat", "invalid internal cluster value");
  // Data clusters start at entry 2 on disk. With clusters 0, 3 and 4 used, cluster 3 has rank 1;
  // its link 5 means internal number 2, cluster 4, written as 6.
  return static_cast<uint32_t>(next) + 2;
}

void FATProcessor::UpdateBootSector(const fs_params& params) {
  if (!params.keep_boot) {
    AlignedBuffer sector(kSectorBytes, kSectorBytes);
    uint8_t* s = sector.data();
    ReadSectors(0, 1, s);
    uint16_t heads = 0, per_track = 0;
    GetDiskGeometry(&heads, &per_track);
    put_le16(s + kSectorsPerTrackAt, per_track);
    put_le16(s + kHeadsAt, heads);
    // The hidden-sector count is relative to params.base, while a loader's own copy gets the
    // absolute start in CopyParameterBlock.
    put_le32(s + kHiddenAt, start - params.base);
    WriteSectors(0, 1, s);
    WriteBackupBootSector(s);
    // Copies of the boot sector inside the volume (the root's BOOTSECT.DOS and BOOTSECT.DAT, which
    // the check found, and a loader's copy the engine follows) describe the volume too.
    if (bootsect_dos) CopyParameterBlock(bootsect_dos, s, false);
    if (bootsect_dat) CopyParameterBlock(bootsect_dat, s, false);
    // tracked[0] is an absolute sector. The comparison rules out an unset 0 and keeps the
    // subtraction from wrapping.
    if (tracked[0] > start) CopyParameterBlock(tracked[0] - start, s, true);
  }
  // The mirroring below runs even when keep_boot leaves the boot sector alone; a single FAT has
  // nothing to mirror.
  if (fat_count < 2) return;
  const uint32_t piece = std::min(fat_sectors, kFatCopyPiece);
  AlignedBuffer buffer(size_t{piece} * kSectorBytes, kSectorBytes);
  for (uint32_t done = 0; done < fat_sectors; done += piece) {
    // A FAT of 20000 sectors goes in pieces of 8192, 8192 and 3616.
    const uint32_t n = std::min(piece, fat_sectors - done);
    ReadSectors(reserved + uint64_t{active_fat} * fat_sectors + done, n, buffer.data());
    for (uint32_t copy = 0; copy < fat_count; ++copy)
      if (copy != active_fat) WriteSectors(reserved + uint64_t{copy} * fat_sectors + done, n, buffer.data());
  }
}

bool FATProcessor::CopyParameterBlock(uint64_t sector, const uint8_t* boot, bool own_loader) {
  if (sector < first_data_sector || sector >= fs_size) return false;
  AlignedBuffer buffer(kSectorBytes, kSectorBytes);
  uint8_t* b = buffer.data();
  ReadSectors(sector, 1, b);
  // Only a sector that begins with a jump and ends in the boot signature is changed, since the
  // file's place may by now hold other data.
  if ((b[0] != 0xE9 && b[0] != 0xEB) || b[510] != 0x55 || b[511] != 0xAA) return false;
  // Copies bytes 11 to 89 on FAT32 and 11 to 61 otherwise, leaving the jump, the system name and
  // the boot code as they were.
  std::memcpy(b + 11, boot + 11, GetFsKind() == FS_FAT32 ? 90 - 11 : 62 - 11);
  // The hidden count lies inside the range just copied, so it must be set afterwards.
  if (own_loader) put_le32(b + kHiddenAt, start);
  WriteSectors(sector, 1, b);
  return true;
}

void FATProcessor::Backup(FSProcessor* target, backup_reader* reader) {
  used_clusters.Resize(blocks);
  // With 8 sectors per cluster this gives 4194304 / 4100 = 1023 clusters. The minimum of 3
  // clusters keeps the piece size below from becoming 0, which would stop copy_range from
  // advancing.
  const uint32_t n = std::max<uint32_t>(3, 0x400000 / (block * kSectorBytes + 4));
  AlignedBuffer buffer(size_t{n} * block * kSectorBytes, kSectorBytes);
  // Pieces are multiples of 3 sectors because 1536 bytes hold exactly 1024 entries of 12 bits, so
  // no entry is split between two pieces.
  const uint32_t piece = static_cast<uint32_t>(buffer.size() / 1536 * 3);
  const uint32_t fat_start = reserved + uint32_t{active_fat} * fat_sectors;
  const uint32_t fats_end = reserved + uint32_t{fat_count} * fat_sectors;
  auto copy = [&](uint64_t first, uint32_t count, bool fat) {
    ReadSectorsForBackup(reader, first, count, buffer.data());
    // The bitmap update takes a sector position within the active FAT, not within the volume.
    if (fat) UpdateBlockBitmap(static_cast<uint32_t>(first - fat_start), count, buffer.data());
    target->WriteSectors(first, count, buffer.data());
    target->ReportProgress();
  };
  auto copy_range = [&](uint64_t first, uint64_t end, bool fat) {
    for (uint64_t s = first; s < end; s += piece) copy(s, static_cast<uint32_t>(std::min<uint64_t>(piece, end - s)), fat);
  };
  // The used clusters are only known once the active FAT has passed, so the progress total
  // counts them from the FAT read by the last check.
  target->progress_total = first_data_sector + (blocks - blocks_free) * block - (fat_count - 1u) * fat_sectors;
  target->ReportProgress();
  copy_range(0, reserved, false);
  // Only the active FAT is copied; UpdateBootSector is what spreads it over the other copies. It
  // has to pass before the cluster loop, which walks the map gathered from it.
  copy_range(fat_start, fat_start + fat_sectors, true);
  // Covers a fixed root directory; the range is empty when the data area follows the FATs
  // directly.
  copy_range(fats_end, first_data_sector, false);
  std::vector<uint32_t> batch;
  auto flush = [&] {
    if (batch.empty()) return;
    CopyBlocksForBackup(target, reader, batch.data(), static_cast<uint32_t>(batch.size()), buffer.data(),
                        first_data_sector);
    batch.clear();
  };
  for (int64_t c = used_clusters.FindNthSet(0, 0, blocks); c >= 0; c = used_clusters.FindNthSet(c + 1, 0, blocks)) {
    batch.push_back(static_cast<uint32_t>(c));
    // The buffer holds exactly n clusters, so a full batch must go out before another is added.
    if (batch.size() == n) flush();
  }
  flush();
}

// Rebuilds the map from the internal FAT and leaves bad clusters out, so it can hold fewer
// clusters than used_clusters. The internal FAT and numbering must be loaded already.
void FATProcessor::GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used) {
  bitmap map(blocks);
  for (uint32_t n = 0; n < used_count; ++n)
    if (internal_fat.Get(n) != kBadLink) {
      const int32_t c = ClusterOf(n);
      map.SetRange(c, c + 1, true);
    }
  if (boundaries) {
    const uint64_t fat_start = reserved + uint64_t{active_fat} * fat_sectors;
    const uint64_t marks[] = {0, reserved, fat_start, fat_start + fat_sectors, reserved + uint64_t{fat_count} * fat_sectors};
    boundaries->clear();
    for (uint64_t m : marks) {
      // Two equal marks enclose an empty stretch, so both go and their neighbours join. With 32
      // reserved sectors, two FATs of 1000 and the first active, 0, 32, 32, 1032, 2032 becomes 0,
      // 1032, 2032.
      if (!boundaries->empty() && boundaries->back() == m && m != 0) {
        boundaries->pop_back();
        continue;
      }
      boundaries->push_back(m);
    }
    // The list has to end at the data area; the mark is added when a fixed root follows the FATs
    // or when the last pair cancelled.
    if (boundaries->empty() || boundaries->back() != first_data_sector) boundaries->push_back(first_data_sector);
  }
  *used = std::move(map);
  // Uses the caller's bitmap because the local map has been moved from.
  StartSnapshot(first_data_sector, block, *used);
}

sectors_in_use FATProcessor::SectorsInUse() const {
  sectors_in_use use;
  // Only a full check leaves the map of used clusters whole (the copy asks for one too).
  if (check_mode != kFull || used_clusters.Size() != blocks) return use;
  use.known = true;
  // Absolute on the disk, unlike first_data_sector; widening start first keeps the sum from
  // overflowing 32 bits.
  use.first = uint64_t{start} + first_data_sector;
  use.block = block;
  // Boot and reserved sectors, the FATs and a fixed root directory lie before the first cluster.
  use.used.Resize(blocks);
  // Copies the raw storage, which fits because the size test above and the Resize give both
  // bitmaps the same number of bits.
  std::memcpy(use.used.Data(), used_clusters.Data(), used_clusters.StorageBytes());
  return use;
}

}  // namespace resizer
