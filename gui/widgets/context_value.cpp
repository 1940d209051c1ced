#include "gui/widgets/context_value.h"

#include "engine/common/codes.h"

bool commandContextValue(OperationValue value, int64_t to) { return OpenOperation::set(value, to).ok(); }

bool commandContextValue(uint32_t code, uint32_t, int64_t value) {
  return commandContextValue(code == ENGINE_BEGIN ? OperationValue::kBegin : OperationValue::kSize, value);
}
