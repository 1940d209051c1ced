/*
 * Reads, limits, steps and shows a number or a size in an entry with two arrows, for a value kept
 * in the control or one held by the open operation. Typed text passes through readTypedValue,
 * setValue and storeValue, then the field is refreshed to show what was really stored, and
 * typedValueNote words the difference. Subclasses change where the value lives and its limits,
 * while keys, arrows and focus stay with the base. The step and the two limit flags are worked out
 * in refresh alone, so it has to run after a change and before the next step.
 */
#include "gui/widgets/spinner.h"
#include "gui/widgets/default_button.h"

#include <algorithm>
#include <cmath>

#include <fxkeys.h>
#include <unicode/uchar.h>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/typed/open_operation.h"
#include "gui/text_fit.h"
#include "gui/theme/theme.h"
#include "gui/theme/themed_controls.h"
#include "gui/widgets/context_value.h"

using namespace FX;

namespace {

// llround has no defined result outside the 64-bit range, so values are cut off at 9.2e18, a
// little below INT64_MAX (about 9.22e18). Halves round away from zero: 2.5 gives 3.
int64_t toInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return std::llround(d);
}

// Whether the text ends in a word (a unit name or letter) after its number.
bool endsWithWord(const FXWString& text) {
  // Blanks at the end do not count: "5 GB " ends in a word, "5 " does not.
  int end = text.length();
  while (end > 0 && u_isWhitespace(text.charAt(end - 1))) --end;
  return end > 0 && u_isalpha(text.charAt(end - 1));
}

}  // namespace

// ---- typed values

FXKTypedValue readTypedValue(const FXWString& text, bool size, int bareUnit, int64_t minimum, int64_t maximum) {
  FXKTypedValue out;
  double number = 0;
  int unit = 0;
  // Text that does not parse returns the result just as it was constructed, with no kind, value or
  // text filled in.
  if (size ? !parseTypedSize(text, bareUnit, &number, &unit) : !parseTypedNumber(text, &number)) return out;
  // Scaled before the limits are checked, as they are in the value's own units: 1.5 in a unit with
  // a divisor of 1048576 is compared as 1572864.
  const int64_t typed = toInt64(size ? number * unitDivisor(unit) : number);
  // As read, in the unit it was typed in: "300 GB", "-5 GB", "99,999 GB".
  out.typed = formatNumber(decimalFormat(3), number);
  if (size) out.typed.append(unitName(unit), -1);
  if (typed > maximum) {
    out.kind = FXKTypedValue::ABOVE;
    out.value = maximum;
  } else if (typed < minimum) {
    out.kind = FXKTypedValue::BELOW;
    out.value = minimum;
  } else {
    out.kind = FXKTypedValue::TAKEN;
    out.value = typed;
  }
  return out;
}

FXWString typedValueNote(const FXKTypedValue& typed, const FXWString& taken, const FXWString& minimum,
                         const FXWString& maximum) {
  if (typed.kind == FXKTypedValue::TAKEN) return FXWString();
  FXWString note;
  UErrorCode status = U_ZERO_ERROR;
  // The order of each array is the numbering of the places in its message: the typed value, the
  // limit it passed, then what the field shows. Text that is no number has no typed value to
  // quote, so that message gets the shown value and both limits.
  switch (typed.kind) {
    case FXKTypedValue::ABOVE: {
      const FXFormattable values[] = {typed.typed, maximum, taken};
      formatPattern(messageText(MSG_FIELD_ABOVE_MAXIMUM), values, 3, note, status);
      break;
    }
    case FXKTypedValue::BELOW: {
      const FXFormattable values[] = {typed.typed, minimum, taken};
      formatPattern(messageText(MSG_FIELD_BELOW_MINIMUM), values, 3, note, status);
      break;
    }
    default: {
      const FXFormattable values[] = {taken, minimum, maximum};
      formatPattern(messageText(MSG_FIELD_NOT_A_NUMBER), values, 3, note, status);
      break;
    }
  }
  return note;
}

