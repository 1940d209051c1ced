// The settings file and window placement: values and geometry survive a round trip through the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/registry.h"
#include "gui/geometry.h"
#include "platform/testing/os_fakes.h"
#include "tests/gui/test_app.h"
#include "tests/support/temp_dir.h"

using namespace FX;
using tabulon::test::TempDir;

namespace {

FXApp* application() { return testApplication("settings_test"); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(SettingsFile, ValuesSurviveARoundTripAndAreWrittenWithCrLf) {
  TempDir dir;
  std::string file = dir.path() + "/tabulon.ini";
  {
    FXKRegistry settings("Tabulon", "Kestrin", file.c_str());
    ASSERT_TRUE(settings.readSettings());
    settings.writeIntEntry("MAIN", "ViewMode", 1);
    settings.writeStringEntry("SETTINGS", "HelpFile", "tabulon.html");
    ASSERT_TRUE(settings.writeSettings());
    EXPECT_FALSE(settings.isModified());
  }
  std::string bytes = Slurp(file);
  EXPECT_NE(bytes.find("[MAIN]\r\nViewMode=1\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("\n", 0), bytes.find("\r\n") + 1);  // no bare line feed anywhere
  for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) EXPECT_EQ(bytes[i - 1], '\r');
  FXKRegistry again("Tabulon", "Kestrin", file.c_str());
  ASSERT_TRUE(again.readSettings());
  EXPECT_EQ(again.readIntEntry("MAIN", "ViewMode", 0), 1);
  EXPECT_STREQ(again.readStringEntry("SETTINGS", "HelpFile", ""), "tabulon.html");
}

TEST(SettingsFile, CrLfAndLineFeedFilesReadTheSame) {
  TempDir dir;
  Put(dir.path() + "/lf.ini", "[MAIN]\nViewMode=2\nSplitter=120\n");
  Put(dir.path() + "/crlf.ini", "[MAIN]\r\nViewMode=2\r\nSplitter=120\r\n");
  FXKRegistry lf("a", "b", (dir.path() + "/lf.ini").c_str()), crlf("a", "b", (dir.path() + "/crlf.ini").c_str());
  ASSERT_TRUE(lf.readSettings());
  ASSERT_TRUE(crlf.readSettings());
  for (const char* key : {"ViewMode", "Splitter"})
    EXPECT_EQ(lf.readIntEntry("MAIN", key, -1), crlf.readIntEntry("MAIN", key, -2)) << key;
  EXPECT_EQ(crlf.readIntEntry("MAIN", "Splitter", -1), 120);
}

// A line longer than the bound is read to its end and answered as too long; the next line is whole.
TEST(SettingsFile, ALongLineIsReadToItsEndAndAnsweredAsTooLong) {
  TempDir dir;
  std::string path = dir.path() + "/long.ini";
  Put(path, "abcdefghi\r\nxy\nabcde\r\n");
  FXKRegistry settings("a", "b", path.c_str());
  std::unique_ptr<i_file> stream(settings.openSettingsRead(path.c_str()));
  ASSERT_NE(stream, nullptr);
  std::string line;
  std::vector<std::pair<SettingsLine, std::string>> lines;
  for (SettingsLine got; (got = settings.readSettingsLine(line, 5, stream.get())) != SettingsLine::kEnd;)
    lines.emplace_back(got, line);
  EXPECT_EQ(lines, (std::vector<std::pair<SettingsLine, std::string>>{
                       {SettingsLine::kTooLong, "abcde"}, {SettingsLine::kWhole, "xy"}, {SettingsLine::kWhole, "abcde"}}));
  EXPECT_EQ(stream->error, kFileEnd) << "the read that brought nothing marks the stream";
}

namespace {
// The registry with its warnings kept instead of printed.
class QuietRegistry : public FXKRegistry {
 public:
  explicit QuietRegistry(const std::string& file) : FXKRegistry("Tabulon", "Kestrin", file.c_str()) {}
  void warn(const std::string& text) override { warnings.push_back(text); }
  std::vector<std::string> warnings;
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, 0);
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string ManySections(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "[S" + std::to_string(i) + "]\nK=1\n";
  return text;
}
}  // namespace

// Damaged or hostile settings files: each loads what it can before its bounds, skips the lines it
// cannot take (one warning with their count), and never stops the program. What loaded is written
// back and read again unchanged.
TEST(SettingsFile, HostileFilesLoadWhatTheyCanAndNeverStopTheProgram) {
  const std::string long_value = "HelpFile=" + std::string(4095 - 9, 'x') + "=oops";
  struct Row {
    const char* name;
    std::string bytes;
    int skipped;     // malformed lines counted; -1: some
    bool cut_short;  // a bound stopped the load
    int view_mode;   // MAIN/ViewMode as loaded; -1: absent
  } rows[] = {
      {"empty key", "[MAIN]\r\n=oops\r\nViewMode=1\r\n", 1, false, 1},
      {"= at byte 4095", "[MAIN]\n" + long_value + "\nViewMode=1\n", 1, false, 1},
      {"line at the bound", "[MAIN]\nHelpFile=" + std::string(4096 - 9, 'y') + "\nViewMode=1\n", 0, false, 1},
      {"zero byte in a line", std::string("[MAIN]\nView\0Mode=3\nViewMode=1\n", 29), 1, false, 1},
      {"entry before any section", "ViewMode=2\n[MAIN]\nViewMode=1\n", 1, false, 1},
      {"unclosed section", "[MAIN\nViewMode=1\n", 2, false, -1},
      {"empty section", "[]\nViewMode=1\n[MAIN]\nViewMode=1\n", 2, false, 1},
      {"random bytes", RandomBytes(1 << 20, 28), -1, false, -1},
      {"huge line", "[MAIN]\nViewMode=1\n" + std::string(64 << 20, 'z') + "\nViewMode=2\n", 0, true, 1},
      {"many sections", "[MAIN]\nViewMode=1\n" + ManySections(1000000), 0, true, 1},
      {"many entries", "[MAIN]\nViewMode=1\n" + ManySections(1).substr(0, 5) + [] {
         std::string keys;
         for (int i = 0; i < 100000; ++i) {
           keys += 'K';
           keys += std::to_string(i);
           keys += "=1\n";
         }
         return keys;
       }(), 0, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = dir.path() + "/tabulon.ini";
    Put(file, row.bytes);
    QuietRegistry settings(file);
    ASSERT_TRUE(settings.readSettings());
    if (row.skipped >= 0) {
      EXPECT_EQ(settings.skippedLines(), row.skipped);
    } else {
      EXPECT_GT(settings.skippedLines(), 0);
    }
    EXPECT_EQ(settings.cutShort(), row.cut_short);
    EXPECT_EQ(settings.readIntEntry("MAIN", "ViewMode", -1), row.view_mode);
    // One warning for the skipped lines (with their count), one for a bound.
    const size_t expected = (settings.skippedLines() > 0 ? 1 : 0) + (row.cut_short ? 1 : 0);
    ASSERT_EQ(settings.warnings.size(), expected);
    if (settings.skippedLines() > 0) {
      EXPECT_NE(settings.warnings[0].find(std::to_string(settings.skippedLines()) + " "), std::string::npos)
          << settings.warnings[0];
    }
    EXPECT_LE(settings.no(), kSettingsMaxSections);
    int entries = 0;
    for (FXint s = settings.first(); s < settings.size(); s = settings.next(s)) {
      EXPECT_NE(settings.key(s)[0], 0);
      FXStringDict* dict = settings.data(s);
      entries += dict->no();
      for (FXint e = dict->first(); e < dict->size(); e = dict->next(e)) EXPECT_NE(dict->key(e)[0], 0);
    }
    EXPECT_LE(entries, kSettingsMaxEntries);
    // What loaded goes back out and comes in again the same.
    settings.setModified(true);
    ASSERT_TRUE(settings.writeSettings());
    QuietRegistry again(file);
    ASSERT_TRUE(again.readSettings());
    EXPECT_EQ(again.skippedLines(), 0);
    EXPECT_FALSE(again.cutShort());
    EXPECT_EQ(again.no(), settings.no());
    for (FXint s = settings.first(); s < settings.size(); s = settings.next(s)) {
      FXStringDict* dict = settings.data(s);
      for (FXint e = dict->first(); e < dict->size(); e = dict->next(e))
        EXPECT_STREQ(again.readStringEntry(settings.key(s), dict->key(e), "<none>"), dict->data(e));
    }
  }
}

// A symbolic link in the settings file's place is replaced by the file itself, and so is one in
// the place of the temporary file the write goes through: neither link's target is written.
TEST(SettingsFile, AWriteReplacesALinkAndLeavesItsTargetAlone) {
  TempDir dir;
  const std::string file = dir.path() + "/tabulon.ini", target = dir.path() + "/elsewhere";
  Put(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (file + ".new").c_str()), 0);
  FXKRegistry settings("Tabulon", "Kestrin", file.c_str());
  ASSERT_TRUE(settings.readSettings());
  settings.writeIntEntry("MAIN", "ViewMode", 1);
  ASSERT_TRUE(settings.writeSettings());
  EXPECT_EQ(Slurp(target), "precious");
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Slurp(file), "[MAIN]\r\nViewMode=1\r\n\r\n");
  EXPECT_NE(lstat((file + ".new").c_str(), &st), 0) << "the temporary file is gone";
}

namespace {
// Opens the FIFO's writing end after a while unless cancelled first: an open of its reading end
// that waits for a writer is let go, so a test that would hang fails instead.
class FifoWatch {
 public:
  explicit FifoWatch(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Run(); }) {}
  ~FifoWatch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      cancelled_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool LetGo() const { return let_go_; }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!cancelled_) {
      if (wake_.wait_for(hold, std::chrono::seconds(10), [this] { return cancelled_; })) return;
      const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        let_go_ = true;
        close(fd);
      }
    }
  }
  std::string fifo_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::atomic<bool> let_go_{false};
  std::thread thread_;
};

