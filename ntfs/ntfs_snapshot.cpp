// The check of a volume that stays in use, read through a snapshot: every record, every block of
// the MFT bitmap and of $Bitmap is processed once, in the order the snapshot asks for (the blocks
// the running system is about to change first), else in volume order. Consistency is judged
// from whichever of a record and its bitmap block comes second.
#include <algorithm>
#include <cstring>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

// Record states.
constexpr uint8_t kUnseen = 0;
// A base record past the system ones that is in use and no directory, with none of its names
// counted so far.
constexpr uint8_t kFile = 1;
// The same file once a name has been seen, so names found in its other records all count as extra.
constexpr uint8_t kFileNamed = 2;
// Set when the record or its bitmap bit says in use. System records, directories and extension
// records stay here, which keeps their names and sizes out of the totals; a file moves on to kFile
// when it is read.
constexpr uint8_t kInUse = 3;

}  // namespace

// Gathers the runs of a bitmap of the given number of bits, which must be at least 1, piece by
// piece where the attribute is split over several records. Anything that leaves the bitmap short
// ends in the caller's error.
void NTFSProcessor::LoadBitmapRuns(StoredRunlist& runs, FileRecord& record, uint32_t type, uint32_t bits,
                                   Message broken) {
  AttributeIterator it(record);
  const uint8_t* a = it.Find(type, 0, nullptr);
  if (!a || !attr::NonResident(a) || le16(a + attr::kFlags) != 0 || attr::DataSize(a) < (uint64_t{bits} + 7) / 8)
    throw Error(broken);
  // A cluster of block sectors holds block * 4096 bits. With 8 sectors that is 32768, so 32768
  // bits need one cluster and 32769 need two.
  const uint32_t needed = (bits - 1) / block / 4096 + 1;
  runs = StoredRunlist();
  while (runs.EndVcn() < needed) {
    // The next piece must start at the very VCN where the last one ended, so a gap between pieces
    // is refused.
    a = it.Find(type, runs.EndVcn(), nullptr);
    if (!a || !attr::NonResident(a)) throw Error(broken);
    RunReader reader(a, blocks);
    Run run;
    bool any = false;
    while (reader.Next(&run)) {
      any = true;
      if (uint64_t{runs.EndVcn()} + run.length > UINT32_MAX) throw Error(broken);
      runs.Add(runs.EndVcn(), run.lcn, run.length);
    }
    // A piece without runs would leave EndVcn where it was and the loop would ask for the same
    // piece forever.
    if (!any) throw Error(broken);
  }
  runs.Sort();
}

