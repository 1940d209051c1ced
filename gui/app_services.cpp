#include "gui/app_services.h"

#include <atomic>

namespace {
// Workers ask for it too (the message box may be asked from any thread).
std::atomic<FXKAppServices*> current_services{nullptr};
}  // namespace

FXKAppServices* FXKAppServices::current() { return current_services.load(); }

FXKAppServices* FXKAppServices::makeCurrent(FXKAppServices* services) { return current_services.exchange(services); }

void noteSettingsChanged() {
  if (FXKAppServices* services = FXKAppServices::current()) services->settingsChanged();
}

FX::FXRegistry& programSettings(FX::FXApp* app) {
  FXKAppServices* services = FXKAppServices::current();
  return services && services->toolkitApp() == app ? services->settings() : app->reg();
}
