// The tool bars' buttons as the screen shows them: disabled pictures, the bars' uniform widths and
// the split buttons' labels. The binary runs twice: on an 8-bit display and on a 24-bit one
// (TABULON_DISPLAY_DEPTH says which it was given).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <algorithm>

#include "app/resource.h"
#include "gui/browser.h"
#include "gui/frame/combo_button.h"
#include "gui/frame/explorer_packer.h"
#include "gui/theme/greyed_picture.h"
#include "gui/theme/theme.h"
#include "gui/frame/toolbar_panel.h"
#include "program/application.h"
#include "tests/gui/kestrin_app.h"

#include <FXPNGImage.h>

using namespace FX;

namespace tabulon::test {
namespace {

FXKestrinApp* application() { return kestrinApplication("toolbar_test"); }

// Shows the window at the screen's top left, the pointer away from it, and lets the server draw it.
void showAndSettle(FXApp* app, FXTopWindow* window) {
  window->move(0, 0);
  window->show(PLACEMENT_DEFAULT);
  FXWindow* root = app->getRootWindow();
  root->setCursorPosition(root->getWidth() - 1, root->getHeight() - 1);
  for (int i = 0; i < 20; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
}

// ---- disabled pictures

// What a button's picture shows on the screen: the pixels that differ from the button's back
// colour, the colours they take, and how many of the enabled picture's edges (neighbours whose
// brightness differs plainly) still separate two different colours.
struct Look {
  int drawn = 0;
  std::set<FXColor> colours;
  int edges = 0, edges_kept = 0;
  int coloured = 0;  // drawn pixels that are not a grey
};

int brightness(FXColor c) { return (77 * FXREDVAL(c) + 151 * FXGREENVAL(c) + 28 * FXBLUEVAL(c)) >> 8; }

bool isGrey(FXColor c) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(FXREDVAL(c), FXGREENVAL(c)) <= 24 && d(FXGREENVAL(c), FXBLUEVAL(c)) <= 24 &&
         d(FXREDVAL(c), FXBLUEVAL(c)) <= 24;
}

// The look of the rectangle (x, y, w, h) of `shot`, with the edges taken from `enabled` (the same
// place while the button was enabled).
Look lookAt(FXImage* shot, FXImage* enabled, FXint x, FXint y, FXint w, FXint h) {
  Look look;
  const FXColor back = shot->getPixel(x - 2, y - 2);
  for (FXint j = y; j < y + h; ++j)
    for (FXint i = x; i < x + w; ++i) {
      const FXColor c = shot->getPixel(i, j);
      if (c != back) {
        ++look.drawn;
        look.colours.insert(c);
        look.coloured += !isGrey(c);
      }
      for (auto [ni, nj] : {std::pair{i + 1, j}, std::pair{i, j + 1}}) {
        if (ni >= x + w || nj >= y + h) continue;
        const int contrast = brightness(enabled->getPixel(i, j)) - brightness(enabled->getPixel(ni, nj));
        if (contrast > -64 && contrast < 64) continue;
        ++look.edges;
        look.edges_kept += shot->getPixel(i, j) != shot->getPixel(ni, nj);
      }
    }
  return look;
}

// A tool bar with three buttons of the main window in the program's own colours: Commit and Create
// (plain tool-bar buttons) and Undo (a split button).
struct ToolBarWindow {
  explicit ToolBarWindow(FXKestrinApp* app) : window(app, "bar", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 80) {
    auto* bar = new FXHorizontalFrame(&window, LAYOUT_FILL_X | FRAME_RAISED, 0, 0, 0, 0, 10, 10, 10, 10, 10, 0);
    popup = new FXPopup(&window);
    new FXLabel(popup, "steps");
    const FXuint options = BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT;
    auto plain = [&](const char* caption, const std::string& stem) {
      return new FXKExplorerButton(bar, caption, app->createIcon((stem + "_16.png").c_str()),
                                   app->createIcon((stem + "_24.png").c_str()),
                                   app->createIcon((stem + "_32.png").c_str()), nullptr, 0, options);
    };
    commit = plain("Commi&t\t\tCommit pending operations", "icon_commit");
    create = plain("&Create\t\tCreate a partition", "icon_operation_create");
    undo = new FXKExplorerComboButton(bar, "&Undo\tUndo\tUndo last action", app->createIcon("icon_undo_16.png"),
                                      app->createIcon("icon_undo_24.png"), app->createIcon("icon_undo_32.png"),
                                      popup, nullptr, 0);
    window.create();
    showAndSettle(app, &window);
  }
  ~ToolBarWindow() { window.hide(); }
  FXMainWindow window;
  FXPopup* popup;
  FXKExplorerButton* commit;
  FXKExplorerButton* create;
  FXKExplorerComboButton* undo;
};

// The picture's place on the screen: the button's inside less its padding (for a split button,
// left of the arrow part).
FXRectangle picturePlace(FXLabel* button) {
  FXint x = 0, y = 0;
  button->translateCoordinatesTo(x, y, button->getRoot(), button->getPadLeft(), button->getPadTop());
  return FXRectangle(x, y, button->getIcon()->getWidth(), button->getIcon()->getHeight());
}

// A disabled button keeps its picture's shapes, greyed: at least half of what the enabled picture
// draws is still drawn (a screen of 256 colours dithers the greys nearest the back colour into it),
// two thirds of its edges still part two colours, and no pixel keeps a colour. The toolkit's own disabled look (the dark pixels embossed) left empty outlines, and on
// an 8-bit screen, whose shadow colour is its back colour, next to nothing.
TEST(DisabledButtons, ShowTheirPicturesGreyedWithTheirShapes) {
  FXKestrinApp* app = application();
  ToolBarWindow bar(app);
  std::unique_ptr<FXImage> enabled = screenshot(app, "toolbar-enabled.png");
  ASSERT_NE(enabled, nullptr);
  for (FXLabel* b : {static_cast<FXLabel*>(bar.commit), static_cast<FXLabel*>(bar.create),
                     static_cast<FXLabel*>(bar.undo)})
    b->disable();
  showAndSettle(app, &bar.window);
  std::unique_ptr<FXImage> disabled = screenshot(app, "toolbar-disabled.png");
  ASSERT_NE(disabled, nullptr);
  struct row {
    const char* name;
    FXLabel* button;
  } rows[] = {{"Commit", bar.commit}, {"Create", bar.create}, {"Undo", bar.undo}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(r.button->getIcon(), nullptr);
    const FXRectangle at = picturePlace(r.button);
    const Look before = lookAt(enabled.get(), enabled.get(), at.x, at.y, at.w, at.h);
    const Look after = lookAt(disabled.get(), enabled.get(), at.x, at.y, at.w, at.h);
    ASSERT_GT(before.drawn, 40) << "no picture on the enabled button";
    EXPECT_GE(after.drawn * 2, before.drawn) << "drawn pixels: " << after.drawn << " of " << before.drawn;
    EXPECT_GE(after.edges_kept * 3, before.edges * 2) << "edges kept: " << after.edges_kept << " of " << before.edges;
    EXPECT_EQ(after.coloured, 0) << "pixels not greyed";
  }
}

// The split button's arrow stands apart from the back colour when the button is disabled, on every
// screen: at 8 bits the shadow colour it is drawn in is the back colour itself.
TEST(DisabledButtons, TheSplitButtonsArrowStaysVisible) {
  FXKestrinApp* app = application();
  ToolBarWindow bar(app);
  bar.undo->disable();
  showAndSettle(app, &bar.window);
  std::unique_ptr<FXImage> shot = screenshot(app, "toolbar-disabled-arrow.png");
  ASSERT_NE(shot, nullptr);
  FXint x = 0, y = 0;
  FXKComboButton* undo = bar.undo;
  undo->translateCoordinatesTo(x, y, undo->getRoot(), undo->getWidth() - undo->arrowWidth(), 0);
  const FXColor back = shot->getPixel(x + 1, y + 1);
  int drawn = 0;
  for (FXint j = y; j < y + undo->getHeight(); ++j)
    for (FXint i = x; i < x + undo->arrowWidth(); ++i) drawn += shot->getPixel(i, j) != back;
  // The triangle is 9 + 7 + 5 + 3 + 1 pixels.
  EXPECT_GE(drawn, 25) << "the arrow part of a disabled split button is empty";
}

// ---- the tool bar

// Records what a tool bar tells its target.
class BarTarget : public FXObject {
  FXDECLARE(BarTarget)
 public:
  long onCreate(FXObject* sender, FXSelector, void*) {
    created.push_back(sender);
    return 0;
  }
  long onDestroy(FXObject* sender, FXSelector, void*) {
    destroyed.push_back(sender);
    return 0;
  }
  std::vector<FXObject*> created, destroyed;
};
FXDEFMAP(BarTarget) BarTargetMap[] = {FXMAPFUNC(SEL_CREATE, 0, BarTarget::onCreate),
                                      FXMAPFUNC(SEL_DESTROY, 0, BarTarget::onDestroy)};
FXIMPLEMENT(BarTarget, FXObject, BarTargetMap, ARRAYNUMBER(BarTargetMap))

// Every shown button of a tool bar is as wide as the widest (the split button here), a separator
// keeps its own width, a hidden button takes no room; the bar is as wide as that row with its
// spacing, paddings and borders, as high as its tallest button with its paddings and borders, and
// lays the row out left to right at those widths and its inner height. The bar tells its target
// when it is made on the display and when it leaves it, and answers its title when asked.
TEST(ToolBar, EveryButtonTakesTheWidestButtonsWidthAndASeparatorItsOwn) {
  FXKestrinApp* app = application();
  BarTarget told;
  FXMainWindow window(app, "bar", nullptr, nullptr, DECOR_ALL, 0, 0, 500, 100);
  auto* bar = new FXKExplorerToolbar(&window, &told, PACK_UNIFORM_HEIGHT | FRAME_RAISED);
  bar->setTitle("Standard");
  auto* popup = new FXPopup(&window);
  new FXLabel(popup, "steps");
  const FXuint options = BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT;
  auto plain = [&](const char* caption, const std::string& stem) {
    return new FXKExplorerButton(bar, caption, app->createIcon((stem + "_16.png").c_str()),
                                 app->createIcon((stem + "_24.png").c_str()), app->createIcon((stem + "_32.png").c_str()),
                                 nullptr, 0, options);
  };
  auto* undo = new FXKExplorerComboButton(bar, "&Undo\tUndo\tUndo last action", app->createIcon("icon_undo_16.png"),
                                          app->createIcon("icon_undo_24.png"), app->createIcon("icon_undo_32.png"),
                                          popup, nullptr, 0);
  auto* commit = plain("Commi&t\t\tCommit pending operations", "icon_commit");
  auto* separator = new FXVerticalSeparator(bar, SEPARATOR_GROOVE | LAYOUT_FILL_Y);
  auto* create = plain("&Create\t\tCreate a partition", "icon_operation_create");
  auto* hidden = plain("&Delete\t\tDelete the partition", "icon_operation_delete");
  hidden->hide();
  EXPECT_TRUE(told.created.empty());
  window.create();
  EXPECT_EQ(told.created, std::vector<FXObject*>{bar}) << "the target was not told the bar was made";
  showAndSettle(app, &window);

  ASSERT_GT(undo->getDefaultWidth(), commit->getDefaultWidth()) << "the split button is the widest";
  const FXint uniform = undo->getDefaultWidth();
  const FXint frame = 2 * bar->getBorderWidth();
  EXPECT_EQ(bar->getDefaultWidth(), 3 * uniform + separator->getDefaultWidth() + 4 * bar->getHSpacing() +
                                        bar->getPadLeft() + bar->getPadRight() + frame);
  const FXint tallest = std::max({undo->getDefaultHeight(), commit->getDefaultHeight(), create->getDefaultHeight(),
                                  separator->getDefaultHeight()});
  EXPECT_EQ(bar->getDefaultHeight(), tallest + bar->getPadTop() + bar->getPadBottom() + frame);

  bar->resize(bar->getDefaultWidth(), bar->getDefaultHeight() + 10);
  bar->layout();
  const FXint inner = bar->getHeight() - bar->getPadTop() - bar->getPadBottom() - frame;
  FXint x = bar->getBorderWidth() + bar->getPadLeft();
  for (FXWindow* child : {static_cast<FXWindow*>(undo), static_cast<FXWindow*>(commit),
                          static_cast<FXWindow*>(separator), static_cast<FXWindow*>(create)}) {
    const FXint w = child == separator ? separator->getDefaultWidth() : uniform;
    EXPECT_EQ(child->getX(), x) << child->getClassName();
    EXPECT_EQ(child->getY(), bar->getBorderWidth() + bar->getPadTop()) << child->getClassName();
    EXPECT_EQ(child->getWidth(), w) << child->getClassName();
    EXPECT_EQ(child->getHeight(), inner) << child->getClassName();
    x += w + bar->getHSpacing();
  }

  FXString title;
  EXPECT_EQ(bar->handle(nullptr, FXSEL(SEL_COMMAND, FXKExplorerToolbar::ID_QUERY_TITLE), &title), 1);
  EXPECT_STREQ(title.text(), "Standard");

  window.hide();
  window.destroy();
  EXPECT_EQ(told.destroyed, std::vector<FXObject*>{bar}) << "the target was not told the bar left the display";
}

// ---- the panel's bars

// A panel (raised, uneven paddings) holding three raised bars of two, three and four buttons.
struct PanelWindow {
  explicit PanelWindow(FXKestrinApp* app) : window(app, "panel", nullptr, nullptr, DECOR_ALL, 0, 0, 600, 120) {
    panel = new FXKExplorerToolbarPanel(&window, LAYOUT_FILL_X | FRAME_RAISED, 0, 0, 0, 0, 3, 7, 1, 2);
    const char* stems[] = {"icon_operation_copy", "icon_operation_move", "icon_operation_resize", "icon_commit"};
    for (int buttons : {2, 3, 4}) {
      auto* bar = new FXKExplorerToolbar(panel, nullptr, PACK_UNIFORM_HEIGHT | FRAME_RAISED | LAYOUT_FILL_Y);
      for (int b = 0; b < buttons; ++b) {
        const std::string stem = stems[b];
        new FXKExplorerButton(bar, "Button\tTip", app->createIcon((stem + "_16.png").c_str()),
                              app->createIcon((stem + "_24.png").c_str()), app->createIcon((stem + "_32.png").c_str()),
                              nullptr, 0, BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT);
      }
      bars.push_back(bar);
    }
    window.create();
    showAndSettle(app, &window);
  }
  ~PanelWindow() { window.hide(); }
  // The window made `w` wide and laid out. The server's answer to the resize is waited for and taken
  // here: one arriving late, under load, would size the window back in the middle of a later step.
  void widen(FXint w) {
    window.resize(w, window.getHeight());
    window.getApp()->flush(true);
    window.getApp()->runWhileEvents();
    window.layout();
  }
  FXint rightEdge() const { return panel->getWidth() - panel->getBorderWidth() - panel->getPadRight(); }
  FXMainWindow window;
  FXKExplorerToolbarPanel* panel;
  std::vector<FXKExplorerToolbar*> bars;
};

// The shown bars sit side by side from the panel's left edge (inside its border and padding) moved
// by the scroll, each at its default width and the panel's inner height; when `stretched`, the last
// shown bar reaches the right edge instead.
void expectBarsPlaced(const PanelWindow& p, bool stretched) {
  FXKExplorerToolbarPanel* panel = p.panel;
  std::vector<FXKExplorerToolbar*> shown;
  for (FXKExplorerToolbar* bar : p.bars)
    if (bar->shown()) shown.push_back(bar);
  const FXint inner = panel->getHeight() - panel->getPadTop() - panel->getPadBottom() - 2 * panel->getBorderWidth();
  FXint x = panel->scrollOffset() + panel->getBorderWidth() + panel->getPadLeft();
  for (FXKExplorerToolbar* bar : shown) {
    const bool last = bar == shown.back();
    const FXint w = last && stretched ? p.rightEdge() - x : bar->getDefaultWidth();
    EXPECT_EQ(bar->getX(), x) << "bar of " << bar->numChildren() << " buttons";
    EXPECT_EQ(bar->getWidth(), w) << "bar of " << bar->numChildren() << " buttons";
    EXPECT_EQ(bar->getY(), panel->getBorderWidth() + panel->getPadTop());
    EXPECT_EQ(bar->getHeight(), inner);
    x += bar->getDefaultWidth();
  }
  if (stretched) {
    EXPECT_GT(shown.back()->getWidth(), shown.back()->getDefaultWidth()) << "nothing was stretched";
  }
}

// In a panel wider than its bars the last shown bar is stretched to the right edge, and a hidden bar
// takes no part (a hidden last bar leaves the one before it to be stretched); the panel still asks
// for the bars' default widths only, and shows no arrow. A panel just as wide as its bars
// stretches nothing.
TEST(ToolBarPanel, TheLastShownBarReachesTheRightEdgeOfAWiderPanel) {
  FXKestrinApp* app = application();
  struct Row {
    const char* name;
    int hidden;  // the bar hidden, or -1
    FXint spare; // pixels of the panel beyond the bars' default widths
  } rows[] = {
      {"every bar shown", -1, 150},
      {"the last bar hidden", 2, 150},
      {"a middle bar hidden", 1, 150},
      {"no pixel to spare", -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PanelWindow p(app);
    if (row.hidden >= 0) p.bars[row.hidden]->hide();
    FXint content = 0;
    for (FXKExplorerToolbar* bar : p.bars)
      if (bar->shown()) content += bar->getDefaultWidth();
    const FXint frame = 2 * p.panel->getBorderWidth() + p.panel->getPadLeft() + p.panel->getPadRight();
    ASSERT_EQ(p.panel->getDefaultWidth(), content + frame);
    p.widen(content + frame + row.spare);
    ASSERT_EQ(p.panel->getWidth(), content + frame + row.spare);
    expectBarsPlaced(p, row.spare > 0);
    EXPECT_EQ(p.panel->getDefaultWidth(), content + frame) << "the stretch changed what the panel asks for";
    EXPECT_EQ(p.panel->scrollOffset(), 0);
    EXPECT_FALSE(p.panel->leftArrow()->shown());
    EXPECT_FALSE(p.panel->rightArrow()->shown());
  }
}

// Bars wider than the panel keep their default widths at every scroll step: the right arrow takes
// them to where the last one ends at the right edge, the left arrow back to the start. Widened past
// its bars while scrolled, the panel starts them at its left edge again and stretches the last.
TEST(ToolBarPanel, BarsWiderThanThePanelKeepTheirWidthsAsTheyScroll) {
  FXKestrinApp* app = application();
  PanelWindow p(app);
  const FXint wanted = p.panel->getDefaultWidth();
  p.widen(wanted - 70);
  ASSERT_TRUE(p.panel->rightArrow()->shown()) << "the bars fit the panel";
  EXPECT_FALSE(p.panel->leftArrow()->shown());
  expectBarsPlaced(p, false);
  auto press = [&](FXArrowButton* arrow) {
    p.panel->handle(arrow, FXSEL(SEL_COMMAND, arrow->getSelector()), nullptr);
    expectBarsPlaced(p, false);
  };
  for (int i = 0; i < 10 && p.panel->rightArrow()->shown(); ++i) press(p.panel->rightArrow());
  EXPECT_FALSE(p.panel->rightArrow()->shown()) << "the right arrow never reached the end";
  EXPECT_TRUE(p.panel->leftArrow()->shown());
  EXPECT_EQ(p.bars.back()->getX() + p.bars.back()->getWidth(), p.rightEdge()) << "the last bar does not end at the edge";
  EXPECT_EQ(p.panel->scrollOffset(), -70);
  // Laid out again where it is, the panel keeps the scroll and the widths.
  p.panel->recalc();
  p.window.layout();
  EXPECT_EQ(p.panel->scrollOffset(), -70);
  expectBarsPlaced(p, false);
  for (int i = 0; i < 10 && p.panel->leftArrow()->shown(); ++i) press(p.panel->leftArrow());
  EXPECT_EQ(p.panel->scrollOffset(), 0);
  EXPECT_TRUE(p.panel->rightArrow()->shown());

  for (int i = 0; i < 10 && p.panel->rightArrow()->shown(); ++i) press(p.panel->rightArrow());
  p.widen(wanted + 40);
  EXPECT_EQ(p.panel->scrollOffset(), 0);
  EXPECT_FALSE(p.panel->leftArrow()->shown());
  EXPECT_FALSE(p.panel->rightArrow()->shown());
  expectBarsPlaced(p, true);
}

// ---- the split button's label and state

// A label of many words on the split button wraps so that the button, arrow part included, stays
// within 90 pixels; a short one stays on one line; without labels the button is its picture's size.
TEST(SplitButton, ALongLabelWrapsWithinNinetyPixels) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "bar", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 200);
  auto* row = new FXHorizontalFrame(&window, LAYOUT_FILL_X);
  auto* popup = new FXPopup(&window);
  new FXLabel(popup, "steps");
  auto make = [&](const char* caption) {
    return new FXKExplorerComboButton(row, caption, app->createIcon("icon_undo_16.png"),
                                      app->createIcon("icon_undo_24.png"), app->createIcon("icon_undo_32.png"), popup,
                                      nullptr, 0);
  };
  auto* long_one = make("&Undo the last operation of the list\tUndo\tUndo last action");
  auto* short_one = make("&Undo\tUndo\tUndo last action");
  window.create();
  for (FXKExplorerComboButton* b : {long_one, short_one}) b->applyStyle(3, true);
  const FXString text = long_one->getText();
  EXPECT_GE(text.contains('\n'), 1) << text.text();
  FXString joined = text;
  joined.substitute('\n', ' ');
  EXPECT_STREQ(joined.text(), "Undo the last operation of the list") << "words lost or changed in the wrap";
  const FXint room = FXKExplorerComboButton::kMaximumWidth - long_one->getPadLeft() - long_one->getPadRight() -
                     2 * long_one->getBorderWidth();
  for (FXint n = 0; n <= text.contains('\n'); ++n) {
    const FXString line = text.section('\n', n);
    EXPECT_LE(long_one->getFont()->getTextWidth(line.text(), line.length()), room) << line.text();
  }
  EXPECT_LE(long_one->getDefaultWidth(), 90);
  EXPECT_STREQ(short_one->getText().text(), "Undo");
  EXPECT_LT(short_one->getDefaultWidth(), 90);
  short_one->applyStyle(2, false);
  EXPECT_EQ(short_one->getDefaultWidth(), 24 + 7 + 21 + 2) << "picture, padding, arrow part and frame";
}

// The browser stand-in: a document whose views are told its changes, and the target of the split
// button, which counts the times it is asked for the button's state and answers with `enabled`.
class StepsTarget : public FXObject {
  FXDECLARE(StepsTarget)
 public:
  long onUpdate(FXObject* sender, FXSelector, void*) {
    ++asked;
    sender->handle(this, FXSEL(SEL_COMMAND, enabled ? FXWindow::ID_ENABLE : FXWindow::ID_DISABLE), nullptr);
    return 1;
  }
  int asked = 0;
  bool enabled = true;
};
FXDEFMAP(StepsTarget) StepsTargetMap[] = {FXMAPFUNC(SEL_UPDATE, 10032, StepsTarget::onUpdate)};
FXIMPLEMENT(StepsTarget, FXObject, StepsTargetMap, ARRAYNUMBER(StepsTargetMap))

// A tool-bar button is not asked about its state by the toolkit's idle update: it asks its
// target once after the browser's notice reaches it through its tool bar, at the next idle update,
// with the notices of a burst collected; while its bar is hidden the notice waits for the bar to
// show. `make` puts the button on the bar with the target.
template <typename Button, typename Make>
void asksItsTargetOnceAfterEachNotice(Make make) {
  FXKestrinApp* app = application();
  FXKDocument browser;
  StepsTarget steps;
  FXMainWindow window(app, "bar", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 80);
  auto* bar = new FXKExplorerToolbar(&window, &browser, PACK_UNIFORM_HEIGHT | FRAME_RAISED);
  Button* button = make(&window, bar, &steps);
  window.create();
  showAndSettle(app, &window);
  // One whole update pass: the idle turns above may not have reached the button yet.
  app->forceRefresh();
  EXPECT_EQ(browser.viewCount(), 1u) << "the tool bar did not join the browser's views";
  EXPECT_EQ(steps.asked, 1) << "asked once when first shown";
  for (int i = 0; i < 5; ++i) app->forceRefresh();
  EXPECT_EQ(steps.asked, 1) << "the idle update asked the target";

  steps.enabled = false;
  browser.notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t(0x200)));
  browser.notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t(0x20)));
  EXPECT_EQ(button->pendingMask(), 0x220u) << "the notices were not collected";
  EXPECT_EQ(steps.asked, 1) << "asked at the notice itself, before the idle update";
  app->forceRefresh();
  EXPECT_EQ(steps.asked, 2) << "one question for the burst of notices";
  EXPECT_EQ(button->pendingMask(), 0u);
  EXPECT_FALSE(button->isEnabled()) << "the target's answer was not taken";
  app->forceRefresh();
  EXPECT_EQ(steps.asked, 2);

  bar->hide();
  steps.enabled = true;
  browser.notifyViews(SEL_CHANGED, reinterpret_cast<void*>(uintptr_t(0x200)));
  app->forceRefresh();
  EXPECT_EQ(steps.asked, 2) << "asked while its bar is hidden";
  EXPECT_FALSE(button->isEnabled());
  bar->show();
  app->forceRefresh();
  EXPECT_EQ(steps.asked, 3) << "the waiting notice was not read when the bar came back";
  EXPECT_TRUE(button->isEnabled());
  window.hide();
}

