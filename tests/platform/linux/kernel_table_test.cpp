// The kernel's table brought in line with the disk's after a commit: the MBR read as Linux numbers
// it, the per-partition requests made when a whole re-read is busy, and what is said when a
// partition in use keeps its old entry. The device is a fake: no test opens a block device.
#include "platform/linux/kernel_table.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using linux_devices::KernelPartition;
using linux_devices::PartitionRequest;

namespace {

// The partitions of an image file, read as the kernel reads a disk's.
std::vector<KernelPartition> ReadImage(const std::string& path, uint64_t sectors, std::string* error) {
  // One stream serves each sector the reader asks for, so the lambda below must leave no state
  // from one call to the next.
  std::ifstream in(path, std::ios::binary);
  std::vector<KernelPartition> out;
  EXPECT_TRUE(linux_devices::ReadMbrPartitions(
      [&](uint64_t sector, uint8_t* bytes) {
        // A read that runs past the end of the image leaves the stream failed, and every later
        // read would then fail too; clearing it first lets each sector succeed or fail on its own.
        in.clear();
        in.seekg(static_cast<std::streamoff>(sector * 512));
        return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes), 512));
      },
      512, sectors, &out, error))
      << *error;
  // A failed expectation above does not stop the function, so the caller still compares whatever
  // was collected.
  return out;
}

TEST(KernelTable, AnMbrReadsWithTheKernelsNumbers) {
  tabulon::test::TempDir dir;
  // 16 MiB is 32768 sectors of 512 bytes, the disk size handed to ReadImage below.
  const std::string image = tabulon::test::MakeImage(dir, "disk.img",
                                                     {16ull << 20,
                                                      "label: dos\n"
                                                      "start=2048, size=4096, type=83\n"
                                                      "start=20480, size=10240, type=5\n"
                                                      "start=8192, size=8192, type=c\n"
                                                      "start=22528, size=2048, type=82\n"
                                                      "start=26624, size=4096, type=83\n",
                                                      {}});
  std::string error;
  // Primary entries are numbered by slot, not by place on the disk: the one at 8192 is 3 although
  // it lies before 2. The extended partition shows as 2 sectors, not its 10240, and the logical
  // ones inside it count from 5 even though slot 4 is empty.
  const std::vector<KernelPartition> expected = {
      {1, 2048, 4096}, {2, 20480, 2}, {3, 8192, 8192}, {5, 22528, 2048}, {6, 26624, 4096}};
  EXPECT_EQ(ReadImage(image, 32768, &error), expected);
}

TEST(KernelTable, AGptDiskOrAnUnreadableTableIsLeftToTheWholeReread) {
  std::vector<KernelPartition> out;
  std::string error;
  // A reader that fails on its first sector must give false and a reason, not an empty table that
  // would pass for a disk without partitions.
  EXPECT_FALSE(linux_devices::ReadMbrPartitions([](uint64_t, uint8_t*) { return false; }, 512, 100, &out, &error));
  EXPECT_EQ(error, "the table cannot be read");
  EXPECT_FALSE(linux_devices::ReadMbrPartitions(
      [](uint64_t, uint8_t* s) {
        std::fill(s, s + 512, 0);
        // Entries start at byte 446 and hold their type at offset 4; type 0xEE in the first one is
        // enough for the table to be turned down as GPT.
        s[446 + 4] = 0xEE;
        s[446 + 12] = 0xFF;
        s[510] = 0x55;
        s[511] = 0xAA;
        return true;
      },
      512, 100, &out, &error));
  EXPECT_EQ(error, "a GPT disk");
  // An extended boot record that names itself as the next one ends the chain.
  EXPECT_TRUE(linux_devices::ReadMbrPartitions(
      [](uint64_t sector, uint8_t* s) {
        std::fill(s, s + 512, 0);
        auto entry = [&](int slot, uint8_t type, uint32_t start, uint32_t size) {
          uint8_t* e = s + 446 + 16 * slot;
          e[4] = type;
          // Start and size are stored low byte first: 1000 (0x3E8) becomes E8 03 00 00.
          for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<uint8_t>(start >> (8 * i)), e[12 + i] = static_cast<uint8_t>(size >> (8 * i));
        };
        if (sector == 0) entry(0, 0x05, 100, 1000);
        // The logical start counts from this record, so 10 means sector 110. The link counts from
        // the start of the extended partition, so 0 leads back to sector 100, and a walk without a
        // check would go round for ever.
        if (sector == 100) entry(0, 0x83, 10, 50), entry(1, 0x05, 0, 1000);
        s[510] = 0x55;
        s[511] = 0xAA;
        return true;
      },
      512, 2000, &out, &error));
  const std::vector<KernelPartition> looped = {{1, 100, 2}, {5, 110, 50}};
  EXPECT_EQ(out, looped);
}

