#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/volume.h"
#include "engine/tables/layout.h"
#include "engine/tables/table.h"
#include "engine/common/codes.h"
#include "engine/common/types.h"

namespace {

// A chain longer than this is not a table any system made; reading stops there.
constexpr size_t kMaxLevels = 16384;
constexpr uint8_t kUnsupportedBrokenChain = 0x05;

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

bool IsLinked(stddisk* disk, const holder* h) { return h->prev || h->next || disk->holders_first == h; }

// A walk meets holders in ascending order nearly always, so the place is sought from the end:
// a long chain links in linear time.
void LinkSorted(stddisk* disk, holder* h) {
  holder* after = disk->holders_last;
  while (after && after->start > h->start) after = after->prev;
  InsertHolderAfter(HolderList(disk), after, h);
}

// Whether a level of this walk is linked at the sector (levels are one sector long).
bool LinkedLevelAt(stddisk* disk, uint32_t sector) {
  for (holder* o = disk->holders_last; o && o->start >= sector; o = o->prev)
    if (o->start == sector && o->IsTable()) return true;
  return false;
}

// Boot types the writer makes active when a master boot record has no active partition.
// Whether the head of the chain may move to next: every link below the head counts from it, so
// no record further down may lie before it. A level not read yet leaves that open: no.
bool CanBecomeHead(const holder* next) {
  if (!next || !next->IsTable()) return false;
  std::vector<const table_holder*> todo{static_cast<const table_holder*>(next)};
  for (size_t i = 0; i < todo.size() && todo.size() <= kMaxLevels; ++i) {
    for (const table_entry& e : todo[i]->entries) {
      if (!IsExtendedPartitionType(e.type())) continue;
      if (!e.target || !e.target->IsTable() || e.target->start < next->start) return false;
      todo.push_back(static_cast<const table_holder*>(e.target));
    }
  }
  return todo.size() <= kMaxLevels;
}

bool IsBootableDosType(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

}  // namespace

bool IsReaderUnsupportedType(uint8_t type) { return type == kUnsupportedGpt || type == kUnsupportedBrokenChain; }

bool IsUnsupportedDisk(const stddisk* disk) {
  uint8_t t = disk->GetUnsupportedType();
  return t != 0 && t != 0xBB;
}

void MarkOverlappingHolders(stddisk* disk) {
  // In start order a holder overlaps an earlier one exactly when it begins before the furthest
  // end seen so far; the holder that reaches that end overlaps it too. Every holder that shares
  // a sector with another is met one way or the other.
  holder* furthest = nullptr;
  uint64_t furthest_end = 0;  // exclusive, saturated at the last 32-bit sector + 1
  for (holder* h = disk->holders_first; h; h = h->next) {
    if (h->length == 0) continue;
    if (furthest && h->start < furthest_end) {
      h->flags |= kHolderOverlaps;
      furthest->flags |= kHolderOverlaps;
    }
    const uint64_t end = std::min<uint64_t>(uint64_t{h->start} + h->length, 0x100000000ull);
    if (!furthest || end > furthest_end) {
      furthest = h;
      furthest_end = end;
    }
  }
}

bool IsWritableDisk(const stddisk* disk) {
  return disk && disk->read_write && !IsUnsupportedDisk(disk) && disk->in_use.empty();
}

uint32_t UnwritableError(const stddisk* disk) {
  return disk && !disk->in_use.empty() ? kEngineInUse : kEngineReadOnlyDisk;
}

bool IsTableWritable(const stddisk* disk) {
  return disk && disk->read_write && !IsUnsupportedDisk(disk) && disk->whole_in_use.empty();
}

std::string HeldInside(const holder* h) {
  std::string why;
  if (!h || !h->disk || h->disk->in_use.empty()) return why;
  const uint64_t begin = h->start, end = begin + h->length;
  ForEachTreePartition(h->disk, [&](partition_holder* p) {
    const vol_handler* v = p->GetVolume();
    if (v && !v->in_use.empty() && p->start < end && begin < uint64_t{p->start} + p->length) why = v->in_use;
    return why.empty();
  });
  return why;
}

bool IsWritablePartition(const holder* h) {
  return h && IsTableWritable(h->disk) && HeldInside(h).empty() && !(h->flags & kHolderPastEnd);
}

void partition_table_iterator::Start(stddisk* d, uint32_t m, table_holder** slot) {
  disk = d;
  mode = m;
  root = slot ? slot : (d ? d->GetTableTreeSlot() : nullptr);
  level = nullptr;
  index = 0;
  type = 5;
  second_pass = false;
  new_level = false;
  sector = 0;
  length = 1;
  ext_base = ext_length = chain_base = max_end = 0;
  has_max_end = false;
  dos_hidden = second_ext = lba_ext = 0;
  error = write_error = false;
  levels_seen_.clear();
  done_ = false;
  if (root && *root) sector = (*root)->start;
}

table_entry* partition_table_iterator::CurrentEntry() const { return level ? &level->entries[index] : nullptr; }

holder* partition_table_iterator::Current() const {
  if (level) return level->entries[index].target;
  return root ? *root : nullptr;
}

void partition_table_iterator::Store(holder* h) {
  if (level) {
    level->entries[index].target = h;
  } else {
    *root = static_cast<table_holder*>(h);
  }
}

void partition_table_iterator::MarkUnsupported(uint8_t t) {
  // The first reason found is the one reported; the disk is shown but never written. The
  // bytes that mean "ordinary" and "not determined" name no reason.
  if (t == 0 || t == 0xBB) t = kUnsupportedBrokenChain;
  if (!IsUnsupportedDisk(disk)) disk->SetUnsupportedType(t);
}

bool partition_table_iterator::LinkAcceptable(const table_holder* t) const {
  if (t->start > disk->last_sector) return false;
  if (!level->parent) return t->start != 0;
  // Every further record of the chain lies inside the extended partition of the master boot record.
  return t->start >= ext_base && uint64_t{t->start} < uint64_t{ext_base} + ext_length;
}

void partition_table_iterator::ReadLevel(table_holder* t) {
  const bool is_mbr = !level;
  if (is_mbr) {
    if (DetectDiskOverlay(disk) && !IsReaderUnsupportedType(disk->GetUnsupportedType())) return;
  } else if (!LinkAcceptable(t)) {
    MarkUnsupported(kUnsupportedBrokenChain);
    return;
  }
  if (levels_seen_.size() >= kMaxLevels || !levels_seen_.insert(t->start).second) {
    MarkUnsupported(kUnsupportedBrokenChain);
    return;
  }
  uint8_t* buf = GetSectorBuffer();
  uint32_t done = 0;
  if (disk->sector_size < mbr::kSectorBytes || !disk->Io(kOpRead, t->start, buf, 1, &done)) {
    t->flags |= kHolderReadFailed;
    error = true;
    // What lies past an unreadable record of the chain is unknown: the model would call its
    // partitions free and shrink the extended partition off them on the next write.
    if (!is_mbr) MarkUnsupported(kUnsupportedBrokenChain);
    return;
  }
  t->SetLoaded();
  if (!mbr::HasSignature(buf)) {
    t->flags |= kHolderNoSignature;
    // A blank sector is a new disk; anything else may be data a new table would cover.
    if (std::any_of(buf, buf + mbr::kSectorBytes, [](uint8_t b) { return b != 0; })) t->flags |= kHolderNotBlank;
    return;
  }
  checksummed_record record = ReadChecksummedRecord(buf, disk);
  if (is_mbr) {
    disk->SetMbrExt(record.form != checksummed_record::kNone);
    if (auto* plain = dynamic_cast<plain_disk*>(disk)) {
      uint8_t* loc = plain->boot_manager_record;
      std::memset(loc, 0, sizeof plain->boot_manager_record);
      if (record.form != checksummed_record::kNone) {
        put_le32(loc, record.location_sector);
        loc[kBootRecordDrive] = record.location_drive;
        loc[5] = record.location_extra[0];
        loc[6] = record.location_extra[1];
      }
    }
    disk->SetNtSerial(le32(buf + mbr::kDiskSignature));
  }
  for (int i = 0; i < 4; ++i) {
    table_entry& e = t->entries[i];
    std::memcpy(e.entry, mbr::Entry(buf, i), mbr::kEntryBytes);
    e.hidden_mode = kVisible;
    e.target = nullptr;
    uint8_t stored = e.entry[mbr::kEntryType];
    uint8_t real = record.real_types[i];
    if (real) {
      if (stored == 0xBB) {
        e.entry[mbr::kEntryType] = real;
        e.hidden_mode = kHiddenByType;
      } else if (stored == 0 && e.relative_start() != 0 && e.sector_count() != 0) {
        e.entry[mbr::kEntryType] = real;
        e.hidden_mode = kHiddenByZeroType;
      }
    } else if ((stored & 0x10) && IsHideablePartitionType(stored & ~0x10)) {
      e.entry[mbr::kEntryType] = static_cast<uint8_t>(stored & ~0x10);
      e.hidden_mode = kHiddenByType;
    }
    uint8_t type_now = e.type();
    if (type_now == 0) continue;
    // A protective or hybrid GPT entry: altering this table would destroy the GPT disk.
    if (stored == kUnsupportedGpt) MarkUnsupported(kUnsupportedGpt);
    if (!IsExtendedPartitionType(type_now)) {
      uint64_t first = (is_mbr ? 0 : uint64_t{t->start}) + e.relative_start();
      if (first > disk->last_sector || first + e.sector_count() > 0x100000000ull)
        MarkUnsupported(kUnsupportedBrokenChain);
    }
  }
  // Primary entries (the extended partition among them) that share sectors: any write would
  // keep a table other tools refuse, and a change to one could destroy the other's data.
  if (is_mbr) {
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        const table_entry& a = t->entries[i];
        const table_entry& b = t->entries[j];
        if (a.type() == 0 || b.type() == 0 || a.sector_count() == 0 || b.sector_count() == 0) continue;
        if (uint64_t{a.relative_start()} + a.sector_count() <= b.relative_start() ||
            uint64_t{b.relative_start()} + b.sector_count() <= a.relative_start())
          continue;
        MarkUnsupported(b.type());
      }
    }
  }
}

