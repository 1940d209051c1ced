// What the program asks of the typed layer beside its views, against images it makes: a
// partition's drive name, the start's findings, what each disk's tables leave to guess, the queued
// steps' count and disks, and the commit's outcome; each read leaves the caller's selection as it
// was, and a wrong id or a missing computer is answered as an error.
#include "engine/typed/program_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/typed/operation_steps.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

class ProgramFacts : public EngineOverImages {
 protected:
  // A file of that size, holes only.
  std::string Sized(const std::string& name, uint64_t bytes) {
    const std::string path = dir.file(name);
    RunCommand("rm -f " + ShellQuote(path) + " && truncate -s " + std::to_string(bytes) + " " + ShellQuote(path));
    return path;
  }
  // The caller's selection: the computer, the current disk and the selected holder's id.
  static std::vector<uint32_t> Selection() {
    return {EngineQuery(ENGINE_COMPUTER), EngineQuery(ENGINE_CUR_DISK), EngineQuery(ENGINE_ID)};
  }
};

// The running system's volumes: one with a letter, one with only a name; the swap partition has
// neither.
TEST_F(ProgramFacts, APartitionsLetterAndPathAreReadByItsIdAndTheSelectionStays) {
  const std::string image = FourPartitions();
  // The library reads the variable when the volumes are declared.
  setenv("TABULON_DISKS", image.c_str(), 1);
  glacis_test::VolumeSpec lettered;
  lettered.extents.push_back({1, 8192, 8192});
  lettered.letter = 'E';
  lettered.name = u"DataVolume";
  ASSERT_NE(glacis_test::DeclareVolume(lettered), 0u);
  glacis_test::VolumeSpec named;
  named.extents.push_back({1, 2048, 4096});
  named.name = u"LinuxVolume";
  ASSERT_NE(glacis_test::DeclareVolume(named), 0u);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  EngineCommand(ENGINE_ID, ids[3]);
  const std::vector<uint32_t> selected = Selection();

  struct Row {
    uint32_t id;
    uint32_t letter;
    std::u16string path;
  } rows[] = {{ids[1], 'E', u"DataVolume"}, {ids[0], 0, u"LinuxVolume"}, {ids[2], 0, u""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const EngineResult<uint32_t> letter = PartitionLetter(row.id);
    ASSERT_TRUE(letter.ok()) << letter.error;
    EXPECT_EQ(letter.value, row.letter);
    const EngineResult<std::u16string> path = PartitionPath(row.id);
    ASSERT_TRUE(path.ok()) << path.error;
    EXPECT_EQ(path.value, row.path);
    EXPECT_EQ(Selection(), selected) << "the caller's selection was moved";
  }
  for (uint32_t wrong : {0u, 0xFFFFu}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(PartitionLetter(wrong).error, uint32_t{kEngineNoHolder});
    EXPECT_EQ(PartitionPath(wrong).error, uint32_t{kEngineNoHolder});
    EXPECT_EQ(Selection(), selected) << "the caller's selection was moved";
  }
}

// The hooks ask for a letter while a step is being recorded: the step still acts on the partition
// it selected.
TEST_F(ProgramFacts, ALetterReadWhileAStepIsRecordedLeavesTheStepItsPartition) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  {
    StepBuilder step(u"active");
    ASSERT_TRUE(step.select(1, ids[1]).ok());
    EXPECT_TRUE(PartitionLetter(ids[3]).ok());
    EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]);
    ASSERT_TRUE(step.set(ENGINE_ACTIVE, 1).ok());
    ASSERT_TRUE(step.queue().ok());
  }
  const EngineResult<MachineSnapshot> snap = TakeMachineSnapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_TRUE(snap.value.partition(1, ids[1])->active);
  EXPECT_FALSE(snap.value.partition(1, ids[0])->active);
  EXPECT_FALSE(snap.value.partition(1, ids[3])->active);
}

