// A new, empty volume: the boot area, sixteen system records and their mirror, the MFT bitmap,
// the upper-case table, the attribute definitions, an empty log, the volume bitmap and the root
// directory's index block, in that order. Every sector written is counted beforehand.
#include <algorithm>
#include <cstring>
#include <vector>

#include "library/endian.h"
#include "ntfs/boot_sector.h"
#include "ntfs/format_tables.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

// Sequence number of the root's own record, needed in each parent reference. It has to agree with
// the number WriteRootIndex gives record 5.
constexpr uint32_t kRootSequence = 5;
constexpr uint32_t kSystemRecords = 16;
// Records 11 to 15 are in use but get no $FILE_NAME and no entry in the root index.
constexpr uint32_t kNamedRecords = 11;
constexpr uint32_t kIndexBlockBytes = 4096;
constexpr uint32_t kUpcaseBytes = 0x20000;
constexpr uint64_t kHiddenSystem = 0x6;
constexpr uint64_t kDirectoryIndex = 0x10000000;
constexpr uint16_t kIndexedFlag = 1;
// Seconds from 1601 to 1970.
constexpr uint64_t kNtEpochOffset = 11644473600ull;

// The position in this table is the record number.
const char* const kSystemNames[kNamedRecords] = {"$MFT",  "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                                 "$Bitmap", "$Boot",  "$BadClus", "$Quota",  "$UpCase"};
// The root index lists the system files in the order of their upper-case names.
constexpr uint32_t kIndexOrder[] = {4, 8, 6, 7, 2, 0, 1, 9, 10, 3, 5};

// $STANDARD_INFORMATION, $FILE_NAME and $VOLUME_INFORMATION values.
constexpr size_t kStandardSize = 48;
constexpr size_t kStandardAttributes = 32;
constexpr size_t kNameParent = 0;
constexpr size_t kNameAllocated = 40;
constexpr size_t kNameDataSize = 48;
constexpr size_t kNameAttributes = 56;
constexpr size_t kNameLength = 64;
constexpr size_t kNameSpace = 65;
constexpr size_t kName = 66;
constexpr uint8_t kWin32AndDos = 3;
constexpr size_t kVolumeInfoSize = 12;

// What is missing to the next multiple: 8 sectors on clusters of 16 leave 8, on clusters of 8
// none.
uint32_t PadToMultiple(uint32_t v, uint32_t m) { return v % m ? m - v % m : 0; }

// The boot sector's size code: clusters when the size is at least a cluster, else -log2(bytes).
uint8_t ClustersPerRecordCode(uint32_t sectors, uint32_t per_cluster) {
  // On clusters of 8 sectors, an 8-sector index block gives 1, while a 2-sector record is smaller
  // than a cluster: 1024 bytes are 2^10, so the code is -10, stored as 0xF6.
  if (sectors >= per_cluster) return static_cast<uint8_t>(sectors / per_cluster);
  int log2 = 0;
  while ((1u << log2) < sectors * 512) ++log2;
  return static_cast<uint8_t>(-log2);
}

// NTFS counts time in units of 100 ns from 1601, ten million to the second.
uint64_t NtTimeNow() { return (uint64_t{FSProcessor::CurrentTime()} + kNtEpochOffset) * 10000000ull; }

// Appends a resident attribute at the end marker `at` and returns the new end.
uint8_t* AddResident(FileRecord& record, uint8_t* at, uint32_t type, const char* name, const void* value,
                     uint32_t length, bool indexed = false) {
  const uint32_t name_length = name ? static_cast<uint32_t>(std::strlen(name)) : 0;
  // The value starts on an 8-byte boundary after the 24-byte header and the UTF-16 name: at 24
  // without a name, at 24 + 8 = 32 for "$I30".
  const uint32_t value_offset = (24 + 2 * name_length + 7) & ~7u;
  // Room is made first, at the end marker. The length field is not written below; the return
  // statement reads it back to find the new end.
  record.ResizeAttribute(at, value_offset + length);
  uint8_t* r = record.Header();
  put_le32(at + attr::kType, type);
  at[attr::kNameLength] = static_cast<uint8_t>(name_length);
  put_le16(at + attr::kNameOffset, 24);
  // Attribute ids are unique within a record: the header holds the next one, which is taken and
  // moved on.
  const uint16_t id = le16(r + rec::kNextAttributeId);
  put_le16(at + attr::kId, id);
  put_le16(r + rec::kNextAttributeId, static_cast<uint16_t>(id + 1));
  put_le32(at + attr::kValueLength, length);
  put_le16(at + attr::kValueOffset, static_cast<uint16_t>(value_offset));
  at[22] = indexed ? kIndexedFlag : 0;
  for (uint32_t i = 0; i < name_length; ++i) put_le16(at + 24 + 2 * i, static_cast<uint8_t>(name[i]));
  if (length) std::memcpy(at + value_offset, value, length);
  return at + le32(at + attr::kLength);
}

}  // namespace

