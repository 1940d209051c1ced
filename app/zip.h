#pragma once
// The resource archive reader: a zip archive (a file of its own, or appended to another file) seen as
// a read-only directory of the file layer. Members are stored or deflated; their CRC-32 is checked on
// the read that delivers their last byte. One disk, no encryption, no directories.
//
// Every length and offset read from the archive is checked against the central directory buffer or
// the archive's own extent before it is used; a bad archive leaves a coded error, never a read past
// what the file holds.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/file.h"

namespace zip_layout {
// End of central directory record.
inline constexpr uint32_t kEndSignature = 0x06054B50;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kEndThisDisk = 4;
inline constexpr size_t kEndDirectoryDisk = 6;
inline constexpr size_t kEndEntriesHere = 8;
inline constexpr size_t kEndEntriesTotal = 10;
inline constexpr size_t kEndDirectorySize = 12;
inline constexpr size_t kEndDirectoryOffset = 16;
inline constexpr size_t kEndCommentLength = 20;
// Furthest the end record may lie before the end of the file.
inline constexpr uint64_t kEndSearchLimit = 65535;

// Zip64 end of central directory locator, right before the end record.
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kZip64LocatorDisk = 4;
inline constexpr size_t kZip64LocatorOffset = 8;
inline constexpr size_t kZip64LocatorDisks = 16;

// Zip64 end of central directory record (without extensible data).
inline constexpr uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64EndRecordSize = 4;
inline constexpr size_t kZip64EndThisDisk = 16;
inline constexpr size_t kZip64EndDirectoryDisk = 20;
inline constexpr size_t kZip64EndEntriesHere = 24;
inline constexpr size_t kZip64EndEntriesTotal = 32;
inline constexpr size_t kZip64EndDirectorySize = 40;
inline constexpr size_t kZip64EndDirectoryOffset = 48;

// Central directory entry.
inline constexpr uint32_t kCentralSignature = 0x02014B50;
inline constexpr size_t kCentralSize = 46;
inline constexpr size_t kCentralFlags = 8;
inline constexpr size_t kCentralMethod = 10;
inline constexpr size_t kCentralCrc = 16;
inline constexpr size_t kCentralCompressed = 20;
inline constexpr size_t kCentralUncompressed = 24;
inline constexpr size_t kCentralNameLength = 28;
inline constexpr size_t kCentralExtraLength = 30;
inline constexpr size_t kCentralCommentLength = 32;
inline constexpr size_t kCentralDiskStart = 34;
inline constexpr size_t kCentralLocalOffset = 42;

// Local file header.
inline constexpr uint32_t kLocalSignature = 0x04034B50;
inline constexpr size_t kLocalSize = 30;
inline constexpr size_t kLocalFlags = 6;
inline constexpr size_t kLocalMethod = 8;
inline constexpr size_t kLocalCrc = 14;
inline constexpr size_t kLocalCompressed = 18;
inline constexpr size_t kLocalUncompressed = 22;
inline constexpr size_t kLocalNameLength = 26;
inline constexpr size_t kLocalExtraLength = 28;

// Extra field of 64-bit sizes and offsets (the value 0xFFFFFFFF in the 32-bit field points there).
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
}  // namespace zip_layout

// One member as the central directory describes it, with 64-bit fields already resolved.
struct zip_entry {
  size_t record = 0;  // offset of the central entry in the directory buffer
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t local_offset = 0;
  const uint8_t* name = nullptr;
  uint16_t name_length = 0;
};

// Member name rule of the archive: ASCII letters ignore case; a "\" in the wanted name matches a "/"
// in the stored name; a "\" in the stored name matches nothing.
bool CompareArchiveNames(const UChar* wanted, const uint8_t* stored, size_t stored_length);

class zip_file : public si_dir {
 public:
  // Reads the archive's directory from `file`, which the caller keeps open for the archive's lifetime
  // and deletes afterwards. A failure leaves the object in its error state.
  explicit zip_file(ri_file* file);

  si_file* openFile(iterator* at) override;
  si_file* openFile(const UChar* name) override;
  i_dir* openDirectory(iterator* at) override { return unsupported(); }
  using i_dir::openDirectory;
  iterator* find(const UChar* name) override;
  iterator* begin() override;

  uint32_t entryCount() const { return static_cast<uint32_t>(entries_.size()); }
  // Where offset 0 of the archive lies in the file (the size of what precedes an appended archive).
  uint64_t basePosition() const { return base_; }

 private:
  friend class zip_iterator;
  friend class file_in_zip;
  bool locateEnd(uint64_t file_size, uint64_t& end_position);
  bool readDirectory(uint64_t file_size, uint64_t end_position);

  ri_file* file_;
  uint64_t base_ = 0;
  uint64_t directory_start_ = 0;  // file position of the central directory: member data ends before it
  std::vector<uint8_t> directory_;
  std::vector<zip_entry> entries_;
  // The first entry of each name as the name rule compares it: every resource the program loads is
  // looked up here, and going through the whole directory each time was a good part of the start.
  std::unordered_map<std::u16string, size_t> by_name_;
  bool usable_ = false;
};

class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(const zip_file* archive, size_t index);
  void next() override;
  const UChar* name() override;
  uint64_t size() override;
  uint64_t storedSize() override;
  int32_t kind() override { return kEntryFile; }
  const zip_entry* entry() const;

 private:
  const zip_file* archive_;
  size_t index_;
  std::u16string name_;
};

class file_in_zip : public si_file {
 public:
  file_in_zip(zip_file* archive, const zip_entry& entry);
  ~file_in_zip() override;
  void read(void* buffer, uint32_t length, uint32_t& count) override;
  uint64_t rewind() override;
  uint64_t size() override { return entry_.uncompressed; }

 private:
  bool open();
  uint32_t readStored(uint8_t* out, uint32_t length);
  uint32_t readDeflated(uint8_t* out, uint32_t length);

  zip_file* archive_;
  zip_entry entry_;
  uint64_t data_position_ = 0;
  uint64_t compressed_left_ = 0;
  uint64_t uncompressed_left_ = 0;
  uint32_t crc_ = 0;
  struct inflater;
  std::unique_ptr<inflater> inflater_;
};
