// The root window of the framebuffer build: the whole screen, held by the graphics layer's root
// node, which the toolkit's top-level windows hang under.
#include <fox-1.6/fx.h>

#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"
#include "framebuffer/toolkit/backend.h"

using namespace FX;

FXIMPLEMENT(FXRootWindow, FXComposite, nullptr, 0)

FXRootWindow::FXRootWindow(FXApp* a, FXVisual* vis) : FXComposite(a, vis) {}

void FXRootWindow::create() {
  if (xid) return;
  if (!getApp()->isInitialized()) return;
  visual->create();
  GrWindow* node = GrGetRootWindow();
  node->user = this;
  xid = reinterpret_cast<FXID>(node);
  width = grScreen.width;
  height = grScreen.height;
  flags &= ~FLAG_DIRTY;
  // The children are the top-level windows; each makes its own node under the root's.
  for (FXWindow* child = getFirst(); child; child = child->getNext()) child->create();
}

// The screen's node belongs to the graphics layer: it is forgotten, never deleted.
void FXRootWindow::detach() {
  FXComposite::detach();
  xid = 0;
}

void FXRootWindow::destroy() {
  for (FXWindow* child = getFirst(); child; child = child->getNext()) child->destroy();
  if (GrWindow* node = tabulon::toolkit::NodeOf(this)) node->user = nullptr;
  xid = 0;
}

void FXRootWindow::layout() { flags &= ~FLAG_DIRTY; }

FXint FXRootWindow::getDefaultWidth() { return grScreen.width ? grScreen.width : width; }
FXint FXRootWindow::getDefaultHeight() { return grScreen.height ? grScreen.height : height; }

// A top-level window that needs a new layout asks for a GUI update; the root itself keeps the
// screen's size and has nothing to lay out.
void FXRootWindow::recalc() { getApp()->refresh(); }

void FXRootWindow::move(FXint, FXint) {}
void FXRootWindow::resize(FXint, FXint) {}
void FXRootWindow::position(FXint, FXint, FXint, FXint) {}
void FXRootWindow::setFocus() {}
void FXRootWindow::killFocus() {}

FXRootWindow::~FXRootWindow() {
  if (GrWindow* node = tabulon::toolkit::NodeOf(this)) node->user = nullptr;
  xid = 0;
}
