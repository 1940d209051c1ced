/*
 * Reads an NTFS volume's boot sector and MFT, and transfers file records and boot sectors for the
 * resize engine. Open validates the boot sector and sets the cluster and record geometry; LoadMFT
 * needs that geometry and builds the runlist through which TransferRecord finds records by number.
 * GetInfo and SetInfo carry sizes and counters out to a partition_info and back in. Backup opens
 * and checks the volume, then hands its used clusters to the target in batches.
 */
#include "ntfs/fs_ntfs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "generic/driver/iface.h"
#include "library/endian.h"
#include "ntfs/boot_sector.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

// Records the engine reads by number.
constexpr uint32_t kMaxLeadingRecords = 16;

// What GetInfo keeps in the record's private bytes.
constexpr size_t kPrivateUsed = 0;
// Lies right behind the 32-bit count at kPrivateUsed.
constexpr size_t kPrivateMiddle = 4;

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 12 & 11 is 8. Zero
// is refused separately, as Open divides by the result.
bool IsPowerOfTwoUpTo128(uint32_t n) { return n != 0 && n <= 128 && (n & (n - 1)) == 0; }

// Marked noreturn since callers go on to use the pointer or size they have just checked.
[[noreturn]] void RecordCorrupted() { throw Error(msg::kFileRecordCorrupted); }

// The first extent of an unnamed $DATA that the volume's own files keep in one plain stream.
const uint8_t* PlainFirstExtent(FileRecord& record) {
  AttributeIterator it(record);
  const uint8_t* a = it.Find(kAttrData, 0, nullptr);
  // Nonzero flags mark compressed, encrypted or sparse data, whose runs do not map the content one
  // to one.
  if (!a || !attr::NonResident(a) || le16(a + attr::kFlags) != 0) RecordCorrupted();
  return a;
}

}  // namespace

// Open fills only the first eight bytes of serial, so the next eight are cleared here.
NTFSProcessor::NTFSProcessor() { std::memset(serial + 8, 0, 8); }

NTFSProcessor::~NTFSProcessor() = default;

// The caller owns the returned object.
FSProcessor* NewNTFSProcessor() { return new NTFSProcessor; }

// Geometry members are set only once the boot sector has passed, so InvalidFileSystem leaves them
// untouched. The size check comes later: ErrorInSuperblock leaves the geometry set but the serial
// not copied.
void NTFSProcessor::Open() {
  if (sector_size != 512) throw InvalidFileSystem();
  AlignedBuffer sector(512, 512);
  const uint8_t* b = sector.data();
  ReadSectors(0, 1, sector.data());
  const uint32_t spc = b[boot::kSectorsPerCluster];
  if (le16(b + boot::kSignature) != 0xAA55 || std::memcmp(b + boot::kOem, boot::kOemName, 8) != 0 || le16(b + boot::kBytesPerSector) != 512 ||
      !IsPowerOfTwoUpTo128(spc))
    throw InvalidFileSystem();
  const uint64_t total = le64(b + boot::kTotalSectors), mft = le64(b + boot::kMftLcn), mirror = le64(b + boot::kMirrorLcn);
  // Cluster numbers are kept in 32 bits, and cluster 0 belongs to the boot sector.
  if (total >> 32 || mft >> 32 || mirror >> 32 || mft == 0 || mirror == 0 || mft == mirror) throw InvalidFileSystem();
  const uint8_t per_record = b[boot::kClustersPerRecord];
  if (!((per_record >= 1 && per_record <= 127) || (per_record >= 0xF0 && per_record <= 0xF7)) ||
      b[boot::kClustersPerIndex] == 0)
    throw InvalidFileSystem();
  // Values from 0xF0 up are a negative power of two in bytes: 0xF6 is -10, so 1024 bytes, computed
  // as 1 << (256 - 246 - 9) = 2 sectors. Smaller values count clusters.
  const uint32_t rs = per_record >= 0xF0 ? 1u << (0x100 - per_record - 9) : per_record * spc;
  // One size must divide the other, because TransferRecord either splits a record into whole
  // clusters or packs whole records into a cluster.
  if (rs > 128 || (rs % spc != 0 && spc % rs != 0)) throw InvalidFileSystem();
  const uint32_t clusters = static_cast<uint32_t>(total) / spc;
  // The second test keeps all of record 0 on the volume: with one-sector clusters and two-sector
  // records, two clusters must remain from mft on.
  if (mft >= clusters || clusters - mft <= (rs - 1) / spc || mirror >= clusters) throw InvalidFileSystem();
  block = spc;
  blocks = clusters;
  record_sectors = rs;
  mft_cluster = static_cast<uint32_t>(mft);
  mirror_cluster = static_cast<uint32_t>(mirror);
  if (uint64_t{spc} * clusters > sectors) throw ErrorInSuperblock(msg::kInvalidPartitionSize, 0);
  std::memcpy(serial, b + boot::kSerial, 8);
}

