// The copy of a FAT volume onto a new layout: another place or disk, a new size, a new cluster
// size, a new root size or the other width. Every file keeps its bytes, every directory is read
// whole and rewritten with its entries renumbered, a new FAT is built and the system area is
// written last.
//
// Units. A file's data is its chain's sectors up to its size; destination cluster j of the file
// takes the stream's sectors [j·d, (j+1)·d). A directory is one unit of as many destination
// clusters as its used entries need. The slot of unit j in the block map is the source block
// where its data starts, so a file's first destination cluster is found from its first source
// cluster.
//
// Safety on one disk. A destination cluster is written only when no source data that the copy
// has not read yet lies under it: the units are taken in batches, a batch is read whole before
// any of it is written, and the placement (pass 0) simulates exactly the batches the copy
// (pass 1) then runs, so a placement that cannot go on fails before anything is written. Data
// already where the new layout wants it (exact) is neither read nor written. The source's
// system area is taken only when nothing else is left, so a copy that does not need it keeps the
// source mountable until the new system area is written.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "fat/fat_base.h"
#include "fat/fat_boot.h"
#include "library/endian.h"
#include "library/memory_budget.h"

namespace resizer {

struct FATProcessor::copy_source {
  std::vector<uint32_t> heads;  // internal numbers of the chain heads, ascending
  bitmap group_starts;          // merge > 1: internal clusters that start a group
  bitmap pending;               // source blocks whose data the copy has not read yet
  bool started = false;
  // Each chain as first followed, in internal numbers and in clusters, by head; kept when they
  // fit a quarter of the memory budget, since the copy walks every chain several times.
  bool keep_chains = false;
  std::vector<std::vector<uint32_t>> internal, physical;
};

namespace {

constexpr uint32_t kSectorBytes = 512;
// A batch buffer larger than this gains little: requests are joined anyway.
constexpr uint64_t kMaxBatchBytes = 16ull << 20;

}  // namespace

void FATProcessor::PrepareSource() {
  if (copy_) return;
  if (check_mode != kFull) RESIZER_INTERNAL("fat", "fs_fat", "copy of a volume without a full check");
  auto state = std::make_shared<copy_source>();
  bitmap linked(used_count);
  for (uint32_t n = 0; n < used_count; ++n) {
    const uint32_t link = internal_fat.Get(n);
    if (link < kLinkBase) continue;
    const uint32_t next = link - kLinkBase;
    if (linked.Test(next)) RESIZER_INTERNAL("fat", "fs_fat", "unable to invert FAT");
    linked.SetRange(next, next + 1, true);
  }
  for (uint32_t n = 0; n < used_count; ++n)
    if (internal_fat.Get(n) >= kEndLink && !linked.Test(n)) state->heads.push_back(n);
  if (merge_ratio > 1) {
    state->group_starts.Resize(used_count);
    for (uint32_t head : state->heads) {
      uint32_t k = 0;
      for (uint32_t n = head;; ++k) {
        if (k % merge_ratio == 0) state->group_starts.SetRange(n, n + 1, true);
        const uint32_t link = internal_fat.Get(n);
        if (link < kLinkBase || k > used_count) break;
        n = link - kLinkBase;
      }
    }
  }
  state->keep_chains = uint64_t{used_count} * 2 * sizeof(uint32_t) +
                          state->heads.size() * 2 * sizeof(std::vector<uint32_t>) <=
                      GetMemoryBudget() / 4;
  if (state->keep_chains) {
    state->internal.resize(state->heads.size());
    state->physical.resize(state->heads.size());
  }
  copy_ = std::move(state);
}

uint8_t FATProcessor::ClassifySectors(uint64_t sector, uint32_t count) const {
  const uint64_t data = uint64_t{start} + first_data_sector;
  const uint64_t end = sector + count;
  if (count == 0 || end <= data || sector >= uint64_t{start} + fs_size) return 0;
  const uint64_t first = std::max(sector, data) - data;
  const uint64_t last = std::min<uint64_t>(end - data, uint64_t{blocks} * block);
  const uint32_t split = split_ratio, b = block / split;
  uint8_t flags = 0;
  if (used_count == 0) {
    for (uint64_t c = first / block; c * block < last; ++c)
      if (!used_clusters.Test(c)) return kSectorFree;
    return kSectorUsed;
  }
  // Exact: the range starts on a block where a unit of data starts and that data can stay.
  bool exact = sector >= data && first % b == 0;
  if (exact) {
    const uint64_t c = first / block;
    const uint32_t sub = static_cast<uint32_t>(first % block / b);
    if (!used_clusters.Test(c)) {
      exact = false;
    } else {
      const uint32_t n = InternalOf(static_cast<uint32_t>(c));
      const uint32_t link = internal_fat.Get(n);
      const uint32_t fill = block == 1 ? 1 : sector_fill.Get(n) + 1;
      if (link < kEndLink || directory_clusters.Test(n)) {
        exact = false;
      } else if (merge_ratio == 1) {
        exact = uint64_t{sub} * b < fill && count >= std::min<uint64_t>(b, fill - uint64_t{sub} * b);
      } else {
        exact = copy_ && copy_->group_starts.Test(n);
        uint64_t sectors_of_group = 0;
        uint32_t m = n;
        for (uint32_t k = 0; exact && k < merge_ratio; ++k) {
          sectors_of_group = uint64_t{k} * block + (block == 1 ? 1 : sector_fill.Get(m) + 1);
          const uint32_t l = internal_fat.Get(m);
          if (l < kLinkBase || k + 1 == merge_ratio) break;
          // The next cluster of the chain must be the next cluster on the disk.
          if (l - kLinkBase != m + 1 || !used_clusters.Test(c + k + 1)) exact = false;
          m = l - kLinkBase;
        }
        exact = exact && sectors_of_group <= count;
      }
    }
  }
  for (uint64_t c = first / block; c * block < last; ++c) {
    if (!used_clusters.Test(c)) {
      flags |= kSectorFree;
      continue;
    }
    const uint32_t n = InternalOf(static_cast<uint32_t>(c));
    const uint32_t link = internal_fat.Get(n);
    if (link == kBadLink) {
      flags |= kSectorBad;
      exact = false;
      continue;
    }
    if (link == kNoLink) continue;
    const uint64_t from = std::max(first, c * block), to = std::min(last, (c + 1) * block);
    const bool directory = directory_clusters.Test(n);
    const uint64_t fill = directory ? block : block == 1 ? 1 : sector_fill.Get(n) + 1;
    if (!directory && from >= c * block + fill) continue;
    flags |= kSectorUsed;
    if (copy_ && copy_->started && copy_->pending.Size() && copy_->pending.CountRange(from / b, (to + b - 1) / b) != 0)
      flags |= kSectorUnread;
  }
  if (exact) flags |= kSectorExact;
  return flags;
}

// ---------------------------------------------------------------------------------------------

class FATProcessor::copier {
 public:
  copier(FATProcessor& destination, FATProcessor& source)
      : dst_(destination),
        src_(source),
        s_(source.block),
        d_(destination.block),
        split_(source.split_ratio),
        merge_(source.merge_ratio),
        b_(std::min(s_, d_)),
        same_disk_(destination.disk && destination.disk == source.disk),
        src_data_(uint64_t{source.start} + source.first_data_sector),
        dst_data_(uint64_t{destination.start} + destination.first_data_sector) {}

