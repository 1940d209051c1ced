// Image archives through the engine: a backup run writes a disk with FAT, ext2 and raw
// partitions into an archive file; the archive opens as a computer; a partition and the whole
// disk are restored from it onto fresh images with the ordinary copy operations, judged by
// sfdisk -d, fsck.fat, e2fsck, the files and sha256. A truncated or tampered archive gives a
// clear error and a restore from it writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/archive/archive_objects.h"
#include "engine/common/hooks_testing.h"
#include "engine/interface/interface_handles.h"
#include "engine/operations/runner.h"
#include "tests/engine/disk_copy_fixture.h"

namespace tabulon::test {
namespace {

constexpr uint64_t kImageBytes = 40ull << 20;

class ArchiveTest : public DiskCopyFixture {
 protected:
  // Backs disk 1 up, whole, into a new archive file.
  std::string BackUp(const std::string& name) {
    const std::string path = dir.file(name);
    resizer::Message error = nullptr;
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_BACKUP_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_BACKUP_COMMIT), 1u) << "a disk is marked";
    EngineCommand(ENGINE_BACKUP_COMMIT, EngineObject(CreateFileArchive(path, &error)));
    EXPECT_EQ(Error(), 0u);
    EngineCommand(ENGINE_BACKUP_DISCARD, 0);
    return path;
  }
  // A reader object's handle; 0 when the file is no archive.
  uint32_t Reader(const std::string& path) {
    resizer::Message error = nullptr;
    std::unique_ptr<archive_reader> reader = OpenFileArchive(path, &error);
    return reader ? EngineObject(std::move(reader)) : 0;
  }
  // Opens the archive as a computer and answers the number of its disk.
  uint32_t OpenArchive(const std::string& path) {
    EngineCommand(ENGINE_OPEN_ARCHIVE, Reader(path));
    if (Error()) return 0;
    EngineCommand(ENGINE_DISK_NUM, 1);
    return EngineQuery(ENGINE_CUR_DISK);
  }
  // Restores the archived partition onto the largest free area of a disk, as a primary.
  void RestorePartition(uint32_t id, uint32_t target_disk) {
    QueueStep(u"restore", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, target_disk}, {ENGINE_PRIMARY, 1}});
  }
  // The byte offset of a partition item's data, read from the manifest with text tools only.
  std::string PartitionOffset(const std::string& archive, int item) {
    const std::string q = ShellQuote(archive);
    return RunCommand("len=$(printf %d 0x$(head -c 128 " + q + " | sed -n 's/.* length=\\([0-9a-f]*\\).*/\\1/p')); tail -c $len " +
                      q + " | sed -n 's/^extent item=" + std::to_string(item) + " .* offset=\\([0-9]*\\) .*/\\1/p'");
  }
};