// Paths that are no disks keep their numbers and say why; the usable disk is counted.
TEST_F(ProgramFacts, TheStartsFindingsNameTheUnusablePathsAndCountTheUsableDisks) {
  const std::string image = FourPartitions();
  const std::string missing = dir.path() + "/missing.img";
  Start({missing, dir.path(), image});
  const std::vector<uint32_t> selected = Selection();
  const EngineResult<StartFindings> found = ReadStartFindings();
  ASSERT_TRUE(found.ok()) << found.error;
  EXPECT_EQ(found.value.status, 0u);
  EXPECT_EQ(found.value.disks, 1u);
  ASSERT_EQ(found.value.unusable.size(), 2u);
  EXPECT_EQ(found.value.unusable[0].number, 1u);
  EXPECT_EQ(found.value.unusable[0].path, missing);
  EXPECT_EQ(found.value.unusable[0].reason, "No such file or directory");
  EXPECT_EQ(found.value.unusable[1].number, 2u);
  EXPECT_EQ(found.value.unusable[1].path, dir.path());
  EXPECT_EQ(found.value.unusable[1].reason, "not a disk image or block device");
  EXPECT_EQ(EngineQuery(ENGINE_UNUSABLE), 0u) << "the cursor over the unusable paths is left on none";
  EXPECT_EQ(Selection(), selected);
}

TEST_F(ProgramFacts, AStartWithoutDisksFindsNoneAndAClosedComputerIsAnError) {
  Start({});
  const EngineResult<StartFindings> found = ReadStartFindings();
  ASSERT_TRUE(found.ok()) << found.error;
  EXPECT_EQ(found.value.status, 0u);
  EXPECT_EQ(found.value.disks, 0u);
  EXPECT_TRUE(found.value.unusable.empty());
  CloseStartedComputer();
  EXPECT_EQ(CurrentComputer(), 0u);
  EXPECT_EQ(ReadStartFindings().error, uint32_t{kEngineNoComputer});
  EXPECT_TRUE(ReadDiskFindings().empty());
}

// One disk for each thing the window would otherwise leave to guess, and a plain one.
TEST_F(ProgramFacts, EachDisksFindingsSayWhatItsTablesLeaveToGuess) {
  constexpr uint64_t kTiB = 1ull << 40;
  const std::vector<uint8_t> signature = {0x55, 0xAA};
  struct Row {
    const char* name;
    std::string image;
    uint64_t tableSectors, sectors;
    bool untrusted, foreign, pastEnd;
  };
  std::vector<Row> rows;
  {
    const std::string big = Sized("big.img", 4 * kTiB);
    RunCommand("echo 'start=2048, size=4096, type=83' | sfdisk -q " + ShellQuote(big) + " >/dev/null 2>&1");
    rows.push_back({"past 2 TiB", big, 1ull << 32, 4 * kTiB / 512, false, false, false});
  }
  {
    const std::string random = Sized("random.img", 1 << 20);
    RunCommand("head -c 512 /dev/urandom | dd of=" + ShellQuote(random) + " conv=notrunc status=none");
    PokeBytes(random, 510, {0x12, 0x34});
    rows.push_back({"data without a table", random, 2048, 2048, false, true, false});
  }
  {
    const std::string past = Sized("past.img", 1 << 20);
    PokeBytes(past, 446, TableEntryBytes(64, 1u << 30));
    PokeBytes(past, 510, signature);
    rows.push_back({"an entry past the end", past, 2048, 2048, false, false, true});
  }
  {
    const std::string start = Sized("start.img", 1 << 20);
    PokeBytes(start, 446, TableEntryBytes(1u << 30, 2048));
    PokeBytes(start, 510, signature);
    rows.push_back({"an entry that starts past the end", start, 2048, 2048, true, false, true});
  }
  rows.push_back({"one sector", Sized("one.img", 512), 1, 1, false, false, false});
  rows.push_back({"a GPT", MakeImage(dir, "gpt.img", {64ull << 20, "label: gpt\nstart=2048, size=4096\n", {}}),
                  (64ull << 20) / 512, (64ull << 20) / 512, true, false, false});
  rows.push_back({"plain", FourPartitions(), (64ull << 20) / 512, (64ull << 20) / 512, false, false, false});

  std::vector<std::string> images;
  for (const Row& row : rows) images.push_back(row.image);
  Start(images);
  const uint32_t plain = static_cast<uint32_t>(rows.size());
  const std::vector<uint32_t> ids = PartitionIds(plain);
  ASSERT_FALSE(ids.empty());
  EngineCommand(ENGINE_ID, ids.back());
  const std::vector<uint32_t> selected = Selection();

  const std::vector<DiskFindings> found = ReadDiskFindings();
  EXPECT_EQ(Selection(), selected) << "the caller's selection was moved";
  ASSERT_EQ(found.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const DiskFindings& d = found[i];
    EXPECT_EQ(d.number, i + 1);
    EXPECT_EQ(d.shownNumber, i + 1);
    EXPECT_EQ(d.sectorSize, 512u);
    EXPECT_EQ(d.tableSectors, rows[i].tableSectors);
    EXPECT_EQ(d.sectors, rows[i].sectors);
    EXPECT_EQ(d.untrusted, rows[i].untrusted);
    EXPECT_EQ(d.foreignFirstSector, rows[i].foreign);
    EXPECT_EQ(d.partitionsPastEnd, rows[i].pastEnd);
  }
}

