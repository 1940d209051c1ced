/*
 * Shows the progress of long work in two bars, with a description, a time estimate and an optional
 * Cancel button. The setters pack their value into a message, and send() has it handled through
 * the application's GUI-thread call, where onCmdUpdate() changes the widgets. Cancelling first
 * asks in a separate box whose answer comes back as another message; only Yes reaches the virtual
 * requestCancel(). The derived dialog also cancels the engine's work and can drive the current bar
 * from a timer, for a phase whose length is known as a time.
 */
#include "dialogs/pending.h"

#include <chrono>

#include "app/catalog.h"
#include "app/text_format.h"
#include "dialogs/message_box.h"
#include "engine/typed/partition_properties.h"
#include "gui/app_services.h"
#include "gui/views/text_view.h"
#include "gui/widgets/button.h"

using namespace FX;

// The update ids are mapped as one range, so an id meant for onCmdUpdate() must lie between
// ID_DESCRIPTION and ID_CANCEL_ENABLED. Closing the window takes the same path as Cancel.
FXDEFMAP(FXKPendingDialog) FXKPendingDialogMap[] = {
    FXK_PAINTED_MAP(FXKPendingDialog),
    FXMAPFUNCS(SEL_COMMAND, FXKPendingDialog::ID_DESCRIPTION, FXKPendingDialog::ID_CANCEL_ENABLED,
               FXKPendingDialog::onCmdUpdate),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKPendingDialog::onCmdCancel),
    FXMAPFUNC(SEL_CLOSE, 0, FXKPendingDialog::onCmdCancel),
    FXMAPFUNC(SEL_COMMAND, FXKPendingDialog::ID_CONFIRM_ANSWER, FXKPendingDialog::onCmdConfirmAnswer),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKPendingDialog::onKeyPress),
};
FXIMPLEMENT(FXKPendingDialog, FXDialogBox, FXKPendingDialogMap, ARRAYNUMBER(FXKPendingDialogMap))

FXDEFMAP(FXKPvPendingDialog) FXKPvPendingDialogMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKPendingDialog::ID_START_CLOCK, FXKPvPendingDialog::onCmdStartClock),
    FXMAPFUNC(SEL_TIMEOUT, FXKPendingDialog::ID_CLOCK_TICK, FXKPvPendingDialog::onClockTick),
};
FXIMPLEMENT(FXKPvPendingDialog, FXKPendingDialog, FXKPvPendingDialogMap, ARRAYNUMBER(FXKPvPendingDialogMap))

time_t (*FXKPendingDialog::clock)() = [] { return time(nullptr); };

namespace {
// These are child positions in the switcher and must match the order in which the constructor adds
// the bar and the two labels.
enum { kPanelProgress = 0, kPanelChecking = 1, kPanelCancelling = 2 };
}

