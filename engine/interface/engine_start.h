#pragma once
// The engine's life: registering the file systems, the start that builds the model of the
// machine, the reset after a boot-time script was written, and the shutdown.
#include <cstdint>

// EngineInit flags.
enum EngineInitFlag : uint32_t {
  kInitTmpOff = 0x100,      // record commands from the start
  kInitNoLocalComputer = 0x200,
};

void RegisterFileSystems();
void EngineInit(uint32_t flags);
void EngineShutdown();
void ResetEngineState();

