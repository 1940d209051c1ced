/*
 * Connects the engine's archive interfaces to the archive file classes, translating between byte
 * descriptors with fixed offsets and the file's plain structs. The reader adapter builds
 * descriptors from parsed items and passes sector reads and checks on to the file. The writer
 * adapter unpacks descriptors into items and copies the sectors straight from the live disk. A
 * disk has to be added before its partitions, and Finish comes last. The two functions at the end
 * create the adapters and give null when the file cannot be opened or created.
 */
#include "engine/archive/archive_objects.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/archive/archive_file.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "library/endian.h"

namespace {

class file_archive_reader : public archive_reader {
 public:
  explicit file_archive_reader(std::unique_ptr<archive::reader> file) : file_(std::move(file)) {}

  uint32_t ItemCount() override { return static_cast<uint32_t>(file_->Items().size()); }

  uint32_t ItemKind(uint32_t item) override {
    // 0 is neither of the two kinds, so the descriptor methods also refuse an item number past the
    // end just by comparing the kind.
    return item < ItemCount() ? static_cast<uint32_t>(file_->Items()[item].kind) : 0;
  }

  // Returns 0 on success and 1 when the item is not a disk, in which case out is untouched. The
  // caller's buffer must hold dd::kBytes bytes.
  int DiskDescriptor(uint32_t item, uint8_t* out) override {
    namespace dd = disk_descriptor;
    if (ItemKind(item) != archive::kItemDisk) return 1;
    const archive::disk_fields& d = file_->Items()[item].disk;
    std::memset(out, 0, dd::kBytes);
    put_le32(out + dd::kPosition, item);
    put_le32(out + dd::kLastSector, d.last_sector);
    // The narrowing to a byte loses nothing: Parse refuses more than 63 sectors per track and a
    // head above 255.
    out[dd::kSectorsPerTrack] = static_cast<uint8_t>(d.sectors_per_track);
    out[dd::kMaxHead] = static_cast<uint8_t>(d.max_head);
    put_le32(out + dd::kMaxCylinder, d.max_cylinder);
    put_le32(out + dd::kSectorSize, d.sector_size);
    out[dd::kHasBios] = static_cast<uint8_t>(d.has_bios);
    out[dd::kBios] = static_cast<uint8_t>(d.bios);
    put_le32(out + dd::kInterfaceType, d.interface[0]);
    put_le32(out + dd::kInterfaceHost, d.interface[1]);
    put_le32(out + dd::kInterfaceBus, d.interface[2]);
    put_le32(out + dd::kInterfaceTarget, d.interface[3]);
    // Copies at most one byte less than the field, so the zeros set above always end the text; a
    // longer model is cut.
    std::memcpy(out + dd::kModel, d.model.data(), std::min(d.model.size(), dd::kModelBytes - 1));
    put_le32(out + dd::kCopied, d.copied);
    return 0;
  }

  uint32_t PartitionDescriptor(uint32_t item, uint32_t* disk_item, uint32_t* begin, uint32_t* size,
                               uint8_t* out) override {
    namespace pd = part_descriptor;
    if (ItemKind(item) != archive::kItemPartition) return 1;
    const archive::part_fields& p = file_->Items()[item].part;
    *disk_item = p.disk;
    *begin = p.begin;
    *size = p.size;
    std::memset(out, 0, pd::kBytes);
    out[pd::kPrimary] = static_cast<uint8_t>(p.primary);
    out[pd::kActive] = static_cast<uint8_t>(p.active);
    put_le32(out + pd::kHidden, p.hidden);
    out[pd::kType] = static_cast<uint8_t>(p.type);
    return 0;
  }

  bool ImageIo(uint32_t disk_item, int op, uint64_t sector, void* buffer, uint32_t count) override {
    // An archive is read-only here: an operation other than a read returns false without touching
    // the file.
    return op == kOpRead && file_->ReadDisk(disk_item, sector, count, buffer);
  }

  // An item number past the end checks the whole archive. The wrapper is always a callable object,
  // so the test for a missing progress callback has to be made inside it.
  resizer::Message Check(uint32_t item, cancel_flag* cancel, fs_progress progress) override {
    return file_->Verify(item, cancel, [progress](uint64_t done, uint64_t total) {
      if (progress) progress(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
    });
  }

 private:
  std::unique_ptr<archive::reader> file_;
};

class file_backup_writer : public backup_writer {
 public:
  explicit file_backup_writer(std::unique_ptr<archive::writer> file) : file_(std::move(file)) {}

