/*
 * Finds the initial default button in a window's shell and sends its command straight to its
 * target.
 */
#include "gui/widgets/default_button.h"

using namespace FX;

namespace {

// The button Enter presses: default and initial.
FXButton* initialDefaultButton(FXWindow* window) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext()) {
    auto* button = dynamic_cast<FXButton*>(child);
    // Both bits must be set, so a nonzero test would not do.
    if (button && (button->getButtonStyle() & (BUTTON_DEFAULT | BUTTON_INITIAL)) == (BUTTON_DEFAULT | BUTTON_INITIAL))
      return button;
    // Searches depth first, so the earliest match in child order wins.
    if (FXButton* inner = initialDefaultButton(child)) return inner;
  }
  return nullptr;
}

}  // namespace

bool pressDefaultButton(FXWindow* inside) {
  FXWindow* shell = inside->getShell();
  FXButton* button = shell ? initialDefaultButton(shell) : nullptr;
  if (!button || !button->isEnabled() || !button->getTarget()) return false;
  button->getTarget()->handle(button, FXSEL(SEL_COMMAND, button->getSelector()), reinterpret_cast<void*>(1));
  return true;
}
