// The recorded move on its own, over an image: killed at every request of a move by less than a
// piece (pieces kept beside the record) and by more, then resumed the way the next start does;
// the record's text form and what it refuses.
#include "generic/move/safe_move.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "generic/move/move_record.h"
#include "platform/testing/os_fakes.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unsynced_files.h"
#include "tests/support/unsynced_files.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

constexpr uint64_t kFrom = 4096, kCount = 40000;

class KillingDisk : public KillingImageDisk {
 public:
  KillingDisk(const std::string& path, int kill_at) : KillingImageDisk(path, kill_at, "kill-test") {}
};

void Stamp(const std::string& image) { StampSectors(image, kFrom, kCount); }

// Sectors of the stamped region that are not at `at`.
uint64_t Missing(const std::string& image, uint64_t at) { return SectorsNotStamped(image, at, kCount); }

// The names in a folder, sorted; none where there is no folder.
std::vector<std::string> RecordFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Where a kill test kills its run: at each request from `first` until a run ends unkilled (one
// must, before `last`), or, with every_point_kills, at each of first..last, every one a kill.
struct Kills {
  std::string what = "killed at request";
  int first = 1;
  int last = 399;
  bool every_point_kills = false;
  // The run kills itself when it ends, so that a point past its last request is a kill too.
  bool also_at_end = false;
  // The run's whole count of requests, named in each point's trace when known.
  int of = 0;
};

// Kills a run on the stamped image at each of the kills' points, each time on a fresh image with
// a record folder of its own: `before` readies the image (a move killed part way, say), `run`
// does the work in a child on a disk that kills it at the point, and `judge` then looks at what
// the run left, told whether it was killed. After each, no record is left and the notices are
// taken, as at the next start.
void KillThroughout(const Kills& kills, const std::function<void(const std::string& image)>& before,
                    const std::function<void(KillingDisk& disk)>& run,
                    const std::function<void(const std::string& image, int at, bool killed)>& judge) {
  bool unkilled = false;
  for (int k = kills.first; k <= kills.last && !unkilled; ++k) {
    std::string label = kills.what;
    label.append(" ").append(std::to_string(k));
    if (kills.of > 0) label.append(" of ").append(std::to_string(kills.of));
    SCOPED_TRACE(label);
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    const std::string image = MakeImage(dir, "move.img", {64ull << 20, "", {}});
    Stamp(image);
    if (before) before(image);
    if (::testing::Test::HasFatalFailure()) return;
    const bool killed = DiesKilled(
        [&] {
          KillingDisk disk(image, k);
          run(disk);
        },
        kills.also_at_end);
    if (kills.every_point_kills) {
      ASSERT_TRUE(killed);
    } else {
      unkilled = !killed;
    }
    judge(image, k, killed);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(LoadMoveRecords().empty());
    TakeMoveNotices();
  }
  if (!kills.every_point_kills) {
    EXPECT_TRUE(unkilled) << "every point up to " << kills.last << " killed the run";
  }
}

// The one record a killed move left, carried out as a table would decide: odd kill points finish
// the move, even ones take it back. Then every sector the move carries is in its place, as
// `missing` counts the ones that are not.
void FinishOrTakeBack(const std::string& image, int at, uint64_t to,
                      const std::function<uint64_t(const std::string& image, uint64_t at)>& missing) {
  std::vector<move_record> records = LoadMoveRecords();
  // A finished move keeps its record until a table names the new place.
  ASSERT_EQ(records.size(), 1u);
  const bool finish = at % 2 == 1;
  ImageDisk disk(image);
  disk.identity = "kill-test";
  EXPECT_EQ(ResumeMove(&disk, records[0], finish),
            finish && !records[0].reversing ? resume_outcome::kFinished : resume_outcome::kTakenBack);
  const bool finished = finish && !records[0].reversing;
  EXPECT_EQ(missing(image, finished ? to : kFrom), 0u) << DescribeMoveState(records[0]);
}

TEST(SafeMove, AMoveKilledAnywhereIsFinishedOrTakenBackFromItsRecord) {
  const UnsyncedFiles unsynced;
  struct Row {
    const char* what;
    uint64_t to;
  } rows[] = {{"by 100 sectors: pieces kept beside the record", kFrom + 100},
              {"back by 3000 sectors: pieces as large as the distance", kFrom - 3000},
              {"by 3000 sectors", kFrom + 3000},
              {"by 20000 sectors: pieces larger than the buffer, written in chunks", kFrom + 20000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KillThroughout(
        Kills{}, nullptr,
        [&](KillingDisk& disk) {
          bool split = false;
          MoveOverlapping(&disk, kFrom, row.to, kCount, nullptr, &split);
        },
        [&](const std::string& image, int at, bool) { FinishOrTakeBack(image, at, row.to, Missing); });
  }
  SetMoveRecordFolder("");
}

// A move told which sectors the moved file system reads leaves long free stretches where they are
// (a short one between used blocks goes along); killed at any request, then finished or taken
// back, every sector in use is in its place.
TEST(SafeMove, FreeStretchesStayBehindAndAKillAnywhereKeepsTheSectorsInUse) {
  const UnsyncedFiles unsynced;
  // Blocks of 8 sectors from kFrom: used, then 8000 free sectors (skipped), used, 600 free
  // (copied), used, then the last 10000 free (skipped).
  sectors_in_use use;
  use.known = true;
  use.first = kFrom;
  use.block = 8;
  use.used.Resize(kCount / 8);
  use.used.SetRange(0, kCount / 8, true);
  for (const auto& [first, end] : {std::pair<uint64_t, uint64_t>{4000, 12000}, {12800, 13400}, {30000, kCount}})
    use.used.SetRange(first / 8, end / 8, false);
  auto missing_in_use = [&](const std::string& image, uint64_t at) {
    std::vector<uint8_t> bytes = PeekBytes(image, at * 512, kCount * 512);
    uint64_t missing = 0;
    for (uint64_t i = 0; i < kCount; ++i) {
      uint64_t v;
      std::memcpy(&v, bytes.data() + i * 512, 8);
      missing += use.used.Test(i / 8) && v != i;
    }
    return missing;
  };
  for (uint64_t to : {kFrom + 20000, kFrom - 3000}) {
    SCOPED_TRACE("to " + std::to_string(to));
    {
      TempDir dir;
      SetMoveRecordFolder(dir.file("moves"));
      std::string image = MakeImage(dir, "move.img", {64ull << 20, "", {}});
      Stamp(image);
      ImageDisk disk(image);
      disk.identity = "skip-test";
      bool split = false;
      MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split, &use);
      ForgetFinishedMoves();
      EXPECT_EQ(missing_in_use(image, to), 0u);
      // The short free stretch went along; the last one did not (its new place held zeros, or the
      // stamp's own sectors where it overlaps the old place).
      uint64_t stamp = 0;
      std::memcpy(&stamp, PeekBytes(image, (to + 12900) * 512, 8).data(), 8);
      EXPECT_EQ(stamp, 12900u);
      if (to > kFrom) {
        EXPECT_EQ(PeekBytes(image, (to + 35000) * 512, 512), std::vector<uint8_t>(512, 0));
      }
    }
    // Killed: the one direction where pieces are larger than the buffer and reads of the new
    // place fall between the writes (each kill point costs a fork and a resume).
    if (to > kFrom) {
      KillThroughout(
          Kills{}, nullptr,
          [&](KillingDisk& disk) {
            bool split = false;
            MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split, &use);
          },
          [&](const std::string& image, int at, bool) { FinishOrTakeBack(image, at, to, missing_in_use); });
    }
  }
  SetMoveRecordFolder("");
}

