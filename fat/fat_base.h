#pragma once
// The part of the FAT processors that all three widths share: the FAT read into a compact
// internal form, the comparison of the copies, the directory walk with its consistency checks and
// statistics, the layout calculation, the label, the boot-sector update and the record exchange.
// The widths differ in entry packing, root directory and boot-sector layout; those are the
// virtual operations below the base's own.
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "generic/fs.h"
#include "library/array.h"
#include "library/bitmap.h"

namespace resizer {

// A directory entry.
namespace fat_entry {
inline constexpr size_t kBytes = 32;
inline constexpr size_t kName = 0;  // 11 bytes, 8.3 without the dot
inline constexpr size_t kAttributes = 11;
inline constexpr size_t kChecksum = 13;  // long-name entries
inline constexpr size_t kClusterHigh = 20;
inline constexpr size_t kClusterLow = 26;
inline constexpr size_t kSize = 28;
inline constexpr uint8_t kLabel = 0x08, kDirectory = 0x10, kLongName = 0x0F;
inline constexpr uint8_t kEnd = 0x00, kDeleted = 0xE5;
}  // namespace fat_entry

// Links of the internal FAT and of the loaded FAT values.
inline constexpr uint32_t kNoLink = 0, kBadLink = 1, kEndLink = 2, kLinkBase = 3;
// Directory positions that are not clusters.
inline constexpr int32_t kFixedRoot = -2, kNoCluster = -3, kNoParent = -1;
// No chain the engine reads in one piece may exceed this many sectors.
inline constexpr uint32_t kMaxChainSectors = 0x7FFFFF;

// Sparse small values in pages allocated on first store; an unstored element reads -3.
class compact_array {
 public:
  void Resize(uint32_t count, int64_t maximum);
  int64_t Get(uint32_t i) const;
  void Set(uint32_t i, int64_t v);
  void Clear() { pages_.clear(), count_ = 0; }

 private:
  uint32_t count_ = 0, page_ = 1, maximum_ = 0;
  std::vector<packed_array> pages_;
};

class FATProcessor : public FSProcessor {
 public:
  FATProcessor();
  ~FATProcessor() override;

  void Check(bool quick, bool fix, const partition_info* known) override;
  void SnapshotCheck() override;
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void CopyFrom(FSProcessor* source) override;
  void Format() override;
  void Backup(FSProcessor* target, backup_reader* reader) override;
  void UpdateBootSector(const fs_params& params) override;
  void GetInfo(partition_info& info) override;
  void SetInfo(const partition_info& info) override;
  void SetLabel(const fs_params& params) override;
  void GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used) override;
  sectors_in_use SectorsInUse() const override;

  virtual bool IsClusterSizeTooSmall() const { return false; }
  virtual void ApplyRootEntries(const fs_params& params) {}
  virtual uint32_t GetNeededClusters() const;
  virtual uint32_t GetFirstDataSector() const;
  virtual void WriteBackupBootSector(const uint8_t* sector) {}
  virtual void PrepareSystemArea();
  // Sets blocks for cluster size `block`; answers whether the count was cut at the width's
  // maximum. A count of 0 means no layout at this size.
  virtual bool LayoutForClusterSize(const fs_params& params, FSProcessor* source) = 0;
  virtual uint32_t GetFATSectors(uint32_t clusters) const = 0;
  virtual void QueueRootDirectory() = 0;
  virtual int32_t GetEntryFirstCluster(const uint8_t* entry) const = 0;
  virtual void LoadFATCopy(uint32_t copy) = 0;
  virtual void WriteVolumeLabel() = 0;
  virtual void WriteBootSector() = 0;
  virtual void UpdateBlockBitmap(uint32_t first, uint32_t count, const uint8_t* fat) = 0;
  virtual void LoadBootCode(uint8_t* sector, uint32_t kind) = 0;
  // Adds `sectors` before the data area (reserved sectors or root); false when they do not fit.
  virtual bool AddAlignment(uint32_t sectors) = 0;
  // The fixed root directory's entries in memory (read by the check, or the new one being
  // built); none for a root that is a chain.
  virtual uint8_t* FixedRootEntries(uint32_t* count) { return *count = 0, nullptr; }

  // 12, 16 or 32: the width of the FAT entries of the volume as it stands or is laid out.
  virtual uint32_t FatWidth() const = 0;
  // Takes the source's root directory size as it stands (a kept layout).
  virtual void KeepRootOf(const FATProcessor& source) {}
  // Whether the last layout is the source's exactly (every area where the source has it).
  bool KeepsLayoutOf(const FSProcessor& source) const override;

