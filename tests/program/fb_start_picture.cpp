// The framebuffer program's start as the screen shows it, on a framebuffer in memory (1024 x 768 x
// 32) and a console whose terminal is a pseudo-terminal: a disk whose move record was cut short,
// so the start's one message about the records stands over the main window. When the start's loop
// first has nothing left to do, the screen is written as a PNG (the path given) and the message's
// text is checked; OK then ends the program.
// Usage: fb_start_picture PNG
#include <fox-1.6/fx.h>
#include <fox-1.6/FXPNGImage.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/wstring.h"
#include "dialogs/message_box.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/mouse.h"
#include "program/fb/start.h"
#include "tests/support/disk_image.h"
#include "tests/support/fake_console.h"
#include "tests/support/memory_framebuffer.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;

namespace {

int NoMouse() { return -1; }

MemoryFramebuffer* screen = nullptr;
const char* picture = nullptr;
std::string said;

// Ends the program once the main loop runs again after the message.
class Ending : public FX::FXObject {
 public:
  FX::FXApp* app = nullptr;
  long handle(FX::FXObject*, FX::FXSelector, void*) override {
    app->exit(0);
    return 1;
  }
} ending;

void Drawn(FX::FXApp& app) {
  std::vector<FX::FXColor> pixels(static_cast<size_t>(screen->width) * screen->height);
  for (int32_t y = 0; y < screen->height; ++y)
    for (int32_t x = 0; x < screen->width; ++x) {
      const uint32_t p = screen->Pixel(x, y);
      pixels[static_cast<size_t>(y) * screen->width + x] = FXRGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  FX::FXFileStream out;
  if (out.open(picture, FX::FXStreamSave)) {
    fxsavePNG(out, pixels.data(), screen->width, screen->height);
    out.close();
  }
  ending.app = &app;
  if (auto* box = dynamic_cast<FXKMessageBox*>(app.getModalWindow())) {
    box->text().toUTF8String(said);
    box->handle(box, FXSEL(FX::SEL_COMMAND, FXKMessageBox::ID_BUTTON), nullptr);
  }
  app.addChore(&ending, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PNG\n", argv[0]);
    return 2;
  }
  picture = argv[1];
  const std::string shots(picture, std::string(picture).rfind('/') + 1);
  if (!shots.empty()) mkdir(shots.c_str(), 0755);
  TempDir dir;
  const std::string image =
      MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=65536, type=83\n", {}});
  // The record, named as the program names an image's disk (its device and inode), cut short
  // inside its first copy.
  struct stat st {};
  if (stat(image.c_str(), &st) != 0) return 2;
  char identity[64];
  std::snprintf(identity, sizeof identity, "file-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string home = dir.path() + "/home", moves = home + "/.foxrc/Kestrin/Tabulon.moves";
  for (const std::string& folder : {home, home + "/.foxrc", home + "/.foxrc/Kestrin", moves})
    if (mkdir(folder.c_str(), 0700) != 0) return 2;
  const std::string record = moves + "/" + identity + ".move";
  std::ofstream(record) << std::string(300, 'x');
  chmod(record.c_str(), 0600);
  setenv("HOME", home.c_str(), 1);
  setenv("TABULON_DISKS", image.c_str(), 1);
  // Not the first start: no interface-mode question before the message.
  const std::string settings = dir.path() + "/tabulon-fb.ini";
  std::ofstream(settings) << "[MAIN]\r\nViewMode=0\r\n\r\n";
  setenv("TABULON_SETTINGS", settings.c_str(), 1);
  const std::string program = TABULON_FB_PROGRAM;
  setResourceProgram(std::u16string(program.begin(), program.end()));
  grMouseOpener = NoMouse;
  MemoryFramebuffer device(1024, 768);
  screen = &device;
  grFramebuffer = &device;
  Console console(0, false);
  char name[] = "tabulon-fb";
  char* args[] = {name, nullptr};
  const int code = tabulon::fb::RunProgram(1, args, Drawn);
  if (said.find(record + " cannot be used") == std::string::npos ||
      said.find(image + " is shown and never written") == std::string::npos) {
    std::fprintf(stderr, "FAIL: the start's message about the records is not on the screen: \"%s\"\n", said.c_str());
    return 1;
  }
  return code;
}
