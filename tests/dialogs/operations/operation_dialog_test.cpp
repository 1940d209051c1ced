// The frame every operation dialog shares, over a running engine: the banner, the buttons and the
// keys that press them, OK enabled by the watched engine codes against the operation snapshot,
// the delayed close, and what a cancel leaves in the engine.
#include "dialogs/operations/operation_dialog.h"

#include "dialogs/message_box.h"
#include "dialogs/operations/copy_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/operations/pending_list.h"
#include "dialogs/operations/properties.h"
#include "gui/views/column_chooser.h"
#include "gui/theme/header.h"
#include "gui/views/icon_list.h"
#include "gui/help.h"
#include "gui/views/text_view.h"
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
  const auto at = [](const char* anchor) { return std::string("file:///help/dialogs.html#") + anchor; };
  std::vector<std::pair<std::string, std::string>> rows;  // button, address opened

  ASSERT_TRUE(browser->prepareFormat(fat));
  TestDialog standard(owner, u"Banner", browser.get(), kOperationDialogOptions, {});
  standard.setHelpId(10014);
  Run(&standard, [&] {
    rows.push_back({"operation dialog: OK", HelpKeyOn(&standard, standard.okButton())});
    rows.push_back({"operation dialog: Cancel", HelpKeyOn(&standard, standard.cancelButton())});
    Key(&standard, KEY_Escape);
  });
  browser->resetEngineState();

  ASSERT_TRUE(browser->prepareChecked(fat));
  FXKPvCopyPartitionDialog copy(owner, browser.get(), true, kOperationDialogOptions);
  copy.setHelpId(10011);
  Run(&copy, [&] {
    rows.push_back({"copy, first page: Next", HelpKeyOn(&copy, copy.nextButton())});
    // The first page's Cancel stands right after its Next.
    auto* firstCancel = dynamic_cast<FXButton*>(copy.nextButton()->getNext());
    rows.push_back({"copy, first page: Cancel", HelpKeyOn(&copy, firstCancel)});
    copy.handle(&copy, FXSEL(SEL_COMMAND, FXKPvCopyPartitionDialog::ID_NEXT), nullptr);
    app->forceRefresh();
    EXPECT_EQ(copy.pages()->getCurrent(), 1);
    rows.push_back({"copy, second page: Back", HelpKeyOn(&copy, copy.backButton())});
    rows.push_back({"copy, second page: OK", HelpKeyOn(&copy, copy.okButton())});
    rows.push_back({"copy, second page: Cancel", HelpKeyOn(&copy, copy.cancelButton())});
    Key(&copy, KEY_Escape);
  });
  browser->resetEngineState();

  FXKPvOperationsDialog pending(owner, kOperationDialogOptions);
  pending.setHelpId(10013);
  Run(&pending, [&] {
    rows.push_back({"pending operations: OK", HelpKeyOn(&pending, pending.okButton())});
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

// The help key on each button and field of the smaller dialogs opens its own topic: the password
// dialog in both forms, the column chooser. The message box and the properties dialog name no
// topic anywhere, so the key opens nothing there (and never their owner's topic).
TEST_F(OperationDialogBase, TheHelpKeyOnTheSmallerDialogsButtonsAndFieldsOpensTheirTopics) {
  Start({EverydayDisk(dir)});
  FXRegistry& settings = programSettings(app);
  settings.writeStringEntry("SETTINGS", "HelpFile", "/help/dialogs.html");
  FXKHelpOpener saved = setHelpOpener(RecordHelp);
  const auto at = [](const char* anchor) { return std::string("file:///help/dialogs.html#") + anchor; };
  std::vector<std::pair<std::string, std::string>> rows;  // control, address opened
  // The owner names a topic: the key must not fall through to it.
  setHelpId(owner, 10004);
  const FXuint decor = DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER;

  FXKPasswordDialog password(owner, u"Password", u"Type it", decor);
  Run(&password, [&] {
    rows.push_back({"password: the password", HelpKeyOn(&password, password.passwordField())});
    rows.push_back({"password: OK", HelpKeyOn(&password, password.okButton())});
    rows.push_back({"password: Cancel", HelpKeyOn(&password, password.cancelButton())});
    Key(&password, KEY_Escape);
  });
  FXKPasswordDialog change(owner, u"Password", u"Change it", decor | FXKPasswordDialog::PASSWORD_CHANGE |
                                                                  FXKPasswordDialog::PASSWORD_USER_NAME);
  Run(&change, [&] {
    rows.push_back({"change: the user name", HelpKeyOn(&change, change.userNameField())});
    rows.push_back({"change: the old password", HelpKeyOn(&change, change.passwordField())});
    rows.push_back({"change: the new password", HelpKeyOn(&change, change.newPasswordField())});
    rows.push_back({"change: the confirmation", HelpKeyOn(&change, change.confirmField())});
    rows.push_back({"change: OK", HelpKeyOn(&change, change.okButton())});
    rows.push_back({"change: Cancel", HelpKeyOn(&change, change.cancelButton())});
    Key(&change, KEY_Escape);
  });

  auto* columns = new FXKSimpleList(owner, LAYOUT_FILL_X | LAYOUT_FILL_Y, nullptr, 0);
  columns->appendColumn(u"Name", 0, 1);
  columns->appendColumn(u"Size", 0, 2);
  columns->create();
  FXKChooseDetailsDialog chooser(owner, columns->getHeader());
  Run(&chooser, [&] {
    rows.push_back({"chooser: the rows", HelpKeyOn(&chooser, chooser.rows())});
    rows.push_back({"chooser: Move Up", HelpKeyOn(&chooser, chooser.moveUpButton())});
    rows.push_back({"chooser: Move Down", HelpKeyOn(&chooser, chooser.moveDownButton())});
    rows.push_back({"chooser: OK", HelpKeyOn(&chooser, chooser.okButton())});
    rows.push_back({"chooser: Cancel", HelpKeyOn(&chooser, chooser.cancelButton())});
    // With the focus on nothing inside, the dialog's own topic answers.
    chooser.getFocus()->killFocus();
    OpenedHelp().clear();
    Key(&chooser, KEY_F1);
    rows.push_back({"chooser: nothing focused", OpenedHelp().size() == 1 ? OpenedHelp()[0] : std::string()});
    Key(&chooser, KEY_Escape);
  });

  FXKMessageBoxRequest request;
  request.owner = owner;
  request.kind = 2;
  request.text = u"Go on?";
  request.style = kButtonYes | kButtonNo | kButtonCancel;
  FXKMessageBox box(owner, request);
  Run(&box, [&] {
    std::vector<FXButton*> buttons;
    std::function<void(FXWindow*)> collect = [&](FXWindow* parent) {
      for (FXWindow* w = parent->getFirst(); w; w = w->getNext()) {
        if (auto* b = dynamic_cast<FXButton*>(w)) buttons.push_back(b);
        collect(w);
      }
    };
    collect(&box);
    EXPECT_EQ(buttons.size(), 3u);
    for (FXButton* b : buttons)
      rows.push_back({"message box: " + Utf8(b->getText()), HelpKeyOn(&box, b)});
    Key(&box, KEY_Escape);
  });

  FXKPvPropertiesDialog properties(owner, browser.get(), FXWString(), FXWString(), nullptr, kOperationDialogOptions);
  Run(&properties, [&] {
    rows.push_back({"properties: OK", HelpKeyOn(&properties, properties.okButton())});
    Key(&properties, KEY_Return);
  });
  delete columns;

  setHelpOpener(saved);
  settings.deleteEntry("SETTINGS", "HelpFile");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"password: the password", at("1015")},
      {"password: OK", at("1000")},
      {"password: Cancel", at("1001")},
      {"change: the user name", ""},  // no topic of its own, nor around it
      {"change: the old password", at("1012")},
      {"change: the new password", at("1013")},
      {"change: the confirmation", at("1014")},
      {"change: OK", at("1000")},
      {"change: Cancel", at("1001")},
      {"chooser: the rows", at("1011")},
      {"chooser: Move Up", at("1016")},
      {"chooser: Move Down", at("1016")},
      {"chooser: OK", at("1000")},
      {"chooser: Cancel", at("1001")},
      {"chooser: nothing focused", at("1010")},
      {"message box: Yes", ""},
      {"message box: No", ""},
      {"message box: Cancel", ""},
      {"properties: OK", ""},
  };
  EXPECT_EQ(rows, want);
}

}  // namespace
}  // namespace tabulon::test
