#pragma once
// The seam for other processes: starting a program that runs on its own, and the running one's id.
// Tests put a fake in its place (platform/testing/) so that nothing is started.
#include <cstdint>
#include <string>
#include <vector>

namespace os {

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` (found by FindProgram when it holds no '/') with `arguments` (the first is
  // its own name) in `directory` (empty: this one) and the environment of ProgramEnvironment. The
  // child is reaped when it ends, so none is left behind and the caller never waits; false when it
  // could not be started.
  virtual bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory) = 0;
  virtual uint32_t Current() = 0;
};

Processes& processes();

// Where a program named without a '/' starts from; empty when it is nowhere (a name with a '/' is
// its own answer when it is an executable file). Anyone but root looks on PATH first, then in
// /usr/sbin and /sbin, which a person's PATH often leaves out. Run as root, the program takes
// what it starts only from folders that only root can change (the folder and every one above it
// belong to root and are writable by no one else, /tmp's sticky bit aside), the program file
// too: the folders of PATH that pass, then /usr/sbin, /sbin, /usr/bin and /bin. A folder of a
// person's own early on PATH (or ".") would otherwise choose what runs with every right.
std::string FindProgram(const std::string& name);

// The environment a started program gets: this process's, except that as root its PATH names
// only the folders FindProgram walks, so what that program starts in turn comes from them too.
class ProgramEnvironment {
 public:
  ProgramEnvironment();
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace os
