#include "dialogs/operations/dialog_controls.h"

#include <fxkeys.h>

#include <algorithm>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/common/types.h"
#include "engine/typed/open_operation.h"
#include "generic/fs_kind.h"
#include "gui/browser.h"
#include "gui/display_text.h"
#include "gui/widgets/radio_button.h"

using namespace FX;

namespace {

// The bits of an option word that place a window in its parent.
constexpr FXuint kLayoutBits = LAYOUT_SIDE_BOTTOM | LAYOUT_SIDE_RIGHT | LAYOUT_RIGHT | LAYOUT_CENTER_X |
                               LAYOUT_FIX_X | LAYOUT_BOTTOM | LAYOUT_CENTER_Y | LAYOUT_FIX_Y | LAYOUT_FIX_WIDTH |
                               LAYOUT_FIX_HEIGHT | LAYOUT_MIN_WIDTH | LAYOUT_MIN_HEIGHT | LAYOUT_FILL_X |
                               LAYOUT_FILL_Y | LAYOUT_FILL_COLUMN | LAYOUT_FILL_ROW;

FXWString withoutAmpersands(const FXWString& text) {
  FXWString out;
  for (int32_t i = 0; i < text.length(); ++i)
    if (text.charAt(i) != u'&') out.append(text.charAt(i));
  return out;
}

}  // namespace

void notifyChanged(FXObject* control, FXObject* target, FXSelector message) {
  if (target) target->handle(control, FXSEL(SEL_CHANGED, message), nullptr);
}

FXWString driveLetterText(uint32_t letter) {
  if (letter >= 'C' && letter <= 'Z') {
    FXWString text;
    text.append(static_cast<UChar>(letter)).append(u':');
    return text;
  }
  return messageText(MSG_NONE);
}

// ---- captions

FXDEFMAP(FXKCaption) FXKCaptionMap[] = {
    FXMAPFUNC(SEL_KEYPRESS, FXLabel::ID_HOTKEY, FXKCaption::onHotKeyPress),
};
FXIMPLEMENT(FXKCaption, FXLabel, FXKCaptionMap, ARRAYNUMBER(FXKCaptionMap))

FXKCaption::FXKCaption(FXComposite* container, const FXString& text, FXuint opts)
    : FXLabel(container, text, nullptr, opts) {}

long FXKCaption::onHotKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  // Without a buddy named, the control after the caption is the one it names.
  FXWindow* buddy = buddy_ ? buddy_ : getNext();
  if (!buddy || !buddy->isEnabled()) return FXLabel::onHotKeyPress(sender, sel, ptr);
  buddy->handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  return 1;
}

// ---- label field

FXDEFMAP(FXKPvLabelField) FXKPvLabelFieldMap[] = {
    FXMAPFUNC(SEL_FOCUSOUT, 0, FXKPvLabelField::onFocusOut),
    FXMAPFUNC(SEL_CHANGED, FXKPvLabelField::ID_TEXT, FXKPvLabelField::onChanged),
    FXMAPFUNC(SEL_VERIFY, FXKPvLabelField::ID_TEXT, FXKPvLabelField::onVerify),
    FXMAPFUNC(SEL_KEYPRESS, FXKPvLabelField::ID_TEXT, FXKPvLabelField::onKeyEnter),
    FXMAPFUNC(SEL_FOCUS_SELF, 0, FXKPvLabelField::onFocusSelf),
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKPvLabelField::onHelpTopic),
};
FXIMPLEMENT(FXKPvLabelField, FXComposite, FXKPvLabelFieldMap, ARRAYNUMBER(FXKPvLabelFieldMap))

FXKPvLabelField::FXKPvLabelField(FXComposite* container, FXObject* tgt, FXSelector sel, FXuint opts)
    : FXComposite(container, opts & kLayoutBits), target_(tgt), message_(sel) {
  // The toolkit's plain composite starts hidden and disabled; a control is neither.
  flags |= FLAG_SHOWN | FLAG_ENABLED;
  // The field takes no more characters than the file system keeps.
  field_ = new FXTextField(this, 20, this, ID_TEXT, (opts & ~kLayoutBits) | TEXTFIELD_LIMITED, 0, 0, 0, 0, 2, 2, 2,
                           2);
}

void FXKPvLabelField::create() {
  label_ = engineTextToString();
  FXComposite::create();
}

