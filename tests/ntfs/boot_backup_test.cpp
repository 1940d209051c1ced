// The boot sector rewritten for a new place, and the backup of the clusters in use.
#include <gtest/gtest.h>

#include "fsnone/fs_none.h"
#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "tests/ntfs/ntfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

class NtfsBootAndBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  TempDir dir_;
};

TEST_F(NtfsBootAndBackup, BootSectorTakesGeometryAndHiddenSectorsInBothCopies) {
  const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096);
  // The backup boot sector is the last sector of the volume: 65536 sectors here, so number 65535.
  const uint64_t last = (32u << 20) / 512 - 1;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    // Sets 63 sectors per track, 255 heads and hidden sectors 0x44332211, low byte first. Only the
    // first copy is changed, and again in each round, because the round before rewrote it.
    PokeBytes(image, 24, {63, 0, 255, 0, 0x11, 0x22, 0x33, 0x44});
    // The 15 and 32 given here come back as 16 heads and 32 sectors per track when keep_boot is
    // off.
    ImageDisk disk(image, 15, 32);
    NTFSProcessor p;
    p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
    p.Open();
    fs_params params;
    params.keep_boot = keep;
    p.UpdateBootSector(params);
    const std::vector<uint8_t> first = PeekBytes(image, 0, 512), backup = PeekBytes(image, last * 512, 512);
    EXPECT_EQ(first, backup);
    EXPECT_EQ(le32(first.data() + 28), keep ? 0x44332211u : 0u);
    EXPECT_EQ(le16(first.data() + 24), keep ? 63 : 32);
    EXPECT_EQ(le16(first.data() + 26), keep ? 255 : 16);
    ExpectToolsAccept(image);
  }
}

TEST_F(NtfsBootAndBackup, BackupHoldsEveryFile) {
  if (!CanMount()) GTEST_SKIP() << "filling NTFS fixtures needs root and /dev/fuse for ntfs-3g";
  const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, 4096);
  WithMount(dir_, image, [&](const std::string& mp) { FillTree(mp, 4096); });
  const std::string manifest = Manifest(image);
  const std::string copy = MakeImage(dir_, "backup.img", {64 << 20, "", {}});
  {
    // The inner scope destroys both disks and processors before Manifest mounts the copy.
    ImageDisk from(image), to(copy);
    NTFSProcessor p;
    p.SetPartition(&from, 512, 0, from.last_sector + 1, nullptr, nullptr, nullptr);
    std::unique_ptr<FSProcessor> raw(NewNoFSProcessor());
    raw->SetPartition(&to, 512, 0, to.last_sector + 1, nullptr, nullptr, nullptr);
    p.Open();
    // SetPartition tells p only the sector size, so p has to be opened before its cluster size can
    // be handed on.
    raw->ForceBlockSize(&p);
    p.Backup(raw.get(), nullptr);
    // written counts sectors and p.block is sectors per cluster, 8 here: 1000 used clusters would
    // give 8000. Equality shows that free clusters are not copied.
    EXPECT_EQ(raw->written, (p.blocks - p.blocks_free) * p.block);
  }
  EXPECT_EQ(Manifest(copy), manifest);
}

}  // namespace
