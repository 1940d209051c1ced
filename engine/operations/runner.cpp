#include "engine/operations/runner.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/model/computer.h"
#include "engine/operations/scan_revert.h"
#include "engine/tables/layout.h"
#include "engine/common/hooks.h"
#include "engine/operations/info_list.h"
#include "engine/operations/checkpoint.h"
#include "engine/operations/journal.h"
#include "engine/operations/op_context.h"
#include "engine/operations/partition_steps.h"
#include "engine/operations/pending.h"
#include "engine/operations/disk_safety.h"
#include "engine/model/disk.h"
#include "engine/model/failed_transfer.h"
#include "engine/model/volume.h"
#include "library/errors.h"
#include "generic/move/safe_move.h"

namespace {

void DropRecords(std::vector<journal_record*>& records) {
  for (journal_record* r : records) {
    r->Unlink();
    delete r;
  }
  records.clear();
}

void Fail(resizer::Message m) {
  EngineState().last_error = m;
  EngineState().error = kEngineApplyFailed;
  CallMessageHook(0, 0, 0, resizer::MessageCode(m), resizer::MessageText(m), 0);
}

// Whether a finished move is through: the table on the disk itself (not the model's) names its new
// place.
bool OnDiskTableNamesNewPlace(simpledisk* disk, const resizer::move_record& r) {
  auto* d = dynamic_cast<stddisk*>(disk);
  return d && TableNamesNewPlace(d, r);
}

// The step failed: each finished move whose new place the disk's table names stays (its record
// goes), every other is taken back to where the table still names it.
void SettleMoves() {
  resizer::ForgetFinishedMovesWhere(OnDiskTableNamesNewPlace);
  resizer::TakeBackFinishedMoves();
  FlushWrittenDisks();
}

// A move is through once a table naming its new place is on the medium: its record goes then, in
// the middle of the step as at its end, so the disk's one record is free for the next move of that
// disk in the same step (the wizard's gathering moves several neighbours in one step). A kill from
// here on finds the new place named by the table and no record, or the next move's record made
// under that table. A move whose table does not name it yet keeps its record.
void ForgetMovesTheTablesName() {
  if (!resizer::AnyFinishedMove()) return;
  if (!FlushWrittenDisks()) {
    Fail(resizer::msg::kWriteError);
    return;
  }
  resizer::ForgetFinishedMovesWhere(OnDiskTableNamesNewPlace);
}

// A step that let writes go at the user's answer (Ignore, Ignore all) is not done, whatever else
// of it reached the disks: its failure says how many sectors of which disk and partition were not
// written, and which. The text lives until the next such failure.
resizer::Message UnwrittenFailure() {
  const std::string text = StepUnwrittenText();
  if (text.empty()) return nullptr;
  static char message[2048];
  std::snprintf(message, sizeof message, "%c%s", resizer::MessageCode(resizer::msg::kNotWritten), text.c_str());
  return message;
}

// Ends a step: the operation it left open is carried out first, so a step leaves the journal
// only once all of it is on the disks. A move's progress record goes only once the tables that
// name its new place are on the medium; when the step fails, a finished move stays where the
// disk's table names it and is taken back otherwise. False, with the step still queued, when
// that failed.
bool FinishStep(std::vector<journal_record*>& step) {
  FlushContext();
  if (!EngineState().error && !FlushWrittenDisks()) Fail(resizer::msg::kWriteError);
  if (!EngineState().error)
    if (resizer::Message m = UnwrittenFailure()) Fail(m);
  if (EngineState().error) {
    SettleMoves();
    return false;
  }
  resizer::ForgetFinishedMoves();
  RememberWrittenDiskShapes();
  DropRecords(step);
  return true;
}

// The failure of a commit that found a disk taken into use, with what holds it now. The text
// lives until the next such failure, as long as the commit's answer is read.
resizer::Message InUseSinceRead(const std::string& use) {
  static char message[1024];
  std::snprintf(message, sizeof message, "%c%s: %s", resizer::MessageCode(resizer::msg::kInUseSinceRead),
                resizer::MessageText(resizer::msg::kInUseSinceRead), use.c_str());
  return message;
}

// The failure of a commit that found a disk changed under the model (its path names another file,
// its size changed), with why. The text lives until the next such failure.
resizer::Message ChangedUnderModel(const std::string& why) {
  static char message[1024];
  std::snprintf(message, sizeof message, "%c%s: %s", resizer::MessageCode(resizer::msg::kDiskChanged),
                resizer::MessageText(resizer::msg::kDiskChanged), why.c_str());
  return message;
}

// Before a step writes: every disk must still be what its model was read from, and the running
// system must hold no more of it than it did then. The steps stay queued on the model as it was
// read, so that once the partition is let go the same commit can be asked again.
bool DisksUnchanged() {
  std::string why;
  if (stddisk* changed = FirstDiskChangedUnder(&why)) {
    const resizer::Message m = ChangedUnderModel(why);
    EngineState().last_error = m;
    EngineState().error = kEngineApplyFailed;
    CallMessageHook(changed->number, 0, 0, resizer::MessageCode(m), resizer::MessageText(m), 0);
    return false;
  }
  if (FirstChangedDisk()) {
    Fail(resizer::msg::kDiskChanged);
    return false;
  }
  std::string use;
  stddisk* taken = FirstDiskTakenSinceRead(&use);
  if (!taken) return true;
  const resizer::Message m = InUseSinceRead(use);
  EngineState().last_error = m;
  EngineState().error = kEngineInUse;
  CallMessageHook(taken->number, 0, 0, resizer::MessageCode(m), resizer::MessageText(m), 0);
  return false;
}

// A read or write error the commit ended with, naming the disk that failed the transfer and
// where: with several disks in a commit, "Write error" alone does not say which one to look at
// (or which one was taken out of the machine). The text lives until the next such failure.
resizer::Message NameFailedDisk(resizer::Message m) {
  // Sectors let go unwritten are named whatever else stopped the step.
  if (m)
    if (resizer::Message unwritten = UnwrittenFailure()) return unwritten;
  const uint8_t code = resizer::MessageCode(m);
  const failed_transfer& f = LastFailedTransfer();
  if (!f.set || (code != resizer::MessageCode(resizer::msg::kReadError) &&
                 code != resizer::MessageCode(resizer::msg::kWriteError)))
    return m;
  std::string name;
  for (char16_t c : f.disk_name) name += c < 0x80 ? static_cast<char>(c) : '?';
  if (name.empty()) name = "disk " + std::to_string(f.disk_number);
  // A disk replaced or cut under the commit fails its writes for that: the reason is what to fix.
  const stddisk* failed = FindDiskByNumber(f.disk_number);
  const std::string changed = failed ? failed->ChangedUnder() : std::string();
  const std::string why = changed.empty() ? changed : ": " + changed;
  static char message[1024];
  if (f.op == kOpFlush)
    std::snprintf(message, sizeof message, "%c%s on %s: the disk did not take the data written to it%s", code,
                  resizer::MessageText(m), name.c_str(), why.c_str());
  else
    std::snprintf(message, sizeof message, "%c%s on %s at sector %llu%s", code, resizer::MessageText(m), name.c_str(),
                  static_cast<unsigned long long>(f.sector), why.c_str());
  return message;
}

// A queued command the commit could not carry out, where the command gave no message of its own:
// without one the commit would answer an older probe's message, or none, and read as done. The
// text lives until the next such failure.
resizer::Message CommandFailed(int32_t code, uint32_t error) {
  static char message[256];
  const char* keyword = scriptKeyword(static_cast<uint32_t>(code));
  std::snprintf(message, sizeof message, "%cthe queued command \"%s\" could not be carried out (engine error %u)",
                resizer::MessageCode(resizer::msg::kUnhandledException), keyword ? keyword : "?",
                static_cast<unsigned>(error));
  return message;
}

bool EndsStep(const journal_record* r) {
  const journal_record* next = r->next;
  return !next || next == JournalCursor() || next->code == ENGINE_OP_MARK;
}

}  // namespace

