#pragma once
// ReiserFS 3.5 and 3.6: the superblock, the journal's state, the balanced tree walked against the
// block bitmap, a new 3.6 file system, the label, and the relocating copy that keeps the tree and
// rewrites its block pointers.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "generic/fs.h"
#include "library/bitmap.h"

namespace resizer {

class ReiserFSProcessor : public FSProcessor {
 public:
  ReiserFSProcessor();
  ~ReiserFSProcessor() override;

  fs_kind GetFsKind() const override { return FS_REISERFS; }
  void Open() override;
  void Check(bool quick, bool fix, const partition_info* known) override;
  void CalculateParameters(const fs_params& params, FSProcessor* source) override;
  void CopyFrom(FSProcessor* source) override;
  // A fitted shrink keeps what its switch overwrites itself (the moved copies lie in free
  // blocks). The resize that moves no block rewrites the bitmaps and the superblock bare, which a
  // kill between them leaves damaged, unless the smaller of the two ends lies on a bitmap's end:
  // then every bitmap it changes lies past the old volume, and one sector of the superblock
  // switches it to the new size.
  bool RewritesInPlaceSafely() const override {
    return in_place_ ? SuperblockAloneSwitches() : fit_end_ != 0;
  }
  void Format() override;
  void Backup(FSProcessor* target, backup_reader* reader) override;
  void GetInfo(partition_info& info) override;
  void SetInfo(const partition_info& info) override;
  void SetLabel(const fs_params& params) override;
  sectors_in_use SectorsInUse() const override;

  bool BlockIsCopied(uint32_t b) const;
  uint32_t RemapBlock(uint32_t b) const;

  uint32_t BlockBytes() const { return block * sector_size; }
  bool IsBitmapBlock(uint64_t b) const { return b == super_block + 1 || (b != 0 && b % (8ull * BlockBytes()) == 0); }
  uint32_t BitmapCount(uint32_t count) const { return (count - 1) / (8 * BlockBytes()) + 1; }
  uint32_t SafeShrinkBlocks() const { return end_of_used; }
  bool checked() const { return checked_; }
  bool format35() const { return format35_; }

 private:
  enum class NodeMode { kValidate, kRemap };
  // Walks one formatted node; in remap mode rewrites its pointers and answers nothing useful.
  bool ProcessNode(uint8_t* node, NodeMode mode, const ReiserFSProcessor* target);
  // buffer: one block of scratch.
  void JournalTest(uint8_t* buffer);
  // scratch: CheckSliceBlocks() blocks, the bitmap blocks' and the nodes' read buffer.
  void FullCheck(uint8_t* scratch);
  uint32_t CheckSliceBlocks() const;
  // The journal test and the tree walk, through one buffer.
  void CheckFully();
  void MarkChild(uint32_t child, bool as_node);
  void MarkData(const uint8_t* pointers, uint32_t length);
  void FillSuperblock(uint8_t* sb) const;
  uint32_t Rank(uint32_t b) const { return static_cast<uint32_t>(used_count_.CountRange(data_start, b)); }
  uint32_t CompactPosition(uint64_t c) const;
  // Bitmap positions in [from, to) of a volume with this block size.
  uint64_t BitmapsBetween(uint64_t from, uint64_t to) const;
  // The j-th (0-based) free data block of the source below the kept area's end, in ascending
  // order, bitmap positions skipped: where the j-th moved block goes.
  uint32_t NthHole(const ReiserFSProcessor* s, uint64_t j) const;
  // Lays out a shrink of s on its own place that keeps every used block below the new end where
  // it is; false (nothing changed) where it cannot.
  bool TryFitting(ReiserFSProcessor* s, uint32_t new_blocks, uint64_t used);
  void CopyFitted(ReiserFSProcessor* s, uint32_t batch);
  // Rewrites in place the kept nodes that hold block pointers; buffer holds batch blocks.
  void RewriteKeptNodes(ReiserFSProcessor* s, uint32_t batch, uint8_t* buffer);
  // The end of a relocating copy: the bitmaps, the kept nodes pointed at the moved copies
  // (fitted), a new journal where the copy is not on its own place, then the superblock.
  void FinishRelocation(ReiserFSProcessor* s, uint32_t batch, uint32_t filled_end, uint8_t* buffer, bool own_place);
  void CopyPacked(ReiserFSProcessor* s, uint32_t batch);
  // Reads the listed source blocks, rewrites the pointers of the nodes among them and writes
  // them to the listed destinations; ranks are the source ranks of the blocks read.
  void CopyBatch(ReiserFSProcessor* s, const std::vector<uint32_t>& from, const std::vector<uint32_t>& ranks,
                 const std::vector<uint32_t>& to, uint8_t* buffer);
  void CopyInPlace(ReiserFSProcessor* s);
  // In place: whether the old volume's bitmaps stay as they are, so that the superblock is the
  // one block of it the resize changes.
  bool SuperblockAloneSwitches() const {
    const uint32_t low = std::min(other_->blocks, blocks), high = std::max(other_->blocks, blocks);
    return low == high || low % (8ull * BlockBytes()) == 0;
  }
  // Writes blocks [from, to) from one buffer of at most 64 KiB, reporting progress after each write.
  void WriteBlocksFrom(const uint8_t* buffer, uint64_t from, uint64_t to);
  // An empty journal header that repeats the superblock's journal parameters, as reiserfsck
  // and the kernel expect; buffer is one block of scratch.
  void WriteJournalHeader(const uint8_t* params, uint8_t* buffer);
  static const uint8_t* JournalParams(const uint8_t* superblock);
  void CopyRelocating(ReiserFSProcessor* s);

  uint32_t super_block = 16;
  uint32_t data_start = 0;
  uint32_t root = 0;
  uint32_t journal_size = 0;
  uint32_t end_of_used = 0;
  uint32_t links_hard = 0, links_sym = 0, devs_blk = 0, devs_char = 0, sockets = 0, fifos = 0;
  bool checked_ = false;
  bool format35_ = false;
  bitmap used_;
  counted_bitmap used_count_;
  bitmap holders_;
  bitmap visited_;
  // Nodes met in the walk and not yet read, with their ranks among the used blocks.
  struct PendingNode {
    uint32_t block, rank;
  };
  std::vector<PendingNode> pending_;
  // Set by CalculateParameters on a destination that keeps its source's blocks in place.
  bool in_place_ = false;
  // The source of the copy this destination was laid out for, and where on the disk the copy
  // will find it (the driver moves a source that overlaps this place to this start first).
  ReiserFSProcessor* other_ = nullptr;
  uint32_t source_at_ = 0;
  // Set by a fitted layout: the source's used blocks below fit_end_ stay where they are (they
  // are fit_kept_ of them); those at or past it fill the free blocks below it in order.
  uint32_t fit_end_ = 0;
  uint32_t fit_kept_ = 0;
};

FSProcessor* NewReiserFSProcessor();

}  // namespace resizer
