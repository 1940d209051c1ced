#pragma once
// One toolkit application for a whole test binary, made on first use on the test's own display.
#include "gui/fox.h"

inline FX::FXApp* testApplication(const char* name) {
  static FX::FXApp* app = [name] {
    auto* made = new FX::FXApp(name, "Kestrin");
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    made->init(argc, argv);
    made->create();
    return made;
  }();
  return app;
}
