// Which modes a console is given back, from those a start finds; the remembered first modes in
// their file; and the watcher on a pseudo-terminal: it gives the terminal back when its program is
// killed outright, and holds nothing of the program's but the terminal.
#include "framebuffer/graphics/console_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::TempDir;

// Settings of a terminal that reads whole lines and echoes them. The erase character doubles as a
// marker: the tests read it back to learn which settings were chosen.
termios LineTerminal(cc_t erase, bool utf8) {
  termios t{};
  t.c_iflag = ICRNL | IXON | (utf8 ? IUTF8 : 0);
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO;
  t.c_cc[VERASE] = erase;
  t.c_cc[VMIN] = 1;
  return t;
}

// Settings like those a graphics program leaves behind: no line editing, echo or signals. Its
// erase character stays 0, which matches none of the values the tests expect, so raw settings
// passed through by mistake would show.
termios RawTerminal() {
  termios t{};
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_cflag = CS8 | CREAD;
  t.c_cc[VMIN] = 1;
  return t;
}

GrConsoleModes Modes(int keyboard, int display, int switching, termios terminal) {
  GrConsoleModes m;
  m.keyboard = keyboard;
  m.display = display;
  m.displayKnown = true;
  m.switching = switching;
  m.terminal = terminal;
  return m;
}

// The two differ only in the erase character, 0x08 against 0x17, so that one byte tells whether
// the result came from the console as found or from the memory.
const termios kMine = LineTerminal(0x08, false);        // a person's own settings (erase is ^H)
const termios kRemembered = LineTerminal(0x17, false);  // those the first instance found

// Where the terminal settings given back are expected to come from: the console as found, the
// remembered modes, or the kernel's defaults with or without UTF-8 input.
enum Terminal { kFound, kFromMemory, kKernelUtf8, kKernelPlain };

// One console as found and what should be given back. Display and switching have no expected
// fields because every row must end in KD_TEXT and VT_AUTO.
struct RestoreCase {
  const char* name;
  GrConsoleModes found;
  bool remembered;
  // Used only when remembered is true; the rows without a memory put 0 here.
  int rememberedKeyboard;
  bool utf8Default;
  int keyboard;      // given back
  Terminal terminal;  // given back
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RestoreCase. A failure then prints the row's name instead of its raw bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class ModesToRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ModesToRestore, GiveBackAConsoleAPersonCanType) {
  const RestoreCase& c = GetParam();
  GrConsoleModes memory = Modes(c.rememberedKeyboard, KD_TEXT, VT_AUTO, kRemembered);
  // A null pointer stands for having no remembered modes.
  GrConsoleModes out = GrModesToRestore(c.found, c.remembered ? &memory : nullptr, c.utf8Default);
  EXPECT_EQ(out.keyboard, c.keyboard);
  EXPECT_TRUE(out.displayKnown);
  EXPECT_EQ(out.display, KD_TEXT);
  EXPECT_EQ(out.switching, VT_AUTO);
  // Line editing and echo are required in every row, whatever the source of the settings, since
  // without them a person could not use a shell prompt normally.
  EXPECT_TRUE(out.terminal.c_lflag & ICANON);
  EXPECT_TRUE(out.terminal.c_lflag & ECHO);
  switch (c.terminal) {
    case kFound: EXPECT_EQ(out.terminal.c_cc[VERASE], 0x08); break;
    case kFromMemory: EXPECT_EQ(out.terminal.c_cc[VERASE], 0x17); break;
    case kKernelUtf8:
    case kKernelPlain:
      // DEL for erase and ^C for interrupt appear in none of the settings built above, so they can
      // only be defaults filled in by the function. IUTF8 then separates the two kinds of default.
      EXPECT_EQ(out.terminal.c_cc[VERASE], 0x7F);
      EXPECT_EQ(out.terminal.c_cc[VINTR], 0x03);
      EXPECT_TRUE(out.terminal.c_iflag & ICRNL);
      EXPECT_EQ((out.terminal.c_iflag & IUTF8) != 0, c.terminal == kKernelUtf8);
      break;
  }
}

