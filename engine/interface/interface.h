#pragma once
// The one door into the partition engine. The application, the GUI and the boot-time set-up
// read values with EngineQuery and change the engine with EngineCommand, both over the code
// space of engine/common/codes.h; the commit, undo and redo, and the boot-time hand-over go
// through the named entries below; start and end through engine/interface/engine_start.h.
// Beside these, a caller includes only engine/common/ (codes, hooks, partition types) and
// engine/interface/interface_handles.h: the configuration stops on any other engine header
// above the engine.
//
// Every value is one 32-bit word: numbers keep their 32-bit meaning, flags are 0 or 1. Texts
// and objects (labels, step names, paths, the disk and holder objects) are handles that the
// engine issued and checks on every use, never raw pointers (engine/interface/interface_handles.h).
//
// Every call reports through one error value that the next call overwrites; read it with
// EngineQuery(ENGINE_ERROR), the only query that does not clear it. Nothing throws across this
// interface.
//
// Threads: one engine lock serialises every entry. The single exception is
// EngineCommand(ENGINE_CANCEL_FLAG, v), which only stores the atomic cancel flag and returns at
// once, so the GUI can cancel a worker that holds the lock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/interface/interface_handles.h"

uint32_t EngineQuery(uint32_t code);
uint32_t EngineCommand(uint32_t code, uint32_t value);

// The named entries.
// The commit: carries the queued steps out on the disks.
void EngineCommit();
// Undo or redo one step, steps steps or all of them; false when the replay stopped early.
bool EngineUndoRedo(bool redo, bool all, uint32_t steps);
// Whether there is no step to undo (redo false) or to redo.
bool EngineUndoRedoEmpty(bool redo);
// The name of a step before (undo) or after (redo) the cursor, 0 being the nearest; null when
// there is none.
const char16_t* EngineStepText(bool redo, uint32_t n);
// Whether a cancel was asked (EngineCommand(ENGINE_CANCEL_FLAG, 1)): the flag only, without the
// lock or the error value, for a hook to answer while a worker holds the engine.
bool EngineCancelRequested();
// The number the user sees for the disk a hook names by its disk number; 0 for an unknown disk.
// For the hooks, on the thread that holds the engine.
uint32_t EngineShownDiskNumber(uint32_t disk_number);
// What became of the moves cut short and of their records since the list was last read, one text
// each naming the disk, what was done and what the person should do: gathered by the start (which
// finishes or takes back an interrupted move, sets a record aside, or holds a disk whose record it
// cannot use; ENGINE_DISK_MOVE_HOLD says why) and by a step that could not keep its record. The
// list empties as it is read.
std::vector<std::string> EngineTakeMoveNotices();
// For the idle window: the disks not measured yet are measured on a thread of the engine's, while
// nothing else uses the engine, so that the first time estimate finds their speeds (it measures
// what is still unknown itself). Returns at once; asks the person nothing. False, with nothing
// started, while another thread holds the engine (a scan or a check on a worker): the caller asks
// again later rather than wait for an engine whose holder may be waiting for the caller.
bool EngineMeasureSpeedsInBackground();
// The boot-time hand-over: work runs under the engine lock on the tables read at the scan (the
// steps to redo dropped, every queued step undone); then every step is redone.
void EngineAtScanTables(const std::function<void()>& work);
// The boot-time script of the queued steps: 0 with the script appended to *script, 2 no local
// computer, 3 the partitions changed since the steps were queued. Afterwards the journal is
// empty and the model is as read at the scan.
uint32_t EngineBootScript(std::string* script);
