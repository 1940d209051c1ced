/*
 * Loads, checks, builds, edits and writes NTFS file records, each held in the buffer of a
 * FileRecord, and finds a file's attributes even when they are spread over several records. Load
 * removes the update sequence and validates the layout of a record in use, so the search and edit
 * methods can follow attribute lengths without bounds checks of their own. Save puts the sequence
 * back and unloads the object, so the record must be loaded or created again before further use.
 * AttributeIterator copies the attribute list, if there is one, and resolves its entries through a
 * single reused extension record.
 */
#include "ntfs/records.h"

#include <algorithm>
#include <cstring>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/runlist.h"

namespace resizer {
namespace {

// Also the unit of owner_->block, the sectors per cluster, so a run's cluster number times block
// gives a sector number.
constexpr uint32_t kSectorBytes = 512;
// Attribute-list entry.
constexpr size_t kEntryType = 0;
constexpr size_t kEntryLength = 4;
constexpr size_t kEntryNameLength = 6;
constexpr size_t kEntryVcn = 8;
constexpr size_t kEntryReference = 16;
// Lies inside the 8-byte reference at 16: the low 32 bits are the record number, these 16 bits its
// high part, and the top 16 bits the sequence number.
constexpr size_t kEntryRecordHigh = 20;
constexpr size_t kEntryId = 24;
// Also the smallest length of an entry, since the name follows the fixed fields.
constexpr size_t kEntryName = 26;
constexpr uint32_t kMaxListBytes = 0x80000000u;

[[noreturn]] void Corrupted() { throw Error(msg::kFileRecordCorrupted); }
[[noreturn]] void ListCorrupted() { throw Error(msg::kAttributeListCorrupted); }

}  // namespace

uint32_t attr::LowestVcn(const uint8_t* a) { return NonResident(a) ? le32(a + kLowestVcn) : 0; }
const uint8_t* attr::Value(const uint8_t* a) { return a + le16(a + kValueOffset); }
uint32_t attr::ValueLength(const uint8_t* a) { return le32(a + kValueLength); }
uint64_t attr::DataSize(const uint8_t* a) { return NonResident(a) ? le64(a + kDataSize) : ValueLength(a); }

bool attr::NameEqualsAscii(const uint8_t* name, uint32_t length, const char* ascii) {
  if (!ascii) return length == 0;
  if (std::strlen(ascii) != length) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t unit = le16(name + 2 * i);
    // Setting bit 0x20 makes 'A' (0x41) equal to 'a' (0x61). The unsigned cast stops a char above
    // 0x7F from being sign-extended.
    if ((unit | 0x20) != (static_cast<uint8_t>(ascii[i]) | 0x20)) return false;
  }
  return true;
}

bool attr::NameIs(const uint8_t* a, const char* ascii) {
  return NameEqualsAscii(a + le16(a + kNameOffset), a[kNameLength], ascii);
}

// Returns false if the array is malformed or a sector's last word differs from the sequence
// number. With two sectors the offset may be at most 504: three words then end at byte 510, where
// the first guarded word begins.
bool ApplyUpdateSequence(uint8_t* record, uint32_t minimum_offset, uint32_t sectors) {
  const uint16_t offset = le16(record + rec::kUsaOffset);
  if (le16(record + rec::kUsaCount) != sectors + 1) return false;
  // The array must end before the first sector's own guarded word.
  if (offset < minimum_offset || offset > 2 * (254 - sectors)) return false;
  const uint16_t number = le16(record + offset);
  if (number == 0) return false;
  // Every sector is compared before any is restored, so a rejected record keeps its bytes as read.
  for (uint32_t i = 0; i < sectors; ++i)
    if (le16(record + i * kSectorBytes + kSectorBytes - 2) != number) return false;
  for (uint32_t i = 0; i < sectors; ++i)
    std::memcpy(record + i * kSectorBytes + kSectorBytes - 2, record + offset + 2 + 2 * i, 2);
  return true;
}

