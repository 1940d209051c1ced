// The wipe, delete and clear-disk dialogs: the number of over-writing passes they leave in the
// engine's user-property word for the browser's queue method, the delete radio buttons, the
// spinner's range, and the queued and committed operations judged by sfdisk and the file systems'
// checkers.
#include <algorithm>

#include "dialogs/operations/confirm_dialogs.h"
#include "gui/widgets/spinner.h"
#include "tests/dialogs/operations/dialog_fixture.h"

namespace tabulon::test {
namespace {

using namespace FX;

class WipeDeleteDialogs : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    image = EverydayDisk(dir);
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
  }
  // The person types a number into the spinner and confirms it with Enter.
  void TypePasses(FXDialogBox* dialog, FXKSpinner* spinner, const std::string& text) {
    spinner->textEntry()->setFocus();
    Key(dialog, KEY_End);
    for (int i = 0; i < 5; ++i) Key(dialog, KEY_BackSpace);
    Type(dialog, text);
    Key(dialog, KEY_Return);
  }
  // The value of the last record of that code in the journal; 0 when none.
  static uint32_t LastRecord(uint32_t code) {
    uint32_t value = 0;
    for (auto [c, v] : JournalRecords())
      if (c == code) value = v;
    return value;
  }
  std::string image;
  std::vector<uint32_t> ids;
};

TEST_F(WipeDeleteDialogs, TheWipePassesStayBetweenOneAndNinetyNineAndAreWhatIsQueued) {
  struct Case {
    const char* name;
    std::function<void(FXKPvWipeDialog&)> act;  // the person's part before OK
    uint32_t passes;
  };
  const Case cases[] = {
      {"untouched", [](FXKPvWipeDialog&) {}, 1},
      {"three steps up by keyboard",
       [&](FXKPvWipeDialog& d) {
         d.passesSpinner()->textEntry()->setFocus();
         for (int i = 0; i < 3; ++i) Key(&d, KEY_Up);
       },
       4},
      {"more than the most", [&](FXKPvWipeDialog& d) { TypePasses(&d, d.passesSpinner(), "150"); }, 99},
      {"below the least",
       [&](FXKPvWipeDialog& d) {
         TypePasses(&d, d.passesSpinner(), "0");
         d.passesSpinner()->textEntry()->setFocus();
         Key(&d, KEY_Down);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(browser->prepareFreeSpace(1, kFreeStart + 1000));
    FXKPvWipeDialog dialog(owner, browser.get(), kOperationDialogOptions);
    ASSERT_EQ(Run(&dialog, [&] {
                EXPECT_TRUE(dialog.okButton()->isEnabled());
                c.act(dialog);
                EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), c.passes);
                dialog.okButton()->setFocus();
                Key(&dialog, KEY_Return);
              }),
              1u);
    browser->queueWipe();
    browser->resetEngineState();
    EXPECT_EQ(StepNames().back(), "wiping free space");
    EXPECT_EQ(LastRecord(ENGINE_WIPE), c.passes);
  }
}

TEST_F(WipeDeleteDialogs, AWipedAreaLeavesTheVolumesAndTheTableAsTheyWere) {
  const std::string fat = FileManifest(dir, image, kFat, true), ext = FileManifest(dir, image, kExt, false);
  const std::vector<SfdiskEntry> table = SfdiskEntries(image);
  // Something to wipe in the free area.
  PokeBytes(image, (kFreeStart + 100) * 512, std::vector<uint8_t>(512, 0xA5));
  ASSERT_TRUE(browser->prepareFreeSpace(1, kFreeStart + 1000));
  FXKPvWipeDialog dialog(owner, browser.get(), kOperationDialogOptions);
  ASSERT_EQ(Run(&dialog, [&] { Key(&dialog, KEY_Return); }), 1u);
  browser->queueWipe();
  browser->resetEngineState();
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  EXPECT_EQ(PeekBytes(image, (kFreeStart + 100) * 512, 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(SfdiskEntries(image), table);
  EXPECT_EQ(FileManifest(dir, image, kFat, true), fat);
  EXPECT_EQ(FileManifest(dir, image, kExt, false), ext);
  ExpectCleanFat(dir, image, kFat);
  ExpectCleanExt2(dir, image, kExt);
}

TEST_F(WipeDeleteDialogs, DeletingWritesPassesOnlyWithTheSecondChoice) {
  struct Case {
    const char* name;
    bool destroy;     // the second radio button is chosen last
    int spinner_ups;  // Up presses in the spinner while it is enabled
    uint32_t passes;  // what the engine's user property holds at OK
  };
  const Case cases[] = {
      {"delete only", false, 0, 0},
      {"destroy with one pass", true, 0, 1},
      {"destroy with three passes", true, 2, 3},
      {"passes chosen, then delete only", false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FXKPvDeleteDialog dialog(owner, browser.get(), 0, kOperationDialogOptions);
    ASSERT_EQ(Run(&dialog, [&] {
                EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), 0u);
                EXPECT_FALSE(dialog.passesSpinner()->isEnabled());
                EXPECT_TRUE(dialog.deleteOnlyButton()->getCheck());
                if (c.spinner_ups) {
                  // The destroy choice by its accelerator; the spinner comes alive and its value
                  // is written at once.
                  Key(&dialog, KEY_s, ALTMASK, "s");
                  EXPECT_EQ(dialog.destroyData(), 1u);
                  EXPECT_TRUE(dialog.passesSpinner()->isEnabled());
                  EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), 1u);
                  dialog.passesSpinner()->textEntry()->setFocus();
                  for (int i = 0; i < c.spinner_ups; ++i) Key(&dialog, KEY_Up);
                }
                // The last choice by its accelerator, even from inside the spinner.
                Key(&dialog, c.destroy ? KEY_s : KEY_d, ALTMASK, c.destroy ? "s" : "d");
                EXPECT_EQ(dialog.destroyData(), c.destroy ? 1u : 0u);
                EXPECT_EQ(dialog.passesSpinner()->isEnabled(), c.destroy);
                EXPECT_EQ(EngineQuery(ENGINE_USER_PROPERTY), c.passes);
                dialog.okButton()->setFocus();
                Key(&dialog, KEY_Return);
              }),
              1u);
    // The handler prepares the delete after OK; the step is undone for the next case.
    ASSERT_TRUE(browser->prepareLocked(ids[2]));
    browser->queueDelete();
    browser->resetEngineState();
    EXPECT_EQ(StepNames().back(), "deleting partition");
    EXPECT_EQ(LastRecord(ENGINE_WIPE), c.passes);
    EXPECT_EQ(PartitionIds(1).size(), 3u);
    ASSERT_TRUE(EngineUndoRedo(false, false, 0));
  }
}

