// libFuzzer target for the zip archive reader: the input is an archive file; every member is listed,
// opened and read to its end (or to a bound). Run with run-zip-fuzz.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/zip.h"
#include "app/files/posix_file.h"

namespace {
// Deflate expands at most about 1000 times; the bound keeps one input from running for minutes.
constexpr uint64_t kReadBound = 8u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("zip-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  posix_file file(fd);
  zip_file zip(&file);
  std::unique_ptr<i_dir::iterator> it(zip.begin());
  std::vector<uint8_t> buffer(65536);
  for (; it && it->error == kFileNoError; it->next()) {
    (void)it->name();
    (void)it->size();
    std::unique_ptr<si_file> member(zip.openFile(it.get()));
    uint64_t total = 0;
    while (member && member->error == kFileNoError && total < kReadBound) {
      uint32_t count = 0;
      member->read(buffer.data(), static_cast<uint32_t>(buffer.size()), count);
      if (count == 0) break;
      total += count;
    }
  }
  std::unique_ptr<si_file> named(zip.openFile(u"SECTRO.MSG"));
  return 0;
}
