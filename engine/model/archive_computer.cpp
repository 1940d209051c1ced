/*
 * Presents an image archive as a computer. The constructor turns the reader's usable disk items
 * into archive_disk objects, and a sector read on such a disk goes back to the reader under the
 * disk's item index. The disks hold a bare pointer to the reader that the computer owns, so they
 * must not outlive it. The functions at the end lead from a disk or holder back to its archive
 * item, so that a restore can check its source data.
 */
#include "engine/model/archive_computer.h"

#include <algorithm>
#include <cstring>

#include "engine/common/context.h"
#include "engine/model/holder.h"
#include "library/endian.h"

archive_disk::archive_disk(archive_reader* r, uint32_t item_index, const uint8_t* d) : reader(r), item(item_index) {
  namespace dd = disk_descriptor;
  position = le32(d + dd::kPosition);
  last_sector = le32(d + dd::kLastSector);
  // Clamped to 1..63: a stored 0 becomes 1 and a stored 200 becomes 63.
  sectors_per_track = std::clamp<uint8_t>(d[dd::kSectorsPerTrack], 1, 63);
  max_head = d[dd::kMaxHead];
  max_cylinder = le32(d + dd::kMaxCylinder);
  if (d[dd::kHasBios]) {
    has_bios_number = 1;
    bios_number = d[dd::kBios];
  }
  SetInterface(le32(d + dd::kInterfaceType), le32(d + dd::kInterfaceHost), le32(d + dd::kInterfaceBus),
               le32(d + dd::kInterfaceTarget));
  const char* model_text = reinterpret_cast<const char*>(d + dd::kModel);
  // The text may fill all 64 bytes without a terminator, so the length is bounded.
  SetModel(model_text, strnlen(model_text, dd::kModelBytes));
  copiable = le32(d + dd::kCopied) ? 1 : 0;
  // What was backed up is never written: every change is refused as on a read-only disk.
  read_write = 0;
}

// The count is set before the read runs, so after a false answer it does not tell how much
// arrived. Invalidate and flush succeed with nothing to do; a write falls to the default and is
// refused.
bool archive_disk::PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) {
  *transferred = count;
  switch (op) {
    case kOpRead: return reader->ImageIo(item, op, sector, buffer, count);
    case kOpInvalidate:
    case kOpFlush: return true;
    default: return false;
  }
}

archive_computer::archive_computer(std::unique_ptr<archive_reader> reader) : reader_(std::move(reader)) {
  // No OS letters on a computer that is only a backup.
  os_letters_slot = 8;
  const uint32_t items = reader_->ItemCount();
  uint8_t descriptor[disk_descriptor::kBytes];
  for (uint32_t i = 0; i < items; ++i) {
    if (reader_->ItemKind(i) != kArchiveDiskItem) continue;
    // Cleared for each item, so that bytes the reader leaves unset are 0 and not the previous
    // disk's.
    std::memset(descriptor, 0, sizeof descriptor);
    if (reader_->DiskDescriptor(i, descriptor) != 0) continue;
    auto* disk = new archive_disk(reader_.get(), i, descriptor);
    if (!disk->SetSectorSize(le32(descriptor + disk_descriptor::kSectorSize))) {
      delete disk;
      continue;
    }
    disk->opened = 1;
    AppendDisk(disk);
  }
}

archive_computer::~archive_computer() {
  // The disks read through the reader: they go first.
  for (stddisk* d = disks_first; d; d = d->next) FreeDiskTables(d);
  while (disks_last) {
    stddisk* d = disks_last;
    disks_last = d->prev;
    delete d;
  }
  // The base destructor walks this list again after reader_ is gone; with both ends null it finds
  // no disk.
  disks_first = nullptr;
}

bool IsArchiveComputer(const pv_computer* computer) { return dynamic_cast<const archive_computer*>(computer) != nullptr; }

archive_reader* ArchiveReaderOfComputer(const pv_computer* computer) {
  const auto* c = dynamic_cast<const archive_computer*>(computer);
  return c ? c->Reader() : nullptr;
}

bool IsArchiveDisk(const stddisk* disk) { return dynamic_cast<const archive_disk*>(disk) != nullptr; }

namespace {

// The partition item stored for (disk item, begin, size); false when none is.
bool FindPartitionItem(archive_reader* reader, uint32_t disk_item, uint32_t begin, uint32_t size, uint32_t* item) {
  // Begin and size must both match exactly, and the first match wins. *item is written only on a
  // match, which CheckArchiveSource relies on: it presets the disk item and keeps it when no
  // partition fits.
  const uint32_t items = reader->ItemCount();
  uint8_t descriptor[part_descriptor::kBytes];
  for (uint32_t i = 0; i < items; ++i) {
    if (reader->ItemKind(i) != kArchivePartitionItem) continue;
    uint32_t on = 0, b = 0, s = 0;
    if (reader->PartitionDescriptor(i, &on, &b, &s, descriptor) != 0) continue;
    if (on == disk_item && b == begin && s == size) {
      *item = i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ArchiveItemOf(const holder* h, uint32_t* item) {
  const auto* d = h ? dynamic_cast<const archive_disk*>(h->disk) : nullptr;
  return d && h->IsPartition() && FindPartitionItem(d->reader, d->item, h->start, h->length, item);
}

resizer::Message CheckArchiveSource(const stddisk* disk, uint32_t first, uint32_t size) {
  const auto* d = dynamic_cast<const archive_disk*>(disk);
  if (!d) return nullptr;
  uint32_t item = d->item;
  // A partition checks its own data; anything else checks the whole disk item.
  if (size) FindPartitionItem(d->reader, d->item, first, size, &item);
  return d->reader->Check(item, &EngineCancelFlag(), nullptr);
}
