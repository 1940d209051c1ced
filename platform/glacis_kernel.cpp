/*
 * Works out from sysfs and two kernel tables which parts of a disk are in use. The mount and swap
 * texts are first reduced to sets of device numbers and names; the disk itself and then its
 * partitions are looked up in those sets, with the holders directory asked last. No state outlives
 * a call, and a file or directory that cannot be opened is treated as an empty one.
 */
#include "platform/glacis_kernel.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>

#include <fstream>
#include <set>
#include <sstream>

namespace glacis_kernel {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Takes plain decimal digits only, at most 19 of them, so stoull cannot throw: nineteen nines
// still fit in 64 bits. On false *out is left as it was.
bool ReadNumber(const std::string& path, uint64_t* out) {
  std::string text = FirstLine(path);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
  *out = std::stoull(text);
  return true;
}

bool IsFile(const std::string& path) { return std::ifstream(path).good(); }

bool HasEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") { any = true; break; }
  }
  closedir(d);
  return any;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Device numbers and device names that mountinfo shows as mounted. btrfs and a few others
// report an anonymous device number, so the mount source counts as well.
void MountedDevices(const std::string& mountinfo, std::set<std::string>* numbers, std::set<std::string>* names) {
  std::istringstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, word;
    if (!(fields >> id >> parent >> devno)) continue;
    numbers->insert(devno);
    // The number of optional fields before the lone "-" varies, so they are skipped by searching
    // for it. "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" yields 8:1 and sda1.
    while (fields >> word && word != "-") {}
    std::string fstype, source;
    if (fields >> fstype >> source && source.rfind("/dev/", 0) == 0) names->insert(BaseName(source));
  }
}

std::set<std::string> SwapDevices(const std::string& swaps) {
  std::set<std::string> out;
  std::istringstream in(swaps);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string path;
    // A swap file outside /dev, such as /swapfile, names no device and is passed over.
    if (fields >> path && path.rfind("/dev/", 0) == 0) out.insert(BaseName(path));
  }
  return out;
}

}  // namespace

std::vector<HeldPart> HeldParts(const std::string& sys_dir, const std::string& mountinfo, const std::string& swaps) {
  std::set<std::string> mounted_numbers, mounted_names;
  MountedDevices(mountinfo, &mounted_numbers, &mounted_names);
  std::set<std::string> swap_names = SwapDevices(swaps);

  auto classify = [&](const std::string& dir, const std::string& name, HeldPart* part) {
    std::string devno = FirstLine(dir + "/dev");
    part->name = name;
    part->mounted = (!devno.empty() && mounted_numbers.count(devno)) || mounted_names.count(name);
    // Swap and holders make the part held but leave mounted false, which is how callers tell the
    // cases apart.
    return part->mounted || swap_names.count(name) || HasEntries(dir + "/holders");
  };

  std::vector<HeldPart> out;
  // The device's own name is the last component of its real directory.
  char* real = realpath(sys_dir.c_str(), nullptr);
  std::string own = BaseName(real ? real : sys_dir);
  free(real);
  HeldPart self;
  if (ReadNumber(sys_dir + "/size", &self.size) && classify(sys_dir, own, &self)) out.push_back(self);

  DIR* d = opendir(sys_dir.c_str());
  if (!d) return out;
  std::vector<std::string> children;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Only a partition's directory has a "partition" file; siblings such as queue and holders do
    // not.
    if (n != "." && n != ".." && IsFile(sys_dir + "/" + n + "/partition")) children.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order. This sort is by text, so sda10 comes before sda2.
  std::sort(children.begin(), children.end());
  for (const auto& n : children) {
    std::string dir = sys_dir + "/" + n;
    HeldPart p;
    if (!ReadNumber(dir + "/start", &p.start) || !ReadNumber(dir + "/size", &p.size)) continue;
    if (classify(dir, n, &p)) out.push_back(p);
  }
  return out;
}

}  // namespace glacis_kernel
