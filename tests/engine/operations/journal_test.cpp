// The undo journal driven through the interface: what the journal rule records and collapses,
// undo and redo across steps with their texts, and the rebuild of the modelled layout.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/common/hooks.h"
#include "engine/operations/info_list.h"
#include "tests/engine/interface_fixture.h"
#include "engine/common/handles_testing.h"

using namespace tabulon::test;

namespace {

// Drives the engine's undo journal over real disk images and compares the linked list of records,
// the cursor and the modelled layout with what each step should leave. StartFour has to run first
// in a test, because it starts the engine and fills the image path and partition ids that the rest
// uses. Steps are then queued through QueueStep or as plain commands with the tmp flag off, which
// is when commands are recorded. The journal and the model are global to the engine, so tests call
// ResetEngineState where they need an empty journal, and table cases without a reset depend on
// their order.
class Journal : public EngineOverImages {
 protected:
  // ASSERT_EQ compiles only in a function returning void, so the results go out through the
  // members. Tests index ids up to 3, which the count of four makes valid.
  void StartFour() {
    image = FourPartitions();
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
  }
  // The zeroed buffer and the limit of 63 copied characters keep the text terminated even when it
  // is cut. The returned handle belongs to the caller until a label command takes it: a recorded
  // command hands it to the record, one sent with tmp on frees it.
  uint32_t Label(const char* text) {
    char buffer[64] = {};
    std::strncpy(buffer, text, sizeof buffer - 1);
    return EngineText(buffer, sizeof buffer);
  }
  std::string image;
  std::vector<uint32_t> ids;
};

TEST_F(Journal, WhatIsRecordedAndCollapsed) {
  StartFour();
  const uint32_t x = ids[0], y = ids[1];
  // A step name must give the same number each time it is asked for, since the expected marks are
  // compared with the ones QueueStep makes from the same text.
  const uint32_t hide = EngineStepName(u"hiding partition");
  const uint32_t label = EngineStepName(u"changing label");
  const uint32_t resize = EngineStepName(u"resizing partition");
  const uint32_t type = EngineStepName(u"changing partition type");
  const uint32_t lba = EngineStepName(u"lba");
  // Filled in by the queue functions and read by the expect functions, both through reference
  // captures, so expect gives the right handles only after queue has run.
  uint32_t label_a = 0, label_b = 0;
  // 2 * 255 * 63 = 32130 sectors, so the larger of the two resized results ends before sector
  // 32130 + 3500 = 35630.
  constexpr uint32_t kTwoCylinders = 2 * 255 * 63;
  struct Case {
    const char* what;
    std::function<void()> queue;
    std::function<Records()> expect;
  } cases[] = {
      {"tmp on records nothing", [&] { EngineCommand(ENGINE_ID, x); EngineCommand(ENGINE_HIDDEN, 1); },
       [&] { return Records{}; }},
      {"hide leaves three records", [&] { QueueStep(u"hiding partition", x, {{ENGINE_HIDDEN, 1}}); },
       [&] { return Records{{ENGINE_OP_MARK, hide}, {ENGINE_ID, x}, {ENGINE_HIDDEN, 1}}; }},
      {"hide then unhide is one step",
       [&] {
         // The six records of the two steps shrink to three: the mark of the first step stays,
         // which is why the expected name is still the hiding one, and the value of the second
         // step replaces the first.
         QueueStep(u"hiding partition", x, {{ENGINE_HIDDEN, 1}});
         QueueStep(u"unhiding partition", x, {{ENGINE_HIDDEN, 0}});
       },
       [&] { return Records{{ENGINE_OP_MARK, hide}, {ENGINE_ID, x}, {ENGINE_HIDDEN, 0}}; }},
      {"label A then B collapses",
       [&] {
         label_a = Label("A");
         label_b = Label("B");
         QueueStep(u"changing label", x, {{ENGINE_LABEL, label_a}});
         QueueStep(u"changing label", x, {{ENGINE_LABEL, label_b}});
       },
       [&] { return Records{{ENGINE_OP_MARK, label}, {ENGINE_ID, x}, {ENGINE_LABEL, label_b}}; }},
      {"labels on two partitions stay",
       [&] {
         // The same code and the same step name are not enough to collapse. The partition selected
         // has to be the same too, so all six records stay.
         label_a = Label("A");
         label_b = Label("B");
         QueueStep(u"changing label", x, {{ENGINE_LABEL, label_a}});
         QueueStep(u"changing label", y, {{ENGINE_LABEL, label_b}});
       },
       [&] {
         return Records{{ENGINE_OP_MARK, label}, {ENGINE_ID, x}, {ENGINE_LABEL, label_a},
                        {ENGINE_OP_MARK, label}, {ENGINE_ID, y}, {ENGINE_LABEL, label_b}};
       }},
      {"two type changes collapse",
       [&] {
         QueueStep(u"changing partition type", x, {{ENGINE_TYPE, 0x0B}});
         QueueStep(u"changing partition type", x, {{ENGINE_TYPE, 0x0C}});
       },
       [&] { return Records{{ENGINE_OP_MARK, type}, {ENGINE_ID, x}, {ENGINE_TYPE, 0x0C}}; }},
      // Moved to the free space after the extended partition (a refused step would leave the
      // journal): two cylinders in, where both results fit.
      {"resizes never collapse",
       [&] {
         QueueStep(u"resizing partition", x, {{ENGINE_BEGIN, kTwoCylinders}, {ENGINE_SIZE, 3000}});
         QueueStep(u"resizing partition", x, {{ENGINE_BEGIN, kTwoCylinders}, {ENGINE_SIZE, 3500}});
       },
       [&] {
         return Records{{ENGINE_OP_MARK, resize}, {ENGINE_ID, x}, {ENGINE_BEGIN, kTwoCylinders}, {ENGINE_SIZE, 3000},
                        {ENGINE_OP_MARK, resize}, {ENGINE_ID, x}, {ENGINE_BEGIN, kTwoCylinders}, {ENGINE_SIZE, 3500}};
       }},
      {"a refused resize leaves the journal",
       [&] { QueueStep(u"resizing partition", x, {{ENGINE_BEGIN, 2048}, {ENGINE_SIZE, 3000}}); },
       [&] { return Records{}; }},
      {"lba pairs with the disk selection",
       [&] {
         // Written out by hand because this step selects a disk where QueueStep selects a
         // partition. Setting tmp to 0 starts the recording and 1 ends it. The second round, with
         // the flag at 0, collapses into the first, so one mark and one disk selection remain.
         for (uint32_t on : {1u, 0u}) {
           EngineCommand(ENGINE_TMP, 0);
           EngineCommand(ENGINE_OP_MARK, lba);
           EngineCommand(ENGINE_CUR_DISK, 1);
           EngineCommand(ENGINE_LBA_FLAG, on);
           EngineCommand(ENGINE_TMP, 1);
         }
       },
       [&] { return Records{{ENGINE_OP_MARK, lba}, {ENGINE_CUR_DISK, 1}, {ENGINE_LBA_FLAG, 0}}; }},
      {"unknown code recorded, stack marker not",
       [&] {
         // Four commands are sent between the two tmp switches, but only code 116 reaches the
         // journal: the stack marker and the sort method leave no record, and neither does tmp
         // itself.
         EngineCommand(ENGINE_TMP, 0);
         EngineCommand(116, 5);
         EngineCommand(ENGINE_STACK_MARK, 0);
         EngineCommand(ENGINE_SORT_METHOD, 3);
         EngineCommand(ENGINE_TMP, 1);
       },
       [&] { return Records{{116, 5}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, records of the case before would stand in front of this one's or collapse
    // with them. The partition ids were taken before the loop, so they must stay valid across the
    // reset.
    ResetEngineState();
    c.queue();
    EXPECT_EQ(JournalRecords(), c.expect());
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), c.expect().size());
    EXPECT_EQ(EngineQuery(ENGINE_TMP), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 0u);
  }
}

TEST_F(Journal, CollapsedLabelBufferIsFreedAndOneUndoRestores) {
  StartFour();
  // Taken after the start, so that only handles made by the label steps show up as differences.
  const handle_counts before = CountHandles();
  uint32_t a = Label("A");
  QueueStep(u"changing label", ids[0], {{ENGINE_LABEL, a}});
  EXPECT_EQ(CountHandles().owned, before.owned + 1) << "the record owns the buffer";
  // B's buffer is added and A's is freed when the records collapse, so the count stays one above
  // the start. A's handle must then no longer resolve.
  QueueStep(u"changing label", ids[0], {{ENGINE_LABEL, Label("B")}});
  EXPECT_EQ(CountHandles().owned, before.owned + 1) << "A's buffer went with its record";
  EXPECT_EQ(EngineTextBytes(a, nullptr), nullptr);
  EXPECT_FALSE(IsUndoRedoEmpty(false));
  UndoRedo(false, false, 0);
  EXPECT_TRUE(IsUndoRedoEmpty(false)) << "both label changes were one step";
  EXPECT_FALSE(IsUndoRedoEmpty(true));
  // A label sent with tmp on is freed by the command; nothing keeps it.
  EngineCommand(ENGINE_ID, ids[0]);
  EngineCommand(ENGINE_LABEL, Label("C"));
  EXPECT_EQ(CountHandles().given, before.given);
  // A text the caller did not hand over (here a query's short-lived answer) is copied: the
  // record's text outlives the answer ring.
  EngineCommand(ENGINE_CUR_DISK, 1);
  uint32_t answer = EngineQuery(ENGINE_DISK_SYSNAME);
  QueueStep(u"changing label", ids[1], {{ENGINE_LABEL, answer}});
  // Forty more answers push the first one out of the ring. The null lookup that follows proves it
  // is gone, so the text found in the record can only be a copy.
  for (int i = 0; i < 40; ++i) EngineQuery(ENGINE_DISK_SYSNAME);
  EXPECT_EQ(EngineTextBytes(answer, nullptr), nullptr);
  const journal_record* last = JournalFirst();
  while (last->next) last = last->next;
  ASSERT_EQ(last->code, ENGINE_LABEL);
  EXPECT_NE(last->value, answer);
  auto* kept = static_cast<const char16_t*>(EngineTextBytes(last->value, nullptr));
  ASSERT_NE(kept, nullptr);
  // The path is widened character by character, which matches the engine's UTF-16 text as long as
  // the path is plain ASCII.
  EXPECT_EQ(std::u16string(kept), std::u16string(image.begin(), image.end()));
  ResetEngineState();
  EXPECT_EQ(CountHandles().owned, before.owned);
}

std::vector<uint32_t> released;
void RecordRelease(uint32_t id) { released.push_back(id); }

TEST_F(Journal, FreeingAUserPropertyRecordReleasesItOnce) {
  StartFour();
  released.clear();
  SetOperationReleaseHook(&RecordRelease);
  QueueStep(u"user step", ids[1], {{ENGINE_USER_PROPERTY, 77}});
  uint32_t id = 0;
  // The record's own id, not its value 77, is what the release hook receives, so it has to be read
  // before the reset frees the record.
  for (journal_record* r = JournalFirst(); r; r = r->next)
    if (r->code == ENGINE_USER_PROPERTY) id = static_cast<uint32_t>(r->id);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), 77u);
  ResetEngineState();
  // Comparing the whole list catches a second release as well as a missing one.
  EXPECT_EQ(released, std::vector<uint32_t>{id});
}

