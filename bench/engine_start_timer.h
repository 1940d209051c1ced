#pragma once
// A fresh engine start on the disks named in TABULON_DISKS, timed: what the start-up and scan
// benchmarks measure.
#include <chrono>

#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "platform/testing/glacis_test_knobs.h"

// Milliseconds the start took (the previous session and the stand-in's state are dropped first).
inline double TimedEngineStart() {
  ResetEngineGlobals();
  glacis_test::Reset();
  const auto t0 = std::chrono::steady_clock::now();
  EngineInit(0);
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}
