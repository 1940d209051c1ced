/*
 * Rebuilds the layout model of a computer from its table chains. Each opened disk has its holder
 * list cleared and refilled by a walk over its tables, then free areas are placed in the gaps, and
 * from those follow the flags that say where a partition can be created. Lettering comes after the
 * loop over the disks, because one letter counter runs across several of them. A failed read is
 * reported through the return value, a failed write by an exception once the model is complete.
 */
#include <algorithm>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/tables/layout.h"
#include "engine/tables/letters.h"
#include "engine/tables/table.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"
#include "library/errors.h"

namespace {

bool IsDosDataType(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x07 || type == 0x0B || type == 0x0C ||
         type == 0x0E;
}

// Here end is the last sector of the area, not the one behind it. The search stops at the first
// holder that starts later, so the list must be ordered by start, and inserting here keeps it so.
void InsertFree(stddisk* disk, uint32_t start, uint32_t end) {
  auto* h = new holder(start, end - start + 1);
  h->disk = disk;
  holder* after = nullptr;
  for (holder* o = disk->holders_first; o && o->start <= start; o = o->next) after = o;
  InsertHolderAfter(HolderList(disk), after, h);
}

// made says that at least one aligned area was inserted; logical_room that one of them also has a
// cylinder start inside it, which a logical partition is required to have.
struct free_result {
  bool made = false;
  bool logical_room = false;
};

// Free areas lie between the occupied ranges, from the start of a track to the end of a cylinder.
free_result BuildFreeAreas(stddisk* disk) {
  free_result r;
  // Kept in 64 bits, since the exclusive end of a range that reaches sector 0xFFFFFFFF is
  // 0x100000000 and would wrap to 0.
  struct range {
    uint64_t start, end;  // end exclusive
  };
  std::vector<range> used;
  for (holder* h = disk->holders_first; h; h = h->next) {
    // An empty holder covers nothing, and as a range of its own it would cut a gap in two.
    if (h->length == 0) continue;
    uint64_t s = h->start, e = h->End();
    // Touching, overlapping and nested holders become one range. With [63, 1000) followed by [500,
    // 800), the larger end 1000 stays, so no false gap opens at 800.
    if (!used.empty() && s <= used.back().end) {
      used.back().end = std::max(used.back().end, e);
    } else {
      used.push_back({s, e});
    }
  }
  const uint64_t disk_end = uint64_t{disk->last_sector} + 1;
  const geometry g = disk->Geometry();
  // A gap is looked for behind each range, so sectors in front of the first holder are not offered
  // and an empty list gives no free area.
  for (size_t i = 0; i < used.size(); ++i) {
    uint64_t gap_start = used[i].end;
    uint64_t gap_end = i + 1 < used.size() ? used[i + 1].start : disk_end;
    // Holders may lie past the end of the disk, so both the gap's end and, in the next test, its
    // start are held against the disk's end.
    gap_end = std::min(gap_end, disk_end);
    if (gap_start >= gap_end || gap_start > 0xFFFFFFFFu) continue;
    uint32_t start = static_cast<uint32_t>(gap_start);
    uint32_t end = static_cast<uint32_t>(gap_end - 1);
    // Both ends can move inwards here, and a gap too small to keep any sector after that is
    // dropped.
    if (!AlignSector(kAlignNextTrackInside, &start, g) || !AlignSector(kAlignDownToCylinderEnd, &end, g) || start > end) continue;
    InsertFree(disk, start, end);
    r.made = true;
    uint32_t logical_start = start;
    if (AlignSector(kAlignUpToCylinder, &logical_start, g) && logical_start <= end) r.logical_room = true;
  }
  return r;
}

// The three flags are cleared first, so the early return leaves the disk offering nothing.
// can_create is only ever raised here; AnalyseLayout clears it before the first disk.
void SetCreationBytes(pv_computer* computer, stddisk* disk, const free_result& free) {
  disk->SetCanCreatePrimary(false);
  disk->SetCanCreateLogical(false);
  disk->SetPrefersLogical(false);
  table_holder* top = disk->GetTopTable();
  // A disk that must not be altered offers no place for a new partition.
  if (!top || !top->IsLoaded() || !free.made || IsUnsupportedDisk(disk)) return;
  bool primary = false, logical = false, prefer = false;
  for (const table_entry& e : top->entries) {
    // A free slot in the top table can take a primary entry or a new extended one, so it allows
    // both kinds. An entry whose target is excluded counts as free.
    if (e.type() == 0 || (e.target && e.target->excluded)) {
      primary = logical = true;
    } else if (IsExtendedPartitionType(e.type())) {
      logical = true;
    } else if (IsDosDataType(e.type())) {
      prefer = true;
    }
  }
  // With entries 07, 07, 07 and 05 no primary fits, so a logical is allowed and preferred. If no
  // free area has a cylinder start, the next line takes both back.
  if (!primary) prefer = true;
  if (!free.logical_room) logical = prefer = false;
  disk->SetCanCreatePrimary(primary);
  disk->SetCanCreateLogical(logical);
  disk->SetPrefersLogical(prefer);
  if (primary || logical) computer->can_create = 1;
}

struct walk_result {
  bool read_ok = true;
  bool write_failed = false;
};

// The position counter belongs to the caller and runs on from disk to disk, while the three number
// counters start again at 1 for each disk.
walk_result WalkDisk(stddisk* disk, uint32_t mode, uint32_t* position) {
  uint32_t counters[kNumberSchemes] = {1, 1, 1};
  partition_table_iterator it;
  it.Start(disk, mode);
  do {
    if (it.Load()) break;
    holder* h = it.Current();
    // In this do-while loop, continue goes on to it.Next(), so empty entries are stepped over and
    // the walk does not stand still.
    if (it.type == 0 || !h) continue;
    h->position = (*position)++;
    if (!h->IsPartition()) continue;
    h->ResetNumbers();
    bool zero_hidden = h->GetHiddenMode() == kHiddenByZeroType;
    if (h->IsPrimary()) {
      // The number in scheme 0 is the slot plus one, so slot 2 gives 3 even when slot 1 is empty.
      // Schemes 1 and 2 count on without gaps and pass over partitions hidden by a zero type.
      h->SetNumber(0, uint32_t{h->index} + 1);
      if (!zero_hidden) {
        h->AssignNextNumber(1, counters);
        h->AssignNextNumber(2, counters);
      }
    } else {
      // Primaries do not touch this counter, so the first logical still finds 1 and lifts it to 5.
      if (counters[0] < 5) counters[0] = 5;
      h->AssignNextNumber(0, counters);
      if (!zero_hidden && it.new_level) {
        if (it.dos_hidden == 0) h->AssignNextNumber(1, counters);
        if (it.second_ext == 0) h->AssignNextNumber(2, counters);
      }
      // Cleared by hidden logicals too, so at most the first partition of a level gets a number in
      // schemes 1 and 2.
      it.new_level = false;
    }
  } while (it.Next());
  if (!(mode & kLayoutReadOnly)) MarkOverlappingHolders(disk);
  return {!it.error, it.write_error};
}

// Fills schemes 0 and 5, which PredictLetters leaves out. Both counters run on over the listed
// disks in walk order.
void LetterSimpleSchemes(const disk_list& bios) {
  uint8_t c0 = 'C', c5 = 'C';
  for (stddisk* d : bios) {
    partition_table_iterator it;
    it.Start(d, kLayoutReadOnly);
    do {
      if (it.Load()) break;
      holder* h = it.Current();
      if (it.type == 0 || !h || !h->IsPartition()) continue;
      uint8_t type = h->GetType();
      if (IsFatPartitionType(type)) h->AssignNextLetter(0, &c0, kLetterReachChecked);
      if (h->GetHiddenMode() == kVisible && IsFat16PartitionType(type) && it.lba_ext == 0)
        h->AssignNextLetter(5, &c5, kLetterReachChecked);
    } while (it.Next());
  }
}

void LetterFromOs(pv_computer* computer) {
  int slot = static_cast<int>(computer->os_letters_slot);
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    if (!d->opened) continue;
    partition_table_iterator it;
    it.Start(d, kLayoutReadOnly);
    do {
      if (it.Load()) break;
      holder* h = it.Current();
      if (it.type == 0 || !h || !h->IsPartition()) continue;
      // The partition's own mark goes first; the volume's cached letter is used only when there is
      // no mark and the value really is a drive letter.
      uint8_t letter = h->GetMark();
      if (!letter) {
        vol_handler* v = h->GetVolume();
        letter = v && IsDriveLetter(v->GetCachedLetter()) ? v->GetCachedLetter() : kNoLetter;
      }
      h->SetLetter(slot, letter, 0);
    } while (it.Next());
  }
}

}  // namespace

