#include "gui/theme.h"

#include <memory>

using namespace FX;

// Until an application chooses a theme every window paints its classic look.
FXKDrawHook fxdrawhook = &FXKPainted::drawClassic;

FXWindow* FXKPainted::paintedWindow() { return dynamic_cast<FXWindow*>(this); }

void FXKPainted::paintRectangle(const FXRectangle& rect, FXDCWindow* dc) {
  FXWindow* window = paintedWindow();
  std::unique_ptr<FXDCWindow> own;
  if (!dc) {
    own = std::make_unique<FXDCWindow>(window);
    dc = own.get();
  }
  dc->setClipRectangle(rect);
  (this->*fxdrawhook)(*dc, rect);
  dc->clearClipRectangle();
}

bool FXKPainted::drawClassic(FXDCWindow& dc, const FXRectangle& rect) {
  dc.setForeground(paintedWindow()->getBackColor());
  dc.fillRectangle(rect.x, rect.y, rect.w, rect.h);
  return true;
}

bool FXKPainted::drawThemed(FXDCWindow& dc, const FXRectangle& rect) { return drawClassic(dc, rect); }

long FXKPainted::paintEvent(void* event) {
  auto* ev = static_cast<FXEvent*>(event);
  FXDCWindow dc(paintedWindow(), ev);
  paintRectangle(ev->rect, &dc);
  return 1;
}

long themeChanged(FXWindow* window, void* data) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext())
    if (!child->handle(window, FXSEL(SEL_THEME_CHANGED, 0), data)) themeChanged(child, data);
  window->update();
  window->recalc();
  return 1;
}

bool FXThemeXP::getColor(FXColor& color, int index) {
  switch (index) {
    case 0:
      color = FXRGB(248, 246, 230);
      return true;
    case 1:
      color = FXRGB(0, 60, 116);
      return true;
    case 2:
      color = FXRGB(255, 255, 255);
      return true;
    case 8:
      color = FXRGB(127, 157, 185);
      return true;
    default:
      return false;
  }
}

bool FXThemeXP::drawTextFieldFrame(FXDCWindow& dc, const FXRectangle& rect, FXTextField*) {
  FXColor outline = 0;
  getColor(outline, 8);
  dc.setForeground(outline);
  dc.drawRectangle(rect.x, rect.y, rect.w - 1, rect.h - 1);
  return true;
}

FXTheme* chooseTheme(FXint bits_per_pixel) {
  if (bits_per_pixel > 8) {
    fxdrawhook = &FXKPainted::drawThemed;
    return new FXThemeXP;
  }
  fxdrawhook = &FXKPainted::drawClassic;
  return new FXTheme;
}
