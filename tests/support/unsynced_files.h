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
class UnsyncedFiles final : public os::Files {
 public:
  UnsyncedFiles() : inner_(os::files()), scoped_(this, os::testing::ReplaceFiles) {}

  int Open(const std::string& path, uint32_t flags, uint32_t mode) override { return inner_.Open(path, flags, mode); }
  int OpenAt(int directory, const std::string& name, uint32_t flags, uint32_t mode) override {
    return inner_.OpenAt(directory, name, flags, mode);
  }
  int Close(int fd) override { return inner_.Close(fd); }
  int64_t Read(int fd, void* buffer, size_t length) override { return inner_.Read(fd, buffer, length); }
  int64_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset) override {
    return inner_.ReadAt(fd, buffer, length, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) override {
    return inner_.WriteAt(fd, buffer, length, offset);
  }
  // A descriptor that is not open still fails, as the system's sync would.
  int Sync(int fd) override { return IsOpen(fd); }
  int SyncData(int fd) override { return IsOpen(fd); }
  int SyncDirectory(const std::string& path) override {
    os::FileStatus status;
    return inner_.PathStatus(path, &status, true);
  }
  int Truncate(int fd, uint64_t size) override { return inner_.Truncate(fd, size); }
  int Status(int fd, os::FileStatus* status) override { return inner_.Status(fd, status); }
  int PathStatus(const std::string& path, os::FileStatus* status, bool follow_links) override {
    return inner_.PathStatus(path, status, follow_links);
  }
  int StatusAt(int directory, const std::string& name, os::FileStatus* status) override {
    return inner_.StatusAt(directory, name, status);
  }
  int Rename(const std::string& from, const std::string& to) override { return inner_.Rename(from, to); }
  int MakeDirectory(const std::string& path, uint32_t mode) override { return inner_.MakeDirectory(path, mode); }
  int Remove(const std::string& path) override { return inner_.Remove(path); }
  int List(int directory, std::vector<std::string>* names) override { return inner_.List(directory, names); }
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  bool MayWrite(const std::string& path) override { return inner_.MayWrite(path); }
  uint32_t User() override { return inner_.User(); }
  int AvailableBytes(const std::string& path, uint64_t* bytes) override { return inner_.AvailableBytes(path, bytes); }

 private:
  static int IsOpen(int fd) { return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0; }

  os::Files& inner_;
  os_testing::Scoped<os::Files> scoped_;
};

}  // namespace tabulon::test
