#pragma once
// The engine's life: registering the file systems, the start that builds the model of the
// machine, the reset after a boot-time script was written, and the shutdown.
#include <cstdint>

// EngineInit flags.
enum EngineInitFlag : uint32_t {
  kInitTmpOff = 0x100,      // record commands from the start
  kInitNoLocalComputer = 0x200,
};

// Hands the engine's parts to each other, the higher to the lower that ends with its work: the
// table layer's layout analysis to the model, the interface's command body and the release of
// its value stack to the journal. Each program's start makes it (RegisterFileSystems does it
// first); without it a change that needs them is refused with kEngineNotConnected.
void ConnectEngineParts();
// The start of each program: the parts handed over (ConnectEngineParts) and the file systems
// registered, before EngineInit.
void RegisterFileSystems();
void EngineInit(uint32_t flags);
void EngineShutdown();
void ResetEngineState();