void FXKPvLabelField::layout() {
  field_->position(0, 0, width, height);
  flags &= ~FLAG_DIRTY;
}

FXint FXKPvLabelField::getDefaultWidth() { return field_->getDefaultWidth(); }
FXint FXKPvLabelField::getDefaultHeight() { return field_->getDefaultHeight(); }

namespace {
bool isFatKind(int32_t kind) { return kind == FS_FAT16 || kind == FS_FAT32; }
}  // namespace

void FXKPvLabelField::refresh(uint32_t mask) {
  const int32_t kind = static_cast<int32_t>(OpenOperation::fileSystem());
  int32_t n = static_cast<int32_t>(LabelLengthOfFsKind(kind));
  if ((mask & (REFRESH_FULL | CHANGE_ITEM)) && n != 0) {
    // A label typed for another file system shows what FAT keeps of it, as the engine has it.
    if (isFatKind(kind)) label_ = fatLabelText(label_);
    // NTFS keeps 64 bytes of UTF-16.
    if (kind == 4) n /= 2;
    field_->setNumColumns(n);
    // The same text is not set again: that would move the cursor of a person typing.
    const FXString shown = fx(label_.tempSubString(0, n));
    if (shown != field_->getText()) field_->setText(shown);
    recalc();
  }
  if (n == 0) {
    field_->setText(FXString::null);
    field_->disable();
  } else {
    field_->enable();
  }
  edited_ = false;
}

void FXKPvLabelField::sendLabel() {
  setEngineText(label_);
  notifyChanged(this, target_, message_);
}

long FXKPvLabelField::onChanged(FXObject*, FXSelector, void*) {
  label_ = fromFXString(field_->getText());
  // A deletion can leave a blank in front, which a FAT label cannot start with.
  if (isFatKind(static_cast<int32_t>(OpenOperation::fileSystem())) && fatLabelText(label_) != label_) {
    label_ = fatLabelText(label_);
    const FXint cursor = field_->getCursorPos();
    field_->setText(fx(label_));
    field_->setCursorPos(std::min(cursor, field_->getText().length()));
  }
  edited_ = true;
  sendLabel();
  return 0;
}

// The field refuses what the file system cannot keep, as it refuses more characters than the
// label holds: for FAT the characters it forbids and a blank in front.
long FXKPvLabelField::onVerify(FXObject*, FXSelector, void* ptr) {
  if (!ptr || !isFatKind(static_cast<int32_t>(OpenOperation::fileSystem()))) return 0;
  const FXWString tentative = fromFXString(FXString(static_cast<const FXchar*>(ptr)));
  return fatLabelText(tentative) != tentative ? 1 : 0;
}

// A caption's accelerator gives the focus to the window after it: here the text field.
long FXKPvLabelField::onFocusSelf(FXObject*, FXSelector, void* ptr) {
  return field_->handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
}

long FXKPvLabelField::onKeyEnter(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (!event || (event->code != KEY_Return && event->code != KEY_KP_Enter)) return 0;
  if (edited_) {
    sendLabel();
    edited_ = false;
  }
  // The text field keeps Enter to itself; in a dialog Enter presses the default button.
  pressDefaultButton(this);
  return 1;
}

long FXKPvLabelField::onFocusOut(FXObject* sender, FXSelector sel, void* ptr) {
  FXComposite::onFocusOut(sender, sel, ptr);
  if (edited_) {
    sendLabel();
    edited_ = false;
  }
  return 0;
}

// ---- combo boxes

namespace {
// The target of every engine-bound combo box: a choice reaches the box's select before the dialog
// hears of it. (The box cannot be its own target: a window forwards its map and focus messages to
// its target.)
class FXKPvComboRelay : public FXObject {
  FXDECLARE(FXKPvComboRelay)
 public:
  long onCmdSelect(FXObject* sender, FXSelector sel, void* ptr) {
    auto* box = dynamic_cast<FXKPvComboBox*>(sender);
    return box ? box->onCmdSelect(sender, sel, ptr) : 0;
  }
};
FXDEFMAP(FXKPvComboRelay) FXKPvComboRelayMap[] = {FXMAPFUNC(SEL_COMMAND, 0, FXKPvComboRelay::onCmdSelect)};
FXIMPLEMENT(FXKPvComboRelay, FXObject, FXKPvComboRelayMap, ARRAYNUMBER(FXKPvComboRelayMap))
FXKPvComboRelay combo_relay;
}  // namespace

