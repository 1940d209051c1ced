// The drawing theme chosen by the display's depth, the paint pipeline of our window classes, the
// progress and splash windows, and the pictures the program's data carries. The binary runs twice:
// on an 8-bit display and on a 24-bit one (TABULON_DISPLAY_DEPTH says which it was given).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program/application.h"
#include "tests/gui/kestrin_app.h"
#include "tests/gui/reviewed_picture.h"
#include "app/resource.h"
#include "dialogs/message_box.h"
#include "dialogs/password_dialog.h"
#include "dialogs/pending.h"
#include "dialogs/progress.h"
#include "gui/browser.h"
#include "gui/frame/combo_button.h"
#include "gui/frame/explorer_bar.h"
#include "gui/theme/icon_animation.h"
#include "gui/frame/main_window.h"
#include "gui/views/preview.h"
#include "gui/widgets/radio_button.h"
#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"

#include <FXPNGImage.h>
#include <fxkeys.h>

using namespace FX;

namespace tabulon::test {
namespace {

FXKestrinApp* application() { return kestrinApplication("theme_test"); }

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

// A message box of one kind, as the program asks for one.
FXKMessageBoxRequest MessageRequest(FXApp* app, uint32_t kind) {
  FXKMessageBoxRequest request;
  request.owner = app->getRootWindow();
  request.kind = kind;
  request.text = u"Text";
  return request;
}

// The label that shows a message box's picture: the first label of its top row.
FXLabel* MessageIcon(FXKMessageBox& box) {
  for (FXWindow* w = box.getFirst()->getFirst()->getFirst(); w; w = w->getNext())
    if (auto* label = dynamic_cast<FXLabel*>(w)) return label;
  return nullptr;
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
      {"icon_mode_manual_24.png", 24, 24}, {"kestrin_link_16.png", 16, 16}, {"pie_overlay.png", 141, 78},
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
    FXKMessageBox box(app->getRootWindow(), MessageRequest(app, kind));
    FXLabel* icon_label = MessageIcon(box);
    ASSERT_NE(icon_label, nullptr) << kind;
    ASSERT_NE(icon_label->getIcon(), nullptr) << kind;
    EXPECT_EQ(icon_label->getIcon()->getWidth(), 60);
  }
}

// ---- see-through colours of the loaded pictures

// Where a picture drawn over a plain background shows what it should: the background wherever the
// picture's own pixel is see-through (fully transparent, or the opaque black that pictures without
// alpha use for it) and the picture wherever it is drawn opaque (the partly covered edge pixels
// may go either way).
struct SeeThrough {
  int hidden_background = 0;  // see-through pixels that covered the background (black squares)
  int holes = 0;              // drawn pixels that let the background through
  int transparent = 0, opaque = 0;
  FXint hole_x = -1, hole_y = -1, hidden_x = -1, hidden_y = -1;  // the first of each
};

constexpr FXColor kUnderPicture = FXRGB(255, 0, 255);

SeeThrough drawnOverBackground(FXApp* app, FXIcon* icon, const char* name) {
  SeeThrough result;
  std::unique_ptr<FXImage> source(loadPicture(app, name, IMAGE_KEEP));
  EXPECT_NE(source, nullptr) << name;
  if (!source || !icon) return result;
  if (!icon->id()) icon->create();
  const FXint w = icon->getWidth(), h = icon->getHeight();
  FXImage canvas(app, nullptr, IMAGE_KEEP, w + 2, h + 2);
  canvas.create();
  {
    FXDCWindow dc(&canvas);
    dc.setForeground(kUnderPicture);
    dc.fillRectangle(0, 0, w + 2, h + 2);
    dc.drawIcon(icon, 1, 1);
  }
  canvas.restore();
  // The background as this display shows it (an 8-bit one gives the nearest colour it has).
  const FXColor background = canvas.getPixel(0, 0);
  for (FXint y = 0; y < h; ++y)
    for (FXint x = 0; x < w; ++x) {
      const FXColor pixel = source->getPixel(x, y);
      const FXuint alpha = FXALPHAVAL(pixel);
      const bool shows_background = canvas.getPixel(x + 1, y + 1) == background;
      if (alpha == 0 || pixel == FXRGBA(0, 0, 0, 255)) {
        ++result.transparent;
        if (!shows_background && result.hidden_background++ == 0) {
          result.hidden_x = x;
          result.hidden_y = y;
        }
      } else if (alpha == 255) {
        ++result.opaque;
        if (shows_background && result.holes++ == 0) {
          result.hole_x = x;
          result.hole_y = y;
        }
      }
    }
  return result;
}

// The message box's icons, the password banner and the browser's item icons, each as its window
// loads it, drawn over a background: no square of black where the picture is see-through, no hole
// where it is drawn.
TEST(Pictures, SeeThroughPartsShowTheBackgroundAndDrawnPartsThePicture) {
  FXKestrinApp* app = application();
  struct loaded {
    std::string name;
    FXIcon* icon;
  };
  std::vector<loaded> pictures;
  FXKPasswordDialog dialog(app->getRootWindow(), u"Password", u"Type the password", 0);
  pictures.push_back({"password_banner.png", dialog.banner()->getIcon()});
  static const char* const kKinds[] = {"message_error.png", "message_information.png", "message_question.png",
                                       "message_warning.png"};
  for (uint32_t kind : {0u, 1u, 2u, 3u}) {
    FXKMessageBox box(app->getRootWindow(), MessageRequest(app, kind));
    FXLabel* icon_label = MessageIcon(box);
    ASSERT_NE(icon_label, nullptr) << kind;
    FXIcon* icon = icon_label->getIcon();
    ASSERT_NE(icon, nullptr) << kind;
    // Which picture the kind shows: the one whose pixels the icon holds.
    std::string name;
    for (const char* candidate : kKinds)
      if (app->createIcon(candidate, 0, FXRGBA(0, 0, 0, 255)) == icon) name = candidate;
    ASSERT_FALSE(name.empty()) << "kind " << kind << " shows none of the message pictures";
    pictures.push_back({name, icon});
  }
  FXKPvBrowser browser(app);
  for (int size = 0; size < 3; ++size)
    pictures.push_back({itemIconPicture(ICON_COMPUTER + size), browser.itemIcon(nullptr, size)});
  for (const loaded& p : pictures) {
    SCOPED_TRACE(p.name);
    ASSERT_NE(p.icon, nullptr);
    const SeeThrough seen = drawnOverBackground(app, p.icon, p.name.c_str());
    EXPECT_GT(seen.opaque, 0);
    EXPECT_EQ(seen.hidden_background, 0) << "of " << seen.transparent << " see-through pixels, the first at ("
                                         << seen.hidden_x << ", " << seen.hidden_y << ")";
    EXPECT_EQ(seen.holes, 0) << "of " << seen.opaque << " drawn pixels, the first at (" << seen.hole_x << ", "
                             << seen.hole_y << ")";
  }
}

// ---- pie chart

// Two pies side by side on a shown window, each a quarter free (the front right quarter) and the
// rest used, as the Details panel fills one for a partition.
// overlay: the picture as the program's data holds it.
struct TwoPies {
  explicit TwoPies(FXKestrinApp* app)
      : window(app, "pies", nullptr, nullptr, DECOR_ALL, 40, 40, 320, 100),
        overlay(loadPicture(app, FXKPieChart::kOverlayPicture, IMAGE_KEEP)) {
    auto* row = new FXHorizontalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (FXKPieChart*& pie : pies) {
      pie = new FXKPieChart(row);
      pie->setRestColor(FXKPieChart::kUsed);
      pie->addSlice(90 * 64, FXKPieChart::kFree);
    }
    window.create();
    showAndSettle(app, &window);
  }
  ~TwoPies() { window.hide(); }
  FXMainWindow window;
  std::unique_ptr<FXImage> overlay;
  FXKPieChart* pies[2] = {};
};

// The colour of the overlay's pixel laid over a plain one, as the program blends pictures.
FXColor overlaid(FXColor plain, FXColor picture) {
  FXKPixels pixel(1, 1, plain);
  pixel.blend(0, 0, picture);
  return pixel.at(0, 0);
}

// The pie shows at (x, y) the plain colour under the overlay's pixel there: exactly on a deep
// screen, as the nearest colour it has on a screen of 256 colours.
void expectOverlaid(FXColor seen, const FXImage& overlay, FXint x, FXint y, FXColor plain) {
  const FXColor expected = overlaid(plain, overlay.getPixel(x, y));
  if (expectedDepth() > 8)
    EXPECT_EQ(seen, expected);
  else
    EXPECT_TRUE(near(seen, expected)) << std::hex << seen << " for " << expected;
}

// The overlay is laid over the drawn pie: it lights the top face where its gloss lies, shades the
// rim (drawn in the slices' colours, the rest colour where the slices end) and leaves the slices'
// own colours where it is see-through. On a screen of 256 colours the blend shows as the nearest
// colour the screen has.
TEST(PieChart, TheOverlayLightsTheTopFaceAndShadesTheRimOverTheSlices) {
  TwoPies two(application());
  ASSERT_NE(two.overlay, nullptr);
  const FXImage& overlay = *two.overlay;
  FXKPieChart* pie = two.pies[0];
  ASSERT_EQ(pie->getWidth(), 141);
  ASSERT_EQ(pie->getHeight(), 78);
  std::unique_ptr<FXImage> shown = shownPixels(pie);
  ASSERT_NE(shown->getData(), nullptr);
  struct point {
    const char* what;
    FXint x, y;
    FXColor plain;
  } points[] = {
      {"the gloss on the top face's used part", 52, 16, FXKPieChart::kUsed},
      {"the rim under the free quarter", 100, 54, FXKPieChart::kFree},
      {"the rim under the used part", 40, 54, FXKPieChart::kUsed},
      {"the rim's front", 80, 58, FXKPieChart::kFree},
  };
  for (const point& p : points) {
    SCOPED_TRACE(p.what);
    ASSERT_GT(FXALPHAVAL(overlay.getPixel(p.x, p.y)), 40u) << "the overlay does not shade this point";
    EXPECT_NE(shown->getPixel(p.x, p.y), p.plain);
    expectOverlaid(shown->getPixel(p.x, p.y), overlay, p.x, p.y, p.plain);
  }
  // The gloss lightens, the rim darkens.
  EXPECT_GT(FXGREENVAL(shown->getPixel(52, 16)), FXGREENVAL(FXKPieChart::kUsed));
  EXPECT_LT(FXGREENVAL(shown->getPixel(100, 54)), FXGREENVAL(FXKPieChart::kFree));
  // Where the overlay is see-through the slice shows as it is.
  ASSERT_EQ(FXALPHAVAL(overlay.getPixel(100, 40)), 0u);
  EXPECT_EQ(shown->getPixel(100, 40), FXKPieChart::kFree);
}

// A pie whose slices or back colour change shows the change at its next paint, with the overlay
// laid over the new pie.
TEST(PieChart, APieThatChangesIsDrawnAgainUnderTheOverlay) {
  FXKestrinApp* app = application();
  TwoPies two(app);
  ASSERT_NE(two.overlay, nullptr);
  FXKPieChart* pie = two.pies[0];
  const FXColor blue = FXRGB(0, 0, 255);
  struct step {
    const char* what;
    std::function<void()> change;
    FXint x, y;
    FXColor plain;
  } steps[] = {
      {"slices cleared: the rim under the former free quarter", [&] { pie->clearSlices(); }, 100, 54,
       FXKPieChart::kUsed},
      {"a new rest colour on the top face", [&] { pie->setRestColor(FXKPieChart::kFree); }, 20, 35,
       FXKPieChart::kFree},
      {"a new back colour", [&] { pie->setBackColor(blue); }, 0, 0, blue},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    showAndSettle(app, &two.window);
    expectOverlaid(shownPixels(pie)->getPixel(s.x, s.y), *two.overlay, s.x, s.y, s.plain);
  }
}

// Every pie shows the same overlay, the picture of the application's cache, and takes its size.
TEST(PieChart, EveryPieSharesTheOneOverlayAndIsItsSize) {
  FXKestrinApp* app = application();
  TwoPies two(app);
  FXIcon* overlay = two.pies[0]->overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(two.pies[1]->overlay(), overlay);
  EXPECT_EQ(app->createIcon(FXKPieChart::kOverlayPicture, IMAGE_KEEP), overlay);
  EXPECT_NE(overlay->getData(), nullptr);
  for (FXKPieChart* pie : two.pies) {
    EXPECT_EQ(pie->getDefaultWidth(), overlay->getWidth());
    EXPECT_EQ(pie->getDefaultHeight(), overlay->getHeight());
  }
}

// ---- split buttons

// Records the commands a button sends its target.
class CommandLog : public FXObject {
  FXDECLARE(CommandLog)
 public:
  long onCommand(FXObject*, FXSelector sel, void* ptr) {
    commands.push_back({FXSELID(sel), reinterpret_cast<FXival>(ptr)});
    return 1;
  }
  std::vector<std::pair<FXuint, FXival>> commands;
};
FXDEFMAP(CommandLog) CommandLogMap[] = {FXMAPFUNC(SEL_COMMAND, 10032, CommandLog::onCommand)};
FXIMPLEMENT(CommandLog, FXObject, CommandLogMap, ARRAYNUMBER(CommandLogMap))

// A window of the open list that counts the presses it gets.
class PressCounter : public FXFrame {
  FXDECLARE(PressCounter)
 public:
  explicit PressCounter(FXComposite* p) : FXFrame(p, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 120, 60) {}
  long onPress(FXObject*, FXSelector, void* ptr) {
    ++presses;
    last_x = static_cast<FXEvent*>(ptr)->win_x;
    return 1;
  }
  int presses = 0;
  FXint last_x = -1;