TEST_F(Journal, UndoRedoAndStepTexts) {
  StartFour();
  // Steps are counted outwards from the cursor: 0 is the nearest step on the chosen side, 1 the
  // one beyond it. Null means there is no such step.
  auto text = [](bool redo, uint32_t n) {
    const char16_t* t = GetStepText(redo, n);
    return t ? std::u16string(t) : std::u16string(u"<none>");
  };
  EXPECT_TRUE(IsUndoRedoEmpty(false));
  EXPECT_TRUE(UndoRedo(false, false, 0));
  EXPECT_EQ(JournalCursor(), nullptr) << "undo with nothing queued leaves the cursor";
  QueueStep(u"one", ids[0], {{ENGINE_HIDDEN, 1}});
  QueueStep(u"two", ids[1], {{ENGINE_HIDDEN, 1}});
  QueueStep(u"three", ids[3], {{ENGINE_TYPE, 0x0B}});
  struct Case {
    const char* what;
    bool redo, all;
    // Counts the steps moved beyond the first, so 0 moves one and 2 moves three. A count that runs
    // past either end stops there.
    uint32_t steps;
    std::u16string undo0, undo1, redo0, redo1;
    bool undo_empty, redo_empty;
  } cases[] = {
      {"undo one", false, false, 0, u"two", u"one", u"three", u"<none>", false, false},
      {"undo one more", false, false, 0, u"one", u"<none>", u"two", u"three", false, false},
      {"redo two at once", true, false, 1, u"three", u"two", u"<none>", u"<none>", false, true},
      {"undo all", false, true, 0, u"<none>", u"<none>", u"one", u"two", true, false},
      {"redo one", true, false, 0, u"one", u"<none>", u"two", u"three", false, false},
      {"redo all", true, true, 0, u"three", u"two", u"<none>", u"<none>", false, true},
      {"undo three", false, false, 2, u"<none>", u"<none>", u"one", u"two", true, false},
      {"undo past the start", false, false, 0, u"<none>", u"<none>", u"one", u"two", true, false},
      {"redo past the end", true, false, 9, u"three", u"two", u"<none>", u"<none>", false, true},
  };
  // Each case starts where the last one left the cursor, so their order matters. The steps before
  // the cursor run 3, then 2, 1, 3, 0, 1, 3, 0, 0, 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(UndoRedo(c.redo, c.all, c.steps));
    EXPECT_EQ(text(false, 0), c.undo0);
    EXPECT_EQ(text(false, 1), c.undo1);
    EXPECT_EQ(text(true, 0), c.redo0);
    EXPECT_EQ(text(true, 1), c.redo1);
    EXPECT_EQ(IsUndoRedoEmpty(false), c.undo_empty);
    EXPECT_EQ(IsUndoRedoEmpty(true), c.redo_empty);
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 9u) << "undo and redo only move the cursor";
  }
  // Undo twice, then a new step: the two undone steps are gone and the new one follows one.
  UndoRedo(false, false, 1);
  // The undo with 1 goes back two steps, from three to one. Queueing here cuts off the nine-record
  // journal after its first three records and adds three new ones.
  QueueStep(u"four", ids[2], {{ENGINE_HIDDEN, 1}});
  EXPECT_EQ(JournalRecords(), (Records{{ENGINE_OP_MARK, EngineStepName(u"one")},
                                       {ENGINE_ID, ids[0]},
                                       {ENGINE_HIDDEN, 1},
                                       {ENGINE_OP_MARK, EngineStepName(u"four")},
                                       {ENGINE_ID, ids[2]},
                                       {ENGINE_HIDDEN, 1}}));
  EXPECT_TRUE(IsUndoRedoEmpty(true));
  EXPECT_EQ(text(false, 0), u"four");
  // discard_redo with 0 and no redo part leaves the journal; with a redo part it drops it.
  EngineCommand(ENGINE_DISCARD_REDO, 0);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 6u);
  UndoRedo(false, false, 0);
  // One undo leaves three of the six records behind the cursor as the redo part, and the discard
  // drops just those.
  EngineCommand(ENGINE_DISCARD_REDO, 0);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u);
  EXPECT_TRUE(IsUndoRedoEmpty(true));
}

