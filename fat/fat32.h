#pragma once
// FAT32: 28-bit entries, the root directory an ordinary chain, an information sector and a
// backup boot sector in the reserved area.
#include "fat/fat_base.h"

namespace resizer {

class FAT32Processor : public FATProcessor {
 public:
  fs_kind GetFsKind() const override { return FS_FAT32; }
  void Open() override;
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void SetInfo(const partition_info& info) override;

  bool IsClusterSizeTooSmall() const override;
  void WriteBackupBootSector(const uint8_t* sector) override;
  void PrepareSystemArea() override;
  bool LayoutForClusterSize(const fs_params& params, FSProcessor* source) override;
  uint32_t GetFATSectors(uint32_t clusters) const override;
  void QueueRootDirectory() override;
  int32_t GetEntryFirstCluster(const uint8_t* entry) const override;
  void LoadFATCopy(uint32_t copy) override;
  void WriteVolumeLabel() override;
  void WriteBootSector() override;
  void UpdateBlockBitmap(uint32_t first, uint32_t count, const uint8_t* fat) override;
  void LoadBootCode(uint8_t* sector, uint32_t kind) override;
  bool AddAlignment(uint32_t sectors) override;
  uint32_t FatWidth() const override { return 32; }
};

FSProcessor* NewFAT32Processor();

}  // namespace resizer
