/*
 * Keeps the ordered list of planned operations, estimates how long the work of an entry takes and
 * answers queries about the selected entry. Planning takes over a before and an after snapshot,
 * prices them and appends the entry; the snapshots hold copied values, so an entry stays readable
 * after its holder has changed or gone. The selection lives in the engine state as op_next: a
 * caller selects first, then queries, with op_part choosing the before or the after side.
 */
#include "library/intrusive_list.h"
#include "engine/operations/pending.h"

#include <algorithm>
#include <mutex>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/operations/info_list.h"
#include "engine/operations/journal.h"
#include "engine/operations/operations.h"
#include "engine/model/volume.h"

namespace {

pending_operation* first = nullptr;
pending_operation* last = nullptr;
// A single slot: a second save overwrites the first, so saves do not nest.
uint32_t saved_user_property = 0;

uint32_t CountTableHolders(const stddisk* d) {
  uint32_t n = 0;
  for (holder* h = d ? d->holders_first : nullptr; h; h = h->next)
    if (h->IsTable()) ++n;
  return n;
}

// Sectors a file system occupies; the whole file system when nothing is known of its blocks.
uint64_t UsedSectors(const partition_info& info, bool plain) {
  if (plain) return info.fs_size;
  // Widened before the multiplication so that a large block count cannot wrap at 32 bits; a free
  // count above the file system's size gives 0, not a huge unsigned difference.
  uint64_t free = uint64_t{info.blocks_free} * info.block;
  return info.fs_size > free ? info.fs_size - free : 0;
}

// The ranges exclude their ends: 100 with length 50 and 120 with length 100 share 120 to 150, so
// 30 sectors, while ranges that merely touch share 0.
uint64_t SharedSectors(uint64_t a_start, uint64_t a_len, uint64_t b_start, uint64_t b_len) {
  uint64_t lo = std::max(a_start, b_start);
  uint64_t hi = std::min(a_start + a_len, b_start + b_len);
  return hi > lo ? hi - lo : 0;
}

pending_operation* Selected() { return static_cast<pending_operation*>(EngineState().op_next); }

// A snapshot stores 1 for a disk with no speed yet, so a value below 2 stands for unmeasured.
bool SpeedUnknown(const holder_snapshot* s) { return s && s->disk && s->disk_speed < 2; }

// The snapshot's disk when it is still one of the engine's.
stddisk* LiveDisk(stddisk* disk) {
  // Compares addresses only: the snapshot's pointer may outlive its disk, so it must not be
  // followed before it is found here.
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d == disk) return d;
  return nullptr;
}

// The estimate, made again with the disks' measured speeds the first time it is asked for when
// it was planned before they were known: a plan (an undo, a redo, a rebuild) measures nothing.
uint64_t Estimate(pending_operation* p) {
  if (!p->estimate_unmeasured) return p->estimate;
  // Cleared before measuring, so this is tried once; if the disk is gone, the estimate is still
  // made with the speed the snapshot has.
  p->estimate_unmeasured = 0;
  for (holder_snapshot* s : {p->before, p->after})
    if (SpeedUnknown(s))
      if (stddisk* d = LiveDisk(s->disk)) s->disk_speed = MeasuredDiskSpeed(d);
  p->estimate = EstimateWork(p->code, p->before, p->after, p->planned_argument, p->argument);
  return p->estimate;
}

// The 0 is also a valid answer to many queries; only the engine error tells a failure apart.
uint32_t Fail(uint32_t error) {
  EngineState().error = error;
  return 0;
}

}  // namespace

