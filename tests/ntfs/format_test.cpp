// Volumes formatted by the engine, judged by ntfsinfo, ntfsls, ntfsresize and ntfsfix, then
// filled through ntfs-3g and checked again.
#include <gtest/gtest.h>

#include "library/endian.h"
#include "ntfs/format_tables.h"
#include "ntfs/fs_ntfs.h"
#include "tests/ntfs/ntfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

class NtfsFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  // block is the cluster size in sectors, and 0 leaves the choice to the engine. The label must
  // fit the field, which holds 32 units of 16 bits.
  static fs_params Params(uint8_t block, const std::u16string& label = u"TABULON") {
    fs_params params;
    params.kind = FS_NTFS;
    params.block = block;
    params.has_label = 1;
    for (size_t i = 0; i < label.size(); ++i) put_le16(reinterpret_cast<uint8_t*>(params.label) + 2 * i, label[i]);
    return params;
  }
  TempDir dir_;
};

TEST_F(NtfsFormat, ToolsAcceptTheNewVolume) {
  struct Case {
    const char* name;
    uint64_t bytes;
    uint8_t block;
    uint32_t cluster_bytes;
  };
  // The last row has 131075 sectors, which is no multiple of the 8 in a cluster, so the end of the
  // volume does not fall on a cluster boundary.
  const Case cases[] = {
      {"300 MB, automatic: 512-byte clusters", 300 << 20, 0, 512},
      {"1.5 GB, automatic: 2 KB clusters", 1536ull << 20, 0, 2048},
      {"64 MB, 4 KB clusters", 64 << 20, 8, 4096},
      {"64 MB, 16 KB clusters (index blocks below a cluster)", 64 << 20, 32, 16384},
      {"200 MB, 64 KB clusters", 200 << 20, 128, 65536},
      {"an odd size, 4 KB clusters", (64 << 20) + 3 * 512, 8, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeImage(dir_, "vol.img", {c.bytes, "", {}});
    {
      // The scope ends the engine's hold on the image before the tools open it.
      ImageDisk disk(image);
      partition_info info = Whole(disk);
      ASSERT_EQ(Text(info.Format(Params(c.block))), "(success)");
      EXPECT_EQ(info.fs, FS_NTFS);
      // info.block is in sectors, so it runs from 1 for 512-byte clusters to 128 for 64 KB ones.
      EXPECT_EQ(info.block * 512, c.cluster_bytes);
    }
    const std::string minfo = Sh("ntfsinfo -m -f " + ShellQuote(image));
    EXPECT_NE(minfo.find("Volume Name: TABULON"), std::string::npos) << minfo;
    EXPECT_NE(minfo.find("Cluster Size: " + std::to_string(c.cluster_bytes)), std::string::npos) << minfo;
    EXPECT_NE(minfo.find("Volume Version: 1.2"), std::string::npos) << minfo;
    ExpectToolsAccept(image);
    const std::string fix = Sh("ntfsfix -n " + ShellQuote(image));
    EXPECT_NE(fix.find("Checking the alternate boot sector... OK"), std::string::npos) << fix;
    // The bare root heading is the whole listing: a stray entry in the new root directory would
    // add a line.
    EXPECT_EQ(Sh("ntfsls -f -R -p / " + ShellQuote(image)), "/:\n");
    ImageDisk disk(image);
    // Starts again from FS_NONE, so the check has to recognise the volume from what is on the disk
    // and not from what Format left in info.
    partition_info back = Whole(disk);
    ASSERT_EQ(Text(back.Check()), "(success)");
    EXPECT_EQ(back.fs, FS_NTFS);
    EXPECT_EQ(back.files, 0u);
    EXPECT_EQ(back.fs_warnings, 0u);
  }
}

// The new volume takes files through ntfs-3g, and the engine's check then agrees with the tools.
TEST_F(NtfsFormat, NewVolumeTakesFiles) {
  if (!CanMount()) GTEST_SKIP() << "filling NTFS volumes needs root and /dev/fuse for ntfs-3g";
  // 512-byte and 4 KB clusters, both small enough for FillTree to add its sparse and compressed
  // files.
  for (uint8_t block : {1, 8}) {
    SCOPED_TRACE(block);
    const std::string image = MakeImage(dir_, "vol.img", {128 << 20, "", {}});
    {
      ImageDisk disk(image);
      partition_info info = Whole(disk);
      ASSERT_EQ(Text(info.Format(Params(block))), "(success)");
    }
    WithMount(dir_, image, [&](const std::string& mp) { FillTree(mp, block * 512); });
    ExpectToolsAccept(image);
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    // The cluster count limits how many bits of $Bitmap are counted, as the file is padded past
    // the end of the volume.
    const ToolCounts judge = JudgeCounts(image, info.blocks);
    EXPECT_EQ(info.files, judge.files);
    EXPECT_EQ(info.dirs, judge.dirs);
    EXPECT_EQ(info.useful, judge.bytes);
    EXPECT_EQ(info.blocks - info.blocks_free, judge.used_clusters);
  }
}

TEST_F(NtfsFormat, LayoutOfTheSystemAreas) {
  struct Case {
    const char* name;
    uint8_t block;
    uint32_t mft, mirror, log, boot_clusters;
  };
  // The mirror holds 4096 bytes, four records of 1 KB, and the log follows it: 375 + 8 = 383 with
  // 512-byte clusters, 48 + 1 = 49 with 4 KB ones.
  const Case cases[] = {
      {"512-byte clusters", 1, 8, 375, 383, 7},
      {"4 KB clusters", 8, 2, 48, 49, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NTFSProcessor p;
    // No disk is needed, because the layout is worked out from the size alone: 2 << 20 sectors are
    // 1 GB.
    p.SetPartition(nullptr, 512, 0, 2 << 20, nullptr, nullptr, nullptr);
    p.CalculateParameters(Params(c.block), nullptr);
    EXPECT_EQ(p.mft_cluster, c.mft);
    EXPECT_EQ(p.mirror_cluster, c.mirror);
    EXPECT_EQ(p.used_clusters, c.log);
    EXPECT_EQ(p.boot_clusters, c.boot_clusters);
  }
  // Log sizes: 1 percent, at most 64 MB, at least 2 MB; the extra at most half a percent.
  struct Log {
    uint32_t clusters;
    uint32_t log;
  };
  // With 4 KB clusters, 1 percent of 3000 is 30, raised to 512 clusters or 2 MB. For 1000000 the
  // result is 512 plus half a percent, 5000. For 100000000 it stops at 16384 clusters, which is 64
  // MB.
  for (const Log& l : {Log{3000, 512}, Log{1000000, 5512}, Log{100000000, 16384}}) {
    NTFSProcessor p;
    // The extra sector is for the backup boot sector and must not show up in p.blocks.
    p.SetPartition(nullptr, 512, 0, l.clusters * 8 + 1, nullptr, nullptr, nullptr);
    p.CalculateParameters(Params(8), nullptr);
    EXPECT_EQ(p.blocks, l.clusters);
    EXPECT_EQ(p.log_clusters, l.log) << l.clusters;
  }
  NTFSProcessor p;
  p.SetPartition(nullptr, 512, 0, 2 << 20, nullptr, nullptr, nullptr);
  // Three sectors per cluster is not a power of two.
  EXPECT_EQ(Text(CatchToMessage([&] { p.CalculateParameters(Params(3), nullptr); })), "Format impossible");
  NTFSProcessor small;
  // 4000 sectors are 2048000 bytes, less than the smallest log of 2 MB alone.
  small.SetPartition(nullptr, 512, 0, 4000, nullptr, nullptr, nullptr);
  EXPECT_EQ(Text(CatchToMessage([&] { small.CalculateParameters(Params(1), nullptr); })), "Format impossible");
}

TEST_F(NtfsFormat, UpcaseTable) {
  // One 16-bit entry for each of the 65536 code units.
  std::vector<uint8_t> table(0x20000);
  BuildUpcaseTable(table.data());
  auto up = [&](uint32_t u) { return le16(table.data() + 2 * u); };
  EXPECT_EQ(up(0x00FF), 0x0178);
  EXPECT_EQ(up(0x0101), 0x0100);
  EXPECT_EQ(up(0x0100), 0x0100);
  // Final sigma shares its capital with the ordinary sigma, so the table is not a fixed shift
  // between letter pairs; a capital such as 0x0100 maps to itself.
  EXPECT_EQ(up(0x03C2), 0x03A3);
  EXPECT_EQ(up('a'), 'A');
  EXPECT_EQ(up('A'), 'A');
  EXPECT_EQ(up(0xFF5A), 0xFF3A);
}

}  // namespace
