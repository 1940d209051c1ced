// Volumes filled by the kernel's own ReiserFS driver (in a qemu guest): the check agrees with
// reiserfsck, and after every operation reiserfsck is clean and the guest lists every file with
// the same size and content hash as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "generic/move/safe_move.h"
#include "tests/reiserfs/reiserfs_fixture.h"
#include "tests/support/unsynced_files.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::reiserfs;

namespace {

constexpr uint32_t kMiB = 2048;  // sectors
// mkreiserfs' layout of a 64 MiB volume with 4 KiB blocks: one bitmap, the default journal.
constexpr uint32_t kFirstBitmap = 17, kDataStart = 8211;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A copy of the image cut (or grown) to bytes.
void CopyCut(const std::string& from, const std::string& to, uint64_t bytes) {
  CopySparse(from, to);
  ASSERT_EQ(::truncate(to.c_str(), static_cast<off_t>(bytes)), 0) << to;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReiserFilled : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    fixtures_ = Env("TABULON_REISERFS_FIXTURES");
    if (fixtures_.empty()) GTEST_SKIP() << "no filled fixtures (run through ctest)";
  }
  std::string Fixture(const std::string& format, const std::string& name) {
    const std::string path = dir_.file(name);
    CopySparse(fixtures_ + "/v" + format + ".img", path);
    return path;
  }
  // A volume made here (format "new") holds nothing.
  std::string Manifest(const std::string& format) {
    return format == "new" ? "" : ReadAll(fixtures_ + "/v" + format + ".manifest");
  }
  fs_params Params() {
    fs_params p;
    p.kind = FS_REISERFS;
    return p;
  }
  // `count` sectors of a disk image from `first` as a volume file of its own.
  std::string Extract(const std::string& image, uint32_t first, uint32_t count, const std::string& name) {
    const std::string out = dir_.file(name);
    Sh(DdSectors(image, first, out, 0, count, "conv=sparse"));
    return out;
  }
  // What the guest's kernel lists of each volume (at most 16), all in one boot.
  struct Listed {
    bool mounted = false;
    std::string manifest;
  };
  std::vector<Listed> ListInGuest(const std::vector<std::string>& volumes) {
    std::string args;
    for (const std::string& v : volumes) args.append(" ").append(ShellQuote(v));
    std::vector<Listed> listed(volumes.size());
    std::istringstream lines(Sh(Env("TABULON_REISERFS_SCRIPT") + " manifest" + args));
    for (std::string line; std::getline(lines, line);) {
      const size_t space = line.find(' ');
      if (space == 0 || space == std::string::npos ||
          line.find_first_not_of("0123456789") != space)
        continue;
      const size_t n = std::stoul(line.substr(0, space));
      if (n >= listed.size()) continue;
      const std::string rest = line.substr(space + 1);
      if (rest == "mounted") listed[n].mounted = true;
      else listed[n].manifest += rest + "\n";
    }
    return listed;
  }
  std::string fixtures_;
  TempDir dir_;
};

TEST_F(ReiserFilled, CheckAgreesWithReiserfsck) {
  for (const char* format : {"35", "36"}) {
    SCOPED_TRACE(format);
    const std::string image = Fixture(format, "v.img");
    const FsckResult fsck = Fsck(image);
    ASSERT_TRUE(fsck.clean) << fsck.output;
    ImageDisk disk(image);
    partition_info info = Volume(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.dirs, fsck.directories);
    EXPECT_EQ(info.files + info.links_sym + info.fifos + info.sockets + info.devs_blk + info.devs_char,
              fsck.other_files);
    EXPECT_EQ(info.blocks_free, DebugValue(image, "Free blocks"));
    EXPECT_GT(info.files, 400u);
    EXPECT_GE(DebugValue(image, "Tree height"), 3u);
    uint64_t bytes = 0;
    std::istringstream lines(Manifest(format));
    for (std::string type, size, rest; lines >> type >> size && std::getline(lines, rest);)
      if (type == "f") bytes += std::stoull(size);
    EXPECT_EQ(info.useful, bytes);
  }
}

