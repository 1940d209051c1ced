/*
 * Checks how the Linux device scan reads sysfs and procfs, without depending on the host's own
 * disks. Small text files, folders and links are laid out in a FixtureTree, and a Roots value
 * points the scanned sys and proc paths into that tree. Most device tests build the same Machine,
 * call one function of linux_devices on its roots and compare the answer with a table of rows,
 * each traced by SCOPED_TRACE. The tables depend on the exact numbers Machine writes, so a changed
 * start, size or device number there has to be carried into the expected rows. The process test
 * builds a proc tree of its own.
 */
#include "platform/linux/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/linux/holders.h"
#include "tests/platform/linux/fixture_tree.h"

namespace {

using linux_devices::BlockDevice;
using linux_devices::Roots;
using tabulon::test::FixtureTree;

// One whole device under sys/block, with its partitions.
struct Dev {
  const char* name;
  // "MAJOR:MINOR" as sysfs writes it; the tests compare the two parts as separate numbers.
  const char* number;
  // Counted in 512-byte units, as sysfs does whatever the logical sector is: 41943040 is 20 GiB,
  // and the 4096-byte-sector sdd still expects its 2097152 unchanged.
  const char* size;
  const char* model;  // null: no device/model file
  const char* removable;
  const char* ro;
  const char* logical;  // null: no queue/logical_block_size
};

// Writes the sysfs files of one device. A null model or logical leaves that file out altogether,
// which is a different case from an empty file: sde has no logical_block_size and is expected to
// come back with 512.
void AddDevice(FixtureTree& t, const Dev& d) {
  const std::string dir = std::string("sys/block/") + d.name;
  t.File(dir + "/dev", std::string(d.number) + "\n");
  t.File(dir + "/size", std::string(d.size) + "\n");
  // Unlike the other values, the model gets no newline added, so a row can carry the kernel's
  // padding itself: "QEMU HARDDISK   \n" has to be read as "QEMU HARDDISK".
  if (d.model) t.File(dir + "/device/model", d.model);
  t.File(dir + "/removable", std::string(d.removable) + "\n");
  t.File(dir + "/ro", std::string(d.ro) + "\n");
  if (d.logical) t.File(dir + "/queue/logical_block_size", std::string(d.logical) + "\n");
  // The folder starts empty, meaning nothing is stacked on the device; a holder is added later as
  // an entry with the holder's name.
  t.Folder(dir + "/holders");
}

// Nests the partition's folder in its disk's, as sysfs does. The number is passed apart from the
// name because it need not match the position in the list: sda5 is the fourth partition of sda.
// Start and size are in 512-byte units.
void AddPartition(FixtureTree& t, const std::string& disk, const std::string& name, int number, const char* devno,
                  uint64_t start, uint64_t size) {
  const std::string dir = "sys/block/" + disk + "/" + name;
  t.File(dir + "/partition", std::to_string(number) + "\n");
  t.File(dir + "/dev", std::string(devno) + "\n");
  t.File(dir + "/start", std::to_string(start) + "\n");
  t.File(dir + "/size", std::to_string(size) + "\n");
  t.Folder(dir + "/holders");
}

// A machine with one of each kind of device and every kind of use:
//   sda: sda1 mounted at /boot and at "/mnt/my disk", sda2 active swap, sda3 under dm-0 (vg-root, mounted at /),
//        sda5 free; sdb: size 0, no model; sdc: removable stick; sdd: read-only, 4096-byte sectors;
//   sde: its whole device held by md0; sdf1 mounted by btrfs under an anonymous number;
//   dm-1 (vg-swap) active swap named through /dev/mapper, on sdf2; loop0, md0, dm-0, dm-1, sr0, zram0;
//   broken: no dev file.
struct Machine {
  // The paths in roots lead into this tree, so the two are kept together for as long as a test
  // scans them.
  FixtureTree t;
  Roots roots;
  Machine() {
    const Dev devices[] = {
        {"sda", "8:0", "41943040", "QEMU HARDDISK   \n", "0", "0", "512"},
        {"sdb", "8:16", "0", nullptr, "1", "0", "512"},
        {"sdc", "8:32", "7864320", "Flash Disk\n", "1", "0", "512"},
        {"sdd", "8:48", "2097152", "RO Disk\n", "0", "1", "4096"},
        {"sde", "8:64", "2097152", "Member\n", "0", "0", nullptr},
        {"sdf", "8:80", "2097152", "Btrfs Disk\n", "0", "0", "512"},
        {"loop0", "7:0", "2048", nullptr, "0", "0", "512"},
        {"md0", "9:0", "2097152", nullptr, "0", "0", "512"},
        {"dm-0", "253:0", "1000000", nullptr, "0", "0", "512"},
        {"dm-1", "253:1", "500000", nullptr, "0", "0", "512"},
        {"sr0", "11:0", "700000", "DVD-ROM\n", "1", "1", "2048"},
        {"zram0", "252:0", "8000000", nullptr, "0", "0", "4096"},
    };
    for (const auto& d : devices) AddDevice(t, d);
    t.File("sys/block/loop0/loop/backing_file", "/srv/image\n");
    // The mapper name appears in reasons such as "held by dm-0 (vg-root)". For dm-1 it is also the
    // only thing in the tree that ties /dev/mapper/vg-swap in proc/swaps to the device.
    t.File("sys/block/dm-0/dm/name", "vg-root\n");
    t.File("sys/block/dm-1/dm/name", "vg-swap\n");
    t.Folder("sys/block/md0/md");
    // Has a size but no dev file, so the scan must drop it rather than list it with an invented
    // number.
    t.File("sys/block/broken/size", "100\n");
    // The areas of sda matter to the range test: sda1 ends at 2048 + 1048576 = 1050624, where sda2
    // starts, and sda2 ends at 3147776, where sda3 starts. sda3 ends at 13147776, leaving a gap of
    // 2048 sectors before sda5.
    AddPartition(t, "sda", "sda1", 1, "8:1", 2048, 1048576);
    AddPartition(t, "sda", "sda2", 2, "8:2", 1050624, 2097152);
    AddPartition(t, "sda", "sda3", 3, "8:3", 3147776, 10000000);
    AddPartition(t, "sda", "sda5", 5, "8:5", 13149824, 2000000);
    AddPartition(t, "sdf", "sdf1", 1, "8:81", 2048, 1000000);
    AddPartition(t, "sdf", "sdf2", 2, "8:82", 1002048, 500000);
    // Only the entry's name says who the holder is; the file's content is empty.
    t.File("sys/block/sda/sda3/holders/dm-0", "");
    t.File("sys/block/sde/holders/md0", "");
    t.File("sys/block/sdf/sdf2/holders/dm-1", "");
    // The third field is the device number and the source follows the " - TYPE" separator. The
    // btrfs line has 0:45, which belongs to no device here, so only its source leads to sdf1. \040
    // is the octal escape for a space, and the last line has to be passed over without spoiling
    // the others.
    t.File("proc/self/mountinfo",
           "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
           "30 22 8:1 / /boot rw shared:5 - ext2 /dev/sda1 rw\n"
           "31 22 8:1 / /mnt/my\\040disk rw - ext2 /dev/sda1 rw\n"
           "32 22 0:45 / /data rw - btrfs /dev/sdf1 rw\n"
           "33 22 0:5 / /dev rw - devtmpfs udev rw\n"
           "garbage line\n");
    // The header line and the swap file name no block device, so neither may mark one as swap.
    t.File("proc/swaps",
           "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
           "/dev/sda2                               partition\t1048572\t\t0\t\t-2\n"
           "/dev/mapper/vg-swap                     partition\t250000\t\t0\t\t-3\n"
           "/swapfile                               file\t\t1000\t\t0\t\t-4\n");
    // Only sys and proc are redirected. dev stays "/dev", which is why the expected nodes read
    // "/dev/sda" and not a path in the tree.
    roots.sys = t.path("sys");
    roots.proc = t.path("proc");
    roots.dev = "/dev";
  }
};

// Returns a pointer into the list, or null when the name is absent. It holds only while that
// vector lives and is not changed.
const BlockDevice* Find(const std::vector<BlockDevice>& list, const std::string& name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const BlockDevice& d) { return d.name == name; });
  return it == list.end() ? nullptr : &*it;
}

