// Partitions the running system holds (mounted, active swap, a device stacked on them), as fixture
// trees laid out like /sys and /proc say of an image that stands for a kernel block device: every
// step that would write them or their disk's table is refused when it is queued, with the reason,
// and a commit leaves the image as it was, byte for byte.
#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/hooks.h"
#include "engine/model/volume.h"
#include "engine/operations/runner.h"
#include "platform/linux/kernel_table.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/engine/interface_fixture.h"
#include "tests/platform/linux/fixture_tree.h"

using namespace tabulon::test;

namespace {

// Two primaries, an extended partition with two logicals.
const char* kLayout =
    "label: dos\n"
    "start=2048, size=4096, type=83\n"
    "start=8192, size=8192, type=83\n"
    "start=20480, size=10240, type=5\n"
    "start=22528, size=2048, type=82\n"
    "start=26624, size=4096, type=83\n";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  return bytes ? std::string(bytes) : std::string();
}

// The kernel's view of the disk vdz (253:0), or another named disk at 253:first, and its
// partitions, the kernel's numbering.
void KernelDisk(FixtureTree& t, const std::string& disk = "vdz", int first = 0) {
  t.File("sys/block/" + disk + "/dev", "253:" + std::to_string(first) + "\n");
  t.File("sys/block/" + disk + "/size", "32768\n");
  t.Folder("sys/block/" + disk + "/holders");
  struct Part {
    const char* name;
    int minor;
    uint64_t start, size;
  } parts[] = {{"1", 1, 2048, 4096}, {"2", 2, 8192, 8192}, {"3", 3, 20480, 2}, {"5", 5, 22528, 2048},
               {"6", 6, 26624, 4096}};
  for (const Part& p : parts) {
    const std::string dir = "sys/block/" + disk + "/" + disk + p.name;
    t.File(dir + "/partition", std::to_string(p.minor) + "\n");
    t.File(dir + "/dev", "253:" + std::to_string(first + p.minor) + "\n");
    t.File(dir + "/start", std::to_string(p.start) + "\n");
    t.File(dir + "/size", std::to_string(p.size) + "\n");
    t.Folder(dir + "/holders");
  }
  t.File("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  t.File("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
  t.Folder("dev");
}

class InUse : public EngineOverImages {};

TEST_F(InUse, StepsOnWhatTheKernelHoldsAreRefusedWithTheReasonAndItsBytesStay) {
  struct Row {
    const char* what;
    const char* mountinfo;  // added to the tree's
    const char* swaps;
    const char* holder;     // a folder under the disk's or a partition's holders
    size_t held;            // index of the held partition among the data partitions, begin order
    const char* reason;
    bool whole;             // the disk is held as a whole: its other partitions take no step either
  } rows[] = {
      {"mounted", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n", "", "", 1, "mounted at /mnt/data", false},
      {"mounted, known by its source", "41 22 0:47 / /srv rw - btrfs /dev/vdz6 rw\n", "", "", 3, "mounted at /srv",
       false},
      {"active swap", "", "/dev/vdz5 partition 1024 0 -2\n", "", 2, "active swap", false},
      {"held by a device stacked on it", "", "", "vdz1/holders/dm-0", 0, "held by dm-0", false},
      {"the whole disk held by a device stacked on it", "", "", "holders/dm-9", 0, "", true},
  };
  struct Step {
    const char* what;
    bool on_held;  // on the held partition, else on another one of the disk
    std::vector<std::pair<uint32_t, uint32_t>> changes;
  } steps[] = {
      {"wipe", true, {{ENGINE_WIPE, 1}}},
      {"change the type", true, {{ENGINE_TYPE, 0x8E}}},
      {"delete", true, {{ENGINE_DELETE, 0}}},
      {"resize", true, {{ENGINE_SIZE, 2048}}},
      {"change the type of another partition", false, {{ENGINE_TYPE, 0x8E}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FixtureTree t;
    KernelDisk(t);
    t.File("proc/self/mountinfo", std::string("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + row.mountinfo);
    t.File("proc/swaps", std::string("Filename\tType\tSize\tUsed\tPriority\n") + row.swaps);
    if (*row.holder) t.Folder(std::string("sys/block/vdz/") + row.holder);
    const std::string image = MakeImage(dir, std::string("disk-") + std::to_string(&row - rows) + ".img",
                                        {16ull << 20, kLayout, {}});
    const std::string before = FileBytes(image);
    const std::vector<SfdiskEntry> entries = SfdiskEntries(image);
    const size_t held_entry = row.held < 2 ? row.held : row.held + 1;  // the extended is third
    const std::string held_bytes = SectorsSha256(image, entries[held_entry].start, entries[held_entry].size);
    ResetEngineGlobals();
    glacis_test::Reset();
    glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
    glacis_test::SetKernelStandIn(image, 253, 0);
    Start({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    const uint32_t held = ids[row.held], other = ids[(row.held + 1) % ids.size()];
    if (row.whole) {
      const std::string why = t.path("dev") + "/vdz: held by dm-9";
      EXPECT_EQ(Text(Query(held, ENGINE_IN_USE)), why) << Error();
      EXPECT_EQ(Text(Query(other, ENGINE_IN_USE)), why);
    } else {
      EXPECT_EQ(Text(Query(held, ENGINE_IN_USE)), row.reason) << Error();
      EXPECT_EQ(Query(other, ENGINE_IN_USE), 0u) << "the other partitions of the disk are free";
    }
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const uint32_t error = QueueStep(u"step", step.on_held ? held : other, step.changes);
      if (step.on_held || row.whole) {
        EXPECT_EQ(error, static_cast<uint32_t>(kEngineInUse));
      } else {
        EXPECT_EQ(error, 0u);
      }
    }
    EXPECT_EQ(PendingCount(), row.whole ? 0u : 1u);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    if (row.whole) {
      EXPECT_EQ(FileBytes(image), before) << "not one byte of the image changed";
      continue;
    }
    // Only the other partition's type changed (and the first primary became the active one, as
    // after any commit without one); every place and size stays, and the held partition's bytes.
    std::vector<SfdiskEntry> expected = entries, now = SfdiskEntries(image);
    const size_t other_entry = (row.held + 1) % 4 < 2 ? (row.held + 1) % 4 : (row.held + 1) % 4 + 1;
    expected[other_entry].type = 0x8E;
    for (auto* list : {&expected, &now})
      for (SfdiskEntry& e : *list) e.bootable = false;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(SectorsSha256(image, entries[held_entry].start, entries[held_entry].size), held_bytes);
  }
}

// The same tree with nothing held: the same steps queue and reach the disk, so the refusal
// above comes from the kernel's hold and nothing else.
TEST_F(InUse, TheSameStepsGoThroughWhenTheKernelHoldsNothing) {
  FixtureTree t;
  KernelDisk(t);
  const std::string image = MakeImage(dir, "disk.img", {16ull << 20, kLayout, {}});
  const std::string before = FileBytes(image);
  glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
  glacis_test::SetKernelStandIn(image, 253, 0);
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  for (uint32_t id : ids) EXPECT_EQ(Query(id, ENGINE_IN_USE), 0u);
  EXPECT_EQ(QueueStep(u"type", ids[1], {{ENGINE_TYPE, 0x8E}}), 0u);
  EXPECT_EQ(QueueStep(u"wipe", ids[0], {{ENGINE_WIPE, 1}}), 0u);
  EXPECT_EQ(PendingCount(), 2u);
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_NE(FileBytes(image), before);
  EXPECT_EQ(SfdiskEntries(image)[1].type, 0x8Eu);
}

// Several disks read at one start each answer with what the kernel holds on themselves, and an
// image that stands for no kernel device with nothing.
TEST_F(InUse, EachKernelDiskOfOneStartAnswersWithWhatTheKernelHoldsOnIt) {
  FixtureTree t;
  KernelDisk(t, "vdz", 0);
  KernelDisk(t, "vdy", 16);
  t.File("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n");
  t.File("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n/dev/vdy5 partition 1024 0 -2\n");
  const std::string first = MakeImage(dir, "first.img", {16ull << 20, kLayout, {}});
  const std::string second = MakeImage(dir, "second.img", {16ull << 20, kLayout, {}});
  const std::string plain = MakeImage(dir, "plain.img", {16ull << 20, kLayout, {}});
  glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
  glacis_test::SetKernelStandIn(first, 253, 0);
  glacis_test::SetKernelStandIn(second, 253, 16);
  Start({first, second, plain});
  struct Row {
    uint32_t disk;
    size_t held;  // index among the data partitions, begin order; 4: none
    const char* reason;
  } rows[] = {{1, 1, "mounted at /mnt/data"}, {2, 2, "active swap"}, {3, 4, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE("disk " + std::to_string(row.disk));
    const std::vector<uint32_t> ids = PartitionIds(row.disk);
    ASSERT_EQ(ids.size(), 4u);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i == row.held) {
        EXPECT_EQ(Text(Query(ids[i], ENGINE_IN_USE)), row.reason) << Error();
      } else {
        EXPECT_EQ(Query(ids[i], ENGINE_IN_USE), 0u) << "partition " << i;
      }
    }
  }
}

// What the kernel holds is read again before the commit writes: a partition taken into use
// after its steps were queued stops the commit before any write, with what holds it now; a
// change elsewhere on the machine does not.
TEST_F(InUse, APartitionTakenIntoUseAfterTheStepsWereQueuedStopsTheCommitBeforeAnyWrite) {
  struct Row {
    const char* what;
    const char* mountinfo;  // added to the tree's between queue and commit
    const char* swaps;
    const char* holder;
    const char* now;  // what the disk then answers as held; empty: the commit goes through
  } rows[] = {
      {"the partition a step changes is mounted", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n", "", "",
       "/vdz2: mounted at /mnt/data"},
      {"another partition of the disk is mounted", "41 22 253:6 / /srv rw - ext2 /dev/vdz6 rw\n", "", "",
       "/vdz6: mounted at /srv"},
      {"a logical partition becomes active swap", "", "/dev/vdz5 partition 1024 0 -2\n", "", "/vdz5: active swap"},
      {"a device is stacked on a partition", "", "", "vdz1/holders/dm-3", "/vdz1: held by dm-3"},
      {"a partition of another disk is mounted", "42 22 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FixtureTree t;
    KernelDisk(t);
    const std::string image =
        MakeImage(dir, "later-" + std::to_string(&row - rows) + ".img", {16ull << 20, kLayout, {}});
    const std::string before = FileBytes(image);
    ResetEngineGlobals();
    glacis_test::Reset();
    glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
    glacis_test::SetKernelStandIn(image, 253, 0);
    Start({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    ASSERT_EQ(QueueStep(u"type", ids[1], {{ENGINE_TYPE, 0x8E}}), 0u);
    ASSERT_EQ(QueueStep(u"wipe", ids[0], {{ENGINE_WIPE, 1}}), 0u);
    ASSERT_EQ(PendingCount(), 2u);

    t.File("proc/self/mountinfo", std::string("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + row.mountinfo);
    t.File("proc/swaps", std::string("Filename\tType\tSize\tUsed\tPriority\n") + row.swaps);
    if (*row.holder) t.Folder(std::string("sys/block/vdz/") + row.holder);
    operation_runner::Commit();

    if (!*row.now) {
      EXPECT_EQ(Error(), 0u);
      EXPECT_EQ(SfdiskEntries(image)[1].type, 0x8Eu);
      continue;
    }
    EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineInUse));
    EXPECT_EQ(FileBytes(image), before) << "not one byte of the image changed";
    EXPECT_EQ(PendingCount(), 2u) << "the steps stay queued";
    EXPECT_EQ(Text(EngineQuery(ENGINE_RESIZER_ERROR_TEXT)),
              "a partition of the disk was taken into use since the disks were read: " + t.path("dev") + row.now);

    // Let go again, the same commit goes through.
    t.File("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    t.File("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    if (*row.holder) rmdir(t.path(std::string("sys/block/vdz/") + row.holder).c_str());
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(SfdiskEntries(image)[1].type, 0x8Eu);
  }
}

// A copy reads its source while the commit runs: neither a partition the kernel holds nor a disk
// with such a partition is copied (the file system changes under the copy), and a commit after
// the refusals leaves the target as it was. With nothing held the same copies queue.
TEST_F(InUse, ACopyFromAPartitionTheKernelHoldsIsRefusedWithTheReason) {
  struct Copy {
    const char* what;
    std::function<uint32_t(uint32_t id)> queue;
  };
  const Copy copies[] = {
      {"the partition to another disk",
       [this](uint32_t id) {
         return QueueStep(u"copy", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, 2}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 2048}});
       }},
      {"the whole disk", [this](uint32_t) { return QueueFramed(u"copy disk", ENGINE_CUR_DISK, 2, {{ENGINE_COPY_DISK, 1}}); }},
  };
  for (const bool mounted : {true, false}) {
    for (const Copy& c : copies) {
      SCOPED_TRACE(std::string(c.what) + (mounted ? ", mounted" : ", nothing held"));
      FixtureTree t;
      KernelDisk(t);
      if (mounted)
        t.File("proc/self/mountinfo",
               "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n");
      const std::string n = std::to_string(mounted) + std::to_string(&c - copies);
      const std::string source = MakeImage(dir, "source-" + n + ".img", {16ull << 20, kLayout, {}});
      const std::string target = MakeImage(dir, "target-" + n + ".img", {32ull << 20, "label: dos\n", {}});
      const std::string before = FileBytes(target);
      ResetEngineGlobals();
      glacis_test::Reset();
      glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
      glacis_test::SetKernelStandIn(source, 253, 0);
      Start({source, target});
      std::vector<uint32_t> ids = PartitionIds(1);
      ASSERT_EQ(ids.size(), 4u);
      if (!mounted) {
        EXPECT_EQ(c.queue(ids[1]), 0u);
        EXPECT_GE(PendingCount(), 1u);
        continue;
      }
      EXPECT_EQ(Text(Query(ids[1], ENGINE_IN_USE)), "mounted at /mnt/data");
      EXPECT_EQ(c.queue(ids[1]), static_cast<uint32_t>(kEngineInUse));
      EXPECT_EQ(PendingCount(), 0u);
      EXPECT_EQ(PartitionIds(2).size(), 0u) << "the target's plan holds no copy";
      operation_runner::Commit();
      EXPECT_EQ(FileBytes(target), before) << "not one byte of the target changed";
    }
  }
}

// After a commit the kernel's table is refreshed: while a partition of the disk is open the whole
// re-read is busy, and each changed partition nothing holds is changed on its own; one the kernel
// refuses leaves the restart question.
TEST_F(InUse, WhenTheWholeRereadIsBusyEachChangedPartitionIsChangedOnItsOwn) {
  struct Asked {
    std::vector<linux_devices::PartitionRequest> requests;
    int answer = 0;
  };
  struct Fake : linux_devices::TableRequests {
    Asked* asked;
    explicit Fake(Asked* a) : asked(a) {}
    int Reread() override { return EBUSY; }
    int Partition(const linux_devices::PartitionRequest& r, uint32_t) override {
      asked->requests.push_back(r);
      return asked->answer;
    }
  };
  for (const int answer : {0, EINVAL}) {
    SCOPED_TRACE(answer ? "the kernel refuses" : "the kernel takes it");
    FixtureTree t;
    KernelDisk(t);
    const std::string image = MakeImage(dir, "busy-" + std::to_string(answer) + ".img", {16ull << 20, kLayout, {}});
    ResetEngineGlobals();
    glacis_test::Reset();
    glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
    glacis_test::SetKernelStandIn(image, 253, 0);
    Asked asked;
    asked.answer = answer;
    glacis_test::SetTableRequests([&](uint32_t) { return std::make_unique<Fake>(&asked); });
    Start({image});
    std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    ASSERT_EQ(QueueStep(u"delete", ids[3], {{ENGINE_DELETE, 0}}), 0u);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    ASSERT_EQ(SfdiskEntries(image).size(), 4u) << "the last logical is gone from the disk";
    const std::vector<linux_devices::PartitionRequest> expected = {{'d', {6, 26624, 4096}}};
    EXPECT_EQ(asked.requests, expected);
    EXPECT_EQ(EngineQuery(ENGINE_NEED_REBOOT_AFTER), answer ? 1u : 0u);
  }
}


// The volume-in-use question for a partition the kernel holds: Dismount is offered only where a
// mount is all that holds it; chosen, its mount points are unmounted (never anything else), and
// the lock goes through, or the kernel's refusal becomes the partition's reason and the question
// comes again.
struct LockAsked {
  std::vector<uint32_t> flags;  // the volume flags of each question
  std::vector<int> answers;     // given in turn; then give up
};
LockAsked* lockAsked = nullptr;
int AnswerLock(uint32_t, uint32_t info, void*) {
  const size_t n = lockAsked->flags.size();
  lockAsked->flags.push_back(info);
  return n < lockAsked->answers.size() ? lockAsked->answers[n] : kLockGiveUp;
}

TEST_F(InUse, DismountChosenUnmountsAMountedPartitionOrSaysWhyTheKernelRefused) {
  struct Row {
    const char* what;
    const char* mountinfo;
    const char* swaps;
    size_t held;                  // index among the data partitions
    int unmount_error;            // what the kernel answers an unmount
    std::vector<int> answers;
    bool offered;                 // the question's flags offer Dismount
    std::vector<std::string> unmounted;
    bool locked;
    const char* reason_after;     // the partition's reason afterwards; "" none
    bool kernel = false;          // no stand-in: what the kernel's own unmount would do
  } rows[] = {
      {"mounted, dismounted", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n", "", 1, 0, {kLockDismount}, true,
       {"/mnt/data"}, true, ""},
      {"mounted twice, the inner first", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n"
       "41 40 253:2 / /mnt/data/again rw - ext2 /dev/vdz2 rw\n", "", 1, 0, {kLockDismount}, true,
       {"/mnt/data/again", "/mnt/data"}, true, ""},
      {"mounted and busy", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n", "", 1, EBUSY,
       {kLockDismount, kLockDismount}, true, {"/mnt/data", "/mnt/data"}, false,
       "unmounting /mnt/data: Device or resource busy; mounted at /mnt/data"},
      {"mounted, retried without a dismount", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n", "", 1, 0,
       {kLockRetry}, true, {}, false, "mounted at /mnt/data"},
      {"active swap", "", "/dev/vdz5 partition 1024 0 -2\n", 2, 0, {kLockDismount}, false, {}, false, "active swap"},
      // Mount points the fixture's trees name are not the kernel's: they are never unmounted.
      {"mounted in a fixture's trees, without a stand-in", "40 22 253:2 / /mnt/data rw - ext2 /dev/vdz2 rw\n", "", 1,
       0, {kLockDismount}, true, {}, false, "mounted at /mnt/data", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FixtureTree t;
    KernelDisk(t);
    t.File("proc/self/mountinfo", std::string("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + row.mountinfo);
    t.File("proc/swaps", std::string("Filename\tType\tSize\tUsed\tPriority\n") + row.swaps);
    const std::string image = MakeImage(dir, "dismount-" + std::to_string(&row - rows) + ".img",
                                        {16ull << 20, kLayout, {}});
    ResetEngineGlobals();
    glacis_test::Reset();
    glacis_test::SetDeviceRoots(t.path("sys"), t.path("proc"), t.path("dev"), t.path("mem"));
    glacis_test::SetKernelStandIn(image, 253, 0);
    std::vector<std::string> unmounted;
    if (!row.kernel)
      glacis_test::SetUnmount([&](const std::string& point) {
        unmounted.push_back(point);
        return row.unmount_error;
      });
    Start({image});
    const uint32_t held = PartitionIds(1).at(row.held);
    LockAsked asked;
    asked.answers = row.answers;
    lockAsked = &asked;
    SetLockFailedHook(&AnswerLock);
    EngineCommand(ENGINE_ID, held);
    EngineCommand(ENGINE_LOCK, 1);
    SetLockFailedHook(nullptr);
    lockAsked = nullptr;
    ASSERT_FALSE(asked.flags.empty()) << "no question was asked";
    for (uint32_t f : asked.flags) EXPECT_EQ((f & 1) != 0, row.offered);
    EXPECT_EQ(unmounted, row.unmounted);
    EXPECT_EQ((EngineQuery(ENGINE_LOCK) & kLockWork) == kLockWork, row.locked);
    EXPECT_EQ(Text(Query(held, ENGINE_IN_USE)), row.reason_after);
    EngineCommand(ENGINE_ID, held);
    EngineCommand(ENGINE_LOCK, 0);
  }
}

}  // namespace
