// The drawing theme chosen by the display's depth, the paint pipeline of our window classes, the
// progress and splash windows, and the pictures the program's data carries. The binary runs twice:
// on an 8-bit display and on a 24-bit one (TABULON_DISPLAY_DEPTH says which it was given).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "program/application.h"
#include "app/resource.h"
#include "dialogs/message_box.h"
#include "dialogs/password_dialog.h"
#include "dialogs/pending.h"
#include "dialogs/progress.h"
#include "gui/browser.h"
#include "gui/icon_animation.h"
#include "gui/main_window.h"
#include "gui/theme.h"

#include <FXPNGImage.h>

using namespace FX;

namespace tabulon::test {
namespace {

std::string binaryDir() {
  const char* dir = std::getenv("TABULON_BINARY_DIR");
  return dir ? dir : ".";
}

// One application for the binary, serving the program's own data archive.
FXKestrinApp* application() {
  static FXKestrinApp* app = [] {
    std::string program = binaryDir() + "/program/tabulon";
    setResourceProgram(std::u16string(program.begin(), program.end()));
    auto* made = new FXKestrinApp(u"theme_test", u"Kestrin", "theme_test");
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("theme_test"), nullptr};
    made->init(argc, argv);
    made->create();
    return made;
  }();
  return app;
}

int expectedDepth() {
  const char* depth = std::getenv("TABULON_DISPLAY_DEPTH");
  return depth ? std::atoi(depth) : 24;
}

// Three window classes as a developer writes them: one with the classic look only, one with both
// looks, one with neither.
constexpr FXColor kClassic = FXRGB(200, 0, 0);
constexpr FXColor kThemed = FXRGB(0, 160, 0);
constexpr FXColor kBack = FXRGB(0, 0, 200);

class ClassicOnly : public FXFrame, public FXKPainted {
 public:
  explicit ClassicOnly(FXComposite* p) : FXFrame(p, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 20, 20) {
    backColor = kBack;
  }
  bool drawClassic(FXDCWindow& dc, const FXRectangle& r) override {
    dc.setForeground(kClassic);
    dc.fillRectangle(r.x, r.y, r.w, r.h);
    return true;
  }
};
class BothLooks : public ClassicOnly {
 public:
  using ClassicOnly::ClassicOnly;
  bool drawThemed(FXDCWindow& dc, const FXRectangle& r) override {
    dc.setForeground(kThemed);
    dc.fillRectangle(r.x, r.y, r.w, r.h);
    return true;
  }
};
class NeitherLook : public FXFrame, public FXKPainted {
 public:
  explicit NeitherLook(FXComposite* p) : FXFrame(p, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 20, 20) {
    backColor = kBack;
  }
};

// The colour the window paints at (5, 5) through its paint entry, read back from an off-screen image.
FXColor paintedColour(FXKPainted* window) {
  FXImage image(application(), nullptr, IMAGE_KEEP, 20, 20);
  image.create();
  {
    FXDCWindow dc(&image);
    dc.setForeground(FXRGB(255, 255, 255));
    dc.fillRectangle(0, 0, 20, 20);
    window->paintRectangle(FXRectangle(0, 0, 10, 10), &dc);
  }
  image.restore();
  EXPECT_EQ(image.getPixel(15, 15), FXRGB(255, 255, 255)) << "painted outside the rectangle asked for";
  return image.getPixel(5, 5);
}

// On an 8-bit display colours come back as the nearest of the colour map; these three are far apart.
bool near(FXColor a, FXColor b) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(FXREDVAL(a), FXREDVAL(b)) < 60 && d(FXGREENVAL(a), FXGREENVAL(b)) < 60 && d(FXBLUEVAL(a), FXBLUEVAL(b)) < 60;
}

