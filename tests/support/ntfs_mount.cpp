#include "tests/support/ntfs_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tabulon::test {
namespace {

// True when path is the root of a mount: its device differs from its parent folder's.
bool IsMountRoot(const std::string& path) {
  struct stat here {}, parent {};
  return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Moves this process into a mount namespace of its own (once; a forked child takes one of its
// own again): its mounts are seen by it and its children only, and go when the last of them ends,
// even when every one of them is killed at once (as ctest's timeout kills a test and what it
// started).
void OwnMountNamespace() {
  static pid_t owner = 0;
  if (owner == ::getpid()) return;
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    throw std::runtime_error("no mount namespace of its own for the test");
  owner = ::getpid();
}

}  // namespace

NtfsMount::NtfsMount(const std::string& image, const std::string& mount_point, const std::string& options)
    : mount_point_(mount_point) {
  OwnMountNamespace();
  const pid_t parent = ::getpid();
  const std::string words = options.empty() ? "no_detach" : "no_detach," + options;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed for ntfs-3g");
  if (pid_ == 0) {
    // ntfs-3g ends its session, and unmounts, on SIGTERM: that comes with the death of the test.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) _exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execlp("ntfs-3g", "ntfs-3g", "-o", words.c_str(), image.c_str(), mount_point.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // 30 s at most: ntfs-3g refusing the image ends it sooner.
  for (int waited = 0; !IsMountRoot(mount_point); ++waited) {
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || waited == 3000) {
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      throw std::runtime_error("ntfs-3g did not mount " + image + " at " + mount_point);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NtfsMount::~NtfsMount() {
  if (pid_ < 0) return;
  // A plain umount returns before a FUSE file system has written its last changes: ntfs-3g's own
  // end says the volume is closed. SIGTERM is the way out when the mount is still in use.
  if (::umount(mount_point_.c_str()) != 0) ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace tabulon::test
