// FAT volumes through the engine's numbered interface: what a browser shows of a volume other
// tools made, its check (command 17), a format and a label queued, undone, redone and committed,
// and a partition (FAT16 or ext2 beside it) shrunk from the left in one step.
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/common/context.h"
#include "tests/engine/interface_fixture.h"
#include "tests/fat/fat_fixture.h"

using namespace tabulon::test;

namespace {

// On cylinder boundaries of the 255-head, 63-sector geometry the stand-in gives images, so a
// format keeps the partition where it is.
constexpr uint32_t kCylinder = 255 * 63;
constexpr uint32_t kFirst = kCylinder, kSize = 8 * kCylinder;

class FatEngine : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  std::string MakeDisk() {
    const std::string n1 = std::to_string(kFirst), n2 = std::to_string(kFirst + kSize), n = std::to_string(kSize);
    return MakeImage(dir, "disk.img",
                     {160ull << 20,
                      "label: dos\nstart=" + n1 + ", size=" + n + ", type=83\nstart=" + n2 + ", size=" + n +
                          ", type=c\n",
                      {{2, "mkfs.fat -F 32 -s 1 -n MADEBYMKFS"}}});
  }
  uint32_t Query(uint32_t id, uint32_t code) {
    EngineCommand(ENGINE_ID, id);
    return EngineQuery(code);
  }
  // The partition's bytes as a file of its own, for the tools that take no offset.
  std::string Extract(const std::string& image, uint32_t first, const std::string& name, uint32_t count = kSize) {
    const std::string out = dir.file(name);
    fat::Sh(DdSectors(image, first, out, 0, count, "conv=sparse"));
    return out;
  }
  uint32_t Label(const char* text) {
    char buffer[64] = {};
    std::strncpy(buffer, text, sizeof buffer - 1);
    return EngineText(buffer, sizeof buffer);
  }
};

TEST_F(FatEngine, FormatCheckAndLabelQueuedAndCommitted) {
  std::string image = MakeDisk();
  {
    // Files on the FAT32 volume, put there through mtools at the partition's offset.
    const std::string at = ShellQuote(image) + "@@" + std::to_string(uint64_t{kFirst + kSize} * 512);
    fat::WriteFile(dir.file("payload"), 100000, 1);
    fat::Sh("mmd -i " + at + " ::/docs");
    fat::Sh("mcopy -i " + at + " " + ShellQuote(dir.file("payload")) + " '::/docs/a long file name.bin'");
  }
  const fat::FsckCounts before = fat::Fsck(Extract(image, kFirst + kSize, "before.img"));
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t raw = ids[0], fat32 = ids[1];

  EXPECT_EQ(Query(fat32, ENGINE_FS), 6u);
  EXPECT_EQ(EngineQuery(ENGINE_FAT_TYPE), 32u);
  EXPECT_EQ(EngineQuery(ENGINE_BLOCKS), before.clusters);
  EngineCommand(ENGINE_CHECK, 0);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_FS_ERROR), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_BLOCKS) - EngineQuery(ENGINE_BLOCKS_FREE), before.used);
  EXPECT_EQ(EngineQuery(ENGINE_FILES), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_DIRS), 2u);
  EXPECT_EQ(Query(raw, ENGINE_FS), 0u);

  QueueStep(u"format", raw, {{ENGINE_FORMAT, 5}});
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(raw, ENGINE_FS), 5u);
  QueueStep(u"changing label", fat32, {{ENGINE_LABEL, Label("NEWLABEL")}});
  EXPECT_EQ(Error(), 0u);
  ASSERT_TRUE(UndoRedo(false, false, 0));
  ASSERT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(Query(raw, ENGINE_FS), 0u);
  ASSERT_TRUE(UndoRedo(true, false, 0));
  ASSERT_TRUE(UndoRedo(true, false, 0));
  EXPECT_EQ(Query(raw, ENGINE_FS), 5u);

  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(Query(raw, ENGINE_FS), 5u);
  EXPECT_EQ(EngineQuery(ENGINE_FAT_TYPE), 16u);

  const std::string formatted = Extract(image, kFirst, "formatted.img");
  const fat::FsckCounts judge = fat::Fsck(formatted);
  EXPECT_EQ(judge.rc, 0) << judge.output;
  EXPECT_EQ(fat::BlkidValue(formatted, "VERSION"), "FAT16");
  EXPECT_EQ(Query(raw, ENGINE_BLOCKS), judge.clusters);
  // The partition starts 2048 sectors into the disk: the boot sector says so.
  EXPECT_EQ(fat::MinfoValue(formatted, "hidden sectors"), kFirst);

  const std::string labelled = Extract(image, kFirst + kSize, "labelled.img");
  EXPECT_EQ(fat::Sh("fatlabel " + ShellQuote(labelled)), "NEWLABEL\n");
  const fat::FsckCounts after = fat::Fsck(labelled);
  EXPECT_EQ(after.rc, 0) << after.output;
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(after.files, before.files);
}