struct Node {
  struct stat st {};
  std::string link;
  bool operator==(const Node& o) const {
    return st.st_mode == o.st.st_mode && st.st_ino == o.st.st_ino && st.st_dev == o.st.st_dev &&
           st.st_rdev == o.st.st_rdev && st.st_size == o.st.st_size && link == o.link;
  }
};

Node NodeAt(const std::string& path) {
  Node node;
  EXPECT_EQ(lstat(path.c_str(), &node.st), 0) << path;
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length > 0) node.link.assign(target, static_cast<size_t>(length));
  return node;
}
}  // namespace

// Only a regular file (or none) is read or replaced. A FIFO at the settings file's name held the
// start for ever in its open; a device there was replaced by a file at exit (as root with
// /dev/null, the machine's /dev/null). Each is left as it is, with a warning, whether it stands at
// the name or behind a link there. The device here is a twin of /dev/null made in the test's
// folder, so that nothing the test does can reach the machine's; /dev/null itself is only examined.
TEST(SettingsFile, ANameThatHoldsNoRegularFileIsNeitherReadNorReplaced) {
  TempDir dir;
  const std::string fifo = dir.file("fifo"), device = dir.file("null"), folder = dir.file("folder");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const Node dev_null = NodeAt("/dev/null");
  struct Row {
    const char* name;
    std::string path;
    std::string target;  // a link to it is made at path
  } rows[] = {
      {"a FIFO", fifo, ""},
      {"a character device", device, ""},
      {"a folder", folder, ""},
      {"a link to a FIFO", dir.file("to-fifo.ini"), fifo},
      {"a link to /dev/null", dir.file("to-null.ini"), "/dev/null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.path == device && !have_device) {
      std::fprintf(stderr, "no device node can be made here: the row of a device at the name is left out\n");
      continue;
    }
    if (!row.target.empty()) {
      ASSERT_EQ(symlink(row.target.c_str(), row.path.c_str()), 0);
    }
    const Node before = NodeAt(row.path);
    QuietRegistry settings(row.path);
    {
      FifoWatch watch(fifo);
      EXPECT_FALSE(settings.readSettings());
      EXPECT_FALSE(watch.LetGo()) << "the read waited for a writer";
    }
    EXPECT_EQ(settings.no(), 0);
    settings.writeIntEntry("MAIN", "ViewMode", 1);
    {
      FifoWatch watch(fifo);
      EXPECT_FALSE(settings.writeSettings());
      EXPECT_FALSE(watch.LetGo()) << "the write waited for a reader";
    }
    EXPECT_TRUE(settings.isModified()) << "a later write tries again";
    EXPECT_TRUE(NodeAt(row.path) == before) << "the name holds what it held";
    struct stat st {};
    EXPECT_NE(lstat((row.path + ".new").c_str(), &st), 0) << "no temporary file beside it";
    ASSERT_EQ(settings.warnings.size(), 2u);
    for (const std::string& warning : settings.warnings)
      EXPECT_NE(warning.find(row.path + ": not a regular file"), std::string::npos) << warning;
  }
  EXPECT_TRUE(NodeAt("/dev/null") == dev_null);
}

