// The spinners on a display of their own: the plain one's range, steps, arrows, keys and typed
// text; the size kinds' units; the engine-bound kinds over a running engine, whose open context
// they read and write (limits, alignment, the free space before and after, 64-bit sizes).
#include "gui/widgets/spinner.h"

#include <gtest/gtest.h>

#include <fxkeys.h>
#include <FXPNGImage.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/interface/engine_start.h"
#include "gui/browser.h"
#include "gui/theme/theme.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/kestrin_app.h"
#include "tests/gui/test_app.h"

namespace tabulon::test {
namespace {

using namespace FX;

std::string Utf8(const FX::FXString& s) { return std::string(s.text(), static_cast<size_t>(s.length())); }

// Collects what a spinner tells its target.
class Listener : public FXObject {
  FXDECLARE(Listener)
 public:
  long onChanged(FXObject*, FXSelector, void* data) {
    changed.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
    return 1;
  }
  long onCommand(FXObject*, FXSelector, void*) {
    ++commands;
    return 1;
  }
  std::vector<int32_t> changed;
  int commands = 0;
};
FXDEFMAP(Listener) ListenerMap[] = {FXMAPFUNC(SEL_CHANGED, 1, Listener::onChanged),
                                    FXMAPFUNC(SEL_COMMAND, 1, Listener::onCommand)};
FXIMPLEMENT(Listener, FXObject, ListenerMap, ARRAYNUMBER(ListenerMap))

// A key as the toolkit delivers it to the focused spinner: press and release.
void Key(FXWindow* w, FXuint code, const char* text = "") {
  FXEvent ev{};
  ev.type = SEL_KEYPRESS;
  ev.code = code;
  ev.text = text;
  w->handle(w, FXSEL(SEL_KEYPRESS, 0), &ev);
  ev.type = SEL_KEYRELEASE;
  w->handle(w, FXSEL(SEL_KEYRELEASE, 0), &ev);
}

// Types the text into the spinner's entry as keys, then Enter when asked.
void Type(FXKSpinner* s, const std::string& text, bool enter) {
  s->textEntry()->setText("");
  for (char c : text) {
    const char one[2] = {c, 0};
    Key(s, static_cast<FXuchar>(c), one);
  }
  if (enter) Key(s, KEY_Return, "\r");
}

// Lets the toolkit run its GUI updates (arrow enabling).
void Settle(FXApp* app) {
  app->forceRefresh();
  app->runWhileEvents();
}

class Spinners : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    app = testApplication("spinners");
    host = new FXMainWindow(app, "spinners", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 300);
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
    // No window manager on the test's display: the window gets the keyboard as a manager would give it.
    host->handle(host, FXSEL(SEL_FOCUSIN, 0), nullptr);
    Settle(app);
  }
  FXApp* app = nullptr;
  FXMainWindow* host = nullptr;
  FXVerticalFrame* frame = nullptr;
  Listener listener;
};

TEST_F(Spinners, ThePlainStepIsAHundredthOfTheValueAndAtLeastOne) {
  struct Case {
    int64_t value, step;
  };
  auto* s = new FXKSpinner(frame, 8);
  Show();
  for (Case c : std::vector<Case>{{0, 1}, {99, 1}, {150, 1}, {1000, 10}, {123456, 1234}, {5000000000000, 50000000000}}) {
    s->setValue(c.value);
    s->refresh(REFRESH_CONTROL);
    EXPECT_EQ(s->getIncrement(), c.step) << c.value;
    s->increment();
    EXPECT_EQ(s->getValue(), c.value + c.step) << c.value;
  }
}