// Distances around the piece size, both ways, with and without a record: every sector arrives.
TEST(SafeMove, EveryDistanceAroundAPieceMovesEverySector) {
  constexpr uint64_t kPiece = (8u << 20) / 512;
  for (bool durable : {true, false})
    for (uint64_t distance : {uint64_t{1}, uint64_t{7}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 3})
      for (bool right : {true, false}) {
        // Unrecorded, a short distance means as many flushes as pieces: only the larger ones.
        if ((!right && distance > kFrom) || (!durable && distance < kPiece - 1)) continue;
        SCOPED_TRACE((durable ? "recorded, by " : "unrecorded, by ") + std::to_string(distance) +
                     (right ? " right" : " left"));
        TempDir dir;
        SetMoveRecordFolder(dir.file("moves"));
        std::string image = MakeImage(dir, "move.img", {64ull << 20, "", {}});
        Stamp(image);
        const uint64_t to = right ? kFrom + distance : kFrom - distance;
        {
          ImageDisk disk(image);
          if (durable) disk.identity = "distance-test";
          bool split = false;
          MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
          EXPECT_FALSE(split);
          ForgetFinishedMoves();
        }
        EXPECT_EQ(Missing(image, to), 0u);
        EXPECT_TRUE(LoadMoveRecords().empty());
      }
  SetMoveRecordFolder("");
}

// A piece is as large as the distance even where the buffer is smaller: it is flushed and
// recorded once, not once per buffer's worth, and every sector still arrives.
TEST(SafeMove, APieceLargerThanTheBufferIsFlushedOnce) {
  class FlushCountingDisk : public ImageDisk {
   public:
    using ImageDisk::ImageDisk;
    bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override {
      flushes += op == kOpFlush;
      return ImageDisk::PlatformIo(op, sector, buffer, count, done);
    }
    int flushes = 0;
  };
  const struct {
    uint64_t distance;
    int flushes;
  } rows[] = {{20000, 2}, {kCount, 1}, {30000, 2}};
  for (const auto& row : rows)
    for (bool right : {true, false}) {
      SCOPED_TRACE("by " + std::to_string(row.distance) + (right ? " right" : " left"));
      TempDir dir;
      SetMoveRecordFolder(dir.file("moves"));
      std::string image = MakeImage(dir, "move.img", {128ull << 20, "", {}});
      const uint64_t from = right ? kFrom : kFrom + row.distance;
      const uint64_t to = right ? kFrom + row.distance : kFrom;
      Stamp(image);
      if (!right) {
        // The stamp starts at `from`, and what lies before it is not the stamp.
        PokeBytes(image, from * 512, PeekBytes(image, kFrom * 512, kCount * 512));
        PokeBytes(image, kFrom * 512, std::vector<uint8_t>(row.distance * 512, 0));
      }
      {
        FlushCountingDisk disk(image);
        disk.identity = "flush-test";
        bool split = false;
        MoveOverlapping(&disk, from, to, kCount, nullptr, &split);
        EXPECT_FALSE(split);
        EXPECT_EQ(disk.flushes, row.flushes);
        ForgetFinishedMoves();
      }
      EXPECT_EQ(Missing(image, to), 0u);
      EXPECT_TRUE(LoadMoveRecords().empty());
    }
  SetMoveRecordFolder("");
}

// After a finished move, a processor works on the moved sectors in their new place before a table
// names it (a grow): writes that overlap, cross the run's end and pass the largest kept piece.
// Every sector they replace is kept first, so the take-back still restores the moved run whole,
// killed at any write (recorded) or failing at once (a disk without an identity, kept in memory).
void WriteOverNewPlace(simpledisk* disk, uint64_t to) {
  moved_sectors_guard guard(disk);
  const struct {
    uint64_t at, count;
  } writes[] = {{10, 20}, {15, 40}, {kCount - 5, 10}, {100, 20000}, {12, 3}, {kCount + 50, 8}};
  for (const auto& w : writes) {
    std::vector<uint8_t> junk(w.count * 512, static_cast<uint8_t>(0xA5 + w.at));
    guard.BeforeWrite(to + w.at, static_cast<uint32_t>(w.count));
    uint32_t done = 0;
    ASSERT_TRUE(disk->Io(kOpWrite, to + w.at, junk.data(), static_cast<uint32_t>(w.count), &done));
    ASSERT_TRUE(disk->Flush());
  }
}

TEST(SafeMove, WritesOverAFinishedMoveAreUndoneByItsTakeBack) {
  const UnsyncedFiles unsynced;
  for (uint64_t to : {kFrom + 3000, kFrom - 3000}) {
    SCOPED_TRACE("to " + std::to_string(to));
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    const std::string image = dir.file("move.img");
    auto make = [&] {
      unlink(image.c_str());
      MakeImage(dir, "move.img", {64ull << 20, "", {}});
      Stamp(image);
    };
    {
      make();
      ImageDisk disk(image);
      bool split = false;
      MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
      WriteOverNewPlace(&disk, to);
      EXPECT_TRUE(TakeBackFinishedMoves());
      EXPECT_EQ(Missing(image, kFrom), 0u) << "unrecorded";
    }
    // The requests of the move alone and with the writes after it; the kills fall among the latter.
    int moving = 0, total = 0;
    {
      make();
      KillingDisk disk(image, 0);
      bool split = false;
      MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
      moving = disk.seen;
      WriteOverNewPlace(&disk, to);
      total = disk.seen;
      ForgetFinishedMoves();
    }
    ASSERT_GT(total, moving);
    Kills kills;
    kills.first = moving + 1;
    kills.last = total + 1;
    kills.every_point_kills = true;
    kills.also_at_end = true;
    kills.of = total;
    KillThroughout(
        kills, nullptr,
        [&](KillingDisk& disk) {
          bool split = false;
          MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
          WriteOverNewPlace(&disk, to);
        },
        [&](const std::string& killed_image, int, bool) {
          std::string state;
          EXPECT_EQ(ResumeOnlyRecord(killed_image, "kill-test", false, &state), resume_outcome::kTakenBack) << state;
          EXPECT_EQ(Missing(killed_image, kFrom), 0u) << state;
        });
  }
  SetMoveRecordFolder("");
}

// A before-image file keeps its whole pieces only: a torn last piece, or a file made for another
// move, gives nothing of it back.
TEST(SafeMove, BeforeImagesKeepOnlyWholePiecesOfTheirOwnMove) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  move_record r;
  r.identity = "before-test";
  r.from = 100;
  r.to = 200;
  r.count = 1000;
  r.moved = 1000;
  const std::vector<uint8_t> a(2 * 512, 0x11), b(3 * 512, 0x22);
  ASSERT_TRUE(AppendBeforeImage(r, 512, 5, a.data(), 2));
  ASSERT_TRUE(AppendBeforeImage(r, 512, 7, b.data(), 3));
  EXPECT_FALSE(AppendBeforeImage(r, 512, 999, b.data(), 3)) << "past the run";
  auto load = [&](const move_record& of) {
    std::vector<std::pair<uint64_t, uint32_t>> got;
    EXPECT_TRUE(LoadBeforeImages(of, 512, [&](uint64_t offset, uint32_t n, const uint8_t* bytes) {
      EXPECT_EQ(bytes[n * 512 - 1], offset == 5 ? 0x11 : 0x22);
      got.emplace_back(offset, n);
      return true;
    }));
    return got;
  };
  using Got = std::vector<std::pair<uint64_t, uint32_t>>;
  EXPECT_EQ(load(r), (Got{{5, 2}, {7, 3}}));
  move_record other = r;
  other.to = 201;
  EXPECT_EQ(load(other), Got{});
  const std::string path = BeforeImagesPath("before-test");
  const std::vector<uint8_t> whole = PeekBytes(path, 0, 56 + 24 * 2 + 5 * 512);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(whole.size() - 1)), 0);
  EXPECT_EQ(load(r), (Got{{5, 2}}));
  std::vector<uint8_t> flipped = whole;
  flipped[56 + 24 + 600] ^= 1;
  PokeBytes(path, 0, flipped);
  EXPECT_EQ(load(r), Got{});
  ASSERT_TRUE(RemoveMoveRecord("before-test"));
  EXPECT_EQ(load(r), Got{});
  SetMoveRecordFolder("");
}