// A damaged volume: the check command reports the file system's own error; a label that the
// root has no room for fails at commit, and the volume keeps its bytes.
TEST_F(FatEngine, CheckErrorsAndALabelThatNeedsAResize) {
  std::string image = MakeDisk();
  const uint64_t fat32_at = uint64_t{kFirst + kSize} * 512;
  {
    const std::string at = image + "@@" + std::to_string(fat32_at);
    std::string names;
    fat::Sh("mlabel -c -i " + ShellQuote(at) + " ::");
    for (int k = 0; k < 16; ++k) {
      fat::WriteFile(dir.file("F" + std::to_string(k)), 0, k);
      names += " " + ShellQuote(dir.file("F" + std::to_string(k)));
    }
    // Without a label, 16 entries fill the one-cluster root.
    fat::Sh("mcopy -i " + ShellQuote(at) + names + " ::/");
  }
  // The raw partition becomes a FAT16 volume whose second file shares the first one's cluster.
  // mkfs.fat counts the size in KiB.
  fat::Sh("mkfs.fat -F 16 -s 4 --offset " + std::to_string(kFirst) + " " + ShellQuote(image) + " " +
          std::to_string(kSize / 2));
  {
    const std::string at = image + "@@" + std::to_string(uint64_t{kFirst} * 512);
    fat::WriteFile(dir.file("one"), 2048, 1);
    fat::WriteFile(dir.file("two"), 4096, 2);
    // In a subdirectory, which only the full check reads.
    fat::Sh("mmd -i " + ShellQuote(at) + " ::/D");
    fat::Sh("mcopy -i " + ShellQuote(at) + " " + ShellQuote(dir.file("one")) + " ::/D/A.BIN");
    fat::Sh("mcopy -i " + ShellQuote(at) + " " + ShellQuote(dir.file("two")) + " ::/D/B.BIN");
    const std::vector<uint8_t> boot = PeekBytes(image, uint64_t{kFirst} * 512, 512);
    const uint32_t reserved = boot[14] | boot[15] << 8;
    // D is cluster 2, A.BIN cluster 3, B.BIN clusters 4 and 5; B's chain is made to go on to A's.
    PokeBytes(image, (uint64_t{kFirst} + reserved) * 512 + 4 * 2, {3, 0});
  }
  const std::string fat32_volume = ShellQuote(image + "@@" + std::to_string(fat32_at));
  const std::string listing = "mdir -/ -a -i " + fat32_volume + " :: | grep -v 'bytes free' | tail -n +2";
  const std::string before = fat::Sh(listing);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(Query(ids[0], ENGINE_FS), 5u);
  EXPECT_EQ(EngineQuery(ENGINE_FS_ERROR), 0u);
  EngineCommand(ENGINE_CHECK, 0);
  EXPECT_EQ(Error(), 15u);
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x0Bu);  // FAT corrupted

  QueueStep(u"changing label", ids[1], {{ENGINE_LABEL, Label("NOROOM")}});
  EXPECT_EQ(Error(), 0u);
  operation_runner::Commit();
  // The full root takes the label once the volume is copied onto its own place with a larger one.
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(fat::Sh(listing), before);
  EXPECT_NE(fat::Sh("mdir -i " + fat32_volume + " ::").find("is NOROOM"), std::string::npos);
  const std::string volume = dir.file("fat32.img");
  fat::Sh(DdSectors(image, kFirst + kSize, volume, 0, kSize));
  EXPECT_EQ(fat::Fsck(volume).rc, 0) << fat::Fsck(volume).output;
}

