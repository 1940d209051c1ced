#include "engine/planning/placement.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "engine/common/codes.h"
#include "engine/common/types.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"

namespace {

uint32_t Q(uint32_t code) { return EngineQuery(code); }
uint32_t C(uint32_t code, uint32_t value) { return EngineCommand(code, value); }

// The engine's error value with the file system's own code and words, as they stand now.
FXKPlanRefusal refusalOf(int32_t kind, uint32_t error) {
  FXKPlanRefusal r;
  r.kind = kind;
  r.error = error;
  r.resizerError = Q(ENGINE_RESIZER_ERROR);
  size_t length = 0;
  const void* bytes = EngineTextBytes(Q(ENGINE_RESIZER_ERROR_TEXT), &length);
  if (bytes) {
    const char* text = static_cast<const char*>(bytes);
    r.resizerText.assign(text, std::find(text, text + length, '\0'));
  }
  return r;
}

// Whether the context a finishing step fills is complete; when not, the engine's reason, read
// before this question clears it, is kept in why. The error stays with the context once a value
// is refused, whatever is set after it.
bool contextFilled(FXKPlanRefusal* why) {
  const uint32_t error = Q(ENGINE_ERROR);
  if (Q(ENGINE_IS_CONTEXT_FILLED)) return true;
  if (error) *why = refusalOf(FXKPlanRefusal::kStep, error);
  return false;
}

// A place's refusal worth telling when no place is found: only one not about room.
FXKPlanRefusal placeRefusal(uint32_t error) {
  if (error != kEngineVolumeErrors && error != kEngineNoPlace) return FXKPlanRefusal();
  return refusalOf(FXKPlanRefusal::kPlace, error);
}

// The result grows a little beyond the file system's own minimum, so a shrunk volume keeps room for
// what is written to it before the commit.
uint32_t shrinkTarget(uint32_t minimum) { return static_cast<uint32_t>(static_cast<uint64_t>(minimum) * 11 / 10); }

void stepMark(std::u16string_view name) { C(ENGINE_OP_MARK, EngineStepName(name)); }

// Every holder of the sort scope in order, in temporary mode, the caller's values put back after;
// the holder the visit stopped at stays selected. visit answers true to stop.
template <class Visit>
void walkSort(Visit visit) {
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 1);
  C(ENGINE_CURRENT, 0);
  uint32_t stopDisk = 0, stopId = 0;
  for (C(ENGINE_NEXT_SORT, 0); Q(ENGINE_HOLDER); C(ENGINE_NEXT_SORT, 0)) {
    if (visit()) {
      stopDisk = Q(ENGINE_CUR_DISK);
      stopId = Q(ENGINE_ID);
      break;
    }
  }
  C(ENGINE_POP, ENGINE_STACK_MARK);
  if (stopId && Q(ENGINE_ID) != stopId) {
    C(ENGINE_CUR_DISK, stopDisk);
    C(ENGINE_ID, stopId);
  }
}

bool isPartition() { return Q(ENGINE_IS_PARTITION) != 0; }
bool isFree() { return !isPartition() && Q(ENGINE_IS_FREE) != 0; }

// A partition's place as the engine answers it in a context opened in temporary mode (nothing of it
// reaches the journal or the layout), optionally with a begin and a size asked for.
FXKWizardExtent probeExtent(uint32_t id, uint32_t begin = 0, uint32_t size = 0) {
  FXKWizardExtent e;
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 1);
  C(ENGINE_ID, id);
  if (Q(ENGINE_IS_PARTITION)) {
    const uint32_t type = Q(ENGINE_TYPE);
    e.fs = Q(ENGINE_FS);
    C(ENGINE_CONTEXT, 0);
    // The context works out its limits at its first change; the type it already has changes
    // nothing.
    C(ENGINE_TYPE, type);
    if (size) C(ENGINE_SIZE, size);
    if (begin) C(ENGINE_BEGIN, begin);
    if (size && begin && !Q(ENGINE_IS_CONTEXT_FILLED)) {
      // A shrink to the right is asked begin first when the size alone does not fit yet.
      C(ENGINE_BEGIN, begin);
      C(ENGINE_SIZE, size);
    }
    e.known = Q(ENGINE_IS_CONTEXT_FILLED) != 0;
    e.freeBegin = Q(ENGINE_FREE_BEGIN);
    e.freeSize = Q(ENGINE_FREE_SIZE);
    e.fullBegin = Q(ENGINE_FULL_BEGIN);
    e.fullSize = Q(ENGINE_FULL_SIZE);
    e.minimum = Q(ENGINE_MINIMUM);
    if (Q(ENGINE_ERROR)) e.minimum = 0;
    e.maximum = Q(ENGINE_MAXIMUM);
    C(ENGINE_FLUSH, 0);
  }
  C(ENGINE_POP, ENGINE_STACK_MARK);
  return e;
}