 protected:
  PressCounter() = default;
};
FXDEFMAP(PressCounter) PressCounterMap[] = {FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, PressCounter::onPress)};
FXIMPLEMENT(PressCounter, FXFrame, PressCounterMap, ARRAYNUMBER(PressCounterMap))

// A tool bar with the Undo button on it, shown.
struct ComboBar {
  explicit ComboBar(FXKestrinApp* app) : window(app, "combo", nullptr, nullptr, DECOR_ALL, 0, 0, 200, 80) {
    auto* bar = new FXHorizontalFrame(&window, LAYOUT_FILL_X);
    popup = new FXPopup(&window);
    in_list = new PressCounter(popup);
    combo = new FXKExplorerComboButton(bar, "&Undo\tUndo\tUndo last action", app->createIcon("icon_undo_16.png"),
                                       app->createIcon("icon_undo_24.png"), app->createIcon("icon_undo_32.png"),
                                       popup, &log, 10032);
    window.create();
    showAndSettle(app, &window);
  }
  ~ComboBar() { window.hide(); }
  // A press and a release of the left button at x in the middle of the button's height.
  FXuint click(FXint x) {
    FXEvent ev = at(x);
    combo->handle(combo, FXSEL(SEL_LEFTBUTTONPRESS, 0), &ev);
    const FXuint pressed = combo->partState();
    combo->handle(combo, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &ev);
    return pressed;
  }
  FXEvent at(FXint x) const {
    FXEvent ev{};
    ev.win_x = x;
    ev.win_y = combo->getHeight() / 2;
    combo->translateCoordinatesTo(ev.root_x, ev.root_y, combo->getRoot(), ev.win_x, ev.win_y);
    return ev;
  }
  CommandLog log;
  FXMainWindow window;
  FXPopup* popup;
  PressCounter* in_list;
  FXKExplorerComboButton* combo;
};

