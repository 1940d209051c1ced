// The tool console on its own display: the terminal rules of its text, the file systems' checkers
// run on images (read-only checks leave the image as it was), a question answered by typing, Stop
// on a long run, and a missing checker named with its Debian package; the copy of a partition's
// bytes a checker works on, and what of it goes back to the disk.
#include <gtest/gtest.h>

#include <fxkeys.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "app/catalog.h"
#include "dialogs/tool_console.h"
#include "generic/fs_kind.h"
#include "tests/gui/test_app.h"
#include "tests/support/temp_dir.h"

using namespace FX;

namespace tabulon::test {
namespace {

// Gives an FXWString as UTF-8 in a std::string, so the tests can search it, compare it with plain
// literals and print it in a failure message.
std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Calls `step` every 50 ms on the GUI thread while the console's loop runs.
class Ticker : public FXObject {
 public:
  // The first timeout is set here and handle() sets each later one, so the step runs only when an
  // event loop dispatches timeouts, such as the one inside dialog->run().
  Ticker(FXApp* app, std::function<void()> step) : app_(app), step_(std::move(step)) { app_->addTimeout(this, 1, 50); }
  // Takes back the pending timeout; otherwise the application would later call an object that is
  // gone, with a step that refers to the test's dead locals.
  ~Ticker() override { app_->removeTimeout(this, 1); }
  long handle(FXObject*, FXSelector, void*) override {
    step_();
    // A FOX timeout fires once, so it is set again after each step. Setting it after the step
    // keeps a slow step from being due again while it still runs.
    app_->addTimeout(this, 1, 50);
    return 1;
  }

