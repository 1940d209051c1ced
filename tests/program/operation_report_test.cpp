// The pending-operation report over a running engine: the step texts the user reads for each kind
// of change, the detail lines, the weights from the work estimates and the cursor the commit
// window follows.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "program/operation_report.h"
#include "app/text_format.h"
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

}  // namespace
}  // namespace tabulon::test
