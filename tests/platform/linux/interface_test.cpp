// How a disk is attached, as sysfs tells it, and the ATA identify block as the kernel hands it
// over: both are read from outside bytes, so every malformed form gives nothing rather than a
// guess. The sysfs here is a fixture tree; no test reads the host's /sys or opens a device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/identify.h"
#include "platform/linux/scan.h"
#include "tests/platform/linux/fixture_tree.h"

namespace {

using linux_devices::Interface;
using tabulon::test::FixtureTree;

TEST(DiskInterface, TheDevicePathGivesKindAndAddress) {
  struct Row {
    const char* path;
    uint32_t kind, host, bus, target, lun;
  } rows[] = {
      // libata: a serial ATA port and the slave of a parallel channel.
      {"/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 3, 0, 0, 0, 0},
      {"/sys/devices/pci0000:00/0000:00:01.1/ata2/host1/target1:0:1/1:0:1:0", 3, 1, 0, 1, 0},
      // A USB stick: the interface folder "2-1:1.0" on the way is no address.
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", 7, 6, 0, 0, 0},
      {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/host2/target2:0:3/2:0:3:1", 1, 2, 0, 3, 1},
      {"/sys/devices/pci0000:00/0000:00:04.0/host3/target3:1:2/3:1:2:0/", 1, 3, 1, 2, 0},
      {"/x/4294967295:0:0:1", 1, 4294967295u, 0, 0, 1},
      // Folders that only look like a port: no number, or more after it.
      {"/x/atapi/0:0:0:0", 1, 0, 0, 0, 0},
      {"/x/ata1x/usb/0:0:0:0", 1, 0, 0, 0, 0},
      // Not a SCSI address: unknown, with no numbers.
      {"/sys/devices/pci0000:00/0000:00:05.0/virtio2", 0, 0, 0, 0, 0},
      {"/sys/devices/pci0000:00/0000:00:06.0/nvme/nvme0", 0, 0, 0, 0, 0},
      {"/x/ata1/host0/0:0:0", 0, 0, 0, 0, 0},
      {"/x/ata1/host0/0:0:0:0:0", 0, 0, 0, 0, 0},
      {"/x/ata1/host0/0::0:0", 0, 0, 0, 0, 0},
      {"/x/ata1/host0/0:0:a:0", 0, 0, 0, 0, 0},
      {"/x/ata1/host0/-1:0:0:0", 0, 0, 0, 0, 0},
      {"/x/ata1/4294967296:0:0:0", 0, 0, 0, 0, 0},
      {"/x/ata1/99999999999:0:0:0", 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {"/", 0, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const Interface i = linux_devices::InterfaceOfDevicePath(r.path);
    EXPECT_EQ(i.kind, r.kind);
    EXPECT_EQ(i.host, r.host);
    EXPECT_EQ(i.bus, r.bus);
    EXPECT_EQ(i.target, r.target);
    EXPECT_EQ(i.lun, r.lun);
  }
}

// A machine laid out as the kernel lays out sysfs: the disks' folders under devices, sys/block
// and sys/dev/block linking to them.
struct Machine {
  FixtureTree t;
  void Disk(const std::string& name, const std::string& number, const std::string& device,
            const char* vendor, const char* model) {
    t.Folder("sys/" + device);
    if (vendor) t.File("sys/" + device + "/vendor", vendor);
    if (model) t.File("sys/" + device + "/model", model);
    t.File("sys/block/" + name + "/dev", number + "\n");
    t.File("sys/block/" + name + "/size", "2048\n");
    t.Link("sys/block/" + name + "/device", "../../" + device);
    t.Link("sys/dev/block/" + number, "../../block/" + name);
  }
  linux_devices::Roots Roots() const { return {t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem")}; }
};

TEST(DiskInterface, TheScanReadsItThroughTheDeviceLink) {
  Machine m;
  m.Disk("sda", "8:0", "devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", "ATA     \n",
         "QEMU HARDDISK   \n");
  m.Disk("sdb", "8:16", "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host5/target5:0:0/5:0:0:0", "QEMU    \n",
         "QEMU HARDDISK   \n");
  m.Disk("sdc", "8:32", "devices/pci0000:00/0000:00:04.0/virtio1/host4/target4:0:7/4:0:7:0", nullptr, "Disk\n");
  m.Disk("vda", "253:0", "devices/pci0000:00/0000:00:05.0/virtio2", nullptr, nullptr);
  // A device link that names nothing: unknown.
  m.t.File("sys/block/vdb/dev", "253:16\n");
  m.t.File("sys/block/vdb/size", "2048\n");
  m.t.Link("sys/block/vdb/device", "../../devices/gone");
  struct Row {
    const char* name;
    uint32_t kind, host, target;
    const char* model;
  } rows[] = {
      {"sda", 3, 2, 0, "ATA QEMU HARDDISK"},
      {"sdb", 7, 5, 0, "QEMU QEMU HARDDISK"},
      {"sdc", 1, 4, 7, "Disk"},
      {"vda", 0, 0, 0, ""},
      {"vdb", 0, 0, 0, ""},
  };
  const auto devices = linux_devices::ScanBlockDevices(m.Roots());
  ASSERT_EQ(devices.size(), 5u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const linux_devices::BlockDevice* found = nullptr;
    for (const auto& d : devices)
      if (d.name == r.name) found = &d;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->iface.kind, r.kind);
    EXPECT_EQ(found->iface.host, r.host);
    EXPECT_EQ(found->iface.target, r.target);
    EXPECT_EQ(linux_devices::InquiryModel(*found), r.model);
  }
  // A device named by its number (a disk the user names by its node) is described alike.
  linux_devices::BlockDevice named;
  ASSERT_TRUE(linux_devices::DescribeNumber(m.Roots(), 8, 16, &named));
  EXPECT_EQ(named.name, "sdb");
  EXPECT_EQ(named.iface.kind, 7u);
  EXPECT_EQ(named.iface.host, 5u);
  EXPECT_EQ(linux_devices::InquiryModel(named), "QEMU QEMU HARDDISK");
  EXPECT_FALSE(linux_devices::DescribeNumber(m.Roots(), 8, 48, &named));
}

// An identify block as libata hands it over: the text fields in reading order.
std::vector<uint8_t> Identify(const char* serial, const char* firmware, const char* model, bool sign) {
  std::vector<uint8_t> b(linux_devices::kIdentifyBytes, 0);
  auto put = [&](size_t at, size_t length, const char* text) {
    std::memset(b.data() + at, ' ', length);
    std::memcpy(b.data() + at, text, std::min(length, std::strlen(text)));
  };
  put(linux_devices::kIdentifySerial, linux_devices::kIdentifySerialBytes, serial);
  put(linux_devices::kIdentifyFirmware, linux_devices::kIdentifyFirmwareBytes, firmware);
  put(linux_devices::kIdentifyModel, linux_devices::kIdentifyModelBytes, model);
  b[0] = 0x40;
  b[120] = 0x00;
  b[121] = 0x20;
  if (sign) {
    b[510] = 0xA5;
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    b[511] = static_cast<uint8_t>(-sum);
  }
  return b;
}

TEST(IdentifyBlock, TextFieldsReadInOrderAndTrimmed) {
  const auto b = Identify("QM00001", "2.5+", "QEMU HARDDISK", true);
  using namespace linux_devices;
  EXPECT_EQ(IdentifyText(b.data(), b.size(), kIdentifySerial, kIdentifySerialBytes), "QM00001");
  EXPECT_EQ(IdentifyText(b.data(), b.size(), kIdentifyFirmware, kIdentifyFirmwareBytes), "2.5+");
  EXPECT_EQ(IdentifyText(b.data(), b.size(), kIdentifyModel, kIdentifyModelBytes), "QEMU HARDDISK");
  // Zeros, control bytes and bytes past ASCII count as blanks; runs of them become one.
  auto odd = b;
  const uint8_t model[] = {0x00, 'A', 0x00, 0x00, 'B', 0xFF, 0x7F, 'C', 0x09, ' ', 'D', 0x00};
  std::memcpy(odd.data() + kIdentifyModel, model, sizeof model);
  EXPECT_EQ(IdentifyText(odd.data(), odd.size(), kIdentifyModel, sizeof model), "A B C D");
  std::memset(odd.data() + kIdentifySerial, 0, kIdentifySerialBytes);
  EXPECT_EQ(IdentifyText(odd.data(), odd.size(), kIdentifySerial, kIdentifySerialBytes), "");
}

TEST(IdentifyBlock, AFieldOutsideTheBlockGivesNothing) {
  const auto b = Identify("S", "F", "M", false);
  struct Row {
    size_t size, offset, length;
  } rows[] = {{512, 500, 20}, {512, 513, 0}, {512, 512, 1}, {512, SIZE_MAX, 2}, {512, 2, SIZE_MAX}, {40, 54, 40}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(linux_devices::IdentifyText(b.data(), r.size, r.offset, r.length), "");
  }
  EXPECT_EQ(linux_devices::IdentifyText(nullptr, 512, 54, 40), "");
  EXPECT_EQ(linux_devices::IdentifyText(b.data(), 512, 54, 40), "M");
}

TEST(IdentifyBlock, OnlyAWholeBlockWithARightSignatureIsKept) {
  const auto signed_block = Identify("QM00001", "2.5+", "QEMU HARDDISK", true);
  const auto unsigned_block = Identify("QM00001", "2.5+", "QEMU HARDDISK", false);
  EXPECT_TRUE(linux_devices::IdentifyValid(signed_block.data(), signed_block.size()));
  EXPECT_TRUE(linux_devices::IdentifyValid(unsigned_block.data(), unsigned_block.size()));
  auto garbled = signed_block;
  garbled[100] ^= 0x10;
  EXPECT_FALSE(linux_devices::IdentifyValid(garbled.data(), garbled.size()));
  EXPECT_FALSE(linux_devices::IdentifyValid(signed_block.data(), 511));
  EXPECT_FALSE(linux_devices::IdentifyValid(nullptr, 512));
}

}  // namespace
