#pragma once
// The picture a disabled tool-bar button shows. The toolkit's disabled look keeps only the dark
// pixels of a picture, embossed in the shadow colour: a picture drawn in mid-tones (most of ours)
// is left as an empty outline, and at 8 bits the shadow colour is the back colour itself, so even
// the outline goes. The greyed copy keeps every shape: each pixel's brightness as a grey, half-way
// to the back colour's (three quarters of the way back on a screen of 256 colours), with the
// picture's see-through parts as they were.
#include <vector>

#include "gui/fox.h"

// A grey copy of the picture's pixels, their brightness laid half-way towards that of `back`; null
// when the picture keeps no pixels on the client side. The caller owns it; it is not yet made on the display.
FX::FXIcon* makeGreyedIcon(FX::FXApp* app, const FX::FXIcon* picture, FX::FXColor back);

// The greyed copies one button shows, made when first drawn and kept while the button lives (a
// button shows one picture per tool-bar size). A copy is made again when the back colour changed.
class FXKGreyedPictures {
 public:
  FXKGreyedPictures() = default;
  FXKGreyedPictures(const FXKGreyedPictures&) = delete;
  FXKGreyedPictures& operator=(const FXKGreyedPictures&) = delete;
  ~FXKGreyedPictures();
  // The greyed copy of `picture` on `back`, made on the display; null when none can be made.
  FX::FXIcon* of(FX::FXIcon* picture, FX::FXColor back);

 private:
  struct copy {
    const FX::FXIcon* picture;
    FX::FXColor back;
    FX::FXIcon* greyed;
  };
  std::vector<copy> copies_;
};