TEST_F(Spinners, ValuesOutsideTheRangeAreClampedAndTheArrowsStopAtTheLimits) {
  auto* s = new FXKSpinner(frame, 8, &listener, 1);
  s->setRange(10, 20);
  Show();
  struct Case {
    int64_t asked, kept;
  };
  for (Case c : std::vector<Case>{{25, 20}, {3, 10}, {-7, 10}, {INT64_MAX, 20}, {INT64_MIN, 10}, {15, 15}}) {
    s->setValue(c.asked);
    EXPECT_EQ(s->getValue(), c.kept) << c.asked;
  }
  s->setValue(18);
  s->refresh(REFRESH_CONTROL);
  Settle(app);
  EXPECT_TRUE(s->upButton()->isEnabled());
  // Holding the up arrow repeats its command: it runs until the maximum and no further.
  int steps = 0;
  while (s->handle(s->upButton(), FXSEL(SEL_COMMAND, FXKSpinner::ID_INCREMENT), nullptr) && steps < 100) ++steps;
  EXPECT_EQ(s->getValue(), 20);
  EXPECT_EQ(steps, 2);
  Settle(app);
  EXPECT_FALSE(s->upButton()->isEnabled());
  EXPECT_TRUE(s->downButton()->isEnabled());
  EXPECT_EQ(Utf8(s->textEntry()->getText()), "20");
  while (s->handle(s->downButton(), FXSEL(SEL_COMMAND, FXKSpinner::ID_DECREMENT), nullptr) && steps < 100) ++steps;
  EXPECT_EQ(s->getValue(), 10);
  Settle(app);
  EXPECT_FALSE(s->downButton()->isEnabled());
  EXPECT_TRUE(s->upButton()->isEnabled());
  // Each stored value reached the target with its low 32 bits.
  ASSERT_FALSE(listener.changed.empty());
  EXPECT_EQ(listener.changed.back(), 10);
  // A disabled spinner takes neither arrows nor keys.
  s->disable();
  EXPECT_FALSE(s->textEntry()->isEnabled());
  EXPECT_EQ(s->handle(s->upButton(), FXSEL(SEL_COMMAND, FXKSpinner::ID_INCREMENT), nullptr), 0);
  Key(s, KEY_Up);
  EXPECT_EQ(s->getValue(), 10);
}

TEST_F(Spinners, ArrowKeysStepAndTellTheTargetOtherKeysEditTheText) {
  auto* s = new FXKSpinner(frame, 8, &listener, 1);
  s->setRange(0, 1000);
  s->setValue(500);
  Show();
  s->setFocus();
  Key(s, KEY_Up);
  EXPECT_EQ(s->getValue(), 505);
  Key(s, KEY_KP_Down);
  Key(s, KEY_Down);
  EXPECT_EQ(s->getValue(), 495);
  EXPECT_EQ(listener.commands, 3);
  EXPECT_EQ(Utf8(s->textEntry()->getText()), "495");
  // Typed digits and Enter: the value is what was typed.
  Type(s, "732", true);
  EXPECT_EQ(s->getValue(), 732);
  // Typed past the range: clamped, and the entry shows the value kept.
  Type(s, "5000", true);
  EXPECT_EQ(s->getValue(), 1000);
  EXPECT_EQ(Utf8(s->textEntry()->getText()), "1,000");
  // An empty entry is the minimum.
  Type(s, "", true);
  EXPECT_EQ(s->getValue(), 0);
}

TEST_F(Spinners, LeavingTheEntryTakesWhatWasTyped) {
  auto* s = new FXKSpinner(frame, 8, &listener, 1);
  s->setRange(0, 100);
  auto* other = new FXTextField(frame, 8);
  Show();
  s->setFocus();
  Type(s, "42", false);
  EXPECT_EQ(s->getValue(), 0);
  other->setFocus();
  EXPECT_EQ(s->getValue(), 42);
  EXPECT_EQ(Utf8(s->textEntry()->getText()), "42");
}

