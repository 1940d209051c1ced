// The framebuffer console: open, close, the console switch, fatal signals, beep and power-off.
#include "framebuffer/graphics/display.h"

#include <fcntl.h>
#include <linux/vt.h>
#include <spawn.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/keyboard.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/graphics/planar.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"

extern char** environ;

pthread_mutex_t grScreenLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t grDisplayLock = [] {
  pthread_mutex_t m;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &a);
  pthread_mutexattr_destroy(&a);
  return m;
}();

namespace {

int wakePipe[2] = {-1, -1};
uint8_t* mapped = nullptr;       // the device's memory while the console is away
std::vector<uint8_t> awayPixels;  // where drawing goes while the console is away

class RealFramebuffer : public GrFramebufferDevice {
 public:
  int Open() override {
    for (const char* name : {"/dev/fb0", "/dev/fb/0", "/devfs/fb/0"}) {
      int fd = open(name, O_RDWR | O_CLOEXEC);
      if (fd >= 0) return fd;
    }
    return -1;
  }
  int GetFixed(int fd, fb_fix_screeninfo& info) override { return ioctl(fd, FBIOGET_FSCREENINFO, &info); }
  int GetVariable(int fd, fb_var_screeninfo& info) override { return ioctl(fd, FBIOGET_VSCREENINFO, &info); }
  int PutColourMap(int fd, fb_cmap& map) override { return ioctl(fd, FBIOPUTCMAP, &map); }
  void* Map(int fd, size_t length) override { return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); }
  void Unmap(void* base, size_t length) override { munmap(base, length); }
  void Close(int fd) override { close(fd); }
  bool GrantPorts() override { return ioperm(0x3CE, 2, 1) == 0; }
};

void RunHalt() {
  // The halt program itself, by absolute path and with no shell in between.
  for (const char* path : {"/sbin/halt", "/usr/sbin/halt", "/bin/halt"}) {
    if (access(path, X_OK) != 0) continue;
    char arg0[] = "halt";
    char* argv[] = {arg0, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0) {
      int status;
      waitpid(pid, &status, 0);
    }
    return;
  }
}

void WriteWake(char what) {
  if (wakePipe[1] >= 0) {
    ssize_t ignored = write(wakePipe[1], &what, 1);
    (void)ignored;
  }
}

int KeyboardDescriptor() {
  auto* k = dynamic_cast<GrLinuxKeyboard*>(GrGetKeyboard());
  return k ? k->Descriptor() : -1;
}

// A fatal signal: the console goes back to text mode and its keyboard mode before the program dies.
// Drawing stops first and the screen is cleared, as the ordinary close does: the mouse reader
// would go on drawing the pointer, and putting back what lay under it (a menu's pixels), on the
// text console.
void FatalHandler(int sig) {
  GrStopDrawing();
  // The planar screen is written through the graphics controller's state, which the signal may
  // have caught half set: it is left as it is.
  if (grScreen.isActive && mapped && grScreen.depth != 4) std::memset(mapped, 0, grScreen.mapLength);
  auto* k = dynamic_cast<GrLinuxKeyboard*>(GrGetKeyboard());
  if (k) k->RestoreConsole();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallFatalHandlers() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
    struct sigaction sa{};
    sa.sa_handler = FatalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

void ClearScreen() {
  if (!grScreen.context) return;
  grScreen.context->SetForeground(0);
  GrRegion all;
  all.SetRect(GrRect{0, 0, grScreen.width, grScreen.height});
  grScreen.context->FillRegion(all);
}

std::atomic<bool> switchRequested{false};

}  // namespace

GrFramebufferDevice& GrRealFramebuffer() {
  static RealFramebuffer device;
  return device;
}
GrFramebufferDevice* grFramebuffer = &GrRealFramebuffer();
void (*grHaltAction)() = RunHalt;

int GrWakePipeReadEnd() { return wakePipe[0]; }

void GrPaletteEntry(int i, uint16_t& r, uint16_t& g, uint16_t& b) {
  r = g = b = 0;
  if (i == 255) {
    r = g = b = 0xFFFF;
  } else if (i >= 20 && i < 236) {
    int c = i - 20;
    r = static_cast<uint16_t>((c % 6) * 0x3300);
    g = static_cast<uint16_t>((c / 6 % 6) * 0x3300);
    b = static_cast<uint16_t>((c / 36) * 0x3300);
  }
}

