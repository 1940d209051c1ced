/*
 * Reads, checks and rewrites the fixed structures of an ext2 or ext3 volume: superblock, group
 * descriptors, bitmaps and the journal's blocks. Open fills super and ReadSuperblock derives the
 * geometry from it; ReadDescriptors needs that geometry, and ReadInode and ReadGroupBitmaps need
 * the descriptors in turn. For output, BuildSuperblock turns the geometry fields back into super
 * and descriptors, and WriteSuperblockCopies puts both into the groups that hold a copy. Problems
 * found on the volume are thrown as errors, while EXT2_INTERNAL marks a state that the program
 * itself should not have reached.
 */
#include "ext2fs/fs_ext2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ext2fs/ext2_disk.h"
#include "library/endian.h"

namespace resizer {

using namespace ext2;

#define EXT2_INTERNAL(text) RESIZER_INTERNAL("ext2fs", "fs_ext2", text)

FSProcessor* NewExt2fsProcessor() { return new Ext2fsProcessor; }
FSProcessor* NewExt3fsProcessor() { return new Ext3fsProcessor; }

// One past the group's last block. The sum is made in 64 bits because it may pass 2^32 near the
// top of the block range, and the minimum cuts the last group at the volume's end: a group
// starting at 16385 with 8192 blocks per group ends at 20000 on a volume of 20000 blocks.
uint32_t Ext2fsProcessor::GroupEnd(uint32_t group) const {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{GroupStart(group)} + blocks_per_group, blocks));
}

bool Ext2fsProcessor::HasBackup(uint32_t group) const { return IsBackupGroup(group, options & kOptionSparse); }

// Counts groups 0 and 1 and then the powers of 3, 5 and 7 below groups. With 30 groups that is 2,
// plus 3, 9, 27, plus 5, 25, plus 7, so 8. The result must agree with what HasBackup says group by
// group, or LayoutOverhead no longer matches what is written.
uint32_t Ext2fsProcessor::BackupGroupCount() const {
  if (!(options & kOptionSparse) || groups < 3) return groups;
  uint32_t count = 2;
  // power is 64 bits wide so that it grows past a large group count and ends the loop instead of
  // wrapping round below it.
  for (uint32_t base : {3u, 5u, 7u})
    for (uint64_t power = base; power < groups; power *= base) ++count;
  return count;
}

// Blocks taken by metadata: superblock and descriptors in the backup groups, two bitmaps and the
// inode table in each group, and what lies before the first data block. With 3 sparse groups, 1
// descriptor block, 256 table blocks and first data block 1: 2 * 2 + 3 * 258 + 1 = 779.
uint64_t Ext2fsProcessor::LayoutOverhead() const {
  return uint64_t{BackupGroupCount()} * (descriptor_blocks + 1) + uint64_t{groups} * (itable_blocks + 2) +
         first_data_block;
}

// Reads from the descriptors held in memory, so they must have been read or built and group must
// be below groups. Fields from kGFreeBlocks on are 16-bit counts, those before it 32-bit block
// numbers.
uint32_t Ext2fsProcessor::DescriptorField(uint32_t group, size_t field) const {
  const uint8_t* d = descriptors.data() + size_t{group} * kDescriptorBytes + field;
  return field >= kGFreeBlocks ? le16(d) : le32(d);
}

// The journal flag with journal inode 0 means the journal lies on another device. The size test
// makes the answer false while no superblock has been loaded.
bool Ext2fsProcessor::HasExternalJournal() const {
  return super.size() == kSuperblockBytes && (le32(super.data() + kSFeatureCompat) & kCompatHasJournal) &&
         le32(super.data() + kSJournalInum) == 0;
}

// The recover flag says the journal still holds transactions to replay. Until that is done the
// metadata on disk may be out of date, and a later replay would write over whatever is changed
// here. super must be loaded.
void Ext2fsProcessor::RefuseUnfinishedJournal() const {
  if (le32(super.data() + kSFeatureIncompat) & kIncompatRecover) throw Error(msg::kUnfinishedTransactions);
}

void Ext2fsProcessor::RefuseUnsupportedChange() const {
  RefuseUnfinishedJournal();
  if (HasExternalJournal()) throw Error(msg::kUnsupportedVersion);
}

void Ext2fsProcessor::Open() {
  // 1. The superblock lies in bytes 1024-2047.
  if (uint64_t{sectors} * sector_size < kSuperblockAt + kSuperblockBytes || sector_size == 0) throw InvalidFileSystem();
  // The check above also throws on a zero sector_size, so the divisions are defined. With 512-byte
  // sectors this reads sectors 2 and 3; with 4096-byte sectors it reads sector 0 alone, and the
  // superblock is then cut out at byte 1024.
  const uint32_t first = kSuperblockAt / sector_size;
  const uint32_t end = (kSuperblockAt + kSuperblockBytes + sector_size - 1) / sector_size;
  {
    // The real size is known only after the superblock has been parsed, so fs_size is raised just
    // far enough to cover this read and put back on both the normal and the throwing way out.
    const uint32_t keep = fs_size;
    fs_size = std::max(fs_size, end);
    AlignedBuffer buffer(size_t{end - first} * sector_size, sector_size);
    try {
      ReadSectors(first, end - first, buffer.data());
    } catch (...) {
      fs_size = keep;
      throw;
    }
    fs_size = keep;
    super.assign(buffer.data() + (kSuperblockAt - first * sector_size),
                 buffer.data() + (kSuperblockAt - first * sector_size) + kSuperblockBytes);
  }
  ReadSuperblock();
}

