#pragma once
// A memory model of the VGA's four bit planes, latches and Graphics Controller registers, in
// place of the hardware behind GrVgaPorts. It keeps every register word written, so tests can
// check the sequences.
#include <array>
#include <stdexcept>
#include <cstdint>
#include <vector>

#include "framebuffer/graphics/planar.h"
#include "framebuffer/graphics/screen.h"

namespace tabulon::test {

class VgaMemory : public GrVgaPorts {
 public:
  // A planar screen of width x height pixels; base is the address range the screen maps.
  VgaMemory(int32_t width, int32_t height)
      : pitch_(width / 8), window_(static_cast<size_t>(pitch_) * height) {
    for (auto& p : planes_) p.assign(window_.size(), 0);
  }
  uint8_t* base() { return window_.data(); }
  int32_t pitch() const { return pitch_; }

  void OutWord(uint16_t value) override {
    regs_[value & 0xFF] = static_cast<uint8_t>(value >> 8);
    words.push_back(value);
  }
  uint8_t Read(const uint8_t* address) override {
    size_t off = Offset(address);
    for (int p = 0; p < 4; ++p) latch_[p] = planes_[p][off];
    ++reads;
    return planes_[regs_[4] & 3][off];
  }
  void Write(uint8_t* address, uint8_t value) override {
    size_t off = Offset(address);
    int mode = regs_[5] & 3;
    for (int p = 0; p < 4; ++p) {
      if (mode == 1) {
        planes_[p][off] = latch_[p];
        continue;
      }
      uint8_t data;
      if (mode == 2) data = (value >> p & 1) ? 0xFF : 0x00;
      else data = (regs_[1] >> p & 1) ? ((regs_[0] >> p & 1) ? 0xFF : 0x00) : value;
      switch ((regs_[3] >> 3) & 3) {
        case 1: data &= latch_[p]; break;
        case 2: data |= latch_[p]; break;
        case 3: data ^= latch_[p]; break;
        default: break;
      }
      uint8_t mask = regs_[8];
      planes_[p][off] = static_cast<uint8_t>((data & mask) | (latch_[p] & ~mask));
    }
  }
  uint8_t ReadPlane(const uint8_t* address, int plane) override { return planes_[plane][Offset(address)]; }

  uint8_t Index(int32_t x, int32_t y) const {
    size_t off = static_cast<size_t>(y) * pitch_ + x / 8;
    uint8_t v = 0;
    for (int p = 0; p < 4; ++p) v |= ((planes_[p][off] >> (7 - x % 8)) & 1) << p;
    return v;
  }
  uint8_t Reg(int index) const { return regs_[index]; }

  std::vector<uint16_t> words;
  int reads = 0;

 private:
  size_t Offset(const uint8_t* address) const {
    size_t off = static_cast<size_t>(address - window_.data());
    if (off >= window_.size()) throw std::out_of_range("video memory access outside the screen");
    return off;
  }
  int32_t pitch_;
  std::vector<uint8_t> window_;
  std::array<std::vector<uint8_t>, 4> planes_;
  std::array<uint8_t, 256> regs_{};
  std::array<uint8_t, 4> latch_{};
};

// A planar screen of memory: the model in place of the ports and grScreen pointing at it, both
// put back when it ends.
struct PlanarScreen {
  VgaMemory vga;
  std::vector<int32_t> dither;
  // spareRows of video memory follow the visible rows (where the cursor keeps what it covers).
  PlanarScreen(int32_t width, int32_t height, int32_t spareRows = 0)
      : vga(width, height + spareRows), dither(3 * static_cast<size_t>(width)) {
    grVgaPorts = &vga;
    grScreen = GrScreen{};
    grScreen.base = vga.base();
    grScreen.pitch = vga.pitch();
    grScreen.width = width;
    grScreen.height = height;
    grScreen.bytesPerPixel = 1;
    grScreen.ditherLine = dither.data();
    grScreen.createImageContext = GrCreateImageContext4;
  }
  ~PlanarScreen() {
    grVgaPorts = nullptr;
    grScreen = GrScreen{};
  }
};

}  // namespace tabulon::test