TEST(SplitButton, AsksItsTargetOnceAfterEachNoticeNotOnEveryIdleTurn) {
  asksItsTargetOnceAfterEachNotice<FXKExplorerComboButton>([](FXMainWindow* window, FXKExplorerToolbar* bar,
                                                              FXObject* target) {
    FXKestrinApp* app = application();
    auto* popup = new FXPopup(window);
    new FXLabel(popup, "steps");
    return new FXKExplorerComboButton(bar, "&Undo\tUndo\tUndo last action", app->createIcon("icon_undo_16.png"),
                                      app->createIcon("icon_undo_24.png"), app->createIcon("icon_undo_32.png"), popup,
                                      target, 10032);
  });
}

TEST(ToolBarButton, AsksItsTargetOnceAfterEachNoticeNotOnEveryIdleTurn) {
  asksItsTargetOnceAfterEachNotice<FXKExplorerButton>([](FXMainWindow*, FXKExplorerToolbar* bar, FXObject* target) {
    FXKestrinApp* app = application();
    return new FXKExplorerButton(bar, "&Commit\tCommit\tApply the pending operations",
                                 app->createIcon("icon_commit_16.png"), app->createIcon("icon_commit_24.png"),
                                 app->createIcon("icon_commit_32.png"), target, 10032,
                                 BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT);
  });
}

