/*
 * Hands the saving and loading of top-level window geometry to the toolkit, through a call table
 * that RunProgram installs before it makes the application object.
 */
#include "program/fb/placement.h"

#include <fox-1.6/fx.h>

#include "gui/geometry.h"
#include "framebuffer/toolkit/top_frame.h"

namespace tabulon::fb {

namespace {

bool Save(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section) {
  tabulon::toolkit::saveGeometry(window, settings, section.text());
  return true;
}

bool Load(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section) {
  tabulon::toolkit::loadGeometry(window, settings, section.text());
  return true;
}

// Static storage, since the setter is given only its address.
const FXKTopGeometryCalls kToolkitCalls{Save, Load};

}  // namespace

void UseToolkitPlacement() { setTopGeometryCalls(&kToolkitCalls); }

}  // namespace tabulon::fb
