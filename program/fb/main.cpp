// tabulon-fb: the partition manager full-screen on the framebuffer console. The same application
// object, windows and dialogs as the desktop program; only the toolkit's back end differs.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "program/application.h"
#include "app/catalog.h"
#include "app/resource.h"
#include "gui/main_window.h"
#include "linux/graphics/font.h"

using namespace FX;

namespace {

// The console's font container and keyboard layouts are members of the data archive, found as
// every other resource is (never in the working directory).
bool ReadDataFile(const char* name, std::vector<uint8_t>& bytes) {
  int32_t error = 0;
  bytes = loadResource(name, &error);
  return error == 0 && !bytes.empty();
}

// With TABULON_FB_STARTUP set, one line on standard error when the loop first has nothing left to
// do after the start (the main window drawn): the time on the system's monotonic clock, which the
// guest's uptime at the program's start is compared with.
class StartupReport : public FXObject {
 public:
  long handle(FXObject*, FXSelector, void*) override {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "tabulon-fb: main window drawn at %.3f s\n", now);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!initMessageCatalog()) {
    std::fprintf(stderr, "%s: the message catalog sectro.msg is missing or damaged\n", argv[0]);
    return 3;
  }
  grFontFileReader = ReadDataFile;
  auto* app = new FXKSectroApp();
  app->init(argc, argv);
  app->create();
  // The console is the whole of the person's screen and has no window manager to enlarge the
  // window with: the main window fills it.
  if (app->mainWindow()) app->mainWindow()->maximize(false);
  StartupReport report;
  if (const char* want = std::getenv("TABULON_FB_STARTUP"); want && *want) app->addChore(&report, 0);
  int result = app->run();
  app->destroy();
  delete app;
  return result;
}
