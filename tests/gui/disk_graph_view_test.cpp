// The disk graph's window over a running engine: its cells lie where the layout of their sizes
// puts them, each band is painted in its kind's colour, a new legend colour repaints every graph,
// an empty disk or a window narrower than the cells' minimums draws without harm, and the disk
// cell shows the disk's icon.
#include <gtest/gtest.h>

#include <fxkeys.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gui/app_services.h"
#include "gui/views/disk_graph.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/test_app.h"

namespace tabulon::test {
namespace {

// Runs the real widgets without an event loop: a test calls Start() for the engine, then Open()
// for the browser, window, graphs and legend, and passes events to handle() itself. Results are
// read from the view's cells, from the browser, or from the pixels Paint() returns.
class GraphView : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    app = testApplication("gui_disk_graph_view_test");
  }
  // The window goes before the browser because its graphs and colour controls were built on that
  // browser. Both pointers may be null here, when a test never called Open() or has already
  // deleted them itself.
  void TearDown() override {
    delete window;
    delete browser;
    EngineOverImages::TearDown();
  }
  // A window of that width with n graphs and the legend, all over one browser.
  void Open(int width, int graphs) {
    browser = new FXKPvBrowser(app);
    window = new FX::FXMainWindow(app, "graph", nullptr, nullptr, FX::DECOR_ALL, 0, 0, width, 300);
    // The height is fixed and the width follows the window, so the width given to Open() is what
    // decides how the cells are laid out.
    for (int i = 0; i < graphs; ++i)
      views.push_back(new FXKPvGraphView(window, browser, FX::LAYOUT_FILL_X | FX::LAYOUT_FIX_HEIGHT, 0, 0, 0, 80));
    for (int i = 0; i < 3; ++i) legend.push_back(new FXKPvColorControl(window, browser, i));
    window->create();
    // Nothing processes a pending layout later, so it is run at once; the cells' positions and
    // widths are read straight after Open().
    window->layout();
  }
  // The view's lines painted off-screen, read back as pixels.
  std::unique_ptr<FX::FXImage> Paint(FXKPvGraphView* view) {
    // The image has the size of the content, not of the window, so cells scrolled out of a narrow
    // window are painted and can be probed too.
    auto image = std::make_unique<FX::FXImage>(app, nullptr, FX::IMAGE_KEEP, view->getContentWidth(),
                                               view->getContentHeight());
    image->create();
    {
      // The inner block ends the device context before the pixels are read back; drawing has to be
      // finished by then.
      FX::FXDCWindow dc(image.get());
      // A new pixmap has undefined contents, so a known white lies under whatever the view leaves
      // unpainted.
      dc.setForeground(FXRGB(255, 255, 255));
      dc.fillRectangle(0, 0, image->getWidth(), image->getHeight());
      view->paintLines(dc, 0, 0);
    }
    // Drawing happened on the display's side; getPixel() reads the client's copy, which restore()
    // fills.
    image->restore();
    return image;
  }
  // Every partition cell's band shows its colour at its middle.
  void ExpectBandsPainted(FXKPvGraphView* view) {
    std::unique_ptr<FX::FXImage> image = Paint(view);
    for (const FXKPvGraphCell& c : view->lines()[0].cells) {
      if (c.disk) continue;
      // The probe is the middle of the width inside the frame, on the second pixel row of the
      // cell. In a cell of the minimum width 24 it lies at 2 + 18 / 2 = 11 pixels from the left
      // edge.
      const int x = c.x + 2 + (c.width - 6) / 2, y = c.y + 1;
      EXPECT_EQ(image->getPixel(x, y) & 0xffffff, c.color & 0xffffff) << "cell at " << c.x;
    }
  }

  FX::FXApp* app = nullptr;
  FXKPvBrowser* browser = nullptr;
  FX::FXMainWindow* window = nullptr;
  // Views and legend controls are children of the window and are deleted with it; these lists only
  // point at them and are stale once the window is gone.
  std::vector<FXKPvGraphView*> views;
  std::vector<FXKPvColorControl*> legend;
};