// The modelled layout as the engine answers it: (begin, size, type, active) of each partition.
struct Part {
  uint64_t begin, size;
  unsigned type;
  bool active;
  // Part of the comparison, so a rebuild must give each partition its former id and not only its
  // former place.
  uint32_t id;
  bool operator==(const Part&) const = default;
};

std::vector<Part> ModelledPartitions() {
  std::vector<Part> parts;
  // The marker and the saved tmp flag let the final pop unwind to this point. Tmp is on during the
  // walk, so the selections made here do not enter the journal being tested.
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 1);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  // Holder 0 makes the walk start at the beginning, and it ends when no holder is selected any
  // more. Holders that are not partitions are passed over.
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
    if (!EngineQuery(ENGINE_IS_PARTITION)) continue;
    parts.push_back({EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE), EngineQuery(ENGINE_TYPE),
                     EngineQuery(ENGINE_ACTIVE) != 0, EngineQuery(ENGINE_ID)});
  }
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  return parts;
}

// Pairs entries by place, so both lists must be in the same order and ids at least as long as
// json; the caller checks the lengths first.
std::vector<Part> Baseline(const std::vector<JsonPartition>& json, const std::vector<uint32_t>& ids) {
  std::vector<Part> parts;
  for (size_t i = 0; i < json.size(); ++i) {
    parts.push_back({json[i].start, json[i].size, json[i].type, json[i].bootable, ids[i]});
  }
  return parts;
}

