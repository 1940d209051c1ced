// The partition manager's layer: the engine's callbacks, the start-up scan and the commit.
#include "program/application.h"
#include "program/browser_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "program/boot_time.h"
#include "app/catalog.h"
#include "program/error_text.h"
#include "program/operation_report.h"
#include "app/text_format.h"
#include "dialogs/lock_dialog.h"
#include "dialogs/message_box.h"
#include "dialogs/pending.h"
#include "dialogs/operation_console.h"
#include "dialogs/progress.h"
#include "dialogs/wizard/partition_wizard.h"
#include "engine/interface/engine_start.h"
#include "engine/common/hooks.h"
#include "engine/interface/interface.h"
#include "engine/typed/operation_steps.h"
#include "engine/typed/program_facts.h"
#include "gui/display_text.h"
#include "gui/widgets/button.h"

using namespace FX;

namespace {

// Null when the running application is not of this class; onGui then skips the work and answers 0.
FXKPvApp* pv() { return dynamic_cast<FXKPvApp*>(FXKestrinApp::current()); }

// Declared here because rescanDisks calls it ahead of its definition in the second unnamed
// namespace, which within this file is the same namespace.
FXWString diskNotes(std::vector<uint32_t>* untabled);

FXWString formatted(uint32_t n, std::initializer_list<FXFormattable> args) {
  FXWString out;
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(messageText(n), args.begin(), static_cast<int>(args.size()), out, status);
  return out;
}

// Each forwarder runs on the engine's thread: it reads what the GUI side needs from the engine
// there (the engine lock is this thread's), then crosses to the GUI thread and waits.
template <typename F>
int onGui(F&& work) {
  FXKPvApp* app = pv();
  if (!app) return 0;
  // The work is passed by its address on this stack, which holds because the call waits for the
  // GUI thread. The lambda captures nothing so that it converts to a plain function pointer.
  auto call = [](void* p) { return (*static_cast<F*>(p))(); };
  return app->callOnGuiThread(call, &work);
}

int ForwardIoError(uint32_t disk_number, int op, uint64_t sector) {
  // Picks the message by operation number; one that is not listed leaves the text empty. The texts
  // differ in argument order: 504 and 507 take the sector before the disk, 506 the disk first, and
  // 505 has no sector.
  uint32_t text_number = op == 2 ? 504 : op == 3 ? 507 : op == 4 ? 506 : op == 5 ? 505 : 0;
  int shown = static_cast<int>(EngineShownDiskNumber(disk_number));
  FXWString text;
  if (text_number == 504 || text_number == 507)
    text = formatted(text_number, {FXFormattable(FXWStringVal(static_cast<double>(sector), 0, 0)), shown});
  else if (text_number == 506)
    text = formatted(text_number, {shown, FXFormattable(FXWStringVal(static_cast<double>(sector), 0, 0))});
  else if (text_number == 505)
    text = formatted(text_number, {shown});
  // An answer outside the three below, including the 0 that onGui gives without an application,
  // aborts the operation.
  int answer = onGui([&] { return pv()->showMessage(text); });
  switch (answer) {
    case 64: return kIoRetry;
    case 128: return kIoSkip;
    case 256: return kIoIgnoreAll;
    default: return kIoAbort;
  }
}

int ForwardLockFailed(uint32_t id, uint32_t flags, void* open_files) {
  // The name is read before crossing over, and falls back to the partition's path where there is
  // no letter. setLockLetter must run before the dialog, since the list of open files puts this
  // text in its heading.
  const FXWString letter = FXKPvApp::driveText(id);
  return onGui([&] {
    pv()->setLockLetter(letter);
    return pv()->showLockDialog(id, flags, open_files);
  });
}

int ForwardWait(uint32_t id, uint32_t done, uint32_t total) {
  FXWString letter = id ? FXKPvApp::letterText(id, true) : FXWString();
  return onGui([&] {
    pv()->notifyWait(letter, done, total);
    return 0;
  });
}

int ForwardScanProgress(uint32_t id, int kind, uint32_t done, uint32_t total) {
  // Once a cancel is requested, scan progress is no longer passed on, and the engine's thread does
  // not wait for the GUI here.
  if (EngineCancelRequested()) return 0;
  FXWString letter = FXKPvApp::letterText(id, true);
  return onGui([&] {
    pv()->onScanProgress(letter, done, total);
    return 0;
  });
}

int ForwardStep(int code) {
  return onGui([&] {
    pv()->onEngineStep(code);
    return 0;
  });
}

int ForwardMessage(uint32_t, uint32_t, int, int error_code, const char* text, uint32_t) {
  // A null text becomes an empty one, so the handler gets a readable string in either case.
  std::string kept = text ? text : "";
  return onGui([&] {
    pv()->onOperationMessage(error_code, kept.c_str());
    return 0;
  });
}

int ForwardProgress(uint32_t done, uint32_t total) {
  return onGui([&] {
    pv()->setProgress(done, total);
    return 0;
  });
}

int ForwardOperationQuery(uint32_t journal_id, uint32_t old_value, uint32_t* new_value) {
  // Answers 1 when findOperation succeeds. Without an application the answer is 0, the same as not
  // found.
  return onGui([&] { return pv()->findOperation(journal_id, old_value, new_value) ? 1 : 0; });
}

void ForwardOperationRelease(uint32_t id) {
  onGui([&] {
    pv()->releaseOperation(id);
    return 0;
  });
}

void ForwardOperationValue(uint32_t, uint32_t*, uint32_t*, uint32_t* new_value, uint32_t* estimate) {
  // The engine's other arguments are not passed on: operationValue fills in the new value and the
  // estimate alone.
  onGui([&] {
    pv()->operationValue(new_value, estimate);
    return 0;
  });
}

}  // namespace