// Moves one record between buffer and disk, locating it through mft_runlist; numbers from
// mft_records up are refused.
void NTFSProcessor::TransferRecord(bool write, uint8_t* buffer, uint32_t number) {
  if (number >= mft_records) throw Error(msg::kInvalidFileReference);
  // While relocating, records are read and written at their new places on the destination.
  FSProcessor* target = relocating ? static_cast<FSProcessor*>(destination) : this;
  auto transfer = [&](uint64_t sector, uint32_t count, uint8_t* at) {
    if (write)
      target->WriteSectors(sector, count, at);
    else
      target->ReadSectors(sector, count, at);
  };
  // The runlist holds source clusters, so the range check comes before the remapping to the
  // destination.
  auto cluster_of = [&](uint32_t vcn) {
    const int64_t lcn = mft_runlist.Lookup(vcn);
    if (lcn < 0 || lcn >= blocks) throw Error(msg::kInvalidFileReference);
    return relocating ? RemapBlock(static_cast<uint32_t>(lcn)) : static_cast<uint32_t>(lcn);
  };
  if (number == kMftRecord && !write && !relocating) {
    // Record 0 tells where the MFT lies; it is found by the boot sector alone.
    transfer(uint64_t{mft_cluster} * block, record_sectors, buffer);
    return;
  }
  if (record_sectors > block) {
    const uint32_t per_record = record_sectors / block;
    // All clusters are looked up before the first transfer, so a bad mapping fails without leaving
    // a record half written.
    std::vector<uint32_t> clusters(per_record);
    for (uint32_t i = 0; i < per_record; ++i) clusters[i] = cluster_of(number * per_record + i);
    for (uint32_t i = 0; i < per_record;) {
      // Adjacent clusters go in one transfer: 100, 101, 200, 201 take two transfers of two
      // clusters.
      uint32_t run = 1;
      while (i + run < per_record && clusters[i + run] == clusters[i] + run) ++run;
      transfer(uint64_t{clusters[i]} * block, run * block, buffer + i * block * 512);
      i += run;
    }
  } else {
    // With 8-sector clusters and 2-sector records, record 13 lies in the MFT's cluster 3, at
    // sector 2 of it.
    const uint32_t per_cluster = block / record_sectors;
    const uint32_t lcn = cluster_of(number / per_cluster);
    transfer(uint64_t{lcn} * block + (number % per_cluster) * record_sectors, record_sectors, buffer);
  }
  // The first records are mirrored; a reader that finds the copies different refuses the volume.
  if (write && mirror_writes && !relocating && number < mirror_records)
    transfer(uint64_t{mirror_cluster} * block + uint64_t{number} * record_sectors, record_sectors, buffer);
}

// Returns how many records from n on lie back to back on disk, and where the first starts; 0 when
// n is not mapped. The count comes from the run alone and is not capped at mft_records.
uint64_t NTFSProcessor::ContiguousRecords(uint32_t n, uint64_t* sector) const {
  const bool small = record_sectors <= block;
  const uint32_t per_cluster = small ? block / record_sectors : 1;
  const uint32_t per_record = small ? 1 : record_sectors / block;
  uint32_t remainder = 0;
  const int64_t lcn = mft_runlist.Lookup(small ? n / per_cluster : n * per_record, &remainder);
  if (lcn < 0) return 0;
  *sector = uint64_t(lcn) * block + (small ? (n % per_cluster) * record_sectors : 0);
  // Records of the cluster that precede n are taken off: at four per cluster, n = 13 with 5
  // clusters remaining gives 20 - 1 = 19. A large record split between runs gives 0, although
  // *sector is set.
  return small ? uint64_t{remainder} * per_cluster - n % per_cluster : remainder / per_record;
}