// Moves and resizes the partition to the place the engine answers for (begin, size), as one change
// of the journal when journaling is on. Only a place the temporary probe showed to differ from the
// present one is asked for, so the journaled change is never refused as a change of nothing.
bool placeExtent(uint32_t id, const FXKWizardExtent& now, uint32_t begin, uint32_t size) {
  if (begin == now.fullBegin && size == now.fullSize) return false;
  const bool resize = size != now.fullSize;
  const FXKWizardExtent then = probeExtent(id, begin, resize ? size : 0);
  if (!then.known || (then.fullBegin == now.fullBegin && then.fullSize == now.fullSize)) return false;
  // A partition that is only to move never gets smaller, and none shrinks below its minimum. It may
  // grow a little: one that leaves the disk's first track starts on a cylinder bound in its new place,
  // and the engine gives it that track's worth at its end.
  if (!resize && then.fullSize < now.fullSize) return false;
  if (resize && now.minimum && then.fullSize < now.minimum) return false;
  C(ENGINE_ID, id);
  C(ENGINE_CONTEXT, 0);
  if (then.fullBegin > now.fullBegin) {
    // Moving right: the size first, so the old end never has to pass the free range's end.
    if (resize) C(ENGINE_SIZE, then.fullSize);
    C(ENGINE_BEGIN, then.fullBegin);
  } else {
    if (then.fullBegin != now.fullBegin) C(ENGINE_BEGIN, then.fullBegin);
    if (resize) C(ENGINE_SIZE, then.fullSize);
  }
  C(ENGINE_FLUSH, 0);
  return true;
}

}  // namespace

void wizardOpenMark() {
  C(ENGINE_TMP, 0);
  stepMark(u"MARK");
}

void wizardUndoStep() {
  C(ENGINE_TMP, 1);
  EngineUndoRedo(false, false, 0);
}

// ---- walks

uint32_t FXKWizardPlacement::countPartitions() const {
  uint32_t n = 0;
  walkSort([&] {
    if (isPartition()) ++n;
    return false;
  });
  return n;
}

void FXKWizardPlacement::selectPartition(uint32_t n) const {
  uint32_t seen = 0, id = 0, disk = 0;
  walkSort([&] {
    if (isPartition() && ++seen == n) {
      id = Q(ENGINE_ID);
      disk = Q(ENGINE_CUR_DISK);
      return true;
    }
    return false;
  });
  // Selected by id after the walk, so the selection is journaled when journaling is on.
  if (id) {
    C(ENGINE_CUR_DISK, disk);
    C(ENGINE_ID, id);
  }
}

namespace {

// The partitions of one disk in sort order, in temporary mode, the caller's values put back after.
// visit answers true to stop.
template <class Visit>
void walkPartitionsOf(uint32_t disk, Visit visit) {
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 1);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_SORT_DISK, disk);
  walkSort([&] { return isPartition() && visit(); });
  C(ENGINE_POP, ENGINE_STACK_MARK);
}

}  // namespace

uint32_t FXKWizardPlacement::partitionIndex(uint32_t id, uint32_t disk) const {
  uint32_t n = 0;
  walkPartitionsOf(disk, [&] {
    ++n;
    return Q(ENGINE_ID) == id;
  });
  return n;
}

uint32_t FXKWizardPlacement::partitionsBefore(uint32_t disk, uint32_t sector) const {
  uint32_t n = 0;
  walkPartitionsOf(disk, [&] {
    if (Q(ENGINE_BEGIN) >= sector) return true;
    ++n;
    return false;
  });
  return n;
}

uint32_t FXKWizardPlacement::freeBeginAfter(uint32_t n) const {
  uint32_t seen = 0, begin = 0;
  walkSort([&] {
    if (isPartition()) {
      ++seen;
      return false;
    }
    if (seen >= n && isFree()) {
      begin = Q(ENGINE_BEGIN);
      return true;
    }
    return false;
  });
  return begin;
}

bool FXKWizardPlacement::hasHolder(bool free, bool thisDisk) const {
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_SORT_COMPUTER);
  C(ENGINE_PUSH, ENGINE_SORT_DISK);
  const uint32_t disk = thisDisk ? Q(ENGINE_CUR_DISK) : 0;
  C(ENGINE_SORT_COMPUTER, Q(ENGINE_COMPUTER));
  C(ENGINE_SORT_DISK, disk);
  bool found = false;
  walkSort([&] {
    found = free ? isFree() : isPartition();
    return found;
  });
  C(ENGINE_POP, ENGINE_STACK_MARK);
  return found;
}

bool FXKWizardPlacement::isMarked() const {
  return std::find(marked.begin(), marked.end(), Q(ENGINE_ID)) != marked.end();
}

