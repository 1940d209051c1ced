// The pending list, the Undo and Redo lists and the operation console over a running engine: what
// the list reads in queue order with each result's place, the undo list's rows, counting line,
// keys and click, and the console's account of a commit and its saved text.
#include <fxkeys.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "dialogs/operation_console.h"
#include "dialogs/operations/pending_list.h"
#include "gui/views/text_view.h"
#include "gui/frame/undo_popup.h"
#include "program/operation_report.h"
#include "tests/dialogs/operations/dialog_fixture.h"

namespace tabulon::test {
namespace {

using namespace FX;

// The application's report, as the program hands it to the pending list.
class ReportServices : public DialogServices {
 public:
  FXWString pendingOperationsText() override { return ::pendingOperationsText(); }
};

class PendingOperations : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    report.app = app;
    FXKAppServices::makeCurrent(&report);
    image = EverydayDisk(dir);
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
  }
  void TearDown() override {
    FXKAppServices::makeCurrent(&services);
    OperationDialogs::TearDown();
  }
  // Queues a one-click step as its command does after OK.
  void Queue(bool (FXKPvBrowser::*prepare)(uint32_t), void (FXKPvBrowser::*queue)(), uint32_t id) {
    ASSERT_TRUE((browser.get()->*prepare)(id));
    (browser.get()->*queue)();
    browser->resetEngineState();
  }
  void Hide(uint32_t id) { Queue(&FXKPvBrowser::prepareLocked, &FXKPvBrowser::queueHide, id); }
  void SetActive(uint32_t id) { Queue(&FXKPvBrowser::prepareSelected, &FXKPvBrowser::queueSetActive, id); }
  // The pending list's text as the person reads it after the dialog opened.
  std::string ReadPendingList() {
    FXKPvOperationsDialog dialog(owner, kOperationDialogOptions);
    std::string text;
    EXPECT_EQ(Run(&dialog, [&] {
                EXPECT_TRUE(dialog.okButton()->isEnabled());
                EXPECT_EQ(dialog.cancelButton(), nullptr);
                text = Utf8(dialog.textView()->plainText());
                Key(&dialog, KEY_Return);
              }),
              1u);
    return text;
  }
  ReportServices report;
  std::string image;
  std::vector<uint32_t> ids;
};

// Where each needle first occurs in the text (npos when it does not).
std::vector<size_t> Places(const std::string& text, const std::vector<std::string>& needles) {
  std::vector<size_t> out;
  for (const std::string& n : needles) out.push_back(text.find(n));
  return out;
}

