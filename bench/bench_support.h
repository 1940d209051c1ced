#pragma once
// Pieces every file-system benchmark shares: a disk over an image that counts what the engine
// reads and writes, commands that must succeed, timed commands and the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "generic/driver/iface.h"
#include "generic/move/move_record.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

namespace tabulon::bench {

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Our side's disk: an image whose every flush puts its data on the medium, as the program's disks
// do, so that a side timed against a peer that flushes pays for its own flushes.
class BenchDisk : public test::ImageDisk {
 public:
  explicit BenchDisk(const std::string& path) : ImageDisk(path) { flush_to_medium = true; }
};

class CountingDisk : public BenchDisk {
 public:
  using BenchDisk::BenchDisk;
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override {
    if (op == kOpRead) sectors_read += count;
    if (op == kOpWrite) sectors_written += count;
    return ImageDisk::PlatformIo(op, sector, buffer, count, done);
  }
  uint64_t sectors_read = 0, sectors_written = 0;
};

// Runs a command; a failure ends the benchmark with the command's output.
inline void Shell(const std::string& command) {
  int rc = 0;
  std::string out = test::RunCommand(command + " 2>&1", &rc);
  if (rc != 0) {
    std::fprintf(stderr, "%s failed:\n%s", command.c_str(), out.c_str());
    std::exit(1);
  }
}

// Our resize in place: the operation driver checks the source and copies it onto its own place.
// The peers flush their writes before they exit; so does this, inside the time. A failed copy
// ends the benchmark with its message.
inline double TimedResizeInPlace(const std::string& image, partition_info& source, partition_info& destination,
                                 int32_t kind) {
  fs_params params;
  params.kind = kind;
  uint8_t modified = 0;
  const auto t0 = Clock::now();
  resizer::Message m = destination.CopyFrom(source, params, &modified);
  const int fd = open(image.c_str(), O_RDWR);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  const double seconds = Seconds(Clock::now() - t0);
  if (m) {
    std::fprintf(stderr, "resize failed: %s\n", resizer::MessageText(m));
    std::exit(1);
  }
  return seconds;
}

// A fresh sparse copy of a fixture with the image size a round needs, on the medium before
// anything is timed: a resize that flushes would otherwise pay for the copy too.
inline void FreshCopy(const std::string& from, const std::string& to, uint64_t bytes) {
  Shell("cp --sparse=always " + test::ShellQuote(from) + " " + test::ShellQuote(to) + " && truncate -s " +
        std::to_string(bytes) + " " + test::ShellQuote(to) + " && sync " + test::ShellQuote(to));
}

inline double TimeShell(const std::string& command) {
  const auto t0 = Clock::now();
  int rc = 0;
  test::RunCommand(command + " >/dev/null 2>&1", &rc);
  return Seconds(Clock::now() - t0);
}

// 4000 files of 1 KB to 520 KB in 80 directories under root; answers the bytes written.
inline uint64_t WriteBenchTree(const std::string& root) {
  uint64_t total = 0;
  for (int d = 0; d < 80; ++d) {
    const std::string sub = root + "/directory " + std::to_string(d);
    Shell("mkdir -p " + test::ShellQuote(sub));
    for (int f = 0; f < 50; ++f) {
      const uint64_t bytes = 1000 + (uint64_t(d * 50 + f) * 7919) % 520000;
      std::ofstream(sub + "/file number " + std::to_string(f) + ".bin", std::ios::binary)
          << std::string(bytes, static_cast<char>('a' + f % 26));
      total += bytes;
    }
  }
  return total;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our full check of a volume filling the whole image against the peer checker's run, round by
// round (time_peer times the peer's command line); prints each round and the sectors read per
// used sector, and answers the ratio of the medians (ours / peer), or -1 when our check fails.
template <typename TimePeer>
double CompareChecks(const std::string& volume, int rounds, const std::string& peer, TimePeer&& time_peer) {
  const std::string peer_command = peer + " " + test::ShellQuote(volume);
  std::vector<double> ours, theirs;
  double reads_per_used = 0;
  TimeShell(peer_command);  // warms the cache for both
  for (int r = 0; r < rounds; ++r) {
    CountingDisk disk(volume);
    partition_info info;
    info.disk = &disk;
    info.sector_size = 512;
    info.size = static_cast<uint32_t>(disk.last_sector + 1);
    info.detect = 1;
    const auto t0 = Clock::now();
    resizer::Message m = info.Check();
    ours.push_back(Seconds(Clock::now() - t0));
    if (m) {
      std::fprintf(stderr, "check failed: %s\n", resizer::MessageText(m));
      return -1;
    }
    const uint64_t used = uint64_t{info.blocks - info.blocks_free} * info.block;
    reads_per_used = double(disk.sectors_read) / double(used);
    theirs.push_back(time_peer(peer_command));
    std::printf("check round %d: ours %.3f s (%u files, %u dirs), %s %.3f s\n", r + 1, ours.back(), info.files,
                info.dirs, peer.c_str(), theirs.back());
  }
  std::printf("check: sectors read per used sector %.4f\n", reads_per_used);
  return Median(ours) / Median(theirs);
}

// A volume that fills its image from the first sector.
inline partition_info WholeVolume(test::ImageDisk& disk, uint32_t sectors, int32_t kind) {
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  info.size = sectors;
  info.fs = kind;
  return info;
}

// A write guard that keeps nothing: a processor that keeps what it overwrites itself when no
// guard is set (a fitted ReiserFS shrink) then keeps nothing either.
class NoGuard final : public resizer::write_guard {
 public:
  void BeforeWrite(uint64_t, uint32_t) override {}
};

// The processors' copy of source onto its own place at new_sectors, with no guard: the rewrite an
// in-place resize does, without what the guard keeps, to show what the guard costs.
inline resizer::Message BareResize(const partition_info& source, uint32_t new_sectors, int32_t kind) {
  return resizer::CatchToMessage([&] {
    std::unique_ptr<resizer::FSProcessor> src = resizer::OpenFSProcessor(source, kind);
    src->Check(false, false, nullptr);
    std::unique_ptr<resizer::FSProcessor> dst = resizer::CreateFSProcessor(kind);
    dst->SetPartition(source.disk, 512, source.begin, new_sectors, nullptr, nullptr, nullptr);
    fs_params params;
    params.kind = kind;
    dst->CalculateParameters(params, src.get());
    src->DisableCancel();
    dst->DisableCancel();
    NoGuard none;
    src->guard = dst->guard = &none;
    dst->CopyFrom(src.get());
    src->guard = dst->guard = nullptr;
  });
}

// Our side of a check or in-place resize round, run as its own process; answers its exit status.
// what: "check"; "shrink" or "grow" as the program runs them (through the operation driver, with
// the rewrite guard and its record in record_folder); "bare": the processor's copy alone, with
// no guard, to show what the guard costs. The destination of a driver resize is named with
// destination_kind, as each file system's own callers name it.
inline int OursResizeSide(const std::string& what, test::ImageDisk& disk, uint32_t sectors, uint32_t new_sectors,
                          int32_t kind, int32_t destination_kind, const char* record_folder) {
  partition_info source = WholeVolume(disk, sectors, kind);
  if (what == "check") return source.Check() ? 1 : 0;
  resizer::Message m = nullptr;
  if (what == "shrink" || what == "grow") {
    if (!record_folder) return 2;
    // As the program runs it: a disk with an identity keeps its progress record on file.
    resizer::SetMoveRecordFolder(record_folder);
    disk.identity = "bench";
    partition_info destination = WholeVolume(disk, new_sectors, destination_kind);
    fs_params params;
    params.kind = kind;
    uint8_t modified = 0;
    m = destination.CopyFrom(source, params, &modified);
  } else if (what == "bare") {
    m = BareResize(source, new_sectors, kind);
  } else {
    return 2;
  }
  if (!m && !disk.Flush()) m = resizer::msg::kWriteError;
  if (m) std::fprintf(stderr, "%s failed: %s\n", what.c_str(), resizer::MessageText(m));
  return m ? 1 : 0;
}

}  // namespace tabulon::bench
