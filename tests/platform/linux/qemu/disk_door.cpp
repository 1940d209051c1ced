// disk_door: the engine driven through its one door on the machine's own disks, for a guest whose
// disks are image files of the host. Each argument is one command, run in order; every answer is
// one line on standard output, which the host's script reads:
//   list                      "disk N NODE sectors=S model=M bios=0x80|none", then one
//                             "part NODE BEGIN SIZE TYPE in_use=REASON" per partition
//   size:NODE:BEGIN:SECTORS   queue a resize of the partition that begins at BEGIN
//   type:NODE:BEGIN:TYPE      queue a type change (TYPE in hexadecimal)
//   delete:NODE:BEGIN         queue a deletion
//   commit                    carry the queued steps out
//   unplug:NODE:N             at the Nth write the commit makes to NODE, say "unplug NODE now" and
//                             hold that write until the kernel has let go of the disk (the host
//                             takes it away), then let it go to the device that is no more; before
//                             it says so, "written before the hold: SECTOR COUNT fnv=H" for each
//                             earlier write, H the FNV-1a sum of those sectors as the guest reads them
//   interfaces                "iface N NODE kind=K host=H bus=B target=T model=M identify=yes|no", with
//                             " serial=S firmware=F idmodel=I" after yes: the disk's interface and the
//                             text fields of its ATA identify block, as the engine answers them
//   notices                   "notice T" for each notice of a move or rewrite cut short
//   touch:FILE                make FILE (another process of the guest waits for it)
//   wait:FILE                 go on once FILE is there (at most two minutes), "waited FILE"
// A queued step answers "queued ..." or "refused ... error=E in_use=REASON"; the commit answers
// "commit error=E message=M pending=P text=T". The disks come from TABULON_SCAN_DISKS as in the program.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/handles.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "generic/move/safe_move.h"
#include "platform/linux/identify.h"
#include "platform/glacis.h"
#include "platform/testing/glacis_test_knobs.h"
#include "program/move_record_folder.h"

namespace {

std::string Narrow(const std::u16string& wide) {
  std::string out;
  for (char16_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Text8(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  return bytes ? std::string(bytes, strnlen(bytes, length)) : std::string();
}

std::string Text16(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char16_t*>(EngineTextBytes(handle, &length));
  if (!bytes) return {};
  std::u16string wide;
  for (size_t i = 0; i < length / 2 && bytes[i]; ++i) wide += bytes[i];
  return Narrow(wide);
}

uint32_t Error() { return EngineQuery(ENGINE_ERROR); }

struct Part {
  uint32_t id, begin, size, type;
  std::string in_use;
};

std::vector<Part> Partitions(uint32_t disk) {
  std::vector<Part> parts;
  EngineCommand(ENGINE_CUR_DISK, disk);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
    if (!EngineQuery(ENGINE_IS_PARTITION)) continue;
    Part p{EngineQuery(ENGINE_ID), EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE), EngineQuery(ENGINE_TYPE), ""};
    const uint32_t why = EngineQuery(ENGINE_IN_USE);
    if (why) p.in_use = Text8(why);
    parts.push_back(p);
  }
  return parts;
}

std::string Node(uint32_t disk) {
  EngineCommand(ENGINE_CUR_DISK, disk);
  return Text16(EngineQuery(ENGINE_DISK_SYSNAME));
}

void List() {
  const uint32_t disks = EngineQuery(ENGINE_DISKS);
  for (uint32_t n = 1; n <= disks; ++n) {
    EngineCommand(ENGINE_CUR_DISK, n);
    if (EngineQuery(ENGINE_CUR_DISK) != n) continue;
    const std::string node = Node(n);
    EngineCommand(ENGINE_CUR_DISK, n);
    const uint64_t sectors = (uint64_t{EngineQuery(ENGINE_DISK_SECTORS_HIGH)} << 32) | EngineQuery(ENGINE_DISK_SECTORS);
    const std::string model = Text8(EngineQuery(ENGINE_DISK_MODEL));
    char bios[16] = "none";
    if (EngineQuery(ENGINE_DISK_HAS_BIOS_NUM)) std::snprintf(bios, sizeof bios, "0x%02x", EngineQuery(ENGINE_DISK_BIOS_NUM));
    std::printf("disk %u %s sectors=%llu model=%s bios=%s\n", n, node.c_str(), static_cast<unsigned long long>(sectors),
                model.c_str(), bios);
    for (const Part& p : Partitions(n))
      std::printf("part %s %u %u %x in_use=%s\n", node.c_str(), p.begin, p.size, p.type, p.in_use.c_str());
  }
}

void Interfaces() {
  using namespace linux_devices;
  const uint32_t disks = EngineQuery(ENGINE_DISKS);
  for (uint32_t n = 1; n <= disks; ++n) {
    const std::string node = Node(n);
    if (EngineQuery(ENGINE_CUR_DISK) != n) continue;
    std::printf("iface %u %s kind=%u host=%u bus=%u target=%u model=%s", n, node.c_str(),
                EngineQuery(ENGINE_DISK_IFACE_TYPE), EngineQuery(ENGINE_DISK_IFACE_HOST),
                EngineQuery(ENGINE_DISK_IFACE_BUS), EngineQuery(ENGINE_DISK_IFACE_TARGET),
                Text8(EngineQuery(ENGINE_DISK_MODEL)).c_str());
    size_t length = 0;
    const uint32_t handle = EngineQuery(ENGINE_LINUX_IDE);
    const auto* block = handle ? static_cast<const uint8_t*>(EngineTextBytes(handle, &length)) : nullptr;
    if (!block) {
      std::printf(" identify=no\n");
      continue;
    }
    std::printf(" identify=yes size=%zu serial=%s firmware=%s idmodel=%s\n", length,
                IdentifyText(block, length, kIdentifySerial, kIdentifySerialBytes).c_str(),
                IdentifyText(block, length, kIdentifyFirmware, kIdentifyFirmwareBytes).c_str(),
                IdentifyText(block, length, kIdentifyModel, kIdentifyModelBytes).c_str());
  }
}

// The partition of the disk with that node which begins at begin; id 0 when there is none.
uint32_t Find(const std::string& node, uint32_t begin) {
  const uint32_t disks = EngineQuery(ENGINE_DISKS);
  for (uint32_t n = 1; n <= disks; ++n)
    if (Node(n) == node)
      for (const Part& p : Partitions(n))
        if (p.begin == begin) return p.id;
  return 0;
}

// One step in the browser's frame: the selection by id, the changes, between step marks; the
// error of the last change.
uint32_t Queue(const char16_t* name, uint32_t id, const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, EngineStepName(name));
  EngineCommand(ENGINE_ID, id);
  uint32_t error = 0;
  for (const auto& [code, value] : changes) {
    EngineCommand(code, value);
    error = Error();
  }
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
  return error;
}

