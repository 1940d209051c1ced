// Opening the screen on a memory framebuffer (a file of the device's size with a described pixel
// format): formats and depths, the palette, failure texts, the console switch through the event
// wait, and the console given back when a fatal signal ends the program.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/graphics/window.h"
#include "tests/support/fake_console.h"
#include "tests/support/kbd_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tabulon::test;

struct MemoryFramebuffer : GrFramebufferDevice {
  std::string path;
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  bool failFixed = false;
  std::vector<uint16_t> red;
  int Open() override { return open(path.c_str(), O_RDWR | O_CLOEXEC); }
  int GetFixed(int, fb_fix_screeninfo& f) override {
    f = fix;
    errno = EINVAL;
    return failFixed ? -1 : 0;
  }
  int GetVariable(int, fb_var_screeninfo& v) override {
    v = var;
    return 0;
  }
  int PutColourMap(int, fb_cmap& map) override {
    red.assign(map.red, map.red + map.len);
    return 0;
  }
  void* Map(int fd, size_t length) override { return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); }
  void Unmap(void* base, size_t length) override { munmap(base, length); }
  void Close(int fd) override { close(fd); }
  bool GrantPorts() override { return false; }
};

int NoMouse() { return -1; }

struct Framebuffer {
  TempDir dir;
  MemoryFramebuffer device;
  Framebuffer(uint32_t bpp, uint32_t r, uint32_t g, uint32_t b, uint32_t w = 64, uint32_t h = 48) {
    device.path = dir.path() + "/fb";
    device.var.xres = w;
    device.var.yres = h;
    device.var.bits_per_pixel = bpp;
    device.var.red.length = r;
    device.var.green.length = g;
    device.var.blue.length = b;
    device.fix.line_length = w * ((bpp + 7) / 8) + 16;  // rows with padding
    device.fix.smem_len = device.fix.line_length * h + 4096;
    std::vector<uint8_t> junk(device.fix.smem_len, 0x5A);
    FILE* f = std::fopen(device.path.c_str(), "wb");
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
    grScreen = GrScreen{};  // one open per run in the program; a fresh screen per test here
    grFramebuffer = &device;
    grMouseOpener = NoMouse;
  }
  ~Framebuffer() {
    GrCloseScreen();
    // The program keeps these to its end; a test frees them before the next open.
    delete grScreen.context;
    delete[] grScreen.ditherLine;
    grFramebuffer = &GrRealFramebuffer();
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> v(device.fix.smem_len);
    FILE* f = std::fopen(device.path.c_str(), "rb");
    size_t n = std::fread(v.data(), 1, v.size(), f);
    std::fclose(f);
    v.resize(n);
    return v;
  }
};

struct Format {
  uint32_t bpp, r, g, b;
  bool opens;
  int32_t depth, bytes;
};

class Formats : public ::testing::TestWithParam<Format> {};

TEST_P(Formats, OpenAsTheConsoleHasIt) {
  const Format& f = GetParam();
  Framebuffer fb(f.bpp, f.r, f.g, f.b);
  FakeConsole noConsole;  // no terminal opens: the screen opens without keyboard
  noConsole.slave = -1;
  grConsole = &noConsole;
  int32_t w = 0, h = 0, d = 0;
  ::testing::internal::CaptureStderr();
  bool ok = GrOpenScreen(&w, &h, &d);
  ::testing::internal::GetCapturedStderr();
  grConsole = &GrRealConsole();
  ASSERT_EQ(ok, f.opens);
  if (!ok) return;
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(d, f.depth);
  EXPECT_EQ(grScreen.bytesPerPixel, f.bytes);
  EXPECT_EQ(grScreen.ditherLine != nullptr, f.bytes <= 2);
  EXPECT_EQ(GrGetRootWindow()->x1, 64);
  // The screen was cleared, the row padding left alone.
  std::vector<uint8_t> bytes = fb.Bytes();
  EXPECT_EQ(grScreen.context->ReadPixel(w - 1, h - 1), 0u);
  EXPECT_EQ(bytes[fb.device.fix.line_length - 1], 0x5A);
  if (f.bpp == 8) {
    ASSERT_EQ(fb.device.red.size(), 256u);
    EXPECT_EQ(fb.device.red[0], 0);
    EXPECT_EQ(fb.device.red[255], 0xFFFF);
    EXPECT_EQ(fb.device.red[20 + 3 + 6 * 1 + 36 * 2], 0x9900);
  }
  int32_t again;
  EXPECT_FALSE(GrOpenScreen(&again, &again, &again));
  GrCloseScreen();
  GrCloseScreen();
  EXPECT_FALSE(GrOpenScreen(&again, &again, &again));
}

INSTANTIATE_TEST_SUITE_P(Depths, Formats,
                         ::testing::Values(Format{8, 8, 8, 8, true, 8, 1}, Format{16, 5, 5, 5, true, 15, 2},
                                           Format{16, 5, 6, 5, true, 16, 2}, Format{24, 8, 8, 8, true, 24, 3},
                                           Format{32, 8, 8, 8, true, 24, 4}, Format{16, 4, 4, 4, false, 0, 0},
                                           Format{24, 8, 8, 4, false, 0, 0}, Format{2, 1, 1, 1, false, 0, 0},
                                           Format{4, 1, 1, 1, false, 0, 0}));

