#pragma once
// The toolkit's radio button as the program makes it: its round box drawn by the theme beside the
// themed check boxes, the toolkit's look where the theme does not draw it.
#include "gui/theme/themed_controls.h"

class FXKRadioButton : public FXKBoxButton<FX::FXRadioButton> {
  FXDECLARE(FXKRadioButton)
 public:
  FXKRadioButton(FX::FXComposite* container, const FX::FXString& text, FX::FXObject* receiver = nullptr,
                 FX::FXSelector selector = 0, FX::FXuint opts = FX::RADIOBUTTON_NORMAL, FX::FXint x = 0, FX::FXint y = 0,
                 FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD, FX::FXint pr = FX::DEFAULT_PAD,
                 FX::FXint pt = FX::DEFAULT_PAD, FX::FXint pb = FX::DEFAULT_PAD);

 protected:
  FXKRadioButton() = default;
};