// A skipped device is still listed, with the reason in skip; an empty skip means it is offered.
// Only a device without a number is absent from the list.
TEST(DeviceScan, DevicesAreOfferedOrSkippedByTheirKind) {
  Machine m;
  const auto list = linux_devices::ScanBlockDevices(m.roots);
  struct Row {
    const char* name;
    const char* skip;  // "" when offered as a disk
    const char* model;
    bool removable, read_only;
    uint32_t sector;
    uint64_t size;
  } rows[] = {
      {"sda", "", "QEMU HARDDISK", false, false, 512, 41943040},
      {"sdb", "no medium (size 0)", "", true, false, 512, 0},
      {"sdc", "", "Flash Disk", true, false, 512, 7864320},
      {"sdd", "", "RO Disk", false, true, 4096, 2097152},
      {"sde", "", "Member", false, false, 512, 2097152},  // no logical_block_size: 512
      {"loop0", "a loop device", "", false, false, 512, 2048},
      {"md0", "a software RAID device, built on other disks", "", false, false, 512, 2097152},
      {"dm-0", "a device-mapper device, built on other disks", "", false, false, 512, 1000000},
      {"sr0", "an optical drive", "DVD-ROM", true, true, 2048, 700000},
      {"zram0", "a RAM disk", "", false, false, 4096, 8000000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const BlockDevice* d = Find(list, r.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->skip, r.skip);
    EXPECT_EQ(d->model, r.model);
    EXPECT_EQ(d->removable, r.removable);
    EXPECT_EQ(d->read_only, r.read_only);
    EXPECT_EQ(d->logical_sector, r.sector);
    EXPECT_EQ(d->size, r.size);
    EXPECT_EQ(d->node, std::string("/dev/") + r.name);
  }
  EXPECT_EQ(Find(list, "broken"), nullptr) << "a device without a number is left out";
  const BlockDevice* sda = Find(list, "sda");
  EXPECT_EQ(sda->major, 8u);
  EXPECT_EQ(sda->minor, 0u);
  // Stops the test before partitions[3] is read if the list is shorter. That entry is sda5, so
  // index 3 goes with partition number 5.
  ASSERT_EQ(sda->partitions.size(), 4u);
  EXPECT_EQ(sda->partitions[3].name, "sda5");
  EXPECT_EQ(sda->partitions[3].number, 5u);
  EXPECT_EQ(sda->partitions[3].start, 13149824u);
  EXPECT_EQ(sda->partitions[3].size, 2000000u);
}

// Use is recorded for each device and partition separately: the row for the whole of sda expects
// no reason although three of its partitions are busy.
TEST(DeviceScan, EveryUseOfAPartitionIsNamed) {
  Machine m;
  const auto list = linux_devices::ScanBlockDevices(m.roots);
  struct Row {
    const char* disk;
    const char* part;  // "" for the whole device
    const char* reason;
    bool only_mounted;
  } rows[] = {
      {"sda", "sda1", "mounted at /boot; mounted at /mnt/my disk", true},
      {"sda", "sda2", "active swap", false},
      {"sda", "sda3", "held by dm-0 (vg-root)", false},
      {"sda", "sda5", "", false},
      {"sda", "", "", false},
      {"sde", "", "held by md0", false},
      {"sdf", "sdf1", "mounted at /data", true},           // btrfs: known by its source, not its number
      {"sdf", "sdf2", "held by dm-1 (vg-swap)", false},  // swap named through /dev/mapper
      {"dm-1", "", "active swap", false},
      {"dm-0", "", "mounted at /", true},
      {"sdc", "", "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.disk) + " " + r.part);
    const BlockDevice* d = Find(list, r.disk);
    ASSERT_NE(d, nullptr);
    const linux_devices::Use* use = &d->use;
    // An empty part keeps the device's own use; otherwise the partition's use replaces it.
    if (*r.part) {
      auto it = std::find_if(d->partitions.begin(), d->partitions.end(),
                             [&](const linux_devices::Partition& p) { return p.name == r.part; });
      ASSERT_NE(it, d->partitions.end());
      use = &it->use;
    }
    EXPECT_EQ(use->Reason(), r.reason);
    // InUse must agree with the text: true exactly when a reason is given.
    EXPECT_EQ(use->InUse(), *r.reason != 0);
    // False for an unused partition too: sda5 has no mounts, so it does not count as only mounted.
    EXPECT_EQ(use->OnlyMounted(), r.only_mounted);
  }
  // What stands on sda3 is followed up the stack, so its processes can be found.
  const auto& sda3 = Find(list, "sda")->partitions[2].use;
  // sda3's own reason names just its holder dm-0, but dm-0 is mounted at /, so that mount and the
  // node /dev/dm-0 are carried down to sda3.
  EXPECT_EQ(sda3.held_mounts, std::vector<std::string>{"/"});
  EXPECT_EQ(sda3.held_nodes, std::vector<std::string>{"/dev/dm-0"});
  // AnyInUse takes in the partitions, since sda's own use is empty.
  EXPECT_TRUE(Find(list, "sda")->AnyInUse());
  EXPECT_FALSE(Find(list, "sdc")->AnyInUse());
}

TEST(DeviceScan, UseOfARangeGathersTheOverlappingPartitions) {
  Machine m;
  // Copies the device out, because the list is a temporary that ends with this statement and a
  // kept pointer would dangle.
  const BlockDevice sda = *Find(linux_devices::ScanBlockDevices(m.roots), "sda");
  struct Row {
    const char* why;
    uint64_t start, length;
    const char* reason;
  } rows[] = {
      {"the free partition exactly", 13149824, 2000000, ""},
      {"free space after every partition", 15149824, 100000, ""},
      {"one sector into the swap", 3147775, 2, "active swap; held by dm-0 (vg-root)"},
      {"the whole disk", 0, 41943040, "mounted at /boot; mounted at /mnt/my disk; active swap; held by dm-0 (vg-root)"},
      {"an empty range", 2048, 0, ""},
  };
  // Ranges are half-open, start up to start + length. The pair from 3147775 covers the last sector
  // of sda2 and the first of sda3, so both reasons appear, while 15149824 is just where sda5 ends
  // and touches nothing. A length of 0 overlaps nothing, even at the start of the mounted sda1.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(sda.UseOf(r.start, r.length).Reason(), r.reason);
  }
}

// The partition the checker works on in place: the kernel's partition of that disk whose start and
// size are exactly the area's, with its own device number; anything less is no partition node.
TEST(DeviceScan, APartitionIsFoundOnlyWhereTheKernelHasExactlyThatArea) {
  Machine m;
  // Lies directly behind sdf2 (1002048 + 500000 = 1502048). The area asked for matches exactly, so
  // the lack of a dev file alone must make the lookup fail.
  m.t.File("sys/block/sdf/sdf3/partition", "3\n");  // listed without a device number
  m.t.File("sys/block/sdf/sdf3/start", "1502048\n");
  m.t.File("sys/block/sdf/sdf3/size", "4096\n");
  struct Row {
    const char* what;
    // The number of the disk, not of the partition. The area of sdf2 asked for on 8:0 finds
    // nothing, so an equal start and size on another disk is not enough.
    uint32_t major, minor;
    uint64_t start, size;
    const char* name;  // null: none
    uint32_t part_major, part_minor;
  } rows[] = {
      {"the first partition", 8, 0, 2048, 1048576, "sda1", 8, 1},
      {"a logical one", 8, 0, 13149824, 2000000, "sda5", 8, 5},
      {"on another disk", 8, 80, 1002048, 500000, "sdf2", 8, 82},
      {"the start of one, shorter", 8, 0, 2048, 1048575, nullptr, 0, 0},
      {"the size of one, later", 8, 0, 2049, 1048576, nullptr, 0, 0},
      {"one of another disk", 8, 0, 1002048, 500000, nullptr, 0, 0},
      {"the whole disk", 8, 0, 0, 41943040, nullptr, 0, 0},
      {"a disk the kernel does not have", 8, 96, 2048, 1048576, nullptr, 0, 0},
      {"one without a device number", 8, 80, 1502048, 4096, nullptr, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    linux_devices::Partition p;
    const bool found = linux_devices::FindPartition(m.roots, row.major, row.minor, row.start, row.size, &p);
    ASSERT_EQ(found, row.name != nullptr);
    // The partition's fields are compared only after a successful lookup.
    if (!found) continue;
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.major, row.part_major);
    EXPECT_EQ(p.minor, row.part_minor);
  }
}

// An image file's partitions have no node: the checker gets a copy of them.
TEST(DeviceScan, AnImageFileHasNoPartitionNode) {
  Machine m;
  m.t.File("disk.img", std::string(4096, '\0'));
  EXPECT_EQ(linux_devices::PartitionNode(m.roots, m.t.path("disk.img"), 1024, 2048), "");
  // A path that does not exist gives the same empty answer as a regular file.
  EXPECT_EQ(linux_devices::PartitionNode(m.roots, m.t.path("absent.img"), 1024, 2048), "");
}

TEST(DeviceScan, KernelTextsParse) {
  const auto mounts = linux_devices::ParseMountInfo(
      "36 35 98:0 /mnt1 /mnt/a\\011b rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 35 8:1 / /x rw - vfat /dev/sda1\\040x rw\n"
      "38 35 8:x / /y rw - ext2 /dev/sdb1 rw\n"
      "39 35 8:2 / /z\\04 rw\n");
  // Four lines give three mounts: the one numbered 8:x is dropped for its unreadable minor, so
  // mounts[2] is the line for 8:2. That line is kept although it has no separator. \011 decodes to
  // a tab, and the escape is decoded in the source as well as in the mount point.
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].mount_point, "/mnt/a\tb");
  EXPECT_EQ(mounts[0].source, "/dev/root");
  EXPECT_EQ(mounts[1].source, "/dev/sda1 x");
  EXPECT_EQ(mounts[2].mount_point, "/z\\04") << "a cut escape stays as it is";
  EXPECT_EQ(mounts[2].source, "") << "a line without the separator names no source";
  // The header and the blank last line yield no entry.
  EXPECT_EQ(linux_devices::ParseSwaps("Filename Type Size Used Priority\n/dev/vdb1 partition 10 0 -2\n\n"),
            std::vector<std::string>{"/dev/vdb1"});
  EXPECT_TRUE(linux_devices::ParseSwaps("").empty());
}