// Partitions as today's tools make them, 1 MiB into the disk and right behind one another, beside
// ones on cylinder boundaries: a format and a label keep every partition where it is, and each
// boot sector says where that is.
TEST_F(FatEngine, AFormatAndALabelKeepThePartitionWhereItIs) {
  const uint32_t firsts[] = {2048, 18 * kCylinder};
  std::string layout = "label: dos\n";
  for (uint32_t first : firsts)
    for (const char* type : {"83", "c"})
      layout += "start=" + std::to_string(first + (*type == 'c' ? kSize : 0)) + ", size=" + std::to_string(kSize) +
                ", type=" + type + "\n";
  const std::string mkfs = "mkfs.fat -F 32 -s 1 -n MADEBYMKFS";
  std::string image = MakeImage(dir, "aligned.img", {320ull << 20, layout, {{2, mkfs}, {4, mkfs}}});
  std::vector<std::pair<uint64_t, uint64_t>> before;
  for (const SfdiskEntry& e : SfdiskEntries(image)) before.emplace_back(e.start, e.size);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  for (size_t k = 0; k < 4; k += 2) {
    QueueStep(u"format", ids[k], {{ENGINE_FORMAT, 5}});
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(Query(ids[k], ENGINE_FS), 5u);
    QueueStep(u"changing label", ids[k + 1], {{ENGINE_LABEL, Label("NEWLABEL")}});
    EXPECT_EQ(Error(), 0u);
  }
  operation_runner::Commit();
  EXPECT_EQ(Error(), 0u);
  std::vector<std::pair<uint64_t, uint64_t>> after;
  for (const SfdiskEntry& e : SfdiskEntries(image)) after.emplace_back(e.start, e.size);
  EXPECT_EQ(after, before);
  for (uint32_t first : firsts) {
    SCOPED_TRACE(first);
    const std::string formatted = Extract(image, first, "formatted.img");
    const fat::FsckCounts judge = fat::Fsck(formatted);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(fat::BlkidValue(formatted, "VERSION"), "FAT16");
    EXPECT_EQ(fat::MinfoValue(formatted, "hidden sectors"), first);
    const std::string labelled = Extract(image, first + kSize, "labelled.img");
    EXPECT_EQ(fat::Sh("fatlabel " + ShellQuote(labelled)), "NEWLABEL\n");
    const fat::FsckCounts checked = fat::Fsck(labelled);
    EXPECT_EQ(checked.rc, 0) << checked.output;
  }
}

}  // namespace

namespace {

// Grow, move over its own old place and shrink a FAT32 partition through the interface: the
// table and the volume agree, and every file is where it was. A partition that starts off the
// cylinder grid (sector 2048) is moved too; the engine puts its new start on the grid.
class FatEngineMove : public FatEngine, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FatEngineMove, ResizeAndMoveQueuedAndCommitted) {
  const uint32_t first = GetParam();
  // Asked right of its start, the begin goes up to the next cylinder start.
  const uint32_t wanted = first + 3 * kCylinder, on_grid = (wanted + kCylinder - 1) / kCylinder * kCylinder;
  const std::string n1 = std::to_string(first), n = std::to_string(kSize);
  std::string image = MakeImage(dir, "disk.img",
                                {160ull << 20, "label: dos\nstart=" + n1 + ", size=" + n + ", type=c\n",
                                 {{1, "mkfs.fat -F 32 -s 1 -n MOVEME"}}});
  {
    const std::string at = ShellQuote(image + "@@" + std::to_string(uint64_t{first} * 512));
    const std::string tree = dir.file("tree");
    fat::Sh("mkdir -p " + ShellQuote(tree));
    fat::MakeTree(tree, 512);
    fat::WriteFile(dir.file("tail"), 20 << 20, 9);
    fat::Sh("mcopy -s -i " + at + " " + ShellQuote(tree) + "/* ::/");
    fat::Sh("mcopy -i " + at + " " + ShellQuote(dir.file("tail")) + " ::/TAIL.BIN");
  }
  const std::string before = fat::Manifest(dir, image, first);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  const uint32_t id = ids[0];
  ASSERT_EQ(Query(id, ENGINE_FS), 6u);
  QueueStep(u"grow", id, {{ENGINE_SIZE, 10 * kCylinder}});
  EXPECT_EQ(Error(), 0u);
  QueueStep(u"move", id, {{ENGINE_BEGIN, wanted}});
  EXPECT_EQ(Error(), 0u);
  QueueStep(u"shrink", id, {{ENGINE_SIZE, 7 * kCylinder}});
  EXPECT_EQ(Error(), 0u);
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);

  const uint32_t begin = Query(id, ENGINE_BEGIN), size = EngineQuery(ENGINE_SIZE);
  EXPECT_EQ(begin, on_grid);
  EXPECT_EQ(size, 7 * kCylinder);
  const std::vector<SfdiskEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, begin);
  EXPECT_EQ(table[0].size, size);
  fat::Sh("sfdisk -V " + ShellQuote(image));
  const std::string volume = dir.file("moved.img");
  fat::Sh(DdSectors(image, begin, volume, 0, size, "conv=sparse"));
  const fat::FsckCounts judge = fat::Fsck(volume);
  EXPECT_EQ(judge.rc, 0) << judge.output;
  EXPECT_EQ(fat::MinfoValue(volume, "hidden sectors"), begin);
  EXPECT_LE(fat::MinfoValue(volume, "big size"), size);
  EXPECT_EQ(Query(id, ENGINE_BLOCKS), judge.clusters);
  EXPECT_EQ(fat::Manifest(dir, image, begin), before);
}

INSTANTIATE_TEST_SUITE_P(Places, FatEngineMove, ::testing::Values(kFirst, 2048u));

}  // namespace

