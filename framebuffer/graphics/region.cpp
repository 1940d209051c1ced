// Region operations. Each sweep writes its result band by band through GrRegionWriter (which
// applies the join rule) into a second region and then takes over its storage.
#include "framebuffer/graphics/region.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kGrowStep = 10;

int32_t Grown(int32_t need) { return (need + kGrowStep - 1) / kGrowStep * kGrowStep; }

// Band results are built here before they replace a band's spans; reused across calls.
std::vector<GrSpan>& Scratch() {
  static std::vector<GrSpan> spans;
  spans.clear();
  return spans;
}

GrRegion& ScratchRegion() {
  static GrRegion region;
  return region;
}

// The sweeps write into this region and then trade storage with their target, so band and span
// storage is reused from one operation to the next and grows only when a result needs more.
GrRegion& SweepResult() {
  static GrRegion region;
  return region;
}

}  // namespace

void GrBand::Reserve(int32_t n) {
  if (n <= capacity) return;
  int32_t cap = Grown(n);
  auto* fresh = new GrSpan[cap];
  std::copy_n(spans, std::min(count, cap), fresh);
  delete[] spans;
  spans = fresh;
  capacity = cap;
}

void GrBand::SetSpans(const GrSpan* s, int32_t n) {
  Reserve(n);
  if (n > 0) std::memmove(spans, s, sizeof(GrSpan) * n);
  count = n;
}

bool GrBand::SameSpans(const GrBand& o) const {
  return count == o.count && (count == 0 || std::memcmp(spans, o.spans, sizeof(GrSpan) * count) == 0);
}

// Set union; spans that only touch stay two spans.
void GrBand::AddSpan(int32_t a, int32_t b) {
  if (a >= b) return;
  auto& out = Scratch();
  int32_t i = 0;
  while (i < count && spans[i].x1 <= a) out.push_back(spans[i++]);  // wholly left (or touching)
  GrSpan merged{a, b};
  while (i < count && spans[i].x0 < merged.x1) {
    merged.x0 = std::min(merged.x0, spans[i].x0);
    merged.x1 = std::max(merged.x1, spans[i].x1);
    ++i;
  }
  out.push_back(merged);
  while (i < count) out.push_back(spans[i++]);
  SetSpans(out.data(), static_cast<int32_t>(out.size()));
}

void GrBand::UniteSpans(const GrBand& other) {
  if (&other == this) return;
  for (int32_t k = 0; k < other.count; ++k) AddSpan(other.spans[k].x0, other.spans[k].x1);
}

void GrBand::SubtractSpans(const GrBand& other) {
  if (other.count == 0 || count == 0) return;
  if (&other == this) {
    count = 0;
    return;
  }
  auto& out = Scratch();
  int32_t j = 0;
  for (int32_t i = 0; i < count; ++i) {
    GrSpan r = spans[i];
    while (j < other.count && other.spans[j].x1 <= r.x0) ++j;
    int32_t k = j;
    bool alive = true;
    while (k < other.count && other.spans[k].x0 < r.x1) {
      const GrSpan& o = other.spans[k];
      if (o.x0 > r.x0) out.push_back({r.x0, o.x0});
      if (o.x1 >= r.x1) {
        alive = false;
        break;
      }
      r.x0 = std::max(r.x0, o.x1);
      ++k;
    }
    if (alive && r.x0 < r.x1) out.push_back(r);
  }
  SetSpans(out.data(), static_cast<int32_t>(out.size()));
}

// Removes the gaps of the other band from this one: touching spans of the other band leave no
// gap, so a span of this band across their joint stays whole.
void GrBand::IntersectSpans(const GrBand& other) {
  if (&other == this) return;
  if (other.count == 0 || count == 0 || spans[0].x0 >= other.spans[other.count - 1].x1 ||
      other.spans[0].x0 >= spans[count - 1].x1) {
    count = 0;
    return;
  }
  static std::vector<GrSpan> cover;
  cover.clear();
  for (int32_t k = 0; k < other.count; ++k) {
    if (!cover.empty() && other.spans[k].x0 <= cover.back().x1)
      cover.back().x1 = std::max(cover.back().x1, other.spans[k].x1);
    else
      cover.push_back(other.spans[k]);
  }
  auto& out = Scratch();
  size_t j = 0;
  for (int32_t i = 0; i < count; ++i) {
    const GrSpan r = spans[i];
    while (j < cover.size() && cover[j].x1 <= r.x0) ++j;
    for (size_t k = j; k < cover.size() && cover[k].x0 < r.x1; ++k) {
      int32_t x0 = std::max(r.x0, cover[k].x0), x1 = std::min(r.x1, cover[k].x1);
      if (x0 < x1) out.push_back({x0, x1});
    }
  }
  SetSpans(out.data(), static_cast<int32_t>(out.size()));
}

