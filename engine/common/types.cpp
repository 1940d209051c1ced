/*
 * Classifies one-byte partition types and numeric file-system kinds, and translates between the
 * two. The wider type tests are built from narrower ones, so a change to one set of types spreads
 * to its callers. The only mutable state is a registration flag: until it is set, turning a type
 * into a kind answers FS_NONE and matching the two answers false, while choosing a type for a kind
 * works without it. That choice starts from kind, LBA use and size; a type already found in the
 * entry may then replace it.
 */
#include "engine/common/types.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "generic/fat_label.h"

namespace {

struct type_name {
  uint8_t type;
  const char* name;
};

// Sorted by type.
constexpr type_name kTypeNames[] = {
    {0x00, "Unused"}, {0x01, "FAT12"}, {0x02, "Xenix root"}, {0x03, "Xenix /usr"}, {0x04, "FAT16 (<32M)"},
    {0x05, "Extended"}, {0x06, "FAT16"}, {0x07, "NTFS, HPFS"}, {0x08, "AIX Boot"}, {0x09, "AIX Data"},
    {0x0A, "OS/2 BootManager"}, {0x0B, "FAT32"}, {0x0C, "FAT32 LBA"}, {0x0E, "FAT16 LBA"},
    {0x0F, "Extended LBA"}, {0x10, "Opus"}, {0x11, "Hidden FAT12"}, {0x12, "Compaq Setup"}, {0x13, "B-TRON"},
    {0x14, "Hidden FAT16 (<32M)"}, {0x16, "Hidden FAT16"}, {0x17, "Hidden NTFS, HPFS"}, {0x18, "AST WinSwap"},
    {0x19, "Photon"}, {0x1B, "Hidden FAT32"}, {0x1C, "Hidden FAT32 LBA"}, {0x1E, "Hidden FAT16 LBA"},
    {0x20, "OFS1"}, {0x22, "Oxygen"}, {0x24, "NEC DOS"}, {0x35, "OS/2 JFS"}, {0x38, "Theos 3.x"},
    {0x39, "Theos 4.x spanned, Plan 9"}, {0x3A, "Theos 4.x 4G"}, {0x3B, "Theos 4.x extended"},
    {0x3C, "PartitionMagic"}, {0x40, "Venix"}, {0x41, "Minix, PersonalRisc Boot"},
    {0x42, "LDM, SFS, LinuxSwp/DR-DOS"}, {0x43, "LinuxNat/DR-DOS"}, {0x44, "Roxio GoBack"},
    {0x45, "Eumel/Ergos 45h, Boot-US"}, {0x46, "Eumel/Ergos 46h"}, {0x47, "Eumel/Ergos 47h"},
    {0x48, "Eumel/Ergos 48h"}, {0x4D, "QNX 4.x first"}, {0x4E, "QNX 4.x second"},
    {0x4F, "QNX 4.x third, Oberon"}, {0x50, "DM R/O, Lynx RTOS"}, {0x51, "DM6 Aux1, DM R/W"},
    {0x52, "CP/M, Microport System V"}, {0x53, "DM6 Aux3"}, {0x54, "Ontrack DDO"}, {0x55, "EZ-BIOS"},
    {0x56, "GoldenBow VFeature"}, {0x57, "DrivePro"}, {0x5C, "Priam EDisk"}, {0x61, "SpeedStor"}, {0x63, "Unix"},
    {0x64, "NetWare 2.x, PC-ARMOUR"}, {0x65, "NetWare 3.x+"}, {0x67, "Novell 67h"}, {0x68, "Novell 68h"},
    {0x69, "Novell 69h"}, {0x70, "DiskSecure Multi-Boot"}, {0x74, "Scramdisk"}, {0x75, "PC/IX"}, {0x78, "XOSL"},
    {0x7E, "F.I.X."}, {0x80, "MINIX 1.1-1.4a"}, {0x81, "MINIX 1.4b+, ADM"}, {0x82, "Linux swap, Solaris"},
    {0x83, "Linux native"}, {0x84, "Hibernation, OS/2 C: Hidden"}, {0x85, "Linux extended"},
    {0x86, "FAT16 volume set"}, {0x87, "NTFS volume set"}, {0x8A, "AiR-BOOT"}, {0x8B, "FAT32 volume set"},
    {0x8C, "FAT32 LBA volume set"}, {0x8D, "Free FDISK FAT12"}, {0x8E, "Linux LVM"},
    {0x90, "Free FDISK FAT16 (<32M)"}, {0x91, "Free FDISK extended"}, {0x92, "Free FDISK FAT16"},
    {0x93, "Amoeba native"}, {0x94, "Amoeba BBT"}, {0x95, "MIT EXOPC"}, {0x97, "Free FDISK FAT32"},
    {0x98, "Free FDISK FAT32 LBA"}, {0x99, "DCE376"}, {0x9A, "Free FDISK FAT16 LBA"},
    {0x9B, "Free FDISK extended LBA"}, {0x9F, "BSDI"}, {0xA0, "Laptop hibernation"}, {0xA1, "NEC hibernation"},
    {0xA5, "FreeBSD, BSD/386"}, {0xA6, "OpenBSD"}, {0xA7, "NEXTSTEP"}, {0xA8, "Apple UFS"}, {0xA9, "NetBSD"},
    {0xAA, "Olivetti service"}, {0xAB, "Apple Booter"}, {0xAE, "ShagOS native"}, {0xAF, "ShagOS swap"},
    {0xB0, "BootStar Dummy"}, {0xB7, "BSDI old native"}, {0xB8, "BSDI old swap"}, {0xBB, "Bootwarden"},
    {0xBE, "Solaris 8 boot"}, {0xC0, "CTOS, REAL/32 small"}, {0xC1, "DR-DOS FAT12"}, {0xC2, "Hidden Linux swap"},
    {0xC3, "Hidden Linux native"}, {0xC4, "DR-DOS FAT16 (<32M)"}, {0xC6, "DR-DOS FAT16, FAT16 set corrupted"},
    {0xC7, "Syrinx boot, NTFS set corrupted"}, {0xCB, "DR-DOS FAT32"}, {0xCC, "DR-DOS FAT32 LBA"},
    {0xCD, "CTOS memdump"}, {0xCE, "DR-DOS FAT16 LBA"}, {0xD0, "REAL/32 big"}, {0xD1, "Multiuser DOS FAT12"},
    {0xD4, "Multiuser DOS FAT16 (<32M)"}, {0xD5, "Multiuser DOS extended"}, {0xD6, "Multiuser DOS FAT16"},
    {0xD8, "CP/M-86"}, {0xDB, "Concurrent DOS, CTOS"}, {0xDD, "Hidden CTOS memdump"},
    {0xDE, "EISA configuration"}, {0xDF, "DG/UX"}, {0xE0, "ST AVFS"}, {0xE1, "SpeedStor FAT12"},
    {0xE3, "SpeedStor R/O"}, {0xE4, "SpeedStor FAT16"}, {0xEB, "BeOS"}, {0xED, "BootIt EMBR"},
    {0xEE, "EFI header"}, {0xEF, "EFI file system"}, {0xF0, "Linux/PA-RISC boot"}, {0xF1, "StorageDimensions"},
    {0xF2, "DOS Secondary"}, {0xF4, "SpeedStor large, Prologue single"}, {0xF5, "Prologue multi"},
    {0xFB, "VMware native"}, {0xFC, "VMware swap"}, {0xFD, "Linux raid"},
    {0xFE, "SpeedStor (>1024), LanStep, PS/2 IML"}, {0xFF, "Xenix BBT"},
};
// Catches a row lost or added by accident, but not a row out of order, which would break the
// binary search in PartitionTypeName.
static_assert(std::size(kTypeNames) == 149);

// Starts false; RegisterFileSystems sets it together with the separate field of the same name in
// EngineSettings.
bool file_systems_registered = false;

// N is deduced from the braced list at the call, so a set can grow without a count to maintain.
template <size_t N>
bool OneOf(uint8_t v, const uint8_t (&set)[N]) {
  return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

}  // namespace

// Other types named as extended in the table, such as 0x85 and 0x91, do not count here.
bool IsExtendedPartitionType(uint8_t t) { return t == 0x05 || t == 0x0F; }
bool IsFat32PartitionType(uint8_t t) { return t == 0x0B || t == 0x0C; }
bool IsLbaPartitionType(uint8_t t) { return t == 0x0C || t == 0x0E || t == 0x0F; }
// Includes FAT12 (0x01) but not the LBA form 0x0E, which IsFat16FamilyType adds.
bool IsFat16PartitionType(uint8_t t) { return t == 0x01 || t == 0x04 || t == 0x06; }
bool IsFat16OrNtfsPartitionType(uint8_t t) { return IsFat16PartitionType(t) || t == 0x07; }
bool IsFat16FamilyType(uint8_t t) { return IsFat16PartitionType(t) || t == 0x0E; }
bool IsFatPartitionType(uint8_t t) { return IsFat16FamilyType(t) || IsFat32PartitionType(t); }
// Each type accepted here has its hidden twin in the name table at the type plus 0x10, for example
// 0x07 and 0x17, or 0x0C and 0x1C. The hidden twins themselves answer false.
bool IsHideablePartitionType(uint8_t t) { return IsFatPartitionType(t) || t == 0x07; }
bool IsSpecialDiskType(uint8_t t) { return OneOf(t, {0x42, 0x44, 0x54, 0x55}); }
// Upper case only: 'c' is refused, as are 'A' and 'B'.
bool IsDriveLetter(uint8_t l) { return l >= 'C' && l <= 'Z'; }

// Unused and extended entries are refused in both modes; strict also refuses the special disk
// types, so 0x42 passes only when strict is false.
bool IsChangeablePartitionType(uint8_t t, bool strict) {
  if (t == 0x00 || IsExtendedPartitionType(t)) return false;
  return !(strict && IsSpecialDiskType(t));
}

const char* PartitionTypeName(uint8_t type) {
  // The search stops at the first row not below the type, which may belong to another type: 0x0D
  // has no row and lands on 0x0E, so the equality test below turns it into null.
  auto it = std::lower_bound(std::begin(kTypeNames), std::end(kTypeNames), type,
                             [](const type_name& row, uint8_t t) { return row.type < t; });
  return it != std::end(kTypeNames) && it->type == type ? it->name : nullptr;
}

// These predicates compare raw numbers while the switches further down use the FS_ names, so
// renumbering fs_kind means revising every range here.
bool IsFsKindValid(int32_t k) { return k >= 0 && k <= 7; }
bool IsFsKindFormatted(int32_t k) { return k >= 1 && k <= 6; }
bool IsFsKindLinux(int32_t k) { return k >= 1 && k <= 3; }
bool IsFsKindExt(int32_t k) { return k == 2 || k == 3; }
bool IsFsKindExtToFat(int32_t k) { return k >= 2 && k <= 6; }
bool IsFsKindExtOrNtfs(int32_t k) { return k >= 2 && k <= 4; }
bool IsFsKindUpToNtfs(int32_t k) { return k >= 1 && k <= 4; }
bool IsFsKindNtfs(int32_t k) { return k == 4; }
bool IsFsKindWindows(int32_t k) { return k >= 4 && k <= 6; }
bool IsFsKindFat(int32_t k) { return k == 5 || k == 6; }
// Separates the two ext kinds, taking 2 but not 3, although IsFsKindExt treats them alike.
bool IsFsKindJournaled(int32_t k) { return k == 1 || k == 2 || k == 4; }

// Checking the range of a is enough: an out-of-range b can neither equal it nor fall in the ext or
// FAT pair. So 2 with 3 and 5 with 6 are compatible, 1 with 2 is not, and 8 with 8 is refused.
bool FsKindsCompatible(int32_t a, int32_t b) {
  if (a < 0 || a > 7) return false;
  return a == b || (IsFsKindExt(a) && IsFsKindExt(b)) || (IsFsKindFat(a) && IsFsKindFat(b));
}

uint32_t LabelLengthOfFsKind(int32_t kind) {
  if (IsFsKindLinux(kind)) return 16;
  if (kind == FS_NTFS) return 64;
  if (IsFsKindFat(kind)) return 11;
  return 0;
}

bool IsLabelFitForKind(int32_t kind, const void* bytes, size_t length) {
  if (!IsFsKindFat(kind)) return true;
  uint8_t label[11] = {};
  // Clamping keeps the copy inside the 11 bytes; a shorter label stays padded with zeros, and null
  // bytes leave all of them zero whatever the length says.
  if (bytes) std::memcpy(label, bytes, std::min(length, sizeof label));
  return IsValidFatLabel(label);
}

void SetFileSystemsRegistered(bool registered) { file_systems_registered = registered; }
bool FileSystemsRegistered() { return file_systems_registered; }

// Not a full inverse of PartitionTypeOfFsKind: ReiserFS, ext3 and ext2 all share 0x83, which reads
// back as FS_EXT2. Also, 0x12 reads as FAT16 though IsFat16FamilyType leaves it out.
int32_t FsKindOfPartitionType(uint8_t type) {
  if (!file_systems_registered) return FS_NONE;
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x12: return FS_FAT16;
    case 0x07: return FS_NTFS;
    case 0x0B: case 0x0C: return FS_FAT32;
    case 0x82: return FS_LINUXSWAP;
    case 0x83: return FS_EXT2;
    default: return FS_NONE;
  }
}

