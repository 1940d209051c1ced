// Reads the few fields of a FAT, ext2-family, NTFS or ReiserFS volume that the volume calls report. Each length and
// count is checked where it is read, against the medium's size, before it is used.
#include "app/files/volume_facts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "app/win_api.h"
#include "library/endian.h"
#include "platform/linux/scan.h"

namespace {

// FAT boot sector (BIOS parameter block) fields.
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kFatSize16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kSerial16 = 39;
constexpr size_t kFatSize32 = 36;
constexpr size_t kRootCluster32 = 44;
constexpr size_t kSerial32 = 67;
constexpr size_t kBootSignature = 510;
// A directory entry.
constexpr size_t kEntrySize = 32;
constexpr size_t kEntryAttributes = 11;
constexpr uint8_t kAttributeVolume = 0x08;
constexpr uint8_t kAttributeLongName = 0x0F;

// ext2 superblock, 1024 bytes into the volume.
constexpr uint64_t kSuperblock = 1024;
constexpr size_t kBlocksCount = 4;
constexpr size_t kFreeBlocks = 12;
constexpr size_t kLogBlockSize = 24;
constexpr size_t kMagic = 56;
constexpr size_t kFeatureCompat = 92;
constexpr size_t kFeatureIncompat = 96;
constexpr size_t kUuid = 104;
constexpr size_t kVolumeName = 120;
constexpr size_t kBlocksCountHigh = 336;
constexpr size_t kFreeBlocksHigh = 344;
constexpr uint16_t kExt2Magic = 0xEF53;
constexpr uint32_t kCompatJournal = 0x4;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;

// NTFS boot sector, FILE records and their attributes.
constexpr size_t kNtfsOem = 3;
constexpr size_t kNtfsTotalSectors = 40;
constexpr size_t kNtfsMftCluster = 48;
constexpr size_t kNtfsRecordSize = 64;
constexpr size_t kNtfsSerial = 72;
constexpr size_t kRecordFixupOffset = 4;
constexpr size_t kRecordFixupCount = 6;
constexpr size_t kRecordFirstAttribute = 20;
constexpr size_t kRecordBytesInUse = 24;
constexpr uint32_t kFixupStride = 512;  // the fixups' sector, whatever the medium's
constexpr size_t kAttributeLength = 4;
constexpr size_t kAttributeNonResident = 8;
constexpr size_t kResidentValueLength = 16;
constexpr size_t kResidentValueOffset = 20;
constexpr size_t kRunsFirstVcn = 16;
constexpr size_t kRunsOffset = 32;
constexpr size_t kStreamDataSize = 48;
constexpr uint32_t kAttributeVolumeName = 0x60;
constexpr uint32_t kAttributeData = 0x80;
constexpr uint32_t kAttributeEnd = 0xFFFFFFFF;
constexpr uint64_t kMftRecordOfVolume = 3;
constexpr uint64_t kMftRecordOfBitmap = 6;
constexpr size_t kNtfsLabelUnits = 128;

// ReiserFS superblock, 64 KiB into the volume (formats 3.5 and 3.6).
constexpr uint64_t kReiserSuperblock = 64 * 1024;
constexpr size_t kReiserBlockCount = 0;
constexpr size_t kReiserFreeBlocks = 4;
constexpr size_t kReiserRootBlock = 8;
constexpr size_t kReiserJournalStart = 12;
constexpr size_t kReiserJournalDevice = 16;
constexpr size_t kReiserBlockSize = 44;
constexpr size_t kReiserMagic = 52;
constexpr size_t kReiserUuid = 84;
constexpr size_t kReiserLabel = 100;
constexpr size_t kReiserSuperblockSize = 116;

bool readAt(int fd, uint64_t size, uint64_t offset, void* buffer, size_t length) {
  if (offset > size || length > size - offset) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// A FAT label keeps the OEM code page's bytes, padded with spaces; a first byte 0x05 stands for 0xE5.
std::u16string oemText(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!text.empty() && static_cast<uint8_t>(text[0]) == 0x05) text[0] = static_cast<char>(0xE5);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::u16string out(text.size(), 0);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* oem = ucnv_open("ibm-437", &status);
  int32_t units = 0;
  if (U_SUCCESS(status))
    units = ucnv_toUChars(oem, out.data(), static_cast<int32_t>(out.size()), text.data(),
                          static_cast<int32_t>(text.size()), &status);
  if (oem) ucnv_close(oem);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(units));
  return out;
}

