#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/disk_image.h"

using namespace tabulon::test;

TEST(DiskImage, MakesTableAndFileSystemsThatTheJudgesAccept) {
  TempDir dir;
  ImageSpec spec;
  spec.bytes = 64ull << 20;
  spec.sfdisk = "label: dos\nstart=2048, size=40960, type=6, bootable\nstart=43008, type=82\n";
  spec.filesystems = {{1, "mkfs.vfat -F 16"}, {2, "mkswap"}};
  std::string image = MakeImage(dir, "disk.img", spec);

  auto entries = SfdiskEntries(image);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].start, 2048u);
  EXPECT_EQ(entries[0].size, 40960u);
  EXPECT_EQ(entries[0].type, 0x06u);
  EXPECT_TRUE(entries[0].bootable);
  EXPECT_EQ(entries[1].type, 0x82u);

  int rc = 0;
  std::string out = RunCommand("blkid -p -o value -s TYPE -O " + std::to_string(2048 * 512) + " " + ShellQuote(image), &rc);
  EXPECT_EQ(out, "vfat\n");
  out = RunCommand("blkid -p -o value -s TYPE -O " + std::to_string(43008ull * 512) + " " + ShellQuote(image), &rc);
  EXPECT_EQ(out, "swap\n");
}

TEST(DiskImage, PokeAndPeekRoundTrip) {
  TempDir dir;
  std::string image = MakeImage(dir, "blank.img", {1 << 20, "", {}});
  PokeBytes(image, 510, {0x55, 0xAA});
  EXPECT_EQ(PeekBytes(image, 510, 2), (std::vector<uint8_t>{0x55, 0xAA}));
  EXPECT_EQ(SectorsSha256(image, 1, 1), SectorsSha256(image, 2, 1));
}

// The copy holds exactly the sectors asked for, wherever they lie (off a MiB's edge, past 2^32
// bytes), and leaves every byte around them as it was.
TEST(DiskImage, DdSectorsCopiesExactlyTheRangeAskedFor) {
  TempDir dir;
  struct Row {
    const char* what;
    uint64_t skip, seek, count;  // sectors; count 0: to the source's end
  } const rows[] = {{"inside one MiB", 3, 5, 7},
                    {"across MiBs, off their edges", 2047, 4097, 4099},
                    {"to the source's end", 6000, 1, 0},
                    {"past 2^32 bytes", 11, (5ull << 30) / 512 + 3, 2100}};
  constexpr uint64_t kSource = 8192;  // sectors
  std::vector<uint8_t> pattern(kSource * 512);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 512);
  const std::string in = dir.file("in");
  PokeBytes(MakeImage(dir, "in", {kSource * 512, "", {}}), 0, pattern);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t count = row.count ? row.count : kSource - row.skip;
    const std::string out = MakeImage(dir, "out", {(row.seek + count + 9) * 512, "", {}});
    const std::vector<uint8_t> marks(512, 0xEE);
    PokeBytes(out, (row.seek - 1) * 512, marks);
    PokeBytes(out, (row.seek + count) * 512, marks);
    int rc = 0;
    const std::string said = RunCommand(DdSectors(in, row.skip, out, row.seek, row.count, "conv=notrunc") + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << said;
    EXPECT_EQ(PeekBytes(out, row.seek * 512, count * 512),
              std::vector<uint8_t>(pattern.begin() + row.skip * 512, pattern.begin() + (row.skip + count) * 512));
    EXPECT_EQ(PeekBytes(out, (row.seek - 1) * 512, 512), marks);
    EXPECT_EQ(PeekBytes(out, (row.seek + count) * 512, 512), marks);
    EXPECT_EQ(SectorsSha256(out, row.seek, count), SectorsSha256(in, row.skip, count));
  }
}

// The copy replaces what was at its path with the source's bytes (data over holes, past a MiB's
// edge, up to an end that is not a block's, past 2^32 bytes) and leaves a block of zeros a hole.
TEST(DiskImage, CopySparseKeepsEveryByteAndLeavesZerosUnwritten) {
  TempDir dir;
  const uint64_t size = (5ull << 30) + 3 * 512 + 100;
  const std::string from = MakeImage(dir, "from", {size, "", {}});
  struct Piece {
    uint64_t at;
    size_t bytes;
  } const pieces[] = {{0, 512}, {(1 << 20) - 300, 700}, {(3 << 20) + 4096, 3 * 4096}, {5ull << 30, 2 * 512}, {size - 50, 50}};
  for (const Piece& p : pieces) {
    std::vector<uint8_t> bytes(p.bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + (i + p.at) % 251);
    PokeBytes(from, p.at, bytes);
  }
  // Written zeros, a block of them: data in the source, a hole in the copy.
  PokeBytes(from, 8 << 20, std::vector<uint8_t>(4096, 0));
  const std::string to = dir.file("to");
  PokeBytes(MakeImage(dir, "to", {size + 4096, "", {}}), 0, std::vector<uint8_t>(64 << 10, 0xEE));
  CopySparse(from, to);
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
  for (const Piece& p : pieces) EXPECT_EQ(PeekBytes(to, p.at, p.bytes), PeekBytes(from, p.at, p.bytes)) << p.at;
  EXPECT_EQ(SectorsSha256(to, 0, 16 << 11), SectorsSha256(from, 0, 16 << 11));
  EXPECT_EQ(PeekBytes(to, 4096, 4096), std::vector<uint8_t>(4096, 0)) << "the old file's bytes are gone";
  // Only the blocks written with data are allocated: the pieces' blocks, not the zeros.
  EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, 12u * 4096);
}