// The greyed copy keeps the picture's size and shape (its see-through pixels untouched), turns every
// drawn pixel grey, its brightness half-way to the back colour's (three quarters of the picture's
// own contrast kept at 8 bits), keeps brighter pixels brighter, and is not made of a picture that
// keeps no pixels.
TEST(GreyedPicture, KeepsShapeAndBrightnessOrderInGrey) {
  FXKestrinApp* app = application();
  FXColor pixels[4] = {FXRGBA(0, 0, 0, 0), FXRGBA(200, 0, 0, 255), FXRGBA(0, 0, 120, 255), FXRGBA(255, 255, 255, 128)};
  FXIcon picture(app, pixels, 0, IMAGE_KEEP, 2, 2);
  const FXColor back = FXRGB(212, 208, 200);
  std::unique_ptr<FXIcon> greyed(makeGreyedIcon(app, &picture, back));
  ASSERT_NE(greyed, nullptr);
  EXPECT_EQ(greyed->getWidth(), 2);
  EXPECT_EQ(greyed->getHeight(), 2);
  EXPECT_EQ(greyed->getPixel(0, 0), pixels[0]) << "a see-through pixel changed";
  for (auto [x, y] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
    const FXColor c = greyed->getPixel(x, y);
    EXPECT_TRUE(isGrey(c)) << x << "," << y << ": " << std::hex << c;
    EXPECT_EQ(FXALPHAVAL(c), FXALPHAVAL(pixels[y * 2 + x])) << x << "," << y;
  }
  // Red is brighter than dark blue and white brighter than both.
  EXPECT_GT(brightness(greyed->getPixel(1, 0)), brightness(greyed->getPixel(0, 1)));
  EXPECT_GT(brightness(greyed->getPixel(1, 1)), brightness(greyed->getPixel(1, 0)));
  // White on a back of brightness 208: half of the difference kept, three quarters at 8 bits.
  const int white = expectedDepth() > 8 ? 208 + 47 * 2 / 4 : 208 + 47 * 3 / 4;
  EXPECT_EQ(greyed->getPixel(1, 1), FXRGBA(white, white, white, 128));

  FXIcon no_pixels(app, nullptr, 0, 0, 2, 2);
  EXPECT_EQ(makeGreyedIcon(app, &no_pixels, back), nullptr);
}