TEST_F(WipeDeleteDialogs, ADeletedPartitionIsGoneAndTheOthersKeepTheirFiles) {
  const std::string fat = FileManifest(dir, image, kFat, true), ext = FileManifest(dir, image, kExt, false);
  FXKPvDeleteDialog dialog(owner, browser.get(), 0, kOperationDialogOptions);
  ASSERT_EQ(Run(&dialog, [&] {
              Key(&dialog, KEY_s, ALTMASK, "s");
              dialog.okButton()->setFocus();
              Key(&dialog, KEY_Return);
            }),
            1u);
  ASSERT_TRUE(browser->prepareLocked(ids[2]));
  browser->queueDelete();
  browser->resetEngineState();
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  const std::vector<SfdiskEntry> after = SfdiskEntries(image);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const SfdiskEntry& e) { return e.type == 0x82; }));
  // One pass destroyed the swap signature.
  EXPECT_EQ(Blkid(image, kSwap, "TYPE"), "");
  EXPECT_EQ(FileManifest(dir, image, kFat, true), fat);
  EXPECT_EQ(FileManifest(dir, image, kExt, false), ext);
  ExpectCleanFat(dir, image, kFat);
  ExpectCleanExt2(dir, image, kExt);
}

TEST_F(WipeDeleteDialogs, ClearingADiskUsesItsOwnTextsAndQueuesTheDiskStep) {
  ASSERT_TRUE(browser->prepareDisk(1));
  FXKPvDeleteDialog dialog(owner, browser.get(), 1, kOperationDialogOptions);
  ASSERT_EQ(Run(&dialog, [&] {
              EXPECT_EQ(Utf8(dialog.getTitle()), "Clear Hard Drive");
              EXPECT_EQ(Utf8(dialog.deleteOnlyButton()->getText()), "Delete partitions");
              Key(&dialog, KEY_Return);
            }),
            1u);
  browser->queueClearDisk();
  browser->resetEngineState();
  EXPECT_EQ(StepNames(), std::vector<std::string>{"clearing disk"});
  EXPECT_TRUE(PartitionIds(1).empty());
}

TEST_F(WipeDeleteDialogs, CancellingLeavesNoStepAndClosesTheContext) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear disk" : "delete");
    ASSERT_TRUE(browser->prepareFormat(ids[0]));
    FXKPvDeleteDialog dialog(owner, browser.get(), clear ? 1 : 0, kOperationDialogOptions);
    EXPECT_LE(dialog.getDefaultWidth(), 640);
    EXPECT_EQ(Run(&dialog, [&] { Key(&dialog, KEY_Escape); }), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_CONTEXT_OP), 0u);
    browser->resetEngineState();
  }
  FXKPvWipeDialog wipe(owner, browser.get(), kOperationDialogOptions);
  wipe.create();
  EXPECT_LE(wipe.getDefaultWidth(), 640);
  EXPECT_LE(wipe.getDefaultHeight(), 480);
  EXPECT_TRUE(StepNames().empty());
}

}  // namespace
}  // namespace tabulon::test
