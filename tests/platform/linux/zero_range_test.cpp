#include "platform/linux/zero_range.h"
#include "platform/linux/zero_range_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;
using namespace linux_devices;

namespace {

// An image file of 4 MiB, every block allocated and no byte zero.
std::string MakeFilled(const TempDir& dir) {
  const std::string path = dir.file("filled.img");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  std::vector<uint8_t> bytes(4u << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251);
  PokeBytes(path, 0, bytes);
  return path;
}

// Each way alone, and all of them, clears exactly the range asked for in an image file and keeps
// its size; a way that is not for image files (the block-device request) clears nothing.
TEST(ZeroRange, EachWayClearsExactlyTheRangeOfAnImageFile) {
  struct Case {
    const char* name;
    unsigned ways;
    bool cleared;
  } cases[] = {
      {"every way", kEveryZeroWay, true},
      {"the zero-range call", kZeroRangeCall, true},
      {"a punched hole", kPunchHole, true},
      {"zeros written", kWriteZeros, true},
      {"the block-device request alone", kBlockZeroOut, false},
      {"no way", 0, false},
  };
  TempDir dir;
  constexpr uint64_t kAt = (1u << 20) + 512, kBytes = (2u << 20) + 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFilled(dir);
    const std::vector<uint8_t> before = PeekBytes(path, 0, 4u << 20);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ZeroRange(fd, false, kAt, kBytes, c.ways), c.cleared);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 4 << 20);
    std::vector<uint8_t> expected = before;
    if (c.cleared) std::fill(expected.begin() + kAt, expected.begin() + kAt + kBytes, 0);
    EXPECT_TRUE(PeekBytes(path, 0, 4u << 20) == expected);
  }
}

// A range that passes the file's end is refused whole: the file is neither cleared nor made longer.
TEST(ZeroRange, ARangePastTheEndOfAnImageChangesNothing) {
  TempDir dir;
  const std::string path = MakeFilled(dir);
  const std::vector<uint8_t> before = PeekBytes(path, 0, 4u << 20);
  for (unsigned ways : {unsigned{kEveryZeroWay}, unsigned{kZeroRangeCall}, unsigned{kPunchHole}, unsigned{kWriteZeros}}) {
    SCOPED_TRACE(ways);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(ZeroRange(fd, false, (4u << 20) - 512, 1024, ways));
    EXPECT_FALSE(ZeroRange(fd, false, UINT64_MAX - 511, 1024, ways));
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 4 << 20);
    EXPECT_TRUE(PeekBytes(path, 0, 4u << 20) == before);
  }
}

// What a block device was asked, in order, by the requests below; each answers as the case says.
std::vector<std::string> asked;
bool zero_out_works = true, sync_works = true;

bool FakeZeroOut(int, uint64_t offset, uint64_t bytes) {
  asked.push_back("zero-out " + std::to_string(offset) + " " + std::to_string(bytes));
  return zero_out_works;
}
bool FakeSync(int) {
  asked.push_back("sync");
  return sync_works;
}

// A block device's range counts as cleared only once the device's cache is flushed after its
// own clearing (a write through the descriptor is on the medium already: it is opened O_SYNC);
// where the flush fails the zeros are written. An image file asks nothing of the kind: its
// clearing is flushed with the image's writes. (The file stands in for the device: the requests
// are the test's, the zeros written are real.)
TEST(ZeroRange, ABlockDeviceIsFlushedAfterItClearsARangeItselfAndAnImageIsNot) {
  struct Case {
    const char* what;
    bool block_device, zero_out_works, sync_works;
    unsigned ways;
    std::vector<std::string> asked;
    bool cleared, zeros_written;
  };
  const std::string range = "zero-out 1049088 2098176";
  const Case cases[] = {
      {"the device clears and flushes", true, true, true, kEveryZeroWay, {range, "sync"}, true, false},
      {"the flush fails: the zeros are written", true, true, false, kEveryZeroWay, {range, "sync"}, true, true},
      {"the flush fails, no zeros may be written", true, true, false, kBlockZeroOut, {range, "sync"}, false, false},
      {"the device cannot clear: the zeros are written", true, false, true, kEveryZeroWay, {range}, true, true},
      {"an image file", false, true, true, kEveryZeroWay, {}, true, false},
  };
  TempDir dir;
  constexpr uint64_t kAt = (1u << 20) + 512, kBytes = (2u << 20) + 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeFilled(dir);
    const std::vector<uint8_t> before = PeekBytes(path, 0, 4u << 20);
    asked.clear();
    zero_out_works = c.zero_out_works;
    sync_works = c.sync_works;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ZeroRange(fd, c.block_device, kAt, kBytes, c.ways, block_requests{FakeZeroOut, FakeSync}), c.cleared);
    close(fd);
    EXPECT_EQ(asked, c.asked);
    if (c.block_device) {
      std::vector<uint8_t> expected = before;
      if (c.zeros_written) std::fill(expected.begin() + kAt, expected.begin() + kAt + kBytes, 0);
      EXPECT_TRUE(PeekBytes(path, 0, 4u << 20) == expected);
    }
  }
}

// A sparse image of 4 MiB with 64 KiB of data at 1 MiB: the holes are told as zeros up to the
// data or the end of the file, the data as data up to the next hole; nothing past the end is told
// at all, and a file without holes is data throughout.
TEST(ZeroRange, AByteRunTellsHolesFromDataAndStopsAtTheEndOfTheFile) {
  TempDir dir;
  const std::string sparse = dir.file("sparse.img");
  RunCommand("truncate -s 4M " + ShellQuote(sparse));
  PokeBytes(sparse, 1u << 20, std::vector<uint8_t>(64u << 10, 0x5A));
  const std::string filled = MakeFilled(dir);
  constexpr uint64_t kMiB = 1u << 20, kData = kMiB + (64u << 10);
  struct Case {
    const char* what;
    const std::string& path;
    uint64_t offset, bytes, run;
    bool zeros;
  } cases[] = {
      {"a hole up to the data", sparse, 0, 4 * kMiB, kMiB, true},
      {"a hole, no further than asked", sparse, 4096, 8192, 8192, true},
      {"the data up to the next hole", sparse, kMiB, 4 * kMiB, 64u << 10, false},
      {"data begun inside a run asked for", sparse, kMiB - 4096, 4 * kMiB, 4096, true},
      {"the hole at the end of the file", sparse, kData, 8 * kMiB, 4 * kMiB - kData, true},
      {"nothing at the end of the file", sparse, 4 * kMiB, 4096, 0, false},
      {"a file without holes", filled, 4096, 8 * kMiB, 4 * kMiB - 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool zeros = !c.zeros;
    EXPECT_EQ(ByteRun(fd, c.offset, c.bytes, &zeros), c.run);
    EXPECT_EQ(zeros, c.zeros);
    close(fd);
  }
}

}  // namespace