TEST_F(GraphView, CellsAtTheirSizesAndBandsInTheirColours) {
  Start({FourPartitions()});
  Open(700, 1);
  FXKPvGraphView* view = views[0];
  ASSERT_EQ(view->lines().size(), 1u);
  const FXKPvGraphLine& line = view->lines()[0];
  ASSERT_GE(line.cells.size(), 5u);
  std::vector<uint64_t> weights;
  for (const FXKPvGraphCell& c : line.cells)
    if (!c.disk) weights.push_back(c.weight);
  // The disk cell has no weight; its width goes in separately, and layoutGraphLine() returns it as
  // the first span, so spans and cells match index by index.
  const auto spans = layoutGraphLine(view->getContentWidth(), view->diskCellWidth(), weights);
  ASSERT_EQ(spans.size(), line.cells.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(line.cells[i].x, spans[i].x) << "cell " << i;
    EXPECT_EQ(line.cells[i].width, spans[i].width) << "cell " << i;
  }
  // The cells fill the line to its last pixel, with no gap left by rounding the shares.
  EXPECT_EQ(spans.back().x + spans.back().width, view->getContentWidth());
  ExpectBandsPainted(view);

  // A click on a partition cell makes it the browser's current item.
  const FXKPvGraphCell& logical = line.cells[3];
  FX::FXEvent ev{};
  ev.type = FX::SEL_LEFTBUTTONPRESS;
  ev.win_x = logical.x + logical.width / 2;
  ev.win_y = logical.y + logical.height / 2;
  view->handle(nullptr, FXSEL(FX::SEL_LEFTBUTTONPRESS, 0), &ev);
  ASSERT_NE(browser->currentItem(), nullptr);
  // compare() gives 1 for the same item, so the check doesn't depend on both sides holding the
  // same object.
  EXPECT_EQ(browser->currentItem()->compare(logical.item.get()), 1);

  // The selection bar lies over the cell's kept picture, never in it.
  std::unique_ptr<FX::FXImage> painted = Paint(view);
  // Three pixels above the cell's lower edge is inside the selection bar. The kept picture has its
  // own origin, so the same spot is probed there without the cell's x and y.
  const int barX = logical.x + logical.width / 2, barY = logical.y + logical.height - 3;
  const FX::FXColor selection = app->getSelbackColor() & 0xffffff;
  EXPECT_EQ(painted->getPixel(barX, barY) & 0xffffff, selection);
  ASSERT_NE(logical.picture, nullptr);
  logical.picture->restore();
  EXPECT_NE(logical.picture->getPixel(logical.width / 2, logical.height - 3) & 0xffffff, selection);
  EXPECT_NE(painted->getPixel(line.cells[1].x + line.cells[1].width / 2, barY) & 0xffffff, selection)
      << "no bar under a cell that is not selected";
}

