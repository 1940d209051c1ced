/*
 * Models the sector ranges of a disk as holders, and gives each partition its letters, numbers and
 * volume handler. A holder has no type, active mark or hidden mode of its own: it reads them from
 * its parent table's entry, so its index must match its slot there. Holders are reached through
 * the table tree, through their disk's linked list, or through the sorted chain, which
 * BuildSortedHolders strings together from the settings that SortSettings hands out. The last
 * functions turn sectors into cylinder, head and sector values, for table entries and for
 * alignment.
 */
#include "library/endian.h"
#include "library/intrusive_list.h"
#include "engine/model/holder.h"

#include <algorithm>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/holder_info.h"
#include "engine/common/hooks.h"
#include "engine/model/layout_seam.h"
#include "engine/model/volume.h"

namespace {
constexpr size_t kEntryRelativeStart = 8;
constexpr size_t kEntrySectorCount = 12;

}  // namespace

uint32_t table_entry::relative_start() const { return le32(entry + kEntryRelativeStart); }
uint32_t table_entry::sector_count() const { return le32(entry + kEntrySectorCount); }
void table_entry::set_relative_start(uint32_t v) { put_le32(entry + kEntryRelativeStart, v); }
void table_entry::set_sector_count(uint32_t v) { put_le32(entry + kEntrySectorCount, v); }
// Looks at the 16 stored bytes only. An entry can be empty here and still have a target, which is
// why MakeRoomAt tests both.
bool table_entry::empty() const { return std::all_of(entry, entry + 16, [](uint8_t b) { return b == 0; }); }

// The record owns its volume, so code that takes the handler over must null the pointer first, or
// it is deleted twice.
holder_identity::~holder_identity() { delete volume; }

// The mask keeps the index within the four entries, whatever value it holds.
table_entry* holder::ParentEntry() const { return parent ? &parent->entries[index & 3] : nullptr; }

// The top table has no parent entry to read a type from, so it answers with the disk's IsLba()
// instead.
uint8_t holder::GetType() const {
  if (parent) return ParentEntry()->type();
  if (IsTable() && disk) return disk->IsLba();
  return 0;
}

// IsPrimary() comes first because it proves there is a parent; otherwise ParentEntry() could be
// null here.
bool holder::IsActive() const { return IsPrimary() && (ParentEntry()->boot() & 0x80); }

uint32_t holder::GetHiddenMode() const { return parent ? ParentEntry()->hidden_mode : kVisible; }

// True only one level below the top table. The top table itself has no parent and so is not
// primary.
bool holder::IsPrimary() const { return parent && !parent->parent; }

// The caller gives the handler away. A plain holder has nowhere to keep it, so it is deleted here
// and must not be used afterwards.
void holder::AttachVolume(vol_handler* handler) { delete handler; }

// Flags and loaded state are settled before the analysis runs, so that it works on the new state.
void holder::Invalidate() {
  flags &= ~uint32_t{kHolderNoSignature | kHolderNotBlank};
  SetLoaded();
  if (disk) AnalyseModelLayout(disk->computer, disk, kLayoutAnalyse);
}

void holder::OpenVolume(bool create_now, vol_handler* handler, uint8_t letter) { delete handler; }

// Only tables linked from the top table have a number, and only in scheme 0: index 2 gives 3. The
// rest answer 0.
uint32_t table_holder::GetNumber(int scheme) const {
  if (scheme != 0) return 0;
  return IsPrimary() ? uint32_t{index} + 1 : 0;
}

partition_holder::partition_holder(uint32_t first, uint32_t sectors, uint32_t part_id)
    : holder(first, sectors), id(part_id) {
  // The letters and numbers arrays have no initial values, so this call must stay. Afterwards
  // scheme 0 alone is set to 0, while the other schemes keep kNoNumber.
  ResetNumbers();
  numbers[0] = 0;
}

partition_holder::~partition_holder() {
  FreeHolderInfo(info);
  delete volume;
}

uint8_t partition_holder::GetLetter(int scheme) const {
  return scheme >= 0 && scheme < kLetterSchemes ? letters[scheme] : kNoLetter;
}

uint32_t partition_holder::GetLetterFlags(int scheme) const {
  return scheme >= 0 && scheme < kLetterSchemes ? letter_flags[scheme] : 0;
}

