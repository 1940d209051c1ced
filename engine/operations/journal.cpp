#include "library/intrusive_list.h"
#include "engine/operations/journal.h"
#include "engine/common/handles.h"

#include "engine/operations/checkpoint.h"

#include "engine/common/codes.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/operations/op_context.h"
#include "engine/operations/scan_revert.h"
#include "engine/common/hooks.h"
#include "engine/operations/info_list.h"
#include "engine/operations/pending.h"
#include "engine/model/volume.h"

namespace {

journal_record* first = nullptr;
journal_record* last = nullptr;
journal_record* cursor = nullptr;     // first undone record; null when everything is in force
journal_record* replaying = nullptr;  // record being replayed or carried out
int32_t id_counter = 1;
int32_t current_id = 0;
record_applier applier = nullptr;
command_state_release state_release = nullptr;
int32_t refused_mark = 0;  // the mark of the last step, when the engine refused it
uint32_t refused_error = 0;  // the engine's error value of that refusal
uint32_t dropped_error = 0;  // the refusal of the step dropped last; 0 once a step is kept
int32_t open_mark = 0;     // the mark of the step being queued
int32_t replay_step = 0;   // the mark of the step a replay is in

journal_record* NewRecord(int32_t code, uint32_t value) {
  auto* r = new journal_record;
  r->code = code;
  r->value = value;
  r->id = id_counter++;
  if (code == ENGINE_LABEL) {
    if (uint32_t text = TakeText(value)) {
      r->value = text;
      r->owns_text = 1;
    }
  }
  return r;
}

void LinkBefore(journal_record* r, journal_record* position) {
  if (!position) {
    r->prev = last;
    r->next = nullptr;
    if (last) {
      last->next = r;
    } else {
      first = r;
    }
    last = r;
    return;
  }
  r->next = position;
  r->prev = position->prev;
  if (position->prev) {
    position->prev->next = r;
  } else {
    first = r;
  }
  position->prev = r;
}

bool IsLinked(const journal_record* r) { return r->prev || r->next || first == r; }

// The selection each collapsible change follows in the queueing pattern; 0 for none.
int32_t PairingSelection(int32_t code) {
  switch (code) {
    case ENGINE_ACTIVE:
    case ENGINE_HIDDEN:
    case ENGINE_LABEL:
    case ENGINE_TYPE:
    case ENGINE_INDEX:
      return ENGINE_ID;
    case ENGINE_LBA_FLAG:
      return ENGINE_CUR_DISK;
    default:
      return 0;
  }
}

// select X, change 1, [mark,] select X  +  change 2  ->  select X, change 2: the second change
// of the same thing on the same object replaces the first and keeps the first step's mark.
void CollapseRepeatedChange(int32_t code) {
  int32_t pairing = PairingSelection(code);
  if (!pairing || !last || last->code != pairing) return;
  journal_record* a = last->prev;
  if (a && a->code == ENGINE_OP_MARK) a = a->prev;
  if (!a || a->code != code) return;
  journal_record* selection = a->prev;
  if (!selection || selection->code != pairing || selection->value != last->value) return;
  cursor = a;
  FreeRedoRecords();
}

// Moves r to the next step mark after it (null when there is none).
void NextMark(journal_record*& r) {
  for (r = r ? r->next : nullptr; r && r->code != ENGINE_OP_MARK; r = r->next) {
  }
}

}  // namespace

void journal_record::Unlink() {
  if (IsLinked(this)) {
    if (cursor == this) cursor = next;
    UnlinkNode(first, last, this);
    NoteRecordUnlinked(code);
    ForgetCheckpointsFrom(id);
  }
  if (owns_text) ReleaseHandle(value);
  owns_text = 0;
  if (code == ENGINE_USER_PROPERTY) CallOperationReleaseHook(static_cast<uint32_t>(id));
  code = 0;
}

int32_t RecordCommand(int32_t code, uint32_t value) {
  CollapseRepeatedChange(code);
  journal_record* r = NewRecord(code, value);
  LinkBefore(r, nullptr);
  NoteRecordLinked(r->code);
  if (code == ENGINE_OP_MARK) open_mark = r->id;
  return r->id;
}

int32_t AppendJournalRecord(int32_t code, uint32_t value) {
  journal_record* r = NewRecord(code, value);
  // Records put before the one being replayed change what every later checkpoint stands on.
  if (replaying) ResetCheckpoints();
  LinkBefore(r, replaying);
  NoteRecordLinked(r->code);
  return r->id;
}

void FreeJournal() {
  while (first) {
    journal_record* r = first;
    r->Unlink();
    delete r;
  }
  cursor = nullptr;
  refused_mark = open_mark = 0;
  refused_error = dropped_error = 0;
  ResetCheckpoints();
}

void FreeRedoRecords() {
  while (cursor && last) {
    journal_record* r = last;
    bool at_cursor = r == cursor;
    r->Unlink();
    delete r;
    if (at_cursor) cursor = nullptr;
  }
  cursor = nullptr;
}

void DiscardRedo() {
  FreeRedoRecords();
  FreePendingOperations();
  MarkLayoutStale();
}

journal_record* FindStepMark(uint32_t n) {
  journal_record* r = cursor ? cursor->prev : last;
  for (; r; r = r->prev) {
    if (r->code != ENGINE_OP_MARK) continue;
    if (n == 0) return r;
    --n;
  }
  return nullptr;
}

int32_t OpenStepMarkId() { return open_mark; }
void CloseOpenStep() { open_mark = 0; }

uint32_t DroppedStepError() { return dropped_error; }
void ForgetDroppedStep() { dropped_error = 0; }

void RefuseStep(int32_t mark_id, uint32_t error) {
  if (refused_mark) return;
  refused_mark = mark_id;
  refused_error = error ? error : EngineState().error;
}