namespace {

// BuildSuperblock does the reverse, so an option added here needs its bit there and in the known
// masks of ReadSuperblock. The journal is no option: IsExt3 stands for it.
uint32_t OptionsOfFeatures(uint32_t compat, uint32_t incompat, uint32_t ro_compat) {
  uint32_t options = 0;
  if (incompat & kIncompatFiletype) options |= kOptionFiletype;
  if (ro_compat & kRoCompatSparseSuper) options |= kOptionSparse;
  if (ro_compat & kRoCompatLargeFile) options |= kOptionLargeFiles;
  if (compat & kCompatExtAttr) options |= kOptionExtAttr;
  return options;
}

struct FeatureName {
  int word;  // 0 compat, 1 incompat, 2 ro_compat
  uint32_t bit;
  const char* name;
};

// mke2fs's and dumpe2fs's own names, so that the person finds them in what those tools print.
constexpr FeatureName kFeatureNames[] = {
    {0, 0x1, "dir_prealloc"},     {0, 0x2, "imagic_inodes"},   {0, 0x4, "has_journal"},
    {0, 0x8, "ext_attr"},         {0, 0x10, "resize_inode"},   {0, 0x20, "dir_index"},
    {0, 0x40, "lazy_bg"},         {0, 0x200, "sparse_super2"}, {0, 0x400, "fast_commit"},
    {0, 0x800, "stable_inodes"},  {0, 0x1000, "orphan_file"},  {1, 0x1, "compression"},
    {1, 0x2, "filetype"},         {1, 0x4, "needs_recovery"},  {1, 0x8, "journal_dev"},
    {1, 0x10, "meta_bg"},         {1, 0x40, "extent"},         {1, 0x80, "64bit"},
    {1, 0x100, "mmp"},            {1, 0x200, "flex_bg"},       {1, 0x400, "ea_inode"},
    {1, 0x1000, "dirdata"},       {1, 0x2000, "metadata_csum_seed"}, {1, 0x4000, "large_dir"},
    {1, 0x8000, "inline_data"},   {1, 0x10000, "encrypt"},     {1, 0x20000, "casefold"},
    {2, 0x1, "sparse_super"},     {2, 0x2, "large_file"},      {2, 0x4, "btree_dir"},
    {2, 0x8, "huge_file"},        {2, 0x10, "uninit_bg"},      {2, 0x20, "dir_nlink"},
    {2, 0x40, "extra_isize"},     {2, 0x100, "quota"},         {2, 0x200, "bigalloc"},
    {2, 0x400, "metadata_csum"},  {2, 0x800, "replica"},       {2, 0x1000, "read-only"},
    {2, 0x2000, "project"},       {2, 0x4000, "shared_blocks"}, {2, 0x8000, "verity"},
    {2, 0x10000, "orphan_present"},
};

// The features a volume has beyond those this processor changes, in the order dumpe2fs lists
// them; a bit without a name is told by its word and value.
void AppendFeatures(std::string& out, const uint32_t words[3], const uint32_t known[3]) {
  static const char* const kWordNames[] = {"compat", "incompat", "ro_compat"};
  for (int w = 0; w < 3; ++w) {
    uint32_t extra = words[w] & ~known[w];
    // Each named bit is cleared once told, so what is left in extra afterwards has no row in the
    // table.
    for (const FeatureName& f : kFeatureNames) {
      if (f.word != w || !(extra & f.bit)) continue;
      if (!out.empty()) out.append(", ");
      out.append(f.name);
      extra &= ~f.bit;
    }
    // Ends when the last bit has been cleared, before the shift can run out. Compat bit 0x80, for
    // one, has no row and is told as "compat feature 0x80".
    for (uint32_t bit = 1; extra; bit <<= 1) {
      if (!(extra & bit)) continue;
      extra &= ~bit;
      char unnamed[40];
      std::snprintf(unnamed, sizeof unnamed, "%s feature 0x%x", kWordNames[w], static_cast<unsigned>(bit));
      if (!out.empty()) out.append(", ");
      out.append(unnamed);
    }
  }
}

}  // namespace