// Appends bands to a region under construction, joining a band to the one before it when their
// span lists are equal.
struct GrRegionWriter {
  explicit GrRegionWriter(GrRegion& r) : out(r) { out.count_ = 0; }
  GrRegion& out;
  void Write(int32_t top, int32_t bottom, const GrSpan* s, int32_t n, bool join = true) {
    if (top >= bottom) return;
    if (join && out.count_ > 0) {
      GrBand& last = out.bands_[out.count_ - 1];
      if (last.count == n && (n == 0 || std::memcmp(last.spans, s, sizeof(GrSpan) * n) == 0)) {
        last.bottom = bottom;
        return;
      }
    }
    out.Reserve(out.count_ + 1);
    GrBand& b = out.bands_[out.count_++];
    b.top = top;
    b.bottom = bottom;
    b.SetSpans(s, n);
  }
  void Write(int32_t top, int32_t bottom, const GrBand& spans, bool join = true) {
    Write(top, bottom, spans.spans, spans.count, join);
  }
};

void GrRegion::Reserve(int32_t n) {
  if (n <= capacity_) return;
  int32_t cap = Grown(n);
  auto* fresh = new GrBand[cap];
  for (int32_t i = 0; i < cap; ++i) fresh[i] = GrBand{0, 0, nullptr, 0, 0};
  for (int32_t i = 0; i < capacity_; ++i) fresh[i] = bands_[i];  // span storage moves along
  delete[] bands_;
  bands_ = fresh;
  capacity_ = cap;
}

void GrRegion::Swap(GrRegion& o) {
  std::swap(bands_, o.bands_);
  std::swap(count_, o.count_);
  std::swap(capacity_, o.capacity_);
}

void GrRegion::Clear() {
  for (int32_t i = 0; i < capacity_; ++i) delete[] bands_[i].spans;
  delete[] bands_;
  bands_ = nullptr;
  count_ = capacity_ = 0;
}

void GrRegion::Copy(const GrRegion& from) {
  if (&from == this) return;
  Reserve(from.capacity_);
  for (int32_t i = 0; i < from.count_; ++i) {
    bands_[i].top = from.bands_[i].top;
    bands_[i].bottom = from.bands_[i].bottom;
    bands_[i].Reserve(from.bands_[i].capacity);
    bands_[i].SetSpans(from.bands_[i].spans, from.bands_[i].count);
  }
  count_ = from.count_;
}

void GrRegion::SetRect(const GrRect& r) {
  count_ = 0;
  if (r.Empty()) return;
  Reserve(1);
  count_ = 1;
  bands_[0].top = r.y0;
  bands_[0].bottom = r.y1;
  GrSpan s{r.x0, r.x1};
  bands_[0].SetSpans(&s, 1);
}

void GrRegion::AddRect(const GrRect& r) {
  if (r.Empty()) return;
  if (!HasArea()) return SetRect(r);
  GrRegion& scratch = ScratchRegion();
  scratch.SetRect(r);
  Union(scratch);
}

void GrRegion::SubtractRect(const GrRect& r) {
  if (r.Empty()) return;
  GrRegion& scratch = ScratchRegion();
  scratch.SetRect(r);
  Subtract(scratch);
}

void GrRegion::IntersectRect(const GrRect& r) {
  if (r.Empty()) {
    count_ = 0;
    return;
  }
  GrRegion& scratch = ScratchRegion();
  scratch.SetRect(r);
  Intersect(scratch);
}

bool GrRegion::HasArea() const {
  for (int32_t i = 0; i < count_; ++i)
    if (bands_[i].count > 0) return true;
  return false;
}