uint32_t partition_holder::GetNumber(int scheme) const {
  return scheme >= 0 && scheme < kNumberSchemes ? numbers[scheme] : kNoNumber;
}

uint32_t partition_holder::GetLockState() const { return volume ? volume->GetLockState() : 2; }

// The counter is shared by successive calls. At 'Z' the letter is still given and the counter
// moves one past it; from then on the counter stays put and partitions get kNoLetter.
void partition_holder::AssignNextLetter(int scheme, uint8_t* counter, uint32_t scheme_flags) {
  uint8_t letter = kNoLetter;
  if (*counter <= 'Z') letter = (*counter)++;
  SetLetter(scheme, letter, scheme_flags);
}

void partition_holder::SetLetter(int scheme, uint8_t letter, uint32_t scheme_flags) {
  if (scheme < 0 || scheme >= kLetterSchemes) return;
  letters[scheme] = letter;
  letter_flags[scheme] = scheme_flags;
}

// Takes ownership of the handler. The first one attached stays: a later one is deleted, unless it
// is the very same object, which must survive.
void partition_holder::AttachVolume(vol_handler* handler) {
  if (volume) {
    if (handler != volume) delete handler;
    return;
  }
  volume = handler;
}

void partition_holder::DetachVolume() {
  delete volume;
  volume = nullptr;
}

// Without a handler from the caller the computer makes one; if that fails too, nothing changes.
void partition_holder::OpenVolume(bool create_now, vol_handler* handler, uint8_t letter) {
  if (!handler) {
    pv_computer* computer = GetHolderComputer(this);
    handler = computer ? computer->MakeVolumeHandler(this) : nullptr;
    if (!handler) return;
  }
  // The handler may be gone after this call if a volume was already attached, so the code below
  // uses the member and not the argument.
  AttachVolume(handler);
  volume->SetCachedLetter(letter);
  // A partition hidden by a zero type keeps its handler and cached letter, but no volume is
  // created for it.
  if (create_now && GetHiddenMode() != kHiddenByZeroType) {
    volume->CreateVolume(this);
    CallRescanHook(0);
  }
}

// With no volume there is nothing to lock, and that counts as success.
bool partition_holder::LockVolume(uint32_t lock_flags) { return volume ? volume->Lock(lock_flags, id, false) : true; }

void partition_holder::UnlockVolume(uint32_t mode) {
  if (volume) volume->Unlock(mode);
}

// Letters outside C to Z mean no letter, so 'B' becomes 0. The new letter is cached and the layout
// analysed even when apply is false; apply also passes it to the system.
void partition_holder::ChangeLetter(uint8_t letter, bool apply) {
  if (letter < 'C' || letter > 'Z') letter = 0;
  pv_computer* computer = GetHolderComputer(this);
  // A computer is found only through the disk, so past this test disk is not null.
  if (!computer || !volume || volume->GetCachedLetter() == letter) return;
  volume->SetCachedLetter(letter);
  AnalyseModelLayout(computer, disk, kLayoutAnalyse);
  if (apply) {
    if (volume->HasOsHandle()) {
      volume->SetLetter();
    } else {
      // With no OS handle to go through, the disk is asked to set the letter by the partition's
      // place.
      disk->SetVolumeLetter(start, length, letter);
    }
    CallRescanHook(0);
  }
}

void partition_holder::ResetNumbers() {
  std::fill(std::begin(letters), std::end(letters), kNoLetter);
  std::fill(std::begin(letter_flags), std::end(letter_flags), 0u);
  std::fill(std::begin(numbers), std::end(numbers), kNoNumber);
}

// counters holds one running value per scheme; the partition takes the present value and the next
// one gets one more.
void partition_holder::AssignNextNumber(int scheme, uint32_t* counters) {
  if (scheme >= 0 && scheme < kNumberSchemes) numbers[scheme] = counters[scheme]++;
}

void partition_holder::SetNumber(int scheme, uint32_t number) {
  if (scheme >= 0 && scheme < kNumberSchemes) numbers[scheme] = number;
}

// Holder lists.

holder_list HolderList(stddisk* disk) { return {&disk->holders_first, &disk->holders_last}; }
holder_list FreeSnapshotList(stddisk* disk) { return {&disk->free_snapshot_first, &disk->free_snapshot_last}; }

