// New volumes, labels and in-place resizes of empty volumes, judged by reiserfsck, debugreiserfs
// and the kernel's own probe (blkid).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/reiserfs/reiserfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::reiserfs;

namespace {

class ReiserFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  fs_params Params() {
    fs_params p;
    p.kind = FS_REISERFS;
    return p;
  }
  TempDir dir_;
};

TEST_F(ReiserFormat, NewVolumeIsCleanAndLaidOutAsPlanned) {
  // 200 MiB: 51200 blocks, two bitmap ranges.
  const std::string image = dir_.file("new.img");
  Sh("truncate -s 200M " + ShellQuote(image));
  ImageDisk disk(image);
  partition_info info = Volume(disk);
  fs_params p = Params();
  p.has_label = 1;
  std::strcpy(p.label, "made here");
  ASSERT_EQ(Text(info.Format(p)), "(success)");
  EXPECT_EQ(info.blocks, 51200u);
  const FsckResult fsck = Fsck(image);
  EXPECT_TRUE(fsck.clean) << fsck.output;
  EXPECT_EQ(fsck.directories, 1u);
  EXPECT_EQ(BlkidValue(image, "TYPE"), "reiserfs");
  EXPECT_EQ(BlkidValue(image, "LABEL"), "made here");
  EXPECT_EQ(DebugValue(image, "Root block"), 8211u);
  EXPECT_NE(RunCommand("debugreiserfs " + ShellQuote(image)).find("Size 8193 blocks (including 1 for journal header) (first block 18)"), std::string::npos);
  EXPECT_EQ(DebugValue(image, "Free blocks"), info.blocks_free);

  partition_info again = Volume(disk);
  ASSERT_EQ(Text(again.Check()), "(success)");
  EXPECT_EQ(again.blocks_free, info.blocks_free);
  EXPECT_EQ(again.dirs, 1u);
  EXPECT_EQ(again.safe_shrink_size, 8212u * 8);
}

TEST_F(ReiserFormat, TooSmallForTheJournalIsRefused) {
  const std::string image = dir_.file("small.img");
  Sh("truncate -s 32M " + ShellQuote(image));
  ImageDisk disk(image);
  partition_info info = Volume(disk);
  EXPECT_EQ(Text(info.Format(Params())), "Format impossible");
  EXPECT_EQ(disk.write_calls, 0);
}

TEST_F(ReiserFormat, LabelIsWrittenOn36AndRefusedOn35) {
  for (const char* format : {"3.6", "3.5"}) {
    SCOPED_TRACE(format);
    const bool old = std::string(format) == "3.5";
    const std::string image = MakeVolume(dir_, std::string("l") + format, 64, format);
    const std::string before = SectorsSha256(image, 0, 64 * 2048);
    ImageDisk disk(image);
    partition_info info = Volume(disk);
    fs_params p = Params();
    p.has_label = 1;
    std::strcpy(p.label, "sixteen bytes!!!");
    uint8_t modified = 0;
    EXPECT_EQ(Text(info.SetLabel(p, &modified)), old ? "Unable to set volume label" : "(success)");
    if (old) {
      EXPECT_EQ(SectorsSha256(image, 0, 64 * 2048), before);
      EXPECT_EQ(modified, 0);
    } else {
      EXPECT_EQ(BlkidValue(image, "LABEL"), "sixteen bytes!!!");
      EXPECT_TRUE(Fsck(image).clean);
    }
  }
}

