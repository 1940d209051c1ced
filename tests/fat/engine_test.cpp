// FAT volumes through the engine's numbered interface: what a browser shows of a volume other
// tools made, its check (command 17), a format and a label queued, undone, redone and committed,
// and a partition (FAT16 or ext2 beside it) shrunk from the left in one step.
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/context.h"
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
    fat::Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(out) + " bs=512 skip=" + std::to_string(first) +
            " count=" + std::to_string(count) + " conv=sparse status=none");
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
  fat::Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=" +
          std::to_string(kFirst + kSize) + " count=" + std::to_string(kSize) + " status=none");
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
  const uint32_t wanted = first + 3 * kCylinder, on_grid = wanted / kCylinder * kCylinder;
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
  fat::Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=" + std::to_string(begin) +
          " count=" + std::to_string(size) + " conv=sparse status=none");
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
// must still begin where its partition does, also when it moves without shrinking.
struct LeftShrink {
  const char* name;
  bool ext2;
  uint32_t from, to, size;  // in cylinders; the partition starts 8 cylinders long
};

class EngineLeftShrink : public FatEngine, public ::testing::WithParamInterface<LeftShrink> {
 protected:
  // Every path below / and the sha256 of every file, as debugfs reads them out of the partition.
  std::string Ext2Manifest(const std::string& image, uint32_t first, uint32_t size) {
    const std::string volume = dir.file("ext2-volume.img"), out = dir.file("ext2-files");
    fat::Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=" + std::to_string(first) +
            " count=" + std::to_string(size) + " status=none");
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
  std::string image;
  if (row.ext2) {
    // The volume is made and filled in a file of its own (debugfs takes no offset), then placed.
    const std::string volume = dir.file("made.img");
    fat::Sh("truncate -s " + std::to_string(uint64_t{kSize} * 512) + " " + ShellQuote(volume));
    fat::Sh("mke2fs -q -F -I 128 -O ^resize_inode,^dir_index -t ext2 -b 1024 -d " + ShellQuote(tree) + " " + ShellQuote(volume));
    image = MakeImage(dir, "disk.img",
                      {160ull << 20,
                       "label: dos\nstart=" + std::to_string(first) + ", size=" + std::to_string(kSize) +
                           ", type=83\n",
                       {}});
    fat::Sh("dd if=" + ShellQuote(volume) + " of=" + ShellQuote(image) + " bs=512 seek=" + std::to_string(first) +
            " conv=notrunc status=none");
  } else {
    image = MakeImage(dir, "disk.img",
                      {160ull << 20,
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
  QueueStep(u"shrink from the left", id,
            {{ENGINE_SIZE, row.size * kCylinder}, {ENGINE_BEGIN, row.to * kCylinder}});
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
  fat::Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=" + std::to_string(begin) +
          " count=" + std::to_string(size) + " conv=sparse status=none");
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
                                           LeftShrink{"Ext2MovedLeft", true, 4, 1, 5}, LeftShrink{"Ext2MovedLeftWhole", true, 4, 1, 8}),
                         [](const ::testing::TestParamInfo<LeftShrink>& param) { return param.param.name; });

}  // namespace

namespace {

// A move, grow, shrink or copy that asks for no cluster size: the size the pending step shows is
// the size the commit writes into the boot sector, and it is the automatic choice for the result
// (for FAT12/16 the smallest size that keeps the count at most 65518; for FAT32 the smallest size
// of at least 8 sectors that still gives 65536 clusters, else the largest smaller one that does).
// A size asked for is kept. The files come through unchanged.
struct PlainCase {
  const char* what;
  const char* mkfs;
  uint32_t cylinders;    // the partition's size
  uint32_t source_cs;    // what mkfs.fat was asked for
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  bool copy;             // the result is a new partition; the source stays
  uint32_t expected_cs;  // the automatic choice at the result's size, or the size asked for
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
        // 4 cylinders hold fewer than 65518 one-sector clusters, 8 cylinders more.
        PlainCase{"FAT16 move", "mkfs.fat -F 16 -s 4", 4, 4, {{ENGINE_BEGIN, 6 * C}}, false, 1},
        PlainCase{"FAT16 grow", "mkfs.fat -F 16 -s 4", 4, 4, {{ENGINE_SIZE, 8 * C}}, false, 2},
        PlainCase{"FAT16 shrink", "mkfs.fat -F 16 -s 4", 4, 4, {{ENGINE_SIZE, 3 * C}}, false, 1},
        PlainCase{"FAT16 copy", "mkfs.fat -F 16 -s 4", 4, 4,
                  {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 6 * C}, {ENGINE_SIZE, 4 * C}},
                  true, 1},
        // A size asked for is kept.
        PlainCase{"FAT16 move keeping 4 sectors", "mkfs.fat -F 16 -s 4", 4, 4,
                  {{ENGINE_BEGIN, 6 * C}, {ENGINE_BLOCK, 4}}, false, 4},
        // 8 cylinders give fewer than 65536 two-sector clusters, 10 cylinders more.
        PlainCase{"FAT32 move", "mkfs.fat -F 32 -s 1", 8, 1, {{ENGINE_BEGIN, 10 * C}}, false, 1},
        PlainCase{"FAT32 grow", "mkfs.fat -F 32 -s 1", 8, 1, {{ENGINE_SIZE, 10 * C}}, false, 2},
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