TEST_F(Spinners, SizesAreShownAndTypedInUnitsABareNumberTakesTheUnitShown) {
  auto* s = new FXKSizeSpinner(frame, 12);
  Show();
  struct Case {
    int64_t shown;
    const char* text;
    const char* typed;
    int64_t kept;
  };
  const int64_t MiB = 1 << 20, GiB = int64_t{1} << 30;
  for (Case c : std::vector<Case>{
           {3 * GiB / 2, "1.5 GB", "2", 2 * GiB},
           {300 * MiB, "300 MB", "512", 512 * MiB},
           {300 * MiB, "300 MB", "7 GB", 7 * GiB},
           {300 * MiB, "300 MB", "1.5g", 3 * GiB / 2},
           {5000 * GiB, "4.883 TB", "6", 6 * 1024 * GiB},
           // The default range starts at 64 KiB.
           {MiB, "1 MB", "1 KB", 65536},
       }) {
    s->setValue(c.shown);
    s->refresh(REFRESH_CONTROL);
    EXPECT_EQ(Utf8(s->textEntry()->getText()), c.text);
    Type(s, c.typed, true);
    EXPECT_EQ(s->getValue(), c.kept) << c.typed;
  }
}

TEST_F(Spinners, ADisplaySpinnerIsAsWideAsItsEntryAndHasNoArrows) {
  auto* shown = new FXKSpinner(frame, 5, nullptr, 0, FXKSpinner::SPINNER_DISPLAY);
  auto* arrows = new FXKSpinner(frame, 5, nullptr, 0, FRAME_SUNKEN | FRAME_THICK);
  auto* bare = new FXKSpinner(frame, 5, nullptr, 0, FXKSpinner::SPINNER_NOTEXT);
  Show();
  EXPECT_EQ(shown->getDefaultWidth(), shown->textEntry()->getDefaultWidth());
  EXPECT_FALSE(shown->upButton()->shown());
  EXPECT_GT(arrows->getDefaultWidth(), arrows->textEntry()->getDefaultWidth() + 4);
  EXPECT_TRUE(arrows->upButton()->shown());
  // Without text the arrows fill the spinner, one above the other.
  bare->resize(20, 30);
  bare->layout();
  EXPECT_FALSE(bare->textEntry()->shown());
  EXPECT_EQ(bare->upButton()->getWidth(), 20);
  EXPECT_LT(bare->upButton()->getY(), bare->downButton()->getY());
}

// A field of five columns takes the room its value needs ("1023.999 MB", "5.9 MB"): the value is
// never cut, whether the spinner is laid out before or after it is shown.
TEST_F(Spinners, AValueWiderThanItsColumnsIsShownWhole) {
  auto* row = new FXHorizontalFrame(frame, LAYOUT_CENTER_X);
  auto* shown = new FXKSpinner(row, 5, nullptr, 0, FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_DISPLAY);
  auto* edited = new FXKSpinner(row, 5, nullptr, 0, FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE);
  Show();
  for (int64_t bytes : {int64_t{6186598}, int64_t{1073740800}, int64_t{1023}}) {
    SCOPED_TRACE(bytes);
    for (FXKSpinner* s : {shown, edited}) {
      s->setValue(bytes);
      s->refresh(0);
      Settle(app);
      host->layout();
      FXTextField* entry = s->textEntry();
      const FXint needed = entry->getFont()->getTextWidth(entry->getText()) + entry->getPadLeft() +
                           entry->getPadRight() + 2 * entry->getBorderWidth();
      EXPECT_GE(entry->getWidth(), needed) << Utf8(entry->getText());
    }
  }
}