std::vector<uint32_t> FXKWizardPlacement::partitionSizes() const {
  std::vector<uint32_t> out;
  walkSort([&] {
    if (isPartition()) out.push_back(Q(ENGINE_SIZE));
    return false;
  });
  return out;
}

// ---- places

bool FXKWizardPlacement::fits(const FXKCreatePartitionWizardPlace& place) const {
  const uint64_t sector = std::max<uint32_t>(Q(ENGINE_SECTOR_SIZE), 1);
  const uint64_t need = static_cast<uint64_t>(std::max<int64_t>(size, 0)) / sector;
  // The place's limits are the engine's for the whole result, a logical partition's table room
  // included. A size under the least is one its file system cannot have (a FAT32 volume needs
  // 65536 clusters): queued, the step would only fail at the commit.
  return place.maximum >= need && need >= place.minimum;
}

uint32_t FXKWizardPlacement::fittingFileSystems(int32_t primary) const {
  uint32_t kinds = 0;
  for (const FXKCreatePartitionWizardPlace& p : places) {
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
    if (p.primary == primary && fits(p)) kinds |= 1u << p.fs;
  }
  return kinds;
}

int64_t FXKWizardPlacement::largestPlace() const {
  int64_t best = 0;
  for (const FXKCreatePartitionWizardPlace& p : places) {
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
    best = std::max<int64_t>(best, static_cast<int64_t>(p.maximum) * Q(ENGINE_SECTOR_SIZE));
  }
  return best;
}

int64_t FXKWizardPlacement::smallestMinimum() const {
  int64_t least = INT64_MAX;
  for (const FXKCreatePartitionWizardPlace& p : places) {
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
    least = std::min<int64_t>(least, static_cast<int64_t>(p.minimum) * Q(ENGINE_SECTOR_SIZE));
  }
  return least;
}

const FXKCreatePartitionWizardPlace* FXKWizardPlacement::choosePlace() const {
  const int32_t primary = partitionType != 0 ? 1 : 0;
  for (const FXKCreatePartitionWizardPlace& p : places) {
    if (p.primary != primary || p.fs != fsKind) continue;
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
    if (!fits(p)) continue;
    if (assignLetter == 1) {
      const int bit = driveLetter - 'C';
      if (bit < 0 || bit > 23 || !(p.letters & (1u << bit))) continue;
    }
    return &p;
  }
  return nullptr;
}

bool FXKWizardPlacement::hasPlaceWithLetters() const {
  const int32_t primary = partitionType != 0 ? 1 : 0;
  for (const FXKCreatePartitionWizardPlace& p : places) {
    if (p.primary != primary || p.fs != fsKind || !p.letters) continue;
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
    if (fits(p)) return true;
  }
  return false;
}

namespace {

// The result's entry kind and file system, asked for before its size: the order in which a place's
// limits are read and in which Finish asks for the place, so that every size within a place's
// limits is one the engine then takes. A size asked first is placed as the entry kind the context
// had (a copy's, the source's), where a logical partition lacks the room for its extended
// partition's track and cylinder, and a refused value stays with the context.
void shapeResult(int32_t primary, int32_t kind, uint32_t begin) {
  if (!Q(ENGINE_IS_PRIMARY_LOCKED)) C(ENGINE_PRIMARY, static_cast<uint32_t>(primary));
  C(ENGINE_FS, static_cast<uint32_t>(kind));
  C(ENGINE_BLOCK, 0);
  C(ENGINE_BEGIN, begin);
}

// Probes one kind and type in the free area (d, b) with the open context the caller made; adds the
// place when the engine fills the context.
template <class Open>
void probePlace(std::vector<FXKCreatePartitionWizardPlace>& places, FXKPlanRefusal* refusal, uint32_t d, uint32_t b,
                int32_t kind, int32_t primary, int32_t index, Open open) {
  const bool lettersDirect = Q(ENGINE_CAN_SET_LETTER) != 0;
  // A refusal that is not about room (the volume's errors, no table entry) is the person's answer
  // when no place is found: kept as the engine gave it, before the next question clears it.
  auto note = [&] {
    if (refusal->empty()) *refusal = placeRefusal(Q(ENGINE_ERROR));
  };
  // Without letters set directly the engine predicts one only for a recorded step.
  if (!lettersDirect) wizardOpenMark();
  open();
  note();
  shapeResult(primary, kind, b);
  note();
  const uint32_t maximum = Q(ENGINE_MAXIMUM);
  note();
  const uint32_t minimum = Q(ENGINE_MINIMUM);
  C(ENGINE_SIZE, maximum);
  note();
  if (Q(ENGINE_IS_CONTEXT_FILLED) && maximum) {
    FXKCreatePartitionWizardPlace p;
    p.disk = static_cast<int32_t>(d);
    p.begin = b;
    p.offset = Q(ENGINE_FULL_BEGIN) - b;
    p.maximum = maximum;
    p.minimum = minimum;
    p.fs = kind;
    p.primary = primary;
    const uint32_t letter = Q(ENGINE_LETTER) & 0xFFFF;
    if (letter >= 'C' && letter <= 'Z') p.letters = 1u << (letter - 'C');
    if (lettersDirect) p.letters |= Q(ENGINE_FREE_LETTERS);
    p.index = index;
    places.push_back(p);
  }
  if (!lettersDirect) wizardUndoStep();
  C(ENGINE_FLUSH, 0);
}

// The free areas reached after exactly n partitions of the sort scope, as (disk, begin).
std::vector<std::pair<uint32_t, uint32_t>> freeAreasAfter(uint32_t n) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t seen = 0;
  walkSort([&] {
    if (isPartition()) return ++seen > n;
    if (seen == n && isFree() && Q(ENGINE_IS_CREATABLE)) {
      const uint32_t d = Q(ENGINE_CUR_DISK);
      if (Q(ENGINE_DISK_IS_READ_WRITE)) out.emplace_back(d, Q(ENGINE_BEGIN));
    }
    return false;
  });
  return out;
}