  // A chain of the source as the copy sees it: a directory, a file, or the fixed root (no chain).
  struct chain {
    std::vector<uint32_t> internal, physical;
    bool directory = false, root = false;
    uint64_t data_sectors = 0;
    uint32_t units = 0;  // destination clusters
  };

  uint32_t ChainCount() const { return static_cast<uint32_t>(src_.copy_->heads.size()) + (FixedSource() ? 1 : 0); }
  bool FixedSource() const { return src_.root_cluster == kFixedRoot; }
  bool FixedDestination() const { return dst_.root_cluster == kFixedRoot; }

  void Load(uint32_t k, chain& c) const {
    c.internal.clear();
    c.physical.clear();
    c.directory = c.root = false;
    const uint32_t root_sectors = (src_.root_entries_used * 32 + kSectorBytes - 1) / kSectorBytes;
    if (FixedSource()) {
      if (k == 0) {
        c.directory = c.root = true;
        c.data_sectors = root_sectors;
        c.units = FixedDestination() ? 0 : std::max<uint32_t>(1, dst_.GetRootClusters(d_));
        return;
      }
      --k;
    }
    copy_source& state = *src_.copy_;
    const uint32_t head = state.heads[k];
    if (state.keep_chains && !state.internal[k].empty()) {
      c.internal = state.internal[k];
      c.physical = state.physical[k];
    } else {
      c.internal = src_.ChainInternal(head);
      c.physical = src_.ClustersOf(c.internal);
      if (state.keep_chains) {
        state.internal[k] = c.internal;
        state.physical[k] = c.physical;
      }
    }
    c.directory = src_.directory_clusters.Test(head);
    c.root = static_cast<int32_t>(head) == src_.root_internal;
    if (c.root) {
      c.data_sectors = root_sectors;
      c.units = FixedDestination() ? 0 : std::max<uint32_t>(1, dst_.GetRootClusters(d_));
    } else if (c.directory) {
      c.data_sectors = DirectorySectors(c.internal);
      c.units = static_cast<uint32_t>(std::max<uint64_t>(1, (c.data_sectors + d_ - 1) / d_));
    } else {
      c.data_sectors = uint64_t{s_} * (c.internal.size() - 1) + Fill(c.internal.back());
      c.units = static_cast<uint32_t>((c.data_sectors + d_ - 1) / d_);
    }
  }

  // Block-map slot of destination cluster j of a chain.
  uint32_t Slot(const chain& c, uint32_t j) const {
    const uint64_t index = uint64_t{j} * merge_;
    return c.internal[index / split_] * split_ + static_cast<uint32_t>(index % split_);
  }

  void Run();

