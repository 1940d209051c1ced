#pragma once
// A framebuffer device in anonymous memory for programs that open the screen the way the
// framebuffer program does (through the device seam), at 32 bits per pixel: the toolkit's
// application opens it, and the pixels stay readable through `pixels`.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "framebuffer/graphics/display.h"

namespace tabulon::test {

struct MemoryFramebuffer : GrFramebufferDevice {
  int32_t width, height;
  int fd = -1;
  uint8_t* pixels = nullptr;
  MemoryFramebuffer(int32_t w, int32_t h) : width(w), height(h) {
    fd = memfd_create("framebuffer", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, Bytes()) == 0)
      pixels = static_cast<uint8_t*>(mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (pixels == MAP_FAILED) pixels = nullptr;
  }
  ~MemoryFramebuffer() override {
    if (pixels) munmap(pixels, Bytes());
    if (fd >= 0) close(fd);
  }
  MemoryFramebuffer(const MemoryFramebuffer&) = delete;
  MemoryFramebuffer& operator=(const MemoryFramebuffer&) = delete;
  size_t Bytes() const { return static_cast<size_t>(width) * height * 4; }
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t Pixel(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, pixels + (static_cast<size_t>(y) * width + x) * 4, 4);
    return v & 0xFFFFFF;
  }
  int Open() override { return dup(fd); }
  int GetFixed(int, fb_fix_screeninfo& f) override {
    f = fb_fix_screeninfo{};
    f.line_length = static_cast<uint32_t>(width) * 4;
    f.smem_len = static_cast<uint32_t>(Bytes());
    return 0;
  }
  int GetVariable(int, fb_var_screeninfo& v) override {
    v = fb_var_screeninfo{};
    v.xres = v.xres_virtual = static_cast<uint32_t>(width);
    v.yres = v.yres_virtual = static_cast<uint32_t>(height);
    v.bits_per_pixel = 32;
    v.red = {16, 8, 0};
    v.green = {8, 8, 0};
    v.blue = {0, 8, 0};
    return 0;
  }
  int PutColourMap(int, fb_cmap&) override { return 0; }
  void* Map(int f, size_t length) override { return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0); }
  void Unmap(void* base, size_t length) override { munmap(base, length); }
  void Close(int f) override { close(f); }
  bool GrantPorts() override { return false; }
};

}  // namespace tabulon::test
