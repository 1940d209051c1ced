#include "engine/operations/checkpoint.h"
#include "engine/operations/checkpoint_store.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/codes.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/operations/journal.h"
#include "engine/operations/op_context.h"
#include "engine/operations/pending.h"
#include "engine/tables/layout.h"

namespace checkpoint_store {

// A free area as the disk's free snapshot keeps it (what a flushed context took out of it).
struct free_area {
  uint32_t start, length;
  uint8_t index;
};

struct disk_state {
  stddisk* disk = nullptr;
  table_holder* tree = nullptr;  // owned
  std::vector<free_area> free_snapshot;
};

struct model_checkpoint {
  journal_record* at = nullptr;  // the step mark the replay resumes at
  int32_t at_id = 0;
  std::vector<disk_state> disks;
  std::unordered_map<uint32_t, holder_info> infos;  // by partition id
  std::vector<std::pair<pv_computer*, uint32_t>> free_letters;
  // Holders made by the steps before take their ids from it.
  uint32_t operation_ids = 0;
  // The pending operations planned since the previous checkpoint (owned, detached).
  std::vector<pending_operation*> planned;
  stddisk* disk = nullptr;
  pv_computer* computer = nullptr;
  uint32_t holder_id = 0;
  uint32_t error = 0;
  resizer::Message last_error = nullptr;

  model_checkpoint() = default;
  model_checkpoint(const model_checkpoint&) = delete;
  model_checkpoint& operator=(const model_checkpoint&) = delete;
  ~model_checkpoint() {
    for (disk_state& d : disks) FreeTree(d.tree);
    for (pending_operation* p : planned) delete p;
  }
};

std::vector<std::unique_ptr<model_checkpoint>> checkpoints;
bool enabled = true;

}  // namespace checkpoint_store

namespace {

using checkpoint_store::checkpoints;
using checkpoint_store::disk_state;
using checkpoint_store::enabled;
using checkpoint_store::free_area;
using checkpoint_store::model_checkpoint;

uint32_t blocking_records = 0;  // records in the journal a checkpoint cannot stand behind
// The replay in progress: steps since its last checkpoint, and the last pending operation the
// last checkpoint holds.
uint32_t steps_since = 0;
pending_operation* planned_mark = nullptr;
bool replay_serves = false;

bool IsPlainRecord(int32_t code) {
  // Every parameter of an operation context (size, place, file-system options...).
  const auto c = static_cast<uint32_t>(code);
  if (c >= ENGINE_CLONE && c <= ENGINE_UNDELETE) return true;
  switch (code) {
    case ENGINE_OP_MARK:
    case ENGINE_ID:
    case ENGINE_CUR_DISK:
    case ENGINE_HIDDEN:
    case ENGINE_TYPE:
    case ENGINE_ACTIVE:
    case ENGINE_INDEX:
    case ENGINE_DELETE:
    case ENGINE_CONTEXT:
    case ENGINE_CREATE:
    case ENGINE_COPY:
    case ENGINE_COPY_CREATE:
    case ENGINE_LABEL:
    case ENGINE_WIPE:
      return true;
    default:
      return false;
  }
}

bool AnyVolume() {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    bool found = false;
    ForEachTreePartition(d, [&](partition_holder* p) {
      found = p->GetVolume() != nullptr;
      return !found;
    });
    if (found) return true;
  }
  return false;
}

}  // namespace

void NoteRecordLinked(int32_t code) {
  if (!IsPlainRecord(code)) ++blocking_records;
}

void NoteRecordUnlinked(int32_t code) {
  if (!IsPlainRecord(code) && blocking_records) --blocking_records;
}

void ResetCheckpoints() {
  checkpoints.clear();
  planned_mark = nullptr;
  steps_since = 0;
}

void ForgetCheckpointsFrom(int32_t record_id) {
  while (!checkpoints.empty() && checkpoints.back()->at_id >= record_id) checkpoints.pop_back();
}

void ResetCheckpointGlobals() { enabled = true; }

bool CheckpointsApply() {
  steps_since = 0;
  planned_mark = nullptr;
  if (!enabled) return replay_serves = false;
  // Stored resize values are written by every replayed entry-index record.
  replay_serves = blocking_records == 0 && !EngineSettings().store_resizes && !AnyVolume();
  if (!replay_serves) ResetCheckpoints();
  steps_since = 0;
  planned_mark = nullptr;
  return replay_serves;
}

