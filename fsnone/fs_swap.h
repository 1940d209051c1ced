#pragma once
// Linux swap areas, recognised, created and resized by their first page.
#include "generic/fs.h"

namespace resizer {

class LinuxSwapProcessor : public FSProcessor {
 public:
  LinuxSwapProcessor();

  fs_kind GetFsKind() const override { return FS_LINUXSWAP; }
  void Open() override;
  void Check(bool quick, bool fix, const partition_info* known) override {}
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void CopyFrom(FSProcessor* source) override;
  // A swap area is made anew at its destination; nothing of the old one is kept.
  bool CopyReadsSource() const override { return false; }
  void Format() override;
  void Backup(FSProcessor* target, backup_reader* reader) override;
};

FSProcessor* NewLinuxSwapProcessor();

}  // namespace resizer
