#pragma once
// What the menu commands ask of the engine beyond preparing and recording a step
// (operation_steps.h): whether a partition is still to be formatted, where the selected holder's
// bytes lie for an outside checker, the volume lock held while that checker runs, and the
// engine's own look at the volume once it has.
//
// Like operation_steps.h these act on the selection the command made (the item the person
// pointed at): they read it or change its volume, never move it.
#include <cstdint>
#include <string>

#include "engine/typed/typed_engine.h"

// Whether the selected partition's contents are still to come from a format: nothing of it has
// been read from its disk (a partition a pending step creates). Fails with kEngineNoHolder when
// the selection is no partition.
EngineResult<bool> SelectedPartitionAwaitsFormat();

// Where the selected holder's bytes lie: in the file the system names its disk by, from offset
// for length bytes (both may pass 2^32). The name comes as the engine keeps it, cut at 255 units.
struct SelectionBytes {
  uint64_t offset = 0, length = 0;
  std::u16string diskName;
};
// Fails with kEngineNoHolder, the bytes empty, when nothing is selected on the current disk.
EngineResult<SelectionBytes> ReadSelectionBytes();

// Whether the current disk is open for writing.
bool CurrentDiskWritable();

// Whether the engine holds the selected volume locked (LockSelectedVolume of operation_steps.h
// takes the lock; the system may take it back while an outside tool runs). A partition with no
// volume counts as held: nothing else can be using it.
bool SelectedVolumeLocked();
void UnlockSelectedVolume();

// Where the running system holds the selected volume and has not let go of it, the layout is
// built again over it and, when its lock is this program's own and not deferred and no step
// deletes it, the steps to redo go (they could not be replayed over it). Answers whether they
// went, so the window shows the list anew. The selection stays where it was.
bool SettleSystemHeldVolume();

// The engine reads the selected volume again after an outside checker ran on it, so its figures
// are what the checker left.
EngineResult<bool> RecheckSelectedVolume();
