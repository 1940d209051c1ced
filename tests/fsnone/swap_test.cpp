/*
 * Exercises swap areas held in real image files: areas made by mkswap, by the engine's own format
 * or byte by byte are opened, formatted, detected and copied through partition_info. The counts
 * that come back are compared with values worked out from 4096-byte pages and 512-byte sectors.
 * The fixture registers the processors before each test and owns the temporary directory that
 * holds the images. mkswap, blkid and swaplabel act as independent judges, so the machine running
 * the tests needs them. The layout test needs no image and drives the processor directly.
 */
#include "fsnone/fs_swap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fsnone/fs_none.h"
#include "generic/driver/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

std::string Text(Message m) { return m ? MessageText(m) : "(success)"; }

// Shifting works on the value, so the low byte comes first on a host of either byte order: 2048
// (0x800) becomes 00 08 00 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  // A swap area alone in a file, made by mkswap.
  std::string Mkswap(uint64_t bytes) {
    std::string area = MakeImage(dir_, "area.swap", {bytes, "", {}});
    Run("mkswap " + ShellQuote(area));
    return area;
  }
  // Returns void because ASSERT_EQ needs that. A failed command ends only this function: Mkswap
  // still returns its path and the calling test goes on, with the failure recorded. The redirect
  // puts error output into the failure text.
  static void Run(const std::string& command) {
    int rc = 0;
    std::string out = RunCommand(command + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << command << "\n" << out;
  }
  // last_sector is the number of the last sector, not a count, hence the + 1.
  static partition_info Whole(ImageDisk& disk, int32_t fs) {
    return Place(disk, 0, disk.last_sector + 1, fs);
  }
  TempDir dir_;
};

// Areas made by mkswap, some with their header edited afterwards, opened as the engine does.
TEST_F(Swap, OpensAreasMadeByMkswap) {
  constexpr uint64_t kBytes = 8 << 20;
  // 8 MiB / 4096 = 2048 pages, numbered 0 to 2047. The highest page that may be listed as bad is
  // therefore kPages - 1.
  constexpr uint32_t kPages = kBytes / 4096;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> edit;
    const char* outcome;
    int32_t fs;
    uint32_t bad;
  };
  // Writes the count at byte 1032 and the page numbers as 32-bit values from byte 1536: {5, 9,
  // 2047} puts 3 at 1032 and the entries at 1536, 1540 and 1544. The inner lambda copies the list
  // because it runs long after the parameter has gone.
  auto bad_pages = [](std::vector<uint32_t> list) {
    return [list](const std::string& area) {
      PokeBytes(area, 1032, Le32(static_cast<uint32_t>(list.size())));
      for (size_t i = 0; i < list.size(); ++i) PokeBytes(area, 1536 + 4 * i, Le32(list[i]));
    };
  };
  // The version is at byte 1024, the last page number at 1028 and the signature at 4086. Between
  // 1536 and 4086 there is room for 637 whole entries (2550 / 4), so 638 is one too many. A last
  // page of 2048 means 2049 pages in a partition of 2048; that case alone among the failures keeps
  // the swap kind, because the header itself is well formed.
  const Case cases[] = {
      {"as made", [](const std::string&) {}, "(success)", FS_LINUXSWAP, 0},
      {"three bad pages", bad_pages({5, 9, kPages - 1}), "(success)", FS_LINUXSWAP, 3},
      {"bad page past the last page", bad_pages({5, kPages}), "Invalid format", FS_NONE, 0},
      {"bad page zero", bad_pages({0}), "Invalid format", FS_NONE, 0},
      {"bad page listed twice", bad_pages({7, 9, 7}), "Invalid format", FS_NONE, 0},
      {"638 bad pages", [](const std::string& a) { PokeBytes(a, 1032, Le32(638)); }, "Invalid format", FS_NONE, 0},
      {"version 2", [](const std::string& a) { PokeBytes(a, 1024, Le32(2)); }, "Unsupported FS version", FS_NONE, 0},
      {"version 0", [](const std::string& a) { PokeBytes(a, 1024, Le32(0)); }, "Invalid format", FS_NONE, 0},
      {"larger than its partition", [](const std::string& a) { PokeBytes(a, 1028, Le32(kPages)); },
       "Invalid partition size", FS_LINUXSWAP, 0},
      {"no signature", [](const std::string& a) { PokeBytes(a, 4086, {'X'}); }, "Invalid format", FS_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits go into the file itself, so each case starts from a newly made area; otherwise the bad
    // pages of one would reach the next.
    std::string area = Mkswap(kBytes);
    c.edit(area);
    ImageDisk disk(area);
    partition_info info = Whole(disk, FS_LINUXSWAP);
    Message m = info.Refresh();
    EXPECT_EQ(Text(m), c.outcome);
    EXPECT_EQ(info.fs, c.fs);
    if (!m) {
      EXPECT_EQ(info.block, 8u);
      EXPECT_EQ(info.blocks, kPages);
      EXPECT_EQ(info.blocks_bad, c.bad);
      // Page 0 holds the header and is not usable, so three bad pages leave 2048 - 3 - 1 = 2044
      // free.
      EXPECT_EQ(info.blocks_free, kPages - c.bad - 1);
      EXPECT_EQ(info.fs_size, kPages * 8);
    }
  }
}

