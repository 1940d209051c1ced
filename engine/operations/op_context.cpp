// Opening the operation context, its parameters and its answers; the limits and the plan it
// recomputes after every parameter are op_context_place.cpp's.
#include "engine/operations/op_context.h"
#include "engine/operations/op_context_place.h"

#include <algorithm>
#include <cstring>

#include "engine/common/codes.h"
#include "engine/model/archive_computer.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/model/local_computer.h"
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

// The one context all functions here share. A non-null op means it is open. Assigning
// operation_context{} only resets the fields and frees nothing, so op and before must be released
// first, as FreeOperationContext does.
operation_context ctx;

// Answers 0 for a null holder, a holder without a volume or a cached value that is no drive
// letter, so callers can use the result both as a test and as the letter.
uint8_t LetterOfVolume(holder* h) {
  vol_handler* v = h ? h->GetVolume() : nullptr;
  const uint8_t l = v ? v->GetCachedLetter() : 0;
  return IsDriveLetter(l) ? l : 0;
}

// Primary is the default unless the disk cannot take one, or prefers logical and can create one. A
// disk that prefers logical but cannot create it still answers true, and so does no disk at all.
bool DefaultPrimary(const stddisk* d) {
  if (!d) return true;
  if (!d->CanCreatePrimary()) return false;
  return !(d->PrefersLogical() && d->CanCreateLogical());
}

}  // namespace

operation_context& OperationContext() { return ctx; }
bool ContextOpen() { return ctx.op != nullptr; }

// Looks ahead at a selection and the command after it, and answers whether that pair would end the
// open context.
bool ContextEndsBefore(uint32_t select_code, uint32_t value, uint32_t opener, uint32_t opener_value) {
  // A flush that fails would stop the opener; a flush during a replay never reads the selection.
  if (!ctx.op || (ctx.changed && !ctx.filled)) return false;
  if (select_code == ENGINE_ID) {
    // Id 1 names the context's own holder; an id that names nothing keeps the selection.
    const holder* h = value == 1 ? nullptr : FindHolderById(value);
    if (!h) return false;
    // Opening a context on the holder it already describes keeps it, because OpenContext returns
    // early there; only another holder ends it.
    if (opener == ENGINE_CONTEXT) return h != ctx.holder_;
  } else if (select_code != ENGINE_CUR_DISK) {
    return false;
  }
  // These openers start a new operation whatever is selected, so the open context ends. A wipe
  // counts only with a value other than 0.
  return opener == ENGINE_CREATE || opener == ENGINE_COPY || opener == ENGINE_COPY_CREATE ||
         (opener == ENGINE_WIPE && opener_value != 0);
}
// Also true while a create or copy is open and nothing is selected: OpenContext leaves holder_ and
// cur_holder both null, and the two nulls compare equal. Selecting a holder then makes it false.
bool ContextOnCurrentHolder() { return ctx.op && ctx.holder_ == St().cur_holder; }

// Mirrors the context into the engine state. Call it after op or holder_ changes, or readers of
// that state keep a stale holder pointer.
void SyncContextView() {
  St().context.open = ctx.op != nullptr;
  St().context.own_holder = ctx.op ? ctx.holder_ : nullptr;
}