// Both the $DATA attribute and the $FILE_NAME value take their size from here, so the two agree.
// Records without clusters for an unnamed stream give 0.
uint32_t NTFSProcessor::SystemFileSize(uint32_t n) const {
  const uint32_t cluster_bytes = block * 512;
  switch (n) {
    case 0: return mft_records * RecordBytes();
    case 1: return mirror_records * RecordBytes();
    case 2: return log_clusters * cluster_bytes;
    case 4: return kAttrDefBytes;
    // One bit per cluster, rounded up to 8 bytes: 100 clusters need 16 bytes.
    case 6: return (blocks + 63) / 64 * 8;
    case 7: return boot_clusters * cluster_bytes;
    case 10: return kUpcaseBytes;
    default: return 0;
  }
}

uint32_t NTFSProcessor::FileFirstBlock(uint32_t n) const {
  const uint32_t s = block;
  // 31 / s + 1 is 32 sectors rounded up to clusters, the room for the MFT; the 256 sectors of the
  // upper-case table follow, then the attribute definitions. With s = 8 the table starts at
  // mft_cluster + 4 and the definitions at mft_cluster + 36.
  const uint32_t upcase = mft_cluster + 31 / s + 1;
  switch (n) {
    case 0: return mft_cluster;
    case 1: return mirror_cluster;
    // The mirror has 8 sectors rounded up to clusters, and the log starts right behind it. The
    // volume bitmap follows the log, as WriteLogAndBitmapAt expects.
    case 2: return mirror_cluster + 7 / s + 1;
    case 4: return upcase + 256 / s;
    case 6: return mirror_cluster + 7 / s + 1 + log_clusters;
    case 7: return 0;
    case 10: return upcase;
    default: RESIZER_INTERNAL("ntfs", "fs_ntfs2", "invalid FILE record number in FileFirstBlock");
  }
}

uint32_t NTFSProcessor::GetFileNameStream(uint32_t n, uint8_t* out) const {
  if (n >= kNamedRecords) RESIZER_INTERNAL("ntfs", "fs_ntfs2", "invalid FILE record number in GetFileNameStream");
  const char* name = kSystemNames[n];
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  const uint32_t bytes = kName + 2 * length;
  // A null buffer asks for the size alone, so callers can make room before the second call fills
  // it.
  if (!out) return bytes;
  std::memset(out, 0, bytes);
  // The root is the parent of every system file, itself included.
  put_le64(out + kNameParent, uint64_t{kRootRecord} | uint64_t{kRootSequence} << 48);
  for (int i = 0; i < 4; ++i) put_le64(out + 8 + 8 * i, creation_time);
  const uint64_t size = SystemFileSize(n), cluster_bytes = uint64_t{block} * 512;
  put_le64(out + kNameAllocated, (size + cluster_bytes - 1) / cluster_bytes * cluster_bytes);
  put_le64(out + kNameDataSize, size);
  put_le32(out + kNameAttributes, static_cast<uint32_t>(kHiddenSystem | (n == kRootRecord ? kDirectoryIndex : 0)));
  out[kNameLength] = static_cast<uint8_t>(length);
  out[kNameSpace] = kWin32AndDos;
  for (uint32_t i = 0; i < length; ++i) put_le16(out + kName + 2 * i, static_cast<uint8_t>(name[i]));
  return bytes;
}