// The old form is still read: a bitmap of usable pages before "SWAP-SPACE".
TEST_F(Swap, OpensTheOldBitmapForm) {
  std::string area = MakeImage(dir_, "old.swap", {1 << 20, "", {}});
  std::vector<uint8_t> page(4096, 0);
  // Page i is bit i % 8 of byte i / 8, and a set bit means usable: page 10 would be bit 2 of byte
  // 1. Page 0 stays clear because it holds this bitmap.
  for (uint32_t i = 1; i < 100; ++i)
    if (i != 10 && i != 20) page[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  std::memcpy(page.data() + 4086, "SWAP-SPACE", 10);
  PokeBytes(area, 0, page);
  ImageDisk disk(area);
  partition_info info = Whole(disk, FS_LINUXSWAP);
  ASSERT_EQ(Text(info.Refresh()), "(success)");
  // The size comes from the highest set bit, 99, plus one, and not from the 256 pages the file
  // could hold. Clear bits 10 and 20 count as bad, page 0 does not, and 100 - 2 - 1 = 97 pages are
  // free.
  EXPECT_EQ(info.blocks, 100u);
  EXPECT_EQ(info.blocks_bad, 2u);
  EXPECT_EQ(info.blocks_free, 97u);
}

// Every area the engine makes has the version-1 header, whatever its size, and Linux's own
// tools take it.
TEST_F(Swap, FormattedAreasAreAcceptedByBlkidAndSwaplabel) {
  // The old bitmap has 4086 * 8 = 32688 bits before its signature, so the last two sizes stand on
  // either side of what that form could describe. The extra 1536 bytes do not fill a page and must
  // not be counted.
  for (uint32_t pages : {16u, 32688u, 32689u}) {
    SCOPED_TRACE(pages);
    std::string area = MakeImage(dir_, "new.swap", {uint64_t{pages} * 4096 + 1536, "", {}});
    {
      ImageDisk disk(area);
      partition_info info = Whole(disk, FS_NONE);
      fs_params params;
      params.kind = FS_LINUXSWAP;
      ASSERT_EQ(Text(info.Format(params)), "(success)");
      EXPECT_EQ(info.blocks, pages);
      // The same number for 16 pages as for 32689: the cost of a format does not grow with the
      // area.
      EXPECT_EQ(disk.writes, 8u);
      EXPECT_EQ(Text(info.Refresh()), "(success)");
      EXPECT_EQ(info.fs, FS_LINUXSWAP);
      EXPECT_EQ(info.blocks, pages);
    }
    int rc = 0;
    std::string blkid = RunCommand("blkid -p -o export " + ShellQuote(area) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << blkid;
    EXPECT_NE(blkid.find("TYPE=swap"), std::string::npos) << blkid;
    EXPECT_NE(blkid.find("VERSION=1"), std::string::npos) << blkid;
    std::string label = RunCommand("swaplabel " + ShellQuote(area) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << label;
  }
}

TEST_F(Swap, LayoutCalculation) {
  LinuxSwapProcessor other_swap;
  NoFSProcessor raw;
  struct Case {
    const char* name;
    uint32_t sector_size, sectors;
    uint8_t block;
    bool minimal;
    FSProcessor* source;
    const char* outcome;
    uint32_t blocks;
  };
  // Sizes are rounded down to whole pages: 8007 / 8 gives 1000 with 7 sectors over, and 15 / 8
  // gives one page, below the minimum of two. A given block size must come to 4096 bytes, so 4
  // sectors of 512 are refused.
  const Case cases[] = {
      {"minimal area", 512, 80000, 0, true, nullptr, "(success)", 2},
      {"whole pages of the partition", 512, 8007, 0, false, nullptr, "(success)", 1000},
      {"2048-byte sectors", 2048, 1000, 2, false, nullptr, "(success)", 500},
      {"page size given in sectors", 512, 800, 8, false, &other_swap, "(success)", 100},
      {"wrong block size", 512, 800, 4, false, nullptr, "Format impossible", 0},
      {"one page only", 512, 15, 0, false, nullptr, "Format impossible", 0},
      {"sector larger than a page", 8192, 100, 0, false, nullptr, "Format impossible", 0},
      {"source of another kind", 512, 800, 0, false, &raw, "Resize impossible", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxSwapProcessor p;
    p.SetPartition(nullptr, c.sector_size, 0, c.sectors, nullptr, nullptr, nullptr);
    fs_params params;
    params.block = c.block;
    params.minimal = c.minimal;
    EXPECT_EQ(Text(CatchToMessage([&] { p.CalculateParameters(params, c.source); })), c.outcome);
    // A zero count marks the refused cases, whose fields are not looked at.
    if (c.blocks) {
      EXPECT_EQ(p.blocks, c.blocks);
      EXPECT_EQ(p.fs_size, c.blocks * (4096 / c.sector_size));
      EXPECT_EQ(p.blocks_free, c.blocks - 1);
    }
  }
}

// The file system of each partition of a disk, recognised through the factory.
TEST_F(Swap, DetectionOnAPartitionedImage) {
  std::string image = MakeImage(dir_, "disk.img",
                                {64ull << 20,
                                 "start=2048, size=20480, type=82\n"
                                 "start=22528, size=20480, type=6\n"
                                 "start=43008, size=20480, type=83\n",
                                 {{1, "mkswap"}, {2, "mkfs.vfat -F 16"}}});
  ImageDisk disk(image);
  struct Case {
    const char* name;
    uint32_t begin;
    int32_t guess;
    int32_t fs;
    const char* outcome;
  };
  const Case cases[] = {
      {"swap by its type", 2048, FS_LINUXSWAP, FS_LINUXSWAP, "(success)"},
      {"swap guessed as nothing", 2048, FS_NONE, FS_LINUXSWAP, "(success)"},
      {"FAT16 by its type", 22528, FS_FAT16, FS_FAT16, "(success)"},
      {"FAT16 guessed as nothing", 22528, FS_NONE, FS_FAT16, "(success)"},
      {"empty Linux partition", 43008, FS_NONE, FS_NONE, "(success)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    partition_info info;
    info.disk = &disk;
    info.begin = c.begin;
    info.size = 20480;
    info.fs = c.guess;
    // With detect set, the guess only decides which kind is tried first, so a wrong guess still
    // ends at the right kind.
    info.detect = 1;
    EXPECT_EQ(Text(info.Refresh()), c.outcome);
    EXPECT_EQ(info.fs, c.fs);
    EXPECT_EQ(info.begin, c.begin);
  }
}

TEST_F(Swap, CopyFormatsTheDestination) {
  std::string image = MakeImage(dir_, "copy.img", {16ull << 20, "", {}});
  Run("mkswap -L OLD " + ShellQuote(image) + " 4096");  // first 4 MiB
  ImageDisk disk(image);
  partition_info source = Whole(disk, FS_LINUXSWAP);
  // The source is 8192 sectors, or 1024 pages, and the destination 12288 sectors, or 1536 pages.
  // The expected 1536 shows that the new area is laid out for its own partition and does not
  // inherit the source's size.
  source.size = 8192;
  partition_info destination = Whole(disk, FS_NONE);
  destination.begin = 16384;
  destination.size = 12288;
  fs_params params;
  params.kind = FS_LINUXSWAP;
  uint8_t modified = 0;
  ASSERT_EQ(Text(destination.CopyFrom(source, params, &modified)), "(success)");
  EXPECT_EQ(destination.fs, FS_LINUXSWAP);
  EXPECT_EQ(destination.blocks, 1536u);
  // A new record has to get its numbers from the medium, so this shows that the header was really
  // written.
  partition_info reread = Whole(disk, FS_LINUXSWAP);
  reread.begin = 16384;
  reread.size = 12288;
  ASSERT_EQ(Text(reread.Refresh()), "(success)");
  EXPECT_EQ(reread.blocks, 1536u);
}

}  // namespace
