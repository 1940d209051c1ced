#pragma once
// FILE records of the master file table: the update sequence that guards each sector, loading
// with every header and attribute checked, creating and saving, attribute search and resizing,
// and the walk over a file's attributes through its attribute list.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "generic/fs.h"

namespace resizer {

class NTFSProcessor;

// Attribute types the engine looks at.
inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrVolumeName = 0x60;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrBitmap = 0xB0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Records of the system files.
inline constexpr uint32_t kMftRecord = 0;
inline constexpr uint32_t kMirrorRecord = 1;
inline constexpr uint32_t kLogFileRecord = 2;
inline constexpr uint32_t kVolumeRecord = 3;
inline constexpr uint32_t kRootRecord = 5;
inline constexpr uint32_t kBitmapRecord = 6;
inline constexpr uint32_t kBootRecord = 7;
inline constexpr uint32_t kBadClusRecord = 8;
inline constexpr uint32_t kLastSystemRecord = 15;

// FILE record header.
namespace rec {
inline constexpr size_t kUsaOffset = 4;
inline constexpr size_t kUsaCount = 6;
inline constexpr size_t kSequence = 16;
inline constexpr size_t kLinks = 18;
inline constexpr size_t kFirstAttribute = 20;
inline constexpr size_t kFlags = 22;
inline constexpr size_t kBytesInUse = 24;
inline constexpr size_t kBytesAllocated = 28;
inline constexpr size_t kBaseRecord = 32;
inline constexpr size_t kNextAttributeId = 40;
inline constexpr uint16_t kInUse = 0x1;
inline constexpr uint16_t kDirectory = 0x2;
// The update sequence array of the records this engine writes.
inline constexpr uint16_t kOwnUsaOffset = 42;
}  // namespace rec

// Attribute header.
namespace attr {
inline constexpr size_t kType = 0;
inline constexpr size_t kLength = 4;
inline constexpr size_t kNonResident = 8;
inline constexpr size_t kNameLength = 9;
inline constexpr size_t kNameOffset = 10;
inline constexpr size_t kFlags = 12;
inline constexpr size_t kId = 14;
inline constexpr size_t kValueLength = 16;  // resident
inline constexpr size_t kValueOffset = 20;
inline constexpr size_t kLowestVcn = 16;  // non-resident
inline constexpr size_t kHighestVcn = 24;
inline constexpr size_t kMappingPairs = 32;
inline constexpr size_t kAllocatedSize = 40;
inline constexpr size_t kDataSize = 48;
inline constexpr size_t kInitializedSize = 56;

inline uint32_t Type(const uint8_t* a);
inline bool NonResident(const uint8_t* a) { return a[kNonResident] != 0; }
// The lowest VCN; 0 for a resident attribute.
uint32_t LowestVcn(const uint8_t* a);
const uint8_t* Value(const uint8_t* a);
uint32_t ValueLength(const uint8_t* a);
uint64_t DataSize(const uint8_t* a);
// Same length and UTF-16 units equal to the ASCII letters ignoring case; null matches no name.
bool NameEqualsAscii(const uint8_t* name, uint32_t length, const char* ascii);
bool NameIs(const uint8_t* a, const char* ascii);
}  // namespace attr

// Checks and removes the update sequence of a record of `sectors` sectors in place.
bool ApplyUpdateSequence(uint8_t* record, uint32_t minimum_offset, uint32_t sectors);
// Puts the next update sequence number into the last word of every sector.
void PrepareUpdateSequence(uint8_t* record);

class FileRecord {
 public:
  explicit FileRecord(NTFSProcessor* owner);

  // Loads record number, from source when given (the record's bytes as read) else from the MFT.
  void Load(uint32_t number, const uint8_t* source = nullptr);
  uint8_t* Create(uint32_t number);
  // Writes the record to destination or to the MFT; the object is unloaded afterwards.
  void Save(uint8_t* destination = nullptr);
  void ResizeAttribute(uint8_t* attribute, uint32_t size);
  uint8_t* Atributes() const;
  uint8_t* FindAttr(uint32_t type, uint32_t lowest_vcn, const char* name) const;
  // The attribute of type with identifier id, as an attribute-list entry names it.
  uint8_t* FindListed(uint32_t type, uint16_t id) const;
  void EnumAttrs(uint32_t type, const std::function<bool(uint8_t*)>& fn) const;
  void CheckFileRef(uint64_t reference) const;

  uint8_t* Header() const;
  bool Loaded() const { return loaded_; }
  uint32_t Number() const { return number_; }
  bool InUse() const;
  bool IsDirectory() const;
  uint64_t BaseReference() const;
  uint32_t Bytes() const;
  NTFSProcessor* owner() const { return owner_; }

 private:
  void Validate();

  NTFSProcessor* owner_;
  uint32_t number_ = 0;
  AlignedBuffer buffer_;
  bool loaded_ = false;
};

// Every attribute of a base record, through its attribute list when it has one.
class AttributeIterator {
 public:
  explicit AttributeIterator(FileRecord& base);
  uint8_t* Find(uint32_t type, uint32_t vcn, const char* name);
  // Stops when fn returns false.
  void ForEach(uint32_t type, const std::function<bool(uint8_t*)>& fn);

 private:
  FileRecord& RecordOf(const uint8_t* entry);
  void ForEachEntry(uint32_t type, const std::function<bool(const uint8_t*)>& fn);
  uint8_t* Listed(const uint8_t* entry, uint32_t type);

  FileRecord& base_;
  FileRecord extension_;
  std::vector<uint8_t> list_;
  bool has_list_ = false;
};

inline uint32_t attr::Type(const uint8_t* a) { return a[0] | a[1] << 8 | a[2] << 16 | uint32_t{a[3]} << 24; }

}  // namespace resizer
