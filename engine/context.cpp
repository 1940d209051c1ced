/*
 * Owns the process-wide engine state, settings, operation runner and recursive lock, and hands
 * them out by reference; neither reset function takes the lock itself.
 */
#include "engine/context.h"

#include "engine/model/computer.h"
#include "engine/interface/interface_handles.h"
#include "engine/model/local_computer.h"
#include "engine/operations/op_context.h"

namespace {
engine_state state;
engine_settings settings;
operation_runner runner;
std::recursive_mutex engine_lock;
}  // namespace

engine_state& EngineState() { return state; }
engine_settings& EngineSettings() { return settings; }
operation_runner& Runner() { return runner; }
std::recursive_mutex& EngineLock() { return engine_lock; }

void SetFlushMode(uint8_t disk_mode, uint32_t plan_mode, bool keep) {
  state.disk_mode = disk_mode;
  state.plan_mode = plan_mode;
  state.consistency = 0;
  state.op_mode = 0;
  state.op_next = nullptr;
  state.op_part = 0;
  state.original = 0;
  // With keep set, the error, the current selection and the operation context survive; only the
  // modes above change.
  if (keep) return;
  state.error = 0;
  state.disk = nullptr;
  state.cur_holder = nullptr;
  state.computer = GetLocalComputer();
  FreeOperationContext();
}

void ResetContextGlobals() {
  // Must precede the assignment to runner below, which would overwrite the handle.
  ReleaseHandle(runner.backup_params);
  FreeOperationContext();
  state = engine_state{};
  settings = engine_settings{};
  runner = operation_runner{};
  engine_cancel_flag.store(0);
}
