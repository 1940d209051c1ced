#pragma once
// Runlists of non-resident attributes: the mapping pairs as stored in a record (read and written
// one run at a time) and the runs held in memory with lookups by VCN and by LCN.
#include <cstdint>
#include <vector>

namespace resizer {

// One run: a sparse run has LCN -1.
struct Run {
  int64_t lcn = -1;
  uint32_t length = 0;
};

// Walks the mapping pairs of one non-resident attribute; every pair is checked against the
// attribute's end and the volume's cluster count before it is handed out.
class RunReader {
 public:
  RunReader(const uint8_t* attribute, uint32_t clusters);
  // False at the terminating zero byte.
  bool Next(Run* run);

 private:
  const uint8_t* at_;
  uint32_t left_;
  uint32_t clusters_;
  uint64_t running_ = 1;  // previous LCN + 1, so the first offset counts from LCN 0
};

// Encodes runs into mapping pairs; adjacent runs are merged, so callers may add cluster by cluster.
class RunlistWriter {
 public:
  RunlistWriter(uint8_t* out, uint32_t capacity) : out_(out), left_(capacity) {}
  void Add(int64_t lcn, uint32_t length);
  void Close();
  uint32_t Bytes() const { return used_; }

 private:
  void EmitRun();

  uint8_t* out_;
  uint32_t used_ = 0;
  uint32_t left_;
  Run pending_;
  int64_t previous_ = 0;
  bool closed_ = false;
};

// The runs of one stream in VCN order, closed by an end entry; once sorted also by LCN.
class StoredRunlist {
 public:
  StoredRunlist() { entries_.push_back({0, -1}); }
  void Add(uint32_t vcn, int64_t lcn, uint32_t length);
  // The LCN of the VCN (-1 when sparse or past the end); remainder gets the clusters left in its run.
  int64_t Lookup(uint32_t vcn, uint32_t* remainder = nullptr) const;
  void Sort();
  // The VCN of the LCN, or -1 when no run holds it.
  int64_t ReverseLookup(uint32_t lcn) const;
  // Sets bits [factor * LCN, factor * (LCN + length)) of every real run; they must all be clear.
  template <typename Bitmap>
  void MarkClusters(Bitmap& map, uint32_t factor) const;

  uint32_t RunCount() const { return static_cast<uint32_t>(entries_.size() - 1); }
  uint32_t EndVcn() const { return entries_.back().vcn; }
  // Run i with its start VCN.
  uint32_t RunVcn(uint32_t i) const { return entries_[i].vcn; }
  Run RunAt(uint32_t i) const { return {entries_[i].lcn, entries_[i + 1].vcn - entries_[i].vcn}; }

 private:
  struct Entry {
    uint32_t vcn;
    int64_t lcn;
  };
  std::vector<Entry> entries_;
  std::vector<uint32_t> by_lcn_;
  bool sorted_ = false;
};

[[noreturn]] void ThrowRunlistCorrupted();

template <typename Bitmap>
void StoredRunlist::MarkClusters(Bitmap& map, uint32_t factor) const {
  for (uint32_t i = 0; i < RunCount(); ++i) {
    const Run run = RunAt(i);
    if (run.lcn < 0) continue;
    const uint64_t first = uint64_t(run.lcn) * factor, end = (uint64_t(run.lcn) + run.length) * factor;
    if (end > map.Size() || map.CountRange(first, end) != 0) ThrowRunlistCorrupted();
    map.SetRange(first, end, true);
  }
}

}  // namespace resizer