uint32_t Pending() {
  EngineCommand(ENGINE_OP_MODE, 1);
  const uint32_t n = EngineQuery(ENGINE_OP_LEN);
  EngineCommand(ENGINE_OP_MODE, 0);
  return n;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t colon; (colon = text.find(':', pos)) != std::string::npos; pos = colon + 1) out.push_back(text.substr(pos, colon - pos));
  out.push_back(text.substr(pos));
  return out;
}

bool Step(const std::string& command) {
  const std::vector<std::string> f = Fields(command);
  const bool with_value = f[0] == "size" || f[0] == "type";
  if (f.size() != (with_value ? 4u : 3u)) return false;
  const uint32_t begin = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
  const uint32_t id = Find(f[1], begin);
  if (!id) {
    std::printf("refused %s error=none in_use=no such partition\n", command.c_str());
    return true;
  }
  uint32_t error = 0;
  const uint32_t value = static_cast<uint32_t>(std::strtoul(f.back().c_str(), nullptr, f[0] == "type" ? 16 : 10));
  // A resize works inside the limits of the file system, which the context reads first (as the
  // program does before its Resize dialog).
  if (f[0] == "size") error = Queue(u"resize", id, {{ENGINE_CHECK, 0}, {ENGINE_CONTEXT, 0}, {ENGINE_SIZE, value}});
  else if (f[0] == "type") error = Queue(u"type", id, {{ENGINE_TYPE, value}});
  else error = Queue(u"delete", id, {{ENGINE_DELETE, 0}});
  if (error == 0) {
    std::printf("queued %s\n", command.c_str());
  } else {
    EngineCommand(ENGINE_ID, id);
    const uint32_t why = EngineQuery(ENGINE_IN_USE);
    std::printf("refused %s error=%u in_use=%s\n", command.c_str(), error, why ? Text8(why).c_str() : "");
  }
  return true;
}

// The library's drive index of the disk at node; 0 when none is.
uint32_t DriveIndex(const std::string& node) {
  uint32_t drives = 0;
  if (gsGetDrives(&drives) != kGsOk) return 0;
  for (uint32_t index = 1; index <= drives; ++index) {
    gsHandle drive = nullptr;
    if (gsOpenDrive(index, &drive) != kGsOk) continue;
    uint8_t info[kGsDriveInfoSize] = {};
    info[0] = static_cast<uint8_t>(kGsDriveInfoSize);
    info[1] = static_cast<uint8_t>(kGsDriveInfoSize >> 8);
    const bool known = gsGetDriveInfo(drive, info) == kGsOk;
    gsClose(drive);
    std::string name;
    for (size_t i = 0; known && i < gs_drive::kNameUnits && info[gs_drive::kName + 2 * i]; ++i)
      name += static_cast<char>(info[gs_drive::kName + 2 * i]);
    if (name == node) return index;
  }
  return 0;
}

