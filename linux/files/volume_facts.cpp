// Reads the few fields of a FAT or ext2-family volume that the volume calls report. Each length and
// count is checked where it is read, against the medium's size, before it is used.
#include "linux/files/volume_facts.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "library/endian.h"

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
// Shares its bytes with other fields on FAT12 and FAT16, so it is read only when the 16-bit FAT
// size is 0.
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

// Reads exactly length bytes at offset, or fails. The range test subtracts instead of adding, so a
// huge offset cannot wrap past it. Short reads are continued, while an error or the end of the
// data gives false. pread leaves the descriptor's own position alone.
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

// Clearing the lowest set bit must leave nothing: 512 & 511 is 0, but 6 & 5 is 4. Zero is refused
// separately.
bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// A FAT label keeps the OEM code page's bytes, padded with spaces; a first byte 0x05 stands for 0xE5.
std::u16string oemText(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!text.empty() && static_cast<uint8_t>(text[0]) == 0x05) text[0] = static_cast<char>(0xE5);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Code page 437 has one byte per character and each maps to one UTF-16 unit, so the byte count
  // is room enough.
  std::u16string out(text.size(), 0);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* oem = ucnv_open("ibm-437", &status);
  int32_t units = 0;
  if (U_SUCCESS(status))
    units = ucnv_toUChars(oem, out.data(), static_cast<int32_t>(out.size()), text.data(),
                          static_cast<int32_t>(text.size()), &status);
  if (oem) ucnv_close(oem);
  // A result that exactly fills the buffer only raises a not-terminated warning, which does not
  // count as a failure.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(units));
  return out;
}

// Where the parts of a FAT volume lie, in volume order: reserved sectors, FAT copies, fixed root
// directory, data. Use it only after fatLayout has returned true; the readers below rely on its
// checks.
struct fat_layout {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint64_t fatStart = 0;   // bytes
  uint64_t fatBytes = 0;   // one copy
  uint64_t rootStart = 0;  // bytes: the fixed root directory, or the data area on FAT32
  uint32_t rootEntries = 0;
  uint64_t dataStart = 0;  // bytes
  // Valid cluster numbers run from 2 to clusters + 1, since the first two FAT entries belong to no
  // cluster.
  uint32_t clusters = 0;
  int bits = 0;            // 12, 16 or 32
  uint32_t rootCluster = 0;
};

// Derives the layout from the boot sector, refusing one whose parts do not fit its sector count or
// the medium. Example: 2880 sectors of 512 bytes, 1 reserved, two FATs of 9 and 224 root entries
// give 14 root sectors and meta 33. At one sector per cluster that leaves 2847 clusters, hence
// FAT12, with the root at byte 9728 and the data at 16896.
bool fatLayout(const uint8_t* boot, uint64_t size, fat_layout& fat) {
  if (le16(boot + kBootSignature) != 0xAA55) return false;
  const uint32_t bps = le16(boot + kBytesPerSector);
  const uint32_t spc = boot[kSectorsPerCluster];
  const uint32_t reserved = le16(boot + kReservedSectors);
  const uint32_t fats = boot[kFatCount];
  const uint32_t root_entries = le16(boot + kRootEntries);
  // A zero 16-bit field means that the value is in the 32-bit one; the sector count below follows
  // the same rule.
  const uint32_t fat_sectors = le16(boot + kFatSize16) ? le16(boot + kFatSize16) : le32(boot + kFatSize32);
  const uint32_t sectors = le16(boot + kTotalSectors16) ? le16(boot + kTotalSectors16) : le32(boot + kTotalSectors32);
  if (bps < 512 || bps > 4096 || !isPowerOfTwo(bps) || !isPowerOfTwo(spc) || spc > 128 || reserved == 0 ||
      fats == 0 || fats > 2 || fat_sectors == 0 || sectors == 0)
    return false;
  const uint64_t root_sectors = (uint64_t{root_entries} * kEntrySize + bps - 1) / bps;
  const uint64_t meta = reserved + uint64_t{fats} * fat_sectors + root_sectors;
  // This also keeps the subtraction below from wrapping.
  if (meta >= sectors || uint64_t{sectors} * bps > size) return false;
  const uint64_t clusters = (sectors - meta) / spc;
  // FAT32 keeps its FAT's size in the wide field; the smaller kinds by their cluster count.
  fat.bits = le16(boot + kFatSize16) == 0 ? 32 : clusters < 4085 ? 12 : 16;
  // The FAT32 limit keeps the highest cluster number at 0x0FFFFFF6, below the values that mark bad
  // clusters and chain ends. FAT32 has no fixed root directory, so it must declare no root
  // entries.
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
  // Not range-checked here; the chain walk in fatRootLabel tests it before use.
  fat.rootCluster = fat.bits == 32 ? le32(boot + kRootCluster32) : 0;
  return true;
}