 private:
  uint32_t Fill(uint32_t n) const { return s_ == 1 ? 1 : src_.sector_fill.Get(n) + 1; }
  // Sectors a directory's used entries take, as the check recorded them digit by digit.
  uint64_t DirectorySectors(const std::vector<uint32_t>& internal) const {
    if (s_ == 1) {
      uint64_t sectors = 1;
      for (uint32_t n : internal) sectors += src_.one_sector_fill.Test(n) ? 1 : 0;
      return std::min<uint64_t>(sectors, internal.size());
    }
    uint64_t sectors = 0, weight = 1;
    for (uint32_t n : internal) {
      sectors += uint64_t{src_.sector_fill.Get(n)} * weight;
      if (weight > (uint64_t{1} << 40)) break;
      weight *= s_;
    }
    return std::min<uint64_t>(sectors + 1, uint64_t{s_} * internal.size());
  }
  // Absolute sector where stream sector x of a chain lies.
  uint64_t StreamSector(const chain& c, uint64_t x) const {
    return src_data_ + uint64_t{c.physical[x / s_]} * s_ + x % s_;
  }
  // Whether destination cluster j of a file can stay where its data is; its cluster then.
  bool Exact(const chain& c, uint32_t j, uint32_t* cluster) const {
    const uint64_t x0 = uint64_t{j} * d_;
    const uint64_t length = std::min<uint64_t>(d_, c.data_sectors - x0);
    const uint64_t at = StreamSector(c, x0);
    for (uint64_t i = x0 / s_ + 1; i <= (x0 + length - 1) / s_; ++i)
      if (c.physical[i] != c.physical[i - 1] + 1) return false;
    if (at < dst_data_ || (at - dst_data_) % d_ != 0) return false;
    const uint64_t x = (at - dst_data_) / d_;
    if (x >= dst_.blocks || dst_.used_clusters.Test(x)) return false;
    *cluster = static_cast<uint32_t>(x);
    return true;
  }
  // Source blocks [first, end) of a chain's stream sectors [x0, x1).
  template <typename Fn>
  void ForEachBlockRun(const chain& c, uint64_t x0, uint64_t x1, Fn fn) const {
    for (uint64_t x = x0; x < x1;) {
      const uint64_t in_cluster = std::min<uint64_t>(x1 - x, s_ - x % s_);
      const uint64_t rel = StreamSector(c, x) - src_data_;
      fn(rel / b_, (rel + in_cluster + b_ - 1) / b_);
      x += in_cluster;
    }
  }
  void SetPending(const chain& c, bool value);
  void ClearPendingOfUnit(const chain& c, uint64_t x0, uint64_t x1);
  bool Available(uint32_t x, bool system_allowed) const;
  void Recheck(uint64_t block_first, uint64_t block_end);
  uint32_t Take();
  void MarkBadClusters();
  void PlaceExact();
  uint32_t Walk(int pass);
  void Flush();
  uint32_t Rewrite(const uint8_t* in, uint32_t count, uint8_t* out, uint32_t capacity, bool root) const;
  void Translate(uint8_t* entry) const;
  void BuildFAT();
  void MapTracked();
  uint32_t MapSector(uint64_t sector) const;
  uint32_t Map(uint32_t slot) const { return block_map_.Get(slot); }
  void MapSlot(uint32_t slot, uint32_t cluster) { block_map_.Set(slot, cluster + 1); }

