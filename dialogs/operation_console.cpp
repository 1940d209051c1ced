/*
 * Shows a run of operations as one text that is rebuilt from steps_ at every change. beginRun
 * loads the steps, stepStarted and stepProgress move them along, and endRun settles their final
 * states; after that, progress calls are ignored until the next beginRun. render passes the steps
 * through runText into the view, and endText uses the same runText to produce a final report
 * without a window. Saving writes what the view holds as plain text, and closing only hides the
 * window.
 */
#include "dialogs/operation_console.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/catalog.h"
#include "app/file.h"
#include "app/text_format.h"
#include "dialogs/message_box.h"
#include "gui/views/text_view.h"
#include "gui/widgets/button.h"

using namespace FX;

namespace {
// Not an owner: the constructor points it at the newest console, and that console's destructor
// resets it.
FXKOperationConsole* current_console = nullptr;

FXWString formatted(uint32_t n, std::initializer_list<FXFormattable> args) {
  FXWString out;
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(messageText(n), args.begin(), static_cast<int>(args.size()), out, status);
  return out;
}
}  // namespace

// The Close button, the window's own close request and the dialog's cancel command all end in
// onCmdClose, so none of them reaches the base class's handling.
FXDEFMAP(FXKOperationConsole) FXKOperationConsoleMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKOperationConsole::ID_SAVE, FXKOperationConsole::onCmdSave),
    FXMAPFUNC(SEL_COMMAND, FXKOperationConsole::ID_CLOSE, FXKOperationConsole::onCmdClose),
    FXMAPFUNC(SEL_CLOSE, 0, FXKOperationConsole::onCmdClose),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKOperationConsole::onCmdClose),
};
FXIMPLEMENT(FXKOperationConsole, FXDialogBox, FXKOperationConsoleMap, ARRAYNUMBER(FXKOperationConsoleMap))