// The caller keeps the returned label and passes it in again: it stays null until the first note
// with text, and from then on the same label is reused. It is a child of the parent, which owns
// it. An empty note only hides it.
FXLabel* showNoteLine(FXLabel* line, FXComposite* parent, FXWindow* before, const FXWString& note) {
  if (note.isEmpty()) {
    if (line && line->shown()) {
      line->hide();
      parent->recalc();
    }
    return line;
  }
  if (!line) {
    line = new FXLabel(parent, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 2, 2);
    // A parent without an id has not been created yet; its own create will make the label together
    // with its other children.
    if (parent->id()) {
      line->create();
      // The toolkit moves only a made window.
      if (before && before->getParent() == parent) line->reparent(parent, before);
    }
  }
  // Wrapped where the line would pass the room it has: a label draws one line per line feed.
  FXint room = parent->getWidth() - 4;
  if (auto* packer = dynamic_cast<FXPacker*>(parent)) room -= packer->getPadLeft() + packer->getPadRight();
  FXWString wrapped;
  // Each turn copies one line from head to end, and next is where the following line starts. If
  // the first line ends at 20 and the next starts at 21, the blank between them is dropped and a
  // line feed takes its place.
  for (int head = 0; head < note.length();) {
    int end = note.length(), next = note.length();
    fxk_text::nextLineEnd(line->getFont(), note, head, room, end, next);
    if (!wrapped.isEmpty()) wrapped.append(u'\n');
    wrapped.append(note, head, end - head);
    // Without progress the loop would not end, so the rest of the note is given up.
    if (next <= head) break;
    head = next;
  }
  line->setText(fx(wrapped));
  line->show();
  parent->recalc();
  // The window is only made taller here, to fit the note; hiding the note later does not shrink
  // it.
  if (FXWindow* shell = parent->getShell(); shell && shell->id() && shell->getDefaultHeight() > shell->getHeight())
    shell->resize(shell->getWidth(), shell->getDefaultHeight());
  return line;
}

// ---- FXKSpinner

FXDEFMAP(FXKSpinner) FXKSpinnerMap[] = {
    FXK_PAINTED_MAP(FXKSpinner),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKSpinner::onKeyPress),
    FXMAPFUNC(SEL_KEYRELEASE, 0, FXKSpinner::onKeyRelease),
    FXMAPFUNC(SEL_FOCUS_SELF, 0, FXKSpinner::onFocusSelf),
    FXMAPFUNC(SEL_FOCUSOUT, 0, FXKSpinner::onFocusOut),
    FXMAPFUNC(SEL_COMMAND, FXKSpinner::ID_INCREMENT, FXKSpinner::onCmdIncrement),
    FXMAPFUNC(SEL_COMMAND, FXKSpinner::ID_DECREMENT, FXKSpinner::onCmdDecrement),
    FXMAPFUNC(SEL_UPDATE, FXKSpinner::ID_INCREMENT, FXKSpinner::onUpdIncrement),
    FXMAPFUNC(SEL_UPDATE, FXKSpinner::ID_DECREMENT, FXKSpinner::onUpdDecrement),
    FXMAPFUNC(SEL_COMMAND, FXKSpinner::ID_ENTRY, FXKSpinner::onCmdEntry),
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKSpinner::onHelpTopic),
};
FXIMPLEMENT(FXKSpinner, FXPacker, FXKSpinnerMap, ARRAYNUMBER(FXKSpinnerMap))

FXKSpinner::FXKSpinner(FXComposite* parent_window, FXint columns, FXObject* tgt, FXSelector id, FXuint opts, FXint x,
                       FXint y, FXint w, FXint h)
    : FXPacker(parent_window, opts, x, y, w, h, 0, 0, 0, 0, 0, 0) {
  // The key, arrow and entry handlers do nothing while this flag is unset.
  flags |= FLAG_ENABLED;
  target = tgt;
  message = id;
  FXuint entryOpts = JUSTIFY_RIGHT;
  if (opts & SPINNER_DISPLAY) entryOpts |= TEXTFIELD_READONLY;
  // The entry and the arrows report to the spinner, not to its target: the spinner limits and
  // stores the value first, and the target hears of it from storeValue.
  entry = new FXTextField(this, columns, this, ID_ENTRY, entryOpts, 0, 0, 0, 0, 2, 2, 1, 1);
  upArrow = new FXKArrowButton(this, this, ID_INCREMENT, FRAME_RAISED | FRAME_THICK | ARROW_UP | ARROW_REPEAT, 0, 0,
                               0, 0, 1, 1, 1, 1);
  downArrow = new FXKArrowButton(this, this, ID_DECREMENT, FRAME_RAISED | FRAME_THICK | ARROW_DOWN | ARROW_REPEAT, 0,
                                 0, 0, 0, 1, 1, 1, 1);
  upArrow->setArrowSize(5);
  downArrow->setArrowSize(5);
  if (opts & SPINNER_NOTEXT) entry->hide();
  if (opts & SPINNER_DISPLAY) {
    upArrow->hide();
    downArrow->hide();
  }
}

