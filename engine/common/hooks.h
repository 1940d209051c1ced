#pragma once
// The engine's only way back to the application: two tables of function slots that the
// application fills at start-up. An unset slot has a fixed default, so the engine also runs
// without any application.
#include <cstdint>

struct journal_record;

// Table 1: the course of an operation.
using LayoutHook = int (*)(int phase, int one);
using ProgressHook = int (*)(uint32_t done, uint32_t total);
using RunnerIdleHook = int (*)();
using StepHook = int (*)(int code);
using OperationReleaseHook = void (*)(uint32_t id);
using RunnerHook = int (*)(void* runner, uint32_t value);
using OperationQueryHook = int (*)(uint32_t journal_id, uint32_t old_value, uint32_t* new_value);
using ScanProgressHook = int (*)(uint32_t holder_id, int kind, uint32_t done, uint32_t total);
using OperationValueHook = void (*)(uint32_t journal_id, uint32_t* old_value, uint32_t* new_copy, uint32_t* new_value,
                                    uint32_t* estimate);
using MessageHook = int (*)(uint32_t disk_number, uint32_t word, int operation, int error_code, const char* text,
                            uint32_t further);

// Table 2: questions asked while disk work runs.
using RescanHook = int (*)(int flag);
using IoErrorHook = int (*)(uint32_t disk_number, int op, uint64_t sector);
using LockFailedHook = int (*)(uint32_t id_word, uint32_t info, void* open_files);
using WaitHook = int (*)(uint32_t word, uint32_t done, uint32_t total);

// Answers to the disk-error question.
enum IoErrorAnswer : int { kIoAbort = 1, kIoIgnoreAll = 3, kIoRetry = 5, kIoSkip = 2 };
// A bit of the lock-failed question's info word: the running system holds the volume (mounted,
// active swap, a device stacked on it), so no answer but giving up or waiting can free it here.
inline constexpr uint32_t kLockFailedInUse = 1u << 1;
// Answers to the lock-failed question.
enum LockFailedAnswer : int {
  kLockGiveUp = 1,
  kLockIgnore = 3,
  kLockPostpone = 4,
  kLockRetry = 5,
  kLockDismount = 6
};

void SetProgressHook(ProgressHook);
ProgressHook GetProgressHook();
void SetStepHook(StepHook);
StepHook GetStepHook();
void SetOperationReleaseHook(OperationReleaseHook);
OperationReleaseHook GetOperationReleaseHook();
void SetOperationQueryHook(OperationQueryHook);
OperationQueryHook GetOperationQueryHook();
void SetScanProgressHook(ScanProgressHook);
ScanProgressHook GetScanProgressHook();
void SetOperationValueHook(OperationValueHook);
OperationValueHook GetOperationValueHook();
void SetMessageHook(MessageHook);
MessageHook GetMessageHook();
void SetIoErrorHook(IoErrorHook);
IoErrorHook GetIoErrorHook();
void SetLockFailedHook(LockFailedHook);
LockFailedHook GetLockFailedHook();
void SetWaitHook(WaitHook);
WaitHook GetWaitHook();

int CallLayoutHook(int phase, int one);
int CallProgressHook(uint32_t done, uint32_t total);
int CallRunnerIdleHook();
int CallStepHook(int code);
void CallOperationReleaseHook(uint32_t id);
int CallRunnerHook(void* runner, uint32_t value);
int CallOperationQueryHook(uint32_t journal_id, uint32_t old_value, uint32_t* new_value);
int CallScanProgressHook(uint32_t holder_id, int kind, uint32_t done, uint32_t total);
void CallOperationValueHook(uint32_t journal_id, uint32_t* old_value, uint32_t* new_copy, uint32_t* new_value,
                            uint32_t* estimate);
int CallMessageHook(uint32_t disk_number, uint32_t word, int operation, int error_code, const char* text,
                    uint32_t further);
int CallRescanHook(int flag);
int CallIoErrorHook(uint32_t disk_number, int op, uint64_t sector);
int CallLockFailedHook(uint32_t id_word, uint32_t info, void* open_files);
int CallWaitHook(uint32_t word, uint32_t done, uint32_t total);

// (done, total) of the checks and the volume locking.
uint32_t* GetProgressCounters();
uint32_t* GetWaitCounters();

// Clears every slot and counter; part of the engine's process-wide reset.
void ResetHooks();
