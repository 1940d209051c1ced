#include "gui/fox.h"

#include <FXPNGIcon.h>
#include <FXPNGImage.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/catalog.h"
#include "app/resource.h"
#include "gui/icon_deferral.h"

FX::FXString catalogFX(uint32_t n) { return toFXString(messageText(n)); }

namespace {
template <typename Picture>
Picture* loadInto(std::unique_ptr<Picture> picture, std::vector<uint8_t> data) {
  if (data.empty()) return nullptr;
  FX::FXMemoryStream stream;
  stream.open(FX::FXStreamLoad, data.size(), data.data());
  bool loaded = picture->loadPixels(stream);
  stream.close();
  return loaded ? picture.release() : nullptr;
}
}  // namespace

FX::FXImage* loadPicture(FX::FXApp* app, const char* name, FX::FXuint options) {
  return loadInto(std::make_unique<FX::FXPNGImage>(app, nullptr, options), loadResource(name));
}

FX::FXImage* keptPicture(FX::FXApp* app, const char* name, FX::FXuint options) {
  // Never destroyed: the pictures outlive every window that draws them, to the end of the run.
  // By name and options: the same file loaded with other options is another picture.
  static auto& kept = *new std::map<std::pair<std::string, FX::FXuint>, FX::FXImage*>;
  auto [at, fresh] = kept.try_emplace({name, options}, nullptr);
  if (fresh) at->second = loadPicture(app, name, options);
  return at->second;
}

std::unique_ptr<FX::FXImage> shownPixels(FX::FXWindow* window) {
  auto image = std::make_unique<FX::FXImage>(window->getApp(), nullptr, FX::IMAGE_KEEP, window->getWidth(),
                                             window->getHeight());
  image->create();
  {
    FX::FXDCWindow dc(image.get());
    dc.drawArea(window, 0, 0, window->getWidth(), window->getHeight(), 0, 0);
  }
  image->restore();
  return image;
}

namespace {

IconDeferral iconDeferral = nullptr;
IconPixelsNow iconPixelsNow = nullptr;

// The width and height a PNG file's header gives (its first chunk, IHDR); false when the bytes
// are too short or are no PNG file.
bool PngSize(const std::vector<uint8_t>& png, FX::FXint* width, FX::FXint* height) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  constexpr size_t kChunkType = 12, kWidth = 16, kHeight = 20, kHeaderEnd = 24;
  // Far beyond any picture of ours, and small enough that width * height cannot overflow.
  constexpr uint32_t kLargest = 1u << 14;
  if (png.size() < kHeaderEnd || std::memcmp(png.data(), kSignature, sizeof kSignature) != 0 ||
      std::memcmp(png.data() + kChunkType, "IHDR", 4) != 0)
    return false;
  auto be32 = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  const uint32_t w = be32(kWidth), h = be32(kHeight);
  if (w == 0 || h == 0 || w > kLargest || h > kLargest) return false;
  *width = static_cast<FX::FXint>(w);
  *height = static_cast<FX::FXint>(h);
  return true;
}

}  // namespace

void setIconDeferral(IconDeferral defer, IconPixelsNow now) {
  iconDeferral = defer;
  iconPixelsNow = now;
}

void loadIconPixels(const FX::FXImage* icon) {
  if (icon && iconPixelsNow) iconPixelsNow(icon);
}

FX::FXIcon* loadIcon(FX::FXApp* app, const char* name, FX::FXuint options, FX::FXColor transparent) {
  FX::FXint width = 0, height = 0;
  std::vector<uint8_t> png = loadResource(name);
  if (!iconDeferral || !PngSize(png, &width, &height))
    return loadInto(std::make_unique<FX::FXPNGIcon>(app, nullptr, transparent, options), std::move(png));
  // The icon has its size for the layout at once; the bytes wait with the loader.
  auto* icon = new FX::FXPNGIcon(app, nullptr, transparent, options, width, height);
  iconDeferral(icon, [png = std::move(png)](FX::FXImage& image) {
    FX::FXMemoryStream stream;
    stream.open(FX::FXStreamLoad, png.size(), const_cast<uint8_t*>(png.data()));
    const bool loaded = image.loadPixels(stream);
    stream.close();
    return loaded;
  });
  return icon;
}
