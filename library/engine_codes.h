#pragma once
// The names of the engine's codes, made from engine_codes.def. Below the engine, so the processor
// base can answer engine queries by name.
#include <cstdint>

enum EngineCode : uint32_t {
#define ENGINE_CODE(name, number, keyword, answered_by, journal) ENGINE_##name = number,
#include "library/engine_codes.def"
#undef ENGINE_CODE
};
