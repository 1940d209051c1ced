// The pending-operation report over a running engine: the step texts the user reads for each kind
// of change, the detail lines, the weights from the work estimates and the cursor the commit
// window follows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "program/operation_report.h"
#include "app/text_format.h"
#include "generic/fs_kind.h"
#include "engine/common/hooks.h"
#include "tests/app/two_partitions.h"
#include "engine/interface/engine_start_testing.h"

namespace tabulon::test {
namespace {

constexpr uint32_t C = 255 * 63;  // one cylinder of the images' geometry

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The entries as the commit window's text view shows them: the mark-up tags taken out.
std::vector<std::string> ReportTexts() {
  static const std::regex tags("</?(tabpoint|bold|indent)[^>]*>");
  std::vector<std::string> out;
  for (FXKOperationReportEntry* e = operationReportFirst(); e; e = e->next)
    out.push_back(std::regex_replace(u8(e->text), tags, ""));
  return out;
}

// The application's estimate of a user-defined step, by the value it sets.
std::map<uint32_t, uint32_t>& UserEstimates() {
  static std::map<uint32_t, uint32_t> estimates;
  return estimates;
}

void UserValue(uint32_t, uint32_t*, uint32_t*, uint32_t* new_value, uint32_t* estimate) {
  *estimate = UserEstimates()[*new_value];
}

class Report : public TwoPartitionEngine {
 protected:
  void SetUp() override {
    TwoPartitionEngine::SetUp();
    ASSERT_TRUE(initTextFormats());
  }
  void TearDown() override {
    clearOperationReport();
    SetOperationValueHook(nullptr);
    UserEstimates().clear();
    TwoPartitionEngine::TearDown();
  }
  std::string Step(uint32_t n) { return u8(messageText(n)); }
};

// One queued change per row: the step text chosen for it, and a detail line the entry must hold.
TEST_F(Report, EachKindOfChangeGetsItsStepTextAndDetails) {
  struct Row {
    const char* name;
    int partition;  // index into ids
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    uint32_t step;
    const char* detail;
  } rows[] = {
      {"grown at its end, first cylinder kept", 0, {{ENGINE_SIZE, 5 * C}}, 1098, "Size:\t31.38 MB -> 39.22 MB\n"},
      {"both ends moved, same length", 0, {{ENGINE_BEGIN, 2 * C}}, 1094, "Size:\t31.38 MB\n"},
      {"both ends moved, length changed", 0, {{ENGINE_BEGIN, 2 * C}, {ENGINE_SIZE, 5 * C}}, 1095,
       "Size:\t31.38 MB -> 39.22 MB\n"},
      {"no file system moved", 1, {{ENGINE_BEGIN, 13 * C}}, 1097, "File system:\tNone\n"},
      {"hidden for the NT family", 0, {{ENGINE_HIDDEN, 2}}, 1107, "Hard disk:\t1\n"},
      {"hidden", 0, {{ENGINE_HIDDEN, 1}}, 1106, "Hard disk:\t1\n"},
      {"deleted", 1, {{ENGINE_DELETE, 0}}, 1104, "Type:\t0x83(Linux native)\n"},
      {"new type", 1, {{ENGINE_TYPE, 0x82}}, 1122, "New type:\t0x82(Linux swap, Solaris)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartOnTwoPartitions();
    QueueStep(u"change", ids[row.partition], row.changes);
    ASSERT_EQ(Error(), 0u);
    buildOperationReport(0, false);
    std::vector<std::string> texts = ReportTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Operation 1 of 1\n" + Step(row.step) + "\n", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find(row.detail), std::string::npos) << texts[0];
    EXPECT_EQ(EngineQuery(ENGINE_OP_MODE), 0u) << "the plan mode is switched off again";
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// Several steps: numbered in the engine's plan order with the count known at the end; a label
// change shows the old and the new label.
TEST_F(Report, StepsAreNumberedInQueueOrderWithTheirLabels) {
  StartOnTwoPartitions();
  QueueStep(u"grow", ids[0], {{ENGINE_SIZE, 5 * C}});
  uint8_t label[64] = {'N', 'E', 'W', 'N', 'A', 'M', 'E'};
  QueueStep(u"label", ids[0], {{ENGINE_LABEL, EngineText(label, sizeof label)}});
  QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}});
  ASSERT_EQ(Error(), 0u);
  buildOperationReport(0, false);
  std::vector<std::string> texts = ReportTexts();
  ASSERT_EQ(texts.size(), 3u);
  std::set<std::string> steps;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string heading = "Operation " + std::to_string(i + 1) + " of 3\n";
    ASSERT_EQ(texts[i].rfind(heading, 0), 0u) << texts[i];
    const std::string rest = texts[i].substr(heading.size());
    const std::string step = rest.substr(0, rest.find('\n'));
    steps.insert(step);
    if (step == Step(1110)) {
      EXPECT_NE(rest.find("File system:\tFAT16\nVolume label:\tOLDNAME\nNew volume label:\tNEWNAME\n"),
                std::string::npos)
          << rest;
    }
  }
  EXPECT_EQ(steps, (std::set<std::string>{Step(1098), Step(1110), Step(1104)}));
  EXPECT_EQ(operationReportCursor().count, 3u);
  EXPECT_EQ(operationReportCursor().index, 0u);
}

// A grow that a FAT12 volume's width cannot take (4 KiB clusters past 4084 of them) keeps the
// cluster size and says in its entry that the volume becomes FAT16 and the entry's type with it;
// a shrink that keeps both says neither.
TEST_F(Report, AResizeThatMustChangeTheFatWidthSaysSo) {
  struct Row {
    const char* name;
    uint32_t size;
    const char* shown;
    const char* not_shown;
  } rows[] = {
      {"grown past its width", 4 * C, "File system:\tFAT12 -> FAT16\n", "Cluster size:"},
      {"shrunk within its width", C, "File system:\tFAT12\n", "Cluster size:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start({MakeImage(dir, "fat12.img",
                     {64ull << 20, "label: dos\nstart=" + std::to_string(C) + ", size=" + std::to_string(2 * C) +
                                       ", type=1\n",
                      {{1, "mkfs.fat -F 12 -s 8"}}})});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 1u);
    QueueStep(u"resize", ids[0], {{ENGINE_SIZE, row.size}});
    ASSERT_EQ(Error(), 0u);
    buildOperationReport(0, false);
    std::vector<std::string> texts = ReportTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(row.shown), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find(row.not_shown), std::string::npos) << texts[0];
    const bool width_changes = row.size > 2 * C;
    EXPECT_EQ(texts[0].find("New type:\t0x04") != std::string::npos, width_changes) << texts[0];
    clearOperationReport();
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// The pending list is read while the window has a partition selected, which its next command
// acts on: the report leaves it and the current disk as they were.
TEST_F(Report, TheWindowsSelectionStaysThroughTheReport) {
  StartOnTwoPartitions();
  QueueStep(u"grow", ids[0], {{ENGINE_SIZE, 5 * C}});
  QueueStep(u"delete", ids[1], {{ENGINE_DELETE, 0}});
  ASSERT_EQ(Error(), 0u);
  EngineCommand(ENGINE_ID, ids[0]);
  ASSERT_EQ(EngineQuery(ENGINE_ID), ids[0]);
  buildOperationReport(0, false);
  ASSERT_EQ(ReportTexts().size(), 2u);
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[0]);
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
}