// Fills the geometry from super, checking each value before it is used as a divisor or size.
// InvalidFileSystem means the volume is not one for this processor; ErrorInSuperblock means it was
// recognised but cannot be handled. Fields set before a throw stay set, and DescribeRefused relies
// on that after a refusal in step 9.
void Ext2fsProcessor::ReadSuperblock() {
  const uint8_t* s = super.data();
  // Cleared first so that a refusal from an earlier Open does not cling to this one.
  version_refused = false;
  refused_features.clear();
  // 2. Signature and block size.
  if (le16(s + kSMagic) != kMagic) throw InvalidFileSystem();
  const uint32_t log = le32(s + kSLogBlockSize);
  // Limits blocks to 1024, 2048 or 4096 bytes, and keeps the shift below in range.
  if (log > 2) throw InvalidFileSystem();
  const uint32_t bytes = 1024u << log;
  // block is kept in sectors, so a block must be a whole number of them: 1024-byte blocks on
  // 4096-byte sectors are turned away here.
  if (bytes % sector_size != 0) throw InvalidFileSystem();
  const uint32_t count = le32(s + kSBlocksCount);
  if (count == 0) throw InvalidFileSystem();
  block = bytes / sector_size;
  blocks = count;
  const uint64_t size = uint64_t{count} * block;
  // Noted now but thrown in step 8, so that a volume which is not this processor's kind at all is
  // first reported as invalid rather than as too long.
  const bool too_long = size > sectors;
  // 3.
  dynamic = le32(s + kSRevLevel) != 0;
  // 4. A journal device holds no file system of its own.
  const uint32_t compat = le32(s + kSFeatureCompat);
  const uint32_t incompat = le32(s + kSFeatureIncompat);
  const uint32_t ro_compat = le32(s + kSFeatureRoCompat);
  if (incompat & kIncompatJournalDev) {
    // The ext3 processor recognises a journal device and gives a precise error; to the ext2 one it
    // is simply not its file system.
    if (!IsExt3()) throw InvalidFileSystem();
    throw ErrorInSuperblock(too_long ? msg::kInvalidPartitionSize : msg::kUnsupportedVersion);
  }
  // 5.
  const uint32_t first_ino = dynamic ? le32(s + kSFirstIno) : kFirstInoRev0;
  if (first_ino < kFirstInoRev0) throw InvalidFileSystem();
  // Inode numbers count from 1, so a first free inode of 11 leaves 1 to 10 reserved.
  last_reserved_inode = first_ino - 1;
  // 6. Geometry; every value is bounded before it sizes or indexes anything.
  blocks_per_group = le32(s + kSBlocksPerGroup);
  inodes_per_group = le32(s + kSInodesPerGroup);
  const uint32_t inode_size = dynamic ? le16(s + kSInodeSize) : kInodeBytes;
  // A group has one block for each of its two bitmaps, so 8 * bytes bits is the most blocks or
  // inodes it can map: 8192 with 1 KiB blocks.
  if (blocks_per_group == 0 || blocks_per_group > 8 * bytes || inodes_per_group == 0 || inodes_per_group > 8 * bytes ||
      inode_size < kInodeBytes || inode_size > bytes)
    throw InvalidFileSystem();
  const uint32_t per_block = bytes / inode_size;
  // The inodes of a group must fill whole table blocks, since itable_blocks is an exact division
  // below.
  if (per_block == 0 || inodes_per_group % per_block != 0) throw InvalidFileSystem();
  first_data_block = le32(s + kSFirstDataBlock);
  if (first_data_block >= count) throw InvalidFileSystem();
  // Rounds up, and cannot go below zero because first_data_block < count. With 20000 blocks, first
  // block 1 and 8192 per group: 19998 / 8192 + 1 = 3; with 16385 blocks two full groups give 16383
  // / 8192 + 1 = 2.
  groups = (count - first_data_block - 1) / blocks_per_group + 1;
  inode_count = le32(s + kSInodesCount);
  if (uint64_t{inodes_per_group} * groups != inode_count || inode_count <= last_reserved_inode)
    throw InvalidFileSystem();
  inodes_per_block = per_block;
  itable_blocks = inodes_per_group / per_block;
  descriptor_blocks = (groups - 1) / (bytes / kDescriptorBytes) + 1;
  // The 3 are the superblock and the two bitmaps. A full group, or the whole volume when it is
  // shorter than one, must have at least one block left over for data.
  if (std::min(blocks_per_group, count - first_data_block) <= uint64_t{descriptor_blocks} + itable_blocks + 3)
    throw InvalidFileSystem();
  // 7. The journal belongs to ext3 only.
  const bool has_journal = compat & kCompatHasJournal;
  // Splits volumes between the two processors: one with the journal flag goes to ext3, one without
  // it to ext2.
  if (has_journal != IsExt3()) throw InvalidFileSystem();
  journal_inode = -1;
  if (has_journal) {
    const uint32_t inum = le32(s + kSJournalInum);
    const uint32_t dev = le32(s + kSJournalDev);
    if (inum != 0) {
      if (dev != 0 || !(inum == kJournalIno || (inum > last_reserved_inode && inum <= inode_count)))
        throw InvalidFileSystem();
      // Kept as a zero-based index, the form ReadInode takes. It stays -1 for a journal on another
      // device.
      journal_inode = int64_t{inum} - 1;
    } else if (dev == 0) {
      throw InvalidFileSystem();
    }
  }
  // 8.
  if (too_long) throw ErrorInSuperblock(msg::kInvalidPartitionSize);
  // 9. Only the layout this processor knows how to change.
  // Each thing refused is named, so that the person learns which of mke2fs's choices to undo.
  std::string refused;
  auto refuse = [&refused](const std::string& what) {
    if (!refused.empty()) refused.append(", ");
    refused.append(what);
  };
  // Step 6 let larger inodes pass so that the volume can still be described, but ReadInode and the
  // layout code count in kInodeBytes, so it must stop here.
  if (inode_size != kInodeBytes) refuse(std::to_string(inode_size) + "-byte inodes");
  const uint32_t words[3] = {compat, incompat, ro_compat};
  const uint32_t known[3] = {kCompatHasJournal | kCompatExtAttr, kIncompatFiletype | kIncompatRecover,
                             kRoCompatSparseSuper | kRoCompatLargeFile};
  AppendFeatures(refused, words, known);
  if (le32(s + kSRevLevel) > 1) refuse("revision " + std::to_string(le32(s + kSRevLevel)));
  if (le32(s + kSCreatorOs) != 0) refuse("creator OS " + std::to_string(le32(s + kSCreatorOs)));
  // With 1 KiB blocks the boot area fills block 0 and the superblock is block 1; with larger
  // blocks both share block 0.
  if (first_data_block != (bytes == 1024 ? 1u : 0u)) refuse("first data block " + std::to_string(first_data_block));
  if (le32(s + kSLogFragSize) != log || le32(s + kSFragsPerGroup) != blocks_per_group) refuse("fragments");
  if (!refused.empty()) {
    // Both fields must be set before the throw: they are how DescribeRefused learns of the
    // refusal.
    version_refused = true;
    refused_features = std::move(refused);
    throw ErrorInSuperblock(msg::kUnsupportedVersion);
  }
  // 10.
  options = OptionsOfFeatures(compat, incompat, ro_compat);
  SetLayoutFromSuperblock();
  inodes_free = le32(s + kSFreeInodesCount);
  blocks_free = le32(s + kSFreeBlocksCount);
  if (blocks_free > count || inodes_free > inode_count) throw ErrorInSuperblock(msg::kUnsupportedVersion);
  std::memset(label, 0, sizeof label);
  std::memcpy(label, s + kSVolumeName, kLabelBytes);
  std::memcpy(serial, s + kSUuid, sizeof serial);
  // Fits, because step 8 has held size to the partition's sectors.
  fs_size = static_cast<uint32_t>(size);
  const uint64_t overhead = LayoutOverhead();
  // The free count is read from disk and may not match the layout, so the subtraction is clamped
  // at 0. With 20000 blocks, 15000 free and 779 overhead this gives 4221.
  used_data_blocks = count - blocks_free > overhead ? static_cast<uint32_t>(count - blocks_free - overhead) : 0;
}

