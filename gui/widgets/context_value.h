#pragma once
// One value of the engine's open operation context, commanded the way every bound control does:
// a value the engine refuses (which would leave the context empty, and OK would queue nothing
// sensible) is taken back; a place or size the engine aligns is commanded again as aligned, so
// what the engine keeps as asked is what it shows, and the next change starts from there.
#include <cstdint>

// Commands code := value (cut to the interface's 32 bits). readCode is where the engine answers
// the value it made of it (ENGINE_FULL_BEGIN for ENGINE_BEGIN, ENGINE_FULL_SIZE for ENGINE_SIZE;
// the code itself otherwise). True when the context is filled afterwards.
bool commandContextValue(uint32_t code, uint32_t readCode, int64_t value);