// The report of an image run (the commit's backup mode) lists the backups marked on the disk and
// its partitions, the disk's first, and the run's close; no queued step shows in it.
TEST_F(Report, TheImageRunListsTheMarkedBackupsAndItsClose) {
  StartOnTwoPartitions();
  QueueStep(u"grow", ids[0], {{ENGINE_SIZE, 5 * C}});
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_BACKUP_DISK, 1);
  EngineCommand(ENGINE_ID, ids[1]);
  EngineCommand(ENGINE_BACKUP_PART, 1);
  ASSERT_EQ(Error(), 0u);
  buildOperationReport(0, true);
  EXPECT_EQ(ReportTexts(), (std::vector<std::string>{
                               "Operation 1 of 3\n" + Step(1088) + "\nHard disk:\t1\n",
                               "Operation 2 of 3\n" + Step(1089) +
                                   "\nHard disk:\t1\nType:\t0x83(Linux native)\nFile system:\tNone\nSize:\t15.69 MB\n",
                               "Operation 3 of 3\n" + Step(1087) + "\n",
                           }));
  EXPECT_EQ(EngineQuery(ENGINE_BACKUP_OP_MODE), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_OP_MODE), 0u);
  // The queued step is still the pending list's.
  buildOperationReport(0, false);
  const std::vector<std::string> texts = ReportTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Operation 1 of 1\n" + Step(1098) + "\n", 0), 0u) << texts[0];
}

