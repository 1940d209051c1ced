// Boot sectors: our loader templates, the recognition of the loader an existing boot sector
// carries, and the parameter block the writers fill.
#include <gtest/gtest.h>

#include <cstring>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "fat/fat_boot.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

// Compares boot sectors with fixed expectations at three stages. Loader templates are copied into
// a plain buffer and checked byte by byte, and their code area goes to the detector, which must
// name the expected loader or none. Volumes from mkfs.fat then get a template merged with their
// own parameter block, and the loader kind is read back before and after a label change. Last,
// freshly formatted volumes have their parameter block read at raw offsets, with fsck.fat as an
// independent judge.
bool Holds(const uint8_t* s, const char* text) {
  // The explicit length keeps zero bytes from ending the text, so a name is found wherever it lies
  // in the sector.
  const std::string_view all(reinterpret_cast<const char*>(s), 512);
  return all.find(text) != std::string_view::npos;
}

TEST(FatBoot, TemplatesCarryTheirJumpNameAndLoader) {
  struct Case {
    fat_width width;
    uint32_t kind;
    uint8_t jump[3];
    const char* oem;
    const char* loader;
    // Differs from `kind` only in the kLoaderOwn rows, whose loader name the detector reports as
    // kLoaderNone.
    uint32_t detected;
  };
  const Case cases[] = {
      {fat_width::k16, kLoaderDos, {0xEB, 0x3C, 0x90}, "MSWIN4.1", "IO      SYSMSDOS   SYS", kLoaderDos},
      {fat_width::k16, kLoaderRecoveryConsole, {0xEB, 0x3C, 0x90}, "MSWIN4.1", "CMLDR      ", kLoaderRecoveryConsole},
      {fat_width::k16, kLoaderNt, {0xEB, 0x3C, 0x90}, "MSWIN4.1", "NTLDR      ", kLoaderNt},
      {fat_width::k16, kLoaderPtsDos, {0xEB, 0x42, 0x90}, "PTSDOS70", "PTSDOS  SYS", kLoaderPtsDos},
      {fat_width::k16, kLoaderOwn, {0xEB, 0x42, 0x90}, "VERGLAN0", "VERGLAN SYS", kLoaderNone},
      {fat_width::k32, kLoaderDos, {0xEB, 0x58, 0x90}, "MSWIN4.1", "WINBOOT SYS", kLoaderDos},
      {fat_width::k32, kLoaderRecoveryConsole, {0xEB, 0x58, 0x90}, "MSWIN4.1", "CMLDR      ", kLoaderRecoveryConsole},
      {fat_width::k32, kLoaderNt, {0xEB, 0x58, 0x90}, "MSWIN4.1", "NTLDR      ", kLoaderNt},
      {fat_width::k32, kLoaderPtsDos, {0xEB, 0x5E, 0x90}, "PTSDOS70", "PTSDOS  SYS", kLoaderPtsDos},
      {fat_width::k32, kLoaderOwn, {0xEB, 0x5E, 0x90}, "VERGLAN0", "VERGLAN SYS", kLoaderNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oem + std::string(" ") + c.loader);
    uint8_t s[512];
    CopyLoaderTemplate(c.width, c.kind, s);
    EXPECT_EQ(std::memcmp(s, c.jump, 3), 0);
    EXPECT_EQ(std::memcmp(s + 3, c.oem, 8), 0);
    EXPECT_TRUE(Holds(s, c.loader));
    EXPECT_TRUE(Holds(s, "Non-system disk, press any key..."));
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    if (c.kind == kLoaderRecoveryConsole) {
      EXPECT_FALSE(Holds(s, "NTLDR"));
    }
    // The jump lands on code past the parameter block, which stays free for the writers.
    const size_t target = 2 + s[1];
    // A short jump counts from the end of its two bytes: 0x3C gives 2 + 60 = 62 and 0x58 gives 2 +
    // 88 = 90, the first byte after the FAT16 and FAT32 blocks. 0x42 and 0x5E land six bytes
    // later.
    EXPECT_GE(target, c.width == fat_width::k16 ? 62u : 90u);
    EXPECT_EQ(s[target], 0xFA);
    for (size_t at = 11; at < (c.width == fat_width::k16 ? 62u : 90u); ++at) EXPECT_EQ(s[at], 0) << at;
    const size_t area = c.width == fat_width::k16 ? kFat16BootCodeAt : kFat32BootCodeAt;
    const size_t bytes = c.width == fat_width::k16 ? kFat16BootCodeBytes : kFat32BootCodeBytes;
    EXPECT_EQ(DetectBootOS(s + area, bytes), c.detected);
  }
  uint8_t s[512];
  CopyDefaultBootTemplate(s);
  EXPECT_EQ(s[0], 0xE9);
  // 0xE9 takes a 16-bit little-endian distance counted from the end of the three-byte instruction,
  // so bytes 1 and 2 must hold 427 to reach offset 430.
  EXPECT_EQ(3 + (s[1] | s[2] << 8), 430);
  EXPECT_EQ(s[430], 0xFA);
  EXPECT_EQ(std::memcmp(s + 3, "VERGLAN0", 8), 0);
  EXPECT_TRUE(Holds(s, "VERGLAN SYS"));
  EXPECT_EQ(DetectBootOS(s + kFat32BootCodeAt, kFat32BootCodeBytes), kLoaderNone);
  // A kind without a template must end in an exception, not in a result the caller has to test.
  EXPECT_THROW(CopyLoaderTemplate(fat_width::k16, 6, s), Error);
}

