#include "engine/typed/open_operation.h"

#include <algorithm>
#include <cstring>

#include "engine/common/codes.h"
#include "engine/interface/interface.h"

namespace {

// ENGINE_CONTEXT_OP while a partition is being made.
constexpr uint32_t kCreation = 9;

uint32_t Ask(uint32_t code) { return EngineQuery(code); }

// A command and the engine's word on it, read before any other question clears it.
EngineResult<bool> Tell(uint32_t code, uint32_t value) {
  EngineCommand(code, value);
  const uint32_t error = EngineQuery(ENGINE_ERROR);
  return error ? EngineResult<bool>::failed(error) : EngineResult<bool>{true, 0};
}

// The code a bound value is set by, and the one the engine answers what it made of it by.
struct Codes {
  uint32_t set, read;
};
Codes CodesOf(OperationValue which) {
  switch (which) {
    case OperationValue::kBegin: return {ENGINE_BEGIN, ENGINE_FULL_BEGIN};
    case OperationValue::kSize: return {ENGINE_SIZE, ENGINE_FULL_SIZE};
    case OperationValue::kInodeBytes: return {ENGINE_INODE_BYTES, ENGINE_INODE_BYTES};
    case OperationValue::kRootEntries: return {ENGINE_ROOT_ENTRIES, ENGINE_ROOT_ENTRIES};
    case OperationValue::kMinimumSize: return {0, ENGINE_MINIMUM};
    case OperationValue::kMaximumSize: return {0, ENGINE_MAXIMUM};
    case OperationValue::kFreeSpace: return {0, ENGINE_FREE};
  }
  return {0, 0};
}

}  // namespace

bool OpenOperation::isOpen() { return Ask(ENGINE_CONTEXT_OP) != 0; }
bool OpenOperation::isCreation() { return Ask(ENGINE_CONTEXT_OP) == kCreation; }
bool OpenOperation::isFilled() { return Ask(ENGINE_IS_CONTEXT_FILLED) != 0; }

uint32_t OpenOperation::value(OperationValue which) { return Ask(CodesOf(which).read); }

EngineResult<uint32_t> OpenOperation::set(OperationValue which, int64_t value) {
  const Codes codes = CodesOf(which);
  if (!codes.set) return EngineResult<uint32_t>::failed(kEngineUnknownCode);
  // Values are 32-bit words at the interface: one past them is cut to the nearest the engine
  // holds, never wrapped.
  const auto word = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
  const bool filled = isFilled();
  const uint32_t before = Ask(codes.read);
  EngineCommand(codes.set, word);
  const uint32_t error = Ask(ENGINE_ERROR);
  if (!isFilled()) {
    // Refused: the operation the engine could make before stays as it was.
    if (filled) EngineCommand(codes.set, before);
    return EngineResult<uint32_t>::failed(error ? error : kEngineNoContext);
  }
  if (which == OperationValue::kBegin || which == OperationValue::kSize) {
    // A place or size the engine aligns is set again as aligned, so what it keeps as asked is what
    // it shows, and the next change starts from there; should it not keep that, it keeps what it
    // first made.
    const uint32_t made = Ask(codes.read);
    if (made != word) {
      EngineCommand(codes.set, made);
      if (!isFilled() || Ask(codes.read) != made) EngineCommand(codes.set, word);
    }
  }
  if (!isFilled()) return EngineResult<uint32_t>::failed(kEngineNoContext);
  return {Ask(codes.read), 0};
}

EngineResult<bool> OpenOperation::setAsGiven(OperationValue which, uint32_t value) {
  const Codes codes = CodesOf(which);
  if (!codes.set) return EngineResult<bool>::failed(kEngineUnknownCode);
  return Tell(codes.set, value);
}

void OpenOperation::fillWithOwn(OperationValue which) {
  const Codes codes = CodesOf(which);
  if (codes.set && isOpen() && !isFilled()) EngineCommand(codes.set, Ask(codes.read));
}

SectorRange OpenOperation::place() { return {Ask(ENGINE_FULL_BEGIN), Ask(ENGINE_FULL_SIZE)}; }
SectorRange OpenOperation::freeArea() { return {Ask(ENGINE_FREE_BEGIN), Ask(ENGINE_FREE_SIZE)}; }
uint32_t OpenOperation::volumeSize() { return Ask(ENGINE_SIZE); }
SectorRange OpenOperation::volumePlace() {
  const uint32_t size = Ask(ENGINE_SIZE);
  return {Ask(ENGINE_BEGIN), size};
}
SizeLimits OpenOperation::sizeLimits() { return {Ask(ENGINE_MINIMUM), Ask(ENGINE_MAXIMUM)}; }
uint32_t OpenOperation::minimumSize() { return Ask(ENGINE_MINIMUM); }
uint32_t OpenOperation::maximumSize() { return Ask(ENGINE_MAXIMUM); }
uint32_t OpenOperation::sectorSize() { return Ask(ENGINE_SECTOR_SIZE); }
uint64_t OpenOperation::cylinderSectors() { return (uint64_t{Ask(ENGINE_MAX_HEAD)} + 1) * Ask(ENGINE_MAX_SECT); }