void Ext2fsProcessor::SetLayoutFromSuperblock() {
  const uint32_t bytes = BlockBytes();
  inodes_per_block = bytes / kInodeBytes;
  addresses_per_block = bytes / 4;
  // Rounds up to whole table blocks: 10 reserved inodes at 8 per 1 KiB block give 9 / 8 + 1 = 2,
  // at 32 per 4 KiB block 1.
  reserved_inode_blocks = (last_reserved_inode - 1) / inodes_per_block + 1;
}

// Loads the primary descriptor table, which starts in the block after the superblock's. The
// padding after the last group's entry is dropped, so descriptors is exactly groups entries long.
// The addresses in it are not checked here; those who read through them do that.
void Ext2fsProcessor::ReadDescriptors() {
  const uint32_t bytes = BlockBytes();
  std::vector<uint32_t> list(descriptor_blocks);
  for (uint32_t i = 0; i < descriptor_blocks; ++i) list[i] = first_data_block + 1 + i;
  AlignedBuffer buffer(size_t{descriptor_blocks} * bytes, sector_size);
  ReadBlocks(list.data(), descriptor_blocks, buffer.data());
  descriptors.assign(buffer.data(), buffer.data() + size_t{groups} * kDescriptorBytes);
}

void Ext2fsProcessor::ReadGroupBitmaps() {
  const uint32_t bytes = BlockBytes();
  group_block_maps.assign(size_t{groups} * bytes, 0);
  group_inode_maps.assign(size_t{groups} * bytes, 0);
  // Emptied before the first read and set again after the last one, so that an error in between
  // leaves GroupBitmapsRead answering false for half-filled maps.
  maps_descriptors.clear();
  std::vector<std::pair<uint32_t, uint8_t*>> wanted;
  wanted.reserve(size_t{groups} * 2);
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t bb = DescriptorField(g, kGBlockBitmap), ib = DescriptorField(g, kGInodeBitmap);
    // The addresses come from disk and are bounded before they are read through.
    if (bb >= blocks || ib >= blocks) throw Error(msg::kGroupDescriptorCorrupted);
    wanted.emplace_back(bb, group_block_maps.data() + size_t{g} * bytes);
    wanted.emplace_back(ib, group_inode_maps.data() + size_t{g} * bytes);
  }
  // Reads go up the volume in block order. Each block number carries the address its contents
  // belong at, so sorting does not mix up groups or the two kinds of map.
  std::sort(wanted.begin(), wanted.end());
  // Each group's maps are read as a run of their own whatever the chunk, so a small one costs no
  // request and spares the faults of a large fresh buffer.
  constexpr size_t kChunk = 16;
  AlignedBuffer buffer(std::min(wanted.size(), kChunk) * bytes + 1, sector_size);
  std::vector<uint32_t> list;
  for (size_t from = 0; from < wanted.size(); from += kChunk) {
    const size_t n = std::min(kChunk, wanted.size() - from);
    list.clear();
    for (size_t k = 0; k < n; ++k) list.push_back(wanted[from + k].first);
    ReadBlocks(list.data(), static_cast<uint32_t>(n), buffer.data());
    for (size_t k = 0; k < n; ++k) std::memcpy(wanted[from + k].second, buffer.data() + k * bytes, bytes);
  }
  maps_descriptors = descriptors;
}

// Tells whether the maps in memory belong to the descriptors now held, by comparing these with the
// ones the maps were read through. It does not look at the disk, so a change made there since goes
// unnoticed.
bool Ext2fsProcessor::GroupBitmapsRead() const {
  const size_t size = size_t{groups} * BlockBytes();
  return !maps_descriptors.empty() && maps_descriptors == descriptors && group_block_maps.size() == size &&
         group_inode_maps.size() == size;
}

// Hashes the superblock, descriptors and bitmaps as they are on disk now, byte by byte and in that
// order, so equal metadata gives an equal value. The geometry must come from an earlier Open. As a
// side effect the descriptors and maps in memory are read anew.
uint64_t Ext2fsProcessor::StateFingerprint() {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  const uint32_t first = kSuperblockAt / sector_size;
  const uint32_t end = (kSuperblockAt + kSuperblockBytes + sector_size - 1) / sector_size;
  AlignedBuffer head(size_t{end - first} * sector_size, sector_size);
  // Read into a buffer of its own, so super keeps what it held.
  ReadSectors(first, end - first, head.data());
  mix(head.data() + (kSuperblockAt - first * sector_size), kSuperblockBytes);
  ReadDescriptors();
  mix(descriptors.data(), descriptors.size());
  ReadGroupBitmaps();
  mix(group_block_maps.data(), group_block_maps.size());
  mix(group_inode_maps.data(), group_inode_maps.size());
  // 0 is never returned, which leaves it free to mean no fingerprint.
  return h ? h : 1;
}

// index counts from 0, so inode n is n - 1, and out must hold kInodeBytes. With 1024 inodes per
// group and 8 per block, index 2001 is group 1, slot 977: table block 122, byte 128 within it.
void Ext2fsProcessor::ReadInode(uint32_t index, uint8_t* out) {
  if (index >= inode_count) EXT2_INTERNAL("invalid number of inode to be processed");
  const uint32_t group = index / inodes_per_group;
  const uint32_t slot = index % inodes_per_group;
  // Added in 64 bits so that a corrupt address near 2^32 cannot wrap round and pass the check
  // below.
  const uint64_t table_block = uint64_t{DescriptorField(group, kGInodeTable)} + slot / inodes_per_block;
  if (table_block >= blocks) throw Error(msg::kGroupDescriptorCorrupted);
  const uint32_t where = static_cast<uint32_t>(table_block);
  AlignedBuffer buffer(BlockBytes(), sector_size);
  ReadBlocks(&where, 1, buffer.data());
  std::memcpy(out, buffer.data() + (slot % inodes_per_block) * kInodeBytes, kInodeBytes);
}