// ---- the tool dock

// A child of a fixed default size.
class Block : public FXFrame {
 public:
  Block(FXComposite* container, FXint w, FXint h, FXuint opts) : FXFrame(container, opts), w_(w), h_(h) {}
  FXint getDefaultWidth() override { return w_; }
  FXint getDefaultHeight() override { return h_; }

 private:
  FXint w_, h_;
};

// The toolkit's tab: 9 pixels across when open; folded, 9 pixels high.
constexpr FXint kTabThickness = 9;

// A dock of two rows, each behind its tab: a row of a filling block (200 x 30), and a row of a block
// of 150 x 40 and a filling block of 50 x 20. Uneven paddings, 480 wide.
struct DockWindow {
  explicit DockWindow(FXKestrinApp* app) : window(app, "dock", nullptr, nullptr, DECOR_ALL, 0, 0, 480, 160) {
    dock = new FXKExplorerPacker(&window, LAYOUT_FILL_X, 0, 0, 0, 0, 3, 7, 1, 2);
    first_tab = new FXKToolbarTab(dock, dock, FXKExplorerPacker::ID_REBUILD_ROWS, FRAME_RAISED | LAYOUT_SIDE_LEFT);
    menu = new Block(dock, 200, 30, LAYOUT_FILL_X);
    second_tab = new FXKToolbarTab(dock, dock, FXKExplorerPacker::ID_REBUILD_ROWS, FRAME_RAISED | LAYOUT_SIDE_LEFT);
    bars = new Block(dock, 150, 40, 0);
    rest = new Block(dock, 50, 20, LAYOUT_FILL_X);
    window.create();
    showAndSettle(app, &window);
  }
  ~DockWindow() { window.hide(); }
  void settle() {
    for (int i = 0; i < 10; ++i) {
      window.getApp()->repaint();
      window.getApp()->flush(true);
      window.getApp()->runWhileEvents();
      FXThread::sleep(20000000);
    }
  }
  FXMainWindow window;
  FXKExplorerPacker* dock;
  FXKToolbarTab *first_tab, *second_tab;
  Block *menu, *bars, *rest;
};