using Commands = std::vector<std::pair<FXuint, FXival>>;

// The main part sends the button's command for one step, the arrow part opens and closes the list
// and sends nothing, the list's choice goes to the target with its number, a disabled button does
// nothing; a press that lands on the open list at once (before the pointer moved over it) goes to
// the list, not to closing it.
TEST(ComboButton, EachPartAnswersItsPressAsASplitButton) {
  FXKestrinApp* app = application();
  ComboBar bar(app);
  FXKExplorerComboButton* combo = bar.combo;
  // The padding asked for (6) with a pixel of air, and the arrow part on the right.
  EXPECT_EQ(combo->getPadLeft(), 7);
  EXPECT_EQ(combo->getPadTop(), 7);
  EXPECT_EQ(combo->getPadBottom(), 7);
  EXPECT_EQ(combo->arrowWidth(), 6 + 15);
  ASSERT_NE(combo->getIcon(), nullptr);
  EXPECT_EQ(combo->getIcon()->getWidth(), 24) << "a tool-bar button starts with the medium picture";
  EXPECT_TRUE(combo->getText().empty());
  EXPECT_STREQ(combo->getTipText().text(), "Undo last action");
  EXPECT_EQ(combo->getBorderWidth(), 1) << "raised, as the other tool-bar buttons";
  EXPECT_EQ(combo->getWidth(), 24 + 7 + 21 + 2);

  EXPECT_EQ(bar.click(3), FXKComboButton::PART_MAIN);
  EXPECT_EQ(combo->partState(), FXKComboButton::PART_NONE);
  EXPECT_EQ(bar.log.commands, (Commands{{10032, 1}})) << "the main part does one step";
  EXPECT_FALSE(combo->grabbed());

  const FXint arrow = combo->getWidth() - combo->arrowWidth() / 2;
  EXPECT_EQ(bar.click(arrow), FXKComboButton::PART_POPUP);
  EXPECT_TRUE(bar.popup->shown());
  EXPECT_EQ(combo->partState(), FXKComboButton::PART_POPUP);
  EXPECT_EQ(bar.log.commands.size(), 1u) << "opening the list runs nothing";

  // A press at once on the list (the button still holds the pointer) reaches the list's window.
  FXEvent on_list{};
  on_list.root_x = bar.popup->getX() + 30;
  on_list.root_y = bar.popup->getY() + 20;
  bar.combo->translateCoordinatesFrom(on_list.win_x, on_list.win_y, combo->getRoot(), on_list.root_x, on_list.root_y);
  combo->handle(combo, FXSEL(SEL_LEFTBUTTONPRESS, 0), &on_list);
  EXPECT_EQ(bar.in_list->presses, 1);
  EXPECT_EQ(bar.in_list->last_x, 30 - bar.in_list->getX()) << "in the list window's own coordinates";
  EXPECT_TRUE(bar.popup->shown()) << "the press closed the list";

  // The list's choice: the number of steps goes to the target as the button's command.
  combo->handle(bar.popup, FXSEL(SEL_COMMAND, 0), reinterpret_cast<void*>(FXival(3)));
  EXPECT_EQ(bar.log.commands, (Commands{{10032, 1}, {10032, 3}}));

  EXPECT_EQ(bar.click(arrow), FXKComboButton::PART_NONE) << "a second press on the arrow closes the list";
  EXPECT_FALSE(bar.popup->shown());
  EXPECT_EQ(bar.log.commands.size(), 2u);

  // The space key opens the list too, and its part is the one shown down; a press on the main part
  // then closes the list and runs nothing.
  FXEvent space{};
  space.code = KEY_space;
  combo->handle(combo, FXSEL(SEL_KEYPRESS, 0), &space);
  combo->handle(combo, FXSEL(SEL_KEYRELEASE, 0), &space);
  EXPECT_TRUE(bar.popup->shown());
  EXPECT_EQ(combo->partState(), FXKComboButton::PART_POPUP);
  EXPECT_EQ(bar.click(3), FXKComboButton::PART_NONE);
  EXPECT_FALSE(bar.popup->shown());
  EXPECT_EQ(bar.log.commands.size(), 2u) << "the press that closed the list ran the command";

  combo->disable();
  EXPECT_EQ(bar.click(3), FXKComboButton::PART_NONE);
  EXPECT_EQ(bar.click(arrow), FXKComboButton::PART_NONE);
  EXPECT_FALSE(bar.popup->shown());
  EXPECT_EQ(bar.log.commands.size(), 2u) << "a disabled button sent a command";
}

