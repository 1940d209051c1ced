#pragma once
// The frame every operation dialog shares: a white banner with the operation's description and
// icon, a content area, and a right-aligned row of standard buttons. OK and Cancel may be delayed
// until background work is done; the request is kept and completed then.
//
// FXKPvOperationDialog adds the partition engine: the engine keeps the one open operation context
// that the browser prepared before the dialog exists, the dialog's controls write it as the user
// edits, and the browser queues the operation from it when the dialog ends with OK. The dialog
// holds no result of its own.
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <set>
#include <utility>

#include "app/message_names.h"
#include "gui/fox.h"
#include "gui/refresh.h"
#include "gui/theme/theme.h"
#include "gui/widgets/spinner.h"

class FXKPvBrowser;
struct FXKPlanRefusal;
class FXKTextView;

// Option bits of our own in the dialogs' option word, beside the toolkit's decorations.
enum : FX::FXuint {
  OPERATION_CONTEXT_HELP = 0x2000000,  // the title bar offers context help
  OPERATION_OK_ALWAYS = 0x80000000,    // OK is enabled whether or not anything changed
};
// The decorations the command handlers give every operation dialog: title, close box, border.
inline constexpr FX::FXuint kOperationDialogOptions = FX::DECOR_TITLE | FX::DECOR_CLOSE | FX::DECOR_BORDER;

// Whether the program has help to offer from a dialog. This program ships no help file: its
// dialogs make no Help button and no context-help decoration.
bool applicationHasHelp();

class FXKOperationDialog : public FX::FXDialogBox, public FXKPainted, public FXKFieldNotes {
  FXDECLARE_ABSTRACT(FXKOperationDialog)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum {
    ID_HELP = FX::FXDialogBox::ID_LAST,
    ID_APPLY,
    ID_WAIT,
    ID_LAST
  };
  // Buttons of createButtons by their bits.
  enum : uint32_t { BUTTON_OK = 1, BUTTON_CANCEL = 2, BUTTON_APPLY = 4, BUTTON_HELP = 8 };

  // owner: the window the dialog belongs to; banner: mark-up text; icon may be null. With neither
  // icon nor banner text there is no banner.
  FXKOperationDialog(FX::FXWindow* owner, const FXWString& title, const FXWString& banner, FX::FXIcon* icon,
                     FX::FXuint options);
  ~FXKOperationDialog() override;

  void create() override;
  void destroy() override;

  // The button row: mask says which buttons, defaults which one Enter presses.
  void createButtons(uint32_t mask, uint32_t defaults);
  // Keeps an OK (accept) or Cancel request until isReady answers true.
  void waitUntilReady(bool accept);

  virtual bool canAccept() { return true; }
  virtual bool canCancel() { return true; }
  virtual bool apply() { return true; }
  virtual bool isReady() { return true; }

  FX::FXVerticalFrame* contentFrame() const { return content_; }
  FX::FXButton* okButton() const { return ok_; }
  FX::FXButton* cancelButton() const { return cancel_; }
  FX::FXButton* applyButton() const { return apply_; }
  FX::FXButton* helpButton() const { return help_; }
  FXKTextView* bannerView() const { return banner_; }
  // A field's note above the buttons (what a typed value came to); empty takes it away.
  void showFieldNote(const FXWString& text) override;
  FX::FXLabel* noteLine() const { return note_; }
  bool waiting() const { return wait_chore_; }
  FX::FXuint operationOptions() const { return options_; }

  // The help topic of the dialog (given by the command that opens it).
  void setHelpId(uint32_t id) { help_id_ = id; }
  uint32_t helpId() const { return help_id_; }

  long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
  long onCmdApply(FX::FXObject*, FX::FXSelector, void*);
  long onCmdHelp(FX::FXObject*, FX::FXSelector, void*);
  long onChoreWait(FX::FXObject*, FX::FXSelector, void*);
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*) { return static_cast<long>(help_id_); }

 protected:
  FXKOperationDialog() = default;
  // Keys go to the window with the focus: a dialog without one ignores the keyboard until a
  // click. The default button takes the focus when it can, else the first control that can.
  void giveFirstFocus();

 private:
  void finish(bool accept);
  FX::FXVerticalFrame* content_ = nullptr;
  FX::FXButton* apply_ = nullptr;
  FX::FXButton* ok_ = nullptr;
  FX::FXButton* cancel_ = nullptr;
  FX::FXButton* help_ = nullptr;
  FXKTextView* banner_ = nullptr;
  FX::FXLabel* note_ = nullptr;
  FX::FXWindow* button_row_ = nullptr;
  bool wait_chore_ = false;
  bool accept_pending_ = false;
  FX::FXuint options_ = 0;
  uint32_t help_id_ = 0;
};

