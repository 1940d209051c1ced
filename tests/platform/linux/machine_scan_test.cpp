// The machine's disk scan as the raw-disk library serves it: only when asked for, after the disks
// named, each offered device refused unless its node is the block device sysfs names. The nodes
// here are plain files, so no host device is ever opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/glacis.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/platform/linux/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::FixtureTree;

struct Library {
  Library(const FixtureTree& t, const char* scan, const std::string& named) {
    glacis_test::Reset();
    glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
    if (scan) setenv("TABULON_SCAN_DISKS", scan, 1);
    else unsetenv("TABULON_SCAN_DISKS");
    if (named.empty()) unsetenv("TABULON_DISKS");
    else setenv("TABULON_DISKS", named.c_str(), 1);
    uint8_t info[kGsInitInfoSize] = {};
    info[0] = kGsInitInfoSize & 0xFF;
    info[1] = kGsInitInfoSize >> 8;
    EXPECT_EQ(gsInitLib(nullptr, info), kGsOk);
  }
  ~Library() {
    gsDoneLib();
    unsetenv("TABULON_SCAN_DISKS");
    unsetenv("TABULON_DISKS");
    glacis_test::Reset();
  }
  uint32_t Drives() {
    uint32_t n = 0;
    EXPECT_EQ(gsGetDrives(&n), kGsOk);
    return n;
  }
  std::string Path(uint32_t index, std::string* reason) {
    char path[256], why[256];
    if (gsGetUnusableDrive(index, path, sizeof path, why, sizeof why) != kGsOk) return "";
    *reason = why;
    return path;
  }
};

