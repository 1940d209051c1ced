#include "program/browser_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/text_format.h"
#include "dialogs/operations/properties.h"
#include "dialogs/message_box.h"
#include "dialogs/operations/confirm_dialogs.h"
#include "dialogs/operations/format_dialogs.h"
#include "dialogs/operations/parameter_dialogs.h"
#include "dialogs/operations/copy_dialog.h"
#include "dialogs/operations/resize_dialogs.h"
#include "dialogs/operations/pending_list.h"
#include "dialogs/tool_console.h"
#include "engine/common/types.h"
#include "engine/typed/commands.h"
#include "engine/typed/operation_steps.h"
#include "gui/display_text.h"
#include "gui/frame/explorer_bar.h"
#include "gui/frame/main_window.h"
#include "gui/frame/operation_commands.h"
#include "gui/owning_cascade.h"
#include "gui/frame/toolbar_panel.h"
#include "platform/os/devices.h"
#include "program/application.h"

using namespace FX;

namespace {

FXIcon* commandIcon(const FXKCommandEntry& row, int size) {
  FXKAppServices* services = FXKAppServices::current();
  // A command picture's see-through parts are wholly transparent pixels, which the toolkit finds in
  // its corners (as for the wizards' pictures); taking opaque black for see-through instead drew
  // every command's picture on a black square.
  return services && row.icons[size] ? services->createIcon(row.icons[size]) : nullptr;
}

const std::vector<FXKCommandEntry>& table(bool advanced) { return advanced ? advancedCommands() : operationCommands(); }

// The menus offer the check besides the table's rows (it runs the partition's file-system
// checker), set apart before Properties; the tool bar keeps the table's rows only.
const std::vector<FXKCommandEntry>& menuRows(bool advanced) {
  if (advanced) return advancedCommands();
  static const std::vector<FXKCommandEntry> rows = [] {
    std::vector<FXKCommandEntry> r = operationCommands();
    FXKCommandEntry check;
    check.id = FXKPvBrowser::ID_CHECK;
    check.caption = messageText(MSG_CHECK_COMMAND);
    check.icons[0] = "icon_operation_check_16.png";
    check.icons[1] = "icon_operation_check_24.png";
    check.icons[2] = "icon_operation_check_32.png";
    auto at = std::find_if(r.begin(), r.end(), [](const FXKCommandEntry& e) { return e.id == FXKPvBrowser::ID_PROPERTIES; });
    at = r.insert(at, FXKCommandEntry{});
    r.insert(at, check);
    return r;
  }();
  return rows;
}

// Adds the rows of a table to pane; answers whether any entry was added.
bool addRows(FXKPvBrowserEx* browser, FXComposite* pane, const std::vector<FXKCommandEntry>& rows, bool onlyEnabled) {
  bool any = false, lastWasCommand = false;
  for (const FXKCommandEntry& row : rows) {
    if (row.id == 0) {
      // No separator starts the menu or follows another; one left at the end is taken off below.
      if (lastWasCommand) new FXMenuSeparator(pane);
      lastWasCommand = false;
      continue;
    }
    if (onlyEnabled && !browser->commandState(row.id).enabled) continue;
    new FXMenuCommand(pane, fx(row.caption), commandIcon(row, 0), browser, row.id);
    any = lastWasCommand = true;
  }
  if (!lastWasCommand && pane->getLast() && dynamic_cast<FXMenuSeparator*>(pane->getLast()) && any)
    delete pane->getLast();
  return any;
}

// Runs a preparation as the worker's one call.
struct Preparation {
  std::function<bool()> body;
  bool result = false;
};

bool onWorker(const std::function<bool()>& body) {
  Preparation p{body};
  auto run = [](void* data) {
    auto* prep = static_cast<Preparation*>(data);
    prep->result = prep->body();
    return 0;
  };
  FXKestrinApp* app = FXKestrinApp::current();
  if (app && app->isGuiThread())
    app->runOnWorker(run, &p);
  else
    run(&p);
  return p.result;
}

}  // namespace

