// The move record's files when the system fails under them: a write, a flush, a close or a
// folder's flush that fails makes the save answer false (the step that needed it writes nothing),
// and the record on the medium stays the last one saved whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "generic/move/move_record.h"
#include "platform/testing/os_fakes.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using os_testing::FileCall;
using tabulon::test::PokeBytes;
using tabulon::test::TempDir;

namespace {

move_record Record(uint64_t moved) {
  move_record r;
  r.identity = "seam-test";
  r.from = 100;
  r.to = 200;
  r.count = 1000;
  r.moved = moved;
  return r;
}

TEST(MoveRecordFiles, ASaveWhoseSystemCallFailsAnswersFalse) {
  const std::vector<uint8_t> piece(4096, 0x5a);
  const std::function<bool()> save = [] { return SaveMoveRecord(Record(100)); };
  const std::function<bool()> keep = [&] { return SaveKeptPiece("seam-test", 0, piece.data(), piece.size()); };
  const std::function<bool()> before = [&] { return AppendBeforeImage(Record(100), 512, 0, piece.data(), 8); };
  const std::function<bool()> remove = [] { return RemoveMoveRecord("seam-test"); };
  struct Row {
    const char* why;
    const std::function<bool()>* step;
    bool earlier_record;  // a record saved before the failing step
    FileCall call;
    int error;
  } rows[] = {
      {"a new record's write", &save, false, FileCall::kWriteAt, ENOSPC},
      {"a new record's flush", &save, false, FileCall::kSyncData, EIO},
      {"a new record's close", &save, false, FileCall::kClose, EIO},
      {"the folder's flush after a new record's name", &save, false, FileCall::kSync, EIO},
      {"the folder made", &save, false, FileCall::kMakeDirectory, EACCES},
      {"the flush of a folder made into its parent", &save, false, FileCall::kSyncDirectory, EIO},
      {"a record's write over an earlier one", &save, true, FileCall::kWriteAt, EIO},
      {"a kept piece's write", &keep, false, FileCall::kWriteAt, ENOSPC},
      {"a kept piece's length", &keep, false, FileCall::kTruncate, EIO},
      {"a kept piece's flush", &keep, false, FileCall::kSyncData, EIO},
      {"a before-image's flush", &before, false, FileCall::kSyncData, EIO},
      {"a record's removal", &remove, true, FileCall::kRemove, EIO},
      {"the folder's flush after a removal", &remove, true, FileCall::kSync, EIO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    if (row.earlier_record) {
      ASSERT_TRUE(SaveMoveRecord(Record(50)));
    }
    os_testing::FailingFiles failing;
    failing.Fail(row.call, row.error);
    {
      os_testing::Scoped<os::Files> scoped(&failing, os::testing::ReplaceFiles);
      EXPECT_FALSE((*row.step)());
    }
    EXPECT_GT(failing.Calls(row.call), 0u);
    SetMoveRecordFolder("");
  }
}

TEST(MoveRecordFiles, AFailedSaveLeavesTheLastWholeRecordAndTheNextSaveCarriesOn) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  ASSERT_TRUE(SaveMoveRecord(Record(100)));
  ASSERT_TRUE(SaveMoveRecord(Record(200)));
  {
    os_testing::FailingFiles failing;
    failing.Fail(FileCall::kWriteAt, ENOSPC);
    os_testing::Scoped<os::Files> scoped(&failing, os::testing::ReplaceFiles);
    EXPECT_FALSE(SaveMoveRecord(Record(300)));
  }
  std::vector<move_record> loaded = LoadMoveRecords();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].moved, 200u);
  ASSERT_TRUE(SaveMoveRecord(Record(400)));
  loaded = LoadMoveRecords();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].moved, 400u);
  ASSERT_TRUE(RemoveMoveRecord("seam-test"));
  SetMoveRecordFolder("");
}

