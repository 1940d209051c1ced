// The command tables and the rules that grey the commands out. The rules are the browser's update
// handlers, so every sender of a command (menu entry, tool-bar button, context-menu entry) asks the
// same question and shows the same reason.
#include "gui/frame/operation_commands.h"

#include <memory>
#include <string>

#include "app/catalog.h"
#include "engine/common/types.h"
#include "engine/typed/operation_steps.h"
#include "engine/typed/typed_engine.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/fox.h"

using namespace FX;

namespace {

struct Row {
  uint32_t id;
  uint32_t caption;  // catalog number; 0 for a separator
  const char* icon;  // the icon's name between "icon_operation_" and the size
};

std::vector<FXKCommandEntry> makeTable(std::initializer_list<Row> rows) {
  // The icon names live as long as the table: kept in one static store per table row.
  static std::vector<std::unique_ptr<std::string>> names;
  std::vector<FXKCommandEntry> table;
  for (const Row& r : rows) {
    FXKCommandEntry e;
    e.id = r.id;
    if (r.caption) {
      e.caption = messageText(r.caption);
      for (int i = 0; i < 3; ++i) {
        static const char* const kSizes[3] = {"_16.png", "_24.png", "_32.png"};
        names.push_back(std::make_unique<std::string>(std::string("icon_operation_") + r.icon + kSizes[i]));
        e.icons[i] = names.back()->c_str();
      }
    }
    table.push_back(std::move(e));
  }
  return table;
}

int busyLevel = 0;

bool isPartition(int32_t kind) { return kind == KIND_PRIMARY || kind == KIND_LOGICAL; }

// A disk the engine shows but marks as one whose tables it will not write (0xBB is a boot
// manager's mark, which it writes around).
bool untrusted(char mark) { return mark != 0 && static_cast<uint8_t>(mark) != 0xBB; }

using State = FXKPvBrowser::CommandState;
State yes() { return {true, FXKPvBrowser::WHY_NONE, FXWString()}; }
State no(uint32_t why) { return {false, why, FXWString()}; }
// Greyed for the volume itself, in the words of its own error.
State noForVolume(const FXKPvHolder* h) { return {false, FXKPvBrowser::WHY_VOLUME, h->fsErrorReason}; }

// Why nothing may be written on the holder's disk, or WHY_NONE.
uint32_t unwritable(const FXKPvHolder* h) {
  if (untrusted(h->unsupported)) return FXKPvBrowser::WHY_UNTRUSTED;
  if (!(h->flags & FXKPvHolder::FLAG_READ_WRITE)) return FXKPvBrowser::WHY_READ_ONLY;
  return FXKPvBrowser::WHY_NONE;
}

}  // namespace

const std::vector<FXKCommandEntry>& operationCommands() {
  static const std::vector<FXKCommandEntry> table = makeTable({
      {FXKPvBrowser::ID_COPY, 1071, "copy"},
      {FXKPvBrowser::ID_MOVE, 1078, "move"},
      {FXKPvBrowser::ID_RESIZE, 1079, "resize"},
      {FXKPvBrowser::ID_LABEL, 1064, "label"},
      {FXKPvBrowser::ID_FORMAT, 1075, "format"},
      {FXKPvBrowser::ID_DELETE, 1074, "delete"},
      {0, 0, nullptr},
      {FXKPvBrowser::ID_CREATE_PARTITION, 1072, "create"},
      {FXKPvBrowser::ID_WIPE, 1084, "clear"},
      {0, 0, nullptr},
      {FXKPvBrowser::ID_CLEAR_DISK, 1068, "clear_disk"},
      {0, 0, nullptr},
      {FXKPvBrowser::ID_PROPERTIES, 1077, "show_properties"},
  });
  return table;
}

