#include "gui/theme/greyed_picture.h"

#include <algorithm>
#include <cstddef>

using namespace FX;

namespace {
int brightness(FXColor c) { return (77 * FXREDVAL(c) + 151 * FXGREENVAL(c) + 28 * FXBLUEVAL(c)) >> 8; }
}  // namespace

FXIcon* makeGreyedIcon(FXApp* app, const FXIcon* picture, FXColor back) {
  if (!picture || !picture->getData() || picture->getWidth() < 1 || picture->getHeight() < 1) return nullptr;
  const size_t count = static_cast<size_t>(picture->getWidth()) * static_cast<size_t>(picture->getHeight());
  FXColor* pixels = nullptr;
  if (!FXMALLOC(&pixels, FXColor, count)) return nullptr;
  const FXColor* from = picture->getData();
  const FXColor see_through = picture->getTransparentColor();
  const int under = brightness(back);
  // A screen of 256 colours has four greys: the picture keeps three quarters of its contrast there,
  // or its mid-tones would all meet the back colour's grey.
  const FXVisual* visual = picture->getVisual();
  const int share = visual && visual->getDepth() <= 8 ? 3 : 2;
  for (size_t i = 0; i < count; ++i) {
    const FXColor c = from[i];
    // See-through pixels stay exactly as they were, so the copy's shape is the picture's whatever
    // rule (alpha or a see-through colour) the toolkit makes the shape by.
    if (FXALPHAVAL(c) == 0 || c == see_through) {
      pixels[i] = c;
      continue;
    }
    const int grey = std::clamp(under + (brightness(c) - under) * share / 4, 0, 255);
    pixels[i] = FXRGBA(grey, grey, grey, FXALPHAVAL(c));
  }
  return new FXIcon(app, pixels, see_through, picture->getOptions() | IMAGE_OWNED, picture->getWidth(),
                    picture->getHeight());
}

FXKGreyedPictures::~FXKGreyedPictures() {
  for (copy& c : copies_) delete c.greyed;
}

FXIcon* FXKGreyedPictures::of(FXIcon* picture, FXColor back) {
  if (!picture) return nullptr;
  for (copy& c : copies_) {
    if (c.picture != picture) continue;
    if (c.back == back) return c.greyed;
    delete c.greyed;
    c.back = back;
    c.greyed = makeGreyedIcon(picture->getApp(), picture, back);
    if (c.greyed) c.greyed->create();
    return c.greyed;
  }
  FXIcon* greyed = makeGreyedIcon(picture->getApp(), picture, back);
  if (greyed) greyed->create();
  copies_.push_back({picture, back, greyed});
  return greyed;
}