// Drives the whole check. The processed map holds one bit per record, then one per MFT bitmap
// block, then one per $Bitmap block; the loop ends when all are set. Both runlists must be loaded
// before the snapshot starts, because it watches exactly their clusters and those of the MFT.
void NTFSProcessor::SnapshotCheck() {
  LoadMFT();
  const uint32_t s = block;
  // Watched units per cluster: one for each record when several fit, else one for the cluster.
  // With 8-sector clusters and 2-sector records r is 4 and a unit is 2 sectors; with 1-sector
  // clusters r is 1.
  const uint32_t r = std::max(1u, s / record_sectors);
  FileRecord record(this);
  record.Load(0);
  LoadBitmapRuns(mft_bitmap_runs, record, kAttrBitmap, mft_records, msg::kMftBitmapCorrupted);
  record.Load(kBitmapRecord);
  LoadBitmapRuns(volume_bitmap_runs, record, kAttrData, blocks, msg::kBlockBitmapCorrupted);
  {
    bitmap watched(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{r} * blocks, UINT32_MAX)));
    mft_runlist.MarkClusters(watched, r);
    mft_bitmap_runs.MarkClusters(watched, r);
    volume_bitmap_runs.MarkClusters(watched, r);
    StartSnapshot(0, s / r ? s / r : 1, watched);
  }
  mft_bitmap_blocks = (mft_records - 1) / (s * 4096) + 1;
  const uint32_t volume_bitmap_blocks = (blocks - 1) / (s * 4096) + 1;
  const uint64_t total = uint64_t{mft_records} + mft_bitmap_blocks + volume_bitmap_blocks;
  processed.Resize(static_cast<uint32_t>(total));
  mft_runlist.Sort();
  cluster_bitmap.Resize(blocks);
  record_states.assign(mft_records, kUnseen);
  files = dirs = extra_names = free_records = 0;
  useful = 0;
  used_clusters = log_clusters = blocks_bad = blocks_free = 0;
  middle_backup = 0;

  const uint32_t batch_records = std::max<uint32_t>(1, kRecordBatchBytes / RecordBytes());
  AlignedBuffer buffer(uint64_t{batch_records} * RecordBytes(), 512);
  const bool small = record_sectors <= s;
  const uint32_t per_record = small ? 0 : record_sectors / s;
  uint64_t search = 0;
  for (;;) {
    // Asked again before each batch, so a block the system is waiting to change is not held up
    // behind the rest of the volume.
    const int64_t wanted = GetSnapshotReadInfo();
    if (wanted >= 0) {
      const uint32_t cluster = static_cast<uint32_t>(uint64_t(wanted) / s);
      if (const int64_t vcn = mft_runlist.ReverseLookup(cluster); vcn >= 0) {
        // With 8-sector clusters and 2-sector records, sector 806 lies in cluster 100; if that is
        // VCN 5, the record is 5 * 4 + 403 % 4 = 23. When a record spans clusters, the VCN is
        // divided by the clusters per record instead.
        const uint64_t n = small ? uint64_t(vcn) * r + (uint64_t(wanted) / record_sectors) % r : uint64_t(vcn) / per_record;
        CheckSnapshotRecords(n, false, nullptr, 1);
      } else if (const int64_t j = mft_bitmap_runs.ReverseLookup(cluster); j >= 0 && j < mft_bitmap_blocks) {
        if (processed.Test(mft_records + uint64_t(j))) RESIZER_INTERNAL("ntfs", "fs_ntfs", "MFT bitmap block already processed");
        ProcessMftBitmapBlock(static_cast<uint32_t>(j));
      } else if (const int64_t k = volume_bitmap_runs.ReverseLookup(cluster); k >= 0 && k < volume_bitmap_blocks) {
        if (processed.Test(uint64_t{mft_records} + mft_bitmap_blocks + uint64_t(k)))
          RESIZER_INTERNAL("ntfs", "fs_ntfs", "block bitmap block already processed");
        ProcessVolumeBitmapBlock(static_cast<uint32_t>(k));
      } else {
        RESIZER_INTERNAL("ntfs", "fs_ntfs", "snapshot asks for a block that is not watched");
      }
      continue;
    }
    const int64_t next = processed.FindNthClear(search, 0, total);
    if (next < 0) break;
    const uint64_t i = static_cast<uint64_t>(next);
    if (i < mft_records) {
      const uint32_t n = static_cast<uint32_t>(i);
      uint64_t sector = 0;
      // Limited by what lies in one stretch on the disk, by the buffer and by the end of the
      // table.
      uint64_t count = std::min<uint64_t>({ContiguousRecords(n, &sector), batch_records, mft_records - n});
      // Stop before the first record the snapshot had processed already.
      const int64_t done = processed.FindNthSet(n, 0, n + count);
      if (done >= 0) count = static_cast<uint64_t>(done) - n;
      // No whole record lies in one stretch here, so the record is loaded by itself, without the
      // batch buffer. The cut above cannot give zero, as record n is known to be unprocessed.
      if (count == 0) {
        CheckSnapshotRecords(n, false, nullptr, 1);
        count = 1;
      } else {
        ReadSectors(sector, static_cast<uint32_t>(count * record_sectors), buffer.data());
        CheckSnapshotRecords(n, false, buffer.data(), static_cast<uint32_t>(count));
      }
      // Everything below search is processed by now, so the next scan need not start over.
      search = n + count;
    } else if (i < uint64_t{mft_records} + mft_bitmap_blocks) {
      ProcessMftBitmapBlock(static_cast<uint32_t>(i - mft_records));
      search = i + 1;
    } else {
      ProcessVolumeBitmapBlock(static_cast<uint32_t>(i - mft_records - mft_bitmap_blocks));
      search = i + 1;
    }
  }
  const uint32_t middle = blocks / 2;
  // No run claims the middle cluster and $Bitmap does not call it free, so it is taken for the
  // backup boot sector's place. Marking it keeps it out of the unowned warning below.
  if (!cluster_bitmap.Test(middle)) {
    middle_backup = 1;
    cluster_bitmap.SetRange(middle, middle + 1, true);
  }
  // A cluster still clear here is in use according to $Bitmap, yet no run claims it. That is only
  // a warning.
  if (cluster_bitmap.CountRange(0, blocks) != blocks) warnings |= kUnownedClusterWarning;
}