// Of a few colours, the one nearest to c.
FXColor nearestOf(FXColor c, std::initializer_list<FXColor> candidates) {
  auto distance = [c](FXColor d) {
    auto sq = [](int x) { return x * x; };
    return sq(FXREDVAL(c) - FXREDVAL(d)) + sq(FXGREENVAL(c) - FXGREENVAL(d)) + sq(FXBLUEVAL(c) - FXBLUEVAL(d));
  };
  FXColor best = *candidates.begin();
  for (FXColor d : candidates)
    if (distance(d) < distance(best)) best = d;
  return best;
}

// The button painted through its paint entry into an off-screen picture.
std::unique_ptr<FXImage> paintedButton(FXApp* app, FXKComboButton* combo) {
  auto image = std::make_unique<FXImage>(app, nullptr, IMAGE_KEEP, combo->getWidth(), combo->getHeight());
  image->create();
  {
    FXDCWindow dc(image.get());
    combo->paintRectangle(FXRectangle(0, 0, combo->getWidth(), combo->getHeight()), &dc);
  }
  image->restore();
  return image;
}

// Each part state's look: on a classic display the pressed parts are sunken and the open list's
// main part raised; on a deep one the parts show the strips' pressed and raised rows; a resting
// button is flat; the arrow's triangle is drawn in the text colour, or the shadow colour when the
// button is disabled.
TEST(ComboButton, EachPartStateHasItsLook) {
  FXKestrinApp* app = application();
  ComboBar bar(app);
  FXKExplorerComboButton* combo = bar.combo;
  const bool themed = expectedDepth() > 8;
  ASSERT_EQ(FXKComboButton::mainStrip() != nullptr, true) << "combo_button_main.png is missing";
  ASSERT_NE(FXKComboButton::arrowStrip(), nullptr) << "combo_button_arrow.png is missing";
  EXPECT_EQ(FXKComboButton::mainStrip()->getWidth(), 24);
  EXPECT_EQ(FXKComboButton::mainStrip()->getHeight(), 6 * 23);
  EXPECT_EQ(FXKComboButton::arrowStrip()->getWidth(), 11);
  EXPECT_EQ(FXKComboButton::arrowStrip()->getHeight(), 6 * 23);
  const FXint main_width = combo->getWidth() - combo->arrowWidth();
  // Colours an 8-bit display holds as they are, so that a frame's lines stand apart from the back.
  combo->setBackColor(FXRGB(170, 170, 170));
  combo->setShadowColor(FXRGB(85, 85, 85));
  combo->setHiliteColor(FXRGB(255, 255, 255));
  combo->setTextColor(FXRGB(0, 0, 0));
  const FXColor back = combo->getBackColor(), shadow = combo->getShadowColor(), hilite = combo->getHiliteColor(),
                text = combo->getTextColor();
  // A strip row's own colour in the middle of its left side: what the stretched row shows there.
  auto rowColour = [](FXImage* strip, int row) { return strip->getPixel(3, row * 23 + 11); };
  auto near24 = [](FXColor a, FXColor b) {
    auto d = [](int x, int y) { return x > y ? x - y : y - x; };
    return d(FXREDVAL(a), FXREDVAL(b)) <= 8 && d(FXGREENVAL(a), FXGREENVAL(b)) <= 8 && d(FXBLUEVAL(a), FXBLUEVAL(b)) <= 8;
  };
  struct row {
    const char* what;
    FXuint state;
    int main_row, arrow_row;          // the strips' rows a deep display shows, -1 none
    FXColor main_edge, arrow_edge;    // the top-left pixel of each part on a classic display
  } rows[] = {
      {"resting", FXKComboButton::PART_NONE, -1, -1, back, back},
      {"main part pressed", FXKComboButton::PART_MAIN, 2, 2, shadow, shadow},
      {"list open", FXKComboButton::PART_POPUP, 1, 2, hilite, shadow},
  };
  for (const row& r : rows) {
    // The part state as a press leaves it.
    if (r.state == FXKComboButton::PART_MAIN) {
      FXEvent ev = bar.at(3);
      combo->handle(combo, FXSEL(SEL_LEFTBUTTONPRESS, 0), &ev);
    } else if (r.state == FXKComboButton::PART_POPUP) {
      bar.click(combo->getWidth() - 3);
    }
    ASSERT_EQ(combo->partState(), r.state) << r.what;
    std::unique_ptr<FXImage> look = paintedButton(app, combo);
    const FXColor main_at = look->getPixel(3, combo->getHeight() / 2);
    const FXColor arrow_at = look->getPixel(main_width + 3, combo->getHeight() / 2);
    if (themed) {
      EXPECT_TRUE(near24(main_at, r.main_row < 0 ? back : rowColour(FXKComboButton::mainStrip(), r.main_row)))
          << r.what << ": main part " << std::hex << main_at;
      EXPECT_TRUE(near24(arrow_at, r.arrow_row < 0 ? back : rowColour(FXKComboButton::arrowStrip(), r.arrow_row)))
          << r.what << ": arrow part " << std::hex << arrow_at;
    } else {
      EXPECT_EQ(nearestOf(look->getPixel(0, 0), {back, shadow, hilite}), r.main_edge) << r.what << ": main part";
      EXPECT_EQ(nearestOf(look->getPixel(main_width, 0), {back, shadow, hilite}), r.arrow_edge) << r.what << ": arrow";
    }
    // The triangle's middle row runs through the middle of the arrow part.
    const FXColor tip = look->getPixel(main_width + combo->arrowWidth() / 2, (combo->getHeight() - 5) / 2 + 2);
    EXPECT_EQ(nearestOf(tip, {back, text, shadow}), text) << r.what << ": the arrow's triangle";
    // Back to rest.
    if (r.state == FXKComboButton::PART_MAIN) {
      FXEvent ev = bar.at(3);
      combo->handle(combo, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &ev);
    } else if (r.state == FXKComboButton::PART_POPUP) {
      bar.click(combo->getWidth() - 3);
    }
  }
  combo->disable();
  std::unique_ptr<FXImage> look = paintedButton(app, combo);
  const FXColor tip = look->getPixel(main_width + combo->arrowWidth() / 2, (combo->getHeight() - 5) / 2 + 2);
  EXPECT_EQ(nearestOf(tip, {back, text, shadow}), shadow) << "a disabled button's triangle";
}

