// Copy, move and resize of a checked volume into the destination's layout. Phases, in order:
//   1. refuse a volume that is not clean, before anything is written;
//   2. plan: where the destination overlaps the volume on its disk with its clusters on the
//      same sectors, the kept clusters (in use, less $LogFile, $Bitmap and bad clusters) in the
//      overlap stay where they are; every other kept cluster is packed in its old order, below
//      that region, into its free clusters, then after it;
//   3. copy the kept clusters in an order that never overwrites one not yet read;
//   4. on the destination: the boot sector and its backup, every record whose runs change, the
//      label, $MFTMirr, then a new $LogFile and $Bitmap behind the kept data.
// A grow or shrink in the volume's own place is laid out and written by ntfs_resize_in_place.cpp
// instead, so that a crash part way leaves a whole volume. Here the clusters outside the kept
// region are packed and every record whose runs change is rewritten after the copy: into another
// place, or over the volume's own place (its own start without room for the in-place layout, or
// another start whose clusters fall on the old ones), each old sector then kept first.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "generic/move/safe_move.h"
#include "generic/simpledisk.h"
#include "library/endian.h"
#include "library/memory_budget.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

constexpr uint32_t kVolumeInformation = 0x70;
constexpr size_t kVolumeFlags = 10;
constexpr uint16_t kVolumeDirty = 0x0001;
// $LogFile restart page and area.
constexpr uint32_t kLogPageBytes = 4096;
constexpr size_t kRestartUsa = 0x1E;
constexpr size_t kRestartAreaOffset = 0x18;
constexpr size_t kClientInUse = 0x0C;
constexpr size_t kRestartFlags = 0x0E;
constexpr uint16_t kNoClient = 0xFFFF;
constexpr uint16_t kVolumeIsClean = 0x0002;

[[noreturn]] void Unclean() { throw Error(msg::kUnfinishedTransactions); }

}  // namespace

void NTFSProcessor::CopyFrom(FSProcessor* source) {
  auto* from = dynamic_cast<NTFSProcessor*>(source);
  if (!from) throw Error(msg::kResizeImpossible);
  from->Relocate(this);
}

void NTFSProcessor::RequireClean() {
  LoadMFT();
  FileRecord record(this);
  record.Load(kVolumeRecord);
  const uint8_t* info = record.FindAttr(kVolumeInformation, 0, nullptr);
  if (!info || attr::NonResident(info) || attr::ValueLength(info) < kVolumeFlags + 2) throw Error(msg::kFileRecordCorrupted);
  if (le16(attr::Value(info) + kVolumeFlags) & kVolumeDirty) Unclean();

  record.Load(kLogFileRecord);
  const uint8_t* log = record.FindAttr(kAttrData, 0, nullptr);
  if (!log || !attr::NonResident(log)) throw Error(msg::kFileRecordCorrupted);
  RunReader runs(log, blocks);
  Run run;
  if (!runs.Next(&run) || run.lcn < 0 || uint64_t{run.length} * block * 512 < kLogPageBytes) Unclean();
  AlignedBuffer page(kLogPageBytes, 512);
  uint8_t* p = page.data();
  ReadSectors(uint64_t(run.lcn) * block, kLogPageBytes / 512, p);
  // A log never written since the format, or emptied, is all 0xFF bytes.
  if (std::all_of(p, p + kLogPageBytes, [](uint8_t b) { return b == 0xFF; })) return;
  if (std::memcmp(p, "RSTR", 4) != 0) Unclean();
  const uint16_t count = le16(p + rec::kUsaCount);
  if (count < 2 || count > kLogPageBytes / 512 + 1 || !ApplyUpdateSequence(p, kRestartUsa, count - 1u)) Unclean();
  const uint16_t area = le16(p + kRestartAreaOffset);
  if (area + kRestartFlags + 2u > (count - 1u) * 512u) Unclean();
  const bool no_clients = le16(p + area + kClientInUse) == kNoClient;
  if (!no_clients && !(le16(p + area + kRestartFlags) & kVolumeIsClean)) Unclean();
}

uint64_t NTFSProcessor::CopyBufferBytes() { return std::min(GetMemoryBudget(), kMostCopyBufferBytes); }