FXIMPLEMENT(FXKFdiskApp, FXKestrinApp, nullptr, 0)
FXDEFMAP(FXKPvApp) FXKPvAppMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKPvApp::ID_FIND_PROCESSES, FXKPvApp::onCmdFindProcesses),
    FXMAPFUNC(SEL_CHORE, FXKPvApp::ID_MEASURE_SPEEDS, FXKPvApp::onChoreMeasureSpeeds),
    FXMAPFUNC(SEL_TIMEOUT, FXKPvApp::ID_MEASURE_SPEEDS, FXKPvApp::onChoreMeasureSpeeds),
};
FXIMPLEMENT(FXKPvApp, FXKFdiskApp, FXKPvAppMap, ARRAYNUMBER(FXKPvAppMap))

FXKFdiskApp::FXKFdiskApp(const FXWString& name, const FXWString& vendor, const char* key)
    : FXKestrinApp(name, vendor, key) {}

void FXKFdiskApp::installHooks() {
  // The base class goes first here and last in removeHooks, so the hooks come off in the reverse
  // order.
  FXKestrinApp::installHooks();
  saved_[0] = reinterpret_cast<void*>(GetIoErrorHook());
  saved_[1] = reinterpret_cast<void*>(GetLockFailedHook());
  saved_[2] = reinterpret_cast<void*>(GetWaitHook());
  SetIoErrorHook(ForwardIoError);
  SetLockFailedHook(ForwardLockFailed);
  SetWaitHook(ForwardWait);
}

void FXKFdiskApp::removeHooks() {
  // The saved pointers have lost their types, so the index alone ties each to its hook: 0 is the
  // I/O error, 1 the failed lock, 2 the wait. Both methods must keep the same order.
  SetIoErrorHook(reinterpret_cast<IoErrorHook>(saved_[0]));
  SetLockFailedHook(reinterpret_cast<LockFailedHook>(saved_[1]));
  SetWaitHook(reinterpret_cast<WaitHook>(saved_[2]));
  FXKestrinApp::removeHooks();
}

int FXKFdiskApp::showMessage(const FXWString& text) {
  // All wait levels are ended so that the box can be used, and the same number is put back
  // afterwards.
  int levels = endWaitAll();
  FXWindow* owner = getRootWindow();
  // With several main windows shown, the last in the child list becomes the owner; with none, the
  // root window does.
  for (FXWindow* w = owner ? owner->getFirst() : nullptr; w; w = w->getNext())
    if (w->shown() && w->isMemberOf(FXMETACLASS(FXMainWindow))) owner = w;
  int answer = showMessageBox(owner, 0, text, FXWString(), 450, FXWString());
  restoreWait(levels);
  wakeGuiThread(nullptr);
  return answer;
}

void FXKFdiskApp::notifyWait(const FXWString&, uint32_t, uint32_t) { wakeGuiThread(nullptr); }

FXKPvApp::FXKPvApp(const FXWString& name, const FXWString& vendor, const char* key) : FXKFdiskApp(name, vendor, key) {}

void FXKPvApp::installHooks() {
  FXKFdiskApp::installHooks();
  // What was installed before is kept and given back by removeHooks. The order of the slots must
  // match the casts there, as the compiler cannot check it through void pointers.
  saved_[0] = reinterpret_cast<void*>(GetScanProgressHook());
  saved_[1] = reinterpret_cast<void*>(GetStepHook());
  saved_[2] = reinterpret_cast<void*>(GetMessageHook());
  saved_[3] = reinterpret_cast<void*>(GetProgressHook());
  saved_[4] = reinterpret_cast<void*>(GetOperationQueryHook());
  saved_[5] = reinterpret_cast<void*>(GetOperationReleaseHook());
  saved_[6] = reinterpret_cast<void*>(GetOperationValueHook());
  SetScanProgressHook(ForwardScanProgress);
  SetStepHook(ForwardStep);
  SetMessageHook(ForwardMessage);
  SetProgressHook(ForwardProgress);
  SetOperationQueryHook(ForwardOperationQuery);
  SetOperationReleaseHook(ForwardOperationRelease);
  SetOperationValueHook(ForwardOperationValue);
}

void FXKPvApp::removeHooks() {
  SetScanProgressHook(reinterpret_cast<ScanProgressHook>(saved_[0]));
  SetStepHook(reinterpret_cast<StepHook>(saved_[1]));
  SetMessageHook(reinterpret_cast<MessageHook>(saved_[2]));
  SetProgressHook(reinterpret_cast<ProgressHook>(saved_[3]));
  SetOperationQueryHook(reinterpret_cast<OperationQueryHook>(saved_[4]));
  SetOperationReleaseHook(reinterpret_cast<OperationReleaseHook>(saved_[5]));
  SetOperationValueHook(reinterpret_cast<OperationValueHook>(saved_[6]));
  FXKFdiskApp::removeHooks();
}