TEST_F(GraphView, ArrowKeysWalkTheEnabledCellsAndTipsNameThem) {
  Start({FourPartitions()});
  Open(700, 1);
  FXKPvGraphView* view = views[0];
  const std::vector<FXKPvGraphCell>& cells = view->lines()[0].cells;
  ASSERT_GE(cells.size(), 5u);
  auto press = [&](FX::FXuint key) {
    FX::FXEvent ev{};
    ev.type = FX::SEL_KEYPRESS;
    ev.code = key;
    return view->handle(nullptr, FXSEL(FX::SEL_KEYPRESS, 0), &ev);
  };
  auto currentIs = [&](size_t i) { return browser->currentItem() && browser->currentItem()->compare(cells[i].item.get()) == 1; };
  browser->activateItem(cells[1].item.get(), 0, true);
  EXPECT_EQ(press(KEY_Right), 1);
  EXPECT_TRUE(currentIs(2));
  // With the kind of a run of cells disabled, Right steps over the run to the next enabled cell.
  size_t from = 0, next = 0;
  int32_t skipped = 0;
  // Looks for the first cell `from` followed by a run of one other kind that ends before the line
  // does. For kinds A A B B C at cells 1 to 5, cell 1 is passed over, then from = 2 and next = 5.
  // Zero can mean "not found" because cell 0 is the disk.
  for (size_t i = 1; i + 2 < cells.size() && !next; ++i) {
    const int32_t kind = cells[i + 1].item->kind();
    // A start cell of the run's own kind would be disabled along with the run.
    if (cells[i].item->kind() == kind) continue;
    size_t j = i + 1;
    while (j < cells.size() && cells[j].item->kind() == kind) ++j;
    if (j < cells.size() && cells[j].item->kind() != kind) from = i, next = j, skipped = kind;
  }
  ASSERT_NE(next, 0u) << "the image has a run of one kind between two others";
  browser->setEnabledKinds(skipped, false, true);
  browser->activateItem(cells[from].item.get(), 0, true);
  press(KEY_Right);
  EXPECT_TRUE(currentIs(next));
  press(KEY_Left);
  EXPECT_TRUE(currentIs(from));

  // Tips: a partition's type and size; the disk's number and total size.
  FXWString type, size;
  cells[1].item->getText(0, type);
  cells[1].item->getText(8, size);
  EXPECT_EQ(graphCellTip(cells[1]), type + u" " + size);
  cells[0].item->getText(1, size);
  EXPECT_EQ(graphCellTip(cells[0]).tempSubString(0, 7), FXWString(u"Disk 1\n"));
  EXPECT_NE(graphCellTip(cells[0]).indexOf(size), -1);
}

TEST_F(GraphView, UndoAndRedoEntriesNameTheirStepAndFollowTheJournal) {
  Start({FourPartitions()});
  Open(600, 1);
  auto* pane = new FX::FXMenuPane(window);
  auto* undo = new FX::FXMenuCommand(pane, "x");
  auto* redo = new FX::FXMenuCommand(pane, "x");
  auto* undoAll = new FX::FXMenuCommand(pane, "x");
  pane->create();
  // The browser answers an update by changing the sender, so the entry itself is passed as sender.
  // The entries start as "x", which proves that their text comes from the browser.
  auto update = [&](FX::FXMenuCommand* entry, FX::FXuint id) {
    EXPECT_EQ(browser->handle(entry, FXSEL(FX::SEL_UPDATE, id), nullptr), 1);
  };
  update(undo, FXKPvBrowser::ID_UNDO);
  update(undoAll, FXKPvBrowser::ID_UNDO_ALL);
  update(redo, FXKPvBrowser::ID_REDO);
  EXPECT_EQ(undo->getText(), FX::FXString("Undo"));
  EXPECT_FALSE(undo->isEnabled()) << "nothing to undo";
  EXPECT_FALSE(undoAll->isEnabled()) << "nothing to undo";
  EXPECT_FALSE(redo->isEnabled());

  // queueHide() works on the partition selected by prepareSelected(), so that call has to come
  // first.
  ASSERT_TRUE(browser->prepareSelected(PartitionIds(1)[0]));
  browser->queueHide();
  update(undo, FXKPvBrowser::ID_UNDO);
  update(redo, FXKPvBrowser::ID_REDO);
  EXPECT_EQ(undo->getText(), FX::FXString("Undo hiding partition"));
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());

  browser->handle(undo, FXSEL(FX::SEL_COMMAND, FXKPvBrowser::ID_UNDO), nullptr);
  update(undo, FXKPvBrowser::ID_UNDO);
  update(redo, FXKPvBrowser::ID_REDO);
  EXPECT_EQ(redo->getText(), FX::FXString("Redo hiding partition"));
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_FALSE(undo->isEnabled());
}

