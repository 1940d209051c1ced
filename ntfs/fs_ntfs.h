#pragma once
// NTFS volumes: recognised by their boot sector, checked through the master file table and the
// volume bitmap, labelled in place, their boot sector rewritten for a new place, backed up.
#include <cstdint>
#include <vector>

#include "generic/fs.h"
#include "library/bitmap.h"
#include "ntfs/runlist.h"

namespace resizer {

class FileRecord;
class AttributeIterator;

class NTFSProcessor : public FSProcessor {
 public:
  NTFSProcessor();
  ~NTFSProcessor() override;

  fs_kind GetFsKind() const override { return FS_NTFS; }
  void Open() override;
  void Check(bool quick, bool fix, const partition_info* known) override;
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void CopyFrom(FSProcessor* source) override;
  // The in-place plan switches with one boot sector; the packing fallback keeps what it overwrites.
  bool RewritesInPlaceSafely() const override { return true; }
  void Format() override;
  void Backup(FSProcessor* target, backup_reader* reader) override;
  void UpdateBootSector(const fs_params& params) override;
  void GetInfo(partition_info& info) override;
  void SetInfo(const partition_info& info) override;
  void SetLabel(const fs_params& params) override;
  void SnapshotCheck() override;
  void GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used) override;

  // A checked, clean volume over whose own place this destination lies at another start, with
  // clusters that line up so that a region of it stays where it lies: CopyFrom lays it out here
  // directly under the driver's guard.
  bool RelocatesOverOwnPlace(FSProcessor& source, sectors_in_use* use) override;

  void LoadMFT();
  // Copies this checked volume into destination's layout (the destination's CopyFrom).
  void Relocate(NTFSProcessor* destination);
  uint32_t RemapBlock(uint32_t cluster) const;
  // The destination cluster of the packed cluster with this index (see region_start).
  uint32_t PlacePacked(uint32_t index) const;
  // Rewrites the runs of one record for the destination; true when the record changed.
  bool UpdateFileRecord(FileRecord& record);
  // Throws unless the volume's dirty flag is clear and its log holds nothing to replay.
  void RequireClean();
  // Reads or writes one FILE record by number through the $MFT runlist.
  void TransferRecord(bool write, uint8_t* buffer, uint32_t number);
  uint32_t RecordBytes() const { return record_sectors * 512; }
  // How many records from n on lie one after another in a single run of $MFT (0 when record n
  // spans two runs or lies in none), and the sector where record n starts.
  uint64_t ContiguousRecords(uint32_t n, uint64_t* sector) const;

  // Records are read in batches of this many bytes at most.
  static constexpr uint32_t kRecordBatchBytes = 256 * 1024;
  // Copy buffers: the memory budget, but no more than this; larger transfers are no faster.
  static constexpr uint64_t kMostCopyBufferBytes = 16u << 20;
  static uint64_t CopyBufferBytes();
  // Warning bit: a cluster marked used in $Bitmap belongs to no file.
  static constexpr uint32_t kUnownedClusterWarning = 0x8;

  uint32_t mft_cluster = 0;
  uint32_t mirror_cluster = 0;
  uint32_t record_sectors = 2;
  uint32_t mft_records = 0;
  uint32_t mirror_records = 0;
  uint32_t free_records = 0;
  uint32_t hidden_sectors = 0;
  StoredRunlist mft_runlist;
  bitmap cluster_bitmap;
  bitmap mft_bitmap;
  uint32_t extra_names = 0;
  uint32_t used_clusters = 0;
  uint32_t boot_clusters = 0;
  uint32_t leading_records = 0;
  uint8_t no_shift = 1;
  uint32_t log_clusters = 0;
  uint64_t creation_time = 0;
  uint8_t middle_backup = 0;
  // Format layout: sectors of the boot area.
  uint32_t boot_sectors = 7;
  // While set, record writes also go to $MFTMirr.
  bool mirror_writes = true;
  // Relocation: record I/O goes to the destination with every cluster remapped.
  NTFSProcessor* destination = nullptr;
  bool relocating = false;
  uint32_t next_packed = 0;
  counted_bitmap counted;
  // A copy over the volume's own place on the disk keeps the kept clusters in [region_start,
  // region_end) at their sectors; on the destination the two name its clusters at those sectors.
  // Every other kept cluster is packed: its index counts the kept clusters before it outside the
  // region (those below first), packed_before of them lie below the region. Packed indices go to
  // the destination's clusters below the region, then to hole_quota free clusters inside it, then
  // after it. All 0 when nothing is kept: the n-th kept cluster goes to cluster n.
  uint32_t region_start = 0, region_end = 0, packed_before = 0, hole_quota = 0;
  // With a region kept: the records whose runs change, found before anything is written.
  bitmap records_to_update;
  // A resize in the volume's own place: only the clusters listed move (from, sorted, to each
  // its new place), every other kept cluster stays; the new log and bitmap go to the clusters
  // listed for them.
  bool in_place = false;
  std::vector<uint32_t> moved_from, moved_to;
  std::vector<uint32_t> new_log, new_bitmap;
  // Moved clusters other than those of $MFT and $MFTMirr, ascending.
  std::vector<uint32_t> moved_data;
  // The new backup boot sector's place is free in the old volume: it is written before the switch.
  bool backup_before_switch = false;