TEST_F(ArchiveTest, BacksUpOpensAndRestoresAPartitionAndAWholeDisk) {
  const std::string source = Source();
  const std::string one = MakeImage(dir, "one.img", {kImageBytes, "label: dos\n", {}});
  const std::string whole = MakeImage(dir, "whole.img", {kImageBytes, "label: dos\n", {}});
  Start({source, one, whole});
  const std::string archive = BackUp("backup.tarc");

  EngineCommand(ENGINE_CHECK_ARCHIVE, Reader(archive));
  EXPECT_EQ(Error(), 0u) << "the archive checks clean";

  const uint32_t disk = OpenArchive(archive);
  ASSERT_NE(disk, 0u);
  EXPECT_EQ(EngineQuery(ENGINE_COMPUTER_ARCHIVE), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_IS_COPIED), 1u) << "a disk stored whole can be copied from";
  EXPECT_EQ(EngineQuery(ENGINE_DISK_IS_READ_WRITE), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_CHECK), 1u) << "an archive's partitions are checked by its reader";
  const std::vector<uint32_t> ids = PartitionIds(disk);
  ASSERT_EQ(ids.size(), 4u);
  // The processors read the archived file systems as on any disk.
  EXPECT_EQ(Query(ids[0], ENGINE_FS), uint32_t{FS_FAT16});
  EXPECT_EQ(Query(ids[1], ENGINE_FS), uint32_t{FS_EXT2});
  EXPECT_EQ(Query(ids[0], ENGINE_ARCHIVE_INDEX), 1u) << "item 0 is the disk";
  EXPECT_EQ(Query(ids[0], ENGINE_IS_FS_ARCHIVE), 1u);
  EXPECT_EQ(Query(ids[0], ENGINE_CAN_MOUNT), 1u) << "FAT16";
  EXPECT_EQ(Query(ids[1], ENGINE_CAN_MOUNT), 0u) << "ext2";
  EXPECT_EQ(Query(ids[3], ENGINE_ARCHIVE_INDEX), 4u);

  // The FAT16 primary onto the first fresh image, the whole disk onto the second.
  RestorePartition(ids[0], 2);
  QueueDiskStep(u"restore disk", 3, {{ENGINE_COPY_DISK, disk}});
  EXPECT_EQ(Error(), 0u);
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);

  const std::vector<SfdiskEntry> restored = SfdiskEntries(one);
  ASSERT_EQ(restored.size(), 1u);
  ASSERT_GE(restored[0].size, kParts[0].size);
  // A partition restored from an archive is the archived sectors as they were, but for the
  // boot sector's fields that name the partition's new place.
  EXPECT_EQ(SectorsSha256(one, restored[0].start + 1, kParts[0].size - 1),
            SectorsSha256(source, kParts[0].start + 1, kParts[0].size - 1));
  ExpectCopied(one, source, kParts[0], restored[0].start);

  EXPECT_EQ(Dump(whole), Dump(source));
  for (const Part& p : kParts) ExpectCopied(whole, source, p);
  EXPECT_EQ(SectorsSha256(whole, 0, 2048), SectorsSha256(source, 0, 2048)) << "boot loader space";
}

// A partition backed up alone: its disk comes with its tables only, so the partition restores
// but the disk cannot be copied from, and the partitions left out cannot be read.
TEST_F(ArchiveTest, APartitionBackedUpAloneRestoresWithoutItsDisk) {
  const std::string source = Source();
  const std::string target = MakeImage(dir, "target.img", {kImageBytes, "label: dos\n", {}});
  Start({source, target});
  const std::vector<uint32_t> source_ids = PartitionIds(1);
  ASSERT_EQ(source_ids.size(), 4u);
  EngineCommand(ENGINE_ID, source_ids[1]);
  EngineCommand(ENGINE_BACKUP_PART, 1);
  const std::string archive = dir.file("ext2.tarc");
  resizer::Message error = nullptr;
  EngineCommand(ENGINE_BACKUP_COMMIT, EngineObject(CreateFileArchive(archive, &error)));
  ASSERT_EQ(Error(), 0u);
  EngineCommand(ENGINE_BACKUP_DISCARD, 0);
  EXPECT_LT(std::stoull(RunCommand("du -k " + ShellQuote(archive) + " | cut -f1")), 4096u)
      << "the 8 MiB partition's empty blocks are holes of the archive, and no other partition is in it";

  const uint32_t disk = OpenArchive(archive);
  ASSERT_NE(disk, 0u);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_IS_COPIED), 0u);
  const std::vector<uint32_t> ids = PartitionIds(disk);
  ASSERT_EQ(ids.size(), 4u) << "the tables are there";
  EXPECT_EQ(Query(ids[1], ENGINE_FS), uint32_t{FS_EXT2});
  EXPECT_EQ(Query(ids[1], ENGINE_ARCHIVE_INDEX), 1u);
  EXPECT_EQ(Query(ids[0], ENGINE_ARCHIVE_INDEX), 0u) << "not in the archive";
  EXPECT_NE(Query(ids[0], ENGINE_FS_ERROR), 0u) << "a partition left out cannot be read";

  EngineCommand(ENGINE_CUR_DISK, 2);
  EngineCommand(ENGINE_COPY_DISK, disk);
  EXPECT_EQ(Error(), uint32_t{kEngineNoSourceDisk}) << "a disk stored in part is no source for a disk copy";
  EXPECT_EQ(PendingCount(), 0u);
  RestorePartition(ids[1], 2);
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  const std::vector<SfdiskEntry> restored = SfdiskEntries(target);
  ASSERT_EQ(restored.size(), 1u);
  ExpectCopied(target, source, kParts[1], restored[0].start);
}