// Bootstraps the MFT from itself: at first only record 0 may be read, and each extent added to the
// runlist makes more records reachable, including those that may describe later extents. The
// mirror, boot and volume records are read after that.
void NTFSProcessor::LoadMFT() {
  mft_records = 1;
  mirror_records = 0;
  mft_runlist = StoredRunlist();
  FileRecord record(this);
  record.Load(kMftRecord);
  AttributeIterator it(record);
  uint64_t expected = 0;
  // Each round looks for the extent that starts where the runlist ends, so extents join without
  // gaps.
  for (const uint8_t* a; (a = it.Find(kAttrData, mft_runlist.EndVcn(), nullptr)) != nullptr;) {
    if (!attr::NonResident(a) || le16(a + attr::kFlags) != 0) RecordCorrupted();
    if (mft_runlist.RunCount() == 0) {
      // Only the first extent of an attribute carries its sizes.
      const uint64_t size = le64(a + attr::kDataSize);
      if (size % RecordBytes() != 0 || size / RecordBytes() > UINT32_MAX) RecordCorrupted();
      expected = size / RecordBytes();
    }
    RunReader runs(a, blocks);
    Run run;
    uint32_t added = 0;
    while (runs.Next(&run)) {
      if (uint64_t{mft_runlist.EndVcn()} + run.length > UINT32_MAX) ThrowRunlistCorrupted();
      if (mft_runlist.RunCount() == 0) {
        // Record 0 was read at mft_cluster, so the first run must start there and hold at least
        // one whole record.
        const uint64_t leading = std::min<uint64_t>(uint64_t{run.length} * block / record_sectors, kMaxLeadingRecords);
        if (run.lcn != mft_cluster || leading == 0) RecordCorrupted();
        leading_records = static_cast<uint32_t>(leading);
      }
      mft_runlist.Add(mft_runlist.EndVcn(), run.lcn, run.length);
      ++added;
    }
    // An extent without runs would be found again at the same VCN.
    if (added == 0) RecordCorrupted();
    // Raised after each extent so that the next search can read the records just mapped, but never
    // past the stream's size.
    mft_records = static_cast<uint32_t>(std::min<uint64_t>(expected, uint64_t{mft_runlist.EndVcn()} * block / record_sectors));
  }
  if (mft_runlist.RunCount() == 0 || uint64_t{mft_runlist.EndVcn()} * block / record_sectors < expected) RecordCorrupted();

  record.Load(kMirrorRecord);
  {
    const uint8_t* a = PlainFirstExtent(record);
    const uint64_t size = le64(a + attr::kDataSize);
    if (size % RecordBytes() != 0) RecordCorrupted();
    const uint64_t count = size / RecordBytes();
    if (count < 1 || count > mft_records) RecordCorrupted();
    RunReader runs(a, blocks);
    Run run;
    // The first run must hold all mirrored records, since TransferRecord addresses them as one
    // piece: four 2-sector records need one 8-sector cluster, or eight 1-sector ones.
    if (!runs.Next(&run) || run.lcn != mirror_cluster || run.length <= (count * record_sectors - 1) / block)
      RecordCorrupted();
    // Until this is set, TransferRecord writes nothing to the mirror.
    mirror_records = static_cast<uint32_t>(count);
  }

  record.Load(kBootRecord);
  {
    const uint8_t* a = PlainFirstExtent(record);
    const uint64_t size = le64(a + attr::kDataSize);
    RunReader runs(a, blocks);
    Run run;
    if (size < 512 || !runs.Next(&run) || run.lcn != 0) RecordCorrupted();
    const uint64_t cluster_bytes = uint64_t{block} * 512;
    // Rounds the size up to clusters, but counts no further than the first run: 8192 bytes in
    // 4096-byte clusters give 2.
    boot_clusters = static_cast<uint32_t>(std::min<uint64_t>(run.length, (size + cluster_bytes - 1) / cluster_bytes));
  }

  record.Load(kVolumeRecord);
  if (const uint8_t* a = record.FindAttr(kAttrVolumeName, 0, nullptr); a && !attr::NonResident(a)) {
    // At most 32 units are copied; a missing or non-resident name leaves label as it was.
    const uint32_t units = std::min<uint32_t>(attr::ValueLength(a) / 2, 32);
    std::memcpy(label, attr::Value(a), 2 * units);
  }
}

