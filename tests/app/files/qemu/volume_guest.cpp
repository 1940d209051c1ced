// volume_guest: what the volume calls and the checker are given on a guest's own disks, where the
// block devices are real. Each argument group is one request, answered on its own line:
//   mounted DIR                the volume a mounted file system was mounted from (as
//                              GetVolumeInformation reads a root directory's): its node, kind, label
//   node DISK OFFSET LENGTH    the kernel's node of that partition, which the checker works on
//   cache DISK NODE OFFSET     bytes written through the partition's node, read back through the
//                              disk before and after the disk's cache of them is let go
//   check DISK OFFSET LENGTH   the ext2 checker's read-only check, with the console's words, run on
//                              the node of that partition: its exit code and what it printed
//   devices                    every block device the discovery lists: "device NAME kind=K size=S
//                              removable=0|1 skip=REASON" (REASON empty for a disk it offers)
//   medium PATH                the volume calls on a device or image: "medium PATH volume=E free=E",
//                              E 0 when the call answered, else the system error it left
//   drive LETTER ROOT MEDIUM   a drive of the file layer over Windows paths whose volume is MEDIUM:
//                              "drive L: label=C units=U sector=S kind=K listed=K", C the
//                              file-layer code of asking its label, U the units of the label it
//                              gave (asked with a buffer that held some), S the sector size it
//                              answers, K the entry kind of its directory's medium and of its entry
//                              in the machine's drive list; then the file layer the Linux programs
//                              use, opening MEDIUM: "open MEDIUM error=C"
//   kind LETTER ROOT           a drive of that layer on ROOT, with no medium named: "kind L: kind=K
//                              listed=K", as for a drive
//   under LETTER ROOT PATH     a directory PATH ('/' between its names) below the root of a drive
//                              of that layer on ROOT, with no medium named: "under L: PATH kind=K
//                              root=K sector=S rootsector=S", the entry kinds of that directory's
//                              medium and of the root's, and the sector sizes they answer
// and "volume_guest: ended N" last, N the number of requests that could not be answered.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/win_api.h"
#include "dialogs/checker_command.h"
#include "generic/fs_kind.h"
#include "platform/linux/scan.h"
#include "app/files/posix_dir.h"
#include "app/files/volume_facts.h"
#include "app/files/win_file.h"
#include "platform/os/tool_run.h"

namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) out += u < 0x80 ? static_cast<char>(u) : '?';
  return out;
}

bool Mounted(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const std::string node = mountedVolumeNode(st.st_dev);
  if (node.empty()) {
    std::printf("mounted %s node=none\n", dir.c_str());
    return true;
  }
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t size = 0;
  volume_facts facts;
  const bool read = fd >= 0 && ::ioctl(fd, BLKGETSIZE64, &size) == 0 && readVolumeFacts(fd, size, facts);
  if (fd >= 0) ::close(fd);
  std::printf("mounted %s node=%s fs=%s label=%s serial=%08x\n", dir.c_str(), node.c_str(),
              read ? facts.fileSystem.c_str() : "unread", Utf8(facts.label).c_str(), facts.serial);
  return read;
}

bool Node(const std::string& disk, uint64_t offset, uint64_t length) {
  const std::string node = linux_devices::PartitionNode(linux_devices::Roots{}, disk, offset, length);
  std::printf("node %s %llu %llu -> %s\n", disk.c_str(), static_cast<unsigned long long>(offset),
              static_cast<unsigned long long>(length), node.empty() ? "none" : node.c_str());
  return true;
}

bool ReadAt(const std::string& path, uint64_t at, std::vector<char>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::pread(fd, out.data(), out.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(out.size());
  ::close(fd);
  return ok;
}

bool Cache(const std::string& disk, const std::string& node, uint64_t offset) {
  constexpr size_t kBytes = 4096;
  std::vector<char> seen(kBytes), mark(kBytes, 'M');
  // The disk's cache gets the bytes as they are; then the node is written and flushed.
  if (!ReadAt(disk, offset, seen)) return false;
  const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::pwrite(fd, mark.data(), kBytes, 0) == static_cast<ssize_t>(kBytes) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !ReadAt(disk, offset, seen)) return false;
  const bool before = seen == mark;
  if (!linux_devices::ForgetCachedBytes(disk, offset, kBytes) || !ReadAt(disk, offset, seen)) return false;
  std::printf("cache %s before=%s after=%s\n", disk.c_str(), before ? "new" : "old", seen == mark ? "new" : "old");
  return true;
}

