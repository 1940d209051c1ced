// Which modes a console is given back, the remembered modes of its first instance, and the
// watcher that gives them back when the program is killed outright.
#include "framebuffer/graphics/console_modes.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool TextKeyboard(int mode) { return mode == K_XLATE || mode == K_UNICODE; }

// A terminal a person types lines at; the one a dead instance leaves has no line editing.
bool LineTerminal(const termios& t) { return (t.c_lflag & ICANON) != 0; }

// The console driver's own settings for a new console (echo, line editing, signals, CR to NL).
termios KernelTerminal(const termios& found, bool utf8) {
  termios t = found;
  t.c_iflag = ICRNL | IXON | (utf8 ? IUTF8 : 0);
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  std::memset(t.c_cc, 0, sizeof t.c_cc);
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VDISCARD] = 0x0F;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// The state file: one line of decimal fields after a tag; anything else is refused.
constexpr char kStateTag[] = "tabulon-fb-console 1";

}  // namespace

bool GrConsoleLeftByDeadInstance(const GrConsoleModes& found) {
  return (found.displayKnown && found.display == KD_GRAPHICS) || found.keyboard == K_RAW ||
         found.keyboard == K_MEDIUMRAW || found.keyboard == K_OFF || found.switching == VT_PROCESS;
}

GrConsoleModes GrModesToRestore(const GrConsoleModes& found, const GrConsoleModes* remembered, bool utf8Default) {
  GrConsoleModes out = found;
  out.switching = VT_AUTO;
  if (!GrConsoleLeftByDeadInstance(found)) return out;
  // Only a sound memory counts: one written over a dead console would hand its modes on.
  if (remembered && (!TextKeyboard(remembered->keyboard) || !LineTerminal(remembered->terminal)))
    remembered = nullptr;
  out.display = KD_TEXT;
  out.displayKnown = true;
  if (LineTerminal(found.terminal)) out.terminal = found.terminal;
  else if (remembered) out.terminal = remembered->terminal;
  else out.terminal = KernelTerminal(found.terminal, utf8Default);
  if (TextKeyboard(found.keyboard)) out.keyboard = found.keyboard;
  else if (remembered) out.keyboard = remembered->keyboard;
  else out.keyboard = (out.terminal.c_iflag & IUTF8) ? K_UNICODE : K_XLATE;
  return out;
}

std::string GrConsoleStatePath(int console) {
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') dir = runtime;
  else if (geteuid() == 0) dir = "/run";
  else return {};
  dir.append("/tabulon-fb-tty").append(std::to_string(console)).append(".modes");
  return dir;
}

bool GrWriteConsoleState(const std::string& path, const GrConsoleModes& m) {
  if (path.empty()) return false;
  std::string text = kStateTag;
  auto field = [&text](unsigned long long v) { text.append(" ").append(std::to_string(v)); };
  field(static_cast<unsigned>(m.keyboard));
  field(static_cast<unsigned>(m.display));
  field(m.terminal.c_iflag);
  field(m.terminal.c_oflag);
  field(m.terminal.c_cflag);
  field(m.terminal.c_lflag);
  for (cc_t c : m.terminal.c_cc) field(c);
  text.append("\n");
  std::string temp = path;
  temp.append(".").append(std::to_string(getpid()));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

bool GrReadConsoleState(const std::string& path, GrConsoleModes* m) {
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  char buf[512];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size < ssize_t(sizeof buf))
    n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const size_t tagLength = sizeof kStateTag - 1;
  if (std::strncmp(buf, kStateTag, tagLength) != 0) return false;
  const char* p = buf + tagLength;
  constexpr size_t kFields = 6 + NCCS;
  unsigned long long v[kFields];
  for (size_t i = 0; i < kFields; ++i) {
    if (*p != ' ' || p[1] < '0' || p[1] > '9') return false;
    char* end = nullptr;
    errno = 0;
    v[i] = std::strtoull(p + 1, &end, 10);
    if (errno != 0 || v[i] > 0xFFFFFFFFull) return false;
    p = end;
  }
  if (std::strcmp(p, "\n") != 0) return false;
  GrConsoleModes out;
  out.keyboard = static_cast<int>(v[0]);
  out.display = static_cast<int>(v[1]);
  out.displayKnown = true;
  out.switching = VT_AUTO;
  out.terminal.c_iflag = static_cast<tcflag_t>(v[2]);
  out.terminal.c_oflag = static_cast<tcflag_t>(v[3]);
  out.terminal.c_cflag = static_cast<tcflag_t>(v[4]);
  out.terminal.c_lflag = static_cast<tcflag_t>(v[5]);
  for (size_t i = 0; i < NCCS; ++i) {
    if (v[6 + i] > 0xFF) return false;
    out.terminal.c_cc[i] = static_cast<cc_t>(v[6 + i]);
  }
  *m = out;
  return true;
}

void GrGiveConsoleBack(int fd, const GrConsoleModes& restore) {
  ioctl(fd, KDSKBMODE, static_cast<unsigned long>(restore.keyboard));
  if (restore.displayKnown) ioctl(fd, KDSETMODE, static_cast<unsigned long>(restore.display));
  vt_mode automatic{};
  automatic.mode = VT_AUTO;
  ioctl(fd, VT_SETMODE, &automatic);
  tcsetattr(fd, TCSANOW, &restore.terminal);
}

GrConsoleWatcher GrStartConsoleWatcher(int consoleFd, const GrConsoleModes& restore) {
  GrConsoleWatcher w;
  int ends[2];
  if (consoleFd < 0 || pipe2(ends, O_CLOEXEC) != 0) return w;
  // Everything the child needs is made here: after the fork it only makes system calls.
  int keep[2] = {consoleFd < ends[0] ? consoleFd : ends[0], consoleFd < ends[0] ? ends[0] : consoleFd};
  pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return w;
  }
  if (pid == 0) {
    // Nothing but the console and the pipe: no disk, no lock on one, no framebuffer, no output.
    int from = 0;
    for (int k : keep) {
      if (k > from && syscall(SYS_close_range, from, k - 1, 0) != 0)
        for (int fd = from; fd < k; ++fd) close(fd);
      from = k + 1;
    }
    if (syscall(SYS_close_range, from, ~0u, 0) != 0)
      for (int fd = from; fd < 65536; ++fd) close(fd);
    // A signal sent to the whole group (a closed session, an interrupt) is the program's to answer;
    // the watcher stays until the program is gone.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
      sigaction(sig, &ignore, nullptr);
    prctl(PR_SET_NAME, "tabulon-fb-tty", 0, 0, 0);
    char byte = 0;
    ssize_t n;
    do n = read(ends[0], &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 0) {
      GrGiveConsoleBack(consoleFd, restore);
      // Keys typed while the console was dead came as raw key codes: they are nobody's input.
      tcflush(consoleFd, TCIFLUSH);
    }
    _exit(0);
  }
  close(ends[0]);
  w.pid = pid;
  w.pipe = ends[1];
  return w;
}

void GrStopConsoleWatcher(GrConsoleWatcher& w) {
  if (w.pipe >= 0) {
    char done = 'q';
    ssize_t ignored = write(w.pipe, &done, 1);
    (void)ignored;
    close(w.pipe);
  }
  if (w.pid > 0)
    while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  w = GrConsoleWatcher{};
}