// Roots that do not exist give an empty list, not an error.
TEST(DeviceScan, MissingTreesGiveNoDevices) {
  Roots roots;
  roots.sys = "/nonexistent-sys";
  roots.proc = "/nonexistent-proc";
  EXPECT_TRUE(linux_devices::ScanBlockDevices(roots).empty());
}

// What sysfs files a device number under: the kind the scan would give the device, a partition
// taking its disk's, as a file system's device number is looked up to tell what it lies on.
TEST(DeviceScan, ADeviceNumberIsOfTheKindTheScanGivesItsDevice) {
  Machine m;
  // The partition's major is 259 while its disk's is 7, so the kind has to come from the disk that
  // the link leads to and cannot be read off the number.
  AddPartition(m.t, "loop0", "loop0p1", 1, "259:0", 64, 1000);
  struct Row {
    uint32_t major, minor;
    const char* link;  // target of sys/dev/block/MAJOR:MINOR, as the kernel links it; null: none
    linux_devices::Kind kind;
  } rows[] = {
      {11, 0, "../../block/sr0", linux_devices::Kind::kOptical},
      {8, 0, "../../block/sda", linux_devices::Kind::kDisk},
      {8, 1, "../../block/sda/sda1", linux_devices::Kind::kDisk},
      {259, 0, "../../block/loop0/loop0p1", linux_devices::Kind::kLoop},
      {253, 1, "../../block/dm-1", linux_devices::Kind::kMapper},
      {252, 0, "../../block/zram0", linux_devices::Kind::kRam},
      {8, 99, nullptr, linux_devices::Kind::kDisk},
  };
  // The targets are relative to sys/dev/block, so "../../block/sr0" resolves to sys/block/sr0
  // inside the tree. 8:99 gets no link and must fall back to kDisk.
  for (const auto& r : rows)
    if (r.link) m.t.Link("sys/dev/block/" + std::to_string(r.major) + ":" + std::to_string(r.minor), r.link);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.major) + ":" + std::to_string(r.minor));
    EXPECT_EQ(linux_devices::KindOfNumber(m.roots, r.major, r.minor), r.kind);
  }
  // Without a sys tree even 11:0, an optical drive above, is answered as kDisk.
  Roots none;
  none.sys = "/nonexistent-sys";
  EXPECT_EQ(linux_devices::KindOfNumber(none, 11, 0), linux_devices::Kind::kDisk);
}