 private:
  FXApp* app_;
  std::function<void()> step_;
};

// Hands a key press straight to the console's message handler, so a test needs neither the
// keyboard focus nor an event from the display server. The event starts zeroed and no release
// follows.
void key(FXKTextConsole* console, FXuint code, const char* text, FXuint state = 0) {
  FXEvent event{};
  event.type = SEL_KEYPRESS;
  event.code = code;
  event.state = state;
  event.text = text;
  console->handle(console, FXSEL(SEL_KEYPRESS, 0), &event);
}

// Writes an executable shell script into the test's folder and returns its path, to stand in for a
// checker with known output.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  // The unnamed stream is closed at the end of this statement. The script must be complete and no
  // longer open for writing before it is run, or the system may refuse to execute it.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  RunCommand("chmod +x " + ShellQuote(path));
  return path;
}

// Fixture for the console tests: a shown main window to own the dialogs, and a fresh folder for
// images and scripts. Each test deletes its own dialog before TearDown deletes the window.
class ToolConsole : public ::testing::Test {
 protected:
  // The catalog is loaded once for the suite; the Stop test looks up its expected message there.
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

// A carriage return moves the write position to the line's start without erasing: "long\rab\n"
// overwrites two letters and leaves "abng". The line feed then opens an empty line without cutting
// off "ng", and the position is 4 because line ends are not counted. A tab leaves no character
// behind.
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
    // Each row gets a new view, so its text and write position start from nothing.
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
    int32_t kind;
    const char* shows;
  } rows[] = {
      {"FAT32", "mkfs.fat -F 32 -C %s 65536 >/dev/null", FS_FAT32, "Checking free cluster summary"},
      {"ext2", "mke2fs -q -F -t ext2 %s 16M", FS_EXT2, "Pass 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The blanks, the quotes and $(x) would be split or expanded by a shell that got the name
    // unquoted. Finding them unchanged in the output shows that the checker received the path as
    // one plain argument.
    const std::string image = dir.file(std::string("my images/") + row.name + " $(x) 'q'.img");
    std::string make = row.make;
    make.replace(make.find("%s"), 2, ShellQuote(image));
    int code = 0;
    RunCommand(make, &code);
    ASSERT_EQ(code, 0) << make;
    // The image is read from standard input, so the sum's output holds no file name and the two
    // results can be compared as strings.
    const std::string before = RunCommand("sha256sum < " + ShellQuote(image));
    auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
    EXPECT_EQ(dialog->run(checkerCommand(row.kind, false, image)), 0);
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

// A damaged ext2 image: the read-only check reports the damage and writes nothing; the repair asks
// before each change, the person answers each question by typing y, and a check afterwards finds
// nothing to fix.
TEST_F(ToolConsole, ARepairAsksAndTypedAnswersFixWhatTheReadOnlyCheckOnlyReported) {
  const std::string image = dir.file("damaged ext2.img");
  int code = 0;
  // The superblock now claims 12 free blocks, which disagrees with what e2fsck counts itself. The
  // && passes a failure of either tool on to the exit code.
  RunCommand("mke2fs -q -F -t ext2 " + ShellQuote(image) + " 16M && debugfs -w -R 'ssv free_blocks_count 12' " +
                 ShellQuote(image) + " 2>/dev/null",
             &code);
  ASSERT_EQ(code, 0);
  // The sum is taken after the damage is done, so it is the state the read-only check has to
  // preserve.
  const std::string damaged = RunCommand("sha256sum < " + ShellQuote(image));
  // Runs one check in its own dialog and returns its exit code with the text shown. `questions`
  // grows by one for each answer typed; a read-only run types none.
  auto check = [&](bool repair, int* questions) {
    auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
    FXKTextConsole* console = dialog->console();
    Ticker person(app, [&] {
      // A question waits at the end of the last line for its answer.
      const FXWString last = console->lineText(console->lineCount() - 1);
      // Answers only when the prompt is the last thing written. The test for a final "y" matters
      // because the next tick may come before the checker reacts, and would otherwise type a
      // second answer to the same question.
      if (!repair || console->writePosition() != console->textLength() || last.indexOf(u"<y>? ") < 0 ||
          last.endsWith(u"y"))
        return;
      ++*questions;
      key(console, KEY_y, "y");
      key(console, KEY_Return, "\r");
    });
    const int result = dialog->run(checkerCommand(FS_EXT2, repair, image));
    const std::string shown = u8(console->plainText());
    // The picture is taken only for the repair and only when the variable names a folder. The
    // dialog must still exist here, and the synchronous flush makes the server finish drawing
    // before xwd reads the screen.
    if (const char* out = std::getenv("TABULON_BINARY_DIR"); out && repair) {
      app->repaint();
      app->flush(true);
      RunCommand("mkdir -p " + ShellQuote(std::string(out) + "/screenshots") + " && xwd -root -silent | convert xwd:- " +
                 ShellQuote(std::string(out) + "/screenshots/tool-console-repair.png"));
    }
    delete dialog;
    return std::pair{result, shown};
  };
  int questions = 0;
  auto [code_before, before] = check(false, &questions);
  EXPECT_NE(before.find("Free blocks count wrong"), std::string::npos) << before;
  EXPECT_EQ(RunCommand("sha256sum < " + ShellQuote(image)), damaged) << "the read-only check wrote";
  auto [code_repair, repair] = check(true, &questions);
  EXPECT_GE(questions, 1) << repair;
  // This is a search for a part of the text, so a tool that shows the answer as "yes" matches too.
  EXPECT_NE(repair.find("Fix<y>? y"), std::string::npos) << repair;
  // The exit code of e2fsck is a sum of bits and 1 stands for corrected errors, so 1 and 3 both
  // pass while 4, errors left uncorrected, does not.
  EXPECT_EQ(code_repair & 1, 1) << "e2fsck says it fixed the file system: " << repair;
  int ignored = 0;
  auto [code_after, after] = check(false, &ignored);
  EXPECT_EQ(code_after, 0) << after;
  EXPECT_EQ(after.find("wrong"), std::string::npos) << after;
}

TEST_F(ToolConsole, AQuestionGetsTheTypedAnswerAndBackspaceErasesOnlyWhatWasTyped) {
  const std::string tool = script(dir, "ask", "printf 'Fix<y>? '; read answer; echo \"fixing: [$answer]\"\n");
  auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
  FXKTextConsole* console = dialog->console();
  bool typed = false;
  Ticker typist(app, [&] {
    // Waits for the question to appear, then types once; `typed` stops later ticks from sending
    // the keys again.
    if (typed || u8(console->plainText()).find("Fix<y>?") == std::string::npos) return;
    typed = true;
    key(console, KEY_n, "n");
    key(console, KEY_o, "o");
    // Six backspaces meet two typed letters: the first two erase "no", and the other four must
    // leave the question's own characters alone.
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

// The checkers read their answers key by key and show the key they took themselves, as they do on
// a terminal: the person sees each answer once, and the Return that sent it is not taken as the
// answer to the next question (e2fsck would take it for its default, yes).
TEST_F(ToolConsole, ACheckerThatReadsKeysShowsEachAnswerOnceAndTheNextQuestionWaitsForItsOwn) {
  struct Row {
    const char* name;
    std::string make;  // %s: the image
    int32_t kind;
    const char* prompt;
    FXuint key;
    const char* answer;
    const char* shown;  // how the tool shows the answer it took
    int questions;
  } rows[] = {
      {"FAT32, correct and write", "mkfs.fat -F 32 -C %s 65536 >/dev/null && printf '\\014\\000\\000\\000' | "
       "dd of=%s bs=1 seek=1000 conv=notrunc status=none", FS_FAT32, "[12?q]? ", KEY_1, "1", "1", 2},
      {"ext2, no to each fix", "mke2fs -q -F -t ext2 %s 16M && debugfs -w -R 'ssv free_blocks_count 12' %s 2>/dev/null "
       "&& debugfs -w -R 'ssv free_inodes_count 7' %s 2>/dev/null", FS_EXT2, "Fix<y>? ", KEY_n, "n", "no", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string image = dir.file(std::string(row.name) + ".img");
    std::string make = row.make;
    // The commands name the image two or three times, so each %s is replaced. The loop ends
    // because the quoted name brings in no new %s.
    for (size_t at; (at = make.find("%s")) != std::string::npos;) make.replace(at, 2, ShellQuote(image));
    int code = 0;
    RunCommand(make, &code);
    ASSERT_EQ(code, 0) << make;
    auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
    FXKTextConsole* console = dialog->console();
    int answered = 0;
    Ticker person(app, [&] {
      // A new question waits at the end of the last line.
      const std::string shown = u8(console->plainText());
      int asked = 0;
      for (size_t at = 0; (at = shown.find(row.prompt, at)) != std::string::npos; ++at) ++asked;
      // Counting prompts tells a new question from one already answered. After the first answer
      // asked and answered are both 1, so ticks do nothing until a second prompt makes asked 2.
      // The prompt must also end the last line, blank included, so a half-printed one is not
      // answered.
      if (asked <= answered || console->writePosition() != console->textLength() ||
          !u8(console->lineText(console->lineCount() - 1)).ends_with(row.prompt))
        return;
      ++answered;
      key(console, row.key, row.answer);
      key(console, KEY_Return, "\r");
    });
    // The exit code is not compared: e2fsck ends with a non-zero code when fixes are refused. The
    // images are checked again below instead.
    dialog->run(checkerCommand(row.kind, true, image));
    const std::string shown = u8(console->plainText());
    EXPECT_EQ(answered, row.questions) << shown;
    // For ext2 this is "Fix<y>? no" and a line end, although only "n" was typed. If the console
    // also showed the typed key, the line would read differently and the count below would fall
    // short.
    const std::string once = std::string(row.prompt) + row.shown + "\n";
    int seen = 0;
    for (size_t at = 0; (at = shown.find(once, at)) != std::string::npos; ++at) ++seen;
    EXPECT_EQ(seen, row.questions) << "each answer follows its question: " << shown;
    EXPECT_EQ(shown.find(once + row.shown + "\n"), std::string::npos) << "an answer shown twice: " << shown;
    if (row.kind == FS_EXT2) {
      EXPECT_EQ(shown.find("yes"), std::string::npos) << "a question answered without the person: " << shown;
      // e2fsck stamps its check in the superblock anyway: the refused fixes are still to be made.
      const std::string after = RunCommand("e2fsck -n -f " + ShellQuote(image) + " 2>&1");
      EXPECT_NE(after.find("Free blocks count wrong"), std::string::npos) << after;
      EXPECT_NE(after.find("Free inodes count wrong"), std::string::npos) << after;
    } else {
      RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null", &code);
      EXPECT_EQ(code, 0) << "the corrected count was not written: " << shown;
    }
    delete dialog;
  }
}

TEST_F(ToolConsole, StopEndsALongRunAndTheWindowSaysSo) {
  const std::string tool = script(dir, "long", "echo working; sleep 600\n");
  auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
  bool pressed = false;
  Ticker person(app, [&] {
    // Stop is sent only after the script's first output, so it meets a running process and not one
    // still being started; `pressed` keeps it to a single Stop.
    if (pressed || u8(dialog->console()->plainText()).find("working") == std::string::npos) return;
    pressed = true;
    // Sends the command the button itself would send, with the button as sender, so no pointer has
    // to be moved.
    dialog->handle(dialog->stopButton(), FXSEL(SEL_COMMAND, FXKToolConsoleDialog::ID_STOP), nullptr);
  });
  // A stopped run has no exit code to report and gives -1, long before the script's 600 seconds
  // are over.
  EXPECT_EQ(dialog->run({tool}), -1);
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(dialog->console()->running());
  EXPECT_NE(u8(dialog->console()->plainText()).find(u8(messageText(MSG_TOOL_STOPPED))), std::string::npos);
  delete dialog;
}

TEST_F(ToolConsole, AMissingCheckerIsNamedWithItsPackage) {
  auto* dialog = new FXKToolConsoleDialog(window, FXWString(u"Check"));
  // The new folder holds no e2fsck, so the start fails even where the real one is installed. The
  // package is found from the last part of the path.
  EXPECT_EQ(dialog->run({dir.file("e2fsck"), "-n", dir.file("x.img")}), -1);
  const std::string shown = u8(dialog->console()->plainText());
  EXPECT_NE(shown.find("e2fsprogs"), std::string::npos) << shown;
  EXPECT_EQ(toolPackage("fsck.fat"), "dosfstools");
  EXPECT_EQ(toolPackage("/usr/sbin/reiserfsck"), "reiserfsprogs");
  EXPECT_EQ(toolPackage("ntfsfix"), "ntfs-3g");
  EXPECT_TRUE(checkerCommand(FS_EXT2, false, "-f").empty()) << "a target that could pass for an option";
  // Swap space has no checker, which shows as an empty command.
  EXPECT_TRUE(checkerCommand(FS_LINUXSWAP, false, "/x.img").empty());
  delete dialog;
}

// Reads the whole file unchanged, blanks and zero bytes included. A file that cannot be opened
// gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the bytes within the existing file, so it stays the same file on the disk; the row that
// needs another file has to use a rename.
void store(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A disk file whose every byte tells its place, with a stretch of zeros inside the partition.
struct DiskFile {
  // Neither number is a multiple of 1 MiB: the partition starts 512 bytes past the first MiB and
  // its last block is only 1536 bytes long. It ends at 4 MiB + 2048, inside the 6 MiB disk.
  static constexpr uint64_t kOffset = (1 << 20) + 512, kLength = (3 << 20) + 1536;
  explicit DiskFile(const TempDir& dir) : path(dir.file("disk.img")) {
    bytes.resize(6 << 20);
    // The values run from 1 to 251 and repeat every 251 bytes, so none is zero and data shifted by
    // a 512-byte sector does not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251 + 1);
    std::fill(bytes.begin() + (2 << 20), bytes.begin() + (3 << 20), '\0');
    store(path, bytes);
  }
  std::string partition() const { return bytes.substr(kOffset, kLength); }
  std::string path, bytes;
};

TEST(PartitionCopy, ARepairOnTheCopyGoesBackIntoThePartitionsPlaceOnly) {
  TempDir dir, temporary;
  DiskFile disk(dir);
  // Held by pointer so that the test can destroy the copy before its end and look at what is left.
  auto owned = std::make_unique<PartitionCopy>();
  PartitionCopy& copy = *owned;
  ASSERT_TRUE(copy.Make(disk.path, DiskFile::kOffset, DiskFile::kLength, temporary.path())) << std::strerror(errno);
  EXPECT_EQ(copy.path().rfind(temporary.path() + "/", 0), 0u) << copy.path();
  EXPECT_EQ(contents(copy.path()), disk.partition());
  struct stat st {};
  ASSERT_EQ(stat(copy.path().c_str(), &st), 0);
  // The copy holds the partition's data, so only its owner may read or write it. The mask drops
  // the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Starts at 1 so that a result of 0 proves WriteBack set it.
  uint64_t written = 1;
  ASSERT_TRUE(copy.WriteBack(&written));
  EXPECT_EQ(written, 0u) << "an untouched copy writes nothing";
  EXPECT_EQ(contents(disk.path), disk.bytes);

  // The checker changes the partition's first and last bytes: the blocks holding them go back,
  // and every byte outside the partition stays as it was.
  std::string repaired = disk.partition();
  // These two places held 110 and 179, so both bytes really change.
  repaired.front() = 'F';
  repaired.back() = 'L';
  store(copy.path(), repaired);
  ASSERT_TRUE(copy.WriteBack(&written)) << std::strerror(errno);
  // Changes go back in blocks of 1 MiB: the first block's 1048576 bytes plus the short last
  // block's 1536 make 1050112. The unchanged blocks between them are not written.
  EXPECT_EQ(written, (1u << 20) + DiskFile::kLength % (1 << 20));
  const std::string after = contents(disk.path);
  ASSERT_EQ(after.size(), disk.bytes.size());
  EXPECT_EQ(after.substr(0, DiskFile::kOffset), disk.bytes.substr(0, DiskFile::kOffset));
  EXPECT_EQ(after.substr(DiskFile::kOffset, DiskFile::kLength), repaired);
  EXPECT_EQ(after.substr(DiskFile::kOffset + DiskFile::kLength), disk.bytes.substr(DiskFile::kOffset + DiskFile::kLength));

  // The path is saved first, because the object that knows it is destroyed on the next line.
  const std::string made = copy.path();
  owned.reset();
  EXPECT_NE(access(made.c_str(), F_OK), 0) << "the copy stays behind";
}

TEST(PartitionCopy, RefusesAndWritesNothingWhenTheDiskOrTheCopyIsNotWhatWasCopied) {
  struct Row {
    const char* name;
    // Returns void because the ASSERT macros inside the lambdas need that; a failed one leaves
    // only the lambda, not the test.
    std::function<void(const std::string& disk, const std::string& copy)> change;
    int error;
  } rows[] = {
      {"another file in the disk's place", [](const std::string& d, const std::string&) {
         // The new file has the same bytes and ends up under the same name, so only its identity
         // on the file system differs. Comparing contents would not notice the exchange.
         store(d + ".new", contents(d));
         ASSERT_EQ(std::rename((d + ".new").c_str(), d.c_str()), 0);
       }, ESTALE},
      {"a copy cut short", [](const std::string&, const std::string& c) { ASSERT_EQ(truncate(c.c_str(), 4096), 0); }, EINVAL},
      {"a copy grown", [](const std::string&, const std::string& c) { std::ofstream(c, std::ios::app) << "x"; }, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir, temporary;
    DiskFile disk(dir);
    PartitionCopy copy;
    ASSERT_TRUE(copy.Make(disk.path, DiskFile::kOffset, DiskFile::kLength, temporary.path()));
    std::string changed = contents(copy.path());
    // Flips one bit so that there is a change to write back; without it, an untouched disk would
    // prove nothing about the refusal.
    changed[100] ^= 1;
    store(copy.path(), changed);
    // Has to come after store(), which rewrites the copy at full length and would undo a cut or an
    // added byte.
    row.change(disk.path, copy.path());
    uint64_t written = 1;
    errno = 0;
    EXPECT_FALSE(copy.WriteBack(&written));
    EXPECT_EQ(errno, row.error);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(contents(disk.path), disk.bytes);
  }
}

TEST(PartitionCopy, APartitionLargerThanTheRoomLeftIsNotStarted) {
  TempDir dir, temporary;
  const std::string disk = dir.file("huge.img");
  // 8 TiB of holes: more than the test machine's temporary folder holds, and far too long to read.
  const uint64_t length = uint64_t{8} << 40;
  // truncate() needs an existing file, so an empty one is made first and then extended without
  // storing any data.
  std::ofstream(disk).close();
  ASSERT_EQ(truncate(disk.c_str(), static_cast<off_t>(length)), 0) << std::strerror(errno);
  PartitionCopy copy;
  errno = 0;
  EXPECT_FALSE(copy.Make(disk, 0, length, temporary.path()));
  EXPECT_EQ(errno, ENOSPC);
  // The -A also lists names that begin with a dot, so an empty answer means that no file was left,
  // hidden or not.
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(temporary.path())), "");
}

TEST(PartitionCopy, APartitionPastTheDisksEndIsNotCopied) {
  TempDir dir, temporary;
  DiskFile disk(dir);
  PartitionCopy copy;
  errno = 0;
  // Begins 4096 bytes before the disk's end and asks for 8192, so the first half can be read and
  // the second cannot.
  EXPECT_FALSE(copy.Make(disk.path, disk.bytes.size() - 4096, 8192, temporary.path()));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(copy.path().empty());
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(temporary.path())), "") << "a partial copy stays behind";
  uint64_t written = 1;
  // After a failed Make there is nothing to put back, so WriteBack must fail too and leave the
  // disk unchanged.
  EXPECT_FALSE(copy.WriteBack(&written));
  EXPECT_EQ(contents(disk.path), disk.bytes);
}

}  // namespace
}  // namespace tabulon::test
