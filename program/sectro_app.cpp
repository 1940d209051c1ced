// The final program: its names, the main window and the first-run interface-mode question.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program/application.h"
#include "program/boot_time.h"
#include "program/move_record_folder.h"
#include "app/catalog.h"
#include "app/machine_registry.h"
#include "program/program_password.h"
#include "dialogs/message_box.h"
#include "dialogs/mode_dialog.h"
#include "dialogs/password_dialog.h"
#include "engine/common/hooks.h"
#include "engine/interface/engine_start.h"
#include "engine/typed/typed_engine.h"
#include "gui/frame/main_window.h"

using namespace FX;

FXIMPLEMENT(FXKSectroApp, FXKPvApp, nullptr, 0)

int FXKSectroApp::showLockDialog(uint32_t id, uint32_t flags, void* open_files) {
  if (flags & kLockFailedInUse) return FXKPvApp::showLockDialog(id, flags, open_files);
  return 4;
}

FXKSectroApp::FXKSectroApp() : FXKPvApp(messageText(MSG_PRODUCT_SHORT_NAME), messageText(MSG_VENDOR), "TABULIST") {
  // Before the engine's start looks for the records a crash left.
  HandDownMoveRecordFolder();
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

bool FXKSectroApp::admitStart() {
  password_refused_ = program_password_ && !checkStartupPassword();
  return !password_refused_;
}

void FXKSectroApp::settingsChanged() {
  if (main_window_) main_window_->settingsChanged();
}

int FXKSectroApp::run() {
  if (password_refused_) return 1;
  if (startup_aborted_) return -1;
  if (settings().readIntEntry("MAIN", "ViewMode", -1) == -1) {
    FXKModeDialog dialog(main_window_);
    dialog.execute(PLACEMENT_SCREEN);
    main_window_->setViewMode(dialog.mode(), true);
    // The answer is kept at once, so the question is not asked again even when this run ends badly.
    main_window_->saveWindowState();
    writeSettings();
  }
  return FXKPvApp::run();
}

namespace {

FXKMachineRegistry machineRegistry(const FXApp& app) {
  return FXKMachineRegistry(fromFXString(app.getVendorName()), fromFXString(app.getAppName()));
}

constexpr FXuint kPasswordDecorations = DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE;

}  // namespace

bool FXKSectroApp::checkStartupPassword() {
  const program_password::Stored stored = program_password::read(machineRegistry(*this));
  if (stored.state == program_password::State::kNone) return true;
  // No window of the program stands yet: the question is the first thing the person sees.
  FXKPasswordDialog dialog(getDialogOwner(), messageText(MSG_PASSWORD_CAPTION), messageText(MSG_PASSWORD_PROMPT),
                           kPasswordDecorations);
  if (!dialog.execute(PLACEMENT_SCREEN)) return false;
  // An empty entry never matches a stored hash.
  if (program_password::matches(dialog.getPassword(), stored)) return true;
  showMessageBox(getDialogOwner(), 0, messageText(MSG_PASSWORD_WRONG), FXWString(), 0, FXWString());
  return false;
}

void FXKSectroApp::changeProgramPassword(FXWindow* owner) {
  FXKPasswordDialog dialog(owner, messageText(MSG_SET_PASSWORD_CAPTION), messageText(MSG_SET_PASSWORD_PROMPT),
                           kPasswordDecorations | FXKPasswordDialog::PASSWORD_CHANGE);
  if (!dialog.execute(PLACEMENT_OWNER)) return;
  FXKMachineRegistry machine = machineRegistry(*this);
  // With no password set the old field must be left empty.
  if (!program_password::matches(dialog.getPassword(), program_password::read(machine))) {
    showMessageBox(owner, 0, messageText(MSG_OLD_PASSWORD_INVALID), FXWString(), 0, FXWString());
    return;
  }
  if (!program_password::write(machine, dialog.getNewPassword())) {
    FXWString text;
    text.formatMessage(messageText(MSG_PASSWORD_NOT_STORED),
                       FXFormattable(fromFXString(FXString(FXKMachineRegistry::storePath().c_str()))));
    showMessageBox(owner, 0, text, FXWString(), 0, FXWString());
  }
}

int programMain(int argc, char** argv) {
  // --scan-disks: the machine's own disks are shown too (as TABULON_SCAN_DISKS asks); the toolkit
  // never sees the option.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan-disks") == 0)
      AskForMachineScan(true);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  auto* app = new FXKSectroApp();
  app->useProgramPassword();
  app->init(argc, argv);
  app->create();
  int result = app->run();
  app->destroy();
  delete app;
  return result;
}