// A null holder is accepted and leaves the letters and numbers at their "none" values.
holder_snapshot::holder_snapshot(holder* h) {
  std::fill(std::begin(letters), std::end(letters), kNoLetter);
  std::fill(std::begin(numbers), std::end(numbers), kNoNumber);
  if (!h) return;
  id = h->GetId();
  start = h->start;
  length = h->length;
  index = h->index;
  disk = h->disk;
  if (disk) {
    disk_number = disk->number;
    sector_size = disk->sector_size;
    // Never 0, because EstimateWork divides by it; the 1 also marks the speed as unmeasured.
    disk_speed = disk->speed ? disk->speed : 1;
    table_holders = CountTableHolders(disk);
  }
  for (int s = 0; s < kLetterSchemes; ++s) {
    letters[s] = h->GetLetter(s);
    letter_flags[s] = h->GetLetterFlags(s);
  }
  for (int s = 0; s < kNumberSchemes; ++s) numbers[s] = h->GetNumber(s);
  active = h->parent && h->IsActive() ? 1 : 0;
  hidden = h->GetHiddenMode();
  type = h->GetType();
  if (h->IsPartition())
    if (const holder_info* hi = HolderInfoOf(h)) info = hi->info;
}

pending_operation::~pending_operation() {
  delete before;
  delete after;
}

// Unlinks the entry before deleting it and drops a selection that would otherwise dangle. The
// caller must not touch the entry afterwards.
void pending_operation::Free() {
  UnlinkNode(first, last, static_cast<pending_operation*>(this));
  if (EngineState().op_next == this) EngineState().op_next = nullptr;
  delete this;
}

// Works in sectors, split by the disk whose speed will price them. Without a file system on the
// after side and with extra at 0 the case is plain: whole file-system sizes stand in for used
// sectors.
work_amounts EstimateWorkAmounts(int32_t code, const holder_snapshot* b, const holder_snapshot* a, uint32_t argument,
                                 uint32_t extra) {
  const bool plain = (!a || a->info.fs == FS_NONE) && extra == 0;
  uint64_t tables_a = 0, used_a = 0, make_a = 0, start_a = 0;
  if (a) {
    tables_a = 2ull * a->table_holders;
    used_a = UsedSectors(a->info, plain);
    make_a = tables_a + (plain ? 137 : used_a);
    start_a = a->start;
  }
  uint64_t tables_b = 0, used_b = 0, start_b = 0, length_b = 0;
  if (b) {
    tables_b = 2ull * b->table_holders;
    used_b = UsedSectors(b->info, plain);
    start_b = b->start;
    length_b = b->length;
  }
  work_amounts w;
  switch (code) {
    case ENGINE_ACTIVE: w.write = 1; w.tables_after = 1; break;
    case ENGINE_CONTEXT: {
      uint64_t r = used_b, wr = used_a;
      if (!plain && a && b && a->disk == b->disk) {
        uint64_t shared = SharedSectors(start_b, b->info.fs_size, start_a, a->info.fs_size);
        if (shared) {
          // An overlap on the same disk means only part of the data need move. Moving 1000 sectors
          // from 100 to 400 shares 700, so 300 move; with 500 used, r is 300. Growing in place
          // moves 0, and the floor of a tenth makes r 50.
          uint64_t moved = b->info.fs_size - std::min<uint64_t>(shared, b->info.fs_size);
          r = std::max(std::min(moved, used_b), used_b / 10);
          wr = std::max({std::min(moved, used_a), used_a / 10, make_a});
        }
      }
      w = {wr + tables_a, tables_a, tables_b, r + tables_b, 0};
      break;
    }
    case ENGINE_COPY: w = {used_a + tables_a, tables_a, 0, used_b, 0}; break;
    case ENGINE_CREATE: w.write = make_a; w.tables_after = tables_a; break;
    case ENGINE_DELETE:
    case ENGINE_HIDDEN:
    case ENGINE_LBA_FLAG:
    case ENGINE_TYPE:
    case ENGINE_INDEX:
      w.tables_before = tables_b;
      w.read = tables_b;
      break;
    // The argument is the last sector and extra the number of passes: last sector 999 with 3
    // passes gives 3001. The cast keeps the + 1 from wrapping at 32 bits.
    case ENGINE_CLEAR_DISK: w.write = (uint64_t{argument} + 1) * extra + 1; break;
    case ENGINE_COPY_DISK: w.read = argument ? argument : used_b; break;
    case ENGINE_COPY_MBR: w = {1, 1, 0, 1, 0}; break;
    case ENGINE_LABEL: w.write = 1; break;
    // A wipe is planned with no after snapshot, so its sectors go into the amount that is priced
    // at the before disk's speed.
    case ENGINE_WIPE: w.tables_before = length_b * extra; break;
    case ENGINE_CLONE: w.write = used_a; w.read = used_b; break;
    case ENGINE_FORMAT: w = {make_a, tables_a, tables_b, tables_b, 0}; break;
    case ENGINE_UNDELETE: w.write = w.tables_after = tables_a + 1; break;
    case ENGINE_BACKUP_DISK:
    case ENGINE_BACKUP_PART:
      w.read = w.backup = argument ? argument : used_b;
      break;
    default: break;
  }
  return w;
}

