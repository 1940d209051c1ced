// leave_move_cut_short IMAGE: leaves on IMAGE a move cut short as a killed commit leaves it, for a
// test that starts the program over it. The image's first partition is moved one cylinder later
// over its own place, in a child process killed at one disk request after another, until one kill
// leaves a record (in the record folder under $HOME, where the program looks) with part of the
// move done and part of the old place overwritten. Between tries the image gets its first bytes
// back, in place: the disk keeps the identity its record names. Exit status 0 when such an image
// is left, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/common/clock.h"
#include "engine/common/handles.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "engine/operations/runner.h"
#include "generic/move/move_record.h"
#include "program/move_record_folder.h"
#include "platform/testing/glacis_test_knobs.h"

namespace {

constexpr uint32_t kCylinder = 255 * 63;

bool ReadWhole(const std::string& path, std::vector<char>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

// Writes the bytes back into the same file (the same inode, so the same disk to the engine).
bool WriteInPlace(const std::string& path, const std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  const bool ok = at == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Each reading a second after the one before: the commit's speed measurement ends at once.
uint64_t SecondClock() {
  static uint64_t now = 0;
  return now += 1000;
}

// The move of the first partition, committed; the process is killed at the n-th request of drive 1.
[[noreturn]] void CommitKilledAt(int n) {
  EngineInit(0);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  uint32_t id = 0;
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER) && !id; EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION)) id = EngineQuery(ENGINE_ID);
  if (!id) _exit(4);
  const uint32_t begin = (EngineCommand(ENGINE_ID, id), EngineQuery(ENGINE_BEGIN));
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, EngineStepName(u"move"));
  EngineCommand(ENGINE_ID, id);
  EngineCommand(ENGINE_BEGIN, begin + kCylinder);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
  if (EngineQuery(ENGINE_ERROR) != 0) _exit(5);
  glacis_test::SetRequestHook([n, seen = 0](uint32_t drive, char, uint64_t, uint64_t) mutable -> uint32_t {
    if (drive == 1 && ++seen == n) raise(SIGKILL);
    return 0;
  });
  operation_runner::Commit();
  _exit(EngineQuery(ENGINE_ERROR) == 0 ? 0 : 3);
}

uint64_t Distance(const resizer::move_record& r) { return r.to > r.from ? r.to - r.from : r.from - r.to; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: leave_move_cut_short IMAGE\n");
    return 2;
  }
  const std::string image = argv[1];
  std::vector<char> first;
  if (!ReadWhole(image, &first)) {
    std::fprintf(stderr, "leave_move_cut_short: cannot read %s\n", image.c_str());
    return 1;
  }
  setenv("TABULON_DISKS", image.c_str(), 1);
  // The folder the program finds at its next start.
  HandDownMoveRecordFolder();
  RegisterFileSystems();
  SetEngineClock(&SecondClock);
  const std::string folder = resizer::MoveRecordFolder();
  for (int k = 1; k < 400; ++k) {
    if (!WriteInPlace(image, first)) return 1;
    std::system(("rm -rf '" + folder + "'").c_str());
    const pid_t pid = fork();
    if (pid == 0) CommitKilledAt(k);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 1;
    // The commit ended without a kill: no request left to try.
    if (!WIFSIGNALED(status)) break;
    const std::vector<resizer::move_record> records = resizer::LoadMoveRecords();
    // Past the distance moved, the copy has overwritten part of the old place: taking the move
    // back writes the disk.
    if (records.size() == 1 && records[0].moved > Distance(records[0]) && records[0].moved < records[0].count) {
      std::printf("killed at request %d: %llu of %llu sectors moved\n", k,
                  static_cast<unsigned long long>(records[0].moved), static_cast<unsigned long long>(records[0].count));
      return 0;
    }
  }
  std::fprintf(stderr, "leave_move_cut_short: no kill left a move part way\n");
  return 1;
}
