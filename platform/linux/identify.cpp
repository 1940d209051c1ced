/*
 * Fetches a drive's identify block, checks it and extracts its text fields. ReadIdentify passes on
 * only a block that IdentifyValid accepts.
 */
#include "platform/linux/identify.h"

#include <errno.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include <cstring>

namespace linux_devices {

bool IdentifyValid(const uint8_t* block, size_t size) {
  if (!block || size != kIdentifyBytes) return false;
  // Without the 0xA5 mark there is no checksum to test, so the block is accepted as it is.
  if (block[510] != 0xA5) return true;
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  return sum == 0;
}

std::string IdentifyText(const uint8_t* block, size_t size, size_t offset, size_t length) {
  // Testing offset first keeps size - offset from wrapping below zero.
  if (!block || offset > size || length > size - offset) return {};
  std::string out;
  bool blank = false;
  for (size_t i = offset; i < offset + length; ++i) {
    const uint8_t c = block[i];
    if (c <= 0x20 || c >= 0x7F) {
      blank = true;
      continue;
    }
    // A blank is written only once a printable byte follows, which trims both ends: "  AB  12 "
    // becomes "AB 12".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

bool ReadIdentify(int fd, uint8_t* out) {
  std::memset(out, 0, kIdentifyBytes);
  int rc;
  do rc = ioctl(fd, HDIO_GET_IDENTITY, out);
  while (rc != 0 && errno == EINTR);
  if (rc == 0 && IdentifyValid(out, kIdentifyBytes)) return true;
  std::memset(out, 0, kIdentifyBytes);
  return false;
}

}  // namespace linux_devices
