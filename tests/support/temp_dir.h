#pragma once
#include <string>

namespace tabulon::test {

// A private directory under $TMPDIR that is removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command that the test itself composed; returns its standard output.
// exit_code receives the command's exit status (or -1 when it could not be run).
std::string RunCommand(const std::string& command, int* exit_code = nullptr);

// Quotes one word for the shell.
std::string ShellQuote(const std::string& word);

}  // namespace tabulon::test