void GrRegion::GetBounds(GrRect& out) const {
  out = GrRect{0, 0, 0, 0};
  bool any = false;
  for (int32_t i = 0; i < count_; ++i) {
    const GrBand& b = bands_[i];
    if (b.count == 0) continue;
    if (!any) {
      out = GrRect{b.spans[0].x0, b.top, b.spans[b.count - 1].x1, b.bottom};
      any = true;
    }
    out.x0 = std::min(out.x0, b.spans[0].x0);
    out.x1 = std::max(out.x1, b.spans[b.count - 1].x1);
    out.y1 = b.bottom;
  }
}

void GrRegion::GetFirstPoint(int32_t& x, int32_t& y) const {
  x = y = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (bands_[i].count > 0) {
      y = bands_[i].top;
      x = bands_[i].spans[0].x0;
      return;
    }
  }
}

const GrBand* GrRegion::BandAt(int32_t y) const {
  // Last band whose top <= y.
  int32_t lo = 0, hi = count_;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (bands_[mid].top <= y) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  const GrBand& b = bands_[lo - 1];
  return y < b.bottom ? &b : nullptr;
}

bool GrRegion::Contains(int32_t x, int32_t y) const {
  const GrBand* b = BandAt(y);
  if (!b) return false;
  int32_t lo = 0, hi = b->count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (b->spans[mid].x0 <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 && x < b->spans[lo - 1].x1;
}

void GrRegion::Offset(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  for (int32_t i = 0; i < count_; ++i) {
    bands_[i].top += dy;
    bands_[i].bottom += dy;
    if (dx != 0)
      for (int32_t k = 0; k < bands_[i].count; ++k) {
        bands_[i].spans[k].x0 += dx;
        bands_[i].spans[k].x1 += dx;
      }
  }
}

// A sweep starts at the first band reaching below `top`; the bands above it are kept as they
// are, or dropped (an intersection).
int32_t GrRegion::SweepStart(int32_t top, GrRegionWriter& w, bool keepAbove) const {
  int32_t r = FirstBandBelow(top);
  if (keepAbove)
    for (int32_t i = 0; i < r; ++i) w.Write(bands_[i].top, bands_[i].bottom, bands_[i], false);
  return r;
}

int32_t GrRegion::FirstBandBelow(int32_t y) const {
  int32_t lo = 0, hi = count_;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (bands_[mid].bottom > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

namespace {

// The band being read from the target, whose top and spans a sweep changes as it goes.
struct Cursor {
  GrBand band{0, 0, nullptr, 0, 0};
  GrBand combined{0, 0, nullptr, 0, 0};
  ~Cursor() {
    delete[] band.spans;
    delete[] combined.spans;
  }
  void Load(const GrBand& b) {
    band.top = b.top;
    band.bottom = b.bottom;
    band.SetSpans(b.spans, b.count);
  }
  // Writes the band's rows above `bottom` with its spans combined with s; the rest stays to read.
  void WriteCombined(GrRegionWriter& w, int32_t bottom, const GrBand& s, void (GrBand::*op)(const GrBand&)) {
    combined.SetSpans(band.spans, band.count);
    (combined.*op)(s);
    w.Write(band.top, bottom, combined);
    band.top = bottom;
  }
};

// Keeps the band being read and every band after it, joined where equal.
void KeepRest(GrRegionWriter& w, const Cursor& cur, const GrBand* bands, int32_t r, int32_t count) {
  if (r >= count) return;
  w.Write(cur.band.top, cur.band.bottom, cur.band);
  for (++r; r < count; ++r) w.Write(bands[r].top, bands[r].bottom, bands[r]);
}

}  // namespace

void GrRegion::Union(const GrRegion& s) {
  if (&s == this || !s.HasArea()) return;
  if (!HasArea()) return Copy(s);
  GrRegionWriter w(SweepResult());
  int32_t r = SweepStart(s.bands_[0].top, w, true);
  int32_t si = 0;
  bool fresh = true;
  Cursor cur;
  if (r < count_) cur.Load(bands_[r]);
  while (si < s.count_ && r < count_) {
    const GrBand& sb = s.bands_[si];
    GrBand& rb = cur.band;
    if (sb.bottom <= rb.top) {
      w.Write(sb.top, sb.bottom, sb);
      // The rows between S and the region are an empty band, but only after S's last band:
      // S's bands touch, so an earlier gap band would overlap the next band of S.
      if (sb.bottom < rb.top && si + 1 == s.count_) w.Write(sb.bottom, rb.top, nullptr, 0);
      ++si;
      fresh = true;
      continue;
    }
    if (fresh) {
      if (sb.top < rb.top) w.Write(sb.top, rb.top, sb);
      if (sb.top > rb.top) {
        w.Write(rb.top, sb.top, rb);
        rb.top = sb.top;
      }
      fresh = false;
    }
    if (sb.bottom < rb.bottom) {
      cur.WriteCombined(w, sb.bottom, sb, &GrBand::UniteSpans);
      ++si;
      fresh = true;
    } else {
      rb.UniteSpans(sb);
      if (sb.bottom == rb.bottom) {
        ++si;
        fresh = true;
      }
      w.Write(rb.top, rb.bottom, rb);
      if (++r < count_) cur.Load(bands_[r]);
    }
  }
  for (; si < s.count_; ++si) {
    GrBand& last = w.out.bands_[w.out.count_ - 1];
    int32_t top = s.bands_[si].top;
    int32_t lastBottom = last.bottom;
    if (top > lastBottom) w.Write(lastBottom, top, nullptr, 0, false);
    else top = lastBottom;
    w.Write(top, s.bands_[si].bottom, s.bands_[si], false);
  }
  KeepRest(w, cur, bands_, r, count_);
  Swap(w.out);
}

void GrRegion::Subtract(const GrRegion& s) {
  if (!HasArea() || !s.HasArea()) return;
  if (&s == this) {
    count_ = 0;
    return;
  }
  if (s.bands_[0].top >= bands_[count_ - 1].bottom || bands_[0].top >= s.bands_[s.count_ - 1].bottom) return;
  GrRegionWriter w(SweepResult());
  int32_t r = SweepStart(s.bands_[0].top, w, true);
  int32_t si = 0;
  Cursor cur;
  if (r < count_) cur.Load(bands_[r]);
  while (si < s.count_ && r < count_) {
    const GrBand& sb = s.bands_[si];
    GrBand& rb = cur.band;
    if (rb.top >= sb.bottom) {
      ++si;
    } else if (sb.top >= rb.bottom) {
      w.Write(rb.top, rb.bottom, rb);
      if (++r < count_) cur.Load(bands_[r]);
    } else if (rb.top < sb.top) {
      w.Write(rb.top, sb.top, rb);
      rb.top = sb.top;
    } else if (rb.bottom <= sb.bottom) {
      rb.SubtractSpans(sb);
      if (sb.bottom == rb.bottom) ++si;
      w.Write(rb.top, rb.bottom, rb);
      if (++r < count_) cur.Load(bands_[r]);
    } else {
      cur.WriteCombined(w, sb.bottom, sb, &GrBand::SubtractSpans);
      ++si;
    }
  }
  KeepRest(w, cur, bands_, r, count_);
  Swap(w.out);
}

void GrRegion::Intersect(const GrRegion& s) {
  if (!HasArea() || &s == this) return;
  if (!s.HasArea() || s.bands_[0].top >= bands_[count_ - 1].bottom ||
      bands_[0].top >= s.bands_[s.count_ - 1].bottom) {
    count_ = 0;
    return;
  }
  GrRegionWriter w(SweepResult());
  int32_t r = SweepStart(s.bands_[0].top, w, false);
  int32_t si = 0;
  Cursor cur;
  if (r < count_) {
    cur.Load(bands_[r]);
    cur.band.top = std::max(cur.band.top, s.bands_[0].top);
  }
  while (si < s.count_ && r < count_) {
    const GrBand& sb = s.bands_[si];
    GrBand& rb = cur.band;
    if (sb.bottom <= rb.top) {
      ++si;
    } else if (sb.bottom < rb.bottom) {
      cur.WriteCombined(w, sb.bottom, sb, &GrBand::IntersectSpans);
      ++si;
    } else {
      rb.IntersectSpans(sb);
      if (sb.bottom == rb.bottom) ++si;
      w.Write(rb.top, rb.bottom, rb);
      if (++r < count_) cur.Load(bands_[r]);
    }
  }
  Swap(w.out);
}
