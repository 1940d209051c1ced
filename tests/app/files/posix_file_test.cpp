/*
 * Exercises posix_file on real descriptors: files in a temporary directory, a sparse file past 4
 * GiB, /dev/full and pipes. Paths are opened through OpenNative and mostly filled through
 * WriteAll, while the pipe tests wrap raw pipe ends themselves. A transfer reports through its
 * count argument and the object's error field, so the tests look at both. The first error stays on
 * the object, which is why each failing case opens a new one.
 */
#include "app/files/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/files/posix_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::TempDir;

// The 0644 mode matters only when flags hold O_CREAT. A failed open is recorded but does not stop
// the caller, which then gets an object around -1.
std::unique_ptr<posix_file> OpenNative(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  return std::make_unique<posix_file>(fd);
}

// The ASSERTs return from this helper only, so the calling test runs on after a short write.
void WriteAll(posix_file& f, const std::string& bytes) {
  uint32_t count = 0;
  f.write(bytes.data(), static_cast<uint32_t>(bytes.size()), count);
  ASSERT_EQ(count, bytes.size());
  ASSERT_EQ(f.error, kFileNoError);
}

TEST(PosixFile, ReadAtTheEndGivesNothingAndNoError) {
  TempDir dir;
  auto w = OpenNative(dir.file("a"), O_WRONLY | O_CREAT);
  WriteAll(*w, "hello");
  auto r = OpenNative(dir.file("a"), O_RDONLY);
  char buf[16];
  uint32_t count = 99;
  r->read(buf, sizeof buf, count);
  EXPECT_EQ(count, 5u);
  // The position is now 5, the end of the file; the count must fall from 5 to 0 rather than keep
  // its old value.
  r->read(buf, sizeof buf, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r->error, kFileNoError);
}

TEST(PosixFile, SizeKeepsThePositionAndReadingContinues) {
  TempDir dir;
  auto f = OpenNative(dir.file("a"), O_RDWR | O_CREAT);
  EXPECT_EQ(f->size(), 0u);
  WriteAll(*f, "0123456789");
  f->seek(0);
  char buf[4] = {};
  uint32_t count = 0;
  f->read(buf, 4, count);
  EXPECT_EQ(f->size(), 10u);
  // A relative seek by 0 reports the position: 4 after the four bytes read, where a size() that
  // left the file at its end would give 10.
  EXPECT_EQ(f->seekRelative(0), 4u);
  f->read(buf, 4, count);
  EXPECT_EQ(std::string(buf, 4), "4567");
}

TEST(PosixFile, AnErrorStaysAndStopsLaterTransfersButNotSeeks) {
  TempDir dir;
  auto f = OpenNative(dir.file("a"), O_WRONLY | O_CREAT);
  WriteAll(*f, "abc");
  char buf[4];
  uint32_t count = 7;
  f->read(buf, 4, count);  // the descriptor is write-only
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f->error, kFileReadError);
  // The descriptor itself would take this write, so a count of 0 shows that the earlier read error
  // stopped it.
  f->write("x", 1, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f->seek(1), 1u);  // seeks still move
  EXPECT_EQ(f->error, kFileReadError);
}

TEST(PosixFile, TruncateBeyondTheEndExtends) {
  TempDir dir;
  auto f = OpenNative(dir.file("a"), O_RDWR | O_CREAT);
  f->truncate(1000);
  EXPECT_EQ(f->error, kFileNoError);
  EXPECT_EQ(f->size(), 1000u);
}

// A sparse file past 4 GiB: sizes and positions keep all 64 bits.
TEST(PosixFile, FilesOverFourGibibytes) {
  TempDir dir;
  const uint64_t big = (5ull << 30) + 123;
  auto f = OpenNative(dir.file("big"), O_RDWR | O_CREAT);
  f->truncate(big);
  ASSERT_EQ(f->error, kFileNoError);
  EXPECT_EQ(f->size(), big);
  // Cut to 32 bits this position would be 7, and the size above would be 1 GiB + 123, so a lost
  // high half shows in both.
  const uint64_t at = (4ull << 30) + 7;
  EXPECT_EQ(f->seek(static_cast<int64_t>(at)), at);
  WriteAll(*f, "far");
  EXPECT_EQ(f->seekFromEnd(-1), big - 1);
  EXPECT_EQ(f->seek(static_cast<int64_t>(at)), at);
  char buf[3];
  uint32_t count = 0;
  f->read(buf, 3, count);
  EXPECT_EQ(std::string(buf, count), "far");
  const std::string path = dir.file("big");
  // Each byte of the path becomes one UTF-16 unit, which is right only for an ASCII path.
  std::unique_ptr<i_dir::iterator> it(current_dir()->find(std::u16string(path.begin(), path.end()).c_str()));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->size(), big);
  EXPECT_LT(it->storedSize(), 1u << 20);  // still sparse
}

