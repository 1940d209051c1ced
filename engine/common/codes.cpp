/*
 * Expands the code definitions into one constant table and answers lookups in either direction by
 * scanning it.
 */
#include "engine/common/codes.h"

#include <cstring>

namespace {

constexpr EngineCodeRow kRows[] = {
#define ENGINE_CODE(name, number, keyword, answered_by, journal) \
  {number, #name, keyword, EngineAnswer::answered_by, EngineJournal::journal},
#include "library/engine_codes.def"
#undef ENGINE_CODE
};

}  // namespace

std::span<const EngineCodeRow> EngineCodeTable() { return kRows; }

const char* scriptKeyword(uint32_t code) {
  for (const EngineCodeRow& row : kRows)
    if (row.code == code) return row.keyword;
  return nullptr;
}

int64_t ScriptCodeOfKeyword(const char* keyword) {
  if (!keyword) return -1;
  // Rows without a keyword are skipped because strcmp cannot take null. The signed 64-bit result
  // keeps -1 distinct from every 32-bit code.
  for (const EngineCodeRow& row : kRows)
    if (row.keyword && std::strcmp(row.keyword, keyword) == 0) return row.code;
  return -1;
}

uint32_t ScriptKeywordCount() {
  uint32_t count = 0;
  for (const EngineCodeRow& row : kRows) count += row.keyword != nullptr;
  return count;
}