// Plans the result into ctx.info at the place the context currently holds: as a format when there
// is no source record or format_only is set, otherwise as a copy of the record's information.
// Answers null on success.
resizer::Message PlanContextResult() {
  partition_info& info = ctx.info;
  info.disk = ctx.target_disk;
  info.sector_size = ctx.target_disk ? ctx.target_disk->sector_size : 512;
  info.begin = ctx.begin;
  info.size = ctx.size;
  info.cancel = &EngineCancelFlag();
  // The adjustments below go into a local copy, so ctx.params keeps what the caller asked for and
  // the next recomputation starts from it again.
  fs_params params = ctx.params;
  if (!(params.kind == FS_FAT16 && params.block == 0)) params.block128 = 1;
  resizer::Message m = nullptr;
  if (!ctx.op->record || ctx.format_only) {
    m = info.PlanFormat(params);
  } else {
    // A requested block is rewritten before a copy. With kind FS_NONE and a source block of 8,
    // asking for 8 becomes 0 and asking for 16 becomes 2. A source without a file system gets 2,
    // and a named kind on a recognised source passes the request through.
    if (params.block != 0) {
      if (ctx.op->info.fs == FS_NONE) {
        params.block = 2;
      } else if (params.kind == FS_NONE) {
        params.block = params.block != ctx.op->info.block ? 2 : 0;
      }
    }
    m = info.PlanCopy(ctx.op->record->info, params);
  }
  // The place is written again after planning, so the context's disk, begin and size stand
  // whatever the plan left in these fields.
  info.disk = ctx.target_disk;
  info.begin = ctx.begin;
  info.size = ctx.size;
  // Only a failure replaces last_error; a plan that succeeds leaves an earlier message in place.
  St().last_error = m ? m : St().last_error;
  if (m) info.fs_size = ctx.params.minimal ? 1 : ctx.size;
  return m;
}

