#pragma once
// The commit window: what runs now, its progress, the total progress with the time left, and a
// Cancel that asks first. Every setter may be called from any thread; the change is made on the
// GUI thread and the caller waits for it.
#include <cstdint>
#include <ctime>

#include "gui/fox.h"
#include "gui/theme/themed_controls.h"

class FXKTextView;

class FXKAppServices;
class FXKMessageBox;

class FXKPendingDialog : public FX::FXDialogBox, public FXKPainted {
  FXDECLARE(FXKPendingDialog)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum {
    ID_DESCRIPTION = FX::FXDialogBox::ID_LAST,
    ID_CURRENT_PROGRESS,
    ID_CURRENT_TOTAL,
    ID_STATUS_TEXT,
    ID_SHOW_PANEL,
    ID_TOTAL_PROGRESS,
    ID_TOTAL_TOTAL,
    ID_CANCEL_ENABLED,
    ID_CONFIRM_ANSWER,
    ID_CLOCK_TICK,
    ID_START_CLOCK,
    ID_LAST
  };

  FXKPendingDialog(FXKAppServices* app, FX::FXWindow* owner, const FXWString& caption, FX::FXuint options);
  ~FXKPendingDialog() override;

  void setDescription(const FXWString& text);
  void setCurrentProgress(uint32_t position);
  void setCurrentTotal(uint32_t total);
  void setStatusText(const FXWString& text);
  // Shows the current-operation bar (true) or the "checking" panel (false); the caption goes back to
  // its first text.
  void showCurrentCaption(bool show);
  void setTotalProgress(uint32_t position);
  void setTotalTotal(uint32_t total);
  void setCancelEnabled(bool enabled);
  // The banner column's colour and its pictures' background; nothing without a banner.
  void setBannerColor(FX::FXColor color);
  // The column with "banner.png" and the logo; null when the program's data has no banner.
  FX::FXVerticalFrame* bannerColumn() const { return banner_; }
  FX::FXLabel* estimateLabel() const { return estimate_; }
  FXKTextView* descriptionView() const { return description_; }
  void resetClock();

  virtual void requestCancel();
  virtual void closeChild();

  bool cancelled() const { return cancelled_; }
  bool hasCancel() const { return cancel_ != nullptr; }
  FX::FXButton* cancelButton() const { return cancel_; }
  FXKMessageBox* confirmBox() const { return confirm_; }
  FXWString description() const;
  FXWString estimateText() const;
  uint32_t totalProgress() const;
  uint32_t totalTotal() const;
  uint32_t currentProgress() const;
  uint32_t currentTotal() const;
  int shownPanel() const;

  // The time source of the estimate; tests replace it.
  static time_t (*clock)();

  long onCmdUpdate(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
  long onCmdConfirmAnswer(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPendingDialog() = default;
  void send(FX::FXuint id, void* data);
  void updateEstimate(uint32_t position);
  void widenForEstimates();

  FXKAppServices* app_ = nullptr;
  FX::FXVerticalFrame* banner_ = nullptr;
  FX::FXVerticalFrame* content_ = nullptr;
  FXKTextView* description_ = nullptr;
  FX::FXLabel* caption_ = nullptr;
  FX::FXSwitcher* switcher_ = nullptr;
  FXKProgressBar* current_ = nullptr;
  FX::FXLabel* estimate_ = nullptr;
  FXKProgressBar* total_ = nullptr;
  FX::FXButton* cancel_ = nullptr;
  FXKMessageBox* confirm_ = nullptr;
  FXKMessageBox* retired_ = nullptr;  // an answered box, deleted later (it may be on the stack now)
  bool cancelled_ = false;
  time_t start_time_ = 0;
  time_t last_estimate_time_ = 0;
  double last_estimate_ = 0;
};

class FXKPvPendingDialog : public FXKPendingDialog {
  FXDECLARE(FXKPvPendingDialog)
 public:
  FXKPvPendingDialog(FXKAppServices* app, FX::FXWindow* owner, const FXWString& caption, FX::FXuint options);
  ~FXKPvPendingDialog() override;

  // Cancel is the engine's cancel: the running step stops at its next sector.
  void requestCancel() override;
  void startClock();

  long onCmdStartClock(FX::FXObject*, FX::FXSelector, void*);
  long onClockTick(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvPendingDialog() = default;

 private:
  FX::FXlong clock_start_ = 0;
  uint32_t clock_base_ = 0;
  bool stop_ = false;
};
