// How a partition operation reaches the engine: a preparation on a worker opens the engine's
// operation context and takes the snapshot; the dialog edits the context; on OK a queue method
// reads the values back, closes the context and records the operation as one journal step. Undo
// and redo move over the same steps.
#include <string>

#include "app/catalog.h"
#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "engine/common/types.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/display_text.h"

using namespace FX;

namespace {

uint32_t Q(uint32_t code) { return EngineQuery(code); }
uint32_t C(uint32_t code, uint32_t value) { return EngineCommand(code, value); }

// One progress level for a preparation, closed however it ends; nothing without an application
// (the model is also driven without one).
struct PreparationProgress {
  FXKAppServices* app = FXKAppServices::current();
  int depth = app ? app->beginProgress() : 0;
  PreparationProgress() = default;
  PreparationProgress(const PreparationProgress&) = delete;
  PreparationProgress& operator=(const PreparationProgress&) = delete;
  ~PreparationProgress() {
    if (app) app->endProgress(depth);
  }
};

// The wait cursor belongs to the GUI thread; a worker asks it there.
void waitCursor(bool on) {
  FXKAppServices* app = FXKAppServices::current();
  if (!app) return;
  app->callOnGuiThread(
      [](void* p) {
        FXKAppServices* a = FXKAppServices::current();
        if (a) {
          if (p)
            a->beginWait();
          else
            a->endWait();
        }
        return 0;
      },
      on ? reinterpret_cast<void*>(1) : nullptr);
}

uint32_t lockVolume() {
  waitCursor(true);
  const uint32_t locked = C(ENGINE_LOCK, 1);
  waitCursor(false);
  return locked;
}

// Every kind is offered in both programs.
bool isFileSystemOffered(uint32_t) { return true; }

// Opens a journal step with its name and journaling on whatever the caller had, runs the
// selection and changes, and restores what the step pushed. flushFirst closes the dialog's
// context before the step (after its values were read).
template <class Body>
void queueStep(uint32_t name, bool flushFirst, Body body) {
  if (flushFirst) C(ENGINE_FLUSH, 0);
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 0);
  const FXWString text = messageText(name);
  C(ENGINE_OP_MARK, EngineStepName(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length()))));
  body();
  C(ENGINE_POP, ENGINE_STACK_MARK);
  C(ENGINE_FLUSH, 0);
}

// A step that selects the snapshot's holder and sends one command.
void queueOneCommand(const FXKOperationSnapshot* s, uint32_t name, bool flushFirst, uint32_t code, uint32_t value) {
  const uint32_t id = s ? s->id : 0;
  queueStep(name, flushFirst, [&] {
    C(ENGINE_ID, id);
    C(code, value);
  });
}

}  // namespace

// ---- snapshot

void FXKPvBrowser::takeSnapshot() {
  if (!snapshot_) snapshot_ = std::make_unique<FXKOperationSnapshot>();
  FXKOperationSnapshot& s = *snapshot_;
  s.id = Q(ENGINE_ID);
  s.disk = Q(ENGINE_HOLDER) ? Q(ENGINE_DISK) : Q(ENGINE_CUR_DISK);
  s.primary = Q(ENGINE_PRIMARY);
  const bool context = Q(ENGINE_CONTEXT_OP) != 0;
  s.begin = Q(context ? ENGINE_FULL_BEGIN : ENGINE_BEGIN);
  s.size = Q(context ? ENGINE_FULL_SIZE : ENGINE_SIZE);
  s.rootEntries = Q(ENGINE_ROOT_ENTRIES);
  s.fs = Q(ENGINE_FS);
  s.label = engineTextToString();
  s.defaultBlock = Q(ENGINE_DESIRED_BLOCK) == 0 ? 1 : 0;
  s.block = Q(ENGINE_BLOCK);
  s.letter = Q(ENGINE_LETTER);
  s.inodeBytes = Q(ENGINE_INODE_BYTES);
  s.type = Q(ENGINE_TYPE);
}