  FATProcessor& dst_;
  FATProcessor& src_;
  const uint32_t s_, d_, split_, merge_, b_;
  const bool same_disk_;
  const uint64_t src_data_, dst_data_;
  packed_array block_map_;  // slot -> destination cluster + 1
  bitmap exact_slots_;
  std::vector<uint32_t> root_list_;
  bitmap avail_;                       // destination clusters a unit may be written to now
  std::vector<uint32_t> over_system_;  // destination clusters over the source's system area
  uint64_t low_ = 0;
  // Enough destination clusters hold no source data at all: the copy writes nowhere else, so
  // the source stays whole until the new system area is written.
  bool simple_ = true;
  uint32_t capacity_ = 0, placed_ = 0, exact_ = 0, bad_ = 0;
  std::unique_ptr<AlignedBuffer> buffer_;
  // Pass 1: what the batch in hand reads and where it writes.
  struct piece {
    uint64_t sector;
    uint32_t count;
    size_t offset;
  };
  std::vector<piece> reads_;
  struct directory_job {
    chain c;
    uint32_t first_slot;
  };
  std::vector<directory_job> directories_;
  std::vector<uint32_t> targets_;
};

void FATProcessor::copier::SetPending(const chain& c, bool value) {
  if (c.internal.empty()) return;
  const uint64_t all = uint64_t{s_} * c.internal.size();
  const uint64_t end = c.directory ? all : c.data_sectors;
  ForEachBlockRun(c, 0, end, [&](uint64_t first, uint64_t last) { src_.copy_->pending.SetRange(first, last, value); });
}

void FATProcessor::copier::ClearPendingOfUnit(const chain& c, uint64_t x0, uint64_t x1) {
  if (!same_disk_ || simple_ || c.internal.empty()) return;
  ForEachBlockRun(c, x0, x1, [&](uint64_t first, uint64_t last) {
    src_.copy_->pending.SetRange(first, last, false);
    Recheck(first, last);
  });
}

bool FATProcessor::copier::Available(uint32_t x, bool system_allowed) const {
  if (dst_.used_clusters.Test(x)) return false;
  if (!same_disk_) return true;
  const uint64_t a = dst_data_ + uint64_t{x} * d_, e = a + d_;
  if (!system_allowed && e > src_.start && a < src_data_) return false;
  const uint64_t src_end = src_data_ + uint64_t{src_.blocks} * s_;
  if (e <= src_data_ || a >= src_end) return true;
  const uint64_t first = (std::max(a, src_data_) - src_data_) / b_;
  const uint64_t last = (std::min(e, src_end) - src_data_ + b_ - 1) / b_;
  return src_.copy_->pending.CountRange(first, last) == 0;
}

void FATProcessor::copier::Recheck(uint64_t block_first, uint64_t block_end) {
  const uint64_t a = src_data_ + block_first * b_, e = src_data_ + block_end * b_;
  if (e <= dst_data_) return;
  const uint64_t first = a > dst_data_ ? (a - dst_data_) / d_ : 0;
  const uint64_t last = std::min<uint64_t>((e - dst_data_ + d_ - 1) / d_, dst_.blocks);
  for (uint64_t x = first; x < last; ++x)
    if (!avail_.Test(x) && Available(static_cast<uint32_t>(x), false)) {
      avail_.SetRange(x, x + 1, true);
      low_ = std::min(low_, x);
    }
}

uint32_t FATProcessor::copier::Take() {
  int64_t x = avail_.FindNthSet(low_, 0, dst_.blocks);
  if (x < 0 && !simple_) {
    // Nothing else is left: the source's system area, which the copy holds in memory.
    for (uint32_t candidate : over_system_)
      if (Available(candidate, true)) {
        x = candidate;
        break;
      }
  }
  if (x < 0) {
    throw Error(same_disk_ && !simple_ ? msg::kNotEnoughMemory
                                       : RESIZER_INTERNAL_MESSAGE("fat", "fs_fat", "not enough blocks on destination"));
  } else {
    low_ = static_cast<uint64_t>(x);
  }
  avail_.SetRange(x, x + 1, false);
  dst_.used_clusters.SetRange(x, x + 1, true);
  return static_cast<uint32_t>(x);
}

void FATProcessor::copier::MarkBadClusters() {
  if (!same_disk_ || src_.blocks_bad == 0) return;
  for (uint32_t n = 0; n < src_.used_count; ++n) {
    if (src_.internal_fat.Get(n) != kBadLink) continue;
    const uint64_t a = src_data_ + uint64_t(src_.ClusterOf(n)) * s_, e = a + s_;
    if (e <= dst_data_) continue;
    const uint64_t first = a > dst_data_ ? (a - dst_data_) / d_ : 0;
    const uint64_t last = std::min<uint64_t>((e - dst_data_ + d_ - 1) / d_, dst_.blocks);
    for (uint64_t x = first; x < last; ++x) {
      if (dst_.used_clusters.Test(x)) continue;
      if (!(src_.ClassifySectors(dst_data_ + x * d_, d_) & kSectorBad)) continue;
      dst_.used_clusters.SetRange(x, x + 1, true);
      ++bad_;
    }
  }
  if (uint64_t{bad_} + dst_.clusters_to_place > dst_.blocks) throw Error(msg::kBadBlocks);
}

void FATProcessor::copier::PlaceExact() {
  if (!same_disk_) return;
  chain c;
  for (uint32_t k = 0; k < ChainCount(); ++k) {
    Load(k, c);
    if (c.directory) continue;
    for (uint32_t j = 0; j < c.units; ++j) {
      uint32_t x = 0;
      if (!Exact(c, j, &x)) continue;
      dst_.used_clusters.SetRange(x, x + 1, true);
      MapSlot(Slot(c, j), x);
      exact_slots_.SetRange(Slot(c, j), Slot(c, j) + 1, true);
      ++exact_;
    }
  }
}

// Both passes walk the units in one order and cut batches at the same places; pass 0 places,
// pass 1 reads and writes.
uint32_t FATProcessor::copier::Walk(int pass) {
  uint32_t in_batch = 0;
  auto cut = [&] {
    if (pass == 1) Flush();
    in_batch = 0;
  };
  chain c;
  for (uint32_t k = 0; k < ChainCount(); ++k) {
    Load(k, c);
    if (c.directory) {
      if (c.units > capacity_) throw Error(msg::kNotEnoughMemory);
      if (in_batch + c.units > capacity_) cut();
      if (pass == 0) {
        if (same_disk_ && !simple_) {
          SetPending(c, false);
          for (const uint32_t n : c.internal) {
            const uint64_t rel = static_cast<uint64_t>(src_.ClusterOf(n)) * s_;
            Recheck(rel / b_, (rel + s_ + b_ - 1) / b_);
          }
        }
        for (uint32_t j = 0; j < c.units; ++j) {
          const uint32_t x = Take();
          // The root may grow past its chain (a label slot); only its head is looked up.
          if (c.root) root_list_.push_back(x);
          if (!c.internal.empty() && (!c.root || j == 0)) MapSlot(Slot(c, j), x);
        }
      } else {
        directories_.push_back({c, in_batch});
        for (uint32_t j = 0; j < c.units; ++j) targets_.push_back(c.root ? root_list_[j] : Map(Slot(c, j)) - 1);
      }
      in_batch += c.units;
      placed_ += pass == 0 ? c.units : 0;
      continue;
    }
    for (uint32_t j = 0; j < c.units; ++j) {
      const uint32_t slot = Slot(c, j);
      const uint64_t x0 = uint64_t{j} * d_, x1 = std::min<uint64_t>(x0 + d_, c.data_sectors);
      if (pass == 0) {
        if (Map(slot)) continue;
        if (in_batch + 1 > capacity_) cut();
        ClearPendingOfUnit(c, x0, x1);
        MapSlot(slot, Take());
        ++placed_;
      } else {
        if (exact_slots_.Size() && exact_slots_.Test(slot)) continue;
        if (in_batch + 1 > capacity_) cut();
        const size_t offset = size_t{in_batch} * d_ * kSectorBytes;
        for (uint64_t x = x0; x < x1;) {
          const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(x1 - x, s_ - x % s_));
          const uint64_t at = StreamSector(c, x) - src_.start;
          const size_t to = offset + (x - x0) * kSectorBytes;
          if (!reads_.empty() && reads_.back().sector + reads_.back().count == at &&
              reads_.back().offset + size_t{reads_.back().count} * kSectorBytes == to)
            reads_.back().count += n;
          else
            reads_.push_back({at, n, to});
          x += n;
        }
        std::memset(buffer_->data() + offset + (x1 - x0) * kSectorBytes, 0, (d_ - (x1 - x0)) * kSectorBytes);
        targets_.push_back(Map(slot) - 1);
      }
      ++in_batch;
    }
  }
  cut();
  return placed_;
}