// Keyboard and terminal are judged separately: K_RAW over kMine replaces the keyboard but keeps
// the terminal. Usable found modes win over the memory, and the memory wins over the driver's
// default, as K_XLATE does in the row where utf8Default is true. A memory with a raw keyboard is
// dropped whole: its terminal settings are good, yet the row expects the kernel's.
INSTANTIATE_TEST_SUITE_P(
    FoundToGivenBack, ModesToRestore,
    ::testing::Values(
        RestoreCase{"a Unicode text console as found", Modes(K_UNICODE, KD_TEXT, VT_AUTO, kMine), true, K_XLATE,
                    true, K_UNICODE, kFound},
        RestoreCase{"a translating text console as found", Modes(K_XLATE, KD_TEXT, VT_AUTO, kMine), false, 0, true,
                    K_XLATE, kFound},
        RestoreCase{"dead instance, UTF-8 driver, no memory", Modes(K_MEDIUMRAW, KD_GRAPHICS, VT_PROCESS, RawTerminal()),
                    false, 0, true, K_UNICODE, kKernelUtf8},
        RestoreCase{"dead instance, plain driver, no memory",
                    Modes(K_MEDIUMRAW, KD_GRAPHICS, VT_PROCESS, RawTerminal()), false, 0, false, K_XLATE, kKernelPlain},
        RestoreCase{"dead instance, the first instance's modes remembered",
                    Modes(K_MEDIUMRAW, KD_GRAPHICS, VT_PROCESS, RawTerminal()), true, K_XLATE, true, K_XLATE,
                    kFromMemory},
        RestoreCase{"a memory of a raw keyboard is not used", Modes(K_RAW, KD_GRAPHICS, VT_AUTO, RawTerminal()), true,
                    K_MEDIUMRAW, false, K_XLATE, kKernelPlain},
        RestoreCase{"graphics mode alone keeps the keyboard and terminal found",
                    Modes(K_UNICODE, KD_GRAPHICS, VT_AUTO, kMine), true, K_XLATE, false, K_UNICODE, kFound},
        RestoreCase{"a raw keyboard alone", Modes(K_RAW, KD_TEXT, VT_AUTO, kMine), false, 0, false, K_XLATE, kFound},
        RestoreCase{"keys switched off", Modes(K_OFF, KD_GRAPHICS, VT_AUTO, RawTerminal()), false, 0, true, K_UNICODE,
                    kKernelUtf8},
        RestoreCase{"switching left under a dead process", Modes(K_UNICODE, KD_TEXT, VT_PROCESS, kMine), false, 0,
                    false, K_UNICODE, kFound}),
    [](const auto& row) {
      std::string n = row.param.name;
      // GoogleTest allows only letters, digits and underscores in these names, so spaces, commas
      // and hyphens become underscores. Row names must still differ after that. The cast is needed
      // because isalnum is undefined for negative values.
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ConsoleState, TheRememberedModesComeBackAsWritten) {
  TempDir dir;
  std::string path = dir.file("tty1.modes");
  GrConsoleModes mine = Modes(K_XLATE, KD_TEXT, VT_AUTO, kMine);
  ASSERT_TRUE(GrWriteConsoleState(path, mine));
  GrConsoleModes back;
  ASSERT_TRUE(GrReadConsoleState(path, &back));
  EXPECT_EQ(back.keyboard, K_XLATE);
  EXPECT_EQ(back.display, KD_TEXT);
  EXPECT_EQ(back.terminal.c_iflag, mine.terminal.c_iflag);
  EXPECT_EQ(back.terminal.c_oflag, mine.terminal.c_oflag);
  EXPECT_EQ(back.terminal.c_cflag, mine.terminal.c_cflag);
  EXPECT_EQ(back.terminal.c_lflag, mine.terminal.c_lflag);
  // Built with an explicit length because c_cc contains zero bytes, at which a plain C string
  // comparison would stop.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.terminal.c_cc), NCCS),
            std::string(reinterpret_cast<const char*>(mine.terminal.c_cc), NCCS));
  // Written again over the old file: the new modes replace it.
  ASSERT_TRUE(GrWriteConsoleState(path, Modes(K_UNICODE, KD_TEXT, VT_AUTO, kMine)));
  // The same object still holds K_XLATE from the first read, so K_UNICODE can only come from the
  // new file.
  ASSERT_TRUE(GrReadConsoleState(path, &back));
  EXPECT_EQ(back.keyboard, K_UNICODE);
}

// Each bad text is one change to a line the writer itself produced, so a refusal can be put down
// to that change.
TEST(ConsoleState, DamagedOrForeignFilesAreRefused) {
  TempDir dir;
  std::string good = dir.file("good");
  ASSERT_TRUE(GrWriteConsoleState(good, Modes(K_XLATE, KD_TEXT, VT_AUTO, kMine)));
  std::ifstream in(good);
  std::string line;
  std::getline(in, line);
  // Drops the last number. This is a bad text by itself and the base for the next one, which puts
  // 256 there, one more than a control character's byte can hold.
  std::string cut = line.substr(0, line.rfind(' '));
  std::string bigCc = cut;
  bigCc.append(" 256");
  std::string overflow = line;
  // The offsets here and below rely on a header of 20 characters, the length of
  // "tabulon-fb-console 2". The search from 20 finds the space before the first number, which then
  // grows too large for 64 bits.
  overflow.replace(line.find(' ', 20), 2, " 99999999999999999999999");
  std::string huge(600, '1');
  // In order: a number missing, one too many, no final newline, a byte out of range, an overflow,
  // another version, a second line, a negative number, an overlong line and an empty file.
  for (const std::string& text : {cut + "\n", line + " 1\n", line, bigCc + "\n", overflow + "\n",
                                  "tabulon-fb-console 2" + line.substr(20) + "\n", line + "\n" + line + "\n",
                                  line.substr(0, 21) + "-1" + line.substr(22) + "\n", huge, std::string()}) {
    std::string path = dir.file("bad");
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before it is read.
    std::ofstream(path, std::ios::trunc) << text;
    GrConsoleModes m;
    EXPECT_FALSE(GrReadConsoleState(path, &m)) << text;
  }
  std::string link = dir.file("link");
  // The link leads to a file that is accepted under its own name, so the refusal is about the link
  // and not the contents.
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  GrConsoleModes m;
  EXPECT_FALSE(GrReadConsoleState(link, &m));
  EXPECT_FALSE(GrReadConsoleState(dir.file("missing"), &m));
  // Reading the good file last shows that it was still valid while its link was refused.
  EXPECT_TRUE(GrReadConsoleState(good, &m));
}

