#pragma once
// The one door into the partition engine. The application, the GUI and the boot-time set-up
// read values with EngineQuery and change the engine with EngineCommand, both over the code
// space of engine/common/codes.h; undo and redo go through UndoRedo, IsUndoRedoEmpty and GetStepText
// (engine/operations/journal.h); start and end through engine/interface/engine_start.h.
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

#include "engine/common/codes.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"

uint32_t EngineQuery(uint32_t code);
uint32_t EngineCommand(uint32_t code, uint32_t value);