// The file-system checks of the marked partitions: the engine knows how far a volume may shrink
// only once its file system was checked. A volume the engine cannot lock refuses the gathering; one
// whose check fails keeps its size (its minimum stays unknown, so nothing shrinks it).
bool checkMarked(const std::vector<uint32_t>& marked) {
  for (uint32_t id : marked) {
    C(ENGINE_ID, id);
    if (!Q(ENGINE_HOLDER)) continue;
    if (!C(ENGINE_LOCK, 1)) return false;
    if (!Q(ENGINE_CHECK)) C(ENGINE_CHECK, 0);
  }
  return true;
}

bool reselect(uint32_t d, uint32_t b) {
  C(ENGINE_CUR_DISK, d);
  C(ENGINE_FIND_INTERIOR, b);
  return Q(ENGINE_HOLDER) != 0;
}

}  // namespace

bool FXKWizardPlacement::collectCreatePlaces(uint32_t n) {
  const size_t before = places.size();
  for (const auto& area : freeAreasAfter(n)) {
    // Plain names, not a structured binding: the probe's lambda captures them.
    const uint32_t d = area.first, b = area.second;
    for (int32_t k = 0; k <= 7; ++k) {
      if (!IsFsKindValid(k)) continue;
      for (int32_t primary = 0; primary <= 1; ++primary) {
        if (!reselect(d, b)) continue;
        if (!Q(primary ? ENGINE_IS_CREATABLE_PRI : ENGINE_IS_CREATABLE_LOG)) continue;
        probePlace(places, &refusal, d, b, k, primary, static_cast<int32_t>(n), [&] {
          C(ENGINE_CREATE, 0);
          C(ENGINE_DISK, d);
        });
      }
    }
    reselect(d, b);
  }
  return places.size() > before;
}

bool FXKWizardPlacement::collectCopyPlaces(uint32_t n) {
  const size_t before = places.size();
  const uint32_t d = Q(ENGINE_CUR_DISK);
  const uint32_t b = freeBeginAfter(n);
  if (!b || !isFree()) return false;
  // Free space where the table has no entry left for a partition: no place for a reason that is
  // not the room.
  if (reselect(d, b) && !Q(ENGINE_IS_CREATABLE) && refusal.empty()) refusal = placeRefusal(kEngineNoPlace);
  for (int32_t k = 0; k <= 8; ++k) {
    if (!FsKindsCompatible(k, sourceFs)) continue;
    for (int32_t primary = 0; primary <= 1; ++primary) {
      if (!reselect(d, b) || !Q(ENGINE_IS_CREATABLE) || !Q(ENGINE_DISK_IS_READ_WRITE)) continue;
      if (!Q(primary ? ENGINE_IS_CREATABLE_PRI : ENGINE_IS_CREATABLE_LOG)) continue;
      probePlace(places, &refusal, d, b, k, primary, static_cast<int32_t>(n), [&] {
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(sourceDisk));
        C(ENGINE_ID, static_cast<uint32_t>(sourceId));
        C(ENGINE_COPY, 0);
        C(ENGINE_DISK, static_cast<uint32_t>(targetDisk));
      });
    }
  }
  reselect(d, b);
  return places.size() > before;
}

// ---- free space

