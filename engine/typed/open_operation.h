#pragma once
// The operation the window keeps open while a dialog is up (a resize, a format, a new partition, a
// copy ...), read and set by name: its place and size, their limits, its file system and that file
// system's parameters. The dialog's controls read it on every refresh and set each value the person
// gives; a value the engine refuses (one it could not make a whole operation of) is taken back and
// answered as an error value, so the operation stays as it was and OK queues nothing of it.
//
// The operation itself is opened and queued by the window's preparation and queue; here it is only
// read and changed. Every call asks the engine as it stands now: nothing is cached.
#include <array>
#include <cstdint>
#include <string>

#include "engine/typed/typed_engine.h"

// The values of the open operation a single control binds to (a spinner, a slider): the first
// four the person sets, the others the engine answers.
enum class OperationValue : uint8_t {
  kBegin,        // the sector the partition begins at, as the engine places it
  kSize,         // its size in sectors, as placed
  kInodeBytes,   // bytes per i-node of an ext2/ext3 volume
  kRootEntries,  // root directory entries of a FAT12/16 volume
  kMinimumSize,  // the least size the operation allows (sectors)
  kMaximumSize,  // the most, for a partition at the start of its free area
  kFreeSpace,    // the space the volume leaves free (sectors)
};

// Whether the person can set that value (the limits are the engine's to answer).
constexpr bool IsSettable(OperationValue value) {
  return value == OperationValue::kBegin || value == OperationValue::kSize || value == OperationValue::kInodeBytes ||
         value == OperationValue::kRootEntries;
}

// A range of sectors of the disk.
struct SectorRange {
  uint32_t begin = 0, size = 0;
  uint64_t end() const { return uint64_t{begin} + size; }
};

// The least and the most size the operation allows, in sectors.
struct SizeLimits {
  uint32_t minimum = 0, maximum = 0;
};

// What the cluster table shows of one cluster size: the volume's free clusters and the bytes its
// files fill.
struct ClusterUse {
  uint32_t freeClusters = 0;
  uint64_t usefulBytes = 0;
};

// The engine's reasons for its last refusal, read before anything else asks it: the error of the
// request it answered last, and that of a step it dropped from the pending list.
struct RefusalReasons {
  uint32_t answered = 0, dropped = 0;
  // The one that stands for the refusal: a dropped step's, else the request's.
  uint32_t reason() const { return dropped ? dropped : answered; }
};

// The file system's own error of the last resize or format it refused, with its words.
struct ResizerError {
  uint32_t code = 0;
  std::string text;
};

// A volume label as the engine keeps it: 64 bytes in the file system's own encoding.
using LabelBytes = std::array<uint8_t, 64>;

// An operation opened only to try it (does it fit that place?): while the trial lives the engine's
// values and selection are kept aside; at its end the operation is closed and they stand again.
class OperationTrial {
 public:
  OperationTrial();
  ~OperationTrial();
  OperationTrial(const OperationTrial&) = delete;
  OperationTrial& operator=(const OperationTrial&) = delete;
};

class OpenOperation {
 public:
  // Whether an operation is open, and whether it is the making of a new partition.
  static bool isOpen();
  static bool isCreation();
  // Whether the engine can make a whole operation of the values it holds now.
  static bool isFilled();

  // A bound value as it stands; set answers the value the engine made of it (a begin or size
  // aligned as the engine keeps it), or the error of a value it refused, which is taken back.
  static uint32_t value(OperationValue which);
  static EngineResult<uint32_t> set(OperationValue which, int64_t value);
  // Sets a value as given, nothing taken back: for trying values in turn (the engine's word on it).
  static EngineResult<bool> setAsGiven(OperationValue which, uint32_t value);
  // The partition's own value of that parameter given as the operation's first: the engine fills
  // an open operation from its first parameter. Does nothing to one filled already.
  static void fillWithOwn(OperationValue which);

  // Where the partition lies as the operation places it, and the free area it may take.
  static SectorRange place();
  static SectorRange freeArea();
  // The volume's own size in the operation (its data, without a logical partition's table): 0
  // until the operation is filled.
  static uint32_t volumeSize();
  // Where the volume itself lies (its data, after a logical partition's table).
  static SectorRange volumePlace();
  static SizeLimits sizeLimits();
  static uint32_t minimumSize();
  static uint32_t maximumSize();
  // The disk's sector size in bytes and its cylinder in sectors (0 when the disk names none).
  static uint32_t sectorSize();
  static uint64_t cylinderSectors();
  // The disk, begin and size set as given, the engine's word on each (nothing taken back: a place
  // is tried whole, its values in this order).
  static uint32_t disk();
  static EngineResult<bool> setDisk(uint32_t disk);
  static EngineResult<bool> setBegin(uint32_t begin);
  static EngineResult<bool> setSize(uint32_t size);

  // The file-system kind (FS_* of generic/fs_kind.h; 0 none) and its cluster size in sectors.
  static uint32_t fileSystem();
  static EngineResult<bool> setFileSystem(uint32_t kind);
  static uint32_t clusterSize();
  // Whether the engine chooses the cluster size (the person asked for none).
  static bool clusterChosenByEngine();
  // 0 lets the engine choose.
  static EngineResult<bool> setClusterSize(uint32_t sectors);
  // The cluster size the person asked for, 0 where the engine chooses.
  static uint32_t askedClusterSize();
  static ClusterUse clusterUse();

  // Primary or logical, and whether the engine leaves that choice to the person.
  static bool isPrimary();
  static bool isPrimaryLocked();
  static EngineResult<bool> setPrimary(bool primary);

  // The partition-table type byte.
  static uint32_t partitionType();
  static EngineResult<bool> setPartitionType(uint32_t type);

  // The volume label.
  static LabelBytes label();
  static EngineResult<bool> setLabel(const LabelBytes& label);

  // The drive letter ('C'..'Z', anything else none) and the letters still free ('C' bit 0).
  static uint32_t letter();
  // The letter with the engine's flags in its upper half, as setLetter takes it back whole.
  static uint32_t letterSetting();
  static uint32_t freeLetters();
  static EngineResult<bool> setLetter(uint32_t letter);

  // Whether a pending step formats the partition already (the format's preparation notes it).
  static bool formattedByAPendingStep();
  // The passes a delete or a wipe overwrites the data with (0: the data stays).
  static void setWipePasses(uint32_t passes);
  static uint32_t wipePasses();

  // The holder (partition or free area) the engine has selected, by its id (typed_engine.h's
  // SelectPartition selects one).
  static uint32_t selectedHolder();
  // Opens the plain change operation (a resize or move: the cluster table's) or a copy on the
  // selected partition, and closes whatever operation is open without queueing it.
  static EngineResult<bool> openChange();
  static EngineResult<bool> openCopy();
  static void close();

  // The engine's reasons for what it refused last; ask before anything else.
  static RefusalReasons lastRefusal();
  static ResizerError resizerError();
  static uint32_t resizerErrorCode();
};