void InsertHolderAfter(holder_list list, holder* position, holder* h) {
  LinkNodeAfter(*list.first, *list.last, position, h);
}

// In an empty list the last pointer is null, so the position passed on is null as well.
void AppendHolder(holder_list list, holder* h) { InsertHolderAfter(list, *list.last, h); }

void UnlinkHolder(holder_list list, holder* h) { UnlinkNode(*list.first, *list.last, h); }

// Each holder is unlinked before it is deleted, because the loop reads the first pointer again.
// Targets in table entries are not cleared, so they must not be followed afterwards.
void DeleteAllHolders(holder_list list) {
  while (*list.first) {
    holder* h = *list.first;
    UnlinkHolder(list, h);
    delete h;
  }
}

// Lookups.

holder* NextHolder(holder* h, pv_computer* computer) {
  // A null h starts at the first disk. After the last holder of a disk the walk moves on to the
  // next disk that has any.
  if (h && h->next) return h->next;
  stddisk* disk = h ? h->disk : nullptr;
  for (;;) {
    // With a computer the walk stays on its chain of disks; without one, NextDisk supplies the
    // order.
    if (computer) {
      disk = disk ? disk->next : computer->disks_first;
    } else {
      disk = NextDisk(disk);
    }
    if (!disk) return nullptr;
    if (disk->holders_first) return disk->holders_first;
  }
}

holder* FindHolderById(uint32_t id) {
  // Tables and free areas report id 0, so a search for 0 would find one of them.
  if (id == 0) return nullptr;
  for (holder* h = NextHolder(nullptr, nullptr); h; h = NextHolder(h, nullptr))
    if (h->GetId() == id) return h;
  return nullptr;
}

// Answers the first holder that overlaps the range at all. It can be a table or a free area as
// well as a partition.
holder* FindHolderAt(const stddisk* disk, uint32_t start, uint32_t length) {
  for (holder* h = NextHolder(nullptr, nullptr); h; h = NextHolder(h, nullptr))
    if (HolderOverlaps(h, disk, start, length)) return h;
  return nullptr;
}

holder* FindHolderByNumber(const stddisk* disk, uint32_t number, int scheme) {
  // Free areas and tables below the top level report number 0, so 0 must not be searched for.
  if (number == 0 || !disk) return nullptr;
  for (holder* h = disk->holders_first; h; h = h->next)
    if (h->GetNumber(scheme) == number) return h;
  return nullptr;
}

holder* FindHolderByVolume(pv_computer* computer, const char16_t* os_volume) {
  if (!computer) return nullptr;
  uint32_t wanted = computer->GetVolumeNumber(os_volume);
  if (wanted == 0) return nullptr;
  for (holder* h = NextHolder(nullptr, computer); h; h = NextHolder(h, computer)) {
    vol_handler* v = h->GetVolume();
    if (v && v->GetVolumeNumber() == wanted) return h;
  }
  return nullptr;
}

pv_computer* GetHolderComputer(const holder* h) { return h && h->disk ? h->disk->computer : nullptr; }

// Disks are compared by number and not by address, so another object for the same disk matches
// too.
bool HolderOverlaps(const holder* h, const stddisk* disk, uint32_t start, uint32_t length) {
  return h && h->disk && disk && h->disk->number == disk->number && RangesOverlap(h->start, h->length, start, length);
}

// For example, 63 with length 100 ends at 162: a range starting at 163 does not overlap it, one
// starting at 162 does.
bool RangesOverlap(uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2) {
  // Ends are inclusive and saturate at the last 32-bit sector.
  auto last = [](uint32_t s, uint32_t l) {
    // The sum needs 64 bits. Start 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and look
    // like a range at the start of the disk.
    uint64_t end = uint64_t{s} + l;
    return end == 0 ? uint64_t{0} : std::min<uint64_t>(end - 1, 0xFFFFFFFFu);
  };
  if (length1 == 0 || length2 == 0) return false;
  return !(last(start1, length1) < start2 || last(start2, length2) < start1);
}