// Writes the geometry, options, label and serial into super and lays out fresh descriptors. Bytes
// of super not named here keep their value, which is how a copy retains the rest of its source's
// superblock. The free totals are left to WriteSuperblockCopies.
void Ext2fsProcessor::BuildSuperblock() {
  super.resize(kSuperblockBytes);
  uint8_t* s = super.data();
  const uint32_t bytes = BlockBytes();
  uint32_t log = 0;
  while ((1024u << log) < bytes) ++log;
  put_le16(s + kSMagic, kMagic);
  put_le32(s + kSRevLevel, 1);
  // The bits governed by the options and the kind are cleared first and set again below, so an
  // option that was switched off really disappears; other bits pass through.
  uint32_t compat = le32(s + kSFeatureCompat) & ~(kCompatExtAttr | kCompatHasJournal);
  uint32_t incompat = le32(s + kSFeatureIncompat) & ~kIncompatFiletype;
  uint32_t ro_compat = le32(s + kSFeatureRoCompat) & ~(kRoCompatSparseSuper | kRoCompatLargeFile);
  if (options & kOptionFiletype) incompat |= kIncompatFiletype;
  if (options & kOptionSparse) ro_compat |= kRoCompatSparseSuper;
  if (options & kOptionLargeFiles) ro_compat |= kRoCompatLargeFile;
  if (options & kOptionExtAttr) compat |= kCompatExtAttr;
  put_le32(s + kSInodesCount, inode_count);
  put_le32(s + kSBlocksCount, blocks);
  put_le32(s + kSFirstDataBlock, first_data_block);
  put_le32(s + kSLogBlockSize, log);
  put_le32(s + kSLogFragSize, log);
  put_le32(s + kSBlocksPerGroup, blocks_per_group);
  put_le32(s + kSFragsPerGroup, blocks_per_group);
  put_le32(s + kSInodesPerGroup, inodes_per_group);
  put_le32(s + kSFirstIno, last_reserved_inode + 1);
  put_le16(s + kSInodeSize, kInodeBytes);
  std::memcpy(s + kSUuid, serial, sizeof serial);
  std::memcpy(s + kSVolumeName, label, kLabelBytes);
  const uint32_t now = CurrentTime();
  put_le32(s + kSLastCheck, now);
  put_le32(s + kSWtime, now);
  put_le32(s + kSMtime, now);
  put_le16(s + kSState, 1);
  put_le16(s + kSMntCount, 0);
  if (IsExt3()) {
    compat |= kCompatHasJournal;
    // With a journal on another device there is no inode, and the journal fields already in super
    // stay as they are.
    if (journal_inode >= 0) {
      put_le32(s + kSJournalInum, static_cast<uint32_t>(journal_inode + 1));
      put_le32(s + kSJournalDev, 0);
    }
  }
  if (!IsExt3()) {
    // Nothing of a journal stays behind on ext2.
    put_le32(s + kSJournalInum, 0);
    put_le32(s + kSJournalDev, 0);
    std::memset(s + kSJournalUuid, 0, 16);
    s[kSJnlBackupType] = 0;
    std::memset(s + kSJnlBlocks, 0, 4 * kJnlBackupWords);
  }
  put_le32(s + kSFeatureCompat, compat);
  put_le32(s + kSFeatureIncompat, incompat);
  put_le32(s + kSFeatureRoCompat, ro_compat);

  descriptors.assign(size_t{groups} * kDescriptorBytes, 0);
  for (uint32_t g = 0; g < groups; ++g) {
    uint8_t* d = descriptors.data() + size_t{g} * kDescriptorBytes;
    const uint32_t group_start = GroupStart(g);
    // Order within a group: superblock and descriptors where it has a copy, block bitmap, inode
    // bitmap, inode table, data.
    const uint32_t bitmap_at = HasBackup(g) ? group_start + descriptor_blocks + 1 : group_start;
    put_le32(d + kGBlockBitmap, bitmap_at);
    put_le32(d + kGInodeBitmap, bitmap_at + 1);
    put_le32(d + kGInodeTable, bitmap_at + 2);
    // The counts are those of an empty group. For a group from 8193 to 16385 with a copy, 1
    // descriptor block and 256 table blocks, the bitmap lies at 8195 and 16385 - 256 - 8195 - 2 =
    // 7932 blocks are free.
    put_le16(d + kGFreeBlocks, static_cast<uint16_t>(GroupEnd(g) - itable_blocks - bitmap_at - 2));
    put_le16(d + kGFreeInodes, static_cast<uint16_t>(inodes_per_group));
  }
}

