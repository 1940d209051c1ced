/*
 * Decodes and encodes NTFS mapping pairs, the packed list of cluster runs of a non-resident
 * attribute, and keeps a decoded list for lookups in both directions. RunReader turns each pair
 * into a length and an absolute cluster, with -1 for a hole. RunlistWriter does the reverse,
 * holding back one run so that adjacent ones merge, and needs Close to write the last run and the
 * terminator. StoredRunlist is filled in VCN order, and must be sorted before reverse lookups,
 * after which it takes no more runs.
 */
#include "ntfs/runlist.h"

#include <algorithm>

#include "library/errors.h"
#include "library/endian.h"
#include "ntfs/ntfs_errors.h"

namespace resizer {
namespace {

// Attribute header fields the reader needs; the record loader has checked that the mapping
// pairs start inside the attribute.
constexpr size_t kAttrLength = 4;
constexpr size_t kAttrNonResident = 8;
constexpr size_t kAttrMappingPairs = 32;

constexpr int64_t kMaxNumber = 0xFFFFFFFFll;

// A signed little-endian number of 1 to 5 bytes added to base; the sum must stay a 32-bit
// cluster number.
int64_t ReadRunNumber(const uint8_t* p, unsigned size, int64_t base) {
  if (size < 1 || size > 5) ThrowRunlistCorrupted();
  // Five bytes are needed because a signed step between 32-bit clusters can take 33 bits; the
  // fifth may carry only the sign.
  if (size == 5 && p[4] != 0x00 && p[4] != 0xFF) ThrowRunlistCorrupted();
  uint64_t raw = 0;
  for (unsigned i = 0; i < size; ++i) raw |= uint64_t{p[i]} << (8 * i);
  const unsigned bits = 8 * size;
  int64_t value = static_cast<int64_t>(raw);
  // Sign extension: the single byte 0xF6 is 246, its top bit is set, and 246 - 256 gives -10.
  if (raw >> (bits - 1) & 1) value -= int64_t{1} << bits;
  const int64_t result = base + value;
  if (result < 0 || result > kMaxNumber) ThrowRunlistCorrupted();
  return result;
}

// Bytes of the smallest two's-complement field holding value.
unsigned SignedSize(int64_t value) {
  // The complement lets -128 fit one byte like 127, while 128 and -129 need two.
  const int64_t magnitude = value < 0 ? ~value : value;
  if (magnitude <= 0x7F) return 1;
  if (magnitude <= 0x7FFF) return 2;
  if (magnitude <= 0x7FFFFF) return 3;
  if (magnitude <= 0x7FFFFFFF) return 4;
  return 5;
}

}  // namespace

void ThrowRunlistCorrupted() { throw Error(msg::kRunlistCorrupted); }

// Keeps a pointer into the attribute, so the attribute must stay in place while runs are read.
RunReader::RunReader(const uint8_t* attribute, uint32_t clusters) : clusters_(clusters) {
  if (attribute[kAttrNonResident] == 0) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "only non-resident attribute has runlist");
  const uint16_t offset = le16(attribute + kAttrMappingPairs);
  at_ = attribute + offset;
  left_ = le32(attribute + kAttrLength) - offset;
}

bool RunReader::Next(Run* run) {
  if (left_ == 0 || at_[0] == 0) return false;
  // The low nibble is the size of the length field and the high nibble that of the offset: 0x21
  // means one length byte and two offset bytes, a pair of 4 bytes.
  const unsigned length_size = at_[0] & 0x0F, offset_size = at_[0] >> 4;
  const uint32_t pair = 1 + length_size + offset_size;
  // The terminating zero byte must still fit after the pair.
  if (pair >= left_) ThrowRunlistCorrupted();
  const int64_t length = ReadRunNumber(at_ + 1, length_size, 0);
  if (length <= 0) ThrowRunlistCorrupted();
  run->length = static_cast<uint32_t>(length);
  run->lcn = -1;
  // With no offset field the run is a hole and running_ stays put, so the next offset counts from
  // the last run that had one.
  if (offset_size != 0) {
    running_ = static_cast<uint64_t>(ReadRunNumber(at_ + 1 + length_size, offset_size, static_cast<int64_t>(running_)));
    // running_ is the cluster number plus one, so 0 stands for cluster -1 and also yields a hole.
    if (running_ != 0) {
      run->lcn = static_cast<int64_t>(running_ - 1);
      if (uint64_t(run->lcn) >= clusters_ || uint64_t(run->lcn) + run->length > clusters_) ThrowRunlistCorrupted();
    }
  }
  at_ += pair;
  left_ -= pair;
  return true;
}

void RunlistWriter::Add(int64_t lcn, uint32_t length) {
  if (closed_) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "runlist already closed");
  if (length == 0) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "attempt to add empty run");
  // Two holes merge, as do runs that touch on disk: clusters 100 to 107 followed by 4 at 108
  // become 12 at 100. A sum beyond 32 bits starts a new run instead.
  if (pending_.length != 0 && pending_.length + uint64_t{length} <= UINT32_MAX &&
      ((lcn < 0 && pending_.lcn < 0) || (lcn >= 0 && pending_.lcn >= 0 && lcn == pending_.lcn + pending_.length))) {
    pending_.length += length;
    return;
  }
  EmitRun();
  pending_ = {lcn < 0 ? -1 : lcn, length};
}