TEST(FatBoot, RecognitionTakesTheFirstNameInOrder) {
  uint8_t area[448] = {};
  std::memcpy(area + 300, "NTLDR      ", 11);
  EXPECT_EQ(DetectBootOS(area, sizeof area), kLoaderNt);
  // NTLDR is still at 300, so both names are present and the DOS one has to win.
  std::memcpy(area + 10, "IO      SYSMSDOS   SYS", 22);
  EXPECT_EQ(DetectBootOS(area, sizeof area), kLoaderDos);
  std::memset(area, 0, sizeof area);
  // 440 + 8 is exactly the 448 bytes of the area. Only the first eight of the name's eleven
  // characters fit, and a partial name must not count.
  std::memcpy(area + 440, "PTSDOS  SYS", 8);  // cut at the end of the area
  EXPECT_EQ(DetectBootOS(area, sizeof area), kLoaderNone);
}

class FatBootVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  TempDir dir_;
};

// The loader kind an existing volume carries is what its boot sector is built from, and a
// label change keeps it.
TEST_F(FatBootVolume, LoaderKindSurvivesOpenAndLabel) {
  for (int32_t kind : {FS_FAT16, FS_FAT32}) {
    for (uint32_t loader : {kLoaderDos, kLoaderRecoveryConsole, kLoaderNt, kLoaderPtsDos}) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(loader));
      const std::string image = MakeImage(dir_, "boot.img", {40 << 20, "", {}});
      Sh(std::string("mkfs.fat -F ") + (kind == FS_FAT32 ? "32 -s 1 " : "16 ") + ShellQuote(image));
      // Our template with the parameter block mkfs.fat wrote.
      std::vector<uint8_t> boot = PeekBytes(image, 0, 512);
      uint8_t s[512];
      CopyLoaderTemplate(kind == FS_FAT32 ? fat_width::k32 : fat_width::k16, loader, s);
      const size_t block_end = kind == FS_FAT32 ? 90 : 62;
      // Only bytes 11 up to the block's end come from mkfs.fat, 51 for FAT16 and 79 for FAT32. The
      // jump and OEM name before them and the code after them stay the template's.
      std::memcpy(s + 11, boot.data() + 11, block_end - 11);
      PokeBytes(image, 0, std::vector<uint8_t>(s, s + 512));
      // mkfs.fat puts the FAT32 backup boot sector at sector 6. It has to match sector 0, or
      // fsck.fat would report a difference in the run below.
      if (kind == FS_FAT32) PokeBytes(image, 6 * 512, std::vector<uint8_t>(s, s + 512));
      ImageDisk disk(image);
      // Gives up ownership through release(), so each caller wraps the pointer in a unique_ptr
      // again. The second call reads the sector from the disk as the label change left it.
      auto open = [&] {
        std::unique_ptr<FSProcessor> p = CreateFSProcessor(kind);
        p->SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
        p->Open();
        return static_cast<FATProcessor*>(p.release());
      };
      std::unique_ptr<FATProcessor> first(open());
      EXPECT_EQ(first->LoaderKind(), loader);
      partition_info info = Whole(disk);
      fs_params params;
      params.has_label = 1;
      std::memcpy(params.label, "KEPT", 4);
      ASSERT_EQ(Text(info.SetLabel(params, nullptr)), "(success)");
      std::unique_ptr<FATProcessor> again(open());
      EXPECT_EQ(again->LoaderKind(), loader);
      // Compares only what follows the parameter block, because the label field inside the block
      // (offset 43 or 71) may change with the label.
      EXPECT_EQ(PeekBytes(image, block_end, 512 - block_end - 0),
                std::vector<uint8_t>(s + block_end, s + 512 - 0));
      EXPECT_EQ(Fsck(image).rc, 0);
    }
  }
}