// Writes the journal's map blocks, its superblock and zeros over the rest. journal_list must hold
// the map blocks first and then the journal_blocks data blocks. With 1 KiB blocks, 1024 data
// blocks need 12 direct pointers, 4 blocks of 256 pointers and the double-indirect block, so 5 map
// blocks and a total of 1029.
void Ext2fsProcessor::WriteJournal() {
  if (journal_list.empty()) EXT2_INTERNAL("journal block list is not initialized");
  const uint32_t bytes = BlockBytes();
  const uint32_t per = addresses_per_block;
  const bool has_double = journal_blocks > kDirectPointers + per;
  const uint32_t indirect = journal_total - journal_blocks;
  if (journal_list.size() != journal_total || indirect == 0) EXT2_INTERNAL("total journal size is miscalculated");
  const uint32_t* data = journal_list.data() + indirect;
  AlignedBuffer buffer(bytes, sector_size);
  uint8_t* b = buffer.data();
  // The list holds the double-indirect block first, then the single-indirect and second-level
  // blocks, each listing the next B/4 data blocks after the 12 direct ones.
  uint32_t next = 0;
  if (has_double) {
    std::memset(b, 0, bytes);
    // Entry 0 is the double-indirect block itself and entry 1 the single-indirect one, which the
    // inode points to directly, so the second-level blocks start at entry 2.
    for (uint32_t i = 2; i < indirect; ++i) put_le32(b + 4 * (i - 2), journal_list[i]);
    WriteBlocks(&journal_list[0], 1, b);
    next = 1;
  }
  // The first 12 data blocks are listed by PutJournalInode in the inode. from runs on across the
  // map blocks: with 256 pointers the first lists data blocks 12 to 267, the next starts at 268.
  uint32_t from = kDirectPointers;
  for (uint32_t i = next; i < indirect; ++i) {
    std::memset(b, 0, bytes);
    for (uint32_t k = 0; k < per && from < journal_blocks; ++k) put_le32(b + 4 * k, data[from++]);
    WriteBlocks(&journal_list[i], 1, b);
  }
  std::memset(b, 0, bytes);
  // The journal's format is big-endian, unlike the rest of the file system. Log block 1 follows
  // this superblock, and a start of 0 marks an empty log with nothing to replay.
  put_be32(b + kJMagic, kJournalMagic);
  put_be32(b + kJBlockType, kJournalSuperblockV2);
  put_be32(b + kJBlockSize, bytes);
  put_be32(b + kJMaxLen, journal_blocks);
  put_be32(b + kJFirst, 1);
  put_be32(b + kJSequence, 1);
  put_be32(b + kJStart, 0);
  std::memcpy(b + kJUuid, serial, sizeof serial);
  put_be32(b + kJNrUsers, 1);
  WriteBlocks(&data[0], 1, b);
  // Zeros over the rest, one write per run of consecutive blocks of at most the batch size.
  const uint32_t run_max = std::max(1u, kBatchBytes / bytes);
  AlignedBuffer zeros(size_t{run_max} * bytes, sector_size);
  std::memset(zeros.data(), 0, size_t{run_max} * bytes);
  // Starts at 1 because data block 0 holds the journal superblock just written. Progress is
  // reported once per run, not per block.
  for (uint32_t i = 1; i < journal_blocks;) {
    uint32_t run = 1;
    while (run < run_max && i + run < journal_blocks && data[i + run] == data[i + run - 1] + 1) ++run;
    WriteSectors(uint64_t{data[i]} * block, run * block, zeros.data());
    ReportProgress();
    i += run;
  }
}

// The sector ranges that WriteSuperblockCopies writes for the same first_group, announced through
// BeforeWrites. The two must keep the same conditions, or a write goes out that was not announced.
std::vector<std::pair<uint64_t, uint32_t>> Ext2fsProcessor::SuperblockCopyRuns(uint32_t first_group) const {
  std::vector<std::pair<uint64_t, uint32_t>> runs;
  // With 1 KiB blocks the boot area is a block of its own outside group 0; with larger blocks it
  // is part of group 0's run.
  if (first_group == 0 && first_data_block == 1) runs.emplace_back(0, kSuperblockAt / sector_size);
  for (uint32_t g = first_group; g < groups; ++g)
    if (HasBackup(g)) runs.emplace_back(uint64_t{GroupStart(g)} * block, (descriptor_blocks + 1) * block);
  return runs;
}

// Stores the free totals in super and writes superblock and descriptors to each backup group from
// first_group on; 1 leaves the primary copy alone. The descriptors must be current, and the blocks
// of a copy are written whole, zero-padded.
void Ext2fsProcessor::WriteSuperblockCopies(uint32_t first_group, bool count_progress) {
  uint8_t* s = super.data();
  put_le32(s + kSFreeBlocksCount, blocks_free);
  put_le32(s + kSFreeInodesCount, inodes_free);
  const uint32_t bytes = BlockBytes();
  const size_t copy_bytes = size_t{descriptor_blocks + 1} * bytes;
  AlignedBuffer buffer(copy_bytes, sector_size);
  // The boot area before the superblock: zeros on a new file system, the source's bytes on a
  // copy (a boot loader there survives a move).
  auto boot = [&](uint8_t* b) {
    // A boot_area of another size, such as an empty one, leaves the zeros in place.
    if (boot_area.size() == kSuperblockAt) std::memcpy(b, boot_area.data(), kSuperblockAt);
  };
  // The copies are scattered over the volume: what they overwrite is kept at once, not copy by
  // copy with a flush each.
  BeforeWrites(SuperblockCopyRuns(first_group));
  if (first_group == 0 && first_data_block == 1) {
    std::memset(buffer.data(), 0, kSuperblockAt);
    boot(buffer.data());
    WriteSectors(0, kSuperblockAt / sector_size, buffer.data());
  }
  for (uint32_t g = first_group; g < groups; ++g) {
    if (!HasBackup(g)) continue;
    uint8_t* b = buffer.data();
    std::memset(b, 0, copy_bytes);
    if (g == 0 && bytes > kSuperblockAt) boot(b);
    // Each copy carries its own group's number; it goes back to 0 after the loop so that a later
    // write of the primary from super is right.
    put_le16(s + kSBlockGroupNr, static_cast<uint16_t>(g));
    // With blocks larger than 1 KiB group 0's superblock sits at byte 1024 of block 0.
    std::memcpy(b + (g == 0 && bytes > kSuperblockAt ? kSuperblockAt : 0), s, kSuperblockBytes);
    // The superblock takes up a whole block, so the descriptors start one block in.
    std::memcpy(b + bytes, descriptors.data(), descriptors.size());
    WriteSectors(uint64_t{GroupStart(g)} * block, (descriptor_blocks + 1) * block, b);
    if (count_progress) ReportProgress();
  }
  put_le16(s + kSBlockGroupNr, 0);
}

// Builds the inode that points at the blocks WriteJournal fills, from the same journal_list
// layout. More than one map block means there is a double-indirect block, which then stands first
// and moves the single-indirect one to entry 1.
void Ext2fsProcessor::PutJournalInode(uint8_t* inode, uint32_t now) const {
  const uint32_t bytes = BlockBytes();
  const uint32_t indirect = journal_total - journal_blocks;
  if (journal_list.size() != journal_total || indirect == 0) EXT2_INTERNAL("total journal size is miscalculated");
  const uint32_t* data = journal_list.data() + indirect;
  const bool has_double = indirect > 1;
  std::memset(inode, 0, kInodeBytes);
  put_le16(inode + kIMode, kJournalMode);
  put_le32(inode + kISize, journal_blocks * bytes);
  for (size_t t : {kIAtime, kICtime, kIMtime}) put_le32(inode + t, now);
  put_le16(inode + kILinksCount, 1);
  // Counted in 512-byte units and including the map blocks, unlike the size above: 1029 blocks of
  // 1 KiB give 2058, while the size is 1024 * 1024 bytes.
  put_le32(inode + kIBlocks, journal_total * (bytes / 512));
  for (uint32_t p = 0; p < kDirectPointers && p < journal_blocks; ++p) put_le32(inode + kIBlock + 4 * p, data[p]);
  put_le32(inode + kIBlock + 4 * kDirectPointers, journal_list[has_double ? 1 : 0]);
  if (has_double) put_le32(inode + kIBlock + 4 * (kDirectPointers + 1), journal_list[0]);
}