TEST(Theme, DisplayDepthChoosesTheThemeTheHookAndTheScrollBarWidth) {
  FXKestrinApp* app = application();
  const int depth = expectedDepth();
  ASSERT_EQ(static_cast<int>(app->getDefaultVisual()->getDepth()), depth) << "the display is not the one asked for";
  ASSERT_NE(app->theme(), nullptr);
  const bool image_theme = depth > 8;
  EXPECT_EQ(dynamic_cast<FXThemeXP*>(app->theme()) != nullptr, image_theme);
  EXPECT_TRUE(fxdrawhook == (image_theme ? &FXKPainted::drawThemed : &FXKPainted::drawClassic));
  FXint width = 0;
  EXPECT_TRUE(app->theme()->getScrollbarWidth(width));
  EXPECT_EQ(width, image_theme ? 17 : 15);
  // Scroll bars made from now on are as thick as the theme says.
  FXMainWindow window(app, "bars", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 200);
  auto* bar = new FXScrollBar(&window, nullptr, 0, SCROLLBAR_VERTICAL);
  EXPECT_EQ(bar->getDefaultWidth(), image_theme ? 17 : 15);
  FXColor border = 0;
  EXPECT_EQ(app->theme()->getColor(border, 8), image_theme);
  if (image_theme) {
    EXPECT_EQ(border, FXRGB(127, 157, 185));
  }
  EXPECT_EQ(app->theme()->hotTracking(0), image_theme);
}

// Which look each kind of class shows under each hook, judged by its pixels.
TEST(Theme, EachClassPaintsTheLookItHasUnderEitherHook) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "looks", nullptr, nullptr, DECOR_ALL, 0, 0, 100, 40);
  auto* classic = new ClassicOnly(&window);
  auto* both = new BothLooks(&window);
  auto* neither = new NeitherLook(&window);
  window.create();
  const FXKDrawHook chosen = fxdrawhook;
  struct row {
    int depth;
    FXKPainted* window;
    FXColor expected;
    const char* what;
  } rows[] = {
      {24, classic, kClassic, "classic only, themed hook"}, {24, both, kThemed, "both, themed hook"},
      {24, neither, kBack, "neither, themed hook"},         {8, classic, kClassic, "classic only, classic hook"},
      {8, both, kClassic, "both, classic hook"},           {8, neither, kBack, "neither, classic hook"},
  };
  for (const row& r : rows) {
    delete chooseTheme(r.depth);
    FXColor got = paintedColour(r.window);
    EXPECT_TRUE(near(got, r.expected)) << r.what << ": got " << std::hex << got;
  }
  fxdrawhook = chosen;
}

// The image theme outlines a text field in its border colour, one pixel wide, and leaves the inside;
// the empty theme leaves it all to the field's classic frame.
TEST(Theme, TheImageThemeOutlinesATextFieldOnePixelWide) {
  FXKestrinApp* app = application();
  FXImage image(app, nullptr, IMAGE_KEEP, 30, 12);
  image.create();
  const FXColor white = FXRGB(255, 255, 255);
  {
    FXDCWindow dc(&image);
    dc.setForeground(white);
    dc.fillRectangle(0, 0, 30, 12);
    FXThemeXP image_theme;
    FXTheme empty;
    EXPECT_FALSE(empty.drawTextFieldFrame(dc, FXRectangle(0, 0, 30, 12), nullptr));
    EXPECT_TRUE(image_theme.drawTextFieldFrame(dc, FXRectangle(2, 2, 20, 8), nullptr));
  }
  image.restore();
  const FXColor border = FXRGB(127, 157, 185);
  struct row {
    int x, y;
    bool outline;
  } rows[] = {{2, 2, true}, {21, 9, true}, {10, 2, true}, {2, 6, true}, {3, 3, false}, {1, 1, false}, {22, 10, false}};
  for (const row& r : rows)
    EXPECT_TRUE(near(image.getPixel(r.x, r.y), r.outline ? border : white)) << r.x << "," << r.y;
}