// What a typed text comes to against a field's limits, as a person types it into a size field that
// shows gigabytes (a bare number is in GB) or into a number field: taken, cut to the limit it passed
// (with what was typed as it was read, in its unit), or no number at all.
TEST(TypedValues, ABareNumberIsInTheUnitShownAndNothingPastTheLimitsIsTakenSilently) {
  const int64_t MiB = 1 << 20, GiB = int64_t{1} << 30;
  const int64_t lo = 32 * MiB, hi = 1046 * MiB;  // shown as 32 MB and 1.021 GB
  using K = FXKTypedValue;
  struct Case {
    const char* text;
    bool size;
    K::Kind kind;
    int64_t value;
    const char* typed;
  };
  for (const Case& c : std::vector<Case>{
           {"300", true, K::ABOVE, hi, "300 GB"},
           {"300 GB", true, K::ABOVE, hi, "300 GB"},
           {"99999", true, K::ABOVE, hi, "99,999 GB"},
           {"abc", true, K::NOT_A_NUMBER, 0, ""},
           {"5 apples", true, K::NOT_A_NUMBER, 0, ""},
           {"", true, K::NOT_A_NUMBER, 0, ""},
           {"-5", true, K::BELOW, lo, "-5 GB"},
           {"0", true, K::BELOW, lo, "0 GB"},
           {"1 KB", true, K::BELOW, lo, "1 KB"},
           {"0.5", true, K::TAKEN, GiB / 2, "0.5 GB"},
           {" 200 MB ", true, K::TAKEN, 200 * MiB, "200 MB"},
           {"1.5g", true, K::TAKEN, 3 * GiB / 2 > hi ? hi : 3 * GiB / 2, "1.5 GB"},
           {"40", false, K::TAKEN, 40, "40"},
           {"4x", false, K::NOT_A_NUMBER, 0, ""},
           {"2000000000", false, K::ABOVE, 1000, "2,000,000,000"},
           {"-3", false, K::BELOW, 10, "-3"},
       }) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A number field here runs from 10 to 1000.
    const FXKTypedValue t = c.size ? readTypedValue(FXWString(c.text), true, 3, lo, hi)
                                   : readTypedValue(FXWString(c.text), false, 0, 10, 1000);
    // "1.5 GB" is past 1.021 GB: cut to the limit.
    const K::Kind kind = std::string(c.text) == "1.5g" ? K::ABOVE : c.kind;
    EXPECT_EQ(t.kind, kind);
    if (kind != K::NOT_A_NUMBER) {
      EXPECT_EQ(t.value, c.value);
      std::string typed;
      t.typed.toUTF8String(typed);
      EXPECT_EQ(typed, c.typed);
    }
  }
  // The note names what was typed, the limit and what the field took; a value taken as typed has none.
  auto note = [](const FXKTypedValue& t) {
    std::string out;
    typedValueNote(t, FXWString("1.021 GB"), FXWString("32 MB"), FXWString("1.021 GB")).toUTF8String(out);
    return out;
  };
  EXPECT_EQ(note(readTypedValue(FXWString("300"), true, 3, lo, hi)),
            "300 GB is more than this field takes, at most 1.021 GB: 1.021 GB taken.");
  EXPECT_EQ(note(readTypedValue(FXWString("-5"), true, 3, lo, hi)),
            "-5 GB is less than this field takes, at least 32 MB: 1.021 GB taken.");
  EXPECT_EQ(note(readTypedValue(FXWString("abc"), true, 3, lo, hi)),
            "What was typed is not a number: 1.021 GB kept. This field takes 32 MB to 1.021 GB.");
  EXPECT_EQ(note(readTypedValue(FXWString("0.5"), true, 3, lo, hi)), "");
}

// A typed text that is no number leaves the value as it was, where it once became the smallest value.
TEST_F(Spinners, ATextThatIsNoNumberLeavesTheValue) {
  auto* s = new FXKSizeSpinner(frame, 12, nullptr, 0,
                               FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_RANGE);
  s->setRange(1 << 20, int64_t{1} << 40);
  Show();
  s->setValue(int64_t{3} << 30);
  s->refresh(REFRESH_CONTROL);
  Type(s, "abc", true);
  EXPECT_EQ(s->getValue(), int64_t{3} << 30);
  EXPECT_EQ(Utf8(s->textEntry()->getText()), "3 GB");
  // Outside any dialog the note is the field's tip.
  EXPECT_NE(Utf8(s->textEntry()->getTipText()).find("not a number"), std::string::npos);
}

// ---- bound to the engine

// Cylinders of the images' geometry (255 heads, 63 sectors) and the first track.
constexpr int64_t kC = 16065, kT = 63;

