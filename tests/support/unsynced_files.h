#pragma once
// The file seam with its syncs answered at once, for the kill tests: they kill a process, never
// the machine, and what a killed process wrote stays in the page cache for the next start to
// read. The records' syncs then wait on the build machine's disk for nothing the tests look at
// (a third of a kill test's time at the load CI runs under). Every other call goes to the files
// in use before; the syncs' order and failures are tested with FailingFiles.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>

#include "platform/os/files.h"
#include "platform/testing/os_fakes.h"

namespace tabulon::test {

// In the seam's place for its own lifetime (forked children keep it).
class UnsyncedFiles final : public os_testing::ForwardingFiles {
 public:
  UnsyncedFiles() : scoped_(this, os::testing::ReplaceFiles) {}

  // A descriptor that is not open still fails, as the system's sync would.
  int Sync(int fd) override { return IsOpen(fd); }
  int SyncData(int fd) override { return IsOpen(fd); }
  int SyncDirectory(const std::string& path) override {
    os::FileStatus status;
    return inner_.PathStatus(path, &status, true);
  }

 private:
  static int IsOpen(int fd) { return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0; }

  os_testing::Scoped<os::Files> scoped_;
};

}  // namespace tabulon::test