bool GrOpenScreen(int32_t* width, int32_t* height, int32_t* depth) {
  if (grScreen.isOpen) return false;
  grScreen.eventThread = pthread_self();
  if (grScreen.fd < 0) {
    grScreen.fd = grFramebuffer->Open();
    if (grScreen.fd < 0) return false;
  }
  fb_fix_screeninfo fix{};
  fb_var_screeninfo var{};
  if (grFramebuffer->GetFixed(grScreen.fd, fix) != 0) {
    std::perror("reading /dev/fb0");
    return false;
  }
  if (grFramebuffer->GetVariable(grScreen.fd, var) != 0) {
    std::perror("reading /dev/fb0 ");
    return false;
  }
  grScreen.bytesPerPixel = static_cast<int32_t>(var.bits_per_pixel / 8);
  grScreen.pitch = static_cast<int32_t>(fix.line_length);
  grScreen.width = static_cast<int32_t>(var.xres);
  grScreen.height = static_cast<int32_t>(var.yres);
  grScreen.mapLength = fix.smem_len;
  void* base = grFramebuffer->Map(grScreen.fd, grScreen.mapLength);
  if (base == MAP_FAILED || !base) {
    std::perror("mapping /dev/fb0");
    return false;
  }
  grScreen.base = mapped = static_cast<uint8_t*>(base);
  int32_t sum = static_cast<int32_t>(var.red.length + var.green.length + var.blue.length);
  grScreen.depth = sum;
  switch (var.bits_per_pixel) {
    case 4:
      if (!grFramebuffer->GrantPorts()) {
        std::perror("VAZEDUDU: ioperm");
        return false;
      }
      if (!grVgaPorts) grVgaPorts = GrHardwareVgaPorts();
      grScreen.depth = 4;
      grScreen.pitch = grScreen.width / 8;
      grScreen.bytesPerPixel = 1;
      grScreen.createScreenContext = GrCreateScreenContext4;
      grScreen.createImageContext = GrCreateImageContext4;
      break;
    case 8: {
      grScreen.depth = 8;
      uint16_t r[256], g[256], b[256];
      for (int i = 0; i < 256; ++i) GrPaletteEntry(i, r[i], g[i], b[i]);
      fb_cmap map{0, 256, r, g, b, nullptr};
      grFramebuffer->PutColourMap(grScreen.fd, map);
      grScreen.bytesPerPixel = 1;
      grScreen.createScreenContext = GrCreateScreenContext8;
      grScreen.createImageContext = GrCreateImageContext8;
      break;
    }
    case 16:
      if (sum != 15 && sum != 16) return false;
      grScreen.createScreenContext = sum == 15 ? GrCreateScreenContext15 : GrCreateScreenContext16;
      grScreen.createImageContext = sum == 15 ? GrCreateImageContext15 : GrCreateImageContext16;
      break;
    case 24:
    case 32:
      if (sum != 24) return false;
      grScreen.createScreenContext = var.bits_per_pixel == 24 ? GrCreateScreenContext24 : GrCreateScreenContext32;
      grScreen.createImageContext = var.bits_per_pixel == 24 ? GrCreateImageContext24 : GrCreateImageContext32;
      break;
    default:
      return false;
  }
  GrInitFonts();
  grScreen.isOpen = true;
  grScreen.isActive = true;
  GrRegion all;
  all.SetRect(GrRect{0, 0, grScreen.width, grScreen.height});
  grScreen.context = grScreen.createScreenContext(all, 0, 0);
  if (grScreen.bytesPerPixel <= 2) grScreen.ditherLine = new int32_t[static_cast<size_t>(grScreen.width) * 3]();
  GrCursorInit();
  ClearScreen();
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  GrInitRootWindow(grScreen.width, grScreen.height);
  GrOpenMouse();
  GrOpenKeyboard();
  InstallFatalHandlers();
  struct sigaction sa{};
  sa.sa_handler = GrWakeHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  pthread_mutex_lock(&grDisplayLock);
  if (grScreen.depth == 4) {
    grVgaPorts->OutWord(0x0F01);
    grVgaPorts->OutWord(0x0003);
    grVgaPorts->OutWord(0x0005);
  }
  *width = grScreen.width;
  *height = grScreen.height;
  *depth = grScreen.depth;
  return true;
}

void GrCloseScreen() {
  if (!grScreen.isOpen || grScreen.isClosed) return;
  // The mouse reader draws the cursor: it is stopped before the memory it draws into goes away.
  // While the console is away it may wait for the screen lock this thread holds: let it have it.
  if (!grScreen.isActive) pthread_mutex_unlock(&grScreenLock);
  GrCloseMouse();
  if (grScreen.isActive) ClearScreen();
  grFramebuffer->Unmap(mapped, grScreen.mapLength);
  grFramebuffer->Close(grScreen.fd);
  grScreen.fd = -1;
  GrCloseKeyboard();
  // Drawing after this point must not reach the unmapped memory.
  grScreen.base = nullptr;
  grScreen.isClosed = true;
  pthread_mutex_unlock(&grDisplayLock);
}

void GrBeep() {
  std::fputc(7, stdout);
  std::fflush(stdout);
}

void GrHalt() {
  if (grHaltAction) grHaltAction();
}

void GrWakeHandler(int) {}

// Only notes the request: the switch itself takes the screen lock and touches the window tree,
// which a handler that may have interrupted a guard or a tree operation must not do.
void GrConsoleSwitchHandler(int) {
  int saved = errno;
  switchRequested = true;
  WriteWake('s');
  errno = saved;
}

void GrInstallConsoleSwitchHandler() {
  struct sigaction sa{};
  sa.sa_handler = GrConsoleSwitchHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &sa, nullptr);
}

void GrWakeEventWait() { WriteWake('w'); }

// At the event wait, with the display lock held and no guard open.
bool GrRunConsoleSwitch() {
  if (!switchRequested.exchange(false)) return false;
  int fd = KeyboardDescriptor();
  if (grScreen.isActive) {
    pthread_mutex_lock(&grScreenLock);
    grScreen.isActive = false;
    // The device's memory belongs to the other console now; the tree keeps drawing off screen.
    awayPixels.resize(grScreen.mapLength);
    grScreen.base = awayPixels.data();
    if (fd < 0 || grConsole->Control(fd, VT_RELDISP, 1) != 0) GrBeep();
  } else {
    if (fd < 0 || grConsole->Control(fd, VT_RELDISP, VT_ACKACQ) != 0) GrBeep();
    grScreen.base = mapped;
    grScreen.isActive = true;
    GrCursorSetShown(false);  // the device's memory has no cursor; the repaint puts it back
    GrResetKeyboard();
    if (GrWindow* root = GrGetRootWindow()) root->InvalidateTree(true);
    pthread_mutex_unlock(&grScreenLock);
  }
  return true;
}
