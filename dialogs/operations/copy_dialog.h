#pragma once
// The copy and move dialog, in two pages. The first shows the disks as a graph in which only the
// unallocated areas that can take the partition may be chosen: every area is tried in the engine
// as the graph is built, and an area the engine cannot fill is drawn disabled. The second sets the
// size and place of the result inside the chosen area and whether it is primary or logical; the
// browser queues the copy or move from the open context when the dialog ends with OK.
#include <cstdint>
#include <memory>

#include "dialogs/operations/operation_dialog.h"
#include "dialogs/operations/resize_dialogs.h"

class FXKBrowserItem;
class FXKPvHolder;
class FXKPvGraphView;
class FXKPvPTComboBox;

class FXKPvCopyPartitionDialog : public FXKPvOperationDialog {
  FXDECLARE(FXKPvCopyPartitionDialog)
 public:
  enum {
    ID_TARGET = FXKPvOperationDialog::ID_LAST,
    ID_NEXT,
    ID_BACK,
    ID_LAST
  };
  // Help topics of the page buttons beside the standard ones.
  static constexpr uint32_t kHelpNext = 10118, kHelpBack = 10119;

  // copy: true copies the selected partition, false moves it. The context of the operation is
  // opened by the dialog for each area tried and for the chosen one.
  FXKPvCopyPartitionDialog(FX::FXWindow* owner, FXKPvBrowser* browser, bool copy, FX::FXuint options);
  ~FXKPvCopyPartitionDialog() override;

  void refresh(uint32_t mask) override;
  // On the second page: the copy's or move's context, as Next opens it.
  void openOwnContext() override;

  FXKPvBrowser* targetBrowser() const { return targets_; }
  FXKPvGraphView* graph() const { return graph_; }
  FX::FXSwitcher* pages() const { return switcher_; }
  FX::FXButton* nextButton() const { return next_; }
  FX::FXButton* backButton() const { return back_; }
  FX::FXLabel* noSpaceLabel() const { return no_space_; }
  FXKPvPTComboBox* kindBox() const { return kind_; }
  const FXKSizeAndPosition& controls() const { return controls_; }

  long onUpdNext(FX::FXObject*, FX::FXSelector, void*);
  long onCmdNext(FX::FXObject*, FX::FXSelector, void*);
  long onCmdBack(FX::FXObject*, FX::FXSelector, void*);
  long onChangedTarget(FX::FXObject*, FX::FXSelector, void*);
  long onVerifyTarget(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvCopyPartitionDialog() = default;

 private:
  void openContext() const;
  // Whether the engine can place the partition in the area, as primary or (when it may choose)
  // logical; the engine's selection and context are as before afterwards.
  bool fits(const FXKPvHolder& area) const;
  // Keeps the reason of a refused place (the engine's error value for it) when it is not its room.
  void noteRefusal(uint32_t error) const;
  void verifyAreas();
  FX::FXString fitted(const FX::FXString& text) const;
  bool nextAllowed() const;
  static void makeDefault(FX::FXButton* button, bool on);

  FX::FXSwitcher* switcher_ = nullptr;
  FX::FXButton* next_ = nullptr;
  FX::FXButton* back_ = nullptr;
  uint32_t source_id_ = 0;
  bool copy_ = true;
  std::unique_ptr<FXKBrowserItem> first_usable_;
  FX::FXLabel* no_space_ = nullptr;
  // Why the areas were refused when it is not their room (see noteRefusal); empty otherwise.
  mutable FXWString refusal_;
  FXKPvBrowser* targets_ = nullptr;
  FXKPvGraphView* graph_ = nullptr;
  FXKPvPTComboBox* kind_ = nullptr;
  FXKSizeAndPosition controls_;
};