int64_t FXKWizardPlacement::gatherFreeSpace(int64_t where, uint32_t count, bool shrink,
                                            const std::vector<uint32_t>* sizes) {
  const bool growing = where < 0;
  const uint32_t growing_id = growing ? static_cast<uint32_t>(-where) : 0;
  const uint32_t front = growing ? count : static_cast<uint32_t>(where);
  auto wanted = [&](uint32_t i) -> uint32_t { return sizes && i >= 1 && i <= sizes->size() ? (*sizes)[i - 1] : 0; };
  // The size partition i keeps: a marked one (never swap) shrinks to the size asked for it, or with
  // none asked to its shrink target; every other keeps its size.
  auto sizeOf = [&](uint32_t i, const FXKWizardExtent& now) -> uint32_t {
    if (!shrink || !isMarked() || now.fs == 7) return now.fullSize;
    if (sizes) return wanted(i) ? wanted(i) : now.fullSize;
    const uint32_t m = shrinkTarget(now.minimum);
    return now.minimum && m < now.fullSize ? m : now.fullSize;
  };

  // Partitions in front move to the start of their free range, the marked ones shrinking first.
  uint32_t grow_at = 0;
  for (uint32_t i = 1; i <= front; ++i) {
    selectPartition(i);
    const uint32_t id = Q(ENGINE_ID);
    if (growing && id == growing_id) {
      grow_at = i;
      break;
    }
    const FXKWizardExtent now = probeExtent(id);
    if (!now.known) continue;
    const uint32_t s = sizeOf(i, now);
    placeExtent(id, now, now.freeBegin, s);
  }
  if (growing && !grow_at) grow_at = count + 1;

  // Partitions behind move to the end of their free range, the marked ones shrinking first.
  const uint32_t stop = growing ? grow_at : static_cast<uint32_t>(where) + 1;
  for (uint32_t n = count; n >= stop && n >= 1; --n) {
    selectPartition(n);
    const uint32_t id = Q(ENGINE_ID);
    if (growing && id == growing_id) break;
    const FXKWizardExtent now = probeExtent(id);
    if (!now.known) continue;
    const uint32_t s = sizeOf(n, now);
    placeExtent(id, now, now.freeBegin + now.freeSize - s, s);
  }
  C(ENGINE_FLUSH, 0);

  // What the gathering made.
  if (!growing) {
    uint32_t seen = 0;
    int64_t bytes = 0;
    walkSort([&] {
      if (isPartition()) {
        ++seen;
        return false;
      }
      if (seen >= static_cast<uint32_t>(where) && isFree()) {
        bytes = static_cast<int64_t>(Q(ENGINE_SIZE)) * Q(ENGINE_SECTOR_SIZE);
        return true;
      }
      return false;
    });
    return bytes;
  }
  C(ENGINE_PUSH, ENGINE_STACK_MARK);
  C(ENGINE_PUSH, ENGINE_TMP);
  C(ENGINE_TMP, 1);
  C(ENGINE_ID, growing_id);
  const uint32_t type = Q(ENGINE_TYPE);
  int32_t grownKind = static_cast<int32_t>(Q(ENGINE_FS));
  C(ENGINE_CONTEXT, 0);
  C(ENGINE_TYPE, type);
  uint32_t best = Q(ENGINE_MAXIMUM);
  uint32_t room = Q(ENGINE_FREE_SIZE);
  if (best < room) {
    for (int32_t j = 0; j <= 8; ++j) {
      if (!FsKindsCompatible(j, grownKind)) continue;
      C(ENGINE_FS, static_cast<uint32_t>(j));
      const uint32_t m = Q(ENGINE_MAXIMUM);
      if (m > best) {
        grownKind = j;
        best = m;
        if (best >= room) break;
      }
    }
    if (best < room) room = best;
  }
  fsKind = grownKind;
  const int64_t sector = Q(ENGINE_SECTOR_SIZE);
  C(ENGINE_FLUSH, 0);
  C(ENGINE_POP, ENGINE_STACK_MARK);
  return static_cast<int64_t>(room) * sector;
}

namespace {

// The shares of the room still missing, taken from each marked partition in proportion to what it
// can give, and never below what the shrinking probe reached (the file system's minimum and its
// margin): a share that would pass it is capped there.
std::vector<uint32_t> shareOut(const std::vector<uint32_t>& now, const std::vector<uint32_t>& shrunk,
                               const std::vector<bool>& takes, uint64_t missing) {
  uint64_t can = 0, givers = 0;
  for (size_t i = 0; i < now.size(); ++i)
    if (takes[i] && i < shrunk.size() && shrunk[i] < now[i]) can += now[i] - shrunk[i], ++givers;
  std::vector<uint32_t> out = now;
  if (can == 0) return out;
  // The engine rounds every new end and begin to a cylinder, which can cost each giver up to two
  // cylinders of what it was asked to give: that much more is asked, within what they can give.
  const uint64_t cylinder = uint64_t{Q(ENGINE_MAX_HEAD) + 1} * Q(ENGINE_MAX_SECT);
  missing = std::min<uint64_t>(can, missing + 2 * cylinder * givers);
  for (size_t i = 0; i < now.size(); ++i) {
    if (!takes[i] || i >= shrunk.size() || shrunk[i] >= now[i]) continue;
    const long double part = static_cast<long double>(now[i] - shrunk[i]) * missing / can;
    const uint64_t give = std::min<uint64_t>(static_cast<uint64_t>(part), now[i] - shrunk[i]);
    out[i] = static_cast<uint32_t>(now[i] - give);
  }
  return out;
}

std::vector<bool> markedFlags(const FXKWizardPlacement& w) {
  std::vector<bool> out;
  walkSort([&] {
    if (isPartition()) out.push_back(w.isMarked());
    return false;
  });
  return out;
}

}  // namespace

