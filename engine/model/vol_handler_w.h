#pragma once
// A partition's OS volume as the raw-disk library manages it.
#include <string>

#include "engine/model/volume.h"
#include "platform/glacis.h"

class vol_handler_w : public vol_handler {
 public:
  // Without OS volume: lock state 2, no handle.
  vol_handler_w();
  // From an OS volume the library opened: takes over the handle.
  vol_handler_w(gsHandle handle, uint32_t number, uint8_t letter, std::u16string name);
  ~vol_handler_w() override;

  vol_handler* Clone() override;
  bool IsOpen() const override { return handle_ != nullptr; }
  uint32_t GetVolumeNumber() const override { return number_; }
  uint8_t GetLetter() const override { return letter_; }
  const char16_t* GetVolumeName() const override { return name_.empty() ? nullptr : name_.c_str(); }
  void SetCachedLetter(uint8_t letter) override { letter_ = letter; }
  uint32_t GetInfo() override;
  void Close() override;
  bool CreateVolume(partition_holder* partition) override;
  bool DeleteVolume() override;
  bool ExtendVolume(uint64_t sectors) override;
  std::unique_ptr<uint8_t[]> GetOpenedFiles() override;
  const char16_t* RefreshName() override;
  uint64_t GetStatistics() override;
  bool LockMode1() override;
  bool LockMode2() override;
  bool LockMode3() override;
  bool SetLetter() override;
  bool Dismount() override;
  bool UnlockOs() override;
  void ResetHandle() override;

 private:
  gsHandle handle_ = nullptr;
  uint32_t number_ = 0;
  uint8_t letter_ = 0;
  std::u16string name_;
};