// A disk plugged in after another was taken away gets its name and device number: what tells the
// two apart is the serial number or world-wide name, wherever the kernel's driver reports it.
TEST(DeviceScan, TheSerialComesFromWhereTheDriverReportsIt) {
  struct Row {
    const char* file;  // under the disk's folder; null: none
    const char* text;
    const char* serial;
  };
  const Row rows[] = {
      {"serial", "TBLN-VDC\n", "TBLN-VDC"},                            // virtio
      {"device/serial", "  S4EWNX0R123456  \n", "S4EWNX0R123456"},     // NVMe, trimmed
      {"wwid", "eui.0025388b91b2c3d4\n", "eui.0025388b91b2c3d4"},      // NVMe
      {"device/wwid", "t10.ATA     QEMU HARDDISK\n", "t10.ATA     QEMU HARDDISK"},  // SCSI, ATA
      {"serial", "\n", ""},                                            // an empty answer is none
      {nullptr, "", ""},
  };
  // Each row gets a fresh tree, so that a single file at most can supply the serial. No proc
  // folder is made, and the scan must still list the disk.
  for (const Row& r : rows) {
    FixtureTree t;
    AddDevice(t, {"vdc", "254:32", "131072", nullptr, "0", "0", nullptr});
    if (r.file) t.File(std::string("sys/block/vdc/") + r.file, r.text);
    Roots roots;
    roots.sys = t.path("sys");
    roots.proc = t.path("proc");
    const auto devices = linux_devices::ScanBlockDevices(roots);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, r.serial) << (r.file ? r.file : "no file");
  }
  // The first place that answers wins: a virtio disk's own serial before any world-wide name.
  FixtureTree t;
  AddDevice(t, {"sdb", "8:16", "131072", "QEMU HARDDISK", "0", "0", nullptr});
  t.File("sys/block/sdb/device/wwid", "naa.5000c500a1b2c3d4\n");
  // A file holding just a newline does not count as an answer, so the search goes on to
  // device/wwid.
  t.File("sys/block/sdb/serial", "\n");
  EXPECT_EQ(linux_devices::DiskSerial(t.path("sys/block/sdb")), "naa.5000c500a1b2c3d4");
}