// What an in-place resize keeps of the old volume: after a full check, exactly the blocks its
// bitmap marks used (the superblock, bitmap and journal among them); before one, not known, so
// that every sector is kept.
TEST_F(ReiserFilled, SectorsInUseAreTheBlocksTheBitmapMarks) {
  for (const char* format : {"35", "36"}) {
    SCOPED_TRACE(format);
    const std::string image = Fixture(format, "v.img");
    const uint32_t blocks = PeekLe32(image, 65536);
    ASSERT_LE(blocks, 8u * 4096) << "one bitmap block";
    const std::vector<uint8_t> map = PeekBytes(image, uint64_t{kFirstBitmap} * 4096, 4096);
    ImageDisk disk(image);
    std::unique_ptr<FSProcessor> opened = OpenFSProcessor(Volume(disk), FS_REISERFS);
    EXPECT_FALSE(opened->SectorsInUse().known) << "before a full check";
    opened->Check(false, false, nullptr);
    const sectors_in_use use = opened->SectorsInUse();
    ASSERT_TRUE(use.known);
    EXPECT_EQ(use.first, 0u);
    EXPECT_EQ(use.block, 8u);
    uint32_t wrong = 0, used = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      const bool marked = (map[b / 8] >> (b % 8)) & 1;
      const bool kept = b < use.used.Size() && use.used.Test(b);
      if (kept != marked) ++wrong;
      used += marked;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(used, kDataStart);
    EXPECT_LT(used, blocks);
  }
}

