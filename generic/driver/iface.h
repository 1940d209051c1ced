#pragma once
// The only way the engine asks the file-system processors for work: a factory table indexed by
// file-system kind, detection, and one flag-driven operation over partition_info records.
#include <cstdint>
#include <memory>

#include "generic/fs.h"
#include "generic/partition_info.h"

class bitmap;
class simpledisk;
class vol_handler;

namespace resizer {

enum : uint32_t {
  FSOP_OPEN = 0x1,
  FSOP_CHECK = 0x2,
  FSOP_MARK_CHECKED = 0x4,
  FSOP_FIX = 0x8,
  FSOP_SOURCE_FROM_INFO = 0x10,
  FSOP_SET_LABEL = 0x20,
  FSOP_DESTINATION = 0x40,
  FSOP_FORMAT = 0x80,
  FSOP_COPY = 0x100,
  FSOP_BACKUP = 0x200,
  FSOP_UPDATE_BOOT = 0x400,
  FSOP_SNAPSHOT_BITMAP = 0x800,
  FSOP_SNAPSHOT_CHECK = 0x1000,
};

using fs_processor_factory = FSProcessor* (*)();

// Slot kind of the factory table; null empties it. Kinds outside 0-8 are ignored.
void SetFSProcessorFactory(int32_t kind, fs_processor_factory factory);
fs_processor_factory GetFSProcessorFactory(int32_t kind);
// Slot 0: the raw processor, present from engine start. Both are defined with the list of
// processors (engine/interface/file_systems.cpp), so this folder names no processor.
void RegisterNoFSProcessor();
// Slots 1-7: every file-system processor built into the program.
void RegisterFileSystems();

// Throws InvalidFileSystem for a kind without a processor.
std::unique_ptr<FSProcessor> CreateFSProcessor(int32_t kind);
// Attaches a new processor of kind to the record's place and opens it. An ErrorInSuperblock
// leaves carrying the kind that recognised the file system, after the processor described the
// volume into *refused when that is given.
std::unique_ptr<FSProcessor> OpenFSProcessor(const partition_info& info, int32_t kind,
                                             partition_info* refused = nullptr);
// Tries the preferred kind, then 1..8; nothing matching gives the raw processor for
// preferred 0 and InvalidFileSystem otherwise.
std::unique_ptr<FSProcessor> DetectFileSystem(const partition_info& info, int32_t preferred,
                                              partition_info* refused = nullptr);

// Throws on failure. *modified (when given) is set when a failing write may have damaged the
// source. backup_disk, boundaries, used and reader serve only FSOP_BACKUP and FSOP_SNAPSHOT_BITMAP.
void RunFSOperation(uint32_t flags, const fs_params* params, partition_info* source, partition_info* destination,
                    uint8_t* modified, simpledisk* backup_disk = nullptr, snapshot_boundaries* boundaries = nullptr,
                    bitmap* used = nullptr, backup_reader* reader = nullptr);
// The boundary: null on success, else the engine message of the failure.
Message RunFSOperationGuarded(uint32_t flags, const fs_params* params, partition_info* source,
                              partition_info* destination, uint8_t* modified);

// The StateFingerprint of the volume at the record's place, opened as the record's kind; 0 when
// the kind has none, when the record's file system is not checked or when it no longer opens
// (then it cannot be what was checked).
uint64_t VolumeState(const partition_info& info);
// A full check's processor is kept, with its findings, for a copy of the same volume that
// follows (the check before a step and the step at commit): the copy takes it while the volume's
// fingerprint is still the one taken when that check began, and checks again otherwise. These
// let go of what is kept: for one disk (a disk that goes away), or all of it.
void ForgetCheckedOf(const simpledisk* disk);
void ForgetChecked();

// Makes a disk that reads the volume through a snapshot; the disk also implements
// snapshot_source. Without a maker (no snapshot support on this platform) every snapshot check
// answers "Unable to create volume snapshot".
using snapshot_disk_maker = std::unique_ptr<simpledisk> (*)(vol_handler* volume);
void SetSnapshotDiskMaker(snapshot_disk_maker maker);
Message SnapshotCheckVolume(const partition_info& record, partition_info& result, vol_handler* volume);

}  // namespace resizer