// Ends the previous context and opens one for code on the current holder or disk. Failure shows
// only in st.error, so callers must test that. The answer is the operation really opened, which
// can differ from the one asked for: a copy may become ENGINE_COPY_CREATE.
uint32_t OpenContext(uint32_t code) {
  engine_state& st = St();
  // This early return also lets SetContextParameter reach an open create or copy: with no holder
  // selected, its call to OpenContext changes nothing and the parameter lands in that operation.
  if (code == ENGINE_CONTEXT && ContextOnCurrentHolder()) return ENGINE_CONTEXT;
  // The earlier operation must be flushed before ctx is overwritten below, and an error from it
  // stops this opening.
  FlushContext();
  if (st.error) return code;
  holder* cur = st.cur_holder;
  if (code != ENGINE_CREATE && (!cur || !cur->IsPartition() || !cur->disk || !HolderInfoOf(cur))) {
    SetError(kEngineNoHolder);
    return code;
  }
  // A partition whose entry runs past the disk is never moved, copied, resized or formatted.
  if (code != ENGINE_CREATE && cur->flags & kHolderPastEnd) {
    SetError(kEngineReadOnlyDisk);
    return code;
  }
  // A copy reads its source while the commit runs: a file system the running system has mounted,
  // swaps on or has stacked a device on changes under it, and the copy would be torn.
  if ((code == ENGINE_COPY || code == ENGINE_COPY_CREATE) && !HeldInside(cur).empty()) {
    SetError(kEngineInUse);
    return code;
  }
  ctx = operation_context{};
  ctx.op_code = code;
  // The step mark is noted only for a command queued directly; temporary, planning, disk and
  // operation modes and replays leave recorded_step at its default.
  if (!st.tmp && !st.plan_mode && !st.disk_mode && !st.op_mode && !JournalReplaying())
    ctx.recorded_step = OpenStepMarkId();
  ctx.params.has_label = 0;
  if (code == ENGINE_CREATE) {
    ctx.type = 0;
    ctx.lba = 1;
    ctx.hidden = 0;
  } else {
    HolderExtent(cur, &ctx.begin_req, &ctx.size_req);
    // A copy keeps the source's size as its request but not its start, which belongs to the
    // source's own place.
    if (code == ENGINE_COPY || code == ENGINE_COPY_CREATE) ctx.begin_req = 0;
    ctx.type = cur->GetType();
    ctx.found_type = ctx.type;
    ctx.lba = IsLbaPartitionType(ctx.type);
    if (st.plan_mode) ctx.before = new holder_snapshot(cur);
    ctx.hidden = static_cast<uint8_t>(cur->GetHiddenMode());
  }
  ctx.source = nullptr;
  if (code != ENGINE_CREATE) ctx.letter_taken = LetterOfVolume(cur);
  holder_info* own = code == ENGINE_CREATE ? nullptr : HolderInfoOf(cur);
  if (code == ENGINE_CONTEXT) {
    ctx.index = cur->index;
    ctx.op = own;
    // Here op belongs to the holder, and this flag keeps FreeOperationContext from deleting it.
    // The other branch allocates its own and leaves the flag unset.
    ctx.op_attached = 1;
    ctx.target_disk = cur->disk;
    // Opening alone changes nothing; SetContextParameter and FoldIntoContext raise the flag. A
    // create or copy starts as changed.
    ctx.changed = 0;
    ctx.letter_computer = cur->disk->computer ? cur->disk->computer->id : 0;
    ctx.opened_disk = cur->disk;
    // The place at opening is kept apart, because begin_req and size_req follow the parameters set
    // later.
    HolderExtent(cur, &ctx.opened_begin, &ctx.opened_size);
    ctx.opened_start = static_cast<uint32_t>(cur->start);
    ctx.opened_primary = cur->IsPrimary();
    if (st.tmp) {
      ctx.edited_holder = cur;
      cur->SetExcluded(true);
    }
  } else {
    // 4 lies outside the 0 to 3 that FoldIntoContext accepts, so it cannot be mistaken for an
    // index the caller chose.
    ctx.index = 4;
    ctx.op = new holder_info();
    if (own) {
      *ctx.op = *own;
      // A source without a record has nothing to copy from. Both code and op_code change, so the
      // next lines and the returned value agree on the new operation.
      if (!own->record && code == ENGINE_COPY) code = ctx.op_code = ENGINE_COPY_CREATE;
      // Without a record, PlanContextResult plans a format instead of a copy.
      if (code == ENGINE_COPY_CREATE) ctx.op->record = nullptr;
      // A partition restored from an archive comes back as it was stored: no layout is planned.
      ctx.op->from_archive = code == ENGINE_COPY && own->record && IsArchiveDisk(cur->disk) ? 1 : 0;
      ctx.source = cur;
      ctx.op->letter = 0;
      // A source with a volume but no letter passes that on as a setting: letter 0 with letter_set
      // 1.
      ctx.op->letter_set = cur->GetVolume() && !LetterOfVolume(cur) ? 1 : 0;
      ctx.op->mark = 0;
    }
    ctx.op->boot_record = 0;
    ctx.target_disk = st.disk;
    // Clearing the selection makes ContextOnCurrentHolder true for the new operation. The local
    // cur still names the source for the lines below.
    st.cur_holder = nullptr;
    ctx.changed = 1;
    // The letter read from the source above stays with the source; the result has none of its own
    // yet.
    ctx.letter_taken = 0;
  }
  ctx.holder_ = code == ENGINE_CONTEXT ? cur : nullptr;
  ctx.letter = ctx.op->letter;
  ctx.letter_set = ctx.op->letter_set;
  ctx.mark = ctx.op->mark;
  ctx.format_only = 0;
  ctx.params = ctx.op->params;
  if (code == ENGINE_CREATE) {
    ctx.params.kind = FS_FAT16;
    ctx.begin_req = ctx.size_req = 0;
  } else {
    ctx.params.kind = ctx.op->from_archive ? 0 : ctx.op->info.fs;
  }
  ctx.active = 0;
  if (code == ENGINE_CONTEXT) {
    ctx.primary = cur->IsPrimary();
    ctx.active = cur->IsActive();
  } else {
    ctx.primary = DefaultPrimary(ctx.target_disk);
  }
  ctx.bigend = ctx.op->bigend;
  // The stored type is used only when the entry's present type fits the file system; otherwise the
  // type read from the entry above stays.
  if (cur && code != ENGINE_CREATE && PartitionTypeMatchesFsKind(ctx.op->info.fs, cur->GetType()))
    ctx.type = ctx.op->type;
  ctx.clone = 0;
  ctx.undelete = 0;
  ctx.target = nullptr;
  SyncContextView();
  // A create or copy has no place until it is computed, so that happens at once. A context on an
  // existing partition waits for its first parameter.
  if (code != ENGINE_CONTEXT) RecomputeContext();
  return ctx.op_code;
}

