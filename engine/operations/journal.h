#pragma once
// The undo journal: the one authority for what the user has queued. An ordered list of the
// commands recorded while recording was on, grouped into steps by ENGINE_OP_MARK records. Undo
// and redo only move a cursor and rebuild the modelled layout from the tables read at the scan
// by replaying the journal up to the cursor.
#include <cstdint>

struct journal_record {
  journal_record* next = nullptr;
  journal_record* prev = nullptr;
  int32_t code = 0;
  uint32_t value = 0;
  int32_t id = 0;
  uint8_t owns_text = 0;  // value is a label text this record owns

  // Takes the record out of the journal when it is linked and releases what it owns: the
  // label text of an ENGINE_LABEL record, the application's object of an ENGINE_USER_PROPERTY
  // record (release hook with the record's id). The caller deletes it.
  void Unlink();
};

// Appends after the collapse of a repeated change; answers the new record's id. A label record
// takes its text: a text the caller handed over becomes the record's, any other is copied.
int32_t RecordCommand(int32_t code, uint32_t value);
// Inserts before the record being replayed (at the end outside a replay).
int32_t AppendJournalRecord(int32_t code, uint32_t value);

void FreeJournal();
void FreeRedoRecords();
void DiscardRedo();

journal_record* FindStepMark(uint32_t n);
// The step being queued: the id of the step mark recorded since recording last began (tmp
// turned off), 0 when none was. Commands queued without a mark of their own belong to no step.
int32_t OpenStepMarkId();
void CloseOpenStep();
// A step the engine refused while it was queued (its operation failed, or its result could not
// be placed) is remembered by its mark's id and leaves the journal when it ends: at the next
// flush or step mark outside a replay, or before a commit. Only the last step can leave; the
// planned layout is rebuilt without it.
// error: why (0: the engine's error value now); the flush that drops the step answers it.
void RefuseStep(int32_t mark_id, uint32_t error = 0);
void DropRefusedStep();
// Why the step dropped last was refused (its engine error value); 0 after a step mark that began a
// new step.
uint32_t DroppedStepError();
void ForgetDroppedStep();
void UndoSteps(uint32_t n);
void RedoSteps(uint32_t n);
// Moves the cursor and rebuilds the planned layout; false when the replay stopped early.
bool UndoRedo(bool redo, bool all, uint32_t steps);
bool IsUndoRedoEmpty(bool redo);
// The name of a step before (undo) or after (redo) the cursor, 0 being the nearest; null when
// there is none.
const char16_t* GetStepText(bool redo, uint32_t n);

// Rebuilds the planned layout unless it is up to date; false when the replay stopped at a
// consistency mismatch.
bool RebuildLayout(uint32_t mode);
bool ReplayJournal(uint32_t mode, bool all);
void MarkLayoutStale();

// Read access for the interface, the script writer and tests.
journal_record* JournalFirst();
journal_record* JournalCursor();
journal_record* JournalReplaying();
uint32_t JournalLength();
// The id of the record being replayed or carried out (0 outside).
int32_t CurrentJournalId();
// The id of the step mark the running replay last passed; 0 outside a replay.
int32_t ReplayStepMark();
// The commit runner names the record it carries out (null when it is done).
void SetJournalReplaying(journal_record* r);
// Carries one record out as the command it was recorded from, in a replay or the commit, under
// the engine lock the caller holds. The commands' dispatch is the interface's, which sets the
// body once at its start.
uint32_t ApplyRecord(const journal_record* r);
using record_applier = uint32_t (*)(uint32_t code, uint32_t value);
void SetRecordApplier(record_applier apply);
// What the commands keep between them besides the journal (the value stack's saved selections)
// goes when a commit ends; the interface, which keeps it, sets its release with the applier.
using command_state_release = void (*)();
void SetCommandStateRelease(command_state_release release);
void ReleaseCommandState();

void ResetJournalGlobals();
