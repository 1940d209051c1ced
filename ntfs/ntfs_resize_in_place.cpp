// A grow or shrink in the volume's own place, written so that a crash at any moment leaves a
// volume that reads whole: the old one until its boot sector names the new one, the new one from
// then on.
//   1. plan: the kept clusters past the new end, and every cluster of $MFT and $MFTMirr, get new
//      places among the clusters the old volume does not use (inside the new one); so do the new
//      $LogFile and $Bitmap. Every other cluster stays where it is.
//   2. copy the moving data there, write the new log and bitmap there, then a second $MFT with
//      every record already rewritten for the new layout, and its mirror. The old volume never
//      looks at these clusters, so it is still untouched.
//   3. flush, then the boot sector: one sector names the new $MFT, $MFTMirr and size at once.
//      The backup boot sector goes before it; where its sector is still the old volume's, both
//      are kept first under a record that takes a crash between them back to the old volume.
// A volume without room for the second $MFT beside the first is packed instead (ntfs_relocate).
#include <algorithm>
#include <cstring>
#include <memory>

#include "generic/move/safe_move.h"
#include "generic/simpledisk.h"
#include "library/endian.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

// The most the log and bitmap writes hand the disk at once.
constexpr uint64_t kFillBytes = 256u << 10;

// Free clusters handed out from a map of the clusters in use (set bits), which it marks.
class ClusterAllocator {
 public:
  ClusterAllocator(bitmap& taken, uint32_t first, uint32_t end) : taken_(taken), first_(first), end_(end) {}

  // n clusters, in one stretch when there is one, else the lowest free ones; false without room.
  bool Take(uint32_t n, bool prefer_one_stretch, std::vector<uint32_t>* out) {
    if (n == 0) return true;
    if (prefer_one_stretch) {
      for (int64_t c = taken_.FindNthClear(first_, 0, end_); c >= 0;) {
        const int64_t next = taken_.FindNthSet(static_cast<uint64_t>(c), 0, end_);
        const uint64_t stop = next < 0 ? end_ : static_cast<uint64_t>(next);
        if (stop - static_cast<uint64_t>(c) >= n) return Mark(static_cast<uint32_t>(c), n, out);
        if (next < 0) break;
        c = taken_.FindNthClear(stop, 0, end_);
      }
    }
    if (taken_.Size() - taken_.CountRange(0, taken_.Size()) < n) return false;
    std::vector<uint32_t> got;
    got.reserve(n);
    for (int64_t c = taken_.FindNthClear(first_, 0, end_); c >= 0 && got.size() < n;
         c = taken_.FindNthClear(static_cast<uint64_t>(c) + 1, 0, end_))
      got.push_back(static_cast<uint32_t>(c));
    if (got.size() < n) return false;
    for (uint32_t c : got) taken_.SetRange(c, uint64_t{c} + 1, true);
    out->insert(out->end(), got.begin(), got.end());
    return true;
  }

 private:
  bool Mark(uint32_t c, uint32_t n, std::vector<uint32_t>* out) {
    taken_.SetRange(c, uint64_t{c} + n, true);
    for (uint32_t i = 0; i < n; ++i) out->push_back(c + i);
    return true;
  }
  bitmap& taken_;
  uint32_t first_, end_;
};

// The clusters of the unnamed $DATA of one record, in VCN order.
std::vector<uint32_t> DataClusters(NTFSProcessor* volume, uint32_t number) {
  FileRecord record(volume);
  record.Load(number);
  const uint8_t* a = record.FindAttr(kAttrData, 0, nullptr);
  if (!a || !attr::NonResident(a)) throw Error(msg::kFileRecordCorrupted);
  std::vector<uint32_t> clusters;
  RunReader runs(a, volume->blocks);
  for (Run run; runs.Next(&run);) {
    if (run.lcn < 0) throw Error(msg::kFileRecordCorrupted);
    for (uint32_t i = 0; i < run.length; ++i) clusters.push_back(static_cast<uint32_t>(run.lcn) + i);
  }
  return clusters;
}

bool Consecutive(const std::vector<uint32_t>& clusters, size_t count) {
  for (size_t i = 1; i < std::min(count, clusters.size()); ++i)
    if (clusters[i] != clusters[0] + i) return false;
  return true;
}

}  // namespace

