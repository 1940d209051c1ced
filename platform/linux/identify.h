#pragma once
// The ATA identify block of a disk: the 512 bytes a drive answers IDENTIFY DEVICE with, as the
// kernel hands them over (HDIO_GET_IDENTITY; libata answers it for its disks). The kernel puts the
// text fields in reading order, so serial number, firmware and model are plain bytes here.
#include <cstddef>
#include <cstdint>
#include <string>

namespace linux_devices {

inline constexpr size_t kIdentifyBytes = 512;
// Text fields: byte offset and length.
inline constexpr size_t kIdentifySerial = 20, kIdentifySerialBytes = 20;
inline constexpr size_t kIdentifyFirmware = 46, kIdentifyFirmwareBytes = 8;
inline constexpr size_t kIdentifyModel = 54, kIdentifyModelBytes = 40;

// Whether size bytes at block are an identify block to keep: exactly 512 bytes, and where the
// drive signs the block (0xA5 in byte 510) the bytes sum to 0 modulo 256. A block that fails is
// garbled on its way and is not kept.
bool IdentifyValid(const uint8_t* block, size_t size);

// The text field of length bytes at offset: every byte outside printable ASCII counts as a blank,
// runs of blanks become one and the ends are trimmed. Empty when the field does not lie inside
// the size bytes.
std::string IdentifyText(const uint8_t* block, size_t size, size_t offset, size_t length);

// The identify block of the open block device fd into out (512 bytes). False when the device
// gives none (a disk no ATA driver serves) or one that is not valid; out is then zeroed.
bool ReadIdentify(int fd, uint8_t* out);

}  // namespace linux_devices