// Reloads the superblock and descriptors and rewrites the copies from group 1 on, so that they
// agree with the primary, which is left untouched. The refusal comes before the first write.
void Ext2fsProcessor::UpdateBootSector(const fs_params&) {
  Open();
  RefuseUnsupportedChange();
  ReadDescriptors();
  WriteSuperblockCopies(1, false);
}

void Ext2fsProcessor::WritePrimarySuperblock() {
  const uint32_t first = kSuperblockAt / sector_size;
  const uint32_t end = (kSuperblockAt + kSuperblockBytes + sector_size - 1) / sector_size;
  AlignedBuffer buffer(size_t{end - first} * sector_size, sector_size);
  // A sector larger than the superblock also holds neighbouring bytes, such as the boot area, so
  // it is read first and written back with them. Smaller sectors are filled completely by the copy
  // below.
  if (sector_size > kSuperblockBytes) ReadSectors(first, end - first, buffer.data());
  std::memcpy(buffer.data() + (kSuperblockAt - first * sector_size), super.data(), kSuperblockBytes);
  WriteSectors(first, end - first, buffer.data());
}

// Changes the label in the primary superblock and in memory; the copies in other groups are not
// written. super must be loaded, since the whole of it goes back to disk.
void Ext2fsProcessor::SetLabel(const fs_params& params) {
  if (!params.has_label) return;
  RefuseUnsupportedChange();
  // Cancelling is turned off after the last check that may refuse and before anything is changed.
  DisableCancel();
  std::memset(label, 0, sizeof label);
  std::memcpy(label, params.label, kLabelBytes);
  std::memcpy(super.data() + kSVolumeName, label, kLabelBytes);
  WritePrimarySuperblock();
}

void Ext2fsProcessor::GetInfo(partition_info& info) {
  FSProcessor::GetInfo(info);
  info.options = options;
  info.inode = kInodeBytes;
  info.inodes = inode_count;
  // Bytes of volume per inode, with the block size cancelled out: 8192 blocks per group and 256
  // table blocks give 8192 * 128 / 256 = 4096.
  info.inode_bytes =
      itable_blocks ? static_cast<uint32_t>(uint64_t{blocks_per_group} * kInodeBytes / itable_blocks) : 0;
  info.inodes_free = inodes_free;
  info.links_hard = links_hard;
  info.links_sym = links_sym;
  info.devs_blk = devs_blk;
  info.devs_char = devs_char;
  info.sockets = sockets;
  info.fifos = fifos;
  info.safe_shrink_size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{used_end} * block, UINT32_MAX));
  info.journal = journal_blocks;
  // SetInfo reads these three values back from the same offsets, so the two methods must change
  // together.
  put_le32(info.private_area, used_data_blocks);
  put_le32(info.private_area + 4, journal_total);
  info.private_area[8] = large_files ? 1 : 0;
}

// Read from the superblock alone: mke2fs's usual features (resize_inode, dir_index, 256-byte
// i-nodes) leave the counts, label and serial where every ext2 keeps them.
void Ext2fsProcessor::DescribeRefused(partition_info& info) {
  if (!version_refused) return;
  // Told even when the counts below are not believed; GetInfo starts the record afresh, so it is
  // written again after it.
  auto tell_refused = [this, &info] {
    const size_t length = std::min(sizeof info.fs_refused - 1, refused_features.size());
    std::memcpy(info.fs_refused, refused_features.data(), length);
    info.fs_refused[length] = 0;
  };
  tell_refused();
  const uint8_t* s = super.data();
  const uint32_t free_blocks = le32(s + kSFreeBlocksCount);
  const uint32_t free_inodes = le32(s + kSFreeInodesCount);
  // With impossible free counts the caller gets just the list of refused features.
  if (free_blocks > blocks || free_inodes > inode_count) return;
  fs_size = static_cast<uint32_t>(uint64_t{blocks} * block);
  blocks_free = free_blocks;
  std::memset(label, 0, sizeof label);
  std::memcpy(label, s + kSVolumeName, kLabelBytes);
  std::memcpy(serial, s + kSUuid, sizeof serial);
  FSProcessor::GetInfo(info);
  tell_refused();
  info.options = OptionsOfFeatures(le32(s + kSFeatureCompat), le32(s + kSFeatureIncompat), le32(s + kSFeatureRoCompat));
  info.inode = dynamic ? le16(s + kSInodeSize) : kInodeBytes;
  info.inodes = inode_count;
  info.inodes_free = free_inodes;
  // Worked out from the inode count, because GetInfo's formula assumes kInodeBytes and inodes may
  // be larger here.
  info.inode_bytes = static_cast<uint32_t>(uint64_t{blocks_per_group} * BlockBytes() / inodes_per_group);
}