// A theme change reaches our windows below toolkit windows that do not answer it.
class ThemeCounter : public FXFrame, public FXKPainted {
  FXDECLARE(ThemeCounter)
 public:
  ThemeCounter() = default;
  explicit ThemeCounter(FXComposite* p) : FXFrame(p) {}
  long onThemeChanged(FXObject*, FXSelector, void* ptr) {
    ++calls;
    depth = static_cast<int>(reinterpret_cast<FXival>(ptr));
    return themeChanged(this, ptr);
  }
  bool dirty() const { return (flags & FLAG_DIRTY) != 0; }
  int calls = 0;
  int depth = 0;
};
FXDEFMAP(ThemeCounter) ThemeCounterMap[] = {FXMAPFUNC(SEL_THEME_CHANGED, 0, ThemeCounter::onThemeChanged)};
FXIMPLEMENT(ThemeCounter, FXFrame, ThemeCounterMap, ARRAYNUMBER(ThemeCounterMap))

TEST(Theme, ADisplayChangeReplacesTheThemeAndTellsEveryWindowBelow) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "change", nullptr, nullptr, DECOR_ALL, 0, 0, 100, 100);
  auto* frame = new FXVerticalFrame(&window);
  auto* deep = new ThemeCounter(new FXHorizontalFrame(frame));
  auto* near_top = new ThemeCounter(frame);
  window.create();
  window.layout();
  const int depth = expectedDepth();
  const int other = depth > 8 ? 8 : 24;
  for (int to : {other, depth}) {
    deep->layout();
    ASSERT_FALSE(deep->dirty());
    app->changeDisplayDepth(&window, to);
    EXPECT_EQ(dynamic_cast<FXThemeXP*>(app->theme()) != nullptr, to > 8);
    EXPECT_TRUE(fxdrawhook == (to > 8 ? &FXKPainted::drawThemed : &FXKPainted::drawClassic));
    EXPECT_EQ(deep->depth, to);
    EXPECT_EQ(near_top->depth, to);
    EXPECT_TRUE(deep->dirty()) << "not laid out again";
  }
  EXPECT_EQ(deep->calls, 2);
  EXPECT_EQ(near_top->calls, 2);
}

// Pictures the program's data carries, at the sizes the windows are laid out for.
TEST(Pictures, EveryNamedPictureIsInTheProgramsDataAtItsSize) {
  FXKestrinApp* app = application();
  struct row {
    const char* name;
    int width, height;
  } rows[] = {
      {"splash.png", 450, 350},           {"banner.png", 140, 300},          {"kestrin.png", 140, 90},
      {"password_banner.png", 320, 60},   {"progress_strip.png", 384, 32},   {"message_error.png", 60, 60},
      {"message_information.png", 60, 60}, {"message_question.png", 60, 60}, {"message_warning.png", 60, 60},
      {"attention.png", 16, 16},          {"stop.png", 16, 16},              {"icon_mode_auto_24.png", 24, 24},
      {"icon_mode_manual_24.png", 24, 24}, {"kestrin_link_16.png", 16, 16},
  };
  for (const row& r : rows) {
    std::unique_ptr<FXImage> picture(loadPicture(app, r.name, IMAGE_KEEP));
    ASSERT_NE(picture, nullptr) << r.name;
    EXPECT_EQ(picture->getWidth(), r.width) << r.name;
    EXPECT_EQ(picture->getHeight(), r.height) << r.name;
  }
  for (const char* command :
       {"operation_copy", "operation_move", "operation_resize", "operation_label", "operation_format",
        "operation_delete", "operation_create", "operation_clear", "operation_clear_disk", "operation_check",
        "operation_defrag", "operation_show_properties", "operation_letter", "operation_convert", "operation_hide",
        "operation_unhide", "operation_set_active", "operation_resize_root", "operation_cluster_size",
        "operation_change_INODE", "operation_type", "undo", "redo", "commit", "wizard_create", "wizard_resize",
        "wizard_copy"})
    for (int size : {16, 24, 32}) {
      std::string name = std::string("icon_") + command + "_" + std::to_string(size) + ".png";
      std::unique_ptr<FXImage> icon(loadPicture(app, name.c_str(), IMAGE_KEEP));
      ASSERT_NE(icon, nullptr) << name;
      EXPECT_EQ(icon->getWidth(), size) << name;
      EXPECT_EQ(icon->getHeight(), size) << name;
    }
  // The browser's item icons, small, medium and large in turn.
  for (int index = 0; index < ICON_COUNT; ++index) {
    const int size = 16 * (1 + index % 3);
    std::unique_ptr<FXImage> icon(loadPicture(app, itemIconPicture(index), IMAGE_KEEP));
    ASSERT_NE(icon, nullptr) << itemIconPicture(index);
    EXPECT_EQ(icon->getWidth(), size) << itemIconPicture(index);
    EXPECT_EQ(icon->getHeight(), size) << itemIconPicture(index);
  }
}

