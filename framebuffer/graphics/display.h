#pragma once
// Opening and closing the framebuffer console, the console switch, the beep and the power-off.
#include <linux/fb.h>

#include <cstddef>
#include <cstdint>

// The framebuffer device. The real one opens "/dev/fb0" (or its devfs names) and uses ioctl and
// mmap; tests describe a pixel format and map a file of the right size.
class GrFramebufferDevice {
 public:
  virtual ~GrFramebufferDevice() = default;
  virtual int Open() = 0;  // descriptor, -1 when no device opens
  virtual int GetFixed(int fd, fb_fix_screeninfo& info) = 0;
  virtual int GetVariable(int fd, fb_var_screeninfo& info) = 0;
  virtual int PutColourMap(int fd, fb_cmap& map) = 0;
  virtual void* Map(int fd, size_t length) = 0;  // MAP_FAILED on failure
  virtual void Unmap(void* base, size_t length) = 0;
  virtual void Close(int fd) = 0;
  virtual bool GrantPorts() = 0;  // the VGA graphics controller of planar screens
};
GrFramebufferDevice& GrRealFramebuffer();
extern GrFramebufferDevice* grFramebuffer;

// Powering off: runs the halt program directly (never through a shell); tests replace it.
extern void (*grHaltAction)();

bool GrOpenScreen(int32_t* width, int32_t* height, int32_t* depth);
void GrCloseScreen();
void GrBeep();
void GrHalt();
void GrWakeHandler(int signal);
void GrConsoleSwitchHandler(int signal);
void GrInstallConsoleSwitchHandler();
// The palette entry of an 8-bit screen, as FBIOPUTCMAP takes it.
void GrPaletteEntry(int index, uint16_t& r, uint16_t& g, uint16_t& b);

// The read end of the pipe that wakes the event wait: written by GrUnlockDisplay(true) and by the
// console-switch handler (the handler only writes a byte; the switch runs in the event wait).
int GrWakePipeReadEnd();
void GrWakeEventWait();  // a byte on the wake pipe: the event wait returns
// Carries out a console switch that the handler noted; true when one ran. Called by the event wait.
bool GrRunConsoleSwitch();
