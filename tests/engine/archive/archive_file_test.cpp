// The archive file on its own: what the writer stores the reader gives back sector for sector,
// sparse where the disk was empty; every damaged or forged file is refused with a coded message
// and no read outside what was checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive/archive_file.h"
#include "platform/testing/os_fakes.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kDiskSectors = 8192;  // 4 MiB

// A disk of patterned sectors with a run of zeros in the middle of its partition.
std::vector<uint8_t> Disk() {
  std::vector<uint8_t> d(size_t{kDiskSectors} * kSector);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  std::fill(d.begin() + 3000 * kSector, d.begin() + 6000 * kSector, 0);
  return d;
}

archive::sector_source From(const std::vector<uint8_t>& disk) {
  return [&disk](uint64_t sector, uint32_t count, void* buf) {
    std::memcpy(buf, disk.data() + sector * kSector, size_t{count} * kSector);
    return true;
  };
}

// A disk item with its first 2048 sectors and one partition of 6144 sectors from 2048.
std::string Write(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& disk) {
  const std::string path = dir.file(name);
  resizer::Message error = nullptr;
  auto w = archive::writer::Create(path, &error);
  EXPECT_TRUE(w) << resizer::MessageText(error);
  archive::disk_fields d;
  d.last_sector = kDiskSectors - 1;
  d.copied = 1;
  d.model = "test disk";
  const uint32_t disk_item = w->AddDisk(d);
  archive::part_fields p;
  p.disk = disk_item;
  p.begin = 2048;
  p.size = 6144;
  p.type = 0x83;
  const uint32_t part_item = w->AddPartition(p);
  EXPECT_EQ(w->AddExtent(disk_item, 0, 2048, kSector, From(disk), nullptr, nullptr), nullptr);
  EXPECT_EQ(w->AddExtent(part_item, 2048, 6144, kSector, From(disk), nullptr, nullptr), nullptr);
  EXPECT_EQ(w->Finish(), nullptr);
  return path;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file whose manifest is the given text, with a good preamble and CRC, and 64 KiB of data.
std::string Forge(const TempDir& dir, const std::string& manifest, uint32_t version = 1) {
  std::string file(4096 + 65536, '\x11');
  char pre[129];
  std::snprintf(pre, sizeof pre, "TABULON-ARCHIVE %u manifest=%016zx length=%08zx crc32=%08lx", version, file.size(),
                manifest.size(), crc32(0, reinterpret_cast<const Bytef*>(manifest.data()), static_cast<uInt>(manifest.size())));
  std::string preamble(pre);
  preamble.resize(127, ' ');
  preamble += '\n';
  file.replace(0, 128, preamble);
  const std::string path = dir.file("forged.tarc");
  Spit(path, file + manifest);
  return path;
}

TEST(ArchiveFile, ReadsBackWhatWasWrittenAndLeavesZerosAsHoles) {
  TempDir dir;
  const std::vector<uint8_t> disk = Disk();
  const std::string path = Write(dir, "a.tarc", disk);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, disk.size() - 2800ull * kSector) << "the zero run is a hole";

  resizer::Message error = nullptr;
  auto r = archive::reader::Open(path, &error);
  ASSERT_TRUE(r) << resizer::MessageText(error);
  ASSERT_EQ(r->Items().size(), 2u);
  EXPECT_EQ(r->Items()[0].disk.model, "test disk");
  EXPECT_EQ(r->Items()[1].part.type, 0x83u);
  EXPECT_EQ(r->Verify(~0u, nullptr, nullptr), nullptr);
  // Reads across the boundary of the two extents and past the partition's end.
  std::vector<uint8_t> got(size_t{kDiskSectors} * kSector, 0xEE);
  ASSERT_TRUE(r->ReadDisk(0, 0, kDiskSectors, got.data()));
  EXPECT_EQ(got, disk);
  ASSERT_TRUE(r->ReadDisk(0, 2040, 16, got.data()));
  EXPECT_EQ(std::memcmp(got.data(), disk.data() + 2040 * kSector, 16 * kSector), 0);
  EXPECT_FALSE(r->ReadDisk(0, kDiskSectors - 1, 2, got.data())) << "past the disk's last sector";
  EXPECT_FALSE(r->ReadDisk(1, 0, 1, got.data())) << "a partition item is no disk";
}