TEST(Pictures, TheCommitWindowHasTheBannerColumnBesideItsContent) {
  FXKestrinApp* app = application();
  FXKPendingDialog window(app, app->getRootWindow(), u"Commit", DECOR_TITLE | DECOR_BORDER);
  FXVerticalFrame* column = window.bannerColumn();
  ASSERT_NE(column, nullptr);
  auto* banner = dynamic_cast<FXLabel*>(column->getFirst());
  auto* logo = banner ? dynamic_cast<FXLabel*>(banner->getNext()) : nullptr;
  ASSERT_TRUE(banner && logo);
  EXPECT_EQ(banner->getIcon()->getWidth(), 140);
  EXPECT_EQ(banner->getIcon()->getHeight(), 300);
  EXPECT_EQ(logo->getIcon()->getHeight(), 90);
  window.create();
  EXPECT_EQ(window.getWidth(), 140 + 370);
  window.resize(window.getDefaultWidth(), window.getDefaultHeight());
  window.layout();
  EXPECT_EQ(column->getWidth(), 140);
  EXPECT_GE(column->getHeight(), 390);
  const FXColor blue = FXRGB(0x33, 0x66, 0xcc);
  window.setBannerColor(blue);
  EXPECT_EQ(column->getBackColor(), blue);
  EXPECT_EQ(logo->getBackColor(), blue);
}

// The main window's menu commands that carry a picture: undo, redo, commit and the three wizards.
TEST(Pictures, TheMainWindowsMenusShowTheirSixteenPixelIcons) {
  FXKestrinApp* app = application();
  auto* window = new FXKSectroWindow(app);
  std::set<FXIcon*> icons;
  for (FXWindow* pane = app->getRootWindow()->getFirst(); pane; pane = pane->getNext()) {
    if (pane->getOwner() != window || !dynamic_cast<FXMenuPane*>(pane)) continue;
    for (FXWindow* w = pane->getFirst(); w; w = w->getNext())
      if (auto* command = dynamic_cast<FXMenuCommand*>(w); command && command->getIcon())
        icons.insert(command->getIcon());
  }
  EXPECT_EQ(icons.size(), 6u);
  for (FXIcon* icon : icons) {
    EXPECT_EQ(icon->getWidth(), 16);
    EXPECT_EQ(icon->getHeight(), 16);
  }
  delete window;
}

// A strip that says when it is deleted.
struct CountedStrip : FXImage {
  CountedStrip(FXApp* a, int* deleted) : FXImage(a, nullptr, IMAGE_KEEP, 64, 32), deleted_(deleted) {}
  ~CountedStrip() override { ++*deleted_; }
  int* deleted_;
};

