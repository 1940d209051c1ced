/*
 * Runs the engine's ext2/ext3 check, quick refresh, label change, copy and in-place grow on image
 * files made by mke2fs and edited by debugfs. Each test makes a volume with the fixture, opens it
 * as one partition spanning an ImageDisk, and compares the engine's message and counts with
 * dumpe2fs, e2fsck or a fixed table of expected outcomes. Tests of refusals also hash the image
 * before and after, so a stray write shows up. Edits to a volume come before the ImageDisk that
 * checks it is opened, so the engine meets the finished state on the disk.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ext2fs/fs_ext2.h"
#include "tests/ext2fs/ext2_fixture.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

// Adds nothing to Ext2Volume but the suite's name. The inherited SetUp registers the file systems
// and writes the small, big and sparse source files before each test, so Fill can be called at
// once.
class Ext2Check : public Ext2Volume {};

// Each kind of volume the processor changes, filled, then checked in full: the counts agree with
// what dumpe2fs and e2fsck report and with what the fill script made.
TEST_F(Ext2Check, CountsAgreeWithDumpe2fs) {
  struct Case {
    const char* name;
    const char* options;
    int32_t fs;
    bool xattrs;
    // Expected value of info.options. The table shows how the bits move: 2 goes when sparse_super
    // is switched off, 4 and 16 go together with filetype and ext_attr, and 8 is expected in each
    // row, even the one made with ^large_file, since the fill puts a 2500 MiB file on each volume.
    uint32_t option_bits;
  };
  const std::string ext2 = std::string(kMke2fs) + " -t ext2 ";
  const std::string ext3 = std::string(kMke2fs) + " -t ext3 ";
  // Holds the option strings for the whole test: the cases below keep only c_str() pointers into
  // them, so this array must outlive the table.
  const std::string c[] = {
      ext2 + "-b 1024 -L one",           ext2 + "-b 2048 -O ^sparse_super,^filetype,^ext_attr",
      ext2 + "-b 4096 -O ^large_file",   ext3 + "-b 1024",
      ext3 + "-b 4096 -O ^sparse_super", ext3 + "-b 2048 -O ^filetype,^ext_attr",
  };
  const Case cases[] = {
      {"ext2 1K sparse, file types, attributes", c[0].c_str(), FS_EXT2, true, 2 | 4 | 8 | 16},
      {"ext2 2K, no sparse copies, types or attributes", c[1].c_str(), FS_EXT2, false, 8},
      {"ext2 4K", c[2].c_str(), FS_EXT2, true, 2 | 4 | 8 | 16},
      {"ext3 1K", c[3].c_str(), FS_EXT3, true, 2 | 4 | 8 | 16},
      {"ext3 4K, no sparse copies", c[4].c_str(), FS_EXT3, true, 4 | 8 | 16},
      {"ext3 2K, no types or attributes", c[5].c_str(), FS_EXT3, false, 2 | 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string volume = Make("v.img", 64ull << 20, k.options);
    Fill(volume, k.xattrs);
    // e2fsck has to pass the filled volume first; otherwise a refusal by the check could come from
    // the debugfs script and not from the engine.
    ASSERT_EQ(Fsck(volume), 0);
    auto dump = Dumpe2fs(volume);
    ImageDisk disk(volume);
    // The kind is left open and detect is set, so info.fs below is what detection found and not
    // what the test passed in.
    partition_info info = Whole(disk, FS_NONE);
    info.detect = 1;
    ASSERT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.fs, k.fs);
    EXPECT_EQ(info.options, k.option_bits);
    // info.block counts 512-byte sectors: a 1 KiB block is 2, and 2 * 512 gives the 1024 that
    // dumpe2fs prints.
    EXPECT_EQ(info.block * 512, Number(dump, "Block size"));
    EXPECT_EQ(info.blocks, Number(dump, "Block count"));
    EXPECT_EQ(info.blocks_free, Number(dump, "Free blocks"));
    EXPECT_EQ(info.inodes, Number(dump, "Inode count"));
    EXPECT_EQ(info.inodes_free, Number(dump, "Free inodes"));
    // The files are small, d/big and d/sparse; the second name of d/big counts as a hard link and
    // not as a fourth file. The four directories are the root, lost+found from mke2fs, d and
    // d/sub.
    EXPECT_EQ(info.files, 3u);
    EXPECT_EQ(info.dirs, 4u);
    EXPECT_EQ(info.links_hard, 1u);
    EXPECT_EQ(info.links_sym, 2u);
    EXPECT_EQ(info.fifos, 1u);
    EXPECT_EQ(info.devs_char, 1u);
    EXPECT_EQ(info.devs_blk, 1u);
    // Sums the lengths of the files, not the blocks they take: the sparse file counts with its
    // full 2500 MiB, 2621440000 bytes, and the hard-linked one counts once. The total of
    // 2626445000 still fits the unsigned 32-bit literals.
    EXPECT_EQ(info.useful, 5000u + 5000000u + 2621440000u);
    EXPECT_EQ(info.fs_warnings, 0u);
    // Number gives UINT32_MAX for a field dumpe2fs did not print, so on ext3 a missing journal
    // line fails the comparison and cannot pass as zero.
    EXPECT_EQ(info.journal, k.fs == FS_EXT3 ? Number(dump, "Total journal blocks") : 0u);
    EXPECT_EQ(info.private_area[8], 1) << "large files";
    EXPECT_LE(info.safe_shrink_size, info.fs_size);
    EXPECT_GT(info.safe_shrink_size, 0u);
    EXPECT_EQ(std::string(info.label),
              dump["Filesystem volume name"] == "<none>" ? "" : dump["Filesystem volume name"]);
    // A quick check sees the same layout.
    partition_info quick = Whole(disk, k.fs);
    ASSERT_EQ(Text(quick.Refresh()), "(success)");
    EXPECT_EQ(quick.blocks_free, info.blocks_free);
  }
}

// What an in-place resize keeps of the old volume: after a full check, exactly the blocks that
// dumpe2fs does not list free (metadata, files, directories, maps, the journal, a block marked
// used that no file names) and the boot block before the first data block; before one, not known,
// so that every sector is kept.
TEST_F(Ext2Check, SectorsInUseAreTheBlocksDumpe2fsDoesNotListFree) {
  const std::string ext2 = std::string(kMke2fs) + " -t ext2 ";
  const std::string ext3 = std::string(kMke2fs) + " -t ext3 ";
  for (const std::string& options : {ext2 + "-b 1024", ext3 + "-b 4096", ext2 + "-b 2048 -O ^sparse_super"}) {
    SCOPED_TRACE(options);
    std::string volume = Make("v.img", 64ull << 20, options);
    Fill(volume, true);
    const uint32_t blocks = Number(Dumpe2fs(volume), "Block count");
    const uint32_t first_data = Number(Dumpe2fs(volume), "First block");
    // A block marked used that no file names (what e2fsck calls a block bitmap difference).
    std::vector<bool> free_block = FreeBlocks(volume);
    // Searches down from the last block for one that is free. The setb command then sets its bit
    // in the block bitmap without giving the block to a file.
    uint32_t leaked = blocks - 1;
    while (leaked > 0 && !free_block[leaked]) --leaked;
    Debugfs(volume, "-R " + ShellQuote("setb " + std::to_string(leaked)));
    // The list is read again because the loop below compares against the bitmap after the edit;
    // the assertion proves that debugfs really changed it.
    free_block = FreeBlocks(volume);
    ASSERT_FALSE(free_block[leaked]);
    ImageDisk disk(volume);
    partition_info info = Whole(disk, FS_NONE);
    info.detect = 1;
    // One opened file system object serves the rest of the round, since the knowledge of used
    // sectors lives in it: unknown at first, known after the full check, and unknown again after
    // the quick check at the end.
    auto opened = DetectFileSystem(info, FS_NONE);
    EXPECT_FALSE(opened->SectorsInUse().known) << "before a full check";
    opened->Check(false, false, nullptr);
    const sectors_in_use use = opened->SectorsInUse();
    ASSERT_TRUE(use.known);
    ASSERT_EQ(use.first, 0u);
    const uint32_t per_block = use.block;
    ASSERT_EQ(uint64_t{per_block} * 512, Number(Dumpe2fs(volume), "Block size"));
    uint32_t wrong = 0, free_count = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      // A block past the end of the map counts as not kept. The size is tested first so that Test
      // is not asked about a bit the map does not have.
      const bool kept = b < use.used.Size() && use.used.Test(b);
      // Blocks below the first data block must be kept whatever dumpe2fs says. With 1 KiB blocks
      // that is block 0, the boot block; with larger blocks the first data block is 0 and the
      // clause never applies. Mismatches are counted so that a failure gives one number and not
      // thousands of messages.
      if (kept != (b < first_data || !free_block[b])) ++wrong;
      free_count += !kept;
    }
    EXPECT_EQ(wrong, 0u);
    // Guards the comparison above: if the dumpe2fs listing were parsed as empty, a map with every
    // block in use would agree with it and leave wrong at 0.
    EXPECT_GT(free_count, blocks / 2);
    EXPECT_TRUE(use.used.Test(leaked));
    opened->Check(true, false, nullptr);
    EXPECT_FALSE(opened->SectorsInUse().known) << "after a quick check only";
  }
}

// A revision-0 superblock: first inode 11, 128-byte inodes, no features.
TEST_F(Ext2Check, RevisionZero) {
  // The command is spelled out in place of kMke2fs, because an inode size and feature flags are
  // fields that revision 0 does not have. The engine must take the old fixed values for them,
  // hence options of 0 below.
  std::string volume = Make("r0.img", 16ull << 20, "mke2fs -q -F -t ext2 -r 0 -b 1024");
  ImageDisk disk(volume);
  partition_info info = Whole(disk, FS_EXT2);
  ASSERT_EQ(Text(info.Check()), "(success)");
  auto dump = Dumpe2fs(volume);
  EXPECT_EQ(info.blocks_free, Number(dump, "Free blocks"));
  EXPECT_EQ(info.inodes_free, Number(dump, "Free inodes"));
  EXPECT_EQ(info.options, 0u);
}

// Volumes of today's mke2fs defaults and other features outside the supported set are recognised
// and refused for every change; nothing is written to them.
TEST_F(Ext2Check, RefusesFeaturesOutsideTheSupportedSet) {
  struct Case {
    const char* name;
    std::string options;
    int32_t fs;
  };
  // Commands that start with plain mke2fs keep defaults that kMke2fs switches off. The resize
  // inode and directory index rows each switch off one of the two features, to test the other
  // alone. Volumes with a journal, ext4 among them, and the journal device are expected to be
  // named FS_EXT3.
  const Case cases[] = {
      {"mke2fs defaults (256-byte inodes, resize inode, directory index)", "mke2fs -q -F -t ext2", FS_EXT2},
      {"ext3 defaults", "mke2fs -q -F -t ext3", FS_EXT3},
      {"resize inode", "mke2fs -q -F -t ext2 -I 128 -O ^dir_index", FS_EXT2},
      {"directory index", "mke2fs -q -F -t ext2 -I 128 -O ^resize_inode", FS_EXT2},
      {"extents", std::string(kMke2fs) + " -t ext2 -O extents", FS_EXT2},
      {"64bit", std::string(kMke2fs) + " -t ext2 -O extents,64bit", FS_EXT2},
      {"flex_bg", std::string(kMke2fs) + " -t ext2 -O flex_bg", FS_EXT2},
      {"metadata_csum", std::string(kMke2fs) + " -t ext3 -O metadata_csum", FS_EXT3},
      {"ext4 defaults", "mke2fs -q -F -t ext4", FS_EXT3},
      {"journal device", "mke2fs -q -F -O journal_dev -b 1024", FS_EXT3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string volume = Make("f.img", 32ull << 20, c.options);
    // 65536 sectors of 512 bytes are the whole 32 MiB image, so a change anywhere in it alters the
    // hash.
    const std::string before = SectorsSha256(volume, 0, 65536);
    {
      // The disk lives in an inner scope so that it is gone before the image is hashed again. The
      // write counter is read inside that scope, the hash outside it: two separate proofs that
      // nothing was written.
      ImageDisk disk(volume);
      partition_info info = Whole(disk, FS_NONE);
      info.detect = 1;
      EXPECT_EQ(Text(info.Refresh()), "Unsupported FS version");
      EXPECT_EQ(info.fs, c.fs);
      partition_info target = Whole(disk, c.fs);
      fs_params label;
      label.has_label = 1;
      std::strcpy(label.label, "NEW");
      EXPECT_EQ(Text(target.SetLabel(label, nullptr)), "Unsupported FS version");
      fs_params copy;
      copy.kind = c.fs;
      // Source and destination cover the same sectors, the form a change in place takes, so the
      // copy must refuse before it touches the volume it would be reading from.
      partition_info destination = Whole(disk, FS_NONE);
      target.detect = 0;
      EXPECT_EQ(Text(destination.CopyFrom(target, copy, nullptr)), "Unsupported FS version");
      EXPECT_EQ(disk.write_calls, 0);
    }
    EXPECT_EQ(SectorsSha256(volume, 0, 65536), before);
  }
}

// A volume refused only for its features or version is still described as its superblock says:
// size, blocks, i-nodes, label and serial as dumpe2fs reads them, the refusal kept. A journal
// device, refused before its geometry is read, is described not at all.
TEST_F(Ext2Check, RefusedVolumesAreDescribedAsTheirSuperblockSays) {
  struct Case {
    const char* name;
    std::string options;
    int32_t fs;
    bool described;
  };
  const Case cases[] = {
      {"mke2fs defaults, 1 KiB blocks", "mke2fs -q -F -t ext2 -L defaults", FS_EXT2, true},
      {"ext3 defaults, 4 KiB blocks", "mke2fs -q -F -t ext3 -b 4096 -L three", FS_EXT3, true},
      {"resize inode, 128-byte inodes", "mke2fs -q -F -t ext2 -I 128 -O ^dir_index -b 2048", FS_EXT2, true},
      {"ext4 defaults", "mke2fs -q -F -t ext4 -L four", FS_EXT3, true},
      {"journal device", "mke2fs -q -F -O journal_dev -b 1024", FS_EXT3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string volume = Make("d.img", 48ull << 20, c.options);
    const auto dump = Dumpe2fs(volume);
    // 98304 sectors are the whole 48 MiB image.
    const std::string before = SectorsSha256(volume, 0, 98304);
    ImageDisk disk(volume);
    partition_info info = Whole(disk, FS_NONE);
    info.detect = 1;
    EXPECT_EQ(Text(info.Refresh()), "Unsupported FS version");
    EXPECT_EQ(info.fs, c.fs);
    EXPECT_NE(info.fs_error, nullptr);
    EXPECT_EQ(info.check, 0);
    // For the journal device the geometry must stay zero. The loop moves on here, before the
    // comparisons that a journal device would not meet.
    if (!c.described) {
      EXPECT_EQ(info.blocks, 0u);
      EXPECT_EQ(info.inodes, 0u);
      continue;
    }
    const uint32_t block = Number(dump, "Block size");
    EXPECT_EQ(uint64_t{info.block} * info.sector_size, block);
    EXPECT_EQ(info.blocks, Number(dump, "Block count"));
    // fs_size is in sectors: 49152 blocks of 1024 bytes make 98304. The product is widened to 64
    // bits before it is divided.
    EXPECT_EQ(uint64_t{info.fs_size}, uint64_t{info.blocks} * block / 512);
    EXPECT_EQ(info.blocks_free, Number(dump, "Free blocks"));
    EXPECT_EQ(info.inode, Number(dump, "Inode size"));
    EXPECT_EQ(info.inodes, Number(dump, "Inode count"));
    EXPECT_EQ(info.inodes_free, Number(dump, "Free inodes"));
    // Bytes of volume per i-node, derived from one group: 8192 blocks of 1024 bytes shared by 2048
    // i-nodes would give 4096.
    EXPECT_EQ(info.inode_bytes,
              uint64_t{Number(dump, "Blocks per group")} * block / Number(dump, "Inodes per group"));
    EXPECT_EQ(std::string(info.label), dump.at("Filesystem volume name") == "<none>" ? ""
                                                                                      : dump.at("Filesystem volume name"));
    // Room for 32 hex digits, 4 dashes and the closing zero. The bytes are printed in the order
    // they are stored, with no swapping, as the serial is a plain byte array.
    char uuid[37] = {};
    const uint8_t* u = info.sernum;
    std::snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                  u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    EXPECT_EQ(uuid, dump.at("Filesystem UUID"));
    EXPECT_EQ(disk.write_calls, 0);
    EXPECT_EQ(SectorsSha256(volume, 0, 98304), before);
  }
}

// The journal decides what may be done: unfinished transactions stop every check and change
// before anything else is read; a journal outside the volume is read but never changed.
TEST_F(Ext2Check, JournalRefusals) {
  struct Case {
    const char* name;
    const char* edit;
    const char* check;
    const char* quick;
    const char* label;
  };
  // The first edit only sets the feature flag. The second feeds debugfs three commands through a
  // here-string: it clears the journal's inode number, names a device in its place and wipes inode
  // 8, where the journal was. The check and the refresh then succeed, while a label change is
  // still refused.
  const Case cases[] = {
      {"needs recovery", "-R 'feature needs_recovery'", "Journal contains unfinished transactions",
       "Journal contains unfinished transactions", "Journal contains unfinished transactions"},
      {"external journal", "-f /dev/stdin <<< $'ssv journal_inum 0\\nssv journal_dev 0x801\\nclri <8>'", "(success)",
       "(success)", "Unsupported FS version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string volume = Make("j.img", 32ull << 20, std::string(kMke2fs) + " -t ext3 -b 1024");
    // Here-strings and $'...' are bash syntax, so the command goes through bash -c. The volume
    // path is quoted twice, once for bash and once for the shell that starts it.
    Run("bash -c " + ShellQuote(std::string("debugfs -w ") + c.edit + " " + ShellQuote(volume)));
    const std::string before = SectorsSha256(volume, 0, 65536);
    {
      ImageDisk disk(volume);
      partition_info info = Whole(disk, FS_EXT3);
      EXPECT_EQ(Text(info.Check()), c.check);
      partition_info quick = Whole(disk, FS_EXT3);
      EXPECT_EQ(Text(quick.Refresh()), c.quick);
      partition_info target = Whole(disk, FS_EXT3);
      fs_params label;
      label.has_label = 1;
      std::strcpy(label.label, "NEW");
      EXPECT_EQ(Text(target.SetLabel(label, nullptr)), c.label);
      EXPECT_EQ(disk.write_calls, 0);
    }
    EXPECT_EQ(SectorsSha256(volume, 0, 65536), before);
  }
}

// A volume is checked as ext3 only with a journal and as ext2 only without one.
TEST_F(Ext2Check, KindFollowsTheJournal) {
  for (int32_t fs : {FS_EXT2, FS_EXT3}) {
    std::string volume = Make("k.img", 16ull << 20, std::string(kMke2fs) + (fs == FS_EXT3 ? " -t ext3" : " -t ext2"));
    ImageDisk disk(volume);
    // Names the opposite kind on purpose: an ext3 volume opened as ext2 and an ext2 volume opened
    // as ext3 must both fail, while detection on the same disk finds the right one.
    partition_info wrong = Whole(disk, fs == FS_EXT3 ? FS_EXT2 : FS_EXT3);
    EXPECT_EQ(Text(wrong.Refresh()), "Invalid format");
    partition_info detected = Whole(disk, FS_NONE);
    detected.detect = 1;
    EXPECT_EQ(Text(detected.Refresh()), "(success)");
    EXPECT_EQ(detected.fs, fs);
  }
}

// Superblocks damaged field by field: every value is tested before it sizes anything.
TEST_F(Ext2Check, SuperblockBounds) {
  struct Case {
    const char* name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    const char* outcome;
  };
  // Values are little-endian. {1, 0x40, 0, 0} is 16385 blocks, one more than the 16384 that fit in
  // 16 MiB. {3, 0, 0, 0} gives 1024 << 3 = 8192-byte blocks. {0, 0, 1, 0} is 65536 blocks per
  // group, while a 1 KiB bitmap has bits for 8192. {1, 8, 0, 0} is 2049 inodes per group, which at
  // 8 inodes to a block do not fill whole blocks.
  const Case cases[] = {
      {"no magic", 56, {0, 0}, "Invalid format"},
      {"block size 8K", 24, {3, 0, 0, 0}, "Invalid format"},
      {"no blocks", 4, {0, 0, 0, 0}, "Invalid format"},
      {"one block longer than the partition", 4, {1, 0x40, 0, 0}, "Invalid partition size"},
      {"no blocks per group", 32, {0, 0, 0, 0}, "Invalid format"},
      {"huge blocks per group", 32, {0, 0, 1, 0}, "Invalid format"},
      {"inodes per group not whole blocks", 40, {1, 8, 0, 0}, "Invalid format"},
      {"inode count disagrees", 0, {1, 0, 0, 0}, "Invalid format"},
      {"first data block past the end", 20, {0, 0, 0, 1}, "Invalid format"},
      {"first inode below 11", 84, {5, 0, 0, 0}, "Invalid format"},
      {"inode size 64", 88, {64, 0}, "Invalid format"},
      {"creator not Linux", 72, {3, 0, 0, 0}, "Unsupported FS version"},
      {"revision 2", 76, {2, 0, 0, 0}, "Unsupported FS version"},
      {"fragment size differs", 28, {1, 0, 0, 0}, "Unsupported FS version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string volume = Make("s.img", 16ull << 20, std::string(kMke2fs) + " -t ext2 -b 1024");
    // The superblock starts at byte 1024 of the volume whatever the block size, and the offsets in
    // the table count from there.
    PokeBytes(volume, 1024 + c.offset, c.bytes);
    ImageDisk disk(volume);
    partition_info info = Whole(disk, FS_EXT2);
    EXPECT_EQ(Text(info.Check()), c.outcome);
  }
}

// Damage made with debugfs gives the error the check names for it.
TEST_F(Ext2Check, CorruptionFixtures) {
  struct Case {
    const char* name;
    // debugfs commands, one per line. %SMALL0%, %BIG0% and %ACL% stand for block numbers that are
    // known only once the volume has been filled.
    std::string script;
    const char* outcome;
    uint32_t warnings;
  };
  // Some values sit just past a limit. small has 5 data blocks and 1 attribute block, 12 sectors,
  // so i_blocks of 14 is one block too many. An inode has 60 bytes for a link's text, so 59
  // characters leave room for the closing zero and 60 do not. d/sub has one 1 KiB block, so a size
  // of 2048 runs past it.
  const Case cases[] = {
      {"intact", "", "(success)", 0},
      {"extra entry naming a file", "ln small small2", "Inconsistent link count", 0},
      {"link count one too high", "sif small links_count 2", "Inconsistent link count", 0},
      {"used block left free in the bitmap", "freeb %SMALL0%", "Block bitmap corrupted", 0},
      {"free block marked used", "setb 15000", "(success)", 8},
      {"named inode left free in the bitmap", "freei small", "Directory corrupted", 0},
      {"unused inode marked in the bitmap", "seti <30>", "I-node bitmap corrupted", 0},
      {"unknown inode type", "sif small mode 0170644", "I-node corrupted", 0},
      {"block claimed twice", "sif small block[1] %BIG0%", "Invalid block list", 0},
      {"directory size past its blocks", "sif d/sub size 2048", "Invalid file size", 0},
      {"directory with a hole", "expand_dir d/sub\nsif d/sub block[0] 0", "Directory corrupted", 0},
      {"block bitmap outside its group", "set_bg 1 block_bitmap 5", "Group descriptor corrupted", 0},
      {"attribute block without magic", "zap_block -o 0 -l 4 -p 0 %ACL%", "Attribute list corrupted", 0},
      {"entry with a slash", "mknod a/b p", "Directory corrupted", 0},
      {"fast link of 59 bytes", "symlink l59 " + std::string(59, 'x'), "(success)", 0},
      {"fast link claiming 60 bytes", "symlink l59 " + std::string(59, 'x') + "\nsif l59 size 60", "(success)", 16},
      {"empty link", "symlink le x\nsif le size 0", "(success)", 16},
      {"i_blocks off by one block", "sif small blocks 14", "Invalid block list", 0},
      {"deleted time on a used inode", "sif small dtime 5", "I-node corrupted", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string volume = Make("c.img", 32ull << 20, std::string(kMke2fs) + " -t ext2 -b 1024");
    Fill(volume, true);
    // Asks debugfs which block holds the start of a file. Going through stoul and back strips the
    // newline, leaving bare digits to paste into a script.
    auto block_of = [&](const std::string& path) {
      std::string out =
          RunCommand("debugfs -R " + ShellQuote("bmap " + path + " 0") + " " + ShellQuote(volume) + " 2>/dev/null");
      return std::to_string(std::stoul(out));
    };
    auto acl_of = [&](const std::string& path) {
      std::string out =
          RunCommand("debugfs -R " + ShellQuote("stat " + path) + " " + ShellQuote(volume) + " 2>/dev/null");
      size_t at = out.find("File ACL: ");
      return std::to_string(std::stoul(out.substr(at + 10)));
    };
    std::string script = c.script;
    // All the numbers are looked up before the volume is edited. Only the first occurrence of each
    // key is replaced, which is enough because no script uses a key twice.
    for (auto [key, value] : {std::pair<std::string, std::string>{"%SMALL0%", block_of("small")},
                              {"%BIG0%", block_of("d/big")},
                              {"%ACL%", acl_of("d/big")}}) {
      size_t at = script.find(key);
      if (at != std::string::npos) script.replace(at, key.size(), value);
    }
    const uint32_t free_before = Number(Dumpe2fs(volume), "Free blocks");
    if (!script.empty()) {
      std::string file = dir_.file("edit.debugfs");
      // The script is an argument of printf and not its format, so a percent sign in it is left
      // alone. The format adds the newline that ends the last command.
      Run("printf '%s\\n' " + ShellQuote(script) + " > " + ShellQuote(file));
      Debugfs(volume, "-f " + ShellQuote(file));
    }
    ImageDisk disk(volume);
    partition_info info = Whole(disk, FS_EXT2);
    EXPECT_EQ(Text(info.Check()), c.outcome);
    if (!info.fs_error) {
      EXPECT_EQ(info.fs_warnings, c.warnings);
      // Only the setb case expects this warning. The free count must equal the one from before the
      // edit: a block marked used that no file names is still reported as free, although
      // SectorsInUse keeps it.
      if (c.warnings == 8) {
        EXPECT_EQ(info.blocks_free, free_before);
      }
    }
  }
}

// The block maps are read ahead of the walk, level by level and more than the read-ahead holds at
// once (300 single-indirect files with 1 KiB blocks), over single-, double- and triple-indirect
// maps: a fault planted in a map block of each level, or in a run of consecutive blocks a map
// names, is refused by the check, and by a grow in place with nothing written; the intact volume
// grows and e2fsck passes it.
TEST_F(Ext2Check, FaultsInEachLevelOfTheMapsReadAheadAreRefused) {
  constexpr uint64_t kOld = 32ull << 20, kNew = 48ull << 20;
  const std::string pristine = Make("maps.img", kOld, std::string(kMke2fs) + " -t ext2 -b 1024");
  FillSmallSparse(pristine);
  // 13000 bytes need 13 blocks of 1 KiB: 12 hang directly from the inode and the last needs a
  // single-indirect map. So each of the 300 files adds exactly one map block, holding one pointer.
  const std::string one = dir_.file("13k");
  Run("head -c 13000 /dev/urandom > " + ShellQuote(one));
  std::string script = "mkdir many\n";
  for (int f = 0; f < 300; ++f) script += "write " + one + " many/f" + std::to_string(f) + "\n";
  const std::string file = dir_.file("many.debugfs");
  Run("printf '%s' " + ShellQuote(script) + " > " + ShellQuote(file));
  Debugfs(pristine, "-f " + ShellQuote(file));
  ASSERT_EQ(Fsck(pristine), 0);

  // Finds the first map block of a kind in the listing debugfs prints. The opening parenthesis is
  // part of the search, so IND does not match inside (DIND) or (TIND). The result is 0 when the
  // file has no such map, which the assertion further down catches.
  auto stat_block = [&](const std::string& path, const std::string& tag) -> uint32_t {
    const std::string out =
        RunCommand("debugfs -R " + ShellQuote("stat " + path) + " " + ShellQuote(pristine) + " 2>/dev/null");
    const size_t at = out.find("(" + tag + "):");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + tag.size() + 3)));
  };
  auto first_data = [&](const std::string& path) {
    return static_cast<uint32_t>(std::stoul(
        RunCommand("debugfs -R " + ShellQuote("bmap " + path + " 0") + " " + ShellQuote(pristine) + " 2>/dev/null")));
  };
  uint32_t inode_table = 0;
  {
    const std::string dump = RunCommand("dumpe2fs " + ShellQuote(pristine) + " 2>/dev/null");
    const size_t at = dump.find("Inode table at ");
    ASSERT_NE(at, std::string::npos);
    inode_table = static_cast<uint32_t>(std::stoul(dump.substr(at + 15)));
  }
  const uint32_t blocks = Number(Dumpe2fs(pristine), "Block count");
  // The only data of d/sparse lies at its very end, so these three blocks form one chain: the
  // triple map points to the double one, and that to the single one.
  const uint32_t tind = stat_block("d/sparse", "TIND"), dind = stat_block("d/sparse", "DIND"),
                 ind = stat_block("d/sparse", "IND"), last_ind = stat_block("many/f299", "IND"),
                 big_ind = stat_block("d/big", "IND");
  ASSERT_TRUE(tind && dind && ind && last_ind && big_ind && tind != dind && dind != ind);
  const uint32_t small0 = first_data("small"), many0 = first_data("many/f0");

  struct Case {
    const char* name;
    uint32_t map;    // the map block planted in; 0: none
    uint32_t value;  // the pointer written over its first one
    const char* outcome;
    bool run = false;  // every pointer of the map rewritten: value, value + 1, ...
  };
  // Planting blocks is the smallest number past the end and UINT32_MAX the largest. The run from
  // small0 - 3 reaches the first block of small at its fourth pointer. The run from blocks - 10
  // has ten valid numbers before the first bad one, so testing only the start of a run would miss
  // it.
  const Case cases[] = {
      {"intact", 0, 0, "(success)"},
      {"triple: pointer past the end", tind, blocks + 5, "Invalid block list"},
      {"triple: block used twice", tind, small0, "Invalid block list"},
      {"triple: pointer into an inode table", tind, inode_table, "Invalid block list"},
      {"double: pointer past the end", dind, blocks, "Invalid block list"},
      {"double: block used twice", dind, small0, "Invalid block list"},
      {"double: pointer into an inode table", dind, inode_table + 1, "Invalid block list"},
      {"single: pointer past the end", ind, UINT32_MAX, "Invalid block list"},
      {"single: block used twice", ind, small0, "Invalid block list"},
      {"single: pointer into an inode table", ind, inode_table, "Invalid block list"},
      {"last file's map: block used twice", last_ind, many0, "Invalid block list"},
      {"a run into the inode tables", big_ind, inode_table, "Invalid block list", true},
      {"a run over another file's blocks", big_ind, small0 - 3, "Invalid block list", true},
      {"a run past the end", big_ind, blocks - 10, "Invalid block list", true},
  };
  const std::string volume = dir_.file("v.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(volume));
    if (c.map) {
      const std::vector<uint8_t> table = PeekBytes(volume, uint64_t{c.map} * 1024, 1024);
      // Looks for the first pointer in use, since the maps of d/sparse begin with zeros for holes.
      // A run rewrites 256 pointers, a whole map block, so it must start at slot 0; d/big has 4883
      // blocks of data, which fills its single-indirect map from the start.
      size_t slot = 0;
      while (slot < 256 && !(table[4 * slot] | table[4 * slot + 1] | table[4 * slot + 2] | table[4 * slot + 3])) ++slot;
      ASSERT_LT(slot, 256u);
      std::vector<uint8_t> planted;
      for (uint32_t k = 0; k < (c.run ? 256u : 1u); ++k) {
        const uint32_t v = c.value + k;
        planted.insert(planted.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                       static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
      }
      PokeBytes(volume, uint64_t{c.map} * 1024 + 4 * slot, planted);
    }
    {
      ImageDisk disk(volume);
      partition_info info = Whole(disk, FS_EXT2);
      EXPECT_EQ(Text(info.Check()), c.outcome);
    }
    // The image is lengthened only after the check, which therefore saw a disk of the old size.
    // The new hash is taken afterwards and covers the added 16 MiB too.
    Run("truncate -s " + std::to_string(kNew) + " " + ShellQuote(volume));
    const std::string before = SectorsSha256(volume, 0, kNew / 512);
    {
      ImageDisk disk(volume);
      // The grow must give the same answer as the check did. For a damaged map that means refusing
      // before the first write, which the hash below confirms.
      EXPECT_EQ(GrowInPlace(disk, kOld), c.outcome);
    }
    if (c.map) {
      EXPECT_EQ(SectorsSha256(volume, 0, kNew / 512), before);
    } else {
      std::string fsck;
      EXPECT_EQ(Fsck(volume, &fsck), 0) << fsck;
      EXPECT_EQ(Number(Dumpe2fs(volume), "Block count"), kNew / 1024);
    }
  }
}

// The inode tables of a young volume are mostly holes of its image: they are checked as zeros
// without being read, with the verdict and counts of a check that reads them, also where the
// bitmap calls an inode in a hole used.
TEST_F(Ext2Check, HolesOfTheInodeTablesAreCheckedAsZerosWithoutBeingRead) {
  struct Case {
    const char* name;
    const char* script;
    const char* outcome;
  } cases[] = {
      {"intact", "", "(success)"},
      // Group 3 of four holds no file: its inodes' table blocks are holes.
      {"inode in a hole marked used in the bitmap", "seti <6200>", "I-node bitmap corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 32768 blocks make 4 groups of 8192, so 8192 inodes are 2048 to a group and group 3 starts at
    // inode 6145. At 128 bytes each, the tables take 1 MiB in all.
    const std::string volume = Make("h.img", 32ull << 20, std::string(kMke2fs) + " -t ext2 -b 1024 -N 8192");
    Fill(volume, true);
    if (*c.script) Debugfs(volume, "-R " + ShellQuote(c.script));
    struct Seen {
      std::string outcome;
      uint32_t blocks_free, inodes_free, files, dirs;
      uint32_t reads;
    };
    // Each call opens the image anew, so the read counter covers one check alone. tell_holes must
    // be set before Check, as it decides whether the disk reports the holes.
    auto check = [&](bool tell_holes) {
      ImageDisk disk(volume);
      disk.tell_holes = tell_holes;
      partition_info info = Whole(disk, FS_EXT2);
      const std::string outcome = Text(info.Check());
      return Seen{outcome, info.blocks_free, info.inodes_free, info.files, info.dirs, disk.reads};
    };
    // Both checks see the same volume, so any difference comes from the holes alone. The last
    // expectation wants at least 1024 sectors saved, 512 KiB or half of the tables.
    const Seen told = check(true), read = check(false);
    EXPECT_EQ(told.outcome, c.outcome);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(told.blocks_free, read.blocks_free);
    EXPECT_EQ(told.inodes_free, read.inodes_free);
    EXPECT_EQ(told.files, read.files);
    EXPECT_EQ(told.dirs, read.dirs);
    // 1 MiB of tables, of which the three groups without files are holes but for the blocks of
    // the inodes the fill used.
    EXPECT_LE(told.reads + 1024, read.reads) << "sectors read: " << told.reads << " with the holes told, "
                                             << read.reads << " without";
  }
}

}  // namespace

namespace {

// Damage anywhere in the metadata and the first directories gives a coded answer, never a crash
// or a read outside a buffer (the sanitizers watch).
TEST_F(Ext2Check, RandomDamageGivesCodedAnswers) {
  std::string volume = Make("r.img", 16ull << 20, std::string(kMke2fs) + " -t ext2 -b 1024");
  FillSmallSparse(volume);
  const std::vector<uint8_t> pristine = PeekBytes(volume, 0, 400 * 1024);
  // A fixed seed makes the damage the same in each run, so a failing round can be repeated.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainder is taken.
    return state >> 8;
  };
  const std::string target = dir_.file("copy.img");
  Run("truncate -s 12M " + ShellQuote(target));
  int failures = 0, copies = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> damaged = pristine;
    // The mask lies between 1 and 255, never 0, so each step really changes the byte it hits.
    for (int k = 0; k < 8; ++k) damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1 + next() % 255);
    // Writes back the whole 400 KiB, which also wipes out the damage of the round before.
    PokeBytes(volume, 0, damaged);
    ImageDisk disk(volume);
    partition_info info = Whole(disk, FS_EXT2);
    Message m = info.Check();
    if (m) {
      ++failures;
      EXPECT_NE(MessageCode(m), kCodeInternal) << Text(m);
    } else if (copies < 20) {
      // What the check accepts, the copy must take without crashing (its answer may be an error).
      ++copies;
      ImageDisk target_disk(target);
      partition_info destination = Place(target_disk, 0, 12 * 2048);
      fs_params params;
      params.kind = FS_EXT2;
      destination.CopyFrom(info, params, nullptr);
    }
  }
  // Both outcomes must occur at least once; otherwise the damage would be too heavy to reach the
  // copy or too light to test the refusals.
  EXPECT_GT(failures, 0);
  EXPECT_GT(copies, 0);
}

}  // namespace