// A record file that is there is either read or named, with why, for the disk it is named after:
// its disk may be half-moved. A file cut short gives its whole first copy only where what is left
// of the second names an older save; the lost copy may have held the newer one.
TEST(MoveRecordFiles, ARecordFileThatCannotBeUsedIsNamedAndACutOneGivesItsWholeLastSave) {
  const auto cut = [](off_t size) {
    return [size](const std::string& file) { ASSERT_EQ(truncate(file.c_str(), size), 0); };
  };
  struct Row {
    const char* what;
    int saves;  // Record(100), Record(200), ...: a file's first save fills both copies, then they take turns
    std::function<void(const std::string& file)> change;
    uint64_t moved;     // of the record read; 0 when none is
    const char* named;  // the disk the unusable file is named after, or null
    const char* why;
  } rows[] = {
      {"cut to 600 bytes, its first copy the newest", 2, cut(600), 200, nullptr, nullptr},
      {"cut to 600 bytes, the newest copy lost", 3, cut(600), 0, "seam-test",
       "it is cut short (600 of its 1024 bytes) and holds no whole copy"},
      {"cut inside the second copy's head", 2, cut(515), 0, "seam-test", "it is cut short (515 of"},
      {"cut inside the first copy", 2, cut(300), 0, "seam-test", "it is cut short (300 of"},
      {"empty", 1, cut(0), 0, "seam-test", "it is cut short (0 of"},
      {"both copies torn", 2,
       [](const std::string& file) {
         PokeBytes(file, 40, {'#'});
         PokeBytes(file, 512 + 40, {'#'});
       },
       0, "seam-test", "neither of its two copies"},
      {"one copy torn", 3, [](const std::string& file) { PokeBytes(file, 512 + 40, {'#'}); }, 200, nullptr, nullptr},
      {"named after another disk", 1,
       [](const std::string& file) {
         ASSERT_EQ(std::rename(file.c_str(), (file.substr(0, file.rfind('/')) + "/other-disk.move").c_str()), 0);
       },
       0, "other-disk", "it names another disk (seam-test)"},
      {"writable by others", 1, [](const std::string& file) { ASSERT_EQ(chmod(file.c_str(), 0666), 0); }, 0,
       "seam-test", "it can be written by other users (mode 0666)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    SetMoveRecordFolder(dir.file("moves"));
    for (int n = 1; n <= row.saves; ++n) ASSERT_TRUE(SaveMoveRecord(Record(100u * n)));
    row.change(MoveRecordPath("seam-test"));
    std::vector<std::string> refused;
    std::vector<unusable_move_record> unusable;
    const std::vector<move_record> loaded = LoadMoveRecords(&refused, &unusable);
    EXPECT_TRUE(refused.empty());
    if (row.moved) {
      ASSERT_EQ(loaded.size(), 1u);
      EXPECT_EQ(loaded[0].moved, row.moved);
      EXPECT_TRUE(unusable.empty());
    } else {
      EXPECT_TRUE(loaded.empty());
      ASSERT_EQ(unusable.size(), 1u);
      EXPECT_EQ(unusable[0].identity, row.named);
      EXPECT_EQ(unusable[0].path, MoveRecordPath(row.named));
      EXPECT_EQ(unusable[0].why.rfind(row.why, 0), 0u) << unusable[0].why;
    }
    SetMoveRecordFolder("");
  }
}

// A power cut keeps a folder's new entry only once the folder is flushed: each level the records'
// folder needed is flushed into its parent before a record is written inside it.
TEST(MoveRecordFiles, EachFolderLevelMadeIsFlushedIntoItsParent) {
  TempDir dir;
  const std::string top = dir.file("state");
  SetMoveRecordFolder(top + "/tabulon/moves");
  os_testing::FailingFiles watching;
  {
    os_testing::Scoped<os::Files> scoped(&watching, os::testing::ReplaceFiles);
    ASSERT_TRUE(SaveMoveRecord(Record(100)));
  }
  const std::vector<std::string> synced = watching.SyncedDirectories();
  const std::vector<std::string> expected = {dir.path(), top, top + "/tabulon"};
  ASSERT_GE(synced.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(synced.begin(), synced.begin() + 3), expected);
  // A second record finds the folder made: nothing more to flush for it.
  os_testing::FailingFiles again;
  {
    os_testing::Scoped<os::Files> scoped(&again, os::testing::ReplaceFiles);
    ASSERT_TRUE(SaveMoveRecord(Record(200)));
  }
  EXPECT_EQ(again.SyncedDirectories().size(), 0u);
  SetMoveRecordFolder("");
}

TEST(MoveRecordFiles, AFolderThatCannotBeListedGivesNoRecordsAndNoRefusal) {
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  ASSERT_TRUE(SaveMoveRecord(Record(100)));
  os_testing::FailingFiles failing;
  failing.Fail(FileCall::kList, EIO);
  std::vector<std::string> refused;
  {
    os_testing::Scoped<os::Files> scoped(&failing, os::testing::ReplaceFiles);
    EXPECT_TRUE(LoadMoveRecords(&refused).empty());
  }
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(LoadMoveRecords().size(), 1u);
  ASSERT_TRUE(RemoveMoveRecord("seam-test"));
  SetMoveRecordFolder("");
}

// The newest proof is worked out with whatever vector instructions the processor has: a record
// written on one machine must prove its disk on another, so every way gives the sums the portable
// form defines, for any sector size and any alignment of the bytes, and those sums never change
// (a record a crash left is proven by the next version of the program).
TEST(MoveRecordProof, TheNewestProofIsTheSameOnEveryProcessorAndKeepsItsValues) {
  std::vector<uint8_t> bytes(3 * 4096 + 64);
  uint64_t x = 0x0123456789abcdefull;
  for (uint8_t& b : bytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(x >> 56);
  }
  for (uint32_t sector_size : {512u, 4096u, 520u, 100u, 64u, 1u}) {
    for (size_t misaligned : {size_t{0}, size_t{1}, size_t{8}, size_t{33}}) {
      const uint64_t sectors = (bytes.size() - misaligned) / sector_size;
      const uint8_t* at = bytes.data() + misaligned;
      EXPECT_EQ(SectorsProof(kProofWide, 77, at, sectors, sector_size), SectorsProofPortable(77, at, sectors, sector_size))
          << sector_size << " " << misaligned;
      // Sums of parts add up to the sum of the whole, whichever way it is cut.
      EXPECT_EQ(SectorsProof(kProofWide, 77, at, 1, sector_size) +
                    SectorsProof(kProofWide, 78, at + sector_size, sectors - 1, sector_size),
                SectorsProof(kProofWide, 77, at, sectors, sector_size));
    }
  }
  EXPECT_EQ(SectorsProof(kProofWide, 0, bytes.data(), 24, 512), 0x19e2beb262e2e994ull);
  EXPECT_EQ(SectorsProof(kProofWide, 1ull << 40, bytes.data(), 3, 4096), 0xdd58f04380bd27bcull);
  EXPECT_EQ(SectorsProof(kProofWide, 5, bytes.data() + 3, 7, 100), 0x6637eef2b139f061ull);
  // A sector's place counts as much as its bytes: the same bytes at two offsets, or two sectors
  // swapped, give other sums.
  EXPECT_NE(SectorsProof(kProofWide, 0, bytes.data(), 1, 512), SectorsProof(kProofWide, 1, bytes.data(), 1, 512));
  std::vector<uint8_t> swapped(bytes.begin(), bytes.begin() + 1024);
  std::swap_ranges(swapped.begin(), swapped.begin() + 512, swapped.begin() + 512);
  EXPECT_NE(SectorsProof(kProofWide, 0, bytes.data(), 2, 512), SectorsProof(kProofWide, 0, swapped.data(), 2, 512));
  // One bit anywhere in a sector changes its sum.
  for (size_t bit = 0; bit < 512 * 8; bit += 61) {
    std::vector<uint8_t> flipped(bytes.begin(), bytes.begin() + 512);
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_NE(SectorsProof(kProofWide, 9, flipped.data(), 1, 512), SectorsProof(kProofWide, 9, bytes.data(), 1, 512))
        << bit;
  }
}

}  // namespace