TEST(ArchiveFile, DamagedFilesAreRefusedOrFailTheirReads) {
  TempDir dir;
  const std::vector<uint8_t> disk = Disk();
  const std::string good = Slurp(Write(dir, "good.tarc", disk));
  const size_t manifest_at = good.size() - 300;  // inside the manifest
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;  // the structure is fine; only the data is bad
  };
  std::string flipped_data = good, flipped_manifest = good, flipped_preamble = good;
  flipped_data[4096 + 2048 * kSector + 100 * kSector + 3] ^= 0x40;  // inside the partition's extent
  flipped_manifest[manifest_at] ^= 0x01;
  flipped_preamble[40] ^= 0x01;
  const Case cases[] = {
      {"cut by one byte", good.substr(0, good.size() - 1), false},
      {"cut in the data", good.substr(0, 4096 + 1000 * kSector), false},
      {"cut inside the preamble", good.substr(0, 100), false},
      {"one byte more", good + "x", false},
      {"a flipped byte in the manifest", flipped_manifest, false},
      {"a flipped byte in the preamble", flipped_preamble, false},
      {"a flipped byte in the data", flipped_data, true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("case.tarc");
    Spit(path, c.bytes);
    resizer::Message error = nullptr;
    auto r = archive::reader::Open(path, &error);
    ASSERT_EQ(r != nullptr, c.opens) << resizer::MessageText(error);
    if (!r) {
      EXPECT_EQ(resizer::MessageCode(error), resizer::MessageCode(resizer::msg::kImageCorrupted));
      continue;
    }
    EXPECT_EQ(r->Verify(~0u, nullptr, nullptr), resizer::msg::kImageCorrupted);
    EXPECT_EQ(r->Verify(0, nullptr, nullptr), resizer::msg::kImageCorrupted) << "the disk item holds the partition";
    std::vector<uint8_t> got(kSector);
    EXPECT_TRUE(r->ReadDisk(0, 0, 1, got.data())) << "an undamaged chunk still reads";
    EXPECT_FALSE(r->ReadDisk(0, 2048 + 100, 1, got.data())) << "the damaged chunk does not";
  }
}

