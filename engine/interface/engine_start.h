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
// Back to the tables read at the scan, with the letters, ids and user word of that moment.
void RevertToScan();

// Every volume with a lock state is locked again (lock mode 1) and released (release mode 2).
void RelockVolumes();
// After a relocking replay: release mode 5 for every volume whose lock state has bit 0 set.
void ReleaseRelockedVolumes();
// Closes the open operation context, applying it when it is ready.
void FlushOpenContext();