std::string At(int64_t start, int64_t size, const char* type = "83") {
  return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type + "\n";
}

class BoundSpinners : public Spinners {
 protected:
  void SetUp() override {
    Spinners::SetUp();
    RegisterFileSystems();
  }
  // Opens the resize context of the partition with that index on the first disk, as the
  // browser's preparation does.
  void OpenResize(size_t index) {
    const auto ids = PartitionIds(1);
    ASSERT_GT(ids.size(), index);
    ASSERT_TRUE(browser.prepareOperation(ids[index]));
    ASSERT_NE(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
  }
  int64_t Q(uint32_t code) { return EngineQuery(code); }
  FXKPvBrowser browser;
};

TEST_F(BoundSpinners, TheSizeSpinnerKeepsToTheEnginesLimitsInBytes) {
  // A sparse 8 GiB disk with a raw partition of 5 GB: byte counts past 2^32. A raw partition
  // keeps all its sectors, so the engine's minimum is its own size.
  const std::string image = MakeImage(dir, "big.img", {8ull << 30, "label: dos\n" + At(kT, 650 * kC - kT), {}});
  Start({image});
  OpenResize(0);
  auto* size = new FXKSpinnerPV(frame, 10, OperationValue::kSize, &listener, 1,
                                FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_CYLINDERSTEP);
  Show();
  const int64_t bytes = (650 * kC - kT) * 512;
  EXPECT_EQ(size->getValue(), bytes);
  EXPECT_EQ(Utf8(size->textEntry()->getText()), "4.979 GB");
  EXPECT_EQ(size->getMinimum(), Q(ENGINE_MINIMUM) * 512);
  EXPECT_EQ(size->getMaximum(), Q(ENGINE_MAXIMUM) * 512);
  EXPECT_EQ(size->getMinimum(), bytes);
  EXPECT_EQ(size->getMaximum(), bytes);
  // Typed sizes on either side are held at the limits, in 64 bits.
  for (const char* typed : {"100 GB", "1 GB", "4.5 GB", "5000000000 bytes"}) {
    Type(size, typed, true);
    EXPECT_EQ(Q(ENGINE_FULL_SIZE), 650 * kC - kT) << typed;
    EXPECT_EQ(size->getValue(), bytes) << typed;
    EXPECT_EQ(Utf8(size->textEntry()->getText()), "4.979 GB") << typed;
  }
  Settle(app);
  EXPECT_FALSE(size->upButton()->isEnabled());
  EXPECT_FALSE(size->downButton()->isEnabled());
  ASSERT_FALSE(listener.changed.empty());
  EXPECT_EQ(static_cast<uint32_t>(listener.changed.back()), 650 * kC - kT);
}

TEST_F(BoundSpinners, TypedSizesAreTheEnginesAlignedSizesWithinItsLimits) {
  // A FAT16 volume of 64 cylinders with room to grow: the engine's minimum is what its files need.
  const std::string image = MakeImage(dir, "fat.img", {1ull << 30, "label: dos\n" + At(kT, 8 * kC - kT, "6"), {{1, "mkfs.vfat -F 16"}}});
  Start({image});
  OpenResize(0);
  ASSERT_EQ(Q(ENGINE_FS), 5);
  auto* size = new FXKSpinnerPV(frame, 10, OperationValue::kSize, &listener, 1,
                                FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_CYLINDERSTEP);
  Show();
  const int64_t bytes = (8 * kC - kT) * 512;
  EXPECT_EQ(size->getValue(), bytes);
  EXPECT_EQ(size->getMinimum(), Q(ENGINE_MINIMUM) * 512);
  EXPECT_EQ(size->getMaximum(), Q(ENGINE_MAXIMUM) * 512);
  EXPECT_LT(size->getMinimum(), bytes);
  EXPECT_GT(size->getMaximum(), bytes);
  // One step is one cylinder.
  EXPECT_EQ(size->getIncrement(), kC * 512);

  // Past the maximum: the engine holds the maximum, the up arrow is off.
  Type(size, "100 GB", true);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), Q(ENGINE_MAXIMUM));
  EXPECT_TRUE(size->isAtMaximum());
  Settle(app);
  EXPECT_FALSE(size->upButton()->isEnabled());
  // Below the minimum: the minimum.
  Type(size, "0", true);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), Q(ENGINE_MINIMUM));
  Settle(app);
  EXPECT_FALSE(size->downButton()->isEnabled());
  // A size in MB the engine aligns: the entry shows the engine's size, not the typed one.
  Type(size, "100 MB", true);
  const int64_t kept = Q(ENGINE_FULL_SIZE) * 512;
  EXPECT_LE(std::llabs(kept - (100ll << 20)), size->getIncrement());
  EXPECT_EQ(size->getValue(), kept);
  EXPECT_EQ(fromFXString(size->textEntry()->getText()), size->formatValue(kept));
  ASSERT_FALSE(listener.changed.empty());
  EXPECT_EQ(static_cast<uint32_t>(listener.changed.back()), 100u * 2048);
  // A bare number is in the unit shown (MB here); an arrow steps one cylinder from there.
  ASSERT_NE(Utf8(size->textEntry()->getText()).find("MB"), std::string::npos);
  Type(size, "200", true);
  EXPECT_LE(std::llabs(Q(ENGINE_FULL_SIZE) * 512 - (200ll << 20)), size->getIncrement());
  const int64_t at = Q(ENGINE_FULL_SIZE);
  Key(size, KEY_Up);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), at + kC);
  EXPECT_NE(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
}

