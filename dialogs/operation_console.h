#pragma once
// The window that follows a commit: every operation of the commit in the words of the operation
// report, the one running with its progress, and at the end which ones were done, which one failed
// and why, and which did not run. It stays open after the commit so the text can be read and saved
// as a text file.
#include <cstdint>
#include <vector>

#include "app/wstring.h"
#include "gui/fox.h"

class FXKTextView;

class FXKOperationConsole : public FX::FXDialogBox {
  FXDECLARE(FXKOperationConsole)
 public:
  enum { ID_SAVE = FX::FXDialogBox::ID_LAST, ID_CLOSE, ID_LAST };
  enum StepState : int { STEP_WAITING, STEP_RUNNING, STEP_DONE, STEP_FAILED, STEP_NOT_RUN, STEP_CANCELLED };
  // The result code of a commit the person stopped.
  static constexpr int kCancelled = 34;

  FXKOperationConsole(FX::FXWindow* owner, const FXWString& title, FX::FXuint options);
  ~FXKOperationConsole() override;
  // The console that follows commits now (the last one made that still lives), or null.
  static FXKOperationConsole* current();

  // A commit starts with these operations (the report's mark-up texts, in order).
  void beginRun(const std::vector<FXWString>& steps);
  // The engine entered operation index (from 1); the ones before it are done.
  void stepStarted(uint32_t index);
  // The running operation's progress.
  void stepProgress(uint64_t done, uint64_t total);
  // The commit ended with code (0: every operation done; kCancelled: stopped by the person;
  // otherwise the running one failed for reason). The ones after it did not run.
  void endRun(int code, const FXWString& reason);

  // The text the console shows at the end of a run of these operations whose first done ran
  // (code and reason as endRun takes them): each operation with its state, and how many were done.
  static FXWString endText(const std::vector<FXWString>& steps, size_t done, int code, const FXWString& reason);

  StepState stepState(size_t index) const { return steps_.at(index).state; }
  size_t stepCount() const { return steps_.size(); }
  // The text as shown, without its mark-up: what Save writes.
  FXWString plainText() const;
  // Writes the plain text as UTF-8 through the file layer; false (and nothing claimed) on failure.
  bool saveTo(const FXWString& path) const;
  // Where the Save button's file dialog starts, and the name it offers.
  void setSaveName(const FX::FXString& path) { save_name_ = path; }

  long onCmdSave(FX::FXObject*, FX::FXSelector, void*);
  long onCmdClose(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKOperationConsole() = default;

 private:
  struct Step {
    FXWString text;
    StepState state = STEP_WAITING;
    uint32_t percent = 0;
  };
  void render();
  static FXWString runText(const std::vector<Step>& steps, bool ended, const FXWString& reason);
  FXKTextView* view_ = nullptr;
  FX::FXButton* save_ = nullptr;
  FX::FXButton* close_ = nullptr;
  std::vector<Step> steps_;
  FXWString reason_;
  bool ended_ = false;
  FX::FXString save_name_ = "console.txt";
};