// A tool-bar style's look on the button: the picture of its size, the label only with text labels
// on, the padding of 2 with labels or a quarter of the picture without, the arrow part kept.
TEST(ComboButton, AToolBarStyleSetsThePictureTheLabelAndThePadding) {
  FXKestrinApp* app = application();
  ComboBar bar(app);
  FXKExplorerComboButton* combo = bar.combo;
  struct row {
    FXuint size;
    bool labels;
    FXint picture, pad;
    const char* label;
  } rows[] = {
      {1, false, 16, 4, ""}, {2, false, 24, 6, ""}, {3, false, 32, 8, ""},
      {1, true, 16, 2, "Undo"}, {3, true, 32, 2, "Undo"},
  };
  for (const row& r : rows) {
    combo->applyStyle(r.size, r.labels);
    ASSERT_NE(combo->getIcon(), nullptr) << r.size;
    EXPECT_EQ(combo->getIcon()->getWidth(), r.picture) << r.size << r.labels;
    EXPECT_STREQ(combo->getText().text(), r.label) << r.size << r.labels;
    EXPECT_EQ(combo->getPadLeft(), r.pad + 1) << r.size << r.labels;
    EXPECT_EQ(combo->getPadTop(), r.pad + 1) << r.size << r.labels;
    EXPECT_EQ(combo->arrowWidth(), r.pad + 15) << r.size << r.labels;
    EXPECT_STREQ(combo->getTipText().text(), "Undo last action");
    bar.window.layout();
    EXPECT_EQ(combo->getWidth(), combo->getDefaultWidth()) << "laid out again at its new size";
  }
}

