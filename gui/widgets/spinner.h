#pragma once
// The numeric entry of the operation dialogs: a text entry with an up and a down arrow that edits
// a signed 64-bit value within a range by a step. FXKSpinner keeps its value itself; the
// engine-bound FXKSpinnerPV and its kinds keep none: they read the open operation context and
// write every change into it, so what they show is always what the engine accepted (its alignment
// included) after the next refresh.
//
// Editing cycle: arrow, arrow key or confirmed text -> setValue (clamped to the range) ->
// storeValue (the engine command) -> SEL_CHANGED to the target -> the dialog refreshes its
// controls -> each spinner reads the engine again.
#include <cstdint>

#include "gui/fox.h"
#include "gui/refresh.h"
#include "engine/typed/open_operation.h"
#include "gui/theme/theme.h"
#include "gui/widgets/arrow_button.h"

// What a typed text came to against a field's limits: taken as typed, cut to the limit it passed,
// or no number at all (the field keeps its value).
struct FXKTypedValue {
  enum Kind { TAKEN, ABOVE, BELOW, NOT_A_NUMBER };
  Kind kind = NOT_A_NUMBER;
  int64_t value = 0;  // what the field takes: the typed value, or the limit it passed
  FXWString typed;    // the typed value as it was read, in its unit ("300 GB" for "300" in GB)
};
// Reads text as a field of that range does: with size, a byte count whose bare number is in
// bareUnit (the unit the field shows); else a plain number.
FXKTypedValue readTypedValue(const FXWString& text, bool size, int bareUnit, int64_t minimum, int64_t maximum);
// The note that says what the field took and why: empty for a value taken as typed. taken is the
// value the field now shows, minimum and maximum its limits, as the field shows values.
FXWString typedValueNote(const FXKTypedValue& typed, const FXWString& taken, const FXWString& minimum,
                         const FXWString& maximum);

// A window that shows the person a note on a field just typed into (the dialogs: a line above their
// buttons). An empty text takes the note away.
class FXKFieldNotes {
 public:
  virtual void showFieldNote(const FXWString& text) = 0;

 protected:
  ~FXKFieldNotes() = default;
};

// Shows a field's note in a dialog's note line (made on first use in parent, before the window
// `before` when given), wrapped to the width the line has; an empty note hides the line. The
// dialog grows to the height the note needs. Answers the line.
FX::FXLabel* showNoteLine(FX::FXLabel* line, FX::FXComposite* parent, FX::FXWindow* before, const FXWString& note);

class FXKSpinner : public FX::FXPacker, public FXKRefreshable, public FXKPainted, public FXKFieldFace {
  FXDECLARE(FXKSpinner)
 public:
  FXK_PAINTED_HANDLERS

 public:
  enum : FX::FXuint {
    SPINNER_CYLINDERSTEP = 0x20000,  // engine-bound: the arrows step by one cylinder of the disk
    SPINNER_SIZE = 0x80000,          // the value is a byte count shown and read with size units
    SPINNER_NOTEXT = 0x100000,       // no entry: the arrows fill the spinner
    SPINNER_DISPLAY = 0x200000,      // shows a value only: no arrows, a read-only entry
    SPINNER_RANGE = 0x400000,        // FXKSizeSpinner: its own minimum and maximum apply
  };
  enum { ID_INCREMENT = FX::FXPacker::ID_LAST, ID_DECREMENT, ID_ENTRY, ID_LAST };

  FXKSpinner(FX::FXComposite* parent_window, FX::FXint columns, FX::FXObject* target = nullptr, FX::FXSelector id = 0,
             FX::FXuint opts = FX::FRAME_SUNKEN | FX::FRAME_THICK, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0,
             FX::FXint h = 0);

  void create() override;
  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  void enable() override;
  void disable() override;
  // Re-reads the value (whatever the mask), the step and the limit flags, and shows the value.
  void refresh(uint32_t mask) override;