// Turns the amounts into milliseconds, with speeds in bytes per second: 2048 sectors of 512 bytes
// at 1048576 take 1000. The sector size comes from the before snapshot, or is 512 without one, and
// the result is at least 1.
uint64_t EstimateWork(int32_t code, const holder_snapshot* b, const holder_snapshot* a, uint32_t argument,
                      uint32_t extra) {
  const work_amounts w = EstimateWorkAmounts(code, b, a, argument, extra);
  const uint64_t c = b ? b->sector_size : 512;
  const uint64_t speed_a = a ? a->disk_speed : 1;
  const uint64_t speed_b = b ? b->disk_speed : 1;
  const uint64_t backup_speed = Runner().backup_speed ? Runner().backup_speed : 1;
  uint64_t ms = w.write * c * 1000 / speed_a + w.tables_after * c * 1000 / speed_a +
                w.tables_before * c * 1000 / speed_b + w.read * c * 1000 / speed_b + w.backup * c * 1000 / backup_speed;
  return ms ? ms : 1;
}

// Takes ownership of both snapshots in every case, either of which may be null: outside plan mode
// they are deleted here and the answer is null, so a caller must not use them again.
pending_operation* PlanPendingOperation(int32_t code, holder_snapshot* before, holder_snapshot* after,
                                        uint32_t argument, uint32_t extra) {
  if (EngineState().plan_mode == 0) {
    delete before;
    delete after;
    return nullptr;
  }
  auto* p = new pending_operation;
  p->code = code;
  p->before = before;
  p->after = after;
  p->estimate = EstimateWork(code, before, after, argument, extra);
  p->estimate_unmeasured = SpeedUnknown(before) || SpeedUnknown(after) ? 1 : 0;
  p->planned_argument = argument;
  // The names shift here: the entry's argument holds extra, such as the passes of a wipe, and is
  // what ENGINE_PARAMETER answers. Estimate passes the two back in this same order.
  p->argument = extra;
  p->stamp = DeferredStamp();
  p->step = ReplayStepMark();
  AppendPendingOperation(p);
  return p;
}

void AppendPendingOperation(pending_operation* p) { LinkNodeAfter(first, last, last, p); }

// The snapshots are cloned because each entry deletes its own. The copy is not in the list until
// it is appended.
pending_operation* CopyPendingOperation(const pending_operation& source) {
  auto* p = new pending_operation;
  p->code = source.code;
  p->before = source.before ? new holder_snapshot(*source.before) : nullptr;
  p->after = source.after ? new holder_snapshot(*source.after) : nullptr;
  p->estimate = source.estimate;
  p->estimate_unmeasured = source.estimate_unmeasured;
  p->planned_argument = source.planned_argument;
  p->argument = source.argument;
  p->user_before = source.user_before;
  p->user_after = source.user_after;
  p->stamp = source.stamp;
  p->step = source.step;
  return p;
}

pending_operation* LastPendingOperation() { return last; }

// Free moves the head on by unlinking it, which is what ends the loop.
void FreePendingOperations() {
  while (first) first->Free();
  EngineState().op_next = nullptr;
}