void FXKPvApp::create() {
  FXKFdiskApp::create();
  // The windows are created before admission is asked. A refusal leaves the disks unread and makes
  // run end at once with -1.
  if (!admitStart()) {
    startup_aborted_ = true;
    return;
  }
  startScan();
}

void FXKPvApp::destroy() {
  // The windows go first, while the engine is still up, and the engine shuts down after them.
  FXKFdiskApp::destroy();
  EngineShutdown();
}

int FXKPvApp::run() {
  // Set by a refused admission or by a start-up check that failed after the scan.
  if (startup_aborted_) return -1;
  // The engine's start finished or took back the moves it found cut short: said once the main
  // window is up (and past the start-up password), before the person can queue anything.
  showMoveNotices();
  // The measuring starts as a chore, when the event loop has nothing else to do. If it cannot
  // start then, the handler sets a timer of 500 ms and tries again.
  addChore(this, ID_MEASURE_SPEEDS);
  return FXKFdiskApp::run();
}

long FXKPvApp::onChoreMeasureSpeeds(FXObject*, FXSelector, void*) {
  // The window thread never waits for the engine while a worker holds it (a refresh's scan, a
  // check): the worker may be waiting for this thread. It asks again a moment later.
  if (FXKPvBrowser::engineBusy() || !EngineMeasureSpeedsInBackground()) addTimeout(this, ID_MEASURE_SPEEDS, 500);
  return 1;
}

FXWString FXKPvApp::letterText(uint32_t id, bool colon) {
  if (id == 0) return FXWString();
  // A failed query and a partition without a letter both give an empty text, so callers need not
  // tell them apart.
  const EngineResult<uint32_t> letter = PartitionLetter(id);
  if (!letter.ok() || letter.value == 0) return FXWString();
  FXWString text(static_cast<UChar>(letter.value));
  if (colon) text += u':';
  return text;
}

FXWString FXKPvApp::driveText(uint32_t id) {
  // A partition without a letter is named by its path; id 0 gives an empty text.
  FXWString letter = letterText(id, false);
  if (!letter.isEmpty() || id == 0) return letter;
  const std::u16string path = PartitionPath(id).value;
  return FXWString(path.data(), static_cast<int>(path.size()));
}

int FXKPvApp::showMessage(const FXWString& text) {
  FXKProgressDialog* window = progressWindow();
  // The progress window would stand in the way of the message, so it is hidden. It comes back only
  // if it was shown before.
  bool was_shown = window && window->shown();
  if (was_shown) window->hide();
  if (commit_window_) commit_window_->closeChild();
  int answer = FXKFdiskApp::showMessage(text);
  // The message box runs the event loop, during which the progress window may have been ended or
  // replaced. The old pointer is used again only if it is still the current one.
  if (was_shown && progressWindow() == window) {
    window->show();
    wakeGuiThread(nullptr);
  }
  return answer;
}

// The analysis and the locking of a partition: the commit window's status line when that window
// is up, else a level of the nesting progress window from done 0 to done == total.
void FXKPvApp::showPartitionProgress(uint32_t text, const FXWString& letter, uint32_t done, uint32_t total) {
  // In the commit window the text and the bar are set in place and no level is opened, so nothing
  // has to be closed when done reaches total.
  if (commit_window_ && commit_window_->shown()) {
    commit_window_->setStatusText(formatted(text, {letter}));
    commit_window_->setCurrentTotal(total);
    commit_window_->setCurrentProgress(done);
    wakeGuiThread(nullptr);
    return;
  }
  FXKProgressUpdate update;
  // A level is opened at done 0 and closed once done reaches total, so a caller must report both
  // ends. With total 4 the bar goes 0, 25, 50, 75, 100; with total 1 only the text is shown.
  if (done < total) {
    update.flags = FXKProgressUpdate::kText;
    update.text = formatted(text, {letter});
    if (done == 0) beginProgress();
    if (total > 1) {
      update.flags |= FXKProgressUpdate::kPosition;
      // Widened to 64 bits first, since done * 100 can exceed 32 bits for large counts.
      update.position = static_cast<int>(uint64_t{done} * 100 / total);
    }
    updateProgress(update);
  } else {
    if (total > 1) {
      update.flags = FXKProgressUpdate::kPosition;
      update.position = 100;
      updateProgress(update);
    }
    endProgress(0);
  }
}

void FXKPvApp::notifyWait(const FXWString& letter, uint32_t done, uint32_t total) {
  // Shares the display with onScanProgress; only the catalog text differs.
  showPartitionProgress(874, letter, done, total);
}

void FXKPvApp::onScanProgress(const FXWString& letter, uint32_t done, uint32_t total) {
  // A check that a window follows (the properties') reports there, not in a window of its own.
  if (progress_follower_ && !commit_window_) return followedProgress(done, total);
  showPartitionProgress(101, letter, done, total);
}