// The wizard's own reason, where the engine was not asked or holds none by now.
bool FXKWizardPlacement::refuse(int32_t why) {
  refusal = FXKPlanRefusal();
  refusal.kind = why;
  return false;
}

bool FXKWizardPlacement::makeRoom() {
  FXKCreatePartitionWizardPlace p;
  // No place of the chosen kind holds the size any more (the disk changed since the limits).
  if (!choosePlaceInto(&p)) return refuse(FXKPlanRefusal::kNoPlace);
  wizardOpenMark();
  const uint32_t n = countPartitions();
  const uint64_t sector = std::max<uint32_t>(Q(ENGINE_SECTOR_SIZE), 1);
  const uint64_t need = static_cast<uint64_t>(size) / sector;

  gatherFreeSpace(p.index, n, false);
  const std::vector<uint32_t> now = partitionSizes();
  std::vector<uint32_t> sizes = now;
  freeBeginAfter(static_cast<uint32_t>(p.index));
  const uint64_t have = isFree() ? Q(ENGINE_SIZE) : 0;
  if (have < need + p.offset) {
    const std::vector<bool> takes = markedFlags(*this);
    gatherFreeSpace(p.index, n, true);
    const std::vector<uint32_t> shrunk = partitionSizes();
    sizes = shareOut(now, shrunk, takes, p.offset + need - have);
  }
  // Taken back to the mark; the sizes are then made for real, in the step the caller opened.
  wizardUndoStep();
  C(ENGINE_TMP, 0);
  gatherFreeSpace(p.index, n, true, &sizes);
  chosen_ = p;
  chosen_.begin = freeBeginAfter(static_cast<uint32_t>(p.index));
  if (isFree()) return true;
  // The neighbours' moves the engine turned down were dropped one by one on the way, so the engine
  // holds no reason of its own by now: the wizard gives its own.
  return refuse(FXKPlanRefusal::kNoRoom);
}

bool FXKWizardPlacement::growPartition() {
  const uint32_t id = growId;
  if (!id) return false;
  const uint32_t n = countPartitions();
  const uint64_t sector = std::max<uint32_t>(Q(ENGINE_SECTOR_SIZE), 1);
  const uint32_t need = static_cast<uint32_t>(static_cast<uint64_t>(size) / sector);
  const uint32_t disk = Q(ENGINE_CUR_DISK);

  wizardOpenMark();
  gatherFreeSpace(-static_cast<int64_t>(id), n, false);
  const std::vector<uint32_t> now = partitionSizes();
  C(ENGINE_CUR_DISK, disk);
  const uint32_t room = probeExtent(id).freeSize;
  std::vector<uint32_t> sizes = now;
  if (room < need) {
    std::vector<bool> takes = markedFlags(*this);
    gatherFreeSpace(-static_cast<int64_t>(id), n, true);
    const std::vector<uint32_t> shrunk = partitionSizes();
    sizes = shareOut(now, shrunk, takes, need - room);
  }
  const int32_t grownKind = fsKind;
  wizardUndoStep();
  C(ENGINE_TMP, 0);
  gatherFreeSpace(-static_cast<int64_t>(id), n, true, &sizes);
  fsKind = grownKind;
  C(ENGINE_CUR_DISK, disk);
  const FXKWizardExtent grown = probeExtent(id);
  C(ENGINE_ID, id);
  C(ENGINE_CONTEXT, 0);
  C(ENGINE_BEGIN, grown.freeBegin);
  C(ENGINE_SIZE, need);
  if (static_cast<uint32_t>(fsKind) != Q(ENGINE_FS)) C(ENGINE_FS, static_cast<uint32_t>(fsKind));
  if (contextFilled(&refusal)) return true;
  // Not filled without a word from the engine: the room gathered around it was too little.
  if (refusal.empty()) refusal.kind = FXKPlanRefusal::kNoRoom;
  return false;
}

bool FXKWizardPlacement::choosePlaceInto(FXKCreatePartitionWizardPlace* out) const {
  const FXKCreatePartitionWizardPlace* p = choosePlace();
  if (!p) return false;
  *out = *p;
  return true;
}