move_record Record(const std::string& identity, uint64_t moved) {
  move_record r;
  r.identity = identity;
  r.from = 100;
  r.to = 200;
  r.count = 1000;
  r.moved = moved;
  return r;
}

TEST(SafeMove, RecordsParseOnlyAsTheyAreWritten) {
  move_record r = Record("file-803-1f2", 300);
  r.kept_at = 400;
  r.kept_count = 50;
  move_record back;
  ASSERT_TRUE(ParseMoveRecord(FormatMoveRecord(r), &back));
  EXPECT_EQ(FormatMoveRecord(back), FormatMoveRecord(r));
  // The bytes a record is kept as: records left by another run of another version must read.
  move_record stored = r;
  stored.sectors = 2048;
  stored.table = 0x1f2e;
  stored.sum = 0xfeedface12345678;
  EXPECT_EQ(FormatMoveRecord(stored),
            "tabulon-move 4\nidentity file-803-1f2\nfrom 100\nto 200\ncount 1000\nreversing 0\nmoved 300\n"
            "restored 0\nkept_at 400\nkept_count 50\nkept_file 0\nsectors 2048\ntable 1f2e\n"
            "sum feedface12345678\nkept_sum 0\n");
  const std::string good = FormatMoveRecord(r);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string bad[] = {
      "",
      with("tabulon-move 4", "tabulon-move 5"),
      with("table 0", "table 0x0"),
      with("sectors 0", "sectors -1"),
      with("identity file-803-1f2", "identity ../../etc"),
      with("count 1000", "count 0"),
      with("to 200", "to 100"),
      with("moved 300", "moved 1001"),
      with("from 100", "from 18446744073709551615"),
      with("kept_count 50", "kept_count 601"),
      with("restored 0", "restored x"),
      good + "extra line\n",
      good.substr(0, good.size() / 2),
  };
  for (const std::string& text : bad) EXPECT_FALSE(ParseMoveRecord(text, &back)) << text;
  EXPECT_TRUE(back.proven);
  // A file system laid out again at another start over its own place is a rewrite of the old
  // place that names the new start, whole or not yet; a reader that knows no such record leaves it
  // alone (a line too many). A sector move, its own place or a whole other than 0 or 1 is not one.
  move_record relocation = Record("block-8-16", 1000);
  relocation.to = relocation.from;
  relocation.relocated_to = 40;
  relocation.relocated_whole = 1;
  const std::string relocated = FormatMoveRecord(relocation);
  ASSERT_TRUE(ParseMoveRecord(relocated, &back)) << relocated;
  EXPECT_EQ(back.relocated_to, 40u);
  EXPECT_EQ(back.relocated_whole, 1u);
  EXPECT_EQ(NewPlace(back), 40u);
  EXPECT_EQ(FormatMoveRecord(back), relocated);
  EXPECT_NE(relocated.find("\nrelocated_to 40\nwhole 1\n"), std::string::npos) << relocated;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"to 100", "to 200"},
                                 {"relocated_to 40", "relocated_to 100"}, {"relocated_to 40", "relocated_to 0"},
                                 {"whole 1", "whole 2"}, {"whole 1\n", "whole 1\nextra line\n"},
                                 {"whole 1\n", ""}}) {
    std::string text = relocated;
    text.replace(text.find(from), from.size(), to);
    EXPECT_FALSE(ParseMoveRecord(text, &back)) << text;
  }
  // The form written before records carried a proof parses, marked as carrying none, so that a
  // start can say what it does with it; with proof fields it is not one.
  const std::string old = good.substr(0, good.find("sectors ")).replace(0, 14, "tabulon-move 1");
  ASSERT_TRUE(ParseMoveRecord(old, &back)) << old;
  EXPECT_FALSE(back.proven);
  EXPECT_EQ(back.moved, 300u);
  EXPECT_FALSE(ParseMoveRecord(with("tabulon-move 4", "tabulon-move 1"), &back));
  // The earlier forms of the proof (each sector's words chained; eight chained lanes) parse as
  // such, and are saved again in them.
  for (const auto& [magic, proof] : {std::pair{"tabulon-move 2", kProofChained}, {"tabulon-move 3", kProofLanes}}) {
    const std::string earlier = with("tabulon-move 4", magic);
    ASSERT_TRUE(ParseMoveRecord(earlier, &back)) << magic;
    EXPECT_TRUE(back.proven);
    EXPECT_EQ(back.proof, proof);
    EXPECT_EQ(FormatMoveRecord(back), earlier);
  }
  ASSERT_TRUE(ParseMoveRecord(good, &back));
  EXPECT_EQ(back.proof, kProofWide);
  // Past 2 TiB every field keeps its 64 bits; a kept piece is never larger than the largest piece
  // (8 MiB of 512-byte sectors), and a larger one would only size a buffer from the file.
  move_record far = Record("block-8-16", 1ull << 35);
  far.from = (1ull << 33) + 7;
  far.to = far.from + 100;
  far.count = 1ull << 36;
  far.kept_at = (1ull << 36) - 16384;
  far.kept_count = 16384;
  ASSERT_TRUE(ParseMoveRecord(FormatMoveRecord(far), &back));
  EXPECT_EQ(FormatMoveRecord(back), FormatMoveRecord(far));
  far.kept_at -= 1;
  far.kept_count += 1;
  EXPECT_FALSE(ParseMoveRecord(FormatMoveRecord(far), &back));
  // A rewrite in place starts and ends at one place and is whole there from the start; one that
  // claims a part copied, a take-back under way or a kept piece is not ours.
  move_record rewrite = Record("block-8-16", 1000);
  rewrite.to = rewrite.from;
  ASSERT_TRUE(ParseMoveRecord(FormatMoveRecord(rewrite), &back));
  EXPECT_EQ(FormatMoveRecord(back), FormatMoveRecord(rewrite));
  const std::string whole = FormatMoveRecord(rewrite);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"moved 1000", "moved 999"},
                                 {"reversing 0", "reversing 1"}, {"kept_count 0", "kept_count 1"}}) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    EXPECT_FALSE(ParseMoveRecord(text, &back)) << text;
  }
}

// Writes told to the guard together (scattered copies of a superblock, say) have what they
// overwrite kept beside the record with one flush, where each told alone costs one; a take-back
// still puts every sector back, also those told twice or lying partly outside the place.
TEST(SafeMove, WritesToldTogetherAreKeptWithOneFlush) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
  Stamp(image);
  const std::vector<std::pair<uint64_t, uint32_t>> runs = {
      {kFrom + 10, 300}, {kFrom + 5000, 8}, {kFrom - 50, 300}, {kFrom + 20000, 16}, {kFrom + 5004, 8},
      {kFrom + kCount - 100, 300}};
  {
    ImageDisk disk(image);
    disk.identity = "rewrite-test";
    rewrite_guard guard(&disk, kFrom, kCount);
    os_testing::FailingFiles counting;
    {
      os_testing::Scoped<os::Files> scoped(&counting, os::testing::ReplaceFiles);
      guard.BeforeWrites(runs);
    }
    EXPECT_EQ(counting.Calls(os_testing::FileCall::kSyncData), 1u);
    uint32_t done = 0;
    for (const auto& [sector, count] : runs) {
      std::vector<uint8_t> junk(size_t{count} * 512, 0xA5);
      ASSERT_TRUE(disk.Io(kOpWrite, sector, junk.data(), count, &done));
    }
    EXPECT_GT(Missing(image, kFrom), 0u);
    EXPECT_TRUE(guard.TakeBack());
  }
  EXPECT_EQ(Missing(image, kFrom), 0u);
  EXPECT_TRUE(LoadMoveRecords().empty());
  SetMoveRecordFolder("");
}