FXDEFMAP(FXKPvComboBox) FXKPvComboBoxMap[] = {
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKPvComboBox::onHelpTopic),
    FXMAPFUNC(SEL_KEYPRESS, FXComboBox::ID_TEXT, FXKPvComboBox::onKeyEnter),
};
FXIMPLEMENT_ABSTRACT(FXKPvComboBox, FXComboBox, FXKPvComboBoxMap, ARRAYNUMBER(FXKPvComboBoxMap))

FXKPvComboBox::FXKPvComboBox(FXComposite* container, FXObject* tgt, FXSelector sel, FXuint opts,
                             uint32_t help_topic)
    : FXComboBox(container, 0, &combo_relay, 0, opts | COMBOBOX_STATIC, 0, 0, 0, 0, 2, 2, 2, 2),
      target_(tgt),
      message_(sel),
      help_topic_(help_topic) {}

long FXKPvComboBox::onKeyEnter(FXObject*, FXSelector, void* ptr) {
  const auto* event = static_cast<const FXEvent*>(ptr);
  if (!event || (event->code != KEY_Return && event->code != KEY_KP_Enter)) return 0;
  // The box's read-only text field would keep Enter to itself; in a dialog Enter presses the
  // default button (an open list takes its Enter before the field sees it).
  return pressDefaultButton(this) ? 1 : 0;
}

uint32_t FXKPvComboBox::currentValue(uint32_t fallback) const {
  const FXint i = getCurrentItem();
  if (i < 0 || i >= getNumItems()) return fallback;
  return static_cast<uint32_t>(reinterpret_cast<FXuval>(getItemData(i)));
}

FXint FXKPvComboBox::findValue(uint32_t value) const {
  for (FXint i = 0; i < getNumItems(); ++i)
    if (static_cast<uint32_t>(reinterpret_cast<FXuval>(getItemData(i))) == value) return i;
  return -1;
}

void FXKPvComboBox::addValue(const FXWString& text, uint32_t value) {
  appendItem(fx(text), reinterpret_cast<void*>(static_cast<FXuval>(value)));
}

long FXKPvComboBox::onCmdSelect(FXObject*, FXSelector, void*) {
  const FXint i = getCurrentItem();
  if (i < 0 || i >= getNumItems()) return 0;
  select(currentValue());
  notify();
  return 0;
}

// ---- file system

FXIMPLEMENT(FXKPvFSComboBox, FXKPvComboBox, nullptr, 0)

FXKPvFSComboBox::FXKPvFSComboBox(FXComposite* container, FXKPvBrowser* browser, FXObject* tgt, FXSelector sel,
                                 FXuint opts)
    : FXKPvComboBox(container, tgt, sel, opts, 10109), browser_(browser) {}

// Every kind is offered in this program.
static bool isFileSystemOffered(int32_t) { return true; }

void FXKPvFSComboBox::refresh(uint32_t mask) {
  if (!isFullRefresh(mask)) return;
  clearItems();
  const uint32_t current = OpenOperation::fileSystem();
  const bool automatic = OpenOperation::clusterChosenByEngine();
  const uint32_t block = OpenOperation::clusterSize();
  const bool creation = OpenOperation::isCreation();
  // Each kind cuts the label to what it keeps: the label is handed over again afterwards.
  const FXWString label = engineTextToString();
  // Each kind is tried with the cluster size the engine chooses for it.
  OpenOperation::setClusterSize(0);
  for (int32_t kind : FXKPvBrowser::fsPreference) {
    if (kind == 0 && current != 0 && !creation) continue;
    if (!isFileSystemOffered(kind)) continue;
    OpenOperation::setFileSystem(static_cast<uint32_t>(kind));
    if (!OpenOperation::isFilled()) continue;
    addValue(withoutAmpersands(fileSystemChoiceText(kind)), static_cast<uint32_t>(kind));
    if (static_cast<uint32_t>(kind) == current) setCurrentItem(getNumItems() - 1);
  }
  setNumVisible(getNumItems());
  OpenOperation::setFileSystem(current);
  OpenOperation::setClusterSize(automatic ? 0 : block);
  if (LabelLengthOfFsKind(static_cast<int32_t>(current)) != 0) setEngineText(label);
  (void)browser_;
}