bool Check(const std::string& disk, uint64_t offset, uint64_t length) {
  const std::string node = linux_devices::PartitionNode(linux_devices::Roots{}, disk, offset, length);
  const std::vector<std::string> words = checkerCommand(FS_EXT2, false, node);
  os::ToolRun tool;
  if (node.empty() || words.empty() || !tool.Start(words[0], words)) return false;
  std::string printed;
  char buffer[4096];
  for (;;) {
    const int64_t got = tool.ReadOutput(buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    printed.append(buffer, static_cast<size_t>(got));
  }
  const int code = tool.Wait();
  std::string command;
  for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
  std::printf("check %s exit=%d command=%s\n", node.c_str(), code, command.c_str());
  for (size_t at = 0; at < printed.size();) {
    size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    std::string line = printed.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("| %s\n", line.c_str());
    at = end + 1;
  }
  return true;
}

const char* KindName(linux_devices::Kind kind) {
  switch (kind) {
    case linux_devices::Kind::kDisk: return "disk";
    case linux_devices::Kind::kMapper: return "mapper";
    case linux_devices::Kind::kRaid: return "raid";
    case linux_devices::Kind::kLoop: return "loop";
    case linux_devices::Kind::kRam: return "ram";
    case linux_devices::Kind::kOptical: return "optical";
  }
  return "?";
}

bool Devices() {
  for (const linux_devices::BlockDevice& d : linux_devices::ScanBlockDevices(linux_devices::Roots{}))
    std::printf("device %s kind=%s size=%llu removable=%d skip=%s\n", d.name.c_str(), KindName(d.kind),
                static_cast<unsigned long long>(d.size), d.removable ? 1 : 0, d.skip.c_str());
  return true;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool Medium(const std::string& path) {
  const std::u16string wide = Wide(path);
  UChar label[261] = {};
  const uint32_t volume =
      winApi->GetVolumeInformation(wide.c_str(), label, 261, nullptr, nullptr, nullptr, nullptr, 0)
          ? 0
          : FXKWinApi::GetLastError();
  uint32_t per_cluster = 0, sector = 0, free = 0, total = 0;
  const uint32_t space =
      winApi->GetDiskFreeSpace(wide.c_str(), &per_cluster, &sector, &free, &total) ? 0 : FXKWinApi::GetLastError();
  std::printf("medium %s volume=%u free=%u\n", path.c_str(), volume, space);
  return true;
}

// The kind of the table's one drive twice: its directory's medium kind, and its entry's in the
// machine's list of drives.
std::string Kinds(win_dir& drive) {
  win_dir machine(u"");
  std::unique_ptr<i_dir::iterator> listed(machine.begin());
  return "kind=" + std::to_string(drive.mediumKind()) +
         " listed=" + std::to_string(listed && !listed->error ? listed->kind() : -1);
}

// A drive whose table names no medium: its kind comes from the file system its directory is on.
bool Kind(char letter, const std::string& root) {
  setWinDrives({{static_cast<UChar>(letter), Wide(root)}});
  win_dir drive(std::u16string{static_cast<UChar>(letter), u':', u'\\'});
  std::printf("kind %c: %s\n", letter, Kinds(drive).c_str());
  return true;
}

bool Under(char letter, const std::string& root, const std::string& path) {
  setWinDrives({{static_cast<UChar>(letter), Wide(root)}});
  win_dir drive(std::u16string{static_cast<UChar>(letter), u':', u'\\'});
  std::unique_ptr<i_dir> opened(drive.openDirectory(Wide(path).c_str()));
  auto* below = dynamic_cast<win_dir*>(opened.get());
  if (!below) return false;
  std::printf("under %c: %s kind=%d root=%d sector=%u rootsector=%u\n", letter, path.c_str(), below->mediumKind(),
              drive.mediumKind(), below->sectorSize(), drive.sectorSize());
  return true;
}

bool Drive(char letter, const std::string& root, const std::string& medium) {
  setWinDrives({{static_cast<UChar>(letter), Wide(root), Wide(medium)}});
  win_dir drive(std::u16string{static_cast<UChar>(letter), u':', u'\\'});
  UChar label[64] = {u'x', u'y', 0};
  drive.volumeLabel(label, 64);
  const int32_t label_error = drive.error;
  size_t units = 0;
  while (units < 64 && label[units]) ++units;
  const uint32_t sector = drive.sectorSize();
  std::printf("drive %c: label=%d units=%zu sector=%u %s\n", letter, label_error, units, sector, Kinds(drive).c_str());
  const size_t slash = medium.rfind('/');
  posix_dir folder(medium.substr(0, slash));
  const std::u16string name = Wide(medium.substr(slash + 1));
  si_file* file = folder.openFile(name.c_str());
  std::printf("open %s error=%d\n", medium.c_str(), folder.error);
  delete file;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int failed = 0;
  for (size_t i = 0; i < args.size();) {
    bool ok = false;
    if (args[i] == "mounted" && i + 1 < args.size()) {
      ok = Mounted(args[i + 1]);
      i += 2;
    } else if (args[i] == "node" && i + 3 < args.size()) {
      ok = Node(args[i + 1], std::stoull(args[i + 2]), std::stoull(args[i + 3]));
      i += 4;
    } else if (args[i] == "check" && i + 3 < args.size()) {
      ok = Check(args[i + 1], std::stoull(args[i + 2]), std::stoull(args[i + 3]));
      i += 4;
    } else if (args[i] == "cache" && i + 3 < args.size()) {
      ok = Cache(args[i + 1], args[i + 2], std::stoull(args[i + 3]));
      i += 4;
    } else if (args[i] == "devices") {
      ok = Devices();
      i += 1;
    } else if (args[i] == "medium" && i + 1 < args.size()) {
      ok = Medium(args[i + 1]);
      i += 2;
    } else if (args[i] == "drive" && i + 3 < args.size() && args[i + 1].size() == 1) {
      ok = Drive(args[i + 1][0], args[i + 2], args[i + 3]);
      i += 4;
    } else if (args[i] == "kind" && i + 2 < args.size() && args[i + 1].size() == 1) {
      ok = Kind(args[i + 1][0], args[i + 2]);
      i += 3;
    } else if (args[i] == "under" && i + 3 < args.size() && args[i + 1].size() == 1) {
      ok = Under(args[i + 1][0], args[i + 2], args[i + 3]);
      i += 4;
    } else {
      std::printf("unknown request %s\n", args[i].c_str());
      ++i;
    }
    if (!ok) {
      std::printf("failed: %s\n", std::strerror(errno));
      ++failed;
    }
  }
  std::printf("volume_guest: ended %d\n", failed);
  return failed;
}