FXKOperationConsole::FXKOperationConsole(FXWindow* owner_window, const FXWString& caption, FXuint opts)
    : FXDialogBox(owner_window, fx(caption), opts, 0, 0, 500, 400, 0, 0, 0, 0, 4, 4) {
  auto* column = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* frame = new FXHorizontalFrame(column, FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  view_ = new FXKTextView(frame, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* row = new FXHorizontalFrame(column, LAYOUT_RIGHT | LAYOUT_BOTTOM | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4,
                                    4, 4);
  save_ = new FXKButton(row, catalogFX(MSG_CONSOLE_SAVE), nullptr, this, ID_SAVE, BUTTON_NORMAL, 0, 0, 0, 0, 20, 20, 2, 2);
  close_ = new FXKButton(row, catalogFX(MSG_BUTTON_CLOSE), nullptr, this, ID_CLOSE,
                        BUTTON_NORMAL | BUTTON_INITIAL | BUTTON_DEFAULT, 0, 0, 0, 0, 20, 20, 2, 2);
  // There are no steps yet, so this shows the empty-console message; view_ must exist by now.
  render();
  current_console = this;
}

FXKOperationConsole::~FXKOperationConsole() {
  // An older console that goes away must not clear the pointer to a newer one.
  if (current_console == this) current_console = nullptr;
}

FXKOperationConsole* FXKOperationConsole::current() { return current_console; }

// Drops everything from the previous run. Clearing ended_ is what lets stepStarted, stepProgress
// and endRun take effect again.
void FXKOperationConsole::beginRun(const std::vector<FXWString>& steps) {
  steps_.clear();
  for (const FXWString& text : steps) {
    // The status goes on a line of its own under its step, whether or not the step's text ends its line.
    FXWString line = text;
    // The empty test comes first because the last character is read at length - 1.
    if (line.isEmpty() || line[line.length() - 1] != u'\n') line += u'\n';
    steps_.push_back({line, STEP_WAITING, 0});
  }
  reason_ = FXWString();
  ended_ = false;
  render();
}

// index counts from 1 and i from 0: with index 3, steps 0 and 1 become done, step 2 runs and later
// ones keep their state. Index 0 changes nothing; an index past the end marks every step done.
void FXKOperationConsole::stepStarted(uint32_t index) {
  if (ended_) return;
  for (size_t i = 0; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    if (i + 1 < index) {
      s.state = STEP_DONE;
    } else if (i + 1 == index) {
      s.state = STEP_RUNNING;
      s.percent = 0;
    }
  }
  render();
}

void FXKOperationConsole::stepProgress(uint64_t done, uint64_t total) {
  if (ended_) return;
  for (Step& s : steps_) {
    if (s.state != STEP_RUNNING) continue;
    // 150 of 200 gives 75, and done above total is held at 100. A total of 0 gives 0 instead of
    // dividing by it. The product fits in 64 bits while total is below about 1.8e17.
    const uint32_t percent = total ? static_cast<uint32_t>(std::min<uint64_t>(done, total) * 100 / total) : 0;
    // The text is laid out again only when the shown figure changes.
    if (percent == s.percent) return;
    s.percent = percent;
    render();
    return;
  }
}

void FXKOperationConsole::endRun(int code, const FXWString& reason) {
  if (ended_) return;
  // The first result stands: a second endRun returns early.
  ended_ = true;
  reason_ = reason;
  // A failure belongs to the operation that ran; before any ran, to the first.
  bool stopped = false;
  // With code 34 and the states done, running, waiting, the result is done, cancelled, not run.
  // Code 0 marks even waiting steps as done.
  for (Step& s : steps_) {
    if (stopped) {
      s.state = STEP_NOT_RUN;
    } else if (code == 0) {
      s.state = STEP_DONE;
    } else if (s.state == STEP_RUNNING || s.state == STEP_WAITING) {
      s.state = code == kCancelled ? STEP_CANCELLED : STEP_FAILED;
      stopped = true;
    }
  }
  render();
}

void FXKOperationConsole::render() { view_->setText(runText(steps_, ended_, reason_)); }

FXWString FXKOperationConsole::runText(const std::vector<Step>& steps, bool ended, const FXWString& reason) {
  if (steps.empty()) return messageText(MSG_CONSOLE_EMPTY);
  FXWString text;
  for (const Step& s : steps) {
    text += s.text;
    // The state reaches the pattern as its enum number, so reordering StepState changes what the
    // message receives. Only a failed step carries the reason.
    text += formatted(MSG_CONSOLE_STATUS, {static_cast<int>(s.state), static_cast<int>(s.percent),
                                           s.state == STEP_FAILED ? reason : FXWString()});
    text += u'\n';
  }
  if (ended) {
    int done = 0;
    for (const Step& s : steps) done += s.state == STEP_DONE ? 1 : 0;
    text += formatted(MSG_CONSOLE_SUMMARY, {done, static_cast<int>(steps.size())});
  }
  return text;
}

FXWString FXKOperationConsole::endText(const std::vector<FXWString>& steps, size_t done, int code,
                                       const FXWString& reason) {
  // With three steps, done 1 and a failure code, step 0 is done, step 1 failed and step 2 not run.
  // With code 0 all are done, whatever done says.
  std::vector<Step> states;
  for (size_t i = 0; i < steps.size(); ++i) {
    StepState state = STEP_DONE;
    if (i > done || (i == done && code == 0)) state = code == 0 ? STEP_DONE : STEP_NOT_RUN;
    if (i == done && code != 0) state = code == kCancelled ? STEP_CANCELLED : STEP_FAILED;
    states.push_back({steps[i], state, 0});
  }
  return runText(states, true, reason);
}

FXWString FXKOperationConsole::plainText() const { return view_->plainText(); }

bool FXKOperationConsole::saveTo(const FXWString& path) const {
  std::string bytes;
  plainText().toUTF8String(bytes);
  if (bytes.empty() || bytes.back() != '\n') bytes += '\n';
  // A copy, because path is const and terminating the buffer may alter the string.
  FXWString name(path);
  std::unique_ptr<ro_file> file(current_dir()->create(name.getTerminatedBuffer()));
  if (!file || file->error != kFileNoError) return false;
  uint32_t written = 0;
  file->write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
  file->flush();
  // Checked after the flush, so an error raised there counts too; a short write also fails.
  return file->error == kFileNoError && written == bytes.size();
}

long FXKOperationConsole::onCmdSave(FXObject*, FXSelector, void*) {
  const FXString chosen = FXFileDialog::getSaveFilename(this, fx(messageText(MSG_CONSOLE_SAVE_TITLE)), save_name_,
                                                        fx(messageText(MSG_CONSOLE_SAVE_PATTERNS)));
  if (chosen.empty()) return 1;
  // Kept before the write is tried, so the next dialog offers this name even if saving fails.
  save_name_ = chosen;
  if (!saveTo(fromFXString(chosen))) {
    FXWString text;
    text.formatMessage(messageText(MSG_CONSOLE_SAVE_FAILED), FXFormattable(fromFXString(chosen)));
    showMessageBox(this, 0, text, FXWString(), 0, FXWString());
  }
  return 1;
}

long FXKOperationConsole::onCmdClose(FXObject*, FXSelector, void*) {
  // The object lives on with its text and steps, so a run in progress can still update it.
  hide();
  return 1;
}
