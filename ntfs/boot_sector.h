#pragma once
// The NTFS boot sector: its fields, and the boot area a format starts from.
#include <cstddef>
#include <cstdint>

namespace resizer::boot {

inline constexpr size_t kOem = 3;
inline constexpr size_t kBytesPerSector = 11;
inline constexpr size_t kSectorsPerCluster = 13;
inline constexpr size_t kMedia = 21;
inline constexpr size_t kSectorsPerTrack = 24;
inline constexpr size_t kHeads = 26;
inline constexpr size_t kHiddenSectors = 28;
inline constexpr size_t kDrive = 36;
inline constexpr size_t kExtendedSignature = 38;
inline constexpr size_t kTotalSectors = 40;
inline constexpr size_t kMftLcn = 48;
inline constexpr size_t kMirrorLcn = 56;
inline constexpr size_t kClustersPerRecord = 64;
inline constexpr size_t kClustersPerIndex = 68;
inline constexpr size_t kSerial = 72;
inline constexpr size_t kSignature = 510;
inline constexpr char kOemName[] = "NTFS    ";

// Bytes of the boot area that come from the template; the rest of the area is zero.
inline constexpr size_t kTemplateBytes = 512;
// Writes the template: the fixed fields, the loader and 0xAA55, with zeros where a format fills in.
void WriteTemplate(uint8_t* sector);

}  // namespace resizer::boot
