/*
 * Predicts drive letters by walking the table tree of each disk in a given order and handing out
 * letters from one running counter. PredictLetters picks the disks for each scheme,
 * AssignLettersPass fixes the order of primaries and logicals, and AssignEntryLetter decides on a
 * single entry. A letter_pass carries what was learned about CHS reach from one disk to the next,
 * so the order of disks and levels affects the result. Partitions that already have a letter are
 * skipped, which lets several passes cover the same disk.
 */
#include "engine/tables/letters.h"

#include <algorithm>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/tables/layout.h"
#include "engine/tables/table.h"
#include "engine/common/types.h"
#include "library/disk_order.h"

namespace {

bool SchemeAccepts(int scheme, uint8_t type) {
  bool fat16 = type == 0x01 || type == 0x04 || type == 0x06;
  bool fat32_or_lba = type == 0x0B || type == 0x0C || type == 0x0E;
  switch (scheme) {
    case 1:
    case 2: return fat16;
    case 3: return fat16 || fat32_or_lba;
    case 4:
    case 6: return fat16 || type == 0x07;
    case 7: return fat16 || type == 0x07 || fat32_or_lba;
    default: return false;
  }
}

// CHS sectors count from 1. With 255 heads and 63 sectors per track, sector 16065 is head 0,
// sector 1 of cylinder 1 and passes.
bool AtCylinderStart(const stddisk* disk, uint32_t sector) {
  chs p = LbaToChs(sector, disk->Geometry());
  return p.sector == 1 && p.head == 0;
}

void ForEachPartition(stddisk* disk, void (*fn)(holder*, void*), void* arg) {
  partition_table_iterator it;
  it.Start(disk, kLayoutReadOnly);
  do {
    if (it.Load()) break;
    holder* h = it.Current();
    if (it.type && h && h->IsPartition()) fn(h, arg);
  } while (it.Next());
}

}  // namespace

// Disks equal in each key compare false both ways, so a stable sort leaves them in list order.
bool DiskOrderLess(const stddisk* a, const stddisk* b, bool bios_order) {
  if (a->has_bios_number != b->has_bios_number) return a->has_bios_number;
  if (a->has_bios_number) return a->bios_number < b->bios_number;
  int ca = DiskInterfaceRank(a->iface_type, bios_order), cb = DiskInterfaceRank(b->iface_type, bios_order);
  if (ca != cb) return ca < cb;
  if (a->iface_host != b->iface_host) return a->iface_host < b->iface_host;
  if (a->iface_bus != b->iface_bus) return a->iface_bus < b->iface_bus;
  return a->iface_target < b->iface_target;
}

disk_list BuildBiosDiskList(pv_computer* computer) {
  disk_list out;
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    if (!d->opened) continue;
    if (computer->bios_order) {
      // Ends the list instead of skipping the disk: with bios_order, a numbered disk that follows
      // one without a number is not taken.
      if (!d->has_bios_number) break;
      out.push_back(d);
    } else if (d->has_bios_number) {
      out.push_back(d);
    }
  }
  if (!computer->bios_order)
    std::stable_sort(out.begin(), out.end(), [](const stddisk* a, const stddisk* b) { return a->bios_number < b->bios_number; });
  return out;
}

disk_list BuildAllDisksList(pv_computer* computer, const disk_list& bios) {
  disk_list out;
  if (computer->bios_order) {
    for (stddisk* d = computer->disks_first; d; d = d->next)
      if (d->opened) out.push_back(d);
    return out;
  }
  out = bios;
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    if (!d->opened || d->has_bios_number) continue;
    // A disk without a BIOS number never sorts before one that has it, so the BIOS disks stay in
    // front and the newcomer finds its place among the rest.
    auto at = std::find_if(out.begin(), out.end(), [&](const stddisk* o) { return DiskOrderLess(d, o, false); });
    out.insert(at, d);
  }
  return out;
}

