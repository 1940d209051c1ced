#pragma once
// The operating system's volume of a partition, as the volume layer manages it. Partitions own
// their handler; the computer makes new ones.
#include <cstdint>

class partition_holder;

class vol_handler {
 public:
  virtual ~vol_handler() = default;
  // A handler for the same volume, for a copied table tree.
  virtual vol_handler* Clone() const = 0;
  // Lock flags of the volume; 2 = no OS volume to lock.
  virtual uint32_t GetLockState() const = 0;
  virtual bool Lock(partition_holder* owner, uint32_t id, uint32_t flags) = 0;
  virtual void Unlock(partition_holder* owner, uint32_t mode) = 0;
  virtual uint32_t GetVolumeNumber() const = 0;
  virtual bool HasOsHandle() const = 0;
  virtual uint8_t GetCachedLetter() const = 0;
  virtual void SetCachedLetter(uint8_t letter) = 0;
  virtual bool CreateVolume(partition_holder* owner) = 0;
  virtual bool DeleteVolume(partition_holder* owner) = 0;
  virtual bool SetLetter(uint8_t letter) = 0;
};
