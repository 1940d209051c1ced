#pragma once
// The pending operations as the user reads them: one formatted text per queued step, in queue
// order (the engine operations one step plans are one entry), each with a weight taken from the engine's work estimate so that the commit window can
// move its total bar as the engine announces each step. Rebuilt from engine queries whenever a
// window needs it; one report per process (GUI thread, or the engine's thread while it holds the
// engine lock).
//
// Beside it: the application's user-defined operations, found by the id the engine keeps in a
// step's user property.
#include <cstdint>

#include "app/wstring.h"

struct FXKOperationReportEntry {
  FXKOperationReportEntry* next = nullptr;
  FXKOperationReportEntry* prev = nullptr;
  FXWString text;
  uint32_t weight = 0;
  // The engine operations the step is carried out as (a conversion labels its volume first, a
  // wizard's step moves the neighbours before its result): one step notice each at the commit.
  // The entry shows the last of them, the step's result; the weight is theirs together.
  uint32_t parts = 1;
  // Where the step's result lies on its disk (placed: the step leaves a partition there).
  bool placed = false;
  uint64_t first_sector = 0;
  uint64_t last_sector = 0;
};

// Where the commit stands in the report. index is 1-based (0: before the first entry); done is the
// sum of the weights of the entries passed, total the sum of all of them.
struct FXKOperationReportCursor {
  FXKOperationReportEntry* current = nullptr;
  uint32_t index = 0;
  uint32_t part = 0;  // the step notices the current entry has taken
  uint32_t count = 0;
  uint32_t done = 0;
  uint32_t total = 0;
};

// Rebuilds the report from the engine's pending-operation list (the backup list when backup is
// set) and moves the cursor to entry start.
void buildOperationReport(uint32_t start, bool backup);
void clearOperationReport();
// One engine step notice: the cursor passes the current entry once the entry has had a notice
// for each of its parts (the first notice enters the first entry). Nothing happens past the last
// entry.
void AdvanceOperationReport();
void SeekOperationReport(uint32_t n);

FXKOperationReportEntry* operationReportFirst();
// The report of the queued steps as the pending list shows it: every entry in queue order, each
// followed by its result's place and a line feed. Builds and clears the report.
FXWString pendingOperationsText();
const FXKOperationReportCursor& operationReportCursor();

// A step of the application's own (the engine's user-property operation). Objects link themselves
// into the application's list while they live.
class FXKUserPVOperation {
 public:
  FXKUserPVOperation(uint32_t id, uint32_t key);
  virtual ~FXKUserPVOperation();
  FXKUserPVOperation(const FXKUserPVOperation&) = delete;
  FXKUserPVOperation& operator=(const FXKUserPVOperation&) = delete;

  uint32_t id() const { return id_; }
  uint32_t key() const { return key_; }
  // Writes the step's description.
  virtual void describe(FXWString& text) const;

 private:
  friend FXKUserPVOperation* FindUserOperationById(uint32_t id);
  friend FXKUserPVOperation* FindUserOperationByKey(uint32_t key);
  FXKUserPVOperation() = default;  // the list's sentinel
  static FXKUserPVOperation& sentinel();
  FXKUserPVOperation* next_ = this;
  FXKUserPVOperation* prev_ = this;
  uint32_t id_ = 0;
  uint32_t key_ = 0;
};

// Null when no living object carries the id (or the key).
FXKUserPVOperation* FindUserOperationById(uint32_t id);
FXKUserPVOperation* FindUserOperationByKey(uint32_t key);
