// pointer_relay: the test guest's console mouse server. qemu's tablet reports where the host
// points (absolute positions on an event device); the program under test reads a mouse server's
// repeater stream of relative Mouse Systems packets. The relay answers on /dev/gpmctl, repeats on
// the FIFO /dev/gpmdata, and puts the pointer exactly where the tablet points: the first time it
// pushes the pointer into the top left corner (the program holds its pointer inside the screen),
// then it knows where the pointer is and moves it in steps of at most 5 pixels, which a mouse
// server's reader takes one for one (larger motions are sped up). Buttons follow the tablet's.
//
// pointer_relay [WAIT_SECONDS]   prints "pointer: ready WxH" once the tablet and the screen are
//                                found, "pointer: no tablet" or "pointer: no screen" and exits 1
//                                when they do not come within WAIT_SECONDS (default 10).
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kStep = 5;

void Pause() {
  const timespec tenth{0, 100000000};
  nanosleep(&tenth, nullptr);
}

bool HasBit(const unsigned long* bits, int bit) {
  constexpr int kPerWord = 8 * sizeof(unsigned long);
  return (bits[bit / kPerWord] >> (bit % kPerWord)) & 1;
}

// An event device that reports both absolute axes: the tablet.
int OpenTablet(input_absinfo* x, input_absinfo* y) {
  for (int n = 0; n < 32; ++n) {
    const std::string path = "/dev/input/event" + std::to_string(n);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned long abs_bits[(ABS_CNT + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs_bits), abs_bits) >= 0 && HasBit(abs_bits, ABS_X) &&
        HasBit(abs_bits, ABS_Y) && ioctl(fd, EVIOCGABS(ABS_X), x) == 0 && ioctl(fd, EVIOCGABS(ABS_Y), y) == 0 &&
        x->maximum > x->minimum && y->maximum > y->minimum)
      return fd;
    close(fd);
  }
  return -1;
}

bool ScreenSize(int* width, int* height) {
  const int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  fb_var_screeninfo var{};
  const bool ok = ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && var.xres > 0 && var.yres > 0;
  close(fd);
  *width = static_cast<int>(var.xres);
  *height = static_cast<int>(var.yres);
  return ok;
}

// The pixel an axis value points at, rounded to the nearest.
int Pixel(int value, const input_absinfo& axis, int pixels) {
  const long long span = axis.maximum - axis.minimum;
  const long long v = std::clamp<long long>(value, axis.minimum, axis.maximum) - axis.minimum;
  return static_cast<int>((v * (pixels - 1) + span / 2) / span);
}

struct Relay {
  int stream = -1;
  int width = 0, height = 0;
  bool placed = false;  // the pointer's place is known
  int x = 0, y = 0;     // where the program has it
  unsigned buttons = 0;  // what the program has been told: 1 left, 2 middle, 4 right

  // One packet: buttons as the protocol's first byte (a clear bit is a pressed button), the motion
  // in x and upwards in y.
  void Send(int dx, int dy_down) {
    const unsigned char b = static_cast<unsigned char>(0x80 | (buttons & 1 ? 0 : 4) | (buttons & 2 ? 0 : 2) |
                                                       (buttons & 4 ? 0 : 1));
    const unsigned char packet[5] = {b, static_cast<unsigned char>(static_cast<signed char>(dx)),
                                     static_cast<unsigned char>(static_cast<signed char>(-dy_down)), 0, 0};
    for (size_t done = 0; done < sizeof packet;) {
      const ssize_t n = write(stream, packet + done, sizeof packet - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void MoveTo(int tx, int ty) {
    if (!placed) {
      // Far past the corner: the program stops the pointer at its edges.
      for (int i = 0; i < std::max(width, height) / 100 + 2; ++i) Send(-127, -127);
      x = y = 0;
      placed = true;
    }
    while (x != tx || y != ty) {
      const int dx = std::clamp(tx - x, -kStep, kStep), dy = std::clamp(ty - y, -kStep, kStep);
      Send(dx, dy);
      x += dx;
      y += dy;
    }
  }

  void Press(unsigned now) {
    if (now == buttons) return;
    buttons = now;
    Send(0, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int wait_tenths = 10 * (argc > 1 ? std::atoi(argv[1]) : 10);
  input_absinfo ax{}, ay{};
  int tablet = -1;
  for (int i = 0; tablet < 0 && i <= wait_tenths; ++i)
    if ((tablet = OpenTablet(&ax, &ay)) < 0) Pause();
  if (tablet < 0) {
    std::printf("pointer: no tablet\n");
    return 1;
  }
  Relay relay;
  bool screen = false;
  for (int i = 0; !screen && i <= wait_tenths; ++i)
    if (!(screen = ScreenSize(&relay.width, &relay.height))) Pause();
  if (!screen) {
    std::printf("pointer: no screen\n");
    return 1;
  }
  // Opened for reading and writing, the FIFO never blocks the relay for want of a reader, and the
  // program that opens it later finds a writer there.
  unlink("/dev/gpmdata");
  if (mkfifo("/dev/gpmdata", 0600) != 0 || (relay.stream = open("/dev/gpmdata", O_RDWR | O_CLOEXEC)) < 0) {
    std::printf("pointer: no repeater stream: %s\n", std::strerror(errno));
    return 1;
  }
  const int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/gpmctl");
  unlink(address.sun_path);
  if (control < 0 || bind(control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(control, 4) != 0) {
    std::printf("pointer: no control socket: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("pointer: ready %dx%d\n", relay.width, relay.height);
  int tx = relay.width / 2, ty = relay.height / 2;
  unsigned buttons = 0;
  for (;;) {
    pollfd fds[2] = {{tablet, POLLIN, 0}, {control, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // A client only proves the server runs; nothing is said on the socket.
    if (fds[1].revents & POLLIN) {
      const int client = accept(control, nullptr, nullptr);
      if (client >= 0) close(client);
    }
    if (!(fds[0].revents & POLLIN)) continue;
    input_event events[64];
    const ssize_t n = read(tablet, events, sizeof events);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return 1;
    }
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(input_event); ++i) {
      const input_event& e = events[i];
      if (e.type == EV_ABS && e.code == ABS_X) tx = Pixel(e.value, ax, relay.width);
      if (e.type == EV_ABS && e.code == ABS_Y) ty = Pixel(e.value, ay, relay.height);
      if (e.type == EV_KEY) {
        const unsigned bit = e.code == BTN_LEFT ? 1 : e.code == BTN_MIDDLE ? 2 : e.code == BTN_RIGHT ? 4 : 0;
        buttons = e.value ? (buttons | bit) : (buttons & ~bit);
      }
      if (e.type == EV_SYN && e.code == SYN_REPORT) {
        // The pointer arrives first, then the buttons change where it is.
        relay.MoveTo(tx, ty);
        relay.Press(buttons);
      }
    }
  }
}