bool CanCreatePrimaryHere(const holder* h) {
  if (!h || !h->IsFree() || !h->disk || !h->disk->CanCreatePrimary()) return false;
  // The logical partitions lie in one extended partition: a primary one between two of them
  // would split it.
  bool before = false, after = false;
  for (const holder* o = h->disk->holders_first; o; o = o->next) {
    if (!o->IsPartition() || o->IsPrimary()) continue;
    // End() is one past the last sector, so touching neighbours count. With logical partitions at
    // 100-199 and 500-599, the free area 200-499 has one on either side and is refused.
    if (o->End() <= h->start) before = true;
    if (o->start >= h->End()) after = true;
  }
  return !(before && after);
}

// A logical partition needs a cylinder start inside the free area. With 255 heads and 63 sectors,
// an area at 100 of length 10000 aligns up to 16065, which is past its end at 10100, so the answer
// is false.
bool CanCreateLogicalHere(const holder* h) {
  if (!h || !h->IsFree() || !h->disk || !h->disk->CanCreateLogical()) return false;
  uint32_t start = h->start;
  if (!AlignSector(kAlignUpToCylinder, &start, h->disk->Geometry())) return false;
  return start >= h->start && uint64_t{start} < h->End();
}

namespace {
// False means that fn asked to stop, and it is passed up through every level. A missing table or
// too great a depth counts as a finished walk. Lower levels are visited at the place of their
// link, in entry order.
bool WalkPartitions(table_holder* table, const std::function<bool(partition_holder*)>& fn, int depth) {
  // Chains are bounded by the reader; the depth guard keeps a damaged model from recursing away.
  if (!table || depth > 4096) return true;
  for (auto& e : table->entries) {
    holder* target = e.target;
    if (!target) continue;
    if (target->IsTable()) {
      if (!WalkPartitions(static_cast<table_holder*>(target), fn, depth + 1)) return false;
    } else if (target->IsPartition()) {
      if (!fn(static_cast<partition_holder*>(target))) return false;
    }
  }
  return true;
}
}  // namespace

bool ForEachTreePartition(stddisk* disk, const std::function<bool(partition_holder*)>& fn) {
  return WalkPartitions(disk ? disk->GetTopTable() : nullptr, fn, 0);
}

bool RemembersPartitionAt(stddisk* disk, uint32_t start, uint32_t length) {
  table_holder** baseline = disk ? disk->GetBaselineTreeSlot() : nullptr;
  bool found = false;
  // The walk stops at the first match, so found is not overwritten by a later partition.
  WalkPartitions(baseline ? *baseline : nullptr, [&](partition_holder* p) {
    found = p->start == start && p->length == length;
    return !found;
  }, 0);
  return found;
}

// Empties the slot at index by shifting entries towards a free one, looking below first and then
// above. If all four are in use nothing moves, so the caller must check the slot.
void MakeRoomAt(table_holder* table, int index) {
  if (index < 0 || index > 3) return;
  table_entry* e = table->entries;
  auto move = [&](int from, int to) {
    e[to] = e[from];
    e[from] = table_entry{};
    // The holder finds its entry through its index, so the index has to follow the move.
    if (e[to].target) e[to].target->index = static_cast<uint8_t>(to);
  };
  if (e[index].empty() && !e[index].target) return;
  for (int free = index - 1; free >= 0; --free) {
    if (e[free].empty() && !e[free].target) {
      // Shifting begins next to the free slot so that no entry is overwritten. With A, free, B, C
      // and index 3, B moves to 1 and C to 2, which leaves slot 3 empty.
      for (int i = free; i < index; ++i) move(i + 1, i);
      return;
    }
  }
  for (int free = index + 1; free < 4; ++free) {
    if (e[free].empty() && !e[free].target) {
      // The same upwards: with A, B, free, D and index 0, B moves to 2 and then A to 1.
      for (int i = free; i > index; --i) move(i - 1, i);
      return;
    }
  }
}

// Sorted holder list.

