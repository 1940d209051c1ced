#include "dialogs/operations/operation_dialog.h"

#include <string>

#include "app/catalog.h"
#include "engine/planning/placement.h"
#include "engine/common/codes.h"
#include "engine/typed/operation_steps.h"
#include "engine/typed/open_operation.h"
#include "gui/app_services.h"
#include "gui/display_text.h"
#include "gui/browser.h"
#include "gui/dialog_fit.h"
#include "gui/help.h"
#include "gui/views/text_view.h"
#include "gui/widgets/button.h"

using namespace FX;

bool applicationHasHelp() { return false; }

namespace {
constexpr FXColor kBannerBackground = FXRGB(255, 255, 255);
}  // namespace

// ---- the shared frame

FXDEFMAP(FXKOperationDialog) FXKOperationDialogMap[] = {
    FXK_PAINTED_MAP(FXKOperationDialog),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_ACCEPT, FXKOperationDialog::onCmdAccept),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKOperationDialog::onCmdCancel),
    FXMAPFUNC(SEL_COMMAND, FXKOperationDialog::ID_APPLY, FXKOperationDialog::onCmdApply),
    FXMAPFUNC(SEL_COMMAND, FXKOperationDialog::ID_HELP, FXKOperationDialog::onCmdHelp),
    FXMAPFUNC(SEL_CHORE, FXKOperationDialog::ID_WAIT, FXKOperationDialog::onChoreWait),
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKOperationDialog::onHelpTopic),
};
FXIMPLEMENT_ABSTRACT(FXKOperationDialog, FXDialogBox, FXKOperationDialogMap, ARRAYNUMBER(FXKOperationDialogMap))

FXKOperationDialog::FXKOperationDialog(FXWindow* owner_window, const FXWString& title_text, const FXWString& banner,
                                       FXIcon* banner_icon, FXuint opts)
    // Our own option bits stay with us: the toolkit reads the word as its own.
    : FXDialogBox(owner_window, fx(title_text), opts & ~(OPERATION_CONTEXT_HELP | OPERATION_OK_ALWAYS), 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0),
      options_(opts) {
  if (banner_icon || !banner.isEmpty()) {
    auto* row = new FXHorizontalFrame(this, LAYOUT_FILL_X, 0, 0, 0, 0, 5, 5, 5, 5, 0, 0);
    row->setBackColor(kBannerBackground);
    banner_ = new FXKTextView(row, nullptr, 0, TEXTVIEW_BASECOLOR | HSCROLLING_OFF | VSCROLLING_OFF | LAYOUT_FILL_X |
                                                   LAYOUT_CENTER_Y);
    banner_->setBackColor(kBannerBackground);
    banner_->setText(banner);
    auto* picture = new FXLabel(row, FXString::null, banner_icon, ICON_AFTER_TEXT | LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
    picture->setBackColor(kBannerBackground);
    new FXHorizontalSeparator(this, SEPARATOR_GROOVE | LAYOUT_FILL_X, 0, 0, 0, 0, 1, 1, 0, 0);
  }
  content_ = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
  bindHelpKey(this);
}

FXKOperationDialog::~FXKOperationDialog() {
  if (wait_chore_) getApp()->removeChore(this, FXSEL(SEL_CHORE, ID_WAIT));
}

void FXKOperationDialog::create() {
  FXDialogBox::create();
  scrollOverTallDialog(this, content_, button_row_);
  giveFirstFocus();
}

namespace {
// The shown, enabled window marked initial, depth first.
FXWindow* findInitial(FXWindow* window) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext()) {
    if (!child->shown() || !child->isEnabled()) continue;
    if (child->isInitial()) return child;
    if (FXWindow* found = findInitial(child)) return found;
  }
  return nullptr;
}
}  // namespace

void FXKOperationDialog::giveFirstFocus() {
  if (!id()) return;
  FXWindow* keys = this;
  while (keys->getFocus()) keys = keys->getFocus();
  if (keys != this && keys->shown() && keys->isEnabled() && keys->canFocus()) return;
  // A control that gave the focus up leaves its frames in the chain, holding the keys for nobody.
  if (getFocus()) getFocus()->killFocus();
  FXEvent event{};
  FXWindow* initial = findInitial(this);
  if (initial && initial->handle(this, FXSEL(SEL_FOCUS_SELF, 0), &event)) return;
  // Tab's order from the top: the first control that takes the focus.
  handle(this, FXSEL(SEL_FOCUS_NEXT, 0), &event);
}

void FXKOperationDialog::destroy() {
  if (wait_chore_) {
    getApp()->removeChore(this, FXSEL(SEL_CHORE, ID_WAIT));
    wait_chore_ = false;
  }
  FXDialogBox::destroy();
}