// The before-image file is made with the record, both on the medium before the guard is
// given: the first keep only appends to it, and the folder is flushed once for the two new names
// and once when the committed rewrite's files go.
TEST(SafeMove, TheBeforeImageFileIsMadeWithTheRecord) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
  Stamp(image);
  ImageDisk disk(image);
  disk.identity = "rewrite-test";
  os_testing::FailingFiles counting;
  {
    os_testing::Scoped<os::Files> scoped(&counting, os::testing::ReplaceFiles);
    rewrite_guard guard(&disk, kFrom, kCount);
    os::FileStatus st;
    ASSERT_EQ(os::files().PathStatus(BeforeImagesPath("rewrite-test"), &st, true), 0);
    // Files are flushed with SyncData; Sync flushes the folder.
    EXPECT_EQ(counting.Calls(os_testing::FileCall::kSync), 1u);
    guard.BeforeWrite(kFrom + 10, 8);
    std::vector<uint8_t> junk(8 * 512, 0xA5);
    uint32_t done = 0;
    ASSERT_TRUE(disk.Io(kOpWrite, kFrom + 10, junk.data(), 8, &done));
    EXPECT_EQ(counting.Calls(os_testing::FileCall::kSync), 1u) << "the first keep made a new file";
    EXPECT_TRUE(guard.TakeBack());
  }
  EXPECT_EQ(Missing(image, kFrom), 0u);
  EXPECT_EQ(counting.Calls(os_testing::FileCall::kSync), 2u);
  EXPECT_TRUE(LoadMoveRecords().empty());
  SetMoveRecordFolder("");
}

// A rewrite in place: writes over the place (some twice, some only partly inside it) are undone
// whole by a take-back at once, from the record's file or from memory on a disk without an
// identity; committed, they stay and the record goes.
TEST(SafeMove, ARewriteInPlaceIsTakenBackOrCommittedWhole) {
  struct Row {
    const char* what;
    const char* identity;
    bool commit;
  } rows[] = {{"taken back from the record's file", "rewrite-test", false},
              {"taken back from memory", "", false},
              {"committed", "rewrite-test", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
    Stamp(image);
    {
      ImageDisk disk(image);
      disk.identity = row.identity;
      rewrite_guard guard(&disk, kFrom, kCount);
      EXPECT_EQ(LoadMoveRecords().size(), *row.identity ? 1u : 0u);
      std::vector<uint8_t> junk(300 * 512, 0xA5);
      uint32_t done = 0;
      for (uint64_t sector : {kFrom + 10, kFrom + 200, kFrom - 50, kFrom + kCount - 100}) {
        guard.BeforeWrite(sector, 300);
        ASSERT_TRUE(disk.Io(kOpWrite, sector, junk.data(), 300, &done));
        junk[0] ^= 0xFF;
      }
      EXPECT_GT(Missing(image, kFrom), 0u);
      EXPECT_TRUE(row.commit ? guard.Commit() : guard.TakeBack());
    }
    EXPECT_EQ(Missing(image, kFrom), row.commit ? 600u : 0u);  // sectors 0-499 and the last 100
    EXPECT_TRUE(LoadMoveRecords().empty());
    SetMoveRecordFolder("");
  }
}

// A file system laid out again at another start over its own place: the writes of its new layout
// over the old place are kept first, and once it is whole the record stays, as a finished move's
// does, until a table names the new start. Killed at any write or flush, before or after the
// layout is whole: a start whose table still names the old place takes it back to the old sectors
// whole; one whose table names the new start (only once the record says it is whole) writes
// nothing and lets the record go; one whose table names it before that writes nothing and keeps
// the record.
TEST(SafeMove, ARelocationKeepsItsRecordUntilATableNamesItsNewStart) {
  const UnsyncedFiles unsynced;
  for (uint64_t to : {kFrom - 3000, kFrom + 3000}) {
    SCOPED_TRACE("to " + std::to_string(to));
    // The new layout, written over the new place in pieces; a smaller grown one would do the same.
    auto relocate = [to](simpledisk* disk) {
      rewrite_guard guard(disk, kFrom, kCount, to);
      for (uint64_t at = 0; at < kCount; at += 10000) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(10000, kCount - at));
        std::vector<uint8_t> layout(size_t{n} * 512, static_cast<uint8_t>(0x3C + at / 10000));
        guard.BeforeWrite(to + at, n);
        uint32_t done = 0;
        if (!disk->Io(kOpWrite, to + at, layout.data(), n, &done)) throw Error(msg::kWriteError);
      }
      if (!guard.Relocated()) throw Error(msg::kWriteError);
    };
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    const std::string image = MakeImage(dir, "move.img", {64ull << 20, "", {}});
    int total = 0;
    for (bool taken_back : {true, false}) {
      Stamp(image);
      KillingDisk disk(image, 0);
      relocate(&disk);
      total = disk.seen;
      const std::vector<move_record> records = LoadMoveRecords();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].relocated_to, to);
      EXPECT_EQ(records[0].relocated_whole, 1u);
      EXPECT_TRUE(FinishedMovePending(&disk));
      if (taken_back) {
        EXPECT_TRUE(TakeBackFinishedMoves());
        EXPECT_EQ(Missing(image, kFrom), 0u);
      } else {
        ForgetFinishedMoves();
        EXPECT_GT(Missing(image, kFrom), 0u);
      }
      EXPECT_TRUE(LoadMoveRecords().empty());
    }
    Kills kills;
    kills.last = total + 1;
    kills.every_point_kills = true;
    kills.also_at_end = true;
    kills.of = total;
    int whole = 0, finished = 0;
    KillThroughout(
        kills, nullptr, [&](KillingDisk& disk) { relocate(&disk); },
        [&](const std::string& killed, int, bool) {
          std::vector<move_record> records = LoadMoveRecords();
          ASSERT_EQ(records.size(), 1u);
          const move_record r = records[0];
          const std::string before = RunCommand("sha256sum < " + ShellQuote(killed));
          std::string state;
          if (!r.relocated_whole) {
            EXPECT_EQ(ResumeOnlyRecord(killed, "kill-test", true, &state), resume_outcome::kFailed) << state;
            EXPECT_EQ(RunCommand("sha256sum < " + ShellQuote(killed)), before);
            ASSERT_EQ(LoadMoveRecords().size(), 1u);
          } else {
            ++whole;
          }
          // Whole only past the last request: finished as the table would decide to the left,
          // taken back to the right.
          const bool finish = r.relocated_whole && to < kFrom;
          EXPECT_EQ(ResumeOnlyRecord(killed, "kill-test", finish, &state),
                    finish ? resume_outcome::kFinished : resume_outcome::kTakenBack)
              << state;
          if (finish) {
            ++finished;
            EXPECT_EQ(RunCommand("sha256sum < " + ShellQuote(killed)), before) << "a finish writes nothing";
          } else {
            EXPECT_EQ(Missing(killed, kFrom), 0u) << state;
          }
        });
    EXPECT_GE(whole, 1) << "a kill after the layout was whole";
    EXPECT_EQ(finished, to < kFrom ? whole : 0);
  }
  SetMoveRecordFolder("");
}

