// The tool console on its own display: the terminal rules of its text, the file systems' checkers
// run on images (read-only checks leave the image as it was), a question answered by typing, Stop
// on a long run, and a missing checker named with its Debian package.
#include <gtest/gtest.h>

#include <fxkeys.h>

#include <fstream>
#include <functional>

#include "app/catalog.h"
#include "dialogs/tool_console.h"
#include "tests/gui/test_app.h"
#include "tests/support/temp_dir.h"

using namespace FX;

namespace tabulon::test {
namespace {

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Calls `step` every 50 ms on the GUI thread while the console's loop runs.
class Ticker : public FXObject {
 public:
  Ticker(FXApp* app, std::function<void()> step) : app_(app), step_(std::move(step)) { app_->addTimeout(this, 1, 50); }
  ~Ticker() override { app_->removeTimeout(this, 1); }
  long handle(FXObject*, FXSelector, void*) override {
    step_();
    app_->addTimeout(this, 1, 50);
    return 1;
  }

 private:
  FXApp* app_;
  std::function<void()> step_;
};

void key(FXKTextConsole* console, FXuint code, const char* text, FXuint state = 0) {
  FXEvent event{};
  event.type = SEL_KEYPRESS;
  event.code = code;
  event.state = state;
  event.text = text;
  console->handle(console, FXSEL(SEL_KEYPRESS, 0), &event);
}

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  std::ofstream(path) << "#!/bin/sh\n" << body;
  RunCommand("chmod +x " + ShellQuote(path));
  return path;
}

class ToolConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH)); }
  void SetUp() override {
    window = new FXMainWindow(app, "tool console test", nullptr, nullptr, DECOR_ALL, 0, 0, 600, 400);
    window->create();
    window->show(PLACEMENT_SCREEN);
  }
  void TearDown() override { delete window; }
  FXApp* app = testApplication("tool_console_test");
  FXMainWindow* window = nullptr;
  TempDir dir;
};

TEST_F(ToolConsole, CarriageReturnAndLineFeedActAsOnATerminal) {
  struct Row {
    const char16_t* output;
    std::vector<std::string> lines;
    uint32_t write;  // the write position after it (the text holds no line ends)
  } rows[] = {
      {u"50%\r60%\r", {"60%"}, 0},
      {u"ab\ncd", {"ab", "cd"}, 4},
      {u"long\rab\n", {"abng", ""}, 4},
      {u"one\r\ntwo\n", {"one", "two", ""}, 6},
      {u"a\tb", {"ab"}, 2},
      {u"x\n\ny", {"x", "", "y"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(u8(FXWString(row.output)));
    auto* view = new FXKTextOutput(window, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    view->create();
    view->appendText(FXWString(row.output));
    std::vector<std::string> lines;
    for (int i = 0; i < view->lineCount(); ++i) lines.push_back(u8(view->lineText(i)));
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(view->writePosition(), row.write);
    delete view;
  }
}

TEST_F(ToolConsole, CheckersOnFat32AndExt2ImagesShowTheirOutputAndLeaveTheImagesAsTheyWere) {
  RunCommand("mkdir " + ShellQuote(dir.file("my images")));
  struct Row {
    const char* name;
    std::string make;
    std::vector<std::string> check;
    const char* shows;
  } rows[] = {
      {"FAT32", "mkfs.fat -F 32 -C %s 65536 >/dev/null", {"fsck.fat", "-n", "-v"}, "files"},
      {"ext2", "mke2fs -q -F -t ext2 %s 16M", {"e2fsck", "-n", "-f"}, "Pass 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string image = dir.file(std::string("my images/") + row.name + " $(x) 'q'.img");
    std::string make = row.make;
    make.replace(make.find("%s"), 2, ShellQuote(image));
    int code = 0;
    RunCommand(make, &code);
    ASSERT_EQ(code, 0) << make;
    const std::string before = RunCommand("sha256sum < " + ShellQuote(image));
    auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
    std::vector<std::string> arguments = row.check;
    arguments.push_back(image);
    EXPECT_EQ(dialog->run(arguments), 0);
    const std::string shown = u8(dialog->console()->plainText());
    EXPECT_NE(shown.find(row.shows), std::string::npos) << shown;
    // The checker names the image it read (e2fsck shows blanks as '_').
    EXPECT_NE(shown.find("$(x)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("'q'.img"), std::string::npos) << shown;
    EXPECT_EQ(RunCommand("sha256sum < " + ShellQuote(image)), before) << "a read-only check wrote";
    EXPECT_FALSE(dialog->console()->running());
    delete dialog;
  }
}

TEST_F(ToolConsole, AQuestionGetsTheTypedAnswerAndBackspaceErasesOnlyWhatWasTyped) {
  const std::string tool = script(dir, "ask", "printf 'Fix<y>? '; read answer; echo \"fixing: [$answer]\"\n");
  auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
  FXKTextConsole* console = dialog->console();
  bool typed = false;
  Ticker typist(app, [&] {
    if (typed || u8(console->plainText()).find("Fix<y>?") == std::string::npos) return;
    typed = true;
    key(console, KEY_n, "n");
    key(console, KEY_o, "o");
    for (int i = 0; i < 6; ++i) key(console, KEY_BackSpace, "\b");
    key(console, KEY_y, "y");
    key(console, KEY_Return, "\r");
  });
  EXPECT_EQ(dialog->run({tool}), 0);
  const std::string shown = u8(console->plainText());
  EXPECT_NE(shown.find("Fix<y>? y\n"), std::string::npos) << "the question stays, the answer follows it: " << shown;
  EXPECT_NE(shown.find("fixing: [y]"), std::string::npos) << shown;
  delete dialog;
}

TEST_F(ToolConsole, StopEndsALongRunAndTheWindowSaysSo) {
  const std::string tool = script(dir, "long", "echo working; sleep 600\n");
  auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
  bool pressed = false;
  Ticker person(app, [&] {
    if (pressed || u8(dialog->console()->plainText()).find("working") == std::string::npos) return;
    pressed = true;
    dialog->handle(dialog->stopButton(), FXSEL(SEL_COMMAND, FXKToolConsoleDialog::ID_STOP), nullptr);
  });
  EXPECT_EQ(dialog->run({tool}), -1);
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(dialog->console()->running());
  EXPECT_NE(u8(dialog->console()->plainText()).find(u8(messageText(MSG_TOOL_STOPPED))), std::string::npos);
  delete dialog;
}

TEST_F(ToolConsole, AMissingCheckerIsNamedWithItsPackage) {
  auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
  EXPECT_EQ(dialog->run({dir.file("e2fsck"), "-n", dir.file("x.img")}), -1);
  const std::string shown = u8(dialog->console()->plainText());
  EXPECT_NE(shown.find("e2fsprogs"), std::string::npos) << shown;
  EXPECT_EQ(toolPackage("fsck.fat"), "dosfstools");
  EXPECT_EQ(toolPackage("/usr/sbin/reiserfsck"), "reiserfsprogs");
  EXPECT_EQ(toolPackage("ntfsfix"), "ntfs-3g");
  delete dialog;
}

}  // namespace
}  // namespace tabulon::test