// What the run hands a writer, in order, with the runner's idle turns between.
std::vector<std::string>* run_events = nullptr;

class RecordingWriter : public backup_writer {
 public:
  // The piece the writer refuses with a write error ("disk", "partition" or "finish") and which
  // of its kind (1 for the first); none when empty.
  static inline std::string fail_at;
  static inline int fail_nth = 1;

  resizer::Message AddDisk(const uint8_t*, stddisk*, const sector_runs&) override { return Note("disk"); }
  resizer::Message AddPartition(const uint8_t*, stddisk*, uint32_t, uint32_t, bool) override { return Note("partition"); }
  resizer::Message Finish() override { return Note("finish"); }

 private:
  static resizer::Message Note(const char* what) {
    run_events->push_back(what);
    if (fail_at == what && std::count(run_events->begin(), run_events->end(), fail_at) == fail_nth)
      return resizer::msg::kWriteError;
    return nullptr;
  }
};

// The backup run gives the runner's idle slot a turn after each file-system check and after each
// piece the writer takes; nothing of the run is left to wait for once the writer finishes.
TEST_F(ArchiveTest, TheBackupRunIdlesAfterEachCheckAndEachPieceTheWriterTakes) {
  Start({Source()});
  std::vector<std::string> events;
  run_events = &events;
  SetRunnerIdleHookForTesting([] {
    run_events->push_back("idle");
    return 0;
  });
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_BACKUP_DISK, 1);
  EngineCommand(ENGINE_BACKUP_COMMIT, EngineObject(std::make_unique<RecordingWriter>()));
  EXPECT_EQ(Error(), 0u);
  SetRunnerIdleHookForTesting(nullptr);
  run_events = nullptr;

  const auto first_disk = std::find(events.begin(), events.end(), "disk");
  ASSERT_NE(first_disk, events.end());
  // The four partitions (FAT16, ext2, FAT16 and the raw one, which its raw processor checks) are
  // checked before anything is handed over.
  EXPECT_EQ(std::vector<std::string>(events.begin(), first_disk), std::vector<std::string>(4, "idle"));
  const std::vector<std::string> handed(first_disk, events.end());
  EXPECT_EQ(handed, (std::vector<std::string>{"disk", "idle", "partition", "idle", "partition", "idle", "partition",
                                              "idle", "partition", "idle", "finish"}));
}


// Every slot the backup run reaches, as one line each, in the order it reaches them.
std::vector<std::string>* run_calls = nullptr;

void Note(const std::string& line) { run_calls->push_back(line); }
std::string Line(const char* what, std::initializer_list<uint32_t> values) {
  std::string out = what;
  for (uint32_t v : values) {
    out += ' ';
    out += std::to_string(v);
  }
  return out;
}

// Fills the slots for the length of one test and takes them out again.
class RecordingRun {
 public:
  // The scan-progress line of the partition whose check should be cancelled ("" for none).
  static inline std::string cancel_at;
  std::vector<std::string> calls;

  RecordingRun() {
    run_calls = &calls;
    run_events = &calls;  // the writer's pieces go into the same list
    SetRunnerHookForTesting([](void* runner, uint32_t value) {
      Note(Line(runner == &Runner() ? "runner" : "runner (not the runner record)", {value}));
      return 0;
    });
    SetWaitHook([](uint32_t word, uint32_t done, uint32_t total) {
      Note(Line("wait", {word, done, total}));
      return 0;
    });
    SetScanProgressHook([](uint32_t holder_id, int kind, uint32_t done, uint32_t total) {
      Note(Line("scan", {holder_id, static_cast<uint32_t>(kind), done, total}));
      if (run_calls->back() == cancel_at) EngineCommand(ENGINE_CANCEL_FLAG, 1);
      return 0;
    });
    SetStepHook([](int code) {
      Note(Line("step", {static_cast<uint32_t>(code)}));
      return 0;
    });
    SetRunnerIdleHookForTesting([] {
      Note("idle");
      return 0;
    });
    SetMessageHook([](uint32_t disk, uint32_t word, int operation, int code, const char* text, uint32_t further) {
      Note(Line("message", {disk, word, static_cast<uint32_t>(operation), static_cast<uint32_t>(code), further}) +
           " " + text);
      return 0;
    });
  }
  ~RecordingRun() {
    SetMessageHook(nullptr);
    RecordingWriter::fail_at.clear();
    RecordingWriter::fail_nth = 1;
    SetRunnerHookForTesting(nullptr);
    SetWaitHook(nullptr);
    SetScanProgressHook(nullptr);
    SetStepHook(nullptr);
    SetRunnerIdleHookForTesting(nullptr);
    run_calls = run_events = nullptr;
    cancel_at.clear();
  }
  RecordingRun(const RecordingRun&) = delete;
  RecordingRun& operator=(const RecordingRun&) = delete;
};

