// One run of an outside tool: the words of its argument vector reach it as they are (no shell),
// its output comes back and its input takes answers, Stop ends it (and a tool that ignores SIGTERM
// after the grace), and a missing tool says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/tool_run.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A script in the test's folder; its body after the interpreter line.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  std::ofstream(path) << "#!/bin/sh\n" << body;
  RunCommand("chmod +x " + ShellQuote(path));
  return path;
}

// All the tool prints until its output ends (or the time runs out).
std::string collect(os::ToolRun& run, std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::string out;
  char buffer[512];
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int64_t got = run.ReadOutput(buffer, sizeof buffer);
    if (got == 0) break;
    if (got > 0) out.append(buffer, static_cast<size_t>(got));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

TEST(ToolRun, EachArgumentReachesTheToolAsOneWordAndRunsNothing) {
  TempDir dir;
  const std::string record = dir.file("argv"), marker = dir.file("ran");
  // The tool writes each argument it got, ended by a NUL.
  const std::string tool = script(dir, "fake tool", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >'" + record + "'\n");
  const std::vector<std::string> words = {
      dir.file("my disk.img"),
      "it's \"quoted\"",
      "$(touch " + marker + ")",
      "`touch " + marker + "`; touch " + marker,
      "a\nb",
      "",
  };
  std::vector<std::string> arguments = {tool};
  arguments.insert(arguments.end(), words.begin(), words.end());
  os::ToolRun run;
  ASSERT_TRUE(run.Start(tool, arguments)) << std::strerror(errno);
  EXPECT_EQ(run.Wait(), 0);
  std::string expected;
  for (const std::string& w : words) expected += w + '\0';
  EXPECT_EQ(readFile(record), expected);
  EXPECT_FALSE(std::ifstream(marker).good()) << "a word was run as a command";
}

TEST(ToolRun, OutputAndErrorComeBackAndTypedAnswersReachTheTool) {
  TempDir dir;
  const std::string tool =
      script(dir, "ask", "echo 'Fix? '; echo 'on error' >&2; read answer; echo \"answer [$answer]\"; exit 3\n");
  os::ToolRun run;
  ASSERT_TRUE(run.Start(tool, {"ask"}));
  ASSERT_TRUE(run.WriteInput("yes\n", 4));
  const std::string out = collect(run);
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_NE(out.find("Fix?"), std::string::npos) << out;
  EXPECT_NE(out.find("on error"), std::string::npos) << out;
  EXPECT_NE(out.find("answer [yes]"), std::string::npos) << out;
  EXPECT_FALSE(run.running());
  EXPECT_FALSE(run.WriteInput("x", 1)) << "the run has ended";
}

TEST(ToolRun, StopEndsALongRunAndWhatItStartedAndKillsOneThatIgnoresTheRequest) {
  TempDir dir;
  struct Row {
    const char* name;
    const char* body;
    int status;  // 128 + the signal that ended it
    bool waits_for_grace;
  } rows[] = {
      {"ends on SIGTERM", "sleep 600 & wait\n", 128 + 15, false},
      {"ignores SIGTERM", "trap '' TERM; sleep 600 & wait; sleep 600\n", 128 + 9, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string pid_file = dir.file(std::string(row.name) + ".pid");
    const std::string tool = script(dir, row.name, std::string("echo started; ") +
                                                       "sh -c 'echo $$ >\"" + pid_file + "\"; exec sleep 600' &\n" +
                                                       row.body);
    os::ToolRun run;
    ASSERT_TRUE(run.Start(tool, {tool}));
    for (int i = 0; i < 500 && readFile(pid_file).find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string child = readFile(pid_file);
    while (!child.empty() && child.back() == '\n') child.pop_back();
    ASSERT_FALSE(child.empty());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Stop(std::chrono::milliseconds(700)), row.status);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(run.running());
    if (row.waits_for_grace) {
      EXPECT_GE(took, std::chrono::milliseconds(650));
    }
    // The tool's own child went with its group (it may take a moment to be reaped by init).
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = RunCommand("kill -0 " + child + " 2>/dev/null && echo alive").empty();
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the tool's child " << child << " still runs";
  }
}

TEST(ToolRun, AMissingToolIsNotStartedAndSaysSo) {
  os::ToolRun run;
  errno = 0;
  EXPECT_FALSE(run.Start("tabulon-no-such-checker", {"tabulon-no-such-checker"}));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(run.running());
  EXPECT_EQ(os::ToolRun::Find("tabulon-no-such-checker"), "");
  EXPECT_NE(os::ToolRun::Find("sh"), "");
}

// A program that runs as root takes the tools it starts only from folders that only root can
// change: a checker planted early on PATH in a person's own folder is never run (the system's
// runs), a name found nowhere else is not started at all, and what a tool starts in turn is
// looked up the same way. A folder of root's own on PATH is taken in its turn, as the shell would.
// Run by anyone else, PATH comes first as the shell would have it.
TEST(ToolRun, RunAsRootToolsComeOnlyFromFoldersOnlyRootCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests do not run as root here";
  TempDir person, own;
  const std::string marker = own.file("planted ran");
  const std::string planted = "touch '" + marker + "'; echo \"PATH=$PATH\"\n";
  script(person, "e2fsck", planted);
  script(person, "tabulon-planted-helper", planted);
  // The person's folder is theirs (nobody's here), as a folder of one's own on PATH is.
  ASSERT_EQ(chown(person.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(person.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(own.path().c_str(), 0755), 0);
  const char* saved = getenv("PATH");
  const std::string saved_path = saved ? saved : "";
  setenv("PATH", (person.path() + ":" + saved_path).c_str(), 1);

  const std::string e2fsck = os::ToolRun::Find("e2fsck");
  EXPECT_TRUE(e2fsck == "/usr/sbin/e2fsck" || e2fsck == "/sbin/e2fsck") << e2fsck;
  EXPECT_EQ(os::ToolRun::Find("tabulon-planted-helper"), "");
  os::ToolRun run;
  errno = 0;
  EXPECT_FALSE(run.Start("tabulon-planted-helper", {"tabulon-planted-helper"}));
  EXPECT_EQ(errno, ENOENT);
  // The check's own command line as the program gives it: the system's checker answers (its
  // version), the planted one never runs.
  ASSERT_TRUE(run.Start("e2fsck", {"e2fsck", "-V"})) << std::strerror(errno);
  const std::string said = collect(run);
  run.Wait();
  EXPECT_EQ(said.find("PATH="), std::string::npos) << said;
  // The tool's own PATH leaves the person's folder out.
  ASSERT_TRUE(run.Start("sh", {"sh", "-c", "echo \"PATH=$PATH\""}));
  const std::string path = collect(run);
  run.Wait();
  EXPECT_EQ(path.find(person.path()), std::string::npos) << path;
  EXPECT_NE(path.find("/usr/sbin:/sbin:/usr/bin:/bin"), std::string::npos) << path;
  EXPECT_FALSE(std::ifstream(marker).good()) << "a planted tool ran";

  // Root's own folder first on PATH is taken.
  script(own, "e2fsck", planted);
  setenv("PATH", (own.path() + ":" + person.path() + ":" + saved_path).c_str(), 1);
  EXPECT_EQ(os::ToolRun::Find("e2fsck"), own.file("e2fsck"));

  // Anyone else finds the planted one first (a child that gives up root answers).
  setenv("PATH", (person.path() + ":" + saved_path).c_str(), 1);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(os::ToolRun::Find("e2fsck") == person.file("e2fsck") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace tabulon::test