void FXKOperationDialog::createButtons(uint32_t mask, uint32_t defaults) {
  auto* row = new FXHorizontalFrame(content_, LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 10, 0, 4, 4);
  button_row_ = row;
  auto make = [&](uint32_t bit, uint32_t text, FXSelector id) {
    FXuint style = BUTTON_NORMAL;
    if (defaults & bit) style |= BUTTON_INITIAL | BUTTON_DEFAULT;
    return new FXKButton(row, catalogFX(text), nullptr, this, id, style, 0, 0, 0, 0, 20, 20, 2, 2);
  };
  if (mask & BUTTON_OK) ok_ = make(BUTTON_OK, MSG_BUTTON_OK, FXDialogBox::ID_ACCEPT);
  if (mask & BUTTON_CANCEL) cancel_ = make(BUTTON_CANCEL, MSG_BUTTON_CANCEL, FXDialogBox::ID_CANCEL);
  if (mask & BUTTON_APPLY) {
    apply_ = make(BUTTON_APPLY, MSG_BUTTON_APPLY, ID_APPLY);
    apply_->disable();
  }
  if ((mask & BUTTON_HELP) && applicationHasHelp()) help_ = make(BUTTON_HELP, MSG_BUTTON_HELP, ID_HELP);
}

void FXKOperationDialog::showFieldNote(const FXWString& text) {
  // A row moved elsewhere (the copy dialog's, onto its page) leaves the note at the content's end.
  note_ = showNoteLine(note_, content_, button_row_, text);
}

void FXKOperationDialog::finish(bool accept) {
  FXDialogBox::handle(this, FXSEL(SEL_COMMAND, accept ? FXDialogBox::ID_ACCEPT : FXDialogBox::ID_CANCEL), nullptr);
}

long FXKOperationDialog::onCmdAccept(FXObject* sender, FXSelector sel, void* ptr) {
  if (wait_chore_ || !canAccept()) return 1;
  if (isReady()) return FXDialogBox::onCmdAccept(sender, sel, ptr);
  waitUntilReady(true);
  return 1;
}

long FXKOperationDialog::onCmdCancel(FXObject* sender, FXSelector sel, void* ptr) {
  if (wait_chore_ || !canCancel()) return 1;
  if (isReady()) return FXDialogBox::onCmdCancel(sender, sel, ptr);
  waitUntilReady(false);
  return 1;
}

void FXKOperationDialog::waitUntilReady(bool accept) {
  getApp()->beginWaitCursor();
  for (FXButton* b : {ok_, cancel_, apply_})
    if (b) b->disable();
  getApp()->removeChore(this, FXSEL(SEL_CHORE, ID_WAIT));
  // A chore runs once per pass of the event loop, and a pending chore keeps the loop from
  // sleeping: no wake-up message is needed.
  getApp()->addChore(this, FXSEL(SEL_CHORE, ID_WAIT));
  wait_chore_ = true;
  accept_pending_ = accept;
}