disk_list BuildExtendedDiskList(pv_computer* computer, const disk_list& bios) {
  disk_list out = bios;
  disk_list rest;
  for (stddisk* d = computer->disks_first; d; d = d->next)
    if (d->opened && !d->has_bios_number) rest.push_back(d);
  if (computer->bios_order)
    std::stable_sort(rest.begin(), rest.end(), [](const stddisk* a, const stddisk* b) { return DiskOrderLess(a, b, true); });
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Answers true when the caller should stop looking in this table. Scheme 1 always answers false,
// so its loops go on to the remaining entries and can letter several in one table.
bool AssignEntryLetter(int index, table_holder* level, int scheme, uint8_t* counter, bool active_only,
                       letter_pass* pass, bool no_reach_check) {
  table_entry& e = level->entries[index];
  holder* h = e.target;
  if (e.hidden_mode != kVisible || !SchemeAccepts(scheme, e.type()) || !h || !h->IsPartition()) return false;
  if (active_only && e.boot() < 0x80) return false;
  // Keeps an earlier pass's letter and leaves the counter alone.
  if (IsDriveLetter(h->GetLetter(scheme))) return false;
  uint32_t flags = pass->flags;
  if (flags & kLetterReachChecked) {
    // The two cases differ in how long they last. An LBA entry below the top table marks the pass
    // itself, so later entries are affected too; another entry whose last sector lies past the
    // reach marks only the local copy of the flags, for this one letter.
    if (IsLbaPartitionType(e.type())) {
      // An LBA entry inside the chain tells the system the rest of the pass lies beyond CHS reach.
      if (level->parent) pass->flags |= kLetterBeyondReach;
      flags = pass->flags;
    } else if (!no_reach_check && h->End() - 1 > MsdosLastSector(h->disk)) {
      flags |= kLetterBeyondReach;
    }
  }
  h->AssignNextLetter(scheme, counter, flags);
  return scheme != 1;
}

namespace {

// Schemes 1 and 4 take entries in table order. The others look for an active entry first and fall
// back to the first one that fits.
void LetterPrimaries(int scheme, uint8_t* counter, stddisk* disk, letter_pass* pass) {
  table_holder* top = disk->GetTopTable();
  if (!top) return;
  if (scheme == 1 || scheme == 4) {
    for (int i = 0; i < 4; ++i)
      if (AssignEntryLetter(i, top, scheme, counter, false, pass, false)) break;
    return;
  }
  for (int i = 0; i < 4; ++i)
    if (AssignEntryLetter(i, top, scheme, counter, true, pass, false)) return;
  for (int i = 0; i < 4; ++i)
    if (AssignEntryLetter(i, top, scheme, counter, false, pass, false)) return;
}

void LetterLogicals(int scheme, uint8_t* counter, stddisk* disk, letter_pass* pass, bool reach_check) {
  table_holder* level = disk->GetTopTable();
  bool reachable = false;
  // The other schemes follow only 0x05 links, so logicals behind a 0x0F entry get no letter from
  // them here.
  const bool follow_lba = scheme == 3 || scheme == 7;
  while (level) {
    table_entry* link = nullptr;
    for (table_entry& e : level->entries) {
      if (e.hidden_mode != kVisible) continue;
      if (e.type() == 0x05 || (follow_lba && e.type() == 0x0F)) {
        link = &e;
        break;
      }
    }
    if (!link || !link->target || !link->target->IsTable()) return;
    // A 0x0F link in the top table makes the whole chain count as reachable and switches the
    // checks below off. Deeper down, in a checked pass, it marks the rest of the pass as beyond
    // reach.
    if (link->type() == 0x0F) {
      if (!level->parent) {
        reachable = true;
      } else if (pass->flags & kLetterReachChecked) {
        pass->flags |= kLetterBeyondReach;
      }
    }
    level = static_cast<table_holder*>(link->target);
    // Reset at each level, so stopped describes the last level visited. If only the second of
    // three levels gave no letter, it ends up false. A disk without logicals leaves the value of
    // the disk before it.
    pass->stopped = false;
    if (reach_check && !reachable) {
      // A level whose table lies past the reach ends the chain, so the levels behind it are not
      // visited.
      if (level->start > MsdosLastSector(disk)) {
        pass->stopped = true;
        return;
      }
      if (!AtCylinderStart(disk, level->start) && (pass->flags & kLetterReachChecked))
        pass->flags |= kLetterBeyondReach;
    }
    bool any = false;
    for (int i = 0; i < 4 && !any; ++i) any = AssignEntryLetter(i, level, scheme, counter, false, pass, reachable);
    if (!any) pass->stopped = true;
  }
}

}  // namespace

// One primary per disk comes first, then the logicals, then the remaining primaries. In scheme 2,
// two disks with two visible 0x06 primaries and one 0x06 logical each, within reach and behind a
// 0x05 link, give C and D to the first primaries, E and F to the logicals, and G to J would not be
// reached: the two left over take G and H.
void AssignLettersPass(int scheme, uint8_t* counter, const disk_list& disks, bool reach_check) {
  letter_pass pass;
  pass.flags = reach_check ? kLetterReachChecked : 0;
  for (stddisk* d : disks) LetterPrimaries(scheme, counter, d, &pass);
  pass.stopped = false;
  for (stddisk* d : disks) LetterLogicals(scheme, counter, d, &pass, reach_check);
  if (scheme == 1 || scheme == 4) return;
  // When the last level visited gave no letter, the remaining primaries are treated as beyond
  // reach.
  if (pass.stopped && (pass.flags & kLetterReachChecked)) pass.flags |= kLetterBeyondReach;
  for (stddisk* d : disks) {
    table_holder* top = d->GetTopTable();
    if (!top) continue;
    for (int i = 0; i < 4; ++i) AssignEntryLetter(i, top, scheme, counter, false, &pass, false);
  }
}

void PredictLetters(pv_computer* computer, const disk_list& bios) {
  static constexpr int kSchemes[] = {1, 2, 3, 4, 6, 7};
  disk_list extended = BuildExtendedDiskList(computer, bios);
  disk_list all = BuildAllDisksList(computer, bios);
  for (int s : kSchemes) {
    uint8_t counter = 'C';
    // Schemes 1 to 4 see the BIOS disks and check the reach; 6 and 7 also see the other opened
    // disks and do not check it.
    bool checked = s <= 4;
    AssignLettersPass(s, &counter, checked ? bios : extended, checked);
    // The second pass goes on with the same counter, without the check and one disk at a time, so
    // a disk's logicals come before the primaries of the next disk.
    if (s == 2 || s == 3)
      for (stddisk* d : all) AssignLettersPass(s, &counter, {d}, false);
    for (stddisk* d = computer->disks_first; d; d = d->next) {
      if (!d->opened || !d->IsMigrated()) continue;
      // A migrated disk is lettered as if it were the only disk.
      struct clear_arg { int scheme; } arg{s};
      // The old letters must go first, as AssignEntryLetter would skip these partitions. The
      // scheme travels through the pointer because a lambda with a capture cannot become a plain
      // function pointer.
      ForEachPartition(d, [](holder* h, void* a) { h->SetLetter(static_cast<clear_arg*>(a)->scheme, kNoLetter, 0); }, &arg);
      uint8_t own = 'C';
      AssignLettersPass(s, &own, {d}, checked);
      if (s == 2 || s == 3) AssignLettersPass(s, &own, {d}, false);
    }
  }
}
