#pragma once
// What keeps the commit's writes safe on the disks: flushes between a step's data and its
// tables, the check that a disk is still the one the model was read from, and the moves that
// a crash or kill cut short, finished or taken back at the next start.
#include <cstdint>
#include <string>
#include <vector>

class stddisk;

// Flushes every disk written since its last flush; false when one failed (a write error).
bool FlushWrittenDisks();

// Remembers each disk's size and the contents of its table sectors as the model has them now.
void RememberDiskShapes();
// The same for the disks the engine wrote to since they were last remembered.
void RememberWrittenDiskShapes();
// The first disk whose size or table sectors are no longer what was remembered, or null.
stddisk* FirstChangedDisk();
// The first disk that may be written whose platform disk changed under it (its name now names
// another file, its size changed), with why ("disk.img: cut from ... sectors"); null when none.
stddisk* FirstDiskChangedUnder(std::string* why);
// Why the disk's platform disk changed under it, named ("disk.img: ..."); empty when it did not.
std::string ChangedUnderText(const stddisk* d);

// The first disk of the model the running system now holds more of than when it was read (a
// partition mounted, swapped on or stacked on since), with what it holds now; null when none.
stddisk* FirstDiskTakenSinceRead(std::string* use);

// Each disk's list of the writes let go (Ignore, Ignore all) in the commit's current step begins
// empty.
void BeginStepUnwritten();
// What the current step let go unwritten, disk by disk: how many sectors, in which partition of
// the model, and where; empty when every write of the step landed.
std::string StepUnwrittenText();

// Whether the partition table on the disk itself names the move's new place (and not its old).
namespace resizer { struct move_record; }
bool TableNamesNewPlace(stddisk* disk, const resizer::move_record& record);

// Carries on with every recorded move on a disk of the model, before anything else touches it:
// finished when the table names the new place, else taken back. Each tells the user through
// the move notices.
void ResumeInterruptedMoves();
