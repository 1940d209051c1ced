#pragma once
// Builds directories laid out like /sys, /proc and /dev under a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace tabulon::test {

class FixtureTree {
 public:
  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return dir_.path() + "/" + relative; }

  // Writes text into root/relative, making the folders on the way.
  void File(const std::string& relative, const std::string& text) {
    MakeParents(relative);
    std::ofstream(path(relative), std::ios::binary) << text;
  }
  void Folder(const std::string& relative) {
    MakeParents(relative + "/x");
  }
  // A symbolic link root/relative whose target is the text given (it need not exist).
  void Link(const std::string& relative, const std::string& target) {
    MakeParents(relative);
    if (symlink(target.c_str(), path(relative).c_str()) != 0) throw std::runtime_error("symlink " + relative);
  }

 private:
  void MakeParents(const std::string& relative) {
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      mkdir(path(relative.substr(0, slash)).c_str(), 0755);
  }
  TempDir dir_;
};

}  // namespace tabulon::test
