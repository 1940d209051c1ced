// The framebuffer program's start and end: the desktop program's application object, windows and
// dialogs on the toolkit's framebuffer back end.
#include "program/fb/start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "program/application.h"
#include "app/catalog.h"
#include "app/resource.h"
#include "app/wstring_fox.h"
#include "gui/icon_deferral.h"
#include "gui/frame/main_window.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/toolkit/deferred_pixels.h"
#include "framebuffer/toolkit/top_frame.h"
#include "program/fb/placement.h"

using namespace FX;

namespace {

// The console's font container and keyboard layouts are members of the data archive, found as
// every other resource is (never in the working directory).
bool ReadDataFile(const char* name, std::vector<uint8_t>& bytes) {
  int32_t error = 0;
  bytes = loadResource(name, &error);
  return error == 0 && !bytes.empty();
}

// With TABULON_FB_STARTUP set, a line on standard error at each step of the start and when the
// loop first has nothing left to do after it (the main window drawn): the time on the system's
// monotonic clock, which the guest's uptime at the program's start is compared with.
bool reportStartup = false;

void ReportStep(const char* step) {
  if (!reportStartup) return;
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "tabulon-fb: %s at %.3f s\n", step, now);
}

class StartupReport : public FXObject {
 public:
  void (*drawn)(FXApp&) = nullptr;
  FXApp* app = nullptr;
  long handle(FXObject*, FXSelector, void*) override {
    ReportStep("main window drawn");
    if (drawn) drawn(*app);
    return 0;
  }
};

}  // namespace

namespace tabulon::fb {

int RunProgram(int argc, char** argv, void (*drawn)(FXApp& app)) {
  if (const char* want = std::getenv("TABULON_FB_STARTUP"); want && *want) reportStartup = true;
  ReportStep("started");
  if (!initMessageCatalog()) {
    std::fprintf(stderr, "%s: the message catalog sectro.msg is missing or damaged\n", argv[0]);
    return 3;
  }
  grFontFileReader = ReadDataFile;
  // With no window manager the frames' window menu is ours, and speaks the catalog's language.
  tabulon::toolkit::SetWindowMenuTexts(
      {toFXString(messageText(MSG_WINDOW_MENU_RESTORE)), toFXString(messageText(MSG_WINDOW_MENU_MOVE)),
       toFXString(messageText(MSG_WINDOW_MENU_SIZE)), toFXString(messageText(MSG_WINDOW_MENU_MINIMIZE)),
       toFXString(messageText(MSG_WINDOW_MENU_MAXIMIZE)), toFXString(messageText(MSG_WINDOW_MENU_CLOSE))});
  UseToolkitPlacement();
  setIconDeferral(tabulon::toolkit::DeferPixels, tabulon::toolkit::LoadDeferredPixels);
  auto* app = new FXKSectroApp();
  // Where the Windows program restarts the machine, this one halts it (the person is asked first).
  app->setMachineStop(GrHalt);
  ReportStep("catalog read");
  app->init(argc, argv);
  ReportStep("initialised");
  app->create();
  ReportStep("windows created");
  // The console is the whole of the person's screen and has no window manager to enlarge the
  // window with: the main window fills it.
  if (app->mainWindow()) app->mainWindow()->maximize(false);
  StartupReport report;
  report.drawn = drawn;
  report.app = app;
  if (reportStartup || drawn) app->addChore(&report, 0);
  int result = app->run();
  app->destroy();
  delete app;
  return result;
}

}  // namespace tabulon::fb