// Compares the bits with the records already read and leaves the others in record_states, where
// CheckSnapshotRecords compares them when it gets there.
void NTFSProcessor::ProcessMftBitmapBlock(uint32_t index) {
  processed.SetRange(uint64_t{mft_records} + index, uint64_t{mft_records} + index + 1, true);
  const int64_t lcn = mft_bitmap_runs.Lookup(index);
  if (lcn < 0) throw Error(msg::kMftBitmapCorrupted);
  AlignedBuffer cluster(uint64_t{block} * 512, 512);
  ReadSectors(uint64_t(lcn) * block, block, cluster.data());
  const uint64_t first = uint64_t{index} * block * 4096;
  const uint64_t end = std::min<uint64_t>(first + uint64_t{block} * 4096, mft_records);
  for (uint64_t n = first; n < end; ++n) {
    const bool set = cluster.data()[(n - first) / 8] >> (n % 8) & 1;
    uint8_t& state = record_states[n];
    if (processed.Test(n)) {
      // Fails both ways: a set bit for a record found free, and a clear bit for one found in use.
      if ((state == kUnseen) == set) throw Error(msg::kMftBitmapCorrupted);
    } else {
      state = set ? kInUse : kUnseen;
    }
  }
}

// Marks free clusters in the same map in which MarkSnapshotRuns marks owned ones. A cluster both
// free and owned therefore collides in whichever of the two comes second.
void NTFSProcessor::ProcessVolumeBitmapBlock(uint32_t index) {
  processed.SetRange(uint64_t{mft_records} + mft_bitmap_blocks + index,
                     uint64_t{mft_records} + mft_bitmap_blocks + index + 1, true);
  const int64_t lcn = volume_bitmap_runs.Lookup(index);
  if (lcn < 0) throw Error(msg::kBlockBitmapCorrupted);
  AlignedBuffer cluster(uint64_t{block} * 512, 512);
  ReadSectors(uint64_t(lcn) * block, block, cluster.data());
  const uint64_t first = uint64_t{index} * block * 4096;
  const uint64_t end = std::min<uint64_t>(first + uint64_t{block} * 4096, blocks);
  for (uint64_t c = first; c < end; ++c) {
    // A set bit is left for a run to claim; what stays unclaimed shows up at the end of
    // SnapshotCheck.
    if (cluster.data()[(c - first) / 8] >> (c % 8) & 1) continue;
    if (cluster_bitmap.Test(c)) throw Error(msg::kBlockBitmapCorrupted);
    cluster_bitmap.SetRange(c, c + 1, true);
    ++blocks_free;
  }
}

// Claims the clusters of one non-resident attribute and adds them to the total they belong to. The
// owner is the base record's number, so runs kept in an extension record are still recognized as
// the log's or the bitmap's.
void NTFSProcessor::MarkSnapshotRuns(const uint8_t* a, uint32_t owner, bool bad_stream) {
  RunReader runs(a, blocks);
  for (Run run; runs.Next(&run);) {
    // Sparse runs have no clusters on the disk.
    if (run.lcn < 0) continue;
    const uint64_t first = uint64_t(run.lcn), end = first + run.length;
    // A bit already set means that another run owns the cluster or that $Bitmap calls it free.
    if (cluster_bitmap.CountRange(first, end) != 0) throw Error(msg::kRunlistCorrupted);
    cluster_bitmap.SetRange(first, end, true);
    const bool data = attr::Type(a) == kAttrData;
    if (data && owner == kLogFileRecord && attr::NameIs(a, nullptr))
      log_clusters += run.length;
    else if (data && owner == kBitmapRecord && attr::NameIs(a, nullptr))
      continue;
    else if (bad_stream)
      blocks_bad += run.length;
    else
      used_clusters += run.length;
  }
}