void PrepareUpdateSequence(uint8_t* record) {
  const uint16_t offset = le16(record + rec::kUsaOffset);
  const uint16_t count = le16(record + rec::kUsaCount);
  uint16_t number = le16(record + offset);
  // 0 is skipped on wrap-around because ApplyUpdateSequence rejects it: 0xFFFF is followed by 1.
  number = number == 0xFFFF ? 1 : static_cast<uint16_t>(number + 1);
  put_le16(record + offset, number);
  for (uint32_t i = 0; i + 1 < count; ++i) {
    uint8_t* guarded = record + i * kSectorBytes + kSectorBytes - 2;
    // The real word must be saved in the array before the number overwrites it, or the sector's
    // data would be lost.
    std::memcpy(record + offset + 2 + 2 * i, guarded, 2);
    put_le16(guarded, number);
  }
}

FileRecord::FileRecord(NTFSProcessor* owner) : owner_(owner), buffer_(owner->RecordBytes(), kSectorBytes) {}

uint32_t FileRecord::Bytes() const { return owner_->RecordBytes(); }

uint8_t* FileRecord::Header() const {
  if (!loaded_) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "attempt to read non-initialized file record");
  return buffer_.data();
}

bool FileRecord::InUse() const { return le16(Header() + rec::kFlags) & rec::kInUse; }
bool FileRecord::IsDirectory() const { return le16(Header() + rec::kFlags) & rec::kDirectory; }
uint64_t FileRecord::BaseReference() const { return le64(Header() + rec::kBaseRecord); }

void FileRecord::Load(uint32_t number, const uint8_t* source) {
  // A record already held is not read again, so unsaved edits in the buffer survive. Passing a
  // source forces a reload.
  if (loaded_ && number_ == number && !source) return;
  // The buffer is about to be overwritten; clearing the flag first leaves the object unloaded if
  // any check below throws.
  loaded_ = false;
  uint8_t* r = buffer_.data();
  if (source)
    std::memcpy(r, source, Bytes());
  else
    owner_->TransferRecord(false, r, number);
  if (std::memcmp(r, "FILE", 4) != 0) throw NoFileRecordMagic();
  if (le32(r + rec::kBytesAllocated) != Bytes()) Corrupted();
  // The flags lie ahead of the first guarded word, so they can be read even when the sequence does
  // not match. A mismatch is corruption only for a record in use; otherwise it is reported like a
  // missing signature.
  if (!ApplyUpdateSequence(r, rec::kOwnUsaOffset, owner_->record_sectors)) {
    if (le16(r + rec::kFlags) & rec::kInUse) Corrupted();
    throw NoFileRecordMagic();
  }
  if (le16(r + rec::kFlags) & rec::kInUse) Validate();
  number_ = number;
  loaded_ = true;
}

void FileRecord::Validate() {
  const uint8_t* r = buffer_.data();
  const uint32_t n = owner_->record_sectors;
  const uint32_t in_use = le32(r + rec::kBytesInUse), allocated = le32(r + rec::kBytesAllocated);
  const uint32_t first = le16(r + rec::kFirstAttribute);
  // The sequence array starts at 42 and takes 2 * (n + 1) bytes, ending at 2 * n + 44; the end
  // marker needs 4 more. For two sectors the minimum is 52 bytes in use, with attributes starting
  // no earlier than 48.
  if (in_use < 2 * n + 48 || in_use > allocated) Corrupted();
  if (first < 2 * n + 44 || first > in_use - 4) Corrupted();
  uint32_t at = first;
  uint32_t previous = 0;
  while (attr::Type(r + at) != kAttrEnd) {
    const uint8_t* a = r + at;
    // Four bytes are held back for the end marker, so the next type read by the loop stays within
    // the used bytes.
    const uint32_t left = in_use - at - 4;
    if (left < 16) Corrupted();
    const uint32_t type = attr::Type(a), length = le32(a + attr::kLength);
    // Ascending types are what lets EnumAttrs stop early at the first larger type.
    if (type < previous || length > left) Corrupted();
    // The fixed header must lie inside the attribute before any of its fields is read.
    if (length < (attr::NonResident(a) ? 64u : 24u)) Corrupted();
    previous = type;
    const uint32_t name_length = a[attr::kNameLength], name_offset = le16(a + attr::kNameOffset);
    if (attr::NonResident(a)) {
      uint32_t header = 64;
      if (name_length != 0) {
        if (name_offset < 64) Corrupted();
        header = name_offset + 2 * name_length;
      }
      const uint32_t pairs = le16(a + attr::kMappingPairs);
      // Mapping pairs must start after the name and strictly inside the attribute; RunReader
      // subtracts this offset from the length without checking it.
      if (length < header || pairs < header || pairs >= length) Corrupted();
      // The sizes are compared only in the piece that starts at VCN 0; later pieces of a split
      // attribute are let through.
      if (le32(a + attr::kLowestVcn) == 0 && le64(a + attr::kAllocatedSize) < le64(a + attr::kInitializedSize))
        Corrupted();
      // Compressed and sparse streams are only understood with clusters of at most 4 KB.
      if (le16(a + attr::kFlags) != 0 && owner_->block > 8) Corrupted();
    } else {
      uint32_t header = 24;
      if (name_length != 0) {
        if (name_offset < 24) Corrupted();
        header = name_offset + 2 * name_length;
      }
      const uint32_t value_offset = le16(a + attr::kValueOffset);
      if (length < header || value_offset < header || value_offset > length) Corrupted();
      // The subtraction cannot wrap, as the value offset was just held to at most the length.
      if (attr::ValueLength(a) > length - value_offset) Corrupted();
    }
    at += length;
  }
}

