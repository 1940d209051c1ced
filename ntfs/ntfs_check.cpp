// The quick and the full check: the volume bitmap and the MFT bitmap are read, every FILE record
// is loaded and its runs marked, and the marks are compared with $Bitmap. A full check leaves in
// the cluster bitmap exactly what relocation has to keep, and in the MFT bitmap the records it
// has to examine.
#include <algorithm>
#include <cstring>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"

namespace resizer {
namespace {

// $FILE_NAME value.
constexpr uint32_t kNameLengthAt = 64;
constexpr uint32_t kNameSpaceAt = 65;
constexpr uint32_t kNameAt = 66;
constexpr uint8_t kDosNameSpace = 2;

template <typename Fn>
void ForEachAttribute(const FileRecord& record, Fn fn) {
  // The walk stays inside this one record and stops only at the end marker, so the record must
  // already hold a whole attribute chain.
  for (uint8_t* a = record.Atributes(); attr::Type(a) != kAttrEnd; a += le32(a + attr::kLength)) fn(a);
}

}  // namespace

uint32_t CountLinkNames(const uint8_t* a) {
  if (attr::NonResident(a)) throw Error(msg::kFileRecordCorrupted);
  const uint32_t length = attr::ValueLength(a);
  const uint8_t* value = attr::Value(a);
  // The first test makes sure that bytes 64 and 65 exist before they are read. A name of 5
  // characters needs 66 + 10 = 76 bytes.
  if (length <= kNameSpaceAt || length < kNameAt + 2u * value[kNameLengthAt]) throw Error(msg::kFileRecordCorrupted);
  // A DOS name is the short twin of a long one, not a further link.
  return value[kNameSpaceAt] == kDosNameSpace ? 0 : 1;
}

uint64_t SumDataSizes(const uint8_t* a) {
  if (!attr::NonResident(a)) return attr::ValueLength(a);
  return attr::LowestVcn(a) == 0 ? attr::DataSize(a) : 0;
}

void NTFSProcessor::Check(bool quick, bool, const partition_info* known) {
  LoadMFT();
  FileRecord record(this);
  record.Load(kBitmapRecord);
  LoadBitmapFile(cluster_bitmap, blocks, record, kAttrData, msg::kBlockBitmapCorrupted);
  used_clusters = static_cast<uint32_t>(cluster_bitmap.CountRange(0, blocks));
  // Fixed before clusters are dropped from cluster_bitmap and used_clusters below, so blocks_free
  // goes on telling what $Bitmap itself calls free.
  blocks_free = blocks - used_clusters;
  if (!quick) {
    record.Load(0);
    LoadBitmapFile(mft_bitmap, mft_records, record, kAttrBitmap, msg::kMftBitmapCorrupted);
    // Results of an earlier check spare the scan, unless they carry the unowned-cluster warning:
    // then only a new scan can tell which clusters to drop from cluster_bitmap.
    if (known && !(known->fs_warnings & kUnownedClusterWarning)) {
      files = known->files;
      dirs = known->dirs;
      extra_names = known->links_hard;
      useful = known->useful;
      blocks_bad = known->blocks_bad;
      free_records = known->inodes_free;
      // A scan would have dropped the middle cluster because no file owns it. Without one the same
      // is done here, or used_clusters would be one too high.
      if (known->private_area[4]) {
        const uint32_t middle = blocks / 2;
        if (!cluster_bitmap.Test(middle)) RESIZER_INTERNAL("ntfs", "fs_ntfs", "backup boot sector is not marked as used");
        cluster_bitmap.SetRange(middle, middle + 1, false);
        --used_clusters;
        middle_backup = 1;
      }
    } else {
      ScanRecords();
    }
  }
  record.Load(kLogFileRecord);
  // With quick as the keep argument, a full check clears the clusters of the log, and next those
  // of $Bitmap, from cluster_bitmap. This has to follow ScanRecords, which compares its marks with
  // the complete bitmap.
  log_clusters = CountStreamClusters(record, quick, nullptr);
  record.Load(kBitmapRecord);
  CountStreamClusters(record, quick, nullptr);
  record.Load(kBadClusRecord);
  // Bad clusters are dropped in a quick check too, and this count replaces one taken from known.
  blocks_bad = CountStreamClusters(record, false, "$Bad");
}

void NTFSProcessor::ScanRecords() {
  files = dirs = extra_names = free_records = 0;
  useful = 0;
  bitmap marked(blocks);
  FileRecord record(this);
  const uint32_t batch_records = std::max<uint32_t>(1, kRecordBatchBytes / RecordBytes());
  AlignedBuffer buffer(uint64_t{batch_records} * RecordBytes(), 512);
  for (uint32_t n = 0; n < mft_records;) {
    uint64_t sector = 0;
    // A batch ends with the run, the buffer or the last record, whichever comes first. With
    // 1024-byte records the buffer holds 256 KiB / 1024 = 256 of them.
    uint64_t count = std::min<uint64_t>({ContiguousRecords(n, &sector), batch_records, mft_records - n});
    if (count == 0) {
      // Straddles two runs (or lies in none): read on its own, where the record I/O judges it.
      TransferRecord(false, buffer.data(), n);
      count = 1;
    } else {
      ReadSectors(sector, static_cast<uint32_t>(count * record_sectors), buffer.data());
    }
    for (uint32_t i = 0; i < count; ++i) ScanRecord(record, n + i, buffer.data() + uint64_t{i} * RecordBytes(), marked);
    n += static_cast<uint32_t>(count);
  }
  const uint8_t* ours = marked.Data();
  const uint8_t* theirs = cluster_bitmap.Data();
  for (uint32_t byte = 0; byte < (blocks + 7) / 8; ++byte) {
    if (ours[byte] == theirs[byte]) continue;
    for (uint32_t c = byte * 8; c < std::min(blocks, byte * 8 + 8); ++c) {
      const bool used = marked.Test(c), set = cluster_bitmap.Test(c);
      // A cluster that a file uses but $Bitmap calls free could be given out twice, so the check
      // fails. The opposite case only wastes space: the bit is cleared and the cluster is not
      // kept.
      if (used && !set) throw Error(msg::kBlockBitmapCorrupted);
      if (set && !used) {
        cluster_bitmap.SetRange(c, c + 1, false);
        --used_clusters;
        if (c == blocks / 2)
          middle_backup = 1;
        else
          warnings |= kUnownedClusterWarning;
      }
    }
  }
}

void NTFSProcessor::ScanRecord(FileRecord& record, uint32_t n, const uint8_t* source, bitmap& marked) {
  try {
    record.Load(n, source);
  } catch (const NoFileRecordMagic&) {
    // Only a record that the MFT bitmap calls free may fail to load this way.
    if (mft_bitmap.Test(n)) throw;
    ++free_records;
    return;
  }
  if (!record.InUse()) {
    if (mft_bitmap.Test(n)) throw Error(msg::kMftBitmapCorrupted);
    ++free_records;
    return;
  }
  if (!mft_bitmap.Test(n)) throw Error(msg::kMftBitmapCorrupted);
  const uint64_t base = record.BaseReference();
  if (base == 0) {
    if (record.IsDirectory()) {
      ++dirs;
    } else if (n > kLastSystemRecord) {
      ++files;
      AttributeIterator it(record);
      uint32_t names = 0;
      it.ForEach(kAttrFileName, [&](uint8_t* a) {
        names += CountLinkNames(a);
        return true;
      });
      // Names past the first are extra links: three non-DOS names add 2.
      if (names > 1) extra_names += names - 1;
      it.ForEach(kAttrData, [&](uint8_t* a) {
        useful += SumDataSizes(a);
        return true;
      });
    }
  }
  bool non_resident = false, file_name = false;
  // Looks at this record's own attributes alone: extents held in an extension record are marked
  // when that record is scanned, so no run is marked twice by mistake.
  ForEachAttribute(record, [&](const uint8_t* a) {
    if (!attr::NonResident(a)) {
      if (attr::Type(a) == kAttrFileName && attr::NameIs(a, nullptr)) file_name = true;
      return;
    }
    non_resident = true;
    RunReader runs(a, blocks);
    Run run;
    while (runs.Next(&run)) {
      if (run.lcn < 0) continue;
      const uint64_t first = uint64_t(run.lcn), end = first + run.length;
      // A cluster claimed by two runs, in one file or in two, ends the check.
      if (marked.CountRange(first, end) != 0) throw Error(msg::kRunlistCorrupted);
      marked.SetRange(first, end, true);
    }
  });
  // The low 48 bits of a file reference are the record number, the high 16 its sequence number. An
  // extension record is thus judged by the file it belongs to.
  const uint32_t owner = base == 0 ? n : static_cast<uint32_t>(base & 0xFFFFFFFFFFFFull);
  const bool kept_by_name = (owner == kLogFileRecord || owner == kBitmapRecord) && file_name;
  if (!non_resident && !kept_by_name) mft_bitmap.SetRange(n, n + 1, false);
}

uint32_t NTFSProcessor::CountStreamClusters(FileRecord& record, bool keep, const char* stream) {
  AttributeIterator it(record);
  uint64_t sum = 0;
  it.ForEach(kAttrData, [&](uint8_t* a) {
    if (!attr::NameIs(a, stream)) return true;
    if (!attr::NonResident(a)) throw Error(msg::kFileRecordCorrupted);
    RunReader runs(a, blocks);
    Run run;
    while (runs.Next(&run)) {
      if (run.lcn < 0) continue;
      sum += run.length;
      if (!keep) cluster_bitmap.SetRange(uint64_t(run.lcn), uint64_t(run.lcn) + run.length, false);
    }
    return true;
  });
  const uint32_t clusters = static_cast<uint32_t>(std::min<uint64_t>(sum, blocks));
  // The sum was capped at the volume size, and the subtraction stops at 0 rather than wrapping
  // around.
  used_clusters = clusters > used_clusters ? 0 : used_clusters - clusters;
  return clusters;
}

void NTFSProcessor::LoadBitmapFile(bitmap& map, uint32_t bits, FileRecord& record, uint32_t type, Message broken) {
  AttributeIterator it(record);
  const uint8_t* a = it.Find(type, 0, nullptr);
  const uint64_t bytes = (uint64_t{bits} + 7) / 8;
  // Nonzero flags mean a compressed, encrypted or sparse stream, whose clusters cannot be read as
  // plain bitmap bytes.
  if (!a || !attr::NonResident(a) || le16(a + attr::kFlags) != 0 || attr::DataSize(a) < bytes) throw Error(broken);
  const uint64_t bitmap_sectors = (bytes + 511) / 512;
  AlignedBuffer buffer(bitmap_sectors * 512, 512);
  uint64_t done = 0;
  uint32_t vcn = 0;
  while (done < bitmap_sectors) {
    // vcn has moved past the runs already read, so this finds the extent that continues the
    // stream.
    a = it.Find(type, vcn, nullptr);
    if (!a || !attr::NonResident(a)) throw Error(broken);
    RunReader runs(a, blocks);
    Run run;
    bool any = false;
    while (done < bitmap_sectors && runs.Next(&run)) {
      any = true;
      if (run.lcn < 0) throw Error(broken);
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{run.length} * block, bitmap_sectors - done));
      ReadSectors(uint64_t(run.lcn) * block, take, buffer.data() + done * 512);
      done += take;
      vcn += run.length;
    }
    // An extent without runs would leave done and vcn unchanged and repeat this loop forever.
    if (!any) throw Error(broken);
  }
  map.Resize(bits);
  // Whole bytes are copied and the rest goes bit by bit, so padding bits stay out of the map: of
  // 13 bits, byte 0 is copied and bits 8 to 12 are tested.
  std::memcpy(map.Data(), buffer.data(), bits / 8);
  for (uint32_t i = bits / 8 * 8; i < bits; ++i)
    if (buffer.data()[i / 8] >> (i % 8) & 1) map.SetRange(i, i + 1, true);
}

}  // namespace resizer