  resizer::Message AddDisk(const uint8_t* d, stddisk* disk, const sector_runs& runs) override {
    namespace dd = disk_descriptor;
    archive::disk_fields f;
    f.last_sector = le32(d + dd::kLastSector);
    f.sector_size = le32(d + dd::kSectorSize);
    f.sectors_per_track = d[dd::kSectorsPerTrack];
    f.max_head = d[dd::kMaxHead];
    f.max_cylinder = le32(d + dd::kMaxCylinder);
    f.has_bios = d[dd::kHasBios];
    f.bios = d[dd::kBios];
    f.interface[0] = le32(d + dd::kInterfaceType);
    f.interface[1] = le32(d + dd::kInterfaceHost);
    f.interface[2] = le32(d + dd::kInterfaceBus);
    f.interface[3] = le32(d + dd::kInterfaceTarget);
    // strnlen stops at the field's end, so a model that fills the field without a terminator is
    // still read within bounds.
    f.model.assign(reinterpret_cast<const char*>(d + dd::kModel), strnlen(reinterpret_cast<const char*>(d + dd::kModel), dd::kModelBytes));
    f.copied = le32(d + dd::kCopied) ? 1 : 0;
    disk_item_[disk] = file_->AddDisk(f);
    // Each run becomes an extent of its own under the disk's item. The first failure ends the loop
    // and is returned as it is.
    for (auto [start, length] : runs)
      if (resizer::Message m = Store(disk_item_[disk], disk, start, length)) return m;
    return nullptr;
  }

  resizer::Message AddPartition(const uint8_t* d, stddisk* disk, uint32_t begin, uint32_t size, bool) override {
    namespace pd = part_descriptor;
    auto it = disk_item_.find(disk);
    // The disk must have been added through the same pointer, because its item number is looked up
    // by it. Size 0 is refused here since Parse would reject the finished archive for it.
    if (it == disk_item_.end() || size == 0) return resizer::msg::kInvalidPartitionSize;
    archive::part_fields f;
    f.disk = it->second;
    f.begin = begin;
    f.size = size;
    f.type = d[pd::kType];
    f.active = d[pd::kActive] ? 1 : 0;
    f.primary = d[pd::kPrimary] ? 1 : 0;
    // Values above 2 are stored as 2, so 5 becomes 2 while 1 stays 1.
    f.hidden = std::min<uint32_t>(le32(d + pd::kHidden), 2);
    // The item has to exist before its data, as AddExtent refuses an unknown item number. The
    // whole partition is stored as one extent, whatever part of it is in use.
    return Store(file_->AddPartition(f), disk, begin, size);
  }

  resizer::Message Finish() override { return file_->Finish(); }

 private:
  // Sector numbers are absolute on the disk, for partitions too. The disk's own sector_size is
  // used for the copy and must agree with the one in its descriptor, from which the reader
  // computes positions. Cancelling goes through the engine's shared flag, and no progress is
  // reported.
  resizer::Message Store(uint32_t item, stddisk* disk, uint64_t start, uint64_t length) {
    return file_->AddExtent(
        item, start, length, disk->sector_size,
        [disk](uint64_t sector, uint32_t count, void* buf) { return disk->Io(kOpRead, sector, buf, count, nullptr); },
        &EngineCancelFlag(), nullptr);
  }

  std::unique_ptr<archive::writer> file_;
  // Maps each disk to its latest item number; adding the same disk again makes later partitions
  // refer to the new item.
  std::map<stddisk*, uint32_t> disk_item_;
};

}  // namespace

// Success means that the preamble and manifest are sound. Damage in the sector data shows up only
// later, in ImageIo or Check.
std::unique_ptr<archive_reader> OpenFileArchive(const std::string& path, resizer::Message* error) {
  std::unique_ptr<archive::reader> file = archive::reader::Open(path, error);
  if (!file) return nullptr;
  return std::make_unique<file_archive_reader>(std::move(file));
}

// Fails when the path already exists, because the writer opens it for exclusive creation.
std::unique_ptr<backup_writer> CreateFileArchive(const std::string& path, resizer::Message* error) {
  std::unique_ptr<archive::writer> file = archive::writer::Create(path, error);
  if (!file) return nullptr;
  return std::make_unique<file_backup_writer>(std::move(file));
}