TEST_F(BoundSpinners, FreeBeforeAndAfterMoveTheBeginWithinTheFreeArea) {
  // A raw partition of four cylinders between two others, with three cylinders free before it
  // and three after.
  const std::string image = MakeImage(dir, "gaps.img", {512ull << 20, "label: dos\n" + At(kT, 2 * kC - kT) + At(5 * kC, 4 * kC) + At(12 * kC, 2 * kC), {}});
  Start({image});
  OpenResize(1);
  auto* before = new FXKSpinnerPVFreeBefore(frame, 10, &listener, 1);
  auto* after = new FXKSpinnerPVFreeAfter(frame, 10, &listener, 1);
  Show();
  const int64_t freeBegin = Q(ENGINE_FREE_BEGIN), freeSize = Q(ENGINE_FREE_SIZE), size = Q(ENGINE_FULL_SIZE);
  const int64_t begin = Q(ENGINE_FULL_BEGIN), freeEnd = freeBegin + freeSize;
  ASSERT_EQ(begin, 5 * kC);
  ASSERT_EQ(size, 4 * kC);
  EXPECT_EQ(before->getValue(), (begin - freeBegin) * 512);
  EXPECT_EQ(after->getValue(), (freeEnd - begin - size) * 512);

  // The engine's own first begin in the free area and its size there, asked directly.
  EngineCommand(ENGINE_BEGIN, static_cast<uint32_t>(freeBegin));
  const int64_t firstBegin = Q(ENGINE_FULL_BEGIN), sizeThere = Q(ENGINE_FULL_SIZE);
  EngineCommand(ENGINE_BEGIN, static_cast<uint32_t>(begin));
  ASSERT_EQ(Q(ENGINE_FULL_BEGIN), begin);
  EXPECT_EQ(before->getMinimum(), (firstBegin - freeBegin) * 512);
  EXPECT_EQ(after->getMaximum(), (freeEnd - firstBegin - sizeThere) * 512);
  // Asking for the limits left the partition where it was.
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN), begin);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), size);

  // To the minimum: the partition begins at the engine's first begin, the space after is its most.
  before->setValue(before->getMinimum());
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN), firstBegin);
  refreshChildren(frame, REFRESH_CONTROL);
  EXPECT_EQ(after->getValue(), after->getMaximum());
  Settle(app);
  EXPECT_FALSE(before->downButton()->isEnabled());
  EXPECT_FALSE(after->upButton()->isEnabled());
  EXPECT_TRUE(before->upButton()->isEnabled());
  // A negative space after counts as none: the partition ends at the end of the free area.
  after->setValue(-5);
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), freeEnd);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), size);
  // More space before than there is: the same place.
  before->setValue(0);
  before->setValue(int64_t{1} << 40);
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN) + Q(ENGINE_FULL_SIZE), freeEnd);
  // The up arrow of the space before moves the partition one cylinder on.
  before->setValue(3 * kC * 512);
  refreshChildren(frame, REFRESH_CONTROL);
  const int64_t from = Q(ENGINE_FULL_BEGIN);
  EXPECT_TRUE(before->handle(before->upButton(), FXSEL(SEL_COMMAND, FXKSpinner::ID_INCREMENT), nullptr));
  EXPECT_EQ(Q(ENGINE_FULL_BEGIN), from + kC);
  EXPECT_EQ(Q(ENGINE_FULL_SIZE), size);
  EXPECT_NE(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
}

