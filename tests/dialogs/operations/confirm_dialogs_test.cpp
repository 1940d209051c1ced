// The confirmation, check and defragment dialogs as the command handlers run them: OK always
// enabled, Enter and Escape, the confirmed one-click operations queued afterwards as the handlers
// queue them, and the check dialog's option read back.
#include "dialogs/operations/confirm_dialogs.h"

#include "app/catalog.h"
#include "tests/dialogs/operations/dialog_fixture.h"

namespace tabulon::test {
namespace {

using namespace FX;

class ConfirmDialogs : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    image = EverydayDisk(dir);
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
  }
  std::string image;
  std::vector<uint32_t> ids;
};

TEST_F(ConfirmDialogs, AConfirmedOneClickOperationIsQueuedAndACancelledOneIsNot) {
  // The handlers' texts: title, banner, icon, question; then the preparation and queue method.
  struct Case {
    const char* name;
    uint32_t title, banner, question;
    const char* icon;
    bool (FXKPvBrowser::*prepare)(uint32_t);
    void (FXKPvBrowser::*queue)();
    uint32_t code, value;
    const char* step;
  };
  const Case cases[] = {
      {"hide", 808, 806, 807, "icon_operation_hide_32.png", &FXKPvBrowser::prepareLocked, &FXKPvBrowser::queueHide,
       ENGINE_HIDDEN, 1, "hiding partition"},
      {"set active", 99, 97, 98, "icon_operation_set_active_32.png", &FXKPvBrowser::prepareSelected,
       &FXKPvBrowser::queueSetActive, ENGINE_ACTIVE, 1, "setting active partition"},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = ids[0];  // the FAT16 primary: neither hidden nor active
    ASSERT_EQ(Query(id, c.code), 0u);
    for (FXuint key : {KEY_Escape, KEY_Return}) {
      FXKPvMessageBox box(owner, browser.get(), messageText(c.title), messageText(c.banner), c.icon,
                          messageText(c.question), kOperationDialogOptions);
      const FXuint result = Run(&box, [&] {
        EXPECT_TRUE(box.okButton()->isEnabled());
        EXPECT_EQ(Utf8(box.getTitle()), Utf8(messageText(c.title)));
        Key(&box, key);
      });
      EXPECT_EQ(result, key == KEY_Return ? 1u : 0u);
      // The handler prepares after OK and queues; after a cancel it only resets.
      if (result) {
        ASSERT_TRUE((browser.get()->*c.prepare)(id));
        (browser.get()->*c.queue)();
        steps.push_back(c.step);
      }
      browser->resetEngineState();
      EXPECT_EQ(StepNames(), steps);
      EXPECT_EQ(Query(id, c.code), result ? c.value : 0u);
    }
  }
  const std::vector<JsonPartition> before = SfdiskJson(image);
  const std::string files = FileManifest(dir, image, kFat, true);
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  // sfdisk reads the hidden type and the boot flag; the volume itself is untouched.
  const std::vector<JsonPartition> after = SfdiskJson(image);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].type, 0x16u) << "hidden FAT16";
  EXPECT_TRUE(after[0].bootable);
  EXPECT_EQ(FileManifest(dir, image, kFat, true), files);
  ExpectCleanFat(dir, image, kFat);
}

TEST_F(ConfirmDialogs, TheCheckDialogTellsWhetherToFixAndNothingReachesTheEngine) {
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix" : "only check");
    EngineCommand(ENGINE_ID, ids[0]);
    FXKPvCheckPartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
    bool asked = false;
    EXPECT_EQ(Run(&dialog, [&] {
                EXPECT_TRUE(dialog.okButton()->isEnabled());
                EXPECT_FALSE(dialog.fixErrors());
                if (fix) {
                  // Space on the focused box ticks it, as a keyboard user does.
                  dialog.fixButton()->setFocus();
                  Key(&dialog, KEY_space, 0, " ");
                }
                asked = dialog.fixErrors();
                dialog.okButton()->setFocus();
                Key(&dialog, KEY_Return);
              }),
              1u);
    EXPECT_EQ(asked, fix);
    EXPECT_EQ(dialog.fixErrors(), fix);
    EXPECT_TRUE(StepNames().empty());
  }
}

TEST_F(ConfirmDialogs, EveryDialogFitsASmallScreenWithOkAlwaysEnabledAndNoHelp) {
  EngineCommand(ENGINE_ID, ids[0]);
  std::vector<std::unique_ptr<FXKPvOperationDialog>> dialogs;
  dialogs.emplace_back(new FXKPvMessageBox(owner, browser.get(), messageText(MSG_UNHIDE_TITLE), messageText(MSG_UNHIDE_BANNER),
                                           "icon_operation_unhide_32.png", messageText(MSG_UNHIDE_QUESTION),
                                           kOperationDialogOptions));
  dialogs.emplace_back(new FXKPvCheckPartitionDialog(owner, browser.get(), kOperationDialogOptions));
  dialogs.emplace_back(new FXKPvDefragPartitionDialog(owner, browser.get(), kOperationDialogOptions));
  for (auto& d : dialogs) {
    SCOPED_TRACE(d->getClassName());
    d->create();
    d->refresh(REFRESH_ALL);
    EXPECT_TRUE(d->okButton()->isEnabled());
    EXPECT_EQ(d->helpButton(), nullptr);
    EXPECT_GE(d->getDefaultWidth(), 300);
    EXPECT_LE(d->getDefaultWidth(), 640);
    EXPECT_LE(d->getDefaultHeight(), 480);
    // A cancel closes whatever context was open for it.
    ASSERT_TRUE(browser->prepareFormat(ids[0]));
    ASSERT_NE(EngineQuery(ENGINE_CONTEXT_OP), 0u);
    EXPECT_EQ(Run(d.get(), [&] { Key(d.get(), KEY_Escape); }), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_CONTEXT_OP), 0u);
    browser->resetEngineState();
  }
}

}  // namespace
}  // namespace tabulon::test
