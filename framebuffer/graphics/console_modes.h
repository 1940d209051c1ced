#pragma once
// The modes a console is given back when the program ends, and the watcher that gives them back
// when the program dies of a signal it cannot catch.
#include <sys/types.h>
#include <termios.h>

#include <string>

// A console's keyboard mode (KDGKBMODE), display mode (KDGETMODE), switching mode (VT_GETMODE's
// mode) and terminal settings.
struct GrConsoleModes {
  int keyboard = 0;
  int display = 0;
  bool displayKnown = false;
  int switching = 0;
  termios terminal{};
};

// An instance that died without giving its console back leaves it in graphics mode, with a raw
// keyboard or with switching under a process that no longer exists. Saving those and "restoring"
// them at the end would keep the console dead for good.
bool GrConsoleLeftByDeadInstance(const GrConsoleModes& found);

// The modes to give back at the end, from those found at the start. A console left by a dead
// instance gets text mode, and the keyboard mode and terminal settings the first instance found
// (remembered, may be null), or else the distribution's: the Unicode keyboard when the console is
// in UTF-8 mode, the translating one otherwise, and the kernel's own terminal settings.
// utf8Default is the console driver's default (its default_utf8 parameter).
GrConsoleModes GrModesToRestore(const GrConsoleModes& found, const GrConsoleModes* remembered, bool utf8Default);

// The remembered modes of a console: a small file in the user's runtime folder (or /run), one per
// console number, written to a temporary name and renamed, read back only when it is the owner's
// own regular file and every field checks.
std::string GrConsoleStatePath(int console);
bool GrWriteConsoleState(const std::string& path, const GrConsoleModes& modes);
bool GrReadConsoleState(const std::string& path, GrConsoleModes* modes);

// The watcher: a process forked from this one that keeps only the console's descriptor and the
// read end of a pipe whose write end only this process holds. When the pipe reaches its end (this
// process is gone, by any signal), it gives the console the modes back, drops the keys queued in
// the meantime and exits. GrStopConsoleWatcher tells it that the program gave the console back
// itself and waits for it to go.
struct GrConsoleWatcher {
  pid_t pid = -1;
  int pipe = -1;  // the write end
};
GrConsoleWatcher GrStartConsoleWatcher(int consoleFd, const GrConsoleModes& restore);
void GrStopConsoleWatcher(GrConsoleWatcher& watcher);
// What the watcher does at the end, on the console's descriptor (also what the program's own
// close does); only calls a signal handler may make.
void GrGiveConsoleBack(int consoleFd, const GrConsoleModes& restore);
