/*
 * Exercises the sector, block, backup and setup services that the FSProcessor base class gives to
 * every file system. A subclass with empty overrides is attached by SetPartition to a disk held in
 * memory, one call is made, and the test then compares the message it ended with, the transfers
 * the disk logged and the bytes on both sides. Sector and block numbers passed to a processor are
 * relative to its partition, while those in the disk's log are absolute, so expected values add
 * the partition's start. Most tests walk a table of cases and build a fresh processor for each
 * row, so no state carries over between rows.
 */
#include "generic/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/memory_disk.h"

using namespace resizer;
using tabulon::test::MemoryDisk;

namespace {

// The overrides do nothing, so whatever a test observes comes from the base class. The kind is the
// one thing a test chooses: GetInfo is expected to report it and ForceBlockSize to decide by it.
class PlainProcessor : public FSProcessor {
 public:
  explicit PlainProcessor(fs_kind kind = FS_EXT2) : kind_(kind) {}
  fs_kind GetFsKind() const override { return kind_; }
  void Open() override {}
  void Check(bool, bool, const partition_info*) override {}
  void CalculateParameters(const fs_params&, FSProcessor*) override {}
  void CopyFrom(FSProcessor*) override {}
  void Format() override {}
  void Backup(FSProcessor*, backup_reader*) override {}