bool partition_table_iterator::Load() {
  if (done_ || !disk || !disk->opened || !root) return true;
  while (type != 0) {
    holder* h = Current();
    bool fresh_level = false;
    if (!h) {
      if (!level || IsExtendedPartitionType(type)) {
        auto* t = new table_holder(sector);
        h = t;
        fresh_level = true;
      } else {
        uint32_t id = (mode & kLayoutZeroIds) ? 0 : NextReadId();
        h = new partition_holder(sector, length, id);
      }
      h->index = static_cast<uint8_t>(index);
      h->parent = level;
      h->disk = disk;
      Store(h);
    }
    bool read_it = fresh_level;
    // An entry running past the disk stays in the model, marked: its data cannot all be there.
    if (h->IsPartition()) {
      if (uint64_t{h->start} + h->length > uint64_t{disk->last_sector} + 1) {
        h->flags |= kHolderPastEnd;
      } else {
        h->flags &= ~uint32_t{kHolderPastEnd};
      }
    }
    if (!(mode & kLayoutReadOnly)) {
      // The overlap marks are set once the walk has linked every holder.
      h->flags &= ~uint32_t{kHolderOverlaps};
      if (read_it && LinkedLevelAt(disk, sector)) read_it = false;
    }
    if (read_it) ReadLevel(static_cast<table_holder*>(h));
    if ((mode & kLayoutAnalyse) && level && h->IsTable() && h->IsLoaded() && Collapse()) continue;
    bool link = (mode & kLayoutFreeTree) || (!(mode & kLayoutReadOnly) && !h->excluded);
    if (link && !IsLinked(disk, h)) LinkSorted(disk, h);
    break;
  }
  return false;
}