// A writer that writes in order (a table written out whole) has what it overwrites kept in a few
// large pieces, each flushed once beside the record, instead of one piece per write; sectors kept
// ahead that it never reaches are put back as they are, so the take-back still restores all.
TEST(SafeMove, AWriterInOrderIsKeptInFewPieces) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
  Stamp(image);
  {
    ImageDisk disk(image);
    disk.identity = "rewrite-test";
    rewrite_guard guard(&disk, kFrom, kCount);
    std::vector<uint8_t> junk(127 * 512, 0xA5);
    uint32_t done = 0;
    constexpr uint32_t kWrites = 64;
    for (uint32_t k = 0; k < kWrites; ++k) {
      guard.BeforeWrite(kFrom + 32 + uint64_t{k} * 127, 127);
      ASSERT_TRUE(disk.Io(kOpWrite, kFrom + 32 + uint64_t{k} * 127, junk.data(), 127, &done));
    }
    const std::vector<move_record> records = LoadMoveRecords();
    ASSERT_EQ(records.size(), 1u);
    uint32_t pieces = 0;
    uint64_t sectors = 0;
    ASSERT_TRUE(LoadBeforeImages(records[0], 512, [&](uint64_t, uint32_t n, const uint8_t*) {
      ++pieces;
      sectors += n;
      return true;
    }));
    EXPECT_GE(sectors, uint64_t{kWrites} * 127);
    EXPECT_LE(pieces, kWrites / 4) << "one piece kept and flushed per write";
    EXPECT_EQ(Missing(image, kFrom), uint64_t{kWrites} * 127);
    EXPECT_TRUE(guard.TakeBack());
  }
  EXPECT_EQ(Missing(image, kFrom), 0u);
  EXPECT_TRUE(LoadMoveRecords().empty());
  SetMoveRecordFolder("");
}

// A take-back that cannot put one kept piece back (a sector that no longer takes writes) still
// puts back every other one, and says that it failed: the record stays, with a notice.
TEST(SafeMove, ATakeBackPutsBackEveryPieceItCan) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
  Stamp(image);
  TakeMoveNotices();
  {
    ImageDisk disk(image);
    disk.identity = "rewrite-test";
    rewrite_guard guard(&disk, kFrom, kCount);
    std::vector<uint8_t> junk(300 * 512, 0xA5);
    uint32_t done = 0;
    for (uint64_t sector : {kFrom + 10, kFrom + 1000, kFrom + kCount - 300}) {
      guard.BeforeWrite(sector, 300);
      ASSERT_TRUE(disk.Io(kOpWrite, sector, junk.data(), 300, &done));
    }
    disk.fail_sector = kFrom + 20;  // inside the first piece kept
    EXPECT_FALSE(guard.TakeBack());
  }
  EXPECT_EQ(TakeMoveNotices().size(), 1u);
  // What is left as written lies in the first piece alone (the disk may have taken the part of
  // it before the failing sector).
  const uint64_t missing = Missing(image, kFrom);
  EXPECT_GT(missing, 0u);
  EXPECT_LE(missing, 300u);
  EXPECT_EQ(LoadMoveRecords().size(), 1u);
  SetMoveRecordFolder("");
}

// A save torn part way leaves the record as the save before it.
TEST(SafeMove, ATornRecordSaveLeavesThePreviousRecord) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  move_record r = Record("torn-test", 100);
  ASSERT_TRUE(SaveMoveRecord(r));
  r.moved = 200;
  ASSERT_TRUE(SaveMoveRecord(r));
  std::vector<move_record> loaded = LoadMoveRecords();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].moved, 200u);
  // The newer save is the slot written last: its bytes no longer sum right.
  const std::string path = dir.file("moves/torn-test.move");
  for (uint64_t at : {0ull, 512ull}) {
    std::vector<uint8_t> slot = PeekBytes(path, at, 512);
    if (std::string(slot.begin(), slot.end()).find("moved 200") == std::string::npos) continue;
    slot[100] ^= 0x01;
    PokeBytes(path, at, slot);
  }
  loaded = LoadMoveRecords();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].moved, 100u);
  ASSERT_TRUE(RemoveMoveRecord("torn-test"));
  EXPECT_TRUE(LoadMoveRecords().empty());
  SetMoveRecordFolder("");
}

// The driver's guard keeps only what the old file system reads: one write over the metadata area,
// used and free blocks and the sectors past the blocks reaches the keeping guard split, without
// the free blocks; a file system that cannot tell has every sector kept.
TEST(SafeMove, OnlySectorsTheOldFileSystemReadsAreKept) {
  struct recorder final : write_guard {
    std::vector<std::pair<uint64_t, uint32_t>> seen;
    void BeforeWrite(uint64_t sector, uint32_t count) override { seen.emplace_back(sector, count); }
  };
  using runs = std::vector<std::pair<uint64_t, uint32_t>>;
  // Blocks of 4 sectors from sector 100; blocks 1, 2 and 4 of 6 in use.
  auto known = [] {
    sectors_in_use use;
    use.known = true;
    use.first = 100;
    use.block = 4;
    use.used.Resize(6);
    use.used.SetRange(1, 3, true);
    use.used.SetRange(4, 5, true);
    return use;
  };
  const struct {
    bool known;
    uint64_t sector;
    uint32_t count;
    runs kept;
  } rows[] = {
      {true, 96, 30, {{96, 4}, {104, 8}, {116, 4}, {124, 2}}},
      {true, 101, 2, {}},
      {true, 106, 9, {{106, 6}}},
      {true, 113, 10, {{116, 4}}},
      {false, 96, 30, {{96, 30}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.sector << "+" << row.count << (row.known ? "" : " unknown"));
    recorder kept;
    used_sectors_guard filter(kept, row.known ? known() : sectors_in_use());
    filter.BeforeWrite(row.sector, row.count);
    EXPECT_EQ(kept.seen, row.kept);
  }
}

// A rewrite whose old file system reads none of its place (every block free) keeps only the
// sectors that prove the disk: cut short after writing over all of it, the next start still proves
// the disk its own.
TEST(SafeMove, ARewriteOverFreeSectorsStillProvesItsDisk) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
  Stamp(image);
  {
    ImageDisk disk(image);
    disk.identity = "free-test";
    rewrite_guard guard(&disk, kFrom, kCount);
    sectors_in_use use;
    use.known = true;
    use.first = kFrom;
    use.block = 8;
    use.used.Resize(kCount / 8);
    used_sectors_guard filter(guard, std::move(use));
    std::vector<uint8_t> junk(kCount * 512, 0xA5);
    filter.BeforeWrite(kFrom, kCount);
    uint32_t done = 0;
    ASSERT_TRUE(disk.Io(kOpWrite, kFrom, junk.data(), kCount, &done));
  }
  std::vector<move_record> records = LoadMoveRecords();
  ASSERT_EQ(records.size(), 1u);
  ImageDisk disk(image);
  disk.identity = "free-test";
  std::string refusal;
  EXPECT_EQ(ResumeMove(&disk, records[0], false, &refusal), resume_outcome::kTakenBack) << refusal;
  SetMoveRecordFolder("");
}

}  // namespace

