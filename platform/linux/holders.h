#pragma once
// The processes that hold a device or a file system open: what keeps a partition busy after its
// mounts are counted, and what the person must close before an unmount can succeed.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace linux_devices {

// The names in a folder, sorted, without . and ..; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& dir);

struct HoldingProcess {
  uint32_t pid = 0;
  std::string name;           // <proc>/<pid>/comm; the pid in decimal when it cannot be read
  std::set<std::string> files;  // what it holds: device nodes, files under the mount points
};

// The command name proc_root/<pid>/comm gives; empty when the process is gone or unreadable.
std::string ProcessName(const std::string& proc_root, uint32_t pid);

// Every process under proc_root with an open file descriptor, working folder or root on one of
// the device nodes or on or under one of the mount points. Processes whose folders cannot be
// read (another user's, without privileges) are not seen; sorted by pid.
std::vector<HoldingProcess> FindHoldingProcesses(const std::string& proc_root, const std::vector<std::string>& nodes,
                                                 const std::vector<std::string>& mount_points);

}  // namespace linux_devices