uint32_t NTFSProcessor::RemapBlock(uint32_t c) const {
  if (c >= blocks) RESIZER_INTERNAL("ntfs", "fs_ntfs", "invalid block in RemapBlock");
  if (!cluster_bitmap.Test(c)) RESIZER_INTERNAL("ntfs", "fs_ntfs", "free block in RemapBlock");
  if (in_place) {
    const auto it = std::lower_bound(moved_from.begin(), moved_from.end(), c);
    return it != moved_from.end() && *it == c ? moved_to[static_cast<size_t>(it - moved_from.begin())] : c;
  }
  if (c < region_start) return PlacePacked(static_cast<uint32_t>(counted.CountRange(0, c)));
  if (c < region_end) return c - region_start + destination->region_start;
  return PlacePacked(static_cast<uint32_t>(counted.CountRange(region_end, c) + packed_before));
}

uint32_t NTFSProcessor::PlacePacked(uint32_t p) const {
  const uint32_t k = destination->region_start, e = destination->region_end;
  if (p < k) return p;
  if (p - k >= hole_quota) return e + (p - k - hole_quota);
  // The free clusters inside the region take what does not fit after it.
  const int64_t hole = counted.FindNthClear(region_start, p - k);
  if (hole < 0 || hole >= region_end) RESIZER_INTERNAL("ntfs", "fs_ntfs", "block remap function is incorrect");
  return static_cast<uint32_t>(hole) - region_start + k;
}

template <typename Add>
void NTFSProcessor::ForEachPlaced(uint32_t index, uint32_t count, Add add) const {
  const uint32_t k = destination->region_start, e = destination->region_end, end = index + count;
  for (uint32_t i = index; i < end;) {
    if (i < k) {
      const uint32_t n = std::min(end, k) - i;
      add(i, n);
      i += n;
    } else if (i - k >= hole_quota) {
      add(e + (i - k - hole_quota), end - i);
      i = end;
    } else {
      const uint32_t stop = std::min(end, k + hole_quota);
      uint32_t first = PlacePacked(i), n = 1;
      for (++i; i < stop; ++i) {
        const uint32_t d = PlacePacked(i);
        if (d == first + n) {
          ++n;
        } else {
          add(first, n);
          first = d;
          n = 1;
        }
      }
      add(first, n);
    }
  }
}

int64_t NTFSProcessor::PackedSource(uint32_t index) const {
  return index < packed_before ? counted.FindNthSet(0, index) : counted.FindNthSet(region_end, index - packed_before);
}

int64_t NTFSProcessor::NextPacked(int64_t c) const {
  int64_t next = cluster_bitmap.FindNthSet(static_cast<uint64_t>(c) + 1, 0, blocks);
  if (next >= int64_t{region_start} && next < int64_t{region_end})
    next = cluster_bitmap.FindNthSet(region_end, 0, blocks);
  return next;
}

void NTFSProcessor::AddRemappedRun(RunlistWriter& writer, uint32_t first, uint32_t length, bool* changed) const {
  // Every cluster of a real run is kept.
  if (counted.CountRange(first, uint64_t{first} + length) != length)
    RESIZER_INTERNAL("ntfs", "fs_ntfs", "free block in RemapBlock");
  if (!in_place && region_end == 0) {
    // Packing keeps consecutive clusters together.
    const uint32_t moved = RemapBlock(first);
    if (moved != first) *changed = true;
    writer.Add(moved, length);
    return;
  }
  if (!in_place) {
    // Inside the kept region a run stays together; outside it, consecutive clusters have
    // consecutive packed indices, which the free clusters of the region may split.
    const uint32_t end = first + length;
    for (uint32_t c = first; c < end;) {
      if (c >= region_start && c < region_end) {
        const uint32_t stop = std::min(end, region_end), to = c - region_start + destination->region_start;
        if (to != c) *changed = true;
        writer.Add(to, stop - c);
        c = stop;
        continue;
      }
      const uint32_t stop = c < region_start ? std::min(end, region_start) : end;
      const uint64_t index =
          c < region_start ? counted.CountRange(0, c) : counted.CountRange(region_end, c) + packed_before;
      uint32_t from = c;
      ForEachPlaced(static_cast<uint32_t>(index), stop - c, [&](uint32_t to, uint32_t n) {
        if (to != from) *changed = true;
        writer.Add(to, n);
        from += n;
      });
      c = stop;
    }
    return;
  }
  // The stretches between moved clusters stay where they are; the writer joins what follows on.
  const uint32_t end = first + length;
  auto it = std::lower_bound(moved_from.begin(), moved_from.end(), first);
  for (uint32_t c = first; c < end;) {
    if (it != moved_from.end() && *it == c) {
      writer.Add(moved_to[static_cast<size_t>(it - moved_from.begin())], 1);
      *changed = true;
      ++it;
      ++c;
    } else {
      const uint32_t stop = it == moved_from.end() ? end : std::min(end, *it);
      writer.Add(c, stop - c);
      c = stop;
    }
  }
}