// Every operation of the matrix on both formats, then one guest boot lists every result.
TEST_F(ReiserFilled, OperationsKeepEveryFile) {
  struct Result {
    std::string name, format, volume;
  };
  std::vector<Result> results;
  for (const char* format : {"35", "36"}) {
    SCOPED_TRACE(format);
    uint32_t used_end = 0, used = 0;
    {
      // Shrink to little more than the used blocks: those past the new end move into the free
      // blocks below it.
      const std::string image = Fixture(format, std::string("shrunk") + format);
      ImageDisk disk(image);
      partition_info source = Volume(disk, 0, 64 * kMiB);
      ASSERT_EQ(Text(source.Check()), "(success)");
      used_end = source.safe_shrink_size;
      used = (source.blocks - source.blocks_free) * 8;
      const uint32_t size = (used / 8 + 64) / 8 * 8 * 8;
      ASSERT_LT(size, used_end) << "the fixture's data is not high enough to need a relocation";
      partition_info target = Volume(disk, 0, size);
      uint8_t modified = 0;
      ASSERT_EQ(Text(target.CopyFrom(source, Params(), &modified)), "(success)");
      EXPECT_EQ(target.fs_size, size);
      Sh("truncate -s " + std::to_string(uint64_t{size} * 512) + " " + ShellQuote(image));
      results.push_back({"shrink with relocation", format, image});
      // The packed volume grows at its end in place.
      Sh("truncate -s 100M " + ShellQuote(image));
      ImageDisk again(image);
      partition_info packed = Volume(again, 0, size);
      partition_info grown = Volume(again, 0, 100 * kMiB);
      ASSERT_EQ(Text(grown.CopyFrom(packed, Params(), &modified)), "(success)");
      EXPECT_EQ(grown.blocks, 100u * 256);
      const std::string copy = dir_.file(std::string("grown") + format);
      CopySparse(image, copy);
      results.push_back({"grow after the shrink", format, copy});
    }
    {
      // Shrink to halfway between the filler's hole and the end of used space: the used blocks
      // below the new end stay where they are, so of them only tree nodes (their pointers
      // follow the moved blocks) may change.
      const std::string image = Fixture(format, std::string("kept") + format);
      const std::vector<uint8_t> before = PeekBytes(image, 0, 64u << 20);
      const FsckResult judged = Fsck(image);
      std::smatch m;
      uint32_t nodes = 0;
      for (const char* kind : {"Leaves", "Internal nodes"})
        if (std::regex_search(judged.output, m, std::regex(std::string(kind) + R"( (\d+))"))) nodes += std::stoul(m[1]);
      ASSERT_GT(nodes, 0u) << judged.output;
      ImageDisk disk(image);
      partition_info source = Volume(disk, 0, 64 * kMiB);
      ASSERT_EQ(Text(source.Check()), "(success)");
      const uint32_t used_blocks = source.blocks - source.blocks_free;
      const uint32_t end = source.safe_shrink_size / 8 - (used_blocks - kDataStart) / 2;
      partition_info target = Volume(disk, 0, end * 8);
      uint8_t modified = 0;
      ASSERT_EQ(Text(target.CopyFrom(source, Params(), &modified)), "(success)");
      const std::vector<uint8_t> after = PeekBytes(image, 0, 64u << 20);
      uint32_t below = 0, changed = 0;
      for (uint32_t b = kDataStart; b < end; ++b) {
        if (!((before[kFirstBitmap * 4096 + b / 8] >> (b % 8)) & 1)) continue;
        ++below;
        changed += std::memcmp(before.data() + uint64_t{b} * 4096, after.data() + uint64_t{b} * 4096, 4096) != 0;
      }
      EXPECT_LE(changed, nodes);
      EXPECT_GT(below, nodes + 100) << "too few used blocks below the new end to show they stay";
      Sh("truncate -s " + std::to_string(uint64_t{end} * 4096) + " " + ShellQuote(image));
      results.push_back({"shrink keeping the blocks below the new end", format, image});
    }
    {
      // A backup holds every used block at its own place on a raw disk.
      const std::string image = Fixture(format, std::string("b") + format);
      const std::string copy = dir_.file(std::string("backup") + format);
      Sh("truncate -s 64M " + ShellQuote(copy));
      ImageDisk disk(image), backup(copy);
      partition_info source = Volume(disk);
      ASSERT_EQ(Text(source.Check()), "(success)");
      fs_params params = Params();
      ASSERT_EQ(Text(CatchToMessage([&] {
                  RunFSOperation(FSOP_SOURCE_FROM_INFO | FSOP_BACKUP, &params, &source, nullptr, nullptr, &backup);
                })),
                "(success)");
      EXPECT_EQ(disk.write_calls, 0);
      EXPECT_EQ(backup.writes, (source.blocks - source.blocks_free) * source.block);
      results.push_back({"backup", format, copy});
    }
    {
      // Copy to another disk, larger.
      const std::string image = Fixture(format, std::string("src") + format);
      const std::string other = dir_.file(std::string("copied") + format);
      Sh("truncate -s 80M " + ShellQuote(other));
      ImageDisk from(image), to(other);
      partition_info source = Volume(from);
      partition_info target = Volume(to);
      uint8_t modified = 0;
      ASSERT_EQ(Text(target.CopyFrom(source, Params(), &modified)), "(success)");
      EXPECT_EQ(target.blocks, 80u * 256);
      results.push_back({"copy to another disk", format, other});
    }
    {
      // Move right over its own place, then left past its old place, on one disk; the driver
      // moves the bytes and the processor lays out the moved copy. The first 64 KiB travel.
      const std::string disk_image = dir_.file(std::string("disk") + format);
      Sh("truncate -s 200M " + ShellQuote(disk_image));
      Sh("dd if=" + ShellQuote(fixtures_ + "/v" + format + ".img") + " of=" + ShellQuote(disk_image) +
         " bs=1M seek=10 conv=notrunc,sparse status=none");
      PokeBytes(disk_image, 10ull << 20, {'B', 'O', 'O', 'T'});
      ImageDisk disk(disk_image);
      partition_info source = Volume(disk, 10 * kMiB, 64 * kMiB);
      ASSERT_EQ(Text(source.Check()), "(success)");
      partition_info right = Volume(disk, 30 * kMiB, 64 * kMiB);
      uint8_t modified = 0;
      ASSERT_EQ(Text(right.CopyFrom(source, Params(), &modified)), "(success)");
      results.push_back({"move right", format, Extract(disk_image, 30 * kMiB, 64 * kMiB, std::string("right") + format)});
      // The table naming the new place would be written here, ending the move's record: the disk
      // keeps one, and the move left is a step of its own.
      ForgetFinishedMoves();
      partition_info moved = Volume(disk, 30 * kMiB, 64 * kMiB);
      ASSERT_EQ(Text(moved.Check()), "(success)");
      partition_info left = Volume(disk, 2 * kMiB, 70 * kMiB);
      ASSERT_EQ(Text(left.CopyFrom(moved, Params(), &modified)), "(success)");
      results.push_back({"move left", format, Extract(disk_image, 2 * kMiB, 70 * kMiB, std::string("left") + format)});
      ForgetFinishedMoves();
      const std::vector<uint8_t> boot = PeekBytes(disk_image, 2ull << 20, 4);
      EXPECT_EQ(std::string(boot.begin(), boot.end()), "BOOT");
    }
  }

  {
    // A new volume and a new label on a filled one: the kernel mounts both.
    const std::string image = dir_.file("new");
    Sh("truncate -s 100M " + ShellQuote(image));
    ImageDisk disk(image);
    partition_info info = Volume(disk);
    ASSERT_EQ(Text(info.Format(Params())), "(success)");
    results.push_back({"format", "new", image});
    const std::string labelled = Fixture("36", "labelled");
    ImageDisk other(labelled);
    partition_info filled = Volume(other);
    fs_params p = Params();
    p.has_label = 1;
    std::strcpy(p.label, "relabelled");
    uint8_t modified = 0;
    ASSERT_EQ(Text(filled.SetLabel(p, &modified)), "(success)");
    EXPECT_EQ(BlkidValue(labelled, "LABEL"), "relabelled");
    results.push_back({"label", "36", labelled});
  }
  std::vector<std::string> volumes;
  for (const Result& r : results) {
    SCOPED_TRACE(r.name + " " + r.format);
    const FsckResult fsck = Fsck(r.volume);
    EXPECT_TRUE(fsck.clean) << fsck.output;
    volumes.push_back(r.volume);
  }
  const std::vector<Listed> listed = ListInGuest(volumes);
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(results[i].name + " " + results[i].format);
    EXPECT_TRUE(listed[i].mounted);
    EXPECT_EQ(listed[i].manifest, Manifest(results[i].format));
  }
}

