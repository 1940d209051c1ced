/*
 * Turns chains of layout items into widgets and keeps those widgets in step with the variables
 * they are bound to. The choice page walks its chain in init(), where an item makes a frame and
 * its sub-items make the controls inside it. When a control changes, the page decodes the item and
 * sub-item from the message id, get() copies the shown value into the variable, the wizard is
 * told, and setAll() brings the other controls up to date. Items and sub-items outlive the
 * widgets, so their control and frame pointers are null while the page is not built and most
 * methods must allow for that.
 */
#include "dialogs/wizard/wizard_items.h"

#include <algorithm>

#include "app/catalog.h"
#include "dialogs/operations/copy_partition_list.h"
#include "gui/browser.h"
#include "gui/views/disk_graph.h"
#include "gui/views/partition_list.h"
#include "gui/widgets/radio_button.h"
#include "gui/views/text_view.h"
#include "gui/theme/themed_controls.h"
#include "gui/views/follow_box.h"
#include "gui/widgets/sizer.h"
#include "gui/widgets/spinner.h"

using namespace FX;

namespace {

// A control's message id is this base plus the sub-item's id times 256 plus its item's index in
// the chain. Sub-item 3 of item 2 sends 10000 + 768 + 2 = 10770; taking off the base leaves 770,
// whose low byte is 2 and whose upper part is 3.
constexpr int32_t kControlFirst = 10000;

// The page's top frame is a grid of one column: a column or row of it grows with the page only when
// every window in it says so. Every item's frame (and caption) asks for its column; the items that
// may take height ask for their row as well.
constexpr FXuint kFillCell = LAYOUT_FILL_X | LAYOUT_FILL_COLUMN;
constexpr FXuint kFillBoth = LAYOUT_FILL_X | LAYOUT_FILL_Y | LAYOUT_FILL_COLUMN | LAYOUT_FILL_ROW;
constexpr FXuint kCentred = LAYOUT_CENTER_X | LAYOUT_CENTER_Y;

}  // namespace

// ---- sub-items

FXComposite* FXKWizardBaseSubitem::buildCaptionRow(FXComposite* parent) {
  // Without a caption the control goes straight into the item's frame. Either way a sub-item adds
  // one window to that frame, which the switcher counts on.
  if (caption.isEmpty()) return parent;
  auto* row = new FXHorizontalFrame(parent, captionOptions, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  new FXLabel(row, fx(caption), nullptr, LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
  return row;
}

// The enabled state lives only in the widget, so it is lost when the page's widgets are destroyed
// and has to be set again when the page is next built.
void FXKWizardBaseSubitem::enable() {
  if (control && !control->isEnabled()) control->enable();
}

void FXKWizardBaseSubitem::disable() {
  if (control) control->disable();
}

bool FXKWizardChoose::readValue(int32_t& value) const {
  FXWindow* window = valueWindow();
  if (!window) return false;
  // The question starts with the caller's value, so a control that does not answer the message
  // leaves that value unchanged.
  FXint shown = value;
  window->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETINTVALUE), &shown);
  value = shown;
  return true;
}

void FXKWizardChoose::writeValue(int32_t value) {
  FXint wanted = value;
  if (FXWindow* window = valueWindow()) window->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &wanted);
}

// True means the variable really changed. onChange() tells the wizard of a new value only then, so
// a control that repeats its old value causes no further work.
bool FXKWizardChoose::get() {
  auto* bound = static_cast<int32_t*>(variable);
  int32_t shown = 0;
  if (!bound || !readValue(shown) || shown == *bound) return false;
  *bound = shown;
  return true;
}

void FXKWizardChoose::set() {
  auto* bound = static_cast<int32_t*>(variable);
  int32_t shown = 0;
  // The control is read first and written only when it differs, so a setAll() pass leaves controls
  // that are already right alone.
  if (bound && readValue(shown) && shown != *bound) writeValue(*bound);
}

void FXKWizardCheck::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  control = new FXKCheckButton(parent, fx(text), target, message, options | ICON_BEFORE_TEXT);
}

// A highest value below the lowest would turn the range round, so it is raised: low 5 and high 3
// give the range 5 to 5. The spinner and the slider do the same.
void FXKWizardSizer::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  control = new FXKSizer(parent, target, message, options | SLIDER_HORIZONTAL | SLIDER_INSIDE_BAR, low,
                         std::max(low, high));
}

