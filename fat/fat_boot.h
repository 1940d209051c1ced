#pragma once
// Boot sectors of the FAT volumes: the loader templates every new boot sector starts from and
// the recognition of the loader an existing boot sector carries.
#include <cstddef>
#include <cstdint>

namespace resizer {

enum fat_loader : uint32_t {
  kLoaderNone = 0,
  kLoaderDos = 1,
  kLoaderRecoveryConsole = 2,
  kLoaderNt = 3,
  kLoaderPtsDos = 4,
  kLoaderOwn = 5,
};

enum class fat_width { k16, k32 };

// The boot-code areas the recognition looks at.
inline constexpr size_t kFat16BootCodeAt = 62, kFat16BootCodeBytes = 448;
inline constexpr size_t kFat32BootCodeAt = 90, kFat32BootCodeBytes = 420;

// Kind 1 to 4 of the first loader name found anywhere in the area, else 0.
uint32_t DetectBootOS(const uint8_t* bytes, size_t length);

// Copies the 512-byte template of the loader kind for the width; an unknown kind is an
// internal error.
void CopyLoaderTemplate(fat_width width, uint32_t kind, uint8_t* sector);
// The template a boot sector gets when no loader is known; it serves both widths.
void CopyDefaultBootTemplate(uint8_t* sector);
// The FAT32 reserved sectors that carry loader code beyond the boot sector.
void CopySecondLoaderSector(uint8_t* sector);
void CopyNtExtraLoaderSector(uint8_t* sector);

}  // namespace resizer