// The strips are made with the first combo button on the display and let go with the last.
TEST(ComboButton, TheStripsLiveWhileAComboButtonIsMade) {
  FXKestrinApp* app = application();
  ASSERT_EQ(FXKComboButton::mainStrip(), nullptr);
  {
    ComboBar first(app);
    FXImage* strip = FXKComboButton::mainStrip();
    ASSERT_NE(strip, nullptr);
    {
      ComboBar second(app);
      EXPECT_EQ(FXKComboButton::mainStrip(), strip) << "one strip for every button";
    }
    EXPECT_EQ(FXKComboButton::mainStrip(), strip) << "let go while a button is still made";
  }
  EXPECT_EQ(FXKComboButton::mainStrip(), nullptr);
  EXPECT_EQ(FXKComboButton::arrowStrip(), nullptr);
}

// ---- the task panels' slide

// A task panel that notes its height at each frame of a slide, and what its bar says then.
class FramedBox : public FXKGroupBox {
 public:
  using FXKGroupBox::FXKGroupBox;
  void slideFrameShown(FXint frame) override {
    frames.push_back(frame);
    heights.push_back(getHeight());
    auto* bar = dynamic_cast<FXKExplorerBar*>(getParent());
    bar_says_sliding += bar && bar->panelSliding();
    if (next_below) below_follows += next_below->getY() == getY() + getHeight() + FXKExplorerBar::kSpacing;
    if (during) during(frame);
  }
  std::vector<FXint> frames, heights;
  int bar_says_sliding = 0, below_follows = 0;
  FXWindow* next_below = nullptr;
  std::function<void(FXint)> during;
};

