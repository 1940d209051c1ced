// The message box as any thread asks it, over a stand-in for the application object: a warning the
// person turned off answers OK without a box, and every other question crosses to the GUI thread
// through the application's services. No box is drawn: the stand-in answers for the GUI thread.
#include "dialogs/message_box.h"

#include <gtest/gtest.h>

#include "gui/app_services.h"

namespace {

class StandInServices : public FXKAppServices {
 public:
  FX::FXApp* toolkitApp() override { return nullptr; }
  int callOnGuiThread(FXKCallFunction, void*) override {
    ++gui_calls;
    return kGuiAnswer;
  }
  int endWaitAll() override { return 0; }
  void restoreWait(int) override {}
  FX::FXIcon* createIcon(const char*, FX::FXuint, FX::FXColor) override { return nullptr; }
  FX::FXRegistry& settings() override { return registry; }
  int messageBox(FX::FXWindow*, uint32_t, const FXWString&, const FXWString&, uint32_t,
                 const FXWString&) override {
    return 0;
  }

  static constexpr int kGuiAnswer = kButtonNo;
  FX::FXRegistry registry;
  int gui_calls = 0;
};

// Makes the stand-in the process's application for one test.
class MessageBoxServices : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = FXKAppServices::makeCurrent(&services_); }
  void TearDown() override { FXKAppServices::makeCurrent(previous_); }
  StandInServices services_;

 private:
  FXKAppServices* previous_ = nullptr;
};

TEST_F(MessageBoxServices, OnlyATurnedOffWarningIsAnsweredWithoutTheGuiThread) {
  struct Case {
    const char* name;
    uint32_t kind;
    const UChar* key;    // the request's "don't show again" key; empty: none
    int stored;          // the DontShow setting under "W1"; -1: not stored
    bool asked;          // the question reaches the GUI thread
  };
  const Case cases[] = {
      {"turned-off warning", 4, u"W1", 1, false},
      {"warning never turned off", 4, u"W1", -1, true},
      {"warning turned back on", 4, u"W1", 0, true},
      {"warning without a key", 4, u"", 1, true},
      {"another warning's key", 4, u"W2", 1, true},
      {"a confirmation cannot be turned off", 2, u"W1", 1, true},
      {"an error cannot be turned off", 0, u"W1", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_.registry.clear();
    if (c.stored >= 0) services_.registry.writeIntEntry("DontShow", "W1", c.stored);
    services_.gui_calls = 0;
    FXKMessageBoxRequest request;
    request.kind = c.kind;
    request.text = u"text";
    request.dont_show_key = c.key;
    int answer = FXKMessageBox::show(request);
    EXPECT_EQ(services_.gui_calls, c.asked ? 1 : 0);
    EXPECT_EQ(answer, c.asked ? StandInServices::kGuiAnswer : static_cast<int>(kButtonOk));
  }
}

}  // namespace