void FATProcessor::copier::Flush() {
  for (const piece& p : reads_) src_.ReadSectors(p.sector, p.count, buffer_->data() + p.offset);
  for (const directory_job& job : directories_) {
    const chain& c = job.c;
    uint8_t* out = nullptr;
    uint32_t capacity = 0;
    if (c.units == 0) {
      out = dst_.FixedRootEntries(&capacity);
    } else {
      out = buffer_->data() + size_t{job.first_slot} * d_ * kSectorBytes;
      capacity = c.units * d_ * 16;
    }
    if (!out) RESIZER_INTERNAL("fat", "fs_fat", "no root block");
    if (c.internal.empty()) {
      uint32_t count = 0;
      const uint8_t* root = src_.FixedRootEntries(&count);
      if (!root) RESIZER_INTERNAL("fat", "fs_fat", "no root block");
      std::vector<uint8_t> copy(root, root + size_t{count} * fat_entry::kBytes);
      Rewrite(copy.data(), count, out, capacity, true);
      continue;
    }
    AlignedBuffer whole(c.physical.size() * s_ * kSectorBytes, kSectorBytes);
    src_.ReadClusterList(c.physical, whole.data());
    Rewrite(whole.data(), static_cast<uint32_t>(c.physical.size() * s_ * 16), out, capacity, c.root);
  }
  dst_.WriteClusterList(targets_, buffer_->data());
  dst_.ReportProgress();
  reads_.clear();
  directories_.clear();
  targets_.clear();
}

void FATProcessor::copier::Translate(uint8_t* e) const {
  using namespace fat_entry;
  const bool directory = e[kAttributes] & kDirectory;
  const int32_t c = src_.GetEntryFirstCluster(e);
  uint32_t value = 0;
  const bool empty_file = !directory && le32(e + kSize) == 0;
  if (!empty_file && c != -1 && c != kFixedRoot && !(directory && c == src_.root_cluster)) {
    if (c < 0 || static_cast<uint32_t>(c) >= src_.blocks || !src_.used_clusters.Test(c))
      RESIZER_INTERNAL("fat", "fs_fat", "directory became corrupted");
    const uint32_t mapped = Map(src_.InternalOf(static_cast<uint32_t>(c)) * split_);
    const uint32_t limit = dst_.GetFsKind() == FS_FAT32 ? 0x0FFFFFEE : 0xFFF5;
    if (mapped == 0 || mapped + 1 > limit) RESIZER_INTERNAL("fat", "fs_fat", "invalid value in block map");
    value = mapped + 1;
  }
  put_le16(e + kClusterLow, static_cast<uint16_t>(value));
  if (dst_.GetFsKind() == FS_FAT32 || src_.GetFsKind() == FS_FAT32)
    put_le16(e + kClusterHigh, static_cast<uint16_t>(value >> 16));
}

