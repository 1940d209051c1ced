#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/tables/layout.h"
#include "engine/tables/table.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"
#include "library/errors.h"

namespace {

void MarkParentChanged(holder* h, bool commit) {
  if (commit && h->parent) h->parent->SetChanged(true);
}

plain_disk* AsPlain(stddisk* disk) { return dynamic_cast<plain_disk*>(disk); }

bool RecordFound(const uint8_t* record) { return le32(record) != 0 && record[kBootRecordDrive] != 0; }

}  // namespace

void SetType(holder* h, uint8_t type, bool commit) {
  table_entry* e = h ? h->ParentEntry() : nullptr;
  if (!e) return;
  e->entry[mbr::kEntryType] = type;
  MarkParentChanged(h, commit);
  AnalyseAfterChange(h->disk, commit);
}

void SetHiddenMode(holder* h, uint32_t mode, bool commit) {
  table_entry* e = h ? h->ParentEntry() : nullptr;
  if (!e || e->hidden_mode == mode) return;
  uint32_t before = e->hidden_mode;
  e->hidden_mode = mode;
  MarkParentChanged(h, commit);
  AnalyseAfterChange(h->disk, commit);
  vol_handler* v = h->GetVolume();
  if (!commit || !v || !h->IsPartition()) return;
  auto* p = static_cast<partition_holder*>(h);
  if (mode == kHiddenByZeroType) {
    v->DeleteVolume();
  } else if (before == kHiddenByZeroType) {
    v->CreateVolume(p);
  }
}

void SetEntryIndex(holder* h, int index, bool commit) {
  table_holder* table = h ? h->parent : nullptr;
  if (!table || index < 0 || index > 3 || index == h->index) return;
  table_entry saved = table->entries[h->index & 3];
  table->entries[h->index & 3] = table_entry{};
  MakeRoomAt(table, index);
  h->index = static_cast<uint8_t>(index);
  table->entries[index] = saved;
  MarkParentChanged(h, commit);
  AnalyseAfterChange(h->disk, commit);
}

void partition_holder::RemoveEntry(bool commit, bool delete_volume, holder_identity* identity, bool defer_record) {
  // Still in the tree here: a failed write of the boot manager's record leaves the partition be.
  if (commit || defer_record) ClearBootManagerRecordFor(this, defer_record);
  table_holder* table = parent;
  table_entry* e = ParentEntry();
  if (commit && table && e && disk) {
    // The emptied entry reaches the disk before its level can be folded away or the partition
    // destroyed: when that write fails the entry goes back and the partition stays in the
    // tree, so the model keeps showing what the disk holds.
    table_entry saved[4];
    std::copy(std::begin(table->entries), std::end(table->entries), saved);
    *e = table_entry{};
    table->SetChanged(true);
    try {
      AnalyseLayout(disk->computer, disk, kLayoutWrite);
    } catch (const resizer::Error&) {
      std::copy(std::begin(saved), std::end(saved), table->entries);
      AnalyseAfterChange(disk, false);
      throw;
    }
  }
  if (e) *e = table_entry{};
  std::unique_ptr<partition_holder> self(this);
  if (disk && (prev || next || disk->holders_first == this)) UnlinkHolder(HolderList(disk), this);
  // The partition has left the tree; the analysis must finish before the volume goes, and a
  // failed table write leaves the OS volume in place.
  AnalyseAfterChange(disk, commit);
  if ((commit || delete_volume) && volume && (!identity || !identity->keep_volume)) {
    volume->Lock(kLockDelete, id, false);
    volume->DeleteVolume();
  }
  if (identity) {
    identity->id = id;
    if (identity->volume != volume) delete identity->volume;
    identity->volume = volume;
    volume = nullptr;
  }
}

void partition_holder::SetActive(bool commit) {
  if (!IsPrimary()) return;
  for (int i = 0; i < 4; ++i) parent->entries[i].entry[mbr::kEntryBoot] = i == index ? 0x80 : 0;
  if (commit) parent->SetChanged(true);
  AnalyseAfterChange(disk, commit);
}

void partition_holder::SetExcluded(bool v) {
  excluded = v ? 2 : 0;
  if (parent && !IsPrimary()) {
    if (!v) {
      parent->excluded = 0;
    } else {
      bool all = true;
      for (const table_entry& e : parent->entries)
        if (e.type() != 0 && (!e.target || e.target->excluded != 2)) all = false;
      parent->excluded = all ? 2 : 1;
    }
  }
  AnalyseAfterChange(disk, false);
}

stddisk* FindBootManagerRecord(stddisk* disk, uint32_t start, uint32_t length, bool own_disk) {
  if (!disk) return nullptr;
  stddisk* first_bios = FindFirstBiosDisk(disk);
  stddisk* holder_disk = nullptr;
  uint8_t drive = 0;
  if (own_disk) {
    if (first_bios == disk) return nullptr;
    holder_disk = disk;
    drive = 0x80;
  } else {
    if (!first_bios || !disk->has_bios_number) return nullptr;
    holder_disk = first_bios;
    drive = disk->bios_number;
  }
  const uint8_t* record = holder_disk->GetBootManagerRecord();
  if (!record || !holder_disk->IsMbrExt() || record[kBootRecordDrive] != drive) return nullptr;
  uint32_t sector = le32(record);
  if (sector < start || uint64_t{sector} >= uint64_t{start} + length) return nullptr;
  return holder_disk;
}

void ClearBootManagerRecord(stddisk* record_disk, bool no_write) {
  plain_disk* plain = AsPlain(record_disk);
  if (!plain) return;
  std::memset(plain->boot_manager_record, 0, 7);
  plain->boot_manager_record[kBootRecordReplaceCode] = 1;
  plain->SetMbrExt(true);
  if (no_write) return;
  if (table_holder* top = plain->GetTopTable()) top->SetChanged(true);
  AnalyseLayout(plain->computer, plain, kLayoutWrite);
}

void StoreBootManagerRecord(stddisk* record_disk, uint32_t sector, uint8_t drive) {
  plain_disk* plain = AsPlain(record_disk);
  if (!plain) return;
  put_le32(plain->boot_manager_record, sector);
  plain->boot_manager_record[kBootRecordDrive] = drive;
  plain->boot_manager_record[kBootRecordReplaceCode] = 1;
  plain->SetMbrExt(true);
  if (table_holder* top = plain->GetTopTable()) top->SetChanged(true);
  AnalyseLayout(plain->computer, plain, kLayoutWrite);
}

void ClearBootManagerRecordFor(holder* partition, bool no_write) {
  if (!partition || !partition->disk) return;
  for (bool own : {false, true}) {
    stddisk* d = FindBootManagerRecord(partition->disk, partition->start, partition->length, own);
    if (d && RecordFound(d->GetBootManagerRecord())) ClearBootManagerRecord(d, no_write);
  }
}

bool HasBootManagerRecord(const holder* partition) {
  return partition && partition->disk &&
         FindBootManagerRecord(partition->disk, partition->start, partition->length, false) != nullptr;
}