// The backup run announces itself with its target, takes the volumes' locks as one wait series
// and counts its checks as one scan, closed when the last check ends; the writer's pieces follow.
TEST_F(ArchiveTest, TheBackupRunAnnouncesItsTargetAndReportsItsLocksAndChecksAsOneSeriesEach) {
  Start({Source()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  // The target command names a volume by its path; images have no volumes, so the runner
  // record takes the ext2 partition's id as that command would leave it.
  Runner().backup_target = ids[1];
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_BACKUP_DISK, 1);
  RecordingRun run;
  EngineCommand(ENGINE_BACKUP_COMMIT, EngineObject(std::make_unique<RecordingWriter>()));
  EXPECT_EQ(Error(), 0u);
  const uint32_t target = ids[1];
  const std::vector<std::string> expected = {
      Line("runner", {target}),
      // One series for the four volumes, named after the run's target.
      Line("wait", {target, 0, 4}), Line("wait", {0, 4, 4}),
      // The target's file system first, then the rest of its disk (the raw partition needs no
      // check); the scan closes once.
      Line("scan", {target, 0, 0, 3}), "idle", Line("scan", {ids[0], 0, 1, 3}), "idle", "idle",
      Line("scan", {ids[3], 0, 2, 3}), Line("scan", {0, 0, 3, 3}), "idle",
      Line("step", {ENGINE_BACKUP_DISK}), "disk", "idle",
      Line("step", {ENGINE_BACKUP_PART}), "partition", "idle", Line("step", {ENGINE_BACKUP_PART}), "partition", "idle",
      Line("step", {ENGINE_BACKUP_PART}), "partition", "idle", Line("step", {ENGINE_BACKUP_PART}), "partition", "idle",
      Line("step", {ENGINE_BACKUP_CLOSE}), "finish"};
  EXPECT_EQ(run.calls, expected);
}

// A run cancelled during its checks still closes its scan, so the next check counts from the
// start and not on from where the run stopped.
TEST_F(ArchiveTest, ABackupRunCancelledDuringItsChecksClosesItsScan) {
  Start({Source()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_BACKUP_DISK, 1);
  RecordingRun run;
  RecordingRun::cancel_at = Line("scan", {ids[1], 0, 1, 3});
  EngineCommand(ENGINE_BACKUP_COMMIT, EngineObject(std::make_unique<RecordingWriter>()));
  EXPECT_EQ(Error(), uint32_t{kEngineBackupFailed});
  const std::vector<std::string> expected = {
      Line("runner", {0}), Line("wait", {0, 0, 4}), Line("wait", {0, 4, 4}),
      Line("scan", {ids[0], 0, 0, 3}), "idle", Line("scan", {ids[1], 0, 1, 3}), Line("scan", {0, 0, 3, 3})};
  EXPECT_EQ(run.calls, expected) << "nothing is handed to the writer";
  EXPECT_EQ(GetProgressCounters()[0], 0u);
  EXPECT_EQ(GetProgressCounters()[1], 0u);
}

// A run that fails tells the message slot once, with the disk and partition it failed on (none
// for the writer's finish), the backup's code, the message's code and text; the message stays
// the engine's last one. Success and a cancel (above) tell it nothing.
TEST_F(ArchiveTest, AFailedBackupRunReportsItsMessageWithTheDiskAndPartitionItFailedOn) {
  // How the last FAT16 volume (partition index 3) is damaged before the engine starts.
  enum Damage { kIntact, kFileInFreeCluster, kClearedFat };
  struct Case {
    const char* what;
    const char* fail_at;  // the writer's refused piece; null: a damaged file system instead
    int nth;
    Damage damage;
    int disk;  // 0 for none
    int partition;  // index into the disk's partitions; -1 for none
    resizer::Message message;
    std::string after;  // what the run told just before its message
  } cases[] = {
      {"the writer refuses the disk", "disk", 1, kIntact, 1, -1, resizer::msg::kWriteError, "disk"},
      {"the writer refuses the second partition", "partition", 2, kIntact, 1, 1, resizer::msg::kWriteError,
       "partition"},
      {"the writer refuses to finish", "finish", 1, kIntact, 0, -1, resizer::msg::kWriteError, "finish"},
      // Read without a fault at the start; the run's own check finds it.
      {"a file of the last FAT16 volume starts in a free cluster", nullptr, 1, kFileInFreeCluster, 1, 3,
       resizer::msg::kFatCorrupted, Line("scan", {0, 0, 3, 3})},
      // Unreadable from the start: its information keeps the failure, so the run has nothing to
      // check there (two checks, not three) and must still refuse it rather than hand it over.
      {"the last FAT16 volume's allocation tables are cleared", nullptr, 1, kClearedFat, 1, 3,
       resizer::msg::kFatCorrupted, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts an engine of its own.
    TearDown();
    SetUp();
    const std::string source = Source();
    const uint64_t at = kParts[3].start * 512;
    const std::vector<uint8_t> boot = PeekBytes(source, at, 512);
    auto le16 = [](const uint8_t* p) { return static_cast<uint64_t>(p[0] | p[1] << 8); };
    const uint64_t reserved = le16(&boot[14]), fats = boot[16], fat_sectors = le16(&boot[22]);
    if (c.damage == kFileInFreeCluster) {
      // In the logical FAT16 volume, sub/a.txt now starts in a free cluster. Only a full check
      // reads a directory below the root, so the volume is read at the start without a fault.
      const uint64_t root = reserved + fats * fat_sectors;
      const uint64_t data = root + le16(&boot[17]) * 32 / 512;
      auto entry = [&](uint64_t sector, const char* name) -> uint64_t {  // the entry's byte offset
        const std::vector<uint8_t> bytes = PeekBytes(source, at + sector * 512, 512);
        for (size_t e = 0; e < 512; e += 32)
          if (std::equal(name, name + 11, bytes.begin() + e)) return at + sector * 512 + e;
        return 0;
      };
      const uint64_t sub = entry(root, "SUB        ");
      ASSERT_NE(sub, 0u);
      const uint64_t file = entry(data + (le16(PeekBytes(source, sub + 26, 2).data()) - 2) * boot[13], "A       TXT");
      ASSERT_NE(file, 0u);
      PokeBytes(source, file + 26, {0x10, 0x27});  // cluster 10000, far past the few the files use
    } else if (c.damage == kClearedFat) {
      PokeBytes(source, at + reserved * 512, std::vector<uint8_t>(fats * fat_sectors * 512, 0));
    }
    Start({source});
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_BACKUP_DISK, 1);
    RecordingRun run;
    if (c.fail_at) {
      RecordingWriter::fail_at = c.fail_at;
      RecordingWriter::fail_nth = c.nth;
    }
    EngineCommand(ENGINE_BACKUP_COMMIT, EngineObject(std::make_unique<RecordingWriter>()));
    EXPECT_EQ(Error(), uint32_t{kEngineBackupFailed});
    EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), uint32_t{resizer::MessageCode(c.message)});
    const std::string expected =
        Line("message", {static_cast<uint32_t>(c.disk), c.partition < 0 ? 0 : ids[c.partition], ENGINE_BACKUP_COMMIT,
                         resizer::MessageCode(c.message), 0}) +
        " " + resizer::MessageText(c.message);
    const auto first = std::find_if(run.calls.begin(), run.calls.end(),
                                    [](const std::string& l) { return l.rfind("message", 0) == 0; });
    ASSERT_NE(first, run.calls.end()) << "the failure is told; told: " << ::testing::PrintToString(run.calls);
    EXPECT_EQ(*first, expected);
    ASSERT_NE(first, run.calls.begin());
    EXPECT_EQ(*(first - 1), c.after) << "told as the run fails";
    EXPECT_EQ(first + 1, run.calls.end()) << "told once, and last";
    if (c.fail_at) {
      EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), c.fail_at), c.nth) << "nothing handed over after it";
    } else {
      EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "disk"), 0) << "the writer was handed nothing";
    }
  }
}

