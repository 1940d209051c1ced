/*
 * Keeps a pixel set as y-bands with their own x-spans and combines two sets by sweeping both band
 * lists downwards. Sweeps build their result in static storage shared by all regions, then swap it
 * in, so two must not run at once.
 */
#pragma once
// Pixel sets as touching y-bands of sorted x-spans; the clip of every drawing context.
#include <cstdint>

struct GrRect {
  int32_t x0, y0, x1, y1;  // right and bottom exclusive
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

struct GrSpan {
  int32_t x0, x1;
};

// Has no destructor: the region frees the span array in Clear, and a plainly copied band shares
// the pointer.
struct GrBand {
  int32_t top;
  int32_t bottom;
  GrSpan* spans;
  int32_t count;
  int32_t capacity;

  void AddSpan(int32_t x0, int32_t x1);
  void UniteSpans(const GrBand& other);
  void SubtractSpans(const GrBand& other);
  void IntersectSpans(const GrBand& other);
  bool SameSpans(const GrBand& other) const;
  void Reserve(int32_t n);  // grows in steps of 10, keeps the spans
  void SetSpans(const GrSpan* s, int32_t n);
};

struct GrRegionWriter;

class GrRegion {
 public:
  GrRegion() = default;
  GrRegion(const GrRegion&) = delete;
  GrRegion& operator=(const GrRegion&) = delete;
  ~GrRegion() { Clear(); }

  void Copy(const GrRegion& from);
  void SetRect(const GrRect& r);
  void AddRect(const GrRect& r);
  void SubtractRect(const GrRect& r);
  void IntersectRect(const GrRect& r);
  void Union(const GrRegion& other);
  void Subtract(const GrRegion& other);
  void Intersect(const GrRegion& other);
  void GetBounds(GrRect& out) const;
  bool Contains(int32_t x, int32_t y) const;
  void Offset(int32_t dx, int32_t dy);
  void Clear();
  // Rows in a gap can be a band without spans, so a nonzero Count() does not prove area.
  bool HasArea() const;
  void GetFirstPoint(int32_t& x, int32_t& y) const;
  const GrBand* BandAt(int32_t y) const;

  int32_t Count() const { return count_; }
  const GrBand& Band(int32_t i) const { return bands_[i]; }

 private:
  friend struct GrRegionWriter;
  // Binary search, giving count_ if there is none; with bottoms 10 and 20, y = 10 gives band 1.
  int32_t FirstBandBelow(int32_t y) const;  // first band whose bottom > y
  int32_t SweepStart(int32_t top, GrRegionWriter& w, bool keepAbove) const;
  void Reserve(int32_t n);
  void Swap(GrRegion& other);

  GrBand* bands_ = nullptr;
  // Bands from here up to capacity_ keep their span arrays for reuse.
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};
