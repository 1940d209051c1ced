// libFuzzer target over the keyboard-layout reader and what reads the layouts later: the input is
// a layout file followed by key bytes, its last byte saying how many key bytes there are. A file
// that is taken has the key bytes typed through each of its layouts (dead keys, composition,
// modifiers, layout switches) and every character looked up. Built only by run-keyboard-fuzz.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/keyboard.h"

namespace {

// The layouts and the key logic without a console behind them.
class FuzzKeyboard : public GrSmartKeyboard {
 public:
  uint32_t GetLeds() override { return leds_; }
  void SetLeds(uint32_t leds) override { leds_ = leds; }
  bool HasInput() override { return false; }
  void ReadEvent(GrEvent*) override {}
  // Switching layouts beeps on the console; here it only switches.
  void NextLayout() override { current_ = NextLayoutOf(current_); }
  void Use(GrKeyLayout* layout) { current_ = layout; }

 private:
  uint32_t leds_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t keys = std::min<size_t>(data[size - 1], size - 1);
  const size_t file_bytes = size - 1 - keys;
  FuzzKeyboard keyboard;
  if (!keyboard.ParseLayouts(std::vector<uint8_t>(data, data + file_bytes))) return 0;
  const uint8_t* typed = data + file_bytes;
  GrKeyLayout* first = keyboard.CurrentLayout();
  GrKeyLayout* layout = first;
  do {
    keyboard.Use(layout);
    keyboard.SetState(0);
    for (size_t i = 0; i < keys; ++i) {
      GrEvent event{};
      keyboard.ProcessScancode(&event, typed[i]);
      for (uint32_t t = 0; t < event.textCount && t < 2; ++t) keyboard.MapKey(static_cast<uint16_t>(event.text[t]));
    }
    layout = keyboard.NextLayoutOf(layout);
  } while (layout != first);
  return 0;
}
