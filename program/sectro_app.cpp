// The final program: its names, the main window and the first-run interface-mode question.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program/application.h"
#include "app/boot_time.h"
#include "app/catalog.h"
#include "dialogs/mode_dialog.h"
#include "engine/interface/engine_start.h"
#include "gui/main_window.h"
#include "platform/glacis.h"

using namespace FX;

FXIMPLEMENT(FXKSectroApp, FXKPvApp, nullptr, 0)

int FXKSectroApp::showLockDialog(uint32_t id, uint32_t flags, void* open_files) {
  if (flags & gs_volume::kFlagInUse) return FXKPvApp::showLockDialog(id, flags, open_files);
  return 4;
}

FXKSectroApp::FXKSectroApp() : FXKPvApp(messageText(MSG_PRODUCT_SHORT_NAME), messageText(MSG_VENDOR), "TABULIST") {
  RegisterFileSystems();
  new FXToolTip(this);
  setBootTimeSystem(&linuxBootTimeSystem());
}

FXKSectroApp::~FXKSectroApp() = default;

void FXKSectroApp::create() {
  FXKPvApp::create();
  if (startup_aborted_) return;
  main_window_ = new FXKSectroWindow(this);
  main_window_->create();
}

int FXKSectroApp::run() {
  if (startup_aborted_) return -1;
  if (settings().readIntEntry("MAIN", "ViewMode", -1) == -1) {
    FXKModeDialog dialog(main_window_);
    dialog.execute(PLACEMENT_SCREEN);
    main_window_->setViewMode(dialog.mode(), true);
    // The answer is kept at once, so the question is not asked again even when this run ends badly.
    main_window_->saveWindowState();
    writeSettings();
  }
  // The start-up password belongs to the Windows program only.
  return FXKPvApp::run();
}

int programMain(int argc, char** argv) {
  // --scan-disks: the machine's own disks are shown too (TABULON_SCAN_DISKS); the toolkit never
  // sees the option.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan-disks") == 0)
      setenv("TABULON_SCAN_DISKS", "1", 1);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  auto* app = new FXKSectroApp();
  app->init(argc, argv);
  app->create();
  int result = app->run();
  app->destroy();
  delete app;
  return result;
}
