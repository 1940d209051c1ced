// The sizer on a display of its own: its two labels as shares of the range, repainted only when
// the share changes, and what its classic paint puts on the screen on each side of the head.
#include "gui/widgets/sizer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/gui/test_app.h"

namespace {

using namespace FX;

std::string Text(const FXString& s) { return std::string(s.text(), static_cast<size_t>(s.length())); }

class Sizers : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testApplication("sizer");
    host = new FXMainWindow(app, "sizer", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 100);
  }
  void TearDown() override { delete host; }
  void Show() {
    host->create();
    host->show();
    host->layout();
    app->runWhileEvents();
  }
  FXApp* app = nullptr;
  FXMainWindow* host = nullptr;
};

TEST_F(Sizers, LabelsAreTheSharesOfTheRange) {
  struct Case {
    FXint lo, hi, value;
    const char *left, *right;
  };
  auto* sizer = new FXKSizer(host, nullptr, 0, SLIDER_HORIZONTAL | SLIDER_INSIDE_BAR | LAYOUT_FILL_X, 0, 1000);
  Show();
  for (Case c : {Case{0, 1000, 250, "25%", "75%"}, Case{0, 1000, 0, "0%", "100%"}, Case{0, 1000, 1000, "100%", "0%"},
                 Case{0, 3, 1, "33%", "67%"}, Case{0, 2000000000, 1999999999, "99%", "1%"}}) {
    sizer->setRange(c.lo, c.hi);
    sizer->setValue(c.value);
    EXPECT_EQ(Text(sizer->getLeftLabel()), c.left) << c.value;
    EXPECT_EQ(Text(sizer->getRightLabel()), c.right) << c.value;
  }
  // Formats with the units as the second number.
  sizer->setRange(0, 1000);
  sizer->setFormats("%d%% (%d)", "%d%% (%d)");
  sizer->setValue(400);
  EXPECT_EQ(Text(sizer->getLeftLabel()), "40% (400)");
  EXPECT_EQ(Text(sizer->getRightLabel()), "60% (600)");
}

TEST_F(Sizers, AMoveWithinTheSamePercentChangesNoLabel) {
  auto* sizer = new FXKSizer(host, nullptr, 0, SLIDER_HORIZONTAL | SLIDER_INSIDE_BAR | LAYOUT_FILL_X, 0, 1000);
  Show();
  sizer->setValue(250);
  EXPECT_FALSE(sizer->updateLabels(251));
  EXPECT_FALSE(sizer->updateLabels(259));
  EXPECT_EQ(sizer->getPercent(), 25);
  EXPECT_TRUE(sizer->updateLabels(260));
  EXPECT_EQ(Text(sizer->getLeftLabel()), "26%");
}

TEST_F(Sizers, TheLeftPartIsFilledInTheSlotColourAndTheRightInTheTextColour) {
  auto* sizer = new FXKSizer(host, nullptr, 0, SLIDER_HORIZONTAL | SLIDER_INSIDE_BAR | LAYOUT_FILL_X, 0, 1000);
  sizer->setValue(500);
  Show();
  EXPECT_EQ(sizer->getDefaultHeight(), app->getNormalFont()->getFontHeight() + 10);
  // Paint into an image the sizer's size and look at a pixel on each side of the head.
  const FXint w = sizer->getWidth(), h = sizer->getHeight();
  ASSERT_GT(w, 100);
  FXImage picture(app, nullptr, IMAGE_KEEP | IMAGE_SHMI | IMAGE_SHMP, w, h);
  picture.create();
  {
    FXDCWindow dc(&picture);
    sizer->drawClassic(dc, FXRectangle(0, 0, static_cast<FXshort>(w), static_cast<FXshort>(h)));
  }
  picture.restore();
  const FXint y = h / 2;
  EXPECT_EQ(picture.getPixel(8, y), FXRGB(0, 0, 255));
  EXPECT_EQ(picture.getPixel(w - 12, y), FXRGB(255, 255, 255));
}

}  // namespace
