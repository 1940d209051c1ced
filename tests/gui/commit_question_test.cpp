// The commit window's question as a person answers it: Cancel asks "Are you sure you want to cancel
// this operation and quit?", and a click on Yes (xdotool's own: a press and a release a few
// milliseconds apart, real events of the display) reaches the window while the commit's progress
// keeps waking the GUI thread, as every progress update of a commit does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/catalog.h"
#include "dialogs/message_box.h"
#include "dialogs/pending.h"
#include "gui/fox.h"
#include "tests/gui/kestrin_app.h"

namespace tabulon::test {
namespace {

using namespace FX;

FXKestrinApp* application() { return kestrinApplication("commit_question_test"); }

// The shown button whose caption is that text (without its underline mark), under the window.
FXButton* shownButton(FXWindow* window, const FXString& caption) {
  for (FXWindow* w = window->getFirst(); w; w = w->getNext()) {
    if (!w->shown()) continue;
    if (auto* b = dynamic_cast<FXButton*>(w); b && stripHotKey(b->getText()) == caption) return b;
    if (FXButton* found = shownButton(w, caption)) return found;
  }
  return nullptr;
}

// Runs an xdotool command line on the test's display.
void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// The person's click on the button: the pointer moved onto it and the events of that handled first,
// then the click, whose press and release the display holds for the program until it reads them.
void clickOn(FXApp* app, FXWindow* button) {
  FXint x = 0, y = 0;
  button->translateCoordinatesTo(x, y, app->getRootWindow(), button->getWidth() / 2, button->getHeight() / 2);
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  app->runWhileEvents();
  xdotool("click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(CommitQuestion, AClickOnYesWhileTheProgressWakesTheGuiThreadCancels) {
  ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
  FXKestrinApp* app = application();
  FXKPendingDialog window(app, app->getRootWindow(), u"Commit", DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE);
  window.create();
  window.show(PLACEMENT_SCREEN);
  app->forceRefresh();
  app->runWhileEvents();

  // Cancel: the question opens.
  window.handle(&window, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
  app->forceRefresh();
  app->runWhileEvents();
  FXButton* yes = shownButton(app->getRootWindow(), stripHotKey(catalogFX(MSG_BUTTON_YES)));
  ASSERT_NE(yes, nullptr) << "no question with Yes after a click on Cancel";

  // Yes clicked; before the program reads the click, a progress update wakes the GUI thread (on
  // that thread, as the commit's updates arrive there).
  clickOn(app, yes);
  app->wakeGuiThread(nullptr);
  app->runWhileEvents();
  EXPECT_TRUE(window.cancelled()) << "the click on Yes was lost";
  EXPECT_EQ(shownButton(app->getRootWindow(), stripHotKey(catalogFX(MSG_BUTTON_YES))), nullptr) << "the question stayed open";
}

}  // namespace
}  // namespace tabulon::test
