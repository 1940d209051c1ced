// The visual on the framebuffer records the display's depth only: each drawing context turns
// colours into pixels itself, so there are no colour maps or pixel tables to build.
#include <fox-1.6/fx.h>

#include "framebuffer/toolkit/draw_support.h"

using namespace FX;

FXIMPLEMENT(FXVisual, FXId, NULL, 0)

FXVisual::FXVisual()
    : flags(0), hint(1), depth(0), numred(0), numgreen(0), numblue(0), numcolors(0), maxcolors(1000000),
      type(VISUALTYPE_UNKNOWN), info(nullptr), visual(nullptr), colormap(0), freemap(false), gc(nullptr),
      scrollgc(nullptr) {}

FXVisual::FXVisual(FXApp* a, FXuint flgs, FXuint d)
    : FXId(a), flags(flgs), hint(d ? d : 1), depth(0), numred(0), numgreen(0), numblue(0), numcolors(0),
      maxcolors(1000000), type(VISUALTYPE_UNKNOWN), info(nullptr), visual(nullptr), colormap(0), freemap(false),
      gc(nullptr), scrollgc(nullptr) {}

void FXVisual::create() {
  if (xid || !tabulon::toolkit::DisplayOpen()) return;
  xid = 1;
  depth = static_cast<FXuint>(tabulon::toolkit::DisplayDepth());
}

void FXVisual::detach() { xid = 0; }

void FXVisual::destroy() { xid = 0; }

// Contexts take toolkit colours directly: the pixel value is the colour.
FXPixel FXVisual::getPixel(FXColor clr) { return clr; }

FXColor FXVisual::getColor(FXPixel pix) { return static_cast<FXColor>(pix); }

void FXVisual::setMaxColors(FXuint maxcols) {
  if (xid) fxerror("%s::setMaxColors: visual already initialized.\n", getClassName());
  maxcolors = maxcols < 2 ? 2 : maxcols;
}

// The X colour set-ups have nothing to do here.
void* FXVisual::setupgc(FXbool) { return nullptr; }
void FXVisual::setuptruecolor() {}
void FXVisual::setupdirectcolor() {}
void FXVisual::setuppseudocolor() {}
void FXVisual::setupstaticcolor() {}
void FXVisual::setupgrayscale() {}
void FXVisual::setupstaticgray() {}
void FXVisual::setuppixmapmono() {}
void FXVisual::setupcolormap() {}

void FXVisual::save(FXStream& store) const {
  FXId::save(store);
  store << flags;
  store << hint;
  store << maxcolors;
}

void FXVisual::load(FXStream& store) {
  FXId::load(store);
  store >> flags;
  store >> hint;
  store >> maxcolors;
}

FXVisual::~FXVisual() { destroy(); }