FXKPendingDialog::FXKPendingDialog(FXKAppServices* services, FXWindow* owner_window, const FXWString& caption,
                                   FXuint opts)
    : FXDialogBox(owner_window, fx(caption), opts, 0, 0, 370, 0, 10, 10, 10, 10, 4, 4), app_(services) {
  FXIcon* picture = services ? services->createIcon("banner.png") : nullptr;
  if (picture) {
    // The window widens by the banner: the content keeps its own width beside it.
    width += picture->getWidth();
    auto* row = new FXHorizontalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    banner_ = new FXVerticalFrame(row, LAYOUT_FILL_Y | LAYOUT_FIX_WIDTH, 0, 0, picture->getWidth(), 0, 0, 0, 0, 0,
                                  0, 0);
    new FXLabel(banner_, FXString::null, picture, LAYOUT_TOP, 0, 0, 0, 0, 0, 0, 0, 0);
    FXIcon* logo = services->createIcon("kestrin.png");
    if (logo) new FXLabel(banner_, FXString::null, logo, LAYOUT_TOP, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  // The banner's parent is the row made above, so the content lands beside the banner. Without a
  // picture it goes straight into the dialog.
  content_ = new FXVerticalFrame(banner_ ? static_cast<FXComposite*>(banner_->getParent()) : this,
                                 LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  // Room for a report entry of a few lines, so a longer description never pushes the bars out.
  auto* text_frame = new FXVerticalFrame(content_, LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT | FRAME_NONE, 0, 0, 0,
                                         5 * getApp()->getNormalFont()->getFontHeight(), 4, 4, 4, 4, 4, 4);
  text_frame->setBackColor(getApp()->getBackColor());
  description_ = new FXKTextView(text_frame, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y | HSCROLLER_NEVER);
  caption_ = new FXLabel(content_, catalogFX(MSG_CURRENT_PROGRESS), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  switcher_ = new FXSwitcher(content_, LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT, 0, 0, 0, 30, 0, 0, 0, 0);
  current_ = new FXKProgressBar(switcher_, nullptr, 0, PROGRESSBAR_NORMAL | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  new FXLabel(switcher_, catalogFX(MSG_CHECKING_PARTITION), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  new FXLabel(switcher_, catalogFX(MSG_CANCELLING), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_CENTER_Y);
  auto* row = new FXHorizontalFrame(content_, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  new FXLabel(row, catalogFX(MSG_TOTAL_PROGRESS), nullptr, JUSTIFY_LEFT);
  estimate_ = new FXLabel(row, catalogFX(MSG_ESTIMATED_TIME_COMPUTING), nullptr, JUSTIFY_RIGHT | LAYOUT_FILL_X);
  total_ = new FXKProgressBar(content_, nullptr, 0, PROGRESSBAR_NORMAL | LAYOUT_FILL_X);
  // Without DECOR_CLOSE there is no button and cancel_ stays null; the cancel and key handlers
  // take that to mean the work cannot be cancelled.
  if (opts & DECOR_CLOSE) {
    auto* buttons = new FXHorizontalFrame(content_, LAYOUT_RIGHT | LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    cancel_ = new FXKButton(buttons, catalogFX(MSG_WIZARD_CANCEL), nullptr, this, FXDialogBox::ID_CANCEL,
                           BUTTON_NORMAL | LAYOUT_RIGHT | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 80, 25);
  }
  // This has to follow the building of all the controls, because it measures the dialog's default
  // width with them in place.
  widenForEstimates();
  start_time_ = clock();
  // Dating the last estimate 9 seconds back lets the first one appear once 2 seconds have passed,
  // as 2 + 9 is more than the 10 that updateEstimate() waits.
  last_estimate_time_ = start_time_ - 9;
}

// Both boxes belong to this dialog: the question still in use and the answered one kept for later
// deletion. Either may be null.
FXKPendingDialog::~FXKPendingDialog() {
  delete confirm_;
  delete retired_;
}

void FXKPendingDialog::resetClock() {
  // With 0 here no new estimate can count as lower, so the first one after a reset depends on the
  // time test alone.
  last_estimate_ = 0;
  start_time_ = clock();
  last_estimate_time_ = start_time_ - 9;
}

namespace {
struct update_call {
  FXKPendingDialog* window;
  FXuint id;
  void* data;
};
}  // namespace

// The record lives on this stack and is passed by address, so the call must have finished before
// send() returns. Going through handle() lets a derived class's message map take part, as
// ID_START_CLOCK needs. Without services the handler runs directly on the calling thread.
void FXKPendingDialog::send(FXuint id, void* ptr) {
  update_call call{this, id, ptr};
  auto run = [](void* p) {
    auto* c = static_cast<update_call*>(p);
    return static_cast<int>(c->window->handle(c->window, FXSEL(SEL_COMMAND, c->id), c->data));
  };
  if (app_)
    app_->callOnGuiThread(run, &call);
  else
    run(&call);
}

// Carries a number in the message's pointer argument; onCmdUpdate() casts it back and never
// follows it.
static void* word(uint32_t value) { return reinterpret_cast<void*>(static_cast<FXuval>(value)); }

// Only the address of the text travels, so the caller's string must stay alive until the message
// is handled.
void FXKPendingDialog::setDescription(const FXWString& text) { send(ID_DESCRIPTION, const_cast<FXWString*>(&text)); }
void FXKPendingDialog::setCurrentProgress(uint32_t position) { send(ID_CURRENT_PROGRESS, word(position)); }
void FXKPendingDialog::setCurrentTotal(uint32_t total) { send(ID_CURRENT_TOTAL, word(total)); }
void FXKPendingDialog::setStatusText(const FXWString& text) { send(ID_STATUS_TEXT, const_cast<FXWString*>(&text)); }
void FXKPendingDialog::showCurrentCaption(bool show) {
  send(ID_SHOW_PANEL, word(show ? kPanelChecking : kPanelProgress));
}
void FXKPendingDialog::setTotalProgress(uint32_t position) { send(ID_TOTAL_PROGRESS, word(position)); }
void FXKPendingDialog::setTotalTotal(uint32_t total) { send(ID_TOTAL_TOTAL, word(total)); }
void FXKPendingDialog::setCancelEnabled(bool enabled) { send(ID_CANCEL_ENABLED, word(enabled ? 1 : 0)); }

void FXKPendingDialog::setBannerColor(FXColor color) {
  // The bases of the application have no colour of their own (0): the column keeps the window's.
  if (!banner_ || !color) return;
  banner_->setBackColor(color);
  // The labels in the column paint their own background, so each is coloured along with the
  // column.
  for (FXWindow* child = banner_->getFirst(); child; child = child->getNext()) child->setBackColor(color);
}

long FXKPendingDialog::onCmdUpdate(FXObject*, FXSelector sel, void* ptr) {
  // Meaningful only for the ids that carry a number; for the two text ids the pointer is a string
  // and this value is not used.
  auto value = static_cast<uint32_t>(reinterpret_cast<FXuval>(ptr));
  switch (FXSELID(sel)) {
    case ID_DESCRIPTION:
      description_->setText(*static_cast<FXWString*>(ptr));
      break;
    // A position past the end is held at the total: 120 of 100 shows 100. The total should
    // therefore be set before the positions that are measured against it.
    case ID_CURRENT_PROGRESS: current_->setProgress(std::min(value, current_->getTotal())); break;
    case ID_CURRENT_TOTAL: current_->setTotal(value); break;
    case ID_STATUS_TEXT: caption_->setText(fx(*static_cast<FXWString*>(ptr))); break;
    case ID_SHOW_PANEL:
      // Switching the panel also puts the standard caption back, replacing any status text set
      // before.
      caption_->setText(catalogFX(MSG_CURRENT_PROGRESS));
      switcher_->setCurrent(static_cast<FXint>(value));
      break;
    case ID_TOTAL_PROGRESS:
      // The estimate gets the position before it is clamped and ignores one at or beyond the
      // total.
      updateEstimate(value);
      total_->setProgress(std::min(value, total_->getTotal()));
      break;
    case ID_TOTAL_TOTAL: total_->setTotal(value); break;
    case ID_CANCEL_ENABLED:
      if (cancel_) {
        if (value)
          cancel_->enable();
        else
          cancel_->disable();
      }
      break;
  }
  return 1;
}

namespace {
// The estimate's words for `e` seconds left.
FXWString estimateWords(double e) {
  auto t = static_cast<int64_t>(e);
  FXWString text;
  UErrorCode status = U_ZERO_ERROR;
  auto fill = [&](uint32_t n, std::initializer_list<FXFormattable> args) {
    formatPattern(messageText(n), args.begin(), static_cast<int>(args.size()), text, status);
  };
  if (e > 86400)
    text = messageText(MSG_MORE_THAN_A_DAY_LEFT);
  else if (e > 3600)
    fill(1204, {static_cast<int>(t / 3600), static_cast<int>((t / 60) % 60)});
  else if (e > 60)
    fill(1205, {static_cast<int>((t / 60) % 60), static_cast<int>(t % 60)});
  else if (e > 0)
    fill(1208, {static_cast<int>(t % 60)});
  return text;
}
}  // namespace

// A label narrower than its text is cut at its left end, where the caption beside it stands: the
// window is as wide as the longest estimate needs from the start (within the screen), so the
// estimate never changes the window's size while it runs.
void FXKPendingDialog::widenForEstimates() {
  const FXString shown = estimate_->getText();
  FXint widest = getDefaultWidth();
  // One sample for each wording, with two-digit values where it has numbers: over a day, 23 hours
  // 59 minutes, 59 minutes 59 seconds, and 59 seconds.
  for (double e : {86401.0, 23 * 3600.0 + 59 * 60 + 59, 59 * 60.0 + 59, 59.0}) {
    estimate_->setText(fx(estimateWords(e)));
    widest = FXMAX(widest, getDefaultWidth());
  }
  estimate_->setText(shown);
  width = FXMAX(width, FXMIN(widest, getRoot()->getWidth()));
}

void FXKPendingDialog::updateEstimate(uint32_t p) {
  uint32_t total = total_->getTotal();
  // Position 0 would divide by zero, and one past the total would wrap the unsigned subtraction
  // below.
  if (p == 0 || p >= total) return;
  time_t now = clock();
  // Assumes the rest goes at the average speed so far: 30 seconds for 25 of 100 leaves 30 * 75 /
  // 25 = 90 seconds.
  double e = static_cast<double>(now - start_time_) * (total - p) / p;
  // A falling estimate is shown at once, while a rising one waits until the shown one is more than
  // 10 seconds old. This keeps the text from jumping up and down.
  if (!(e < last_estimate_ || now - last_estimate_time_ > 10)) return;
  estimate_->setText(fx(estimateWords(e)));
  last_estimate_ = e;
  last_estimate_time_ = now;
}

long FXKPendingDialog::onKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  // Without a Cancel button the keys are left unhandled here, so Escape does not become a cancel
  // command.
  if (!cancel_) return 0;
  return FXDialogBox::onKeyPress(sender, sel, ptr);
}

long FXKPendingDialog::onCmdCancel(FXObject*, FXSelector, void*) {
  // Returning 1 consumes the request, so a close or cancel that is not allowed leaves the dialog
  // open.
  if (!cancel_ || !cancel_->isEnabled()) return 1;
  if (!confirm_) {
    FXKMessageBoxRequest request;
    request.owner = this;
    request.kind = 2;
    request.text = messageText(MSG_CONFIRM_CANCEL_AND_QUIT);
    request.caption = messageText(MSG_CANCEL_OPERATIONS_CAPTION);
    // The box is not run modally: this handler returns at once and the answer arrives later in
    // onCmdConfirmAnswer(). A box hidden by closeChild() is reused.
    confirm_ = new FXKMessageBox(this, request);
    confirm_->setAnswerTarget(this, FXSEL(SEL_COMMAND, ID_CONFIRM_ANSWER));
    confirm_->create();
  }
  if (!confirm_->shown()) {
    confirm_->show(PLACEMENT_OWNER);
    // The window takes no input while its question is open.
    disable();
  }
  return 1;
}

long FXKPendingDialog::onCmdConfirmAnswer(FXObject*, FXSelector, void* ptr) {
  auto answer = static_cast<uint32_t>(reinterpret_cast<FXuval>(ptr));
  enable();
  // The box may be the sender still inside its own handler: it is deleted once that returns.
  FXKMessageBox* box = confirm_;
  // Clearing the pointer makes the next cancel request build a fresh box.
  confirm_ = nullptr;
  box->hide();
  // The box freed here is from an earlier answer, so at most one answered box waits for deletion
  // at a time.
  delete retired_;
  retired_ = box;
  if (answer == kButtonYes) requestCancel();
  return 1;
}

// Withdraws an open question without an answer: nothing is cancelled, and the window takes input
// again.
void FXKPendingDialog::closeChild() {
  if (confirm_ && confirm_->shown()) {
    confirm_->hide();
    enable();
  }
}

// Only sets the flag; the dialog stays open and the work is not stopped from here.
void FXKPendingDialog::requestCancel() { cancelled_ = true; }

// Unlike the setters, these getters read the widgets directly, without the passage through send().
FXWString FXKPendingDialog::description() const { return description_->plainText(); }
FXWString FXKPendingDialog::estimateText() const { return fromFXString(estimate_->getText()); }
uint32_t FXKPendingDialog::totalProgress() const { return total_->getProgress(); }
uint32_t FXKPendingDialog::totalTotal() const { return total_->getTotal(); }
uint32_t FXKPendingDialog::currentProgress() const { return current_->getProgress(); }
uint32_t FXKPendingDialog::currentTotal() const { return current_->getTotal(); }
int FXKPendingDialog::shownPanel() const { return switcher_->getCurrent(); }

FXKPvPendingDialog::FXKPvPendingDialog(FXKAppServices* services, FXWindow* owner_window, const FXWString& caption,
                                       FXuint opts)
    : FXKPendingDialog(services, owner_window, caption, opts) {}

// A timeout left pending would call into a destroyed dialog.
FXKPvPendingDialog::~FXKPvPendingDialog() { getApp()->removeTimeout(this, ID_CLOCK_TICK); }

void FXKPvPendingDialog::requestCancel() {
  // The engine is told first, then the flag is set, and the application hears of it last, when
  // both are done.
  CancelEngineWork();
  FXKPendingDialog::requestCancel();
  if (app_) app_->onCancelPhase();
}

// Goes through send() so that the timer is set up the same way as the other updates, not directly
// by the caller.
void FXKPvPendingDialog::startClock() { send(ID_START_CLOCK, nullptr); }

// A steady clock, so a change of the system time cannot make the phase's elapsed time jump.
static FXlong nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long FXKPvPendingDialog::onCmdStartClock(FXObject*, FXSelector, void*) {
  clock_start_ = nowMs();
  // Remembers where the total bar stood, so that the ticks can hold it there during the phase.
  clock_base_ = total_->getProgress();
  getApp()->addTimeout(this, ID_CLOCK_TICK, 1000);
  return 1;
}

long FXKPvPendingDialog::onClockTick(FXObject*, FXSelector, void*) {
  FXlong elapsed = nowMs() - clock_start_;
  // In a timed phase the current bar's total is the phase's length in milliseconds. With 5000, a
  // tick after 2000 ms sets the bar to 2000, and from 5000 on the ticks leave it where it is.
  uint32_t length = current_->getTotal();
  if (!stop_ && elapsed < static_cast<FXlong>(length)) {
    current_->setProgress(static_cast<FXuint>(elapsed));
    // The phase's share of the total bar is not known here; the bar moves only by the phase's time.
    total_->setProgress(clock_base_);
  }
  // A FOX timeout fires once, so each tick asks for the next, even when the bars were left alone.
  getApp()->addTimeout(this, ID_CLOCK_TICK, 1000);
  return 1;
}