struct fat_layout {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint64_t fatStart = 0;   // bytes
  uint64_t fatBytes = 0;   // one copy
  uint64_t rootStart = 0;  // bytes: the fixed root directory, or the data area on FAT32
  uint32_t rootEntries = 0;
  uint64_t dataStart = 0;  // bytes
  uint32_t clusters = 0;
  int bits = 0;            // 12, 16 or 32
  uint32_t rootCluster = 0;
};

bool fatLayout(const uint8_t* boot, uint64_t size, fat_layout& fat) {
  if (le16(boot + kBootSignature) != 0xAA55) return false;
  const uint32_t bps = le16(boot + kBytesPerSector);
  const uint32_t spc = boot[kSectorsPerCluster];
  const uint32_t reserved = le16(boot + kReservedSectors);
  const uint32_t fats = boot[kFatCount];
  const uint32_t root_entries = le16(boot + kRootEntries);
  const uint32_t fat_sectors = le16(boot + kFatSize16) ? le16(boot + kFatSize16) : le32(boot + kFatSize32);
  const uint32_t sectors = le16(boot + kTotalSectors16) ? le16(boot + kTotalSectors16) : le32(boot + kTotalSectors32);
  if (bps < 512 || bps > 4096 || !isPowerOfTwo(bps) || !isPowerOfTwo(spc) || spc > 128 || reserved == 0 ||
      fats == 0 || fats > 2 || fat_sectors == 0 || sectors == 0)
    return false;
  const uint64_t root_sectors = (uint64_t{root_entries} * kEntrySize + bps - 1) / bps;
  const uint64_t meta = reserved + uint64_t{fats} * fat_sectors + root_sectors;
  if (meta >= sectors || uint64_t{sectors} * bps > size) return false;
  const uint64_t clusters = (sectors - meta) / spc;
  // FAT32 keeps its FAT's size in the wide field; the smaller kinds by their cluster count.
  fat.bits = le16(boot + kFatSize16) == 0 ? 32 : clusters < 4085 ? 12 : 16;
  if (fat.bits == 32 ? root_entries != 0 || clusters > 0x0FFFFFF5 : clusters >= 65525) return false;
  if (uint64_t{fat_sectors} * bps * 8 < (clusters + 2) * fat.bits) return false;  // the FAT must map every cluster
  fat.bytesPerSector = bps;
  fat.sectorsPerCluster = spc;
  fat.fatStart = uint64_t{reserved} * bps;
  fat.fatBytes = uint64_t{fat_sectors} * bps;
  fat.rootStart = fat.fatStart + fats * fat.fatBytes;
  fat.rootEntries = root_entries;
  fat.dataStart = fat.rootStart + root_sectors * bps;
  fat.clusters = static_cast<uint32_t>(clusters);
  fat.rootCluster = fat.bits == 32 ? le32(boot + kRootCluster32) : 0;
  return true;
}

// The FAT's entries for clusters 2 .. clusters+1, read in pieces; false on a read failure.
template <typename Visit>
bool forEachFatEntry(int fd, uint64_t size, const fat_layout& fat, Visit visit) {
  const uint64_t needed = (uint64_t{fat.clusters + 2} * fat.bits + 7) / 8;
  constexpr size_t kPiece = 64 * 1024;  // whole entries of 2 and 4 bytes; FAT12's table is read whole
  if (fat.bits == 12) {
    std::vector<uint8_t> table(needed);
    if (!readAt(fd, size, fat.fatStart, table.data(), table.size())) return false;
    for (uint32_t c = 2; c < fat.clusters + 2; ++c) {
      const size_t at = c + c / 2;
      const uint32_t pair = le16(table.data() + at);
      if (!visit(c, c & 1 ? pair >> 4 : pair & 0xFFF)) break;
    }
    return true;
  }
  const uint32_t width = fat.bits / 8;
  std::vector<uint8_t> piece(kPiece);
  for (uint64_t done = 0; done < needed;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, needed - done));
    if (!readAt(fd, size, fat.fatStart + done, piece.data(), n)) return false;
    for (size_t i = 0; i + width <= n; i += width) {
      const uint64_t c = (done + i) / width;
      if (c < 2) continue;
      if (!visit(static_cast<uint32_t>(c), width == 2 ? le16(piece.data() + i) : le32(piece.data() + i) & 0x0FFFFFFF))
        return true;
    }
    done += n;
  }
  return true;
}

