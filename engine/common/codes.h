#pragma once
// The engine's one code space: every number EngineQuery and EngineCommand take, named
// ENGINE_ + keyword. The same keywords are the words of the boot-time script. The codes, their
// keywords, what answers each and what the journal does with it are rows of
// library/engine_codes.def.
#include <cstdint>
#include <span>

#include "library/engine_codes.h"

// What a query of a code reads, and what the journal does with the command.
enum class EngineAnswer : uint8_t { kEngine, kComputer, kDisk, kHolder, kFileSystem };
enum class EngineJournal : uint8_t { kRecorded, kBookkeeping, kMode };

struct EngineCodeRow {
  uint32_t code;
  const char* name;     // without ENGINE_
  const char* keyword;  // null for a code without one
  EngineAnswer answered_by;
  EngineJournal journal;
};

// Every row of the table, by number.
std::span<const EngineCodeRow> EngineCodeTable();

// The last parameter code a stored resize keeps: ENGINE_INDEX up to this, one stored value each.
constexpr uint32_t kEngineStoredResizeLast = 75;

// The error values of the interface, read with ENGINE_ERROR.
enum EngineErrorValue : uint32_t {
  kEngineOk = 0,
  kEngineNoContext = 1,
  kEngineNoRoom = 2,
  kEngineNoDisk = 3,
  kEngineNoWriter = 4,
  kEngineMinimumFailed = 5,
  kEngineUnknownCode = 6,
  kEngineNoHolder = 7,
  kEngineApplyFailed = 8,
  kEngineNoSourceDisk = 11,
  kEngineNoPlace = 12,
  kEngineLabelFailed = 13,
  kEngineStackEmpty = 14,
  kEngineCheckFailed = 15,
  kEnginePlanFailed = 16,
  kEngineTypeRefused = 17,
  kEngineLimitsUnknown = 18,
  kEngineNoComputer = 19,
  kEngineInconsistent = 20,
  kEngineBackupFailed = 21,
  kEngineReadOnlyDisk = 22,
  kEngineUserRefused = 23,
  kEngineWipeFailed = 24,
  // A recorded step whose result, once aligned, is the partition as it stands: nothing is queued.
  kEngineNothingChanges = 25,
  // The running system holds the partition or another partition of its disk (mounted, active
  // swap, a device stacked on it); ENGINE_IN_USE says why.
  kEngineInUse = 26,
  // The partition's file system has errors, or a layout the engine reads but does not change: it
  // is not moved, resized or copied as a file system. ENGINE_RESIZER_ERROR and its text give the
  // file system's own error, which its information keeps (ENGINE_FS_ERROR).
  kEngineVolumeErrors = 29,
  // The start did not hand the engine's parts to each other (ConnectEngineParts): a change of
  // the model without the table layer's analysis, or a journal record without the interface's
  // command body, is refused rather than half done.
  kEngineNotConnected = 32,
};

// The keyword of a code, or null for a code without one. Code 0 is "unknown".
const char* scriptKeyword(uint32_t code);
// The code of a keyword, or -1 when no code has it.
int64_t ScriptCodeOfKeyword(const char* keyword);
// Number of codes with a keyword.
uint32_t ScriptKeywordCount();

// The table's columns of one code; a number outside the table reads as answered by the engine
// and recorded.
constexpr EngineAnswer EngineCodeAnswer(uint32_t code) {
  switch (code) {
#define ENGINE_CODE(name, number, keyword, answered_by, journal) \
  case number: return EngineAnswer::answered_by;
#include "library/engine_codes.def"
#undef ENGINE_CODE
    default: return EngineAnswer::kEngine;
  }
}
constexpr EngineJournal EngineCodeJournal(uint32_t code) {
  switch (code) {
#define ENGINE_CODE(name, number, keyword, answered_by, journal) \
  case number: return EngineJournal::journal;
#include "library/engine_codes.def"
#undef ENGINE_CODE
    default: return EngineJournal::kRecorded;
  }
}

// Modes, sort settings, runner codes, cancel, error, lock, checks and the stack marker: the
// codes the journal never records.
constexpr bool IsBookkeepingCode(uint32_t code) { return EngineCodeJournal(code) != EngineJournal::kRecorded; }
// Codes whose push and pop are not recorded and are restored as they are.
constexpr bool IsModeCode(uint32_t code) { return EngineCodeJournal(code) == EngineJournal::kMode; }
