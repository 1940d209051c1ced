// libFuzzer target for the archive reader: the input is a manifest. It is framed as an archive
// file whose preamble and CRC are right (so the manifest parser itself is what the input
// reaches), with 256 KiB of data before it; an archive that opens is checked and every disk
// item is read in pieces. Run with run-archive-fuzz.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/archive/archive_file.h"

namespace {
constexpr size_t kData = 256 << 10;
// Reads stop here: a forged disk may claim 2^32 sectors.
constexpr uint64_t kReadSectors = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("archive-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::string file(kData, '\0');
  for (size_t i = archive::kAlign; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  char pre[archive::kPreambleBytes + 1];
  std::snprintf(pre, sizeof pre, "TABULON-ARCHIVE 1 manifest=%016zx length=%08zx crc32=%08lx", file.size(), size,
                crc32(0, data, static_cast<uInt>(size)));
  std::string preamble(pre);
  preamble.resize(archive::kPreambleBytes - 1, ' ');
  preamble += '\n';
  file.replace(0, preamble.size(), preamble);
  file.append(reinterpret_cast<const char*>(data), size);
  if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    close(fd);
    return 0;
  }
  resizer::Message error = nullptr;
  auto reader = archive::reader::Open("/proc/self/fd/" + std::to_string(fd), &error);
  close(fd);
  if (!reader) return 0;
  reader->Verify(~0u, nullptr, nullptr);
  std::vector<uint8_t> buffer(64 * 4096);
  for (uint32_t i = 0; i < reader->Items().size(); ++i) {
    if (reader->Items()[i].kind != archive::kItemDisk) continue;
    const archive::disk_fields& d = reader->Items()[i].disk;
    const uint32_t per_read = static_cast<uint32_t>(buffer.size() / d.sector_size);
    for (uint64_t s = 0; s < kReadSectors && s <= d.last_sector; s += per_read)
      reader->ReadDisk(i, s, static_cast<uint32_t>(std::min<uint64_t>(per_read, uint64_t{d.last_sector} - s + 1)), buffer.data());
  }
  return 0;
}