// The label Windows shows for FAT: the root directory's volume-label entry (none: no label).
bool fatRootLabel(int fd, uint64_t size, const fat_layout& fat, std::u16string& label) {
  label.clear();
  const uint64_t cluster_bytes = uint64_t{fat.sectorsPerCluster} * fat.bytesPerSector;
  std::vector<uint8_t> dir;
  auto scan = [&](const std::vector<uint8_t>& block) {  // true: the listing ended
    for (size_t at = 0; at + kEntrySize <= block.size(); at += kEntrySize) {
      const uint8_t* e = block.data() + at;
      if (e[0] == 0) return true;
      if (e[0] == 0xE5 || e[kEntryAttributes] == kAttributeLongName) continue;
      if (e[kEntryAttributes] & kAttributeVolume) {
        label = oemText(e, 11);
        return true;
      }
    }
    return false;
  };
  if (fat.bits != 32) {
    dir.resize(uint64_t{fat.rootEntries} * kEntrySize);
    if (!readAt(fd, size, fat.rootStart, dir.data(), dir.size())) return false;
    scan(dir);
    return true;
  }
  // FAT32: the root's cluster chain, each cluster at most once (a loop in the chain ends there).
  dir.resize(cluster_bytes);
  uint32_t cluster = fat.rootCluster;
  for (uint32_t hops = 0; cluster >= 2 && cluster < fat.clusters + 2 && hops < fat.clusters; ++hops) {
    if (!readAt(fd, size, fat.dataStart + uint64_t{cluster - 2} * cluster_bytes, dir.data(), dir.size())) return false;
    if (scan(dir)) break;
    uint8_t entry[4];
    if (!readAt(fd, size, fat.fatStart + uint64_t{cluster} * 4, entry, sizeof entry)) return false;
    cluster = le32(entry) & 0x0FFFFFFF;
  }
  return true;
}

bool readFat(int fd, uint64_t size, volume_facts& facts) {
  uint8_t boot[512];
  fat_layout fat;
  if (!readAt(fd, size, 0, boot, sizeof boot) || !fatLayout(boot, size, fat)) return false;
  uint64_t free_clusters = 0;
  if (!forEachFatEntry(fd, size, fat, [&](uint32_t, uint32_t value) {
        free_clusters += value == 0;
        return true;
      }))
    return false;
  if (!fatRootLabel(fd, size, fat, facts.label)) return false;
  facts.fileSystem = fat.bits == 32 ? "FAT32" : "FAT";
  facts.serial = le32(boot + (fat.bits == 32 ? kSerial32 : kSerial16));
  facts.bytesPerSector = fat.bytesPerSector;
  facts.clusterBytes = fat.sectorsPerCluster * fat.bytesPerSector;
  facts.totalClusters = fat.clusters;
  facts.freeClusters = free_clusters;
  return true;
}