// Opens a context on the current holder when needed, stores one parameter and recomputes the plan.
// Errors come back through st.error, and the returns that set one skip the recomputation.
void SetContextParameter(uint32_t code, uint32_t value) {
  engine_state& st = St();
  OpenContext(ENGINE_CONTEXT);
  if (st.error) return;
  // Limits may be read on a disk the running system holds; nothing may be changed there.
  if (ctx.target_disk && !ctx.target_disk->whole_in_use.empty()) return SetError(kEngineInUse);
  if (ctx.holder_ && !HeldInside(ctx.holder_).empty()) return SetError(kEngineInUse);
  ctx.changed = 1;
  engine_settings& set = EngineSettings();
  // Clears the stored flags of parameters that the new value makes out of date. Each code must be
  // at least ENGINE_INDEX, since the subtraction is unsigned and a smaller code would wrap.
  const auto forget = [&](std::initializer_list<uint32_t> codes) {
    if (!set.store_resizes) return;
    for (uint32_t c : codes) set.stored_flags[c - ENGINE_INDEX] = 0;
  };
  switch (code) {
    case ENGINE_CLONE: {
      ctx.asks_more_than_place = 1;
      // Cloning takes effect only with a source, so it stays off for a create.
      ctx.clone = value != 0 && ctx.source;
      ctx.mark = 0;
      if (ctx.clone) {
        holder* s = ctx.source;
        ctx.active = s->IsActive();
        ctx.index = s->index;
        ctx.primary = s->IsPrimary();
        // The mark is the source's letter, or kNoLetter when its volume has none; without a volume
        // it stays 0.
        if (s->GetVolume()) ctx.mark = LetterOfVolume(s) ? LetterOfVolume(s) : kNoLetter;
      }
      ctx.letter = 0;
      ctx.letter_set = 1;
      break;
    }
    case ENGINE_FORMAT:
      ctx.asks_more_than_place = 1;
      DropCopySource();
      ctx.params.kind = static_cast<int32_t>(value);
      break;
    case ENGINE_DISK: {
      forget({ENGINE_DISK, ENGINE_BEGIN, ENGINE_INDEX});
      stddisk* d = value ? FindDiskByNumber(value) : nullptr;
      ctx.target_disk = d;
      st.disk = d;
      if (d) st.computer = d->computer;
      // Primary, start and index were chosen for the former disk and begin anew; the requested
      // size is kept. Value 0 or an unknown number leaves no target disk.
      ctx.primary = DefaultPrimary(d);
      ctx.begin_req = 0;
      ctx.index = 4;
      break;
    }
    case ENGINE_BEGIN: ctx.begin_req = value; break;
    case ENGINE_BIGEND:
      ctx.asks_more_than_place = 1;
      ctx.bigend = value != 0;
      break;
    case ENGINE_FS:
      // Kind 0 keeps the file system as it is, and so does the kind it already has.
      if (value && value != static_cast<uint32_t>(ctx.op->info.fs)) ctx.asks_more_than_place = 1;
      ctx.params.kind = static_cast<int32_t>(value);
      // Naming a kind ends the plain restore of an archived partition, so a layout is planned
      // again.
      if (value) ctx.op->from_archive = 0;
      break;
    case ENGINE_PRIMARY:
      forget({ENGINE_INDEX});
      ctx.primary = value != 0;
      ctx.index = 4;
      break;
    case ENGINE_SIZE: ctx.size_req = value; break;
    case ENGINE_TARGET:
      ctx.asks_more_than_place = 1;
      forget({ENGINE_DISK, ENGINE_BEGIN, ENGINE_SIZE, ENGINE_PRIMARY, ENGINE_INDEX});
      // The id is checked before the target is touched, so an unknown one leaves the old target.
      // Value 0 clears it.
      if (value && !FindHolderById(value)) return SetError(kEngineReadOnlyDisk);
      SetTargetHolder(value ? FindHolderById(value) : nullptr);
      if (st.error) return;
      break;
    default:
      ctx.asks_more_than_place = 1;
      if (code == ENGINE_UNDELETE) {
        ctx.undelete = value;
      } else if (!SetParamsValue(ctx.params, code, value)) {
        return SetError(kEngineUnknownCode);
      }
      break;
  }
  RecomputeContext();
}

