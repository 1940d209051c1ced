// How a partition operation reaches the engine: a preparation on a worker opens the engine's
// operation context and takes the snapshot; the dialog edits the context; on OK a queue method
// reads the values back, closes the context and records the operation as one journal step. Undo
// and redo move over the same steps.
#include <array>
#include <optional>
#include <span>
#include <string>

#include "app/catalog.h"
#include "engine/common/codes.h"
#include "engine/typed/open_operation.h"
#include "engine/typed/operation_steps.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/display_text.h"

using namespace FX;

namespace {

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

// A lock waits for the system to let go of the volume (or disk): the person sees the wait cursor.
template <class Lock>
bool lockWaiting(Lock lock) {
  waitCursor(true);
  const bool locked = lock().ok();
  waitCursor(false);
  return locked;
}

// Every kind is offered in both programs.
bool isFileSystemOffered(uint32_t) { return true; }

// The name a step shows in the pending list and the undo menu, in the person's language.
std::u16string stepName(uint32_t name) {
  const FXWString text = messageText(name);
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

// The label the person typed, in the bytes of the file system the step gives it.
LabelBytesFor labelBytes(const FXWString& text) {
  return [text](uint32_t kind) {
    std::array<uint8_t, 64> bytes{};
    engineLabelBytes(text, static_cast<int32_t>(kind), bytes.data());
    return bytes;
  };
}


}  // namespace

// ---- snapshot

void FXKPvBrowser::takeSnapshot() {
  if (!snapshot_) snapshot_ = std::make_unique<FXKOperationSnapshot>();
  FXKOperationSnapshot& s = *snapshot_;
  const OperationStart start = ReadOperationStart();
  s.id = start.id;
  s.disk = start.disk;
  s.primary = start.primary;
  s.begin = start.begin;
  s.size = start.size;
  s.rootEntries = start.rootEntries;
  s.fs = start.fs;
  s.label = engineTextToString();
  s.defaultBlock = start.defaultBlock ? 1 : 0;
  s.block = start.block;
  s.letter = start.letter;
  s.inodeBytes = start.inodeBytes;
  s.type = start.type;
}

bool FXKPvBrowser::isChanged(uint32_t code) const {
  if (!snapshot_) return true;
  const FXKOperationSnapshot& s = *snapshot_;
  switch (code) {
    case ENGINE_ID: return StartedValueChanged(StartedValue::kId, s.id);
    case ENGINE_LABEL: return engineTextToString() != s.label;
    case ENGINE_LETTER: return StartedValueChanged(StartedValue::kLetter, s.letter);
    case ENGINE_TYPE: return StartedValueChanged(StartedValue::kType, s.type);
    case ENGINE_DISK: return StartedValueChanged(StartedValue::kDisk, s.disk);
    case ENGINE_BEGIN: return StartedValueChanged(StartedValue::kBegin, s.begin);
    case ENGINE_BLOCK: return StartedValueChanged(StartedValue::kBlock, s.block);
    case ENGINE_FS: return StartedValueChanged(StartedValue::kFs, s.fs);
    case ENGINE_INODE_BYTES: return StartedValueChanged(StartedValue::kInodeBytes, s.inodeBytes);
    case ENGINE_PRIMARY: return StartedValueChanged(StartedValue::kPrimary, s.primary);
    case ENGINE_ROOT_ENTRIES: return StartedValueChanged(StartedValue::kRootEntries, s.rootEntries);
    case ENGINE_SIZE: return StartedValueChanged(StartedValue::kSize, s.size);
    case ENGINE_DESIRED_BLOCK: return StartedValueChanged(StartedValue::kDefaultBlock, s.defaultBlock);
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
  SelectPartition(id);
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::lockSelected(uint32_t id) {
  SelectPartition(id);
  return lockWaiting(LockSelectedVolume);
}

bool FXKPvBrowser::prepareLocked(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareMountedOrLocked(uint32_t id) {
  PreparationProgress progress;
  SelectPartition(id);
  if (SelectedVolumeIsMountedUsable()) {
    takeSnapshot();
    return true;
  }
  if (!lockWaiting(LockSelectedVolume)) return false;
  takeSnapshot();
  return true;
}

void FXKPvBrowser::checkAndOpenContext() {
  CheckSelectedVolume();
  OpenChange();
}

bool FXKPvBrowser::prepareChecked(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  CheckSelectedVolume();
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

void FXKPvBrowser::dropUnofferedFileSystem() { DropUnofferedFileSystem(isFileSystemOffered); }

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
  if (!OpenOperation::isFilled()) {
    const EngineResult<bool> filled = FillFromOwnFileSystem();
    // A check that finds errors only now refuses the file system here.
    if (filled.error == kEngineVolumeErrors && volume_reason_.isEmpty()) volume_reason_ = refusedVolumeReason();
  }
  // The place and size a dialog starts from are those of the filled context.
  if (snapshot_ && OpenOperation::isFilled()) {
    const SelectionPlace place = ReadOperationPlace();
    snapshot_->begin = place.begin;
    snapshot_->size = place.size;
  }
  return OpenOperation::isFilled();
}

bool FXKPvBrowser::prepareFormat(uint32_t id) {
  PreparationProgress progress;
  if (!lockSelected(id)) return false;
  const FXWString label = engineTextToString();
  OpenFormat();
  takeSnapshot();
  // The label the partition had stays the format's own.
  setEngineText(label);
  dropUnofferedFileSystem();
  return OpenOperation::isFilled();
}

bool FXKPvBrowser::prepareFreeSpace(uint32_t disk, uint32_t sector) {
  PreparationProgress progress;
  MakeDiskCurrent(disk);
  SelectAreaAround(sector);
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareDisk(uint32_t disk) {
  PreparationProgress progress;
  MakeDiskCurrent(disk);
  if (!lockWaiting(LockCurrentDisk)) return false;
  takeSnapshot();
  return true;
}

bool FXKPvBrowser::prepareCreate() {
  PreparationProgress progress;
  const auto* item = dynamic_cast<const FXKPvHolder*>(current);
  if (!item || item->kind() < KIND_HOLDER || item->kind() > KIND_LOGICAL) return OpenOperation::isFilled();
  // The kind the running system prefers leads; on this system that is the NT family's NTFS. No
  // kind fits a logical partition there: a primary is tried, FAT16 first. The create context stays
  // open for the dialog.
  constexpr int32_t kPreferred = 4;
  constexpr int32_t kPrimaryFirst = 5;
  return OpenCreate(static_cast<uint32_t>(item->disk), static_cast<uint32_t>(item->begin),
                    std::span<const int32_t>(fsPreference), kPreferred, kPrimaryFirst, isFileSystemOffered);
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
  const uint32_t disk = OpenOperation::disk();
  const SectorRange place = OpenOperation::place();
  const bool primary = OpenOperation::isPrimary();
  const uint32_t fs = OpenOperation::fileSystem();
  const FXWString label = engineTextToString();
  RecordCreate(stepName(MSG_STEP_CREATE), disk, place.begin, place.size, primary, fs, labelBytes(label));
  reselectFromEngine();
  refresh(~0u);
}

void FXKPvBrowser::queueDelete() {
  const SectorRange volume = OpenOperation::volumePlace();
  const uint32_t passes = OpenOperation::wipePasses();
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  RecordDelete(stepName(MSG_STEP_DELETE), id, passes);
  SelectAreaAround(volume.begin + volume.size / 2);
  reselectFromEngine();
  refresh(~0u);
}

void FXKPvBrowser::queueFormat() {
  const FXWString label = engineTextToString();
  const uint32_t fs = OpenOperation::fileSystem(), cluster = OpenOperation::askedClusterSize();
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  RecordFormat(stepName(MSG_STEP_FORMAT), id, fs, cluster, labelBytes(label));
  reselectFromEngine();
  refresh(~0u);
}

bool FXKPvBrowser::queueResizeMove() {
  const SectorRange place = OpenOperation::place();
  const uint32_t size = place.size, begin = place.begin;
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  // A step that changes nothing would still be committed as done; it is refused here, where the
  // person asks for it, so that journals that hold such steps still replay.
  if (snapshot_ && begin == snapshot_->begin && size == snapshot_->size) {
    CloseOperation();
    return false;
  }
  RecordResizeMove(stepName(MSG_STEP_RESIZE), id, begin, size);
  reselectFromEngine();
  refresh(~0u);
  return true;
}

void FXKPvBrowser::queueCopyMove(bool move) {
  const uint32_t disk = CurrentDisk();
  const SectorRange place = OpenOperation::place();
  const bool primary = OpenOperation::isPrimary();
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  RecordCopyMove(stepName(move ? MSG_STEP_MOVE : MSG_STEP_COPY), id, move, disk, place.begin, place.size, primary);
  reselectFromEngine();
  refresh(~0u);
}

void FXKPvBrowser::queueLabel() {
  const FXWString label = engineTextToString();
  const uint32_t id = snapshot_ ? snapshot_->id : 0;
  RecordLabel(stepName(MSG_STEP_LABEL), id, labelBytes(label));
  refresh(~0u);
}

void FXKPvBrowser::queueLetter() {
  const uint32_t letter = OpenOperation::letterSetting();
  RecordLetter(stepName(MSG_STEP_LETTER), snapshot_ ? snapshot_->id : 0, letter);
  refresh(~0u);
}

void FXKPvBrowser::queueConvert() {
  const uint32_t fs = OpenOperation::fileSystem(), primary = OpenOperation::isPrimary() ? 1 : 0;
  const FXKOperationSnapshot s = snapshot_ ? *snapshot_ : FXKOperationSnapshot{};
  RecordConvert(stepName(MSG_STEP_CONVERT), s.id, fs != s.fs ? std::optional<uint32_t>(fs) : std::nullopt,
                primary != s.primary ? std::optional<uint32_t>(primary) : std::nullopt, labelBytes(s.label));
  refresh(~0u);
}

void FXKPvBrowser::queueHide() {
  RecordHidden(stepName(MSG_STEP_HIDE), snapshot_ ? snapshot_->id : 0, true);
  refresh(~0u);
}

void FXKPvBrowser::queueUnhide() {
  RecordHidden(stepName(MSG_STEP_UNHIDE), snapshot_ ? snapshot_->id : 0, false);
  refresh(~0u);
}

void FXKPvBrowser::queueSetActive() {
  RecordSetActive(stepName(MSG_STEP_SET_ACTIVE), snapshot_ ? snapshot_->id : 0);
  refresh(~0u);
}

void FXKPvBrowser::queueResizeRoot() {
  const uint32_t entries = OpenOperation::value(OperationValue::kRootEntries);
  RecordRootEntries(stepName(MSG_STEP_RESIZE), snapshot_ ? snapshot_->id : 0, entries);
  refresh(~0u);
}

void FXKPvBrowser::queueChangeInode() {
  const uint32_t bytes = OpenOperation::value(OperationValue::kInodeBytes);
  RecordInodeBytes(stepName(MSG_STEP_CHANGE_INODE), snapshot_ ? snapshot_->id : 0, bytes);
  refresh(~0u);
}

void FXKPvBrowser::queueChangeType() {
  const uint32_t type = OpenOperation::partitionType();
  RecordPartitionType(stepName(MSG_STEP_CHANGE_TYPE), snapshot_ ? snapshot_->id : 0, type);
  refresh(~0u);
}

void FXKPvBrowser::queueClusterSize() {
  RecordClusterSize(stepName(MSG_STEP_CLUSTER_SIZE), snapshot_ ? snapshot_->id : 0, OpenOperation::askedClusterSize());
  refresh(~0u);
}

void FXKPvBrowser::queueWipe() {
  const uint32_t passes = OpenOperation::wipePasses();
  const FXKOperationSnapshot s = snapshot_ ? *snapshot_ : FXKOperationSnapshot{};
  RecordWipeArea(stepName(MSG_STEP_WIPE), s.disk, s.begin, passes);
  refresh(~0u);
}

void FXKPvBrowser::queueClearDisk() {
  const uint32_t passes = OpenOperation::wipePasses();
  RecordClearDisk(stepName(MSG_STEP_CLEAR_DISK), snapshot_ ? snapshot_->disk : 0, passes);
  refresh(~0u);
}

void FXKPvBrowser::resetEngineState() { CloseOperationAndUnlock(); }

// ---- undo and redo

long FXKPvBrowser::onCmdUndoRedo(FXObject*, FXSelector sel, void* data) {
  SelectionPlace place;
  if (auto* item = dynamic_cast<const FXKPvBrowserItem*>(current)) {
    item->select();
    place = ReadSelectionPlace();
  }
  const FXuint id = FXSELID(sel);
  const bool redo = id == ID_REDO || id == ID_REDO_STEPS || id == ID_REDO_ALL;
  const bool all = id == ID_UNDO_ALL || id == ID_REDO_ALL;
  uint32_t steps = 1;
  if (id == ID_UNDO_STEPS || id == ID_REDO_STEPS) steps = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  MoveOverSteps(redo ? StepDirection::kRedo : StepDirection::kUndo, all ? std::nullopt : std::optional<uint32_t>(steps));
  MakeDiskCurrent(place.disk);
  // The area that now covers the middle of what was current becomes current.
  if (place.middle() != 0) SelectAreaAround(place.middle());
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
      const std::optional<std::u16string> step = StepName(id == ID_REDO ? StepDirection::kRedo : StepDirection::kUndo, 0);
      if (step) label += FXWString(u" ") + FXWString(step->c_str());
      command->setText(fx(label));
      command->setAccelText(fx(text.section(u'\t', 1)));
      command->setHelpText(fx(text.section(u'\t', 2)));
    }
  }
  const bool redo = id == ID_REDO || id == ID_REDO_STEPS || id == ID_REDO_ALL;
  sender->handle(this, FXSEL(SEL_COMMAND, HasStep(redo ? StepDirection::kRedo : StepDirection::kUndo) ? FXWindow::ID_ENABLE : FXWindow::ID_DISABLE),
                 nullptr);
  return 1;
}