bool FXKPvBrowser::isChanged(uint32_t code) const {
  if (!snapshot_) return true;
  const FXKOperationSnapshot& s = *snapshot_;
  const bool context = Q(ENGINE_CONTEXT_OP) != 0;
  switch (code) {
    case ENGINE_ID: return Q(ENGINE_ID) != s.id;
    case ENGINE_LABEL: return engineTextToString() != s.label;
    case ENGINE_LETTER: return Q(ENGINE_LETTER) != s.letter;
    case ENGINE_TYPE: return Q(ENGINE_TYPE) != s.type;
    case ENGINE_DISK: return Q(ENGINE_DISK) != s.disk;
    case ENGINE_BEGIN: return Q(context ? ENGINE_FULL_BEGIN : ENGINE_BEGIN) != s.begin;
    case ENGINE_BLOCK: return Q(ENGINE_BLOCK) != s.block;
    case ENGINE_FS: return Q(ENGINE_FS) != s.fs;
    case ENGINE_INODE_BYTES: return Q(ENGINE_INODE_BYTES) != s.inodeBytes;
    case ENGINE_PRIMARY: return Q(ENGINE_PRIMARY) != s.primary;
    case ENGINE_ROOT_ENTRIES: return Q(ENGINE_ROOT_ENTRIES) != s.rootEntries;
    case ENGINE_SIZE: return Q(context ? ENGINE_FULL_SIZE : ENGINE_SIZE) != s.size;
    case ENGINE_DESIRED_BLOCK: return (Q(ENGINE_DESIRED_BLOCK) == 0) != (s.defaultBlock != 0);
    default: return false;
  }
}

bool FXKPvBrowser::isModified(std::initializer_list<uint32_t> codes) const {
  if (!snapshot_) return true;
  for (uint32_t code : codes)
    if (isChanged(code)) return true;
  return false;
}

// ---- preparations