// Builds an empty record in use and returns the address of its end marker, which can be passed to
// ResizeAttribute to insert the first attribute. Nothing is written until Save.
uint8_t* FileRecord::Create(uint32_t number) {
  uint8_t* r = buffer_.data();
  const uint32_t n = owner_->record_sectors;
  std::memset(r, 0, Bytes());
  std::memcpy(r, "FILE", 4);
  put_le16(r + rec::kUsaOffset, rec::kOwnUsaOffset);
  put_le16(r + rec::kUsaCount, static_cast<uint16_t>(n + 1));
  put_le16(r + rec::kFlags, rec::kInUse);
  put_le32(r + rec::kBytesAllocated, Bytes());
  // The sequence number is the low 16 bits of the record number, with 1 in place of 0; record
  // 65536 therefore gets 1.
  put_le16(r + rec::kSequence, static_cast<uint16_t>(number) ? static_cast<uint16_t>(number) : 1);
  // The end of the sequence array, 2 * n + 44, rounded up to a multiple of 8: 48 for two sectors,
  // 56 for four.
  const uint32_t first = (2 * n + 51) & ~7u;
  put_le16(r + rec::kFirstAttribute, static_cast<uint16_t>(first));
  // The end marker takes 4 bytes and 4 more pad the used size to a multiple of 8.
  put_le32(r + rec::kBytesInUse, first + 8);
  put_le16(r + rec::kNextAttributeId, 1);
  put_le32(r + first, kAttrEnd);
  number_ = number;
  loaded_ = true;
  return r + first;
}

void FileRecord::Save(uint8_t* destination) {
  if (!loaded_) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "attempt to save invalid record");
  uint8_t* r = buffer_.data();
  const uint32_t in_use = le32(r + rec::kBytesInUse);
  // Clears what removed or shrunk attributes left behind the used part, so stale bytes are not
  // written out.
  std::memset(r + in_use, 0, Bytes() - in_use);
  // From here the last word of each sector holds the sequence number instead of data, so Header
  // must refuse the buffer, even if the transfer throws.
  loaded_ = false;
  PrepareUpdateSequence(r);
  if (destination)
    std::memcpy(destination, r, Bytes());
  else
    owner_->TransferRecord(true, r, number_);
}