namespace {

// A partition shrunk from the left through the interface, as one step: its start moves right with
// its end kept, or left with its size cut so that the new place still overlaps the old. The
// commit succeeds, the table names the new place, and the volume there is clean by its own
// checker and holds every file (for ext2: every path and the bytes of every file, read back by
// debugfs). The moves are by whole cylinders, an odd number of sectors: a volume of 1 KiB blocks
// must still begin where its partition does, also when it moves without shrinking. A caller may
// give the step's new start before its new size or after it (the desktop's queue gives the start
// first); either order must plan the same place.
struct LeftShrink {
  const char* name;
  bool ext2;
  uint32_t from, to, size;  // in cylinders; the partition starts 8 cylinders long
  bool begin_first = false;
  bool at_disk_end = false;  // the disk ends where the partition does
};

class EngineLeftShrink : public FatEngine, public ::testing::WithParamInterface<LeftShrink> {
 protected:
  // Every path below / and the sha256 of every file, as debugfs reads them out of the partition.
  std::string Ext2Manifest(const std::string& image, uint32_t first, uint32_t size) {
    const std::string volume = dir.file("ext2-volume.img"), out = dir.file("ext2-files");
    fat::Sh(DdSectors(image, first, volume, 0, size));
    fat::Sh("rm -rf " + ShellQuote(out) + " && mkdir " + ShellQuote(out));
    fat::Sh("debugfs -R " + ShellQuote("rdump / " + out) + " " + ShellQuote(volume) + " 2>/dev/null");
    return fat::Sh("cd " + ShellQuote(out) + " && find . | sort && find . -type f -exec sha256sum {} + | sort");
  }
  std::string Manifest(const std::string& image, uint32_t first, uint32_t size) {
    return GetParam().ext2 ? Ext2Manifest(image, first, size) : fat::Manifest(dir, image, first);
  }
};

TEST_P(EngineLeftShrink, ShrinkFromTheLeftQueuedAndCommitted) {
  const LeftShrink& row = GetParam();
  const uint32_t first = row.from * kCylinder;
  const std::string tree = dir.file("tree");
  fat::Sh("mkdir -p " + ShellQuote(tree));
  fat::MakeTree(tree, 2048);
  fat::WriteFile(tree + "/TAIL.BIN", 12 << 20, 9);
  const uint64_t disk_bytes = row.at_disk_end ? uint64_t{first + kSize} * 512 : 160ull << 20;
  std::string image;
  if (row.ext2) {
    // The volume is made and filled in a file of its own (debugfs takes no offset), then placed.
    const std::string volume = dir.file("made.img");
    fat::Sh("truncate -s " + std::to_string(uint64_t{kSize} * 512) + " " + ShellQuote(volume));
    fat::Sh("mke2fs -q -F -I 128 -O ^resize_inode,^dir_index -t ext2 -b 1024 -d " + ShellQuote(tree) + " " + ShellQuote(volume));
    image = MakeImage(dir, "disk.img",
                      {disk_bytes,
                       "label: dos\nstart=" + std::to_string(first) + ", size=" + std::to_string(kSize) +
                           ", type=83\n",
                       {}});
    fat::Sh(DdSectors(volume, 0, image, first, 0, "conv=notrunc"));
  } else {
    image = MakeImage(dir, "disk.img",
                      {disk_bytes,
                       "label: dos\nstart=" + std::to_string(first) + ", size=" + std::to_string(kSize) +
                           ", type=6\n",
                       {{1, "mkfs.fat -F 16 -s 4 -n SHRINKME"}}});
    fat::Sh("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(uint64_t{first} * 512)) + " " +
            ShellQuote(tree) + "/* ::/");
  }
  const std::string before = Manifest(image, first, kSize);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  const uint32_t id = ids[0];
  ASSERT_EQ(Query(id, ENGINE_FS), static_cast<uint32_t>(row.ext2 ? FS_EXT2 : FS_FAT16));
  EngineCommand(ENGINE_CHECK, 0);
  ASSERT_EQ(Error(), 0u);
  const std::pair<uint32_t, uint32_t> size_change{ENGINE_SIZE, row.size * kCylinder};
  const std::pair<uint32_t, uint32_t> begin_change{ENGINE_BEGIN, row.to * kCylinder};
  QueueStep(u"shrink from the left", id,
            row.begin_first ? std::vector{begin_change, size_change} : std::vector{size_change, begin_change});
  ASSERT_EQ(Error(), 0u);
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);