  // The most clusters of the current size that fit with their FAT copies into `available`.
  uint64_t FitClusters(uint64_t available) const;
  // The layout behind CalculateParameters; with a source it plans a copy of it.
  void Layout(const fs_params& params, FSProcessor* source);
  // The cluster size a copy in the source's kind keeps, or 0 for the automatic choice.
  uint32_t KeptClusterSize(const fs_params& params, FSProcessor* source);
  // Asked of a copy's source: the destination's kind and how clusters split or merge.
  void SetCopyRatio(const FATProcessor& destination);
  uint32_t SplitRatio() const { return split_ratio; }
  uint32_t MergeRatio() const { return merge_ratio; }
  // Whether absolute sectors [first, first + count) of `other_disk` hold a bad cluster of this
  // volume's data area.
  bool HasBadClusterIn(uint64_t first, uint32_t count, const simpledisk* other_disk) const;
  // Ceil(root entries used × 32 / cluster bytes) for cluster size cs.
  uint32_t GetRootClusters(uint32_t cs) const;
  // The 11 label bytes as a directory entry holds them.
  void CopyLabelFromEntry(const uint8_t* name);
  // What ClassifySectors answers.
  static constexpr uint8_t kSectorUsed = 0x01, kSectorUnread = 0x02, kSectorBad = 0x04, kSectorExact = 0x08,
                           kSectorFree = 0x10;
  uint32_t LoaderKind() const { return loader_kind; }

  // Asked of a copy's source. Flags of kSector* for absolute sectors [sector, sector + count)
  // of the source's disk.
  uint8_t ClassifySectors(uint64_t sector, uint32_t count) const;
  // The sectors by which the destination's data area moves so that source data can stay where
  // it lies; 0 when nothing would stay (*exact, when given, 0) or it all lies on the grid already.
  // *exact: how many destination clusters' data stays where it lies at that shift.
  uint32_t ChooseAlignmentShift(FATProcessor* source, uint32_t limit, uint32_t* exact = nullptr);
  // Chain heads and groups of the source, once per copy.
  void PrepareSource();

 protected:
  void LoadAndCheck(bool skip_copy_comparison);
  void RecordFATEntry(uint32_t cluster, uint32_t value);
  void WalkDirectories();
  void QueueDirectory(int32_t cluster, int32_t parent);
  void ParseDirectory(const uint8_t* entries, uint32_t count, int32_t cluster, int32_t parent);
  void StoreFileSize(int32_t cluster, uint64_t size, bool directory);
  // The entries of a directory from index i up to the end mark, deleted ones left out: a valid
  // long-name run comes as one call of n entries (its short entry follows in a call of its own),
  // an entry of a broken run alone.
  enum class entry_kind { kEntry, kLongRun, kBrokenLong };
  template <typename Visit>
  void ForEachEntry(const uint8_t* entries, uint32_t count, uint32_t i, Visit visit) const {
    while (i < count) {
      const uint8_t* e = entries + size_t{i} * fat_entry::kBytes;
      if (e[0] == fat_entry::kEnd) return;
      if (e[0] == fat_entry::kDeleted) {
        ++i;
        continue;
      }
      uint32_t n = 1;
      entry_kind kind = entry_kind::kEntry;
      if (e[fat_entry::kAttributes] == fat_entry::kLongName) {
        n = CheckLongNameEntries(e, count - i);
        kind = n ? entry_kind::kLongRun : entry_kind::kBrokenLong;
        n = n ? n : 1;
      }
      visit(e, kind, n);
      i += n;
    }
  }
  uint32_t CheckLongNameEntries(const uint8_t* first, uint32_t remaining) const;

  // Boot-sector and FAT fields read by Open, checked before anything uses them.
  void OpenCommon(const uint8_t* boot, uint64_t total);
  // The internal FAT's value of a FAT entry as the width writes it (28 bits), for entries in
  // ascending order; entries 0 and 1 carry the media byte.
  class entry_source {
   public:
    explicit entry_source(const FATProcessor& fat) : fat_(fat) {}
    uint32_t Next();

