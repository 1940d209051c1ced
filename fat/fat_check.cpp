// The check of a FAT volume: the active FAT read into the internal numbering, the other copies
// compared with it, then the directory walk. Nothing here writes to the disk: what the walk
// cuts or frees is cut or freed in the internal FAT only and reported through the warnings.
#include <algorithm>
#include <cstring>

#include "fat/fat_base.h"
#include "library/endian.h"

namespace resizer {
namespace {

// Turns the active FAT into a compact table with one slot per used cluster, checks directories
// against it and totals what the volume needs. LoadAndCheck drives it: RecordFATEntry stores
// entries until numbering exists and compares other copies afterwards, then the links are
// renumbered and WalkDirectories runs. QueueDirectory and ParseDirectory feed each other through
// the queue, and the shared visited bitmap exposes loops, cross-links and lost clusters. Sizes go
// through StoreFileSize into the counters and, in a full check, into the per-cluster sector
// records the copy reads. Structural damage throws, while milder findings set warning bits.
constexpr uint32_t kWarningLostClusters = 1, kWarningCopiesDiffer = 2, kWarningLongNames = 4;

// Thrown from RecordFATEntry to leave LoadFATCopy at the first mismatch; LoadAndCheck catches it
// and turns it into a warning.
class DifferentFATCopies {};

bool NameIs(const uint8_t* entry, const char* name) { return std::memcmp(entry, name, 11) == 0; }

// Rotates the sum right by one bit, then adds the next name byte modulo 256: a sum of 0x01 becomes
// 0x80, and adding 'A' (0x41) gives 0xC1.
uint8_t LongNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

}  // namespace

// A quick check, a fix or an already known partition skips the comparison of the FAT copies. The
// mode must be set first, since LoadAndCheck and the walk branch on it.
void FATProcessor::Check(bool quick, bool fix, const partition_info* known) {
  check_mode = quick ? kQuick : kFull;
  LoadAndCheck(quick || fix || known);
}

void FATProcessor::SnapshotCheck() {
  check_mode = kSnapshot;
  LoadAndCheck(true);
}

void FATProcessor::RecordFATEntry(uint32_t cluster, uint32_t value) {
  uint32_t link = kNoLink;
  // FAT entries number clusters from 2, the code from 0: with 100 blocks the values 2 to 101 are
  // links, and 5 is stored as 3 + kLinkBase. A value outside the recognised ranges stays kNoLink,
  // though its cluster still counts as used.
  if (value >= 2 && value < uint64_t{blocks} + 2)
    link = value - 2 + kLinkBase;
  else if (value == 0x0FFFFFF7)
    link = kBadLink;
  else if (value >= 0x0FFFFFF8 && value <= 0x0FFFFFFF)
    link = kEndLink;
  // No numbering yet means this is the first load, of the active FAT, so the entry is stored;
  // later loads compare.
  if (!numbering) {
    used_clusters.SetRange(cluster, cluster + 1, true);
    loaded.Set(loaded_count++, link);
    return;
  }
  // The copies agree when each entry of this one lies at the next used cluster of the first and
  // holds its value.
  if (cluster != compared_cluster || loaded.Get(loaded_count) != link) throw DifferentFATCopies();
  compared_cluster = NextUsedCluster(uint64_t{cluster} + 1);
  ++loaded_count;
}

void FATProcessor::LoadAndCheck(bool skip_copy_comparison) {
  if (check_mode == kSnapshot) StartSnapshotRange(first_data_sector, block, blocks);
  // Dropping the old numbering puts RecordFATEntry into storing mode, so this must come before the
  // active FAT is loaded.
  numbering.reset();
  used_clusters.Resize(blocks);
  loaded.Resize(blocks, uint64_t{blocks} + 2);
  loaded_count = 0;
  LoadFATCopy(active_fat);

  numbering = std::make_unique<counted_bitmap>();
  numbering->Build(used_clusters);
  used_count = loaded_count;
  blocks_free = blocks - used_count;
  // The root gets an internal number only if it has a cluster and that cluster is used; a negative
  // root_cluster has none.
  root_internal = root_cluster >= 0 && used_clusters.Test(root_cluster) ? InternalOf(root_cluster) : kNoCluster;

  if (!skip_copy_comparison && fats_mirrored) {
    try {
      for (uint32_t copy = 0; copy < fat_count; ++copy) {
        if (copy == active_fat) continue;
        loaded_count = 0;
        compared_cluster = NextUsedCluster(0);
        LoadFATCopy(copy);
        // Catches a copy that matches as far as it goes but has fewer entries, which the
        // comparison entry by entry cannot notice.
        if (loaded_count != used_count) throw DifferentFATCopies();
      }
    } catch (const DifferentFATCopies&) {
      warnings |= kWarningCopiesDiffer;
    }
  }

  internal_fat.Resize(used_count, used_count + 2);
  int64_t cluster = -1;  // the cluster of internal number n
  for (uint32_t n = 0; n < used_count; ++n) {
    cluster = NextUsedCluster(static_cast<uint64_t>(cluster + 1));
    const int64_t link = loaded.Get(n);
    uint32_t internal = kNoLink;
    if (link == kBadLink || link == kEndLink) {
      internal = static_cast<uint32_t>(link);
    } else if (link >= kLinkBase) {
      // A link to an unused cluster stays kNoLink, so a chain that needs it fails later as
      // corrupted.
      const uint32_t next = static_cast<uint32_t>(link - kLinkBase);
      // A link to the cluster just after this one, when used, goes to the next number.
      if (used_clusters.Test(next)) internal = (next == cluster + 1 ? n + 1 : InternalOf(next)) + kLinkBase;
    }
    // Skipping kNoLink relies on the resized table reading as zero.
    if (internal) internal_fat.Set(n, internal);
  }
  loaded.Clear();

  std::fill(std::begin(needed), std::end(needed), 0u);
  dirs = 0;
  files = 0;
  useful = 0;
  blocks_bad = 0;
  visited.Resize(used_count);
  for (uint32_t n = 0; n < used_count; ++n)
    if (internal_fat.Get(n) == kBadLink) {
      // Bad clusters count as visited from the start, so they are not reported as lost, and a file
      // or directory chain that runs into one is rejected.
      visited.SetRange(n, n + 1, true);
      ++blocks_bad;
    }

  if (check_mode != kQuick) {
    if (check_mode == kFull) {
      // These records serve the copy. A one-sector cluster needs just one bit; otherwise the value
      // is the sectors in use less one, hence the maximum of block - 1.
      if (block == 1)
        one_sector_fill.Resize(used_count);
      else
        sector_fill.Resize(used_count, block - 1);
      directory_clusters.Resize(used_count);
    }
    WalkDirectories();
    // What the walk did not reach loses its link but stays in used_clusters, so used_count and
    // blocks_free do not change.
    for (uint32_t n = 0; n < used_count; ++n)
      if (!visited.Test(n)) {
        if (internal_fat.Get(n)) internal_fat.Set(n, kNoLink);
        warnings |= kWarningLostClusters;
      }
    visited.Resize(0);
  } else {
    WalkDirectories();
    CountUnreachedChains();
  }
}

// Quick mode reads no subdirectories, so the chains their files occupy are counted from the FAT
// alone, each as files of whole clusters. A closed loop has no head and is not counted.
void FATProcessor::CountUnreachedChains() {
  bitmap linked(used_count);
  for (uint32_t n = 0; n < used_count; ++n) {
    const uint32_t link = internal_fat.Get(n);
    if (!visited.Test(n) && link >= kLinkBase && !visited.Test(link - kLinkBase))
      linked.SetRange(link - kLinkBase, link - kLinkBase + 1, true);
  }
  const uint32_t piece = MaxChainClusters();
  for (uint32_t head = 0; head < used_count; ++head) {
    if (visited.Test(head) || linked.Test(head)) continue;
    const int32_t first = ClusterOf(head);
    uint32_t length = 0;
    for (uint32_t n = head;;) {
      visited.SetRange(n, n + 1, true);
      // A chain longer than MaxChainClusters is counted in pieces: with a limit of 100, a chain of
      // 250 clusters adds three files of 100, 100 and 50 clusters.
      if (++length == piece) {
        StoreFileSize(first, uint64_t{length} * block * 512, false);
        length = 0;
      }
      const uint32_t link = internal_fat.Get(n);
      if (link < kLinkBase || visited.Test(link - kLinkBase)) break;
      n = link - kLinkBase;
    }
    if (length) StoreFileSize(first, uint64_t{length} * block * 512, false);
  }
  visited.Resize(0);
}

void FATProcessor::WalkDirectories() {
  queue.clear();
  QueueRootDirectory();
  int32_t last = 0;
  while (!queue.empty()) {
    // Takes the nearest queued directory at or after the last cluster read and wraps at the end,
    // which keeps the reads moving forward: with last at 500 and 100 and 600 queued, 600 comes
    // first.
    auto it = queue.lower_bound({last, INT32_MIN});
    if (it == queue.end()) it = queue.begin();
    const auto [cluster, parent] = *it;
    queue.erase(it);
    if (!used_clusters.Test(cluster)) RESIZER_INTERNAL("fat", "fs_fat", "free block in directory queue");
    std::vector<uint32_t> chain = ChainClusters(InternalOf(cluster));
    if (chain.size() > MaxChainClusters()) throw Error(msg::kNotEnoughMemory);
    const size_t bytes = chain.size() * block * 512;
    if (!dir_buffer_ || dir_buffer_->size() < bytes) dir_buffer_ = std::make_unique<AlignedBuffer>(bytes, 512);
    ReadClusterList(chain, dir_buffer_->data());
    last = static_cast<int32_t>(chain.back());
    // Subdirectories found here are queued rather than parsed recursively, so one buffer can serve
    // the whole walk. It holds 16 entries of 32 bytes per sector.
    ParseDirectory(dir_buffer_->data(), static_cast<uint32_t>(chain.size() * block * 16), cluster, parent);
  }
}

// Checks the whole chain before queueing it, so WalkDirectories can follow it without meeting a
// loop or a broken link. Marking it visited also stops a directory from being queued twice.
void FATProcessor::QueueDirectory(int32_t cluster, int32_t parent) {
  if (cluster < 0 || static_cast<uint32_t>(cluster) >= blocks) throw Error(msg::kDirectoryCorrupted);
  if (!used_clusters.Test(cluster)) throw Error(msg::kFatCorrupted);
  uint32_t n = InternalOf(cluster);
  uint32_t length = 0;
  for (;;) {
    if (visited.Test(n) || ++length > MaxChainClusters()) throw Error(msg::kFatCorrupted);
    visited.SetRange(n, n + 1, true);
    const uint32_t link = internal_fat.Get(n);
    if (link == kEndLink) break;
    if (link < kLinkBase) throw Error(msg::kFatCorrupted);
    n = link - kLinkBase;
  }
  if (check_mode != kQuick || cluster == root_cluster)
    queue.insert({cluster, parent});
  else
    StoreFileSize(cluster, uint64_t{length} * block * 512, true);
}

// Returns the number of long-name entries in a valid run, or 0. The run is stored last piece
// first: 0x43, 2, 1, then the short entry whose checksum they carry. The attributes of the first
// entry are not tested here.
uint32_t FATProcessor::CheckLongNameEntries(const uint8_t* first, uint32_t remaining) const {
  using namespace fat_entry;
  const uint8_t ordinal = first[0];
  if (!(ordinal & 0x40) || le16(first + kClusterLow) != 0) return 0;
  const uint32_t n = ordinal & 0xBF;
  // The short entry must follow within the directory, so a run of n needs n + 1 remaining entries.
  if (n < 1 || n > 20 || n >= remaining) return 0;
  const uint8_t checksum = first[kChecksum];
  for (uint32_t k = 1; k < n; ++k) {
    const uint8_t* e = first + size_t{k} * kBytes;
    if (e[0] != n - k || e[kAttributes] != kLongName || le16(e + kClusterLow) != 0 || e[kChecksum] != checksum)
      return 0;
  }
  const uint8_t* short_entry = first + size_t{n} * kBytes;
  if (short_entry[0] == kEnd || short_entry[0] == kDeleted || (short_entry[kAttributes] & kLabel)) return 0;
  return LongNameChecksum(short_entry) == checksum ? n : 0;
}

void FATProcessor::ParseDirectory(const uint8_t* entries, uint32_t count, int32_t cluster, int32_t parent) {
  using namespace fat_entry;
  const bool root = cluster == root_cluster;
  // The root starts at one to reserve a slot for the volume label, which is why a label found
  // there is not counted again below.
  uint32_t used = 1;
  uint32_t i = 0;
  if (!root) {
    if (check_mode == kQuick) RESIZER_INTERNAL("fat", "fs_fat", "attempt to parse non-root directory in fast mode");
    const uint8_t* dot = entries;
    const uint8_t* dotdot = entries + kBytes;
    // The mask 0x18 covers the directory and label bits, so the entry must be a directory and not
    // a label.
    if (count < 2 || !NameIs(dot, ".          ") || (dot[kAttributes] & 0x18) != kDirectory ||
        GetEntryFirstCluster(dot) != cluster || !NameIs(dotdot, "..         ") ||
        (dotdot[kAttributes] & 0x18) != kDirectory || GetEntryFirstCluster(dotdot) != parent)
      throw Error(msg::kDirectoryCorrupted);
    used = 2;
    i = 2;
  }
  if (check_mode == kFull && cluster >= 0)
    for (uint32_t n : ChainInternal(InternalOf(cluster))) directory_clusters.SetRange(n, n + 1, true);
  ForEachEntry(entries, count, i, [&](const uint8_t* e, entry_kind kind, uint32_t n) {
    if (kind != entry_kind::kEntry) {
      if (kind == entry_kind::kBrokenLong) warnings |= kWarningLongNames;
      used += n;
      return;
    }
    const uint8_t attributes = e[kAttributes];
    if (attributes & kLabel) {
      if (root) {
        // A name that starts with 0xE5 is stored with 0x05 there, 0xE5 marking deleted entries.
        uint8_t name[11];
        std::memcpy(name, e + kName, 11);
        if (name[0] == 0x05) name[0] = kDeleted;
        CopyLabelFromEntry(name);
      } else {
        ++used;
      }
      return;
    }
    ++used;
    const uint32_t size = le32(e + kSize);
    const int32_t first = GetEntryFirstCluster(e);
    if (attributes & kDirectory) {
      if (size != 0) throw Error(msg::kDirectoryCorrupted);
      if (root && NameIs(e, "CMDCONS    ")) console_directory = first;
      QueueDirectory(first, cluster);
      return;
    }
    if (size == 0) {
      ++files;
      // The clusters of an empty file are not followed, so they stay unvisited and a full check
      // unlinks them as lost.
      if (first != -1) warnings |= kWarningLostClusters;
      return;
    }
    if (first < 0 || static_cast<uint32_t>(first) >= blocks) throw Error(msg::kDirectoryCorrupted);
    if (!used_clusters.Test(first)) throw Error(msg::kFatCorrupted);
    if (size == 512 && ((root && NameIs(e, "BOOTSECTDOS")) || (cluster == console_directory && cluster >= 0 &&
                                                               NameIs(e, "BOOTSECTDAT")))) {
      // Relative to the volume, which a move may place elsewhere before the copy reads it.
      (root ? bootsect_dos : bootsect_dat) = static_cast<uint32_t>(ClusterSector(first));
    }
    // Must precede StoreFileSize, which walks the chain again and needs it verified and cut to the
    // file's length.
    FollowFileChain(first, size);
    StoreFileSize(first, size, false);
  });
  StoreFileSize(cluster, uint64_t{used} * kBytes, true);
}

void FATProcessor::FollowFileChain(int32_t first, uint64_t size) {
  const uint64_t cluster_bytes = uint64_t{block} * 512;
  // Rounds up to clusters: 5000 bytes in clusters of 4096 need 2.
  const uint64_t length = (size + cluster_bytes - 1) / cluster_bytes;
  uint32_t n = InternalOf(first);
  for (uint64_t k = 1;; ++k) {
    if (visited.Test(n)) throw Error(msg::kFatCorrupted);
    visited.SetRange(n, n + 1, true);
    const uint32_t link = internal_fat.Get(n);
    if (k == length) {
      if (link != kEndLink) {
        // Cuts a chain longer than the size needs. The tail stays unvisited, so it is later
        // unlinked as lost or, in quick mode, counted as a chain of its own.
        internal_fat.Set(n, kEndLink);
        warnings |= kWarningLostClusters;
      }
      return;
    }
    if (link == kNoLink || link == kBadLink) throw Error(msg::kFatCorrupted);
    if (link == kEndLink)
      throw Error((warnings & kWarningLostClusters) ? msg::kFatCorrupted : msg::kInvalidFileSize);
    n = link - kLinkBase;
  }
}

void FATProcessor::StoreFileSize(int32_t cluster, uint64_t size, bool directory) {
  if (size == 0) RESIZER_INTERNAL("fat", "fs_fat", "zero size in StoreFileSize");
  const bool root = cluster == root_cluster;
  if (root) root_entries_used = static_cast<uint32_t>(size / 32);
  if (directory) {
    ++dirs;
  } else {
    ++files;
    useful += size;
  }
  const uint64_t s = (size + 511) / 512;
  // needed[k] sums the clusters required at 2^k sectors per cluster. A file of 5000 bytes is 10
  // sectors and adds 10, 5, 3 and 2 for k = 0 to 3.
  for (int k = 0; k < 8; ++k) needed[k] += static_cast<uint32_t>((s + (uint64_t{1} << k) - 1) >> k);
  if (check_mode == kFull && !root && cluster >= 0) RecordSectorFill(cluster, s, directory);
}

void FATProcessor::RecordSectorFill(int32_t cluster, uint64_t s, bool directory) {
  if (block == 1 && !directory) return;
  // A zero record already means one sector in use.
  if (block > 1 && !directory && s < 2) return;
  const std::vector<uint32_t> chain = ChainInternal(InternalOf(cluster));
  if (block == 1) {
    // Sets s - 1 bits along the chain; the copy adds one to their count to get the sectors back.
    for (uint64_t k = 0; k + 1 < s && k < chain.size(); ++k) one_sector_fill.SetRange(chain[k], chain[k] + 1, true);
    return;
  }
  if (directory) {
    // Writes s - 1 in base block along the chain, lowest digit first. With 8 sectors per cluster,
    // s = 20 gives 19, stored as 3, 2; the copy reads 3 + 2 * 8 + 1 = 20.
    uint64_t digits = s - 1;
    for (uint32_t n : chain) {
      sector_fill.Set(n, static_cast<uint32_t>(digits % block));
      digits /= block;
    }
    return;
  }
  uint64_t left = s;
  for (uint32_t n : chain) {
    const uint64_t here = std::min<uint64_t>(left, block);
    // With 8 sectors per cluster, a file of 10 sectors stores 7 and then 1.
    sector_fill.Set(n, static_cast<uint32_t>(here - 1));
    left -= here;
    if (left == 0) break;
  }
}

}  // namespace resizer