// A press and a release on a box's header.
void ClickHeader(FXKGroupBox* box) {
  FXEvent ev{};
  ev.win_x = 20;
  ev.win_y = FXKGroupBox::kHeaderHeight / 2;
  box->handle(box, FXSEL(SEL_LEFTBUTTONPRESS, 0), &ev);
  box->handle(box, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &ev);
}

// A click on the header slides the content out frame by frame (40 frames, each a fortieth less of
// it) down to the header, and a second click slides it back to its full height; the panel below
// follows every frame; a click that comes during the slide changes nothing; a state restored
// before the window exists does not slide.
TEST(TaskPanel, AClickSlidesTheContentFrameByFrameToTheOtherEnd) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "panels", nullptr, nullptr, DECOR_ALL, 0, 0, 260, 500);
  auto* bar = new FXKExplorerBar(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* box = new FramedBox(bar, u"Tasks", LAYOUT_FILL_X);
  for (const char* text : {"Create", "Resize", "Copy", "Delete", "Format"}) new FXLabel(box, text);
  auto* below = new FXKGroupBox(bar, u"Details", LAYOUT_FILL_X);
  box->next_below = below;
  window.create();
  showAndSettle(app, &window);
  const FXint header = FXKGroupBox::kHeaderHeight, full = box->getHeight();
  const FXint content = full - header;
  ASSERT_GT(content, 40) << "too little content to see the frames";
  const double step = content / 40.0;

  // During the slide a click on the header is refused and the box slides on to its end.
  int clicks_during = 0;
  box->during = [&](FXint frame) {
    if (frame != 20) return;
    ++clicks_during;
    ClickHeader(box);
  };
  ClickHeader(box);
  ASSERT_EQ(box->frames.size(), 40u);
  EXPECT_EQ(clicks_during, 1);
  for (size_t k = 0; k < box->frames.size(); ++k) {
    const FXint frame = 40 - static_cast<FXint>(k);
    EXPECT_EQ(box->frames[k], frame);
    EXPECT_EQ(box->heights[k], header + static_cast<FXint>(frame * step)) << "closing, frame " << frame;
  }
  EXPECT_EQ(box->bar_says_sliding, 40);
  EXPECT_EQ(box->below_follows, 40) << "the panel below did not follow every frame";
  EXPECT_TRUE(box->closed()) << "the click during the slide turned it back";
  EXPECT_FALSE(box->sliding());
  EXPECT_FALSE(bar->panelSliding());
  app->runWhileEvents();
  window.layout();
  EXPECT_EQ(box->getHeight(), header) << "the closed box is its header";

  box->frames.clear();
  box->heights.clear();
  box->during = nullptr;
  ClickHeader(box);
  ASSERT_EQ(box->frames.size(), 40u);
  for (size_t k = 0; k < box->frames.size(); ++k) {
    const FXint frame = static_cast<FXint>(k) + 1;
    EXPECT_EQ(box->frames[k], frame);
    EXPECT_EQ(box->heights[k], header + static_cast<FXint>(frame * step)) << "opening, frame " << frame;
  }
  EXPECT_FALSE(box->closed());
  app->runWhileEvents();
  window.layout();
  EXPECT_EQ(box->getHeight(), full) << "the open box is back to its full height";
  EXPECT_EQ(below->getY(), box->getY() + full + FXKExplorerBar::kSpacing);

  // A stored closed state given before the window exists: no slide.
  FXMainWindow later(app, "later", nullptr, nullptr, DECOR_ALL, 0, 0, 260, 200);
  auto* restored = new FramedBox(new FXKExplorerBar(&later, LAYOUT_FILL_X | LAYOUT_FILL_Y), u"Tasks", LAYOUT_FILL_X);
  new FXLabel(restored, "Create");
  restored->setState(FXKGroupBox::STATE_CLOSED);
  EXPECT_TRUE(restored->frames.empty());
  later.create();
  later.layout();
  EXPECT_EQ(restored->getHeight(), header);
  window.hide();
}


