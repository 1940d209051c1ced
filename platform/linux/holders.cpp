/*
 * Finds who keeps a device or mount busy by walking a proc tree. FindHoldingProcesses lists the
 * numeric folders, resolves each process's links with Link, and compares the targets with the
 * nodes by exact path and with the mount points through Under. Processes come and go during the
 * walk, so a link or folder that cannot be read is skipped, not reported.
 */
#include "platform/linux/holders.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace linux_devices {
namespace {

bool Link(const std::string& path, std::string* target) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink neither terminates the text nor reports truncation, so a result that fills the buffer
  // is refused as possibly cut short.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  target->assign(buf, static_cast<size_t>(n));
  // The kernel marks a file unlinked since it was opened.
  const std::string deleted = " (deleted)";
  if (target->size() > deleted.size() && target->compare(target->size() - deleted.size(), deleted.size(), deleted) == 0)
    target->resize(target->size() - deleted.size());
  return true;
}

bool Under(const std::string& path, const std::string& mount_point) {
  if (mount_point.empty()) return false;
  // The general test below would want a second '/' right after the root. Targets such as
  // "socket:[123]" do not start with '/' and stay out.
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  // The match must end at a path component: "/mnt/usb/a" is under "/mnt/usb", "/mnt/usb2" is not.
  return path == mount_point || (path.size() > mount_point.size() && path.compare(0, mount_point.size(), mount_point) == 0 &&
                                 path[mount_point.size()] == '/');
}

}  // namespace

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string ProcessName(const std::string& proc_root, uint32_t pid) {
  std::ifstream comm(proc_root + "/" + std::to_string(pid) + "/comm");
  std::string name;
  // A file that did not open leaves name empty.
  std::getline(comm, name);
  return name;
}

std::vector<HoldingProcess> FindHoldingProcesses(const std::string& proc_root, const std::vector<std::string>& nodes,
                                                 const std::vector<std::string>& mount_points) {
  std::vector<HoldingProcess> out;
  for (const auto& entry : FolderEntries(proc_root)) {
    // At most nine digits always fit uint32_t, so the stoul below cannot throw or overflow.
    if (entry.empty() || entry.size() > 9 || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string dir = proc_root + "/" + entry;
    HoldingProcess p;
    p.pid = static_cast<uint32_t>(std::stoul(entry));
    auto consider = [&](const std::string& link) {
      std::string target;
      if (!Link(link, &target)) return;
      bool held = std::find(nodes.begin(), nodes.end(), target) != nodes.end() ||
                  std::any_of(mount_points.begin(), mount_points.end(),
                              [&](const std::string& m) { return Under(target, m); });
      // A set, so a file open on several descriptors is listed once.
      if (held) p.files.insert(target);
    };
    for (const auto& fd : FolderEntries(dir + "/fd")) consider(dir + "/fd/" + fd);
    consider(dir + "/cwd");
    consider(dir + "/root");
    if (p.files.empty()) continue;
    p.name = ProcessName(proc_root, p.pid);
    if (p.name.empty()) p.name = entry;
    out.push_back(std::move(p));
  }
  // The folder names came sorted as text, with "10" before "9"; this puts the pids in numeric
  // order.
  std::sort(out.begin(), out.end(), [](const HoldingProcess& a, const HoldingProcess& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace linux_devices
