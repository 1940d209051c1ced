#include "gui/fox.h"

#include <FXPNGIcon.h>
#include <FXPNGImage.h>

#include <memory>
#include <vector>

#include "app/catalog.h"
#include "app/resource.h"

FX::FXString catalogFX(uint32_t n) { return toFXString(messageText(n)); }

namespace {
template <typename Picture>
Picture* loadInto(std::unique_ptr<Picture> picture, const char* name) {
  std::vector<uint8_t> data = loadResource(name);
  if (data.empty()) return nullptr;
  FX::FXMemoryStream stream;
  stream.open(FX::FXStreamLoad, data.size(), data.data());
  bool loaded = picture->loadPixels(stream);
  stream.close();
  return loaded ? picture.release() : nullptr;
}
}  // namespace

FX::FXImage* loadPicture(FX::FXApp* app, const char* name, FX::FXuint options) {
  return loadInto(std::make_unique<FX::FXPNGImage>(app, nullptr, options), name);
}

FX::FXIcon* loadIcon(FX::FXApp* app, const char* name, FX::FXuint options, FX::FXColor transparent) {
  return loadInto(std::make_unique<FX::FXPNGIcon>(app, nullptr, transparent, options), name);
}
