// The fakes of the system seams (os_fakes.h).
#include "platform/testing/os_fakes.h"

#include <cerrno>

#include "platform/os/seam_slot.h"

namespace os::testing {

// The slot stores the bare pointer and takes no ownership, here and in the functions below: the
// replacement must outlive its time in the slot. With null stored, the slot's Get falls back to
// the system's object.
Files* ReplaceFiles(Files* replacement) { return detail::files_slot.Replace(replacement); }
Extents* ReplaceExtents(Extents* replacement) { return detail::extents_slot.Replace(replacement); }
Processes* ReplaceProcesses(Processes* replacement) { return detail::processes_slot.Replace(replacement); }
Random* ReplaceRandom(Random* replacement) { return detail::random_slot.Replace(replacement); }
Clock* ReplaceClock(Clock* replacement) { return detail::clock_slot.Replace(replacement); }
Devices* ReplaceDevices(Devices* replacement) { return detail::devices_slot.Replace(replacement); }

}  // namespace os::testing

namespace os_testing {

void FailingFiles::Fail(FileCall call, int error, uint32_t successes, uint32_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Arming a kind again replaces its earlier entry, counts included, so one kind has one armed
  // failure at a time. Fail(kSync, EIO, 2, 1) lets two syncs pass, fails the third and lets the
  // fourth through.
  armed_[call] = Armed{error, successes, times};
}

uint32_t FailingFiles::Calls(FileCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<std::string> FailingFiles::SyncedDirectories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return synced_directories_;
}

bool FailingFiles::Fails(FileCall call) {
  // Runs before the mutex is taken, so the callback may use Calls or Fail on this object without
  // deadlock. A failure it arms already applies to the call at hand, which Calls does not count
  // yet.
  if (before_call) before_call(call);
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[call];
  auto it = armed_.find(call);
  if (it == armed_.end()) return false;
  Armed& armed = it->second;
  // Passes are used up first, and a passing call leaves times untouched.
  if (armed.successes > 0) {
    --armed.successes;
    return false;
  }
  // Copied out because the erase below destroys the entry that armed refers to.
  const int error = armed.error;
  // With times 0 the first test fails and the entry stays armed for good. Otherwise the last
  // failure removes it: times 2 drops to 1, then to 0 and is erased.
  if (armed.times > 0 && --armed.times == 0) armed_.erase(it);
  // Set after the map work, so that nothing done there can overwrite the value the caller will
  // read.
  errno = error;
  return true;
}

int FailingFiles::Open(const std::string& path, uint32_t flags, uint32_t mode) {
  return Fails(FileCall::kOpen) ? -1 : inner_.Open(path, flags, mode);
}
int FailingFiles::OpenAt(int directory, const std::string& name, uint32_t flags, uint32_t mode) {
  return Fails(FileCall::kOpenAt) ? -1 : inner_.OpenAt(directory, name, flags, mode);
}
int FailingFiles::Close(int fd) {
  // A close that fails still lets go of the descriptor, as the system's does.
  if (Fails(FileCall::kClose)) {
    // The real close may change errno, so the armed error is kept across it. Without that close,
    // each injected failure would leak a descriptor in the test process.
    const int error = errno;
    inner_.Close(fd);
    errno = error;
    return -1;
  }
  return inner_.Close(fd);
}
int64_t FailingFiles::Read(int fd, void* buffer, size_t length) {
  return Fails(FileCall::kRead) ? -1 : inner_.Read(fd, buffer, length);
}
int64_t FailingFiles::ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  return Fails(FileCall::kReadAt) ? -1 : inner_.ReadAt(fd, buffer, length, offset);
}
int64_t FailingFiles::WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) {
  return Fails(FileCall::kWriteAt) ? -1 : inner_.WriteAt(fd, buffer, length, offset);
}
int FailingFiles::Sync(int fd) { return Fails(FileCall::kSync) ? -1 : inner_.Sync(fd); }
int FailingFiles::SyncData(int fd) { return Fails(FileCall::kSyncData) ? -1 : inner_.SyncData(fd); }
int FailingFiles::SyncDirectory(const std::string& path) {
  {
    // The block releases the mutex before Fails locks it again; holding it across the call would
    // deadlock. Recording first also keeps the paths of syncs that then fail.
    std::lock_guard<std::mutex> lock(mutex_);
    synced_directories_.push_back(path);
  }
  return Fails(FileCall::kSyncDirectory) ? -1 : inner_.SyncDirectory(path);
}
int FailingFiles::Truncate(int fd, uint64_t size) { return Fails(FileCall::kTruncate) ? -1 : inner_.Truncate(fd, size); }
int FailingFiles::Status(int fd, os::FileStatus* status) {
  return Fails(FileCall::kStatus) ? -1 : inner_.Status(fd, status);
}
int FailingFiles::PathStatus(const std::string& path, os::FileStatus* status, bool follow_links) {
  return Fails(FileCall::kPathStatus) ? -1 : inner_.PathStatus(path, status, follow_links);
}
int FailingFiles::StatusAt(int directory, const std::string& name, os::FileStatus* status) {
  return Fails(FileCall::kStatusAt) ? -1 : inner_.StatusAt(directory, name, status);
}
int FailingFiles::Rename(const std::string& from, const std::string& to) {
  return Fails(FileCall::kRename) ? -1 : inner_.Rename(from, to);
}
int FailingFiles::MakeDirectory(const std::string& path, uint32_t mode) {
  return Fails(FileCall::kMakeDirectory) ? -1 : inner_.MakeDirectory(path, mode);
}
int FailingFiles::Remove(const std::string& path) { return Fails(FileCall::kRemove) ? -1 : inner_.Remove(path); }
int FailingFiles::List(int directory, std::vector<std::string>* names) {
  return Fails(FileCall::kList) ? -1 : inner_.List(directory, names);
}

