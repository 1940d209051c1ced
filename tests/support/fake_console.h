#pragma once
// A console for keyboard tests: a pseudo-terminal's slave as the terminal, and its controls
// (modes, LEDs, switching) answered and recorded instead of reaching a real console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/keyboard.h"
#include "framebuffer/graphics/screen.h"

namespace tabulon::test {

// The console's controls, answered and recorded; the terminal is a pseudo-terminal's slave.
struct FakeConsole : GrConsoleDevice {
  int slave = -1;
  unsigned char leds = 0;
  int keyboardMode = K_UNICODE;  // the modes the console answers it is in
  int displayMode = KD_TEXT;
  std::vector<std::pair<unsigned long, unsigned long>> calls;
  FILE* Open(const char* name) override {
    if (std::string(name) == "/dev/tty0") return nullptr;  // the second name is used
    return fdopen(dup(slave), "r");
  }
  int Control(int, unsigned long request, unsigned long arg) override {
    calls.emplace_back(request, arg);
    switch (request) {
      case KDGKBLED: *reinterpret_cast<unsigned char*>(arg) = leds; return 0;
      case KDSKBLED: leds = static_cast<unsigned char>(arg); return 0;
      case KDGKBMODE: *reinterpret_cast<int*>(arg) = keyboardMode; return 0;
      case KDGETMODE: *reinterpret_cast<int*>(arg) = displayMode; return 0;
      default: return 0;
    }
  }
  std::vector<unsigned long> Args(unsigned long request) const {
    std::vector<unsigned long> v;
    for (auto& c : calls)
      if (c.first == request) v.push_back(c.second);
    return v;
  }
};

struct Console {
  int master = -1;
  FakeConsole fake;
  GrLinuxKeyboard* keyboard = nullptr;
  termios before{};
  explicit Console(unsigned char leds, bool install = true) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    fake.slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    tcgetattr(fake.slave, &before);
    fake.leds = leds;
    grConsole = &fake;
    if (install) {
      keyboard = new GrLinuxKeyboard();
      GrSetKeyboard(keyboard);
    }
  }
  ~Console() {
    GrCloseKeyboard();
    grConsole = &GrRealConsole();
    close(fake.slave);
    close(master);
  }
  std::vector<GrEvent> Type(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::vector<GrEvent> got;
    pthread_mutex_lock(&grDisplayLock);
    for (;;) {
      GrEvent e{};
      timeval t{0, 100000};
      if (!GrWaitEvent(&e, &t)) break;
      got.push_back(e);
    }
    pthread_mutex_unlock(&grDisplayLock);
    return got;
  }
};

}  // namespace tabulon::test
