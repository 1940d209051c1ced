// zero_guest: the engine's clearing of a byte range on a guest's own block device, with what the
// kernel counted for that device around it. zero_guest DISK OFFSET BYTES clears the range as a
// commit does (the disk opened for writing with O_SYNC, the device asked to clear the range itself,
// no zeros written in its place) and answers on standard output:
//   cache NAME MODE              the device's cache as the kernel drives it ("write back" is a cache
//                                that keeps writes until it is flushed)
//   zeroed ok=0|1 writes=A->B flushes=C->D
//                                the call's answer and the device's finished write and flush
//                                requests from /sys/block/NAME/stat before and after the call
//   read back zeros=0|1          the range read from the device past every cache of the guest
// and "zero_guest: ended N" last, N 0 when every answer could be given.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/zero_range.h"

namespace {

struct request_counts {
  unsigned long long writes = 0, flushes = 0;
};

// /sys/block/NAME/stat: the 1st-4th numbers are reads, the 5th-8th writes (the 5th the finished
// requests), 9th-11th the queue, 12th-15th discards, the 16th finished flush requests (kernels
// since 5.5; an older kernel has no 16th and the reading fails).
bool Counts(const std::string& name, request_counts& out) {
  std::ifstream in("/sys/block/" + name + "/stat");
  std::vector<unsigned long long> fields;
  for (unsigned long long v; in >> v;) fields.push_back(v);
  if (fields.size() < 17) return false;
  out.writes = fields[4];
  out.flushes = fields[15];
  return true;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// O_DIRECT goes past the guest's page cache: what is read is what the device gives back.
bool ReadsZeros(const std::string& disk, uint64_t offset, uint64_t bytes) {
  const int fd = ::open(disk.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kPiece = size_t{1} << 16;
  void* raw = nullptr;
  if (posix_memalign(&raw, 4096, kPiece) != 0) {
    ::close(fd);
    return false;
  }
  auto* buffer = static_cast<unsigned char*>(raw);
  bool zeros = true;
  for (uint64_t at = 0; at < bytes && zeros; at += kPiece) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, bytes - at));
    zeros = ::pread(fd, buffer, want, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(want);
    for (size_t i = 0; i < want && zeros; ++i) zeros = buffer[i] == 0;
  }
  std::free(raw);
  ::close(fd);
  return zeros;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zero_guest DISK OFFSET BYTES\n");
    return 2;
  }
  const std::string disk = argv[1];
  const std::string name = disk.substr(disk.rfind('/') + 1);
  const uint64_t offset = std::strtoull(argv[2], nullptr, 10);
  const uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
  std::printf("cache %s %s\n", name.c_str(), FirstLine("/sys/block/" + name + "/queue/write_cache").c_str());

  int failed = 0;
  request_counts before, after;
  const int fd = ::open(disk.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0 || !Counts(name, before)) {
    std::printf("failed: %s\n", std::strerror(errno));
    ++failed;
  } else {
    const bool ok = linux_devices::ZeroRange(fd, true, offset, bytes, linux_devices::kBlockZeroOut);
    // Counted before the descriptor is let go, so nothing its closing asks of the device is taken
    // for the call's.
    if (!Counts(name, after)) ++failed;
    std::printf("zeroed ok=%d writes=%llu->%llu flushes=%llu->%llu\n", ok ? 1 : 0, before.writes, after.writes,
                before.flushes, after.flushes);
  }
  if (fd >= 0) ::close(fd);
  std::printf("read back zeros=%d\n", ReadsZeros(disk, offset, bytes) ? 1 : 0);
  std::printf("zero_guest: ended %d\n", failed);
  return failed;
}