// A step from the first disk onto a second one names both disks, the whole disk's steps as well
// as a partition's.
TEST_F(Report, AStepOntoAnotherDiskNamesBothDisks) {
  const std::string fat16 = "Drive letter:\t-\nFile system:\tFAT16\nVolume label:\tOLDNAME\nSize:\t31.38 MB\n";
  struct Row {
    const char* name;
    bool whole_disk;  // the step selects disk 2; else partition 0
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    uint32_t step;
    std::string details;  // the entry's lines after the disks'
  } rows[] = {
      {"disk copied", true, {{ENGINE_COPY_DISK, 1}}, 1100, ""},
      {"first sector copied", true, {{ENGINE_COPY_MBR, 1}}, 1101, ""},
      {"partition copied", false,
       {{ENGINE_COPY, 1}, {ENGINE_DISK, 2}, {ENGINE_BEGIN, C}, {ENGINE_SIZE, 4 * C}, {ENGINE_PRIMARY, 1}}, 1099, fat16},
      {"partition moved", false, {{ENGINE_CONTEXT, 1}, {ENGINE_DISK, 2}, {ENGINE_BEGIN, C}}, 1094, fat16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartOnTwoPartitions(1);
    if (row.whole_disk)
      QueueDiskStep(u"step", 2, row.changes);
    else
      QueueStep(u"step", ids[0], row.changes);
    ASSERT_EQ(Error(), 0u);
    buildOperationReport(0, false);
    EXPECT_EQ(ReportTexts(),
              std::vector<std::string>{"Operation 1 of 1\n" + Step(row.step) + "\nHard disk:\t1 -> 2\n" + row.details});
    clearOperationReport();
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// The values of a FAT volume's FAT count and of an ext2 volume's label, each entry whole: the
// label as the ext2 volume keeps it, not as FAT does.
TEST_F(Report, FatCountsAndExt2LabelsShowInTheirEntries) {
  struct Row {
    const char* name;
    int partition;  // 0: FAT16 FATVOL, 1: ext2 EXTVOL
    uint32_t code, value;
    uint32_t step;
    const char* details;
  } rows[] = {
      {"one FAT", 0, ENGINE_FATS, 1, 1091,
       "Hard disk:\t1\nDrive letter:\t-\nFile system:\tFAT16\nVolume label:\tFATVOL\nSize:\t31.38 MB\nFATs:\t2 -> 1\n"},
      {"ext2 label", 1, ENGINE_LABEL, 0, 1110,
       "Hard disk:\t1\nFile system:\tExt2\nVolume label:\tEXTVOL\nNew volume label:\tRENAMED\nSize:\t31.38 MB\n"},
  };
  uint8_t label[64] = {'R', 'E', 'N', 'A', 'M', 'E', 'D'};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start({MakeImage(dir, "volumes.img",
                     {128ull << 20,
                      "label: dos\nstart=" + std::to_string(C) + ", size=" + std::to_string(4 * C) +
                          ", type=6\nstart=" + std::to_string(5 * C) + ", size=" + std::to_string(4 * C) + ", type=83\n",
                      {{1, "mkfs.fat -F 16 -n FATVOL"}, {2, "mkfs.ext2 -q -F -b 1024 -L EXTVOL -O ^resize_inode,^dir_index"}}})});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
    const uint32_t value = row.code == ENGINE_LABEL ? EngineText(label, sizeof label) : row.value;
    QueueStep(u"step", ids[row.partition], {{row.code, value}});
    ASSERT_EQ(Error(), 0u);
    buildOperationReport(0, false);
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{"Operation 1 of 1\n" + Step(row.step) + "\n" + row.details});
    clearOperationReport();
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

TEST_F(Report, WithoutPendingStepsTheReportIsEmpty) {
  StartOnTwoPartitions();
  buildOperationReport(0, false);
  EXPECT_EQ(operationReportFirst(), nullptr);
  EXPECT_EQ(operationReportCursor().count, 0u);
  EXPECT_EQ(operationReportCursor().total, 0u);
  EXPECT_EQ(EngineQuery(ENGINE_OP_MODE), 0u);
  AdvanceOperationReport();
  EXPECT_EQ(operationReportCursor().index, 0u) << "nothing to step to";
}

// Two user-defined steps whose estimates add up past 16 bits: each weight is divided by
// sum / 0xFFFF + 1 (200000 ms: by 4). The steps' texts come from the application's objects.
TEST_F(Report, LargeEstimatesAreScaledAndTheCursorFollowsTheSteps) {
  struct Describing : FXKUserPVOperation {
    Describing(uint32_t id, const char16_t* text) : FXKUserPVOperation(id, id + 100), text_(text) {}
    void describe(FXWString& text) const override { text = FXWString(text_); }
    const char16_t* text_;
  };
  Describing first(7, u"First own step"), second(9, u"Second own step");
  EXPECT_EQ(FindUserOperationById(9), &second);
  EXPECT_EQ(FindUserOperationByKey(107), &first);
  EXPECT_EQ(FindUserOperationById(8), nullptr);

  StartOnTwoPartitions();
  SetOperationValueHook(UserValue);
  UserEstimates() = {{7, 120000}, {9, 80000}};
  QueueStep(u"own", ids[0], {{ENGINE_USER_PROPERTY, 7}});
  QueueStep(u"own", ids[0], {{ENGINE_USER_PROPERTY, 9}});
  ASSERT_EQ(Error(), 0u);
  buildOperationReport(0, false);
  std::vector<std::string> texts = ReportTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Operation 1 of 2\nFirst own step\n");
  EXPECT_EQ(texts[1], "Operation 2 of 2\nSecond own step\n");
  EXPECT_EQ(operationReportFirst()->weight, 30000u);
  EXPECT_EQ(operationReportFirst()->next->weight, 20000u);
  const FXKOperationReportCursor& cursor = operationReportCursor();
  EXPECT_EQ(cursor.total, 50000u);

  struct Move {
    const char* name;
    int advance;   // -1: seek instead
    uint32_t seek;
    uint32_t index, done;
  } moves[] = {
      {"first step notice", 1, 0, 1, 0},
      {"second step notice", 1, 0, 2, 30000},
      {"past the last entry nothing moves", 1, 0, 2, 30000},
      {"back to the first", -1, 1, 1, 0},
      {"ahead to the second", -1, 2, 2, 30000},
      {"before the first", -1, 0, 0, 0},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    if (m.advance > 0)
      AdvanceOperationReport();
    else
      SeekOperationReport(m.seek);
    EXPECT_EQ(cursor.index, m.index);
    EXPECT_EQ(cursor.done, m.done);
  }
}

// With nobody to describe it, a user-defined step has an empty step text.
TEST_F(Report, AUserStepWithoutItsObjectHasAnEmptyText) {
  StartOnTwoPartitions();
  QueueStep(u"own", ids[0], {{ENGINE_USER_PROPERTY, 5}});
  buildOperationReport(0, false);
  std::vector<std::string> texts = ReportTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Operation 1 of 1\n\n");
}

// Each queued step as the browser queues it (the step's frame, the selection, the changes), alone
// and in mixes: the list names every step once, in queue order, "Operation N of M" with M the
// number of steps, each with its own values. A step that the engine carries out as several
// operations (a conversion labels its volume first, a delete wipes first) is still one entry, and
// a step never takes over the values of the one after it.
TEST_F(Report, EveryQueuedStepIsNamedOnceInOrderWithItsOwnValues) {
  using Changes = std::vector<std::pair<uint32_t, uint32_t>>;
  // A label change's value names one of these; the text is handed to the engine as it is queued.
  static uint8_t labels[3][64] = {{'N', 'E', 'W', 'N', 'A', 'M', 'E'}, {'M', 'A', 'D', 'E'}, {'O', 'L', 'D', 'N', 'A', 'M', 'E'}};
  enum : uint32_t { kNewName, kMade, kOldName };
  // Partition 0 is the FAT16 volume OLDNAME on cylinders 1-4, partition 1 the one without a file
  // system on cylinders 10-11; cylinders 12 on are free.
  struct Queued {
    const char* kind;
    int partition;  // -1: the step selects the disk
    Changes changes;
    uint32_t text;
    const char* detail;   // a line the entry holds
    const char* foreign;  // what it must not hold (another step's value); null for none
  };
  auto queue = [&](const Queued& q) {
    Changes changes = q.changes;
    for (auto& [code, value] : changes)
      if (code == ENGINE_LABEL) value = EngineText(labels[value], sizeof labels[value]);
    if (q.partition < 0)
      QueueDiskStep(u"step", 1, changes);
    else
      QueueStep(u"step", ids[q.partition], changes);
  };
  const Queued create{"create", -1,
                      {{ENGINE_FIND_INTERIOR, 20 * C},
                       {ENGINE_CREATE, 0},
                       {ENGINE_DISK, 1},
                       {ENGINE_BEGIN, 12 * C},
                       {ENGINE_SIZE, 4 * C},
                       {ENGINE_PRIMARY, 1},
                       {ENGINE_FS, FS_FAT16},
                       {ENGINE_LABEL, kMade}},
                      1103, "Volume label:\tMADE\n", "NEWNAME"};
  const Queued relabel{"label", 0, {{ENGINE_LABEL, kNewName}}, 1110,
                       "Volume label:\tOLDNAME\nNew volume label:\tNEWNAME\n", "MADE"};
  const Queued convert{"convert", 0, {{ENGINE_CONTEXT, 0}, {ENGINE_FS, FS_FAT32}, {ENGINE_LABEL, kOldName}}, 1093,
                       "File system:\tFAT16 -> FAT32\n", nullptr};
  // Grown first, the volume keeps its size as it is converted.
  Queued convert_grown = convert;
  convert_grown.text = 1092;
  const Queued active{"set active", 0, {{ENGINE_ACTIVE, 1}}, 1086, "Hard disk:\t1\n", nullptr};
  const Queued resize{"resize", 0, {{ENGINE_SIZE, 5 * C}}, 1098, "Size:\t31.38 MB -> 39.22 MB\n", nullptr};
  const Queued move{"move", 1, {{ENGINE_CONTEXT, 1}, {ENGINE_BEGIN, 13 * C}}, 1097, "File system:\tNone\n", nullptr};
  const Queued copy{"copy", 0,
                    {{ENGINE_COPY, 1}, {ENGINE_DISK, 1}, {ENGINE_BEGIN, 20 * C}, {ENGINE_SIZE, 4 * C}, {ENGINE_PRIMARY, 1}},
                    1099, "File system:\tFAT16\nVolume label:\tOLDNAME\n", nullptr};
  const Queued format{"format", 0,
                      {{ENGINE_FORMAT, FS_FAT16}, {ENGINE_CONTEXT, 0}, {ENGINE_LABEL, kMade}, {ENGINE_BLOCK, 0}}, 1105,
                      "New volume label:\tMADE\n", nullptr};
  const Queued remove{"delete", 1, {{ENGINE_DELETE, 0}}, 1104, "Type:\t0x83(Linux native)\n", nullptr};
  const Queued wipe_delete{"delete with a wipe", 1, {{ENGINE_WIPE, 1}, {ENGINE_DELETE, 0}}, 1104,
                           "Type:\t0x83(Linux native)\n", nullptr};
  const Queued hide{"hide", 0, {{ENGINE_HIDDEN, 1}}, 1106, "Hard disk:\t1\n", nullptr};
  const Queued unhide{"unhide", 0, {{ENGINE_HIDDEN, 0}}, 1108, "Hard disk:\t1\n", nullptr};
  const Queued type{"type change", 1, {{ENGINE_TYPE, 0x82}}, 1122, "New type:\t0x82(Linux swap, Solaris)\n", nullptr};
  const Queued cluster{"cluster change", 0, {{ENGINE_BLOCK, 8}}, 1091, "Cluster size:\t2 KB -> 4 KB\n", nullptr};
  const Queued root{"root entries", 0, {{ENGINE_ROOT_ENTRIES, 1024}}, 1091, "Root entries:\t512 -> 1024\n", nullptr};
  const Queued wipe{"wipe", -1, {{ENGINE_FIND_INTERIOR, 10 * C}, {ENGINE_WIPE, 2}}, 1125, "Number of passes:\t2\n",
                    nullptr};
  const Queued clear{"clear disk", -1, {{ENGINE_CLEAR_DISK, 1}}, 1124, "Number of passes:\t1\n", nullptr};
  const Queued letter{"letter", 0, {{ENGINE_LETTER, 'F'}}, 1113, "Hard disk:\t1\nDrive letter:\t-\n", nullptr};
  const Queued lba{"LBA types set", -1, {{ENGINE_LBA_FLAG, 1}}, 1112, "Hard disk:\t1\n", nullptr};
  const Queued lba_off{"LBA types cleared", -1, {{ENGINE_LBA_FLAG, 0}}, 1111, "Hard disk:\t1\n", nullptr};
  const Queued index{"table slot", 1, {{ENGINE_INDEX, 1}}, 1109, "Type:\t0x83(Linux native)\n", nullptr};
  const Queued move_convert{"move and convert", 0,
                            {{ENGINE_CONTEXT, 0}, {ENGINE_BEGIN, 13 * C}, {ENGINE_FS, FS_FAT32}, {ENGINE_LABEL, kOldName}},
                            1096, "File system:\tFAT16 -> FAT32\nVolume label:\tOLDNAME\n", nullptr};
  const Queued copy_raw{"copy without a file system", 1,
                        {{ENGINE_COPY, 1}, {ENGINE_DISK, 1}, {ENGINE_BEGIN, 20 * C}, {ENGINE_SIZE, 2 * C}, {ENGINE_PRIMARY, 1}},
                        1102, "File system:\tNone\nSize:\t15.69 MB\n", nullptr};
  const Queued logical{"made logical", 1, {{ENGINE_CONTEXT, 0}, {ENGINE_PRIMARY, 0}}, 1092, "Type:\t0x83(Linux native)\n",
                       nullptr};
  const Queued clear_unwiped{"clear disk without a wipe", -1, {{ENGINE_CLEAR_DISK, 0}}, 1090, "Hard disk:\t1\n",
                             "Number of passes"};

  const std::vector<std::pair<const char*, std::vector<Queued>>> rows = {
      {"create", {create}},
      {"delete", {remove}},
      {"delete with a wipe", {wipe_delete}},
      {"format", {format}},
      {"resize", {resize}},
      {"move", {move}},
      {"copy", {copy}},
      {"convert", {convert}},
      {"label", {relabel}},
      {"set active", {active}},
      {"hide, label, unhide", {hide, relabel, unhide}},
      {"type change", {type}},
      {"cluster change", {cluster}},
      {"root entries", {root}},
      {"wipe", {wipe}},
      {"clear disk", {clear}},
      {"a label change, then a FAT conversion", {relabel, convert}},
      {"create, then a label change", {create, relabel}},
      {"create, label, set active, convert", {create, relabel, active, convert}},
      {"resize, set active, convert, set active", {resize, active, convert_grown, active}},
      {"create, convert, label, delete", {create, convert, relabel, remove}},
      {"letter", {letter}},
      {"LBA types set", {lba}},
      {"LBA types cleared", {lba_off}},
      {"table slot", {index}},
      {"move and convert", {move_convert}},
      {"copy without a file system", {copy_raw}},
      {"made logical", {logical}},
      {"clear disk without a wipe", {clear_unwiped}},
      {"table slot, LBA types, move and convert, letter", {index, lba, move_convert, letter}},
  };
  for (const auto& [name, steps] : rows) {
    SCOPED_TRACE(name);
    StartOnTwoPartitions();
    for (const Queued& step : steps) {
      queue(step);
      ASSERT_EQ(Error(), 0u) << step.kind;
    }
    buildOperationReport(0, false);
    const std::vector<std::string> texts = ReportTexts();
    std::string all;
    for (const std::string& t : texts) all += t + "--\n";
    EXPECT_EQ(texts.size(), steps.size()) << all;
    EXPECT_EQ(operationReportCursor().count, steps.size());
    for (size_t i = 0; i < steps.size() && i < texts.size(); ++i) {
      SCOPED_TRACE(steps[i].kind);
      const std::string heading =
          "Operation " + std::to_string(i + 1) + " of " + std::to_string(steps.size()) + "\n" + Step(steps[i].text) + "\n";
      EXPECT_EQ(texts[i].rfind(heading, 0), 0u) << texts[i];
      EXPECT_NE(texts[i].find(steps[i].detail), std::string::npos) << texts[i];
      if (steps[i].foreign) {
        EXPECT_EQ(texts[i].find(steps[i].foreign), std::string::npos) << texts[i];
      }
    }
    clearOperationReport();
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// A delete that wipes first is one entry carried out as two engine operations: the commit window
// stays on it for both step notices and passes it whole at the next step's notice.
TEST_F(Report, TheCursorStaysOnAStepForEachOfItsOperations) {
  StartOnTwoPartitions();
  QueueStep(u"delete", ids[1], {{ENGINE_WIPE, 1}, {ENGINE_DELETE, 0}});
  QueueStep(u"hide", ids[0], {{ENGINE_HIDDEN, 1}});
  ASSERT_EQ(Error(), 0u);
  buildOperationReport(0, false);
  ASSERT_EQ(ReportTexts().size(), 2u);
  const FXKOperationReportEntry* first = operationReportFirst();
  EXPECT_EQ(first->parts, 2u);
  const FXKOperationReportCursor& cursor = operationReportCursor();
  const uint32_t expected[][2] = {{1, 0}, {1, 0}, {2, first->weight}, {2, first->weight}};
  for (const auto& [index, done] : expected) {
    AdvanceOperationReport();
    EXPECT_EQ(cursor.index, index);
    EXPECT_EQ(cursor.done, done);
  }
  SeekOperationReport(1);
  SeekOperationReport(2);
  EXPECT_EQ(cursor.index, 2u) << "a seek passes whole entries";
  EXPECT_EQ(cursor.done, first->weight);
}

}  // namespace
}  // namespace tabulon::test
