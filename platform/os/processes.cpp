// The system's processes: posix_spawnp, with a thread that reaps each child.
#include "platform/os/processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/os/seam_slot.h"

extern char** environ;

namespace os {
namespace {

class SystemProcesses final : public Processes {
 public:
  bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory) override {
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv;
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = 0;
    const int failed = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return true;
  }
  uint32_t Current() override { return static_cast<uint32_t>(::getpid()); }
};

}  // namespace

detail::Slot<Processes> detail::processes_slot;

Processes& processes() {
  static SystemProcesses system;
  return detail::processes_slot.Get(system);
}

}  // namespace os