// The fitted shrink (the used blocks past the new end move into the free blocks below it, the
// kept nodes are pointed at them) killed at writes throughout. What the switch to the new size
// overwrote it kept beside its record, so the next start takes a switch cut short back. Whatever
// a kill leaves is then clean by reiserfsck (which counts leaked free space as damage) and, as its
// superblock says, the old volume (every block it uses as before the shrink) or the shrunk one
// (every block it uses as the whole shrink left it, whose files the guest lists as before).
TEST_F(ReiserFilled, AFittedShrinkKilledPartWayLeavesAWholeVolume) {
  const UnsyncedFiles unsynced;
  SetMoveRecordFolder(dir_.file("moves"));
  std::vector<std::string> completed;
  for (const char* format : {"35", "36"}) {
    SCOPED_TRACE(format);
    const std::string pristine = Fixture(format, "pristine");
    uint32_t end = 0, old_blocks = 0;
    auto shrink = [&](ImageDisk& disk) {
      partition_info source = Volume(disk, 0, 64 * kMiB);
      if (source.Check() != nullptr) return std::string("check failed");
      old_blocks = source.blocks;
      const uint32_t used_blocks = source.blocks - source.blocks_free;
      end = source.safe_shrink_size / 8 - (used_blocks - kDataStart) / 2;
      partition_info target = Volume(disk, 0, end * 8);
      uint8_t modified = 0;
      return Text(target.CopyFrom(source, Params(), &modified));
    };
    const std::string image = dir_.file("killed");
    auto make_disk = [&] { CopySparse(pristine, image); };
    make_disk();
    int total = 0;
    {
      KillingImageDisk disk(image, 0, "reiserfs-kill");
      ASSERT_EQ(shrink(disk), "(success)");
      total = disk.seen;
    }
    ASSERT_LT(end, old_blocks);
    EXPECT_TRUE(LoadMoveRecords().empty()) << "a whole shrink leaves no record";
    const std::string whole = dir_.file(std::string("shrunk") + format);
    CopyCut(image, whole, uint64_t{end} * 4096);
    completed.push_back(whole);
    const std::vector<uint8_t> before = PeekBytes(pristine, 0, 64u << 20);
    const std::vector<uint8_t> after = PeekBytes(whole, 0, uint64_t{end} * 4096);
    // The blocks a volume's single bitmap marks used are the same in the image.
    auto same_used_blocks = [&](const std::vector<uint8_t>& volume, uint32_t blocks) {
      const std::vector<uint8_t> now = PeekBytes(image, 0, uint64_t{blocks} * 4096);
      uint32_t differ = 0;
      for (uint32_t b = 0; b < blocks; ++b)
        if (((volume[kFirstBitmap * 4096 + b / 8] >> (b % 8)) & 1) &&
            std::memcmp(volume.data() + uint64_t{b} * 4096, now.data() + uint64_t{b} * 4096, 4096) != 0)
          ++differ;
      return differ;
    };
    int taken_back = 0, old_left = 0, new_left = 0;
    DistinctResults judged;
    for (int k : KillPoints(total, 4)) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      make_disk();
      ASSERT_TRUE(DiesKilled([&] {
        KillingImageDisk disk(image, k, "reiserfs-kill");
        shrink(disk);
      }));
      if (!LoadMoveRecords().empty()) {
        std::string state;
        EXPECT_EQ(ResumeOnlyRecord(image, "reiserfs-kill", false, &state), resume_outcome::kTakenBack) << state;
        TakeMoveNotices();
        ++taken_back;
      }
      const uint32_t count = PeekLe32(image, 65536);
      ASSERT_TRUE(count == old_blocks || count == end) << count;
      EXPECT_EQ(same_used_blocks(count == end ? after : before, count), 0u);
      (count == end ? new_left : old_left)++;
      // reiserfsck judges each content the kills leave once.
      if (!judged.First(image, 0, uint64_t{count} * 8)) continue;
      const std::string result = dir_.file("result");
      CopyCut(image, result, uint64_t{count} * 4096);
      const FsckResult fsck = Fsck(result);
      EXPECT_TRUE(fsck.clean) << fsck.output;
    }
    // The kills fell before the switch and in it. (Its record goes after the flush that ends
    // it, the shrink's last request: a kill at a request never leaves the shrunk volume.)
    EXPECT_GT(taken_back, 0);
    EXPECT_GT(old_left, taken_back);
    EXPECT_EQ(new_left, 0);
  }
  // One guest boot lists the shrunk volumes.
  const std::vector<Listed> listed = ListInGuest(completed);
  for (size_t i = 0; i < completed.size(); ++i) {
    SCOPED_TRACE(completed[i]);
    EXPECT_TRUE(listed[i].mounted);
    EXPECT_EQ(listed[i].manifest, Manifest(i == 0 ? "35" : "36"));
  }
  SetMoveRecordFolder("");
}

