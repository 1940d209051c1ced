#pragma once
// The content of a wizard page: a chain of layout items, each holding sub-items, each sub-item
// binding one control to one variable of the concrete wizard by pointer. The choice page builds the
// controls when its page is first shown, copies values between controls and variables, and routes
// every control message through the item to the wizard, which may veto a change.
//
// A control's message id is 10000 + (sub-item id << 8) + the item's index in its page.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/wstring.h"
#include "dialogs/wizard/wizard_dialog.h"
#include "gui/fox.h"

class FXKFollowBox;
class FXKPvBrowser;
class FXKSizeSpinner;
class FXKSpinner;
class FXKTextView;
class FXKWizardBaseItem;

class FXKWizardBaseSubitem {
 public:
  FXKWizardBaseSubitem(int32_t subitemId, const FXWString& captionText, const FXWString& explanation,
                       FX::FXuint controlOptions, void* bound)
      : id(subitemId), caption(captionText), text(explanation), options(controlOptions), variable(bound) {}
  virtual ~FXKWizardBaseSubitem() = default;

  // The row the control goes into: a caption label before it when there is a caption.
  virtual FX::FXComposite* buildCaptionRow(FX::FXComposite* parent);
  virtual void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) = 0;
  virtual void pageDestroyed() {}
  // Control to variable: whether the variable changed.
  virtual bool get() { return false; }
  // Variable to control.
  virtual void set() {}
  virtual void refresh() { set(); }
  virtual void enable();
  virtual void disable();

  int32_t id;
  FXWString caption;
  FXWString text;
  FX::FXWindow* control = nullptr;
  FX::FXuint options;
  void* variable;
  FX::FXuint captionOptions = 0x8408;
  bool focus = false;
};

// A whole number held by its control, read and written through the toolkit's integer commands.
class FXKWizardChoose : public FXKWizardBaseSubitem {
 public:
  using FXKWizardBaseSubitem::FXKWizardBaseSubitem;
  bool get() override;
  void set() override;

 protected:
  // The window that holds the value: the control, unless the kind wraps it in a frame.
  virtual FX::FXWindow* valueWindow() const { return control; }
  // The control's value; false while there is no control.
  virtual bool readValue(int32_t& value) const;
  virtual void writeValue(int32_t value);
};

// A check button labelled with the sub-item's text: 1 checked, 0 not.
class FXKWizardCheck : public FXKWizardChoose {
 public:
  using FXKWizardChoose::FXKWizardChoose;
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
};

// A whole number within low..high, on a control the kind makes with that range.
class FXKWizardRangeChoose : public FXKWizardChoose {
 public:
  FXKWizardRangeChoose(int32_t subitemId, const FXWString& captionText, FX::FXuint controlOptions, int32_t* bound,
                       int32_t lowest, int32_t highest)
      : FXKWizardChoose(subitemId, captionText, {}, controlOptions, bound), low(lowest), high(highest) {}

  int32_t low, high;
};

// A share of the range on a sizer, which labels both parts with their percentage.
class FXKWizardSizer : public FXKWizardRangeChoose {
 public:
  using FXKWizardRangeChoose::FXKWizardRangeChoose;
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;

 protected:
  void writeValue(int32_t value) override;
};

// A number in the range on a spinner, which steps as spinners do (a hundredth of the value).
class FXKWizardSpinner : public FXKWizardRangeChoose {
 public:
  using FXKWizardRangeChoose::FXKWizardRangeChoose;
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  FXKSpinner* spinner() const;

 protected:
  bool readValue(int32_t& value) const override;
  void writeValue(int32_t value) override;
};

// A progress bar showing the variable out of total.
class FXKWizardProgressBar : public FXKWizardChoose {
 public:
  FXKWizardProgressBar(int32_t subitemId, const FXWString& captionText, FX::FXuint controlOptions, int32_t* bound,
                       FX::FXuint barTotal = 100)
      : FXKWizardChoose(subitemId, captionText, {}, controlOptions, bound), total(barTotal) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;

  FX::FXuint total;

 protected:
  void writeValue(int32_t value) override;
};

// A range bar: the variable is its body's begin (the left edge or the whole body draggable), else
// its end. The track and the body's limits are the follow box's own unless the wizard sets them.
class FXKWizardFollowBox : public FXKWizardChoose {
 public:
  using FXKWizardChoose::FXKWizardChoose;
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  FXKFollowBox* box() const;
};

// A label with the sub-item's text; it holds no value.
class FXKWizardStatic : public FXKWizardBaseSubitem {
 public:
  using FXKWizardBaseSubitem::FXKWizardBaseSubitem;
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
};