// The rename is on the disk only once the folder that holds the names is: the folder is flushed
// after the file took its place, and a folder that cannot be flushed fails the write, so the
// next write tries again.
TEST(SettingsFile, TheFolderIsFlushedAfterTheRename) {
  TempDir dir;
  const std::string file = dir.path() + "/tabulon.ini";
  Put(file, "[MAIN]\r\nViewMode=0\r\n\r\n");
  os_testing::FailingFiles files;
  os_testing::Scoped<os::Files> scoped(&files, &os::testing::ReplaceFiles);
  std::string at_sync;
  bool temporary_at_sync = true;
  files.before_call = [&](os_testing::FileCall call) {
    if (call != os_testing::FileCall::kSyncDirectory) return;
    at_sync = Slurp(file);
    struct stat st {};
    temporary_at_sync = lstat((file + ".new").c_str(), &st) == 0;
  };
  FXKRegistry settings("Tabulon", "Kestrin", file.c_str());
  ASSERT_TRUE(settings.readSettings());
  settings.writeIntEntry("MAIN", "ViewMode", 1);
  ASSERT_TRUE(settings.writeSettings());
  EXPECT_EQ(files.SyncedDirectories(), std::vector<std::string>{dir.path()});
  EXPECT_EQ(at_sync, "[MAIN]\r\nViewMode=1\r\n\r\n") << "the folder was flushed before the rename";
  EXPECT_FALSE(temporary_at_sync);

  files.Fail(os_testing::FileCall::kSyncDirectory, EIO, 0, 1);
  settings.writeIntEntry("MAIN", "ViewMode", 2);
  EXPECT_FALSE(settings.writeSettings());
  EXPECT_TRUE(settings.isModified());
  EXPECT_TRUE(settings.writeSettings());
  EXPECT_EQ(files.SyncedDirectories().size(), 3u);
  EXPECT_EQ(Slurp(file), "[MAIN]\r\nViewMode=2\r\n\r\n");
}