  const uint32_t begin = Query(id, ENGINE_BEGIN), size = EngineQuery(ENGINE_SIZE);
  EXPECT_EQ(begin, row.to * kCylinder);
  EXPECT_EQ(size, row.size * kCylinder);
  const std::vector<SfdiskEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, begin);
  EXPECT_EQ(table[0].size, size);
  const std::string volume = dir.file("shrunk.img");
  fat::Sh(DdSectors(image, begin, volume, 0, size, "conv=sparse"));
  if (row.ext2) {
    int rc = 0;
    const std::string out = RunCommand("e2fsck -fn " + ShellQuote(volume) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
  } else {
    const fat::FsckCounts judge = fat::Fsck(volume);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(fat::MinfoValue(volume, "hidden sectors"), begin);
    EXPECT_EQ(fat::BlkidValue(volume, "VERSION"), "FAT16");
  }
  EXPECT_EQ(Manifest(image, begin, size), before);
}

INSTANTIATE_TEST_SUITE_P(Places, EngineLeftShrink,
                         ::testing::Values(LeftShrink{"Fat16EndKept", false, 4, 6, 6},
                                           LeftShrink{"Fat16MovedLeft", false, 4, 1, 5},
                                           LeftShrink{"Ext2EndKept", true, 4, 6, 6},
                                           LeftShrink{"Ext2MovedLeft", true, 4, 1, 5}, LeftShrink{"Ext2MovedLeftWhole", true, 4, 1, 8},
                                           LeftShrink{"Fat16MovedLeftWhole", false, 4, 1, 8},
                                           LeftShrink{"Fat16MovedRightWhole", false, 4, 6, 8},
                                           LeftShrink{"Ext2MovedRightWhole", true, 4, 6, 8},
                                           LeftShrink{"Fat16EndKeptBeginFirst", false, 4, 6, 6, true},
                                           LeftShrink{"Fat16MovedLeftBeginFirst", false, 4, 1, 5, true},
                                           LeftShrink{"Fat16MovedLeftWholeBeginFirst", false, 4, 1, 8, true},
                                           LeftShrink{"Fat16MovedRightWholeBeginFirst", false, 4, 6, 8, true},
                                           LeftShrink{"Ext2EndKeptBeginFirst", true, 4, 6, 6, true},
                                           LeftShrink{"Ext2MovedLeftBeginFirst", true, 4, 1, 5, true},
                                           LeftShrink{"Ext2MovedLeftWholeBeginFirst", true, 4, 1, 8, true},
                                           LeftShrink{"Ext2MovedRightWholeBeginFirst", true, 4, 6, 8, true},
                                           LeftShrink{"Fat16EndKeptAtDiskEnd", false, 4, 6, 6, false, true},
                                           LeftShrink{"Fat16EndKeptAtDiskEndBeginFirst", false, 4, 6, 6, true, true},
                                           LeftShrink{"Ext2EndKeptAtDiskEnd", true, 4, 6, 6, false, true},
                                           LeftShrink{"Ext2EndKeptAtDiskEndBeginFirst", true, 4, 6, 6, true, true}),
                         [](const ::testing::TestParamInfo<LeftShrink>& param) { return param.param.name; });

}  // namespace

namespace {

// A move, grow, shrink or copy that asks for no cluster size: the size the pending step shows is
// the size the commit writes into the boot sector, and it is the source's where that still lays
// out in the source's width. A size asked for is kept. The files come through unchanged.
struct PlainCase {
  const char* what;
  const char* mkfs;
  uint32_t cylinders;    // the partition's size
  uint32_t source_cs;    // what mkfs.fat was asked for
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  bool copy;             // the result is a new partition; the source stays
  uint32_t expected_cs;  // the source's, or the size asked for
};

class FatEnginePlainCluster : public FatEngine, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(FatEnginePlainCluster, PlannedClusterSizeIsTheOneCommitted) {
  const PlainCase& c = GetParam();
  const uint32_t first = kCylinder, size = c.cylinders * kCylinder;
  std::string image = MakeImage(dir, "disk.img",
                                {160ull << 20,
                                 "label: dos\nstart=" + std::to_string(first) + ", size=" + std::to_string(size) +
                                     ", type=" + (std::string(c.mkfs).find("32") != std::string::npos ? "c" : "e") +
                                     "\n",
                                 {{1, c.mkfs}}});
  {
    const std::string tree = dir.file("tree");
    fat::MakeTree(tree, c.source_cs * 512);
    fat::Sh("mcopy -s -i " + fat::At(image, first) + " " + ShellQuote(tree) + "/* ::/");
  }
  const std::string before = fat::Manifest(dir, image, first);
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(Query(ids[0], ENGINE_BLOCK), c.source_cs);

