// posix_spawn on a terminal of the tool's own; the session and the reaping as tool_run.h says.
#include "platform/os/tool_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/os/processes.h"

namespace os {
namespace {

int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string ToolRun::Find(const std::string& name) { return FindProgram(name); }

ToolRun::~ToolRun() {
  if (pid_ > 0) Stop(std::chrono::milliseconds(2000));
  CloseAll();
}

void ToolRun::CloseAll() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  input_ = output_ = -1;
}

bool ToolRun::TakesKeys() const {
  termios mode{};
  // The pseudo-terminal's controlling side reads the mode its tool side has set.
  return input_ >= 0 && ::tcgetattr(input_, &mode) == 0 && !(mode.c_lflag & ICANON);
}

bool ToolRun::Start(const std::string& program, const std::vector<std::string>& arguments) {
  if (pid_ > 0 || arguments.empty()) {
    errno = EBUSY;
    return false;
  }
  CloseAll();
  status_ = -1;
  const std::string path = Find(program);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // A terminal of its own: checkers ask their questions only on one (e2fsck refuses to repair
  // interactively without it). Typed answers are shown by the window, so the terminal does not
  // echo them; it keeps its line discipline (whole lines, ^C as an interrupt to the tool).
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    const int saved = errno;
    ::close(master);
    errno = saved;
    return false;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const int saved = errno;
    ::close(master);
    errno = saved;
    return false;
  }
  termios mode{};
  if (::tcgetattr(slave, &mode) == 0) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ::ioctl(slave, TIOCSWINSZ, &size);

  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The child leads a new session (so a process group of its own) and opens the terminal as its
  // controlling one, then takes it as its standard input, output and error.
  posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  ProgramEnvironment environment;
  const int failed = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environment.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(slave);
  if (failed) {
    ::close(master);
    errno = failed;
    return false;
  }
  pid_ = child;
  output_ = master;
  input_ = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  return true;
}

int64_t ToolRun::ReadOutput(void* buffer, size_t length) {
  if (output_ < 0) return 0;
  for (;;) {
    const ssize_t got = ::read(output_, buffer, length);
    if (got >= 0) return got;
    // EIO: every end of the terminal on the tool's side is closed, which is its output's end.
    if (errno != EINTR) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  }
}

bool ToolRun::WriteInput(const void* bytes, size_t length) {
  if (input_ < 0 || pid_ <= 0) return false;
  // A tool that has closed its input would raise SIGPIPE in the program: the signal is held back
  // for the write and a pending one taken away.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const auto* at = static_cast<const char*>(bytes);
  bool ok = true;
  while (length > 0) {
    const ssize_t written = ::write(input_, at, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      ok = false;
      break;
    }
    at += written;
    length -= static_cast<size_t>(written);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void ToolRun::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

bool ToolRun::Ended(int* status) {
  if (pid_ <= 0) {
    if (status) *status = status_;
    return true;
  }
  int raw = 0;
  const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done != pid_) return false;
  pid_ = -1;
  status_ = statusCode(raw);
  if (status) *status = status_;
  return true;
}

int ToolRun::Wait() {
  if (pid_ > 0) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = statusCode(raw);
  }
  return status_;
}

int ToolRun::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  CloseInput();
  ::kill(-pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  int status = -1;
  while (!Ended(&status)) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(-pid_, SIGKILL);
      return Wait();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

}  // namespace os
