#pragma once
// The lists behind the Undo and Redo buttons: the names of the steps that can be undone (or
// redone), most recent first, and a line that counts the chosen ones. Pointing at a row chooses
// it and every row above it; a click undoes (or redoes) that many steps at once. The list reads
// the journal afresh whenever the browser says the queued steps changed.
#include <cstdint>
#include <initializer_list>

#include "app/wstring.h"
#include "gui/fox.h"

class FXKPvBrowser;

// The plural form of a count by the catalog's language rule (the first character of its text 852).
int pluralForm(long count);
// Fills the brace groups of pattern: "{i}" the i-th argument, "{i\tone\tmany...}" the field its
// plural form chooses; a group whose index has no argument is left as its content.
FXWString formatPlural(const FXWString& pattern, std::initializer_list<long> arguments);

class FXKUndoList : public FX::FXList {
  FXDECLARE(FXKUndoList)
 public:
  // The current row follows the pointer without a button pressed.
  enum : FX::FXuint { LIST_HOVER_SELECT = 0x800000 };
  enum { ID_BROWSER = 56 };

  FXKUndoList(FX::FXComposite* parent, int kind, FXKPvBrowser* browser, FX::FXuint options);
  ~FXKUndoList() override;

  void create() override;
  void destroy() override;
  FX::FXint getDefaultWidth() override;
  // Reads the step names from the journal again; the target hears of the new choice.
  void refresh();
  // Makes row the current one and chooses every row from the first down to it.
  void chooseTo(FX::FXint row);
  // How many steps a click undoes now: the chosen rows (1 when none is).
  FX::FXint chosenCount() const;
  int kind() const { return kind_; }

  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);
  long onCmdChosen(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onHover(FX::FXObject*, FX::FXSelector, void*);
  long onEnter(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKUndoList() = default;
  // The row under the pointer, found from where the screen has it, -1 when none.
  FX::FXint rowAtPointer(const FX::FXEvent* event) const;

 private:
  FXKPvBrowser* browser_ = nullptr;
  int kind_ = 1;
  FX::FXint widest_ = 0;
};

class FXKUndoPopup : public FX::FXPopup {
  FXDECLARE(FXKUndoPopup)
 public:
  enum { ID_CHOSEN = 1058 };
  // kind 1: the undo list, 0: the redo list.
  FXKUndoPopup(FX::FXWindow* owner, int kind, FXKPvBrowser* browser, FX::FXuint options);

  FXKUndoList* list() const { return list_; }
  // Posts the popup with the keyboard on the list, whose keys choose the rows.
  void popup(FX::FXWindow* grabto, FX::FXint x, FX::FXint y, FX::FXint w = 0, FX::FXint h = 0) override;
  FX::FXLabel* countLine() const { return label_; }
  // The counting line's text for the chosen rows now.
  FXWString countText() const;

  long onUpdate(FX::FXObject*, FX::FXSelector, void*);
  long onCmdChosen(FX::FXObject*, FX::FXSelector, void*);
  long onChosenChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKUndoPopup() = default;
  // Puts the count of the chosen rows on the counting line when it reads otherwise.
  void showCount();

 private:
  FXKPvBrowser* browser_ = nullptr;
  FXKUndoList* list_ = nullptr;
  FX::FXLabel* label_ = nullptr;
};
