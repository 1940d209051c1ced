#pragma once
// Time and randomness the engine asks for, behind one seam so tests can make them repeatable.
#include <cstdint>

// Milliseconds of a monotonic clock.
uint64_t EngineNowMs();
// A uniformly distributed number in [0, bound); bound 0 answers 0.
uint64_t EngineRandomBelow(uint64_t bound);

using EngineClockFn = uint64_t (*)();
using EngineRandomFn = uint64_t (*)(uint64_t bound);
// Null puts the system's source back.
void SetEngineClock(EngineClockFn fn);
void SetEngineRandom(EngineRandomFn fn);
