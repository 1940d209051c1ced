// The system's processes: posix_spawn of the program FindProgram names, with a thread that reaps
// each child.
#include "platform/os/processes.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/seam_slot.h"

extern char** environ;

namespace os {
namespace {

constexpr char kSystemPath[] = "/usr/sbin:/sbin:/usr/bin:/bin";

bool isProgram(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool runsAsRoot() { return ::geteuid() == 0; }

class SystemProcesses final : public Processes {
 public:
  bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory) override {
    const std::string path = FindProgram(program);
    if (path.empty()) return false;
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv;
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = 0;
    ProgramEnvironment environment;
    const int failed = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return true;
  }
  uint32_t Current() override { return static_cast<uint32_t>(::getpid()); }
};

}  // namespace

detail::Slot<Processes> detail::processes_slot;

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return isProgram(name) ? name : std::string();
  std::string path = kSystemPath;
  if (!runsAsRoot()) {
    const char* own = std::getenv("PATH");
    path = std::string(own ? own : "") + ":/usr/sbin:/sbin";
  }
  size_t from = 0;
  while (from <= path.size()) {
    const size_t colon = path.find(':', from);
    const std::string folder = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (!folder.empty() && isProgram(folder + "/" + name)) return folder + "/" + name;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return std::string();
}

ProgramEnvironment::ProgramEnvironment() {
  const bool root = runsAsRoot();
  for (char** entry = environ; entry && *entry; ++entry)
    if (!root || std::strncmp(*entry, "PATH=", 5) != 0) entries_.emplace_back(*entry);
  if (root) entries_.push_back(std::string("PATH=") + kSystemPath);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

Processes& processes() {
  static SystemProcesses system;
  return detail::processes_slot.Get(system);
}

}  // namespace os
