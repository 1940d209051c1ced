/*
 * Checks the raw sector handling of partitions: moving, formatting, planning a copy, backing up
 * and building a used-block bitmap. The fixture registers the processor, caps the memory budget
 * and gives moves a record folder, so each test runs with small pieces and its own temporary
 * directory. Tests place partition_info objects on an image file or a memory disk, run CopyFrom,
 * Format, PlanCopy or RunFSOperation, and then judge the result from the bytes on the disk. FAT
 * images are also read back with minfo and fsck.fat, and the disk objects' counters show how much
 * was read and written.
 */
#include "fsnone/fs_none.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>

#include "generic/driver/iface.h"
#include "generic/move/safe_move.h"
#include "library/bitmap.h"
#include "library/memory_budget.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/record.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

// Turns a null message, which stands for success, into text, so a failed comparison prints
// readable strings on both sides.
std::string Text(Message m) { return m ? MessageText(m) : "(success)"; }

// Writes reproducible data: the same seed gives the same bytes. The file must already exist, since
// it is opened without O_CREAT. The ASSERT macros need a void function and return only from this
// one, so the calling test carries on after a failure here.
void FillRandom(const std::string& path, uint64_t first_sector, uint64_t sectors, uint32_t seed) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::mt19937_64 gen(seed);
  std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
  const uint64_t total = sectors * 512;
  for (uint64_t done = 0; done < total;) {
    for (auto& v : chunk) v = gen();
    // The last chunk is cut to what remains, so nothing past the requested range is written.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size() * 8, total - done));
    ASSERT_EQ(::pwrite(fd, chunk.data(), n, static_cast<off_t>(first_sector * 512 + done)), static_cast<ssize_t>(n));
    done += n;
  }
  ::close(fd);
}

// The copy buffer never exceeds the smallest budget, so the region moves in many pieces.
class RawProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    SetMemoryBudgetCap(1);
    SetMoveRecordFolder(dir_.file("moves"));
  }
  // dir_ is a member and is destroyed only after TearDown, so the record folder still exists while
  // the finished moves are dropped. The budget cap and folder are process-wide settings and must
  // be reset for later tests.
  void TearDown() override {
    // No table will name the moved places: the finished moves are simply dropped.
    ForgetFinishedMoves();
    SetMoveRecordFolder("");
    SetMemoryBudgetCap(0);
  }
  TempDir dir_;
};

// The progress callback has no context argument, so it reports through these globals. A test
// resets the call count before each copy; the other two keep the values of the last call.
uint32_t progress_calls, progress_done, progress_total;
int CountProgress(uint32_t done, uint32_t total) {
  ++progress_calls;
  progress_done = done;
  progress_total = total;
  return 0;
}