namespace {
// A settings file that takes `room` bytes and then writes short, as a full disk does.
class ShortFile : public o_file {
 public:
  ShortFile(std::string& bytes, size_t room) : bytes_(bytes), room_(room) {}
  void write(const void* buffer, uint32_t length, uint32_t& count) override {
    count = static_cast<uint32_t>(std::min<size_t>(length, room_ - bytes_.size()));
    bytes_.append(static_cast<const char*>(buffer), count);
  }

 private:
  std::string& bytes_;
  size_t room_;
};

class FullDiskRegistry : public FXKRegistry {
 public:
  FullDiskRegistry(size_t room) : FXKRegistry("a", "b", "full.ini"), room_(room) {}
  o_file* openSettingsWrite(const FXString&) override { return new ShortFile(bytes, room_); }
  bool replaceSettingsFile(const FXString&) override { return true; }
  std::string bytes;

 private:
  size_t room_;
};
}  // namespace

// A write that the file does not take whole is a failure: the changed flag stays, so the next write
// tries again, and nothing after the short write goes out.
TEST(SettingsFile, AShortWriteFailsAndKeepsTheChangedFlag) {
  for (size_t room : {size_t{0}, size_t{3}, size_t{14}}) {
    SCOPED_TRACE(room);
    FullDiskRegistry settings(room);
    settings.writeIntEntry("MAIN", "ViewMode", 1);
    EXPECT_FALSE(settings.writeSettings());
    EXPECT_TRUE(settings.isModified());
    EXPECT_EQ(settings.bytes, std::string("[MAIN]\r\nViewMode=1\r\n").substr(0, room));
  }
  FullDiskRegistry roomy(100);
  roomy.writeIntEntry("MAIN", "ViewMode", 1);
  EXPECT_TRUE(roomy.writeSettings());
  EXPECT_FALSE(roomy.isModified());
  EXPECT_EQ(roomy.bytes, "[MAIN]\r\nViewMode=1\r\n\r\n");
}