TEST(ProgressWindow, PlaysTheBuiltInStripUntilGivenAnotherAndKeepsOnlyWhatItOwns) {
  FXKestrinApp* app = application();
  for (bool owns : {false, true}) {
    int deleted = 0;
    auto* mine = new CountedStrip(app, &deleted);
    {
      FXKProgressDialog window(app, app->getRootWindow(), u"wait", DECOR_TITLE | DECOR_BORDER, 250, 0, owns);
      window.create();
      FXImage* built_in = window.animation()->image();
      ASSERT_NE(built_in, nullptr);
      EXPECT_EQ(built_in, window.defaultAnimation());
      EXPECT_EQ(window.animation()->frameCount(), 12);
      EXPECT_EQ(window.animation()->frameWidth(), 32);
      // Asking for the built-in strip while it plays changes nothing, not even the frame shown.
      window.animation()->handle(window.animation(), FXSEL(SEL_TIMEOUT, FXKIconAnimation::ID_FRAME_TIMER), nullptr);
      const int frame = window.animation()->frame();
      EXPECT_EQ(frame, 1);
      window.setAnimation(nullptr, 0, 0);
      EXPECT_EQ(window.animation()->frame(), frame);
      window.setAnimation(mine, 2, 50);
      EXPECT_EQ(window.animation()->image(), mine);
      EXPECT_EQ(window.animation()->frameCount(), 2);
      // Back to the built-in strip: the caller's is deleted only when the window owns strips.
      window.setAnimation(nullptr, 0, 0);
      EXPECT_EQ(window.animation()->image(), built_in);
      EXPECT_EQ(deleted, owns ? 1 : 0);
      // Closing from the title bar does nothing.
      window.show(PLACEMENT_SCREEN);
      window.handle(&window, FXSEL(SEL_CLOSE, 0), nullptr);
      EXPECT_TRUE(window.shown());
    }
    if (!owns) {
      EXPECT_EQ(deleted, 0);
      delete mine;
    }
    EXPECT_EQ(deleted, 1);
  }
}

// What an update carries decides the bar: a position shows it, none hides it unless the update
// keeps it; the window grows for the bar and does not shrink when it goes.
TEST(ProgressWindow, TheBarFollowsTheUpdatesAndTheWindowOnlyGrows) {
  FXKestrinApp* app = application();
  app->setRunning();  // past the start-up: the plain progress window, not the splash
  FXKProgressGuard guard{app, app->beginProgress()};
  ASSERT_EQ(dynamic_cast<FXKSplashDialog*>(app->progressWindow()), nullptr);
  using U = FXKProgressUpdate;
  struct row {
    uint32_t flags;
    int position;
    bool bar;
    int shown_position;
  } rows[] = {
      {U::kText, 0, false, 0},          {U::kText | U::kPosition, 40, true, 40}, {U::kText | U::kKeepBar, 0, true, 40},
      {U::kText, 0, false, 40},         {U::kPosition, 250, true, 100},          {U::kPosition, -5, true, 0},
  };
  int height = 0;
  for (const row& r : rows) {
    U update;
    update.flags = r.flags;
    update.text = u"Analysing";
    update.position = r.position;
    app->updateProgress(update);
    FXKProgressDialog* window = app->progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->barShown(), r.bar) << r.flags;
    EXPECT_EQ(window->progress(), r.shown_position) << r.flags;
    EXPECT_GE(window->getHeight(), height) << "shrank";
    if (&r == &rows[1]) {
      EXPECT_GT(window->getHeight(), height) << "did not grow for the bar";
    }
    EXPECT_GE(window->getHeight(), window->getDefaultHeight()) << "too low for its content";
    height = window->getHeight();
  }
}

// Grabs the screen into an image (the X server's own dump through ImageMagick).
std::unique_ptr<FXImage> screenshot(FXApp* app, const std::string& name) {
  // The binary runs at two depths at once: each keeps its own pictures.
  std::string shots = binaryDir() + "/screenshots";
  std::string path = shots + "/depth" + std::to_string(expectedDepth()) + "-" + name;
  std::string command = "mkdir -p '" + shots + "' && xwd -root -silent | convert xwd:- '" + path + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  auto image = std::make_unique<FXPNGImage>(app, nullptr, IMAGE_KEEP);
  FXFileStream in;
  if (!in.open(path.c_str(), FXStreamLoad) || !image->loadPixels(in)) return nullptr;
  return image;
}