// Drops the context without carrying it out. The letter is released first, while ctx still holds
// its fields, and op is deleted only when the context allocated it.
void FreeOperationContext() {
  ReleaseContextLetter();
  delete ctx.before;
  if (!ctx.op_attached) delete ctx.op;
  ctx = operation_context{};
  SyncContextView();
}

namespace {

// These codes describe only the context, so without one QueryContext reports an error instead of
// passing the question on.
bool NeedsOpenContext(uint32_t code) {
  switch (code) {
    case ENGINE_CONTEXT_OP:
    case ENGINE_FREE_BEGIN:
    case ENGINE_FREE_SIZE:
    case ENGINE_FULL_BEGIN:
    case ENGINE_FULL_SIZE:
    case ENGINE_IS_CONTEXT_FILLED:
    case ENGINE_IS_PRIMARY_LOCKED:
    case ENGINE_MAXIMUM:
    case ENGINE_MINIMUM:
      return true;
    default:
      return false;
  }
}

// A create, a copy or a format writes a volume of its own, whose label the context holds.
bool MakesItsVolume() {
  if (!ctx.op) return false;
  // A copy writes its volume too. Its label cannot wait for a holder of its own: while it is
  // planned the placed result stands in for one, but the commit has none until the copy is made,
  // so a label given after the copy's parameters found no partition there and stopped the step.
  return ctx.op_code == ENGINE_CREATE || ctx.op_code == ENGINE_COPY || ctx.op_code == ENGINE_COPY_CREATE ||
         (ctx.op_code == ENGINE_FORMAT && ContextOnCurrentHolder());
}

// Tells a real 0 from a limit not worked out yet: the latter also answers 0 but sets
// kEngineLimitsUnknown.
uint32_t Known(bool known, uint32_t value) {
  if (known) return value;
  SetError(kEngineLimitsUnknown);
  return 0;
}

}  // namespace

// True means the question was answered here, even if with an error; false means the caller must
// look elsewhere. The context's own codes come first, then the wanted parameters and label, then
// values of the partition it describes.
bool QueryContext(uint32_t code, uint32_t* value) {
  if (NeedsOpenContext(code)) {
    if (!ctx.op) {
      SetError(kEngineNoContext);
      *value = 0;
      return true;
    }
    switch (code) {
      case ENGINE_CONTEXT_OP: *value = ctx.op_code; break;
      case ENGINE_FREE_BEGIN: *value = Known(ctx.free_known, ctx.free_begin); break;
      case ENGINE_FREE_SIZE: *value = Known(ctx.free_known, ctx.free_size); break;
      case ENGINE_IS_PRIMARY_LOCKED: *value = Known(ctx.free_known, ctx.primary_locked); break;
      case ENGINE_FULL_BEGIN: *value = Known(ctx.full_known, ctx.full_begin); break;
      case ENGINE_FULL_SIZE: *value = Known(ctx.full_known, ctx.full_size); break;
      case ENGINE_MINIMUM: *value = Known(ctx.size_known, ctx.minimum); break;
      case ENGINE_MAXIMUM: *value = Known(ctx.size_known, ctx.maximum); break;
      case ENGINE_IS_CONTEXT_FILLED: *value = ctx.filled; break;
      default: break;
    }
    return true;
  }
  if (code == ENGINE_CLONE) {
    *value = ctx.clone;
    return true;
  }
  if (code >= ENGINE_DESIRED_BLOCK && code <= ENGINE_DESIRED_ROOT) {
    *value = 0;
    DesiredParamsValue(ctx.params, code, value);
    return true;
  }
  if (code == ENGINE_LABEL && ctx.params.has_label && MakesItsVolume() && !St().original) {
    // A temporary record carries the wanted label and kind, so the text is produced by the same
    // routine as for a real partition.
    partition_info made;
    made.fs = ctx.params.kind;
    std::memcpy(made.label, ctx.params.label, std::min(sizeof made.label, sizeof ctx.params.label));
    bool handled = false;
    *value = PartitionTextAnswer(made, code, &handled);
    return handled;
  }
  if (!ContextOnCurrentHolder() || St().original) return false;
  switch (code) {
    // The same test by which PlanContextResult chooses a format over a copy.
    case ENGINE_FORMAT: *value = ctx.format_only || !ctx.op->record; return true;
    case ENGINE_BIGEND: *value = ctx.bigend; return true;
    case ENGINE_BLOCK128: *value = ctx.params.block128; return true;
    case ENGINE_NOFIT: *value = ctx.params.nofit; return true;
    case ENGINE_PRIMARY: *value = ctx.primary; return true;
    default: break;
  }
  if (St().cur_holder) {
    // For an existing partition the plan answers only once something changed and a place was
    // found; until then the holder's own values apply.
    if (!ctx.changed || !ctx.filled) return false;
    return PartitionInfoValue(ctx.info, code, value);
  }
  // A partition being placed: the planned result stands for the holder.
  switch (code) {
    case ENGINE_TYPE:
      *value =
          ctx.type ? ctx.type
                   : PartitionTypeOfRecord(ctx.params.kind, ctx.info.fs, ctx.info.options, ctx.lba, ctx.size,
                                           ctx.found_type);
      return true;
    case ENGINE_BEGIN: *value = ctx.filled ? ctx.begin : 0; return true;
    case ENGINE_SIZE: *value = ctx.filled ? ctx.size : 0; return true;
    case ENGINE_DISK: *value = ctx.target_disk ? ctx.target_disk->number : 0; return true;
    // The letter the result will have: the one the context took out of the free letters.
    case ENGINE_LETTER: *value = ctx.letter_taken ? ctx.letter_taken : kNoLetter; return true;
    default: break;
  }
  return ctx.filled && PartitionInfoValue(ctx.info, code, value);
}

