#pragma once
// The scroll bar of our scroll areas: under the image theme the theme draws it (tracks, thumb,
// grip and arrow buttons from its pictures) and it follows the pointer; under the empty theme,
// or when the theme does not draw it, it keeps the toolkit's look.
#include "gui/theme/theme.h"

class FXKScrollBar : public FX::FXScrollBar {
  FXDECLARE(FXKScrollBar)
 public:
  FXKScrollBar(FX::FXComposite* container, FX::FXObject* receiver, FX::FXSelector selector, FX::FXuint opts);
  // The parts held down now, as the theme's drawScrollbar takes them.
  FX::FXuint pressedParts() const;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onEnterLeave(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKScrollBar() = default;
};

// Replaces the two scroll bars a scroll area made for itself with ours, at the same places in its
// list of children (a subclass passes its own members, while it is being made).
void useThemedScrollBars(FX::FXScrollArea* area, FX::FXScrollBar*& horizontal, FX::FXScrollBar*& vertical);
