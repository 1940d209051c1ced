#pragma once
// Fakes of the system seams (platform/os/), for tests: a file layer that fails the calls a test
// names and passes the others to the system, and stand-ins for extents, processes, random bytes
// and time that answer what the test sets. Scoped puts one in its seam's place for a scope.
// Programs never link these: they have no way to replace a seam.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/devices.h"
#include "platform/os/extents.h"
#include "platform/os/files.h"
#include "platform/os/processes.h"
#include "platform/os/random.h"

namespace os::testing {

// Each puts `replacement` in the seam's place and answers the object in use before; null puts
// the system's body back.
os::Files* ReplaceFiles(os::Files* replacement);
os::Extents* ReplaceExtents(os::Extents* replacement);
os::Processes* ReplaceProcesses(os::Processes* replacement);
os::Random* ReplaceRandom(os::Random* replacement);
os::Clock* ReplaceClock(os::Clock* replacement);
os::Devices* ReplaceDevices(os::Devices* replacement);

}  // namespace os::testing

namespace os_testing {

// Puts `fake` in the seam's place until the end of the scope, then what was there before.
template <typename Seam>
class Scoped {
 public:
  Scoped(Seam* fake, Seam* (*replace)(Seam*)) : replace_(replace), before_(replace(fake)) {}
  ~Scoped() { replace_(before_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  Seam* (*replace_)(Seam*);
  Seam* before_;
};

// The file calls, by name, for FailingFiles.
enum class FileCall {
  kOpen, kOpenAt, kClose, kRead, kReadAt, kWriteAt, kSync, kSyncData, kSyncDirectory, kTruncate,
  kStatus, kPathStatus, kStatusAt, kRename, kMakeDirectory, kRemove, kList,
};

// Every call of the file seam passed on to the files it wraps (the system's by default): a test's
// decorator derives from it and overrides only the calls it changes or watches.
class ForwardingFiles : public os::Files {
 public:
  explicit ForwardingFiles(os::Files& inner = os::files()) : inner_(inner) {}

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
  int Sync(int fd) override { return inner_.Sync(fd); }
  int SyncData(int fd) override { return inner_.SyncData(fd); }
  int SyncDirectory(const std::string& path) override { return inner_.SyncDirectory(path); }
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

 protected:
  os::Files& inner_;
};

// A decorator of the file seam: every call goes to the files it wraps (the system's by default)
// unless the test armed a failure for it; then the call does nothing and fails with that errno,
// as the system call would on a full disk, a failing medium or a lost race.
class FailingFiles final : public os::Files {
 public:
  explicit FailingFiles(os::Files& inner = os::files()) : inner_(inner) {}
  // The call fails with `error` after `successes` more calls of it have passed, `times` times
  // (0: every time from then on).
  void Fail(FileCall call, int error, uint32_t successes = 0, uint32_t times = 0);
  // How many calls of the kind came, failed or not.
  uint32_t Calls(FileCall call) const;
  // The paths SyncDirectory was asked for, in order, failed or not.
  std::vector<std::string> SyncedDirectories() const;
  // Called with each call's kind as it comes, before it runs: a test looks at the files then.
  std::function<void(FileCall)> before_call;

  int Open(const std::string& path, uint32_t flags, uint32_t mode) override;
  int OpenAt(int directory, const std::string& name, uint32_t flags, uint32_t mode) override;
  int Close(int fd) override;
  int64_t Read(int fd, void* buffer, size_t length) override;
  int64_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) override;
  int Sync(int fd) override;
  int SyncData(int fd) override;
  int SyncDirectory(const std::string& path) override;
  int Truncate(int fd, uint64_t size) override;
  int Status(int fd, os::FileStatus* status) override;
  int PathStatus(const std::string& path, os::FileStatus* status, bool follow_links) override;
  int StatusAt(int directory, const std::string& name, os::FileStatus* status) override;
  int Rename(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& path, uint32_t mode) override;
  int Remove(const std::string& path) override;
  int List(int directory, std::vector<std::string>* names) override;
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  bool MayWrite(const std::string& path) override { return inner_.MayWrite(path); }
  uint32_t User() override { return inner_.User(); }

 private:
  struct Armed {
    int error = 0;
    uint32_t successes = 0, times = 0;
  };
  // True (errno set) when this call is to fail; counts it either way.
  bool Fails(FileCall call);

  os::Files& inner_;
  mutable std::mutex mutex_;
  std::map<FileCall, Armed> armed_;
  std::map<FileCall, uint32_t> calls_;
  std::vector<std::string> synced_directories_;
};

// Answers what the test set, and remembers the paths asked about.
class FakeExtents final : public os::Extents {
 public:
  bool KeepUncompressed(const std::string& path) override;
  bool FirstBlock(const std::string& path, uint64_t* block) override;

  bool opens = true;         // false: the file cannot be opened
  bool placed = true;        // false: no place is known
  uint64_t first_block = 0;
  std::vector<std::string> asked;
};

// Starts nothing: remembers each start and answers `starts`.
class FakeProcesses final : public os::Processes {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;
  };
  bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory) override;
  uint32_t Current() override { return current; }

  bool starts = true;
  uint32_t current = 4242;
  std::vector<Start> started;
};

// Bytes 0, 1, 2, ... carried on from one fill to the next; or a failing source.
class FakeRandom final : public os::Random {
 public:
  bool Fill(void* buffer, size_t length) override;

  bool fails = false;
  uint8_t next = 0;
};

// A clock that stands still until the test moves it.
class FakeClock final : public os::Clock {
 public:
  int64_t WallSeconds() override { return wall_seconds; }
  uint64_t MonotonicMs() override { return monotonic_ms; }

  int64_t wall_seconds = 0;
  uint64_t monotonic_ms = 0;
};

// A kernel that looks nothing up: partitions get the node the test names, process names come
// from `names`, and each letting-go of cached bytes is remembered and answers `forgets`.
class FakeDevices final : public os::Devices {
 public:
  struct Forget {
    std::string node;
    uint64_t offset = 0, length = 0;
  };
  std::string PartitionNode(const std::string& disk, uint64_t offset, uint64_t length) override;
  bool ForgetCachedBytes(const std::string& node, uint64_t offset, uint64_t length) override;
  std::string ProcessName(const std::string& proc_root, uint32_t pid) override;

  std::map<std::string, std::string> nodes;  // "disk@offset+length" -> node
  std::map<uint32_t, std::string> names;
  bool forgets = true;
  std::vector<Forget> forgotten;
};

}  // namespace os_testing