namespace {
sort_settings settings;
// The chain runs through sort_next. Deleting a holder does not take it out, so the chain must be
// built again before it is walked.
holder* sorted_first = nullptr;
uint32_t sorted_count = 0;

uint32_t SortKey(const holder* h) {
  if (settings.by_number) {
    uint32_t n = h->GetNumber(settings.number_scheme);
    return n == kNoNumber ? kNoNumber : n;
  }
  uint8_t l = h->GetLetter(settings.letter_scheme);
  // Letters and numbers share one mark for "none", so GoesBefore needs a single test.
  return l == kNoLetter ? kNoNumber : l;
}

// Descending order is made here alone. Equal values answer false in both directions.
bool Greater(uint32_t a, uint32_t b) { return settings.descending ? a < b : a > b; }

// Whether h goes before q (q being on the same disk).
bool GoesBefore(const holder* h, const holder* q) {
  switch (settings.method) {
    // Partitions come first, then tables, then free areas. Partitions without a letter or number
    // follow those with one, in descending order too.
    case 1:
      if (h->IsPartition()) {
        uint32_t key = SortKey(h);
        if (!q->IsPartition()) return true;
        if (key == kNoNumber) return false;
        uint32_t other = SortKey(q);
        return other == kNoNumber || Greater(other, key);
      }
      if (h->IsTable()) return !q->IsPartition();
      return q->IsFree();
    // Ordered by position, with free areas at the end in either direction.
    case 2:
      if (q->IsFree()) return true;
      return !h->IsFree() && Greater(q->position, h->position);
    case 3:
      return Greater(q->start, h->start);
    case 4:
      // Equal sizes are ordered by start sector.
      if (q->length != h->length) return Greater(q->length, h->length);
      return Greater(q->start, h->start);
    default:
      return false;
  }
}
}  // namespace

sort_settings& SortSettings() { return settings; }

void BuildSortedHolders() {
  sorted_first = nullptr;
  std::vector<holder*> picked;
  for (holder* h = NextHolder(nullptr, nullptr); h; h = NextHolder(h, nullptr)) {
    // Cleared for every holder, including those filtered out below, so no link of an earlier chain
    // survives.
    h->sort_next = nullptr;
    pv_computer* computer = GetHolderComputer(h);
    if (!h->disk || !computer) continue;
    if (settings.computer && computer->id != settings.computer) continue;
    if (settings.disk && h->disk->number != settings.disk) continue;
    if (settings.skip_free && h->IsFree()) continue;
    // The top table is not primary either, so without advanced it appears only when it has flags
    // set.
    if (!settings.advanced && h->IsTable() && !h->IsPrimary() && h->flags == 0) continue;
    picked.push_back(h);
  }
  // Counted before the method is checked: an unknown method leaves the chain empty but the count
  // set.
  sorted_count = static_cast<uint32_t>(picked.size());
  if (settings.method < 1 || settings.method > 4) return;
  if (settings.method == 3 || settings.method == 4) {
    // By begin or by size the order is a plain comparison, and inserting one by one is a stable
    // sort of each disk's holders (a disk's holders come together); sorted as such it stays
    // linear in the number of holders for long chains.
    for (size_t i = 0; i < picked.size();) {
      size_t j = i;
      while (j < picked.size() && picked[j]->disk == picked[i]->disk) ++j;
      std::stable_sort(picked.begin() + i, picked.begin() + j, GoesBefore);
      i = j;
    }
    // link points at the pointer to fill next, so the first holder needs no special case. The last
    // one keeps the null set above.
    holder** link = &sorted_first;
    for (holder* h : picked) {
      *link = h;
      link = &h->sort_next;
    }
    return;
  }
  // In methods 1 and 2 two free areas each go before the other, which std::stable_sort does not
  // allow, so these are inserted one by one.
  for (holder* h : picked) {
    // Holders of other disks never stop the search, so each disk's holders stay together.
    holder** link = &sorted_first;
    for (holder* q = sorted_first; q; q = q->sort_next) {
      if (q->disk == h->disk && GoesBefore(h, q)) break;
      link = &q->sort_next;
    }
    h->sort_next = *link;
    *link = h;
  }
}

holder* SortedHolders() { return sorted_first; }
uint32_t SortedHolderCount() { return sorted_count; }

// CHS arithmetic.

