// The boot sector of a new volume. Its loader is deliberately small: a volume formatted here is
// meant for data; started from, it says that no system loader was found and waits for a key,
// then hands the machine back to the firmware.
#include <cstring>

#include "library/endian.h"
#include "ntfs/boot_sector.h"

namespace resizer::boot {
namespace {

constexpr size_t kCode = 0x54;
constexpr size_t kMessages = 0x80;
// The message printed first, then the one after it; the others name what a full loader reports.
constexpr char kMessageText[] =
    "\r\nNTLDR is missing\r\nPress Ctrl+Alt+Del to restart\r\n\0"
    "A disk read error occurred\0"
    "NTLDR is compressed";

// Real mode at 0000:7C00: set up the stack, print the zero-terminated text at kMessages through
// the video BIOS, wait for a key, then ask the BIOS to boot again.
constexpr uint8_t kLoader[] = {
    0xFA,                                      // cli
    0x31, 0xC0,                                // xor ax, ax
    0x8E, 0xD8,                                // mov ds, ax
    0x8E, 0xD0,                                // mov ss, ax
    0xBC, 0x00, 0x7C,                          // mov sp, 7C00h
    0xFB,                                      // sti
    0xBE, 0x00 + kMessages, 0x7C,              // mov si, 7C00h + kMessages
    0xAC,                                      // next: lodsb
    0x84, 0xC0,                                // test al, al
    0x74, 0x09,                                // jz done
    0xB4, 0x0E,                                // mov ah, 0Eh
    0xBB, 0x07, 0x00,                          // mov bx, 7
    0xCD, 0x10,                                // int 10h
    0xEB, 0xF2,                                // jmp next
    0x31, 0xC0,                                // done: xor ax, ax
    0xCD, 0x16,                                // int 16h
    0xCD, 0x19,                                // int 19h
    0xF4,                                      // hlt
    0xEB, 0xFD,                                // jmp hlt
};
static_assert(kCode + sizeof kLoader <= kMessages, "loader runs into its messages");
static_assert(kMessages + sizeof kMessageText <= kSignature, "messages run into the signature");

}  // namespace

void WriteTemplate(uint8_t* sector) {
  std::memset(sector, 0, kTemplateBytes);
  sector[0] = 0xEB;
  sector[1] = kCode - 2;
  sector[2] = 0x90;
  std::memcpy(sector + kOem, kOemName, 8);
  put_le16(sector + kBytesPerSector, 512);
  sector[kMedia] = 0xF8;
  sector[kDrive] = 0x80;
  sector[kExtendedSignature] = 0x80;
  std::memcpy(sector + kCode, kLoader, sizeof kLoader);
  std::memcpy(sector + kMessages, kMessageText, sizeof kMessageText);
  put_le16(sector + kSignature, 0xAA55);
}

}  // namespace resizer::boot