bool readExt2(int fd, uint64_t size, volume_facts& facts) {
  uint8_t sb[1024];
  if (!readAt(fd, size, kSuperblock, sb, sizeof sb) || le16(sb + kMagic) != kExt2Magic) return false;
  const uint32_t log = le32(sb + kLogBlockSize);
  if (log > 6) return false;  // blocks of 1 KiB to 64 KiB
  const uint32_t block = 1024u << log;
  const uint32_t incompat = le32(sb + kFeatureIncompat);
  const bool wide = incompat & kIncompat64Bit;
  const uint64_t blocks = le32(sb + kBlocksCount) | (wide ? uint64_t{le32(sb + kBlocksCountHigh)} << 32 : 0);
  const uint64_t free_blocks = le32(sb + kFreeBlocks) | (wide ? uint64_t{le32(sb + kFreeBlocksHigh)} << 32 : 0);
  if (blocks == 0 || free_blocks > blocks || blocks > size / block) return false;
  const uint8_t* name = sb + kVolumeName;
  const size_t length = std::find(name, name + 16, 0) - name;
  UErrorCode status = U_ZERO_ERROR;
  std::u16string label(16, 0);
  int32_t units = 0;
  u_strFromUTF8(label.data(), 16, &units, reinterpret_cast<const char*>(name), static_cast<int32_t>(length), &status);
  label.resize(U_SUCCESS(status) ? static_cast<size_t>(units) : 0);
  facts.fileSystem = incompat & kIncompatExtents ? "ext4" : le32(sb + kFeatureCompat) & kCompatJournal ? "ext3" : "ext2";
  facts.label = label;
  facts.serial = be32(sb + kUuid);
  facts.bytesPerSector = 0;
  facts.clusterBytes = block;
  facts.totalClusters = blocks;
  facts.freeClusters = free_blocks;
  return true;
}

// A stream's extents as its run list gives them: `lcn` < 0 for a hole.
struct ntfs_run {
  uint64_t vcn;
  int64_t lcn;
  uint64_t length;
};

struct ntfs_layout {
  uint32_t bytesPerSector = 0;
  uint64_t clusterBytes = 0;
  uint64_t clusters = 0;
  uint32_t recordBytes = 0;
  std::vector<ntfs_run> mft;  // the MFT's own runs
};

// The run list (mapping pairs) from `at` to the attribute's end, starting at `vcn`; each cluster
// number checked against the volume's. False on a run list that leaves the attribute or the volume.
bool ntfsRuns(const uint8_t* attribute, size_t at, size_t end, uint64_t vcn, uint64_t clusters,
              std::vector<ntfs_run>& runs) {
  runs.clear();
  int64_t lcn = 0;
  while (at < end && attribute[at] != 0) {
    const uint32_t length_bytes = attribute[at] & 0x0F, offset_bytes = attribute[at] >> 4;
    ++at;
    if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8 || end - at < length_bytes + offset_bytes) return false;
    uint64_t length = 0;
    for (uint32_t i = 0; i < length_bytes; ++i) length |= uint64_t{attribute[at + i]} << (8 * i);
    at += length_bytes;
    // The cluster number is a signed step from the run before; none: a hole.
    int64_t step = 0;
    for (uint32_t i = 0; i < offset_bytes; ++i) step |= static_cast<int64_t>(uint64_t{attribute[at + i]} << (8 * i));
    if (offset_bytes && offset_bytes < 8 && (attribute[at + offset_bytes - 1] & 0x80))
      step |= static_cast<int64_t>(~uint64_t{0} << (8 * offset_bytes));
    at += offset_bytes;
    if (length == 0 || length > clusters || vcn > clusters) return false;
    if (offset_bytes) {
      if ((step > 0 && lcn > INT64_MAX - step) || (step < 0 && lcn < INT64_MIN - step)) return false;
      lcn += step;
      if (lcn < 0 || static_cast<uint64_t>(lcn) > clusters || length > clusters - static_cast<uint64_t>(lcn)) return false;
    }
    runs.push_back({vcn, offset_bytes ? lcn : -1, length});
    vcn += length;
  }
  return at < end;  // the list ends with a zero byte inside the attribute
}

// Reads `length` bytes at `offset` of a stream laid out by `runs`; holes read as zeros.
bool ntfsStreamRead(int fd, uint64_t size, const ntfs_layout& ntfs, const std::vector<ntfs_run>& runs,
                    uint64_t offset, uint8_t* out, size_t length) {
  while (length > 0) {
    const uint64_t vcn = offset / ntfs.clusterBytes;
    const auto run = std::find_if(runs.begin(), runs.end(), [&](const ntfs_run& r) {
      return vcn >= r.vcn && vcn - r.vcn < r.length;
    });
    if (run == runs.end()) return false;
    const uint64_t in_run = offset - run->vcn * ntfs.clusterBytes;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, run->length * ntfs.clusterBytes - in_run));
    if (run->lcn < 0) {
      std::fill_n(out, piece, 0);
    } else if (!readAt(fd, size, static_cast<uint64_t>(run->lcn) * ntfs.clusterBytes + in_run, out, piece)) {
      return false;
    }
    out += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

