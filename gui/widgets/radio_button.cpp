/*
 * Connects the radio button class to the message map that box buttons share, naming the toolkit's
 * radio button as its base, and hands the constructor's arguments straight on.
 */
#include "gui/widgets/radio_button.h"

using namespace FX;

FXDEFMAP(FXKRadioButton) FXKRadioButtonMap[] = {FXK_BOX_BUTTON_MAP(FXKRadioButton)};
FXIMPLEMENT(FXKRadioButton, FXRadioButton, FXKRadioButtonMap, ARRAYNUMBER(FXKRadioButtonMap))

FXKRadioButton::FXKRadioButton(FXComposite* container, const FXString& text, FXObject* receiver, FXSelector selector,
                               FXuint opts, FXint x, FXint y, FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXKBoxButton(container, text, receiver, selector, opts, x, y, w, h, pl, pr, pt, pb) {}
