#pragma once
// Open pop-up panes and the events that belong to them: a view's context menu, the window under the
// pointer inside an open pane, and the keys a view hands its open menu.
#include "gui/fox.h"

// A view's context menu, opened where the person clicked and closed, as a person expects, by a click
// outside it or by Escape (which the view hands it, below).
class FXKContextMenu : public FX::FXMenuPane {
  FXDECLARE(FXKContextMenu)
 public:
  explicit FXKContextMenu(FX::FXWindow* owner_window);

  long onMap(FX::FXObject*, FX::FXSelector, void*);
  long onButton(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKContextMenu() = default;
};

// The innermost window of the open pane under the event's screen point, with the event moved into
// that window's own coordinates; null when the pane is closed or the point outside it.
FX::FXWindow* windowUnder(FX::FXWindow* pane, const FX::FXEvent* event, FX::FXEvent& moved);

// A key event (press or release) for the view's open context menu, handed on as the toolkit's menu
// buttons hand theirs: the keys go to the focused window, the view, so the menu would never see
// Escape or the arrows. Answers whether the menu was open and took it.
bool passKeyToMenu(FX::FXMenuPane* menu, FX::FXSelector sel, void* event);
