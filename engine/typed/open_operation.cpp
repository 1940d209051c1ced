/*
 * Gives a dialog named access to the engine's open operation by translating calls into codes of
 * the numbered interface. Readers pass on what the engine answers now, and most setters go through
 * Tell, which sends the value and returns the engine's error. The set method does more: it takes
 * back a refused value and settles an aligned one. The class holds no data of its own, so calls
 * share state through the engine alone, and the order of questions matters because asking one
 * clears the last error.
 */
#include "engine/typed/open_operation.h"

#include <algorithm>
#include <cstring>

#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"

namespace {

// ENGINE_CONTEXT_OP while a partition is being made.
constexpr uint32_t kCreation = 9;

using typed_detail::C;
using typed_detail::Q;
using typed_detail::Tell;

// The code a bound value is set by, and the one the engine answers what it made of it by.
struct Codes {
  // A set code of 0 marks a value that can only be read; set, setAsGiven and fillWithOwn test for
  // it before they send anything.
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
  // Reached only by a value outside the enumeration, which thus counts as not settable.
  return {0, 0};
}

}  // namespace

bool OpenOperation::isOpen() { return Q(ENGINE_CONTEXT_OP) != 0; }
bool OpenOperation::isCreation() { return Q(ENGINE_CONTEXT_OP) == kCreation; }
bool OpenOperation::isFilled() { return Q(ENGINE_IS_CONTEXT_FILLED) != 0; }

uint32_t OpenOperation::value(OperationValue which) { return Q(CodesOf(which).read); }

// Sends the value, then judges the outcome by whether the operation is still filled, not by the
// error code alone. The result is what the engine reads back, which may differ from what was
// asked.
EngineResult<uint32_t> OpenOperation::set(OperationValue which, int64_t value) {
  const Codes codes = CodesOf(which);
  if (!codes.set) return EngineResult<uint32_t>::failed(kEngineUnknownCode);
  // Values are 32-bit words at the interface: one past them is cut to the nearest the engine
  // holds, never wrapped.
  const auto word = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
  // Both are noted before the command, since afterwards the engine answers for the new value and
  // the old one could not be restored.
  const bool filled = isFilled();
  const uint32_t before = Q(codes.read);
  C(codes.set, word);
  // Read straight after the command, because the isFilled query below would clear it.
  const uint32_t error = Q(ENGINE_ERROR);
  if (!isFilled()) {
    // Refused: the operation the engine could make before stays as it was.
    if (filled) C(codes.set, before);
    return EngineResult<uint32_t>::failed(error ? error : kEngineNoContext);
  }
  if (which == OperationValue::kBegin || which == OperationValue::kSize) {
    // A place or size the engine aligns is set again as aligned, so what it keeps as asked is what
    // it shows, and the next change starts from there; should it not keep that, it keeps what it
    // first made.
    const uint32_t made = Q(codes.read);
    // If 1000 was asked and the engine made 1008, then 1008 is set; should it now read back as
    // anything else, or leave the operation unfilled, 1000 is set again.
    if (made != word) {
      C(codes.set, made);
      if (!isFilled() || Q(codes.read) != made) C(codes.set, word);
    }
  }
  // Asked again because the settling above may have changed the operation since the first check.
  if (!isFilled()) return EngineResult<uint32_t>::failed(kEngineNoContext);
  return {Q(codes.read), 0};
}

EngineResult<bool> OpenOperation::setAsGiven(OperationValue which, uint32_t value) {
  const Codes codes = CodesOf(which);
  if (!codes.set) return EngineResult<bool>::failed(kEngineUnknownCode);
  return Tell(codes.set, value);
}

// Reads the value the engine shows and sends the same one back, which counts as the first
// parameter. The isFilled test keeps this from overwriting an operation that already has its
// values.
void OpenOperation::fillWithOwn(OperationValue which) {
  const Codes codes = CodesOf(which);
  if (codes.set && isOpen() && !isFilled()) C(codes.set, Q(codes.read));
}

SectorRange OpenOperation::place() { return {Q(ENGINE_FULL_BEGIN), Q(ENGINE_FULL_SIZE)}; }
SectorRange OpenOperation::freeArea() { return {Q(ENGINE_FREE_BEGIN), Q(ENGINE_FREE_SIZE)}; }
uint32_t OpenOperation::volumeSize() { return Q(ENGINE_SIZE); }
SectorRange OpenOperation::volumePlace() {
  const uint32_t size = Q(ENGINE_SIZE);
  return {Q(ENGINE_BEGIN), size};
}
SizeLimits OpenOperation::sizeLimits() { return {Q(ENGINE_MINIMUM), Q(ENGINE_MAXIMUM)}; }
uint32_t OpenOperation::minimumSize() { return Q(ENGINE_MINIMUM); }
uint32_t OpenOperation::maximumSize() { return Q(ENGINE_MAXIMUM); }
uint32_t OpenOperation::sectorSize() { return Q(ENGINE_SECTOR_SIZE); }
// Heads are numbered from 0, hence the 1 added: a highest head of 254 and 63 sectors give 255 * 63
// = 16065. Widening comes first, so neither the addition nor the product wraps at 32 bits.
uint64_t OpenOperation::cylinderSectors() { return (uint64_t{Q(ENGINE_MAX_HEAD)} + 1) * Q(ENGINE_MAX_SECT); }

