/*
 * Runs a command-line tool inside a window and lets the user talk to it through a simple terminal
 * view. The view keeps all text in one string without line feeds, plus the end offset of each
 * line. execute() starts the tool and waits in a nested event loop while a timer moves output into
 * the view; done_ ends that loop, set by the timer when the tool has finished or by endProcess()
 * when it is stopped. input_start_ marks where typed text that has not been sent begins. The
 * window adds a Stop button and makes closing stop the tool first.
 */
#include "dialogs/tool_console.h"

#include <fxkeys.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/catalog.h"
#include "app/text_format.h"
#include "gui/app_services.h"
#include "gui/widgets/button.h"

using namespace FX;

namespace {

constexpr FXColor kTextColour = FXRGB(0, 0, 0);
constexpr int kPollMs = 40;

FXString utf8Of(const std::u16string& units, size_t from, size_t to) {
  return toFXString(FXWString(units.data() + from, static_cast<int>(to - from)));
}

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte, shown as U+FFFD).
size_t sequenceLength(unsigned char lead) {
  if (lead < 0xc0) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  if (lead < 0xf8) return 4;
  return 1;
}

}  // namespace

// ---- the terminal-like view

FXDEFMAP(FXKTextOutput) FXKTextOutputMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKTextOutput::onPaint),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKTextOutput::onLeftBtnPress),
};
FXIMPLEMENT(FXKTextOutput, FXScrollArea, FXKTextOutputMap, ARRAYNUMBER(FXKTextOutputMap))

FXKTextOutput::FXKTextOutput(FXComposite* composite, FXObject* receiver, FXSelector selector, FXuint opts, FXint x,
                             FXint y, FXint w, FXint h)
    : FXScrollArea(composite, opts, x, y, w, h) {
  target = receiver;
  message = selector;
  // FOX passes mouse and key events only to enabled widgets, and a scroll area does not start out
  // as one.
  flags |= FLAG_ENABLED;
  font_ = getApp()->getNormalFont();
  setBackColor(getApp()->getBackColor());
}

void FXKTextOutput::create() {
  FXScrollArea::create();
  font_->create();
}

FXWString FXKTextOutput::lineText(int line) const {
  if (line < 0 || line >= lineCount()) return FXWString();
  // Line feeds are not stored, so one line's end is the next one's start: "ab\ncd" is kept as
  // "abcd" with the ends 2 and 4.
  const uint32_t from = lineStart(static_cast<size_t>(line)), to = line_ends_[static_cast<size_t>(line)];
  return FXWString(text_.data() + from, static_cast<int>(to - from));
}

FXWString FXKTextOutput::plainText() const {
  FXWString out;
  for (int i = 0; i < lineCount(); ++i) {
    if (i) out += FXWString(u'\n');
    out += lineText(i);
  }
  return out;
}

// Treats a carriage return as a terminal would: write_ goes back to the start of the last line and
// later characters overwrite from there, so "10%\r20%" leaves "20%". Overwriting does not shorten
// the line: "abc\rX" leaves "Xbc". Tabs are dropped.
void FXKTextOutput::appendChars(const UChar* characters, int count) {
  if (line_ends_.empty()) line_ends_.push_back(0);
  // Measured before the text grows, so the view follows new output only if it already stood at the
  // end. pos_y is zero or negative: with 500 pixels of content in a 200-pixel viewport, the end is
  // at -300.
  const bool at_bottom = pos_y <= -(getContentHeight() - getViewportHeight()) || getContentHeight() <= getViewportHeight();
  for (int i = 0; i < count; ++i) {
    const UChar c = characters[i];
    switch (c) {
      case u'\t': break;
      case u'\n':
        write_ = static_cast<uint32_t>(text_.size());
        line_ends_.back() = write_;
        line_ends_.push_back(write_);
        break;
      case u'\r': write_ = lineStart(line_ends_.size() - 1); break;
      default:
        if (write_ < text_.size()) {
          text_[write_++] = c;
        } else {
          text_.push_back(c);
          write_ = static_cast<uint32_t>(text_.size());
          line_ends_.back() = write_;
        }
    }
  }
  widest_dirty_ = true;
  recalc();
  layout();
  if (at_bottom) setPosition(pos_x, -(getContentHeight() - getViewportHeight()) < 0
                                        ? -(getContentHeight() - getViewportHeight())
                                        : 0);
  update();
}

