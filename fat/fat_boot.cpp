#include "fat/fat_boot.h"

#include <array>
#include <cstring>
#include <string_view>

#include "library/errors.h"

namespace resizer {
namespace {

using sector_bytes = std::array<uint8_t, 512>;

constexpr char kMessage[] = "Non-system disk, press any key...\r\n";

// Our own loader: it loads nothing, prints the message at `message` (an offset in the sector,
// which the BIOS puts at 0x7C00), waits for a key and asks the BIOS for the next boot device.
// Real-mode x86, 29 bytes before the string-print loop's data.
constexpr uint8_t kLoaderCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x00, 0x00,  // mov si, 0x7C00 + message (patched)
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz wait
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 7
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0x31, 0xC0,        // wait: xor ax, ax
    0xCD, 0x16,        // int 0x16
    0xCD, 0x19,        // int 0x19
};
constexpr size_t kMessageAddressAt = 13;

struct template_shape {
  uint8_t jump[3];
  const char* oem;
  size_t code_at;  // where the jump lands
  std::string_view names[2];
};

// Code at code_at, the message after it, then the file names the loader stands for.
sector_bytes Build(const template_shape& shape) {
  sector_bytes s{};
  std::memcpy(s.data(), shape.jump, 3);
  std::memcpy(s.data() + 3, shape.oem, 8);
  size_t at = shape.code_at;
  std::memcpy(s.data() + at, kLoaderCode, sizeof kLoaderCode);
  const size_t message = at + sizeof kLoaderCode;
  const uint16_t address = static_cast<uint16_t>(0x7C00 + message);
  s[at + kMessageAddressAt] = static_cast<uint8_t>(address);
  s[at + kMessageAddressAt + 1] = static_cast<uint8_t>(address >> 8);
  std::memcpy(s.data() + message, kMessage, sizeof kMessage);  // with its terminating 0
  at = message + sizeof kMessage;
  for (std::string_view name : shape.names) {
    if (name.empty()) continue;
    std::memcpy(s.data() + at, name.data(), name.size());
    at += name.size() + 1;
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// Loader names as they stand in the boot code (8.3 names, blank-padded).
constexpr std::string_view kDosNames = "IO      SYSMSDOS   SYS";
constexpr std::string_view kWinbootName = "WINBOOT SYS";
constexpr std::string_view kNtName = "NTLDR      ";
constexpr std::string_view kConsoleName = "CMLDR      ";
constexpr std::string_view kPtsName = "PTSDOS  SYS";
constexpr std::string_view kOwnName = "VERGLAN SYS";


struct template_set {
  sector_bytes dos16, nt16, pts16, own16, dos32, nt32, pts32, own32, fallback, second, nt_extra;
};

const template_set& Templates() {
  static const template_set set = [] {
    template_set t;
    t.dos16 = Build({{0xEB, 0x3C, 0x90}, "MSWIN4.1", 62, {kDosNames, {}}});
    t.nt16 = Build({{0xEB, 0x3C, 0x90}, "MSWIN4.1", 62, {kNtName, {}}});
    t.pts16 = Build({{0xEB, 0x42, 0x90}, "PTSDOS70", 68, {kPtsName, {}}});
    t.own16 = Build({{0xEB, 0x42, 0x90}, "VERGLAN0", 68, {kOwnName, {}}});
    t.dos32 = Build({{0xEB, 0x58, 0x90}, "MSWIN4.1", 90, {kDosNames, kWinbootName}});
    t.nt32 = Build({{0xEB, 0x58, 0x90}, "MSWIN4.1", 90, {kNtName, {}}});
    t.pts32 = Build({{0xEB, 0x5E, 0x90}, "PTSDOS70", 96, {kPtsName, {}}});
    t.own32 = Build({{0xEB, 0x5E, 0x90}, "VERGLAN0", 96, {kOwnName, {}}});
    // A near jump to 430 lands past the FAT32 parameter block too, so one sector serves both.
    t.fallback = Build({{0xE9, 0xAB, 0x01}, "VERGLAN0", 430, {}});
    std::memcpy(t.fallback.data() + 400, kOwnName.data(), kOwnName.size());
    // The extra FAT32 sectors are only entered from a loader that continues there; ours does
    // not, but whatever jumps into them still ends in the message.
    t.second = Build({{0xEB, 0x01, 0x90}, "\0\0\0\0\0\0\0\0", 3, {}});
    t.nt_extra = t.second;
    return t;
  }();
  return set;
}

void ReplaceAll(uint8_t* sector, std::string_view from, std::string_view to) {
  for (size_t i = 0; i + from.size() <= 512; ++i)
    if (std::memcmp(sector + i, from.data(), from.size()) == 0) std::memcpy(sector + i, to.data(), to.size());
}

}  // namespace

uint32_t DetectBootOS(const uint8_t* bytes, size_t length) {
  const std::string_view area(reinterpret_cast<const char*>(bytes), length);
  const std::string_view names[] = {kDosNames, kConsoleName, kNtName, kPtsName};
  for (uint32_t kind = 1; kind <= 4; ++kind)
    if (area.find(names[kind - 1]) != std::string_view::npos) return kind;
  return kLoaderNone;
}

void CopyLoaderTemplate(fat_width width, uint32_t kind, uint8_t* sector) {
  const template_set& t = Templates();
  const bool wide = width == fat_width::k32;
  const sector_bytes* source = nullptr;
  switch (kind) {
    case kLoaderDos: source = wide ? &t.dos32 : &t.dos16; break;
    case kLoaderRecoveryConsole:
    case kLoaderNt: source = wide ? &t.nt32 : &t.nt16; break;
    case kLoaderPtsDos: source = wide ? &t.pts32 : &t.pts16; break;
    case kLoaderOwn: source = wide ? &t.own32 : &t.own16; break;
    default:
      if (wide) RESIZER_INTERNAL("fat", "fs_fat32", "unknown OS");
      RESIZER_INTERNAL("fat", "fs_fat16", "unknown OS");
  }
  std::memcpy(sector, source->data(), 512);
  if (kind == kLoaderRecoveryConsole) ReplaceAll(sector, "NTLDR", "CMLDR");
}

void CopyDefaultBootTemplate(uint8_t* sector) { std::memcpy(sector, Templates().fallback.data(), 512); }
void CopySecondLoaderSector(uint8_t* sector) { std::memcpy(sector, Templates().second.data(), 512); }
void CopyNtExtraLoaderSector(uint8_t* sector) { std::memcpy(sector, Templates().nt_extra.data(), 512); }

}  // namespace resizer
