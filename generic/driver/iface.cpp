#include "generic/driver/iface.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "generic/move/safe_move.h"
#include "generic/simpledisk.h"
#include "library/bitmap.h"

namespace resizer {
namespace {

fs_processor_factory fs_processor_factories[kFsKindSlots] = {};
snapshot_disk_maker snapshot_maker = nullptr;

const fs_params kNoParams{};

// What a full check found, for the copy that follows it. Few are kept: the check before a step
// is the last one the person waited for, and each holds a volume's bitmaps.
struct kept_check {
  std::unique_ptr<FSProcessor> processor;
  simpledisk* disk;
  uint32_t begin, size;
  int32_t kind;
  uint64_t state;
};
constexpr size_t kKeptChecks = 2;
std::mutex kept_lock;
std::vector<kept_check> kept_checks;

void KeepCheck(std::unique_ptr<FSProcessor> processor, const partition_info& place, uint64_t state) {
  // A disk that goes takes its kept checks with it.
  ForgetDisksAsTheyGo(&ForgetCheckedOf);
  const std::lock_guard<std::mutex> hold(kept_lock);
  auto same_place = [&](const kept_check& k) {
    return k.disk == place.disk && k.begin == place.begin && k.size == place.size;
  };
  kept_checks.erase(std::remove_if(kept_checks.begin(), kept_checks.end(), same_place), kept_checks.end());
  if (kept_checks.size() >= kKeptChecks) kept_checks.erase(kept_checks.begin());
  const int32_t kind = processor->GetFsKind();
  kept_checks.push_back({std::move(processor), place.disk, place.begin, place.size, kind, state});
}

// The kept check of the volume at the record's place, when the volume still has the state that
// check began with; it is handed over once (a copy changes what it found).
std::unique_ptr<FSProcessor> TakeCheck(const partition_info& place, int32_t kind, uint64_t state) {
  const std::lock_guard<std::mutex> hold(kept_lock);
  for (auto k = kept_checks.begin(); k != kept_checks.end(); ++k) {
    if (k->disk != place.disk || k->begin != place.begin || k->size != place.size) continue;
    std::unique_ptr<FSProcessor> found;
    if (k->kind == kind && k->state == state && state != 0) found = std::move(k->processor);
    kept_checks.erase(k);
    return found;
  }
  return nullptr;
}

// A copy whose destination overlaps its source on one disk is a move: the sectors of the
// source's file system go to the destination's start through the recorded, resumable move, then
// the processor does its work in place there (for the raw processor, the boot fields). So no
// processor ever copies over its own source, and every one gets the same safety.
void MoveThenCopy(FSProcessor* src, FSProcessor* dst, const fs_params& p, uint8_t* modified) {
  const uint64_t count = src->fs_size;
  // The driver moves no more than the destination holds: a larger source is shrunk in its old
  // place first (ShrinkInOldPlace).
  if (count > dst->sectors || src->sector_size != dst->sector_size) throw Error(msg::kResizeImpossible);
  const uint64_t from = src->start, to = dst->start;
  dst->progress_total = src->fs_size;
  dst->progress(0, dst->progress_total);
  bool split = false;
  // Where the moved sectors are the new file system as they stand, its free blocks need not go
  // along; a rewrite reads the source at its new place through its own maps, so all of it goes.
  const sectors_in_use use = dst->KeepsLayoutOf(*src) ? src->SectorsInUse() : sectors_in_use();
  try {
    MoveOverlapping(
        dst->disk, from, to, count,
        [dst](uint64_t done, uint64_t) {
          dst->written = static_cast<uint32_t>(done);
          dst->ReportProgress();
        },
        &split, &use);
  } catch (...) {
    if (modified && split) *modified = 1;
    throw;
  }
  // The source now begins where the destination does; sectors it tracks moved with it.
  const uint32_t fs = src->fs_size;
  src->SetPartition(src->disk, src->sector_size, dst->start, dst->sectors, src->cancel_given, src->progress, nullptr);
  src->fs_size = fs;
  src->DisableCancel();
  for (uint32_t& t : src->tracked)
    if (t != 0 && t >= from && t < from + count) t = static_cast<uint32_t>(t - from + to);
  // No table names the new place yet, and until one does the move may still be taken back, at
  // once or at the next start: whatever the processor writes there (a grow rewrites metadata) is
  // kept first as the move left it.
  moved_sectors_guard guard(dst->disk);
  dst->guard = src->guard = &guard;
  try {
    if (dst->KeepsLayoutOf(*src)) {
      // The layout is the source's: the moved sectors are the new file system already, and only
      // the boot fields that name the place change.
      src->UpdateBootSector(p);
      std::memcpy(dst->tracked, src->tracked, sizeof dst->tracked);
    } else {
      dst->CopyFrom(src);
    }
  } catch (...) {
    dst->guard = src->guard = nullptr;
    // The table still names the old place: the data goes back there.
    if (!TakeBackFinishedMoves() && modified) *modified = 1;
    throw;
  }
  dst->guard = src->guard = nullptr;
}

// A move the processor lays out itself at the new start over its own old place, keeping part of
// the file system where it lies (RelocatesOverOwnPlace): far fewer sectors written than a move of
// all of them. Every sector of the old file system the copy overwrites is kept first, under a
// record that stays until a table names the new start: a kill before, during or after the copy,
// up to the table's write, is taken back at the next start to the old file system; a kill after
// it finds the new one whole and lets the record go. False, with nothing written, where the
// processor cannot, or where the record could not be on file (a disk without an identity) or not
// be the disk's one record (an earlier move there still waits for its table): the driver moves
// the sectors then.
bool RelocateOverOwnPlace(FSProcessor* src, FSProcessor* dst, const fs_params& p, uint8_t* modified) {
  if (dst->disk != src->disk || dst->disk->Identity().empty() || FinishedMovePending(dst->disk)) return false;
  sectors_in_use use;
  if (!dst->RelocatesOverOwnPlace(*src, &use)) return false;
  rewrite_guard guard(src->disk, src->start, src->fs_size, dst->start);
  used_sectors_guard old_use(guard, std::move(use));
  dst->guard = src->guard = &old_use;
  try {
    dst->CopyFrom(src);
    dst->guard = src->guard = nullptr;
    // A logical partition's table sector goes just before its new start, written after this: where
    // that lies in the old place, what it replaces is kept as well.
    if (p.base) guard.BeforeWrite(p.base, 1);
    if (!guard.Relocated()) throw Error(guard.LeftUnwritten() ? msg::kNotWritten : msg::kWriteError);
  } catch (...) {
    dst->guard = src->guard = nullptr;
    if (!guard.TakeBack() && modified) *modified = 1;
    throw;
  }
  return true;
}

// A resize or conversion where the file system stands (same start) by a processor whose rewrite
// does not survive a kill by itself (a FAT shrink writes its new tables over the old ones): every
// sector of the old file system is kept the first time the copy overwrites it, so a copy cut
// short is taken back, at once or at the next start, to the file system as it was.
void RewriteInOwnPlace(FSProcessor* src, FSProcessor* dst, uint8_t* modified) {
  rewrite_guard guard(src->disk, src->start, src->fs_size);
  // What the old file system reads is taken before the copy changes the maps it comes from.
  used_sectors_guard old_use(guard, src->SectorsInUse());
  dst->guard = src->guard = &old_use;
  try {
    dst->CopyFrom(src);
    dst->guard = src->guard = nullptr;
    if (!guard.Commit()) throw Error(guard.LeftUnwritten() ? msg::kNotWritten : msg::kWriteError);
  } catch (...) {
    dst->guard = src->guard = nullptr;
    // Sectors past the old file system (a grow) are not kept: they held none of it.
    if (!guard.TakeBack() && modified) *modified = 1;
    throw;
  }
}

// A move to a smaller place that overlaps the old one: the file system is first shrunk in its old
// place to the destination's size, through the same in-place copy a resize without a move takes
// (with that processor's own safety while it works), and flushed. A kill from then on leaves a
// whole, smaller file system in the old partition, and the recorded move carries no more than
// the destination holds. Returns the shrunk file system, opened where it stands.
std::unique_ptr<FSProcessor> ShrinkInOldPlace(FSProcessor* src, const fs_params& p, uint32_t size,
                                              uint8_t* modified) {
  const fs_kind kind = src->GetFsKind();
  // A change of kind is the final copy's: the shrink keeps the kind, and the options that only
  // apply to the kind asked for.
  fs_params shrink;
  if (p.kind == kind) shrink = p;
  shrink.kind = kind;
  shrink.progress = p.progress;
  std::unique_ptr<FSProcessor> shrunk = CreateFSProcessor(kind);
  shrunk->SetPartition(src->disk, src->sector_size, src->start, size, src->cancel_given, p.progress, nullptr);
  shrunk->CalculateParameters(shrink, src);
  shrunk->DisableCancel();
  // Not every processor's resize in place survives a kill part way (a FAT shrink writes its new
  // tables over the old ones): the shrink keeps what it overwrites, and one cut short, or whose
  // result fails the check below, is taken back, at once or at the next start, to the file
  // system as it was.
  rewrite_guard guard(src->disk, src->start, src->fs_size);
  used_sectors_guard old_use(guard, src->SectorsInUse());
  auto take_back = [&] {
    shrunk->guard = src->guard = nullptr;
    if (!guard.TakeBack() && modified) *modified = 1;
  };
  shrunk->guard = src->guard = &old_use;
  try {
    shrunk->CopyFrom(src);
    if (!src->disk->Flush()) throw Error(msg::kWriteError);
  } catch (...) {
    take_back();
    throw;
  }
  shrunk->guard = src->guard = nullptr;
  partition_info place;
  place.disk = src->disk;
  place.sector_size = src->sector_size;
  place.begin = src->start;
  // The shrunk file system spans the destination's size, and the move carries no more: a
  // processor that takes its size from the partition (NTFS) would count the old one.
  place.size = size;
  place.cancel = src->cancel_given;
  std::memcpy(place.tracked, shrunk->tracked, sizeof place.tracked);
  try {
    std::unique_ptr<FSProcessor> opened = OpenFSProcessor(place, kind);
    // A full check of what the shrink wrote, before anything moves: the copy in the new place
    // also relies on one.
    opened->Check(false, false, nullptr);
    opened->DisableCancel();
    if (!guard.Commit()) throw Error(guard.LeftUnwritten() ? msg::kNotWritten : msg::kWriteError);
    return opened;
  } catch (...) {
    take_back();
    throw;
  }
}

}  // namespace

void SetFSProcessorFactory(int32_t kind, fs_processor_factory factory) {
  if (kind >= 0 && kind < kFsKindSlots) fs_processor_factories[kind] = factory;
}

fs_processor_factory GetFSProcessorFactory(int32_t kind) {
  return kind >= 0 && kind < kFsKindSlots ? fs_processor_factories[kind] : nullptr;
}

std::unique_ptr<FSProcessor> CreateFSProcessor(int32_t kind) {
  fs_processor_factory factory = GetFSProcessorFactory(kind);
  if (!factory) throw InvalidFileSystem();
  return std::unique_ptr<FSProcessor>(factory());
}

std::unique_ptr<FSProcessor> OpenFSProcessor(const partition_info& info, int32_t kind, partition_info* refused) {
  if (info.size == 0) throw Error(msg::kInvalidPartitionSize);
  std::unique_ptr<FSProcessor> processor = CreateFSProcessor(kind);
  processor->SetPartition(info.disk, info.sector_size, info.begin, info.size, info.cancel, nullptr, info.tracked);
  try {
    processor->Open();
  } catch (ErrorInSuperblock& e) {
    e.fs_kind = processor->GetFsKind();
    if (refused) processor->DescribeRefused(*refused);
    throw;
  }
  return processor;
}

std::unique_ptr<FSProcessor> DetectFileSystem(const partition_info& info, int32_t preferred,
                                              partition_info* refused) {
  for (int32_t i = 0; i < kFsKindSlots; ++i) {
    if (i == preferred) continue;
    const int32_t kind = i == 0 ? preferred : i;
    try {
      return OpenFSProcessor(info, kind, refused);
    } catch (const InvalidFileSystem&) {
    }
  }
  if (preferred != FS_NONE) throw InvalidFileSystem();
  return OpenFSProcessor(info, FS_NONE);
}

void RunFSOperation(uint32_t flags, const fs_params* params, partition_info* source, partition_info* destination,
                    uint8_t* modified, simpledisk* backup_disk, snapshot_boundaries* boundaries, bitmap* used,
                    backup_reader* reader) {
  const fs_params& p = params ? *params : kNoParams;
  if ((flags & (FSOP_OPEN | FSOP_BACKUP | FSOP_UPDATE_BOOT)) && (!source || !source->disk))
    RESIZER_INTERNAL("generic", "iface", "source drive not specified");
  if ((flags & FSOP_SET_LABEL) && !(flags & (FSOP_OPEN | FSOP_SOURCE_FROM_INFO)))
    RESIZER_INTERNAL("generic", "iface", "source drive not specified");
  if ((flags & (FSOP_SOURCE_FROM_INFO | FSOP_COPY)) && !source)
    RESIZER_INTERNAL("generic", "iface", "source drive not specified");
  if ((flags & (FSOP_DESTINATION | FSOP_SNAPSHOT_BITMAP)) && !destination)
    RESIZER_INTERNAL("generic", "iface", "destination drive not specified");
  const bool fill = destination && !(flags & (FSOP_SET_LABEL | FSOP_DESTINATION | FSOP_BACKUP));
  // The source and destination may be one record; what the later steps need of the source is
  // taken before the destination is overwritten.
  const uint8_t source_check = source ? source->check : 0;

  std::unique_ptr<FSProcessor> src;
  if (flags & FSOP_OPEN) {
    if ((flags & FSOP_DESTINATION) && p.kind == FS_NONE) {
      src = OpenFSProcessor(*source, FS_NONE);
      src->SetInfo(*source);
    } else {
      try {
        // A volume recognised but refused is still described, so that it is shown as it is.
        partition_info* refused = fill ? destination : nullptr;
        src = (!source->detect || (flags & FSOP_BACKUP)) ? OpenFSProcessor(*source, source->fs, refused)
                                                          : DetectFileSystem(*source, source->fs, refused);
      } catch (const ErrorInSuperblock& e) {
        if (fill) destination->fs = e.fs_kind;
        throw;
      }
    }
    const bool same = source_check && src->GetFsKind() == source->fs;
    const uint64_t source_state = source->state;
    if (fill) {
      if (same) {
        if (destination != source) *destination = *source;
      } else {
        src->GetInfo(*destination);
      }
    }
    // A full check notes the volume's state before it reads anything else: a volume written
    // while it runs then no longer matches what it found.
    const bool full_check = (flags & FSOP_CHECK) && (flags & FSOP_MARK_CHECKED);
    const uint64_t state = full_check ? src->StateFingerprint() : 0;
    bool checked = false;
    if (full_check && (flags & FSOP_COPY)) {
      if (std::unique_ptr<FSProcessor> kept = TakeCheck(*source, src->GetFsKind(), state)) {
        src = std::move(kept);
        checked = true;
      }
    }
    // The record's findings stand in for a full walk only while the volume is as it was when
    // they were made; one changed since is checked in full again.
    const bool unchanged = !state || !source_state || state == source_state;
    if ((flags & FSOP_CHECK) && !checked)
      src->Check(!(flags & FSOP_MARK_CHECKED), (flags & FSOP_FIX) != 0, same && unchanged ? source : nullptr);
    if (flags & FSOP_SNAPSHOT_CHECK) src->SnapshotCheck();
    if (fill) {
      src->GetInfo(*destination);
      if (flags & FSOP_MARK_CHECKED) {
        destination->check = 1;
        destination->state = state;
      }
    }
    if (fill && full_check && state && !(flags & (FSOP_FIX | FSOP_SNAPSHOT_CHECK | FSOP_SNAPSHOT_BITMAP |
                                                  FSOP_SOURCE_FROM_INFO | FSOP_UPDATE_BOOT))) {
      KeepCheck(std::move(src), *source, state);
      return;
    }
    if (flags & FSOP_SNAPSHOT_BITMAP) {
      if (!used) RESIZER_INTERNAL("generic", "iface", "invalid bitmap size");
      src->GetSnapshotBitmap(boundaries, used);
      if (used->Size() != destination->blocks) RESIZER_INTERNAL("generic", "iface", "invalid bitmap size");
    }
  }

  if (flags & FSOP_SOURCE_FROM_INFO) {
    int32_t kind = FS_NONE;
    if (p.kind != FS_NONE) {
      if ((flags & FSOP_DESTINATION) && source->fs_error) throw Error(msg::kResizeImpossible);
      if ((flags & FSOP_BACKUP) && !source->check)
        RESIZER_INTERNAL("generic", "iface", "unable to backup unchecked filesystem");
      kind = source->fs;
    }
    src = CreateFSProcessor(kind);
    if (flags & (FSOP_BACKUP | FSOP_UPDATE_BOOT))
      src->SetPartition(source->disk, source->sector_size, source->begin, source->size, source->cancel, nullptr,
                        source->tracked);
    src->SetInfo(*source);
  }

  if (flags & FSOP_SET_LABEL) {
    try {
      src->SetLabel(p);
    } catch (...) {
      if (modified && src->written) *modified = 1;
      throw;
    }
    if (destination) {
      partition_info scratch;
      src->GetInfo(scratch);
      std::memcpy(destination->label, scratch.label, sizeof scratch.label);
    }
  }

  if (flags & FSOP_DESTINATION) {
    // Checked before anything is laid out or formatted, so a copy without a source writes nothing.
    if ((flags & FSOP_COPY) && !src) RESIZER_INTERNAL("generic", "iface", "source drive not specified");
    std::unique_ptr<FSProcessor> dst = CreateFSProcessor(p.kind);
    if (flags & (FSOP_FORMAT | FSOP_COPY)) {
      if (!destination->disk) RESIZER_INTERNAL("generic", "iface", "destination drive not specified");
      cancel_flag* cancel = (flags & FSOP_COPY) ? source->cancel : destination->cancel;
      dst->SetPartition(destination->disk, destination->sector_size, destination->begin, destination->size, cancel,
                        p.progress, nullptr);
    } else {
      dst->SetPartition(nullptr, destination->sector_size, 0, destination->size, nullptr, p.progress, nullptr);
    }
    dst->CalculateParameters(p, src.get());
    if (flags & FSOP_FORMAT) dst->Format();
    if (flags & FSOP_COPY) {
      if (dst->Intersects(*src) && dst->start != src->start && dst->CopyReadsSource()) {
        src->DisableCancel();
        dst->DisableCancel();
        const bool relocated = RelocateOverOwnPlace(src.get(), dst.get(), p, modified);
        const bool shrink = !relocated && src->fs_size > dst->sectors;
        if (shrink) {
          src = ShrinkInOldPlace(src.get(), p, dst->sectors, modified);
          // The destination was laid out for the larger source: lay it out again for the shrunk one.
          std::unique_ptr<FSProcessor> again = CreateFSProcessor(p.kind);
          again->SetPartition(destination->disk, destination->sector_size, destination->begin, destination->size,
                              source->cancel, p.progress, nullptr);
          again->CalculateParameters(p, src.get());
          again->DisableCancel();
          dst = std::move(again);
        }
        try {
          // A shrink can leave the source clear of the destination (it moves further than its new
          // size): the destination was then laid out for a source that stays where it is, and the
          // copy reads it there as any copy between separate places does.
          if (shrink && !dst->Intersects(*src))
            dst->CopyFrom(src.get());
          else if (!relocated)
            MoveThenCopy(src.get(), dst.get(), p, modified);
        } catch (...) {
          // Even a move taken back leaves the shrunk file system in the old place.
          if (shrink && modified) *modified = 1;
          throw;
        }
      } else if (dst->Intersects(*src)) {
        src->DisableCancel();
        dst->DisableCancel();
        // Where an earlier move on the disk still waits for its table, that move's record is the
        // disk's one record: the guard refuses the rewrite before anything is written, as a second
        // move there is refused, rather than let it go unguarded.
        if (dst->start == src->start && !dst->RewritesInPlaceSafely()) {
          RewriteInOwnPlace(src.get(), dst.get(), modified);
        } else {
          try {
            dst->CopyFrom(src.get());
          } catch (...) {
            if (modified && dst->written) *modified = 1;
            throw;
          }
        }
      } else {
        dst->CopyFrom(src.get());
      }
    }
    dst->GetInfo(*destination);
    destination->check = (flags & FSOP_SOURCE_FROM_INFO) ? source_check : 1;
    // What this program just wrote whole is what it knows: its state is noted, so the next
    // step need not walk it again unless something else writes it first.
    destination->state = 0;
    if (flags & (FSOP_FORMAT | FSOP_COPY)) {
      try {
        destination->state = dst->StateFingerprint();
      } catch (const Error&) {
      }
    }
  }

  if (flags & FSOP_BACKUP) {
    if (!src) RESIZER_INTERNAL("generic", "iface", "source drive not specified");
    if (!backup_disk) RESIZER_INTERNAL("generic", "iface", "destination drive not specified");
    std::unique_ptr<FSProcessor> raw = CreateFSProcessor(FS_NONE);
    raw->SetPartition(backup_disk, source->sector_size, 0, source->size, source->cancel, p.progress, nullptr);
    raw->ForceBlockSize(src.get());
    src->Backup(raw.get(), reader);
  }

  if (flags & FSOP_UPDATE_BOOT) {
    if (!src) RESIZER_INTERNAL("generic", "iface", "source drive not specified");
    src->UpdateBootSector(p);
  }
}

Message RunFSOperationGuarded(uint32_t flags, const fs_params* params, partition_info* source,
                              partition_info* destination, uint8_t* modified) {
  return CatchToMessage([&] {
    try {
      RunFSOperation(flags, params, source, destination, modified);
    } catch (const ResizeRequired&) {
      if (!(flags & FSOP_SET_LABEL)) RESIZER_INTERNAL("generic", "iface", "unexpected ResizeRequired exception");
      // The label does not fit the root directory: copy the file system onto its own place
      // with the label, laid out by a processor of its own kind so that the result still is
      // that file system and a label that cannot be placed stays an error.
      fs_params retry;
      // A kind that is only a guess was opened by detection: lay out what detection finds.
      retry.kind = source->detect ? DetectFileSystem(*source, source->fs)->GetFsKind() : source->fs;
      retry.has_label = 1;
      if (params) {
        std::memcpy(retry.label, params->label, sizeof retry.label);
        retry.base = params->base;
        retry.keep_boot = params->keep_boot;
        retry.progress = params->progress;
      }
      // Sectors the failed label write left behind still count when the retry fails too.
      const uint8_t label_wrote = modified ? *modified : 0;
      if (modified) *modified = 0;
      try {
        RunFSOperation(FSOP_OPEN | FSOP_CHECK | FSOP_MARK_CHECKED | FSOP_DESTINATION | FSOP_COPY, &retry, source,
                       destination, modified);
      } catch (...) {
        if (modified && label_wrote) *modified = 1;
        throw;
      }
    }
  });
}

void SetSnapshotDiskMaker(snapshot_disk_maker maker) { snapshot_maker = maker; }

uint64_t VolumeState(const partition_info& info) {
  if (!info.check || !info.disk || info.fs == FS_NONE) return 0;
  try {
    return OpenFSProcessor(info, info.fs)->StateFingerprint();
  } catch (const Error&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

void ForgetCheckedOf(const simpledisk* disk) {
  const std::lock_guard<std::mutex> hold(kept_lock);
  kept_checks.erase(std::remove_if(kept_checks.begin(), kept_checks.end(),
                                   [disk](const kept_check& k) { return k.disk == disk; }),
                    kept_checks.end());
}

void ForgetChecked() {
  const std::lock_guard<std::mutex> hold(kept_lock);
  kept_checks.clear();
}

Message SnapshotCheckVolume(const partition_info& record, partition_info& result, vol_handler* volume) {
  result.size = record.size;
  result.sector_size = record.disk ? record.disk->sector_size : record.sector_size;
  result.cancel = record.cancel;
  return CatchToMessage([&] {
    if (!snapshot_maker) throw Error(msg::kSnapshotFailed);
    std::unique_ptr<simpledisk> snapshot = snapshot_maker(volume);
    auto* source = dynamic_cast<snapshot_source*>(snapshot.get());
    if (!source) throw Error(msg::kSnapshotFailed);
    partition_info copy = record;
    copy.disk = snapshot.get();
    copy.sector_size = snapshot->sector_size;
    copy.begin = 0;
    copy.size = static_cast<uint32_t>(std::min<uint64_t>(record.size, source->SectorCount()));
    RunFSOperation(FSOP_OPEN | FSOP_MARK_CHECKED | FSOP_SNAPSHOT_CHECK, nullptr, &copy, &result, nullptr);
  });
}

}  // namespace resizer
