// Undelete on sfdisk-made images: a partition whose table entry sfdisk removed (its data left)
// is found where its file system starts, written back at commit and judged by its checker; a
// place with no file system offers nothing; nothing reaches the disk before the commit.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/operations/runner.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

const char* kLayout =
    "label: dos\n"
    "start=2048, size=16384, type=6\n"
    "start=18432, size=16384, type=83\n"
    "start=34816, size=8192, type=83\n";

class UndeleteTest : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the FAT and ext2 processors
  }
  std::string Image() {
    const std::string files = dir.file("files");
    RunCommand("mkdir -p " + ShellQuote(files + "/sub") + " && head -c 200000 /dev/urandom > " +
               ShellQuote(files + "/big.bin") + " && echo hello > " + ShellQuote(files + "/sub/a.txt"));
    return MakeImage(dir, "disk.img",
                     {64ull << 20, kLayout, {{1, "mkfs.vfat -F 16 -s 1"}, {2, "mkfs.ext2 -q -F -b 1024 -I 128 -O ^resize_inode,^dir_index -d " + ShellQuote(files)}}});
  }
  // Asks for an undelete at a sector of disk 1's free space: queued, or in tmp mode only tried
  // (as the dialog does before it offers the region).
  void QueueUndelete(uint32_t begin, bool tmp = false) {
    EngineCommand(ENGINE_TMP, tmp ? 1 : 0);
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_FIND_INTERIOR, begin);
    EngineCommand(ENGINE_CREATE, 0);
    EngineCommand(ENGINE_UNDELETE, 1);
    EngineCommand(ENGINE_BEGIN, begin);
  }
};

TEST_F(UndeleteTest, ADeletedExt2PartitionIsFoundAndRestored) {
  const std::string image = Image();
  const std::string data = SectorsSha256(image, 18432, 16384);
  int code = 0;
  RunCommand("sfdisk -q --delete " + ShellQuote(image) + " 2 2>&1", &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(SfdiskEntries(image).size(), 2u);
  const std::string whole = SectorsSha256(image, 0, 131072);
  Start({image});
  QueueUndelete(18432);
  ASSERT_EQ(Error(), 0u);
  EXPECT_EQ(SectorsSha256(image, 0, 131072), whole) << "nothing is written before the commit";
  EXPECT_EQ(PartitionIds(1).size(), 3u);
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  std::vector<SfdiskEntry> entries = SfdiskEntries(image);
  ASSERT_EQ(entries.size(), 3u);
  bool found = false;
  for (const SfdiskEntry& e : entries) {
    if (e.start != 18432) continue;
    found = true;
    EXPECT_GE(e.size, 16384u);
    EXPECT_EQ(e.type, 0x83u);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(SectorsSha256(image, 18432, 16384), data) << "the file system is taken over as it was";
  const std::string part = dir.file("part");
  RunCommand(DdSectors(image, 18432, part, 0, 16384));
  std::string out = RunCommand("e2fsck -fn " + ShellQuote(part) + " 2>&1", &code);
  EXPECT_EQ(code, 0) << out;
  out = RunCommand("debugfs -R 'cat /sub/a.txt' " + ShellQuote(part) + " 2>/dev/null");
  EXPECT_EQ(out, "hello\n");
}

TEST_F(UndeleteTest, APlaceWithoutAFileSystemOffersNothing) {
  const std::string image = Image();
  int code = 0;
  RunCommand("sfdisk -q --delete " + ShellQuote(image) + " 2 2>&1", &code);
  ASSERT_EQ(code, 0);
  const std::string whole = SectorsSha256(image, 0, 131072);
  Start({image});
  // Inside the deleted file system, not at its start, and past every partition nothing is
  // offered; at its start it is.
  for (auto [begin, error] : {std::pair{18500u, kEngineNoRoom}, {50000u, kEngineNoRoom}, {18432u, kEngineOk}}) {
    SCOPED_TRACE(begin);
    QueueUndelete(begin, true);
    EXPECT_EQ(Error(), error);
    EngineCommand(ENGINE_FLUSH, 0);
    EXPECT_EQ(PartitionIds(1).size(), 2u);
  }
  EngineCommand(ENGINE_TMP, 0);
  operation_runner::Commit();
  EXPECT_EQ(SectorsSha256(image, 0, 131072), whole);
}

}  // namespace
}  // namespace tabulon::test
