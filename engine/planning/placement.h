#pragma once
// The engine work of the partition wizard: where the new, copied or grown partition can go and how
// large it can be, gathering free space by shrinking and moving the partitions the person marked,
// and queueing it all as one pending step (the neighbours' changes, then the result), which one
// undo takes back whole. Everything goes through the numbered interface; no window is needed,
// so the rules can be driven against an engine alone. A neighbour never shrinks below the minimum
// the engine answers for its file system, nor a swap area at all, and one that only moves never gets
// smaller (one leaving the disk's first track gains that track at its end).
//
// Sizes are sectors of the current disk unless a name says bytes. Probes leave no trace: the ones
// that must change the layout run as a journal step named "MARK" and are undone again, the others
// run in temporary mode and are flushed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One possible place of the result.
struct FXKCreatePartitionWizardPlace {
  int32_t disk = 0;
  uint32_t begin = 0;    // first sector of the free area
  uint32_t offset = 0;   // from the free area's begin to the result's usable begin
  uint32_t maximum = 0;  // largest size of the result
  uint32_t minimum = 0;  // smallest size of the result
  int32_t fs = 0;        // file-system kind the probe used
  int32_t primary = 0;   // 1 primary, 0 logical
  uint32_t letters = 0;  // bit n: drive letter 'C' + n is possible
  int32_t index = 0;     // partitions in sort order in front of the free area
};

// Where a partition stands and may stand, as the engine's context answers it (sectors).
struct FXKWizardExtent {
  bool known = false;
  uint32_t freeBegin = 0, freeSize = 0, fullBegin = 0, fullSize = 0, minimum = 0, maximum = 0, fs = 0;
};

// Why the engine turned a place or a step down, read the moment it did (any later question clears
// it): the window words it, the planning only keeps it.
struct FXKPlanRefusal {
  enum Kind : int32_t {
    kNone = 0,
    kPlace = 1,  // a place refused for a reason not about its room (the volume's errors, no table entry)
    kStep = 2,   // a finishing step the engine did not fill or dropped
    kNoRoom = 3, // the neighbours could not be moved or shrunk far enough, and the engine said no more
    kNoPlace = 4, // no free place of the chosen kind holds the size
  };
  int32_t kind = kNone;
  uint32_t error = 0;         // the engine's error value
  uint32_t resizerError = 0;  // the file system's own error code, 0 when it gave none
  std::string resizerText;    // and its own words (the engine's bytes)
  bool empty() const { return kind == kNone; }
};

class FXKWizardPlacement {
 public:
  enum Kind : int32_t { kCreate = 0, kCreateFromFree = 1, kIncrease = 2, kCopy = 3 };
  // What the size limits answer: the size page opens only with kLimitsOk.
  enum Limits : int32_t {
    kLimitsOk = 1,
    kLimitsRefused = 0,     // a disk or volume lock, or the disk check, refused
    kLimitsNoPlace = 2,     // no place with enough free space
    kLimitsNoGrowth = 3,    // the partition cannot grow
  };

  // The person's choices and what the wizard learnt (bytes where named so).
  int32_t kind = kCreate;
  int32_t targetDisk = 0;
  int64_t size = 0;                          // bytes
  int64_t maximumSize = 0, minimumSize = 0;  // bytes
  int32_t partitionType = 0;                 // 0 logical, 1 primary, 2 active
  int32_t fsKind = 6;
  int32_t assignLetter = 1;
  uint8_t driveLetter = 'C';
  // The label the result gets, as the bytes the engine takes for the file-system kind it is asked
  // with; answers false for no label. Unset: no label.
  std::function<bool(int32_t kind, uint8_t out[64])> labelBytes;
  // The names the one queued step gets in the pending list, by what it does (the caller's words).
  std::u16string createStepName, increaseStepName, copyStepName;
  std::vector<FXKCreatePartitionWizardPlace> places;
  int32_t sourceDisk = 0, sourceId = 0, sourceFs = 0;
  int64_t sourceSize = 0;  // bytes
  int32_t copyIndex = 0;
  // The holder ids the person marked to take free space from, and the partition to grow.
  std::vector<uint32_t> marked;
  uint32_t growId = 0;
  // The engine's reason when the size limits found no place or a finish was refused, read before
  // the probes' undo answered in its stead; empty when the engine gave none worth telling.
  FXKPlanRefusal refusal;

  // Walks and selections in sort order.
  uint32_t countPartitions() const;
  void selectPartition(uint32_t n) const;
  uint32_t partitionIndex(uint32_t id, uint32_t disk) const;
  uint32_t freeBeginAfter(uint32_t n) const;
  // The partitions of the disk in sort order that lie in front of the sector.
  uint32_t partitionsBefore(uint32_t disk, uint32_t sector) const;
  bool hasHolder(bool free, bool thisDisk) const;
  bool isMarked() const;

  // Places.
  // Whether the size asked for lies within the place's limits (on its disk, the current one):
  // no larger than the most it holds and no smaller than the least its file system can be.
  bool fits(const FXKCreatePartitionWizardPlace& place) const;
  // The file-system kinds (bit n: kind n) of the places of that entry kind that fit the size.
  uint32_t fittingFileSystems(int32_t primary) const;
  int64_t largestPlace() const;
  int64_t smallestMinimum() const;
  const FXKCreatePartitionWizardPlace* choosePlace() const;
  bool hasPlaceWithLetters() const;
  bool collectCreatePlaces(uint32_t n);
  bool collectCopyPlaces(uint32_t n);

  // Free space: "where" >= 0 asks for the room after that many partitions, "where" < 0 names the
  // partition with id -where that grows. Answers bytes. sizes, when given, are the sizes every
  // partition is to get (one per partition in sort order), and each change is then queued as a
  // journal step of its own.
  int64_t gatherFreeSpace(int64_t where, uint32_t count, bool shrink, const std::vector<uint32_t>* sizes = nullptr);
  bool makeRoom();
  bool refuse(int32_t why);
  bool growPartition();
  // The result's step filled in; when the engine refuses it, its reason goes to why.
  bool queueCreate(bool useFreeBegin, FXKPlanRefusal* why) const;
  bool queueCopy(FXKPlanRefusal* why) const;

  // The limits on entering the size page, and the steps queued on entering the last page: must be
  // called with journaling off (the interface's normal state).
  Limits computeSizeLimits();
  bool finishCreate();
  bool finishIncrease();
  bool finishCopy();
  bool finish();
  // The steps the last finish queued (one: the neighbours' changes and the result, or none), and
  // taking them back.
  int stepsQueued() const { return stepsQueued_; }
  bool undoQueued();

 private:
  // The sizes every partition of the sort scope has now, in sort order.
  std::vector<uint32_t> partitionSizes() const;
  bool choosePlaceInto(FXKCreatePartitionWizardPlace* out) const;
  FXKCreatePartitionWizardPlace chosen_;
  int stepsQueued_ = 0;
};

// A journal step named "MARK" that the caller undoes again; the probe runs between.
void wizardOpenMark();
void wizardUndoStep();
