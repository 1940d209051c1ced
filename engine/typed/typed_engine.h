#pragma once
// The window's typed view of the engine, above the numbered interface (which stays the engine's
// door: the journal and the boot-time script speak it). A snapshot is taken once per refresh and
// read as plain values; a step is built by names (its parameters set, its limits read) and queued
// whole or not at all. The engine's error is a value of the answer, never state to read after.
//
// Every call takes the engine as it finds it and leaves the caller's selection and modes as they
// were: the walks run between a stack mark and its pop.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// A value, or the engine's error value (kEngine* of engine/common/codes.h) that stood in its way.
template <class T>
struct EngineResult {
  T value{};
  uint32_t error = 0;
  bool ok() const { return error == 0; }
  static EngineResult failed(uint32_t error) { return EngineResult{T{}, error}; }
};

// A partition as the engine shows it (sectors of its disk).
struct PartitionSnapshot {
  uint32_t id = 0;
  uint32_t begin = 0, size = 0;
  uint32_t type = 0;  // the partition-table type byte
  uint32_t fs = 0;    // the file-system kind
  bool primary = false;
  bool active = false;
};

// An unallocated range of a disk (sectors).
struct FreeAreaSnapshot {
  uint32_t begin = 0, size = 0;
};

struct DiskSnapshot {
  uint32_t number = 0;  // the engine's disk number, from 1
  uint32_t sectorSize = 0;
  uint64_t sectors = 0;
  std::vector<PartitionSnapshot> partitions;  // in disk order
  std::vector<FreeAreaSnapshot> freeAreas;    // in disk order
};

struct MachineSnapshot {
  std::vector<DiskSnapshot> disks;  // in the engine's order
  const DiskSnapshot* disk(uint32_t number) const;
  const PartitionSnapshot* partition(uint32_t disk, uint32_t id) const;
};

// The disks of the current computer as they stand in the engine now, pending steps included.
// Fails with kEngineNoComputer when no computer is open.
EngineResult<MachineSnapshot> TakeMachineSnapshot();

// One step of the pending list, built in the order a person gives it: the selection, the operation
// and its parameters. Each set answers the engine's error for that value; the first refused value
// makes queue() take the whole step back and answer that error. A builder that is never queued
// takes its step back when it ends.
class StepBuilder {
 public:
  explicit StepBuilder(std::u16string_view name);
  ~StepBuilder();
  StepBuilder(const StepBuilder&) = delete;
  StepBuilder& operator=(const StepBuilder&) = delete;

  // Selects the partition (or other holder) with that id on that disk.
  EngineResult<bool> select(uint32_t disk, uint32_t id);
  // Opens the operation (ENGINE_CONTEXT, ENGINE_CREATE, ENGINE_COPY ...) on the selection.
  EngineResult<bool> open(uint32_t operation);
  // Sets one parameter of the open operation.
  EngineResult<bool> set(uint32_t code, uint32_t value);
  // A limit or value of the open operation as the engine answers it now (ENGINE_MINIMUM ...).
  EngineResult<uint32_t> read(uint32_t code) const;
  // Queues the step: answers the error of the first refused value, or of the engine's refusal of
  // the step as a whole; the step is then not in the pending list.
  EngineResult<bool> queue();

 private:
  EngineResult<bool> command(uint32_t code, uint32_t value);
  void close();
  bool open_ = false;
  bool queued_ = false;
  uint32_t firstError_ = 0;
  uint32_t stepsBefore_ = 0;
};