// Errors of files, each from a real failing call.
TEST(PosixFile, ErrorCases) {
  TempDir dir;
  {
    auto f = OpenNative(dir.file("ro"), O_RDONLY | O_CREAT);
    uint32_t count = 5;
    f->write("x", 1, count);
    EXPECT_EQ(f->error, kFileWriteError) << "write to a read-only descriptor";
    EXPECT_EQ(count, 0u);
  }
  {
    auto f = OpenNative(dir.file("ro"), O_RDONLY);
    f->truncate(10);
    EXPECT_EQ(f->error, kFileWriteError) << "truncate of a read-only descriptor";
  }
  {
    auto f = OpenNative(dir.file("s"), O_RDONLY | O_CREAT);
    // 0 is also a valid position, so only the error tells this failure from a seek to the start.
    EXPECT_EQ(f->seek(-1), 0u);
    EXPECT_EQ(f->error, kFileSeekError) << "seek before the start";
  }
  {
    // /dev/full answers every write with "no space left": the layer's disk-full code.
    auto f = OpenNative("/dev/full", O_WRONLY);
    uint32_t count = 5;
    f->write("abc", 3, count);
    EXPECT_EQ(f->error, kFileDiskFull);
    EXPECT_EQ(count, 0u);
    f->flush();
    EXPECT_EQ(f->error, kFileDiskFull) << "the first failure stays";
  }
  {
    auto f = OpenNative(dir.file("d"), O_RDONLY | O_CREAT);
    f->control(nullptr);
    EXPECT_EQ(f->error, kFileUnsupported) << "no control requests on Linux";
  }
}

// Even an empty handler replaces SIGUSR1's default action, which would end the process; an ignored
// signal would not interrupt the read.
void NoOp(int) {}

// A read interrupted by a signal is repeated, and one that the kernel ends early (data arriving in
// pieces through a pipe) is continued until the whole length came.
TEST(PosixFile, InterruptedAndPartialReadsAreCompleted) {
  struct sigaction sa {}, old {};
  sa.sa_handler = NoOp;  // no SA_RESTART: the blocked read returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_file reader(fds[0]);
  // Taken on the test's own thread, so that the writer signals the thread blocked in read.
  const pthread_t self = pthread_self();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pipe is still empty here, so the interrupted read has no bytes to return.
    pthread_kill(self, SIGUSR1);
    for (int piece = 0; piece < 3; ++piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string part(1000, static_cast<char>('a' + piece));
      ASSERT_EQ(::write(fds[1], part.data(), part.size()), 1000);
      if (piece == 1) pthread_kill(self, SIGUSR1);
    }
    ::close(fds[1]);
  });
  std::vector<char> buf(3000);
  uint32_t count = 0;
  reader.read(buf.data(), 3000, count);
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(reader.error, kFileNoError);
  ASSERT_EQ(count, 3000u);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1500], 'b');
  EXPECT_EQ(buf[2999], 'c');
}

// A write the kernel takes only in part (a pipe whose reader drains slowly) is continued until all
// of it went.
TEST(PosixFile, PartialWritesAreCompleted) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  auto out = std::make_unique<posix_file>(fds[1]);
  std::atomic<size_t> drained{0};
  // The reader must run before the write starts: 100000 bytes do not fit the shrunken pipe, and an
  // undrained one would block the write for good.
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) drained += static_cast<size_t>(n);
  });
  const std::string data(100000, 'z');
  uint32_t count = 0;
  out->write(data.data(), static_cast<uint32_t>(data.size()), count);
  EXPECT_EQ(count, data.size());
  EXPECT_EQ(out->error, kFileNoError);
  out.reset();  // closes the writing end, so the reader sees the end
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(drained.load(), data.size());
}

}  // namespace