uint8_t* NTFSProcessor::AddNonResidentAttribute(FileRecord& record, uint8_t* at, uint32_t type, const char* name,
                                                int64_t lcn, uint64_t size) {
  if (size == 0) RESIZER_INTERNAL("ntfs", "fs_ntfs2", "non-resident attribute can't have zero size");
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  // The last VCN, counted from 0: 131072 bytes in 4096-byte clusters give 31, hence a run of 32
  // clusters. A size of 0 would wrap around here, which is why it is refused above.
  const uint32_t last = static_cast<uint32_t>((size - 1) / cluster_bytes);
  std::vector<uint8_t> pairs(RecordBytes());
  RunlistWriter writer(pairs.data(), RecordBytes());
  writer.Add(lcn, last + 1);
  writer.Close();
  const uint32_t name_length = name ? static_cast<uint32_t>(std::strlen(name)) : 0;
  // The name is padded to a multiple of 4 characters so that the mapping pairs start on an 8-byte
  // boundary: "$Bad" takes 8 bytes and the pairs begin at 72.
  const uint32_t name_area = (name_length + 3) / 4 * 4 * 2;
  record.ResizeAttribute(at, 64 + name_area + writer.Bytes());
  uint8_t* r = record.Header();
  put_le32(at + attr::kType, type);
  at[attr::kNonResident] = 1;
  at[attr::kNameLength] = static_cast<uint8_t>(name_length);
  put_le16(at + attr::kNameOffset, 64);
  const uint16_t id = le16(r + rec::kNextAttributeId);
  put_le16(at + attr::kId, id);
  put_le16(r + rec::kNextAttributeId, static_cast<uint16_t>(id + 1));
  put_le64(at + attr::kLowestVcn, 0);
  put_le64(at + attr::kHighestVcn, last);
  put_le16(at + attr::kMappingPairs, static_cast<uint16_t>(64 + name_area));
  put_le64(at + attr::kAllocatedSize, (uint64_t{last} + 1) * cluster_bytes);
  put_le64(at + attr::kDataSize, size);
  // A sparse stream ($BadClus:$Bad) holds nothing yet.
  put_le64(at + attr::kInitializedSize, lcn < 0 ? 0 : size);
  for (uint32_t i = 0; i < name_length; ++i) put_le16(at + 64 + 2 * i, static_cast<uint8_t>(name[i]));
  std::memcpy(at + 64 + name_area, pairs.data(), writer.Bytes());
  return at + le32(at + attr::kLength);
}

