#pragma once
// FAT12 and FAT16: one kind, the width following from the cluster count; the root directory
// is a fixed region after the FATs.
#include "fat/fat_base.h"

namespace resizer {

// Clusters below this count have 12-bit entries, below the next 16-bit entries; the boundaries
// every other reader of FAT volumes uses.
inline constexpr uint32_t kFat12Below = 4085;
inline constexpr uint32_t kFat16Below = 65525;
// The kernel and fsck.fat read this count as FAT12, blkid as FAT16; no new layout has it.
inline constexpr uint32_t kFat12Disputed = 4084;
// A new FAT12/16 layout stays this far below the FAT16 limit.
inline constexpr uint32_t kFat16LayoutMax = 65518;

class FAT16Processor : public FATProcessor {
 public:
  FAT16Processor();

  fs_kind GetFsKind() const override { return FS_FAT16; }
  void Open() override;
  void GetInfo(partition_info& info) override;
  void SetInfo(const partition_info& info) override;

  void ApplyRootEntries(const fs_params& params) override;
  uint32_t GetNeededClusters() const override;
  uint32_t GetFirstDataSector() const override;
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
  uint8_t* FixedRootEntries(uint32_t* count) override;
  uint32_t FatWidth() const override { return Is12() ? 12 : 16; }
  void KeepRootOf(const FATProcessor& source) override {
    root_sectors_ = static_cast<const FAT16Processor&>(source).root_sectors_;
  }

 private:
  bool Is12() const { return blocks < kFat12Below; }
  uint32_t RootStart() const { return first_data_sector - root_sectors_; }
  void ReadRoot();

  uint32_t root_sectors_ = 0;
  // The root size was asked for: it is laid out as asked, never grown to line the data area up with
  // the source's clusters (the plan, made without the disk, could not show such growth).
  bool root_asked_ = false;
  std::unique_ptr<AlignedBuffer> root_buffer_;
};

FSProcessor* NewFAT16Processor();

}  // namespace resizer