  QueueStep(u"step", ids[0], c.changes);
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);
  EngineCommand(ENGINE_OP_MODE, 1);
  ASSERT_EQ(EngineQuery(ENGINE_OP_LEN), 1u);
  EngineCommand(ENGINE_OP_NEXT, 0);
  EngineCommand(ENGINE_OP_PART, 0);
  EXPECT_EQ(EngineQuery(ENGINE_BLOCK), c.source_cs);
  EngineCommand(ENGINE_OP_PART, 1);
  const uint32_t planned = EngineQuery(ENGINE_BLOCK);
  EngineCommand(ENGINE_OP_MODE, 0);

  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);
  ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), c.copy ? 2u : 1u);
  const uint32_t result = ids.back();
  const uint32_t begin = Query(result, ENGINE_BEGIN), length = EngineQuery(ENGINE_SIZE);
  const uint32_t shown = EngineQuery(ENGINE_BLOCK);
  const std::string volume = Extract(image, begin, "result.img", length);
  const uint32_t written = PeekBytes(volume, 0, 14)[13];
  EXPECT_EQ(planned, written) << "the pending step shows the cluster size the commit writes";
  EXPECT_EQ(shown, written);
  EXPECT_EQ(written, c.expected_cs);
  const fat::FsckCounts judge = fat::Fsck(volume);
  EXPECT_EQ(judge.rc, 0) << judge.output;
  EXPECT_EQ(fat::MinfoValue(volume, "cluster size"), written);
  if (c.copy) {
    // A copy gets a serial number of its own; everything else is the source's.
    const std::regex serial(" Volume Serial Number is [0-9A-F-]+\n");
    EXPECT_EQ(std::regex_replace(fat::Manifest(dir, image, begin), serial, ""), std::regex_replace(before, serial, ""));
    EXPECT_EQ(fat::Manifest(dir, image, first), before) << "the source stays as it was";
  } else {
    EXPECT_EQ(fat::Manifest(dir, image, begin), before);
  }
}

constexpr uint32_t C = kCylinder;
INSTANTIATE_TEST_SUITE_P(
    Steps, FatEnginePlainCluster,
    ::testing::Values(
        // 8 cylinders of 4-sector clusters stay below 65518 clusters; 10 cylinders of one sector
        // stay FAT32.
        PlainCase{"FAT16 move", "mkfs.fat -F 16 -s 4", 4, 4, {{ENGINE_BEGIN, 6 * C}}, false, 4},
        PlainCase{"FAT16 grow", "mkfs.fat -F 16 -s 4", 4, 4, {{ENGINE_SIZE, 8 * C}}, false, 4},
        PlainCase{"FAT16 shrink", "mkfs.fat -F 16 -s 4", 4, 4, {{ENGINE_SIZE, 3 * C}}, false, 4},
        PlainCase{"FAT16 copy", "mkfs.fat -F 16 -s 4", 4, 4,
                  {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 6 * C}, {ENGINE_SIZE, 4 * C}},
                  true, 4},
        // A size asked for is kept.
        PlainCase{"FAT16 move keeping 4 sectors", "mkfs.fat -F 16 -s 4", 4, 4,
                  {{ENGINE_BEGIN, 6 * C}, {ENGINE_BLOCK, 4}}, false, 4},
        PlainCase{"FAT32 move", "mkfs.fat -F 32 -s 1", 8, 1, {{ENGINE_BEGIN, 10 * C}}, false, 1},
        PlainCase{"FAT32 grow", "mkfs.fat -F 32 -s 1", 8, 1, {{ENGINE_SIZE, 10 * C}}, false, 1},
        PlainCase{"FAT32 grow keeping 1 sector", "mkfs.fat -F 32 -s 1", 8, 1,
                  {{ENGINE_SIZE, 10 * C}, {ENGINE_BLOCK, 1}}, false, 1},
        PlainCase{"FAT32 shrink", "mkfs.fat -F 32 -s 1", 8, 1, {{ENGINE_SIZE, 6 * C}}, false, 1},
        PlainCase{"FAT32 copy", "mkfs.fat -F 32 -s 1", 8, 1,
                  {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 10 * C}, {ENGINE_SIZE, 8 * C}},
                  true, 1}),
    [](const ::testing::TestParamInfo<PlainCase>& row) {
      std::string name = row.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

}  // namespace