void FXKPvApp::followedProgress(uint32_t done, uint32_t total) {
  // Without a follower nothing is shown, and a total of 0 is dropped before the division.
  if (!progress_follower_ || total == 0) return;
  // Rounded down and held at 100: 3 of 8 gives 37. The follower gets a pointer to this local
  // value, so it must read it during the call.
  FXuint percent = static_cast<FXuint>(std::min<uint64_t>(uint64_t{done} * 100 / total, 100));
  progress_follower_->handle(this, FXSEL(SEL_COMMAND, progress_follower_id_), &percent);
}

void FXKPvApp::onEngineStep(int code) {
  if (!commit_window_) return;
  // The closing phase has no entry in the report, so the cursor is not advanced.
  if (code == ENGINE_COMMIT) {
    commit_window_->setDescription(messageText(MSG_SYNCHRONIZING));
    commit_window_->showCurrentCaption(false);
    commit_window_->setCurrentTotal(1);
    commit_window_->setCurrentProgress(0);
    // The cursor does not count the last entry as passed, so done would leave the bar short. The
    // total is set on both sides to fill it.
    uint32_t total = operationReportCursor().total;
    commit_window_->setTotalTotal(total);
    commit_window_->setTotalProgress(total);
    commit_window_->setCancelEnabled(false);
  } else {
    // Comes before the report is read: the notice tells that a step begins, and the description
    // must be that step's. A further part of the same entry leaves index and description as they
    // are.
    AdvanceOperationReport();
    const FXKOperationReportCursor& report = operationReportCursor();
    // The closing of a backup is not told to the console as a started step, though it does move
    // the cursor.
    if (code != ENGINE_BACKUP_CLOSE) {
      const uint32_t index = report.index;
      onGui([&] {
        if (FXKOperationConsole* console = FXKOperationConsole::current()) console->stepStarted(index);
        return 0;
      });
    }
    commit_window_->setDescription(report.current ? report.current->text : FXWString());
    commit_window_->setTotalTotal(report.total);
    commit_window_->setTotalProgress(report.done);
    // Closing a backup goes on to the phase that cannot be cancelled; other steps bring the
    // caption of the current bar back.
    if (code == ENGINE_BACKUP_CLOSE)
      onCancelPhase();
    else
      commit_window_->showCurrentCaption(true);
  }
  wakeGuiThread(nullptr);
}

void FXKPvApp::onCancelPhase() {
  // Also reached from outside a commit, or with the window hidden; there is nothing to update
  // then.
  if (!commit_window_ || !commit_window_->shown()) return;
  commit_window_->showCurrentCaption(false);
  if (commit_window_->cancelled()) commit_window_->setDescription(messageText(MSG_CANCELLING));
  // If this phase has a total of its own, the current bar and its clock start again from zero;
  // otherwise the bar stays as it was.
  if (getCancelPhaseTotal() > 0) {
    commit_window_->setCurrentTotal(static_cast<uint32_t>(getCancelPhaseTotal()));
    commit_window_->setCurrentProgress(0);
    commit_window_->startClock();
  }
  commit_window_->setCancelEnabled(false);
  wakeGuiThread(nullptr);
}

void FXKPvApp::onOperationMessage(int error_code, const char* text) {
  // The code and the text are kept, not shown: commitOperations judges the commit by the code, and
  // operationText falls back on both. A later message replaces an earlier one.
  last_code_ = error_code;
  last_text_ = FXWString();
  if (text) {
    // Each byte becomes one character of the same value. The step through unsigned char matters
    // for bytes from 0x80 up: 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9.
    for (const char* c = text; *c; ++c) last_text_ += static_cast<UChar>(static_cast<unsigned char>(*c));
  }
}

void FXKPvApp::setProgress(uint32_t done, uint32_t total) {
  if (commit_window_) {
    commit_window_->showCurrentCaption(false);
    commit_window_->setCurrentTotal(total);
    commit_window_->setCurrentProgress(done);
    const FXKOperationReportCursor& report = operationReportCursor();
    // The total bar stands at the entries passed plus a share of the current one. With 100 done, a
    // weight of 40 and progress 50 of 200 it stands at 100 + 40 * 50 / 200 = 110. An entry with
    // several parts runs through its share again with each part, and the bar never exceeds the
    // report's total.
    uint64_t work = report.current ? report.current->weight : 0;
    uint64_t position = report.done + (total ? work * done / total : 0);
    commit_window_->setTotalProgress(static_cast<uint32_t>(std::min<uint64_t>(position, report.total)));
    onGui([&] {
      if (FXKOperationConsole* console = FXKOperationConsole::current()) console->stepProgress(done, total);
      return 0;
    });
  } else {
    // Outside a commit the progress goes to the window that follows it, if there is one.
    followedProgress(done, total);
  }
  wakeGuiThread(nullptr);
}

FXWString FXKPvApp::operationText(int code, const char* engine_text) {
  // Code 0 means the last message's code; if that is 0 as well there is no failure, and the text
  // is empty.
  if (code == 0) code = last_code_;
  if (code == 0) return FXWString();
  FXWString text = last_text_;
  // A text handed in replaces the remembered one. The text known for the code wins over both, and
  // the general message is used when neither exists.
  if (engine_text && *engine_text) {
    text = FXWString();
    for (const char* c = engine_text; *c; ++c) text += static_cast<UChar>(static_cast<unsigned char>(*c));
  }
  const FXWString known = engineErrorText(code, text);
  if (!known.isEmpty()) return known;
  if (!text.isEmpty()) return text;
  return messageText(MSG_UNKNOWN_RESIZE_ERROR);
}