bitmap NTFSProcessor::ClustersInUse(uint32_t size) {
  bitmap taken(std::max(blocks, size));
  std::memcpy(taken.Data(), cluster_bitmap.Data(), cluster_bitmap.StorageBytes());
  taken.SetRange(blocks, taken.Size(), false);
  for (uint32_t n : {kLogFileRecord, kBitmapRecord})
    for (uint32_t c : DataClusters(this, n)) taken.SetRange(c, uint64_t{c} + 1, true);
  return taken;
}

bool NTFSProcessor::PlanInPlace() {
  NTFSProcessor* to = destination;
  const uint32_t s = block, count = to->blocks;
  // What the old volume uses on the disk: the kept clusters, its log and bitmap, its boot
  // sector's backup. None of them may be written before the switch.
  bitmap taken = ClustersInUse(count);
  const uint64_t old_backup = BackupBootSector();
  if (old_backup / s < taken.Size()) taken.SetRange(old_backup / s, old_backup / s + 1, true);
  const uint64_t new_backup = uint64_t{to->fs_size} - 1;
  backup_before_switch = new_backup != old_backup && !(new_backup / s < taken.Size() && taken.Test(new_backup / s));

  std::vector<uint32_t> mft, mirror;
  for (uint32_t i = 0; i < mft_runlist.RunCount(); ++i) {
    const Run run = mft_runlist.RunAt(i);
    if (run.lcn < 0) throw Error(msg::kFileRecordCorrupted);
    for (uint32_t k = 0; k < run.length; ++k) mft.push_back(static_cast<uint32_t>(run.lcn) + k);
  }
  mirror = DataClusters(this, kMirrorRecord);
  const uint32_t mirror_clusters = (mirror_records * record_sectors + s - 1) / s;
  if (mirror.size() < mirror_clusters) throw Error(msg::kFileRecordCorrupted);
  std::vector<uint32_t> system(mft);
  system.insert(system.end(), mirror.begin(), mirror.end());
  std::sort(system.begin(), system.end());
  // Kept data past the new end; $MFT and $MFTMirr get new places wherever they are.
  std::vector<uint32_t> data;
  for (int64_t c = cluster_bitmap.FindNthSet(count, 0, blocks); c >= 0;
       c = cluster_bitmap.FindNthSet(static_cast<uint64_t>(c) + 1, 0, blocks))
    if (!std::binary_search(system.begin(), system.end(), static_cast<uint32_t>(c)))
      data.push_back(static_cast<uint32_t>(c));

  const uint64_t bitmap_bytes = (uint64_t{count} + 63) / 64 * 8;
  const uint32_t bitmap_clusters = static_cast<uint32_t>((bitmap_bytes - 1) / (uint64_t{s} * 512) + 1);
  ClusterAllocator free_clusters(taken, boot_clusters, count);
  std::vector<uint32_t> new_mft, new_mirror, new_data;
  new_log.clear();
  new_bitmap.clear();
  // Readers find the first records through the boot sector alone, so they lie in one stretch.
  const uint64_t leading = uint64_t{std::max(leading_records, 16u)} * record_sectors;
  if (!free_clusters.Take(static_cast<uint32_t>(mft.size()), true, &new_mft) ||
      !Consecutive(new_mft, (leading + s - 1) / s) ||
      !free_clusters.Take(static_cast<uint32_t>(mirror.size()), true, &new_mirror) ||
      !Consecutive(new_mirror, mirror_clusters) || !free_clusters.Take(to->log_clusters, true, &new_log) ||
      !free_clusters.Take(bitmap_clusters, true, &new_bitmap) ||
      !free_clusters.Take(static_cast<uint32_t>(data.size()), false, &new_data)) {
    new_log.clear();
    new_bitmap.clear();
    return false;
  }
  std::vector<std::pair<uint32_t, uint32_t>> moves;
  moves.reserve(mft.size() + mirror.size() + data.size());
  for (size_t i = 0; i < mft.size(); ++i) moves.emplace_back(mft[i], new_mft[i]);
  for (size_t i = 0; i < mirror.size(); ++i) moves.emplace_back(mirror[i], new_mirror[i]);
  for (size_t i = 0; i < data.size(); ++i) moves.emplace_back(data[i], new_data[i]);
  std::sort(moves.begin(), moves.end());
  moved_from.clear();
  moved_to.clear();
  for (const auto& [from, into] : moves) {
    if (!moved_from.empty() && moved_from.back() == from) throw Error(msg::kFileRecordCorrupted);
    moved_from.push_back(from);
    moved_to.push_back(into);
  }
  moved_data = std::move(data);
  in_place = true;
  to->mft_cluster = RemapBlock(mft_cluster);
  to->mirror_cluster = RemapBlock(mirror_cluster);
  to->mirror_records = mirror_records;
  return true;
}