namespace {

// A move, a copy or a resize nobody asked to convert keeps the volume as it was made: a move or a
// copy to the same size keeps its layout, a resize keeps its cluster size and FAT width where
// they still fit, and where they do not (a FAT12 volume of 4 KiB clusters grown past 4084
// clusters) the pending step shows the change the commit then makes. Judged by fsck.fat, blkid,
// the boot sector's cluster size, the entry's type byte and every file's bytes.
struct KeptCase {
  const char* name;
  const char* mkfs;
  const char* type;      // the entry's type as made
  uint32_t cylinders;    // the partition's size as made
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  bool copy;             // the result is a new partition (on disk 1 or 2); the source stays
  uint32_t result_disk;  // where the result lies
  uint32_t source_cs;
  const char* version;   // blkid's VERSION of the result
  uint32_t result_type;  // the result's type byte
};

class FatEngineKeepsLayout : public FatEngine, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(FatEngineKeepsLayout, KeepsClusterSizeAndWidthUnlessTheyCannotFit) {
  const KeptCase& c = GetParam();
  const uint32_t first = kCylinder, size = c.cylinders * kCylinder;
  std::string image = MakeImage(dir, "disk.img",
                                {160ull << 20,
                                 "label: dos\nstart=" + std::to_string(first) + ", size=" + std::to_string(size) +
                                     ", type=" + c.type + "\n",
                                 {{1, c.mkfs}}});
  const std::string second = MakeImage(dir, "second.img", {160ull << 20, "label: dos\n", {}});
  {
    const std::string tree = dir.file("tree");
    fat::MakeTree(tree, c.source_cs * 512);
    fat::Sh("mcopy -s -i " + fat::At(image, first) + " " + ShellQuote(tree) + "/* ::/");
  }
  const std::string before = fat::Manifest(dir, image, first);
  const std::string made_as = Extract(image, first, "made.img", size);
  ASSERT_EQ(PeekBytes(made_as, 13, 1)[0], c.source_cs);
  const std::string made_version = fat::BlkidValue(made_as, "VERSION");
  const unsigned made_type = SfdiskEntries(image)[0].type;
  Start({image, second});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);

  QueueStep(u"step", ids[0], c.changes);
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);
  // What the pending step shows of the result.
  EngineCommand(ENGINE_OP_MODE, 1);
  ASSERT_EQ(EngineQuery(ENGINE_OP_LEN), 1u);
  EngineCommand(ENGINE_OP_NEXT, 0);
  EngineCommand(ENGINE_OP_PART, 0);
  const uint32_t width_before = EngineQuery(ENGINE_FAT_TYPE), cs_before = EngineQuery(ENGINE_BLOCK);
  EngineCommand(ENGINE_OP_PART, 1);
  const uint32_t width_planned = EngineQuery(ENGINE_FAT_TYPE), cs_planned = EngineQuery(ENGINE_BLOCK);
  const uint32_t type_planned = EngineQuery(ENGINE_TYPE);
  EngineCommand(ENGINE_OP_MODE, 0);
  EXPECT_EQ(cs_before, c.source_cs);

  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u) << EngineQuery(ENGINE_RESIZER_ERROR);
  ids = PartitionIds(c.result_disk);
  ASSERT_EQ(ids.size(), c.copy && c.result_disk == 1 ? 2u : 1u);
  const uint32_t result = ids.back();
  const uint32_t begin = Query(result, ENGINE_BEGIN), length = EngineQuery(ENGINE_SIZE);
  const std::string& result_image = c.result_disk == 1 ? image : second;
  const std::string volume = Extract(result_image, begin, "result.img", length);
  const fat::FsckCounts judge = fat::Fsck(volume);
  EXPECT_EQ(judge.rc, 0) << judge.output;
  const std::string version = fat::BlkidValue(volume, "VERSION");
  const uint32_t cs = PeekBytes(volume, 13, 1)[0];
  EXPECT_EQ(version, c.version);
  EXPECT_EQ(cs, c.source_cs) << "the cluster size is kept";
  // Read from the boot sector: minfo shows a small volume's hidden sectors in 16 bits.
  const std::vector<uint8_t> hidden = PeekBytes(volume, 28, 4);
  EXPECT_EQ(hidden[0] | hidden[1] << 8 | hidden[2] << 16 | uint32_t{hidden[3]} << 24, begin);
  unsigned type = 0;
  for (const SfdiskEntry& e : SfdiskEntries(result_image))
    if (e.start == begin) type = e.type;
  EXPECT_EQ(type, c.result_type);
  // The pending step said what the commit did; a change of width shows there.
  EXPECT_EQ(cs_planned, cs);
  EXPECT_EQ(width_planned, version == "FAT12" ? 12u : version == "FAT16" ? 16u : 32u);
  EXPECT_EQ(type_planned, type);
  if (version == made_version) {
    EXPECT_EQ(width_planned, width_before);
    // Unless the new size does not fit it (0x04 holds at most 0xFFFF sectors).
    if (made_type != 0x04 || length <= 0xFFFF) {
      EXPECT_EQ(type, made_type) << "the entry keeps its type";
    }
  } else {
    EXPECT_NE(width_planned, width_before);
  }
  if (c.copy) {
    // A copy gets a serial number of its own; everything else is the source's.
    const std::regex serial(" Volume Serial Number is [0-9A-F-]+\n");
    EXPECT_EQ(std::regex_replace(fat::Manifest(dir, result_image, begin), serial, ""),
              std::regex_replace(before, serial, ""));
    EXPECT_EQ(fat::Manifest(dir, image, first), before) << "the source stays as it was";
  } else {
    EXPECT_EQ(fat::Manifest(dir, image, begin), before);
  }
}