void Ext2fsProcessor::SetInfo(const partition_info& info) {
  FSProcessor::SetInfo(info);
  options = info.options;
  inode_count = info.inodes;
  inodes_free = info.inodes_free;
  if (inodes_free > inode_count) RESIZER_INTERNAL("generic", "fs", "invalid partition information");
  links_hard = info.links_hard;
  links_sym = info.links_sym;
  devs_blk = info.devs_blk;
  devs_char = info.devs_char;
  sockets = info.sockets;
  fifos = info.fifos;
  journal_blocks = info.journal;
  used_data_blocks = le32(info.private_area);
  journal_total = le32(info.private_area + 4);
  large_files = info.private_area[8] != 0;
  const uint32_t bytes = BlockBytes();
  if (bytes != 1024 && bytes != 2048 && bytes != 4096) RESIZER_INTERNAL("generic", "fs", "invalid partition information");
  inodes_per_block = bytes / kInodeBytes;
  addresses_per_block = bytes / 4;
  used_end = info.safe_shrink_size / block;
  // Only the ratio is known: kept as (bytes per inode) / 128 so the layout calculation reads it.
  blocks_per_group = info.inode_bytes;
  // GetInfo's formula now returns the ratio unchanged: 4096 * 128 / 128 = 4096. Until a layout is
  // calculated, neither field is a real block count, so group arithmetic must not use them.
  itable_blocks = kInodeBytes;
  last_reserved_inode = kFirstInoRev0 - 1;
  reserved_inode_blocks = (last_reserved_inode - 1) / inodes_per_block + 1;
  journal_inode = GetFsKind() == FS_EXT3 && journal_blocks ? kJournalIno - 1 : -1;
}

// Hands the blocks in use to CopyBlocksForBackup in ascending order within each group, leaving out
// bad blocks and the superblock copies after group 0. It needs the free and bad counts of an
// earlier check.
void Ext2fsProcessor::Backup(FSProcessor* target, backup_reader* reader) {
  // Open replaces blocks_free with the superblock's figure, so the checked counts are saved and
  // put back. A changed block size or count means they no longer describe this volume.
  const uint32_t checked_free = blocks_free, checked_bad = blocks_bad, checked_block = block, checked_blocks = blocks;
  Open();
  if (block != checked_block || blocks != checked_blocks) EXT2_INTERNAL("unexpected block size or count");
  blocks_free = checked_free;
  blocks_bad = checked_bad;
  ReadDescriptors();
  const uint32_t bytes = BlockBytes();
  // The bad blocks are listed by inode 1; they are not read.
  bitmap bad;
  if (blocks_bad) {
    bad.Resize(blocks);
    uint8_t inode[kInodeBytes];
    ReadInode(kBadBlocksIno - 1, inode);
    uint32_t count = 0;
    for (uint32_t p = 0; p < kDirectPointers; ++p)
      if (uint32_t b = le32(inode + kIBlock + 4 * p); b && b < blocks) {
        bad.SetRange(b, b + 1u, true);
        ++count;
      }
    if (le32(inode + kIBlock + 4 * kDirectPointers)) {
      const uint32_t ind = le32(inode + kIBlock + 4 * kDirectPointers);
      if (ind >= blocks) EXT2_INTERNAL("invalid block (case 1)");
      AlignedBuffer table(bytes, sector_size);
      ReadBlocks(&ind, 1, table.data());
      for (uint32_t k = 0; k < addresses_per_block; ++k)
        if (uint32_t b = le32(table.data() + 4 * k); b && b < blocks) {
          bad.SetRange(b, b + 1u, true);
          ++count;
        }
    }
    // Direct and single-indirect entries are what is followed above, so a list that goes beyond
    // them, or names a block outside the volume, ends here as a mismatch.
    if (count != blocks_bad) EXT2_INTERNAL("block count does not match");
  }
  const uint64_t skipped = uint64_t{BackupGroupCount() - 1} * (descriptor_blocks + 1);
  // Feeds the progress total, so it is clamped at 0 and then to 32 bits rather than wrapping.
  const uint64_t used = blocks > skipped + blocks_free + blocks_bad ? blocks - skipped - blocks_free - blocks_bad : 0;
  target->progress_total = static_cast<uint32_t>(std::min<uint64_t>(used * block, UINT32_MAX));
  target->progress(0, target->progress_total);
  // About 4 MiB per batch, counting 4 bytes of list entry with each block: 4194304 / 1028 - 1 =
  // 4079 blocks of 1 KiB. The 2 keeps the result at 1 or more.
  const uint32_t per_batch = std::max<uint32_t>({(4u << 20) / (bytes + 4), 2u, first_data_block}) - 1;
  AlignedBuffer buffer(size_t{std::max(per_batch, 1u)} * bytes, sector_size);
  std::vector<uint32_t> list;
  auto flush = [&] {
    if (list.empty()) return;
    CopyBlocksForBackup(target, reader, list.data(), static_cast<uint32_t>(list.size()), buffer.data());
    list.clear();
  };
  auto add = [&](uint32_t b) {
    list.push_back(b);
    if (list.size() >= std::max(per_batch, 1u)) flush();
  };
  for (uint32_t b = 0; b < first_data_block; ++b) add(b);
  AlignedBuffer map(bytes, sector_size);
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t group_start = GroupStart(g);
    const uint32_t end = GroupEnd(g);
    const uint32_t copy = HasBackup(g) ? descriptor_blocks + 1 : 0;
    const uint32_t bb = DescriptorField(g, kGBlockBitmap);
    // The bitmap must lie in its own group behind any superblock copy. This also keeps the
    // subtraction in marked from going below zero.
    if (bb < group_start + copy || bb >= end) throw Error(msg::kGroupDescriptorCorrupted);
    ReadBlocks(&bb, 1, map.data());
    auto marked = [&](uint32_t b) { return (map.data()[(b - group_start) / 8] >> ((b - group_start) % 8)) & 1; };
    // A block bitmap has to mark its own block as used; one that does not cannot be believed for
    // the others.
    if (!marked(bb)) throw Error(msg::kBlockBitmapCorrupted);
    // Group 0 starts at its first block so that the primary superblock and descriptors are saved.
    // The bad map has a size only when there are bad blocks, hence the test of blocks_bad first.
    for (uint32_t b = g == 0 ? group_start : group_start + copy; b < end; ++b)
      if (marked(b) && !(blocks_bad && bad.Test(b))) add(b);
  }
  // Sends the last, partly filled batch.
  flush();
}

}  // namespace resizer