// Placed further into a longer file (a volume put at its place on a disk), every byte lands that
// far on, the file is as long as asked, and a copy that would not fit is refused.
TEST(DiskImage, CopySparsePlacesTheCopyAtAnOffsetInAFileOfTheLengthAsked) {
  TempDir dir;
  const std::string from = MakeImage(dir, "from", {(1 << 20) + 512, "", {}});
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + i % 251);
  PokeBytes(from, 0, bytes);
  const std::vector<uint8_t> tail(bytes.begin(), bytes.begin() + 400);
  PokeBytes(from, (1 << 20) + 12, tail);
  const std::string to = dir.file("to");
  constexpr uint64_t kAt = 2048 * 512 + 512, kLength = 8 << 20;
  PokeBytes(MakeImage(dir, "to", {kLength, "", {}}), 0, std::vector<uint8_t>(4096, 0xEE));
  CopySparse(from, to, kAt, kLength);
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kLength);
  EXPECT_EQ(SectorsSha256(to, kAt / 512, 2049), SectorsSha256(from, 0, 2049));
  EXPECT_EQ(PeekBytes(to, kAt, 5000), bytes);
  EXPECT_EQ(PeekBytes(to, (1 << 20) + 12 + kAt, 400), tail);
  EXPECT_EQ(PeekBytes(to, 0, kAt), std::vector<uint8_t>(kAt, 0)) << "before the copy, the old file's bytes are gone";
  EXPECT_EQ(PeekBytes(to, kAt + (1 << 20) + 512, 4096), std::vector<uint8_t>(4096, 0));
  CopySparse(from, to, kAt);
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kAt + (1 << 20) + 512) << "no length given: up to the copy's end";
  EXPECT_THROW(CopySparse(from, to, kAt, kAt + (1 << 20)), std::runtime_error);
}

// The stamp judges every move test, so each way a sector can be lost must count, across the MiB
// pieces the stamp is written and read in: a sector zeroed, two swapped, a run shifted by one, the
// file ending early, no file at all.
TEST(DiskImage, AStampReadBackCountsEverySectorNotInItsPlace) {
  TempDir dir;
  constexpr uint64_t kFirst = 100, kCount = 5000;
  const std::string image = MakeImage(dir, "stamp.img", {8 << 20, "", {}});
  auto stamped = [&] {
    StampSectors(image, kFirst, kCount);
    return image;
  };
  auto sector = [&](uint64_t index) { return PeekBytes(image, (kFirst + index) * 512, 512); };
  EXPECT_EQ(SectorsNotStamped(stamped(), kFirst, kCount), 0u);
  EXPECT_EQ(PeekBytes(image, (kFirst + 3000) * 512 + 504, 8), (std::vector<uint8_t>{0xB8, 0x0B, 0, 0, 0, 0, 0, 0}))
      << "each sector's last word is its index";
  EXPECT_EQ(SectorsNotStamped(image, kFirst + 1, kCount), kCount) << "a run one sector off";
  PokeBytes(stamped(), (kFirst + 2047) * 512, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(SectorsNotStamped(image, kFirst, kCount), 1u) << "zeroed at a piece's end";
  const std::vector<uint8_t> a = sector(2048), b = sector(4999);
  PokeBytes(image, (kFirst + 2048) * 512, b);
  PokeBytes(image, (kFirst + 4999) * 512, a);
  EXPECT_EQ(SectorsNotStamped(image, kFirst, kCount), 3u) << "and two swapped";
  ASSERT_EQ(truncate(stamped().c_str(), static_cast<off_t>((kFirst + 4000) * 512 + 100)), 0);
  EXPECT_EQ(SectorsNotStamped(image, kFirst, kCount), 1000u) << "past the file's end, a part sector too";
  EXPECT_EQ(SectorsNotStamped(dir.file("none.img"), kFirst, kCount), kCount);
}