void FXKWizardSizer::writeValue(int32_t value) {
  // The sizer's own setter, so its labels name the new shares at once.
  if (control) static_cast<FXKSizer*>(control)->setValue(value);
}

void FXKWizardSpinner::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  auto* s = new FXKSpinner(parent, 10, target, message, options | FRAME_SUNKEN | FRAME_THICK);
  s->setRange(low, std::max(low, high));
  // Stored before writeValue(), which finds the spinner through this pointer. The range is already
  // set by then, because the spinner keeps its value inside it.
  control = s;
  writeValue(variable ? *static_cast<int32_t*>(variable) : low);
}

FXKSpinner* FXKWizardSpinner::spinner() const { return static_cast<FXKSpinner*>(control); }

bool FXKWizardSpinner::readValue(int32_t& value) const {
  if (!control) return false;
  // Within low..high, which the spinner keeps it in.
  value = static_cast<int32_t>(std::clamp<int64_t>(spinner()->getValue(), INT32_MIN, INT32_MAX));
  return true;
}

void FXKWizardSpinner::writeValue(int32_t value) {
  FXKSpinner* s = spinner();
  if (!s) return;
  // A value the wizard sets is no change the person made: the page does not hear it.
  FXObject* receiver = s->getTarget();
  s->setTarget(nullptr);
  s->setValue(value);
  s->setTarget(receiver);
  s->refresh(0);
}

void FXKWizardProgressBar::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  auto* bar = new FXKProgressBar(parent, target, message, options | PROGRESSBAR_NORMAL);
  bar->setTotal(total);
  control = bar;
}

void FXKWizardProgressBar::writeValue(int32_t value) {
  // The themed bar's setter repaints only the chunks that change.
  if (control) static_cast<FXKProgressBar*>(control)->setProgress(static_cast<FXuint>(std::max(value, 0)));
}

void FXKWizardFollowBox::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  control = new FXKFollowBox(parent, target, message, options);
}

FXKFollowBox* FXKWizardFollowBox::box() const { return static_cast<FXKFollowBox*>(control); }

void FXKWizardStatic::buildControl(FXComposite* parent, FXObject*, FXSelector) {
  control = new FXLabel(parent, fx(text), nullptr, options);
}

void FXKWizardRadio::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  control = new FXKRadioButton(parent, fx(caption), target, message, options | ICON_BEFORE_TEXT);
}

// The radios of a group share one variable, and the checked one writes its own id there. With ids
// 0 and 1 and the variable at 0, checking the second stores 1; an unchecked radio, or one whose id
// is already stored, reports no change.
bool FXKWizardRadio::get() {
  auto* radio = static_cast<FXRadioButton*>(control);
  auto* value = static_cast<int32_t*>(variable);
  if (!radio || !value || radio->getCheck() != TRUE || *value == id) return false;
  *value = id;
  return true;
}

// Checks the radio whose id is in the variable and unchecks the others, so the setAll() pass after
// a change also clears the radio that was chosen before.
void FXKWizardRadio::set() {
  if (auto* radio = static_cast<FXRadioButton*>(control); radio && variable)
    radio->setCheck(*static_cast<int32_t*>(variable) == id ? TRUE : FALSE);
}

void FXKWizardTextView::buildControl(FXComposite* parent, FXObject*, FXSelector) {
  auto* view = new FXKTextView(parent, nullptr, 0, options);
  view->setText(text);
  control = view;
}

void FXKWizardTextView::setText(const FXWString& markup) {
  // The text is kept in the sub-item as well as in the view, so it can be set while the page is
  // not built and appears when buildControl() runs.
  if (markup == text) return;
  text = markup;
  if (control) static_cast<FXKTextView*>(control)->setText(text);
}

