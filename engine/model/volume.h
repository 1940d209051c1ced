#pragma once
// The operating system's volume of a partition. Before the engine writes to a partition the OS
// has mounted it locks the volume; when a lock fails the application is asked what to do, and
// the work can be deferred to the boot-time run.
#include <cstdint>
#include <memory>
#include <string>

class partition_holder;

// lock_flags bits.
enum VolumeLock : uint32_t {
  kLockWork = 1u << 0,       // locked for work on the partition
  kLockDelete = 1u << 1,     // locked before its OS volume is deleted
  kLockDeferred = 1u << 2,   // the lock and the work wait for the boot-time run
  kLockExclusive = 1u << 3,
};

// The releases the engine makes besides a single bit, named by the bits they clear.
inline constexpr uint32_t kUnlockWorkOrExclusive = kLockWork | kLockExclusive;  // what ENGINE_LOCK took
inline constexpr uint32_t kUnlockWorkAndDelete = kLockWork | kLockDelete;
inline constexpr uint32_t kUnlockWorkAndDeferred = kLockWork | kLockDeferred;
inline constexpr uint32_t kUnlockAllButExclusive = kLockWork | kLockDelete | kLockDeferred;

class vol_handler {
 public:
  explicit vol_handler(uint32_t initial_flags) : lock_flags(initial_flags) {}
  virtual ~vol_handler();
  vol_handler(const vol_handler&) = delete;
  vol_handler& operator=(const vol_handler&) = delete;

  virtual vol_handler* Clone() = 0;
  virtual bool IsOpen() const = 0;
  virtual uint32_t GetVolumeNumber() const = 0;
  virtual uint8_t GetLetter() const = 0;
  virtual const char16_t* GetVolumeName() const { return nullptr; }
  virtual void SetCachedLetter(uint8_t letter) = 0;
  virtual uint32_t GetInfo() = 0;
  virtual void Close() = 0;
  virtual bool CreateVolume(partition_holder* partition) = 0;
  virtual bool DeleteVolume() = 0;
  virtual bool ExtendVolume(uint64_t sectors) = 0;
  // The list of files held open on the volume, in the layout the application reads; null when
  // it cannot be had.
  virtual std::unique_ptr<uint8_t[]> GetOpenedFiles() { return nullptr; }
  virtual const char16_t* RefreshName() { return nullptr; }
  virtual uint64_t GetStatistics() = 0;
  virtual bool LockMode1() = 0;
  virtual bool LockMode2() = 0;
  virtual bool LockMode3() = 0;
  virtual bool SetLetter() = 0;
  virtual bool Dismount() = 0;
  virtual bool UnlockOs() = 0;
  virtual void ResetHandle() = 0;

  // Takes the lock bits in flags for the partition with this id; false when the user cancelled
  // or the request is refused.
  bool Lock(uint32_t flags, uint32_t id, bool quiet);
  void Unlock(uint32_t mode);

  // Shorter names the rest of the engine asks with.
  uint32_t GetLockState() const { return lock_flags; }
  bool HasOsHandle() const { return IsOpen(); }
  uint8_t GetCachedLetter() const { return GetLetter(); }

  uint8_t ignore_failure = 0;
  // Why the running system holds the partition's volume (mounted, swap, a device stacked on it);
  // empty when it does not.
  std::string in_use;
  uint32_t lock_flags;
  vol_handler* twin = nullptr;
  uint8_t delete_mark = 0;

 protected:
  void LinkTwin(vol_handler* copy);
  void SyncTwin();
};

// ResetHandle on the handler and its twin.
void ResetHandles(vol_handler* handler);

// How many volumes wait for the boot-time run (non-zero: a restart is needed first), and the
// stamp pending operations take.
uint32_t DeferredCount();
uint32_t DeferredStamp();
void ResetDeferredStamp();
void ResetVolumeCounters();
