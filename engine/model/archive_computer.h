#pragma once
// A computer read from an image archive: its disks and partitions as they were backed up, so
// that partitions and whole disks can be restored from it with the ordinary copy operations.
//
// The archive is read by an outside reader object; the engine only makes the fixed calls below.
// An archive disk reads its sectors through the reader and never writes: the tables it holds
// give the disk's layout, and the processors read its file systems as on any disk.
#include <cstdint>
#include <memory>

#include "engine/common/handles.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "generic/cancel.h"
#include "generic/partition_info.h"
#include "library/errors.h"

// The archive disk descriptor: 108 bytes, little-endian, named offsets.
namespace disk_descriptor {
inline constexpr size_t kBytes = 108;
inline constexpr size_t kPosition = 0;
inline constexpr size_t kLastSector = 4;
inline constexpr size_t kSectorsPerTrack = 8;
inline constexpr size_t kMaxHead = 9;
inline constexpr size_t kMaxCylinder = 12;
inline constexpr size_t kSectorSize = 16;
inline constexpr size_t kHasBios = 20;
inline constexpr size_t kBios = 21;
inline constexpr size_t kInterfaceType = 24;
inline constexpr size_t kInterfaceHost = 28;
inline constexpr size_t kInterfaceBus = 32;
inline constexpr size_t kInterfaceTarget = 36;
inline constexpr size_t kModel = 40;
inline constexpr size_t kModelBytes = 64;
inline constexpr size_t kCopied = 104;
}  // namespace disk_descriptor

// The archive partition descriptor: 32 bytes.
namespace part_descriptor {
inline constexpr size_t kBytes = 32;
inline constexpr size_t kFlag = 0;  // 0: the partition comes from an archive
inline constexpr size_t kPrimary = 1;
inline constexpr size_t kActive = 2;
inline constexpr size_t kHidden = 4;
inline constexpr size_t kType = 8;
inline constexpr size_t kLetters = 9;   // 8 letter schemes
inline constexpr size_t kNumbers = 20;  // 3 numbering schemes, 32 bits each
}  // namespace part_descriptor

enum ArchiveItemKind : uint32_t { kArchiveDiskItem = 2, kArchivePartitionItem = 3 };

class archive_reader : public outside_object {
 public:
  virtual uint32_t ItemCount() = 0;
  virtual uint32_t ItemKind(uint32_t item) = 0;
  // 0 on success.
  virtual int DiskDescriptor(uint32_t item, uint8_t* descriptor) = 0;
  // The partition's disk item, place and descriptor; answers the status (0 = ok).
  virtual uint32_t PartitionDescriptor(uint32_t item, uint32_t* disk_item, uint32_t* begin, uint32_t* size,
                                       uint8_t* descriptor) = 0;
  // Sector I/O of a disk item's image: reads only.
  virtual bool ImageIo(uint32_t disk_item, int op, uint64_t sector, void* buffer, uint32_t count) = 0;
  // Reads and checks the data of one item (every item for an index past the end); null or the
  // message. Restores call it before their first write.
  virtual resizer::Message Check(uint32_t item, cancel_flag* cancel, fs_progress progress) = 0;
};

class archive_computer : public pv_computer {
 public:
  // Builds the disks from the reader's disk items; the reader is the computer's from here on.
  explicit archive_computer(std::unique_ptr<archive_reader> reader);
  ~archive_computer() override;

  vol_handler* MakeVolumeHandler(holder*) override { return nullptr; }
  uint32_t GetVolumeNumber(const char16_t*) override { return 0; }
  void EnumerateVolumes() override {}

  archive_reader* Reader() const { return reader_.get(); }

 private:
  std::unique_ptr<archive_reader> reader_;
};

class archive_disk : public plain_disk {
 public:
  archive_disk(archive_reader* reader, uint32_t item, const uint8_t* descriptor);

  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override;
  bool IsCopied() const override { return copiable != 0; }

  archive_reader* reader;
  uint32_t item;
  uint8_t copiable = 0;
  uint32_t position = 0;
};

// Code 43 opens one with its tables read: OpenArchiveComputer (engine/tables/layout.h).
bool IsArchiveComputer(const pv_computer* computer);
archive_reader* ArchiveReaderOfComputer(const pv_computer* computer);
bool IsArchiveDisk(const stddisk* disk);
// The item index of the partition item stored for the holder; false for other holders.
bool ArchiveItemOf(const holder* h, uint32_t* item);
// Checks what a restore from the disk will read (its disk item and partitions) before the
// restore writes anything; null for a disk that is no archive disk.
resizer::Message CheckArchiveSource(const stddisk* disk, uint32_t first, uint32_t size);