// Sizes are rounded up to 8, so 30 becomes 32. Given the end marker, it opens a zeroed gap before
// it, whose type the caller must fill in; size 0 removes the attribute. Pointers to later
// attributes are stale afterwards.
void FileRecord::ResizeAttribute(uint8_t* a, uint32_t size) {
  uint8_t* r = Header();
  const uint32_t old_length = attr::Type(a) == kAttrEnd ? 0 : le32(a + attr::kLength);
  const uint32_t new_length = (size + 7) & ~7u;
  if (new_length == old_length) return;
  const uint32_t in_use = le32(r + rec::kBytesInUse);
  // Checked before anything moves, so the record is unchanged when this throws.
  if (uint64_t{in_use} + new_length - old_length > le32(r + rec::kBytesAllocated))
    throw FullCopyingRequired(RESIZER_INTERNAL_MESSAGE("ntfs", "fs_ntfs3", "file record has overflowed"));
  const uint32_t tail = static_cast<uint32_t>(r + in_use - (a + old_length));
  std::memmove(a + new_length, a + old_length, tail);
  if (new_length > old_length) std::memset(a + old_length, 0, new_length - old_length);
  // After a removal the next attribute or the end marker sits at this address, and its length must
  // be left alone.
  if (new_length != 0) put_le32(a + attr::kLength, new_length);
  put_le32(r + rec::kBytesInUse, in_use + new_length - old_length);
}

uint8_t* FileRecord::Atributes() const {
  uint8_t* r = Header();
  if (!(le16(r + rec::kFlags) & rec::kInUse))
    RESIZER_INTERNAL("ntfs", "fs_ntfs3", "FileRecord::Atributes called for unused record");
  return r + le16(r + rec::kFirstAttribute);
}

void FileRecord::EnumAttrs(uint32_t type, const std::function<bool(uint8_t*)>& fn) const {
  if (type == kAttrEnd) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "invalid attribute type in FileRecord::EnumAttrs");
  // The end marker is the largest 32-bit value, so it ends the loop for each permitted type. The
  // length is read after fn returns, so fn may resize the attribute but must return false if it
  // removes it.
  for (uint8_t* a = Atributes(); attr::Type(a) <= type; a += le32(a + attr::kLength))
    if (attr::Type(a) == type && !fn(a)) return;
}

// A null name matches just the unnamed attribute, and lowest_vcn picks one piece of a split
// attribute; resident attributes count as 0.
uint8_t* FileRecord::FindAttr(uint32_t type, uint32_t lowest_vcn, const char* name) const {
  if (type == kAttrEnd) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "invalid attribute type in FileRecord::FindAttr");
  uint8_t* found = nullptr;
  EnumAttrs(type, [&](uint8_t* a) {
    if (attr::LowestVcn(a) != lowest_vcn || !attr::NameIs(a, name)) return true;
    found = a;
    return false;
  });
  return found;
}

uint8_t* FileRecord::FindListed(uint32_t type, uint16_t id) const {
  uint8_t* found = nullptr;
  EnumAttrs(type, [&](uint8_t* a) {
    if (le16(a + attr::kId) != id) return true;
    found = a;
    return false;
  });
  return found;
}

// Splits the reference into record number and sequence number. Another record's number is a
// caller's mistake and raises an internal error; an unused record or a different sequence number
// means the reference is stale.
void FileRecord::CheckFileRef(uint64_t reference) const {
  if (static_cast<uint32_t>(reference) != number_ || (reference >> 32 & 0xFFFF) != 0)
    RESIZER_INTERNAL("ntfs", "fs_ntfs3", "invalid call of FileRecord::CheckFileRef");
  if (!InUse() || le16(Header() + rec::kSequence) != reference >> 48) throw Error(msg::kInvalidFileReference);
}

