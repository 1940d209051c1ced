// The follow box and the resizer on a display of their own, driven by synthesized pointer events:
// each edge and the body dragged past every limit (the shortest and longest body, the ends of the
// track), the parts under the pointer, and the resizer over a running engine, whose open context
// decides every step.
#include "gui/views/follow_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interface/engine_start.h"
#include "gui/browser.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/test_app.h"
#include "tests/gui/widgets/pointer_events.h"

namespace tabulon::test {
namespace {

using namespace FX;

class Counter : public FXObject {
  FXDECLARE(Counter)
 public:
  long onChanged(FXObject*, FXSelector, void*) {
    ++changes;
    return 0;
  }
  int changes = 0;
};
FXDEFMAP(Counter) CounterMap[] = {FXMAPFUNC(SEL_CHANGED, 1, Counter::onChanged)};
FXIMPLEMENT(Counter, FXObject, CounterMap, ARRAYNUMBER(CounterMap))

class FollowBoxes : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    app = testApplication("followbox");
    host = new FXMainWindow(app, "followbox", nullptr, nullptr, DECOR_ALL, 0, 0, 480, 200);
    frame = new FXVerticalFrame(host, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  }
  void TearDown() override {
    delete host;
    EngineOverImages::TearDown();
  }
  void Show() {
    host->create();
    host->show();
    host->layout();
    app->runWhileEvents();
  }
  FXApp* app = nullptr;
  FXMainWindow* host = nullptr;
  FXVerticalFrame* frame = nullptr;
  Counter counter;
};

TEST_F(FollowBoxes, DragsOfEachPartStopAtTheLengthLimitsAndTheTrack) {
  enum Part { LEFT, RIGHT, BODY };
  struct Case {
    const char* what;
    Part part;
    int toward;  // -1 far left, +1 far right
    int64_t maxLength;
    int64_t begin, end;  // where the body stops
  };
  // The box starts at its defaults: track 0..20000, body 10000..15000, lengths 4000..maxLength.
  const std::vector<Case> cases = {
      {"left edge past the shortest body", LEFT, +1, 20000, 11000, 15000},
      {"left edge to the track's start", LEFT, -1, 20000, 0, 15000},
      {"left edge past the longest body", LEFT, -1, 6000, 9000, 15000},
      {"right edge to the track's end", RIGHT, +1, 20000, 10000, 20000},
      {"right edge past the shortest body", RIGHT, -1, 20000, 10000, 14000},
      {"right edge past the longest body", RIGHT, +1, 6000, 10000, 16000},
      {"body to the track's end", BODY, +1, 20000, 15000, 20000},
      {"body to the track's start", BODY, -1, 20000, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* box = new FXKFollowBox(frame, &counter, 1,
                                 FXKFollowBox::FOLLOWBOX_LEFT | FXKFollowBox::FOLLOWBOX_RIGHT |
                                     FXKFollowBox::FOLLOWBOX_MOVE | FRAME_SUNKEN | LAYOUT_FILL_X);
    Show();
    FXint range[2] = {4000, static_cast<FXint>(c.maxLength)};
    box->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTRANGE), range);
    ASSERT_EQ(box->getBegin(), 10000);
    ASSERT_EQ(box->getEnd(), 15000);
    ASSERT_GT(box->getTrackWidth(), 100);
    const FXint x = c.part == LEFT ? LeftGrip(box) : c.part == RIGHT ? RightGrip(box) : Body(box);
    const FXint far = c.toward > 0 ? box->getWidth() + 200 : -200;
    const int before = counter.changes;
    // A few steps on the way, then well past the end.
    Drag(box, x, box->getHeight() / 2, {x + c.toward * 5, x + c.toward * 40, far});
    EXPECT_EQ(box->getBegin(), c.begin);
    EXPECT_EQ(box->getEnd(), c.end);
    EXPECT_GT(counter.changes, before);
    // The body is drawn where its units put it.
    EXPECT_EQ(box->getBodyX(), box->getTrackX() + c.begin * box->getTrackWidth() / 20000);
    EXPECT_EQ(box->getDragMode(), FXKFollowBox::PART_NONE);
    delete box;
  }
}

TEST_F(FollowBoxes, APressWithoutMotionChangesNothing) {
  auto* box = new FXKFollowBox(frame, &counter, 1,
                               FXKFollowBox::FOLLOWBOX_LEFT | FXKFollowBox::FOLLOWBOX_RIGHT |
                                   FXKFollowBox::FOLLOWBOX_MOVE | FRAME_SUNKEN | LAYOUT_FILL_X);
  Show();
  for (FXint x : {LeftGrip(box), RightGrip(box), Body(box)}) {
    Drag(box, x, 10, {x});
    EXPECT_EQ(box->getBegin(), 10000) << x;
    EXPECT_EQ(box->getEnd(), 15000) << x;
  }
  EXPECT_EQ(counter.changes, 0);
}