// The resize that moves no block (a grow, or a shrink to the end of the used blocks) rewrites
// the bitmap and then the superblock where they stand: killed between them, the old superblock
// names a bitmap laid out for the new size, which reiserfsck counts as damage. The driver keeps
// what the resize overwrites, so the next start takes one cut short back: the volume's bytes are
// then the old ones, and reiserfsck finds them clean.
TEST_F(ReiserFilled, AResizeThatMovesNoBlockKilledPartWayIsTakenBack) {
  const UnsyncedFiles unsynced;
  SetMoveRecordFolder(dir_.file("moves"));
  for (const char* format : {"35", "36"}) {
    const std::string pristine = Fixture(format, "pristine");
    const std::vector<uint8_t> before = PeekBytes(pristine, 0, 64u << 20);
    const uint32_t old_blocks = PeekLe32(pristine, 65536);
    uint32_t used_end = 0;
    for (uint32_t b = 0; b < old_blocks; ++b)
      if ((before[kFirstBitmap * 4096 + b / 8] >> (b % 8)) & 1) used_end = b + 1;
    ASSERT_LT(used_end, old_blocks);
    struct Row {
      const char* what;
      uint32_t blocks;
    };
    for (const Row& row : {Row{"grown", 80 * kMiB / 8}, Row{"shrunk to its used end", used_end}}) {
      SCOPED_TRACE(std::string(format) + " " + row.what);
      const std::string image = dir_.file("killed");
      auto make_disk = [&] {
        CopyCut(pristine, image, 80ull << 20);
      };
      auto resize = [&](ImageDisk& disk) {
        partition_info source = Volume(disk, 0, 64 * kMiB);
        partition_info target = Volume(disk, 0, row.blocks * 8);
        uint8_t modified = 0;
        return Text(target.CopyFrom(source, Params(), &modified));
      };
      make_disk();
      int total = 0;
      {
        KillingImageDisk disk(image, 0, "reiserfs-kill");
        ASSERT_EQ(resize(disk), "(success)");
        total = disk.seen;
      }
      ASSERT_EQ(PeekLe32(image, 65536), row.blocks);
      EXPECT_TRUE(LoadMoveRecords().empty()) << "a whole resize leaves no record";
      DistinctResults judged;
      for (int k : KillPoints(total, 4)) {
        SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
        make_disk();
        ASSERT_TRUE(DiesKilled([&] {
          KillingImageDisk disk(image, k, "reiserfs-kill");
          resize(disk);
        }));
        std::string state;
        EXPECT_EQ(ResumeOnlyRecord(image, "reiserfs-kill", false, &state), resume_outcome::kTakenBack) << state;
        TakeMoveNotices();
        EXPECT_TRUE(PeekBytes(image, 0, 64u << 20) == before);
        // reiserfsck judges each content the kills leave once.
        if (!judged.First(image, 0, 64 * kMiB / 512)) continue;
        const std::string result = dir_.file("result");
        CopyCut(image, result, 64ull << 20);
        const FsckResult fsck = Fsck(result);
        EXPECT_TRUE(fsck.clean) << fsck.output;
      }
    }
  }
  SetMoveRecordFolder("");
}

