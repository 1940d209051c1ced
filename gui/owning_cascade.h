#pragma once
#include <fx.h>

// A cascade entry that owns the pane it opens. A pane is a window of its own, not a child of the
// menu that shows it: made with a plain cascade it outlives its menu, and its commands then ask a
// deleted target at the next update.
class FXKOwningCascade : public FX::FXMenuCascade {
 public:
  FXKOwningCascade(FX::FXComposite* pane_of_entry, const FX::FXString& text, FX::FXPopup* popup)
      : FX::FXMenuCascade(pane_of_entry, text, nullptr, popup) {}
  ~FXKOwningCascade() override { delete pane; }
};