TEST_F(GraphView, ALegendColourRepaintsEveryGraph) {
  Start({FourPartitions()});
  Open(600, 2);
  // The colours belong to the class, not to one browser, and would outlast this test; the old one
  // is put back at the end.
  const FX::FXColor before = FXKPvBrowser::color(FXKPvBrowser::COLOR_PRIMARY);
  const FX::FXColor chosen = FXRGB(0x20, 0xc0, 0x40);
  // Stands in for the user's choice: the colour travels in the message's data pointer, as a FOX
  // colour well sends it.
  legend[0]->handle(legend[0]->well(), FXSEL(FX::SEL_COMMAND, FXKPvColorControl::ID_COLOR),
                    reinterpret_cast<void*>(uintptr_t{chosen}));
  EXPECT_EQ(FXKPvBrowser::color(FXKPvBrowser::COLOR_PRIMARY), chosen & 0xffffff) << "kept without alpha";
  EXPECT_EQ(legend[0]->well()->getRGBA(), chosen | 0xff000000) << "shown opaque";
  EXPECT_NE(legend[1]->well()->getRGBA() & 0xffffff, chosen & 0xffffff);
  for (FXKPvGraphView* view : views) {
    int primaries = 0;
    for (const FXKPvGraphCell& c : view->lines()[0].cells)
      if (c.item->kind() == KIND_PRIMARY) {
        EXPECT_EQ(c.color & 0xffffff, chosen & 0xffffff);
        ++primaries;
      } else if (c.item->kind() == KIND_LOGICAL) {
        EXPECT_EQ(c.color, FXKPvBrowser::color(FXKPvBrowser::COLOR_LOGICAL));
      }
    // Without this count the loop would also pass on a graph that has no primary cell.
    EXPECT_EQ(primaries, 2);
    // The cells' colour fields alone don't prove a repaint; the pixels do.
    ExpectBandsPainted(view);
  }
  browser->setColor(FXKPvBrowser::COLOR_PRIMARY, before);
}

