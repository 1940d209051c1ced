// A file system recognised at the start but whose information could not be read keeps that
// failure in its information; a resize, move or copy of it is refused while it is queued as a
// failed check is, with the kept failure as the engine's message (not by its plan alone, which
// only says "Resize impossible"). Judged by sfdisk and sha256sum on images made by sfdisk,
// mkfs.vfat and mke2fs and damaged by hand.
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/operations/journal.h"
#include "generic/fs_kind.h"
#include "library/endian.h"
#include "library/errors.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

constexpr uint64_t kBegin = 2048, kSize = 32768, kDiskSectors = (64ull << 20) / 512;

class UnreadableSource : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
};

// How the volume is damaged before the engine starts.
enum Damage { kClearedFat, kGroupOutsideItsGroup, kMoreFreeBlocksThanBlocks };

struct Volume {
  const char* what;
  const char* type;
  const char* mkfs;
  uint32_t kind;
  Damage damage;
  resizer::Message stored;  // what the start keeps of its failure
};

void Spoil(const std::string& image, Damage damage) {
  const uint64_t at = kBegin * 512;
  switch (damage) {
    case kClearedFat: {
      // A file for the allocation tables to have named: with none, cleared tables are whole.
      int rc = 0;
      const std::string out = RunCommand("head -c 20000 /dev/urandom > " + ShellQuote(image + ".file") + " && mcopy -i " +
                                             ShellQuote(image + "@@" + std::to_string(at)) + " " +
                                             ShellQuote(image + ".file") + " ::/DATA.BIN 2>&1",
                                         &rc);
      ASSERT_EQ(rc, 0) << out;
      const std::vector<uint8_t> boot = PeekBytes(image, at, 512);
      const uint64_t reserved = le16(&boot[14]), fats = boot[16], fat_sectors = le16(&boot[22]);
      PokeBytes(image, at + reserved * 512, std::vector<uint8_t>(fats * fat_sectors * 512, 0));
      break;
    }
    case kGroupOutsideItsGroup: {
      // 1 KiB blocks: the descriptors follow the superblock in block 2; group 1's block bitmap
      // now names block 1, which lies in group 0.
      PokeBytes(image, at + 2048 + 32, {1, 0, 0, 0});
      break;
    }
    case kMoreFreeBlocksThanBlocks: {
      const std::vector<uint8_t> super = PeekBytes(image, at + 1024, 1024);
      const uint32_t more = le32(&super[4]) + 1;  // s_blocks_count + 1 into s_free_blocks_count
      PokeBytes(image, at + 1024 + 12,
                {static_cast<uint8_t>(more), static_cast<uint8_t>(more >> 8), static_cast<uint8_t>(more >> 16),
                 static_cast<uint8_t>(more >> 24)});
      break;
    }
  }
}

TEST_F(UnreadableSource, AResizeMoveOrCopyIsRefusedWhenQueuedWithTheStoredFailure) {
  const char* const kExt2 = "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index";
  const Volume volumes[] = {
      {"a FAT16 volume whose allocation tables are cleared", "6", "mkfs.vfat -F 16", FS_FAT16, kClearedFat,
       resizer::msg::kFatCorrupted},
      {"an ext2 volume whose group descriptor points into another group", "83", kExt2, FS_EXT2,
       kGroupOutsideItsGroup, resizer::msg::kGroupDescriptorCorrupted},
      {"an ext2 volume whose superblock counts more free blocks than blocks", "83", kExt2, FS_EXT2,
       kMoreFreeBlocksThanBlocks, resizer::msg::kUnsupportedVersion},
  };
  const struct Step {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> changes;
  } steps[] = {
      {"resize", {{ENGINE_CONTEXT, 0}, {ENGINE_SIZE, 24576}}},
      {"move", {{ENGINE_CONTEXT, 0}, {ENGINE_BEGIN, 65536}}},
      {"copy", {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 65536}}},
  };
  for (const Volume& v : volumes) {
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(v.what) + ", " + s.what);
      TempDir here;
      const std::string image =
          MakeImage(here, "disk.img",
                    {64ull << 20, "label: dos\nstart=2048, size=32768, type=" + std::string(v.type) + "\n",
                     {{1, v.mkfs}}});
      Spoil(image, v.damage);
      const std::string before = SectorsSha256(image, 0, kDiskSectors);
      const std::vector<SfdiskEntry> entries = SfdiskEntries(image);
      Start({image});
      const uint32_t id = PartitionIds(1).at(0);
      ASSERT_EQ(Query(id, ENGINE_FS), v.kind) << "recognised";
      ASSERT_EQ(Query(id, ENGINE_FS_ERROR), uint32_t{resizer::MessageCode(v.stored)}) << "unreadable at the start";

      EXPECT_EQ(QueueStep(u"step", id, s.changes), uint32_t{kEngineVolumeErrors});
      EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), uint32_t{resizer::MessageCode(v.stored)}) << "the stored failure";
      EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u) << "nothing queued";
      EXPECT_EQ(PendingCount(), 0u);
      EXPECT_EQ(PartitionIds(1).size(), 1u);
      EXPECT_EQ(Query(id, ENGINE_BEGIN), kBegin);
      EXPECT_EQ(Query(id, ENGINE_SIZE), kSize);

      operation_runner::Commit();
      EXPECT_EQ(Error(), 0u);
      EXPECT_EQ(SfdiskEntries(image), entries);
      EXPECT_EQ(SectorsSha256(image, 0, kDiskSectors), before) << "nothing written";
      ResetEngineGlobals();
      glacis_test::Reset();
    }
  }
}

}  // namespace