// Removes the unit before write_ and pulls back the end of the last line only, so that unit must
// belong to the last line. With "abc" and write_ at 3, the text becomes "ab" and write_ 2; with
// write_ at 1, they become "bc" and 0.
void FXKTextOutput::deleteLastChar() {
  if (text_.empty() || line_ends_.empty() || write_ == 0) return;
  text_.erase(write_ - 1, 1);
  const auto length = static_cast<uint32_t>(text_.size());
  if (line_ends_.back() > length) line_ends_.back() = length;
  if (write_ > length) write_ = length;
  else --write_;
  update();
}

FXint FXKTextOutput::getContentWidth() {
  // Finding the widest line means measuring them all, so the result is cached until more text
  // arrives. The 4 added below covers the 2-pixel left margin used in onPaint() and as much on the
  // right.
  if (widest_dirty_ && font_) {
    widest_ = 0;
    for (size_t i = 0; i < line_ends_.size(); ++i) {
      const FXString line = utf8Of(text_, lineStart(i), line_ends_[i]);
      widest_ = FXMAX(widest_, font_->getTextWidth(line.text(), line.length()));
    }
    widest_dirty_ = false;
  }
  return widest_ + 4;
}

FXint FXKTextOutput::getContentHeight() {
  return static_cast<FXint>(line_ends_.size()) * (font_ ? font_->getFontHeight() : 1);
}

void FXKTextOutput::layout() {
  FXScrollArea::layout();
  vertical->setLine(font_ ? font_->getFontHeight() : 1);
  horizontal->setLine(font_ ? font_->getTextWidth(" ", 1) : 1);
  flags &= ~FLAG_DIRTY;
}

long FXKTextOutput::onPaint(FXObject*, FXSelector, void* ptr) {
  auto* event = static_cast<FXEvent*>(ptr);
  FXDCWindow dc(this, event);
  dc.setForeground(backColor);
  dc.fillRectangle(event->rect.x, event->rect.y, event->rect.w, event->rect.h);
  if (text_.empty() || line_ends_.empty() || !font_) return 1;
  dc.setFont(font_);
  dc.setForeground(kTextColour);
  const FXint row = font_->getFontHeight();
  for (size_t i = 0; i < line_ends_.size(); ++i) {
    const FXint top = pos_y + static_cast<FXint>(i) * row;
    if (top + row < event->rect.y || top > event->rect.y + event->rect.h) continue;
    const FXString line = utf8Of(text_, lineStart(i), line_ends_[i]);
    dc.drawText(pos_x + 2, top + font_->getFontAscent(), line.text(), line.length());
  }
  return 1;
}

long FXKTextOutput::onLeftBtnPress(FXObject*, FXSelector, void*) {
  setFocus();
  return 1;
}

// ---- the console

FXDEFMAP(FXKTextConsole) FXKTextConsoleMap[] = {
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKTextConsole::onKeyPress),
    FXMAPFUNC(SEL_TIMEOUT, FXKTextConsole::ID_POLL, FXKTextConsole::onPoll),
};
FXIMPLEMENT(FXKTextConsole, FXKTextOutput, FXKTextConsoleMap, ARRAYNUMBER(FXKTextConsoleMap))

FXKTextConsole::FXKTextConsole(FXComposite* composite, FXObject* receiver, FXSelector selector, FXuint opts)
    : FXKTextOutput(composite, receiver, selector, opts) {}

FXKTextConsole::~FXKTextConsole() {
  // A timer still pending would call into a destroyed object.
  getApp()->removeTimeout(this, ID_POLL);
  // A window that goes stops its tool first (the run's own destructor would too, without a word).
  if (tool_.running()) tool_.Stop(std::chrono::milliseconds(kStopGraceMs));
}

