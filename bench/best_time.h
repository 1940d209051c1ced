#pragma once
// The best wall time of several rounds of one piece of work, in seconds.
#include <algorithm>
#include <chrono>

namespace tabulon::bench {

template <class F>
double Best(int rounds, F f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace tabulon::bench