  virtual int64_t getValue();
  // Clamps to [getMinimum, getMaximum] (the maximum first) and stores.
  virtual void setValue(int64_t v);
  virtual FXWString formatValue(int64_t v);
  virtual int64_t parseValue(const FXWString& text);
  virtual void increment();
  virtual void decrement();
  virtual int64_t getStoredValue();
  // Keeps v and tells the target: SEL_CHANGED with the low 32 bits of v as data.
  virtual void storeValue(int64_t v);
  virtual int64_t getMinimum();
  virtual int64_t getMaximum();

  // The theme's combo frame (the image theme's outline and fill), else the packer's own frame.
  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  void setIncrement(FX::FXint n) { step = n; }
  int64_t getIncrement() const { return step; }
  void setRange(int64_t lo, int64_t hi) {
    minimum = lo;
    maximum = hi;
  }
  bool isAtMinimum() const { return atMinimum; }
  bool isAtMaximum() const { return atMaximum; }
  FX::FXTextField* textEntry() const { return entry; }
  FX::FXColor fieldBackColor() const override { return entry->getBackColor(); }
  FX::FXArrowButton* upButton() const { return upArrow; }
  FX::FXArrowButton* downButton() const { return downArrow; }
  // The help topic the spinner names (0 none).
  void setHelpTopic(uint32_t topic) { helpTopic = topic; }

  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
  long onFocusSelf(FX::FXObject*, FX::FXSelector, void*);
  long onFocusOut(FX::FXObject*, FX::FXSelector, void*);
  long onCmdIncrement(FX::FXObject*, FX::FXSelector, void*);
  long onCmdDecrement(FX::FXObject*, FX::FXSelector, void*);
  long onUpdIncrement(FX::FXObject*, FX::FXSelector, void*);
  long onUpdDecrement(FX::FXObject*, FX::FXSelector, void*);
  long onCmdEntry(FX::FXObject*, FX::FXSelector, void*);
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKSpinner() = default;
  // The border the packer's frame takes on each side.
  FX::FXint borderWidth() const;
  // Sets the entry's text and remembers it as the last shown.
  void showText(const FXWString& text);
  // Takes the entry's text when it differs from what was last shown; true when it did.
  bool takeTypedText();
  // After the person changed the value here: the spinner shows what now stands, and the window
  // around it the note on it (none: an earlier note goes).
  void changedByUser(const FXWString& note = FXWString());
  // Takes the entry's text as typed: within the limits as it stands, past them cut to the limit,
  // no number not at all (the value stays). Answers the note on it (empty when taken as typed).
  FXWString acceptTypedText();
  // The value as the field shows it, leaving the unit a bare number is read in as it was.
  FXWString formatQuietly(int64_t v);

  FX::FXTextField* entry = nullptr;
  FX::FXArrowButton* upArrow = nullptr;
  FX::FXArrowButton* downArrow = nullptr;
  int64_t step = 1;
  int unit = 0;
  int digits = -1;
  int64_t minimum = 0;
  int64_t maximum = INT64_MAX;
  bool atMaximum = false;
  bool atMinimum = false;
  int64_t value = 0;
  uint32_t helpTopic = 0;
  FX::FXString shownText;
  bool replaceOnType = false;
};

// A size with a default range of 64 KiB and up, or its own range with SPINNER_RANGE.
class FXKSizeSpinner : public FXKSpinner {
  FXDECLARE(FXKSizeSpinner)
 public:
  FXKSizeSpinner(FX::FXComposite* parent_window, FX::FXint columns, FX::FXObject* target = nullptr, FX::FXSelector id = 0,
                 FX::FXuint opts = FX::FRAME_SUNKEN | FX::FRAME_THICK | SPINNER_SIZE, FX::FXint x = 0,
                 FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  int64_t getMinimum() override;
  int64_t getMaximum() override;

 protected:
  FXKSizeSpinner() = default;
};

// Bound to one value of the engine's open operation: it reads that value and sets it when the
// person can (a limit it only shows). Sizes travel in sectors and are shown in bytes with SPINNER_SIZE.
class FXKSpinnerPV : public FXKSpinner {
  FXDECLARE(FXKSpinnerPV)
 public:
  FXKSpinnerPV(FX::FXComposite* parent_window, FX::FXint columns, OperationValue shown,
               FX::FXObject* target = nullptr, FX::FXSelector id = 0,
               FX::FXuint opts = FX::FRAME_SUNKEN | FX::FRAME_THICK, FX::FXint x = 0, FX::FXint y = 0,
               FX::FXint w = 0, FX::FXint h = 0);

