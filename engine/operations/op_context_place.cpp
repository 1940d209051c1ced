// The limits the open operation context may take and the place of its result, recomputed after
// every parameter; the context itself is opened and kept by op_context.cpp.
#include "engine/operations/op_context_place.h"
#include "engine/operations/op_context.h"

#include <algorithm>

#include "engine/common/codes.h"
#include "engine/model/archive_computer.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/operations/info_list.h"
#include "engine/operations/journal.h"
#include "engine/tables/layout.h"
#include "engine/common/state.h"
#include "engine/operations/operations.h"
#include "engine/operations/op_context_apply.h"
#include "engine/operations/pending.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"

namespace {

// The one context, which op_context.cpp keeps.
operation_context& ctx = OperationContext();

bool Align(AlignMode mode, uint32_t* lba) {
  return ctx.target_disk && AlignSector(mode, lba, ctx.target_disk->Geometry());
}

// The last sector of the cylinder that holds sector; the sector itself when it cannot be aligned.
uint32_t CylinderEnd(uint64_t sector) {
  if (sector > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  uint32_t s = static_cast<uint32_t>(sector);
  Align(kAlignCylinderEnd, &s);
  return s;
}

// A size from begin whose last sector is rounded up to its cylinder's end.
uint32_t RoundedSize(uint32_t begin, uint32_t size) {
  if (size == 0) return 0;
  return CylinderEnd(uint64_t{begin} + size - 1) - begin + 1;
}

}  // namespace

// The holder's extent; a logical partition's widened down to its table level when that lies lower.
void HolderExtent(holder* h, uint32_t* begin, uint32_t* size) {
  uint64_t first = h->start;
  if (!h->IsPrimary() && h->parent && h->parent->start < h->start) first = h->parent->start;
  *begin = static_cast<uint32_t>(first);
  *size = static_cast<uint32_t>(h->End() - first);
}

namespace {

// The sizes the result may have from ctx.begin to the free area's end: min from a minimal plan,
// max and fit from a plan at full size, each ending at a cylinder's end; exact_min and exact_fit
// are the same two plans unrounded, for a result that keeps its own end.
resizer::Message ComputeMinimumSize(uint32_t* min, uint32_t* max, uint32_t* fit, uint32_t* exact_min = nullptr,
                                    uint32_t* exact_fit = nullptr) {
  const uint64_t free_end = uint64_t{ctx.free_begin} + ctx.free_size;
  ctx.size = free_end > ctx.begin ? static_cast<uint32_t>(free_end - ctx.begin) : 0;
  ctx.params.minimal = 1;
  resizer::Message m = PlanContextResult();
  ctx.params.minimal = 0;
  if (min) *min = RoundedSize(ctx.begin, ctx.info.fs_size);
  if (exact_min) *exact_min = ctx.info.fs_size;
  if (m) return m;
  if (!max && !fit && !exact_fit) return nullptr;
  m = PlanContextResult();
  const uint32_t f = ctx.info.fs_size;
  if (exact_fit) *exact_fit = f;
  // A free area that ends off the cylinder grid (a table made for 1 MiB alignment) ends the
  // result there: rounded on, the size would reach into the next partition.
  uint32_t mx = RoundedSize(ctx.begin, f);
  if (free_end > ctx.begin && mx > free_end - ctx.begin) mx = static_cast<uint32_t>(free_end - ctx.begin);
  uint32_t ft = f;
  if (ctx.params.kind == FS_FAT16 && !ctx.bigend && uint64_t{mx} > uint64_t{f} + ctx.info.block - 1) {
    uint32_t end = ctx.begin + f - 1;
    if (Align(kAlignDownToCylinderEnd, &end) && end >= ctx.begin) {
      mx = end - ctx.begin + 1;
      ft = std::min(ft, mx);
    }
  }
  if (max) *max = mx;
  if (fit) *fit = ft;
  return m;
}

}  // namespace

// Gives back the letter the context took.
void ReleaseContextLetter() {
  if (!ctx.letter_taken) return;
  if (pv_computer* c = FindComputerById(ctx.letter_computer)) c->free_letters |= DriveLetterBit(ctx.letter_taken);
  ctx.letter_taken = 0;
}

namespace {

void ReserveContextLetter() {
  ReleaseContextLetter();
  pv_computer* c = ctx.target_disk ? ctx.target_disk->computer : nullptr;
  if (!c || c->os_letters_slot >= 8) return;
  if (ctx.letter_set && !IsDriveLetter(ctx.letter)) return;
  uint8_t wanted = 0;
  if (IsDriveLetter(ctx.letter)) {
    if (!(c->free_letters & DriveLetterBit(ctx.letter))) return;
    wanted = ctx.letter;
  } else {
    const uint8_t type =
        ctx.type ? ctx.type
                 : PartitionTypeOfRecord(ctx.params.kind, ctx.info.fs, ctx.info.options, ctx.lba, ctx.size,
                                         ctx.found_type);
    if (ctx.hidden || !TypeCarriesLetter(type)) return;
    for (uint8_t l = 'C'; l <= 'Z' && !wanted; ++l)
      if (c->free_letters & DriveLetterBit(l)) wanted = l;
    if (!wanted) return;
  }
  c->free_letters &= ~DriveLetterBit(wanted);
  ctx.letter_taken = wanted;
  ctx.letter_computer = c->id;
}

// A context on an existing partition whose disk, entry kind, place and size are still those it was
// opened with: the user changed none of them, so the partition stays exactly where it is, on
// the cylinder grid or off it (tables made for 1 MiB alignment).
bool KeepsOwnPlace(holder* h) {
  if (!h || !h->IsPartition() || h->disk != ctx.target_disk || h->IsPrimary() != (ctx.primary != 0)) return false;
  uint32_t begin = 0, size = 0;
  HolderExtent(h, &begin, &size);
  return ctx.begin_req == begin && ctx.size_req == size && size != 0;
}

// A step being queued that asks the partition to move but whose result, aligned, is the
// partition where it stood when the context opened, with nothing asked but a place: queued, it
// would commit as done with nothing done. Replays keep what they replay, so journals recorded
// before the refusal still run.
bool LandsWhereItStood() {
  if (!ctx.recorded_step || ctx.recorded_step != OpenStepMarkId() || St().tmp || JournalReplaying()) return false;
  if (ctx.op_code != ENGINE_CONTEXT || ctx.asks_more_than_place || !ctx.opened_disk) return false;
  if (ctx.begin_req == ctx.opened_begin) return false;
  return ctx.target_disk == ctx.opened_disk && (ctx.primary != 0) == (ctx.opened_primary != 0) &&
         ctx.full_begin == ctx.opened_begin && ctx.full_size == ctx.opened_size && ctx.begin == ctx.opened_start;
}

// A placement failure: the error of the command, except while the journal is replayed or
// committed, where the parameters that follow in the same step may still place the result.
void PlacementFailed(uint32_t error) {
  ctx.placement_error = error;
  if (JournalReplaying()) {
    ctx.deferred_error = error;
    return;
  }
  SetError(error);
}

}  // namespace

void DropCopySource() {
  if (St().tmp) {
    ctx.format_only = 1;
  } else if (ctx.op) {
    ctx.op->record = nullptr;
    ctx.op->boot_record = 0;
  }
  if (ctx.op_code == ENGINE_COPY) {
    ctx.op_code = ENGINE_CREATE;
    delete ctx.before;
    ctx.before = nullptr;
  } else if (ctx.op_code == ENGINE_CONTEXT) {
    ctx.op_code = ENGINE_FORMAT;
  }
}

// The result replaces an existing partition: it takes that partition's place, entry and flags.
void SetTargetHolder(holder* t) {
  engine_state& st = St();
  if (t && (!t->IsPartition() || !IsWritablePartition(t))) return SetError(UnwritableError(t->disk));
  if (t == ctx.target && t) return;
  if (ctx.target) {
    ctx.target->SetExcluded(false);
    if (st.tmp && ctx.edited_holder) ctx.edited_holder->SetExcluded(true);
    ctx.target = nullptr;
  }
  if (!t) {
    // Clearing a target that was never set leaves the place the caller gave.
    if (!ctx.target_saved.valid) return;
    const auto& saved = ctx.target_saved;
    ctx.target_disk = saved.target_disk;
    ctx.begin_req = saved.begin_req;
    ctx.size_req = saved.size_req;
    ctx.primary = saved.primary;
    ctx.active = saved.active;
    ctx.index = saved.index;
    ctx.target_saved.valid = 0;
    return;
  }
  ctx.target_saved = {ctx.target_disk, ctx.begin_req, ctx.size_req, ctx.primary, ctx.active, ctx.index, 1};
  if ((!st.cur_holder && !ctx.source) || t == st.cur_holder || t == ctx.edited_holder || t == ctx.source) {
    ctx.target_disk = nullptr;
    return;
  }
  ctx.target_disk = t->disk;
  HolderExtent(t, &ctx.begin_req, &ctx.size_req);
  ctx.primary = t->IsPrimary();
  ctx.active = t->IsActive();
  ctx.index = t->index;
  if (st.tmp) {
    ctx.target = t;
    t->SetExcluded(true);
    return;
  }
  // Outside tmp mode the replaced partition goes at once, by the delete operation.
  holder* keep_current = st.cur_holder == t ? nullptr : st.cur_holder;
  DeletePartitionHolder(t);
  st.cur_holder = keep_current;
  ctx.target = nullptr;
}

namespace {

// Undelete: a partition is placed only where a processor recognises a file system that starts at
// the asked sector and fits the free area; nothing else is offered. Nothing is written here: the
// commit's replay copies the found file system onto its own place (a raw copy) and writes the
// entry.
void PlaceUndeleted(bool primary_here, bool logical_here) {
  stddisk* d = ctx.target_disk;
  const uint64_t free_end = uint64_t{ctx.free_begin} + ctx.free_size;
  const uint32_t begin = ctx.begin_req;
  if (!begin || begin < ctx.free_begin || begin >= free_end || ctx.op->record) return PlacementFailed(kEngineNoRoom);
  if (ctx.size_req && begin + uint64_t{ctx.size_req} > free_end) return PlacementFailed(kEngineNoRoom);
  const uint32_t available = ctx.size_req ? ctx.size_req : static_cast<uint32_t>(free_end - begin);
  // The extended boot record of a logical partition goes in the cylinder before it.
  uint32_t table = begin;
  if (!Align(kAlignPreviousCylinder, &table) || table < ctx.free_begin || table >= begin) logical_here = false;
  if (!primary_here && !logical_here) return PlacementFailed(kEngineNoPlace);
  ctx.primary_locked = primary_here != logical_here;
  if (St().tmp || ctx.primary_locked) ctx.primary = primary_here;
  ctx.gap = ctx.primary ? 0 : begin - table;
  if (ctx.undelete == 2 && St().tmp) return;

  partition_info_record* found = FindInfoRecord(d, begin, available);
  const bool made = !found;
  if (made) found = MakeInfoRecord(nullptr, false, &EngineCancelFlag(), d, begin, available);
  const uint8_t open_code = found->info.fs_error ? resizer::MessageCode(found->info.fs_error) : 0;
  if (open_code >= 1 && open_code <= 6) found->info.fs = FS_NONE;
  const auto drop = [&] {
    if (made) {
      UnlinkInfoRecord(found);
      delete found;
    }
  };
  if (found->info.fs == FS_NONE || found->info.fs_size == 0 || found->info.fs_size > available) {
    drop();
    return PlacementFailed(kEngineNoRoom);
  }
  uint32_t size = CylinderEnd(uint64_t{begin} + found->info.fs_size - 1) - begin + 1;
  if (size > available) size = found->info.fs_size;
  found->info.size = size;
  ctx.op->info = found->info;
  ctx.info = found->info;
  ctx.info.disk = d;
  ctx.info.begin = begin;
  ctx.info.size = size;
  ctx.begin = begin;
  ctx.size = size;
  ctx.full_begin = begin - ctx.gap;
  ctx.full_size = ctx.gap + size;
  ctx.full_known = 1;
  ctx.filled = 1;
  ctx.type = 0;
  ctx.params.kind = found->info.fs;
  if (St().tmp) {
    ctx.type = PartitionTypeOfRecord(ctx.params.kind, found->info.fs, found->info.options, ctx.lba, ctx.size);
    return;
  }
  ctx.op->record = found;
  ReserveContextLetter();
  if (!St().disk_mode) ApplyContextToModel();
  FlushContext();
}

void FinishPlacement();

// The step is refused and leaves the journal when it ends; the model keeps the partition.
void Unchanged() {
  ctx.full_known = 0;
  PlacementFailed(kEngineNothingChanges);
}

}  // namespace

void ReleaseContextLetterForFlush() { ReleaseContextLetter(); }

void RecomputeContext() {
  ctx.free_known = ctx.size_known = ctx.full_known = ctx.filled = 0;
  ctx.free_begin = ctx.free_size = ctx.minimum = ctx.maximum = ctx.full_begin = ctx.full_size = 0;
  ctx.primary_locked = 1;
  ctx.deferred_error = 0;
  ctx.placement_error = 0;
  if (St().error) return;
  if (!ctx.op) return SetError(kEngineNoContext);
  // The volume is checked before any place is looked for: a file system with errors is refused
  // for what it is wherever it would go, and a free area too small for it is not the reason.
  if (ctx.op->record && !ctx.format_only && ctx.params.kind != 0) {
    holder* checked = ctx.source ? ctx.source : ctx.holder_;
    bool changed = false;
    resizer::Message m = ctx.op->record->Check(checked, &changed, true);
    // A file system that could not be read at the start is not checked again: the step is
    // refused with the failure it met then, not by its plan alone ("Resize impossible").
    if (!m && !EngineCancelled()) m = ctx.op->record->KeptFailure();
    if (EngineCancelled() && !m) return SetError(kEngineCheckFailed);
    if (m) {
      St().last_error = m;
      return SetError(resizer::MessageCode(m) == resizer::kCodeCanceled ? kEngineCheckFailed : kEngineVolumeErrors);
    }
  }
  stddisk* d = ctx.target_disk;

  // The holder's own space counts as free while the area is chosen.
  holder* h = ctx.holder_;
  // A partition that this create made in the model is only where the context put it a change
  // ago: it has no place of its own to keep. The commit places it without one, and the plan must
  // give the place the commit writes.
  holder* stands = ctx.op_code == ENGINE_CREATE ? nullptr : h;
  const bool keep = KeepsOwnPlace(stands);
  // The partition's own sectors are free while the area is chosen, though the free areas around
  // it are trimmed to the cylinder grid and may leave part of it out.
  const bool own_disk = h && d && h->disk == d;
  uint32_t own_begin = 0, own_size = 0;
  if (own_disk) HolderExtent(h, &own_begin, &own_size);
  const uint64_t own_end = uint64_t{own_begin} + own_size;
  const bool opened = own_disk && ctx.opened_disk == d && ctx.opened_size;
  const uint64_t opened_end = uint64_t{ctx.opened_begin} + ctx.opened_size;
  const bool exclude = h && !h->excluded;
  if (exclude) h->SetExcluded(true);
  holder* area = nullptr;
  uint64_t area_start = 0, area_end = 0;
  bool primary_here = false, logical_here = false;
  bool entry_lacking = false;  // a free area turned down only for the kind of entry it can take
  for (holder* f = d ? d->holders_first : nullptr; f; f = f->next) {
    if (!f->IsFree() || f->IsTable() || f->IsPartition()) continue;
    if (keep) {
      // The free areas are trimmed to the cylinder grid: the one around the partition may
      // cover only part of it, and the partition itself is room enough for its own kind.
      if (f->start < own_end && own_begin < f->End()) area = f, area_start = f->start, area_end = f->End();
      continue;
    }
    const bool fits = ctx.undelete || (ctx.primary ? CanCreatePrimaryHere(f) : CanCreateLogicalHere(f));
    if (!fits) {
      entry_lacking = true;
      continue;
    }
    // A free area is cut to tracks and cylinders; a deleted partition may have used all the
    // sectors between its neighbours.
    uint64_t start = f->start, end = f->End();
    if (ctx.undelete) {
      if (f->prev && f->prev->End() < start) start = f->prev->End();
      const uint64_t next = f->next ? f->next->start : uint64_t{d->last_sector} + 1;
      if (next > end) end = next;
    }
    if (own_disk && f->start < own_end && own_begin < f->End()) {
      start = std::min<uint64_t>(start, own_begin);
      end = std::max(end, own_end);
    }
    // The sectors the partition had when the context opened stay its own while the context is
    // open: in model mode every parameter is applied at once, and a shrink asked before a move
    // would otherwise hand back only the part of its old place the grid leaves, not what it asked
    // with the same parameters in a single pass (the tail past a disk's last whole cylinder).
    if (opened && start < opened_end && ctx.opened_begin < end) {
      start = std::min<uint64_t>(start, ctx.opened_begin);
      end = std::max(end, opened_end);
    }
    if (ctx.begin_req) {
      const uint64_t last = uint64_t{ctx.begin_req} + std::max<uint32_t>(ctx.size_req, 1) - 1;
      if (ctx.begin_req >= start && last < end) area = f, area_start = start, area_end = end;
    } else if (!area || f->length > area->length) {
      area = f;
      area_start = start;
      area_end = end;
    }
  }
  uint32_t error = 0;
  if ((!area && !keep) || !IsTableWritable(d)) {
    error = d && !d->whole_in_use.empty() ? kEngineInUse : kEngineNoRoom;
    // Free sectors with no entry to name them: the table, not the room, is what is missing.
    if (error == kEngineNoRoom && !area && entry_lacking && !d->CanCreatePrimary() && !d->CanCreateLogical())
      error = kEngineNoPlace;
  } else {
    // Free areas already begin at a track start; a second alignment would lose a track.
    uint64_t start = area ? area_start : own_begin, end = area ? area_end : own_end;
    if (!ctx.undelete && d->sectors_per_track && start % d->sectors_per_track) {
      uint32_t s = static_cast<uint32_t>(start);
      Align(kAlignNextTrackInside, &s);
      start = s;
    }
    if (keep) {
      start = std::min<uint64_t>(start, own_begin);
      end = std::max(end, own_end);
    }
    ctx.free_begin = static_cast<uint32_t>(start);
    ctx.free_size = start < end ? static_cast<uint32_t>(end - start) : 0;
    ctx.maximum = ctx.free_size;
    primary_here = CanCreatePrimaryHere(area);
    logical_here = CanCreateLogicalHere(area);
    if (keep) (h->IsPrimary() ? primary_here : logical_here) = true;
    ctx.primary_locked = primary_here != logical_here;
    if (!primary_here && !logical_here && !h) error = kEngineNoPlace;
  }
  if (exclude) h->SetExcluded(false);
  if (error) return PlacementFailed(error);
  ctx.free_known = 1;

  if (ctx.undelete) return PlaceUndeleted(primary_here, logical_here);

  const uint32_t free_last = ctx.free_begin + ctx.free_size - 1;
  bool stick = false;
  uint32_t lowest = ctx.free_begin, fallback = ctx.free_begin, aligned_min = 0, fit = 0;
  if (ctx.primary) {
    ctx.gap = 0;
    ctx.begin = ctx.free_begin;
    resizer::Message m = ComputeMinimumSize(&ctx.minimum, &ctx.maximum, &fit);
    if (m) return PlacementFailed(kEngineMinimumFailed);
    if (!Align(kAlignUpToCylinder, &lowest) || lowest > free_last) {
      stick = true;
    } else {
      ctx.begin = lowest;
      if (ComputeMinimumSize(&aligned_min, nullptr, nullptr)) stick = true;
    }
  } else {
    if (!Align(kAlignUpToCylinder, &lowest) || lowest > free_last) {
      if (!keep) return PlacementFailed(kEngineNoRoom);
      lowest = ctx.free_begin;
    }
    fallback = lowest;
    ctx.gap = d->sectors_per_track;
    ctx.begin = lowest + ctx.gap;
    resizer::Message m = ComputeMinimumSize(&ctx.minimum, &ctx.maximum, &fit);
    if (m) return PlacementFailed(kEngineMinimumFailed);
    ctx.minimum += ctx.gap;
    ctx.maximum += ctx.gap;
    fit += ctx.gap;
    aligned_min = ctx.minimum;
  }
  ctx.size_known = 1;

  if (keep) {
    // The begin and the gap before a logical partition stay, and no end is rounded to a
    // cylinder the user never asked for. Only the file system's own limits change the size: a
    // result too small for it grows, and a FAT16 result without bigend ends with its file
    // system when that is more than a block shorter (as a rounded end would).
    ctx.gap = static_cast<uint32_t>(h->start - own_begin);
    ctx.begin = static_cast<uint32_t>(h->start);
    uint32_t kept_min = 0, kept_fit = 0;
    if (ComputeMinimumSize(nullptr, nullptr, nullptr, &kept_min, &kept_fit))
      return PlacementFailed(kEngineMinimumFailed);
    uint64_t size = own_size;
    const uint64_t fs_end = uint64_t{kept_fit} + ctx.gap;
    if (ctx.params.kind == FS_FAT16 && !ctx.bigend && size > fs_end + ctx.info.block - 1) size = fs_end;
    size = std::max(size, uint64_t{kept_min} + ctx.gap);
    if (own_begin + size - 1 > free_last) return PlacementFailed(kEngineNoRoom);
    // A dialog shows the partition's own size within the limits it may choose from.
    ctx.minimum = std::min<uint32_t>(ctx.minimum, static_cast<uint32_t>(size));
    ctx.maximum = std::max<uint32_t>(ctx.maximum, static_cast<uint32_t>(size));
    ctx.full_begin = own_begin;
    ctx.full_size = static_cast<uint32_t>(size);
    ctx.size = ctx.full_size - ctx.gap;
    ctx.full_known = 1;
    if (LandsWhereItStood()) return Unchanged();
    return FinishPlacement();
  }

  // A begin asked right of where the partition stands is rounded up to a cylinder start, one
  // asked left of it down: the rounding never turns a move to the other side of its start.
  uint32_t stood = 0, stood_size = 0;
  int toward = 0;
  if (stands && stands->disk == d && ctx.begin_req) {
    HolderExtent(stands, &stood, &stood_size);
    toward = ctx.begin_req > stood ? 1 : ctx.begin_req < stood ? -1 : 0;
  }
  // A change of kind where the partition stands (a logical partition made primary, or back)
  // keeps the data where it is: only the extended boot record's track before a logical
  // partition comes or goes, on the grid or off it.
  if (stands && stands->disk == d && ctx.begin_req && ctx.begin_req == stood && ctx.size_req == stood_size &&
      (h->IsPrimary() != 0) != (ctx.primary != 0)) {
    ctx.gap = ctx.primary ? 0 : d->sectors_per_track;
    if (h->start < uint64_t{ctx.free_begin} + ctx.gap) return PlacementFailed(kEngineNoRoom);
    ctx.begin = static_cast<uint32_t>(h->start);
    uint32_t kept_min = 0, kept_fit = 0;
    if (ComputeMinimumSize(nullptr, nullptr, nullptr, &kept_min, &kept_fit))
      return PlacementFailed(kEngineMinimumFailed);
    const uint64_t full_begin = h->start - ctx.gap;
    const uint64_t size = std::max(uint64_t{ctx.gap} + h->length, uint64_t{kept_min} + ctx.gap);
    if (full_begin + size - 1 > free_last) return PlacementFailed(kEngineNoRoom);
    ctx.full_begin = static_cast<uint32_t>(full_begin);
    ctx.full_size = static_cast<uint32_t>(size);
    ctx.size = ctx.full_size - ctx.gap;
    ctx.full_known = 1;
    return FinishPlacement();
  }
  // A partition off the cylinder grid (a table made for 1 MiB alignment) asked to keep its start
  // keeps it: rounded to the grid, a shrink or a grow would move every byte of the volume. Its
  // end is where the size asked puts it, within the file system's limits and the free area.
  uint32_t grid_start = stood;
  if (stands && stands->disk == d && ctx.begin_req && toward == 0 && (h->IsPrimary() != 0) == (ctx.primary != 0) &&
      (!Align(kAlignCylinderStart, &grid_start) || grid_start != stood) && h->start >= stood) {
    ctx.gap = static_cast<uint32_t>(h->start - stood);
    ctx.begin = static_cast<uint32_t>(h->start);
    uint32_t kept_min = 0, kept_fit = 0;
    if (ComputeMinimumSize(nullptr, nullptr, nullptr, &kept_min, &kept_fit))
      return PlacementFailed(kEngineMinimumFailed);
    const uint64_t room = uint64_t{free_last} + 1 - stood;
    uint64_t size = ctx.size_req ? ctx.size_req : room;
    // As for a partition kept in place: a FAT16 result without bigend ends with its file system
    // when that is more than a block shorter, and a result too small for it grows.
    const uint64_t fs_end = uint64_t{kept_fit} + ctx.gap;
    if (ctx.params.kind == FS_FAT16 && !ctx.bigend && size > fs_end + ctx.info.block - 1) size = fs_end;
    // Raw data has no processor to grow it: as on the grid, the result ends at most with the
    // data rounded to its cylinder's end, and a logical's extended partition gets no more room
    // than that.
    if (ctx.params.kind == FS_NONE)
      size = std::min({size, uint64_t{RoundedSize(ctx.begin, kept_fit)} + ctx.gap, room});
    size = std::max(size, uint64_t{kept_min} + ctx.gap);
    if (size > room) return PlacementFailed(kEngineNoRoom);
    ctx.full_begin = stood;
    ctx.full_size = static_cast<uint32_t>(size);
    ctx.size = ctx.full_size - ctx.gap;
    ctx.full_known = 1;
    if (LandsWhereItStood()) return Unchanged();
    return FinishPlacement();
  }
  uint32_t begin = ctx.begin_req ? ctx.begin_req : ctx.free_begin;
  uint32_t size = ctx.size_req ? ctx.size_req : ctx.free_size;
  bool pulled_back = false;  // the area's end pushed the begin back: from then on it rounds down
  for (int round = 0; round < 64; ++round) {
    Align(toward > 0 && !pulled_back ? kAlignUpToCylinder : kAlignCylinderStart, &begin);
    if (stick || begin < lowest) {
      begin = fallback;
      stick = true;
    }
    size = std::min(size, fit);
    size = std::max(size, stick ? ctx.minimum : aligned_min);
    if (uint64_t{begin} + size - 1 > free_last && !stick && size <= ctx.free_size) {
      begin = free_last + 1 - size;
      pulled_back = true;
      continue;
    }
    break;
  }
  if ((toward > 0 && begin < stood) || (toward < 0 && begin > stood)) {
    // The only room is on the other side of the start: the partition stays where it stands
    // when that is a cylinder start, else there is no room for the move asked.
    uint32_t grid = stood;
    if (!Align(kAlignCylinderStart, &grid) || grid != stood) return PlacementFailed(kEngineNoRoom);
    begin = stood;
  }
  // The result never leaves its free area, whatever the rounding asked for.
  if (uint64_t{begin} + size - 1 > free_last) return PlacementFailed(kEngineNoRoom);
  uint32_t end = CylinderEnd(uint64_t{begin} + size - 1);
  if (end > free_last) end = free_last;
  size = end - begin + 1;
  ctx.full_begin = begin;
  ctx.full_size = size;
  ctx.begin = begin + ctx.gap;
  ctx.size = size - ctx.gap;
  ctx.full_known = 1;
  if (LandsWhereItStood()) return Unchanged();
  FinishPlacement();
}

namespace {

// Plans the result at the place chosen, takes its letter and, in model mode, applies it.
void FinishPlacement() {
  if (PlanContextResult()) return PlacementFailed(kEnginePlanFailed);
  const bool copies = ctx.op->record && !ctx.format_only;
  if (copies && ctx.params.kind == 0 && ctx.op->record->info.fs != FS_NONE) {
    ctx.info = ctx.op->record->info;
    ctx.info.disk = ctx.target_disk;
    ctx.info.begin = ctx.begin;
    ctx.info.size = ctx.size;
  }
  ctx.filled = 1;
  ReserveContextLetter();
  if (!St().tmp && !St().disk_mode) ApplyContextToModel();
}

}  // namespace
