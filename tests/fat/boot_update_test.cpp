// The in-place boot-sector update after a partition moved, and the backup of a volume's used
// sectors onto another disk.
#include <gtest/gtest.h>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

constexpr uint32_t kBegin = 2048, kSectors = 81920;  // 40 MiB

class FatInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  TempDir dir_;
};

// After a move the hidden-sectors field and the geometry describe the new place; the FAT
// copies are made equal again, and FAT32's backup boot sector follows sector 0.
TEST_F(FatInPlace, UpdateBootSectorDescribesThePlace) {
  for (int32_t kind : {FS_FAT16, FS_FAT32}) {
    SCOPED_TRACE(kind);
    const std::string mkfs = kind == FS_FAT32 ? "mkfs.fat -F 32 -s 1 -h 7" : "mkfs.fat -F 16 -h 7";
    const std::string image = MakeImage(dir_, "disk.img",
                                        {64ull << 20,
                                         "label: dos\nstart=" + std::to_string(kBegin) + ", size=" +
                                             std::to_string(kSectors) + ", type=c\n",
                                         {{1, mkfs}}});
    const std::string at = image + "@@" + std::to_string(uint64_t{kBegin} * 512);
    WriteFile(dir_.file("f"), 20000, 1);
    Sh("mcopy -i " + ShellQuote(at) + " " + ShellQuote(dir_.file("f")) + " ::/F.BIN");
    ImageDisk disk(image);
    partition_info info = Place(disk, kBegin, kSectors, kind);
    ASSERT_EQ(Text(info.Check()), "(success)");
    // The second FAT copy loses the file's chain; the update copies the first over it.
    const uint64_t fat2 = (uint64_t{kBegin} + info.boot + info.fat) * 512;
    PokeBytes(image, fat2, std::vector<uint8_t>(64, 0));
    fs_params params;
    params.kind = kind;
    ASSERT_EQ(Text(CatchToMessage(
                  [&] { RunFSOperation(FSOP_SOURCE_FROM_INFO | FSOP_UPDATE_BOOT, &params, &info, nullptr, nullptr); })),
              "(success)");
    EXPECT_EQ(MinfoValue(at, "hidden sectors"), kBegin);
    EXPECT_EQ(MinfoValue(at, "heads"), 255u);
    EXPECT_EQ(MinfoValue(at, "sectors per track"), 63u);
    EXPECT_EQ(PeekBytes(image, fat2, uint64_t{info.fat} * 512),
              PeekBytes(image, (uint64_t{kBegin} + info.boot) * 512, uint64_t{info.fat} * 512));
    if (kind == FS_FAT32) {
      EXPECT_EQ(PeekBytes(image, (kBegin + 6) * 512ull, 512), PeekBytes(image, kBegin * 512ull, 512));
    }
    partition_info again = info;
    again.check = 0;
    ASSERT_EQ(Text(again.Check()), "(success)");
    EXPECT_EQ(again.fs_warnings, 0u);
  }
}

// The backup holds the reserved sectors, the active FAT, the root and every used cluster at
// their own places: mtools reads every file back from it.
TEST_F(FatInPlace, BackupHoldsEveryUsedSector) {
  for (const char* mkfs : {"mkfs.fat -F 12", "mkfs.fat -F 16 -s 2", "mkfs.fat -F 32 -s 1"}) {
    SCOPED_TRACE(mkfs);
    const std::string image = MakeImage(dir_, "vol.img", {uint64_t{kSectors} * 512, "", {}});
    Sh(std::string(mkfs) + " " + ShellQuote(image));
    const std::string tree = dir_.file("tree");
    Sh("rm -rf " + ShellQuote(tree) + " && mkdir -p " + ShellQuote(tree));
    MakeTree(tree, 1024);
    Sh("mcopy -s -i " + ShellQuote(image) + " " + ShellQuote(tree) + "/* ::/");
    const std::string copy = MakeImage(dir_, "backup.img", {uint64_t{kSectors} * 512, "", {}});
    {
      ImageDisk source_disk(image), backup_disk(copy);
      partition_info source =
          Place(source_disk, 0, kSectors, std::string(mkfs).find("32") != std::string::npos ? FS_FAT32 : FS_FAT16);
      fs_params params;
      params.kind = source.fs;
      ASSERT_EQ(Text(CatchToMessage([&] {
                  RunFSOperation(FSOP_OPEN | FSOP_BACKUP, &params, &source, nullptr, nullptr, &backup_disk);
                })),
                "(success)");
    }
    const std::string out = dir_.file("out");
    Sh("rm -rf " + ShellQuote(out) + " && mkdir -p " + ShellQuote(out));
    Sh("mcopy -s -n -i " + ShellQuote(copy) + " ::/* " + ShellQuote(out));
    Sh("diff -r " + ShellQuote(tree) + " " + ShellQuote(out));
  }
}

}  // namespace