TEST(SettingsFile, AFileThatCannotBeWrittenIsAFailureAndAMissingOneIsEmpty) {
  TempDir dir;
  FXKRegistry missing("a", "b", (dir.path() + "/no/such/folder/tabulon.ini").c_str());
  EXPECT_TRUE(missing.readSettings());
  EXPECT_EQ(missing.no(), 0);
  missing.writeIntEntry("MAIN", "ViewMode", 0);
  EXPECT_FALSE(missing.writeSettings());
  EXPECT_TRUE(missing.isModified());
  // With its folders made it goes.
  makeSettingsFolder(missing.fileName());
  EXPECT_TRUE(missing.writeSettings());
  EXPECT_EQ(Slurp(missing.fileName().text()), "[MAIN]\r\nViewMode=0\r\n\r\n");
}

// The program's settings file lives in the user's configuration folder unless a test names it.
TEST(SettingsFile, TheProgramsFileIsInTheUsersConfigurationFolder) {
  struct Row {
    const char* settings;
    const char* config;
    const char* home;
    const char* file;
  } rows[] = {
      {"/t/x.ini", "/c", "/h", "/t/x.ini"},
      {nullptr, "/c", "/h", "/c/tabulon/tabulon.ini"},
      {"", "/c", "/h", "/c/tabulon/tabulon.ini"},
      {nullptr, "relative", "/h", "/h/.config/tabulon/tabulon.ini"},
      {nullptr, nullptr, "/h", "/h/.config/tabulon/tabulon.ini"},
      {nullptr, nullptr, nullptr, ""},
  };
  auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  const std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  for (const Row& row : rows) {
    set("TABULON_SETTINGS", row.settings);
    set("XDG_CONFIG_HOME", row.config);
    set("HOME", row.home);
    EXPECT_STREQ(userSettingsFile("tabulon").text(), row.file);
  }
  unsetenv("TABULON_SETTINGS");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(WindowPlacement, ATopWindowComesBackWhereItWasAndAtItsSize) {
  application();
  TempDir dir;
  std::string file = dir.path() + "/tabulon.ini";
  {
    FXKRegistry settings("Tabulon", "Kestrin", file.c_str());
    auto* window = new FXMainWindow(application(), "placed", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 200);
    window->create();
    window->position(40, 50, 420, 310);
    EXPECT_TRUE(saveGeometry(window, settings, "MainWindow"));
    ASSERT_TRUE(settings.writeSettings());
    delete window;
  }
  FXKRegistry settings("Tabulon", "Kestrin", file.c_str());
  ASSERT_TRUE(settings.readSettings());
  EXPECT_EQ(settings.readIntEntry("MainWindow", "TopState", -1), 0);
  auto* window = new FXMainWindow(application(), "placed", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 200);
  window->create();
  EXPECT_TRUE(loadGeometry(window, settings, "MainWindow"));
  EXPECT_EQ(window->getX(), 40);
  EXPECT_EQ(window->getY(), 50);
  EXPECT_EQ(window->getWidth(), 420);
  EXPECT_EQ(window->getHeight(), 310);
  EXPECT_FALSE(loadGeometry(window, settings, ""));
  EXPECT_FALSE(saveGeometry(window, settings, ""));
  delete window;
}

TEST(WindowPlacement, AWindowAtItsDefaultSizeWritesNoSize) {
  application();
  FXKRegistry settings("Tabulon", "Kestrin", "unused.ini");
  auto* window = new FXMainWindow(application(), "w", nullptr, nullptr, DECOR_ALL);
  auto* frame = new FXHorizontalFrame(window, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 120, 80);
  window->create();
  frame->resize(frame->getDefaultWidth(), frame->getDefaultHeight());
  EXPECT_TRUE(saveGeometry(static_cast<FXWindow*>(frame), settings, "Panel"));
  EXPECT_FALSE(settings.existingEntry("Panel", "Width"));
  EXPECT_FALSE(settings.existingEntry("Panel", "Height"));
  EXPECT_TRUE(settings.existingEntry("Panel", "Shown"));
  frame->resize(200, 90);
  EXPECT_TRUE(saveGeometry(static_cast<FXWindow*>(frame), settings, "Panel"));
  EXPECT_EQ(settings.readIntEntry("Panel", "Width", 0), 200);
  frame->resize(120, 80);
  EXPECT_TRUE(loadGeometry(static_cast<FXWindow*>(frame), settings, "Panel"));
  EXPECT_EQ(frame->getWidth(), 200);
  EXPECT_EQ(frame->getHeight(), 90);
  delete window;
}
