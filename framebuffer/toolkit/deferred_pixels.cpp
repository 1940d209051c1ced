#include "framebuffer/toolkit/deferred_pixels.h"

#include <unordered_map>
#include <utility>

namespace tabulon::toolkit {
namespace {

struct Deferred {
  PixelLoader load;
  bool create_asked = false;
};

// Never destroyed: an image that goes while static objects are destroyed still looks here.
std::unordered_map<const FX::FXImage*, Deferred>& Waiting() {
  static auto* waiting = new std::unordered_map<const FX::FXImage*, Deferred>;
  return *waiting;
}

}  // namespace

void DeferPixels(FX::FXImage* image, PixelLoader load) {
  if (!image || !load) return;
  Waiting()[image] = Deferred{std::move(load), false};
}

bool CreateAfterPixels(FX::FXImage* image) {
  auto it = Waiting().find(image);
  if (it == Waiting().end()) return false;
  it->second.create_asked = true;
  return true;
}

void LoadDeferredPixels(const FX::FXImage* image) {
  // Every drawing call asks: most often nothing waits at all.
  if (Waiting().empty()) return;
  auto it = Waiting().find(image);
  if (it == Waiting().end()) return;
  Deferred deferred = std::move(it->second);
  Waiting().erase(it);
  auto* target = const_cast<FX::FXImage*>(image);
  deferred.load(*target);
  if (deferred.create_asked) target->create();
}

void ForgetDeferredPixels(const FX::FXImage* image) { Waiting().erase(image); }

void DestroyedBeforePixels(const FX::FXImage* image) {
  if (Waiting().empty()) return;
  auto it = Waiting().find(image);
  if (it != Waiting().end()) it->second.create_asked = false;
}

}  // namespace tabulon::toolkit