// Attributes are appended in ascending order of type, as NTFS requires within a record, and an
// unnamed stream comes before a named one of the same type. A new attribute has to go to its place
// in that order.
void NTFSProcessor::WriteSystemRecord(uint32_t n) {
  FileRecord record(this);
  uint8_t* at = record.Create(n);
  if (n >= kSystemRecords) {
    // A record past the system ones is a valid FILE record that is not in use, matching its clear
    // bit in the MFT bitmap.
    put_le16(record.Header() + rec::kFlags, 0);
    record.Save();
    return;
  }
  const bool root = n == kRootRecord;

  uint8_t standard[kStandardSize] = {};
  for (int i = 0; i < 4; ++i) put_le64(standard + 8 * i, creation_time);
  put_le32(standard + kStandardAttributes, static_cast<uint32_t>(kHiddenSystem | (root ? kDirectoryIndex : 0)));
  at = AddResident(record, at, kAttrStandardInformation, nullptr, standard, kStandardSize);

  if (n < kNamedRecords) {
    // One link, since a single name serves as both the Win32 and the DOS name.
    put_le16(record.Header() + rec::kLinks, 1);
    std::vector<uint8_t> name(GetFileNameStream(n, nullptr));
    GetFileNameStream(n, name.data());
    at = AddResident(record, at, kAttrFileName, nullptr, name.data(), static_cast<uint32_t>(name.size()), true);
  }

  const Descriptor which = root ? Descriptor::kRoot
                           : (n == 3 || n == 9 || n >= kNamedRecords) ? Descriptor::kVolume
                                                                       : Descriptor::kSystem;
  const std::vector<uint8_t> descriptor = SecurityDescriptor(which);
  at = AddResident(record, at, 0x50, nullptr, descriptor.data(), static_cast<uint32_t>(descriptor.size()));

  if (n == 3) {
    // Trailing zero characters are cut off in pairs of bytes, from at most 32 characters. An empty
    // label leaves length 0 and so an empty value.
    uint32_t length = 64;
    while (length >= 2 && label[length - 1] == 0 && label[length - 2] == 0) length -= 2;
    at = AddResident(record, at, kAttrVolumeName, nullptr, label, length);
    uint8_t info[kVolumeInfoSize] = {};
    // Major version 1, minor version 2; the flags behind them stay 0, so the volume starts out not
    // dirty.
    info[8] = 1;
    info[9] = 2;
    at = AddResident(record, at, 0x70, nullptr, info, kVolumeInfoSize);
  }

  switch (n) {
    case 0: case 1: case 2: case 4: case 6: case 7: case 10:
      at = AddNonResidentAttribute(record, at, kAttrData, nullptr, FileFirstBlock(n), SystemFileSize(n));
      break;
    case kRootRecord:
      break;
    default:
      // Records without clusters of their own get an empty resident $DATA; the root, being a
      // directory, has none.
      at = AddResident(record, at, kAttrData, nullptr, nullptr, 0);
      break;
  }

  // One sparse run as long as the volume: a bad cluster would later be entered at the VCN equal to
  // its own number. No cluster is taken now.
  if (n == 8) at = AddNonResidentAttribute(record, at, kAttrData, "$Bad", -1, uint64_t{blocks} * block * 512);

  if (n == 0) {
    // 16 records need 8 bytes. They lie in the cluster just before the MFT, which Format fills.
    const uint32_t bytes = (mft_records + 63) / 64 * 8;
    at = AddNonResidentAttribute(record, at, kAttrBitmap, nullptr, mft_cluster - 1, bytes);
  }

  if (root) {
    // 16 bytes of index root, a 16-byte node header and one 24-byte end entry. That entry has no
    // key and only points down: its last 8 bytes, left 0, name index block 0, where the real
    // entries are.
    uint8_t index_root[56] = {};
    put_le32(index_root + 0, kAttrFileName);
    put_le32(index_root + 4, 1);
    put_le32(index_root + 8, kIndexBlockBytes);
    // Clusters per index block while a cluster is at most 4096 bytes, else the block's 512-byte
    // units: 8 for one-sector clusters, 1 for 8 sectors, 8 again for 16.
    index_root[12] = static_cast<uint8_t>(block > 8 ? 8 : 8 / block);
    put_le32(index_root + 16, 16);
    // Length of the node header and its entry, 16 + 24 = 40; nothing is held in reserve, so the
    // allocated length is the same.
    put_le32(index_root + 20, 40);
    put_le32(index_root + 24, 40);
    index_root[28] = 1;
    put_le16(index_root + 32 + 8, 24);
    // Flag 1 says that a block lies below this entry, flag 2 that it is the last.
    put_le16(index_root + 32 + 12, 3);
    at = AddResident(record, at, 0x90, "$I30", index_root, sizeof index_root);
    // The block ends right before the mirror. WriteRootIndex computes the same cluster, so the two
    // expressions have to change together.
    at = AddNonResidentAttribute(record, at, 0xA0, "$I30", mirror_cluster - 7 / block - 1, kIndexBlockBytes);
    // Bit 0 set: the one index block is in use.
    const uint8_t used[8] = {1};
    at = AddResident(record, at, kAttrBitmap, "$I30", used, sizeof used);
    put_le16(record.Header() + rec::kFlags, rec::kInUse | rec::kDirectory);
  }
  record.Save();
}