FXWString FXKPvApp::startupErrorText(uint32_t code) {
  switch (code) {
    case 0: return FXWString();
    case 1: return messageText(MSG_MODULES_NOT_FOUND);
    case 2: return messageText(MSG_MODULES_NOT_INITIALISED);
    case 3: return messageText(MSG_NO_EXCLUSIVE_ACCESS);
    default: return messageText(MSG_NO_DISK_ACCESS);
  }
}

FXWString FXKPvApp::applicationTitle() { return messageText(MSG_PRODUCT_NAME); }

bool FXKPvApp::rebootComputer() {
  // Without a function to stop the machine nothing is written and the answer is false.
  if (!machine_stop_) return false;
  // What the program would write as it ends is written before the machine goes down under it.
  writeSettings();
  machine_stop_();
  return true;
}

void FXKPvApp::runScan(uint32_t flags) {
  FXKProgressGuard guard{this, beginProgress()};
  // The wait display goes with scans of the local computer only, so the same test must guard
  // endWait below.
  if (!(flags & kInitNoLocalComputer)) beginWait();
  // The flags reach the worker by a pointer into this frame, which relies on runOnWorker returning
  // only after the worker has finished.
  struct scan {
    uint32_t flags;
  } work{flags};
  runOnWorker(
      [](void* p) {
        EngineInit(static_cast<scan*>(p)->flags);
        return 0;
      },
      &work);
  if (!(flags & kInitNoLocalComputer)) {
    endWait();
    wakeGuiThread(nullptr);
  }
}

void FXKPvApp::startScan() {
  const uint32_t flags = scanFlags();
  runScan(flags);
  // Without the local computer there are no start findings to judge, and the start goes on.
  if (!(flags & kInitNoLocalComputer)) startup_aborted_ = !checkStartup();
}

bool FXKPvApp::rescanDisks(FXWindow* owner) {
  // A commit works on the tables read before, so they are not read anew while its window is open.
  if (commitWindowOpen()) return false;
  // Pending operations stand on the tables read before: a new reading discards them.
  if (HasStep(StepDirection::kUndo) &&
      showMessageBox(owner ? owner : getDialogOwner(), 2, messageText(MSG_DISCARD_AND_REFRESH), FXWString(), 0, FXWString()) != kButtonYes)
    return false;
  // Marks the scan as a repeated one for as long as it runs.
  rescanning_ = true;
  runScan(scanFlags());
  rescanning_ = false;
  // Called for the list it refills, since the disks may have changed. The returned notes are
  // dropped: they are shown at the start and not again after a refresh.
  diskNotes(&untabled_disks_);
  showMoveNotices();
  // Disks found by the new reading are measured as those of the start were.
  addChore(this, ID_MEASURE_SPEEDS);
  return true;
}

namespace {

FXWString fromUtf8(const std::string& text) { return FXWString(icu::UnicodeString::fromUTF8(text)); }

// The paths named as disks that are none, one line each: the number each keeps, the path, why.
FXWString unusableDiskLines(const std::vector<UnusableDisk>& unusable) {
  FXWString lines;
  for (const UnusableDisk& disk : unusable) {
    if (!lines.isEmpty()) lines += FXWString(u'\n');
    lines += formatted(MSG_UNUSABLE_DISK_LINE, {static_cast<int>(disk.number), fromUtf8(disk.path), fromUtf8(disk.reason)});
  }
  return lines;
}

// What a person would otherwise have to guess about each disk, one line each.
FXWString diskNotes(std::vector<uint32_t>* untabled) {
  FXWString lines;
  auto note = [&lines](const FXWString& line) {
    if (!lines.isEmpty()) lines += FXWString(u'\n');
    lines += line;
  };
  // The list is a member that outlives one reading, so old disk numbers are removed first.
  untabled->clear();
  for (const DiskFindings& disk : ReadDiskFindings()) {
    const int shown = static_cast<int>(disk.shownNumber);
    const double sector = disk.sectorSize;
    // These tests are independent, so one disk can give several lines. The sizes are multiplied as
    // floating-point numbers, which cannot wrap around.
    if (disk.sectors > disk.tableSectors)
      note(formatted(MSG_DISK_PAST_2_TIB, {shown, formatSize(static_cast<double>(disk.sectors) * sector),
                            formatSize(static_cast<double>(disk.tableSectors) * sector)}));
    if (disk.tableSectors == 1) note(formatted(MSG_SINGLE_SECTOR_DISK, {shown}));
    if (disk.untrusted) note(formatted(MSG_DISK_TABLE_UNTRUSTED, {shown}));
    // A disk with a single table sector is left out, as it already has its own note above.
    if (disk.foreignFirstSector && disk.tableSectors > 1) {
      note(formatted(MSG_FOREIGN_FIRST_SECTOR_SHOWN_EMPTY, {shown}));
      // Keeps the engine's number, not the one shown, because disksTouched compares it with the
      // disks of the queued steps.
      untabled->push_back(disk.number);
    }
    if (disk.partitionsPastEnd) note(formatted(MSG_PARTITIONS_PAST_DISK_END, {shown}));
  }
  return lines;
}

// The disks of `disks` a pending operation works on.
std::vector<uint32_t> disksTouched(const std::vector<uint32_t>& disks) {
  std::vector<uint32_t> touched;
  // With no disk to look for, the engine is not asked.
  if (disks.empty()) return touched;
  for (uint32_t disk : QueuedStepDisks())
    if (std::find(disks.begin(), disks.end(), disk) != disks.end()) touched.push_back(disk);
  return touched;
}

}  // namespace