TEST_F(FollowBoxes, PartsUnderThePointerAndTheirCursors) {
  auto* fixed = new FXKFollowBox(frame, nullptr, 0, FXKFollowBox::FOLLOWBOX_RIGHT | FRAME_THICK | FRAME_SUNKEN | LAYOUT_FILL_X);
  Show();
  const FXint b = fixed->borderWidth();
  ASSERT_EQ(b, 2);
  const FXint y = fixed->getHeight() / 2;
  // Measured from the frame's inner edge: the margin ends 10 pixels in, the body begins at bodyX.
  EXPECT_EQ(fixed->hitTest(b, y), FXKFollowBox::PART_NONE);
  EXPECT_EQ(fixed->hitTest(b + 10, y), FXKFollowBox::PART_LEFT_MARGIN);
  EXPECT_EQ(fixed->hitTest(fixed->getBodyX() + b, y), FXKFollowBox::PART_BODY);
  EXPECT_EQ(fixed->hitTest(fixed->getBodyX() + fixed->getBodyWidth() + b, y), FXKFollowBox::PART_RIGHT_EDGE);
  EXPECT_EQ(fixed->hitTest(fixed->getWidth() - b - 5, y), FXKFollowBox::PART_RIGHT_MARGIN);
  EXPECT_EQ(fixed->hitTest(Body(fixed), 1), FXKFollowBox::PART_NONE);

  // Without the move option the body shows the arrow and a body drag does nothing.
  FXEvent ev = PointerAt(Body(fixed), y);
  fixed->handle(fixed, FXSEL(SEL_MOTION, 0), &ev);
  EXPECT_EQ(fixed->getDefaultCursor(), app->getDefaultCursor(DEF_ARROW_CURSOR));
  Drag(fixed, Body(fixed), y, {fixed->getWidth()});
  EXPECT_EQ(fixed->getBegin(), 10000);
  EXPECT_EQ(fixed->getEnd(), 15000);
  // Over the right grip: the split cursor, and it drags.
  ev = PointerAt(RightGrip(fixed), y);
  fixed->handle(fixed, FXSEL(SEL_MOTION, 0), &ev);
  EXPECT_EQ(fixed->getDefaultCursor(), app->getDefaultCursor(DEF_HSPLIT_CURSOR));
  // With only the right edge, the value commands set and read the end.
  FXint v = 17000;
  fixed->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &v);
  EXPECT_EQ(fixed->getEnd(), 17000);
  v = 0;
  fixed->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETINTVALUE), &v);
  EXPECT_EQ(v, 17000);
  FXint range[2] = {0, 0};
  fixed->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETINTRANGE), range);
  EXPECT_EQ(range[0], 4000);
  EXPECT_EQ(range[1], 20000);
}

// ---- the resizer over the engine

constexpr int64_t kC = 16065, kT = 63;

std::string At(int64_t start, int64_t size, const char* type = "83") {
  return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type + "\n";
}

class Resizers : public FollowBoxes {
 protected:
  void SetUp() override {
    FollowBoxes::SetUp();
    RegisterFileSystems();
  }
  int64_t Q(uint32_t code) { return EngineQuery(code); }
  // The bar agrees with the engine's context.
  void ExpectBarIsEngine(FXKPvResizer* r) {
    EXPECT_EQ(r->getTotal(), Q(ENGINE_FREE_SIZE));
    EXPECT_EQ(r->getBegin(), Q(ENGINE_FULL_BEGIN) - Q(ENGINE_FREE_BEGIN));
    EXPECT_EQ(r->getEnd(), r->getBegin() + Q(ENGINE_FULL_SIZE));
    EXPECT_EQ(r->getMinLength(), Q(ENGINE_MINIMUM));
    EXPECT_EQ(r->getMaxLength(), Q(ENGINE_MAXIMUM));
    EXPECT_NE(Q(ENGINE_IS_CONTEXT_FILLED), 0);
  }
  FXKPvBrowser browser;
};

