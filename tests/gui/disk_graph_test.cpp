// The disk graph's geometry and the queueing of operations, in-process over a running engine: the
// graph's cells are the engine's holders and follow every queued step, undo and redo; each step is
// one journal step of the expected commands.
#include "gui/views/disk_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/interface/interface_handles.h"
#include "engine/operations/journal.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/engine_holders.h"

namespace tabulon::test {
namespace {

TEST(DiskGraphLayout, CellsShareTheLineBySize) {
  struct Case {
    const char* why;
    int line;
    int disk;
    std::vector<uint64_t> weights;
    std::vector<FXKGraphSpan> spans;
  };
  const Case cases[] = {
      {"90 % and 10 % behind a disk cell of 100: 424 left, 376 shared", 524, 100, {900, 100},
       {{0, 100}, {100, 362}, {462, 62}}},
      {"an empty partition gets the minimum", 300, 100, {0, 1000}, {{0, 100}, {100, 24}, {124, 176}}},
      {"a tiny partition beside a huge one keeps the minimum", 424, 100, {1, 4000000000ull},
       {{0, 100}, {100, 24}, {124, 300}}},
      {"a line narrower than its minimums shares nothing and never goes negative", 120, 100,
       {1, 4000000000ull, 5}, {{0, 100}, {100, 24}, {124, 24}, {148, 24}}},
      {"an empty disk: the disk cell alone", 500, 100, {}, {{0, 100}}},
      {"only empty areas: no division by zero", 300, 100, {0, 0}, {{0, 100}, {100, 24}, {124, 176}}},
      {"no disk cell: the cells begin at 0", 100, -1, {50, 50}, {{0, 62}, {62, 38}}},
      {"nothing at all", 300, -1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<FXKGraphSpan> spans = layoutGraphLine(c.line, c.disk, c.weights);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].x, c.spans[i].x) << "cell " << i;
      EXPECT_EQ(spans[i].width, c.spans[i].width) << "cell " << i;
      if (i > 0) {
        EXPECT_GE(spans[i].width, kGraphMinCellWidth) << "cell " << i;
      }
    }
  }
}

TEST(DiskGraphLayout, UsedSpaceBar) {
  struct Case {
    const char* why;
    int cell;
    uint64_t size, free;
    int used;
  };
  const Case cases[] = {
      {"three quarters used of 94 pixels", 100, 1000, 250, 70},
      {"nothing free: the whole inner width", 100, 1000, 0, 94},
      {"all free", 100, 1000, 1000, 0},
      {"more free than size (stale statistic) draws nothing", 100, 1000, 5000, 0},
      {"an empty partition draws nothing", 100, 0, 0, 0},
      {"a cell narrower than its frame draws nothing", 5, 1000, 0, 0},
      {"sizes past 2^32 sectors", 100, 1ull << 40, 1ull << 39, 47},
  };
  for (const Case& c : cases) EXPECT_EQ(graphUsedWidth(c.cell, c.size, c.free), c.used) << c.why;
}

// The partition and free cells of the graph's first line.
std::vector<Seen> GraphCells(FXKPvBrowser& browser) {
  std::vector<Seen> out;
  const std::vector<FXKPvGraphLine> lines = buildGraphLines(browser);
  EXPECT_EQ(lines.size(), 1u);
  if (lines.empty()) return out;
  EXPECT_TRUE(lines[0].cells.front().disk);
  for (const FXKPvGraphCell& c : lines[0].cells) {
    if (c.disk) continue;
    const auto* h = static_cast<const FXKPvHolder*>(c.item.get());
    EXPECT_EQ(c.weight, h->size);
    EXPECT_EQ(c.color, browser.itemColor(h));
    out.push_back({h->kind(), h->begin, h->size});
  }
  return out;
}

const FXKPvHolder* CurrentHolder(FXKPvBrowser& browser) {
  return dynamic_cast<const FXKPvHolder*>(browser.currentItem());
}

