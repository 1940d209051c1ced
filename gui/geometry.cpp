#include "gui/geometry.h"

namespace {

const FXKTopGeometryCalls* topCalls = nullptr;

}  // namespace

void setTopGeometryCalls(const FXKTopGeometryCalls* calls) { topCalls = calls; }

bool saveGeometry(FX::FXWindow* window, FX::FXRegistry& settings, const FX::FXString& section) {
  if (section.empty()) return false;
  const char* s = section.text();
  settings.writeIntEntry(s, "X", window->getX());
  settings.writeIntEntry(s, "Y", window->getY());
  if (window->getWidth() != window->getDefaultWidth()) settings.writeIntEntry(s, "Width", window->getWidth());
  if (window->getHeight() != window->getDefaultHeight()) settings.writeIntEntry(s, "Height", window->getHeight());
  settings.writeIntEntry(s, "Shown", window->shown() ? 1 : 0);
  return true;
}

bool loadGeometry(FX::FXWindow* window, FX::FXRegistry& settings, const FX::FXString& section) {
  if (section.empty()) return false;
  const char* s = section.text();
  FX::FXint x = settings.readIntEntry(s, "X", window->getX());
  FX::FXint y = settings.readIntEntry(s, "Y", window->getY());
  // No size kept means the window was at its default size (saveGeometry writes none then). The
  // default, not the current size: before the first layout a window is 1 pixel wide, and a pane in
  // a splitter keeps whatever width it is given. A kept size under 2 pixels is such a never-laid-out
  // size written back, not a size a person chose.
  FX::FXint w = settings.readIntEntry(s, "Width", 0);
  FX::FXint h = settings.readIntEntry(s, "Height", 0);
  if (w < 2) w = window->getDefaultWidth();
  if (h < 2) h = window->getDefaultHeight();
  bool shown = settings.readIntEntry(s, "Shown", window->shown() ? 1 : 0) != 0;
  window->position(x, y, w, h);
  if (shown) window->show();
  else window->hide();
  return true;
}

FXKPlacement getPlacement(FX::FXTopWindow* window) {
  // The toolkit keeps the restored rectangle in the window's own position and size.
  FXKPlacement placement;
  FX::FXint x = window->getX(), y = window->getY();
  // The toolkit's own figures follow only the moves it is told of; a window moved without a window
  // manager's notice keeps its old ones. The display knows where the window is.
  if (window->id()) window->translateCoordinatesTo(x, y, window->getRoot(), 0, 0);
  placement.x = static_cast<int16_t>(x);
  placement.y = static_cast<int16_t>(y);
  placement.width = static_cast<int16_t>(window->getWidth());
  placement.height = static_cast<int16_t>(window->getHeight());
  placement.state = window->isMaximized() ? 6 : window->isMinimized() ? 7 : 0;
  return placement;
}

void setPlacement(FX::FXTopWindow* window, const FXKPlacement& placement) {
  window->position(placement.x, placement.y, placement.width, placement.height);
  if (placement.state == 6) window->maximize();
  else if (placement.state == 7) window->minimize();
  else if (window->isMaximized() || window->isMinimized()) window->restore();
}

bool saveGeometry(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section) {
  if (section.empty()) return false;
  if (topCalls) return topCalls->save(window, settings, section);
  const char* s = section.text();
  FXKPlacement placement = getPlacement(window);
  settings.writeIntEntry(s, "Xnormal", placement.x);
  settings.writeIntEntry(s, "Ynormal", placement.y);
  settings.writeIntEntry(s, "Widthnormal", placement.width);
  settings.writeIntEntry(s, "Heightnormal", placement.height);
  // A minimised window comes back normal.
  settings.writeIntEntry(s, "TopState", placement.state == 7 ? 0 : placement.state);
  return true;
}

bool loadGeometry(FX::FXTopWindow* window, FX::FXRegistry& settings, const FX::FXString& section) {
  if (section.empty()) return false;
  if (topCalls) return topCalls->load(window, settings, section);
  const char* s = section.text();
  FXKPlacement placement;
  placement.state = settings.readIntEntry(s, "TopState", -1);
  if (placement.state == -1) return true;
  placement.x = static_cast<int16_t>(settings.readIntEntry(s, "Xnormal", window->getX()));
  placement.y = static_cast<int16_t>(settings.readIntEntry(s, "Ynormal", window->getY()));
  placement.width = static_cast<int16_t>(settings.readIntEntry(s, "Widthnormal", window->getWidth()));
  placement.height = static_cast<int16_t>(settings.readIntEntry(s, "Heightnormal", window->getHeight()));
  setPlacement(window, placement);
  return true;
}