uint32_t OpenOperation::disk() { return Q(ENGINE_DISK); }
EngineResult<bool> OpenOperation::setDisk(uint32_t disk) { return Tell(ENGINE_DISK, disk); }
EngineResult<bool> OpenOperation::setBegin(uint32_t begin) { return Tell(ENGINE_BEGIN, begin); }
EngineResult<bool> OpenOperation::setSize(uint32_t size) { return Tell(ENGINE_SIZE, size); }

uint32_t OpenOperation::fileSystem() { return Q(ENGINE_FS); }
EngineResult<bool> OpenOperation::setFileSystem(uint32_t kind) { return Tell(ENGINE_FS, kind); }
uint32_t OpenOperation::clusterSize() { return Q(ENGINE_BLOCK); }
bool OpenOperation::clusterChosenByEngine() { return Q(ENGINE_DESIRED_BLOCK) == 0; }
// The 0 returned for an engine-chosen size is the same 0 that setClusterSize takes, so the answer
// can be handed back unchanged.
uint32_t OpenOperation::askedClusterSize() {
  const uint32_t block = clusterSize();
  return clusterChosenByEngine() ? 0 : block;
}
EngineResult<bool> OpenOperation::setClusterSize(uint32_t sectors) { return Tell(ENGINE_BLOCK, sectors); }
ClusterUse OpenOperation::clusterUse() {
  ClusterUse use;
  use.freeClusters = Q(ENGINE_BLOCKS_FREE);
  // The count comes in two 32-bit halves: a high word of 1 and a low word of 5 make 4294967301.
  use.usefulBytes = uint64_t{Q(ENGINE_USEFUL_HIGH)} << 32;
  use.usefulBytes |= Q(ENGINE_USEFUL);
  return use;
}

bool OpenOperation::isPrimary() { return Q(ENGINE_PRIMARY) != 0; }
bool OpenOperation::isPrimaryLocked() { return Q(ENGINE_IS_PRIMARY_LOCKED) != 0; }
EngineResult<bool> OpenOperation::setPrimary(bool primary) { return Tell(ENGINE_PRIMARY, primary ? 1 : 0); }

uint32_t OpenOperation::partitionType() { return Q(ENGINE_TYPE); }
EngineResult<bool> OpenOperation::setPartitionType(uint32_t type) { return Tell(ENGINE_TYPE, type); }

LabelBytes OpenOperation::label() {
  // Zeroed first, so a short label is padded with zeros and a missing one comes back as all zeros;
  // a longer one is cut at 64 bytes.
  LabelBytes out{};
  size_t length = out.size();
  if (const void* bytes = EngineTextBytes(Q(ENGINE_LABEL), &length))
    std::memcpy(out.data(), bytes, std::min(length, out.size()));
  return out;
}
EngineResult<bool> OpenOperation::setLabel(const LabelBytes& label) {
  // The label travels as a text handle over all 64 bytes, its zero padding included.
  return Tell(ENGINE_LABEL, EngineText(label.data(), label.size()));
}

// Drops the flags in the upper half: a setting of 0x00010043 gives 0x43, the letter C. Use
// letterSetting when the value is to be set again.
uint32_t OpenOperation::letter() { return Q(ENGINE_LETTER) & 0xffff; }
uint32_t OpenOperation::letterSetting() { return Q(ENGINE_LETTER); }
uint32_t OpenOperation::freeLetters() { return Q(ENGINE_FREE_LETTERS); }
EngineResult<bool> OpenOperation::setLetter(uint32_t letter) { return Tell(ENGINE_LETTER, letter); }

bool OpenOperation::formattedByAPendingStep() { return Q(ENGINE_USER_DATA) != 0; }
void OpenOperation::setWipePasses(uint32_t passes) { C(ENGINE_USER_PROPERTY, passes); }
uint32_t OpenOperation::wipePasses() { return Q(ENGINE_USER_PROPERTY); }

uint32_t OpenOperation::selectedHolder() { return Q(ENGINE_ID); }

EngineResult<bool> OpenOperation::openChange() { return Tell(ENGINE_CONTEXT, 0); }
EngineResult<bool> OpenOperation::openCopy() { return Tell(ENGINE_COPY, 0); }
// The engine's error is not read here, so a caller that wants it must ask next.
void OpenOperation::close() { C(ENGINE_FLUSH, 0); }

RefusalReasons OpenOperation::lastRefusal() {
  // The error first: any other question clears it.
  RefusalReasons reasons;
  reasons.answered = Q(ENGINE_ERROR);
  reasons.dropped = Q(ENGINE_REFUSED_STEP_ERROR);
  return reasons;
}

ResizerError OpenOperation::resizerError() {
  ResizerError out;
  const uint32_t handle = Q(ENGINE_RESIZER_ERROR_TEXT);
  size_t length = 0;
  // The copy ends at the first NUL or at length, whichever comes first, so a text without a
  // closing NUL is not read past its end. With no text the string stays empty.
  if (const void* bytes = EngineTextBytes(handle, &length))
    out.text.assign(static_cast<const char*>(bytes), strnlen(static_cast<const char*>(bytes), length));
  out.code = Q(ENGINE_RESIZER_ERROR);
  return out;
}

uint32_t OpenOperation::resizerErrorCode() { return Q(ENGINE_RESIZER_ERROR); }


OperationTrial::OperationTrial() {
  // The mark goes below the saved selection, so that the single pop to it in the destructor
  // restores everything pushed since. No operation is opened here; the caller does that while the
  // trial lives.
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_ID);
}

OperationTrial::~OperationTrial() {
  // Closed before the pop, so that restoring the saved selection is the last change made.
  C(ENGINE_FLUSH, 0);
  C(ENGINE_POP, ENGINE_STACK_MARK);
}
