#include "gui/widgets/context_value.h"

#include <algorithm>

#include "engine/common/codes.h"
#include "engine/interface/interface.h"

bool commandContextValue(uint32_t code, uint32_t readCode, int64_t value) {
  const auto word = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
  const bool filled = EngineQuery(ENGINE_IS_CONTEXT_FILLED) != 0;
  const uint32_t before = EngineQuery(readCode);
  EngineCommand(code, word);
  if (!EngineQuery(ENGINE_IS_CONTEXT_FILLED)) {
    if (filled) EngineCommand(code, before);
    return false;
  }
  const bool placed = code == ENGINE_BEGIN || code == ENGINE_SIZE;
  if (placed) {
    const uint32_t made = EngineQuery(readCode);
    if (made != word) {
      EngineCommand(code, made);
      // An aligned value is one the engine keeps; should it not, it keeps what it first made.
      if (!EngineQuery(ENGINE_IS_CONTEXT_FILLED) || EngineQuery(readCode) != made) EngineCommand(code, word);
    }
  }
  return EngineQuery(ENGINE_IS_CONTEXT_FILLED) != 0;
}