void FXKSpinner::create() {
  FXPacker::create();
  // The first text is set here because a virtual call in the constructor would not yet reach a
  // subclass's value, limits or format.
  refresh(REFRESH_ALL);
}

FXint FXKSpinner::borderWidth() const { return border; }

void FXKSpinner::layout() {
  const FXint b = borderWidth();
  const FXint W = width, H = height;
  // An odd height leaves a free row between the arrows: with a height of 23 and a border of 2 each
  // gets 9 rows, from 2 and from 12, and row 11 stays empty.
  const FXint half = (H - 2 * b) / 2;
  FXint a = 0;
  if (options & SPINNER_DISPLAY) {
    upArrow->hide();
    downArrow->hide();
  } else {
    a = upArrow->getDefaultWidth();
    upArrow->show();
    downArrow->show();
  }
  if (options & SPINNER_NOTEXT) {
    entry->hide();
    upArrow->position(b, b, W - 2 * b, half);
    downArrow->position(b, H - b - half, W - 2 * b, half);
  } else {
    entry->position(b, b, W - 2 * b - a, H - 2 * b);
    if (a) {
      upArrow->position(W - b - a, b, a, half);
      downArrow->position(W - b - a, H - b - half, a, half);
    }
  }
  // Marks the layout as done; the next recalc sets the flag again.
  flags &= ~FLAG_DIRTY;
}

FXint FXKSpinner::getDefaultWidth() {
  FXint w = 0;
  if (!(options & SPINNER_NOTEXT)) {
    // The columns asked for, or the value shown when it is wider ("1023.999 MB" in a field of
    // five): a value is never cut.
    const FXint shown = entry->getFont()->getTextWidth(entry->getText()) + entry->getPadLeft() +
                        entry->getPadRight() + 2 * entry->getBorderWidth() + 2;
    w = std::max(entry->getDefaultWidth(), shown);
  }
  if (!(options & SPINNER_DISPLAY)) w += 2 * borderWidth() + upArrow->getDefaultWidth();
  return w;
}

FXint FXKSpinner::getDefaultHeight() { return entry->getDefaultHeight() + 2 * borderWidth(); }

void FXKSpinner::enable() {
  if (isEnabled()) return;
  FXPacker::enable();
  entry->enable();
  upArrow->enable();
  downArrow->enable();
  update();
}

void FXKSpinner::disable() {
  if (!isEnabled()) return;
  FXPacker::disable();
  entry->disable();
  upArrow->disable();
  downArrow->disable();
  update();
}

void FXKSpinner::showText(const FXWString& text) {
  // Remembered even when the entry already reads the same, because takeTypedText compares with it
  // to tell typed text from shown text.
  shownText = fx(text);
  if (entry->getText() == shownText) return;
  entry->setText(shownText);
  // A wider value asks its window for more room.
  if (getDefaultWidth() > width) recalc();
}

// Only answers whether the entry differs from the text shown last; it neither reads nor changes
// the value. A display or a spinner without text has nothing typed in it.
bool FXKSpinner::takeTypedText() {
  if (options & (SPINNER_NOTEXT | SPINNER_DISPLAY)) return false;
  return entry->getText() != shownText;
}

// Called after the value is stored. The note goes to the nearest window around the field that
// shows notes, and the search stops there. An empty note is handed on as well, so the receiver
// learns that the last change needed none.
void FXKSpinner::changedByUser(const FXWString& note) {
  refresh(REFRESH_CONTROL);
  for (FXWindow* w = getParent(); w; w = w->getParent()) {
    if (auto* notes = dynamic_cast<FXKFieldNotes*>(w)) {
      notes->showFieldNote(note);
      return;
    }
  }
  // Nothing around the field shows notes: its tip says it.
  entry->setTipText(fx(note));
}

// formatValue also sets the unit in which a bare number is read. Formatting a minimum in MB while
// the field shows GB would turn the next typed "2" into 2 MB, so the unit and digits of the shown
// value are put back.
FXWString FXKSpinner::formatQuietly(int64_t v) {
  const int keptUnit = unit, keptDigits = digits;
  FXWString text = formatValue(v);
  unit = keptUnit;
  digits = keptDigits;
  return text;
}