constexpr uint32_t K = kCylinder;
const char kFat12[] = "mkfs.fat -F 12 -s 8";
INSTANTIATE_TEST_SUITE_P(
    Steps, FatEngineKeepsLayout,
    ::testing::Values(
        // 32,130 sectors of 4 KiB clusters: about 4000 clusters, FAT12.
        KeptCase{"Fat12MoveRightOneCylinder", kFat12, "1", 2, {{ENGINE_BEGIN, 2 * K}}, false, 1, 8, "FAT12", 0x01},
        KeptCase{"Fat12CopyToFreeSpace", kFat12, "1", 2,
                 {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 5 * K}, {ENGINE_SIZE, 2 * K}},
                 true, 1, 8, "FAT12", 0x01},
        KeptCase{"Fat12CopyToSecondDisk", kFat12, "1", 2,
                 {{ENGINE_COPY, 0}, {ENGINE_DISK, 2}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, K}, {ENGINE_SIZE, 2 * K}},
                 true, 2, 8, "FAT12", 0x01},
        KeptCase{"Fat12ShrinkByHalf", kFat12, "1", 2, {{ENGINE_SIZE, K}}, false, 1, 8, "FAT12", 0x01},
        // Past 4084 clusters of 4 KiB the width cannot stay: the cluster size does, and the
        // step says FAT12 becomes FAT16 (and the entry's type with it).
        KeptCase{"Fat12GrowPastItsWidth", kFat12, "1", 2, {{ENGINE_SIZE, 4 * K}}, false, 1, 8, "FAT16", 0x04},
        KeptCase{"Fat12GrowWithinItsWidth", "mkfs.fat -F 12 -s 16", "1", 2, {{ENGINE_SIZE, 3 * K}}, false, 1, 16,
                 "FAT12", 0x01},
        // The FAT16 and FAT32 rows: the width still fits. Their entries have the types the engine
        // gives these sizes and places (below 32 MiB, inside the first 1024 cylinders).
        KeptCase{"Fat16MoveRight", "mkfs.fat -F 16 -s 4", "4", 4, {{ENGINE_BEGIN, 3 * K}}, false, 1, 4, "FAT16", 0x04},
        KeptCase{"Fat16ShrinkByHalf", "mkfs.fat -F 16 -s 4", "4", 4, {{ENGINE_SIZE, 2 * K}}, false, 1, 4, "FAT16",
                 0x04},
        KeptCase{"Fat32MoveRight", "mkfs.fat -F 32 -s 1", "b", 8, {{ENGINE_BEGIN, 2 * K}}, false, 1, 1, "FAT32", 0x0B},
        KeptCase{"Fat32Grow", "mkfs.fat -F 32 -s 1", "b", 8, {{ENGINE_SIZE, 9 * K}}, false, 1, 1, "FAT32", 0x0B},
        // An entry whose type is not the one the engine would give keeps it: the type that
        // allows any size (0x06 below 32 MiB) and the LBA forms, on a disk read without LBA.
        KeptCase{"Fat16Type06BelowItsSizeMoveRight", "mkfs.fat -F 16 -s 4", "6", 4, {{ENGINE_BEGIN, 3 * K}}, false, 1,
                 4, "FAT16", 0x06},
        KeptCase{"Fat16LbaMoveRight", "mkfs.fat -F 16 -s 4", "e", 4, {{ENGINE_BEGIN, 3 * K}}, false, 1, 4, "FAT16",
                 0x0E},
        KeptCase{"Fat32LbaMoveRight", "mkfs.fat -F 32 -s 1", "c", 8, {{ENGINE_BEGIN, 2 * K}}, false, 1, 1, "FAT32",
                 0x0C},
        KeptCase{"Fat32LbaCopyToSecondDisk", "mkfs.fat -F 32 -s 1", "c", 8,
                 {{ENGINE_COPY, 0}, {ENGINE_DISK, 2}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, K}, {ENGINE_SIZE, 8 * K}},
                 true, 2, 1, "FAT32", 0x0C},
        // Grown past 0xFFFF sectors, the type for small volumes no longer fits: the new size
        // asks for 0x06.
        KeptCase{"Fat16Type04GrownPast32MiB", "mkfs.fat -F 16 -s 4", "4", 4, {{ENGINE_SIZE, 5 * K}}, false, 1, 4,
                 "FAT16", 0x06}),
    [](const ::testing::TestParamInfo<KeptCase>& row) { return std::string(row.param.name); });

}  // namespace