// Steps on the second disk, then the first: counted as the pending list shows them, their disks
// named once each in the order the steps first name them; nothing queued names none.
TEST_F(ProgramFacts, TheQueuedStepsAreCountedAndTheirDisksNamedInTheirOrder) {
  Start({FourPartitions("one.img"), FourPartitions("two.img")});
  const std::vector<uint32_t> first = PartitionIds(1), second = PartitionIds(2);
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 4u);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_ID, first[2]);
  const std::vector<uint32_t> selected = Selection();
  EXPECT_EQ(QueuedStepCount(), 0u);
  EXPECT_TRUE(QueuedStepDisks().empty());

  ASSERT_TRUE(RecordSetActive(u"active", second[1]).ok());
  ASSERT_TRUE(RecordSetActive(u"active", first[1]).ok());
  ASSERT_TRUE(RecordSetActive(u"active", second[3]).ok());
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_ID, first[2]);
  EXPECT_EQ(QueuedStepCount(), 3u);
  EXPECT_EQ(QueuedStepDisks(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(Selection(), selected) << "the caller's selection was moved";
  EXPECT_EQ(EngineQuery(ENGINE_OP_MODE), 0u) << "the pending list's layout is left";
}

// Readied for the commit, the steps to redo go. A step carried out: the outcome is clean, sfdisk
// reads the change and nothing stays queued. A move over a table another program changed after
// the scan: the outcome says it failed and why, and the step stays queued.
TEST_F(ProgramFacts, ACommitAnswersItsOutcomeAndAFailedOneKeepsItsStep) {
  RegisterFileSystems();
  const std::string image =
      MakeImage(dir, "fat.img", {64ull << 20, "label: dos\nstart=2048, size=40960, type=6\n", {{1, "mkfs.fat -F 16"}}});
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(RecordSetActive(u"active", ids[0]).ok());
  ASSERT_TRUE(RecordHidden(u"hidden", ids[0], true).ok());
  ASSERT_TRUE(MoveOverSteps(StepDirection::kUndo, 1).ok());
  ASSERT_TRUE(HasStep(StepDirection::kRedo));
  EXPECT_EQ(PrepareCommit(), 0u) << "no step waits for a restart";
  EXPECT_FALSE(HasStep(StepDirection::kRedo)) << "the step to redo went";
  EXPECT_EQ(QueuedStepCount(), 1u);
  const CommitOutcome done = CommitQueuedSteps();
  EXPECT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(done.message, 0u);
  EXPECT_EQ(QueuedStepCount(), 0u);
  std::vector<JsonPartition> judged = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_TRUE(judged[0].bootable);
  EXPECT_EQ(judged[0].type, 6u) << "the hide taken back was not carried out";

  ids = PartitionIds(1);
  const EngineResult<bool> moved = RecordResizeMove(u"move", ids[0], 2048 + 40960 + 8192, 40960);
  ASSERT_TRUE(moved.ok()) << moved.error;
  int changed = 1;
  RunCommand("printf 'label: dos\\nstart=4096, size=8192, type=83\\n' | sfdisk -q --no-reread --no-tell-kernel " +
                 ShellQuote(image),
             &changed);
  ASSERT_EQ(changed, 0);
  PrepareCommit();
  const CommitOutcome failed = CommitQueuedSteps();
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message, 0u);
  EXPECT_EQ(failed.message, LastRefusal().code) << "the outcome's message is the engine's last refusal";
  EXPECT_EQ(QueuedStepCount(), 1u) << "the failed step stays queued";
  judged = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0].start, 4096u) << "nothing was written over the other program's table";
}

}  // namespace
}  // namespace tabulon::test
