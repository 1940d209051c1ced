// Overlapping move of a 1 GiB raw partition by one cylinder, queued through the numbered
// interface and carried out by the commit, against `sfdisk --move-data --move-use-fsync` (a
// flush after each of its writes) moving the same partition of an identical image by the same
// amount. Hot cache; each side's time ends when its image is flushed (fsync), so both pay for
// the bytes reaching the file.
// Usage: move_bench [pairs] — prints every pair, then the median ratio (ours / sfdisk, limit 1.0).
//        move_bench --once IMAGE — one whole run for timing from outside: the engine starts on
//        IMAGE (its disk speed measured as at every start), moves the first partition one cylinder
//        up, commits and flushes; the peer is `sfdisk --move-data --move-use-fsync` followed by
//        `sync IMAGE`.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/interface/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/operations/runner.h"
#include "engine/context.h"
#include "platform/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;

namespace {

constexpr uint32_t kCylinder = 255 * 63;
constexpr uint32_t kSize = 131 * kCylinder;  // about 1 GiB, whole cylinders

std::atomic<uint64_t> fake_now{0};
uint64_t FastClock() { return fake_now += 1000; }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Flush(const std::string& image) {
  int fd = ::open(image.c_str(), O_RDWR);
  if (fd < 0 || ::fsync(fd) != 0) {
    std::perror("fsync");
    std::exit(2);
  }
  ::close(fd);
}

void Fill(const std::string& image) {
  int fd = ::open(image.c_str(), O_WRONLY);
  std::mt19937_64 gen(7);
  std::vector<uint64_t> chunk((1u << 20) / 8);
  for (uint64_t off = 0; off < uint64_t{kSize} * 512; off += chunk.size() * 8) {
    for (auto& v : chunk) v = gen();
    const uint64_t n = std::min<uint64_t>(chunk.size() * 8, uint64_t{kSize} * 512 - off);
    if (::pwrite(fd, chunk.data(), n, static_cast<off_t>(uint64_t{kCylinder} * 512 + off)) != static_cast<ssize_t>(n))
      std::exit(2);
  }
  ::fsync(fd);
  ::close(fd);
}

void Copy(const std::string& from, const std::string& to) {
  int rc = 0;
  RunCommand("cp --sparse=always " + ShellQuote(from) + " " + ShellQuote(to), &rc);
  if (rc != 0) std::exit(2);
  Flush(to);
}

double Ours(const std::string& image, bool whole = false) {
  const auto start = std::chrono::steady_clock::now();
  setenv("TABULON_DISKS", image.c_str(), 1);
  ResetEngineGlobals();
  glacis_test::Reset();
  EngineInit(0);
  RegisterFileSystems();
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  uint32_t id = 0;
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER) && !id; EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION)) id = EngineQuery(ENGINE_ID);
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, EngineStepName(u"move"));
  EngineCommand(ENGINE_ID, id);
  EngineCommand(ENGINE_CONTEXT, 0);
  EngineCommand(ENGINE_FS, 0);
  EngineCommand(ENGINE_BEGIN, EngineQuery(ENGINE_BEGIN) + kCylinder);
  EngineCommand(ENGINE_TMP, 1);
  EngineCommand(ENGINE_FLUSH, 0);
  auto t0 = std::chrono::steady_clock::now();
  operation_runner::Commit();
  Flush(image);
  auto t1 = std::chrono::steady_clock::now();
  if (EngineQuery(ENGINE_ERROR) != 0) {
    std::fprintf(stderr, "the move failed: error %u\n", EngineQuery(ENGINE_ERROR));
    std::exit(1);
  }
  ResetEngineGlobals();
  glacis_test::Reset();
  return Seconds(t1 - (whole ? start : t0));
}

double Sfdisk(const std::string& image) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = 0;
  RunCommand("echo '+" + std::to_string(kCylinder) + ",' | sfdisk -q --move-data --move-use-fsync " +
                 ShellQuote(image) + " -N 1 2>&1",
             &rc);
  Flush(image);
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "sfdisk failed\n");
    std::exit(1);
  }
  return Seconds(t1 - t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--once") {
    std::printf("%.3f\n", Ours(argv[2], true));
    return 0;
  }
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
  SetEngineClock(&FastClock);
  TempDir dir;
  std::string base = MakeImage(dir, "base.img",
                               {3ull << 30, "label: dos\nstart=" + std::to_string(kCylinder) + ", size=" +
                                                std::to_string(kSize) + ", type=83\n",
                                {}});
  Fill(base);
  const std::string data = SectorsSha256(base, kCylinder, kSize);
  const std::string ours_image = dir.file("ours.img"), peer_image = dir.file("peer.img");
  std::vector<double> ratios;
  for (int p = 0; p < pairs; ++p) {
    Copy(base, ours_image);
    Copy(base, peer_image);
    double ours = 0, peer = 0;
    // Alternate which side goes first, so neither always meets the other's write-back.
    if (p % 2 == 0) {
      ours = Ours(ours_image);
      peer = Sfdisk(peer_image);
    } else {
      peer = Sfdisk(peer_image);
      ours = Ours(ours_image);
    }
    const bool same = SectorsSha256(ours_image, 2 * kCylinder, kSize) == data &&
                      SectorsSha256(peer_image, 2 * kCylinder, kSize) == data;
    if (!same) {
      std::fprintf(stderr, "moved data differs from the source\n");
      return 1;
    }
    ratios.push_back(ours / peer);
    std::printf("pair %d: ours %.3f s (%.0f MiB/s), sfdisk %.3f s (%.0f MiB/s), ratio %.3f\n", p + 1, ours,
                kSize / 2048.0 / ours, peer, kSize / 2048.0 / peer, ours / peer);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("median ratio ours / sfdisk --move-data --move-use-fsync: %.3f (limit 1.0)\n", median);
  SetEngineClock(nullptr);
  return median <= 1.0 ? 0 : 1;
}
