// The framebuffer program's windows on a screen of 640 x 480 in memory, as the person sees them: the
// pending list's banner, the commit's window, the boot loader's warning and the operation console
// each shown over the
// main window, a picture of the screen kept for each (the folder given), and what each shows
// checked: nothing of a window off the screen, no text cut at a window's edge, and the console's
// text still wrapped after the window is moved.
// Usage: fb_layout_picture FOLDER
#include <fox-1.6/fx.h>
#include <fox-1.6/FXPNGImage.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/resource.h"
#include "app/wstring.h"
#include "dialogs/message_box.h"
#include "dialogs/operation_console.h"
#include "dialogs/pending.h"
#include "gui/app_services.h"
#include "dialogs/operations/pending_list.h"
#include "gui/views/text_view.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/mouse.h"
#include "program/fb/start.h"
#include "tests/support/disk_image.h"
#include "tests/support/fake_console.h"
#include "tests/support/memory_framebuffer.h"
#include "tests/support/temp_dir.h"

using namespace tabulon::test;
using namespace FX;

namespace {

int NoMouse() { return -1; }

MemoryFramebuffer* screen = nullptr;
std::string folder;
int failures = 0;

// Counts and carries on instead of stopping, so one bad window does not cost the pictures and
// checks of those after it.
void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

void Picture(const std::string& name) {
  std::vector<FXColor> pixels(static_cast<size_t>(screen->width) * screen->height);
  for (int32_t y = 0; y < screen->height; ++y)
    for (int32_t x = 0; x < screen->width; ++x) {
      // The framebuffer pixel carries red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
      // so it is taken apart and rebuilt in FOX's own colour order: 0xFF8000 becomes FXRGB(255,
      // 128, 0).
      const uint32_t p = screen->Pixel(x, y);
      pixels[static_cast<size_t>(y) * screen->width + x] = FXRGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  FXFileStream out;
  const std::string path = folder + "/tabulon-fb-640x480-" + name + ".png";
  if (out.open(path.c_str(), FXStreamSave)) {
    fxsavePNG(out, pixels.data(), screen->width, screen->height);
    out.close();
  }
}

// Handles the events already waiting and returns instead of blocking. Layout and painting can
// raise further events, hence several rounds; a picture or measurement taken without this could
// catch a half-laid-out window.
void Settle(FXApp& app) {
  for (int i = 0; i < 5; ++i) {
    app.forceRefresh();
    app.runWhileEvents();
    app.repaint();
  }
}

// The window and everything shown in it lie on the screen.
void CheckOnScreen(FXApp& app, FXWindow* window, const std::string& name) {
  FXWindow* root = app.getRootWindow();
  // Touching the edge is allowed: on a 640-wide root, a window 600 wide passes at x 40 and fails
  // at x 41.
  if (window->getX() < 0 || window->getY() < 0 || window->getX() + window->getWidth() > root->getWidth() ||
      window->getY() + window->getHeight() > root->getHeight())
    Fail(name + ": the window reaches past the screen (" + std::to_string(window->getX()) + "," +
         std::to_string(window->getY()) + " " + std::to_string(window->getWidth()) + "x" +
         std::to_string(window->getHeight()) + ")");
}

// Every line of the view within its height (or a scroll bar to reach it) and within its width.
void CheckTextWhole(FXKTextView* view, const std::string& name) {
  const FXint height = view->getContentHeight();
  const bool scrolls = view->verticalScrollBar()->shown();
  if (height > view->getHeight() && !scrolls)
    Fail(name + ": the text needs " + std::to_string(height) + " pixels and has " +
         std::to_string(view->getHeight()) + ", without a scroll bar");
  // A shown scroll bar takes its width from the text's room, so a word running under the bar
  // counts as cut.
  const FXint right = view->getWidth() - (scrolls ? view->verticalScrollBar()->getWidth() : 0);
  for (const FXKTextWord& word : view->words())
    if (word.x + word.width > right) {
      Fail(name + ": a word ends at " + std::to_string(word.x + word.width) + ", past the view's " +
           std::to_string(right));
      // One report per view is enough, as a wrong wrap width would usually push many words over.
      break;
    }
}

FXWindow* MainWindow(FXApp& app) {
  // Takes the first shown main window among the root's children; the root itself serves as owner
  // if there is none.
  for (FXWindow* w = app.getRootWindow()->getFirst(); w; w = w->getNext())
    if (w->isMemberOf(FXMETACLASS(FXMainWindow)) && w->shown()) return w;
  return app.getRootWindow();
}

void PendingList(FXApp& app, FXWindow* owner) {
  FXKPvOperationsDialog dialog(owner, DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE);
  // The window must be created before it is shown, and show returns at once, which leaves this
  // function free to settle, photograph and hide it.
  dialog.create();
  dialog.show(PLACEMENT_OWNER);
  Settle(app);
  Picture("pending-operations");
  CheckOnScreen(app, &dialog, "Pending Operations");
  if (dialog.bannerView()) CheckTextWhole(dialog.bannerView(), "Pending Operations' banner");
  dialog.hide();
}

void BootLoaderWarning(FXApp& app, FXWindow* owner) {
  FXKMessageBoxRequest request;
  request.owner = owner;
  request.kind = 4;
  request.style = 0x10000003;
  request.text.formatMessage(messageText(MSG_ABOUT_TO_CHANGE_PARAMETERS), FXFormattable(FXWString(u"Ext2")));
  FXKMessageBox box(owner, request);
  box.create();
  box.show(PLACEMENT_OWNER);
  Settle(app);
  Picture("boot-loader-warning");
  CheckOnScreen(app, &box, "the boot loader's warning");
  CheckTextWhole(box.textView(), "the boot loader's warning");
  box.hide();
}

void ConsoleMoved(FXApp& app, FXWindow* owner) {
  FXKOperationConsole console(owner, u"Operation Console", DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE | DECOR_RESIZE);
  console.beginRun({FXWString(u"Resizing partition ALPHA on hard disk 1 from 32 MB to 24 MB, keeping its files"),
                    FXWString(u"Creating a partition of 68 MB in the free space at the end of hard disk 1")});
  console.create();
  console.show(PLACEMENT_OWNER);
  Settle(app);
  // Reaches the view as the first child three levels down, so a change to the console's nesting
  // ends here as a counted failure.
  auto* view = dynamic_cast<FXKTextView*>(console.getFirst()->getFirst()->getFirst());
  if (!view) {
    Fail("the console has no text view where expected");
    return;
  }
  // Kept for the comparison after the move: the width does not change, so a different number of
  // lines means the text was wrapped anew to a wrong width.
  const size_t before = view->lines().size();
  CheckTextWhole(view, "the console");
  // The keyboard move's steps: a window moved by the frame, laid out as the move lays it out.
  console.recalc();
  console.move(console.getX() + 16, console.getY() + 16);
  Settle(app);
  Picture("console-moved");
  CheckTextWhole(view, "the console after a move");
  if (view->lines().size() != before)
    Fail("the console's text has " + std::to_string(view->lines().size()) + " lines after a move, " +
         std::to_string(before) + " before");
  console.hide();
}

// Stands in for the time of day. It lives outside the function because the clock's lambda captures
// nothing.
time_t now = 0;

// The commit's window counting down, a step's entry with a partition's type shown.
void CommitWindow(FXApp& app, FXWindow* owner) {
  FXKPendingDialog::clock = [] { return now; };
  now = 1000;
  FXKPendingDialog window(FXKAppServices::current(), owner, u"Commit Pending Operations", DECOR_TITLE | DECOR_BORDER);
  window.create();
  window.setTotalTotal(1000);
  window.show(PLACEMENT_OWNER);
  window.setDescription(
      u"Operation 1 of 1\n<tabpoint value=30><bold>Changing partition type\n</bold><indent value=4>"
      u"Hard disk:\t1\nType:\t0x0C(FAT32 LBA)\nNew type:\t0x1C(Hidden FAT32 LBA)\nSize:\t63 MB\n");
  now = 1000 + 819;  // a tenth done in 819 s: 2 hours 2 min 51 sec left
  // The clock is moved on before this call so that the progress arrives with 819 s gone. With 100
  // of 1000 done, the remaining 900 take nine times as long: 819 x 9 = 7371 s.
  window.setTotalProgress(100);
  Settle(app);
  Picture("commit-window");
  CheckOnScreen(app, &window, "the commit's window");
  CheckTextWhole(window.descriptionView(), "the commit's entry");
  FXLabel* estimate = window.estimateLabel();
  const FXString text = estimate->getText();
  // The label's padding is not available to the text, so it comes off the width before the text is
  // measured in the label's own font.
  const FXint room = estimate->getWidth() - estimate->getPadLeft() - estimate->getPadRight();
  if (room < estimate->getFont()->getTextWidth(text.text(), text.length()))
    Fail(std::string("the estimate \"") + text.text() + "\" has " + std::to_string(room) + " pixels, fewer than its text");
  if (estimate->getPrev() && estimate->getX() < estimate->getPrev()->getX() + estimate->getPrev()->getWidth())
    Fail("the estimate stands over the total's caption");
  window.hide();
  // The clock is shared by the whole class, so real time is put back for whatever uses it next.
  FXKPendingDialog::clock = [] { return time(nullptr); };
}

// A chore's target that ends the application with code 0. It is a global because the chore fires
// after Drawn has returned.
class Ending : public FXObject {
 public:
  FXApp* app = nullptr;
  long handle(FXObject*, FXSelector, void*) override {
    app->exit(0);
    return 1;
  }
} ending;

void Drawn(FXApp& app) {
  Picture("main");
  FXWindow* owner = MainWindow(app);
  PendingList(app, owner);
  CommitWindow(app, owner);
  BootLoaderWarning(app, owner);
  ConsoleMoved(app, owner);
  ending.app = &app;
  // The target's app pointer must be set before this. The exit is left to the event loop's next
  // idle moment.
  app.addChore(&ending, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  mkdir(folder.c_str(), 0755);
  TempDir dir;
  // A 64 MiB disk with one partition of 65536 sectors, which is 32 MiB at 512 bytes a sector.
  const std::string image =
      MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=65536, type=83\n", {}});
  const std::string home = dir.path() + "/home";
  if (mkdir(home.c_str(), 0700) != 0) return 2;
  setenv("HOME", home.c_str(), 1);
  setenv("TABULON_DISKS", image.c_str(), 1);
  // Not the first start: no interface-mode question.
  const std::string settings = dir.path() + "/tabulon-fb.ini";
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // the program starts.
  std::ofstream(settings) << "[MAIN]\r\nViewMode=0\r\n\r\n";
  setenv("TABULON_SETTINGS", settings.c_str(), 1);
  const std::string program = TABULON_FB_PROGRAM;
  setResourceProgram(std::u16string(program.begin(), program.end()));
  grMouseOpener = NoMouse;
  MemoryFramebuffer device(640, 480);
  screen = &device;
  // The program draws into the same device that Picture reads through screen; it is local to main
  // and outlives the run.
  grFramebuffer = &device;
  Console console(0, false);
  char name[] = "tabulon-fb";
  char* args[] = {name, nullptr};
  const int code = tabulon::fb::RunProgram(1, args, Drawn);
  if (code != 0) std::fprintf(stderr, "FAIL: the program ended with %d\n", code);
  // Either a failed check or a nonzero end of the program gives 1; usage and set-up errors give 2.
  return failures || code ? 1 : 0;
}