 private:
  void ScanRecords();
  void ScanRecord(FileRecord& record, uint32_t number, const uint8_t* source, bitmap& marked);
  uint32_t CountStreamClusters(FileRecord& record, bool keep, const char* stream);
  void LoadBitmapFile(bitmap& map, uint32_t bits, FileRecord& record, uint32_t type, Message broken);
  bool WriteVolumeName(const char* label);
  // Puts the label into a loaded record 3; false when it has no room for it.
  bool PutVolumeName(FileRecord& record, const char* label);
  uint64_t BackupBootSector() const;
  void SetFormatDefaults(const fs_params& params);
  // Format pieces.
  uint32_t SystemFileSize(uint32_t n) const;
  uint32_t FileFirstBlock(uint32_t n) const;
  uint32_t GetFileNameStream(uint32_t n, uint8_t* destination) const;
  // An LCN of -1 makes one sparse run.
  uint8_t* AddNonResidentAttribute(FileRecord& record, uint8_t* at, uint32_t type, const char* name, int64_t lcn,
                                   uint64_t size);
  void WriteSystemRecord(uint32_t n);
  void WriteRootIndex();
  // What every relocation begins with: the volume clean and its counts whole, the destination set.
  void PrepareRelocation(NTFSProcessor* destination);
  // The packing copy: every kept cluster to its rank.
  void PackInto(NTFSProcessor* destination);
  // Plans the region kept in place; false (nothing kept) where none fits or where the records
  // could not name the new places.
  bool PlanKeptRegion();
  void ClearKeptRegion();
  bool StaysContiguous(uint32_t first, uint32_t records) const;
  // The source cluster of a packed index, and the packed cluster after c (-1 past the last).
  int64_t PackedSource(uint32_t index) const;
  int64_t NextPacked(int64_t c) const;
  // Calls add(first, count) for the destination clusters of packed indices [index, index + count),
  // joined into runs.
  template <typename Add>
  void ForEachPlaced(uint32_t index, uint32_t count, Add add) const;
  void WritePlacedLogAndBitmap();
  void CopyClusters();
  void CopyBatch(uint32_t first_rank, uint32_t count, bool skip_unmoved, AlignedBuffer& buffer);
  void WriteDestinationBoot();
  void BuildDestinationBoot(uint8_t* sector);
  // The tracked sectors follow their clusters; the destination's counters are final.
  void FinishRelocation();
  void UpdateRecords();
  void WriteDestinationMirror();
  void WriteLogAndBitmap();
  // Resize in place.
  // The clusters the volume uses on the disk, its log and bitmap with them (kept ones alone are
  // in cluster_bitmap); at least size bits.
  bitmap ClustersInUse(uint32_t size);
  bool PlanInPlace();
  void ResizeInPlace();
  void CopyMovedData(uint32_t batch);
  void WriteNewLogAndBitmap(uint32_t batch);
  void CopyUpdatedMft(uint32_t batch);
  void WriteBootSectors();
  void AddRemappedRun(RunlistWriter& writer, uint32_t first, uint32_t length, bool* changed) const;
  // Snapshot check.
  void CheckSnapshotRecords(uint64_t first, bool nested, const uint8_t* buffer, uint32_t count);
  void LoadBitmapRuns(StoredRunlist& runs, FileRecord& record, uint32_t type, uint32_t bits, Message broken);
  void ProcessMftBitmapBlock(uint32_t index);
  void ProcessVolumeBitmapBlock(uint32_t index);
  void MarkSnapshotRuns(const uint8_t* attribute, uint32_t owner, bool bad_stream);
  bitmap processed;
  std::vector<uint8_t> record_states;
  StoredRunlist mft_bitmap_runs;
  StoredRunlist volume_bitmap_runs;
  uint32_t mft_bitmap_blocks = 0;
  // Writes an empty log of log_clusters and the volume bitmap behind it from cluster first; the
  // clusters after them are free.
  void WriteLogAndBitmapAt(uint32_t first, uint64_t budget);
};

FSProcessor* NewNTFSProcessor();

// Names beyond the DOS ones among the resident $FILE_NAME values of one attribute.
uint32_t CountLinkNames(const uint8_t* attribute);
// The bytes a $DATA attribute holds (counted once, at its first extent).
uint64_t SumDataSizes(const uint8_t* attribute);

}  // namespace resizer