void NTFSProcessor::PrepareRelocation(NTFSProcessor* to) {
  RequireClean();
  if (mft_bitmap.Size() != mft_records || cluster_bitmap.Size() != blocks)
    RESIZER_INTERNAL("ntfs", "fs_ntfs", "volume is not checked");
  // $LogFile and $Bitmap are rebuilt in one piece each; spread over extension records they are
  // not rewritten here.
  for (uint32_t n : {kLogFileRecord, kBitmapRecord}) {
    FileRecord record(this);
    record.Load(n);
    if (record.FindAttr(kAttrAttributeList, 0, nullptr)) throw Error(msg::kResizeImpossible);
  }
  destination = to;
  next_packed = used_clusters;
  counted.Build(cluster_bitmap);
  if (counted.CountRange(0, blocks) != used_clusters)
    RESIZER_INTERNAL("ntfs", "fs_ntfs", "number of copied sectors differs from counted");
}

bool NTFSProcessor::RelocatesOverOwnPlace(FSProcessor& source, sectors_in_use* use) {
  auto* from = dynamic_cast<NTFSProcessor*>(&source);
  if (!from || from->disk != disk || from->start == start || !Intersects(*from)) return false;
  if (from->mft_bitmap.Size() != from->mft_records || from->cluster_bitmap.Size() != from->blocks) return false;
  bool kept = false;
  // Only a plan: a volume this cannot relocate (not clean, its log or bitmap spread, nothing that
  // lines up) is moved by the driver, and the copy after the move says what is wrong with it.
  try {
    from->PrepareRelocation(this);
    kept = from->PlanKeptRegion();
  } catch (const Error&) {
    kept = false;
  }
  if (kept) {
    // What the old volume reads: its used clusters, its log and bitmap, and any sector outside its
    // clusters (the boot sector's backup).
    use->known = true;
    use->first = from->start;
    use->block = from->block;
    use->used = from->ClustersInUse(from->blocks);
  }
  if (from->destination) from->ClearKeptRegion();
  from->destination = nullptr;
  return kept;
}

void NTFSProcessor::Relocate(NTFSProcessor* to) {
  PrepareRelocation(to);
  const bool own_place = to->disk == disk && to->start == start;
  if (own_place && PlanInPlace()) {
    ResizeInPlace();
    return;
  }
  // Over its own place on the disk, what overlaps with its clusters on the same sectors stays
  // where it is, and only the rest moves.
  const bool overlap = to->disk == disk && Intersects(*to);
  if (overlap) PlanKeptRegion();
  // Over its own place the copy overwrites clusters the old records still name: each sector of
  // the old volume is kept before it is written over, so that a crash or a failure part way is
  // taken back to the old volume. Under a driver's guard (a moved volume, or one the driver lays
  // out at its new start here, RelocatesOverOwnPlace) that guard keeps them already. At another
  // start the copy goes ahead only kept so and with a region kept in place: else the driver moves
  // the volume to the new start first.
  const bool guarded = overlap && !to->guard && !guard && !disk->Identity().empty();
  const bool driver_kept = to->guard && guard;
  if (overlap && !own_place && (!(guarded || driver_kept) || region_end == 0)) throw Error(msg::kResizeImpossible);
  std::unique_ptr<rewrite_guard> kept;
  std::unique_ptr<used_sectors_guard> old_sectors;
  if (guarded) {
    kept = std::make_unique<rewrite_guard>(disk, start, fs_size);
    // Only what the old volume reads: its used clusters and any sector outside its clusters (the
    // boot sector's backup).
    sectors_in_use use;
    use.known = true;
    use.first = start;
    use.block = block;
    use.used = ClustersInUse(blocks);
    old_sectors = std::make_unique<used_sectors_guard>(*kept, std::move(use));
    to->guard = guard = old_sectors.get();
  }
  try {
    PackInto(to);
  } catch (...) {
    if (kept) {
      to->guard = guard = nullptr;
      kept->TakeBack();
    }
    throw;
  }
  if (kept) {
    to->guard = guard = nullptr;
    if (!kept->Commit()) {
      kept->TakeBack();
      throw Error(msg::kWriteError);
    }
  }
}