TEST(KernelTable, RequestsInAnOrderThatNeverOverlapsAndNoneForAHeldPartition) {
  // Deletions come before resizes and resizes before additions. In the second case partition 1
  // grows to end at 2048 + 14336 = 16384, over the space of partition 2, which must be gone by
  // then. A 'd' carries the old entry, an 'r' or 'a' the new one.
  struct Case {
    const char* what;
    std::vector<KernelPartition> now, wanted;
    std::set<uint32_t> held;
    std::vector<PartitionRequest> requests;
    // Held partitions whose entry would change or vanish. In the last case 1 should shrink and 2
    // go, so both are listed, while 3 is still added because it starts at 16384, just where the
    // old 2 ends.
    std::vector<uint32_t> refused;
  } cases[] = {
      {"the same table", {{1, 2048, 4096}}, {{1, 2048, 4096}}, {}, {}, {}},
      {"grown into the space of a deleted one, another added",
       {{1, 2048, 4096}, {2, 8192, 8192}},
       {{1, 2048, 14336}, {3, 20480, 4096}},
       {},
       {{'d', {2, 8192, 8192}}, {'r', {1, 2048, 14336}}, {'a', {3, 20480, 4096}}},
       {}},
      {"one shrinks so that the other can grow",
       {{1, 2048, 8192}, {2, 10240, 4096}},
       {{1, 2048, 4096}, {2, 10240, 8192}},
       {},
       {{'r', {1, 2048, 4096}}, {'r', {2, 10240, 8192}}},
       {}},
      {"a moved partition is taken away and given again",
       {{5, 22528, 2048}},
       {{5, 24576, 2048}},
       {},
       {{'d', {5, 22528, 2048}}, {'a', {5, 24576, 2048}}},
       {}},
      {"a held partition left as it was; the others change",
       {{1, 2048, 4096}, {2, 8192, 8192}},
       {{1, 2048, 4096}, {2, 8192, 4096}},
       {1},
       {{'r', {2, 8192, 4096}}},
       {}},
      {"a held partition whose entry changed is not touched",
       {{1, 2048, 4096}, {2, 8192, 8192}},
       {{1, 2048, 2048}, {3, 16384, 2048}},
       {1, 2},
       {{'a', {3, 16384, 2048}}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> refused;
    EXPECT_EQ(linux_devices::PlanPartitionRequests(c.now, c.wanted, c.held, &refused), c.requests);
    EXPECT_EQ(refused, c.refused);
  }
}

// Answers as a kernel would and keeps what it was asked.
class FakeRequests : public linux_devices::TableRequests {
 public:
  // The answer to the whole re-read: 0 for success, otherwise an errno value.
  int reread = 0;
  int partition = 0;  // the answer to every per-partition request
  int rereads = 0;
  std::vector<PartitionRequest> asked;
  int Reread() override {
    ++rereads;
    return reread;
  }
  int Partition(const PartitionRequest& r, uint32_t) override {
    // Kept before answering, so a request that is refused still counts as asked.
    asked.push_back(r);
    return partition;
  }
};

TEST(KernelTable, AWholeRereadFirstThenEachPartitionWhenTheDiskIsBusy) {
  // Only partition 2 differs, so a busy disk leads to one request at most, and holding partition 1
  // changes nothing.
  const std::vector<KernelPartition> now = {{1, 2048, 4096}, {2, 8192, 8192}};
  const std::vector<KernelPartition> wanted = {{1, 2048, 4096}, {2, 8192, 16384}};
  struct Case {
    const char* what;
    int reread, partition;
    std::set<uint32_t> held;
    size_t asked;
    // Empty when the kernel's table ends up in line; otherwise the exact text for the user. Only
    // EBUSY leads on to single requests: EIO is reported at once with none made.
    std::string why;
  } cases[] = {
      {"the kernel reads the table again", 0, 0, {}, 0, ""},
      {"busy: the changed partition on its own", EBUSY, 0, {1}, 1, ""},
      {"busy, and the changed partition is held", EBUSY, 0, {2}, 0, "the kernel keeps the old entry of the partition in use 2"},
      {"busy, and the kernel refuses the change", EBUSY, EINVAL, {}, 1,
       "the kernel refused partition 2 (Invalid argument)"},
      {"a failure other than busy", EIO, 0, {}, 0, "the kernel did not read the table again: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRequests fake;
    fake.reread = c.reread;
    fake.partition = c.partition;
    EXPECT_EQ(linux_devices::RefreshKernelTable(fake, 512, now, wanted, c.held), c.why);
    // The whole re-read is tried exactly once, with no second try after the single requests.
    EXPECT_EQ(fake.rereads, 1);
    EXPECT_EQ(fake.asked.size(), c.asked);
  }
}

}  // namespace