void FXKWizardDescription::buildControl(FXComposite* parent, FXObject*, FXSelector) {
  auto* group = new FXGroupBox(parent, catalogFX(MSG_DESCRIPTION), options | FRAME_GROOVE, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* view = new FXKTextView(group, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  view->setBackColor(group->getApp()->getBaseColor());
  // The control is the text view inside the group box, because set() and show() write to it
  // directly.
  control = view;
}

// Shows the text of the sub-item whose id the variable holds. The chain is searched from its start
// and the first item with that id wins, so an earlier item using the same id would supply the
// text. With no match the old text stays.
void FXKWizardDescription::set() {
  if (!control || !variable) return;
  const int32_t chosen = *static_cast<int32_t*>(variable);
  for (FXKWizardBaseItem* item = chain_; item; item = item->next)
    if (FXKWizardBaseSubitem* s = item->subitem(chosen)) {
      static_cast<FXKTextView*>(control)->setText(s->text);
      return;
    }
}

// This text is not stored: the next set() that finds a sub-item for the variable replaces it, and
// a rebuilt page starts without it.
void FXKWizardDescription::show(const FXWString& markup) {
  if (control) static_cast<FXKTextView*>(control)->setText(markup);
}

void FXKWizardSlider::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  auto* frame = new FXVerticalFrame(parent, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Must be the first child of the frame, since slider() finds it by that position.
  auto* s = new FXKSlider(frame, target, message,
                         (options & ~SLIDER_NO_LABELS) | SLIDER_HORIZONTAL | SLIDER_INSIDE_BAR | LAYOUT_FILL_X);
  s->setRange(low, std::max(low, high));
  s->setIncrement(std::max(1, increment));
  if (!(options & SLIDER_NO_LABELS)) {
    auto* labels = new FXHorizontalFrame(frame, LAYOUT_FILL_X | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 2, 2, 0, 20);
    // Makes a label for each whole value, so 0 to 10 gives 11 of them. A slider with a wide range,
    // such as one counting units of disk space, needs SLIDER_NO_LABELS.
    for (int32_t v = low; v <= high; ++v) new FXLabel(labels, FXStringVal(v), nullptr, LAYOUT_FILL_X | JUSTIFY_CENTER_X);
  }
  // Set after the range, since the slider limits its position to the range it has at that moment.
  // The variable must not be null here.
  s->setValue(*static_cast<int32_t*>(variable));
  control = frame;
}

FXSlider* FXKWizardSlider::slider() const {
  return control ? static_cast<FXSlider*>(static_cast<FXComposite*>(control)->getFirst()) : nullptr;
}

// The limits are kept in the sub-item too, so they can be set before the page is built and hold
// when it is built again.
void FXKWizardSlider::setRange(int32_t lowest, int32_t highest, int32_t step) {
  low = lowest, high = std::max(lowest, highest), increment = std::max(1, step);
  if (FXSlider* s = slider()) {
    s->setRange(low, high);
    s->setIncrement(increment);
  }
}

void FXKWizardSizeSpinner::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  auto* s = new FXKSizeSpinner(parent, 10, target, message,
                               FRAME_SUNKEN | FRAME_THICK | FXKSpinner::SPINNER_SIZE | FXKSpinner::SPINNER_RANGE);
  // The variable behind this control must be an int64_t holding bytes, not the int32_t that the
  // other numeric controls use.
  s->setValue(*static_cast<int64_t*>(variable));
  control = s;
}

FXKSizeSpinner* FXKWizardSizeSpinner::spinner() const { return static_cast<FXKSizeSpinner*>(control); }

bool FXKWizardSizeSpinner::get() {
  if (!control) return false;
  auto* value = static_cast<int64_t*>(variable);
  const int64_t shown = spinner()->getValue();
  // An unchanged value still refreshes the spinner, but false keeps the page from reporting a
  // change.
  if (shown == *value) {
    spinner()->refresh(0);
    return false;
  }
  *value = shown;
  return true;
}

// The variable is not handed over here; the spinner receives it in buildControl(). Code that
// changes the size while the page is up has to give it to the spinner as well.
void FXKWizardSizeSpinner::set() {
  if (control) spinner()->refresh(0);
}

// The variable must point to an FXWString. The field works with the toolkit's own string type, so
// text is converted on the way in and out.
void FXKWizardTextField::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  auto* field = new FXTextField(parent, 20, target, message, options | FRAME_SUNKEN | FRAME_THICK);
  field->setText(fx(*static_cast<FXWString*>(variable)));
  control = field;
}

bool FXKWizardTextField::get() {
  if (!control) return false;
  const FXWString now = fromFXString(static_cast<FXTextField*>(control)->getText());
  auto* value = static_cast<FXWString*>(variable);
  if (now == *value) return false;
  *value = now;
  return true;
}

void FXKWizardTextField::set() {
  if (!control) return;
  auto* field = static_cast<FXTextField*>(control);
  const FXString wanted = fx(*static_cast<FXWString*>(variable));
  // Text that already matches is not written again, so the setAll() pass after each typed change
  // does not disturb the field the person is typing in.
  if (field->getText() != wanted) field->setText(wanted);
}