TEST(ArchiveFile, ForgedManifestsAreRefused) {
  TempDir dir;
  const std::string disk =
      "disk item=0 last_sector=8191 sector_size=512 sectors_per_track=63 max_head=254 max_cylinder=0 bios=0 "
      "has_bios=0 interface=0,0,0,0 copied=1 model=41\n";
  const std::string part = "part item=1 disk=0 begin=2048 size=64 type=131 active=0 primary=1 hidden=0\n";
  const std::string crc = "crc32=00000000\n";
  struct Case {
    const char* what;
    std::string manifest;
    bool opens;
  };
  const Case cases[] = {
      {"a good forgery opens", disk + part + "extent item=1 sector=2048 count=64 offset=4096 " + crc, true},
      {"no items", "", false},
      {"data past the manifest", disk + "extent item=0 sector=0 count=200 offset=4096 " + crc, false},
      {"offset off the block grid", disk + "extent item=0 sector=0 count=1 offset=4097 " + crc, false},
      {"offset into the preamble", disk + "extent item=0 sector=0 count=1 offset=0 " + crc, false},
      {"offset near 2^64", disk + "extent item=0 sector=0 count=8 offset=18446744073709547520 " + crc, false},
      {"extent outside its partition", disk + part + "extent item=1 sector=2000 count=64 offset=4096 " + crc, false},
      {"extent past the disk", disk + "extent item=0 sector=8190 count=4 offset=4096 " + crc, false},
      {"extent of a missing item", disk + "extent item=5 sector=0 count=1 offset=4096 " + crc, false},
      {"zero sectors", disk + "extent item=0 sector=0 count=0 offset=4096 " + crc, false},
      {"more CRCs than chunks", disk + "extent item=0 sector=0 count=8 offset=4096 crc32=00000000,00000000\n", false},
      {"overlapping extents",
       disk + "extent item=0 sector=0 count=8 offset=4096 " + crc + "extent item=0 sector=4 count=8 offset=8192 " + crc,
       false},
      {"partition past its disk", disk + "part item=1 disk=0 begin=8190 size=4 type=1 active=0 primary=1 hidden=0\n",
       false},
      {"partition on a partition",
       disk + part + "part item=2 disk=1 begin=2048 size=4 type=1 active=0 primary=1 hidden=0\n", false},
      {"items out of order", "disk item=1" + disk.substr(11), false},
      {"a key twice", disk.substr(0, disk.size() - 1) + " copied=1\n", false},
      {"a missing key", "disk item=0 last_sector=8191\n", false},
      {"a negative number", "disk item=0 last_sector=-1" + disk.substr(28), false},
      {"a number past 32 bits", "disk item=0 last_sector=4294967296" + disk.substr(28), false},
      {"sector size 1000", "disk item=0 last_sector=8191 sector_size=1000" + disk.substr(44), false},
      {"model of odd hex", disk.substr(0, disk.size() - 1) + "4\n", false},
      {"an unknown line", disk + "volume item=1\n", false},
      {"no final newline", disk.substr(0, disk.size() - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resizer::Message error = nullptr;
    auto r = archive::reader::Open(Forge(dir, c.manifest), &error);
    EXPECT_EQ(r != nullptr, c.opens) << resizer::MessageText(error);
    if (!r) {
      EXPECT_EQ(error, resizer::msg::kImageCorrupted);
    }
  }
  resizer::Message error = nullptr;
  EXPECT_FALSE(archive::reader::Open(Forge(dir, disk, 2), &error));
  EXPECT_EQ(error, resizer::msg::kUnsupportedImageVersion) << "a later version is named as such";
}

// A failure of the archive's own file (a full disk, a failing flush) fails the step that met it
// with a write error: the backup run never takes an archive that is not on its medium whole.
TEST(ArchiveFile, AWriteOrFlushThatFailsIsAWriteError) {
  const std::vector<uint8_t> disk = Disk();
  struct Row {
    const char* why;
    os_testing::FileCall call;
    int error;
    bool at_finish;
  } rows[] = {
      {"the data's write", os_testing::FileCall::kWriteAt, ENOSPC, false},
      {"the manifest's write", os_testing::FileCall::kWriteAt, ENOSPC, true},
      {"the length set", os_testing::FileCall::kTruncate, EIO, true},
      {"the flush", os_testing::FileCall::kSync, EIO, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    TempDir dir;
    resizer::Message error = nullptr;
    auto w = archive::writer::Create(dir.file("failing.tarc"), &error);
    ASSERT_TRUE(w);
    archive::disk_fields d;
    d.last_sector = kDiskSectors - 1;
    const uint32_t item = w->AddDisk(d);
    os_testing::FailingFiles failing;
    os_testing::Scoped<os::Files> scoped(&failing, os::testing::ReplaceFiles);
    if (row.at_finish) {
      ASSERT_EQ(w->AddExtent(item, 0, 2048, kSector, From(disk), nullptr, nullptr), nullptr);
    }
    failing.Fail(row.call, row.error);
    if (row.at_finish) {
      EXPECT_EQ(w->Finish(), resizer::msg::kWriteError);
    } else {
      EXPECT_EQ(w->AddExtent(item, 0, 2048, kSector, From(disk), nullptr, nullptr), resizer::msg::kWriteError);
    }
    EXPECT_GT(failing.Calls(row.call), 0u);
  }
}

}  // namespace
}  // namespace tabulon::test