// Checks count records from the one named by the reference, taken from the buffer or, when that is
// null, loaded singly. A nested call handles the base of an extension record; its own FileRecord
// leaves the caller's untouched.
void NTFSProcessor::CheckSnapshotRecords(uint64_t reference, bool nested, const uint8_t* buffer, uint32_t count) {
  const uint64_t number = reference & 0xFFFFFFFFFFFFull;
  auto refuse = [&](Message top_level) {
    if (nested) throw Error(msg::kInvalidFileReference);
    throw Error(top_level);
  };
  if (number >> 32 || number + count > mft_records)
    refuse(RESIZER_INTERNAL_MESSAGE("ntfs", "fs_ntfs", "invalid record number for snapshot check"));
  if (processed.CountRange(number, number + count) != 0)
    refuse(RESIZER_INTERNAL_MESSAGE("ntfs", "fs_ntfs", "MFT record already processed"));
  FileRecord record(this);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = static_cast<uint32_t>(number) + i;
    // A base record reached from an extension record in this batch was processed on the way.
    if (processed.Test(n)) continue;
    // Set before the record is read, so one that names itself as its base does not start a nested
    // call.
    processed.SetRange(n, n + 1, true);
    uint8_t& state = record_states[n];
    try {
      record.Load(n, buffer ? buffer + uint64_t{i} * RecordBytes() : nullptr);
    } catch (const NoFileRecordMagic&) {
      // A record without the magic passes as free unless something refers to it or its bitmap bit
      // was set. If the bitmap block is still to come, that block makes the comparison.
      if (nested || state != kUnseen) throw;
      ++free_records;
      continue;
    }
    if (nested) {
      record.CheckFileRef(reference);
      // A base must not be an extension itself, which also keeps the nesting one level deep.
      if (record.BaseReference() != 0) throw Error(msg::kInvalidFileReference);
    }
    if (!record.InUse()) {
      if (state != kUnseen) throw Error(msg::kMftBitmapCorrupted);
      ++free_records;
      continue;
    }
    // Record 40000 with 8-sector clusters belongs to bitmap block 1. If that block is still to
    // come, the state is left for it to compare; otherwise the state already holds the bit.
    if (!processed.Test(uint64_t{mft_records} + n / (uint64_t{block} * 4096)))
      state = kInUse;
    else if (state == kUnseen)
      throw Error(msg::kMftBitmapCorrupted);
    const uint64_t base = record.BaseReference();
    const uint32_t owner = base == 0 ? n : static_cast<uint32_t>(base & 0xFFFFFFFFFFFFull);
    if (base != 0) {
      // Tested on the full 48 bits, since owner keeps only the low 32 and a larger number could
      // pass for a valid record.
      if ((base & 0xFFFFFFFFFFFFull) >> 32 || owner >= mft_records) throw Error(msg::kInvalidFileReference);
      // The base goes first: its state must say whether it is a file before names and sizes from
      // this record are added to it.
      if (!processed.Test(owner)) {
        const bool in_batch = buffer && owner >= number && owner < number + count;
        CheckSnapshotRecords(base, true, in_batch ? buffer + uint64_t{owner - number} * RecordBytes() : nullptr, 1);
      }
    } else if (record.IsDirectory()) {
      ++dirs;
    } else if (n > kLastSystemRecord) {
      ++files;
      state = kFile;
    }
    uint32_t names = 0;
    uint64_t bytes = 0;
    for (uint8_t* a = record.Atributes(); attr::Type(a) != kAttrEnd; a += le32(a + attr::kLength)) {
      const uint32_t type = attr::Type(a);
      if (type == kAttrFileName && !attr::NonResident(a)) names += CountLinkNames(a);
      if (type == kAttrData) bytes += SumDataSizes(a);
      if (attr::NonResident(a)) MarkSnapshotRuns(a, owner, owner == kBadClusRecord && attr::NameIs(a, "$Bad"));
    }
    // Names and sizes count for files only; the file's first name is not an extra one.
    uint8_t& file_state = record_states[owner];
    if (file_state != kFile && file_state != kFileNamed) continue;
    // One name is taken off once per file, in whichever of its records names turn up first. Two
    // names in the base and one in an extension give 1 + 1 = 2 extra names.
    if (file_state == kFile && names > 0) {
      file_state = kFileNamed;
      --names;
    }
    extra_names += names;
    useful += bytes;
  }
}

// The clusters the check found in use go to the caller, and the snapshot watches them. NTFS has
// no fixed regions to read first, so the boundaries hold only the volume's start.
void NTFSProcessor::GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used) {
  if (boundaries) boundaries->assign(1, 0);
  // Swapped, not copied: cluster_bitmap is left with whatever the caller's bitmap held.
  std::swap(*used, cluster_bitmap);
  // From here the snapshot's unit is a whole cluster, not the record-sized one used during the
  // check.
  StartSnapshot(0, block, *used);
}

}  // namespace resizer