struct Place {
  FXint x, y, w, h;
  bool operator==(const Place& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "(" << p.x << ", " << p.y << ", " << p.w << " x " << p.h << ")";
}
Place placeOf(FXWindow* w) { return {w->getX(), w->getY(), w->getWidth(), w->getHeight()}; }

// Each tab begins a row with the children after it, left to right from the left padding; a filling
// child takes the rest of its row, the others their default widths, and a row is as tall as its
// tallest child (an open tab as tall as the window it folds). A folded tab hides its window and
// lies in a row of its own, the rows below moving up; opened again, everything is back. The dock
// asks for its rows' heights and its widest row.
TEST(ExplorerPacker, EachTabBeginsARowAndFoldingItLaysTheRowsOutAgain) {
  FXKestrinApp* app = application();
  DockWindow d(app);
  const FXint left = 3, top = 1, inner = 480 - 3 - 7;
  FXKToolbarTab* tabs[] = {d.first_tab, d.second_tab};
  struct Row {
    const char* name;
    int folded;  // the tab folded, or -1
    std::set<FXWindow*> starts;
    Place first_tab, menu, second_tab, bars, rest;
    FXint height;  // default height
  } rows[] = {
      {"both open", -1, {d.first_tab, d.second_tab},
       {left, top, kTabThickness, 30}, {left + 9, top, inner - 9, 30},
       {left, top + 30, kTabThickness, 40}, {left + 9, top + 30, 150, 40}, {left + 159, top + 30, inner - 159, 20},
       30 + 40 + 1 + 2},
      {"the menu row folded", 0, {d.second_tab},
       {left, top, -1, kTabThickness}, {},
       {left, top + 9, kTabThickness, 40}, {left + 9, top + 9, 150, 40}, {left + 159, top + 9, inner - 159, 20},
       9 + 40 + 1 + 2},
      {"the bar row folded", 1, {d.first_tab, d.second_tab},
       {left, top, kTabThickness, 30}, {left + 9, top, inner - 9, 30},
       {left, top + 30, -1, kTabThickness}, {}, {-1, top + 30, -1, 20},
       30 + 20 + 1 + 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.folded >= 0) tabs[row.folded]->collapse(TRUE, TRUE);
    d.window.layout();
    EXPECT_EQ(d.dock->rowStarts(), row.starts);
    EXPECT_EQ(d.dock->getDefaultHeight(), row.height);
    EXPECT_EQ(d.dock->getHeight(), row.height) << "the window did not follow the dock's rows";
    // A folded tab keeps the toolkit's length; the rest of its row is the dock's.
    auto expect = [](FXWindow* w, Place want) {
      Place got = placeOf(w);
      if (want.w < 0) want.w = got.w;
      if (want.x < 0) want.x = got.x;
      EXPECT_EQ(got, want);
    };
    expect(d.first_tab, row.first_tab);
    expect(d.second_tab, row.second_tab);
    if (row.folded != 0) expect(d.menu, row.menu);
    if (row.folded != 1) expect(d.bars, row.bars);
    expect(d.rest, row.rest);
    EXPECT_EQ(d.menu->shown(), row.folded != 0);
    EXPECT_EQ(d.bars->shown(), row.folded != 1);
    if (row.folded >= 0) {
      tabs[row.folded]->collapse(FALSE, TRUE);
      d.window.layout();
      EXPECT_EQ(placeOf(d.bars), (Place{left + 9, top + 30, 150, 40})) << "opened again, the rows are not back";
    }
  }
  EXPECT_EQ(d.dock->getDefaultWidth(), 9 + 150 + 50 + 3 + 7) << "not the widest row";
  // Narrower than the rows ask, a filling child takes what its row has left, less than it asks.
  d.window.resize(150, d.window.getHeight());
  d.window.layout();
  EXPECT_EQ(placeOf(d.menu), (Place{left + 9, top, 150 - 3 - 7 - 9, 30}));
}

// Without a tab before them the first children make the first row; a tab that follows only
// hidden children begins no new row.
TEST(ExplorerPacker, ChildrenBeforeTheFirstTabMakeTheFirstRow) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "rows", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 120);
  auto* dock = new FXKExplorerPacker(&window, LAYOUT_FILL_X);
  auto* a = new Block(dock, 40, 10, 0);
  auto* b = new Block(dock, 60, 25, 0);
  auto* tab = new FXKToolbarTab(dock, dock, FXKExplorerPacker::ID_REBUILD_ROWS, FRAME_RAISED | LAYOUT_SIDE_LEFT);
  auto* c = new Block(dock, 30, 15, LAYOUT_FILL_Y);
  window.create();
  window.layout();
  EXPECT_EQ(dock->rowStarts(), (std::set<FXWindow*>{a, tab}));
  EXPECT_EQ(placeOf(a), (Place{0, 0, 40, 10}));
  EXPECT_EQ(placeOf(b), (Place{40, 0, 60, 25}));
  EXPECT_EQ(placeOf(tab), (Place{0, 25, kTabThickness, 15}));
  EXPECT_EQ(placeOf(c), (Place{9, 25, 30, 15}));
  EXPECT_EQ(dock->getDefaultWidth(), 100);
  EXPECT_EQ(dock->getDefaultHeight(), 40);
  a->hide();
  b->hide();
  window.layout();
  EXPECT_EQ(dock->rowStarts(), (std::set<FXWindow*>{tab}));
  EXPECT_EQ(placeOf(tab), (Place{0, 0, kTabThickness, 15}));
  EXPECT_EQ(dock->getDefaultHeight(), 15);
}

