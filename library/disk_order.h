#pragma once
// The rank of a disk's interface kind in the order disks are listed and lettered: with the BIOS
// order (mode true) IDE disks come first, as a BIOS boots them; otherwise SCSI disks lead. Kinds:
// 1 SCSI, 3 IDE, 4, 7 USB, 8 ATA RAID; every other kind (0 unknown, image files) ranks last.
#include <cstdint>

inline int DiskInterfaceRank(uint32_t kind, bool bios_order) {
  switch (kind) {
    case 1: return bios_order ? 2 : 0;
    case 3: return bios_order ? 0 : 1;
    case 8: return bios_order ? 1 : 2;
    case 4: return 3;
    case 7: return 4;
    default: return 5;
  }
}