bool FXKPvBrowser::prepareSelected(uint32_t id) {
  PreparationProgress progress;
  C(ENGINE_ID, id);
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::lockSelected(uint32_t id) {
  C(ENGINE_ID, id);
  return lockVolume() != 0;
}

bool FXKPvBrowser::prepareLocked(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareMountedOrLocked(uint32_t id) {
  PreparationProgress progress;
  C(ENGINE_ID, id);
  if (Q(ENGINE_PATH) && Q(ENGINE_CAN_MOUNT)) {
    takeSnapshot();
    return true;
  }
  if (lockVolume() == 0) return false;
  takeSnapshot();
  return true;
}

void FXKPvBrowser::checkAndOpenContext() {
  C(ENGINE_CHECK, 0);
  C(ENGINE_CONTEXT, 0);
}

bool FXKPvBrowser::prepareChecked(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  C(ENGINE_CHECK, 0);
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareContext(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  checkAndOpenContext();
  takeSnapshot();
  return true;
}

void FXKPvBrowser::dropUnofferedFileSystem() {
  if (Q(ENGINE_FS_ERROR) != 0 || !isFileSystemOffered(Q(ENGINE_FS))) C(ENGINE_FS, 0);
}

bool FXKPvBrowser::prepareOperation(uint32_t id) {
  PreparationProgress progress;
  volume_reason_ = FXWString();
  if (!lockSelected(id)) return false;
  checkAndOpenContext();
  takeSnapshot();
  // Kept before the file system is dropped: a volume the engine will only move as raw sectors
  // says why, in the dialog or, when nothing opens, in a message.
  volume_reason_ = currentVolumeErrorReason();
  dropUnofferedFileSystem();
  // The engine fills a context from its first parameter; a volume it reads well has had none
  // yet, so its own kind is that parameter.
  if (!Q(ENGINE_IS_CONTEXT_FILLED)) {
    C(ENGINE_FS, Q(ENGINE_FS));
    // A check that finds errors only now refuses the file system here.
    if (Q(ENGINE_ERROR) == kEngineVolumeErrors && volume_reason_.isEmpty()) volume_reason_ = refusedVolumeReason();
  }
  // The place and size a dialog starts from are those of the filled context.
  if (snapshot_ && Q(ENGINE_IS_CONTEXT_FILLED)) {
    snapshot_->begin = Q(ENGINE_FULL_BEGIN);
    snapshot_->size = Q(ENGINE_FULL_SIZE);
  }
  return Q(ENGINE_IS_CONTEXT_FILLED) != 0;
}

bool FXKPvBrowser::prepareFormat(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  uint32_t kind = Q(ENGINE_FS);
  if (kind == 0) kind = static_cast<uint32_t>(FsKindOfPartitionType(static_cast<uint8_t>(Q(ENGINE_TYPE))));
  const FXWString label = engineTextToString();
  C(ENGINE_USER_DATA, Q(ENGINE_FORMAT));
  C(ENGINE_FORMAT, kind);
  C(ENGINE_CONTEXT, 0);
  takeSnapshot();
  setEngineText(label);
  dropUnofferedFileSystem();
  return Q(ENGINE_IS_CONTEXT_FILLED) != 0;
}

bool FXKPvBrowser::prepareFreeSpace(uint32_t disk, uint32_t sector) {
  PreparationProgress progress;
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_FIND_INTERIOR, sector);
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareDisk(uint32_t disk) {
  PreparationProgress progress;
  C(ENGINE_CUR_DISK, disk);
  waitCursor(true);
  const uint32_t locked = C(ENGINE_DISK_LOCK, 1);
  waitCursor(false);
  if (!locked) return false;
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareCreate() {
  PreparationProgress progress;
  const auto* item = dynamic_cast<const FXKPvHolder*>(current);
  if (!item || item->kind() < KIND_HOLDER || item->kind() > KIND_LOGICAL) return Q(ENGINE_IS_CONTEXT_FILLED) != 0;
  C(ENGINE_CREATE, 0);
  C(ENGINE_DISK, item->disk);
  C(ENGINE_BEGIN, item->begin);
  // The kind the running system prefers leads; on this system that is the NT family's NTFS.
  constexpr int32_t kPreferred = 4;
  constexpr int kKinds = static_cast<int>(sizeof fsPreference / sizeof fsPreference[0]);
  int start = 0;
  for (int i = 0; i < kKinds; ++i)
    if (fsPreference[i] == kPreferred) start = i;
  auto pass = [&] {
    for (int n = 0; n < kKinds; ++n) {
      const int32_t kind = fsPreference[(start + n) % kKinds];
      if (!isFileSystemOffered(static_cast<uint32_t>(kind))) continue;
      C(ENGINE_FS, static_cast<uint32_t>(kind));
      if (Q(ENGINE_IS_CONTEXT_FILLED)) return true;
    }
    return false;
  };
  const bool primary = Q(ENGINE_PRIMARY) != 0;
  if (!pass() && !primary) {
    // No kind fits a logical partition here: try a primary, FAT16 first.
    C(ENGINE_PRIMARY, 1);
    C(ENGINE_FS, 5);
    pass();
  }
  // The create context stays open for the dialog.
  return Q(ENGINE_IS_CONTEXT_FILLED) != 0;
}

// ---- queue methods

void FXKPvBrowser::reselectFromEngine() {
  FXKPvBrowserItem* item = FXKPvBrowserItem::fromEngineSelection();
  if (item) {
    activateItem(item, 0, false);
    delete item;
  }
}

void FXKPvBrowser::queueCreate() {
  const uint32_t disk = Q(ENGINE_DISK), begin = Q(ENGINE_FULL_BEGIN), size = Q(ENGINE_FULL_SIZE);
  const uint32_t primary = Q(ENGINE_PRIMARY), fs = Q(ENGINE_FS);
  const FXWString label = engineTextToString();
  queueStep(MSG_STEP_CREATE, true, [&] {
    C(ENGINE_CREATE, 0);
    C(ENGINE_DISK, disk);
    C(ENGINE_BEGIN, begin);
    C(ENGINE_SIZE, size);
    C(ENGINE_PRIMARY, primary);
    C(ENGINE_FS, fs);
    setEngineText(label);
  });
  reselectFromEngine();
  refresh(~0u);
}

void FXKPvBrowser::queueDelete() {
  const uint32_t size = Q(ENGINE_SIZE), begin = Q(ENGINE_BEGIN), passes = Q(ENGINE_USER_PROPERTY);
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  queueStep(MSG_STEP_DELETE, true, [&] {
    C(ENGINE_ID, id);
    if (passes) C(ENGINE_WIPE, passes);
    C(ENGINE_DELETE, 0);
  });
  C(ENGINE_FIND_INTERIOR, begin + size / 2);
  reselectFromEngine();
  refresh(~0u);
}

void FXKPvBrowser::queueFormat() {
  const FXWString label = engineTextToString();
  const uint32_t fs = Q(ENGINE_FS), block = Q(ENGINE_BLOCK), desired = Q(ENGINE_DESIRED_BLOCK);
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  queueStep(MSG_STEP_FORMAT, true, [&] {
    C(ENGINE_ID, id);
    C(ENGINE_FORMAT, fs);
    C(ENGINE_CONTEXT, 0);
    setEngineText(label);
    C(ENGINE_BLOCK, desired ? block : 0);
  });
  reselectFromEngine();
  refresh(~0u);
}

bool FXKPvBrowser::queueResizeMove() {
  const uint32_t size = Q(ENGINE_FULL_SIZE), begin = Q(ENGINE_FULL_BEGIN);
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  // A step that changes nothing would still be committed as done; it is refused here, where the
  // person asks for it, so that journals that hold such steps still replay.
  if (snapshot_ && begin == snapshot_->begin && size == snapshot_->size) {
    C(ENGINE_FLUSH, 0);
    return false;
  }
  queueStep(MSG_STEP_RESIZE, true, [&] {
    C(ENGINE_ID, id);
    C(ENGINE_BEGIN, begin);
    C(ENGINE_SIZE, size);
  });
  reselectFromEngine();
  refresh(~0u);
  return true;
}

void FXKPvBrowser::queueCopyMove(bool move) {
  const uint32_t disk = Q(ENGINE_CUR_DISK), begin = Q(ENGINE_FULL_BEGIN), size = Q(ENGINE_FULL_SIZE);
  const uint32_t primary = Q(ENGINE_PRIMARY);
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  queueStep(move ? MSG_STEP_MOVE : MSG_STEP_COPY, true, [&] {
    C(ENGINE_ID, id);
    if (move)
      C(ENGINE_CONTEXT, 1);
    else
      C(ENGINE_COPY, 1);
    C(ENGINE_DISK, disk);
    C(ENGINE_BEGIN, begin);
    C(ENGINE_SIZE, size);
    C(ENGINE_PRIMARY, primary);
  });
  reselectFromEngine();
  refresh(~0u);
}

void FXKPvBrowser::queueLabel() {
  const FXWString label = engineTextToString();
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  queueStep(MSG_STEP_LABEL, true, [&] {
    C(ENGINE_ID, id);
    setEngineText(label);
  });
  refresh(~0u);
}

void FXKPvBrowser::queueLetter() {
  const uint32_t letter = Q(ENGINE_LETTER);
  queueOneCommand(snapshot_.get(), MSG_STEP_LETTER, true, ENGINE_LETTER, letter);
  refresh(~0u);
}

void FXKPvBrowser::queueConvert() {
  const uint32_t fs = Q(ENGINE_FS), primary = Q(ENGINE_PRIMARY);
  const FXKOperationSnapshot s = snapshot_ ? *snapshot_ : FXKOperationSnapshot{};
  queueStep(MSG_STEP_CONVERT, true, [&] {
    C(ENGINE_ID, s.id);
    if (fs != s.fs || primary != s.primary) C(ENGINE_CONTEXT, 0);
    if (fs != s.fs) {
      C(ENGINE_FS, fs);
      setEngineText(s.label);
    }
    if (primary != s.primary) C(ENGINE_PRIMARY, primary);
  });
  refresh(~0u);
}

void FXKPvBrowser::queueHide() {
  queueOneCommand(snapshot_.get(), MSG_STEP_HIDE, true, ENGINE_HIDDEN, 1);
  refresh(~0u);
}

void FXKPvBrowser::queueUnhide() {
  queueOneCommand(snapshot_.get(), MSG_STEP_UNHIDE, true, ENGINE_HIDDEN, 0);
  refresh(~0u);
}

void FXKPvBrowser::queueSetActive() {
  // Nothing of a dialog is open here, so no flush comes before the step.
  queueOneCommand(snapshot_.get(), MSG_STEP_SET_ACTIVE, false, ENGINE_ACTIVE, 1);
  refresh(~0u);
}

void FXKPvBrowser::queueResizeRoot() {
  const uint32_t entries = Q(ENGINE_ROOT_ENTRIES);
  queueOneCommand(snapshot_.get(), MSG_STEP_RESIZE, true, ENGINE_ROOT_ENTRIES, entries);
  refresh(~0u);
}

void FXKPvBrowser::queueChangeInode() {
  const uint32_t bytes = Q(ENGINE_INODE_BYTES);
  queueOneCommand(snapshot_.get(), MSG_STEP_CHANGE_INODE, true, ENGINE_INODE_BYTES, bytes);
  refresh(~0u);
}

void FXKPvBrowser::queueChangeType() {
  const uint32_t type = Q(ENGINE_TYPE);
  queueOneCommand(snapshot_.get(), MSG_STEP_CHANGE_TYPE, true, ENGINE_TYPE, type);
  refresh(~0u);
}

void FXKPvBrowser::queueClusterSize() {
  const uint32_t block = Q(ENGINE_BLOCK), desired = Q(ENGINE_DESIRED_BLOCK);
  queueOneCommand(snapshot_.get(), MSG_STEP_CLUSTER_SIZE, true, ENGINE_BLOCK, desired ? block : 0);
  refresh(~0u);
}

void FXKPvBrowser::queueWipe() {
  const uint32_t passes = Q(ENGINE_USER_PROPERTY);
  const FXKOperationSnapshot s = snapshot_ ? *snapshot_ : FXKOperationSnapshot{};
  queueStep(MSG_STEP_WIPE, true, [&] {
    C(ENGINE_CUR_DISK, s.disk);
    C(ENGINE_FIND_INTERIOR, s.begin);
    C(ENGINE_WIPE, passes);
  });
  refresh(~0u);
}

void FXKPvBrowser::queueClearDisk() {
  const uint32_t passes = Q(ENGINE_USER_PROPERTY);
  const uint32_t disk = snapshot_ ? snapshot_->disk : 0;
  queueStep(MSG_STEP_CLEAR_DISK, true, [&] {
    C(ENGINE_CUR_DISK, disk);
    C(ENGINE_CLEAR_DISK, passes);
  });
  refresh(~0u);
}

void FXKPvBrowser::resetEngineState() {
  C(ENGINE_FLUSH, 0);
  C(ENGINE_LOCK, 0);
}

// ---- undo and redo

long FXKPvBrowser::onCmdUndoRedo(FXObject*, FXSelector sel, void* data) {
  uint32_t disk = 0, size = 0, begin = 0;
  if (auto* item = dynamic_cast<const FXKPvBrowserItem*>(current)) {
    item->select();
    disk = Q(ENGINE_CUR_DISK);
    size = Q(ENGINE_SIZE);
    begin = Q(ENGINE_BEGIN);
  }
  const FXuint id = FXSELID(sel);
  const bool redo = id == ID_REDO || id == ID_REDO_STEPS || id == ID_REDO_ALL;
  const bool all = id == ID_UNDO_ALL || id == ID_REDO_ALL;
  uint32_t steps = 1;
  if (id == ID_UNDO_STEPS || id == ID_REDO_STEPS) steps = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  EngineUndoRedo(redo, all, steps > 0 ? steps - 1 : 0);
  C(ENGINE_CUR_DISK, disk);
  // The area that now covers the middle of what was current becomes current.
  if (begin + size / 2 != 0) C(ENGINE_FIND_INTERIOR, begin + size / 2);
  reselectFromEngine();
  refresh(~0u);
  return 1;
}

long FXKPvBrowser::onUpdUndoRedo(FXObject* sender, FXSelector sel, void*) {
  const FXuint id = FXSELID(sel);
  // A worker holds the engine: nothing is asked of it meanwhile.
  if (engineBusy()) {
    sender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_DISABLE), nullptr);
    return 1;
  }
  if (id == ID_UNDO || id == ID_REDO) {
    if (auto* command = dynamic_cast<FXMenuCommand*>(sender)) {
      // The toolkit's text form: label, accelerator and help between tabs; the step's name
      // follows the label. The menu's own texts, not the toolbar's (whose second field is a tip).
      const FXWString text = messageText(id == ID_UNDO ? MSG_UNDO_ITEM : MSG_REDO_ITEM);
      FXWString label = text.section(u'\t', 0);
      const char16_t* step = EngineStepText(id == ID_REDO, 0);
      if (step) label += FXWString(u" ") + FXWString(step);
      command->setText(fx(label));
      command->setAccelText(fx(text.section(u'\t', 1)));
      command->setHelpText(fx(text.section(u'\t', 2)));
    }
  }
  const bool redo = id == ID_REDO || id == ID_REDO_STEPS || id == ID_REDO_ALL;
  sender->handle(this, FXSEL(SEL_COMMAND, EngineUndoRedoEmpty(redo) ? FXWindow::ID_DISABLE : FXWindow::ID_ENABLE),
                 nullptr);
  return 1;
}
