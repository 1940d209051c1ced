/*
 * Formats, labels and copies ext2 and ext3 volumes through partition_info, then judges the results
 * with e2fsck, blkid, dumpe2fs and hashes of the raw image. The engine works on an ImageDisk
 * inside its own scope, and the outside tools read the image once that scope has ended. Counts
 * left in the engine's records are compared with what the tools, or a second check from a fresh
 * record, find on the volume. The layout test needs no image, because planning works from a sector
 * size and a sector count alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ext2fs/fs_ext2.h"
#include "library/endian.h"
#include "tests/ext2fs/ext2_fixture.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

class Ext2Format : public Ext2Volume {
 protected:
  // Builds the text blkid prints for a UUID: the 16 bytes in stored order, in lowercase hex,
  // grouped 8-4-4-4-12. The high half of a byte comes first, so 0x3f gives "3f".
  static std::string Uuid(const uint8_t* serial) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
      text += kHex[serial[i] >> 4];
      text += kHex[serial[i] & 15];
    }
    return text;
  }
};

// New file systems: e2fsck finds nothing to mend, blkid names them, and their own check and
// dumpe2fs agree on every count.
TEST_F(Ext2Format, FormattedVolumesAreCleanForE2fsck) {
  struct Case {
    const char* name;
    uint64_t bytes;
    int32_t kind;
    uint8_t block;  // sectors per block asked, 0 = choose
    // Block size expected on disk. When none is asked, the choice turns on the volume's size: the
    // row one sector short of 512 MiB gets 1024, the row of exactly 512 MiB gets 4096.
    uint32_t block_bytes;
    uint32_t journal;
    uint32_t groups;
  };
  const Case cases[] = {
      {"ext2 8 MiB: 1K blocks", 8ull << 20, FS_EXT2, 0, 1024, 0, 1},
      {"ext2 just under 512 MiB: 1K blocks", (512ull << 20) - 512, FS_EXT2, 0, 1024, 0, 64},
      {"ext2 512 MiB: 4K blocks", 512ull << 20, FS_EXT2, 0, 4096, 0, 4},
      {"ext2 2K blocks asked", 40ull << 20, FS_EXT2, 4, 2048, 0, 2},
      {"ext2 one small 4K group", 2ull << 20, FS_EXT2, 8, 4096, 0, 1},
      {"ext2 partial last group", (20ull << 20) + 300 * 1024, FS_EXT2, 2, 1024, 0, 3},
      {"ext3 16 MiB: 1024-block journal", 16ull << 20, FS_EXT3, 0, 1024, 1024, 2},
      {"ext3 32 MiB: 4096-block journal", 32ull << 20, FS_EXT3, 0, 1024, 4096, 4},
      {"ext3 600 MiB: 4K blocks, 4096-block journal", 600ull << 20, FS_EXT3, 0, 4096, 4096, 5},
      {"ext3 1.1 GiB: 8192-block journal", 1100ull << 20, FS_EXT3, 0, 4096, 8192, 9},
      {"ext3 5 MiB: journal after a group boundary", 5ull << 20, FS_EXT3, 2, 1024, 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string volume = dir_.file("new.img");
    // The cases share one file name. Removing the file first makes truncate start from zeros;
    // otherwise bytes of the previous case's volume would remain in the image.
    Run("rm -f " + ShellQuote(volume) + " && truncate -s " + std::to_string(c.bytes) + " " + ShellQuote(volume));
    // Declared outside the scope because the serial number and counts that Format leaves in the
    // record are compared after the disk object is gone.
    partition_info made;
    {
      ImageDisk disk(volume);
      partition_info info = Whole(disk, FS_NONE);
      fs_params params;
      params.kind = c.kind;
      params.block = c.block;
      params.has_label = 1;
      std::strcpy(params.label, "fresh");
      ASSERT_EQ(Text(info.Format(params)), "(success)");
      made = info;
      EXPECT_EQ(made.fs, c.kind);
    }
    std::string fsck;
    EXPECT_EQ(Fsck(volume, &fsck), 0) << fsck;
    std::string blkid = RunCommand("blkid -p -o export " + ShellQuote(volume));
    EXPECT_NE(blkid.find(c.kind == FS_EXT3 ? "TYPE=ext3" : "TYPE=ext2"), std::string::npos) << blkid;
    EXPECT_NE(blkid.find("LABEL=fresh"), std::string::npos) << blkid;
    EXPECT_NE(blkid.find("UUID=" + Uuid(made.sernum)), std::string::npos) << blkid;
    auto dump = Dumpe2fs(volume);
    EXPECT_EQ(Number(dump, "Block size"), c.block_bytes);
    // An ext2 volume has no journal line to read in the dump, so 0 stands in for it and matches
    // the row's 0.
    EXPECT_EQ(c.kind == FS_EXT3 ? Number(dump, "Total journal blocks") : 0u, c.journal);
    EXPECT_EQ(made.blocks, Number(dump, "Block count"));
    EXPECT_EQ(made.blocks_free, Number(dump, "Free blocks"));
    EXPECT_EQ(made.inodes_free, Number(dump, "Free inodes"));
    // Compared as a whole string, so an extra feature, a lacking one or another order fails.
    EXPECT_EQ(dump["Filesystem features"],
              std::string(c.kind == FS_EXT3 ? "has_journal " : "") + "filetype sparse_super");
    const uint32_t per_group = Number(dump, "Blocks per group");
    // Divides rounding up. With 1K blocks, block 0 lies before the first group and is not counted.
    // The row of 20 MiB and 300 KiB has about 20780 blocks; at 8192 per group that is two full
    // groups and a partial third.
    EXPECT_EQ((made.blocks - (c.block_bytes == 1024) - 1) / per_group + 1, c.groups);
    ImageDisk disk(volume);
    // A new record rather than made, so the counts below come from reading the volume and not from
    // what Format left behind.
    partition_info checked = Whole(disk, c.kind);
    ASSERT_EQ(Text(checked.Check()), "(success)");
    EXPECT_EQ(checked.blocks_free, made.blocks_free);
    EXPECT_EQ(checked.inodes_free, made.inodes_free);
    // The root and lost+found.
    EXPECT_EQ(checked.dirs, 2u);
    EXPECT_EQ(checked.journal, c.journal);
  }
}

// The layout alone, planned without a disk.
TEST_F(Ext2Format, LayoutCalculation) {
  struct Case {
    const char* name;
    uint32_t sectors;
    int32_t kind;
    uint8_t block;
    uint32_t inode_bytes;
    bool minimal;
    const char* outcome;
    // Ratio the plan reports, worked out from the finished layout. In the 3 MiB row 47 table
    // blocks hold 376 inodes of 128 bytes, and 3072 * 1024 / 376 rounds down to 8366. 0 skips the
    // checks that depend on it.
    uint32_t bytes_per_inode;
  };
  const Case cases[] = {
      {"default ratio, 1K blocks above 3 MiB", 65536, FS_EXT2, 0, 0, false, "(success)", 4096},
      // One group (3071 blocks, counted as 3072) with 47 table blocks at 8192 bytes per inode reports its own ratio.
      {"default ratio, 3 MiB and less", 6144, FS_EXT2, 0, 0, false, "(success)", 8366},
      {"default ratio, 4K blocks", 2097152, FS_EXT2, 0, 0, false, "(success)", 8192},
      {"ratio below the block size counts as the block size", 65536, FS_EXT2, 8, 1024, false, "(success)", 4096},
      {"ratio given", 65536, FS_EXT2, 0, 16384, false, "(success)", 16384},
      {"8K blocks", 65536, FS_EXT2, 16, 0, false, "Format impossible", 0},
      {"no room past the first data block", 2, FS_EXT2, 2, 0, false, "Format impossible", 0},
      {"too small for its metadata", 14, FS_EXT2, 2, 0, false, "Resize impossible", 0},
      {"too small for a journal", 1600, FS_EXT3, 2, 0, false, "Resize impossible", 0},
      {"smallest layout", 65536, FS_EXT2, 2, 0, true, "(success)", 0},
      {"smallest layout with a journal", 65536, FS_EXT3, 2, 0, true, "(success)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    partition_info plan;
    plan.sector_size = 512;
    plan.size = c.sectors;
    fs_params params;
    params.kind = c.kind;
    params.block = c.block;
    params.inode_bytes = c.inode_bytes;
    params.minimal = c.minimal;
    ASSERT_EQ(Text(plan.PlanFormat(params)), c.outcome);
    if (c.bytes_per_inode) {
      EXPECT_EQ(plan.inode_bytes, c.bytes_per_inode);
      EXPECT_LE(plan.fs_size, c.sectors);
      // Ten reserved inodes and lost+found, which takes the eleventh.
      EXPECT_EQ(plan.inodes_free, plan.inodes - 11);
    }
    if (c.minimal && !plan.fs_error) {
      // Nothing free: root, lost+found (and the journal) in one group with the smallest tables.
      EXPECT_EQ(plan.blocks_free, 0u);
      // Eleven inodes are needed and a 1K block holds eight of 128 bytes, so the smallest table is
      // two blocks, or 16 inodes.
      EXPECT_EQ(plan.inodes, 16u);
      // The journal's 1024 blocks need mapping blocks of 256 pointers each: 12 are reached
      // directly and 256 through one indirect block. The last 756 need a double indirect block
      // with 3 indirect blocks under it.
      EXPECT_EQ(le32(plan.private_area), c.kind == FS_EXT3 ? 2u + 1024 + 1 + 1 + 3 : 2u);
    }
  }
}

// A label goes into the superblock of group 0 and nowhere else.
TEST_F(Ext2Format, LabelChangesOnlyTheSuperblock) {
  for (const std::string& options :
       {std::string(kMke2fs) + " -t ext2 -b 1024 -L old", std::string(kMke2fs) + " -t ext3 -b 4096"}) {
    SCOPED_TRACE(options);
    std::string volume = Make("l.img", 64ull << 20, options);
    Fill(volume, true);
    // The superblock starts at byte 1024 whatever the block size, so it fills sectors 2 and 3.
    // Those two are left out of both hashes; the second hash covers the backup copies too.
    const std::string head = SectorsSha256(volume, 0, 2);
    const std::string rest = SectorsSha256(volume, 4, (64ull << 20) / 512 - 4);
    {
      ImageDisk disk(volume);
      partition_info info = Whole(disk, FS_NONE);
      info.detect = 1;
      fs_params params;
      params.has_label = 1;
      std::strcpy(params.label, "0123456789abcdefXYZ");  // 16 bytes are kept
      uint8_t modified = 0;
      ASSERT_EQ(Text(info.SetLabel(params, &modified)), "(success)");
      EXPECT_EQ(std::string(info.label), "0123456789abcdef");
      // The whole change goes out as one write request.
      EXPECT_EQ(disk.write_calls, 1);
    }
    EXPECT_EQ(Fsck(volume), 0);
    EXPECT_EQ(Dumpe2fs(volume)["Filesystem volume name"], "0123456789abcdef");
    EXPECT_EQ(SectorsSha256(volume, 0, 2), head);
    EXPECT_EQ(SectorsSha256(volume, 4, (64ull << 20) / 512 - 4), rest);
  }
}

// A copy is laid out from the checked source when it is planned; bad blocks are left behind, and
// a bad-block list with an indirect block (more than 12 bad blocks) is refused before anything is
// written.
TEST_F(Ext2Format, CopyPlansAndBadBlocks) {
  struct Case {
    const char* name;
    int bad_blocks;
    const char* outcome;
  };
  const Case cases[] = {
      {"no bad blocks", 0, "(success)"},
      {"five bad blocks, not copied", 5, "(success)"},
      {"twenty bad blocks: an indirect block in the list", 20, "Unable to resize partition with bad blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = dir_.file("bad.txt");
    std::string numbers;
    // One number per line, as mke2fs -l reads them. Twenty entries run from 20000 to 20133, inside
    // the volume's 32768 blocks.
    for (int i = 0; i < c.bad_blocks; ++i) numbers += std::to_string(20000 + 7 * i) + "\n";
    Run("printf '%s' " + ShellQuote(numbers) + " > " + ShellQuote(list));
    std::string volume = Make("src.img", 32ull << 20, std::string(kMke2fs) + " -t ext3 -b 1024 -l " + ShellQuote(list));
    FillSmallSparse(volume);
    std::string target = dir_.file("dst.img");
    Run("rm -f " + ShellQuote(target) + " && truncate -s 48M " + ShellQuote(target));
    {
      ImageDisk source_disk(volume);
      ImageDisk target_disk(target);
      partition_info source = Whole(source_disk, FS_EXT3);
      ASSERT_EQ(Text(source.Check()), "(success)");
      EXPECT_EQ(source.blocks_bad, uint32_t(c.bad_blocks));
      partition_info plan;
      plan.sector_size = 512;
      // 96 * 1024 sectors are the 48 MiB of the target image, or 49152 blocks of 1K.
      plan.size = 96 * 1024;
      fs_params params;
      params.kind = FS_EXT3;
      // Planning succeeds even for the row with twenty bad blocks; the refusal comes from
      // CopyFrom.
      ASSERT_EQ(Text(plan.PlanCopy(source, params)), "(success)");
      EXPECT_EQ(plan.journal, source.journal);
      EXPECT_EQ(plan.blocks, 49151u);  // a plan keeps one block less than the area, for alignment
      EXPECT_EQ(le32(plan.private_area), le32(source.private_area));
      // The copy has as many inodes in use as the source, so whatever the larger table adds is
      // free.
      EXPECT_EQ(plan.inodes_free, plan.inodes - (source.inodes - source.inodes_free));
      partition_info destination = Whole(target_disk, FS_NONE);
      uint8_t modified = 0;
      EXPECT_EQ(Text(destination.CopyFrom(source, params, &modified)), c.outcome);
      EXPECT_EQ(source_disk.write_calls, 0);
      // Only "(success)" starts with a parenthesis. A refused copy leaves no volume to examine, so
      // the row ends once the target is seen to be unwritten.
      if (c.outcome[0] != '(') {
        EXPECT_EQ(target_disk.write_calls, 0);
        EXPECT_EQ(modified, 0);
        continue;
      }
    }
    std::string fsck;
    EXPECT_EQ(Fsck(target, &fsck), 0) << fsck;
    EXPECT_EQ(Manifest(target), Manifest(volume));
  }
}

}  // namespace
