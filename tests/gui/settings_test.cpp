// The settings file and window placement: values and geometry survive a round trip through the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/registry.h"
#include "gui/geometry.h"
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

TEST(SettingsFile, ALongLineIsCutAndItsRestReadAsTheNextLine) {
  TempDir dir;
  std::string path = dir.path() + "/long.ini";
  Put(path, "abcdefghi\r\nxy\n");
  FXKRegistry settings("a", "b", path.c_str());
  std::unique_ptr<i_file> stream(settings.openSettingsRead(path.c_str()));
  ASSERT_NE(stream, nullptr);
  char buffer[5];
  std::vector<std::string> lines;
  while (settings.readSettingsLine(buffer, sizeof buffer, stream.get())) lines.emplace_back(buffer);
  EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "efgh", "i", "xy"}));
  EXPECT_EQ(stream->error, kFileEnd) << "the read that brought nothing marks the stream";
  EXPECT_FALSE(settings.readSettingsLine(buffer, 0, stream.get()));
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