// A FILE record with its sector ends put back from the fixup array; false when it is no FILE
// record or its fixups do not match.
bool ntfsFixRecord(std::vector<uint8_t>& record) {
  const size_t bytes = record.size();
  if (std::memcmp(record.data(), "FILE", 4) != 0) return false;
  const size_t fixups = le16(record.data() + kRecordFixupOffset), count = le16(record.data() + kRecordFixupCount);
  if (count != bytes / kFixupStride + 1 || fixups < 42 || fixups > bytes || bytes - fixups < count * 2) return false;
  const uint16_t check = le16(record.data() + fixups);
  for (size_t i = 1; i < count; ++i) {
    uint8_t* end = record.data() + i * kFixupStride - 2;
    if (le16(end) != check) return false;
    std::memcpy(end, record.data() + fixups + 2 * i, 2);
  }
  return true;
}

// The unnamed attribute of `type` in MFT record `index`, copied out whole (empty when the record has
// none); false when the record cannot be read or is damaged.
bool ntfsAttribute(int fd, uint64_t size, const ntfs_layout& ntfs, uint64_t index, uint32_t type,
                   std::vector<uint8_t>& attribute) {
  attribute.clear();
  std::vector<uint8_t> record(ntfs.recordBytes);
  if (index > UINT64_MAX / ntfs.recordBytes ||
      !ntfsStreamRead(fd, size, ntfs, ntfs.mft, index * ntfs.recordBytes, record.data(), record.size()) ||
      !ntfsFixRecord(record))
    return false;
  const size_t in_use = le32(record.data() + kRecordBytesInUse);
  if (in_use > record.size()) return false;
  for (size_t at = le16(record.data() + kRecordFirstAttribute); at + 8 <= in_use;) {
    const uint32_t kind = le32(record.data() + at);
    if (kind == kAttributeEnd) return true;
    const size_t length = le32(record.data() + at + kAttributeLength);
    if (length < 24 || length % 8 || length > in_use - at) return false;
    if (kind == type && record[at + 9] == 0) {
      attribute.assign(record.begin() + static_cast<ptrdiff_t>(at), record.begin() + static_cast<ptrdiff_t>(at + length));
      return true;
    }
    at += length;
  }
  return false;  // the list ran past the record's used bytes without its end mark
}

// The runs of a non-resident attribute that starts at the stream's first cluster; false when it is
// resident, starts later or its run list is damaged.
bool ntfsStreamRuns(const std::vector<uint8_t>& attribute, uint64_t clusters, std::vector<ntfs_run>& runs) {
  return attribute.size() >= 64 && attribute[kAttributeNonResident] && le64(attribute.data() + kRunsFirstVcn) == 0 &&
         ntfsRuns(attribute.data(), le16(attribute.data() + kRunsOffset), attribute.size(), 0, clusters, runs) &&
         !runs.empty();
}

