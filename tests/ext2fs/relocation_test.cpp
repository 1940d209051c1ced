#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ext2fs/fs_ext2.h"
#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "tests/ext2fs/ext2_fixture.h"
#include "tests/support/unsynced_files.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// Each request the disk is given, (first sector, count) by kind.
class RequestListingDisk : public ImageDisk {
 public:
  using ImageDisk::ImageDisk;
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override {
    requests[op].emplace_back(sector, count);
    return ImageDisk::PlatformIo(op, sector, buffer, count, done);
  }
  std::map<int, std::vector<std::pair<uint64_t, uint32_t>>> requests;
};

class Ext2Relocation : public Ext2Volume {
 protected:
  // A filled volume with its files and inodes pushed high: a filler file and a run of marked
  // inodes take the low places while the files are written, then are given back.
  std::string MakeHigh(const std::string& options, uint64_t bytes, bool high) {
    std::string volume = Make("vol.img", bytes, options);
    if (high) {
      const uint64_t inodes = Number(Dumpe2fs(volume), "Inode count");
      const std::string filler = dir_.file("filler");
      Run("head -c " + std::to_string(bytes * 6 / 10) + " /dev/urandom > " + ShellQuote(filler));
      Debugfs(volume, "-R " + ShellQuote("write " + filler + " filler"));
      Debugfs(volume, "-R " + ShellQuote("seti <20> " + std::to_string(inodes * 7 / 10)));
      FillSmallSparse(volume);
      Debugfs(volume, "-R " + ShellQuote("freei <20> " + std::to_string(inodes * 7 / 10)));
      Debugfs(volume, "-R " + ShellQuote("rm filler"));
    } else {
      FillSmallSparse(volume);
    }
    std::string out;
    EXPECT_EQ(Fsck(volume, &out), 0) << out;
    return volume;
  }
  // Each group's inode table as dumpe2fs lists it: [first block, end block).
  static std::vector<std::pair<uint64_t, uint64_t>> InodeTables(const std::string& volume) {
    std::vector<std::pair<uint64_t, uint64_t>> tables;
    std::istringstream dump(RunCommand("dumpe2fs " + ShellQuote(volume) + " 2>/dev/null"));
    for (std::string line; std::getline(dump, line);) {
      unsigned long a = 0, b = 0;
      const size_t at = line.find("Inode table at ");
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "Inode table at %lu-%lu", &a, &b) == 2)
        tables.emplace_back(a, uint64_t{b} + 1);
    }
    return tables;
  }
  using Requests = std::map<int, std::vector<std::pair<uint64_t, uint32_t>>>;
  // A copy of the volume (old_bytes) in an image of new_bytes, grown in place; fill, when given,
  // is written over the space grown into first. The grow succeeds, e2fsck passes the image and
  // every file is as it was. Answers every request the grow made.
  Requests GrowCopy(const std::string& volume, uint64_t old_bytes, uint64_t new_bytes, const std::string& image,
                    std::optional<uint8_t> fill = std::nullopt) {
    const std::string before = Manifest(volume);
    Run("rm -f " + ShellQuote(image) + " && cp " + ShellQuote(volume) + " " + ShellQuote(image) + " && truncate -s " +
        std::to_string(new_bytes) + " " + ShellQuote(image));
    if (fill) PokeBytes(image, old_bytes, std::vector<uint8_t>(new_bytes - old_bytes, *fill));
    Requests requests;
    {
      RequestListingDisk disk(image);
      EXPECT_EQ(GrowInPlace(disk, old_bytes), "(success)");
      requests = disk.requests;
    }
    std::string fsck;
    EXPECT_EQ(Fsck(image, &fsck), 0) << fsck;
    EXPECT_EQ(Manifest(image), before);
    return requests;
  }
  std::string Extract(const std::string& image, uint64_t begin, uint64_t sectors, const std::string& name) {
    std::string out = dir_.file(name);
    Run(DdSectors(image, begin, out, 0, sectors));
    return out;
  }
};

