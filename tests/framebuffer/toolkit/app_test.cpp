// The toolkit's application and windows on a framebuffer in memory: windows made, mapped,
// unmapped, reparented and destroyed as nodes of the window tree; the graphics layer's events
// turned into the toolkit's messages (pointer crossing, buttons and click counts, keys typed on a
// console through its layout, focus); timers, chores and the modal loop.
#include <fcntl.h>
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>
#include <fox-1.6/FXPNGImage.h>

// The toolkit's option bits are plain enums of different types that are or-ed together by design.
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/geometry.h"
#include "framebuffer/graphics/context.h"
#include "framebuffer/graphics/cursor.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/image.h"
#include "framebuffer/graphics/mouse.h"
#include "framebuffer/graphics/screen.h"
#include "framebuffer/graphics/window.h"
#include "framebuffer/toolkit/backend.h"
#include "framebuffer/toolkit/modal.h"
#include "framebuffer/toolkit/top_frame.h"
#include "program/fb/placement.h"
#include "tests/support/fake_console.h"
#include "tests/support/kbd_builder.h"
#include "tests/support/temp_dir.h"

using namespace FX;
using tabulon::toolkit::NodeOf;

namespace {

using namespace tabulon::test;

constexpr int kW = 320, kH = 240;

// One layout is enough to show the keys go through it: it swaps y and z and has a dead acute.
std::vector<uint8_t> Layouts() {
  std::vector<KbdKey> keys = {
      {0x1E, 'a', 'a', 'A', 1, 0, 0, 0},       {0x12, 'e', 'e', 'E', 1, 0, 0, 0},
      {0x2C, 'y', 'y', 'Y', 1, 0, 0, 0},       {0x15, 'z', 'z', 'Z', 1, 0, 0, 0},
      {0x2A, 0xFFE1, 0, 0, 0, 0, 0, 0},        {0x39, ' ', ' ', ' ', 0, 0, 0, 0},
      {0x0D, 0xFE51, 0xB4, '`', 0, 0, 0, 0},   {0x0F, 0xFF09, 0, 0, 0, 0, 0, 0},
  };
  KbdLayout de{"de", keys, {{0xB4, {{'e', 0xE9}}}}};
  return BuildKbd({de});
}

std::vector<uint8_t> layoutBytes;

bool ReadData(const char* name, std::vector<uint8_t>& bytes) {
  if (std::string(name) == "keyboard.kbd") {
    bytes = layoutBytes;
    return true;
  }
  FILE* f = std::fopen(TABULON_KGF_FILE, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

struct MemoryDevice : GrFramebufferDevice {
  std::string path;
  int Open() override { return open(path.c_str(), O_RDWR | O_CLOEXEC); }
  int GetFixed(int, fb_fix_screeninfo& f) override {
    f = fb_fix_screeninfo{};
    f.line_length = kW * 4;
    f.smem_len = kW * kH * 4;
    return 0;
  }
  int GetVariable(int, fb_var_screeninfo& v) override {
    v = fb_var_screeninfo{};
    v.xres = kW;
    v.yres = kH;
    v.bits_per_pixel = 32;
    v.red.length = v.green.length = v.blue.length = 8;
    return 0;
  }
  int PutColourMap(int, fb_cmap&) override { return 0; }
  void* Map(int fd, size_t length) override { return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); }
  void Unmap(void* base, size_t length) override { munmap(base, length); }
  void Close(int fd) override { close(fd); }
  bool GrantPorts() override { return false; }
};

int NoMouse() { return -1; }

// The one application of this binary, on a 320x240x32 framebuffer in a file and a console whose
// terminal is a pseudo-terminal: bytes written to it are scan codes.
struct World {
  TempDir dir;
  MemoryDevice device;
  Console console{0, false};
  FXApp* app = nullptr;
  World() {
    layoutBytes = Layouts();
    grFontFileReader = ReadData;
    device.path = dir.path() + "/fb";
    std::vector<uint8_t> zeros(kW * kH * 4);
    FILE* f = std::fopen(device.path.c_str(), "wb");
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    grFramebuffer = &device;
    grMouseOpener = NoMouse;
    app = new FXApp("toolkit-app-test", "Tabulon");
    int argc = 1;
    char name[] = "app_test";
    char* argv[] = {name, nullptr};
    app->init(argc, argv);
    app->create();
  }
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

FXApp& App() { return *TheWorld().app; }

// Turns the loop without waiting until nothing is left to do.
void Settle() {
  for (int i = 0; i < 10000 && App().peekEvent(); ++i) App().runOneEvent(false);
  App().runOneEvent(false);
  for (int i = 0; i < 10000 && App().peekEvent(); ++i) App().runOneEvent(false);
}

void Send(GrEvent e) { tabulon::toolkit::EventSink(&e); }

GrEvent Pointer(uint32_t type, int32_t x, int32_t y, uint32_t time = 0) {
  GrEvent e{};
  e.type = type;
  e.x = x;
  e.y = y;
  e.time = time;
  GrWindow* w = GrWindowAt(x, y, false);
  e.window = w ? w : GrGetRootWindow();
  return e;
}

// The whole screen against a reviewed picture in the golden folder; with TABULON_UPDATE_GOLDENS=1
// the screen becomes the picture (review it before committing).
void CompareGolden(const char* name) {
  App().repaint();
  std::vector<FXColor> shot(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t v;
      std::memcpy(&v, grScreen.base + static_cast<size_t>(y) * grScreen.pitch + static_cast<size_t>(x) * 4, 4);
      shot[static_cast<size_t>(y) * kW + x] = FXRGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
  std::string path = std::string(TABULON_GOLDEN_DIR) + "/fbtoolkit-" + name + ".png";
  const char* update = std::getenv("TABULON_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    FXFileStream out;
    ASSERT_TRUE(out.open(path.c_str(), FXStreamSave));
    ASSERT_TRUE(fxsavePNG(out, shot.data(), kW, kH));
    return;
  }
  FXFileStream in;
  ASSERT_TRUE(in.open(path.c_str(), FXStreamLoad)) << path;
  FXColor* data = nullptr;
  FXint w = 0, h = 0;
  ASSERT_TRUE(fxloadPNG(in, data, w, h)) << path;
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int differ = 0, first = -1;
  for (int i = 0; i < kW * kH; ++i)
    if ((data[i] & 0xFFFFFF) != (shot[static_cast<size_t>(i)] & 0xFFFFFF) && differ++ == 0) first = i;
  FXFREE(&data);
  EXPECT_EQ(differ, 0) << "first at " << first % kW << "," << first / kW << " of " << path;
}

// Records the messages a window hands its target.
struct Message {
  FXObject* sender;
  FXuint type;
  FXint code, win_x, win_y, click_count;
  FXbool moved;
};

class Recorder : public FXObject {
 public:
  std::vector<Message> got;
  long answer = 1;
  long handle(FXObject* sender, FXSelector sel, void* ptr) override {
    FXuint type = FXSELTYPE(sel);
    if (type == SEL_UPDATE || type == SEL_PAINT || type == SEL_QUERY_TIP || type == SEL_QUERY_HELP) return 0;
    Message m{sender, type, 0, 0, 0, 0, false};
    if (ptr && type != SEL_COMMAND && type != SEL_CHANGED && type != SEL_TIMEOUT && type != SEL_CHORE) {
      auto* ev = static_cast<FXEvent*>(ptr);
      m.code = ev->code;
      m.win_x = ev->win_x;
      m.win_y = ev->win_y;
      m.click_count = ev->click_count;
      m.moved = ev->moved;
    }
    got.push_back(m);
    return answer;
  }
  std::vector<FXuint> Types() const {
    std::vector<FXuint> t;
    for (const Message& m : got) t.push_back(m.type);
    return t;
  }
  // The texts of the menu commands that were chosen, in turn.
  std::vector<FXString> Commands() const {
    std::vector<FXString> texts;
    for (const Message& m : got)
      if (m.type == SEL_COMMAND) texts.push_back(static_cast<FXMenuCommand*>(m.sender)->getText());
    return texts;
  }
};

// A main window at (10, 20) of 200x150 with two frames side by side.
struct Scene {
  FXMainWindow* main;
  FXHorizontalFrame* left;
  FXHorizontalFrame* right;
  Recorder leftRec, rightRec;
  Scene() {
    main = new FXMainWindow(&App(), "scene", nullptr, nullptr, DECOR_NONE, 10, 20, 200, 150);
    const FXuint fixed = FRAME_NONE | LAYOUT_FIX_X | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
    left = new FXHorizontalFrame(main, fixed, 0, 0, 100, 150, 0, 0, 0, 0);
    right = new FXHorizontalFrame(main, fixed, 100, 0, 100, 150, 0, 0, 0, 0);
    left->setTarget(&leftRec);
    right->setTarget(&rightRec);
    left->enable();
    right->enable();
    main->create();
    main->show();
    Settle();
    leftRec.got.clear();
    rightRec.got.clear();
  }
  ~Scene() {
    delete main;
    Settle();
  }
};

TEST(ToolkitWindows, CreateMakesNodesUnderTheParentsNodeAtScreenPositions) {
  Scene s;
  GrWindow* mainNode = NodeOf(s.main);
  GrWindow* rightNode = NodeOf(s.right);
  ASSERT_NE(mainNode, nullptr);
  ASSERT_NE(rightNode, nullptr);
  EXPECT_EQ(mainNode->parent, GrGetRootWindow());
  EXPECT_EQ(rightNode->parent, mainNode);
  EXPECT_EQ(rightNode->user, s.right);
  EXPECT_EQ(App().findWindowWithId(s.right->id()), s.right);
  EXPECT_EQ(mainNode->x0, 10);
  EXPECT_EQ(mainNode->y0, 20);
  EXPECT_EQ(rightNode->x0, 110);
  EXPECT_EQ(rightNode->y0, 20);
  EXPECT_EQ(rightNode->x1, 210);
  EXPECT_TRUE(mainNode->Mapped());
  EXPECT_TRUE(rightNode->Mapped());
  EXPECT_EQ(App().findWindowAt(150, 50), s.right);
}

TEST(ToolkitWindows, AChildShownBeforeItsLayoutIsMappedByTheNextUpdateWalk) {
  Scene s;
  auto* late = new FXFrame(s.main, FRAME_NONE | LAYOUT_FIX_X | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT,
                           20, 20, 30, 30);
  late->create();
  // Created while its layout is pending: shown, but not on the screen yet.
  EXPECT_TRUE(late->shown());
  EXPECT_FALSE(NodeOf(late)->Mapped());
  Settle();
  EXPECT_TRUE(NodeOf(late)->Mapped());
  EXPECT_EQ(NodeOf(late)->x0, 30);
  EXPECT_EQ(NodeOf(late)->y0, 40);
}

TEST(ToolkitWindows, HideAndShowUnmapAndMapTheNodeAndTellTheTarget) {
  Scene s;
  s.right->hide();
  EXPECT_FALSE(NodeOf(s.right)->Mapped());
  EXPECT_EQ(s.rightRec.Types(), std::vector<FXuint>{SEL_UNMAP});
  EXPECT_EQ(App().findWindowAt(150, 50), s.main);
  s.rightRec.got.clear();
  s.right->show();
  EXPECT_TRUE(NodeOf(s.right)->Mapped());
  EXPECT_EQ(s.rightRec.Types(), std::vector<FXuint>{SEL_MAP});
}

TEST(ToolkitWindows, ReparentMovesTheNodeUnderTheNewParent) {
  Scene s;
  auto* child = new FXFrame(s.left, FRAME_NONE | LAYOUT_FIX_X | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT,
                            5, 5, 10, 10);
  child->create();
  Settle();
  ASSERT_EQ(NodeOf(child)->parent, NodeOf(s.left));
  child->reparent(s.right);
  EXPECT_EQ(child->getParent(), s.right);
  EXPECT_EQ(s.right->getLast(), child);
  EXPECT_EQ(s.left->getFirst(), nullptr);
  EXPECT_EQ(NodeOf(child)->parent, NodeOf(s.right));
  Settle();
  // The next layout places it in its new parent.
  EXPECT_EQ(NodeOf(child)->x0, 115);
  // To the same parent again: nothing changes.
  child->reparent(s.right);
  EXPECT_EQ(s.right->getFirst(), child);
}

TEST(ToolkitWindows, DestroyDeletesTheNodeAndForgetsTheGrabs) {
  Scene s;
  s.right->grab();
  s.right->grabKeyboard();
  EXPECT_TRUE(s.right->grabbed());
  GrWindow* node = NodeOf(s.right);
  ASSERT_NE(node, nullptr);
  s.right->destroy();
  EXPECT_EQ(s.right->id(), 0u);
  EXPECT_FALSE(s.right->grabbed());
  EXPECT_FALSE(s.right->grabbedKeyboard());
  // The node is gone from its parent's node.
  for (GrWindow* c = NodeOf(s.main)->firstChild; c; c = c->next) EXPECT_NE(c, node);
  // And can be made again.
  s.right->create();
  EXPECT_NE(s.right->id(), 0u);
}

TEST(ToolkitWindows, UpdateInvalidatesOnlyThePartInsideTheWindow) {
  Scene s;
  App().repaint();
  GrEvent e{};
  ASSERT_FALSE(GrNextExposure(&e));
  s.left->update(-10, -10, 30, 30);
  ASSERT_TRUE(GrNextExposure(&e));
  EXPECT_EQ(e.window, NodeOf(s.left));
  EXPECT_EQ(e.x0, 0);
  EXPECT_EQ(e.y0, 0);
  EXPECT_EQ(e.x1, 20);
  EXPECT_EQ(e.y1, 20);
  s.left->update(100, 0, 5, 5);
  EXPECT_FALSE(GrNextExposure(&e));
}

TEST(ToolkitEvents, MotionAcrossWindowsSendsLeaveThenEnterWithWindowCoordinates) {
  Scene s;
  Send(Pointer(GrEventMotion, 60, 70));
  Send(Pointer(GrEventMotion, 150, 70));
  std::vector<FXuint> left = s.leftRec.Types(), right = s.rightRec.Types();
  EXPECT_EQ(left, (std::vector<FXuint>{SEL_ENTER, SEL_MOTION, SEL_LEAVE}));
  EXPECT_EQ(right, (std::vector<FXuint>{SEL_ENTER, SEL_MOTION}));
  EXPECT_EQ(s.leftRec.got[1].win_x, 50);
  EXPECT_EQ(s.leftRec.got[1].win_y, 50);
  EXPECT_EQ(s.rightRec.got[1].win_x, 40);
  EXPECT_EQ(App().getCursorWindow(), s.right);
}

TEST(ToolkitEvents, AGrabbingWindowGetsTheMotionAndOneLeaveAndEnter) {
  Scene s;
  Send(Pointer(GrEventMotion, 60, 70));
  s.left->grab();
  s.leftRec.got.clear();
  Send(Pointer(GrEventMotion, 150, 70));
  Send(Pointer(GrEventMotion, 160, 70));
  Send(Pointer(GrEventMotion, 60, 70));
  s.left->ungrab();
  EXPECT_EQ(s.leftRec.Types(), (std::vector<FXuint>{SEL_LEAVE, SEL_MOTION, SEL_MOTION, SEL_ENTER, SEL_MOTION}));
  EXPECT_EQ(s.leftRec.got[1].win_x, 140);
  EXPECT_TRUE(s.rightRec.got.empty());
}

// A context menu holds the pointer grab until the pointer comes into it, and lets it go from its
// enter handler: the motion that brought the pointer in goes on to the row under it, and a click
// there chooses that row.
TEST(ToolkitEvents, TheMotionThatEndsAMenusGrabReachesTheRowUnderThePointer) {
  Scene s;
  Recorder picked;
  auto* pane = new FXMenuPane(s.main);
  new FXMenuCommand(pane, "First", nullptr, &picked, 1);
  auto* second = new FXMenuCommand(pane, "Second", nullptr, &picked, 2);
  pane->create();
  Settle();
  // Right-clicked beside where the menu opens, as the disk map opens its menu at the pointer.
  Send(Pointer(GrEventMotion, 40, 40));
  pane->popup(nullptr, 50, 50);
  Settle();
  ASSERT_TRUE(pane->grabbed());
  Send(Pointer(GrEventMotion, 45, 45));
  const FXint x = 50 + second->getX() + second->getWidth() / 2, y = 50 + second->getY() + second->getHeight() / 2;
  Send(Pointer(GrEventMotion, x, y));
  Settle();
  EXPECT_FALSE(pane->grabbed()) << "the menu keeps the grab with the pointer inside it";
  EXPECT_EQ(App().getCursorWindow(), second);
  Send(Pointer(GrEventLeftPress, x, y, 100));
  Send(Pointer(GrEventLeftRelease, x, y, 150));
  Settle();
  EXPECT_FALSE(pane->shown());
  EXPECT_EQ(picked.Commands(), std::vector<FXString>{FXString("Second")});
  delete pane;
}

// A window whose enter handler deletes it: the motion that entered it goes nowhere after that.
class SelfDeleting : public FXFrame {
  FXDECLARE(SelfDeleting)
 public:
  SelfDeleting(FXComposite* p, FXint x, FXint y, FXint w, FXint h)
      : FXFrame(p, FRAME_NONE | LAYOUT_FIX_X | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, x, y, w, h) {}
  long onEnter(FXObject*, FXSelector, void*) {
    delete this;
    return 1;
  }

 protected:
  SelfDeleting() = default;
};
FXDEFMAP(SelfDeleting) SelfDeletingMap[] = {FXMAPFUNC(SEL_ENTER, 0, SelfDeleting::onEnter)};
FXIMPLEMENT(SelfDeleting, FXFrame, SelfDeletingMap, ARRAYNUMBER(SelfDeletingMap))

TEST(ToolkitEvents, AWindowDeletedByItsEnterHandlerTakesNoMotion) {
  Scene s;
  auto* doomed = new SelfDeleting(s.left, 10, 10, 30, 30);
  doomed->create();
  Settle();
  Send(Pointer(GrEventMotion, 15, 25));
  Send(Pointer(GrEventMotion, 25, 45));
  Settle();
  EXPECT_EQ(s.left->getFirst(), nullptr);
  // Where it stood, the frame under it has the pointer again with the next motion.
  Send(Pointer(GrEventMotion, 26, 46));
  EXPECT_EQ(App().getCursorWindow(), s.left);
}

struct ClickCase {
  const char* name;
  std::vector<GrEvent> presses;  // each followed by its release
  std::vector<FXint> counts;
};

class ToolkitClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ToolkitClicks, CountWhilePressesComeQuicklyWithoutMoving) {
  Scene s;
  App().setClickSpeed(400);
  App().setDragDelta(6);
  for (const GrEvent& p : GetParam().presses) {
    Send(Pointer(GrEventMotion, p.x, p.y));
    Send(Pointer(p.type, p.x, p.y, p.time));
    Send(Pointer(p.type == GrEventLeftPress ? GrEventLeftRelease : GrEventRightRelease, p.x, p.y));
  }
  std::vector<FXint> counts;
  for (const Message& m : s.leftRec.got)
    if (m.type == SEL_LEFTBUTTONPRESS || m.type == SEL_RIGHTBUTTONPRESS) counts.push_back(m.click_count);
  EXPECT_EQ(counts, GetParam().counts);
}

GrEvent Press(uint32_t type, int32_t x, int32_t y, uint32_t time) {
  GrEvent e{};
  e.type = type;
  e.x = x;
  e.y = y;
  e.time = time;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolkitClicks,
    ::testing::Values(
        ClickCase{"triple", {Press(2, 50, 50, 1000), Press(2, 50, 50, 1100), Press(2, 50, 50, 1200)}, {1, 2, 3}},
        ClickCase{"too slow", {Press(2, 50, 50, 1000), Press(2, 50, 50, 1500)}, {1, 1}},
        ClickCase{"another button", {Press(2, 50, 50, 1000), Press(8, 50, 50, 1100)}, {1, 1}},
        ClickCase{"moved less than the threshold", {Press(2, 50, 50, 1000), Press(2, 55, 55, 1100)}, {1, 2}},
        ClickCase{"moved the threshold", {Press(2, 50, 50, 1000), Press(2, 56, 50, 1100)}, {1, 1}}),
    [](const auto& row) {
      std::string n = row.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ToolkitEvents, ButtonsReachTheWindowUnderThePointerWithTheirCodes) {
  Scene s;
  Send(Pointer(GrEventMotion, 150, 30));
  Send(Pointer(GrEventRightPress, 150, 30, 7));
  Send(Pointer(GrEventRightRelease, 150, 30));
  Send(Pointer(GrEventMiddlePress, 150, 30, 9));
  Send(Pointer(GrEventMiddleRelease, 150, 30));
  std::vector<FXuint> want{SEL_ENTER, SEL_MOTION, SEL_RIGHTBUTTONPRESS, SEL_RIGHTBUTTONRELEASE, SEL_MIDDLEBUTTONPRESS,
                           SEL_MIDDLEBUTTONRELEASE};
  EXPECT_EQ(s.rightRec.Types(), want);
  EXPECT_EQ(s.rightRec.got[2].code, RIGHTBUTTON);
  EXPECT_EQ(s.rightRec.got[4].code, MIDDLEBUTTON);
  EXPECT_EQ(s.rightRec.got[2].win_x, 40);
  EXPECT_EQ(s.rightRec.got[2].win_y, 10);
  EXPECT_TRUE(s.leftRec.got.empty());
}

GrEvent Wheel(int32_t x, int32_t y, int32_t steps) {
  GrEvent e = Pointer(GrEventWheel, x, y);
  e.wheel = steps;
  return e;
}

// A wheel step is the toolkit's 120 (positive away from the user) and reaches the window under
// the pointer in its coordinates.
TEST(ToolkitEvents, WheelStepsReachTheWindowUnderThePointerAsMultiplesOf120) {
  Scene s;
  Send(Pointer(GrEventMotion, 150, 30));
  s.rightRec.got.clear();
  Send(Wheel(150, 30, 1));
  Send(Wheel(150, 30, -2));
  EXPECT_EQ(s.rightRec.Types(), (std::vector<FXuint>{SEL_MOUSEWHEEL, SEL_MOUSEWHEEL}));
  ASSERT_EQ(s.rightRec.got.size(), 2u);
  EXPECT_EQ(s.rightRec.got[0].code, 120);
  EXPECT_EQ(s.rightRec.got[1].code, -240);
  EXPECT_EQ(s.rightRec.got[0].win_x, 40);
  EXPECT_EQ(s.rightRec.got[0].win_y, 10);
  EXPECT_TRUE(s.leftRec.got.empty());
}

// Runs the loop, timers included, for a while: the toolkit's scroll bar moves to a wheel's
// target in small timed steps.
void RunFor(int ms) {
  for (int i = 0; i < ms; ++i) {
    App().runOneEvent(false);
    usleep(1000);
  }
  Settle();
}

// A step the window under the pointer does not take goes to its parents: over a list's scroll
// bar or its rows, the wheel scrolls the list, down for a step towards the user.
TEST(ToolkitEvents, WheelScrollsTheListUnderThePointerOrItsScrollBar) {
  auto* main = new FXMainWindow(&App(), "wheel", nullptr, nullptr, DECOR_NONE, 0, 0, 200, 150);
  auto* list = new FXList(main, nullptr, 0, LIST_BROWSESELECT | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  for (int i = 0; i < 100; ++i) list->appendItem(FXStringVal(i));
  main->create();
  main->show();
  Settle();
  App().setWheelLines(3);
  auto top = [list] {
    FXint x, y;
    list->getPosition(x, y);
    return y;
  };
  ASSERT_EQ(top(), 0);
  Send(Wheel(50, 50, -1));
  RunFor(500);
  const FXint down = top();
  EXPECT_EQ(down, -3 * list->verticalScrollBar()->getLine());
  const FXint bar = list->verticalScrollBar()->getX() + 2;
  Send(Wheel(bar, 50, -1));
  RunFor(500);
  EXPECT_EQ(top(), 2 * down);
  Send(Wheel(50, 50, 2));
  RunFor(500);
  EXPECT_EQ(top(), 0);
  delete main;
  Settle();
}

// Keys typed on the console go through its layout, then to the focused widget of the active
// window; with nothing focused the main window is asked to take the focus first.
TEST(ToolkitKeys, TypedBytesReachTheFocusedFieldThroughTheLayout) {
  Scene s;
  auto* field = new FXTextField(s.main, 20, nullptr, 0, TEXTFIELD_NORMAL | LAYOUT_FIX_X | LAYOUT_FIX_Y, 10, 100);
  field->create();
  Settle();
  field->setFocus();
  EXPECT_EQ(App().getFocusWindow(), field);
  // y, then shift a, then the dead acute and e, then z: "yAéz".
  std::vector<uint8_t> bytes{0x2C, 0xAC, 0x2A, 0x1E, 0x9E, 0xAA, 0x0D, 0x8D, 0x12, 0x92, 0x15, 0x95};
  ASSERT_EQ(write(TheWorld().console.master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  for (int i = 0; i < 200; ++i) App().runOneEvent(false);
  Settle();
  EXPECT_EQ(field->getText(), FXString("yA\xC3\xA9z"));
}

TEST(ToolkitKeys, WithoutAFocusTheMainWindowTakesItFirst) {
  Scene s;
  s.main->killFocus();
  ASSERT_EQ(App().getActiveWindow(), nullptr);
  GrEvent key{};
  key.type = GrEventKeyPress;
  key.keysym = 'a';
  key.textCount = 1;
  key.text[0] = 'a';
  Send(key);
  EXPECT_EQ(App().getActiveWindow(), s.main);
}

// Keys with no window holding the focus (a progress window went away) reach the main window, also
// when an earlier window such as a tool tip comes first among the root's children.
TEST(ToolkitKeys, WithoutAFocusTheMainWindowTakesThemPastEarlierWindows) {
  auto* tip = new FXToolTip(&App());
  tip->create();
  {
    Scene s;
    s.main->killFocus();
    ASSERT_EQ(App().getActiveWindow(), nullptr);
    GrEvent key{};
    key.type = GrEventKeyPress;
    key.keysym = 'a';
    Send(key);
    EXPECT_EQ(App().getActiveWindow(), s.main);
  }
  delete tip;
}

TEST(ToolkitKeys, AShiftPressAfterAKeyPressIsMarked) {
  Scene s;
  auto* field = new FXTextField(s.main, 10, nullptr, 0, TEXTFIELD_NORMAL | LAYOUT_FIX_X | LAYOUT_FIX_Y, 10, 100);
  Recorder rec;
  field->setTarget(&rec);
  rec.answer = 0;
  field->create();
  Settle();
  field->setFocus();
  FXint seen = -1;
  struct Peek : FXObject {
    FXint* out;
    long handle(FXObject*, FXSelector sel, void* ptr) override {
      if (FXSELTYPE(sel) == SEL_KEYPRESS) *out = static_cast<FXEvent*>(ptr)->state;
      return 0;
    }
  } peek;
  peek.out = &seen;
  field->setTarget(&peek);
  GrEvent a{};
  a.type = GrEventKeyPress;
  a.keysym = 'a';
  Send(a);
  GrEvent shift{};
  shift.type = GrEventKeyPress;
  shift.keysym = KEY_Shift_L;
  Send(shift);
  EXPECT_TRUE(seen & 0x800);
  GrEvent b{};
  b.type = GrEventKeyPress;
  b.keysym = 'b';
  Send(b);
  EXPECT_FALSE(seen & 0x800);
}

TEST(ToolkitFocus, ShowingADialogMakesItActiveAndHidingItGivesTheFocusBack) {
  Scene s;
  EXPECT_EQ(App().getActiveWindow(), s.main);
  EXPECT_TRUE(s.main->hasFocus());
  auto* dialog = new FXDialogBox(s.main, "dialog", DECOR_NONE, 0, 0, 80, 40);
  dialog->create();
  dialog->show(PLACEMENT_OWNER);
  EXPECT_EQ(App().getActiveWindow(), dialog);
  EXPECT_FALSE(s.main->hasFocus());
  EXPECT_TRUE(dialog->hasFocus());
  // Placed over the middle of its owner.
  EXPECT_EQ(NodeOf(dialog)->x0, 10 + (200 - 80) / 2);
  dialog->hide();
  EXPECT_EQ(App().getActiveWindow(), s.main);
  EXPECT_TRUE(s.main->hasFocus());
  delete dialog;
}

// A person without a mouse keeps working in the control they were in: the window's focus
// chain outlives a dialog or message box that takes the keys for a while.
TEST(ToolkitFocus, TheFocusedControlHasTheKeysAgainAfterADialogCloses) {
  Scene s;
  auto* field = new FXTextField(s.left, 10, nullptr, 0, TEXTFIELD_NORMAL);
  field->create();
  Settle();
  field->setFocus();
  ASSERT_EQ(App().getFocusWindow(), field);
  auto* dialog = new FXDialogBox(s.main, "dialog", DECOR_TITLE | DECOR_BORDER, 0, 0, 80, 40);
  dialog->create();
  dialog->show(PLACEMENT_OWNER);
  EXPECT_FALSE(field->hasFocus());
  dialog->hide();
  EXPECT_EQ(App().getActiveWindow(), s.main);
  EXPECT_EQ(s.main->getFocus(), s.left);
  EXPECT_TRUE(field->hasFocus());
  GrEvent key{};
  key.type = GrEventKeyPress;
  key.keysym = 'q';
  key.textCount = 1;
  key.text[0] = 'q';
  Send(key);
  EXPECT_EQ(field->getText(), FXString("q"));
  delete dialog;
}

// A window that goes while it has the keys (the progress window of a check is deleted when the
// check ends, shown again after a question) gives them back to its owner as hiding it would: the
// list the person was in keeps its focus without waiting for the next key to find the main window.
TEST(ToolkitFocus, AWindowDeletedOrDestroyedWhileActiveGivesTheFocusBackToItsOwner) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "destroyed");
    Scene s;
    auto* field = new FXTextField(s.left, 10, nullptr, 0, TEXTFIELD_NORMAL);
    field->create();
    Settle();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    auto* progress = new FXDialogBox(s.main, "progress", DECOR_TITLE | DECOR_BORDER, 0, 0, 80, 40);
    progress->create();
    progress->show(PLACEMENT_OWNER);
    ASSERT_EQ(App().getActiveWindow(), progress);
    ASSERT_FALSE(field->hasFocus());
    if (deleted) {
      delete progress;
      progress = nullptr;
    } else {
      progress->destroy();
    }
    EXPECT_EQ(App().getActiveWindow(), s.main);
    EXPECT_TRUE(field->hasFocus());
    delete progress;
  }
}

// A menu opened from the keyboard (a context-menu key) takes the keys while it is open: a person
// without a mouse moves in it, and Escape closes it and gives the keys back to the control that had them.
TEST(ToolkitFocus, AnOpenMenuTakesTheKeysAndEscapeGivesThemBack) {
  Scene s;
  auto* field = new FXTextField(s.left, 10, nullptr, 0, TEXTFIELD_NORMAL);
  Recorder picked;
  auto* pane = new FXMenuPane(s.main);
  new FXMenuCommand(pane, "First", nullptr, &picked, 1);
  new FXMenuCommand(pane, "Second", nullptr, &picked, 2);
  field->create();
  pane->create();
  Settle();
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  pane->popup(nullptr, 50, 50);
  Settle();
  for (FXuint k : {FXuint(KEY_Escape)}) {
    for (uint32_t type : {GrEventKeyPress, GrEventKeyRelease}) {
      GrEvent key{};
      key.type = type;
      key.keysym = k;
      Send(key);
    }
  }
  Settle();
  EXPECT_FALSE(pane->shown());
  EXPECT_TRUE(field->hasFocus());
  // Opened again: Down twice and Enter choose the second command.
  pane->popup(nullptr, 50, 50);
  Settle();
  for (FXuint k : {FXuint(KEY_Down), FXuint(KEY_Down), FXuint(KEY_Return)}) {
    for (uint32_t type : {GrEventKeyPress, GrEventKeyRelease}) {
      GrEvent key{};
      key.type = type;
      key.keysym = k;
      Send(key);
    }
  }
  Settle();
  EXPECT_FALSE(pane->shown());
  EXPECT_EQ(picked.Commands(), std::vector<FXString>{FXString("Second")});
  delete pane;
}

// ---- Timers, chores and the modal loop ----------------------------------------------------------

class Stopper : public FXObject {
 public:
  std::vector<FXuint> got;
  FXWindow* modal = nullptr;
  FXint code = 0;
  long handle(FXObject*, FXSelector sel, void*) override {
    got.push_back(FXSELTYPE(sel));
    if (modal) App().stopModal(modal, code);
    return 1;
  }
};

TEST(ToolkitLoop, ATimerDueNowFiresInTheSameTurnAndChoresRunOnePerTurn) {
  Stopper t;
  App().addTimeout(&t, 1, 0);
  App().runOneEvent(false);
  EXPECT_EQ(t.got, std::vector<FXuint>{SEL_TIMEOUT});
  Stopper c1, c2;
  Settle();
  App().addChore(&c1, 1);
  App().addChore(&c2, 2);
  EXPECT_TRUE(App().hasChore(&c1, 1));
  // Chores wait for the screen work pending first, then run in order, one per turn.
  for (int i = 0; i < 1000 && c1.got.empty() && c2.got.empty(); ++i) App().runOneEvent(false);
  EXPECT_EQ(c1.got, std::vector<FXuint>{SEL_CHORE});
  EXPECT_TRUE(c2.got.empty());
  // The handled chore asks for a GUI update, which runs before the next chore.
  for (int i = 0; i < 1000 && c2.got.empty(); ++i) App().runOneEvent(false);
  EXPECT_EQ(c1.got, std::vector<FXuint>{SEL_CHORE});
  EXPECT_EQ(c2.got, std::vector<FXuint>{SEL_CHORE});
  App().removeChore(&c1, 1);
  App().removeChore(&c2, 2);
}

// A thread's wake-up (the toolkit's GUI signal, a pipe added as an input) ends the loop's blocking
// wait and reaches its target as an I/O message; a timer far off only bounds the test.
TEST(ToolkitLoop, AnotherThreadsSignalWakesTheBlockedWaitAndReachesItsTarget) {
  Settle();
  Stopper reached, late;
  FXGUISignal signal(&App(), &reached, 7);
  App().addTimeout(&late, 1, 10000);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    signal.signal();
  });
  for (int i = 0; i < 100 && reached.got.empty() && late.got.empty(); ++i) App().runOneEvent(true);
  other.join();
  App().removeTimeout(&late, 1);
  EXPECT_EQ(reached.got, std::vector<FXuint>{SEL_IO_READ});
  EXPECT_TRUE(late.got.empty());
}

// A wake-up already waiting when the turn begins is handed over in the turn's first look; the turn
// then ends, so the loop sees what the handler did before it sleeps. Had it gone on to wait, it
// would sleep until the next timer (or key): the far timer's firing in the next turn shows that.
TEST(ToolkitLoop, AWakeUpHandedOverEndsTheTurnBeforeTheLoopWaitsAgain) {
  Settle();
  Stopper reached, late;
  FXGUISignal signal(&App(), &reached, 7);
  App().addTimeout(&late, 1, 3000);
  signal.signal();
  App().runOneEvent(true);
  App().runOneEvent(false);
  App().removeTimeout(&late, 1);
  EXPECT_EQ(reached.got, std::vector<FXuint>{SEL_IO_READ});
  EXPECT_TRUE(late.got.empty());
}

TEST(ToolkitLoop, AModalLoopRefusesPressesOutsideItsWindowAndAnswersTheStopCode) {
  Scene s;
  auto* dialog = new FXDialogBox(s.main, "dialog", DECOR_NONE, 0, 0, 80, 40);
  dialog->create();
  dialog->show(PLACEMENT_SCREEN);
  Stopper stopper;
  stopper.modal = dialog;
  stopper.code = 5;
  // Once the loop runs: a press on the main window's left child is refused, then the loop stops.
  struct Presser : FXObject {
    Stopper* stopper;
    long handle(FXObject*, FXSelector, void*) override {
      Send(Pointer(GrEventLeftPress, 15, 25, 1));
      Send(Pointer(GrEventLeftRelease, 15, 25));
      App().addTimeout(stopper, 1, 0);
      return 1;
    }
  } presser;
  presser.stopper = &stopper;
  App().addChore(&presser, 1);
  ::testing::internal::CaptureStdout();  // the beep
  FXint code = App().runModalFor(dialog);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 5);
  EXPECT_EQ(out, "\a");
  for (const Message& m : s.leftRec.got) EXPECT_NE(m.type, static_cast<FXuint>(SEL_LEFTBUTTONPRESS));
  EXPECT_FALSE(App().isModal(dialog));
  delete dialog;
}

TEST(ToolkitLoop, StopEndsNestedLoopsTheOuterWithTheCode) {
  struct Inner : FXObject {
    FXint innerCode = -1;
    long handle(FXObject*, FXSelector, void*) override {
      struct Stop : FXObject {
        long handle(FXObject*, FXSelector, void*) override {
          App().stop(3);
          return 1;
        }
      } stop;
      App().addChore(&stop, 1);
      innerCode = App().runModal();
      return 1;
    }
  } inner;
  App().addChore(&inner, 1);
  FXint outer = App().run();
  EXPECT_EQ(inner.innerCode, 0);
  EXPECT_EQ(outer, 3);
}

// A window learns when a loop makes it modal and when that loop ends; one deleted while its own
// loop runs is not told afterwards.
class ModalWatcher : public FXDialogBox {
 public:
  std::vector<FXuval>* seen;
  ModalWatcher(FXWindow* parentWindow, std::vector<FXuval>* record)
      : FXDialogBox(parentWindow, "watched", DECOR_NONE, 0, 0, 60, 30), seen(record) {}
  long handle(FXObject* sender, FXSelector sel, void* ptr) override {
    if (FXSELTYPE(sel) == tabulon::toolkit::kSelModalChanged) seen->push_back(reinterpret_cast<FXuval>(ptr));
    return FXDialogBox::handle(sender, sel, ptr);
  }
};

TEST(ToolkitLoop, TheModalWindowIsToldWhenItsLoopBeginsAndEnds) {
  Scene s;
  std::vector<FXuval> seen;
  auto* dialog = new ModalWatcher(s.main, &seen);
  dialog->create();
  struct During : FXObject {
    ModalWatcher* dialog;
    std::vector<FXuval> atFirstEvent;
    bool remove = false;
    long handle(FXObject*, FXSelector, void*) override {
      atFirstEvent = *dialog->seen;
      if (remove) {
        delete dialog;
        App().stopModal(4);
      } else {
        App().stopModal(dialog, 6);
      }
      return 1;
    }
  } during;
  during.dialog = dialog;
  App().addChore(&during, 1);
  EXPECT_EQ(App().runModalFor(dialog), 6);
  EXPECT_EQ(during.atFirstEvent, std::vector<FXuval>{1});
  EXPECT_EQ(seen, (std::vector<FXuval>{1, 0}));
  // A loop without a window tells nobody.
  App().addChore(&during, 1);
  during.dialog = dialog;
  EXPECT_EQ(App().runModalFor(dialog), 6);
  EXPECT_EQ(seen, (std::vector<FXuval>{1, 0, 1, 0}));
  // Deleted inside its loop: the loop's end leaves it alone (the sanitizer would see the use).
  during.remove = true;
  seen.clear();
  App().addChore(&during, 1);
  EXPECT_EQ(App().runModalFor(dialog), 4);
  EXPECT_EQ(seen, std::vector<FXuval>{1});
}

// A progress window made modal without a loop: told at once, input for others refused, a later
// runModalFor runs on the same record (nothing more told) and its stop code is endModal's answer.
TEST(ToolkitModal, BeginModalMakesTheWindowModalAndRunModalForReusesItsRecord) {
  Scene s;
  std::vector<FXuval> seen;
  auto* progress = new ModalWatcher(s.main, &seen);
  progress->create();
  using tabulon::toolkit::beginModal;
  using tabulon::toolkit::endModal;
  beginModal(&App(), progress);
  EXPECT_EQ(seen, std::vector<FXuval>{1});
  EXPECT_TRUE(App().isModal(progress));
  EXPECT_EQ(App().getModalWindow(), progress);
  EXPECT_EQ(App().getModality(), MODAL_FOR_WINDOW);
  EXPECT_EQ(endModal(&App(), s.main), 0);  // not the innermost record's window: nothing changes
  EXPECT_EQ(App().getModalWindow(), progress);
  struct Stop : FXObject {
    FXWindow* window = nullptr;
    long handle(FXObject*, FXSelector, void*) override {
      App().stopModal(window, 5);
      return 1;
    }
  } stop;
  stop.window = progress;
  App().addChore(&stop, 1);
  EXPECT_EQ(App().runModalFor(progress), 5);
  EXPECT_EQ(seen, std::vector<FXuval>{1});
  EXPECT_TRUE(App().isModal(progress));
  // Run again on the same record after its stop.
  App().addChore(&stop, 1);
  EXPECT_EQ(App().runModalFor(progress), 5);
  EXPECT_EQ(endModal(&App(), progress), 5);
  EXPECT_EQ(seen, (std::vector<FXuval>{1, 0}));
  EXPECT_FALSE(App().isModal(progress));
  EXPECT_EQ(App().getModalWindow(), nullptr);
  EXPECT_EQ(endModal(&App(), progress), 0);
  // Two nulls are equal.
  beginModal(&App(), nullptr);
  EXPECT_EQ(App().getModality(), MODAL_FOR_WINDOW);
  EXPECT_EQ(endModal(&App(), nullptr), 0);
  EXPECT_EQ(App().getModality(), MODAL_FOR_NONE);
  delete progress;
}

// A short loop run from inside a dialog's modal loop (a wait for a worker, a turn of the pending
// events) stays on the dialog's record: a press on the window behind is still refused, and the
// dialog's stop ends the short loop as well as the dialog's own.
struct ShortLoopCase {
  const char* name;
  FXint (*run)(FXuint& flag);
  FXint answer;  // what the short loop answers once the dialog is stopped
};

class ToolkitShortLoops : public ::testing::TestWithParam<ShortLoopCase> {};

TEST_P(ToolkitShortLoops, InsideADialogsLoopKeepItsRulesAndEndWithItsStop) {
  Scene s;
  auto* dialog = new FXDialogBox(s.main, "dialog", DECOR_NONE, 0, 0, 80, 40);
  // Once armed, the GUI update of the dialog's area (which runs inside the short loop) presses on
  // the window behind and then stops the dialog.
  struct Stop : FXObject {
    FXWindow* dialog = nullptr;
    bool armed = false;
    FXWindow* modalWindow = nullptr;
    FXint modality = -1;
    long handle(FXObject*, FXSelector sel, void*) override {
      if (FXSELTYPE(sel) != SEL_UPDATE || !armed) return 0;
      armed = false;
      modalWindow = App().getModalWindow();
      modality = App().getModality();
      Send(Pointer(GrEventLeftPress, 15, 25, 1));
      Send(Pointer(GrEventLeftRelease, 15, 25));
      App().stopModal(dialog, 5);
      return 1;
    }
  } stop;
  stop.dialog = dialog;
  auto* area = new FXFrame(dialog, FRAME_NONE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  area->setTarget(&stop);
  dialog->create();
  dialog->show(PLACEMENT_SCREEN);
  struct Inner : FXObject {
    Stop* stop = nullptr;
    const ShortLoopCase* param = nullptr;
    FXuint flag = 0;
    FXint answer = -1;
    long handle(FXObject*, FXSelector, void*) override {
      stop->armed = true;
      App().refresh();
      answer = param->run(flag);
      return 1;
    }
  } inner;
  inner.stop = &stop;
  inner.param = &GetParam();
  App().addChore(&inner, 1);
  ::testing::internal::CaptureStdout();  // the beep of the refused press
  const FXint code = App().runModalFor(dialog);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 5);
  EXPECT_EQ(inner.answer, GetParam().answer);
  EXPECT_EQ(stop.modalWindow, dialog);
  EXPECT_EQ(stop.modality, MODAL_FOR_WINDOW);
  EXPECT_EQ(out, "\a");
  for (const Message& m : s.leftRec.got) EXPECT_NE(m.type, static_cast<FXuint>(SEL_LEFTBUTTONPRESS));
  EXPECT_FALSE(App().isModal(dialog));
  delete dialog;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, ToolkitShortLoops,
    ::testing::Values(ShortLoopCase{"RunUntil", [](FXuint& flag) { return App().runUntil(flag); }, 0},
                      ShortLoopCase{"RunWhileEvents", [](FXuint&) { return App().runWhileEvents(); }, 0},
                      ShortLoopCase{"RunModalWhileEventsForAnother",
                                    [](FXuint&) { return App().runModalWhileEvents(App().getRootWindow()); }, 0}),
    [](const ::testing::TestParamInfo<ShortLoopCase>& row) { return std::string(row.param.name); });

// Outside a window's modal loop, the turn of the pending events is a modal record of its own (a
// null window refuses nobody) and answers at once when nothing is pending.
TEST(ToolkitModal, RunWhileEventsOutsideADialogIsModalForItsTurnAndEndsWhenNothingIsPending) {
  Scene s;
  EXPECT_EQ(App().runWhileEvents(), 1);
  struct Probe : FXObject {
    bool armed = false;
    FXint modality = -1;
    FXWindow* window = reinterpret_cast<FXWindow*>(1);
    long handle(FXObject*, FXSelector sel, void*) override {
      if (FXSELTYPE(sel) != SEL_UPDATE || !armed) return 0;
      armed = false;
      modality = App().getModality();
      window = App().getModalWindow();
      return 1;
    }
  } probe;
  s.left->setTarget(&probe);
  probe.armed = true;
  App().refresh();
  EXPECT_EQ(App().runWhileEvents(), 1);
  EXPECT_EQ(probe.modality, MODAL_FOR_WINDOW);
  EXPECT_EQ(probe.window, nullptr);
  EXPECT_EQ(App().getModality(), MODAL_FOR_NONE);
  s.left->setTarget(&s.leftRec);
}

// Records the identifiers of the timers and chores it gets, in order.
struct Fired : FXObject {
  std::vector<FXuint> ids;
  long handle(FXObject*, FXSelector sel, void*) override {
    ids.push_back(FXSELID(sel));
    return 1;
  }
};

// A prompt in the middle of other work: the focus window loses the focus, a menu holding the keys
// closes, the timers and chores wait; what is added meanwhile runs, and after the resume the held
// ones follow it, a held timer due earlier included. One removed meanwhile never comes.
TEST(ToolkitModal, SuspendedEventsWaitAndComeBackBehindThoseAddedMeanwhile) {
  Scene s;
  using tabulon::toolkit::resumeEvents;
  using tabulon::toolkit::suspendEvents;
  s.main->setFocus();
  ASSERT_TRUE(s.main->hasFocus());
  auto* pane = new FXMenuPane(s.main);
  new FXMenuCommand(pane, "Item");
  pane->create();
  pane->popup(nullptr, 20, 30);
  pane->grabKeyboard();
  Settle();
  ASSERT_TRUE(pane->shown());
  ASSERT_TRUE(pane->grabbedKeyboard());
  Fired fired;
  App().addTimeout(&fired, 1, 0);
  App().addTimeout(&fired, 2, 0);
  App().addChore(&fired, 3);
  suspendEvents(&App());
  suspendEvents(&App());  // a second suspend does nothing
  EXPECT_TRUE(tabulon::toolkit::eventsSuspended());
  EXPECT_FALSE(s.main->hasFocus());
  EXPECT_FALSE(pane->shown());
  EXPECT_FALSE(pane->grabbedKeyboard());
  App().addTimeout(&fired, 4, 30);
  App().addChore(&fired, 5);
  App().removeTimeout(&fired, 2);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (fired.ids.size() < 2 && std::chrono::steady_clock::now() < until) App().runOneEvent(false);
  Settle();
  EXPECT_EQ(fired.ids, (std::vector<FXuint>{5, 4}));
  resumeEvents(&App());
  EXPECT_FALSE(tabulon::toolkit::eventsSuspended());
  Settle();
  EXPECT_EQ(fired.ids, (std::vector<FXuint>{5, 4, 1, 3}));
  fired.ids.clear();
  // Added meanwhile and still waiting at the resume, a timer fires before the held one due earlier.
  App().addTimeout(&fired, 6, 0);
  suspendEvents(&App());
  App().addTimeout(&fired, 7, 20);
  resumeEvents(&App());
  resumeEvents(&App());  // nothing more to give back
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (fired.ids.size() < 2 && std::chrono::steady_clock::now() < later) App().runOneEvent(false);
  EXPECT_EQ(fired.ids, (std::vector<FXuint>{7, 6}));
  delete pane;
}

TEST(ToolkitLoop, AMessageBoxClosesOnEnterAndAnswersItsButton) {
  Scene s;
  struct Enter : FXObject {
    long handle(FXObject*, FXSelector, void*) override {
      for (uint32_t type : {GrEventKeyPress, GrEventKeyRelease}) {
        GrEvent key{};
        key.type = type;
        key.keysym = KEY_Return;
        Send(key);
      }
      return 1;
    }
  } enter;
  App().addTimeout(&enter, 1, 50);
  FXuint answer = FXMessageBox::information(s.main, MBOX_OK, "About", "Closed by the Enter key.");
  EXPECT_EQ(answer, static_cast<FXuint>(MBOX_CLICKED_OK));
  EXPECT_EQ(App().getActiveWindow(), s.main);
}

// The selection and the clipboard have one owner at a time: a new owner takes them from the old
// one, which is told it lost them; the types offered are the owner's until it lets go.
TEST(ToolkitOwnership, SelectionAndClipboardPassBetweenOwners) {
  struct Case {
    FXDNDOrigin origin;
    bool (FXWindow::*acquire)(const FXDragType*, FXuint);
    bool (FXWindow::*release)();
    bool (FXWindow::*has)() const;
    FXuint gained, lost;
  } cases[] = {{FROM_SELECTION, &FXWindow::acquireSelection, &FXWindow::releaseSelection, &FXWindow::hasSelection,
                SEL_SELECTION_GAINED, SEL_SELECTION_LOST},
               {FROM_CLIPBOARD, &FXWindow::acquireClipboard, &FXWindow::releaseClipboard, &FXWindow::hasClipboard,
                SEL_CLIPBOARD_GAINED, SEL_CLIPBOARD_LOST}};
  for (const Case& k : cases) {
    Scene s;
    const FXDragType one[] = {FXWindow::textType}, two[] = {FXWindow::utf8Type, FXWindow::utf16Type};
    EXPECT_FALSE((s.left->*k.acquire)(one, 0)) << k.origin;
    EXPECT_TRUE((s.left->*k.acquire)(one, 1));
    EXPECT_TRUE((s.right->*k.acquire)(two, 2));
    EXPECT_EQ(s.leftRec.Types(), (std::vector<FXuint>{k.gained, k.lost})) << k.origin;
    EXPECT_EQ(s.rightRec.Types(), (std::vector<FXuint>{k.gained})) << k.origin;
    EXPECT_FALSE((s.left->*k.has)());
    EXPECT_TRUE((s.right->*k.has)());
    FXDragType* offered = nullptr;
    FXuint n = 0;
    ASSERT_TRUE(s.left->inquireDNDTypes(k.origin, offered, n));
    EXPECT_EQ(std::vector<FXDragType>(offered, offered + n), std::vector<FXDragType>(two, two + 2));
    FXFREE(&offered);
    EXPECT_FALSE((s.left->*k.release)());
    EXPECT_TRUE((s.right->*k.release)());
    EXPECT_EQ(s.rightRec.Types(), (std::vector<FXuint>{k.gained, k.lost})) << k.origin;
    EXPECT_FALSE(s.left->inquireDNDTypes(k.origin, offered, n));
    EXPECT_FALSE(s.left->offeredDNDType(k.origin, FXWindow::utf8Type));
  }
}

// A drag offers its types while it runs; copying text goes through the clipboard's owner.
TEST(ToolkitOwnership, DragsOfferTypesAndTextFieldsCopyThroughTheClipboard) {
  Scene s;
  const FXDragType types[] = {FXWindow::urilistType};
  EXPECT_TRUE(s.left->beginDrag(types, 1));
  EXPECT_TRUE(s.right->offeredDNDType(FROM_DRAGNDROP, FXWindow::urilistType));
  EXPECT_TRUE(s.left->isDragging());
  EXPECT_EQ(s.left->endDrag(false), DRAG_REJECT);
  EXPECT_FALSE(s.right->offeredDNDType(FROM_DRAGNDROP, FXWindow::urilistType));
  EXPECT_FALSE(s.left->isDragging());

  auto* from = new FXTextField(s.left, 10);
  auto* to = new FXTextField(s.right, 10);
  from->create();
  to->create();
  from->setText("copied");
  from->handle(nullptr, FXSEL(SEL_COMMAND, FXTextField::ID_SELECT_ALL), nullptr);
  from->handle(nullptr, FXSEL(SEL_COMMAND, FXTextField::ID_COPY_SEL), nullptr);
  EXPECT_TRUE(from->hasClipboard());
  to->handle(nullptr, FXSEL(SEL_COMMAND, FXTextField::ID_PASTE_SEL), nullptr);
  EXPECT_EQ(to->getText(), FXString("copied"));
}

TEST(ToolkitApp, DragTypesAreNumbersIntoOneTable) {
  TheWorld();
  FXDragType a = App().registerDragType("text/x-tabulon");
  EXPECT_EQ(App().registerDragType("text/x-tabulon"), a);
  EXPECT_EQ(App().getDragTypeName(a), FXString("text/x-tabulon"));
  EXPECT_EQ(App().registerDragType("*** STRING ***"), FXWindow::stringType);
  EXPECT_EQ(App().getDragTypeName(200), FXString(""));
  EXPECT_NE(FXWindow::textType, 0u);
  EXPECT_NE(FXWindow::textType, FXWindow::utf8Type);
}

// ---- Frames of top-level windows ----------------------------------------------------------------

using tabulon::toolkit::FrameOf;
using tabulon::toolkit::FXTopMDIChild;

constexpr FXuint kFramed = DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE;

// The screen pixel as the toolkit's colour word (red in the low byte).
FXColor ScreenColour(int x, int y) {
  uint32_t v;
  std::memcpy(&v, grScreen.base + static_cast<size_t>(y) * grScreen.pitch + static_cast<size_t>(x) * 4, 4);
  return FXRGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// A colour inside the title bar of a framed window, left of its title.
FXColor TitleColour(FXTopWindow* w) {
  App().repaint();
  FXTopMDIChild* frame = FrameOf(w);
  return ScreenColour(frame->getX() + FXTopMDIChild::kBorder + 1, frame->getY() + FXTopMDIChild::kBorder + 1);
}

// The position in the stack of the root's children, bottom first.
int StackIndex(GrWindow* node) {
  int i = 0;
  for (GrWindow* c = GrGetRootWindow()->lastChild; c; c = c->prev, ++i)
    if (c == node) return i;
  return -1;
}

void Key(FXuint keysym, FXuint state = 0) {
  for (uint32_t type : {GrEventKeyPress, GrEventKeyRelease}) {
    GrEvent key{};
    key.type = type;
    key.keysym = keysym;
    key.state = state;
    Send(key);
  }
}

void Drag(int x0, int y0, int x1, int y1) {
  Send(Pointer(GrEventMotion, x0, y0, 1));
  Send(Pointer(GrEventLeftPress, x0, y0, 2));
  Send(Pointer(GrEventMotion, (x0 + x1) / 2, (y0 + y1) / 2, 3));
  Send(Pointer(GrEventMotion, x1, y1, 4));
  Send(Pointer(GrEventLeftRelease, x1, y1, 5));
  Settle();
}

// A main window with a framed dialog placed over it.
struct DialogScene : Scene {
  FXDialogBox* dialog;
  DialogScene() {
    dialog = new FXDialogBox(main, "Format", kFramed, 0, 0, 120, 60);
    new FXButton(dialog, "&OK", nullptr, dialog, FXDialogBox::ID_ACCEPT, BUTTON_NORMAL | LAYOUT_SIDE_BOTTOM);
    dialog->create();
    dialog->show(PLACEMENT_OWNER);
    Settle();
  }
  ~DialogScene() { delete dialog; }
};

TEST(ToolkitFrames, ADecoratedWindowIsSurroundedByItsFrameRightUnderIt) {
  DialogScene s;
  FXTopMDIChild* frame = FrameOf(s.dialog);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(FrameOf(s.main), nullptr);  // no decorations, no frame
  FXint l, r, a, b;
  FXTopMDIChild::insets(s.dialog, l, r, a, b);
  EXPECT_EQ(l, FXTopMDIChild::kBorder);
  EXPECT_GT(a, FXTopMDIChild::kBorder + 10);
  EXPECT_EQ(frame->getX(), s.dialog->getX() - l);
  EXPECT_EQ(frame->getY(), s.dialog->getY() - a);
  EXPECT_EQ(frame->getWidth(), 120 + l + r);
  EXPECT_EQ(frame->getHeight(), 60 + a + b);
  EXPECT_TRUE(NodeOf(frame)->Mapped());
  EXPECT_EQ(StackIndex(NodeOf(frame)) + 1, StackIndex(NodeOf(s.dialog)));
  // The window's content keeps its node and coordinates: the frame only surrounds it.
  EXPECT_EQ(NodeOf(s.dialog)->x0, s.dialog->getX());
  EXPECT_EQ(App().findWindowAt(frame->getX() + 10, frame->getY() + 8), frame);
  s.dialog->hide();
  EXPECT_FALSE(NodeOf(frame)->Mapped());
}

TEST(ToolkitFrames, PlacementKeepsTheTitleBarOnTheScreen) {
  Scene s;
  auto* big = new FXDialogBox(s.main, "Big", kFramed, 0, 0, 400, 300);
  big->create();
  big->show(PLACEMENT_SCREEN);
  FXint l, r, a, b;
  FXTopMDIChild::insets(big, l, r, a, b);
  EXPECT_EQ(big->getX(), l);
  EXPECT_EQ(big->getY(), a);
  EXPECT_EQ(big->getWidth(), kW - l - r);
  EXPECT_EQ(big->getHeight(), kH - a - b);
  delete big;
}

TEST(ToolkitFrames, DraggingTheTitleBarMovesTheWindowAndItsFrame) {
  DialogScene s;
  FXTopMDIChild* frame = FrameOf(s.dialog);
  FXint x = s.dialog->getX(), y = s.dialog->getY();
  int tx = frame->getX() + 20, ty = frame->getY() + FXTopMDIChild::kBorder + 4;
  Drag(tx, ty, tx - 30, ty + 25);
  EXPECT_EQ(s.dialog->getX(), x - 30);
  EXPECT_EQ(s.dialog->getY(), y + 25);
  EXPECT_EQ(NodeOf(s.dialog)->x0, x - 30);
  EXPECT_EQ(frame->getX(), s.dialog->getX() - FXTopMDIChild::kBorder);
  EXPECT_FALSE(frame->grabbed());
  // Dragged far past the corner, the frame stops at the screen's edge.
  Drag(tx - 30, ty + 25, -500, -500);
  EXPECT_EQ(frame->getX(), 0);
  EXPECT_EQ(frame->getY(), 0);
  // A press on the content is not a drag.
  Drag(s.dialog->getX() + 5, s.dialog->getY() + 5, s.dialog->getX() + 50, s.dialog->getY() + 50);
  EXPECT_EQ(frame->getX(), 0);
}

struct KeyMoveCase {
  const char* name;
  std::vector<FXuint> keys;
  FXint dx, dy;
};

class ToolkitFrameKeys : public ::testing::TestWithParam<KeyMoveCase> {};

TEST_P(ToolkitFrameKeys, AltF7ThenArrowsMoveTheActiveWindow) {
  const KeyMoveCase& c = GetParam();
  DialogScene s;
  FXint x = s.dialog->getX(), y = s.dialog->getY();
  Key(KEY_F7, ALTMASK);
  EXPECT_TRUE(FrameOf(s.dialog)->keyMoving());
  for (FXuint k : c.keys) Key(k, k == KEY_Up ? SHIFTMASK : 0);
  Settle();
  EXPECT_EQ(s.dialog->getX(), x + c.dx);
  EXPECT_EQ(s.dialog->getY(), y + c.dy);
  EXPECT_FALSE(FrameOf(s.dialog)->keyMoving());
  // The keys are the window's controls' again.
  EXPECT_FALSE(FrameOf(s.dialog)->grabbedKeyboard());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ToolkitFrameKeys,
    ::testing::Values(KeyMoveCase{"EnterKeeps", {KEY_Right, KEY_Down, KEY_Down, KEY_Up, KEY_Return}, 10, 19},
                      KeyMoveCase{"EscapeGoesBack", {KEY_Left, KEY_Left, KEY_Down, KEY_Escape}, 0, 0},
                      KeyMoveCase{"KeypadEnterKeeps", {KEY_KP_Left, KEY_KP_Enter}, -10, 0}),
    [](const ::testing::TestParamInfo<KeyMoveCase>& i) { return std::string(i.param.name); });

TEST(ToolkitFrames, TheCloseBoxAsksTheWindowWhichDecides) {
  DialogScene s;
  FXTopMDIChild* frame = FrameOf(s.dialog);
  struct Closer : FXObject {
    int asked = 0;
    long handle(FXObject*, FXSelector sel, void*) override {
      if (FXSELTYPE(sel) == SEL_CLOSE) ++asked;
      return FXSELTYPE(sel) == SEL_CLOSE;
    }
  };
  auto* plain = new FXMainWindow(&App(), "plain", nullptr, nullptr, kFramed, 40, 60, 100, 50);
  Closer closer;
  plain->setTarget(&closer);
  plain->create();
  plain->show();
  Settle();
  FXTopMDIChild* pf = FrameOf(plain);
  int cx = pf->getX() + pf->getWidth() - FXTopMDIChild::kBorder - 6, cy = pf->getY() + FXTopMDIChild::kBorder + 6;
  Drag(cx, cy, cx, cy);
  EXPECT_EQ(closer.asked, 1);
  EXPECT_TRUE(plain->shown());  // its target kept it
  plain->setTarget(nullptr);
  Drag(cx, cy, cx, cy);
  EXPECT_FALSE(plain->shown());  // nobody answered: hidden, never deleted
  delete plain;
  // A dialog cancels on its close box.
  int dx = frame->getX() + frame->getWidth() - FXTopMDIChild::kBorder - 6, dy = frame->getY() + FXTopMDIChild::kBorder + 6;
  s.dialog->raise();
  Drag(dx, dy, dx, dy);
  EXPECT_FALSE(s.dialog->shown());
}

// A message box over a dialog over the main window, then a menu over both: the message box is
// active, the dialog's frame refuses presses while the box's loop runs, and the menu is on top.
TEST(ToolkitFrames, AMessageBoxOverADialogAndAMenuOverBoth) {
  DialogScene s;
  FXColor activeTitle = App().getSelbackColor();
  EXPECT_EQ(TitleColour(s.dialog), activeTitle);
  FXint l, r, a, b;
  FXTopMDIChild::insets(s.dialog, l, r, a, b);
  s.dialog->move(l + 10, a + 10);
  // Over the lower right part of the dialog, clear of its title bar.
  auto* box = new FXMessageBox(s.dialog, "Warning", "Wipe the partition?", nullptr, MBOX_YES_NO | kFramed, 90, 75);
  auto* pane = new FXMenuPane(s.main);
  new FXMenuCommand(pane, "Resize");
  new FXMenuCommand(pane, "Delete");
  struct During : FXObject {
    DialogScene* s;
    FXMessageBox* box;
    FXMenuPane* pane;
    FXColor activeTitle;
    bool checked = false;
    long handle(FXObject*, FXSelector, void*) override {
      Settle();
      EXPECT_EQ(App().getActiveWindow(), box);
      EXPECT_EQ(TitleColour(box), activeTitle);
      EXPECT_NE(TitleColour(s->dialog), activeTitle);
      FXTopMDIChild* df = FrameOf(s->dialog);
      EXPECT_GT(StackIndex(NodeOf(FrameOf(box))), StackIndex(NodeOf(s->dialog)));
      // The dialog's title bar cannot be dragged from under the box.
      FXint dx = s->dialog->getX();
      ::testing::internal::CaptureStdout();
      Drag(df->getX() + 10, df->getY() + 6, df->getX() + 40, df->getY() + 30);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\a");
      EXPECT_EQ(s->dialog->getX(), dx);
      pane->create();
      pane->popup(nullptr, 150, 110);
      Settle();
      EXPECT_GT(StackIndex(NodeOf(pane)), StackIndex(NodeOf(box)));
      CompareGolden("frames-32");
      pane->popdown();
      App().stopModal(box, 9);
      checked = true;
      return 1;
    }
  } during;
  during.s = &s;
  during.box = box;
  during.pane = pane;
  during.activeTitle = activeTitle;
  App().addTimeout(&during, 1, 20);
  box->create();
  EXPECT_EQ(box->execute(PLACEMENT_DEFAULT), 9u);
  EXPECT_TRUE(during.checked);
  box->hide();
  EXPECT_EQ(App().getActiveWindow(), s.dialog);
  EXPECT_EQ(TitleColour(s.dialog), activeTitle);
  delete box;
  delete pane;
}

// A framed, sizable window over the main window: the toolkit's dialog with every decoration.
constexpr FXuint kSizable = kFramed | DECOR_RESIZE | DECOR_MAXIMIZE | DECOR_MINIMIZE;

struct SizableScene : Scene {
  FXDialogBox* dialog;
  explicit SizableScene(FXuint decorations = kSizable) {
    dialog = new FXDialogBox(main, "Sizes", decorations, 0, 0, 120, 60);
    new FXButton(dialog, "&OK", nullptr, dialog, FXDialogBox::ID_ACCEPT, BUTTON_NORMAL | LAYOUT_SIDE_BOTTOM);
    dialog->create();
    dialog->show(PLACEMENT_OWNER);
    Settle();
  }
  ~SizableScene() { delete dialog; }
  FXRectangle Content() const {
    return FXRectangle(static_cast<FXshort>(dialog->getX()), static_cast<FXshort>(dialog->getY()),
                       static_cast<FXshort>(dialog->getWidth()), static_cast<FXshort>(dialog->getHeight()));
  }
};

struct SizeCase {
  const char* name;
  FXuint decorations;
  // The press as a fraction of the frame (0 left or top edge, 1 right or bottom edge, 0.5 middle).
  double fx, fy;
  FXint dx, dy;
  // Expected change of the content's x, y, width and height.
  FXint ex, ey, ew, eh;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class ToolkitFrameSizing : public ::testing::TestWithParam<SizeCase> {};

// Presses land on the border's outer pixels: one in from the frame's edge.
TEST_P(ToolkitFrameSizing, DraggingTheBorderSizesTheWindowFromThatEdge) {
  const SizeCase& c = GetParam();
  SizableScene s(c.decorations);
  FXTopMDIChild* frame = FrameOf(s.dialog);
  FXRectangle before = s.Content();
  int px = frame->getX() + (c.fx == 0 ? 1 : c.fx == 1 ? frame->getWidth() - 2 : frame->getWidth() / 2);
  int py = frame->getY() + (c.fy == 0 ? 1 : c.fy == 1 ? frame->getHeight() - 2 : frame->getHeight() / 2);
  Drag(px, py, px + c.dx, py + c.dy);
  FXRectangle expected(static_cast<FXshort>(before.x + c.ex), static_cast<FXshort>(before.y + c.ey),
                       static_cast<FXshort>(before.w + c.ew), static_cast<FXshort>(before.h + c.eh));
  EXPECT_EQ(s.Content(), expected);
  // The frame follows and the content is laid out anew: the button stays at the bottom.
  FXint l, r, a, b;
  FXTopMDIChild::insets(s.dialog, l, r, a, b);
  EXPECT_EQ(frame->getWidth(), s.dialog->getWidth() + l + r);
  EXPECT_EQ(frame->getHeight(), s.dialog->getHeight() + a + b);
  FXWindow* button = s.dialog->getFirst();
  EXPECT_EQ(button->getY() + button->getHeight(), s.dialog->getHeight() - s.dialog->getPadBottom());
  EXPECT_FALSE(frame->grabbed());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ToolkitFrameSizing,
    ::testing::Values(SizeCase{"RightEdge", kSizable, 1, 0.5, 30, 7, 0, 0, 30, 0},
                      SizeCase{"BottomRightCorner", kSizable, 1, 1, 20, 15, 0, 0, 20, 15},
                      SizeCase{"TopLeftCorner", kSizable, 0, 0, -10, -5, -10, -5, 10, 5},
                      SizeCase{"BottomEdge", kSizable, 0.5, 1, 40, -10, 0, 0, 0, -10},
                      // The left edge stops the smallest width short of the right one.
                      SizeCase{"LeftEdgePastTheRight", kSizable, 0, 0.5, 300, 0, 70, 0, -70, 0},
                      // Nor past the screen's edge: the dialog's content, centred on the main
                      // window, ends at x 170; the frame's border keeps 4 pixels at the edge.
                      SizeCase{"RightEdgePastTheScreen", kSizable, 1, 0.5, 500, 0, 0, 0, kW - 4 - 170, 0},
                      SizeCase{"NotSizable", kFramed, 1, 1, 20, 15, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// The entry of an open menu pane with that text, clicked as a person would.
void ClickEntry(FXMenuPane* pane, const char* text) {
  for (FXWindow* w = pane->getFirst(); w; w = w->getNext()) {
    auto* entry = dynamic_cast<FXMenuCommand*>(w);
    if (!entry || entry->getText() != text) continue;
    int x = pane->getX() + entry->getX() + entry->getWidth() / 2, y = pane->getY() + entry->getY() + entry->getHeight() / 2;
    Drag(x, y, x, y);
    return;
  }
  ADD_FAILURE() << "no entry " << text;
}

std::vector<std::string> EnabledEntries(FXMenuPane* pane) {
  std::vector<std::string> out;
  for (FXWindow* w = pane->getFirst(); w; w = w->getNext())
    if (auto* entry = dynamic_cast<FXMenuCommand*>(w))
      if (entry->isEnabled()) out.push_back(entry->getText().text());
  return out;
}

TEST(ToolkitFrames, TheWindowMenuAndTheMaximiseBoxMaximiseRestoreAndClose) {
  SizableScene s;
  FXTopMDIChild* frame = FrameOf(s.dialog);
  const FXRectangle normal = s.Content();
  Key(KEY_space, ALTMASK);
  Settle();
  FXMenuPane* menu = frame->windowMenu();
  ASSERT_TRUE(menu->shown());
  EXPECT_EQ(menu->getY(), frame->getY() + FXTopMDIChild::kBorder + FXTopMDIChild::titleHeight(&App()));
  EXPECT_EQ(EnabledEntries(menu), (std::vector<std::string>{"Move", "Size", "Minimize", "Maximize", "Close"}));
  // The title bar with its maximise and close boxes, the menu under it with Restore greyed.
  CompareGolden("window-menu-32");
  ClickEntry(menu, "Maximize");
  EXPECT_FALSE(menu->shown());
  EXPECT_TRUE(s.dialog->isMaximized());
  EXPECT_EQ(s.Content(), FXRectangle(0, 0, kW, kH));
  EXPECT_FALSE(NodeOf(frame)->Mapped());
  // Covering the screen, the window still has its menu, at the screen's corner.
  Key(KEY_space, ALTMASK);
  Settle();
  ASSERT_TRUE(menu->shown());
  EXPECT_EQ(menu->getX(), 0);
  EXPECT_EQ(EnabledEntries(menu), (std::vector<std::string>{"Restore", "Minimize", "Close"}));
  ClickEntry(menu, "Restore");
  EXPECT_FALSE(s.dialog->isMaximized());
  EXPECT_EQ(s.Content(), normal);
  EXPECT_TRUE(NodeOf(frame)->Mapped());
  // The title bar's maximise box, left of the close box, does the same.
  int bx = frame->getX() + frame->getWidth() - FXTopMDIChild::kBorder - 6 - (FXTopMDIChild::titleHeight(&App()) - 4) - 2;
  int by = frame->getY() + FXTopMDIChild::kBorder + 6;
  Drag(bx, by, bx, by);
  EXPECT_TRUE(s.dialog->isMaximized());
  s.dialog->restore();
  EXPECT_EQ(s.Content(), normal);
  // Close from the menu: the dialog decides, and cancels.
  Key(KEY_space, ALTMASK);
  Settle();
  ClickEntry(menu, "Close");
  EXPECT_FALSE(s.dialog->shown());
}

// The program's language reaches the window menu: each entry with its own text, the keys beside
// Move and Size kept, and an entry found by its new text still does its work.
TEST(ToolkitFrames, TheWindowMenuSpeaksTheTextsTheProgramGives) {
  struct EnglishAfter {
    ~EnglishAfter() {
      tabulon::toolkit::SetWindowMenuTexts({"&Restore", "&Move", "&Size", "Mi&nimize", "Ma&ximize", "&Close"});
    }
  } english;
  tabulon::toolkit::SetWindowMenuTexts(
      {"&Wiederherstellen", "&Verschieben", "&Größe ändern", "Mi&nimieren", "Ma&ximieren",
       "&Schließen"});
  SizableScene s;
  Key(KEY_space, ALTMASK);
  Settle();
  FXMenuPane* menu = FrameOf(s.dialog)->windowMenu();
  ASSERT_TRUE(menu->shown());
  std::vector<std::string> texts, keys;
  for (FXWindow* w = menu->getFirst(); w; w = w->getNext())
    if (auto* entry = dynamic_cast<FXMenuCommand*>(w)) {
      texts.push_back(entry->getText().text());
      keys.push_back(entry->getAccelText().text());
    }
  EXPECT_EQ(texts, (std::vector<std::string>{"Wiederherstellen", "Verschieben", "Größe ändern",
                                             "Minimieren", "Maximieren", "Schließen"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Alt+F7", "Alt+F8", "", "", ""}));
  EXPECT_EQ(EnabledEntries(menu), (std::vector<std::string>{"Verschieben", "Größe ändern",
                                                            "Minimieren", "Maximieren", "Schließen"}));
  ClickEntry(menu, "Maximieren");
  EXPECT_TRUE(s.dialog->isMaximized());
}

// A window's placement saved in the settings comes back on the next window's first show, instead
// of the placement that show asks for: maximised comes back maximised with its normal rectangle
// kept, minimised comes back normal, and without saved keys the asked placement holds.
TEST(ToolkitFrames, ASavedPlacementComesBackOnTheFirstShow) {
  using tabulon::toolkit::Placement;
  enum class Saved { normal, maximized, minimized, nothing };
  struct Case {
    Saved saved;
    FXint topState;  // written; -1: no keys at all
    bool maximizedAfter;
  } cases[] = {{Saved::normal, 0, false}, {Saved::maximized, 6, true}, {Saved::minimized, 0, false},
               {Saved::nothing, -1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.topState * 10 + static_cast<int>(k.saved));
    FXSettings settings;
    {
      SizableScene s;
      s.dialog->position(30, 40, 130, 70);
      Settle();
      if (k.saved == Saved::maximized) s.dialog->maximize();
      if (k.saved == Saved::minimized) s.dialog->minimize();
      Settle();
      if (k.saved != Saved::nothing) tabulon::toolkit::saveGeometry(s.dialog, settings, "Sizes");
    }
    EXPECT_EQ(settings.readIntEntry("Sizes", "TopState", -1), k.topState);
    if (k.saved != Saved::nothing) {
      EXPECT_EQ(settings.readIntEntry("Sizes", "Xnormal", 0), 30);
      EXPECT_EQ(settings.readIntEntry("Sizes", "Ynormal", 0), 40);
      EXPECT_EQ(settings.readIntEntry("Sizes", "Widthnormal", 0), 130);
      EXPECT_EQ(settings.readIntEntry("Sizes", "Heightnormal", 0), 70);
    }
    Scene s;
    auto* again = new FXDialogBox(s.main, "Sizes", kSizable, 0, 0, 120, 60);
    again->create();
    tabulon::toolkit::loadGeometry(again, settings, "Sizes");
    again->show(PLACEMENT_SCREEN);
    Settle();
    EXPECT_TRUE(again->shown());
    EXPECT_EQ(again->isMaximized() != 0, k.maximizedAfter);
    if (k.saved == Saved::nothing) {
      // Placed as asked: in the middle of the screen.
      EXPECT_EQ(again->getX(), (kW - 120) / 2);
    } else {
      EXPECT_EQ(tabulon::toolkit::getPlacement(again),
                (Placement{k.maximizedAfter ? 6 : 0, 30, 40, 130, 70}));
    }
    if (k.maximizedAfter) {
      EXPECT_EQ(again->getWidth(), kW);
      again->restore();
      EXPECT_EQ(tabulon::toolkit::getPlacement(again), (Placement{0, 30, 40, 130, 70}));
    }
    delete again;
  }
}

// The program's own settings code (what its windows call at close and at create) keeps a framed
// window's placement through the toolkit's calls once the framebuffer program hands them over: the
// settings file one run writes gives the next run's window its place on the first show, the
// normal rectangle of a maximised window included. The program's own calls would apply the
// placement before the show, which then places the window as it asks.
TEST(ToolkitFrames, TheProgramsSavedPlacementComesBackInTheNextRun) {
  tabulon::fb::UseToolkitPlacement();
  TempDir files;
  const std::string path = files.path() + "/tabulon-fb.ini";
  for (const bool maximised : {false, true}) {
    SCOPED_TRACE(maximised);
    {
      SizableScene s;
      s.dialog->position(30, 40, 130, 70);
      if (maximised) s.dialog->maximize();
      Settle();
      FXRegistry settings;
      ASSERT_TRUE(saveGeometry(static_cast<FXTopWindow*>(s.dialog), settings, "Sizes"));
      ASSERT_TRUE(settings.unparseFile(path.c_str()));
    }
    Scene s;
    auto* again = new FXDialogBox(s.main, "Sizes", kSizable, 0, 0, 120, 60);
    again->create();
    FXRegistry settings;
    ASSERT_TRUE(settings.parseFile(path.c_str(), true));
    ASSERT_TRUE(loadGeometry(static_cast<FXTopWindow*>(again), settings, "Sizes"));
    again->show(PLACEMENT_SCREEN);
    Settle();
    EXPECT_EQ(tabulon::toolkit::getPlacement(again), (tabulon::toolkit::Placement{maximised ? 6 : 0, 30, 40, 130, 70}));
    EXPECT_EQ(again->getWidth(), maximised ? kW : 130);
    delete again;
  }
  setTopGeometryCalls(nullptr);
}

// Alt+F8 sizes from the lower right corner by the arrow keys; Escape gives the size back.
TEST(ToolkitFrames, AltF8ThenArrowsSizeTheActiveWindow) {
  SizableScene s;
  const FXRectangle normal = s.Content();
  Key(KEY_F8, ALTMASK);
  ASSERT_TRUE(FrameOf(s.dialog)->keySizing());
  for (FXuint k : {KEY_Right, KEY_Right, KEY_Up}) Key(k);
  Key(KEY_Return);
  Settle();
  EXPECT_EQ(s.Content(), FXRectangle(normal.x, normal.y, static_cast<FXshort>(normal.w + 20),
                                     static_cast<FXshort>(normal.h - 10)));
  Key(KEY_F8, ALTMASK);
  for (FXuint k : {KEY_Left, KEY_Down, KEY_Escape}) Key(k);
  Settle();
  EXPECT_EQ(s.Content(), FXRectangle(normal.x, normal.y, static_cast<FXshort>(normal.w + 20),
                                     static_cast<FXshort>(normal.h - 10)));
  EXPECT_FALSE(FrameOf(s.dialog)->grabbedKeyboard());
}

// Minimised, a window is its title bar and the windows it owns go with its content; a press on
// the title bar brings all of them back.
TEST(ToolkitFrames, MinimisingKeepsTheTitleBarAndHidesTheOwnedWindows) {
  Scene s;
  auto* framed = new FXMainWindow(&App(), "tools", nullptr, nullptr, kSizable, 30, 40, 150, 100);
  framed->create();
  framed->show();
  auto* owned = new FXDialogBox(framed, "owned", kFramed, 0, 0, 60, 30);
  owned->create();
  owned->show(PLACEMENT_OWNER);
  Settle();
  FXTopMDIChild* frame = FrameOf(framed);
  FXint l, r, a, b;
  FXTopMDIChild::insets(framed, l, r, a, b);
  framed->minimize();
  Settle();
  EXPECT_TRUE(framed->isMinimized());
  EXPECT_FALSE(framed->shown());
  EXPECT_FALSE(owned->shown());
  EXPECT_TRUE(NodeOf(frame)->Mapped());
  EXPECT_EQ(frame->getHeight(), a + b);
  EXPECT_NE(App().getActiveWindow(), framed);
  Drag(frame->getX() + 20, frame->getY() + FXTopMDIChild::kBorder + 4, frame->getX() + 20,
       frame->getY() + FXTopMDIChild::kBorder + 4);
  EXPECT_FALSE(framed->isMinimized());
  EXPECT_TRUE(framed->shown());
  EXPECT_TRUE(owned->shown());
  EXPECT_EQ(framed->getHeight(), 100);
  EXPECT_EQ(frame->getHeight(), 100 + a + b);
  // Hidden by the program while minimised, it goes altogether and comes back whole.
  framed->minimize();
  framed->hide();
  EXPECT_FALSE(NodeOf(frame)->Mapped());
  framed->show();
  EXPECT_FALSE(framed->isMinimized());
  EXPECT_EQ(framed->getHeight(), 100);
  delete owned;
  delete framed;
}

// ---- Backgrounds of composite windows -----------------------------------------------------------

// The screen points of the window's own part (inside it, outside its mapped children) whose pixel
// is not the colour.
std::vector<std::pair<int, int>> OffColour(FXWindow* w, FXColor colour) {
  App().repaint();
  GrWindow* node = NodeOf(w);
  std::vector<std::pair<int, int>> off;
  for (int y = node->y0; y < node->y1; ++y)
    for (int x = node->x0; x < node->x1; ++x) {
      bool inChild = false;
      for (GrWindow* c = node->firstChild; c && !inChild; c = c->next)
        inChild = c->Mapped() && c->shape.Contains(x, y);
      if (!inChild && (ScreenColour(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) off.push_back({x, y});
    }
  return off;
}

// A dialog laid out as the program's operation dialogs are (a banner row, a groove, a padded
// column of rows with a caption and fields, a list to choose from, a group, the buttons) over a
// main window whose list fills the screen. While the dialog's loop runs a caption grows, so the
// dialog's layout is pending when its column is exposed: the padding and the spacing between the
// rows are the column's own and show its back colour, never the list beneath.
TEST(ToolkitBackgrounds, TheGapsOfAPaddedColumnShowItsColourWhenItsLayoutWasPendingAtTheExposure) {
  auto* main = new FXMainWindow(&App(), "busy", nullptr, nullptr, DECOR_NONE, 0, 0, kW, kH);
  auto* list = new FXList(main, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  list->setBackColor(FXRGB(255, 0, 255));
  for (int i = 0; i < 40; ++i) list->appendItem(FXStringFormat("item %d with a long name", i));
  main->create();
  main->show();
  Settle();
  auto* dialog = new FXDialogBox(main, "Create", kFramed, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  auto* banner = new FXHorizontalFrame(dialog, LAYOUT_FILL_X, 0, 0, 0, 0, 5, 5, 5, 5, 0, 0);
  banner->setBackColor(FXRGB(255, 255, 255));
  new FXLabel(banner, "Enter the size", nullptr, LAYOUT_FILL_X);
  new FXHorizontalSeparator(dialog, SEPARATOR_GROOVE | LAYOUT_FILL_X, 0, 0, 0, 0, 1, 1, 0, 0);
  auto* column = new FXVerticalFrame(dialog, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
  auto* labelRow = new FXHorizontalFrame(column, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* caption = new FXLabel(labelRow, "Label:", nullptr, LAYOUT_CENTER_Y);
  new FXTextField(labelRow, 10, nullptr, 0, FRAME_SUNKEN | LAYOUT_FILL_X);
  auto* kindRow = new FXHorizontalFrame(column, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* fs = new FXComboBox(kindRow, 8, nullptr, 0, COMBOBOX_STATIC | FRAME_SUNKEN | LAYOUT_FILL_X);
  fs->appendItem("NTFS");
  fs->appendItem("FAT32");
  auto* group = new FXGroupBox(column, "Size", GROUPBOX_NORMAL | FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* matrix = new FXMatrix(group, 2, MATRIX_BY_COLUMNS | LAYOUT_CENTER_X);
  new FXLabel(matrix, "Before:");
  new FXTextField(matrix, 6);
  auto* buttons = new FXHorizontalFrame(column, LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 10, 0, 4, 4);
  new FXButton(buttons, "&OK", nullptr, dialog, FXDialogBox::ID_ACCEPT);
  new FXButton(buttons, "&Cancel", nullptr, dialog, FXDialogBox::ID_CANCEL);
  // The first turn of the loop grows the caption, the second looks at the screen and ends it.
  struct During : FXObject {
    FXVerticalFrame* column;
    FXLabel* caption;
    std::vector<std::pair<int, int>> off;
    bool grown = false;
    long handle(FXObject*, FXSelector, void*) override {
      if (!grown) {
        grown = true;
        caption->setText("A much longer caption than before");
        App().addTimeout(this, 1, 20);
        return 1;
      }
      Settle();
      off = OffColour(column, column->getBackColor());
      App().stopModal(column->getShell(), 1);
      return 1;
    }
  } during;
  during.column = column;
  during.caption = caption;
  App().addTimeout(&during, 1, 0);
  dialog->create();
  EXPECT_EQ(dialog->execute(PLACEMENT_OWNER), 1u);
  ASSERT_TRUE(during.grown);
  EXPECT_TRUE(during.off.empty()) << during.off.size() << " pixels, the first at " << during.off.front().first
                                  << "," << during.off.front().second;
  delete dialog;
  delete main;
  Settle();
}

// ---- Wait cursor and settings --------------------------------------------------------------------

GrCursor* CursorOf(FXCursor* c) { return reinterpret_cast<GrCursor*>(c->id()); }

TEST(ToolkitCursors, TheWaitCursorNestsAndGivesBackThePointersCursor) {
  Scene s;
  FXCursor* wait = App().getWaitCursor();
  FXWindow* under = App().getCursorWindow();
  FXCursor* normal = under ? under->getDefaultCursor() : App().getDefaultCursor(DEF_ARROW_CURSOR);
  GrSetCursor(CursorOf(normal));
  App().endWaitCursor();  // without a begin: nothing changes
  EXPECT_EQ(GrCurrentCursor(), CursorOf(normal));
  App().beginWaitCursor();
  App().beginWaitCursor();
  EXPECT_EQ(GrCurrentCursor(), CursorOf(wait));
  App().endWaitCursor();
  EXPECT_EQ(GrCurrentCursor(), CursorOf(wait));
  // A new wait cursor takes the screen at once while the wait lasts.
  FXCursor* other = App().getDefaultCursor(DEF_CROSSHAIR_CURSOR);
  other->create();
  App().setWaitCursor(other);
  EXPECT_EQ(GrCurrentCursor(), CursorOf(other));
  App().endWaitCursor();
  EXPECT_EQ(GrCurrentCursor(), CursorOf(normal));
  App().setWaitCursor(wait);
  EXPECT_EQ(GrCurrentCursor(), CursorOf(normal));
}

// Each default cursor at the size and hot spot the widgets are drawn for; the colour pictures
// (with a soft shadow) keep their alpha on this 32-bit screen, the others are one-bit masks.
TEST(ToolkitCursors, TheDefaultCursorsHaveTheirSizesAndHotSpots) {
  TheWorld();
  enum Kind { colour, bits, stock };
  struct Case {
    FXDefaultCursor which;
    Kind kind;
    int w, h, hx, hy;
  } cases[] = {
      {DEF_ARROW_CURSOR, colour, 15, 22, 0, 0},     {DEF_RARROW_CURSOR, colour, 26, 30, 6, 2},
      {DEF_TEXT_CURSOR, colour, 10, 25, 3, 10},     {DEF_HSPLIT_CURSOR, colour, 29, 25, 13, 12},
      {DEF_VSPLIT_CURSOR, bits, 32, 32, 11, 11},    {DEF_XSPLIT_CURSOR, bits, 32, 32, 11, 11},
      {DEF_SWATCH_CURSOR, bits, 32, 32, 5, 5},      {DEF_MOVE_CURSOR, colour, 23, 26, 10, 10},
      {DEF_DRAGH_CURSOR, colour, 16, 23, 6, 11},    {DEF_DRAGV_CURSOR, colour, 26, 15, 12, 8},
      {DEF_DRAGTL_CURSOR, colour, 21, 19, 9, 9},    {DEF_DRAGTR_CURSOR, stock, 14, 14, 6, 6},
      {DEF_DNDSTOP_CURSOR, colour, 21, 19, 8, 8},   {DEF_DNDCOPY_CURSOR, bits, 32, 32, 3, 2},
      {DEF_DNDMOVE_CURSOR, bits, 32, 32, 3, 2},     {DEF_DNDLINK_CURSOR, bits, 32, 32, 3, 2},
      {DEF_CROSSHAIR_CURSOR, bits, 32, 32, 15, 15}, {DEF_CORNERNE_CURSOR, bits, 16, 16, 12, 3},
      {DEF_CORNERNW_CURSOR, bits, 16, 16, 3, 3},    {DEF_CORNERSE_CURSOR, bits, 16, 16, 12, 12},
      {DEF_CORNERSW_CURSOR, bits, 16, 16, 3, 12},   {DEF_ROTATE_CURSOR, bits, 32, 32, 9, 9},
      {DEF_WAIT_CURSOR, colour, 20, 26, 6, 12}};
  std::vector<std::vector<uint32_t>> seen;
  for (const Case& k : cases) {
    FXCursor* c = App().getDefaultCursor(k.which);
    c->create();
    const GrCursor* g = CursorOf(c);
    ASSERT_NE(g, nullptr) << k.which;
    EXPECT_EQ(g->image->width, k.w) << k.which;
    EXPECT_EQ(g->image->height, k.h) << k.which;
    EXPECT_EQ(g->hotX, k.hx) << k.which;
    EXPECT_EQ(g->hotY, k.hy) << k.which;
    EXPECT_EQ(g->mask == nullptr, k.kind == colour) << k.which;
    // Drawn on its hot spot, and a picture of its own.
    const size_t at = static_cast<size_t>(k.hy * k.w + k.hx);
    if (g->mask) EXPECT_TRUE(g->mask->Bit(k.hx, k.hy) || k.which == DEF_CROSSHAIR_CURSOR || k.which == DEF_ROTATE_CURSOR)
        << k.which;
    else EXPECT_EQ(g->image->alpha[at], 255) << k.which;
    std::unique_ptr<GrContextI> picture(g->image->CreateContext());
    std::vector<uint32_t> shape;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        const bool drawn = g->mask ? g->mask->Bit(x, y) : g->image->alpha[static_cast<size_t>(y * k.w + x)] != 0;
        shape.push_back(drawn ? picture->ReadPixel(x, y) & 0xFFFFFF : 0x1000000u);
      }
    shape.push_back(static_cast<uint32_t>(k.w));
    for (const auto& other : seen) EXPECT_NE(shape, other) << k.which;
    seen.push_back(shape);
  }
  EXPECT_EQ(App().getWaitCursor(), App().getDefaultCursor(DEF_WAIT_CURSOR));
}

// The cursor's picture on the screen with its hot spot on the pointer at (px, py): opaque cells
// in their colour, clear cells showing what lies under the cursor. Returns the cells that differ
// from what lies under it.
int ExpectCursorDrawnAt(int px, int py, const char* where) {
  GrCursor* g = GrCurrentCursor();
  if (!g) {
    ADD_FAILURE() << where << ": no cursor";
    return 0;
  }
  const int w = g->image->width, h = g->image->height, x0 = px - g->hotX, y0 = py - g->hotY;
  std::vector<FXColor> shown, under;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) shown.push_back(ScreenColour(x0 + x, y0 + y) & 0xFFFFFF);
  GrSetCursor(nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) under.push_back(ScreenColour(x0 + x, y0 + y) & 0xFFFFFF);
  GrSetCursor(g);
  GrCursorMoveCurrent(px, py);
  std::unique_ptr<GrContextI> picture(g->image->CreateContext());
  int wrong = 0, visible = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y * w + x);
      const int opacity = g->mask ? (g->mask->Bit(x, y) ? 255 : 0) : g->image->alpha[i];
      if (opacity != 0 && opacity != 255) continue;  // a shadow's blend
      const FXColor want = opacity ? (picture->ReadPixel(x, y) & 0xFFFFFF) : under[i];
      if (want != shown[i]) ++wrong;
      if (opacity && want != under[i]) ++visible;
    }
  EXPECT_EQ(wrong, 0) << where;
  EXPECT_GT(visible, 10) << where;
  return visible;
}

// A resting pointer shows the picture the widget under it asks for: the frame's edges and corners
// their resize arrows, a text field its beam, the title bar the arrow; long work the hourglass.
TEST(ToolkitCursors, ThePointerShowsThePictureTheWidgetUnderItAsks) {
  SizableScene s;
  auto* field = new FXTextField(s.dialog, 8, nullptr, 0, TEXTFIELD_NORMAL | LAYOUT_SIDE_TOP);
  field->create();
  s.dialog->recalc();
  Settle();
  FXTopMDIChild* f = FrameOf(s.dialog);
  const int fx = f->getX(), fy = f->getY(), fw = f->getWidth(), fh = f->getHeight();
  const int tx = s.dialog->getX() + field->getX() + field->getWidth() / 2;
  const int ty = s.dialog->getY() + field->getY() + field->getHeight() / 2;
  struct Case {
    const char* where;
    int x, y;
    FXDefaultCursor want;
  } cases[] = {
      {"left edge", fx + 1, fy + fh / 2, DEF_DRAGV_CURSOR},
      {"right edge", fx + fw - 2, fy + fh / 2, DEF_DRAGV_CURSOR},
      {"top edge", fx + fw / 2, fy + 1, DEF_DRAGH_CURSOR},
      {"bottom edge", fx + fw / 2, fy + fh - 2, DEF_DRAGH_CURSOR},
      {"upper left corner", fx + 1, fy + 1, DEF_DRAGTL_CURSOR},
      {"lower right corner", fx + fw - 2, fy + fh - 2, DEF_DRAGTL_CURSOR},
      {"upper right corner", fx + fw - 2, fy + 1, DEF_DRAGTR_CURSOR},
      {"lower left corner", fx + 1, fy + fh - 2, DEF_DRAGBL_CURSOR},
      {"title bar", fx + 20, fy + FXTopMDIChild::kBorder + 4, DEF_ARROW_CURSOR},
      {"text field", tx, ty, DEF_TEXT_CURSOR},
  };
  GrCursor* before = GrCurrentCursor();
  // The pointer starts with the arrow as the application's start leaves it: run alone, no test
  // before this one has set a cursor.
  GrSetCursor(CursorOf(App().getDefaultCursor(DEF_ARROW_CURSOR)));
  GrCursorLowerHideCount();
  uint32_t time = 100;
  for (const Case& k : cases) {
    GrCursorSetPointer(k.x, k.y);
    GrCursorMoveCurrent(k.x, k.y);
    Send(Pointer(GrEventMotion, k.x, k.y, time += 10));
    Settle();
    FXCursor* want = App().getDefaultCursor(k.want);
    EXPECT_EQ(GrCurrentCursor(), CursorOf(want)) << k.where;
    ExpectCursorDrawnAt(k.x, k.y, k.where);
  }
  App().beginWaitCursor();
  EXPECT_EQ(GrCurrentCursor(), CursorOf(App().getWaitCursor()));
  ExpectCursorDrawnAt(tx, ty, "waiting");
  App().endWaitCursor();
  EXPECT_EQ(GrCurrentCursor(), CursorOf(App().getDefaultCursor(DEF_TEXT_CURSOR)));
  // The pointer goes back into hiding as the other tests expect it.
  GrSetCursor(nullptr);
  GrCursorInit();
  GrSetCursor(before);
}

TEST(ToolkitSettings, ASetterStoresTheValueAndWritesItsKey) {
  TheWorld();
  FXuint click = App().getClickSpeed();
  FXColor base = App().getBaseColor();
  App().setClickSpeed(250);
  App().setBaseColor(FXRGB(1, 2, 3));
  EXPECT_EQ(App().getClickSpeed(), 250u);
  EXPECT_EQ(App().reg().readUnsignedEntry("SETTINGS", "clickspeed", 0), 250u);
  EXPECT_EQ(App().reg().readColorEntry("SETTINGS", "basecolor", 0), FXRGB(1, 2, 3));
  App().setClickSpeed(click);
  App().setBaseColor(base);
}

}  // namespace