// Returns the status the tool ended with, or -1 when a tool is already running, no arguments are
// given, the start fails or the run was stopped. The caller waits here for the whole run, yet the
// GUI stays live because runUntil() keeps handling events.
int FXKTextConsole::execute(const std::vector<std::string>& arguments) {
  if (tool_.running() || arguments.empty()) return -1;
  done_ = 0;
  output_ended_ = false;
  stopped_ = false;
  carry_.clear();
  if (!tool_.Start(arguments[0], arguments)) {
    // Saved first, since the calls that build the message may change errno.
    const int error = errno;
    FXWString text;
    UErrorCode status = U_ZERO_ERROR;
    const FXWString program = fromFXString(FXString(arguments[0].c_str()));
    const std::string package = toolPackage(arguments[0]);
    if (error == ENOENT && !package.empty()) {
      const FXFormattable values[] = {program, fromFXString(FXString(package.c_str()))};
      formatPattern(messageText(MSG_TOOL_MISSING), values, 2, text, status);
    } else {
      const FXFormattable values[] = {program, fromFXString(FXString(std::strerror(error)))};
      formatPattern(messageText(MSG_TOOL_START_FAILED), values, 2, text, status);
    }
    appendText(text + FXWString(u'\n'));
    input_start_ = textLength();
    return -1;
  }
  getApp()->addTimeout(this, ID_POLL, kPollMs);
  getApp()->runUntil(done_);
  // If done_ is still 0, the event loop was left for some other reason, and the tool is then
  // stopped. After the Stop button or Ctrl+C, stopped_ turns whatever status comes back into -1.
  const int result = endProcess(done_ == 0 || tool_.running());
  return stopped_ ? -1 : result;
}

int FXKTextConsole::finish() {
  if (!tool_.running()) return -1;
  return endProcess(true);
}

// A run that has already ended only has its timer removed, its last output shown and its status
// fetched. A running tool is stopped or waited for, and setting done_ afterwards releases the loop
// in execute(). With stop set, the result is -1 on every path.
int FXKTextConsole::endProcess(bool stop) {
  if (!tool_.running() && done_) {
    getApp()->removeTimeout(this, ID_POLL);
    int status = -1;
    tool_.Ended(&status);
    drainOutput();
    return stop ? -1 : status;
  }
  if (!tool_.running()) return -1;
  getApp()->beginWaitCursor();
  int result = -1;
  if (stop) {
    stopped_ = true;
    tool_.Stop(std::chrono::milliseconds(kStopGraceMs));
    // Drained before the notice, so that the tool's last output stands above it.
    drainOutput();
    appendText(FXWString(u"\n") + messageText(MSG_TOOL_STOPPED) + FXWString(u'\n'));
  } else {
    result = tool_.Wait();
    drainOutput();
  }
  tool_.CloseInput();
  getApp()->removeTimeout(this, ID_POLL);
  done_ = 1;
  getApp()->endWaitCursor();
  return result;
}

// Reads until nothing is waiting for now (a negative count, returns false) or the output has ended
// (0, returns true).
bool FXKTextConsole::drainOutput() {
  char buffer[4096];
  for (;;) {
    const int64_t got = tool_.ReadOutput(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) {
      // What is left of a broken sequence is shown as one replacement character.
      if (!carry_.empty()) appendText(FXWString(u'\xfffd'));
      carry_.clear();
      return true;
    }
    std::string bytes = carry_ + std::string(buffer, static_cast<size_t>(got));
    carry_.clear();
    // A sequence cut by the end of this read waits for the rest.
    size_t keep = bytes.size();
    // Looks back over at most three bytes for the last lead byte, as no sequence is longer than
    // four. If a read ends in E2 82, the start of the euro sign, E2 is found at back 2 and needs 3
    // bytes, so both wait in carry_ for the AC of the next read.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((c & 0xc0) == 0x80) continue;
      if (c >= 0xc0 && sequenceLength(c) > back) keep = bytes.size() - back;
      break;
    }
    carry_ = bytes.substr(keep);
    bytes.resize(keep);
    appendText(FXWString(icu::UnicodeString::fromUTF8(bytes)));
    input_start_ = textLength();
  }
}

long FXKTextConsole::onPoll(FXObject*, FXSelector, void*) {
  if (!output_ended_) output_ended_ = drainOutput();
  int status = 0;
  // The tool is done once it has ended and all it printed is shown.
  if (output_ended_ && tool_.Ended(&status)) {
    done_ = 1;
    return 1;
  }
  // Otherwise it runs, or it ended while something it started still holds the output open: the
  // reading goes on until that closes too (or Stop ends the group).
  getApp()->addTimeout(this, ID_POLL, kPollMs);
  return 1;
}

size_t FXKTextConsole::writeInput(const FXWString& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return tool_.WriteInput(bytes.data(), bytes.size()) ? bytes.size() : 0;
}

