#pragma once
// The program's own application object for a whole test binary, made on first use on the test's
// display and serving the program's data archive, so pictures and themes load as the program
// loads them.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/resource.h"
#include "program/application.h"

#include <FXPNGImage.h>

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

// The screen as the X server holds it (its own dump through ImageMagick), kept under the build's
// screenshots folder for a person to look at.
inline std::unique_ptr<FX::FXImage> screenshot(FX::FXApp* app, const std::string& name) {
  // The binary runs at two depths at once: each keeps its own pictures.
  std::string shots = binaryDir() + "/screenshots";
  std::string path = shots + "/depth" + std::to_string(expectedDepth()) + "-" + name;
  std::string command = "mkdir -p '" + shots + "' && xwd -root -silent | convert xwd:- '" + path + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  auto image = std::make_unique<FX::FXPNGImage>(app, nullptr, FX::IMAGE_KEEP);
  FX::FXFileStream in;
  if (!in.open(path.c_str(), FX::FXStreamLoad) || !image->loadPixels(in)) return nullptr;
  return image;
}

}  // namespace tabulon::test