// Stores and shows the typed value and returns the note about it without showing it: callers pass
// the result to changedByUser. The text is read before anything else, as the refresh further down
// overwrites the entry.
FXWString FXKSpinner::acceptTypedText() {
  const FXWString text = fromFXString(entry->getText());
  FXKTypedValue typed;
  FXWString trimmed(text);
  trimmed.trim();
  if (trimmed.isEmpty() && !(options & SPINNER_SIZE)) {
    // Nothing typed in a number field is its smallest value.
    typed.kind = FXKTypedValue::TAKEN;
    typed.value = getMinimum();
  } else {
    typed = readTypedValue(text, (options & SPINNER_SIZE) != 0, unit, getMinimum(), getMaximum());
  }
  // Text that is no number leaves the value alone, and the refresh below puts the old text back.
  if (typed.kind != FXKTypedValue::NOT_A_NUMBER) setValue(typed.value);
  // The note names what the field shows now: a bound field's engine may have aligned the value.
  refresh(REFRESH_CONTROL);
  return typedValueNote(typed, formatQuietly(getValue()), formatQuietly(getMinimum()), formatQuietly(getMaximum()));
}

void FXKSpinner::refresh(uint32_t) {
  const int64_t v = getValue();
  // One step is a hundredth of the value, in whole numbers: 1000 steps by 10, while 50 would give
  // 0 and steps by 1 instead. It changes as the value does.
  step = v / 100;
  if (step == 0) step = 1;
  if (!(options & SPINNER_DISPLAY)) {
    atMinimum = v <= getMinimum();
    atMaximum = v >= getMaximum();
  }
  showText(formatValue(v));
}

int64_t FXKSpinner::getValue() { return value; }

// The maximum is applied first, so the minimum wins where the two cross: with a maximum of 50 and
// a minimum of 100 the result is 100.
void FXKSpinner::setValue(int64_t v) {
  v = std::min(v, getMaximum());
  v = std::max(v, getMinimum());
  storeValue(v);
}

// More than a conversion: for a size it also sets unit and digits to suit v. Use formatQuietly for
// a value that is not the one shown.
FXWString FXKSpinner::formatValue(int64_t v) {
  if (options & SPINNER_SIZE) {
    const double bytes = static_cast<double>(v);
    unit = sizeUnitFor(bytes, 0);
    digits = sizeFractionDigits(bytes, unit, 3);
    return formatSize(bytes, unit, digits);
  }
  return formatNumber(decimalFormat(0), static_cast<double>(v));
}

int64_t FXKSpinner::parseValue(const FXWString& text) {
  if (options & SPINNER_SIZE) {
    // A bare number is in the unit of the value shown last ("2" where "1.5 GB" stood is 2 GB).
    if (endsWithWord(text)) return toInt64(parseSize(text));
    return toInt64(parseNumber(defaultNumberFormat(), text) * unitDivisor(unit));
  }
  FXWString trimmed(text);
  trimmed.trim();
  if (trimmed.isEmpty()) return getMinimum();
  return toInt64(parseNumber(defaultNumberFormat(), trimmed));
}

void FXKSpinner::increment() {
  const int64_t v = getValue();
  // Tested before the sum is made, since signed overflow is undefined; setValue then brings the
  // result down to the maximum.
  setValue(v > INT64_MAX - step ? INT64_MAX : v + step);
}

void FXKSpinner::decrement() {
  const int64_t v = getValue();
  setValue(v < INT64_MIN + step ? INT64_MIN : v - step);
}

int64_t FXKSpinner::getStoredValue() { return value; }

void FXKSpinner::storeValue(int64_t v) {
  // Set before the message goes out, so a target that asks for the value gets the new one. The
  // message itself carries it in 32 bits; a target that needs a whole size calls getValue.
  value = v;
  if (target)
    target->tryHandle(this, FXSEL(SEL_CHANGED, message),
                      reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(v))));
}

int64_t FXKSpinner::getMinimum() { return minimum; }
int64_t FXKSpinner::getMaximum() { return maximum; }

bool FXKSpinner::drawClassic(FXDCWindow& dc, const FXRectangle&) {
  // The background and the toolkit's frame are drawn only when there is no theme or it does not
  // draw the frame.
  if (FXTheme* theme = currentTheme(); theme && theme->drawComboFrame(dc, this)) return true;
  dc.setForeground(backColor);
  dc.fillRectangle(border, border, width - 2 * border, height - 2 * border);
  drawFrame(dc, 0, 0, width, height);
  return true;
}

