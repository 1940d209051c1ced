#pragma once
// The engine's single state block: the selection, the modes, the error value, and the parts of
// the operation context that the interface itself reads. One instance per process.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "generic/cancel.h"
#include "library/errors.h"

class stddisk;
class holder;
class pv_computer;

// The open operation context as far as the interface consults it; the context itself
// (engine/operations/op_context.h) keeps this view up to date.
struct operation_context_view {
  bool open = false;
  holder* own_holder = nullptr;  // the holder the context works on; null while placing a new one
};

struct engine_state {
  uint32_t plan_mode = 0;  // 0 user, 1 replay to plan, 2 replay for a boot-time run
  uint8_t tmp = 1;
  uint8_t disk_mode = 0;
  uint32_t error = 0;
  resizer::Message last_error = nullptr;
  stddisk* disk = nullptr;
  holder* cur_holder = nullptr;  // the current holder
  uint32_t user_property = 0;
  pv_computer* computer = nullptr;
  uint32_t start_flags = 0;
  uint8_t consistency = 0;
  uint8_t op_mode = 0;
  void* op_next = nullptr;  // selected pending operation
  uint8_t op_part = 0;
  uint8_t original = 0;
  uint32_t unusable = 0;  // the selected unusable path of the local computer, from 1
  operation_context_view context;
};

// Values kept beside the state block.
struct engine_settings {
  uint8_t no_relock = 0;
  uint8_t no_sync = 0;
  stddisk* trace_disk = nullptr;
  uint32_t trace_sector = 0;
  uint8_t default_tmp = 1;
  uint8_t store_resizes = 0;
  uint32_t stored_values[23] = {};  // one per code 53-75
  uint8_t stored_flags[23] = {};
  uint8_t layout_built = 0;         // the planned layout is up to date with the journal
  uint8_t fat32_mountable = 1;
  uint8_t ntfs_mountable = 0;
  uint8_t file_systems_registered = 0;
};

// The runner record of the commit and the backup run.
struct operation_runner {
  uint32_t close_value = 0;
  uint32_t backup_speed = 0;
  uint32_t backup_target = 0;
  uint32_t backup_params = 0;  // handle of an owned byte block
  uint8_t backup_op_mode = 0;

  // Carries the journal out on the disks (engine/operations/runner.cpp).
  static void Commit();
};

engine_state& EngineState();
engine_settings& EngineSettings();
operation_runner& Runner();

// The cancel flag (generic/cancel.h): written by the GUI thread while a worker runs engine
// code, so it is the one engine value that is atomic.
inline cancel_flag& EngineCancelFlag() { return engine_cancel_flag; }
inline bool EngineCancelled() { return EngineCancelFlag().load(std::memory_order_relaxed) != 0; }

// Serialises every engine entry (queries, commands, undo/redo, start and shutdown) so that a GUI
// update never interleaves with a worker's command sequence. Recursive: commands call commands.
std::recursive_mutex& EngineLock();

// Every value of this file back to its start-up value; what the values name (the runner's
// byte block, the open context) is the caller's to free first.
void ResetContextGlobals();