bool FXKPvApp::confirmNewTables() {
  // One question for each disk found. The first answer other than yes stops the whole commit, not
  // just the work on that disk.
  for (uint32_t disk : disksTouched(untabled_disks_)) {
    const int shown = static_cast<int>(ReadDisk(disk).value.shownNumber);
    if (showMessageBox(getDialogOwner(), 2, formatted(MSG_FOREIGN_FIRST_SECTOR, {shown}), FXWString(), 0, FXWString()) != kButtonYes)
      return false;
  }
  return true;
}

void FXKPvApp::showDiskNotes() {
  // Refills untabled_disks_ as well, even when there is no note to show; confirmNewTables depends
  // on that list.
  const FXWString notes = diskNotes(&untabled_disks_);
  if (!notes.isEmpty()) showMessageBox(getDialogOwner(), 3, formatted(MSG_DISKS_WITH_LIMITS, {notes}), FXWString(), 0, FXWString());
}

void FXKPvApp::showMoveNotices() {
  FXWString notes;
  for (const std::string& text : EngineTakeMoveNotices()) {
    // A notice may run over several lines, so a blank line separates it from the next.
    if (!notes.isEmpty()) notes += FXWString(u"\n\n");
    notes += FXWString(icu::UnicodeString::fromUTF8(text));
  }
  if (!notes.isEmpty())
    showMessageBox(getDialogOwner(), 3, formatted(MSG_MOVE_NOTICES, {notes}), FXWString(), 0, FXWString());
}

bool FXKPvApp::checkStartup() {
  const EngineResult<StartFindings> found = ReadStartFindings();
  // Without findings there is no text to show, and the start is refused silently.
  if (!found.ok()) return false;
  const StartFindings& start = found.value;
  FXWString text;
  const FXWString unusable = unusableDiskLines(start.unusable);
  // The engine's status comes before the disk count: when the engine could not start, a count of 0
  // would only hide the real reason.
  if (start.status != 0) {
    text = startupErrorText(start.status);
  } else if (start.disks == 0) {
    text = unusable.isEmpty() ? messageText(MSG_NO_DISKS) : formatted(MSG_NO_USABLE_DISKS, {unusable});
  } else {
    // Said once, before anything else is shown; the usable disks keep their numbers.
    if (!unusable.isEmpty())
      showMessageBox(getDialogOwner(), 0, formatted(MSG_UNUSABLE_DISKS, {unusable}), FXWString(), 0, FXWString());
    // A disk whose tables cannot be trusted is shown and never written, alone as well; the
    // notes say why.
    showDiskNotes();
    return true;
  }
  // Reached for a failed status or no disks. The computer is closed before the message, so it is
  // not held open while the box waits for an answer.
  CloseStartedComputer();
  showMessageBox(getDialogOwner(), 0, text, FXWString(), 0, FXWString());
  return false;
}

FXKPvPendingDialog* FXKPvApp::createPendingDialog() {
  FXWindow* owner = getDialogOwner();
  FXuint options = DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER;
  // The window can be minimized only when it belongs to a window of the program, not to the root
  // window.
  if (owner != getRootWindow()) options |= DECOR_MINIMIZE;
  auto* window = new FXKPvPendingDialog(this, owner, messageText(MSG_COMMIT_CAPTION), options);
  window->setBannerColor(getPendingColor());
  return window;
}

bool FXKPvApp::openCommitProgress(bool force) {
  // A window already open is kept, with its description, and the call still succeeds.
  if (!commit_window_) {
    commit_window_ = createPendingDialog();
    if (!commit_window_) return false;
    commit_window_->create();
    commit_window_->setDescription(messageText(force ? MSG_PREPARING_IMAGE : MSG_PREPARING));
    commit_window_->resize(commit_window_->getDefaultWidth(), commit_window_->getDefaultHeight());
    commit_window_->show(PLACEMENT_OWNER);
    // The toolkit has no modal state without a loop of its own: the owner takes no input instead.
    if (FXWindow* owner = commit_window_->getOwner(); owner && owner != getRootWindow()) owner->disable();
    // A window without a cancel button gets the wait display instead. commitOperations ends it
    // under the same test, so the two must change together.
    if (!commit_window_->hasCancel()) beginWait();
  }
  return commit_window_ != nullptr;
}