uint32_t OpenOperation::disk() { return Ask(ENGINE_DISK); }
EngineResult<bool> OpenOperation::setDisk(uint32_t disk) { return Tell(ENGINE_DISK, disk); }
EngineResult<bool> OpenOperation::setBegin(uint32_t begin) { return Tell(ENGINE_BEGIN, begin); }
EngineResult<bool> OpenOperation::setSize(uint32_t size) { return Tell(ENGINE_SIZE, size); }

uint32_t OpenOperation::fileSystem() { return Ask(ENGINE_FS); }
EngineResult<bool> OpenOperation::setFileSystem(uint32_t kind) { return Tell(ENGINE_FS, kind); }
uint32_t OpenOperation::clusterSize() { return Ask(ENGINE_BLOCK); }
bool OpenOperation::clusterChosenByEngine() { return Ask(ENGINE_DESIRED_BLOCK) == 0; }
uint32_t OpenOperation::askedClusterSize() {
  const uint32_t block = clusterSize();
  return clusterChosenByEngine() ? 0 : block;
}
EngineResult<bool> OpenOperation::setClusterSize(uint32_t sectors) { return Tell(ENGINE_BLOCK, sectors); }
ClusterUse OpenOperation::clusterUse() {
  ClusterUse use;
  use.freeClusters = Ask(ENGINE_BLOCKS_FREE);
  use.usefulBytes = uint64_t{Ask(ENGINE_USEFUL_HIGH)} << 32;
  use.usefulBytes |= Ask(ENGINE_USEFUL);
  return use;
}

bool OpenOperation::isPrimary() { return Ask(ENGINE_PRIMARY) != 0; }
bool OpenOperation::isPrimaryLocked() { return Ask(ENGINE_IS_PRIMARY_LOCKED) != 0; }
EngineResult<bool> OpenOperation::setPrimary(bool primary) { return Tell(ENGINE_PRIMARY, primary ? 1 : 0); }

uint32_t OpenOperation::partitionType() { return Ask(ENGINE_TYPE); }
EngineResult<bool> OpenOperation::setPartitionType(uint32_t type) { return Tell(ENGINE_TYPE, type); }

LabelBytes OpenOperation::label() {
  LabelBytes out{};
  size_t length = out.size();
  if (const void* bytes = EngineTextBytes(Ask(ENGINE_LABEL), &length))
    std::memcpy(out.data(), bytes, std::min(length, out.size()));
  return out;
}
EngineResult<bool> OpenOperation::setLabel(const LabelBytes& label) {
  return Tell(ENGINE_LABEL, EngineText(label.data(), label.size()));
}

uint32_t OpenOperation::letter() { return Ask(ENGINE_LETTER) & 0xffff; }
uint32_t OpenOperation::letterSetting() { return Ask(ENGINE_LETTER); }
uint32_t OpenOperation::freeLetters() { return Ask(ENGINE_FREE_LETTERS); }
EngineResult<bool> OpenOperation::setLetter(uint32_t letter) { return Tell(ENGINE_LETTER, letter); }

bool OpenOperation::formattedByAPendingStep() { return Ask(ENGINE_USER_DATA) != 0; }
void OpenOperation::setWipePasses(uint32_t passes) { EngineCommand(ENGINE_USER_PROPERTY, passes); }
uint32_t OpenOperation::wipePasses() { return Ask(ENGINE_USER_PROPERTY); }

uint32_t OpenOperation::selectedHolder() { return Ask(ENGINE_ID); }
void OpenOperation::selectHolder(uint32_t id) { EngineCommand(ENGINE_ID, id); }

EngineResult<bool> OpenOperation::openChange() { return Tell(ENGINE_CONTEXT, 0); }
EngineResult<bool> OpenOperation::openCopy() { return Tell(ENGINE_COPY, 0); }
void OpenOperation::close() { EngineCommand(ENGINE_FLUSH, 0); }

RefusalReasons OpenOperation::lastRefusal() {
  // The error first: any other question clears it.
  RefusalReasons reasons;
  reasons.answered = Ask(ENGINE_ERROR);
  reasons.dropped = Ask(ENGINE_REFUSED_STEP_ERROR);
  return reasons;
}

ResizerError OpenOperation::resizerError() {
  ResizerError out;
  const uint32_t handle = Ask(ENGINE_RESIZER_ERROR_TEXT);
  size_t length = 0;
  if (const void* bytes = EngineTextBytes(handle, &length))
    out.text.assign(static_cast<const char*>(bytes), strnlen(static_cast<const char*>(bytes), length));
  out.code = Ask(ENGINE_RESIZER_ERROR);
  return out;
}

uint32_t OpenOperation::resizerErrorCode() { return Ask(ENGINE_RESIZER_ERROR); }

uint32_t OpenOperation::currentDisk() { return Ask(ENGINE_CUR_DISK); }
void OpenOperation::setCurrentDisk(uint32_t disk) { EngineCommand(ENGINE_CUR_DISK, disk); }

OperationTrial::OperationTrial() {
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_ID);
}

OperationTrial::~OperationTrial() {
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
}