void RunlistWriter::EmitRun() {
  if (pending_.length == 0) return;
  // Lengths are sized as signed numbers too: 200 takes the bytes C8 00, since C8 alone would read
  // back as -56.
  const unsigned length_size = SignedSize(pending_.length);
  unsigned offset_size = 0;
  int64_t offset = 0;
  if (pending_.lcn >= 0) {
    offset = pending_.lcn - previous_;
    offset_size = SignedSize(offset);
  }
  const uint32_t pair = 1 + length_size + offset_size;
  // One byte always stays for the terminator.
  if (pair >= left_) throw FullCopyingRequired(RESIZER_INTERNAL_MESSAGE("ntfs", "fs_ntfs3", "runlist has overflowed"));
  uint8_t* p = out_ + used_;
  p[0] = static_cast<uint8_t>(length_size | offset_size << 4);
  for (unsigned i = 0; i < length_size; ++i) p[1 + i] = static_cast<uint8_t>(uint64_t{pending_.length} >> (8 * i));
  for (unsigned i = 0; i < offset_size; ++i) p[1 + length_size + i] = static_cast<uint8_t>(static_cast<uint64_t>(offset) >> (8 * i));
  // A hole leaves the base for the next offset unchanged, matching RunReader.
  if (pending_.lcn >= 0) previous_ = pending_.lcn;
  used_ += pair;
  left_ -= pair;
  pending_ = {};
}

void RunlistWriter::Close() {
  if (closed_) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "runlist closed twice");
  EmitRun();
  out_[used_++] = 0;
  --left_;
  closed_ = true;
}

// The last entry is an end mark holding the next free VCN. Adding a run turns it into that run and
// appends a new mark, so runs follow without gaps: from an end at 0, adding 10 clusters at 50
// gives {0, 50} and {10, -1}.
void StoredRunlist::Add(uint32_t vcn, int64_t lcn, uint32_t length) {
  if (sorted_ || length == 0 || vcn != entries_.back().vcn || uint64_t{vcn} + length > UINT32_MAX)
    RESIZER_INTERNAL("ntfs", "fs_ntfs3", "invalid call of StoredRunlist::Add");
  entries_.back().lcn = lcn < 0 ? -1 : lcn;
  entries_.push_back({vcn + length, -1});
}

int64_t StoredRunlist::Lookup(uint32_t vcn, uint32_t* remainder) const {
  // The last entry whose start is not above vcn; the end entry included.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), vcn,
                             [](uint32_t v, const Entry& e) { return v < e.vcn; });
  if (remainder) *remainder = 0;
  if (it == entries_.begin()) return -1;
  --it;
  if (it + 1 == entries_.end()) return -1;
  // Clusters left in the run from vcn on. A hole returns -1 with a nonzero remainder, a VCN past
  // the end -1 with 0.
  if (remainder) *remainder = (it + 1)->vcn - vcn;
  return it->lcn < 0 ? -1 : it->lcn + (vcn - it->vcn);
}

void StoredRunlist::Sort() {
  if (sorted_) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "runlist is already sorting");
  by_lcn_.resize(RunCount());
  for (uint32_t i = 0; i < RunCount(); ++i) by_lcn_[i] = i;
  // Sorts indices, not entries, because a run's end is the VCN of the entry after it. As unsigned
  // values, holes (-1) go last.
  std::stable_sort(by_lcn_.begin(), by_lcn_.end(), [this](uint32_t a, uint32_t b) {
    return static_cast<uint64_t>(entries_[a].lcn) < static_cast<uint64_t>(entries_[b].lcn);
  });
  sorted_ = true;
}

// Takes the run with the highest start not above lcn. If VCNs 10 to 14 lie at clusters 20 to 24,
// cluster 22 gives 22 - 20 + 10 = 12, while 30 gives 20, past the run's end, and so -1.
int64_t StoredRunlist::ReverseLookup(uint32_t lcn) const {
  if (!sorted_) RESIZER_INTERNAL("ntfs", "fs_ntfs3", "runlist is not sorting yet");
  auto it = std::upper_bound(by_lcn_.begin(), by_lcn_.end(), uint64_t{lcn},
                             [this](uint64_t l, uint32_t i) { return l < static_cast<uint64_t>(entries_[i].lcn); });
  if (it == by_lcn_.begin()) return -1;
  const Entry& run = entries_[*(it - 1)];
  if (run.lcn < 0) return -1;
  const uint64_t vcn = lcn - uint64_t(run.lcn) + run.vcn;
  return vcn < entries_[*(it - 1) + 1].vcn ? static_cast<int64_t>(vcn) : -1;
}

}  // namespace resizer
