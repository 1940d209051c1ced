#pragma once
// The boot-time script of the queued steps (see the .cpp for its layout); the interface's
// EngineBootScript replays the journal around it.
#include <cstdint>
#include <string>

class local_computer;
class stddisk;

// The Adler-32 of the disk's first sector, or 0 for no disk or a failing read.
uint32_t SectorChecksum(stddisk* disk);
// The volumes the steps depend on are read again when the running system wrote to them since they
// were checked.
void RefreshChangedVolumes(local_computer* computer);
// Appends the script of the journal as it stands, for the disks of computer.
void WriteBootScript(std::string* script, local_computer* computer);
