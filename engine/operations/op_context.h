#pragma once
// The operation context: one partition operation that places or rebuilds a partition (resize,
// move, copy, create, format), prepared one parameter at a time. After every parameter the
// engine recomputes where the result can lie and plans its file system without touching a
// disk; a flush applies it to the model, to the pending list or to the disks, by flush mode.
#include <cstdint>

#include "generic/partition_info.h"

class holder;
class stddisk;
struct holder_info;
struct holder_snapshot;

struct operation_context {
  fs_params params;
  holder* edited_holder = nullptr;  // tmp mode: the holder kept out of the layout while open
  holder* holder_ = nullptr;        // the partition worked on; null while a new one is placed
  holder_info* op = nullptr;        // the holder's own object for code 6, a private one else
  uint8_t op_attached = 0;          // op belongs to a holder (the flush must not free it)
  partition_info info;              // the planned result
  uint8_t changed = 0;
  holder* source = nullptr;
  uint8_t format_only = 0;
  uint8_t clone = 0;
  uint32_t undelete = 0;
  uint32_t op_code = 0;
  holder_snapshot* before = nullptr;
  stddisk* target_disk = nullptr;
  uint32_t begin_req = 0, size_req = 0;
  uint8_t active = 0;
  uint8_t hidden = 0;
  uint8_t primary = 0;
  uint8_t index = 4;
  uint8_t type = 0;
  uint8_t bigend = 0;
  holder* target = nullptr;
  struct saved_place {
    stddisk* target_disk = nullptr;
    uint32_t begin_req = 0, size_req = 0;
    uint8_t primary = 0, active = 0, index = 4;
    uint8_t valid = 0;  // a target was set: clearing it restores these
  } target_saved;
  uint8_t letter = 0, letter_set = 0;
  uint8_t letter_taken = 0;
  uint32_t letter_computer = 0;
  uint8_t mark = 0;
  uint32_t free_begin = 0, free_size = 0;
  uint8_t primary_locked = 1;
  uint8_t free_known = 0;
  uint32_t minimum = 0, maximum = 0;
  uint8_t size_known = 0;
  uint32_t full_begin = 0, full_size = 0;
  uint8_t full_known = 0;
  uint8_t filled = 0;
  uint8_t in_place = 0;
  uint32_t begin = 0, size = 0;
  uint32_t gap = 0;
  uint8_t lba = 0;
  // The type the partition had when the context opened (0 for a new one): kept where it fits.
  uint8_t found_type = 0;
  // Set by a recompute that could not place the result during a journal run: the parameters
  // that follow may still place it, so the run goes on and the flush decides.
  uint32_t deferred_error = 0;
  uint32_t placement_error = 0;  // why the last placement failed (0: it did not), the reason of a refused step
  // The journal id of the step mark whose recorded command opened the context; 0 when the
  // context was not recorded (a dialog's, a replay's, a commit's).
  int32_t recorded_step = 0;
  // Where the context's own partition stood when it opened (its disk, entry kind, extent and
  // first data sector), and whether a parameter asked for more than a place: a recorded step
  // that lands there again and asks nothing else would change nothing.
  stddisk* opened_disk = nullptr;
  uint32_t opened_begin = 0, opened_size = 0, opened_start = 0;
  uint8_t opened_primary = 0;
  uint8_t asks_more_than_place = 0;
};

operation_context& OperationContext();

// Commands (the dispatcher holds the engine lock). Each sets the engine error on failure.
uint32_t OpenContext(uint32_t code);
void SetContextParameter(uint32_t code, uint32_t value);
void RecomputeContext();
void FlushContext();
// Whether a context is open on the current holder (for a create: while nothing is selected).
bool ContextOnCurrentHolder();
bool ContextOpen();
// Whether the open context is flushed, before anything else changes and without an error, by a
// step that selects with select_code and value and then runs opener (a context of another
// holder, a create, a copy, a wipe): so it may be flushed at the step's mark instead.
bool ContextEndsBefore(uint32_t select_code, uint32_t value, uint32_t opener, uint32_t opener_value);

// The context's answers to queries; false when the code is not the context's to answer now.
// The context codes (128, 170-207) answer error 1 without a context, 18 when the value is
// not known yet.
bool QueryContext(uint32_t code, uint32_t* value);

// A change of type, active flag, hidden mode or entry index of the context's own holder becomes
// part of the result (the result re-creates the entry, so a change made beside it would be
// lost on the disk while the model kept it). False when no context is open on the current
// holder or the code is not one of these.
bool FoldIntoContext(uint32_t code, uint32_t value);

// A label given while a format or a create is open is the label of the volume it makes: the
// step writes it with the new file system (a label step of its own would label the old volume,
// or none, before the format). False when no such context is open.
bool LabelIntoContext(const void* bytes, size_t length);

// Frees a private information object and the plan-mode snapshot (engine start and stop).
void FreeOperationContext();

// The reset for a run (replays, commits, start): sets the two modes; always clears consistency,
// the pending-operation selection and original; unless keep, also the error, the selection
// (the local computer becomes current) and the open context.
void SetFlushMode(uint8_t disk_mode, uint32_t plan_mode, bool keep);
