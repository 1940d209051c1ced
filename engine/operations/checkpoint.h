#pragma once
// Checkpoints of the planned model along the undo journal. A replay that plans (undo, redo,
// rebuilds) starts from the base layout read at the scan and replays every record up to the
// cursor; with checkpoints it starts from the latest model kept at a step mark in range and
// replays only the records after it. A checkpoint holds what the records before it changed:
// every disk's table tree and free-area snapshot, the partitions' information objects (their
// pending file-system parameters and labels with them), the free letters, the id counter of
// holders made by operations, the pending operations planned so far and the selection.
//
// Kept at a mark where no operation context is open, or where the step that begins there ends
// the open one first (so no later step can fold into it). Kept only where a replay from a
// checkpoint is the same as a replay from the base: every record of the journal is a selection,
// a step mark, an entry change (type, active, hidden, entry index), a delete, an operation
// context and its parameters (create, resize, move, copy, format), a label or a wipe; no
// partition has an OS volume (their lock states and letters live outside the model) and resize
// values are not being stored. Any other journal replays in full, as before.
#include <cstdint>

struct journal_record;

// Counts the journal's records that forbid checkpoints, as records are linked and unlinked.
void NoteRecordLinked(int32_t code);
void NoteRecordUnlinked(int32_t code);

// Drops every checkpoint (the base layout, the records or the information changed), or those
// at the record with this id and after it (records from there on left the journal).
void ResetCheckpoints();
void ForgetCheckpointsFrom(int32_t record_id);

// For a plan replay just reverted to the base: whether checkpoints may serve it.
bool CheckpointsApply();
// Restores the latest checkpoint at or before limit (null: the journal's end); answers the
// record to replay from, or null when none serves (replay from the first record).
journal_record* RestoreCheckpoint(const journal_record* limit);
// During a plan replay, before the step mark at is replayed: keeps the model when enough steps
// have passed since the last checkpoint.
void MaybeTakeCheckpoint(journal_record* at);

// How many step marks lie between two checkpoints.
inline constexpr uint32_t kCheckpointSteps = 16;
// Back to the start-up state: checkpoints serve replays (tests turn them off through
// checkpoint_testing.h).
void ResetCheckpointGlobals();
