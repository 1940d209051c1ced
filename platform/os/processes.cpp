// The system's processes: posix_spawn of the program FindProgram names, with a thread that reaps
// each child.
#include "platform/os/processes.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Belongs to root and no one else may change it; in a folder with the sticky bit (/tmp) no one
// else may replace what root put there either.
bool rootOnly(const struct stat& st) {
  return st.st_uid == 0 && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)));
}

// A folder that only root can change: it and every folder above it, links resolved. A relative
// entry ("." among them) depends on where the program was started and never is.
bool onlyRootChanges(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return false;
  std::string at = real;
  std::free(real);
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !rootOnly(st)) return false;
    if (at == "/") return true;
    const size_t slash = at.find_last_of('/');
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
  }
}

// The folders a lookup walks, in order: as root those of PATH that only root can change, then
// the system's own; for anyone else PATH, then the system's folders of administration tools.
std::vector<std::string> lookupFolders() {
  const char* own = std::getenv("PATH");
  const bool root = runsAsRoot();
  std::string path = std::string(own ? own : "") + (root ? std::string(":") + kSystemPath : ":/usr/sbin:/sbin");
  std::vector<std::string> folders;
  for (size_t from = 0; from <= path.size();) {
    const size_t colon = std::min(path.find(':', from), path.size());
    const std::string folder = path.substr(from, colon - from);
    if (!folder.empty() && (!root || onlyRootChanges(folder))) folders.push_back(folder);
    from = colon + 1;
  }
  return folders;
}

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
  const bool root = runsAsRoot();
  for (const std::string& folder : lookupFolders()) {
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (isProgram(candidate) && (!root || (::stat(candidate.c_str(), &st) == 0 && rootOnly(st)))) return candidate;
  }
  return std::string();
}

ProgramEnvironment::ProgramEnvironment() {
  const bool root = runsAsRoot();
  for (char** entry = environ; entry && *entry; ++entry)
    if (!root || std::strncmp(*entry, "PATH=", 5) != 0) entries_.emplace_back(*entry);
  if (root) {
    std::string path = "PATH=";
    for (const std::string& folder : lookupFolders()) path += (path.size() > 5 ? ":" : "") + folder;
    entries_.push_back(path);
  }
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

Processes& processes() {
  static SystemProcesses system;
  return detail::processes_slot.Get(system);
}

}  // namespace os