class FXKPvOperationDialog : public FXKOperationDialog, public FXKRefreshable {
  FXDECLARE(FXKPvOperationDialog)
 public:
  // Identifiers of the controls, whose changes make the dialog re-read the engine
  // (ID_CONTROL_FIRST..ID_CONTROL_LAST), and of the dialogs' own parts after them.
  enum {
    ID_CONTROL_FIRST = FXKOperationDialog::ID_LAST,
    ID_SPINNER = ID_CONTROL_FIRST + 1,
    ID_CLUSTER_TABLE = ID_CONTROL_FIRST + 2,
    ID_FORMAT_FIRST = ID_CONTROL_FIRST + 5,
    ID_LABEL = ID_CONTROL_FIRST + 6,
    ID_LETTER = ID_CONTROL_FIRST + 7,
    ID_FILE_SYSTEM = ID_CONTROL_FIRST + 8,
    ID_CLUSTER = ID_CONTROL_FIRST + 9,
    ID_PRIMARY = ID_CONTROL_FIRST + 10,
    ID_CONTROL_LAST = ID_PRIMARY,
    ID_PASSES = ID_CONTROL_FIRST + 12,
    ID_TYPE_LIST = ID_PASSES,
    ID_DESTROY_DATA = ID_CONTROL_FIRST + 13,
    ID_LAST
  };
  // Help topics of the standard buttons: the help key on a focused button opens its own.
  static constexpr uint32_t kHelpOk = 10116, kHelpCancel = 10117, kHelpHelp = 10121;

  FXKPvOperationDialog(FX::FXWindow* owner, const FXWString& title, const FXWString& banner, FX::FXIcon* icon,
                       FXKPvBrowser* browser, FX::FXuint options);

  // OK, Cancel and (with help) Help, OK the default button.
  void createStandardButtons();

  FX::FXint getDefaultWidth() override;
  // Runs the dialog; a cancel or close closes the operation context prepared for it.
  FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_OWNER) override;
  // Re-reads everything the mask names: OK's state, then every control.
  void refresh(uint32_t mask) override;
  // A refresh that waits for the next GUI update (the dialog's controls exist by then).
  void requestRefresh(uint32_t mask) { pending_refresh_ |= mask; }

  // OK with a context that the engine cannot fill shows the engine's word on it and keeps the
  // dialog open. With a step given (setStep), OK queues it: a step the engine refuses shows the
  // engine's reason, and the dialog stays open on the context made again with the person's values.
  bool canAccept() override;

  // The step OK queues: queue answers whether the engine kept it; reopen prepares the operation's
  // context again after a refusal (false when it cannot, which ends the dialog as a cancel).
  void setStep(std::function<bool()> queue, std::function<bool()> reopen) {
    queue_ = std::move(queue);
    reopen_ = std::move(reopen);
  }
  // Whether OK queued the step.
  bool stepQueued() const { return step_queued_; }
  // After a refused step: opens the context the dialog opens itself (none here), before the
  // person's values are set in it again.
  virtual void openOwnContext() {}

  FXKPvBrowser* browser() const { return browser_; }
  const std::set<uint32_t>& watchedCodes() const { return watched_; }
  // Whether a watched code differs from the browser's operation snapshot (true without one).
  bool isModified() const;

  long onChangedControl(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvOperationDialog() = default;
  void watch(std::initializer_list<uint32_t> codes) { watched_.insert(codes); }
  void setMinimumWidth(FX::FXint minimum) { min_width_ = minimum; }
  // Gives OK, Cancel and Help (those that exist) their help topics.
  void giveStandardButtonsHelp();
  // The 32-pixel icon of an operation from the program's data; null without an application.
  static FX::FXIcon* operationIcon(const char* name);

 private:
  FXKPvBrowser* browser_ = nullptr;
  std::set<uint32_t> watched_;
  FX::FXint min_width_ = 350;
  uint32_t pending_refresh_ = REFRESH_ALL;
  std::function<bool()> queue_;
  std::function<bool()> reopen_;
  bool step_queued_ = false;
  bool queueing_ = false;
};

// The number of steps queued now (what undo can take back).
uint32_t queuedStepCount();
// The engine's reason for the request it turned down last: its file system's coded text, else the
// catalog's word for its own refusal, else a general one.
FXWString engineRefusalText();
// The same for an error value read before (the file system's coded text still comes from the engine).
FXWString refusalTextOf(uint32_t error);
// The words for a refusal the partition planning kept, all of it read when it happened.
FXWString planRefusalText(const FXKPlanRefusal& refusal);

// Shows the reason a step was not queued, owned by window, in the words of that message (one
// with the reason as its argument).
void showRefusalText(FX::FXWindow* owner, const FXWString& reason, uint32_t message = MSG_STEP_REFUSED);
// The reason a place was refused that is not about the room it offers, for the engine's error value:
// the volume's own errors (read from the engine: asked right after the refusal), or a disk without a
// free table entry; empty for any other.
FXWString placeRefusalText(uint32_t error);
// Shows the engine's message for a request it turned down (its coded text, else a general one),
// owned by window.
void showEngineRefusal(FX::FXWindow* owner);