// Growing at the end and shrinking to no less than the end of used space rewrite only the
// superblock and the bitmaps.
TEST_F(ReiserFormat, InPlaceGrowAndShrink) {
  for (const char* format : {"3.5", "3.6"}) {
    SCOPED_TRACE(format);
    const std::string image = MakeVolume(dir_, std::string("r") + format, 64, format, 300);
    ImageDisk disk(image);
    struct Step {
      uint32_t mib_before, mib_after;
    };
    for (const Step s : {Step{64, 300}, Step{300, 40}, Step{40, 129}}) {
      SCOPED_TRACE(s.mib_after);
      partition_info source = Volume(disk, 0, s.mib_before * 2048);
      partition_info target = Volume(disk, 0, s.mib_after * 2048);
      uint8_t modified = 0;
      ASSERT_EQ(Text(target.CopyFrom(source, Params(), &modified)), "(success)");
      EXPECT_EQ(target.blocks, s.mib_after * 256);
      const std::string vol = dir_.file("cut.img");
      Sh("rm -f " + ShellQuote(vol) + "; dd if=" + ShellQuote(image) + " of=" + ShellQuote(vol) +
         " bs=1M count=" + std::to_string(s.mib_after) + " conv=sparse status=none");
      const FsckResult fsck = Fsck(vol);
      EXPECT_TRUE(fsck.clean) << fsck.output;
      EXPECT_EQ(DebugValue(vol, "Count of blocks"), s.mib_after * 256u);
      EXPECT_EQ(DebugValue(vol, "Free blocks"), target.blocks_free);
    }
  }
}

}  // namespace

namespace {

// Plans from a checked record, as the engine makes them before anything is written.
TEST_F(ReiserFormat, PlansFromACheckedRecord) {
  for (const char* format : {"3.5", "3.6"}) {
    SCOPED_TRACE(format);
    const std::string image = MakeVolume(dir_, std::string("p") + format, 64, format);
    ImageDisk disk(image);
    partition_info source = Volume(disk);
    ASSERT_EQ(Text(source.Check()), "(success)");
    {
      // minimal: exactly the used blocks and the bitmap blocks.
      partition_info plan;
      plan.sector_size = 512;
      plan.size = 64 * 2048;
      fs_params p = Params();
      p.minimal = 1;
      ASSERT_EQ(Text(plan.PlanCopy(source, p)), "(success)");
      EXPECT_EQ(plan.blocks, source.blocks - source.blocks_free);
      EXPECT_EQ(plan.blocks_free, 0u);
      EXPECT_EQ(plan.fs_size, plan.blocks * 8);
    }
    {
      // Below the used blocks, or with another block size: refused.
      partition_info plan;
      plan.sector_size = 512;
      plan.size = (source.blocks - source.blocks_free - 8) * 8;
      EXPECT_EQ(Text(plan.PlanCopy(source, Params())), "Resize impossible");
      fs_params p = Params();
      p.block = 2;
      plan.size = 64 * 2048;
      EXPECT_EQ(Text(plan.PlanCopy(source, p)), "Resize impossible");
    }
    {
      // A label on the way: refused for the 3.5 format, which has no place for it.
      partition_info plan;
      plan.sector_size = 512;
      plan.size = 100 * 2048;
      fs_params p = Params();
      p.has_label = 1;
      std::strcpy(p.label, "x");
      EXPECT_EQ(Text(plan.PlanCopy(source, p)), std::string(format) == "3.5" ? "Unable to set volume label" : "(success)");
    }
  }
}

}  // namespace

namespace {

// A relocating copy leaves a journal that reiserfsck takes as it is: asked only to check, it
// rewrites a journal header that does not repeat the superblock's journal parameters.
TEST_F(ReiserFormat, CopiedVolumeNeedsNoJournalRepair) {
  for (const char* format : {"3.5", "3.6"}) {
    SCOPED_TRACE(format);
    const std::string image = MakeVolume(dir_, std::string("c") + format, 64, format);
    const std::string other = dir_.file(std::string("o") + format);
    Sh("truncate -s 90M " + ShellQuote(other));
    {
      ImageDisk from(image), to(other);
      partition_info source = Volume(from);
      partition_info target = Volume(to);
      uint8_t modified = 0;
      ASSERT_EQ(Text(target.CopyFrom(source, Params(), &modified)), "(success)");
      EXPECT_EQ(target.blocks, 90u * 256);
    }
    const FsckResult fsck = Fsck(other);
    EXPECT_TRUE(fsck.clean) << fsck.output;
  }
}

}  // namespace