bool partition_table_iterator::Collapse() {
  auto* t = static_cast<table_holder*>(Current());
  int used = 0;
  int link = -1;
  for (int i = 0; i < 4; ++i) {
    uint8_t ty = t->entries[i].type();
    if (ty == 0) continue;
    if (!IsExtendedPartitionType(ty)) return false;
    ++used;
    link = i;
  }
  if (used > 1) return false;
  if (link >= 0 && !level->parent && !CanBecomeHead(t->entries[link].target)) return false;
  table_entry* slot = CurrentEntry();
  if (link >= 0) {
    table_entry moved = t->entries[link];
    t->entries[link].target = nullptr;
    *slot = moved;
    uint64_t next = uint64_t{ext_base} + moved.relative_start();
    if (moved.target) {
      moved.target->index = static_cast<uint8_t>(index);
      moved.target->parent = level;
      next = moved.target->start;
    }
    sector = Clamp32(next);
    if (!level->parent) chain_base = sector;
  } else {
    *slot = table_entry{};
    type = 0;
  }
  level->SetChanged(true);
  if (IsLinked(disk, t)) UnlinkHolder(HolderList(disk), t);
  delete t;
  return true;
}

void partition_table_iterator::CountLink(const table_holder* parent, int link_index, int delta) {
  const table_entry& e = parent->entries[link_index];
  bool hidden = IsHiddenEntry(e);
  bool after_visible_05 = false;
  bool after_visible_ext = false;
  for (int j = 0; j < link_index; ++j) {
    const table_entry& p = parent->entries[j];
    if (IsHiddenEntry(p)) continue;
    if (p.type() == 0x05) after_visible_05 = true;
    if (IsExtendedPartitionType(p.type())) after_visible_ext = true;
  }
  if (hidden || e.type() == 0x0F || after_visible_05) dos_hidden += delta;
  if (hidden || after_visible_ext) second_ext += delta;
  if (hidden || e.type() == 0x0F) lba_ext += delta;
}