// A radio button; its id is the value it stands for.
class FXKWizardRadio : public FXKWizardBaseSubitem {
 public:
  using FXKWizardBaseSubitem::FXKWizardBaseSubitem;
  FX::FXComposite* buildCaptionRow(FX::FXComposite* parent) override { return parent; }
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  bool get() override;
  void set() override;
};

// Mark-up text of its own.
class FXKWizardTextView : public FXKWizardBaseSubitem {
 public:
  FXKWizardTextView(const FXWString& markup, FX::FXuint controlOptions)
      : FXKWizardBaseSubitem(-1, {}, markup, controlOptions, nullptr) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  void setText(const FXWString& markup);
};

// The explanation of the choice whose id the variable holds, from the sub-items of an item chain.
class FXKWizardDescription : public FXKWizardBaseSubitem {
 public:
  FXKWizardDescription(FXKWizardBaseItem* chain, int32_t* bound, FX::FXuint controlOptions)
      : FXKWizardBaseSubitem(-1, {}, {}, controlOptions, bound), chain_(chain) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  void set() override;
  // Shows a text of the wizard's own in place of the choice's.
  void show(const FXWString& markup);

 private:
  FXKWizardBaseItem* chain_;
};

// A whole number chosen on a slider between low and high, by increment steps; with option
// SLIDER_NO_LABELS clear a row below names every value from low to high.
class FXKWizardSlider : public FXKWizardChoose {
 public:
  static constexpr FX::FXuint SLIDER_NO_LABELS = 0x200000;
  FXKWizardSlider(int32_t* bound, FX::FXuint controlOptions, int32_t lowest, int32_t highest, int32_t step)
      : FXKWizardChoose(-1, {}, {}, controlOptions, bound), low(lowest), high(highest), increment(step) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  // The slider in the control's frame; none while the page is not built.
  FX::FXSlider* slider() const;
  // A new range and increment, given to the control when it exists.
  void setRange(int32_t lowest, int32_t highest, int32_t step);

  int32_t low, high, increment;

 protected:
  FX::FXWindow* valueWindow() const override { return slider(); }
};

// A size in bytes; its limits are the wizard's (SPINNER_RANGE).
class FXKWizardSizeSpinner : public FXKWizardBaseSubitem {
 public:
  FXKWizardSizeSpinner(int64_t* bound, FX::FXuint controlOptions)
      : FXKWizardBaseSubitem(-1, {}, {}, controlOptions, bound) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  bool get() override;
  void set() override;
  FXKSizeSpinner* spinner() const;
};

class FXKWizardTextField : public FXKWizardBaseSubitem {
 public:
  FXKWizardTextField(const FXWString& captionText, FXWString* bound, FX::FXuint controlOptions)
      : FXKWizardBaseSubitem(-1, captionText, {}, controlOptions, bound) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  bool get() override;
  void set() override;
};

// The partition-manager sub-items over a browser of the wizard's own.
class FXKWizardPvSubitem : public FXKWizardBaseSubitem {
 public:
  enum Kind { PARTITION_LIST, DISK_LIST, GRAPH_VIEW, COLOR_PANEL };
  FXKWizardPvSubitem(Kind kind, FXKPvBrowser* browser, FX::FXuint controlOptions)
      : FXKWizardBaseSubitem(-1, {}, {}, controlOptions, nullptr), kind_(kind), browser_(browser) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  bool get() override { return true; }

 protected:
  FXKPvBrowser* browser() const { return browser_; }

 private:
  Kind kind_;
  FXKPvBrowser* browser_;
};

// The copy wizard's target list over the wizard's browser: its current item is the partition
// being copied, its mark the place the copy follows.
class FXKWizardPvCopyPartitionList : public FXKWizardPvSubitem {
 public:
  FXKWizardPvCopyPartitionList(FXKPvBrowser* wizardBrowser, FX::FXuint controlOptions)
      : FXKWizardPvSubitem(PARTITION_LIST, wizardBrowser, controlOptions) {}
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
};

// A static combo box of rows the concrete wizard fills on refresh.
class FXKWizardComboSubitem : public FXKWizardBaseSubitem {
 public:
  using FXKWizardBaseSubitem::FXKWizardBaseSubitem;
  void buildControl(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message) override;
  FX::FXListBox* box() const;
};

class FXKWizardBaseItem {
 public:
  // How the choice page builds the item. Any mode but BUILD_ITEMS makes the item a marker that holds
  // no controls: BUILD_TOP sends the items after it back into the page's top frame; any other mode
  // builds the item's frame where the marker stands, and the items after it go into that frame.
  enum : int32_t { BUILD_ITEMS = 0, BUILD_NESTED = 1, BUILD_TOP = 5 };

  FXKWizardBaseItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  virtual ~FXKWizardBaseItem() = default;

  FXKWizardBaseSubitem* add(std::unique_ptr<FXKWizardBaseSubitem> subitem);
  template <class T, class... A>
  T* add(A&&... args) {
    return static_cast<T*>(add(std::make_unique<T>(std::forward<A>(args)...)));
  }
  void setPadding(int32_t l, int32_t r, int32_t t, int32_t b) { left = l, right = r, top = t, bottom = b; }
  void setSpacing(int32_t v, int32_t h) { vspacing = v, hspacing = h; }
  void setOptions(FX::FXuint o) { options = o; }
  void setBuildMode(int32_t mode) { buildMode = mode; }

  virtual void buildCaption(FX::FXComposite* parent);
  virtual FX::FXComposite* buildFrame(FX::FXComposite* parent) = 0;
  // After the sub-items' controls are built in the frame.
  virtual void afterBuild() {}
  virtual void refreshAll();
  virtual void setAll();
  void forgetControls();
  void enable();
  void disable();
  // Control to variable for the sub-item with that id.
  bool get(int32_t subitemId);
  FXKWizardBaseSubitem* subitem(int32_t subitemId) const;
  const std::vector<std::unique_ptr<FXKWizardBaseSubitem>>& subitems() const { return subitems_; }

  void* data;
  int32_t left = 0, right = 0, top = 0, bottom = 0, vspacing = 4, hspacing = 4;
  FX::FXuint options = 0;
  int32_t buildMode = BUILD_ITEMS;
  int32_t index = -1;
  FXKWizardBaseItem* next = nullptr;
  FXWString caption;
  FX::FXComposite* frame = nullptr;

 protected:
  std::vector<std::unique_ptr<FXKWizardBaseSubitem>> subitems_;
};

class FXKWizardHorizontalItem : public FXKWizardBaseItem {
 public:
  FXKWizardHorizontalItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;
};

class FXKWizardVerticalItem : public FXKWizardBaseItem {
 public:
  FXKWizardVerticalItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;
};

// Its sub-items in a scroll window (the item's frame), as wide as the page, which scrolls up and down
// when they are taller than the room the page gives; the window sits in a line-framed frame that
// takes the item's paddings and spacings.
class FXKWizardScrollItem : public FXKWizardBaseItem {
 public:
  FXKWizardScrollItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;
};

// Radio choices, indented. However many there are, they spread over about the same height: once
// built, the gap between two of them is 45 / (number of choices + 1) pixels, unless the item was
// given no gap at all.
class FXKWizardChooseItem : public FXKWizardBaseItem {
 public:
  FXKWizardChooseItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;
  void afterBuild() override;
};

// Its sub-items in a grid, filled row by row, columns wide.
class FXKWizardMatrixItem : public FXKWizardBaseItem {
 public:
  FXKWizardMatrixItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText, int32_t columnCount = 2);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;

  int32_t columns;
};

// One sub-item at a time: the one whose id the item's data (an int32) holds. Another value leaves
// the one shown before.
class FXKWizardSwitcher : public FXKWizardBaseItem {
 public:
  FXKWizardSwitcher(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;
  void refreshAll() override;
  void setAll() override;

 private:
  void showChosen();
};

// Its sub-items packed against the sides their own layout options name.
class FXKWizardItemsPacker : public FXKWizardBaseItem {
 public:
  FXKWizardItemsPacker(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText);
  FX::FXComposite* buildFrame(FX::FXComposite* parent) override;
};

// Deletes an item and every item after it.
void deleteItemChain(FXKWizardBaseItem* first);

// The page object of every page: builds the chain's controls and routes their messages.
class FXKWizardChoosePage : public FXKWizardPage {
  FXDECLARE(FXKWizardChoosePage)
 public:
  FXKWizardChoosePage() = default;
  bool init(int32_t number, FX::FXPacker* frame, FX::FXObject* wizard, uint32_t flags) override;
  void destroyPage() override;
  void shown() override;
  void hidden() override;
  void created() override;
  void giveItems(FXKWizardBaseItem* items) override { items_ = items; }
  FXKWizardBaseItem* items() const { return items_; }

  long onRefresh(FX::FXObject*, FX::FXSelector, void*);
  long onChange(FX::FXObject*, FX::FXSelector, void*);
  long onSelection(FX::FXObject*, FX::FXSelector, void*);
  long onUpdate(FX::FXObject*, FX::FXSelector, void*);

 private:
  FXKWizardBaseItem* itemAt(int32_t index) const;
  FXKWizardBaseItem* items_ = nullptr;
  FX::FXWindow* initial_ = nullptr;
};