// What a record proves of its disk, changed after a move was killed part way and before the next
// start: where the disk is not the one the record was written for, in the state it recorded,
// nothing is written, the record is set aside (not deleted) and the refusal says why.
namespace {

// The writes and flushes of the move, counted on an image of its own.
int MoveRequests(const TempDir& dir, uint64_t to) {
  KillingDisk disk(MakeImage(dir, "count.img", {64ull << 20, "", {}}), 0);
  bool split = false;
  MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
  ForgetFinishedMoves();
  return disk.seen;
}

// Another disk's contents for the same places: every sector holds its index plus 7.
void StampOther(const std::string& image) {
  std::vector<uint64_t> words(kCount * 64);
  for (uint64_t i = 0; i < kCount; ++i)
    for (int w = 0; w < 64; ++w) words[i * 64 + w] = i + 7;
  PokeBytes(image, kFrom * 512,
            std::vector<uint8_t>(reinterpret_cast<uint8_t*>(words.data()),
                                 reinterpret_cast<uint8_t*>(words.data() + words.size())));
}

uint64_t FnvText(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The record file rewritten in the form made before records carried a proof.
void WriteOldForm(const std::string& path, const move_record& r) {
  const std::string full = FormatMoveRecord(r);
  const std::string text = "tabulon-move 1" + full.substr(14, full.find("sectors ") - 14);
  char head[64];
  std::snprintf(head, sizeof head, "seq 9 sum %llx\n", static_cast<unsigned long long>(FnvText(text)));
  std::string slot = head + text;
  slot.resize(512, '\0');
  PokeBytes(path, 0, std::vector<uint8_t>(slot.begin(), slot.end()));
  PokeBytes(path, 512, std::vector<uint8_t>(512, 0));
}

}  // namespace

TEST(SafeMove, ARecordIsCarriedOutOnlyOnTheDiskItProves) {
  struct Row {
    const char* what;
    uint64_t to;      // kFrom + 100: the piece in flight is kept beside the record
    std::function<void(const std::string& image, const std::string& other, const std::string& folder)> change;
    const char* why;  // what the refusal says; null: the disk is the record's
  };
  const Row rows[] = {
      {"the disk as the kill left it", kFrom + 3000, [](auto&, auto&, auto&) {}, nullptr},
      {"the disk as the kill left it, a piece kept", kFrom + 100, [](auto&, auto&, auto&) {}, nullptr},
      {"another disk of the same layout copied over the image (the same inode)", kFrom + 3000,
       [](const std::string& image, const std::string& other, auto&) {
         ASSERT_EQ(std::system(("cp " + other + " " + image).c_str()), 0);
       },
       "not the ones it recorded"},
      {"the disk grown by a megabyte", kFrom + 3000,
       [](const std::string& image, auto&, auto&) { ASSERT_EQ(truncate(image.c_str(), (65ll << 20)), 0); },
       "sectors, the move was made on one of"},
      {"one moved sector changed at the new place", kFrom - 3000,
       [](const std::string& image, auto&, auto&) { PokeBytes(image, (kFrom - 3000 + 5) * 512, {0x5A}); },
       "not the ones it recorded"},
      {"the table sector changed", kFrom + 3000,
       [](const std::string& image, auto&, auto&) { PokeBytes(image, 446, {0x80}); }, "partition table"},
      {"the kept piece damaged", kFrom + 100,
       [](auto&, auto&, const std::string& folder) {
         for (const char* piece : {"/kill-test.piece0", "/kill-test.piece1"}) {
           const std::string path = folder + piece;
           if (access(path.c_str(), F_OK) == 0) PokeBytes(path, 4096, {0xEE});
         }
       },
       "piece kept beside the record"},
      {"a record of the older form", kFrom + 3000,
       [](auto&, auto&, const std::string& folder) {
         move_record r;
         uint64_t sequence = 0;
         std::vector<uint8_t> slots = PeekBytes(folder + "/kill-test.move", 0, 1024);
         ASSERT_TRUE(ParseMoveRecordSlots(slots.data(), slots.size(), &r, &sequence));
         WriteOldForm(folder + "/kill-test.move", r);
       },
       "earlier version"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string folder = dir.file("moves");
    SetMoveRecordFolder(folder);
    std::string image = MakeImage(dir, "move.img", {64ull << 20, "", {}});
    std::string other = MakeImage(dir, "other.img", {64ull << 20, "", {}});
    Stamp(image);
    StampOther(other);
    const int half = MoveRequests(dir, row.to) / 2;
    ASSERT_TRUE(DiesKilled([&] {
      KillingDisk disk(image, half);
      bool split = false;
      MoveOverlapping(&disk, kFrom, row.to, kCount, nullptr, &split);
    }));
    std::vector<move_record> records = LoadMoveRecords();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_GT(records[0].moved + records[0].kept_count, 0u) << "the kill left part of the move done";
    row.change(image, other, folder);
    records = LoadMoveRecords();
    ASSERT_EQ(records.size(), 1u);
    const std::string before = SectorsSha256(image, 0, (65ull << 20) / 512);
    ImageDisk disk(image);
    disk.identity = "kill-test";
    std::string refusal;
    const resume_outcome outcome = ResumeMove(&disk, records[0], false, &refusal);
    if (!row.why) {
      EXPECT_EQ(outcome, resume_outcome::kTakenBack) << refusal;
      EXPECT_EQ(Missing(image, kFrom), 0u);
      EXPECT_EQ(RecordFilesIn(folder), std::vector<std::string>{});
    } else {
      EXPECT_EQ(outcome, resume_outcome::kSetAside);
      EXPECT_NE(refusal.find(row.why), std::string::npos) << refusal;
      EXPECT_NE(refusal.find(SetAsideFolder()), std::string::npos) << refusal;
      EXPECT_EQ(SectorsSha256(image, 0, (65ull << 20) / 512), before) << "nothing is written";
      EXPECT_TRUE(LoadMoveRecords().empty());
      EXPECT_EQ(RecordFilesIn(folder), std::vector<std::string>{"set-aside"});
      // Set aside whole: the record and what was kept beside it.
      const std::vector<std::string> aside = RecordFilesIn(SetAsideFolder());
      EXPECT_GE(aside.size(), records[0].kept_count ? 2u : 1u);
      for (const std::string& name : aside) EXPECT_EQ(name.compare(0, 10, "kill-test-"), 0) << name;
    }
    TakeMoveNotices();
  }
  SetMoveRecordFolder("");
}

// A rewrite in place cut short keeps the sectors it overwrote beside its record: they go back only
// onto the disk the record proves to be its own, never onto another of the same layout.
TEST(SafeMove, ARewriteIsTakenBackOnlyOntoItsOwnDisk) {
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "its own disk" : "another disk copied over the image");
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
    std::string other = MakeImage(dir, "other.img", {64ull << 20, "", {}});
    Stamp(image);
    StampOther(other);
    {
      ImageDisk disk(image);
      disk.identity = "rewrite-test";
      rewrite_guard guard(&disk, kFrom, kCount);
      std::vector<uint8_t> junk(300 * 512, 0xA5);
      uint32_t done = 0;
      for (uint64_t sector : {kFrom, kFrom + 2000, kFrom + kCount - 300}) {
        guard.BeforeWrite(sector, 300);
        ASSERT_TRUE(disk.Io(kOpWrite, sector, junk.data(), 300, &done));
      }
      // Cut short: neither committed nor taken back.
    }
    if (!same) {
      // The other disk was rewritten the same way: its overwritten sectors are the rewrite's.
      std::vector<uint8_t> junk(300 * 512, 0xA5);
      for (uint64_t sector : {kFrom, kFrom + 2000, kFrom + kCount - 300}) PokeBytes(other, sector * 512, junk);
      ASSERT_EQ(std::system(("cp " + other + " " + image).c_str()), 0);
    }
    const std::string before = SectorsSha256(image, 0, (64ull << 20) / 512);
    std::vector<move_record> records = LoadMoveRecords();
    ASSERT_EQ(records.size(), 1u);
    ImageDisk disk(image);
    disk.identity = "rewrite-test";
    std::string refusal;
    const resume_outcome outcome = ResumeMove(&disk, records[0], false, &refusal);
    if (same) {
      EXPECT_EQ(outcome, resume_outcome::kTakenBack) << refusal;
      EXPECT_EQ(Missing(image, kFrom), 0u);
    } else {
      EXPECT_EQ(outcome, resume_outcome::kSetAside);
      EXPECT_NE(refusal.find("not the ones it recorded"), std::string::npos) << refusal;
      EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), before) << "nothing is written";
      EXPECT_EQ(RecordFilesIn(SetAsideFolder()).size(), 2u) << "the record and its before-images";
    }
    EXPECT_TRUE(LoadMoveRecords().empty());
  }
  SetMoveRecordFolder("");
}

