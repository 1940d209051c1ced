/*
 * Recognises, inside a master boot record sector, a record of partition types and a disk location
 * in one of three layouts, and writes the short one. The two sized layouts are known by a size
 * word and by bytes that add up to 0 modulo 256, the marker layout by a fixed word and a drive
 * number of 0x80 or more. Reader and writer share the short form's offsets, so a change there
 * reaches both.
 */
#include <cstring>

#include "engine/model/disk.h"
#include "engine/tables/table.h"

namespace {

uint8_t SumBytes(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return sum;
}

// Short form, 426-439.
constexpr size_t kShortLocation = 426;
constexpr size_t kShortTypes = 430;
constexpr size_t kShortDrive = 434;
constexpr size_t kShortExtra = 435;
constexpr size_t kShortChecksum = 437;
constexpr uint16_t kShortSize = 14;
// Long form, 424-439.
constexpr size_t kLongTypes = 424;
constexpr size_t kLongDrive = 428;
constexpr size_t kLongLocation = 429;
constexpr uint16_t kLongSize = 16;
// Marker form.
constexpr uint16_t kMarker = 0x5678;
constexpr size_t kMarkerDrive = 430;
constexpr size_t kMarkerChs = 431;

}  // namespace

// Tries short, long, then marker, and the first match wins; with no match the record comes back as
// constructed. In a sized form a drive below 0x80 still yields the form and its types, with the
// location left at its defaults. The marker form takes its geometry from disk, which must not be
// null there.
checksummed_record ReadChecksummedRecord(const uint8_t* s, const stddisk* disk) {
  checksummed_record r;
  if (le16(s + mbr::kRecordSize) == kShortSize && SumBytes(s + mbr::kShortRecord, 14) == 0) {
    r.form = checksummed_record::kShort;
    std::memcpy(r.real_types, s + kShortTypes, 4);
    if (s[kShortDrive] >= 0x80) {
      r.location_sector = le32(s + kShortLocation);
      r.location_drive = s[kShortDrive];
      r.location_extra[0] = s[kShortExtra];
      r.location_extra[1] = s[kShortExtra + 1];
    }
    return r;
  }
  if (le16(s + mbr::kRecordSize) == kLongSize && SumBytes(s + mbr::kLongRecord, 16) == 0) {
    r.form = checksummed_record::kLong;
    std::memcpy(r.real_types, s + kLongTypes, 4);
    if (s[kLongDrive] >= 0x80) {
      r.location_sector = le32(s + kLongLocation);
      r.location_drive = s[kLongDrive];
    }
    return r;
  }
  if (le16(s + mbr::kMarkerRecord) == kMarker && s[kMarkerDrive] >= 0x80) {
    r.form = checksummed_record::kMarker;
    r.location_drive = s[kMarkerDrive];
    chs p = DecodeBiosChs(s + kMarkerChs, HasLargeHeads(disk));
    uint64_t lba = ChsToLba(p, disk->Geometry());
    // A sector field of 0 would give 2^64 - 1 here; such a location points nowhere.
    r.location_sector = p.sector == 0 || lba > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(lba);
    return r;
  }
  return r;
}

void WriteShortRecord(uint8_t* s, const uint8_t* location) {
  // Bytes 430 to 433, the types, stay as they are but count in the sum, so they must be in place
  // before the call.
  std::memset(s + kShortLocation, 0, 4);
  std::memset(s + kShortDrive, 0, 3);
  if (location) {
    std::memcpy(s + kShortLocation, location, 4);
    s[kShortDrive] = location[4];
    s[kShortExtra] = location[5];
    s[kShortExtra + 1] = location[6];
  }
  s[kShortChecksum] = 0;
  put_le16(s + mbr::kRecordSize, kShortSize);
  // Summed last, with the checksum byte at 0, so that adding its negation brings the total to 0: a
  // sum of 0x30 stores 0xD0.
  s[kShortChecksum] = static_cast<uint8_t>(-SumBytes(s + mbr::kShortRecord, 14));
}