// With overlapping regions the order of the pieces matters. Moving one sector towards the end, a
// copy from the front would overwrite source sectors before they were read; moving towards the
// start, a copy from the back would do the same. The checksum of the whole region exposes either
// mistake.
TEST_F(RawProcessor, MovesOverlappingRegionsInBothDirections) {
  constexpr uint32_t kBegin = 65536, kSize = 98304;  // 48 MiB: a dozen pieces of the 4 MB budget
  ASSERT_GT(uint64_t{kSize} * 512, 10 * GetMemoryBudget());
  struct Case {
    const char* name;
    int64_t delta;
  };
  const Case cases[] = {
      {"one sector towards the end", 1},
      {"half the size towards the end", kSize / 2},
      {"one sector towards the start", -1},
      {"half the size towards the start", -int64_t{kSize} / 2},
      {"to a disjoint place", kSize + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh 192 MiB image. The furthest destination ends at sector 65536 + 98312
    // + 98304 = 262152, well inside its 393216 sectors.
    std::string image = MakeImage(dir_, "move.img", {192ull << 20, "", {}});
    FillRandom(image, kBegin, kSize, 42);
    const std::string before = SectorsSha256(image, kBegin, kSize);
    ImageDisk disk(image);
    disk.identity = "move-test";
    partition_info source = Place(disk, kBegin, kSize, FS_NONE);
    partition_info destination = Place(disk, static_cast<uint32_t>(kBegin + c.delta), kSize, FS_NONE);
    fs_params params;
    params.progress = &CountProgress;
    progress_calls = 0;
    // Starts at 1 so that the check below proves CopyFrom clears the flag itself.
    uint8_t modified = 1;
    EXPECT_EQ(Text(destination.CopyFrom(source, params, &modified)), "(success)");
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(SectorsSha256(image, kBegin + c.delta, kSize), before);
    EXPECT_EQ(destination.begin, kBegin + c.delta);
    EXPECT_EQ(destination.fs_size, kSize);
    // Every sector is read once and written once; an overlapping move, which keeps a record, also
    // reads the master boot record once, which the record sums to prove its disk.
    const bool overlapping = c.delta > -int64_t{kSize} && c.delta < int64_t{kSize};
    EXPECT_EQ(disk.reads, kSize + (overlapping ? 1 : 0));
    EXPECT_EQ(disk.writes, kSize);
    EXPECT_GT(progress_calls, 10u);
    EXPECT_EQ(progress_done, kSize);
    EXPECT_EQ(progress_total, kSize);
  }
}

// The mtools syntax file@@offset takes a byte offset, so sector 4096 becomes 2097152. Error output
// is merged in, so a failure shows the tool's own message.
std::string Minfo(const std::string& image, uint64_t sector) {
  int rc = 0;
  std::string out = RunCommand("minfo -i " + ShellQuote(image + "@@" + std::to_string(sector * 512)) + " :: 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Returns the first run of non-blank characters after "name: ". An absent row gives "(missing)",
// which fails a comparison instead of passing as an empty value.
std::string Field(const std::string& minfo, const std::string& name) {
  std::smatch m;
  std::regex row(name + ": (\\S+)");
  return std::regex_search(minfo, m, row) ? m[1].str() : "(missing)";
}

// Copies the partition into a file of its own, because fsck.fat expects the file system at the
// start of its input. With -n it changes nothing, and -l lists the files, which lets the caller
// look for the payload. The return value is the exit status of fsck.fat, 0 when it found no
// errors.
int FsckFat(const TempDir& dir, const std::string& image, uint64_t first, uint64_t count, std::string* out) {
  std::string part = dir.file("part.fat");
  RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(part) + " bs=512 skip=" + std::to_string(first) +
             " count=" + std::to_string(count) + " status=none");
  int rc = 0;
  *out = RunCommand("fsck.fat -n -v -l " + ShellQuote(part) + " 2>&1", &rc);
  std::remove(part.c_str());
  return rc;
}

// A FAT file system moved raw describes its new place: hidden sectors and the disk's geometry.
TEST_F(RawProcessor, MovedFatBootSectorDescribesItsNewPlace) {
  constexpr uint32_t kBegin = 4096, kSize = 100000;
  struct Case {
    const char* name;
    int64_t delta;
    uint32_t base;  // the extended boot record of a logical partition, 0 for a primary one
  };
  const Case cases[] = {
      {"one sector towards the end", 1, 0},
      {"half the size towards the end", kSize / 2, 0},
      {"one sector towards the start, logical", -1, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = MakeImage(dir_, "fat.img", {128ull << 20, "start=4096, size=100000, type=6\n",
                                                    {{1, "mkfs.vfat -F 16 -n MOVEME"}}});
    std::string payload = dir_.file("payload.bin");
    // The comma expression makes truncate create the 6 MiB file before FillRandom opens it; its
    // value is the path. 6 MiB is 12288 sectors of 512 bytes.
    FillRandom((RunCommand("truncate -s 6M " + ShellQuote(payload)), payload), 0, 12288, 7);
    int rc = 0;
    RunCommand("mcopy -i " + ShellQuote(image + "@@" + std::to_string(kBegin * 512ull)) + " " + ShellQuote(payload) +
                   " ::/payload.bin 2>&1",
               &rc);
    ASSERT_EQ(rc, 0);
    const std::string old_minfo = Minfo(image, kBegin);
    ASSERT_NE(Field(old_minfo, "heads"), "255");  // mkfs.vfat chose otherwise, so a rewrite shows
    // The hash leaves out the first sector, since the move rewrites fields in it; all the others
    // must arrive unchanged.
    const std::string body = SectorsSha256(image, kBegin + 1, kSize - 1);

    // The disk is given its highest head number, 254, while the boot sector stores the count of
    // heads, 255. Sectors per track is 63 in both.
    ImageDisk disk(image, 254, 63);
    disk.identity = "move-test";
    partition_info source = Place(disk, kBegin, kSize, FS_FAT16);
    const uint32_t target = static_cast<uint32_t>(kBegin + c.delta);
    partition_info destination = Place(disk, target, kSize, FS_NONE);
    fs_params params;
    params.base = c.base;
    uint8_t modified = 0;
    ASSERT_EQ(Text(destination.CopyFrom(source, params, &modified)), "(success)");

    const std::string minfo = Minfo(image, target);
    // Hidden sectors count from the base, not from the start of the disk: 4097 and 54096 for the
    // primary cases, and 4095 - 2048 = 2047 for the logical one.
    EXPECT_EQ(Field(minfo, "hidden sectors"), std::to_string(target - c.base));
    EXPECT_EQ(Field(minfo, "heads"), "255");
    EXPECT_EQ(Field(minfo, "sectors per track"), "63");
    EXPECT_NE(minfo.find("disk label=\"MOVEME"), std::string::npos) << minfo;
    EXPECT_EQ(SectorsSha256(image, target + 1, kSize - 1), body);
    std::string fsck;
    EXPECT_EQ(FsckFat(dir_, image, target, kSize, &fsck), 0) << fsck;
    EXPECT_NE(fsck.find("/PAYLOAD.BIN"), std::string::npos) << fsck;
    EXPECT_EQ(fsck.find("differ"), std::string::npos) << fsck;
  }
}

TEST_F(RawProcessor, BootUpdateInPlaceFollowsBaseUnlessKept) {
  constexpr uint32_t kBegin = 4096, kSize = 100000;
  struct Case {
    const char* name;
    uint32_t base;
    bool keep;
    const char* hidden;
  };
  // The partition stays at sector 4096, so a base of 4000 gives 4096 - 4000 = 96. With keep_boot
  // the field must still hold the 0 expected from mkfs.vfat, although the base is 4000 there too.
  const Case cases[] = {
      {"primary", 0, false, "4096"},
      {"logical", 4000, false, "96"},
      {"kept boot sector", 4000, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image =
        MakeImage(dir_, "boot.img", {64ull << 20, "start=4096, size=100000, type=6\n", {{1, "mkfs.vfat -F 16"}}});
    ImageDisk disk(image, 254, 63);
    disk.identity = "move-test";
    partition_info source = Place(disk, kBegin, kSize, FS_FAT16);
    fs_params params;
    params.base = c.base;
    params.keep_boot = c.keep;
    // Only a source is passed, with no destination, so the boot sector is updated where it lies.
    // CatchToMessage turns a thrown message into a value that can be compared.
    EXPECT_EQ(Text(CatchToMessage(
                  [&] { RunFSOperation(FSOP_SOURCE_FROM_INFO | FSOP_UPDATE_BOOT, &params, &source, nullptr, nullptr); })),
              "(success)");
    EXPECT_EQ(Field(Minfo(image, kBegin), "hidden sectors"), c.hidden);
  }
}

TEST_F(RawProcessor, FormatWipesTheStartAndTheLastSector) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t head, tail;  // sectors that must be zero at the start and the end
    int write_calls;
  };
  // The first range is at most 136 sectors. At 100 or 136 sectors it already includes the last
  // sector, so one write is enough; at 1000 the last sector needs a second write, 137 sectors in
  // all.
  const Case cases[] = {
      {"100 sectors: the first range covers it all", 100, 100, 0, 1},
      {"136 sectors", 136, 136, 0, 1},
      {"1000 sectors", 1000, 136, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = MakeImage(dir_, "wipe.img", {4ull << 20, "", {}});
    // Fills the first 2048 sectors with 0xFF, so that wiped sectors stand out from untouched ones.
    // The largest partition ends before sector 1100, inside the filled part.
    RunCommand("tr '\\0' '\\377' < /dev/zero | dd of=" + ShellQuote(image) + " bs=512 count=2048 conv=notrunc status=none");
    ImageDisk disk(image);
    disk.identity = "move-test";
    partition_info target = Place(disk, 100, c.size, FS_NONE);
    fs_params params;
    ASSERT_EQ(Text(target.Format(params)), "(success)");
    EXPECT_EQ(disk.write_calls, c.write_calls);
    EXPECT_EQ(disk.writes, c.head + c.tail);
    auto zero = [&](uint64_t first, uint64_t count) {
      auto bytes = PeekBytes(image, first * 512, count * 512);
      return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zero(100, c.head));
    if (c.tail) { EXPECT_TRUE(zero(100 + c.size - c.tail, c.tail)); }
    // The sectors directly before and after the partition must keep their 0xFF, which catches a
    // wipe that runs over either end.
    EXPECT_EQ(PeekBytes(image, 99 * 512, 1)[0], 0xFF);
    EXPECT_EQ(PeekBytes(image, (100 + c.size) * 512, 1)[0], 0xFF);
    // For 1000 sectors, sector 236 is the first one behind the wiped head and must be untouched.
    if (c.size > c.head + c.tail) { EXPECT_EQ(PeekBytes(image, (100 + c.head) * 512, 1)[0], 0xFF); }
  }
}

// A tracked sector moves with the partition; it keeps its place in the record only while it
// holds a boot sector, which then names the new start as its hidden sectors.
TEST_F(RawProcessor, TrackedBootSectorFollowsTheCopy) {
  struct Case {
    const char* name;
    bool boot_sector;
    uint32_t expected_tracked;
  };
  constexpr uint32_t kBegin = 1000, kSize = 500, kTarget = 3000, kOffset = 100;
  const Case cases[] = {
      {"boot sector", true, kTarget + kOffset},
      {"plain data", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = MakeImage(dir_, "tracked.img", {4ull << 20, "", {}});
    std::vector<uint8_t> sector(512, 0x11);
    // The two cases differ only in these bytes: the jump opcode at the start and the 0x55 0xAA
    // signature at the end. Without them the sector counts as plain data.
    if (c.boot_sector) {
      sector[0] = 0xEB;
      sector[510] = 0x55;
      sector[511] = 0xAA;
    }
    // Sector 1100 lies inside the partition, not at its start, so what is tested is the tracked
    // entry and not the partition's own first sector.
    PokeBytes(image, uint64_t{kBegin + kOffset} * 512, sector);
    ImageDisk disk(image, 254, 63);
    disk.identity = "move-test";
    partition_info source = Place(disk, kBegin, kSize, FS_NTFS);
    source.tracked[0] = kBegin + kOffset;
    source.tracked[1] = kBegin + kSize;  // outside the source: not carried
    partition_info destination = Place(disk, kTarget, kSize, FS_NONE);
    fs_params params;
    uint8_t modified = 0;
    ASSERT_EQ(Text(destination.CopyFrom(source, params, &modified)), "(success)");
    EXPECT_EQ(destination.tracked[0], c.expected_tracked);
    EXPECT_EQ(destination.tracked[1], 0u);
    auto moved = PeekBytes(image, uint64_t{kTarget + kOffset} * 512, 512);
    if (c.boot_sector) {
      // The field at offset 28 is little-endian and names the partition's new start, 3000, not the
      // tracked sector's own new place, 3100.
      EXPECT_EQ(moved[28] | moved[29] << 8 | moved[30] << 16 | moved[31] << 24, static_cast<int>(kTarget));
      EXPECT_EQ(moved[26] | moved[27] << 8, 255);
      EXPECT_EQ(moved[24] | moved[25] << 8, 63);
    } else {
      // Plain data is copied byte for byte and its tracked entry becomes 0.
      EXPECT_EQ(moved, sector);
    }
  }
}

// Planning works from sizes and sector sizes alone, so neither partition has a disk attached here.
TEST_F(RawProcessor, PlanRejectsWhatDoesNotFit) {
  struct Case {
    const char* name;
    uint32_t source_size, target_size;
    uint8_t block;
    const char* outcome;
    uint32_t fs_size;
    uint32_t source_sector = 512, target_sector = 512;
  };
  // Sizes are compared in bytes and the result is counted in target sectors: 1000 sectors of 4096
  // bytes need 8000 of 512. In the other direction, 1001 * 512 / 2048 is 250.25, so 251 sectors
  // are needed and 250 are too few.
  const Case cases[] = {
      {"same size", 1000, 1000, 0, "(success)", 1000},
      {"larger target keeps the source size", 1000, 5000, 1, "(success)", 1000},
      {"smaller target", 1000, 999, 0, "Resize impossible", 0},
      {"block above one sector", 1000, 1000, 2, "Format impossible", 0},
      {"4096-byte source sectors onto 512", 1000, 8000, 0, "(success)", 8000, 4096, 512},
      {"4096-byte source sectors onto one 512 short", 1000, 7999, 0, "Resize impossible", 0, 4096, 512},
      {"512-byte source sectors onto 2048, rounded up", 1001, 251, 0, "(success)", 251, 512, 2048},
      {"512-byte source sectors onto 2048, one short", 1001, 250, 0, "Resize impossible", 0, 512, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    partition_info source;
    source.sector_size = c.source_sector;
    source.size = c.source_size;
    source.fs = FS_FAT32;
    partition_info target;
    target.sector_size = c.target_sector;
    target.size = c.target_size;
    fs_params params;
    params.block = c.block;
    EXPECT_EQ(Text(target.PlanCopy(source, params)), c.outcome);
    // A zero fs_size marks the rows that are rejected; for those only the message is checked.
    if (c.fs_size) {
      EXPECT_EQ(target.fs_size, c.fs_size);
      // The plan marks the target as FS_NONE although the source is FAT32.
      EXPECT_EQ(target.fs, FS_NONE);
    }
  }
}

// The backup reader is told around every piece, also the one that fails.
class CountingReader : public backup_reader {
 public:
  // Begin records the range and End only counts, so a test can tell whether each announced piece
  // was also closed.
  void Begin(uint64_t sector, uint32_t count) override { pieces.push_back({sector, count}); }
  void End() override { ++ends; }
  std::vector<std::pair<uint64_t, uint32_t>> pieces;
  int ends = 0;
};

TEST_F(RawProcessor, BackupCopiesThePartitionInPiecesToTheBackupDisk) {
  constexpr uint32_t kBegin = 100, kSize = 20000;  // 4 MB pieces: 8192, 8192, 3616 sectors
  struct Case {
    const char* name;
    int64_t failing;  // absolute sector of the source that cannot be read, -1: none
    const char* outcome;
    size_t pieces;
  };
  const Case cases[] = {
      {"readable", -1, "(success)", 3},
      {"unreadable sector in the second piece", kBegin + 9000, "Read error", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk source_disk(512, 30000), backup_disk(512, 30000);
    // Sector s starts with the value 13 * s modulo 256, so neighbouring sectors differ and a copy
    // shifted by one sector fails the comparison.
    for (size_t i = 0; i < source_disk.data.size(); ++i) source_disk.data[i] = static_cast<uint8_t>(i * 13 / 512);
    if (c.failing >= 0) source_disk.Fail(static_cast<uint64_t>(c.failing));
    partition_info source;
    source.disk = &source_disk;
    source.sector_size = 512;
    source.begin = kBegin;
    source.size = kSize;
    fs_params params;
    CountingReader reader;
    // The copy starts at sector 0 of the backup disk, not at the partition's own start. A read
    // error arrives as a thrown message, which is caught and compared as text.
    EXPECT_EQ(Text(CatchToMessage([&] {
                RunFSOperation(FSOP_OPEN | FSOP_BACKUP, &params, &source, nullptr, nullptr, &backup_disk, nullptr,
                               nullptr, &reader);
              })),
              c.outcome);
    ASSERT_EQ(reader.pieces.size(), c.pieces);
    // End must follow Begin even for the piece whose read fails: that case has two pieces and two
    // ends.
    EXPECT_EQ(reader.ends, static_cast<int>(c.pieces));
    EXPECT_EQ(reader.pieces[0], std::make_pair(uint64_t{kBegin}, 8192u));
    EXPECT_EQ(reader.pieces[1], std::make_pair(uint64_t{kBegin} + 8192, 8192u));
    if (c.pieces == 3) {
      EXPECT_EQ(reader.pieces[2], std::make_pair(uint64_t{kBegin} + 16384, 3616u));
      EXPECT_EQ(std::memcmp(backup_disk.Sector(0), source_disk.Sector(kBegin), size_t{kSize} * 512), 0);
      // The first sector behind the copy stays zero, so the last piece was cut to 3616 sectors and
      // not written at full length.
      EXPECT_EQ(backup_disk.Sector(kSize)[0], 0);
    } else {
      // Nothing of the failed piece reaches the backup disk.
      EXPECT_EQ(std::memcmp(backup_disk.Sector(0), source_disk.Sector(kBegin), size_t{8192} * 512), 0);
      EXPECT_EQ(backup_disk.Sector(8192)[0], 0);
    }
  }
}

TEST_F(RawProcessor, SnapshotBitmapMarksEveryBlockUsed) {
  MemoryDisk disk(512, 1000);
  partition_info source;
  source.disk = &disk;
  source.sector_size = 512;
  source.begin = 10;
  source.size = 300;
  partition_info destination;
  bitmap used;
  EXPECT_EQ(Text(CatchToMessage([&] {
              RunFSOperation(FSOP_OPEN | FSOP_SNAPSHOT_BITMAP, nullptr, &source, &destination, nullptr, nullptr,
                             nullptr, &used, nullptr);
            })),
            "(success)");
  // One bit stands for each of the partition's 300 sectors. The bitmap counts from the partition's
  // start, so the 10 sectors before it have no bits.
  ASSERT_EQ(used.Size(), 300u);
  EXPECT_EQ(destination.blocks, 300u);
  EXPECT_EQ(used.CountRange(0, 300), 300u);
}

}  // namespace