// Records are read only from a folder and files the running user owns and nobody else can write,
// none of them a symbolic link (as ssh does with its keys); anything else is refused, said, and
// left where it is. Tests run as root: another owner is made with chown.
TEST(SafeMove, RecordsAreTrustedOnlyFromTheirOwnersFolder) {
  struct Row {
    const char* what;
    std::function<void(const TempDir& dir, const std::string& folder, const std::string& file)> change;
    const char* refused;  // null: read
  };
  const Row rows[] = {
      {"the folder and the file as saved", [](auto&, auto&, auto&) {}, nullptr},
      {"the folder writable by others",
       [](auto&, const std::string& folder, auto&) { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); },
       "can be written by other users (mode 0777)"},
      {"the folder writable by its group",
       [](auto&, const std::string& folder, auto&) { ASSERT_EQ(chmod(folder.c_str(), 0770), 0); },
       "can be written by other users (mode 0770)"},
      {"the folder owned by another user",
       [](auto&, const std::string& folder, auto&) { ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); },
       "owned by user 65534"},
      {"the folder a symbolic link",
       [](const TempDir& dir, const std::string& folder, auto&) {
         ASSERT_EQ(rename(folder.c_str(), dir.file("real").c_str()), 0);
         ASSERT_EQ(symlink(dir.file("real").c_str(), folder.c_str()), 0);
       },
       "symbolic link"},
      {"the record owned by another user",
       [](auto&, auto&, const std::string& file) { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); },
       "owned by user 65534"},
      {"the record writable by others",
       [](auto&, auto&, const std::string& file) { ASSERT_EQ(chmod(file.c_str(), 0622), 0); },
       "can be written by other users (mode 0622)"},
      {"the record a symbolic link",
       [](const TempDir& dir, auto&, const std::string& file) {
         ASSERT_EQ(rename(file.c_str(), dir.file("planted").c_str()), 0);
         ASSERT_EQ(symlink(dir.file("planted").c_str(), file.c_str()), 0);
       },
       "symbolic link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string folder = dir.file("moves");
    SetMoveRecordFolder(folder);
    ASSERT_TRUE(SaveMoveRecord(Record("trust-test", 100)));
    const std::vector<uint8_t> piece(512, 0x33);
    ASSERT_TRUE(SaveKeptPiece("trust-test", 0, piece.data(), piece.size()));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is made for its owner alone";
    const std::string file = folder + "/trust-test.move";
    row.change(dir, folder, file);
    std::vector<std::string> refused;
    const std::vector<move_record> records = LoadMoveRecords(&refused);
    std::vector<uint8_t> back(512);
    if (!row.refused) {
      EXPECT_EQ(records.size(), 1u);
      EXPECT_TRUE(refused.empty());
      EXPECT_TRUE(LoadKeptPiece("trust-test", 0, back.data(), back.size()));
    } else {
      EXPECT_TRUE(records.empty());
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_NE(refused[0].find(row.refused), std::string::npos) << refused[0];
      EXPECT_NE(refused[0].find(folder), std::string::npos) << refused[0];
      // Nothing is saved into what is not trusted, nor read from it; the refused file stays.
      EXPECT_FALSE(SaveMoveRecord(Record("trust-test", 200)));
      if (std::string(row.what).find("folder") != std::string::npos) {
        EXPECT_FALSE(LoadKeptPiece("trust-test", 0, back.data(), back.size()));
        // A move that needs a record there writes nothing, and says why.
        TakeMoveNotices();
        ImageDisk disk(MakeImage(dir, "move.img", {64ull << 20, "", {}}));
        disk.identity = "trust-test";
        bool split = false;
        EXPECT_ANY_THROW(MoveOverlapping(&disk, kFrom, kFrom + 100, kCount, nullptr, &split));
        EXPECT_EQ(disk.write_calls, 0);
        const std::vector<std::string> notices = TakeMoveNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(row.refused), std::string::npos) << notices[0];
      }
      EXPECT_EQ(lstat(file.c_str(), &st), 0);
    }
  }
  SetMoveRecordFolder("");
}