// Stands for a queued step's effect on the model: the modelled entry of one partition is edited
// in place, as an operation would. Undo must rebuild from the tables read at the scan.
void DisturbModel(uint32_t id) {
  holder* h = FindHolderById(id);
  ASSERT_NE(h, nullptr);
  table_entry* e = h->ParentEntry();
  ASSERT_NE(e, nullptr);
  // Tables and extended partitions (types 0x05 and 0x0F) are left alone, so that only data
  // partitions are changed and the chain to the logical ones stays intact.
  if (h->IsTable() || e->type() == 0x05 || e->type() == 0x0F) return;
  // In an MBR entry byte 4 is the type and byte 0 the boot flag, where 0x80 means active. With the
  // length one sector shorter, three compared fields can differ.
  e->entry[4] = 0x1C;
  e->entry[0] = 0x80;
  h->length -= 1;
}

TEST_F(Journal, UndoRedoRebuildsTheBaselineOfAnSfdiskImage) {
  StartFour();
  std::vector<JsonPartition> json = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(json.size(), ids.size());
  std::vector<Part> baseline = Baseline(json, ids);
  std::vector<Part> model = ModelledPartitions();
  ASSERT_EQ(model.size(), baseline.size());
  // Compared field by field, so a failure names the partition and the field; the later comparisons
  // of whole lists rely on this match.
  for (size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model[i].begin, baseline[i].begin);
    EXPECT_EQ(model[i].type, baseline[i].type);
    EXPECT_EQ(model[i].active, baseline[i].active);
    EXPECT_EQ(model[i].size, baseline[i].size);
    EXPECT_EQ(model[i].id, baseline[i].id);
  }

  // The model after 0, 1, 2 and 3 queued steps; an undo or redo must bring back the one that
  // matches where the cursor lands.
  std::vector<std::vector<Part>> after_steps = {baseline};
  QueueStep(u"one", ids[0], {{ENGINE_HIDDEN, 1}});
  after_steps.push_back(ModelledPartitions());
  QueueStep(u"two", ids[1], {{ENGINE_TYPE, 0x0B}});
  after_steps.push_back(ModelledPartitions());
  QueueStep(u"three", ids[3], {{ENGINE_ACTIVE, 1}});
  after_steps.push_back(ModelledPartitions());
  EXPECT_NE(after_steps[2], after_steps[0]) << "a type change shows in the model";
  struct Case {
    const char* what;
    bool redo, all;
    uint32_t steps;
    size_t cursor;  // steps before the cursor afterwards
  } cases[] = {{"undo", false, false, 0, 2},     {"undo", false, false, 0, 1},
               {"redo", true, false, 0, 2},      {"undo all", false, true, 0, 0},
               {"redo all", true, true, 0, 3},   {"undo two", false, false, 1, 1},
               {"redo", true, false, 0, 2},      {"redo the rest", true, false, 0, 3}};
  // The index into after_steps is the number of steps before the cursor, which runs 3, then 2, 1,
  // 2, 0, 3, 1, 2, 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t id : ids) DisturbModel(id);
    // Makes sure the disturbance is visible; otherwise an undo that rebuilt nothing could still
    // pass.
    ASSERT_NE(ModelledPartitions(), baseline);
    EXPECT_TRUE(UndoRedo(c.redo, c.all, c.steps));
    size_t before_cursor = 0;
    while (GetStepText(false, static_cast<uint32_t>(before_cursor))) ++before_cursor;
    EXPECT_EQ(before_cursor, c.cursor);
    // The replay leaves the selection of the last record it carried out.
    if (!JournalCursor()) {
      EXPECT_EQ(EngineQuery(ENGINE_ID), ids[3]);
    }
    EXPECT_EQ(ModelledPartitions(), after_steps[c.cursor]);
    EXPECT_EQ(DataPartitions(SfdiskJson(image)).size(), json.size()) << "the image itself is never touched";
  }
}