// True means the label was dealt with, including a refusal, which sets kEngineLabelFailed. False
// means the open operation makes no volume and the label belongs elsewhere.
bool LabelIntoContext(const void* bytes, size_t length) {
  if (!MakesItsVolume()) return false;
  if (!IsLabelFitForKind(ctx.params.kind, bytes, length)) {
    SetError(kEngineLabelFailed);
    return true;
  }
  // The whole field is cleared first, so a shorter label keeps no tail of the one before. Null
  // bytes that pass the check leave an empty label that still counts as given.
  std::memset(ctx.params.label, 0, sizeof ctx.params.label);
  if (bytes) std::memcpy(ctx.params.label, bytes, std::min(length, sizeof ctx.params.label));
  ctx.params.has_label = 1;
  RecomputeContext();
  return true;
}

// Takes a change to the partition being edited into its open operation. False leaves the change to
// the caller and the context untouched.
bool FoldIntoContext(uint32_t code, uint32_t value) {
  if (!ContextOnCurrentHolder()) return false;
  switch (code) {
    case ENGINE_TYPE: ctx.type = static_cast<uint8_t>(value); break;
    case ENGINE_ACTIVE: ctx.active = value != 0; break;
    case ENGINE_HIDDEN: ctx.hidden = static_cast<uint8_t>(value); break;
    case ENGINE_INDEX:
      // Index 3 is taken and 4 is refused, before changed is set.
      if (value > 3) return false;
      ctx.index = static_cast<uint8_t>(value);
      break;
    default: return false;
  }
  ctx.changed = 1;
  ctx.asks_more_than_place = 1;
  RecomputeContext();
  return true;
}

// Sets the modes for a replay or commit and clears per-operation state. ReplayJournal starts with
// keep false, for a clean selection and error, and ends with keep true, so the error and selection
// it produced survive.
void SetFlushMode(uint8_t disk_mode, uint32_t plan_mode, bool keep) {
  engine_state& state = EngineState();
  state.disk_mode = disk_mode;
  state.plan_mode = plan_mode;
  state.consistency = 0;
  state.op_mode = 0;
  state.op_next = nullptr;
  state.op_part = 0;
  state.original = 0;
  if (keep) return;
  state.error = 0;
  state.disk = nullptr;
  state.cur_holder = nullptr;
  state.computer = GetLocalComputer();
  // An open context is discarded here, not flushed, so anything to be kept must be flushed before
  // this call.
  FreeOperationContext();
}