// The grip dots, 5 pixels apart along the tab's length: (length - 7) / 5 of them, the first at the
// leftover's half past 7.
TEST(ToolbarTab, GripDotsFollowTheTabsLength) {
  struct Row {
    FXint length;
    std::vector<FXint> dots;
  } rows[] = {{11, {}}, {12, {7}}, {23, {7, 12, 17}}, {24, {8, 13, 18}}, {36, {9, 14, 19, 24, 29}}};
  for (const Row& row : rows) EXPECT_EQ(FXKToolbarTab::gripDots(row.length), row.dots) << "length " << row.length;
}

// The screen's colour at (x, y) of a window.
FXColor screenAt(FXImage* shot, FXWindow* w, FXint x, FXint y) {
  FXint sx = 0, sy = 0;
  w->translateCoordinatesTo(sx, sy, w->getRoot(), x, y);
  const FXColor c = shot->getPixel(sx, sy);
  return FXRGB(FXREDVAL(c), FXGREENVAL(c), FXBLUEVAL(c));
}
FXColor pictureAt(FXImage* picture, FXint x, FXint y) {
  const FXColor c = picture->getPixel(x, y);
  return FXRGB(FXREDVAL(c), FXGREENVAL(c), FXBLUEVAL(c));
}

// Under the image theme an open tab shows its state's cell of the open face (away from the
// pointer, under it, held down, disabled) and its grip dots down its middle; folded, the folded
// face's cell and the dots along it.
TEST(ToolbarTab, UnderTheImageThemeItShowsItsStatesCellAndItsGripDots) {
  FXKestrinApp* app = application();
  if (expectedDepth() <= 8) GTEST_SKIP() << "the image theme is for screens of more than 8 bits";
  DockWindow d(app);
  FXKToolbarTab* tab = d.second_tab;  // open beside a window 40 high
  FXImage* open = FXKToolbarTab::picture(app, FXKToolbarTab::PICTURE_OPEN);
  FXImage* folded = FXKToolbarTab::picture(app, FXKToolbarTab::PICTURE_FOLDED);
  FXImage* dot = FXKToolbarTab::picture(app, FXKToolbarTab::PICTURE_DOT);
  ASSERT_TRUE(open && folded && dot);
  ASSERT_EQ(tab->getHeight(), 40);
  std::set<FXColor> corners;
  auto shotOf = [&](const char* name) {
    d.settle();
    std::unique_ptr<FXImage> shot = screenshot(app, name);
    EXPECT_NE(shot, nullptr);
    return shot;
  };
  auto expectCell = [&](FXImage* shot, FXImage* face, FXint cell) {
    const FXint cell_h = face->getHeight() / 4;
    EXPECT_EQ(screenAt(shot, tab, 1, 1), pictureAt(face, 1, cell * cell_h + 1)) << "not cell " << cell;
    corners.insert(screenAt(shot, tab, 1, 1));
  };
  // Down the column of the dots' left pixels: the dot's dark square exactly at each dot's two rows.
  auto expectDots = [&](FXImage* shot, bool along) {
    const FXColor dark = pictureAt(dot, 0, 0);
    const FXint length = along ? tab->getWidth() : tab->getHeight();
    const FXint across = ((along ? tab->getHeight() : tab->getWidth()) - 3) / 2;
    std::set<FXint> want;
    for (FXint at : FXKToolbarTab::gripDots(length)) want.insert({at, at + 1});
    std::set<FXint> got;
    for (FXint k = 0; k < length; ++k)
      if ((along ? screenAt(shot, tab, k, across) : screenAt(shot, tab, across, k)) == dark) got.insert(k);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(want.empty());
  };
  std::unique_ptr<FXImage> away = shotOf("tab-away.png");
  expectCell(away.get(), open, 0);
  expectDots(away.get(), false);
  FXint x = 0, y = 0;
  tab->translateCoordinatesTo(x, y, tab->getRoot(), 4, 20);
  app->getRootWindow()->setCursorPosition(x, y);
  expectCell(shotOf("tab-hot.png").get(), open, 1);
  FXEvent press{};
  press.type = SEL_LEFTBUTTONPRESS;
  press.code = LEFTBUTTON;
  press.win_x = 4;
  press.win_y = 20;
  tab->handle(tab, FXSEL(SEL_LEFTBUTTONPRESS, 0), &press);
  ASSERT_TRUE(tab->held());
  expectCell(shotOf("tab-pressed.png").get(), open, 2);
  tab->handle(tab, FXSEL(SEL_UNGRABBED, 0), &press);
  app->getRootWindow()->setCursorPosition(app->getRootWindow()->getWidth() - 1, app->getRootWindow()->getHeight() - 1);
  tab->disable();
  expectCell(shotOf("tab-disabled.png").get(), open, 3);
  tab->enable();
  EXPECT_EQ(corners.size(), 4u) << "the four states look alike";
  tab->collapse(TRUE, TRUE);
  d.window.layout();
  std::unique_ptr<FXImage> flat = shotOf("tab-folded.png");
  expectCell(flat.get(), folded, 0);
  expectDots(flat.get(), true);
}

