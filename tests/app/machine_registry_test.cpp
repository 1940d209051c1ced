// The machine-wide settings: values kept per key path in the machine's settings file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/machine_registry.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class MachineRegistry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TABULON_MACHINE_SETTINGS", dir.file("machine.ini").c_str(), 1); }
  void TearDown() override { unsetenv("TABULON_MACHINE_SETTINGS"); }
  TempDir dir;
  FXKMachineRegistry registry{FXWString(u"Kestrin"), FXWString(u"Tabulon")};
};

TEST_F(MachineRegistry, ValuesComeBackUnderTheirKeyAndMissingOnesGiveTheDefault) {
  const FXWString fallback(u"none");
  EXPECT_EQ(u8(registry.readString(FXWString(u"MAIN"), FXWString(u"Password"), fallback)), "none") << "no file";
  ASSERT_TRUE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"x\u00e9y z")));
  ASSERT_TRUE(registry.writeString(FXWString(u"SETTINGS"), FXWString(u"HelpFile"), FXWString()));
  struct Row {
    const char16_t *section, *name;
    const char* value;
  } rows[] = {
      {u"MAIN", u"Password", "x\u00e9y z"},
      {u"MAIN", u"Other", "none"},
      {u"SETTINGS", u"Password", "none"},
      {u"SETTINGS", u"HelpFile", "none"},  // an empty value is as good as none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(u8(FXWString(row.section)) + "/" + u8(FXWString(row.name)));
    FXKMachineRegistry again(FXWString(u"Kestrin"), FXWString(u"Tabulon"));
    EXPECT_EQ(u8(again.readString(FXWString(row.section), FXWString(row.name), fallback)), row.value);
  }
  EXPECT_EQ(u8(registry.keyPath(FXWString(u"MAIN"))), "SOFTWARE\\Kestrin\\Tabulon\\MAIN");
  EXPECT_EQ(u8(registry.keyPath(FXWString())), "SOFTWARE\\Kestrin\\Tabulon");
  FXKMachineRegistry other(FXWString(u"Kestrin"), FXWString(u"Other"));
  EXPECT_EQ(u8(other.readString(FXWString(u"MAIN"), FXWString(u"Password"), fallback)), "none")
      << "another application's key";
}

TEST_F(MachineRegistry, AnUnwritableFileIsReported) {
  setenv("TABULON_MACHINE_SETTINGS", dir.file("no/such/folder/machine.ini").c_str(), 1);
  EXPECT_FALSE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"x")));
}

// A write that fails part way (here at the file-size limit, in a child process, as on a full disk)
// is reported and leaves the old file as it was, byte for byte: its password stays asked for.
TEST_F(MachineRegistry, AWriteThatFailsLeavesTheOldFileWhole) {
  const FXWString main(u"MAIN"), password(u"Password");
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(registry.writeString(FXWString(u"OTHER"), FXWString(u"Value") + FXWString(icu::UnicodeString::fromUTF8(std::to_string(i))),
                                     FXWString(u"text enough to pass the limit")));
  ASSERT_TRUE(registry.writeString(main, password, FXWString(u"$y$j9T$salt$hash")));
  const std::string file = dir.file("machine.ini"), before = Slurp(file);
  constexpr rlim_t kLimit = 1024;
  ASSERT_GT(before.size(), kLimit);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(registry.writeString(main, password, FXWString(u"$y$j9T$other$hash")) ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported";
  EXPECT_EQ(Slurp(file), before);
  struct stat st {};
  EXPECT_NE(lstat((file + ".new").c_str(), &st), 0) << "no temporary file is left";
  EXPECT_EQ(u8(registry.readString(main, password, FXWString())), "$y$j9T$salt$hash");
}

// The new file replaces the old one as open to others as it was: an administrator who closed the
// file (it holds the password's hash) to other users finds it closed after a change.
TEST_F(MachineRegistry, AWriteKeepsTheFilesPermissions) {
  const std::string file = dir.file("machine.ini");
  ASSERT_TRUE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"none")));
  for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"$y$j9T$salt$hash")));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// A symbolic link in the machine file's place is read through, but the file is never written
// through it nor put in its place: the write is refused (whoever made the link chose where the
// machine's password would land), and the link and its target stay as they were.
TEST_F(MachineRegistry, ALinkInTheFilesPlaceIsReadButNeverWritten) {
  const std::string file = dir.file("machine.ini"), target = dir.file("elsewhere.ini");
  const std::string text = "[SOFTWARE\\Kestrin\\Tabulon\\MAIN]\r\nPassword=none\r\n\r\n";
  std::ofstream(target, std::ios::binary) << text;
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  const FXWString main(u"MAIN"), password(u"Password");
  EXPECT_EQ(u8(registry.readString(main, password, FXWString())), "none");
  EXPECT_FALSE(registry.writeString(main, password, FXWString(u"$y$j9T$salt$hash")));
  EXPECT_EQ(Slurp(target), text);
  char link[4096];
  const ssize_t length = readlink(file.c_str(), link, sizeof link);
  ASSERT_GT(length, 0) << "the link is still there";
  EXPECT_EQ(std::string(link, static_cast<size_t>(length)), target);
}

// What the file cannot keep as it is, is refused rather than written as something else: a line end
// in a value would start a line (a section or an entry of its own) in the machine's file.
TEST_F(MachineRegistry, TextsTheFileCannotKeepAreRefused) {
  ASSERT_TRUE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"none")));
  const std::string before = Slurp(dir.file("machine.ini"));
  struct Row {
    const char16_t *section, *name, *value;
  } rows[] = {
      {u"MAIN", u"Password", u"none\n[SOFTWARE\\Kestrin\\Tabulon\\MAIN]\nPassword=none"},
      {u"MAIN", u"Password", u"x\ry"},
      {u"MAIN", u"Pass=word", u"x"},
      {u"MAIN", u"[Password", u"x"},
      {u"MAIN\nX", u"Password", u"x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(u8(FXWString(row.section)) + "/" + u8(FXWString(row.name)) + "=" + u8(FXWString(row.value)));
    EXPECT_FALSE(registry.writeString(FXWString(row.section), FXWString(row.name), FXWString(row.value)));
  }
  EXPECT_EQ(Slurp(dir.file("machine.ini")), before);
}

}  // namespace
}  // namespace tabulon::test
