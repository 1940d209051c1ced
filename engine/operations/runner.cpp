#include "engine/operations/runner.h"

#include <vector>

#include "engine/interface/codes.h"
#include "engine/model/computer.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/hooks.h"
#include "engine/operations/info_list.h"
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"
#include "engine/operations/op_context.h"
#include "engine/operations/pending.h"
#include "engine/interface/value_stack.h"

namespace {

void DropRecords(std::vector<journal_record*>& records) {
  for (journal_record* r : records) {
    r->Unlink();
    delete r;
  }
  records.clear();
}

// Ends a step: the operation it left open is carried out first, so a step leaves the journal
// only once all of it is on the disks. False, with the step still queued, when that failed.
bool FinishStep(std::vector<journal_record*>& step) {
  FlushOpenContext();
  if (EngineState().error) return false;
  DropRecords(step);
  return true;
}

bool EndsStep(const journal_record* r) {
  const journal_record* next = r->next;
  return !next || next == JournalCursor() || next->code == ENGINE_OP_MARK;
}

}  // namespace

void operation_runner::Commit() {
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  engine_state& st = EngineState();
  engine_settings& set = EngineSettings();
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
  for (journal_record* r = JournalFirst(); r && r != JournalCursor();) {
    if (r->code == ENGINE_OP_MARK && !FinishStep(step)) {
      stopped = true;
      break;
    }
    SetJournalReplaying(r);
    EngineCommand(static_cast<uint32_t>(r->code), r->value);
    step.push_back(r);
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
  // A stopped commit never carries out the rest of a step it did not finish.
  if (stopped) FreeOperationContext();
  const uint32_t error = st.error;
  const resizer::Message message = st.last_error;

  if (stopped) {
    FreeRedoRecords();
  } else {
    FreeJournal();
  }
  FreeValueStack();
  FreePendingOperations();
  MarkLayoutStale();

  RebaseLayout();
  SaveFreeLetters();
  SaveOperationIdCounter();
  SaveUserProperty();
  BuildPartitionInfos(false);
  UnlockAllVolumes(7, nullptr);
  if (!set.no_sync) {
    CallStepHook(ENGINE_COMMIT);
    InvalidateAllDisks();
  }
  SetFlushMode(0, 0, false);
  st.tmp = set.default_tmp;
  // What is still queued is shown on the layout now on the disks.
  if (JournalFirst()) RebuildLayout(1);
  st.error = error;
  st.last_error = message;
}