// Shows the window and lets the server draw it.
void showAndSettle(FXApp* app, FXTopWindow* window) {
  window->show(PLACEMENT_SCREEN);
  for (int i = 0; i < 20; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
}

// The number of different colours in a rectangle of the screen: an empty frame has one.
// Fewer than this many colours in a picture's place means no picture there (an empty frame has one
// or two). A screen of 256 colours shows pictures dithered over the toolkit's 64-colour cube, so
// fewer distinct colours reach it than a deeper screen shows.
int pictureColours() { return expectedDepth() > 8 ? 20 : 10; }

int colours(FXImage* shot, int x, int y, int w, int h) {
  std::set<FXColor> seen;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) seen.insert(shot->getPixel(i, j));
  return static_cast<int>(seen.size());
}

TEST(SplashWindow, IsThePicturesSizeWithTheMessageAlongItsBottomEdgeAndThePictureOnScreen) {
  FXKestrinApp* app = application();
  FXKSplashDialog splash(app, app->getRootWindow(), u"wait", nullptr);
  splash.create();
  ASSERT_NE(splash.picture(), nullptr) << "splash.png is missing from the program's data";
  splash.setMessage(u"Scanning disks");
  splash.resize(splash.getDefaultWidth(), splash.getDefaultHeight());
  EXPECT_EQ(splash.getWidth(), 450);
  EXPECT_EQ(splash.getHeight(), 350);
  showAndSettle(app, &splash);
  FXWindow* row = splash.animation()->getParent()->getParent();
  EXPECT_EQ(row->getY() + row->getHeight(), 350);
  EXPECT_EQ(row->getWidth(), 450);
  std::unique_ptr<FXImage> shot = screenshot(app, "splash.png");
  ASSERT_NE(shot, nullptr);
  // The picture's upper part (the name and the disks) is on screen, not an empty frame.
  const int x = splash.getX(), y = splash.getY();
  EXPECT_GT(colours(shot.get(), x + 40, y + 40, 370, 200), pictureColours());
  if (expectedDepth() > 8) {
    splash.picture()->restore();
    EXPECT_TRUE(near(shot->getPixel(x + 225, y + 20), splash.picture()->getPixel(225, 20)));
  }
  splash.hide();
}

TEST(PasswordDialog, ShowsItsBannerAndMessageBoxesTheirIcons) {
  FXKestrinApp* app = application();
  FXKPasswordDialog dialog(app->getRootWindow(), u"Password", u"Type the password", 0);
  dialog.create();
  ASSERT_NE(dialog.banner()->getIcon(), nullptr);
  EXPECT_EQ(dialog.banner()->getIcon()->getWidth(), 320);
  EXPECT_EQ(dialog.banner()->getIcon()->getHeight(), 60);
  dialog.resize(dialog.getDefaultWidth(), dialog.getDefaultHeight());
  showAndSettle(app, &dialog);
  std::unique_ptr<FXImage> shot = screenshot(app, "password-banner.png");
  ASSERT_NE(shot, nullptr);
  const int x = dialog.getX() + dialog.banner()->getX() + (dialog.banner()->getWidth() - 320) / 2;
  const int y = dialog.getY() + dialog.banner()->getY();
  EXPECT_GT(colours(shot.get(), x, y, 320, 60), pictureColours());
  dialog.hide();

  for (uint32_t kind : {0u, 1u, 2u, 3u, 4u}) {
    FXKMessageBoxRequest request;
    request.owner = app->getRootWindow();
    request.kind = kind;
    request.text = u"Text";
    FXKMessageBox box(app->getRootWindow(), request);
    FXLabel* icon_label = nullptr;
    for (FXWindow* w = box.getFirst()->getFirst()->getFirst(); w && !icon_label; w = w->getNext())
      icon_label = dynamic_cast<FXLabel*>(w);
    ASSERT_NE(icon_label, nullptr) << kind;
    ASSERT_NE(icon_label->getIcon(), nullptr) << kind;
    EXPECT_EQ(icon_label->getIcon()->getWidth(), 60);
  }
}

}  // namespace
}  // namespace tabulon::test
