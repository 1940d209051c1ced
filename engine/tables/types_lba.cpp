/*
 * Sets the type bytes of FAT and extended partition entries to suit the partition's size and, when
 * asked, LBA addressing. UpdateLbaTypes first brings entries back to plain types, then analyses
 * the layout and raises those that reach past the CHS limit, and ends with one more analysis. The
 * second pass works on the bytes the first one left, so the two cannot change places. Type bytes
 * change in memory either way; commit decides whether tables are marked changed and the last
 * analysis gets the write flag.
 */
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/tables/layout.h"
#include "engine/tables/table.h"
#include "engine/common/types.h"

namespace {

std::vector<table_holder*> Levels(stddisk* disk) {
  std::vector<table_holder*> out;
  if (table_holder* top = disk->GetTopTable()) out.push_back(top);
  // The vector grows while it is walked, so the loop goes by index: push_back may invalidate
  // iterators. A table comes before those its entries lead to.
  for (size_t i = 0; i < out.size(); ++i)
    for (table_entry& e : out[i]->entries)
      if (e.target && e.target->IsTable()) out.push_back(static_cast<table_holder*>(e.target));
  return out;
}

void SetEntryType(table_holder* level, table_entry& e, uint8_t type, bool commit) {
  // Returning before SetChanged keeps a table whose types already agree from being marked.
  if (e.type() == type) return;
  e.entry[mbr::kEntryType] = type;
  if (commit) level->SetChanged(true);
}

bool Selected(stddisk* d, stddisk* only) { return d->opened && (!only || d == only); }

bool HasScheme3Letter(const holder* h) { return IsDriveLetter(h->GetLetter(3)); }

// A type chosen for a partition (by the person, or the one it was found with) that its volume
// still fits: 0x04 holds at most 0xFFFF sectors and 0x01 only FAT12. 0x06, the FAT32 types and
// the LBA forms fit any size.
bool TypeStillFits(uint8_t type, const holder* h) {
  if (type == 0x04) return h->length <= 0xFFFF;
  if (type == 0x01) return HolderIsFat12(h);
  return true;
}

}  // namespace

void UpdateLbaTypes(pv_computer* computer, bool use_lba, stddisk* disk, bool commit, lba_retype which) {
  if (!computer) return;
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    if (!Selected(d, disk)) continue;
    for (table_holder* level : Levels(d)) {
      for (table_entry& e : level->entries) {
        uint8_t type = e.type();
        if (IsExtendedPartitionType(type)) {
          if (which == lba_retype::kAll) SetEntryType(level, e, 0x05, commit);
        } else if (IsFatPartitionType(type) && e.target) {
          // Under kRequired a fitting type stays: a 0x04 entry of 70000 sectors no longer fits and
          // goes on to become 0x06, unless its volume is FAT12.
          if (which == lba_retype::kRequired && TypeStillFits(type, e.target)) continue;
          SetEntryType(level, e, IsFat16FamilyType(type) ? FatTypeForSize(e.target) : 0x0B, commit);
        }
      }
    }
  }
  if (use_lba) {
    AnalyseLayout(computer, disk, kLayoutAnalyse);
    for (stddisk* d = computer->disks_first; d; d = d->next) {
      if (!Selected(d, disk) || !d->IsBiosExt()) continue;
      const uint32_t reach = d->GetMsdosSize();
      table_holder* top = d->GetTopTable();
      if (!top) continue;
      for (table_entry& e : top->entries) {
        holder* p = e.target;
        if (!p || !p->IsPartition() || !IsFatPartitionType(e.type()) || !HasScheme3Letter(p)) continue;
        // With a reach of 1000, a partition whose End() is 1001 keeps its type and one whose End()
        // is 1002 gets the LBA form.
        if (p->End() - 1 > reach) SetEntryType(top, e, IsFat16FamilyType(e.type()) ? 0x0E : 0x0C, commit);
      }
      // The chain must be read by LBA as soon as any lettered part of it lies beyond CHS reach.
      holder* last = nullptr;
      for (table_holder* level : Levels(d)) {
        if (!level->parent) continue;
        for (table_entry& e : level->entries) {
          holder* p = e.target;
          if (!p || !p->IsPartition() || !HasScheme3Letter(p)) continue;
          // The highest letter picks the level the climb starts from, so tables further down the
          // chain do not count towards beyond.
          if (!last || p->GetLetter(3) > last->GetLetter(3)) last = p;
        }
      }
      if (!last) continue;
      bool beyond = false;
      table_holder* level = last->parent;
      while (level && level->parent) {
        if (level->start > reach) beyond = true;
        for (table_entry& e : level->entries)
          if (e.target && e.target->IsPartition() && HasScheme3Letter(e.target) && e.target->End() - 1 > reach)
            beyond = true;
        // Stops one level below the top table, because the 0x0F goes into the top table's entry
        // for this chain.
        if (!level->parent->parent) break;
        level = level->parent;
      }
      if (beyond && level && level->parent) SetEntryType(level->parent, level->parent->entries[level->index & 3], 0x0F, commit);
    }
  }
  // The write flag goes out only with a named disk; a commit for all disks therefore runs the
  // analysis once per opened disk below.
  if (disk || !commit) {
    AnalyseLayout(computer, disk, kLayoutAnalyse | (commit ? uint32_t{kLayoutWrite} : 0));
    return;
  }
  for (stddisk* d = computer->disks_first; d; d = d->next)
    if (d->opened) AnalyseLayout(computer, d, kLayoutAnalyse | kLayoutWrite);
}

uint8_t FatTypeForSize(const holder* h) {
  if (!h || !h->IsPartition()) return 0x06;
  if (HolderIsFat12(h)) return 0x01;
  // 65535 sectors give 0x04 and 65536 give 0x06.
  return h->length <= 0xFFFF ? 0x04 : 0x06;
}