TEST_F(Journal, OnlyABootTimePreparationForgetsWhatWasCheckedForIt) {
  StartFour();
  QueueStep(u"one", ids[0], {{ENGINE_HIDDEN, 1}});
  struct Case {
    uint32_t mode;
    int32_t checked_now;
  } cases[] = {{1, 1}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    size_t records = 0;
    // Set again before each replay, so a 1 afterwards means the replay kept it and a 0 means the
    // replay cleared it. Mode 1 must keep it, mode 2 must clear it.
    for (partition_info_record* r = PartitionInfoList().first; r; r = r->next, ++records) r->checked_now = 1;
    ASSERT_GT(records, 0u);
    EXPECT_TRUE(ReplayJournal(c.mode, false));
    for (partition_info_record* r = PartitionInfoList().first; r; r = r->next) EXPECT_EQ(r->checked_now, c.checked_now);
  }
}

TEST_F(Journal, ReplayStopsAtAConsistencyMismatch) {
  StartFour();
  QueueStep(u"one", ids[0], {{ENGINE_HIDDEN, 1}});
  // A pinned size that no longer matches the model stops a replay at that record.
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, EngineStepName(u"pinned"));
  EngineCommand(ENGINE_ID, ids[1]);
  EngineCommand(ENGINE_TMP, 1);
  // Appended straight to the journal, since sent as a command the size would be carried out.
  // Between the two consistency records the size is compared with the model, and no partition here
  // is one sector long.
  AppendJournalRecord(ENGINE_CONSISTENCY, 1);
  AppendJournalRecord(ENGINE_SIZE, 1);
  AppendJournalRecord(ENGINE_CONSISTENCY, 0);
  AppendJournalRecord(ENGINE_ID, ids[3]);
  EXPECT_FALSE(UndoRedo(true, true, 0));
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]) << "records after the mismatch were not replayed";
  // The record that turns the comparison off lies after the mismatch and is not reached, so the
  // stopped replay has to leave the flag at 0 by itself.
  EXPECT_EQ(EngineQuery(ENGINE_CONSISTENCY), 0u);
}

}  // namespace