FXDEFMAP(FXKPvBrowserEx) FXKPvBrowserExMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CREATE_PARTITION, FXKPvBrowserEx::onCmdCreate),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CLEAR_DISK, FXKPvBrowserEx::onCmdClearDisk),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CHECK, FXKPvBrowserEx::onCmdCheck),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_DEFRAGMENT, FXKPvBrowserEx::onCmdDefragment),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_FORMAT, FXKPvBrowserEx::onCmdFormat),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_DELETE, FXKPvBrowserEx::onCmdDelete),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_COPY, FXKPvBrowserEx::onCmdCopy),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_MOVE, FXKPvBrowserEx::onCmdMove),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_RESIZE, FXKPvBrowserEx::onCmdResize),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_LABEL, FXKPvBrowserEx::onCmdLabel),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_LETTER, FXKPvBrowserEx::onCmdLetter),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CONVERT, FXKPvBrowserEx::onCmdConvert),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_HIDE, FXKPvBrowserEx::onCmdHide),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_UNHIDE, FXKPvBrowserEx::onCmdUnhide),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_SET_ACTIVE, FXKPvBrowserEx::onCmdSetActive),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_RESIZE_ROOT, FXKPvBrowserEx::onCmdResizeRoot),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CLUSTER_SIZE, FXKPvBrowserEx::onCmdClusterSize),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CHANGE_INODE, FXKPvBrowserEx::onCmdChangeInode),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_CHANGE_TYPE, FXKPvBrowserEx::onCmdChangeType),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_WIPE, FXKPvBrowserEx::onCmdWipe),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_PROPERTIES, FXKPvBrowserEx::onCmdProperties),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_PENDING, FXKPvBrowserEx::onCmdPending),
    FXMAPFUNC(SEL_COMMAND, FXKPvBrowser::ID_COMMIT, FXKPvBrowserEx::onCmdCommit),
};
FXIMPLEMENT(FXKPvBrowserEx, FXKPvBrowser, FXKPvBrowserExMap, ARRAYNUMBER(FXKPvBrowserExMap))

FXKPvBrowserEx::FXKPvBrowserEx(FXApp* application, FXObject* receiver, FXSelector id)
    : FXKPvBrowser(application, receiver, id) {}

FXWindow* FXKPvBrowserEx::ownerWindow() const {
  if (FXKestrinApp* a = FXKestrinApp::current()) return a->getDialogOwner();
  return app ? app->getRootWindow() : nullptr;
}

// ---- what is offered

bool FXKPvBrowserEx::hasDialog(uint32_t id) const {
  switch (id) {
    case ID_HIDE:
    case ID_UNHIDE:
    case ID_SET_ACTIVE:
    case ID_FORMAT:
    case ID_LABEL:
    case ID_LETTER:
    case ID_CONVERT:
    case ID_CHECK:
    case ID_DEFRAGMENT:
    case ID_DELETE:
    case ID_WIPE:
    case ID_CLEAR_DISK:
    case ID_CREATE_PARTITION:
    case ID_RESIZE:
    case ID_COPY:
    case ID_MOVE:
    case ID_RESIZE_ROOT:
    case ID_CLUSTER_SIZE:
    case ID_CHANGE_INODE:
    case ID_CHANGE_TYPE:
    case ID_PENDING:
    case ID_PROPERTIES:
    case ID_COMMIT: return true;
    default: return false;
  }
}

FXKPvBrowser::CommandState FXKPvBrowserEx::commandState(uint32_t id) {
  // Without its dialog a command stays greyed whatever the item; the reason says so.
  if (!hasDialog(id) && !engineBusy()) return {false, WHY_NO_DIALOG, FXWString()};
  CommandState state = FXKPvBrowser::commandState(id);
  // The check also applies to a partition without a volume path whose file system has a checker
  // here (it is run on the partition's bytes).
  if (id == ID_CHECK && !state.enabled && state.why == WHY_NOT_FOR_ITEM) {
    const FXKPvHolder* h = currentPartition();
    if (h && !checkerCommand(h->fs, false, "/").empty() && !(h->structErrors & kHolderPastEnd)) return {true, WHY_NONE, FXWString()};
  }
  return state;
}

bool FXKPvBrowserEx::fillContextMenu(FXMenuPane* pane, bool onlyEnabled) {
  addRows(this, pane, menuRows(false), onlyEnabled);
  auto* advanced = new FXMenuPane(pane);
  if (addRows(this, advanced, advancedCommands(), onlyEnabled)) {
    if (pane->getLast() && !dynamic_cast<FXMenuSeparator*>(pane->getLast())) new FXMenuSeparator(pane);
    new FXKOwningCascade(pane, catalogFX(MSG_MENU_ADVANCED), advanced);
  } else {
    delete advanced;
  }
  return true;
}