void NTFSProcessor::ClearKeptRegion() {
  region_start = region_end = packed_before = hole_quota = 0;
  destination->region_start = destination->region_end = 0;
  next_packed = used_clusters;
  records_to_update = bitmap();
}

bool NTFSProcessor::StaysContiguous(uint32_t first, uint32_t records) const {
  const uint32_t clusters = static_cast<uint32_t>((uint64_t{records} * record_sectors + block - 1) / block);
  if (clusters < 2) return true;
  if (uint64_t{first} + clusters > blocks || cluster_bitmap.CountRange(first, uint64_t{first} + clusters) != clusters)
    return false;
  const uint32_t at = RemapBlock(first);
  for (uint32_t i = 1; i < clusters; ++i)
    if (RemapBlock(first + i) != at + i) return false;
  return true;
}

bool NTFSProcessor::PlanKeptRegion() {
  NTFSProcessor* to = destination;
  const uint32_t s = block;
  // The clusters of both must fall on the same sectors. The file system starts at its
  // partition's first sector (nothing names a start inside it), so a move by a part of a cluster
  // keeps nothing and packs every cluster.
  const int64_t distance = int64_t{start} - int64_t{to->start};
  if (to->block != s || distance % s != 0) return false;
  const uint64_t lo = uint64_t{std::max(start, to->start)} + uint64_t{boot_clusters} * s;
  const uint64_t hi = std::min(uint64_t{to->start} + uint64_t{to->blocks} * s, uint64_t{start} + uint64_t{blocks} * s);
  if (lo >= hi) return false;
  const uint64_t a0 = (lo - start) / s, a1 = (hi - start) / s;
  const uint64_t kept = counted.CountRange(a0, a1);
  // Worth it only where it spares more sectors than the records it makes to be examined.
  const uint64_t records = mft_bitmap.CountRange(0, mft_records);
  if (kept == 0 || kept * s <= records * record_sectors) return false;
  region_start = static_cast<uint32_t>(counted.FindNthSet(a0, 0));
  region_end = static_cast<uint32_t>(counted.FindNthSet(region_start, static_cast<uint32_t>(kept - 1))) + 1;
  packed_before = static_cast<uint32_t>(counted.CountRange(0, region_start));
  next_packed = used_clusters - static_cast<uint32_t>(kept);
  // The destination's cluster at a source cluster's sectors.
  to->region_start = static_cast<uint32_t>(region_start + distance / s);
  to->region_end = static_cast<uint32_t>(region_end + distance / s);
  // What fits after the region goes there; the rest fills free clusters inside it.
  const uint32_t holes = region_end - region_start - static_cast<uint32_t>(kept);
  hole_quota = holes > to->blocks_free ? holes - to->blocks_free : 0;
  // The new log and bitmap are the last packed clusters, and the destination must hold them.
  const uint32_t system = to->log_clusters + (to->blocks - 1) / s / 4096 + 1;
  if (PlacePacked(next_packed + system - 1) >= to->blocks) {
    ClearKeptRegion();
    return false;
  }
  // The boot sector names where $MFT and $MFTMirr start, and their first records are read as one
  // piece.
  if (!StaysContiguous(mft_cluster, std::max(leading_records, mirror_records)) ||
      !StaysContiguous(mirror_cluster, mirror_records)) {
    ClearKeptRegion();
    return false;
  }
  // Every record is examined before anything is written: one whose runs would no longer fit
  // leaves the whole volume packed instead, and only the records that change are written later.
  records_to_update = bitmap(mft_records);
  try {
    FileRecord record(this);
    for (uint32_t n = 0; n < mft_records; ++n) {
      if (!mft_bitmap.Test(n)) continue;
      record.Load(n);
      if (UpdateFileRecord(record)) records_to_update.SetRange(n, uint64_t{n} + 1, true);
    }
  } catch (const FullCopyingRequired&) {
    ClearKeptRegion();
    return false;
  }
  return true;
}