chs DecodeBiosChs(const uint8_t* bytes, bool large_heads) {
  // The top two bits of the sector byte are cylinder bits 8 and 9. Without large_heads the top two
  // bits of the head byte are bits 10 and 11: 41 C1 05 (hex) gives cylinder 1797, head 1, sector
  // 1; with large_heads it gives cylinder 773, head 65.
  chs p;
  p.head = bytes[0];
  p.sector = bytes[1] & 0x3F;
  p.cylinder = uint32_t{static_cast<uint8_t>(bytes[1] >> 6)} << 8 | bytes[2];
  if (!large_heads) {
    p.cylinder |= uint32_t{static_cast<uint8_t>(bytes[0] >> 6)} << 10;
    p.head = bytes[0] & 0x3F;
  }
  return p;
}

void EncodeChs(uint8_t* bytes, const chs& p, const stddisk* disk) {
  uint32_t cylinder = p.cylinder;
  bool fits = p.head <= disk->max_head && p.sector >= 1 && p.sector <= disk->sectors_per_track &&
              cylinder <= disk->max_cylinder && cylinder <= MaxCylForTable(disk);
  // Only the cylinder is replaced; head and sector keep their values. Head 254 and sector 63 then
  // give FE FF FF.
  if (!fits) cylinder = 1023;
  bytes[0] = static_cast<uint8_t>((p.head & 0xFF) | ((cylinder >> 10) & 3) << 6);
  bytes[1] = static_cast<uint8_t>((p.sector & 0x3F) | ((cylinder >> 8) & 3) << 6);
  bytes[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

// The bytes are written in any case; the result tells whether they differ from before.
bool SetChsField(uint8_t* bytes, uint32_t lba, const stddisk* disk) {
  uint8_t before[3] = {bytes[0], bytes[1], bytes[2]};
  EncodeChs(bytes, LbaToChs(lba, disk->Geometry()), disk);
  return !std::equal(before, before + 3, bytes);
}

bool AlignSector(int mode, uint32_t* lba, const geometry& g) {
  if (g.sectors_per_track == 0) return false;
  chs p = LbaToChs(*lba, g);
  // Signed 64-bit values let a step below cylinder 0 become -1, which the range check after the
  // switch refuses.
  int64_t cylinder = p.cylinder;
  int64_t head = p.head;
  int64_t sector = p.sector;
  const int64_t spt = g.sectors_per_track;
  const int64_t top_head = g.max_head;
  bool cylinder_start = head == 0 && sector == 1;
  // Heads count from 0 and sectors from 1, so passing the top head carries into the next cylinder.
  auto next_track = [&] {
    sector = 1;
    if (++head > top_head) {
      head = 0;
      ++cylinder;
    }
  };
  switch (mode) {
    case kAlignNextCylinder: cylinder += 1; head = 0; sector = 1; break;
    case kAlignCylinderStart: head = 0; sector = 1; break;
    case kAlignUpToCylinder: if (!cylinder_start) { cylinder += 1; head = 0; sector = 1; } break;
    // Anywhere but on a cylinder's last sector this goes to the end of the cylinder before, so it
    // fails within cylinder 0.
    case kAlignDownToCylinderEnd: if (!(head == top_head && sector == spt)) { cylinder -= 1; head = top_head; sector = spt; } break;
    case kAlignNextTrack: next_track(); break;
    case kAlignNextTrackInside: if (!cylinder_start) next_track(); break;
    case kAlignCylinderEnd: head = top_head; sector = spt; break;
    case kAlignCylinderDown: cylinder -= 1; break;
    case kAlignCylinderUp: cylinder += 1; break;
    case kAlignNextHead: if (++head > top_head) { head = 0; ++cylinder; } break;
    case kAlignNextSector:
      if (++sector > spt) {
        sector = 1;
        if (++head > top_head) { head = 0; ++cylinder; }
      }
      break;
    // The condition covers the cylinder step only. From the middle of cylinder 5 the result is the
    // start of 5; from the start of 5 it is the start of 4.
    case kAlignPreviousCylinder: if (cylinder_start) cylinder -= 1; head = 0; sector = 1; break;
    default: return false;
  }
  if (cylinder < 0 || cylinder > int64_t{g.max_cylinder}) return false;
  uint64_t result = ChsToLba({static_cast<uint32_t>(sector), static_cast<uint32_t>(head), static_cast<uint32_t>(cylinder)}, g);
  if (result > 0xFFFFFFFFu) return false;
  *lba = static_cast<uint32_t>(result);
  return true;
}