uint32_t FATProcessor::copier::Rewrite(const uint8_t* in, uint32_t count, uint8_t* out, uint32_t capacity,
                                       bool root) const {
  using namespace fat_entry;
  auto is_directory_named = [&](const uint8_t* e, const char* name) {
    return std::memcmp(e, name, 11) == 0 && (e[kAttributes] & kDirectory);
  };
  if (!root && (count < 2 || !is_directory_named(in, ".          ") || !is_directory_named(in + kBytes, "..         ")))
    RESIZER_INTERNAL("fat", "fs_fat", "attempt to copy non-directory as directory");
  uint32_t kept = 0;
  auto put = [&](const uint8_t* e, uint32_t n, bool translate) {
    if (kept + n > capacity) RESIZER_INTERNAL("fat", "fs_fat", "not enough space to convert directory");
    std::memcpy(out + size_t{kept} * kBytes, e, size_t{n} * kBytes);
    kept += n;
    if (translate) Translate(out + size_t{kept - 1} * kBytes);
  };
  src_.ForEachEntry(in, count, 0, [&](const uint8_t* e, entry_kind kind, uint32_t n) {
    if (kind == entry_kind::kLongRun) put(e, n, false);
    // Labels stay in subdirectories; the root's label is the volume's, written below.
    if (kind == entry_kind::kEntry && !(root && (e[kAttributes] & kLabel))) put(e, 1, !(e[kAttributes] & kLabel));
  });
  if (root && !dst_.LabelBlank()) {
    if (kept >= capacity) RESIZER_INTERNAL("fat", "fs_fat", "not enough space to place volume label");
    uint8_t* e = out + size_t{kept++} * kBytes;
    std::memset(e, 0, kBytes);
    std::memcpy(e, dst_.label, 11);
    e[kAttributes] = kLabel;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const uint16_t date =
        static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint16_t time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    put_le16(e + 14, time);
    put_le16(e + 16, date);
    put_le16(e + 18, date);
    put_le16(e + 22, time);
    put_le16(e + 24, date);
  }
  std::memset(out + size_t{kept} * kBytes, 0, size_t{capacity - kept} * kBytes);
  return kept;
}

void FATProcessor::copier::BuildFAT() {
  dst_.numbering = std::make_unique<counted_bitmap>();
  dst_.numbering->Build(dst_.used_clusters);
  dst_.used_count = static_cast<uint32_t>(dst_.used_clusters.CountRange(0, dst_.blocks));
  if (dst_.used_count != placed_ + exact_ + bad_)
    RESIZER_INTERNAL("fat", "fs_fat", "used block count precalculated incorrectly");
  dst_.internal_fat.Resize(dst_.used_count, dst_.used_count + 2);
  for (uint32_t n = 0; n < dst_.used_count; ++n) dst_.internal_fat.Set(n, kBadLink);
  chain c;
  std::vector<uint32_t> list;
  for (uint32_t k = 0; k < ChainCount(); ++k) {
    Load(k, c);
    list.clear();
    for (uint32_t j = 0; j < c.units; ++j) list.push_back(c.root ? root_list_[j] : Map(Slot(c, j)) - 1);
    // Each cluster's number is known when its predecessor links to it; a cluster right after
    // the one before it in the chain takes the next number.
    uint32_t previous = 0;
    for (size_t j = 0; j < list.size(); ++j) {
      const uint32_t n = j && list[j] == list[j - 1] + 1 ? previous + 1 : dst_.InternalOf(list[j]);
      if (j) dst_.internal_fat.Set(previous, n + kLinkBase);
      previous = n;
    }
    if (!list.empty()) dst_.internal_fat.Set(previous, kEndLink);
  }
  if (!FixedDestination()) {
    if (root_list_.empty()) RESIZER_INTERNAL("fat", "fs_fat", "no root block");
    dst_.root_cluster = static_cast<int32_t>(root_list_[0]);
    dst_.root_internal = static_cast<int32_t>(dst_.InternalOf(root_list_[0]));
  }
  dst_.blocks_free = dst_.blocks - dst_.used_count;
  dst_.blocks_bad = bad_;
}