long FXKSpinner::onKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  if (!isEnabled()) return 0;
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (replaceOnType) {
    // The first key after the selection uses the mark up, whatever key it is; an arrow or a Ctrl
    // shortcut drops it without clearing the text.
    replaceOnType = false;
    // The cast keeps bytes from 128 up positive, so letters outside ASCII count as printable too.
    const bool printable = event->text.length() > 0 && static_cast<FXuchar>(event->text[0]) >= 32 &&
                           !(event->state & (CONTROLMASK | ALTMASK));
    if (printable) entry->setText(FXString::null);
  }
  const bool up = event->code == KEY_Up || event->code == KEY_KP_Up;
  const bool down = event->code == KEY_Down || event->code == KEY_KP_Down;
  if ((up || down) && !(options & SPINNER_DISPLAY)) {
    // A value typed but not confirmed is where the step starts from.
    FXWString note;
    if (takeTypedText()) note = acceptTypedText();
    // If text was accepted just above, its refresh has already set the step and the limit flags
    // for the typed value, not for the one shown before.
    if (up && !atMaximum) increment();
    if (down && !atMinimum) decrement();
    changedByUser(note);
    // Stepping by key sends the command on top of the change message that storeValue sent.
    if (target) target->tryHandle(this, FXSEL(SEL_COMMAND, message), ptr);
    return 1;
  }
  // Enter confirms a typed value, so the person sees what the engine made of it; Enter on a
  // value already shown is the dialog's (its default button).
  if ((event->code == KEY_Return || event->code == KEY_KP_Enter) && !takeTypedText())
    return pressDefaultButton(this) ? 1 : 0;
  // This includes Enter on a value still unconfirmed: the entry answers it with its command, which
  // arrives in onCmdEntry.
  return entry->handle(sender, sel, ptr);
}

// Releases of the Up and Down keys stop here, because in an editable spinner their presses did not
// reach the entry either.
long FXKSpinner::onKeyRelease(FXObject* sender, FXSelector sel, void* ptr) {
  if (!isEnabled()) return 0;
  const auto* event = static_cast<const FXEvent*>(ptr);
  switch (event->code) {
    case KEY_Up:
    case KEY_KP_Up:
    case KEY_Down:
    case KEY_KP_Down: return 1;
    default: return entry->handle(sender, sel, ptr);
  }
}

long FXKSpinner::onFocusSelf(FXObject* sender, FXSelector sel, void* ptr) {
  // A read-only size is passed over: answering that it took the focus would keep Tab where it was.
  if ((options & SPINNER_DISPLAY) || !isEnabled()) return 0;
  entry->handle(sender, sel, ptr);
  // Reached by its caption's key, the whole value is selected (also when the entry had the focus
  // already), and what is typed next replaces it.
  if (entry->shown() && entry->isEnabled() && !(options & SPINNER_DISPLAY)) {
    entry->setFocus();
    entry->selectAll();
    // Read by onKeyPress, which empties the entry before the first printable key goes in.
    replaceOnType = true;
  }
  return 1;
}

long FXKSpinner::onFocusOut(FXObject* sender, FXSelector sel, void* ptr) {
  const long handled = FXPacker::onFocusOut(sender, sel, ptr);
  // The mark ends with the focus: after a return, the first key may clear the text only if
  // onFocusSelf asked for it again.
  replaceOnType = false;
  // Leaving the spinner by keyboard or mouse confirms what was typed, as Enter does.
  if (isEnabled() && takeTypedText()) changedByUser(acceptTypedText());
  return handled;
}

long FXKSpinner::onCmdIncrement(FXObject*, FXSelector, void*) {
  // The flag is checked here as well as in the update handler, because a held arrow repeats and
  // may send again before it is disabled. From 99 with a step of 1 and a maximum of 100, one step
  // is taken, changedByUser refreshes the flag, and the next command returns 0.
  if (!isEnabled() || !upArrow->isEnabled() || atMaximum) return 0;
  increment();
  changedByUser();
  return 1;
}

long FXKSpinner::onCmdDecrement(FXObject*, FXSelector, void*) {
  if (!isEnabled() || !downArrow->isEnabled() || atMinimum) return 0;
  decrement();
  changedByUser();
  return 1;
}

long FXKSpinner::onUpdIncrement(FXObject* sender, FXSelector, void*) {
  // The toolkit keeps asking for the arrow's state, so it follows the flag set by the last refresh
  // without being told of each change.
  sender->handle(this, FXSEL(SEL_COMMAND, isEnabled() && !atMaximum ? ID_ENABLE : ID_DISABLE), nullptr);
  return 1;
}