TEST_F(ArchiveTest, DamagedArchivesGiveAClearErrorAndRestoreNothing) {
  const std::string source = Source();
  const std::string target = MakeImage(dir, "target.img", {kImageBytes, "label: dos\n", {}});
  Start({source, target});
  const std::string good = BackUp("good.tarc");
  const std::string good_bytes = RunCommand("sha256sum < " + ShellQuote(good));
  const uint64_t good_size = std::stoull(RunCommand("stat -c %s " + ShellQuote(good)));
  const std::string target_before = SectorsSha256(target, 0, kImageBytes / 512);

  // Some way into the FAT16 partition's data (item 1), where its file's bytes lie.
  const uint64_t in_partition = std::stoull(PartitionOffset(good, 1)) + 600ull * 512 + 17;
  struct Case {
    const char* what;
    std::string command;
    bool opens;  // its structure is fine: only the data is bad
  };
  const Case cases[] = {
      {"cut short", "truncate -s " + std::to_string(good_size - 100), false},
      {"a byte of the manifest flipped",
       "printf '\\001' | dd conv=notrunc bs=1 seek=" + std::to_string(good_size - 40) + " status=none of=", false},
      {"a byte of the partition's data flipped",
       "printf '\\377' | dd conv=notrunc bs=1 seek=" + std::to_string(in_partition) + " status=none of=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = dir.file("bad.tarc");
    RunCommand("rm -f " + ShellQuote(bad) + " && cp --sparse=always " + ShellQuote(good) + " " + ShellQuote(bad));
    const bool appends_path = c.command.back() == '=';
    RunCommand(c.command + (appends_path ? "" : " ") + ShellQuote(bad));
    ASSERT_NE(RunCommand("sha256sum < " + ShellQuote(bad)), good_bytes);

    EngineCommand(ENGINE_CHECK_ARCHIVE, Reader(bad));
    EXPECT_EQ(Error(), c.opens ? kEngineCheckFailed : kEngineNoComputer);
    if (c.opens) {
      EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), uint32_t{resizer::MessageCode(resizer::msg::kImageCorrupted)});
    }
    if (!c.opens) {
      EXPECT_EQ(OpenArchive(bad), 0u);
      EXPECT_EQ(Error(), kEngineNoComputer);
      continue;
    }
    struct Restore {
      const char* what;
      bool whole;
    };
    for (const Restore r : {Restore{"the partition", false}, Restore{"the whole disk", true}}) {
      SCOPED_TRACE(r.what);
      // Each restore starts an engine of its own.
      TearDown();
      SetUp();
      Start({source, target});
      const uint32_t disk = OpenArchive(bad);
      ASSERT_NE(disk, 0u);
      const std::vector<uint32_t> ids = PartitionIds(disk);
      ASSERT_EQ(ids.size(), 4u);
      if (r.whole) {
        QueueDiskStep(u"restore disk", 2, {{ENGINE_COPY_DISK, disk}});
      } else {
        RestorePartition(ids[0], 2);
      }
      operation_runner::Commit();
      EXPECT_EQ(Error(), kEngineApplyFailed);
      EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), uint32_t{resizer::MessageCode(resizer::msg::kImageCorrupted)});
      EXPECT_EQ(SectorsSha256(target, 0, kImageBytes / 512), target_before) << "nothing was written";
    }
  }
}

}  // namespace
}  // namespace tabulon::test