void FATProcessor::copier::Run() {
  src_.PrepareSource();
  copy_source& state = *src_.copy_;
  uint64_t slots = uint64_t{src_.used_count} * split_;
  block_map_.Resize(static_cast<uint32_t>(std::max<uint64_t>(slots, 1)), dst_.blocks + 2);
  exact_slots_.Resize(static_cast<uint32_t>(slots));
  dst_.used_clusters.Resize(dst_.blocks);
  MarkBadClusters();
  PlaceExact();

  const uint64_t budget = std::min(GetMemoryBudget() / 2, kMaxBatchBytes);
  const uint64_t cluster_bytes = uint64_t{d_} * kSectorBytes;
  capacity_ = static_cast<uint32_t>(std::max<uint64_t>(1, budget / cluster_bytes));

  // Every block of data still to be copied is pending until its batch is read.
  uint64_t to_place = 0;
  if (same_disk_) {
    state.pending.Resize(static_cast<uint32_t>(uint64_t{src_.blocks} * split_));
    chain c;
    for (uint32_t k = 0; k < ChainCount(); ++k) {
      Load(k, c);
      if (c.directory) {
        SetPending(c, true);
        to_place += c.units;
        continue;
      }
      for (uint32_t j = 0; j < c.units; ++j)
        if (!exact_slots_.Test(Slot(c, j)) && ++to_place)
          ForEachBlockRun(c, uint64_t{j} * d_, std::min<uint64_t>(uint64_t{j + 1} * d_, c.data_sectors),
                          [&](uint64_t first, uint64_t last) { state.pending.SetRange(first, last, true); });
    }
  }
  state.started = true;
  avail_.Resize(dst_.blocks);
  for (uint32_t x = 0; x < dst_.blocks; ++x) {
    if (Available(x, false)) {
      avail_.SetRange(x, x + 1, true);
    } else if (same_disk_ && !dst_.used_clusters.Test(x)) {
      const uint64_t a = dst_data_ + uint64_t{x} * d_;
      if (a + d_ > src_.start && a < src_data_) over_system_.push_back(x);
    }
  }
  low_ = 0;
  simple_ = !same_disk_ || avail_.CountRange(0, dst_.blocks) >= to_place;

  // Pass 0 takes the same decisions the copy then carries out; nothing is written yet.
  Walk(0);
  dst_.progress_total = dst_.first_data_sector + placed_ * d_;
  dst_.ReportProgress();

  buffer_ = std::make_unique<AlignedBuffer>(size_t{capacity_} * cluster_bytes, kSectorBytes);
  const uint32_t placed = placed_;
  Walk(1);
  placed_ = placed;
  buffer_.reset();
  state.started = false;
  BuildFAT();
  MapTracked();
}

// A sector of the source in the destination: the partition's first sector, or the start of a
// cluster whose data starts a destination cluster; 0 for anything else.
uint32_t FATProcessor::copier::MapSector(uint64_t t) const {
  if (t == 0) return 0;
  if (t == src_.start) return dst_.start;
  if (t < src_data_ || t >= src_data_ + uint64_t{src_.blocks} * s_ || (t - src_data_) % s_ != 0) return 0;
  const uint32_t c = static_cast<uint32_t>((t - src_data_) / s_);
  if (!src_.used_clusters.Test(c)) return 0;
  const uint32_t n = src_.InternalOf(c);
  const bool starts_group = merge_ == 1 || (src_.copy_->group_starts.Size() && src_.copy_->group_starts.Test(n));
  const uint32_t x = starts_group && n * uint64_t{split_} < block_map_.Count() ? Map(n * split_) : 0;
  return x ? static_cast<uint32_t>(dst_data_ + uint64_t{x - 1} * d_) : 0;
}

void FATProcessor::copier::MapTracked() {
  for (int i = 0; i < 4; ++i) dst_.tracked[i] = MapSector(src_.tracked[i]);
  auto relative = [&](uint32_t sector, uint32_t base) { return sector ? sector - base : 0; };
  dst_.bootsect_dos = relative(MapSector(src_.bootsect_dos ? uint64_t{src_.start} + src_.bootsect_dos : 0), dst_.start);
  dst_.bootsect_dat = relative(MapSector(src_.bootsect_dat ? uint64_t{src_.start} + src_.bootsect_dat : 0), dst_.start);
}

bool FATProcessor::UpdateBootSectorCopy(uint64_t sector, bool own_loader) {
  const uint64_t data = uint64_t{start} + first_data_sector;
  if (sector < data || sector >= uint64_t{start} + fs_size) return false;
  AlignedBuffer buffer(kSectorBytes, kSectorBytes);
  uint8_t* b = buffer.data();
  ReadSectors(sector - start, 1, b);
  if ((b[0] != 0xE9 && b[0] != 0xEB) || b[510] != 0x55 || b[511] != 0xAA) return false;
  const bool fat32 = GetFsKind() == FS_FAT32;
  if (peer_kind && peer_kind != static_cast<uint32_t>(GetFsKind())) {
    // The other width's parameter block is longer or shorter: the loader code goes with it.
    const bool from32 = peer_kind == FS_FAT32;
    uint32_t kind = kLoaderOwn;
    if (!own_loader) {
      kind = DetectBootOS(b + (from32 ? kFat32BootCodeAt : kFat16BootCodeAt),
                          from32 ? kFat32BootCodeBytes : kFat16BootCodeBytes);
      if (kind == kLoaderNone) return false;
    }
    LoadBootCode(b, kind);
  }
  std::memcpy(b + 11, system_area->data() + 11, fat32 ? 90 - 11 : 62 - 11);
  if (own_loader) put_le32(b + 28, start);
  WriteSectors(sector - start, 1, b);
  return true;
}