TEST_F(GraphView, EmptyDisksAndNarrowWindowsDrawWithoutHarm) {
  struct Case {
    const char* why;
    std::string script;
    int width;
  };
  const Case cases[] = {
      {"an empty disk: the disk cell and one free area", "label: dos\n", 500},
      {"a window narrower than the minimums: cells keep 24 pixels and scroll", FourPartitions("x.img"), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A string beginning with "label" is a partition script from which an image is made first; any
    // other string is passed to Start() as it is.
    const std::string image = c.script.rfind("label", 0) == 0 ? MakeImage(dir, "empty.img", {64ull << 20, c.script, {}})
                                                               : c.script;
    Start({image});
    Open(c.width, 1);
    FXKPvGraphView* view = views[0];
    ASSERT_EQ(view->lines().size(), 1u);
    for (const FXKPvGraphCell& cell : view->lines()[0].cells) {
      // The minimum of 24 pixels holds for partitions and free areas; the disk cell is exempt.
      EXPECT_GE(cell.width, cell.disk ? 0 : kGraphMinCellWidth);
      EXPECT_GE(cell.x, 0);
    }
    // The content may not shrink to the window: four partitions alone need 4 * 24 = 96 pixels,
    // more than the window's 60.
    EXPECT_GE(view->getContentWidth(), view->getDefaultWidth());
    ExpectBandsPainted(view);
    delete window;
    delete browser;
    // TearDown() deletes both pointers again, so they must be null by then. The lists are emptied
    // because the next Open() appends, and views[0] would otherwise be a deleted view.
    window = nullptr;
    browser = nullptr;
    views.clear();
    legend.clear();
    // Each case needs a fresh engine. The last SetUp() leaves the fixture ready for the TearDown()
    // that the test framework calls itself.
    TearDown();
    SetUp();
  }
}

// The application's part for the icons: every picture asked for is one square of a colour no
// cell is painted in; the names asked for are kept.
class PlainIconServices : public FXKAppServices {
 public:
  static constexpr FX::FXColor kIconColor = FXRGB(0x12, 0xc4, 0x5a);
  static constexpr int kIconSize = 32;
  explicit PlainIconServices(FX::FXApp* app) : app_(app) {}
  FX::FXApp* toolkitApp() override { return app_; }
  int callOnGuiThread(FXKCallFunction function, void* data) override { return function(data); }
  int endWaitAll() override { return 0; }
  void restoreWait(int) override {}
  FX::FXIcon* createIcon(const char* name, FX::FXuint, FX::FXColor) override {
    // Recorded before the icon is looked up, so repeated requests are kept too; a null name is
    // stored as an empty string.
    asked.emplace_back(name ? name : "");
    if (!icon_) {
      // IMAGE_OWNED gives the icon a pixel buffer for fill() to write to, and IMAGE_OPAQUE lets no
      // pixel drop out as transparent, so a whole icon shows exactly 32 * 32 pixels of its colour.
      icon_ = std::make_unique<FX::FXIcon>(app_, nullptr, 0, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_OPAQUE,
                                           kIconSize, kIconSize);
      icon_->fill(kIconColor);
    }
    return icon_.get();
  }
  FX::FXRegistry& settings() override { return registry_; }
  int messageBox(FX::FXWindow*, uint32_t, const FXWString&, const FXWString&, uint32_t, const FXWString&) override {
    return 0;
  }
  std::vector<std::string> asked;

 private:
  FX::FXApp* app_;
  std::unique_ptr<FX::FXIcon> icon_;
  FX::FXRegistry registry_;
};

// The disk cell draws the disk's middle-sized icon whole, at its left before the number, and
// grows to hold both.
TEST_F(GraphView, TheDiskCellShowsTheDisksIcon) {
  PlainIconServices services(app);
  // Installed before the engine and the window start, so that the request for the disk's icon
  // reaches this object.
  FXKAppServices* before = FXKAppServices::makeCurrent(&services);
  Start({FourPartitions()});
  Open(700, 1);
  FXKPvGraphView* view = views[0];
  ASSERT_EQ(view->lines().size(), 1u);
  const FXKPvGraphCell& disk = view->lines()[0].cells[0];
  ASSERT_TRUE(disk.disk);
  EXPECT_NE(std::find(services.asked.begin(), services.asked.end(), "item_disk_32.png"), services.asked.end());
  std::unique_ptr<FX::FXImage> image = Paint(view);
  // The bounds start inverted, so the first matching pixel sets all four; if none matches, right
  // and bottom stay at -1.
  int count = 0, left = disk.width, right = -1, top = disk.height, bottom = -1;
  for (int y = disk.y; y < disk.y + disk.height; ++y)
    for (int x = disk.x; x < disk.x + disk.width; ++x) {
      if ((image->getPixel(x, y) & 0xffffff) != (PlainIconServices::kIconColor & 0xffffff)) continue;
      ++count;
      left = std::min(left, x - disk.x), right = std::max(right, x - disk.x);
      top = std::min(top, y - disk.y), bottom = std::max(bottom, y - disk.y);
    }
  const int size = PlainIconServices::kIconSize;
  // 1024 matching pixels within bounds of 32 by 32 leave no room for a hole or a stray pixel.
  EXPECT_EQ(count, size * size) << "the icon, whole, and nothing else in its colour";
  EXPECT_EQ(left, 5);
  EXPECT_EQ(right - left + 1, size);
  EXPECT_EQ(bottom - top + 1, size);
  EXPECT_GE(top, 0);
  EXPECT_LT(bottom, disk.height);
  // The sum is 5 + 32 + 9 + 10 = 56 pixels at least.
  EXPECT_GE(view->diskCellWidth(), 5 + size + 9 + 10) << "room for the icon and the number beside it";
  // `services` is a local object, so the previous one must be current again before it goes out of
  // scope.
  FXKAppServices::makeCurrent(before);
}

}  // namespace
}  // namespace tabulon::test
