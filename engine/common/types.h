#pragma once
// Partition types and file-system kinds: names, predicates and the mapping between them.
#include <cstddef>
#include <cstdint>

#include "generic/fs_kind.h"


bool IsExtendedPartitionType(uint8_t type);
bool IsFat32PartitionType(uint8_t type);
bool IsLbaPartitionType(uint8_t type);
bool IsFat16PartitionType(uint8_t type);
bool IsFat16OrNtfsPartitionType(uint8_t type);
bool IsFat16FamilyType(uint8_t type);
bool IsFatPartitionType(uint8_t type);
bool IsHideablePartitionType(uint8_t type);
bool IsSpecialDiskType(uint8_t type);
bool IsDriveLetter(uint8_t letter);
bool IsChangeablePartitionType(uint8_t type, bool strict);
// The name of a type, or null for a type without one.
const char* PartitionTypeName(uint8_t type);

bool IsFsKindValid(int32_t kind);
bool IsFsKindFormatted(int32_t kind);
bool IsFsKindLinux(int32_t kind);
bool IsFsKindExt(int32_t kind);
bool IsFsKindExtToFat(int32_t kind);
bool IsFsKindExtOrNtfs(int32_t kind);
bool IsFsKindUpToNtfs(int32_t kind);
bool IsFsKindNtfs(int32_t kind);
bool IsFsKindWindows(int32_t kind);
bool IsFsKindFat(int32_t kind);
bool IsFsKindJournaled(int32_t kind);
bool FsKindsCompatible(int32_t a, int32_t b);
uint32_t LabelLengthOfFsKind(int32_t kind);
// Whether the label bytes the interface was given suit the kind: for FAT its first 11 bytes keep
// to the FAT label rule (generic/fat_label.h); any other kind takes what it is given.
bool IsLabelFitForKind(int32_t kind, const void* bytes, size_t length);

// The type-to-kind mapping answers only once the file-system processors are registered.
void SetFileSystemsRegistered(bool registered);
bool FileSystemsRegistered();
int32_t FsKindOfPartitionType(uint8_t type);
uint8_t PartitionTypeOfFsKind(int32_t kind, bool lba, uint64_t sectors, bool fat12);
// The same for a file system of kind `kind` whose record (of kind record_kind) carries options: a
// FAT12 record (option bit 0 of the FAT processors) keeps the FAT12 type. An entry found with a
// FAT16 type that also fits (0x06 fits any size, 0x04 up to 0xFFFF sectors) keeps it.
uint8_t PartitionTypeOfRecord(int32_t kind, int32_t record_kind, uint32_t options, bool lba, uint64_t sectors,
                              uint8_t found = 0);
bool PartitionTypeMatchesFsKind(int32_t kind, uint8_t type);

// Holder flag bits; ENGINE_STRUCT_ERRS answers those of the selected holder.
enum HolderFlag : uint32_t {
  kHolderOverlaps = 1u << 0,
  kHolderReadFailed = 1u << 1,
  kHolderNoSignature = 1u << 2,
  kHolderWriteFailed = 1u << 3,
  kHolderPastEnd = 1u << 4,  // its entry runs past the disk's last sector
  kHolderNotBlank = 1u << 5,  // with kHolderNoSignature: the sector holds data, not zeros
};