// Every operation of the matrix: afterwards e2fsck finds nothing and every file is as it was.
TEST_F(Ext2Relocation, MatrixJudgedByManifest) {
  struct Case {
    const char* name;
    std::string mkfs;
    uint64_t fs_bytes;
    bool high;
    uint64_t image_bytes;
    uint32_t src_begin;
    bool other_image;
    uint32_t dst_begin, dst_sectors;
    int32_t dst_kind;
    uint32_t options = 0, option_mask = 0;
    const char* features = nullptr;  // dumpe2fs's list afterwards, when it matters
  };
  const std::string ext2 = std::string(kMke2fs) + " -t ext2 -b 1024";
  const std::string ext3 = std::string(kMke2fs) + " -t ext3 -b 1024";
  const std::string ext3_4k = std::string(kMke2fs) + " -t ext3 -b 4096";
  const std::string ext2_2k = std::string(kMke2fs) + " -t ext2 -b 2048 -O ^sparse_super,^filetype";
  const Case cases[] = {
      {"copy ext2 to another image", ext2, 40 * kMiB, true, 40 * kMiB, 0, true, 2048, 100 * 2048, FS_EXT2},
      {"copy ext3 4K to another image", ext3_4k, 64 * kMiB, false, 64 * kMiB, 0, true, 2048, 80 * 2048, FS_EXT3},
      {"grow ext3 in place", ext3, 40 * kMiB, false, 64 * kMiB, 0, false, 0, 64 * 2048, FS_EXT3},
      {"shrink ext2 with relocation", ext2, 48 * kMiB, true, 48 * kMiB, 0, false, 0, 24 * 2048, FS_EXT2},
      {"shrink ext2 2K without sparse copies", ext2_2k, 48 * kMiB, true, 48 * kMiB, 0, false, 0, 26 * 2048, FS_EXT2},
      {"move ext3 right, overlapping", ext3, 32 * kMiB, true, 64 * kMiB, 2048, false, 2048 + 9000, 32 * 2048, FS_EXT3},
      {"move ext2 left, overlapping", ext2, 32 * kMiB, true, 64 * kMiB, 20000, false, 2048, 32 * 2048, FS_EXT2},
      {"ext2 to ext3 with a new journal", ext2, 40 * kMiB, true, 40 * kMiB, 0, true, 0, 40 * 2048, FS_EXT3},
      {"ext3 to ext2", ext3, 40 * kMiB, true, 40 * kMiB, 0, true, 0, 40 * 2048, FS_EXT2},
      {"file types and sparse copies off", ext2, 40 * kMiB, true, 40 * kMiB, 0, true, 0, 40 * 2048, FS_EXT2, 0, 6,
       "ext_attr large_file"},
      {"file types and sparse copies on", ext2_2k, 48 * kMiB, true, 48 * kMiB, 0, false, 0, 40 * 2048, FS_EXT2, 6, 6,
       "ext_attr filetype sparse_super large_file"},
  };
  // Cases that start from the same kind of volume start from copies of one, made, checked and
  // listed once.
  struct Made {
    std::string path, manifest;
  };
  std::map<std::string, Made> made;
  bool known = false;
  for (const Case& c : cases) {
    // Every other copy starts from a record checked before, as the engine's list holds it: the
    // check before the copy then takes its counts from the record.
    known = !known;
    SCOPED_TRACE(std::string(c.name) + (known ? ", source checked before" : ""));
    const std::string kind = c.mkfs + " " + std::to_string(c.fs_bytes) + (c.high ? " high" : "");
    if (!made.count(kind)) {
      const std::string pristine = dir_.file("made" + std::to_string(made.size()) + ".img");
      CopySparse(MakeHigh(c.mkfs, c.fs_bytes, c.high), pristine);
      made[kind] = {pristine, Manifest(pristine)};
    }
    const std::string volume = dir_.file("vol.img");
    CopySparse(made[kind].path, volume);
    const std::string& before = made[kind].manifest;
    // Every kind of entry the fill makes is in the manifest, with the contents hashed.
    for (const char* entry : {"stat \"/d/sub\"", "stat \"/d/slow\"", "stat \"/cdev\"", "stat \"/d/bdev\"",
                              "stat \"/fifo\"", "Links: 2", "user.test (5) = \"hello\"", "d/sparse ", "small "})
      EXPECT_NE(before.find(entry), std::string::npos) << entry << "\n" << before;
    auto dump_before = Dumpe2fs(volume);
    // Bytes before the superblock belong to whoever put them there (a boot loader): they move too.
    std::vector<uint8_t> boot(1024);
    for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<uint8_t>(i * 7 + 1);
    PokeBytes(volume, 0, boot);
    const std::string image = dir_.file("disk.img");
    Run("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(c.image_bytes) + " " + ShellQuote(image));
    Run(DdSectors(volume, 0, image, c.src_begin, 0, "conv=notrunc"));
    const std::string other = dir_.file("other.img");
    Run("rm -f " + ShellQuote(other) + " && truncate -s " +
        std::to_string(uint64_t{c.dst_begin + c.dst_sectors} * 512) + " " + ShellQuote(other));
    {
      ImageDisk disk(image);
      ImageDisk other_disk(other);
      partition_info source = Whole(disk, FS_NONE);
      source.begin = c.src_begin;
      source.size = static_cast<uint32_t>(c.fs_bytes / 512);
      source.detect = 1;
      if (known) {
        ASSERT_EQ(Text(source.Check()), "(success)");
        ASSERT_EQ(source.check, 1);
      }
      partition_info destination = Whole(c.other_image ? other_disk : disk, FS_NONE);
      destination.begin = c.dst_begin;
      destination.size = c.dst_sectors;
      fs_params params;
      params.kind = c.dst_kind;
      params.options = c.options;
      params.option_mask = c.option_mask;
      uint8_t modified = 0;
      ASSERT_EQ(Text(destination.CopyFrom(source, params, &modified)), "(success)");
      EXPECT_EQ(destination.fs, c.dst_kind);
    }
    const std::string result = Extract(c.other_image ? other : image, c.dst_begin, c.dst_sectors, "result.img");
    std::string fsck;
    EXPECT_EQ(Fsck(result, &fsck), 0) << fsck;
    EXPECT_EQ(Manifest(result), before);
    auto dump = Dumpe2fs(result);
    EXPECT_EQ(dump["Filesystem UUID"], dump_before["Filesystem UUID"]);
    EXPECT_EQ(dump["Filesystem volume name"], dump_before["Filesystem volume name"]);
    EXPECT_EQ(dump["Filesystem features"].find("has_journal") != std::string::npos, c.dst_kind == FS_EXT3);
    if (c.features) {
      EXPECT_EQ(dump["Filesystem features"], c.features);
    }
    EXPECT_EQ(PeekBytes(result, 0, 1024), boot);
  }
}

// A backup holds every used block at its own place on a raw disk: e2fsck reads it as the same
// file system.
TEST_F(Ext2Relocation, BackupCopiesEveryUsedBlock) {
  struct Case {
    std::string options;
    uint32_t skipped;  // blocks of the superblock and descriptor copies past group 0
  };
  const Case cases[] = {{std::string(kMke2fs) + " -t ext3 -b 1024", 4}, {std::string(kMke2fs) + " -t ext2 -b 4096", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string volume = MakeHigh(c.options, 40 * kMiB, true);
    std::string copy = dir_.file("backup.img");
    Run("rm -f " + ShellQuote(copy) + " && truncate -s 40M " + ShellQuote(copy));
    {
      ImageDisk disk(volume);
      ImageDisk backup(copy);
      partition_info source = Whole(disk, FS_NONE);
      source.detect = 1;
      ASSERT_EQ(Text(source.Check()), "(success)");
      fs_params params;
      params.kind = source.fs;
      EXPECT_EQ(Text(CatchToMessage([&] {
                  RunFSOperation(FSOP_SOURCE_FROM_INFO | FSOP_BACKUP, &params, &source, nullptr, nullptr, &backup);
                })),
                "(success)");
      EXPECT_EQ(disk.write_calls, 0);
      EXPECT_EQ(backup.writes, (source.blocks - source.blocks_free - c.skipped) * source.block);
    }
    std::string fsck;
    EXPECT_EQ(Fsck(copy, &fsck), 0) << fsck;
    EXPECT_EQ(Manifest(copy), Manifest(volume));
  }
}

// A grow in place clears the new groups' inode tables by zero-range requests: none of their bytes
// is written or read back first, whether the space grown into is clear or holds old bytes. Either
// way every table reads clear afterwards, e2fsck passes and every file is as it was.
TEST_F(Ext2Relocation, AGrowInPlaceClearsTheNewTablesWithoutSendingOrReadingTheirBytes) {
  constexpr uint64_t kOld = 40 * kMiB, kNew = 64 * kMiB;
  for (bool old_bytes : {false, true}) {
    SCOPED_TRACE(old_bytes ? "grown into old bytes" : "grown into clear space");
    const std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", kOld, false);
    const std::string image = dir_.file("disk.img");
    Requests requests = GrowCopy(volume, kOld, kNew, image, old_bytes ? std::optional<uint8_t>(0xA5) : std::nullopt);
    // The new groups' tables, in sectors.
    std::vector<std::pair<uint64_t, uint64_t>> tables;
    for (const auto& [a, end] : InodeTables(image))
      if (a * 1024 >= kOld) tables.emplace_back(a * 2, end * 2);
    ASSERT_FALSE(tables.empty());
    auto covered = [&](int op, uint64_t first, uint64_t end) {
      uint64_t n = 0;
      for (const auto& [at, count] : requests[op])
        n += std::min<uint64_t>(end, at + count) > std::max(first, at) ?
                 std::min<uint64_t>(end, at + count) - std::max(first, at) : 0;
      return n;
    };
    for (const auto& [first, end] : tables) {
      SCOPED_TRACE("table at " + std::to_string(first));
      EXPECT_EQ(covered(kOpZero, first, end), end - first);
      EXPECT_EQ(covered(kOpWrite, first, end), 0u);
      EXPECT_EQ(covered(kOpRead, first, end), 0u);
      const std::vector<uint8_t> table = PeekBytes(image, first * 512, (end - first) * 512);
      EXPECT_EQ(std::count(table.begin(), table.end(), 0), static_cast<long>(table.size()));
    }
  }
}

// A grow in place moves no inode: the old groups' inode tables are left as they are, freed inodes
// included (a deleted file's inode keeps its old bytes, as on the volume before), so none of them
// needs keeping beside the record. Only the reserved inodes' blocks are written.
TEST_F(Ext2Relocation, AGrowInPlaceLeavesTheOldInodeTablesAsTheyWere) {
  constexpr uint64_t kOld = 40 * kMiB, kNew = 64 * kMiB;
  const std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", kOld, true);
  const auto fields = Dumpe2fs(volume);
  const uint32_t per_block = 1024 / Number(fields, "Inode size");
  const uint32_t reserved_blocks = (Number(fields, "First inode") - 2) / per_block + 1;
  // The old tables in sectors, group 0's without its reserved inodes' blocks.
  std::vector<std::pair<uint64_t, uint64_t>> tables;
  for (const auto& [a, end] : InodeTables(volume))
    tables.emplace_back((a + (tables.empty() ? reserved_blocks : 0)) * 2, end * 2);
  ASSERT_GT(tables.size(), 1u);
  // A deleted file whose inode lies past the reserved inodes' blocks and keeps its bytes.
  const std::string gone = dir_.file("gone");
  Run("head -c 5000 /dev/urandom > " + ShellQuote(gone));
  Debugfs(volume, "-R " + ShellQuote("mkdir away"));
  Debugfs(volume, "-R " + ShellQuote("write " + gone + " away/gone"));
  unsigned inode = 0;
  const std::string stat =
      RunCommand("debugfs -R " + ShellQuote("stat away/gone") + " " + ShellQuote(volume) + " 2>/dev/null");
  ASSERT_EQ(std::sscanf(stat.c_str(), "Inode: %u", &inode), 1) << stat;
  ASSERT_GT(inode, reserved_blocks * per_block);
  Debugfs(volume, "-R " + ShellQuote("rm away/gone"));
  ASSERT_NE(RunCommand("debugfs -R lsdel " + ShellQuote(volume) + " 2>/dev/null").find(" " + std::to_string(inode) + " "),
            std::string::npos);
  std::vector<std::vector<uint8_t>> old_tables;
  for (const auto& [first, end] : tables) old_tables.push_back(PeekBytes(volume, first * 512, (end - first) * 512));
  const std::string image = dir_.file("disk.img");
  Requests requests = GrowCopy(volume, kOld, kNew, image);
  for (size_t k = 0; k < tables.size(); ++k) {
    const auto [first, end] = tables[k];
    SCOPED_TRACE("old table at sector " + std::to_string(first));
    for (int op : {kOpWrite, kOpZero})
      for (const auto& [at, count] : requests[op])
        EXPECT_FALSE(at < end && at + count > first) << "request at " << at << " for " << count;
    EXPECT_EQ(PeekBytes(image, first * 512, (end - first) * 512), old_tables[k]);
  }
}

// The superblock and descriptor copies of the backup groups are rewritten from group 0's.
TEST_F(Ext2Relocation, UpdateBootSectorRewritesTheBackupCopies) {
  std::string volume = Make("u.img", 32 * kMiB, std::string(kMke2fs) + " -t ext2 -b 1024 -L kept");
  PokeBytes(volume, 8193 * 1024, std::vector<uint8_t>(2048, 0));
  EXPECT_NE(
      RunCommand("dumpe2fs -h -o superblock=8193 -o blocksize=1024 " + ShellQuote(volume) + " 2>&1").find("Bad magic"),
      std::string::npos);
  {
    ImageDisk disk(volume);
    partition_info info = Whole(disk, FS_EXT2);
    fs_params params;
    EXPECT_EQ(
        Text(CatchToMessage([&] { RunFSOperation(FSOP_OPEN | FSOP_UPDATE_BOOT, &params, &info, nullptr, nullptr); })),
        "(success)");
  }
  auto copy = Dumpe2fs(volume, "-o superblock=8193 -o blocksize=1024");
  EXPECT_EQ(copy["Filesystem volume name"], "kept");
  EXPECT_EQ(copy["Filesystem UUID"], Dumpe2fs(volume)["Filesystem UUID"]);
  EXPECT_EQ(Fsck(volume), 0);
}

}  // namespace

namespace {

// A resize in place that fails part way is taken back at once from what the driver kept of the
// sectors it overwrote: every block the old volume used is as it was, byte for byte (its free
// blocks may hold what the resize moved there), every file is, and e2fsck finds it clean. The
// sector whose write failed cannot be put back (it never changed), so the take-back is not known
// whole: the caller is told that sectors were written, and the user where they are. (A move that
// fails is the operation driver's to finish or take back; its tests are the driver's.)
TEST_F(Ext2Relocation, FailedResizeIsTakenBackAtOnce) {
  std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", 32 * kMiB, true);
  const std::vector<uint8_t> before = PeekBytes(volume, 0, 32 * kMiB);
  const std::vector<bool> free_block = FreeBlocks(volume);
  const std::string manifest = Manifest(volume);
  ASSERT_EQ(free_block.size(), 32 * kMiB / 1024);
  TakeMoveNotices();
  {
    ImageDisk disk(volume);
    disk.fail_sector = 3 * 2;  // the first block bitmap, written late, after blocks have moved
    partition_info source = Whole(disk, FS_EXT2);
    partition_info destination = Whole(disk, FS_NONE);
    destination.size = 24 * 2048;
    fs_params params;
    params.kind = FS_EXT2;
    uint8_t modified = 0;
    EXPECT_EQ(Text(destination.CopyFrom(source, params, &modified)), "Write error");
    EXPECT_EQ(modified, 1);
  }
  EXPECT_EQ(TakeMoveNotices().size(), 1u);
  const std::vector<uint8_t> after = PeekBytes(volume, 0, 32 * kMiB);
  uint32_t changed_used = 0, changed_free = 0;
  for (size_t b = 0; b < free_block.size(); ++b)
    if (std::memcmp(before.data() + b * 1024, after.data() + b * 1024, 1024) != 0)
      ++(free_block[b] ? changed_free : changed_used);
  EXPECT_EQ(changed_used, 0u);
  EXPECT_GT(changed_free, 0u) << "the resize moved blocks before it failed";
  std::string fsck;
  EXPECT_EQ(Fsck(volume, &fsck), 0) << fsck;
  EXPECT_EQ(Manifest(volume), manifest);
}

}  // namespace

namespace {

// A copy to another disk moves every used block into the lowest data blocks of the destination:
// each group's free blocks are one run up to its end, and after the first group with free blocks
// every group is wholly free.
TEST_F(Ext2Relocation, CopyElsewherePacksTheDataLow) {
  std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", 40 * kMiB, true);
  std::string target = dir_.file("packed.img");
  Run("truncate -s 64M " + ShellQuote(target));
  {
    ImageDisk disk(volume);
    ImageDisk target_disk(target);
    partition_info source = Whole(disk, FS_EXT2);
    partition_info destination = Whole(target_disk, FS_NONE);
    fs_params params;
    params.kind = FS_EXT2;
    ASSERT_EQ(Text(destination.CopyFrom(source, params, nullptr)), "(success)");
  }
  EXPECT_EQ(Fsck(target), 0);
  const std::string groups = RunCommand("dumpe2fs " + ShellQuote(target) + " 2>/dev/null");
  bool seen_free = false;
  int checked = 0;
  for (size_t at = groups.find("Group "); at != std::string::npos; at = groups.find("\nGroup ", at + 1)) {
    // "Group N: (Blocks A-B)" ... "  Free blocks: X-B" or "  Free blocks: " when full.
    const size_t range = groups.find("(Blocks ", at);
    const size_t dash = groups.find('-', range);
    const uint64_t last = std::stoull(groups.substr(dash + 1));
    const size_t line = groups.find("  Free blocks: ", at) + 15;
    const std::string free = groups.substr(line, groups.find('\n', line) - line);
    ++checked;
    if (free.empty()) {
      EXPECT_FALSE(seen_free) << "a full group after one with free blocks";
      continue;
    }
    EXPECT_EQ(free.find(','), std::string::npos) << free;
    const size_t free_dash = free.find('-');
    const uint64_t end = std::stoull(free_dash == std::string::npos ? free : free.substr(free_dash + 1));
    EXPECT_EQ(end, last) << free;
    if (seen_free) {
      // Wholly free but for the group's own metadata: free from right after its inode table.
      const size_t table = groups.find("Inode table at ", at);
      const uint64_t table_end = std::stoull(groups.substr(groups.find('-', table) + 1));
      EXPECT_EQ(std::stoull(free), table_end + 1) << free;
    }
    seen_free = true;
  }
  EXPECT_EQ(checked, 8);
}

}  // namespace

namespace {

class KillingDisk : public KillingImageDisk {
 public:
  KillingDisk(const std::string& path, int kill_at) : KillingImageDisk(path, kill_at, "ext2-kill") {}
};

// Dies at its kill_at-th zero-range request, before it is made or with it made (0: never).
class ZeroKillingDisk : public ImageDisk {
 public:
  ZeroKillingDisk(const std::string& path, int kill_at, bool after) : ImageDisk(path), kill_at_(kill_at), after_(after) {
    identity = "ext2-kill";
  }
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override {
    const bool hit = op == kOpZero && ++zeroings == kill_at_;
    if (hit && !after_) ::raise(SIGKILL);
    const bool ok = ImageDisk::PlatformIo(op, sector, buffer, count, done);
    if (hit) ::raise(SIGKILL);
    return ok;
  }
  int zeroings = 0;

 private:
  int kill_at_;
  bool after_;
};

struct KilledMove {
  const char* what;
  uint32_t from, to, sectors;
};

// Where a run is killed: at its at-th request of the kind the disk counts, before the request is
// made or (after) with it made.
struct KillPoint {
  int at;
  bool after;
  std::string label;
};

// The disk a killed run dies on and where it is killed.
struct Killing {
  // The disk that dies at the point; at 0 it never dies and counts the requests the kills aim at.
  std::function<std::unique_ptr<ImageDisk>(const std::string& image, const KillPoint& point)> disk;
  // How many of those requests a whole run made on the disk.
  std::function<int(ImageDisk& disk)> requests;
  // The points to kill at, from the whole run's count.
  std::function<std::vector<KillPoint>(int total)> points;
  // Puts bytes past the volume's end after it is placed (none when empty).
  std::function<void(const std::string& image, uint64_t volume_end_sector)> after_placing;
};

// Any write, zeroing or flush, sampled: the last ones all.
Killing AtWrites() {
  Killing k;
  k.disk = [](const std::string& image, const KillPoint& point) -> std::unique_ptr<ImageDisk> {
    return std::make_unique<KillingDisk>(image, point.at);
  };
  k.requests = [](ImageDisk& disk) { return static_cast<KillingDisk&>(disk).seen; };
  k.points = [](int total) {
    std::vector<KillPoint> points;
    for (int at : KillPoints(total, 5))
      points.push_back({at, false, "killed at request " + std::to_string(at) + " of " + std::to_string(total)});
    return points;
  };
  return k;
}

class Ext2KilledMove : public Ext2Relocation {
 protected:
  const UnsyncedFiles unsynced_;
  // A 64 MiB disk image, made again, with the volume at sector from.
  void PlaceVolume(const std::string& volume, const std::string& image, uint32_t from) {
    Run("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(64 * kMiB) + " " + ShellQuote(image));
    Run(DdSectors(volume, 0, image, from, 0, "conv=notrunc"));
  }
  // The operation driver's copy of the volume (fs_sectors at row.from, its kind detected) to the
  // row's destination on the same disk.
  static std::string CopyOver(ImageDisk& disk, const KilledMove& row, uint32_t fs_sectors, uint8_t* modified) {
    partition_info source = Whole(disk, FS_NONE);
    source.begin = row.from;
    source.size = fs_sectors;
    source.detect = 1;
    partition_info destination = Whole(disk, FS_NONE);
    destination.begin = row.to;
    destination.size = row.sectors;
    fs_params params;
    params.kind = FS_EXT2;
    uint8_t ignored = 0;
    return Text(destination.CopyFrom(source, params, modified ? modified : &ignored));
  }
  // The copy over the volume's own place (the driver's recorded move of the sectors, then the
  // copy in the new place) killed at each of the killing's points, on a disk made again each time.
  // The table still names the old place, so the next start takes the move back from its record;
  // the old place must then hold the volume as it was: a clean check, every file equal.
  void KillThroughout(const KilledMove& row, const Killing& killing = AtWrites()) {
    SCOPED_TRACE(row.what);
    SetMoveRecordFolder(dir_.file("moves"));
    const uint64_t fs_sectors = 32 * kMiB / 512;
    std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", 32 * kMiB, true);
    const std::string before = Manifest(volume);
    const std::string image = dir_.file("disk.img");
    auto make_disk = [&] {
      PlaceVolume(volume, image, row.from);
      if (killing.after_placing) killing.after_placing(image, row.from + fs_sectors);
    };
    auto copy = [&](ImageDisk& disk) { return CopyOver(disk, row, static_cast<uint32_t>(fs_sectors), nullptr); };
    // The whole run's requests, counted once; the kills then aim at them.
    make_disk();
    int total = 0;
    {
      const std::unique_ptr<ImageDisk> disk = killing.disk(image, {0, false, {}});
      ASSERT_EQ(copy(*disk), "(success)");
      total = killing.requests(*disk);
    }
    ASSERT_GT(total, 0) << "the run made none of the requests the kills aim at";
    ForgetFinishedMoves();
    DistinctResults judged;
    for (const KillPoint& point : killing.points(total)) {
      SCOPED_TRACE(point.label);
      make_disk();
      ASSERT_TRUE(DiesKilled([&] { copy(*killing.disk(image, point)); }));
      std::string state;
      EXPECT_EQ(ResumeOnlyRecord(image, "ext2-kill", false, &state), resume_outcome::kTakenBack) << state;
      TakeMoveNotices();
      // Each content the kills leave is judged once.
      if (!judged.First(image, row.from, fs_sectors)) continue;
      const std::string result = Extract(image, row.from, fs_sectors, "result.img");
      std::string fsck;
      EXPECT_EQ(Fsck(result, &fsck), 0) << fsck;
      EXPECT_EQ(Manifest(result), before);
    }
    SetMoveRecordFolder("");
  }
};

TEST_F(Ext2KilledMove, AMoveKilledPartWayIsTakenBackWhole) {
  for (const KilledMove& row : {KilledMove{"left", 20000, 2048, 32 * 2048}, KilledMove{"right", 2048, 2048 + 9000, 32 * 2048}})
    KillThroughout(row);
}

// A move that also grows the volume rewrites its metadata for the new size in the new place
// before the table names it: the take-back must undo that too, or the old place gets a volume
// larger than its partition, with the last group's bitmap padding cleared.
TEST_F(Ext2KilledMove, AMoveThatGrowsKilledPartWayIsTakenBackWhole) {
  for (const KilledMove& row :
       {KilledMove{"left and grown", 20000, 2048, 40 * 2048}, KilledMove{"right and grown", 2048, 2048 + 9000, 40 * 2048}})
    KillThroughout(row);
}

// A resize where the volume stands (same start, nothing moved) rewrites its group descriptors,
// bitmaps and superblock over the old ones, and a shrink moves blocks and inodes out of the cut:
// the driver keeps what it overwrites, so one killed part way is taken back at the next start.
TEST_F(Ext2KilledMove, AResizeInPlaceKilledPartWayIsTakenBackWhole) {
  for (const KilledMove& row :
       {KilledMove{"shrunk in place", 2048, 2048, 24 * 2048}, KilledMove{"grown in place", 2048, 2048, 40 * 2048}})
    KillThroughout(row);
}

// A grow in place clears its new tables with zero-range requests, over space that here holds old
// bytes: killed at each of them (before it, and with the clear done), the next start takes the
// grow back to the volume as it was.
TEST_F(Ext2KilledMove, AGrowInPlaceKilledAtEachClearOfANewTableIsTakenBackWhole) {
  Killing at_clears;
  at_clears.disk = [](const std::string& image, const KillPoint& point) -> std::unique_ptr<ImageDisk> {
    return std::make_unique<ZeroKillingDisk>(image, point.at, point.after);
  };
  at_clears.requests = [](ImageDisk& disk) { return static_cast<ZeroKillingDisk&>(disk).zeroings; };
  at_clears.points = [](int total) {
    std::vector<KillPoint> points;
    for (int at = 1; at <= total; ++at)
      for (bool after : {false, true})
        points.push_back({at, after, "killed " + std::string(after ? "after" : "before") + " clear " +
                                         std::to_string(at) + " of " + std::to_string(total)});
    return points;
  };
  at_clears.after_placing = [](const std::string& image, uint64_t volume_end) {
    PokeBytes(image, volume_end * 512, std::vector<uint8_t>(8 * kMiB, 0xA5));
  };
  KillThroughout(KilledMove{"grown in place", 2048, 2048, 40 * 2048}, at_clears);
}

}  // namespace

namespace {

// A partition shrunk from the left: a move over the volume's own place to a smaller place. The
// volume is shrunk where it stands first, then moved, then finished in its new place: it fits
// its new place, e2fsck finds nothing, and every file is as it was.
TEST_F(Ext2KilledMove, AMoveToASmallerOverlappingPlaceShrinksThenMoves) {
  SetMoveRecordFolder(dir_.file("moves"));
  const std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", 32 * kMiB, true);
  const std::string before = Manifest(volume);
  const std::string image = dir_.file("disk.img");
  for (const KilledMove& row : {KilledMove{"start moved right, end kept", 2048, 2048 + 9000, 32 * 2048 - 9000},
                                KilledMove{"start moved left, shrunk", 20000, 2048, 24 * 2048},
                                KilledMove{"start moved right, end moved left", 2048, 2048 + 9000, 24 * 2048}}) {
    SCOPED_TRACE(row.what);
    PlaceVolume(volume, image, row.from);
    {
      ImageDisk disk(image);
      disk.identity = "ext2-shrink";
      ASSERT_EQ(CopyOver(disk, row, 32 * 2048, nullptr), "(success)");
    }
    ForgetFinishedMoves();
    const std::string result = Extract(image, row.to, row.sectors, "result.img");
    std::string fsck;
    EXPECT_EQ(Fsck(result, &fsck), 0) << fsck;
    EXPECT_EQ(Manifest(result), before);
    EXPECT_LE(Number(Dumpe2fs(result), "Block count"), row.sectors / 2);
  }
  SetMoveRecordFolder("");
}

// One case per row: each kills a few dozen runs, and the two in one case came near the time a case
// may take on a loaded machine.
class Ext2KilledShrinkingMove : public Ext2KilledMove, public ::testing::WithParamInterface<KilledMove> {};

// The same move killed at writes from the end of the shrink in the old place on: the table still
// names the old place, so the next start takes back whatever part of the move was done. The old
// place then holds the shrunk volume, smaller than its partition, clean, with every file. (A kill
// during the shrink itself, up to the flush that ends it, is undone at the next start from what the
// shrink kept of the sectors it overwrote: the old volume.)
TEST_P(Ext2KilledShrinkingMove, KilledAfterTheShrinkLeavesTheShrunkVolumeInTheOldPlace) {
  SetMoveRecordFolder(dir_.file("moves"));
  const uint32_t fs_sectors = 32 * 2048;
  const std::string volume = MakeHigh(std::string(kMke2fs) + " -t ext2 -b 1024", 32 * kMiB, true);
  const std::string before = Manifest(volume);
  const std::string image = dir_.file("disk.img");
  const KilledMove& row = GetParam();
  SCOPED_TRACE(row.what);
  // The requests of the shrink alone: the same resize in the old place, without the move.
  PlaceVolume(volume, image, row.from);
  int shrink = 0;
  {
    KillingDisk disk(image, 0);
    ASSERT_EQ(CopyOver(disk, KilledMove{row.what, row.from, row.from, row.sectors}, fs_sectors, nullptr),
              "(success)");
    // Less the flush that ends the guarded resize: the shrink before a move has its own.
    shrink = disk.seen - 1;
  }
  PlaceVolume(volume, image, row.from);
  int total = 0;
  {
    KillingDisk disk(image, 0);
    ASSERT_EQ(CopyOver(disk, row, fs_sectors, nullptr), "(success)");
    total = disk.seen;
  }
  ForgetFinishedMoves();
  ASSERT_GT(total, shrink + 1);
  int taken_back = 0;
  DistinctResults judged;
  for (int k : KillPoints(total - shrink, 3)) {
    const int at = shrink + k;
    SCOPED_TRACE("killed at request " + std::to_string(at) + " of " + std::to_string(total));
    PlaceVolume(volume, image, row.from);
    ASSERT_TRUE(DiesKilled([&] {
      KillingDisk disk(image, at);
      CopyOver(disk, row, fs_sectors, nullptr);
    }));
    if (!LoadMoveRecords().empty()) {
      std::string state;
      EXPECT_EQ(ResumeOnlyRecord(image, "ext2-kill", false, &state), resume_outcome::kTakenBack) << state;
      TakeMoveNotices();
      taken_back += at > shrink + 1;
    }
    const std::string result = Extract(image, row.from, fs_sectors, "result.img");
    // e2fsck and the manifest judge each content the kills leave once.
    if (judged.First(image, row.from, fs_sectors)) {
      std::string fsck;
      EXPECT_EQ(Fsck(result, &fsck), 0) << fsck;
      EXPECT_EQ(Manifest(result), before);
    }
    // Killed at the flush that ends the shrink, the shrink is not known to be on the medium:
    // it is undone from what it kept, and the volume is the old one.
    if (at == shrink + 1) EXPECT_EQ(Number(Dumpe2fs(result), "Block count"), fs_sectors / 2);
    else EXPECT_LE(Number(Dumpe2fs(result), "Block count"), row.sectors / 2);
  }
  // The kills reached into the move, not only the flush after the shrink.
  EXPECT_GT(taken_back, 0);
  SetMoveRecordFolder("");
}

INSTANTIATE_TEST_SUITE_P(Rows, Ext2KilledShrinkingMove,
                         ::testing::Values(KilledMove{"start moved right, end kept", 2048, 2048 + 9000, 32 * 2048 - 9000},
                                           KilledMove{"start moved left, shrunk", 20000, 2048, 24 * 2048}),
                         [](const ::testing::TestParamInfo<KilledMove>& param) {
                           return param.index == 0 ? "StartMovedRightEndKept" : "StartMovedLeftShrunk";
                         });

}  // namespace