bool FXKPvBrowserEx::fillMenu(FXComposite* pane, bool advanced) {
  for (const FXKCommandEntry& row : menuRows(advanced))
    if (row.id) new FXKExplorerBarCommand(pane, fx(row.caption), commandIcon(row, 0), this, row.id);
  return true;
}

bool FXKPvBrowserEx::fillToolBar(FXComposite* bar, bool advanced) {
  for (const FXKCommandEntry& row : table(advanced)) {
    if (row.id == 0) {
      new FXVerticalSeparator(bar, SEPARATOR_GROOVE | LAYOUT_FILL_Y, 0, 0, 0, 0, 2, 2, 1, 1);
      continue;
    }
    new FXKExplorerButton(bar, fx(row.caption), commandIcon(row, 0), commandIcon(row, 1), commandIcon(row, 2), this,
                          row.id, BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT);
  }
  return true;
}

// ---- preparations and confirmations

bool FXKPvBrowserEx::runPreparation(bool (FXKPvBrowser::*preparation)(uint32_t), uint32_t id) {
  return onWorker([&] { return (this->*preparation)(id); });
}

bool FXKPvBrowserEx::runPreparation(bool (FXKPvBrowser::*preparation)(uint32_t, uint32_t), uint32_t disk,
                                    uint32_t sector) {
  return onWorker([&] { return (this->*preparation)(disk, sector); });
}

bool FXKPvBrowserEx::runPreparation(bool (FXKPvBrowser::*preparation)()) {
  return onWorker([&] { return (this->*preparation)(); });
}

bool FXKPvBrowserEx::confirmLinuxFormat(const FXKBrowserItem* item) {
  const auto* pv = dynamic_cast<const FXKPvBrowserItem*>(item);
  if (!pv) return true;
  pv->select();
  const int32_t kind = static_cast<int32_t>(SelectedFileSystem());
  if (SelectedPartitionAwaitsFormat().value || kind < 1 || kind > 3) return true;
  FXKMessageBoxRequest request;
  request.owner = ownerWindow();
  request.kind = 4;
  request.style = 0x10000003;
  request.dont_show_key = FXWString(u"LinuxWarning");
  request.text.formatMessage(messageText(MSG_ABOUT_TO_CHANGE_PARAMETERS), FXFormattable(FXWString(fileSystemName(kind))));
  return FXKMessageBox::show(request) == 1;
}

bool FXKPvBrowserEx::confirm(uint32_t caption, uint32_t description, uint32_t question, const char* icon,
                             uint32_t help) {
  return runDialog(new FXKPvMessageBox(ownerWindow(), this, messageText(caption), messageText(description), icon,
                                       messageText(question), kOperationDialogOptions),
                   help);
}

bool FXKPvBrowserEx::runDialog(FXKOperationDialog* dialog, uint32_t help) {
  dialog->setHelpId(help);
  const bool ok = dialog->execute(PLACEMENT_OWNER) != 0;
  delete dialog;
  return ok;
}

namespace {

// Runs a queue method; true when its step stayed queued (the engine drops a step it refused).
bool stepKept(const std::function<void()>& queue) {
  const uint32_t before = queuedStepCount();
  queue();
  return queuedStepCount() > before;
}

}  // namespace

bool FXKPvBrowserEx::runStepDialog(FXKPvOperationDialog* dialog, uint32_t help, const std::function<bool()>& queue,
                                   const std::function<bool()>& reopen) {
  dialog->setStep(queue, reopen);
  dialog->setHelpId(help);
  const bool ok = dialog->execute(PLACEMENT_OWNER) != 0;
  const bool queued = ok && dialog->stepQueued();
  delete dialog;
  return queued;
}

const FXKPvHolder* FXKPvBrowserEx::currentPartition() const {
  const auto* h = dynamic_cast<const FXKPvHolder*>(current);
  return h && (h->kind() == KIND_PRIMARY || h->kind() == KIND_LOGICAL) ? h : nullptr;
}

void FXKPvBrowserEx::withEngineHeld(const std::function<void()>& body) {
  setEngineBusy(true);
  body();
  setEngineBusy(false);
}