int FXKPvApp::showLockDialog(uint32_t id, uint32_t flags, void* open_files) {
  // Kept for onCmdFindProcesses, which the dialog calls while it runs, and cleared afterwards
  // because the list belongs to the caller.
  lock_open_files_ = open_files;
  FXKProgressDialog* progress = progressWindow();
  const bool progress_shown = progress && progress->shown();
  if (progress_shown) progress->hide();
  const int waits = endWaitAll();
  FXuint options = FXKPvLockDialog::OPT_RETRY | DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER;
  // Retrying is offered in every case, dismounting only if bit 0 is set, and a restart depending
  // on lockRebootMode.
  if (flags & 1) options |= FXKPvLockDialog::OPT_DISMOUNT;
  if (lockRebootMode == 1) options |= FXKPvLockDialog::OPT_REBOOT_NOW;
  if (lockRebootMode == 2) options |= FXKPvLockDialog::OPT_REBOOT_AT_COMMIT;
  int result;
  {
    // The inner block destroys the dialog before the wait display and the progress window come
    // back.
    FXKPvLockDialog dialog(getDialogOwner(), options);
    dialog.setTarget(this);
    dialog.setSelector(ID_FIND_PROCESSES);
    result = dialog.execute(PLACEMENT_OWNER);
  }
  if (waits) beginWait();
  if (progress_shown) {
    progress->show();
    runWhileEvents();
  }
  lock_open_files_ = nullptr;
  switch (result) {
    case 1: return kLockRetry;
    case 2: return kLockDismount;
    // The restart button has no fixed meaning: the answer is whatever rebootAnswer holds.
    case 3: return rebootAnswer;
    default: return kLockGiveUp;
  }
}

