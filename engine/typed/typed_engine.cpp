#include "engine/typed/typed_engine.h"

#include "engine/common/codes.h"
#include "engine/interface/interface.h"

namespace {

uint32_t Q(uint32_t code) { return EngineQuery(code); }
void C(uint32_t code, uint32_t value) { EngineCommand(code, value); }

// The steps the undo list holds now.
uint32_t UndoableSteps() {
  uint32_t n = 0;
  while (EngineStepText(false, n)) ++n;
  return n;
}

// The caller's selection and modes put back when the walk ends, whatever it selected: the modes
// by the value stack, the holder by its id once they stand again.
class KeptState {
 public:
  KeptState() : disk_(Q(ENGINE_CUR_DISK)), id_(Q(ENGINE_ID)) {
    C(ENGINE_PUSH, ENGINE_STACK_MARK);
    C(ENGINE_PUSH, ENGINE_TMP);
    C(ENGINE_TMP, 1);
  }
  ~KeptState() {
    C(ENGINE_POP, ENGINE_STACK_MARK);
    if (Q(ENGINE_CUR_DISK) != disk_) C(ENGINE_CUR_DISK, disk_);
    if (id_ && Q(ENGINE_ID) != id_) C(ENGINE_ID, id_);
  }
  KeptState(const KeptState&) = delete;
  KeptState& operator=(const KeptState&) = delete;

 private:
  uint32_t disk_, id_;
};

}  // namespace

const DiskSnapshot* MachineSnapshot::disk(uint32_t number) const {
  for (const DiskSnapshot& d : disks)
    if (d.number == number) return &d;
  return nullptr;
}

const PartitionSnapshot* MachineSnapshot::partition(uint32_t number, uint32_t id) const {
  const DiskSnapshot* d = disk(number);
  if (!d) return nullptr;
  for (const PartitionSnapshot& p : d->partitions)
    if (p.id == id) return &p;
  return nullptr;
}

EngineResult<MachineSnapshot> TakeMachineSnapshot() {
  EngineResult<MachineSnapshot> out;
  if (!Q(ENGINE_COMPUTER)) return EngineResult<MachineSnapshot>::failed(kEngineNoComputer);
  KeptState kept;
  const uint32_t count = Q(ENGINE_DISKS);
  for (uint32_t number = 1; number <= count; ++number) {
    C(ENGINE_CUR_DISK, number);
    if (Q(ENGINE_CUR_DISK) != number) continue;
    DiskSnapshot disk;
    disk.number = number;
    disk.sectorSize = Q(ENGINE_SECTOR_SIZE);
    disk.sectors = Q(ENGINE_DISK_SECTORS);
    C(ENGINE_HOLDER, 0);
    for (C(ENGINE_NEXT_DISK, 0); Q(ENGINE_HOLDER); C(ENGINE_NEXT_DISK, 0)) {
      if (Q(ENGINE_IS_TABLE)) continue;
      if (Q(ENGINE_IS_PARTITION)) {
        PartitionSnapshot p;
        p.id = Q(ENGINE_ID);
        p.begin = Q(ENGINE_BEGIN);
        p.size = Q(ENGINE_SIZE);
        p.type = Q(ENGINE_TYPE);
        p.fs = Q(ENGINE_FS);
        p.primary = Q(ENGINE_PRIMARY) != 0;
        p.active = Q(ENGINE_ACTIVE) != 0;
        disk.partitions.push_back(p);
      } else if (Q(ENGINE_IS_FREE)) {
        disk.freeAreas.push_back({Q(ENGINE_BEGIN), Q(ENGINE_SIZE)});
      }
    }
    out.value.disks.push_back(std::move(disk));
  }
  return out;
}

StepBuilder::StepBuilder(std::u16string_view name) {
  C(ENGINE_FLUSH, 0);
  stepsBefore_ = UndoableSteps();
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 0);
  C(ENGINE_OP_MARK, EngineStepName(name));
  open_ = true;
}

StepBuilder::~StepBuilder() {
  if (queued_ || !open_) return;
  // Never queued: what was recorded goes again.
  firstError_ = firstError_ ? firstError_ : kEngineUserRefused;
  queue();
}

EngineResult<bool> StepBuilder::command(uint32_t code, uint32_t value) {
  if (!open_) return EngineResult<bool>::failed(kEngineNoContext);
  EngineCommand(code, value);
  const uint32_t error = Q(ENGINE_ERROR);
  if (error && !firstError_) firstError_ = error;
  return error ? EngineResult<bool>::failed(error) : EngineResult<bool>{true, 0};
}

EngineResult<bool> StepBuilder::select(uint32_t disk, uint32_t id) {
  if (EngineResult<bool> r = command(ENGINE_CUR_DISK, disk); !r.ok()) return r;
  EngineResult<bool> r = command(ENGINE_ID, id);
  if (r.ok() && Q(ENGINE_ID) != id) {
    if (!firstError_) firstError_ = kEngineNoHolder;
    return EngineResult<bool>::failed(kEngineNoHolder);
  }
  return r;
}

EngineResult<bool> StepBuilder::open(uint32_t operation) { return command(operation, 0); }

EngineResult<bool> StepBuilder::set(uint32_t code, uint32_t value) { return command(code, value); }

EngineResult<uint32_t> StepBuilder::read(uint32_t code) const {
  if (!open_) return EngineResult<uint32_t>::failed(kEngineNoContext);
  const uint32_t value = Q(code);
  if (const uint32_t error = Q(ENGINE_ERROR)) return EngineResult<uint32_t>::failed(error);
  return {value, 0};
}

EngineResult<bool> StepBuilder::queue() {
  if (!open_) return EngineResult<bool>::failed(queued_ ? kEngineOk : kEngineNoContext);
  open_ = false;
  queued_ = true;
  // Whether the operation's parameters make a whole step, read before the frame closes.
  const bool filled = Q(ENGINE_CONTEXT_OP) == 0 || Q(ENGINE_IS_CONTEXT_FILLED) != 0;
  const uint32_t filledError = filled ? 0 : Q(ENGINE_ERROR);
  C(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
  // The flush's own answer, or the reason of a step the engine dropped.
  const uint32_t flushed = Q(ENGINE_ERROR);
  const uint32_t dropped = Q(ENGINE_REFUSED_STEP_ERROR);
  uint32_t error = firstError_ ? firstError_ : dropped ? dropped : flushed;
  if (!error && !filled) error = filledError ? filledError : kEngineNoContext;
  if (!error) return {true, 0};
  // Refused: the step goes again whole, if it stands in the list at all.
  if (UndoableSteps() > stepsBefore_) EngineUndoRedo(false, false, 0);
  return EngineResult<bool>::failed(error);
}