uint8_t PartitionTypeOfFsKind(int32_t kind, bool lba, uint64_t sectors, bool fat12) {
  switch (kind) {
    case FS_NONE: return 0xBB;
    case FS_REISERFS: case FS_EXT3: case FS_EXT2: return 0x83;
    case FS_NTFS: return 0x07;
    case FS_FAT16:
      // LBA is tested before FAT12, so a FAT12 volume with lba set gets 0x0E, not 0x01.
      if (lba) return 0x0E;
      if (fat12) return 0x01;
      // 65535 sectors still give 0x04; 65536 give 0x06.
      return sectors <= 0xFFFF ? 0x04 : 0x06;
    case FS_FAT32: return lba ? 0x0C : 0x0B;
    case FS_LINUXSWAP: return 0x82;
    default: return 0;
  }
}

uint8_t PartitionTypeOfRecord(int32_t kind, int32_t record_kind, uint32_t options, bool lba, uint64_t sectors,
                              uint8_t found) {
  const uint8_t chosen =
      PartitionTypeOfFsKind(kind, lba, sectors, kind == FS_FAT16 && record_kind == FS_FAT16 && (options & 1));
  const bool chs_fat16 = chosen == 0x01 || chosen == 0x04 || chosen == 0x06;
  // Only a non-LBA FAT choice can yield to the found type. With 40000 sectors the choice is 0x04,
  // but a found 0x06 stays; with 70000 a found 0x04 no longer fits and 0x06 is returned. A found
  // 0x06 also wins over a chosen 0x01.
  if (chs_fat16 && (found == 0x06 || (found == 0x04 && sectors <= 0xFFFF))) return found;
  return chosen;
}

// Accepts every variant of a kind, so 0x04 matches FS_FAT16 even where PartitionTypeOfFsKind would
// pick 0x0E. FS_NONE matches no type, not even its own 0xBB.
bool PartitionTypeMatchesFsKind(int32_t kind, uint8_t type) {
  if (!file_systems_registered) return false;
  switch (kind) {
    case FS_REISERFS: case FS_EXT3: case FS_EXT2: return type == 0x83;
    case FS_NTFS: return type == 0x07;
    case FS_FAT16: return IsFat16FamilyType(type);
    case FS_FAT32: return IsFat32PartitionType(type);
    case FS_LINUXSWAP: return type == 0x82;
    default: return false;
  }
}