void NTFSProcessor::ResizeInPlace() {
  NTFSProcessor* to = destination;
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  const uint32_t per_record = std::max(1u, record_sectors / block);
  uint32_t batch = static_cast<uint32_t>(std::max<uint64_t>(1, CopyBufferBytes() / cluster_bytes));
  batch = std::max(per_record, batch / per_record * per_record);
  to->written = 0;
  to->progress_total = (uint64_t{moved_data.size()} + mft_runlist.EndVcn() + new_log.size() + new_bitmap.size()) * block +
                       uint64_t{mirror_records} * record_sectors + 2;
  to->progress(0, to->progress_total);
  try {
    CopyMovedData(batch);
    WriteNewLogAndBitmap(batch);
    CopyUpdatedMft(batch);
    relocating = true;
    WriteDestinationMirror();
    relocating = false;
    WriteBootSectors();
  } catch (...) {
    relocating = false;
    in_place = false;
    throw;
  }
  FinishRelocation();
  in_place = false;
}

void NTFSProcessor::CopyMovedData(uint32_t batch) {
  if (moved_data.empty()) return;
  batch = static_cast<uint32_t>(std::min<size_t>(batch, moved_data.size()));
  AlignedBuffer buffer(uint64_t{batch} * block * 512, 512);
  std::vector<uint32_t> into;
  for (size_t done = 0; done < moved_data.size(); done += batch) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(batch, moved_data.size() - done));
    into.clear();
    for (uint32_t i = 0; i < n; ++i) into.push_back(RemapBlock(moved_data[done + i]));
    ReadBlocks(moved_data.data() + done, n, buffer.data());
    destination->WriteBlocks(into.data(), n, buffer.data());
    destination->ReportProgress();
  }
}

void NTFSProcessor::WriteNewLogAndBitmap(uint32_t batch) {
  NTFSProcessor* to = destination;
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  // The new bitmap: kept clusters that stay, the new places, and everything past the last
  // cluster up to the end of the bitmap's last cluster.
  bitmap used(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{new_bitmap.size()} * cluster_bytes * 8, UINT32_MAX)));
  used.SetRange(0, used.Size(), false);
  const uint32_t kept_end = std::min(blocks, to->blocks);
  std::memcpy(used.Data(), cluster_bitmap.Data(), std::min(used.StorageBytes(), cluster_bitmap.StorageBytes()));
  used.SetRange(kept_end, used.Size(), false);
  for (uint32_t c : moved_from)
    if (c < kept_end) used.SetRange(c, uint64_t{c} + 1, false);
  for (const auto* list : {&moved_to, &new_log, &new_bitmap})
    for (uint32_t c : *list) used.SetRange(c, uint64_t{c} + 1, true);
  used.SetRange(to->blocks, used.Size(), true);

  // No larger than the most either list writes at once, nor than one transfer: each page of a
  // fresh buffer is paid for when first touched, and the log is one byte repeated, so one
  // transfer's worth written again and again costs the same writes without the pages.
  const uint32_t transfer = static_cast<uint32_t>(std::max<uint64_t>(1, kFillBytes / cluster_bytes));
  batch = static_cast<uint32_t>(std::max<size_t>(
      1, std::min<size_t>({batch, transfer, std::max(new_log.size(), new_bitmap.size())})));
  AlignedBuffer buffer(uint64_t{batch} * cluster_bytes, 512);
  std::memset(buffer.data(), 0xFF, uint64_t{batch} * cluster_bytes);
  for (size_t done = 0; done < new_log.size(); done += batch) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(batch, new_log.size() - done));
    to->WriteBlocks(new_log.data() + done, n, buffer.data());
    to->ReportProgress();
  }
  for (size_t done = 0; done < new_bitmap.size(); done += batch) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(batch, new_bitmap.size() - done));
    const uint64_t from = done * cluster_bytes, bytes = uint64_t{n} * cluster_bytes;
    std::memset(buffer.data(), 0xFF, bytes);
    if (from < used.StorageBytes())
      std::memcpy(buffer.data(), used.Data() + from, std::min<uint64_t>(bytes, used.StorageBytes() - from));
    to->WriteBlocks(new_bitmap.data() + done, n, buffer.data());
    to->ReportProgress();
  }
}