long FXKSpinner::onUpdDecrement(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, isEnabled() && !atMinimum ? ID_ENABLE : ID_DISABLE), nullptr);
  return 1;
}

long FXKSpinner::onCmdEntry(FXObject*, FXSelector, void*) {
  if (!isEnabled() || (options & SPINNER_DISPLAY)) return 1;
  // The typed text is accepted first, as the argument, so the refresh in changedByUser already
  // works on the stored value.
  changedByUser(acceptTypedText());
  return 1;
}

// The topic number is the handler's return value; nothing is written through the pointer.
long FXKSpinner::onHelpTopic(FXObject*, FXSelector, void*) { return helpTopic; }

// ---- FXKSizeSpinner

FXIMPLEMENT(FXKSizeSpinner, FXKSpinner, nullptr, 0)

FXKSizeSpinner::FXKSizeSpinner(FXComposite* parent_window, FXint columns, FXObject* tgt, FXSelector id, FXuint opts,
                               FXint x, FXint y, FXint w, FXint h)
    : FXKSpinner(parent_window, columns, tgt, id, opts, x, y, w, h) {}

// Without SPINNER_RANGE the minimum and maximum fields are ignored, and sizes run from 65536 up to
// the largest 64-bit number.
int64_t FXKSizeSpinner::getMinimum() { return (options & SPINNER_RANGE) ? minimum : 65536; }
int64_t FXKSizeSpinner::getMaximum() { return (options & SPINNER_RANGE) ? maximum : INT64_MAX; }

// ---- FXKSpinnerPV

FXIMPLEMENT(FXKSpinnerPV, FXKSpinner, nullptr, 0)

FXKSpinnerPV::FXKSpinnerPV(FXComposite* parent_window, FXint columns, OperationValue shown, FXObject* tgt,
                           FXSelector id, FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXKSpinner(parent_window, columns, tgt, id, opts, x, y, w, h), bound(shown) {
  if (bound == OperationValue::kSize) helpTopic = 1009;
}

// Never zero or negative, as the setters divide by it: when the operation reports no sector size,
// 512 is used.
int64_t FXKSpinnerPV::sectorSize() {
  const int64_t ss = OpenOperation::sectorSize();
  return ss > 0 ? ss : 512;
}

void FXKSpinnerPV::create() {
  FXKSpinner::create();
  // A value that cannot be set is still shown, but takes no input.
  if (!IsSettable(bound)) disable();
}

void FXKSpinnerPV::refresh(uint32_t) {
  const int64_t v = getValue();
  if (options & SPINNER_CYLINDERSTEP) {
    // Multiplied in 64 bits: 16065 sectors of 512 bytes make a step of 8225280. Without a cylinder
    // size the step falls back to one sector.
    step = static_cast<int64_t>(OpenOperation::cylinderSectors()) * sectorSize();
    if (step <= 0) step = sectorSize();
  } else {
    step = 1;
  }
  if (!(options & SPINNER_DISPLAY)) {
    atMinimum = v <= getMinimum();
    atMaximum = v >= getMaximum();
  }
  // Until the context is filled the engine's answers are not the partition's: the last text stays.
  if (OpenOperation::isFilled()) showText(formatValue(v));
}

// The operation counts in sectors, a size field in bytes: 2048 sectors of 512 are 1048576. The
// limits are converted in the same way, so comparisons with them stay in one unit.
int64_t FXKSpinnerPV::getValue() {
  const int64_t v = OpenOperation::value(bound);
  return (options & SPINNER_SIZE) ? v * sectorSize() : v;
}

void FXKSpinnerPV::setValue(int64_t v) {
  v = std::min(v, getMaximum());
  v = std::max(v, getMinimum());
  // Back to sectors after limiting in bytes, rounded down: 1048676 bytes become 2048 sectors of
  // 512.
  if (options & SPINNER_SIZE) v /= sectorSize();
  storeValue(v);
}

// In the operation's own unit, which for a size field is not that of getValue.
int64_t FXKSpinnerPV::getStoredValue() { return OpenOperation::value(bound); }

// Takes v in the operation's unit, not in bytes. The target is told even when the value cannot be
// set.
void FXKSpinnerPV::storeValue(int64_t v) {
  if (IsSettable(bound)) commandContextValue(bound, v);
  if (target)
    target->tryHandle(this, FXSEL(SEL_CHANGED, message),
                      reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(v))));
}

