#pragma once
// The check and repair tools' console: a text view that behaves as a simple terminal (carriage
// return goes back to the start of the line, line feed starts a new one), and on it the console
// that runs one tool (a file system's checker) with an argument vector, shows what it prints as it
// prints it, sends the person's typed answers to it, and stops it on request.
#include <cstdint>
#include <string>
#include <vector>

#include "app/wstring.h"
#include "dialogs/checker_command.h"
#include "gui/fox.h"
#include "platform/os/partition_copy.h"
#include "platform/os/tool_run.h"

// A partition with no node of its own is checked on a copy.
using os::PartitionCopy;

class FXKTextOutput : public FX::FXScrollArea {
  FXDECLARE(FXKTextOutput)
 public:
  FXKTextOutput(FX::FXComposite* composite, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0,
                FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  void create() override;
  FX::FXint getContentWidth() override;
  FX::FXint getContentHeight() override;
  void layout() override;
  bool canFocus() const override { return true; }

  // Terminal-style output: tab ignored, line feed starts a new line at the end of the text,
  // carriage return goes back to the start of the current line, other characters overwrite what
  // is under the write position or are appended.
  void appendChars(const UChar* characters, int count);
  void appendText(const FXWString& text) { appendChars(text.getBuffer(), text.length()); }
  // Removes the character before the write position.
  void deleteLastChar();

  int lineCount() const { return static_cast<int>(line_ends_.size()); }
  FXWString lineText(int line) const;
  uint32_t writePosition() const { return write_; }
  uint32_t textLength() const { return static_cast<uint32_t>(text_.size()); }
  // Everything shown, lines ended by line feeds.
  FXWString plainText() const;

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKTextOutput() = default;
  uint32_t lineStart(size_t line) const { return line == 0 ? 0 : line_ends_[line - 1]; }
  std::u16string text_;
  std::vector<uint32_t> line_ends_;
  uint32_t write_ = 0;
  FX::FXint widest_ = 0;
  bool widest_dirty_ = true;
  FX::FXFont* font_ = nullptr;
};

class FXKTextConsole : public FXKTextOutput {
  FXDECLARE(FXKTextConsole)
 public:
  enum { ID_POLL = FX::FXScrollArea::ID_LAST, ID_LAST };
  // How long a stopped tool has to end after SIGTERM before it is killed.
  static constexpr int kStopGraceMs = 2000;

  FXKTextConsole(FX::FXComposite* composite, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0,
                 FX::FXuint opts = 0);
  ~FXKTextConsole() override;

  // Runs the tool (arguments[0] is the program) and returns once it has ended or was stopped: its
  // exit code, or -1 when it was stopped or could not be started (the console says why, naming
  // the Debian package of a missing tool). -1 at once while a tool runs.
  int execute(const std::vector<std::string>& arguments);
  // Stops the running tool; -1 (also when none runs).
  int finish();
  bool running() const { return tool_.running(); }
  // Sends text to the tool's input as UTF-8; the byte count sent (0 when its input is closed).
  size_t writeInput(const FXWString& text);

  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onPoll(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKTextConsole() = default;

 private:
  int endProcess(bool stop);
  // Takes what the tool printed; true once its output has ended.
  bool drainOutput();
  os::ToolRun tool_;
  uint32_t input_start_ = 0;
  FX::FXuint done_ = 0;
  bool output_ended_ = false;
  bool stopped_ = false;
  std::string carry_;  // the start of a UTF-8 sequence whose end has not come yet
};

// The console in a window of its own, with Stop and Close.
class FXKToolConsoleDialog : public FX::FXDialogBox {
  FXDECLARE(FXKToolConsoleDialog)
 public:
  enum { ID_STOP = FX::FXDialogBox::ID_LAST, ID_LAST };
  FXKToolConsoleDialog(FX::FXWindow* owner_window, const FXWString& caption);
  // Shows the window, runs the tool in it and leaves the window open for reading; the tool's
  // result as FXKTextConsole::execute gives it.
  int run(const std::vector<std::string>& arguments);
  FXKTextConsole* console() const { return console_; }
  FX::FXButton* stopButton() const { return stop_; }

  long onCmdStop(FX::FXObject*, FX::FXSelector, void*);
  long onUpdStop(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKToolConsoleDialog() = default;

 private:
  FXKTextConsole* console_ = nullptr;
  FX::FXButton* stop_ = nullptr;
};