long FXKPvApp::onCmdFindProcesses(FXObject* sender, FXSelector, void*) {
  FXWString label;
  label.formatMessage(messageText(MSG_OPEN_FILES_BANNER), FXFormattable(lock_letter_));
  beginWait();
  // The sender is the lock dialog. It is hidden while the list is up and shown again at the end,
  // still waiting for its answer; another kind of sender is left alone.
  auto* lock_dialog = dynamic_cast<FXTopWindow*>(sender);
  if (lock_dialog) lock_dialog->hide();
  FXDialogBox box(getDialogOwner(), catalogFX(MSG_OPEN_FILES_CAPTION), DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER, 0, 0, 500, 400, 10,
                  10, 10, 10, 4, 4);
  // The widgets made with new belong to the box, whose destructor deletes them.
  auto* frame = new FXVerticalFrame(&box, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  new FXLabel(frame, fx(label), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
  auto* sunken = new FXVerticalFrame(frame, FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0,
                                     0, 0, 0);
  auto* tree = new FXTreeList(sunken, nullptr, 0,
                              TREELIST_SHOWS_LINES | TREELIST_SHOWS_BOXES | TREELIST_ROOT_BOXES | LAYOUT_FILL_X |
                                  LAYOUT_FILL_Y);
  new FXKButton(frame, catalogFX(MSG_BUTTON_OK), nullptr, &box, FXDialogBox::ID_ACCEPT,
               BUTTON_NORMAL | BUTTON_DEFAULT | BUTTON_INITIAL | LAYOUT_RIGHT, 0, 0, 0, 0, 20, 20, 2, 2);
  std::vector<FXKLockingProcess> records = readOpenFilesList(lock_open_files_);
  // Works on the records in place. The wait display stays on until the tree is filled, as the box
  // is not run before that.
  findLockingProcesses(this, records.data(), records.size());
  for (const FXKLockingProcess& r : records) {
    FXTreeItem* top = tree->appendItem(nullptr, fx(r.name), r.icon, r.icon);
    for (const FXWString& file : r.files) tree->appendItem(top, fx(file));
    tree->expandTree(top);
  }
  endWait();
  box.execute(PLACEMENT_SCREEN);
  if (lock_dialog) lock_dialog->show(PLACEMENT_OWNER);
  return 1;
}

void FXKPvApp::prepareBootTimeRun() {
  // Without a boot-time system there is nothing to prepare and nothing to report.
  if (!boot_time_system_) return;
  if (commit_window_) commit_window_->setDescription(messageText(MSG_PREPARING_REBOOT));
  if (uint32_t code = prepareBootTime(*boot_time_system_, applicationTitle(), shutdownText())) reportBootTimeError(code);
}

void FXKPvApp::reportBootTimeError(uint32_t code) {
  if (commit_window_) commit_window_->hide();
  // Three codes have a text of their own; every other code that is not 0 gets the general one,
  // 500.
  const uint32_t text = code == kBootTimeChanged ? 497 : code == kBootTimeWriteFailed ? 498 : code == kBootTimeNotPrepared ? 499 : 500;
  showMessageBox(getDialogOwner(), 0, messageText(text), FXWString(), 0, FXWString());
}

// Called on the worker thread of commitOperations. What it has to show reaches the windows through
// the forwarders above.
CommitOutcome FXKPvApp::runCommit() { return CommitQueuedSteps(); }

FXKPvBrowser* FXKPvApp::createMainBrowser(FXKSectroWindow* window) { return new FXKSectroBrowser(this, window); }

FXTopWindow* FXKPvApp::makeOperationConsole(FXWindow* owner) {
  return new FXKOperationConsole(owner, messageText(MSG_CONSOLE_TITLE),
                                 DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER | DECOR_RESIZE);
}

bool FXKPvApp::runWizard(FXWindow* owner, int kind) {
  FXKCreatePartitionWizard wizard(owner, kind);
  return wizard.execute(PLACEMENT_OWNER) != 0;
}

// The leading colons call the report's function; without them the method would call itself.
FXWString FXKPvApp::pendingOperationsText() { return ::pendingOperationsText(); }

FXWString FXKPvApp::commitFailureText() {
  const VolumeError refusal = LastRefusal();
  return operationText(static_cast<int>(refusal.code), refusal.text.c_str());
}

int FXKPvApp::commitOperations(bool force) {
  // Cleared first, so that a code or text left by an earlier commit is not taken for the result of
  // this one.
  last_code_ = 0;
  commit_end_text_ = commit_done_notice_ = FXWString();
  // Declined: nothing ran, and there is no failure to report.
  if (!force && !confirmNewTables()) return 34;
  if (!openCommitProgress(force)) return 0;
  if (!force) {
    // A result other than 0 means the steps are not carried out now. Whether the person agrees to
    // the restart or not, the code becomes 34 and the commit is skipped.
    if (PrepareCommit() != 0) {
      if (showMessageBox(getDialogOwner(), 2, messageText(MSG_REBOOT_NOW), FXWString(), 0, FXWString()) == 4)
        prepareBootTimeRun();
      last_code_ = 34;
    }
  }
  bool ran = false;
  std::vector<FXWString> steps;
  if (last_code_ == 0) {
    commit_window_->resetClock();
    // Built before the worker starts, because the first step notice already moves the cursor. With
    // force it is made from the backup list.
    buildOperationReport(0, force);
    // The texts are copied, since the report is cleared before the result is put into words.
    for (const FXKOperationReportEntry* e = operationReportFirst(); e; e = e->next) steps.push_back(e->text);
    if (FXKOperationConsole* console = FXKOperationConsole::current()) console->beginRun(steps);
    struct CommitRun {
      FXKPvApp* app;
      CommitOutcome outcome;
    } commit{this, {}};
    runOnWorker(
        [](void* p) {
          auto* run = static_cast<CommitRun*>(p);
          run->outcome = run->app->runCommit();
          // Wakes the GUI thread, so that it notices the end of the work without waiting for
          // another event.
          run->app->wakeGuiThread(nullptr);
          return 0;
        },
        &commit);
    clearOperationReport();
    ran = true;
    // The engine's answer is the commit's, also for a failure no message callback told: judged
    // by the callback alone, such a commit showed every operation done while all of them stayed
    // queued. Its outcome says whether it failed (the last message may be an older one); a
    // failure without a message is an operation postponed to the boot-time run.
    if (last_code_ == 0 && !commit.outcome.ok()) last_code_ = static_cast<int>(commit.outcome.message);
  }
  // Matches the beginWait of openCommitProgress and must come while the window still exists.
  if (!commit_window_->hasCancel()) endWait();
  // A cancel counts only where no failure was recorded, so a real error keeps its own code.
  if (commit_window_->cancelled() && last_code_ == 0) last_code_ = 34;
  if (ran && !force) {
    // A commit that answers success may leave operations queued for the boot-time run: they are
    // counted as what ran. Otherwise the first that stays queued is the one that failed.
    const size_t left = last_code_ == 0 ? 0 : std::min<size_t>(QueuedStepCount(), steps.size());
    // With five steps and two still queued, three are done. The limit above keeps this subtraction
    // from wrapping if more steps are queued than the report had entries.
    const size_t done = steps.size() - left;
    // Failed: the engine's text under the heading of a failed commit; cancelled: the engine's own
    // words for it. Then each operation with what became of it, as the operation console shows it.
    FXWString reason = last_code_ == 0 ? FXWString() : commitFailureText();
    // A failure puts the reason under a heading, while a cancel gives the reason alone. A success
    // starts directly with the list of steps.
    if (last_code_ != 0 && last_code_ != 34) {
      FXWString failed;
      failed.formatMessage(messageText(MSG_PENDING_FAILED), FXFormattable(reason));
      commit_end_text_ = failed;
    } else if (last_code_ == 34) {
      commit_end_text_ = reason;
    }
    if (last_code_ != 0) commit_end_text_ += u"\n\n";
    commit_end_text_ += FXKOperationConsole::endText(steps, done, last_code_, reason);
    if (last_code_ == 0) {
      UErrorCode status = U_ZERO_ERROR;
      // On success both numbers are the full count, in line with left being 0 even when steps wait
      // for the next boot.
      const FXFormattable counts[] = {static_cast<int>(steps.size()), static_cast<int>(steps.size())};
      formatPattern(messageText(MSG_CONSOLE_SUMMARY), counts, 2, commit_done_notice_, status);
      // The summary is written for the console with markup and line feeds, which are taken out for
      // a plain one-line notice.
      for (const char16_t* mark : {u"<bold>", u"</bold>", u"\n"}) commit_done_notice_.findAndReplace(mark, u"");
    }
  }
  if (FXKOperationConsole* console = FXKOperationConsole::current())
    console->endRun(last_code_, last_code_ == 0 || last_code_ == 34 ? FXWString() : commitFailureText());
  // Undoes the disabling in openCommitProgress. The owner is asked from the window, so this comes
  // before the delete.
  if (FXWindow* owner = commit_window_->getOwner(); owner && owner != getRootWindow()) owner->enable();
  delete commit_window_;
  // The callbacks test this pointer to see whether a commit is shown, so it must not outlive the
  // window.
  commit_window_ = nullptr;
  return last_code_;
}
