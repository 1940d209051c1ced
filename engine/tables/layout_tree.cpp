/*
 * Changes the table tree of a disk and lists the sector ranges it leaves or uses. A new partition
 * first gets an entry slot, in the top table or in a new level linked into the extended chain;
 * then its entry is filled and the analysis rebuilds the model. Changed marks are set only with
 * commit, so without it the change stays in memory.
 */
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/tables/layout.h"
#include "engine/tables/table.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"

void RewriteDiskTables(stddisk* disk) {
  table_holder* top = disk ? disk->GetTopTable() : nullptr;
  if (!top) return;
  top->SetChanged(true);
  AnalyseLayout(disk->computer, disk, kLayoutWrite);
}

partition_holder* CreatePartition(uint32_t start, uint32_t offset, uint32_t length, bool primary, stddisk* disk,
                                  uint8_t type, holder_identity* identity, bool commit, int hint) {
  table_holder* top = disk ? disk->GetTopTable() : nullptr;
  if (!top || IsUnsupportedDisk(disk)) return nullptr;
  table_holder* level = nullptr;
  int slot = -1;
  if (primary) {
    for (int i = 0; i < 4 && slot < 0; ++i)
      if (top->entries[i].type() == 0 && !top->entries[i].target) slot = i;
    if (slot < 0) return nullptr;
    level = top;
  } else {
    table_holder* owner = nullptr;
    int owner_slot = -1;
    // Searches backwards for the nearest table in front of the new partition that has a link or a
    // free slot to hang the new level on. An existing link is taken first; otherwise slot 0 comes
    // last, since a new level keeps its partition there.
    for (holder* h = disk->holders_last; h && owner_slot < 0; h = h->prev) {
      if (!h->IsTable() || h->start >= start) continue;
      auto* t = static_cast<table_holder*>(h);
      for (int i = 0; i < 4 && owner_slot < 0; ++i)
        if (IsExtendedPartitionType(t->entries[i].type())) owner_slot = i;
      for (int i : {1, 2, 3, 0}) {
        if (owner_slot >= 0) break;
        if (t->entries[i].type() == 0 && !t->entries[i].target) owner_slot = i;
      }
      if (owner_slot >= 0) owner = t;
    }
    if (!owner) return nullptr;
    // The table lies offset sectors before its partition: start 1000063 with offset 63 puts it at
    // 1000000.
    auto* fresh = new table_holder(start - offset);
    fresh->index = static_cast<uint8_t>(owner_slot);
    fresh->parent = owner;
    fresh->disk = disk;
    fresh->SetLoaded();
    table_entry& chosen = owner->entries[owner_slot];
    if (IsExtendedPartitionType(chosen.type())) {
      // The new level goes in between, so the old link moves to its slot 1 and the rest of the
      // chain hangs behind it. The target's parent and index must move along, or they would still
      // name the owner.
      fresh->entries[1] = chosen;
      fresh->entries[1].entry[mbr::kEntryType] = 0x05;
      if (chosen.target) {
        chosen.target->parent = fresh;
        chosen.target->index = 1;
      }
    }
    chosen = table_entry{};
    chosen.entry[mbr::kEntryType] = 0x05;
    chosen.target = fresh;
    // In the master boot record the new level is the extended partition and its start is
    // absolute; deeper down links count from the extended partition's start.
    uint32_t ext_start = 0;
    if (owner->parent) {
      for (const table_entry& e : top->entries) {
        if (!IsExtendedPartitionType(e.type())) continue;
        ext_start = e.target ? e.target->start : e.relative_start();
        break;
      }
    }
    // With the extended partition at 800000 and the new level at 1000000, a link deeper down holds
    // 200000.
    chosen.set_relative_start(fresh->start - ext_start);
    level = fresh;
    slot = 0;
    if (commit) owner->SetChanged(true);
  }
  if (hint >= 0 && hint < 4) {
    MakeRoomAt(level, hint);
    // The hint is only a wish: if its slot is still taken after MakeRoomAt, the slot found earlier
    // stays.
    if (level->entries[hint].type() == 0 && !level->entries[hint].target) slot = hint;
  }
  uint32_t id = identity && identity->id ? identity->id : NextOperationId();
  auto* p = new partition_holder(start, length, id);
  p->index = static_cast<uint8_t>(slot);
  p->parent = level;
  p->disk = disk;
  table_entry& e = level->entries[slot];
  e = table_entry{};
  SetChsField(e.entry + mbr::kEntryStartChs, start, disk);
  e.entry[mbr::kEntryType] = type;
  // For length 0, start + length - 1 would name the sector before the partition, so start itself
  // is used.
  SetChsField(e.entry + mbr::kEntryEndChs, length ? start + length - 1 : start, disk);
  e.set_relative_start(offset);
  e.set_sector_count(length);
  e.target = p;
  if (commit) level->SetChanged(true);
  // The entry must be complete by now, because with commit this call writes the level.
  AnalyseLayout(disk->computer, disk, kLayoutAnalyse | (commit ? uint32_t{kLayoutWrite} : 0));
  if (identity) {
    vol_handler* handed = identity->volume;
    // Taken out of identity only after the analysis; if that throws, identity still holds the
    // volume.
    identity->volume = nullptr;
    p->OpenVolume(commit && !identity->keep_volume, handed, identity->letter);
  }
  return p;
}

std::vector<std::pair<uint32_t, uint32_t>> ListDiskRanges(stddisk* disk, bool unpartitioned) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (!disk) return out;
  if (unpartitioned) {
    // pos is the first sector not yet covered. On a disk of 1000 sectors with one partition at
    // [63, 500), the result is (0, 63) and (500, 500). Sectors holding tables count as
    // unpartitioned here.
    uint64_t pos = 0;
    for (holder* h = disk->holders_first; h; h = h->next) {
      if (!h->IsPartition()) continue;
      if (h->start > pos) out.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(h->start - pos)});
      pos = std::max<uint64_t>(pos, h->End());
    }
    if (pos <= disk->last_sector)
      out.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(uint64_t{disk->last_sector} + 1 - pos)});
    return out;
  }
  for (holder* h = disk->holders_first; h; h = h->next) {
    if (!h->IsTable()) continue;
    if (!h->parent) {
      out.push_back({0, disk->sectors_per_track});
    } else if (h->start >= disk->sectors_per_track) {
      out.push_back({h->start, 1});
    }
  }
  return out;
}

uint64_t SumRangeLengths(stddisk* disk, bool unpartitioned) {
  uint64_t sum = 0;
  for (auto [start, length] : ListDiskRanges(disk, unpartitioned)) sum += length;
  return sum;
}
