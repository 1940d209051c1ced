// Every file-system processor built into the program, one row each. Adding a processor: its
// folder (a CMakeLists.txt calling tabulon_folder_library, and a factory function), and one row
// here. The folder is linked through TABULON_PROCESSORS in the top CMakeLists.txt, which already
// names every processor folder of the tree.
#include "ext2fs/fs_ext2.h"
#include "fat/fat16.h"
#include "fat/fat32.h"
#include "fsnone/fs_none.h"
#include "fsnone/fs_swap.h"
#include "ntfs/fs_ntfs.h"
#include "reiserfs/fs_reis.h"
#include "generic/driver/iface.h"

namespace resizer {
namespace {

struct registered_processor {
  fs_kind kind;
  fs_processor_factory factory;
};

constexpr registered_processor kFileSystems[] = {
    {FS_EXT3, &NewExt3fsProcessor},
    {FS_EXT2, &NewExt2fsProcessor},
    {FS_FAT16, &NewFAT16Processor},
    {FS_FAT32, &NewFAT32Processor},
    {FS_LINUXSWAP, &NewLinuxSwapProcessor},
    {FS_NTFS, &NewNTFSProcessor},
    {FS_REISERFS, &NewReiserFSProcessor},
};

}  // namespace

void RegisterNoFSProcessor() { SetFSProcessorFactory(FS_NONE, &NewNoFSProcessor); }

void RegisterFileSystems() {
  for (const registered_processor& p : kFileSystems) SetFSProcessorFactory(p.kind, p.factory);
}

}  // namespace resizer