// Unlike FreePendingOperations, this also marks the layout stale.
void ClearPendingOperations() {
  FreePendingOperations();
  MarkLayoutStale();
}

void SaveUserProperty() { saved_user_property = EngineState().user_property; }
void RestoreUserProperty() { EngineState().user_property = saved_user_property; }

pending_operation* FirstPendingOperation() { return first; }

uint32_t PendingOperationCount() {
  uint32_t n = 0;
  for (pending_operation* p = first; p; p = p->next) ++n;
  return n;
}

// Value 0 selects the first entry and any other value steps to the next. Past the end the
// selection is null and stays so until 0 is passed, and queries then fail with kEngineNoHolder.
void SelectPendingOperation(uint32_t value) {
  pending_operation* current = Selected();
  EngineState().op_next = value == 0 ? first : (current ? current->next : nullptr);
}

uint32_t QueryPendingOperation(uint32_t code) {
  const engine_state& st = EngineState();
  pending_operation* p = Selected();
  if (!p) return Fail(kEngineNoHolder);
  switch (code) {
    case ENGINE_USER_PROPERTY: return st.op_part ? p->user_after : p->user_before;
    // The stamp's growth since the previous entry: stamps 2, 2, 3 answer 0, 0, 1. The first entry
    // has nothing to compare with and answers 0.
    case ENGINE_NEED_REBOOT_BEFORE: return p->stamp - (p->prev ? p->prev->stamp : p->stamp);
    case ENGINE_PARAMETER: return p->argument;
    case ENGINE_OP_CODE: return static_cast<uint32_t>(p->code);
    case ENGINE_OP_STEP: return static_cast<uint32_t>(p->step);
    // May measure disk speeds on the first request; a longer time is capped instead of losing its
    // high bits.
    case ENGINE_OP_DURATION: return static_cast<uint32_t>(std::min<uint64_t>(Estimate(p), 0xFFFFFFFFu));
    default: break;
  }
  const holder_snapshot* s = st.op_part ? p->after : p->before;
  // An operation with one snapshot answers from it for both sides: a deletion has only a before.
  if (!s) s = st.op_part ? p->before : p->after;
  if (!s) return 0;
  const sort_settings& sort = SortSettings();
  // Clamped because the scheme indexes the snapshot's fixed arrays.
  auto letter_scheme = [&] { return std::clamp(sort.letter_scheme, 0, kLetterSchemes - 1); };
  auto number_scheme = [&] { return std::clamp(sort.number_scheme, 0, kNumberSchemes - 1); };
  switch (code) {
    case ENGINE_ACTIVE: return s->active;
    case ENGINE_CURRENT: return s->numbers[0];
    case ENGINE_HIDDEN: return s->hidden;
    case ENGINE_ID: return s->id;
    case ENGINE_LETTER: return s->letters[letter_scheme()];
    case ENGINE_TYPE: return s->type;
    case ENGINE_INDEX: return s->index;
    case ENGINE_DISK: return s->disk_number;
    case ENGINE_BEGIN: return s->start;
    case ENGINE_PRIMARY: return s->numbers[0] < 5 ? 1 : 0;
    case ENGINE_SIZE: return s->length;
    case ENGINE_LETTER_FLAGS: return s->letter_flags[letter_scheme()];
    case ENGINE_NUMBER: return s->numbers[number_scheme()];
    // Answered for whatever was captured, even the top table of a cleared disk.
    case ENGINE_IS_PARTITION: return 1;
    case ENGINE_IS_FREE:
    case ENGINE_IS_MBR:
    case ENGINE_IS_TABLE:
      return 0;
    default: break;
  }
  bool handled = false;
  // Text codes are tried before numeric ones; a code that neither knows sets the error.
  uint32_t text = PartitionTextAnswer(s->info, code, &handled);
  if (handled) return text;
  uint32_t v = 0;
  if (PartitionInfoValue(s->info, code, &v)) return v;
  return Fail(kEngineUnknownCode);
}