void partition_table_iterator::FixUpLink(table_holder* child) {
  table_holder* parent = child->parent;
  if (!parent || !child->IsLoaded() || IsUnsupportedDisk(disk)) return;
  table_entry& e = parent->entries[child->index & 3];
  uint8_t before[16];
  std::memcpy(before, e.entry, sizeof before);
  e.set_relative_start(child->start - (parent->parent ? chain_base : 0));
  SetChsField(e.entry + mbr::kEntryStartChs, child->start, disk);
  uint64_t end = 0;
  bool have_end = false;
  if (!parent->parent) {
    end = max_end;
    have_end = has_max_end;
  } else {
    for (const table_entry& own : child->entries) {
      if (own.type() == 0 || IsExtendedPartitionType(own.type())) continue;
      uint64_t first = own.target ? own.target->start : uint64_t{child->start} + own.relative_start();
      uint64_t count = own.target ? own.target->length : own.sector_count();
      if (count == 0) continue;
      end = std::max(end, first + count - 1);
      have_end = true;
    }
  }
  // A level without partitions keeps the span it has; there is nothing to measure it by.
  if (have_end && end >= child->start && end <= 0xFFFFFFFFu) {
    SetChsField(e.entry + mbr::kEntryEndChs, static_cast<uint32_t>(end), disk);
    e.set_sector_count(static_cast<uint32_t>(end - child->start + 1));
  }
  if (std::memcmp(before, e.entry, sizeof before) != 0) parent->SetChanged(true);
}

void partition_table_iterator::ComputePosition() {
  const table_entry& e = level->entries[index];
  uint64_t s;
  if (IsExtendedPartitionType(type)) {
    if (!level->parent) {
      s = e.relative_start();
      ext_base = chain_base = e.relative_start();
      ext_length = e.sector_count();
      max_end = 0;
      has_max_end = false;
    } else {
      s = uint64_t{ext_base} + e.relative_start();
    }
    length = 1;
  } else {
    s = (level->parent ? uint64_t{level->start} : 0) + e.relative_start();
    length = e.sector_count();
  }
  if (e.target) s = e.target->start;
  sector = Clamp32(s);
  if (level->parent && !IsExtendedPartitionType(type) && length > 0) {
    max_end = std::max(max_end, Clamp32(uint64_t{sector} + length - 1));
    has_max_end = true;
  }
}

bool partition_table_iterator::Next(LeaveCallback callback, void* argument) {
  if (done_ || !root) return false;
  holder* cur = Current();
  if (type != 0 && cur && cur->IsTable()) {
    if (level) CountLink(level, index, +1);
    new_level = true;
    level = static_cast<table_holder*>(cur);
    second_pass = false;
    index = 0;
  } else if (!level) {
    // The walk never entered the master boot record (closed disk or no tree).
    done_ = true;
    type = 0;
    return false;
  } else {
    ++index;
  }
  while (index >= 4) {
    if (!second_pass) {
      second_pass = true;
      index = 0;
      continue;
    }
    table_holder* finished = level;
    // Levels are written bottom-up so that a link only ever names a record already on the disk;
    // once one write failed, its parents stay pending rather than link to what is not there.
    if ((mode & kLayoutWrite) && finished->IsChanged() && !write_error) WriteLevel(finished);
    table_holder* parent = finished->parent;
    int at = finished->index & 3;
    level = parent;
    if (callback) callback(argument);
    if (!parent) {
      done_ = true;
      type = 0;
      return false;
    }
    CountLink(parent, at, -1);
    FixUpLink(finished);
    index = at + 1;
  }
  type = level->entries[index].type();
  bool extended = IsExtendedPartitionType(type);
  if (second_pass != extended) type = 0;
  if (type) ComputePosition();
  return true;
}