void NTFSProcessor::PackInto(NTFSProcessor* to) {
  to->mft_cluster = RemapBlock(mft_cluster);
  to->mirror_cluster = RemapBlock(mirror_cluster);
  to->mirror_records = mirror_records;
  to->written = 0;
  const uint32_t bitmap_clusters = (to->blocks - 1) / to->block / 4096 + 1;
  to->progress_total = next_packed * block + (mft_records + mirror_records) * record_sectors +
                       (to->log_clusters + bitmap_clusters) * block + 2;
  to->progress(0, to->progress_total);
  CopyClusters();
  relocating = true;
  try {
    WriteDestinationBoot();
    // Under a guard the records' clusters are kept run by run, not once for each record.
    if (to->guard && region_end == 0)
      for (uint32_t i = 0; i < mft_runlist.RunCount(); ++i) {
        const Run run = mft_runlist.RunAt(i);
        if (run.lcn >= 0)
          to->guard->BeforeWrite(uint64_t{to->start} + uint64_t{RemapBlock(static_cast<uint32_t>(run.lcn))} * block,
                                 run.length * block);
      }
    UpdateRecords();
    // The label goes in before $MFTMirr is copied, so that the mirror holds it too.
    if (std::memcmp(to->label, label, sizeof label) != 0 && !WriteVolumeName(to->label))
      throw Error(msg::kUnableToSetLabel);
    WriteDestinationMirror();
    WriteLogAndBitmap();
  } catch (...) {
    relocating = false;
    throw;
  }
  relocating = false;
  FinishRelocation();
}

void NTFSProcessor::FinishRelocation() {
  NTFSProcessor* to = destination;
  // Tracked sectors that start a kept cluster follow it; the first one is not carried.
  for (int i = 1; i < 4; ++i) {
    const uint32_t sector = tracked[i];
    if (sector % block != 0 || sector / block >= blocks || !cluster_bitmap.Test(sector / block)) continue;
    to->tracked[i] = RemapBlock(sector / block) * to->block;
  }
  to->used_clusters = used_clusters;
  to->progress_total = to->written;
  to->ReportProgress();
}

void NTFSProcessor::CopyClusters() {
  NTFSProcessor* to = destination;
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  // Only the packed clusters move: those of the kept region stay where they are.
  const uint32_t packed = next_packed;
  // The buffer follows the memory budget within its bound, but never holds more than there is
  // to copy.
  const uint32_t batch = static_cast<uint32_t>(std::min<uint64_t>(
      std::max<uint64_t>(64, CopyBufferBytes() / (cluster_bytes + 4)), std::max<uint32_t>(packed, 1)));
  AlignedBuffer buffer(batch * cluster_bytes, 512);
  const bool overlap = disk == to->disk && Intersects(*to);
  if (!overlap) {
    for (uint32_t rank = 0; rank < packed; rank += batch)
      CopyBatch(rank, std::min(batch, packed - rank), false, buffer);
    return;
  }
  // Packing keeps the order and the region keeps its sectors, so a packed cluster's shift on the
  // disk only falls as its index grows: the clusters that move towards the end come first. They
  // are copied from the highest down, the others from the lowest up, and a write never lands on
  // a cluster still to be read, nor in the region. Checked here, before anything is written.
  uint32_t up = packed;
  int64_t c = packed ? PackedSource(0) : -1;
  for (uint32_t i = 0; i < packed; ++i, c = NextPacked(c)) {
    if (c < 0) RESIZER_INTERNAL("ntfs", "fs_ntfs", "block remap function is incorrect");
    const uint64_t now = uint64_t(c) * block + start, then = uint64_t{PlacePacked(i)} * block + to->start;
    if (then < now && up == packed) up = i;
    if (then > now && up != packed) RESIZER_INTERNAL("ntfs", "fs_ntfs", "block remap function is incorrect");
  }
  DisableCancel();
  to->DisableCancel();
  for (uint32_t end = up; end > 0;) {
    const uint32_t take = std::min(batch, end);
    CopyBatch(end - take, take, true, buffer);
    end -= take;
  }
  for (uint32_t rank = up; rank < packed; rank += batch) CopyBatch(rank, std::min(batch, packed - rank), true, buffer);
}

