#pragma once
// A window on the screen judged against its reviewed picture, golden/NAME-DEPTH.png: the image
// theme's look on a 24-bit screen, the toolkit's on an 8-bit one. Pixels that differ by more than a
// tenth in a colour may number a fifth of a percent; TABULON_UPDATE_GOLDENS=1 writes the picture
// instead (review it before committing). The including target defines TABULON_GOLDEN_DIR.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/gui/kestrin_app.h"

#include <FXPNGImage.h>

namespace tabulon::test {

// Pixels that differ by more than a tenth in a colour.
inline int differingPixels(const FX::FXImage& a, const FX::FXImage& b) {
  auto far = [](FX::FXColor x, FX::FXColor y) {
    auto d = [](int u, int v) { return u > v ? u - v : v - u; };
    return d(FXREDVAL(x), FXREDVAL(y)) > 25 || d(FXGREENVAL(x), FXGREENVAL(y)) > 25 || d(FXBLUEVAL(x), FXBLUEVAL(y)) > 25;
  };
  int n = 0;
  for (FX::FXint y = 0; y < a.getHeight(); ++y)
    for (FX::FXint x = 0; x < a.getWidth(); ++x) n += far(a.getPixel(x, y), b.getPixel(x, y));
  return n;
}

// The window's part of `shot` (the whole screen) against golden/BASE-DEPTH.png; hides the window.
inline void expectWindowMatchesGolden(FX::FXApp* app, FX::FXMainWindow& window, const FX::FXImage& shot,
                                      const std::string& base) {
  using namespace FX;
  const FXint w = window.getWidth(), h = window.getHeight();
  FXint x = 0, y = 0;
  window.translateCoordinatesTo(x, y, app->getRootWindow(), 0, 0);
  ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= shot.getWidth() && y + h <= shot.getHeight());
  FXPNGImage picture(app, nullptr, IMAGE_KEEP | IMAGE_OWNED, w, h);
  for (FXint j = 0; j < h; ++j)
    for (FXint i = 0; i < w; ++i) picture.setPixel(i, j, shot.getPixel(x + i, y + j));
  const std::string name = base + "-" + std::to_string(expectedDepth()) + ".png";
  const std::string seen = binaryDir() + "/screenshots/" + name;
  {
    FXFileStream out;
    ASSERT_TRUE(out.open(seen.c_str(), FXStreamSave));
    ASSERT_TRUE(picture.savePixels(out));
  }
  const std::string golden = std::string(TABULON_GOLDEN_DIR) + "/" + name;
  FXPNGImage expected(app);
  FXFileStream in;
  const bool have = in.open(golden.c_str(), FXStreamLoad) && expected.loadPixels(in);
  const bool same_size = have && expected.getWidth() == w && expected.getHeight() == h;
  const int differing = same_size ? differingPixels(expected, picture) : w * h;
  window.hide();
  if (differing > w * h / 500 && std::getenv("TABULON_UPDATE_GOLDENS")) {
    FXFileStream out;
    ASSERT_TRUE(out.open(golden.c_str(), FXStreamSave));
    ASSERT_TRUE(picture.savePixels(out));
    std::printf("wrote %s\n", golden.c_str());
    return;
  }
  ASSERT_TRUE(have) << "no golden " << golden << " (the picture is " << seen << ")";
  ASSERT_TRUE(same_size) << "the window is " << w << "x" << h;
  EXPECT_LE(differing, w * h / 500) << "see " << seen;
}

}  // namespace tabulon::test