int64_t FXKSpinnerPV::getMinimum() {
  if (bound != OperationValue::kSize) return 0;
  const int64_t v = OpenOperation::minimumSize();
  return (options & SPINNER_SIZE) ? v * sectorSize() : v;
}

int64_t FXKSpinnerPV::getMaximum() {
  if (bound != OperationValue::kSize) return 0x7FFFFFFF;
  // The engine's maximum holds for a partition at the start of the free area; from where it
  // begins now it can grow only to the end of that area.
  const int64_t room = static_cast<int64_t>(OpenOperation::freeArea().end()) - OpenOperation::place().begin;
  // With an area that ends at 1000 and a partition that begins at 400, room is 600; if the engine
  // allows 900, the answer is still 600.
  const int64_t v = std::min<int64_t>(OpenOperation::maximumSize(), room);
  return (options & SPINNER_SIZE) ? v * sectorSize() : v;
}

// ---- free space before

FXIMPLEMENT(FXKSpinnerPVFreeBefore, FXKSpinnerPV, nullptr, 0)

FXKSpinnerPVFreeBefore::FXKSpinnerPVFreeBefore(FXComposite* parent_window, FXint columns, FXObject* tgt, FXSelector id,
                                               FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXKSpinnerPV(parent_window, columns, OperationValue::kBegin, tgt, id, opts | SPINNER_CYLINDERSTEP, x, y, w, h) {
  helpTopic = 1007;
}

// The bound value is the partition's begin, but the field shows the gap in front of it: a begin of
// 2111 in an area from 63 is 2048 sectors, or 1048576 bytes of 512-byte sectors.
int64_t FXKSpinnerPVFreeBefore::getValue() {
  return (int64_t{OpenOperation::place().begin} - OpenOperation::freeArea().begin) * sectorSize();
}

void FXKSpinnerPVFreeBefore::setValue(int64_t v) {
  v = std::min(v, getMaximum());
  if (v < 0) v = 0;
  const SectorRange free = OpenOperation::freeArea();
  const int64_t freeBegin = free.begin;
  // Turns the gap back into an absolute sector, no further than the end of the area. Counted in 64
  // bits, so the sum cannot wrap as a 32-bit sector number would.
  const int64_t begin = std::min(freeBegin + v / sectorSize(), freeBegin + free.size);
  storeValue(begin);
}

int64_t FXKSpinnerPVFreeBefore::getMinimum() {
  const uint32_t begin = OpenOperation::place().begin;
  // Each refresh of an editable field asks for the minimum, and finding it moves the partition
  // twice, so the answer is kept until the begin changes.
  if (begin == cachedBegin) return cachedLimit;
  // The engine's alignment decides where a partition at the start of the free area really
  // begins: ask it, and put the begin back.
  const uint32_t freeBegin = OpenOperation::freeArea().begin;
  OpenOperation::setBegin(freeBegin);
  // If the area starts at 63 and the engine moves the begin to 2048, the smallest gap is 1985
  // sectors.
  cachedLimit = (int64_t{OpenOperation::place().begin} - freeBegin) * sectorSize();
  OpenOperation::setBegin(begin);
  // Read back instead of copied from begin, since the engine may have aligned it again; the next
  // call compares with this.
  cachedBegin = OpenOperation::place().begin;
  return cachedLimit;
}

// The gap is largest when the partition touches the end of the area: 1000 sectors of area less 600
// of partition leave 400.
int64_t FXKSpinnerPVFreeBefore::getMaximum() {
  return (int64_t{OpenOperation::freeArea().size} - OpenOperation::place().size) * sectorSize();
}

// ---- free space after

FXIMPLEMENT(FXKSpinnerPVFreeAfter, FXKSpinnerPV, nullptr, 0)

FXKSpinnerPVFreeAfter::FXKSpinnerPVFreeAfter(FXComposite* parent_window, FXint columns, FXObject* tgt, FXSelector id,
                                             FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXKSpinnerPV(parent_window, columns, OperationValue::kBegin, tgt, id, opts | SPINNER_CYLINDERSTEP, x, y, w, h) {
  helpTopic = 1008;
}

// Both ends are widened before the subtraction, so the difference is a signed one.
int64_t FXKSpinnerPVFreeAfter::getValue() {
  return (static_cast<int64_t>(OpenOperation::freeArea().end()) - static_cast<int64_t>(OpenOperation::place().end())) *
         sectorSize();
}

void FXKSpinnerPVFreeAfter::setValue(int64_t v) {
  v = std::min(v, getMaximum());
  if (v < 0) v = 0;
  const SectorRange free = OpenOperation::freeArea();
  const int64_t freeBegin = free.begin, freeEnd = static_cast<int64_t>(free.end());
  // Counts back from the end of the area: with an end of 10000, a partition of 4000 and a gap of
  // 1000 sectors, it begins at 5000.
  int64_t begin = freeEnd - v / sectorSize() - OpenOperation::place().size;
  // Kept inside the area, with its start as the last word.
  begin = std::max(std::min(begin, freeEnd), freeBegin);
  storeValue(begin);
}

int64_t FXKSpinnerPVFreeAfter::getMinimum() { return 0; }

int64_t FXKSpinnerPVFreeAfter::getMaximum() {
  const SectorRange place = OpenOperation::place();
  // The size counts here as well as the begin, since a larger partition leaves less room behind
  // it.
  if (place.begin == cachedBegin && place.size == cachedSize) return cachedLimit;
  const SectorRange free = OpenOperation::freeArea();
  OpenOperation::setBegin(free.begin);
  const SectorRange moved = OpenOperation::place();
  // Measured with the partition moved as far forward as the engine lets it: in an area from 63
  // with 10000 sectors, a partition of 4000 that lands on 2048 leaves 63 + 10000 - 2048 - 4000 =
  // 4015 sectors after it.
  cachedLimit = (static_cast<int64_t>(free.begin) + OpenOperation::freeArea().size - moved.begin - moved.size) *
                sectorSize();
  // The partition goes back to where it was, and the cache is keyed on the place it really got.
  OpenOperation::setBegin(place.begin);
  const SectorRange back = OpenOperation::place();
  cachedBegin = back.begin;
  cachedSize = back.size;
  return cachedLimit;
}

// ---- inode bytes

FXIMPLEMENT(FXKInodeSpinner, FXKSpinnerPV, nullptr, 0)

FXKInodeSpinner::FXKInodeSpinner(FXComposite* parent_window, FXint columns, FXObject* tgt, FXSelector id, FXuint opts)
    : FXKSpinnerPV(parent_window, columns, OperationValue::kInodeBytes, tgt, id, opts) {}

void FXKInodeSpinner::decrement() {
  // The engine rounds a requested size to one it can make; look for the largest request that
  // still comes out smaller than now, so one step always lands on the next smaller size.
  const int64_t now = OpenOperation::value(OperationValue::kInodeBytes);
  // A binary search, which needs the resulting size not to fall as the request grows. If sizes
  // were rounded down to powers of two and now were 4096, a request of 4095 would still give 2048,
  // and found would end at 4095.
  int64_t lo = 1, hi = now - 1, found = 0;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    OpenOperation::setAsGiven(OperationValue::kInodeBytes, static_cast<uint32_t>(mid));
    if (OpenOperation::value(OperationValue::kInodeBytes) < now) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // The trial requests changed the operation itself, so the old size is restored before the real
  // change goes through setValue with its limits and its message.
  OpenOperation::setAsGiven(OperationValue::kInodeBytes, static_cast<uint32_t>(now));
  // Zero means that no request gave a smaller size, and the value stays as it was.
  if (found > 0) setValue(found);
}

// ---- root directory entries

FXIMPLEMENT(FXKRootEntryesSpinner, FXKSpinnerPV, nullptr, 0)

FXKRootEntryesSpinner::FXKRootEntryesSpinner(FXComposite* parent_window, FXint columns, FXObject* tgt, FXSelector id,
                                             FXuint opts)
    : FXKSpinnerPV(parent_window, columns, OperationValue::kRootEntries, tgt, id, opts) {}

void FXKRootEntryesSpinner::refresh(uint32_t mask) {
  FXKSpinnerPV::refresh(mask);
  // Must follow the base's refresh, which sets the step to 1. A sector of 512 bytes gives a step
  // of 16.
  step = std::max<int64_t>(sectorSize() / 32, 1);
}

int64_t FXKRootEntryesSpinner::getMinimum() { return sectorSize(); }
// With sectors of 512 bytes this is 65536 - 16 = 65520, one step below 65536.
int64_t FXKRootEntryesSpinner::getMaximum() { return 65536 - sectorSize() / 32; }