namespace {

// Unfinished transactions in the journal: neither a label nor a resize writes anything, also
// when the engine's record says the volume was checked.
TEST_F(ReiserFormat, JournalWithUnfinishedTransactionsIsRefusedBeforeWriting) {
  const std::string image = MakeVolume(dir_, "dirty", 64, "3.6", 100);
  ImageDisk disk(image);
  partition_info checked = Volume(disk, 0, 64 * 2048);
  ASSERT_EQ(Text(checked.Check()), "(success)");
  PokeBytes(image, 8210 * 4096, Le32(5));
  PokeBytes(image, 8210 * 4096 + 4, Le32(10));
  PokeBytes(image, 28 * 4096 + 4, Le32(6));
  PokeBytes(image, 28 * 4096 + 4084, {'R', 'e', 'I', 's', 'E', 'r', 'L', 'B'});
  fs_params p = Params();
  p.has_label = 1;
  std::strcpy(p.label, "x");
  uint8_t modified = 0;
  partition_info labelled = Volume(disk, 0, 64 * 2048);
  EXPECT_EQ(Text(labelled.SetLabel(p, &modified)), "Journal contains unfinished transactions");
  // One record as source and destination: its check stands in for a new one.
  partition_info grown = checked;
  grown.size = 100 * 2048;
  EXPECT_EQ(Text(grown.CopyFrom(grown, Params(), &modified)), "Journal contains unfinished transactions");
  partition_info copy = Volume(disk, 0, 100 * 2048);
  partition_info fresh = Volume(disk, 0, 64 * 2048);
  EXPECT_EQ(Text(copy.CopyFrom(fresh, Params(), &modified)), "Journal contains unfinished transactions");
  EXPECT_EQ(disk.write_calls, 0);
}

}  // namespace

namespace {

// Moves over the volume's own place on one disk: the bytes move first, then the volume is laid
// out where it now starts, keeping its blocks where a plain resize would.
TEST_F(ReiserFormat, MoveOverItsOwnPlaceIsClean) {
  struct Case {
    const char* name;
    uint32_t from_mib, to_mib, size_mib;
  };
  const Case cases[] = {
      {"right by less than the size", 8, 24, 64},
      {"right by less than the size, larger", 8, 24, 90},
      {"left by less than the size, larger", 24, 4, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string volume = MakeVolume(dir_, "v", 64, "3.6");
    const std::string image = dir_.file("disk");
    Sh("rm -f " + ShellQuote(image) + " && truncate -s 160M " + ShellQuote(image) + " && dd if=" + ShellQuote(volume) +
       " of=" + ShellQuote(image) + " bs=1M seek=" + std::to_string(c.from_mib) + " conv=notrunc,sparse status=none");
    PokeBytes(image, uint64_t{c.from_mib} << 20, {'B', 'O', 'O', 'T'});
    {
      ImageDisk disk(image);
      partition_info source = Volume(disk, c.from_mib * 2048, 64 * 2048);
      partition_info target = Volume(disk, c.to_mib * 2048, c.size_mib * 2048);
      uint8_t modified = 0;
      ASSERT_EQ(Text(target.CopyFrom(source, Params(), &modified)), "(success)");
      EXPECT_EQ(target.blocks, c.size_mib * 256);
    }
    const std::string moved = dir_.file("moved");
    Sh("rm -f " + ShellQuote(moved) + " && dd if=" + ShellQuote(image) + " of=" + ShellQuote(moved) +
       " bs=1M skip=" + std::to_string(c.to_mib) + " count=" + std::to_string(c.size_mib) +
       " conv=sparse status=none");
    const FsckResult fsck = Fsck(moved);
    EXPECT_TRUE(fsck.clean) << fsck.output;
    EXPECT_EQ(fsck.directories, 1u);
    EXPECT_EQ(DebugValue(moved, "Count of blocks"), c.size_mib * 256u);
    const std::vector<uint8_t> boot = PeekBytes(moved, 0, 4);
    EXPECT_EQ(std::string(boot.begin(), boot.end()), "BOOT");
  }
}

}  // namespace