// The test creates none of the link targets, so a match has to rest on the text of the fd, cwd and
// root links.
TEST(HoldingProcesses, ProcessesOnTheNodesAndUnderTheMountsAreListed) {
  FixtureTree t;
  // A null comm leaves the file out; the process is then expected under its pid as name, "500".
  auto process = [&](const std::string& pid, const char* comm) {
    if (comm) t.File("proc/" + pid + "/comm", std::string(comm) + "\n");
    t.Folder("proc/" + pid + "/fd");
  };
  process("100", "editor");
  // Two descriptors on one file count once, as files is a set, and " (deleted)" is cut from the
  // third link's text. The working folder lies outside the mount and is not listed.
  t.Link("proc/100/fd/3", "/mnt/data/notes.txt");
  t.Link("proc/100/fd/4", "/mnt/data/notes.txt");
  t.Link("proc/100/fd/5", "/mnt/data/old.txt (deleted)");
  t.Link("proc/100/cwd", "/home/me");
  process("200", "bash");
  t.Link("proc/200/cwd", "/mnt/data");
  process("300", "dd");
  t.Link("proc/300/fd/0", "/dev/vdb2");
  process("400", "database");
  // A mount matches whole path components, so /mnt/data does not take in /mnt/database. A node
  // matches exactly, so /dev/vdb20 is not /dev/vdb2. Process 400 must therefore be absent.
  t.Link("proc/400/fd/1", "/mnt/database/x");  // a sibling folder whose name begins the same
  t.Link("proc/400/fd/2", "/dev/vdb20");
  process("500", nullptr);
  t.Link("proc/500/root", "/mnt/data");
  // Points at the wanted node, yet is left out because its folder name is not a number; otherwise
  // a process could be reported twice.
  process("self", "not-a-process");
  t.Link("proc/self/fd/0", "/dev/vdb2");
  t.File("proc/uptime", "1.0 1.0\n");

  const auto found = linux_devices::FindHoldingProcesses(t.path("proc"), {"/dev/vdb2"}, {"/mnt/data"});
  struct Row {
    uint32_t pid;
    const char* name;
    std::set<std::string> files;
  } rows[] = {
      {100, "editor", {"/mnt/data/notes.txt", "/mnt/data/old.txt"}},
      {200, "bash", {"/mnt/data"}},
      {300, "dd", {"/dev/vdb2"}},
      {500, "500", {"/mnt/data"}},
  };
  // The rows are compared by index, so the result must come in ascending order of pid; the size
  // check keeps rows[i] within bounds.
  ASSERT_EQ(found.size(), std::size(rows));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(rows[i].pid);
    EXPECT_EQ(found[i].pid, rows[i].pid);
    EXPECT_EQ(found[i].name, rows[i].name);
    EXPECT_EQ(found[i].files, rows[i].files);
  }
  // With no nodes and no mounts to look for nothing matches, and a proc folder that does not exist
  // gives an empty list even for the mount "/".
  EXPECT_TRUE(linux_devices::FindHoldingProcesses(t.path("proc"), {}, {}).empty());
  EXPECT_TRUE(linux_devices::FindHoldingProcesses(t.path("nothing"), {"/dev/vdb2"}, {"/"}).empty());
}

}  // namespace