  void create() override;
  void refresh(uint32_t mask) override;
  int64_t getValue() override;
  void setValue(int64_t v) override;
  int64_t getStoredValue() override;
  void storeValue(int64_t v) override;
  int64_t getMinimum() override;
  int64_t getMaximum() override;

  OperationValue boundValue() const { return bound; }

 protected:
  FXKSpinnerPV() = default;
  // The disk's sector size in bytes (512 when the engine names none).
  static int64_t sectorSize();

  OperationValue bound = OperationValue::kSize;
};

// The unallocated space before the partition, in bytes: a change moves the partition's begin.
class FXKSpinnerPVFreeBefore : public FXKSpinnerPV {
  FXDECLARE(FXKSpinnerPVFreeBefore)
 public:
  FXKSpinnerPVFreeBefore(FX::FXComposite* parent_window, FX::FXint columns, FX::FXObject* target = nullptr,
                         FX::FXSelector id = 0, FX::FXuint opts = FX::FRAME_SUNKEN | FX::FRAME_THICK | SPINNER_SIZE,
                         FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  int64_t getValue() override;
  void setValue(int64_t v) override;
  // The smallest space the engine leaves before the partition: where its alignment puts a
  // partition moved to the start of the free area.
  int64_t getMinimum() override;
  int64_t getMaximum() override;

 protected:
  FXKSpinnerPVFreeBefore() = default;
  int64_t cachedBegin = -1;
  int64_t cachedLimit = 0;
};

// The unallocated space after the partition, in bytes: a change moves the partition's begin.
class FXKSpinnerPVFreeAfter : public FXKSpinnerPV {
  FXDECLARE(FXKSpinnerPVFreeAfter)
 public:
  FXKSpinnerPVFreeAfter(FX::FXComposite* parent_window, FX::FXint columns, FX::FXObject* target = nullptr,
                        FX::FXSelector id = 0, FX::FXuint opts = FX::FRAME_SUNKEN | FX::FRAME_THICK | SPINNER_SIZE,
                        FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  int64_t getValue() override;
  void setValue(int64_t v) override;
  int64_t getMinimum() override;
  // The largest space after: what is left behind a partition moved to the first begin the
  // engine accepts.
  int64_t getMaximum() override;

 protected:
  FXKSpinnerPVFreeAfter() = default;
  int64_t cachedBegin = -1;
  int64_t cachedSize = -1;
  int64_t cachedLimit = 0;
};

// The bytes per inode of an ext2/ext3 volume; one step down reaches the next smaller value the
// engine accepts.
class FXKInodeSpinner : public FXKSpinnerPV {
  FXDECLARE(FXKInodeSpinner)
 public:
  FXKInodeSpinner(FX::FXComposite* parent_window, FX::FXint columns, FX::FXObject* target = nullptr, FX::FXSelector id = 0,
                  FX::FXuint opts = FX::FRAME_SUNKEN);
  void decrement() override;

 protected:
  FXKInodeSpinner() = default;
};

// The root directory entries of a FAT12/16 volume: whole sectors of entries, from one sector's
// worth (the sector size as a count, as the engine takes it) to just under 65536.
class FXKRootEntryesSpinner : public FXKSpinnerPV {
  FXDECLARE(FXKRootEntryesSpinner)
 public:
  FXKRootEntryesSpinner(FX::FXComposite* parent_window, FX::FXint columns, FX::FXObject* target = nullptr,
                        FX::FXSelector id = 0, FX::FXuint opts = FX::FRAME_SUNKEN);
  void refresh(uint32_t mask) override;
  int64_t getMinimum() override;
  int64_t getMaximum() override;

 protected:
  FXKRootEntryesSpinner() = default;
};