TEST(Display, FailureTextsNameDevFb0) {
  Framebuffer fb(32, 8, 8, 8);
  fb.device.failFixed = true;
  int32_t w, h, d;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GrOpenScreen(&w, &h, &d));
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("reading /dev/fb0: ", 0), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GrOpenScreen(&w, &h, &d));  // the 4-bit port grant fails too
  fb.device.failFixed = false;
  fb.device.var.bits_per_pixel = 4;
  EXPECT_FALSE(GrOpenScreen(&w, &h, &d));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("VAZEDUDU: ioperm: "), std::string::npos);
}

std::vector<uint8_t> layouts;
bool ReadLayouts(const char*, std::vector<uint8_t>& bytes) {
  bytes = layouts;
  return true;
}

// A us keyboard with its A key, read as the program reads its layout file.
void UseUsLayout() {
  layouts = BuildKbd({{"us", {{0x1E, 'a', 'a', 'A', 1, 0, 0, 0}}, {}}});
  grFontFileReader = ReadLayouts;
}

TEST(Display, ConsoleSwitchRunsInTheEventWait) {
  UseUsLayout();
  Framebuffer fb(32, 8, 8, 8);
  Console con(0, false);
  int32_t w, h, d;
  ASSERT_TRUE(GrOpenScreen(&w, &h, &d));
  GrEvent e{};
  while (GrNextExposure(&e)) {
  }
  std::vector<uint8_t> before = fb.Bytes();
  raise(SIGUSR2);  // the kernel asks for the console
  timeval zero{0, 0};
  EXPECT_FALSE(GrWaitEvent(&e, &zero));
  EXPECT_FALSE(grScreen.isActive);
  EXPECT_EQ(con.fake.Args(VT_RELDISP), std::vector<unsigned long>{1});
  // Drawing while away reaches neither the device's memory nor a lock this thread holds.
  GrRegion all;
  all.SetRect(GrRect{0, 0, w, h});
  grScreen.context->SetForeground(0xFFFFFF);
  grScreen.context->FillRegion(all);
  EXPECT_EQ(fb.Bytes(), before);
  EXPECT_FALSE(GrNextExposure(&e));
  raise(SIGUSR2);  // and gives it back: everything is repainted
  ASSERT_TRUE(GrWaitEvent(&e, &zero));
  EXPECT_TRUE(grScreen.isActive);
  EXPECT_EQ(con.fake.Args(VT_RELDISP), (std::vector<unsigned long>{1, VT_ACKACQ}));
  EXPECT_EQ(e.type, GrEventExpose);
  EXPECT_EQ(e.window, GrGetRootWindow());
  EXPECT_EQ(e.x1, w);
  EXPECT_EQ(e.y1, h);
  GrCloseScreen();
}

TEST(Display, FatalSignalGivesTheTerminalBack) {
  UseUsLayout();
  Framebuffer fb(32, 8, 8, 8);
  Console con(0, false);
  pid_t child = fork();
  if (child == 0) {
    int32_t w, h, d;
    if (!GrOpenScreen(&w, &h, &d)) _exit(3);
    termios t{};
    tcgetattr(con.fake.slave, &t);
    if (t.c_lflag != 0) _exit(4);  // raw while the program runs
    raise(SIGTERM);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  termios after{};
  tcgetattr(con.fake.slave, &after);
  EXPECT_EQ(after.c_lflag, con.before.c_lflag);
  EXPECT_EQ(after.c_iflag, con.before.c_iflag);
}

TEST(Display, HaltGoesToItsAction) {
  static int halts = 0;
  void (*saved)() = grHaltAction;
  grHaltAction = [] { ++halts; };
  GrHalt();
  grHaltAction = saved;
  EXPECT_EQ(halts, 1);
}

}  // namespace

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(Display, WakeFromAnotherThreadIsNeverLost) {
  Framebuffer fb(32, 8, 8, 8);
  int32_t w, h, d;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(GrOpenScreen(&w, &h, &d));
  ::testing::internal::GetCapturedStderr();
  GrEvent e{};
  while (GrNextExposure(&e)) {
  }
  // The wake arrives in the gap between the lock's release and the wait: it still ends the wait.
  pthread_mutex_unlock(&grDisplayLock);
  std::thread early([] {
    GrLockDisplay();
    GrUnlockDisplay(true);
  });
  early.join();
  pthread_mutex_lock(&grDisplayLock);
  auto t0 = std::chrono::steady_clock::now();
  timeval limit{5, 0};
  EXPECT_FALSE(GrWaitEvent(&e, &limit));
  EXPECT_LT(Seconds(t0), 1.0);
  // And a wake while the GUI thread waits without a limit.
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GrLockDisplay();  // possible only while the GUI thread waits
    GrUnlockDisplay(true);
  });
  t0 = std::chrono::steady_clock::now();
  limit = timeval{5, 0};
  EXPECT_FALSE(GrWaitEvent(&e, &limit));
  EXPECT_LT(Seconds(t0), 1.0);
  later.join();
  GrCloseScreen();
}

}  // namespace