// The folder of the records is handed down by whoever runs the moves; until it is, there is
// none: not even a home folder makes one. Saving a record is then refused, and a move or a
// rewrite that needs one throws the write error before it writes a sector, saying why.
TEST(SafeMove, WithoutAFolderHandedDownNoRecordIsKeptAndNothingIsWritten) {
  TempDir dir;
  const std::string home = dir.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  const char* was_home = std::getenv("HOME");
  const std::string saved_home = was_home ? was_home : "";
  setenv("HOME", home.c_str(), 1);
  SetMoveRecordFolder("");
  TakeMoveNotices();
  EXPECT_EQ(MoveRecordFolder(), "");
  EXPECT_FALSE(SaveMoveRecord(Record("no-folder", 100)));
  ImageDisk disk(MakeImage(dir, "move.img", {64ull << 20, "", {}}));
  disk.identity = "no-folder";
  const struct {
    const char* what;
    std::function<void()> run;
  } rows[] = {
      {"a move", [&] {
         bool split = false;
         MoveOverlapping(&disk, kFrom, kFrom + 100, kCount, nullptr, &split);
       }},
      {"a rewrite in place", [&] { rewrite_guard guard(&disk, kFrom, kCount); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Message thrown = nullptr;
    try {
      row.run();
    } catch (const Error& e) {
      thrown = e.message();
    }
    EXPECT_EQ(thrown, msg::kWriteError);
    EXPECT_EQ(disk.write_calls, 0);
    const std::vector<std::string> notices = TakeMoveNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Nothing was written"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("no folder"), std::string::npos) << notices[0];
  }
  EXPECT_EQ(RecordFilesIn(home), std::vector<std::string>{}) << "nothing is kept in the home folder unasked";
  EXPECT_FALSE(AnyFinishedMove());
  if (was_home) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

// A finished move belongs to its disk: a disk made later at the same address (here on purpose,
// in the same storage; in an optimised build by the allocator) has none pending.
TEST(SafeMove, AFinishedMoveGoesWithItsDisk) {
  alignas(MemoryDisk) unsigned char storage[sizeof(MemoryDisk)];
  auto* first = new (storage) MemoryDisk(20000);
  bool split = false;
  MoveOverlapping(first, 1000, 1500, 8000, nullptr, &split);
  EXPECT_TRUE(FinishedMovePending(first));
  first->~MemoryDisk();
  auto* second = new (storage) MemoryDisk(20000);
  EXPECT_FALSE(FinishedMovePending(second));
  // So a rewrite may be guarded there, and a take-back of every finished move touches no disk.
  EXPECT_NO_THROW(rewrite_guard(second, 1000, 100).Commit());
  const size_t calls = second->calls.size();
  EXPECT_TRUE(TakeBackFinishedMoves());
  EXPECT_EQ(second->calls.size(), calls) << "the first disk's move is not taken back on the second";
  second->~MemoryDisk();
}

// A disk keeps one record: a second move there while the first still waits for its table is
// refused before it writes, and the first can still be taken back whole. Once the first's table is
// on the medium (its record forgotten alone, a move on another disk kept), the second may go.
TEST(SafeMove, ASecondMoveWaitsUntilTheFirstOnItsDiskIsNamedByATable) {
  MemoryDisk disk(20000), other(20000);
  for (uint32_t i = 0; i < 20000; ++i) disk.data[size_t{i} * 512] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> was = disk.data;
  bool split = false;
  MoveOverlapping(&disk, 1000, 1500, 4000, nullptr, &split);
  MoveOverlapping(&other, 1000, 1500, 4000, nullptr, &split);
  const size_t calls = disk.calls.size();
  EXPECT_ANY_THROW(MoveOverlapping(&disk, 12000, 12500, 2000, nullptr, &split));
  for (size_t i = calls; i < disk.calls.size(); ++i) EXPECT_NE(disk.calls[i].op, kOpWrite) << "call " << i;
  EXPECT_TRUE(TakeBackFinishedMoves());
  // The old place holds the moved sectors again; what lies past it is the new place's free room.
  EXPECT_TRUE(std::equal(was.begin() + 1000 * 512, was.begin() + 5000 * 512, disk.data.begin() + 1000 * 512))
      << "the first move is taken back whole";

  MoveOverlapping(&disk, 1000, 1500, 4000, nullptr, &split);
  MoveOverlapping(&other, 6000, 6500, 4000, nullptr, &split);
  ForgetFinishedMovesWhere([&](simpledisk* d, const move_record&) { return d == &disk; });
  EXPECT_FALSE(FinishedMovePending(&disk));
  EXPECT_TRUE(FinishedMovePending(&other));
  EXPECT_NO_THROW(MoveOverlapping(&disk, 12000, 12500, 2000, nullptr, &split));
  DropFinishedMoves();
}

// A take-back killed part way leaves a record that is taking the move back, with a piece kept
// beside it or not: its proof covers sectors back at the old place, in the kept copy and still at
// the new place, so the next start proves the disk its own and finishes the take-back whole.
TEST(SafeMove, ATakeBackKilledPartWayIsProvenAndEndedAtTheNextStart) {
  const UnsyncedFiles unsynced;
  for (uint64_t to : {kFrom + 100, kFrom + 3000, kFrom - 3000}) {
    SCOPED_TRACE("to " + std::to_string(to));
    TempDir counting;
    SetMoveRecordFolder(counting.file("moves"));
    const int half = MoveRequests(counting, to) / 2;
    int reversing = 0;
    std::vector<move_record> records;
    Kills kills;
    kills.what = "the take-back killed at request";
    kills.last = 99;
    KillThroughout(
        kills,
        [&](const std::string& image) {
          // The move killed part way: its first pieces are at the new place.
          ASSERT_TRUE(DiesKilled([&] {
            KillingDisk disk(image, half);
            bool split = false;
            MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
          }));
          records = LoadMoveRecords();
          ASSERT_EQ(records.size(), 1u);
        },
        [&](KillingDisk& disk) { ResumeMove(&disk, records[0], false); },
        [&](const std::string& image, int, bool killed) {
          records = LoadMoveRecords();
          if (!killed) {
            EXPECT_TRUE(records.empty());
          } else {
            ASSERT_EQ(records.size(), 1u);
            reversing += records[0].reversing;
            ImageDisk disk(image);
            disk.identity = "kill-test";
            std::string refusal;
            EXPECT_EQ(ResumeMove(&disk, records[0], false, &refusal), resume_outcome::kTakenBack)
                << refusal << DescribeMoveState(records[0]);
          }
          EXPECT_EQ(Missing(image, kFrom), 0u);
        });
    EXPECT_GT(reversing, 0) << "kills fell while the take-back was under way";
  }
  SetMoveRecordFolder("");
}

// Records a crash left under the earlier version, whose proof chains each sector's words and
// whose before-image file sums byte by byte: their bytes as that version wrote them, sums
// included, for a move of 4096 stamped sectors by 1000. The next start proves the disk with the
// record's own form and carries the move on; a disk that is not the record's is still refused.
namespace {

void PutLe64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `count` sectors at `at`, each holding the stamp of its offset from `first`.
void StampFrom(const std::string& image, uint64_t at, uint64_t first, uint64_t count) {
  std::vector<uint8_t> bytes;
  for (uint64_t o = first; o < first + count; ++o)
    for (int w = 0; w < 64; ++w) PutLe64(bytes, o);
  PokeBytes(image, at * 512, bytes);
}

void WriteRecordText(const std::string& path, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "seq 4 sum %llx\n", static_cast<unsigned long long>(FnvText(text)));
  std::string slot = head + text;
  slot.resize(1024, '\0');
  std::ofstream(path, std::ios::binary) << slot;
  chmod(path.c_str(), 0600);
}

}  // namespace

// Records and before-image files as the earlier versions of the program wrote them, byte for byte
// (their sums worked out by those versions): a start after an update finishes or takes back a
// move that one of them left, or refuses one whose disk has changed, never misreads it.
TEST(SafeMove, ARecordOfAnEarlierProofIsProvenAndCarriedOn) {
  constexpr uint64_t from = 2048, to = 3048, count = 4096;
  struct Form {
    const char* what;
    int number;  // of the record's first line
    uint8_t proof;
    const char* table;
    const char* part_way_sum;
    const char* whole_sum;
    const char* before_magic;
    uint64_t before_head_sum, before_piece_sum;
  };
  const Form forms[] = {
      {"each sector's words chained", 2, kProofChained, "e29f5413fdac1455", "c2752663f1b25224", "2dae35d2c2e47d22",
       "tabulon-before 1", 0xa478f43bf2685d72, 0x77fe910e67a61ba8},
      {"eight chained lanes", 3, kProofLanes, "6522ed58025d57d8", "91f38dc17add2ded", "eb93bb96c9be6cc6",
       "tabulon-before 2", 0x321bf747e5707cd9, 0xec96016e698cf5cc},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    const auto text = [&](uint64_t moved, const char* sum) {
      return "tabulon-move " + std::to_string(form.number) +
             "\nidentity old-form\nfrom 2048\nto 3048\ncount 4096\nreversing 0\nmoved " + std::to_string(moved) +
             "\nrestored 0\nkept_at 0\nkept_count 0\nkept_file 0\nsectors 16384\ntable " + form.table + "\nsum " +
             sum + "\nkept_sum 0\n";
    };
    const std::string part_way = text(2000, form.part_way_sum), whole = text(count, form.whole_sum);
    struct Row {
      const char* what;
      const std::string& record;
      bool finish;
      bool before_image;  // sector 10 at the new place written over since, its image kept
      bool other_disk;    // a moved sector at the new place changed
      resume_outcome outcome;
    };
    const Row rows[] = {
        {"killed part way, finished", part_way, true, false, false, resume_outcome::kFinished},
        {"killed part way, taken back", part_way, false, false, false, resume_outcome::kTakenBack},
        {"moved whole and written over, taken back", whole, false, true, false, resume_outcome::kTakenBack},
        {"killed part way, on another disk", part_way, true, false, true, resume_outcome::kSetAside},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      TempDir dir;
      const std::string folder = dir.file("moves");
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      SetMoveRecordFolder(folder);
      const std::string image = MakeImage(dir, "old.img", {8ull << 20, "", {}});
      const uint64_t moved = &row.record == &whole ? count : 2000;
      // The disk as the kill left it: the last `moved` sectors of the run at the new place.
      StampFrom(image, from, 0, count);
      StampFrom(image, to + count - moved, count - moved, moved);
      WriteRecordText(folder + "/old-form.move", row.record);
      if (row.before_image) {
        PokeBytes(image, (to + 10) * 512, std::vector<uint8_t>(512, 0xA5));
        const std::string magic = form.before_magic;
        std::vector<uint8_t> file(magic.begin(), magic.end());
        for (uint64_t v : {from, to, count, uint64_t{512}, form.before_head_sum}) PutLe64(file, v);
        for (uint64_t v : {uint64_t{10}, uint64_t{1}, form.before_piece_sum}) PutLe64(file, v);
        for (int w = 0; w < 64; ++w) PutLe64(file, 10);
        std::ofstream(folder + "/old-form.before", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        chmod((folder + "/old-form.before").c_str(), 0600);
      }
      if (row.other_disk) PokeBytes(image, (to + count - 5) * 512, {0x5A});
      const std::vector<move_record> records = LoadMoveRecords();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].proof, form.proof);
      ImageDisk disk(image);
      disk.identity = "old-form";
      std::string refusal;
      EXPECT_EQ(ResumeMove(&disk, records[0], row.finish, &refusal), row.outcome) << refusal;
      if (row.outcome == resume_outcome::kFinished) {
        EXPECT_EQ(SectorsNotStamped(image, to, count), 0u);
      } else if (row.outcome == resume_outcome::kTakenBack) {
        EXPECT_EQ(SectorsNotStamped(image, from, count), 0u);
      } else {
        EXPECT_NE(refusal.find("not the ones it recorded"), std::string::npos) << refusal;
      }
      TakeMoveNotices();
    }
  }
  SetMoveRecordFolder("");
}