TEST_F(BoundSpinners, AnUnfilledContextLeavesTheTextAsItWas) {
  Start({FourPartitions()});
  OpenResize(1);
  auto* size = new FXKSpinnerPV(frame, 10, OperationValue::kSize, nullptr, 0,
                                FRAME_SUNKEN | FXKSpinner::SPINNER_SIZE);
  auto* shown = new FXKSpinnerPV(frame, 5, OperationValue::kMaximumSize, nullptr, 0, FXKSpinner::SPINNER_SIZE);
  Show();
  const FXString before = size->textEntry()->getText();
  const int64_t value = size->getValue();
  EXPECT_EQ(Utf8(before), "4 MB");
  EXPECT_FALSE(shown->isEnabled());
  EngineCommand(ENGINE_FLUSH, 0);
  ASSERT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
  ASSERT_NE(size->getValue(), value);
  size->refresh(REFRESH_ALL);
  EXPECT_EQ(Utf8(size->textEntry()->getText()), Utf8(before));
}

TEST_F(BoundSpinners, RootEntriesRunInWholeSectorsOfEntries) {
  Start({FourPartitions()});
  const auto ids = PartitionIds(1);
  EngineCommand(ENGINE_ID, ids[0]);
  auto* root = new FXKRootEntryesSpinner(frame, 4);
  Show();
  root->refresh(REFRESH_ALL);
  EXPECT_EQ(root->getMinimum(), 512);
  EXPECT_EQ(root->getMaximum(), 65520);
  EXPECT_EQ(root->getIncrement(), 16);
}

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// The screen's pixels of a window as the X server holds them (its own dump through ImageMagick).
std::unique_ptr<FXImage> onScreen(FXWindow* w, const std::string& name) {
  FXint x = 0, y = 0;
  w->translateCoordinatesTo(x, y, w->getApp()->getRootWindow(), 0, 0);
  const std::string path = binaryDir() + "/screenshots/spinner-" + name + ".png";
  const std::string command = "mkdir -p '" + binaryDir() + "/screenshots' && xwd -root -silent | convert xwd:- -crop " +
                              std::to_string(w->getWidth()) + "x" + std::to_string(w->getHeight()) + "+" +
                              std::to_string(x) + "+" + std::to_string(y) + " +repage '" + path + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  auto image = std::make_unique<FXPNGImage>(w->getApp(), nullptr, IMAGE_KEEP);
  FXFileStream in;
  if (!in.open(path.c_str(), FXStreamLoad) || !image->loadPixels(in)) return nullptr;
  return image;
}

// The darkest wholly opaque pixel of a cell of an arrow glyph picture: the colour of the arrow
// itself.
FXColor glyphColour(const FXImage* glyphs, int cell, int cells) {
  const FXint h = glyphs->getHeight() / cells;
  FXColor darkest = 0;
  int least = 3 * 256;
  for (FXint y = cell * h; y < cell * h + h; ++y)
    for (FXint x = 0; x < glyphs->getWidth(); ++x) {
      const FXColor c = glyphs->getPixel(x, y);
      const int sum = FXREDVAL(c) + FXGREENVAL(c) + FXBLUEVAL(c);
      if (FXALPHAVAL(c) == 255 && sum < least) least = sum, darkest = c;
    }
  return darkest;
}

