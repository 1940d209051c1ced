// fbtoolkit: the toolkit's own widgets on a kernel framebuffer, built as the framebuffer program is
// (our back-end units before the trimmed toolkit archive, linked statically). A main window with a
// menu bar, a list, a text field, buttons and a message box; run in a qemu guest by
// run_fbtoolkit.py, which types keys on the guest's console and takes screenshots.
//
// The guest has no mouse server: the program feeds the graphics layer's mouse stream itself
// through a pipe, on F5 (click the third list row) and F6 (click the About button), so every
// pointer position is exact. Each step prints a line the harness waits for before its screenshot.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>

// The toolkit's option bits are plain enums of different types that are or-ed together by design.
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/mouse.h"

using namespace FX;

namespace {

int mousePipe[2] = {-1, -1};
int OpenMousePipe() { return mousePipe[0]; }

void Packet(uint8_t buttons, int dx, int dy) {
  uint8_t p[5] = {buttons, uint8_t(int8_t(dx)), uint8_t(int8_t(-dy)), 0, 0};
  if (write(mousePipe[1], p, 5) != 5) std::perror("fbtoolkit: mouse pipe");
}

// Small steps: the layer doubles any step above 5 pixels.
void MovePointerTo(int x, int y) {
  int32_t px = 0, py = 0;
  uint32_t b = 0;
  GrGetPointer(&px, &py, &b);
  int dx = x - px, dy = y - py;
  while (dx || dy) {
    int sx = dx > 5 ? 5 : dx < -5 ? -5 : dx;
    int sy = dy > 5 ? 5 : dy < -5 ? -5 : dy;
    Packet(0x87, sx, sy);
    dx -= sx;
    dy -= sy;
  }
}

void ClickAt(int x, int y) {
  MovePointerTo(x, y);
  Packet(0x83, 0, 0);  // left button down (bit 4 clear)
  Packet(0x87, 0, 0);
}

class Demo : public FXMainWindow {
  FXDECLARE(Demo)
  FXList* list = nullptr;
  FXTextField* field = nullptr;
  FXButton* about = nullptr;

 protected:
  Demo() {}

 public:
  enum { ID_ADD = FXMainWindow::ID_LAST, ID_ABOUT, ID_LIST, ID_CLICKROW, ID_CLICKABOUT, ID_BOXUP, ID_QUIT };

  explicit Demo(FXApp* a) : FXMainWindow(a, "fbtoolkit", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 300) {
    auto* menubar = new FXMenuBar(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);
    auto* filemenu = new FXMenuPane(this);
    new FXMenuCommand(filemenu, "&Add\tCtrl-A", nullptr, this, ID_ADD);
    new FXMenuCommand(filemenu, "A&bout...", nullptr, this, ID_ABOUT);
    new FXMenuCommand(filemenu, "&Quit\tCtrl-Q", nullptr, this, ID_QUIT);
    new FXMenuTitle(menubar, "&File", nullptr, filemenu);
    auto* buttons = new FXHorizontalFrame(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X);
    new FXButton(buttons, "&Add", nullptr, this, ID_ADD, BUTTON_NORMAL | LAYOUT_LEFT);
    about = new FXButton(buttons, "A&bout", nullptr, this, ID_ABOUT, BUTTON_NORMAL | LAYOUT_LEFT);
    field = new FXTextField(this, 30, nullptr, 0, TEXTFIELD_NORMAL | LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X);
    auto* frame = new FXVerticalFrame(this, FRAME_SUNKEN | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    list = new FXList(frame, this, ID_LIST, LIST_BROWSESELECT | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    for (const char* row : {"Disk 1", "Disk 2", "Partition C:", "Partition D:", "Unallocated"}) list->appendItem(row);
    getAccelTable()->addAccel(KEY_F5, this, FXSEL(SEL_COMMAND, ID_CLICKROW));
    getAccelTable()->addAccel(KEY_F6, this, FXSEL(SEL_COMMAND, ID_CLICKABOUT));
  }

  void create() override {
    FXMainWindow::create();
    show(PLACEMENT_MAXIMIZED);
    field->setFocus();
  }

  long onAdd(FXObject*, FXSelector, void*) {
    list->appendItem(field->getText());
    std::printf("fbtoolkit: added %s\n", field->getText().text());
    field->setText("");
    return 1;
  }

  long onAbout(FXObject*, FXSelector, void*) {
    getApp()->addTimeout(this, ID_BOXUP, 400);
    FXMessageBox::information(this, MBOX_OK, "About", "A toolkit program on the framebuffer.");
    std::printf("fbtoolkit: box closed\n");
    return 1;
  }

  long onBoxUp(FXObject*, FXSelector, void*) {
    std::printf("fbtoolkit: box shown\n");
    return 1;
  }

  long onList(FXObject*, FXSelector, void* ptr) {
    std::printf("fbtoolkit: selected %ld\n", static_cast<long>(reinterpret_cast<FXival>(ptr)));
    return 1;
  }

  long onClickRow(FXObject*, FXSelector, void*) {
    FXint x = 0, y = 0;
    list->translateCoordinatesTo(x, y, getRoot(), 20, 2 * list->getItemHeight(0) + list->getItemHeight(0) / 2);
    ClickAt(x, y);
    return 1;
  }

  long onClickAbout(FXObject*, FXSelector, void*) {
    FXint x = 0, y = 0;
    about->translateCoordinatesTo(x, y, getRoot(), about->getWidth() / 2, about->getHeight() / 2);
    ClickAt(x, y);
    return 1;
  }

  long onQuit(FXObject*, FXSelector, void*) {
    getApp()->exit(0);
    return 1;
  }
};

FXDEFMAP(Demo) DemoMap[] = {
    FXMAPFUNC(SEL_COMMAND, Demo::ID_ADD, Demo::onAdd),
    FXMAPFUNC(SEL_COMMAND, Demo::ID_ABOUT, Demo::onAbout),
    FXMAPFUNC(SEL_TIMEOUT, Demo::ID_BOXUP, Demo::onBoxUp),
    FXMAPFUNC(SEL_CLICKED, Demo::ID_LIST, Demo::onList),
    FXMAPFUNC(SEL_COMMAND, Demo::ID_CLICKROW, Demo::onClickRow),
    FXMAPFUNC(SEL_COMMAND, Demo::ID_CLICKABOUT, Demo::onClickAbout),
    FXMAPFUNC(SEL_COMMAND, Demo::ID_QUIT, Demo::onQuit),
};

FXIMPLEMENT(Demo, FXMainWindow, DemoMap, ARRAYNUMBER(DemoMap))

// Prints a line once the loop has nothing left to do, so a screenshot after it shows a still screen.
class Idle : public FXObject {
 public:
  const char* text = nullptr;
  long handle(FXObject*, FXSelector, void*) override {
    if (text) std::printf("%s\n", text);
    text = nullptr;
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (pipe(mousePipe) != 0) return 2;
  grMouseOpener = OpenMousePipe;
  FXApp app("fbtoolkit", "Tabulon");
  app.init(argc, argv);
  // A caret that blinks would make the screenshots depend on their timing.
  app.setBlinkSpeed(0x7fffffff);
  new Demo(&app);
  app.create();
  Idle idle;
  idle.text = "fbtoolkit: ready";
  app.addTimeout(&idle, 1, 500);
  int code = app.run();
  std::printf("fbtoolkit: closed %d\n", code);
  return 0;
}
