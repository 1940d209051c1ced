#pragma once
// A command a benchmark cannot go on without: its failure ends the run with the tool's output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace tabulon::bench {

inline void Shell(const std::string& command) {
  int rc = 0;
  std::string out = tabulon::test::RunCommand(command + " 2>&1", &rc);
  if (rc != 0) {
    std::fprintf(stderr, "%s failed:\n%s", command.c_str(), out.c_str());
    std::exit(1);
  }
}

}  // namespace tabulon::bench