long FXKPvBrowserEx::partitionDialogCommand(bool (FXKPvBrowser::*preparation)(uint32_t),
                                            const std::function<FXKOperationDialog*()>& dialog, uint32_t help,
                                            const std::function<void()>& queue, bool warn) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    // A declined warning leaves the engine as it was: nothing to reset.
    if (warn && !confirmLinuxFormat(h)) return;
    // The dialog is made only once the preparation has filled the engine's context it reads; its
    // OK queues the step, and a step the engine refuses keeps it open.
    if (runPreparation(preparation, id)) {
      FXKOperationDialog* made = dialog();
      if (auto* pv = dynamic_cast<FXKPvOperationDialog*>(made))
        runStepDialog(pv, help, [&] { return stepKept(queue); }, [&] { return runPreparation(preparation, id); });
      else if (runDialog(made, help))
        queue();
    }
    resetEngineState();
  });
  return 1;
}

// ---- handlers

long FXKPvBrowserEx::onCmdHide(FXObject*, FXSelector, void*) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    if (confirm(MSG_HIDE_TITLE, MSG_HIDE_BANNER, MSG_HIDE_QUESTION, "icon_operation_hide_32.png", kHelpHide) && runPreparation(&FXKPvBrowser::prepareLocked, id))
      queueHide();
    resetEngineState();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdUnhide(FXObject*, FXSelector, void*) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    if (confirm(MSG_UNHIDE_TITLE, MSG_UNHIDE_BANNER, MSG_UNHIDE_QUESTION, "icon_operation_unhide_32.png", kHelpUnhide) &&
        runPreparation(&FXKPvBrowser::prepareLocked, id))
      queueUnhide();
    resetEngineState();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdSetActive(FXObject*, FXSelector, void*) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    if (confirm(MSG_SET_ACTIVE_TITLE, MSG_SET_ACTIVE_BANNER, MSG_SET_ACTIVE_QUESTION, "icon_operation_set_active_32.png", kHelpSetActive) &&
        runPreparation(&FXKPvBrowser::prepareSelected, id))
      queueSetActive();
    resetEngineState();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdFormat(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareFormat,
      [&] { return new FXKPvFormatDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpFormat,
      [&] { queueFormat(); });
}

long FXKPvBrowserEx::onCmdLabel(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareMountedOrLocked,
      [&] { return new FXKPvLabelDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpLabel,
      [&] { queueLabel(); });
}

long FXKPvBrowserEx::onCmdLetter(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareLocked,
      [&] { return new FXKPvLetterDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpLetter,
      [&] { queueLetter(); });
}

long FXKPvBrowserEx::onCmdConvert(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareContext,
      [&] { return new FXKPvConvertDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpConvert,
      [&] { queueConvert(); }, true);
}