void NTFSProcessor::CopyUpdatedMft(uint32_t batch) {
  NTFSProcessor* to = destination;
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  const bool relabel = std::memcmp(to->label, label, sizeof label) != 0;
  const uint32_t end = mft_runlist.EndVcn();
  // A batch stays whole records; none larger than the table itself.
  const uint32_t per_record = std::max(1u, record_sectors / block);
  if (end < batch) batch = std::max(per_record, (end + per_record - 1) / per_record * per_record);
  AlignedBuffer buffer(uint64_t{batch} * cluster_bytes, 512);
  std::vector<uint32_t> from, into;
  FileRecord record(this);
  for (uint32_t vcn = 0; vcn < end; vcn += batch) {
    const uint32_t n = std::min(batch, end - vcn);
    from.clear();
    into.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t lcn = mft_runlist.Lookup(vcn + i);
      if (lcn < 0 || lcn >= blocks) throw Error(msg::kInvalidFileReference);
      from.push_back(static_cast<uint32_t>(lcn));
      into.push_back(RemapBlock(static_cast<uint32_t>(lcn)));
    }
    ReadBlocks(from.data(), n, buffer.data());
    // The batch holds whole records (it starts and ends on record boundaries).
    const uint64_t first_byte = uint64_t{vcn} * cluster_bytes, last_byte = first_byte + n * cluster_bytes;
    for (uint64_t number = first_byte / RecordBytes(); (number + 1) * RecordBytes() <= last_byte; ++number) {
      if (number >= mft_records || !mft_bitmap.Test(number)) continue;
      uint8_t* at = buffer.data() + (number * RecordBytes() - first_byte);
      record.Load(static_cast<uint32_t>(number), at);
      bool changed = UpdateFileRecord(record);
      if (relabel && number == kVolumeRecord) {
        if (!PutVolumeName(record, to->label)) throw Error(msg::kUnableToSetLabel);
        changed = true;
      }
      if (changed) record.Save(at);
    }
    to->WriteBlocks(into.data(), n, buffer.data());
    to->ReportProgress();
  }
}

void NTFSProcessor::WriteBootSectors() {
  NTFSProcessor* to = destination;
  AlignedBuffer sector(512, 512);
  uint8_t* b = sector.data();
  BuildDestinationBoot(b);
  const uint64_t backup = uint64_t{to->fs_size} - 1;
  auto flush = [&] {
    if (!disk->Flush()) throw Error(msg::kWriteError);
  };
  // Where the new backup's place is still the old volume's, no order of the two writes leaves a
  // whole volume at every point: the boot sector and that sector are kept first, the backup goes
  // before the switch, and a crash between them is taken back to the old volume. Under the
  // driver's guard (a moved volume) both are kept already. Without a record on file the backup
  // follows the switch.
  std::unique_ptr<rewrite_guard> kept;
  if (!backup_before_switch && !guard && !to->guard && !disk->Identity().empty()) {
    kept = std::make_unique<rewrite_guard>(disk, start, std::max(fs_size, to->fs_size));
  }
  const bool backup_first = backup_before_switch || kept || to->guard;
  try {
    if (kept) {
      kept->BeforeWrite(start, 1);
      kept->BeforeWrite(start + backup, 1);
    }
    // Everything the new boot sector names is on the medium before it.
    flush();
    if (backup_first) to->WriteSectors(backup, 1, b);
    to->WriteSectors(0, 1, b);
    if (!backup_first) {
      flush();
      to->WriteSectors(backup, 1, b);
    }
    if (!kept) flush();
    else if (!kept->Commit()) throw Error(msg::kWriteError);
  } catch (...) {
    if (kept) kept->TakeBack();
    throw;
  }
  to->ReportProgress();
}

}  // namespace resizer