void NTFSProcessor::CopyBatch(uint32_t first_rank, uint32_t count, bool skip_unmoved, AlignedBuffer& buffer) {
  NTFSProcessor* to = destination;
  std::vector<uint32_t> from, into;
  from.reserve(count);
  into.reserve(count);
  int64_t c = PackedSource(first_rank);
  for (uint32_t i = 0; i < count; ++i) {
    if (c < 0) RESIZER_INTERNAL("ntfs", "fs_ntfs", "block remap function is incorrect");
    const uint32_t place = PlacePacked(first_rank + i);
    const bool unmoved = uint64_t{place} * block + to->start == uint64_t(c) * block + start;
    if (!(skip_unmoved && unmoved)) {
      from.push_back(static_cast<uint32_t>(c));
      into.push_back(place);
    }
    c = NextPacked(c);
  }
  if (from.empty()) return;
  ReadBlocks(from.data(), static_cast<uint32_t>(from.size()), buffer.data());
  to->WriteBlocks(into.data(), static_cast<uint32_t>(into.size()), buffer.data());
}

void NTFSProcessor::WriteDestinationBoot() {
  NTFSProcessor* to = destination;
  AlignedBuffer sector(512, 512);
  uint8_t* b = sector.data();
  BuildDestinationBoot(b);
  to->WriteSectors(0, 1, b);
  to->WriteSectors(uint64_t{to->fs_size} - 1, 1, b);
  to->ReportProgress();
}

void NTFSProcessor::BuildDestinationBoot(uint8_t* b) {
  NTFSProcessor* to = destination;
  to->ReadSectors(0, 1, b);
  put_le64(b + boot::kTotalSectors, uint64_t{to->blocks} * to->block);
  put_le64(b + boot::kMftLcn, to->mft_cluster);
  put_le64(b + boot::kMirrorLcn, to->mirror_cluster);
  put_le32(b + boot::kHiddenSectors, to->hidden_sectors);
  uint16_t heads = 0, per_track = 0;
  to->GetDiskGeometry(&heads, &per_track);
  put_le16(b + boot::kSectorsPerTrack, per_track);
  put_le16(b + boot::kHeads, heads);
  std::memcpy(b + boot::kSerial, to->serial, 8);
}

void NTFSProcessor::UpdateRecords() {
  FileRecord record(this);
  for (uint32_t n = 0; n < mft_records; ++n) {
    if (!mft_bitmap.Test(n) || (region_end != 0 && !records_to_update.Test(n))) continue;
    record.Load(n);
    if (UpdateFileRecord(record)) record.Save();
  }
  destination->ReportProgress();
}

bool NTFSProcessor::UpdateFileRecord(FileRecord& record) {
  if (!record.InUse()) RESIZER_INTERNAL("ntfs", "fs_ntfs", "attempt to update unused FILE record");
  NTFSProcessor* to = destination;
  const uint64_t base = record.BaseReference();
  const uint32_t owner = base == 0 ? record.Number() : static_cast<uint32_t>(base & 0xFFFFFFFFFFFFull);
  const bool bitmap_like = owner == kBitmapRecord, log_like = owner == kLogFileRecord;
  const uint64_t cluster_bytes = uint64_t{to->block} * 512;
  const uint64_t bitmap_bytes = (uint64_t{to->blocks} + 63) / 64 * 8;
  const uint32_t bitmap_last = static_cast<uint32_t>((bitmap_bytes - 1) / cluster_bytes);
  const uint64_t new_size = bitmap_like ? bitmap_bytes : uint64_t{to->log_clusters} * cluster_bytes;
  const uint64_t new_allocated = bitmap_like ? (uint64_t{bitmap_last} + 1) * cluster_bytes : new_size;
  bool changed = false;
  std::vector<uint8_t> pairs(RecordBytes());
  for (uint8_t* a = record.Atributes(); attr::Type(a) != kAttrEnd; a += le32(a + attr::kLength)) {
    const uint32_t type = attr::Type(a);
    if (!attr::NonResident(a)) {
      if (type == kAttrFileName && (bitmap_like || log_like) && attr::NameIs(a, nullptr)) {
        if (attr::ValueLength(a) < 66) throw Error(msg::kFileRecordCorrupted);
        uint8_t* value = a + le16(a + attr::kValueOffset);
        put_le64(value + 40, new_allocated);
        put_le64(value + 48, new_size);
        changed = true;
      }
      continue;
    }
    RunlistWriter writer(pairs.data(), RecordBytes());
    if (type == kAttrData && (bitmap_like || log_like) && attr::NameIs(a, nullptr)) {
      const uint32_t clusters = bitmap_like ? bitmap_last + 1 : to->log_clusters;
      if (in_place) {
        for (uint32_t c : bitmap_like ? new_bitmap : new_log) writer.Add(c, 1);
      } else {
        ForEachPlaced(next_packed + (bitmap_like ? to->log_clusters : 0), clusters,
                      [&](uint32_t first, uint32_t n) { writer.Add(first, n); });
      }
      put_le64(a + attr::kLowestVcn, 0);
      put_le64(a + attr::kHighestVcn, clusters - 1);
      put_le64(a + attr::kAllocatedSize, new_allocated);
      put_le64(a + attr::kDataSize, new_size);
      put_le64(a + attr::kInitializedSize, new_size);
      changed = true;
    } else if (type == kAttrData && owner == kBadClusRecord && attr::NameIs(a, "$Bad")) {
      const uint64_t bytes = uint64_t{to->blocks} * cluster_bytes;
      writer.Add(-1, to->blocks);
      put_le64(a + attr::kLowestVcn, 0);
      put_le64(a + attr::kHighestVcn, to->blocks - 1);
      put_le64(a + attr::kAllocatedSize, bytes);
      put_le64(a + attr::kDataSize, bytes);
      put_le64(a + attr::kInitializedSize, 0);
      changed = true;
    } else {
      RunReader runs(a, blocks);
      for (Run run; runs.Next(&run);) {
        if (run.lcn < 0) {
          writer.Add(-1, run.length);
          continue;
        }
        AddRemappedRun(writer, static_cast<uint32_t>(run.lcn), run.length, &changed);
      }
    }
    writer.Close();
    const uint16_t at = le16(a + attr::kMappingPairs);
    record.ResizeAttribute(a, at + writer.Bytes());
    std::memcpy(a + at, pairs.data(), writer.Bytes());
  }
  return changed;
}

