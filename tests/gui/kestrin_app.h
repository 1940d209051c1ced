#pragma once
// The program's own application object for a whole test binary, made on first use on the test's
// display and serving the program's data archive, so pictures and themes load as the program
// loads them.
#include <cstdlib>
#include <string>

#include "app/resource.h"
#include "program/application.h"

namespace tabulon::test {

inline std::string binaryDir() {
  const char* dir = std::getenv("TABULON_BINARY_DIR");
  return dir ? dir : ".";
}

inline FXKestrinApp* kestrinApplication(const char* name) {
  static FXKestrinApp* app = [name] {
    std::string program = binaryDir() + "/program/tabulon";
    setResourceProgram(std::u16string(program.begin(), program.end()));
    const std::string text(name);
    const std::u16string wide(text.begin(), text.end());
    auto* made = new FXKestrinApp(FXWString(wide.c_str()), u"Kestrin", name);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    made->init(argc, argv);
    made->create();
    return made;
  }();
  return app;
}

// The depth the test's display was started with.
inline int expectedDepth() {
  const char* depth = std::getenv("TABULON_DISPLAY_DEPTH");
  return depth ? std::atoi(depth) : 24;
}

}  // namespace tabulon::test