const std::vector<FXKCommandEntry>& advancedCommands() {
  static const std::vector<FXKCommandEntry> table = makeTable({
      {FXKPvBrowser::ID_LETTER, 1065, "letter"},
      {FXKPvBrowser::ID_CONVERT, 1070, "convert"},
      {FXKPvBrowser::ID_HIDE, 1076, "hide"},
      {FXKPvBrowser::ID_UNHIDE, 1083, "unhide"},
      {FXKPvBrowser::ID_SET_ACTIVE, 1081, "set_active"},
      {FXKPvBrowser::ID_RESIZE_ROOT, 1080, "resize_root"},
      {FXKPvBrowser::ID_CLUSTER_SIZE, 1062, "cluster_size"},
      {FXKPvBrowser::ID_CHANGE_INODE, 1063, "change_INODE"},
      {FXKPvBrowser::ID_CHANGE_TYPE, 1066, "type"},
  });
  return table;
}

const FXKCommandEntry* commandEntry(uint32_t id) {
  if (id == 0) return nullptr;
  for (const auto* table : {&operationCommands(), &advancedCommands()})
    for (const FXKCommandEntry& e : *table)
      if (e.id == id) return &e;
  return nullptr;
}

namespace {
FXWString captionOf(uint32_t id) {
  if (const FXKCommandEntry* e = commandEntry(id)) return e->caption;
  if (id == FXKPvBrowser::ID_PENDING) return messageText(MSG_SHOW_PENDING_COMMAND);
  if (id == FXKPvBrowser::ID_COMMIT) return messageText(MSG_COMMIT_COMMAND);
  return FXWString();
}
}  // namespace

FXWString commandLabel(uint32_t id) {
  FXWString label = captionOf(id).section(u'\t', 0);
  FXWString out;
  for (int32_t i = 0; i < label.length(); ++i)
    if (label[i] != u'&') out.append(label[i]);
  return out;
}

FXWString commandTip(uint32_t id) { return captionOf(id).section(u'\t', 2); }

// ---- the rules

void FXKPvBrowser::setEngineBusy(bool busy) { busyLevel += busy ? 1 : -1; }

bool FXKPvBrowser::engineBusy() {
  if (busyLevel > 0) return true;
  FXKAppServices* services = FXKAppServices::current();
  return services && services->commitWindowOpen();
}