// Accepts only a base record, one in use whose own base reference is 0. The whole list is checked
// here so that the later walks can step through it unchecked.
AttributeIterator::AttributeIterator(FileRecord& base) : base_(base), extension_(base.owner()) {
  if (!base.InUse() || base.BaseReference() != 0) throw Error(msg::kInvalidFileReference);
  const uint8_t* a = base.FindAttr(kAttrAttributeList, 0, nullptr);
  if (!a) return;
  has_list_ = true;
  if (!attr::NonResident(a)) {
    list_.assign(attr::Value(a), attr::Value(a) + attr::ValueLength(a));
  } else {
    const uint64_t size = le64(a + attr::kDataSize);
    if (le16(a + attr::kFlags) != 0 || size == 0 || size > kMaxListBytes) ListCorrupted();
    NTFSProcessor* owner = base.owner();
    const uint64_t sectors = (size + kSectorBytes - 1) / kSectorBytes;
    AlignedBuffer buffer(sectors * kSectorBytes, kSectorBytes);
    uint64_t done = 0;
    RunReader runs(a, owner->blocks);
    Run run;
    while (done < sectors && runs.Next(&run)) {
      if (run.lcn < 0) ListCorrupted();
      // The last run may reach past the list, so the count is cut to what the buffer still holds.
      // With 8 sectors per cluster and a 5000-byte list, 10 sectors are read: 8 from the first
      // cluster and 2 from the next.
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{run.length} * owner->block, sectors - done));
      owner->ReadSectors(uint64_t(run.lcn) * owner->block, take, buffer.data() + done * kSectorBytes);
      done += take;
    }
    if (done < sectors) ListCorrupted();
    list_.assign(buffer.data(), buffer.data() + size);
  }
  uint32_t previous = 0;
  for (size_t at = 0; at < list_.size();) {
    const uint8_t* e = list_.data() + at;
    const size_t left = list_.size() - at;
    if (left < kEntryName) ListCorrupted();
    const uint32_t length = le16(e + kEntryLength), type = le32(e + kEntryType);
    // The minimum length of 26 bytes plus the name also guarantees that each step moves forward.
    if (length > left || length < kEntryName + 2u * e[kEntryNameLength] || type < previous) ListCorrupted();
    if (le16(e + kEntryRecordHigh) != 0) ListCorrupted();
    // RecordOf returns the base record without checking the reference, so entries that point to it
    // are checked here, and a mismatch is reported as a damaged list.
    if (le32(e + kEntryReference) == base.Number()) {
      try {
        base.CheckFileRef(le64(e + kEntryReference));
      } catch (const Error&) {
        ListCorrupted();
      }
    }
    previous = type;
    at += length;
  }
}

// Every extension record shares one buffer, so a pointer into one is valid only until an entry in
// another extension record is resolved. Successive entries in the same record cause no new read.
FileRecord& AttributeIterator::RecordOf(const uint8_t* entry) {
  const uint64_t reference = le64(entry + kEntryReference);
  if (static_cast<uint32_t>(reference) == base_.Number()) return base_;
  extension_.Load(static_cast<uint32_t>(reference));
  extension_.CheckFileRef(reference);
  return extension_;
}

uint8_t* AttributeIterator::Find(uint32_t type, uint32_t vcn, const char* name) {
  // The list attribute itself is looked up directly in the base record, as the constructor does.
  if (!has_list_ || type == kAttrAttributeList) return base_.FindAttr(type, vcn, name);
  uint8_t* found = nullptr;
  ForEachEntry(type, [&](const uint8_t* e) {
    if (le32(e + kEntryVcn) != vcn || !attr::NameEqualsAscii(e + kEntryName, e[kEntryNameLength], name)) return true;
    found = Listed(e, type);
    return false;
  });
  return found;
}

void AttributeIterator::ForEach(uint32_t type, const std::function<bool(uint8_t*)>& fn) {
  if (!has_list_ || type == kAttrAttributeList) return base_.EnumAttrs(type, fn);
  ForEachEntry(type, [&](const uint8_t* e) { return fn(Listed(e, type)); });
}

void AttributeIterator::ForEachEntry(uint32_t type, const std::function<bool(const uint8_t*)>& fn) {
  // Walks to the end of the list rather than stopping at a larger type; entries that do not match
  // load no record.
  for (size_t at = 0; at < list_.size(); at += le16(list_.data() + at + kEntryLength)) {
    const uint8_t* e = list_.data() + at;
    if (le32(e + kEntryType) == type && !fn(e)) return;
  }
}

// An entry whose type and identifier are not found in the record it names makes the list
// corrupted.
uint8_t* AttributeIterator::Listed(const uint8_t* entry, uint32_t type) {
  uint8_t* a = RecordOf(entry).FindListed(type, le16(entry + kEntryId));
  if (!a) ListCorrupted();
  return a;
}

}  // namespace resizer