 private:
  fs_kind kind_;
};

// A null message means success. Giving it a text of its own lets a table hold one outcome string
// for accepted and refused calls alike.
std::string Text(Message m) { return m ? MessageText(m) : "(success)"; }

// Running the call inside CatchToMessage turns a refusal into text, so the test can go on to check
// what the refused call left behind.
template <typename Fn>
std::string Outcome(Fn fn) {
  return Text(CatchToMessage(fn));
}

// The start is not zero so that a relative sector taken for an absolute one shows up: sector 19 of
// the partition must reach the disk as sector 29.
constexpr uint32_t kStart = 10, kSectors = 20;

// Reads and writes at the edges of a 20-sector partition at sector 10 of a 64-sector disk.
TEST(FsProcessorIo, BoundsAlignmentCancelAndDiskFailure) {
  enum Op { kRead, kWrite };
  struct Case {
    const char* name;
    Op op;
    uint64_t sector;
    uint32_t count;
    // Bytes added to the address of a buffer aligned to 512; the table expects offsets of 8 and of
    // 1 to be refused before the disk is called.
    size_t misalign;
    bool cancel;
    bool disk_fails;
    const char* outcome;
    size_t disk_calls;
    // Expected value of the processor's written counter, in sectors. Reads and failed writes leave
    // it at 0, but a canceled write still counts its 2 sectors because they reached the disk.
    uint32_t written;
    uint32_t claimed_fs_size = 0;  // a record taken by SetInfo after attaching (0: none)
  };
  // A request fits when sector + count is at most 20: 19 + 1 passes, 19 + 2 does not. The sector
  // 2^32 + 1 would become a valid 1 if it were cut to 32 bits, so that row guards the width of the
  // check.
  const Case cases[] = {
      {"read of the last sector", kRead, 19, 1, 0, false, false, "(success)", 1, 0},
      {"read one sector past the end", kRead, 19, 2, 0, false, false,
       "Internal error: attempt to read outside partition in generic\\fs", 0, 0},
      {"read starting at the end", kRead, 20, 1, 0, false, false,
       "Internal error: attempt to read outside partition in generic\\fs", 0, 0},
      {"read longer than the partition", kRead, 0, 21, 0, false, false,
       "Internal error: attempt to read outside partition in generic\\fs", 0, 0},
      {"read far beyond 2^32", kRead, (uint64_t{1} << 32) + 1, 1, 0, false, false,
       "Internal error: attempt to read outside partition in generic\\fs", 0, 0},
      {"write of the whole partition", kWrite, 0, 20, 0, false, false, "(success)", 1, 20},
      {"write one sector past the end", kWrite, 19, 2, 0, false, false,
       "Internal error: attempt to write outside partition in generic\\fs", 0, 0},
      {"unaligned read", kRead, 0, 1, 8, false, false, "Internal error: unaligned read in generic\\fs", 0, 0},
      {"unaligned write", kWrite, 0, 1, 1, false, false, "Internal error: unaligned write in generic\\fs", 0, 0},
      {"read with cancel set", kRead, 3, 2, 0, true, false, "Operation canceled by user", 1, 0},
      {"write with cancel set", kWrite, 3, 2, 0, true, false, "Operation canceled by user", 1, 2},
      {"failing read", kRead, 0, 1, 0, false, true, "Read error", 1, 0},
      {"failing write", kWrite, 0, 1, 0, false, true, "Write error", 1, 0},
      {"write past the partition inside a larger claimed file system", kWrite, 20, 1, 0, false, false,
       "Internal error: attempt to write outside partition in generic\\fs", 0, 0, 30},
      {"last sector of the partition under a larger claimed file system", kWrite, 19, 1, 0, false, false,
       "(success)", 1, 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk(512, 64);
    // Sector s begins with the value 7 * s modulo 256, so no two of the 64 sectors begin alike and
    // a transfer from the wrong place cannot compare equal.
    for (size_t i = 0; i < disk.data.size(); ++i) disk.data[i] = static_cast<uint8_t>(i * 7 / 512);
    disk.fail = c.disk_fails;
    cancel_flag cancel{static_cast<uint8_t>(c.cancel)};
    PlainProcessor p;
    p.SetPartition(&disk, 512, kStart, kSectors, &cancel, nullptr, nullptr);
    // The claim has to follow SetPartition, which sets fs_size itself. With 30 sectors claimed on
    // a partition of 20, sector 20 lies inside the claim yet must be refused, so the limit is the
    // partition and not the file system's size.
    if (c.claimed_fs_size) {
      partition_info claimed;
      claimed.sector_size = 512;
      claimed.fs_size = c.claimed_fs_size;
      claimed.blocks = c.claimed_fs_size;
      p.SetInfo(claimed);
    }
    // 24 sectors hold the largest request, 21 sectors, plus the misalignment, so a wrongly
    // accepted read would fail the checks without running past the buffer.
    AlignedBuffer buffer(512 * 24, 512);
    uint8_t* at = buffer.data() + c.misalign;
    // Write cases send this fill to the disk. In read cases it must be replaced, so a read that
    // left the buffer untouched cannot pass the comparison below.
    std::memset(at, 0xA5, 512 * 21);
    std::string outcome = Outcome([&] {
      if (c.op == kRead)
        p.ReadSectors(c.sector, c.count, at);
      else
        p.WriteSectors(c.sector, c.count, at);
    });
    EXPECT_EQ(outcome, c.outcome);
    // A failing disk is retried sector by sector before the error surfaces.
    if (!c.disk_fails) { EXPECT_EQ(disk.calls.size(), c.disk_calls); }
    if (!c.disk_fails && c.disk_calls) {
      EXPECT_EQ(disk.calls[0].sector, kStart + c.sector);
      const uint8_t* on_disk = disk.Sector(kStart + c.sector);
      // The transfer that saw the cancel flag was carried out in full.
      EXPECT_EQ(std::memcmp(on_disk, at, size_t{c.count} * 512), 0);
    }
    EXPECT_EQ(p.written, c.written);
  }
}

// Consecutive block numbers travel as one transfer; the buffer keeps list order.
TEST(FsProcessorIo, BlockListsSplitIntoRuns) {
  struct Case {
    const char* name;
    std::vector<uint32_t> blocks;
    std::vector<std::pair<uint64_t, uint32_t>> transfers;  // absolute sector, count
  };
  // With 2 sectors to a block, blocks 5 to 7 start at 10 + 5 * 2 = 20 and take 6 sectors, and
  // block 9 is a transfer of its own at 28. Only ascending neighbours join: 3 followed by 2 stays
  // two transfers.
  const Case cases[] = {
      {"5 6 7 9", {5, 6, 7, 9}, {{kStart + 10, 6}, {kStart + 18, 2}}},
      {"descending", {3, 2}, {{kStart + 6, 2}, {kStart + 4, 2}}},
      {"single run", {0, 1, 2}, {{kStart, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool write : {false, true}) {
      MemoryDisk disk(512, 64);
      for (size_t i = 0; i < disk.data.size(); ++i) disk.data[i] = static_cast<uint8_t>(i / 512);
      PlainProcessor p;
      // Static so that the lambda can count without a capture. It therefore outlives each pass and
      // has to be reset.
      static int progress_calls;
      progress_calls = 0;
      p.SetPartition(&disk, 512, kStart, kSectors, nullptr, [](uint32_t, uint32_t) { return ++progress_calls; },
                     nullptr);
      p.block = 2;
      AlignedBuffer buffer(512 * 2 * c.blocks.size(), 512);
      // Each block's 1024 bytes get one value from 200 up, while the disk holds 0 to 63, so the
      // comparison below fails if nothing was moved.
      for (size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<uint8_t>(200 + i / 1024);
      if (write)
        p.WriteBlocks(c.blocks.data(), static_cast<uint32_t>(c.blocks.size()), buffer.data());
      else
        p.ReadBlocks(c.blocks.data(), static_cast<uint32_t>(c.blocks.size()), buffer.data());
      // Stops the test on a mismatch, since the loop below indexes the log by the expected number
      // of transfers.
      ASSERT_EQ(disk.calls.size(), c.transfers.size());
      for (size_t i = 0; i < c.transfers.size(); ++i) {
        EXPECT_EQ(disk.calls[i].sector, c.transfers[i].first);
        EXPECT_EQ(disk.calls[i].count, c.transfers[i].second);
      }
      // Position i in the list owns the i-th 1024 bytes of the buffer. For the list 3, 2 the first
      // kilobyte belongs to block 3, at disk sector 16.
      for (size_t i = 0; i < c.blocks.size(); ++i)
        EXPECT_EQ(std::memcmp(buffer.data() + i * 1024, disk.Sector(kStart + c.blocks[i] * 2), 1024), 0) << i;
      // Progress is reported once for a whole WriteBlocks call, even when the list splits into two
      // transfers, and not at all for reads.
      EXPECT_EQ(progress_calls, write ? 1 : 0);
    }
  }
}

// A backup's batch goes through the reader one run of consecutive blocks at a time: a list with
// gaps must not tell the reader the free blocks between its runs, nor leave out its last blocks.
class RecordingReader : public backup_reader {
 public:
  void Begin(uint64_t sector, uint32_t count) override { pieces.push_back({sector, count}); }
  void End() override { ++ends; }
  std::vector<std::pair<uint64_t, uint32_t>> pieces;
  int ends = 0;
};

TEST(FsProcessorIo, ABackupBatchTellsTheReaderEachRunItReads) {
  struct Case {
    const char* name;
    std::vector<uint32_t> blocks;
    uint64_t block_zero;                                // where block 0 lies in the partition
    std::vector<std::pair<uint64_t, uint32_t>> pieces;  // absolute sector, count
  };
  // In the last row block 0 lies at 10 + 1 = 11, so blocks 0 and 1 are 4 sectors from 11, and
  // block 3 is 2 sectors from 11 + 6 = 17.
  const Case cases[] = {
      {"5 6 7 9", {5, 6, 7, 9}, 0, {{kStart + 10, 6}, {kStart + 18, 2}}},
      {"0 2 4", {0, 2, 4}, 0, {{kStart, 2}, {kStart + 4, 2}, {kStart + 8, 2}}},
      {"descending", {3, 2}, 0, {{kStart + 6, 2}, {kStart + 4, 2}}},
      {"single run", {0, 1, 2}, 0, {{kStart, 6}}},
      {"0 1 3 from sector 1, as FAT's clusters", {0, 1, 3}, 1, {{kStart + 1, 4}, {kStart + 7, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk(512, 64), backup(512, 64);
    // Values start at 1 so that no source sector looks like the zeroed backup; a zero there means
    // the sector was not copied.
    for (size_t i = 0; i < disk.data.size(); ++i) disk.data[i] = static_cast<uint8_t>(1 + i / 512);
    PlainProcessor source, target;
    source.SetPartition(&disk, 512, kStart, kSectors, nullptr, nullptr, nullptr);
    target.SetPartition(&backup, 512, kStart, kSectors, nullptr, nullptr, nullptr);
    source.block = target.block = 2;
    RecordingReader reader;
    AlignedBuffer buffer(512 * 2 * c.blocks.size(), 512);
    source.CopyBlocksForBackup(&target, &reader, c.blocks.data(), static_cast<uint32_t>(c.blocks.size()),
                               buffer.data(), c.block_zero);
    EXPECT_EQ(reader.pieces, c.pieces);
    // Every piece begun must also be ended, including the last one of the list.
    EXPECT_EQ(reader.ends, static_cast<int>(c.pieces.size()));
    for (uint32_t s = 0; s < 64; ++s) {
      const uint64_t first = kStart + c.block_zero;
      // The test s >= first comes before the unsigned subtraction, which would wrap below it. For
      // blocks 0, 1, 3 from sector 1, sector 17 gives (17 - 11) / 2 = 3 and is listed; sector 15
      // gives 2 and must still be zero. The loop covers the whole disk, so stray writes outside
      // the partition are caught too.
      const bool listed = s >= first && std::find(c.blocks.begin(), c.blocks.end(), (s - first) / 2) != c.blocks.end();
      EXPECT_EQ(backup.Sector(s)[0], listed ? disk.Sector(s)[0] : 0) << "sector " << s;
    }
  }
}

TEST(FsProcessorSetup, SectorSizeComesFromTheDiskOrMustMatchIt) {
  MemoryDisk large(2048, 16);
  struct Case {
    const char* name;
    bool with_disk;
    uint32_t sector_size;
    const char* outcome;
    uint32_t resulting;
  };
  // A size of 0 asks for the disk's own. A size given along with a disk must equal the disk's, and
  // without a disk it is taken as given.
  const Case cases[] = {
      {"no size, no disk", false, 0, "Internal error: sector size not specified in generic\\fs", 0},
      {"512 on a 2048-byte disk", true, 512, "Internal error: sector size does not match in generic\\fs", 0},
      {"no size on a 2048-byte disk", true, 0, "(success)", 2048},
      {"plan with 4096", false, 4096, "(success)", 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainProcessor p;
    std::string outcome =
        Outcome([&] { p.SetPartition(c.with_disk ? &large : nullptr, c.sector_size, 0, 8, nullptr, nullptr, nullptr); });
    EXPECT_EQ(outcome, c.outcome);
    // Refused rows have 0 here and skip the field checks. The file system's size starts out as the
    // partition's 8 sectors.
    if (c.resulting) {
      EXPECT_EQ(p.sector_size, c.resulting);
      EXPECT_EQ(p.fs_size, 8u);
    }
  }
}

TEST(FsProcessorSetup, SetInfoRejectsInconsistentCounts) {
  struct Case {
    const char* name;
    uint32_t sector_size, fs_size, blocks, bad, free;
    bool accepted;
  };
  // Free blocks may be at most blocks - bad: with 50 blocks and 2 bad, 48 is accepted and 49
  // refused. The row with 51 bad has no free blocks, so the bad count alone must refuse it.
  const Case cases[] = {
      {"consistent", 512, 100, 50, 2, 48, true},
      {"no sector size", 0, 100, 50, 0, 10, false},
      {"no file-system size", 512, 0, 50, 0, 10, false},
      {"no blocks", 512, 100, 0, 0, 0, false},
      {"more bad than blocks", 512, 100, 50, 51, 0, false},
      {"more free than good blocks", 512, 100, 50, 2, 49, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    partition_info info;
    info.sector_size = c.sector_size;
    info.fs_size = c.fs_size;
    info.blocks = c.blocks;
    info.blocks_bad = c.bad;
    info.blocks_free = c.free;
    std::strcpy(info.label, "DATA");
    PlainProcessor p;
    std::string outcome = Outcome([&] { p.SetInfo(info); });
    EXPECT_EQ(outcome, c.accepted ? "(success)" : "Internal error: invalid partition information in generic\\fs");
    if (c.accepted) {
      partition_info back;
      p.GetInfo(back);
      EXPECT_EQ(back.blocks_free, c.free);
      EXPECT_EQ(back.fs, FS_EXT2);
      EXPECT_STREQ(back.label, "DATA");
    }
  }
}

TEST(FsProcessorSetup, ForceBlockSizeOnlyForTheRawKind) {
  PlainProcessor source(FS_EXT2);
  source.block = 8;
  PlainProcessor raw(FS_NONE);
  raw.SetPartition(nullptr, 512, 0, 100, nullptr, nullptr, nullptr);
  raw.ForceBlockSize(&source);
  EXPECT_EQ(raw.block, 8u);
  // 100 sectors hold 12 whole blocks of 8; the 4 sectors left over belong to no block.
  EXPECT_EQ(raw.blocks, 12u);
  PlainProcessor other(FS_FAT32);
  EXPECT_EQ(Outcome([&] { other.ForceBlockSize(&source); }),
            "Internal error: block size can be forced for FS NONE only in generic\\fs");
}

TEST(FsProcessorSetup, IntersectsNeedsTheSameDiskAndOverlap) {
  MemoryDisk a(512, 1000), b(512, 1000);
  struct Case {
    const char* name;
    MemoryDisk* disk2;
    uint32_t start2, size2;
    bool expected;
  };
  // The first partition covers sectors 100 to 199. A neighbour starting at 200 or ending at 99
  // shares no sector with it, and the last row repeats the first row's range on another disk.
  const Case cases[] = {
      {"overlapping tail", &a, 150, 100, true},
      {"adjacent after", &a, 200, 100, false},
      {"adjacent before", &a, 0, 100, false},
      {"containing", &a, 50, 500, true},
      {"other disk", &b, 150, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainProcessor p, q;
    p.SetPartition(&a, 0, 100, 100, nullptr, nullptr, nullptr);
    q.SetPartition(c.disk2, 0, c.start2, c.size2, nullptr, nullptr, nullptr);
    EXPECT_EQ(p.Intersects(q), c.expected);
    // The answer must not depend on which of the two is asked.
    EXPECT_EQ(q.Intersects(p), c.expected);
  }
}

TEST(FsProcessorSetup, GeometryComesFromTheDisk) {
  MemoryDisk disk(512, 100);
  // This is the highest head number, counted from 0, so 254 has to come back as 255 heads. The
  // sectors per track are already a count and pass unchanged.
  disk.max_head = 254;
  disk.sectors_per_track = 63;
  PlainProcessor p;
  p.SetPartition(&disk, 0, 0, 10, nullptr, nullptr, nullptr);
  uint16_t heads = 0, per_track = 0;
  p.GetDiskGeometry(&heads, &per_track);
  EXPECT_EQ(heads, 255);
  EXPECT_EQ(per_track, 63);
}

// A disk with no modelled geometry (the snapshot disk) gives the snapshot geometry through the
// disk interface; the processor base knows no disk class of the engine.
TEST(FsProcessorSetup, ADiskWithoutGeometryGivesTheSnapshotGeometry) {
  // Derives straight from simpledisk and fails every transfer, so the geometry expected below
  // cannot have been read from the disk.
  struct BareDisk : simpledisk {
    bool Io(int, uint64_t, void*, uint32_t, uint32_t*) override { return false; }
  } disk;
  PlainProcessor p;
  p.SetPartition(&disk, 512, 0, 10, nullptr, nullptr, nullptr);
  uint16_t heads = 0, per_track = 0;
  p.GetDiskGeometry(&heads, &per_track);
  EXPECT_EQ(heads, 16);
  EXPECT_EQ(per_track, 63);
}

// Without an override these services refuse with a message instead of quietly doing nothing. No
// partition is attached, and the snapshot bitmap call gets null arguments, so each refusal must
// come before any of that is needed.
TEST(FsProcessorSetup, BaseServicesThatAProcessorMustOverride) {
  PlainProcessor p;
  fs_params params;
  EXPECT_EQ(Outcome([&] { p.SnapshotCheck(); }), "Unable to create volume snapshot");
  EXPECT_EQ(Outcome([&] { p.SetLabel(params); }), "Unable to set volume label");
  EXPECT_EQ(Outcome([&] { p.GetSnapshotBitmap(nullptr, nullptr); }),
            "Internal error: Glacis is not supported for this filesystem in generic\\fs");
}

}  // namespace