void FXKPvFSComboBox::select(uint32_t value) {
  OpenOperation::setFileSystem(value);
  // A new file system starts with the cluster size the engine chooses.
  OpenOperation::setClusterSize(0);
}

// ---- file system as radio buttons

FXDEFMAP(FXKPvFSGroupBox) FXKPvFSGroupBoxMap[] = {
    FXMAPFUNCS(SEL_COMMAND, FXKPvFSGroupBox::ID_KIND, FXKPvFSGroupBox::ID_KIND_LAST, FXKPvFSGroupBox::onCmdSelect),
};
FXIMPLEMENT(FXKPvFSGroupBox, FXGroupBox, FXKPvFSGroupBoxMap, ARRAYNUMBER(FXKPvFSGroupBoxMap))

FXKPvFSGroupBox::FXKPvFSGroupBox(FXComposite* container, const FXWString& title, FXKPvBrowser*, FXObject* tgt,
                                 FXSelector sel, FXuint opts)
    : FXGroupBox(container, fx(title), opts), target_(tgt), message_(sel) {
  for (int32_t kind : FXKPvBrowser::fsPreference) {
    if (!isFileSystemOffered(kind)) continue;
    new FXKRadioButton(this, fx(fileSystemChoiceText(kind)), this, ID_KIND + kind);
  }
}

FXRadioButton* FXKPvFSGroupBox::button(int32_t kind) const {
  for (FXWindow* w = getFirst(); w; w = w->getNext()) {
    auto* radio = dynamic_cast<FXRadioButton*>(w);
    if (radio && static_cast<int32_t>(radio->getSelector()) - ID_KIND == kind) return radio;
  }
  return nullptr;
}

void FXKPvFSGroupBox::refresh(uint32_t mask) {
  if (!isFullRefresh(mask)) return;
  const uint32_t current = OpenOperation::fileSystem();
  const FXWString kept_label = engineTextToString();
  for (FXWindow* w = getFirst(); w; w = w->getNext()) {
    auto* radio = dynamic_cast<FXRadioButton*>(w);
    if (!radio) continue;
    const uint32_t kind = radio->getSelector() - ID_KIND;
    radio->setCheck(kind == current);
    OpenOperation::setFileSystem(kind);
    if (OpenOperation::isFilled())
      radio->enable();
    else
      radio->disable();
  }
  OpenOperation::setFileSystem(current);
  if (LabelLengthOfFsKind(static_cast<int32_t>(current)) != 0) setEngineText(kept_label);
}

long FXKPvFSGroupBox::onCmdSelect(FXObject*, FXSelector sel, void*) {
  const uint32_t kind = FXSELID(sel) - ID_KIND;
  OpenOperation::setFileSystem(kind);
  for (FXWindow* w = getFirst(); w; w = w->getNext())
    if (auto* radio = dynamic_cast<FXRadioButton*>(w)) radio->setCheck(radio->getSelector() - ID_KIND == kind);
  notifyChanged(this, target_, message_);
  return 0;
}

// ---- primary or logical

FXIMPLEMENT(FXKPvPTComboBox, FXKPvComboBox, nullptr, 0)

FXKPvPTComboBox::FXKPvPTComboBox(FXComposite* container, FXObject* tgt, FXSelector sel, FXuint opts)
    : FXKPvComboBox(container, tgt, sel, opts, 10110) {
  addValue(messageText(MSG_LOGICAL_PARTITION), 0);
  addValue(messageText(MSG_PRIMARY_PARTITION), 1);
  setNumVisible(2);
}

void FXKPvPTComboBox::refresh(uint32_t mask) {
  const uint32_t current = OpenOperation::isPrimary() ? 1 : 0;
  const bool locked = OpenOperation::isPrimaryLocked();
  if (isFullRefresh(mask) || currentValue(2) != current) {
    // The other kind is offered only where the engine takes it and can still fill the context.
    clearItems();
    const uint32_t other = 1 - current;
    bool accepted = false;
    if (!locked) {
      const FXWString label = engineTextToString();
      OpenOperation::setPrimary(other != 0);
      accepted = OpenOperation::isPrimary() == (other != 0) && OpenOperation::isFilled();
      OpenOperation::setPrimary(current != 0);
      if (LabelLengthOfFsKind(static_cast<int32_t>(OpenOperation::fileSystem())) != 0) setEngineText(label);
    }
    for (uint32_t v = 0; v <= 1; ++v)
      if (v == current || accepted) addValue(messageText(v ? MSG_PRIMARY_PARTITION : MSG_LOGICAL_PARTITION), v);
    setCurrentItem(findValue(current));
    setNumVisible(getNumItems());
  }
  if (locked || getNumItems() < 2)
    disable();
  else
    enable();
}