namespace {

int mousePipe[2] = {-1, -1};
int OpenMousePipe() { return mousePipe[0]; }
// The mouse a pipe the test writes packets into; after the framebuffer, which leaves no mouse.
void MouseFromPipe() {
  ASSERT_EQ(pipe(mousePipe), 0);
  grMouseOpener = OpenMousePipe;
}

TEST(Display, MouseWhileTheConsoleIsAwayNeitherDrawsNorBlocks) {
  UseUsLayout();
  Framebuffer fb(32, 8, 8, 8);
  ASSERT_NO_FATAL_FAILURE(MouseFromPipe());
  Console con(0, false);
  int32_t w, h, d;
  ASSERT_TRUE(GrOpenScreen(&w, &h, &d));
  GrEvent e{};
  timeval zero{0, 0};
  while (GrWaitEvent(&e, &zero)) {
  }
  raise(SIGUSR2);
  EXPECT_FALSE(GrWaitEvent(&e, &zero));
  ASSERT_FALSE(grScreen.isActive);
  std::vector<uint8_t> before = fb.Bytes();
  const uint8_t packet[5] = {0x87, 10, 0, 10, 0};
  ASSERT_EQ(write(mousePipe[1], packet, 5), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The reader waits for the screen; the event wait still runs and takes the mouse lock.
  timeval shortly{0, 100000};
  while (GrWaitEvent(&e, &shortly)) {
    shortly = timeval{0, 100000};
  }
  int32_t x, y;
  uint32_t buttons;
  GrGetPointer(&x, &y, &buttons);
  EXPECT_EQ(x, w / 2);  // the move waits for the console to come back
  EXPECT_EQ(fb.Bytes(), before);
  // Closing while away lets the reader go and stops it.
  GrCloseScreen();
  close(mousePipe[1]);
  grMouseOpener = NoMouse;
}

}  // namespace

namespace {

// What the screen's memory held when the fatal-signal path gave the console back (KD_TEXT), and
// whether the mouse reader's next move changed it after that. Sent from the dying child.
struct AtTheRestore {
  bool cleared = false;         // every byte of the device's memory zero
  bool changedAfter = false;    // a pointer move after the restore drew
  bool seen = false;
};

struct RestoreWatchingConsole : FakeConsole {
  int report = -1;  // the pipe to the parent
  int Control(int fd, unsigned long request, unsigned long arg) override {
    if (request == KDSETMODE && arg == KD_TEXT && report >= 0) {
      AtTheRestore at;
      at.seen = true;
      const std::vector<uint8_t> before(grScreen.base, grScreen.base + grScreen.mapLength);
      at.cleared = std::all_of(before.begin(), before.end(), [](uint8_t b) { return b == 0; });
      // The reader's move, as a packet from the mouse server makes it.
      GrReportMouse(0x01, 0, 40, 30);
      at.changedAfter = !std::equal(before.begin(), before.end(), grScreen.base);
      ssize_t ignored = write(report, &at, sizeof at);
      (void)ignored;
    }
    return FakeConsole::Control(fd, request, arg);
  }
};

TEST(Display, AfterAFatalSignalGivesTheConsoleBackNothingDrawsOnIt) {
  UseUsLayout();
  Framebuffer fb(32, 8, 8, 8);
  ASSERT_NO_FATAL_FAILURE(MouseFromPipe());
  Console con(0, false);
  RestoreWatchingConsole watching;
  watching.slave = con.fake.slave;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  watching.report = report[1];
  grConsole = &watching;
  pid_t child = fork();
  if (child == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int32_t w, h, d;
    if (!GrOpenScreen(&w, &h, &d)) _exit(3);
    // A cursor of solid white, shown at the pointer once the reader runs (it does: the mouse is a pipe).
    auto* image = new GrImage();
    image->Init(8, 8, 0);
    std::fill(image->pixels, image->pixels + 8 * 8 * 4, 0xFF);
    auto* mask = new GrBitmap();
    mask->Init(8, 8);
    std::vector<uint8_t> rows(static_cast<size_t>(mask->RowBytes()) * 8, 0xFF);
    mask->SetBits(rows.data());
    GrSetCursor(GrCreateCursor(image, mask, 0, 0));
    GrReportMouse(0x01, 0, 10, 10);
    raise(SIGSEGV);
    _exit(5);
  }
  close(report[1]);
  AtTheRestore at;
  const ssize_t got = read(report[0], &at, sizeof at);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  grConsole = &con.fake;
  close(mousePipe[0]);
  close(mousePipe[1]);
  grMouseOpener = NoMouse;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof at)) << "the console was not given back to text mode";
  EXPECT_TRUE(at.cleared) << "the pointer and the program's pixels stay on the text console";
  EXPECT_FALSE(at.changedAfter) << "the mouse reader drew after the console was given back";
}

}  // namespace