bool FakeExtents::KeepUncompressed(const std::string& path) {
  asked.push_back(path);
  return opens;
}

bool FakeExtents::FirstBlock(const std::string& path, uint64_t* block) {
  asked.push_back(path);
  // On failure *block is left untouched, though the path has already been recorded.
  if (!opens || !placed) return false;
  *block = first_block;
  return true;
}

bool FakeProcesses::StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& directory) {
  // Recorded before the answer, so a start that is refused is remembered too.
  started.push_back(Start{program, arguments, directory});
  return starts;
}

bool FakeRandom::Fill(void* buffer, size_t length) {
  if (fails) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  // next is one byte wide and wraps: from 254, a fill of four gives 254, 255, 0, 1. A failing fill
  // returns earlier, leaving both the buffer and next as they were.
  for (size_t i = 0; i < length; ++i) out[i] = next++;
  return true;
}

std::string FakeDevices::PartitionNode(const std::string& disk, uint64_t offset, uint64_t length) {
  // The lookup needs an exact match in decimal: disk "/dev/sda", offset 1048576 and length 512
  // look for "/dev/sda@1048576+512". A partition not named by the test gives an empty string.
  auto it = nodes.find(disk + "@" + std::to_string(offset) + "+" + std::to_string(length));
  return it == nodes.end() ? std::string() : it->second;
}

bool FakeDevices::ForgetCachedBytes(const std::string& node, uint64_t offset, uint64_t length) {
  forgotten.push_back(Forget{node, offset, length});
  // errno is touched only on failure; a successful call leaves the caller's value alone.
  if (!forgets) errno = EIO;
  return forgets;
}

std::string FakeDevices::ProcessName(const std::string&, uint32_t pid) {
  // The root path is ignored, so one pid has the same name under every root.
  auto it = names.find(pid);
  return it == names.end() ? std::string() : it->second;
}

}  // namespace os_testing