TEST_F(Resizers, EachDragIsTheEnginesAnswerWithinTheFreeArea) {
  // A FAT16 volume of four cylinders with three free cylinders before it and five after.
  const std::string image = MakeImage(dir, "fat.img",
                                      {512ull << 20, "label: dos\n" + At(kT, 2 * kC - kT) + At(5 * kC, 4 * kC, "6") + At(14 * kC, 2 * kC),
                                       {{2, "mkfs.vfat -F 16"}}});
  Start({image});
  const auto ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_TRUE(browser.prepareOperation(ids[1]));
  auto* r = new FXKPvResizer(frame, &counter, 1, 0x701400 | LAYOUT_FILL_X);
  Show();
  ExpectBarIsEngine(r);
  const int64_t freeBegin = Q(ENGINE_FREE_BEGIN), freeEnd = freeBegin + Q(ENGINE_FREE_SIZE);
  const int64_t minimum = Q(ENGINE_MINIMUM), maximum = Q(ENGINE_MAXIMUM);
  ASSERT_EQ(Q(ENGINE_FULL_BEGIN), 5 * kC);
  ASSERT_LT(minimum, 4 * kC);
  const FXint y = r->getHeight() / 2;

  // The right edge far right: the partition ends at the free area's end or at its longest.
  Drag(r, RightGrip(r), y, {RightGrip(r) + 10, r->getWidth() + 100});
  ExpectBarIsEngine(r);
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN), 5 * kC);
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), std::min(freeEnd, 5 * kC + maximum));
  // The right edge far left: the shortest the engine allows, rounded by it.
  Drag(r, RightGrip(r), y, {RightGrip(r) - 10, -100});
  ExpectBarIsEngine(r);
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN), 5 * kC);
  EXPECT_GE(Q(ENGINE_FULL_SIZE), minimum);
  EXPECT_LT(Q(ENGINE_FULL_SIZE), minimum + kC);
  const int64_t shortest = Q(ENGINE_FULL_SIZE);
  // The body far right: it ends at the free area's end with its size.
  Drag(r, Body(r), y, {Body(r) + 10, r->getWidth() + 100});
  ExpectBarIsEngine(r);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), shortest);
  EXPECT_LE(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), freeEnd);
  EXPECT_GT(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), freeEnd - kC);
  // The left edge far left: the partition begins at the engine's first begin and ends where it ended.
  const int64_t end = Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE);
  Drag(r, LeftGrip(r), y, {LeftGrip(r) - 10, -100});
  ExpectBarIsEngine(r);
  EXPECT_LT(Q(ENGINE_FULL_BEGIN), freeBegin + kC);
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), std::min(end, Q(ENGINE_FULL_BEGIN) + maximum));
  // The left edge far right: the shortest body before the end.
  Drag(r, LeftGrip(r), y, {LeftGrip(r) + 10, r->getWidth() + 100});
  ExpectBarIsEngine(r);
  EXPECT_GE(Q(ENGINE_FULL_SIZE), minimum);
  EXPECT_LE(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), freeEnd);
  // The body far left: at the start of the free area.
  const int64_t size = Q(ENGINE_FULL_SIZE);
  Drag(r, Body(r), y, {Body(r) - 10, -100});
  ExpectBarIsEngine(r);
  EXPECT_LT(Q(ENGINE_FULL_BEGIN), freeBegin + kC);
  EXPECT_GE(Q(ENGINE_FULL_SIZE), size);
  EXPECT_GT(counter.changes, 0);
}

TEST_F(Resizers, AnUnfilledContextKeepsTheLastGeometry) {
  const std::string image = MakeImage(dir, "raw.img", {256ull << 20, "label: dos\n" + At(3 * kC, 4 * kC), {}});
  Start({image});
  ASSERT_TRUE(browser.prepareOperation(PartitionIds(1)[0]));
  auto* r = new FXKPvResizer(frame, &counter, 1, 0x701400 | LAYOUT_FILL_X);
  Show();
  ExpectBarIsEngine(r);
  const int64_t begin = r->getBegin(), end = r->getEnd(), total = r->getTotal();
  const FXint x = r->getBodyX(), w = r->getBodyWidth();
  EngineCommand(ENGINE_FLUSH, 0);
  ASSERT_EQ(Q(ENGINE_IS_CONTEXT_FILLED), 0);
  r->refresh(REFRESH_ALL);
  EXPECT_EQ(r->getBegin(), begin);
  EXPECT_EQ(r->getEnd(), end);
  EXPECT_EQ(r->getTotal(), total);
  EXPECT_EQ(r->getBodyX(), x);
  EXPECT_EQ(r->getBodyWidth(), w);
  // A drag then changes nothing and tells nobody.
  const int before = counter.changes;
  Drag(r, Body(r), r->getHeight() / 2, {Body(r) + 50});
  EXPECT_EQ(counter.changes, before);
  EXPECT_EQ(r->getBegin(), begin);
}

}  // namespace
}  // namespace tabulon::test
