// The frame every operation dialog shares, over a running engine: the banner, the buttons and the
// keys that press them, OK enabled by the watched engine codes against the operation snapshot,
// the delayed close, and what a cancel leaves in the engine.
#include "dialogs/operations/operation_dialog.h"

#include "dialogs/operations/copy_dialog.h"
#include "dialogs/pending_list.h"
#include "gui/help.h"
#include "gui/text_view.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/support/help_record.h"

namespace tabulon::test {
namespace {

using namespace FX;

// A dialog of the shared frame with codes to watch and a readiness the test decides.
class TestDialog : public FXKPvOperationDialog {
 public:
  TestDialog(FXWindow* owner_window, const FXWString& banner, FXKPvBrowser* browser, FXuint opts,
             std::initializer_list<uint32_t> codes)
      : FXKPvOperationDialog(owner_window, u"Test", banner, nullptr, browser, opts) {
    watch(codes);
    new FXLabel(contentFrame(), "content");
    createStandardButtons();
  }
  bool isReady() override { return ready; }
  bool ready = true;
};

// Counts the refreshes that reach the controls.
class CountingLabel : public FXLabel, public FXKRefreshable {
 public:
  explicit CountingLabel(FXComposite* container) : FXLabel(container, "counter") {}
  void refresh(uint32_t mask) override { masks.push_back(mask); }
  std::vector<uint32_t> masks;
};

using OperationDialogBase = OperationDialogs;

TEST_F(OperationDialogBase, ABannerOnlyWithTextOrIconAndNoHelpInThisProgram) {
  EXPECT_FALSE(applicationHasHelp());
  for (bool banner : {false, true}) {
    SCOPED_TRACE(banner ? "with banner" : "without banner");
    TestDialog dialog(owner, banner ? FXWString(u"Describes <bold>it</bold>.") : FXWString(), browser.get(),
                      kOperationDialogOptions, {});
    EXPECT_EQ(dialog.bannerView() != nullptr, banner);
    // The content comes first without a banner; else after the banner and its separator.
    EXPECT_EQ(dialog.getFirst() == dialog.contentFrame(), !banner);
    EXPECT_EQ(dialog.contentFrame()->getPrev() != nullptr, banner);
    ASSERT_NE(dialog.okButton(), nullptr);
    ASSERT_NE(dialog.cancelButton(), nullptr);
    EXPECT_EQ(dialog.helpButton(), nullptr);
    EXPECT_EQ(dialog.operationOptions() & OPERATION_CONTEXT_HELP, 0u);
    EXPECT_TRUE(dialog.okButton()->getButtonStyle() & BUTTON_DEFAULT);
    // The toolkit's catalog texts with their accelerators.
    EXPECT_EQ(Utf8(dialog.okButton()->getText()), "OK");
    dialog.create();
    EXPECT_GE(dialog.getDefaultWidth(), 350);
    EXPECT_LE(dialog.getDefaultWidth(), 640);
    EXPECT_LE(dialog.getDefaultHeight(), 480);
  }
}

TEST_F(OperationDialogBase, OkFollowsTheWatchedCodesAgainstTheSnapshot) {
  StartWithVolume(EverydayDisk(dir), kFat.start, kFat.size, 'D');
  const uint32_t fat = PartitionId(0);
  ASSERT_TRUE(browser->prepareLocked(fat));
  const uint32_t letter = EngineQuery(ENGINE_LETTER);
  ASSERT_EQ(letter & 0xffff, uint32_t{'D'});
  const uint32_t other = 'E';

  struct Case {
    const char* name;
    FXuint options;
    bool snapshot;
    bool ok_unchanged, ok_changed, ok_set_back;
  };
  const Case cases[] = {
      {"watched letter", kOperationDialogOptions, true, false, true, false},
      {"OK always", kOperationDialogOptions | OPERATION_OK_ALWAYS, true, true, true, true},
      {"no snapshot", kOperationDialogOptions, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.snapshot) browser->refresh(~0u);  // drops the snapshot, as a queued operation does
    EngineCommand(ENGINE_ID, fat);
    TestDialog dialog(owner, u"", browser.get(), c.options, {ENGINE_LETTER});
    dialog.create();
    dialog.refresh(REFRESH_ALL);
    EXPECT_EQ(dialog.okButton()->isEnabled(), c.ok_unchanged);
    // A control writes the engine and tells the dialog.
    EngineCommand(ENGINE_LETTER, other);
    ASSERT_NE(EngineQuery(ENGINE_LETTER), letter);
    dialog.handle(&dialog, FXSEL(SEL_CHANGED, FXKPvOperationDialog::ID_LETTER), nullptr);
    EXPECT_EQ(dialog.okButton()->isEnabled(), c.ok_changed);
    EngineCommand(ENGINE_LETTER, letter);
    dialog.handle(&dialog, FXSEL(SEL_CHANGED, FXKPvOperationDialog::ID_LETTER), nullptr);
    EXPECT_EQ(dialog.okButton()->isEnabled(), c.ok_set_back);
  }
  browser->resetEngineState();
}

TEST_F(OperationDialogBase, EnterAcceptsEscapeCancelsAndACancelClosesTheContext) {
  Start({EverydayDisk(dir)});
  const uint32_t fat = PartitionId(0);
  struct Case {
    const char* name;
    FXuint key;
    FXuint result;
  };
  const Case cases[] = {{"Enter", KEY_Return, 1}, {"keypad Enter", KEY_KP_Enter, 1}, {"Escape", KEY_Escape, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(browser->prepareFormat(fat));
    ASSERT_NE(EngineQuery(ENGINE_CONTEXT_OP), 0u);
    TestDialog dialog(owner, u"Banner", browser.get(), kOperationDialogOptions | OPERATION_OK_ALWAYS, {});
    EXPECT_EQ(Run(&dialog, [&] { Key(&dialog, c.key); }), c.result);
    // OK leaves the context to the browser's queue method; a cancel closed it.
    EXPECT_EQ(EngineQuery(ENGINE_CONTEXT_OP) != 0, c.result == 1);
    browser->resetEngineState();
  }
  EXPECT_TRUE(StepNames().empty());
}

TEST_F(OperationDialogBase, AnOkAskedWhileWorkRunsEndsTheDialogWhenTheWorkIsDone) {
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "OK" : "Cancel");
    TestDialog dialog(owner, u"", browser.get(), kOperationDialogOptions | OPERATION_OK_ALWAYS, {});
    dialog.ready = false;
    int passes = 0;
    ModalScript later;
    later.dialog = &dialog;
    const FXuint result = Run(&dialog, [&] {
      dialog.handle(&dialog, FXSEL(SEL_COMMAND, accept ? FXDialogBox::ID_ACCEPT : FXDialogBox::ID_CANCEL), nullptr);
      EXPECT_TRUE(dialog.waiting());
      EXPECT_FALSE(dialog.okButton()->isEnabled());
      EXPECT_FALSE(dialog.cancelButton()->isEnabled());
      // A second press while waiting changes nothing.
      dialog.handle(&dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
      later.body = [&] {
        ++passes;
        dialog.ready = true;
      };
      app->addTimeout(&later, ModalScript::ID_PLAY, 50);
    });
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(result, accept ? 1u : 0u);
    EXPECT_FALSE(dialog.waiting());
  }
}

TEST_F(OperationDialogBase, AControlChangeRefreshesUnlessAnOpenContextCannotBeFilled) {
  Start({EverydayDisk(dir)});
  const uint32_t fat = PartitionId(0);
  TestDialog dialog(owner, u"", browser.get(), kOperationDialogOptions, {});
  auto* counter = new CountingLabel(dialog.contentFrame());
  dialog.create();
  auto changed = [&] {
    counter->masks.clear();
    dialog.handle(&dialog, FXSEL(SEL_CHANGED, FXKPvOperationDialog::ID_FILE_SYSTEM), nullptr);
    return counter->masks;
  };
  // No context open.
  ASSERT_TRUE(browser->prepareLocked(fat));
  ASSERT_EQ(EngineQuery(ENGINE_CONTEXT_OP), 0u);
  EXPECT_EQ(changed(), std::vector<uint32_t>{REFRESH_CONTROL});
  browser->resetEngineState();
  // A context open and filled.
  ASSERT_TRUE(browser->prepareFormat(fat));
  ASSERT_NE(EngineQuery(ENGINE_CONTEXT_OP), 0u);
  ASSERT_NE(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
  EXPECT_EQ(changed(), std::vector<uint32_t>{REFRESH_CONTROL});
  // The same context with a file system the partition cannot hold: FAT32 needs more clusters than
  // 16 MiB gives.
  EngineCommand(ENGINE_FS, 6);
  ASSERT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 0u);
  EXPECT_TRUE(changed().empty());
  // OK then shows why instead of closing.
  services.boxes.clear();
  EXPECT_FALSE(dialog.canAccept());
  EXPECT_EQ(services.boxes.size(), 1u);
  browser->resetEngineState();
}

TEST_F(OperationDialogBase, TheFirstUpdateRefreshesEverythingOnce) {
  TestDialog dialog(owner, u"", browser.get(), kOperationDialogOptions, {});
  auto* counter = new CountingLabel(dialog.contentFrame());
  Run(&dialog, [&] {
    app->forceRefresh();  // a second update pass
    Key(&dialog, KEY_Escape);
  });
  EXPECT_EQ(counter->masks, std::vector<uint32_t>{REFRESH_ALL});
}

// The help key on a focused button of a dialog's row opens that button's topic: OK and Cancel of
// the operation dialogs, Next, Cancel, Back and OK on the copy dialog's two pages, OK of the
// pending operations list. (This program makes no Help button.)
TEST_F(OperationDialogBase, TheHelpKeyOnAFocusedButtonOpensTheButtonsTopic) {
  // An empty second disk: the copy has a place to go.
  Start({EverydayDisk(dir), MakeImage(dir, "empty.img", {64ull << 20, "label: dos\n", {}})});
  const uint32_t fat = PartitionId(0);
  FXRegistry& settings = programSettings(app);
  settings.writeStringEntry("SETTINGS", "HelpFile", "/help/dialogs.html");
  FXKHelpOpener saved = setHelpOpener(RecordHelp);
  // What the help key opened with the focus on the button ("" for nothing or more than one).
  auto helpKeyOn = [&](FXTopWindow* dialog, FXButton* button) -> std::string {
    if (!button) return "no button";
    button->setFocus();
    EXPECT_EQ(focusedWindow(dialog), button);
    OpenedHelp().clear();
    Key(dialog, KEY_F1);
    return OpenedHelp().size() == 1 ? OpenedHelp()[0] : std::string();
  };
  const auto at = [](const char* anchor) { return std::string("file:///help/dialogs.html#") + anchor; };
  std::vector<std::pair<std::string, std::string>> rows;  // button, address opened

  ASSERT_TRUE(browser->prepareFormat(fat));
  TestDialog standard(owner, u"Banner", browser.get(), kOperationDialogOptions, {});
  standard.setHelpId(10014);
  Run(&standard, [&] {
    rows.push_back({"operation dialog: OK", helpKeyOn(&standard, standard.okButton())});
    rows.push_back({"operation dialog: Cancel", helpKeyOn(&standard, standard.cancelButton())});
    Key(&standard, KEY_Escape);
  });
  browser->resetEngineState();

  ASSERT_TRUE(browser->prepareChecked(fat));
  FXKPvCopyPartitionDialog copy(owner, browser.get(), true, kOperationDialogOptions);
  copy.setHelpId(10011);
  Run(&copy, [&] {
    rows.push_back({"copy, first page: Next", helpKeyOn(&copy, copy.nextButton())});
    // The first page's Cancel stands right after its Next.
    auto* firstCancel = dynamic_cast<FXButton*>(copy.nextButton()->getNext());
    rows.push_back({"copy, first page: Cancel", helpKeyOn(&copy, firstCancel)});
    copy.handle(&copy, FXSEL(SEL_COMMAND, FXKPvCopyPartitionDialog::ID_NEXT), nullptr);
    app->forceRefresh();
    EXPECT_EQ(copy.pages()->getCurrent(), 1);
    rows.push_back({"copy, second page: Back", helpKeyOn(&copy, copy.backButton())});
    rows.push_back({"copy, second page: OK", helpKeyOn(&copy, copy.okButton())});
    rows.push_back({"copy, second page: Cancel", helpKeyOn(&copy, copy.cancelButton())});
    Key(&copy, KEY_Escape);
  });
  browser->resetEngineState();

  FXKPvOperationsDialog pending(owner, kOperationDialogOptions);
  pending.setHelpId(10013);
  Run(&pending, [&] {
    rows.push_back({"pending operations: OK", helpKeyOn(&pending, pending.okButton())});
    Key(&pending, KEY_Return);
  });

  setHelpOpener(saved);
  settings.deleteEntry("SETTINGS", "HelpFile");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"operation dialog: OK", at("10116")},     {"operation dialog: Cancel", at("10117")},
      {"copy, first page: Next", at("10118")},   {"copy, first page: Cancel", at("10117")},
      {"copy, second page: Back", at("10119")},  {"copy, second page: OK", at("10116")},
      {"copy, second page: Cancel", at("10117")}, {"pending operations: OK", at("10116")},
  };
  EXPECT_EQ(rows, want);
  EXPECT_TRUE(StepNames().empty());
}

}  // namespace
}  // namespace tabulon::test
