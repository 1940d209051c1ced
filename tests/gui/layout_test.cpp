// Windows whose text changes while they are open, on a screen of 640x480 and one of 1280x1024: what
// they show is never cut at a window's or a label's edge. Pictures of the screen are kept in the
// build's screenshots folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/catalog.h"
#include "dialogs/operations/operation_dialog.h"
#include "dialogs/pending.h"
#include "gui/views/text_view.h"
#include "tests/gui/kestrin_app.h"

namespace tabulon::test {
namespace {

using namespace FX;

FXKestrinApp* application() { return kestrinApplication("layout_test"); }

std::string screenSize() {
  FXWindow* root = application()->getRootWindow();
  return std::to_string(root->getWidth()) + "x" + std::to_string(root->getHeight());
}

// Lets the window be drawn, then keeps a picture of the screen.
void Picture(const std::string& name) {
  FXApp* app = application();
  for (int i = 0; i < 20; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
  screenshot(app, name + "-" + screenSize() + ".png");
}

// The windows are made with the program's own font, or with one as wide as the framebuffer
// program's (8 pixels a letter), which is where the room ran out.
class Fonts : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH)); }
  void SetUp() override {
    FXApp* app = application();
    if (!GetParam()) return;
    saved_ = app->getNormalFont();
    wide_ = new FXFont(app, "DejaVu Sans Mono", 10);
    wide_->create();
    app->setNormalFont(wide_);
  }
  void TearDown() override {
    if (saved_) application()->setNormalFont(saved_);
    delete wide_;
  }
  std::string Name(const std::string& base) const { return base + (GetParam() ? "-wide-font" : ""); }
  FXFont* saved_ = nullptr;
  FXFont* wide_ = nullptr;
};

// Within the screen, and a label as wide as its text.
void ExpectOnScreen(FXWindow* window) {
  FXWindow* root = application()->getRootWindow();
  EXPECT_GE(window->getX(), 0);
  EXPECT_GE(window->getY(), 0);
  EXPECT_LE(window->getX() + window->getWidth(), root->getWidth());
  EXPECT_LE(window->getY() + window->getHeight(), root->getHeight());
}

time_t now = 1000;

// The commit's window counting down: the estimate beside its caption, the step's entry above.
TEST_P(Fonts, TheCommitWindowsLongestEstimateStandsWholeBesideItsCaption) {
  FXKestrinApp* app = application();
  FXKPendingDialog::clock = [] { return now; };
  now = 1000;
  FXKPendingDialog window(app, app->getRootWindow(), u"Commit Pending Operations", DECOR_TITLE | DECOR_BORDER);
  window.create();
  window.setTotalTotal(1000);
  window.show(PLACEMENT_SCREEN);
  now = 1000 + 86400;  // a tenth done in a day: more than a day left
  window.setTotalProgress(100);
  window.layout();
  Picture(Name("commit-window-estimate"));
  FXLabel* estimate = window.estimateLabel();
  auto* caption = dynamic_cast<FXLabel*>(estimate->getPrev());
  ASSERT_NE(caption, nullptr);
  const FXFont* font = estimate->getFont();
  const FXString text = estimate->getText();
  EXPECT_GE(estimate->getWidth() - estimate->getPadLeft() - estimate->getPadRight(),
            font->getTextWidth(text.text(), text.length()))
      << text.text();
  EXPECT_GE(estimate->getX(), caption->getX() + caption->getWidth());
  ExpectOnScreen(&window);
  FXKPendingDialog::clock = [] { return time(nullptr); };
}