// The FAT's entries for clusters 2 .. clusters+1, read in pieces; false on a read failure.
template <typename Visit>
bool forEachFatEntry(int fd, uint64_t size, const fat_layout& fat, Visit visit) {
  // Counts the two leading entries and rounds up to whole bytes: 2847 clusters of FAT12 need 2849
  // * 12 = 34188 bits, so 4274 bytes. fatLayout has checked that one FAT copy is this large.
  const uint64_t needed = (uint64_t{fat.clusters + 2} * fat.bits + 7) / 8;
  constexpr size_t kPiece = 64 * 1024;  // whole entries of 2 and 4 bytes; FAT12's table is read whole
  if (fat.bits == 12) {
    std::vector<uint8_t> table(needed);
    if (!readAt(fd, size, fat.fatStart, table.data(), table.size())) return false;
    for (uint32_t c = 2; c < fat.clusters + 2; ++c) {
      // Two 12-bit entries share three bytes, so entry c starts at byte 1.5 * c. Entry 4 is the
      // low 12 bits of the pair at byte 6, entry 5 the high 12 bits of the pair at byte 7.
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
      // Only the low 28 bits of a FAT32 entry are the cluster value. A visitor that answers false
      // ends the walk early, which still counts as success.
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
      // A zero first byte marks the end of the directory, so later entries are not looked at.
      if (e[0] == 0) return true;
      // 0xE5 marks a deleted entry. The long-name attribute 0x0F contains the volume bit 0x08, so
      // it must be ruled out first or a piece of a file name would be taken for the label.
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
    // The fixed root is read as one block, so it does not matter whether the scan met an end mark.
    scan(dir);
    return true;
  }
  // FAT32: the root's cluster chain, each cluster at most once (a loop in the chain ends there).
  dir.resize(cluster_bytes);
  uint32_t cluster = fat.rootCluster;
  // The range test also ends a normal chain, because end marks start at 0x0FFFFFF8, above every
  // valid cluster number.
  for (uint32_t hops = 0; cluster >= 2 && cluster < fat.clusters + 2 && hops < fat.clusters; ++hops) {
    // Cluster 2 is the first one in the data area.
    if (!readAt(fd, size, fat.dataStart + uint64_t{cluster - 2} * cluster_bytes, dir.data(), dir.size())) return false;
    if (scan(dir)) break;
    uint8_t entry[4];
    if (!readAt(fd, size, fat.fatStart + uint64_t{cluster} * 4, entry, sizeof entry)) return false;
    cluster = le32(entry) & 0x0FFFFFFF;
  }
  return true;
}

// Answers false both for a volume that is not FAT and for a failed read. The whole FAT is walked
// to count free clusters.
bool readFat(int fd, uint64_t size, volume_facts& facts) {
  uint8_t boot[512];
  fat_layout fat;
  if (!readAt(fd, size, 0, boot, sizeof boot) || !fatLayout(boot, size, fat)) return false;
  uint64_t free_clusters = 0;
  if (!forEachFatEntry(fd, size, fat, [&](uint32_t, uint32_t value) {
        // An entry of 0 is a free cluster; answering true keeps the walk going to the last one.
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
  // The high halves are used only with the 64-bit feature; without it the counts are 32 bits wide.
  const bool wide = incompat & kIncompat64Bit;
  const uint64_t blocks = le32(sb + kBlocksCount) | (wide ? uint64_t{le32(sb + kBlocksCountHigh)} << 32 : 0);
  const uint64_t free_blocks = le32(sb + kFreeBlocks) | (wide ? uint64_t{le32(sb + kFreeBlocksHigh)} << 32 : 0);
  // Dividing the size avoids the overflow that blocks * block could have with a damaged 64-bit
  // count.
  if (blocks == 0 || free_blocks > blocks || blocks > size / block) return false;
  const uint8_t* name = sb + kVolumeName;
  // A name of the full 16 bytes has no terminating zero, so the search is bounded by the field.
  const size_t length = std::find(name, name + 16, 0) - name;
  UErrorCode status = U_ZERO_ERROR;
  std::u16string label(16, 0);
  int32_t units = 0;
  // UTF-8 never gives more UTF-16 units than it has bytes, so 16 units suffice. A name that is not
  // valid UTF-8 leaves the label empty without rejecting the volume.
  u_strFromUTF8(label.data(), 16, &units, reinterpret_cast<const char*>(name), static_cast<int32_t>(length), &status);
  label.resize(U_SUCCESS(status) ? static_cast<size_t>(units) : 0);
  // Extents are tested first because a volume with them usually has a journal too and would
  // otherwise be called ext3.
  facts.fileSystem = incompat & kIncompatExtents ? "ext4" : le32(sb + kFeatureCompat) & kCompatJournal ? "ext3" : "ext2";
  facts.label = label;
  // Read big-endian, the serial in hexadecimal matches the first eight digits of the UUID as it is
  // usually written.
  facts.serial = be32(sb + kUuid);
  facts.bytesPerSector = 0;
  facts.clusterBytes = block;
  facts.totalClusters = blocks;
  facts.freeClusters = free_blocks;
  return true;
}

}  // namespace

// Tries FAT first, so a volume that passes both tests is reported as FAT. facts is reset before
// each attempt and after the last, so a false answer leaves default values and nothing from an
// earlier use.
bool readVolumeFacts(int fd, uint64_t size, volume_facts& facts) {
  facts = volume_facts{};
  if (readFat(fd, size, facts)) return true;
  facts = volume_facts{};
  if (readExt2(fd, size, facts)) return true;
  facts = volume_facts{};
  return false;
}