void NTFSProcessor::WriteRootIndex() {
  AlignedBuffer buffer(kIndexBlockBytes, 512);
  uint8_t* b = buffer.data();
  std::memset(b, 0, kIndexBlockBytes);
  std::memcpy(b, "INDX", 4);
  // The update sequence array lies at offset 40 and has 9 words, one for the sequence number and
  // one for each of the 8 sectors. It ends at 58, so entries can start at 64.
  put_le16(b + 4, 40);
  put_le16(b + 6, 9);
  constexpr uint32_t kHeader = 24, kEntries = 64;
  // Offsets and lengths in the node header count from the header itself, not from the start of the
  // block.
  put_le32(b + kHeader, kEntries - kHeader);
  uint32_t at = kEntries;
  for (uint32_t n : kIndexOrder) {
    const uint32_t key = GetFileNameStream(n, nullptr);
    // The key is padded to 8 bytes and has a 16-byte entry header: "$MFT" makes a key of 66 + 8 =
    // 74 bytes and an entry of 80 + 16 = 96.
    const uint32_t length = (key + 7) / 8 * 8 + 16;
    // The extra 16 bytes keep room for the end entry.
    if (at + length + 16 > kIndexBlockBytes) RESIZER_INTERNAL("ntfs", "fs_ntfs2", "root directory has overflowed");
    // A system record's sequence number equals its record number, except that record 0 has 1,
    // because 0 is not used as a sequence number.
    put_le64(b + at, uint64_t{n} | uint64_t{n ? n : 1} << 48);
    put_le16(b + at + 8, static_cast<uint16_t>(length));
    put_le16(b + at + 10, static_cast<uint16_t>(key));
    GetFileNameStream(n, b + at + 16);
    at += length;
  }
  put_le16(b + at + 8, 16);
  put_le16(b + at + 12, 2);
  at += 16;
  put_le32(b + kHeader + 4, at - kHeader);
  put_le32(b + kHeader + 8, kIndexBlockBytes - kHeader);
  // Has to come last: it replaces the final word of each sector, so later changes to the block
  // could spoil it.
  PrepareUpdateSequence(b);
  WriteSectors(uint64_t{mirror_cluster - 7 / block - 1} * block, kIndexBlockBytes / 512, b);
  ReportProgress();
}

void NTFSProcessor::WriteLogAndBitmapAt(uint32_t first, uint64_t budget) {
  // The log is all 0xFF bytes; the bitmap behind it starts all set and has the free clusters
  // cleared, so everything up to the end of the bitmap and the padding after the last cluster
  // read as used.
  const uint32_t s = block;
  // A bitmap sector describes 4096 clusters. With s = 8 a bitmap cluster covers 32768, so 100000
  // clusters need 99999 / 8 / 4096 + 1 = 4.
  const uint32_t total = log_clusters + (blocks - 1) / s / 4096 + 1;
  const uint64_t cluster_bytes = uint64_t{s} * 512;
  // At least one cluster per batch however small the budget, and no more than there is to write.
  const uint32_t batch =
      static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(1, budget / (cluster_bytes + 4)), total));
  const uint64_t cluster_bits = cluster_bytes * 8;
  const uint64_t first_free = uint64_t{first} + total;
  AlignedBuffer buffer(batch * cluster_bytes, 512);
  for (uint32_t done = 0; done < total;) {
    const uint32_t count = std::min(batch, total - done);
    uint8_t* b = buffer.data();
    std::memset(b, 0xFF, count * cluster_bytes);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t k = done + i;
      if (k < log_clusters) continue;
      const uint64_t bit0 = uint64_t{k - log_clusters} * cluster_bits;
      // Only bits from first_free up to the volume's end are cleared. With first = 100 and total =
      // 3, bits 0 to 102 stay set; a bitmap cluster wholly below first_free gives from >= end and
      // is left alone.
      const uint64_t from = std::max(bit0, first_free), end = std::min(bit0 + cluster_bits, uint64_t{blocks});
      uint8_t* c = b + uint64_t{i} * cluster_bytes;
      for (uint64_t bit = from; bit < end; ++bit) c[(bit - bit0) / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
    WriteSectors(uint64_t{first + done} * s, count * s, b);
    ReportProgress();
    done += count;
  }
}

