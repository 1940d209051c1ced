// The push buttons of the dialogs: under the image theme a framed button shows the row of its
// picture for its state, framed over the whole button, a tool-bar button the tool bars' face while
// the pointer is over it or it is down, a frameless one its back colour; judged by the pixels of the
// painted window. Under the classic paint they are the toolkit's buttons, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/widgets/button.h"
#include "program/application.h"
#include "tests/gui/kestrin_app.h"

#include <X11/Xlib.h>

using namespace FX;

namespace tabulon::test {
namespace {

FXKestrinApp* application() { return kestrinApplication("button_test"); }

bool themed() { return expectedDepth() > 8; }

// As the program's idle turns do: every window re-reads its state, then the repaints are done.
void settle(FXApp* app) {
  for (int i = 0; i < 6; ++i) {
    app->forceRefresh();
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
}

void movePointerTo(FXWindow* window, FXint x, FXint y) {
  FXint rx = 0, ry = 0;
  window->translateCoordinatesTo(rx, ry, window->getRoot(), x, y);
  const std::string command = "xdotool mousemove " + std::to_string(rx) + " " + std::to_string(ry);
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The display gives the keys to the shell, which makes it the active window; the toolkit hears of
// it as the other shell loses them.
void giveKeysTo(FXWindow* shell) {
  auto* display = static_cast<Display*>(shell->getApp()->getDisplay());
  XSetInputFocus(display, static_cast<Window>(shell->id()), RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

constexpr FXint kRing = 3;

// The pixels of the outer ring, kRing wide, of a w x h look: outside the label and the focus
// rectangle of a thick-framed button, so only the face shows there.
std::vector<FXColor> ring(const std::function<FXColor(FXint, FXint)>& at, FXint w, FXint h) {
  std::vector<FXColor> out;
  for (FXint y = 0; y < h; ++y)
    for (FXint x = 0; x < w; ++x)
      if (x < kRing || y < kRing || x >= w - kRing || y >= h - kRing) out.push_back(at(x, y) | FXRGBA(0, 0, 0, 255));
  return out;
}

// The ring that row `row` of the picture gives framed to w x h over the back colour; the back
// colour alone without a row.
std::vector<FXColor> expectedRing(const FXImage* face, FXint row, FXint w, FXint h, FXColor back) {
  FXKPixels pixels(w, h, back);
  if (row != FXKButton::ROW_NONE)
    frameImage(pixels, FXRectangle(0, 0, w, h), *face,
               FXRectangle(0, row * FXKButton::kFaceRow, face->getWidth(), FXKButton::kFaceRow));
  return ring([&](FXint x, FXint y) { return pixels.at(x, y); }, w, h);
}

std::vector<FXColor> shownRing(FXWindow* button) {
  std::unique_ptr<FXImage> shot = shownPixels(button);
  return ring([&](FXint x, FXint y) { return shot->getPixel(x, y); }, button->getWidth(), button->getHeight());
}

constexpr FXint kW = 80, kH = 25;

// Every state of a framed button shows its row: pressed (or engaged) 2, before disabled 3, before
// under the pointer 1; in the active window the focused button 4, and the default button 4 while no
// other button has taken the default with the focus; else 0. A tool-bar button shows the tool bars'
// face pressed or under the pointer, and nothing else; a frameless one, with or without the bit that
// asks for it, its back colour in every state. The default button's look follows the window's
// activation without a repaint request of its own.
TEST(ThemedButton, EachStateShowsItsRowOfThePicture) {
  if (!themed()) GTEST_SKIP() << "the pictures are the image theme's look";
  FXKestrinApp* app = application();
  FXMainWindow window(app, "buttons", nullptr, nullptr, DECOR_ALL, 0, 0, 560, 120);
  auto* row = new FXHorizontalFrame(&window, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 8, 0);
  const FXuint fixed = LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
  auto button = [&](const char* text, FXuint opts) { return new FXKButton(row, text, nullptr, nullptr, 0, opts | fixed, 0, 0, kW, kH); };
  FXKButton* ok = button("&OK", BUTTON_NORMAL | BUTTON_DEFAULT | BUTTON_INITIAL);
  FXKButton* cancel = button("&Cancel", BUTTON_NORMAL | BUTTON_DEFAULT);
  FXKButton* up = button("Move &up", BUTTON_NORMAL);
  FXKButton* tool = button("Tool", BUTTON_TOOLBAR | FRAME_RAISED);
  FXKButton* bare = button("Bare", FRAME_NONE);
  FXKButton* filled = button("Filled", FRAME_NONE | FXKButton::BUTTON_FILL_BACK);
  auto* field = new FXTextField(row, 6);
  // Holds the keys while the buttons' window is inactive.
  FXMainWindow elsewhere(app, "elsewhere", nullptr, nullptr, DECOR_ALL, 0, 300, 100, 40);
  window.create();
  elsewhere.create();
  window.show(PLACEMENT_SCREEN);
  elsewhere.show(PLACEMENT_DEFAULT);
  settle(app);
  ASSERT_EQ(ok->facePicture(), FXKButton::FACE_FRAMED);
  ASSERT_EQ(tool->facePicture(), FXKButton::FACE_TOOLBAR);
  const FXImage* framed = FXKButton::picture(app, FXKButton::FACE_FRAMED);
  const FXImage* toolbar = FXKButton::picture(app, FXKButton::FACE_TOOLBAR);
  ASSERT_TRUE(framed && toolbar) << "a picture is missing from the program's data";
  ASSERT_EQ(framed->getWidth(), 20);
  ASSERT_EQ(framed->getHeight(), 5 * FXKButton::kFaceRow);
  const FXColor back = ok->getBackColor() | FXRGBA(0, 0, 0, 255);
  // Each row of the framed picture, and no row, look different in the ring the test reads.
  for (FXint a = -1; a < 5; ++a)
    for (FXint b = a + 1; b < 5; ++b)
      ASSERT_NE(expectedRing(framed, a, kW, kH, back), expectedRing(framed, b, kW, kH, back)) << a << " and " << b;

  using B = FXKButton;
  struct look {
    const char* what;
    FXKButton* button;
    bool active;
    FXWindow* focus;  // null: nothing in the window holds the keys
    FXuint state;
    bool enabled, pointer_over;
    FXint row;
  } looks[] = {
      {"at rest", up, false, nullptr, STATE_UP, true, false, B::ROW_REST},
      {"pressed", up, false, nullptr, STATE_DOWN, true, true, B::ROW_PRESSED},
      {"engaged", up, false, nullptr, STATE_ENGAGED, true, false, B::ROW_PRESSED},
      {"pressed and disabled", up, false, nullptr, STATE_DOWN, false, false, B::ROW_PRESSED},
      {"disabled", up, false, nullptr, STATE_UP, false, false, B::ROW_DISABLED},
      {"disabled under the pointer", up, true, up, STATE_UP, false, true, B::ROW_DISABLED},
      {"under the pointer", up, false, nullptr, STATE_UP, true, true, B::ROW_HOT},
      {"focused under the pointer", up, true, up, STATE_UP, true, true, B::ROW_HOT},
      {"focused in the active window", up, true, up, STATE_UP, true, false, B::ROW_FOCUSED},
      {"focused in an inactive window", up, false, up, STATE_UP, true, false, B::ROW_REST},
      {"default, nothing focused", ok, true, nullptr, STATE_UP, true, false, B::ROW_FOCUSED},
      {"default, the window made inactive", ok, false, nullptr, STATE_UP, true, false, B::ROW_REST},
      {"default, the window active again", ok, true, nullptr, STATE_UP, true, false, B::ROW_FOCUSED},
      {"default while a text field has the keys", ok, true, field, STATE_UP, true, false, B::ROW_FOCUSED},
      {"default while a button that cannot be the default has the keys", ok, true, up, STATE_UP, true, false,
       B::ROW_FOCUSED},
      {"default while another button has the keys", ok, true, cancel, STATE_UP, true, false, B::ROW_REST},
      {"the other button, focused", cancel, true, cancel, STATE_UP, true, false, B::ROW_FOCUSED},
      {"default again once the keys leave the other button", ok, true, field, STATE_UP, true, false, B::ROW_FOCUSED},
      {"tool-bar button at rest", tool, true, nullptr, STATE_UP, true, false, B::ROW_NONE},
      {"tool-bar button under the pointer", tool, true, nullptr, STATE_UP, true, true, B::ROW_HOT},
      {"tool-bar button pressed", tool, true, nullptr, STATE_DOWN, true, true, B::ROW_PRESSED},
      {"tool-bar button engaged", tool, true, nullptr, STATE_ENGAGED, true, false, B::ROW_PRESSED},
      {"tool-bar button disabled under the pointer", tool, true, nullptr, STATE_UP, false, true, B::ROW_NONE},
      {"frameless at rest", bare, true, nullptr, STATE_UP, true, false, B::ROW_NONE},
      {"frameless engaged", bare, true, nullptr, STATE_ENGAGED, true, true, B::ROW_NONE},
      {"frameless disabled", bare, true, nullptr, STATE_UP, false, false, B::ROW_NONE},
      {"frameless asking for its back colour, engaged", filled, true, nullptr, STATE_ENGAGED, true, true, B::ROW_NONE},
      {"frameless asking for its back colour, disabled", filled, true, nullptr, STATE_UP, false, false, B::ROW_NONE},
  };
  bool pointer_over = true;
  for (const look& l : looks) {
    SCOPED_TRACE(l.what);
    if (l.pointer_over)
      movePointerTo(l.button, kW / 2, 2);
    else if (pointer_over)
      movePointerTo(&window, 2, 2);
    pointer_over = l.pointer_over;
    if (l.enabled)
      l.button->enable();
    else
      l.button->disable();
    l.button->setState(l.state);
    if (l.focus)
      l.focus->setFocus();
    else if (window.getFocus())
      window.getFocus()->killFocus();
    giveKeysTo(l.active ? static_cast<FXWindow*>(&window) : &elsewhere);
    settle(app);
    ASSERT_EQ(window.hasFocus(), l.active);
    ASSERT_EQ(l.button->faceRow(), l.row);
    const FXImage* face = l.button == tool ? toolbar : framed;
    EXPECT_EQ(shownRing(l.button), expectedRing(face, l.row, kW, kH, back)) << "row " << l.row;
    l.button->setState(STATE_UP);
    l.button->enable();
  }
  window.hide();
  elsewhere.hide();
}

// Under the classic paint our buttons are the toolkit's, pixel for pixel: framed (the default one
// too), tool-bar and frameless, at rest, pressed, engaged, disabled and focused.
TEST(ClassicButton, PaintsAsTheToolkitsOwnButton) {
  if (themed()) GTEST_SKIP() << "the classic paint is the 8-bit screen's";
  FXKestrinApp* app = application();
  const FXuint kinds[] = {BUTTON_NORMAL | BUTTON_DEFAULT | BUTTON_INITIAL, BUTTON_NORMAL | BUTTON_DEFAULT,
                          BUTTON_TOOLBAR | FRAME_RAISED, FRAME_NONE | FXKButton::BUTTON_FILL_BACK};
  // One window of ours and one of the toolkit's buttons, laid out alike: each has its default.
  FXMainWindow mine(app, "ours", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 60);
  FXMainWindow theirs(app, "toolkit's", nullptr, nullptr, DECOR_ALL, 0, 100, 400, 60);
  auto* mine_row = new FXHorizontalFrame(&mine, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* their_row = new FXHorizontalFrame(&theirs, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  std::vector<std::pair<FXButton*, FXButton*>> pairs;
  for (FXuint opts : kinds) {
    const FXuint o = opts | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT;
    pairs.emplace_back(new FXKButton(mine_row, "&Apply", nullptr, nullptr, 0, o, 0, 0, kW, kH),
                       new FXButton(their_row, "&Apply", nullptr, nullptr, 0, o, 0, 0, kW, kH));
  }
  mine.create();
  theirs.create();
  mine.show(PLACEMENT_DEFAULT);
  theirs.show(PLACEMENT_DEFAULT);
  movePointerTo(&mine, 1, 1);
  struct look {
    const char* what;
    FXuint state;
    bool enabled, focused;
  } looks[] = {{"at rest", STATE_UP, true, false},
               {"pressed", STATE_DOWN, true, false},
               {"engaged", STATE_ENGAGED, true, false},
               {"disabled", STATE_UP, false, false},
               {"focused", STATE_UP, true, true}};
  struct seen {
    bool focused, is_default;
    std::unique_ptr<FXImage> shot;
  };
  for (const look& l : looks) {
    SCOPED_TRACE(l.what);
    for (auto& [ours, toolkits] : pairs)
      for (FXButton* b : {ours, toolkits}) {
        b->setState(l.state);
        if (l.enabled)
          b->enable();
        else
          b->disable();
      }
    // The second kind (a button that takes the default with the keys) holds the focus.
    for (FXButton* b : {pairs[1].first, pairs[1].second})
      if (l.focused)
        b->setFocus();
      else
        b->killFocus();
    // One window at a time has the keys: each is read while it has them.
    std::vector<seen> mine_seen, their_seen;
    for (FXMainWindow* w : {&mine, &theirs}) {
      giveKeysTo(w);
      settle(app);
      for (auto& [ours, toolkits] : pairs) {
        FXButton* b = w == &mine ? ours : toolkits;
        (w == &mine ? mine_seen : their_seen).push_back({b->hasFocus(), b->isDefault(), shownPixels(b)});
      }
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "options " << std::hex << pairs[i].first->getButtonStyle() << " frame "
                                        << pairs[i].first->getFrameStyle());
      ASSERT_EQ(mine_seen[i].focused, their_seen[i].focused);
      ASSERT_EQ(mine_seen[i].focused, l.focused && i == 1);
      ASSERT_EQ(mine_seen[i].is_default, their_seen[i].is_default);
      int differing = 0;
      for (FXint y = 0; y < kH; ++y)
        for (FXint x = 0; x < kW; ++x) differing += mine_seen[i].shot->getPixel(x, y) != their_seen[i].shot->getPixel(x, y);
      EXPECT_EQ(differing, 0);
    }
  }
  mine.hide();
  theirs.hide();
}

}  // namespace
}  // namespace tabulon::test