// The step's entry as the report lays it out, a partition's type among its lines: every word of it
// within the view's width.
TEST_P(Fonts, TheCommitWindowsEntryIsWrappedWithinItsView) {
  FXKestrinApp* app = application();
  FXKPendingDialog window(app, app->getRootWindow(), u"Commit Pending Operations", DECOR_TITLE | DECOR_BORDER);
  window.create();
  window.show(PLACEMENT_SCREEN);
  window.setDescription(
      u"Operation 1 of 1\n<tabpoint value=30><bold>Changing partition type\n</bold><indent value=4>"
      u"Hard disk:\t1\nType:\t0x0C(FAT32 LBA)\nNew type:\t0x1C(Hidden FAT32 LBA)\nSize:\t1.0 GB\n");
  window.layout();
  Picture(Name("commit-window-entry"));
  FXKTextView* view = window.descriptionView();
  view->getContentHeight();  // as drawn
  const FXint right = view->getWidth() - (view->verticalScrollBar()->shown() ? view->verticalScrollBar()->getWidth() : 0);
  for (const FXKTextWord& word : view->words()) EXPECT_LE(word.x + word.width, right);
  ExpectOnScreen(&window);
}

// An operation dialog with more rows than the screen has room for: what it shows scrolls, and its
// OK button stays on the screen, where the person's click (xdotool's, real events of the display)
// accepts the dialog.
class ManyRows : public FXKOperationDialog {
 public:
  ManyRows(FXWindow* ownerWindow, int rows)
      : FXKOperationDialog(ownerWindow, u"Many rows", u"<bold>A dialog with more rows than the screen</bold>", nullptr,
                           kOperationDialogOptions) {
    for (int i = 1; i <= rows; ++i)
      new FXLabel(contentFrame(), FXStringVal(i) + ". A row of the dialog's own, one of many");
    createButtons(BUTTON_OK | BUTTON_CANCEL, BUTTON_OK);
  }
  bool canAccept() override {
    accepted = true;
    return true;
  }
  bool accepted = false;
};

TEST_P(Fonts, AnOverTallDialogScrollsAndItsOkButtonStaysInReach) {
  FXKestrinApp* app = application();
  FXWindow* root = app->getRootWindow();
  // More rows than fit at any screen the test runs on: a row is more than 10 pixels high.
  ManyRows dialog(root, root->getHeight() / 10);
  dialog.create();
  dialog.show(PLACEMENT_SCREEN);
  Picture(Name("over-tall-dialog"));
  ExpectOnScreen(&dialog);
  FXButton* ok = dialog.okButton();
  ASSERT_NE(ok, nullptr);
  ASSERT_TRUE(ok->shown());
  FXint x = 0, y = 0;
  ok->translateCoordinatesTo(x, y, root, 0, 0);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + ok->getWidth(), root->getWidth());
  EXPECT_LE(y + ok->getHeight(), root->getHeight());
  // The last row is reached by scrolling, not cut away.
  FXWindow* last = dialog.contentFrame()->getLast();
  while (last && !dynamic_cast<FXLabel*>(last)) last = last->getPrev();
  ASSERT_NE(last, nullptr);
  FXScrollWindow* scroll = nullptr;
  for (FXWindow* w = dialog.contentFrame()->getParent(); w && !scroll; w = w->getParent())
    scroll = dynamic_cast<FXScrollWindow*>(w);
  ASSERT_NE(scroll, nullptr) << "the dialog's rows do not scroll";
  EXPECT_GE(scroll->getContentHeight(), last->getY() + last->getHeight());

  const std::string move = "xdotool mousemove --sync " + std::to_string(x + ok->getWidth() / 2) + " " +
                           std::to_string(y + ok->getHeight() / 2);
  ASSERT_EQ(std::system(move.c_str()), 0);
  app->runWhileEvents();
  ASSERT_EQ(std::system("xdotool click 1"), 0);
  for (int i = 0; i < 20 && !dialog.accepted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app->runWhileEvents();
  }
  EXPECT_TRUE(dialog.accepted) << "the click on OK did not reach it";
}

INSTANTIATE_TEST_SUITE_P(Layout, Fonts, ::testing::Bool());

}  // namespace
}  // namespace tabulon::test