bool AnalyseLayout(pv_computer* computer, stddisk* only, uint32_t mode) {
  if (!computer) return false;
  if (!computer->HasLayout()) {
    BuildSortedHolders();
    return false;
  }
  // Must be cleared before the loop, since SetCreationBytes can only raise it.
  computer->can_create = 0;
  bool read_ok = true;
  bool write_failed = false;
  uint32_t position = 0;
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    if (!d->opened) continue;
    d->ClearHolders();
    uint32_t m = mode;
    // With no disk given, this drops the write bit everywhere, so nothing is written. With disk A
    // given and both bits set, A keeps both and the other disks lose both.
    if (d != only) m &= ~uint32_t{kLayoutWrite};
    if (only && d != only) m &= ~uint32_t{kLayoutAnalyse};
    walk_result w = WalkDisk(d, m, &position);
    read_ok = read_ok && w.read_ok;
    write_failed = write_failed || w.write_failed;
    // The free areas are built first, as the argument, and need the holders WalkDisk has just
    // listed.
    SetCreationBytes(computer, d, BuildFreeAreas(d));
  }
  disk_list bios = BuildBiosDiskList(computer);
  LetterSimpleSchemes(bios);
  PredictLetters(computer, bios);
  // Runs after the prediction, so the letters of the running system are what remains in this slot.
  // A value of 8 or more names none of the eight schemes and skips the step.
  if (computer->os_letters_slot < 8) LetterFromOs(computer);
  BuildSortedHolders();
  // The model is whole again; now the caller learns that the disk does not hold it.
  if (write_failed) throw resizer::Error(resizer::msg::kWriteError);
  return read_ok;
}

bool AnalyseLayoutFor(pv_computer* computer, bool write, stddisk* disk, int collapse) {
  uint32_t mode = (write ? uint32_t{kLayoutWrite} : 0) | (collapse == 1 ? uint32_t{kLayoutAnalyse} : 0);
  return AnalyseLayout(computer, disk, mode);
}

void AnalyseAfterChange(stddisk* disk, bool commit) {
  if (!disk) return;
  uint32_t mode = kLayoutAnalyse | (commit ? uint32_t{kLayoutWrite} : 0);
  AnalyseLayout(disk->computer, disk, mode);
}