// A pseudo-terminal stands in for the console: the console's own controls fail on it, its
// terminal settings are real.
struct PseudoTerminal {
  int master = -1, slave = -1;
  // The settings the pair started with. They are what the watcher is asked to restore, and MakeRaw
  // works on a copy so that they stay unchanged.
  termios lines{};
  PseudoTerminal() {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    // The slave cannot be opened while the pair is locked, so this must come before the open
    // below.
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    tcgetattr(slave, &lines);
  }
  ~PseudoTerminal() {
    close(slave);
    close(master);
  }
  void MakeRaw() {
    termios raw = lines;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  // Asks the terminal itself, so it sees changes made by other processes. If the query fails, the
  // zeroed settings give false.
  bool ReadsLines() {
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
};

// Returns an empty string once the process is gone. The kernel keeps at most 15 characters of a
// name; "tabulon-fb-tty" has 14 and comes back whole.
std::string Name(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

// Meant for another process: called on its own pid it would also count the descriptor that opendir
// holds. An unreadable directory gives an empty list.
std::vector<std::string> Descriptors(pid_t pid) {
  std::vector<std::string> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') fds.push_back(e->d_name);
    closedir(d);
  }
  return fds;
}

TEST(ConsoleWatcher, GivesTheTerminalBackWhenItsProgramIsKilledOutright) {
  PseudoTerminal term;
  ASSERT_TRUE(term.ReadsLines());
  // The program and its watcher are children of a child; this process takes the orphaned watcher.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  GrConsoleModes restore;
  restore.keyboard = K_XLATE;
  restore.display = KD_TEXT;
  restore.terminal = term.lines;
  pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    GrConsoleWatcher w = GrStartConsoleWatcher(term.slave, restore);
    // _exit skips the exit handlers copied from the test process. The codes 2 and 3 appear in the
    // status below and tell a watcher that did not start from a kill that did not work.
    if (w.pid <= 0) _exit(2);
    term.MakeRaw();
    // SIGKILL cannot be caught, so the program has no chance to restore the terminal and only the
    // watcher can. The test process keeps both ends open, so the settings outlive the program.
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  // Waits for this pid by name, so that the plain wait that follows can only collect the adopted
  // watcher.
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The watcher ends after giving the terminal back.
  pid_t watcher = wait(&status);
  // The setting belongs to the whole process and would affect later tests. It is cleared only
  // after the wait, which depends on the adoption.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_GT(watcher, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Checked after the watcher has been reaped, so there is no race with its restoring.
  EXPECT_TRUE(term.ReadsLines());
}

TEST(ConsoleWatcher, HoldsOnlyTheConsoleAndStandsDownWhenTheProgramGaveItBack) {
  PseudoTerminal term;
  TempDir dir;
  std::string image = dir.file("disk.img");
  int disk = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(disk, 0);
  // A flock lock belongs to the open file, which a forked child shares. A copy left open in the
  // watcher would keep the image locked after this process closed its own.
  ASSERT_EQ(flock(disk, LOCK_EX | LOCK_NB), 0);
  int plain = open(image.c_str(), O_RDONLY);  // without close-on-exec
  ASSERT_GE(plain, 0);
  GrConsoleModes restore;
  restore.terminal = term.lines;
  GrConsoleWatcher w = GrStartConsoleWatcher(term.slave, restore);
  ASSERT_GT(w.pid, 0);
  // It names itself once it has closed what it does not keep.
  for (int i = 0; i < 2000 && Name(w.pid) != "tabulon-fb-tty"; ++i) usleep(5000);
  // The loop also ends after 2000 waits of 5 ms, about 10 seconds, so the name is checked again.
  // Counting descriptors before it appears could include inherited ones.
  ASSERT_EQ(Name(w.pid), "tabulon-fb-tty");
  EXPECT_EQ(Descriptors(w.pid).size(), 2u);
  // The lock went with this process's descriptor alone: another opening of the image takes it.
  close(disk);
  close(plain);
  int again = open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  // A new open has its own lock state, so this succeeds only if no copy of the first descriptor is
  // left. LOCK_NB makes a leftover lock fail the test instead of hanging it.
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
  close(again);
  // The program gave the console back itself: the watcher goes and leaves the terminal as it is.
  term.MakeRaw();
  // Stopping the watcher resets w.pid to -1, so the number is saved for the check that the process
  // is gone.
  pid_t pid = w.pid;
  GrStopConsoleWatcher(w);
  EXPECT_EQ(w.pid, -1);
  // Signal 0 only tests whether the process exists. An unreaped zombie would still count, so -1
  // means the watcher was also waited for.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_FALSE(term.ReadsLines());
}

}  // namespace