void partition_table_iterator::WriteLevel(table_holder* t) {
  // Never write over a table we could not read, nor on a disk that must stay as it is.
  if (IsUnsupportedDisk(disk) || !t->IsLoaded() || (t->flags & kHolderReadFailed)) {
    t->flags |= kHolderWriteFailed;
    error = write_error = true;
    return;
  }
  const bool is_mbr = !t->parent;
  uint8_t* buf = GetSectorBuffer();
  uint32_t done = 0;
  if (disk->sector_size < mbr::kSectorBytes) {
    t->flags |= kHolderWriteFailed;
    error = write_error = true;
    return;
  }
  if (is_mbr) {
    if (!disk->Io(kOpRead, t->start, buf, 1, &done)) {
      t->flags |= kHolderReadFailed;
      error = write_error = true;
      return;
    }
  } else {
    std::memset(buf, 0, disk->sector_size);
  }
  const uint8_t* location = disk->GetBootManagerRecord();
  const bool mbr_ext = disk->IsMbrExt();
  if (is_mbr) {
    if (!mbr::HasSignature(buf)) {
      std::memset(buf, 0, mbr::kSectorBytes);
      std::memcpy(buf, kBuiltInBootCode, mbr::kBootCodeBytes);
    } else if (mbr_ext && location && location[kBootRecordReplaceCode]) {
      std::memcpy(buf, kBuiltInBootCode, mbr::kBootCodeBytes);
    }
  }
  buf[mbr::kSignature] = 0x55;
  buf[mbr::kSignature + 1] = 0xAA;

  table_entry* e = t->entries;
  bool any_active = false;
  for (int i = 0; i < 4; ++i)
    if (e[i].type() != 0 && !IsExtendedPartitionType(e[i].type()) && e[i].boot() >= 0x80) any_active = true;
  if (!any_active) {
    int pick = -1;
    if (is_mbr) {
      for (int i = 0; i < 4 && pick < 0; ++i)
        if (IsBootableDosType(e[i].type())) pick = i;
      for (int i = 0; i < 4 && pick < 0; ++i)
        if (e[i].type() != 0 && !IsExtendedPartitionType(e[i].type())) pick = i;
      for (int i = 0; i < 4 && pick < 0; ++i)
        if (e[i].type() != 0) pick = i;
      // An empty table stays empty: a boot flag on an unused entry reads as a partition of
      // size 0 to other tools.
    }
    for (int i = 0; i < 4; ++i) e[i].entry[mbr::kEntryBoot] = i == pick ? 0x80 : 0;
  }

  const bool with_record = !is_mbr || mbr_ext;
  for (int i = 0; i < 4; ++i) {
    uint8_t* out = mbr::Entry(buf, i);
    std::memcpy(out, e[i].entry, mbr::kEntryBytes);
    if (with_record) buf[mbr::kShortRecord + 4 + i] = 0;
    uint8_t real = e[i].type();
    if (e[i].hidden_mode == kHiddenByType && IsHideablePartitionType(real & ~0x10)) {
      out[mbr::kEntryType] = real | 0x10;
    } else if (e[i].hidden_mode != kVisible && with_record) {
      buf[mbr::kShortRecord + 4 + i] = real;
      if (real != 0) out[mbr::kEntryType] = e[i].hidden_mode == kHiddenByZeroType ? 0 : 0xBB;
    }
  }
  if (with_record) WriteShortRecord(buf, is_mbr ? location : nullptr);

  if (!disk->Io(kOpWrite, t->start, buf, 1, &done)) {
    // The changed mark stays: the level is still not on the disk.
    t->flags |= kHolderWriteFailed;
    error = write_error = true;
    return;
  }
  t->flags &= ~uint32_t{kHolderNoSignature | kHolderNotBlank | kHolderWriteFailed};
  t->SetChanged(false);
}
