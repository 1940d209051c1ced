/*
 * Reports a failed allocation by throwing the engine's Error instead of returning.
 */
#include "library/errors.h"

namespace resizer {

void ThrowNotEnoughMemory() { throw Error(msg::kNotEnoughMemory); }

}  // namespace resizer