void FXKPvPTComboBox::select(uint32_t value) { OpenOperation::setPrimary(value != 0); }

// ---- cluster size

FXIMPLEMENT(FXKPvClusterComboBox, FXKPvComboBox, nullptr, 0)

FXKPvClusterComboBox::FXKPvClusterComboBox(FXComposite* container, FXObject* tgt, FXSelector sel, FXuint opts)
    : FXKPvComboBox(container, tgt, sel, opts, 0) {}

namespace {
// The kinds with a choice of cluster size: ext3, ext2, NTFS, FAT16, FAT32.
bool hasClusterSizes(uint32_t kind) { return kind >= 2 && kind <= 6; }

FXWString blockSizeText(double bytes) {
  const int unit = sizeUnitFor(bytes, 0);
  return formatSize(bytes, unit, sizeFractionDigits(bytes, unit, 1000));
}
}  // namespace

void FXKPvClusterComboBox::refresh(uint32_t mask) {
  const uint32_t kind = OpenOperation::fileSystem();
  if (isFullRefresh(mask)) {
    clearItems();
    if (hasClusterSizes(kind)) {
      const uint32_t current = OpenOperation::clusterSize();
      const double sector = OpenOperation::sectorSize();
      const bool automatic = OpenOperation::clusterChosenByEngine();
      for (int i = -1; i <= 7; ++i) {
        uint32_t v = 0;
        if (i < 0) {
          OpenOperation::setClusterSize(0);
          v = OpenOperation::clusterSize();
        } else {
          v = 1u << i;
          OpenOperation::setClusterSize(v);
        }
        if (!OpenOperation::isFilled()) continue;
        const FXWString size = blockSizeText(static_cast<double>(v) * sector);
        if (i < 0) {
          FXWString text;
          text.formatMessage(messageText(MSG_AUTO_WITH_VALUE), FXFormattable(size));
          addValue(text, 0);
          if (automatic) setCurrentItem(getNumItems() - 1);
        } else {
          addValue(size, v);
          if (!automatic && v == current) setCurrentItem(getNumItems() - 1);
        }
      }
      setNumVisible(getNumItems());
      OpenOperation::setClusterSize(automatic ? 0 : current);
    }
  }
  if (hasClusterSizes(kind))
    enable();
  else
    disable();
}

void FXKPvClusterComboBox::select(uint32_t value) { OpenOperation::setClusterSize(value); }

// ---- drive letter

FXIMPLEMENT(FXKPvLetterComboBox, FXKPvComboBox, nullptr, 0)

FXKPvLetterComboBox::FXKPvLetterComboBox(FXComposite* container, FXObject* tgt, FXSelector sel, FXuint opts)
    : FXKPvComboBox(container, tgt, sel, opts, 10112) {
  addValue(messageText(MSG_NONE), 0);
}

void FXKPvLetterComboBox::refresh(uint32_t mask) {
  if (!isFullRefresh(mask)) return;
  clearItems();
  const uint32_t free = OpenOperation::freeLetters();
  const uint32_t current = OpenOperation::letter();
  bool lettered = false;
  for (uint32_t letter = 'C'; letter <= 'Z'; ++letter) {
    const bool is_current = letter == current;
    if (!(free & (1u << (letter - 'C'))) && !is_current) continue;
    addValue(driveLetterText(letter), letter);
    if (is_current) {
      setCurrentItem(getNumItems() - 1);
      lettered = true;
    }
  }
  addValue(messageText(MSG_NONE), kNoLetterValue);
  if (!lettered) setCurrentItem(getNumItems() - 1);
  setNumVisible(getNumItems() < 10 ? getNumItems() : 10);
}

void FXKPvLetterComboBox::select(uint32_t value) { OpenOperation::setLetter(value); }
