// The arrow buttons of the spinners and of the tool-bar panel: under the image theme each shows the
// face and glyph cells of its kind and state, on the screen; under the classic paint the toolkit's
// button, pixel for pixel; a spinner and a scrolled tool-bar panel against reviewed pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/frame/toolbar_panel.h"
#include "gui/widgets/arrow_button.h"
#include "gui/widgets/spinner.h"
#include "program/application.h"
#include "tests/gui/kestrin_app.h"
#include "tests/gui/reviewed_picture.h"

#include <FXPNGImage.h>

using namespace FX;

namespace tabulon::test {
namespace {

FXKestrinApp* application() { return kestrinApplication("arrow_button_test"); }

bool themed() { return expectedDepth() > 8; }

void settle(FXApp* app) {
  for (int i = 0; i < 15; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
}

FXColor over(FXColor picture, FXColor behind) {
  FXKPixels one(1, 1, behind);
  one.blend(0, 0, picture);
  return one.at(0, 0);
}

// How many pixels of the top-left 3 x 3 of the shot differ from cell n (of four) of the face picture
// over the button's back colour: the face's corner is copied whether it is framed or stretched.
int faceCornerMisses(const FXImage& shot, const FXImage& face, FXint n, FXColor back) {
  const FXint h = face.getHeight() / 4;
  int misses = 0;
  for (FXint y = 0; y < 3; ++y)
    for (FXint x = 0; x < 3; ++x) misses += shot.getPixel(x, y) != over(face.getPixel(x, n * h + y), back);
  return misses;
}

// How many wholly opaque pixels of cell n of the glyph picture (of `cells`) are not where the cell
// lies centred in the shot; -1 when the cell has none.
int glyphMisses(const FXImage& shot, const FXImage& glyph, FXint n, FXint cells) {
  const FXint w = glyph.getWidth(), h = glyph.getHeight() / cells;
  const FXint x0 = (shot.getWidth() - w) / 2, y0 = (shot.getHeight() - h) / 2;
  int opaque = 0, misses = 0;
  for (FXint y = 0; y < h; ++y)
    for (FXint x = 0; x < w; ++x) {
      const FXColor c = glyph.getPixel(x, n * h + y);
      if (FXALPHAVAL(c) != 255) continue;
      ++opaque;
      misses += shot.getPixel(x0 + x, y0 + y) != (c | FXRGBA(0, 0, 0, 255));
    }
  return opaque ? misses : -1;
}

void movePointerTo(FXWindow* window, FXint x, FXint y) {
  FXint rx = 0, ry = 0;
  window->translateCoordinatesTo(rx, ry, window->getRoot(), x, y);
  const std::string command = "xdotool mousemove " + std::to_string(rx) + " " + std::to_string(ry);
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Every kind of arrow on the screen in each state shows its face's cell of that state and its
// glyph's cell: beside an entry its own face and glyph by direction (cell = state); in a tool bar the
// left or right face with the theme's glyph set (8 or 12 + state), an upright one the down arrow's
// face with the glyph set's up or down cells. Pressed wins over disabled.
TEST(ThemedArrowButton, EachKindShowsTheFaceAndGlyphCellsOfItsState) {
  if (!themed()) GTEST_SKIP() << "the pictures are the image theme's look";
  FXKestrinApp* app = application();
  FXMainWindow window(app, "arrows", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 120);
  auto* row = new FXHorizontalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 12, 0);
  const FXuint beside = FRAME_RAISED | FRAME_THICK | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
  const FXuint toolbar = ARROW_TOOLBAR | FRAME_SUNKEN | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
  auto arrow = [&](FXuint opts, FXint w, FXint h) { return new FXKArrowButton(row, nullptr, 0, opts, 0, 0, w, h); };
  using A = FXKArrowButton;
  struct kind {
    const char* what;
    FXKArrowButton* button;
    A::Picture face, glyph;
    FXint first_glyph_cell, glyph_cells;
  } kinds[] = {
      {"up", arrow(beside | ARROW_UP, 17, 12), A::FACE_UP, A::GLYPH_UP, 0, 4},
      {"down", arrow(beside | ARROW_DOWN, 17, 12), A::FACE_DOWN, A::GLYPH_DOWN, 0, 4},
      {"left", arrow(beside | ARROW_LEFT, 14, 20), A::FACE_LEFT, A::GLYPH_LEFT, 0, 4},
      {"right", arrow(beside | ARROW_RIGHT, 14, 20), A::FACE_RIGHT, A::GLYPH_RIGHT, 0, 4},
      {"no direction", arrow(beside, 14, 20), A::FACE_RIGHT, A::GLYPH_RIGHT, 0, 4},
      {"tool-bar left", arrow(toolbar | ARROW_LEFT, 15, 40), A::TOOLBAR_LEFT, A::GLYPH_SET, 8, 16},
      {"tool-bar right", arrow(toolbar | ARROW_RIGHT, 15, 40), A::TOOLBAR_RIGHT, A::GLYPH_SET, 12, 16},
      {"tool-bar up", arrow(toolbar | ARROW_UP, 20, 16), A::FACE_DOWN, A::GLYPH_SET, 0, 16},
      {"tool-bar down", arrow(toolbar | ARROW_DOWN, 20, 16), A::FACE_DOWN, A::GLYPH_SET, 4, 16},
  };
  window.create();
  window.show(PLACEMENT_SCREEN);
  settle(app);
  struct look {
    const char* what;
    bool pressed, enabled, pointer_over;
    FXint state;
  } looks[] = {
      {"at rest", false, true, false, 0},        {"under the pointer", false, true, true, 1},
      {"pressed", true, true, true, 2},          {"disabled", false, false, false, 3},
      {"disabled under the pointer", false, false, true, 3}, {"pressed and disabled", true, false, false, 2},
  };
  for (const kind& k : kinds) {
    const FXImage* face = FXKArrowButton::picture(app, k.face);
    const FXImage* glyph = FXKArrowButton::picture(app, k.glyph);
    ASSERT_TRUE(face && glyph) << k.what << ": a picture is missing from the program's data";
    for (const look& l : looks) {
      SCOPED_TRACE(::testing::Message() << k.what << ", " << l.what);
      if (l.pointer_over)
        movePointerTo(k.button, k.button->getWidth() / 2, k.button->getHeight() - 2);
      else
        movePointerTo(&window, 2, 2);
      if (l.enabled)
        k.button->enable();
      else
        k.button->disable();
      k.button->setState(l.pressed);
      settle(app);
      ASSERT_EQ(k.button->lookState(), l.state);
      std::unique_ptr<FXImage> shot = shownPixels(k.button);
      EXPECT_EQ(faceCornerMisses(*shot, *face, l.state, k.button->getBackColor()), 0) << "face cell " << l.state;
      EXPECT_EQ(glyphMisses(*shot, *glyph, k.first_glyph_cell + l.state, k.glyph_cells), 0)
          << "glyph cell " << k.first_glyph_cell + l.state;
    }
    k.button->setState(false);
    k.button->enable();
  }
  window.hide();
}

// A button with neither a raised nor a sunken frame gets the toolkit's paint first. A tool-bar face
// is stretched over it: blended at the corners and its sides and middle in the colours found there,
// so the toolkit's arrow (whose base lies in the top-left corner here) colours the button; a face
// beside an entry is framed over the back colour and hides it, as does a tool-bar face over a framed
// button. The glyph is drawn last in every case.
TEST(ThemedArrowButton, AButtonWithoutAFrameShowsTheToolkitsPaintUnderASeeThroughFace) {
  if (!themed()) GTEST_SKIP() << "the pictures are the image theme's look";
  FXKestrinApp* app = application();
  FXMainWindow window(app, "bare", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 100);
  auto* row = new FXHorizontalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 12, 0);
  const FXuint fixed = LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT | ARROW_RIGHT;
  struct row_case {
    const char* what;
    FXuint opts;
    bool toolkit_arrow_shows;
  } cases[] = {
      {"tool-bar arrow without a frame", ARROW_TOOLBAR, true},
      {"arrow without a frame", 0, false},
      {"tool-bar arrow with a sunken frame", ARROW_TOOLBAR | FRAME_SUNKEN, false},
  };
  const FXint w = 16, h = 40;
  std::vector<FXKArrowButton*> buttons;
  for (const row_case& c : cases) {
    auto* button = new FXKArrowButton(row, nullptr, 0, c.opts | fixed, 0, 0, w, h);
    // The toolkit's arrow fills the button, in a colour no picture has.
    button->setArrowColor(FXRGB(255, 0, 0));
    buttons.push_back(button);
  }
  window.create();
  window.show(PLACEMENT_SCREEN);
  movePointerTo(&window, 2, 2);
  settle(app);
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::unique_ptr<FXImage> shot = shownPixels(buttons[i]);
    int reddish = 0;
    for (FXint y = 0; y < h; ++y)
      for (FXint x = 0; x < w; ++x) {
        const FXColor c = shot->getPixel(x, y);
        reddish += FXREDVAL(c) > 150 && FXGREENVAL(c) < 120 && FXBLUEVAL(c) < 120;
      }
    if (cases[i].toolkit_arrow_shows)
      EXPECT_GT(reddish, w * h / 16);
    else
      EXPECT_EQ(reddish, 0);
    const bool toolbar = (cases[i].opts & ARROW_TOOLBAR) != 0;
    const FXImage* glyphs =
        FXKArrowButton::picture(app, toolbar ? FXKArrowButton::GLYPH_SET : FXKArrowButton::GLYPH_RIGHT);
    ASSERT_NE(glyphs, nullptr);
    EXPECT_EQ(glyphMisses(*shot, *glyphs, toolbar ? 12 : 0, toolbar ? 16 : 4), 0) << "the glyph is drawn over it";
  }
  window.hide();
}

// Under the classic paint our arrow buttons are the toolkit's, pixel for pixel, in every state.
TEST(ClassicArrowButton, PaintsAsTheToolkitsOwnButton) {
  if (themed()) GTEST_SKIP() << "the classic paint is the 8-bit screen's";
  FXKestrinApp* app = application();
  FXMainWindow window(app, "classic", nullptr, nullptr, DECOR_ALL, 0, 0, 300, 200);
  auto* grid = new FXMatrix(&window, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  const FXuint kinds[] = {FRAME_RAISED | FRAME_THICK | ARROW_UP, FRAME_RAISED | FRAME_THICK | ARROW_DOWN,
                          ARROW_TOOLBAR | FRAME_SUNKEN | ARROW_LEFT, ARROW_TOOLBAR | FRAME_SUNKEN | ARROW_RIGHT};
  std::vector<std::pair<FXArrowButton*, FXArrowButton*>> pairs;
  for (FXuint opts : kinds) {
    const FXuint o = opts | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
    pairs.emplace_back(new FXKArrowButton(grid, nullptr, 0, o, 0, 0, 17, 24),
                       new FXArrowButton(grid, nullptr, 0, o, 0, 0, 17, 24));
  }
  window.create();
  window.show(PLACEMENT_SCREEN);
  movePointerTo(&window, 1, 1);
  for (int state = 0; state < 3; ++state) {
    SCOPED_TRACE(state == 0 ? "at rest" : state == 1 ? "pressed" : "disabled");
    for (auto& [ours, toolkits] : pairs)
      for (FXArrowButton* b : {ours, toolkits}) {
        b->setState(state == 1);
        if (state == 2)
          b->disable();
        else
          b->enable();
        b->update();
      }
    settle(app);
    for (auto& [ours, toolkits] : pairs) {
      std::unique_ptr<FXImage> a = shownPixels(ours), b = shownPixels(toolkits);
      int differing = 0;
      for (FXint y = 0; y < 24; ++y)
        for (FXint x = 0; x < 17; ++x) differing += a->getPixel(x, y) != b->getPixel(x, y);
      EXPECT_EQ(differing, 0) << "options " << std::hex << ours->getArrowStyle();
    }
  }
  window.hide();
}

// A spinner (one arrow disabled at its maximum) and a tool-bar panel too narrow for its bars,
// scrolled once so both scroll arrows show, against golden/themed-arrows-DEPTH.png: the image
// theme's look on a 24-bit screen, the toolkit's on an 8-bit one. Pixels that differ by more than a
// tenth may number a fifth of a percent; TABULON_UPDATE_GOLDENS=1 writes the picture instead
// (review it before committing).
TEST(ThemedArrowButton, ASpinnerAndAScrolledToolBarPanelMatchTheReviewedPicture) {
  FXKestrinApp* app = application();
  FXMainWindow window(app, "arrows", nullptr, nullptr, DECOR_ALL, 40, 40, 240, 130);
  auto* panel = new FXKExplorerToolbarPanel(&window, LAYOUT_FILL_X | FRAME_RAISED);
  for (int b = 0; b < 2; ++b) {
    auto* bar = new FXKExplorerToolbar(panel, nullptr);
    for (const char* stem : {"icon_operation_copy", "icon_operation_move", "icon_operation_resize"})
      new FXKExplorerButton(bar, "Button\tTip", app->createIcon((std::string(stem) + "_16.png").c_str()),
                            app->createIcon((std::string(stem) + "_24.png").c_str()),
                            app->createIcon((std::string(stem) + "_32.png").c_str()), nullptr, 0,
                            BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT);
  }
  auto* body = new FXVerticalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10);
  auto* spinner = new FXKSpinner(body, 8, nullptr, 0, FRAME_SUNKEN | FRAME_THICK);
  spinner->setRange(0, 100);
  spinner->setValue(100);
  auto* low = new FXKSpinner(body, 8, nullptr, 0, FRAME_SUNKEN | FRAME_THICK);
  low->setRange(0, 100);
  low->setValue(40);
  low->disable();
  window.create();
  window.show(PLACEMENT_DEFAULT);
  // The pointer away from the window, so nothing shows its hover look.
  ASSERT_EQ(std::system("xdotool mousemove 1000 700"), 0);
  // The spinners take their arrows' enabled state from the toolkit's update pass.
  window.forceRefresh();
  settle(app);
  ASSERT_TRUE(panel->rightArrow()->shown()) << "the bars fit the panel";
  panel->handle(panel->rightArrow(), FXSEL(SEL_COMMAND, FXKExplorerToolbarPanel::ID_SCROLL_RIGHT), nullptr);
  settle(app);
  ASSERT_TRUE(panel->leftArrow()->shown() && panel->rightArrow()->shown());
  ASSERT_FALSE(spinner->upButton()->isEnabled()) << "at its maximum the up arrow is off";
  std::unique_ptr<FXImage> shot = screenshot(app, "themed-arrows-screen.png");
  ASSERT_NE(shot, nullptr);
  expectWindowMatchesGolden(app, window, *shot, "themed-arrows");
}

}  // namespace
}  // namespace tabulon::test
