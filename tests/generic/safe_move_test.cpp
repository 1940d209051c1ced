// The recorded move on its own, over an image: killed at every request of a move by less than a
// piece (pieces kept beside the record) and by more, then resumed the way the next start does;
// the record's text form and what it refuses.
#include "generic/safe_move.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "generic/move_record.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

constexpr uint64_t kFrom = 4096, kCount = 40000;

class KillingDisk : public KillingImageDisk {
 public:
  KillingDisk(const std::string& path, int kill_at) : KillingImageDisk(path, kill_at, "kill-test") {}
};

void Stamp(const std::string& image) {
  std::vector<uint64_t> words(kCount * 64);
  for (uint64_t i = 0; i < kCount; ++i)
    for (int w = 0; w < 64; ++w) words[i * 64 + w] = i;
  PokeBytes(image, kFrom * 512,
            std::vector<uint8_t>(reinterpret_cast<uint8_t*>(words.data()),
                                 reinterpret_cast<uint8_t*>(words.data() + words.size())));
}

// Sectors of the stamped region that are not at `at`.
uint64_t Missing(const std::string& image, uint64_t at) {
  std::vector<uint8_t> bytes = PeekBytes(image, at * 512, kCount * 512);
  uint64_t missing = 0;
  for (uint64_t i = 0; i < kCount; ++i) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + i * 512, 8);
    missing += v != i;
  }
  return missing;
}

TEST(SafeMove, AMoveKilledAnywhereIsFinishedOrTakenBackFromItsRecord) {
  struct Row {
    const char* what;
    uint64_t to;
  } rows[] = {{"by 100 sectors: pieces kept beside the record", kFrom + 100},
              {"back by 3000 sectors: pieces as large as the distance", kFrom - 3000},
              {"by 3000 sectors", kFrom + 3000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bool completed = false;
    for (int k = 1; k < 400 && !completed; ++k) {
      SCOPED_TRACE("killed at request " + std::to_string(k));
      TempDir dir;
      SetMoveRecordFolder(dir.file("moves"));
      std::string image = MakeImage(dir, "move.img", {64ull << 20, "", {}});
      Stamp(image);
      pid_t pid = fork();
      if (pid == 0) {
        KillingDisk disk(image, k);
        bool split = false;
        MoveOverlapping(&disk, kFrom, row.to, kCount, nullptr, &split);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      completed = WIFEXITED(status);
      std::vector<move_record> records = LoadMoveRecords();
      // A finished move keeps its record until a table names the new place.
      ASSERT_EQ(records.size(), 1u);
      // Odd kill points finish the move, even ones take it back, as a table would decide.
      const bool finish = k % 2 == 1;
      ImageDisk disk(image);
      disk.identity = "kill-test";
      EXPECT_NE(ResumeMove(&disk, records[0], finish), resume_outcome::kFailed);
      const bool finished = finish && !records[0].reversing;
      EXPECT_EQ(Missing(image, finished ? row.to : kFrom), 0u) << DescribeMoveState(records[0]);
      EXPECT_TRUE(LoadMoveRecords().empty());
      TakeMoveNotices();
    }
    EXPECT_TRUE(completed);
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
    for (int k = moving + 1; k <= total + 1; ++k) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      make();
      ASSERT_TRUE(DiesKilled(
          [&] {
            KillingDisk disk(image, k);
            bool split = false;
            MoveOverlapping(&disk, kFrom, to, kCount, nullptr, &split);
            WriteOverNewPlace(&disk, to);
          },
          true));
      std::string state;
      EXPECT_EQ(ResumeOnlyRecord(image, "kill-test", false, &state), resume_outcome::kTakenBack) << state;
      EXPECT_EQ(Missing(image, kFrom), 0u) << state;
      EXPECT_TRUE(LoadMoveRecords().empty());
      TakeMoveNotices();
    }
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
  const std::string good = FormatMoveRecord(r);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string bad[] = {
      "",
      with("tabulon-move 1", "tabulon-move 2"),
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

}  // namespace
