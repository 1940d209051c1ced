// A step the engine refuses when OK queues it: the resize and the copy dialogs stay open on their
// values with the engine's reason in a message, nothing is queued and the disk is as it was. The
// refusal is the engine's own: a step whose place lies past the end of the disk.
#include <functional>
#include <string>

#include "dialogs/operations/copy_dialog.h"
#include "dialogs/operations/resize_dialogs.h"
#include "gui/widgets/spinner.h"
#include "tests/dialogs/operations/dialog_fixture.h"

namespace tabulon::test {
namespace {

using namespace FX;

constexpr uint64_t kC = 16065;
constexpr Part kFatPart{4 * kC, 6 * kC};

class RefusedSteps : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    image = MakeImage(dir, "disk.img",
                      {256ull << 20,
                       "label: dos\nstart=" + std::to_string(kFatPart.start) + ", size=" + std::to_string(kFatPart.size) +
                           ", type=6\n",
                       {{1, "mkfs.vfat -F 16 -n REFUSED"}}});
    sum = Shell("sha256sum < " + ShellQuote(image));
    Start({image});
    id = PartitionId(0);
  }
  // The step OK queues: one the engine turns down (its begin is past the disk's end), in the
  // frame every queue method uses; true when the engine kept it.
  bool QueueRefused() {
    const uint32_t before = queuedStepCount();
    ++queued;
    QueueStep(u"Resize", id, {{ENGINE_CONTEXT, 0}, {ENGINE_BEGIN, 0x7FFFFFFF}});
    return queuedStepCount() > before;
  }
  // What the message boxes said, and that they came while the dialog was still open.
  void ExpectRefusalShown(FXDialogBox& dialog) {
    ASSERT_EQ(services.boxes.size(), 1u);
    const std::string text = Utf8(services.boxes[0].text);
    EXPECT_NE(text.find(Utf8(messageText(MSG_REFUSED_NO_ROOM))), std::string::npos) << text;
    EXPECT_NE(text.find("did not add this operation"), std::string::npos) << text;
    EXPECT_TRUE(dialog.shown());
  }
  void ExpectNothingQueued() {
    EXPECT_TRUE(StepNames().empty());
    EXPECT_EQ(PendingCount(), 0u);
    EngineCommit();
    EXPECT_EQ(Shell("sha256sum < " + ShellQuote(image)), sum);
  }
  std::string image, sum;
  uint32_t id = 0;
  int queued = 0;
};

TEST_F(RefusedSteps, AResizeTheEngineRefusesKeepsTheDialogOpenOnItsValuesAndSaysWhy) {
  ASSERT_TRUE(browser->prepareOperation(id));
  FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  dialog.setStep([&] { return QueueRefused(); }, [&] { return browser->prepareOperation(id); });
  uint32_t asked = 0;
  const FXuint result = Run(&dialog, [&] {
    Key(&dialog, KEY_s, ALTMASK, "s");
    Type(&dialog, "30 MB");
    Key(&dialog, KEY_Return);
    asked = EngineQuery(ENGINE_FULL_SIZE);
    ASSERT_NE(asked, kFatPart.size);
    const std::string shown = Utf8(dialog.controls().size->textEntry()->getText());
    dialog.handle(dialog.okButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
    EXPECT_EQ(queued, 1);
    ExpectRefusalShown(dialog);
    EXPECT_FALSE(dialog.stepQueued());
    // The dialog edits a context again, holding what the person asked for, and OK may be pressed again.
    EXPECT_NE(EngineQuery(ENGINE_CONTEXT_OP), 0u);
    EXPECT_NE(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_FULL_SIZE), asked);
    app->forceRefresh();
    app->runWhileEvents();
    EXPECT_EQ(Utf8(dialog.controls().size->textEntry()->getText()), shown);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    Key(&dialog, KEY_Escape);
  });
  EXPECT_EQ(result, 0u);
  browser->resetEngineState();
  ExpectNothingQueued();
}

TEST_F(RefusedSteps, ACopyTheEngineRefusesStaysOnItsPlacePage) {
  ASSERT_TRUE(browser->prepareChecked(id));
  FXKPvCopyPartitionDialog dialog(owner, browser.get(), true, kOperationDialogOptions);
  dialog.setStep([&] { return QueueRefused(); }, [&] { return browser->prepareChecked(id); });
  const FXuint result = Run(&dialog, [&] {
    app->forceRefresh();
    app->runWhileEvents();
    ASSERT_TRUE(dialog.nextButton()->isEnabled());
    dialog.handle(dialog.nextButton(), FXSEL(SEL_COMMAND, FXKPvCopyPartitionDialog::ID_NEXT), nullptr);
    ASSERT_EQ(dialog.pages()->getCurrent(), 1);
    const uint32_t begin = EngineQuery(ENGINE_FULL_BEGIN), size = EngineQuery(ENGINE_FULL_SIZE);
    dialog.handle(dialog.okButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
    ExpectRefusalShown(dialog);
    EXPECT_EQ(dialog.pages()->getCurrent(), 1);
    EXPECT_NE(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_FULL_BEGIN), begin);
    EXPECT_EQ(EngineQuery(ENGINE_FULL_SIZE), size);
    dialog.handle(dialog.cancelButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
  });
  EXPECT_EQ(result, 0u);
  browser->resetEngineState();
  ExpectNothingQueued();
}

}  // namespace
}  // namespace tabulon::test