// The journal's records from the last step mark on.
Records LastStep() {
  Records all = JournalRecords();
  auto mark = std::find_if(all.rbegin(), all.rend(), [](const auto& r) { return r.first == ENGINE_OP_MARK; });
  if (mark == all.rend()) return {};
  return Records(mark.base() - 1, all.end());
}

std::u16string StepName(uint32_t value) { return EngineStepNameText(value); }

class GraphFollowsQueue : public EngineOverImages {
 protected:
  // The graph's cells, the engine's holders and the layout of a 600-pixel line agree.
  void ExpectGraphIsEngine(FXKPvBrowser& browser, uint32_t disk) {
    const std::vector<Seen> cells = GraphCells(browser);
    EXPECT_EQ(cells, EngineHolders(disk));
    std::vector<uint64_t> weights;
    for (const Seen& c : cells) weights.push_back(c.size);
    const auto spans = layoutGraphLine(600, 100, weights);
    ASSERT_EQ(spans.size(), cells.size() + 1);
    EXPECT_EQ(spans.back().x + spans.back().width, 600);
  }
};

TEST_F(GraphFollowsQueue, CreateDeleteResizeUndoRedo) {
  Start({FourPartitions()});
  FXKPvBrowser browser;
  const uint32_t disk = 1;
  const std::vector<Seen> before = GraphCells(browser);
  ExpectGraphIsEngine(browser, disk);
  const std::vector<uint32_t> ids = PartitionIds(disk);
  ASSERT_EQ(ids.size(), 4u);

  // Delete the NTFS primary, with no wipe passes: no wipe in the step; the free area over its
  // middle becomes current.
  EXPECT_TRUE(browser.isModified({ENGINE_SIZE})) << "no snapshot yet";
  ASSERT_TRUE(browser.prepareSelected(ids[1]));
  EXPECT_FALSE(browser.isModified({ENGINE_SIZE, ENGINE_BEGIN, ENGINE_ID}));
  EngineCommand(ENGINE_USER_PROPERTY, 0);
  browser.queueDelete();
  EXPECT_EQ(browser.snapshot(), nullptr) << "the refresh drops the snapshot";
  Records deleted = LastStep();
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_EQ(StepName(deleted[0].second), u"deleting partition");
  EXPECT_EQ(deleted[1], std::make_pair(uint32_t{ENGINE_ID}, ids[1]));
  EXPECT_EQ(deleted[2].first, uint32_t{ENGINE_DELETE});
  const std::vector<Seen> afterDelete = GraphCells(browser);
  ExpectGraphIsEngine(browser, disk);
  EXPECT_EQ(afterDelete.size(), before.size());  // the free area joins its neighbour or takes its place
  ASSERT_NE(CurrentHolder(browser), nullptr);
  EXPECT_EQ(CurrentHolder(browser)->kind(), KIND_UNALLOCATED);
  EXPECT_LE(CurrentHolder(browser)->begin, 8192u + 4096u);
  EXPECT_GT(CurrentHolder(browser)->begin + CurrentHolder(browser)->size, 8192u + 4096u);

  // Grow the Linux primary into the freed area, to the end of the first cylinder (partitions
  // end on cylinder ends): one step of selection, begin and size.
  EngineCommand(ENGINE_CUR_DISK, disk);
  const uint32_t cylinder = EngineQuery(ENGINE_MAX_SECT) * (EngineQuery(ENGINE_MAX_HEAD) + 1);
  ASSERT_GT(cylinder, 6144u);
  ASSERT_TRUE(browser.prepareContext(ids[0]));
  EXPECT_FALSE(browser.isModified({ENGINE_SIZE, ENGINE_BEGIN}));
  // The partition holds no file system: the context is told so, as its dialog would.
  for (auto [code, value] : Records{{ENGINE_FS, 0}, {ENGINE_BEGIN, 2048}, {ENGINE_SIZE, cylinder - 2048}}) {
    EngineCommand(code, value);
    EXPECT_EQ(Error(), 0u) << code;
  }
  ASSERT_TRUE(EngineQuery(ENGINE_IS_CONTEXT_FILLED));
  EXPECT_TRUE(browser.isModified({ENGINE_SIZE}));
  const uint32_t fullBegin = EngineQuery(ENGINE_FULL_BEGIN), fullSize = EngineQuery(ENGINE_FULL_SIZE);
  browser.queueResizeMove();
  Records step = LastStep();
  ASSERT_EQ(step.size(), 4u);
  EXPECT_EQ(StepName(step[0].second), u"resizing partition");
  EXPECT_EQ(step[1], std::make_pair(uint32_t{ENGINE_ID}, ids[0]));
  EXPECT_EQ(step[2], std::make_pair(uint32_t{ENGINE_BEGIN}, fullBegin));
  EXPECT_EQ(step[3], std::make_pair(uint32_t{ENGINE_SIZE}, fullSize));
  const std::vector<Seen> afterResize = GraphCells(browser);
  ExpectGraphIsEngine(browser, disk);
  EXPECT_NE(afterResize, afterDelete);
  ASSERT_NE(CurrentHolder(browser), nullptr);
  EXPECT_EQ(CurrentHolder(browser)->id, ids[0]);
  EXPECT_EQ(CurrentHolder(browser)->begin + CurrentHolder(browser)->size, cylinder);

  // Create a primary in what is left of the freed area: the preparation opens a create context
  // there with a file system chosen; the dialog sets the size.
  {
    std::vector<FXKPvGraphLine> lines = buildGraphLines(browser);
    const FXKPvGraphCell* area = nullptr;
    for (const FXKPvGraphCell& c : lines[0].cells)
      if (!area && c.item->kind() == KIND_UNALLOCATED && static_cast<const FXKPvHolder*>(c.item.get())->begin >= cylinder)
        area = &c;
    ASSERT_NE(area, nullptr);
    browser.activateItem(area->item.get(), 0, false);
  }
  ASSERT_TRUE(browser.prepareCreate());
  EngineCommand(ENGINE_FS, 0);
  EngineCommand(ENGINE_PRIMARY, 1);
  EngineCommand(ENGINE_SIZE, cylinder);
  browser.queueCreate();
  ASSERT_EQ(Error(), 0u);
  EXPECT_EQ(StepName(LastStep()[0].second), u"creating partition");
  const std::vector<Seen> afterCreate = GraphCells(browser);
  ExpectGraphIsEngine(browser, disk);
  ASSERT_NE(CurrentHolder(browser), nullptr);
  const FXKPvHolder created = *CurrentHolder(browser);
  EXPECT_EQ(created.kind(), KIND_PRIMARY);
  EXPECT_EQ(std::count_if(afterCreate.begin(), afterCreate.end(), [](const Seen& c) { return c.kind >= KIND_PRIMARY; }),
            4);

  // Undo one step at a time through the browser's commands, then redo all. Undoing the create
  // makes the free area over the partition's middle current.
  browser.activateItem(&created, 0, false);
  browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_UNDO), nullptr);
  EXPECT_EQ(GraphCells(browser), afterResize);
  ASSERT_NE(CurrentHolder(browser), nullptr);
  EXPECT_EQ(CurrentHolder(browser)->kind(), KIND_UNALLOCATED);
  EXPECT_LE(CurrentHolder(browser)->begin, created.begin + created.size / 2);
  EXPECT_GT(CurrentHolder(browser)->begin + CurrentHolder(browser)->size, created.begin + created.size / 2);
  browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_UNDO), nullptr);
  EXPECT_EQ(GraphCells(browser), afterDelete);
  browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_UNDO), nullptr);
  EXPECT_EQ(GraphCells(browser), before);
  EXPECT_TRUE(IsUndoRedoEmpty(false));
  browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_REDO_ALL), nullptr);
  EXPECT_EQ(GraphCells(browser), afterCreate);
  ExpectGraphIsEngine(browser, disk);
  // Two steps back in one command.
  browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_UNDO_STEPS), reinterpret_cast<void*>(uintptr_t{2}));
  EXPECT_EQ(GraphCells(browser), afterDelete);
  browser.handle(nullptr, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_REDO), nullptr);
  EXPECT_EQ(GraphCells(browser), afterResize);
}