   private:
    const FATProcessor& fat_;
    uint64_t entry_ = 0;
    uint32_t rank_ = 0;
  };
  // Rewrites a directory of `count` entries in place as the root: deleted entries and the old
  // label go, the label entry is appended when the label is not blank, the rest is zeroed.
  void RewriteRoot(uint8_t* entries, uint32_t count) const;
  void FillLabelField(uint8_t* sector, size_t at) const;
  bool LabelBlank() const;
  int32_t ClusterOf(uint32_t internal) const;
  uint32_t InternalOf(uint32_t cluster) const;
  uint32_t MaxChainClusters() const { return kMaxChainSectors / block; }
  uint64_t ClusterSector(uint32_t cluster) const { return first_data_sector + uint64_t{cluster} * block; }
  // Reads the runs of physically consecutive clusters of a list in one request each.
  void ReadClusterList(const std::vector<uint32_t>& clusters, uint8_t* buffer);
  void WriteClusterList(const std::vector<uint32_t>& clusters, const uint8_t* buffer);
  // Clusters of the chain from internal number n, in order; FAT corrupted on a cycle.
  std::vector<uint32_t> ChainClusters(uint32_t internal) const;
  // The clusters of a chain already followed in internal numbers.
  std::vector<uint32_t> ClustersOf(const std::vector<uint32_t>& internal) const;
  // The first used cluster at or after `cluster`, or -1: the cluster of the next internal
  // number, found without a select when a walk goes up the numbers.
  int64_t NextUsedCluster(uint64_t cluster) const;
  // The same chain in internal numbers.
  std::vector<uint32_t> ChainInternal(uint32_t internal) const;

  uint32_t loader_kind = 0;
  uint32_t first_data_sector = 1;
  uint32_t reserved = 0;
  uint32_t fat_sectors = 0;
  uint8_t fat_count = 0;
  uint8_t active_fat = 0;
  uint8_t fats_mirrored = 1;
  uint32_t hidden = 0;
  uint32_t peer_kind = 0;
  std::unique_ptr<AlignedBuffer> system_area;
  int32_t root_cluster = kNoCluster;
  uint32_t cluster_alignment = 0;
  packed_array internal_fat;
  bitmap used_clusters;
  std::unique_ptr<counted_bitmap> numbering;
  uint8_t write_label = 0;
  compact_array loaded;
  uint32_t loaded_count = 0;
  // While another FAT copy is compared: the cluster its next entry must be found at.
  int64_t compared_cluster = -1;
  uint32_t needed[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t root_entries_used = 0;
  uint32_t clusters_to_place = 0;
  packed_array sector_fill;
  bitmap directory_clusters;
  uint32_t check_mode = 0;
  int32_t root_internal = kNoCluster;
  bitmap visited;
  // Directories waiting to be read, (cluster, parent), served nearest at or after the disk
  // position so the walk moves forward.
  std::set<std::pair<int32_t, int32_t>> queue;
  uint32_t used_count = 0;
  bitmap one_sector_fill;
  uint32_t bootsect_dos = 0;  // first sector of BOOTSECT.DOS in the root, from the volume's start
  int32_t console_directory = kNoCluster;
  uint32_t bootsect_dat = 0;
  uint32_t split_ratio = 1;
  uint32_t merge_ratio = 1;
  bool kept_layout = false;
  const FSProcessor* kept_source = nullptr;

  // The copy's bookkeeping in the source, and the copy itself.
  struct copy_source;
  class copier;
  friend class copier;
  std::shared_ptr<copy_source> copy_;
  void AlignDataArea(FATProcessor* source);
  // Gives a boot sector at absolute `sector` inside the new data area this volume's parameter
  // block (and, across widths, a loader that fits it); whether it wrote.
  bool UpdateBootSectorCopy(uint64_t sector, bool own_loader);
  // Gives the boot sector copy at `sector` (from the volume's start, inside its data area) the
  // parameter block of `boot`, and a loader's own copy the volume's place; whether it wrote.
  bool CopyParameterBlock(uint64_t sector, const uint8_t* boot, bool own_loader);

 private:
  enum { kQuick = 0, kFull = 1, kSnapshot = 2 };
  void CountUnreachedChains();
  void FollowFileChain(int32_t first, uint64_t size);
  void RecordSectorFill(int32_t cluster, uint64_t sectors, bool directory);
  std::unique_ptr<AlignedBuffer> dir_buffer_;
};

// Throws the messages of a refused boot sector.
[[noreturn]] void RefuseFormat();

}  // namespace resizer