// These controls show a browser they do not own, so the browser has to outlive the widgets. A
// wizard that owns its browsers calls dropPages() before they are destroyed.
void FXKWizardPvSubitem::buildControl(FXComposite* parent, FXObject*, FXSelector) {
  switch (kind_) {
    case PARTITION_LIST: {
      auto* packer = new FXPacker(parent, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
      control = new FXKPvPartitionList(packer, browser_, options);
      break;
    }
    case DISK_LIST: {
      auto* packer = new FXPacker(parent, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
      control = new FXKPvDiskList(packer, browser_, options);
      break;
    }
    case GRAPH_VIEW:
      control = new FXKPvGraphView(parent, browser_, options);
      break;
    case COLOR_PANEL: {
      auto* row = new FXHorizontalFrame(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
      // The three colour controls are numbered 0 to 2 and share the browser; the control kept for
      // this sub-item is the row around them.
      for (int i = 0; i < 3; ++i) new FXKPvColorControl(row, browser_, i, LAYOUT_FILL_X);
      control = row;
      break;
    }
  }
}

void FXKWizardPvCopyPartitionList::buildControl(FXComposite* parent, FXObject*, FXSelector) {
  auto* packer = new FXPacker(parent, FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  control = new FXKPvCopyPartitionList(packer, browser(), options);
}

// The list box starts without entries, and they vanish with the widgets when the page is
// destroyed, so they have to be filled in each time the page is built.
void FXKWizardComboSubitem::buildControl(FXComposite* parent, FXObject* target, FXSelector message) {
  control = new FXListBox(parent, target, message, options | FRAME_SUNKEN | FRAME_THICK, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXListBox* FXKWizardComboSubitem::box() const { return static_cast<FXListBox*>(control); }

// ---- items

FXKWizardBaseItem::FXKWizardBaseItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText)
    : data(itemData), caption(captionText) {
  if (previous) {
    // Links the new item in right after the previous one, keeping what followed: adding B after A
    // in the chain A, C gives A, B, C. A null previous starts a new chain.
    next = previous->next;
    previous->next = this;
  }
}

// The item owns the sub-item. The returned pointer stays good when more are added, so a wizard can
// keep it as a member for as long as the item lives.
FXKWizardBaseSubitem* FXKWizardBaseItem::add(std::unique_ptr<FXKWizardBaseSubitem> subitem) {
  subitems_.push_back(std::move(subitem));
  return subitems_.back().get();
}

// The caption goes into the surrounding frame, not the item's own, and therefore has to be built
// before buildFrame() to stand above it.
void FXKWizardBaseItem::buildCaption(FXComposite* parent) {
  if (caption.isEmpty()) return;
  auto* view = new FXKTextView(parent, nullptr, 0, kFillCell);
  view->setText(caption);
}

// The full pass, used when the page is shown and when a refresh is asked for; after a single value
// changes the page runs only setAll().
void FXKWizardBaseItem::refreshAll() {
  for (auto& s : subitems_) {
    s->refresh();
    s->set();
  }
}

void FXKWizardBaseItem::setAll() {
  for (auto& s : subitems_) s->set();
}

// Only clears the pointers. The widgets belong to the page's frame, and whoever deletes that frame
// has to see that this is called.
void FXKWizardBaseItem::forgetControls() {
  for (auto& s : subitems_) s->control = nullptr;
  frame = nullptr;
}

void FXKWizardBaseItem::enable() {
  if (frame) frame->enable();
  for (auto& s : subitems_) s->enable();
}

void FXKWizardBaseItem::disable() {
  if (frame) frame->disable();
  for (auto& s : subitems_) s->disable();
}

bool FXKWizardBaseItem::get(int32_t subitemId) {
  FXKWizardBaseSubitem* s = subitem(subitemId);
  return s && s->get();
}

// Returns the first match, so ids must differ within an item; the same id in another item is no
// clash, since the item's index is part of the message.
FXKWizardBaseSubitem* FXKWizardBaseItem::subitem(int32_t subitemId) const {
  for (auto& s : subitems_)
    if (s->id == subitemId) return s.get();
  return nullptr;
}

FXKWizardHorizontalItem::FXKWizardHorizontalItem(FXKWizardBaseItem* previous, void* itemData,
                                                 const FXWString& captionText)
    : FXKWizardBaseItem(previous, itemData, captionText) {
  // Its row keeps its own height; the controls side by side share one height.
  options = PACK_UNIFORM_HEIGHT | kFillCell | LAYOUT_FILL_Y | kCentred;
}

FXComposite* FXKWizardHorizontalItem::buildFrame(FXComposite* parent) {
  return frame = new FXHorizontalFrame(parent, options, 0, 0, 0, 0, left, right, top, bottom, hspacing, vspacing);
}

FXKWizardVerticalItem::FXKWizardVerticalItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText)
    : FXKWizardBaseItem(previous, itemData, captionText) {
  options = kFillBoth | kCentred;
}

FXComposite* FXKWizardVerticalItem::buildFrame(FXComposite* parent) {
  return frame = new FXVerticalFrame(parent, options, 0, 0, 0, 0, left, right, top, bottom, hspacing, vspacing);
}

FXKWizardScrollItem::FXKWizardScrollItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText)
    : FXKWizardBaseItem(previous, itemData, captionText) {
  // It scrolls up and down only: what it holds is as wide as the page.
  options = HSCROLLING_OFF | kFillBoth | kCentred;
}

FXComposite* FXKWizardScrollItem::buildFrame(FXComposite* parent) {
  auto* outer = new FXVerticalFrame(parent, FRAME_LINE | kFillBoth, 0, 0, 0, 0, left, right, top, bottom,
                                    hspacing, vspacing);
  // The item's frame is the inner scroll window, so that is where the sub-items go. The toolkit's
  // scroll window scrolls a single content window, so more than one control needs a frame of its
  // own around it.
  return frame = new FXScrollWindow(outer, options);
}

FXKWizardChooseItem::FXKWizardChooseItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText)
    : FXKWizardBaseItem(previous, itemData, captionText) {
  options = kFillCell;
  setPadding(30, 20, 10, 10);
  setSpacing(10, 4);
}

FXComposite* FXKWizardChooseItem::buildFrame(FXComposite* parent) {
  return frame = new FXVerticalFrame(parent, options, 0, 0, 0, 0, left, right, top, bottom, hspacing, vspacing);
}

void FXKWizardChooseItem::afterBuild() {
  auto* packer = dynamic_cast<FXPacker*>(frame);
  if (!packer || vspacing == 0) return;
  // Spreads the choices by their number: two get a gap of 45 / 3 = 15, four get 9, and 45 or more
  // would get 0. Setting vspacing to 0 beforehand turns this off and leaves the choices without a
  // gap.
  packer->setVSpacing(45 / (static_cast<int32_t>(subitems_.size()) + 1));
}

FXKWizardMatrixItem::FXKWizardMatrixItem(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText,
                                         int32_t columnCount)
    : FXKWizardBaseItem(previous, itemData, captionText), columns(std::max(1, columnCount)) {
  options = kFillCell;
}

FXComposite* FXKWizardMatrixItem::buildFrame(FXComposite* parent) {
  return frame = new FXMatrix(parent, columns, options | MATRIX_BY_COLUMNS, 0, 0, 0, 0, left, right, top, bottom,
                              hspacing, vspacing);
}

FXKWizardSwitcher::FXKWizardSwitcher(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText)
    : FXKWizardBaseItem(previous, itemData, captionText) {
  options = kFillBoth | kCentred;
}

FXComposite* FXKWizardSwitcher::buildFrame(FXComposite* parent) {
  return frame = new FXSwitcher(parent, options, 0, 0, 0, 0, left, right, top, bottom);
}

void FXKWizardSwitcher::refreshAll() {
  // The panels receive their values first, and then the one that belongs to the chosen id is
  // brought forward.
  FXKWizardBaseItem::refreshAll();
  showChosen();
}

void FXKWizardSwitcher::setAll() {
  FXKWizardBaseItem::setAll();
  showChosen();
}

// The item's data holds a sub-item id, while the switcher counts its panels by position. With ids
// 5, 7 and 9 and the data at 7, the second sub-item matches and panel 1 is shown. An id that
// matches nothing leaves the current panel in place.
void FXKWizardSwitcher::showChosen() {
  auto* switcher = static_cast<FXSwitcher*>(frame);
  if (!switcher || !data) return;
  // Each sub-item put one window into the switcher (its caption row or its control), in order.
  const int32_t chosen = *static_cast<int32_t*>(data);
  FXint panel = 0;
  for (auto& s : subitems_) {
    if (s->id == chosen) {
      // The panel is changed only if it exists and is not already in front, so repeated passes
      // cost no new layout.
      if (panel < switcher->numChildren() && switcher->getCurrent() != panel) switcher->setCurrent(panel);
      return;
    }
    ++panel;
  }
}

FXKWizardItemsPacker::FXKWizardItemsPacker(FXKWizardBaseItem* previous, void* itemData, const FXWString& captionText)
    : FXKWizardBaseItem(previous, itemData, captionText) {
  options = kFillBoth;
}

FXComposite* FXKWizardItemsPacker::buildFrame(FXComposite* parent) {
  return frame = new FXPacker(parent, options, 0, 0, 0, 0, left, right, top, bottom, hspacing, vspacing);
}

void deleteItemChain(FXKWizardBaseItem* first) {
  while (first) {
    // Read before the delete, because the link is a member of the item being freed.
    FXKWizardBaseItem* next = first->next;
    delete first;
    first = next;
  }
}

// ---- the choice page

FXDEFMAP(FXKWizardChoosePage)
FXKWizardChoosePageMap[] = {
    FXMAPFUNC(SEL_CHANGED, 0, FXKWizardChoosePage::onRefresh),
    FXMAPFUNCS(SEL_COMMAND, 10000, 20000, FXKWizardChoosePage::onChange),
    FXMAPFUNCS(SEL_CHANGED, 10000, 20000, FXKWizardChoosePage::onChange),
    FXMAPFUNCS(SEL_UPDATE, 10000, 20000, FXKWizardChoosePage::onUpdate),
    FXMAPFUNCS(SEL_SELECTED, 10000, 20000, FXKWizardChoosePage::onSelection),
    FXMAPFUNCS(SEL_DESELECTED, 10000, 20000, FXKWizardChoosePage::onSelection),
};
FXIMPLEMENT(FXKWizardChoosePage, FXKWizardPage, FXKWizardChoosePageMap, ARRAYNUMBER(FXKWizardChoosePageMap))

bool FXKWizardChoosePage::init(int32_t number, FXPacker* frame, FXObject* wizard, uint32_t flags) {
  // Stores the number and the wizard first, since the messages of the controls built below are
  // passed on with them.
  FXKWizardPage::init(number, frame, wizard, flags);
  // A grid of one column (the toolkit makes a count of 0 one column) whose cells the items fill,
  // or, for a page that asks for it, a plain column with a narrower margin.
  FXComposite* top =
      flags & FXKWizardPageInfo::FLAG_PLAIN_COLUMN
          ? static_cast<FXComposite*>(
                new FXVerticalFrame(frame, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 5, 5, 0, 0, 4, 4))
          : new FXMatrix(frame, 0, MATRIX_BY_COLUMNS | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 4, 4, 4, 4);
  initial_ = nullptr;
  // Where the next item goes: the top frame, or the frame of the last marker that nests.
  FXComposite* place = top;
  int32_t count = 0;
  for (FXKWizardBaseItem* item = items_; item; item = item->next, ++count) {
    if (item->buildMode != FXKWizardBaseItem::BUILD_ITEMS) {
      // A marker builds no controls; it only changes where the items after it go. BUILD_TOP
      // returns to the page's top frame, and any other marker opens its frame inside the present
      // place, so markers can nest.
      place = item->buildMode == FXKWizardBaseItem::BUILD_TOP ? top : item->buildFrame(place);
      continue;
    }
    item->buildCaption(place);
    // Markers count too, so this is the item's position in the whole chain. It must stay below 256
    // to fit in the low byte of the message id.
    item->index = count;
    FXComposite* parent = item->buildFrame(place);
    int32_t largest = 0;
    for (auto& s : item->subitems()) largest = std::max(largest, s->id);
    for (auto& s : item->subitems()) {
      // A sub-item without a variable of its own shares the item's data, which is how the radios
      // of one item come to write to the same variable.
      if (!s->variable) s->variable = item->data;
      // An id of -1 asks for the next free one: beside ids 0 and 4 it becomes 5, and in an item
      // with no ids set the numbering starts at 1. The number is stored, so a rebuilt page gives
      // its controls the same ids.
      if (s->id == -1) s->id = ++largest;
      FXComposite* row = s->buildCaptionRow(parent);
      // The message map ends at 20000, so ids up to 38 fit with any item index: 10000 + 38 * 256 +
      // 255 = 19983. With larger ids the control's messages can fall outside the map and never
      // reach the page.
      s->buildControl(row, this, static_cast<FXSelector>(kControlFirst + (s->id << 8) + item->index));
      // When several sub-items ask for the focus, the last one built gets it.
      if (s->control && s->focus) initial_ = s->control;
    }
    item->afterBuild();
  }
  return true;
}

void FXKWizardChoosePage::destroyPage() {
  for (FXKWizardBaseItem* item = items_; item; item = item->next) {
    // The hook runs while the sub-item still has its control, so it can read it one last time; the
    // pointers are cleared straight after.
    for (auto& s : item->subitems()) s->pageDestroyed();
    item->forgetControls();
  }
}

void FXKWizardChoosePage::shown() {
  // A kept page still has its old widgets, so this pass is what brings them up to the values that
  // changed while it was hidden.
  for (FXKWizardBaseItem* item = items_; item; item = item->next) item->refreshAll();
}

void FXKWizardChoosePage::hidden() {}

void FXKWizardChoosePage::created() {
  if (!initial_) return;
  // As when the person tabs to it: a spinner or a field takes what is typed in place of its text.
  FXEvent event{};
  initial_->handle(initial_, FXSEL(SEL_FOCUS_SELF, 0), &event);
  if (auto* field = dynamic_cast<FXTextField*>(initial_)) field->selectAll();
}

FXKWizardBaseItem* FXKWizardChoosePage::itemAt(int32_t index) const {
  for (FXKWizardBaseItem* item = items_; item; item = item->next)
    if (item->index == index) return item;
  return nullptr;
}

// Brings the controls to the values of their variables. Nothing is read back from them and the
// wizard is not told.
long FXKWizardChoosePage::onRefresh(FXObject*, FXSelector, void*) {
  for (FXKWizardBaseItem* item = items_; item; item = item->next) {
    item->refreshAll();
    item->setAll();
  }
  return 1;
}

long FXKWizardChoosePage::onChange(FXObject*, FXSelector sel, void*) {
  const int32_t code = static_cast<int32_t>(FXSELID(sel)) - kControlFirst;
  FXKWizardBaseItem* item = itemAt(code & 0xFF);
  if (!item || !wizard_) return 0;
  // The wizard hears SEL_CHANGED before the control is read, so the variable still holds the old
  // value at this point and has the new one only at SEL_COMMAND. In both notices the pointer is
  // the item, not the sub-item.
  wizard_->handle(this, FXSEL(SEL_CHANGED, messageId()), item);
  if (!item->get(code >> 8)) return 0;
  // A 0 from the wizard stops the update of the other controls, but the variable already holds the
  // new value. A wizard that refuses a choice has to put the old value back itself.
  if (!wizard_->handle(this, FXSEL(SEL_COMMAND, messageId()), item)) return 0;
  // Dependent controls follow the new value.
  for (FXKWizardBaseItem* i = items_; i; i = i->next) i->setAll();
  return 1;
}

long FXKWizardChoosePage::onSelection(FXObject*, FXSelector sel, void*) {
  // As a change, but the wizard hears of it and cannot refuse it.
  const int32_t code = static_cast<int32_t>(FXSELID(sel)) - kControlFirst;
  FXKWizardBaseItem* item = itemAt(code & 0xFF);
  if (!item || !wizard_) return 0;
  // Sent before get(), so the wizard reads the variable as it was before the selection, and its
  // answer is ignored.
  wizard_->handle(this, FXSEL(FXSELTYPE(sel), messageId()), item);
  if (item->get(code >> 8))
    for (FXKWizardBaseItem* i = items_; i; i = i->next) i->setAll();
  return 1;
}

long FXKWizardChoosePage::onUpdate(FXObject*, FXSelector sel, void*) {
  const int32_t code = static_cast<int32_t>(FXSELID(sel)) - kControlFirst;
  FXKWizardBaseItem* item = itemAt(code & 0xFF);
  FXKWizardBaseSubitem* s = item ? item->subitem(code >> 8) : nullptr;
  if (!s || !wizard_) return 0;
  // Here the pointer handed to the wizard is the sub-item, unlike the change notices, which carry
  // the item. An onPageUpdate() can therefore compare it directly with the sub-items it kept and
  // enable or disable that one control.
  return wizard_->handle(this, FXSEL(SEL_UPDATE, messageId()), s);
}
