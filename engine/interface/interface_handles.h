#pragma once
// Handles: how texts and engine objects cross the 32-bit interface on a 64-bit machine. The
// texts and the table are the engine's common vocabulary (engine/common/handles.h); the handles
// of the disk model's objects are the interface's.
//
// Every value of EngineQuery and EngineCommand is one 32-bit word. A word never carries a
// pointer: texts (labels, step names, paths, disk model and system name, error texts, serial
// numbers) and objects (holders, disks) are named by handles that the engine itself issued,
// and the engine looks every handle up in its own tables before it uses it. An unknown, stale
// or wrong-kind handle reads as "none"; nothing a caller sends is ever dereferenced.
//
// Texts come in four lifetimes:
// - answered: a query's text; kept for the 16 newest answers, so it stays readable at least
//   until the next engine call, as the interface promises;
// - given: bytes the caller hands over with EngineText for one command (a label buffer, a
//   path); the command that takes it frees it, or a journal record keeps it;
// - owned: held by a journal record, a value-stack node or the runner, freed with them;
// - names: step names from EngineStepName, interned once per distinct text for the process.
#include <cstdint>

#include "engine/common/handles.h"

class holder;
class stddisk;

uint32_t HolderHandle(holder* h);
// The holder only while it is still linked into a disk of a computer.
holder* ResolveHolder(uint32_t handle);
uint32_t DiskHandle(stddisk* d);
stddisk* ResolveDisk(uint32_t handle);
