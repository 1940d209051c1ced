#pragma once
// Another program holding a file's exclusive lock, as flock(1) and the partitioning tools take it:
// a real process (flock -x FILE), which holds the lock from the constructor's return until the
// object dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tabulon::test {

class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      // Says so once it holds the lock, then waits for its input to end.
      execlp("flock", "flock", "-x", path.c_str(), "sh", "-c", "echo held; exec cat >/dev/null", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    release_ = in[1];
    char said[8] = {};
    size_t got = 0;
    while (got < 5) {
      const ssize_t n = read(out[0], said + got, 5 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(out[0]);
    EXPECT_EQ(std::string(said, got), "held\n") << "flock did not take the lock on " << path;
  }
  ~LockHolder() {
    if (release_ >= 0) close(release_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Whether another process could take the file's exclusive lock now (flock -n answers at once).
inline bool LockFree(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("flock", "flock", "-n", "-x", path.c_str(), "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "flock could not be run";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tabulon::test
