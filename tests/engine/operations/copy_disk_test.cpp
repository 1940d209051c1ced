// Copy disk onto sfdisk-made images: primaries and logicals holding FAT, ext2 and raw data,
// copied onto a larger and an equal disk, judged by sfdisk, sha256sum, fsck.fat, e2fsck and the files; a
// smaller disk is refused before anything is written.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/operations/runner.h"
#include "generic/fs_kind.h"
#include "tests/engine/disk_copy_fixture.h"

namespace tabulon::test {
namespace {

class CopyDiskTest : public DiskCopyFixture {};

TEST_F(CopyDiskTest, CopiesOntoALargerAndAnEqualDiskAndRefusesASmallerOne) {
  struct Case {
    const char* name;
    uint64_t bytes;
    bool copied;
  };
  const Case cases[] = {{"larger", 64ull << 20, true}, {"equal", 40ull << 20, true}, {"smaller", 32ull << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts an engine of its own.
    TearDown();
    SetUp();
    const std::string source = Source();
    const std::string target =
        MakeImage(dir, std::string("target-") + c.name + ".img",
                  {c.bytes, "label: dos\nstart=2048, size=30000, type=83\nstart=40000, size=8000, type=7\n", {}});
    const std::string target_before = SectorsSha256(target, 0, c.bytes / 512);
    Start({source, target});
    if (!c.copied) {
      EngineCommand(ENGINE_CUR_DISK, 2);
      EngineCommand(ENGINE_COPY_DISK, 1);
      EXPECT_EQ(Error(), kEngineNoSourceDisk);
      EXPECT_EQ(PartitionIds(2).size(), 2u) << "the model keeps the target's partitions";
      EXPECT_EQ(PendingCount(), 0u);
      operation_runner::Commit();
      EXPECT_EQ(SectorsSha256(target, 0, c.bytes / 512), target_before) << "a refused copy writes nothing";
      continue;
    }
    QueueDiskStep(u"copy disk", 2, {{ENGINE_COPY_DISK, 1}});
    EXPECT_EQ(Error(), 0u);
    // In the model the copy already has the source's partitions.
    EXPECT_EQ(PartitionIds(2).size(), 4u);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(Dump(target), Dump(source));
    for (const Part& p : kParts) ExpectCopied(target, source, p);
    EXPECT_EQ(SectorsSha256(target, 0, 2048), SectorsSha256(source, 0, 2048)) << "boot loader space";
  }
}

// Codes that answered "not supported" (error 6) before they were built.
TEST_F(CopyDiskTest, CodesOnceNotSupportedAnswer) {
  const std::string source = MakeImage(dir, "small.img", {40ull << 20, kLayout, {}});
  const std::string target = MakeImage(dir, "other.img", {40ull << 20, "label: dos\n", {}});
  Start({source, target});
  EngineCommand(ENGINE_TMP, 0);
  const std::vector<uint32_t> source_ids = PartitionIds(1);
  ASSERT_EQ(source_ids.size(), 4u);
  struct Case {
    const char* what;
    bool command;
    uint32_t select_disk, select_id, code, value, answer, error;
  };
  const Case cases[] = {
      {"format query of a partition read from the disk", false, 1, source_ids[0], ENGINE_FORMAT, 0, 0, 0},
      {"copy disk", true, 2, 0, ENGINE_COPY_DISK, 1, 0, 0},
      {"undelete where no file system starts", true, 2, 0, ENGINE_UNDELETE, 1, 0, kEngineNoRoom},
      {"undelete query of a partition", false, 1, source_ids[1], ENGINE_UNDELETE, 0, 0, 0},
      {"archive index of a partition on a local disk", false, 1, source_ids[1], ENGINE_ARCHIVE_INDEX, 0, 0, 0},
      {"archive origin of a partition on a local disk", false, 1, source_ids[1], ENGINE_IS_FS_ARCHIVE, 0, 0, 0},
      {"mountable: a partition without a file system", false, 1, source_ids[1], ENGINE_CAN_MOUNT, 0, 0, 0},
      {"argument of a pending operation when none is selected", false, 1, 0, ENGINE_PARAMETER, 0, 0, kEngineNoHolder},
      {"discard-redo query of a partition never locked", false, 1, source_ids[1], ENGINE_DISCARD_REDO, 0, 0, 0},
      {"backup run without a writer", true, 1, 0, ENGINE_BACKUP_COMMIT, 0, 0, kEngineNoWriter},
      {"backup run with a text for a writer", true, 1, 0, ENGINE_BACKUP_COMMIT, EngineText("x", 1), 0, kEngineNoWriter},
      {"archive check without a reader", true, 1, 0, ENGINE_CHECK_ARCHIVE, 0, 0, kEngineNoComputer},
      {"archive opened without a reader", true, 1, 0, ENGINE_OPEN_ARCHIVE, 0, 0, kEngineNoComputer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineCommand(ENGINE_CUR_DISK, c.select_disk);
    if (c.select_id) EngineCommand(ENGINE_ID, c.select_id);
    if (c.command && c.code == ENGINE_UNDELETE) {
      EngineCommand(ENGINE_TMP, 1);
      EngineCommand(ENGINE_FIND_INTERIOR, 2048);
      EngineCommand(ENGINE_CREATE, 0);
      EngineCommand(ENGINE_BEGIN, 2048);
    }
    const uint32_t answer = c.command ? EngineCommand(c.code, c.value) : EngineQuery(c.code);
    EXPECT_EQ(Error(), c.error);
    if (!c.command) {
      EXPECT_EQ(answer, c.answer);  // a command answers its journal bookkeeping
    }
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_TMP, 0);
  }
  // The copy's partitions exist in the model only: their contents are not read from a disk.
  const std::vector<uint32_t> copied = PartitionIds(2);
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(Query(copied[0], ENGINE_FORMAT), 1u);
  EXPECT_EQ(Error(), 0u);
}

// Only the codes that have no query answer one with "not supported" (error 6): every query of
// the code table is answered, on a FAT partition of a disk of the local computer.
TEST_F(CopyDiskTest, OnlyCodesWithoutAQueryAnswerNotSupported) {
  Start({Source()});
  const std::set<uint32_t> no_query = {0,  1,  3,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 21, 22,
                                       23, 24, 25, 26, 27, 29, 30, 35, 42, 43, 45, 46, 47, 51, 52, 54, 58,
                                       75, 76, 77, 78, 79, 88, 93, 111, 112, 116, 117, 118};
  for (uint32_t code = 0; code <= 233; ++code) {
    SCOPED_TRACE(code);
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_FIND_INTERIOR, 2048);
    ASSERT_EQ(EngineQuery(ENGINE_FS), uint32_t{FS_FAT16});
    EngineQuery(code);
    const bool expected = no_query.count(code) || code > 231;
    EXPECT_EQ(Error() == kEngineUnknownCode, expected) << "error " << Error();
  }
}

}  // namespace
}  // namespace tabulon::test