TEST_F(GraphFollowsQueue, CellTextsFitTheirCell) {
  Start({FourPartitions()});
  FXKPvBrowser browser;
  std::vector<FXKPvGraphLine> lines = buildGraphLines(browser);
  ASSERT_EQ(lines.size(), 1u);
  const FXKPvHolder* partition = nullptr;
  const FXKPvHolder* area = nullptr;
  for (const FXKPvGraphCell& c : lines[0].cells) {
    if (c.item->kind() == KIND_PRIMARY && !partition) partition = static_cast<const FXKPvHolder*>(c.item.get());
    if (c.item->kind() == KIND_UNALLOCATED && !area) area = static_cast<const FXKPvHolder*>(c.item.get());
  }
  ASSERT_NE(partition, nullptr);
  ASSERT_NE(area, nullptr);
  // Seven pixels a unit.
  const auto width = [](const FXWString& t) { return 7 * t.length(); };
  FXWString size, type;
  partition->getText(8, size);
  partition->getText(0, type);
  struct Case {
    const char* why;
    const char16_t* label;
    char16_t letter;
    int maxWidth;
    const char16_t* first;
  };
  const Case cases[] = {
      {"label and letter fit", u"DATA", u'E', 200, u"DATA (E:)"},
      {"a label cut short gives way to the letter", u"A LONG VOLUME NAME", u'E', 70, u"E:"},
      {"without a letter the label is cut with dots", u"A LONG VOLUME NAME", 0, 70, u"A LONG ..."},
      {"no label: the letter alone", u"", u'F', 70, u"F:"},
      {"nothing fits but the dots: an empty line", u"NAME", 0, 20, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FXKPvHolder h(*partition);
    h.label = FXWString(c.label);
    h.letter = c.letter;
    const auto [first, second] = graphCellTexts(h, width, c.maxWidth);
    EXPECT_EQ(first, FXWString(c.first));
    EXPECT_LE(width(second), c.maxWidth);
    if (width(size + u"  " + type) <= c.maxWidth) {
      EXPECT_EQ(second, size + u"  " + type);
    }
  }
  // A free area: its kind name over its size.
  FXWString name, areaSize;
  area->getText(0, name);
  area->getText(8, areaSize);
  const auto [first, second] = graphCellTexts(*area, width, 1000);
  EXPECT_EQ(first, name);
  EXPECT_EQ(second, areaSize);
}

TEST_F(GraphFollowsQueue, StepsHoldTheirCommands) {
  Start({FourPartitions()});
  FXKPvBrowser browser;
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  struct Case {
    const char* why;
    uint32_t id;
    uint32_t passes;
    Records changes;  // after the step mark and the selection
  };
  const Case cases[] = {
      {"three wipe passes come before the delete", ids[3], 3, {{ENGINE_WIPE, 3}, {ENGINE_DELETE, 0}}},
      {"no passes, no wipe", ids[2], 0, {{ENGINE_DELETE, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(browser.prepareSelected(c.id));
    EngineCommand(ENGINE_USER_PROPERTY, c.passes);
    browser.queueDelete();
    Records step = LastStep();
    ASSERT_EQ(step.size(), c.changes.size() + 2);
    EXPECT_EQ(step[1], std::make_pair(uint32_t{ENGINE_ID}, c.id));
    EXPECT_EQ(Records(step.begin() + 2, step.end()), c.changes);
  }
  // Hide through the snapshot's holder; the undo menu entry then names the step.
  ASSERT_TRUE(browser.prepareSelected(ids[0]));
  browser.queueHide();
  EXPECT_EQ(LastStep(), (Records{LastStep()[0], {ENGINE_ID, ids[0]}, {ENGINE_HIDDEN, 1}}));
  EXPECT_EQ(StepName(LastStep()[0].second), u"hiding partition");
  EXPECT_TRUE(IsUndoRedoEmpty(true));
}

}  // namespace
}  // namespace tabulon::test