// Gives the sector of the backup copy: the start of the middle cluster, or the last sector of
// fs_size, which must be set by then.
uint64_t NTFSProcessor::BackupBootSector() const {
  return middle_backup ? uint64_t{blocks / 2} * block : uint64_t{fs_size} - 1;
}

// Refreshes the geometry and start sector in the boot sector, then its backup. With keep_boot the
// primary stays as it is, and the backup becomes an exact copy of it.
void NTFSProcessor::UpdateBootSector(const fs_params& params) {
  AlignedBuffer sector(512, 512);
  uint8_t* b = sector.data();
  ReadSectors(0, 1, b);
  if (!params.keep_boot) {
    uint16_t heads = 0, per_track = 0;
    GetDiskGeometry(&heads, &per_track);
    put_le16(b + boot::kSectorsPerTrack, per_track);
    put_le16(b + boot::kHeads, heads);
    put_le32(b + boot::kHiddenSectors, start - params.base);
    WriteSectors(0, 1, b);
  }
  WriteSectors(BackupBootSector(), 1, b);
}

void NTFSProcessor::GetInfo(partition_info& info) {
  FSProcessor::GetInfo(info);
  const uint32_t size = blocks * block;
  // A backup at the end lies behind the last cluster and needs a sector of its own: 1000 clusters
  // of 8 sectors give 8001, if fs_size has room.
  info.fs_size = size < fs_size && !middle_backup ? size + 1 : size;
  info.inode = RecordBytes();
  info.inodes = mft_records;
  info.inodes_free = free_records;
  info.links_hard = extra_names;
  info.boot = boot_clusters * block;
  info.journal = log_clusters;
  put_le32(info.private_area + kPrivateUsed, used_clusters);
  info.private_area[kPrivateMiddle] = middle_backup;
}

// Takes back what GetInfo stored, except that fs_size becomes the partition size, not the file
// system's.
void NTFSProcessor::SetInfo(const partition_info& info) {
  FSProcessor::SetInfo(info);
  if (sector_size != 512) RESIZER_INTERNAL("ntfs", "fs_ntfs", "invalid sector size");
  if (info.size < info.fs_size) RESIZER_INTERNAL("ntfs", "fs_ntfs", "invalid partition information");
  fs_size = info.size;
  mft_records = info.inodes;
  free_records = info.inodes_free;
  extra_names = info.links_hard;
  // Undoes the product made in GetInfo; an unset cluster size gives 0, not a division by zero.
  boot_clusters = block ? info.boot / block : 0;
  log_clusters = info.journal;
  if (info.inode % 512 == 0 && info.inode) record_sectors = info.inode / 512;
  used_clusters = le32(info.private_area + kPrivateUsed);
  middle_backup = info.private_area[kPrivateMiddle];
}

void NTFSProcessor::Backup(FSProcessor* target, backup_reader* reader) {
  Open();
  Check(true, false, nullptr);
  // Progress is counted in sectors; the counts and bitmap are used only after Check has run.
  target->progress_total = (blocks - blocks_bad - blocks_free) * block;
  target->progress(0, target->progress_total);
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  // Keeps a batch within 4 MiB, counting four bytes per cluster for its number: 4096-byte clusters
  // give 4194304 / 4100 = 1023.
  const uint32_t batch = static_cast<uint32_t>(std::max<uint64_t>(1, (4u << 20) / (cluster_bytes + 4)));
  std::vector<uint32_t> list;
  list.reserve(batch);
  AlignedBuffer buffer(batch * cluster_bytes, 512);
  auto flush = [&] {
    if (list.empty()) return;
    CopyBlocksForBackup(target, reader, list.data(), static_cast<uint32_t>(list.size()), buffer.data());
    list.clear();
  };
  for (uint32_t c = 0; c < blocks; ++c) {
    if (!cluster_bitmap.Test(c)) continue;
    list.push_back(c);
    if (list.size() == batch) flush();
  }
  // Sends the last, shorter batch; flush does nothing when the list is empty.
  flush();
}

}  // namespace resizer