// The classic paint (8 bits), and an upright tab under the image theme, look as the toolkit's own
// tab does.
TEST(ToolbarTab, ClassicAndUprightTabsLookAsTheToolkitsTab) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "tabs", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 100);
  auto* row = new FXHorizontalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 20, 0);
  const FXuint upright = expectedDepth() <= 8 ? 0 : TOOLBARTAB_VERTICAL;
  FXWindow* ours = new FXKToolbarTab(row, nullptr, 0, FRAME_RAISED | upright | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT);
  new Block(row, 20, 30, 0);
  FXWindow* toolkit = new FXToolBarTab(row, nullptr, 0, FRAME_RAISED | upright | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT);
  new Block(row, 20, 30, 0);
  for (FXWindow* tab : {ours, toolkit}) {
    tab->setWidth(30);
    tab->setHeight(40);
  }
  window.create();
  showAndSettle(app, &window);
  std::unique_ptr<FXImage> shot = screenshot(app, "tab-classic.png");
  ASSERT_NE(shot, nullptr);
  int differing = 0, marked = 0;
  for (FXint y = 0; y < 40; ++y)
    for (FXint x = 0; x < 30; ++x) {
      differing += screenAt(shot.get(), ours, x, y) != screenAt(shot.get(), toolkit, x, y);
      marked += screenAt(shot.get(), toolkit, x, y) != screenAt(shot.get(), toolkit, 15, 20);
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(marked, 0) << "the toolkit's tab drew nothing to compare";
  window.hide();
}

