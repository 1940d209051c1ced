// The mouse reader thread, its ring of button changes and wheel steps, and the pointer events made
// of them.
#include "framebuffer/graphics/mouse.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/screen.h"

namespace {

struct Entry {
  uint32_t flags;
  int32_t x, y;
  uint32_t time;
  int32_t wheel;
};

// The event bits of an entry: the six button changes and the wheel (0x01 is motion).
constexpr uint32_t kEntryEvents = 0xFE;

struct MouseState {
  int32_t x = 0, y = 0;
  uint32_t buttons = 0;
  Entry ring[128] = {};
  uint32_t write = 0, read = 0;
  int32_t lastX = 0, lastY = 0;
  bool running = false;
  bool startPending = false;
  uint32_t previousButtons = 7;
  int pipeRead = -1, pipeWrite = -1;
  bool wakePending = false;
  int stream = -1;
  pthread_t thread{};
};

MouseState mouse;
pthread_mutex_t mouseLock = PTHREAD_MUTEX_INITIALIZER;

int OpenGpm() {
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/gpmctl");
  int fd = -1;
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), 110) == 0) {
    fd = open("/dev/gpmdata", O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      int fl = fcntl(fd, F_GETFL);
      if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        close(fd);
        fd = -1;
      }
    }
  }
  close(sock);
  return fd;
}

int32_t Accelerate(int32_t d) { return d > 5 || d < -5 ? 2 * d : d; }

int32_t Hold(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

void Wake() {
  if (!mouse.wakePending) {
    uint8_t one = 1;
    if (write(mouse.pipeWrite, &one, 1) == 1) mouse.wakePending = true;
  }
}

void HandlePacket(const GrMousePacket& p) {
  int32_t dx = Accelerate(p.dx);
  int32_t dy = Accelerate(p.dy);
  uint32_t flags = dx || dy ? 0x01 : 0;
  uint32_t changed = (p.buttons ^ mouse.previousButtons) & 7;
  if (changed & 4) flags |= p.buttons & 4 ? 0x04 : 0x02;
  if (changed & 2) flags |= p.buttons & 2 ? 0x40 : 0x20;
  if (changed & 1) flags |= p.buttons & 1 ? 0x10 : 0x08;
  if (p.wheel) flags |= 0x80;
  mouse.previousButtons = p.buttons;
  int32_t nx = Hold(mouse.x + dx, grScreen.width - 1), ny = Hold(mouse.y + dy, grScreen.height - 1);
  GrReportMouse(flags, static_cast<uint32_t>(static_cast<int32_t>(int8_t(p.buttons))), nx, ny, p.wheel);
  pthread_mutex_lock(&mouseLock);
  Wake();
  pthread_mutex_unlock(&mouseLock);
}

// The reader's buffers live outside its stack: the cancel unwinds the thread from inside read(),
// and nothing of its frames needs cleaning up then. One reader runs at a time.
GrMousePacketReader reader;
uint8_t buf[64];

// Cancellation is enabled only around the blocking read, so the thread is never cancelled while
// it holds the mouse or the screen lock.
// Apart from the reader's loop on purpose: the thread is cancelled inside that loop, and a packet
// kept in its frame would leave the sanitizer's marks on the thread's stack after the cancel.
[[gnu::noinline]] void FeedBytes(ssize_t n) {
  for (ssize_t i = 0; i < n; ++i)
    if (reader.Feed(buf[i])) HandlePacket(reader.Decode());
}

void* ReaderBody(void*) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  reader = GrMousePacketReader{};
  reader.protocol = grMouseProtocol;
  for (;;) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    ssize_t n = read(mouse.stream, buf, sizeof buf);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (n == 0) {
      // The stream ended: wait here for the cancel instead of spinning.
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
      for (;;) pause();
    }
    FeedBytes(n);
  }
  return nullptr;
}

}  // namespace

int (*grMouseOpener)() = OpenGpm;
GrMouseProtocol grMouseProtocol = GrMouseProtocol::MouseSystems;

bool GrMousePacketReader::Feed(uint8_t b) {
  // A Mouse Systems packet starts with 1000 0xxx; an IMPS/2 one has bit 3 set and no overflow
  // bits. Anything else there is a stray byte.
  const bool ps2 = protocol == GrMouseProtocol::ImPs2;
  if (count == 0 && (ps2 ? (b & 0xC8) != 0x08 : (b & 0xF8) != 0x80)) return false;
  bytes[count++] = b;
  if (count < (ps2 ? 4 : 5)) return false;
  count = 0;
  return true;
}

GrMousePacket GrMousePacketReader::Decode() const {
  if (protocol == GrMouseProtocol::MouseSystems)
    return GrMousePacket{bytes[0], int8_t(bytes[1]) + int8_t(bytes[3]), -(int8_t(bytes[2]) + int8_t(bytes[4])), 0};
  // IMPS/2: buttons pressed as set bits (1 left, 2 right, 4 middle), motion as 9-bit values whose
  // sign bits are in the first byte (0x10 x, 0x20 y, y up), the wheel's steps positive towards
  // the user.
  const uint8_t b = bytes[0];
  const uint8_t released = uint8_t((b & 1 ? 0 : 4) | (b & 4 ? 0 : 2) | (b & 2 ? 0 : 1));
  const int32_t dx = bytes[1] - (b & 0x10 ? 256 : 0), up = bytes[2] - (b & 0x20 ? 256 : 0);
  return GrMousePacket{uint8_t(0x80 | released), dx, -up, -int8_t(bytes[3])};
}