// The delete dialog comes first; the partition is locked only after OK, and a cancel leaves the
// engine as it was (nothing was prepared, so nothing is reset).
long FXKPvBrowserEx::onCmdDelete(FXObject*, FXSelector, void*) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    h->select();
    if (runDialog(new FXKPvDeleteDialog(ownerWindow(), this, 0, kOperationDialogOptions), kHelpDelete) &&
        runPreparation(&FXKPvBrowser::prepareLocked, id))
      queueDelete();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdWipe(FXObject*, FXSelector, void*) {
  const auto* h = dynamic_cast<const FXKPvHolder*>(current);
  if (!h || h->kind() != KIND_UNALLOCATED) return 1;
  const uint32_t disk = h->disk, middle = h->begin + h->size / 2;
  withEngineHeld([&] {
    if (runPreparation(&FXKPvBrowser::prepareFreeSpace, disk, middle) &&
        runDialog(new FXKPvWipeDialog(ownerWindow(), this, kOperationDialogOptions), kHelpWipe))
      queueWipe();
    resetEngineState();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdClearDisk(FXObject*, FXSelector, void*) {
  const auto* d = dynamic_cast<const FXKPvDisk*>(current);
  if (!d || d->kind() != KIND_DISK) return 1;
  const uint32_t disk = d->disk;
  withEngineHeld([&] {
    if (runPreparation(&FXKPvBrowser::prepareDisk, disk) &&
        runDialog(new FXKPvDeleteDialog(ownerWindow(), this, 1, kOperationDialogOptions), kHelpClearDisk))
      queueClearDisk();
    resetEngineState();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdCreate(FXObject*, FXSelector, void*) {
  if (!current) return 1;
  withEngineHeld([&] {
    if (!runPreparation(&FXKPvBrowser::prepareCreate))
      showMessageBox(ownerWindow(), 0, messageText(MSG_CREATE_FAILED), FXWString(), 0, FXWString());
    else
      runStepDialog(new FXKPvCreatePartitionDialog(ownerWindow(), this, kOperationDialogOptions), kHelpCreate,
                    [&] { return stepKept([&] { queueCreate(); }); },
                    [&] { return runPreparation(&FXKPvBrowser::prepareCreate); });
    resetEngineState();
  });
  return 1;
}

long FXKPvBrowserEx::onCmdResize(FXObject*, FXSelector, void*) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    bool unchanged = false;
    // A resize that leaves the partition as it was is not queued, and the person is told so once
    // the dialog has closed.
    auto queue = [&] {
      bool asked = false;
      const bool kept = stepKept([&] { asked = queueResizeMove(); });
      unchanged = !asked;
      return kept || unchanged;
    };
    if (!confirmLinuxFormat(h)) {
      resetEngineState();
      return;
    }
    if (!runPreparation(&FXKPvBrowser::prepareOperation, id)) {
      // The engine refused the volume itself: its reason, not a dialog that never opens.
      if (!volumeReason().isEmpty()) showMessageBox(ownerWindow(), 0, volumeReason(), FXWString(), 0, FXWString());
    } else if (runStepDialog(new FXKPvResizePartitionDialog(ownerWindow(), this, kOperationDialogOptions), kHelpResize,
                             queue, [&] { return runPreparation(&FXKPvBrowser::prepareOperation, id); }) &&
               unchanged) {
      showMessageBox(ownerWindow(), 0, messageText(MSG_RESIZE_CHANGES_NOTHING), FXWString(), 0, FXWString());
    }
    resetEngineState();
  });
  return 1;
}

// Copy and move: the dialog chooses the place; the file system goes as it is, of the same kind and
// with the same parameters.
long FXKPvBrowserEx::onCmdCopy(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareChecked,
      [&] { return new FXKPvCopyPartitionDialog(ownerWindow(), this, true, kOperationDialogOptions); }, kHelpCopy,
      [&] { queueCopyMove(false); });
}

long FXKPvBrowserEx::onCmdMove(FXObject*, FXSelector, void*) {
  const FXKPvHolder* h = currentPartition();
  if (!h) return 1;
  const uint32_t id = h->id;
  withEngineHeld([&] {
    if (confirmLinuxFormat(h) && runPreparation(&FXKPvBrowser::prepareChecked, id))
      runStepDialog(new FXKPvCopyPartitionDialog(ownerWindow(), this, false, kOperationDialogOptions), kHelpMove,
                    [&] { return stepKept([&] { queueMove(); }); },
                    [&] { return runPreparation(&FXKPvBrowser::prepareChecked, id); });
    resetEngineState();
  });
  return 1;
}

namespace {

FXWString errnoText(int error) { return fromFXString(FXString(std::strerror(error))); }

void showText(FXWindow* owner, uint32_t kind, const FXWString& text) {
  showMessageBox(owner, kind, text, FXWString(), 0, FXWString());
}

}  // namespace

// The check runs the partition's file-system checker in the tool console, with the engine's lock
// on the volume held throughout, on the partition as it is now on its disk (so nothing may be
// pending). A partition the kernel has a node for is checked there in place, as the checker would
// be run without this program; a repair writes through the node, and only on a disk the engine may
// write. Any other partition (one of an image file, or one the kernel's table does not show) is
// checked on a copy of its bytes: a read-only check leaves the disk untouched, and a repair's
// changes are written back into the partition's place only when the checker ended by itself while
// the lock was held.
bool FXKPvBrowserEx::runChecker(const FXKPvHolder* h, bool repair) {
  FXWindow* owner = ownerWindow();
  if (HasStep(StepDirection::kUndo)) {
    showText(owner, 0, messageText(MSG_TOOL_PENDING));
    return false;
  }
  h->select();
  const SelectionBytes bytes = ReadSelectionBytes().value;
  const uint64_t offset = bytes.offset, length = bytes.length;
  FXWString name16 = fromUtf16(bytes.diskName);
  // The disk's name comes cut at 255 units: a longer one may name another file.
  if (name16.length() >= 255) name16 = FXWString();
  const std::string disk = toFXString(name16).text();
  const std::vector<std::string> probe = checkerCommand(h->fs, repair, "/");
  if (probe.empty() || disk.empty() || disk[0] != '/' || length == 0) {
    showText(owner, 0, messageText(MSG_LOCK_FAILED_MODIFIED));
    return false;
  }
  if (!LockSelectedVolume().ok()) {
    showText(owner, 0, messageText(MSG_LOCK_FAILED_MODIFIED));
    return false;
  }
  bool changed = false;
  os::Devices& kernel = os::devices();
  const std::string node = kernel.PartitionNode(disk, offset, length);
  if (!node.empty()) {
    const bool writes = repair && CurrentDiskWritable();
    // The partition's node and the disk are cached apart: neither may show the checker bytes the
    // other has newer.
    kernel.ForgetCachedBytes(disk, offset, length);
    kernel.ForgetCachedBytes(node, 0, length);
    auto* console = new FXKToolConsoleDialog(owner, messageText(MSG_CHECK_CONSOLE_CAPTION));
    const int result = console->run(checkerCommand(h->fs, writes, node));
    if (writes) {
      kernel.ForgetCachedBytes(node, 0, length);
      kernel.ForgetCachedBytes(disk, offset, length);
      changed = result != -1;
    }
    if (console->shown()) console->getApp()->runModalFor(console);
    delete console;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    PartitionCopy copy;
    int error = 0;
    const bool made = onWorker([&] {
      const bool ok = copy.Make(disk, offset, length, folder);
      error = errno;
      return ok;
    });
    if (!made) {
      FXWString text;
      UErrorCode status = U_ZERO_ERROR;
      const FXFormattable values[] = {fromFXString(FXString(folder.c_str())), errnoText(error)};
      formatPattern(messageText(MSG_TOOL_COPY_FAILED), values, 2, text, status);
      showText(owner, 0, text);
    } else {
      auto* console = new FXKToolConsoleDialog(owner, messageText(MSG_CHECK_CONSOLE_CAPTION));
      const int result = console->run(checkerCommand(h->fs, repair, copy.path()));
      // Only a checker that ended by itself leaves a copy worth writing back; the lock is asked
      // again since the disk is written only while the engine holds the volume.
      h->select();
      const bool held = SelectedVolumeLocked();
      if (repair && result >= 0 && result < 128 && held && CurrentDiskWritable()) {
        uint64_t written = 0;
        const bool ok = onWorker([&] {
          const bool done = copy.WriteBack(&written);
          error = errno;
          return done;
        });
        changed = written != 0;
        if (!ok) {
          FXWString text;
          text.formatMessage(messageText(MSG_TOOL_WRITE_BACK_FAILED), FXFormattable(errnoText(error)));
          showText(owner, 0, text);
        }
      }
      // The window stays for reading until it is closed.
      if (console->shown()) console->getApp()->runModalFor(console);
      delete console;
    }
  }
  h->select();
  UnlockSelectedVolume();
  return changed;
}

// After OK the check runs the partition's checker (above); the defragment starts no tool and only
// hands the volume back from the operating system's hold.
void FXKPvBrowserEx::runToolCommand(bool check) {
  const auto* h = dynamic_cast<const FXKPvHolder*>(current);
  if (!h || h->kind() < KIND_HOLDER || h->kind() > KIND_LOGICAL) return;
  withEngineHeld([&] {
    h->select();
    bool fix = false;
    bool ok;
    if (check) {
      auto* dialog = new FXKPvCheckPartitionDialog(ownerWindow(), this, kOperationDialogOptions);
      dialog->setHelpId(kHelpCheck);
      ok = dialog->execute(PLACEMENT_OWNER) != 0;
      fix = dialog->fixErrors();
      delete dialog;
    } else {
      ok = runDialog(new FXKPvDefragPartitionDialog(ownerWindow(), this, kOperationDialogOptions), kHelpDefragment);
    }
    if (!ok) return;
    const bool discarded = SettleSystemHeldVolume();
    const bool repaired = check && runChecker(h, fix);
    if (check && (fix || repaired)) {
      h->select();
      onWorker([] { return RecheckSelectedVolume().ok(); });
      refresh(~0u);
    } else if (discarded) {
      refresh(~0u);
    }
  });
}

long FXKPvBrowserEx::onCmdCheck(FXObject*, FXSelector, void*) {
  runToolCommand(true);
  return 1;
}

long FXKPvBrowserEx::onCmdDefragment(FXObject*, FXSelector, void*) {
  runToolCommand(false);
  return 1;
}

long FXKPvBrowserEx::onCmdResizeRoot(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareContext,
      [&] { return new FXKPvResizeRootDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpResizeRoot,
      [&] { queueResizeRoot(); });
}

long FXKPvBrowserEx::onCmdChangeInode(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareContext,
      [&] { return new FXKPvChangeInodeDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpChangeInode,
      [&] { queueChangeInode(); }, true);
}

long FXKPvBrowserEx::onCmdChangeType(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareLocked,
      [&] { return new FXKPvChangeTypeDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpChangeType,
      [&] { queueChangeType(); });
}

long FXKPvBrowserEx::onCmdClusterSize(FXObject*, FXSelector, void*) {
  return partitionDialogCommand(
      &FXKPvBrowser::prepareLocked,
      [&] { return new FXKPvResizeClusterDialog(ownerWindow(), this, kOperationDialogOptions); }, kHelpClusterSize,
      [&] { queueClusterSize(); });
}

long FXKPvBrowserEx::onCmdPending(FXObject*, FXSelector, void*) {
  FXKAppServices* services = FXKAppServices::current();
  if ((services && services->commitWindowOpen()) || !HasStep(StepDirection::kUndo)) return 1;
  auto* dialog = new FXKPvOperationsDialog(ownerWindow(), kOperationDialogOptions);
  dialog->setHelpId(kHelpPending);
  dialog->execute(PLACEMENT_OWNER);
  delete dialog;
  return 1;
}

long FXKPvBrowserEx::onCmdProperties(FXObject*, FXSelector, void*) {
  if (!currentItem()) return 1;
  FXKAppServices* services = FXKAppServices::current();
  FXIcon* icon = services ? services->createIcon("icon_operation_show_properties_32.png") : nullptr;
  auto* dialog = new FXKPvPropertiesDialog(ownerWindow(), this, FXWString(), FXWString(), icon, kOperationDialogOptions);
  dialog->execute(PLACEMENT_OWNER);
  delete dialog;
  return 1;
}

long FXKPvBrowserEx::onCmdCommit(FXObject*, FXSelector, void*) {
  FXKAppServices* services = FXKAppServices::current();
  if (!services || services->commitWindowOpen()) return 1;
  if (!HasStep(StepDirection::kUndo)) {
    showMessageBox(ownerWindow(), 1, messageText(MSG_CMD_NOTHING_TO_COMMIT), FXWString(), 0, FXWString());
    return 1;
  }
  const int code = services->commitOperations(false);
  // Every commit that ran ends with what it carried out, and, failed or cancelled, why and what
  // stays queued.
  auto* pv = dynamic_cast<FXKPvApp*>(services);
  const FXWString ended = pv ? pv->commitEndText() : FXWString();
  auto* main = dynamic_cast<FXKSectroWindow*>(ownerWindow());
  if (code == 0 && !ended.isEmpty() && main) {
    // Done: said in the status line, as the other notices are, without a window to close.
    main->showNotice(pv->commitDoneNotice());
  } else if (!ended.isEmpty()) {
    showMessageBox(ownerWindow(), code != 0 && code != 34 ? 0 : 1, ended, FXWString(), 0, FXWString());
  } else if (code != 0 && code != 34) {
    FXWString shown;
    shown.formatMessage(messageText(MSG_PENDING_FAILED), FXFormattable(pv ? pv->commitFailureText() : FXWString()));
    showMessageBox(ownerWindow(), 0, shown, FXWString(), 0, FXWString());
  }
  // A step that could not keep a move's record says why there, and a move it could not take back
  // where each part lies.
  if (pv) pv->showMoveNotices();
  refresh(~0u);
  return 1;
}

// ---- the main window's browser

FXKSectroBrowser::FXKSectroBrowser(FXApp* application, FXKSectroWindow* window)
    : FXKPvBrowserEx(application), window_(window) {}

bool FXKSectroBrowser::fillContextMenu(FXMenuPane* pane, bool onlyEnabled) {
  if (!window_ || window_->viewMode() != 1) return false;
  return FXKPvBrowserEx::fillContextMenu(pane, onlyEnabled);
}
