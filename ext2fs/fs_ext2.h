#pragma once
// ext2 and ext3 file systems with 128-byte inodes and block maps: open, check, lay out, format
// and label. Volumes with features outside that set are recognised, described and left alone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generic/fs.h"
#include "library/array.h"
#include "library/bitmap.h"

namespace resizer {

class Ext2Relocation;

class Ext2fsProcessor : public FSProcessor {
 public:
  Ext2fsProcessor();
  ~Ext2fsProcessor() override;

  fs_kind GetFsKind() const override { return FS_EXT2; }
  void Open() override;
  void Check(bool quick, bool fix, const partition_info* known) override;
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void CopyFrom(FSProcessor* source) override;
  void Format() override;
  void Backup(FSProcessor* target, backup_reader* reader) override;
  void UpdateBootSector(const fs_params& params) override;
  void GetInfo(partition_info& info) override;
  void DescribeRefused(partition_info& info) override;
  void SetInfo(const partition_info& info) override;
  void SetLabel(const fs_params& params) override;
  sectors_in_use SectorsInUse() const override;
  // The superblock as it is on the disk now, the descriptors and every group's bitmaps.
  uint64_t StateFingerprint() override;

  // Block size in bytes.
  uint32_t BlockBytes() const { return block * sector_size; }
  uint32_t BackupGroupCount() const;
  // Blocks taken by the layout itself: superblock and descriptor copies, bitmaps, inode tables
  // and the blocks before the first data block.
  uint64_t LayoutOverhead() const;
  uint32_t GroupStart(uint32_t group) const { return first_data_block + group * blocks_per_group; }
  uint32_t GroupEnd(uint32_t group) const;
  bool HasBackup(uint32_t group) const;
  uint32_t DescriptorField(uint32_t group, size_t field) const;
  bool IsExt3() const { return GetFsKind() == FS_EXT3; }
  // An ext3 journal outside the volume (no journal inode); nothing is changed on such a volume.
  bool HasExternalJournal() const;

  std::vector<uint8_t> super;        // the 1024-byte superblock
  std::vector<uint8_t> descriptors;  // 32 bytes per group
  uint32_t last_reserved_inode = 0;
  uint32_t reserved_inode_blocks = 0;
  uint32_t blocks_per_group = 0;
  uint32_t inodes_per_block = 0;
  uint32_t inodes_per_group = 0;
  uint32_t itable_blocks = 0;  // inode-table blocks per group
  uint32_t first_data_block = 0;
  uint32_t groups = 0;
  uint32_t descriptor_blocks = 0;
  uint32_t inode_count = 0;
  uint32_t inodes_free = 0;
  uint32_t addresses_per_block = 0;

  uint32_t links_hard = 0, links_sym = 0, devs_blk = 0, devs_char = 0, sockets = 0, fifos = 0;
  uint32_t used_data_blocks = 0;
  uint32_t data_need = 0;
  uint32_t used_end = 0;  // end of used space in blocks
  uint32_t used_inodes = 0;
  uint32_t bytes_per_inode = 0;
  bool inode_ratio = false;
  uint32_t options = 0;
  bool large_files = false;
  bool filetype_toggled = false;
  bool dynamic = false;
  // Open refused the volume for its features or version only: every geometry test before passed.
  bool version_refused = false;
  std::string refused_features;  // what made Open refuse the version, for the person to read

  int64_t journal_inode = -1;  // inode number - 1
  uint32_t journal_blocks = 0;
  uint32_t journal_total = 0;
  std::vector<uint32_t> journal_list;  // a new journal's blocks: indirect ones first

  bitmap claimed;    // every metadata block and every data block of every file
  bitmap map_dir;    // indirect blocks and directory data blocks
  bitmap inode_map;  // used inodes
  bitmap xattr_map;  // extended-attribute blocks (only while checking)
  // The block bitmaps as the last full check read them (blocks before the first data block
  // set); empty before one.
  bitmap marked_used;
  counted_bitmap inode_ranks;
  packed_array link_counters;
  packed_array file_types;  // directory-entry type of each used inode, by rank
  std::vector<uint8_t> reserved_copy;
  std::vector<uint8_t> boot_area;  // the first 1024 bytes written with the superblock copies
  // Every group's block and inode bitmap (one block each, in group order) as ReadGroupBitmaps
  // last read them, with the descriptors that placed them; emptied when a check is done.
  std::vector<uint8_t> group_block_maps, group_inode_maps, maps_descriptors;
  // Where every block and inode of a checked source goes; made by the layout calculation of a copy.
  std::unique_ptr<Ext2Relocation> relocation;

 protected:
  // Reads the superblock and sets the layout values; Open with every test of the format.
  void ReadSuperblock();
  void ReadDescriptors();
  // Reads both bitmaps of every group after ReadDescriptors, sorted into runs: without flex
  // groups a group's two bitmaps lie side by side, so each group costs one request, not two.
  void ReadGroupBitmaps();
  // Whether group_block_maps and group_inode_maps hold what the current descriptors place.
  bool GroupBitmapsRead() const;
  void RefuseUnfinishedJournal() const;
  void RefuseUnsupportedChange() const;
  void SetLayoutFromSuperblock();
  // Fills the superblock and descriptors for this processor's layout (format and copies).
  void BuildSuperblock();
  void WriteJournal();
  // Writes the superblock and the descriptor table to every backup group from first_group on.
  void WriteSuperblockCopies(uint32_t first_group, bool count_progress);
  // The sectors WriteSuperblockCopies(first_group) writes, each (first sector, count).
  std::vector<std::pair<uint64_t, uint32_t>> SuperblockCopyRuns(uint32_t first_group) const;
  void ReadInode(uint32_t index, uint8_t* out);
  // The superblock copy in memory, written at byte 1024 of the volume.
  void WritePrimarySuperblock();
  // Inode 8 of a new journal laid out in journal_list.
  void PutJournalInode(uint8_t* inode, uint32_t now) const;
  // Plans the copy of a checked source into this layout; refuses what the copy could not finish.
  void PlanRelocation(Ext2fsProcessor& source);

 private:
  friend class Ext2Checker;
  friend class Ext2Relocation;
  bool DoCalculateParameters(const fs_params& params, uint32_t ratio);
};

class Ext3fsProcessor : public Ext2fsProcessor {
 public:
  fs_kind GetFsKind() const override { return FS_EXT3; }
};

FSProcessor* NewExt2fsProcessor();
FSProcessor* NewExt3fsProcessor();

}  // namespace resizer
