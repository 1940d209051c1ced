#include "engine/typed/partition_properties.h"

#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/typed/kept_state.h"

namespace {

using typed_detail::C;
using typed_detail::CText;
using typed_detail::Q;

// Makes that disk current: 0, or the error that stood in the way.
uint32_t SelectCheckedDisk(uint32_t disk) {
  if (!Q(ENGINE_COMPUTER)) return kEngineNoComputer;
  MakeDiskCurrent(disk);
  if (disk == 0 || CurrentDisk() != disk) return kEngineNoDisk;
  return 0;
}

// Makes the partition with that id on that disk current: 0, or the error that stood in the way.
uint32_t SelectCheckedPartition(uint32_t disk, uint32_t id) {
  if (const uint32_t error = SelectCheckedDisk(disk)) return error;
  SelectPartition(id);
  if (id == 0 || Q(ENGINE_ID) != id || !Q(ENGINE_IS_PARTITION) || CurrentDisk() != disk) return kEngineNoHolder;
  return 0;
}

// ext2's options answer 2 when on.
bool On(uint32_t code) { return Q(code) == 2; }

}  // namespace

EngineResult<PartitionProperties> ReadPartitionProperties(uint32_t disk, uint32_t id) {
  if (!Q(ENGINE_COMPUTER)) return EngineResult<PartitionProperties>::failed(kEngineNoComputer);
  typed_detail::KeptState kept;
  if (const uint32_t error = SelectCheckedPartition(disk, id)) return EngineResult<PartitionProperties>::failed(error);
  PartitionProperties p;
  p.sectorSize = Q(ENGINE_SECTOR_SIZE);
  p.fileSystemSize = Q(ENGINE_FS_SIZE);
  p.checked = Q(ENGINE_CHECK) != 0;
  p.checkError = Q(ENGINE_FS_ERROR);
  if (p.checkError) p.checkErrorText = CText(Q(ENGINE_FS_ERROR_TEXT));
  p.bootSectors = Q(ENGINE_BOOT);
  p.fatSectors = Q(ENGINE_FAT);
  p.fatCount = Q(ENGINE_FATS);
  p.rootEntries = Q(ENGINE_ROOT_ENTRIES);
  p.rootEntriesUsed = Q(ENGINE_ROOT_USED);
  p.journalSectors = Q(ENGINE_JOURNAL);
  p.sparseSuperblocks = On(ENGINE_OPT_EXT2_SPARSE_SUPER);
  p.fileTypesInFolders = On(ENGINE_OPT_EXT2_FILETYPE);
  p.largeFiles = On(ENGINE_OPT_EXT2_LARGE_FILE);
  p.blockSectors = Q(ENGINE_BLOCK);
  p.blocks = Q(ENGINE_BLOCKS);
  p.blocksBad = Q(ENGINE_BLOCKS_BAD);
  p.freeKnown = Q(ENGINE_IS_FREE_KNOWN) != 0;
  p.blocksFree = Q(ENGINE_BLOCKS_FREE);
  p.inodeBytes = Q(ENGINE_INODE);
  p.inodes = Q(ENGINE_INODES);
  p.inodesFree = Q(ENGINE_INODES_FREE);
  p.bytesPerInode = Q(ENGINE_INODE_BYTES);
  p.files = Q(ENGINE_FILES);
  p.folders = Q(ENGINE_DIRS);
  p.hardLinks = Q(ENGINE_LINKS_HARD);
  p.symbolicLinks = Q(ENGINE_LINKS_SYM);
  p.blockDevices = Q(ENGINE_DEVS_BLK);
  p.characterDevices = Q(ENGINE_DEVS_CHAR);
  p.sockets = Q(ENGINE_SOCKETS);
  p.fifos = Q(ENGINE_FIFOS);
  p.structureErrors = Q(ENGINE_STRUCT_ERRS);
  return {p, 0};
}

EngineResult<DiskProperties> ReadDiskProperties(uint32_t disk) {
  if (!Q(ENGINE_COMPUTER)) return EngineResult<DiskProperties>::failed(kEngineNoComputer);
  typed_detail::KeptState kept;
  if (const uint32_t error = SelectCheckedDisk(disk)) return EngineResult<DiskProperties>::failed(error);
  DiskProperties d;
  d.sectorSize = Q(ENGINE_SECTOR_SIZE);
  d.sectorsPerTrack = Q(ENGINE_MAX_SECT);
  d.heads = uint64_t{Q(ENGINE_MAX_HEAD)} + 1;
  d.cylinders = uint64_t{Q(ENGINE_MAX_CYL)} + 1;
  d.interfaceType = Q(ENGINE_DISK_IFACE_TYPE);
  d.interfaceHost = Q(ENGINE_DISK_IFACE_HOST);
  d.interfaceBus = Q(ENGINE_DISK_IFACE_BUS);
  d.interfaceTarget = Q(ENGINE_DISK_IFACE_TARGET);
  return {d, 0};
}

// Not between a stack mark and its pop: the check is the engine's own work on the partition, not
// a walk, and runs in the engine's ordinary modes. The selection is put back by hand.
EngineResult<bool> CheckFileSystem(uint32_t disk, uint32_t id) {
  if (!Q(ENGINE_COMPUTER)) return EngineResult<bool>::failed(kEngineNoComputer);
  const uint32_t keptDisk = Q(ENGINE_CUR_DISK), keptId = Q(ENGINE_ID);
  uint32_t error = SelectCheckedPartition(disk, id);
  bool checked = false;
  if (!error) {
    C(ENGINE_LOCK, 1);
    C(ENGINE_CHECK, 1);
    // The check may leave another holder current; the answer is the partition's own.
    C(ENGINE_ID, id);
    checked = Q(ENGINE_CHECK) != 0;
    C(ENGINE_LOCK, 0);
  }
  if (keptDisk && Q(ENGINE_CUR_DISK) != keptDisk) C(ENGINE_CUR_DISK, keptDisk);
  if (keptId && Q(ENGINE_ID) != keptId) C(ENGINE_ID, keptId);
  if (error) return EngineResult<bool>::failed(error);
  return {checked, 0};
}

void CancelEngineWork() { C(ENGINE_CANCEL_FLAG, 1); }
void ClearEngineCancel() { C(ENGINE_CANCEL_FLAG, 0); }