long FXKOperationDialog::onChoreWait(FXObject*, FXSelector, void*) {
  wait_chore_ = false;
  if (isReady()) {
    getApp()->endWaitCursor();
    if (accept_pending_)
      FXDialogBox::onCmdAccept(this, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
    else
      FXDialogBox::onCmdCancel(this, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
  } else {
    getApp()->addChore(this, FXSEL(SEL_CHORE, ID_WAIT));
    wait_chore_ = true;
  }
  return 1;
}

long FXKOperationDialog::onCmdApply(FXObject*, FXSelector, void*) {
  if (apply() && apply_) apply_->disable();
  return 1;
}

long FXKOperationDialog::onCmdHelp(FXObject*, FXSelector, void*) {
  showTopicHelp(this, programSettings(getApp()));
  return 1;
}

// ---- the partition engine's dialogs

FXDEFMAP(FXKPvOperationDialog) FXKPvOperationDialogMap[] = {
    FXMAPFUNCS(SEL_CHANGED, FXKPvOperationDialog::ID_CONTROL_FIRST, FXKPvOperationDialog::ID_CONTROL_LAST,
               FXKPvOperationDialog::onChangedControl),
    FXMAPFUNC(SEL_UPDATE, 0, FXKPvOperationDialog::onUpdate),
};
FXIMPLEMENT(FXKPvOperationDialog, FXKOperationDialog, FXKPvOperationDialogMap, ARRAYNUMBER(FXKPvOperationDialogMap))

FXKPvOperationDialog::FXKPvOperationDialog(FXWindow* owner_window, const FXWString& title_text,
                                           const FXWString& banner, FXIcon* banner_icon,
                                           FXKPvBrowser* operation_browser, FXuint opts)
    : FXKOperationDialog(owner_window, title_text, banner, banner_icon,
                         applicationHasHelp() ? opts | OPERATION_CONTEXT_HELP : opts),
      browser_(operation_browser) {}

FXIcon* FXKPvOperationDialog::operationIcon(const char* name) {
  FXKAppServices* services = FXKAppServices::current();
  return services ? services->createIcon(name) : nullptr;
}

void FXKPvOperationDialog::createStandardButtons() {
  createButtons(BUTTON_OK | BUTTON_CANCEL | BUTTON_HELP, BUTTON_OK);
}

FXint FXKPvOperationDialog::getDefaultWidth() {
  const FXint natural = FXKOperationDialog::getDefaultWidth();
  return natural < min_width_ ? min_width_ : natural;
}

FXuint FXKPvOperationDialog::execute(FXuint placement) {
  const FXuint result = FXKOperationDialog::execute(placement);
  if (result == 0) OpenOperation::close();
  return result;
}

bool FXKPvOperationDialog::isModified() const {
  if (!browser_ || !browser_->snapshot()) return true;
  for (uint32_t code : watched_)
    if (browser_->isChanged(code)) return true;
  return false;
}

void FXKPvOperationDialog::giveStandardButtonsHelp() {
  ::setHelpId(okButton(), kHelpOk);
  ::setHelpId(cancelButton(), kHelpCancel);
  ::setHelpId(helpButton(), kHelpHelp);
}

void FXKPvOperationDialog::refresh(uint32_t mask) {
  giveStandardButtonsHelp();
  if (FXButton* ok = okButton()) {
    if ((operationOptions() & OPERATION_OK_ALWAYS) || isModified())
      ok->enable();
    else
      ok->disable();
  }
  refreshChildren(this, mask);
}

namespace {

// What the person set in the open context, to set again in a context opened anew.
struct ContextValues {
  bool open = false;
  uint32_t disk = 0, begin = 0, size = 0, fs = 0, block = 0, current_disk = 0;
  bool primary = false, desired = false;
  FXWString label;
};

ContextValues takeContextValues() {
  ContextValues v;
  v.open = OpenOperation::isOpen();
  if (!v.open) return v;
  v.disk = OpenOperation::disk();
  const SectorRange place = OpenOperation::place();
  v.begin = place.begin;
  v.size = place.size;
  v.primary = OpenOperation::isPrimary();
  v.fs = OpenOperation::fileSystem();
  v.block = OpenOperation::clusterSize();
  v.desired = !OpenOperation::clusterChosenByEngine();
  v.label = engineTextToString();
  v.current_disk = CurrentDisk();
  return v;
}

// Sets each value that differs from the new context's, in the order the queue methods send them.
void putContextValues(const ContextValues& v) {
  if (!v.open || !OpenOperation::isOpen()) return;
  if (OpenOperation::disk() != v.disk) OpenOperation::setDisk(v.disk);
  if (OpenOperation::fileSystem() != v.fs) OpenOperation::setFileSystem(v.fs);
  if (OpenOperation::isPrimary() != v.primary) OpenOperation::setPrimary(v.primary);
  if (OpenOperation::place().begin != v.begin) OpenOperation::setBegin(v.begin);
  if (OpenOperation::place().size != v.size) OpenOperation::setSize(v.size);
  if (v.desired && OpenOperation::clusterSize() != v.block) OpenOperation::setClusterSize(v.block);
  if (engineTextToString() != v.label) setEngineText(v.label);
  if (CurrentDisk() != v.current_disk) MakeDiskCurrent(v.current_disk);
}

}  // namespace

uint32_t queuedStepCount() {
  uint32_t n = 0;
  while (StepName(StepDirection::kUndo, n)) ++n;
  return n;
}

bool FXKPvOperationDialog::canAccept() {
  if (OpenOperation::isOpen() && !OpenOperation::isFilled()) {
    showEngineRefusal(this);
    return false;
  }
  if (!queue_ || step_queued_) return true;
  // The preparation after a refusal runs on a worker while events are handled: a second OK then
  // waits for the first.
  if (queueing_) return false;
  queueing_ = true;
  const ContextValues values = takeContextValues();
  if (queue_()) {
    queueing_ = false;
    step_queued_ = true;
    return true;
  }
  // The reason is read before anything else asks the engine: the next call overwrites it.
  const FXWString why = engineRefusalText();
  const bool reopened = reopen_ && reopen_();
  queueing_ = false;
  if (!reopened) {
    // Without its context the dialog has nothing left to edit: it ends as a cancel would.
    showRefusalText(this, why);
    FXDialogBox::onCmdCancel(this, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
    return false;
  }
  if (values.open && !OpenOperation::isOpen()) openOwnContext();
  putContextValues(values);
  refresh(REFRESH_ALL);
  showRefusalText(this, why);
  return false;
}

long FXKPvOperationDialog::onChangedControl(FXObject*, FXSelector, void*) {
  // While a context is open but cannot be filled the controls' values are half made: they are
  // re-read once the engine can fill it.
  if (!OpenOperation::isOpen() || OpenOperation::isFilled()) refresh(REFRESH_CONTROL);
  return 0;
}

long FXKPvOperationDialog::onUpdate(FXObject* sender, FXSelector sel, void* ptr) {
  FXKOperationDialog::onUpdate(sender, sel, ptr);
  if (pending_refresh_ != 0) {
    const uint32_t mask = pending_refresh_;
    pending_refresh_ = 0;
    refresh(mask);
  }
  // A refresh may disable the control with the focus (OK while nothing changed); the keyboard
  // must not go dead with it. Asked here, between events, never while the focus is on its way.
  giveFirstFocus();
  return 1;
}

namespace {

// The catalog's words for the engine's own refusals (those without a file system's coded text).
uint32_t refusalMessage(uint32_t error) {
  switch (error) {
    case kEngineNoRoom: return MSG_REFUSED_NO_ROOM;
    case kEngineNoPlace: return MSG_REFUSED_NO_TABLE_ENTRY;
    case kEngineNothingChanges: return MSG_RESIZE_CHANGES_NOTHING;
    case kEngineInUse: return MSG_REFUSED_IN_USE;
    case kEngineReadOnlyDisk: return MSG_REFUSED_READ_ONLY;
    case kEngineTypeRefused: return MSG_REFUSED_TYPE;
    case kEngineMinimumFailed: return MSG_REFUSED_MINIMUM;
    case kEngineNoContext:
    case kEngineNoDisk:
    case kEngineNoHolder: return MSG_REFUSED_NO_PLACE;
    default: return 0;
  }
}

}  // namespace

void showRefusalText(FXWindow* owner, const FXWString& reason, uint32_t message) {
  FXKAppServices* services = FXKAppServices::current();
  FXWString text;
  text.formatMessage(messageText(message), FXFormattable(reason));
  // Without an application (a window made on a plain toolkit application) there is no box to show.
  if (services) services->messageBox(owner, 0, text, FXWString(), 0, FXWString());
}

namespace {
// The file system's own words for the resizer's last error, else its code's text.
FXWString resizerErrorText(uint32_t code, const std::string& engine_text) {
  FXKAppServices* services = FXKAppServices::current();
  FXWString text = services ? services->operationText(static_cast<int>(code), engine_text.c_str()) : FXWString();
  if (text.isEmpty()) {
    for (char c : engine_text) text += static_cast<UChar>(static_cast<unsigned char>(c));
  }
  if (text.isEmpty()) text = messageText(MSG_UNKNOWN_RESIZE_ERROR);
  return text;
}

FXWString resizerErrorText() {
  const ResizerError error = OpenOperation::resizerError();
  return resizerErrorText(error.code, error.text);
}
}  // namespace

FXWString engineRefusalText() {
  // A step the engine dropped keeps its own reason; the flush that dropped it answers its own.
  // (The error value is read first: any other question clears it.)
  return refusalTextOf(OpenOperation::lastRefusal().reason());
}

FXWString refusalTextOf(uint32_t error) {
  if (OpenOperation::resizerErrorCode() == 0 && refusalMessage(error)) return messageText(refusalMessage(error));
  return resizerErrorText();
}

FXWString planRefusalText(const FXKPlanRefusal& refusal) {
  switch (refusal.kind) {
    case FXKPlanRefusal::kPlace:
      return refusal.error == kEngineVolumeErrors ? volumeErrorReason(refusal.resizerError, refusal.resizerText.c_str())
                                                  : messageText(MSG_REFUSED_NO_TABLE_ENTRY);
    case FXKPlanRefusal::kStep:
      if (refusal.resizerError == 0 && refusalMessage(refusal.error)) return messageText(refusalMessage(refusal.error));
      return resizerErrorText(refusal.resizerError, refusal.resizerText);
    case FXKPlanRefusal::kNoRoom:
      return messageText(MSG_WIZARD_NO_ROOM_GATHERED);
    case FXKPlanRefusal::kNoPlace:
      return messageText(MSG_NO_PLACE_FOR_PARTITION);
    default:
      return FXWString();
  }
}

FXWString placeRefusalText(uint32_t error) {
  switch (error) {
    case kEngineVolumeErrors: return refusedVolumeReason();
    case kEngineNoPlace: return messageText(MSG_REFUSED_NO_TABLE_ENTRY);
    default: return FXWString();
  }
}

void showEngineRefusal(FXWindow* owner) {
  const FXWString text = resizerErrorText();
  // Without an application (a window made on a plain toolkit application) there is no box to show.
  if (FXKAppServices* services = FXKAppServices::current())
    services->messageBox(owner, 0, text, FXWString(), 0, FXWString());
}