// Fields of the parameter block that depend on the layout.
TEST_F(FatBootVolume, ParameterBlockOfNewVolumes) {
  struct Case {
    const char* name;
    uint64_t sectors;
    int32_t kind;
    uint16_t boot;
    // The 16-bit total sector count. It is 0 when the count does not fit, as with 200000 sectors,
    // and on FAT32 even for a smaller volume.
    uint32_t small_count;  // offset 19
    uint32_t backup;       // FAT32 offset 50
  };
  const Case cases[] = {
      {"FAT16 under 65536 sectors", 60000, FS_FAT16, 0, 60000, 0},
      {"FAT16 over 65536 sectors", 200000, FS_FAT16, 0, 0, 0},
      {"FAT32 with 32 reserved sectors", 80000, FS_FAT32, 0, 0, 6},
      {"FAT32 with 8 reserved sectors", 80000, FS_FAT32, 8, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeImage(dir_, "new.img", {c.sectors * 512, "", {}});
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    fs_params params;
    params.kind = c.kind;
    params.boot = c.boot;
    params.block = 1;
    ASSERT_EQ(Text(info.Format(params)), "(success)");
    const std::vector<uint8_t> b = PeekBytes(image, 0, 512);
    auto u16 = [&](size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 11), "VERGLAN0");
    EXPECT_EQ(b[0], 0xE9);
    EXPECT_EQ(u16(19), c.small_count);
    // The 32-bit total is expected in each row, also for 60000 sectors, where the 16-bit field
    // holds the count as well.
    EXPECT_EQ(u32(32), info.fs_size);
    EXPECT_EQ(std::string(b.begin() + (c.kind == FS_FAT32 ? 71 : 43), b.begin() + (c.kind == FS_FAT32 ? 82 : 54)),
              "NO NAME    ");
    if (c.kind == FS_FAT32) {
      EXPECT_EQ(u16(50), c.backup);
      EXPECT_EQ(std::string(b.begin() + 82, b.begin() + 90), "FAT32   ");
      // The information sector carries the free count of the new volume.
      const std::vector<uint8_t> fsinfo = PeekBytes(image, 512, 512);
      EXPECT_EQ(fsinfo[488] | fsinfo[489] << 8 | fsinfo[490] << 16 | uint32_t{fsinfo[491]} << 24, info.blocks_free);
      if (info.boot > 7) {
        // The backup covers two sectors, 6 and 7: the boot sector and the information sector
        // behind it. Both must lie inside the reserved area, so more than 7 reserved sectors are
        // needed.
        EXPECT_EQ(PeekBytes(image, 6 * 512, 1024), PeekBytes(image, 0, 1024));
      }
    }
    const FsckCounts judge = Fsck(image);
    EXPECT_EQ(judge.rc, 0) << judge.output;
  }
}

}  // namespace
