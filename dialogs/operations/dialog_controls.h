#pragma once
// The controls the operation dialogs are built from. Each is bound to one parameter of the
// engine's open operation context and keeps no value of its own: refresh reads its list and its
// current value from the engine, a choice of the person is set in the open operation, and the
// control tells its target (the dialog) with SEL_CHANGED and its own identifier, so that the
// dialog re-reads every control. Lists are built by trying each candidate in the engine and keeping
// those for which it can still fill the context, so nothing is offered that the engine would
// refuse; the starting value is put back afterwards.
#include <cstdint>

#include "gui/fox.h"
#include "gui/refresh.h"
#include "gui/widgets/default_button.h"

class FXKPvBrowser;


// A caption whose accelerator gives the focus to the control it names (its buddy).
class FXKCaption : public FX::FXLabel {
  FXDECLARE(FXKCaption)
 public:
  FXKCaption(FX::FXComposite* container, const FX::FXString& text,
             FX::FXuint opts = FX::ICON_BEFORE_TEXT | FX::JUSTIFY_LEFT | FX::LAYOUT_CENTER_Y);
  void setBuddy(FX::FXWindow* window) { buddy_ = window; }
  long onHotKeyPress(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKCaption() = default;

 private:
  FX::FXWindow* buddy_ = nullptr;
};

// Sends SEL_CHANGED with the control's identifier to its target.
void notifyChanged(FX::FXObject* control, FX::FXObject* target, FX::FXSelector message);

// The volume label of the engine's current holder or context.
class FXKPvLabelField : public FX::FXComposite, public FXKRefreshable {
  FXDECLARE(FXKPvLabelField)
 public:
  enum { ID_TEXT = FX::FXComposite::ID_LAST, ID_LAST };
  static constexpr uint32_t kHelpTopic = 10108;

  // The layout bits of options place the composite; the rest (frame, text-field style) go to the
  // text field.
  FXKPvLabelField(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message, FX::FXuint options);

  void create() override;
  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  void refresh(uint32_t mask) override;

  FX::FXTextField* textField() const { return field_; }
  const FXWString& labelText() const { return label_; }
  bool edited() const { return edited_; }

  long onChanged(FX::FXObject*, FX::FXSelector, void*);
  long onVerify(FX::FXObject*, FX::FXSelector, void*);
  long onFocusOut(FX::FXObject*, FX::FXSelector, void*);
  long onKeyEnter(FX::FXObject*, FX::FXSelector, void*);
  long onFocusSelf(FX::FXObject*, FX::FXSelector, void*);
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*) { return kHelpTopic; }

 protected:
  FXKPvLabelField() = default;

 private:
  void sendLabel();
  FX::FXTextField* field_ = nullptr;
  FX::FXObject* target_ = nullptr;
  FX::FXSelector message_ = 0;
  FXWString label_;
  bool edited_ = false;
};

// A non-editable list of choices, each with a 32-bit value as its data; its own selection is
// written to the engine by the derived class.
class FXKPvComboBox : public FX::FXComboBox, public FXKRefreshable {
  FXDECLARE_ABSTRACT(FXKPvComboBox)
 public:
  FXKPvComboBox(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message, FX::FXuint options,
                uint32_t help_topic);

  // The value of the current item; fallback when there is none.
  uint32_t currentValue(uint32_t fallback = 0) const;
  // The item's position with that value, -1 when none has it.
  FX::FXint findValue(uint32_t value) const;
  void addValue(const FXWString& text, uint32_t value);
  void setHelpTopic(uint32_t topic) { help_topic_ = topic; }

  long onCmdSelect(FX::FXObject*, FX::FXSelector, void*);
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*) { return help_topic_; }
  long onKeyEnter(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvComboBox() = default;
  // Writes the chosen value to the engine.
  virtual void select(uint32_t value) = 0;
  void notify() { notifyChanged(this, target_, message_); }

 private:
  FX::FXObject* target_ = nullptr;
  FX::FXSelector message_ = 0;
  uint32_t help_topic_ = 0;
};

// The file system of the context: the browser's kinds that the engine can fill it with.
class FXKPvFSComboBox : public FXKPvComboBox {
  FXDECLARE(FXKPvFSComboBox)
 public:
  FXKPvFSComboBox(FX::FXComposite* parent, FXKPvBrowser* browser, FX::FXObject* target, FX::FXSelector message,
                  FX::FXuint options);
  void refresh(uint32_t mask) override;

 protected:
  FXKPvFSComboBox() = default;
  void select(uint32_t value) override;

 private:
  FXKPvBrowser* browser_ = nullptr;
};

// The same choice as radio buttons, one per kind, each enabled when the engine can fill the
// context with its kind.
class FXKPvFSGroupBox : public FX::FXGroupBox, public FXKRefreshable {
  FXDECLARE(FXKPvFSGroupBox)
 public:
  enum { ID_KIND = FX::FXGroupBox::ID_LAST, ID_KIND_LAST = ID_KIND + 100, ID_LAST };
  FXKPvFSGroupBox(FX::FXComposite* parent, const FXWString& title, FXKPvBrowser* browser, FX::FXObject* target,
                  FX::FXSelector message, FX::FXuint options);
  void refresh(uint32_t mask) override;
  // The radio button of a kind; null when the browser does not offer it.
  FX::FXRadioButton* button(int32_t kind) const;

  long onCmdSelect(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvFSGroupBox() = default;

 private:
  FX::FXObject* target_ = nullptr;
  FX::FXSelector message_ = 0;
};

// Primary or logical partition.
class FXKPvPTComboBox : public FXKPvComboBox {
  FXDECLARE(FXKPvPTComboBox)
 public:
  FXKPvPTComboBox(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message, FX::FXuint options);
  void refresh(uint32_t mask) override;

 protected:
  FXKPvPTComboBox() = default;
  void select(uint32_t value) override;
};

// The cluster size in sectors, 0 for the size the engine chooses.
class FXKPvClusterComboBox : public FXKPvComboBox {
  FXDECLARE(FXKPvClusterComboBox)
 public:
  FXKPvClusterComboBox(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message, FX::FXuint options);
  void refresh(uint32_t mask) override;

 protected:
  FXKPvClusterComboBox() = default;
  void select(uint32_t value) override;
};

// The drive letter, 'C' to 'Z', or kNoLetterValue for none.
class FXKPvLetterComboBox : public FXKPvComboBox {
  FXDECLARE(FXKPvLetterComboBox)
 public:
  static constexpr uint32_t kNoLetterValue = 127;
  FXKPvLetterComboBox(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector message, FX::FXuint options);
  void refresh(uint32_t mask) override;

 protected:
  FXKPvLetterComboBox() = default;
  void select(uint32_t value) override;
};

// The text of a drive letter value as the letter controls show it: "D:", or "None".
FXWString driveLetterText(uint32_t letter);