namespace {

void finishResult(const FXKWizardPlacement& w, int32_t kind, uint32_t begin) {
  shapeResult(w.partitionType != 0 ? 1 : 0, kind, begin);
  if (w.partitionType == 2) C(ENGINE_ACTIVE, 1);
  C(ENGINE_SIZE, static_cast<uint32_t>(static_cast<uint64_t>(w.size) / std::max<uint32_t>(Q(ENGINE_SECTOR_SIZE), 1)));
  if (Q(ENGINE_CAN_SET_LETTER) && w.assignLetter == 1) C(ENGINE_LETTER, w.driveLetter);
  if (LabelLengthOfFsKind(kind) && w.labelBytes) {
    // The bytes for the kind the engine now holds, which the label is checked against.
    uint8_t bytes[64] = {};
    if (w.labelBytes(static_cast<int32_t>(Q(ENGINE_FS)), bytes)) C(ENGINE_LABEL, EngineText(bytes, sizeof bytes));
  }
}

}  // namespace

bool FXKWizardPlacement::queueCreate(bool useFreeBegin, FXKPlanRefusal* why) const {
  const FXKCreatePartitionWizardPlace* p = choosePlace();
  if (!p) return false;
  const FXKCreatePartitionWizardPlace place = *p;
  if (useFreeBegin) {
    // The gathered area: the free holder after the place's partitions.
    freeBeginAfter(static_cast<uint32_t>(place.index));
  } else {
    reselect(static_cast<uint32_t>(place.disk), place.begin);
  }
  C(ENGINE_CREATE, 0);
  C(ENGINE_DISK, static_cast<uint32_t>(place.disk));
  finishResult(*this, place.fs, useFreeBegin ? Q(ENGINE_FREE_BEGIN) : place.begin);
  return contextFilled(why);
}

bool FXKWizardPlacement::queueCopy(FXKPlanRefusal* why) const {
  const FXKCreatePartitionWizardPlace* p = choosePlace();
  if (!p) return false;
  const FXKCreatePartitionWizardPlace place = *p;
  const uint32_t begin = chosen_.disk == place.disk && chosen_.begin ? chosen_.begin : place.begin;
  C(ENGINE_CUR_DISK, static_cast<uint32_t>(sourceDisk));
  C(ENGINE_ID, static_cast<uint32_t>(sourceId));
  C(ENGINE_COPY, 0);
  C(ENGINE_DISK, static_cast<uint32_t>(targetDisk));
  finishResult(*this, place.fs, begin);
  return contextFilled(why);
}

// ---- limits and the queued step

FXKWizardPlacement::Limits FXKWizardPlacement::computeSizeLimits() {
  refusal = FXKPlanRefusal();
  switch (kind) {
    case kCreate: {
      C(ENGINE_SORT_COMPUTER, Q(ENGINE_COMPUTER));
      places.clear();
      C(ENGINE_CUR_DISK, 0);
      for (C(ENGINE_DISK_NEXT, 0); Q(ENGINE_CUR_DISK); C(ENGINE_DISK_NEXT, 0)) {
        const uint32_t disk = Q(ENGINE_CUR_DISK);
        C(ENGINE_SORT_DISK, disk);
        const uint32_t n = countPartitions();
        for (uint32_t i = 0; i <= n; ++i) collectCreatePlaces(i);
        C(ENGINE_CUR_DISK, disk);
      }
      if (places.empty()) return kLimitsNoPlace;
      maximumSize = size = largestPlace();
      minimumSize = smallestMinimum();
      return kLimitsOk;
    }
    case kCreateFromFree: {
      if (!targetDisk) return kLimitsRefused;
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      if (!C(ENGINE_DISK_LOCK, 1) || !C(ENGINE_DISK_CHECK, 0) || !checkMarked(marked)) return kLimitsRefused;
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      C(ENGINE_SORT_COMPUTER, Q(ENGINE_COMPUTER));
      C(ENGINE_SORT_DISK, static_cast<uint32_t>(targetDisk));
      places.clear();
      const uint32_t n = countPartitions();
      for (uint32_t c = 0; c <= n; ++c) {
        wizardOpenMark();
        const int64_t f = gatherFreeSpace(c, n, true);
        C(ENGINE_TMP, 1);
        if (f > 0) collectCreatePlaces(c);
        wizardUndoStep();
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      }
      if (places.empty()) return kLimitsNoPlace;
      maximumSize = size = largestPlace();
      minimumSize = smallestMinimum();
      return kLimitsOk;
    }
    case kIncrease: {
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      maximumSize = minimumSize = size = 0;
      if (Q(ENGINE_DISK_IS_READ_WRITE)) {
        if (!C(ENGINE_DISK_LOCK, 1) || !C(ENGINE_DISK_CHECK, 0) || !checkMarked(marked)) return kLimitsRefused;
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
        C(ENGINE_SORT_COMPUTER, Q(ENGINE_COMPUTER));
        C(ENGINE_SORT_DISK, static_cast<uint32_t>(targetDisk));
        C(ENGINE_ID, growId);
        minimumSize = static_cast<int64_t>(Q(ENGINE_SIZE)) * Q(ENGINE_SECTOR_SIZE);
        const uint32_t n = countPartitions();
        wizardOpenMark();
        maximumSize = size = gatherFreeSpace(-static_cast<int64_t>(growId), n, true);
        wizardUndoStep();
      }
      if (maximumSize <= minimumSize) return kLimitsNoGrowth;
      return kLimitsOk;
    }
    case kCopy: {
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(sourceDisk));
      C(ENGINE_ID, static_cast<uint32_t>(sourceId));
      if (!C(ENGINE_LOCK, 1)) {
        refusal = placeRefusal(Q(ENGINE_ERROR));
        return kLimitsRefused;
      }
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      if (!C(ENGINE_DISK_LOCK, 1) || !C(ENGINE_DISK_CHECK, 0) || !checkMarked(marked)) return kLimitsRefused;
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      C(ENGINE_SORT_COMPUTER, Q(ENGINE_COMPUTER));
      C(ENGINE_SORT_DISK, static_cast<uint32_t>(targetDisk));
      places.clear();
      wizardOpenMark();
      gatherFreeSpace(copyIndex, countPartitions(), true);
      C(ENGINE_TMP, 1);
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
      collectCopyPlaces(static_cast<uint32_t>(copyIndex));
      wizardUndoStep();
      if (places.empty()) return kLimitsNoPlace;
      maximumSize = largestPlace();
      minimumSize = smallestMinimum();
      size = sourceSize > maximumSize ? maximumSize : sourceSize >= minimumSize ? sourceSize : minimumSize;
      return kLimitsOk;
    }
    default:
      return kLimitsRefused;
  }
}

