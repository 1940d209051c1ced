#pragma once
// A disk of the model over a disk-image file, so the engine reads and writes images made by
// sfdisk or parted exactly as it would a real drive. Header-only: it needs the engine's disk
// classes, which the shared test-support library does not link.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "platform/linux/zero_range.h"
#include "tests/support/disk_image.h"

namespace tabulon::test {

class ImageDisk : public local_disk {
 public:
  // heads: the highest head number the disk reports (254 is what sfdisk assumes for images).
  explicit ImageDisk(const std::string& path, uint8_t max_heads = 254, uint8_t sectors = 63) {
    fd_ = ::open(path.c_str(), O_RDWR);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    struct stat st{};
    ::fstat(fd_, &st);
    uint64_t count = static_cast<uint64_t>(st.st_size) / 512;
    sectors_per_track = sectors;
    max_head = max_heads;
    uint64_t per_cylinder = uint64_t{sectors} * (uint64_t{max_heads} + 1);
    // The last, partial cylinder counts: the tools that made the image address it by CHS too.
    max_cylinder = static_cast<uint32_t>((count + per_cylinder - 1) / per_cylinder - 1);
    last_sector = static_cast<uint32_t>(count - 1);
    msdos_last_sector = MsdosLastSector(this);
    bios_last_sector = last_sector;
    opened = 1;
    read_write = 1;
  }
  ~ImageDisk() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Empty unless a test gives one: a move on the disk then keeps a progress record.
  std::string Identity() const override { return identity; }
  std::string identity;

  // Each flush puts the image's data on the medium, as the program's disks do: what a benchmark
  // times against a peer that flushes must flush too.
  bool flush_to_medium = false;

  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    if (op == kOpInvalidate) return true;
    // A flush reaches the image's page cache only, unless flush_to_medium: the tests kill
    // processes, never the machine, and a killed process's writes stay in that cache for the next
    // reader. Syncing the image's file made the kill tests wait on the build machine's disk for
    // half their time.
    if (op == kOpFlush) return !flush_to_medium || ::fdatasync(fd_) == 0;
    if (fail_writes && (op == kOpWrite || op == kOpZero)) return false;
    if (sector <= fail_sector && fail_sector < sector + count && (op != kOpRead || fail_sector_reads)) return false;
    size_t bytes = size_t{count} * 512;
    off_t at = static_cast<off_t>(sector * 512);
    if (op == kOpRead) return ::pread(fd_, buffer, bytes, at) == static_cast<ssize_t>(bytes);
    ++write_calls;
    if (op == kOpZero) return !refuse_zero && linux_devices::ZeroRange(fd_, false, uint64_t(at), bytes);
    // In pieces of at most 1 MiB, as the raw-disk layer writes (large writes into a sparse
    // image's holes are several times slower).
    for (size_t done = 0; done < bytes;) {
      const size_t piece = std::min<size_t>(bytes - done, size_t{1} << 20);
      if (::pwrite(fd_, static_cast<const uint8_t*>(buffer) + done, piece, at + static_cast<off_t>(done)) !=
          static_cast<ssize_t>(piece))
        return false;
      done += piece;
    }
    return true;
  }

  // Holes of the image are told as the program's disks tell them; a range with the bad sector is
  // read, as its read may fail.
  uint64_t PlatformSectorRun(uint64_t sector, uint64_t count, bool* zeros) override {
    *zeros = false;
    if (!tell_holes || (fail_sector_reads && sector <= fail_sector && fail_sector - sector < count)) return count;
    bool hole = false;
    const uint64_t bytes = linux_devices::ByteRun(fd_, sector * 512, count * 512, &hole);
    const uint64_t sectors = hole ? bytes / 512 : (bytes + 511) / 512;
    if (sectors == 0 || sectors > count) return count;
    *zeros = hole;
    return sectors;
  }
  // Off: every sector is read, as on a disk that cannot tell.
  bool tell_holes = true;

  bool fail_writes = false;
  // Zero-range requests are refused, as on a medium that cannot clear a range: the disk then
  // writes the zeros.
  bool refuse_zero = false;
  // One bad sector: writes to it fail, and reads too when fail_sector_reads.
  uint64_t fail_sector = UINT64_MAX;
  bool fail_sector_reads = false;
  int write_calls = 0;

 private:
  int fd_ = -1;
};

// Kills the process at its n-th write (a zeroing too) or flush (0: never), to see what a crash
// there leaves; seen counts them. The identity gives a move on it a progress record.
class KillingImageDisk : public ImageDisk {
 public:
  KillingImageDisk(const std::string& path, int kill_at, const std::string& id) : ImageDisk(path), kill_at_(kill_at) {
    identity = id;
  }
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    if ((op == kOpWrite || op == kOpZero || op == kOpFlush) && ++seen == kill_at_) ::raise(SIGKILL);
    return ImageDisk::PlatformIo(op, sector, buffer, count, transferred);
  }
  int seen = 0;

 private:
  int kill_at_;
};

// Runs body in a child process that a KillingImageDisk kills part way, or that kills itself when
// body returns if also_at_end: true when the child died by the kill.
inline bool DiesKilled(const std::function<void()>& body, bool also_at_end = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    if (also_at_end) ::raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

// The writes and flushes at which a run of total of them is killed: about `samples` through it,
// then each of the last `last`.
inline std::vector<int> KillPoints(int total, int last, int samples = 8) {
  std::vector<int> points;
  for (int k = 1; k <= total; k += std::max(1, total / samples)) points.push_back(k);
  for (int k = std::max(1, total - last); k <= total; ++k) points.push_back(k);
  return points;
}

// The results of a kill test, by content: kills at many points leave the same bytes (a run taken
// back to the old volume, or cut short before its first write), and a judge (a file-system check,
// a manifest of every file) gives the same verdict on the same bytes, so each content is judged
// once. First() is true for a content not seen before in this test.
class DistinctResults {
 public:
  bool First(const std::string& image, uint64_t first_sector, uint64_t sectors) {
    return seen_.insert(SectorsSha256(image, first_sector, sectors)).second;
  }
  size_t count() const { return seen_.size(); }

 private:
  std::set<std::string> seen_;
};

// Resumes the one move record a kill left, over the image, as a start whose table names the old
// place (take back) or the new one (finish) does; *state says where each part lay. kFailed
// when there is not exactly one record.
inline resizer::resume_outcome ResumeOnlyRecord(const std::string& image, const std::string& identity, bool finish,
                                                std::string* state) {
  const std::vector<resizer::move_record> records = resizer::LoadMoveRecords();
  *state = records.size() == 1 ? resizer::DescribeMoveState(records[0])
                               : std::to_string(records.size()) + " records instead of one";
  if (records.size() != 1) return resizer::resume_outcome::kFailed;
  ImageDisk disk(image);
  disk.identity = identity;
  std::string refusal;
  const resizer::resume_outcome outcome = resizer::ResumeMove(&disk, records[0], finish, &refusal);
  if (!refusal.empty()) *state += " Refused: " + refusal;
  return outcome;
}

}  // namespace tabulon::test