// FNV-1a (64 bits) of sectors as the guest's page cache holds them now; the host sums the same
// sectors of the image it copies at that moment, so a write still in the guest's cache shows.
// 0 when they cannot be read.
uint64_t GuestSum(const std::string& node, uint64_t sector, uint64_t count) {
  const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<unsigned char> bytes(count * 512);
  const bool whole = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(sector * 512)) ==
                     static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!whole) return 0;
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Holds the nth write to the disk at node until its /sys/block entry is gone (at most two
// minutes), then lets it go on: the write meets a disk the kernel no longer has.
bool Unplug(const std::string& command) {
  const std::vector<std::string> f = Fields(command);
  if (f.size() != 3) return false;
  const uint32_t index = DriveIndex(f[1]);
  if (!index) {
    std::printf("unplug %s: no such disk\n", f[1].c_str());
    return true;
  }
  const std::string node = f[1];
  const std::string sys = "/sys/block/" + node.substr(node.rfind('/') + 1);
  const uint64_t at = std::strtoull(f[2].c_str(), nullptr, 10);
  auto writes = std::make_shared<std::vector<std::pair<uint64_t, uint64_t>>>();
  glacis_test::SetRequestHook([=](uint32_t drive, char op, uint64_t sector, uint64_t count) -> uint32_t {
    if (drive != index || op != 'w') return kGsOk;
    writes->emplace_back(sector, count);
    if (writes->size() != at) return kGsOk;
    // The disk's sectors are 512 bytes (virtio's); the writes before this one have returned.
    for (size_t i = 0; i + 1 < writes->size(); ++i) {
      const auto [before, n] = (*writes)[i];
      std::printf("written before the hold: %llu %llu fnv=%016llx\n", static_cast<unsigned long long>(before),
                  static_cast<unsigned long long>(n), static_cast<unsigned long long>(GuestSum(node, before, n)));
    }
    std::printf("unplug %s now (write %llu at sector %llu)\n", node.c_str(), static_cast<unsigned long long>(at),
                static_cast<unsigned long long>(sector));
    std::fflush(stdout);
    for (int tenths = 0; tenths < 1200 && access(sys.c_str(), F_OK) == 0; ++tenths) {
      const timespec pause{0, 100000000};
      nanosleep(&pause, nullptr);
    }
    std::printf("%s %s\n", access(sys.c_str(), F_OK) == 0 ? "still there:" : "unplugged:", node.c_str());
    std::fflush(stdout);
    return kGsOk;
  });
  std::printf("unplug %s armed at write %llu\n", node.c_str(), static_cast<unsigned long long>(at));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Where the program keeps its move records, as its start hands it down.
  HandDownMoveRecordFolder();
  RegisterFileSystems();
  EngineInit(0);
  std::printf("engine started: %u disks\n", EngineQuery(ENGINE_DISKS));
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "list") {
      List();
    } else if (command == "interfaces") {
      Interfaces();
    } else if (command == "commit") {
      EngineCommit();
      const uint32_t error = Error();
      const uint32_t message = EngineQuery(ENGINE_RESIZER_ERROR);
      const std::string text = Text8(EngineQuery(ENGINE_RESIZER_ERROR_TEXT));
      std::printf("commit error=%u message=%u pending=%u text=%s\n", error, message, Pending(), text.c_str());
    } else if (command == "notices") {
      for (const std::string& notice : resizer::TakeMoveNotices()) std::printf("notice %s\n", notice.c_str());
    } else if (command.rfind("touch:", 0) == 0) {
      const int fd = open(command.substr(6).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
      std::printf("touched %s\n", command.substr(6).c_str());
    } else if (command.rfind("wait:", 0) == 0) {
      const std::string file = command.substr(5);
      for (int tenths = 0; tenths < 1200 && access(file.c_str(), F_OK) != 0; ++tenths) {
        const timespec pause{0, 100000000};
        nanosleep(&pause, nullptr);
      }
      std::printf("%s %s\n", access(file.c_str(), F_OK) == 0 ? "waited" : "gave up waiting for", file.c_str());
    } else if (command.rfind("unplug:", 0) == 0) {
      if (!Unplug(command)) {
        std::fprintf(stderr, "disk_door: unknown command %s\n", command.c_str());
        return 2;
      }
    } else if (command.find(':') == std::string::npos || !Step(command)) {
      std::fprintf(stderr, "disk_door: unknown command %s\n", command.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  EngineShutdown();
  std::printf("disk_door: done\n");
  return 0;
}
