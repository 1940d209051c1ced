/*
 * Converts durations to fractional seconds and picks medians by sorting.
 */
#pragma once
// Small figures every benchmark prints.
#include <algorithm>
#include <chrono>
#include <vector>

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Four values give the third smallest; v must not be empty.
  return v[v.size() / 2];
}