// A disk that notes the kind of each write and flush, and the sector of each write.
class NotingImageDisk : public KillingImageDisk {
 public:
  NotingImageDisk(const std::string& path, int kill_at, const std::string& id) : KillingImageDisk(path, kill_at, id) {}
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    if (op == kOpWrite || op == kOpZero || op == kOpFlush) requests.emplace_back(op, sector);
    return KillingImageDisk::PlatformIo(op, sector, buffer, count, transferred);
  }
  std::vector<std::pair<int, uint64_t>> requests;
};

// The resize that moves no block where the smaller of its two ends lies on a bitmap's end (a
// bitmap covers 128 MiB of 4 KiB blocks): the bitmaps it writes lie past the old volume or stay
// as they are, and the superblock alone switches to the new size, so it keeps nothing and leaves
// no record. Killed at any write or flush, or after its last, the old volume's bytes are as they
// were but for the superblock, which names the old size or the new one; reiserfsck finds either
// clean, and the guest lists every file of the resized volumes as before.
TEST_F(ReiserFilled, AResizeWhoseSmallerEndIsABitmapsEndSwitchesByItsSuperblockAlone) {
  const UnsyncedFiles unsynced;
  SetMoveRecordFolder(dir_.file("moves"));
  constexpr uint64_t kSuperblockAt = 65536, kBlockBytes = 4096;
  std::vector<std::string> completed, formats;
  for (const char* format : {"35", "36"}) {
    const std::string pristine = Fixture(format, "pristine");
    auto resize = [&](ImageDisk& disk, uint32_t from_mib, uint32_t to_mib) {
      partition_info source = Volume(disk, 0, from_mib * kMiB);
      partition_info target = Volume(disk, 0, to_mib * kMiB);
      uint8_t modified = 0;
      return Text(target.CopyFrom(source, Params(), &modified));
    };
    struct Row {
      const char* what;
      uint32_t from_mib, to_mib;
    };
    for (const Row& row : {Row{"grown from a bitmap's end", 128, 160}, Row{"shrunk to a bitmap's end", 160, 128}}) {
      SCOPED_TRACE(std::string(format) + " " + row.what);
      // The starting volume: the filled one grown where it stands, the way the program did until now.
      const std::string start = dir_.file("start");
      CopyCut(pristine, start, 160ull << 20);
      {
        ImageDisk disk(start);
        ASSERT_EQ(resize(disk, 64, row.from_mib), "(success)");
      }
      ASSERT_TRUE(LoadMoveRecords().empty());
      const uint64_t old_bytes = uint64_t{row.from_mib} << 20;
      const std::vector<uint8_t> before = PeekBytes(start, 0, old_bytes);
      const std::string image = dir_.file("killed");
      auto make_disk = [&] { CopySparse(start, image); };
      make_disk();
      int total = 0;
      {
        NotingImageDisk disk(image, 0, "reiserfs-kill");
        ASSERT_EQ(resize(disk, row.from_mib, row.to_mib), "(success)");
        total = disk.seen;
        // What the superblock names is on the medium before it does.
        ASSERT_GE(disk.requests.size(), 2u);
        EXPECT_EQ(disk.requests.back(), std::make_pair(int{kOpWrite}, uint64_t{kSuperblockAt / 512}));
        EXPECT_EQ(disk.requests[disk.requests.size() - 2].first, kOpFlush);
      }
      EXPECT_TRUE(LoadMoveRecords().empty()) << "nothing was kept, so nothing is left to take back";
      const std::string whole = dir_.file(std::string("resized") + format + "-" + std::to_string(row.to_mib));
      CopyCut(image, whole, uint64_t{row.to_mib} << 20);
      completed.push_back(whole);
      formats.push_back(format);
      const uint32_t old_blocks = row.from_mib * 256, new_blocks = row.to_mib * 256;
      int old_left = 0, new_left = 0;
      DistinctResults judged;
      // Each request once (the run is short), then after the last: killed as it returns.
      std::vector<int> points = KillPoints(total, 4);
      std::sort(points.begin(), points.end());
      points.erase(std::unique(points.begin(), points.end()), points.end());
      points.push_back(total + 1);
      for (int k : points) {
        SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
        make_disk();
        ASSERT_TRUE(DiesKilled(
            [&] {
              KillingImageDisk disk(image, k, "reiserfs-kill");
              resize(disk, row.from_mib, row.to_mib);
            },
            k > total));
        EXPECT_TRUE(LoadMoveRecords().empty());
        const uint32_t count = PeekLe32(image, kSuperblockAt);
        ASSERT_TRUE(count == old_blocks || count == new_blocks) << count;
        (count == new_blocks ? new_left : old_left)++;
        std::vector<uint8_t> now = PeekBytes(image, 0, old_bytes);
        if (count == new_blocks)
          std::copy_n(before.begin() + kSuperblockAt, kBlockBytes, now.begin() + kSuperblockAt);
        EXPECT_TRUE(now == before) << "the old volume changed beyond its superblock";
        if (!judged.First(image, 0, uint64_t{count} * 8)) continue;
        const std::string result = dir_.file("result");
        CopyCut(image, result, uint64_t{count} * kBlockBytes);
        const FsckResult fsck = Fsck(result);
        EXPECT_TRUE(fsck.clean) << fsck.output;
      }
      EXPECT_GT(old_left, 0);
      EXPECT_EQ(new_left, 1);
    }
  }
  const std::vector<Listed> listed = ListInGuest(completed);
  for (size_t i = 0; i < completed.size(); ++i) {
    SCOPED_TRACE(completed[i]);
    EXPECT_TRUE(listed[i].mounted);
    EXPECT_EQ(listed[i].manifest, Manifest(formats[i]));
  }
  SetMoveRecordFolder("");
}

}  // namespace