bool GrOpenMouse() {
  GrCursorSetShown(false);
  mouse = MouseState{};
  mouse.x = mouse.lastX = grScreen.width / 2;
  mouse.y = mouse.lastY = grScreen.height / 2;
  GrCursorSetPointer(mouse.x, mouse.y);
  mouse.stream = grMouseOpener ? grMouseOpener() : -1;
  if (mouse.stream < 0) return false;
  mouse.startPending = true;
  GrStartMouseThread();
  return true;
}

void GrStartMouseThread() {
  if (!mouse.startPending) return;
  pthread_mutex_lock(&mouseLock);
  mouse.running = true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    mouse.pipeRead = fds[0];
    mouse.pipeWrite = fds[1];
  }
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  if (pthread_create(&mouse.thread, nullptr, ReaderBody, nullptr) != 0) mouse.running = false;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  mouse.startPending = false;
  bool started = mouse.running;
  pthread_mutex_unlock(&mouseLock);
  if (started) GrCursorLowerHideCount();
}

// The cursor is moved before the mouse lock is taken, not under it: while the console is away the
// GUI thread holds the screen lock until its event wait carries out the switch back, and that
// wait takes the mouse lock first.
void GrReportMouse(uint32_t flags, uint32_t buttons, int32_t x, int32_t y, int32_t wheel) {
  if (flags & 0x01) GrCursorMoveCurrent(x, y);
  pthread_mutex_lock(&mouseLock);
  if (flags & 0x01) {
    mouse.x = x;
    mouse.y = y;
    GrCursorSetPointer(x, y);
  }
  if (flags & kEntryEvents) {
    mouse.buttons = buttons;
    if ((mouse.write + 1) % 128 != mouse.read) {
      mouse.ring[mouse.write] = Entry{flags, x, y, 0, wheel};
      mouse.write = (mouse.write + 1) % 128;
    }
  }
  pthread_mutex_unlock(&mouseLock);
}

bool GrHasPointerEvent() {
  GrStartMouseThread();
  pthread_mutex_lock(&mouseLock);
  bool any = mouse.running && (mouse.write != mouse.read || mouse.x != mouse.lastX || mouse.y != mouse.lastY);
  pthread_mutex_unlock(&mouseLock);
  return any;
}

bool GrPopPointerEvent(uint32_t* type, int32_t* x, int32_t* y, uint32_t* time, int32_t* wheel) {
  pthread_mutex_lock(&mouseLock);
  bool got = false;
  if (mouse.running) {
    if (mouse.write == mouse.read) {
      if (mouse.x != mouse.lastX || mouse.y != mouse.lastY) {
        *type = 0x01;
        *x = mouse.lastX = mouse.x;
        *y = mouse.lastY = mouse.y;
        *time = 0;
        got = true;
      }
    } else {
      Entry& e = mouse.ring[mouse.read];
      if (e.x != mouse.lastX || e.y != mouse.lastY) {
        *type = 0x01;
        *x = mouse.lastX = e.x;
        *y = mouse.lastY = e.y;
        *time = 0;
      } else {
        uint32_t bit = 0x02;
        while (bit < 0x80 && !(e.flags & bit)) bit <<= 1;
        e.flags &= ~bit;
        *type = bit;
        *x = e.x;
        *y = e.y;
        *time = e.time;
        *wheel = bit == 0x80 ? e.wheel : 0;
        if (!(e.flags & kEntryEvents)) mouse.read = (mouse.read + 1) % 128;
      }
      got = true;
    }
  }
  pthread_mutex_unlock(&mouseLock);
  return got;
}

void GrGetPointer(int32_t* x, int32_t* y, uint32_t* buttons) {
  pthread_mutex_lock(&mouseLock);
  *x = mouse.x;
  *y = mouse.y;
  *buttons = mouse.buttons;
  pthread_mutex_unlock(&mouseLock);
}

void GrLockMouse() { pthread_mutex_lock(&mouseLock); }
void GrUnlockMouse() { pthread_mutex_unlock(&mouseLock); }
int GrMouseWakePipeReadEnd() { return mouse.running ? mouse.pipeRead : -1; }
void GrMouseClearWakePending() { mouse.wakePending = false; }

void GrCloseMouse() {
  pthread_mutex_lock(&mouseLock);
  bool running = mouse.running;
  mouse.running = false;
  mouse.startPending = false;
  pthread_mutex_unlock(&mouseLock);
  // Cancelled and joined outside every lock: the reader may be waiting for the mouse lock.
  if (running) {
    pthread_cancel(mouse.thread);
    pthread_join(mouse.thread, nullptr);
  }
  if (mouse.stream >= 0) close(mouse.stream);
  mouse.stream = -1;
  for (int* fd : {&mouse.pipeRead, &mouse.pipeWrite})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}
