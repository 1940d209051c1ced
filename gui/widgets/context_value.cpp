/*
 * Passes a value to the open operation and reports whether that succeeded.
 */
#include "gui/widgets/context_value.h"

bool commandContextValue(OperationValue value, int64_t to) { return OpenOperation::set(value, to).ok(); }