void NTFSProcessor::WriteDestinationMirror() {
  NTFSProcessor* to = destination;
  AlignedBuffer records(uint64_t{mirror_records} * RecordBytes(), 512);
  for (uint32_t n = 0; n < mirror_records; ++n) TransferRecord(false, records.data() + n * RecordBytes(), n);
  to->WriteSectors(uint64_t{to->mirror_cluster} * to->block, mirror_records * record_sectors, records.data());
  to->ReportProgress();
}

void NTFSProcessor::WriteLogAndBitmap() {
  if (region_end == 0) {
    destination->WriteLogAndBitmapAt(next_packed, CopyBufferBytes());
    return;
  }
  WritePlacedLogAndBitmap();
}

// With a region kept the free clusters lie below it, inside it and after it: the new bitmap
// marks what the copy filled, and the log and bitmap go where their packed indices place them.
void NTFSProcessor::WritePlacedLogAndBitmap() {
  NTFSProcessor* to = destination;
  const uint32_t s = to->block;
  const uint64_t cluster_bytes = uint64_t{s} * 512;
  const uint32_t bitmap_clusters = (to->blocks - 1) / s / 4096 + 1, total = to->log_clusters + bitmap_clusters;
  // Every cluster free at first; the bits past the last cluster read as used.
  std::vector<uint8_t> map(bitmap_clusters * cluster_bytes, 0);
  auto mark = [&map](uint64_t first, uint64_t n) {
    for (uint64_t bit = first; bit < first + n; ++bit) map[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  };
  mark(to->blocks, map.size() * 8 - to->blocks);
  for (int64_t c = cluster_bitmap.FindNthSet(region_start, 0, region_end); c >= 0;
       c = cluster_bitmap.FindNthSet(static_cast<uint64_t>(c) + 1, 0, region_end))
    mark(static_cast<uint64_t>(c) - region_start + to->region_start, 1);
  ForEachPlaced(0, next_packed + total, mark);
  const uint32_t batch =
      static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(1, CopyBufferBytes() / (cluster_bytes + 4)), total));
  AlignedBuffer buffer(batch * cluster_bytes, 512);
  uint32_t index = 0;
  ForEachPlaced(next_packed, total, [&](uint32_t first, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
      const uint32_t take = std::min(batch, n - done);
      for (uint32_t i = 0; i < take; ++i) {
        const uint32_t k = index + done + i;
        uint8_t* c = buffer.data() + uint64_t{i} * cluster_bytes;
        if (k < to->log_clusters) std::memset(c, 0xFF, cluster_bytes);
        else std::memcpy(c, map.data() + uint64_t{k - to->log_clusters} * cluster_bytes, cluster_bytes);
      }
      to->WriteSectors(uint64_t{first + done} * s, take * s, buffer.data());
      to->ReportProgress();
      done += take;
    }
    index += n;
  });
}

}  // namespace resizer