// Under the image theme the dock shows its picture stretched: the top seven rows and the bottom
// five as the picture's, the rows between in the colour of its seventh. The classic paint shows
// the back colour.
TEST(ExplorerPacker, ShowsItsPictureUnderTheImageThemeAndItsBackColourOtherwise) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "back", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 100);
  auto* dock = new FXKExplorerPacker(&window, LAYOUT_FILL_X);
  new Block(dock, 50, 30, 0);
  window.create();
  showAndSettle(app, &window);
  ASSERT_EQ(dock->getHeight(), 30);
  std::unique_ptr<FXImage> shot = screenshot(app, "dock-back.png");
  ASSERT_NE(shot, nullptr);
  FXImage* picture = FXKExplorerPacker::picture(app);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->getWidth(), 320);
  ASSERT_EQ(picture->getHeight(), 13);
  // The window's own back colour, below the dock, as the screen shows it.
  const FXColor back = screenAt(shot.get(), &window, 200, 80);
  for (FXint y = 0; y < 30; ++y) {
    FXColor want = back;
    if (expectedDepth() > 8) want = pictureAt(picture, 319, y < 7 ? y : y >= 25 ? y - 25 + 8 : 6);
    for (FXint x : {60, 200, 399}) EXPECT_EQ(screenAt(shot.get(), dock, x, y), want) << "at " << x << ", " << y;
  }
  // Made wider and lower, it shows the picture over its new size (its look is kept per size).
  window.resize(520, 100);
  dock->setLayoutHints(LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT);
  dock->setHeight(20);
  window.layout();
  showAndSettle(app, &window);
  ASSERT_EQ(dock->getWidth(), 520);
  std::unique_ptr<FXImage> wider = screenshot(app, "dock-back-wider.png");
  ASSERT_NE(wider, nullptr);
  for (FXint y = 0; y < 20; ++y) {
    FXColor want = back;
    if (expectedDepth() > 8) want = pictureAt(picture, 319, y < 7 ? y : y >= 15 ? y - 15 + 8 : 6);
    EXPECT_EQ(screenAt(wider.get(), dock, 519, y), want) << "at 519, " << y;
  }
  window.hide();
}

// ---- the themed face

// Under the image theme a plain tool-bar button shows the strip's raised row while the pointer is
// over it and the pressed row while it is down, framed to its size: the side columns at half height
// take the strip's columns there. Flat otherwise. The classic look (8 bits) is the toolkit's.
TEST(ToolBarButton, UnderTheImageThemeItsFaceComesFromTheStrip) {
  FXKestrinApp* app = application();
  if (expectedDepth() <= 8) GTEST_SKIP() << "the image theme is for screens of more than 8 bits";
  ASSERT_EQ(fxdrawhook, &FXKPainted::drawThemed);
  ToolBarWindow bar(app);
  FXImage* strip = FXKButton::picture(app, FXKButton::FACE_TOOLBAR);
  ASSERT_NE(strip, nullptr);
  ASSERT_GE(strip->getHeight(), 3 * FXKExplorerButton::kFaceRow);
  FXKExplorerButton* button = bar.create;
  FXint x = 0, y = 0;
  button->translateCoordinatesTo(x, y, button->getRoot(), 0, 0);
  const FXint w = button->getWidth(), h = button->getHeight();
  ASSERT_GE(w, 20);
  ASSERT_GE(h, 23);
  auto opaque = [](FXColor c) { return FXRGB(FXREDVAL(c), FXGREENVAL(c), FXBLUEVAL(c)); };
  // The colours of the button's two outer columns on each side at half height.
  auto sides = [&](FXImage* shot) {
    std::vector<FXColor> out;
    for (FXint i : {x, x + 1, x + w - 2, x + w - 1}) out.push_back(opaque(shot->getPixel(i, y + h / 2)));
    return out;
  };
  auto stripSides = [&](FXint row) {
    const FXint sy = row * FXKExplorerButton::kFaceRow + FXKExplorerButton::kFaceRow / 2;
    const FXint sw = strip->getWidth();
    std::vector<FXColor> out;
    for (FXint i : {0, 1, sw - 2, sw - 1}) out.push_back(opaque(strip->getPixel(i, sy)));
    return out;
  };
  auto settle = [&] {
    for (int i = 0; i < 10; ++i) {
      app->repaint();
      app->flush(true);
      app->runWhileEvents();
      FXThread::sleep(20000000);
    }
  };
  std::unique_ptr<FXImage> flat = screenshot(app, "toolbar-themed-flat.png");
  ASSERT_NE(flat, nullptr);
  const FXColor back = opaque(button->getBackColor());
  EXPECT_EQ(sides(flat.get()), (std::vector<FXColor>{back, back, back, back})) << "not flat away from the pointer";

  app->getRootWindow()->setCursorPosition(x + w / 2, y + h / 2);
  settle();
  std::unique_ptr<FXImage> hot = screenshot(app, "toolbar-themed-hot.png");
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(sides(hot.get()), stripSides(FXKExplorerButton::kFaceHot));

  button->setState(STATE_DOWN);
  settle();
  std::unique_ptr<FXImage> pressed = screenshot(app, "toolbar-themed-pressed.png");
  ASSERT_NE(pressed, nullptr);
  EXPECT_EQ(sides(pressed.get()), stripSides(FXKExplorerButton::kFacePressed));
  button->setState(STATE_UP);
  EXPECT_NE(stripSides(FXKExplorerButton::kFaceHot), stripSides(FXKExplorerButton::kFacePressed));
}

}  // namespace
}  // namespace tabulon::test