// ---- the toolkit's widgets as ours, against reviewed pictures

// A title whose menu is shown, without showing the menu.
class ShownTitle : public FXKMenuTitle {
 public:
  using FXKMenuTitle::FXKMenuTitle;
  void markOpen() { flags |= FLAG_ACTIVE; }
};

// The window shown on screen, the pointer away from it so nothing shows its hover look, against
// golden/NAME-DEPTH.png: the image theme's look on a 24-bit screen, the toolkit's on an 8-bit one.
// Pixels that differ by more than a tenth may number a fifth of a percent; TABULON_UPDATE_GOLDENS=1
// writes the picture instead (review it before committing).
void expectReviewedPicture(FXKestrinApp* app, FXMainWindow& window, const std::string& base) {
  window.show(PLACEMENT_DEFAULT);
  ASSERT_EQ(std::system("xdotool mousemove 1000 700"), 0);
  showAndSettle(app, &window);
  std::unique_ptr<FXImage> shot = screenshot(app, base + "-screen.png");
  ASSERT_NE(shot, nullptr);
  expectWindowMatchesGolden(app, window, *shot, base);
}

// Menu titles (at rest, open, disabled), check buttons (clear, ticked, disabled), progress bars
// (plain and showing its percentage) and a slider whose head overhangs its slot on screen, against
// golden/themed-controls-DEPTH.png.
TEST(ThemedControls, MenuTitlesCheckButtonsAndProgressBarsMatchTheReviewedPicture) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "controls", nullptr, nullptr, DECOR_ALL, 40, 40, 320, 230);
  auto* bar = new FXMenuBar(&window, LAYOUT_FILL_X);
  new ShownTitle(bar, "&Disk");
  auto* open = new ShownTitle(bar, "&View");
  auto* greyed = new ShownTitle(bar, "&Wizards");
  auto* body = new FXVerticalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  new FXKCheckButton(body, "&Fix file system errors", nullptr, 0, CHECKBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* ticked = new FXKCheckButton(body, "Do &not show this again", nullptr, 0, CHECKBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* off = new FXKCheckButton(body, "Greyed and ticked", nullptr, 0, CHECKBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* done = new FXKProgressBar(body, nullptr, 0, PROGRESSBAR_NORMAL | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT, 0, 0, 0, 20);
  auto* percent = new FXKProgressBar(body, nullptr, 0, PROGRESSBAR_NORMAL | PROGRESSBAR_PERCENTAGE | LAYOUT_FILL_X);
  auto* slider = new FXKSlider(body, nullptr, 0, SLIDER_HORIZONTAL | SLIDER_TICKS_BOTTOM | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT,
                               0, 0, 0, 30);
  slider->setRange(0, 10);
  slider->setValue(3);
  ticked->setCheck(TRUE);
  off->setCheck(TRUE);
  off->disable();
  greyed->disable();
  for (FXKProgressBar* b : {done, percent}) {
    b->setTotal(100);
    b->setProgress(60);
  }
  window.create();
  open->markOpen();
  // The box is as large as the theme's: 16 pixels under the image theme, the toolkit's 13 otherwise.
  EXPECT_EQ(ticked->boxRectangle().w, expectedDepth() > 8 ? 16 : 13);
  expectReviewedPicture(app, window, "themed-controls");
}

// Radio buttons (chosen, clear, greyed clear and chosen, a chosen one with a second line as the
// mode question has), against golden/themed-radios-DEPTH.png.
TEST(ThemedControls, RadioButtonsMatchTheReviewedPicture) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "radios", nullptr, nullptr, DECOR_ALL, 40, 40, 320, 170);
  auto* body = new FXVerticalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* chosen = new FXKRadioButton(body, "&Delete only", nullptr, 0, RADIOBUTTON_NORMAL | JUSTIFY_LEFT);
  new FXKRadioButton(body, "Destroy &data with passes", nullptr, 0, RADIOBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* greyed = new FXKRadioButton(body, "Greyed", nullptr, 0, RADIOBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* greyed_chosen = new FXKRadioButton(body, "Greyed and chosen", nullptr, 0, RADIOBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* modes = new FXKRadioButton(body, "&Automatic Mode\nThis mode offers users the easiest way", nullptr, 0,
                                   RADIOBUTTON_NORMAL | JUSTIFY_LEFT);
  chosen->setCheck(TRUE);
  greyed_chosen->setCheck(TRUE);
  modes->setCheck(TRUE);
  greyed->disable();
  greyed_chosen->disable();
  window.create();
  // The box is as large as the theme's: 16 pixels under the image theme, the toolkit's 13 otherwise.
  EXPECT_EQ(chosen->boxRectangle().w, expectedDepth() > 8 ? 16 : 13);
  expectReviewedPicture(app, window, "themed-radios");
}

}  // namespace
}  // namespace tabulon::test
