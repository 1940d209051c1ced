#pragma once
#include <sys/types.h>

#include <string>

namespace tabulon::test {

// An ntfs-3g mount of an image, owned by this object and by nothing else: it lies in a mount
// namespace of the test's own, and ntfs-3g runs as a child that is told to end (and then
// unmounts) when the test dies, so a test killed by its timeout, alone or with its children,
// leaves neither a mount nor a daemon behind. The destructor unmounts and waits for ntfs-3g to
// have closed the volume. Throws std::runtime_error when no mount appears. options: ntfs-3g's
// -o words beside no_detach, e.g. "ro" for a mount that only reads.
class NtfsMount {
 public:
  NtfsMount(const std::string& image, const std::string& mount_point, const std::string& options = "");
  ~NtfsMount();
  NtfsMount(const NtfsMount&) = delete;
  NtfsMount& operator=(const NtfsMount&) = delete;

 private:
  pid_t pid_ = -1;
  std::string mount_point_;
};

}  // namespace tabulon::test