long FXKTextConsole::onKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  const bool control = (event->state & CONTROLMASK) != 0;
  if (event->code == KEY_Return || event->code == KEY_KP_Enter) {
    const FXWString line(text_.data() + input_start_, static_cast<int>(text_.size() - input_start_));
    if (tool_.running() && tool_.TakesKeys()) {
      // The tool reads keys as a terminal hands them over and shows what it took itself: the typed
      // keys go without a line end (it would answer the next question), and without the view's
      // copy (the answer would show twice). Return alone is the key itself.
      while (write_ > input_start_) deleteLastChar();
      writeInput(line.isEmpty() ? FXWString(u'\n') : line);
      input_start_ = write_;
      return 1;
    }
    // A tool that does not take keys gets the whole line with its line feed, and the typed text
    // stays in the view.
    writeInput(line + FXWString(u'\n'));
    appendText(FXWString(u'\n'));
    input_start_ = write_;
    return 1;
  }
  if (event->code == KEY_BackSpace) {
    if (write_ > input_start_) deleteLastChar();
    return 1;
  }
  if (control && (event->code == KEY_c || event->code == KEY_C || event->code == KEY_Break)) {
    // Byte 3 is what a terminal sends for Ctrl+C. It has to go before endProcess(), which closes
    // the input.
    const char interrupt = 3;
    tool_.WriteInput(&interrupt, 1);
    appendText(FXWString(u"^C"));
    endProcess(true);
    return 1;
  }
  // The cast matters: a UTF-8 lead byte such as C3 would be negative as a signed char and be taken
  // for a control character. The base class's handle() looks in its own message map, so the key
  // does not come back to this handler.
  if (control || (event->state & ALTMASK) || event->text.empty() ||
      static_cast<unsigned char>(event->text[0]) < 32)
    return FXKTextOutput::handle(sender, sel, ptr) ? 1 : 0;
  appendText(fromFXString(event->text));
  return 1;
}

// ---- the window

FXDEFMAP(FXKToolConsoleDialog) FXKToolConsoleDialogMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKToolConsoleDialog::ID_STOP, FXKToolConsoleDialog::onCmdStop),
    FXMAPFUNC(SEL_UPDATE, FXKToolConsoleDialog::ID_STOP, FXKToolConsoleDialog::onUpdStop),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKToolConsoleDialog::onCmdCancel),
    FXMAPFUNC(SEL_CLOSE, 0, FXKToolConsoleDialog::onCmdCancel),
};
FXIMPLEMENT(FXKToolConsoleDialog, FXDialogBox, FXKToolConsoleDialogMap, ARRAYNUMBER(FXKToolConsoleDialogMap))

FXKToolConsoleDialog::FXKToolConsoleDialog(FXWindow* owner_window, const FXWString& caption)
    : FXDialogBox(owner_window, fx(caption), DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE | DECOR_RESIZE, 0, 0, 600, 400) {
  // Made before the text frame because the packer hands out space in child order; the frame then
  // fills what is left.
  auto* buttons = new FXHorizontalFrame(this, LAYOUT_SIDE_BOTTOM | LAYOUT_RIGHT | PACK_UNIFORM_WIDTH);
  stop_ = new FXKButton(buttons, catalogFX(MSG_TOOL_STOP), nullptr, this, ID_STOP, BUTTON_NORMAL, 0, 0, 0, 0, 20, 20);
  new FXKButton(buttons, catalogFX(MSG_BUTTON_CLOSE), nullptr, this, FXDialogBox::ID_CANCEL, BUTTON_NORMAL, 0, 0, 0, 0, 20, 20);
  auto* frame = new FXVerticalFrame(this, FRAME_SUNKEN | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
  console_ = new FXKTextConsole(frame, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  console_->setBackColor(FXRGB(255, 255, 255));
}

int FXKToolConsoleDialog::run(const std::vector<std::string>& arguments) {
  if (!id()) create();
  show(PLACEMENT_OWNER);
  console_->setFocus();
  return console_->execute(arguments);
}

long FXKToolConsoleDialog::onCmdStop(FXObject*, FXSelector, void*) {
  console_->finish();
  return 1;
}

long FXKToolConsoleDialog::onUpdStop(FXObject* sender, FXSelector, void*) {
  // FOX sends this during its GUI updates, so the button follows the tool's state without being
  // told when a run starts or ends.
  sender->handle(this, FXSEL(SEL_COMMAND, console_->running() ? ID_ENABLE : ID_DISABLE), nullptr);
  return 1;
}

// With a tool running, finish() sets done_, so the execute() still waiting further up the stack
// can return.
long FXKToolConsoleDialog::onCmdCancel(FXObject* sender, FXSelector sel, void* ptr) {
  // Closing while the tool runs stops it first; the window then goes as a dialog does.
  console_->finish();
  return FXDialogBox::onCmdCancel(sender, sel, ptr);
}