void DropRefusedStep() {
  const int32_t mark_id = refused_mark;
  const uint32_t refusal = refused_error;
  refused_mark = 0;
  refused_error = 0;
  if (!mark_id) return;
  journal_record* mark = last;
  for (; mark && mark->code != ENGINE_OP_MARK; mark = mark->prev) {
  }
  if (!mark || mark->id != mark_id) return;
  const journal_record* before = mark->prev;
  while (last && last != before) {
    journal_record* r = last;
    r->Unlink();
    delete r;
  }
  // The refusal was the command's answer; the rebuild's own answers are not the caller's.
  // The step's own refusal is kept for the caller that queued it: the flush that drops it came
  // later and answers its own error.
  dropped_error = refusal ? refusal : kEngineNoContext;
  engine_state& st = EngineState();
  const uint32_t error = st.error;
  const resizer::Message message = st.last_error;
  DiscardRedo();
  RebuildLayout(1);
  st.error = error;
  st.last_error = message;
}

void UndoSteps(uint32_t n) {
  if (journal_record* mark = FindStepMark(n)) cursor = mark;
}

void RedoSteps(uint32_t n) {
  if (!cursor) return;
  journal_record* r = cursor;
  for (uint32_t i = 0; i <= n; ++i) {
    NextMark(r);
    if (!r) break;
  }
  cursor = r;
}

bool UndoRedo(bool redo, bool all, uint32_t steps) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  if (all) {
    cursor = redo ? nullptr : first;
  } else if (redo) {
    RedoSteps(steps);
  } else {
    UndoSteps(steps);
  }
  MarkLayoutStale();
  return RebuildLayout(1);
}

bool IsUndoRedoEmpty(bool redo) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  return redo ? cursor == nullptr : FindStepMark(0) == nullptr;
}

const char16_t* GetStepText(bool redo, uint32_t n) {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  journal_record* r = nullptr;
  if (!redo) {
    r = FindStepMark(n);
  } else {
    r = cursor;
    for (uint32_t i = 0; r && i < n; ++i) NextMark(r);
  }
  if (!r || r->code != ENGINE_OP_MARK) return nullptr;
  return EngineStepNameText(r->value);
}

void MarkLayoutStale() { EngineSettings().layout_built = 0; }

bool RebuildLayout(uint32_t mode) {
  engine_settings& settings = EngineSettings();
  if (settings.layout_built) return true;
  CallLayoutHook(0, 1);
  // Every volume that any queued step needs, redo part included, is locked again first.
  if (!settings.no_relock && cursor) ReplayJournal(1, true);
  ResetDeferredStamp();
  bool ok = ReplayJournal(mode, false);
  settings.layout_built = 1;
  CallLayoutHook(1, 1);
  return ok;
}

bool ReplayJournal(uint32_t mode, bool all) {
  engine_state& st = EngineState();
  // A boot-time preparation starts with no record marked as checked by an earlier one.
  if (mode == 2) ClearCheckedNow();
  bool relock = !EngineSettings().no_relock && (cursor == nullptr || all);
  if (relock) RelockVolumes();
  uint8_t saved_tmp = st.tmp;
  // Each replay starts from the tables read at the scan with the id counter of that moment, so
  // the ids recorded in the journal select the same holders again.
  FreePendingOperations();
  RevertToScan();
  SetFlushMode(0, mode, false);
  st.tmp = 0;
  bool ok = true;
  // A plan starts from the latest checkpoint in range when one serves.
  journal_record* start = first;
  const bool checkpointed = mode == 1 && CheckpointsApply();
  if (checkpointed)
    if (journal_record* resume = RestoreCheckpoint(all ? nullptr : cursor)) start = resume;
  for (journal_record* r = start; r && (all || r != cursor);) {
    // A step's operation ends where the next step begins, as the commit carries it out: a later
    // step never folds into it, and what it plans comes before what the next step plans.
    if (r->code == ENGINE_OP_MARK && r != start) FlushContext();
    if (r->code == ENGINE_OP_MARK) replay_step = r->id;
    if (checkpointed) MaybeTakeCheckpoint(r);
    replaying = r;
    current_id = r->id;
    ApplyRecord(r);
    if (st.error == kEngineInconsistent) {
      ok = false;
      break;
    }
    r = r->next;
  }
  replaying = nullptr;
  current_id = 0;
  FlushContext();
  replay_step = 0;
  SetFlushMode(0, 0, true);
  st.tmp = saved_tmp;
  if (relock) ReleaseRelockedVolumes();
  return ok;
}

journal_record* JournalFirst() { return first; }
journal_record* JournalCursor() { return cursor; }
journal_record* JournalReplaying() { return replaying; }

uint32_t JournalLength() {
  uint32_t n = 0;
  for (journal_record* r = first; r; r = r->next) ++n;
  return n;
}

int32_t CurrentJournalId() { return current_id; }
int32_t ReplayStepMark() { return replay_step; }

void SetJournalReplaying(journal_record* r) {
  replaying = r;
  current_id = r ? r->id : 0;
}

void ResetJournalGlobals() {
  FreeJournal();
  ResetCheckpointGlobals();
  replaying = nullptr;
  id_counter = 1;
  current_id = 0;
  replay_step = 0;
}

uint32_t ApplyRecord(const journal_record* r) {
  if (!applier) {
    // The start did not hand the interface's command body over: no record is carried out.
    EngineState().error = kEngineNotConnected;
    return 0;
  }
  return applier(static_cast<uint32_t>(r->code), r->value);
}

void SetRecordApplier(record_applier apply) { applier = apply; }

void SetCommandStateRelease(command_state_release release) { state_release = release; }

void ReleaseCommandState() {
  if (state_release) state_release();
}