TEST(MachineScan, OnlyWhenAskedAndAfterTheDisksNamed) {
  FixtureTree t;
  for (const char* name : {"vda", "vdb", "loop0"}) {
    const std::string dir = std::string("sys/block/") + name;
    t.File(dir + "/dev", std::string(name[0] == 'l' ? "7:0" : name[2] == 'a' ? "253:0" : "253:16") + "\n");
    t.File(dir + "/size", "2048\n");
    t.File(std::string("dev/") + name, std::string(512, '\0'));  // a plain file where the node would be
  }
  t.File("sys/block/empty/dev", "8:0\n");
  t.File("sys/block/empty/size", "0\n");
  const std::string image = t.path("image.img");
  t.File("image.img", std::string(1 << 20, '\0'));

  struct Row {
    const char* why;
    const char* scan;
    bool named;
    uint32_t drives;
  } rows[] = {
      {"not asked: the program behaves as before", nullptr, false, 0},
      {"asked with 0: not asked", "0", false, 0},
      {"not asked, one image named", nullptr, true, 1},
      {"asked: vda and vdb, not the loop device or the empty one", "1", false, 2},
      {"asked, with an image named: it keeps number 1", "yes", true, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    Library lib(t, r.scan, r.named ? image : "");
    ASSERT_EQ(lib.Drives(), r.drives);
    const uint32_t first_scanned = r.named ? 2 : 1;
    for (uint32_t i = first_scanned; i <= r.drives; ++i) {
      gsHandle h = nullptr;
      EXPECT_EQ(gsOpenDrive(i, &h), kGsErrUnusable) << "a plain file in a node's place is never served";
      std::string reason;
      const std::string path = lib.Path(i, &reason);
      EXPECT_EQ(path, t.path(i == first_scanned ? "dev/vda" : "dev/vdb"));
      EXPECT_NE(reason.find(i == first_scanned ? "not the block device 253:0" : "not the block device 253:16"),
                std::string::npos)
          << reason;
    }
    if (r.named) {
      gsHandle h = nullptr;
      EXPECT_EQ(gsOpenDrive(1, &h), kGsOk);
    }
  }
}

// One disk the machine scan finds (vda) and one image named as the program's disk; answers the image.
std::string OneMachineDiskAndAnImage(FixtureTree& t) {
  t.File("sys/block/vda/dev", "253:0\n");
  t.File("sys/block/vda/size", "2048\n");
  t.File("dev/vda", std::string(512, '\0'));
  const std::string image = t.path("image.img");
  t.File("image.img", std::string(1 << 20, '\0'));
  return image;
}

// Asked for after the library's first start (the desktop's menu item): the next start adds the
// machine's disks after the ones it has, which keep their numbers.
TEST(MachineScan, AskedLaterTheNextStartAddsThem) {
  FixtureTree t;
  const std::string image = OneMachineDiskAndAnImage(t);
  Library lib(t, nullptr, image);
  ASSERT_EQ(lib.Drives(), 1u);
  ASSERT_EQ(gsDoneLib(), kGsOk);
  setenv("TABULON_SCAN_DISKS", "1", 1);
  uint32_t stopped = 0;
  EXPECT_EQ(gsGetDrives(&stopped), kGsErrNotInitialized);
  uint8_t info[kGsInitInfoSize] = {};
  info[0] = kGsInitInfoSize & 0xFF;
  info[1] = kGsInitInfoSize >> 8;
  ASSERT_EQ(gsInitLib(nullptr, info), kGsOk);
  ASSERT_EQ(lib.Drives(), 2u);
  gsHandle h = nullptr;
  EXPECT_EQ(gsOpenDrive(1, &h), kGsOk) << "the image keeps number 1";
  std::string reason;
  EXPECT_EQ(lib.Path(2, &reason), t.path("dev/vda"));
  ASSERT_EQ(gsDoneLib(), kGsOk);
  ASSERT_EQ(gsInitLib(nullptr, info), kGsOk);
  EXPECT_EQ(lib.Drives(), 2u) << "scanned once";
}

// Asked by the library's call (what the engine's command makes) rather than the variable: the same
// next start adds the machine's disks; taken back before a start, nothing is added, and the
// variable still asks on its own.
TEST(MachineScan, AskedByCallAsByTheVariable) {
  FixtureTree t;
  const std::string image = OneMachineDiskAndAnImage(t);
  uint8_t info[kGsInitInfoSize] = {};
  info[0] = kGsInitInfoSize & 0xFF;
  info[1] = kGsInitInfoSize >> 8;
  uint32_t asked = 7;
  Library lib(t, nullptr, image);
  ASSERT_EQ(lib.Drives(), 1u);
  ASSERT_EQ(gsGetMachineScan(&asked), kGsOk);
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(gsGetMachineScan(nullptr), kGsErrBadParameter);

  ASSERT_EQ(gsAskMachineScan(1), kGsOk);
  ASSERT_EQ(gsAskMachineScan(0), kGsOk);
  ASSERT_EQ(gsDoneLib(), kGsOk);
  ASSERT_EQ(gsInitLib(nullptr, info), kGsOk);
  EXPECT_EQ(lib.Drives(), 1u) << "taken back before the start";

  ASSERT_EQ(gsAskMachineScan(1), kGsOk);
  ASSERT_EQ(gsGetMachineScan(&asked), kGsOk);
  EXPECT_EQ(asked, 1u);
  ASSERT_EQ(gsDoneLib(), kGsOk);
  ASSERT_EQ(gsInitLib(nullptr, info), kGsOk);
  ASSERT_EQ(lib.Drives(), 2u);
  std::string reason;
  EXPECT_EQ(lib.Path(2, &reason), t.path("dev/vda"));

  ASSERT_EQ(gsAskMachineScan(0), kGsOk);
  setenv("TABULON_SCAN_DISKS", "1", 1);
  ASSERT_EQ(gsGetMachineScan(&asked), kGsOk);
  EXPECT_EQ(asked, 1u) << "the variable still asks";
  unsetenv("TABULON_SCAN_DISKS");
  ASSERT_EQ(gsGetMachineScan(&asked), kGsOk);
  EXPECT_EQ(asked, 0u);
}

// Without BIOS numbers the scan lists disks by interface, as the engine orders them: SCSI, then IDE,
// then USB, a disk of an unknown kind last; within a kind by host, channel and target. A disk that
// cannot be used keeps its place in that order too.
TEST(MachineScan, DisksWithoutBiosNumbersGoByInterface) {
  FixtureTree t;
  struct Row {
    const char* name;
    const char* number;
    const char* device;  // under sys/devices
  } rows[] = {
      {"sda", "8:0", "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0"},
      {"sdb", "8:16", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host5/target5:0:0/5:0:0:0"},
      {"sdc", "8:32", "pci0000:00/0000:00:04.0/virtio1/host4/target4:0:2/4:0:2:0"},
      {"sdd", "8:48", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:1/0:0:1:0"},
      {"sde", "8:64", "pci0000:00/0000:00:04.0/virtio1/host4/target4:0:1/4:0:1:0"},
      {"vda", "253:0", "pci0000:00/0000:00:05.0/virtio2"},
  };
  for (const auto& r : rows) {
    const std::string dir = std::string("sys/block/") + r.name;
    t.Folder(std::string("sys/devices/") + r.device);
    t.File(dir + "/dev", std::string(r.number) + "\n");
    t.File(dir + "/size", "2048\n");
    t.Link(dir + "/device", std::string("../../devices/") + r.device);
    t.File(std::string("dev/") + r.name, std::string(512, '\0'));
  }
  Library lib(t, "1", "");
  ASSERT_EQ(lib.Drives(), 6u);
  const char* order[] = {"sde", "sdc", "sdd", "sda", "sdb", "vda"};
  for (uint32_t i = 1; i <= 6; ++i) {
    std::string reason;
    EXPECT_EQ(lib.Path(i, &reason), t.path(std::string("dev/") + order[i - 1])) << "drive " << i;
  }
}

}  // namespace
