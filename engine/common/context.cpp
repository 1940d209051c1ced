/*
 * Holds the process's single state, settings, runner and lock, and hands them out by reference.
 */
#include "engine/common/context.h"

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

void ResetContextGlobals() {
  // Assigning in place keeps references handed out earlier valid.
  state = engine_state{};
  settings = engine_settings{};
  runner = operation_runner{};
  engine_cancel_flag.store(0);
}