FXKPvBrowser::CommandState FXKPvBrowser::commandState(uint32_t id) {
  if (engineBusy()) return no(WHY_BUSY);
  switch (id) {
    case ID_PROPERTIES: return yes();
    case ID_PENDING:
    case ID_COMMIT: return HasStep(StepDirection::kUndo) ? yes() : no(WHY_NOTHING_PENDING);
    default: break;
  }
  auto* item = dynamic_cast<FXKPvBrowserItem*>(current);
  if (!item) return no(WHY_NOT_FOR_ITEM);
  const int32_t kind = item->kind();
  if (id == ID_UNDELETE) {
    item->select();
    return SelectionHoldsDeletedPartition() ? yes() : no(WHY_NOT_FOR_ITEM);
  }
  if (id == ID_CLEAR_DISK) {
    if (kind != KIND_DISK) return no(WHY_NOT_FOR_ITEM);
    auto* disk = static_cast<FXKPvDisk*>(item);
    disk->load();
    if (untrusted(disk->unsupported)) return no(WHY_UNTRUSTED);
    return disk->readWrite ? yes() : no(WHY_READ_ONLY);
  }
  auto* h = dynamic_cast<FXKPvHolder*>(item);
  if (!h) return no(WHY_NOT_FOR_ITEM);
  if (id == ID_CREATE_PARTITION || id == ID_WIPE) {
    if (kind != KIND_UNALLOCATED) return no(WHY_NOT_FOR_ITEM);
    h->load();
    const uint32_t why = unwritable(h);
    return why ? no(why) : yes();
  }
  if (!isPartition(kind)) return no(WHY_NOT_FOR_ITEM);
  h->load();
  // The load reads the partition's details; its kind may turn out otherwise in the planned layout.
  if (!isPartition(h->kind())) return no(WHY_NOT_FOR_ITEM);
  const uint32_t why = unwritable(h);
  const bool pastEnd = (h->structErrors & kHolderPastEnd) != 0;
  switch (id) {
    case ID_CHECK:
    case ID_DEFRAGMENT: return h->path.isEmpty() ? no(WHY_NOT_FOR_ITEM) : yes();
    case ID_LETTER: return (h->flags & FXKPvHolder::FLAG_CAN_SET_LETTER) ? yes() : no(WHY_NOT_FOR_ITEM);
    case ID_COPY:
      // A copy only reads its partition, so a read-only disk may be its source.
      if (untrusted(h->unsupported)) return no(WHY_UNTRUSTED);
      return pastEnd ? no(WHY_PAST_END) : yes();
    case ID_DELETE: return why ? no(why) : yes();
    default: break;
  }
  if (why) return no(why);
  if (pastEnd) return no(WHY_PAST_END);
  const bool isHidden = (h->flags & FXKPvHolder::FLAG_HIDDEN) != 0;
  switch (id) {
    case ID_MOVE:
    case ID_RESIZE:
    case ID_FORMAT:
    case ID_CONVERT:
    case ID_CHANGE_TYPE: return yes();
    case ID_LABEL:
      if (LabelLengthOfFsKind(h->fs) == 0) return no(WHY_NOT_FOR_ITEM);
      return h->fsError == 0 ? yes() : noForVolume(h);
    case ID_HIDE: return isHidden ? no(WHY_NOT_FOR_ITEM) : yes();
    case ID_UNHIDE: return isHidden ? yes() : no(WHY_NOT_FOR_ITEM);
    case ID_SET_ACTIVE:
      return h->kind() == KIND_PRIMARY && !(h->flags & FXKPvHolder::FLAG_ACTIVE) ? yes() : no(WHY_NOT_FOR_ITEM);
    case ID_RESIZE_ROOT: return h->fs == 5 ? yes() : no(WHY_NOT_FOR_ITEM);
    case ID_CLUSTER_SIZE: return h->fs == 5 || h->fs == 6 ? yes() : no(WHY_NOT_FOR_ITEM);
    case ID_CHANGE_INODE: return h->fs == 2 || h->fs == 3 ? yes() : no(WHY_NOT_FOR_ITEM);
    default: return no(WHY_NOT_FOR_ITEM);
  }
}

FXWString FXKPvBrowser::whyText(uint32_t why, uint32_t id) {
  switch (why) {
    case WHY_NOT_FOR_ITEM: {
      FXWString text;
      text.formatMessage(messageText(MSG_CMD_NOT_FOR_ITEM), FXFormattable(commandLabel(id)));
      return text;
    }
    case WHY_READ_ONLY: return messageText(MSG_CMD_READ_ONLY_DISK);
    case WHY_UNTRUSTED: return messageText(MSG_CMD_UNTRUSTED_TABLE);
    case WHY_PAST_END: return messageText(MSG_CMD_PAST_END);
    case WHY_NOTHING_PENDING: return messageText(MSG_CMD_NOTHING_PENDING);
    case WHY_NO_DIALOG: return messageText(MSG_CMD_NO_DIALOG);
    default: return FXWString();
  }
}

FXWString FXKPvBrowser::whyText(const CommandState& state, uint32_t id) {
  return state.text.isEmpty() ? whyText(state.why, id) : state.text;
}

long FXKPvBrowser::onUpdOperation(FXObject* sender, FXSelector sel, void*) {
  const uint32_t id = FXSELID(sel);
  const CommandState state = commandState(id);
  sender->handle(this, FXSEL(SEL_COMMAND, state.enabled ? FXWindow::ID_ENABLE : FXWindow::ID_DISABLE), nullptr);
  // The reason replaces the tip while the command is greyed; a busy engine leaves the texts alone.
  if (state.why == WHY_BUSY) return 1;
  const FXString text = fx(state.enabled ? commandTip(id) : whyText(state, id));
  if (auto* command = dynamic_cast<FXMenuCommand*>(sender)) {
    if (command->getHelpText() != text) command->setHelpText(text);
  } else if (auto* label = dynamic_cast<FXLabel*>(sender)) {
    if (label->getTipText() != text) label->setTipText(text);
    if (label->getHelpText() != text) label->setHelpText(text);
  }
  return 1;
}