// Expects the layout (cluster size, positions, record counts, log size, blocks_free) to be set
// already. The MFT's place is recorded before records are written, and the total is checked at the
// end.
void NTFSProcessor::Format() {
  const uint32_t s = block;
  const uint32_t log_lcn = FileFirstBlock(2);
  // The sectors of the used clusters, less the tails that are not written after the MFT, the
  // mirror and the 8-sector index block, plus 1 for the backup boot sector.
  progress_total = (blocks - blocks_free) * s - PadToMultiple(mft_records * record_sectors, s) -
                   PadToMultiple(mirror_records * record_sectors, s) - PadToMultiple(8, s) + 1;
  written = 0;
  progress(0, progress_total);
  // Set before the first record, because each record and index entry copies it.
  creation_time = NtTimeNow() / 10000000ull * 10000000ull;
  mft_runlist = StoredRunlist();
  // Record I/O finds records through this runlist, so it has to stand before WriteSystemRecord
  // runs. 16 records of 2 sectors on 8-sector clusters take 31 / 8 + 1 = 4 clusters.
  mft_runlist.Add(0, mft_cluster, (mft_records * record_sectors - 1) / s + 1);

  {
    const uint32_t boot_area = boot_clusters * s;
    AlignedBuffer area(uint64_t{boot_area} * 512, 512);
    uint8_t* b = area.data();
    std::memset(b, 0, uint64_t{boot_area} * 512);
    // The template goes in first; the fields below overwrite parts of it.
    boot::WriteTemplate(b);
    b[boot::kSectorsPerCluster] = static_cast<uint8_t>(s);
    uint16_t heads = 0, per_track = 0;
    GetDiskGeometry(&heads, &per_track);
    put_le16(b + boot::kSectorsPerTrack, per_track);
    put_le16(b + boot::kHeads, heads);
    put_le32(b + boot::kHiddenSectors, hidden_sectors);
    put_le64(b + boot::kTotalSectors, uint64_t{blocks} * s);
    put_le64(b + boot::kMftLcn, mft_cluster);
    put_le64(b + boot::kMirrorLcn, mirror_cluster);
    b[boot::kClustersPerRecord] = ClustersPerRecordCode(record_sectors, s);
    b[boot::kClustersPerIndex] = ClustersPerRecordCode(kIndexBlockBytes / 512, s);
    std::memcpy(b + boot::kSerial, serial, 8);
    WriteSectors(0, boot_area, b);
    // The backup is the first sector of the area alone, placed in the volume's last sector.
    WriteSectors(fs_size - 1, 1, b);
  }

  // The mirror is written once, from the records as they are on disk.
  mirror_writes = false;
  for (uint32_t n = 0; n < mft_records; ++n) WriteSystemRecord(n);
  mirror_writes = true;
  ReportProgress();
  {
    AlignedBuffer records(uint64_t{mirror_records} * RecordBytes(), 512);
    for (uint32_t n = 0; n < mirror_records; ++n) TransferRecord(false, records.data() + n * RecordBytes(), n);
    WriteSectors(uint64_t{mirror_cluster} * s, mirror_records * record_sectors, records.data());
    ReportProgress();
  }
  {
    AlignedBuffer cluster(uint64_t{s} * 512, 512);
    std::memset(cluster.data(), 0, uint64_t{s} * 512);
    // The 16 low bits mark the system records as in use; later records stay free.
    put_le32(cluster.data(), 0x0000FFFF);
    WriteSectors(uint64_t{mft_cluster - 1} * s, s, cluster.data());
    ReportProgress();
  }
  {
    AlignedBuffer table(kUpcaseBytes, 512);
    BuildUpcaseTable(table.data());
    WriteSectors(uint64_t{FileFirstBlock(10)} * s, kUpcaseBytes / 512, table.data());
    ReportProgress();
  }
  {
    // 71 sectors rounded up to whole clusters: 9 clusters, or 72 sectors, with s = 8. The zeroed
    // tail is written too, so the total needs no correction for it.
    const uint32_t attr_def_sectors = (70 / s + 1) * s;
    AlignedBuffer table(uint64_t{attr_def_sectors} * 512, 512);
    std::memset(table.data(), 0, uint64_t{attr_def_sectors} * 512);
    BuildAttrDef(table.data());
    WriteSectors(uint64_t{FileFirstBlock(4)} * s, attr_def_sectors, table.data());
    ReportProgress();
  }
  WriteLogAndBitmapAt(log_lcn, 8192 * 512);
  WriteRootIndex();
  // A mismatch means that the layout and the pieces written above no longer agree, so a change to
  // one of them has to be carried into progress_total.
  if (written != progress_total) RESIZER_INTERNAL("ntfs", "fs_ntfs2", "number of copied sectors differs from counted");
  used_clusters = blocks - blocks_free;
}

}  // namespace resizer