// The boot sector's layout, and the MFT's own runs from its first record.
bool ntfsLayout(int fd, uint64_t size, const uint8_t* boot, ntfs_layout& ntfs) {
  if (std::memcmp(boot + kNtfsOem, "NTFS    ", 8) != 0 || le16(boot + kBootSignature) != 0xAA55) return false;
  const uint32_t bps = le16(boot + kBytesPerSector);
  if (bps < 512 || bps > 4096 || !isPowerOfTwo(bps)) return false;
  // Up to 128 sectors a cluster the byte is the count; larger clusters give it as 2^(256 - byte).
  const uint32_t spc_byte = boot[kSectorsPerCluster];
  if (spc_byte == 0 || (spc_byte <= 0x80 && !isPowerOfTwo(spc_byte)) || (spc_byte > 0x80 && 256 - spc_byte > 12))
    return false;
  const uint64_t sectors_per_cluster = spc_byte <= 0x80 ? spc_byte : uint64_t{1} << (256 - spc_byte);
  if (sectors_per_cluster * bps > 2 * 1024 * 1024) return false;
  const uint64_t sectors = le64(boot + kNtfsTotalSectors);
  if (sectors > size / bps) return false;
  ntfs.bytesPerSector = bps;
  ntfs.clusterBytes = sectors_per_cluster * bps;
  ntfs.clusters = sectors / sectors_per_cluster;
  // A record of whole clusters gives their count; a smaller one its size as 2^-byte.
  const auto record = static_cast<int8_t>(boot[kNtfsRecordSize]);
  uint64_t record_bytes = 0;
  if (record > 0) record_bytes = static_cast<uint64_t>(record) * ntfs.clusterBytes;
  if (record < 0 && record >= -31) record_bytes = uint64_t{1} << -record;
  if (record_bytes < kFixupStride || record_bytes > 64 * 1024 || !isPowerOfTwo(static_cast<uint32_t>(record_bytes)))
    return false;
  ntfs.recordBytes = static_cast<uint32_t>(record_bytes);
  const uint64_t mft = le64(boot + kNtfsMftCluster);
  const uint64_t record_clusters = (record_bytes + ntfs.clusterBytes - 1) / ntfs.clusterBytes;
  if (ntfs.clusters == 0 || mft >= ntfs.clusters || record_clusters > ntfs.clusters - mft) return false;
  // The first record, found through the boot sector, holds the runs of the whole MFT.
  ntfs.mft = {{0, static_cast<int64_t>(mft), record_clusters}};
  std::vector<uint8_t> data;
  std::vector<ntfs_run> runs;
  if (!ntfsAttribute(fd, size, ntfs, 0, kAttributeData, data) || !ntfsStreamRuns(data, ntfs.clusters, runs))
    return false;
  ntfs.mft = std::move(runs);
  return true;
}

bool readNtfs(int fd, uint64_t size, volume_facts& facts) {
  uint8_t boot[512];
  ntfs_layout ntfs;
  if (!readAt(fd, size, 0, boot, sizeof boot) || !ntfsLayout(fd, size, boot, ntfs)) return false;
  // The label is the volume file's name attribute, resident, in UTF-16LE; none: no label.
  std::vector<uint8_t> name;
  std::u16string label;
  if (!ntfsAttribute(fd, size, ntfs, kMftRecordOfVolume, kAttributeVolumeName, name)) return false;
  if (!name.empty()) {
    if (name[kAttributeNonResident]) return false;
    const size_t length = le32(name.data() + kResidentValueLength), at = le16(name.data() + kResidentValueOffset);
    if (length % 2 || length / 2 > kNtfsLabelUnits || at > name.size() || name.size() - at < length) return false;
    for (size_t i = 0; i < length; i += 2) label.push_back(static_cast<char16_t>(le16(name.data() + at + i)));
  }
  // Free clusters: the clear bits of the volume bitmap, one a cluster.
  std::vector<uint8_t> data;
  std::vector<ntfs_run> runs;
  if (!ntfsAttribute(fd, size, ntfs, kMftRecordOfBitmap, kAttributeData, data) ||
      !ntfsStreamRuns(data, ntfs.clusters, runs))
    return false;
  const uint64_t bitmap_bytes = (ntfs.clusters + 7) / 8;
  if (le64(data.data() + kStreamDataSize) < bitmap_bytes) return false;
  uint64_t used = 0;
  std::vector<uint8_t> piece(64 * 1024);
  for (uint64_t done = 0; done < bitmap_bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), bitmap_bytes - done));
    if (!ntfsStreamRead(fd, size, ntfs, runs, done, piece.data(), n)) return false;
    // Bits past the last cluster are not clusters, whatever they say.
    if (done + n == bitmap_bytes && ntfs.clusters % 8) piece[n - 1] &= static_cast<uint8_t>((1u << (ntfs.clusters % 8)) - 1);
    for (size_t i = 0; i < n; ++i) used += static_cast<uint64_t>(__builtin_popcount(piece[i]));
    done += n;
  }
  facts.fileSystem = "NTFS";
  facts.label = label;
  facts.serial = le32(boot + kNtfsSerial);  // the low half of the 64-bit serial, as Windows shows it
  facts.bytesPerSector = ntfs.bytesPerSector;
  facts.clusterBytes = static_cast<uint32_t>(ntfs.clusterBytes);
  facts.totalClusters = ntfs.clusters;
  facts.freeClusters = ntfs.clusters - used;
  return true;
}