TEST_F(PendingOperations, TheListReadsTheStepsInQueueOrderWithTheirPlacesAndFollowsUndo) {
  EXPECT_EQ(ReadPendingList(), "") << "nothing queued";
  SetActive(ids[1]);
  Hide(ids[0]);
  std::string text = ReadPendingList();
  const std::vector<size_t> at = Places(text, {"Operation 1 of 2", "Setting active partition", "sectors 34816 to 67583",
                                               "Operation 2 of 2", "Hiding partition", "sectors 2048 to 34815"});
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << i << "\n" << text;
    if (i) {
      EXPECT_LT(at[i - 1], at[i]) << i << "\n" << text;
    }
  }
  ASSERT_TRUE(EngineUndoRedo(false, false, 0));
  text = ReadPendingList();
  EXPECT_NE(text.find("Operation 1 of 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Setting active partition"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hiding partition"), std::string::npos) << text;
  ASSERT_TRUE(EngineUndoRedo(true, false, 0));
  EXPECT_NE(ReadPendingList().find("Operation 2 of 2"), std::string::npos);
}

TEST_F(PendingOperations, TheUndoListCountsChoosesByKeysAndUndoesTheChosenSteps) {
  FXKUndoPopup popup(owner, 1, browser.get(), POPUP_SHRINKWRAP | FRAME_RAISED | FRAME_THICK);
  popup.create();
  FXKUndoList* list = popup.list();
  EXPECT_EQ(list->getNumItems(), 0);
  EXPECT_EQ(Utf8(popup.countText()), "Undo 1 action") << "nothing to undo counts one, singular";
  // Queued while the popup exists: the browser's notice rebuilds the list, most recent first.
  SetActive(ids[1]);
  Hide(ids[0]);
  Hide(ids[3]);
  ASSERT_EQ(list->getNumItems(), 3);
  EXPECT_EQ(Utf8(list->getItemText(0)), StepNames().back());
  EXPECT_EQ(Utf8(list->getItemText(2)), StepNames().front());
  EXPECT_EQ(list->chosenCount(), 1);

  struct Case {
    FXuint key;
    FXint count;  // chosen rows after the key
  };
  const Case keys[] = {{KEY_Down, 2}, {KEY_Down, 3}, {KEY_Down, 3}, {KEY_Home, 1}, {KEY_End, 3},
                       {KEY_Up, 2},   {KEY_space, 2}, {KEY_Page_Up, 1}, {KEY_KP_Page_Down, 3}, {KEY_KP_Up, 2}};
  for (const Case& c : keys) {
    Key(list, c.key);
    EXPECT_EQ(list->chosenCount(), c.count) << "key " << c.key;
  }
  EXPECT_EQ(Utf8(popup.countText()), "Undo 2 actions");

  // A click on the chosen row undoes two steps: the first one queued stays.
  const std::string first = StepNames().front();
  list->handle(list, FXSEL(SEL_COMMAND, 0), nullptr);
  EXPECT_EQ(StepNames(), std::vector<std::string>{first});
  EXPECT_EQ(list->getNumItems(), 1) << "rebuilt after the undo";

  // The redo list offers the two undone steps; a click on its first row redoes one.
  FXKUndoPopup redo(owner, 0, browser.get(), POPUP_SHRINKWRAP);
  redo.create();
  ASSERT_EQ(redo.list()->getNumItems(), 2);
  EXPECT_EQ(Utf8(redo.countText()), "Redo 1 action");
  redo.list()->handle(redo.list(), FXSEL(SEL_COMMAND, 0), nullptr);
  EXPECT_EQ(StepNames().size(), 2u);
  EXPECT_EQ(redo.list()->getNumItems(), 1);
}

// The counting line as the person reads it the moment rows are chosen, with no idle update
// between: a key, the pointer entering over a row without moving, a press, or a rebuild of the
// list shows the count the current row stands for at once.
TEST_F(PendingOperations, TheCountLineShowsTheChosenCountAtOnce) {
  FXKUndoPopup popup(owner, 1, browser.get(), POPUP_SHRINKWRAP | FRAME_RAISED | FRAME_THICK);
  popup.create();
  FXKUndoList* list = popup.list();
  SetActive(ids[1]);
  Hide(ids[0]);
  Hide(ids[3]);
  ASSERT_EQ(list->getNumItems(), 3);
  popup.position(0, 0, popup.getDefaultWidth(), popup.getDefaultHeight());
  popup.show();
  // A pointer event over a row, with the screen's coordinates of the row's middle.
  const auto pointer = [&](FXSelector type, FXint row) {
    FXint y = 0;
    for (FXint i = 0; i < row; ++i) y += list->getItem(i)->getHeight(list);
    y += list->getItem(row)->getHeight(list) / 2;
    FXEvent event{};
    event.type = type;
    event.win_x = 4;
    event.win_y = y;
    list->translateCoordinatesTo(event.root_x, event.root_y, list->getRoot(), event.win_x, event.win_y);
    list->handle(list, FXSEL(type, 0), &event);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* line;
  };
  const Case cases[] = {
      {"Down", [&] { Key(list, KEY_Down); }, "Undo 2 actions"},
      {"End", [&] { Key(list, KEY_End); }, "Undo 3 actions"},
      {"Home", [&] { Key(list, KEY_Home); }, "Undo 1 action"},
      {"the pointer enters over the third row", [&] { pointer(SEL_ENTER, 2); }, "Undo 3 actions"},
      {"a press on the second row", [&] { pointer(SEL_LEFTBUTTONPRESS, 1); }, "Undo 2 actions"},
      {"a step queued rebuilds the list", [&] { Hide(ids[2]); }, "Undo 1 action"},
      {"Page Down", [&] { Key(list, KEY_Page_Down); }, "Undo 4 actions"},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(std::string(popup.countLine()->getText().text()), c.line) << c.what;
    EXPECT_EQ(Utf8(popup.countText()), c.line) << c.what << ": the chosen rows";
  }
  popup.hide();
}

TEST_F(PendingOperations, AListOfMoreThanFourRowsShowsFourAndMakesRoomForItsScrollBar) {
  FXKUndoPopup popup(owner, 1, browser.get(), POPUP_SHRINKWRAP);
  popup.create();
  FXKUndoList* list = popup.list();
  for (size_t i : {0, 1, 3}) {
    Hide(ids[i]);
    SetActive(ids[i]);
  }
  ASSERT_EQ(list->getNumItems(), 6);
  EXPECT_EQ(list->getNumVisible(), 4);
  FXint widest = 0;
  for (FXint row = 0; row < list->getNumItems(); ++row) widest = std::max(widest, list->getItem(row)->getWidth(list));
  EXPECT_EQ(list->getDefaultWidth(), widest + list->verticalScrollBar()->getDefaultWidth());
  list->chooseTo(5);
  EXPECT_EQ(Utf8(popup.countText()), "Undo 6 actions");
}

TEST(PluralText, BraceGroupsTakeTheArgumentOrThePluralFieldItChooses) {
  struct Case {
    const char16_t* pattern;
    std::initializer_list<long> args;
    const char* expected;
  };
  const Case cases[] = {
      {u"Undo {0} {1\taction\tactions}", {1, 1}, "Undo 1 action"},
      {u"Undo {0} {1\taction\tactions}", {4, 4}, "Undo 4 actions"},
      {u"Redo {0} {1\taction\tactions}", {0, 0}, "Redo 0 actions"},
      {u"{2} stays {x} too", {1}, "2 stays x too"},
      {u"open {0", {3}, "open {0"},
      {u"no groups", {}, "no groups"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(formatPlural(FXWString(c.pattern), c.args)), c.expected) << c.expected;
}

class OperationConsole : public OperationDialogs {};

TEST_F(OperationConsole, EachStepShowsItsStateAndTheEndSaysWhatWasDoneAndWhy) {
  struct Case {
    const char* name;
    int code;
    const char* reason;
    std::vector<FXKOperationConsole::StepState> states;
    std::vector<std::string> lines;
  };
  using S = FXKOperationConsole::StepState;
  const Case cases[] = {
      {"all done", 0, "", {S::STEP_DONE, S::STEP_DONE, S::STEP_DONE}, {"3 of 3 operations done."}},
      {"second failed",
       7,
       "The disk is full",
       {S::STEP_DONE, S::STEP_FAILED, S::STEP_NOT_RUN},
       {"Status:\tdone", "Status:\tfailed: The disk is full", "Status:\tnot run", "1 of 3 operations done."}},
      {"cancelled",
       FXKOperationConsole::kCancelled,
       "",
       {S::STEP_DONE, S::STEP_CANCELLED, S::STEP_NOT_RUN},
       {"Status:\tcancelled", "1 of 3 operations done."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FXKOperationConsole console(owner, FXWString(u"Operation Console"), DECOR_TITLE);
    console.create();
    EXPECT_NE(Utf8(console.plainText()).find("No operation has run yet"), std::string::npos);
    // The program's step texts do not end their lines; a test's may.
    console.beginRun({FXWString(u"<bold>Operation 1 of 3</bold>\n"), FXWString(u"Operation 2 of 3"),
                      FXWString(u"Operation 3 of 3\n")});
    console.stepStarted(1);
    console.stepProgress(50, 200);
    std::string text = Utf8(console.plainText());
    EXPECT_EQ(text.find("3Status"), std::string::npos) << text;
    EXPECT_NE(text.find("Status:\trunning, 25 %"), std::string::npos) << text;
    EXPECT_NE(text.find("Status:\twaiting"), std::string::npos) << text;
    console.stepStarted(2);
    EXPECT_EQ(console.stepState(0), S::STEP_DONE);
    EXPECT_EQ(console.stepState(1), S::STEP_RUNNING);
    if (c.code == 0) console.stepStarted(3);
    console.endRun(c.code, FXWString(icu::UnicodeString::fromUTF8(c.reason)));
    for (size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ(console.stepState(i), c.states[i]) << i;
    text = Utf8(console.plainText());
    EXPECT_EQ(text.find("Operation 1 of 3"), 0u) << "mark-up is not part of the text";
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Progress after the end changes nothing.
    console.stepProgress(1, 2);
    EXPECT_EQ(Utf8(console.plainText()), text);
  }
}

TEST_F(OperationConsole, SaveWritesTheTextAsUtf8AndAFolderThatIsNotThereFails) {
  FXKOperationConsole console(owner, FXWString(u"Operation Console"), DECOR_TITLE);
  console.create();
  console.beginRun({FXWString(u"Operation 1 of 1\n")});
  console.endRun(0, FXWString());
  const std::string path = dir.file("console.txt");
  ASSERT_TRUE(console.saveTo(FXWString(icu::UnicodeString::fromUTF8(path))));
  std::ifstream in(path, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), Utf8(console.plainText()) + (Utf8(console.plainText()).back() == '\n' ? "" : "\n"));
  EXPECT_NE(saved.str().find("1 of 1 operations done."), std::string::npos);
  EXPECT_FALSE(console.saveTo(FXWString(icu::UnicodeString::fromUTF8(dir.file("missing/console.txt")))));
}

}  // namespace
}  // namespace tabulon::test