void FATProcessor::CopyFrom(FSProcessor* source_processor) {
  if (!source_processor || (source_processor->GetFsKind() != FS_FAT16 && source_processor->GetFsKind() != FS_FAT32))
    throw Error(msg::kResizeImpossible);
  FATProcessor& source = *static_cast<FATProcessor*>(source_processor);
  // The driver's move of an overlapping source reported its own progress; the copy counts anew.
  written = 0;
  PrepareSystemArea();
  // The new volume starts empty; the copy fills it.
  used_clusters.Resize(blocks);
  internal_fat.Resize(0, 0);
  // The label field of the other width lies elsewhere, so a conversion writes it anew.
  if (source.GetFsKind() != GetFsKind()) write_label = 1;
  if (source.GetFsKind() == GetFsKind()) {
    // Boot code, information and backup sectors and extra loader sectors come along; the
    // boot-sector writer puts the new parameter block over them.
    const uint32_t n = std::min(reserved, source.reserved);
    source.ReadSectors(0, n, system_area->data());
  }
  copier(*this, source).Run();
  WriteBootSector();
  // Boot-sector copies inside the volume describe the new one.
  // (The partition's own first sector is the new boot sector already.)
  if (tracked[0] != start && !UpdateBootSectorCopy(tracked[0], true)) tracked[0] = 0;
  if (bootsect_dos) UpdateBootSectorCopy(uint64_t{start} + bootsect_dos, false);
  if (bootsect_dat) UpdateBootSectorCopy(uint64_t{start} + bootsect_dat, false);
}

uint32_t FATProcessor::ChooseAlignmentShift(FATProcessor* source, uint32_t limit, uint32_t* exact) {
  if (exact) *exact = 0;
  if (!source || !disk || source->disk != disk) return 0;
  const uint32_t c = source->block / source->split_ratio;
  limit = std::min(limit, block - 1);
  // A source this copy overlaps from another start is moved to this start by the driver first;
  // its clusters line up with ours there.
  const uint64_t source_start = Intersects(*source) && start != source->start ? start : source->start;
  const uint64_t target = (source_start + source->first_data_sector) % c;
  const uint64_t here = (uint64_t{start} + first_data_sector) % c;
  const uint32_t first = static_cast<uint32_t>((target + c - here) % c);
  if (first > limit) return 0;
  source->PrepareSource();
  // Exact destination clusters at each candidate: units of file data whose start falls on a
  // cluster boundary of the shifted data area.
  std::vector<uint32_t> counts;
  for (uint64_t shift = first; shift <= limit; shift += c) counts.push_back(0);
  copier view(*this, *source);
  copier::chain ch;
  const uint64_t src_data = source_start + source->first_data_sector;
  for (uint32_t k = 0; k < view.ChainCount(); ++k) {
    view.Load(k, ch);
    if (ch.directory) continue;
    for (uint32_t j = 0; j < ch.units; ++j) {
      const uint64_t x0 = uint64_t{j} * block;
      const uint64_t at = src_data + uint64_t{ch.physical[x0 / source->block]} * source->block + x0 % source->block;
      for (size_t i = 0; i < counts.size(); ++i) {
        const uint64_t data = uint64_t{start} + first_data_sector + first + i * c;
        if (at >= data && (at - data) % block == 0 && (at - data) / block < blocks) ++counts[i];
      }
    }
  }
  size_t best = 0;
  for (size_t i = 1; i < counts.size(); ++i)
    if (counts[i] > counts[best]) best = i;
  if (counts.empty() || counts[best] == 0) return 0;
  if (exact) *exact = counts[best];
  return first + static_cast<uint32_t>(best * c);
}

void FATProcessor::AlignDataArea(FATProcessor* source) {
  uint32_t exact = 0;
  uint32_t shift = ChooseAlignmentShift(source, block - 1, &exact);
  // Nothing would stay where it lies at any shift, or it all does already.
  if (exact == 0 || shift == 0) return;
  const uint32_t kept_blocks = blocks, kept_fat = fat_sectors, kept_first = first_data_sector;
  auto restore = [&] { blocks = kept_blocks, fat_sectors = kept_fat, first_data_sector = kept_first; };
  if (uint64_t{first_data_sector} + shift + uint64_t{blocks} * block > sectors) {
    // No room after the file system: one cluster fewer frees the space, and perhaps FAT sectors,
    // which move the data area by themselves: onto the grid at once (no shift left) or nearer.
    // Without it every cluster would be read and written elsewhere for the sake of one.
    const uint32_t fewer = blocks - 1;
    const bool same_width =
        GetFsKind() == FS_FAT32 ? fewer >= 65536 : (fewer >= 4085) == (blocks >= 4085) && fewer != 4084;
    if (!same_width || fewer < GetNeededClusters()) return;
    blocks = fewer;
    fat_sectors = GetFATSectors(blocks);
    first_data_sector = GetFirstDataSector();
    shift = ChooseAlignmentShift(source, block - 1, &exact);
    if (exact == 0 || uint64_t{first_data_sector} + shift + uint64_t{blocks} * block > sectors) return restore();
    if (shift == 0) return;
  }
  if (!AddAlignment(shift)) restore();
}

}  // namespace resizer
