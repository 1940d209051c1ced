#pragma once
// The chooser of a detail list's columns: one row per column the person may list, with a check
// box for its shown state, moved up and down to set the order; OK writes both into the header.
#include "gui/fox.h"

class FXKHeader;
class FXKSimpleList;
class FXKBrowserViewItem;

class FXKChooseDetailsDialog : public FX::FXDialogBox {
  FXDECLARE(FXKChooseDetailsDialog)
 public:
  enum { ID_LIST = 64, ID_MOVE_UP = 65, ID_MOVE_DOWN = 66 };
  // Help topics: the dialog's own, the row list's, both move buttons', OK's and Cancel's.
  static constexpr uint32_t kHelpTopic = 1010, kHelpRows = 1011, kHelpMove = 1016, kHelpOk = 1000, kHelpCancel = 1001;
  FXKChooseDetailsDialog(FX::FXWindow* owner_window, FXKHeader* edited);

  // Exchanges the current row with the one above (-1) or below (+1); the selection follows it.
  void moveCurrent(int direction);
  FXKSimpleList* rows() const { return list; }
  FX::FXButton* moveUpButton() const { return move_up; }
  FX::FXButton* moveDownButton() const { return move_down; }
  FX::FXButton* okButton() const { return ok; }
  FX::FXButton* cancelButton() const { return cancel; }

  long onCmdMoveUp(FX::FXObject*, FX::FXSelector, void*);
  long onCmdMoveDown(FX::FXObject*, FX::FXSelector, void*);
  long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKChooseDetailsDialog() = default;

 private:
  void writeBack();
  FXKHeader* header = nullptr;
  FXKSimpleList* list = nullptr;
  FX::FXButton* move_up = nullptr;
  FX::FXButton* move_down = nullptr;
  FX::FXButton* ok = nullptr;
  FX::FXButton* cancel = nullptr;
};
