#pragma once
// The raw processor: a partition without a recognised file system handled as plain sectors.
// It copies and moves them, wipes the start and end on format, keeps a FAT or NTFS boot
// sector's location-dependent fields right, and is the target of backups.
#include "generic/fs.h"

namespace resizer {

class NoFSProcessor : public FSProcessor {
 public:
  NoFSProcessor();

  fs_kind GetFsKind() const override { return FS_NONE; }
  void Open() override;
  void Check(bool quick, bool fix, const partition_info* known) override {}
  void SnapshotCheck() override {}
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void CopyFrom(FSProcessor* source) override;
  void Format() override;
  void Backup(FSProcessor* target, backup_reader* reader) override;
  void UpdateBootSector(const fs_params& params) override;
  void SetInfo(const partition_info& info) override;
  void GetSnapshotBitmap(snapshot_boundaries* boundaries, bitmap* used) override;

  uint8_t update_boot = 0;  // sector 0 is a boot sector whose geometry and hidden sectors follow the place
  uint32_t hidden = 0;      // hidden-sector value to write: start - params.base

 private:
  void RewriteBootFields(uint8_t* sector, uint32_t hidden_sectors) const;
  void RewriteBootSector();
  void CarryTrackedSectors(FSProcessor* source);
};

FSProcessor* NewNoFSProcessor();

}  // namespace resizer