bool readReiserfs(int fd, uint64_t size, volume_facts& facts) {
  uint8_t sb[kReiserSuperblockSize];
  if (!readAt(fd, size, kReiserSuperblock, sb, sizeof sb)) return false;
  const char* magic = reinterpret_cast<const char*>(sb + kReiserMagic);
  const bool v35 = std::memcmp(magic, "ReIsErFs", 9) == 0;
  const bool labelled = std::memcmp(magic, "ReIsEr2Fs", 10) == 0 || std::memcmp(magic, "ReIsEr3Fs", 10) == 0;
  if (!v35 && !labelled) return false;
  const uint32_t block = le16(sb + kReiserBlockSize);
  const uint64_t blocks = le32(sb + kReiserBlockCount), free_blocks = le32(sb + kReiserFreeBlocks);
  if (block < 512 || !isPowerOfTwo(block) || blocks == 0 || blocks > size / block || free_blocks > blocks) return false;
  // The superblock's own block, the tree's root and a journal of its own lie inside the volume, the
  // last two after the first.
  const uint64_t own = kReiserSuperblock / block;
  const uint32_t root = le32(sb + kReiserRootBlock), journal = le32(sb + kReiserJournalStart);
  const bool own_journal = le32(sb + kReiserJournalDevice) == 0;
  if (own >= blocks || root <= own || root >= blocks || (own_journal && (journal <= own || journal >= blocks)))
    return false;
  // The label is the 3.6 format's (the older one has none): bytes up to the first zero, as UTF-8.
  std::u16string label;
  if (labelled) {
    const uint8_t* name = sb + kReiserLabel;
    const size_t length = std::find(name, name + 16, 0) - name;
    UErrorCode status = U_ZERO_ERROR;
    label.assign(16, 0);
    int32_t units = 0;
    u_strFromUTF8(label.data(), 16, &units, reinterpret_cast<const char*>(name), static_cast<int32_t>(length), &status);
    label.resize(U_SUCCESS(status) ? static_cast<size_t>(units) : 0);
  }
  facts.fileSystem = "ReiserFS";
  facts.label = label;
  facts.serial = labelled ? be32(sb + kReiserUuid) : 0;
  facts.bytesPerSector = 0;
  facts.clusterBytes = block;
  facts.totalClusters = blocks;
  facts.freeClusters = free_blocks;
  return true;
}

}  // namespace

bool readVolumeFacts(int fd, uint64_t size, volume_facts& facts) {
  facts = volume_facts{};
  if (readFat(fd, size, facts)) return true;
  facts = volume_facts{};
  if (readExt2(fd, size, facts)) return true;
  facts = volume_facts{};
  if (readNtfs(fd, size, facts)) return true;
  facts = volume_facts{};
  if (readReiserfs(fd, size, facts)) return true;
  facts = volume_facts{};
  return false;
}

std::string mountedVolumeNode(uint64_t device) {
  if (major(device) == 0) return {};  // an anonymous device: no block device holds the file system
  std::ifstream uevent("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                       "/uevent");
  std::string line, name;
  while (std::getline(uevent, line))
    if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
  if (name.empty() || name.find("..") != std::string::npos) return {};
  const std::string node = "/dev/" + name;
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device) return {};
  return node;
}

uint32_t driveTypeOfDevice(uint64_t device, const std::string& sys) {
  if (major(device) == 0) return winapi::kDriveFixed;  // anonymous: no block device to ask about
  linux_devices::Roots roots;
  roots.sys = sys;
  // A CD drive's medium is removable too: its kind tells first.
  if (linux_devices::KindOfNumber(roots, major(device), minor(device)) == linux_devices::Kind::kOptical)
    return winapi::kDriveCdrom;
  return linux_devices::RemovableNumber(roots, major(device), minor(device)) ? winapi::kDriveRemovable
                                                                            : winapi::kDriveFixed;
}