void operation_runner::Commit() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  // No measuring read goes beside the commit's writes.
  StopBackgroundMeasure();
  engine_state& st = EngineState();
  engine_settings& set = EngineSettings();
  // A step refused while it was queued is not carried out (nor does it stop the later ones).
  DropRefusedStep();
  // What the commit answers is its own: a message left by a probe before it is not.
  st.last_error = nullptr;
  CallRunnerHook(&Runner(), 0);
  RelockVolumes();
  FreePendingOperations();
  RevertToScan();
  CallRescanHook(0);
  SetFlushMode(1, 0, false);
  st.tmp = 0;

  // A step's records leave the journal only once the whole step is on the disks. The first step
  // that fails stops the commit and stays queued with every step after it: those steps were
  // planned on a layout that assumed the failed one, and carrying them out could destroy data.
  std::vector<journal_record*> step;
  bool stopped = false;
  // A cancel sent before the commit started is not this commit's.
  EngineCancelFlag().store(0);
  ForgetFailedTransfer();
  BeginStepUnwritten();
  for (journal_record* r = JournalFirst(); r && r != JournalCursor();) {
    if (r->code == ENGINE_OP_MARK && !FinishStep(step)) {
      stopped = true;
      break;
    }
    if ((r == JournalFirst() || r->code == ENGINE_OP_MARK) && !DisksUnchanged()) {
      stopped = true;
      break;
    }
    // A failure met by the checks before the step is not the step's own.
    if (r == JournalFirst() || r->code == ENGINE_OP_MARK) {
      ForgetFailedTransfer();
      BeginStepUnwritten();
    }
    SetJournalReplaying(r);
    const resizer::Message before = st.last_error;
    TakeLockRefusal();
    ApplyRecord(r);
    // A refusal at the lock question is the person's answer or a hand-over to the boot-time run.
    if (st.error && st.last_error == before && !TakeLockRefusal())
      st.last_error = CommandFailed(r->code, st.error);
    step.push_back(r);
    if (!st.error) ForgetMovesTheTablesName();
    if (st.error) {
      stopped = true;
      break;
    }
    if (EngineCancelled()) {
      // Cancelled between records: a finished step is done, an unfinished one stays queued.
      if (EndsStep(r)) FinishStep(step);
      stopped = true;
      break;
    }
    r = r->next;
  }
  SetJournalReplaying(nullptr);
  if (!stopped && !FinishStep(step)) stopped = true;
  // A stopped commit never carries out the rest of a step it did not finish; a move that step
  // already made is settled by the tables on the disk.
  if (stopped) {
    FreeOperationContext();
    SettleMoves();
  }
  // A cancel seen after the last step was done stopped nothing.
  const bool steps_left = JournalFirst() && JournalFirst() != JournalCursor();
  if (stopped && !st.error && !steps_left) stopped = false;
  // Whatever stopped it, a commit that left steps undone is never a success.
  if (stopped && !st.error) {
    st.error = kEngineApplyFailed;
    st.last_error = EngineCancelled() ? resizer::msg::kCanceled : resizer::msg::kWriteError;
  }
  uint32_t error = st.error;
  // A commit that ends without an error answers no message: one a command of it left behind
  // (a placement tried at the source's kind) said nothing about the commit.
  resizer::Message message = error ? NameFailedDisk(st.last_error) : nullptr;

  if (stopped) {
    FreeRedoRecords();
  } else {
    FreeJournal();
  }
  ReleaseCommandState();
  FreePendingOperations();
  MarkLayoutStale();

  RebaseLayout();
  ResetCheckpoints();
  SaveFreeLetters();
  SaveOperationIdCounter();
  SaveUserProperty();
  BuildPartitionInfos(false);
  UnlockAllVolumes(kUnlockAllButExclusive, nullptr);
  if (!set.no_sync) {
    CallStepHook(ENGINE_COMMIT);
    InvalidateAllDisks();
  }
  // The tables the invalidation wrote again, and anything else, reach the medium before the
  // commit answers.
  if (!FlushWrittenDisks() && !error) {
    Fail(resizer::msg::kWriteError);
    error = st.error;
    message = NameFailedDisk(st.last_error);
  }
  // Only what a finished step wrote is taken as read. A disk that changed behind the model, or
  // that a failed step left part-written, keeps its old picture: the next commit finds it changed
  // and writes nothing until the disk is read again.
  if (!stopped) RememberWrittenDiskShapes();
  // A cancel the commit did not act on does not carry over to the next command.
  EngineCancelFlag().store(0);
  SetFlushMode(0, 0, false);
  st.tmp = set.default_tmp;
  // What is still queued is shown on the layout now on the disks.
  if (JournalFirst()) RebuildLayout(1);
  st.error = error;
  st.last_error = message;
}