// For each row of an arrow button on the screen that shows the colour, how many pixels do.
std::vector<int> rowsOf(const FXImage& shot, FXWindow* arrow, FXColor colour) {
  std::vector<int> rows;
  for (FXint y = 0; y < arrow->getHeight(); ++y) {
    int n = 0;
    for (FXint x = 0; x < arrow->getWidth(); ++x) n += shot.getPixel(arrow->getX() + x, arrow->getY() + y) == colour;
    if (n) rows.push_back(n);
  }
  return rows;
}

// Under the image theme a spinner is framed by the theme (its outline, filled with the entry's
// colour) and its arrows are the arrow buttons' glyphs: a triangle several rows high, not the
// toolkit's arrow, which in a spinner's half height shrinks to a dot (the window tests' reader took the
// dots between the frame's lines for a "+" after the value and missed the field). Keys still step.
TEST_F(Spinners, UnderTheImageThemeTheFrameIsTheThemesAndTheArrowsAreTriangles) {
  if (app->getRootWindow()->getVisual()->getDepth() <= 8) GTEST_SKIP() << "the image theme needs more than 8 bits";
  const std::string program = binaryDir() + "/program/tabulon";
  setResourceProgram(std::u16string(program.begin(), program.end()));
  std::unique_ptr<FXTheme> theme(chooseTheme(24));
  ASSERT_NE(FXThemeXP::image(9), nullptr) << "no theme pictures in the program's data";
  auto* s = new FXKSpinner(frame, 4, &listener, 1, FRAME_SUNKEN | FRAME_THICK);
  s->setRange(0, 100000);
  s->setValue(4096);
  Show();
  for (int i = 0; i < 10; ++i) {
    app->repaint();
    app->flush(true);
    app->runWhileEvents();
    FXThread::sleep(20000000);
  }
  std::unique_ptr<FXImage> shot = onScreen(s, "themed");
  ASSERT_NE(shot, nullptr);
  FXColor outline = 0;
  theme->getColor(outline, 8);
  EXPECT_EQ(shot->getPixel(0, s->getHeight() / 2), outline) << "the frame is not the theme's outline";
  EXPECT_EQ(shot->getPixel(1, s->getHeight() / 2), s->textEntry()->getBackColor()) << "not filled with the entry's colour";
  struct Arrow {
    FXWindow* button;
    FXKArrowButton::Picture glyphs;
    bool widens_downwards;
    const char* what;
  } arrows[] = {{s->upButton(), FXKArrowButton::GLYPH_UP, true, "up"},
                {s->downButton(), FXKArrowButton::GLYPH_DOWN, false, "down"}};
  for (const Arrow& a : arrows) {
    const FXImage* glyphs = FXKArrowButton::picture(app, a.glyphs);
    ASSERT_NE(glyphs, nullptr) << a.what << ": no glyph picture in the program's data";
    const std::vector<int> rows = rowsOf(*shot, a.button, glyphColour(glyphs, 0, 4));
    ASSERT_GE(rows.size(), 3u) << a.what << ": the arrow is not three rows high";
    EXPECT_EQ(a.widens_downwards ? rows.back() > rows.front() : rows.front() > rows.back(), true)
        << a.what << ": rows " << ::testing::PrintToString(rows);
  }
  s->setFocus();
  Key(s, KEY_Down);
  EXPECT_EQ(s->getValue(), 4056);
  Key(s, KEY_Up);
  EXPECT_EQ(s->getValue(), 4096);
  theme.reset();
  fxdrawhook = &FXKPainted::drawClassic;
}

}  // namespace
}  // namespace tabulon::test