namespace {

// The step's frame: the one step the wizard queues, opened by its own mark with journaling on;
// the neighbours' changes and the result all go into it, so one undo takes everything back. On
// failure the step is taken back.
template <class Body>
bool queueStep(int* steps, FXKPlanRefusal* why, const std::u16string& name, Body body) {
  C(ENGINE_FLUSH, 0);
  C(ENGINE_TMP, 0);
  stepMark(name);
  *steps = 1;
  *why = FXKPlanRefusal();
  const bool ok = body();
  C(ENGINE_FLUSH, 0);
  // The undo answers for itself: the engine's reason, unless the body kept it already, is read
  // first. A step the engine dropped keeps its own reason; the flush that dropped it answers its
  // own. (The error value is read first: any other question clears it.)
  if (ok) {
    *why = FXKPlanRefusal();
  } else if (why->empty()) {
    const uint32_t answered = Q(ENGINE_ERROR);
    const uint32_t dropped = Q(ENGINE_REFUSED_STEP_ERROR);
    *why = refusalOf(FXKPlanRefusal::kStep, dropped ? dropped : answered);
  }
  C(ENGINE_TMP, 1);
  if (!ok) EngineUndoRedo(false, false, 0);
  if (!ok) *steps = 0;
  return ok;
}

}  // namespace

bool FXKWizardPlacement::undoQueued() {
  if (!stepsQueued_) return true;
  C(ENGINE_FLUSH, 0);
  const bool ok = EngineUndoRedo(false, false, static_cast<uint32_t>(stepsQueued_ - 1));
  stepsQueued_ = 0;
  return ok;
}

bool FXKWizardPlacement::finishCreate() {
  const FXKCreatePartitionWizardPlace* p = choosePlace();
  if (!p) return refuse(FXKPlanRefusal::kNoPlace);
  const uint32_t disk = static_cast<uint32_t>(p->disk);
  return queueStep(&stepsQueued_, &refusal, createStepName, [&] {
    C(ENGINE_CUR_DISK, disk);
    C(ENGINE_SORT_DISK, disk);
    if (kind == kCreateFromFree && !makeRoom()) return false;
    return queueCreate(kind == kCreateFromFree, &refusal);
  });
}

bool FXKWizardPlacement::finishIncrease() {
  return queueStep(&stepsQueued_, &refusal, increaseStepName, [&] {
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
    C(ENGINE_SORT_DISK, static_cast<uint32_t>(targetDisk));
    return growPartition();
  });
}

bool FXKWizardPlacement::finishCopy() {
  return queueStep(&stepsQueued_, &refusal, copyStepName, [&] {
    C(ENGINE_CUR_DISK, static_cast<uint32_t>(targetDisk));
    C(ENGINE_SORT_DISK, static_cast<uint32_t>(targetDisk));
    if (!makeRoom()) return false;
    return queueCopy(&refusal);
  });
}

bool FXKWizardPlacement::finish() {
  refusal = FXKPlanRefusal();
  switch (kind) {
    case kIncrease:
      return finishIncrease();
    case kCopy:
      return finishCopy();
    default:
      return finishCreate();
  }
}