journal_record* RestoreCheckpoint(const journal_record* limit) {
  if (!replay_serves) return nullptr;
  model_checkpoint* use = nullptr;
  size_t upto = 0;
  for (size_t i = 0; i < checkpoints.size(); ++i) {
    if (limit && checkpoints[i]->at_id > limit->id) break;
    use = checkpoints[i].get();
    upto = i;
  }
  if (!use) return nullptr;
  for (const disk_state& s : use->disks) {
    table_holder** slot = s.disk->GetTableTreeSlot();
    if (!slot) continue;
    s.disk->FreeTableTree();
    *slot = CloneTree(s.tree, s.disk);
    holder_list snapshot = FreeSnapshotList(s.disk);
    DeleteAllHolders(snapshot);
    for (const free_area& a : s.free_snapshot) {
      auto* copy = new holder(a.start, a.length);
      copy->index = a.index;
      copy->disk = s.disk;
      AppendHolder(snapshot, copy);
    }
    ForEachTreePartition(s.disk, [&](partition_holder* p) {
      auto it = use->infos.find(p->GetId());
      if (it != use->infos.end()) *p->GetInfoRecord() = new holder_info(it->second);
      return true;
    });
  }
  for (pv_computer* c = GetComputerList(); c; c = c->next) AnalyseLayout(c, nullptr, kLayoutAnalyse);
  for (auto [computer, letters] : use->free_letters) computer->free_letters = letters;
  SetOperationIdCounter(use->operation_ids);
  for (size_t i = 0; i <= upto; ++i)
    for (const pending_operation* p : checkpoints[i]->planned) AppendPendingOperation(CopyPendingOperation(*p));
  engine_state& st = EngineState();
  st.disk = use->disk;
  st.computer = use->computer;
  st.cur_holder = use->holder_id ? FindHolderById(use->holder_id) : nullptr;
  st.error = use->error;
  st.last_error = use->last_error;
  planned_mark = LastPendingOperation();
  steps_since = 0;
  return use->at;
}

void MaybeTakeCheckpoint(journal_record* at) {
  if (!replay_serves || !at || at->code != ENGINE_OP_MARK) return;
  if (!checkpoints.empty() && checkpoints.back()->at_id >= at->id) {
    // Passing a checkpoint kept by an earlier replay: the next one is counted from it, and holds
    // only what is planned after it.
    auto it = std::lower_bound(checkpoints.begin(), checkpoints.end(), at->id,
                               [](const std::unique_ptr<model_checkpoint>& c, int32_t id) { return c->at_id < id; });
    if (it != checkpoints.end() && (*it)->at_id == at->id) {
      planned_mark = LastPendingOperation();
      steps_since = 0;
    }
    return;
  }
  if (++steps_since < kCheckpointSteps) return;
  engine_state& st = EngineState();
  // A replay ends a step's operation at the next step mark before it gets here; an operation still
  // open (a replay that does not) ends here only where the next step would end it anyway.
  if (ContextOpen()) {
    const journal_record* select = at->next;
    const journal_record* opener = select ? select->next : nullptr;
    if (!opener || !ContextEndsBefore(static_cast<uint32_t>(select->code), select->value,
                                      static_cast<uint32_t>(opener->code), opener->value))
      return;
    FlushContext();
    if (ContextOpen() || st.error) return;
  }
  if (st.cur_holder && !st.cur_holder->IsPartition()) return;
  auto cp = std::make_unique<model_checkpoint>();
  cp->at = at;
  cp->at_id = at->id;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) {
    table_holder** slot = d->GetTableTreeSlot();
    if (!slot || !*slot) continue;
    disk_state state{d, CloneTree(*slot, d), {}};
    for (holder* a = d->free_snapshot_first; a; a = a->next) state.free_snapshot.push_back({a->start, a->length, a->index});
    cp->disks.push_back(std::move(state));
    ForEachTreePartition(d, [&](partition_holder* p) {
      if (holder_info* info = HolderInfoOf(p)) cp->infos.emplace(p->GetId(), *info);
      return true;
    });
  }
  for (pv_computer* c = GetComputerList(); c; c = c->next) cp->free_letters.emplace_back(c, c->free_letters);
  cp->operation_ids = OperationIdCounter();
  pending_operation* p = planned_mark ? planned_mark->next : FirstPendingOperation();
  for (; p; p = p->next) cp->planned.push_back(CopyPendingOperation(*p));
  planned_mark = LastPendingOperation();
  cp->disk = st.disk;
  cp->computer = st.computer;
  cp->holder_id = st.cur_holder ? st.cur_holder->GetId() : 0;
  cp->error = st.error;
  cp->last_error = st.last_error;
  checkpoints.push_back(std::move(cp));
  steps_since = 0;
}
