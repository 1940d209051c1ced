// The start-up password as it is kept: a salted yescrypt string in the machine settings, never the
// password; the no-password word; stored values that open nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/machine_registry.h"
#include "program/program_password.h"
#include "platform/testing/os_fakes.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

using program_password::State;

class ProgramPassword : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TABULON_MACHINE_SETTINGS", file().c_str(), 1); }
  void TearDown() override { unsetenv("TABULON_MACHINE_SETTINGS"); }
  std::string file() const { return dir.file("machine.ini"); }
  std::string fileText() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir dir;
  FXKMachineRegistry registry{FXWString(u"Kestrin"), FXWString(u"Tabulon")};
};

TEST_F(ProgramPassword, AHashIsSaltedYescryptAndOnlyTheSamePasswordMatchesIt) {
  const FXWString password(u"Gr\u00fcn Tee 7");
  const std::string first = program_password::hash(password), second = program_password::hash(password);
  ASSERT_EQ(first.rfind("$y$", 0), 0u) << first;
  EXPECT_NE(first, second) << "each hash has a salt of its own";
  EXPECT_EQ(first.find("Tee"), std::string::npos);
  const program_password::Stored stored{State::kSet, first};
  struct Row {
    const char16_t* entry;
    bool opens;
  } rows[] = {
      {u"Gr\u00fcn Tee 7", true},  {u"gr\u00fcn tee 7", false}, {u"Gr\u00fcn Tee 7 ", false},
      {u"Gr\u00fcn Tee", false},   {u"", false},                {u"Grun Tee 7", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(row.entry)));
    EXPECT_EQ(program_password::matches(FXWString(row.entry), stored), row.opens);
    EXPECT_EQ(program_password::matches(FXWString(row.entry), {State::kSet, second}), row.opens);
  }
  EXPECT_TRUE(program_password::hash(FXWString()).empty()) << "an empty password is no password";
}

TEST_F(ProgramPassword, StoredValuesAreClassifiedAndOnlyAHashOrNoneOpens) {
  const std::string good = program_password::hash(FXWString(u"pw"));
  struct Row {
    std::string value;
    State state;
  } rows[] = {
      {"none", State::kNone},
      {good, State::kSet},
      {"  2  3 ", State::kUnusable},                              // a scrambled decimal form
      {"$1$abcdefgh$0123456789012345678901", State::kUnusable},  // a weak old scheme
      {"NONE", State::kUnusable},
      {"pw", State::kUnusable},                                  // a password kept in clear text
      {"$y$", State::kUnusable},
      {"$y$j9T$salt", State::kUnusable},
      {"$y$j9T$sa:lt$hash", State::kUnusable},
      {good + "\n", State::kUnusable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(program_password::classify(row.value), row.state);
    // A line end cannot stand in the machine's file: such a value is refused, never stored.
    const bool one_line = row.value.find('\n') == std::string::npos;
    ASSERT_EQ(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"),
                                   FXWString(icu::UnicodeString::fromUTF8(row.value))),
              one_line);
    if (!one_line) continue;
    const program_password::Stored stored = program_password::read(registry);
    EXPECT_EQ(stored.state, row.state);
    if (row.state == State::kSet) continue;
    EXPECT_FALSE(program_password::matches(FXWString(u"pw"), stored)) << "only a hash opens for a typed password";
    EXPECT_EQ(program_password::matches(FXWString(), stored), row.state == State::kNone);
  }
  EXPECT_FALSE(program_password::matches(FXWString(u"pw"), {State::kSet, "$y$"})) << "crypt refuses the setting";
}

TEST_F(ProgramPassword, WritingSetsChangesAndClearsWithoutKeepingThePassword) {
  EXPECT_EQ(program_password::read(registry).state, State::kNone) << "no machine file: nothing was ever set";
  ASSERT_TRUE(program_password::write(registry, FXWString(u"first secret")));
  program_password::Stored stored = program_password::read(registry);
  ASSERT_EQ(stored.state, State::kSet);
  EXPECT_TRUE(program_password::matches(FXWString(u"first secret"), stored));
  EXPECT_EQ(fileText().find("secret"), std::string::npos) << fileText();
  EXPECT_NE(fileText().find("Password=$y$"), std::string::npos) << fileText();

  ASSERT_TRUE(program_password::write(registry, FXWString(u"second")));
  stored = program_password::read(registry);
  EXPECT_FALSE(program_password::matches(FXWString(u"first secret"), stored));
  EXPECT_TRUE(program_password::matches(FXWString(u"second"), stored));

  ASSERT_TRUE(program_password::write(registry, FXWString()));
  stored = program_password::read(registry);
  EXPECT_EQ(stored.state, State::kNone);
  EXPECT_EQ(stored.value, "none") << "no password is a stored value of its own, not an absent one";
}

TEST_F(ProgramPassword, AMachineFileThatCannotBeReadOpensNothing) {
  // The file is there but holds no value this user can see: what it holds is unknown, so no entry
  // (not even an empty one) opens the program.
  ASSERT_TRUE(registry.writeString(FXWString(u"OTHER"), FXWString(u"Value"), FXWString(u"x")));
  os_testing::FailingFiles files;
  files.Fail(os_testing::FileCall::kOpen, EACCES);
  os_testing::Scoped<os::Files> scoped(&files, os::testing::ReplaceFiles);
  const program_password::Stored stored = program_password::read(registry);
  EXPECT_EQ(stored.state, State::kUnusable);
  EXPECT_FALSE(program_password::matches(FXWString(), stored));
  EXPECT_FALSE(program_password::matches(FXWString(u"x"), stored));
}

// A FIFO in the machine file's place held the start for ever, waiting in its open for a writer.
// It is neither opened for reading nor replaced: what it would hold is unknown, so nothing opens
// the program, and a new password is not stored.
TEST_F(ProgramPassword, AFifoInTheMachineFilesPlaceOpensNothingAndIsLeftAlone) {
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  // Lets a waiting open go after a while (either end's), so that a read or a write that waits fails
  // here instead of hanging.
  std::atomic<bool> done{false}, let_go{false};
  std::thread watch([&] {
    std::vector<int> ends;
    for (int i = 1; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i % 1000 != 0) continue;
      // A writer that comes and goes ends a waiting read (at once, with nothing); a reader kept
      // open takes what a waiting write brings.
      const int writer = open(file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
      const int reader = open(file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader >= 0) ends.push_back(reader);
      let_go = true;
    }
    for (int fd : ends) close(fd);
  });
  const program_password::Stored stored = program_password::read(registry);
  const bool written = program_password::write(registry, FXWString(u"secret"));
  done = true;
  watch.join();
  EXPECT_FALSE(let_go) << "an open waited for the FIFO's writer";
  EXPECT_EQ(stored.state, State::kUnusable);
  EXPECT_FALSE(program_password::matches(FXWString(), stored));
  EXPECT_FALSE(written);
  struct stat st {};
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace tabulon::test
